// Checks of unit settings that remote commands may set and that the system
// later applies to the operating system: the Ethernet address, mask and
// gateway take only dotted quads (four decimal octets 0-255, the mask's ones
// leading), the port 1-65535, DHCP only "ON" or "OFF", the serial rate only
// a rate of the port as the line reads it (VNSerialInterface::parseBaudRate:
// "+9600" and "09600" are stored 9600, "9600.0" is refused). Other settings are
// not checked here. The text to store goes to *stored: addresses and ports
// in their plain decimal form ("192.168.001.050" is stored "192.168.1.50").
//
// The instrument's own address must be one a host can have: not 0.x, not
// loopback (127.x), not multicast or above (224.0.0.0 on), and neither the
// subnet's own address nor its broadcast address under the mask. A mask
// leaves room for two hosts at least (255.255.255.252 or wider). The address
// is checked against the mask in force (current(), when given, tells the
// other settings' values), and a new mask against the address in force.
//
// The gateway follows one rule wherever it is set (web form, remote
// command, settings screen): "0.0.0.0" stands for no gateway; any other
// must be an address a host can have under the mask, inside the subnet of
// the instrument's address and not that address itself (checked against
// the address and mask in force, as far as they are usable). The three are
// checked together whatever is set last: a new address or mask is refused
// when it would leave the gateway in force outside the subnet or on the
// instrument's own address.
#pragma once

#include <QString>

#include <functional>

namespace VNModel {

// The current value of a unit setting by its key.
using VNSettingLookup = std::function<QString(const QString& key)>;

bool isAcceptableSetting(const QString& attribute, const QString& value, QString* stored = nullptr,
                         const VNSettingLookup& current = {}, QString* why = nullptr);
// Why the plain dotted quad cannot be this instrument's address under the
// mask (a plain usable mask, or empty when none is known); empty when it can.
QString hostAddressFault(const QString& address, const QString& mask = QString());
// Why the dotted quad cannot be the gateway of an instrument at address
// under mask (either left out of the check when empty or unusable); empty
// when it can ("0.0.0.0", no gateway, always can).
QString gatewayFault(const QString& gateway, const QString& address = QString(), const QString& mask = QString());
// Why the text cannot be a subnet mask; empty when it can.
QString netmaskFault(const QString& mask);

} // namespace VNModel
