/*
 * Turns clock and network settings given as text into argument vectors, and reads the network
 * settings back. A setter first checks its text, and a misfit ends in refuse(), which logs it and
 * gives false. Text that passes goes to runSystemChange, which hands it to an installed runner,
 * logs it in simulation or starts a child process. Reading back uses fixed shell pipelines that
 * write scratch files in the working directory, whose contents are checked again before they are
 * handed out. The runner, the simulated clock offset and the scratch files are shared by the whole
 * process, and only the offset is atomic.
 */
#include "VNSystemInterface.h"

#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; runArguments passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace VNModel {

// Must stay above the texts built from it: constants of one source file are initialised from top
// to bottom.
const QString SYSTEM_DATE_CMD = QStringLiteral("date ");
const QString SYSTEM_GET_DATE_CMD = SYSTEM_DATE_CMD + QStringLiteral("+%Y%m%d ");
const QString SYSTEM_GET_TIME_CMD = SYSTEM_DATE_CMD + QStringLiteral("+%T ");
const QString SYSTEM_SET_DATE_CMD = SYSTEM_DATE_CMD + QStringLiteral("-s ");
const QString SYSTEM_SET_TIME_CMD = SYSTEM_DATE_CMD + QStringLiteral("+%T -s ");
const QString SYSTEM_SET_HWCLOCK_CMD = QStringLiteral("hwclock -f /dev/rtc0 -w");
const QString SYSTEM_DISABLE_ETHERNET = QStringLiteral("ifdown eth0 ");
const QString SYSTEM_ENABLE_ETHERNET = QStringLiteral("ifup eth0 ");
const QString SYSTEM_CONFIG_ETHERNET = QStringLiteral("ifconfig eth0 ");
const QString SYSTEM_ENABLE_DHCP = QStringLiteral("ifup eth0 ");
const QString SYSTEM_SHUTDOWN = QStringLiteral("poweroff");
const QString SYSTEM_REBOOT = QStringLiteral("reboot");
// A relative name, so the file lies in the working directory. It is also appended unquoted to
// shell commands, so it must hold no blanks or shell characters.
const QString ETHERNET_FILE = QStringLiteral("Ethernet");

VNSystemInterface* VNSystemInterface::getInstance()
{
    // The lock lets threads race for the first call and still get one object. The object is never
    // deleted, so the pointer stays valid.
    static QMutex mutex;
    static VNSystemInterface* instance = nullptr;
    QMutexLocker lock(&mutex);
    if (!instance)
        instance = new VNSystemInterface;
    return instance;
}

bool VNSystemInterface::executeSystemCmd(const QString& command)
{
    // For a pipeline the shell reports the status of the last command, so one ending in awk counts
    // as success even when the grep before it found nothing. Callers therefore check the text they
    // read.
    const int status = std::system(VNUTFCodec::toBytes(command).constData());
    if (status != 0) {
        qWarning("[%s:%s] system() command failed %s (%d)", __FILE__, "executeSystemCmd",
                 qPrintable(command), status);
        return false;
    }
    return true;
}

bool VNSystemInterface::runArguments(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return refuse("program", QString());
    // These arrays own the text that argv points into: all are filled before the first pointer is
    // taken, and they live until the child has ended.
    QList<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.append(VNUTFCodec::toBytes(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // The exec family finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc == 0) {
        // A signal can interrupt the wait, which is then taken up again so that the child is
        // reaped. On any other error status keeps its -1 and the command counts as failed.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        status = 127 << 8;  // as the shell reports a command it cannot find
    }
    if (status != 0) {
        qWarning("[%s:%s] system() command failed %s (%d)", __FILE__, "executeSystemCmd",
                 qPrintable(arguments.join(QLatin1Char(' '))), status);
        return false;
    }
    return true;
}

namespace {
// Made on first use, so a runner can be set even while other static objects are still being
// initialised.
VNSystemInterface::Runner& runner()
{
    static VNSystemInterface::Runner r;
    return r;
}
} // namespace

void VNSystemInterface::setRunner(const Runner& r)
{
    runner() = r;
}

bool VNSystemInterface::runSystemChange(const QStringList& arguments)
{
    // The runner comes before the simulation test, so it receives the commands in simulation too.
    if (runner())
        return runner()(arguments);
    if (isHardwareSim) {
        qInfo("[%s:%s] simulated: %s", __FILE__, __func__, qPrintable(arguments.join(QLatin1Char(' '))));
        return true;
    }
    return runArguments(arguments);
}

namespace {
std::atomic<qint64> s_clockOffsetMs{0};
} // namespace

QDateTime VNSystemInterface::currentDateTime()
{
    return QDateTime::currentDateTime().addMSecs(s_clockOffsetMs.load());
}

qint64 VNSystemInterface::simulatedClockOffset()
{
    return s_clockOffsetMs.load();
}

void VNSystemInterface::setSimulatedClockOffset(qint64 ms)
{
    s_clockOffsetMs = ms;
}

void VNSystemInterface::simulateClock(const QDateTime& when)
{
    // Measured from the host's clock, not from currentDateTime(), so a new setting replaces the
    // last one instead of adding to it: with the host at 10:00, setting 12:00 gives 7200000 ms,
    // and then 11:00 gives 3600000. An invalid date leaves the offset alone.
    if (isHardwareSim && when.isValid())
        s_clockOffsetMs = QDateTime::currentDateTime().msecsTo(when);
}

bool VNSystemInterface::refuse(const char* what, const QString& text)
{
    // Anything outside printable ASCII is shown as "?", so a line break in the text cannot split
    // the log entry.
    qWarning("[%s:%s] refused %s argument \"%s\"", __FILE__, "VNSystemInterface", what,
             qPrintable(QString(text).replace(QRegularExpression(QStringLiteral("[^ -~]")), QStringLiteral("?"))));
    return false;
}

namespace {
// The match may lie anywhere in the text, so a pattern that is to cover all of it needs its own \A
// and \z. Unlike "$", \z does not let a final line break through.
bool matches(const char* pattern, const QString& text)
{
    // ASCII digits only: \d would also take other scripts' digits.
    const QRegularExpression re(QString::fromLatin1(pattern));
    return re.match(text).hasMatch();
}
// Both bounds are included. The caller must have checked that the characters are digits, because
// toInt() gives 0 for anything else and that would pass where low is 0.
bool inRange(const QString& text, int from, int length, int low, int high)
{
    const int v = text.mid(from, length).toInt();
    return v >= low && v <= high;
}
// A plain dotted quad as one number.
quint32 ipv4Number(const QString& plain)
{
    quint32 n = 0;
    for (const QString& part : plain.split(QLatin1Char('.')))
        n = (n << 8) | quint32(part.toUInt(nullptr, 10));
    return n;
}
} // namespace

bool VNSystemInterface::isClockArgument(const QString& text)
{
    if (!matches("\\A[0-9]{8}(?:[0-9]{2}|[0-9]{4})?(?:\\.[0-9]{2})?\\z", text))
        return false;
    // In "031514302024.30" the dot is at 12, so the year is the four digits from 8 and the seconds
    // start at 13. For a two-digit year the range works out as -30..37, so "37" passes and "38"
    // does not.
    const int dot = text.indexOf(QLatin1Char('.'));
    const int digits = dot < 0 ? int(text.size()) : dot;
    // A two-digit year is of this century.
    const bool year = digits == 8 || (digits == 10 && inRange(text, 8, 2, FirstClockYear - 2000, LastClockYear - 2000)) ||
                      (digits == 12 && inRange(text, 8, 4, FirstClockYear, LastClockYear));
    return year && inRange(text, 0, 2, 1, 12) && inRange(text, 2, 2, 1, 31) && inRange(text, 4, 2, 0, 23) &&
           inRange(text, 6, 2, 0, 59) && (dot < 0 || inRange(text, dot + 1, 2, 0, 60));
}

bool VNSystemInterface::isDateArgument(const QString& text)
{
    // The pattern is tested first because the fixed offsets after it hold only for a text of
    // exactly this shape. Second 60 is let through as a leap second; the day is held to 31
    // whatever the month.
    return matches("\\A[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}\\z", text) &&
           inRange(text, 0, 4, FirstClockYear, LastClockYear) && inRange(text, 5, 2, 1, 12) && inRange(text, 8, 2, 1, 31) && inRange(text, 11, 2, 0, 23) &&
           inRange(text, 14, 2, 0, 59) && inRange(text, 17, 2, 0, 60);
}

bool VNSystemInterface::isTimeArgument(const QString& text)
{
    if (!matches("\\A[0-9]{1,2}:[0-9]{2}:[0-9]{2}\\z", text))
        return false;
    // Split rather than read at fixed offsets, since the hour may have one digit or two.
    const QStringList p = text.split(QLatin1Char(':'));
    return p[0].toInt() <= 23 && p[1].toInt() <= 59 && p[2].toInt() <= 60;
}

bool VNSystemInterface::isIPv4Address(const QString& text)
{
    return plainIPv4(text, nullptr);
}

bool VNSystemInterface::plainIPv4(const QString& text, QString* plain)
{
    if (!matches("\\A[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\z", text))
        return false;
    QStringList octets;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        const int value = part.toInt(nullptr, 10);
        if (value > 255)
            return false;
        octets << QString::number(value);
    }
    if (plain)
        *plain = octets.join(QLatin1Char('.'));
    return true;
}

bool VNSystemInterface::isNetmask(const QString& text)
{
    if (!plainIPv4(text, nullptr))
        return false;
    quint32 mask = 0;
    for (const QString& part : text.split(QLatin1Char('.')))
        mask = (mask << 8) | quint32(part.toInt(nullptr, 10));
    // Leading ones, then only zeros: the inverse plus one is a power of two.
    const quint32 hosts = ~mask;
    return mask != 0 && (hosts & (hosts + 1)) == 0;
}

bool VNSystemInterface::plainPort(const QString& text, QString* plain)
{
    if (!matches("\\A[0-9]{1,5}\\z", text))
        return false;
    // Five digits are at most 99999, so the conversion cannot overflow before the range is tested.
    const int value = text.toInt(nullptr, 10);
    if (value < 1 || value > 65535)
        return false;
    if (plain)
        *plain = QString::number(value);
    return true;
}

bool VNSystemInterface::setSystemClock(const QString& arguments)
{
    if (!isClockArgument(arguments))
        return refuse("clock", arguments);
    if (isHardwareSim) {
        // MMddhhmm[[yy]yy][.ss]; the year stays when it is not given.
        const QString digits = arguments.section(QLatin1Char('.'), 0, 0);
        // Taken from the simulated clock, so a text without a year keeps the year set there
        // earlier.
        const QDateTime now = currentDateTime();
        int year = now.date().year();
        if (digits.size() == 12)
            year = digits.mid(8, 4).toInt();
        else if (digits.size() == 10)
            year = 2000 + digits.mid(8, 2).toInt();
        const int seconds = arguments.contains(QLatin1Char('.')) ? arguments.section(QLatin1Char('.'), 1).toInt() : 0;
        // QTime has no second 60, so it is held at 59 here, while the command below still gets the
        // text as given. "0315143024.10" sets 15 March 2024, 14:30:10.
        simulateClock(QDateTime(QDate(year, digits.mid(0, 2).toInt(), digits.mid(2, 2).toInt()),
                                QTime(digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt(), std::min(seconds, 59))));
    }
    return runSystemChange({QStringLiteral("date"), arguments});
}

bool VNSystemInterface::setSystemClockDate(const QString& date)
{
    if (!isDateArgument(date))
        return refuse("date", date);
    // After the check ":60" can only be the seconds, as minutes end at 59. QDateTime would not
    // parse it; the command gets the date unchanged.
    simulateClock(QDateTime::fromString(QString(date).replace(QLatin1String(":60"), QLatin1String(":59")),
                                        QStringLiteral("yyyy.MM.dd-hh:mm:ss")));
    return runSystemChange({QStringLiteral("date"), QStringLiteral("-s"), date});
}

bool VNSystemInterface::setSystemClockTime(const QString& time)
{
    if (!isTimeArgument(time))
        return refuse("time", time);
    const QStringList hms = time.split(QLatin1Char(':'));
    // Only the time of day changes; the date is the one the simulated clock shows.
    simulateClock(QDateTime(currentDateTime().date(),
                            QTime(hms.at(0).toInt(), hms.at(1).toInt(), std::min(hms.at(2).toInt(), 59))));
    return runSystemChange({QStringLiteral("date"), QStringLiteral("+%T"), QStringLiteral("-s"), time});
}

bool VNSystemInterface::updateHWClock()
{
    // Splitting at blanks works because no word of this command contains one. None of the clock
    // setters calls this, so a caller that wants the hardware clock to follow calls it after them.
    return runSystemChange(SYSTEM_SET_HWCLOCK_CMD.split(QLatin1Char(' ')));
}

bool VNSystemInterface::enableEthernet(bool on)
{
    return runSystemChange({on ? QStringLiteral("ifup") : QStringLiteral("ifdown"), QStringLiteral("eth0")});
}

bool VNSystemInterface::configureEthernetStaticIp(const QString& address, const QString& mask,
                                                  const QString& gateway)
{
    // Plain numbers only: ifconfig reads a group with a leading zero as octal.
    QString plainAddress, plainMask, plainGateway;
    // All three texts are checked before the first command runs, so a refused one changes nothing.
    // A false from a later step can leave the new address in place without its route.
    if (!plainIPv4(address, &plainAddress))
        return refuse("address", address);
    if (!plainIPv4(mask, &plainMask) || !isNetmask(plainMask))
        return refuse("netmask", mask);
    if (!plainIPv4(gateway, &plainGateway))
        return refuse("gateway", gateway);
    // The subnet's broadcast address: the host bits of the address all set.
    const quint32 ip = ipv4Number(plainAddress);
    const quint32 hosts = ~ipv4Number(plainMask);
    const quint32 broadcast = ip | hosts;
    const QString plainBroadcast = QStringLiteral("%1.%2.%3.%4")
                                       .arg(broadcast >> 24)
                                       .arg((broadcast >> 16) & 0xff)
                                       .arg((broadcast >> 8) & 0xff)
                                       .arg(broadcast & 0xff);
    if (!runSystemChange({QStringLiteral("ifconfig"), QStringLiteral("eth0"), plainAddress,
                          QStringLiteral("netmask"), plainMask, QStringLiteral("broadcast"), plainBroadcast}))
        return false;
    // "0.0.0.0": no gateway, no route. Any other is reached through eth0, so
    // it must be a host of the subnet other than the instrument itself.
    if (plainGateway == QLatin1String("0.0.0.0"))
        return true;
    const quint32 gw = ipv4Number(plainGateway);
    if ((gw & ~hosts) != (ip & ~hosts) || (gw & hosts) == 0 || (gw & hosts) == hosts || gw == ip) {
        qWarning("[%s:%s] gateway %s is no other host of %s/%s: no default route set", __FILE__, __func__,
                 qPrintable(plainGateway), qPrintable(plainAddress), qPrintable(plainMask));
        return false;
    }
    return runSystemChange({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                            QStringLiteral("gw"), plainGateway, QStringLiteral("dev"), QStringLiteral("eth0")});
}

bool VNSystemInterface::configureEthernetDhcp()
{
    // Only brings the interface up; whether it then asks for a lease depends on how the system
    // configures eth0.
    return enableEthernet(true);
}

bool VNSystemInterface::resetSystem()
{
    return runSystemChange({SYSTEM_REBOOT});
}

bool VNSystemInterface::powerDownSystem()
{
    return runSystemChange({SYSTEM_SHUTDOWN});
}

void VNSystemInterface::getEthernetAddress()
{
    readEthernetAddress(m_macAddress, &m_ipAddress, &m_subnetMask, &m_gateway);
}

bool VNSystemInterface::readEthernetAddress(const QString& mac, QString* address, QString* mask, QString* gateway)
{
    if (isHardwareSim) {
        qInfo("[%s:%s] simulated: ifconfig eth0, ip route show", __FILE__, __func__);
        return false;
    }
    {
        // The first line of the scratch file is the MAC address, written
        // here rather than echoed through a shell.
        QFile f(ETHERNET_FILE);
        // The file is closed at the end of this block, which flushes the line before the shell
        // appends to the same file.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
            f.write(VNUTFCodec::toBytes(mac + QLatin1Char('\n'))) < 0) {
            qWarning("[%s:%s] cannot write %s", __FILE__, __func__, qPrintable(ETHERNET_FILE));
            return false;
        }
    }
    // The first awk turns "inet addr:A Bcast:B Mask:M" into "addr:A:Mask:M:Bcast:B", and the
    // second, splitting at colons, prints "A M B". The ">>" keeps the MAC line in front, so the
    // result is lines[1].
    const QString readBack = QStringLiteral(
        "ifconfig eth0 | grep \"inet addr:\" | awk '{print $2 \":\" $4 \":\" $3}' | "
        "awk -F\":\" '{print $2 \" \" $4 \" \" $6}' >> ") + ETHERNET_FILE;
    if (executeSystemCmd(readBack)) {
        QFile f(ETHERNET_FILE);
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QStringList lines = VNUTFCodec::fromBytes(f.readAll()).split(QLatin1Char('\n'));
            // When grep found nothing, lines[1] is the empty text after the MAC line; it gives one
            // part and the old values stay.
            if (lines.size() > 1) {
                static const QRegularExpression space(QStringLiteral("\\s+"));
                const QStringList parts = lines[1].split(space);
                // Only addresses go on: they are handed to ifconfig later.
                // The third is the broadcast address, no gateway.
                if (parts.size() == 3 && isIPv4Address(parts[0]) && isIPv4Address(parts[1]) &&
                    isIPv4Address(parts[2])) {
                    *address = parts[0];
                    *mask = parts[1];
                }
            }
        }
    }
    // The gateway is that of the default route; without one there is none
    // ("0.0.0.0"). The routes are looked through here, not by grep: a
    // lease without a router has no default route, which is no failure to
    // log at every start (grep finding nothing ends with status 1).
    QString routed = QStringLiteral("0.0.0.0");
    if (executeSystemCmd(QStringLiteral("ip route show > gateway"))) {
        QFile f(QStringLiteral("gateway"));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            while (!f.atEnd()) {
                const QString line = VNUTFCodec::fromBytes(f.readLine()).trimmed();
                if (!line.startsWith(QLatin1String("default")))
                    continue;
                const QStringList parts = line.split(QLatin1Char(' '));
                if (parts.size() >= 3 && parts[0] == QLatin1String("default") &&
                    parts[1] == QLatin1String("via") && isIPv4Address(parts[2]))
                    routed = parts[2];
                // The first default route decides, even if it names no gateway.
                break;
            }
        }
    }
    *gateway = routed;
    // True says only that the commands were tried: the address may still be the old one while the
    // gateway has been replaced.
    return true;
}

bool VNSystemInterface::isMacAddress(const QString& text)
{
    return matches("\\A[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5}\\z", text);
}

QString VNSystemInterface::readMacAddress()
{
    if (isHardwareSim) {
        qInfo("[%s:%s] simulated: ifconfig eth0", __FILE__, __func__);
        return QString();
    }
    // The address is the fifth word of the HWaddr line. The ">" empties the scratch file that
    // readEthernetAddress also uses, so the two must not run at the same time.
    if (!executeSystemCmd(QStringLiteral("ifconfig eth0 | grep HWaddr | awk '{print $5;}' > ") + ETHERNET_FILE))
        return QString();
    QFile f(ETHERNET_FILE);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // readLine() keeps the line break, which isMacAddress would reject, hence the trimming. An
    // empty file gives an empty text, which is refused like any other misfit.
    const QString mac = VNUTFCodec::fromBytes(f.readLine()).trimmed();
    if (!isMacAddress(mac)) {
        refuse("MAC address", mac);
        return QString();
    }
    return mac;
}

} // namespace VNModel
