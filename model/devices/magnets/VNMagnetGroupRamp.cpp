// Magnet group: requests and the ramp state machine, rates, the switch
// heater, quench, catch, clamp and fail-safe, and the acquisition pass.
#include "VNMagnetGroup.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNHalInterface.h"
#include "VNIOController.h"
#include "VNProfile.h"
#include "VNSensor.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QMutexLocker>

#include <cmath>
#include <utility>

namespace VNModel {

namespace {

constexpr double kEps = 1e-11;
// Raised while the magnet's current cannot be told.
const QString PersistentUnknownAlarm = QStringLiteral("Persistent current unknown");
const QString RecordAlarm = QStringLiteral("Magnet state not saved");
// Raised for a supply that restarted while its partners carry current.
const QString RestartAlarm = QStringLiteral("Output reset by a restart");
constexpr SignalHalFormat_t HeaterCurrentFormat = 0x3010;
// Passes of the fail-safe with the switch open before the ramp to zero, and
// at zero before the switch closes.
constexpr int kFailsafeFieldPasses = 61;
constexpr int kFailsafeZeroPasses = 16;

// The group's switch-heater current as the heater supply's attribute takes
// it: a plain number of milliamperes. The group keeps its text with the
// unit it was given ("80.0000mA"), which the supply refuses; a bare number
// already counts milliamperes.
QString heaterMilliamperes(const QString& text)
{
    const QString trimmed = text.trimmed();
    bool plain = false;
    trimmed.toDouble(&plain);
    if (plain)
        return trimmed;
    const double amperes = VNFormat::getUnscaledValue(trimmed, nullptr);
    return std::isfinite(amperes) ? QString::number(amperes * 1000.0, 'g', 6) : trimmed;
}

} // namespace

// ---- Requests ---------------------------------------------------------------------------

void VNMagnetGroup::setMode(double action)
{
    if (VNAbstractSignal* mode = sigPtr("Mode"))
        mode->setNewValue(action);
}

void VNMagnetGroup::setHold()
{
    QMutexLocker lock(&m_mutex);
    acknowledgeRestarts();
    setMode(ACT_HOLD);
}

void VNMagnetGroup::rampToZero()
{
    QMutexLocker lock(&m_mutex);
    acknowledgeRestarts();
    setMode(ACT_RTOZ);
}

void VNMagnetGroup::rampToSetPoint()
{
    QMutexLocker lock(&m_mutex);
    acknowledgeRestarts();
    setMode(ACT_RTOS);
}

void VNMagnetGroup::rampToField()
{
    QMutexLocker lock(&m_mutex);
    if (!isRemote() && persistentCurrentUnknown()) {
        // No field to ramp the leads to: the switch would open on a current
        // nobody knows.
        VN_WARNING("[MPSU] %s: ramp to field refused - the persistent current is unknown", VN_CSTR(getUID(true)));
        return;
    }
    acknowledgeRestarts();
    setMode(ACT_RTOF);
}

void VNMagnetGroup::changeRunMode(double action)
{
    // Called as "Mode" publishes, under its lock: the group's lock is waited
    // for once that is let go (the pass sets "Mode" under the group's lock).
    if (MutexTryLocker::laterWithoutValueLocks(this, [action](VNMagnetGroup* g) { g->changeRunMode(action); }))
        return;
    QMutexLocker lock(&m_mutex);
    const int a = std::isfinite(action) ? int(action) : -1;
    switch (a) {
    case ACT_HOLD:
        if (isRemote()) {
            // The instrument opens its own relays: the supplies mirrored
            // here know nothing of them, and a clamp read from them would be
            // sent back as the instrument's "Mode".
            m_state = ST_HOLD_REQ;
            break;
        }
        if (m_state == ST_HOLD_REQ && !m_clamped)
            break;
        if (m_state == ST_HOLDING && !m_clamped) {
            m_state = ST_HOLD_REQ;
            emit rateLimitExceeded(false);
            emit quenched(false, false);
            break;
        }
        setRelayState(PSU_RELAY_OPEN);
        checkRelayState();
        m_state = ST_HOLD_REQ;
        if (m_clamped)
            emit clamped(false);
        emit rateLimitExceeded(false);
        emit quenched(false, false);
        break;
    case ACT_RTOZ:
        m_state = ST_ZERO_REQ;
        break;
    case ACT_RTOS:
        m_state = ST_SET_REQ;
        break;
    case ACT_RTOF:
        m_state = ST_FIELD_REQ;
        break;
    case ACT_CATCH:
        m_state = ST_CATCH_REQ;
        break;
    default:
        // CLMP only shows a clamp that setClamp made; even at zero output it
        // never reopens the relays.
        break;
    }
    emit modeChanged();
    // A remote group's clamp follows the remote "Mode".
    if (isRemote() && m_clamped != (a == ACT_CLMP)) {
        m_clamped = !m_clamped;
        emit clamped(m_clamped);
    }
}

void VNMagnetGroup::changeSetPoint(double)
{
    QMutexLocker lock(&m_mutex);
    if (m_state == ST_TO_SET)
        m_state = ST_SET_REQ;
    else if (m_state == ST_TO_ZERO)
        m_state = ST_ZERO_REQ;
}

void VNMagnetGroup::setClamp()
{
    QMutexLocker lock(&m_mutex);
    VNAbstractSignal* current = sigPtr("Current");
    if (current && std::fabs(current->getValue()) < 1.0) {
        setRelayState(PSU_RELAY_CLOSED);
        m_state = ST_HOLDING;
    }
}

// ---- State machine -----------------------------------------------------------------------

void VNMagnetGroup::processGroupMode()
{
    const bool remote = isRemote();
    if (!remote) {
        if (m_clamped && std::fabs(sig("Mode") - ACT_CLMP) > kEps)
            setMode(ACT_CLMP);
        // A quench: nothing goes to the supplies until it has cleared (then
        // checkQuench requests the hold); the requests made meanwhile wait.
        if (isQuenchActive())
            return;
        if (!m_firstRow.isEmpty()) {
            switch (m_state) {
            case ST_HOLD_REQ:
                holdSupplies();
                break;
            case ST_ZERO_REQ:
                setTargetAndRate(0.0, false);
                break;
            case ST_CATCH_REQ: {
                const double wait = m_attributes.floatValue(MAGNET_PSU_VOLT_TRANS_TIME, false, 0.0);
                if (double(m_modeTimer.elapsed()) < wait || std::isnan(sig("Current", VNNaN)))
                    return;
                VNAbstractSignal* sp = sigPtr("SetPoint");
                if (sp)
                    sp->setValue(float(sig("Current")), 1);
                setTargetAndRate(sp ? float(sp->getValue()) : 0.0, true);
                break;
            }
            case ST_SET_REQ:
                setTargetAndRate(float(sig("SetPoint")), false);
                break;
            case ST_FIELD_REQ:
                setTargetAndRate(sig("Magnet Current"), false);
                break;
            default:
                break;
            }
        }
    }

    auto announce = [this](double action) {
        VNAbstractSignal* mode = sigPtr("Mode");
        if (mode && mode->setNewValue(action))
            emit modeChanged();
    };
    switch (m_state) {
    case ST_HOLD_REQ:
        m_modeTimer.restart();
        setMode(ACT_HOLD);
        emit modeChanged();
        m_state = ST_HOLDING;
        break;
    case ST_ZERO_REQ:
        m_modeTimer.restart();
        announce(ACT_RTOZ);
        if (!switchNotReady())
            m_state = ST_TO_ZERO;
        break;
    case ST_CATCH_REQ:
        m_modeTimer.restart();
        announce(ACT_CATCH);
        if (!switchNotReady())
            m_state = ST_CATCHING;
        break;
    case ST_SET_REQ:
        m_modeTimer.restart();
        announce(ACT_RTOS);
        if (!switchNotReady())
            m_state = ST_TO_SET;
        break;
    case ST_FIELD_REQ:
        m_modeTimer.restart();
        announce(ACT_RTOF);
        m_state = ST_TO_FIELD;
        break;
    case ST_TO_SET:
    case ST_TO_ZERO:
        if (!remote && !isHolding() && getRate() != m_lastRate)
            m_state = m_state == ST_TO_SET ? ST_SET_REQ : ST_ZERO_REQ;
        break;
    case ST_CATCHING:
        isHolding();
        break;
    case ST_TO_FIELD:
        if (remote)
            break;
        if (!isHolding() && getRate() != m_lastRate)
            m_state = ST_FIELD_REQ;
        // The switch opens only once the leads carry the persistent current.
        // A switch opened that the group's file does not record would be
        // taken as closed at the next start: the leads hold instead.
        if (m_state == ST_TO_FIELD && std::fabs(sig("Current") - sig("Magnet Current")) < m_currentEpsilon &&
            sig("Switch") <= 0.5) {
            if (canRecord("opening the switch at field"))
                setHeater(true);
            else
                m_state = ST_HOLD_REQ;
        }
        break;
    case ST_HOLDING: {
        if (remote || m_clamped || !m_leadResistance || m_leadResistance->getValue() != 0 ||
            m_modeTimer.elapsed() <= 60000)
            break;
        const double i = sig("Current");
        if (std::fabs(i) > 0.9 * m_attributes.floatValue(MAGNET_PSU_CURRENT_LIMIT, false, 0.0) && i != 0) {
            m_leadResistance->setValue(std::fabs(sig("Voltage") / i), 0);
            m_attributes.saveToFile(getGroupFile(), true);
        }
        break;
    }
    default:
        VN_WARNING("Unknown PSU group mode %d", m_state.load());
        break;
    }
}

bool VNMagnetGroup::isHolding()
{
    const double current = sig("Current");
    switch (m_state) {
    case ST_TO_SET:
    case ST_CATCHING:
        if (std::fabs(sig("SetPoint") - current) > m_currentEpsilon)
            return false;
        break;
    case ST_TO_ZERO:
        if (std::fabs(current) > m_currentEpsilon)
            return false;
        break;
    case ST_TO_FIELD:
        if (!sigPtr("Switch State") || sig("Switch State") <= 0.5 ||
            std::fabs(current - sig("Magnet Current")) > m_currentEpsilon || switchNotReady())
            return false;
        break;
    case ST_HOLDING:
        return true;
    default:
        return false;
    }
    if (m_firstRow.isEmpty() || std::isnan(current))
        return false;
    for (VNMagnetPowerSupply* p : std::as_const(m_firstRow)) {
        // A board that does not answer shows an old mode: never arrived.
        if (p->getMode() != 0 || !p->isReachable())
            return false;
    }
    setMode(ACT_HOLD);
    emit modeChanged();
    return true;
}

bool VNMagnetGroup::setTargetAndRate(double target, bool catchMode)
{
    if (switchNotReady())
        return false;
    if (isQuenchActive() || std::isnan(sig("Current", 0.0)) || !std::isfinite(target))
        return false;  // nothing is sent during a quench, without a reading or to an unknown target
    const float rate = getRate();
    if (!std::isfinite(rate) || rate < 0) {
        // Never sent: the supplies keep holding.
        if (!m_rateWarned)
            VN_WARNING("%s: ramp rate %g refused, the magnet holds", VN_CSTR(getUID(true)), double(rate));
        m_rateWarned = true;
        for (VNMagnetPowerSupply* p : std::as_const(m_firstRow))
            p->setMode(MPS_MODE_HOLD);
        return false;
    }
    if (rate == 0 && !m_firstRow.isEmpty()) {
        // A ramp at no rate never arrives: it counts as a hold.
        if (!m_rateWarned)
            VN_WARNING("%s: ramp rate 0 - the magnet holds", VN_CSTR(getUID(true)));
        m_rateWarned = true;
        holdSupplies();
        m_state = ST_HOLD_REQ;
        return false;
    }
    m_rateWarned = false;
    m_lastRate = rate;
    const float leadRate = sigPtr("Current") ? m_rateTable.getRateLimit(RRL_LRMF, float(std::fabs(sig("Current"))))
                                             : rate;
    if (m_firstRow.isEmpty())
        return true;
    bool taken = true;
    auto command = [&taken](VNMagnetPowerSupply* p, double current, double r, double lead) {
        taken = p->setCurrent(float(current)) && taken;
        taken = p->setRate(r, lead) && taken;
        taken = p->setMode(MPS_MODE_RAMP) && taken;
    };
    if (m_arrangement == ARRANGE_SERIES) {
        command(m_firstRow.constFirst(), target, rate, leadRate);
    } else {
        const double n = double(m_firstRow.size());
        const double share = target / n;
        if (!catchMode) {
            for (VNMagnetPowerSupply* p : std::as_const(m_firstRow))
                command(p, share, rate / n, leadRate / n);
        } else {
            // Catch: every supply arrives at its share at the same time T.
            double t = rate > 0 ? std::fabs(target - sig("Current")) / rate : 0.0;
            for (VNMagnetPowerSupply* p : std::as_const(m_firstRow)) {
                if (rate > 0)
                    t = std::max(t, std::fabs(share - p->getCurrent()) / rate);
            }
            for (VNMagnetPowerSupply* p : std::as_const(m_firstRow)) {
                // With nothing left to move (T = 0) each supply gets its plain share.
                const double r = t > 0 ? std::fabs(share - p->getCurrent()) / t : rate / n;
                command(p, share, std::min(r, double(rate)), leadRate / n);
            }
        }
    }
    if (!taken)
        VN_WARNING("[MPSU] %s: a supply did not take its target, rate or mode", VN_CSTR(getUID(true)));
    return taken;
}

float VNMagnetGroup::getRate()
{
    const float limit = getRateLimit();
    const float requested = sig("Switch") > 0.5 ? float(sig("Target rate")) : limit;
    if (!std::isfinite(requested)) {
        emit rateLimitExceeded(false);
        return requested;
    }
    if (std::fabs(requested) <= std::fabs(limit)) {
        emit rateLimitExceeded(false);
        return requested;
    }
    emit rateLimitExceeded(true);
    return requested < 0 ? -limit : limit;
}

float VNMagnetGroup::getRateLimit()
{
    const float current = sigPtr("Current") ? float(std::fabs(sig("Current"))) : 0.1f;
    return m_rateTable.getRateLimit(m_rateType, current);
}

float VNMagnetGroup::getLeadRateLimit()
{
    const float current = sigPtr("Current") ? float(std::fabs(sig("Current"))) : 0.1f;
    return m_rateTable.getRateLimit(RRL_LRMF, current);
}

void VNMagnetGroup::setLimitSpeed(bool fast)
{
    m_fast = fast;
    applyRateType();
}

void VNMagnetGroup::applyRateType()
{
    if (sig("Switch") > 0.5)
        m_rateType = m_fast ? RRL_MRFA : RRL_MRSL;
    else
        m_rateType = std::fabs(sig("Current")) > m_currentEpsilon ? RRL_LRMF : RRL_LRMZ;
}

void VNMagnetGroup::updatePersistentCurrent()
{
    VNAbstractSignal* mc = sigPtr("Magnet Current");
    if (!mc)
        return;
    double value = float(mc->getValue());
    const double leads = sig("Current", VNNaN);
    if (m_quenched && m_quenchLatched) {
        value = m_quenchCurrent;
    } else if (isRemote()) {
        if (sig("Switch State") > 0.5 && !std::isnan(leads))
            value = float(leads);
    } else if (m_persistentFromLeads) {
        // The switch was stored open and closes at start-up on what the
        // leads carry: their first readings give the magnet's current. A
        // supply that does not answer leaves it unknown.
        value = VNNaN;
        if (unreachableSupplies() > 0) {
            m_persistentFromLeads = false;
            markPersistentUnknown(QStringLiteral("the switch was left open and a supply does not answer at start-up"));
        } else if (suppliesRead() && !std::isnan(leads)) {
            m_persistentFromLeads = false;
            value = float(leads);
            m_leadsAtSwitchChange = leads;
            qInfo("[MPSU] %s: the switch was left open - the magnet carries the leads' %g A", VN_CSTR(getUID(true)),
                  value);
            mc->Continue();
            mc->updateValue(value);
            saveRecord();
        }
    } else if (sig("Switch State") > 0.5) {
        // With the switch open the magnet carries the leads' current, unknown
        // while a board does not answer. Once it closes, the leads count as
        // moved when they leave where they stood last with it open.
        value = std::isnan(leads) ? VNNaN : double(float(leads));
        if (!std::isnan(leads))
            m_leadsAtSwitchChange = leads;
        if (m_persistentUnknown && !std::isnan(value)) {
            m_persistentUnknown = false;
            qInfo("[MPSU] %s: the switch is open - the magnet carries the leads' %g A", VN_CSTR(getUID(true)), value);
        }
    } else if (m_persistentUnknown) {
        value = VNNaN;
    } else if (std::isnan(value)) {
        // The switch closed while the leads could not be read: what the
        // magnet kept cannot be told.
        markPersistentUnknown(QStringLiteral("the switch closed while the leads could not be read"));
    } else if (!std::isnan(leads) && switchMoving() &&
               std::fabs(leads - leadsAtSwitchChange(leads)) > m_currentEpsilon) {
        // The leads moved while the switch was still closing (or opening):
        // what the magnet kept cannot be told until the switch opens again.
        // Only their movement counts: a closed switch keeps the magnet's
        // current whatever the leads carry (at zero after a start, say).
        markPersistentUnknown(QStringLiteral("the leads moved from %1 A to %2 A while the switch moved (%3 A before)")
                                  .arg(m_leadsAtSwitchChange)
                                  .arg(leads)
                                  .arg(value));
    }
    if (m_persistentUnknown && !(m_quenched && m_quenchLatched))
        value = VNNaN;
    followUnknownAlarm();
    if (std::isfinite(value))
        m_lastKnownPersistent = value;
    mc->Continue();
    if (std::isnan(value)) {
        if (!std::isnan(mc->getValue()))
            mc->changeValue(VNNaN);
        return;
    }
    mc->updateValue(value);
}

void VNMagnetGroup::markPersistentUnknown(const QString& why)
{
    if (m_persistentUnknown)
        return;
    m_persistentUnknown = true;
    VN_WARNING("[MPSU] %s: persistent current unknown - %s; ramps to field are refused until the switch is "
               "opened again",
               VN_CSTR(getUID(true)), VN_CSTR(why));
    if (VNAbstractSignal* mc = sigPtr("Magnet Current")) {
        mc->Continue();
        mc->changeValue(VNNaN);
    }
    followUnknownAlarm();
    // A start reads it back as unknown, never as the older value.
    saveRecord();
}

bool VNMagnetGroup::saveRecord()
{
    if (isRemote() || getDeviceFile().isEmpty())
        return true;
    if (saveToFile()) {
        m_recordPending = false;
        return true;
    }
    if (!m_recordPending.exchange(true))
        VN_WARNING("[MPSU] %s: the group's file %s could not be written - a restart would not know the switch's "
                   "state or the magnet's current; written again until it is",
                   VN_CSTR(getUID(true)), VN_CSTR(getDeviceFile()));
    m_recordRetry.restart();
    return false;
}

bool VNMagnetGroup::canRecord(const char* what)
{
    if (isRemote() || getDeviceFile().isEmpty() || saveToFile()) {
        m_recordPending = false;
        return true;
    }
    VN_WARNING("[MPSU] %s: %s refused - the group's file %s cannot be written, and a restart would not know the "
               "magnet's current",
               VN_CSTR(getUID(true)), what, VN_CSTR(getDeviceFile()));
    return false;
}

void VNMagnetGroup::recordAgain()
{
    // From the pass: a record that failed is written again every few
    // seconds; the alarm stays until it is.
    if (m_recordPending && m_recordRetry.elapsed() >= 2000 && saveRecord())
        qInfo("[MPSU] %s: the group's file is written again", VN_CSTR(getUID(true)));
    if (m_recordAlarm == bool(m_recordPending) || !getAlarmReceiver())
        return;
    m_recordAlarm = m_recordPending;
    if (m_recordAlarm)
        raiseAlarm(getUID(true), RecordAlarm);
    else
        restoreAlarm(getUID(true), RecordAlarm);
}

void VNMagnetGroup::followUnknownAlarm()
{
    if (m_unknownAlarm == bool(m_persistentUnknown) || !getAlarmReceiver())
        return;
    m_unknownAlarm = m_persistentUnknown;
    if (m_unknownAlarm)
        raiseAlarm(getUID(true), PersistentUnknownAlarm);
    else
        restoreAlarm(getUID(true), PersistentUnknownAlarm);
}

bool VNMagnetGroup::suppliesRead() const
{
    for (VNMagnetPowerSupply* p : allSupplies()) {
        if (!p->isReachable() || !p->hasBeenRead())
            return false;
    }
    return true;
}

void VNMagnetGroup::setCurrent(float current)
{
    const int n = std::max(1, int(firstRow().size()));
    const float value = m_arrangement == ARRANGE_SERIES ? current : current / n;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->setCurrent(value);
}

void VNMagnetGroup::setVoltage(float voltage)
{
    float value = voltage;
    if (m_arrangement == ARRANGE_SERIES)
        value = voltage / std::max(1, int(firstRow().size()));
    else if (m_arrangement == ARRANGE_MATRIX)
        value = voltage / std::max(1, numberRows());
    for (VNMagnetPowerSupply* p : allSupplies())
        p->setVoltage(value);
}

// ---- Switch heater ------------------------------------------------------------------------------

void VNMagnetGroup::setHeater(bool on)
{
    VNAbstractSignal* sw = sigPtr("Switch");
    if (!sw)
        return;
    // Without a switch heater a local group's demand stays on; one whose
    // heater was taken away while it ran keeps the demand it had (see
    // configureHeaterPSU): "off" changes nothing either way.
    if (!on && !hasSwitchHeater() && !isRemote()) {
        if (m_heaterRemoved)
            return;
        on = true;
    }
    if (on && hasSwitchHeater() && !isRemote() && isQuenchActive() && sw->getValue() <= 0.5) {
        // The switch stays closed during a quench, as no ramp starts.
        VN_WARNING("[MPSU] %s: switch heater on refused during a quench", VN_CSTR(getUID(true)));
        return;
    }
    sw->Continue();
    sw->setValue(on ? 1.0 : 0.0, 0);
}

void VNMagnetGroup::changeHeaterMode(double demand)
{
    // Called as "Switch" publishes, under its lock: as changeRunMode (the
    // pass sets "Switch" under the group's lock).
    if (MutexTryLocker::laterWithoutValueLocks(this, [demand](VNMagnetGroup* g) { g->changeHeaterMode(demand); }))
        return;
    QMutexLocker lock(&m_mutex);
    if (m_settingsHeld)
        return;  // loadGroup() applies the demand once the file is read
    const bool on = demand > kEps;
    // The instrument reports its switch heater as one state: a remote
    // group's switch is where the instrument says its heater is (the
    // instrument waits for its switch before it ramps).
    bool stateShown = false;
    if (isRemote()) {
        VNAbstractSignal* state = sigPtr("Switch State");
        const double reported = std::isnan(demand) ? VNNaN : (on ? 1.0 : 0.0);
        if (state && !(state->getValue() == reported)) {
            state->changeValue(reported);
            stateShown = true;
        }
    }
    if (!on && !hasSwitchHeater() && !isRemote() && !m_heaterRemoved) {
        setHeater(true);
        return;
    }
    if (on && !m_heaterOutput && leadsRamping()) {
        // The switch opens with the supplies standing: from now on the
        // magnet's own rate limit applies, never the lead rate.
        if (m_state != ST_FIELD_REQ && m_state != ST_TO_FIELD && m_state != ST_HOLDING) {
            m_state = ST_HOLD_REQ;
            VN_WARNING("[MPSU] %s: switch heater on while the leads ramp - the supplies hold", VN_CSTR(getUID(true)));
        }
        holdSupplies();
    } else if (!on && m_heaterOutput && !isRemote() && !isQuenchActive() && leadsRamping()) {
        // The switch closes with the supplies standing: the magnet keeps
        // what the leads carry now, and they stand through the off time.
        if (m_state != ST_HOLDING && m_state != ST_HOLD_REQ)
            m_state = ST_HOLD_REQ;
        VN_WARNING("[MPSU] %s: switch heater off while the leads ramp - the supplies hold", VN_CSTR(getUID(true)));
        holdSupplies();
    }
    configureCatch(0);
    bool taken = true;
    for (VNMagnetPowerSupply* p : heaterBoards())
        taken = p->switchHeater(on) && taken;
    if (on == m_heaterOutput) {
        if (stateShown)
            emit heaterStateChanged(on, on);
        return;
    }
    m_heaterOutput = on;
    m_leadsAtSwitchChange = sig("Current", VNNaN);
    // The switch's wait starts once every board holds the new state: a
    // board that does not answer takes it only when it answers again, and
    // the wait counted from now would end before its switch has moved.
    m_heaterUnconfirmed = !taken && !isRemote();
    m_switchTimer.restart();
    m_switchOnPasses = 0;
    if (VNControlLoopCfg* loop = m_heaterLoop.data()) {
        // The loop controls the heater while the switch is to be open, and
        // holds it at 0 % in manual while it is to be closed.
        if (!on)
            loop->setHeat(0.0);
        loop->setHeaterMode(on);
    }
    const double l = m_inductance ? m_inductance->getValue() : 0.0;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->setVoltageDamping(l);
    saveRecord();
    applyRateType();
    emit heaterStateChanged(on, sig("Switch State") > 0.5);
}

void VNMagnetGroup::holdSupplies()
{
    if (m_arrangement == ARRANGE_SERIES) {
        if (!m_firstRow.isEmpty())
            m_firstRow.constFirst()->setMode(MPS_MODE_HOLD);
        return;
    }
    for (VNMagnetPowerSupply* p : std::as_const(m_firstRow))
        p->setMode(MPS_MODE_HOLD);
}

double VNMagnetGroup::leadsAtSwitchChange(double leads)
{
    // A change made while the leads could not be read counts from their
    // first reading after it.
    if (std::isnan(m_leadsAtSwitchChange))
        m_leadsAtSwitchChange = leads;
    return m_leadsAtSwitchChange;
}

VNControlLoopCfg* VNMagnetGroup::getHeaterLoop() const
{
    return m_heaterLoop.data();
}

bool VNMagnetGroup::hasSwitchHeater() const
{
    return m_heaterPsu || m_heaterLoop;
}

QList<VNMagnetPowerSupply*> VNMagnetGroup::heaterBoards() const
{
    QList<VNMagnetPowerSupply*> boards = allSupplies();
    if (m_heaterPsu && !boards.contains(m_heaterPsu.data()))
        boards.prepend(m_heaterPsu.data());
    return boards;
}

void VNMagnetGroup::confirmHeaterState()
{
    bool held = true;
    for (VNMagnetPowerSupply* p : heaterBoards())
        held = p->holdsHeaterState(m_heaterOutput) && held;
    if (m_heaterUnconfirmed && held) {
        m_heaterUnconfirmed = false;
        m_switchTimer.restart();
        m_switchOnPasses = 0;
        qInfo("[MPSU] %s: switch heater %s taken by every board - the switch's wait starts",
              VN_CSTR(getUID(true)), m_heaterOutput ? "on" : "off");
    } else if (!m_heaterUnconfirmed && !held && switchMoving()) {
        // A board lost before its switch settled may not have taken the
        // change: the wait starts again once it shows the state.
        m_heaterUnconfirmed = true;
    }
}

bool VNMagnetGroup::switchMoving()
{
    if (m_heaterUnconfirmed)
        return true;
    VNValue* attr = sig("Switch") > 0.5 ? m_switchOnTime.data() : m_switchOffTime.data();
    const double t = attr ? attr->getValue() : getSwitchTimeLimit();
    if (std::isnan(t) || !m_switchTimer.isValid())
        return false;
    return double(m_switchTimer.elapsed()) < t;
}

bool VNMagnetGroup::checkHeaterIsOn()
{
    if (VNControlLoopCfg* loop = m_heaterLoop.data()) {
        // Open once the switch is within 2 K of the loop's set point.
        VNAbstractSignal* t = ownSignal(loop->getSensor(), QStringLiteral("Temperature"));
        VNAbstractSignal* sp = loop->getSetPoint();
        if (t && sp && t->getValue() + 2.0 < sp->getValue())
            return false;
    } else if (m_heaterPsu && m_heaterPsu->getSwitchCurrentSignal()) {
        // Measured and target current are both values of the current units.
        const double measured = m_heaterPsu->getSwitchCurrentSignal()->getValue();
        if (std::isnan(measured))
            return sig("Switch State") > 0.5;  // no reading: the switch stays as it was
        if (sigPtr("Switch SetPoint"))
            return 2.0 * measured > sig("Switch SetPoint");
        return 2.0 * measured > m_attributes.floatValue(MAGNET_PSU_HEATER_CURRENT_LIMIT, false, 0.0);
    }
    return std::fabs(sig("Switch")) > kEps;
}

double VNMagnetGroup::getSwitchTimeLimit()
{
    const QString key = sig("Switch") > 0.5 ? MAGNET_PSU_SWITCH_ON_TIME : MAGNET_PSU_SWITCH_OFF_TIME;
    return m_attributes.getAttribute(key) ? m_attributes.floatValue(key, false, VNNaN) : VNNaN;
}

bool VNMagnetGroup::switchNotReady()
{
    const bool demand = sig("Switch") > 0.5;
    const bool actual = sig("Switch State") > 0.5;
    if (demand != actual)
        return true;
    return switchMoving();
}

int VNMagnetGroup::getSwitchTime()
{
    if (m_heaterUnconfirmed)
        return 0;  // the wait has not started
    VNValue* attr = sig("Switch") > 0.5 ? m_switchOnTime.data() : m_switchOffTime.data();
    const qint64 elapsed = m_switchTimer.elapsed();
    if (attr && attr->getValue() < double(elapsed))
        return -1;
    return int(double(elapsed) * 0.001);
}

void VNMagnetGroup::configureHeaterPSU(QString uid)
{
    // The supply and the loop are replaced under the group's lock, which the
    // pass holds while it reads them: waited for only with no value lock
    // held (the pass waits for value locks under it).
    if (MutexTryLocker::laterWithoutValueLocks(this, [uid](VNMagnetGroup* g) { g->configureHeaterPSU(uid); }))
        return;
    VNAbstractDevice* device = getDevice(getUnit(), uid);
    auto* sensor = qobject_cast<VNPIDSensor*>(device);
    VNControlLoopCfg* loop =
        sensor && sensor->getTypeFlag() == TEMPERATURE_SENSOR_FLAG ? sensor->getControlLoop() : nullptr;
    VNMagnetPowerSupply* candidate = loop ? qobject_cast<VNMagnetPowerSupply*>(loop->getHeater())
                                          : qobject_cast<VNMagnetPowerSupply*>(device);
    // A supply that no longer serves the switch has its heater switched off;
    // one of the group's own supplies keeps following the group's demand.
    if (m_heaterPsu && m_heaterPsu != candidate && !m_settingsHeld && !allSupplies().contains(m_heaterPsu.data()))
        m_heaterPsu->switchHeater(false);
    const bool newSupply = candidate != m_heaterPsu;
    VNAbstractSignal* sw = sigPtr("Switch");
    // A loop that drives an ordinary heater output counts as a switch heater
    // too: the demand "off" then closes the switch.
    const bool hadHeater = hasSwitchHeater();
    if (VNControlLoopCfg* old = m_heaterLoop.data(); old && old != loop) {
        // The loop no longer serves the switch: its heater goes off first.
        old->setHeat(0.0);
        old->setHeaterMode(false);
    }
    {
        VNThreadWork work("a switch heater's change");
        MutexTryLocker lock(&m_mutex, this, MutexTryLocker::DefaultTimeout, MutexTryLocker::OnTimeout::WaitOn);
        m_heaterLoop = loop;
        m_heaterPsu = candidate;
    }
    if ((candidate || loop) && !hadHeater) {
        if (sw)
            sw->clearConditions();
        // A remote group shows the remote heater; it never switches it here.
        if (!isRemote())
            setHeater(false);
    }
    if (m_heaterPsu && !m_settingsHeld) {
        if (newSupply)
            m_heaterPsu->switchHeater(m_heaterOutput);
        // Both attributes count milliamperes, whatever units the group's
        // value is shown in.
        m_heaterPsu->setAttribute(MAGNET_PSU_HEATER_CURRENT_LIMIT,
                                  heaterMilliamperes(m_attributes.value(MAGNET_PSU_HEATER_CURRENT_LIMIT,
                                                                        QStringLiteral("100.0"))),
                                  false);
    }
    if (VNAbstractSignal* sc = sigPtr("Switch Current")) {
        VNAbstractSignal* source = m_heaterPsu ? m_heaterPsu->getSwitchCurrentSignal() : nullptr;
        sc->Implement(source ? source->getUID(NF_FULL_NAME) : QStringLiteral("0"), 0, nullptr);
    }
    // A heater taken away while the unit runs switches nothing: the demand
    // of a magnet without a switch is held on (its heater outputs on), which
    // on a persistent magnet would open its switch at the leads' current.
    // The switches stay as they are until a heater is named again.
    const bool removed = !hasSwitchHeater() && !isRemote() && !m_settingsHeld && (hadHeater || m_heaterRemoved);
    if (removed && !m_heaterRemoved)
        VN_WARNING("[MPSU] %s: no switch heater any more (\"%s\") - the switches stay as they are",
                   VN_CSTR(getUID(true)), VN_CSTR(uid));
    m_heaterRemoved = removed;
    if (sw) {
        if (hasSwitchHeater())
            sw->clearConditions();
        else if (!removed)
            sw->addCondition(QStringLiteral("No PSU"), QString(), QStringLiteral("1"), QStringLiteral("1"));
    }
    if (!isRemote() && !removed)
        setHeater(false);
}

bool VNMagnetGroup::isHeaterSource(const QString& name)
{
    VNAbstractUnit* unit = getUnit();
    VNAbstractDevice* device = unit ? getDevice(unit, name) : nullptr;
    if (!device)
        return false;
    if (qobject_cast<VNMagnetPowerSupply*>(device))
        return true;
    auto* sensor = qobject_cast<VNPIDSensor*>(device);
    return sensor && sensor->getTypeFlag() == TEMPERATURE_SENSOR_FLAG && sensor->getControlLoop();
}

void VNMagnetGroup::configureHeaterCurrent(double)
{
    if (m_heaterPsu && !m_settingsHeld)
        m_heaterPsu->setAttribute(MAGNET_PSU_HEATER_CURRENT_LIMIT,
                                  heaterMilliamperes(m_attributes.value(MAGNET_PSU_HEATER_CURRENT_LIMIT,
                                                                        QStringLiteral("100.0"))),
                                  false);
}

// ---- Protection ---------------------------------------------------------------------------------

bool VNMagnetGroup::isQuenched()
{
    if (isRemote()) {
        m_quenched = (getStatusWord() & MPS_STATUS_QUENCH) != 0;
        return m_quenched;
    }
    for (VNMagnetPowerSupply* p : allSupplies()) {
        if (p->isQuenched()) {
            m_quenched = true;
            return true;
        }
    }
    m_quenched = false;
    return false;
}

bool VNMagnetGroup::isCaughtGroup()
{
    if (isQuenched()) {
        m_caught = false;
        return false;
    }
    if (isRemote()) {
        m_caught = (getStatusWord() & MPS_STATUS_CATCH) != 0;
        return m_caught;
    }
    for (VNMagnetPowerSupply* p : allSupplies()) {
        if (p->isCaught()) {
            m_caught = true;
            return true;
        }
    }
    m_caught = false;
    return false;
}

void VNMagnetGroup::raiseAlarm(const QString& uid, const QString& text)
{
    if (VNAlarmReceiver* r = getAlarmReceiver())
        r->saveLog(uid, text, 0);
}

void VNMagnetGroup::restoreAlarm(const QString& uid, const QString& text)
{
    if (VNAlarmReceiver* r = getAlarmReceiver())
        r->restoreLog(uid, text);
}

void VNMagnetGroup::checkRestartedSupplies()
{
    // A supply taken in an earlier pass has been read since its restart.
    QList<QPointer<VNMagnetPowerSupply>> pending;
    pending.swap(m_restartPending);
    for (const QPointer<VNMagnetPowerSupply>& p : std::as_const(pending)) {
        if (!p)
            continue;
        const double own = p->getCurrent();
        if (!p->isReachable() || std::isnan(own)) {
            m_restartPending.append(p);  // not read yet
            continue;
        }
        // Its output against its partners' in its row (a series or a row
        // of one: against what it carried before it was lost).
        bool reset = false;
        bool partners = false;
        bool placed = false;
        for (const QList<VNMagnetPowerSupply*>& row : rows()) {
            if (!row.contains(p.data()))
                continue;
            placed = true;
            for (VNMagnetPowerSupply* q : row) {
                const double other = q == p.data() || !q->isReachable() ? VNNaN : double(q->getCurrent());
                if (std::isnan(other))
                    continue;
                partners = true;
                reset = reset || std::fabs(other - own) > m_currentEpsilon;
            }
        }
        if (!placed)
            continue;  // no longer one of the group's supplies
        if (!partners)
            reset = std::fabs(double(p->currentBeforeLoss()) - own) > m_currentEpsilon;
        const QString uid = p->getUID(true);
        if (!reset || m_restartAlarms.contains(uid))
            continue;
        VN_WARNING("[MPSU] %s: %s restarted and its output was reset (%g A) - hold or ramp the magnet again",
                   VN_CSTR(getUID(true)), VN_CSTR(uid), own);
        raiseAlarm(uid, RestartAlarm);
        m_restartAlarms << uid;
    }
    for (VNMagnetPowerSupply* p : allSupplies()) {
        if (p->takeBoardRestart() && !m_restartPending.contains(p))
            m_restartPending.append(p);
    }
}

void VNMagnetGroup::acknowledgeRestarts()
{
    for (const QString& uid : std::as_const(m_restartAlarms))
        restoreAlarm(uid, RestartAlarm);
    m_restartAlarms.clear();
}

void VNMagnetGroup::checkQuench()
{
    VNAbstractSignal* mc = sigPtr("Magnet Current");
    if (isQuenched()) {
        setMode(ACT_QNCH);
        if (!m_quenchLatched) {
            m_quenchLatched = true;
            VNAbstractUnit* unit = getUnit();
            VNProfile* history = mc ? mc->getHistory(false) : nullptr;
            // The peak of what the magnet carried: the largest reading of the
            // last moments, over the readings that are known (the current may
            // have become unknown as the quench began, in the switch's off
            // time say), else the last one known.
            double peak = VNNaN;
            if (history && unit && sig("Switch State") > 0.5) {
                const int period = std::max(1, unit->getTimerInterval());
                const double vtt = m_attributes.floatValue(MAGNET_PSU_VOLT_TRANS_TIME, false, 0.0);
                const int n = int(unsigned((vtt + 2000.0) / period));
                const int kept = int(history->getCount());
                for (int k = 0; k < std::max(std::min(n, kept), 1); ++k) {
                    const double v = mc->getValue(-k);
                    if (std::isfinite(v) && !(v <= peak))
                        peak = v;
                }
            } else if (mc) {
                peak = mc->getValue();
            }
            if (!std::isfinite(peak))
                peak = m_lastKnownPersistent;
            m_quenchCurrent = float(peak);
            raiseAlarm(getUID(true), QStringLiteral("Quenched: ") + QString::number(m_quenchCurrent, 'f', 3));
        }
        if (m_clamped && sig("Switch State") > 0.5)
            setHeater(false);
        return;
    }
    if (m_quenchLatched) {
        // The quench has taken the magnet's current: 0 from now on, known,
        // and so is the file.
        m_persistentUnknown = false;
        m_persistentFromLeads = false;
        // Should the switch still move, the leads count as moved once they
        // leave 0.
        m_leadsAtSwitchChange = 0.0;
        if (mc) {
            mc->Continue();
            mc->setValue(0.0, 0);
        }
        m_lastKnownPersistent = 0.0;
        followUnknownAlarm();
        restoreAlarm(getUID(true), QStringLiteral("Quenched: ") + QString::number(m_quenchCurrent, 'f', 3));
        m_quenchLatched = false;
        saveRecord();
    }
    if (std::fabs(sig("Mode") - ACT_QNCH) < kEps)
        setHold();
}

void VNMagnetGroup::processAlarms(unsigned int mask)
{
    if (isRemote()) {
        // The remote instrument's group status: bit 8 quenched, bit 9 caught.
        if (mask != 0xFFFFFFFFu)
            setStatusWord(mask);
        else if (const QString path = getRemoteStatusPath(); m_hal && !path.isEmpty())
            m_hal->getValueString(path, 0);
        m_quenched = (getStatusWord() & MPS_STATUS_QUENCH) != 0;
        m_caught = !m_quenched && (getStatusWord() & MPS_STATUS_CATCH) != 0;
        return;
    }
    unsigned int word = 0;
    for (VNMagnetPowerSupply* p : allSupplies()) {
        p->processAlarms(0xFFFFFFFFu);
        word |= p->getStatusWord();
        if (p->isNotResponding())
            word |= MAGNET_STATUS_SLAVE_FAILURE;
    }
    setStatusWord(word);
    logErrors(nullptr);
    if (isQuenched() && m_relayTimer.elapsed() > 1000) {
        for (VNMagnetPowerSupply* p : allSupplies()) {
            if (!p->isQuenched() && p->getMode() != MPS_MODE_QUENCH)
                p->setMode(MPS_MODE_QUENCH);
        }
    }
}

void VNMagnetGroup::checkCatch()
{
    if (!isCaughtGroup())
        return;
    if (persistentCurrentUnknown()) {
        VN_WARNING("[MPSU] %s: catch ignored - the persistent current is unknown", VN_CSTR(getUID(true)));
        return;
    }
    if (VNAbstractSignal* sp = sigPtr("SetPoint"))
        sp->setValue(float(sig("Magnet Current")), 1);
    if (m_state != ST_CATCH_REQ)
        m_modeTimer.restart();
    setHeater(true);
    m_state = ST_CATCH_REQ;
}

void VNMagnetGroup::configureCatch(int enable)
{
    if (m_settingsHeld)
        return;
    if ((enable != 0) == m_catch)
        return;
    if (m_catchEnable && enable > int(m_catchEnable->getValue()))
        return;
    m_catch = enable != 0;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->setAttributeValue(MAGNET_PSU_CATCH_ENA, enable);
}

bool VNMagnetGroup::setRelayState(OpenClosed_t state)
{
    m_relayTimer.restart();
    bool taken = true;
    for (VNMagnetPowerSupply* p : allSupplies())
        taken = p->setRelayState(state) && taken;
    if (!taken)
        VN_WARNING("[MPSU] %s: a supply did not take its relay state", VN_CSTR(getUID(true)));
    m_clamped = state == PSU_RELAY_CLOSED;
    if (m_clamped) {
        setMode(ACT_CLMP);
        emit clamped(m_clamped);
    } else {
        emit clamped(false);
    }
    return taken;
}

int VNMagnetGroup::unreachableSupplies() const
{
    int n = 0;
    for (VNMagnetPowerSupply* p : allSupplies())
        n += p->isReachable() ? 0 : 1;
    return n;
}

bool VNMagnetGroup::leadsRamping()
{
    switch (m_state) {
    case ST_ZERO_REQ:
    case ST_CATCH_REQ:
    case ST_SET_REQ:
    case ST_FIELD_REQ:
    case ST_TO_SET:
    case ST_CATCHING:
    case ST_TO_ZERO:
    case ST_TO_FIELD:
        return true;
    default:
        break;
    }
    // Asked by commands, outside the pass.
    for (VNMagnetPowerSupply* p : firstRow()) {
        if (p->getMode() == MPS_MODE_RAMP)
            return true;
    }
    return false;
}

OpenClosed_t VNMagnetGroup::getRelayState()
{
    if (m_firstRow.isEmpty())
        return PSU_RELAY_OPEN;
    bool closed = false;
    for (VNMagnetPowerSupply* p : std::as_const(m_firstRow)) {
        if (p->getRelayState() <= 0) {
            closed = true;
            break;
        }
    }
    if (!closed)
        return PSU_RELAY_OPEN;
    for (VNMagnetPowerSupply* p : allSupplies()) {
        if (p->getRelayState() == 1)
            p->setRelayState(PSU_RELAY_CLOSED);
    }
    return PSU_RELAY_CLOSED;
}

void VNMagnetGroup::checkRelayState()
{
    const bool closed = getRelayState() == PSU_RELAY_CLOSED;
    if (closed == m_clamped)
        return;
    m_clamped = closed;
    if (m_clamped)
        setMode(ACT_CLMP);
    emit clamped(m_clamped);
}

bool VNMagnetGroup::safetyConditionHolds()
{
    VNAbstractDevice* d = m_safetyDevice.data();
    if (!d)
        return false;
    const QString flag = d->getTypeFlag();
    auto value = [d](const char* name) {
        VNAbstractSignal* s = ownSignal(d, QLatin1String(name));
        return s ? s->getValue() : VNNaN;
    };
    if (flag == QLatin1String("T"))
        return value("Temperature") >= m_temperatureLimit;
    if (flag == QLatin1String("L"))
        return value("He Level") <= m_levelLimit;
    if (flag == QLatin1String("D")) {
        // Input 2 by its place: a pin's nickname is its signal's name, and a
        // renamed input must not switch the check off.
        if (auto* io = qobject_cast<VNIOController*>(d)) {
            VNAbstractSignal* pin = io->getInputs().value(2);
            return pin && pin->getValue() > 0.5;
        }
        return value("I2") > 0.5;
    }
    return false;
}

void VNMagnetGroup::performFailsafe()
{
    const double p = sig("Magnet Current");
    const double i = sig("Current");
    VNAbstractSignal* sp = sigPtr("SetPoint");
    const double s = sp ? sp->getValue() : 0.0;
    const double e = m_currentEpsilon;
    // While boards are lost the leads' current (and with the switch open
    // the magnet's) is unknown: the switch is then never switched blind, a
    // ramp may still be asked for (it starts once the readings are back).
    if (sig("Switch State") > 0.5) {
        if (!std::isnan(p) && std::fabs(p) < e) {
            if (m_switchOnPasses >= kFailsafeZeroPasses)
                setHeater(false);
        } else if (m_switchOnPasses >= kFailsafeFieldPasses) {
            setMode(ACT_RTOZ);
        }
        return;
    }
    if (std::isnan(p))
        return;
    if (std::fabs(p) >= e) {
        if (std::fabs(p - s) > e) {
            if (sp)
                sp->setValue(p, 0);
            setMode(ACT_RTOS);
        } else if (std::isnan(i) || std::fabs(i - s) > e) {
            setMode(ACT_RTOS);
        } else {
            setHeater(true);
        }
        return;
    }
    if (std::isnan(i))
        return;
    if (std::fabs(i) > e)
        setMode(ACT_RTOZ);
    else if (!m_clamped)
        setMode(ACT_HOLD);
}

void VNMagnetGroup::trackMasterVoltage()
{
    if (m_firstRow.isEmpty())
        return;
    const double v = float(sig("Voltage"));
    if (m_arrangement == ARRANGE_SERIES) {
        const double share = v / double(m_firstRow.size());
        for (int i = 1; i < m_firstRow.size(); ++i) {
            VNMagnetPowerSupply* p = m_firstRow.at(i);
            const double vi = p->getVoltage();
            const double d = share - vi;
            if (std::fabs(d) > m_voltageEpsilon) {
                VN_DEBUG(DBG_GENERIC, "Master %f V Slave[%d] %f V delta %f V", double(m_firstRow.at(0)->getVoltage()), i,
                         vi, d);
                p->incrementVoltage(float(d * 0.5));
            }
        }
    } else if (m_arrangement == ARRANGE_MATRIX && m_rows.size() > 1) {
        const double share = v / double(m_rows.size());
        for (int j = 1; j < m_rows.size(); ++j) {
            for (VNMagnetPowerSupply* p : std::as_const(*m_rows.at(j))) {
                const double d = share - p->getVoltage();
                if (std::fabs(d) > m_voltageEpsilon)
                    p->incrementVoltage(float(d * 0.5));
            }
        }
    }
}

// ---- The pass -------------------------------------------------------------------------------------

void VNMagnetGroup::executeAcquisition()
{
    MutexTryLocker lock(&m_mutex, this, 100);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock the mutex");
        return;
    }
    const bool remote = isRemote();
    if (remote) {
        for (const char* name : {"Current", "Voltage", "Switch Current", "Magnet Current", "Mode", "Switch"}) {
            if (VNAbstractSignal* s = sigPtr(name))
                s->readHardware();
        }
        // The clamp as the remote "Mode" last showed it (a reply that
        // repeats the present value changes nothing else).
        const double mode = sig("Mode", VNNaN);
        if (std::isfinite(mode) && m_clamped != (std::fabs(mode - ACT_CLMP) < kEps)) {
            m_clamped = !m_clamped;
            emit clamped(m_clamped);
        }
    }

    m_failedCount = 0;
    bool readingMissing = false;
    for (VNMagnetPowerSupply* p : allSupplies()) {
        p->executeAcquisition();
        if (!remote && p->isNotResponding()) {
            ++m_failedCount;
        }
        if (!remote && (!p->isReachable() || !p->hasBeenRead()))
            readingMissing = true;
    }
    if (readingMissing) {
        // A sum without a lost board's share would look like a reading.
        if (VNAbstractSignal* current = sigPtr("Current"); current && !std::isnan(current->getValue()))
            current->changeValue(VNNaN);
    }
    if (!remote && !hasSwitchHeater() && !m_heaterRemoved && sig("Switch") <= 0.5)
        setHeater(true);
    if (!remote) {
        confirmHeaterState();
        recordAgain();
    }
    if (VNAbstractSignal* state = sigPtr("Switch State"))
        state->setValue(checkHeaterIsOn() ? 1.0 : 0.0, 0);

    if (!remote) {
        checkRestartedSupplies();
        if (m_failedCount == 0) {
            if (m_slaveFailure) {
                restoreAlarm(getUID(true), QStringLiteral("Slave failure"));
                m_slaveFailure = false;
            }
            if (m_redistribute) {
                m_redistribute = false;
                qInfo("Redistributing targets after successful recovery from a slave failure");
                if (m_state == ST_ZERO_REQ || m_state == ST_TO_ZERO)
                    setTargetAndRate(0.0, true);
                if (m_state == ST_SET_REQ || m_state == ST_TO_SET || m_state == ST_TO_FIELD)
                    setTargetAndRate(float(sig("SetPoint")), true);
            }
        } else {
            if (!m_slaveFailure) {
                raiseAlarm(getUID(true), QStringLiteral("Slave failure"));
                m_slaveFailure = true;
            }
            // The driver asks every lost board at its own address each cycle,
            // whatever their number. A single lost board may also have
            // restarted at 127: one short look there per pass. (With more
            // lost, which of them a board at 127 is cannot be told.) The
            // ramp is shared out again once all of them answer.
            m_redistribute = true;
            if (m_failedCount == 1) {
                for (VNMagnetPowerSupply* p : allSupplies()) {
                    if (p->isNotResponding()) {
                        p->attemptCommsRecovery();
                        break;
                    }
                }
            } else {
                performFailsafe();
            }
        }
        if (m_onIndicator)
            m_onIndicator->setValue(std::fabs(sig("Current")) > m_currentEpsilon ? 1.0 : 0.0, 0);
        if (sig("Switch State") > 0.5)
            ++m_switchOnPasses;
        if (m_safetyDevice) {
            if (safetyConditionHolds()) {
                if (!m_safetyAlarm) {
                    raiseAlarm(getSafetySensor(), QStringLiteral("Magnet Safety"));
                    m_safetyAlarm = true;
                }
                performFailsafe();
            } else if (m_safetyAlarm) {
                restoreAlarm(getSafetySensor(), QStringLiteral("Magnet Safety"));
                m_safetyAlarm = false;
            }
        } else if (m_safetyAlarm) {
            restoreAlarm(getUID(true), QStringLiteral("Magnet Safety"));
            m_safetyAlarm = false;
        }
    }

    if (isValid()) {
        updatePersistentCurrent();
        if (!remote) {
            trackMasterVoltage();
            checkRelayState();
            checkCatch();
            checkQuench();
            if (!switchNotReady() && m_catchEnable)
                configureCatch(int(m_catchEnable->getValue()));
        }
        emit quenched(m_quenched, m_caught);
        if (!remote && !m_heaterLoop && !m_firstRow.isEmpty() && m_heaterPsu && m_heaterPsu->getHal() &&
            !m_heaterPsu->isRemote() &&
            sig("Switch State") > 0.5 && sigPtr("Switch SetPoint")) {
            // The target in register counts, in proportion to the full heater
            // current the supply's attribute puts into the same register.
            const double full = m_attributes.floatValue(MAGNET_PSU_HEATER_CURRENT_LIMIT, false, 0.0);
            const double fullCounts = m_heaterPsu->getAttributes()->value(MAGNET_PSU_HEATER_CURRENT_LIMIT).toDouble() * 100.0;
            const double counts = full > 0 ? std::round(fullCounts * sig("Switch SetPoint") / full) : 0.0;
            // Sent when it changes, not every pass.
            VNHalInterface* hal = m_heaterPsu->getHal();
            if (std::isfinite(counts) && counts >= 0 && counts <= 65535 && m_heaterPsu->isReachable() &&
                hal->getValue(MPS_REG_HOLD_SWITCH_HTR_CURRENT, HeaterCurrentFormat) != counts)
                hal->setValue(MPS_REG_HOLD_SWITCH_HTR_CURRENT, counts, HeaterCurrentFormat);
        }
    }
    processGroupMode();
    emit acquisitionComplete();
    emit heaterStateChanged(sig("Switch") > 0.5, sig("Switch State") > 0.5);
}

} // namespace VNModel
