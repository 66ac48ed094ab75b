// One pass of a magnet group of three parallel supplies on the Modbus
// driver's cache (simulated boards, no bus traffic), ramping, beside the
// three supplies' own passes alone. Goals: the group pass under 100 us and
// at most three times the supplies' passes (counter "of_supplies"); the
// pass rebuilds no equation.
#include "benchmain.h"
#include <benchmark/benchmark.h>

#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

using namespace VNModel;

namespace {

struct Axis {
    QTemporaryDir dir;
    // Taken before the constructor body changes the directory, so the destructor can go back to
    // it.
    QString previous = QDir::currentPath();
    std::unique_ptr<VNHalManager> hal;
    std::unique_ptr<VNModBusDriver> driver;
    VNMagnetGroup* group = nullptr;
    QList<VNMagnetPowerSupply*> supplies;

    Axis()
    {
        VNSignalFactory::getInstance();
        QDir::setCurrent(dir.path());
        QFile cfg(dir.filePath("hal_cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("!hal_manager!\n");
        cfg.close();
        hal = std::make_unique<VNHalManager>(dir.filePath("hal_cfg"));
        // Replaces the driver's sleeps with nothing, so its waits cost no time here; the
        // destructor takes the replacement out again.
        VNModBusDriver::setSleeper([](int) {});
        VNModBusDriver::Settings s;
        // The boards are simulated, so the device path below can name a file that nothing creates.
        s.simulation = true;
        s.halManager = hal.get();
        s.device = dir.filePath("no_line");
        driver = std::make_unique<VNModBusDriver>(250, nullptr, s);
        group = new VNMagnetGroup(nullptr, AXIS_Z, -1, QStringLiteral("magnet vector"), QStringLiteral("V"));
        // Addresses 1 to 3 each get a simulated magnet, a HAL and a supply of their own, and all
        // three supplies join the one group.
        for (int a = 1; a <= 3; ++a) {
            driver->setSimulatedMagnet(a, 1.0, 0, 0);
            auto* h = new VNModbusHal(driver.get(), a);
            auto* psu = new VNMagnetPowerSupply(nullptr, QStringLiteral("PSU"), h, a, QStringLiteral("PSU_") + QString::number(a));
            psu->adoptHal(h);
            psu->loadFinalizer();
            supplies << psu;
            group->addPSU(psu, 0);
        }
        group->getAttributes()->insert(QStringLiteral("heater_psu"), supplies[0]->getUID(true));
        group->getAttributes()->insert(QStringLiteral("current_limit"), QStringLiteral("60"));
        group->getRampRateTable()->setRows({{RRL_LRMZ, 0, 100, 1}, {RRL_LRMF, 0, 100, 1}, {RRL_MRFA, 0, 100, 1}});
        group->setHold();
        // Three passes in hold let the group take in the boards' state before the ramp is ordered.
        for (int i = 0; i < 3; ++i)
            pass();
        // The set point of 30 lies below the current limit of 60 set above. The pass after the
        // ramp order lets the group act on it before anything is timed.
        group->getSignalByName(QStringLiteral("SetPoint"))->setValue(30, 1);
        group->rampToSetPoint();
        pass();
    }
    ~Axis()
    {
        // The order matters: the group refers to the supplies, and their HALs were built on the
        // driver, so the driver goes last. The directory is restored before dir, a member, removes
        // the temporary one.
        delete group;
        qDeleteAll(supplies);
        driver.reset();
        VNModBusDriver::setSleeper(nullptr);
        QDir::setCurrent(previous);
    }
    void pass()
    {
        // Refreshes the driver's cache before the group reads it. The benchmarks leave this step
        // out and so time only the work on cached data.
        driver->dataPoll();
        group->executeAcquisition();
        group->processAlarms(0xFFFFFFFFu);
    }
};

Axis& axis()
{
    // Built on first use, before either timed loop, and shared so that both benchmarks work on the
    // same ramping supplies.
    static Axis a;
    return a;
}

// Nanoseconds for one pass over all three supplies, handed from BM_SupplyPasses to BM_GroupPass; 0
// until the former has run.
double s_supplyNs = 0;

void BM_SupplyPasses(benchmark::State& state)
{
    Axis& a = axis();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (VNMagnetPowerSupply* p : a.supplies) {
            p->executeAcquisition();
            p->processAlarms(0xFFFFFFFFu);
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // One iteration covers the three supplies together, so this is not a time per supply.
    s_supplyNs = ns / double(state.iterations());
}
BENCHMARK(BM_SupplyPasses);

void BM_GroupPass(benchmark::State& state)
{
    Axis& a = axis();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        a.group->executeAcquisition();
        a.group->processAlarms(0xFFFFFFFFu);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double per = ns / double(state.iterations());
    // Without a supply time the ratio is left out. As an example, a group pass of 45 us against 20
    // us for the supplies gives 2.25, within the goal of 3.
    if (s_supplyNs > 0)
        state.counters["of_supplies"] = per / s_supplyNs;
    state.counters["us_per_pass"] = per / 1000.0;
}
// Registered after BM_SupplyPasses, because it divides by the time which that one stores.
BENCHMARK(BM_GroupPass);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
