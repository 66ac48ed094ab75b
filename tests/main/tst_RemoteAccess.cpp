// calvane -sim on a copy of the sample unit, driven over TCP as a lab user
// drives it: the free-memory read, bytes
// that are no text, a password the separator cuts, file writes below the
// engineering level, remote updates while the factory password stands, the
// log-in lockout of one address beside another, and the acquisition period
// and default units an engineer sets.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNFileBlock.h"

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
    // A password of the engineer's own: updates are taken (none waits in "Updates/").
    m_engPassword = "Cryo-7731";
    QCOMPARE(ask(client, "SET:SYS:PASS:" + m_engPassword),
             QByteArray("STAT:SET:SYS:PASS:" + m_engPassword + ":VALID"));
    QVERIFY(ask(client, "SET:SYS:UPD:APP").endsWith(":VALID"));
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
