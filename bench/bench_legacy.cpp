// The legacy protocol's temperature read "R1" and status "X" per command,
// in-process, beside the SCPI read of the same sensor's temperature through
// the same kind of harness as bench_scpi. "vs_scpi" is the time per legacy
// command divided by the SCPI read's; the goal for "R1" is 1 or less.
#include "benchmain.h"

#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNLegacyMessage.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "VNTemperatureSensor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

using namespace VNModel;

namespace {

// A temperature controller with the sensor MB1.T1 (PT100) on a fake card.
struct Unit {
    QTemporaryDir dir;
    // Members are destroyed in reverse order: the parsers go before the VNAPI that scpi was built
    // on, and hal goes before the tree whose slot directory it uses.
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    VNTemperatureSensor* sensor = nullptr;
    std::unique_ptr<VNAPI> api;
    std::unique_ptr<VNScpiParser> scpi;
    std::unique_ptr<VNLegacyMessage> legacy;
    // Mean time of the SCPI read in nanoseconds; 0 means it has not been measured.
    double scpiNs = 0;

    Unit()
    {
        // Relative paths, such as the log directory written below, now resolve inside the
        // temporary directory. This and the configuration file come before the first use of the
        // model's singletons.
        QDir::setCurrent(dir.path());
        QFile cfg(dir.filePath(QStringLiteral("calvane.cfg")));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("dir.log=logs\n");
        cfg.close();
        VNSignalFactory::getInstance();
        tree.addDaughterCard(3, VNFakeCardTree::Temperature,
                             {{QStringLiteral("temp_param"), QString()},
                              {QStringLiteral("board_temperature"), QStringLiteral("0")},
                              {QStringLiteral("meas_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_magnitude"), QStringLiteral("0")},
                              {QStringLiteral("mode"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        // Must name the same slot, 3, that the card was added to.
        hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(3)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        VNDataManager* unit = VNDataManager::getInstance();
        // The cast does not check the type, but a null result stays null, and each benchmark tests
        // sensor before using it.
        sensor = static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
            unit, QStringLiteral("MB1"), hal.get(), 1, QStringLiteral("T"), dir.filePath(QStringLiteral("MB1_T1.cfg")),
            false));
        if (sensor)
            sensor->getSignalByName(QStringLiteral("Temperature"))->setValue(4.2);
        api = std::make_unique<VNAPI>(nullptr, nullptr);
        scpi = std::make_unique<VNScpiParser>(*api);
        legacy = std::make_unique<VNLegacyMessage>();
    }
};

Unit& unit()
{
    // Built on first use and shared by all the benchmarks, which is how scpiNs reaches the legacy
    // ones.
    static Unit u;
    return u;
}

// Runs the command in the benchmark loop and returns the mean nanoseconds per call from its own
// clock, because the ratio needs the figure inside the program. Both protocols pass through the
// same std::function, so that overhead is on both sides.
double timed(benchmark::State& state, const std::function<QString()>& command)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QString reply = command();
        benchmark::DoNotOptimize(reply.constData());
    }
    state.SetItemsProcessed(state.iterations());
    // For example, 2 000 000 ns over 1000 iterations gives 2000 ns.
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           double(state.iterations());
}

void BM_ScpiTemperatureRead(benchmark::State& state)
{
    Unit& u = unit();
    const QString command = QStringLiteral("READ:DEV:MB1.T1:TEMP:SIG:TEMP");
    // One untimed trial makes sure a real reading is timed and not an error reply. On failure
    // scpiNs is left as it was.
    if (!u.sensor || !u.scpi->parse(command, 3).endsWith(QLatin1String("K"))) {
        state.SkipWithError("no sensor reading");
        return;
    }
    // The library may call this function several times while choosing an iteration count; the
    // value of the last run stays.
    u.scpiNs = timed(state, [&] { return u.scpi->parse(command, 3); });
}

void legacyCommand(benchmark::State& state, QString command)
{
    Unit& u = unit();
    // A reply starting with '?' counts as a refusal, and timing it would give a meaningless
    // figure.
    if (!u.sensor || u.legacy->parse(command, 3).startsWith(QLatin1Char('?'))) {
        state.SkipWithError("refused");
        return;
    }
    const double ns = timed(state, [&] { return u.legacy->parse(command, 3); });
    // Left out when the SCPI read was filtered out or failed, which also avoids dividing by zero.
    // 1500 ns against 2000 ns gives 0.75.
    if (u.scpiNs > 0)
        state.counters["vs_scpi"] = ns / u.scpiNs;
}

} // namespace

// Must be registered first: benchmarks run in this order by default, and the two legacy ones need
// its time.
BENCHMARK(BM_ScpiTemperatureRead);
BENCHMARK_CAPTURE(legacyCommand, R1, QStringLiteral("R1"));
BENCHMARK_CAPTURE(legacyCommand, X, QStringLiteral("X"));

VN_BENCHMARK_MAIN_WITH_APP()
