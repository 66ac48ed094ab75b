// Identification and selection: *IDN?, device and signal identifiers,
// verbs from a node, sample values of settings.
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::idSignal(QString* id)
{
    return VNAPIManager::idSignal(id);
}

QString VNAPI::idDevice(QString* id)
{
    return VNAPIManager::idDevice(id);
}

QString VNAPI::idAction(QString* id)
{
    return VNAPIManager::idAction(id);
}

QString VNAPI::idSystem(const QString& separator)
{
    return VNAPIManager::idSystem(separator);
}

QStringList VNAPI::getOptionsList(const QString& name, bool valid, VNFormat* format)
{
    return VNAPIManager::getOptionsList(name, valid, format);
}

} // namespace VNModel
