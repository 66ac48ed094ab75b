// Control loops on a first-order plant in model time (a PT100 on one card,
// a 40 V / 80 ohm heater on another): settling, wind-up, limits, a lost
// process value, pairing and the loop file.
#include "testmain.h"

#include "../LoopFixture.h"
#include "VNAbstractSignal.h"
#include "VNProfile.h"
#include "VNSimulatedStage.h"
#include "VNAPI.h"
#include "simulatedtime.h"
#include "logcapture.h"
#include "lockorderprobe.h"
#include "threadrun.h"
#include "VNStatus.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

#include <cmath>

using namespace VNModel;
using vntest::LoopBench;

namespace {

// Records the alarms the loops raise and clear.
struct AlarmLog : VNAlarmReceiver {
    QStringList lines;
    AlarmLog() { VNStatus::setAlarmReceiver(this); }
    ~AlarmLog() override { VNStatus::setAlarmReceiver(nullptr); }
    void saveLog(const QString& uid, const QString& text, int) override { lines << uid + QStringLiteral(" ") + text; }
    void restoreLog(const QString& uid, const QString& text) override
    {
        lines << uid + QStringLiteral(" Restored: ") + text;
    }
    int count(const QString& text) const { return int(lines.filter(text).size()); }
};

// A loop's lock held on a thread of its own, under the work it names, until
// release() (or the end of the scope).
class HeldLoopLock
{
public:
    HeldLoopLock(VNControlLoopCfg* loop, const char* work)
        : m_thread([this, loop, work] {
              VNThreadWork named(work);
              MutexTryLocker lock(loop->getMutex(), loop);
              m_held = true;
              while (!m_release)
                  QThread::msleep(1);
          })
    {
        while (!m_held)
            QThread::yieldCurrentThread();
    }
    ~HeldLoopLock() { release(); }
    void release()
    {
        m_release = true;
        m_thread.waitForFinished();
    }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    vntest::ThreadRun m_thread;
};

void tune(LoopBench& b, const char* p = "5", const char* i = "0.3", const char* d = "0")
{
    b.set(CL_P, QString::fromLatin1(p));
    b.set(CL_I, QString::fromLatin1(i));
    b.set(CL_D, QString::fromLatin1(d));
}

} // namespace

class tst_Loops : public QObject
{
    Q_OBJECT

private slots:
    // Set point 150 K over a 77 K bath, tau 30 s: within 0.05 K after 20 tau
    // and there for 10 tau more; the output never leaves 0..100 %.
    void settles()
    {
        LoopBench b({}, 1000);
        tune(b);
        b.set(CL_SET_POINT, QStringLiteral("150"));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        const int perTau = 30000 / b.unit->getHeartbeat();
        for (int k = 0; k < 30 * perTau; ++k) {
            b.tick();
            QVERIFY(b.heat() >= 0 && b.heat() <= 100);
            QVERIFY(b.demand() >= 0 && b.demand() <= 40);
            if (k >= 20 * perTau)
                QVERIFY2(std::fabs(b.pv() - 150) < 0.05, qPrintable(QString::number(b.pv())));
        }
        QVERIFY(std::fabs(b.plant->temperature() - 150) < 0.05);
        QVERIFY(!b.loop()->isStarved());
    }

    // Without a proportional band the PID term is 0: 25 %.
    void zeroBand()
    {
        LoopBench b;
        tune(b, "0");
        b.set(CL_SET_POINT, QStringLiteral("150"));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.tick(3);
        QCOMPARE(b.heat(), 25.0);
        QCOMPARE(b.demand(), 20.0);
        QCOMPARE(b.loop()->getDerivativeTerm(), 0.0f);
    }

    // Manual 40 % to Auto at pv = SP keeps 40 %.
    void bumplessToAuto()
    {
        VNThermalPlant::Parameters still;
        still.gain = 0;
        LoopBench b(still, 1000);
        tune(b, "5", "1", "0");
        b.set(CL_HEAT, QStringLiteral("40"));
        b.tick(2);
        QVERIFY(std::fabs(b.demand() - 40.0 * std::sqrt(0.4)) < 1e-5);
        b.attributes()->insertValue(CL_SET_POINT, b.pv());
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        QVERIFY(std::fabs(b.loop()->getIntegralTerm() - (std::sqrt(40.0 / 25.0) - 1)) < 1e-4);
        b.tick();
        QVERIFY2(std::fabs(b.heat() - 40.0) < 0.01, qPrintable(QString::number(b.heat())));
    }

    // An unreachable set point does not wind the integrator up: the output
    // leaves 100 % the pass the error leaves saturation, and the overshoot
    // after 60 tau of saturation is the overshoot after 2 tau.
    void windUp()
    {
        auto run = [](int saturatedTaus, double* undershoot) {
            VNThermalPlant::Parameters fast;
            fast.tau = 10;
            LoopBench b(fast, 1000);
            // A wide band for the coarse tick against this fast plant.
            tune(b, "50", "0.2");
            const int perTau = 10;
            b.tick(2); // the sensor's average fills
            b.set(CL_SET_POINT, QStringLiteral("400"));
            b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
            for (int k = 0; k < saturatedTaus * perTau; ++k) {
                b.tick();
                QVERIFY(b.loop()->getIntegralTerm() >= -1 && b.loop()->getIntegralTerm() <= 1);
                QCOMPARE(b.heat(), 100.0);
            }
            // A reachable set point, below the temperature reached.
            b.set(CL_SET_POINT, QStringLiteral("150"));
            bool left = false;
            double low = 1e9;
            for (int k = 0; k < 20 * perTau; ++k) {
                b.tick();
                if (!left && std::fabs(b.loop()->getErrorTerm()) < 1) {
                    left = true;
                    QVERIFY2(b.heat() < 100, qPrintable(QString::number(b.heat())));
                }
                low = std::min(low, b.pv());
            }
            QVERIFY(left);
            QVERIFY(std::fabs(b.pv() - 150) < 0.5);
            *undershoot = 150 - low;
        };
        double longRun = 0;
        double shortRun = 0;
        run(60, &longRun);
        run(2, &shortRun);
        QVERIFY2(std::fabs(longRun - shortRun) < 0.1, qPrintable(QStringLiteral("%1 %2").arg(longRun).arg(shortRun)));
    }

    // The hot limit at 300 K: three readings above trip, 296 holds, 294
    // releases; 301, 299, 301 never reach three. The alarm is raised and
    // cleared once, and the heater gets 0 V while tripped in Manual and Auto.
    // The loop is paired before its sensor's first reading (NaN): once the
    // limit releases, Auto controls again.
    void hotLimit_data()
    {
        QTest::addColumn<QList<double>>("readings");
        QTest::addColumn<QList<int>>("tripped");
        QTest::newRow("three above trip, 296 holds, 294 releases")
            << QList<double>{301, 301, 301, 296, 294} << QList<int>{0, 0, 1, 1, 0};
        QTest::newRow("a reading within keeps the count") << QList<double>{301, 299, 301, 299} << QList<int>{0, 0, 0, 0};
        QTest::newRow("the next one above trips") << QList<double>{301, 299, 301, 301} << QList<int>{0, 0, 0, 1};
    }

    void hotLimit()
    {
        QFETCH(QList<double>, readings);
        QFETCH(QList<int>, tripped);
        for (const bool automatic : {false, true}) {
            AlarmLog alarms;
            LoopBench b({}, 1000);
            QVERIFY(std::isnan(b.pv()));
            b.readingAt(280);
            // A set point beyond the limit is given before the limit, which
            // refuses one above it.
            if (automatic) {
                b.set(CL_SET_POINT, QStringLiteral("310"));
                QCOMPARE(b.loop()->getSetPoint()->getValue(), 310.0);
                b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
            } else {
                b.set(CL_HEAT, QStringLiteral("50"));
            }
            b.set(CL_MAX_TEMPERATURE, QStringLiteral("300"));
            for (int n = 0; n < readings.size(); ++n) {
                b.readingAt(readings.at(n));
                QCOMPARE(int(b.loop()->isHotLimitTripped()), tripped.at(n));
                // Tripped: 0 V. Before the trip the manual output stays, and
                // the automatic one is held at 0 while the reading is above.
                const bool off = tripped.at(n) || (automatic && readings.at(n) > 300);
                QVERIFY2(off ? b.demand() == 0 : b.demand() > 0, qPrintable(QString::number(b.demand())));
            }
            const bool everTripped = tripped.contains(1);
            QCOMPARE(alarms.count(QStringLiteral("DB3.T1.loop Over Temperature")), int(everTripped));
            QCOMPARE(alarms.count(QStringLiteral("Restored: Over Temperature")),
                     int(everTripped && !tripped.last()));
        }
    }

    // A card without a reading tells nothing of the hot limit: the heat
    // output's "Hot Limit" stays raised through the gap (no "Restored", and
    // no second raise when the readings come back above the limit).
    void hotLimitHoldsThroughAGap()
    {
        LoopBench b({}, 1000);
        b.readingAt(280);
        b.set(CL_MAX_TEMPERATURE, QStringLiteral("300"));
        b.set(CL_HEAT, QStringLiteral("50"));
        QStringList events;
        VNAbstractSignal* heat = b.loop()->getHeatOutput();
        connect(heat, &VNAbstractSignal::generateCondition, this,
                [&events](const QString& text, int) { events << QStringLiteral("raised ") + text; });
        connect(heat, &VNAbstractSignal::restoreCondition, this,
                [&events](const QString& text) { events << QStringLiteral("restored ") + text; });
        for (int n = 0; n < 3; ++n)
            b.readingAt(330);
        QVERIFY(b.loop()->isHotLimitTripped());
        QCOMPARE(events, QStringList{QStringLiteral("raised Hot Limit")});
        b.plant->setSensorWrites(false);
        b.tree.setSlotFile(LoopBench::SensorSlot, QStringLiteral("temp_param"), QStringLiteral("nan"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot execute PID loop DB3.T1.loop"));
        b.tick(3);
        QVERIFY(std::isnan(b.pv()));
        QVERIFY(heat->isInterlocked());
        QCOMPARE(events, QStringList{QStringLiteral("raised Hot Limit")});
        b.plant->setSensorWrites(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has a process value again"));
        b.readingAt(330);
        QCOMPARE(events, QStringList{QStringLiteral("raised Hot Limit")});
        b.readingAt(280);
        QCOMPARE(events, (QStringList{QStringLiteral("raised Hot Limit"), QStringLiteral("restored Hot Limit")}));
    }

    // Switched to Auto before its sensor's first reading, a loop has no
    // error to preload against: the manual output stays (not the integrator
    // at -1 against 0 K, the heater at 0 %).
    void autoBeforeTheFirstReadingKeepsTheOutput()
    {
        VNThermalPlant::Parameters still;
        still.gain = 0;
        LoopBench b(still, 1000);
        tune(b, "5", "1", "0");
        b.set(CL_SET_POINT, QString::number(b.plant->temperature()));
        b.set(CL_HEAT, QStringLiteral("50"));
        QVERIFY(std::isnan(b.pv()));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        QVERIFY2(std::fabs(b.loop()->getIntegralTerm() - (std::sqrt(2.0) - 1)) < 1e-4,
                 qPrintable(QString::number(b.loop()->getIntegralTerm())));
        b.tick();
        QVERIFY2(std::fabs(b.heat() - 50.0) < 0.5, qPrintable(QString::number(b.heat())));
    }

    // A sweep asked for before the first reading starts from the set point,
    // not from 0 K.
    void sweepBeforeTheFirstReading()
    {
        vntest::SimulatedTime model;
        LoopBench b({}, 1000);
        tune(b);
        b.dir.write(QStringLiteral("sweep_tables/ramp.swp"), QByteArray("R:150 1 0\n"));
        b.set(CL_SET_POINT, QStringLiteral("100"));
        QVERIFY(b.loop()->updateSweepTable(QStringLiteral("ramp.swp")));
        QVERIFY(std::isnan(b.pv()));
        b.loop()->runSweep();
        VNAbstractSignal::timeScan();
        const double first = b.loop()->getSetPoint()->getValue();
        QVERIFY2(first >= 100 && first < 101.5, qPrintable(QString::number(first)));
    }

    // With no set point given yet and before the first reading, over SCPI:
    // a sweep starts at the first reading (not at the set point's
    // placeholder 0 K), and a heater switched to Auto holds 0 % as a loop
    // with nothing to control on; run against 0 K it would wind its
    // integrator up and start at 100 % once a set point comes.
    void noSetPointBeforeTheFirstReading_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("sweep") << QStringLiteral("SWMD:SWP");
        QTest::newRow("Auto") << QStringLiteral("ENAB:ON");
    }

    void noSetPointBeforeTheFirstReading()
    {
        QFETCH(QString, command);
        vntest::SimulatedTime model;
        LoopBench b({}, 1000);
        tune(b);
        b.dir.write(QStringLiteral("sweep_tables/ramp.swp"), QByteArray("R:150 1 0\n"));
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        const QString loop = QStringLiteral("DEV:DB3.T1:TEMP:LOOP:");
        auto run = [&parser, &loop](const QString& node) { return parser.parse("SET:" + loop + node, 3); };
        QCOMPARE(run("SWFL:ramp.swp"), "STAT:SET:" + loop + "SWFL:ramp.swp:VALID");
        QCOMPARE(run("HSET:50"), "STAT:SET:" + loop + "HSET:50:VALID");
        VNAbstractSignal* setPoint = b.loop()->getSetPoint();
        QVERIFY(std::isnan(b.pv()));
        QVERIFY(setPoint->isAwaitingValue());
        QCOMPARE(run(command), "STAT:SET:" + loop + command + ":VALID");
        VNAbstractSignal::timeScan();
        // Waiting for its first reading the loop has no set point, whatever
        // its table gives meanwhile: none is shown.
        QCOMPARE(parser.parse("READ:" + loop + "TSET", 3), "STAT:" + loop + "TSET:nanK");
        if (command == QLatin1String("ENAB:ON"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DB3.T1.loop holds its automatic outputs at 0: it "
                                                                  "has no set point"));
        b.tick();
        const double first = b.pv();
        QVERIFY(std::isfinite(first));
        if (command == QLatin1String("SWMD:SWP")) {
            VNAbstractSignal::timeScan();
            const double start = setPoint->getValue();
            QVERIFY2(start >= first - 0.5 && start < first + 2.5,
                     qPrintable(QStringLiteral("sweep from %1 K at %2 K").arg(start).arg(first)));
            return;
        }
        for (int n = 0; n < 5; ++n) {
            b.tick();
            QCOMPARE(b.heat(), 0.0);
        }
        // A set point at the stage: the output starts from 0 %, not wound up.
        QCOMPARE(run("TSET:" + QString::number(b.pv(), 'f', 3)),
                 "STAT:SET:" + loop + "TSET:" + QString::number(b.pv(), 'f', 3) + ":VALID");
        b.tick();
        QVERIFY2(b.heat() < 30, qPrintable(QString::number(b.heat())));
    }

    // New limits rewrite the outputs' conditions, and a flow controller
    // paired later sets up the flow output's equation, without the loop's
    // lock: both take the class lock of values, which a status reply holds
    // while it waits for the loop.
    void limitsAndPairingOutsideLoopLock()
    {
        LoopBench b({}, 1000);
        vntest::LockOrderProbe probe(b.loop()->getMutex());
        for (int n = 0; n < 20; ++n) {
            b.set(CL_MAX_TEMPERATURE, QString::number(300 + n));
            b.set(CL_MIN_TEMPERATURE, QString::number(10 + n));
            b.loop()->getGasFlowCL();
        }
        QVERIFY2(probe.stop(), "the loop waited for the class lock under its own lock");
        QCOMPARE(b.loop()->getMaxTemperature(), 319.0f);
        QCOMPARE(b.loop()->getMinTemperature(), 29.0f);
    }

    // A limit beyond the calibration's end is clipped to it; a reading held
    // there (the curve ends at 1123.15 K) still trips.
    void clippedLimitTrips()
    {
        LoopBench b({}, 1000);
        b.set(CL_MAX_TEMPERATURE, QStringLiteral("2000"));
        b.set(CL_HEAT, QStringLiteral("50"));
        for (int n = 0; n < 3; ++n)
            b.readingAt(1300);
        QVERIFY(b.loop()->isHotLimitTripped());
        QCOMPARE(b.demand(), 0.0);
    }

    // The cold limit trips after three readings below; its release
    // threshold lies 5 % above.
    void coldLimit()
    {
        AlarmLog alarms;
        LoopBench b({}, 1000);
        b.set(CL_MIN_TEMPERATURE, QStringLiteral("100"));
        for (int n = 0; n < 3; ++n)
            b.readingAt(90);
        QVERIFY(b.loop()->isColdLimitTripped());
        b.readingAt(104);
        QVERIFY(b.loop()->isColdLimitTripped());
        b.readingAt(106);
        QVERIFY(!b.loop()->isColdLimitTripped());
        QCOMPARE(alarms.count(QStringLiteral("Over Cooling")), 2);
    }

    // "AOFF" on one loop turns the other loop's heater off from the next
    // tick, until the tripped loop releases; "HOFF" only its own.
    void allHeatersOff()
    {
        LoopBench b({}, 1000);
        // A second sensor (slot 4) and heater (slot 1) in the same unit.
        b.tree.addDaughterCard(4, VNFakeCardTree::Temperature,
                               {{QStringLiteral("temp_param"), VNFakeCardTree::floatBitsText(float(VNThermalPlant::pt100(80)))},
                                {QStringLiteral("status"), QStringLiteral("0")}});
        b.tree.addDaughterCard(1, VNFakeCardTree::Heater,
                               {{QStringLiteral("htr_voltage_conf"), QStringLiteral("0")},
                                {QStringLiteral("status"), QStringLiteral("0")}});
        VNFileHal sensorHal(QDir(b.tree.slotPath(4)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        VNFileHal heaterHal(QDir(b.tree.slotPath(1)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        b.dir.write(QStringLiteral("second/DB4_T1.cfg"),
                    QByteArray("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=1\n"));
        std::unique_ptr<VNTemperatureSensor> sensor(static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
            b.unit.get(), QStringLiteral("DB4"), &sensorHal, 1, QStringLiteral("T"), b.dir.filePath("second/DB4_T1.cfg"),
            false)));
        std::unique_ptr<VNAbstractDevice> heater(VNAbstractDevice::getInstance(
            b.unit.get(), QStringLiteral("DB1"), &heaterHal, 1, QStringLiteral("H"), b.dir.filePath("DB1_H1.cfg"), false));
        heater->getAttributes()->insertValue(HEATER_MAX_VOLTAGE_LIMIT, 10);
        b.unit->addDevice(sensor.get());
        b.unit->addDevice(heater.get());
        VNControlLoopCfg* second = sensor->getControlLoop();
        QVERIFY(second->setHeater(heater.get()));
        second->getAttributes()->insertValue(CL_HEAT, 100);
        auto secondDemand = [&] {
            return double(VNFakeCardTree::floatFromBits(b.tree.slotFile(1, QStringLiteral("htr_voltage_conf")).toUInt()));
        };

        b.set(CL_MAX_TEMPERATURE, QStringLiteral("300"));
        b.set(CL_HEAT, QStringLiteral("50"));
        for (int n = 0; n < 3; ++n)
            b.readingAt(301);
        QVERIFY(b.loop()->isHotLimitTripped());
        b.readingAt(301);
        QCOMPARE(secondDemand(), 10.0); // HOFF: the other heater keeps going

        b.set(CL_MAX_TEMP_ACTION, QStringLiteral("AOFF"));
        b.readingAt(301);
        QCOMPARE(secondDemand(), 0.0);
        QVERIFY(second->getAllHeatersOff());
        b.readingAt(290);
        QVERIFY(!b.loop()->isHotLimitTripped());
        b.readingAt(290);
        QVERIFY(!second->getAllHeatersOff());
        // Manual outputs come back when their value is set again.
        second->getAttributes()->insertValue(CL_HEAT, 100);
        QCOMPARE(secondDemand(), 10.0);
        b.unit->removeDevice(sensor.get());
        b.unit->removeDevice(heater.get());
    }

    // A tripped hot limit writes 0 V and nothing else, in Manual and in Auto:
    // no pass writes the manual or last computed demand first. The trip and
    // its release are logged once each and set and clear the loop's status
    // bit. An automatic demand reads 0 while tripped; a manual one keeps its
    // value meanwhile (the heater alone is off) and is resumed on release.
    void trippedHotLimitWritesOnlyZero_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("Manual at 100 %") << false;
        QTest::newRow("Auto") << true;
    }

    void trippedHotLimitWritesOnlyZero()
    {
        QFETCH(bool, automatic);
        AlarmLog alarms;
        vntest::WarningCapture log;
        LoopBench b({}, 1000);
        b.readingAt(280);
        b.set(CL_MAX_TEMPERATURE, QStringLiteral("320"));
        if (automatic) {
            tune(b);
            b.set(CL_SET_POINT, QStringLiteral("310"));
            b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        } else {
            b.set(CL_HEAT, QStringLiteral("100"));
        }
        b.readingAt(280);
        QCOMPARE(b.demand(), 40.0);
        b.readingAt(330);
        b.readingAt(330);
        b.hal->writes.clear();
        for (int n = 0; n < 4; ++n)
            b.readingAt(330);
        QVERIFY(b.loop()->isHotLimitTripped());
        const QStringList demands = b.hal->writes.filter(QStringLiteral("htr_voltage_conf="));
        QVERIFY(!demands.isEmpty());
        for (const QString& write : demands)
            QCOMPARE(write, QStringLiteral("htr_voltage_conf=0"));
        QCOMPARE(b.heat(), automatic ? 0.0 : 100.0);
        QCOMPARE(b.loop()->getStatus() & VNControlLoopCfg::HotLimitBit, VNControlLoopCfg::HotLimitBit);
        QCOMPARE(log.matching(QStringLiteral("DB3.T1.loop: hot limit 320 tripped")).size(), 1);

        b.readingAt(280);
        QVERIFY(!b.loop()->isHotLimitTripped());
        QCOMPARE(b.loop()->getStatus() & VNControlLoopCfg::HotLimitBit, 0u);
        QCOMPARE(log.matching(QStringLiteral("DB3.T1.loop: hot limit 320 released")).size(), 1);
        if (!automatic)
            QCOMPARE(b.heat(), 100.0);
        b.readingAt(280);
        QCOMPARE(b.demand(), 40.0);
        QCOMPARE(alarms.count(QStringLiteral("Over Temperature")), 2);
    }

    // A manual demand set while the hot limit holds the heater off waits
    // for the release: the card sees no non-zero demand before it.
    void manualDemandWaitsForRelease()
    {
        LoopBench b({}, 1000);
        b.set(CL_MAX_TEMPERATURE, QStringLiteral("300"));
        b.set(CL_HEAT, QStringLiteral("50"));
        for (int n = 0; n < 3; ++n)
            b.readingAt(310);
        QVERIFY(b.loop()->isHotLimitTripped());
        b.hal->writes.clear();
        b.set(CL_HEAT, QStringLiteral("25"));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.set(CL_HEATER_MODE, QStringLiteral("Manual"));
        b.readingAt(310);
        for (const QString& write : b.hal->writes.filter(QStringLiteral("htr_voltage_conf=")))
            QCOMPARE(write, QStringLiteral("htr_voltage_conf=0"));
        b.readingAt(280);
        QCOMPARE(b.demand(), 20.0);
    }

    // A broken sensor: its reading is out of its curve (a shorted or an open
    // PT100) or missing (NaN or infinity from the card). A loop in Auto far
    // below its set point holds 0 V until the reading is back, with one
    // line each way; then it heats again.
    void brokenSensorHoldsOutput_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("held");
        QTest::newRow("shorted PT100, 0 ohm") << VNFakeCardTree::floatBitsText(0) << "out of range";
        QTest::newRow("open PT100, 500 ohm") << VNFakeCardTree::floatBitsText(500) << "out of range";
        QTest::newRow("NaN") << VNFakeCardTree::floatBitsText(std::nanf("")) << "no usable process value";
        QTest::newRow("infinity") << VNFakeCardTree::floatBitsText(INFINITY) << "no usable process value";
    }

    void brokenSensorHoldsOutput()
    {
        QFETCH(QString, card);
        QFETCH(QString, held);
        LoopBench b({}, 1000);
        tune(b);
        b.set(CL_SET_POINT, QStringLiteral("250"));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.tick(3);
        QCOMPARE(b.demand(), 40.0);

        vntest::WarningCapture log;
        b.plant->setSensorWrites(false);
        b.tree.setSlotFile(LoopBench::SensorSlot, QStringLiteral("temp_param"), card);
        b.hal->writes.clear();
        for (int n = 0; n < 4; ++n) {
            b.tick();
            QCOMPARE(b.demand(), 0.0);
        }
        for (const QString& write : b.hal->writes.filter(QStringLiteral("htr_voltage_conf=")))
            QCOMPARE(write, QStringLiteral("htr_voltage_conf=0"));
        QCOMPARE(b.heat(), 0.0);
        QCOMPARE(log.matching(QStringLiteral("DB3.T1.loop.*") + held).size(), 1);

        b.plant->setSensorWrites(true);
        b.tick(3);
        QVERIFY(b.demand() > 0);
        QCOMPARE(log.matching(QStringLiteral("DB3.T1.loop.*(controls again|has a process value again)")).size(), 1);
    }

    // A value of the loop file that its attribute refuses is logged with
    // the file, the line and the value in use; the value in use is the one
    // reported, and loading does not rewrite the file.
    void refusedFileValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("used");
        QTest::newRow("hot limit not a number") << CL_MAX_TEMPERATURE << "abc" << "1000";
        QTest::newRow("unknown heater") << CL_HEATER_UID << "DB9.H1" << "None";
        QTest::newRow("P nan") << CL_P << "nan" << "5";  // the file's first "p=5" stays
        QTest::newRow("I negative") << CL_I << "-1" << "1";
    }

    void refusedFileValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, used);
        vntest::WarningCapture log;
        const QByteArray file = (QStringLiteral("p=5\n") + key + QLatin1Char('=') + text + QStringLiteral("\nd=0\n")).toUtf8();
        LoopBench b({}, 1000, file);
        QCOMPARE(b.dir.read(QStringLiteral("control_1")), QString::fromUtf8(file));
        const QStringList lines = log.matching(QStringLiteral("control_1: ") +
                                               QRegularExpression::escape(key + QLatin1Char('=') + text) +
                                               QStringLiteral(" refused, ") + QRegularExpression::escape(key) +
                                               QStringLiteral("=\\S+ in use"));
        QCOMPARE(lines.size(), 1);
        // The value in use is the one the line names (the heater is paired
        // by the bench after the load).
        bool number = false;
        const double value = used.toDouble(&number);
        if (number)
            QCOMPARE(b.attributes()->floatValue(key), value);
        else
            QVERIFY2(lines.first().endsWith(key + QLatin1Char('=') + used + QStringLiteral(" in use")),
                     qPrintable(lines.first()));
        // The other lines of the file are taken.
        QCOMPARE(b.attributes()->floatValue(CL_P), 5.0);
    }

    // A cut-off signal above 0 forces both outputs to 0 % in every pass.
    void cutOff()
    {
        LoopBench b({}, 1000);
        VNAbstractSignal cut(nullptr, QStringLiteral("Interlock.Cut"), QStringLiteral("Float"), QStringLiteral("x"));
        cut.registerSignal();
        cut.setValue(0, 1);
        b.set(CL_CUT_OFF_UID, QStringLiteral("Interlock.Cut"));
        b.set(CL_HEAT, QStringLiteral("50"));
        b.tick();
        QVERIFY(b.demand() > 0);
        cut.setValue(1, 1);
        b.tick();
        QCOMPARE(b.demand(), 0.0);
        b.set(CL_CUT_OFF_UID, QStringLiteral("None"));
        cut.unregisterSignal();
    }

    // The reading goes (the file vanishes or holds "nan") while Auto demands
    // 100 %: the next pass writes 0 V and no later pass more; manual
    // outputs stay; the first pass with a reading starts from the output.
    void lostReading_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("temp_param removed") << true;
        QTest::newRow("temp_param nan") << false;
    }

    void lostReading()
    {
        QFETCH(bool, removed);
        LoopBench b({}, 1000);
        tune(b);
        b.set(CL_SET_POINT, QStringLiteral("250"));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.tick(3);
        QCOMPARE(b.demand(), 40.0);

        b.plant->setSensorWrites(false);
        if (removed)
            b.tree.removeFile(b.tree.slotPath(LoopBench::SensorSlot), QStringLiteral("temp_param"));
        else
            b.tree.setSlotFile(LoopBench::SensorSlot, QStringLiteral("temp_param"), QStringLiteral("nan"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot execute PID loop DB3.T1.loop"));
        for (int n = 0; n < 5; ++n) {
            b.tick();
            QCOMPARE(b.demand(), 0.0);
            QVERIFY(b.loop()->isStarved());
        }
        QCOMPARE(b.heat(), 0.0);

        b.plant->setSensorWrites(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has a process value again"));
        b.tick(2);
        QVERIFY(!b.loop()->isStarved());
        QVERIFY(b.loop()->getIntegralTerm() >= -1 && b.loop()->getIntegralTerm() <= 1);
        QVERIFY(b.demand() > 0);
    }

    // Manual outputs stay while the reading is gone.
    void lostReadingKeepsManual()
    {
        LoopBench b({}, 1000);
        b.set(CL_HEAT, QStringLiteral("25"));
        b.tick();
        b.plant->setSensorWrites(false);
        b.tree.setSlotFile(LoopBench::SensorSlot, QStringLiteral("temp_param"), QStringLiteral("nan"));
        b.tick(3);
        QCOMPARE(b.demand(), 20.0);
    }

    // A heater serves one loop; "None" unpairs and is stored.
    void pairing()
    {
        LoopBench b;
        VNControlLoopCfg* loop = b.loop();
        QCOMPARE(b.attributes()->value(CL_HEATER_UID), QStringLiteral("DB2.H1"));
        QVERIFY(b.heater->isPaired());
        QVERIFY(!loop->setHeaterUID(QStringLiteral("DB9.H9")));
        QVERIFY(loop->setHeaterUID(QStringLiteral("None")));
        QCOMPARE(b.attributes()->value(CL_HEATER_UID), QStringLiteral("None"));
        QVERIFY(!b.heater->isPaired());
        QVERIFY(!loop->getHeater());
        QVERIFY(loop->setHeaterUID(QStringLiteral("DB2.H1")));
        QCOMPARE(loop->getHeater(), b.heater.get());
        // Held by this loop: another cannot take it.
        b.heater->setPaired(true);
        VNControlLoopCfg* other = VNControlLoopCfg::loadControlLoop(QDir(b.dir.filePath("other")), b.heater.get());
        QVERIFY(!other->setHeater(b.heater.get()));
        delete other;
    }

    // A new loop file holds the defaults; the file sits beside the sensor's.
    void loopFile()
    {
        LoopBench b;
        const QString text = b.dir.read(QStringLiteral("control_1"));
        for (const char* line : {"heater_uid=DB2.H1", "flow_uid=None", "pid_table=None", "sweep_table=None",
                                 "tht_file=None", "cutout_signal=None", "heater_mode=Manual", "max_temperature=1000",
                                 "max_temp_action=HOFF", "p=1"})
            QVERIFY2(text.contains(QString::fromLatin1(line)), qPrintable(text));
        QCOMPARE(b.loop()->getUID(false), QStringLiteral("DB3.T1.loop"));
        QVERIFY(!VNAbstractDevice::ms_devices.contains(QStringLiteral("DB3.T1.loop")));
    }

    // The stage of hardware simulation: it starts at the first reading, full
    // power holds it 80 K above that with a 10 s lag, whatever the heater;
    // a meaningless power heats nothing and a meaningless step stands still.
    void simulatedStage()
    {
        VNSimulatedStage stage;
        QCOMPARE(stage.step(VNNaN, 20, 20, 1), 0.0);
        QVERIFY(!stage.started());
        QCOMPARE(stage.step(293, 0, 20, 1), 293.0);
        const double tenSeconds = stage.step(VNNaN, 160, 160, 10);
        QVERIFY(std::fabs(tenSeconds - (293 + 80 * (1 - std::exp(-1.0)))) < 1e-9);
        for (int n = 0; n < 200; ++n)
            stage.step(VNNaN, 5, 20, 1);
        QVERIFY(std::fabs(stage.temperature() - 313) < 1e-3);
        QVERIFY(std::fabs(stage.step(VNNaN, VNNaN, 20, 1000) - 293) < 1e-3);
        QCOMPARE(stage.step(VNNaN, 20, 20, VNNaN), stage.temperature());
        QCOMPARE(stage.surroundings(), 293.0);
    }

    // A PID table named over SCPI: in Auto the row that holds the set
    // point gives P, I and D; a set point in no row (below the first, in a
    // gap, above the last "To") keeps the values in force.
    void pidTable_data()
    {
        QTest::addColumn<double>("setPoint");
        QTest::addColumn<QString>("pid");
        QTest::newRow("first row") << 50.0 << "2 0.5 0";
        QTest::newRow("row start") << 100.0 << "8 1.5 0.2";
        QTest::newRow("row end") << 200.0 << "8 1.5 0.2";
        QTest::newRow("gap") << 250.0 << "5 0.3 1";
        QTest::newRow("last row") << 300.0 << "4 2 0";
        QTest::newRow("above") << 500.0 << "5 0.3 1";
        QTest::newRow("below") << 2.0 << "5 0.3 1";
    }

    void pidTable()
    {
        QFETCH(double, setPoint);
        QFETCH(QString, pid);
        LoopBench b;
        b.dir.write(QStringLiteral("pid_tables/stage.pid"),
                    QByteArray("4.2 100 2 0.5 0\n100 200 8 1.5 0.2\n300 400 4 2 0\n"));
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        QCOMPARE(parser.parse(QStringLiteral("SET:DEV:DB3.T1:TEMP:LOOP:PIDF:stage.pid"), 3),
                 QStringLiteral("STAT:SET:DEV:DB3.T1:TEMP:LOOP:PIDF:stage.pid:VALID"));
        b.set(CL_PID_MODE, QStringLiteral("Auto"));
        tune(b, "5", "0.3", "1");
        b.loop()->updatePIDValues(float(setPoint));
        QCOMPARE(QStringList({b.attributes()->value(CL_P), b.attributes()->value(CL_I), b.attributes()->value(CL_D)})
                     .join(QLatin1Char(' ')),
                 pid);
    }

    // A sweep over SCPI in model time: the table named, SWP starts it from
    // the present reading, the set point follows the table (to 150 K in one
    // minute) and keeps its final value; the end of the sweep switches the
    // heater off.
    void sweep()
    {
        vntest::SimulatedTime model;
        LoopBench b({}, 1000);
        tune(b);
        b.dir.write(QStringLiteral("sweep_tables/ramp.swp"), QByteArray("R:150 1 0\n"));
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        auto run = [&parser](const QString& command) { return parser.parse(command, 3); };
        const QString loop = QStringLiteral("DEV:DB3.T1:TEMP:LOOP:");
        b.tick(3);
        // Without a sweep the set point keeps what it is given.
        QCOMPARE(run("SET:" + loop + "TSET:100"), "STAT:SET:" + loop + "TSET:100:VALID");
        for (int n = 0; n < 3; ++n) {
            VNAbstractSignal::timeScan();
            b.tick();
        }
        VNAbstractSignal* setPoint = b.loop()->getSetPoint();
        QCOMPARE(setPoint->getValue(), 100.0);
        QCOMPARE(run("READ:" + loop + "SWMD"), "STAT:" + loop + "SWMD:FIX");

        // A file with no row of the table's layout is no sweep: SWP is refused.
        b.dir.write(QStringLiteral("sweep_tables/notes.swp"), QByteArray("150 K in one minute\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load SweepTable"));
        run("SET:" + loop + "SWFL:notes.swp");
        QCOMPARE(run("SET:" + loop + "SWMD:SWP"), "STAT:SET:" + loop + "SWMD:SWP:INVALID");
        QCOMPARE(run("READ:" + loop + "SWMD"), "STAT:" + loop + "SWMD:FIX");
        QCOMPARE(run("SET:" + loop + "SWFL:ramp.swp"), "STAT:SET:" + loop + "SWFL:ramp.swp:VALID");
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        const double start = b.pv();
        QCOMPARE(run("SET:" + loop + "SWMD:SWP"), "STAT:SET:" + loop + "SWMD:SWP:VALID");
        QCOMPARE(run("READ:" + loop + "SWMD"), "STAT:" + loop + "SWMD:SWP");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sweep already running"));
        b.loop()->runSweep();

        // From the reading: after the first second one step of the ramp
        // (73 K a minute) above it.
        double previous = start;
        int seconds = 0;
        for (; seconds < 90 && run("READ:" + loop + "SWMD").endsWith(QLatin1String("SWP")); ++seconds) {
            VNAbstractSignal::timeScan();
            QVERIFY(setPoint->getValue() >= previous);
            if (seconds == 0)
                QVERIFY2(setPoint->getValue() - start < 1.5, qPrintable(QString::number(setPoint->getValue())));
            previous = setPoint->getValue();
            if (seconds == 30)
                QVERIFY2(std::fabs(previous - (start + 150) / 2) < 2, qPrintable(QString::number(previous)));
            if (run("READ:" + loop + "SWMD").endsWith(QLatin1String("SWP")))
                b.tick();
        }
        QVERIFY2(seconds >= 59 && seconds <= 61, qPrintable(QString::number(seconds)));
        QCOMPARE(setPoint->getValue(), 150.0);
        // The end of the program: the heater is off in Manual at 0 %, and
        // the next passes leave it there.
        QCOMPARE(b.heat(), 0.0);
        QCOMPARE(b.attributes()->value(CL_HEATER_MODE), QStringLiteral("Manual"));
        b.tick(2);
        QCOMPARE(b.heat(), 0.0);
        QCOMPARE(b.demand(), 0.0);
        QCOMPARE(run("READ:" + loop + "TSET"), "STAT:" + loop + "TSET:150.000K");
    }

    // A sweep table saved again under its name and named again is read
    // again; a name that is no plain file name is refused over SCPI.
    void sweepTableNamedAgain()
    {
        LoopBench b;
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        const QString node = QStringLiteral("DEV:DB3.T1:TEMP:LOOP:SWFL:");
        b.dir.write(QStringLiteral("sweep_tables/ramp.swp"), QByteArray("R:150 1 0\n"));
        QCOMPARE(parser.parse("SET:" + node + "ramp.swp", 3), "STAT:SET:" + node + "ramp.swp:VALID");
        VNProfile* table = b.loop()->getSetPoint()->getCalibrationTable();
        QVERIFY(table);
        const unsigned rows = table->getCount();
        b.dir.write(QStringLiteral("sweep_tables/ramp.swp"), QByteArray("R:150 1 0\nR:200 1 5\n"));
        QCOMPARE(parser.parse("SET:" + node + "ramp.swp", 3), "STAT:SET:" + node + "ramp.swp:VALID");
        table = b.loop()->getSetPoint()->getCalibrationTable();
        QVERIFY(table && table->getCount() > rows);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
        QCOMPARE(parser.parse("SET:" + node + "../ramp.swp", 3), "STAT:SET:" + node + "../ramp.swp:INVALID");
        QCOMPARE(b.attributes()->value(CL_SWEEP_TABLE), QStringLiteral("ramp.swp"));
    }

    // A pass that cannot have the loop's lock within its time-out (another
    // thread holds it) is skipped, as the sensor's is: it acts on nothing,
    // and the time-out is logged once, naming the work of both threads.
    void passWithoutTheLockIsSkipped()
    {
        LoopBench b;
        // Near the set point, where the output follows the reading.
        tune(b, "50", "0.3", "0");
        b.tick(3);
        b.attributes()->insertValue(CL_SET_POINT, b.pv() + 1);
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.tick(2);
        const double heat = b.heat();
        QVERIFY2(heat > 0 && heat < 100, qPrintable(QString::number(heat)));
        const double demand = b.demand();
        QSignalSpy ends(b.loop(), &VNControlLoopCfg::pidLoopEnd);
        vntest::WarningCapture warnings;
        // Held over two passes' time-outs.
        HeldLoopLock held(b.loop(), "a test's long hold");
        // The plant moved: a pass that ran would change the output.
        b.plant->setTemperature(b.pv() + 5);
        b.plant->publish();
        b.unit->executeAcquisition();
        b.unit->executeAcquisition();
        held.release();
        QCOMPARE(ends.count(), 0);
        QCOMPARE(b.heat(), heat);
        QCOMPARE(b.demand(), demand);
        const QStringList lines = warnings.matching(QStringLiteral("Unable to lock mutex"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("DB3.T1.loop - a control pass (")) &&
                     lines.first().contains(QStringLiteral("waits, a test's long hold (thread ")) &&
                     lines.first().endsWith(QStringLiteral("given up")),
                 qPrintable(lines.first()));
        b.tick();
        QCOMPARE(ends.count(), 1);
        QVERIFY(b.heat() != heat);
    }

    // A long PID table read and the loop's file written while the passes
    // run on another thread: neither holds the loop's lock for long, so no
    // pass waits (a pass that waited out its time-out went on without the
    // lock). The new table takes the place of the old between two passes.
    void tableAndFileOutsideTheLoopLock()
    {
        LoopBench b;
        tune(b);
        b.set(CL_SET_POINT, QStringLiteral("150"));
        b.set(CL_HEATER_MODE, QStringLiteral("Auto"));
        b.set(CL_PID_MODE, QStringLiteral("Auto"));
        QByteArray table;
        for (int row = 0; row < 150000; ++row)
            table += QByteArray::number(row * 0.01, 'f', 2) + ' ' + QByteArray::number(row * 0.01 + 0.01, 'f', 2) +
                     " 7 0.5 0\n";
        b.dir.write(QStringLiteral("pid_tables/long.pid"), table);
        b.tick(2);
        const int before = MutexTryLocker::timeouts();
        std::atomic<bool> running{true};
        std::atomic<int> passes{0};
        vntest::ThreadRun unit([&] {
            while (running) {
                b.unit->executeAcquisition();
                ++passes;
            }
        });
        QElapsedTimer clock;
        clock.start();
        b.set(CL_PID_TABLE, QStringLiteral("long.pid"));
        const qint64 loadMs = clock.elapsed();
        for (int n = 0; n < 50; ++n) {
            b.set(CL_P, QString::number(1 + n));
            QVERIFY(b.loop()->saveToFile());
        }
        const int seen = passes;
        QTRY_VERIFY(passes > seen + 5);
        running = false;
        unit.waitForFinished();
        QCOMPARE(MutexTryLocker::timeouts() - before, 0);
        QVERIFY2(b.dir.read(QStringLiteral("control_1")).contains(QStringLiteral("pid_table=long.pid")),
                 qPrintable(b.dir.read(QStringLiteral("control_1"))));
        qInfo("table read in %lld ms, %d passes", loadMs, passes.load());
        // The new table is the one in use: a set point in its rows gives 7.
        b.loop()->updatePIDValues(150);
        QCOMPARE(b.attributes()->value(CL_P), QStringLiteral("7"));
    }

    // The loop's file is written without the loop's lock: a save goes on
    // while another thread holds it (a slow write on the instrument's flash
    // never holds a pass back, nor waits for one).
    void fileWrittenWithoutTheLoopLock()
    {
        LoopBench b;
        const int before = MutexTryLocker::timeouts();
        HeldLoopLock held(b.loop(), "a test's long hold");
        b.set(CL_I, QStringLiteral("0.25"));
        QVERIFY(b.loop()->saveToFile());
        held.release();
        QCOMPARE(MutexTryLocker::timeouts() - before, 0);
        QVERIFY(b.dir.read(QStringLiteral("control_1")).contains(QStringLiteral("i=0.25")));
    }

    // Table names are plain file names inside their directory.
    void tableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "fast.pid" << true;
        QTest::newRow("parent") << "../calvane.cfg" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "a\\b.pid" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("None") << "None" << false;
    }

    void tableNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        LoopBench b;
        const QString path = b.loop()->tablePath(QStringLiteral("pid_tables"), name);
        QCOMPARE(!path.isEmpty(), accepted);
        if (accepted)
            QVERIFY(path.endsWith(QStringLiteral("pid_tables/") + name));
    }
};

VN_TEST(tst_Loops)
#include "tst_Loops.moc"
