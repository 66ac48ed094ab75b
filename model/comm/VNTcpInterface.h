// The network byte interface. Server role: listens (port 7020 by default) and
// serves one client at a time in the creating thread, driven by the socket's
// signals; a second client is closed at once. Client role: connects to a host
// and port from a thread of its own with the 10 ms polling timer there.
#pragma once

#include "VNAbstractInterface.h"

#include <QAbstractSocket>
#include <QPointer>

#include <QTcpServer>
#include <QTcpSocket>

namespace VNModel {

class VNTcpInterface : public VNAbstractInterface
{
    Q_OBJECT
public:
    VNTcpInterface(const QString& name, bool server, VNAbstractInterface* master = nullptr);
    ~VNTcpInterface() override;

    void setLevel(int level) override;
    int numSessions() override;
    void create() override;
    void transmit() override;

    QTcpSocket* takeConnection();
    QTcpSocket* setConnection(QTcpSocket* socket, int level);

    bool isServer() const { return m_server; }
    int port() const { return m_port; }
    // The port actually listened on (the "port" setting 0 picks a free one).
    int listeningPort() const;
    const QString& host() const { return m_host; }
    bool hasClient() const { return m_socket != nullptr; }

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
    bool receive(int timeout) override;

protected:
    void inputOverflow() override;
    void attachSocket();
    void detachSocket();
    // Whether the held client has closed or reset its end (seen on the
    // socket before the event loop reports it).
    bool peerHasLeft() const;

    bool m_server;
    QPointer<QTcpServer> m_tcpServer;
    QPointer<QTcpSocket> m_socket;
    int m_port = 7020;
    int m_maxPending = 1;
    QString m_host;
};

} // namespace VNModel
