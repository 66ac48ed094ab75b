// A TCP client on the system's own socket calls, for what Qt's socket does
// not let a test decide: the local address, a small receive window, sends
// that never wait, a shut sending side, a close with unread replies. Every
// wait runs the event loop, so a server in the test's own thread goes on.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vntest {

class RawClient
{
public:
    RawClient() = default;
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to port on loopback from the local address from; a receive
    // buffer asked for before connecting (0: the system's own).
    bool connectTo(quint16 port, const char* from = "127.0.0.1", int receiveBuffer = 0)
    {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            return true;
        if (errno != EINPROGRESS)
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            QCoreApplication::processEvents();
            int error = 0;
            socklen_t n = sizeof error;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
                return true;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &n);
            if (error != 0)
                return false;
            QTest::qWait(1);
        }
        return false;
    }

    // Sends what the system takes at once: the bytes taken, -1 when the
    // connection failed.
    qint64 sendSome(const char* data, qint64 n)
    {
        const ssize_t sent = ::send(m_fd, data, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }

    // Sends all of data within the time.
    bool sendAll(const QByteArray& data, int timeoutMs = 5000)
    {
        qint64 at = 0;
        QElapsedTimer t;
        t.start();
        while (at < data.size() && t.elapsed() < timeoutMs) {
            const qint64 sent = sendSome(data.constData() + at, data.size() - at);
            if (sent < 0)
                return false;
            at += sent;
            if (at < data.size())
                QTest::qWait(1);
        }
        return at == data.size();
    }

    // Reads what has arrived; false once the server closed or reset.
    bool readSome(QByteArray* into)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                into->append(buffer, got);
                continue;
            }
            if (got == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }

    // Reads at most max bytes of what has arrived (a slow reader's pace):
    // the count read, 0 when nothing was there, -1 once the server closed.
    qint64 readAtMost(QByteArray* into, int max)
    {
        QByteArray buffer(max, Qt::Uninitialized);
        const ssize_t got = ::recv(m_fd, buffer.data(), size_t(max), MSG_DONTWAIT);
        if (got > 0)
            into->append(buffer.constData(), got);
        if (got == 0)
            return -1;
        return got > 0 ? got : 0;
    }

    // Reads until count line feeds have arrived, the server closed, or the
    // time ran out; what arrived.
    QByteArray readLines(qint64 count, int timeoutMs = 5000)
    {
        QByteArray got;
        qint64 lines = 0;
        QElapsedTimer t;
        t.start();
        while (lines < count && t.elapsed() < timeoutMs) {
            const qsizetype before = got.size();
            const bool open = readSome(&got);
            lines += std::count(got.constBegin() + before, got.constEnd(), '\n');
            if (!open)
                break;
            if (lines < count)
                QTest::qWait(1);
        }
        return got;
    }

    // Waits until something has arrived (left unread), or the time ran out.
    bool waitReadable(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        char byte = 0;
        while (t.elapsed() < timeoutMs) {
            if (::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0)
                return true;
            QTest::qWait(1);
        }
        return false;
    }

    // Reads until the server closes; false when the time ran out first.
    bool readToEnd(QByteArray* got, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (!readSome(got))
                return true;
            QTest::qWait(1);
        }
        return false;
    }

    void shutdownSending() { ::shutdown(m_fd, SHUT_WR); }
    // Closes; with replies still unread the system resets the connection.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace vntest
