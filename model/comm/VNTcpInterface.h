// The network byte interface. Server role: listens (port 7020 by default) and
// serves one client at a time in the creating thread, driven by the notices
// of the client's descriptor; a second client is closed at once. Client role:
// connects to a host and port from a thread of its own with the 10 ms polling
// timer there; the thread starts once the interface is configured
// (startThread).
#pragma once

#include "VNAbstractInterface.h"

#include <QAbstractSocket>
#include <QPointer>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class QSocketNotifier;

namespace VNModel {

// The server role's listener. It hands out each client as a bare descriptor,
// which the interface reads and writes itself: Qt's socket closes its
// descriptor as soon as it reads the end of a client's input, before the
// replies to what came with it are sent, and keeps whatever the client does
// not read in a buffer without bound.
class VNTcpListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    ~VNTcpListener() override;
    // The next client accepted, or -1; the caller owns the descriptor.
    qintptr nextClient();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<qintptr> m_clients;
};

class VNTcpInterface : public VNAbstractInterface
{
    Q_OBJECT
public:
    VNTcpInterface(const QString& name, bool server, VNAbstractInterface* master = nullptr);
    ~VNTcpInterface() override;

    void setLevel(int level) override;
    int numSessions() override;
    void create() override;
    // Starts the client role's thread (its socket and polling timer live
    // there); the factory calls it once the interface is configured, so the
    // thread never sees a half-made or half-configured object.
    void startThread();
    void transmit() override;
    void holdInput(bool held) override;
    bool peerPresent() override;

    QAbstractSocket* takeConnection();
    QAbstractSocket* setConnection(QAbstractSocket* socket, int level);

    bool isServer() const { return m_server; }
    int port() const { return m_port; }
    // The port actually listened on (the "port" setting 0 picks a free one).
    int listeningPort() const;
    const QString& host() const { return m_host; }
    bool hasClient() const { return m_server ? m_client >= 0 : m_socket != nullptr; }
    // The held client's socket descriptor, -1 without one.
    qintptr clientDescriptor() const
    {
        return m_server ? m_client : m_socket ? m_socket->socketDescriptor() : -1;
    }
    // The held client's address ("127.0.0.2"); empty without one.
    QString peerName() const override;
    // Replies written and not yet taken by the client (server role).
    int unsentBytes();

    // A client that has left a line unfinished this long, or its replies
    // unread while they hold up its commands or after it shut its sending
    // side, is ended ("line_timeout", milliseconds): it would hold the only
    // slot for good.
    static constexpr int DefaultLineTimeoutMs = 60000;
    // Keep-alive probes on the held client: a peer that has gone without a
    // word (cable pulled, machine off) is noticed within about a minute.
    static constexpr int KeepAliveIdleS = 30;
    static constexpr int KeepAliveIntervalS = 10;
    static constexpr int KeepAliveProbes = 3;
    // Output space kept once everything is sent: a large file reply does not
    // leave its buffer behind.
    static constexpr int KeptOutputBytes = 1 << 20;
    // Replies a client may leave unsent before its commands are no longer
    // read (server role): past it the client's own TCP window holds it
    // back, and reading goes on once half of it has gone out.
    static constexpr int MaxUnsentBytes = 256 * 1024;

public slots:
    bool openInterface() override;
    bool closeInterface() override;
    void configureInterface(QHash<QString, QString>* parameters, bool* bPtr) override;

protected slots:
    virtual void onClientRead();

private slots:
    void onClientConnect();
    void onClientDisconnected();
    void onClientError(QAbstractSocket::SocketError socketError);
    void onLineTimeout();
    void onStallTimeout();
    void onClientWritable();
    void resumeInput();
    bool receive(int timeout) override;

protected:
    void inputOverflow() override;
    bool inputHeld() override;
    void attachSocket();
    void detachSocket();
    // Starts the unfinished-line clock when a partial line begins, stops it
    // when the input holds none (under the lock).
    void watchPartialLine();
    // Told, in the interface's thread, when the server of a client role
    // closed or lost the connection.
    virtual void peerClosed() {}

    bool m_server;
    QPointer<VNTcpListener> m_tcpServer;
    QPointer<QAbstractSocket> m_socket;  // the client role's connection
    int m_port = 7020;
    int m_maxPending = 1;
    QString m_host;
    int m_lineTimeoutMs = DefaultLineTimeoutMs;
    bool m_dropping = false;  // the client sent an over-long message: nothing more of it is read
    QPointer<QTimer> m_lineTimer;
    // The held client's address, worked out once per connection: the
    // dispatcher asks for it with every command.
    mutable QMutex m_peerLock;
    mutable QString m_peer;
    mutable const QAbstractSocket* m_peerOf = nullptr;
    mutable quint64 m_peerSerial = 0;

private:
    // --- the server role's client ----------------------------------------
    enum class PeerEnd { Open, InputClosed, Gone };
    // Takes a newly accepted client: options, notices, clean buffers.
    void startClient(qintptr descriptor);
    // Empties the buffers and clears the state of the held client.
    void forgetClientState();
    // Ends the held client now: its descriptor is closed, and whatever it
    // had sent or was still to get goes.
    void endClient();
    // Ends the held client from the event loop, if it is still the one held.
    void endClientLater();
    // Whether the held client has closed its sending side (its end of input
    // queued), reset the connection, or neither; looked at without reading.
    PeerEnd clientEnd() const;
    // One read of the held client into the input, then its messages.
    void readClient();
    // Stops reading the held client until its replies drain or the
    // receiver takes messages again.
    void pauseReading();
    // A client whose input has ended is closed once every message it sent
    // has been answered and the answers are out.
    void finishIfDone();
    bool outputFull() const { return m_output.unread() > MaxUnsentBytes; }

    qintptr m_client = -1;  // the server role's client, -1 without one
    QPointer<QSocketNotifier> m_readNotice;
    QPointer<QSocketNotifier> m_writeNotice;
    QString m_clientAddress;
    bool m_inputEnded = false;    // the client closed its sending side
    bool m_holdRequested = false; // the receiver takes no more messages for now
    bool m_readPaused = false;
    bool m_resumePosted = false;
    QPointer<QTimer> m_stallTimer;
};

} // namespace VNModel
