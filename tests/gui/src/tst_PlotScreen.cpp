// The plot screen: its graph "Plot" at lock level 4 with the signal
// selection open, the home action (the selection stays open on an empty
// graph), the selection reopened when the empty plot is shown again, a
// press on the plot restarting the activity timers, and the background
// picture reset.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNGraph.h"
#include "VNPlotScreen.h"
#include "VNScreenManager.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNProfile.h"
#include "VNTrace.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <cmath>

using namespace VNGui;

namespace {

// Takes the place of the screen manager for a plot screen, so that the home action ends in a
// counter instead of a page switch.
class Selector : public ScreenSelector
{
public:
    int homes = 0;
    void displayCurrentHomeScreen() override { ++homes; }
};

// Searches the screen kinds by name and returns a pointer to the matching row itself, not a copy,
// or null when no row has the name. A caller has to test the pointer before it uses the row's
// function members.
const VNScreenKind* plotRow()
{
    for (const VNScreenKind& kind : screenKinds()) {
        if (kind.name == PLOT_SCREEN_NAME)
            return &kind;
    }
    return nullptr;
}

} // namespace

class tst_PlotScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, so the signal factory exists before a test
    // builds a plot screen.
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
        // The screen is never shown here, so isVisible() would be false whatever the selection
        // does. isVisibleTo() asks whether it would show if the graph did.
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
        // Closes the selection first, so that a visible one at the end can only come from the
        // second prepare() call.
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
        // The dim timer is static and shared by the screens. It is stopped here so that an active
        // timer at the end proves the press restarted it, not the building of the screen.
        VNAbstractScreen::dimTimer()->stop();
        screen.graph()->getSignalSelector()->hide();
        const QPointF p(200, 100);
        QMouseEvent press(QEvent::MouseButtonPress, p, screen.graph()->mapToGlobal(p), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // sendEvent() delivers straight to the graph and returns after the event is handled, so
        // the timer can be checked at once. It does not take ownership, which is why the event may
        // live on the stack.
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
        // One sample a second, oldest first: i = 0 lies 300 s back and i = 299 lies 1 s back. The
        // values swing between 3.9 and 4.5, one wave taking about 126 samples.
        for (int i = 0; i < 300; ++i)
            history->insertSample(4.2 + 0.3 * std::sin(i / 20.0), double(now - (300 - i) * 1000));
        new VNModel::VNTrace(&signal, screen.graph(), QPen(Qt::yellow), QStringLiteral("Legend&Value"),
                             VNModel::VNLegendOptions::LAYOUT_BAR, 0);
        // The picture is thrown away. grab() lays out and paints the graph even though it is not
        // shown, and this happens before the range is fitted to the trace.
        screen.graph()->grab();
        screen.graph()->getTraceManager()->autoRangeOffset();
        const QImage image = screen.grab().toImage();

        const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
        QDir().mkpath(dir);
        QVERIFY(image.save(dir + QStringLiteral("/plot_screen-trace.png")));
        // The size is in device pixels, so it equals the widget size only at a scale factor of 1.
        QCOMPARE(image.size(), QSize(480, 272));
    }

    void resetBackground()
    {
        Selector selector;
        VNPlotScreen screen(&selector);
        // The flag is global to the process, so its value is kept here and put back at the end.
        const bool before = VNModel::useBackgroundImage;
        VNModel::useBackgroundImage = false;
        screen.resetBackground();
        QVERIFY(!screen.graph()->hasPixmap());
        VNModel::useBackgroundImage = before;
    }
};

VN_TEST(tst_PlotScreen)
#include "tst_PlotScreen.moc"
