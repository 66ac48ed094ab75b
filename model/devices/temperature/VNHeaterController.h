// Heater output of a heater or heater-plus card (device letter "H", UID such
// as MB0.H1 or DB2.H1).
//
// Everything that drives a heater speaks in output percent: the power is
// proportional to the percentage, so p % demands sqrt(p / 100) times the
// voltage limit. The card reads back the voltage and current it measures;
// from them the device derives the heater power and the measured output
// percentage.
//
// Safety rules of the output, whoever drives it:
//   - a percentage is clamped to 0..100, a non-finite one counts as 0 %;
//   - the demand never exceeds the voltage limit;
//   - while the card reports a trip (status bit 0 or 5) every demand is 0 V,
//     so an automatic loop cannot raise the output again in its next pass.
//
// Card files: "htr_voltage_conf" (demand), "voltage_limit_conf",
// "htr_voltage" and "htr_current" (read-backs), "reset_trips", "calibrate"
// and "mode" (calibration state).
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"

#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <atomic>

namespace VNModel {

class VNAbstractSignal;
class VNScpiParser;
class VNValue;

class VNHeaterController : public VNAbstractDevice
{
    Q_OBJECT

public:
    // An empty flag makes a plain heater (token "heater", flag "H"); the
    // heater-driven gas flow passes "F" (token "flow").
    VNHeaterController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                       const QString& file, const QString& flag = QString());

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    // Status bits that mean the card has tripped its output.
    static constexpr unsigned int TripBits = 0x21;
    // Accepted heater resistances of a measurement, in ohm.
    static constexpr double MinResistance = 1e-11;
    static constexpr double MaxResistance = 2000.0;

    // The texts of the device's default remote branch, in order.
    static QStringList defaultSubTreeTexts();

    void setPercentage(double percent) override;
    // The percentage whose demand is the voltage v (100 v^2 / limit^2).
    void setTargetVoltage(float volts);
    // The measured output ("Percentage" signal); 0 without it.
    float getPowerPercent();
    // The last demanded output percentage (after the clamps).
    double getOutputPercentage() const { return m_percentage.load(); }
    // The voltage demanded from the card by the last write.
    double getDemandVoltage() const { return m_demand.load(); }
    float getMaxPower() const { return m_maxPower.load(); }
    double getVoltageLimit();
    bool isTripped() const { return (getStatusWord() & TripBits) != 0; }

    // Set by the owning control loop while it drives the heater in Auto.
    void setAutomaticControl(bool on) { m_automatic = on; }
    bool isAutomaticControl() const { return m_automatic.load(); }

    // Measures the heater resistance with 10 % of the voltage limit; true when
    // a resistance was stored. Blocks the caller for the settling time.
    bool calculateResistance();
    // Settling time of the resistance measurement (2 s on the instrument).
    static void setMeasurementSettleMs(int ms) { ms_settleMs = ms; }

    bool startCalibration() override;
    bool calibrationActive() override;
    // The failure of a card that never showed its calibration running.
    static QString calibrationNotStartedText(const QString& name)
    {
        return QStringLiteral("Calibration did not start (") + name + QLatin1Char(')');
    }
    void runFailsafe() override;
    bool loadFinalizer() override;
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;

    VNAbstractSignal* getVoltageSignal() const { return m_voltageSignal.data(); }
    VNAbstractSignal* getCurrentSignal() const { return m_currentSignal.data(); }
    VNAbstractSignal* getPowerSignal() const { return m_powerSignal.data(); }
    VNAbstractSignal* getPercentageSignal() const { return m_percentageSignal.data(); }

public slots:
    void executeAcquisition() override;
    void configureHardware() override;
    void calculateMaxPower(double = 0);
    void configureVoltLimit(double limit);
    void simulateVoltage(double volts);
    void attributesChanged();

protected:
    // The instrument's node word of this device: "HTR", or "FLW" for a
    // heater-driven gas flow.
    QString remoteWord() const;
    // A heater of a remote unit: attributes bound to the instrument's nodes.
    void initializeRemoteProperties();
    void initializeDefaultProperties() override;
    // Builds the four signals (construction step of every heater class).
    void createHeaterSignals();
    // Writes the demand for the stored percentage.
    void updateTargetVoltage();
    QString fullName(const QString& name);

    std::atomic<float> m_maxPower{0.0f};
    std::atomic<double> m_percentage{0.0};
    std::atomic<double> m_demand{0.0};
    std::atomic<bool> m_automatic{false};
    // The two attributes the unit's thread writes, looked up again on the
    // configuring thread when the attributes are rebuilt: read and replaced
    // under m_attributeLinks.
    VNValue* resetAttribute() const;
    VNValue* demandAttribute() const;
    mutable QMutex m_attributeLinks;
    QPointer<VNValue> m_resetAttribute;
    QPointer<VNValue> m_demandAttribute;
    QPointer<VNAbstractSignal> m_voltageSignal;
    QPointer<VNAbstractSignal> m_currentSignal;
    QPointer<VNAbstractSignal> m_powerSignal;
    QPointer<VNAbstractSignal> m_percentageSignal;

private:
    static int ms_settleMs;
};

} // namespace VNModel
