// System handlers: version, serial number and board revision, clock, free
// flash and memory, reboot, command sequences and firmware updates.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::getMainBoardRevision(QString* id)
{
    return VNAPIManager::getMainBoardRevision(id);
}

QString VNAPI::getSoftwareVersion(QString* id)
{
    return VNAPIManager::getSoftwareVersion(id);
}

bool VNAPI::statSoftwareVersion(QString* id, const QString& value)
{
    return VNAPIManager::statSoftwareVersion(id, value);
}

QString VNAPI::getUnitSerialNumber(QString* id)
{
    return VNAPIManager::getUnitSerialNumber(id);
}

QString VNAPI::getTime(QString* id)
{
    return VNAPIManager::getTime(id);
}

QString VNAPI::setTime(QString* id, const QString& value)
{
    return VNAPIManager::setTime(id, value);
}

bool VNAPI::statTime(QString* id, const QString& value)
{
    return VNAPIManager::statTime(id, value);
}

QString VNAPI::getDate(QString* id)
{
    return VNAPIManager::getDate(id);
}

QString VNAPI::setDate(QString* id, const QString& value)
{
    return VNAPIManager::setDate(id, value);
}

bool VNAPI::statDate(QString* id, const QString& value)
{
    return VNAPIManager::statDate(id, value);
}

QString VNAPI::getFreeDiskSpace(QString* id)
{
    return VNAPIManager::getFreeDiskSpace(id);
}

QString VNAPI::setReset(QString* id, const QString& value)
{
    return VNAPIManager::setReset(id, value);
}

QString VNAPI::setCommand(QString* id, const QString& value)
{
    return VNAPIManager::setCommand(id, value);
}

QString VNAPI::setUpdate(QString* id, const QString& value)
{
    return VNAPIManager::setUpdate(id, value);
}

} // namespace VNModel
