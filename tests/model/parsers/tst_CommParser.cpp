// The remote-command dispatcher: framing, addresses and replies over a real
// TCP server on loopback, the Daxbus drop on a shared line, and unreliable
// peers played by a Python socket client.
#include "MemoryInterface.h"
#include "VNAPIManager.h"
#include "VNCommParser.h"
#include "VNInterface.h"
#include "VNRemoteMessage.h"
#include "VNScpiParser.h"
#include "VNTcpInterface.h"
#include "testmain.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace VNModel;

namespace {

// Stands in for the legacy parser: answers "<text>=4.2°".
class LegacyStandIn : public VNRemoteMessage
{
public:
    // Empty text gives an empty reply; without that case, empty text would be answered with a bare
    // "=4.2°". The degree sign is one character here but two bytes in UTF-8, which the framing
    // test relies on.
    QString parse(const QString& text, int) override
    {
        return text.isEmpty() ? QString() : text + QStringLiteral("=4.2\u00b0");
    }
};

// Port "0" lets the system pick a free port, so tests must ask the interface for listeningPort()
// before they connect. The address is "1" unless a test passes another.
QHash<QString, QString> serverSettings(const QString& eol, const QString& address = "1")
{
    return {{"interface", "Ethernet"}, {"port", "0"}, {"eol", eol}, {"timeout", "1000"}, {"address", address}};
}

// Collects bytes until the last one received is the terminator, or for 3 seconds. On a timeout it
// returns what has arrived, possibly nothing, so a silent server shows up as a failed comparison
// in the caller.
QByteArray reply(QTcpSocket& client, const QByteArray& message, char end = '\n')
{
    client.write(message);
    QElapsedTimer t;
    t.start();
    QByteArray got;
    while (!got.endsWith(end) && t.elapsed() < 3000) {
        // Client and server share this thread; qWait() runs the event loop, without which the
        // server could not read the message or send its answer.
        QTest::qWait(5);
        got += client.readAll();
    }
    return got;
}

} // namespace

// Each test builds its own VNCommParser, and the TCP tests let it listen on a free port, connect a
// client and compare the bytes that come back. The legacy factory is static and so shared between
// tests: those that install one set it back to null at their end.
class tst_CommParser : public QObject
{
    Q_OBJECT
private slots:
    void scpiOverTcp_data();
    void scpiOverTcp();
    void connectResetsUserLevel();
    void legacyFraming();
    void daxbusDropsOtherAddresses_data();
    void daxbusDropsOtherAddresses();
    void unreliablePeers();
    void closeDuringLongReply();
    void visaClient();
    void remoteInitial();
    void secretsMaskedInLogLines();
};

void tst_CommParser::scpiOverTcp_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("LF") << QByteArray("FOO:BAR\n") << QByteArray("FOO:INVALID\n");
    QTest::newRow("CR LF same text") << QByteArray("FOO:BAR\r\n") << QByteArray("FOO:INVALID\n");
    // Only one reply is expected for the two terminators. An answer to the leading LF would put
    // extra bytes in front of the expected text.
    QTest::newRow("lone LF silent") << QByteArray("\nFOO:X\n") << QByteArray("FOO:INVALID\n");
    QTest::newRow("own address") << QByteArray("@1FOO:BAR\n") << QByteArray("FOO:INVALID\n");
    // The length is given because the literal holds a NUL, at which the plain constructor would
    // stop after "@". The 10 bytes are "@", NUL, the seven of "FOO:BAR" and LF.
    QTest::newRow("address 0 byte") << QByteArray("@\0FOO:BAR\n", 10) << QByteArray("FOO:INVALID\n");
    QTest::newRow("other address answered off Daxbus") << QByteArray("@2FOO:BAR\n") << QByteArray("FOO:INVALID\n");
    // The terminator directly after "@" still ends the message, leaving no command text, and the
    // reply is the one the parser gives to an empty command.
    QTest::newRow("@ and terminator: empty command") << QByteArray("@\n") << QByteArray(":INVALID\n");
    QTest::newRow("read") << QByteArray("READ:SYS:MAN:HVER\n") << QByteArray("STAT:SYS:MAN:HVER:NOT_FOUND\n");
}

void tst_CommParser::scpiOverTcp()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    VNCommParser dispatcher;
    QHash<QString, QString> settings = serverSettings("\n");
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    QCOMPARE(dispatcher.address(), '1');
    auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
    // The cast gives null if the dispatcher opened another kind of interface, so this must hold
    // before the port is read.
    QVERIFY(tcp);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(tcp->listeningPort()));
    QVERIFY(client.waitForConnected(3000));
    QCOMPARE(reply(client, message), expected);
}

// The level is raised to ENG before a client connects, so that the drop to NORM can only come from
// the connection. The empty address setting also shows the fallback to '0'.
void tst_CommParser::connectResetsUserLevel()
{
    VNCommParser dispatcher;
    QHash<QString, QString> settings = serverSettings("\n", "");
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    QCOMPARE(dispatcher.address(), '0');
    VNAPIManager* api = dispatcher.getScpiParser()->api();
    api->setUserLevel(ENG);
    auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(tcp->listeningPort()));
    QVERIFY(client.waitForConnected(3000));
    // The client can count as connected before the server side has handled the connection, so the
    // level is polled while the event loop runs.
    QTRY_COMPARE(api->userLevel(), int(NORM));
}

void tst_CommParser::legacyFraming()
{
    VNCommParser::setLegacyFactory([] { return new LegacyStandIn; });
    VNCommParser dispatcher;
    QHash<QString, QString> settings = serverSettings("\r");
    QVERIFY(dispatcher.initializeCommInterface(LEGACY_PROTOCOL, &settings));
    auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(tcp->listeningPort()));
    QVERIFY(client.waitForConnected(3000));
    QCOMPARE(reply(client, "\r", '\r'), QByteArray("\r"));  // a lone CR is echoed
    // One-byte terminator; the reply keeps all bytes of the degree sign and its terminator.
    QCOMPARE(reply(client, "T\r", '\r'), QByteArray("T=4.2\xc2\xb0\r"));
    // With "\r" as the terminator an LF is ordinary text: the parser is given "T\n" and the LF
    // comes back in front of "=4.2°".
    QCOMPARE(reply(client, "T\n\r", '\r'), QByteArray("T\n=4.2\xc2\xb0\r"));
    VNCommParser::setLegacyFactory(nullptr);
}

// The second and third rows send the same bytes addressed to 2 while the dispatcher has address 1.
// Only the interface kind differs, so it alone decides between silence and an answer.
void tst_CommParser::daxbusDropsOtherAddresses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("Daxbus, own") << "Daxbus" << QByteArray("@1FOO:X\n") << QByteArray("FOO:INVALID\n");
    QTest::newRow("Daxbus, other") << "Daxbus" << QByteArray("@2FOO:X\n") << QByteArray();
    QTest::newRow("USB, other") << "USB" << QByteArray("@2FOO:X\n") << QByteArray("FOO:INVALID\n");
}

// The message is fed through an in-memory line wired by hand to the dispatcher's slot, which gives
// control over the interface kind without real hardware. The dispatcher is still initialized over
// TCP, as that is where it gets its address.
void tst_CommParser::daxbusDropsOtherAddresses()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, sent);
    VNCommParser dispatcher;
    QHash<QString, QString> settings = serverSettings("\n", "1");
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    auto* line = new MemoryInterface("line");
    VNInterface wrapper(line);
    QHash<QString, QString> p{{"interface", kind}, {"eol", "\n"}};
    line->configureInterface(&p, nullptr);
    line->openInterface();
    // String-based connections are checked only at run time, so a signature that does not match
    // would otherwise show up merely as a missing reply.
    QVERIFY(connect(&wrapper, SIGNAL(onRead(QByteArray)), &dispatcher, SLOT(onMessageAvailable(QByteArray))));
    line->feed(message);
    // Compared straight after feed() with no wait, so the reply has to be written during that
    // call. For the dropped message the expected value is an empty array.
    QCOMPARE(line->sent, sent);
}

namespace {

// Runs a Python client script of this folder against port while this
// thread's event loop serves the dispatcher; its printed lines, or the error
// text on a failure.
QStringList runClient(const QString& script, quint16 port, const QStringList& args)
{
    QProcess client;
    client.start("/usr/bin/python3",
                 QStringList{vntest::sourcePath("tests/model/parsers/" + script), QString::number(port)} + args);
    // Failures are returned as a list with one entry, so the callers' checks on the number of
    // lines fail on it.
    if (!client.waitForStarted(5000))
        return {"not started"};
    QElapsedTimer t;
    t.start();
    // Polled with qWait() instead of waitForFinished(), which would block this thread's event loop
    // and leave the Python client waiting for a server that cannot answer.
    while (client.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QTest::qWait(10);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    // Standard error is appended to the output, so a Python traceback appears in the message of a
    // failed line count.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return {out + QString::fromUtf8(client.readAllStandardError())};
    return out.split('\n', Qt::SkipEmptyParts);
}

// Counts the entries of /proc/self/fd, which exists on Linux. QDir::System is needed because
// sockets and pipes appear there as links without a real target, which QDir lists only with that
// filter. Reading the directory may itself use a descriptor, but that affects both counts of a
// comparison alike.
int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// Answers "BIG" with 4 MB and anything else with "ANSWER <text>".
class BigReplies : public VNRemoteMessage
{
public:
    // The long reply is far larger than the 64 KiB the client reads, so plenty is left over when
    // the client resets the connection.
    QString parse(const QString& text, int) override
    {
        return text == QLatin1String("BIG") ? QString(4000000, QLatin1Char('x')) : "ANSWER " + text;
    }
};

} // namespace

// Besides the replies, this checks that nothing is leaked: the numbers of registered interfaces
// and of open descriptors must return to their starting values after five badly behaved or
// ordinary connections.
void tst_CommParser::unreliablePeers()
{
    const int interfaces = int(VNAbstractInterface::getInterfaceNames().size());
    {
        // The inner block destroys the dispatcher before the last count, which shows that its
        // interface leaves the registry with it.
        VNCommParser dispatcher;
        QHash<QString, QString> settings = serverSettings("\n");
        QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
        auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
        // Counted after the server has started, so its listening socket is part of the baseline
        // and only client connections can change the number.
        const int descriptors = openDescriptors();
        // Must precede the client run, which causes the warning. QtTest also fails the test if the
        // announced message never comes, so this checks that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message longer than"));
        // Slow bytes get one reply, at the terminator; binary garbage with
        // NULs an answer like any other text; a reset mid-command and a
        // line past the input cap (the client is closed) leave nothing for
        // the next client.
        const QStringList lines = runClient("remote_client.py", quint16(tcp->listeningPort()), {"slow", "garbage", "reset", "long", "next"});
        // Checked before the exact comparison because it prints all the lines, including the error
        // text runClient() returns on a failure.
        QVERIFY2(lines.size() == 5, qPrintable(lines.join('|')));
        QCOMPARE(lines, QStringList({"slow 0 b'FOO:INVALID\\n'", "garbage b'INVALID\\n'", "reset", "long closed",
                                     "next b'FOO:INVALID\\n'"}));
        // The server notices the last disconnect only when its event loop runs, possibly after the
        // client process has ended, so this and the descriptor count are polled.
        QTRY_VERIFY(!tcp->hasClient());
        QTRY_COMPARE(openDescriptors(), descriptors);
        // One more than at the start is the dispatcher's own interface; the client connections
        // must not have added any.
        QCOMPARE(int(VNAbstractInterface::getInterfaceNames().size()), interfaces + 1);
    }
    QCOMPARE(int(VNAbstractInterface::getInterfaceNames().size()), interfaces);
}

// The big and next pair runs twice, so a leftover from the first aborted reply would also show in
// the second round. The factory is reset only after the inner block has destroyed the dispatcher
// that uses it.
void tst_CommParser::closeDuringLongReply()
{
    const int interfaces = int(VNAbstractInterface::getInterfaceNames().size());
    VNCommParser::setLegacyFactory([] { return new BigReplies; });
    {
        VNCommParser dispatcher;
        QHash<QString, QString> settings = serverSettings("\n");
        QVERIFY(dispatcher.initializeCommInterface(LEGACY_PROTOCOL, &settings));
        auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
        const int descriptors = openDescriptors();
        // The client reads 64 KiB of the 4 MB reply and resets; the next
        // client gets its own answer and no byte of the rest.
        const QStringList lines = runClient("remote_client.py", quint16(tcp->listeningPort()), {"big", "next", "big", "next"});
        QVERIFY2(lines.size() == 4, qPrintable(lines.join('|')));
        QCOMPARE(lines, QStringList({"big partly read", "next b'ANSWER FOO:BAR\\n'", "big partly read",
                                     "next b'ANSWER FOO:BAR\\n'"}));
        QTRY_VERIFY(!tcp->hasClient());
        QTRY_COMPARE(openDescriptors(), descriptors);
    }
    VNCommParser::setLegacyFactory(nullptr);
    QCOMPARE(int(VNAbstractInterface::getInterfaceNames().size()), interfaces);
}

void tst_CommParser::visaClient()
{
    // An independent client: pyvisa with its pure-Python backend, the
    // instrument as a TCPIP SOCKET resource.
    VNCommParser dispatcher;
    QHash<QString, QString> settings = serverSettings("\n");
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
    // The same command is sent before and after *IDN?, so the last line shows that the
    // identification reply left the session in step.
    const QStringList lines =
        runClient("visa_client.py", quint16(tcp->listeningPort()), {"FOO:BAR", "*IDN?", "FOO:BAR"});
    // Checked first because at() must not be called with an index out of range. In the *IDN? line
    // an empty serial number still counts as one of the five parts, since split() keeps empty
    // fields.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QString("FOO:INVALID"));
    // Maker, model, serial number (none here) and version.
    QVERIFY2(lines.at(1).startsWith("IDN:VELNOR INSTRUMENTS:") && lines.at(1).split(':').size() == 5,
             qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QString("FOO:INVALID"));
}

// The letter follows the active interface: "L" before one is opened, "E" with Ethernet, and "L"
// again after goLocal(), which also leaves no main interface behind.
void tst_CommParser::remoteInitial()
{
    VNCommParser dispatcher;
    QCOMPARE(dispatcher.getRemoteInitial(), QString("L"));
    QHash<QString, QString> settings = serverSettings("\n");
    dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings);
    QCOMPARE(dispatcher.getRemoteInitial(), QString("E"));
    dispatcher.goLocal();
    QCOMPARE(dispatcher.getRemoteInitial(), QString("L"));
    QVERIFY(!dispatcher.mainInterface());
}

// Covers a command, where the secret is the last field, and a reply, where the status after the
// secret stays readable. A line without a secret must come through unchanged.
void tst_CommParser::secretsMaskedInLogLines()
{
    QCOMPARE(VNCommParser::maskSecrets("SET:SYS:USER:ENG:kqx"), QString("SET:SYS:USER:ENG:***"));
    QCOMPARE(VNCommParser::maskSecrets("STAT:SET:SYS:PASS:new1:VALID"), QString("STAT:SET:SYS:PASS:***:VALID"));
    QCOMPARE(VNCommParser::maskSecrets("READ:SYS:TIME"), QString("READ:SYS:TIME"));
}

VN_TEST(tst_CommParser)
#include "tst_CommParser.moc"
