// Magnet group and shim supply handlers: the ramp action (one group, or all
// four axes after "GRPA"), the persistent-switch heater, ramp rates and the
// requests of the shim supply.
#include "VNAPI.h"

#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNMagnetGroup.h"
#include "VNShimPsuGroup.h"
#include "VNSwitchController.h"
#include "VNUTFCodec.h"

#include <cmath>

namespace VNModel {

namespace {

const QString ALL_GROUPS = QStringLiteral("GRPA");

double signalValue(VNMagnetGroup* group, const QString& name)
{
    VNAbstractSignal* s = group->getSignalByName(name);
    return s ? s->getValue() : std::nan("");
}

bool heaterIsOn(VNMagnetGroup* group)
{
    return signalValue(group, QStringLiteral("Switch State")) > 0.5;
}

// The action word of a group's state.
QString actionWord(VNMagnetGroup* group)
{
    if (group->isQuenchActive() && !group->isRemote())
        return VNMagnetGroup::ms_Modes.value(VNMagnetGroup::ACT_QNCH);
    if (group->isClamped())
        return QStringLiteral("CLMP");
    switch (group->getState()) {
    case VNMagnetGroup::ST_HOLD_REQ:
    case VNMagnetGroup::ST_HOLDING:
        return QStringLiteral("HOLD");
    case VNMagnetGroup::ST_SET_REQ:
    case VNMagnetGroup::ST_TO_SET:
        return QStringLiteral("RTOS");
    case VNMagnetGroup::ST_ZERO_REQ:
    case VNMagnetGroup::ST_TO_ZERO:
        return QStringLiteral("RTOZ");
    case VNMagnetGroup::ST_FIELD_REQ:
    case VNMagnetGroup::ST_TO_FIELD:
        return QStringLiteral("RTOF");
    default:
        return NOT_FOUND_TOKEN;
    }
}

// The action value of a word or a number text; false for neither.
bool actionValue(const QString& text, int* value)
{
    const int index = VNMagnetGroup::ms_Modes.indexOf(text);
    if (index >= 0) {
        *value = index;
        return true;
    }
    bool ok = false;
    const double x = text.toDouble(&ok);
    if (!ok || !std::isfinite(x) || std::fabs(x) > 1e9)
        return false;
    *value = int(x);
    return true;
}

QString applyAction(VNMagnetGroup* group, int action)
{
    const bool ramp = action == VNMagnetGroup::ACT_RTOZ || action == VNMagnetGroup::ACT_RTOS ||
                      action == VNMagnetGroup::ACT_RTOF;
    if (ramp && group->isClamped())
        return DENIED_TOKEN;
    if (ramp && group->isQuenchActive() && !group->isRemote())
        return DENIED_TOKEN;  // the quench is handled first
    // A request a board cannot receive is not reported as done: a ramp is
    // refused, a hold or clamp reaches the boards that answer.
    const int lost = group->isRemote() ? 0 : group->unreachableSupplies();
    const QString word = VNMagnetGroup::ms_Modes.value(action, QString::number(action));
    if (ramp && lost > 0) {
        VN_WARNING("[MPSU] %s: %s refused, %d supplies do not answer", VN_CSTR(group->getUID(true)),
                   VN_CSTR(word), lost);
        return NOT_READY_TOKEN;
    }
    // Until every board has shown the heater's last change the switch's
    // wait has not started: no ramp is taken. Afterwards a ramp to zero or
    // to field is taken and waits for the switch to settle; one to set is
    // refused until then.
    if (ramp && !group->isRemote() && group->heaterUnconfirmed())
        return NOT_READY_TOKEN;
    if (action == VNMagnetGroup::ACT_RTOS && group->switchNotReady())
        return NOT_READY_TOKEN;
    switch (action) {
    case VNMagnetGroup::ACT_HOLD:
        group->setHold();
        break;
    case VNMagnetGroup::ACT_RTOZ:
        group->rampToZero();
        break;
    case VNMagnetGroup::ACT_RTOS:
        group->rampToSetPoint();
        break;
    case VNMagnetGroup::ACT_RTOF:
        // No field to ramp the leads to while the magnet's current is unknown.
        if (!group->isRemote() && group->persistentCurrentUnknown())
            return NOT_READY_TOKEN;
        // It ends by opening the switch, which the group's file must record.
        if (!group->isRemote() && !group->canRecord("ramp to field"))
            return NOT_READY_TOKEN;
        group->rampToField();
        break;
    case VNMagnetGroup::ACT_CLMP:
        group->setClamp();
        break;
    default:
        return INVALID_TOKEN;
    }
    if (lost > 0) {
        VN_WARNING("[MPSU] %s: %s not received by %d supplies that do not answer", VN_CSTR(group->getUID(true)),
                   VN_CSTR(word), lost);
        return NOT_READY_TOKEN;
    }
    return VALID_TOKEN;
}

} // namespace

VNAbstractDevice* VNAPI::magnetGroupOfAxis(int axis)
{
    VNAbstractUnit* unit = localUnit();
    return unit ? unit->getMagnetChannel(MagnetAxis_t(axis)) : nullptr;
}

bool VNAPI::isMagnetGroup(VNAbstractDevice* device)
{
    return qobject_cast<VNMagnetGroup*>(device);
}

VNMagnetGroup* VNAPI::group() const
{
    return qobject_cast<VNMagnetGroup*>(m_currentGroup.data());
}

QString VNAPI::getMagnetSigPsuAction(QString* id)
{
    selectDevice(id);
    if (VNMagnetGroup* g = group())
        return actionWord(g);
    if (m_currentId != ALL_GROUPS)
        return NOT_FOUND_TOKEN;
    QStringList words;
    for (int axis = AXIS_X; axis <= AXIS_S; ++axis) {
        m_currentGroup = magnetGroupOfAxis(axis);
        words << (group() ? actionWord(group()) : NOT_FOUND_TOKEN);
    }
    return words.join(QLatin1Char(' '));
}

QString VNAPI::setMagnetSigPsuAction(QString* id, const QString& value)
{
    selectDevice(id);
    int action = 0;
    if (VNMagnetGroup* g = group())
        return actionValue(value, &action) ? applyAction(g, action) : INVALID_TOKEN;
    if (m_currentId != ALL_GROUPS)
        return NOT_FOUND_TOKEN;
    if (!actionValue(value, &action))
        return INVALID_TOKEN;
    QString reply = NOT_FOUND_TOKEN;
    for (int axis = AXIS_X; axis <= AXIS_S; ++axis) {
        m_currentGroup = magnetGroupOfAxis(axis);
        reply = group() ? applyAction(group(), action) : NOT_FOUND_TOKEN;
    }
    return reply;
}

bool VNAPI::statMagnetSigPsuAction(QString* id, const QString& value)
{
    selectDevice(id);
    VNMagnetGroup* g = group();
    if (!g)
        return false;
    m_currentSignal = g->getSignalByName(QStringLiteral("Mode"));
    VNAbstractSignal* mode = m_currentSignal.data();
    int action = 0;
    if (!mode || !actionValue(value, &action) || action < VNMagnetGroup::ACT_HOLD ||
        action > VNMagnetGroup::ACT_CLMP)
        return false;
    if (std::fabs(mode->getValue() - action) > 1e-11)
        mode->refreshValue(action);
    return true;
}

namespace {

// A shim's switch heater under the group's keys: SWHT its actual state,
// SWHN its demand; null for any other device.
VNAbstractSignal* shimHeater(VNAbstractDevice* device, bool demanded)
{
    auto* shim = qobject_cast<VNSwitchController*>(device);
    return shim ? shim->heaterStateSignal(demanded) : nullptr;
}

QString onOff(VNAbstractSignal* s)
{
    return s->getValue() > 0.5 ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

QString VNAPI::getMagnetSigSwitchHeaterStatus(QString* id)
{
    selectDevice(id);
    if (VNAbstractSignal* s = shimHeater(m_currentDevice.data(), false))
        return onOff(s);
    VNMagnetGroup* g = group();
    if (!g)
        return NOT_FOUND_TOKEN;
    return heaterIsOn(g) ? QStringLiteral("ON") : QStringLiteral("OFF");
}

QString VNAPI::getMagnetSigSwitchHeaterStatusForce(QString* id)
{
    selectDevice(id);
    if (VNAbstractSignal* s = shimHeater(m_currentDevice.data(), true))
        return onOff(s);
    return getMagnetSigSwitchHeaterStatus(nullptr);
}

namespace {

// A switch-heater demand as a group or a shim takes it: SWHT the words ON
// and OFF; SWHN also the values the demand holds, 1 and 0, and any of these
// after "=" (a set value). Anything else is refused, so that the demand
// reads back as what was done.
bool heaterDemand(const QString& value, bool values, bool* on, bool* setFlag)
{
    QString text = value;
    *setFlag = values && text.startsWith(QLatin1Char('='));
    if (*setFlag)
        text.remove(0, 1);
    if (text == QLatin1String("ON") || text == QLatin1String("OFF")) {
        *on = text == QLatin1String("ON");
        return true;
    }
    bool ok = false;
    const double x = text.toDouble(&ok);
    if (!values || !ok || (x != 0.0 && x != 1.0))
        return false;
    *on = x == 1.0;
    return true;
}

} // namespace

// Either key switches a shim's heater: the shim's own sequence opens and
// closes the switch after its on and off times.
QString VNAPI::setShimHeater(const QString& value, bool values)
{
    VNAbstractSignal* s = shimHeater(m_currentDevice.data(), true);
    if (!s)
        return NOT_FOUND_TOKEN;
    m_currentSignal = s;
    bool on = false;
    bool setFlag = false;
    if (!heaterDemand(value, values, &on, &setFlag))
        return INVALID_TOKEN;
    return s->setValue(on ? 1.0 : 0.0, setFlag ? 1 : 0) >= 0 ? VALID_TOKEN : INVALID_TOKEN;
}

namespace {

// Boards of the group, or its heater supply, that do not answer.
int lostHeaterBoards(VNMagnetGroup* g)
{
    if (g->isRemote())
        return 0;
    int lost = g->unreachableSupplies();
    VNMagnetPowerSupply* heater = g->getHeaterSupply();
    if (heater && !g->allSupplies().contains(heater) && !heater->isReachable())
        ++lost;
    return lost;
}

// Refusals that hold for any switch-heater demand of a local group, or an
// empty text. During a quench the switch is never opened (the ramps are
// refused likewise); an axis without a heater keeps its demand on, so "off"
// would have no effect; while a board does not answer the switch is not
// opened, and closing it is done but reported as not reaching every board
// (it reaches a board that answers again).
QString heaterRefusal(VNMagnetGroup* g, bool on)
{
    if (g->isRemote())
        return QString();
    if (!on && !g->hasSwitchHeater())
        return DENIED_TOKEN;
    if (on && g->isQuenchActive())
        return DENIED_TOKEN;
    if (on && lostHeaterBoards(g) > 0)
        return NOT_READY_TOKEN;
    return QString();
}

// The group runs a ramp of its own (asked for or under way).
bool groupRamps(VNMagnetGroup* g)
{
    switch (g->getState()) {
    case VNMagnetGroup::ST_SET_REQ:
    case VNMagnetGroup::ST_TO_SET:
    case VNMagnetGroup::ST_ZERO_REQ:
    case VNMagnetGroup::ST_TO_ZERO:
    case VNMagnetGroup::ST_FIELD_REQ:
    case VNMagnetGroup::ST_TO_FIELD:
        return true;
    default:
        return false;
    }
}

// A change of a local group's demand is taken only when the group's file
// can record it: a start reads the switch's state from it to know the
// magnet's current (a switch it takes as open gets the leads' current).
bool heaterRecorded(VNMagnetGroup* g, bool on)
{
    if (g->isRemote() || (signalValue(g, QStringLiteral("Switch")) > 0.5) == on)
        return true;
    return g->canRecord(on ? "switch heater on" : "switch heater off");
}

// VALID, or NOT_RDY when a board that does not answer missed it.
QString heaterReply(VNMagnetGroup* g)
{
    const int lost = lostHeaterBoards(g);
    if (lost == 0)
        return VALID_TOKEN;
    VN_WARNING("[MPSU] %s: switch heater demand not received by %d supplies that do not answer",
               VN_CSTR(g->getUID(true)), lost);
    return NOT_READY_TOKEN;
}

} // namespace

QString VNAPI::setMagnetSigSwitchHeaterStatus(QString* id, const QString& value)
{
    selectDevice(id);
    if (shimHeater(m_currentDevice.data(), true))
        return setShimHeater(value, false);
    VNMagnetGroup* g = group();
    if (!g)
        return NOT_FOUND_TOKEN;
    bool on = false;
    bool setFlag = false;
    if (!heaterDemand(value, false, &on, &setFlag))
        return INVALID_TOKEN;
    if (const QString refusal = heaterRefusal(g, on); !refusal.isEmpty())
        return refusal;
    if (!on) {
        if (!heaterRecorded(g, false))
            return NOT_READY_TOKEN;
        g->setHeater(false);
        return heaterReply(g);
    }
    // Never opened under a lead ramp: the magnet would follow the leads'
    // rate instead of its own. Refused until they stand (HOLD).
    if (!heaterIsOn(g) && !g->isRemote() && g->leadsRamping())
        return NOT_READY_TOKEN;
    // Opening the switch with the output away from the magnet's persistent
    // current is refused.
    const double difference =
        std::fabs(signalValue(g, QStringLiteral("Current")) - signalValue(g, QStringLiteral("Magnet Current")));
    if (!heaterIsOn(g) && !(difference < 0.1))
        return INVALID_TOKEN;
    if (!heaterRecorded(g, true))
        return NOT_READY_TOKEN;
    g->setHeater(true);
    return heaterReply(g);
}

QString VNAPI::setMagnetSigSwitchHeaterStatusForce(QString* id, const QString& value)
{
    selectDevice(id);
    if (shimHeater(m_currentDevice.data(), true))
        return setShimHeater(value, true);
    VNMagnetGroup* g = group();
    if (!g)
        return NOT_FOUND_TOKEN;
    m_currentSignal = g->getSignalByName(QStringLiteral("Switch"));
    VNAbstractSignal* sw = m_currentSignal.data();
    if (!sw)
        return NOT_FOUND_TOKEN;
    bool on = false;
    bool setFlag = false;
    if (!heaterDemand(value, true, &on, &setFlag))
        return INVALID_TOKEN;
    if (const QString refusal = heaterRefusal(g, on); !refusal.isEmpty())
        return refusal;
    // The forced demand skips only the check that the leads carry the
    // magnet's current: the switch is not opened under a ramp the group
    // runs (HOLD first). Leads moved by something else are held as it opens.
    if (on && sw->getValue() <= 0.5 && !g->isRemote() && groupRamps(g))
        return NOT_READY_TOKEN;
    if (!heaterRecorded(g, on))
        return NOT_READY_TOKEN;
    if (sw->setValue(on ? 1.0 : 0.0, setFlag ? 1 : 0) < 0)
        return INVALID_TOKEN;
    return g->isRemote() ? VALID_TOKEN : heaterReply(g);
}

bool VNAPI::statMagnetSigSwitchHeaterStatus(QString* id, const QString& value)
{
    selectDevice(id);
    if (VNAbstractSignal* s = shimHeater(m_currentDevice.data(), false)) {
        m_currentSignal = s;
        return statSignalValue(nullptr, value);
    }
    VNMagnetGroup* g = group();
    if (!g)
        return false;
    m_currentSignal = g->getSignalByName(QStringLiteral("Switch"));
    return statSignalValue(nullptr, value);
}

bool VNAPI::statMagnetSigSwitchHeaterStatusForce(QString* id, const QString& value)
{
    selectDevice(id);
    if (VNAbstractSignal* s = shimHeater(m_currentDevice.data(), true)) {
        m_currentSignal = s;
        return statSignalValue(nullptr, value);
    }
    return statMagnetSigSwitchHeaterStatus(nullptr, value);
}

QString VNAPI::getMagnetSigCurrentRate(QString* id)
{
    selectDevice(id);
    VNMagnetGroup* g = group();
    if (!g)
        return NOT_FOUND_TOKEN;
    return QString::number(double(g->getRate()), 'f', 4) + QStringLiteral("A/min");
}

QString VNAPI::getMagnetSigFieldRate(QString* id)
{
    selectDevice(id);
    VNMagnetGroup* g = group();
    if (!g)
        return NOT_FOUND_TOKEN;
    const float rate = float(g->getRate() / g->getAttributeValue(QStringLiteral("conversion_factor")));
    return QString::number(double(rate), 'f', 4) + QStringLiteral("T/min");
}

// ---- Shim supply ------------------------------------------------------------------------

namespace {

// The shim supply when the current group is one.
VNShimPsuGroup* shimSupply(VNMagnetGroup* group)
{
    return qobject_cast<VNShimPsuGroup*>(group);
}

// A decimal integer from low to high; false for any other text.
bool decimalInRange(const QString& text, int low, int high, int* value)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok || n < low || n > high)
        return false;
    *value = n;
    return true;
}

} // namespace

QString VNAPI::getShimPsuRequestedMode(QString* id)
{
    selectDevice(id);
    VNShimPsuGroup* shims = shimSupply(group());
    return shims ? QString::number(int(shims->getRequestedMode())) : NOT_FOUND_TOKEN;
}

QString VNAPI::setShimPsuRequestedMode(QString* id, const QString& value)
{
    selectDevice(id);
    VNShimPsuGroup* shims = shimSupply(group());
    if (!shims)
        return NOT_FOUND_TOKEN;
    int mode = 0;
    if (!decimalInRange(value, STBY, DUMP, &mode))
        return INVALID_TOKEN;
    shims->onShimPsuRequestedModeSignalChanged(mode);
    return VALID_TOKEN;
}

bool VNAPI::statShimPsuRequestedMode(QString* id, const QString& value)
{
    selectDevice(id);
    int mode = 0;
    return shimSupply(group()) && decimalInRange(value, STBY, DUMP, &mode);
}

QString VNAPI::getRequestedShimGroup(QString* id)
{
    selectDevice(id);
    VNShimPsuGroup* shims = shimSupply(group());
    return shims ? QString::number(int(shims->getRequestedGroup())) : NOT_FOUND_TOKEN;
}

QString VNAPI::setRequestedShimGroup(QString* id, const QString& value)
{
    selectDevice(id);
    VNShimPsuGroup* shims = shimSupply(group());
    if (!shims)
        return NOT_FOUND_TOKEN;
    int number = 0;
    if (!decimalInRange(value, GROUP_NONE, GROUP_ALL, &number))
        return INVALID_TOKEN;
    shims->onRequestedShimGroupSignalChanged(number);
    return VALID_TOKEN;
}

bool VNAPI::statRequestedShimGroup(QString* id, const QString& value)
{
    selectDevice(id);
    int number = 0;
    return shimSupply(group()) && decimalInRange(value, GROUP_NONE, GROUP_ALL, &number);
}

} // namespace VNModel
