// Shim power supply: the per-shim sequences (RAMP, CYCL, CLEAR, LATCH and
// the dump's second stage), the dump's first stage, and the operations on
// the shims' switch heaters they use. Everything here runs in the group's
// tick, one step per pass; a stage that waits tests its condition again at
// the next pass and never times out (a dump request or an opening main
// switch still takes over).
//
// Changing a shim: the leads are brought to the current the shim already
// carries, its switch is opened, the leads (and the shim with them) ramp to
// the new current, the shim sits there for its pulse time, and the switch
// closes again.
#include "VNShimPsuGroup.h"

#include "VNAbstractSignal.h"
#include "VNDebug.h"
#include "VNSwitchController.h"

#include <QMutexLocker>

#include <cmath>

namespace VNModel {

namespace {

// Current at which the rate limit is looked up for a ramp to zero; the set point written with it
// is exactly 0.0.
constexpr float kAtZero = 0.0001f;

bool isDumpSecondStage(VNShimPsuMode mode)
{
    return mode == DUMP2 || mode == AUTO_DUMP2;
}

} // namespace

bool VNShimPsuGroup::isEnabled(VNShimId id) const
{
    const VNShimConfig* c = m_configs.value(id, nullptr);
    return c && c->group != GROUP_NONE && controller(id);
}

VNSwitchController* VNShimPsuGroup::controller(VNShimId id) const
{
    return m_controllers.value(id).data();
}

double VNShimPsuGroup::persistentCurrent(VNShimId id) const
{
    VNShim* shim = m_shims.value(id, nullptr);
    return shim ? shim->m_persistentCurrent.load() : 0.0;
}

bool VNShimPsuGroup::stopRequested() const
{
    const unsigned r = m_requestedMode.load();
    return r == STBY || r == IDLE;
}

// ---- Lists ----------------------------------------------------------------------------------------

void VNShimPsuGroup::buildListOfShimsToProcess(VNShimGroupId group, bool withCoupled)
{
    // Both lists and the position are reset before the checks, so a refused group leaves an empty
    // list. getNextShimInSequence() then returns SHIM_NONE and the sequence closes down instead of
    // repeating the previous one.
    m_processList.clear();
    m_workList.clear();
    m_nextEntry = 0;
    m_currentEntry = -1;
    if (group == GROUP_NONE) {
        VN_WARNING("Empty sequence: Bad or no group (%d) was specified.", int(group));
        return;
    }
    const unsigned from = group == GROUP_ALL ? GROUP_FIRST : unsigned(group);
    const unsigned to = group == GROUP_ALL ? GROUP_LAST : unsigned(group);
    // The key is group times 100 plus sequence number and the map sorts by it, so groups run in
    // ascending order and shims by sequence number inside each: group 2 with number 3 gives 203,
    // after 112 for group 1 with number 12. This holds while sequence numbers stay below 100.
    for (unsigned n = from; n <= to; ++n) {
        for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
            const VNShimConfig* c = m_configs.value(i, nullptr);
            if (!c || c->group == GROUP_NONE || c->group != n || !controller(VNShimId(i)))
                continue;
            if (c->closelyCoupled && !withCoupled)
                continue;
            // Of two shims with one key the higher id stays.
            m_processList.insert(int(n) * 100 + c->sequenceNumber, VNShimId(i));
        }
    }
    if (m_processList.isEmpty())
        VN_WARNING("Empty sequence: no shims match the criteria.");
    m_workList = m_processList.values();
}

void VNShimPsuGroup::buildSingleShimListToProcess(VNShimId id)
{
    m_processList.clear();
    m_workList.clear();
    m_nextEntry = 0;
    m_currentEntry = -1;
    if (id == SHIM_NONE || id == SHIM_MANY) {
        VN_WARNING("Cannot latch: invalid shim ID (%d) specified.", int(id));
        return;
    }
    const VNShimConfig* c = m_configs.value(id, nullptr);
    if (c && c->group != GROUP_NONE && controller(id))
        m_processList.insert(c->sequenceNumber, id);
    if (m_processList.isEmpty())
        VN_WARNING("Cannot latch: specified shim (%d) could be disabled.", int(id));
    m_workList = m_processList.values();
}

QMap<int, VNShimId> VNShimPsuGroup::getProcessList()
{
    QMutexLocker lock(&m_mutex);
    return m_processList;
}

VNShimId VNShimPsuGroup::getNextShimInSequence(VNShimPsuMode mode)
{
    if (m_processList.isEmpty() || m_workList.isEmpty())
        return SHIM_NONE;
    switch (mode) {
    case ACTV:
    case RAMP:
    case CYCL:
    case CLEAR:
        // These modes pass through the list once. SHIM_NONE after the last entry is what makes
        // stage 0 end the sequence.
        if (m_nextEntry >= m_workList.size())
            return SHIM_NONE;
        m_currentEntry = m_nextEntry;
        return m_workList.at(m_nextEntry++);
    case LATCH:
        m_currentEntry = 0;
        return m_workList.first();
    case DUMP2:
    case AUTO_DUMP2:
        // The second dump stage goes round the list without end: with three shims the positions
        // run 0, 1, 2, 0. The ending conditions in progressShimSequence() stop it.
        if (m_nextEntry >= m_workList.size())
            m_nextEntry = 0;
        m_currentEntry = m_nextEntry;
        return m_workList.at(m_nextEntry++);
    default:
        VN_WARNING("An attempt to operate shim sequence in invalid mode (%d). Ignoring...", int(mode));
        return SHIM_NONE;
    }
}

// ---- Switch heaters --------------------------------------------------------------------------------

void VNShimPsuGroup::setShimSwitchHeaterState(VNShimId id, bool on)
{
    // Only the demand is written. The controller reacts to this signal and reports the new actual
    // state after its delay, so a sequence must wait for that state before it relies on the
    // switch. The name must match demandedName() in the controller.
    VNSwitchController* c = controller(id);
    VNAbstractSignal* s = c ? ownSignal(c, VNSwitchController::SWITCH_HEATER + QStringLiteral(" State (demanded)"))
                            : nullptr;
    if (s)
        s->setValue(on ? 1.0 : 0.0, 0);
}

bool VNShimPsuGroup::getShimSwitchHeaterState(VNShimId id)
{
    const VNShimConfig* c = m_configs.value(id, nullptr);
    if (!c || c->group == GROUP_NONE) {
        VN_WARNING("Cannot get the state of shim's S%d switch heater: the shim is disabled", int(id));
        return false;
    }
    if (!controller(id)) {
        VN_WARNING("Cannot get the state of shim's S%d switch heater: invalid switch controler", int(id));
        return false;
    }
    VNShim* shim = m_shims.value(id, nullptr);
    return shim && shim->m_actualState.load();
}

bool VNShimPsuGroup::allShimSwitchHeatersAreOff(bool withCoupled)
{
    for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
        const VNShimConfig* c = m_configs.value(i, nullptr);
        VNShim* shim = m_shims.value(i, nullptr);
        if (!shim || !isEnabled(VNShimId(i)) || (c->closelyCoupled && !withCoupled))
            continue;
        // A switch that is still closing keeps its actual flag until the delay has run, so a
        // demand for off alone does not satisfy this. Disabled shims are ignored, and with none
        // enabled the answer is true.
        if (shim->m_demandedState.load() || shim->m_actualState.load())
            return false;
    }
    return true;
}

bool VNShimPsuGroup::allShimSwitchHeatersAreOn()
{
    for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
        VNShim* shim = m_shims.value(i, nullptr);
        if (!shim || !isEnabled(VNShimId(i)))
            continue;
        if (!shim->m_demandedState.load() || !shim->m_actualState.load())
            return false;
    }
    return true;
}

void VNShimPsuGroup::setAllShimSwitchHeatersState(bool withCoupled, bool on)
{
    for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
        const VNShimConfig* c = m_configs.value(i, nullptr);
        if (!isEnabled(VNShimId(i)) || (c->closelyCoupled && !withCoupled))
            continue;
        setShimSwitchHeaterState(VNShimId(i), on);
    }
}

int VNShimPsuGroup::getLongestPulseTime()
{
    int longest = 100;
    for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
        if (isEnabled(VNShimId(i)))
            longest = std::max(longest, int(m_configs.value(i)->pulseTime));
    }
    return longest;
}

// ---- Ramps ----------------------------------------------------------------------------------------

void VNShimPsuGroup::prepareSupply()
{
    // A clamped output is sent to hold even if m_state already reads ST_HOLDING; otherwise hold is
    // requested only when the supply is not there yet. Both ramp methods do this before writing a
    // new set point.
    if (std::fabs(sig("Mode") - ACT_CLMP) < 1e-11) {
        m_state = ST_HOLD_REQ;
        setHold();
    } else if (m_state != ST_HOLDING) {
        setHold();
    }
}

void VNShimPsuGroup::writeRateAndSetPoint(double rate, double setPoint)
{
    if (VNAbstractSignal* r = sigPtr("Target rate"))
        r->setValue(rate, 1);
    if (VNAbstractSignal* sp = sigPtr("SetPoint"))
        sp->setValue(setPoint, 1);
}

void VNShimPsuGroup::logRate()
{
    VN_DEBUG(DBG_SHIMS, "SPSU: Rate is %f[A/min], mode(%d), Limit is %f", sig("Target rate"), int(m_rateType),
             double(getRateLimit()));
}

void VNShimPsuGroup::runLeadsToNewSetpoint(VNShimId id, VNShimPsuMode mode)
{
    // Used while the shim's switch is closed: the rate comes from the limits table and not from
    // the shim's own target rate, which driveShimToNewTarget() applies once the switch is open.
    prepareSupply();
    switch (mode) {
    case IDLE:
    case DUMP:
    case DUMP2:
    case AUTO_DUMP:
    case AUTO_DUMP2:
        VN_DEBUG(DBG_SHIMS, "SPSU: Running(%d) the leads to zero (%d)", int(mode), int(id));
        writeRateAndSetPoint(m_rateTable.getRateLimit(RRL_LRMZ, kAtZero), 0.0);
        rampToZero();
        logRate();
        return;
    case ACTV:
    case RAMP:
    case CYCL:
    case CLEAR:
    case LATCH: {
        if (id < SHIM_FIRST || id > SHIM_LAST) {
            VN_WARNING("Bad request for a new setpoint: invalid shim Id (%d).", int(id));
            return;
        }
        const double pc = persistentCurrent(id);
        if (!std::isfinite(pc)) {
            // The switch opens only once the leads carry the shim's current:
            // with it unknown the sequence waits here (a dump still takes
            // over) until the user declares it.
            VN_WARNING("SPSU: shim S%d: persistent current unknown - its switch stays closed", int(id));
            return;
        }
        VN_DEBUG(DBG_SHIMS, "SPSU: Running (%d) the leads to match shim S%d at persistent current of %f", int(mode),
                 int(id), pc);
        // The limit is looked up by magnitude and the set point keeps its sign: at -12.5 A the
        // table is asked for 12.5 and the leads go to -12.5.
        writeRateAndSetPoint(m_rateTable.getRateLimit(RRL_LRMF, float(std::fabs(pc))), pc);
        rampToSetPoint();
        logRate();
        return;
    }
    default:
        VN_WARNING("Cannot set PSU setpoint: invalid mode(%d).", int(mode));
        return;
    }
}

void VNShimPsuGroup::driveShimToNewTarget(VNShimId id, VNShimPsuMode mode)
{
    if (id == SHIM_NONE) {
        VN_WARNING("Bad request for a new target current: invalid shim Id (%d).", int(id));
        return;
    }
    prepareSupply();
    if (mode < ACTV || mode > AUTO_DUMP2) {
        VN_WARNING("Cannot set target current: invalid mode(%d).", int(mode));
        return;
    }
    // Dumps are handled before the shim lookup because the first stage passes SHIM_MANY, which has
    // no values of its own and is refused further down.
    if (mode == DUMP || mode == AUTO_DUMP || isDumpSecondStage(mode)) {
        if (isDumpSecondStage(mode))
            VN_DEBUG(DBG_SHIMS, "SPSU: Dumping(%d) shim S%d at zero current", int(mode), int(id));
        else
            VN_DEBUG(DBG_SHIMS, "SPSU: Dumping(%d) one or more shims(%d) to zero current", int(mode), int(id));
        writeRateAndSetPoint(m_rateTable.getRateLimit(RRL_MRFA, kAtZero), 0.0);
        rampToZero();
        logRate();
        return;
    }
    // The other modes use the shim's own values.
    VNShim* shim = m_shims.value(id, nullptr);
    if (!shim || id > SHIM_LAST) {
        VN_WARNING("Bad request for a new target current: invalid shim Id (%d).", int(id));
        return;
    }
    const float target = float(shim->m_targetCurrent.load());
    const float rate = float(shim->m_targetRate.load());
    const float persistent = float(shim->m_persistentCurrent.load());
    switch (mode) {
    // The set point is the current the shim already carries, so the cycle opens the switch, waits
    // the pulse time and closes it without changing the shim's current.
    case CYCL:
        VN_DEBUG(DBG_SHIMS, "SPSU: Cycling(%d) shim S%d at persistent curent %f", int(mode), int(id),
                 double(persistent));
        writeRateAndSetPoint(rate, persistent);
        rampToSetPoint();
        break;
    case CLEAR:
        VN_DEBUG(DBG_SHIMS, "SPSU: Clearing(%d) shim S%d to zero current at %f[A/min]", 5, int(id), double(rate));
        writeRateAndSetPoint(rate, 0.0);
        rampToZero();
        break;
    // ACTV, RAMP and LATCH end here. A shim at 5 A with target 8 A and rate 2 A/min has its leads
    // brought to 5 A first and then needs 1.5 minutes for the remaining 3 A, if no limit slows it.
    default:
        VN_DEBUG(DBG_SHIMS, "SPSU: Driving(%d) shim S%d to target current %f at %f[A/min]", int(mode), int(id),
                 double(target), double(rate));
        writeRateAndSetPoint(rate, target);
        rampToSetPoint();
        break;
    }
    logRate();
}

// ---- Per-shim sequence ------------------------------------------------------------------------------

void VNShimPsuGroup::progressShimSequence(double current)
{
    // Stage 0 picks a shim, 1 waits for closed switches and starts the leads, 2 opens the switch
    // at matching current, 3 drives the shim, 4 waits for arrival, 5 for the pulse time and 6 for
    // the switch to close. Mode, stop request and active shim are read once per pass.
    const VNShimPsuMode mode = getShimPsuMode();
    const bool stop = stopRequested();
    const bool second = isDumpSecondStage(mode);
    const VNShimId active = getActiveShim();
    switch (m_sequenceStage.load()) {
    case 0: {
        const VNShimId next = getNextShimInSequence(mode);
        setActiveShim(next);
        // AUTO_DUMP2 goes on only while the main switch is open and ignores a stop request; DUMP2
        // and the modes up to LATCH end on a stop. Any mode ends when the list yields no shim.
        const bool ending = (mode == AUTO_DUMP2 && !mainSwitchOpen.load()) || (mode == DUMP2 && stop) ||
                            (mode <= LATCH && stop) || next == SHIM_NONE;
        if (ending) {
            VN_DEBUG(DBG_SHIMS, "SPSU: Sequence (%d) is ending. Closing all switches.", int(mode));
            setActiveShim(SHIM_NONE);
            setAllShimSwitchHeatersState(true, false);
        } else {
            VN_DEBUG(DBG_SHIMS, "SPSU: Next shim in sequence (%d) is S%d", int(mode), int(next));
            // In the second dump stage the closely coupled switches are left as they are; the
            // ending branch above closes them too.
            setAllShimSwitchHeatersState(!second, false);
        }
        m_sequenceStage = 1;
        break;
    }
    case 1:
        // Closely coupled switches are left out of the wait only when a second-stage shim follows,
        // because stage 0 did not tell them to close. At the end of a sequence it did, so they
        // count.
        if (!allShimSwitchHeatersAreOff(!(second && active != SHIM_NONE)))
            break;
        if (active == SHIM_NONE) {
            VN_DEBUG(DBG_SHIMS, "SPSU: All switches are closed. Seqeuence (%d) has ended.", int(mode));
            setShimPsuMode(IDLE);
            runLeadsToNewSetpoint(SHIM_NONE, IDLE);
            break;
        }
        VN_DEBUG(DBG_SHIMS,
                 "SPSU: All switches are closed. Waiting for PSU output to match the active shim's (%d) current",
                 int(active));
        runLeadsToNewSetpoint(active, mode);
        m_sequenceStage = 2;
        break;
    case 2:
        // The switch is still closed here, so the shim can be dropped with its current unchanged.
        // Once the heater is on, a stop is acted on again only at stage 0, apart from ending a
        // latch in stage 5.
        if ((mode == AUTO_DUMP2 && !mainSwitchOpen.load()) || ((mode == DUMP2 || mode <= LATCH) && stop)) {
            VN_DEBUG(DBG_SHIMS, "SPSU: Ending sequence (%d) on shim (%d).", int(mode), int(active));
            setActiveShim(SHIM_NONE);
            m_sequenceStage = 0;
            break;
        }
        // Opening the switch onto a different current would disturb the shim, so the supply must
        // be settled and match within m_currentEpsilon. An unknown (NaN) current fails the
        // comparison and keeps the switch closed.
        if (m_state == ST_HOLDING && std::fabs(current - persistentCurrent(active)) <= m_currentEpsilon) {
            VN_DEBUG(DBG_SHIMS, "SPSU: Output matches the active shim pesistent current. Energising heater S%d",
                     int(active));
            setShimSwitchHeaterState(active, true);
            m_sequenceStage = 3;
        }
        break;
    case 3:
        // Ramping before the switch is reported open would move the leads alone and lose the match
        // reached in stage 2.
        if (getShimSwitchHeaterState(active) && m_state == ST_HOLDING) {
            VN_DEBUG(DBG_SHIMS, "SPSU: Switch S%d is open. Ready to drive the shim.", int(active));
            driveShimToNewTarget(active, mode);
            m_sequenceStage = 4;
        }
        break;
    case 4:
        if (m_state == ST_HOLDING && std::fabs(current - sig("SetPoint")) <= m_currentEpsilon) {
            const VNShimConfig* c = m_configs.value(active, nullptr);
            const int pulse = c ? c->pulseTime : 0;
            VN_DEBUG(DBG_SHIMS, "SPSU: Shim S%d arrived at the new setpoint, started counting pulse time (%d).",
                     int(active), pulse);
            startPulseTimer(pulse);
            m_sequenceStage = 5;
        }
        break;
    case 5:
        // Both the counter and the timer must have run out. A latch also keeps its switch open
        // past the pulse time, until a stop is requested.
        if (m_pulseCount.load() == 0 && !m_pulseTimer.isActive() && (mode != LATCH || stop)) {
            VN_DEBUG(DBG_SHIMS, "SPSU: Active shim current is deemed stable. De-energising heater S%d", int(active));
            setShimSwitchHeaterState(active, false);
            m_sequenceStage = 6;
        }
        break;
    case 6:
        // The leads must not start for the next shim while this switch is still open, or this shim
        // would be ramped with them.
        if (!getShimSwitchHeaterState(active)) {
            VN_DEBUG(DBG_SHIMS, "SPSU: Switch S%d is closed. Ready to process next shim", int(active));
            m_sequenceStage = 0;
        }
        break;
    default:
        m_sequenceStage = 0;
        break;
    }
}

// ---- Dump, first stage ----------------------------------------------------------------------------------

void VNShimPsuGroup::progressDumpSequence()
{
    // Stage 0 ramps to zero, 1 opens every enabled switch, 2 waits for them, 3 holds for the pulse
    // time and 4 hands over. The mode read here decides between DUMP2 and AUTO_DUMP2.
    const VNShimPsuMode mode = getShimPsuMode();
    switch (m_dumpStage.load()) {
    case 0:
        VN_DEBUG(DBG_SHIMS, "DUMP: UNCONDITIONAL (%d) RAMP DOWN TO ZERO", 0);
        setActiveShim(SHIM_MANY);
        // With every switch closed only the leads move; otherwise the
        // connected shims come down with them.
        if (allShimSwitchHeatersAreOff(true))
            runLeadsToNewSetpoint(SHIM_NONE, mode);
        else
            driveShimToNewTarget(SHIM_MANY, mode);
        m_dumpStage = 1;
        break;
    case 1:
        if (m_state == ST_HOLDING) {
            VN_DEBUG(DBG_SHIMS, "DUMP: Output is zero (stage %d). Opening all switches", m_dumpStage.load());
            setAllShimSwitchHeatersState(true, true);
            m_dumpStage = 2;
        }
        break;
    case 2:
        if (allShimSwitchHeatersAreOn()) {
            // One wait covers all shims together, so it has to last as long as the slowest of them
            // needs.
            const int pulse = getLongestPulseTime();
            VN_DEBUG(DBG_SHIMS, "DUMP: All switches are open. Holding all shims at zero current for %d ms.", pulse);
            startPulseTimer(pulse);
            m_dumpStage = 3;
        }
        break;
    case 3:
        if (m_pulseCount.load() == 0 && !m_pulseTimer.isActive()) {
            VN_DEBUG(DBG_SHIMS, "DUMP: All shims dumped (%d). Closing all 'non-closely coupled' switches",
                     m_dumpStage.load());
            setAllShimSwitchHeatersState(false, false);
            m_dumpStage = 4;
        }
        break;
    case 4:
        // The closely coupled switches were left open in stage 3, so counting them here would hold
        // the dump in this stage for good.
        if (allShimSwitchHeatersAreOff(false)) {
            VN_DEBUG(DBG_SHIMS, "DUMP: First stage (%d) is finished. Proceeding to second stage.", m_dumpStage.load());
            // The list is rebuilt before the mode changes, which puts the position back at the
            // first shim; resetting the stage then makes the second stage begin by choosing it.
            buildListOfShimsToProcess(GROUP_ALL, false);
            setShimPsuMode(mode == AUTO_DUMP ? AUTO_DUMP2 : DUMP2);
            m_sequenceStage = 0;
        }
        break;
    default:
        m_dumpStage = 0;
        break;
    }
}

} // namespace VNModel
