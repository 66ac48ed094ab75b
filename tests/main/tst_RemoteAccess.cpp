// calvane -sim on a copy of the sample unit, driven over TCP as a lab user
// drives it: the free-memory read, bytes
// that are no text, a password the separator cuts, file writes below the
// engineering level, remote updates while the factory password stands, the
// log-in lockout of one address beside another and with its table full, and
// the acquisition period and default units an engineer sets. Clients that
// misbehave: one that never reads its replies, ones that close before their
// last command was read, queued log-ins of one that has gone, one that shuts
// its sending side.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "rawclient.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNAPI.h"
#include "VNFileBlock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using vntest::ChildProcess;

namespace {

// The "MemFree" figure of the kernel, in KiB.
qint64 kernelFreeKiB()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("MemFree:\\s+(\\d+) kB")).match(QString::fromLatin1(meminfo.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class tst_RemoteAccess : public QObject
{
    Q_OBJECT

private:
    // A client connected from the given loopback address.
    bool connectFrom(QTcpSocket& client, const QString& address = QStringLiteral("127.0.0.1"))
    {
        if (!client.bind(QHostAddress(address)))
            return false;
        client.connectToHost(QHostAddress::LocalHost, m_port);
        return client.waitForConnected(3000);
    }
    QByteArray ask(QTcpSocket& client, const QByteArray& line) { return vntest::scpiAsk(client, line); }
    // A file write of the given contents as the FILE tree takes it.
    static QByteArray fileSet(const QByteArray& name, const QByteArray& contents)
    {
        return "SET:FILE:" + name + ":DATA:" + VNModel::VNFileBlock::encode(contents);
    }

    QTemporaryDir m_dir;
    ChildProcess m_calvane;
    quint16 m_port = 0;
    QByteArray m_engPassword = "kqx947";

private slots:
    void initTestCase();
    void cleanupTestCase();
    void freeMemoryIsTheKernelsFigure();
    void bytesThatAreNoTextChangeNothing();
    void passwordTheSeparatorCutsIsRefused();
    void writesBelowEngineerReachDataFoldersOnly();
    void remoteUpdateNeedsAChangedPassword();
    void lockoutCountsPerAddress();
    void loginAnsweredInItsTurn();
    void nonReadingClientHoldsNoMemory();
    void closedClientsDoNotBlockTheNext();
    void queuedLoginsOfAGoneClientAreDropped();
    void halfClosedClientIsAnswered();
    void lockoutHoldsWithItsTableFull();
    void unitSettings_data();
    void unitSettings();
};

void tst_RemoteAccess::initTestCase()
{
    QVERIFY(vntest::copySampleUnit(m_dir.path(), &m_port));
    QVERIFY(m_calvane.start(vntest::binPath("calvane"), {"-sim"}, m_dir.path()));
    QVERIFY2(m_calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             m_calvane.standardError().constData());
}

void tst_RemoteAccess::cleanupTestCase()
{
    if (m_calvane.signal(SIGINT))
        m_calvane.wait(10000);
}

void tst_RemoteAccess::freeMemoryIsTheKernelsFigure()
{
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    const qint64 before = kernelFreeKiB();
    const QByteArray reply = ask(client, "READ:SYS:RAM");
    const qint64 after = kernelFreeKiB();
    const QRegularExpressionMatch m = QRegularExpression("^STAT:SYS:RAM:(\\d+)$").match(QString::fromLatin1(reply));
    QVERIFY2(m.hasMatch(), reply.constData());
    const qint64 ram = m.captured(1).toLongLong();
    // Other processes move the figure meanwhile.
    const qint64 slack = 64 * 1024 + std::max(before, after) / 10;
    QVERIFY2(ram >= std::min(before, after) - slack && ram <= std::max(before, after) + slack, reply.constData());
    // No shell ran "free" into a file of the working directory.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("memory_state"))));
}

void tst_RemoteAccess::bytesThatAreNoTextChangeNothing()
{
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    const QByteArray nick = ask(client, "READ:DEV:MB1.T1:TEMP:NICK");
    QVERIFY2(nick.startsWith("STAT:DEV:MB1.T1:TEMP:NICK:"), nick.constData());
    const QByteArray reply = ask(client, "SET:DEV:MB1.T1:TEMP:NICK:St\xfc");
    QVERIFY2(reply.endsWith(":INVALID"), reply.constData());
    QCOMPARE(ask(client, "READ:DEV:MB1.T1:TEMP:NICK"), nick);
    QCOMPARE(ask(client, "SET:DEV:MB1.T1:TEMP:NICK:Stage"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:NICK:Stage:VALID"));
    QCOMPARE(ask(client, "READ:DEV:MB1.T1:TEMP:NICK"), QByteArray("STAT:DEV:MB1.T1:TEMP:NICK:Stage"));
}

void tst_RemoteAccess::passwordTheSeparatorCutsIsRefused()
{
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    const QByteArray reply = ask(client, "SET:SYS:PASS:abc:def");
    QVERIFY2(reply.endsWith(":INVALID") && !reply.contains("VALID:"), reply.constData());
    // The level's password (NORM has none) did not become "abc".
    QCOMPARE(ask(client, "SET:SYS:USER:NORM:abc"), QByteArray("STAT:SET:SYS:USER:NORM:abc:DENIED"));
    QCOMPARE(ask(client, "READ:SYS:USER"), QByteArray("STAT:SYS:USER:NORM"));
}

void tst_RemoteAccess::writesBelowEngineerReachDataFoldersOnly()
{
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    QCOMPARE(ask(client, "READ:SYS:USER"), QByteArray("STAT:SYS:USER:NORM"));
    const QByteArray halCfg = [this] {
        QFile f(m_dir.filePath(QStringLiteral("hal_cfg")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const QByteArray& name : {QByteArray("hal_cfg"), QByteArray("calvane.cfg"), QByteArray("remote/peer")}) {
        const QByteArray reply = ask(client, fileSet(name, "interface,tcp client\n"));
        QVERIFY2(reply.endsWith(":DENIED"), reply.constData());
    }
    QFile hal(m_dir.filePath(QStringLiteral("hal_cfg")));
    QVERIFY(hal.open(QIODevice::ReadOnly));
    QCOMPARE(hal.readAll(), halCfg);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("remote/peer"))));
    // Reading is not limited.
    QVERIFY(ask(client, "READ:FILE:hal_cfg:DATA").startsWith("STAT:FILE:hal_cfg:DATA:"));
    // The data folders are open at NORM.
    for (const QByteArray& name : {QByteArray("logs/run.log"), QByteArray("Updates/notes.txt"),
                                   QByteArray("pid_tables/stage.pid")}) {
        const QByteArray reply = ask(client, fileSet(name, "1,2\n"));
        QVERIFY2(reply.endsWith(":VALID"), reply.constData());
        QVERIFY(QFile::exists(m_dir.filePath(QString::fromLatin1(name))));
    }
    // An engineer writes configuration.
    QCOMPARE(ask(client, "SET:SYS:USER:ENG:" + m_engPassword),
             QByteArray("STAT:SET:SYS:USER:ENG:" + m_engPassword + ":VALID"));
    QVERIFY(ask(client, fileSet("remote/peer", "interface,tcp client\n")).endsWith(":VALID"));
}

void tst_RemoteAccess::remoteUpdateNeedsAChangedPassword()
{
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    QCOMPARE(ask(client, "SET:SYS:USER:ENG:" + m_engPassword),
             QByteArray("STAT:SET:SYS:USER:ENG:" + m_engPassword + ":VALID"));
    QVERIFY(m_calvane.waitForError("Log-in with the factory engineering password", 5000));
    QVERIFY(ask(client, "SET:SYS:UPD:APP").endsWith(":DENIED"));
    QVERIFY(m_calvane.waitForError("Change the engineering password before remote updates", 5000));
    // A password of the engineer's own: updates are taken; with no archive
    // in "Updates/" there is nothing to install, and the log says what was
    // looked for.
    m_engPassword = "Cryo-7731";
    QCOMPARE(ask(client, "SET:SYS:PASS:" + m_engPassword),
             QByteArray("STAT:SET:SYS:PASS:" + m_engPassword + ":VALID"));
    QCOMPARE(ask(client, "SET:SYS:UPD:APP"), QByteArray("STAT:SET:SYS:UPD:APP:INVALID"));
    QVERIFY(m_calvane.waitForError("No update for APP: ", 5000));
}

void tst_RemoteAccess::lockoutCountsPerAddress()
{
    {
        QTcpSocket guesser;
        QVERIFY(connectFrom(guesser, QStringLiteral("127.0.0.2")));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(ask(guesser, "SET:SYS:USER:ENG:guess" + QByteArray::number(i)),
                     QByteArray("STAT:SET:SYS:USER:ENG:guess" + QByteArray::number(i) + ":DENIED"));
        // Locked out: even the right password is refused from there.
        QCOMPARE(ask(guesser, "SET:SYS:USER:ENG:" + m_engPassword),
                 QByteArray("STAT:SET:SYS:USER:ENG:" + m_engPassword + ":DENIED"));
        guesser.disconnectFromHost();
    }
    QTcpSocket user;
    QVERIFY(connectFrom(user));
    QCOMPARE(ask(user, "SET:SYS:USER:ENG:" + m_engPassword),
             QByteArray("STAT:SET:SYS:USER:ENG:" + m_engPassword + ":VALID"));
}

void tst_RemoteAccess::loginAnsweredInItsTurn()
{
    // The password check runs beside the event loop; the commands sent
    // behind the log-in are still answered after it, in order.
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    client.write("SET:SYS:USER:ENG:" + m_engPassword + "\nREAD:SYS:USER\nSET:SYS:USER:NORM\nREAD:SYS:USER\n");
    const QList<QByteArray> expected = {"STAT:SET:SYS:USER:ENG:" + m_engPassword + ":VALID", "STAT:SYS:USER:ENG",
                                        "STAT:SET:SYS:USER:NORM:VALID", "STAT:SYS:USER:NORM"};
    for (const QByteArray& line : expected) {
        QVERIFY(QTest::qWaitFor([&client] { return client.canReadLine(); }, 5000));
        QCOMPARE(client.readLine().trimmed(), line);
    }
}

// A client with a small window sends "READ:SYS:CAT" (a reply ten times as
// long) and never reads: calvane stops reading it instead of keeping its
// replies, and serves the next client once it goes.
void tst_RemoteAccess::nonReadingClientHoldsNoMemory()
{
    const qint64 before = vntest::residentKiB(m_calvane.pid());
    QVERIFY(before > 0);
    vntest::RawClient flood;
    QVERIFY(flood.connectTo(m_port, "127.0.0.1", 4096));
    const QByteArray commands = QByteArray("READ:SYS:CAT\n").repeated(5000);
    QElapsedTimer t, sample;
    t.start();
    sample.start();
    qint64 sent = 0, largest = before;
    int at = 0;
    while (t.elapsed() < 5000) {
        const qint64 n = flood.sendSome(commands.constData() + at, commands.size() - at);
        QVERIFY(n >= 0);
        sent += n;
        at = int((at + n) % commands.size());
        if (sample.elapsed() >= 50) {
            largest = std::max(largest, vntest::residentKiB(m_calvane.pid()));
            sample.restart();
        }
        if (n == 0)
            QTest::qWait(5);
    }
    largest = std::max(largest, vntest::residentKiB(m_calvane.pid()));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Under a sanitizer the resident figure is mostly the sanitizer's own:
    // shadow memory for every buffer the commands and replies touched, and
    // freed blocks held back in its allocator. The figure says nothing of
    // what calvane keeps there, so it is compared only in a plain build.
    Q_UNUSED(sent);
#else
    // Its input, its replies held and the interface's buffers: well under 4 MiB.
    QVERIFY2(largest - before < 4 * 1024, qPrintable(QString("%1 KiB more after %2 bytes of commands")
                                                         .arg(largest - before)
                                                         .arg(sent)));
#endif
    flood.close();
    QTcpSocket next;
    QVERIFY(connectFrom(next));
    QVERIFY(ask(next, "*IDN?").startsWith("IDN:"));
}

// Clients that send a command and close before calvane has read it (a script
// that connects for every command): each next one is served, never refused
// as a second client.
void tst_RemoteAccess::closedClientsDoNotBlockTheNext()
{
    for (int i = 0; i < 200; ++i) {
        vntest::RawClient client;
        QVERIFY(client.connectTo(m_port));
        QVERIFY(client.sendAll("*IDN?\n"));
        const QByteArray reply = client.readLines(1);
        QVERIFY2(reply.startsWith("IDN:"), qPrintable(QString("connection %1: '%2'").arg(i).arg(reply.constData())));
        QVERIFY(client.sendAll("READ:SYS:USER\n"));
    }
}

// A client sends 2000 wrong log-ins and goes: the next client is answered at
// once, not after 2000 password checks; the check that ran for the one that
// went still counts against its address, so five such bursts lock it out.
void tst_RemoteAccess::queuedLoginsOfAGoneClientAreDropped()
{
    QByteArray burst = "*IDN?\n";
    for (int i = 0; i < 2000; ++i)
        burst += "SET:SYS:USER:ENG:wrong" + QByteArray::number(i) + "\n";
    for (int round = 0; round < VNModel::VNAPI::MaxLoginFailures; ++round) {
        vntest::RawClient gone;
        QVERIFY(gone.connectTo(m_port, "127.0.0.3"));
        QVERIFY(gone.sendAll(burst));
        // Closed once the first reply has come, with it unread: a reset.
        QVERIFY(gone.waitReadable());
        gone.close();
        QTcpSocket next;
        QVERIFY(connectFrom(next));
        QVERIFY2(ask(next, "*IDN?").startsWith("IDN:"), qPrintable(QString("round %1").arg(round)));
    }
    QTcpSocket again;
    QVERIFY(connectFrom(again, QStringLiteral("127.0.0.3")));
    QCOMPARE(ask(again, "SET:SYS:USER:ENG:" + m_engPassword),
             QByteArray("STAT:SET:SYS:USER:ENG:" + m_engPassword + ":DENIED"));
}

// A client that sends a log-in and commands and shuts its sending side at
// once (printf ... | nc -q 5): every command is run and answered, then the
// connection closes.
void tst_RemoteAccess::halfClosedClientIsAnswered()
{
    vntest::RawClient client;
    QVERIFY(client.connectTo(m_port));
    QVERIFY(client.sendAll("*IDN?\nSET:SYS:USER:ENG:" + m_engPassword + "\nREAD:SYS:USER\n"));
    client.shutdownSending();
    QByteArray got;
    QVERIFY(client.readToEnd(&got, 10000));
    const QList<QByteArray> lines = got.trimmed().split('\n');
    QVERIFY2(lines.size() == 3 && lines.at(0).startsWith("IDN:"), got.constData());
    QCOMPARE(lines.at(1), "STAT:SET:SYS:USER:ENG:" + m_engPassword + ":VALID");
    QCOMPARE(lines.at(2), QByteArray("STAT:SYS:USER:ENG"));
}

// The lockout keeps its promise whatever its table holds: one address in the
// middle of its count keeps it while 255 others fill the table, a 257th is
// refused unchecked instead of clearing it, and with 256 addresses locked a
// 257th gets no guesses. A calvane of its own: the full table would refuse
// the log-ins of the other tests for a minute.
void tst_RemoteAccess::lockoutHoldsWithItsTableFull()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port));
    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000), calvane.standardError().constData());
    const QByteArray password = "kqx947";
    // Each address's commands on a connection of its own; the replies.
    const auto from = [port](const QString& address, const QList<QByteArray>& commands) {
        QTcpSocket client;
        QByteArrayList replies;
        if (!client.bind(QHostAddress(address)))
            return replies;
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!client.waitForConnected(3000))
            return replies;
        for (const QByteArray& command : commands)
            replies << vntest::scpiAsk(client, command);
        client.disconnectFromHost();
        return replies;
    };
    const auto filler = [](int i) { return QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(2 + i % 250); };
    const QByteArray wrong = "SET:SYS:USER:NORM:x";
    const QByteArray denied = "STAT:SET:SYS:USER:NORM:x:DENIED";
    const QByteArray login = "SET:SYS:USER:ENG:" + password;
    const QByteArray loginDenied = "STAT:" + login + ":DENIED";

    const QList<QByteArray> fourGuesses(VNModel::VNAPI::MaxLoginFailures - 1, "SET:SYS:USER:ENG:guess");
    QCOMPARE(from("127.0.0.9", fourGuesses),
             QByteArrayList(VNModel::VNAPI::MaxLoginFailures - 1, "STAT:SET:SYS:USER:ENG:guess:DENIED"));
    for (int i = 0; i < 255; ++i)
        QCOMPARE(from(filler(i), {wrong}), QByteArrayList{denied});
    // A 257th address while all 256 counts run: refused unchecked.
    QCOMPARE(from("127.0.9.1", {login}), QByteArrayList{loginDenied});
    // The address in the middle of its count kept it: its fifth wrong
    // password locks it.
    QCOMPARE(from("127.0.0.9", {"SET:SYS:USER:ENG:guess", login}),
             QByteArrayList({"STAT:SET:SYS:USER:ENG:guess:DENIED", loginDenied}));

    // 256 addresses locked out: a 257th gets no guesses at all.
    for (int i = 0; i < 255; ++i)
        QCOMPARE(from(filler(i), QList<QByteArray>(VNModel::VNAPI::MaxLoginFailures - 1, wrong)),
                 QByteArrayList(VNModel::VNAPI::MaxLoginFailures - 1, denied));
    QByteArrayList guesses;
    for (int i = 0; i < 2 * VNModel::VNAPI::MaxLoginFailures; ++i)
        guesses << "SET:SYS:USER:ENG:guess" + QByteArray::number(i);
    QByteArrayList refused;
    for (const QByteArray& guess : std::as_const(guesses))
        refused << "STAT:" + guess + ":DENIED";
    QCOMPARE(from("127.0.9.2", guesses + QByteArrayList{login}), refused + QByteArrayList{loginDenied});
    QVERIFY(calvane.waitForError("log-ins from others (127.0.9.1) refused until a place frees", 5000));
    if (calvane.signal(SIGINT))
        calvane.wait(10000);
}

// An engineer's acquisition period and default units, as a client sends
// them: a period the cards cannot follow (or no number) and a units name the
// unit does not know are refused and change nothing, on the line or in
// calvane.cfg; good ones are taken and read back.
void tst_RemoteAccess::unitSettings_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("taken");
    QTest::newRow("SPIH 0") << QByteArray("SPIH") << QByteArray("0") << false;
    QTest::newRow("SPIH 5") << QByteArray("SPIH") << QByteArray("5") << false;
    QTest::newRow("SPIH 25501") << QByteArray("SPIH") << QByteArray("25501") << false;
    QTest::newRow("SPIH 1e300") << QByteArray("SPIH") << QByteArray("1e300") << false;
    QTest::newRow("SPIH text") << QByteArray("SPIH") << QByteArray("fast") << false;
    QTest::newRow("SPIH 500") << QByteArray("SPIH") << QByteArray("500") << true;
    QTest::newRow("UNIT misspelt") << QByteArray("UNIT") << QByteArray("Celcius") << false;
    QTest::newRow("UNIT unknown") << QByteArray("UNIT") << QByteArray("Alphanumeric3141592653") << false;
    QTest::newRow("UNIT Celsius") << QByteArray("UNIT") << QByteArray("Celsius") << true;
}

void tst_RemoteAccess::unitSettings()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, value);
    QFETCH(bool, taken);
    QTcpSocket client;
    QVERIFY(connectFrom(client));
    QCOMPARE(ask(client, "SET:SYS:USER:ENG:" + m_engPassword),
             QByteArray("STAT:SET:SYS:USER:ENG:" + m_engPassword + ":VALID"));
    const QByteArray before = ask(client, "READ:SYS:" + node);
    QVERIFY2(before.startsWith("STAT:SYS:" + node + ":"), before.constData());
    const QByteArray set = "SET:SYS:" + node + ":" + value;
    QCOMPARE(ask(client, set), "STAT:" + set + (taken ? ":VALID" : ":INVALID"));
    QCOMPARE(ask(client, "READ:SYS:" + node), taken ? "STAT:SYS:" + node + ":" + value : before);
    QFile cfg(m_dir.filePath(QStringLiteral("calvane.cfg")));
    QVERIFY(cfg.open(QIODevice::ReadOnly));
    const QByteArray key = node == "SPIH" ? "spi.acq.ms=" : "system.units=";
    QCOMPARE(cfg.readAll().contains("\n" + key + value + "\n"), taken);
    cfg.close();
    // The unit goes on as it was.
    const QByteArray old = before.mid(before.lastIndexOf(':') + 1);
    QCOMPARE(ask(client, "SET:SYS:" + node + ":" + old), "STAT:SET:SYS:" + node + ":" + old + ":VALID");
}

VN_TEST(tst_RemoteAccess)
#include "tst_RemoteAccess.moc"
