// The network byte interface. Server role: listens (port 7020 by default) and
// serves one client at a time in the creating thread, driven by the socket's
// signals; a second client is closed at once. Client role: connects to a host
// and port from a thread of its own with the 10 ms polling timer there; the
// thread starts once the interface is configured (startThread).
#pragma once

#include "VNAbstractInterface.h"

#include <QAbstractSocket>
#include <QPointer>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace VNModel {

// The server role's listener. It takes each client as an unbuffered socket,
// which the interface reads straight into its input: Qt's buffered socket
// asks the system how much has arrived before every read, one system call
// more per command than the read itself.
class VNTcpListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    bool hasClients() const { return !m_clients.isEmpty(); }
    // The next client accepted, or null; the caller owns it from now on.
    QAbstractSocket* nextClient();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<QPointer<QAbstractSocket>> m_clients;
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

    QAbstractSocket* takeConnection();
    QAbstractSocket* setConnection(QAbstractSocket* socket, int level);

    bool isServer() const { return m_server; }
    int port() const { return m_port; }
    // The port actually listened on (the "port" setting 0 picks a free one).
    int listeningPort() const;
    const QString& host() const { return m_host; }
    bool hasClient() const { return m_socket != nullptr; }
    // The held client's socket descriptor, -1 without one.
    qintptr clientDescriptor() const { return m_socket ? m_socket->socketDescriptor() : -1; }
    // The held client's address ("127.0.0.2"); empty without one.
    QString peerName() const override;

    // A client that has left a line unfinished this long is ended ("line_timeout",
    // milliseconds): it would hold the only slot for good.
    static constexpr int DefaultLineTimeoutMs = 60000;
    // Keep-alive probes on the held client: a peer that has gone without a
    // word (cable pulled, machine off) is noticed within about a minute.
    static constexpr int KeepAliveIdleS = 30;
    static constexpr int KeepAliveIntervalS = 10;
    static constexpr int KeepAliveProbes = 3;
    // Output space kept once everything is sent: a large file reply does not
    // leave its buffer behind.
    static constexpr int KeptOutputBytes = 1 << 20;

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
    bool receive(int timeout) override;

protected:
    void inputOverflow() override;
    void attachSocket();
    void detachSocket();
    // onClientRead for a socket without a read buffer (the server's clients).
    void readUnbuffered();
    // Whether the held client has closed or reset its end (seen on the
    // socket before the event loop reports it).
    bool peerHasLeft() const;
    // Starts the unfinished-line clock when a partial line begins, stops it
    // when the input is empty again (under the lock).
    void watchPartialLine();
    // Told, in the interface's thread, when the server of a client role
    // closed or lost the connection.
    virtual void peerClosed() {}

    bool m_server;
    QPointer<VNTcpListener> m_tcpServer;
    QPointer<QAbstractSocket> m_socket;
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
};

} // namespace VNModel
