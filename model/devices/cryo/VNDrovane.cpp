/*
 * Joins the sample and shield loops, their flows and heaters, the level meter and the dewar sensor
 * into one gas-jet device per unit. The constructor calls wire(), which looks the signals up by
 * name and attaches conditions that limit or zero heat and flow from then on. start() and stop()
 * change set points, the fast-cool switch and the cut-off, and send matching commands to the
 * unit's comms HAL. When the cut-off signal changes, cutOff() zeroes the outputs and reports the
 * shutdown. Signals may be absent on a given unit, so each is tested before it is used.
 */
#include "VNDrovane.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNTemperatureSensor.h"
#include "VNTrendWindows.h"
#include "VNUnitTypeDevice.h"

#include <QMutexLocker>

#include <limits>

namespace VNModel {

namespace {

const QString DrovaneToken = QStringLiteral("Drovane");
// The unit-type index of a gas jet.
constexpr int GasJetUnitType = 2;
// The tick of a gas-jet unit, ms.
const QString GasJetAcquisitionMs = QStringLiteral("1000");

// A signal's path as equations read it: its name as registered.
QString path(VNAbstractSignal* signal)
{
    // A missing signal gives an empty path, which would leave a broken equation, so callers test
    // the pointer before building text from it.
    return signal ? signal->getName(NF_FULL_NAME) : QString();
}

VNControlLoopCfg* loopOf(VNAbstractDevice* device)
{
    // qobject_cast gives null for a null device as well as for another class, so an absent card
    // simply yields no loop.
    auto* sensor = qobject_cast<VNTemperatureSensor*>(device);
    return sensor ? sensor->getControlLoop() : nullptr;
}

} // namespace

QMutex VNDrovane::ms_lock;
QMap<VNAbstractUnit*, VNDrovane*> VNDrovane::m_instances;

// Looks the unit up twice. The lock is dropped before makeInMainThread, because the main thread
// then runs this same function and needs the lock while the caller waits. The second look catches
// a device that another thread had made in between. The constructor runs with the lock held, so
// nothing it calls may come back here on the same thread. A null unit is a valid key and has its
// own device.
VNDrovane* VNDrovane::getInstance(VNAbstractUnit* unit)
{
    {
        QMutexLocker lock(&ms_lock);
        if (VNDrovane* device = m_instances.value(unit))
            return device;
    }
    VNDrovane* made = nullptr;
    if (makeInMainThread(unit, &made))
        return made;
    QMutexLocker lock(&ms_lock);
    if (VNDrovane* device = m_instances.value(unit))
        return device;
    auto* device = new VNDrovane(unit);
    m_instances.insert(unit, device);
    return device;
}

bool VNDrovane::namesGasJet(VNAbstractUnit* unit)
{
    return unit && unit->getAttribute(GUI_CFG_MODE).contains(DrovaneToken);
}

VNDrovane::VNDrovane(VNAbstractUnit* unit)
    : VNAbstractDevice(unit, DrovaneToken, nullptr, -1, DrovaneToken, QStringLiteral("X"))
{
    // For a null unit the type goes to the data manager instead.
    markUnitType(unit, GasJetUnitType);
    QString prefix;
    // A unit named U1 gives the prefix "U1.", so wire() looks for U1.MB1.T1.Temperature. A null or
    // nameless unit uses the bare signal names.
    if (unit && !unit->objectName().isEmpty()) {
        prefix = unit->objectName() + QLatin1Char('.');
        if (unit->getHal() != getHal())
            setHal(unit->getHal());
    }
    registerDevice();
    wire(prefix);
}

VNDrovane::~VNDrovane()
{
    QMutexLocker lock(&ms_lock);
    // Searches by value, so the entry goes whichever unit it is filed under. erase() already
    // returns the following entry, so the iterator is advanced only when nothing was removed.
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if (it.value() == this)
            it = m_instances.erase(it);
        else
            ++it;
    }
}

// Looks up the signals first and attaches conditions afterwards. The order matters:
// wireFlowConditions() reads the cut-off, level, dewar temperature and shield loop members, so
// these must be set before it is called, or their conditions would be left out. Without a sample
// temperature nearly everything here has no input, and the method returns early with only the
// shield set point looked up.
void VNDrovane::wire(const QString& prefix)
{
    VNAbstractUnit* unit = getUnit();
    const bool remote = unit && unit->hasInterface();
    auto signal = [&prefix](const char* name) {
        return VNAbstractSignal::getSignal(prefix + QLatin1String(name));
    };

    m_shieldSetPoint = signal("DB7.T1.SetPoint");
    m_sampleTemperature = signal("MB1.T1.Temperature");
    if (!m_sampleTemperature)
        return;
    const QString T = path(m_sampleTemperature);

    // The jet runs its loops once a second.
    if (VNDataManager* manager = VNDataManager::getInstance())
        manager->setAttribute(SPI_HEARTBEAT_MS, GasJetAcquisitionMs);

    // The shield loop's control point follows the sample temperature, so its
    // target heater output is looked up at the sample's temperature.
    if (VNAbstractSignal* shieldControl = VNAbstractSignal::getSignal(QStringLiteral("DB7.T1.controlPoint")))
        shieldControl->Implement(T, 0, nullptr);

    m_sampleSetPoint = signal("MB1.T1.SetPoint");
    m_sampleFlow = signal("MB1.T1.Flow");
    m_shieldFlow = signal("DB7.T1.Flow");
    m_sampleHeat = signal("MB1.T1.Heat");
    m_shieldHeat = signal("DB7.T1.Heat");
    m_level = signal("DB5.L1.N2 Level");
    m_dewarTemperature = signal("DB6.T1.Temperature");
    m_sampleLoop = loopOf(getDevice(unit, QStringLiteral("MB1.T1")));
    m_shieldLoop = loopOf(getDevice(unit, QStringLiteral("DB7.T1")));

    // The fast-cool switch: on while the sample is warmer than its set
    // point; "Done" deactivates it there.
    VNAbstractDevice* fastFlow = getDevice(unit, QStringLiteral("DB1.F1"));
    if (fastFlow && m_sampleSetPoint) {
        const QString hal = remote ? fastFlow->getUID(true) + QStringLiteral(":FLW:FAST") : QString();
        m_fastCool = fastFlow->createSignal(QStringLiteral("FastCool"), QStringLiteral("Switch"),
                                            T + QLatin1Char('>') + path(m_sampleSetPoint) +
                                                QStringLiteral(" & active(DB1.F1.FastCool)"),
                                            true, hal);
        if (m_fastCool) {
            // "(-1)": a bare leading "-" would make the output's first
            // operator a subtraction, which a condition takes for no output,
            // and the switch would never end.
            m_fastCool->addCondition(QStringLiteral("Done"), QString(), QStringLiteral("x<0"),
                                     QStringLiteral("(-1)->deactivate(0)"));
            // The switch starts at 0 and waits for a full start() to resume it.
            m_fastCool->setValue(0, 1);
        }
    }

    // No heating of the sample without gas flowing.
    if (VNControlLoopCfg* loop = m_sampleLoop.data()) {
        // Both halves must hold: a heat of 5 with the voltage at 0.4 is replaced by 0, while at a
        // voltage of 1 or more it passes.
        if (auto* heatPercent = qobject_cast<VNAbstractSignal*>(loop->getAttributes()->getAttribute(CL_HEAT)))
            heatPercent->addCondition(QStringLiteral("No Flow"), QStringLiteral("No Flow"),
                                      QStringLiteral("(x>0) & (DB1.F1.Voltage<1)"), QStringLiteral("0"));
    }

    // The shut-down supervision: the sample above 299 K, and still so 300 s
    // later. The delayed comparison stands in parentheses: it then resumes
    // from a defined running value (without them the delayed chain resumed
    // from none and the cut-off never rose).
    m_cutOff = createSignal(QStringLiteral("cutOff"), QStringLiteral("Switch"),
                            QStringLiteral("time(1000):(") + T + QStringLiteral(">299) ? (delay(300000) +") + T +
                                QStringLiteral(">299)"),
                            true, remote ? prefix + QStringLiteral("JET:STATE") : QString());
    if (m_cutOff) {
        // A direct connection runs cutOff() in the thread that changes the signal, before the emit
        // returns, so zeroing the outputs does not wait for an event loop. qOverload is needed to
        // choose the double form of onChange.
        connect(m_cutOff.data(), qOverload<double>(&VNValue::onChange), this, &VNDrovane::cutOff,
                Qt::DirectConnection);
        m_cutOff->Stop(false);
    }
    const QString C = path(m_cutOff);
    const QString L = path(m_level);

    if (VNAbstractSignal* heat = m_sampleHeat.data()) {
        heat->addCondition(QStringLiteral("Sample OverTemperature"), QString(),
                           T + QStringLiteral(">MB1.T1.loop.max_temperature"), QStringLiteral("0"));
        if (m_cutOff)
            heat->addCondition(QStringLiteral("cutOff"), QString(), C, QString());
        // Zeroes the sample heat outside the same level band, 10 to 150, that wireFlowConditions()
        // sets for the flows.
        if (m_level)
            heat->addCondition(QStringLiteral("Low level"), QString(),
                               QStringLiteral("(") + L + QStringLiteral("<10) | (") + L + QStringLiteral(">150)"),
                               QStringLiteral("0"));
    }
    if (m_shieldHeat && m_cutOff)
        m_shieldHeat->addCondition(QStringLiteral("cutOff"), QString(), C, QStringLiteral("0"));
    // Only the sample flow gets the check that the shield loop is heating.
    wireFlowConditions(m_sampleFlow.data(), true);
    wireFlowConditions(m_shieldFlow.data(), false);
    // Warns below 20, ahead of the point under 10 where heat and flow are forced to 0.
    if (m_level)
        m_level->addCondition(QStringLiteral("Low Level"), QStringLiteral("Low Level Warning"),
                              L + QStringLiteral("<20"), QString());

    if (m_shieldSetPoint)
        m_shieldSetPoint->setValue(320, 1);

    // During a fast cool-down the sample loop's control point (the target
    // heater output that steers the automatic flow) follows the temperature,
    // or the level when the dewar is full.
    if (VNAbstractSignal* control = VNAbstractSignal::getSignal(QStringLiteral("MB1.T1.controlPoint"))) {
        // Steps the output down as the sample cools: 250 gives 100, 180 gives 90 and 120 gives 80.
        // The comparisons are strict, so exactly 200 gives 90 and exactly 150 gives 80.
        const QString byTemperature = QStringLiteral("((") + T + QStringLiteral(">200) ? 100 : ((") + T +
                                      QStringLiteral(">150) ? 90 : 80))");
        // The level test comes first and wins: at a level of 110 the output is 70 whatever the
        // temperature. Without a level meter the temperature steps stand alone.
        const QString output =
            m_level ? QStringLiteral("(") + L + QStringLiteral(">100) ? 70 :") + byTemperature : byTemperature;
        control->addCondition(QStringLiteral("FastCool"), QString(), QStringLiteral("DB1.F1.FastCool"), output);
    }
}

// Attaches to one flow the conditions that cap it or force it to 0. Those that depend on the
// cut-off, the shield loop or the dewar sensor are left out when that part is missing; a missing
// level meter is treated the other way, as a reason to stop the flow.
void VNDrovane::wireFlowConditions(VNAbstractSignal* flow, bool withShield)
{
    if (!flow)
        return;
    const QString L = path(m_level);
    if (m_cutOff)
        flow->addCondition(QStringLiteral("cutOff"), QString(), path(m_cutOff), QStringLiteral("0"));
    if (withShield && m_shieldLoop)
        // The output starts from x for the same reason: an output that
        // begins with "->" is no output, and the assignment would never run.
        flow->addCondition(QStringLiteral("No Shield"), QStringLiteral("Shield Disabled"),
                           QStringLiteral("(x>0)&(DB7.T1.loop.heater_mode=0)"),
                           QStringLiteral("x->assign(DB7.T1.loop.heater_mode=1)"));
    // The condition "(1)" holds at all times, so without a level meter the flow is held at 0. With
    // one, a request of 900 at a level of 120 is cut to 600, and a request of 500 passes
    // unchanged.
    if (!m_level) {
        flow->addCondition(QStringLiteral("No Level"), QStringLiteral("No Level Meter"), QStringLiteral("(1)"),
                           QStringLiteral("0"));
    } else {
        // The cap tests the value being set (x): the flow's stored value
        // would let every other pass through uncapped.
        flow->addCondition(QStringLiteral("High level"), QString(),
                           QStringLiteral("(") + L + QStringLiteral(">100) & (x>600)"), QStringLiteral("600"));
        // The limits themselves still pass: a level of 9 or 151 gives 0, but 10 and 150 do not
        // trigger this.
        flow->addCondition(QStringLiteral("Low level"), QStringLiteral("Dewar Low level"),
                           QStringLiteral("(") + L + QStringLiteral("<10) | (") + L + QStringLiteral(">150)"),
                           QStringLiteral("0"));
    }
    // Has no fallback like the level meter's: without a dewar sensor the flow runs unchecked by
    // dewar temperature.
    if (m_dewarTemperature)
        flow->addCondition(QStringLiteral("Dewar Overheat"), QStringLiteral("Dewar Overheat"),
                           QStringLiteral("(") + path(m_dewarTemperature) + QStringLiteral(">150)"),
                           QStringLiteral("0"));
}

// Does nothing without a unit or a comms HAL, so start() and stop() can call it on local units
// too.
void VNDrovane::sendRemote(const QString& command)
{
    VNAbstractUnit* unit = getUnit();
    if (VNCommsHal* hal = unit ? unit->getCommsHal() : nullptr)
        hal->setData(command);
}

// A full start also sets the sample set point, resumes fast cooling and enables both remote loops;
// otherwise the set point stays as it is and only the cut-off, heaters and flows are brought back.
void VNDrovane::start(bool full)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    if (full) {
        // Set before the fast-cool switch resumes, because the switch compares the temperature
        // with it. Against the 320 that stop() leaves, a sample at 295 would not count as warmer
        // than its set point.
        if (m_sampleSetPoint)
            m_sampleSetPoint->setValue(100, 3);
        if (m_fastCool)
            m_fastCool->Continue();
    }
    // Cleared before the heaters and flows are resumed: their conditions read the cut-off, and one
    // still on would force the flows and the shield heat back to 0.
    if (m_cutOff)
        m_cutOff->setValue(0, 1);
    sendRemote(QStringLiteral("DEV:JET:STATE:0"));
    if (m_sampleHeat)
        m_sampleHeat->Reset(NaN);
    automateFlows(true);
    if (m_shieldHeat)
        m_shieldHeat->Reset(NaN);
    if (full) {
        sendRemote(QStringLiteral("DEV:DB1.F1:FLW:FAST:~ON"));
        sendRemote(QStringLiteral("DEV:MB1.T1:TEMP:LOOP:ENAB:ON"));
        sendRemote(QStringLiteral("DEV:DB7.T1:TEMP:LOOP:ENAB:ON"));
    }
}

// Lets the sample warm up instead of cutting everything at once. The set point of 320 lies above
// the 299 that the cut-off watches for, so a sample warming towards it can meet that condition.
// The sample flow is only lowered here, and the heaters and shield flow are not written; cutOff()
// zeroes all four once the signal rises.
void VNDrovane::stop()
{
    if (m_sampleSetPoint)
        m_sampleSetPoint->setValue(320, 1);
    if (m_sampleFlow)
        m_sampleFlow->setScaledValue(3, 1);
    if (m_fastCool)
        m_fastCool->setValue(0, 1);
    if (m_cutOff)
        m_cutOff->Reset(std::numeric_limits<double>::quiet_NaN());
    sendRemote(QStringLiteral("DEV:DB1.F1:FLW:FAST:=0"));
    sendRemote(QStringLiteral("DEV:JET:STATE:ON"));
    sendRemote(QStringLiteral("DEV:MB1.T1:TEMP:LOOP:FAUT:OFF"));
    sendRemote(QStringLiteral("DEV:MB1.T1:TEMP:LOOP:FSET:16.6666"));
}

// Order matters: an entry with "@" names the signal of the entry just before it, so keep such
// pairs together and in this order when adding or moving lines.
const QStringList VNDrovane::ms_legendLines = {
    QStringLiteral("Framed Button[.66x.66]x1(yellow)=MB1.T1.Temperature([#fu1]:Signal Name&Supervise)"),
    QStringLiteral("Framed Value(white)@MB1.T1.Temperature=MB0.H1.Percentage([#fu1]:Device Name&Supervise)"),
    QStringLiteral("Framed Button[.33x.33]x1(yellow)=MB1.T1.Flow([#fu1]:Full Name&Supervise&Change)"),
    QStringLiteral("Full Button[1x.27]x1(blue)@MB1.T1.Flow=MB1.T1.loop.flow_mode(Auto:Value&Change&Request&Push)"),
    QStringLiteral("Framed Button[.33x.32]x1(yellow)=DB7.T1.Flow([#fu1]:Full Name&Supervise&Change)"),
    QStringLiteral("Full Button[1x.26]x1(blue)@DB7.T1.Flow=DB7.T1.loop.flow_mode(Auto:Value&Change&Request&Push)"),
    QStringLiteral("Framed Button[.33x.32]x1(yellow)=MB1.T1.SetPoint([#fu1]:Signal Name&Supervise&Change)"),
    QStringLiteral("Framed Button[.33x.32]x1(yellow)=MB1.T1.loop.SetRate([#dsu5]:Signal Name&Supervise&Change)"),
    QStringLiteral("Full Button[1x.27]x1(blue)@MB1.T1.loop.SetRate=MB1.T1.loop.ramp_mode(Switch:Value&Change&Request&Push)"),
    QStringLiteral("Framed Button[.33x.32]x3(yellow)=DB5.L1.N2 Level([#fu0]:Signal Name&Monitor&Time)"),
    QStringLiteral("Full Button[1x.27]x1(blue)@DB5.L1.N2 Level=DB4.G1.O0(Normally Closed:Value&Change&Request&Push)"),
};

void VNDrovane::loadGraph(VNGraph* graph, QStringList*)
{
    VNTrendWindows* windows = VNTrendWindows::get();
    // Leaves the graph untouched when there is no graph or no trend windows object.
    if (!graph || !windows)
        return;
    prepareGraph(graph);
    for (const QString& line : ms_legendLines) {
        // Reset for each line, so that a negative position from one line is not carried over to
        // the next.
        int position = 0;
        QObject* legend = windows->addLegend(graph, line, &position);
        // A line that does not read (its value missing) leaves no legend.
        if (position < 0)
            delete legend;
    }
    finishGraph(graph);
}

// Handles both flows alike and passes over a missing one, so a unit with a single flow still
// works.
void VNDrovane::automateFlows(bool on)
{
    for (VNAbstractSignal* flow : {m_sampleFlow.data(), m_shieldFlow.data()}) {
        if (!flow)
            continue;
        if (on)
            flow->Continue();
        else
            flow->Stop(false);
    }
}

// Called on each change of the cut-off signal. A rise sends 0 to both heaters and both flows; a
// fall to 0 switches nothing back on and is only reported, since start() does the resuming.
void VNDrovane::cutOff(double x)
{
    if (x > 0) {
        for (VNAbstractSignal* output : {m_sampleHeat.data(), m_shieldHeat.data(), m_sampleFlow.data(),
                                         m_shieldFlow.data()}) {
            if (output)
                output->setValue(0, 1);
        }
    }
    // Comes after the outputs were told to go to 0, so a listener acts on a shutdown already under
    // way.
    emit onShutdown(x > 0);
}

void VNDrovane::shieldFlowTracker(double x)
{
    VNAbstractSignal* heat = m_shieldHeat.data();
    if (!heat)
        return;
    // A NaN fails this test too, so it sets the shield heat to 0 just as zero or a negative value
    // does.
    if (x > 0)
        heat->Continue();
    else
        heat->setValue(0, 1);
}

} // namespace VNModel
