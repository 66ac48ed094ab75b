// Shim switch controller (device letter "S", UID "DB<slot>.S<channel>"): the
// persistent-switch heater of one superconducting shim on a channel of a
// four-channel shim card, and that shim's set points and configuration.
//
// The heater is switched by writing the demanded-state signal (screens,
// remote commands and the shim supply all do so). The heater current follows
// the demand at once and is re-sent to the card every tick; the switch is
// taken to change state only after the on or off delay, counted by a timer
// that ticks once a second (the first tick after the odd milliseconds) and
// announces the seconds left. A change of the actual state is saved to the
// attribute file at the next tick.
//
// Threads: the switching and its timer run in the controller's own thread; a
// demand written from another thread (the unit's tick) reaches it queued.
#pragma once

#include "VNAbstractDevice.h"
#include "VNModelTimer.h"
#include "VNShimTypes.h"

#include <QPointer>

#include <atomic>

namespace VNModel {

class VNAbstractSignal;

class VNSwitchController : public VNAbstractDevice
{
    Q_OBJECT

public:
    static const QString SWITCH_HEATER;  // "Switch Heater"
    static constexpr int MinDelayMs = 1000;
    static constexpr int MaxDelayMs = 600000;

    VNSwitchController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int channel,
                       const QString& file);
    ~VNSwitchController() override;

    // The factory's maker: refuses a UID that names no shim (critical line,
    // no device), so that one misplaced card does not stop the program.
    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    // ---- Shim identifiers ------------------------------------------------------------
    static QString getDeviceIdentifierFromShimId(VNShimId id);
    // By the UID's ending, case-sensitive; "UIDS.S1" (the help template) is 1.
    static VNShimId getShimIdFromDeviceIdentifier(const QString& uid);
    static QString getDefaultNickname(VNShimId id);

    VNShimId getShimId() const { return m_shimId; }
    bool getDemandedState() const { return m_demanded.load(); }
    // "Switch Heater State (demanded)" or "(actual)".
    VNAbstractSignal* heaterStateSignal(bool demanded) const;
    bool getActualState() const { return m_actual.load(); }
    int getOnDelay() const { return m_onDelay.load(); }
    int getOffDelay() const { return m_offDelay.load(); }
    int getSecondsLeft() const { return m_secondsLeft; }

    void setSwHtrState(bool on);
    void requestHeaterCurrent();
    double getShimCurrent();
    void setShimTargetCurrent(float x);
    // The set point's own bound, in amperes.
    static constexpr double MaxTargetCurrent = 25.0;
    // Keeps the target current ("SetPoint") within +-amperes, the current
    // the shim supply may drive (and within MaxTargetCurrent): a target
    // outside is refused where it is entered, never left for a sequence
    // to ramp towards what the supply cannot reach.
    void limitTargetCurrent(double amperes);

    void initializeDefaultProperties() override;
    void configureSignals() override {}
    bool loadFinalizer() override;
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;
    static QStringList defaultSubTreeTexts();

signals:
    void SwHtrStateChanged(bool demandedState, bool actualState);
    // kind 1 on delay, 3 off delay; seconds left, ending with 0.
    void SwHtrDelayTimerTicked(int kind, int secondsLeft);

public:
    // The file is written in the next pass (a recorded persistent current
    // the user declares, say).
    void requestSave() { m_savePending = true; }
    // The largest current a shim carries: the shim supply's 25 A.
    static constexpr double MaxShimCurrent = 25.0;

public slots:
    void executeAcquisition() override;
    void onSwHtrSignalChanged(double value);
    void onSwHtrDemandedStateSignalChanged(double value);
    void onShimGroupChanged(int) {}
    void onShimSequenceNumberChanged(int) {}
    void onSwHtrSetpointChanged(double) {}
    void onShimCurrentStepChanged(double) {}
    void onShimPulseTimeChanged(int) {}
    void onShimCouplingChanged(int) {}
    void onSwHtrOnDelayChanged(int ms);
    void onSwHtrOffDelayChanged(int ms);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    static int clampDelay(double ms);
    void createShimSignals();
    void writeStates(bool on);

    VNShimId m_shimId = SHIM_NONE;
    QPointer<VNAbstractSignal> m_persistentCurrent;
    QPointer<VNAbstractSignal> m_setPoint;
    QPointer<VNAbstractSignal> m_rate;
    QPointer<VNAbstractSignal> m_heaterCurrent;
    QPointer<VNAbstractSignal> m_heaterVoltage;
    QPointer<VNAbstractSignal> m_demandedSignal;
    QPointer<VNAbstractSignal> m_actualSignal;
    std::atomic<bool> m_actual{false};
    std::atomic<bool> m_demanded{false};
    std::atomic<int> m_onDelay{MinDelayMs};
    std::atomic<int> m_offDelay{MinDelayMs};
    int m_secondsLeft = 0;
    VNModelTimer m_delayTimer;
    std::atomic<bool> m_savePending{false};
    bool m_unknownAlarm = false;  // "Persistent current unknown" is raised
};

// A placeholder device of the same family ("Lambda Control", letter "X");
// nothing creates it.
class VNLambdaController : public VNAbstractDevice
{
    Q_OBJECT

public:
    VNLambdaController(VNAbstractUnit* unit, const QString& file);
};

} // namespace VNModel
