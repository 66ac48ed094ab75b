// The TCP interface on loopback: the one-client server, and the threaded client.
#include "VNInterface.h"
#include "VNTcpInterface.h"
#include "rawclient.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace VNModel;

namespace {

struct Server {
    explicit Server(const QString& extra = QString())
        : wrapper(VNInterface::getInstance("Server", QString("interface,Ethernet\nport,0\neol,\\n\n") + extra)),
          reads(wrapper.data(), &VNInterface::onRead),
          connects(wrapper.data(), &VNInterface::onConnect)
    {
        tcp = qobject_cast<VNTcpInterface*>(wrapper->interface());
        // Echo every message back, as the dispatcher answers.
        QObject::connect(wrapper.data(), &VNInterface::onRead, wrapper.data(), [this](const QByteArray& m) {
            const QByteArray reply = "ECHO " + m;
            tcp->writeBuffer(reply.constData(), int(reply.size()));
        });
    }
    bool open() { return tcp && wrapper->openInterface() && tcp->listeningPort() > 0; }
    QScopedPointer<VNInterface> wrapper;
    VNTcpInterface* tcp = nullptr;
    QSignalSpy reads;
    QSignalSpy connects;
};

bool connectClient(QTcpSocket& socket, int port)
{
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(3000);
}

// Connects a client with a small window and waits until the server holds
// it; the system's send buffer towards it is kept small too, so the replies
// it does not take wait in the interface, not in the system (which would
// otherwise grow the buffer to megabytes).
bool connectNarrow(Server& s, vntest::RawClient& client)
{
    if (!client.connectTo(quint16(s.tcp->listeningPort()), "127.0.0.1", 4096) ||
        !QTest::qWaitFor([&s] { return s.tcp->hasClient(); }, 5000))
        return false;
    const int size = 4096;
    return ::setsockopt(int(s.tcp->clientDescriptor()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

// Line i of a client's stream: 100 bytes, numbered.
QByteArray numberedLine(int i)
{
    return "L" + QByteArray::number(i).rightJustified(8, '0') + QByteArray(90, '.') + "\n";
}

// Sends numbered lines from first on without waiting, while the server
// takes them: stops once cap bytes went or nothing more was taken for
// idleMs. The bytes taken (a line may be cut); lines made counts those made.
qint64 floodLines(vntest::RawClient& client, qint64 cap, int idleMs, int* linesMade)
{
    QByteArray pending;
    qint64 sent = 0;
    QElapsedTimer idle;
    idle.start();
    while (sent < cap && idle.elapsed() < idleMs) {
        if (pending.isEmpty())
            for (int k = 0; k < 100; ++k)
                pending += numberedLine((*linesMade)++);
        const qint64 n = client.sendSome(pending.constData(), pending.size());
        if (n < 0)
            break;
        if (n > 0) {
            sent += n;
            pending.remove(0, n);
            idle.restart();
        }
        QCoreApplication::processEvents();
    }
    return sent;
}

QByteArray readLine(QTcpSocket& socket)
{
    QElapsedTimer t;
    t.start();
    while (!socket.canReadLine() && t.elapsed() < 3000)
        QTest::qWait(5);
    return socket.readLine();
}

// Whether a client that connects now is served.
bool nextClientServed(int port)
{
    QTcpSocket next;
    if (!connectClient(next, port))
        return false;
    next.write("B\n");
    return readLine(next) == "ECHO B\n";
}

} // namespace

class tst_TcpInterface : public QObject
{
    Q_OBJECT
private slots:
    void splitCommandAnsweredOnce();
    void secondClientRefused();
    void nextClientStartsClean();
    void overLongLineClosesClient();
    void overCapLineRefusedWhateverThePieces_data();
    void overCapLineRefusedWhateverThePieces();
    void unfinishedLineEndsClient();
    void keepAliveNoticesADeadPeerWithinAMinute();
    void nonReadingClientHeldBack();
    void clientLeavingRepliesUnreadEnds_data();
    void clientLeavingRepliesUnreadEnds();
    void clientHeldBetweenHalfAndFullEnds();
    void slowSteadyReaderKeptOn();
    void halfClosedClientGetsEveryReply();
    void largeReplyLeavesNoLargeBuffer();
    void repliesKeepTheirOrderPastAFullSocket();
    void busyPortFails();
    void clientInItsOwnThread();
    void clientToDeadPortStaysClosed();
    void clientClosesAtTheReplyCap();
};

void tst_TcpInterface::splitCommandAnsweredOnce()
{
    Server s;
    QVERIFY(s.open());
    QTcpSocket client;
    QVERIFY(connectClient(client, s.tcp->listeningPort()));
    QTRY_COMPARE(s.connects.size(), 1);
    client.write("READ:S");
    client.flush();
    QTest::qWait(30);
    QCOMPARE(s.reads.size(), 0);
    client.write("YS\nREAD:X\n");
    QCOMPARE(readLine(client), QByteArray("ECHO READ:SYS\n"));
    QCOMPARE(readLine(client), QByteArray("ECHO READ:X\n"));
    QCOMPARE(s.reads.size(), 2);
    QCOMPARE(s.tcp->numSessions(), 1);
}

void tst_TcpInterface::secondClientRefused()
{
    Server s;
    QVERIFY(s.open());
    QTcpSocket first, second;
    QVERIFY(connectClient(first, s.tcp->listeningPort()));
    QTRY_COMPARE(s.connects.size(), 1);
    second.connectToHost(QHostAddress::LocalHost, quint16(s.tcp->listeningPort()));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 3000);
    QCOMPARE(second.bytesAvailable(), 0);
    QCOMPARE(s.connects.size(), 1);  // not reported: the held client keeps its level
    first.write("A\n");
    QCOMPARE(readLine(first), QByteArray("ECHO A\n"));
}

void tst_TcpInterface::nextClientStartsClean()
{
    Server s;
    QVERIFY(s.open());
    {
        QTcpSocket a;
        QVERIFY(connectClient(a, s.tcp->listeningPort()));
        QTRY_COMPARE(s.connects.size(), 1);
        a.write("half a comm");
        a.flush();
        QTest::qWait(20);
        a.disconnectFromHost();
        QTRY_VERIFY(!s.tcp->hasClient());
    }
    QVERIFY(s.tcp->isOpen());
    s.tcp->writeBuffer("stale\n", 6);  // no client: must not reach the next one
    QTcpSocket b;
    QVERIFY(connectClient(b, s.tcp->listeningPort()));
    QTRY_COMPARE(s.connects.size(), 2);
    b.write("and\n");
    QCOMPARE(readLine(b), QByteArray("ECHO and\n"));
    QCOMPARE(s.reads.size(), 1);
}

void tst_TcpInterface::overLongLineClosesClient()
{
    Server s;
    QVERIFY(s.open());
    QTcpSocket client;
    QVERIFY(connectClient(client, s.tcp->listeningPort()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message longer than"));
    const QByteArray chunk(256 * 1024, 'x');
    for (int i = 0; i < 5 && client.state() == QAbstractSocket::ConnectedState; ++i) {
        client.write(chunk);
        client.waitForBytesWritten(1000);
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(s.reads.size(), 0);
    QTcpSocket next;
    QVERIFY(connectClient(next, s.tcp->listeningPort()));
    next.write("ok\n");
    QCOMPARE(readLine(next), QByteArray("ECHO ok\n"));
}

void tst_TcpInterface::overCapLineRefusedWhateverThePieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("one write") << 0;
    QTest::newRow("4 KiB pieces") << 4096;
}

void tst_TcpInterface::overCapLineRefusedWhateverThePieces()
{
    QFETCH(int, piece);
    Server s;
    QVERIFY(s.open());
    QTcpSocket client;
    QVERIFY(connectClient(client, s.tcp->listeningPort()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message longer than"));
    const QByteArray line = QByteArray(1300 * 1000, 'x') + "\nA\n";
    if (piece == 0) {
        client.write(line);
    } else {
        for (int at = 0; at < line.size() && client.state() == QAbstractSocket::ConnectedState; at += piece) {
            client.write(line.mid(at, piece));
            client.waitForBytesWritten(1000);
            QCoreApplication::processEvents();
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(s.reads.size(), 0);
    QVERIFY(!client.canReadLine());
    QVERIFY(s.tcp->inputCapacity() <= VNAbstractInterface::MaxMessageBytes);
}

void tst_TcpInterface::unfinishedLineEndsClient()
{
    Server s("line_timeout,300");
    QVERIFY(s.open());
    QTcpSocket idle;
    QVERIFY(connectClient(idle, s.tcp->listeningPort()));
    // Idle between lines: the client keeps its slot.
    QTest::qWait(700);
    QCOMPARE(idle.state(), QAbstractSocket::ConnectedState);
    idle.write("A\n");
    QCOMPARE(readLine(idle), QByteArray("ECHO A\n"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("left a line unfinished"));
    idle.write("READ:SY");
    QElapsedTimer t;
    t.start();
    QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QAbstractSocket::UnconnectedState, 3000);
    QVERIFY(t.elapsed() >= 250);
    QVERIFY(nextClientServed(s.tcp->listeningPort()));
}

void tst_TcpInterface::keepAliveNoticesADeadPeerWithinAMinute()
{
    Server s;
    QVERIFY(s.open());
    QTcpSocket client;
    QVERIFY(connectClient(client, s.tcp->listeningPort()));
    QTRY_VERIFY(s.tcp->hasClient());
    const int fd = int(s.tcp->clientDescriptor());
    int on = 0, idle = 0, interval = 0, probes = 0;
    socklen_t n = sizeof(int);
    QCOMPARE(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &n), 0);
    QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n), 0);
    QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n), 0);
    QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &n), 0);
    QVERIFY(on);
    QVERIFY2(idle + interval * probes <= 70, qPrintable(QString::number(idle + interval * probes)));
}

// A client that sends and never reads: once its unsent replies pass the
// bound it is read no further, and its own window holds it back; as it
// reads, every reply comes, in order, and the rest of its lines are read.
void tst_TcpInterface::nonReadingClientHeldBack()
{
    Server s;
    QVERIFY(s.open());
    vntest::RawClient client;
    QVERIFY(connectNarrow(s, client));
    const qint64 cap = 64LL * 1024 * 1024;
    int made = 0;
    const qint64 sent = floodLines(client, cap, 1000, &made);
    QVERIFY2(sent < cap, qPrintable(QString::number(sent)));
    const int reply = 5 + 100;  // "ECHO " and the line
    QVERIFY2(s.tcp->unsentBytes() <= VNTcpInterface::MaxUnsentBytes + reply,
             qPrintable(QString::number(s.tcp->unsentBytes())));
    const qint64 lines = sent / 100;
    const QByteArray got = client.readLines(lines, 60000);
    QCOMPARE(got.size(), lines * reply);
    for (qint64 i = 0; i < lines; ++i)
        if (got.mid(i * reply, reply) != "ECHO " + numberedLine(int(i)))
            QFAIL(qPrintable(QString("reply %1 is %2").arg(i).arg(QString::fromLatin1(got.mid(i * reply, reply)))));
    QCOMPARE(s.reads.size(), lines);
}

// A client whose replies stay unread past the line rule ("line_timeout") is
// ended as one that leaves a line unfinished: one that goes on sending (its
// commands held up), and one that has shut its sending side (it would hold
// the slot for good); the next one is served.
void tst_TcpInterface::clientLeavingRepliesUnreadEnds_data()
{
    QTest::addColumn<bool>("shut");
    QTest::newRow("sending on") << false;
    QTest::newRow("sending side shut") << true;
}

void tst_TcpInterface::clientLeavingRepliesUnreadEnds()
{
    QFETCH(bool, shut);
    Server s("line_timeout,300");
    QVERIFY(s.open());
    vntest::RawClient stuck;
    QVERIFY(connectNarrow(s, stuck));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("left its replies unread for 300 ms"));
    int made = 0;
    if (shut) {
        QByteArray lines;
        while (made < 2000)
            lines += numberedLine(made++);
        QVERIFY(stuck.sendAll(lines));
        stuck.shutdownSending();
    } else {
        floodLines(stuck, 64LL * 1024 * 1024, 200, &made);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!s.tcp->hasClient(), 5000);
    QVERIFY(nextClientServed(s.tcp->listeningPort()));
}

// A held-back client that reads some of its replies and stops again, its
// backlog between half and full when the time runs out (reading would go on
// only below half): it is ended all the same, and the next one is served.
void tst_TcpInterface::clientHeldBetweenHalfAndFullEnds()
{
    Server s("line_timeout,2000");
    QVERIFY(s.open());
    vntest::RawClient stuck;
    QVERIFY(connectNarrow(s, stuck));
    int made = 0;
    floodLines(stuck, 64LL * 1024 * 1024, 200, &made);
    QVERIFY(s.tcp->unsentBytes() > VNTcpInterface::MaxUnsentBytes);
    // About a third of the backlog taken, quickly.
    const int reply = 5 + 100;
    QVERIFY(!stuck.readLines(VNTcpInterface::MaxUnsentBytes / 3 / reply, 1000).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(s.tcp->unsentBytes() < VNTcpInterface::MaxUnsentBytes, 1000);
    QVERIFY(s.tcp->unsentBytes() > VNTcpInterface::MaxUnsentBytes / 2);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("left its replies unread for 2000 ms"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.tcp->hasClient(), 6000);
    QVERIFY(nextClientServed(s.tcp->listeningPort()));
}

// A held-back client that reads its replies steadily but slowly (its
// backlog takes many times the line rule to go below half): it takes bytes
// all the time, so it is no stalled client; it gets every reply, in order,
// and is kept on.
void tst_TcpInterface::slowSteadyReaderKeptOn()
{
    Server s("line_timeout,1000");
    QVERIFY(s.open());
    vntest::RawClient slow;
    QVERIFY(connectNarrow(s, slow));
    int made = 0;
    const qint64 sent = floodLines(slow, 500 * 1000, 200, &made);
    if (sent % 100)  // the rest of a line cut short
        QVERIFY(slow.sendAll(numberedLine(int(sent / 100)).mid(sent % 100)));
    const qint64 lines = (sent + 99) / 100;
    QVERIFY(s.tcp->unsentBytes() > VNTcpInterface::MaxUnsentBytes);
    // Some 60 kB/s, a few hundred bytes every 10 ms: the backlog takes
    // seconds to go below half, the whole some 9 s.
    const int reply = 5 + 100;
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < lines * reply && t.elapsed() < 60000) {
        if (slow.readAtMost(&got, 600) < 0)
            break;  // closed by the server
        QTest::qWait(10);
    }
    QVERIFY2(t.elapsed() > 2000, qPrintable(QString("the backlog went in %1 ms: %2 of %3 bytes")
                                                 .arg(t.elapsed())
                                                 .arg(got.size())
                                                 .arg(lines * reply)));
    QCOMPARE(got.size(), lines * reply);
    for (qint64 i = 0; i < lines; ++i)
        if (got.mid(i * reply, reply) != "ECHO " + numberedLine(int(i)))
            QFAIL(qPrintable(QString("reply %1 is %2").arg(i).arg(QString::fromLatin1(got.mid(i * reply, reply)))));
    QVERIFY(s.tcp->hasClient());
}

// A client that shuts its sending side with replies still unsent: its end
// of input is no end of the connection; every reply comes, then the close.
void tst_TcpInterface::halfClosedClientGetsEveryReply()
{
    Server s;
    QVERIFY(s.open());
    vntest::RawClient client;
    QVERIFY(connectNarrow(s, client));
    QByteArray lines, expected;
    for (int i = 0; i < 2000; ++i) {
        lines += numberedLine(i);
        expected += "ECHO " + numberedLine(i);
    }
    QVERIFY(client.sendAll(lines));
    client.shutdownSending();
    // The server reads the end while its replies wait for the window.
    QTest::qWait(300);
    QByteArray got;
    QVERIFY(client.readToEnd(&got, 20000));
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QTRY_VERIFY(!s.tcp->hasClient());
}

void tst_TcpInterface::largeReplyLeavesNoLargeBuffer()
{
    Server s;
    QVERIFY(s.open());
    QTcpSocket client;
    QVERIFY(connectClient(client, s.tcp->listeningPort()));
    QTRY_VERIFY(s.tcp->hasClient());
    const QByteArray reply = QByteArray(5 * 1000 * 1000, 'h') + "\n";
    QVERIFY(s.tcp->writeBuffer(reply.constData(), int(reply.size())));
    qint64 got = 0;
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll().size()) == reply.size(), 10000);
    QVERIFY2(s.tcp->outputCapacity() <= VNTcpInterface::KeptOutputBytes,
             qPrintable(QString::number(s.tcp->outputCapacity())));
}

// A reply goes straight to the system while nothing waits unsent; one the
// system does not take whole waits in the socket, and the replies after it
// queue behind it: the client reads them all, whole and in order.
void tst_TcpInterface::repliesKeepTheirOrderPastAFullSocket()
{
    Server s;
    QVERIFY(s.open());
    QTcpSocket client;
    QVERIFY(connectClient(client, s.tcp->listeningPort()));
    QTRY_VERIFY(s.tcp->hasClient());
    QByteArray expected;
    for (const QByteArray& reply : {QByteArray("first\n"), QByteArray(3 * 1000 * 1000, 'h') + "\n",
                                    QByteArray("third\n"), QByteArray(2 * 1000 * 1000, 'f') + "\n",
                                    QByteArray("fifth\n")}) {
        QVERIFY(s.tcp->writeBuffer(reply.constData(), int(reply.size())));
        expected += reply;
    }
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).size() >= expected.size(), 20000);
    QVERIFY(got == expected);
}

void tst_TcpInterface::busyPortFails()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(
        "Busy", QString("interface,tcp server\nport,%1").arg(holder.serverPort())));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to listen on port"));
    QVERIFY(!wrapper->openInterface());
    QVERIFY(!wrapper->interface()->isOpen());
}

void tst_TcpInterface::clientInItsOwnThread()
{
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(
        "Client", QString("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,1000")
                      .arg(peer.serverPort())));
    QSignalSpy reads(wrapper.data(), &VNInterface::onRead);
    QSignalSpy connects(wrapper.data(), &VNInterface::onConnect);
    VNAbstractInterface* client = wrapper->interface();
    QVERIFY(client->isThreaded());
    QTRY_VERIFY(client->isRunning());
    wrapper->requestOpenInterface();
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 3000);
    QTcpSocket* far = peer.nextPendingConnection();
    QTRY_VERIFY(client->isOpen());
    QTRY_COMPARE(connects.size(), 1);

    far->write("STAT:1\nSTAT:2\n");
    QTRY_COMPARE(reads.size(), 2);
    QCOMPARE(reads.at(1).at(0).toByteArray(), QByteArray("STAT:2\n"));
    QVERIFY(client->writeBuffer("READ:SYS\n", 9));
    QTRY_VERIFY(far->canReadLine());
    QCOMPARE(far->readLine(), QByteArray("READ:SYS\n"));

    // A configuration from this thread is applied before the call returns.
    QHash<QString, QString> p{{"timeout", "321"}};
    bool ok = false;
    wrapper->configureInterface(&p, &ok);
    QVERIFY(ok);
    QCOMPARE(client->timeout(), 321);

    far->close();
    QTRY_VERIFY(!client->isOpen());
    QTRY_COMPARE(connects.size(), 2);
}

void tst_TcpInterface::clientToDeadPortStaysClosed()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(
        "Dead", QString("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,200").arg(port)));
    VNAbstractInterface* client = wrapper->interface();
    QTRY_VERIFY(client->isRunning());
    wrapper->requestOpenInterface();
    QTest::qWait(300);
    QVERIFY(!client->isOpen());
    // No retry on its own: a listener appearing now gets no call.
    QTcpServer late;
    QVERIFY(late.listen(QHostAddress::LocalHost, port));
    QTest::qWait(100);
    QVERIFY(!late.hasPendingConnections());
}

void tst_TcpInterface::clientClosesAtTheReplyCap()
{
    // A peer whose reply never ends: the client closes at the cap instead of
    // reading on for good.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(
        "Endless", QString("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,1000")
                       .arg(peer.serverPort())));
    VNAbstractInterface* client = wrapper->interface();
    QTRY_VERIFY(client->isRunning());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message longer than .* dropped"));
    wrapper->requestOpenInterface();
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 3000);
    QTcpSocket* far = peer.nextPendingConnection();
    QTRY_VERIFY(client->isOpen());
    const QByteArray piece(256 * 1024, 'x');
    qint64 sent = 0;
    while (far->state() == QAbstractSocket::ConnectedState && sent < 256LL * 1024 * 1024) {
        far->write(piece);
        sent += piece.size();
        far->waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
    // Closed after about a megabyte, whatever the socket buffers held.
    QVERIFY2(sent < 32LL * 1024 * 1024, qPrintable(QString::number(sent)));
    QTRY_VERIFY(!client->isOpen());
}

VN_TEST(tst_TcpInterface)
#include "tst_TcpInterface.moc"
