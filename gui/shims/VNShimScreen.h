// The details of one shim ("Shim Details"): its persistent current, its
// switch heater (current, voltage, lamp and the switch timing), its target
// current and rate, and the shim supply's Latch, To Set, To Zero and Stop,
// the slow or fast rate rows and the way to the ramp-rate limits.
//
// The two fields are bound to the shim's own set-point signals (a typed
// value is written there); the buttons write the shim supply's request
// signals. While the supply is latched on this shim with its switch open,
// To Set and To Zero nudge the shim's current.
#pragma once

#include "VNPanelScreen.h"
#include "VNShimTypes.h"

#include <QPointer>

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace VNModel {
class VNAbstractDevice;
class VNShimPsuGroup;
class VNSwitchController;
} // namespace VNModel

namespace VNGui {

class VNDoubleSpinBoxWidget;
class VNLed;
class VNSignalReadingWidget;

extern const char* const SHIM_SCREEN_NAME;  // "Shim Details"

struct Ui_VNShimScreen {
    QWidget* gridLayoutWidget_3;
    QGridLayout* grdMain;
    QFrame* frmShimSummary;
    QGridLayout* grdShimSummary;
    QGridLayout* grdNudgeCtrls;
    QLabel* lblTargetCurrent;
    QFrame* frmTargetCurrent;
    QVBoxLayout* vLayoutTargetCurrent;
    QLabel* lblTargetRate;
    QFrame* frmTargetRate;
    QVBoxLayout* vLayoutTargetRate;
    QGridLayout* grdShimActions;
    QPushButton* btnLatch;
    QPushButton* btnToSet;
    QPushButton* btnToZero;
    QLabel* lblShimPsuState;
    QPushButton* btnPrev;
    QPushButton* btnHome;
    QPushButton* btnSlowFast;
    QPushButton* btnRateLimits;
    QPushButton* btnStop;
    QPushButton* btnNext;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNShimScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNShimScreen(ScreenSelector* selector);

    void setSwitchController(VNModel::VNAbstractDevice* device);
    void enableScreen(bool enable, bool remoteChecked) override;
    void refreshDataModel() override {}

    unsigned shimId() const { return m_shimId; }
    VNModel::VNShimPsuGroup* shimPsuGroup() const { return m_group.data(); }
    VNSignalReadingWidget* persistentReading() const { return m_persistent; }
    VNSignalReadingWidget* heaterCurrentReading() const { return m_heaterCurrent; }
    VNSignalReadingWidget* heaterVoltageReading() const { return m_heaterVoltage; }
    VNSignalReadingWidget* timingReading() const { return m_timing; }
    VNLed* lamp() const { return m_led; }
    VNDoubleSpinBoxWidget* targetCurrentField() const { return m_targetCurrent; }
    VNDoubleSpinBoxWidget* targetRateField() const { return m_targetRate; }
    bool heaterOpen() const { return m_heaterOpen; }

    Ui_VNShimScreen ui;

public slots:
    void onBtnHomeScreenClicked() override;
    void onBtnPrevClicked() {}
    void onBtnNextClicked() {}
    void onBtnSlowFastClicked();
    void onBtnRateLimitsClicked();
    void onBtnStopClicked();
    void onBtnLatchToggled(bool checked);
    void onBtnToSetToggled(bool checked);
    void onBtnToZeroToggled(bool checked);
    void onSetpointValueChanged(double newVal);
    void onRateValueChanged(double newVal);
    void onShimPsuModeChanged(VNModel::VNShimPsuMode mode);
    void onShimPsuActiveShimChanged(VNModel::VNShimId id);
    void onSwHtrStateChanged(bool demandedState, bool actualState);
    void onSwHtrDelayTimerTicked(int delayType, int secondsToGo);
    void onShimPsuRampStateChanged(double newVal);

private:
    bool connectToGroupS();
    void ConnectSummaryFrame(VNModel::VNSwitchController* controller);
    void DisconnectSummaryFrame();
    void ConnectSwHtrStateSender(VNModel::VNSwitchController* controller);
    void DisconnectSwHtrStateSender();
    void ConnectDelayTimeSender(VNModel::VNSwitchController* controller);
    void DisconnectDelayTimeSender();
    void adjustNuddgingControlsEnabledState();
    void setShimPsuControlsEnabled(bool enable);
    void setShimScreenControlsEnabled(bool enable);
    void request(const QString& name, double value);
    void setFieldsEnabled(bool enable);

    unsigned m_shimId = VNModel::SHIM_NONE;
    QPointer<VNModel::VNShimPsuGroup> m_group;
    QPointer<VNModel::VNSwitchController> m_heaterSender;
    QPointer<VNModel::VNSwitchController> m_delaySender;
    VNSignalReadingWidget* m_persistent;
    VNSignalReadingWidget* m_heaterCurrent;
    VNSignalReadingWidget* m_heaterVoltage;
    VNSignalReadingWidget* m_timing;
    VNLed* m_led;
    VNDoubleSpinBoxWidget* m_targetCurrent;
    VNDoubleSpinBoxWidget* m_targetRate;
    unsigned m_mode = VNModel::STBY;
    unsigned m_activeShim = VNModel::SHIM_NONE;
    bool m_heaterOpen = false;
};

} // namespace VNGui
