// The plot screen: its graph "Plot" at lock level 4 with the signal
// selection open, the home action (the selection stays open on an empty
// graph), the selection reopened when the empty plot is shown again, a
// press on the plot restarting the activity timers, and the background
// picture reset. The plot's menu as a user pops it (a right press, or a
// double tap at lock level 4): "Settings..." and "Exit" only, the selection
// and the home screen behind them. The selection over the sample unit's
// devices: Cancel on the empty plot goes home, the picked signals are
// plotted live.
#include "testmain.h"
#include "plotchecks.h"
#include "paneltestkit.h"
#include "simulatedtime.h"
#include "textrecorder.h"

#include "../SampleFixture.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNComboBox.h"
#include "VNGraph.h"
#include "VNHomeScreen.h"
#include "VNLegend.h"
#include "VNMenu.h"
#include "VNPlotScreen.h"
#include "VNScreenManager.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNProfile.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QImage>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

using namespace VNGui;
using namespace paneltest;

namespace {

class Selector : public ScreenSelector
{
public:
    int homes = 0;
    void displayCurrentHomeScreen() override { ++homes; }
};

const VNScreenKind* plotRow()
{
    for (const VNScreenKind& kind : screenKinds()) {
        if (kind.name == PLOT_SCREEN_NAME)
            return &kind;
    }
    return nullptr;
}

// A press and a release of a button at a point of the plot screen's graph,
// through the window system.
void click(VNPlotScreen& screen, Qt::MouseButton button, QPointF at)
{
    const QPoint p = screen.graph()->mapTo(&screen, at.toPoint());
    QTest::mousePress(screen.windowHandle(), button, Qt::NoModifier, p);
    QTest::mouseRelease(screen.windowHandle(), button, Qt::NoModifier, p);
    QCoreApplication::processEvents();
}

QStringList texts(const QMenu* menu)
{
    QStringList list;
    for (QAction* action : menu->actions())
        list << action->text();
    return list;
}

} // namespace

class tst_PlotScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNModel::VNSignalFactory::getInstance(); }

    void emptyGraphHome()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        VNModel::VNGraph* graph = screen.graph();
        QVERIFY(graph);
        QCOMPARE(graph->objectName(), QStringLiteral("Plot"));
        QCOMPARE(graph->parentWidget(), &screen);
        QCOMPARE(graph->getLockType(), 4);
        QCOMPARE(screen.size(), QSize(480, 272));
        QCOMPARE(screen.inactivityTimer()->interval(), PLOT_SCREEN_TIMEOUT);
        QVERIFY(graph->getSignalSelector());
        QVERIFY(graph->getSignalSelector()->isVisibleTo(graph));
        graph->executeHomeMethod();
        QCOMPARE(selector.homes, 1);
        QVERIFY(graph->getSignalSelector()->isVisibleTo(graph));
    }

    // Shown again while empty, the plot opens its selection again; the row
    // that built it does not open it twice.
    void reopenedSelection()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        const VNScreenKind* row = plotRow();
        QVERIFY(row && row->make && row->prepare);
        VNSignalConfig* selection = screen.graph()->getSignalSelector();
        selection->hide();
        VNScreenRequest request;
        request.built = true;
        row->prepare(&screen, request);
        QVERIFY(!selection->isVisibleTo(screen.graph()));
        request.built = false;
        row->prepare(&screen, request);
        QVERIFY(selection->isVisibleTo(screen.graph()));
    }

    void activityRestart()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        VNAbstractScreen::dimTimer()->stop();
        screen.graph()->getSignalSelector()->hide();
        const QPointF p(200, 100);
        QMouseEvent press(QEvent::MouseButtonPress, p, screen.graph()->mapToGlobal(p), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen.graph(), &press);
        QVERIFY(VNAbstractScreen::dimTimer()->isActive());
    }

    // The plot as a user sees it with one trace.
    void screenshot()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        screen.graph()->getSignalSelector()->hide();
        VNModel::VNAbstractSignal signal(nullptr, QStringLiteral("tps.Temperature"), QStringLiteral("Kelvin"),
                                         QStringLiteral("4.2"));
        VNModel::VNProfile* history = signal.getHistory(true);
        history->clear();
        const qint64 now = VNModel::VNAbstractSignal::getCurrentMSecs();
        for (int i = 0; i < 300; ++i)
            history->insertSample(4.2 + 0.3 * std::sin(i / 20.0), double(now - (300 - i) * 1000));
        new VNModel::VNTrace(&signal, screen.graph(), QPen(Qt::yellow), QStringLiteral("Legend&Value"),
                             VNModel::VNLegendOptions::LAYOUT_BAR, 0);
        screen.graph()->grab();
        screen.graph()->getTraceManager()->autoRangeOffset();
        const QImage image = screen.grab().toImage();

        const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
        QDir().mkpath(dir);
        QVERIFY(image.save(dir + QStringLiteral("/plot_screen-trace.png")));
        QCOMPARE(image.size(), QSize(480, 272));
    }

    // After two minutes of data of two signals (a temperature, and a power
    // around zero on an axis of its own), as a technician reads the plot:
    // the time axis is labelled, zero reads "0.0" and never "-0.0", each
    // axis shows its unit, and the traces span the plot's width (they drew
    // over a part of it, without time labels).
    void twoMinutesOfData()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        VNModel::VNGraph* graph = screen.graph();
        graph->getSignalSelector()->hide();
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        VNModel::VNAbstractSignal temperature(nullptr, QStringLiteral("tpm.Temperature"), QStringLiteral("Kelvin"),
                                              QStringLiteral("4.2"));
        VNModel::VNAbstractSignal power(nullptr, QStringLiteral("tpm.Power"), QStringLiteral("Watts"),
                                        QStringLiteral("0"));
        const qint64 now = VNModel::VNAbstractSignal::getCurrentMSecs();
        const double oldest = double(now - 120 * 1000);
        for (VNModel::VNAbstractSignal* signal : {&temperature, &power}) {
            VNModel::VNProfile* history = signal->getHistory(true);
            history->clear();
            for (int i = 0; i <= 120; ++i) {
                // Two shapes: each trace spans its own axis, so one shape would
                // draw both curves on the same pixels.
                history->insertSample(signal == &power ? 0.4 * std::cos(i / 7.0) : 4.2 + 0.3 * std::sin(i / 10.0),
                                      oldest + i * 1000.0);
            }
        }
        auto* temperatureTrace = new VNModel::VNTrace(&temperature, graph, QPen(Qt::yellow),
                                                      QStringLiteral("Legend&Value"),
                                                      VNModel::VNLegendOptions::LAYOUT_BAR, 0);
        auto* powerTrace = new VNModel::VNTrace(&power, graph, QPen(Qt::cyan), QStringLiteral("Legend&Value"),
                                                VNModel::VNLegendOptions::LAYOUT_BAR, 0);
        graph->grab();
        VNModel::VNTraceManager* traces = graph->getTraceManager();
        traces->autoRangeOffset();
        graph->grab();

        vntest::TextRecorder recorder(graph->size());
        graph->render(&recorder);
        const QStringList texts = recorder.texts();
        const QString all = texts.join(QLatin1Char(' '));
        static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d\\d(:\\d\\d)?$"));
        QVERIFY2(texts.indexOf(time) >= 0, qPrintable(all));
        static const QRegularExpression negativeZero(QStringLiteral("^-0(\\.0*)?$"));
        QVERIFY2(texts.indexOf(negativeZero) < 0, qPrintable(all));
        QVERIFY2(texts.contains(QStringLiteral("K")), qPrintable(all));
        QVERIFY2(texts.contains(QStringLiteral("W")) || texts.contains(QStringLiteral("mW")), qPrintable(all));

        // The time axis's unit covers none of its numbers.
        const QList<QPolygonF> areas = recorder.areas();
        const qsizetype unit = texts.indexOf(QStringLiteral("t_s"));
        QVERIFY2(unit >= 0, qPrintable(all));
        QVERIFY2(QRectF(screen.rect()).contains(areas.at(unit).boundingRect().translated(graph->mapTo(&screen, QPoint(0, 0)))),
                 qPrintable(QStringLiteral("t_s")));
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (texts.at(i).contains(time))
                QVERIFY2(!areas.at(i).intersects(areas.at(unit)), qPrintable(texts.at(i)));
        }
        const QRectF plot = traces->getPlotArea();
        const auto pixel = [&](double t) { return (t + traces->getXOffset()) * traces->getXScale() + plot.left(); };
        QVERIFY2(pixel(oldest) >= plot.left() - 1 && pixel(oldest) < plot.left() + 0.15 * plot.width(),
                 qPrintable(QString::number(pixel(oldest))));
        QVERIFY2(pixel(double(now)) > plot.right() - 0.15 * plot.width() && pixel(double(now)) <= plot.right() + 1,
                 qPrintable(QString::number(pixel(double(now)))));
        // Each legend's name stands whole in its box, or without its
        // beginning where even the smallest size is too wide.
        for (VNModel::VNTrace* trace : {temperatureTrace, powerTrace}) {
            const VNModel::VNLegend* legend = trace->getLegend();
            const QString name = trace == temperatureTrace ? QStringLiteral("tpm.Temperature")
                                                           : QStringLiteral("tpm.Power");
            qsizetype at = -1;
            for (qsizetype i = 0; i < texts.size() && at < 0; ++i) {
                const QString& text = texts.at(i);
                if (text == name || (text.startsWith(QChar(0x2026)) && text.size() > 4 && name.endsWith(text.mid(1))))
                    at = i;
            }
            QVERIFY2(at >= 0, qPrintable(all));
            const QRectF box = legend->getNameRect();
            QVERIFY2(areas.at(at).boundingRect().left() >= box.left() - 0.5
                         && areas.at(at).boundingRect().right() <= box.right() + 0.5,
                     qPrintable(texts.at(at)));
        }

        // Both traces are painted: each pen's colour inside the plot.
        const QImage painted = graph->grab().toImage();
        int yellow = 0;
        int cyan = 0;
        for (int y = int(plot.top()); y < int(plot.bottom()); ++y) {
            for (int x = int(plot.left()); x < int(plot.right()); ++x) {
                const QColor c = painted.pixelColor(x, y);
                yellow += c.red() > 200 && c.green() > 200 && c.blue() < 80;
                cyan += c.red() < 80 && c.green() > 200 && c.blue() > 200;
            }
        }
        QVERIFY2(yellow > 100 && cyan > 100, qPrintable(QStringLiteral("%1 %2").arg(yellow).arg(cyan)));
        QVERIFY(shot(QStringLiteral("plot_screen-two-minutes"), {&screen}));
    }

    // The plot's menu pops at a right press on the plot or on a legend, and
    // at (170, 66) for a double tap inside the plot; a right press on an
    // axis pops nothing (the instrument has no zoom menu). "Settings..."
    // shows the selection again, holding the plotted signal; "Exit" goes
    // home.
    void menu_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("pops");
        QTest::newRow("right press on the plot") << QStringLiteral("right plot") << true;
        QTest::newRow("right press on a legend") << QStringLiteral("right legend") << true;
        QTest::newRow("right press on an axis") << QStringLiteral("right axis") << false;
        QTest::newRow("double tap") << QStringLiteral("double tap") << true;
    }
    void menu()
    {
        QFETCH(QString, gesture);
        QFETCH(bool, pops);
        Selector selector;
        VNPlotScreen screen(&selector);
        VNModel::VNGraph* graph = screen.graph();
        VNModel::VNAbstractSignal signal(nullptr, QStringLiteral("tps.M"), QStringLiteral("Kelvin"),
                                         QStringLiteral("4.2"));
        auto* trace = new VNModel::VNTrace(&signal, graph, QPen(Qt::yellow), QStringLiteral("Legend"),
                                           VNModel::VNLegendOptions::LAYOUT_BAR, 0);
        VNSignalConfig* selection = graph->getSignalSelector();
        QVERIFY(selection->isHidden());
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        graph->grab();
        QMenu* menu = graph->getMenu()->getMainMenu();

        const QRectF plot = graph->getTraceManager()->getPlotArea();
        QPointF at = plot.topLeft() + QPointF(4, 4);
        QPoint expected = graph->mapToGlobal(at.toPoint());
        if (gesture == QLatin1String("right legend"))
            at = trace->getLegend()->getNameRect().center();
        if (gesture == QLatin1String("right axis"))
            at = trace->yAxis().getBoundary().center();
        if (gesture.startsWith(QLatin1String("right"))) {
            expected = graph->mapToGlobal(at.toPoint());
            click(screen, Qt::RightButton, at);
        } else {
            expected = QPoint(170, 66);
            click(screen, Qt::LeftButton, at);
            QTest::qWait(50);
            click(screen, Qt::LeftButton, at);
        }
        if (!pops) {
            QTest::qWait(50);
            QVERIFY(!popupMenu());
            QCOMPARE(graph->getTraceManager()->getActiveTrace(), trace);
            return;
        }
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(popupMenu(), menu);
        QCOMPARE(menu->pos(), expected);
        QCOMPARE(texts(menu), (QStringList{QStringLiteral("Settings..."), QStringLiteral("Exit")}));
        // Opened by a tap, its rows are big enough for a finger.
        for (QAction* action : menu->actions())
            QVERIFY2(menu->actionGeometry(action).height() >= 30, qPrintable(action->text()));
        chooseMenuEntry({QStringLiteral("Settings...")});
        QVERIFY(selection->isVisible());
        QCOMPARE(selection->selectedList()->count(), 1);
        QCOMPARE(selection->selectedList()->item(0)->text(), QStringLiteral("tps.M"));
        QCOMPARE(selector.homes, 0);
        // The selection covers the plot until its Cancel hides it.
        tap(selection->findChild<QPushButton*>(QStringLiteral("cancelSignal")));
        QVERIFY(selection->isHidden());
        QCOMPARE(selector.homes, 0);

        click(screen, Qt::RightButton, plot.topLeft() + QPointF(4, 4));
        QTRY_VERIFY(menu->isVisible());
        chooseMenuEntry({QStringLiteral("Exit")});
        QCOMPARE(selector.homes, 1);
        QVERIFY(selection->isHidden());
    }

    // The selection over the sample unit's devices: the box lists them and
    // "All "; Cancel on the empty plot goes home and leaves the selection
    // open; two picked signals are plotted in the first colours and follow
    // the unit's readings.
    void sampleSelection()
    {
        SampleBench sample;
        QVERIFY(sample.loaded);
        Selector selector;
        VNPlotScreen screen(&selector);
        VNModel::VNGraph* graph = screen.graph();
        VNSignalConfig* selection = graph->getSignalSelector();
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(selection->isVisible());

        const QStringList devices = selection->deviceBox()->entries();
        QVERIFY(devices.contains(QStringLiteral("All ")));
        const QStringList nicknames =
            VNModel::VNAbstractDevice::getNicknames(VNModel::VNDataManager::getInstance(), false, nullptr);
        QVERIFY(nicknames.size() > 3);
        for (const QString& nickname : nicknames)
            QVERIFY2(devices.contains(nickname), qPrintable(nickname));

        tap(selection->findChild<QPushButton*>(QStringLiteral("cancelSignal")));
        QCOMPARE(selector.homes, 1);
        QVERIFY(selection->isVisible());

        // A signal of the stage thermometer and one of its heater, as a user
        // picks them: the device, the signal's row, the arrow.
        QListWidget* available = selection->availableList();
        QStringList picked;
        for (const char* uid : {"MB1.T1", "MB0.H1"}) {
            VNModel::VNAbstractDevice* device = sample.device(QString::fromLatin1(uid));
            QVERIFY2(device, uid);
            selection->changeDevice(device->getNickname(false));
            QVERIFY2(available->count() > 0, uid);
            QListWidgetItem* item = available->item(0);
            picked << item->text();
            available->scrollToItem(item);
            tap(available->viewport(), available->visualItemRect(item).center());
            QCOMPARE(available->currentItem(), item);
            tap(selection->findChild<QPushButton*>(QStringLiteral("addElement")));
        }
        QListWidget* selected = selection->selectedList();
        QCOMPARE(selected->count(), 2);
        QCOMPARE(selected->item(0)->foreground().color(), QColor("red"));
        QCOMPARE(selected->item(1)->foreground().color(), QColor("palegreen"));
        {
            SampleStyle style;
            QVERIFY(shot(QStringLiteral("signal-selection-sample"), {&screen}));
        }
        tap(selection->findChild<QPushButton*>(QStringLiteral("saveSignal")));
        QVERIFY(selection->isHidden());
        QCOMPARE(graph->numTraces(), 2);
        const QList<VNModel::VNTrace*> traces = graph->getTraceManager()->getTraces();
        for (int i = 0; i < 2; ++i) {
            QVERIFY(traces[i]->getSignal());
            QCOMPARE(traces[i]->getSignal()->getName(VNModel::NF_FULL_NAME), picked[i]);
        }
        QCOMPARE(traces[0]->getPen().color(), QColor("red"));

        // Live: the unit's readings reach the plotted histories.
        VNModel::VNProfile* history = traces[0]->getSignal()->getHistory(true);
        QVERIFY(history);
        const unsigned before = history->getCount();
        QVERIFY(sample.tickUntil([&] { return history->getCount() > before + 2; }));
        graph->grab();
    }

    // The plot as a technician opens it on the running unit: Plot on the
    // home screen, the stage temperature and its heater's power picked, Ok;
    // then a minute of the unit's own passes, one a second of model time.
    // The time axis spans the minute with labels that differ, the present
    // stands at the right edge with the newest sample drawn up to it, each
    // Y axis holds its trace's values off the frame, and the resting
    // stage's curve and the idle heater's are told apart.
    void liveMinute()
    {
        vntest::SimulatedTime simulated;
        SampleBench sample;
        QVERIFY(sample.loaded);
        VNScreenManager* m = sample.panel();
        sample.tick(3); // the unit has been running
        auto* home = qobject_cast<VNHomeScreen*>(m->currentScreen());
        QVERIFY(home);
        tap(home->form().btnPlot);
        auto* screen = qobject_cast<VNPlotScreen*>(m->currentScreen());
        QVERIFY(screen);
        VNModel::VNGraph* graph = screen->graph();
        VNSignalConfig* selection = graph->getSignalSelector();
        QVERIFY(selection->isVisible());
        QListWidget* available = selection->availableList();
        for (const QString& name : {QStringLiteral("MB1.T1.Temperature"), QStringLiteral("MB0.H1.Power")}) {
            selection->changeDevice(sample.device(name.section(QLatin1Char('.'), 0, 1))->getNickname(false));
            const QList<QListWidgetItem*> items = available->findItems(name, Qt::MatchExactly);
            QVERIFY2(items.size() == 1, qPrintable(name));
            QListWidgetItem* item = items.first();
            available->scrollToItem(item);
            tap(available->viewport(), available->visualItemRect(item).center());
            tap(selection->findChild<QPushButton*>(QStringLiteral("addElement")));
        }
        tap(selection->findChild<QPushButton*>(QStringLiteral("saveSignal")));
        QCOMPARE(graph->numTraces(), 2);
        VNModel::VNTraceManager* traces = graph->getTraceManager();
        const QList<VNModel::VNTrace*> plotted = traces->getTraces();
        const double start = double(VNModel::VNAbstractSignal::getCurrentMSecs());
        const auto shotAt = [&](const QString& state) { return shot(QStringLiteral("plot-live-") + state, {m}); };

        const auto check = [&](int seconds) {
            // A pass of the unit, then the repaint, with no clock tick between.
            sample.unit->executeAcquisition();
            graph->repaint();
            const double now = double(VNModel::VNAbstractSignal::getCurrentMSecs());
            const QRectF plot = traces->getPlotArea();
            const auto pixel = [&](double t) { return (t + traces->getXOffset()) * traces->getXScale() + plot.left(); };
            const QString where = QStringLiteral("after %1 s: ").arg(seconds);
            // The present at the right edge, the first sample at the left.
            double oldest = now;
            for (VNModel::VNTrace* trace : plotted)
                oldest = std::min(oldest, trace->getProfile()->getMinReference());
            // (A view of less than ten seconds' data spans ten seconds.)
            QVERIFY2(pixel(oldest) >= plot.left() - 1 && (now - oldest < 10000 || pixel(oldest) < plot.left() + 2),
                     qPrintable(where + QString::number(pixel(oldest))));
            // The time axis spans the time since the plot opened.
            QVERIFY2(plot.width() / traces->getXScale() >= now - start,
                     qPrintable(where + QString::number(plot.width() / traces->getXScale())));
            for (VNModel::VNTrace* trace : plotted) {
                VNModel::VNProfile* history = trace->getProfile();
                QVERIFY(history && history->getCount() >= 2);
                QVERIFY2(history->getMaxReference() == now && pixel(now) > plot.right() - 2,
                         qPrintable(where + trace->getSignal()->getName(VNModel::NF_FULL_NAME)));
                // The curve drawn reaches the newest sample.
                QVERIFY(!trace->getPaintedCurve().isEmpty());
                QVERIFY2(std::fabs(trace->getPaintedCurve().last().x() - pixel(now)) < 1,
                         qPrintable(where + QString::number(trace->getPaintedCurve().last().x())));
                // The values inside the Y axis's window, not pinned to a border
                // of an empty one.
                const QRectF visible = trace->getVisibleData();
                const double lo = history->getMinValue();
                const double hi = history->getMaxValue();
                QVERIFY2(lo >= visible.top() && hi <= visible.bottom(),
                         qPrintable(where + QStringLiteral("%1..%2 in %3..%4").arg(lo).arg(hi).arg(visible.top())
                                                .arg(visible.bottom())));
                if (hi > lo)
                    QVERIFY2(hi - lo > 0.3 * visible.height(), qPrintable(where + QStringLiteral("%1..%2 in %3..%4")
                                                                              .arg(lo).arg(hi).arg(visible.top())
                                                                              .arg(visible.bottom())));
            }
            // Each curve drawn inside the frame, two pixels or more off it
            // (the resting stage and the idle heater's 0 W on a border line
            // could not be seen), and the two flat curves apart: their
            // newest points four rows or more from each other.
            for (VNModel::VNTrace* trace : plotted)
                for (const QPointF& point : trace->getPaintedCurve())
                    QVERIFY2(point.y() > plot.top() + 2 && point.y() < plot.bottom() - 2,
                             qPrintable(where + trace->getSignal()->getName(VNModel::NF_FULL_NAME) +
                                        QStringLiteral(" at %1 in %2..%3").arg(point.y()).arg(plot.top()).arg(plot.bottom())));
            const double apart = std::fabs(plotted[0]->getPaintedCurve().last().y() - plotted[1]->getPaintedCurve().last().y());
            QVERIFY2(apart >= 4, qPrintable(where + QStringLiteral("%1 px apart").arg(apart)));
            // Each legend shows its present value, clear of the curves.
            const QStringList legends = vntest::legendProblems(graph);
            QVERIFY2(legends.isEmpty(), qPrintable(where + legends.join(QLatin1Char('\n'))));
            vntest::TextRecorder recorder(graph->size());
            graph->render(&recorder);
            static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d(:\\d\\d)?$"));
            QStringList labels = recorder.texts().filter(time);
            const QString all = where + labels.join(QLatin1Char(' '));
            QVERIFY2(labels.size() >= 3, qPrintable(all));
            labels.removeDuplicates();
            QVERIFY2(labels.size() == recorder.texts().filter(time).size(), qPrintable(all));
        };
        // Passes of the unit, a second of model time apart, until a minute
        // of model time went by (the signal clock runs on meanwhile).
        const auto elapsed = [&] { return int((VNModel::VNAbstractSignal::getCurrentMSecs() - start) / 1000); };
        for (int checked : {0, 5, 30, 60}) {
            while (elapsed() < checked) {
                VNModel::VNAbstractSignal::advanceSimulatedTime(1000);
                sample.tick();
            }
            check(checked);
            if (QTest::currentTestFailed())
                return;
            if (checked == 0)
                QVERIFY(shotAt(QStringLiteral("start")));
            if (checked == 30)
                QVERIFY(shotAt(QStringLiteral("half-minute")));
        }
        QVERIFY(shotAt(QStringLiteral("minute")));
    }

    void resetBackground()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        const bool before = VNModel::useBackgroundImage;
        VNModel::useBackgroundImage = false;
        screen.resetBackground();
        QVERIFY(!screen.graph()->hasPixmap());
        VNModel::useBackgroundImage = before;
    }
};

VN_TEST(tst_PlotScreen)
#include "tst_PlotScreen.moc"
