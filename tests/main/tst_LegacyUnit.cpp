// calvane -sim on a copy of the sample unit whose remote protocol is the
// legacy single-letter one: a peer on TCP asks the temperature controller,
// and the sample magnet system, in CR-terminated commands. A legacy program
// that opens a connection for each command keeps its panel lock and its
// unlock from one connection to the next.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "testmain.h"


#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using vntest::ChildProcess;

class tst_LegacyUnit : public QObject
{
    Q_OBJECT

private:
    // Copies the sample unit (with the magnet system when asked), serves the
    // legacy protocol on a free port and starts calvane -sim on it.
    // Without simulation the boards answer on the sample magnet's line,
    // where the board simulator serves them.
    bool start(QTemporaryDir& dir, ChildProcess& calvane, QTcpSocket& client, bool magnet,
               ChildProcess* boards = nullptr)
    {
        const QStringList overlays = magnet ? QStringList{QStringLiteral("sample/magnet")} : QStringList();
        if (!vntest::copySampleUnit(dir.path(), &m_port, overlays, {{"comms.protocol=SCPI", "comms.protocol=Legacy"}}))
            return false;
        if (boards) {
            if (!boards->start(vntest::binPath("vn_psu_sim"),
                               {"--link", dir.filePath("magnet_line"), "--boards", "1,2,3", "--magnet", "0.7"},
                               dir.path()))
                return false;
            for (int i = 0; i < 100 && !boards->standardOutput().contains("vn_psu_sim ready"); ++i)
                QTest::qWait(50);
            if (!boards->standardOutput().contains("vn_psu_sim ready"))
                return false;
        }
        const QStringList args = boards ? QStringList() : QStringList{QStringLiteral("-sim")};
        if (!calvane.start(vntest::binPath("calvane"), args, dir.path()) ||
            !calvane.waitForError("Remote interface Ethernet (Legacy) open", 40000))
            return false;
        client.connectToHost(QHostAddress::LocalHost, m_port);
        return client.waitForConnected(3000);
    }

    // The whole reply matches the pattern.
    static bool matches(const QByteArray& reply, const QString& pattern)
    {
        const QRegularExpression whole(QLatin1Char('^') + pattern + QLatin1Char('$'));
        return whole.match(QString::fromLatin1(reply)).hasMatch();
    }

    // One command, its CR, and the reply up to its CR (empty on time-out).
    static QByteArray ask(QTcpSocket& client, const QByteArray& command, int waitMs = 5000)
    {
        client.write(command + "\r");
        QByteArray reply;
        const bool whole = QTest::qWaitFor(
            [&] {
                reply += client.readAll();
                return reply.endsWith('\r');
            },
            waitMs);
        return whole ? reply : QByteArray();
    }

    static void stop(ChildProcess& calvane)
    {
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }

    quint16 m_port = 0;

private slots:
    void temperatureController();
    void magnetSupply();
    void magnetSupplyOnTheBoardLine();
    void sessionOutlivesAConnection();
};

void tst_LegacyUnit::temperatureController()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    QVERIFY2(start(dir, calvane, client, false), calvane.standardError().constData());
    QVERIFY(ask(client, "V").startsWith("ZRV503 Version  "));
    QCOMPARE(ask(client, "C0"), QByteArray("C\r"));
    QCOMPARE(ask(client, "Q4", 500), QByteArray());
    QCOMPARE(ask(client, ""), QByteArray("\r"));
    // The stage's PT100 (still settling after the start), with 3 decimals;
    // refused until the unit's first pass has read it.
    QByteArray r1 = ask(client, "R1");
    for (int i = 0; i < 40 && r1 == "?R1\r"; ++i) {
        QTest::qWait(250);
        r1 = ask(client, "R1");
    }
    QVERIFY2(matches(r1, "R\\d+\\.\\d{3}\r"), r1.constData());
    // The sample's level meter answers its helium level, its valve (at
    // rest) its opening.
    const QByteArray r12 = ask(client, "R12");
    QVERIFY2(matches(r12, "R-?\\d+\\.\\d{3}\r"), r12.constData());
    QCOMPARE(ask(client, "R7"), QByteArray("R0.000\r"));
    QCOMPARE(ask(client, "G100"), QByteArray("G100\r"));
    const QByteArray x = ask(client, "X");
    QVERIFY2(matches(x, "X0A[0-3]C1S00H1L[01]\r"), x.constData());
    QCOMPARE(ask(client, "R25"), QByteArray("?R25\r"));
    // Settings the heater or the unit refuse are answered as refused, not
    // echoed as done; the ones they take still are.
    for (const QByteArray& refused : {QByteArray("M999"), QByteArray("M-5"), QByteArray("M")})
        QCOMPARE(ask(client, refused), "?" + refused + "\r");
    QCOMPARE(ask(client, "M10"), QByteArray("M10\r"));
    QCOMPARE(ask(client, "U1"), QByteArray("U1\r"));
    QCOMPARE(ask(client, "!x\x01y"), QByteArray("?!x\x01y\r"));
    QCOMPARE(ask(client, "!5"), QByteArray("!5\r"));
    stop(calvane);
}

void tst_LegacyUnit::magnetSupply()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    QVERIFY2(start(dir, calvane, client, true), calvane.standardError().constData());
    QVERIFY(ask(client, "V").startsWith("KWD    Version  "));
    QCOMPARE(ask(client, "C0"), QByteArray("C\r"));
    const QByteArray x = ask(client, "X");
    QVERIFY2(matches(x, "X00A[0-4]C1H[12]M0[01]\r"), x.constData());
    // Targets in amperes and tesla (10 A/T in the sample's Z axis).
    QCOMPARE(ask(client, "I5"), QByteArray("I5\r"));
    QCOMPARE(ask(client, "R5"), QByteArray("R5.0000\r"));
    QCOMPARE(ask(client, "R8"), QByteArray("R0.50000\r"));
    QCOMPARE(ask(client, "J1.2"), QByteArray("J1.2\r"));
    QCOMPARE(ask(client, "R5"), QByteArray("R12.0000\r"));
    QCOMPARE(ask(client, "Ifive"), QByteArray("?Ifive\r"));
    QCOMPARE(ask(client, "R5"), QByteArray("R12.0000\r"));
    QCOMPARE(ask(client, "T-1"), QByteArray("?T-1\r"));
    const QByteArray limit = ask(client, "R21");
    QVERIFY2(limit.startsWith("R-60"), limit.constData());
    const QByteArray current = ask(client, "R0");
    QVERIFY2(matches(current, "R-?\\d+\\.\\d{4}\r"), current.constData());
    QCOMPARE(ask(client, "M1"), QByteArray("?M1\r"));
    stop(calvane);
}

void tst_LegacyUnit::magnetSupplyOnTheBoardLine()
{
    QTemporaryDir dir;
    ChildProcess boards, calvane;
    QTcpSocket client;
    QVERIFY2(start(dir, calvane, client, true, &boards), calvane.standardError().constData());
    // The output current as soon as the interface opens, whether or not the
    // boards have been polled yet: about 0 A, or no reading before the first
    // poll (never the decode of a register not read yet).
    const QString zero = QStringLiteral("R-?0\\.\\d{4}\r");
    QByteArray current = ask(client, "R0");
    QVERIFY2(matches(current, zero) || current == "?R0\r", current.constData());
    QCOMPARE(ask(client, "C0"), QByteArray("C\r"));
    const QByteArray x = ask(client, "X");
    QVERIFY2(matches(x, "X00A[0-4]C1H[12]M0[01]\r"), x.constData());
    QCOMPARE(ask(client, "I2.5"), QByteArray("I2.5\r"));
    QCOMPARE(ask(client, "R5"), QByteArray("R2.5000\r"));
    QCOMPARE(ask(client, "Inan"), QByteArray("?Inan\r"));
    QCOMPARE(ask(client, "R5"), QByteArray("R2.5000\r"));
    // And once the boards are polled.
    QTest::qWait(500);
    current = ask(client, "R0");
    QVERIFY2(matches(current, zero), current.constData());
    stop(calvane);
    QVERIFY(boards.signal(SIGTERM));
    QVERIFY(boards.wait(5000));
    // The unit read the boards over the line.
    const QRegularExpressionMatch m =
        QRegularExpression("requests (\\d+)").match(QString::fromUtf8(boards.standardOutput()));
    QVERIFY(m.hasMatch());
    QVERIFY2(m.captured(1).toInt() > 0, qPrintable(m.captured(0)));
}

// "C2" locks the panel for a measurement and "U1" unlocks the address
// setting: both hold across connections (a legacy program connects for
// each command); "C0" ends the lock.
void tst_LegacyUnit::sessionOutlivesAConnection()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    QVERIFY2(start(dir, calvane, client, false), calvane.standardError().constData());
    QCOMPARE(ask(client, "C2"), QByteArray("C\r"));
    QCOMPARE(ask(client, "U1"), QByteArray("U1\r"));
    for (int i = 0; i < 2; ++i) {
        client.disconnectFromHost();
        QVERIFY(client.state() == QAbstractSocket::UnconnectedState || client.waitForDisconnected(3000));
        client.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(client.waitForConnected(3000));
        const QByteArray x = ask(client, "X");
        QVERIFY2(x.contains("C2"), x.constData());
    }
    QCOMPARE(ask(client, "!5"), QByteArray("!5\r"));
    QCOMPARE(ask(client, "C0"), QByteArray("C\r"));
    const QByteArray x = ask(client, "X");
    QVERIFY2(x.contains("C1"), x.constData());
    stop(calvane);
}

VN_TEST(tst_LegacyUnit)
#include "tst_LegacyUnit.moc"
