// Cryogen level meter: the two probes of a level-meter card (device letter
// "L", UID such as DB5.L1).
//
// The helium probe is read as a resistance, the nitrogen probe as a number
// of pulses counted over a set period. Both give a level in percent of a
// full dewar through a straight line between the empty and full readings.
// The nitrogen frequency passes a spike filter before it moves the level,
// and the nitrogen marks can drive a refill valve on a digital output pin
// of the same unit through three conditions installed on that output.
//
// The acquisition pass takes no lock: the signals guard their own values.
#pragma once

#include "VNSensor.h"

#include <QPointer>
#include <QStringList>

namespace VNModel {

class VNScpiParser;

// Signal names of the level meter (and SIGNAL_NAME_RESISTANCE, "Resistance").
extern const QString PULSE_COUNT_SIGNAL;     // "Pulse"
extern const QString HELIUM_LEVEL_SIGNAL;    // "He Level"
extern const QString NITROGEN_LEVEL_SIGNAL;  // "N2 Level"

class VNLevelMeterSensor : public VNSensor
{
    Q_OBJECT

public:
    VNLevelMeterSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                       const QString& file);

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    // The texts of the device's default remote branch, in order.
    static QStringList defaultSubTreeTexts();
    // Half the width of the first spike test, in hertz: a reading this close
    // to the last accepted frequency is taken at once.
    static constexpr double SpikeJump = 100.0;
    // Half the width of the mean test, in hertz.
    static constexpr double SpikeMean = 50.0;

    void initializeDefaultProperties() override;
    bool loadFinalizer() override;
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;
    void getScaleAndOffset(double& scale, double& offset) override;
    bool setCalibrationPoint(double value) override;
    void setCalibrationSignal(VNAbstractSignal* signal);
    // The nitrogen frequency in hertz of the last pass, and the last one the
    // spike filter accepted (NaN before the first).
    double getFrequency() const { return m_history[2]; }
    double getAcceptedFrequency() const { return m_accepted; }
    // Once every device of the unit exists: checks the stored refill output
    // (the I/O card may sit in a later slot than the meter, so loading the
    // file could not) and installs its conditions. A name that is no output
    // pin of this unit is reported and kept, but drives nothing.
    void connectRefill();

public slots:
    void executeAcquisition() override;
    void configureHardware() override;
    void frequencyChange(QString text);
    void heliumChange(QString text);
    void nitrogenAutofillChange(QString text);
    // "nitrogen.refill" takes "None" or an output pin of an I/O device of
    // this unit.
    bool verifyRefill(QString attribute, QString oldValue, QString newValue, bool* cancel);

private:
    void buildSignals();
    // A level meter of a remote unit: attributes bound to the instrument's
    // LVL nodes.
    void initializeRemoteProperties();
    void connectAttributes();
    float attributeNumber(const QString& key);
    // Whether a level lies within its probe's calibration (0 to 100 %, or
    // no calibration); what receives a text naming it otherwise.
    bool levelInRange(VNAbstractSignal* level, const QString& zeroKey, const QString& fullKey, QString* what);
    // The spike filter: whether reading f (hertz) moves the nitrogen level.
    bool acceptFrequency(double f) const;
    // Whether a name is an output pin of an I/O device of this unit.
    bool isRefillOutput(const QString& name);

    double m_history[3] = {0.0, 0.0, 0.0};
    double m_accepted;
    // Set by connectRefill(): until then the unit is still loading.
    bool m_refillConnected = false;
    QPointer<VNAbstractSignal> m_resistance;
    QPointer<VNAbstractSignal> m_heliumLevel;
    QPointer<VNAbstractSignal> m_pulseCount;
    QPointer<VNAbstractSignal> m_nitrogenLevel;
};

} // namespace VNModel
