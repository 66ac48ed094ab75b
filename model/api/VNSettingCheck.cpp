#include "VNSettingCheck.h"

#include "VNSystemInterface.h"

namespace VNModel {

bool isAcceptableSetting(const QString& attribute, const QString& value, QString* stored)
{
    QString plain = value;
    bool ok = true;
    if (attribute == QLatin1String("ethernet.ip") || attribute == QLatin1String("ethernet.gateway"))
        ok = VNSystemInterface::plainIPv4(value, &plain);
    else if (attribute == QLatin1String("ethernet.subnet"))
        ok = VNSystemInterface::plainIPv4(value, &plain) && VNSystemInterface::isNetmask(plain);
    else if (attribute == QLatin1String("ethernet.port"))
        ok = VNSystemInterface::plainPort(value, &plain);
    else if (attribute == QLatin1String("ethernet.dhcp"))
        ok = value == QLatin1String("ON") || value == QLatin1String("OFF");
    if (ok && stored)
        *stored = plain;
    return ok;
}

} // namespace VNModel
