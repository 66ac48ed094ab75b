// Signal handlers: value, control value, state, name, description, unit
// and the per-connection filter signal.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::getSignalValue(QString* id)
{
    return VNAPIManager::getSignalValue(id);
}

QString VNAPI::setSignalValue(QString* id, const QString& value)
{
    return VNAPIManager::setSignalValue(id, value);
}

bool VNAPI::statSignalValue(QString* id, const QString& value)
{
    return VNAPIManager::statSignalValue(id, value);
}

QString VNAPI::getControlSignalValue(QString* id)
{
    return VNAPIManager::getControlSignalValue(id);
}

QString VNAPI::setControlSignalValue(QString* id, const QString& value)
{
    return VNAPIManager::setControlSignalValue(id, value);
}

bool VNAPI::statControlSignalValue(QString* id, const QString& value)
{
    return VNAPIManager::statControlSignalValue(id, value);
}

QString VNAPI::getSignalState(QString* id)
{
    return VNAPIManager::getSignalState(id);
}

QString VNAPI::setSignalState(QString* id, const QString& value)
{
    return VNAPIManager::setSignalState(id, value);
}

QString VNAPI::getSignalFilter(QString* id)
{
    return VNAPIManager::getSignalFilter(id);
}

QString VNAPI::setSignalFilter(QString* id, const QString& value)
{
    return VNAPIManager::setSignalFilter(id, value);
}

QString VNAPI::getSignalType(QString* id)
{
    return VNAPIManager::getSignalType(id);
}

QString VNAPI::setSignalType(QString* id, const QString& value)
{
    return VNAPIManager::setSignalType(id, value);
}

QString VNAPI::getSignalName(QString* id)
{
    return VNAPIManager::getSignalName(id);
}

QString VNAPI::setSignalName(QString* id, const QString& value)
{
    return VNAPIManager::setSignalName(id, value);
}

QString VNAPI::getSignalDesc(QString* id)
{
    return VNAPIManager::getSignalDesc(id);
}

QString VNAPI::setSignalDesc(QString* id, const QString& value)
{
    return VNAPIManager::setSignalDesc(id, value);
}

} // namespace VNModel
