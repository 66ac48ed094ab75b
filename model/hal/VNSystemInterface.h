// The one place that runs operating-system commands: setting the clock and
// the hardware clock, bringing Ethernet up and down or giving it a static
// address and its default route, rebooting and powering off, and reading the
// network settings back.
//
// Commands built from caller text never pass through a shell: they run as
// argument vectors (runArguments), after their arguments are checked against
// the forms the commands take; text that does not fit is refused with a
// warning and false. executeSystemCmd keeps a shell for the program's own
// fixed command texts (pipelines included) and must not be given outside
// text. Failures are logged with the status in the form system() reports it
// (exit code 1 is 256).
//
// In hardware simulation ("-sim") the clock, hardware clock, network, reboot
// and power-off commands are logged, not run, and report success; a clock
// set there becomes an offset from the host's clock that currentDateTime
// adds (the host's clock never changes).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace VNModel {

extern const QString SYSTEM_DATE_CMD;          // "date "
extern const QString SYSTEM_GET_DATE_CMD;      // "date +%Y%m%d "
extern const QString SYSTEM_GET_TIME_CMD;      // "date +%T "
extern const QString SYSTEM_SET_DATE_CMD;      // "date -s "
extern const QString SYSTEM_SET_TIME_CMD;      // "date +%T -s "
extern const QString SYSTEM_SET_HWCLOCK_CMD;   // "hwclock -f /dev/rtc0 -w"
extern const QString SYSTEM_DISABLE_ETHERNET;  // "ifdown eth0 "
extern const QString SYSTEM_ENABLE_ETHERNET;   // "ifup eth0 "
extern const QString SYSTEM_CONFIG_ETHERNET;   // "ifconfig eth0 "
extern const QString SYSTEM_ENABLE_DHCP;       // "ifup eth0 "
extern const QString SYSTEM_SHUTDOWN;          // "poweroff"
extern const QString SYSTEM_REBOOT;            // "reboot"
extern const QString ETHERNET_FILE;            // "Ethernet"

class VNSystemInterface : public QObject
{
    Q_OBJECT

public:
    static VNSystemInterface* getInstance();

    // Runs a fixed command text through the shell and waits; true on exit
    // status 0, else the warning "system() command failed".
    static bool executeSystemCmd(const QString& command);
    // Runs a program (looked up on PATH) with its arguments, no shell;
    // true on exit status 0. The failure warning shows the words joined
    // by blanks and the status in system()'s form.
    static bool runArguments(const QStringList& arguments);

    // date MMddhhmm[[yy]yy][.ss]
    bool setSystemClock(const QString& arguments);
    // date -s yyyy.MM.dd-hh:mm:ss
    bool setSystemClockDate(const QString& date);
    // date +%T -s h:mm:ss
    bool setSystemClockTime(const QString& time);
    bool updateHWClock();
    bool enableEthernet(bool on);
    // ifconfig eth0 ADDRESS netmask MASK broadcast BROADCAST, the broadcast
    // address made from the two (ADDRESS | ~MASK), then a default route
    // through GATEWAY ("route add default gw GATEWAY dev eth0"); "0.0.0.0"
    // is no gateway and sets no route. All dotted quads; a gateway that is
    // no other host of the subnet sets no route and gives false.
    bool configureEthernetStaticIp(const QString& address, const QString& mask, const QString& gateway);
    bool configureEthernetDhcp();
    bool resetSystem();
    bool powerDownSystem();
    // Reads address, mask and gateway back (scratch files "Ethernet" and
    // "gateway" in the working directory); a failed address step keeps the
    // members; the gateway is the default route's, "0.0.0.0" without one.
    void getEthernetAddress();
    // The same read-back for a caller of its own: the values found (dotted
    // quads only) replace *address, *mask and *gateway, each step on its
    // own; false when nothing was run (simulation, scratch file unwritable).
    static bool readEthernetAddress(const QString& mac, QString* address, QString* mask, QString* gateway);
    // The MAC address of eth0 (scratch file "Ethernet"); empty when it
    // cannot be read, in simulation, or when it is not six hex pairs.
    static QString readMacAddress();

    QString ipAddress() const { return m_ipAddress; }
    QString gateway() const { return m_gateway; }
    QString macAddress() const { return m_macAddress; }
    QString subnetMask() const { return m_subnetMask; }

    // Years the board's clock holds (a 32-bit time ends in January 2038):
    // a clock or date argument for another year is refused.
    static constexpr int FirstClockYear = 1970;
    static constexpr int LastClockYear = 2037;
    // The argument checks (whole text, ASCII digits and separators only).
    static bool isClockArgument(const QString& text);  // MMddhhmm[[yy]yy][.ss]
    static bool isDateArgument(const QString& text);   // yyyy.MM.dd-hh:mm:ss
    static bool isTimeArgument(const QString& text);   // h:mm:ss
    static bool isIPv4Address(const QString& text);    // a.b.c.d, each 0..255
    // Network settings as typed, one rule wherever they are typed: an
    // address is four groups of one to three decimal digits, each 0..255; a
    // leading zero is only a zero (the touch keyboard pads its groups), so
    // "192.168.001.050" is 192.168.1.50 and its plain form goes to *plain,
    // never the padded text, which the system tools read as octal. A mask is
    // such an address whose ones all lead ("255.255.255.0"), at least one.
    // A port is one to five decimal digits, 1..65535 ("00080" is 80).
    static bool plainIPv4(const QString& text, QString* plain);
    static bool isNetmask(const QString& text);
    static bool plainPort(const QString& text, QString* plain);
    static bool isMacAddress(const QString& text);     // six hex pairs, ":" between

    // Takes the place of running (or, in simulation, logging) the
    // system-changing commands: it receives each argument vector and its
    // result is the command's. Tests record the commands with it; an empty
    // runner restores the normal behaviour.
    using Runner = std::function<bool(const QStringList& arguments)>;
    static void setRunner(const Runner& runner);

    // Runs, or in hardware simulation logs, a system-changing command.
    static bool runSystemChange(const QStringList& arguments);

    // The instrument's clock: the host's, plus the offset that the clock
    // settings made in hardware simulation.
    static QDateTime currentDateTime();
    static qint64 simulatedClockOffset();
    static void setSimulatedClockOffset(qint64 ms);

private:
    VNSystemInterface() = default;
    static bool refuse(const char* what, const QString& text);
    // In hardware simulation: the clock now reads when.
    static void simulateClock(const QDateTime& when);

    QString m_ipAddress;
    QString m_gateway;
    QString m_macAddress;
    QString m_subnetMask;
};

} // namespace VNModel
