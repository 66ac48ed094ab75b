// Cost of the signal clock and of the change funnel: one clock tick over
// 100, 1 000 and 10 000 timed signals of which few are due, one publish
// through 0, 5 and 50 dependents, and one reading of a value as a screen or
// a remote handler takes it.
#include "benchmain.h"
#include <benchmark/benchmark.h>

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNGlobals.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <vector>

using VNModel::VNAbstractSignal;
using VNModel::VNAdvancedTerm;

namespace {

// A signal with an equation read from text, as a signal line gives it.
class BenchSignal : public VNAbstractSignal
{
public:
    explicit BenchSignal(const QString& name) : VNAbstractSignal(nullptr, name, name, QString(), QString(), nullptr, 512)
    {
    }
    void setEquation(const QString& text)
    {
        m_equation = new VNAdvancedTerm(this);
        m_equation->Decode(text, 0);
        m_equation->connectSignals(this);
        m_step = m_equation;
    }
};

// Timed signals with the elapsed-time equation "x"; one in fifty has a 200 ms
// interval (due every tick of the default warp), the others 60 s.
void BM_ClockTick(benchmark::State& state)
{
    s_warp = true;
    s_warpScale = 20;
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<BenchSignal>> timed;
    timed.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto signal = std::make_unique<BenchSignal>(QStringLiteral("bench.Timed%1").arg(i));
        signal->setEquation(QStringLiteral("x"));
        signal->setInterval(i % 50 == 0 ? 200 : 60000);
        signal->updateActive(1);
        timed.push_back(std::move(signal));
    }
    for (auto _ : state)
        VNAbstractSignal::timeScan();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockTick)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One reading published through its dependents, each "2*source+1".
void BM_Publish(benchmark::State& state)
{
    s_warp = false; // time stamps from the system clock, as in the instrument
    const int count = int(state.range(0));
    BenchSignal source(QStringLiteral("bench.Source"));
    std::vector<std::unique_ptr<BenchSignal>> dependents;
    for (int i = 0; i < count; ++i) {
        auto dependent = std::make_unique<BenchSignal>(QStringLiteral("bench.Dependent%1").arg(i));
        dependent->setEquation(QStringLiteral("2*bench.Source+1"));
        dependents.push_back(std::move(dependent));
    }
    double x = 0;
    for (auto _ : state) {
        source.refreshValue(x);
        x += 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Publish)->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

// A value read through its base class, plain and scaled.
void BM_Read(benchmark::State& state)
{
    BenchSignal signal(QStringLiteral("bench.Read"));
    signal.refreshValue(1.5);
    VNModel::VNValue* value = &signal;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value->getValue());
        benchmark::DoNotOptimize(value->getScaledValue());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read)->Unit(benchmark::kNanosecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
