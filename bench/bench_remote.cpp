// Reply lines handled per second by a remote-unit HAL that holds 100
// requests, beside the same lines through a plain SCPI parser (the goal: at
// most 2 times the parser's time per line, and at least 20 000 lines/s).
// Each line answers one of the requests, is matched, parsed and taken off
// the list; the request is then made again so that the list stays at 100.
//
// BM_RemoteRound: one short-form round of a remote unit with 10 mirror
// level meters over loopback: the tick sends the 10 requests ("tick_ms",
// what the unit reports as acquired) and the round ends when the peer's 10
// replies are matched and parsed ("round_ms", goal < 20).
// BM_LocalTick: the tick of a local unit with the same 10 level meters on a
// fake card tree.
#include "benchmain.h"

#include "VNAPIManager.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNInterface.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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

// --- a round over loopback ---------------------------------------------------------------

constexpr int Mirrors = 10;

// The ten devices: eight daughter cards and the two mother boards.
QString deviceName(int i)
{
    return i < 8 ? QStringLiteral("DB%1").arg(i + 1) : QStringLiteral("MB%1").arg(i - 7);
}
int chipSelect(int i)
{
    return i < 8 ? VNFakeCardTree::slotChipSelect(i + 1) : VNFakeCardTree::motherBoardChipSelect(i - 8);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A remote instrument on a loopback port, in a thread of its own: it
// answers the catalog (the ten level meters), the version, every file with
// NOT_FOUND, every short-form poll with a line of values as a level meter
// reports them, every other read with NOT_FOUND and every write with VALID.
class LoopbackPeer
{
public:
    LoopbackPeer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 1) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    int port() const { return m_port; }
    int polls() const { return m_polls.load(); }

private:
    static QByteArray answer(const QByteArray& request, std::atomic<int>* polls)
    {
        if (request.startsWith("SET:"))
            return "STAT:SET:" + request.mid(4) + ":VALID";
        if (!request.startsWith("READ:"))
            return QByteArray();
        const QByteArray path = request.mid(5);
        if (path == "SYS:CAT") {
            QByteArray catalog = "STAT:SYS:CAT";
            for (int i = 0; i < Mirrors; ++i)
                catalog += ":DEV:" + deviceName(i).toLatin1() + ".L1:LVL";
            return catalog;
        }
        if (path == "SYS:MAN:FVER")
            return "STAT:SYS:MAN:FVER:1.50";
        if (path.startsWith("FILE:") && path.endsWith(":LIST"))
            return "STAT:" + path + ":";
        if (path.startsWith("FILE:") && path.endsWith(":DATA"))
            return "STAT:" + path.chopped(5) + ":NOT_FOUND";
        if (path.endsWith('*')) {
            ++*polls;
            return "STAT:" + path +
                   ":helium.resistance.full=10;helium.resistance.zero=60;nitrogen.frequency.full=1000;"
                   "nitrogen.frequency.zero=100|He Level=60%;N2 Level=44.444444%;Pulse=500n;Resistance=30R|=0";
        }
        return "STAT:" + path + ":NOT_FOUND";
    }

    void run()
    {
        int client = -1;
        QByteArray input;
        while (!m_stop) {
            pollfd watch{client >= 0 ? client : m_listen, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0)
                continue;
            if (client < 0) {
                client = ::accept(m_listen, nullptr, nullptr);
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            input.append(buffer, n);
            QByteArray replies;
            for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
                QByteArray line = input.left(end);
                input.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                const QByteArray reply = answer(line, &m_polls);
                if (!reply.isEmpty())
                    replies += reply + '\n';
            }
            for (qsizetype sent = 0; sent < replies.size();) {
                const ssize_t w = ::write(client, replies.constData() + sent, size_t(replies.size() - sent));
                if (w <= 0)
                    break;
                sent += w;
            }
        }
        if (client >= 0)
            ::close(client);
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_polls{0};
    std::thread m_thread;
};

// Waits, handling events, until done holds or the time is up.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

struct WorkDirectory {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    WorkDirectory()
    {
        QDir::setCurrent(dir.path());
        writeFile(QStringLiteral("calvane.cfg"), "dir.log=logs\nmode=temperature remote\n");
    }
    ~WorkDirectory() { QDir::setCurrent(previous); }
};

void BM_RemoteRound(benchmark::State& state)
{
    WorkDirectory work;
    LoopbackPeer peer;
    writeFile(QStringLiteral("remote/R1"),
              QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,500\n")
                  .arg(peer.port())
                  .toLatin1());
    writeFile(QStringLiteral("devices/R1/calvane.cfg"), "dir.log=logs\nspi.acq.ms=20\n");
    VNDataManager* manager = VNDataManager::getInstance();
    manager->getAttributes()->insert(GUI_CFG_MODE, QStringLiteral("temperature remote"));
    manager->getAttributes()->insert(GUI_CFG_SHORT_FORM_POLLING, QStringLiteral("ON"));
    manager->addUnit(QStringLiteral("R1"));
    VNAbstractUnit* unit = manager->getUnit(QStringLiteral("R1"));
    if (!unit || !waitFor([unit] { return unit->getConnectionState() == VNAbstractUnit::STATE_CONNECTED; }, 60000)) {
        state.SkipWithError("the remote unit did not connect");
        if (unit)
            manager->removeUnit(QStringLiteral("R1"));
        return;
    }
    // The rounds are run here, with the unit's own thread ended.
    unit->stop();
    unit->wait(5000);
    VNCommsHal* hal = unit->getCommsHal();
    int mirrors = 0;
    for (const QPointer<VNAbstractDevice>& device : unit->getDevices())
        mirrors += device && device->isRemote() ? 1 : 0;
    waitFor([hal] { return hal->pending(0) == 0; }, 5000);
    int tickMs = 0;
    QObject::connect(unit, &VNAbstractUnit::acquired, unit, [&tickMs](int ms) { tickMs += ms; },
                     Qt::DirectConnection);
    const int before = peer.polls();
    double total = 0;
    bool lost = false;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        unit->executeAcquisition();
        if (!waitFor([hal] { return hal->pending(0) == 0; }, 2000))
            lost = true;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    if (lost)
        state.SkipWithError("a round's replies did not all come back");
    state.counters["mirrors"] = mirrors;
    state.counters["polls_per_round"] = double(peer.polls() - before) / double(state.iterations());
    state.counters["round_ms"] = total / double(state.iterations());
    state.counters["tick_ms"] = double(tickMs) / double(state.iterations());
    manager->removeUnit(QStringLiteral("R1"));
}
BENCHMARK(BM_RemoteRound)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_LocalTick(benchmark::State& state)
{
    WorkDirectory work;
    VNFakeCardTree tree;
    auto unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    std::vector<std::unique_ptr<VNFileHal>> hals;
    const float ohms = 30.0f;
    quint32 bits = 0;
    std::memcpy(&bits, &ohms, sizeof bits);
    for (int i = 0; i < Mirrors; ++i) {
        tree.addBoard(chipSelect(i), VNFakeCardTree::LevelMeter,
                      {{QStringLiteral("helium_resistance"), QString::number(bits)},
                       {QStringLiteral("nitrogen_pulse_count"), QStringLiteral("500")},
                       {QStringLiteral("status"), QStringLiteral("0")}});
        hals.push_back(std::make_unique<VNFileHal>(QDir(tree.boardPath(chipSelect(i))), QStringLiteral("board_type"),
                                                   QStringLiteral("board_text")));
        const QString file = deviceName(i) + QStringLiteral("_L1.cfg");
        writeFile(file, "helium.resistance.zero=60\nhelium.resistance.full=10\n");
        unit->addDevice(VNAbstractDevice::getInstance(unit.get(), deviceName(i), hals.back().get(), 1,
                                                      QStringLiteral("L"), file, false));
    }
    // Connected in its thread; the ticks are then run here.
    unit->start();
    unit->stop();
    unit->wait(5000);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        unit->executeAcquisition();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["devices"] = double(unit->getDevices().size());
    state.counters["tick_ms"] = total / double(state.iterations());
    unit->shutdown();
    unit.reset();
    hals.clear();
}
BENCHMARK(BM_LocalTick)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("CALVANE_NETWORK", "off");
    QTemporaryDir hostRoot;
    qputenv("CALVANE_HOST_ROOT", QFile::encodeName(hostRoot.path()));
    QCoreApplication app(argc, argv);
    VNSignalFactory::getInstance();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
