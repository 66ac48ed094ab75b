// Throughput of the program's text codec beside Qt's own UTF-8 conversion on
// the same text. Bytes processed are the UTF-8 bytes written (encode) or read
// (decode); items processed are UTF-16 units, the same count for both
// converters, so the items/s columns compare directly.
#include <benchmark/benchmark.h>

#include "VNUTFCodec.h"

#include <QString>

namespace {

// A few KB of instrument-like text: mostly ASCII with units in µ, Ω and €.
const QString& sampleText()
{
    static const QString text = [] {
        const QString mu(QChar(0x03BC));
        const QString omega(QChar(0x03A9));
        const QString micro(QChar(0x00B5));
        const QString euro(QChar(0x20AC));
        QString t;
        for (int i = 0; i < 60; ++i) {
            t += QStringLiteral("T%1 = 4.%2K; R%1 = 1%3").arg(i).arg(i % 10).arg(i * 7) + omega;
            t += QStringLiteral("; I = %1").arg(i * 3) + mu + QStringLiteral("A; U = ") + QString::number(i)
                 + micro + QStringLiteral("V; cost ") + QString::number(i * 11) + euro + QStringLiteral("\n");
        }
        return t;
    }();
    return text;
}

void BM_CodecEncode(benchmark::State& state)
{
    const QString& text = sampleText();
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out = VNUTFCodec::toBytes(text);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * text.size());
}

void BM_QtEncode(benchmark::State& state)
{
    const QString& text = sampleText();
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out = text.toUtf8();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * text.size());
}

void BM_CodecDecode(benchmark::State& state)
{
    const QString& text = sampleText();
    const QByteArray in = VNUTFCodec::toBytes(text);
    for (auto _ : state) {
        QString out = VNUTFCodec::fromBytes(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * in.size());
    state.SetItemsProcessed(state.iterations() * text.size());
}

void BM_QtDecode(benchmark::State& state)
{
    const QString& text = sampleText();
    const QByteArray in = text.toUtf8();
    for (auto _ : state) {
        QString out = QString::fromUtf8(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * in.size());
    state.SetItemsProcessed(state.iterations() * text.size());
}

} // namespace

BENCHMARK(BM_CodecEncode);
BENCHMARK(BM_QtEncode);
BENCHMARK(BM_CodecDecode);
BENCHMARK(BM_QtDecode);

BENCHMARK_MAIN();
