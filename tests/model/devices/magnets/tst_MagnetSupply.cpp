// The magnet power supply on a simulated board: what its operations write to
// the board's registers, its damping, its alarm pass and quench spreading.
#include <QtTest>

#include <cmath>

#include "../MagnetFixture.h"
#include "VNConstants.h"
#include "testmain.h"

using namespace VNModel;
using vntest::MagnetAxis;

// Exercises magnet supplies against simulated boards: a test calls a supply's operation or inserts
// an attribute, then compares the register the driver holds for that board. Each test builds its
// own MagnetAxis, so no register or alarm state carries over between cases. Boards count from 1
// and supplies from 0, so supplies[1] is board 2. A changed board state travels the other way in
// two steps: dataPoll() brings it in, then executeAcquisition() turns it into readings or
// processAlarms() into alarm states, and a check made before both steps sees the old state.
class tst_MagnetSupply : public QObject
{
    Q_OBJECT

private slots:
    void readingsBeforeTheFirstPoll();
    void setPointsAndLimits();
    void rateClampedIntoRegister_data();
    void rateClampedIntoRegister();
    void damping_data();
    void damping();
    void heaterPercentage();
    void modeReadBackAtOnce();
    void notResponding();
    void quenchSpreadsOnce();
};

// A supply whose board has not been read yet shows no reading (NaN, never
// the 0 A of a new record), alone and in its group's sum; once the board
// has been read its acquisition takes the board's reading.
void tst_MagnetSupply::readingsBeforeTheFirstPoll()
{
    MagnetAxis axis(3);
    for (int i = 0; i < 3; ++i)
        axis.group->addPSU(axis.supplies[i], 0);
    for (VNMagnetPowerSupply* psu : axis.supplies) {
        psu->executeAcquisition();
        QVERIFY(std::isnan(psu->getCurrent()));
        QVERIFY(std::isnan(psu->getVoltage()));
    }
    axis.group->executeAcquisition();
    QVERIFY(std::isnan(axis.sig("Current")));
    axis.driver->dataPoll();
    // Written after the poll, straight into board 2's input register, so the acquisition below has
    // to pick it up without another poll.
    axis.driver->setLongInputRegister(2, MPS_REG_INPUT_CURRENT, mpsCurrentCount(-12.5));
    axis.supplies[1]->executeAcquisition();
    QVERIFY(qAbs(axis.supplies[1]->getCurrent() + 12.5f) < 1e-4f);
    axis.group->executeAcquisition();
    // Supplies 0 and 2 were last acquired by hand before the poll. A NaN left from either would
    // spoil the sum, so -12.5 also shows that they now count as 0 A.
    QVERIFY(qAbs(axis.sig("Current") + 12.5) < 1e-4);
}

void tst_MagnetSupply::setPointsAndLimits()
{
    MagnetAxis axis(1);
    VNMagnetPowerSupply* psu = axis.supplies[0];
    // Inserting the attribute is enough to write the limit register; no separate call sends it.
    psu->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("63"));
    QCOMPARE(axis.holdingAmps(1, MPS_REG_HOLD_CURRENT_LIMIT), 63.0);
    psu->setCurrent(80);
    QCOMPARE(axis.holdingAmps(1, MPS_REG_HOLD_TGT_MAG_CURRENT), 63.0);
    // The limit applies to the magnitude, so -80 A becomes -63 A and keeps its sign.
    psu->setCurrent(-80);
    QCOMPARE(axis.holdingAmps(1, MPS_REG_HOLD_TGT_MAG_CURRENT), -63.0);
    psu->setCurrent(10);
    QCOMPARE(axis.holdingAmps(1, MPS_REG_HOLD_TGT_MAG_CURRENT), 10.0);
    psu->setVoltage(1);
    psu->incrementVoltage(0.5);
    psu->incrementVoltage(0.5);
    QCOMPARE(psu->getLastVoltage(), 2.0f);
    // The register counts millionths of a volt: 1 + 0.5 + 0.5 = 2 V gives 2000000.
    QCOMPARE(axis.driver->getLongHoldingRegister(1, MPS_REG_HOLD_TGT_VOLTAGE), 2000000u);
    psu->setRelayState(PSU_RELAY_OPEN);
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_CROWBAR), quint16(1));
    QCOMPARE(psu->getRelayState(), 1);
}

void tst_MagnetSupply::rateClampedIntoRegister_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<quint32>("counts");
    QTest::newRow("plain") << 2.5 << 2500000u;
    // The rate is capped at 1000, which is 1000000000 counts. Unclamped, 5000 would need
    // 5000000000 counts, more than 32 bits hold.
    QTest::newRow("above the range") << 5000.0 << 1000000000u;
    QTest::newRow("negative") << -3.0 << 0u;
    // NaN compares false with any bound, so a clamp has to handle it explicitly to arrive at 0.
    QTest::newRow("NaN") << double(NAN) << 0u;
}

// A refused write would leave the board at its previous, maybe faster rate.
void tst_MagnetSupply::rateClampedIntoRegister()
{
    QFETCH(double, rate);
    QFETCH(quint32, counts);
    MagnetAxis axis(1);
    // Puts a nonzero rate in both registers first, so the rows expecting 0 cannot pass on a
    // register that was never written.
    axis.supplies[0]->setRate(50, 50);
    axis.supplies[0]->setRate(rate, rate);
    QCOMPARE(axis.driver->getLongHoldingRegister(1, MPS_REG_HOLD_RAMP_RATE), counts);
    QCOMPARE(axis.driver->getLongHoldingRegister(1, MPS_REG_HOLD_LEAD_RAMP_RATE), counts);
}

void tst_MagnetSupply::damping_data()
{
    QTest::addColumn<QString>("henries");
    QTest::addColumn<int>("register7");
    QTest::newRow("0 H") << "0" << 10000;
    QTest::newRow("1 H") << "1" << 9950;
    // The value fits interpolation over log10 of the inductance between the 1 H and 10 H rows:
    // 9950 - 50 * 0.301 = 9934.95, cut to 9934 where rounding would give 9935.
    QTest::newRow("2 H, truncated") << "2" << 9934;
    QTest::newRow("10 H") << "10" << 9900;
    QTest::newRow("100 H") << "100" << 5000;
    QTest::newRow("1000 H") << "1000" << 100;
}

void tst_MagnetSupply::damping()
{
    QFETCH(QString, henries);
    QFETCH(int, register7);
    MagnetAxis axis(1);
    axis.supplies[0]->getAttributes()->insert(MAGNET_PSU_INDUCTANCE, henries);
    QCOMPARE(int(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_VOLTAGE_DAMP)), register7);
}

void tst_MagnetSupply::heaterPercentage()
{
    MagnetAxis axis(1);
    axis.supplies[0]->getAttributes()->insert(MAGNET_PSU_HEATER_CURRENT_LIMIT, QStringLiteral("100"));
    // The limit is inserted first because the expected count depends on both the limit and the
    // percentage.
    axis.supplies[0]->setPercentage(25);
    QCOMPARE(int(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_SWITCH_HTR_CURRENT)), 5000);
}

void tst_MagnetSupply::modeReadBackAtOnce()
{
    MagnetAxis axis(1);
    axis.supplies[0]->setMode(MPS_MODE_RAMP);
    // No poll runs between the write and this check, so the mode cannot come from a later board
    // reading.
    QCOMPARE(axis.supplies[0]->getMode(), 1u);
    QCOMPARE(axis.driver->getHoldingRegister(1, MPS_REG_HOLD_MODE), quint16(1));
}

void tst_MagnetSupply::notResponding()
{
    MagnetAxis axis(1);
    VNMagnetPowerSupply* psu = axis.supplies[0];
    axis.driver->setSimulatedSilent(1, true);
    for (int i = 0; i < 3; ++i) {
        axis.driver->dataPoll();
        psu->processAlarms(0xFFFFFFFFu);
    }
    QVERIFY(psu->isNotResponding());
    // Three silent passes leave a single entry: the alarm is raised on the change, not on each
    // pass.
    QCOMPARE(axis.alarms.raised, QStringList{psu->getUID(true) + QStringLiteral(": Not responding")});
    // Its readings are missing, its status says why, its writes fail.
    psu->executeAcquisition();
    QVERIFY(std::isnan(psu->getCurrent()));
    QVERIFY(std::isnan(psu->getVoltage()));
    QVERIFY(psu->getStatusWord() & VNMagnetPowerSupply::PSU_STATUS_NOT_RESPONDING);
    QVERIFY(!psu->setMode(MPS_MODE_RAMP));
    QVERIFY(!psu->attemptCommsRecovery());
    axis.driver->setSimulatedSilent(1, false);
    // Recovery succeeds only once the board answers again; the alarm passes that follow then clear
    // the state and restore the alarm.
    QVERIFY(psu->attemptCommsRecovery());
    psu->processAlarms(0xFFFFFFFFu);
    psu->processAlarms(0xFFFFFFFFu);
    QVERIFY(!psu->isNotResponding());
    QCOMPARE(axis.alarms.restored, QStringList{psu->getUID(true) + QStringLiteral(": Not responding")});
    QVERIFY(!(psu->getStatusWord() & VNMagnetPowerSupply::PSU_STATUS_NOT_RESPONDING));
    axis.driver->dataPoll();
    psu->executeAcquisition();
    // The comparison is false for NaN, so it also proves that a real reading has replaced the
    // missing one.
    QVERIFY(std::fabs(psu->getCurrent()) < 1e-3f);
}

void tst_MagnetSupply::quenchSpreadsOnce()
{
    MagnetAxis axis(3);
    // Starts all supplies in hold, mode 0, so a later mode 3 must come from the quench.
    for (VNMagnetPowerSupply* p : axis.supplies)
        p->setMode(MPS_MODE_HOLD);
    axis.driver->injectQuench(2, true);
    axis.driver->dataPoll();
    for (VNMagnetPowerSupply* p : axis.supplies)
        p->processAlarms(0xFFFFFFFFu);
    QVERIFY(axis.supplies[1]->isQuenched());
    QCOMPARE(axis.supplies[0]->getMode(), 3u);
    QCOMPARE(axis.supplies[2]->getMode(), 3u);
    // Not again while the episode lasts.
    axis.supplies[0]->setMode(MPS_MODE_HOLD);
    axis.driver->dataPoll();
    for (VNMagnetPowerSupply* p : axis.supplies)
        p->processAlarms(0xFFFFFFFFu);
    QCOMPARE(axis.supplies[0]->getMode(), 0u);
    // A new episode after every supply left the quench spreads again.
    axis.driver->injectQuench(2, false);
    axis.driver->dataPoll();
    for (VNMagnetPowerSupply* p : axis.supplies)
        p->processAlarms(0xFFFFFFFFu);
    QVERIFY(!axis.supplies[1]->isQuenched());
    axis.driver->injectQuench(2, true);
    axis.driver->dataPoll();
    for (VNMagnetPowerSupply* p : axis.supplies)
        p->processAlarms(0xFFFFFFFFu);
    // Supply 0 had stayed in hold since the first episode, so mode 3 here comes from the second
    // one.
    QCOMPARE(axis.supplies[0]->getMode(), 3u);
}

VN_TEST(tst_MagnetSupply)
#include "tst_MagnetSupply.moc"
