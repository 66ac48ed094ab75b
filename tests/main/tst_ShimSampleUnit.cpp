// calvane -sim on the sample shim system (the sample unit with the shim
// overlay, as VN_SAMPLE=shim ./run starts it): the shim devices load and
// answer over the unit's SCPI server.
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNFileManager.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using vntest::ChildProcess;

namespace {

// One legacy command and its CR-terminated reply.
QByteArray legacyAsk(QTcpSocket& client, const QByteArray& command)
{
    client.write(command + "\r");
    QByteArray reply;
    if (!QTest::qWaitFor([&] { return (reply += client.readAll()).endsWith('\r'); }, 5000))
        return QByteArray("(no reply: ") + reply + ')';
    return reply.trimmed();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_ShimSampleUnit : public QObject
{
    Q_OBJECT

private slots:
    void shimsAnswerScpi();
    void shimHeatersOverScpi();
    void shimsAnswerLegacy();
    void legacyShimCurrents_data();
    void legacyShimCurrents();
    void scpiTargetsFollowTheCurrentLimit();
    void legacyPersistentCurrentOutlivesRestart();
    void legacyShimCurrentNeverBeyond25A();
    void cleanupTestCase();

private:
    // Copies the sample with the shim overlay, serves the protocol on a free
    // port and starts calvane -sim on it.
    bool start(QTemporaryDir& dir, ChildProcess& calvane, const QByteArray& protocol)
    {
        if (!VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample")), QDir(dir.path()), false) ||
            !VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample/shim")), QDir(dir.path()), false))
            return false;
        QFile cfg(dir.filePath("calvane.cfg"));
        if (!cfg.open(QIODevice::ReadWrite))
            return false;
        QByteArray text = cfg.readAll();
        m_port = vntest::freeTcpPort();
        text.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(m_port));
        text.replace("comms.protocol=SCPI", "comms.protocol=" + protocol);
        if (!cfg.resize(0) || cfg.write(text) != text.size())
            return false;
        cfg.close();
        return calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()) &&
               calvane.waitForError("Remote interface Ethernet (" + protocol + ") open", 30000);
    }
    quint16 m_port = 0;

    // start, and a client connected to the unit's server.
    bool startWithClient(QTemporaryDir& dir, ChildProcess& calvane, QTcpSocket& client, const QByteArray& protocol)
    {
        if (!start(dir, calvane, protocol))
            return false;
        client.connectToHost(QHostAddress::LocalHost, m_port);
        return client.waitForConnected(3000);
    }

    // Ends calvane (with sig; 0: already ended) and starts it again on the
    // same unit, a legacy client connected and pointed at shim 1 ("P2").
    bool restartLegacy(QTemporaryDir& dir, ChildProcess& calvane, QTcpSocket& client, int sig)
    {
        client.abort();
        if (sig && (!calvane.signal(sig) || !calvane.wait(10000)))
            return false;
        if (!calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()) ||
            !calvane.waitForError("Remote interface Ethernet (Legacy) open", 30000))
            return false;
        client.connectToHost(QHostAddress::LocalHost, m_port);
        return client.waitForConnected(3000) && legacyAsk(client, "C0") == "C" && legacyAsk(client, "P2") == "P2";
    }

    // One legacy session on the sample for all rows of a table, pointed at
    // shim 1 (channel 02).
    QByteArray askLegacy(const QByteArray& command)
    {
        m_legacyClient.write(command + "\r");
        QByteArray reply;
        if (!QTest::qWaitFor([&] { return (reply += m_legacyClient.readAll()).endsWith('\r'); }, 5000))
            return QByteArray("(no reply: ") + reply + ')';
        return reply.trimmed();
    }
    bool startLegacySession()
    {
        if (m_legacyClient.state() == QAbstractSocket::ConnectedState)
            return true;
        return m_legacyDir.isValid() && startWithClient(m_legacyDir, m_legacyCalvane, m_legacyClient, "Legacy") &&
               askLegacy("C0") == "C" && askLegacy("P2") == "P2";
    }
    QTemporaryDir m_legacyDir;
    ChildProcess m_legacyCalvane;
    QTcpSocket m_legacyClient;
};

void tst_ShimSampleUnit::cleanupTestCase()
{
    m_legacyClient.abort();
    if (m_legacyCalvane.signal(SIGINT))
        QVERIFY(m_legacyCalvane.wait(10000));
}

void tst_ShimSampleUnit::shimsAnswerScpi()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, "SCPI"), calvane.standardError().constData());
    const quint16 port = m_port;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    auto ask = [&client](const QByteArray& line) {
        client.write(line + "\n");
        if (!QTest::qWaitFor([&client] { return client.canReadLine(); }, 5000))
            return QByteArray();
        return client.readLine().trimmed();
    };
    QCOMPARE(ask("READ:DEV:DB1.S1:SHIM:PULS"), QByteArray("STAT:DEV:DB1.S1:SHIM:PULS:2000"));
    // Heater timings are engineering settings.
    QCOMPARE(ask("SET:DEV:DB3.S4:SHIM:PULS:3000"), QByteArray("STAT:SET:DEV:DB3.S4:SHIM:PULS:3000:DENIED"));
    QCOMPARE(ask("READ:DEV:DB3.S4:SHIM:PULS"), QByteArray("STAT:DEV:DB3.S4:SHIM:PULS:2000"));
    QCOMPARE(ask("READ:DEV:DB2.S2:SHIM:NICK"), QByteArray("STAT:DEV:DB2.S2:SHIM:NICK:ZX"));
    QCOMPARE(ask("SET:DEV:GRPS:PSU:SGRP:2"), QByteArray("STAT:SET:DEV:GRPS:PSU:SGRP:2:VALID"));
    QCOMPARE(ask("READ:DEV:GRPS:PSU:SGRP"), QByteArray("STAT:DEV:GRPS:PSU:SGRP:2"));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A shim's switch heater over SCPI, with the keys the desktop's shim heater
// bindings use: SWHN is the demand (read back at once), SWHT the actual
// state (on once the shim's on time has passed). A word that is no switch
// state is refused.
void tst_ShimSampleUnit::shimHeatersOverScpi()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    QVERIFY2(startWithClient(dir, calvane, client, "SCPI"), calvane.standardError().constData());
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    for (const QByteArray shim : {"DB1.S1", "DB3.S4"}) {
        const QByteArray sig = "DEV:" + shim + ":SHIM:SIG:";
        QCOMPARE(ask("READ:" + sig + "SWHT"), "STAT:" + sig + "SWHT:OFF");
        QCOMPARE(ask("READ:" + sig + "SWHN"), "STAT:" + sig + "SWHN:OFF");
        QCOMPARE(ask("SET:" + sig + "SWHN:ON"), "STAT:SET:" + sig + "SWHN:ON:VALID");
        QTRY_COMPARE_WITH_TIMEOUT(ask("READ:" + sig + "SWHN"), "STAT:" + sig + "SWHN:ON", 2000);
        QTRY_COMPARE_WITH_TIMEOUT(ask("READ:" + sig + "SWHT"), "STAT:" + sig + "SWHT:ON", 10000);
        QCOMPARE(ask("SET:" + sig + "SWHN:MAYBE"), "STAT:SET:" + sig + "SWHN:MAYBE:INVALID");
        QCOMPARE(ask("SET:" + sig + "SWHT:OFF"), "STAT:SET:" + sig + "SWHT:OFF:VALID");
        QTRY_COMPARE_WITH_TIMEOUT(ask("READ:" + sig + "SWHN"), "STAT:" + sig + "SWHN:OFF", 2000);
        QTRY_COMPARE_WITH_TIMEOUT(ask("READ:" + sig + "SWHT"), "STAT:" + sig + "SWHT:OFF", 10000);
    }
    // The heater words follow one rule, as on a magnet axis: SWHT takes ON
    // and OFF, SWHN also 1 and 0 (also after "="); what is taken reads back
    // as what was done, anything else is refused and changes nothing.
    struct Word {
        const char* key;
        const char* value;
        const char* reply;
        const char* demand;  // read back after it
    };
    const QByteArray sig = "DEV:DB1.S1:SHIM:SIG:";
    for (const Word& w : {Word{"SWHN", "1", "VALID", "ON"}, Word{"SWHN", "-1", "INVALID", "ON"},
                          Word{"SWHN", "0", "VALID", "OFF"}, Word{"SWHN", "2", "INVALID", "OFF"},
                          Word{"SWHN", "0.7", "INVALID", "OFF"}, Word{"SWHN", "1e9", "INVALID", "OFF"},
                          Word{"SWHT", "1", "INVALID", "OFF"}, Word{"SWHN", "=1", "VALID", "ON"},
                          Word{"SWHN", "=OFF", "VALID", "OFF"}, Word{"SWHT", "=ON", "INVALID", "OFF"}}) {
        const QByteArray set = sig + w.key + ":" + w.value;
        QCOMPARE(ask("SET:" + set), "STAT:SET:" + set + ":" + w.reply);
        QTRY_COMPARE_WITH_TIMEOUT(ask("READ:" + sig + "SWHN"), "STAT:" + sig + "SWHN:" + w.demand, 2000);
    }
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// The legacy shim-supply commands, CR-terminated: the channel pointer, a
// shim's persistent current and the status text.
void tst_ShimSampleUnit::shimsAnswerLegacy()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, "Legacy"), calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(client.waitForConnected(3000));
    auto ask = [&client](const QByteArray& command) { return legacyAsk(client, command); };
    ask("C0");
    QCOMPARE(ask("P5"), QByteArray("P5"));
    const QByteArray status = ask("X");
    QVERIFY2(status.startsWith("X0A") && status.endsWith("M05"), status.constData());
    QCOMPARE(ask("P3"), QByteArray("P3"));
    QCOMPARE(ask("L0.25"), QByteArray("L0.25"));
    QCOMPARE(ask("J"), QByteArray("J0.250"));
    QCOMPARE(ask("R8"), QByteArray("R00.000"));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A shim's persistent current ("L", declared in standby) and target ("I",
// out of standby) stay within the shim supply's "current_limit" (25 A in the
// sample), either sign: what lies outside is refused and changes nothing.
// The rows run in order on one session: the "L" rows in standby, then the
// supply is made active for the "I" rows.
void tst_ShimSampleUnit::legacyShimCurrents_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("persistent");  // "J" afterwards
    QTest::newRow("L 0") << QByteArray("L0") << QByteArray("L0") << QByteArray("J0.000");
    QTest::newRow("L 1e30") << QByteArray("L1e30") << QByteArray("?L1e30") << QByteArray("J0.000");
    QTest::newRow("L -1e30") << QByteArray("L-1e30") << QByteArray("?L-1e30") << QByteArray("J0.000");
    QTest::newRow("L limit + 1") << QByteArray("L26") << QByteArray("?L26") << QByteArray("J0.000");
    QTest::newRow("L -(limit + 1)") << QByteArray("L-26") << QByteArray("?L-26") << QByteArray("J0.000");
    QTest::newRow("L limit") << QByteArray("L25") << QByteArray("L25") << QByteArray("J25.000");
    QTest::newRow("L -limit") << QByteArray("L-25") << QByteArray("L-25") << QByteArray("J-25.000");
    QTest::newRow("L just above the limit") << QByteArray("L25.001") << QByteArray("?L25.001")
                                           << QByteArray("J-25.000");
    QTest::newRow("L 0 again") << QByteArray("L0") << QByteArray("L0") << QByteArray("J0.000");
    QTest::newRow("I 1e30") << QByteArray("I1e30") << QByteArray("?I1e30") << QByteArray("J0.000");
    QTest::newRow("I -1e30") << QByteArray("I-1e30") << QByteArray("?I-1e30") << QByteArray("J0.000");
    QTest::newRow("I limit + 1") << QByteArray("I26") << QByteArray("?I26") << QByteArray("J0.000");
    QTest::newRow("I -(limit + 1)") << QByteArray("I-26") << QByteArray("?I-26") << QByteArray("J0.000");
    QTest::newRow("I limit") << QByteArray("I25") << QByteArray("I25") << QByteArray("J0.000");
    QTest::newRow("I -limit") << QByteArray("I-25") << QByteArray("I-25") << QByteArray("J0.000");
}

void tst_ShimSampleUnit::legacyShimCurrents()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, persistent);
    QVERIFY2(startLegacySession(), m_legacyCalvane.standardError().constData());
    if (command.startsWith('I') && !askLegacy("X").contains("M11")) {
        // Active ("M" 1): the status shows it requested and present.
        QCOMPARE(askLegacy("M1"), QByteArray("M1"));
        QTRY_VERIFY_WITH_TIMEOUT(askLegacy("X").contains("M11"), 10000);
    }
    QCOMPARE(askLegacy(command), reply);
    QCOMPARE(askLegacy("J"), persistent);
}

// The target over SCPI is held to the same limit: with "current_limit"
// lowered to 10 A a shim takes no target beyond +-10 A.
void tst_ShimSampleUnit::scpiTargetsFollowTheCurrentLimit()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    QVERIFY2(startWithClient(dir, calvane, client, "SCPI"), calvane.standardError().constData());
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    const QByteArray cset = "DEV:DB1.S1:SHIM:SIG:CSET";
    for (const QByteArray refused : {"1e30", "-1e30", "26", "-26"})
        QCOMPARE(ask("SET:" + cset + ":" + refused), "STAT:SET:" + cset + ":" + refused + ":INVALID");
    QCOMPARE(ask("SET:" + cset + ":-25"), "STAT:SET:" + cset + ":-25:VALID");
    QCOMPARE(ask("SET:SYS:USER:ENG:kqx947"), QByteArray("STAT:SET:SYS:USER:ENG:kqx947:VALID"));
    QCOMPARE(ask("SET:DEV:GRPS:PSU:CLIM:10"), QByteArray("STAT:SET:DEV:GRPS:PSU:CLIM:10:VALID"));
    for (const QByteArray refused : {"11", "-11", "25"})
        QCOMPARE(ask("SET:" + cset + ":" + refused), "STAT:SET:" + cset + ":" + refused + ":INVALID");
    QCOMPARE(ask("READ:" + cset), "STAT:" + cset + ":-25.0000A");
    QCOMPARE(ask("SET:" + cset + ":10"), "STAT:SET:" + cset + ":10:VALID");
    QCOMPARE(ask("READ:" + cset), "STAT:" + cset + ":10.0000A");
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A shim's persistent current declared with the legacy "L" outlives a
// restart (kill -9 included): the next latch brings the leads to it, not to
// 0, before it opens the switch. A stored current that is no current a shim
// carries is unknown ("?" to "J", a log line) until declared again.
void tst_ShimSampleUnit::legacyPersistentCurrentOutlivesRestart()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    auto ask = [&client](const QByteArray& command) { return legacyAsk(client, command); };
    QVERIFY2(startWithClient(dir, calvane, client, "Legacy"), calvane.standardError().constData());
    ask("C0");
    QCOMPARE(ask("P2"), QByteArray("P2"));
    QCOMPARE(ask("L20"), QByteArray("L20"));
    QCOMPARE(ask("J"), QByteArray("J20.000"));
    const QString controller = dir.filePath("model_cfg/dev_cfg/card_1/controller_1");
    QTRY_VERIFY_WITH_TIMEOUT(readFile(controller).contains("\nMagnet Current=20.0000A"), 5000);
    QVERIFY2(restartLegacy(dir, calvane, client, SIGKILL), calvane.standardError().constData());
    QCOMPARE(ask("J"), QByteArray("J20.000"));

    // A damaged record: unknown, never 0.
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    {
        QFile file(controller);
        QVERIFY(file.open(QIODevice::Append));
        file.write("Magnet Current=1e30A\n");
    }
    QVERIFY2(restartLegacy(dir, calvane, client, 0), calvane.standardError().constData());
    QCOMPARE(ask("J"), QByteArray("?J"));
    QVERIFY2(calvane.standardError().contains("stored persistent current \"1e30A\""),
             calvane.standardError().constData());
    QCOMPARE(ask("L0.5"), QByteArray("L0.5"));
    QCOMPARE(ask("J"), QByteArray("J0.500"));
    client.abort();
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A hand-edited shim supply limit above the 25 A a shim carries lets no
// more through "L".
void tst_ShimSampleUnit::legacyShimCurrentNeverBeyond25A()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    QTcpSocket client;
    auto ask = [&client](const QByteArray& command) { return legacyAsk(client, command); };
    QVERIFY2(startWithClient(dir, calvane, client, "Legacy"), calvane.standardError().constData());
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(vntest::replaceInFile(dir.filePath("model_cfg/dev_cfg/magnets/S axis"), "current_limit=25",
                                  "current_limit=100"));
    QVERIFY2(restartLegacy(dir, calvane, client, 0), calvane.standardError().constData());
    QCOMPARE(ask("L30"), QByteArray("?L30"));
    QCOMPARE(ask("J"), QByteArray("J0.000"));
    QCOMPARE(ask("L25"), QByteArray("L25"));
    client.abort();
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

VN_TEST(tst_ShimSampleUnit)
#include "tst_ShimSampleUnit.moc"
