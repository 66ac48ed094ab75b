// Throughput of the sample vector: inserting into a full ring, interpolated
// look-ups, and the plot window reduced to four points per pixel column;
// bytes held per sample for histories of several lengths; a two-column table
// text loaded (the time per row must not grow with the table).
#include <benchmark/benchmark.h>

#include "VNVector.h"

#include <QString>

#include <cmath>
#include <limits>

using VNModel::VNVector;

namespace {

const double Inf = std::numeric_limits<double>::infinity();

void fill(VNVector& v, int count)
{
    for (int i = 0; i < count; ++i)
        v.insertSample(std::sin(i / 100.0), 1.6e12 + 250.0 * i);
}

// Appending to a full ring of the default depth (every insertion
// overwrites the oldest sample).
void BM_InsertFullRing(benchmark::State& state)
{
    VNVector v;
    fill(v, VNVector::DefaultDepth);
    double x = 1.6e12 + 250.0 * VNVector::DefaultDepth;
    for (auto _ : state) {
        v.insertSample(std::fmod(x, 7.0), x);
        x += 250;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertFullRing);

// Linear look-ups at spread references (binary search over the ring).
void BM_InterpolatedRead(benchmark::State& state)
{
    VNVector v(nullptr, nullptr, nullptr, VNModel::INTERPOLATION_LINEAR);
    const int count = int(state.range(0));
    v.setBufferDepth(unsigned(count));
    fill(v, count + count / 3); // wrapped
    const double from = v.getMinReference();
    const double span = v.getMaxReference() - from;
    unsigned k = 0;
    double sum = 0;
    for (auto _ : state) {
        k = k * 1664525u + 1013904223u;
        sum += v.getValue(from + span * (k / 4294967296.0));
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolatedRead)->Arg(1024)->Arg(16384)->Arg(262144);

// The plot window of a whole history, 480 pixel columns. Items are the
// samples the reduction walks.
void BM_PlotReduction(benchmark::State& state)
{
    const int count = int(state.range(0));
    VNVector v(nullptr, unsigned(count));
    fill(v, count + count / 3);
    const double from = v.getMinReference();
    const double to = v.getMaxReference();
    unsigned n = 0;
    for (auto _ : state) {
        const QVector<QPointF> points = v.getBuffer(QPointF(1e-3, 100), QPointF(-1.6e9, 0), &n, from, to, 0, 480);
        benchmark::DoNotOptimize(points.constData());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["points"] = n;
}
BENCHMARK(BM_PlotReduction)->Arg(16384)->Arg(262144);

// Copy of a window for the equation functions.
void BM_WindowCopy(benchmark::State& state)
{
    VNVector v;
    fill(v, VNVector::DefaultDepth + 1000);
    const double to = v.getMaxReference();
    const double from = to - 250.0 * double(state.range(0));
    unsigned n = 0;
    for (auto _ : state) {
        const QVector<VNPoint> w = v.getBuffer(&n, from, to);
        benchmark::DoNotOptimize(w.constData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WindowCopy)->Arg(60)->Arg(4000);

// Bytes held per sample (storage slots plus the object) after inserting
// count samples into a vector of the default depth.
void BM_BytesPerSample(benchmark::State& state)
{
    const int count = int(state.range(0));
    double bytes = 0;
    for (auto _ : state) {
        VNVector v;
        fill(v, count);
        bytes = (double(v.getCapacity()) * sizeof(VNPoint) + sizeof(VNVector)) / double(v.getCount());
    }
    state.counters["bytes_per_sample"] = bytes;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BytesPerSample)->Arg(100)->Arg(5000)->Arg(16384)->Arg(40000);

// A table text of n rows "value,reference" (references rising) loaded into a vector deep enough for all.
void BM_LoadTable(benchmark::State& state)
{
    const int rows = int(state.range(0));
    QString text;
    for (int i = 0; i < rows; ++i)
        text += QString::number(i % 13) + QStringLiteral(",") + QString::number(i) + QLatin1Char('\n');
    for (auto _ : state) {
        VNVector v(nullptr, unsigned(rows));
        benchmark::DoNotOptimize(v.load(text));
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_LoadTable)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
