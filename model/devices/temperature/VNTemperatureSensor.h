// Temperature sensor: one temperature input of a mother-board or daughter
// card channel (device letter "T", UID such as MB1.T1 or DB3.T1).
//
// It tells the card what kind of sensor is connected and how to excite it,
// reads the raw quantity the card measures (a voltage or a resistance),
// turns it into kelvin through scale, offset and calibration curve (Raw
// Temperature), and averages that into the display Temperature and the
// hidden Control Temperature. The three temperature signals stay the same
// objects across every reconfiguration, so screens, logs and listeners keep
// their references.
#pragma once

#include "VNSensor.h"
#include "VNSimulatedStage.h"

#include <QPointer>
#include <QStringList>

#include <atomic>

namespace VNModel {

class VNScpiParser;

class VNTemperatureSensor : public VNPIDSensor
{
    Q_OBJECT

public:
    VNTemperatureSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                        const QString& file);

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    static const QStringList& getSensorTypes();     // "Dummy", "Thermocouple", "PTC", "Diode", "NTC"
    static const QStringList& getExcitationTypes(); // "Unipolar", "Bipolar", "SoftEdge"
    static const QStringList& getReferenceTypes();  // "Internal", "External"
    static const QStringList ms_shortSensorTypes;     // "DUM", "TCE", "PTC", "DDE", "NTC"
    static const QStringList ms_shortExcitationTypes; // "UNIP", "BIP", "SOFT"
    // The texts of the device's default remote branch, in order.
    static QStringList defaultSubTreeTexts();

    void initializeDefaultProperties() override;
    void configureSignals() override;
    void configureTemperatureSignals();
    VNAbstractSignal* getUnfilteredSignal() override;
    // With the filtered and control temperatures, the reference junction
    // and the readings computed from the measured one too.
    void markReadingsMissing() override;
    // The measurement type the card gets for the current sensor type.
    int configureMeasureType() const;
    bool setExcitationMag(const QString& text);
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;
    int getSensorTypeIndex() const { return m_sensorTypeIndex; }

public slots:
    void executeAcquisition() override;
    void configureHardware() override;
    void configureExciteType(QString excite);
    void configureExciteMag(QString excite);
    void configureSensorType(QString type);
    void configureReferenceType(QString value);
    bool configureCalibration(QString calibration);
    bool verifyCalibration(QString attribute, QString oldValue, QString newValue, bool* cancel);

private:
    // Full name of a signal of this device.
    QString fullName(const QString& name);
    // The curve file of name for the current sensor type; empty (error set)
    // when it is refused or missing.
    QString curvePath(const QString& name, QString* error);
    bool isThermocouple() const { return m_sensorTypeIndex == 1; }
    // The units of the sensitivity: a thermocouple and a diode measure a
    // voltage (mV/K), the resistors a resistance (ohms per kelvin).
    QString sensitivityUnits() const
    {
        return m_sensorTypeIndex == 1 || m_sensorTypeIndex == 3 ? QStringLiteral("milliVolts per Kelvin")
                                                                : QStringLiteral("Ohms per Kelvin");
    }
    // Whether the excitation signal shows the magnitude set here: always on
    // the instrument's own card; on a remote unit for the current of a PTC
    // or a diode (an NTC's excitation voltage is the instrument's reading).
    bool excitationFollowsMagnitude() const
    {
        return !isRemote() || m_sensorTypeIndex == 2 || m_sensorTypeIndex == 3;
    }
    // Shows the excitation magnitude on the excitation signal when it follows it.
    void showExcitation(const QString& magnitude);
    // Hardware simulation: steps the stage that the loop's heater warms and
    // makes its temperature the card's next reading.
    void simulateStage();
    // A sensor of a remote unit: attributes bound to the instrument's TEMP
    // nodes, and signals that mirror its readings.
    void initializeRemoteProperties();
    // configureSignals' work, under the sensor's lock.
    void makeSignals();
    void configureRemoteSignals(const QString& excitationMag);
    // The readings computed from the measured one show NaN: an equation
    // whose input is missing gives no number and leaves its last one.
    void markComputedMissing();

    QPointer<VNAbstractSignal> m_reference;
    QPointer<VNAbstractSignal> m_excitation;
    QPointer<VNAbstractSignal> m_controlTemperature;
    QPointer<VNAbstractSignal> m_rawTemperature;
    QPointer<VNAbstractSignal> m_temperature;
    QPointer<VNAbstractSignal> m_simulate;
    // A PTC's voltage and power, an NTC's current and power, the sensitivity.
    QList<QPointer<VNAbstractSignal>> m_computedReadings;
    // The display and control averages start again from the next reading:
    // true at start and after a pass (or a board update) without one, so
    // that neither the raw temperature's value before its first reading
    // nor a missing reading is averaged in.
    std::atomic<bool> m_restartAverages{true};
    VNSimulatedStage m_stage;
    int m_sensorTypeIndex = 0;
};

} // namespace VNModel
