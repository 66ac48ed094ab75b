// The sample shim system as the unit loads it (sample unit with the shim
// overlay, boards simulated by the Modbus driver, model time): twelve shim
// switch controllers on the cards of slots 1 to 3, the shim supply on board
// 1 and the main magnet on board 2, the records from the sample's files, the
// automatic dump armed by the load, and a RAMP of group 1 that reaches IDLE
// with its shims at their targets.
#include <QtTest>

#include "../UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFileManager.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNModBusDriver.h"
#include "VNModelTimer.h"
#include "VNShimPsuGroup.h"
#include "VNSignalFactory.h"
#include "VNSwitchController.h"
#include "testmain.h"

#include <cmath>
#include <memory>

using namespace VNModel;

class tst_ShimSample : public QObject
{
    Q_OBJECT

private slots:
    void loadsAndRamps();
};

void tst_ShimSample::loadsAndRamps()
{
    VNSignalFactory::getInstance();
    vntest::WorkDir work;
    QVERIFY(VNFileManager::copyDirectory(QDir(vntest::sourcePath(QStringLiteral("sample"))), QDir(work.path()), false));
    QVERIFY(VNFileManager::copyDirectory(QDir(vntest::sourcePath(QStringLiteral("sample/shim"))), QDir(work.path()),
                                         false));
    // A shim card in slot 4 as well: its controllers name no shim.
    for (const char* f : {"board_type=11", "board_rev=1", "version=1.0", "board_serial_num=1104", "board_text="}) {
        const QStringList kv = QString::fromLatin1(f).split(QLatin1Char('='));
        QVERIFY(work.write(QStringLiteral("hardware/atmel_spi.1/spi1.5/") + kv[0], kv[1]));
    }
    QVERIFY(work.write(QStringLiteral("model_cfg/dev_cfg/card_4/config"),
                       QStringLiteral("board_type=shim\nboard_revision=1\nfirmware_revision=1.0\nserial_num=1104\n"
                                      "nickname=DB4\nnum_sensor=0\nnum_controller=4\n")));
    std::unique_ptr<VNHalManager> previous(
        VNHalManager::replaceInstance(new VNHalManager(work.filePath(QStringLiteral("hal_cfg")))));

    VNModelTimer::setModelTime(true);
    VNMagnetClock::set([] { return VNModelTimer::now(); });
    VNModBusDriver::setSleeper([](int) {});
    VNModBusDriver::Settings s;
    s.simulation = true;
    s.halManager = VNHalManager::getInstance(HAL_CONFIG_FILE);
    s.device = work.filePath(QStringLiteral("magnet_line"));
    auto driver = std::make_unique<VNModBusDriver>(250, nullptr, s);
    VNModBusDriver::m_instance = driver.get();
    const bool sim = isHardwareSim;
    isHardwareSim = true;
    {
        VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        // The source path is relative to the repository; a build whose
        // compiler was given relative paths (a shared compiler cache) may
        // keep a leading "../".
        for (int c = 1; c <= 4; ++c)
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression(QStringLiteral("^\\[(\\.\\./)*model/devices/shims/VNSwitchController\\.cpp:make\\] "
                                                                   "Cannot initialise switch controller: invalid device UID=DB4\\.S%1$")
                                                        .arg(c)));
        QVERIFY(unit.load(nullptr));
        QVERIFY(!VNAbstractDevice::getDevice(&unit, QStringLiteral("DB4.S1")));
        QCOMPARE(unit.getUnitType(), int(VNAbstractUnit::UNIT_SHIM_SUPPLY));
        auto* group = qobject_cast<VNShimPsuGroup*>(unit.getMagnetChannel(AXIS_S));
        QVERIFY(group);
        QCOMPARE(group->numberPSU(), 1);
        QCOMPARE(group->getMaster()->getDeviceUID(), QStringLiteral("PSU.M1"));
        QCOMPARE(unit.getMagnetChannel(AXIS_Z)->numberPSU(), 1);
        for (unsigned id = SHIM_FIRST; id <= SHIM_LAST; ++id)
            QVERIFY2(group->getShimConfig(VNShimId(id))->controller, qPrintable(QString::number(id)));
        QCOMPARE(group->getShimConfig(VNShimId(2))->group, VNShimGroupId(1));
        QCOMPARE(group->getShimConfig(VNShimId(2))->sequenceNumber, 2);
        QCOMPARE(group->getShimConfig(VNShimId(2))->pulseTime, 2000);
        QCOMPARE(group->getShimConfig(VNShimId(2))->controller->getNickname(false), QStringLiteral("Z1"));

        auto pass = [&] {
            driver->dataPoll();
            VNModelTimer::advance(250);
            for (const QPointer<VNAbstractDevice>& d : unit.getDevices()) {
                d->executeAcquisition();
                d->processAlarms(0xFFFFFFFFu);
            }
        };
        // Group 1 from the sample's files: Z0 to 0.5 A, Z1 to -0.3 A, 6 A/min.
        QCOMPARE(group->getShim(VNShimId(1))->m_targetCurrent.load(), 0.5);
        QCOMPARE(group->getShim(VNShimId(2))->m_targetCurrent.load(), -0.3);
        QCOMPARE(group->getShim(VNShimId(2))->m_targetRate.load(), 6.0);
        pass();
        group->getSignalByName(SPSU_REQ_GRP)->setValue(1, 0);
        group->getSignalByName(SPSU_REQ_MODE)->setValue(RAMP, 0);
        int i = 0;
        for (; i < 20 && group->getShimPsuMode() != RAMP; ++i)
            pass();
        QCOMPARE(group->getShimPsuMode(), RAMP);
        for (i = 0; i < 2000 && group->getShimPsuMode() != IDLE; ++i)
            pass();
        QVERIFY2(group->getShimPsuMode() == IDLE, qPrintable(QString::number(group->getSequenceStage())));
        QVERIFY(std::fabs(group->getShim(VNShimId(1))->m_persistentCurrent - 0.5) <= 0.011);
        QVERIFY(std::fabs(group->getShim(VNShimId(2))->m_persistentCurrent + 0.3) <= 0.011);

        // The load armed the automatic dump: the main switch opening starts it.
        unit.getMagnetChannel(AXIS_Z)->setHeater(true);
        QCOMPARE(group->getShimPsuMode(), AUTO_DUMP);
        unit.shutdown();
    }
    isHardwareSim = sim;
    VNModBusDriver::m_instance = nullptr;
    driver.reset();
    VNModBusDriver::setSleeper(nullptr);
    VNMagnetClock::set(nullptr);
    VNModelTimer::setModelTime(false);
    delete VNHalManager::replaceInstance(previous.release());
}

VN_TEST(tst_ShimSample)
#include "tst_ShimSample.moc"
