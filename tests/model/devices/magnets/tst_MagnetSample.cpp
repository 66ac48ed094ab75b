// The sample magnet system as the unit loads it: three supplies on the
// driver's simulated boards in the Z axis, the ramp-rate table of its file,
// a ramp to set that keeps to the table and holds, and the persistent mode.
#include <QtTest>

#include "../UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNSignalFactory.h"
#include "testmain.h"


#include <cmath>
#include <memory>

using namespace VNModel;

class tst_MagnetSample : public QObject
{
    Q_OBJECT

private slots:
    void rampsAndHolds();
};

void tst_MagnetSample::rampsAndHolds()
{
    VNSignalFactory::getInstance();
    vntest::WorkDir work;
    QVERIFY(vntest::copyTree(vntest::sourcePath(QStringLiteral("sample/magnet/magcfg_tables")),
                     work.filePath(QStringLiteral("magcfg_tables"))));
    QVERIFY(work.write(QStringLiteral("hal_cfg"), QStringLiteral("!hal_manager!\nmodbus_device=magnet_line\n")));

    // Model time: the boards step ten poll periods per poll, the group's
    // timers follow the same clock.
    static qint64 now = 0;
    now = 0;
    VNMagnetClock::set([] { return now; });
    VNModBusDriver::setSleeper([](int) {});
    VNHalManager hal(work.filePath(QStringLiteral("hal_cfg")));
    VNModBusDriver::Settings s;
    s.simulation = true;
    s.halManager = &hal;
    s.device = work.filePath(QStringLiteral("magnet_line"));
    auto driver = std::make_unique<VNModBusDriver>(250, nullptr, s);
    VNModBusDriver::m_instance = driver.get();
    const bool sim = isHardwareSim;
    isHardwareSim = true;

    {
        VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        unit.loadMagnetPsu(nullptr);
        VNMagnetGroup* z = unit.getMagnetChannel(QStringLiteral("Z axis"));
        QVERIFY(z);
        QCOMPARE(z->numberPSU(), 3);
        QCOMPARE(z->getHeaterSupply(), z->getMaster());
        QCOMPARE(z->getRampRateTable()->getRateLimit(RRL_MRFA, 10.0f), 3.0f);
        driver->setSimulationSpeed(10.0);

        auto pass = [&] {
            driver->dataPoll();
            now += 2500;
            // The unit's tick over its devices (the unit is not started here).
            for (const QPointer<VNAbstractDevice>& d : unit.getDevices()) {
                d->executeAcquisition();
                d->processAlarms(0xFFFFFFFFu);
            }
        };
        auto sig = [&](const char* name) { return z->getSignalByName(QLatin1String(name))->getValue(); };
        pass();
        QCOMPARE(sig("Mode"), 4.0);  // clamped until told to hold
        z->setHold();
        for (int i = 0; i < 3; ++i)
            pass();
        QVERIFY(!z->isClamped());
        // Open the switch, ramp the magnet to 2 A at the table's 3 A/min.
        z->setHeater(true);
        for (int i = 0; i < 40 && z->switchNotReady(); ++i)
            pass();
        QVERIFY(!z->switchNotReady());
        z->getSignalByName(QStringLiteral("Target rate"))->setValue(3, 1);
        z->getSignalByName(QStringLiteral("SetPoint"))->setValue(2, 1);
        z->rampToSetPoint();
        double last = sig("Current");
        double fastest = 0;
        int i = 0;
        for (; i < 400; ++i) {
            pass();
            fastest = std::max(fastest, std::fabs(sig("Current") - last) / (2500.0 / 60000.0));
            last = sig("Current");
            if (z->getState() == VNMagnetGroup::ST_HOLDING && std::fabs(last - 2) < 0.01)
                break;
        }
        QVERIFY2(i < 400, qPrintable(QString::number(sig("Current"))));
        QVERIFY2(fastest <= 3.0 * 1.001, qPrintable(QString::number(fastest)));
        QVERIFY(std::fabs(driver->simulatedMagnetCurrent(1) - 2.0 / 3.0) < 0.01);
        // Persistent: the switch closes, the leads go to zero, the magnet holds.
        z->setHeater(false);
        for (int k = 0; k < 40 && z->switchNotReady(); ++k)
            pass();
        z->rampToZero();
        for (int k = 0; k < 400 && !(z->getState() == VNMagnetGroup::ST_HOLDING && std::fabs(sig("Current")) < 0.01); ++k)
            pass();
        QVERIFY(std::fabs(sig("Current")) < 0.01);
        QVERIFY(std::fabs(sig("Magnet Current") - 2.0) < 0.02);
        QVERIFY(std::fabs(driver->simulatedMagnetCurrent(1) - 2.0 / 3.0) < 0.01);
        unit.shutdown();
    }
    isHardwareSim = sim;
    VNModBusDriver::m_instance = nullptr;
    driver.reset();
    VNModBusDriver::setSleeper(nullptr);
    VNMagnetClock::set(nullptr);
}

VN_TEST(tst_MagnetSample)
#include "tst_MagnetSample.moc"
