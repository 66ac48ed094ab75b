// Gas-flow devices and digital I/O on a fake auxiliary card: pin words,
// pin names, the stepper valve's step arithmetic, homing and card features,
// the heater-driven flow, and the automatic gas flow of a loop.
#include "testmain.h"

#include "../LoopFixture.h"
#include "VNAPI.h"
#include "VNAbstractSignal.h"
#include "VNGasFlowController.h"
#include "VNHeaterControlledGasFlow.h"
#include "VNIOController.h"
#include "MutexTryLocker.h"
#include "VNProfile.h"
#include "logcapture.h"
#include "threadrun.h"

#include <QTest>

#include <atomic>
#include <memory>

#include <cmath>

using namespace VNModel;
using vntest::HeaterBench;
using vntest::AuxCard;
using vntest::LoopBench;

namespace {

} // namespace

// The tests create bench, card and device as locals in that order, so the device is destroyed
// before the card and bench it works on. Each builds its own set, so card files, recorded writes
// and config files do not carry over from one test or data row to the next.
class tst_Valves : public QObject
{
    Q_OBJECT

private slots:
    void inputWord()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        QVERIFY(dio);
        QCOMPARE(dio->getUID(false), QStringLiteral("DB4.D1"));
        // 5 is binary 0101, so bits 0 and 2 are high and the signals read 1, 0, 1, 0 with bit 0
        // first.
        aux.setFile(QStringLiteral("input_state"), QStringLiteral("5"));
        // The input signals take over the card's word during a pass, so the pass has to come
        // between writing the file and reading the values.
        dio->executeAcquisition();
        QList<double> pins;
        for (VNAbstractSignal* s : dio->getInputs())
            pins << s->getValue();
        QCOMPARE(pins, (QList<double>{1, 0, 1, 0}));
    }

    void outputWord()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        const QList<VNAbstractSignal*> outputs = dio->getOutputs();
        // Any value other than zero counts as on for its own bit: the 1 at index 1 gives 2 and the
        // 2 at index 3 gives 8, so the word is 10. A 2 added in as a number would disturb the
        // neighbouring bit.
        const double values[] = {0, 1, 0, 2};
        for (int n = 0; n < 4; ++n)
            outputs.at(n)->setValue(values[n], 1);
        // Setting the signals is only half the way; this pass packs the four values into one word
        // and writes it to the card.
        dio->executeAcquisition();
        QCOMPARE(aux.file(QStringLiteral("output_state")), QStringLiteral("10"));
    }

    // An output set (a remote command, a screen) while the unit's passes
    // run on their own thread reads back as set: the pass's own update of
    // the output never puts back the value it read before the set.
    void outputSetDuringPasses()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        VNAbstractSignal* output = dio->getOutputs().at(3);
        // Both are shared between this thread and the passes, hence atomic. The lambda refers to
        // locals of this function, so the thread must have ended before the function returns.
        std::atomic<bool> running{true};
        std::atomic<int> passes{0};
        vntest::ThreadRun unit([&] {
            while (running) {
                dio->executeAcquisition();
                ++passes;
            }
        });
        int stale = 0;
        int sets = 0;
        QElapsedTimer clock;
        clock.start();
        // Starting from the present value makes the first comparison in the loop valid before
        // anything has been set.
        double last = output->getValue();
        // The loop runs until there were both 200000 sets and 1000 passes, so the two threads
        // really overlap. The 20 s limit keeps a stalled thread from hanging the test; the check
        // on passes below then fails instead of letting a run with hardly any passes succeed.
        while ((sets < 200000 || passes < 1000) && clock.elapsed() < 20000) {
            // What was set last still stands (the passes only pass it on).
            if (output->getValue() != last)
                ++stale;
            // The value alternates between 0 and 1, so an older value put back by a pass differs
            // from the last one set and is counted as stale.
            last = sets % 2;
            output->setValue(last, 0);
            ++sets;
        }
        // The flag has to fall before the wait, or the thread would never end. The checks follow
        // the wait because a failing QVERIFY returns at once, which would leave the thread using
        // dead locals.
        running = false;
        unit.waitForFinished();
        QVERIFY(passes >= 1000);
        QCOMPARE(stale, 0);
    }

    // A pass that meets an output's lock held past the lock's time-out (a
    // set slowed down on a busy machine) waits for it: the value set while
    // it waited stands and reaches the card, never the one the pass would
    // have read before the set.
    void outputHeldPastTheLockTimeout()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        VNAbstractSignal* output = dio->getOutputs().at(3);
        // Output 3 is bit 3, so the word starts at 8. The 0 expected at the end can then only come
        // from the value set while the pass was waiting.
        output->setValue(1, 0);
        dio->executeAcquisition();
        QCOMPARE(aux.file(QStringLiteral("output_state")), QStringLiteral("8"));
        vntest::WarningCapture warnings;
        // The time-out count is shared by all lockers and may already be above zero, so only its
        // growth from here on means anything.
        const int before = MutexTryLocker::timeouts();
        // The pointer is declared outside the block so that the thread outlives the lock. Waiting
        // for the thread inside the block would deadlock: the pass waits for a lock that is
        // released only at the block's end.
        std::unique_ptr<vntest::ThreadRun> pass;
        {
            MutexTryLocker held(output->getMutex(), output);
            pass = std::make_unique<vntest::ThreadRun>([&dio] { dio->executeAcquisition(); });
            // A new time-out shows that the pass has reached the held lock and waited out one full
            // period. Only then is the value changed, so the set surely falls within the wait.
            QTRY_VERIFY_WITH_TIMEOUT(MutexTryLocker::timeouts() > before, 60000);
            output->setValue(0, 0);
            // Held on over a further period of the waiting pass.
            const int first = MutexTryLocker::timeouts();
            // A second time-out after the set shows that the pass goes on waiting after more than
            // one period, rather than giving up or carrying on without the lock.
            QTRY_VERIFY_WITH_TIMEOUT(MutexTryLocker::timeouts() > first, 60000);
        }
        pass->waitForFinished();
        QCOMPARE(output->getValue(), 0.0);
        QCOMPARE(aux.file(QStringLiteral("output_state")), QStringLiteral("0"));
        QVERIFY(!warnings.matching(QStringLiteral("Unable to lock mutex.*still waiting")).isEmpty());
    }

    void togglePin()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        // Pins are addressed by connector number, not by bit: pin 11 drives bit 2 (word 4) and pin
        // 3 drives bit 0 (word 5). Clearing pin 11 leaves 1, so each call keeps the other bits.
        // The word reaches the card within the call, without a pass.
        dio->togglePin(11, true);
        QCOMPARE(aux.file(QStringLiteral("output_state")), QStringLiteral("4"));
        dio->togglePin(3, true);
        QCOMPARE(aux.file(QStringLiteral("output_state")), QStringLiteral("5"));
        dio->togglePin(11, false);
        QCOMPARE(aux.file(QStringLiteral("output_state")), QStringLiteral("1"));
        // The record still holds the writes of the toggles above, so it is emptied first. Pin 5 is
        // no output, and asking for it must write nothing at all.
        aux.hal->writes.clear();
        dio->togglePin(5, true);
        QVERIFY(aux.hal->writes.isEmpty());
    }

    // Pin names become signal names, which equations read.
    void pinNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // A name may start with a letter or underscore and contain digits, underscores and inner
        // blanks. A leading digit, an operator or a dot would make it ambiguous inside an
        // equation, where the dot also separates the parts of a full signal name.
        QTest::newRow("word") << "Fill" << true;
        QTest::newRow("inner blank") << "Fill Valve" << true;
        QTest::newRow("underscore digits") << "_valve_2" << true;
        QTest::newRow("leading digit") << "2nd" << false;
        QTest::newRow("dot") << "a.b" << false;
        QTest::newRow("operator") << "a+b" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("trailing blank") << "Fill " << false;
        QTest::newRow("empty") << "" << false;
    }

    void pinNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        // The expected warning has to be announced before the call that emits it. QtTest also
        // fails the test if an announced message never arrives, so this checks that the refusal is
        // reported.
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("pin name .* refused"));
        QCOMPARE(dio->setIONickname(IO_INPUT, 2, name), accepted);
        QCOMPARE(dio->getIONickname(IO_INPUT, 2), accepted ? name : QStringLiteral("I2"));
        QVERIFY(dio->getInputs().at(2)->getName(NF_FULL_NAME).endsWith(accepted ? QLatin1Char('.') + name
                                                                               : QStringLiteral(".I2")));
        if (accepted) {
            dio->saveToFile();
            QVERIFY(b.dir.read(QStringLiteral("DB4_D.cfg")).contains(QStringLiteral("I2=") + name));
        }
    }

    void freshFile()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        // The file is read without any save in this test: making the device without a config file
        // already leaves one holding the defaults.
        const QString text = b.dir.read(QStringLiteral("DB4_D.cfg"));
        QVERIFY2(text.contains(QStringLiteral("units_i0=Switch")) && text.contains(QStringLiteral("O3_nickname=O3")),
                 qPrintable(text));
        // The leading newline restricts the search to a key at the start of a line, so longer keys
        // that merely contain the same characters do not count.
        QVERIFY(!text.contains(QStringLiteral("i_flags")) && !text.contains(QStringLiteral("\nI0=")));
        QCOMPARE(dio->getIOType(IO_OUTPUT, 1), QStringLiteral("Switch"));
    }

    // Homing at load: "stepper_mode" 0, then 1, then a relative move of the
    // full step count towards closed.
    void homing()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G");
        QVERIFY(valve);
        // Loading writes other card files as well. The filter keeps the two that make up homing,
        // and only the last three entries are compared, because their order is what matters.
        QStringList order = aux.hal->writes.filter(QRegularExpression("^(stepper_mode|num_stepper_steps)="));
        QVERIFY2(order.size() >= 3, qPrintable(order.join(' ')));
        order = order.mid(order.size() - 3);
        // The loaded gearing 0 gives 2^17 - 1 steps.
        QCOMPARE(valve->getFullSteps(), 131071);
        // The move is relative and as long as the whole travel, so it reaches the closed end from
        // whatever position the motor was in when the device was loaded.
        QCOMPARE(order, (QStringList{"stepper_mode=0", "stepper_mode=1", "num_stepper_steps=-131071"}));
        // The maximum is half the full count rounded down: 131071 / 2 = 65535.5 gives 65535.
        QCOMPARE(valve->getMaxSteps(), 65535);
    }

    void gearing()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G");
        valve->setPercentage(50);
        QCOMPARE(aux.file(QStringLiteral("stepper_target_position")), QStringLiteral("65536")); // round(131071 / 2)
        // Gearing 2 divides the count by four, 2^15 - 1 = 32767. The old target of 65536 would lie
        // beyond the new range, and after the change the target stands at 0, so an opening has to
        // be demanded again.
        valve->getAttributes()->insertValue(QStringLiteral("valve_gearing"), 2);
        QCOMPARE(aux.file(QStringLiteral("valve_gearing")), QStringLiteral("2"));
        QCOMPARE(aux.file(QStringLiteral("stepper_max_position")), QStringLiteral("32767"));
        QCOMPARE(aux.file(QStringLiteral("stepper_target_position")), QStringLiteral("0"));
        QCOMPARE(valve->getMaxSteps(), 16383);
        // 100 % is now the full new count; the demand is clamped.
        valve->setPercentage(150);
        QCOMPARE(aux.file(QStringLiteral("stepper_target_position")), QStringLiteral("32767"));
        // NaN passes through ordinary range comparisons, so clamping alone would not catch it. It
        // is refused with a warning and the last target stays.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("opening nan refused"));
        valve->setPercentage(NAN);
        QCOMPARE(aux.file(QStringLiteral("stepper_target_position")), QStringLiteral("32767"));
    }

    void features_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<QString>("word");
        // The word is a set of bits. From the rows, VTI alone gives 1 and the low switch alone
        // gives 2; a monitored VTI with both switches has the five lowest bits set, 1 + 2 + 4 + 8
        // + 16 = 31.
        QTest::newRow("monitored VTI, both switches") << "Monitored VTI" << 1 << 1 << "31";
        QTest::newRow("none, low switch") << "None" << 1 << 0 << "2";
        QTest::newRow("VTI, no switch") << "VTI" << 0 << 0 << "1";
    }

    void features()
    {
        QFETCH(QString, type);
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(QString, word);
        HeaterBench b;
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G");
        VNAttributes* a = valve->getAttributes();
        a->insert(QStringLiteral("low_limit_switch"), QString::number(low));
        a->insert(QStringLiteral("high_limit_switch"), QString::number(high));
        // The word is checked once, after the last of the three inserts, since it combines the
        // type with both switches.
        a->insert(QStringLiteral("type"), type);
        QCOMPARE(aux.file(QStringLiteral("feature_select")), word);
    }

    void rotatorAndFactors()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G");
        VNAttributes* a = valve->getAttributes();
        // Choosing the type also changes a dependent attribute: the synchronisation mode becomes 2
        // without being set here.
        a->insert(QStringLiteral("type"), QStringLiteral("Rotator"));
        QCOMPARE(a->floatValue(QStringLiteral("sync_mode")), 2.0);
        a->insertValue(QStringLiteral("valve_gearing"), 1);
        // A rotator counts far more steps than a valve: 2^27 - 1 at gearing 1.
        QCOMPARE(valve->getFullSteps(), 134217727);
        // Earlier writes are dropped so that only those of initializeStepper count. A rotator must
        // not be homed, as it would be driven through its full count, so no stepper_mode may
        // appear.
        aux.hal->writes.clear();
        valve->initializeStepper();
        QVERIFY(aux.hal->writes.filter(QStringLiteral("stepper_mode")).isEmpty());
        // Both results fit 2^(20 - sensitivity): 4 gives 2^16 = 65536 and 20 gives 2^0 = 1, so a
        // higher sensitivity number means a smaller factor.
        a->insertValue(QStringLiteral("error_sensitivity"), 4);
        QCOMPARE(valve->getTES(), 65536.0f);
        a->insertValue(QStringLiteral("voltage_error_sensitivity"), 20);
        QCOMPARE(valve->getTVES(), 1.0f);
    }

    void busy()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G");
        QVERIFY(!valve->isBusy());
        aux.setFile(QStringLiteral("mode"), QStringLiteral("1"));
        // No pass runs between the file change and this call, so isBusy reads the motor's state
        // from the card each time it is asked.
        QVERIFY(valve->isBusy());
    }

    // The opening over SCPI: taken while the motor rests, "BUSY" while it
    // moves, "INVALID" for no number or one beyond 0 to 100 % (the valve
    // left where it was); a read answers the opening demanded.
    void openingOverScpi()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G");
        VNAbstractSignal* target = valve->getSignalByName(QStringLiteral("Target Percent"));
        QVERIFY(target);
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api, QStringLiteral("NONE"));
        // The device's nodes must be in the parser's tree before any command can find them.
        QVERIFY(valve->createBranch(&parser));
        const QString command = QStringLiteral("SET:DEV:DB4.G1:AUX:SIG:OPEN:");
        QCOMPARE(parser.parse(command + "40", 3), QStringLiteral("STAT:SET:DEV:DB4.G1:AUX:SIG:OPEN:40:VALID"));
        // 40 % of 131071 steps is 52428.4, so the motor goes to 52428 and the opening reads about
        // 39.9997 %. The exact value is kept to show later that refused commands moved nothing.
        const double opened = target->getValue();  // in whole motor steps
        QVERIFY(std::fabs(opened - 40.0) < 0.01);
        aux.setFile(QStringLiteral("mode"), QStringLiteral("1"));
        QCOMPARE(parser.parse(command + "60", 3), QStringLiteral("STAT:SET:DEV:DB4.G1:AUX:SIG:OPEN:60:BUSY"));
        // The motor must be at rest again, or the bad values below could be answered with BUSY
        // instead of INVALID.
        aux.setFile(QStringLiteral("mode"), QStringLiteral("0"));
        for (const char* garbage : {"half", "nan", "", "150", "-5", "100.5", "-0.01"})
            QVERIFY2(parser.parse(command + garbage, 3).endsWith(QLatin1String(":INVALID")), garbage);
        QCOMPARE(target->getValue(), opened);
        // In whole motor steps: 40 % within a step.
        const QString read = parser.parse(QStringLiteral("READ:DEV:DB4.G1:AUX:SIG:OPEN"), 3);
        QVERIFY2(read.startsWith(QLatin1String("STAT:DEV:DB4.G1:AUX:SIG:OPEN:")) && read.endsWith(QLatin1Char('%')),
                 qPrintable(read));
        // Counted from zero, section 6 of the colon-separated answer is the number; chopped(1)
        // removes the percent sign before the conversion.
        QVERIFY2(std::fabs(read.section(QLatin1Char(':'), 6).chopped(1).toDouble() - 40.0) < 0.01, qPrintable(read));
        // The ends themselves are openings.
        for (const char* end : {"100", "0"})
            QVERIFY2(parser.parse(command + end, 3).endsWith(QLatin1String(":VALID")), end);
        // The loop above ended with 0, so the answer is exact here and also shows the four
        // decimals of the format.
        QCOMPARE(parser.parse(QStringLiteral("READ:DEV:DB4.G1:AUX:SIG:OPEN"), 3),
                 QStringLiteral("STAT:DEV:DB4.G1:AUX:SIG:OPEN:0.0000%"));
    }

    void heaterDrivenFlow()
    {
        HeaterBench b;
        // The card reports 20 V and 0.25 A, a heater power of 5 W. Voltages and currents are
        // exchanged as the integer that has the same bits as the float.
        b.tree.addDaughterCard(1, VNFakeCardTree::Heater,
                               {{QStringLiteral("htr_voltage"), VNFakeCardTree::floatBitsText(20)},
                                {QStringLiteral("htr_current"), VNFakeCardTree::floatBitsText(0.25)},
                                {QStringLiteral("status"), QStringLiteral("0")}});
        VNFileHal hal(QDir(b.tree.slotPath(1)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        b.dir.write(QStringLiteral("DB1_F1.cfg"), QByteArray("voltage_limit=40\nresistance=80\n"));
        // The "F" picks the device class, and the static_cast relies on it without checking. The
        // pointer owns the device and is declared after hal, so the device goes first.
        std::unique_ptr<VNHeaterControlledGasFlow> flow(static_cast<VNHeaterControlledGasFlow*>(
            VNAbstractDevice::getInstance(b.unit.get(), QStringLiteral("DB1"), &hal, 1, QStringLiteral("F"),
                                          b.dir.filePath("DB1_F1.cfg"), false)));
        QVERIFY(flow);
        QCOMPARE(flow->getUID(false), QStringLiteral("DB1.F1"));
        // The config file above names no scale, so this is the default. The flow is power times
        // scale: 5 W gives about 0.02217.
        QCOMPARE(flow->getAttributes()->floatValue(HEATER_GAS_FLOW_SCALE), 0.0044333333);
        flow->executeAcquisition();
        QVERIFY(std::fabs(flow->getFlowSignal()->getValue() - 5 * 0.0044333333) < 1e-9);
        // The percentage is of power, not of voltage. The limit allows 40 * 40 / 80 = 20 W, a
        // quarter is 5 W, and sqrt(5 * 80) = 20 V; a quarter of the voltage would have been 10 V.
        flow->setPercentage(25);
        QCOMPARE(double(VNFakeCardTree::floatFromBits(b.tree.slotFile(1, "htr_voltage_conf").toUInt())), 20.0);
        flow->saveToFile();
        QVERIFY(b.dir.read(QStringLiteral("DB1_F1.cfg")).contains(QStringLiteral("flow_scale=")));
        // The scale's range refuses what lies outside 0.001 .. 0.01.
        QVERIFY(flow->setAttribute(HEATER_GAS_FLOW_SCALE, QStringLiteral("0.5"), false) < 0);
        QCOMPARE(flow->getAttributes()->floatValue(HEATER_GAS_FLOW_SCALE), 0.0044333333);

        // The FLW branch (no STAT, CAL or PERC node; VOLT read-only), and
        // FAST from the first tree built after the gas jet's "FastCool" exists.
        vntest::compareSubTree(flow.get(), QStringLiteral("flw_subtree.golden"));
        VNAbstractSignal fastCool(nullptr, QStringLiteral("DB1.F1.FastCool"), QStringLiteral("Switch"),
                                  QStringLiteral("x"));
        fastCool.registerSignal();
        vntest::compareSubTree(flow.get(), QStringLiteral("flw_fast_subtree.golden"));
    }

    // The automatic gas flow of a loop with heater and valve in Auto.
    void siphon_data()
    {
        QTest::addColumn<double>("setPoint");
        QTest::addColumn<double>("kelvin");
        QTest::addColumn<bool>("opens");
        // The rows lie on both sides of 1.2 times the set point, 240 K for 200 and 120 K for 100.
        // A fixed margin of 20 K would agree for set point 100 but would already open at 230 K for
        // 200.
        QTest::newRow("SP 200, 230 K: not 20 K above 1.2 SP") << 200.0 << 230.0 << false;
        QTest::newRow("SP 200, 241 K: opens") << 200.0 << 241.0 << true;
        QTest::newRow("SP 100, 121 K: opens") << 100.0 << 121.0 << true;
        QTest::newRow("SP 100, 119 K: below 1.2 SP") << 100.0 << 119.0 << false;
    }

    void siphon()
    {
        QFETCH(double, setPoint);
        QFETCH(double, kelvin);
        QFETCH(bool, opens);
        LoopBench b({}, 1000);
        AuxCard aux(b);
        auto valve = aux.make<VNGasFlowController>("G", "type=Siphon\nmin_value=12\n");
        b.unit->addDevice(valve.get());
        QVERIFY(b.loop()->setGasFlow(valve.get()));
        QCOMPARE(b.attributes()->value(CL_FLOW_UID), QStringLiteral("DB4.G1"));
        QVERIFY(valve->isPaired());
        b.attributes()->insertValue(CL_SET_POINT, setPoint);
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.set(CL_FLOW_MODE, QStringLiteral("Auto"));
        // Only a valve that stays near shut leads to the lookup of a heater target table. None is
        // loaded, so the flow falls back to min_value. The warning comes from the reading below
        // and must be announced before it.
        if (!opens)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Heater Target Table is NULL. Using min gas flow = 12.00"));
        b.readingAt(kelvin);
        const int n = valve->getFullSteps();
        // Opened by the siphon rule the valve goes to 99 %, not 100. With 131071 steps the minimum
        // of 12 % is 15728.52, hence position 15729.
        const double percent = opens ? 99.0 : 12.0;
        QCOMPARE(aux.file(QStringLiteral("stepper_target_position")),
                 QString::number(std::round(percent * n / 100.0)));
        QCOMPARE(b.attributes()->floatValue(CL_FLOW), percent);
        // The unit was given only the raw pointer, and the valve is destroyed before the bench. It
        // has to be taken out first, or the unit would keep a dangling pointer.
        b.unit->removeDevice(valve.get());
    }

    // With the heater on the valve opens at most half way, whatever the
    // state says; the state keeps the limit.
    void halfOpenWhileHeating()
    {
        LoopBench b({}, 1000);
        AuxCard aux(b);
        b.dir.write(QStringLiteral("calibration_tables/HTT/flat.htt"), QByteArray("0\t50\n1000\t50\n"));
        // Temperature errors count fully, heater-voltage errors hardly.
        auto valve = aux.make<VNGasFlowController>("G", "type=VTI\nvoltage_error_sensitivity=20\n");
        b.unit->addDevice(valve.get());
        QVERIFY(b.loop()->setGasFlow(valve.get()));
        b.set(CL_THT_FILE, QStringLiteral("flat.htt"));
        // Without a table the loop would use the minimum flow, as in the siphon test, and the
        // limit would never be reached.
        QVERIFY(b.loop()->getControlPoint()->getCalibrationTable());
        tune(b);
        // Heater and flow are set by hand and one reading is taken before Auto is switched on, so
        // control starts from a running heater and a valve at 80 %, above the limit.
        b.attributes()->insertValue(CL_SET_POINT, 150);
        b.set(CL_HEAT, QStringLiteral("40"));
        b.set(CL_FLOW, QStringLiteral("80"));
        b.readingAt(160);
        // Above the set point: the valve would open further, but the heater
        // is still on.
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.set(CL_FLOW_MODE, QStringLiteral("Auto"));
        b.readingAt(160);
        // The limit holds only while the heater is on, so this makes sure that the case is really
        // the one under test.
        QVERIFY(b.heat() > 0);
        const int n = valve->getFullSteps();
        QCOMPARE(aux.file(QStringLiteral("stepper_target_position")), QString::number(std::round(0.5 * n)));
        QCOMPARE(b.attributes()->floatValue(CL_FLOW), 50.0);
        b.unit->removeDevice(valve.get());
    }

    void subTrees()
    {
        HeaterBench b;
        AuxCard aux(b);
        auto dio = aux.make<VNIOController>("D");
        vntest::compareSubTree(dio.get(), QStringLiteral("dio_subtree.golden"));
        // The I/O unit is given up before the valve is made on the same card, so the two never
        // share it.
        dio.reset();
        auto valve = aux.make<VNGasFlowController>("G");
        vntest::compareSubTree(valve.get(), QStringLiteral("aux_subtree.golden"));
    }

private:
    static void tune(LoopBench& b)
    {
        // With D at 0 the speed of the temperature change adds nothing to the output, so the jump
        // to 160 K does not disturb the result.
        b.set(CL_P, QStringLiteral("100"));
        b.set(CL_D, QStringLiteral("0"));
    }
};

VN_TEST(tst_Valves)
#include "tst_Valves.moc"
