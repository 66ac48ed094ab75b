// The alarm manager's cost: raise-and-clear pairs (two log lines, each
// opened, appended and closed, plus the active set and the beeper) beside
// bare appends of the same two lines, and reading the history of two full
// 2 MiB logs (the alarm-log screen reads it every 5 s).
#include "benchmain.h"

#include "VNAlarmManager.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace VNModel;

namespace {

// A manager whose log and buzzer lie in a temporary directory.
struct Alarms {
    QTemporaryDir dir;
    std::unique_ptr<VNHalManager> previous;
    std::unique_ptr<VNAlarmManager> manager;
    Alarms()
    {
        VNSignalFactory::getInstance();
        QDir(dir.path()).mkpath(QStringLiteral("gpio162"));
        QFile cfg(dir.filePath(QStringLiteral("hal_cfg")));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("!hal_manager!\nalarm_log=" + QFile::encodeName(logPath()) +
                  "\nbuzzer=" + QFile::encodeName(dir.filePath(QStringLiteral("gpio162"))) + "\n");
        cfg.close();
        previous.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
        manager = std::make_unique<VNAlarmManager>(QStringLiteral("Bench"));
    }
    ~Alarms()
    {
        manager.reset();
        delete VNHalManager::replaceInstance(previous.release());
    }
    QString logPath() const { return dir.filePath(QStringLiteral("alarm")); }
};

void BM_RaiseAndClear(benchmark::State& state)
{
    Alarms alarms;
    // A few alarms stay active, as on an instrument with a fault or two.
    alarms.manager->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Sensor Open"), 2);
    alarms.manager->saveLog(QStringLiteral("DB2.H1"), QStringLiteral("Open Circuit"), 3);
    const QString uid = QStringLiteral("MB1.T1.loop");
    const QString type = QStringLiteral("Over Temperature");
    for (auto _ : state) {
        alarms.manager->saveLog(uid, type, 5);
        alarms.manager->restoreLog(uid, type);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RaiseAndClear)->Unit(benchmark::kMicrosecond);

// The same two lines, each opened, appended and closed, nothing else.
void BM_BareAppends(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("alarm"));
    const QByteArray raise = "13.12.2026-07:30:00\tMB1.T1.loop\tOver Temperature\n";
    const QByteArray clear = "13.12.2026-07:30:00\tMB1.T1.loop\tRestored: Over Temperature\n";
    for (auto _ : state) {
        for (const QByteArray* line : {&raise, &clear}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
            file.write(*line);
            file.close();
        }
        if (QFile(path).size() > VNAlarmManager::ALARM_LOG_LIMIT)
            QFile::remove(path);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppends)->Unit(benchmark::kMicrosecond);

void BM_HistoryOfTwoFullLogs(benchmark::State& state)
{
    Alarms alarms;
    QByteArray log;
    const QByteArray line = "13.12.2026-07:30:00\tDB4.T1\tRestored: Sensor Open\n";
    while (log.size() + line.size() <= VNAlarmManager::ALARM_LOG_LIMIT)
        log += line;
    for (const QString& path : {alarms.logPath(), alarms.logPath() + QStringLiteral(".b")}) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(log);
    }
    qsizetype lines = 0;
    for (auto _ : state)
        lines = alarms.manager->getHistoricAlarms().size();
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_HistoryOfTwoFullLogs)->Unit(benchmark::kMillisecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
