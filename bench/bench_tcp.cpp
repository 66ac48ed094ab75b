// Round trips of a short SCPI command through the TCP server interface and
// the dispatcher, beside a bare echo server in the same harness; and fifty
// clients connecting at once while one client runs round trips (the held
// client's rate, and how long a refused client waits until it is closed).
// Servers run in threads with event loops; clients are blocking sockets.
#include <benchmark/benchmark.h>

#include "VNCommParser.h"
#include "VNTcpInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>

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
