/*
 * Decides whether a network or serial setting may be stored, and says why when it may not. The
 * fault functions return an empty string for an acceptable value and a phrase otherwise; they
 * build on each other, from mask to host address to gateway. isAcceptableSetting picks the check
 * by the setting's key and adds the values in force, so that address, mask and gateway still fit
 * together after a change. The phrases are also placed after an address in longer messages, so a
 * new one must read well there.
 */
#include "VNSettingCheck.h"

#include "VNSerialInterface.h"
#include "VNSystemInterface.h"

#include <QStringList>

namespace VNModel {

namespace {
quint32 toNumber(const QString& plain)
{
    quint32 n = 0;
    for (const QString& part : plain.split(QLatin1Char('.')))
        n = (n << 8) | quint32(part.toUInt(nullptr, 10));
    return n;
}
} // namespace

QString netmaskFault(const QString& mask)
{
    QString plain;
    if (!VNSystemInterface::plainIPv4(mask, &plain) || !VNSystemInterface::isNetmask(plain))
        return QStringLiteral("not a subnet mask");
    // A subnet of one or two addresses has no room beside its own and its
    // broadcast address.
    if (~toNumber(plain) < 3)
        return QStringLiteral("leaves no address for a host");
    return QString();
}

QString hostAddressFault(const QString& address, const QString& mask)
{
    QString plain;
    if (!VNSystemInterface::plainIPv4(address, &plain))
        return QStringLiteral("not an address");
    const quint32 ip = toNumber(plain);
    const quint32 first = ip >> 24;
    if (first == 0)
        return QStringLiteral("0.x is no host's address");
    if (first == 127)
        return QStringLiteral("a loopback address");
    if (first >= 224)
        return QStringLiteral("a multicast or reserved address");
    // A missing or unusable mask skips the subnet checks instead of failing the address.
    if (!mask.isEmpty() && netmaskFault(mask).isEmpty()) {
        const quint32 hosts = ~toNumber(mask);
        if ((ip & hosts) == 0)
            return QStringLiteral("the subnet's own address under mask ") + mask;
        if ((ip & hosts) == hosts)
            return QStringLiteral("the subnet's broadcast address under mask ") + mask;
    }
    return QString();
}

QString gatewayFault(const QString& gateway, const QString& address, const QString& mask)
{
    QString plain;
    if (!VNSystemInterface::plainIPv4(gateway, &plain))
        return QStringLiteral("not an address");
    // Must come before hostAddressFault, which would refuse it for its first octet 0.
    if (plain == QLatin1String("0.0.0.0"))
        return QString();
    QString plainMask;
    const bool maskKnown = VNSystemInterface::plainIPv4(mask, &plainMask) && netmaskFault(plainMask).isEmpty();
    if (!maskKnown)
        plainMask.clear();
    const QString fault = hostAddressFault(plain, plainMask);
    if (!fault.isEmpty())
        return fault;
    QString plainAddress;
    // With no usable address of its own to compare with, the gateway has passed all that can be
    // checked.
    if (!VNSystemInterface::plainIPv4(address, &plainAddress) || !hostAddressFault(plainAddress, plainMask).isEmpty())
        return QString();
    if (plain == plainAddress)
        return QStringLiteral("the instrument's own address");
    if (maskKnown && (toNumber(plain) & toNumber(plainMask)) != (toNumber(plainAddress) & toNumber(plainMask)))
        return QStringLiteral("outside the subnet of ") + plainAddress + QStringLiteral(" under mask ") + plainMask;
    return QString();
}

// *why is written in either case, empty on success; *stored is written only on success. A key not
// named below passes with its text unchanged.
bool isAcceptableSetting(const QString& attribute, const QString& value, QString* stored,
                         const VNSettingLookup& current, QString* why)
{
    QString plain = value;
    QString fault;
    // Without a lookup each setting reads as empty, and the checks against values in force drop
    // out.
    auto now = [&current](const QString& key) { return current ? current(key) : QString(); };
    // The gateway in force must stay a gateway of the new address or mask;
    // one that could be no host's gateway at all (the placeholder
    // "255.255.255.255" of a unit never configured) sets no route anyway.
    auto gatewayKept = [&now](const QString& address, const QString& mask) {
        const QString gateway = now(QStringLiteral("ethernet.gateway"));
        if (!gatewayFault(gateway).isEmpty())
            return QString();
        const QString fault = gatewayFault(gateway, address, mask);
        return fault.isEmpty() ? fault
                               : QStringLiteral("leaves the gateway ") + gateway + QLatin1Char(' ') + fault +
                                     QStringLiteral(" (set the gateway first, or 0.0.0.0 for none)");
    };
    if (attribute == QLatin1String("ethernet.ip")) {
        if (!VNSystemInterface::plainIPv4(value, &plain))
            fault = QStringLiteral("not an address");
        else
            fault = hostAddressFault(plain, now(QStringLiteral("ethernet.subnet")));
        // Runs only once the address itself has passed, so plain is then a proper dotted quad.
        if (fault.isEmpty())
            fault = gatewayKept(plain, now(QStringLiteral("ethernet.subnet")));
    } else if (attribute == QLatin1String("ethernet.gateway")) {
        fault = gatewayFault(value, now(QStringLiteral("ethernet.ip")), now(QStringLiteral("ethernet.subnet")));
        if (fault.isEmpty())
            VNSystemInterface::plainIPv4(value, &plain);
    } else if (attribute == QLatin1String("ethernet.subnet")) {
        fault = netmaskFault(value);
        if (fault.isEmpty()) {
            VNSystemInterface::plainIPv4(value, &plain);
            // The address in force, when usable at all, must stay usable.
            const QString address = now(QStringLiteral("ethernet.ip"));
            if (hostAddressFault(address).isEmpty() && !hostAddressFault(address, plain).isEmpty())
                fault = QStringLiteral("makes the address ") + address + QLatin1Char(' ') +
                        hostAddressFault(address, plain);
            if (fault.isEmpty())
                fault = gatewayKept(address, plain);
        }
    } else if (attribute == QLatin1String("rs232.baud")) {
        // Read as the line reads it: stored as the whole number it runs.
        int rate = 0;
        if (VNSerialInterface::parseBaudRate(value, &rate))
            plain = QString::number(rate);
        else
            fault = QStringLiteral("not a rate of the port");
    } else if (attribute == QLatin1String("ethernet.port")) {
        if (!VNSystemInterface::plainPort(value, &plain))
            fault = QStringLiteral("not a port from 1 to 65535");
    } else if (attribute == QLatin1String("ethernet.dhcp")) {
        // The comparison is exact, so "on" is refused.
        if (value != QLatin1String("ON") && value != QLatin1String("OFF"))
            fault = QStringLiteral("neither ON nor OFF");
    }
    if (why)
        *why = fault;
    if (fault.isEmpty() && stored)
        *stored = plain;
    return fault.isEmpty();
}

} // namespace VNModel
