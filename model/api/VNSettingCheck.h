// Checks of unit settings that remote commands may set and that the system
// later applies to the operating system: the Ethernet address, mask and
// gateway take only dotted quads (four decimal octets 0-255), DHCP only "ON"
// or "OFF". Other settings are not checked here.
#pragma once

#include <QString>

namespace VNModel {

bool isAcceptableSetting(const QString& attribute, const QString& value);

} // namespace VNModel
