// calvane -sim on the sample shim system (the sample unit with the shim
// overlay, as VN_SAMPLE=shim ./run starts it): the shim devices load and
// answer over the unit's SCPI server.
#include "childprocess.h"
#include "testmain.h"

#include "VNFileManager.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using vntest::ChildProcess;

class tst_ShimSampleUnit : public QObject
{
    Q_OBJECT

private slots:
    void shimsAnswerScpi();
};

void tst_ShimSampleUnit::shimsAnswerScpi()
{
    QTemporaryDir dir;
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample")), QDir(dir.path()), false));
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample/shim")), QDir(dir.path()), false));
    QFile cfg(dir.filePath("calvane.cfg"));
    QVERIFY(cfg.open(QIODevice::ReadWrite));
    QByteArray text = cfg.readAll();
    const quint16 port = vntest::freeTcpPort();
    text.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(port));
    QVERIFY(cfg.resize(0) && cfg.write(text) == text.size());
    cfg.close();

    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000), calvane.standardError().constData());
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
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

VN_TEST(tst_ShimSampleUnit)
#include "tst_ShimSampleUnit.moc"
