// System commands run against recording stubs: PATH holds only stand-ins for
// date, hwclock, ifup, ifdown, ifconfig, ip, route, reboot and poweroff (plus the
// real cat, grep and awk the read-back pipeline needs), each appending its
// argument vector to a log, so no real command ever runs. Checked: the exact
// argument vectors, refused argument text (nothing runs), the status logged
// in system()'s form, the network read-back from old-style ifconfig output,
// and hardware simulation (logged, not run).
#include "testmain.h"

#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNSignalFactory.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace VNModel;

namespace {

const char* const kStub =
    "#!/bin/sh\n"
    "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> \"$STUB_LOG\"\n"
    "if [ \"${0##*/}\" = ifconfig ] && [ -n \"$STUB_IFCONFIG\" ]; then cat \"$STUB_IFCONFIG\"; fi\n"
    "if [ \"${0##*/}\" = ip ] && [ -n \"$STUB_IP\" ]; then cat \"$STUB_IP\"; fi\n"
    "exit ${STUB_EXIT:-0}\n";

} // namespace

// Qt Test runs the private slots in declared order, calls init() before each test and each data
// row, and pairs a test with its rows through the _data suffix. A check therefore works by running
// an operation and comparing calls() with the expected log lines.
class tst_SystemInterface : public QObject
{
    Q_OBJECT

private:
    // Holds the bin directory, the call log and the canned outputs. It is also the working
    // directory during the run, so files written to relative paths land here and go when the
    // object is destroyed.
    QTemporaryDir m_dir;
    // PATH as it was before the run, kept as raw bytes so that it goes back unchanged.
    QByteArray m_path;
    QString m_cwd;
    QString log() const { return m_dir.filePath("calls"); }
    // One entry per command run, in order. A missing log gives an empty list, which is how the
    // tests see that nothing ran, since init() deletes the file. Skipping empty parts drops the
    // piece after the last newline.
    QStringList calls() const
    {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Replaces a canned output file. The file is closed on return, so the text is on disk before a
    // stub reads it. A failed QVERIFY here leaves only this helper; the calling test is marked
    // failed but continues.
    void setFile(const QString& name, const QByteArray& text)
    {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void exactArguments_data();
    void exactArguments();
    void refusedText_data();
    void refusedText();
    void failureLoggedAsSystemStatus();
    void readsTheNetworkBack();
    void noDefaultRouteNoGateway();
    void simulationOnlyLogs();
    void managerReadsMacThenDhcp();
    void managerStaticAddress_data();
    void managerStaticAddress();
};

void tst_SystemInterface::initTestCase()
{
    const QString bin = m_dir.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    for (const char* name : {"date", "hwclock", "ifup", "ifdown", "ifconfig", "ip", "route", "reboot", "poweroff"}) {
        // The file must be closed before it is run, both to flush the script and because Linux
        // refuses to execute a file still open for writing. Its scope inside the loop takes care
        // of that.
        QFile f(bin + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kStub);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    for (const char* tool : {"cat", "grep", "awk"}) {
        // The real tools have to be looked up while PATH is still the original one; after the
        // switch below only the stub directory is searched.
        const QString real = QStandardPaths::findExecutable(tool);
        QVERIFY2(!real.isEmpty(), tool);
        QVERIFY(QFile::link(real, bin + "/" + tool));
    }
    m_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin));
    qputenv("STUB_LOG", QFile::encodeName(log()));
    m_cwd = QDir::currentPath();
    // The code under test writes "Ethernet" and "calvane.cfg" relative to the working directory,
    // and the tests look for both in the temporary directory.
    QDir::setCurrent(m_dir.path());
}

void tst_SystemInterface::cleanupTestCase()
{
    qputenv("PATH", m_path);
    QDir::setCurrent(m_cwd);
    isHardwareSim = false;
}

// Child processes inherit these variables, so a leftover exit status or canned output would leak
// into the next test. Resetting the simulation flag here also covers a test that stopped early at
// a failed check.
void tst_SystemInterface::init()
{
    QFile::remove(log());
    qunsetenv("STUB_EXIT");
    qunsetenv("STUB_IFCONFIG");
    qunsetenv("STUB_IP");
    isHardwareSim = false;
}

using Operation = std::function<bool(VNSystemInterface*)>;
// QTest stores column values by meta-type, so addColumn and QFETCH need the function type declared
// before they can carry it.
Q_DECLARE_METATYPE(Operation)

void tst_SystemInterface::exactArguments_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("call");
    // The text is date's own MMDDhhmmYYYY.ss form: 1212 1730 2026 .59 is 12 December 2026,
    // 17:30:59.
    QTest::newRow("clock") << Operation([](VNSystemInterface* s) { return s->setSystemClock("121217302026.59"); })
                           << "date|121217302026.59";
    QTest::newRow("date") << Operation([](VNSystemInterface* s) { return s->setSystemClockDate("2026.12.12-17:30:05"); })
                          << "date|-s|2026.12.12-17:30:05";
    QTest::newRow("time") << Operation([](VNSystemInterface* s) { return s->setSystemClockTime("7:30:05"); })
                          << "date|+%T|-s|7:30:05";
    QTest::newRow("hwclock") << Operation([](VNSystemInterface* s) { return s->updateHWClock(); })
                             << "hwclock|-f|/dev/rtc0|-w";
    QTest::newRow("ethernet off") << Operation([](VNSystemInterface* s) { return s->enableEthernet(false); })
                                  << "ifdown|eth0";
    QTest::newRow("ethernet on") << Operation([](VNSystemInterface* s) { return s->enableEthernet(true); })
                                 << "ifup|eth0";
    QTest::newRow("dhcp") << Operation([](VNSystemInterface* s) { return s->configureEthernetDhcp(); }) << "ifup|eth0";
    QTest::newRow("static") << Operation([](VNSystemInterface* s) {
        return s->configureEthernetStaticIp("192.168.1.20", "255.255.255.0", "0.0.0.0");
    }) << "ifconfig|eth0|192.168.1.20|netmask|255.255.255.0|broadcast|192.168.1.255";
    QTest::newRow("reboot") << Operation([](VNSystemInterface* s) { return s->resetSystem(); }) << "reboot";
    QTest::newRow("poweroff") << Operation([](VNSystemInterface* s) { return s->powerDownSystem(); }) << "poweroff";
    // Shows that no shell splits or expands the arguments: "a b" stays one argument and $(reboot)
    // arrives as plain text. An expansion would have added a reboot line to the log.
    QTest::newRow("argv with blanks") << Operation([](VNSystemInterface*) {
        return VNSystemInterface::runArguments({"date", "a b", "$(reboot)"});
    }) << "date|a b|$(reboot)";
}

void tst_SystemInterface::exactArguments()
{
    QFETCH(Operation, operation);
    QFETCH(QString, call);
    QVERIFY(operation(VNSystemInterface::getInstance()));
    // Comparing with a one-element list also fails when an extra command runs, not just when the
    // expected one differs.
    QCOMPARE(calls(), QStringList{call});
}

void tst_SystemInterface::refusedText_data()
{
    QTest::addColumn<Operation>("operation");
    // These helpers capture the text by value because the operation runs later, in refusedText(),
    // when the locals of this function are gone.
    auto clock = [](const QString& t) { return Operation([t](VNSystemInterface* s) { return s->setSystemClock(t); }); };
    auto date = [](const QString& t) { return Operation([t](VNSystemInterface* s) { return s->setSystemClockDate(t); }); };
    auto time = [](const QString& t) { return Operation([t](VNSystemInterface* s) { return s->setSystemClockTime(t); }); };
    auto ip = [](const QString& a, const QString& m, const QString& b) {
        return Operation([a, m, b](VNSystemInterface* s) { return s->configureEthernetStaticIp(a, m, b); });
    };
    QTest::newRow("clock ;") << clock("12121730;reboot");
    QTest::newRow("clock $()") << clock("$(reboot)");
    QTest::newRow("clock newline") << clock("12121730\nreboot");
    QTest::newRow("clock option") << clock("-s");
    // Right length and digits only, but 13 is no month, so the check has to look at the ranges of
    // the fields as well as their characters.
    QTest::newRow("clock month 13") << clock("13121730");
    // The digits of 12121730 in Arabic-Indic form. A test for Unicode digits would accept them;
    // only 0 to 9 may pass.
    QTest::newRow("clock other digits") << clock(QString::fromUtf8("١٢١٢١٧٣٠"));
    QTest::newRow("date blank") << date("2026.12.12 17:30:05");
    QTest::newRow("date option") << date("--set=2026-12-12");
    // A regular expression ending in $ also matches just before a final newline, so this row fails
    // if the pattern is anchored that way.
    QTest::newRow("date trailing newline") << date("2026.12.12-17:30:05\n");
    QTest::newRow("time ;") << time("7:30:05;poweroff");
    QTest::newRow("time empty") << time("");
    QTest::newRow("ip ;") << ip("192.168.1.2;reboot", "255.255.255.0", "192.168.1.255");
    // Well formed apart from the last number, which is above the octet limit of 255.
    QTest::newRow("ip 256") << ip("192.168.1.256", "255.255.255.0", "192.168.1.255");
    QTest::newRow("empty mask") << ip("192.168.1.2", "", "192.168.1.255");
    // The third argument is checked even though the broadcast address sent to ifconfig is derived
    // from the address and mask.
    QTest::newRow("option broadcast") << ip("192.168.1.2", "255.255.255.0", "-a");
}

void tst_SystemInterface::refusedText()
{
    QFETCH(Operation, operation);
    // ignoreMessage also fails the test if the warning never appears, so each row demands three
    // things: a logged refusal, a false result and an empty call log.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused .* argument"));
    QVERIFY(!operation(VNSystemInterface::getInstance()));
    QCOMPARE(calls(), QStringList());
}

void tst_SystemInterface::failureLoggedAsSystemStatus()
{
    qputenv("STUB_EXIT", "1");
    // system() returns a wait status with the exit code in the high byte, so exit code 1 is logged
    // as 1 * 256 = 256.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("system\\(\\) command failed ifdown eth0 \\(256\\)$"));
    QVERIFY(!VNSystemInterface::getInstance()->enableEthernet(false));
    QCOMPARE(calls(), QStringList{"ifdown|eth0"});
    // Here a real shell runs, as exit is a shell builtin with no stub: 3 * 256 = 768.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("system\\(\\) command failed exit 3 \\(768\\)$"));
    QVERIFY(!VNSystemInterface::executeSystemCmd("exit 3"));
    // A program that cannot be found is reported as the shell would, with exit code 127: 127 * 256
    // = 32512.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("command failed no-such-program \\(32512\\)$"));
    QVERIFY(!VNSystemInterface::runArguments({"no-such-program"}));
}

void tst_SystemInterface::readsTheNetworkBack()
{
    setFile("ifconfig.out",
            "eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55\n"
            "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n"
            "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n");
    // The second route is there to be ignored: the gateway must come from the default line.
    setFile("ip.out", "default via 192.168.1.1 dev eth0\n10.0.0.0/8 dev eth1\n");
    qputenv("STUB_IFCONFIG", QFile::encodeName(m_dir.filePath("ifconfig.out")));
    qputenv("STUB_IP", QFile::encodeName(m_dir.filePath("ip.out")));
    VNSystemInterface* s = VNSystemInterface::getInstance();
    s->getEthernetAddress();
    QCOMPARE(s->ipAddress(), QString("192.168.1.20"));
    QCOMPARE(s->subnetMask(), QString("255.255.255.0"));
    QCOMPARE(s->gateway(), QString("192.168.1.1"));
    // Address and mask come out of a single ifconfig run. The extra parentheses keep the macro
    // from splitting the list at its comma.
    QCOMPARE(calls(), (QStringList{"ifconfig|eth0", "ip|route|show"}));
    QFile eth(m_dir.filePath("Ethernet"));
    QVERIFY(eth.open(QIODevice::ReadOnly));
    // The file opens with an empty line, then holds address, mask and broadcast address separated
    // by blanks.
    QCOMPARE(eth.readAll(), QByteArray("\n192.168.1.20 255.255.255.0 192.168.1.255\n"));
}

void tst_SystemInterface::noDefaultRouteNoGateway()
{
    setFile("ifconfig.out", "          inet addr:10.1.2.3  Bcast:10.1.2.255  Mask:255.255.255.0\n");
    // The line starts with "default" but names no "via" address, so matching the first word alone
    // is not enough to find a gateway.
    setFile("ip.out", "default dev\n");
    qputenv("STUB_IFCONFIG", QFile::encodeName(m_dir.filePath("ifconfig.out")));
    qputenv("STUB_IP", QFile::encodeName(m_dir.filePath("ip.out")));
    VNSystemInterface* s = VNSystemInterface::getInstance();
    s->getEthernetAddress();
    QCOMPARE(s->ipAddress(), QString("10.1.2.3"));
    // The broadcast address is no gateway: without a default route there is none.
    QCOMPARE(s->gateway(), QString("0.0.0.0"));
}

void tst_SystemInterface::simulationOnlyLogs()
{
    isHardwareSim = true;
    VNSystemInterface* s = VNSystemInterface::getInstance();
    // Simulated operations report success, so callers carry on as if the command had run; the
    // empty log further down proves that none did.
    QVERIFY(s->setSystemClockDate("2026.12.12-17:30:05"));
    QVERIFY(s->updateHWClock());
    QVERIFY(s->enableEthernet(false));
    QVERIFY(s->configureEthernetStaticIp("192.168.1.20", "255.255.255.0", "192.168.1.1"));
    QVERIFY(s->resetSystem());
    QVERIFY(s->powerDownSystem());
    QCOMPARE(calls(), QStringList());
    // Checks still apply.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
    QVERIFY(!s->setSystemClock("1;reboot"));
}

// The local unit's Ethernet settings: the MAC address read back (six hex
// pairs only), then eth0 down and DHCP with the addresses read back, or the
// static address of the settings (dotted quads only).
void tst_SystemInterface::managerReadsMacThenDhcp()
{
    VNSignalFactory::getInstance();
    VNDataManager* manager = VNDataManager::getInstance();
    VNDataManager::setEthernetSettleTime(1);
    manager->setAttribute(COMMS_ETHER_DHCP, QStringLiteral("ON"));
    setFile("ifconfig.out",
            "eth0      Link encap:Ethernet  HWaddr 00:1a:2B:33:44:55\n"
            "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n");
    setFile("ip.out", "default via 192.168.1.1 dev eth0\n");
    qputenv("STUB_IFCONFIG", QFile::encodeName(m_dir.filePath("ifconfig.out")));
    qputenv("STUB_IP", QFile::encodeName(m_dir.filePath("ip.out")));
    manager->getMacAddress();
    // One call to getMacAddress() drives the whole sequence: ifconfig for the MAC address, the
    // interface down and up for DHCP, then ifconfig and ip to read the addresses back. Both
    // ifconfig runs print the same canned file.
    QCOMPARE(calls(), (QStringList{"ifconfig|eth0", "ifdown|eth0", "ifup|eth0", "ifconfig|eth0", "ip|route|show"}));
    QCOMPARE(manager->getAttribute(COMMS_ETHER_MAC), QStringLiteral("00:1a:2B:33:44:55"));
    QCOMPARE(manager->getAttribute(COMMS_ETHER_IP), QStringLiteral("192.168.1.20"));
    QCOMPARE(manager->getAttribute(COMMS_ETHER_SUBNET), QStringLiteral("255.255.255.0"));
    QCOMPARE(manager->getAttribute(COMMS_ETHER_GATEWAY), QStringLiteral("192.168.1.1"));
    QVERIFY(QFile(m_dir.filePath("calvane.cfg")).exists());

    // A read-back that is no address keeps the placeholders, and a route
    // through no address is no gateway; a MAC that is not six hex pairs is
    // refused.
    QFile::remove(log());
    // Only five hex pairs, and an address with text after it: each value looks right at the start
    // and must be rejected as a whole.
    setFile("ifconfig.out", "eth0 HWaddr 00:11:22:33:44\n          inet addr:1.2.3.4;reboot  Bcast:x  Mask:y\n");
    setFile("ip.out", "default via $(reboot) dev eth0\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused MAC address"));
    manager->getMacAddress();
    // A refused MAC address leaves the stored one from the first half in place, whereas the IP
    // address and gateway below do not keep their earlier values.
    QCOMPARE(manager->getAttribute(COMMS_ETHER_MAC), QStringLiteral("00:1a:2B:33:44:55"));
    QCOMPARE(manager->getAttribute(COMMS_ETHER_IP), QStringLiteral("255.255.255.255"));
    QCOMPARE(manager->getAttribute(COMMS_ETHER_GATEWAY), QStringLiteral("0.0.0.0"));
}

void tst_SystemInterface::managerStaticAddress_data()
{
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("expected");
    // The broadcast address comes from the address and mask; the gateway is
    // the default route's.
    QTest::newRow("static") << "OFF" << "10.0.0.5" << "255.0.0.0" << "10.0.0.1"
                            << QStringList{"ifdown|eth0",
                                           "ifconfig|eth0|10.0.0.5|netmask|255.0.0.0|broadcast|10.255.255.255",
                                           "route|add|default|gw|10.0.0.1|dev|eth0"};
    QTest::newRow("/24") << "OFF" << "192.168.7.20" << "255.255.255.0" << "192.168.7.1"
                         << QStringList{"ifdown|eth0",
                                        "ifconfig|eth0|192.168.7.20|netmask|255.255.255.0|broadcast|192.168.7.255",
                                        "route|add|default|gw|192.168.7.1|dev|eth0"};
    QTest::newRow("/26 from its middle") << "OFF" << "10.9.0.70" << "255.255.255.192" << "10.9.0.65"
                                         << QStringList{"ifdown|eth0",
                                                        "ifconfig|eth0|10.9.0.70|netmask|255.255.255.192|broadcast|10.9.0.127",
                                                        "route|add|default|gw|10.9.0.65|dev|eth0"};
    QTest::newRow("no gateway") << "OFF" << "10.0.0.5" << "255.255.255.0" << "0.0.0.0"
                                << QStringList{"ifdown|eth0",
                                               "ifconfig|eth0|10.0.0.5|netmask|255.255.255.0|broadcast|10.0.0.255"};
    // Only "ON" exactly means DHCP.
    QTest::newRow("lower-case on") << "on" << "10.0.0.6" << "255.0.0.0" << "10.0.0.1"
                                   << QStringList{"ifdown|eth0",
                                                  "ifconfig|eth0|10.0.0.6|netmask|255.0.0.0|broadcast|10.255.255.255",
                                                  "route|add|default|gw|10.0.0.1|dev|eth0"};
    // The interface is still taken down, but after the refused address neither ifconfig nor route
    // follows.
    QTest::newRow("not an address") << "OFF" << "10.0.0.5;reboot" << "255.0.0.0" << "10.0.0.1"
                                    << QStringList{"ifdown|eth0"};
}

void tst_SystemInterface::managerStaticAddress()
{
    QFETCH(QString, dhcp);
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QStringList, expected);
    VNSignalFactory::getInstance();
    VNDataManager* manager = VNDataManager::getInstance();
    VNDataManager::setEthernetSettleTime(1);
    VNAttributes* attributes = manager->getAttributes();
    attributes->insert(COMMS_ETHER_DHCP, dhcp);
    attributes->insert(COMMS_ETHER_IP, address);
    attributes->insert(COMMS_ETHER_SUBNET, mask);
    attributes->insert(COMMS_ETHER_GATEWAY, gateway);
    // A single expected command marks the refused row. A new row with just one command would also
    // have to produce this warning, or the test fails on the missing message.
    if (expected.size() == 1)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused address argument"));
    // The four settings have to be in place first, as this call turns them into commands.
    manager->applyEthernetSettings();
    QCOMPARE(calls(), expected);
}

VN_TEST(tst_SystemInterface)
#include "tst_SystemInterface.moc"
