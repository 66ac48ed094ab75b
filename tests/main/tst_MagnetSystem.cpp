// calvane -sim on the sample unit with its magnet system (three supplies in
// the Z axis on boards the Modbus driver simulates), driven over SCPI on
// TCP as a user drives it: unclamp, switch heater on, set point and rate,
// ramp to set at the ramp-rate table's rate, hold, switch heater off with
// the magnet persistent, leads to zero. And a plain start of the unit on
// boards of the board simulator: what start-up writes to them and to the
// stored magnet configuration.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"
#include "unshared.h"

#include "VNFileManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using vntest::ChildProcess;
using vntest::replaceInFile;

namespace {

// The number at the end of a reply ("...:CURR:0.2000A"); NaN for none.
double number(const QByteArray& reply)
{
    static const QRegularExpression end(QStringLiteral(":(-?[0-9]+(?:\\.[0-9]*)?(?:e[-+]?[0-9]+)?)[A-Za-z/]*$"));
    const QRegularExpressionMatch m = end.match(QString::fromUtf8(reply));
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of a directory and its bytes.
QMap<QString, QByteArray> snapshot(const QDir& dir)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readFile(dir.filePath(name)));
    return files;
}

// HOLD asked every half second until the group holds (the boards take
// requests once the driver polls them, a few seconds after the start), for
// at most ms; the action read last. Each HOLD must answer VALID.
QByteArray holdUntilHeld(QTcpSocket& client, int ms)
{
    QElapsedTimer start;
    start.start();
    QByteArray action;
    while (start.elapsed() < ms && action != "STAT:DEV:GRPZ:PSU:ACTN:HOLD") {
        if (vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:HOLD") != "STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:VALID")
            return "HOLD not VALID";
        QTest::qWait(500);
        action = vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN");
    }
    return action;
}

// The sample magnet system in dir started without "-sim", its three boards
// on the board simulator's line (a 2 H magnet behind each, the writes they
// take logged to "writes.log", switches set with the control FIFO
// "control"); both are stopped when it goes. simArgs replace the boards and
// the magnet of the simulator's command line.
struct UnitOnBoards {
    ChildProcess boards;
    ChildProcess calvane;
    QString log;
    QString control;
    QStringList simArgs = {"--boards", "1,2,3", "--magnet", "2,5000,5000"};

    // False when the boards or calvane's SCPI server do not come up.
    bool start(const QString& dir)
    {
        log = QDir(dir).filePath("writes.log");
        control = QDir(dir).filePath("control");
        if (!boards.start(vntest::binPath("vn_psu_sim"),
                          QStringList{"--link", QDir(dir).filePath("magnet_line"), "--write-log", log, "--control",
                                      control} + simArgs,
                          dir) ||
            !QTest::qWaitFor([&] { return boards.standardOutput().contains("vn_psu_sim ready"); }, 10000))
            return false;
        return startCalvane(dir);
    }
    bool startCalvane(const QString& dir)
    {
        return calvane.start(vntest::binPath("calvane"), {}, dir, {"QT_QPA_PLATFORM=offscreen"}) &&
               calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000);
    }
    // One line to the simulator's control FIFO.
    bool tell(const QByteArray& line)
    {
        QFile fifo(control);
        return fifo.open(QIODevice::WriteOnly) && fifo.write(line + "\n") == line.size() + 1;
    }
    // Stops both; the simulator's closing lines give each magnet's current,
    // amperes by board address.
    QMap<int, double> stopAndReadMagnets()
    {
        calvane.signal(SIGINT);
        calvane.wait(10000);
        boards.signal(SIGTERM);
        boards.wait(10000);
        QMap<int, double> magnets;
        static const QRegularExpression line(QStringLiteral("board \\d+ address (\\d+) output \\S+ A magnet (\\S+) A"));
        for (const QString& text : QString::fromLatin1(boards.standardOutput()).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = line.match(text);
            if (m.hasMatch())
                magnets.insert(m.captured(1).toInt(), m.captured(2).toDouble());
        }
        return magnets;
    }
    ~UnitOnBoards()
    {
        calvane.signal(SIGINT);
        calvane.wait(10000);
        boards.signal(SIGTERM);
        boards.wait(10000);
    }
};

// The alarms the unit shows.
QByteArray alarms(QTcpSocket& client)
{
    return vntest::scpiAsk(client, "READ:SYS:ALRM");
}

} // namespace

class tst_MagnetSystem : public QObject
{
    Q_OBJECT

private slots:
    void rampsHoldsAndGoesPersistent();
    void plainStartWritesStoredSettingsOnly();
    void startKeepsPersistentCurrent();
    void restartWithSwitchOpen();
    void storedPersistentCurrentChecked_data();
    void storedPersistentCurrentChecked();
    void boardMissingAtStart_data();
    void boardMissingAtStart();
    void switchChangeNotRecordedIsRefused();
    void boardPowerCycledWhileDown();
};

void tst_MagnetSystem::rampsHoldsAndGoesPersistent()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    // A switch that settles in 1.5 s keeps the test short.
    const QString axis = dir.filePath("magcfg_tables/Z axis");
    QVERIFY(replaceInFile(axis, "switch_on_time=5000", "switch_on_time=1500"));
    QVERIFY(replaceInFile(axis, "switch_off_time=5000", "switch_off_time=1500"));

    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    auto stop = qScopeGuard([&calvane] {
        calvane.signal(SIGINT);
        calvane.wait(10000);
    });
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000), calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    auto read = [&client](const char* path) { return number(vntest::scpiAsk(client, QByteArray("READ:DEV:GRPZ:PSU:") + path)); };

    // The group starts clamped; a hold opens the relays.
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:CLMP"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOS"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:DENIED"));
    // The boards take requests once the driver polls them (a few seconds
    // after the start): the user asks again until the group holds.
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));

    // Heater on at zero: the switch opens and settles.
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:ON"),
                              10000);

    // 0.3 A at the asked 3 A/min, which the table allows with the switch
    // open: about 6 s, the magnet following the leads.
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:RCST:3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:RCST:3:VALID"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:CSET:0.3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:CSET:0.3:VALID"));
    QTest::qWait(2000);  // the switch settles
    QElapsedTimer ramp;
    ramp.start();
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOS"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    // The rate is taken over windows of at least 2.5 s: a reply can come a
    // pass (250 ms) or, on a loaded machine, a scheduling delay late, which
    // over 0.5 s would read as twice the rate.
    double previous = read("SIG:CURR");
    double fastest = 0;
    QElapsedTimer sample;
    sample.start();
    while (ramp.elapsed() < 20000 && read("SIG:CURR") < 0.29) {
        QTest::qWait(500);
        const double now = read("SIG:CURR");
        QVERIFY(now <= 0.3 + 0.06);
        if (sample.elapsed() >= 2500) {
            const double seconds = sample.restart() / 1000.0;
            fastest = std::max(fastest, (now - previous) / seconds * 60.0);
            previous = now;
        }
    }
    QVERIFY(fastest > 0);  // at least one window was taken
    const double amps = read("SIG:CURR");
    QVERIFY2(amps > 0.25, QByteArray::number(amps).constData());
    // No faster than the table's 3 A/min (with room for the 250 ms passes),
    // and no time much below what 3 A/min needs.
    QVERIFY2(fastest < 3.0 * 1.5, QByteArray::number(fastest).constData());
    QVERIFY2(ramp.elapsed() > 4000, QByteArray::number(ramp.elapsed()).constData());
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"), 10000);
    QVERIFY(std::fabs(read("SIG:PCUR") - read("SIG:CURR")) < 0.06);
    // Three supplies in parallel, a third each.
    for (int n = 1; n <= 3; ++n) {
        const double share = number(vntest::scpiAsk(client, "READ:DEV:PSU.M" + QByteArray::number(n) + ":PSU:SIG:CURR"));
        QVERIFY2(std::fabs(share - 0.1) < 0.03, QByteArray::number(share).constData());
    }

    // Persistent: heater off, the switch closes; the leads go to zero while
    // the magnet keeps its current.
    const double persistent = read("SIG:PCUR");
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:OFF"),
                              10000);
    QTest::qWait(2000);  // the switch settles
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID"));
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(read("SIG:CURR")) < 0.06, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"), 10000);
    QVERIFY(std::fabs(read("SIG:PCUR") - persistent) < 1e-3);
    QVERIFY(std::fabs(read("SIG:PFLD") - persistent / 10.0) < 1e-3);
}

// The sample magnet system started without "-sim", its three boards on the
// board simulator's line, no command sent, then stopped: each board is given
// the stored settings (5 V voltage limit, damping 99.34 % for the 2 H
// magnet, 500 ms transient time, 20 A a board, 50 mA heater current) and
// never a default on the way; the switch heater is told "off" and never
// "on"; the stored magnet configuration is left as it was, byte for byte.
void tst_MagnetSystem::plainStartWritesStoredSettingsOnly()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    const QDir tables(dir.filePath("magcfg_tables"));
    const QMap<QString, QByteArray> before = snapshot(tables);
    QVERIFY(before.contains("Z axis"));
    UnitOnBoards unit;
    QVERIFY2(unit.start(dir.path()), unit.calvane.standardError().constData());
    const QString& log = unit.log;
    // Start-up ends with the heater demand reaching the boards.
    const QRegularExpression heaterWritten(QStringLiteral("(^|\\n)3 9 "));
    QVERIFY2(QTest::qWaitFor([&] { return heaterWritten.match(QString::fromLatin1(readFile(log))).hasMatch(); }, 20000),
             readFile(log).constData());
    QVERIFY(unit.calvane.signal(SIGINT));
    QVERIFY(unit.calvane.wait(10000));

    // "ADDRESS REGISTER VALUE", registers from 1.
    QMap<QPair<int, int>, QList<uint>> written;
    for (const QByteArray& line : readFile(log).split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w.size() == 3)
            written[{w[0].toInt(), w[1].toInt()}] << w[2].toUInt();
    }
    // 20 A in microamperes, in two words.
    const uint limitHigh = 20000000u >> 16, limitLow = 20000000u & 0xFFFFu;
    const QMap<int, uint> stored = {{6, 5000}, {7, 9934}, {8, 5000}, {19, 500}, {21, limitHigh}, {22, limitLow}};
    for (int board = 1; board <= 3; ++board) {
        const QList<uint> heater = written.value({board, 9});
        QVERIFY2(!heater.isEmpty() && !heater.contains(1u), qPrintable(QStringLiteral("board %1 heater %2").arg(board).arg(
                                                                 QString::fromLatin1(readFile(log)))));
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
            const QList<uint> values = written.value({board, it.key()});
            QVERIFY2(!values.isEmpty(), qPrintable(QStringLiteral("board %1 register %2 never written").arg(board).arg(it.key())));
            for (uint v : values)
                QVERIFY2(v == it.value(), qPrintable(QStringLiteral("board %1 register %2: %3 written, stored %4")
                                                         .arg(board).arg(it.key()).arg(v).arg(it.value())));
        }
    }
    const QMap<QString, QByteArray> after = snapshot(tables);
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + "\n" + after.value(it.key())));
}

// The magnet left persistent (3 A in it, the switch closed, the leads at
// zero) and calvane started again on it, its boards on the board simulator's
// line: the persistent current is kept from the first reading on, no alarm
// says it is unknown, and once the group is unclamped a ramp to field is
// taken and gives each board its share of the 3 A.
void tst_MagnetSystem::startKeepsPersistentCurrent()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    const QString axis = dir.filePath("magcfg_tables/Z axis");
    {
        QFile file(axis);
        QVERIFY(file.open(QIODevice::Append));
        file.write("Magnet Current=3.0000A\nSwitch=OFF\n");
    }
    UnitOnBoards unit;
    QVERIFY2(unit.start(dir.path()), unit.calvane.standardError().constData());
    const QString& log = unit.log;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    const QByteArray persistent("STAT:DEV:GRPZ:PSU:SIG:PCUR:3.0000A");
    // Through start-up and the switch's off time after it, read by read.
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 7000) {
        QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:PCUR"), persistent);
        const QByteArray alarms = vntest::scpiAsk(client, "READ:SYS:ALRM");
        QVERIFY2(!alarms.contains("Persistent current unknown"), alarms.constData());
        QTest::qWait(250);
    }
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOF:VALID"));
    // 1 A a board, in microamperes: the high word into register 2, the low
    // one into 3.
    const QByteArray high = " 2 " + QByteArray::number(1000000u >> 16) + "\n";
    const QByteArray low = " 3 " + QByteArray::number(1000000u & 0xFFFFu) + "\n";
    QVERIFY2(QTest::qWaitFor([&] {
                 const QByteArray written = "\n" + readFile(log);
                 for (int board = 1; board <= 3; ++board) {
                     const QByteArray at = "\n" + QByteArray::number(board);
                     if (!written.contains(at + high) || !written.contains(at + low))
                         return false;
                 }
                 return true;
             }, 10000),
             readFile(log).constData());
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:PCUR"), persistent);
}

// The magnet energised (switch open, 3 A in the leads and the magnet), then
// calvane killed and started again: start-up closes the switch on what the
// leads carry, and the magnet's current is taken from them, never 0. A ramp
// to field then opens the switch on the 3 A: the magnets keep them.
void tst_MagnetSystem::restartWithSwitchOpen()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    const QString axis = dir.filePath("magcfg_tables/Z axis");
    QVERIFY(replaceInFile(axis, "switch_on_time=5000", "switch_on_time=1000"));
    QVERIFY(replaceInFile(axis, "switch_off_time=5000", "switch_off_time=1000"));
    // The magnet ramps at 60 A/min with the switch open: 3 A in 3 s.
    QVERIFY(replaceInFile(dir.filePath("magcfg_tables/Z axis_rrlimits.cfg"), "3: 3 0 30 3", "3: 3 0 30 60"));
    UnitOnBoards unit;
    unit.simArgs = QStringList{"--boards", "1,2,3", "--magnet", "2,300,300"};
    QVERIFY2(unit.start(dir.path()), unit.calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    auto read = [&client](const char* path) { return number(vntest::scpiAsk(client, QByteArray("READ:DEV:GRPZ:PSU:") + path)); };
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:ON"),
                              10000);
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:RCST:60"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:RCST:60:VALID"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:CSET:3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:CSET:3:VALID"));
    // Asked again while the switch settles.
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOS"),
                              QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(read("SIG:CURR") - 3.0) < 0.02, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"), 10000);

    client.abort();
    QVERIFY(unit.calvane.signal(SIGKILL));
    QVERIFY(unit.calvane.wait(10000));
    QVERIFY2(unit.startCalvane(dir.path()), unit.calvane.standardError().constData());
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(read("SIG:PCUR") - 3.0) < 0.05, 10000);
    // Through the switch's off time and after, read by read.
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 3000) {
        const double pcur = read("SIG:PCUR");
        QVERIFY2(std::fabs(pcur - 3.0) < 0.05, QByteArray::number(pcur).constData());
        QTest::qWait(250);
    }
    QVERIFY2(!alarms(client).contains("Persistent current unknown"), alarms(client).constData());
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOF:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:ON"),
                              15000);
    QTest::qWait(1500);  // the switch opens on the boards
    client.abort();
    const QMap<int, double> magnets = unit.stopAndReadMagnets();
    QCOMPARE(magnets.size(), 3);
    for (auto it = magnets.constBegin(); it != magnets.constEnd(); ++it)
        QVERIFY2(std::fabs(it.value() - 1.0) < 0.02, qPrintable(QStringLiteral("board %1: magnet %2 A").arg(it.key()).arg(it.value())));
}

void tst_MagnetSystem::storedPersistentCurrentChecked_data()
{
    QTest::addColumn<QByteArray>("stored");  // "Magnet Current" as the group file holds it
    QTest::newRow("unknown") << QByteArray("nanA");
    QTest::newRow("beyond any current") << QByteArray("1e30A");
    QTest::newRow("beyond current_limit") << QByteArray("100A");
    QTest::newRow("not a number") << QByteArray("abc");
    QTest::newRow("a current and more") << QByteArray("3A junk");
    QTest::newRow("empty") << QByteArray("");
}

// A persistent current the group file does not give as a current within
// +-current_limit (60 A) is unknown at start: PCUR reads NaN, an alarm and a
// log line say so, and a ramp to field (which would open the switch at it)
// is refused.
void tst_MagnetSystem::storedPersistentCurrentChecked()
{
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    {
        QFile file(dir.filePath("magcfg_tables/Z axis"));
        QVERIFY(file.open(QIODevice::Append));
        file.write("Magnet Current=" + stored + "\nSwitch=OFF\n");
    }
    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    auto stop = qScopeGuard([&calvane] {
        calvane.signal(SIGINT);
        calvane.wait(10000);
    });
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000), calvane.standardError().constData());
    QVERIFY2(calvane.standardError().contains("stored persistent current \"" + stored + "\""),
             calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY_WITH_TIMEOUT(alarms(client).contains("Persistent current unknown"), 10000);
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:PCUR"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:PCUR:nanA"));
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOF:NOT_RDY"));
    QTest::qWait(1000);
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:PCUR"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:PCUR:nanA"));
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
}

void tst_MagnetSystem::boardMissingAtStart_data()
{
    QTest::addColumn<QStringList>("boards");  // the simulator's boards
    QTest::addColumn<QByteArray>("alarm");    // of PSU.M2
    QTest::addColumn<QByteArray>("back");     // the control line that brings board 2 back
    QTest::newRow("silent") << QStringList{"--boards", "1,2,3", "--silent", "2"} << QByteArray("Not responding")
                            << QByteArray("answer 2");
    // Its firmware starts at 127 later.
    QTest::newRow("in its boot loader") << QStringList{"--boards", "1,3", "--bootloader", "1"}
                                        << QByteArray("Stays in its boot loader") << QByteArray("restart 83");
}

// Board 2 silent, or in its boot loader, as the unit starts (board 3 behind
// it): a lost board from the start, never an absent one. Its supply reads
// NaN (never 0) with its alarm and "Slave failure", board 3 is found, and
// demands sent the moment the port opens answer NOT_RDY; once board 2
// answers as itself it is taken back with its stored settings.
void tst_MagnetSystem::boardMissingAtStart()
{
    QFETCH(QStringList, boards);
    QFETCH(QByteArray, alarm);
    QFETCH(QByteArray, back);
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    UnitOnBoards unit;
    unit.simArgs = boards + QStringList{"--magnet", "2,500,500"};
    QVERIFY2(unit.start(dir.path()), unit.calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:NOT_RDY"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:HOLD"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:NOT_RDY"));
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:PSU.M2:PSU:SIG:CURR"), QByteArray("STAT:DEV:PSU.M2:PSU:SIG:CURR:nanA"));
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(number(vntest::scpiAsk(client, "READ:DEV:PSU.M3:PSU:SIG:CURR"))), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(alarms(client).contains(alarm) && alarms(client).contains("Slave failure"), 10000);
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:HOLD"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:NOT_RDY"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOF:NOT_RDY"));
    QVERIFY(unit.tell(back));
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(number(vntest::scpiAsk(client, "READ:DEV:PSU.M2:PSU:SIG:CURR"))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!alarms(client).contains(alarm) && !alarms(client).contains("Slave failure"), 10000);
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    // It took its stored settings when it answered (5 V voltage limit).
    const QByteArray written = "\n" + readFile(unit.log);
    QVERIFY2(written.contains("\n2 6 5000\n"), written.constData());
}

// The magnet energised (switch open, 3 A) when the disk of the unit's
// folder fills: closing the switch is refused (NOT_RDY, a log line, the
// demand stays on), as the group's file would still say it is open. The
// leads ramped to zero then take the magnet with them; killed and started
// again, the unit reads the magnet's current as the magnets carry it.
void tst_MagnetSystem::switchChangeNotRecordedIsRefused()
{
    VN_RUN_UNSHARED("tst_MagnetSystem", "switchChangeNotRecordedIsRefused", vntest::mountNamespace());
    QTemporaryDir dir;
    vntest::SmallDisk disk(dir.path(), "16m");
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    const QString axis = dir.filePath("magcfg_tables/Z axis");
    QVERIFY(replaceInFile(axis, "switch_on_time=5000", "switch_on_time=1000"));
    QVERIFY(replaceInFile(axis, "switch_off_time=5000", "switch_off_time=1000"));
    QVERIFY(replaceInFile(dir.filePath("magcfg_tables/Z axis_rrlimits.cfg"), "3: 3 0 30 3", "3: 3 0 30 60"));
    UnitOnBoards unit;
    unit.simArgs = QStringList{"--boards", "1,2,3", "--magnet", "2,300,300"};
    QVERIFY2(unit.start(dir.path()), unit.calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    auto read = [&ask](const char* path) { return number(ask(QByteArray("READ:DEV:GRPZ:PSU:") + path)); };
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(ask("READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:ON"), 10000);
    QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:RCST:60"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:RCST:60:VALID"));
    QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:CSET:3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:CSET:3:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(ask("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(read("SIG:CURR") - 3.0) < 0.02, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(ask("READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"), 10000);
    const QByteArray stored = readFile(axis);
    QVERIFY2(stored.contains("\nSwitch=ON"), stored.constData());

    // Everything else the file system holds taken by one file.
    QFile filler(dir.filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:NOT_RDY"));
    QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:SWHN:0"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHN:0:NOT_RDY"));
    QVERIFY2(unit.calvane.waitForError("switch heater off refused - the group's file", 5000),
             unit.calvane.standardError().right(2000).constData());
    QCOMPARE(ask("READ:DEV:GRPZ:PSU:SIG:SWHN"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHN:ON"));
    QCOMPARE(readFile(axis), stored);
    QCOMPARE(ask("SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID"));
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(read("SIG:CURR")) < 0.02, 20000);
    QTest::qWait(1000);

    client.abort();
    QVERIFY(unit.calvane.signal(SIGKILL));
    QVERIFY(unit.calvane.wait(10000));
    QVERIFY(filler.remove());
    QVERIFY2(unit.startCalvane(dir.path()), unit.calvane.standardError().constData());
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(read("SIG:PCUR")), 10000);
    const double pcur = read("SIG:PCUR");
    client.abort();
    const QMap<int, double> magnets = unit.stopAndReadMagnets();
    QCOMPARE(magnets.size(), 3);
    double carried = 0;
    for (double a : magnets)
        carried += a;
    QVERIFY2(std::fabs(pcur - carried) < 0.05,
             qPrintable(QStringLiteral("PCUR %1 A, the magnets carry %2 A").arg(pcur).arg(carried)));
}

// A board power-cycled while calvane is down waits at 127 (its defaults) at
// the next start: its serial number, as the unit last read it, names it, and
// it gets its own address back at once. Its supply answers, with no alarm,
// and no board is given a new address.
void tst_MagnetSystem::boardPowerCycledWhileDown()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    UnitOnBoards unit;
    QVERIFY2(unit.start(dir.path()), unit.calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(number(vntest::scpiAsk(client, "READ:DEV:PSU.M2:PSU:SIG:CURR"))), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(dir.filePath(".psu_serials")).count('\n'), qsizetype(3), 10000);
    client.abort();
    QVERIFY(unit.calvane.signal(SIGINT));
    QVERIFY(unit.calvane.wait(10000));

    QVERIFY(unit.tell("power-cycle 2"));
    QTest::qWait(500);
    QVERIFY2(unit.startCalvane(dir.path()), unit.calvane.standardError().constData());
    QVERIFY2(unit.calvane.standardError().contains("is board [2], restarted while the unit was down"),
             unit.calvane.standardError().right(3000).constData());
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(number(vntest::scpiAsk(client, "READ:DEV:PSU.M2:PSU:SIG:CURR"))), 10000);
    QCOMPARE(holdUntilHeld(client, 20000), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    const QByteArray raised = alarms(client);
    QVERIFY2(!raised.contains("Not responding") && !raised.contains("Slave failure"), raised.constData());
    client.abort();
    const QMap<int, double> magnets = unit.stopAndReadMagnets();
    QCOMPARE(magnets.keys(), QList<int>({1, 2, 3}));
}

VN_TEST(tst_MagnetSystem)
#include "tst_MagnetSystem.moc"
