// The board production tests run by calvane on a test station (the fixture
// "station" beside this file, its curves made by scripts/make-curves):
//
// - "production-tc": calvane -sim -warp -test TestVarnixTC TestVarnixCards
//   TestVarnixProcessor with the card emulator playing the heater and sensor
//   cards; a Python client on the SCPI port keeps its own user level and
//   sees the clock the processor test sets.
// - a calibration that fails and one that never ends.
//
// The unit acquires once a second of wall time whatever the warp, while the
// checks' waits shrink by the warp factor: a run's warp must leave the
// shortest wait before a reading check (6 s before a resistance reading that
// follows a sensor-type change, whose first sample the next pass takes) at
// least one pass long. The calibration-fault run, which judges only the
// calibrations, runs faster and leaves the resistance readings out.
// No report, debug file or log holds the engineering password.
// Reports are kept under test_output/selftest-reports.
#include "../SelfTestReports.h"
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
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>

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
        QVERIFY(clockSet);
    }

    // A heater calibration that ends with the card's failure bit, and a
    // sensor calibration that never ends (its card stays in calibration
    // mode, which the mode check then shows).
    void calibrationFaults()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(prepareStation(dir.path(), &port));
        const int warp = 100;
        VNCardEmulator cards;
        playCards(cards, dir.path(), warp);
        cards.setCardOutcome(card(dir.path(), 0), VNCardEmulator::Fails);
        cards.setCardOutcome(card(dir.path(), 1), VNCardEmulator::NeverEnds);
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"),
                              {"-sim", "-warp", QString::number(warp), "-test", "TestVarnixCards"}, dir.path(),
                              {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("production-calibration-faults"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QStringList errors = errorLines(text);
        errors.erase(std::remove_if(errors.begin(), errors.end(),
                                    [](const QString& e) { return ResistanceCheck.match(e).hasMatch(); }),
                     errors.end());
        QCOMPARE(errors,
                 QStringList({"FAILED: TestVarnixCards::runTest()::DR0028: Failed to calibrate heater (MB0.H1:HTR)",
                              "FAILED: TestVarnixCards::runTest()::DR0064: Calibration timed out - MB1.T1:TEMP",
                              "FAILED: TestVarnixCards::runTest()::DR0065: MB1.T1:TEMP mode != 4 -> mode = 4"}));
    }
};

VN_TEST(tst_ProductionRuns)
#include "tst_ProductionRuns.moc"
