// Device, unit and screen attributes, attributes by path, status word,
// calibration and the screen lock.
#include "VNAPI.h"
#include "VNSettingCheck.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNMagnetGroup.h"
#include "VNSensor.h"
#include "VNSignalHal.h"
#include "VNTemperatureSensor.h"
#include "VNUTFCodec.h"

#include <cmath>

namespace VNModel {

namespace {


// A signal registered under the name, else an attribute by "set.name".
VNValue* valueByPath(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    if (VNAbstractSignal* signal = VNAbstractSignal::getSignal(path))
        return signal;
    return VNAttributes::getAttributeSignal(path);
}

bool isHeaterController(VNAbstractDevice* device)
{
    return device && device->getTypeFlag() == QLatin1String("H");
}

// Sets a unit attribute, stores the unit's attributes and brings the
// channels up to date. A change the unit's file cannot take (a full disk)
// would be gone at the next start (the display units only act then): it is
// put back, logged and answered NOT_RDY. Else the set's reply: VALID, or
// refused for a value the attribute does not take.
QString setAndSaveUnit(VNAbstractUnit* unit, const QString& name, const QString& value, bool refresh,
                       const QString& refused)
{
    const QString before = unit->getAttribute(name);
    const int result = unit->setAttribute(name, value);
    if (result < 0)
        return refused;
    // A unit without a file of its own (nothing to keep) takes it as it is.
    if (!unit->saveConfig() && result > 0 && !unit->getConfigFile().isEmpty()) {
        unit->setAttribute(name, before);
        VN_WARNING("%s %s not taken, the unit's file could not be written (%s): it stays %s", VN_CSTR(name),
                   VN_CSTR(value.left(200)), VN_CSTR(unit->getConfigFile()), VN_CSTR(before.left(200)));
        return NOT_READY_TOKEN;
    }
    if (refresh)
        unit->refreshChannels();
    return VALID_TOKEN;
}

} // namespace

// --- device attributes --------------------------------------------------------

QString VNAPI::getDeviceAttribute(QString* id)
{
    const QString name = nodeAttribute();
    return name.isEmpty() ? INVALID_TOKEN : getDeviceAttribute(id, name);
}

QString VNAPI::setDeviceAttribute(QString* id, const QString& value)
{
    const QString name = nodeAttribute();
    return name.isEmpty() ? INVALID_TOKEN : setDeviceAttribute(id, name, value);
}

QString VNAPI::getDeviceAttribute(QString* id, const QString& name)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!device)
        return NOT_FOUND_TOKEN;
    return device->getAttribute(name, nodeFormat(), NOT_FOUND_TOKEN);
}

QString VNAPI::setDeviceAttribute(QString* id, const QString& name, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!device)
        return NOT_FOUND_TOKEN;
    // A magnet group's switch heater is one of its unit's supplies (or a
    // temperature loop): a name that is none of them, mistyped or in the
    // wrong case, would leave the magnet without its switch heater.
    if (auto* g = qobject_cast<VNMagnetGroup*>(device);
        g && !g->isRemote() && name == MAGNET_PSU_HEATER && !g->isHeaterSource(value)) {
        VN_WARNING("[MPSU] %s: switch heater supply \"%s\" refused - no magnet supply of this unit has that name",
                   VN_CSTR(g->getUID(true)), VN_CSTR(value));
        return INVALID_TOKEN;
    }
    int result;
    const QString before = device->getAttributes()->value(name);
    const double number = nodeFormat() ? nodeFormat()->toNumber(value) : std::nan("");
    if (!std::isnan(number))
        result = device->setAttributeValue(name, number);
    else
        result = device->setAttribute(name, value, false);
    if (result < 0)
        return INVALID_TOKEN;
    if (result > 0 && !keepSetting(device, name, value)) {
        device->setAttribute(name, before, false);
        return NOT_READY_TOKEN;
    }
    return VALID_TOKEN;
}

bool VNAPI::statDeviceAttribute(QString* id, const QString& value)
{
    const QString name = nodeAttribute();
    if (name.isEmpty())
        return false;
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!device)
        return false;
    const int result = storeReply(device, name, value);
    if (result > 0)
        device->saveToFile();
    if (VNAbstractUnit* unit = localUnit())
        unit->refreshChannels();
    return result >= 0;
}

int VNAPI::storeReply(VNAbstractDevice* device, const QString& name, const QString& value)
{
    // A reply carries the value as the node shows it (a short list token,
    // ON/OFF); it is stored without being sent back.
    VNFormat* format = nodeFormat();
    const double number = format ? format->toNumber(value) : std::nan("");
    if (!std::isnan(number) && device->getAttributes()->getAttribute(name))
        return device->getAttributes()->updateValue(name, number);
    return device->setAttribute(name, value, true);
}

QString VNAPI::getNickname(QString* id)
{
    return getDeviceAttribute(id, QStringLiteral("nickname"));
}

QString VNAPI::setNickname(QString* id, const QString& value)
{
    return setDeviceAttribute(id, QStringLiteral("nickname"), value);
}

QString VNAPI::getDeviceStatus(QString* id)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!device)
        return NOT_FOUND_TOKEN;
    return QString::number(device->getStatus(), 16).toUpper();
}

bool VNAPI::statDeviceStatus(QString* id, const QString& value)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!device)
        return false;
    bool ok = false;
    const uint word = value.toUInt(&ok, 16);
    device->setStatusWord(ok ? word : 0);
    return ok;
}

QString VNAPI::setCalibration(QString* id, const QString&)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!qobject_cast<VNPIDSensor*>(device) && !isHeaterController(device))
        return NOT_FOUND_TOKEN;
    device->startCalibration();
    return VALID_TOKEN;
}

QString VNAPI::getCalibration(QString* id)
{
    selectDevice(id);
    VNAbstractDevice* device = m_currentDevice.data();
    if (!device)
        return INVALID_TOKEN;
    const bool temperature = qobject_cast<VNTemperatureSensor*>(device);
    if (!temperature && !isHeaterController(device))
        return INVALID_TOKEN;
    if (device->calibrationActive())
        return QStringLiteral("0");
    auto* hal = qobject_cast<VNSignalHal*>(device->getHal());
    if (!hal)
        return INVALID_TOKEN;
    const QString text = hal->getValueString(QStringLiteral("last_cal_time"), 0);
    return text.isEmpty() ? NOT_FOUND_TOKEN : text;
}

// --- unit and screen attributes ---------------------------------------------------

QString VNAPI::getUnitAttribute(QString*)
{
    VNAbstractUnit* unit = localUnit();
    const QString name = nodeAttribute();
    if (!unit || name.isEmpty())
        return NOT_FOUND_TOKEN;
    return unit->getAttribute(name, nodeFormat());
}

QString VNAPI::setUnitAttribute(QString*, const QString& value)
{
    VNAbstractUnit* unit = localUnit();
    const QString name = nodeAttribute();
    if (!unit || name.isEmpty())
        return NOT_FOUND_TOKEN;
    return setAndSaveUnit(unit, name, value, true, NOT_FOUND_TOKEN);
}

bool VNAPI::statUnitAttribute(QString*, const QString& value)
{
    const QString name = nodeAttribute();
    VNAbstractUnit* unit = remoteUnit();
    if (!unit || name.isEmpty() || unit->setAttribute(name, value) < 0)
        return false;
    if (VNAbstractUnit* local = localUnit())
        local->refreshChannels();
    return true;
}

QString VNAPI::getScreenAttribute(QString* id)
{
    if (!localUnit() || nodeAttribute().isEmpty())
        return INVALID_TOKEN;
    return getUnitAttribute(id);
}

QString VNAPI::setScreenAttribute(QString*, const QString& value)
{
    VNAbstractUnit* unit = localUnit();
    const QString name = nodeAttribute();
    // Network settings go to the operating system later: only their forms,
    // in plain numbers, and only an address a host can have under the mask.
    QString stored;
    if (!unit || name.isEmpty())
        return INVALID_TOKEN;
    const VNSettingLookup current = [unit](const QString& key) { return unit->getAttribute(key); };
    if (!isAcceptableSetting(name, value, &stored, current))
        return INVALID_TOKEN;
    return setAndSaveUnit(unit, name, stored, false, INVALID_TOKEN);
}

bool VNAPI::statScreenAttribute(QString* id, const QString& value)
{
    return statUnitAttribute(id, value);
}

QString VNAPI::setScreenLock(QString*, const QString& value)
{
    const bool on = value == QLatin1String("ON");
    if (!on && value != QLatin1String("SOFT"))
        return INVALID_TOKEN;
    VNAbstractUnit* unit = localUnit();
    if (!unit)
        return INVALID_TOKEN;
    // A list attribute: its first item ("OFF") reads as 0; missing, as no number.
    VNAttributes* attributes = unit->getAttributes();
    const double lock =
        attributes->getAttribute(COMMS_LOCK) ? attributes->floatValue(COMMS_LOCK, false, std::nan("")) : std::nan("");
    if (lock == 0)
        unit->setAttribute(COMMS_LOCK, QStringLiteral("ON"));
    emit unit->screenLock(on);
    return VALID_TOKEN;
}

// --- attributes and signals by path ------------------------------------------------

QString VNAPI::getAttributeValue(QString*)
{
    VNValue* target = valueByPath(nodeAttribute());
    return target ? target->toString(nullptr) : INVALID_TOKEN;
}

QString VNAPI::setAttributeValue(QString*, const QString& value)
{
    VNValue* target = valueByPath(nodeAttribute());
    return target && target->setData(value, 1) >= 0 ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statAttributeValue(QString*, const QString& value)
{
    VNValue* target = valueByPath(nodeAttribute());
    return target && target->refreshData(value) >= 0;
}

} // namespace VNModel
