// SCPI parse-and-dispatch per command through the system trees plus thirty
// device-like branches, with handlers that return at once. "vs_anchor" is the
// time per command divided by 3.1 us, what an established C SCPI parser took
// per command on this machine (325k commands/s); the goal is 2 or less.
// Beside the leaf read: a signal READ and a whole-device all-attributes read
// on a simulated temperature sensor through the remote handlers (goal: the
// signal READ within 3 times the leaf).
// Also: one password check, and finding a terminator in a 200 kB message that
// arrives in 1460-byte pieces.
// Log-in: "SET:SYS:USER:ENG:<password>" through the system trees (one hash
// check) beside a plain "*IDN?"; "peak_MiB" is how far the process's peak
// resident memory rose over a log-in (goal: log-in under 50 ms here, peak
// at most 8 MiB).
#include <benchmark/benchmark.h>

#include "VNAPI.h"
#include "VNAPIManager.h"
#include "VNCyclicBuffer.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNPasswordManager.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "benchmain.h"
#include "benchsensor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <memory>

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

void runOn(benchmark::State& state, VNScpiParser& p, const QString& command)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QString reply = p.parse(command, 3);
        benchmark::DoNotOptimize(reply.constData());
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["vs_anchor"] = ns / double(state.iterations()) / AnchorNs;
    state.SetItemsProcessed(state.iterations());
}

void runCommand(benchmark::State& state, QString command)
{
    runOn(state, parser(), command);
}

BENCHMARK_CAPTURE(runCommand, leaf_read, QStringLiteral("READ:SYS:DISP:BRIG"));
BENCHMARK_CAPTURE(runCommand, device_read, QStringLiteral("READ:DEV:T17:SIG:TEMP"));
BENCHMARK_CAPTURE(runCommand, one_value_set, QStringLiteral("SET:SYS:DISP:BRIG:50"));
BENCHMARK_CAPTURE(runCommand, two_node_set, QStringLiteral("SET:SYS:DISP:BRIG:50:DIMA:1"));
BENCHMARK_CAPTURE(runCommand, invalid_miss, QStringLiteral("READ:DEV:T17:SIG:FOO"));

SensorBench& sensorBench()
{
    static SensorBench* bench = new SensorBench;
    return *bench;
}

void runDeviceCommand(benchmark::State& state, QString command)
{
    runOn(state, *sensorBench().parser, command);
}

BENCHMARK_CAPTURE(runDeviceCommand, sensor_signal_read, QStringLiteral("READ:DEV:MB1.T1:TEMP:SIG:TEMP"));
BENCHMARK_CAPTURE(runDeviceCommand, sensor_all_attributes, QStringLiteral("READ:MB1.T1*"));

void BM_PasswordCheck(benchmark::State& state)
{
    QTemporaryDir dir;
    VNPasswordManager manager(dir.filePath(QStringLiteral(".eng_pass")));
    manager.changePassword(QStringLiteral("S3cret-pass"), ENG);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.isValid(QStringLiteral("S3cret-pass"), ENG));
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
long statusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').value(0).toLong();
    return -1;
}

// Peak resident memory starts again from the current size.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

struct LoginBench {
    QTemporaryDir dir;
    std::unique_ptr<VNAPI> api;
    std::unique_ptr<VNScpiParser> parser;
    LoginBench()
    {
        QDir::setCurrent(dir.path());
        VNPasswordManager::getInstance()->changePassword(QStringLiteral("S3cret-pass"), ENG);
        api = std::make_unique<VNAPI>(nullptr, nullptr);
        parser = std::make_unique<VNScpiParser>(*api);
    }
};

void runLogin(benchmark::State& state, QString command)
{
    static LoginBench* bench = new LoginBench;
    VNScpiParser& p = *bench->parser;
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench->api->setUserLevel(NORM);
        const long before = statusKiB("VmRSS");
        const bool reset = resetPeak();
        state.ResumeTiming();
        QString reply = p.parse(command, 3);
        benchmark::DoNotOptimize(reply.constData());
        state.PauseTiming();
        if (reset)
            peakKiB = std::max(peakKiB, statusKiB("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}
BENCHMARK_CAPTURE(runLogin, login, QStringLiteral("SET:SYS:USER:ENG:S3cret-pass"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runLogin, idn, QStringLiteral("*IDN?"))->Unit(benchmark::kMillisecond);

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

VN_BENCHMARK_MAIN_WITH_APP()
