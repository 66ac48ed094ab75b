// Heater outputs on a fake heater card: demanded voltages and their clamps,
// the trip rule, the resistance measurement, calibration and the device file.
#include "testmain.h"
#include "logcapture.h"

#include "../LoopFixture.h"
#include "VNAPIManager.h"
#include "VNAbstractSignal.h"
#include "VNScpiParser.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace VNModel;
using vntest::HeaterBench;

namespace {

const QByteArray Heater40V80R = "voltage_limit=40\nresistance=80\n";

} // namespace

class tst_Heater : public QObject
{
    Q_OBJECT

private slots:
    void init() { HeaterBench::setSettle(); }

    void maximumPower()
    {
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        QVERIFY(heater);
        QCOMPARE(heater->getUID(false), QStringLiteral("DB2.H1"));
        QCOMPARE(heater->getMaxPower(), 20.0f);
        QCOMPARE(heater->getPowerSignal()->getMaximum(), 20.0);
        // The limit reached the card at construction, and the demand is 0 V.
        QCOMPARE(b.floatFile(QStringLiteral("voltage_limit_conf")), 40.0);
        QCOMPARE(b.demand(), 0.0);

        // A resistance of 0 gives 1 W and no power range.
        heater->getAttributes()->insertValue(HEATER_RESISTANCE, 0);
        QCOMPARE(heater->getMaxPower(), 1.0f);
        QCOMPARE(heater->getPowerSignal()->getMaximum(), 0.0);
    }

    void percentage_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("volts");
        QTest::newRow("25 % is half the limit") << 25.0 << 20.0;
        QTest::newRow("100 % is the limit") << 100.0 << 40.0;
        QTest::newRow("0 %") << 0.0 << 0.0;
        QTest::newRow("150 % clamps to the limit") << 150.0 << 40.0;
        QTest::newRow("negative is 0 V") << -10.0 << 0.0;
        QTest::newRow("NaN is 0 V") << double(NAN) << 0.0;
        QTest::newRow("infinity is 0 V") << double(INFINITY) << 0.0;
    }

    void percentage()
    {
        QFETCH(double, percent);
        QFETCH(double, volts);
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        heater->setPercentage(60);
        heater->setPercentage(percent);
        QCOMPARE(b.demand(), volts);
        QCOMPARE(heater->getDemandVoltage(), volts);
        QVERIFY(heater->getOutputPercentage() >= 0 && heater->getOutputPercentage() <= 100);
    }

    void targetVoltage()
    {
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        heater->setTargetVoltage(20);
        QCOMPARE(heater->getOutputPercentage(), 25.0);
        QCOMPARE(b.demand(), 20.0);
        // Above the limit: the limit.
        heater->setTargetVoltage(55);
        QCOMPARE(b.demand(), 40.0);
        heater->setTargetVoltage(NAN);
        QCOMPARE(b.demand(), 0.0);
    }

    // 0 % writes the card even when it already holds 0 V.
    void everyDemandWrites()
    {
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        b.setFloatFile(QStringLiteral("htr_voltage_conf"), 7);
        heater->setPercentage(0);
        QCOMPARE(b.demand(), 0.0);
    }

    // In Manual a new limit changes the demand at once; in Auto only the next
    // demand uses it.
    void limitChange()
    {
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        heater->setPercentage(25);
        heater->getAttributes()->insertValue(HEATER_MAX_VOLTAGE_LIMIT, 20);
        QCOMPARE(b.demand(), 10.0);
        heater->setAutomaticControl(true);
        heater->getAttributes()->insertValue(HEATER_MAX_VOLTAGE_LIMIT, 30);
        QCOMPARE(b.demand(), 10.0);
        heater->setPercentage(25);
        QCOMPARE(b.demand(), 15.0);
    }

    // A tripped card (status bit 0 or 5) gets 0 V every pass and for every
    // demand; once the bit clears, the passes reset the trips.
    void trip_data()
    {
        QTest::addColumn<int>("bit");
        QTest::newRow("bit 5") << 5;
        QTest::newRow("bit 0") << 0;
    }

    void trip()
    {
        QFETCH(int, bit);
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        heater->setPercentage(100);
        QCOMPARE(b.demand(), 40.0);
        b.setFile(QStringLiteral("status"), QString::number(1u << bit));
        heater->processAlarms(0xFFFFFFFFu);
        b.setFile(QStringLiteral("reset_trips"), QString());
        for (int pass = 0; pass < 2; ++pass) {
            b.setFloatFile(QStringLiteral("htr_voltage_conf"), 7);
            heater->executeAcquisition();
            QCOMPARE(b.demand(), 0.0);
        }
        heater->setPercentage(80);
        QCOMPARE(b.demand(), 0.0);
        QCOMPARE(b.file(QStringLiteral("reset_trips")), QString());

        b.setFile(QStringLiteral("status"), QStringLiteral("0"));
        heater->processAlarms(0xFFFFFFFFu);
        heater->executeAcquisition();
        QCOMPARE(b.file(QStringLiteral("reset_trips")), QStringLiteral("1"));
        b.setFile(QStringLiteral("reset_trips"), QString());
        heater->executeAcquisition();
        QCOMPARE(b.file(QStringLiteral("reset_trips")), QStringLiteral("1"));
        // The output stays off until someone asks for it again.
        QCOMPARE(b.demand(), 0.0);
        heater->setPercentage(25);
        QCOMPARE(b.demand(), 20.0);
    }

    // The measurement demands 10 % of the limit, reads V / I and leaves the
    // heater at 0 V; an open heater, no reading or an absurd ratio is refused.
    void resistance_data()
    {
        QTest::addColumn<double>("volts");
        QTest::addColumn<double>("amperes");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<double>("ohms");
        QTest::newRow("80 ohm") << 4.0 << 0.05 << true << 80.0;
        QTest::newRow("open heater") << 4.0 << 0.0 << false << 10.0;
        QTest::newRow("no reading") << 0.0 << 0.0 << false << 10.0;
        QTest::newRow("above 2000 ohm") << 4.0 << 0.001 << false << 10.0;
        QTest::newRow("negative") << 4.0 << -0.05 << false << 10.0;
    }

    void resistance()
    {
        QFETCH(double, volts);
        QFETCH(double, amperes);
        QFETCH(bool, stored);
        QFETCH(double, ohms);
        HeaterBench b;
        VNHeaterController* heater = b.make("voltage_limit=40\n");
        heater->setPercentage(50);
        b.setFloatFile(QStringLiteral("htr_voltage"), volts);
        b.setFloatFile(QStringLiteral("htr_current"), amperes);
        QCOMPARE(heater->calculateResistance(), stored);
        QVERIFY(std::fabs(heater->getAttributes()->floatValue(HEATER_RESISTANCE) - ohms) < 1e-4);
        QCOMPARE(b.demand(), 0.0);
        if (stored)
            QVERIFY(std::fabs(heater->getMaxPower() - 20.0f) < 1e-4);
    }

    // Demands during the measurement do not reach the card.
    void resistanceHoldsDemands()
    {
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        HeaterBench::setSettle(300);
        b.setFloatFile(QStringLiteral("htr_voltage"), 4);
        b.setFloatFile(QStringLiteral("htr_current"), 0.05);
        // The measurement blocks its thread; the demand comes from this one.
        bool result = false;
        std::thread worker([&] { result = heater->calculateResistance(); });
        QTest::qWait(150);
        heater->setPercentage(100);
        QCOMPARE(b.demand(), 4.0);
        worker.join();
        QVERIFY(result);
        QCOMPARE(b.demand(), 0.0);
    }

    // Every heater of the unit's list calibrates on its card: the card
    // shows "mode" 1 while it runs (a card may start late, the wait goes
    // on), reports a failure as status bit 0x10, and a card that never
    // ends times the wait out.
    void calibrateAllHeaters_data()
    {
        QTest::addColumn<int>("startMs");  // when the card shows mode 1; -1: at once, -2: never
        QTest::addColumn<int>("endMs");    // when it shows mode 0 again; -1: never
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("result");
        QTest::newRow("calibrates") << -1 << 60 << "0" << "";
        QTest::newRow("starts late") << 80 << 160 << "0" << "";
        QTest::newRow("fails") << -1 << 60 << "16" << "Failed to calibrate heater (DB2.H1)";
        QTest::newRow("never ends") << -1 << -1 << "0" << "Calibration timed out";
        // A card that never enters calibration has not calibrated.
        QTest::newRow("never starts") << -2 << -1 << "0" << "Calibration did not start (DB2.H1)";
    }

    void calibrateAllHeaters()
    {
        QFETCH(int, startMs);
        QFETCH(int, endMs);
        QFETCH(QString, status);
        QFETCH(QString, result);
        HeaterBench b;
        b.unit->addDevice(b.make(Heater40V80R));  // one of the unit's heaters
        b.setFile(QStringLiteral("calibrate"), QString());
        b.setFile(QStringLiteral("mode"), startMs == -1 ? QStringLiteral("1") : QStringLiteral("0"));
        b.setFile(QStringLiteral("status"), status);
        VNAbstractUnit::setCalibrationWaitMs(2);
        std::thread card([&] {
            if (startMs >= 0) {
                QTest::qSleep(startMs);
                b.setFile(QStringLiteral("mode"), QStringLiteral("1"));
            }
            if (endMs >= 0) {
                QTest::qSleep(endMs - std::max(startMs, 0));
                b.setFile(QStringLiteral("mode"), QStringLiteral("0"));
            }
        });
        const QString text = b.unit->calibrateAllHeaters();
        card.join();
        VNAbstractUnit::setCalibrationWaitMs(1000);
        QCOMPARE(text, result);
        QCOMPARE(b.file(QStringLiteral("calibrate")), QStringLiteral("1"));
    }

    // Two heaters whose cards both fail their calibration: both are named.
    void calibrateAllHeatersNamesEachFailure()
    {
        HeaterBench b;
        b.unit->addDevice(b.make(Heater40V80R));
        constexpr int OtherSlot = 3;
        const QStringList keys = {QStringLiteral("htr_voltage"), QStringLiteral("htr_current"),
                                  QStringLiteral("htr_voltage_conf"), QStringLiteral("voltage_limit_conf"),
                                  QStringLiteral("reset_trips"), QStringLiteral("calibrate")};
        QMap<QString, QString> files;
        for (const QString& key : keys)
            files.insert(key, QStringLiteral("0"));
        files.insert(QStringLiteral("mode"), QStringLiteral("1"));
        files.insert(QStringLiteral("status"), QStringLiteral("16"));
        b.tree.addDaughterCard(OtherSlot, VNFakeCardTree::Heater, files);
        vntest::RecordingHal hal(QDir(b.tree.slotPath(OtherSlot)), QStringLiteral("board_type"),
                                 QStringLiteral("board_text"));
        std::unique_ptr<VNHeaterController> other(static_cast<VNHeaterController*>(VNAbstractDevice::getInstance(
            b.unit.get(), QStringLiteral("DB3"), &hal, 1, QStringLiteral("H"), b.dir.filePath("DB3_H1.cfg"), false)));
        QVERIFY(other);
        b.unit->addDevice(other.get());
        b.setFile(QStringLiteral("mode"), QStringLiteral("1"));
        b.setFile(QStringLiteral("status"), QStringLiteral("16"));
        VNAbstractUnit::setCalibrationWaitMs(2);
        std::thread cards([&] {
            QTest::qSleep(60);
            b.setFile(QStringLiteral("mode"), QStringLiteral("0"));
            b.tree.setSlotFile(OtherSlot, QStringLiteral("mode"), QStringLiteral("0"));
        });
        const QString text = b.unit->calibrateAllHeaters();
        cards.join();
        VNAbstractUnit::setCalibrationWaitMs(1000);
        QCOMPARE(text, QStringLiteral("Failed to calibrate heater (DB2.H1); Failed to calibrate heater (DB3.H1)"));
        other.reset();
    }

    // The device file holds the saved keys with their defaults; the card
    // commands are not saved.
    void deviceFile()
    {
        HeaterBench b;
        b.make();
        const QString text = b.dir.read(QStringLiteral("DB2_H1.cfg"));
        for (const QString& line : {QStringLiteral("type=unknown"), QStringLiteral("resistance=10"),
                                    QStringLiteral("voltage_limit=1")})
            QVERIFY2(text.contains(line), qPrintable(text));
        for (const QString& key : {QStringLiteral("heater_voltage"), QStringLiteral("heater_reset"),
                                   QStringLiteral("cal_mode")})
            QVERIFY2(!text.contains(key), qPrintable(text));
    }

    // A voltage limit beyond the card's 40 V is refused at load: logged with
    // the file and the limit in use, the file keeps its text, and the heater
    // demands what the limit in use allows.
    void refusedVoltageLimit()
    {
        HeaterBench b;
        vntest::WarningCapture log;
        VNHeaterController* heater = b.make("voltage_limit=1e9\nresistance=80\n");
        QCOMPARE(log.matching(QStringLiteral("DB2_H1.cfg: voltage_limit=1e9 refused, voltage_limit=1 in use")).size(), 1);
        QCOMPARE(b.dir.read(QStringLiteral("DB2_H1.cfg")), QStringLiteral("voltage_limit=1e9\nresistance=80\n"));
        QCOMPARE(heater->getAttributes()->floatValue(HEATER_MAX_VOLTAGE_LIMIT), 1.0);
        heater->setPercentage(100);
        QCOMPARE(b.demand(), 1.0);
    }

    void readBacks()
    {
        HeaterBench b;
        VNHeaterController* heater = b.make(Heater40V80R);
        b.setFloatFile(QStringLiteral("htr_voltage"), 20);
        b.setFloatFile(QStringLiteral("htr_current"), 0.25);
        heater->executeAcquisition();
        QCOMPARE(heater->getVoltageSignal()->getValue(), 20.0);
        QCOMPARE(heater->getCurrentSignal()->getValue(), 0.25);
        QCOMPARE(heater->getPowerSignal()->getValue(), 5.0);
        QCOMPARE(heater->getPowerPercent(), 25.0f);
    }

    void subTree()
    {
        HeaterBench b;
        vntest::compareSubTree(b.make(), QStringLiteral("htr_subtree.golden"));
    }
};

VN_TEST(tst_Heater)
#include "tst_Heater.moc"
