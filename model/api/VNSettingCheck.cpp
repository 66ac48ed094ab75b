#include "VNSettingCheck.h"

#include "VNSystemInterface.h"

namespace VNModel {

bool isAcceptableSetting(const QString& attribute, const QString& value)
{
    if (attribute == QLatin1String("ethernet.ip") || attribute == QLatin1String("ethernet.subnet") ||
        attribute == QLatin1String("ethernet.gateway"))
        return VNSystemInterface::isIPv4Address(value);
    if (attribute == QLatin1String("ethernet.dhcp"))
        return value == QLatin1String("ON") || value == QLatin1String("OFF");
    return true;
}

} // namespace VNModel
