// Stepper-motor needle valve of an auxiliary card (device letters "A" and
// "G", UID such as DB4.G1): the opening in percent is proportional to the
// motor position in steps from the closed stop. The device owns the step
// arithmetic, the homing of the motor, the insert type that selects the
// card's limit-switch features and the three factors the automatic gas flow
// of a control loop reads. Its four inputs and four outputs are those of
// the digital I/O device it derives from.
//
// Card files: "stepper_current_position" (position), "stepper_target_position"
// (absolute move), "num_stepper_steps" (relative move), "stepper_mode",
// "stepper_max_position", "valve_gearing", "stepper_ctrl_speed",
// "stepper_sync_mode", "feature_select" and "mode" (1 while moving).
#pragma once

#include "VNIOController.h"

#include <QPointer>
#include <QStringList>
#include <atomic>

namespace VNModel {

// The largest error sensitivities ("error_sensitivity",
// "voltage_error_sensitivity"): factor 2^(20 - n) is 1 there.
constexpr int TES_MAX = 20;
constexpr int TVES_MAX = 20;

class VNGasFlowController : public VNIOController
{
    Q_OBJECT

public:
    VNGasFlowController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                        const QString& file);

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);
    static const QStringList& gasFlowTypes(); // "None", "VTI", "Siphon", "Rotator", "Monitored VTI"
    static QStringList defaultSubTreeTexts();

    // Opens the valve to percent (clamped to 0..100); a non-finite demand
    // leaves the valve where it is.
    void setPercentage(double percent) override;
    int getMaxSteps() const { return m_fullSteps.load() >> 1; }
    int getFullSteps() const { return m_fullSteps.load(); }
    float getTVES() const { return m_tves.load(); }
    float getTES() const { return m_tes.load(); }
    float getGFSF() const { return m_gfsf.load(); }
    bool isBusy();
    void initializeStepper();
    VNAbstractSignal* getPercentOpenSignal() const { return m_percentage.data(); }
    // The opening demanded ("Target Percent").
    VNAbstractSignal* getTargetPercentSignal() const { return m_targetPercent.data(); }
    VNAbstractSignal* getMotorStepsSignal() const { return m_step.data(); }

    void configureSignals() override;
    bool loadFinalizer() override;
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;

signals:
    void maxStepsChanged(const double& minimum, const double& maximum);

public slots:
    void executeAcquisition() override;
    void updateOptions(QString = QString());
    void calculateTVES(int n);
    void calculateTES(int n);
    void configureScalingFactor(double factor);
    void configureType(double type);
    void calculateMaxSteps(int gearing);
    void attributesChanged();

protected:
    void initializeDefaultProperties() override;

    // The loop factors as the controller derives them from its attributes
    // (the self-test clears them to see them computed again).
    std::atomic<int> m_fullSteps{131072};
    std::atomic<float> m_tves{1.0f};
    std::atomic<float> m_tes{1.0f};
    std::atomic<float> m_gfsf{50.0f};

private:
    // A valve of a remote unit: attributes bound to the instrument's AUX nodes.
    void initializeRemoteValveProperties();
    QPointer<VNAbstractSignal> m_step;
    QPointer<VNAbstractSignal> m_target;
    QPointer<VNAbstractSignal> m_percentage;
    QPointer<VNAbstractSignal> m_targetPercent;
    QPointer<VNValue> m_type;
    QPointer<VNValue> m_maxSteps;
    QPointer<VNValue> m_motorMode;
    QPointer<VNValue> m_motorSteps;
    QPointer<VNValue> m_mode;
    bool m_configured = false;
};

} // namespace VNModel
