// User and password handlers: the connection's user level, log-in and the
// password of the level.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::idUser(QString* id)
{
    return VNAPIManager::idUser(id);
}

QString VNAPI::getPassword(QString* id)
{
    return VNAPIManager::getPassword(id);
}

QString VNAPI::setPassword(QString* id, const QString& value)
{
    return VNAPIManager::setPassword(id, value);
}

QString VNAPI::getUser(QString* id)
{
    return VNAPIManager::getUser(id);
}

QString VNAPI::setUserName(QString* id, const QString& value)
{
    return VNAPIManager::setUserName(id, value);
}

} // namespace VNModel
