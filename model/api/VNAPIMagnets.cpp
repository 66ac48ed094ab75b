// Magnet group and shim supply handlers.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::getMagnetSigCurrentRate(QString* id)
{
    return VNAPIManager::getMagnetSigCurrentRate(id);
}

QString VNAPI::getMagnetSigFieldRate(QString* id)
{
    return VNAPIManager::getMagnetSigFieldRate(id);
}

QString VNAPI::getMagnetSigSwitchHeaterStatus(QString* id)
{
    return VNAPIManager::getMagnetSigSwitchHeaterStatus(id);
}

QString VNAPI::setMagnetSigSwitchHeaterStatus(QString* id, const QString& value)
{
    return VNAPIManager::setMagnetSigSwitchHeaterStatus(id, value);
}

bool VNAPI::statMagnetSigSwitchHeaterStatus(QString* id, const QString& value)
{
    return VNAPIManager::statMagnetSigSwitchHeaterStatus(id, value);
}

QString VNAPI::getMagnetSigSwitchHeaterStatusForce(QString* id)
{
    return VNAPIManager::getMagnetSigSwitchHeaterStatusForce(id);
}

QString VNAPI::setMagnetSigSwitchHeaterStatusForce(QString* id, const QString& value)
{
    return VNAPIManager::setMagnetSigSwitchHeaterStatusForce(id, value);
}

bool VNAPI::statMagnetSigSwitchHeaterStatusForce(QString* id, const QString& value)
{
    return VNAPIManager::statMagnetSigSwitchHeaterStatusForce(id, value);
}

QString VNAPI::getMagnetSigPsuAction(QString* id)
{
    return VNAPIManager::getMagnetSigPsuAction(id);
}

QString VNAPI::setMagnetSigPsuAction(QString* id, const QString& value)
{
    return VNAPIManager::setMagnetSigPsuAction(id, value);
}

bool VNAPI::statMagnetSigPsuAction(QString* id, const QString& value)
{
    return VNAPIManager::statMagnetSigPsuAction(id, value);
}

QString VNAPI::getShimPsuRequestedMode(QString* id)
{
    return VNAPIManager::getShimPsuRequestedMode(id);
}

QString VNAPI::setShimPsuRequestedMode(QString* id, const QString& value)
{
    return VNAPIManager::setShimPsuRequestedMode(id, value);
}

bool VNAPI::statShimPsuRequestedMode(QString* id, const QString& value)
{
    return VNAPIManager::statShimPsuRequestedMode(id, value);
}

QString VNAPI::getRequestedShimGroup(QString* id)
{
    return VNAPIManager::getRequestedShimGroup(id);
}

QString VNAPI::setRequestedShimGroup(QString* id, const QString& value)
{
    return VNAPIManager::setRequestedShimGroup(id, value);
}

bool VNAPI::statRequestedShimGroup(QString* id, const QString& value)
{
    return VNAPIManager::statRequestedShimGroup(id, value);
}

} // namespace VNModel
