// The process-wide signal factory: registers the built-in vocabulary of the
// model (variable types, units with their SI-prefixed families, time and date
// formats, the version format, enumerated lists) and runs the model clock, a
// 10 ms timer in the main thread.
//
// Also the program-wide names of signals and units that device code uses.
#pragma once

#include "VNFormat.h"

#include <QBasicTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>

class QWidget;
class QTimerEvent;

namespace VNModel {

class VNGraph;
class VNScript;

extern const QString SIGNAL_NAME_SENSITIVITY;          // "Sensitivity"
extern const QString SIGNAL_UNIT_SENSITIVITY;          // "Ohms per Kelvin"
extern const QString SIGNAL_NAME_PERCENTAGE;           // "Percentage"
extern const QString SIGNAL_NAME_ANG_POS;              // "Angular Position"
extern const QString SIGNAL_NAME_STEP;                 // "Step"
extern const QString SIGNAL_UNIT_PERCENTAGE;           // "Percent"
extern const QString SIGNAL_NAME_MAG_FLUX_DENSITY;     // "Field"
extern const QString SIGNAL_UNIT_MAG_FLUX_DENSITY;     // "Tesla"
extern const QString SIGNAL_NAME_RESISTANCE;           // "Resistance"
extern const QString SIGNAL_UNIT_RESISTANCE;           // "Ohms"
extern const QString SIGNAL_NAME_VOLTAGE;              // "Voltage"
extern const QString SIGNAL_UNIT_VOLTAGE;              // "Volts"
extern const QString SIGNAL_UNIT_MILLI_VOLTAGE;        // "milliVolts"
extern const QString SIGNAL_NAME_CURRENT;              // "Current"
extern const QString SIGNAL_UNIT_CURRENT;              // "Amperes"
extern const QString SIGNAL_UNIT_MILLI_CURRENT;        // "milliAmperes"
extern const QString SIGNAL_UNIT_MICRO_CURRENT;        // "microAmperes"
extern const QString SIGNAL_NAME_CURRENT_RATE;         // "Current Rate"
extern const QString SIGNAL_UNIT_CURRENT_RATE;         // "Amperes per minute"
extern const QString SIGNAL_NAME_FLUX_RATE;            // "Field Rate"
extern const QString SIGNAL_UNIT_FLUX_RATE;            // "Tesla per minute"
extern const QString SIGNAL_NAME_POWER;                // "Power"
extern const QString SIGNAL_UNIT_POWER;                // "Watts"
extern const QString SIGNAL_UNIT_MICRO_POWER;          // "microWatts"
extern const QString SIGNAL_UNIT_FLOW;                 // "Litres per minute"
extern const QString SIGNAL_NAME_GAS_FLOW;             // "Gas flow"
extern const QString SIGNAL_NAME_TEMPERATURE;          // "Temperature"
extern const QString SIGNAL_UNIT_TEMPERATURE;          // "Kelvin"
extern const QString SIGNAL_NAME_PRESSURE;             // "Pressure"
extern const QString SIGNAL_UNIT_PRESSURE;             // "milliBar"
extern const QString SIGNAL_UNIT_SWITCH;               // "Switch"
extern const QString SIGNAL_UNIT_COUNT;                // "Count"
extern const QString SIGNAL_NAME_PERSISTANT;           // "Magnet Current"
extern const QString SIGNAL_NAME_PERSISTANT_FIELD;     // "Magnet Field"
extern const QString SIGNAL_NAME_SET_POINT;            // "SetPoint"
extern const QString SIGNAL_NAME_RATE_SET_POINT;       // "Target rate"
extern const QString SIGNAL_NAME_FLUX_SET_POINT;       // "FluxSetPoint"
extern const QString SIGNAL_NAME_FLUX_RATE_SET_POINT;  // "Target Flux Rate"
extern const QString SIGNAL_NAME_REFERENCE;            // "Reference"
extern const QString DATE_STRING_MS;                   // "yyyy-MM-dd hh:mm:ss.zzz"
extern const QString DATE_STRING_S;                    // "yyyy-MM-dd hh:mm:ss"
extern const QString DATE_STRING_D;                    // "yyyy-MM-dd"

class VNHalInterface;
class VNSignalHal;

class VNSignalFactory : public QObject
{
    Q_OBJECT

public:
    // The factory, made on the first call (in the main thread, right after
    // the application object). Making it registers the built-in formats and
    // starts the model clock.
    static VNSignalFactory* getInstance();

    // hal as a signal HAL when it is one; null otherwise (and for null).
    static VNSignalHal* getSignalHal(VNHalInterface* hal);

    // Registers the SI-prefixed family of a unit (nano ... Mega), each member
    // linked after the one before it; names already taken are skipped.
    static void CreateLinkedUnits(VariableTypes_t type, const QString& name, const QString& abbr,
                                  double scale, double offset);

    // Loads a configuration script in the calling thread and returns the
    // objects its lines created. prefix replaces every "__" of the lines;
    // window receives the traces of graph lines (may be null); options name
    // the optional sections to run (null runs none); script, when given,
    // receives the version text of the file.
    static QList<QPointer<QObject>> loadFile(const QString& file, const QString& prefix, VNGraph* window,
                                             QStringList* options, VNScript* script);
    // Starts the same load in the global thread pool and returns at once the
    // script doing it (a child of the factory; it stays after the load). The
    // objects it creates end up in the main thread.
    static QPointer<VNScript> asyncLoadFile(const QString& file, const QString& prefix, VNGraph* window,
                                            QStringList* options);

    // Whether the model clock is running.
    bool isClockRunning() const { return m_clock.isActive(); }
    // Stops the model clock's ticks until resumeClock (the self-test runner
    // moves simulated time on itself meanwhile); from any thread.
    void holdClock();
    void resumeClock();

signals:
    void newWidget(QWidget* widget);

public slots:
    // One tick of the model clock.
    void timeScan();
    // Runs the clock's work for span ms of model time at once.
    void simulate(qint64 span);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    explicit VNSignalFactory(QObject* parent = nullptr);
    void startClock(int interval);

    static std::atomic<VNSignalFactory*> m_instance;
    QBasicTimer m_clock;
};

} // namespace VNModel
