// SCPI parse-and-dispatch per command through the system trees plus thirty
// device-like branches, with handlers that return at once. "vs_anchor" is the
// time per command divided by 3.1 us, what an established C SCPI parser took
// per command on this machine (325k commands/s); the goal is 2 or less.
// Also: one password check, and finding a terminator in a 200 kB message that
// arrives in 1460-byte pieces.
#include <benchmark/benchmark.h>

#include "VNAPIManager.h"
#include "VNCyclicBuffer.h"
#include "VNPasswordManager.h"
#include "VNScpiParser.h"

#include <QTemporaryDir>
#include <chrono>

using namespace VNModel;

namespace {

constexpr double AnchorNs = 3100.0;

VNScpiParser& parser()
{
    static VNAPIManager api(nullptr, nullptr);
    static VNScpiParser* p = [] {
        auto* made = new VNScpiParser(api);
        for (int i = 0; i < 30; ++i)
            made->createBranch(QStringLiteral("DEV{T%1{SIG{TEMP(SignalValue):VOLT(SignalValue):"
                                              "RES(SignalValue)}:LOOP{P(LoopAttribute@p):I(LoopAttribute@i):"
                                              "D(LoopAttribute@d):SETP(LoopSetPoint)}:NICK(Nickname)}}")
                                   .arg(i));
        return made;
    }();
    return *p;
}

void runCommand(benchmark::State& state, QString command)
{
    VNScpiParser& p = parser();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QString reply = p.parse(command, 3);
        benchmark::DoNotOptimize(reply.constData());
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["vs_anchor"] = ns / double(state.iterations()) / AnchorNs;
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(runCommand, leaf_read, QStringLiteral("READ:SYS:DISP:BRIG"));
BENCHMARK_CAPTURE(runCommand, device_read, QStringLiteral("READ:DEV:T17:SIG:TEMP"));
BENCHMARK_CAPTURE(runCommand, one_value_set, QStringLiteral("SET:SYS:DISP:BRIG:50"));
BENCHMARK_CAPTURE(runCommand, two_node_set, QStringLiteral("SET:SYS:DISP:BRIG:50:DIMA:1"));
BENCHMARK_CAPTURE(runCommand, invalid_miss, QStringLiteral("READ:DEV:T17:SIG:FOO"));

void BM_PasswordCheck(benchmark::State& state)
{
    QTemporaryDir dir;
    VNPasswordManager manager(dir.filePath(QStringLiteral(".eng_pass")));
    manager.changePassword(QStringLiteral("S3cret-pass"), ENG);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.isValid(QStringLiteral("S3cret-pass"), ENG));
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond);

void BM_FindIn200kPieces(benchmark::State& state)
{
    constexpr int Total = 200 * 1000;
    constexpr int Piece = 1460;
    QByteArray message(Total - 1, 'A');
    message += '\n';
    for (auto _ : state) {
        VNCyclicBuffer buffer;
        int found = -1;
        for (int at = 0; at < Total; at += Piece) {
            const int n = std::min(Piece, Total - at);
            buffer.append(message.constData() + at, n);
            found = buffer.find("\n", 1);  // as each arriving piece is checked
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * qint64(Total));
}
BENCHMARK(BM_FindIn200kPieces)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
