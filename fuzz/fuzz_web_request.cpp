// Raw HTTP requests to the configuration web server in a temporary folder
// (no local unit: settings are written to "calvane.cfg" directly): nothing
// outside "./webserver" is ever sent back, and the Ethernet keys of
// "calvane.cfg" only ever hold checked values. Clock commands are recorded,
// not run. The harness aborts on a violation.
#include "VNSystemInterface.h"
#include "VNWebServer.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace VNModel;

namespace {

const QByteArray SECRET = "SECRET-OUTSIDE-THE-ROOT";

struct Setup {
    QTemporaryDir dir;
    quint16 port = 0;
    Setup()
    {
        QDir::setCurrent(dir.path());
        QDir().mkpath(QStringLiteral("webserver/sub"));
        write(QStringLiteral("webserver/index.html"), "<html>index</html>");
        write(QStringLiteral("webserver/sub/page.html"), "<html>page</html>");
        write(QStringLiteral("secret.txt"), SECRET);
        QFile::link(dir.filePath(QStringLiteral("secret.txt")), dir.filePath(QStringLiteral("webserver/out.html")));
        resetConfig();
        VNSystemInterface::setRunner([](const QStringList&) { return true; });
        for (int attempt = 0; attempt < 20 && !port; ++attempt) {
            if (VNWebServer::initWebService(0, QHostAddress::LocalHost) == 0)
                port = VNWebServer::servedPort();
        }
        if (!port)
            std::abort();
    }
    static void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    static void resetConfig()
    {
        write(QStringLiteral("calvane.cfg"), "comment=" + SECRET + "\nethernet.dhcp=OFF\nethernet.ip=10.0.0.5\n"
                                             "ethernet.subnet=255.255.255.0\nethernet.gateway=10.0.0.1\n"
                                             "ethernet.port=7020\n");
    }
};

// The server's end of a connection: the socket of this process whose peer
// is the client's own address.
int serverEnd(int client)
{
    sockaddr_in mine;
    socklen_t length = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return -1;
    for (int fd = 3; fd < client + 64; ++fd) {
        sockaddr_in peer;
        length = sizeof peer;
        if (fd != client && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// Waits until the server has taken in all that was sent (or has answered
// or closed already), at most about two seconds. The server's event loop
// reads a socket again only when new bytes or the end arrive after its last
// read: an end that comes with the request is never seen, and a connection
// kept open after its answer stays open until the client gives up (two
// seconds an input, most of a run). An end sent after the read is seen at
// once, and the server closes after its answers.
void awaitRead(int client)
{
    for (int round = 0; round < 2000; ++round) {
        int unsent = 0;
        int unread = 0;
        const int end = serverEnd(client);
        if (::ioctl(client, TIOCOUTQ, &unsent) == 0 && unsent == 0 && end >= 0 &&
            ::ioctl(end, FIONREAD, &unread) == 0 && unread == 0)
            return;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 1) != 0)
            return;
    }
}

QByteArray exchange(quint16 port, const uint8_t* data, size_t size)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return QByteArray();
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        awaitRead(fd);
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        while (::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
    }
    ::close(fd);
    return reply;
}

bool validAddress(const QString& value)
{
    const QStringList octets = value.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString& octet : octets)
        if (!VNWebServer::isOctet(octet.toLatin1()))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    const QByteArray reply = exchange(setup.port, data, size);
    if (reply.contains(SECRET))
        std::abort();
    const QString dhcp = VNWebServer::readConfig(QStringLiteral("ethernet.dhcp"));
    if (dhcp != QLatin1String("ON") && dhcp != QLatin1String("OFF"))
        std::abort();
    for (const char* key : {"ethernet.ip", "ethernet.subnet", "ethernet.gateway"})
        if (!validAddress(VNWebServer::readConfig(QLatin1String(key))))
            std::abort();
    if (!VNWebServer::isPort(VNWebServer::readConfig(QStringLiteral("ethernet.port")).toLatin1()))
        std::abort();
    return 0;
}
