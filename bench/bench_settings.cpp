// The settings screen (offscreen platform):
//  - Build: constructing the whole screen beside its form's setupUi alone
//    (target: at most 3 times);
//  - OpenAndSwitch: opening it and each of the eleven tab switches, each
//    repainted (target: under one frame, 16 ms, per switch);
//  - SaveRestorePoint: a 300-file, 2 MB configuration saved as a restore
//    point (staged, checked, synced, renamed) beside a plain recursive copy
//    of the same tree (target: at most 1.5 times).
#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "VNDataManager.h"
#include "VNRestorePoint.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSignalFactory.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace VNGui;

namespace {

// The directory is made on the first call and removed with its contents when the static is
// destroyed at exit. The working directory, the configuration tree and both backup targets lie in
// it.
QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

VNScreenManager* manager()
{
    static VNScreenManager* m = [] {
        // Must come before the first getInstance calls, so that relative paths used from then on
        // resolve in the temporary directory.
        QDir::setCurrent(workDir().path());
        VNScreenManager* made = VNScreenManager::getInstance(VNModel::VNDataManager::getInstance());
        made->show();
        return made;
    }();
    return m;
}

void BM_BuildScreen(benchmark::State& state)
{
    VNScreenManager* m = manager();
    for (auto _ : state) {
        auto* screen = new VNSettingsScreen(m);
        benchmark::DoNotOptimize(screen);
        state.PauseTiming();
        // removeWidget only takes a page out of the stack and does not delete it, hence the
        // explicit delete; otherwise screens would pile up from pass to pass. Both steps are kept
        // out of the measured time.
        m->stack()->removeWidget(screen);
        delete screen;
        state.ResumeTiming();
    }
}

void BM_SetupUiAlone(benchmark::State& state)
{
    for (auto _ : state) {
        // Owns the widgets setupUi creates and frees them at the end of each pass, inside the
        // timed part.
        QWidget root;
        Ui_VNSettingsScreen form;
        form.setupUi(&root);
        benchmark::DoNotOptimize(form.tabWidget);
    }
}

void BM_OpenAndSwitch(benchmark::State& state)
{
    VNScreenManager* m = manager();
    VNSettingsScreen* settings = m->getSettingsInstance();
    const int tab = int(state.range(0));
    for (auto _ : state) {
        // A negative argument selects the opening of the screen, 0 and up the tab of that index.
        if (tab < 0)
            m->displaySettingsScreen();
        else
            settings->showTab(tab);
        // repaint() paints at once instead of queueing an update, and processEvents() then handles
        // what the switch posted, so both count towards the measured time.
        settings->repaint();
        QCoreApplication::processEvents();
    }
    settings->showTab(TAB_GENERAL);
}

// The configuration tree: 300 files of about 7 kB in the five directories.
QString configuration()
{
    static QString base = [] {
        const QString dir = workDir().filePath(QStringLiteral("config"));
        const QStringList trees = VNModel::configurationDirectories();
        const QByteArray body(7000, 'x');
        for (int i = 0; i < 300; ++i) {
            // The list needs at least five entries. As 5 and 3 share no factor, the files spread
            // evenly over 15 subdirectories, 20 in each; file 7 goes to sub1 of the third tree.
            const QString path = QStringLiteral("%1/%2/sub%3/file%4.dat").arg(dir, trees.at(i % 5)).arg(i % 3).arg(i);
            // Opening a file for writing does not create its missing parent directories.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(body);
        }
        QFile cfg(dir + QStringLiteral("/calvane.cfg"));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("mode=temperature\n");
        return dir;
    }();
    return base;
}

// Recurses into directories and stops at the first failure, leaving what was copied so far in
// place.
bool plainCopy(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& info : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir() ? !plainCopy(info.filePath(), target) : !QFile::copy(info.filePath(), target))
            return false;
    }
    return true;
}

void BM_SaveRestorePoint(benchmark::State& state)
{
    const QString source = configuration();
    const QString target = workDir().filePath(QStringLiteral("backups/point"));
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass saves to a path that does not exist yet; the removal is not timed.
        QDir(target).removeRecursively();
        state.ResumeTiming();
        if (!VNModel::saveRestorePoint(source, target))
            state.SkipWithError("save failed");
    }
}

void BM_PlainCopy(benchmark::State& state)
{
    const QString source = configuration();
    const QString target = workDir().filePath(QStringLiteral("backups/plain"));
    for (auto _ : state) {
        state.PauseTiming();
        // QFile::copy refuses to overwrite, so without this the second pass would fail on the
        // first pass's files.
        QDir(target).removeRecursively();
        state.ResumeTiming();
        if (!plainCopy(source, target))
            state.SkipWithError("copy failed");
    }
}

} // namespace

BENCHMARK(BM_BuildScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetupUiAlone)->Unit(benchmark::kMillisecond);
// Twelve runs: -1 for opening, then 0 to 10 for the eleven tabs.
BENCHMARK(BM_OpenAndSwitch)->DenseRange(-1, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRestorePoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
