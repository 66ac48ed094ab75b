// calvane -sim started on a copy of the sample unit with a file in "update/"
// that is no firmware of any board: the file is refused before a board
// hears of it, the folder goes, and the unit starts and answers as usual.
// With a previous application version waiting beside the unit, the start
// removes the unpacked update, keeps the previous version for the user to
// accept or restore, and leaves remote operation. While a board update runs
// against a card that never enters its boot loader, the unit's readings
// answer NaN flagged No Reading, not 0.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "srecord.h"
#include "testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class tst_UpdateAtStart : public QObject
{
    Q_OBJECT

private slots:
    void wrongFileIsRefused();
    void previousVersionWaits();
    void readingsAreMissingDuringABoardUpdate();
};

void tst_UpdateAtStart::wrongFileIsRefused()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("update")));
    QFile garbage(dir.filePath(QStringLiteral("update/heater_x.a43")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("garbage\x01\x02 not a record\n");
    garbage.close();

    vntest::ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    const QByteArray reading = vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:SIG:TEMP");
    QVERIFY2(reading.startsWith("STAT:DEV:MB1.T1:TEMP:SIG:TEMP:"), reading.constData());

    // The search of "update/" runs beside the unit.
    QVERIFY2(calvane.waitForError("File of incorrect type update/heater_x.a43", 20000),
             calvane.standardError().constData());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir.filePath(QStringLiteral("update"))), 10000);
    QVERIFY(vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:SIG:TEMP").startsWith("STAT:DEV:MB1.T1:TEMP:SIG:TEMP:"));
    // No board was asked into its boot loader.
    const QByteArray err = calvane.standardError();
    QVERIFY2(!QString::fromLatin1(err).contains(QStringLiteral("bootloader"), Qt::CaseInsensitive), err.constData());

    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

void tst_UpdateAtStart::previousVersionWaits()
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("unit"));
    QVERIFY(QDir().mkpath(dir));
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir, &port));
    for (const char* left : {"calvane_update/calvane", "calvane_old/calvane"}) {
        const QString file = root.filePath(QLatin1String(left));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("program\n");
    }

    vntest::ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             calvane.standardError().constData());
    QVERIFY2(calvane.waitForError("A previous application version waits", 40000),
             calvane.standardError().constData());
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("calvane_update"))));
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("calvane_old/calvane"))).isFile());
    // The Updates tab waits for the user: the remote port is closed (the
    // dispatcher closes it after its pause, which a loaded machine may
    // stretch: a connection made before that is no fault).
    bool refused = false;
    for (QDeadlineTimer closing(20000); !refused && !closing.hasExpired();) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        refused = !client.waitForConnected(2000);
        if (!refused)
            QTest::qWait(200);
    }
    QVERIFY(refused);

    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("calvane_old/calvane"))).isFile());
}

void tst_UpdateAtStart::readingsAreMissingDuringABoardUpdate()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("update")));
    // A newer version for the sample's temperature cards, whose card files
    // never show the boot loader.
    QFile file(dir.filePath(QStringLiteral("update/temperature_v2.a43")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(vntest::srecord(0, "temperature 2.00") + vntest::srecord(1, "\xAB\xCD") + vntest::srecord(9, {}));
    file.close();

    vntest::ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             calvane.standardError().constData());
    QVERIFY2(calvane.waitForError("into SPI bootloader failed", 60000), calvane.standardError().constData());
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("update"))));  // still under way
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // The stage's sensor on the main board and the card being updated.
    for (const QByteArray sensor : {"MB1.T1", "DB1.T1"}) {
        const QByteArray reading = vntest::scpiAsk(client, "READ:DEV:" + sensor + ":TEMP:SIG:TEMP");
        QCOMPARE(reading, "STAT:DEV:" + sensor + ":TEMP:SIG:TEMP:nanK");
        const QByteArray status = vntest::scpiAsk(client, "READ:DEV:" + sensor + ":TEMP:STAT");
        const QByteArray prefix = "STAT:DEV:" + sensor + ":TEMP:STAT:";
        QVERIFY2(status.startsWith(prefix), status.constData());
        bool ok = false;
        const uint bits = status.mid(prefix.size()).toUInt(&ok, 16);
        QVERIFY2(ok && (bits & 0x01000000u), status.constData());  // No Reading
    }

    QVERIFY(calvane.signal(SIGKILL));
    QVERIFY(calvane.wait(10000));
}

VN_TEST(tst_UpdateAtStart)
#include "tst_UpdateAtStart.moc"
