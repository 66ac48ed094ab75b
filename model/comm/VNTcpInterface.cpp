#include "VNTcpInterface.h"

#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VNModel {

namespace {
constexpr int InterfaceLockTimeout = 10000;
// Room made in the input for one read of an unbuffered socket; more waiting
// is read on the next turn of the event loop.
constexpr int ReadChunkBytes = 16384;
}

QAbstractSocket* VNTcpListener::nextClient()
{
    while (!m_clients.isEmpty())
        if (QAbstractSocket* socket = m_clients.takeFirst().data())
            return socket;
    return nullptr;
}

void VNTcpListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QAbstractSocket(QAbstractSocket::TcpSocket, this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    m_clients.append(socket);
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

void VNTcpInterface::attachSocket()
{
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0) {
        // The system's keep-alive waits two hours before its first probe.
        const int idle = KeepAliveIdleS, interval = KeepAliveIntervalS, probes = KeepAliveProbes;
        // Unacknowledged replies to a vanished peer give up as soon.
        const unsigned userTimeoutMs = unsigned(idle + interval * probes) * 1000u;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
    }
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
    {
        QMutexLocker locker(&m_mutex);
        if (m_server && m_socket && peerHasLeft()) {
            // The held client closed just before this one came, and the
            // event loop has not seen it yet: it goes first.
            onClientDisconnected();
        }
        if (m_server && m_socket) {
            // One client at a time: a further one is closed unread and unanswered.
            while (QAbstractSocket* other = m_tcpServer ? m_tcpServer->nextClient() : nullptr) {
                other->abort();
                delete other;
            }
            return;
        }
        if (m_server) {
            if (!m_tcpServer || !m_tcpServer->hasClients())
                return;
            VN_DEBUG(DBG_COMMS, "[TCP] connected");
            m_socket = m_tcpServer->nextClient();
            if (!m_socket)
                return;
            // Nothing of the previous client reaches this one.
            m_input.clear();
            m_output.clear();
            m_discarding = false;
            m_dropping = false;
            if (m_lineTimer)
                m_lineTimer->stop();
        }
        if (!m_socket)
            return;
        if (!m_server) {
            // Nothing of the previous connection reaches this one.
            setLastError(QString());
            m_input.clear();
            m_discarding = false;
            m_dropping = false;
        }
        setOpen(true);
        m_openRequested = true;
        attachSocket();
    }
    emitConnect(true);
}

bool VNTcpInterface::peerHasLeft() const
{
    if (!m_socket)
        return false;
    // A socket whose descriptor is closed (a failed read or write) has gone,
    // whatever its state says; its old descriptor may name a new client now.
    if (!m_socket->isValid())
        return true;
    if (m_socket->bytesAvailable() > 0)
        return false;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return m_socket->state() != QAbstractSocket::ConnectedState;
    char byte = 0;
    const ssize_t n = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // An orderly end reads as 0 bytes, a reset as an error other than "no data yet".
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void VNTcpInterface::onClientDisconnected()
{
    VN_DEBUG(DBG_COMMS, "[TCP] disconnected");
    QMutexLocker locker(&m_mutex);
    if (m_socket) {
        detachSocket();
        m_socket->close();
        if (m_server) {
            m_socket->deleteLater();
            m_socket = nullptr;
            m_input.clear();
            m_output.clear();
            m_discarding = false;
            m_dropping = false;
            if (m_lineTimer)
                m_lineTimer->stop();
            notePeerChanged();
            return;
        }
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
    const QAbstractSocket* socket = m_socket.data();
    const quint64 serial = connectionSerial();
    if (socket != m_peerOf || serial != m_peerSerial) {
        m_peer = socket ? socket->peerAddress().toString() : QString();
        m_peerOf = socket;
        m_peerSerial = serial;
    }
    return m_peer;
}

void VNTcpInterface::watchPartialLine()
{
    if (!m_server || !m_lineTimer)
        return;
    if (!m_socket || m_input.unread() == 0)
        m_lineTimer->stop();
    else if (!m_lineTimer->isActive())
        m_lineTimer->start(m_lineTimeoutMs);
}

void VNTcpInterface::onLineTimeout()
{
    QMutexLocker locker(&m_mutex);
    if (!m_socket || m_input.unread() == 0)
        return;
    VN_WARNING("%s: client %s left a line unfinished for %d ms: connection closed", VN_CSTR(objectName()),
               VN_CSTR(peerName()), m_lineTimeoutMs);
    QTimer::singleShot(0, m_socket.data(), &QAbstractSocket::abort);
}

void VNTcpInterface::inputOverflow()
{
    // A peer that sends an endless line is dropped, with whatever it sent
    // after it: a client by the instrument, an instrument by the desktop
    // (reading on would only spin through its bytes).
    if (m_socket) {
        m_input.clear();
        m_discarding = false;
        m_dropping = true;
        QTimer::singleShot(0, m_socket.data(), &QAbstractSocket::abort);
    }
}

void VNTcpInterface::onClientRead()
{
    if (m_socket && m_socket->openMode().testFlag(QIODevice::Unbuffered)) {
        readUnbuffered();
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
    watchPartialLine();
    if (m_socket && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &VNTcpInterface::onClientRead, Qt::QueuedConnection);
}

void VNTcpInterface::readUnbuffered()
{
    // One read per notice, straight into the input: the socket holds
    // nothing of its own, and whatever is left makes the next notice.
    bool peerLeft = false;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_socket)
            return;
        qint64 got = 0;
        if (m_dropping) {
            char scratch[ReadChunkBytes];
            got = m_socket->read(scratch, sizeof scratch);
        } else if (m_input.reserve(ReadChunkBytes)) {
            got = m_socket->read(m_input.writePointer(), m_input.freeSpace());
            if (got > 0)
                m_input.add(int(got));
        }
        // A socket without a buffer of its own reports the end of the
        // connection (or a reset) only as a failed read.
        peerLeft = got < 0;
        if (got <= 0 || m_dropping)
            got = 0;
        if (!peerLeft && got == 0)
            return;
    }
    if (peerLeft) {
        onClientDisconnected();
        return;
    }
    readyRead();
    QMutexLocker locker(&m_mutex);
    watchPartialLine();
}

bool VNTcpInterface::receive(int timeout)
{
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
    if (!m_socket) {
        return;
    }
    // While the socket holds nothing unsent, the bytes go straight to the
    // system: handed to the socket's buffer and flushed, every reply turned
    // its write notice on and off, two wake-ups of the event loop and one
    // more turn of it per reply. What the system does not take at once (or
    // an error) goes through the socket as before, which keeps the order
    // and reports the error.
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
        if (written < 0 && !m_socket->isValid()) {
            // An unbuffered socket tells a failed write (the peer reset)
            // only by closing its descriptor, which the next client may
            // be given: the connection ends here.
            m_socket->abort();
            return;
        }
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
            if (m_socket && m_socket->isValid()) {
                detachSocket();
                m_socket->flush();
                m_socket->close();
                m_socket = nullptr;
            }
            if (m_tcpServer)
                m_tcpServer->close();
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
    return (m_socket ? 1 : 0) + int(m_sharers.size());
}

QAbstractSocket* VNTcpInterface::takeConnection()
{
    QMutexLocker locker(&m_mutex);
    if (m_server)
        return m_tcpServer ? m_tcpServer->nextClient() : nullptr;
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    return socket;
}

QAbstractSocket* VNTcpInterface::setConnection(QAbstractSocket* socket, int level)
{
    QMutexLocker locker(&m_mutex);
    if (!m_server)
        return socket;
    if (!m_socket || level >= m_level) {
        QAbstractSocket* previous = m_socket;
        m_socket = socket;
        m_level = level;
        return previous;
    }
    return socket;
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
