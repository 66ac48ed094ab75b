// calvane on a copy of the sample unit switched to the sample's gas-jet
// system: the jet is made at start-up, its state answers over TCP, and the
// running jet fills no log with a repeated warning.
#include "childprocess.h"
#include "testmain.h"

#include "VNFileManager.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using vntest::ChildProcess;

class tst_GasJetSample : public QObject
{
    Q_OBJECT

private slots:
    void jetStateOverTcp()
    {
        QTemporaryDir dir;
        using VNModel::VNFileManager;
        QVERIFY(VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample")), QDir(dir.path()), false));
        QVERIFY(VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample/systems/Drovane")), QDir(dir.path()),
                                             false));
        QFile cfg(dir.filePath("calvane.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const quint16 port = vntest::freeTcpPort();
        cfg.write("mode=Drovane\ndir.log=logs\ncomms.mode=Ethernet\ncomms.protocol=SCPI\nethernet.port=" +
                  QByteArray::number(port) + "\n");
        cfg.close();

        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
        QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000),
                 calvane.standardError().constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
        auto ask = [&client](const QByteArray& line) {
            client.write(line + "\n");
            if (!QTest::qWaitFor([&client] { return client.canReadLine(); }, 5000))
                return QByteArray();
            return client.readLine().trimmed();
        };
        QVERIFY(ask("*IDN?").startsWith("IDN:VELNOR INSTRUMENTS:KESTRIX DROVANE:"));
        QCOMPARE(ask("READ:DEV:JET:STATE"), QByteArray("STAT:DEV:JET:STATE:OFF"));
        QCOMPARE(ask("READ:DEV:DB1.F1:FLW:FAST"), QByteArray("STAT:DEV:DB1.F1:FLW:FAST:OFF"));
        QCOMPARE(ask("SET:DEV:JET:STATE:ON"), QByteArray("STAT:SET:DEV:JET:STATE:ON:VALID"));
        QCOMPARE(ask("READ:DEV:JET:STATE"), QByteArray("STAT:DEV:JET:STATE:ON"));
        // The running jet drives the shield loop's heater (the flows put it
        // in Auto): some seconds of passes log no warning twice in a row,
        // and none about a missing heater.
        QTest::qWait(5000);
        const QList<QByteArray> lines = calvane.standardError().split('\n');
        QByteArray previous;
        for (const QByteArray& line : lines) {
            if (!line.contains("<WARNING>"))
                continue;
            const QByteArray text = line.mid(line.indexOf("<WARNING>"));
            QVERIFY2(text != previous, text.constData());
            QVERIFY2(!text.contains("the heater output is NULL"), text.constData());
            previous = text;
        }
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }
};

VN_TEST(tst_GasJetSample)
#include "tst_GasJetSample.moc"
