// The level meter over a fake level-meter card: what a fresh meter writes to
// the card, the two level scalings, the nitrogen spike filter, calibration
// support, the refill conditions on a digital output pin and its veto, and
// the LVL branch against the reviewed listing.
#include "testmain.h"
#include "logcapture.h"

#include "../UnitFixture.h"
#include "VNAPIManager.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNCondition.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNIOController.h"
#include "VNLevelMeterSensor.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "simulatedtime.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>

using namespace VNModel;

namespace {

QString floatBits(double value)
{
    const float f = float(value);
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return QString::number(bits);
}

using vntest::SimulatedTime;

// A unit with a level-meter card in slot 5 (DB5) and an auxiliary card in
// slot 6 whose output word is the file "output_state".
struct Bench {
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    std::unique_ptr<VNFileHal> ioHal;
    std::unique_ptr<VNAbstractUnit> unit;
    std::unique_ptr<VNLevelMeterSensor> meter;
    std::unique_ptr<VNAbstractDevice> io;
    int lastCount = 0;

    Bench()
    {
        tree.addDaughterCard(5, VNFakeCardTree::LevelMeter,
                             {{QStringLiteral("helium_resistance"), floatBits(0)},
                              {QStringLiteral("nitrogen_pulse_count"), QStringLiteral("0")},
                              {QStringLiteral("pre_pulse_duration"), QStringLiteral("-1")},
                              {QStringLiteral("pre_pulse_current"), QStringLiteral("-1")},
                              {QStringLiteral("exc_pulse_current"), QStringLiteral("-1")},
                              {QStringLiteral("exc_pulse_duration"), QStringLiteral("-1")},
                              {QStringLiteral("exc_pulse_delay"), QStringLiteral("-1")},
                              {QStringLiteral("pulse_count_period"), QStringLiteral("-1")},
                              {QStringLiteral("meas_period"), QStringLiteral("-1")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        tree.addDaughterCard(6, VNFakeCardTree::DigitalIO, {{QStringLiteral("output_state"), QStringLiteral("0")}});
        hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(5)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        ioHal = std::make_unique<VNFileHal>(QDir(tree.slotPath(6)), QStringLiteral("board_type"),
                                            QStringLiteral("board_text"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    }
    ~Bench()
    {
        meter.reset();
        io.reset();
        unit.reset();
    }

    VNLevelMeterSensor* make(const QByteArray& attributes = QByteArray())
    {
        if (!attributes.isEmpty())
            dir.write(QStringLiteral("DB5_L1.cfg"), attributes);
        meter.reset(static_cast<VNLevelMeterSensor*>(VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB5"), hal.get(), 1, QStringLiteral("L"), dir.filePath("DB5_L1.cfg"),
            false)));
        return meter.get();
    }

    // The unit's digital I/O device on the auxiliary card; its pass writes
    // the output pins into the card's output word. Its output pin O0.
    VNAbstractSignal* makeOutputPin()
    {
        io.reset(VNAbstractDevice::getInstance(unit.get(), QStringLiteral("DB6"), ioHal.get(), 1,
                                               QStringLiteral("D"), QString(), false));
        auto* device = qobject_cast<VNIOController*>(io.get());
        // As the unit does once its devices are loaded.
        if (meter)
            meter->connectRefill();
        return device ? device->getOutputs().value(0) : nullptr;
    }

    // One pass with the card reporting count pulses.
    double pass(int count)
    {
        if (count != lastCount)
            tree.setSlotFile(5, QStringLiteral("nitrogen_pulse_count"), QString::number(count));
        lastCount = count;
        meter->executeAcquisition();
        return meter->getAcceptedFrequency();
    }

    // One second of model time: a level-meter pass, and the I/O device's
    // pass, which records its output pins and writes the card's word.
    void second(int count)
    {
        VNAbstractSignal::timeScan();
        pass(count);
        io->executeAcquisition();
    }
    QString valve() { return tree.slotFile(6, QStringLiteral("output_state")).trimmed(); }

    VNAbstractSignal* signal(const QString& name) { return meter->getSignalByName(name); }
};

} // namespace

class tst_LevelMeter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // A fresh meter's card settings, the factors 10 and 18000+100, and the
    // slow switch left out of the saved file.
    void freshCardWrites()
    {
        Bench b;
        VNLevelMeterSensor* meter = b.make();
        QVERIFY(meter);
        QCOMPARE(meter->getUID(true), QStringLiteral("DB5.L1"));
        const QList<std::pair<const char*, const char*>> expected = {
            {"pre_pulse_duration", "0"}, {"pre_pulse_current", "0"},   {"exc_pulse_current", "0"},
            {"exc_pulse_duration", "10"}, {"exc_pulse_delay", "0"},    {"pulse_count_period", "1000"},
            {"meas_period", "18100"}};
        for (const auto& [file, value] : expected)
            QCOMPARE(b.tree.slotFile(5, QLatin1String(file)).trimmed(), QLatin1String(value));

        VNAttributes* attributes = meter->getAttributes();
        QVERIFY(attributes->insert(LEVEL_METER_PRE_DURATION, QStringLiteral("2750")) >= 0);
        QCOMPARE(b.tree.slotFile(5, QStringLiteral("pre_pulse_duration")).trimmed(), QStringLiteral("27500"));
        // The card drops values above 65535: so does the attribute.
        attributes->insert(LEVEL_METER_PRE_DURATION, QStringLiteral("6554"));
        QCOMPARE(attributes->value(LEVEL_METER_PRE_DURATION), QStringLiteral("2750"));
        attributes->insert(LEVEL_METER_REPEAT_PERIOD_SLOW, QStringLiteral("OFF"));
        QCOMPARE(b.tree.slotFile(5, QStringLiteral("meas_period")).trimmed(), QStringLiteral("100"));
        // Reading 3 from the card gives 0.3.
        b.tree.setSlotFile(5, QStringLiteral("exc_pulse_duration"), QStringLiteral("3"));
        attributes->upload(true);
        QCOMPARE(attributes->value(LEVEL_METER_MEASURE_DURATION).toDouble(), 0.3);

        QVERIFY(meter->saveToFile());
        const QString saved = b.dir.read(QStringLiteral("DB5_L1.cfg"));
        QVERIFY(saved.contains(LEVEL_METER_PULSE_COUNT_PERIOD));
        QVERIFY(!saved.contains(LEVEL_METER_REPEAT_PERIOD_SLOW));
        QCOMPARE(meter->getPrimarySignal(), b.signal(HELIUM_LEVEL_SIGNAL));
    }

    void helium_data()
    {
        QTest::addColumn<double>("empty");
        QTest::addColumn<double>("full");
        QTest::addColumn<double>("ohms");
        QTest::addColumn<double>("percent");
        QTest::newRow("rising") << 0.0 << 100.0 << 25.0 << 25.0;
        QTest::newRow("falling") << 200.0 << 100.0 << 150.0 << 50.0;
    }

    void helium()
    {
        QFETCH(double, empty);
        QFETCH(double, full);
        QFETCH(double, ohms);
        QFETCH(double, percent);
        Bench b;
        VNLevelMeterSensor* meter =
            b.make(QStringLiteral("helium.resistance.zero=%1\nhelium.resistance.full=%2\n").arg(empty).arg(full).toUtf8());
        QVERIFY(meter);
        b.tree.setSlotFile(5, QStringLiteral("helium_resistance"), floatBits(ohms));
        meter->executeAcquisition();
        QCOMPARE(b.signal(SIGNAL_NAME_RESISTANCE)->getValue(), ohms);
        QCOMPARE(b.signal(HELIUM_LEVEL_SIGNAL)->getValue(), percent);
        // A new calibration applies to the next reading.
        meter->getAttributes()->insert(LEVEL_METER_RESISTANCE_FULL, QString::number(empty + 2 * (full - empty)));
        meter->executeAcquisition();
        QCOMPARE(b.signal(HELIUM_LEVEL_SIGNAL)->getValue(), percent / 2);
    }

    // Frequency = count x 1000 / period, then the nitrogen scaling.
    void nitrogenFrequency()
    {
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.frequency.zero=0\nnitrogen.frequency.full=2000\n");
        QVERIFY(meter);
        for (int i = 0; i < 4; ++i)
            b.pass(500);
        QCOMPARE(meter->getFrequency(), 500.0);
        QCOMPARE(b.signal(NITROGEN_LEVEL_SIGNAL)->getValue(), 25.0);
        meter->getAttributes()->insert(LEVEL_METER_PULSE_COUNT_PERIOD, QStringLiteral("250"));
        b.pass(500);
        QCOMPARE(meter->getFrequency(), 2000.0);
        // A period of 0 would divide by zero: refused.
        meter->getAttributes()->insert(LEVEL_METER_PULSE_COUNT_PERIOD, QStringLiteral("0"));
        QCOMPARE(meter->getAttributes()->value(LEVEL_METER_PULSE_COUNT_PERIOD), QStringLiteral("250"));
    }

    // A level beyond the probe's empty-to-full calibration (2000 Hz with
    // 100 Hz empty and 1000 Hz full reads 211 %) sets "Out of Range" in the
    // status word, logged once; a level within clears it.
    void levelOutsideCalibration()
    {
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.frequency.zero=100\nnitrogen.frequency.full=1000\n");
        QVERIFY(meter);
        vntest::WarningCapture log;
        for (int i = 0; i < 4; ++i)
            b.pass(2000);
        QCOMPARE(qRound(b.signal(NITROGEN_LEVEL_SIGNAL)->getValue()), 211);
        QCOMPARE(meter->getStatus(), VNSensor::OutOfRangeBit);
        // Logged once, when the level left the calibration.
        QCOMPARE(log.matching(QStringLiteral("DB5.L1: reading outside its calibration N2 Level")).size(), 1);
        for (int i = 0; i < 6; ++i)
            b.pass(550);
        QCOMPARE(qRound(b.signal(NITROGEN_LEVEL_SIGNAL)->getValue()), 50);
        QCOMPARE(meter->getStatus(), 0u);
        QCOMPARE(log.matching(QStringLiteral("DB5.L1: reading valid again")).size(), 1);
    }

    // Until the spike filter takes its first frequency the meter has no
    // nitrogen level: not the -11.1 % that 0 Hz reads with 100 Hz empty,
    // which is out of range and below the refill mark.
    void noLevelBeforeTheFirstFrequency()
    {
        SimulatedTime simulated;
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.frequency.zero=100\nnitrogen.frequency.full=1000\n"
                                           "nitrogen.low.level=10\nnitrogen.refill=DB6.D1.O0\n");
        QVERIFY(meter);
        QCOMPARE(b.makeOutputPin()->getConditions().size(), 3);
        VNAbstractSignal* level = b.signal(NITROGEN_LEVEL_SIGNAL);
        QVERIFY(std::isnan(level->getValue()));
        for (int i = 0; i < 3; ++i) {
            b.second(500);
            QVERIFY2(std::isnan(level->getValue()), qPrintable(QString::number(level->getValue())));
            QCOMPARE(meter->getStatus(), 0u);
            QCOMPARE(b.valve(), QStringLiteral("0"));
        }
        b.second(500);
        QCOMPARE(qRound(level->getValue() * 100), 4444);
        QCOMPARE(meter->getStatus(), 0u);
    }

    // The spike filter from start: the history starts at 0, 0, 0, so steady
    // readings get through on the fourth pass; then a reading within 100 Hz
    // of the last accepted one is taken at once, and a jump is taken only
    // once the mean of the last three readings is within 50 Hz.
    void spikeFilter_data()
    {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QList<bool>>("accepted");
        QTest::newRow("start") << QList<int>{1000, 1000, 1000, 1000}
                               << QList<bool>{false, false, false, true};
        // Three rejected 1000s fill the history: 1049 passes the mean test,
        // 1051 does not, and a second 1051 (mean 1017) does.
        QTest::newRow("1049 in") << QList<int>{1000, 1000, 1000, 1049} << QList<bool>{false, false, false, true};
        QTest::newRow("1051 out, then in")
            << QList<int>{1000, 1000, 1000, 1051, 1051} << QList<bool>{false, false, false, false, true};
        QTest::newRow("near the last accepted")
            << QList<int>{1000, 1000, 1000, 1000, 1099} << QList<bool>{false, false, false, true, true};
        QTest::newRow("spike, then back")
            << QList<int>{1000, 1000, 1000, 1000, 1500, 1000} << QList<bool>{false, false, false, true, false, true};
    }

    void spikeFilter()
    {
        QFETCH(QList<int>, counts);
        QFETCH(QList<bool>, accepted);
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.frequency.zero=0\nnitrogen.frequency.full=2000\n");
        QVERIFY(meter);
        VNAbstractSignal* level = b.signal(NITROGEN_LEVEL_SIGNAL);
        for (int i = 0; i < counts.size(); ++i) {
            const double before = level->getValue();
            const double taken = b.pass(counts.at(i));
            const bool moved = taken == counts.at(i) && qFuzzyCompare(level->getValue(), counts.at(i) / 20.0);
            QVERIFY2(moved == accepted.at(i), qPrintable(QStringLiteral("pass %1: level %2 (was %3)")
                                                             .arg(i)
                                                             .arg(level->getValue())
                                                             .arg(before)));
            if (!accepted.at(i))
                QCOMPARE(level->getValue(), before);
        }
    }

    // The linear map of the selected probe, and nitrogen points in hertz.
    void calibration()
    {
        Bench b;
        VNLevelMeterSensor* meter = b.make("helium.resistance.zero=20\nhelium.resistance.full=70\n"
                                           "nitrogen.pulse.count.period=500\n");
        QVERIFY(meter);
        double scale = 0, offset = 0;
        meter->getScaleAndOffset(scale, offset);
        QCOMPARE(scale, 1.0);
        meter->setCalibrationSignal(b.signal(HELIUM_LEVEL_SIGNAL));
        QCOMPARE(meter->getMeasuredSignal(), b.signal(SIGNAL_NAME_RESISTANCE));
        meter->getScaleAndOffset(scale, offset);
        QCOMPARE(scale, 2.0);
        QCOMPARE(offset, -40.0);

        meter->setCalibrationSignal(b.signal(NITROGEN_LEVEL_SIGNAL));
        QCOMPARE(meter->getMeasuredSignal(), b.signal(PULSE_COUNT_SIGNAL));
        QCOMPARE(meter->getPrimarySignal(), b.signal(NITROGEN_LEVEL_SIGNAL));
        meter->clearCalibrationPoints();
        b.pass(100); // 200 Hz at 500 ms
        QVERIFY(meter->setCalibrationPoint(0));
        b.pass(500); // 1000 Hz
        QVERIFY(meter->setCalibrationPoint(100));
        QCOMPARE(meter->getReferencePoint().first, 1000.0);

        meter->setCalibrationSignal(nullptr);
        QVERIFY(!meter->getMeasuredSignal());
    }

    // The refill output: "None" or an output pin of an I/O device of the
    // unit; the marks open and close the valve through the card's output
    // word.
    void refill()
    {
        SimulatedTime simulated;
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.frequency.zero=0\nnitrogen.frequency.full=1000\n");
        QVERIFY(meter);
        VNAbstractSignal* pin = b.makeOutputPin();
        QVERIFY(pin);
        VNAttributes* attributes = meter->getAttributes();

        // Not an output pin: a level meter's own signal, or a name of nothing.
        const QRegularExpression refused(QStringLiteral("refused"));
        for (const QString& name : {QStringLiteral("DB5.L1.He Level"), QStringLiteral("DB9.H1.Heater")}) {
            QTest::ignoreMessage(QtWarningMsg, refused);
            attributes->insert(LEVEL_METER_NITROGEN_REFILL, name);
            QCOMPARE(attributes->value(LEVEL_METER_NITROGEN_REFILL), QStringLiteral("None"));
        }
        QVERIFY(pin->getConditions().isEmpty());

        attributes->insert(LEVEL_METER_LOW_NITROGEN, QStringLiteral("20"));
        attributes->insert(LEVEL_METER_HIGH_NITROGEN, QStringLiteral("80"));
        attributes->insert(LEVEL_METER_NITROGEN_REFILL, QStringLiteral("DB6.D1.O0"));
        QCOMPARE(attributes->value(LEVEL_METER_NITROGEN_REFILL), QStringLiteral("DB6.D1.O0"));
        QStringList names;
        for (VNCondition* condition : pin->getConditions())
            names << condition->getName();
        QCOMPARE(names, QStringList({"Low Nitrogen", "High Nitrogen", "No Reserve"}));

        auto levelAt = [&](int hertz) {
            for (int i = 0; i < 4; ++i)
                b.second(hertz);
            return b.valve();
        };
        QCOMPARE(levelAt(500), QStringLiteral("0"));
        // Below the low mark the valve opens, above the high mark it closes.
        QCOMPARE(levelAt(150), QStringLiteral("1"));
        QCOMPARE(levelAt(500), QStringLiteral("1"));
        QCOMPARE(levelAt(850), QStringLiteral("0"));

        // Back to "None": the conditions stay on the old output.
        attributes->insert(LEVEL_METER_NITROGEN_REFILL, QStringLiteral("None"));
        QCOMPARE(pin->getConditions().size(), 3);
    }

    // A refill output stored in the meter's file, on a card that loads
    // after the meter: kept at load, wired once the unit's devices exist;
    // a stored name that is no output pin is reported and drives nothing.
    void refillStoredBeforeItsCardLoads_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("wired");
        QTest::newRow("output pin") << "DB6.D1.O0" << true;
        QTest::newRow("no pin") << "DB9.D1.O0" << false;
    }
    void refillStoredBeforeItsCardLoads()
    {
        QFETCH(QString, stored);
        QFETCH(bool, wired);
        SimulatedTime simulated;
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.refill=" + stored.toUtf8() + "\n");
        QVERIFY(meter);
        QCOMPARE(meter->getAttributes()->value(LEVEL_METER_NITROGEN_REFILL), stored);
        if (!wired)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no refill")));
        VNAbstractSignal* pin = b.makeOutputPin();
        QVERIFY(pin);
        QCOMPARE(meter->getAttributes()->value(LEVEL_METER_NITROGEN_REFILL), stored);
        QCOMPARE(pin->getConditions().size(), wired ? 3 : 0);
    }

    // "No Reserve": the valve has been open over the whole window of its
    // history while the nitrogen level does not rise. In model time, one
    // second a pass: the I/O device records its pin every pass, the level
    // meter reads a dewar that does not fill.
    void noReserve()
    {
        SimulatedTime simulated;
        Bench b;
        VNLevelMeterSensor* meter = b.make("nitrogen.frequency.zero=0\nnitrogen.frequency.full=1000\n"
                                           "nitrogen.low.level=20\nnitrogen.high.level=80\n");
        QVERIFY(meter);
        VNAbstractSignal* pin = b.makeOutputPin();
        QVERIFY(pin);
        meter->getAttributes()->insert(LEVEL_METER_NITROGEN_REFILL, QStringLiteral("DB6.D1.O0"));
        VNCondition* noReserve = pin->findCondition(QStringLiteral("No Reserve"));
        QVERIFY(noReserve);
        QCOMPARE(noReserve->getAlarm(), QStringLiteral("No Reserve"));
        auto pass = [&](int hertz) { b.second(hertz); };
        for (int i = 0; i < 4; ++i)
            pass(500);
        for (int i = 0; i < 4; ++i)
            pass(150);
        QCOMPARE(b.valve(), QStringLiteral("1"));
        QSignalSpy alarms(pin, &VNAbstractSignal::generateCondition);
        // The valve opened one pass ago: its window holds 7200 samples.
        int passes = 1;
        while (passes < 8000 && b.valve() == QLatin1String("1")) {
            pass(150);
            ++passes;
        }
        QCOMPARE(passes, 7201);
        QCOMPARE(b.valve(), QStringLiteral("0"));
        QCOMPARE(alarms.count(), 1);
        QCOMPARE(alarms.at(0).at(0).toString(), QStringLiteral("No Reserve"));
    }

    // The default LVL branch as the parser builds it, against the reviewed
    // listing; the device's branch falls back to it without a parse file.
    void levelSubTree()
    {
        VNAPIManager api(nullptr, nullptr);
        VNScpiParser parser(api, QStringLiteral("NONE"));
        Bench b;
        VNLevelMeterSensor* meter = b.make();
        QVERIFY(meter->createBranch(&parser));
        QVERIFY(parser.getNode(QStringLiteral("DEV:UID:LVL:HEL:PULS:SLOW")));
        QVERIFY(parser.getNode(QStringLiteral("DEV:UID:LVL:SIG:NIT:FREQ")));
        vntest::compareGolden(parser.saveTree(true, parser.getNode(QStringLiteral("DEV"))),
                              QStringLiteral("tests/model/devices/lvl_subtree.golden"));
    }
};

VN_TEST(tst_LevelMeter)
#include "tst_LevelMeter.moc"
