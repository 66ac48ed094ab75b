// Legacy handlers of the magnet supply, on the unit's Z axis group; a unit
// without the group refuses every command that needs it. (The shim supply's
// handlers are in VNLegacyShim.cpp.)
// The magnet-supply replies keep their own decimals whatever "Q" chose.
#include "VNLegacyMessage.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNSignalFactory.h"

#include <cmath>

namespace VNModel {

namespace {

// A number argument for a target or a rate. Text that does not read as a
// finite number is refused: a garbled command must never move a magnet's
// target (to 0 A, say).
bool magnetNumber(const QString& text, float* value)
{
    // toFloat can accept "inf" and "nan", hence the separate finite test. On refusal the caller's
    // value is left untouched.
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// A missing signal reads as NaN, and every comparison with NaN is false. The callers below are
// written for that: "> 0.5" then means off, and the test of the currents refuses.
double signalValue(VNMagnetGroup* group, const QString& name)
{
    VNAbstractSignal* s = group->getSignalByName(name);
    return s ? s->getValue() : std::nan("");
}

const QString SWITCH_STATE = QStringLiteral("Switch State");

} // namespace

// Null without a unit, or when the unit gives no group for the Z axis, so callers test the result
// before using it.
VNMagnetGroup* VNLegacyMessage::getMagnetGroup()
{
    VNDataManager* unit = VNDataManager::getInstance();
    return unit ? unit->getMagnetChannel(AXIS_Z) : nullptr;
}

// Null when there is no group or the group has no master; both lead to the same refusal.
VNMagnetPowerSupply* VNLegacyMessage::getMagnetPowerSupply()
{
    VNMagnetGroup* group = getMagnetGroup();
    return group ? group->getMaster() : nullptr;
}

// ---- Magnet supply ------------------------------------------------------------------------

QString VNLegacyMessage::magnetSignal(const QString& name, const QString& spec)
{
    // signalText reads from m_device, so the group has to be selected first. A null group is
    // answered there with a refusal. The selection remains after the reply, and later handlers
    // that use m_device see it.
    m_device = getMagnetGroup();
    return signalText(name, spec);
}

QString VNLegacyMessage::magnetAttribute(const QString& name)
{
    m_device = getMagnetGroup();
    return getDeviceAttribute(name);
}

// Requests an action by number: 0 holds, 1 ramps to the set point, 2 ramps to zero and 4 clamps.
// These are the digits psu_getActivity reports after its "A". Other numbers, 3 among them, are
// refused.
QString VNLegacyMessage::psu_setActivity(const QString& arg)
{
    VNMagnetGroup* group = getMagnetGroup();
    if (!group)
        return REFUSED;
    // A letter reads as 0 and requests hold, the safe way.
    switch (integerArgument(arg)) {
    case 0:
        group->setHold();
        return VALID;
    case 1:
        // A clamped group takes no ramp. The hold request has no such test, so it is passed on in
        // either case.
        if (group->isClamped())
            return REFUSED;
        group->rampToSetPoint();
        return VALID;
    case 2:
        if (group->isClamped())
            return REFUSED;
        group->rampToZero();
        return VALID;
    case 4:
        group->setClamp();
        return VALID;
    default:
        return REFUSED;
    }
}

QString VNLegacyMessage::psu_setSwitchHeater(const QString& arg)
{
    VNMagnetGroup* group = getMagnetGroup();
    if (!group)
        return REFUSED;
    // Text that is not a whole number reads as 0 here too, and so asks for the heater to be
    // switched off.
    const int demand = integerArgument(arg);
    // A change the group's file cannot record (a full disk) is refused: a
    // start reads the switch's state from it to know the magnet's current.
    if ((demand == 0 || demand == 1 || demand == 2) && !group->isRemote() &&
        (signalValue(group, QStringLiteral("Switch")) > 0.5) != (demand != 0) &&
        !group->canRecord(demand != 0 ? "switch heater on" : "switch heater off"))
        return REFUSED;
    // Demands 1 and 2 both switch the heater on; only 1 compares the currents first.
    switch (demand) {
    case 0:
        group->setHeater(false);
        return VALID;
    case 1: {
        // Opening the switch with the leads' current away from the magnet's
        // own current is refused.
        const bool on = signalValue(group, SWITCH_STATE) > 0.5;
        // A missing signal makes this NaN. The test below is written as !(apart < 0.1) rather than
        // apart >= 0.1 so that NaN is refused as well. Currents of 50.05 and 50.00 pass; 50.20 and
        // 50.00 do not.
        const double apart =
            std::fabs(signalValue(group, SIGNAL_NAME_CURRENT) - signalValue(group, SIGNAL_NAME_PERSISTANT));
        if (!on && !(apart < 0.1))
            return REFUSED;
        // Reached with matching currents, or with the switch already on, where the difference no
        // longer matters.
        group->setHeater(true);
        return VALID;
    }
    // Switches on whatever the two currents are, so the caller answers for their being equal.
    case 2:
        group->setHeater(true);
        return VALID;
    default:
        return REFUSED;
    }
}

// Common path of the four setters below. perTesla marks an argument given in field units, and rate
// marks a ramp rate. The argument is checked, converted to current if needed and written to the
// named signal.
QString VNLegacyMessage::setMagnetTarget(const QString& signalName, const QString& arg, bool perTesla,
                                         bool rate)
{
    VNMagnetGroup* group = getMagnetGroup();
    if (!group)
        return REFUSED;
    float value = 0;
    // A rate has no sign, so a negative one is refused; a target may be negative.
    if (!magnetNumber(arg, &value) || (rate && value < 0))
        return REFUSED;
    if (perTesla) {
        // The factor is current per unit of field: with a factor of 10, a target of 1.5 T becomes
        // 15 A. The product can leave the float range even when the argument was finite, hence the
        // second finite test.
        value = float(double(value) * group->getAttributeValue(MAGNET_PSU_CONVERSION_FACTOR));
        if (!std::isfinite(value))
            return REFUSED;
    }
    if (VNAbstractSignal* s = group->getSignalByName(signalName))
        if (s->setValue(double(value), 1) < 0)
            return REFUSED;
    return VALID;
}

QString VNLegacyMessage::psu_setTargetCurrent(const QString& arg)
{
    return setMagnetTarget(SIGNAL_NAME_SET_POINT, arg, false, false);
}

// Field targets go to the same current set point as psu_setTargetCurrent, after conversion, so
// whichever command came last decides the target.
QString VNLegacyMessage::psu_setTargetField(const QString& arg)
{
    return setMagnetTarget(SIGNAL_NAME_SET_POINT, arg, true, false);
}

QString VNLegacyMessage::psu_setRampRateCurrent(const QString& arg)
{
    return setMagnetTarget(SIGNAL_NAME_RATE_SET_POINT, arg, false, true);
}

QString VNLegacyMessage::psu_setRampRateField(const QString& arg)
{
    return setMagnetTarget(SIGNAL_NAME_RATE_SET_POINT, arg, true, true);
}

// Mode and polarity of the magnet supply are not set through this protocol.
QString VNLegacyMessage::setMagnetMode(const QString&) { return REFUSED; }
QString VNLegacyMessage::setMagnetSetPolarity(const QString&) { return REFUSED; }

// The two digits open the psu_getSysExamination reply: "10" after a quench of the master supply,
// otherwise "00".
QString VNLegacyMessage::psu_getSystemStatus()
{
    VNMagnetPowerSupply* master = getMagnetPowerSupply();
    if (!master)
        return REFUSED;
    return master->isQuenched() ? QStringLiteral("10") : QStringLiteral("00");
}

QString VNLegacyMessage::psu_getActivity()
{
    VNMagnetGroup* group = getMagnetGroup();
    if (!group)
        return REFUSED;
    // Asked before the state, because the clamp is a separate flag and has to win over whatever
    // the state says.
    if (group->isClamped())
        return QStringLiteral("A4");
    // A request and the action it leads to share one code, so a host sees no difference between a
    // ramp that is asked for and one that is running.
    switch (group->getState()) {
    case VNMagnetGroup::ST_HOLD_REQ:
    case VNMagnetGroup::ST_HOLDING:
        return QStringLiteral("A0");
    case VNMagnetGroup::ST_SET_REQ:
    case VNMagnetGroup::ST_TO_SET:
        return QStringLiteral("A1");
    case VNMagnetGroup::ST_ZERO_REQ:
    case VNMagnetGroup::ST_TO_ZERO:
        return QStringLiteral("A2");
    default:
        return REFUSED;
    }
}

// "H8" means there is no heater supply. Otherwise the reply follows the switch state signal; if
// that signal is missing, its NaN reads as "H2".
QString VNLegacyMessage::psu_getSwitchHeater()
{
    VNMagnetGroup* group = getMagnetGroup();
    if (!group)
        return REFUSED;
    if (!group->getHeaterSupply())
        return QStringLiteral("H8");
    return signalValue(group, SWITCH_STATE) > 0.5 ? QStringLiteral("H1") : QStringLiteral("H2");
}

QString VNLegacyMessage::psu_getMode()
{
    VNMagnetGroup* group = getMagnetGroup();
    if (!group)
        return REFUSED;
    // Read once, so that all four comparisons see the same state.
    const int state = group->getState();
    const bool ramping = state == VNMagnetGroup::ST_ZERO_REQ || state == VNMagnetGroup::ST_SET_REQ ||
                         state == VNMagnetGroup::ST_TO_SET || state == VNMagnetGroup::ST_TO_ZERO;
    // The first digit tells the rate type, the second whether a ramp is requested or running:
    // "M41" is RRL_MRSL while ramping, "M00" another rate type at rest.
    return (group->getRateType() == RRL_MRSL ? QStringLiteral("M4") : QStringLiteral("M0")) +
           (ramping ? QLatin1Char('1') : QLatin1Char('0'));
}

// Joins the single replies in a fixed order without separators, so the width of each part matters
// to the reader. A holding group with no quench, no lock and the switch off gives "00A0C1H2M00".
QString VNLegacyMessage::psu_getSysExamination(const QString&)
{
    return psu_getSystemStatus() + psu_getActivity() + getCommandStatus() + psu_getSwitchHeater() + psu_getMode();
}

QString VNLegacyMessage::psu_getCurrentSignal(const QString&)
{
    return magnetSignal(SIGNAL_NAME_CURRENT);
}

QString VNLegacyMessage::psu_getVoltageSignal(const QString&)
{
    return magnetSignal(SIGNAL_NAME_VOLTAGE);
}

QString VNLegacyMessage::psu_getSetPointCurrent(const QString&)
{
    return magnetSignal(SIGNAL_NAME_SET_POINT);
}

QString VNLegacyMessage::psu_getRampRateCurrent(const QString&)
{
    return magnetSignal(SIGNAL_NAME_RATE_SET_POINT);
}

QString VNLegacyMessage::psu_getTeslaSignal(const QString&)
{
    return magnetSignal(SIGNAL_NAME_MAG_FLUX_DENSITY);
}

// Passes its own format; the other signal replies here take the default of magnetSignal.
QString VNLegacyMessage::psu_getSetPointTesla(const QString&)
{
    return magnetSignal(SIGNAL_NAME_FLUX_SET_POINT, QStringLiteral("#f5"));
}

QString VNLegacyMessage::psu_getRampRateTesla(const QString&)
{
    return magnetSignal(SIGNAL_NAME_FLUX_RATE_SET_POINT);
}

QString VNLegacyMessage::psu_getVoltageLimit(const QString&)
{
    return magnetAttribute(MAGNET_PSU_VOLT_LIMIT);
}

QString VNLegacyMessage::psu_getPersistentCurrent(const QString&)
{
    return magnetSignal(SIGNAL_NAME_PERSISTANT);
}

// The quench current comes from the group itself, not from a signal or an attribute, so it is
// formatted here with three decimals.
QString VNLegacyMessage::psu_getTripCurrent(const QString&)
{
    m_device = getMagnetGroup();
    auto* group = qobject_cast<VNMagnetGroup*>(m_device.data());
    if (!group)
        return REFUSED;
    return QString::number(double(group->getQuenchCurrent()), 'f', 3);
}

QString VNLegacyMessage::psu_getPersistentField(const QString&)
{
    return magnetSignal(SIGNAL_NAME_PERSISTANT_FIELD);
}

QString VNLegacyMessage::psu_getTripField(const QString&)
{
    m_device = getMagnetGroup();
    auto* group = qobject_cast<VNMagnetGroup*>(m_device.data());
    if (!group)
        return REFUSED;
    // The reverse of the conversion in setMagnetTarget: a quench current of 80 with a factor of 8
    // gives "10.000".
    const double factor = group->getAttributes()->floatValue(MAGNET_PSU_CONVERSION_FACTOR, false, 1.0);
    // A factor of 0 gives no field; the reply is a refusal, not "inf".
    const double field = double(group->getQuenchCurrent()) / factor;
    if (!std::isfinite(field))
        return REFUSED;
    return QString::number(field, 'f', 3);
}

QString VNLegacyMessage::psu_getSwitchHeaterCurrent(const QString&)
{
    return magnetAttribute(MAGNET_PSU_HEATER_CURRENT_LIMIT);
}

QString VNLegacyMessage::psu_getNegCurrentLimit(const QString&)
{
    // The supply has one limit attribute, and the negative limit is its text with a minus sign:
    // "120" becomes "-120". The refusal is tested first, since "-?" would not be recognised as
    // one.
    const QString limit = magnetAttribute(MAGNET_PSU_CURRENT_LIMIT);
    return limit == REFUSED ? REFUSED : QLatin1Char('-') + limit;
}

QString VNLegacyMessage::psu_getCurrentLimit(const QString&)
{
    return magnetAttribute(MAGNET_PSU_CURRENT_LIMIT);
}

QString VNLegacyMessage::psu_getLeadResistance(const QString&)
{
    return magnetAttribute(MAGNET_PSU_LEAD_RESISTANCE);
}

QString VNLegacyMessage::psu_getInductance(const QString&)
{
    return magnetAttribute(MAGNET_PSU_INDUCTANCE);
}

QString VNLegacyMessage::getLoopSensors(const QString&)
{
    VNControlLoopCfg* loop = getControlLoop();
    if (!loop)
        return REFUSED;
    // Makes the loop's sensor the current device, and it stays so for later commands. If the
    // sensor is not found, m_device is null and the command is refused.
    selectDevice(loop->getAttribute(CL_SENSOR_UID, nullptr, QString()));
    if (!m_device)
        return REFUSED;
    return getSignal(QStringLiteral("Temperature"));
}

} // namespace VNModel
