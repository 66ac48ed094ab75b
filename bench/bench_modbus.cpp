// The Modbus driver against the board simulator on a pseudo-terminal, which
// answers at once:
//  - one poll cycle of one board (input and holding block read, cache
//    updated), beside the time those frames take on the instrument's line
//    (115200 8N1: 132 bytes of 10 bits plus four 3.5-character gaps, about
//    12.7 ms); counter "of_line_time" is the ratio (goal: at most 0.05);
//  - the same two reads through bare libmodbus, for reference;
//  - a cache read while another thread runs poll cycles without a pause,
//    beside the same read with the driver idle (goal: about the same);
//  - one unit pass of a three-board magnet group (the poll cycle, the
//    supplies' and the group's passes) with all boards answering, and with
//    one board silent; counter "timeout_ms" is the line's response time-out
//    (goal: the silent case at most 1.2 times the other plus one time-out).
#include "benchmain.h"
#include <benchmark/benchmark.h>

#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNSignalFactory.h"
#include "VNPsuSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using VNModel::VNHalManager;
using VNModel::VNModBusDriver;

namespace {

constexpr double kLineSeconds = (132.0 * 10.0 + 4 * 3.5 * 10.0) / 115200.0;

// Starts the simulator's line with its power chain in dir; the HAL manager
// that names them.
std::unique_ptr<VNHalManager> startLine(VNPsuSimulator& sim, const QTemporaryDir& dir)
{
    sim.setPowerChain(dir.filePath("clk").toStdString(), dir.filePath("data").toStdString());
    sim.start(dir.filePath("line").toStdString());
    QFile cfg(dir.filePath("hal_cfg"));
    cfg.open(QIODevice::WriteOnly);
    cfg.write("!hal_manager!\nmodbus_device=" + dir.filePath("line").toUtf8() + "\nmagnet_remote_pwr_clk=" +
              dir.filePath("clk").toUtf8() + "\nmagnet_remote_pwr_data=" + dir.filePath("data").toUtf8() + "\n");
    cfg.close();
    return std::make_unique<VNHalManager>(dir.filePath("hal_cfg"));
}

struct Line {
    QTemporaryDir dir;
    VNPsuSimulator sim;
    std::unique_ptr<VNHalManager> hal;
    std::unique_ptr<VNModBusDriver> driver;

    Line()
    {
        sim.addBoard(1);
        hal = startLine(sim, dir);
        VNModBusDriver::setSleeper([](int) {});
        VNModBusDriver::Settings s;
        s.halManager = hal.get();
        s.responseTimeoutMs = 100;
        driver = std::make_unique<VNModBusDriver>(250, nullptr, s);
    }
};

Line& line()
{
    static Line* l = new Line;
    return *l;
}

void BM_PollCycleOneBoard(benchmark::State& state)
{
    VNModBusDriver* d = line().driver.get();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        d->dataPoll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["of_line_time"] = seconds / double(state.iterations()) / kLineSeconds;
    state.counters["line_ms"] = kLineSeconds * 1000;
}
BENCHMARK(BM_PollCycleOneBoard)->Unit(benchmark::kMicrosecond);

void BM_RawLibmodbusTwoReads(benchmark::State& state)
{
    line();
    modbus_t* ctx = modbus_new_rtu(line().dir.filePath("line").toLocal8Bit().constData(), 115200, 'N', 8, 1);
    modbus_connect(ctx);
    modbus_set_slave(ctx, 1);
    uint16_t regs[27];
    for (auto _ : state) {
        benchmark::DoNotOptimize(modbus_read_input_registers(ctx, 0, 27, regs));
        benchmark::DoNotOptimize(modbus_read_registers(ctx, 0, 26, regs));
    }
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_RawLibmodbusTwoReads)->Unit(benchmark::kMicrosecond);

void cacheReads(benchmark::State& state, bool busy)
{
    VNModBusDriver* d = line().driver.get();
    std::atomic<bool> stop{false};
    std::thread poller;
    if (busy)
        poller = std::thread([&] {
            while (!stop)
                d->dataPoll();
        });
    for (auto _ : state)
        benchmark::DoNotOptimize(d->getLongInputRegister(1, 4));
    stop = true;
    if (poller.joinable())
        poller.join();
}
void BM_CacheReadIdle(benchmark::State& state) { cacheReads(state, false); }
void BM_CacheReadDuringCycles(benchmark::State& state) { cacheReads(state, true); }
BENCHMARK(BM_CacheReadIdle);
BENCHMARK(BM_CacheReadDuringCycles);

constexpr int kGroupTimeoutMs = 100;

// Three boards on the line, one supply each, in a parallel group.
struct GroupLine {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    VNPsuSimulator sim;
    std::unique_ptr<VNHalManager> hal;
    std::unique_ptr<VNModBusDriver> driver;
    VNModel::VNMagnetGroup* group = nullptr;
    QList<VNModel::VNMagnetPowerSupply*> supplies;

    GroupLine()
    {
        VNModel::VNSignalFactory::getInstance();
        QDir::setCurrent(dir.path());
        for (int a = 1; a <= 3; ++a)
            sim.addBoard(a);
        hal = startLine(sim, dir);
        VNModBusDriver::setSleeper([](int) {});
        VNModBusDriver::Settings s;
        s.halManager = hal.get();
        s.responseTimeoutMs = kGroupTimeoutMs;
        driver = std::make_unique<VNModBusDriver>(250, nullptr, s);
        group = new VNModel::VNMagnetGroup(nullptr, VNModel::AXIS_Z, -1, QStringLiteral("magnet vector"),
                                           QStringLiteral("V"));
        for (int a = 1; a <= 3; ++a) {
            auto* h = new VNModel::VNModbusHal(driver.get(), a);
            auto* psu = new VNModel::VNMagnetPowerSupply(nullptr, QStringLiteral("PSU"), h, a,
                                                         QStringLiteral("PSU_") + QString::number(a));
            psu->adoptHal(h);
            psu->loadFinalizer();
            supplies << psu;
            group->addPSU(psu, 0);
        }
        group->getAttributes()->insert(QStringLiteral("heater_psu"), supplies[0]->getUID(true));
        group->setHold();
        for (int i = 0; i < 3; ++i)
            pass();
    }
    void pass()
    {
        driver->dataPoll();
        for (VNModel::VNMagnetPowerSupply* p : supplies) {
            p->executeAcquisition();
            p->processAlarms(0xFFFFFFFFu);
        }
        group->executeAcquisition();
        group->processAlarms(0xFFFFFFFFu);
    }
};

GroupLine& groupLine()
{
    static GroupLine* g = new GroupLine;
    return *g;
}

void groupPass(benchmark::State& state, bool oneSilent)
{
    GroupLine& g = groupLine();
    g.sim.setFaults(1, oneSilent ? VNPsuSimulator::FaultSilent : 0);
    for (int i = 0; i < 3; ++i)  // lost, or back again
        g.pass();
    for (auto _ : state)
        g.pass();
    state.counters["timeout_ms"] = kGroupTimeoutMs;
}
void BM_GroupPassAllAnswering(benchmark::State& state) { groupPass(state, false); }
void BM_GroupPassOneSilent(benchmark::State& state) { groupPass(state, true); }
BENCHMARK(BM_GroupPassAllAnswering)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupPassOneSilent)->Unit(benchmark::kMillisecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
