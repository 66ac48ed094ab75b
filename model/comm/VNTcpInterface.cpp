#include "VNTcpInterface.h"

#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VNModel {

namespace {
constexpr int InterfaceLockTimeout = 10000;
// Room made in the input for one read of a client; more waiting is read on
// the next notice.
constexpr int ReadChunkBytes = 16384;

// A socket of its own for a bare connection descriptor (a slave connection
// hand-over); null, and the descriptor closed, when it cannot be taken.
QAbstractSocket* socketFor(qintptr descriptor)
{
    if (descriptor < 0)
        return nullptr;
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete socket;
        ::close(int(descriptor));
        return nullptr;
    }
    return socket;
}
} // namespace

VNTcpListener::~VNTcpListener()
{
    for (const qintptr descriptor : std::as_const(m_clients))
        ::close(int(descriptor));
}

qintptr VNTcpListener::nextClient()
{
    return m_clients.isEmpty() ? -1 : m_clients.takeFirst();
}

void VNTcpListener::incomingConnection(qintptr descriptor)
{
    m_clients.append(descriptor);
}

VNTcpInterface::VNTcpInterface(const QString& name, bool server, VNAbstractInterface* master)
    : VNAbstractInterface(name, !server, !server, master, nullptr), m_server(server)
{
    if (master)
        m_slave = true;
    if (server)
        create();
}

void VNTcpInterface::startThread()
{
    if (!m_server && !isRunning())
        start(QThread::InheritPriority);
}

VNTcpInterface::~VNTcpInterface()
{
    destroy();
    if (isRunning())
        closeInterface();
    QMutexLocker locker(&m_mutex);
    VN_DEBUG(DBG_COMMS, "destroying tcp interface [%s]", VN_CSTR(objectName()));
    if (m_server) {
        if (m_client >= 0) {
            ::close(int(m_client));
            m_client = -1;
        }
        delete m_tcpServer.data();
    } else if (auto* tcpMaster = qobject_cast<VNTcpInterface*>(m_master)) {
        tcpMaster->m_sharers.removeAll(this);
    } else if (m_socket) {
        // The socket lived in the finished thread; it goes with us.
        delete m_socket.data();
    }
}

void VNTcpInterface::create()
{
    // A client runs this in its own thread, which starts in the constructor:
    // the creator may be configuring it meanwhile (the blocking flag decides
    // whether readyRead is connected), so both hold the interface lock.
    QMutexLocker locker(&m_mutex);
    if (m_server) {
        if (!m_tcpServer) {
            m_tcpServer = new VNTcpListener(this);
            m_tcpServer->setMaxPendingConnections(m_maxPending);
            connect(m_tcpServer.data(), &QTcpServer::newConnection, this, &VNTcpInterface::onClientConnect);
        }
        if (!m_lineTimer) {
            m_lineTimer = new QTimer(this);
            m_lineTimer->setSingleShot(true);
            connect(m_lineTimer.data(), &QTimer::timeout, this, &VNTcpInterface::onLineTimeout);
        }
        if (!m_stallTimer) {
            m_stallTimer = new QTimer(this);
            m_stallTimer->setSingleShot(true);
            connect(m_stallTimer.data(), &QTimer::timeout, this, &VNTcpInterface::onStallTimeout);
        }
        return;
    }
    if (m_socket)
        return;
    auto* tcpMaster = qobject_cast<VNTcpInterface*>(m_master);
    if (tcpMaster) {
        m_socket = tcpMaster->takeConnection();
        if (!m_socket) {
            deleteLater();
            return;
        }
        connect(m_socket.data(), &QObject::destroyed, this, &QObject::deleteLater);
    } else {
        m_socket = new QTcpSocket(this);
    }
    if (!m_blocking)
        connect(m_socket.data(), &QAbstractSocket::readyRead, this, &VNTcpInterface::onClientRead,
                Qt::UniqueConnection);
    connect(m_socket.data(), &QAbstractSocket::disconnected, this, &VNTcpInterface::onClientDisconnected,
            Qt::UniqueConnection);
    connect(m_socket.data(), &QAbstractSocket::connected, this, &VNTcpInterface::onClientConnect,
            Qt::UniqueConnection);
    connect(m_socket.data(), &QAbstractSocket::errorOccurred, this, &VNTcpInterface::onClientError,
            Qt::UniqueConnection);
}

int VNTcpInterface::listeningPort() const
{
    return m_tcpServer && m_tcpServer->isListening() ? m_tcpServer->serverPort() : 0;
}

bool VNTcpInterface::openInterface()
{
    QMutexLocker locker(&m_mutex);
    if (isOpen())
        return true;
    if (m_server) {
        if (!m_tcpServer) {
            QThread::msleep(100);
            return false;
        }
        const bool ok = m_tcpServer->listen(QHostAddress::AnyIPv4, quint16(m_port));
        setOpen(ok);
        m_openRequested = ok;
        if (!ok) {
            VN_WARNING("Unable to listen on port %d: %s", m_port, VN_CSTR(m_tcpServer->errorString()));
            m_tcpServer->close();
        }
        return ok;
    }
    if (qobject_cast<VNTcpInterface*>(m_master))
        return false;
    if (!m_socket) {
        QThread::msleep(100);
        if (!m_socket)
            return false;
    }
    emit startTimer();
    m_openRequested = isOpen();
    m_socket->connectToHost(m_host, quint16(m_port), QIODevice::ReadWrite);
    if (m_socket->waitForConnected(m_timeout) && isOpen())
        return true;
    // A failed open is told like a lost connection, with the reason: the
    // owner decides whether and when to try again.
    setLastError(m_socket->error() == QAbstractSocket::UnknownSocketError
                     ? QStringLiteral("No connection to %1 port %2").arg(m_host).arg(m_port)
                     : m_socket->errorString());
    m_socket->abort();
    locker.unlock();
    emitConnect(false);
    return false;
}

namespace {

// Keep-alive probes on a connection: the system's own wait two hours before
// the first one. Unacknowledged bytes to a vanished peer give up as soon.
void setKeepAlive(qintptr descriptor)
{
    const int fd = int(descriptor);
    const int on = 1;
    const int idle = VNTcpInterface::KeepAliveIdleS, interval = VNTcpInterface::KeepAliveIntervalS,
              probes = VNTcpInterface::KeepAliveProbes;
    const unsigned userTimeoutMs = unsigned(idle + interval * probes) * 1000u;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

} // namespace

void VNTcpInterface::attachSocket()
{
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0)
        setKeepAlive(fd);
    if (!m_blocking)
        connect(m_socket.data(), &QAbstractSocket::readyRead, this, &VNTcpInterface::onClientRead,
                Qt::UniqueConnection);
    connect(m_socket.data(), &QAbstractSocket::disconnected, this, &VNTcpInterface::onClientDisconnected,
            Qt::UniqueConnection);
}

void VNTcpInterface::detachSocket()
{
    disconnect(m_socket.data(), &QAbstractSocket::readyRead, this, &VNTcpInterface::onClientRead);
    disconnect(m_socket.data(), &QAbstractSocket::disconnected, this, &VNTcpInterface::onClientDisconnected);
}

void VNTcpInterface::onClientConnect()
{
    if (m_server) {
        {
            QMutexLocker locker(&m_mutex);
            if (!m_tcpServer)
                return;
            if (m_client >= 0) {
                const PeerEnd end = clientEnd();
                if (end == PeerEnd::Open) {
                    // One client at a time: a further one is closed unread
                    // and unanswered.
                    for (qintptr other = m_tcpServer->nextClient(); other >= 0; other = m_tcpServer->nextClient())
                        ::close(int(other));
                    return;
                }
                // The held client has closed its end (its end of input or a
                // reset is queued, whatever it left unread), and the event
                // loop may not have seen it yet: it holds the slot no longer.
                // What the system takes of its replies at once still reaches
                // one that only shut its sending side: its unread bytes go
                // first, as closing over them would reset the connection.
                if (end == PeerEnd::InputClosed) {
                    transmit();
                    char scratch[ReadChunkBytes];
                    while (m_client >= 0 && ::recv(int(m_client), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
                    }
                }
                endClient();
            }
            const qintptr descriptor = m_tcpServer->nextClient();
            if (descriptor < 0)
                return;
            VN_DEBUG(DBG_COMMS, "[TCP] connected");
            startClient(descriptor);
        }
        emitConnect(true);
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        if (!m_socket)
            return;
        // Nothing of the previous connection reaches this one.
        setLastError(QString());
        m_input.clear();
        m_discarding = false;
        m_dropping = false;
        setOpen(true);
        m_openRequested = true;
        attachSocket();
    }
    emitConnect(true);
}

void VNTcpInterface::startClient(qintptr descriptor)
{
    const int fd = int(descriptor);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    setKeepAlive(descriptor);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    QString peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peer = QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString();
    {
        QMutexLocker locker(&m_peerLock);
        m_clientAddress = peer;
    }
    m_client = descriptor;
    // Nothing of the previous client reaches this one.
    forgetClientState();
    m_readNotice = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_readNotice.data(), &QSocketNotifier::activated, this, &VNTcpInterface::onClientRead);
    m_writeNotice = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    m_writeNotice->setEnabled(false);
    connect(m_writeNotice.data(), &QSocketNotifier::activated, this, &VNTcpInterface::onClientWritable);
    setOpen(true);
    m_openRequested = true;
}

void VNTcpInterface::forgetClientState()
{
    m_input.clear();
    m_input.release(MaxMessageBytes);
    m_output.clear();
    m_output.release(KeptOutputBytes);
    m_discarding = false;
    m_dropping = false;
    m_inputEnded = false;
    m_holdRequested = false;
    m_readPaused = false;
    if (m_lineTimer)
        m_lineTimer->stop();
    if (m_stallTimer)
        m_stallTimer->stop();
}

void VNTcpInterface::endClient()
{
    if (m_client < 0)
        return;
    VN_DEBUG(DBG_COMMS, "[TCP] disconnected");
    // The notices may be the ones being answered right now.
    for (QSocketNotifier* notice : {m_readNotice.data(), m_writeNotice.data()}) {
        if (notice) {
            notice->setEnabled(false);
            notice->deleteLater();
        }
    }
    m_readNotice = nullptr;
    m_writeNotice = nullptr;
    ::close(int(m_client));
    m_client = -1;
    {
        QMutexLocker locker(&m_peerLock);
        m_clientAddress.clear();
    }
    forgetClientState();
    notePeerChanged();
}

void VNTcpInterface::endClientLater()
{
    const quint64 serial = connectionSerial();
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            QMutexLocker locker(&m_mutex);
            if (connectionSerial() == serial)
                endClient();
        },
        Qt::QueuedConnection);
}

VNTcpInterface::PeerEnd VNTcpInterface::clientEnd() const
{
    if (m_client < 0)
        return PeerEnd::Gone;
    // Looked at, not read: the bytes before the end stay for the reads.
    pollfd p{int(m_client), short(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) < 0)
        return m_inputEnded ? PeerEnd::InputClosed : PeerEnd::Open;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return PeerEnd::Gone;
    if (m_inputEnded || (p.revents & POLLRDHUP))
        return PeerEnd::InputClosed;
    return PeerEnd::Open;
}

bool VNTcpInterface::peerPresent()
{
    QMutexLocker locker(&m_mutex);
    if (!m_server)
        return true;
    if (m_client < 0)
        return false;
    if (clientEnd() != PeerEnd::Gone)
        return true;
    endClient();
    return false;
}

void VNTcpInterface::onClientDisconnected()
{
    VN_DEBUG(DBG_COMMS, "[TCP] disconnected");
    if (m_server)
        return;
    QMutexLocker locker(&m_mutex);
    if (m_socket) {
        detachSocket();
        m_socket->close();
    }
    setOpen(false);
    m_openRequested = false;
    locker.unlock();
    emitConnect(false);
    peerClosed();
}

void VNTcpInterface::onClientError(QAbstractSocket::SocketError)
{
    if (!m_server && m_socket)
        setLastError(m_socket->errorString());
}

QString VNTcpInterface::peerName() const
{
    QMutexLocker locker(&m_peerLock);
    if (m_server)
        return m_clientAddress;
    const QAbstractSocket* socket = m_socket.data();
    const quint64 serial = connectionSerial();
    if (socket != m_peerOf || serial != m_peerSerial) {
        m_peer = socket ? socket->peerAddress().toString() : QString();
        m_peerOf = socket;
        m_peerSerial = serial;
    }
    return m_peer;
}

int VNTcpInterface::unsentBytes()
{
    QMutexLocker locker(&m_mutex);
    return m_output.unread() + (!m_server && m_socket ? int(m_socket->bytesToWrite()) : 0);
}

void VNTcpInterface::watchPartialLine()
{
    if (!m_server || !m_lineTimer)
        return;
    // Only a line the client has not finished, while it is read: complete
    // messages held in the input, and a line cut short by a read that stops,
    // wait for the instrument, not for the client.
    if (m_client < 0 || m_input.unread() == 0 || inputHeld() || messageLength() > 0)
        m_lineTimer->stop();
    else if (!m_lineTimer->isActive())
        m_lineTimer->start(m_lineTimeoutMs);
}

void VNTcpInterface::onLineTimeout()
{
    QMutexLocker locker(&m_mutex);
    if (m_client < 0 || m_input.unread() == 0 || inputHeld() || messageLength() > 0)
        return;
    VN_WARNING("%s: client %s left a line unfinished for %d ms: connection closed", VN_CSTR(objectName()),
               VN_CSTR(peerName()), m_lineTimeoutMs);
    endClient();
}

void VNTcpInterface::onStallTimeout()
{
    QMutexLocker locker(&m_mutex);
    // Still held back by its replies: reading resumes only once half of
    // them have gone, so a backlog between half and full holds it as much
    // as a full one.
    const bool heldBack = m_readPaused && m_output.unread() > MaxUnsentBytes / 2;
    if (m_client < 0 || !(heldBack || (m_inputEnded && m_output.unread() > 0)))
        return;
    VN_WARNING("%s: client %s left its replies unread for %d ms: connection closed", VN_CSTR(objectName()),
               VN_CSTR(peerName()), m_lineTimeoutMs);
    endClient();
}

void VNTcpInterface::inputOverflow()
{
    // A peer that sends an endless line is dropped, with whatever it sent
    // after it: a client by the instrument, an instrument by the desktop
    // (reading on would only spin through its bytes).
    if (m_server) {
        if (m_client < 0)
            return;
        m_input.clear();
        m_discarding = false;
        m_dropping = true;
        endClientLater();
        return;
    }
    if (m_socket) {
        m_input.clear();
        m_discarding = false;
        m_dropping = true;
        QTimer::singleShot(0, m_socket.data(), &QAbstractSocket::abort);
    }
}

bool VNTcpInterface::inputHeld()
{
    return m_server && m_client >= 0 && (m_holdRequested || outputFull());
}

void VNTcpInterface::holdInput(bool held)
{
    QMutexLocker locker(&m_mutex);
    if (!m_server || m_client < 0 || held == m_holdRequested)
        return;
    m_holdRequested = held;
    // Held, the next message and the next read stop; released, what waits
    // in the input goes out first.
    if (!held && !m_resumePosted) {
        m_resumePosted = true;
        QMetaObject::invokeMethod(this, &VNTcpInterface::resumeInput, Qt::QueuedConnection);
    }
}

void VNTcpInterface::pauseReading()
{
    if (m_client < 0)
        return;
    m_readPaused = true;
    if (m_readNotice)
        m_readNotice->setEnabled(false);
    if (m_lineTimer)
        m_lineTimer->stop();
    // A client that leaves its replies unread while they hold up its
    // commands is dropped as one that leaves a line unfinished.
    if (outputFull() && m_stallTimer && !m_stallTimer->isActive())
        m_stallTimer->start(m_lineTimeoutMs);
}

void VNTcpInterface::resumeInput()
{
    {
        QMutexLocker locker(&m_mutex);
        m_resumePosted = false;
        if (m_client < 0)
            return;
        if (inputHeld()) {
            pauseReading();
            return;
        }
        m_readPaused = false;
        if (m_stallTimer)
            m_stallTimer->stop();
    }
    // The messages that waited in the input, then reading again.
    readyRead();
    QMutexLocker locker(&m_mutex);
    if (m_client < 0)
        return;
    if (inputHeld()) {
        pauseReading();
        return;
    }
    if (!m_inputEnded && m_readNotice)
        m_readNotice->setEnabled(true);
    watchPartialLine();
    finishIfDone();
}

void VNTcpInterface::finishIfDone()
{
    if (m_client < 0 || !m_inputEnded)
        return;
    // A client that has closed its side and leaves its last replies unread
    // holds the slot no longer than one that leaves a line unfinished.
    if (m_output.unread() > 0 && m_stallTimer && !m_stallTimer->isActive())
        m_stallTimer->start(m_lineTimeoutMs);
    if (m_holdRequested || messageLength() > 0 || m_output.unread() > 0)
        return;
    // Every message answered and every answer out; an unfinished last line
    // is no command.
    VN_DEBUG(DBG_COMMS, "[TCP] client %s closed its side: answered, connection closed", VN_CSTR(peerName()));
    endClient();
}

void VNTcpInterface::onClientRead()
{
    if (m_server) {
        readClient();
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        if (!m_socket)
            return;
        const qint64 n = m_socket->bytesAvailable();
        if (n <= 0)
            return;
        if (m_dropping) {
            m_socket->skip(n);
            return;
        }
        const int want = int(qMin<qint64>(n, 1 << 20));
        m_input.reserve(want);
        const qint64 got = m_socket->read(m_input.writePointer(), qMin<qint64>(want, m_input.freeSpace()));
        if (got <= 0)
            return;
        m_input.add(int(got));
    }
    readyRead();
    // More than one read's worth may be waiting.
    QMutexLocker locker(&m_mutex);
    if (m_socket && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &VNTcpInterface::onClientRead, Qt::QueuedConnection);
}

void VNTcpInterface::readClient()
{
    // One read per notice, straight into the input; whatever is left makes
    // the next notice.
    {
        QMutexLocker locker(&m_mutex);
        if (m_client < 0 || m_inputEnded)
            return;
        if (inputHeld()) {
            pauseReading();
            return;
        }
        const int fd = int(m_client);
        ssize_t got = 0;
        if (m_dropping) {
            char scratch[ReadChunkBytes];
            got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        } else if (m_input.reserve(ReadChunkBytes)) {
            got = ::recv(fd, m_input.writePointer(), size_t(m_input.freeSpace()), MSG_DONTWAIT);
            if (got > 0)
                m_input.add(int(got));
        } else {
            return;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // Reset, or lost: the client has gone, with whatever it sent.
            endClient();
            return;
        }
        if (got == 0) {
            // The client closed its sending side. Its end of input is no end
            // of the connection: what it sent is answered, then it closes.
            m_inputEnded = true;
            if (m_readNotice)
                m_readNotice->setEnabled(false);
        }
        if (m_dropping) {
            if (m_inputEnded)
                endClient();
            return;
        }
    }
    readyRead();
    QMutexLocker locker(&m_mutex);
    if (m_client < 0)
        return;
    if (inputHeld())
        pauseReading();
    watchPartialLine();
    finishIfDone();
}

void VNTcpInterface::onClientWritable()
{
    QMutexLocker locker(&m_mutex);
    const int before = m_output.unread();
    transmit();
    if (m_client < 0)
        return;
    // A client that takes its replies, if slowly, is not stalled: the
    // time-out counts from the last bytes it took, not from when its
    // backlog began.
    if (m_output.unread() < before && m_stallTimer && (m_inputEnded || m_stallTimer->isActive()))
        m_stallTimer->start(m_lineTimeoutMs);
    if (m_readPaused && m_output.unread() <= MaxUnsentBytes / 2) {
        if (m_stallTimer)
            m_stallTimer->stop();
        if (!m_resumePosted) {
            m_resumePosted = true;
            QMetaObject::invokeMethod(this, &VNTcpInterface::resumeInput, Qt::QueuedConnection);
        }
    }
    finishIfDone();
}

bool VNTcpInterface::receive(int timeout)
{
    if (m_server) {
        if (timeout > 0) {
            if (!m_mutex.tryLock(timeout))
                return false;
            bool arrived = false;
            if (m_client >= 0 && !m_inputEnded && !inputHeld()) {
                pollfd p{int(m_client), POLLIN, 0};
                arrived = ::poll(&p, 1, timeout) > 0;
            }
            m_mutex.unlock();
            if (!arrived)
                return false;
        }
        readClient();
        return true;
    }
    if (timeout > 0) {
        if (!m_mutex.tryLock(timeout))
            return false;
        if (!m_socket) {
            m_mutex.unlock();
            return false;
        }
        const bool blocked = m_socket->blockSignals(true);
        const bool arrived = m_socket->waitForReadyRead(timeout);
        m_socket->blockSignals(blocked);
        m_mutex.unlock();
        if (!arrived)
            return false;
    }
    onClientRead();
    return true;
}

void VNTcpInterface::transmit()
{
    QMutexLocker locker(&m_mutex);
    if (m_server) {
        if (m_client < 0)
            return;
        // Straight to the system; what it does not take waits in the output
        // for the write notice, and the client's commands wait behind it
        // once it passes MaxUnsentBytes.
        while (m_output.unread() > 0) {
            const int n = m_output.unread();
            const ssize_t sent =
                ::send(int(m_client), m_output.peek(nullptr, n), size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                m_output.remove(int(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The client reset the connection, or it failed: it has gone.
            endClient();
            return;
        }
        if (m_writeNotice)
            m_writeNotice->setEnabled(m_output.unread() > 0);
        if (m_output.unread() == 0)
            m_output.release(KeptOutputBytes);
        return;
    }
    if (!m_socket) {
        return;
    }
    // While the socket holds nothing unsent, the bytes go straight to the
    // system; what it does not take at once (or an error) goes through the
    // socket, which keeps the order and reports the error.
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0 && m_socket->bytesToWrite() == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
        while (m_output.unread() > 0) {
            const int n = m_output.unread();
            const ssize_t sent = ::send(int(fd), m_output.peek(nullptr, n), size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            m_output.remove(int(sent));
        }
    }
    while (m_output.unread() > 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
        const int n = m_output.unread();
        const qint64 written = m_socket->write(m_output.peek(nullptr, n), n);
        if (written <= 0)
            break;
        m_output.remove(int(written));
    }
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    if (m_output.unread() == 0)
        m_output.release(KeptOutputBytes);
}

bool VNTcpInterface::closeInterface()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_server) {
            // Nobody waits any more; the held client gets what the system
            // takes of its replies at once.
            if (m_tcpServer) {
                m_tcpServer->close();
                for (qintptr other = m_tcpServer->nextClient(); other >= 0; other = m_tcpServer->nextClient())
                    ::close(int(other));
            }
            transmit();
            endClient();
        } else if (m_socket) {
            m_socket->flush();
            m_socket->disconnectFromHost();
        }
        setOpen(false);
        m_openRequested = false;
        stopPolling();
    }
    return VNAbstractInterface::closeInterface();
}

void VNTcpInterface::configureInterface(QHash<QString, QString>* parameters, bool* bPtr)
{
    QMutexLocker locker(&m_mutex);
    bool applied = false;
    VNAbstractInterface::configureInterface(parameters ? parameters : &m_parameters, &applied);
    if (bPtr)
        *bPtr = applied;
    if (!applied)
        return;
    m_host = m_parameters.value(QStringLiteral("address"));
    m_port = m_parameters.value(QStringLiteral("port"), QStringLiteral("7020")).toInt();
    bool ok = false;
    const int lineTimeout = m_parameters.value(QStringLiteral("line_timeout")).toInt(&ok);
    m_lineTimeoutMs = ok && lineTimeout > 0 ? lineTimeout : DefaultLineTimeoutMs;
    if (m_socket) {
        if (m_blocking)
            m_socket->disconnect(SIGNAL(readyRead()));
        else
            connect(m_socket.data(), &QAbstractSocket::readyRead, this, &VNTcpInterface::onClientRead,
                    Qt::UniqueConnection);
    }
}

int VNTcpInterface::numSessions()
{
    if (!m_server)
        return 0;
    return (m_client >= 0 ? 1 : 0) + int(m_sharers.size());
}

QAbstractSocket* VNTcpInterface::takeConnection()
{
    QMutexLocker locker(&m_mutex);
    if (m_server)
        return socketFor(m_tcpServer ? m_tcpServer->nextClient() : -1);
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    return socket;
}

QAbstractSocket* VNTcpInterface::setConnection(QAbstractSocket* socket, int level)
{
    QMutexLocker locker(&m_mutex);
    if (!m_server || (m_client >= 0 && level < m_level))
        return socket;
    // The server's client is a bare descriptor: the held one goes back in a
    // socket of its own, the given connection is taken over by a descriptor
    // of the server's and its socket let go.
    QAbstractSocket* previous = m_client >= 0 ? socketFor(::dup(int(m_client))) : nullptr;
    endClient();
    const int taken = socket && socket->socketDescriptor() >= 0 ? ::dup(int(socket->socketDescriptor())) : -1;
    if (socket)
        socket->deleteLater();
    if (taken >= 0)
        startClient(taken);
    m_level = level;
    return previous;
}

void VNTcpInterface::setLevel(int level)
{
    QMutexLocker locker(&m_mutex);
    auto* tcpMaster = qobject_cast<VNTcpInterface*>(m_master);
    if (tcpMaster && level > 1) {
        QAbstractSocket* answer = tcpMaster->setConnection(m_socket, level);
        if (!answer)
            deleteLater();
        else
            m_socket = answer;
        return;
    }
    m_level = level;
}

} // namespace VNModel
