// The board production tests run by calvane on a test station (the fixture
// "station" beside this file, its curves made by scripts/make-curves):
//
// - "production-tc": calvane -sim -warp -test TestVarnixTC TestVarnixCards
//   TestVarnixProcessor with the card emulator playing the heater and sensor
//   cards; a Python client on the SCPI port keeps its own user level and
//   sees the clock the processor test sets.
// - a calibration that fails and one that never ends.
// - "production-magnet": calvane -warp -test TestVarnixMPSUBoard
//   TestVarnixKWDMasterSlave, without "-sim": the supply boards answer on
//   the board simulator's line (boards 1 and 2, a magnet behind each), and
//   the commands that would change the host are recording stand-ins first
//   on PATH. A board that keeps a wrong switch-heater current fails the
//   current checks, and without board 2 there is no second pass. Each run
//   ends with its supplies at 0 A and their switch heaters off, read back
//   over SCPI and from the simulator, in "<run>.end".
//
// The unit acquires once a second of wall time whatever the warp, while the
// checks' waits shrink by the warp factor: a run's warp must leave the
// shortest wait before a reading check (6 s before a resistance reading that
// follows a sensor-type change, whose first sample the next pass takes) at
// least one pass long. The calibration-fault run, which judges only the
// calibrations, runs faster and leaves the resistance readings out; but a
// calibration check reads the card's mode once its first wait (10 s) is
// over, and the card emulator, a timer in this process, takes a calibration
// up on wall time: that wait must leave it time enough on a loaded machine
// (a card that has not started yet reads as a calibration that ended well).
// No report, debug file or log holds the engineering password.
// Reports are kept under test_output/selftest-reports.
#include "../SelfTestReports.h"
#include "../../main/SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNCardEmulator.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>

#include <sched.h>

using vntest::ChildProcess;
using vntest::keepReports;
using vntest::readAll;
using vntest::reportDir;
using vntest::waitForReports;

namespace {

const int TcWarp = 4;

// The station copied into dir, on a free SCPI port, with its calibration
// curves made the way a station makes them.
bool prepareStation(const QString& dir, quint16* port)
{
    if (!VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath(QStringLiteral("tests/selftest/production/station"))),
                                               QDir(dir), false))
        return false;
    *port = vntest::freeTcpPort();
    if (!vntest::replaceInFile(QDir(dir).filePath(QStringLiteral("calvane.cfg")), "ethernet.port=7020",
                               "ethernet.port=" + QByteArray::number(*port)))
        return false;
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {vntest::sourcePath(QStringLiteral("scripts/make-curves")), QStringLiteral("--station"),
                              QDir(dir).filePath(QStringLiteral("calibration_tables"))})
           == 0;
}

QString card(const QString& dir, int chipSelect)
{
    return QDir(dir).filePath(QStringLiteral("hardware/atmel_spi.1/spi1.") + QString::number(chipSelect));
}

// The station's heaters (MB0, DB1) and sensors (MB1, DB6) played by the
// emulator, a calibration taking 3 s of the warped clock.
void playCards(VNCardEmulator& cards, const QString& dir, int warp)
{
    cards.setCalibration(VNCardEmulator::Succeeds, 3000 / warp);
    cards.addHeater(card(dir, 0));
    cards.addHeater(card(dir, 2));
    cards.addSensor(card(dir, 1), 100.0);
    cards.addSensor(card(dir, 7), 110.0);
    cards.start();
}

// Nothing the run wrote holds the password: its reports, "mydebug.dat",
// its logs, any other file in its directory, its standard output and error
// (the runs switch the tests' debug lines on).
void verifyNoPassword(const QString& dir, const ChildProcess& calvane)
{
    const QByteArray secret = DEFAULT_ENG_PASSWORD.toLatin1();
    QVERIFY(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("unitTest.txt"))));
    QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(!readAll(file).contains(secret), qPrintable(file));
    }
    QVERIFY(!calvane.standardError().contains(secret));
    QVERIFY(!calvane.standardOutput().contains(secret));
}

// The resistance checks against "temp_param", whose waits a fast run cuts
// short of an acquisition pass (see above).
const QRegularExpression ResistanceCheck(QStringLiteral(
    "\\AFAILED: TestVarnix\\w+::runTest\\(\\)::DR\\d{4}: READ:DEV:MB1\\.T1:TEMP:SIG:RES = \\S+ -> temp_param = \\S+\\z"));

// The first CPU this process may run on, -1 when it cannot tell.
int firstAllowedCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            return cpu;
    return -1;
}

// The calibration checks' verdicts and the mode checks that follow them.
const QRegularExpression CalibrationCheck(QStringLiteral("::DR00(28|29|64|65): "));

QStringList errorLines(const QByteArray& report)
{
    const QString text = QString::fromUtf8(report);
    return text.mid(text.lastIndexOf(QLatin1String("\nErrors: "))).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
}

const char* ClientScript = R"(import os, socket, sys, time
port, stop, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
s = socket.create_connection(('127.0.0.1', port), timeout=5)
def ask(command):
    s.sendall((command + '\n').encode('latin-1'))
    reply = b''
    while not reply.endswith(b'\n'):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit('connection closed')
        reply += chunk
    return reply.decode('latin-1').strip()
end = time.time() + seconds
while not os.path.exists(stop) and time.time() < end:
    print(ask('READ:SYS:USER'), ask('READ:SYS:TIME'), flush=True)
    time.sleep(0.05)
)";

// Every wait of the checks shrinks by the warp: a settling wait of 1 s must
// still span a poll of the boards and a pass of the unit, and the margins
// the checks leave (2 s for a switch) must outlast the unit's own delays on
// a loaded machine (at warp 10 a switch was found not ready now and then).
const int MagnetWarp = 5;

// The commands through which calvane changes the host: stand-ins that only
// append their name and arguments to "host-commands.log" in dir.
const char* const HostCommands[] = {"date", "hwclock", "ifconfig", "ifup", "ifdown", "ip", "route",
                                    "poweroff", "reboot", "shutdown", "mount", "umount"};

QString recordingStubs(const QString& dir)
{
    const QString bin = QDir(dir).filePath(QStringLiteral("stubs"));
    QDir().mkpath(bin);
    const QString log = QDir(dir).filePath(QStringLiteral("host-commands.log"));
    for (const char* name : HostCommands) {
        QFile stub(QDir(bin).filePath(QLatin1String(name)));
        if (!stub.open(QIODevice::WriteOnly))
            return QString();
        stub.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(QLatin1String(name), log).toUtf8());
        stub.close();
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return bin;
}

// Every file of a directory and its bytes.
QMap<QString, QByteArray> snapshot(const QDir& dir)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readAll(dir.filePath(name)));
    return files;
}

// The station on the board simulator's line and calvane running the magnet
// suites there, its reports in dir once finished.
struct MagnetRun {
    QTemporaryDir dir;
    quint16 port = 0;
    ChildProcess boards;
    ChildProcess calvane;
    QMap<QString, QByteArray> storedTables;  // "magcfg_tables" as the run starts
    QMap<int, QList<QByteArray>> endHolding;  // address: holding registers 1..26 as the boards end

    // boards: the simulator's addressed boards ("1,2"); extra: further
    // simulator options; unconfigured: supply files ("PSU_2") taken out of
    // the station's configuration (a board it names that does not answer
    // is a lost board).
    bool start(const QString& boardList, const QStringList& extra, const QStringList& unconfigured = {})
    {
        if (!prepareStation(dir.path(), &port))
            return false;
        for (const QString& name : unconfigured) {
            if (!QFile::remove(dir.filePath(QStringLiteral("magcfg_tables/") + name)))
                return false;
        }
        // The unit passes (which read the supplies and move the groups on)
        // and the groups' switch times count wall time, the checks' waits
        // warped time. A switch heater switched on shows as on once the
        // supply's averaged heater current has passed half the set current,
        // some 5 passes; the checks leave about 6.5 s from heater on to a
        // ramp, about 1.5 s more than the station's 5 passes of 1 s. Warped,
        // that margin is a pass or two, which a loaded machine takes away:
        // the copy passes twice a warped second, and its switches take half
        // the warped 5 s.
        if (!vntest::replaceInFile(dir.filePath(QStringLiteral("calvane.cfg")), "spi.acq.ms=1000",
                                   "spi.acq.ms=" + QByteArray::number(1000 / MagnetWarp / 2)))
            return false;
        for (const char* axis : {"Z axis", "X axis"}) {
            const QString file = dir.filePath(QStringLiteral("magcfg_tables/") + QLatin1String(axis));
            const QByteArray time = QByteArray::number(5000 / MagnetWarp / 2);
            if (!vntest::replaceInFile(file, "switch_on_time=5000", "switch_on_time=" + time)
                || !vntest::replaceInFile(file, "switch_off_time=5000", "switch_off_time=" + time))
                return false;
        }
        storedTables = snapshot(QDir(dir.filePath(QStringLiteral("magcfg_tables"))));
        const QString stubs = recordingStubs(dir.path());
        if (stubs.isEmpty())
            return false;
        // A magnet of the station's 2 H behind each board, its switch as
        // slow as the station's in the simulator's model time.
        if (!boards.start(vntest::binPath("vn_psu_sim"),
                          QStringList{"--link", dir.filePath("psu_line"), "--boards", boardList, "--magnet",
                                      "2,5000,5000", "--speed", QString::number(MagnetWarp)}
                              + extra,
                          dir.path())
            || !QTest::qWaitFor([&] { return boards.standardOutput().contains("vn_psu_sim ready"); }, 10000))
            return false;
        return calvane.start(vntest::binPath("calvane"),
                             {"-debug", QString::number(DBG_TESTS), "-warp", QString::number(MagnetWarp), "-test",
                              "TestVarnixMPSUBoard", "TestVarnixKWDMasterSlave"},
                             dir.path(),
                             {"QT_QPA_PLATFORM=offscreen",
                              "PATH=" + stubs + QLatin1Char(':') + QString::fromLocal8Bit(qgetenv("PATH"))});
    }

    // Field safety: the groups ramp to zero; once the supplies read 0 A
    // their switch heaters go off (so that no current stays in a magnet),
    // read back over SCPI; then the simulator's own registers, output and
    // magnets. All of it goes to "<name>.end".
    bool endSafely(const QString& name, const QStringList& groups, const QStringList& supplies, QByteArray* end)
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!client.waitForConnected(3000))
            return false;
        for (const QString& group : groups)
            vntest::scpiAsk(client, "SET:DEV:" + group.toLatin1() + ":PSU:ACTN:RTOZ");
        for (const QString& supply : supplies) {
            // (endSafely below judges the supplies' currents)
            (void)QTest::qWaitFor(
                [&] {
                    const QByteArray reply = vntest::scpiAsk(client, "READ:DEV:" + supply.toLatin1() + ":PSU:SIG:CURR");
                    return std::fabs(reply.mid(reply.lastIndexOf(':') + 1).replace("A", "").toDouble()) < 0.06;
                },
                20000);
        }
        client.disconnectFromHost();
        bool safe = vntest::endSafely(port, groups, supplies, {}, end);
        // The magnets' switches close 5 s of model time after their heaters
        // went off.
        QTest::qWait(2 * 5000 / MagnetWarp);
        // The boards as the simulator leaves them: holding 2-3 (target), 9
        // (switch heater) and 18 (mode), the output and the magnet.
        if (!boards.signal(SIGTERM) || !boards.wait(10000))
            return false;
        for (const QByteArray& line : boards.standardOutput().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (line.startsWith("board ") && words.value(4) == "holding" && words.size() >= 31)
                endHolding.insert(words.at(3).toInt(), words.mid(5, 26));
            if (line.startsWith("board ") && words.value(4) == "holding" && words.size() >= 31) {
                const bool rest = words.at(6) == "0" && words.at(7) == "0" && words.at(13) == "0" && words.at(22) == "0";
                safe = safe && rest;
                *end += "board " + words.at(3) + ": target " + words.at(6) + " " + words.at(7) + ", switch heater "
                        + words.at(13) + ", mode " + words.at(22) + (rest ? "" : " (not at rest)") + "\n";
            } else if (line.startsWith("board ") && words.value(4) == "output") {
                const bool zero = std::fabs(words.value(5).toDouble()) < 0.06
                                  && std::fabs(words.value(8).toDouble()) < 0.06 && words.value(11) == "closed";
                safe = safe && zero;
                *end += line + "\n";
            }
        }
        QFile endFile(QDir(reportDir()).filePath(name + QStringLiteral(".end")));
        if (!endFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        endFile.write(*end);
        return safe;
    }

    // The commands calvane ran on the host, one a line (the stand-ins ran
    // instead): a reading of the time runs none.
    QByteArray hostCommands() const { return readAll(dir.filePath(QStringLiteral("host-commands.log"))); }

    // The stored magnet configuration as the run found it, byte for byte
    // (no file changed, none left beside them); "" when so.
    QString tablesChanged() const
    {
        const QMap<QString, QByteArray> now = snapshot(QDir(dir.filePath(QStringLiteral("magcfg_tables"))));
        if (now.keys() != storedTables.keys())
            return QStringList(now.keys()).join(QLatin1Char(','));
        for (auto it = storedTables.constBegin(); it != storedTables.constEnd(); ++it) {
            if (now.value(it.key()) != it.value())
                return it.key() + QLatin1Char('\n') + QString::fromUtf8(now.value(it.key()));
        }
        return QString();
    }
};

// The labels of a suite's report lines that name one group, in order (the
// catalogue, which names every group, left out).
QStringList labelsFor(const QByteArray& report, const QByteArray& suite, const QByteArray& group)
{
    QStringList labels;
    static const QRegularExpression line(QStringLiteral("^(?:PASSED|FAILED|WARNING): [^:]+::runTest\\(\\)::(DR\\d{4}|Init)[: ]"));
    for (const QByteArray& text : report.left(report.lastIndexOf("\nErrors: ")).split('\n')) {
        if (!text.contains(suite + "::runTest()::") || !text.contains(group) || text.contains("READ:SYS:CAT"))
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
        if (m.hasMatch() && (labels.isEmpty() || labels.last() != m.captured(1)))
            labels << m.captured(1);
    }
    return labels;
}

} // namespace

class tst_ProductionRuns : public QObject
{
    Q_OBJECT

private slots:
    // The three temperature suites pass on the station; a client of the
    // SCPI port stays at its own level and reads the clock the run set.
    void temperatureSuites()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(prepareStation(dir.path(), &port));
        VNCardEmulator cards;
        playCards(cards, dir.path(), TcWarp);

        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"),
                              {"-sim", "-debug", QString::number(DBG_TESTS), "-warp", QString::number(TcWarp), "-test", "TestVarnixTC", "TestVarnixCards",
                               "TestVarnixProcessor"},
                              dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(vntest::waitServing(port, 20000), calvane.standardError().right(3000).constData());
        QFile script(dir.filePath("client.py"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(ClientScript);
        script.close();
        ChildProcess client;
        QVERIFY(client.start("/usr/bin/python3", {script.fileName(), QString::number(port), dir.filePath("stop"), "300"},
                             dir.path()));

        QVERIFY2(waitForReports(dir.path(), calvane, 240000), calvane.standardError().right(3000).constData());
        // The clock shows 12:30 for some seconds after the run set it; a
        // loaded machine may have let the run end before the client's next
        // poll, so the client is given those seconds before it stops.
        // Whether it saw one is checked below, from its output.
        (void)QTest::qWaitFor([&client] { return client.standardOutput().contains(" STAT:SYS:TIME:12:30:"); },
                              10000);
        QFile(dir.filePath("stop")).open(QIODevice::WriteOnly);
        QVERIFY(client.wait(10000));
        keepReports(dir.path(), QStringLiteral("production-tc"));

        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QVERIFY2(text.endsWith("\nErrors: 0\n"), text.right(4000).constData());
        for (const char* line :
             {"PASSED: TestVarnixCards::runTest()::DR0028: Calibration of MB0.H1:HTR succeeded\n",
              "PASSED: TestVarnixCards::runTest()::DR0064: Calibration of MB1.T1:TEMP succeeded\n",
              "PASSED: TestVarnixCards::runTest()::DR0135: Sent: *IDN? -> Read: IDN:VELNOR INSTRUMENTS:",
              "PASSED: TestVarnixCards::runTest()::DR0091: READ:DB5.L1:LVL:MAN:HVER = 1 -> board_rev = 1\n",
              "PASSED: TestVarnixCards::runTest()::DR0133:: READ:ABC = INVALID\n",
              "PASSED: TestVarnixProcessor::runTest()::Init: SET:SYS:USER:ENG :: getUserLevel() = 3 -> getUserLevel() = 3\n",
              "PASSED: TestVarnixProcessor::runTest()::Init: Sent: SET:SYS:USER:ENG:**** ->  Read: ",
              "PASSED: TestVarnixProcessor::runTest()::DR0052: Time set = 12:30:00 -> Read: STAT:SYS:TIME:12:30:",
              "PASSED: TestVarnixProcessor::runTest()::DR0054: Date set = 2012:10:24 -> Read: STAT:SYS:DATE:2012:10:24\n",
              "PASSED: TestVarnixProcessor::runTest()::DR0078: Sent: READ:DEV:GRPZ:PSU:NICK expected: PSU.M1 -> Read: ",
              "PASSED: TestVarnixProcessor::runTest()::Calibration of MB0.H1:HTR succeeded\n",
              "PASSED: TestVarnixTC::runTest()::DR0046: SET:TEMP:TYPE = TCE -> meas_type: Diode or Thermocouple and "
              "sensor_type = Thermocouple\n",
              "PASSED: TestVarnixTC::runTest()::DR0067: SET:DEV:MB1.T1:TEMP:LOOP:PIDT:OFF:HSET:90.0 = 90% of 40 gives "
              "37.9473 -> htr_voltage_conf = "})
            QVERIFY2(text.contains(line), line);
        QVERIFY(cards.started() >= 3);
        verifyNoPassword(dir.path(), calvane);

        // The client's own level stayed NORM while the run logged in as
        // engineer; it read the clock set to 12:30.
        const QList<QByteArray> seen = client.standardOutput().split('\n');
        QVERIFY2(seen.size() > 10, client.standardError().constData());
        bool clockSet = false;
        for (const QByteArray& line : seen) {
            if (line.isEmpty())
                continue;
            QVERIFY2(line.startsWith("STAT:SYS:USER:NORM "), line.constData());
            clockSet = clockSet || line.contains(" STAT:SYS:TIME:12:30:");
        }
        QVERIFY2(clockSet, (client.standardOutput().right(1500) + client.standardError().right(500)).constData());
    }

    // A heater calibration that ends with the card's failure bit, and a
    // sensor calibration that never ends (its card stays in calibration
    // mode, which the mode check then shows).
    void calibrationFaults()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(prepareStation(dir.path(), &port));
        // 10 s are half a second of wall time.
        const int warp = 20;
        VNCardEmulator cards;
        playCards(cards, dir.path(), warp);
        cards.setCardOutcome(card(dir.path(), 0), VNCardEmulator::Fails);
        cards.setCardOutcome(card(dir.path(), 1), VNCardEmulator::NeverEnds);
        // On one CPU, as a unit with a single core: the run must not wait
        // for a thread pool that has one thread only.
        const int cpu = firstAllowedCpu();
        QVERIFY(cpu >= 0);
        ChildProcess calvane;
        QVERIFY(calvane.start(QStringLiteral("/usr/bin/taskset"),
                              {"-c", QString::number(cpu), vntest::binPath("calvane"), "-sim", "-warp",
                               QString::number(warp), "-test", "TestVarnixCards"},
                              dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("production-calibration-faults"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QStringList errors = errorLines(text);
        errors.erase(std::remove_if(errors.begin(), errors.end(),
                                    [](const QString& e) { return ResistanceCheck.match(e).hasMatch(); }),
                     errors.end());
        const QStringList expected = {
            "FAILED: TestVarnixCards::runTest()::DR0028: Failed to calibrate heater (MB0.H1:HTR)",
            "FAILED: TestVarnixCards::runTest()::DR0064: Calibration timed out - MB1.T1:TEMP",
            "FAILED: TestVarnixCards::runTest()::DR0065: MB1.T1:TEMP mode != 4 -> mode = 4"};
        // On a mismatch, the whole error list and the calibrations' own lines.
        QStringList calibrations;
        for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n')))
            if (CalibrationCheck.match(line).hasMatch())
                calibrations << line;
        QVERIFY2(errors == expected, qPrintable(QStringLiteral("errors:\n") + errors.join(QLatin1Char('\n'))
                                                + QStringLiteral("\ncalibration checks:\n")
                                                + calibrations.join(QLatin1Char('\n'))));
    }

    // Both magnet suites pass on boards 1 and 2; the master/slave suite's
    // second pass drives GRPX through PSU.M2 at address 2.
    void magnetSuites()
    {
        MagnetRun run;
        QVERIFY2(run.start(QStringLiteral("1,2"), {}), run.calvane.standardError().right(3000).constData());
        QVERIFY2(waitForReports(run.dir.path(), run.calvane, 600000), run.calvane.standardError().right(3000).constData());
        keepReports(run.dir.path(), QStringLiteral("production-magnet"));
        // The suites put back the settings they changed: the stored files
        // as they were (bringing the magnets to rest afterwards stores the
        // switch heaters' state) ...
        const QString changedByRun = run.tablesChanged();
        QByteArray end;
        const bool safe = run.endSafely(QStringLiteral("production-magnet"), {"GRPZ", "GRPX"}, {"PSU.M1", "PSU.M2"}, &end);
        QVERIFY2(changedByRun.isEmpty(), qPrintable(changedByRun));
        // ... and the boards' settings as stored: 5 V, damping for 2 H, 50 mA
        // heater current, 500 ms transient time, 63 A.
        for (int address : {1, 2}) {
            const QList<QByteArray> holding = run.endHolding.value(address);
            QCOMPARE(holding.size(), 26);
            const QList<QPair<int, QByteArray>> stored = {{6, "5000"}, {7, "9934"}, {8, "5000"}, {19, "500"},
                                                          {21, QByteArray::number(63000000 >> 16)},
                                                          {22, QByteArray::number(63000000 & 0xFFFF)}};
            for (const auto& r : stored)
                QVERIFY2(holding.at(r.first - 1) == r.second,
                         qPrintable(QStringLiteral("board %1 register %2: %3").arg(address).arg(r.first).arg(
                             QString::fromLatin1(holding.at(r.first - 1)))));
        }

        const QByteArray text = readAll(run.dir.filePath("unitTest.txt"));
        QVERIFY2(text.endsWith("\nErrors: 0\n"), text.right(4000).constData());
        for (const char* line :
             {"PASSED: TestVarnixMPSUBoard::runTest()::DR0039: Expected: MPS_REG_HOLD_MODE = 1 -> Present: "
              "MPS_REG_HOLD_MODE = 1\n",
              "PASSED: TestVarnixMPSUBoard::runTest()::DR0077: SET:PSU:SHTC = 120 -> MPS_REG_HOLD_SWITCH_HTR_CURRENT = "
              "120\n",
              "PASSED: TestVarnixMPSUBoard::runTest()::DR0090: Ramp Results: SET:GRPZ:PSU:SIG:CURR = -62.5 -> "
              "READ:GRPZ:PSU:SIG:CURR = -62.5",
              "PASSED: TestVarnixKWDMasterSlave::runTest()::DR0045: SET:PSU:IND = 999 -> Calculated from "
              "MPS_REG_HOLD_VOLTAGE_DAMP = 999.06",
              "PASSED: TestVarnixKWDMasterSlave::runTest()::DR0029: Sent: SET:DEV:GRPX:PSU:SWPR:PSU.M2 ->  Read: ",
              "PASSED: TestVarnixKWDMasterSlave::runTest()::DR0051: Ramp Results: SET:GRPX:PSU:SIG:CURR = -62.5 -> "
              "READ:GRPX:PSU:SIG:CURR = -62.5"})
            QVERIFY2(text.contains(line), line);
        // A ramp to zero: the board is seen ramping (mode 1) or, when the
        // ramp ended between two polls (a ramp from zero, or a slow poll on
        // a loaded machine), holding at its zero target. Both pass.
        static const QRegularExpression rampToZero(QStringLiteral(
            "PASSED: TestVarnixMPSUBoard::runTest\\(\\)::DR0047: Expected: MPS_REG_HOLD_MODE = 1 -> Present: "
            "MPS_REG_HOLD_MODE = (1\\n|0 \\(at its target: MPS_REG_HOLD_TGT_MAG_CURRENT = 0, output = )"));
        QVERIFY2(rampToZero.match(QString::fromUtf8(text)).hasMatch(), text.right(4000).constData());
        // The second pass repeats the first one's checks for GRPX; the
        // remote-port check is not repeated.
        const QStringList first = labelsFor(text, "TestVarnixKWDMasterSlave", "GRPZ");
        QVERIFY2(first.size() >= 18, qPrintable(first.join(' ')));
        QCOMPARE(labelsFor(text, "TestVarnixKWDMasterSlave", "GRPX"), first);
        QCOMPARE(text.count("TestVarnixKWDMasterSlave::runTest()::DR0070 Sent: READ:SYS:TIME"), 1);
        // Nothing set the clock.
        for (const QByteArray& command : run.hostCommands().split('\n'))
            QVERIFY2(!command.startsWith("date") && !command.startsWith("hwclock"), command.constData());
        QVERIFY2(safe, end.constData());
    }

    // Off a test station (the sample magnet system, whose calvane.cfg does
    // not carry the mark) every board suite refuses and sends nothing: each
    // refusal is an error of the report (a suite asked for that did not
    // run), no check passes, the stored magnet configuration stays as it
    // was, byte for byte, and calvane runs on after the reports, as the
    // self-test guide says.
    void suitesRefusedOffStation()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
        const QDir tables(dir.filePath(QStringLiteral("magcfg_tables")));
        const QMap<QString, QByteArray> before = snapshot(tables);
        QVERIFY(before.contains(QStringLiteral("Z axis")));
        const QStringList suites = {"TestVarnixMPSUBoard", "TestVarnixKWDMasterSlave", "TestVarnixTC",
                                    "TestVarnixCards", "TestVarnixProcessor"};
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), QStringList{"-sim", "-test"} + suites, dir.path(),
                              {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("production-off-station"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QVERIFY2(text.contains("\nErrors: 5\n"), text.right(4000).constData());
        QVERIFY2(!text.contains("PASSED"), text.constData());
        const QStringList errors = errorLines(text);
        QCOMPARE(errors.size(), suites.size());
        for (const QString& suite : suites)
            QVERIFY2(errors.contains("FAILED: " + suite +
                                     "::runTest()::Refused: this unit is not a production test station "
                                     "(\"production.station=ON\" in calvane.cfg); nothing was sent to its boards"),
                     qPrintable(suite));
        QVERIFY2(QTest::qWaitFor([&] { return calvane.standardError().contains(
                                           "Self-test run finished: 5 errors, 0 warnings (unitTest.txt)"); },
                                 20000),
                 calvane.standardError().right(3000).constData());
        QVERIFY(!calvane.exited());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN").startsWith("STAT:DEV:GRPZ:PSU:ACTN:"));
        client.disconnectFromHost();
        calvane.signal(SIGINT);
        calvane.wait(10000);
        const QMap<QString, QByteArray> after = snapshot(tables);
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // Board 1 alone (the configuration names no other), keeping 119.5 mA in
    // its switch-heater current register whatever is written: the
    // switch-heater current checks fail, with the current found, and nothing
    // else; there is no second pass.
    void wrongSwitchHeaterCurrent()
    {
        MagnetRun run;
        QVERIFY2(run.start(QStringLiteral("1"), {"--pin", "1,8,11950"}, {QStringLiteral("PSU_2")}),
                 run.calvane.standardError().right(3000).constData());
        QVERIFY2(waitForReports(run.dir.path(), run.calvane, 600000), run.calvane.standardError().right(3000).constData());
        keepReports(run.dir.path(), QStringLiteral("production-magnet-heater-current"));
        QByteArray end;
        const bool safe = run.endSafely(QStringLiteral("production-magnet-heater-current"), {"GRPZ"}, {"PSU.M1"}, &end);

        const QByteArray text = readAll(run.dir.filePath("unitTest.txt"));
        const QStringList errors = errorLines(text);
        // DR0077 and DR0035 fail: the checks read the register back from
        // the board, never the written value the driver's cache shows
        // while it still retries the refused write.
        for (const char* check :
             {"FAILED: TestVarnixMPSUBoard::runTest()::DR0077: SET:PSU:SHTC = 120 -> MPS_REG_HOLD_SWITCH_HTR_CURRENT = 119.5",
              "FAILED: TestVarnixKWDMasterSlave::runTest()::DR0035: SET:PSU:SHTC = 120 -> "
              "MPS_REG_HOLD_SWITCH_HTR_CURRENT = 119.5"})
            QVERIFY2(errors.contains(QLatin1String(check)), qPrintable(errors.join('\n')));
        static const QRegularExpression heaterCurrentCheck(
            QStringLiteral("\\AFAILED: TestVarnix\\w+::runTest\\(\\)::DR00(33|35|59|75|77): SET:PSU:SHTC = \\d+ -> "
                           "MPS_REG_HOLD_SWITCH_HTR_CURRENT = 119.5\\z"));
        for (const QString& error : errors)
            QVERIFY2(heaterCurrentCheck.match(error).hasMatch(), qPrintable(error));
        QVERIFY(!text.contains("GRPX"));
        QVERIFY(!text.contains("PSU.M2"));
        QVERIFY2(safe, end.constData());
    }
};

VN_TEST(tst_ProductionRuns)
#include "tst_ProductionRuns.moc"
