// Number to text and text to number through the model's formats, beside Qt's
// own conversions of the same values, so the cost of the formats shows.
#include "VNFormat.h"
#include "VNSignalFactory.h"

#include <QCoreApplication>
#include "benchmain.h"
#include <benchmark/benchmark.h>

#include <vector>

using namespace VNModel;

namespace {

// Builds its 256 doubles on the first call and keeps them, so every benchmark here converts the
// same numbers and generating them costs nothing inside a timed loop after that.
const std::vector<double>& values()
{
    static const std::vector<double> v = [] {
        std::vector<double> out;
        // Every third value is scaled by 1000 to mix magnitudes: i = 0 gives 4.2, i = 1 gives
        // 0.0168, i = 3 gives 67.2, and the largest is 6997.2 at i = 237.
        for (int i = 0; i < 256; ++i)
            out.push_back(0.0042 * (i + 1) * (i % 7 + 1) * ((i % 3) ? 1.0 : 1000.0));
        return out;
    }();
    return v;
}

VNFormat* kelvin()
{
    // Called only for its effect: the factory has to exist before the format is looked up by name.
    VNSignalFactory::getInstance();
    return VNFormat::getFormat(QStringLiteral("Kelvin"), VNFormat::s_noFormat);
}

void FormatToString(benchmark::State& state)
{
    VNFormat* format = kelvin();
    for (auto _ : state)
        for (double v : values())
            benchmark::DoNotOptimize(format->toString(v, true));
    // Counts single conversions, 256 per iteration, so the rates of all four benchmarks compare
    // directly.
    state.SetItemsProcessed(state.iterations() * int64_t(values().size()));
}
BENCHMARK(FormatToString);

void QtNumberToString(benchmark::State& state)
{
    for (auto _ : state)
        for (double v : values())
            benchmark::DoNotOptimize(QString::number(v, 'g', 5) + QLatin1Char('K'));
    state.SetItemsProcessed(state.iterations() * int64_t(values().size()));
}
BENCHMARK(QtNumberToString);

std::vector<QString> texts(VNFormat* format)
{
    std::vector<QString> out;
    for (double v : values())
        out.push_back(format->toString(v, true));
    return out;
}

void FormatToNumber(benchmark::State& state)
{
    VNFormat* format = kelvin();
    // The texts are made before the loop so that only parsing is timed.
    const std::vector<QString> input = texts(format);
    for (auto _ : state)
        for (const QString& t : input)
            benchmark::DoNotOptimize(VNFormat::getUnscaledValue(t, format));
    state.SetItemsProcessed(state.iterations() * int64_t(input.size()));
}
BENCHMARK(FormatToNumber);

void QtToDouble(benchmark::State& state)
{
    std::vector<QString> input;
    for (double v : values())
        input.push_back(QString::number(v, 'g', 5));
    for (auto _ : state)
        for (const QString& t : input)
            benchmark::DoNotOptimize(t.toDouble());
    state.SetItemsProcessed(state.iterations() * int64_t(input.size()));
}
BENCHMARK(QtToDouble);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
