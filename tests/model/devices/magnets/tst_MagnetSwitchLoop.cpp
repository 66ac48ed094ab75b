// A magnet group whose persistent-switch heater is driven by a temperature
// control loop (heater_psu names the sensor), and groups whose safety sensor
// is a real temperature sensor or digital I/O device: the sensor reads its
// card, the loop drives a heater card, and a thermal plant closes the
// circle, on model time.
#include <QtTest>

#include "../LoopFixture.h"
#include "../MagnetFixture.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNIOController.h"
#include "VNMagnetGroup.h"
#include "testmain.h"

#include <cmath>
#include <memory>

using namespace VNModel;
using vntest::LoopBench;

namespace {

qint64 s_now = 0;

// The loop bench with the unit's Z group loaded from the file a user writes
// into the magnet directory; each tick advances the magnet clock with it.
struct SwitchBench {
    LoopBench bench;
    vntest::AlarmLog alarms;
    VNMagnetGroup* group = nullptr;

    explicit SwitchBench(const QByteArray& groupFile) : bench({}, 1000)
    {
        s_now = 0;
        VNMagnetClock::set([] { return s_now; });
        VNStatus::setAlarmReceiver(&alarms);
        bench.set(CL_P, QStringLiteral("5"));
        bench.set(CL_I, QStringLiteral("0.3"));
        bench.set(CL_D, QStringLiteral("0"));
        bench.set(CL_SET_POINT, QStringLiteral("90"));
        bench.dir.write(QStringLiteral("magcfg_tables/Z axis"), groupFile);
        group = bench.unit->getMagnetChannel(AXIS_Z);
        group->loadGroup(QDir(bench.dir.filePath(QStringLiteral("magcfg_tables"))));
    }
    ~SwitchBench()
    {
        if (group) {
            bench.unit->removeDevice(group);
            delete group;
        }
        VNStatus::setAlarmReceiver(nullptr);
        VNMagnetClock::set(nullptr);
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            s_now += bench.unit->getHeartbeat();
            bench.tick();
        }
    }
    template <class F>
    bool until(F done, int limit = 300)
    {
        for (int i = 0; i < limit && !done(); ++i)
            tick();
        return done();
    }
    double sig(const char* name) { return group->getSignalByName(QLatin1String(name))->getValue(); }
    QString heaterMode() { return bench.attributes()->value(CL_HEATER_MODE); }
};

} // namespace

class tst_MagnetSwitchLoop : public QObject
{
    Q_OBJECT

private slots:
    void loopDrivenHeater();
    void loopDrivesSupplyHeater();
    void safetySensorReadings();
    void safetyInputRenamed();
};

// heater_psu names the sensor whose loop drives an ordinary heater card: the
// demand "off" stays off, "on" puts the loop in automatic control and the
// switch reads open once the sensor is within 2 K of the set point, ready
// after switch_on_time; "off" sets the loop to manual at 0 %, and the switch
// is ready again after switch_off_time.
void tst_MagnetSwitchLoop::loopDrivenHeater()
{
    SwitchBench b("heater_psu=DB3.T1\nswitch_on_time=3000\nswitch_off_time=4000\n");
    QCOMPARE(b.group->getHeaterLoop(), b.bench.loop());
    QVERIFY(!b.group->getHeaterSupply());
    // Loading switched the heater off: ready once switch_off_time has passed.
    b.tick(5);
    QCOMPARE(b.sig("Switch"), 0.0);
    QCOMPARE(b.sig("Switch State"), 0.0);
    QCOMPARE(b.heaterMode(), QStringLiteral("Manual"));
    QCOMPARE(b.bench.demand(), 0.0);
    QVERIFY(!b.group->switchNotReady());

    b.group->setHeater(true);
    QCOMPARE(b.heaterMode(), QStringLiteral("Auto"));
    QVERIFY(b.group->switchNotReady());
    const qint64 onAt = s_now;
    QVERIFY(b.until([&] { return b.sig("Switch State") > 0.5; }));
    QVERIFY2(b.bench.pv() >= 88.0 - 0.5, qPrintable(QString::number(b.bench.pv())));
    QVERIFY(b.until([&] { return !b.group->switchNotReady(); }));
    QVERIFY(s_now - onAt >= 3000);
    QVERIFY(s_now - onAt <= 3000 + 5 * 1000);
    // The loop holds the switch warm.
    // The loop holds the switch warm.
    for (int i = 0; i < 60; ++i) {
        b.tick();
        QCOMPARE(b.sig("Switch State"), 1.0);
    }
    QVERIFY2(std::fabs(b.bench.pv() - 90) < 1.0, qPrintable(QString::number(b.bench.pv())));

    b.group->setHeater(false);
    QCOMPARE(b.sig("Switch"), 0.0);
    QCOMPARE(b.heaterMode(), QStringLiteral("Manual"));
    QCOMPARE(b.bench.heat(), 0.0);
    const qint64 offAt = s_now;
    b.tick();
    QCOMPARE(b.bench.demand(), 0.0);
    QCOMPARE(b.sig("Switch State"), 0.0);
    QVERIFY(b.group->switchNotReady());
    QVERIFY(b.until([&] { return !b.group->switchNotReady(); }));
    QVERIFY(s_now - offAt >= 4000);
    b.tick(10);
    QVERIFY(b.bench.pv() < 88);

    // Another heater source: the loop it leaves goes to manual at 0 %.
    b.group->setHeater(true);
    QCOMPARE(b.heaterMode(), QStringLiteral("Auto"));
    b.group->getAttributes()->insert(MAGNET_PSU_HEATER, QStringLiteral("None"));
    QVERIFY(!b.group->getHeaterLoop());
    QCOMPARE(b.heaterMode(), QStringLiteral("Manual"));
    QCOMPARE(b.bench.heat(), 0.0);
    // Nothing drives the heater now: the demand of a local group stays on.
    b.group->setHeater(false);
    QCOMPARE(b.sig("Switch"), 1.0);
}

// The loop's output is the switch-heater output of a magnet supply: that
// supply becomes the heater supply, the loop sets its heater current while
// the switch is to be open and 0 once it is to be closed.
void tst_MagnetSwitchLoop::loopDrivesSupplyHeater()
{
    SwitchBench b("switch_on_time=0\nswitch_off_time=0\n");
    vntest::MagnetAxis axis(1);
    VNMagnetPowerSupply* psu = axis.supplies[0];
    axis.group->addPSU(psu, 0);
    QVERIFY(b.bench.loop()->setHeater(psu));
    axis.group->getAttributes()->insert(MAGNET_PSU_HEATER, b.bench.sensor->getUID(true));
    QCOMPARE(axis.group->getHeaterLoop(), b.bench.loop());
    QCOMPARE(axis.group->getHeaterSupply(), psu);
    axis.pass();
    QCOMPARE(axis.sig("Switch"), 0.0);

    b.bench.readingAt(80);
    axis.group->setHeater(true);
    QCOMPARE(b.heaterMode(), QStringLiteral("Auto"));
    b.bench.readingAt(80);
    axis.pass();
    QVERIFY(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_SWITCH_HTR_CURRENT) > 0);
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_SWITCH_HTR_STATE) & 1, 1);
    QCOMPARE(axis.sig("Switch State"), 0.0);
    b.bench.readingAt(89);
    axis.pass();
    QCOMPARE(axis.sig("Switch State"), 1.0);

    axis.group->setHeater(false);
    QCOMPARE(b.heaterMode(), QStringLiteral("Manual"));
    b.bench.readingAt(89);
    axis.pass();
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_SWITCH_HTR_CURRENT), 0);
    QCOMPARE(axis.sig("Switch State"), 0.0);
    axis.group->getAttributes()->insert(MAGNET_PSU_HEATER, QStringLiteral("None"));
}

// The safety sensor named in the group file is the unit's temperature
// sensor: its reading above temperature_limit raises "Magnet Safety" once
// under the sensor's nickname; cooled below, the alarm is restored.
void tst_MagnetSwitchLoop::safetySensorReadings()
{
    SwitchBench b("safety_sensor=DB3.T1\ntemperature_limit=100\n");
    b.tick(3);
    const QString alarm = b.bench.sensor->getNickname(false) + QStringLiteral(": Magnet Safety");
    QCOMPARE(b.alarms.raised.count(alarm), 0);
    QCOMPARE(b.group->getSafetySensor(), b.bench.sensor->getNickname(false));
    b.bench.set(CL_HEAT, QStringLiteral("60"));
    QVERIFY(b.until([&] { return b.alarms.raised.count(alarm) > 0; }));
    QVERIFY(b.bench.pv() >= 100 - 1e-3);
    b.tick(5);
    QCOMPARE(b.alarms.raised.count(alarm), 1);
    QCOMPARE(b.alarms.restored.count(alarm), 0);
    b.bench.set(CL_HEAT, QStringLiteral("0"));
    QVERIFY(b.until([&] { return b.alarms.restored.count(alarm) > 0; }));
    QVERIFY(b.bench.pv() < 100);
    QCOMPARE(b.alarms.raised.count(alarm), 1);
}

// A digital I/O device as the safety sensor: its input 2 trips the group
// also after the user gave the pin a nickname of its own (the pin's signal
// then has that name).
void tst_MagnetSwitchLoop::safetyInputRenamed()
{
    SwitchBench b("");
    vntest::AuxCard aux(b.bench);
    auto dio = aux.make<VNIOController>("D");
    QVERIFY(dio);
    QVERIFY(dio->setIONickname(IO_INPUT, 2, QStringLiteral("Compressor")));
    QCOMPARE(dio->getInputs().value(2)->getName(NF_SIGNAL_NAME), QStringLiteral("Compressor"));
    b.bench.unit->addDevice(dio.get());
    auto leave = qScopeGuard([&] { b.bench.unit->removeDevice(dio.get()); });
    b.group->getAttributes()->insert(MAGNET_PSU_SAFETY_SENSOR, dio->getUID(true));
    const QString alarm = dio->getNickname(false) + QStringLiteral(": Magnet Safety");
    // The group comes before the device in the unit's list: it sees a new
    // input word in the tick after the one that read it.
    auto pass = [&] { b.tick(2); };
    pass();
    QCOMPARE(b.alarms.raised.count(alarm), 0);
    aux.setFile(QStringLiteral("input_state"), QStringLiteral("4"));  // input 2
    pass();
    QCOMPARE(b.alarms.raised.count(alarm), 1);
    aux.setFile(QStringLiteral("input_state"), QStringLiteral("0"));
    pass();
    QCOMPARE(b.alarms.restored.count(alarm), 1);
    b.group->getAttributes()->insert(MAGNET_PSU_SAFETY_SENSOR, QStringLiteral("None"));
}

VN_TEST(tst_MagnetSwitchLoop)
#include "tst_MagnetSwitchLoop.moc"
