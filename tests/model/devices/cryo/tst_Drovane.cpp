// The cold gas jet on units loaded from the sample's "systems/Drovane": the
// wiring into the fixed devices' signals, the level and dewar limits, the
// fast cool-down, the shut-down supervision in model time, one device per
// unit.
#include "testmain.h"

#include "../JetFixture.h"
#include "VNCondition.h"
#include "VNControlLoopCfg.h"
#include "VNTemperatureSensor.h"
#include "simulatedtime.h"

#include <QSignalSpy>
#include <QTest>


using namespace VNModel;
using vntest::JetBench;

namespace {

// The gas jet's conditions of a signal as printed lines
// "+name[alarm]@signal(equation)=output".
QStringList conditionLines(const QString& path)
{
    QStringList lines;
    VNAbstractSignal* s = VNAbstractSignal::getSignal(path);
    if (!s)
        return {QStringLiteral("missing")};
    for (VNCondition* c : s->getConditions()) {
        if (c->getName() != QLatin1String("Hot Limit") && c->getName() != QLatin1String("Cold Limit"))
            lines << c->getFullEquation(false, false);
    }
    return lines;
}

} // namespace

class tst_Drovane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // Without the sample sensor the jet is a registered device and nothing
    // else: no condition anywhere, the tick period unchanged.
    void withoutSampleSensor()
    {
        JetBench b({1});
        VNDataManager::getInstance()->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("250"));
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        QVERIFY(!JetBench::signal(QStringLiteral("MB1.T1.Temperature")));
        QCOMPARE(VNAbstractDevice::getDevice(nullptr, QStringLiteral("Drovane")), jet);
        QCOMPARE(b.unit->getUnitType(), 2);
        QCOMPARE(VNDataManager::getInstance()->getAttribute(SPI_HEARTBEAT_MS), QStringLiteral("250"));
        QVERIFY(!jet->getCutOffSignal());
        QVERIFY(!jet->getFastCoolSignal());
        for (const QPointer<VNAbstractDevice>& device : b.unit->getDevices()) {
            for (const QPointer<VNAbstractSignal>& s : device->getSignalList(true))
                QVERIFY2(!s || s->getConditions().isEmpty(), qPrintable(s->getName(NF_FULL_NAME)));
        }
        // The buttons do nothing without their signals.
        jet->start(true);
        jet->stop();
        jet->automateFlows(false);
        QCOMPARE(VNDrovane::getInstance(b.unit.get()), jet);
    }

    // The whole system: every condition on its output, in order.
    void wiring()
    {
        JetBench b;
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        QCOMPARE(b.unit->getUnitType(), 2);
        QCOMPARE(VNDataManager::getInstance()->getAttribute(SPI_HEARTBEAT_MS), QStringLiteral("1000"));
        QCOMPARE(JetBench::value(QStringLiteral("DB7.T1.SetPoint")), 320.0);
        VNAbstractSignal* shieldControl = JetBench::signal(QStringLiteral("DB7.T1.controlPoint"));
        QVERIFY(shieldControl);
        QCOMPARE(shieldControl->getSource(), JetBench::signal(QStringLiteral("MB1.T1.Temperature")));
        VNAbstractSignal* cut = jet->getCutOffSignal();
        QVERIFY(cut);
        QVERIFY(!cut->isActive());
        QVERIFY(jet->getFastCoolSignal());
        QCOMPARE(jet->getFastCoolSignal()->getName(NF_FULL_NAME), QStringLiteral("DB1.F1.FastCool"));
        QCOMPARE(jet->getFastCoolSignal()->getValue(), 0.0);

        const QMap<QString, QStringList> expected = {
            {"DB1.F1.FastCool", {"+Done@DB1.F1.FastCool(x < 0)=( - 1) -> deactivate(0)"}},
            {"MB1.T1.loop.heat_percent",
             {"+No Flow[No Flow]@MB1.T1.loop.heat_percent((x > 0) & (DB1.F1.Voltage < 1))=0"}},
            {"MB1.T1.Heat",
             {"+Sample OverTemperature@MB1.T1.Heat(MB1.T1.Temperature > MB1.T1.loop.max_temperature)=0",
              "+cutOff@MB1.T1.Heat(Drovane.cutOff)",
              "+Low level@MB1.T1.Heat((DB5.L1.N2 Level < 10) | (DB5.L1.N2 Level > 150))=0"}},
            {"DB7.T1.Heat", {"+cutOff@DB7.T1.Heat(Drovane.cutOff)=0"}},
            {"MB1.T1.Flow",
             {"+cutOff@MB1.T1.Flow(Drovane.cutOff)=0",
              "+No Shield[Shield Disabled]@MB1.T1.Flow((x > 0) & (DB7.T1.loop.heater_mode = 0))=x -> "
              "assign(DB7.T1.loop.heater_mode=1)",
              "+High level@MB1.T1.Flow((DB5.L1.N2 Level > 100) & (x > 600))=600",
              "+Low level[Dewar Low level]@MB1.T1.Flow((DB5.L1.N2 Level < 10) | (DB5.L1.N2 Level > 150))=0",
              "+Dewar Overheat[Dewar Overheat]@MB1.T1.Flow((DB6.T1.Temperature > 150))=0"}},
            {"DB7.T1.Flow",
             {"+cutOff@DB7.T1.Flow(Drovane.cutOff)=0", "+High level@DB7.T1.Flow((DB5.L1.N2 Level > 100) & (x > 600))=600",
              "+Low level[Dewar Low level]@DB7.T1.Flow((DB5.L1.N2 Level < 10) | (DB5.L1.N2 Level > 150))=0",
              "+Dewar Overheat[Dewar Overheat]@DB7.T1.Flow((DB6.T1.Temperature > 150))=0"}},
            {"DB5.L1.N2 Level", {"+Low Level[Low Level Warning]@DB5.L1.N2 Level(DB5.L1.N2 Level < 20)"}},
            {"MB1.T1.controlPoint",
             {"+FastCool@MB1.T1.controlPoint(DB1.F1.FastCool)=if(DB5.L1.N2 Level > 100) ? 70 : "
              "(if(MB1.T1.Temperature > 200) ? 100 : (if(MB1.T1.Temperature > 150) ? 90 : 80))"}},
        };
        // The loops' own limits come first.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(conditionLines(it.key()), it.value());
        QCOMPARE(cut->getEquation(true, false, false),
                 QStringLiteral("~Drovane.cutOff(Switch)<time|1000>:=if(MB1.T1.Temperature > 299) ? "
                                "(delay(300000) + MB1.T1.Temperature > 299)"));
    }

    // A flowing sample puts the shield loop's heater in Auto; the sample's
    // heater stays off while the gas flow's heater has no voltage.
    void interlocks()
    {
        JetBench b;
        QVERIFY(b.load());
        JetBench::signal(QStringLiteral("DB5.L1.N2 Level"))->refreshValue(50);
        JetBench::signal(QStringLiteral("DB6.T1.Temperature"))->refreshValue(80);
        auto* shield = qobject_cast<VNTemperatureSensor*>(VNAbstractDevice::getDevice(b.unit.get(), "DB7.T1"));
        QVERIFY(shield && shield->getControlLoop());
        VNAttributes* shieldLoop = shield->getControlLoop()->getAttributes();
        QCOMPARE(shieldLoop->value(CL_HEATER_MODE), QStringLiteral("Manual"));
        VNAbstractSignal* flow = JetBench::signal(QStringLiteral("MB1.T1.Flow"));
        QSignalSpy alarms(flow, &VNAbstractSignal::generateCondition);
        flow->refreshValue(5);
        QCOMPARE(flow->getValue(), 5.0);
        QCOMPARE(shieldLoop->value(CL_HEATER_MODE), QStringLiteral("Auto"));
        QCOMPARE(alarms.size(), 1);
        QCOMPARE(alarms.first().at(0).toString(), QStringLiteral("Shield Disabled"));

        VNAbstractSignal* heatPercent = JetBench::signal(QStringLiteral("MB1.T1.loop.heat_percent"));
        QVERIFY(heatPercent);
        JetBench::signal(QStringLiteral("DB1.F1.Voltage"))->refreshValue(0);
        heatPercent->refreshValue(30);
        QCOMPARE(heatPercent->getValue(), 0.0);
        JetBench::signal(QStringLiteral("DB1.F1.Voltage"))->refreshValue(5);
        heatPercent->refreshValue(30);
        QCOMPARE(heatPercent->getValue(), 30.0);
    }

    // The dewar's level: above 100 the flows are capped at 600, below 10 or
    // above 150 both flows and the sample heat are held at 0.
    void levelLimits_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("demand");
        QTest::addColumn<double>("flow");
        QTest::addColumn<double>("heat");
        QTest::newRow("full, capped") << 101.0 << 700.0 << 600.0 << 20.0;
        QTest::newRow("full, below the cap") << 101.0 << 500.0 << 500.0 << 20.0;
        QTest::newRow("normal") << 50.0 << 700.0 << 700.0 << 20.0;
        QTest::newRow("low") << 9.0 << 700.0 << 0.0 << 0.0;
        QTest::newRow("overfull") << 151.0 << 700.0 << 0.0 << 0.0;
    }

    void levelLimits()
    {
        QFETCH(double, level);
        QFETCH(double, demand);
        QFETCH(double, flow);
        QFETCH(double, heat);
        JetBench b;
        QVERIFY(b.load());
        JetBench::signal(QStringLiteral("DB6.T1.Temperature"))->refreshValue(80);
        JetBench::signal(QStringLiteral("MB1.T1.Temperature"))->refreshValue(250);
        JetBench::signal(QStringLiteral("DB5.L1.N2 Level"))->refreshValue(level);
        for (const char* path : {"MB1.T1.Flow", "DB7.T1.Flow"}) {
            VNAbstractSignal* s = JetBench::signal(QLatin1String(path));
            s->refreshValue(demand);
            QCOMPARE(s->getValue(), flow);
        }
        VNAbstractSignal* sampleHeat = JetBench::signal(QStringLiteral("MB1.T1.Heat"));
        sampleHeat->refreshValue(20);
        QCOMPARE(sampleHeat->getValue(), heat);
    }

    // A warm dewar stops both flows; without a level meter the jet cannot
    // flow at all.
    void dewarAndMissingLevel()
    {
        {
            JetBench b;
            QVERIFY(b.load());
            JetBench::signal(QStringLiteral("DB5.L1.N2 Level"))->refreshValue(50);
            JetBench::signal(QStringLiteral("DB6.T1.Temperature"))->refreshValue(151);
            VNAbstractSignal* flow = JetBench::signal(QStringLiteral("DB7.T1.Flow"));
            flow->refreshValue(40);
            QCOMPARE(flow->getValue(), 0.0);
        }
        JetBench b({6});
        QVERIFY(b.load());
        QVERIFY(!JetBench::signal(QStringLiteral("DB5.L1.N2 Level")));
        for (const char* path : {"MB1.T1.Flow", "DB7.T1.Flow"}) {
            VNAbstractSignal* s = JetBench::signal(QLatin1String(path));
            s->refreshValue(40);
            QCOMPARE(s->getValue(), 0.0);
            QVERIFY(s->findCondition(QStringLiteral("No Level")));
            QCOMPARE(s->findCondition(QStringLiteral("No Level"))->getAlarm(), QStringLiteral("No Level Meter"));
        }
        // The control point's fast-cool output has no level term.
        QCOMPARE(conditionLines(QStringLiteral("MB1.T1.controlPoint")),
                 QStringList{"+FastCool@MB1.T1.controlPoint(DB1.F1.FastCool)=(if(MB1.T1.Temperature > 200) ? 100 : "
                             "(if(MB1.T1.Temperature > 150) ? 90 : 80))"});
    }

    // Fast cool-down: start(true) aims at 100 K with the switch on; the
    // sample loop's control point follows the temperature and the level; at
    // the set point the switch ends itself.
    void fastCool()
    {
        JetBench b;
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        VNAbstractSignal* T = JetBench::signal(QStringLiteral("MB1.T1.Temperature"));
        VNAbstractSignal* level = JetBench::signal(QStringLiteral("DB5.L1.N2 Level"));
        VNAbstractSignal* setPoint = JetBench::signal(QStringLiteral("MB1.T1.SetPoint"));
        VNAbstractSignal* control = JetBench::signal(QStringLiteral("MB1.T1.controlPoint"));
        VNAbstractSignal* fast = jet->getFastCoolSignal();
        QVERIFY(T && level && setPoint && control && fast);
        T->refreshValue(180);
        level->refreshValue(50);

        // start(false) leaves the set point and the switch alone.
        setPoint->setValue(250, 3);
        jet->start(false);
        QCOMPARE(setPoint->getValue(), 250.0);
        QCOMPARE(fast->getValue(), 0.0);
        QVERIFY(!fast->isActive());

        jet->start(true);
        QCOMPARE(setPoint->getValue(), 100.0);
        // On: the switch reads how much warmer than its set point the sample is.
        QVERIFY(fast->isActive());
        QCOMPARE(fast->getValue(), 80.0);
        // The loop's pass moves the control point (its equation gives the set
        // point; the fast-cool condition holds it).
        auto pass = [&] {
            control->updateValue(setPoint->getValue());
            return control->getValue();
        };
        QCOMPARE(pass(), 90.0);
        T->refreshValue(250);
        QCOMPARE(pass(), 100.0);
        T->refreshValue(120);
        QCOMPARE(pass(), 80.0);
        level->refreshValue(120);
        QCOMPARE(pass(), 70.0);

        // The sample reaches its set point: the switch turns itself off and
        // the control point is the loop's own again.
        level->refreshValue(50);
        T->refreshValue(99);
        QVERIFY(!fast->isActive());
        QVERIFY(fast->getValue() <= 0);
        QCOMPARE(pass(), 100.0);
        T->refreshValue(180);
        QVERIFY(!fast->isActive());
    }

    // Shut-down: stop() warms the sample to 320 K with a small flow and
    // starts the cut-off supervision; 300 s above 299 K in model time raise
    // the cut-off, which zeroes the heaters and flows and announces it.
    void shutdown()
    {
        vntest::SimulatedTime time;
        JetBench b;
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        QSignalSpy announced(jet, &VNDrovane::onShutdown);
        VNAbstractSignal* T = JetBench::signal(QStringLiteral("MB1.T1.Temperature"));
        VNAbstractSignal* cut = jet->getCutOffSignal();
        QVERIFY(T && cut);
        JetBench::signal(QStringLiteral("DB5.L1.N2 Level"))->refreshValue(50);
        JetBench::signal(QStringLiteral("DB6.T1.Temperature"))->refreshValue(80);
        T->refreshValue(250);
        jet->start(true);

        jet->stop();
        QCOMPARE(JetBench::value(QStringLiteral("MB1.T1.SetPoint")), 320.0);
        QCOMPARE(jet->getFastCoolSignal()->getValue(), 0.0);
        QVERIFY(cut->isActive());

        const QStringList outputs = {"MB1.T1.Heat", "DB7.T1.Heat", "MB1.T1.Flow", "DB7.T1.Flow"};
        for (const QString& path : outputs)
            JetBench::signal(path)->refreshValue(5);
        announced.clear();
        T->refreshValue(300);
        for (int s = 0; s < 290; ++s)
            VNAbstractSignal::timeScan();
        QCOMPARE(cut->getValue(), 0.0);
        QVERIFY(announced.isEmpty());
        for (int s = 0; s < 20; ++s)
            VNAbstractSignal::timeScan();
        QCOMPARE(cut->getValue(), 1.0);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.last().at(0).toBool(), true);
        for (const QString& path : outputs)
            QVERIFY2(JetBench::value(path) == 0.0, qPrintable(path));

        // cutOff(0) changes no output and says so.
        for (const QString& path : outputs)
            JetBench::signal(path)->Continue();
        JetBench::signal(QStringLiteral("MB1.T1.Heat"))->refreshValue(0);
        announced.clear();
        jet->cutOff(0);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.last().at(0).toBool(), false);

        // start(false) ends the supervision and leaves the set point alone.
        jet->start(false);
        QCOMPARE(cut->getValue(), 0.0);
        QVERIFY(!cut->isActive());
        QCOMPARE(JetBench::value(QStringLiteral("MB1.T1.SetPoint")), 320.0);
        QCOMPARE(jet->getFastCoolSignal()->getValue(), 0.0);
    }

    // Two units loaded one after the other in one program: the second's
    // sample loop has its own "flow_percent", so stop() and a flow setting
    // reach its output as they do on the first (the first unit's loop once
    // outlived its sensor and the second took over its stale signal).
    // The sample flow is in litres per minute of the heater-driven flow
    // DB1.F1: 100 % is flow_scale times the heater's maximum power, and
    // stop() asks for 3 l/min, a part of that.
    void secondUnitInTheSameProgram()
    {
        for (int round = 0; round < 2; ++round) {
            JetBench b;
            VNDrovane* jet = b.load();
            QVERIFY(jet);
            auto* sensor = qobject_cast<VNPIDSensor*>(VNAbstractDevice::getDevice(nullptr, QStringLiteral("MB1.T1")));
            QVERIFY(sensor && sensor->getControlLoop());
            VNControlLoopCfg* loop = sensor->getControlLoop();
            VNAbstractSignal* flow = JetBench::signal(QStringLiteral("MB1.T1.Flow"));
            VNAbstractSignal* gasPower = JetBench::signal(QStringLiteral("DB1.F1.Power"));
            QVERIFY(flow && gasPower);
            QCOMPARE(gasPower->getMaximum(), 20.0); // 40 V on 80 ohm
            JetBench::signal(QStringLiteral("DB5.L1.N2 Level"))->refreshValue(50);
            JetBench::signal(QStringLiteral("DB6.T1.Temperature"))->refreshValue(80);
            JetBench::signal(QStringLiteral("MB1.T1.Temperature"))->refreshValue(250);
            jet->start(true);
            jet->stop();
            const QString context = QStringLiteral("unit %1").arg(round + 1);
            QVERIFY2(qAbs(flow->getScaledValue() - 3.0) < 1e-5, qPrintable(context));
            QVERIFY2(qAbs(JetBench::value(QStringLiteral("MB1.T1.loop.flow_percent")) - 300 / (0.0044333333 * 20 * 60)) < 1e-3,
                     qPrintable(context));

            const double full = 0.0044333333 * 20; // litres per second
            for (double percent : {100.0, 30.0}) {
                QVERIFY(loop->setAttribute(CL_FLOW, QString::number(percent), false) >= 0);
                QCOMPARE(JetBench::value(QStringLiteral("MB1.T1.loop.flow_percent")), percent);
                QVERIFY2(qAbs(flow->getValue() - full * percent / 100) < 1e-7, qPrintable(context));
            }
        }
    }

    // Two threads asking for the unit's jet at once get one device, made in
    // the main thread.
    void oneDeviceForTwoThreads()
    {
        JetBench b;
        QVERIFY(b.unit->load(nullptr));
        const auto seen = vntest::askFromTwoThreads<VNDrovane>([&] { return VNDrovane::getInstance(b.unit.get()); });
        QVERIFY(seen[0]);
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(seen[0]->thread(), QThread::currentThread());
        b.jet.reset(seen[0]);
        QVERIFY(b.jet->getCutOffSignal());
    }
};

VN_TEST(tst_Drovane)
#include "tst_Drovane.moc"
