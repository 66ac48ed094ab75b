// Round trips of a short SCPI command through the TCP server interface and
// the dispatcher, beside a bare echo server in the same harness; and fifty
// clients connecting at once while one client runs round trips (the held
// client's rate, and how long a refused client waits until it is closed).
// Servers run in threads with event loops; clients are blocking sockets.
//
// BM_TcpReadSignalVsCEcho: the same client alternates batches of round trips
// between the dispatcher, answering "READ:DEV:MB1.T1:TEMP:SIG:TEMP" of a
// sensor on a fake card, and a bare C echo server (poll, recv, send; no
// event loop) that answers each line with a reply as long. Counters: the
// rates of both and "vs_echo", the dispatcher's rate over the echo's (the
// goal: 0.8 or more). Measured side by side, a busy machine slows both.
#include <benchmark/benchmark.h>

#include "VNCommParser.h"
#include "VNScpiParser.h"
#include "VNTcpInterface.h"
#include "benchsensor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace VNModel;

namespace {

// Runs make() in a thread with an event loop; port() is what it returned.
class ServerThread : public QThread
{
public:
    explicit ServerThread(std::function<int()> make) : m_make(std::move(make)) { start(); m_ready.acquire(); }
    ~ServerThread() override
    {
        quit();
        wait();
    }
    int port() const { return m_port; }

protected:
    void run() override
    {
        m_port = m_make();
        m_ready.release();
        exec();
        m_cleanup();
    }

public:
    std::function<void()> m_cleanup = [] {};

private:
    std::function<int()> m_make;
    QSemaphore m_ready;
    int m_port = 0;
};

ServerThread* dispatcherServer()
{
    static ServerThread* server = [] {
        auto* t = new ServerThread([] {
            auto* dispatcher = new VNCommParser;
            QHash<QString, QString> p{{"interface", "Ethernet"}, {"port", "0"}, {"eol", "\n"}, {"timeout", "1000"}};
            dispatcher->initializeCommInterface(SCPI_PROTOCOL, &p);
            return qobject_cast<VNTcpInterface*>(dispatcher->mainInterface()->interface())->listeningPort();
        });
        return t;
    }();
    return server;
}

ServerThread* echoServer()
{
    static ServerThread* server = new ServerThread([] {
        auto* listener = new QTcpServer;
        listener->listen(QHostAddress::LocalHost, 0);
        QObject::connect(listener, &QTcpServer::newConnection, listener, [listener] {
            QTcpSocket* s = listener->nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                while (s->canReadLine()) {
                    s->readLine();
                    s->write("STAT:SYS:MAN:HVER:\n");
                    s->flush();
                }
            });
        });
        return int(listener->serverPort());
    });
    return server;
}

// A temperature sensor "MB1.T1" on a fake card, as the unit has it, and the
// dispatcher's SCPI tree grown for it: made in the server thread, which
// stands for the instrument's main thread.
ServerThread* sensorDispatcherServer()
{
    static ServerThread* server = new ServerThread([] {
        static SensorBench* sensor = new SensorBench;
        sensor->sensor->executeAcquisition();
        auto* dispatcher = new VNCommParser;
        QHash<QString, QString> p{{"interface", "Ethernet"}, {"port", "0"}, {"eol", "\n"}, {"timeout", "1000"}};
        dispatcher->initializeCommInterface(SCPI_PROTOCOL, &p);
        dispatcher->getScpiParser()->createBranchesForDevicesPresent();
        return qobject_cast<VNTcpInterface*>(dispatcher->mainInterface()->interface())->listeningPort();
    });
    return server;
}

const QByteArray ReadSignal = "READ:DEV:MB1.T1:TEMP:SIG:TEMP\n";

// A bare echo server in C: one client at a time, each line answered with
// reply, no event loop.
class CEchoServer
{
public:
    explicit CEchoServer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CEchoServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            for (;;) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 100) == 0) {
                    if (m_stop)
                        break;
                    continue;
                }
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[i] == '\n' && ::send(client, m_reply.constData(), size_t(m_reply.size()), MSG_NOSIGNAL) < 0)
                        break;
            }
            ::close(client);
        }
    }

    QByteArray m_reply;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The reply line to command; empty when none came.
QByteArray ask(QTcpSocket& socket, const QByteArray& command)
{
    socket.write(command);
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(2000))
            return QByteArray();
    return socket.readLine();
}

bool roundTrip(QTcpSocket& socket)
{
    socket.write("READ:SYS:MAN:HVER\n");
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(2000))
            return false;
    socket.readLine();
    return true;
}

// Connects and lets the server take the client; false (and the run
// skipped) when that fails.
bool connectTo(QTcpSocket& socket, ServerThread* server, benchmark::State& state)
{
    socket.connectToHost(QHostAddress::LocalHost, quint16(server->port()));
    if (!socket.waitForConnected(2000)) {
        state.SkipWithError("no connection");
        return false;
    }
    QThread::msleep(20);
    return true;
}

// Leaves the server time to let the client go: the next run's client must
// not find it still held.
void disconnectFrom(QTcpSocket& socket)
{
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    QThread::msleep(50);
}

void runRoundTrips(benchmark::State& state, ServerThread* server)
{
    QTcpSocket socket;
    if (!connectTo(socket, server, state))
        return;
    for (auto _ : state)
        if (!roundTrip(socket)) {
            state.SkipWithError("no reply");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    disconnectFrom(socket);
}

void BM_TcpScpiRoundTrip(benchmark::State& state)
{
    runRoundTrips(state, dispatcherServer());
}
BENCHMARK(BM_TcpScpiRoundTrip)->UseRealTime();

void BM_TcpBareEchoRoundTrip(benchmark::State& state)
{
    runRoundTrips(state, echoServer());
}
BENCHMARK(BM_TcpBareEchoRoundTrip)->UseRealTime();

// Batches of round trips, alternating between the dispatcher and the C echo
// server, each timed on its own.
void BM_TcpReadSignalVsCEcho(benchmark::State& state)
{
    constexpr int Batch = 500;
    ServerThread* dispatcher = sensorDispatcherServer();
    QTcpSocket scpi;
    if (!connectTo(scpi, dispatcher, state))
        return;
    // The echo answers as many bytes as the dispatcher does.
    const QByteArray sample = ask(scpi, ReadSignal);
    if (!sample.startsWith("STAT:DEV:MB1.T1:TEMP:SIG:TEMP:")) {
        state.SkipWithError(sample.isEmpty() ? "no reply" : sample.constData());
        return;
    }
    CEchoServer echo(sample);
    QTcpSocket bare;
    bare.connectToHost(QHostAddress::LocalHost, quint16(echo.port()));
    if (!bare.waitForConnected(2000)) {
        state.SkipWithError("no connection to the echo server");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration scpiTime{}, echoTime{};
    qint64 trips = 0;
    for (auto _ : state) {
        auto batch = [&](QTcpSocket& socket, Clock::duration& spent) {
            const auto start = Clock::now();
            for (int i = 0; i < Batch; ++i)
                if (ask(socket, ReadSignal).isEmpty())
                    return false;
            spent += Clock::now() - start;
            return true;
        };
        if (!batch(scpi, scpiTime) || !batch(bare, echoTime)) {
            state.SkipWithError("no reply");
            break;
        }
        trips += Batch;
    }
    const double scpiRate = double(trips) / std::chrono::duration<double>(scpiTime).count();
    const double echoRate = double(trips) / std::chrono::duration<double>(echoTime).count();
    state.counters["scpi_per_s"] = scpiRate;
    state.counters["echo_per_s"] = echoRate;
    state.counters["vs_echo"] = scpiRate / echoRate;
    state.SetItemsProcessed(trips);
    disconnectFrom(scpi);
    bare.disconnectFromHost();
}
BENCHMARK(BM_TcpReadSignalVsCEcho)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5);

// One client runs round trips while fifty more connect at once in another
// thread; counters: the refused clients' mean connect-to-close time.
void BM_TcpRoundTripDuringFiftyConnects(benchmark::State& state)
{
    ServerThread* server = dispatcherServer();
    QTcpSocket socket;
    if (!connectTo(socket, server, state))
        return;
    std::atomic<qint64> closedNs{0};
    std::atomic<int> closed{0};
    std::atomic<bool> go{true};
    QThread* crowd = QThread::create([&] {
        while (go) {
            QList<QTcpSocket*> others;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 50; ++i) {
                auto* s = new QTcpSocket;
                s->connectToHost(QHostAddress::LocalHost, quint16(server->port()));
                others << s;
            }
            for (QTcpSocket* s : others) {
                if (s->waitForConnected(1000) && s->state() == QAbstractSocket::ConnectedState)
                    s->waitForDisconnected(2000);
                if (s->state() == QAbstractSocket::UnconnectedState) {
                    closedNs += t.nsecsElapsed();
                    ++closed;
                }
                delete s;
            }
        }
    });
    crowd->start();
    for (auto _ : state)
        if (!roundTrip(socket)) {
            state.SkipWithError("no reply");
            break;
        }
    go = false;
    crowd->wait();
    delete crowd;
    state.SetItemsProcessed(state.iterations());
    state.counters["refused_close_ms"] = closed ? double(closedNs) / closed / 1e6 : 0.0;
    state.counters["refused_clients"] = double(closed.load());
    disconnectFrom(socket);
}
BENCHMARK(BM_TcpRoundTripDuringFiftyConnects)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
