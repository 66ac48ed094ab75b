// The SCPI self-test's valid-value sweep: the sweep over the device tree of
// a simulated temperature sensor "MB1.T1" (waits off) beside the bare
// parse of the very commands it sends (goal: at most 2 times). Counters:
// "commands" the concrete commands of the device tree, "vs_parse" the
// ratio; "tree_commands" and "full_run_s" count the whole live tree's
// concrete commands and how long the sweep takes there at 1 s a value.
// The settings screen's serial sweep: one combination of the six serial
// lists as its result slot takes it (apply, store, save the unit file,
// reopen the serial line of the remote interface, compare) beside saving
// the unit file alone (goal: at most 3 times); "combinations" counts the
// sweep's combinations, "sweep_s" what they take at that rate.
#include "TestScpiParser.h"
#include "TestSettingsScreen.h"
#include "VNAPI.h"
#include "VNAbstractUnit.h"
#include "VNComboBox.h"
#include "VNCommParser.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNInterface.h"
#include "VNScreenManager.h"
#include "VNSignalFactory.h"
#include "VNTestMaster.h"
#include "VNUsbDevice.h"
#include "benchmain.h"
#include "ptypair.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

using namespace VNModel;

namespace {

// The self-test's parser, keeping the commands it sends while asked to.
class RecordingParser : public TestScpiParser
{
public:
    explicit RecordingParser(VNAPIManager& api) : TestScpiParser(api, QString()) {}
    QString parse(const QString& text, int access) override
    {
        if (recording)
            sent << text;
        return TestScpiParser::parse(text, access);
    }
    // The plain parser's answer, not recorded.
    QString bare(const QString& text) { return VNScpiParser::parse(text, 3); }
    bool recording = false;
    QStringList sent;
};

struct SweepBench {
    QTemporaryDir dir;
    std::unique_ptr<VNFakeCardTree> tree;
    std::unique_ptr<VNFileHal> hal;
    std::unique_ptr<VNAbstractUnit> unit;
    std::unique_ptr<VNAPI> api;
    std::unique_ptr<RecordingParser> parser;
    VNScpiItem* devices = nullptr;

    SweepBench()
    {
        // Settings of the host (clock, network) stay untouched.
        isHardwareSim = true;
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("dir.log=logs\n");
        cfg.close();
        VNSignalFactory::getInstance();
        tree = std::make_unique<VNFakeCardTree>();
        tree->addDaughterCard(3, VNFakeCardTree::Temperature, {});
        hal = std::make_unique<VNFileHal>(QDir(tree->slotPath(3)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        VNAbstractDevice::getInstance(unit.get(), QStringLiteral("MB1"), hal.get(), 1, QStringLiteral("T"),
                                      dir.filePath(QStringLiteral("MB1_T1.cfg")), false);
        api = std::make_unique<VNAPI>(nullptr, nullptr);
        api->setUserLevel(ENG);
        parser = std::make_unique<RecordingParser>(*api);
        parser->setSinks([](bool, const QString&) {}, [](const QString&) {});
        parser->setReadBackWait(0);
        devices = parser->getNode(QStringLiteral("DEV"));
    }

    // Concrete commands under node and the values the valid sweep sets at
    // 1 s each (every value at every level from the node's to ENG).
    void count(VNScpiItem* node, int* commands, int* waits)
    {
        if (node != parser->root()) {
            const QStringList concrete = parser->retrieveUIDs(node);
            *commands += int(concrete.size());
            if (node->hasSet() && node->hasGet()) {
                for (const QString& c : concrete) {
                    const int levels = ENG - int(node->userLevel()) + 1;
                    *waits += levels * int(parser->retrieveValues(node, c, true).size());
                }
            }
        }
        for (VNScpiItem* child : node->children())
            count(child, commands, waits);
    }
};

SweepBench& bench()
{
    static SweepBench* b = new SweepBench;
    return *b;
}

void ValidSweepBesideParse(benchmark::State& state)
{
    SweepBench& b = bench();
    int commands = 0;
    int waits = 0;
    b.count(b.devices, &commands, &waits);
    b.parser->sent.clear();
    b.parser->recording = true;
    b.parser->sweepValidValues(b.devices);
    b.parser->recording = false;
    const QStringList sent = b.parser->sent;

    double sweepNs = 0;
    double parseNs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        b.parser->sweepValidValues(b.devices);
        const auto middle = std::chrono::steady_clock::now();
        for (const QString& command : sent)
            benchmark::DoNotOptimize(b.parser->bare(command).constData());
        const auto end = std::chrono::steady_clock::now();
        sweepNs += std::chrono::duration<double, std::nano>(middle - start).count();
        parseNs += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    state.counters["commands"] = commands;
    state.counters["sent"] = double(sent.size());
    state.counters["sweep_us_per_command"] = sweepNs / 1000.0 / double(state.iterations()) / std::max(1, commands);
    state.counters["vs_parse"] = parseNs > 0 ? sweepNs / parseNs : 0;
}
BENCHMARK(ValidSweepBesideParse)->Unit(benchmark::kMillisecond);

// The whole live tree (system trees and the sensor): its concrete commands
// and the valid sweep's time at 1 s a value, the waits alone.
void FullRunAtOneSecondAValue(benchmark::State& state)
{
    SweepBench& b = bench();
    int commands = 0;
    int waits = 0;
    for (auto _ : state) {
        commands = 0;
        waits = 0;
        b.count(b.parser->root(), &commands, &waits);
    }
    state.counters["tree_commands"] = commands;
    state.counters["full_run_s"] = waits;
}
BENCHMARK(FullRunAtOneSecondAValue)->Unit(benchmark::kMillisecond)->Iterations(1);

// The instrument's own unit with no devices, its remote interface on the
// serial line of a pseudo-terminal, and the settings screen's self-test.
struct SerialSettingsBench {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    vntest::PtyPair line;
    std::unique_ptr<TestSettingsScreen> screen;
    VNDataManager* unit = nullptr;
    QString error;

    SerialSettingsBench()
    {
        if (line.path.isEmpty()) {
            error = QStringLiteral("no pseudo-terminal");
            return;
        }
        QFile hal(dir.filePath(QStringLiteral("hal_cfg")));
        QFile cfg(dir.filePath(MANAGER_CONFIG_FILE));
        if (!hal.open(QIODevice::WriteOnly) || !cfg.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("no unit files");
            return;
        }
        hal.write("!hal_manager!\nserial_device=" + line.path.toLocal8Bit() + "\n");
        hal.close();
        cfg.write("dir.log=logs\ncomms.mode=Local\n");
        cfg.close();
        QDir::setCurrent(dir.path());
        delete VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg"))));
        isHardwareSim = true;
        unit = VNDataManager::getInstance();
        if (!unit->load(nullptr)) {
            error = QStringLiteral("the unit did not load");
            return;
        }
        VNUsbDevice::getInstance()->setUsbFlag(false);
        VNGui::VNScreenManager::getInstance(nullptr, nullptr);
        screen = std::make_unique<TestSettingsScreen>();
        // The remote interface goes onto the serial line, as the General
        // tab's Apply puts it there.
        screen->form().tabWidget->setCurrentIndex(VNGui::TAB_GENERAL);
        screen->remoteAccessPicker()->setCurrentValue(QStringLiteral("Daxbus"));
        QMetaObject::invokeMethod(screen.get(), "onApplyBtnClicked", Qt::DirectConnection);
        QCoreApplication::processEvents();
        VNInterface* remote = VNCommParser::getInstance()->mainInterface();
        if (!remote || !remote->interface() || remote->interface()->interfaceType() != 4)
            error = QStringLiteral("the remote interface is not on the serial line");
        screen->form().tabWidget->setCurrentIndex(VNGui::TAB_RS232);
    }
    ~SerialSettingsBench()
    {
        VNCommParser::getInstance()->goLocal();
        screen.reset();
        QDir::setCurrent(previousDir);
    }
    QList<VNGui::VNComboBox*> lists() const
    {
        return {screen->baudPicker(), screen->dataPicker(), screen->parityPicker(),
                screen->stopPicker(),  screen->flowPicker(), screen->daxBusPicker()};
    }
};

void SerialCombinationBesideSave(benchmark::State& state)
{
    SerialSettingsBench b;
    if (!b.error.isEmpty()) {
        state.SkipWithError(qPrintable(b.error));
        return;
    }
    double combinations = 1;
    for (VNGui::VNComboBox* list : b.lists())
        combinations *= double(list->entries().size());
    const QStringList bauds = b.screen->baudPicker()->entries();
    VNTestMaster* master = VNTestMaster::getInstance();
    const int before = int(master->results().size());

    double combinationNs = 0;
    double saveNs = 0;
    int i = 0;
    for (auto _ : state) {
        // Each combination changes the line (two speeds in turn).
        b.screen->baudPicker()->setCurrentValue(bauds.value(i++ % 2));
        const auto start = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(b.screen.get(), "getSerialTestResults", Qt::DirectConnection,
                                  Q_ARG(QString, QString()));
        const auto middle = std::chrono::steady_clock::now();
        b.unit->getAttributes()->saveToFile(b.unit->getConfigFile(), false);
        const auto end = std::chrono::steady_clock::now();
        combinationNs += std::chrono::duration<double, std::nano>(middle - start).count();
        saveNs += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    for (const QString& result : master->results().mid(before)) {
        if (result.startsWith(QLatin1String("FAILED"))) {
            state.SkipWithError(qPrintable(result));
            return;
        }
    }
    const double perCombination = combinationNs / double(state.iterations());
    state.counters["combination_ms"] = perCombination / 1e6;
    state.counters["save_ms"] = saveNs / double(state.iterations()) / 1e6;
    state.counters["vs_save"] = saveNs > 0 ? combinationNs / saveNs : 0;
    state.counters["combinations"] = combinations;
    state.counters["sweep_s"] = combinations * perCombination / 1e9;
}
BENCHMARK(SerialCombinationBesideSave)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
