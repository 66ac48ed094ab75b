// The trend plot's repaint (offscreen platform): a 480 x 272 graph in Static
// mode with its grid, two Full Axis traces, one Overlayed Axis trace and one
// Locked Axis trace with Bar legends, each trace holding n noisy samples
// that the history reduces to four points a pixel column, rendered into an
// image - beside the bare cost of drawing those same reduced points as
// QPainter polylines into an image of the same size. Goal: below 16 ms a
// frame at 262144 samples a trace, and at most three times the bare
// polylines at both sizes. A repaint of unchanged samples draws the curves
// thinned before; one after a new sample thins them again.
#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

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

struct Plot {
    std::vector<std::unique_ptr<VNAbstractSignal>> sources;
    std::unique_ptr<VNGraph> graph;
    QList<VNTrace*> traces;

    explicit Plot(int count)
    {
        graph = std::make_unique<VNGraph>(QStringLiteral("Plot"));
        graph->setGeometry(0, 0, 480, 272);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 0.3);
        const QList<QColor> colours{Qt::red, Qt::green, Qt::cyan, Qt::yellow};
        for (int k = 0; k < 4; ++k) {
            sources.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("bp.S%1").arg(k), QStringLiteral("Kelvin"),
                                                      QStringLiteral("1")));
            VNAbstractSignal* s = sources.back().get();
            s->setBufferDepth(unsigned(count));
            VNProfile* history = s->getHistory(true);
            history->setBufferDepth(unsigned(count));
            for (int i = 0; i < count; ++i)
                history->insertSample(10 * k + 5 * std::sin(i / 500.0) + noise(random), START + STEP * i);
            traces << new VNTrace(s, graph.get(), QPen(colours.at(k)), QStringLiteral("Legend"),
                                  VNLegendOptions::LAYOUT_BAR, PROFILE_STATIC);
        }
        traces[2]->setLayout(TRACE_OVERLAYED, nullptr);
        traces[3]->setLayout(TRACE_LOCKED, traces[0]);
        VNTraceManager* m = graph->getTraceManager();
        m->setLive(false);
        QImage warm(480, 272, QImage::Format_ARGB32_Premultiplied);
        graph->render(&warm);
        const QRectF plot = m->getPlotArea();
        m->setXScaleLimits(VNRange(0, 10));
        m->changeXScale(plot.width() / (STEP * (count - 1)), nullptr);
        m->animateX(-START, m->getXScale());
        for (VNTrace* t : traces)
            t->setAutoRange(true);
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

// The same repaint after each trace's history took a new sample (the oldest
// pushed out): the curves are thinned again from all their samples.
void BM_GraphRepaintNewSample(benchmark::State& state)
{
    const int count = int(state.range(0));
    Plot plot(count);
    QImage image(480, 272, QImage::Format_ARGB32_Premultiplied);
    double t = START + STEP * count;
    for (auto _ : state) {
        for (VNTrace* trace : plot.traces)
            trace->getProfile()->insertSample(1, t);
        t += STEP;
        plot.graph->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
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
BENCHMARK(BM_DirectPolyline)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
