// Checks of unit settings that remote commands may set and that the system
// later applies to the operating system: the Ethernet address, mask and
// gateway take only dotted quads (four decimal octets 0-255, the mask's ones
// leading), the port 1-65535, DHCP only "ON" or "OFF". Other settings are
// not checked here. The text to store goes to *stored: addresses and ports
// in their plain decimal form ("192.168.001.050" is stored "192.168.1.50").
#pragma once

#include <QString>

namespace VNModel {

bool isAcceptableSetting(const QString& attribute, const QString& value, QString* stored = nullptr);

} // namespace VNModel
