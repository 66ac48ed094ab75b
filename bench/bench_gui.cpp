// The touch panel's responsiveness (offscreen platform):
//  - ScreenSwitch: showScreenByIndex between busy pages (six fed tiles
//    each), repainted, beside a bare QStackedWidget of the same pages;
//  - Repaint: page 1 with six fed tiles under the sample style sheet, beside
//    the same tree without a style sheet;
//  - EventBudget: scripted switches, typing, picks and questions while 18
//    tiles are fed at 4 Hz from a unit thread; every event is timed in
//    QApplication::notify and the longest and the 99th percentile reported
//    (counters "longest_ms" and "p99_ms").
#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "VNAbstractSignal.h"
#include "VNChannel.h"
#include "VNChannelSummaryWidget.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNHomeScreen.h"
#include "VNPopupPolicy.h"
#include "VNScreenManager.h"
#include "VNSignalFactory.h"
#include "VNTransparentLabelWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace VNGui;

namespace {

// Records how long each event delivery takes while timing is on. An event sent from inside another
// handler gets its own sample, and its time is also part of the outer one. The vector has no lock,
// which holds because the feeder thread only posts events and delivers none itself.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool timing = false;
    std::vector<qint64> ns;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!timing)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        ns.push_back(t.nsecsElapsed());
        return r;
    }
};

TimedApplication* app()
{
    // The unchecked cast relies on the main macro at the end of the file being given
    // TimedApplication.
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

QString sampleStyle()
{
    // An unreadable file yields an empty string, which means no style sheet.
    QFile f(QStringLiteral(VN_SOURCE_DIR "/sample/vn_style.css"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Signals behind the unit's first 18 channels.
std::vector<std::unique_ptr<VNModel::VNAbstractSignal>>& feeds()
{
    static std::vector<std::unique_ptr<VNModel::VNAbstractSignal>> list;
    // Filled on the first call, which must come from the GUI thread: the signals then belong to
    // that thread, and Feeder later only reads the finished list. panel() ensures this by calling
    // feeds() before any feeder starts.
    if (list.empty()) {
        VNModel::VNAbstractUnit* unit = VNModel::VNDataManager::getInstance();
        for (int i = 0; i < 18; ++i) {
            list.emplace_back(new VNModel::VNAbstractSignal(nullptr, QStringLiteral("bg.T%1").arg(i), QString(),
                                                            QString::number(4.2 + i)));
            unit->getChannel(i)->configureChannel(nullptr, list.back().get());
        }
    }
    return list;
}

VNScreenManager* panel()
{
    static VNScreenManager* manager = [] {
        // The channels get their signals before the screen manager is created.
        feeds();
        VNScreenManager* m = VNScreenManager::getInstance(nullptr);
        m->move(0, 0);
        m->show();
        // Delivers the pending show and paint events now, so they don't fall into the first timed
        // iteration.
        QApplication::processEvents();
        return m;
    }();
    return manager;
}

void feedTiles(double v)
{
    // Emits the reading notice directly, without setting a value on the signal, so the cost
    // measured is that of the receivers.
    for (auto& s : feeds())
        emit s->newScaledReading(v);
}

void BM_ScreenSwitch(benchmark::State& state)
{
    VNScreenManager* m = panel();
    int i = 0;
    for (auto _ : state) {
        feedTiles(i);
        m->showScreenByIndex(i % 3);
        // repaint() paints at once, whereas update() would leave the painting to an event loop
        // that this benchmark doesn't run.
        m->repaint();
        ++i;
    }
}

// The baseline uses three pages of six tiles without a channel, so nothing is fed to them.
void BM_BareStackSwitch(benchmark::State& state)
{
    QStackedWidget stack;
    stack.setFixedSize(480, 272);
    for (int p = 0; p < 3; ++p) {
        auto* page = new QWidget;
        for (int t = 0; t < 6; ++t) {
            auto* tile = new VNChannelSummaryWidget(page, nullptr);
            // Three columns by two rows with 4-pixel gaps: tile 4 lands at x = 164, y = 124, and
            // the last column ends at 472 of 480.
            tile->setGeometry(8 + (t % 3) * 156, 8 + (t / 3) * 116, 152, 112);
        }
        stack.addWidget(page);
    }
    stack.show();
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        stack.setCurrentIndex(i % 3);
        stack.repaint();
        ++i;
    }
}

void BM_Repaint(benchmark::State& state)
{
    const bool styled = state.range(0) != 0;
    qApp->setStyleSheet(styled ? sampleStyle() : QString());
    VNScreenManager* m = panel();
    m->showScreenByIndex(0);
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        // The reading moves by 0.01 per iteration so that the tiles are given a new value before
        // each repaint.
        feedTiles(i++ * 0.01);
        m->repaint();
    }
    state.SetLabel(styled ? "sample style sheet" : "no style sheet");
    // The style sheet belongs to the whole application, so it is cleared for the benchmarks that
    // follow.
    qApp->setStyleSheet(QString());
}

// A unit thread that feeds the 18 tiles at 4 Hz (queued to the GUI thread).
class Feeder : public QThread
{
public:
    // Set by the GUI thread and looked at once per cycle, so the thread may take about 250 ms to
    // end.
    std::atomic<bool> stop{false};
    void run() override
    {
        double v = 0;
        while (!stop.load()) {
            for (auto& s : feeds())
                QMetaObject::invokeMethod(s.get(), [p = s.get(), v] { emit p->newScaledReading(v); },
                                          Qt::QueuedConnection);
            v += 0.25;
            QThread::msleep(250);
        }
    }
};

void BM_EventBudget(benchmark::State& state)
{
    setPopupsAnswerable(1);
    VNTransparentLabelWidget::setLockDuration(1);
    qApp->setStyleSheet(sampleStyle());
    VNScreenManager* m = panel();
    Feeder feeder;
    feeder.start();
    VNLineEdit edit(nullptr);
    for (auto _ : state) {
        // Each iteration starts afresh, so the figures below describe the last one; the
        // registration asks for exactly one.
        app()->ns.clear();
        app()->timing = true;
        for (int round = 0; round < 4; ++round) {
            // The four rounds visit home screens 0, 1, 2 and 0. These direct calls are not sampled
            // themselves; they count through the events they cause.
            m->displayHomeScreen(HOME_SCREEN_NAMES[round % 3], true);
            QApplication::processEvents();
            VNKeyboardWidget* k = VNKeyboardWidget::getAlphaNumericKeyboard(m, &edit, true);
            k->setVisible(true);
            for (int key : {KEY_2, KEY_3, KEY_4, KEY_RET})
                k->onKeyClicked(key);
            // The close must be scheduled before exec(), which blocks: the timer fires inside the
            // dialog's own event loop and ends it.
            QTimer::singleShot(20, [] { VNComboBoxDialog::closeDialog(); });
            VNComboBoxDialog::getStringComboBox(m, QStringLiteral("Pick"),
                                                {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                                                QStringLiteral("B"), false, QAbstractItemView::SingleSelection)
                ->exec();
            QTimer::singleShot(20, [] { VNConfirmDialog::closeDialog(); });
            VNConfirmDialog::displayConfirmMessage(m, QStringLiteral("Question"), QStringLiteral("Go on?"));
            QElapsedTimer idle;
            idle.start();
            // 300 ms is longer than the feeder's 250 ms period, so each round normally includes a
            // feed of all 18 tiles.
            while (idle.elapsed() < 300)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        app()->timing = false;
    }
    feeder.stop = true;
    // The thread must have finished before feeder goes out of scope, since destroying a running
    // QThread aborts the program.
    feeder.wait();
    std::vector<qint64> ns = app()->ns;
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["events"] = double(ns.size());
        state.counters["longest_ms"] = double(ns.back()) / 1e6;
        // The index is truncated: 250 samples give 247, the third longest. Sorting beforehand is
        // what makes this and back() meaningful.
        state.counters["p99_ms"] = double(ns[std::min(ns.size() - 1, size_t(double(ns.size()) * 0.99))]) / 1e6;
    }
    qApp->setStyleSheet(QString());
    setPopupsAnswerable(-1);
    VNTransparentLabelWidget::setLockDuration(0);
}

} // namespace

BENCHMARK(BM_ScreenSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStackSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
// A single iteration already runs four rounds of at least 300 ms each, so the library is kept from
// repeating it.
BENCHMARK(BM_EventBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

VN_BENCHMARK_MAIN_WITH_WIDGETS(TimedApplication)
