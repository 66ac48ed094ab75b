// The alarm screen's history refresh over two full 2 MiB alarm logs (the
// screen does it every 5 s while the history is shown) beside reading the
// history alone, and the control screen's refresh after a control pass
// beside setting the same texts on plain widgets.
#include "benchmain.h"

#include "VNAbstractUnit.h"
#include "VNAlarmLogsScreen.h"
#include "VNAlarmManager.h"
#include "VNConstants.h"
#include "VNControlLoopCfgScreen.h"
#include "VNFileManager.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace VNModel;

namespace {

class Selector : public VNGui::ScreenSelector
{
public:
    VNAbstractUnit* unit = nullptr;
    VNAbstractUnit* getUnit() override { return unit; }
};

// A unit in a temporary directory whose alarm log and its backup are full.
struct FullLogs {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    std::unique_ptr<VNHalManager> previous;
    std::unique_ptr<VNAbstractUnit> unit;
    Selector selector;
    FullLogs()
    {
        QDir::setCurrent(dir.path());
        QFile cfg(dir.filePath(QStringLiteral("hal_cfg")));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("!hal_manager!\nalarm_log=" + QFile::encodeName(dir.filePath(QStringLiteral("alarm"))) + "\n");
        cfg.close();
        QFile unitCfg(dir.filePath(MANAGER_CONFIG_FILE));
        unitCfg.open(QIODevice::WriteOnly);
        unitCfg.write("dir.log=logs\n");
        unitCfg.close();
        previous.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        selector.unit = unit.get();
        const QByteArray raise = "13.12.2026-07:30:00\tMB1.T1.loop\tOver Temperature\n";
        const QByteArray clear = "13.12.2026-07:30:01\tMB1.T1.loop\tRestored: Over Temperature\n";
        QByteArray block;
        while (block.size() < VNAlarmManager::ALARM_LOG_LIMIT - 200)
            block += raise + clear;
        for (const char* name : {"alarm", "alarm.b"}) {
            QFile log(dir.filePath(QLatin1String(name)));
            log.open(QIODevice::WriteOnly);
            log.write(block);
        }
    }
    ~FullLogs()
    {
        unit.reset();
        delete VNHalManager::replaceInstance(previous.release());
        QDir::setCurrent(previousDir);
    }
};

void BM_HistoricAlarms(benchmark::State& state)
{
    FullLogs logs;
    VNAlarmManager* alarms = VNAlarmManager::ofUnit(logs.unit.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(alarms->getHistoricAlarms());
}
BENCHMARK(BM_HistoricAlarms)->Unit(benchmark::kMillisecond);

void BM_AlarmScreenHistory(benchmark::State& state)
{
    FullLogs logs;
    VNGui::VNAlarmLogsScreen screen(&logs.selector);
    screen.refreshTimer()->stop();
    screen.form().btnHistory->setChecked(true);
    for (auto _ : state)
        screen.updateTable();
}
BENCHMARK(BM_AlarmScreenHistory)->Unit(benchmark::kMillisecond);

// The control screen's pass refresh without a loop is its floor; the plain
// widgets get the texts a pass sets (two toggles and two fields).
void BM_PlainWidgetsPass(benchmark::State& state)
{
    QWidget screen;
    QPushButton heat(&screen), flow(&screen);
    QLineEdit heatField(&screen), flowField(&screen);
    double x = 0;
    for (auto _ : state) {
        x += 0.01;
        heat.setText(QStringLiteral("Auto"));
        flow.setText(QStringLiteral("Manual"));
        heatField.setText(QString::number(x, 'f', 2));
        flowField.setText(QString::number(x, 'f', 2));
    }
}
BENCHMARK(BM_PlainWidgetsPass)->Unit(benchmark::kMicrosecond);

// A copy of the sample unit loaded in hardware simulation: the control
// screen shows the stage loop (MB1.T1 with its heater in Auto).
struct SampleUnit {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    std::unique_ptr<VNHalManager> previous;
    std::unique_ptr<VNAbstractUnit> unit;
    Selector selector;
    bool wasSim = isHardwareSim;
    SampleUnit()
    {
        VNFileManager::copyDirectory(QDir(QStringLiteral(VN_SAMPLE_DIR)), QDir(dir.path()), false);
        QDir::setCurrent(dir.path());
        previous.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
        isHardwareSim = true;
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        unit->load(nullptr);
        unit->start();
        unit->stop();
        unit->wait();
        selector.unit = unit.get();
    }
    ~SampleUnit()
    {
        unit->shutdown();
        unit.reset();
        isHardwareSim = wasSim;
        delete VNHalManager::replaceInstance(previous.release());
        QDir::setCurrent(previousDir);
    }
};

void BM_SweepCompleteUpdate(benchmark::State& state)
{
    SampleUnit sample;
    VNGui::VNControlLoopCfgScreen screen(&sample.selector);
    screen.refreshDataModel();
    if (VNControlLoopCfg* loop = screen.shownLoop())
        loop->setHeaterMode(AUTO);
    sample.unit->executeAcquisition();
    for (auto _ : state)
        screen.sweepCompleteUpdate();
    if (!screen.shownLoop())
        state.SkipWithError("no loop shown");
}
BENCHMARK(BM_SweepCompleteUpdate)->Unit(benchmark::kMicrosecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
