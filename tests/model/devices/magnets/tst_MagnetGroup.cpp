// Magnet groups on simulated boards with a magnet behind them, on model time:
// arrangement, ramp rates against the limit table, the persistent switch,
// quench, lost boards, fail-safe, clamp, voltage tracking and files.
#include <QSignalSpy>
#include <QtTest>

#include "../MagnetFixture.h"
#include "VNConstants.h"
#include "lockorderprobe.h"
#include "testmain.h"
#include "threadrun.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

#include <cmath>

using namespace VNModel;
using vntest::MagnetAxis;

namespace {

// Leads and magnet both limited to 3 A/min below 100 A, 1 A/min above.
const QList<VNRampRateItem> kTable = {{RRL_LRMZ, 0, 100, 3}, {RRL_LRMF, 0, 100, 3}, {RRL_MRFA, 0, 100, 3},
                                      {RRL_MRSL, 0, 100, 1.5f}, {RRL_MRFA, 100, 630, 1},
                                      {RRL_LRMZ, 100, 630, 1}, {RRL_LRMF, 100, 630, 1}};

} // namespace

class tst_MagnetGroup : public QObject
{
    Q_OBJECT

private slots:
    void axisNames();
    void arrangement_data();
    void arrangement();
    void epsilonsLimited();
    void parallelSplit();
    void ratesWithinTable_data();
    void ratesWithinTable();
    void catchShares();
    void closedSwitchMovesLeadsOnly();
    void toFieldOpensOnlyAtMatch();
    void switchTime();
    void quenchOnOneSupply();
    void oneLostBoard();
    void twoLostBoards();
    void onlyBoardLost();
    void failsafeFromPersistent();
    void caughtSupply();
    void catchEnableWritten();
    void matrixRows();
    void clamp();
    void trackingSeries();
    void filesRoundTrip();
    void loadWithoutHeaterOutsideGroupLock();
    void heaterCurrentReachesSupply_data();
    void heaterCurrentReachesSupply();
    void rowsReadWhileSuppliesAreAdded_data();
    void rowsReadWhileSuppliesAreAdded();
    void heaterSupplyReplacedWhilePassesRun();
    void modePublishedWhilePassHoldsGroup();
};

void tst_MagnetGroup::axisNames()
{
    QCOMPARE(VNMagnetGroup::getAxisIndex(QStringLiteral("Z axis")), 3);
    QCOMPARE(VNMagnetGroup::getAxisIndex(QStringLiteral("GRPZ")), 3);
    QCOMPARE(VNMagnetGroup::getAxisIndex(QStringLiteral("S axis")), -1);
    QCOMPARE(VNMagnetGroup::getAxisIndex(QStringLiteral("GRPS")), 4);
}

void tst_MagnetGroup::arrangement_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<double>("currentMax");
    QTest::addColumn<double>("voltageMax");
    QTest::addColumn<int>("nRows");
    QTest::addColumn<int>("nColumns");
    QTest::newRow("parallel") << "Parallel" << QList<int>{} << 189.0 << 10.0 << 1 << 3;
    QTest::newRow("series") << "Series" << QList<int>{} << 63.0 << 30.0 << 3 << 1;
    QTest::newRow("matrix 2x2") << "Matrix" << QList<int>{0, 0, 1, 1} << 126.0 << 20.0 << 2 << 2;
}

void tst_MagnetGroup::arrangement()
{
    QFETCH(QString, mode);
    QFETCH(QList<int>, rows);
    QFETCH(double, currentMax);
    QFETCH(double, voltageMax);
    QFETCH(int, nRows);
    QFETCH(int, nColumns);
    MagnetAxis axis(rows.isEmpty() ? 3 : int(rows.size()));
    axis.assemble(mode, rows);
    VNMagnetGroup* g = axis.group;
    QCOMPARE(g->getAttributes()->range(MAGNET_PSU_CURRENT_LIMIT).max, currentMax);
    QCOMPARE(g->getAttributes()->range(MAGNET_PSU_VOLT_LIMIT).max, voltageMax);
    QCOMPARE(g->numberRows(), nRows);
    QCOMPARE(g->numberColumns(), nColumns);
    QCOMPARE(g->numberPSU(), axis.supplies.size());
    QCOMPARE(g->getMaster(), axis.supplies[0]);
}

void tst_MagnetGroup::epsilonsLimited()
{
    MagnetAxis axis(1);
    axis.group->getAttributes()->insert(MAGNET_PSU_CUR_EPSILON, QStringLiteral("0.001"));
    axis.group->configureCurrentEpsilon(0.001);
    QCOMPARE(axis.group->getCurrentEpsilon(), 0.005);
    axis.group->configureVoltageEpsilon(2);
    QCOMPARE(axis.group->getVoltageEpsilon(), 0.5);
}

// 30 A at 3 A/min on three parallel supplies: 10 A and 1 A/min each.
void tst_MagnetGroup::parallelSplit()
{
    MagnetAxis axis(3);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows(kTable);
    axis.group->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("60"));
    axis.group->setHeater(true);
    axis.passes(3);
    QVERIFY(axis.until([&] { return !axis.group->switchNotReady(); }));
    axis.set("Target rate", 3);
    axis.set("SetPoint", 30);
    axis.group->rampToSetPoint();
    QCOMPARE(axis.group->getState(), int(VNMagnetGroup::ST_SET_REQ));
    axis.pass();
    QCOMPARE(axis.sig("Mode"), 2.0);
    for (int a = 1; a <= 3; ++a) {
        QCOMPARE(axis.holdingAmps(a, MPS_REG_HOLD_TGT_MAG_CURRENT), 10.0);
        QCOMPARE(axis.driver->getLongHoldingRegister(a, MPS_REG_HOLD_RAMP_RATE), 1000000u);
    }
}

void tst_MagnetGroup::ratesWithinTable_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<double>("target");
    QTest::newRow("parallel x3, switch on, to set") << "Parallel" << QList<int>{} << true << 12.0;
    QTest::newRow("series x3, switch on, to set") << "Series" << QList<int>{} << true << 6.0;
    QTest::newRow("matrix 2x2, switch on, to set") << "Matrix" << QList<int>{0, 0, 1, 1} << true << 8.0;
    QTest::newRow("parallel x3, leads only, to set") << "Parallel" << QList<int>{} << false << 6.0;
}

// Every rate written stays within the table for the kind of ramp, and so
// does the current the boards actually move (measured on model time).
void tst_MagnetGroup::ratesWithinTable()
{
    QFETCH(QString, mode);
    QFETCH(QList<int>, rows);
    QFETCH(bool, switchOn);
    QFETCH(double, target);
    MagnetAxis axis(rows.isEmpty() ? 3 : int(rows.size()), 24.0);
    axis.assemble(mode, rows);
    axis.group->getRampRateTable()->setRows(kTable);
    axis.group->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("60"));
    if (switchOn) {
        axis.group->setHeater(true);
        QVERIFY(axis.until([&] { return !axis.group->switchNotReady(); }));
        axis.set("Target rate", 50);  // above the table: cut to it
    }
    const double limit = switchOn ? 3.0 : 3.0;
    const int n = mode == QLatin1String("Series") ? 1 : 2 + (mode == QLatin1String("Parallel") ? 1 : 0);
    axis.set("SetPoint", target);
    axis.group->rampToSetPoint();
    double last = axis.sig("Current");
    double worst = 0;
    const bool done = axis.until([&] {
        for (int a = 1; a <= n; ++a) {
            const double written = axis.driver->getLongHoldingRegister(a, MPS_REG_HOLD_RAMP_RATE) / 1e6;
            worst = std::max(worst, written * n);
        }
        const double now = axis.sig("Current");
        const double perMinute = std::fabs(now - last) / (double(axis.stepMs()) / 60000.0);
        worst = std::max(worst, perMinute);
        last = now;
        return axis.group->getState() == VNMagnetGroup::ST_HOLDING && std::fabs(now - target) < 0.01;
    });
    QVERIFY2(done, qPrintable(QStringLiteral("current %1 state %2").arg(axis.sig("Current")).arg(axis.group->getState())));
    QVERIFY2(worst <= limit * 1.001, qPrintable(QString::number(worst)));
    QCOMPARE(axis.sig("Mode"), 0.0);
}

// Catch with three parallel supplies at 3, 6 and 9 A at 2 A/min: each goes to
// 6 A and all arrive together (rates 2, 0, 2 A/min).
void tst_MagnetGroup::catchShares()
{
    MagnetAxis axis(3);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows({{RRL_MRFA, 0, 100, 2}});
    axis.group->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("60"));
    axis.group->setHeater(true);
    QVERIFY(axis.until([&] { return !axis.group->switchNotReady(); }));
    axis.set("Target rate", 2);
    const double start[] = {3, 6, 9};
    for (int a = 1; a <= 3; ++a) {
        axis.supplies[a - 1]->setCurrent(float(start[a - 1]));
        axis.supplies[a - 1]->setRate(1000, 1000);
        axis.supplies[a - 1]->setMode(MPS_MODE_RAMP);
    }
    axis.passes(6);
    QVERIFY2(std::fabs(axis.sig("Current") - 18) < 1e-3,
             qPrintable(QStringLiteral("%1 %2 %3 %4 mode %5").arg(axis.sig("Current")).arg(axis.outputAmps(1)).arg(axis.outputAmps(2)).arg(axis.outputAmps(3)).arg(axis.group->getState())));
    axis.group->changeRunMode(VNMagnetGroup::ACT_CATCH);
    axis.pass();
    QCOMPARE(axis.sig("SetPoint"), 18.0);
    const quint32 expected[] = {2000000u, 0u, 2000000u};
    for (int a = 1; a <= 3; ++a) {
        QCOMPARE(axis.holdingAmps(a, MPS_REG_HOLD_TGT_MAG_CURRENT), 6.0);
        // The board reads currents to about 9 uA.
        const qint64 rate = axis.driver->getLongHoldingRegister(a, MPS_REG_HOLD_RAMP_RATE);
        QVERIFY2(qAbs(rate - qint64(expected[a - 1])) <= 20, qPrintable(QString::number(rate)));
    }
}

// With the switch closed, To Set moves only the leads: the magnet keeps its
// current and the persistent current its value.
void tst_MagnetGroup::closedSwitchMovesLeadsOnly()
{
    MagnetAxis axis(1, 24.0);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows(kTable);
    axis.set("SetPoint", 5);
    axis.group->rampToSetPoint();
    QVERIFY(axis.until([&] { return axis.group->getState() == VNMagnetGroup::ST_HOLDING && axis.sig("Current") > 4.99; }));
    QCOMPARE(axis.driver->simulatedMagnetCurrent(1), 0.0);
    QVERIFY(!axis.driver->simulatedSwitchOpen(1));
    QCOMPARE(axis.sig("Magnet Current"), 0.0);
}

// To Field ramps the leads to the persistent current and opens the switch
// only once they match; the magnet current never jumps.
void tst_MagnetGroup::toFieldOpensOnlyAtMatch()
{
    MagnetAxis axis(1, 24.0);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows(kTable);
    axis.group->getSignalByName(QStringLiteral("Magnet Current"))->updateValue(0.0);
    // Leads away from the magnet's (zero) current first.
    axis.set("SetPoint", 2);
    axis.group->rampToSetPoint();
    QVERIFY(axis.until([&] { return axis.group->getState() == VNMagnetGroup::ST_HOLDING && axis.sig("Current") > 1.99; }));
    axis.group->rampToField();
    bool openedAway = false;
    QVERIFY(axis.until([&] {
        if (axis.sig("Switch") > 0.5 && std::fabs(axis.sig("Current")) > axis.group->getCurrentEpsilon())
            openedAway = true;
        return axis.group->getState() == VNMagnetGroup::ST_HOLDING;
    }));
    QVERIFY(!openedAway);
    QCOMPARE(axis.sig("Switch"), 1.0);
    QVERIFY(std::fabs(axis.driver->simulatedMagnetCurrent(1)) < 0.2);
}

void tst_MagnetGroup::switchTime()
{
    MagnetAxis axis(1, 1.0, 1.0, 2000, 2000);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getAttributes()->insert(MAGNET_PSU_SWITCH_ON_TIME, QStringLiteral("20000"));
    axis.group->setHeater(true);
    QVERIFY(axis.group->switchNotReady());
    QList<int> seconds;
    while (axis.group->switchNotReady() && seconds.size() < 200) {
        seconds << axis.group->getSwitchTime();
        axis.pass();
    }
    QCOMPARE(seconds.first(), 0);
    QVERIFY(seconds.contains(10));
    axis.pass();
    QCOMPARE(axis.group->getSwitchTime(), -1);
    QVERIFY(axis.now() >= 20000);
    // A ramp waits for the switch.
    axis.group->setHeater(false);
    axis.set("SetPoint", 1);
    axis.group->rampToSetPoint();
    axis.pass();
    QCOMPARE(axis.group->getState(), int(VNMagnetGroup::ST_SET_REQ));
    QCOMPARE(axis.holdingAmps(1, MPS_REG_HOLD_TGT_MAG_CURRENT), 0.0);
}

void tst_MagnetGroup::quenchOnOneSupply()
{
    MagnetAxis axis(3);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows(kTable);
    axis.group->getSignalByName(QStringLiteral("Magnet Current"))->updateValue(12.345);
    axis.passes(8);  // relays quiet for more than 1 s
    axis.driver->injectQuench(2, true);
    axis.pass();
    QCOMPARE(axis.sig("Mode"), 6.0);
    QVERIFY(axis.group->isQuenchLatched());
    const QString text = QStringLiteral("GRPZ: Quenched: 12.345");
    QCOMPARE(axis.alarms.raised.count(text), 1);
    QCOMPARE(axis.supplies[0]->getMode(), 3u);
    QCOMPARE(axis.supplies[2]->getMode(), 3u);
    axis.passes(3);
    QCOMPARE(axis.alarms.raised.count(text), 1);
    axis.driver->injectQuench(2, false);
    axis.passes(3);
    QVERIFY(!axis.group->isQuenchLatched());
    QCOMPARE(axis.sig("Magnet Current"), 0.0);
    QCOMPARE(axis.alarms.restored.count(text), 1);
    QCOMPARE(axis.group->getState(), int(VNMagnetGroup::ST_HOLDING));
}

void tst_MagnetGroup::oneLostBoard()
{
    MagnetAxis axis(3, 24.0);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows(kTable);
    axis.set("SetPoint", 6);
    axis.group->rampToSetPoint();
    axis.passes(2);
    axis.driver->setSimulatedSilent(3, true);
    axis.passes(4);
    QCOMPARE(axis.alarms.raised.count(QStringLiteral("GRPZ: Slave failure")), 1);
    axis.driver->setSimulatedSilent(3, false);
    QVERIFY(axis.until([&] { return axis.group->getState() == VNMagnetGroup::ST_HOLDING && axis.sig("Current") > 5.99; }));
    QCOMPARE(axis.alarms.restored.count(QStringLiteral("GRPZ: Slave failure")), 1);
    for (int a = 1; a <= 3; ++a)
        QVERIFY(std::fabs(axis.outputAmps(a) - 2.0) < 1e-3);
}

void tst_MagnetGroup::twoLostBoards()
{
    MagnetAxis axis(3);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getSignalByName(QStringLiteral("Magnet Current"))->updateValue(5.0);
    axis.driver->setSimulatedSilent(2, true);
    axis.driver->setSimulatedSilent(3, true);
    axis.passes(3);
    // The fail-safe's first step: leads to the persistent current.
    QCOMPARE(axis.sig("SetPoint"), 5.0);
    QCOMPARE(axis.sig("Mode"), 2.0);
    QCOMPARE(axis.alarms.raised.count(QStringLiteral("GRPZ: Slave failure")), 1);
}

void tst_MagnetGroup::onlyBoardLost()
{
    MagnetAxis axis(1);
    axis.assemble(QStringLiteral("Parallel"));
    axis.driver->setSimulatedSilent(1, true);
    QElapsedTimer timer;
    timer.start();
    axis.passes(10);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(axis.alarms.raised.count(QStringLiteral("GRPZ: Slave failure")), 1);
    QCOMPARE(axis.alarms.raised.count(axis.supplies[0]->getUID(true) + QStringLiteral(": Not responding")), 1);
    QCOMPARE(axis.group->getState(), int(VNMagnetGroup::ST_HOLDING));
}

// A tripped safety sensor from persistent 50 A with SetPoint 20: leads to
// 50 A, switch open for 61 passes, to zero, 16 passes at zero, switch closed,
// leads to zero, hold; "Magnet Safety" raised once.
void tst_MagnetGroup::failsafeFromPersistent()
{
    MagnetAxis axis(2, 24.0);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows({{RRL_LRMZ, 0, 100, 200}, {RRL_LRMF, 0, 100, 200},
                                             {RRL_MRFA, 0, 100, 200}, {RRL_MRSL, 0, 100, 200}});
    axis.group->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("100"));
    axis.group->getSignalByName(QStringLiteral("Magnet Current"))->updateValue(50.0);
    axis.set("SetPoint", 20);
    axis.set("Target rate", 200);
    // A temperature sensor above the magnet's limit.
    VNAbstractDevice sensor(nullptr, QStringLiteral("MB1"), nullptr, 9, QStringLiteral("temperature"),
                            QStringLiteral("T"));
    sensor.configure(QString());
    VNAbstractSignal* temperature =
        sensor.createSignal(QStringLiteral("Temperature"), QStringLiteral("Kelvin"), QStringLiteral("0.0"), true, QString());
    temperature->setValue(6.0, 1);
    axis.group->getAttributes()->insert(MAGNET_PSU_TEMP_LIMIT, QStringLiteral("5.0"));
    axis.group->getAttributes()->insert(MAGNET_PSU_SAFETY_SENSOR, sensor.getUID(true));
    int firstOpen = -1, zeroStart = -1, closedAt = -1;
    bool setTo50 = false;
    for (int i = 0; i < 3000; ++i) {
        axis.pass();
        if (std::fabs(axis.sig("SetPoint") - 50) < 1e-9)
            setTo50 = true;
        if (firstOpen < 0 && axis.sig("Switch State") > 0.5)
            firstOpen = i;
        if (firstOpen >= 0 && zeroStart < 0 && axis.sig("Mode") == 1.0)
            zeroStart = i;
        if (zeroStart >= 0 && closedAt < 0 && axis.sig("Switch") < 0.5)
            closedAt = i;
        if (closedAt >= 0 && axis.group->getState() == VNMagnetGroup::ST_HOLDING && std::fabs(axis.sig("Current")) < 0.01)
            break;
    }
    QVERIFY(setTo50);
    QVERIFY(firstOpen >= 0);
    QVERIFY2(zeroStart - firstOpen >= 60, qPrintable(QString::number(zeroStart - firstOpen)));
    QVERIFY(closedAt > zeroStart);
    QVERIFY(std::fabs(axis.driver->simulatedMagnetCurrent(1)) < 0.1);
    QVERIFY(std::fabs(axis.sig("Current")) < 0.01);
    QCOMPARE(axis.group->getState(), int(VNMagnetGroup::ST_HOLDING));
    const QString alarm = sensor.getNickname(false) + QStringLiteral(": Magnet Safety");
    QCOMPARE(axis.alarms.raised.count(alarm), 1);
    temperature->setValue(4.0, 1);
    axis.pass();
    QCOMPARE(axis.alarms.restored.count(alarm), 1);
    axis.group->getAttributes()->insert(MAGNET_PSU_SAFETY_SENSOR, QStringLiteral("None"));
}

// A supply reporting a catch: the set point takes the persistent current,
// the heater goes on and the group re-shares the current.
void tst_MagnetGroup::caughtSupply()
{
    MagnetAxis axis(3);
    axis.assemble(QStringLiteral("Parallel"));
    // The catch waits the transient time before re-sharing.
    axis.group->getAttributes()->insert(MAGNET_PSU_VOLT_TRANS_TIME, QStringLiteral("5000"));
    axis.group->getSignalByName(QStringLiteral("Magnet Current"))->updateValue(4.5);
    axis.passes(10);  // beyond the supplies' 2 s catch window
    axis.driver->injectCatch(2, true);
    axis.pass();
    QCOMPARE(axis.sig("SetPoint"), 4.5);
    QCOMPARE(axis.sig("Switch"), 1.0);
    QCOMPARE(axis.group->getState(), int(VNMagnetGroup::ST_CATCH_REQ));
}

// The group's catch_enable reaches every board's holding register 25 once
// the switch has settled.
void tst_MagnetGroup::catchEnableWritten()
{
    MagnetAxis axis(2);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getAttributes()->insert(MAGNET_PSU_CATCH_ENA, QStringLiteral("ON"));
    axis.passes(2);
    for (int a = 1; a <= 2; ++a)
        QCOMPARE(axis.driver->getHoldingRegister(a, MPS_REG_HOLD_CATCH_ENABLE), quint16(1));
    // Switching the heater disables the catch until the switch settles.
    axis.group->getAttributes()->insert(MAGNET_PSU_SWITCH_ON_TIME, QStringLiteral("5000"));
    axis.group->setHeater(true);
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_CATCH_ENABLE), quint16(0));
    QVERIFY(axis.until([&] { return !axis.group->switchNotReady(); }));
    axis.pass();
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_CATCH_ENABLE), quint16(1));
}

void tst_MagnetGroup::matrixRows()
{
    MagnetAxis axis(2);
    axis.group->getAttributes()->insert(QStringLiteral("output_mode"), QStringLiteral("Matrix"));
    axis.group->addPSU(axis.supplies[0], 2);
    QCOMPARE(axis.group->numberRows(), 3);
    QCOMPARE(axis.group->numberColumns(), 0);
    QCOMPARE(axis.group->numberPSU(), 1);
    axis.group->addPSU(axis.supplies[1], 0);
    axis.group->removePSU(axis.supplies[0]);
    QCOMPARE(axis.group->numberRows(), 2);
    QCOMPARE(axis.supplies[0]->getAttributes()->value(MAGNET_PSU_AXIS), QStringLiteral("None"));
    QCOMPARE(axis.group->getPsu(0, 0), axis.supplies[1]);
}

void tst_MagnetGroup::clamp()
{
    MagnetAxis axis(2, 24.0);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->getRampRateTable()->setRows(kTable);
    QVERIFY(!axis.group->isClamped());
    axis.set("SetPoint", 1.5);
    axis.group->rampToSetPoint();
    QVERIFY(axis.until([&] { return axis.group->getState() == VNMagnetGroup::ST_HOLDING && axis.sig("Current") > 1.49; }));
    axis.group->setClamp();
    QVERIFY(!axis.group->isClamped());
    axis.set("SetPoint", 0.5);
    axis.group->rampToSetPoint();
    QVERIFY(axis.until([&] { return axis.group->getState() == VNMagnetGroup::ST_HOLDING && axis.sig("Current") < 0.51; }));
    axis.group->setClamp();
    QVERIFY(axis.group->isClamped());
    axis.pass();
    QCOMPARE(axis.sig("Mode"), 4.0);
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_CROWBAR), quint16(0));
    // "CLMP" again at zero keeps the relays closed.
    axis.group->changeRunMode(VNMagnetGroup::ACT_CLMP);
    QVERIFY(axis.group->isClamped());
    // Hold opens them.
    axis.group->setHold();
    axis.pass();
    QVERIFY(!axis.group->isClamped());
}

void tst_MagnetGroup::trackingSeries()
{
    MagnetAxis axis(3);
    axis.assemble(QStringLiteral("Series"));
    const double volts[] = {1.0, 1.2, 0.8};
    for (int a = 1; a <= 3; ++a)
        axis.driver->setLongInputRegister(a, MPS_REG_INPUT_VOLTAGE, mpsVoltageCountFromMillivolts(volts[a - 1] * 1000));
    for (VNMagnetPowerSupply* p : axis.supplies) {
        p->executeAcquisition();
        p->setVoltage(0);
    }
    QVERIFY(std::fabs(axis.sig("Voltage") - 3.0) < 1e-3);
    axis.group->trackMasterVoltage();
    QVERIFY(std::fabs(axis.supplies[0]->getLastVoltage()) < 1e-6);
    QVERIFY(std::fabs(axis.supplies[1]->getLastVoltage() + 0.1f) < 1e-3);
    QVERIFY(std::fabs(axis.supplies[2]->getLastVoltage() - 0.1f) < 1e-3);
    // 0.004 V off gives nothing.
    axis.driver->setLongInputRegister(2, MPS_REG_INPUT_VOLTAGE, mpsVoltageCountFromMillivolts(1004));
    axis.driver->setLongInputRegister(3, MPS_REG_INPUT_VOLTAGE, mpsVoltageCountFromMillivolts(996));
    for (VNMagnetPowerSupply* p : axis.supplies) {
        p->executeAcquisition();
        p->setVoltage(0);
    }
    axis.group->trackMasterVoltage();
    QCOMPARE(axis.supplies[1]->getLastVoltage(), 0.0f);
    QCOMPARE(axis.supplies[2]->getLastVoltage(), 0.0f);
}

void tst_MagnetGroup::filesRoundTrip()
{
    QTemporaryDir dir;
    {
        MagnetAxis axis(2);
        axis.assemble(QStringLiteral("Series"));
        axis.group->getAttributes()->insert(MAGNET_PSU_INDUCTANCE, QStringLiteral("12.5"));
        axis.group->getAttributes()->insert(MAGNET_PSU_TEMP_LIMIT, QStringLiteral("4.5"));
        axis.group->setHeater(true);
        axis.group->saveGroup(QDir(dir.path()));
        axis.group->getRampRateTable()->setRows({{1, 0, 10, 0.5f}});
        QVERIFY(axis.group->getRampRateTable()->saveToFile(QDir(dir.path()), QStringLiteral("Z axis_rrlimits.cfg")));
    }
    QVERIFY(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("Z axis"))));
    MagnetAxis axis(2);
    {
        // The group's signals, conditions and heater are set up without the
        // group's lock: they take the class lock of values, which a status
        // reply holds while it waits for the group.
        vntest::LockOrderProbe probe(axis.group->getMutex());
        axis.group->loadGroup(QDir(dir.path()));
        QVERIFY2(probe.stop(), "the group waited for the class lock under its own lock");
    }
    QCOMPARE(axis.group->getAttributes()->value(MAG_GRP_OUTPUT_TYPE), QStringLiteral("Series"));
    QCOMPARE(axis.group->getAttributes()->floatValue(MAGNET_PSU_INDUCTANCE), 12.5);
    QCOMPARE(axis.group->getRampRateTable()->getRateLimit(RRL_LRMZ, 5.0f), 0.5f);
    // A heater left on at load is turned off; the persistent current is 0.
    QCOMPARE(axis.sig("Switch"), 0.0);
    QCOMPARE(axis.sig("Magnet Current"), 0.0);
    QCOMPARE(axis.group->getHeaterSupply(), axis.supplies[0]);
}

// A group whose file names no switch heater gets the "No PSU" condition on
// its switch at load, set up (like its signals) without the group's lock: a
// condition takes the class lock of values, which a status reply holds
// while it waits for the group.
void tst_MagnetGroup::loadWithoutHeaterOutsideGroupLock()
{
    QTemporaryDir dir;
    {
        MagnetAxis axis(1);
        axis.group->getAttributes()->insert(MAGNET_PSU_HEATER, G_NONE);
        axis.group->saveGroup(QDir(dir.path()));
    }
    MagnetAxis axis(1);
    vntest::LockOrderProbe probe(axis.group->getMutex());
    axis.group->loadGroup(QDir(dir.path()));
    QVERIFY2(probe.stop(), "the group waited for the class lock under its own lock");
    QVERIFY(!axis.group->hasSwitchHeater());
}

// The group's switch-heater current reaches the heater supply and its board
// whatever unit the group's text carries: the group keeps a set current as
// "120.0000mA", which the supply's attribute refused, so the board kept its
// old current.
void tst_MagnetGroup::heaterCurrentReachesSupply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("milliamperes");
    QTest::newRow("bare milliamperes") << QStringLiteral("80") << 80;
    QTest::newRow("with its unit") << QStringLiteral("120.0000mA") << 120;
}

void tst_MagnetGroup::heaterCurrentReachesSupply()
{
    QFETCH(QString, text);
    QFETCH(int, milliamperes);
    MagnetAxis axis(1);
    axis.assemble(QStringLiteral("Parallel"));
    QVERIFY(axis.group->getAttributes()->insert(MAGNET_PSU_HEATER_CURRENT_LIMIT, text) >= 0);
    axis.passes(2);
    QCOMPARE(axis.supplies[0]->getAttributes()->value(MAGNET_PSU_HEATER_CURRENT_LIMIT).toDouble(), double(milliamperes));
    QCOMPARE(int(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_SWITCH_HTR_CURRENT)), milliamperes * 100);
}

// The screens read a group's rows in the GUI thread (a reading update of
// the magnet and shim homes) while another thread pairs supplies with the
// group (the self-tests): every copy they get is whole, the supplies added
// so far in their order.
void tst_MagnetGroup::rowsReadWhileSuppliesAreAdded_data()
{
    QTest::addColumn<QString>("arrangement");
    QTest::newRow("one row growing") << QStringLiteral("Parallel");
    QTest::newRow("rows growing") << QStringLiteral("Matrix");
}

void tst_MagnetGroup::rowsReadWhileSuppliesAreAdded()
{
    QFETCH(QString, arrangement);
    const bool matrix = arrangement == QLatin1String("Matrix");
    MagnetAxis axis(8);
    axis.group->getAttributes()->insert(QStringLiteral("output_mode"), arrangement);
    std::atomic<bool> adding{true};
    vntest::ThreadRun pairing([&] {
        for (int i = 0; i < axis.supplies.size(); ++i)
            axis.group->addPSU(axis.supplies[i], matrix ? i : 0);
        adding = false;
    });
    int reads = 0;
    auto inOrder = [&](const QList<VNMagnetPowerSupply*>& seen) {
        return axis.supplies.mid(0, seen.size()) == seen;
    };
    do {
        const QList<VNMagnetPowerSupply*> all = axis.group->allSupplies();
        QVERIFY(inOrder(all));
        const QList<VNMagnetPowerSupply*> first = axis.group->firstRow();
        QVERIFY(first.size() <= (matrix ? 1 : axis.supplies.size()));
        QVERIFY(inOrder(first));
        const QList<QList<VNMagnetPowerSupply*>> rows = axis.group->rows();
        QVERIFY(!rows.isEmpty());
        if (matrix) {
            for (int r = 0; r < rows.size(); ++r)
                QVERIFY(rows[r].isEmpty() || rows[r] == QList<VNMagnetPowerSupply*>{axis.supplies[r]});
        }
        QVERIFY(axis.group->numberPSU() <= axis.supplies.size());
        QVERIFY(!axis.group->getMaster() || axis.group->getMaster() == axis.supplies[0]);
        ++reads;
    } while (adding);
    pairing.waitForFinished();
    QVERIFY(reads > 0);
    QCOMPARE(axis.group->allSupplies(), axis.supplies);
    QCOMPARE(axis.group->numberPSU(), axis.supplies.size());
    QCOMPARE(axis.group->numberRows(), matrix ? axis.supplies.size() : 1);
}

// The switch heater's supply named again and again (SWPR) while the unit's
// passes run on a thread of their own: the pass reads the supply and writes
// its heater current; the supply is replaced under the group's lock, which
// the pass holds. (The thread sanitizer's build reports the race the plain
// build cannot see.)
void tst_MagnetGroup::heaterSupplyReplacedWhilePassesRun()
{
    MagnetAxis axis(2);
    axis.assemble(QStringLiteral("Parallel"));
    axis.group->setHeater(true);
    axis.passes(2);
    const int timeoutsBefore = MutexTryLocker::timeouts();
    std::atomic<bool> running{true};
    std::atomic<int> passes{0};
    vntest::ThreadRun unit([&] {
        while (running) {
            axis.pass();
            ++passes;
        }
    });
    int rounds = 0;
    QElapsedTimer clock;
    clock.start();
    while ((rounds < 2000 || passes < 2000) && clock.elapsed() < 30000) {
        VNMagnetPowerSupply* heater = axis.supplies[rounds % 2];
        axis.group->getAttributes()->insert(MAGNET_PSU_HEATER, heater->getUID(true));
        ++rounds;
    }
    running = false;
    unit.waitForFinished();
    QVERIFY2(passes >= 200, qPrintable(QString::number(passes.load())));
    QCOMPARE(MutexTryLocker::timeouts() - timeoutsBefore, 0);
    QCOMPARE(axis.group->getHeaterSupply(), axis.supplies[(rounds - 1) % 2]);
    // A new switch-heater supply starts with the heater off.
    axis.passes(2);
    QCOMPARE(axis.sig("Switch"), 0.0);
}

// "Mode" published (a remote group's mirror takes the instrument's mode
// this way) while a pass holds the group's lock and then sets "Mode": the
// group's slot waits for the group's lock only once "Mode" is let go, so
// both go on.
void tst_MagnetGroup::modePublishedWhilePassHoldsGroup()
{
    MagnetAxis axis(1);
    axis.assemble(QStringLiteral("Parallel"));
    VNAbstractSignal* mode = axis.group->getSignalByName(QStringLiteral("Mode"));
    QVERIFY(mode);
    std::atomic<bool> held{false};
    vntest::ThreadRun pass([&] {
        MutexTryLocker group(axis.group->getMutex(), axis.group);
        held = true;
        // The other thread is in the middle of publishing by now.
        QThread::msleep(300);
        MutexTryLocker value(mode->getMutex(), mode);
    });
    while (!held)
        QThread::yieldCurrentThread();
    std::atomic<bool> done{false};
    vntest::ThreadRun client([&] {
        mode->refreshValue(VNMagnetGroup::ACT_RTOZ);
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000)
        QThread::msleep(10);
    if (!done)
        qFatal("the group's lock and \"Mode\"'s lock were taken in both orders: dead-locked");
    pass.waitForFinished();
    client.waitForFinished();
    QCOMPARE(axis.sig("Mode"), double(VNMagnetGroup::ACT_RTOZ));
}

VN_TEST(tst_MagnetGroup)
#include "tst_MagnetGroup.moc"
