// Catalogue, alarm list and bulk attribute and signal exchange.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::getCatalog(QString* id)
{
    return VNAPIManager::getCatalog(id);
}

bool VNAPI::statCatalog(QString* id, const QString& value)
{
    return VNAPIManager::statCatalog(id, value);
}

QString VNAPI::getAlarms(QString* id)
{
    return VNAPIManager::getAlarms(id);
}

bool VNAPI::statAlarms(QString* id, const QString& value)
{
    return VNAPIManager::statAlarms(id, value);
}

QString VNAPI::getAllAttributes(QString* id)
{
    return VNAPIManager::getAllAttributes(id);
}

QString VNAPI::setAllAttributes(QString* id, const QString& value)
{
    return VNAPIManager::setAllAttributes(id, value);
}

bool VNAPI::statAllAttributes(QString* id, const QString& value)
{
    return VNAPIManager::statAllAttributes(id, value);
}

QString VNAPI::getAllSignals(QString* id)
{
    return VNAPIManager::getAllSignals(id);
}

bool VNAPI::statAllSignals(QString* id, const QString& value)
{
    return VNAPIManager::statAllSignals(id, value);
}

} // namespace VNModel
