// The cold gas jet unit type (unit mode "Drovane"): a device without
// hardware of its own that wires the jet's behaviour into the signals of the
// unit's fixed devices as conditions and equations:
//
//   MB1.T1  sample temperature sensor and its loop (Heat, Flow, SetPoint,
//           controlPoint)
//   DB7.T1  shield temperature sensor and its loop
//   MB0.H1  heater output           DB1.F1  heater-driven gas flow, carries
//   DB5.L1  nitrogen level meter            the fast-cool switch "FastCool"
//   DB6.T1  dewar temperature       DB4.G1  stepper valve (pin O0)
//
// The device owns the signal "cutOff": the shut-down supervision, which
// after stop() raises the cut-off once the sample has stayed above 299 K for
// 300 s, and then holds the heaters and flows at 0.
//
// Every missing device or signal only removes the wiring that needs it.
// On a unit reached through an interface, start() and stop() also send the
// jet's commands to the remote instrument.
//
// One device per unit, made by getInstance and kept until the program ends.
// The instance map has a lock of its own; a first call from another thread
// has the device made in the main thread.
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNControlLoopCfg.h"

#include <QMap>
#include <QMutex>
#include <QPointer>

namespace VNModel {


class VNDrovane : public VNAbstractDevice
{
    Q_OBJECT

public:
    // The unit's device, made and wired on first use (a null unit is a key
    // like any other: the local instrument).
    static VNDrovane* getInstance(VNAbstractUnit* unit);
    // Whether the unit's mode names the gas jet ("Drovane").
    static bool namesGasJet(VNAbstractUnit* unit);

    explicit VNDrovane(VNAbstractUnit* unit);
    ~VNDrovane() override;

    // Starts the jet; full also asks for a fast cool-down to 100 K.
    void start(bool full);
    // Starts the shut-down: warm-up to 320 K, cut-off supervision on.
    void stop();
    // Hands the sample and shield flows to their equations, or freezes them.
    void automateFlows(bool on);

    // The jet's fixed legend buttons; the options are not used.
    void loadGraph(VNGraph* graph, QStringList* options) override;
    // The legend lines loadGraph puts on the graph, in order.
    static const QStringList ms_legendLines;

    VNAbstractSignal* getCutOffSignal() const { return m_cutOff.data(); }
    VNAbstractSignal* getFastCoolSignal() const { return m_fastCool.data(); }

signals:
    void onShutdown(bool shutdown);

public slots:
    void cutOff(double x);
    void shieldFlowTracker(double x);

private:
    void wire(const QString& prefix);
    void wireFlowConditions(VNAbstractSignal* flow, bool withShield);
    // Sends one command to the remote instrument (a unit reached through an
    // interface only).
    void sendRemote(const QString& command);

    QPointer<VNAbstractSignal> m_sampleTemperature;
    QPointer<VNAbstractSignal> m_sampleSetPoint;
    QPointer<VNAbstractSignal> m_sampleFlow;
    QPointer<VNAbstractSignal> m_sampleHeat;
    QPointer<VNAbstractSignal> m_shieldSetPoint;
    QPointer<VNAbstractSignal> m_shieldFlow;
    QPointer<VNAbstractSignal> m_shieldHeat;
    QPointer<VNAbstractSignal> m_level;
    QPointer<VNAbstractSignal> m_dewarTemperature;
    QPointer<VNAbstractSignal> m_fastCool;
    QPointer<VNAbstractSignal> m_cutOff;
    QPointer<VNControlLoopCfg> m_sampleLoop;
    QPointer<VNControlLoopCfg> m_shieldLoop;

    static QMutex ms_lock;
    static QMap<VNAbstractUnit*, VNDrovane*> m_instances;
};

} // namespace VNModel
