// Traces on a graph: trace lines as the script loader and the trace read
// them (limits, locking by "@", missing legend or layout, the written form
// read back), locking and a deleted master, a flat signal's range, the
// trace manager's layout (axis columns, X band, grid), an X zoom held at its
// limit, the scale editors' "auto", and painting (grid and curve pixels, a
// NaN gap, the held value of an inactive signal up to the present, the
// marker line) with the screenshot "trend_graph.png"; a curve thinned
// again only when its samples or its view changed, a still view's values
// fitted again when they changed; a live curve of a long
// history thinned sample by sample as the same samples at once, with the
// screenshot "trend_graph-live.png".
#include "testmain.h"

#include "../../model/devices/UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDoubleComboSpinBox.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNProfile.h"
#include "VNScript.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNTraceManager.h"
#include "VNVectorColumns.h"
#include "simulatedtime.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

using namespace VNModel;

namespace {

// Signals "tt.<name>" in Kelvin, registered for the test's time, with a
// history of samples one second apart ending one second ago.
struct Signals {
    std::vector<std::unique_ptr<VNAbstractSignal>> list;
    VNAbstractSignal* add(const QString& name, double value)
    {
        list.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("tt.") + name, QStringLiteral("Kelvin"),
                                               QString::number(value)));
        return list.back().get();
    }
};

void fill(VNAbstractSignal* s, const std::vector<double>& values, qint64 end)
{
    VNProfile* history = s->getHistory(true);
    QVERIFY(history);
    history->clear();
    const qint64 first = end - qint64(values.size() - 1) * 1000;
    for (size_t i = 0; i < values.size(); ++i)
        history->insertSample(values[i], double(first + qint64(i) * 1000));
}

QString outputPath(const QString& name)
{
    const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

VNTrace* traceOf(VNGraph* graph, const QString& line, int* result = nullptr)
{
    int r = 0;
    auto* trace = new VNTrace(graph, line, &r);
    if (result)
        *result = r;
    if (r <= 0) {
        delete trace;
        return nullptr;
    }
    return trace;
}

// The visible value window of a trace, bottom and top.
QPair<double, double> yWindow(VNTrace* t)
{
    const QRectF v = t->getVisibleData();
    return {v.top(), v.bottom()};
}

} // namespace

class tst_Trace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Limits fix the value window with auto-range off; {0,1} changes
    // nothing; failures give the documented positions.
    void traceLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("autoRange");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<double>("top");
        const QString legend = QStringLiteral("&Bar(red)=tt.A(Legend)");
        QTest::newRow("{0,10}") << QStringLiteral("Full Axis{0,10}") + legend << 0 << false << 0.0 << 10.0;
        QTest::newRow("{5,5}") << QStringLiteral("Full Axis{5,5}") + legend << 0 << false << 5.0 << 6.0;
        QTest::newRow("{0,1}") << QStringLiteral("Full Axis{0,1}") + legend << 0 << true << 2.0 << 4.0;
        QTest::newRow("no limits") << QStringLiteral("Overlayed Axis") + legend << 0 << true << 2.0 << 4.0;
        QTest::newRow("unknown @") << QStringLiteral("Locked Axis{0,10}@tt.Nowhere") + legend << -17 << false
                                   << 0.0 << 0.0;
        QTest::newRow("no legend") << QStringLiteral("Full Axis{0,10}") << -15 << false << 0.0 << 0.0;
        QTest::newRow("unknown layout") << QStringLiteral("Side Axis") + legend << -1 << false << 0.0 << 0.0;
        QTest::newRow("legend without signal")
            << QStringLiteral("Full Axis&Bar(red)=tt.Missing(Legend)") << -19 << false << 0.0 << 0.0;
    }
    void traceLines()
    {
        QFETCH(QString, line);
        QFETCH(int, result);
        QFETCH(bool, autoRange);
        QFETCH(double, bottom);
        QFETCH(double, top);
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("A"), 3);
        fill(a, {2, 3, 4}, VNAbstractSignal::getCurrentMSecs() - 1000);
        VNGraph graph(QStringLiteral("g"));
        int r = 0;
        VNTrace* trace = traceOf(&graph, line, &r);
        if (result < 0) {
            QCOMPARE(r, result);
            QVERIFY(!trace);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(graph.numTraces(), 0);
            QCOMPARE(graph.numLegends(), 0);
            return;
        }
        QCOMPARE(r, int(line.size()));
        QCOMPARE(graph.numTraces(), 1);
        QCOMPARE(trace->getSignal(), a);
        QCOMPARE(trace->getAutoRange(), autoRange);
        const auto window = yWindow(trace);
        if (autoRange) {
            // Fitted: the values 2 to 4 inside, a margin off the frame.
            QVERIFY2(window.first < bottom && window.second > top && window.second - window.first < 1.25 * (top - bottom),
                     qPrintable(QStringLiteral("%1 .. %2").arg(window.first).arg(window.second)));
            return;
        }
        QVERIFY2(std::fabs(window.first - bottom) < 1e-6, qPrintable(QString::number(window.first)));
        QVERIFY2(std::fabs(window.second - top) < 1e-6, qPrintable(QString::number(window.second)));
    }

    // What a trace writes reads back the same; a Bar legend loses its
    // layout word; the master is named after "@".
    void writtenForms()
    {
        Signals s;
        s.add(QStringLiteral("A"), 1);
        s.add(QStringLiteral("B"), 2);
        VNGraph graph(QStringLiteral("g"));
        VNTrace* a = traceOf(&graph, QStringLiteral("Full Axis&Bar(red)=tt.A(Legend)"));
        VNTrace* b = traceOf(&graph, QStringLiteral("Locked Axis{0,5}@tt.A&Framed Value(blue)=tt.B(Legend&Value)"));
        QVERIFY(a && b);
        const QString first = a->getDescription(false);
        QVERIFY2(first.startsWith(QStringLiteral("Full Axis(")), qPrintable(first));
        const QString second = b->getDescription(false);
        QVERIFY2(second.startsWith(QStringLiteral("Locked Axis@tt.A&Framed Value(")), qPrintable(second));
        QCOMPARE(b->getMaster(), a);

        VNGraph again(QStringLiteral("h"));
        VNTrace* a2 = traceOf(&again, first);
        VNTrace* b2 = traceOf(&again, second);
        QVERIFY(a2 && b2);
        QCOMPARE(a2->getDescription(false), first);
        QCOMPARE(b2->getDescription(false), second);
        QCOMPARE(b2->getMaster(), a2);
        QVERIFY(a->getDescription(true).contains(HTM_TRACE));
    }

    // A signal deleted while plotted takes its own format with it; its
    // trace goes from the event loop. Until then the graph lays out its
    // traces again when another goes: the orphan's axis must not use the
    // format that is gone.
    void signalWithItsOwnFormatDeleted()
    {
        Signals s;
        s.add(QStringLiteral("B"), 2);
        auto* own = new VNAbstractSignal(nullptr, QStringLiteral("tt.Own"), QStringLiteral("Kelvin[#f3]"),
                                         QStringLiteral("1"));
        VNGraph graph(QStringLiteral("g"));
        graph.QWidget::resize(480, 272);
        VNTrace* a = traceOf(&graph, QStringLiteral("Full Axis&Bar(red)=tt.Own(Legend)"));
        VNTrace* b = traceOf(&graph, QStringLiteral("Full Axis&Bar(blue)=tt.B(Legend)"));
        QVERIFY(a && b);
        delete own;
        delete b;
        graph.QWidget::resize(400, 250);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(graph.numTraces(), 0);
    }

    // Trace lines in a script: a window named after the script, a trace per
    // good line, a bad line in the error report.
    void scriptTraceLines()
    {
        vntest::WorkDir dir;
        Signals s;
        s.add(QStringLiteral("A"), 1);
        s.add(QStringLiteral("B"), 2);
        dir.write(QStringLiteral("trend.txt"), QStringLiteral("Full Axis{0,10}&Bar(red)=tt.A(Legend)\n"
                                                              "Locked Axis@tt.A(blue)=tt.B(Legend)\n"
                                                              "Full Axis&Bar(green)=tt.Missing(Legend)\n"));
        VNScript script;
        script.loadFile(nullptr, dir.filePath(QStringLiteral("trend.txt")), true, QString(), nullptr);
        std::unique_ptr<VNGraph> window(script.getCurrentWindow());
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("trend.txt"));
        QCOMPARE(window->numTraces(), 2);
        QCOMPARE(window->numLegends(), 2);
        VNTraceManager* m = window->getTraceManager();
        QCOMPARE(m->getTraces().at(1)->getMaster(), m->getTraces().at(0));
        QVERIFY(script.getErrorReport().contains(QStringLiteral("tt.Missing")));
        QVERIFY(script.getUnavailable().isEmpty());
    }

    // Locking A to B when B holds C leaves A holding both; deleting A
    // leaves B with A's layout and C independent.
    void locking()
    {
        Signals s;
        VNGraph graph(QStringLiteral("g"));
        QList<VNTrace*> t;
        for (const char* name : {"A", "B", "C"}) {
            VNAbstractSignal* signal = s.add(QLatin1String(name), 1);
            t << new VNTrace(signal, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        }
        VNTrace* a = t[0];
        VNTrace* b = t[1];
        VNTrace* c = t[2];
        c->setLayout(TRACE_LOCKED, b);
        QCOMPARE(c->getMaster(), b);
        b->setLayout(TRACE_LOCKED, a);
        QCOMPARE(b->getMaster(), a);
        QCOMPARE(c->getMaster(), a);
        QCOMPARE(a->getLockedTraces(), (QList<VNTrace*>{b, c}));
        QVERIFY(b->getLockedTraces().isEmpty());
        // A zoom of a locked trace goes to its master and comes back to all.
        c->Zoom(20, false, nullptr, 5);
        QCOMPARE(a->getYOffset(), 5.0);
        QCOMPARE(b->getYScale(), a->getYScale());

        a->setLayout(TRACE_OVERLAYED, nullptr);
        delete a;
        QCOMPARE(graph.numTraces(), 2);
        QCOMPARE(b->getMaster(), nullptr);
        QCOMPARE(c->getMaster(), nullptr);
        QCOMPARE(b->getLayout(), TRACE_OVERLAYED);
        QCOMPARE(c->getLayout(), TRACE_FULL);
        QVERIFY(b->yAxis().m_visible);
    }

    // A flat signal in auto-range shows its value +-1 unit, in the middle of
    // the plot with the margins around; an explicit zoom clears auto-range,
    // setAutoRange brings it back.
    void flatSignal()
    {
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("A"), 5);
        fill(a, {5, 5, 5, 5}, VNAbstractSignal::getCurrentMSecs() - 1000);
        VNGraph graph(QStringLiteral("g"));
        auto* trace = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        trace->setAutoRange(true);
        const auto aroundFive = [trace] {
            const auto w = yWindow(trace);
            return std::fabs((w.first + w.second) / 2 - 5) < 1e-9 && w.first < 4 && w.first > 3.5 && w.second > 6 &&
                   w.second < 6.5;
        };
        QVERIFY(aroundFive());
        trace->Zoom(100, false, nullptr, 0);
        QVERIFY(!trace->getAutoRange());
        trace->setAutoRange(true);
        QVERIFY(trace->getAutoRange());
        QVERIFY(aroundFive());
    }

    // The value editor opened on a trace's legend makes that trace the
    // active one: with no legend selected the entered value still goes to
    // the active trace's signal, and Done lets both go.
    void valueEditorOfTheActiveTrace()
    {
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("VA"), 5);
        VNGraph graph(QStringLiteral("g"));
        auto* trace = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        QVERIFY(trace->getLegend());
        graph.editValue(trace->getLegend());
        QCOMPARE(graph.getTraceManager()->getActiveTrace(), trace);
        graph.getLegendManager()->setCurrentLegend(nullptr);
        graph.getValueEditor()->setValue(12, 2, nullptr);
        graph.changeTraceValue(true);
        QCOMPARE(a->getValue(), 12.0);
        QVERIFY(!graph.getTraceManager()->getActiveTrace());
    }

    // Clearing: the active trace's profile only; without an active trace every
    // trace's signal; a graph without traces its legends' signals. A fit of
    // the active trace takes it back to its data and closes the scale editors.
    void clearAndFit()
    {
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("CA"), 5);
        VNAbstractSignal* b = s.add(QStringLiteral("CB"), 7);
        const qint64 end = VNAbstractSignal::getCurrentMSecs() - 1000;
        fill(a, {1, 2, 3, 4}, end);
        fill(b, {7, 7, 7}, end);
        VNGraph graph(QStringLiteral("g"));
        auto* ta = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        new VNTrace(b, &graph, QPen(Qt::green), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);

        graph.getTraceManager()->setActive(ta, true);
        ta->Zoom(100, false, nullptr, 0);
        QVERIFY(!ta->getAutoRange());
        graph.autoScaleTrace();
        const auto w = yWindow(ta);
        // The history 1..4 and the held value 5 drawn to the present.
        QVERIFY2(w.first > 0.5 && w.first < 1 && w.second > 5 && w.second < 6,
                 qPrintable(QStringLiteral("%1 .. %2").arg(w.first).arg(w.second)));
        QCOMPARE(graph.getTraceManager()->getActiveTrace(), nullptr);

        graph.getTraceManager()->setActive(ta, true);
        const unsigned samplesOfB = b->getHistory(false)->getCount();
        graph.clearProfile();
        QVERIFY(ta->getProfile() == nullptr || ta->getProfile()->getCount() == 0);
        QCOMPARE(b->getHistory(false)->getCount(), samplesOfB);

        graph.getTraceManager()->setActive(nullptr, false);
        graph.clearProfile();
        for (VNAbstractSignal* signal : {a, b})
            QVERIFY(!signal->getHistory(false) || signal->getHistory(false)->getCount() == 0);

        VNAbstractSignal* c = s.add(QStringLiteral("CC"), 9);
        fill(c, {9, 9}, end);
        VNGraph panel(QStringLiteral("p"));
        panel.addLegend(new VNLegend(&panel, c, QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(0, 0),
                                     1.0f));
        panel.clearProfile();
        QVERIFY(!c->getHistory(false) || c->getHistory(false)->getCount() == 0);
    }

    // Two Full Axis traces and one Overlayed: the plot at 105, the third
    // column at 110 over the plot, only the first trace with X axis and
    // grid. Without traces no X band.
    void layout()
    {
        Signals s;
        VNGraph graph(QStringLiteral("g"));
        VNTraceManager* m = graph.getTraceManager();
        m->resize(QRectF(0, 0, 480, 272));
        QCOMPARE(m->getXBand().height(), 0.0);
        QVERIFY(!m->getShowX());
        QList<VNTrace*> t;
        for (const char* name : {"A", "B", "C"}) {
            VNAbstractSignal* signal = s.add(QLatin1String(name), 1);
            t << new VNTrace(signal, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        }
        t[2]->setLayout(TRACE_OVERLAYED, nullptr);
        m->resize(QRectF(0, 0, 480, 272));
        QCOMPARE(m->getPlotArea().left(), 105.0);
        QCOMPARE(t[0]->yAxis().getBoundary().left(), 10.0);
        QCOMPARE(t[2]->yAxis().getBoundary().left(), 110.0);
        QVERIFY(t[2]->yAxis().m_compact);
        QCOMPARE(m->getXAxisTrace(), t[0]);
        QVERIFY(t[0]->xAxis().m_visible);
        QVERIFY(!t[1]->xAxis().m_visible && !t[2]->xAxis().m_visible);
        QCOMPARE(int(t[0]->getGrid()), 1);
        QCOMPARE(int(t[1]->getGrid()), 0);
        QCOMPARE(m->getXBand(), QRectF(105, 272 - 90, 480 - 10 - 100, 90));

        // The central area of the editors (a plot over 200 px high, under
        // the legends' rows).
        m->resize(QRectF(0, 0, 610, 360));
        QVERIFY(m->getPlotArea().height() > 200);
        const QRect central = m->getCentralArea(false);
        QCOMPARE(central.width(), 400);
        QCOMPARE(central.height(), 50);
    }

    // An X zoom beyond the upper scale limit zooms to the limit from the
    // plot's left edge; "auto" in the editors.
    void zoomLimits()
    {
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("A"), 1);
        fill(a, {1, 2, 3}, VNAbstractSignal::getCurrentMSecs() - 1000);
        VNGraph graph(QStringLiteral("g"));
        auto* trace = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        VNTraceManager* m = graph.getTraceManager();
        m->resize(QRectF(0, 0, 480, 272));
        m->setXScaleLimits(VNRange(0.0001, 0.01));
        m->changeXScale(0.005, nullptr);
        const double offset = m->getXOffset();
        const QRectF plot = m->getPlotArea();
        m->Zoom(QRectF(plot.left() + 100, plot.top(), 10, plot.height()));
        QCOMPARE(m->getXScale(), 0.01);
        QCOMPARE(m->getXOffset(), offset);
        QCOMPARE(trace->getXScale(), 0.01);
        // Already at the limit: nothing changes.
        m->Zoom(QRectF(plot.left() + 50, plot.top(), 10, plot.height()));
        QCOMPARE(m->getXOffset(), offset);

        m->setActive(trace, false);
        trace->Zoom(50, false, nullptr, 0);
        QVERIFY(!trace->getAutoRange());
        m->changeTraceScale(false, 0, 0, QStringLiteral("auto"));
        QVERIFY(trace->getAutoRange());
        m->changeTraceScale(true, 100, 0, QStringLiteral("auto"));
        QCOMPARE(m->getXScale(), 0.01);
        m->changeTraceScale(false, 30, 10, QStringLiteral("K"));
        QVERIFY(!trace->getAutoRange());
        QVERIFY(std::fabs(yWindow(trace).first - 10) < 1e-6);
        QVERIFY(std::fabs(yWindow(trace).second - 30) < 1e-6);
    }


    // A repaint draws what was thinned for the same samples and the same
    // view, and thins again after each change of either: a sample added,
    // changed (the newest, or one in place), pushed out of a full history
    // or cut by a smaller depth; the history cleared; a zoom of either
    // axis, a pan, a resize. Each time the curve drawn is the one the
    // history gives for the view at that moment.
    void curveKeptUntilChanged_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"added", "newest changed", "changed in place", "pushed out", "depth cut",
                                   "cleared", "y zoom", "x zoom", "pan", "resize"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void curveKeptUntilChanged()
    {
        QFETCH(QString, change);
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("Cache"), 4);
        const int n = 5000; // more than four a pixel column: thinned
        VNProfile* history = a->getHistory(true);
        history->setBufferDepth(unsigned(n));
        const qint64 now = VNAbstractSignal::getCurrentMSecs();
        const double first = double(now - n * 100);
        history->clear();
        for (int i = 0; i < n; ++i)
            history->insertSample(5 + 3 * std::sin(i / 50.0), first + i * 100.0);
        VNGraph graph(QStringLiteral("Plot"));
        graph.setGeometry(0, 0, 480, 272);
        auto* trace = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR,
                                  PROFILE_STATIC);
        VNTraceManager* m = graph.getTraceManager();
        m->setLive(false);
        graph.grab();
        m->setXScaleLimits(VNRange(0, 10));
        m->changeXScale(m->getPlotArea().width() / (n * 100.0), nullptr);
        m->animateX(-first, m->getXScale());
        trace->Zoom(10, false, nullptr, 0);

        // What the history gives for the trace's view now (a pixel wider
        // than the plot on either side).
        const auto fresh = [&] {
            const QRectF window = trace->inverted().mapRect(trace->getPlotRect().adjusted(-1, 0, 1, 0));
            unsigned count = 0;
            return history->getBuffer(QPointF(trace->m11(), trace->m22()), QPointF(trace->dx(), trace->dy()), &count,
                                      window.left(), window.right(), 0, int(trace->getPlotRect().width()));
        };
        graph.grab();
        const QVector<QPointF> before = trace->getPaintedCurve();
        QVERIFY(before.size() > 100 && before.size() < n);
        QCOMPARE(before, fresh());
        // Nothing changed: the same points, not thinned again.
        graph.grab();
        QCOMPARE(trace->getPaintedCurve().constData(), before.constData());

        if (change == QLatin1String("added")) {
            history->insertSample(20, first + n * 100.0 - 50);
        } else if (change == QLatin1String("newest changed")) {
            VNPoint last{};
            QVERIFY(history->getSample(-1, &last));
            history->replaceLastSample(20, last.x);
        } else if (change == QLatin1String("changed in place")) {
            VNPoint* p = history->getPoint(n / 2);
            QVERIFY(p);
            p->y = 20;
        } else if (change == QLatin1String("pushed out")) {
            history->insertSample(5, first + n * 100.0);
        } else if (change == QLatin1String("depth cut")) {
            history->setBufferDepth(unsigned(n / 2));
        } else if (change == QLatin1String("cleared")) {
            QVERIFY(history->clear());
        } else if (change == QLatin1String("y zoom")) {
            trace->Zoom(4, false, nullptr, 3);
        } else if (change == QLatin1String("x zoom")) {
            const QRectF plot = m->getPlotArea();
            m->Zoom(QRectF(plot.left() + plot.width() / 4, plot.top(), plot.width() / 2, plot.height()));
        } else if (change == QLatin1String("pan")) {
            m->animateX(m->getXOffset() - 3000, m->getXScale());
        } else if (change == QLatin1String("resize")) {
            graph.setGeometry(0, 0, 400, 240);
        }
        graph.grab();
        // Thinned again (the newest sample ends the window and is not drawn
        // in a thinned curve, so its change shows only as new work).
        const QVector<QPointF> after = trace->getPaintedCurve();
        QVERIFY(after.isEmpty() || after.constData() != before.constData());
        QCOMPARE(after, fresh());
    }

    // A still view in auto-range fits its values again at the repaint after
    // they changed, however they changed.
    void stillViewFitsChangedValues_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"added", "newest changed", "changed in place"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void stillViewFitsChangedValues()
    {
        QFETCH(QString, change);
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("Still"), 4);
        const int n = 5000;
        VNProfile* history = a->getHistory(true);
        history->setBufferDepth(unsigned(n + 1));
        const double first = double(VNAbstractSignal::getCurrentMSecs() - n * 100);
        history->clear();
        for (int i = 0; i < n; ++i)
            history->insertSample(5 + 3 * std::sin(i / 50.0), first + i * 100.0);
        VNGraph graph(QStringLiteral("Plot"));
        graph.setGeometry(0, 0, 480, 272);
        auto* trace = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR,
                                  PROFILE_STATIC);
        VNTraceManager* m = graph.getTraceManager();
        m->setLive(false);
        graph.grab();
        m->setXScaleLimits(VNRange(0, 10));
        m->changeXScale(m->getPlotArea().width() / (n * 100.0), nullptr);
        m->animateX(-first, m->getXScale());
        trace->setAutoRange(true);
        graph.grab();
        graph.grab();
        QVERIFY2(yWindow(trace).first <= 2 && yWindow(trace).second >= 8 && yWindow(trace).second < 20,
                 qPrintable(QStringLiteral("%1..%2").arg(yWindow(trace).first).arg(yWindow(trace).second)));

        if (change == QLatin1String("added")) {
            history->insertSample(20, first + n * 100.0 - 50);
        } else if (change == QLatin1String("newest changed")) {
            VNPoint last{};
            QVERIFY(history->getSample(-1, &last));
            history->replaceLastSample(20, last.x);
        } else {
            VNPoint* p = history->getPoint(n / 2);
            QVERIFY(p);
            p->y = 20;
        }
        graph.grab();
        QVERIFY2(yWindow(trace).first <= 2 && yWindow(trace).second >= 20,
                 qPrintable(QStringLiteral("%1..%2").arg(yWindow(trace).first).arg(yWindow(trace).second)));
    }

    // A live plot of a long history on the model clock: a sample arrives
    // before each repaint, and each repaint draws what the same samples give
    // thinned at once for the view of that moment - at a scale the user
    // chose (the view moves on by a tenth at a time) and left to fit the
    // data (the view scrolls with each sample, the values are fitted to the
    // visible range). A spike in an old column and a dip arriving as the
    // newest sample both show on the screen. Once the spike has left the
    // history, the fitted value window closes in on what is left.
    void liveCurveThinnedAsWhole_data()
    {
        QTest::addColumn<bool>("fit");
        QTest::newRow("chosen scale") << false;
        QTest::newRow("fitted") << true;
    }
    void liveCurveThinnedAsWhole()
    {
        QFETCH(bool, fit);
        vntest::SimulatedTime clock;
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("Live"), 4);
        const int n = 20000; // 40 samples a pixel column
        VNProfile* history = a->getHistory(true);
        history->setBufferDepth(unsigned(n));
        history->clear();
        double now = double(VNAbstractSignal::getCurrentMSecs());
        const double first = now - (n - 1) * 1000.0;
        // In the chosen view, where the view shows its last nine tenths; in
        // the fitted one, pushed out by the 61st arrival.
        const int spike = fit ? 60 : n / 2;
        auto valueAt = [](int i) { return 5 + 3 * std::sin(i / 50.0) + 0.1 * std::sin(i * 1.7); };
        for (int i = 0; i < n; ++i)
            history->insertSample(i == spike ? 200 : valueAt(i), first + i * 1000.0);

        VNGraph graph(QStringLiteral("Plot"));
        graph.setGeometry(0, 0, 480, 272);
        graph.setContrast(QColor(Qt::black), QColor(Qt::white));
        auto* trace = new VNTrace(a, &graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR,
                                  PROFILE_DYNAMIC);
        VNTraceManager* m = graph.getTraceManager();
        m->setLive(true);
        m->setFittingData(fit);
        graph.grab();
        const QRectF plot = m->getPlotArea();
        if (!fit) {
            m->setXScaleLimits(VNRange(0, 10));
            m->changeXScale(plot.width() / ((n - 1) * 1000.0), nullptr);
            m->animateX(plot.width() / m->getXScale() - now, m->getXScale());
            trace->Zoom(300, false, nullptr, -50);
        } else {
            trace->setAutoRange(true);
        }

        double dipAt = 0;
        double scrolled = 0;
        for (int step = 0; step < 80; ++step) {
            VNAbstractSignal::advanceSimulatedTime(1000);
            now += 1000;
            const bool dip = step == 20;
            history->insertSample(dip ? -30 : valueAt(n + step), now);
            if (dip)
                dipAt = now;
            const QImage image = graph.grab().toImage();
            QVERIFY(m->isLive());
            if (step == 0)
                scrolled = m->getXOffset();

            const QRectF window = trace->inverted().mapRect(trace->getPlotRect().adjusted(-1, 0, 1, 0));
            VNVectorColumns whole;
            const QVector<QPointF> thinned =
                whole.getBuffer(history, QPointF(trace->m11(), trace->m22()), QPointF(trace->dx(), trace->dy()),
                                window.left(), window.right(), int(trace->getPlotRect().width()));
            // Thinned: at most four points a pixel column.
            QVERIFY2(thinned.size() <= 4 * (int(plot.width()) + 2), qPrintable(QString::number(thinned.size())));
            QCOMPARE(trace->getPaintedCurve(), thinned);

            // Red at a value's place, in its pixel column or the one left of it.
            auto shown = [&](double t, double v) {
                const int x = int(std::floor(trace->m11() * t + trace->dx()));
                const int y = int(std::lround(trace->m22() * v + trace->dy()));
                for (int px = x - 1; px <= x; ++px) {
                    for (int py = y - 1; py <= y + 1; ++py) {
                        if (image.pixelColor(px, py) == QColor(Qt::red))
                            return true;
                    }
                }
                return false;
            };
            if (step == 0)
                QVERIFY(shown(first + spike * 1000.0, 200));
            if (step == 21 || step == 79)
                QVERIFY(shown(dipAt, -30));
            if (step == 21 && !fit)
                QVERIFY(image.save(outputPath(QStringLiteral("trend_graph-live.png"))));
        }
        // The fitted view scrolled with the samples; the chosen one moved on
        // by a tenth at the first repaint and waits for the present there.
        QCOMPARE(m->getXOffset() != scrolled, fit);
        if (fit) {
            const VNRange left = history->getRange(history->getMinReference(), history->getMaxReference());
            QVERIFY(left.max < 10);
            // (The window is mapped back from pixels: equal within rounding.)
            QVERIFY2(yWindow(trace).second < 100 && yWindow(trace).second >= left.max - 1e-6
                         && yWindow(trace).first <= left.min + 1e-6,
                     qPrintable(QStringLiteral("%1..%2").arg(yWindow(trace).first).arg(yWindow(trace).second)));
        }
    }

    // A painted trend: black background, grid lines (63,63,63), the red
    // curve, a gap at the NaN sample, the held value of an inactive signal
    // drawn to the present in Dynamic mode, and the marker line.
    void painting()
    {
        Signals s;
        VNAbstractSignal* a = s.add(QStringLiteral("A"), 4);
        VNAbstractSignal* b = s.add(QStringLiteral("B"), 8);
        VNAbstractSignal* off = s.add(QStringLiteral("Off"), 0);
        const qint64 now = VNAbstractSignal::getCurrentMSecs();
        std::vector<double> values;
        for (int i = 0; i < 60; ++i)
            values.push_back(i == 30 ? std::nan("") : 5 + 3 * std::sin(i / 6.0));
        fill(a, values, now - 10000);
        fill(b, {8, 8, 8}, now - 60000);
        b->setActiveControl(off);

        VNGraph graph(QStringLiteral("Plot"));
        graph.setGeometry(0, 0, 480, 272);
        graph.setContrast(QColor(Qt::black), QColor(Qt::white));
        auto* ta = new VNTrace(a, &graph, QPen(Qt::red, 1), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        auto* tb = new VNTrace(b, &graph, QPen(Qt::green, 1), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        tb->setLayout(TRACE_OVERLAYED, nullptr);
        VNTraceManager* m = graph.getTraceManager();
        m->setLive(false);
        graph.grab(); // first paint: font size and layout
        const QRectF plot = m->getPlotArea();
        // Two minutes across the plot, ending 30 s from now (wider than the
        // data, which the scale limits of a live plot would not allow).
        m->setXScaleLimits(VNRange(0, 10));
        m->changeXScale(plot.width() / 120000.0, nullptr);
        m->animateX(-(now - 90000), m->getXScale());
        ta->Zoom(20, false, nullptr, 0);
        tb->Zoom(10, false, nullptr, 4);
        m->setMarker(int(plot.left() + plot.width() / 4));
        QVERIFY(!std::isnan(m->getMarker()));

        const QImage image = graph.grab().toImage();
        QVERIFY(image.save(outputPath(QStringLiteral("trend_graph.png"))));

        auto x = [&](qint64 t) { return int(std::lround((t + m->getXOffset()) * m->getXScale() + plot.left())); };
        auto y = [&](VNTrace* t, double v) { return int(std::lround(t->getYScale() * (v - t->getYOffset()) + plot.bottom())); };
        auto column = [&](int px, const QColor& c, int from, int to) {
            for (int py = std::max(from, 0); py <= std::min(to, image.height() - 1); ++py) {
                if (image.pixelColor(px, py) == c)
                    return true;
            }
            return false;
        };
        // Background in a corner of the plot. The time axis's vertical grid
        // lines move with the clock, and one may lie on a given column: of two
        // columns 3 px apart, at most one holds a line.
        const int cornerY = int(plot.bottom()) - 2;
        QVERIFY(image.pixelColor(int(plot.right()) - 2, cornerY) == QColor(Qt::black) ||
                image.pixelColor(int(plot.right()) - 5, cornerY) == QColor(Qt::black));
        // A major grid line of the X-axis trace: horizontal at 10.
        const int gridY = y(ta, 10.0);
        bool grid = false;
        for (int px = int(plot.left()) + 2; px < int(plot.right()) - 2 && !grid; ++px)
            grid = image.pixelColor(px, gridY) == QColor(63, 63, 63);
        QVERIFY(grid);
        // The curve in the column of a sample.
        const qint64 first = now - 10000 - 59000;
        const int sampleX = x(first + 40 * 1000);
        QVERIFY(column(sampleX, Qt::red, int(plot.top()), int(plot.bottom())));
        // The gap: no curve between the samples around the NaN.
        const int gapX = x(first + 30 * 1000);
        QVERIFY(!column(gapX, Qt::red, int(plot.top()), int(plot.bottom())));
        // The inactive signal's held value reaches the present.
        const int heldY = y(tb, 8);
        QVERIFY(column(x(now) - 3, Qt::green, heldY - 1, heldY + 1));
        QVERIFY(!column(x(now) + 20, Qt::green, heldY - 1, heldY + 1));
        // The marker line.
        const int markerX = int(std::floor((m->getMarker() + m->getXOffset()) * m->getXScale() + plot.left()));
        QVERIFY(column(markerX, graph.getForeground(), int(plot.top()) + 1, int(plot.top()) + 20)
                || column(markerX - 1, graph.getForeground(), int(plot.top()) + 1, int(plot.top()) + 20));

        // Static mode: the line to the present goes.
        tb->setMode(PROFILE_STATIC);
        const QImage still = graph.grab().toImage();
        bool held = false;
        for (int py = heldY - 1; py <= heldY + 1; ++py)
            held = held || still.pixelColor(x(now) - 3, py) == QColor(Qt::green);
        QVERIFY(!held);
    }
};

VN_TEST(tst_Trace)
#include "tst_Trace.moc"
