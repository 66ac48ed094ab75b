// Device, unit and screen attributes, attributes by path, status word,
// calibration and the screen lock.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::getScreenAttribute(QString* id)
{
    return VNAPIManager::getScreenAttribute(id);
}

QString VNAPI::setScreenAttribute(QString* id, const QString& value)
{
    return VNAPIManager::setScreenAttribute(id, value);
}

bool VNAPI::statScreenAttribute(QString* id, const QString& value)
{
    return VNAPIManager::statScreenAttribute(id, value);
}

QString VNAPI::getUnitAttribute(QString* id)
{
    return VNAPIManager::getUnitAttribute(id);
}

QString VNAPI::setUnitAttribute(QString* id, const QString& value)
{
    return VNAPIManager::setUnitAttribute(id, value);
}

bool VNAPI::statUnitAttribute(QString* id, const QString& value)
{
    return VNAPIManager::statUnitAttribute(id, value);
}

QString VNAPI::setScreenLock(QString* id, const QString& value)
{
    return VNAPIManager::setScreenLock(id, value);
}

QString VNAPI::getNickname(QString* id)
{
    return VNAPIManager::getNickname(id);
}

QString VNAPI::setNickname(QString* id, const QString& value)
{
    return VNAPIManager::setNickname(id, value);
}

QString VNAPI::getAttributeValue(QString* id)
{
    return VNAPIManager::getAttributeValue(id);
}

QString VNAPI::setAttributeValue(QString* id, const QString& value)
{
    return VNAPIManager::setAttributeValue(id, value);
}

bool VNAPI::statAttributeValue(QString* id, const QString& value)
{
    return VNAPIManager::statAttributeValue(id, value);
}

QString VNAPI::getDeviceStatus(QString* id)
{
    return VNAPIManager::getDeviceStatus(id);
}

bool VNAPI::statDeviceStatus(QString* id, const QString& value)
{
    return VNAPIManager::statDeviceStatus(id, value);
}

QString VNAPI::getDeviceAttribute(QString* id)
{
    return VNAPIManager::getDeviceAttribute(id);
}

QString VNAPI::setDeviceAttribute(QString* id, const QString& value)
{
    return VNAPIManager::setDeviceAttribute(id, value);
}

bool VNAPI::statDeviceAttribute(QString* id, const QString& value)
{
    return VNAPIManager::statDeviceAttribute(id, value);
}

QString VNAPI::getCalibration(QString* id)
{
    return VNAPIManager::getCalibration(id);
}

QString VNAPI::setCalibration(QString* id, const QString& value)
{
    return VNAPIManager::setCalibration(id, value);
}

QString VNAPI::getDeviceAttribute(QString* id, const QString& name)
{
    return VNAPIManager::getDeviceAttribute(id, name);
}

QString VNAPI::setDeviceAttribute(QString* id, const QString& name, const QString& value)
{
    return VNAPIManager::setDeviceAttribute(id, name, value);
}

} // namespace VNModel
