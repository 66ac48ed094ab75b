// The trend plot's repaint (offscreen platform): a 480 x 272 graph with its
// grid, two Full Axis traces, one Overlayed Axis trace and one Locked Axis
// trace with Bar legends, each trace holding n noisy samples that the
// history reduces to about four points a pixel column, rendered into an
// image - beside the bare cost of drawing those same reduced points as
// QPainter polylines into an image of the same size. Goal: below 16 ms a
// frame at 262144 samples a trace, and at most three times the bare
// polylines at both sizes.
//
// - BM_GraphRepaint: a Static plot whose samples did not change: the
//   curves thinned before are drawn again.
// - BM_GraphRepaintNewSample: a plot that follows live data at a scale the
//   user chose (the present at the right edge, moving on by a tenth of the
//   view at a time): each repaint comes after every trace's history took a
//   new sample at the present (the oldest pushed out), and thins only what
//   is new.
// - BM_GraphRepaintNewSampleFit: the same live plot left to fit its data:
//   the view holds the oldest sample to the present and so scrolls by a
//   sample each repaint, and each trace's values are fitted to the visible
//   range first.
#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNTraceManager.h"
#include "VNGlobals.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <random>
#include <vector>

using namespace VNModel;

namespace {

const double START = 1.6e12;
const double STEP = 250; // ms between samples

// How the plot shows its data.
enum class View { Still, Live, LiveFit };

struct Plot {
    std::vector<std::unique_ptr<VNAbstractSignal>> sources;
    std::unique_ptr<VNGraph> graph;
    QList<VNTrace*> traces;
    std::mt19937 random{7};
    std::normal_distribution<double> noise{0, 0.3};
    int samples = 0;   // samples a trace took
    double newest = 0; // reference of the newest sample

    double valueOf(int trace, int sample) { return 10 * trace + 5 * std::sin(sample / 500.0) + noise(random); }

    explicit Plot(int count, View view = View::Still) : samples(count)
    {
        graph = std::make_unique<VNGraph>(QStringLiteral("Plot"));
        graph->setGeometry(0, 0, 480, 272);
        const QList<QColor> colours{Qt::red, Qt::green, Qt::cyan, Qt::yellow};
        // A live plot ends at the present of the model clock.
        const double start = view == View::Still ? START : double(VNAbstractSignal::getCurrentMSecs()) - STEP * (count - 1);
        newest = start + STEP * (count - 1);
        for (int k = 0; k < 4; ++k) {
            sources.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("bp.S%1").arg(k), QStringLiteral("Kelvin"),
                                                      QStringLiteral("1")));
            VNAbstractSignal* s = sources.back().get();
            s->setBufferDepth(unsigned(count));
            VNProfile* history = s->getHistory(true);
            history->setBufferDepth(unsigned(count));
            for (int i = 0; i < count; ++i)
                history->insertSample(valueOf(k, i), start + STEP * i);
            traces << new VNTrace(s, graph.get(), QPen(colours.at(k)), QStringLiteral("Legend"),
                                  VNLegendOptions::LAYOUT_BAR, view == View::Still ? PROFILE_STATIC : PROFILE_DYNAMIC);
        }
        traces[2]->setLayout(TRACE_OVERLAYED, nullptr);
        traces[3]->setLayout(TRACE_LOCKED, traces[0]);
        VNTraceManager* m = graph->getTraceManager();
        m->setLive(view != View::Still);
        m->setFittingData(view == View::LiveFit);
        QImage warm(480, 272, QImage::Format_ARGB32_Premultiplied);
        graph->render(&warm);
        const QRectF plot = m->getPlotArea();
        m->setXScaleLimits(VNRange(0, 10));
        m->changeXScale(plot.width() / (STEP * (count - 1)), nullptr);
        m->animateX(view == View::Still ? -START : plot.width() / m->getXScale() - newest, m->getXScale());
        for (VNTrace* t : traces)
            t->setAutoRange(true);
        graph->render(&warm);
    }

    // Every trace's history takes a sample at the next step of the model
    // clock.
    void addSample()
    {
        VNAbstractSignal::advanceSimulatedTime(qint64(STEP));
        newest += STEP;
        for (int k = 0; k < traces.size(); ++k)
            traces[k]->getProfile()->insertSample(valueOf(k, samples), newest);
        ++samples;
    }

    // The points the traces draw: what their histories give for the plot.
    std::vector<QVector<QPointF>> reducedPoints()
    {
        std::vector<QVector<QPointF>> all;
        const QRectF plot = graph->getTraceManager()->getPlotArea();
        for (VNTrace* t : traces) {
            const QRectF window = t->getVisibleData();
            unsigned n = 0;
            all.push_back(t->getProfile()->getBuffer(QPointF(t->m11(), t->m22()), QPointF(t->dx(), t->dy()), &n,
                                                     window.left(), window.right(), 0, int(plot.width())));
        }
        return all;
    }
};

void BM_GraphRepaint(benchmark::State& state)
{
    Plot plot(int(state.range(0)));
    QImage image(480, 272, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        plot.graph->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["points"] = double(plot.reducedPoints().front().size());
}

// The model clock on simulated time, a step of the samples a tick.
struct SimulatedClock {
    const bool warp = s_warp;
    const qint64 scale = s_warpScale;
    SimulatedClock()
    {
        s_warp = true;
        s_warpScale = qint64(STEP) / s_scanInterval;
    }
    ~SimulatedClock()
    {
        s_warp = warp;
        s_warpScale = scale;
    }
};

void liveRepaint(benchmark::State& state, View view)
{
    SimulatedClock clock;
    Plot plot(int(state.range(0)), view);
    QImage image(480, 272, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        plot.addSample();
        plot.graph->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["points"] = double(plot.traces.front()->getPaintedCurve().size());
}

void BM_GraphRepaintNewSample(benchmark::State& state)
{
    liveRepaint(state, View::Live);
}

void BM_GraphRepaintNewSampleFit(benchmark::State& state)
{
    liveRepaint(state, View::LiveFit);
}

void BM_DirectPolyline(benchmark::State& state)
{
    Plot plot(int(state.range(0)));
    const auto points = plot.reducedPoints();
    QImage image(480, 272, QImage::Format_ARGB32_Premultiplied);
    const QList<QColor> colours{Qt::red, Qt::green, Qt::cyan, Qt::yellow};
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        for (size_t k = 0; k < points.size(); ++k) {
            p.setPen(colours.at(int(k)));
            p.drawPolyline(points[k].constData(), int(points[k].size()));
        }
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["points"] = double(points.front().size());
}

} // namespace

BENCHMARK(BM_GraphRepaint)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphRepaintNewSample)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphRepaintNewSampleFit)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPolyline)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
