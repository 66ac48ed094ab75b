// System and user commands through the SCPI parser on a real API object:
// the clock (every system command recorded, none run), updates at the
// engineering level only, log-in, its lockout and the password commands.
#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNConstants.h"
#include "VNAttributes.h"
#include "VNValue.h"
#include "VNDataManager.h"
#include "VNPasswordManager.h"
#include "VNGlobals.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "VNSerialInterface.h"
#include "VNSettingCheck.h"
#include "VNSystemInterface.h"
#include "ptypair.h"
#include "testmain.h"

#include "../devices/UnitFixture.h"

#include <QtTest>

using namespace VNModel;

namespace {

// Records the system commands in place of running them.
struct Recorder {
    QStringList commands;
    Recorder()
    {
        VNSystemInterface::setRunner([this](const QStringList& a) {
            commands << a.join('|');
            return true;
        });
    }
    ~Recorder() { VNSystemInterface::setRunner({}); }
};

// Unit settings made for one test, put back as they were when it ends.
class KeptSettings
{
public:
    KeptSettings(VNAbstractUnit* unit, const QList<QPair<QString, QString>>& values) : m_unit(unit)
    {
        for (const auto& kv : values) {
            m_before.prepend({kv.first, unit->getAttribute(kv.first)});
            m_set = unit->setAttribute(kv.first, kv.second) >= 0 && m_set;
        }
    }
    ~KeptSettings()
    {
        for (const auto& kv : std::as_const(m_before))
            m_unit->setAttribute(kv.first, kv.second);
    }
    bool set() const { return m_set; }

private:
    VNAbstractUnit* m_unit;
    QList<QPair<QString, QString>> m_before;
    bool m_set = true;
};

QStringList s_messages;
void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    s_messages << text;
}

} // namespace

class tst_APISystem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void setTime_data();
    void setTime();
    void setDate();
    void simulatedClock();
    void settingChecks_data();
    void settingChecks();
    void networkSettings();
    void hostAddresses_data();
    void hostAddresses();
    void gatewayStaysAGateway_data();
    void gatewayStaysAGateway();
    void unitSettings_data();
    void unitSettings();
    void serialLineSettings_data();
    void serialLineSettings();
    void readOnlyValues();
    void motherBoardAndReset();
    void updatesNeedEngineer();
    void updateWithoutItsFile_data();
    void updateWithoutItsFile();
    void userLevels();
    void loginLockout();
    void passwords();
    void weakPasswordsRefused_data();
    void weakPasswordsRefused();
};

void tst_APISystem::initTestCase()
{
    // The unit's switch settings need the built-in state lists.
    VNSignalFactory::getInstance();
}

void tst_APISystem::setTime_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("12:30:00") << "12:30:00" << true;
    QTest::newRow("one-digit hour") << "7:05:09" << true;
    QTest::newRow("last second") << "23:59:59" << true;
    QTest::newRow("shell text") << "12:30:00;touch X" << false;
    QTest::newRow("four fields") << "1:2:3:4" << false;
    QTest::newRow("hour 25") << "25:00:00" << false;
    QTest::newRow("second 60") << "12:00:60" << false;
    QTest::newRow("dots") << "12.30.00" << false;
    QTest::newRow("found inside") << "x12:30:00" << false;
    QTest::newRow("other digits") << QString::fromUtf8("١٢:30:00") << false;
}

void tst_APISystem::setTime()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    Recorder rec;
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    const QString reply = parser.parse("SET:SYS:TIME:" + value, 3);
    QVERIFY2(reply.endsWith(accepted ? ":VALID" : ":INVALID"), qPrintable(reply));
    if (accepted)
        QCOMPARE(rec.commands, QStringList({"date|+%T|-s|" + value, "hwclock|-f|/dev/rtc0|-w"}));
    else
        QVERIFY(rec.commands.isEmpty());
}

void tst_APISystem::setDate()
{
    Recorder rec;
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QVERIFY(parser.parse("SET:SYS:DATE:2024:05:17", 3).endsWith(":VALID"));
    QCOMPARE(rec.commands.size(), 2);
    QVERIFY2(QRegularExpression("\\Adate\\|-s\\|2024\\.05\\.17-[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\z")
                 .match(rec.commands[0])
                 .hasMatch(),
             qPrintable(rec.commands[0]));
    QCOMPARE(rec.commands[1], QString("hwclock|-f|/dev/rtc0|-w"));
    rec.commands.clear();
    // The board's clock holds 1970 to 2037 only.
    for (const char* bad : {"2024:02:30", "2024:13:01", "24:05:17", "2024:05:17;reboot", "2024.05.17", "1969:12:31",
                            "2038:01:19", "0001:01:01"})
        QVERIFY2(parser.parse(QString("SET:SYS:DATE:") + bad, 3).endsWith(":INVALID"), bad);
    QVERIFY(rec.commands.isEmpty());
    // The clock reads back in the same forms.
    QVERIFY(QRegularExpression("\\ASTAT:SYS:TIME:[0-9]{2}:[0-9]{2}:[0-9]{2}\\z")
                .match(parser.parse("READ:SYS:TIME", 3))
                .hasMatch());
    QVERIFY(QRegularExpression("\\ASTAT:SYS:DATE:[0-9]{4}:[0-9]{2}:[0-9]{2}\\z")
                .match(parser.parse("READ:SYS:DATE", 3))
                .hasMatch());
    // A peer's clock has no unit to go to here: nothing emitted, false.
    QVERIFY(!api.statTime(nullptr, "12:00:00"));
    QVERIFY(!api.statDate(nullptr, "2024:01:01"));
}

// Under "-sim" the clock settings move the instrument's clock only: the
// readings follow them, the host's clock stays where it is.
void tst_APISystem::simulatedClock()
{
    const bool sim = isHardwareSim;
    isHardwareSim = true;
    // The offset is the process's: a test before this one may have set it.
    VNSystemInterface::setSimulatedClockOffset(0);
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    const QDate hostDate = QDate::currentDate();
    QCOMPARE(parser.parse("SET:SYS:TIME:12:30:00", 3), QString("STAT:SET:SYS:TIME:12:30:00:VALID"));
    QVERIFY2(parser.parse("READ:SYS:TIME", 3).startsWith("STAT:SYS:TIME:12:30:0"), "time of day set");
    QCOMPARE(parser.parse("READ:SYS:DATE", 3), "STAT:SYS:DATE:" + hostDate.toString("yyyy:MM:dd"));
    QVERIFY(parser.parse("SET:SYS:DATE:2012:10:24", 3).endsWith(":VALID"));
    QCOMPARE(parser.parse("READ:SYS:DATE", 3), QString("STAT:SYS:DATE:2012:10:24"));
    QVERIFY2(parser.parse("READ:SYS:TIME", 3).startsWith("STAT:SYS:TIME:12:30:0"), "time of day kept");
    QVERIFY(QDate::currentDate().year() > 2012);
    // A refused setting leaves the clock alone.
    QVERIFY(parser.parse("SET:SYS:TIME:25:00:00", 3).endsWith(":INVALID"));
    QVERIFY(parser.parse("READ:SYS:TIME", 3).startsWith("STAT:SYS:TIME:12:30:0"));
    VNSystemInterface::setSimulatedClockOffset(0);
    isHardwareSim = sim;
    QCOMPARE(parser.parse("READ:SYS:DATE", 3), "STAT:SYS:DATE:" + QDate::currentDate().toString("yyyy:MM:dd"));
}

void tst_APISystem::settingChecks_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");  // null: refused
    QTest::newRow("address") << "ethernet.ip" << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("address and command") << "ethernet.ip" << "10.0.0.1;reboot" << QString();
    QTest::newRow("octet 256") << "ethernet.subnet" << "255.255.255.256" << QString();
    QTest::newRow("three octets") << "ethernet.gateway" << "10.0.1" << QString();
    // Leading zeros are decimal, stored as the plain number (the system
    // tools would read "010" as octal 8).
    QTest::newRow("padded address") << "ethernet.ip" << "192.168.001.050" << "192.168.1.50";
    QTest::newRow("padded octal-looking") << "ethernet.gateway" << "010.008.000.077" << "10.8.0.77";
    QTest::newRow("mask") << "ethernet.subnet" << "255.255.252.000" << "255.255.252.0";
    QTest::newRow("mask with a gap") << "ethernet.subnet" << "255.0.255.0" << QString();
    QTest::newRow("mask not leading") << "ethernet.subnet" << "1.2.3.4" << QString();
    QTest::newRow("mask empty") << "ethernet.subnet" << "0.0.0.0" << QString();
    QTest::newRow("padded port") << "ethernet.port" << "00080" << "80";
    QTest::newRow("port 0") << "ethernet.port" << "0" << QString();
    QTest::newRow("port too large") << "ethernet.port" << "65536" << QString();
    QTest::newRow("dhcp on") << "ethernet.dhcp" << "ON" << "ON";
    QTest::newRow("dhcp lower") << "ethernet.dhcp" << "on" << QString();
    QTest::newRow("other setting") << "display.brightness" << "50" << "50";
}

void tst_APISystem::settingChecks()
{
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QString plain;
    QCOMPARE(isAcceptableSetting(attribute, value, &plain), !stored.isNull());
    if (!stored.isNull())
        QCOMPARE(plain, stored);
}

void tst_APISystem::networkSettings()
{
    vntest::WorkDir wd;
    VNDataManager* unit = VNDataManager::getInstance();
    QVERIFY(unit);
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QVERIFY(parser.parse("SET:SYS:TCP:ADDR:10.0.0.7", 3).endsWith(":VALID"));
    QVERIFY(parser.parse("SET:SYS:TCP:ADDR:10.0.0.1;reboot", 3).endsWith(":INVALID"));
    QVERIFY(parser.parse("SET:SYS:TCP:DHCP:maybe", 3).endsWith(":INVALID"));
    QCOMPARE(parser.parse("READ:SYS:TCP:ADDR", 3), QString("STAT:SYS:TCP:ADDR:10.0.0.7"));
    QVERIFY(parser.parse("SET:SYS:TCP:ADDR:192.168.001.050", 3).endsWith(":VALID"));
    QCOMPARE(parser.parse("READ:SYS:TCP:ADDR", 3), QString("STAT:SYS:TCP:ADDR:192.168.1.50"));
}

void tst_APISystem::hostAddresses_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken");
    // The unit holds 10.0.0.7 under 255.255.255.0 before each row.
    QTest::newRow("0.0.0.0") << "ADDR" << "0.0.0.0" << false;
    QTest::newRow("0.x") << "ADDR" << "0.1.2.3" << false;
    QTest::newRow("all ones") << "ADDR" << "255.255.255.255" << false;
    QTest::newRow("loopback") << "ADDR" << "127.0.0.1" << false;
    QTest::newRow("multicast") << "ADDR" << "224.0.0.1" << false;
    QTest::newRow("reserved") << "ADDR" << "240.1.2.3" << false;
    QTest::newRow("subnet's own") << "ADDR" << "10.0.0.0" << false;
    QTest::newRow("subnet's broadcast") << "ADDR" << "10.0.0.255" << false;
    QTest::newRow("last host") << "ADDR" << "10.0.0.254" << true;
    QTest::newRow("mask of one address") << "SUBN" << "255.255.255.255" << false;
    QTest::newRow("mask of two") << "SUBN" << "255.255.255.254" << false;
    // 10.0.0.7 would be the broadcast address of these.
    QTest::newRow("mask /30") << "SUBN" << "255.255.255.252" << false;
    QTest::newRow("mask /29") << "SUBN" << "255.255.255.248" << false;
    QTest::newRow("mask /28") << "SUBN" << "255.255.255.240" << true;
    QTest::newRow("mask /16") << "SUBN" << "255.255.0.0" << true;
    // The gateway: a host address inside the instrument's subnet, not the
    // instrument's own; 0.0.0.0 for none.
    QTest::newRow("gateway") << "GATE" << "10.0.0.1" << true;
    QTest::newRow("no gateway") << "GATE" << "0.0.0.0" << true;
    QTest::newRow("gateway multicast") << "GATE" << "224.0.0.1" << false;
    QTest::newRow("gateway all ones") << "GATE" << "255.255.255.255" << false;
    QTest::newRow("gateway loopback") << "GATE" << "127.0.0.1" << false;
    QTest::newRow("gateway outside the subnet") << "GATE" << "10.0.1.1" << false;
    QTest::newRow("gateway the subnet's own") << "GATE" << "10.0.0.0" << false;
    QTest::newRow("gateway the subnet's broadcast") << "GATE" << "10.0.0.255" << false;
    QTest::newRow("gateway the instrument's own") << "GATE" << "10.0.0.7" << false;
}

// Addresses no instrument can have are refused by the remote commands as
// they would leave it unreachable after its next start.
void tst_APISystem::hostAddresses()
{
    QFETCH(QString, node);
    QFETCH(QString, value);
    QFETCH(bool, taken);
    vntest::WorkDir wd;
    QVERIFY(VNDataManager::getInstance());
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QVERIFY(parser.parse("SET:SYS:TCP:SUBN:255.255.255.0", 3).endsWith(":VALID"));
    QVERIFY(parser.parse("SET:SYS:TCP:ADDR:10.0.0.7", 3).endsWith(":VALID"));
    const QString before = parser.parse("READ:SYS:TCP:" + node, 3);
    QCOMPARE(parser.parse("SET:SYS:TCP:" + node + ":" + value, 3).endsWith(":VALID"), taken);
    QCOMPARE(parser.parse("READ:SYS:TCP:" + node, 3), taken ? "STAT:SYS:TCP:" + node + ":" + value : before);
}

// The address, mask and gateway are checked together whatever is set last:
// an address or mask that leaves the gateway in force outside the subnet, or
// makes it the instrument's own address, is refused like such a gateway.
void tst_APISystem::gatewayStaysAGateway_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken");
    // The unit holds 10.0.0.9 under 255.255.255.0 and the row's gateway.
    QTest::newRow("address outside") << "10.0.0.1" << "ADDR" << "10.0.1.9" << false;
    QTest::newRow("address on the gateway") << "10.0.0.1" << "ADDR" << "10.0.0.1" << false;
    QTest::newRow("address beside") << "10.0.0.1" << "ADDR" << "10.0.0.20" << true;
    QTest::newRow("mask leaving it out") << "10.0.0.1" << "SUBN" << "255.255.255.248" << false;
    QTest::newRow("mask keeping it") << "10.0.0.1" << "SUBN" << "255.255.255.240" << true;
    QTest::newRow("mask making it the broadcast") << "10.0.0.15" << "SUBN" << "255.255.255.240" << false;
    QTest::newRow("no gateway, any address") << "0.0.0.0" << "ADDR" << "10.0.1.9" << true;
}

void tst_APISystem::gatewayStaysAGateway()
{
    QFETCH(QString, gateway);
    QFETCH(QString, node);
    QFETCH(QString, value);
    QFETCH(bool, taken);
    vntest::WorkDir wd;
    QVERIFY(VNDataManager::getInstance());
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    for (const QString& set : QStringList{"GATE:0.0.0.0", "SUBN:255.255.255.0", "ADDR:10.0.0.9", "GATE:" + gateway})
        QVERIFY2(parser.parse("SET:SYS:TCP:" + set, 3).endsWith(":VALID"), qPrintable(set));
    const QString before = parser.parse("READ:SYS:TCP:" + node, 3);
    QCOMPARE(parser.parse("SET:SYS:TCP:" + node + ":" + value, 3).endsWith(":VALID"), taken);
    QCOMPARE(parser.parse("READ:SYS:TCP:" + node, 3), taken ? "STAT:SYS:TCP:" + node + ":" + value : before);
}

// The acquisition period takes what the cards can follow (their data rate
// is ms / 100, 0 to 255; the card bus ticks every 10 ms) and is stored as
// the whole number the unit uses; a faster one takes the Modbus poll along
// at run time, the stored "modbus.acq.ms" stays. The default units name
// formats the program knows, or "None", and apply at the next start.
void tst_APISystem::unitSettings_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("stored");  // the setting afterwards (empty: as before)
    QTest::newRow("SPIH 250") << "SYS:SPIH:250" << "VALID" << "250";
    QTest::newRow("SPIH 100") << "SYS:SPIH:100" << "VALID" << "100";
    QTest::newRow("SPIH 10") << "SYS:SPIH:10" << "VALID" << "10";
    QTest::newRow("SPIH 25500") << "SYS:SPIH:25500" << "VALID" << "25500";
    QTest::newRow("SPIH 2.5e2") << "SYS:SPIH:2.5e2" << "VALID" << "250";
    QTest::newRow("SPIH blanks") << "SYS:SPIH: 300 " << "VALID" << "300";
    QTest::newRow("SPIH 0") << "SYS:SPIH:0" << "INVALID" << "";
    QTest::newRow("SPIH 9") << "SYS:SPIH:9" << "INVALID" << "";
    QTest::newRow("SPIH 25600") << "SYS:SPIH:25600" << "INVALID" << "";
    QTest::newRow("SPIH typo 100000") << "SYS:SPIH:100000" << "INVALID" << "";
    QTest::newRow("SPIH 1e300") << "SYS:SPIH:1e300" << "INVALID" << "";
    QTest::newRow("SPIH -250") << "SYS:SPIH:-250" << "INVALID" << "";
    QTest::newRow("UNIT Celsius") << "SYS:UNIT:Celsius" << "VALID" << "Celsius";
    QTest::newRow("UNIT two formats") << "SYS:UNIT:Celsius,milliVolts" << "VALID" << "Celsius,milliVolts";
    QTest::newRow("UNIT None") << "SYS:UNIT:None" << "VALID" << "None";
    QTest::newRow("UNIT misspelt") << "SYS:UNIT:Celcius" << "INVALID" << "";
    QTest::newRow("UNIT empty") << "SYS:UNIT:" << "INVALID" << "";
    QTest::newRow("UNIT empty part") << "SYS:UNIT:Kelvin,,Celsius" << "INVALID" << "";
    QTest::newRow("UNIT unknown") << "SYS:UNIT:Alphanumeric3141592653" << "INVALID" << "";
}

void tst_APISystem::unitSettings()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QString, stored);
    vntest::WorkDir wd;
    VNDataManager* unit = VNDataManager::getInstance();
    QVERIFY(unit);
    const KeptSettings kept(unit, {{SPI_HEARTBEAT_MS, QStringLiteral("250")},
                                   {MODBUS_HEARTBEAT_MS, QStringLiteral("250")},
                                   {SYSTEM_UNITS, QStringLiteral("None")}});
    QVERIFY(kept.set());
    const QString key = command.startsWith(QLatin1String("SYS:SPIH")) ? SPI_HEARTBEAT_MS : SYSTEM_UNITS;
    const QString value = command.section(QLatin1Char(':'), 2);
    const QString previous = unit->getAttribute(key);

    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    api.setUserLevel(ENG);  // the period is an engineer's
    s_messages.clear();
    QtMessageHandler old = qInstallMessageHandler(capture);
    const QString answer = parser.parse(QStringLiteral("SET:") + command, 3);
    qInstallMessageHandler(old);
    // An empty value is echoed as nothing.
    QCOMPARE(answer, QStringLiteral("STAT:SET:") + (value.isEmpty() ? command.chopped(1) : command) +
                         QLatin1Char(':') + reply);
    QCOMPARE(unit->getAttribute(key), stored.isEmpty() ? previous : stored);
    QCOMPARE(unit->getAttribute(MODBUS_HEARTBEAT_MS), QStringLiteral("250"));
    if (reply == QLatin1String("VALID") && key == SYSTEM_UNITS && value != previous)
        QVERIFY2(s_messages.filter(QStringLiteral("system.units=") + value + QStringLiteral(" takes effect at the next start"))
                         .size() == 1,
                 qPrintable(s_messages.join(QLatin1Char('\n'))));
    // What the unit refused is not in its file either.
    if (reply != QLatin1String("VALID"))
        QVERIFY(!wd.read(QStringLiteral("calvane.cfg")).contains(key + QLatin1Char('=') + value + QLatin1Char('\n')));

}

// The RS-232 settings in the spellings a user may write: parity and flow
// control in any case, as the line takes them, and only the rates the port
// runs (14400 among the rates offered, run as 115200). The serial line then
// made from the unit's settings runs with what was taken.
void tst_APISystem::serialLineSettings_data()
{
    QTest::addColumn<QString>("command");  // after "SET:SYS:RS232:"
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("cflagOn");   // bits of the line's c_cflag afterwards
    QTest::addColumn<int>("cflagOff");
    QTest::addColumn<int>("iflagOn");   // and of its c_iflag
    QTest::addColumn<int>("speed");
    const int none = PARENB | CRTSCTS;
    QTest::newRow("PAR Odd") << "PAR:Odd" << "VALID" << int(PARENB | PARODD) << int(CMSPAR) << 0 << int(B115200);
    QTest::newRow("PAR ODD") << "PAR:ODD" << "VALID" << int(PARENB | PARODD) << int(CMSPAR) << 0 << int(B115200);
    QTest::newRow("PAR odd") << "PAR:odd" << "VALID" << int(PARENB | PARODD) << int(CMSPAR) << 0 << int(B115200);
    QTest::newRow("PAR Even") << "PAR:Even" << "VALID" << int(PARENB) << int(PARODD | CMSPAR) << 0 << int(B115200);
    QTest::newRow("PAR MARK") << "PAR:MARK" << "VALID" << int(PARENB | PARODD | CMSPAR) << 0 << 0 << int(B115200);
    QTest::newRow("PAR Space") << "PAR:Space" << "VALID" << int(PARENB | CMSPAR) << int(PARODD) << 0 << int(B115200);
    QTest::newRow("PAR NONE") << "PAR:NONE" << "VALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("PAR none") << "PAR:none" << "VALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("PAR Sideways") << "PAR:Sideways" << "INVALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("FLOW Hardware") << "FLOW:Hardware" << "VALID" << int(CRTSCTS) << int(PARENB) << 0 << int(B115200);
    QTest::newRow("FLOW HARDWARE") << "FLOW:HARDWARE" << "VALID" << int(CRTSCTS) << int(PARENB) << 0 << int(B115200);
    QTest::newRow("FLOW xon/xoff") << "FLOW:xon/xoff" << "VALID" << 0 << none << int(IXON | IXOFF) << int(B115200);
    QTest::newRow("FLOW XON/XOFF") << "FLOW:XON/XOFF" << "VALID" << 0 << none << int(IXON | IXOFF) << int(B115200);
    QTest::newRow("FLOW none") << "FLOW:none" << "VALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("FLOW Both") << "FLOW:Both" << "INVALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD 9600") << "BAUD:9600" << "VALID" << 0 << none << 0 << int(B9600);
    QTest::newRow("BAUD 14400") << "BAUD:14400" << "VALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD 19200") << "BAUD:19200" << "VALID" << 0 << none << 0 << int(B19200);
    QTest::newRow("BAUD 38400") << "BAUD:38400" << "VALID" << 0 << none << 0 << int(B38400);
    QTest::newRow("BAUD 57600") << "BAUD:57600" << "VALID" << 0 << none << 0 << int(B57600);
    QTest::newRow("BAUD 115200") << "BAUD:115200" << "VALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD 12345") << "BAUD:12345" << "INVALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD 0") << "BAUD:0" << "INVALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD 9601") << "BAUD:9601" << "INVALID" << 0 << none << 0 << int(B115200);
    // One reading of the rate for the check and the line: what is taken
    // runs, stored as the whole number; what the line would not read is
    // refused.
    QTest::newRow("BAUD 9600.0") << "BAUD:9600.0" << "INVALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD 9.6e3") << "BAUD:9.6e3" << "INVALID" << 0 << none << 0 << int(B115200);
    QTest::newRow("BAUD +9600") << "BAUD:+9600" << "VALID" << 0 << none << 0 << int(B9600);
    QTest::newRow("BAUD 09600") << "BAUD:09600" << "VALID" << 0 << none << 0 << int(B9600);
    QTest::newRow("BAUD 0x2580") << "BAUD:0x2580" << "INVALID" << 0 << none << 0 << int(B115200);
    // 2^32 + 9600: past the range of int, no rate whatever its low bits.
    QTest::newRow("BAUD 4294976896") << "BAUD:4294976896" << "INVALID" << 0 << none << 0 << int(B115200);
}

void tst_APISystem::serialLineSettings()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(int, cflagOn);
    QFETCH(int, cflagOff);
    QFETCH(int, iflagOn);
    QFETCH(int, speed);
    vntest::WorkDir wd;
    VNDataManager* unit = VNDataManager::getInstance();
    QVERIFY(unit);
    // The line is made as the unit's Daxbus server would open it.
    const KeptSettings kept(unit, {{COMMS_MODE, QStringLiteral("Daxbus")},
                                   {COMMS_RS232_BAUD, QStringLiteral("115200")},
                                   {COMMS_RS232_PARITY, QStringLiteral("None")},
                                   {COMMS_RS232_FLOW, QStringLiteral("None")}});
    QVERIFY(kept.set());

    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QCOMPARE(parser.parse(QStringLiteral("SET:SYS:RS232:") + command, 3),
             QStringLiteral("STAT:SET:SYS:RS232:") + command + QLatin1Char(':') + reply);

    vntest::PtyPair pty;
    QHash<QString, QString> parameters = unit->createServerParameters();
    parameters.insert(QStringLiteral("comm"), pty.path);
    VNSerialInterface line(QStringLiteral("line"), 4);
    line.configureInterface(&parameters, nullptr);
    const struct termios& t = VNSerialInterface::serialSettings;
    QCOMPARE(int(t.c_cflag) & (cflagOn | cflagOff), cflagOn);
    QCOMPARE(int(t.c_iflag) & iflagOn, iflagOn);
    QCOMPARE(int(cfgetospeed(&t)), speed);
    // A rate taken reads back as the whole number the line runs.
    if (command.startsWith(QLatin1String("BAUD")) && reply == QLatin1String("VALID"))
        QCOMPARE(parser.parse(QStringLiteral("READ:SYS:RS232:BAUD"), 3),
                 QStringLiteral("STAT:SYS:RS232:BAUD:") + QString::number(command.mid(5).toInt()));
}

void tst_APISystem::readOnlyValues()
{
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QVERIFY(parser.parse("READ:SYS:MAN:FVER", 3).startsWith("STAT:SYS:MAN:FVER:"));
    // Free flash in KiB, a whole number.
    const QString flash = parser.parse("READ:SYS:FLSH", 3).section(':', 3);
    bool ok = false;
    QVERIFY(flash.toULongLong(&ok) > 0 && ok);
}

void tst_APISystem::motherBoardAndReset()
{
    vntest::WorkDir wd;
    Recorder rec;
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    VNAbstractDevice board(nullptr, "MB1", nullptr, 1, "T", "T");
    board.configure(QString());
    board.getAttributes()->insert("serial_num", "SN-4711");
    // The serial number selects the mother board for later device commands.
    QCOMPARE(parser.parse("READ:SYS:MAN:SERL", 3), QString("STAT:SYS:MAN:SERL:SN-4711"));
    QCOMPARE(api.currentDevice(), &board);
    // Free memory in KiB from "free", written beside the unit's files.
    const QString ram = parser.parse("READ:SYS:RAM", 3).section(':', 3);
    QVERIFY2(QRegularExpression("\\A([0-9]+|NOT_FOUND)\\z").match(ram).hasMatch(), qPrintable(ram));
    QVERIFY(parser.parse("SET:SYS:RST:1", 3).endsWith(":VALID"));
    QCOMPARE(rec.commands, QStringList({"reboot"}));
    QVERIFY(parser.parse("SET:SYS:RUN:no-such-sequence", 3).endsWith(":NOT_FOUND"));
}

void tst_APISystem::updatesNeedEngineer()
{
    vntest::WorkDir wd;
    Recorder rec;
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QVERIFY(parser.parse("SET:SYS:UPD:APP", 3).endsWith(":DENIED"));
    api.setUserLevel(ENG);
    // Not while the factory password stands.
    QVERIFY(VNPasswordManager::getInstance()->changePassword(DEFAULT_ENG_PASSWORD, ENG));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Change the engineering password before remote updates"));
    QVERIFY(parser.parse("SET:SYS:UPD:APP", 3).endsWith(":DENIED"));
    QVERIFY(VNPasswordManager::getInstance()->changePassword("ice-cold-42", ENG));
    QVERIFY(parser.parse("SET:SYS:UPD:NOBOARD", 3).endsWith(":INVALID"));
    QVERIFY(rec.commands.isEmpty());
}

void tst_APISystem::updateWithoutItsFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("files");  // in the working directory
    QTest::addColumn<QString>("logged");     // after "No update for <target>: "
    QTest::newRow("application, no folder") << "APP" << QStringList()
                                            << "there is no folder <dir>/Updates/ (looked for *calvane_update*.tar;";
    QTest::newRow("application, archive misnamed")
        << "APP" << QStringList{"Updates/calvane.tar", "Updates/magnet_1.a43"}
        << "no such file in <dir>/Updates/ (looked for *calvane_update*.tar;";
    QTest::newRow("supply board, only a boot loader")
        << "PSU1" << QStringList{"Updates/magnetPowerSupply_bootLoader.a43", "Updates/update_calvane.tar"}
        << "no such file in <dir>/Updates/ (looked for magnetPowerSupply*.a43, magnet*.a43;";
}

// An update with nothing to install is refused and the log says what was
// looked for and where; nothing runs.
void tst_APISystem::updateWithoutItsFile()
{
    QFETCH(QString, target);
    QFETCH(QStringList, files);
    QFETCH(QString, logged);
    vntest::WorkDir wd;
    for (const QString& file : std::as_const(files))
        QVERIFY(wd.write(file, QByteArray("S00600004844521B\n")));
    Recorder rec;
    QVERIFY(VNPasswordManager::getInstance()->changePassword("ice-cold-42", ENG));
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    api.setUserLevel(ENG);
    s_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    const QString reply = parser.parse("SET:SYS:UPD:" + target, 3);
    qInstallMessageHandler(previous);
    QCOMPARE(reply, "STAT:SET:SYS:UPD:" + target + ":INVALID");
    logged.replace("<dir>", QDir(wd.path()).canonicalPath());
    QVERIFY2(s_messages.join('\n').contains("No update for " + target + ": " + logged), qPrintable(s_messages.join('\n')));
    QVERIFY(rec.commands.isEmpty());
    for (const QString& file : std::as_const(files))
        QVERIFY(QFileInfo::exists(wd.filePath(file)));
}

void tst_APISystem::userLevels()
{
    vntest::WorkDir wd;
    QVERIFY(VNPasswordManager::getInstance()->changePassword("ice-cold-42", ENG));
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    api.setUserLevel(ENG);
    // Stepping down is free.
    for (const char* level : {"NORM", "GUEST"}) {
        QVERIFY(parser.parse(QString("SET:SYS:USER:") + level, 3).endsWith(":VALID"));
        QCOMPARE(parser.parse("READ:SYS:USER", 3), QString("STAT:SYS:USER:") + level);
    }
    QVERIFY(parser.parse("SET:SYS:USER:NONE", 3).endsWith(":VALID"));
    QCOMPARE(api.userLevel(), int(NONE));
    QVERIFY(parser.parse("READ:SYS:USER", 3).endsWith("DENIED"));  // NONE reads nothing
    // Up again only with the password, even from NONE.
    QVERIFY(parser.parse("SET:SYS:USER:ENG", 3).endsWith(":DENIED"));
    QVERIFY(parser.parse("SET:SYS:USER:ENG:wrong", 3).endsWith(":DENIED"));
    QCOMPARE(api.userLevel(), int(NONE));
    // A name that is no level, the challenge request among them, ends with
    // its verdict and changes nothing.
    for (const QString command : {"SET:SYS:USER:RQST", "SET:SYS:USER:FOO", "SET:SYS:USER:RQST:ice-cold-42"})
        QCOMPARE(parser.parse(command, 3), "STAT:" + command.section(':', 0, 3) + ":INVALID");
    QCOMPARE(api.userLevel(), int(NONE));
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":VALID"));
    QCOMPARE(api.userLevel(), int(ENG));
    // The unit shows engineering mode while the last log-in is at ENG.
    VNAttributes* unit = VNDataManager::getInstance()->getAttributes();
    QCOMPARE(unit->getAttribute(GUI_CFG_ENG_MODE)->getData(true), QString("ON"));
    QVERIFY(parser.parse("SET:SYS:USER:NORM", 3).endsWith(":VALID"));
    QCOMPARE(unit->getAttribute(GUI_CFG_ENG_MODE)->getData(true), QString("OFF"));
    api.setUserLevel(GUEST);
    QVERIFY(parser.parse("SET:SYS:USER:ENG", 3).endsWith(":DENIED"));
    // Challenges are not handed out; names that are no level are refused.
    QString rqst("RQST");
    QCOMPARE(api.setUserName(&rqst, QString()), INVALID_TOKEN);
    QString unknown("ROOT");
    QCOMPARE(api.setUserName(&unknown, QString()), INVALID_TOKEN);
    QString uid("UID:");
    QCOMPARE(api.idUser(&uid), QString("NONE:GUEST:NORM:ENG"));
}

void tst_APISystem::loginLockout()
{
    vntest::WorkDir wd;
    QVERIFY(VNPasswordManager::getInstance()->changePassword("ice-cold-42", ENG));
    qint64 now = 1000000;
    const std::function<qint64()> saved = VNAPI::ms_loginClock;
    VNAPI::ms_loginClock = [&now] { return now; };
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    api.setUserLevel(ENG);  // the period is an engineer's
    s_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    for (int i = 0; i < VNAPI::MaxLoginFailures; ++i)
        QVERIFY(parser.parse("SET:SYS:USER:ENG:guess-" + QString::number(i), 3).endsWith(":DENIED"));
    // Locked: even the right password is refused, unchecked.
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":DENIED"));
    now += VNAPI::LoginLockoutMs - 1;
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":DENIED"));
    // Another connection is not locked.
    VNAPI other(nullptr, nullptr);
    QString eng("ENG");
    QCOMPARE(other.setUserName(&eng, "ice-cold-42"), VALID_TOKEN);
    now += 1;
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":VALID"));
    // A good log-in starts the count again.
    api.setUserLevel(NORM);
    for (int i = 0; i < VNAPI::MaxLoginFailures - 1; ++i)
        parser.parse("SET:SYS:USER:ENG:guess", 3);
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":VALID"));
    qInstallMessageHandler(previous);
    VNAPI::ms_loginClock = saved;
    // No tried password reaches the log.
    for (const QString& m : std::as_const(s_messages))
        QVERIFY2(!m.contains("guess") && !m.contains("ice-cold"), qPrintable(m));
    QVERIFY(!s_messages.isEmpty());  // the lockout itself is logged
}

void tst_APISystem::passwords()
{
    vntest::WorkDir wd;
    VNPasswordManager* passwords = VNPasswordManager::getInstance();
    QVERIFY(passwords->changePassword("ice-cold-42", ENG));
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    // Stored passwords are hashes: none is ever answered.
    QCOMPARE(parser.parse("READ:SYS:PASS", 3), QString("STAT:SYS:PASS:"));
    // A connection at NORM sets no password: one for NORM written into the
    // password file would only lock its own level.
    QCOMPARE(parser.parse("SET:SYS:PASS:norm-pass-1", 3), QString("STAT:SET:SYS:PASS:norm-pass-1:DENIED"));
    QVERIFY(!passwords->isValid("norm-pass-1", NORM));
    QVERIFY(passwords->isValid(QString(""), NORM));
    // An engineer sets the engineering password.
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":VALID"));
    QCOMPARE(parser.parse("SET:SYS:PASS:eng-pass-2", 3), QString("STAT:SET:SYS:PASS:eng-pass-2:VALID"));
    QVERIFY(passwords->isValid("eng-pass-2", ENG));
    QCOMPARE(parser.parse("READ:SYS:PASS", 3), QString("STAT:SYS:PASS:"));
    QString none;
    QCOMPARE(api.setPassword(&none, "GgcpZgylyei"), INVALID_TOKEN);
    QVERIFY(passwords->isValid("eng-pass-2", ENG));
}

// An empty or very short engineering password would let any host in as
// engineer: refused, the password in force kept. An empty password raises
// no level, not even to a level that has none.
void tst_APISystem::weakPasswordsRefused_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString();
    QTest::newRow("one character") << QString("x");
    QTest::newRow("three characters") << QString("abc");
}

void tst_APISystem::weakPasswordsRefused()
{
    QFETCH(QString, password);
    vntest::WorkDir wd;
    VNPasswordManager* passwords = VNPasswordManager::getInstance();
    QVERIFY(passwords->changePassword("ice-cold-42", ENG));
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    QVERIFY(parser.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":VALID"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("new engineering password refused"));
    const QString echoed = password.isEmpty() ? QString() : password + ":";
    QCOMPARE(parser.parse("SET:SYS:PASS:" + password, 3), "STAT:SET:SYS:PASS:" + echoed + "INVALID");
    QVERIFY(passwords->isValid("ice-cold-42", ENG));
    QVERIFY(!passwords->isValid(password, ENG));

    // From NONE: "NORM:" with nothing after it is refused as "NORM" is.
    QVERIFY(parser.parse("SET:SYS:USER:NONE", 3).endsWith(":VALID"));
    QVERIFY(parser.parse("SET:SYS:USER:NORM", 3).endsWith(":DENIED"));
    QVERIFY(parser.parse("SET:SYS:USER:NORM:", 3).endsWith(":DENIED"));
    QCOMPARE(api.userLevel(), int(NONE));
}

#include "tst_APISystem.moc"
VN_TEST(tst_APISystem)
