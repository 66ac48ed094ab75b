// calvane -sim -psuLine on the sample magnet system, its three boards on the
// board simulator's line as the guides run it: the boards are those of the
// line (a board silenced there is lost and comes back), while the system
// commands stay simulated (a restart is only logged, the program runs on).
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using vntest::ChildProcess;

class tst_SimOnBoardLine : public QObject
{
    Q_OBJECT

private slots:
    void boardsOfTheLine();
};

void tst_SimOnBoardLine::boardsOfTheLine()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    const QString control = dir.filePath("control");
    ChildProcess boards;
    QVERIFY(boards.start(vntest::binPath("vn_psu_sim"),
                         {"--link", dir.filePath("magnet_line"), "--boards", "1,2,3", "--magnet", "2,500,500",
                          "--control", control},
                         dir.path()));
    ChildProcess calvane;
    auto stop = qScopeGuard([&] {
        calvane.signal(SIGINT);
        calvane.wait(10000);
        boards.signal(SIGTERM);
        boards.wait(10000);
    });
    QVERIFY(QTest::qWaitFor([&] { return boards.standardOutput().contains("vn_psu_sim ready"); }, 10000));
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim", "-psuLine"}, dir.path(), {"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000), calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    auto tell = [&control](const QByteArray& line) {
        QFile fifo(control);
        return fifo.open(QIODevice::WriteOnly) && fifo.write(line + "\n") == line.size() + 1;
    };
    auto current = [&client] { return vntest::scpiAsk(client, "READ:DEV:PSU.M2:PSU:SIG:CURR"); };
    auto alarms = [&client] { return vntest::scpiAsk(client, "READ:SYS:ALRM"); };

    QTRY_COMPARE_WITH_TIMEOUT(current(), QByteArray("STAT:DEV:PSU.M2:PSU:SIG:CURR:0.0000A"), 20000);
    QVERIFY(!alarms().contains("Not responding"));
    // The simulator's board 2 falls silent: the unit loses it, as it would
    // lose a board of the instrument's line.
    QVERIFY(tell("silent 2"));
    QTRY_VERIFY_WITH_TIMEOUT(alarms().contains("Not responding") && alarms().contains("Slave failure"), 15000);
    QCOMPARE(current(), QByteArray("STAT:DEV:PSU.M2:PSU:SIG:CURR:nanA"));
    QVERIFY(tell("answer 2"));
    QTRY_VERIFY_WITH_TIMEOUT(!alarms().contains("Not responding") && !alarms().contains("Slave failure"), 20000);
    QCOMPARE(current(), QByteArray("STAT:DEV:PSU.M2:PSU:SIG:CURR:0.0000A"));

    // Still a simulation for the machine: the restart is only logged.
    QCOMPARE(vntest::scpiAsk(client, "SET:SYS:RST:1"), QByteArray("STAT:SET:SYS:RST:1:VALID"));
    QVERIFY2(calvane.waitForError("simulated: reboot", 10000), calvane.standardError().right(2000).constData());
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:CLMP"));
}

VN_TEST(tst_SimOnBoardLine)
#include "tst_SimOnBoardLine.moc"
