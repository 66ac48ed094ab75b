// calvane -sim -warp -test <the model and device self-tests> on copies of
// the sample unit: every model and device self-test passes on the sample,
// on the sample magnet system (whose supplies are then brought back to 0 A
// with their switch heaters off); "-test All" three times puts the sample
// back each time, and a run killed part-way is undone at the next start; a
// broken card file shows as counted, red failures. The reports are kept
// under test_output/selftest-reports.
#include "../main/SampleUnitCopy.h"
#include "SelfTestReports.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"
#include "unshared.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

using vntest::ChildProcess;
using vntest::keepReports;
using vntest::readAll;
using vntest::reportDir;
using vntest::waitForReports;

namespace {

// A start on the sample opens its SCPI port in some 9 s here (6 s of it the
// probe's wait for the boards on the line); a loaded machine takes several
// times that.
constexpr int StartMs = 90000;

// Fewer passes for a loaded machine to run: the copy's units pass every 5 s
// of model time (a quarter second under "-warp"); every wait of a test
// still lasts one pass at least.
bool slowAcquisition(const QString& dir)
{
    QFile cfg(QDir(dir).filePath(QStringLiteral("calvane.cfg")));
    return cfg.open(QIODevice::Append) && cfg.write("spi.acq.ms=5000\n") > 0;
}

// The self-tests of the signal model and the device classes (the board
// production tests need a test station: tests/selftest/production; the
// parser self-tests need their own systems: tests/selftest/parsers).
const QStringList TestArgs = {QStringLiteral("-sim"), QStringLiteral("-warp"), QStringLiteral("-test"),
                              QStringLiteral("TestAttributes"), QStringLiteral("TestAbstractSignal"),
                              QStringLiteral("TestFormat"), QStringLiteral("TestAbstractDevice"),
                              QStringLiteral("TestPIDSensor"), QStringLiteral("TestTemperatureSensor"),
                              QStringLiteral("TestPressureSensor"), QStringLiteral("TestHeaterController"),
                              QStringLiteral("TestGasFlowController"), QStringLiteral("TestIOController"),
                              QStringLiteral("TestHeaterControlledGasFlow"), QStringLiteral("TestLevelMeterSensor"),
                              QStringLiteral("TestMagnetPowerSupply"), QStringLiteral("TestMagnetGroup"),
                              QStringLiteral("TestStatus")};

// The files of a unit's directory by their paths in it, but for what the
// running unit writes as it runs (its logs and alarm log, its cards' files,
// the backups ".old" of the files it saves, the self-test reports, the
// Modbus line, the folder's lock with the PID of its holder).
QMap<QString, QByteArray> unitFiles(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (name.startsWith(QLatin1String("logs/")) || name.startsWith(QLatin1String("hardware/")) ||
            name.endsWith(QLatin1String(".old")) || name.startsWith(QLatin1String("unitTest")) ||
            name == QLatin1String("alarm") || name == QLatin1String("psu_line") ||
            name == QLatin1String(".calvane.lock"))
            continue;
        files.insert(name, readAll(path));
    }
    return files;
}

// What changed between two listings of a unit's files (unitFiles), the
// self-test reports and debug file and the password file a run may leave
// aside.
QStringList changedFiles(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
{
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (after.value(it.key()) != it.value())
            changed << it.key();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) && it.key() != QLatin1String(".eng_pass") &&
            it.key() != QLatin1String("mydebug.dat"))
            changed << it.key();
    return changed;
}

// The cards' files that are not as before: one made or gone, one left
// empty (a card's file always holds its value), a card's "calibrate" that
// differs (left at 1 it would start a calibration on an instrument).
QStringList changedCards(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
{
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) || (it.value().isEmpty() && !before.value(it.key()).isEmpty()) ||
            (it.key().endsWith(QLatin1String("/calibrate")) && before.value(it.key()) != it.value()))
            changed << it.key();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()))
            changed << it.key();
    return changed;
}

// The cards' files of a unit's directory by their paths in it.
QMap<QString, QByteArray> cardFiles(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(QDir(root).filePath(QStringLiteral("hardware/atmel_spi.1")), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readAll(path));
    }
    return files;
}

} // namespace

class tst_SelfTestRun : public QObject
{
    Q_OBJECT

    // A copy of the sample (its SCPI port in port) with the board simulator
    // on its line, its files as the unit itself leaves them (it writes its
    // settings and device files whole as it starts).
    static void prepareSample(const QTemporaryDir& dir, quint16* port, ChildProcess& sim)
    {
        QVERIFY(vntest::copySampleUnit(dir.path(), port));
        QVERIFY(sim.start(vntest::binPath("vn_psu_sim"), {"--link", dir.filePath("psu_line"), "--boards", "1,2"},
                          dir.path()));
        QVERIFY(QTest::qWaitFor([&] { return sim.standardOutput().contains("vn_psu_sim ready"); }, 10000));
        ChildProcess plain;
        QVERIFY(plain.start(vntest::binPath("calvane"), {"-sim"}, dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(plain.waitForError("Remote interface Ethernet (SCPI) open", StartMs),
                 plain.standardError().right(3000).constData());
        QVERIFY(plain.signal(SIGINT));
        QVERIFY(plain.wait(10000));
    }

private slots:
    // The sample unit: every class runs and nothing fails.
    void modelAndDevices()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port));
        QVERIFY(slowAcquisition(dir.path()));
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), TestArgs, dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("model-devices"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QVERIFY2(text.endsWith("\nErrors: 0\n"), text.right(3000).constData());
        QVERIFY(calvane.standardError().contains("Self-test started from the command line"));
        // Every class of the model and devices reported, in run order.
        int at = 0;
        // (device tests whose cases are child tests report under their short
        // names)
        for (const char* name :
             {"TestAttributes::", "TestAbstractSignal::", "TestFormat::", "TestAbstractDevice::", "PIDSensor::",
              "TestTemperatureSensor::", "PressureSensor::", "TestHeaterController::", "TestGasFlowController::",
              "TestIOController::", "HeaterControlledGasFlow::", "TestLevelMeterSensor::", "MagnetGroup::"}) {
            const int found = text.indexOf(QByteArray("PASSED: ") + name, at);
            QVERIFY2(found > 0, name);
            at = found;
        }
        QVERIFY(text.contains("PASSED: TestTemperatureSensor::when_file_hal_members_are_accessed_the_corresponding_"
                              "files_are_updated_correctly()::AfterConfigure: excitation_mag=989 <- "
                              "exc_magnitude=989000\n"));
        QVERIFY(text.contains("PASSED: TestIOController::when_file_hal_members_are_accessed_the_corresponding_files_"
                              "are_updated_correctly()::o_flags=15 -> output_state=15\n"));
    }

    // The sample magnet system on the board simulator: the register test
    // drives board 1; afterwards each supply goes to 0 A with its switch
    // heater off, read back and kept in "magnet-devices.end".
    void magnetDevices()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port, {QStringLiteral("sample/magnet")}));
        QVERIFY(slowAcquisition(dir.path()));
        ChildProcess sim;
        QVERIFY(sim.start(vntest::binPath("vn_psu_sim"),
                          {"--link", dir.filePath("psu_line"), "--boards", "1,2,3", "--speed", "20"}, dir.path()));
        QVERIFY(QTest::qWaitFor([&] { return sim.standardOutput().contains("vn_psu_sim ready"); }, 10000));
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), TestArgs, dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("magnet-devices"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QVERIFY2(text.endsWith("\nErrors: 0\n"), text.right(3000).constData());
        QVERIFY(text.contains("::voltage_limit=10 <- Holding6=10000\n"));
        QVERIFY(text.contains("::current_setrate=234.345 -> Holding16=234345000\n"));
        QVERIFY(text.contains("::AfterConfigure: current_leadrate=1 -> Holding23=1000000\n"));

        // Field safety: no supply left with current or its switch heater on.
        QByteArray end;
        QVERIFY2(vntest::endSafely(port, {QStringLiteral("GRPZ")},
                                   {QStringLiteral("PSU.M1"), QStringLiteral("PSU.M2"), QStringLiteral("PSU.M3")}, {},
                                   &end),
                 end.constData());
        QFile endFile(QDir(reportDir()).filePath(QStringLiteral("magnet-devices.end")));
        QVERIFY(endFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        endFile.write(end);
    }

    // "-test All" three times on the sample, at its own acquisition period:
    // no errors any time but the refusals of the five production suites,
    // asked for and not run off a test station (what the unit rightly
    // refuses is a warning with its reason); the settings file and the
    // device files are put back byte for byte, so the remote interface is as
    // it was and a restart answers over SCPI, and the cards' files are as
    // they were (none left empty); no object is made with a parent in
    // another thread.
    void allOnTheSample()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        ChildProcess sim;
        prepareSample(dir, &port, sim);
        if (QTest::currentTestFailed())
            return;
        const QStringList env = {QStringLiteral("QT_QPA_PLATFORM=offscreen")};
        const QMap<QString, QByteArray> before = unitFiles(dir.path());
        const QMap<QString, QByteArray> cardsBefore = cardFiles(dir.path());
        QVERIFY(before.contains(QStringLiteral("calvane.cfg")));
        QVERIFY(before.contains(QStringLiteral("model_cfg/dev_cfg/card_1/control_1")));
        for (int run = 1; run <= 3; ++run) {
            ChildProcess calvane;
            QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim", "-test", "All", "-warp", "1000"}, dir.path(),
                                  env));
            QVERIFY2(waitForReports(dir.path(), calvane, 300000), calvane.standardError().right(3000).constData());
            keepReports(dir.path(), QStringLiteral("all-sample-%1").arg(run));
            const QByteArray text = readAll(dir.filePath("unitTest.txt"));
            const QByteArray errors = text.mid(text.lastIndexOf("\nErrors: "));
            QVERIFY2(errors.startsWith("\nErrors: 5\n"), errors.left(3000).constData());
            for (const QByteArray& line : errors.split('\n').mid(2))
                QVERIFY2(line.isEmpty() || (line.startsWith("FAILED: TestVarnix") &&
                                            line.contains("::runTest()::Refused: this unit is not a production test "
                                                          "station")),
                         line.constData());
            QVERIFY(text.contains("PASSED: TestScpiParser::"));
            QVERIFY(text.contains("PASSED: TestLegacyParser::"));
            QVERIFY(text.contains("PASSED: TestSettingsScreen::"));
            QVERIFY(text.contains("PASSED: TestHeaterController::"));
            QVERIFY2(!text.contains("Not restored"), text.mid(text.indexOf("Not restored")).left(3000).constData());
            QVERIFY(calvane.signal(SIGINT));
            QVERIFY(calvane.wait(10000));
            const QByteArray log = calvane.standardError();
            // The stage loop's set point had no value: the tests gave it one,
            // and it has none again.
            if (run == 1) {
                const qsizetype at = log.lastIndexOf("Self-test: settings and files restored: ");
                const QByteArray restored = at < 0 ? QByteArray() : log.mid(at, log.indexOf('\n', at) - at);
                QVERIFY2(restored.contains("MB1.T1.loop:SetPoint=nan"),
                         (at < 0 ? log.right(3000) : restored.left(3000)).constData());
            }
            QVERIFY2(!log.contains("Cannot create children for a parent that is in a different thread"),
                     log.mid(log.indexOf("Cannot create children")).left(2000).constData());
            // No working file of the tests stays (their devices' files, a
            // nickname a sweep gave one of them), nor the run's snapshot.
            const QStringList changed = changedFiles(before, unitFiles(dir.path())) +
                                        changedCards(cardsBefore, cardFiles(dir.path()));
            QVERIFY2(changed.isEmpty(), qPrintable(QStringLiteral("run %1 changed: ").arg(run) + changed.join(", ")));
        }

        // A restart serves SCPI on the sample's port.
        ChildProcess again;
        QVERIFY(again.start(vntest::binPath("calvane"), {"-sim"}, dir.path(), env));
        QVERIFY2(again.waitForError("Remote interface Ethernet (SCPI) open", StartMs),
                 again.standardError().right(3000).constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
        QVERIFY(vntest::scpiAsk(client, "*IDN?").startsWith("IDN:"));
        QVERIFY(again.signal(SIGINT));
        QVERIFY(again.wait(10000));
        QVERIFY(sim.signal(SIGTERM));
        QVERIFY(sim.wait(5000));
    }

    // Names after "-test" that no self-test has (a wrong case, the word
    // "Varnix" misspelt): each is an error of the report, named there, so
    // a station script that reads "Errors:" never passes a suite that did
    // not run.
    void namesMatchingNothing()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port));
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim", "-test", "varnix", "TestVarnixTc"}, dir.path(),
                              {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 60000), calvane.standardError().right(3000).constData());
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QVERIFY2(text.endsWith("\nErrors: 2\n"
                               "FAILED: VNTestMaster::registerTests()::No self-test is named \"varnix\"\n"
                               "FAILED: VNTestMaster::registerTests()::No self-test is named \"TestVarnixTc\"\n"),
                 text.constData());
        QVERIFY(readAll(dir.filePath("unitTest.txt.html")).contains("<br/><br/><p>Errors:  2</p>"));
        QVERIFY(calvane.waitForError("Self-test run finished: 2 errors", 10000));
    }

    // A run whose report cannot be written (the disk full) leaves no report
    // of an earlier run in its place, which a station script would read as
    // this run's, and its last line says where the report is not.
    void unwrittenReportLeavesNoOldOne()
    {
        VN_RUN_UNSHARED("tst_SelfTestRun", "unwrittenReportLeavesNoOldOne", vntest::mountNamespace());
        QTemporaryDir dir;
        vntest::SmallDisk disk(dir.path(), "8m");
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port));
        for (const char* name : {"unitTest.txt", "unitTest.txt.html"}) {
            QFile old(dir.filePath(name));
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("Test report\n\nErrors: 0\n") > 0);
        }
        // Everything else the file system holds taken by one file.
        QFile filler(dir.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        filler.close();

        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim", "-test", "TestStatus"}, dir.path(),
                              {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(calvane.waitForError("Self-test run finished: ", 60000), calvane.standardError().right(3000).constData());
        QVERIFY2(calvane.waitForError("the report unitTest.txt could not be written", 5000),
                 calvane.standardError().right(3000).constData());
        QVERIFY(!QFile::exists(dir.filePath("unitTest.txt")));
        QVERIFY(!QFile::exists(dir.filePath("unitTest.txt.html")));
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }

    // "-test All" killed part-way (as a power cut or a watchdog would), once
    // the parser sweep has renamed sensors: the next plain start puts the
    // unit back as it was before the run, before it loads. SCPI answers on
    // the unit's port, the stage's PT100 reads, and the settings, device,
    // loop and card files are those of before the run.
    void killedRunIsUndoneAtTheNextStart()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        ChildProcess sim;
        prepareSample(dir, &port, sim);
        if (QTest::currentTestFailed())
            return;
        const QStringList env = {QStringLiteral("QT_QPA_PLATFORM=offscreen")};
        const QMap<QString, QByteArray> before = unitFiles(dir.path());
        const QMap<QString, QByteArray> cardsBefore = cardFiles(dir.path());

        ChildProcess run;
        QVERIFY(run.start(vntest::binPath("calvane"), {"-sim", "-test", "All", "-warp", "1000"}, dir.path(), env));
        // The sweep's sample names in a sensor's file.
        auto renamed = [&dir] {
            const QMap<QString, QByteArray> files = unitFiles(dir.path());
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                if (it.key().startsWith(QLatin1String("model_cfg/")) &&
                    (it.value().contains("JustLetters") || it.value().contains("Alphanumeric3141592653")))
                    return true;
            return false;
        };
        QVERIFY2(QTest::qWaitFor(renamed, 300000), run.standardError().right(3000).constData());
        QVERIFY(run.signal(SIGKILL));
        QVERIFY(run.wait(10000));
        QStringList damage = changedFiles(before, unitFiles(dir.path()));
        damage.removeAll(QStringLiteral("selftest.snapshot"));
        QVERIFY(!damage.isEmpty());

        ChildProcess again;
        QVERIFY(again.start(vntest::binPath("calvane"), {"-sim"}, dir.path(), env));
        QVERIFY2(again.waitForError("Remote interface Ethernet (SCPI) open", StartMs),
                 again.standardError().right(3000).constData());
        QVERIFY2(again.standardError().contains("Self-test: the last run did not end; the unit is put back as it was "
                                                "before it: "),
                 again.standardError().right(3000).constData());
        QVERIFY2(!again.standardError().contains("Self-test: not put back"), again.standardError().right(3000).constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
        QVERIFY(vntest::scpiAsk(client, "*IDN?").startsWith("IDN:"));
        QCOMPARE(vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:NICK"), QByteArray("STAT:DEV:MB1.T1:TEMP:NICK:MB1.T1"));
        const QRegularExpression kelvin(QStringLiteral("^STAT:DEV:MB1\\.T1:TEMP:SIG:TEMP:[0-9]+\\.[0-9]{3,4}K$"));
        QByteArray reading;
        for (int i = 0; i < 40 && !kelvin.match(QString::fromLatin1(reading)).hasMatch(); ++i) {
            QTest::qWait(i ? 250 : 0);
            reading = vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:SIG:TEMP");
        }
        QVERIFY2(kelvin.match(QString::fromLatin1(reading)).hasMatch(), reading.constData());
        QVERIFY(again.signal(SIGINT));
        QVERIFY(again.wait(10000));
        const QStringList changed =
            changedFiles(before, unitFiles(dir.path())) + changedCards(cardsBefore, cardFiles(dir.path()));
        QVERIFY2(changed.isEmpty(), qPrintable(QStringLiteral("changed: ") + changed.join(", ")));
        QVERIFY(sim.signal(SIGTERM));
        QVERIFY(sim.wait(5000));
    }

    // A temperature card whose magnitude file cannot be read or written: its
    // checks fail, the errors are counted and shown red.
    void brokenFixture()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port));
        QVERIFY(slowAcquisition(dir.path()));
        const QString magnitude = dir.filePath(QStringLiteral("hardware/atmel_spi.1/spi1.1/exc_magnitude"));
        QVERIFY(QFile::remove(magnitude));
        QVERIFY(QDir().mkpath(magnitude));
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"),
                              {"-sim", "-warp", "-test", "TestTemperatureSensor", "TestFormat"}, dir.path(),
                              {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("broken-fixture"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        const QByteArray failed = "FAILED: TestTemperatureSensor::when_file_hal_members_are_accessed_the_"
                                  "corresponding_files_are_updated_correctly()::excitation_mag=10 -> exc_magnitude=\n";
        QVERIFY2(text.contains(failed), text.constData());
        const QRegularExpressionMatch errors =
            QRegularExpression(QStringLiteral("\nErrors: (\\d+)\n")).match(QString::fromUtf8(text));
        QVERIFY(errors.hasMatch());
        const int count = errors.captured(1).toInt();
        QVERIFY(count >= 4);
        QCOMPARE(text.count("\nFAILED: "), 2 * count);  // among the results and among the errors
        QVERIFY(text.contains("PASSED: TestFormat::celsius_10_is_kelvin_283()::10 celsius -> 283.15 Kelvin\n"));
        const QByteArray html = readAll(dir.filePath("unitTest.txt.html"));
        QVERIFY(html.contains("<br/><br/><p>Errors:  " + QByteArray::number(count) + "</p>"));
        QVERIFY(html.contains("<td style=\"color:red\"> FAILED: </td><td > TestTemperatureSensor::"));
    }

    // On a single core (the panel's board has one): the SCPI sweep, which
    // waits for the GUI thread while the screen paints, runs to its report.
    void onOneCore()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QVERIFY(sched_getaffinity(0, sizeof(allowed), &allowed) == 0);
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
            ++cpu;
        QVERIFY(cpu < CPU_SETSIZE);
        QTemporaryDir dir;
        quint16 port = 0;
        QVERIFY(vntest::copySampleUnit(dir.path(), &port));
        QVERIFY(slowAcquisition(dir.path()));
        ChildProcess calvane;
        QVERIFY(calvane.start(QStringLiteral("/usr/bin/taskset"),
                              {"-c", QString::number(cpu), vntest::binPath("calvane"), "-sim", "-warp", "1000", "-test",
                               "TestScpiParser"},
                              dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY2(waitForReports(dir.path(), calvane, 120000), calvane.standardError().right(3000).constData());
        keepReports(dir.path(), QStringLiteral("one-core"));
        const QByteArray text = readAll(dir.filePath("unitTest.txt"));
        QVERIFY(text.contains("PASSED: TestScpiParser::when_valid_value_is_set_with_permission_read_returns_same_"
                              "value()::"));
    }
};

VN_TEST(tst_SelfTestRun)
#include "tst_SelfTestRun.moc"
