// Touch on a trend graph, with the mouse events a touch screen sends: a tap
// is acted on 800 ms after its release, a second tap makes it a double tap
// (at lock level 3 the traces show 0 to 100, at 4 the menu opens), a zoom
// box needs two pixels each way, a hold pans the time axis while the finger
// moves, the arrow keys step the marker along the samples, and a legend or
// axis picked up at lock level 5 is dropped where the finger lifts.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNMenu.h"
#include "VNProfile.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

void send(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void press(QWidget* w, QPointF p)
{
    send(w, QEvent::MouseButtonPress, p, Qt::LeftButton);
}

void move(QWidget* w, QPointF p)
{
    send(w, QEvent::MouseMove, p, Qt::LeftButton);
}

void release(QWidget* w, QPointF p)
{
    send(w, QEvent::MouseButtonRelease, p, Qt::NoButton);
}

// A graph of 480 x 272 with one trace of 60 samples, one second apart,
// that ended a minute ago; the view holds still.
struct Bench {
    std::unique_ptr<VNAbstractSignal> signal;
    std::unique_ptr<VNGraph> graph;
    VNTrace* trace = nullptr;
    qint64 last = 0;

    Bench()
    {
        signal.reset(new VNAbstractSignal(nullptr, QStringLiteral("tq.A"), QStringLiteral("Kelvin"),
                                          QStringLiteral("1")));
        VNProfile* history = signal->getHistory(true);
        last = VNAbstractSignal::getCurrentMSecs() - 60000;
        for (int i = 0; i < 60; ++i)
            history->insertSample(i % 7, double(last - (59 - i) * 1000));
        graph.reset(new VNGraph(QStringLiteral("Plot")));
        graph->setGeometry(0, 0, 480, 272);
        trace = new VNTrace(signal.get(), graph.get(), QPen(Qt::red), QStringLiteral("Legend"),
                            VNLegendOptions::LAYOUT_BAR, 0);
        VNTraceManager* m = graph->getTraceManager();
        m->setLive(false);
        graph->grab();
        m->changeXScale(m->getPlotArea().width() / 90000.0, nullptr);
        m->animateX(-(last - 70000), m->getXScale());
        trace->Zoom(20, false, nullptr, -5);
    }
    VNTraceManager* manager() const { return graph->getTraceManager(); }
    QPointF plotCentre() const { return manager()->getPlotArea().center(); }
};

} // namespace

class tst_GraphTouch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // A tap on the Y axis fits its values, but only when the click window
    // has ended.
    void tapAfterRelease()
    {
        Bench b;
        const QRectF axis = b.trace->yAxis().getBoundary();
        const QPointF p(axis.center().x(), axis.center().y());
        QVERIFY(!b.trace->yAxis().getUnitsStrip().contains(p) && !b.trace->yAxis().getFarStrip().contains(p));
        const double before = b.trace->getYOffset();
        QElapsedTimer clock;
        press(b.graph.get(), p);
        release(b.graph.get(), p);
        clock.start();
        QTest::qWait(100);
        QCOMPARE(b.trace->getYOffset(), before);
        QTRY_VERIFY_WITH_TIMEOUT(b.trace->getYOffset() != before, 3000);
        QVERIFY(clock.elapsed() >= 700);
        // The values 0 to 6 fill the window, a margin from its frame.
        const QRectF v = b.trace->getVisibleData().normalized();
        QVERIFY2(v.top() < 0 && v.bottom() > 6 && v.height() < 6 * 1.3,
                 qPrintable(QStringLiteral("%1..%2").arg(v.top()).arg(v.bottom())));
        QVERIFY(!b.trace->getAutoRange());
    }

    // Two taps inside the click window: a double tap. Inside the plot at
    // lock level 3 every trace shows 0 to 100; at level 4 (the plot screen)
    // the menu opens at (170, 66) and its "Settings..." opens the signal
    // selection.
    void doubleTap_data()
    {
        QTest::addColumn<int>("lock");
        QTest::newRow("lock 3 zooms") << 3;
        QTest::newRow("lock 4 menu") << 4;
    }
    void doubleTap()
    {
        QFETCH(int, lock);
        Bench b;
        b.graph->setLockType(lock);
        const QRectF before = b.trace->getVisibleData();
        const QPointF p = b.plotCentre();
        press(b.graph.get(), p);
        release(b.graph.get(), p);
        QTest::qWait(50);
        press(b.graph.get(), p);
        release(b.graph.get(), p);
        const QRectF v = b.trace->getVisibleData();
        QMenu* menu = b.graph->getMenu()->getMainMenu();
        if (lock == 3) {
            QVERIFY(std::fabs(v.top()) < 1e-9);
            QVERIFY(std::fabs(v.bottom() - 100) < 1e-6);
            QVERIFY(!menu->isVisible());
            return;
        }
        QCOMPARE(v, before);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), QPoint(170, 66));
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Settings..."));
        menu->actions().first()->trigger();
        menu->hide();
        QVERIFY(b.graph->getSignalSelector());
        QVERIFY(!b.graph->getSignalSelector()->isHidden());
    }

    // A window zoom (zoom type cleared) needs a box of two pixels each way.
    void zoomBox()
    {
        Bench b;
        VNTraceManager* m = b.manager();
        m->changeZoomType();
        QVERIFY(!m->getZoomType());
        const QPointF p = b.plotCentre();
        const double scale = m->getXScale();
        for (const QPointF& corner : {p + QPointF(40, 1), p + QPointF(40, 30)}) {
            press(b.graph.get(), p);
            QTest::qWait(350);
            move(b.graph.get(), corner);
            QTest::qWait(600);
            release(b.graph.get(), corner);
            if (corner.y() - p.y() < 2)
                QCOMPARE(m->getXScale(), scale);
        }
        QVERIFY2(std::fabs(m->getXScale() - scale * m->getPlotArea().width() / 40) < 1e-12,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(m->getXScale()).arg(scale).arg(m->getPlotArea().width())));
    }

    // Holding 1.5 s sets the pan flag; a move then shifts the time axis by
    // the drag; the release clears the flag.
    void holdPans()
    {
        Bench b;
        VNTraceManager* m = b.manager();
        const QPointF p = b.plotCentre();
        const double offset = m->getXOffset();
        press(b.graph.get(), p);
        QTRY_VERIFY_WITH_TIMEOUT(m->getPan(), 3000);
        move(b.graph.get(), p + QPointF(30, 0));
        QVERIFY(std::fabs(m->getXOffset() - (offset + 30 / m->getXScale())) < 1e-3);
        QCOMPARE(b.trace->getXOffset(), m->getXOffset());
        release(b.graph.get(), p + QPointF(30, 0));
        QVERIFY(!m->getPan());
    }

    // Held by its name at lock level 5, a legend of no trace moves to the
    // side of the legend it is dropped on; a trace's legend dropped on
    // another trace's axis locks its trace to that axis.
    void dropLegendAndAxis()
    {
        VNAbstractSignal a(nullptr, QStringLiteral("tq.D1"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        VNAbstractSignal b(nullptr, QStringLiteral("tq.D2"), QStringLiteral("Kelvin"), QStringLiteral("2"));
        VNAbstractSignal c(nullptr, QStringLiteral("tq.D3"), QStringLiteral("Kelvin"), QStringLiteral("3"));
        VNGraph graph(QStringLiteral("Plot"));
        graph.setGeometry(0, 0, 480, 272);
        graph.setLockType(5);
        auto* la = new VNLegend(&graph, QStringLiteral("Bar(red)=tq.D1(Legend)"), nullptr);
        auto* lb = new VNLegend(&graph, QStringLiteral("Bar(green)=tq.D2(Legend)"), nullptr);
        auto* lc = new VNLegend(&graph, QStringLiteral("Bar(blue)=tq.D3(Legend)"), nullptr);
        graph.grab();
        auto drag = [&graph](QPointF from, QPointF to) {
            press(&graph, from);
            QTest::qWait(850);
            move(&graph, to);
            release(&graph, to);
        };
        drag(la->getNameRect().center(), QPointF(lc->getRect().right() - 0.5, lc->getRect().center().y()));
        QCOMPARE(graph.getLegendManager()->getLegends(), (QList<VNLegend*>{lb, lc, la}));
        QVERIFY(graph.isModified());

        graph.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* ta = new VNTrace(&a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        auto* tb = new VNTrace(&b, &graph, QPen(Qt::green), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        graph.grab();
        QCOMPARE(ta->getLayout(), TRACE_FULL);
        drag(ta->getLegend()->getNameRect().center(), tb->yAxis().getBoundary().center());
        QCOMPARE(ta->getLayout(), TRACE_LOCKED);
        QCOMPARE(ta->getMaster(), tb);
    }

    // Left and Right step the marker from sample to sample.
    void markerKeys()
    {
        Bench b;
        VNTraceManager* m = b.manager();
        const double t = double(b.last - 10000);
        m->setMarker(int(std::lround((t + m->getXOffset()) * m->getXScale() + m->getPlotArea().left())));
        QVERIFY(std::fabs(m->getMarker() - t) < 1000);
        const double start = m->getMarker();
        QTest::keyClick(b.graph.get(), Qt::Key_Right);
        const double next = m->getMarker();
        QVERIFY(next > start);
        QTest::keyClick(b.graph.get(), Qt::Key_Left);
        QTest::keyClick(b.graph.get(), Qt::Key_Left);
        QVERIFY(m->getMarker() < start);
        m->clearMarkers();
        QTest::keyClick(b.graph.get(), Qt::Key_Right);
        QVERIFY(std::isnan(m->getMarker()));
    }
};

VN_TEST(tst_GraphTouch)
#include "tst_GraphTouch.moc"
