// The magnet screens' cost per poll cycle (offscreen platform, the sample
// style sheet), ten boards on the board simulator behind a pseudo-terminal:
//  - ModbusRefresh: the Modbus status screen's refresh after a poll with
//    every one of its 380 register texts changed, beside a plain
//    QTableWidget given the same 380 texts (goal: at most 1.5 times, and
//    under 1 % of the 250 ms poll: counter "of_poll" at most 0.01);
//  - VectorPass: one pass of three axis groups as the vector home sees it
//    (new current and voltage readings, the mode, heater, clamp, rate-limit
//    and quench notices of each group) and a repaint, beside six bare
//    reading widgets given the same readings and repainted (goal: at most 2
//    times).
#include "benchmain.h"
#include <benchmark/benchmark.h>

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNMagnetVectorHomeScreen.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNModbusScreen.h"
#include "VNPsuRegisters.h"
#include "VNPsuSimulator.h"
#include "VNSignalFactory.h"
#include "VNSignalReadingWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace VNGui;
using VNModel::VNModBusDriver;

namespace {

constexpr int kBoards = 10;
constexpr int kPollMs = 250;

QString sampleStyle()
{
    QFile f(QStringLiteral(VN_SOURCE_DIR "/sample/vn_style.css"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A selector that only names the unit.
class UnitSelector : public ScreenSelector
{
public:
    explicit UnitSelector(VNModel::VNAbstractUnit* unit) : m_unit(unit) {}
    VNModel::VNAbstractUnit* getUnit() override { return m_unit; }

private:
    VNModel::VNAbstractUnit* m_unit;
};

struct Bench {
    QTemporaryDir dir;
    VNPsuSimulator sim;
    std::unique_ptr<VNModel::VNHalManager> hal;
    std::unique_ptr<VNModBusDriver> driver;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    std::unique_ptr<UnitSelector> selector;

    Bench()
    {
        qApp->setStyleSheet(sampleStyle());
        for (int a = 1; a <= kBoards; ++a)
            sim.addBoard(a);
        sim.setPowerChain(dir.filePath("clk").toStdString(), dir.filePath("data").toStdString());
        sim.start(dir.filePath("line").toStdString());
        QFile cfg(dir.filePath("hal_cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("!hal_manager!\nmodbus_device=" + dir.filePath("line").toUtf8() + "\nmagnet_remote_pwr_clk=" +
                  dir.filePath("clk").toUtf8() + "\nmagnet_remote_pwr_data=" + dir.filePath("data").toUtf8() + "\n");
        cfg.close();
        hal = std::make_unique<VNModel::VNHalManager>(dir.filePath("hal_cfg"));
        VNModBusDriver::setSleeper([](int) {});
        VNModBusDriver::Settings s;
        s.halManager = hal.get();
        s.responseTimeoutMs = 100;
        driver = std::make_unique<VNModBusDriver>(kPollMs, nullptr, s);
        VNModBusDriver::m_instance = driver.get();
        driver->dataPoll();

        // Boards 1 to 3 drive the X, Y and Z axes.
        unit = std::make_unique<VNModel::VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        for (int axis = VNModel::AXIS_X; axis <= VNModel::AXIS_Z; ++axis) {
            const int address = axis;
            auto* h = new VNModel::VNModbusHal(driver.get(), address);
            auto* psu = new VNModel::VNMagnetPowerSupply(unit.get(), QStringLiteral("PSU"), h, address,
                                                         dir.filePath(QStringLiteral("PSU_%1").arg(address)));
            psu->adoptHal(h);
            psu->loadFinalizer();
            unit->addDevice(psu);
            unit->getMagnetChannel(VNModel::MagnetAxis_t(axis))->addPSU(psu, 0);
        }
        selector = std::make_unique<UnitSelector>(unit.get());
    }
};

Bench& bench()
{
    static Bench* b = new Bench;
    return *b;
}

// Changes every cached register of every board (the next refresh has 380
// new texts).
void changeRegisters(int round)
{
    for (int a = 1; a <= kBoards; ++a) {
        VNModBusDriver::modbus_boardData_s* board = bench().driver->getBoardData(a);
        if (!board)
            continue;
        for (int r = 0; r < MPS_HOLDING_REG_COUNT; ++r)
            board->holdingRegisters[r] = quint16(round * 7 + r + a);
        for (int r = 0; r < MPS_INPUT_REG_COUNT; ++r)
            board->inputRegisters[r] = quint16(round * 11 + r + a);
    }
}

void BM_ModbusRefresh(benchmark::State& state)
{
    bench();
    VNModbusScreen screen(bench().selector.get());
    screen.show();
    screen.refreshRegisters();
    int round = 0;
    qint64 ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        changeRegisters(++round);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        screen.refreshRegisters();
        ns += t.nsecsElapsed();
    }
    state.counters["texts"] = screen.ui.tableWidget->rowCount() * screen.ui.tableWidget->columnCount();
    state.counters["of_poll"] = double(ns) / double(state.iterations()) / (kPollMs * 1e6);
}
BENCHMARK(BM_ModbusRefresh)->Unit(benchmark::kMicrosecond);

void BM_PlainTableTexts(benchmark::State& state)
{
    const int rows = int(holdingNames.size() + inputNames.size());
    QTableWidget table(rows, kBoards);
    table.resize(460, 181);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kBoards; ++c)
            table.setItem(r, c, new QTableWidgetItem);
    table.show();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int c = 0; c < kBoards; ++c)
            for (int r = 0; r < rows; ++r)
                table.item(r, c)->setText(QString::number(quint32(round * 7 + r + c), 16));
    }
    state.counters["texts"] = rows * kBoards;
}
BENCHMARK(BM_PlainTableTexts)->Unit(benchmark::kMicrosecond);

// The readings and notices of one pass of the three groups.
void groupPass(int round)
{
    for (int axis = VNModel::AXIS_X; axis <= VNModel::AXIS_Z; ++axis) {
        VNModel::VNMagnetGroup* g = bench().unit->getMagnetChannel(VNModel::MagnetAxis_t(axis));
        g->signal(QStringLiteral("Current"))->setValue(0.001 * round + axis, 0);
        g->signal(QStringLiteral("Voltage"))->setValue(0.0001 * round, 0);
        // The group's own state, as its pass announces it (a clamp the
        // group does not hold would flip the panel's buttons every pass).
        emit g->modeChanged();
        emit g->heaterStateChanged(false, false);
        emit g->clamped(g->isClamped());
        emit g->rateLimitExceeded(false);
        emit g->quenched(false, false);
    }
}

void BM_VectorPass(benchmark::State& state)
{
    bench();
    VNMagnetVectorHomeScreen screen(bench().selector.get());
    screen.setupGroups();
    screen.show();
    int round = 0;
    for (auto _ : state) {
        groupPass(++round);
        screen.repaint();
    }
}
BENCHMARK(BM_VectorPass)->Unit(benchmark::kMicrosecond);

void BM_BareReadings(benchmark::State& state)
{
    bench();
    QWidget page;
    page.setFixedSize(480, 272);
    auto* layout = new QVBoxLayout(&page);
    for (int axis = VNModel::AXIS_X; axis <= VNModel::AXIS_Z; ++axis) {
        VNModel::VNMagnetGroup* g = bench().unit->getMagnetChannel(VNModel::MagnetAxis_t(axis));
        for (const char* name : {"Current", "Voltage"}) {
            auto* r = new VNSignalReadingWidget(&page, LAYOUT_STACKED);
            r->setLabelSize(140, 25);
            r->setSignal(g->signal(QLatin1String(name)));
            layout->addWidget(r);
        }
    }
    page.show();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int axis = VNModel::AXIS_X; axis <= VNModel::AXIS_Z; ++axis) {
            VNModel::VNMagnetGroup* g = bench().unit->getMagnetChannel(VNModel::MagnetAxis_t(axis));
            g->signal(QStringLiteral("Current"))->setValue(0.001 * round + axis, 0);
            g->signal(QStringLiteral("Voltage"))->setValue(0.0001 * round, 0);
        }
        page.repaint();
    }
}
BENCHMARK(BM_BareReadings)->Unit(benchmark::kMicrosecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
