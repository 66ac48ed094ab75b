// 1 MB through the FILE commands: written through the parser in 100000-byte
// DATA/ADD packets and read back as one DATA reply, beside the bare work on
// the same bytes (hexadecimal decoding, CRC, file write, file read, CRC and
// hexadecimal encoding). The ratio of the two times is the goal (at most 3).
#include "benchmain.h"

#include "VNAPI.h"
#include "VNFileBlock.h"
#include "VNScpiParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace VNModel;

namespace {

constexpr int kSize = 1000000;
constexpr int kPacket = 100000;

QByteArray sample()
{
    QByteArray b(kSize, Qt::Uninitialized);
    for (int i = 0; i < kSize; ++i)
        b[i] = char((i * 131 + i / 7) & 0xFF);
    return b;
}

struct Site {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    Site() { QDir::setCurrent(dir.path()); }
    ~Site() { QDir::setCurrent(previous); }
};

void BM_FileTransferParser(benchmark::State& state)
{
    Site site;
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    const QByteArray data = sample();
    QStringList commands;
    for (int at = 0; at < kSize; at += kPacket) {
        const QString block = QString::fromLatin1(VNFileBlock::encode(data.mid(at, kPacket)));
        commands << (at == 0 ? QStringLiteral("SET:FILE:bench.bin:DATA:")
                             : QStringLiteral("SET:FILE:bench.bin:ADD:%1:DATA:").arg(at)) + block;
    }
    for (auto _ : state) {
        for (const QString& c : commands)
            benchmark::DoNotOptimize(parser.parse(c, 3));
        const QString back = parser.parse(QStringLiteral("READ:FILE:bench.bin:DATA"), 3);
        if (back.size() < kSize * 2)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kSize * 2);
}

void BM_FileTransferBare(benchmark::State& state)
{
    Site site;
    const QByteArray data = sample();
    QList<QByteArray> blocks;
    for (int at = 0; at < kSize; at += kPacket)
        blocks << VNFileBlock::encode(data.mid(at, kPacket));
    for (auto _ : state) {
        QFile out(QStringLiteral("bare.bin"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QByteArray& b : blocks) {
            QByteArray payload;
            VNFileBlock::decode(b, &payload);
            out.write(payload);
        }
        out.close();
        QFile in(QStringLiteral("bare.bin"));
        in.open(QIODevice::ReadOnly);
        const QByteArray back = VNFileBlock::encode(in.readAll());
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * kSize * 2);
}

} // namespace

BENCHMARK(BM_FileTransferParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTransferBare)->Unit(benchmark::kMillisecond);

VN_BENCHMARK_MAIN_WITH_APP()
