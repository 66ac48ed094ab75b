// Control-loop, sensor and level handlers: the loop of a PID sensor, a
// sensor's calibration limits, a heater's maximum power, a valve's opening,
// the gas jet's switches and the level meter's readings.
#include "VNAPI.h"

#include "VNAbstractUnit.h"
#include "VNAdvancedTerm.h"
#include "VNCondition.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNFormat.h"
#include "VNGasFlowController.h"
#include "VNHeaterController.h"
#include "VNRange.h"
#include "VNSensor.h"
#include "VNUTFCodec.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace VNModel {

namespace {

const QString CUT_OFF = QStringLiteral("cutOff");
const QString FAST_COOL = QStringLiteral("DB1.F1.FastCool");

// The name of a condition in force on signal that holds it at another value
// than x (an interlock: the gas jet's "Dewar Overheat" holds its flows at
// 0); empty when none does. Only a condition whose output is a fixed number
// holds a value: one that follows x or other readings (the jet's "No
// Shield", which passes the flow on) is not asked, its output is not run.
QString interlockAgainst(VNAbstractSignal* signal, double x)
{
    if (!signal)
        return QString();
    const QList<VNCondition*> conditions = signal->getConditions();
    for (VNCondition* c : conditions) {
        VNAdvancedTerm* output = c ? c->getOutputTerm() : nullptr;
        if (!output || !c->isTrue() || output->isX() || output->getSource())
            continue;
        const double held = c->getOutput(x);
        if (std::isfinite(held) && std::fabs(held - x) > 1e-9)
            return c->getName();
    }
    return QString();
}

// A set that an interlock would undo at the next pass is refused, naming
// the interlock, and changes nothing: "DENIED:Dewar Overheat".
QString interlockReply(VNAbstractDevice* device, const QString& what, const QString& interlock)
{
    VN_WARNING("%s: %s refused, interlock \"%s\" in force", VN_CSTR(device ? device->getUID(true) : QString()),
               VN_CSTR(what), VN_CSTR(interlock));
    return DENIED_TOKEN + QLatin1Char(':') + interlock;
}

QString onOff(VNAbstractSignal* signal)
{
    return signal->isActive() ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// The signal that stands for a sensor: what its calibration limits bound.
VNAbstractSignal* mainSignal(VNAbstractDevice* device)
{
    if (!qobject_cast<VNPIDSensor*>(device))
        return nullptr;
    if (VNAbstractSignal* t = device->getSignalByName(QStringLiteral("Temperature")))
        return t;
    return device->getSignalByName(QStringLiteral("Pressure"));
}

// A hot or cold limit protects what the loop warms: once taken it is in the
// loop's file, as every other loop setting, so that a restart keeps it. One
// the file cannot take (the disk full) would move back at the next start
// without a word: it is not taken, and the client is told (NOT_RDY).
QString storeLoopLimit(VNAbstractDevice* loop, const QString& name, const QString& value)
{
    if (!loop)
        return INVALID_TOKEN;
    const QString before = loop->getAttributes()->value(name);
    const int result = loop->setAttribute(name, value, false);
    if (result < 0)
        return INVALID_TOKEN;
    // A loop without a file of its own (nothing to keep) takes it as it is.
    if (result > 0 && !loop->getDeviceFile().isEmpty() && !loop->saveToFile()) {
        loop->setAttribute(name, before, false);
        VN_WARNING("[CL] %s: %s %s not taken, the loop's file could not be written (%s): it stays %s",
                   VN_CSTR(loop->getUID(true)), VN_CSTR(name), VN_CSTR(value), VN_CSTR(loop->getDeviceFile()),
                   VN_CSTR(loop->getAttributes()->value(name)));
        return NOT_READY_TOKEN;
    }
    return VALID_TOKEN;
}

} // namespace

VNAbstractDevice* VNAPI::loopOf(VNAbstractDevice* device)
{
    auto* sensor = qobject_cast<VNPIDSensor*>(device);
    return sensor ? sensor->getControlLoop() : nullptr;
}

bool VNAPI::runLoopSweep(VNAbstractDevice* device, bool run)
{
    auto* loop = qobject_cast<VNControlLoopCfg*>(device);
    if (!loop)
        return false;
    if (!run) {
        loop->stopSweep();
        return true;
    }
    // A loop without a sweep table does not start; the request is refused
    // rather than answered as if the sweep ran.
    loop->runSweep();
    return loop->getAttributes()->floatValue(CL_SWEEP_MODE, false, 0) > 0.5;
}

bool VNAPI::pairLoop(VNAbstractDevice* device, int kind, const QString& name)
{
    auto* loop = qobject_cast<VNControlLoopCfg*>(device);
    if (!loop)
        return false;
    switch (kind) {
    case 0:
        return loop->setHeaterUID(name);
    case 1:
        return loop->setFlowUID(name);
    default:
        loop->setSensorUID(name);
        return true;
    }
}

QString VNAPI::pairedDevice(QString* id, int kind)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop)
        return NOT_FOUND_TOKEN;
    auto* cfg = qobject_cast<VNControlLoopCfg*>(loop);
    if (!cfg)
        return NOT_FOUND_TOKEN;
    return kind == 0 ? cfg->getHeaterUID() : kind == 1 ? cfg->getFlowUID() : cfg->getSensorUID();
}

bool VNAPI::pairDevice(QString* id, int kind, const QString& value, bool refresh)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop || !pairLoop(loop, kind, value))
        return false;
    loop->saveToFile();
    if (refresh)
        if (VNAbstractUnit* unit = localUnit())
            unit->refreshChannels();
    return true;
}

// --- loop attributes and set point ---------------------------------------------

QString VNAPI::getLoopAttribute(QString* id)
{
    const QString name = nodeAttribute();
    return name.isEmpty() ? INVALID_TOKEN : getLoopAttribute(id, name);
}

QString VNAPI::setLoopAttribute(QString* id, const QString& value)
{
    const QString name = nodeAttribute();
    return name.isEmpty() ? INVALID_TOKEN : setLoopAttribute(id, name, value);
}

QString VNAPI::getLoopAttribute(QString* id, const QString& name)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop)
        return NOT_FOUND_TOKEN;
    // No set point while the loop has none to act on: a sweep waiting for
    // its first reading holds its table's value meanwhile.
    if (name == CL_SET_POINT)
        if (auto* cfg = qobject_cast<VNControlLoopCfg*>(loop); cfg && cfg->setPointPending())
            if (VNValue* setPoint = loop->getSignalByName(CL_SET_POINT))
                if (VNFormat* format = nodeFormat() ? nodeFormat() : setPoint->getFormat())
                    return format->toString(VNNaN, false);
    return loop->getAttribute(name, nodeFormat(), NOT_FOUND_TOKEN);
}

QString VNAPI::setLoopAttribute(QString* id, const QString& name, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop)
        return NOT_FOUND_TOKEN;
    // Table names go through the loop: a remote unit's loop sends the file
    // before it names it.
    auto* cfg = qobject_cast<VNControlLoopCfg*>(loop);
    // A manual flow that an interlock of the loop's flow output holds at
    // another value.
    if (name == CL_FLOW) {
        bool ok = false;
        const double percent = value.trimmed().toDouble(&ok);
        if (ok)
            if (const QString lock = interlockAgainst(loop->getSignalByName(QStringLiteral("Flow")), percent);
                !lock.isEmpty())
                return interlockReply(loop, name + QLatin1Char('=') + value, lock);
    }
    const bool table = cfg && (name == CL_PID_TABLE || name == CL_SWEEP_TABLE || name == CL_THT_FILE);
    // A PID table is read from the unit's table folder: a name of no file
    // there would stay named and give the loop no table.
    if (table && name == CL_PID_TABLE && value != G_NONE && !loop->isRemote() &&
        !QFileInfo(cfg->tablePath(VNFileManager::PID_STORAGE_DIR, value)).isFile()) {
        VN_WARNING("[CL] %s: PID table %s refused: no such file in %s", VN_CSTR(loop->getUID(true)),
                   VN_CSTR(value.left(200)), VN_CSTR(VNFileManager::PID_STORAGE_DIR));
        return INVALID_TOKEN;
    }
    const QString before = loop->getAttributes()->value(name);
    // A signal (the set point) goes back to its value as a number: one not
    // given yet reads as no text, and awaits one again.
    auto* signal = qobject_cast<VNAbstractSignal*>(loop->getAttributes()->getAttribute(name));
    const bool awaiting = signal && signal->isAwaitingValue();
    const double beforeValue = signal ? signal->getValue() : 0;
    const int result = table ? cfg->setTableName(name, value) : loop->setAttribute(name, value, false);
    if (result < 0)
        return INVALID_TOKEN;
    // A manual output is not kept (every start sets it to 0 %): its change
    // writes no file.
    if (result == 0 || !VNControlLoopCfg::keptInFile(name))
        return VALID_TOKEN;
    // A loop switched to manual stops driving its heater: the safer side,
    // taken even when the file cannot keep it.
    const bool disabled = name == CL_HEATER_MODE && loop->getAttributes()->floatValue(name, false, 1) < 0.5;
    if (keepSetting(loop, name, value, disabled))
        return VALID_TOKEN;
    if (table)
        cfg->setTableName(name, before);
    else if (signal)
        loop->setAttributeValue(name, beforeValue);
    else
        loop->setAttribute(name, before, false);
    if (awaiting)
        signal->setAwaitingValue(true);
    return NOT_READY_TOKEN;
}

bool VNAPI::statLoopAttribute(QString* id, const QString& value)
{
    const QString name = nodeAttribute();
    if (name.isEmpty())
        return false;
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop)
        return false;
    const int result = storeReply(loop, name, value);
    if (result > 0 && VNControlLoopCfg::keptInFile(name))
        loop->saveToFile();
    return result >= 0;
}

QString VNAPI::getLoopSetPoint(QString* id)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    VNAbstractSignal* setPoint = loop ? loop->getSignalByName(QStringLiteral("SetPoint")) : nullptr;
    if (!setPoint)
        return NOT_FOUND_TOKEN;
    // None while the loop has none to act on ("nanK"): a sweep waiting for
    // the first reading holds its table's value meanwhile.
    const auto* cfg = qobject_cast<VNControlLoopCfg*>(loop);
    if (const VNFormat* format = setPoint->getFormat(); cfg && format && cfg->setPointPending())
        return format->toString(VNNaN, false);
    return setPoint->toString(nullptr);
}

QString VNAPI::setLoopSetPoint(QString* id, const QString& value)
{
    return setLoopAttribute(id, QStringLiteral("SetPoint"), value);
}

QString VNAPI::getLoopSweepMode(QString* id)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop)
        return NOT_FOUND_TOKEN;
    // The loop's own sweep state: its set point also runs while it is held
    // fixed, so the signal's state cannot tell.
    return loop->getAttributes()->floatValue(CL_SWEEP_MODE, false, 0) > 0.5 ? QStringLiteral("SWP")
                                                                            : QStringLiteral("FIX");
}

QString VNAPI::setLoopSweepMode(QString* id, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (!loop)
        return NOT_FOUND_TOKEN;
    if (value == QLatin1String("SWP") || value == QLatin1String("FIX"))
        return runLoopSweep(loop, value == QLatin1String("SWP")) ? VALID_TOKEN : INVALID_TOKEN;
    return setLoopAttribute(nullptr, QStringLiteral("sweep_mode"), value);
}

bool VNAPI::statLoopSweepMode(QString* id, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    VNValue* mode = loop ? loop->getAttributes()->getAttribute(QStringLiteral("sweep_mode")) : nullptr;
    if (!mode)
        return false;
    if (value == QLatin1String("SWP") || value == QLatin1String("FIX")) {
        mode->refreshValue(value == QLatin1String("SWP") ? 1 : 0);
        return true;
    }
    return mode->refreshData(value) >= 0;
}

// --- paired devices of the loop --------------------------------------------------------

QString VNAPI::getLoopHtrUid(QString* id)
{
    return pairedDevice(id, 0);
}

QString VNAPI::setLoopHtrUid(QString* id, const QString& value)
{
    return pairDevice(id, 0, value, true) ? VALID_TOKEN : loopReply();
}

bool VNAPI::statLoopHtrUid(QString* id, const QString& value)
{
    return pairDevice(id, 0, value, true);
}

QString VNAPI::getLoopAuxUid(QString* id)
{
    return pairedDevice(id, 1);
}

QString VNAPI::setLoopAuxUid(QString* id, const QString& value)
{
    return pairDevice(id, 1, value, true) ? VALID_TOKEN : loopReply();
}

bool VNAPI::statLoopAuxUid(QString* id, const QString& value)
{
    return pairDevice(id, 1, value, true);
}

QString VNAPI::getLoopLvlUid(QString* id)
{
    return pairedDevice(id, 2);
}

QString VNAPI::setLoopLvlUid(QString* id, const QString& value)
{
    // The loop stores the name whatever it names.
    pairDevice(id, 2, value, false);
    return loopOf(m_currentDevice.data()) ? VALID_TOKEN : NOT_FOUND_TOKEN;
}

// The reply after a refused pairing: no loop, or a loop that refused it.
QString VNAPI::loopReply() const
{
    return loopOf(m_currentDevice.data()) ? INVALID_TOKEN : NOT_FOUND_TOKEN;
}

// --- sensor and heater values -------------------------------------------------------------

QString VNAPI::calibrationLimit(QString* id, bool high)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    VNAbstractSignal* main = mainSignal(device);
    VNAbstractDevice* loop = loopOf(device);
    if (!main && !loop)
        return NOT_FOUND_TOKEN;
    const double infinity = std::numeric_limits<double>::infinity();
    double x = high ? infinity : -infinity;
    if (main) {
        const VNRange range = main->getFullRange();
        x = high ? range.max : range.min;
    }
    const QString name = high ? QStringLiteral("max_temperature") : QStringLiteral("min_temperature");
    if (loop) {
        const double limit = loop->getAttributeValue(name);
        if (high ? x > limit : x < limit)
            return loop->getAttribute(name, nullptr, QString());
    }
    // The bound in the units the reading is shown in (millibar, not bar).
    if (const VNFormat* format = main ? main->getFormat() : nullptr)
        x = x * format->getScale() + format->getOffset();
    return QString::number(double(float(x)), 'f', 4);
}

QString VNAPI::getPidSensorCalHighLimit(QString* id)
{
    return calibrationLimit(id, true);
}

QString VNAPI::getPidSensorCalLowLimit(QString* id)
{
    return calibrationLimit(id, false);
}

// Whether value, given for the hot (high) or cold limit of loop, lies on the
// wrong side of the other limit: a cold limit above the hot one would raise
// Over Cooling at once with nothing wrong, and the hot limit could never
// hold without tripping the cold one. A value that is no number is left to
// the attribute to refuse.
static bool limitsCross(VNAbstractDevice* loop, bool high, const QString& value)
{
    if (!loop)
        return false;
    VNValue* limit = loop->getAttributes()->getAttribute(high ? QStringLiteral("max_temperature")
                                                              : QStringLiteral("min_temperature"));
    VNFormat* format = limit ? limit->getFormat() : nullptr;
    const double x = VNFormat::getUnscaledValue(value, format);
    const double other =
        loop->getAttributeValue(high ? QStringLiteral("min_temperature") : QStringLiteral("max_temperature"));
    if (std::isnan(x) || std::isnan(other) || (high ? x >= other : x <= other))
        return false;
    VN_WARNING("[CL] %s: %s limit %s refused, it lies %s the %s limit", VN_CSTR(loop->getUID(true)),
               high ? "hot" : "cold", VN_CSTR(value), high ? "below" : "above", high ? "cold" : "hot");
    return true;
}

QString VNAPI::setPidSensorCalHighLimit(QString* id, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (limitsCross(loop, true, value))
        return INVALID_TOKEN;
    return storeLoopLimit(loop, QStringLiteral("max_temperature"), value);
}

QString VNAPI::setPidSensorCalLowLimit(QString* id, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* loop = loopOf(m_currentDevice.data());
    if (limitsCross(loop, false, value))
        return INVALID_TOKEN;
    return storeLoopLimit(loop, QStringLiteral("min_temperature"), value);
}

QString VNAPI::getHtrMaxPower(QString* id)
{
    selectDevice(id);
    auto* heater = qobject_cast<VNHeaterController*>(m_currentDevice.data());
    return heater ? QString::number(double(heater->getMaxPower()), 'f', 4) : NOT_FOUND_TOKEN;
}

QString VNAPI::setSignalPercentOpen(QString* id, const QString& value)
{
    selectDevice(id);
    auto* valve = qobject_cast<VNGasFlowController*>(m_currentDevice.data());
    if (!valve)
        return NOT_FOUND_TOKEN;
    // The valve's motor still moving.
    if (valve->isBusy())
        return QStringLiteral("BUSY");
    // An opening that is no number, or beyond closed and fully open, is
    // refused, not taken as 0 % or clamped.
    bool ok = false;
    const double percent = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(percent) || percent < 0 || percent > 100)
        return INVALID_TOKEN;
    // The output of the loop the valve is paired with, which its opening
    // follows.
    VNAbstractSignal* opening = valve->getSignalByName(QStringLiteral("Percentage"));
    if (const QString lock = interlockAgainst(opening ? qobject_cast<VNAbstractSignal*>(opening->getLink()) : nullptr,
                                              percent);
        !lock.isEmpty())
        return interlockReply(valve, QStringLiteral("opening ") + value, lock);
    valve->setPercentage(percent);
    valve->saveToFile();
    return VALID_TOKEN;
}

// --- gas-jet switches ----------------------------------------------------------------

QString VNAPI::getCutoffState(QString*)
{
    VNAbstractSignal* cutOff = VNAbstractSignal::getSignal(CUT_OFF);
    return cutOff ? onOff(cutOff) : NOT_FOUND_TOKEN;
}

QString VNAPI::setCutoffState(QString*, const QString& value)
{
    VNAbstractSignal* cutOff = VNAbstractSignal::getSignal(CUT_OFF);
    if (!cutOff)
        return NOT_FOUND_TOKEN;
    if (value == QLatin1String("ON")) {
        cutOff->Continue();
        return VALID_TOKEN;
    }
    // Anything but "OFF" or a number reading 0 is refused and changes nothing.
    bool ok = false;
    const double x = value.toDouble(&ok);
    if (value != QLatin1String("OFF") && !(ok && x == 0))
        return INVALID_TOKEN;
    cutOff->setValue(0, 1);
    return VALID_TOKEN;
}

QString VNAPI::getFlwSpeed(QString*)
{
    VNAbstractSignal* fastCool = VNAbstractSignal::getSignal(FAST_COOL);
    return fastCool ? onOff(fastCool) : NOT_FOUND_TOKEN;
}

QString VNAPI::setFlwSpeed(QString* id, const QString& value)
{
    m_currentSignal = VNAbstractSignal::getSignal(FAST_COOL);
    return setSignalValue(id, value);
}

// --- level meter readings ---------------------------------------------------------------

QString VNAPI::getSignalHelLevel(QString* id)
{
    selectDevice(id);
    QString name = QStringLiteral("He Level");
    return getSignalValue(&name);
}

QString VNAPI::getSignalNitLevel(QString* id)
{
    selectDevice(id);
    QString name = QStringLiteral("N2 Level");
    return getSignalValue(&name);
}

QString VNAPI::getSignalNitFrequency(QString* id)
{
    selectDevice(id);
    VNAbstractDevice* meter = m_currentDevice.data();
    if (!meter || meter->getTypeFlag() != QLatin1String("L"))
        return NOT_FOUND_TOKEN;
    const double full = meter->getAttribute(QStringLiteral("nitrogen.frequency.full"), nullptr, QStringLiteral("0"))
                            .toDouble();
    const double zero = meter->getAttribute(QStringLiteral("nitrogen.frequency.zero"), nullptr, QStringLiteral("0"))
                            .toDouble();
    VNAbstractSignal* level = meter->getSignalByName(QStringLiteral("N2 Level"));
    const double percent = level ? level->getValue() : 0;
    return QString::number(zero + percent * (full - zero) / 100, 'g', 6);
}

} // namespace VNModel
