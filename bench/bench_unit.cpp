// The unit tick and start-up.
//
// BM_UnitTick: one tick of a local unit whose device list holds 8 template
// devices on 8 simulated cards, 50 file-HAL signals in all; the counter
// "pct_of_250ms" is the tick's share of the default period (goal < 0.5 %).
// BM_DirectReads: 50 plain reads of the same files (open, read, parse); the
// tick should cost at most twice that.
// BM_Startup / BM_BareStart: the start-up function on a fresh copy of the
// sample unit, beside the bare start (application and signal factory),
// each measured by build/bin/vn_startup_probe at its first event-loop turn:
// "start_ms" (goal < 1000) and "rss_mb" (goal < 40).
//
// Run with TMPDIR on a tmpfs (TMPDIR=/dev/shm build/bin/bench_unit).
#include <benchmark/benchmark.h>

#include "benchmain.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNSignalFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

using namespace VNModel;

namespace {

constexpr int kCards = 8;
constexpr int kSignals = 50;

// Signals of card n (1..8): 6 each, the last two cards 7.
int signalsOf(int card) { return card > kCards - 2 ? 7 : 6; }

struct UnitBench {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    VNFakeCardTree tree;
    std::vector<std::unique_ptr<VNFileHal>> hals;
    std::unique_ptr<VNAbstractUnit> unit;
    QStringList files;

    UnitBench()
    {
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("dir.log=logs\nmode=temperature\n");
        cfg.close();
        VNSignalFactory::getInstance();
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        QDir().mkpath(QStringLiteral("templates"));
        for (int card = 1; card <= kCards; ++card) {
            QMap<QString, QString> values;
            QByteArray text = "<hal>\n$" + tree.boardName(VNFakeCardTree::slotChipSelect(card)).toUtf8() +
                              "\n</hal>\n<signals>\n";
            for (int s = 0; s < signalsOf(card); ++s) {
                const QString key = QStringLiteral("p") + QString::number(s);
                values.insert(key, QString::number(card * 10 + s) + QStringLiteral(".5"));
                text += "__.S" + QByteArray::number(s) + "(Float)<" +
                        tree.boardName(VNFakeCardTree::slotChipSelect(card)).toUtf8() + "{" + key.toUtf8() +
                        "}>:=x\n";
                files << QDir(tree.slotPath(card)).filePath(key);
            }
            text += "</signals>\n";
            tree.addDaughterCard(card, VNFakeCardTree::Temperature, values);
            hals.push_back(std::make_unique<VNFileHal>(QDir(tree.slotPath(card)), QStringLiteral("board_type"),
                                                       QStringLiteral("board_text")));
            const QString name = QStringLiteral("Card") + QString::number(card);
            QFile t(QStringLiteral("templates/") + name);
            t.open(QIODevice::WriteOnly);
            t.write(text);
            t.close();
            unit->addDevice(VNAbstractDevice::getInstance(unit.get(), name, nullptr, -1, QStringLiteral("X"),
                                                          name + QStringLiteral("_cfg"), false));
        }
        // The unit becomes Connected in its thread; the ticks are then run
        // here, with the thread ended.
        unit->start();
        unit->stop();
        unit->wait(5000);
    }
    ~UnitBench()
    {
        unit->shutdown();
        unit.reset();
        hals.clear();
        QDir::setCurrent(previous);
    }
};

void BM_UnitTick(benchmark::State& state)
{
    UnitBench b;
    int acquired = 0;
    for (const QPointer<VNAbstractDevice>& device : b.unit->getDevices())
        acquired += device ? int(device->getSignalList(false).size()) : 0;
    if (acquired != kSignals || b.unit->getConnectionState() != VNAbstractUnit::STATE_CONNECTED) {
        state.SkipWithError("the unit is not set up");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        b.unit->executeAcquisition();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["signals"] = acquired;
    state.counters["pct_of_250ms"] = total / double(state.iterations()) / 0.250 * 100.0;
}
BENCHMARK(BM_UnitTick)->Unit(benchmark::kMicrosecond);

void BM_DirectReads(benchmark::State& state)
{
    UnitBench b;
    double sum = 0;
    for (auto _ : state) {
        for (const QString& path : std::as_const(b.files)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                sum += f.readAll().trimmed().toDouble();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["files"] = double(b.files.size());
}
BENCHMARK(BM_DirectReads)->Unit(benchmark::kMicrosecond);

// One start of the probe in a fresh directory; false when it did not report.
bool probe(bool bare, double* ms, double* rssMb)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vn_startup_probe"));
    QTemporaryDir dir;
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(VN_SAMPLE_DIR "/."), dir.path()});
    if (!copy.waitForFinished(10000) || copy.exitCode() != 0)
        return false;
    QProcess child;
    child.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CALVANE_NETWORK"), QStringLiteral("off"));
    env.insert(QStringLiteral("CALVANE_HOST_ROOT"), dir.path());
    child.setProcessEnvironment(env);
    child.start(program, bare ? QStringList{QStringLiteral("bare")} : QStringList{});
    if (!child.waitForFinished(30000))
        return false;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("started ms=([0-9.]+) rss_kb=([0-9]+)"))
                                          .match(QString::fromUtf8(child.readAllStandardOutput()));
    if (!m.hasMatch())
        return false;
    *ms = m.captured(1).toDouble();
    *rssMb = m.captured(2).toDouble() / 1024.0;
    return true;
}

void startBench(benchmark::State& state, bool bare)
{
    double ms = 0, rss = 0, sumMs = 0, maxRss = 0;
    for (auto _ : state) {
        if (!probe(bare, &ms, &rss)) {
            state.SkipWithError("vn_startup_probe did not report (build it with the tests)");
            return;
        }
        sumMs += ms;
        maxRss = std::max(maxRss, rss);
    }
    state.counters["start_ms"] = sumMs / double(state.iterations());
    state.counters["rss_mb"] = maxRss;
}

void BM_Startup(benchmark::State& state) { startBench(state, false); }
void BM_BareStart(benchmark::State& state) { startBench(state, true); }
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareStart)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
