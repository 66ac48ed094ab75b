// Reply lines handled per second by a remote-unit HAL that holds 100
// requests, beside the same lines through a plain SCPI parser (the goal: at
// most 2 times the parser's time per line, and at least 20 000 lines/s).
// Each line answers one of the requests, is matched, parsed and taken off
// the list; the request is then made again so that the list stays at 100.
#include "benchmain.h"

#include "VNAPIManager.h"
#include "VNCommsHal.h"
#include "VNInterface.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"

#include <chrono>

using namespace VNModel;

namespace {

constexpr int Devices = 100;

QString branch(int i)
{
    return QStringLiteral("DEV{T%1{SIG{TEMP(SignalValue):VOLT(SignalValue)}:NICK(Nickname)}}").arg(i);
}

QByteArray reply(int i)
{
    return QStringLiteral("STAT:DEV:T%1:SIG:TEMP:%2\n").arg(i).arg(4.2 + i, 0, 'f', 3).toLatin1();
}

void BM_PlainParser(benchmark::State& state)
{
    static VNAPIManager api(nullptr, nullptr);
    static VNScpiParser* parser = [] {
        auto* p = new VNScpiParser(api);
        p->setStatAccepted(true);
        for (int i = 0; i < Devices; ++i)
            p->createBranch(branch(i));
        return p;
    }();
    int i = 0;
    for (auto _ : state) {
        QString line = QString::fromLatin1(reply(i).chopped(1));
        benchmark::DoNotOptimize(parser->parse(line, 3));
        i = (i + 37) % Devices;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainParser);

void BM_CommsHalReplies(benchmark::State& state)
{
    // An interface without transport: requests are listed, not sent.
    static VNInterface wrapper(nullptr);
    static VNCommsHal* hal = [] {
        wrapper.setObjectName(QStringLiteral("Bench"));
        auto* h = new VNCommsHal(&wrapper);
        for (int i = 0; i < Devices; ++i)
            h->parser()->createBranch(branch(i));
        return h;
    }();
    hal->clearPending();
    for (int i = 0; i < Devices; ++i)
        hal->readData(QStringLiteral("DEV:T%1:SIG:TEMP").arg(i));
    int i = 0;
    for (auto _ : state) {
        hal->onPacketAvailable(reply(i));
        hal->readData(QStringLiteral("DEV:T%1:SIG:TEMP").arg(i));
        i = (i + 37) % Devices;
    }
    if (hal->pending(0) != Devices)
        state.SkipWithError("a reply did not take its request off the list");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommsHalReplies);

} // namespace

int main(int argc, char** argv)
{
    qputenv("CALVANE_NETWORK", "off");
    QCoreApplication app(argc, argv);
    VNSignalFactory::getInstance();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
