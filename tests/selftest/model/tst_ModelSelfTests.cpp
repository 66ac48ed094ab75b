// The model and device self-tests in process, against the real model and
// devices: the cards are a temporary card tree with their file HALs, the
// supply board is the board simulator on a pseudo-terminal. Each class is run
// through the program's runner and its result lines are compared.
#include "testmain.h"

#include "../SelfTestInstrument.h"
#include "simulatedtime.h"
#include "VNDeviceSelfTest.h"

#include "VNAbstractSignal.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNFileManager.h"
#include "VNHalManager.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNPsuRegisters.h"
#include "VNPsuSimulator.h"
#include "VNSignalFactory.h"
#include "VNStatus.h"
#include "VNTestMaster.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace VNModel;

namespace {

// Runs a registered self-test class (made in this thread) and returns the
// result and warning lines it added, prefix of the class removed.
struct Run {
    // The lines stay as the runner recorded them, with result word, class and case name still in
    // front ("PASSED: TestFormat::celsius_10_is_kelvin_283()::..."); caseLines() shortens them
    // where a test wants only the message.
    QStringList results;
    QStringList warnings;
};

// The runner's result lists grow over the whole program, so the sizes taken on entry mark where
// this run's lines begin. A name that is not among the test options runs nothing and gives two
// empty lists, which a caller must tell apart from a class that passed.
Run runClass(const char* name)
{
    VNTestMaster* master = VNTestMaster::getInstance();
    const int results = master->results().size();
    const int warnings = master->warnings().size();
    QObject* test = nullptr;
    for (const QString& option : master->getTestOptions()) {
        if (option != QLatin1String(name))
            continue;
        // Selecting just this option keeps registerTests() from making objects of other classes as
        // well.
        master->setTestSelection({option});
        // The new object is found by position: the count before registering is the index of the
        // first one added. value() gives null when nothing was added, and the run below is then
        // skipped.
        const int before = master->testObjects().size();
        master->registerTests();
        test = master->testObjects().value(before);
    }
    // As in a run: the cases in a pool thread while this (the GUI) thread
    // keeps its event loop and the signal clock going.
    if (test) {
        // Held before the pool thread starts and released after it has finished, so that the whole
        // case runs under the same setting.
        VNTestMaster::holdSignalClock(true);
        QFuture<void> run = QtConcurrent::run([master, test] { master->runTest(test); });
        // The deadline ends only the event loop below, not the test: waitForFinished() still
        // blocks until the pool thread is done, so no case is running any more when the lines are
        // collected.
        QDeadlineTimer deadline(60000);
        // Timers and queued calls that belong to this thread are served only here. A case that
        // waits for one of them would otherwise not get on.
        while (!run.isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        run.waitForFinished();
        VNTestMaster::holdSignalClock(false);
    }
    return {master->results().mid(results), master->warnings().mid(warnings)};
}

// The lines of one test case, with the result prefix and case name cut off
// ("PASSED: " + message when passed, "FAILED: " + message otherwise).
QStringList caseLines(const QStringList& lines, const QString& caseName)
{
    // Example: for the case "celsius_10_is_kelvin_283()" the line "PASSED:
    // TestFormat::celsius_10_is_kelvin_283()::10 celsius -> 283.15 Kelvin" has the name at 20 and
    // becomes "PASSED: 10 celsius -> 283.15 Kelvin". Lines of other cases are dropped and the
    // order is kept.
    QStringList out;
    for (const QString& line : lines) {
        const int at = line.indexOf(caseName + QLatin1String("::"));
        if (at < 0)
            continue;
        // "PASSED: " and "FAILED: " are both 8 characters long, and the 2 skips the "::" after the
        // case name. Warning lines have a longer prefix, so this cut does not suit them.
        out << line.left(8) + line.mid(at + caseName.size() + 2);
    }
    return out;
}

// Whatever does not start with "PASSED: " counts as a failure, so a line with an unexpected prefix
// is reported too. An empty list yields no failures; callers that need proof of a run must also
// check that there are lines.
QStringList failures(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        if (!line.startsWith(QLatin1String("PASSED: ")))
            out << line;
    return out;
}

} // namespace

// The slots share one instrument, one runner and the card files, and Qt Test runs them in the
// order they are declared. A slot that changes the shared set-up, as noHal() and magnetRegisters()
// do, has to restore it for those after it.
class tst_ModelSelfTests : public QObject
{
    Q_OBJECT

    vntest::SelfTestInstrument* m_instrument = nullptr;
    // The waits of the tests pass on the signal clock, a second a tick.
    vntest::SimulatedTime m_time;

private slots:
    void initTestCase()
    {
        // The first call builds the instrument, which changes the working directory and replaces
        // the HAL manager, so it must come before the first runClass(). The pointer is borrowed:
        // the instrument is owned by a static and must not be deleted here.
        m_instrument = vntest::selfTestInstrument();
    }

    void classesPass_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"TestAttributes", "TestAbstractSignal", "TestFormat", "TestAbstractDevice",
                                 "TestPIDSensor", "TestPressureSensor", "TestHeaterControlledGasFlow",
                                 "TestMagnetGroup"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    // The classes without card files pass on the real model.
    void classesPass()
    {
        QFETCH(QString, name);
        const Run run = runClass(qPrintable(name));
        // No failures would also be true of a class that never ran, so at least one line is
        // required. TestAttributes is exempt and may record nothing.
        QVERIFY2(!run.results.isEmpty() || name == QLatin1String("TestAttributes"), qPrintable(name));
        QVERIFY2(failures(run.results).isEmpty(), qPrintable(failures(run.results).join(QLatin1Char('\n'))));
        QCOMPARE(run.warnings, QStringList());
    }

    // Some exact lines of the signal and format tests.
    void signalAndFormatLines()
    {
        const Run format = runClass("TestFormat");
        // The full list is compared, so an added, missing or reordered format case fails here. The
        // signal lines below are picked out singly and leave room for other cases.
        QCOMPARE(format.results,
                 QStringList({"PASSED: TestFormat::celsius_10_is_kelvin_283()::10 celsius -> 283.15 Kelvin",
                              "PASSED: TestFormat::farenheit_212_is_celsius_100()::212 Farenheit -> 100 Celsius"}));
        const Run signal = runClass("TestAbstractSignal");
        QVERIFY(signal.results.contains(
            "PASSED: TestAbstractSignal::a_division_of_two_signals_gives_the_divided_value()::TestSource1 / TestSource2 "
            "(4,5)=0.8"));
        // The third line of the case. value() gives an empty string if there are fewer, so a short
        // run fails the comparison instead of stopping the program on a bad index.
        QCOMPARE(caseLines(signal.results, "a_sequence_of_two_actions_performs_both_actions_every_time()").value(2),
                 QStringLiteral("PASSED: TestSignal-> inactive"));
    }

    // A status whose bit names overlap: a mask that sets another bit too is
    // logged twice ("repeat:"), a name given to two masks sets the wrong one
    // ("set:"); a status without bits records nothing.
    void statusFaults()
    {
        VNTestMaster* master = VNTestMaster::getInstance();
        // The status is a local object and not a registered class, so it is handed to
        // runChildTest() directly, in this thread, and "ST1" becomes the prefix of its lines.
        VNStatus status(QStringLiteral("ST1"), QStringLiteral("TEST"), -1, QString());
        status.mapStatus(QStringLiteral("Low"), 0x1);
        // 0x3 contains the bit of Low (0x1). Setting Both therefore makes both names match, which
        // is why the expected text is "Low&Both".
        status.mapStatus(QStringLiteral("Both"), 0x3);
        status.mapStatus(QStringLiteral("Twice"), 0x4);
        // The second mask for the same name. The expected failure reads "Twice = Twice": the names
        // agree on both sides, so the text alone does not show what differs.
        status.mapStatus(QStringLiteral("Twice"), 0x8);
        const int before = master->results().size();
        master->runChildTest(QStringLiteral("ST1"), &status, &VNStatus::staticMetaObject);
        const QStringList lines = master->results().mid(before);
        QVERIFY2(lines.contains("PASSED: ST1::TestStatus::test()::set: Both = Low&Both"), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("FAILED: ST1::TestStatus::test()::set: Twice = Twice"), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("FAILED: ST1::TestStatus::test()::repeat: Both"), qPrintable(lines.join('\n')));

        VNStatus empty(QStringLiteral("ST2"), QStringLiteral("TEST"), -1, QString());
        const int after = master->results().size();
        master->runChildTest(QStringLiteral("ST2"), &empty, &VNStatus::staticMetaObject);
        // An unchanged count shows that neither a pass nor a failure was recorded for the status
        // without bits.
        QCOMPARE(master->results().size(), after);
    }

    void cardFiles_data()
    {
        // In the expected lines "<-" is a setting read from a card file and "->" a setting written
        // to one. The lists are compared whole, so their order matters and a new check in a
        // self-test needs its line here.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("testCase");
        QTest::addColumn<QStringList>("expected");
        const QString files = "when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly()";
        // The magnitude is a thousand times larger in the file than in the setting: 10 is written
        // as 10000 and 989 as 989000, and the last line reads 989000 back as 989.
        QTest::newRow("temperature")
            << "TestTemperatureSensor" << files
            << QStringList({"PASSED: measure_type=0 <- meas_type=0", "PASSED: cal_mode=0 <- calibrate=0",
                            "PASSED: excitation=0 <- exc_type=0", "PASSED: excitation_mag=0 <- exc_magnitude=0",
                            "PASSED: measure_type=PTC -> meas_type=1", "PASSED: measure_type=NTC -> meas_type=2",
                            "PASSED: cal_mode=0 -> calibrate=0", "PASSED: cal_mode=1 -> calibrate=0",
                            "PASSED: excitation=Bipolar -> exc_type=1", "PASSED: excitation=SoftEdge -> exc_type=2",
                            "PASSED: excitation_mag=10 -> exc_magnitude=10000",
                            "PASSED: excitation_mag=989 -> exc_magnitude=989000",
                            "PASSED: AfterConfigure: measure_type=2 <- meas_type=0",
                            "PASSED: AfterConfigure: cal_mode=0 <- calibrate=0",
                            "PASSED: AfterConfigure: excitation=2 <- exc_type=2",
                            "PASSED: AfterConfigure: excitation_mag=989 <- exc_magnitude=989000"});
        // The voltages are stored as the bit pattern of a 32-bit IEEE float, printed as an
        // integer: 1.0 is 0x3F800000 = 1065353216, 10 is 0x41200000 = 1092616192 and 27.5 is
        // 0x41DC0000 = 1104936960. The other settings are plain numbers.
        QTest::newRow("heater")
            << "TestHeaterController" << files
            << QStringList({"PASSED: voltage_limit=1 <- voltage_limit_conf=1065353216",
                            "PASSED: cal_mode=0 <- calibrate=0", "PASSED: heater_voltage=0 <- htr_voltage_conf=0",
                            "PASSED: heater_reset=0 <- reset_trips=0",
                            "PASSED: voltage_limit=10 -> voltage_limit_conf=1092616192",
                            "PASSED: voltage_limit=27.5 -> voltage_limit_conf=1104936960",
                            "PASSED: cal_mode=0 -> calibrate=0", "PASSED: cal_mode=1 -> calibrate=1",
                            "PASSED: heater_voltage=10 -> htr_voltage_conf=1092616192",
                            "PASSED: heater_voltage=27.5 -> htr_voltage_conf=1104936960",
                            "PASSED: heater_reset=0 -> reset_trips=0", "PASSED: heater_reset=1 -> reset_trips=1",
                            "PASSED: AfterConfigure: voltage_limit=27.5 <- voltage_limit_conf=1104936960",
                            "PASSED: AfterConfigure: cal_mode=0 <- calibrate=0",
                            "PASSED: AfterConfigure: heater_voltage=0 <- htr_voltage_conf=0",
                            "PASSED: AfterConfigure: heater_reset=0 <- reset_trips=0"});
        // The speed is scaled by 32 (1 gives 32, 2 gives 64), while the step count passes
        // unchanged, negative values included.
        QTest::newRow("gas flow")
            << "TestGasFlowController" << files
            << QStringList({"PASSED: stepper_speed=2 <- 64", "PASSED: stepper_steps=0 <- num_stepper_steps=0",
                            "PASSED: mode=0 <- mode=0", "PASSED: stepper_speed=1 -> 32", "PASSED: stepper_speed=2 -> 64",
                            "PASSED: stepper_steps=-23 -> num_stepper_steps=-23",
                            "PASSED: stepper_steps=65345 -> num_stepper_steps=65345", "PASSED: mode=0 -> mode=0",
                            "PASSED: mode=1 -> mode=0"});
        // The same class as the row above with another case picked out, so the class runs once
        // more for this row.
        QTest::newRow("gas flow factors")
            << "TestGasFlowController" << "when_tes_is_set_with_valid_data_cached_value_equals_set_value()"
            << QStringList({"PASSED: TES=20 -> 1", "PASSED: TES=20 <- 1"});
        QTest::newRow("digital I/O")
            << "TestIOController" << files
            << QStringList({"PASSED: input_state=10 -> i_flags=10", "PASSED: input_state=2 -> i_flags=2",
                            "PASSED: o_flags=5 -> output_state=5", "PASSED: o_flags=15 -> output_state=15"});
        // Durations and delays are ten times larger in the files (2750 gives 27500, .5 gives 5);
        // the currents and the nitrogen period pass unchanged. The slow repeat switch stands for
        // two periods: ON is 18100 and OFF is 100.
        QTest::newRow("level meter")
            << "TestLevelMeterSensor" << files
            << QStringList({"PASSED: helium.prepulse_duration=0 <- pre_pulse_duration=0",
                            "PASSED: helium.prepulse_amplitude=0 <- pre_pulse_current=0",
                            "PASSED: helium.measure_amplitude=0 <- exc_pulse_current=0",
                            "PASSED: helium.measure_duration=1 <- exc_pulse_duration=10",
                            "PASSED: helium.measure_delay=0 <- exc_pulse_delay=0",
                            "PASSED: nitrogen.pulse.count.period=1000 <- pulse_count_period=1000",
                            "PASSED: helium.repeat.period.slow=ON <- meas_period=18100",
                            "PASSED: helium.prepulse_duration=100 -> pre_pulse_duration=1000",
                            "PASSED: helium.prepulse_duration=2750 -> pre_pulse_duration=27500",
                            "PASSED: helium.prepulse_amplitude=120 -> pre_pulse_current=120",
                            "PASSED: helium.prepulse_amplitude=200 -> pre_pulse_current=200",
                            "PASSED: helium.measure_amplitude=100 -> exc_pulse_current=100",
                            "PASSED: helium.measure_amplitude=220 -> exc_pulse_current=220",
                            "PASSED: helium.measure_duration=.5 -> exc_pulse_duration=5",
                            "PASSED: helium.measure_duration=30 -> exc_pulse_duration=300",
                            "PASSED: helium.measure_delay=0 -> exc_pulse_delay=0",
                            "PASSED: helium.measure_delay=53 -> exc_pulse_delay=530",
                            "PASSED: nitrogen.pulse.count.period=1 -> pulse_count_period=1",
                            "PASSED: nitrogen.pulse.count.period=50000 -> pulse_count_period=50000",
                            "PASSED: helium.repeat.period.slow=OFF -> meas_period=100",
                            "PASSED: helium.repeat.period.slow=ON -> meas_period=18100",
                            "PASSED: AfterConfigure: helium.prepulse_duration=2750 <- pre_pulse_duration=27500",
                            "PASSED: AfterConfigure: helium.prepulse_amplitude=200 <- pre_pulse_current=200",
                            "PASSED: AfterConfigure: helium.measure_amplitude=220 <- exc_pulse_current=220",
                            "PASSED: AfterConfigure: helium.measure_duration=30 <- exc_pulse_duration=300",
                            "PASSED: AfterConfigure: helium.measure_delay=53 <- exc_pulse_delay=530",
                            "PASSED: AfterConfigure: nitrogen.pulse.count.period=50000 <- pulse_count_period=50000",
                            "PASSED: AfterConfigure: helium.repeat.period.slow=ON <- meas_period=18100"});
    }

    // Each device's settings reach its card's files as the tables say, and
    // the class passes as a whole.
    void cardFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, testCase);
        QFETCH(QStringList, expected);
        const Run run = runClass(qPrintable(name));
        // Compared before the check of the whole class, so a wrong conversion is reported as a
        // difference against the table. A failed line keeps its "FAILED: " prefix and cannot
        // match.
        QCOMPARE(caseLines(run.results, testCase), expected);
        QVERIFY2(failures(run.results).isEmpty(), qPrintable(failures(run.results).join(QLatin1Char('\n'))));
        QCOMPARE(run.warnings, QStringList());
    }

    // Without the card's HAL the file test only warns.
    void noHal()
    {
        m_instrument->removeHal(1);
        const Run run = runClass("TestTemperatureSensor");
        // Put back before the comparisons: a failing QCOMPARE returns from the slot at once, and
        // later runs would then find no HAL for card 1.
        m_instrument->addHal(1);
        QCOMPARE(run.warnings,
                 QStringList({"WARNING: TestTemperatureSensor::when_file_hal_members_are_accessed_the_corresponding_"
                              "files_are_updated_correctly()::No hal found: spi1.1"}));
        // With no HAL the case must record neither a pass nor a failure. Only its own lines are
        // checked; other cases of the class may still have results.
        QCOMPARE(caseLines(run.results, "when_file_hal_members_are_accessed_the_corresponding_files_are_updated_"
                                        "correctly()"),
                 QStringList());
    }

    // The register test against the board simulator at address 1.
    void magnetRegisters()
    {
        QTemporaryDir lineDir;
        VNPsuSimulator sim;
        QVERIFY(sim.addBoard(1) >= 0);
        const QString line = lineDir.filePath(QStringLiteral("line"));
        // The simulator is started on this path before the driver is made, because the driver is
        // given the same path as its device.
        QVERIFY(sim.start(line.toStdString()));
        VNModBusDriver::Settings settings;
        settings.device = line;
        settings.responseTimeoutMs = 250;
        VNModBusDriver* previous = VNModBusDriver::m_instance;
        auto driver = std::make_unique<VNModBusDriver>(50, nullptr, settings);
        // The self-test class is made inside runClass() and gets no driver passed in, so this one
        // is installed as the shared instance for the run; the earlier one is kept to be put back.
        VNModBusDriver::m_instance = driver.get();
        // The board becomes active some time after the driver is made, so this polls for up to 5 s
        // before the HAL is created and the registers are used.
        QTRY_VERIFY_WITH_TIMEOUT(driver->isActive(1), 5000);
        auto hal = std::make_unique<VNModbusHal>(driver.get(), 1);
        QCOMPARE(hal->objectName(), QStringLiteral("modbus1"));

        const Run run = runClass("TestMagnetPowerSupply");
        const QStringList registers = caseLines(
            run.results, "when_modbus_hal_members_are_accessed_the_corresponding_registers_are_updated_correctly()");
        // The count guards against checks that silently drop out, since only a few of the lines
        // are compared by text.
        QCOMPARE(registers.size(), 34);
        // Voltages are scaled by 1000 (10 gives 10000), currents and their rates by a million:
        // 234.345 gives 234345000. That is above 65535, more than a single 16-bit holding register
        // can take.
        QCOMPARE(registers.first(), QStringLiteral("PASSED: voltage_limit=10 <- Holding6=10000"));
        QVERIFY(registers.contains("PASSED: current_setrate=234.345 -> Holding16=234345000"));
        QVERIFY(registers.contains("PASSED: SET:PSU:SIG:SWHN:ON Expected: MPS_REG_HOLD_SWITCH_HTR_STATE = 1 -> "
                                   "Present: MPS_REG_HOLD_SWITCH_HTR_STATE = 1"));
        QCOMPARE(registers.last(), QStringLiteral("PASSED: AfterConfigure: current_leadrate=1 -> Holding23=1000000"));
        QVERIFY2(failures(run.results).isEmpty(), qPrintable(failures(run.results).join(QLatin1Char('\n'))));
        // The board is left with its switch heater off.
        driver->setHoldingRegister(1, 0, MPS_REG_HOLD_SWITCH_HTR_STATE);
        // The setter above takes address, value, register, but the getter takes address, register.
        // Swapped numbers would still compile, so keep to this order.
        QCOMPARE(driver->getHoldingRegister(1, MPS_REG_HOLD_SWITCH_HTR_STATE), quint16(0));

        // Taken down in reverse: the HAL goes first because it was made with the driver's pointer,
        // the shared instance is restored before the driver is deleted, and the simulator stops
        // last so that the line outlives its user.
        hal.reset();
        driver->stop();
        VNModBusDriver::m_instance = previous;
        driver.reset();
        sim.stop();
    }

    // The damping register read back as an inductance.
    void dampingToInductance_data()
    {
        // The relation is falling and far from linear: 10000, 9950 and 9900 give 0.1, 1 and 10,
        // yet going down to 100 only reaches 1000. Register value 0 is the end of the range and
        // still gives a finite inductance.
        QTest::addColumn<int>("value");
        QTest::addColumn<double>("henry");
        QTest::newRow("9950") << 9950 << 1.0;
        QTest::newRow("9900") << 9900 << 10.0;
        QTest::newRow("10000") << 10000 << 0.1;
        QTest::newRow("100") << 100 << 1000.0;
        QTest::newRow("0") << 0 << 1048.1131341546852;
    }
    void dampingToInductance()
    {
        QFETCH(int, value);
        QFETCH(double, henry);
        // The tolerance is relative, about 1e-6 at 1048 and 1e-10 at 0.1. A row with an expected
        // value of 0 could never pass, as the comparison is strict. The cast needs values from 0
        // to 65535.
        QVERIFY(qAbs(convertDampVoltToInd(ushort(value)) - henry) < 1e-9 * henry);
    }
};

// The class has Q_OBJECT in a source file, so the moc include must stay below it; without it the
// meta-object code is not compiled in and the program does not link.
VN_TEST(tst_ModelSelfTests)
#include "tst_ModelSelfTests.moc"
