// Legacy handlers of the shim supply: they act on the shim-supply group (the
// S axis of the local unit), on the shims' switch controllers and, for the
// main magnet's persistent switch, on the Z axis group. The channel pointer
// ("P") chooses the main magnet (1) or one shim (0, 2 to 11) by the older
// instrument's channel numbers.
#include "VNLegacyMessage.h"

#include "VNAbstractSignal.h"
#include "VNDataManager.h"
#include "VNMagnetGroup.h"
#include "VNShimPsuGroup.h"
#include "VNSignalFactory.h"
#include "VNSwitchController.h"

#include <cmath>

namespace VNModel {

namespace {

// The shim of each channel 0..11 (channel 1 is the main magnet).
constexpr int kChannelShims[] = {0, -1, 1, 2, 3, 10, 4, 5, 6, 7, 8, 9};
// This is the element count, 12, so adding a channel to the table widens the range checks with it.
// The -1 at index 1 only keeps the other entries in line with their channel numbers.
constexpr int kChannels = int(sizeof kChannelShims / sizeof kChannelShims[0]);

// Leaves *value untouched when the text is refused. Surrounding blanks are accepted, so " 4 "
// gives 4, while "4.0" and an empty text are refused.
bool decimalInteger(const QString& text, int* value)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (ok)
        *value = n;
    return ok;
}

// A signal's value truncated to an unsigned integer; the fallback without
// the group or the signal (11, no mode, for the mode signals).
unsigned unsignedValue(VNAbstractDevice* group, const QString& name, unsigned fallback = NO_REQUEST)
{
    // A missing group or signal becomes NaN, so one test below covers both that case and a signal
    // without a finite value.
    VNAbstractSignal* s = group ? group->getSignalByName(name) : nullptr;
    const double v = s ? s->getValue() : std::nan("");
    // The test has to come before the cast, because C++ leaves the conversion of NaN or infinity
    // to an integer undefined. A value of 2.9 gives 2.
    return std::isfinite(v) && v >= 0 ? unsigned(v) : fallback;
}

// The "M" digit of a shim-supply mode.
QChar modeDigit(unsigned mode)
{
    // Several modes share a digit. The digits agree with the numbers spsu_setMode takes: STBY 0,
    // ACTV 1, CYCL 2, DUMP 3 and LATCH 4 read back as they were sent.
    switch (mode) {
    case STBY:
        return QLatin1Char('0');
    case IDLE:
    case ACTV:
        return QLatin1Char('1');
    case RAMP:
    case CYCL:
    case CLEAR:
        return QLatin1Char('2');
    case LATCH:
        return QLatin1Char('4');
    case DUMP:
    case DUMP2:
    case AUTO_DUMP:
    case AUTO_DUMP2:
        return QLatin1Char('3');
    // NO_REQUEST has no case of its own, so a mode that could not be read shows as "?" in the
    // status.
    default:
        return QLatin1Char('?');
    }
}

} // namespace

// Besides returning the group, this makes it the current device, so a handler that calls it
// changes what later device reads refer to.
VNShimPsuGroup* VNLegacyMessage::getShimSupply()
{
    VNDataManager* unit = VNDataManager::getInstance();
    auto* group = unit ? qobject_cast<VNShimPsuGroup*>(unit->getMagnetChannel(AXIS_S)) : nullptr;
    // Assigned even when the lookup failed: the current device is then null instead of the one
    // chosen by an earlier command.
    m_device = group;
    return group;
}

// Turns the channel pointer into a shim id through the table: channel 5 gives shim 10 and channel
// 6 gives shim 4. For the main magnet or a pointer out of range, ok is false and the id is
// SHIM_NONE.
VNShimId VNLegacyMessage::selectedChannelToShimId(bool& ok) const
{
    ok = m_channelPointer >= 0 && m_channelPointer < kChannels && m_channelPointer != 1;
    return ok ? VNShimId(kChannelShims[m_channelPointer]) : SHIM_NONE;
}

// The reverse lookup, by searching the table: shim 10 returns 5 with the text "05". The text has
// two digits because the status and the shim list show channels at a fixed width.
int VNLegacyMessage::shimIdToSelectedChannel(VNShimId id, QString& text) const
{
    for (int channel = 0; channel < kChannels; ++channel) {
        // Channel 1 is skipped so that its filler -1 can never match an id.
        if (channel != 1 && kChannelShims[channel] == int(id)) {
            text = QStringLiteral("%1").arg(channel, 2, 10, QLatin1Char('0'));
            return channel;
        }
    }
    text = QStringLiteral("??");
    return 0;
}

// Gives null when the pointer is on the main magnet, and also when the device found is no switch
// controller. Callers refuse the command on null.
VNSwitchController* VNLegacyMessage::pointedShim()
{
    bool ok = false;
    const VNShimId id = selectedChannelToShimId(ok);
    if (!ok || id == SHIM_NONE)
        return nullptr;
    return qobject_cast<VNSwitchController*>(
        VNAbstractDevice::getDevice(VNDataManager::getInstance(), VNSwitchController::getDeviceIdentifierFromShimId(id)));
}

// ---- Fixed answers ----------------------------------------------------------------------------

QString VNLegacyMessage::spsu_setDummyAction(const QString&) { return VALID; }
// This and the next two replies are constants. They read no device and leave the current device as
// it was.
QString VNLegacyMessage::spsu_getDummyState(const QString&) { return QStringLiteral("00,00"); }
QString VNLegacyMessage::spsu_getDummyInt(const QString&) { return QStringLiteral("00000"); }
QString VNLegacyMessage::spsu_getDummyValue(const QString&) { return QStringLiteral("00.000"); }

// ---- Reads ----------------------------------------------------------------------------------

QString VNLegacyMessage::shimSupplyValue(const QString& name, int decimals)
{
    // Common path of the supply's signal reads. With three decimals a value of 1.5 is sent as
    // "1.500".
    VNShimPsuGroup* group = getShimSupply();
    VNAbstractSignal* s = group ? group->getSignalByName(name) : nullptr;
    if (!s)
        return REFUSED;
    return QString::number(s->getValue(0), 'f', decimals);
}

QString VNLegacyMessage::spsu_getCurrentSignal(const QString&)
{
    return shimSupplyValue(SIGNAL_NAME_CURRENT, m_decimals);
}

QString VNLegacyMessage::spsu_getVoltageSignal(const QString&)
{
    // Voltage has two decimals whatever m_decimals says, unlike the currents and rates around it.
    return shimSupplyValue(SIGNAL_NAME_VOLTAGE, 2);
}

QString VNLegacyMessage::spsu_getSetPointCurrent(const QString&)
{
    return shimSupplyValue(SIGNAL_NAME_SET_POINT, m_decimals);
}

QString VNLegacyMessage::spsu_getRampRateCurrent(const QString&)
{
    return shimSupplyValue(SIGNAL_NAME_RATE_SET_POINT, m_decimals);
}

QString VNLegacyMessage::spsu_getLeadRate(const QString&)
{
    VNShimPsuGroup* group = getShimSupply();
    // The limit comes from the group itself and not from a named signal, so only a missing group
    // leads to a refusal.
    return group ? QString::number(double(group->getLeadRateLimit()), 'f', m_decimals) : REFUSED;
}

QString VNLegacyMessage::spsu_getTripCurrent(const QString&)
{
    VNShimPsuGroup* group = getShimSupply();
    return group ? QString::number(double(group->getQuenchCurrent()), 'f', m_decimals) : REFUSED;
}

// ---- Channel pointer and shims ---------------------------------------------------------------

QString VNLegacyMessage::spsu_setChannelPointer(const QString& arg)
{
    int n = 0;
    // Checked before anything is stored, so a refused command leaves the pointer where it was.
    if (!decimalInteger(arg, &n) || n < 0 || n >= kChannels)
        return REFUSED;
    m_channelPointer = n;
    // The main magnet has no shim to select. Returning here keeps the -1 of the table from being
    // written to the supply.
    if (n == 1)
        return VALID;
    // Passes the choice on as a shim id, not as a channel: pointer 5 writes 10. Without the group
    // or the signal the pointer has still moved and the answer is still VALID.
    if (VNShimPsuGroup* group = getShimSupply()) {
        if (VNAbstractSignal* s = group->getSignalByName(SPSU_SEL_SHIM))
            s->setValue(double(kChannelShims[n]), 0);
    }
    return VALID;
}

// Shared by target and persistent current. The number, the supply's mode, the pointed shim and the
// range are checked in turn, and nothing is written until all have passed. The inStandby argument
// states which side of standby the write belongs to.
QString VNLegacyMessage::setPointedShimValue(const QString& name, const QString& arg, bool inStandby)
{
    bool ok = false;
    const double x = arg.trimmed().toDouble(&ok);
    // A garbled number never reaches a shim.
    if (!ok || !std::isfinite(x))
        return REFUSED;
    VNShimPsuGroup* group = getShimSupply();
    // The mode is only enforced when the supply has a mode signal. A mode that cannot be read
    // counts as not standby, so a target passes this check and a persistent current does not.
    if (group && group->getSignalByName(SPSU_ACT_MODE)) {
        const bool standby = unsignedValue(group, SPSU_ACT_MODE) == STBY;
        if (standby != inStandby)
            return REFUSED;
    }
    VNSwitchController* shim = pointedShim();
    if (!shim)
        return REFUSED;
    // No more than the supply may drive, either sign: the latch sequence
    // ramps the leads to a shim's persistent current before it opens the
    // switch, and to its target after. A value the signal's own range would
    // cut is refused as well, not stored as something else.
    const double limit = group ? group->shimCurrentLimit() : std::nan("");
    VNAbstractSignal* target = shim->getSignalByName(name);
    // With a limit of 2, both 2.5 and -2.5 are refused. A limit that is not finite, or a shim
    // without this signal, drops only its own half of the test.
    if ((std::isfinite(limit) && std::fabs(x) > limit) ||
        (target && (x < target->getMinimum() || x > target->getMaximum())))
        return REFUSED;
    // A negative result means the write failed, so the save below is requested only for a value
    // that was accepted.
    if (shim->setAttributeValue(name, x) < 0)
        return REFUSED;
    // A declared persistent current outlives a restart.
    if (name == SIGNAL_NAME_PERSISTANT)
        shim->requestSave();
    return VALID;
}

QString VNLegacyMessage::spsu_setShimTargetCurrent(const QString& arg)
{
    // Targets are set out of standby only.
    return setPointedShimValue(SIGNAL_NAME_SET_POINT, arg, false);
}

QString VNLegacyMessage::spsu_setShimPersistentCurrent(const QString& arg)
{
    // A persistent current is only declared in standby.
    return setPointedShimValue(SIGNAL_NAME_PERSISTANT, arg, true);
}

QString VNLegacyMessage::spsu_getShimCurrent(const QString&)
{
    // Reads the shim's own persistent current, not the supply's output, so the answer depends on
    // the channel pointer.
    VNSwitchController* shim = pointedShim();
    VNAbstractSignal* s = shim ? shim->getSignalByName(SIGNAL_NAME_PERSISTANT) : nullptr;
    // An unknown current is no number an older client could take.
    if (!s || !std::isfinite(s->getValue()))
        return REFUSED;
    return QString::number(s->getValue(), 'f', m_decimals);
}

QString VNLegacyMessage::spsu_setMode(const QString& arg)
{
    // Indexed by the command's number, so the order of the entries is part of the protocol.
    static const VNShimPsuMode modes[] = {STBY, ACTV, CYCL, DUMP, LATCH};
    int n = 0;
    if (!decimalInteger(arg, &n) || n < 0 || n > 4)
        return REFUSED;
    const VNShimPsuMode mode = modes[n];
    if (mode == LATCH && m_channelPointer <= 1)
        return REFUSED;
    VNShimPsuGroup* group = getShimSupply();
    // Only requests are written here. The "X" status shows the requested mode as the first "M"
    // digit and the mode actually reached as the second. A missing supply still answers VALID.
    if (group) {
        // The older instrument knew no groups: the mode number is the group
        // as well.
        if (VNAbstractSignal* s = group->getSignalByName(SPSU_REQ_GRP))
            s->setValue(double(mode), 0);
        if (VNAbstractSignal* s = group->getSignalByName(SPSU_REQ_MODE))
            s->setValue(double(mode), 0);
    }
    return VALID;
}

QString VNLegacyMessage::spsu_setMainSwitchAndDumpStatus(const QString& arg)
{
    int n = 0;
    // The main switch belongs to channel 1, so the command is refused while the pointer is on a
    // shim.
    if (!decimalInteger(arg, &n) || m_channelPointer != 1 || n < 0 || n > 3)
        return REFUSED;
    // The odd numbers switch the heater on, the even ones switch it off.
    const bool heaterOn = n == 1 || n == 3;
    const bool autoDump = n <= 1;
    if (VNShimPsuGroup* group = getShimSupply())
        group->autoDumpEnabled = autoDump;
    if (VNMagnetGroup* z = getMagnetGroup())
        z->setHeater(heaterOn);
    return VALID;
}

QString VNLegacyMessage::spsu_getStackedShims(const QString&)
{
    QString text;
    VNShimPsuGroup* group = getShimSupply();
    // Without a supply the answer is an empty text, the same as for an empty list, and not a
    // refusal.
    if (!group)
        return text;
    for (VNShimId id : group->getProcessList()) {
        QString channel;
        shimIdToSelectedChannel(id, channel);
        // Each entry brings its own leading comma: shims 10 and 4 give ",05,06".
        text += QLatin1Char(',') + channel;
    }
    return text;
}

// ---- "X" status ------------------------------------------------------------------------------

QString VNLegacyMessage::spsu_getSystemStatus()
{
    VNShimPsuGroup* group = getShimSupply();
    if (!group)
        return QStringLiteral("0");
    const unsigned word = group->getStatusWord();
    // This mask is tested first and wins when bits of both are set: 0x1 gives "2", but 0x3 gives
    // "1".
    if (word & 0x700Eu)
        return QStringLiteral("1");
    if (word & 0x38371u)
        return QStringLiteral("2");
    return QStringLiteral("0");
}

QString VNLegacyMessage::spsu_getMainSwitchAndDumpStatus()
{
    VNShimPsuGroup* group = getShimSupply();
    int digit = group && group->autoDumpEnabled.load() ? 2 : 0;
    VNMagnetGroup* z = getMagnetGroup();
    if (z && !z->getHeaterSupply())
        return REFUSED;
    if (z) {
        VNAbstractSignal* state = z->getSignalByName(QStringLiteral("Switch State"));
        // The state is held as a floating-point value, so it is compared with the midpoint. A
        // switch that is on turns digit 0 into 1 and digit 2 into 3.
        if (state && state->getValue() > 0.5)
            digit += 1;
    }
    return QStringLiteral("H") + QString::number(digit);
}

QString VNLegacyMessage::spsu_getModeAndNacStatus()
{
    VNShimPsuGroup* group = getShimSupply();
    const unsigned requested = unsignedValue(group, SPSU_REQ_MODE);
    const unsigned present = unsignedValue(group, SPSU_ACT_MODE);
    QChar n = QLatin1Char('?');
    // This range test and the one below rely on the order of the mode constants. Inserting or
    // moving a mode in the enumeration can change the "N" digit.
    if (group && present >= DUMP && present <= AUTO_DUMP2) {
        const int stage = group->getDumpStage();
        if (stage == 0 || stage == 2 || stage == 4)
            n = QLatin1Char('2');
        else if (stage == 1 || stage == 3)
            n = QLatin1Char('1');
    } else if (group && present >= ACTV && present <= LATCH) {
        // Outside a dump the sequence stage decides: 4 and 5 give "1", the rest of 0 to 6 give
        // "2", and anything else keeps the "?".
        const int stage = group->getSequenceStage();
        if (stage == 4 || stage == 5)
            n = QLatin1Char('1');
        else if (stage >= 0 && stage <= 6)
            n = QLatin1Char('2');
    } else if (present == STBY || present == IDLE) {
        n = QLatin1Char('0');
    }
    // Requested mode first, present mode second. A requested and running DUMP at dump stage 1
    // gives "M33N1".
    return QStringLiteral("M") + modeDigit(requested) + modeDigit(present) + QStringLiteral("N") + n;
}

QString VNLegacyMessage::spsu_getChannelPointer()
{
    // The supply is not asked here, because choosing channel 1 never wrote a selection to it.
    if (m_channelPointer == 1)
        return QStringLiteral("M01");
    VNShimPsuGroup* group = getShimSupply();
    const unsigned selected = unsignedValue(group, SPSU_SEL_SHIM, 0);
    QString text;
    // Reading the status also moves the pointer to the supply's own selection, so later shim
    // commands follow a selection made elsewhere. An unknown shim id puts it at 0.
    m_channelPointer = shimIdToSelectedChannel(VNShimId(selected), text);
    return QStringLiteral("M") + text;
}

QString VNLegacyMessage::spsu_getSysExamination(const QString&)
{
    // The segments follow each other without separators, so their order is part of the reply's
    // format. The last one may move the channel pointer.
    return spsu_getSystemStatus() + psu_getActivity() + getCommandStatus() + spsu_getMainSwitchAndDumpStatus() +
           spsu_getModeAndNacStatus() + spsu_getChannelPointer();
}

} // namespace VNModel
