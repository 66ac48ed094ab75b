// The configuration web server serving a 15 MB file to 20 clients at once:
// the time until every client has the whole file, and how much the resident
// set grows meanwhile (its peak, per client). Each client connects from an
// address of its own (127.0.1.n), as the server limits connections per
// address; clients are blocking sockets on threads of their own.
#include <benchmark/benchmark.h>

#include "VNWebServer.h"
#include "benchmain.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace VNModel;

namespace {

// Creates a 15 MiB file in a scratch directory, starts the web server on a free loopback port and
// lets a group of threads fetch the file in each iteration. The server runs in the benchmark's own
// process, so the resident set read from /proc covers the server and the clients together. Every
// fetch returns its body length, which is compared with the file size after all threads are
// joined. The working directory must be changed before the server starts and is put back on every
// way out.
constexpr int Clients = 20;
constexpr qint64 FileBytes = 15 * 1024 * 1024;

// A field of /proc/self/status in KiB, -1 when unreadable.
qint64 statusKiB(const char* field)
{
    // A line such as "VmRSS:\t  1234 kB" loses its field name, is trimmed to "1234 kB" and gives
    // 1234, so field must include the colon.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The bytes of the body one client got for GET path (-1 on a failed
// connection), connecting from 127.0.1.<n>.
qint64 fetch(quint16 port, int n, const char* path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | unsigned(n));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // Connection: close matters, because the loop below finds the end of the body only by the
    // server closing the connection.
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) {
        ::close(fd);
        return -1;
    }
    std::vector<char> buffer(64 * 1024);
    qint64 total = 0;
    std::string head;
    qint64 headLength = -1;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (headLength < 0) {
            // The blank line may be split between two reads, so the header bytes are collected
            // until it is found; body bytes that came along are harmless.
            head.append(buffer.data(), size_t(n));
            const size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos)
                headLength = qint64(end + 4);
        }
        total += n;
    }
    ::close(fd);
    // total counts header and body: with a 200 byte header, 15728840 received bytes give 15728640.
    // A transfer cut short gives a smaller number, which the caller notices.
    return headLength < 0 ? -1 : total - headLength;
}

void BM_WebServerLargeFileToClients(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("webserver"));
    {
        QFile big(QStringLiteral("webserver/big.bin"));
        big.open(QIODevice::WriteOnly);
        const QByteArray block(1024 * 1024, 'z');
        // Writes 15 blocks. FileBytes must remain a multiple of the block size, or the file would
        // be shorter than the length expected of each client.
        for (qint64 i = 0; i < FileBytes / block.size(); ++i)
            big.write(block);
    }
    quint16 port = 0;
    {
        // Listening without a port number makes the system choose a free one; the block ends the
        // probe so that the server can take that port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    VNWebServerThrd* server = VNWebServerThrd::getInstance();
    server->setListenAddress(port, QHostAddress::LocalHost);
    server->start();
    // A result of 1 means the start is still under way, 0 that it succeeded.
    while (server->startResult() == 1)
        QThread::msleep(10);
    if (server->startResult() != 0) {
        state.SkipWithError("the web server did not start");
        QDir::setCurrent(previous);
        return;
    }

    qint64 worstGrowthKiB = 0;
    bool whole = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Connections left from the previous iteration would distort the memory baseline.
        while (VNWebServer::servedConnections() > 0)
            QThread::msleep(10);
        // The peak of the resident set starts again here.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        const bool peakReset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        const qint64 before = statusKiB("VmRSS:");
        state.ResumeTiming();
        std::vector<std::thread> threads;
        std::vector<qint64> got(Clients, 0);
        // Each thread writes only its own element of got, so no lock is needed; i is captured by
        // value because the loop goes on changing it.
        for (int i = 0; i < Clients; ++i)
            threads.emplace_back([&got, i, port] { got[size_t(i)] = fetch(port, i + 1, "/big.bin"); });
        for (std::thread& t : threads)
            t.join();
        state.PauseTiming();
        for (qint64 bytes : got)
            whole = whole && bytes == FileBytes;
        if (peakReset)
            worstGrowthKiB = std::max(worstGrowthKiB, statusKiB("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["clients"] = Clients;
    state.counters["MB_per_client"] = double(FileBytes) / (1024.0 * 1024.0);
    state.counters["rss_growth_KiB_per_client"] = double(worstGrowthKiB) / Clients;
    state.SetBytesProcessed(state.iterations() * Clients * FileBytes);
    if (!whole)
        state.SkipWithError("a client did not get the whole file");
    server->stop();
    server->wait(10000);
    QDir::setCurrent(previous);
}
// Real time is reported because the main thread mostly waits in join, which costs it hardly any
// CPU time.
BENCHMARK(BM_WebServerLargeFileToClients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
