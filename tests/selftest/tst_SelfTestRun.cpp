// calvane -sim -warp -test <the model and device self-tests> on copies of
// the sample unit: every model and device self-test passes on the sample,
// on the sample magnet system (whose supplies are then brought back to 0 A
// with their switch heaters off), and
// a broken card file shows as counted, red failures. The reports are kept
// under test_output/selftest-reports.
#include "../main/SampleUnitCopy.h"
#include "SelfTestReports.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using vntest::ChildProcess;
using vntest::keepReports;
using vntest::readAll;
using vntest::reportDir;
using vntest::waitForReports;

namespace {

// The self-tests race the unit's acquisition: a heater's pass writes
// "reset_trips" = 1 between the heater test's writes of 0 and its reads.
// The copy's units pass every 5 s (a quarter second under "-warp") instead
// of every 250 ms, so that no pass falls into those few microseconds.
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

} // namespace

class tst_SelfTestRun : public QObject
{
    Q_OBJECT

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
};

VN_TEST(tst_SelfTestRun)
#include "tst_SelfTestRun.moc"
