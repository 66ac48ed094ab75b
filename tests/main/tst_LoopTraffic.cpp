// calvane -sim on a copy of the sample unit, its stage's loop (MB1.T1, heater
// MB0.H1) driven by one client as fast as it answers: the loop switched to
// Auto and a manual heater value given (which switches it back to Manual)
// while the unit's passes run, over SCPI and the legacy protocol, at normal
// speed and with the passes fifty times faster; a manual value changed over
// and over leaves the loop's file alone.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using vntest::ChildProcess;

namespace {

// A reply that has not come by then means the unit stands (it answers in
// milliseconds); generous for a loaded machine.
constexpr int ReplyMs = 5000;

// One command and its reply line (CR for the legacy protocol, LF for SCPI),
// without the terminator; empty when none came in time.
QByteArray ask(QTcpSocket& client, const QByteArray& command, bool legacy)
{
    const char end = legacy ? '\r' : '\n';
    client.write(command + end);
    QByteArray reply;
    const bool whole = QTest::qWaitFor(
        [&] {
            reply += client.readAll();
            return reply.endsWith(end);
        },
        ReplyMs);
    return whole ? reply.chopped(1) : QByteArray();
}

// The file's inode and modification time: a file written anew (beside the
// old one, then renamed over it) has another inode.
QByteArray fileStamp(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) +
           '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

} // namespace

class tst_LoopTraffic : public QObject
{
    Q_OBJECT

private:
    // The sample (legacy protocol when asked) with calvane -sim and extra
    // arguments started on it, the client connected.
    // A template of the unit's mode ("mode=temperature +<name>") holding
    // signal lines is loaded with the unit when given.
    void start(QTemporaryDir& dir, ChildProcess& calvane, QTcpSocket& client, bool legacy, const QStringList& args,
               const QByteArray& templateName = QByteArray(), const QByteArray& templateText = QByteArray())
    {
        quint16 port = 0;
        QList<QPair<QByteArray, QByteArray>> edits;
        if (legacy)
            edits << qMakePair(QByteArray("comms.protocol=SCPI"), QByteArray("comms.protocol=Legacy"));
        if (!templateName.isEmpty())
            edits << qMakePair(QByteArray("mode=temperature\n"), "mode=temperature +" + templateName + "\n");
        QVERIFY(vntest::copySampleUnit(dir.path(), &port, {}, edits));
        if (!templateName.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("templates/") + QString::fromLatin1(templateName)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(templateText) == templateText.size());
        }
        QVERIFY(calvane.start(vntest::binPath("calvane"), QStringList{"-sim"} + args, dir.path(),
                              {"QT_QPA_PLATFORM=offscreen"}));
        const QByteArray open = legacy ? "Remote interface Ethernet (Legacy) open" : "Remote interface Ethernet (SCPI) open";
        QVERIFY2(calvane.waitForError(open, 40000), calvane.standardError().right(3000).constData());
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
    }

private slots:
    // Each command is answered before the next goes; the manual value in
    // Auto meets a pass that has found the loop in Auto and publishes its
    // heat percentage. The unit answers every command, and a TERM afterwards
    // ends it.
    void manualValueWhileAuto_data()
    {
        // At normal speed a pass meets a manual value less often: longer,
        // with the loop's and the automation's debug lines, which make the
        // pass longer.
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("seconds");
        const QStringList debug{"-debug", "2", "14"};
        QTest::newRow("SCPI") << false << debug << 30;
        QTest::newRow("SCPI, passes 50 times faster") << false << QStringList{"-warp", "50"} << 20;
        QTest::newRow("legacy") << true << debug << 30;
        QTest::newRow("legacy, passes 50 times faster") << true << QStringList{"-warp", "50"} << 20;
    }

    void manualValueWhileAuto()
    {
        QFETCH(bool, legacy);
        QFETCH(QStringList, args);
        QFETCH(int, seconds);
        QTemporaryDir dir;
        ChildProcess calvane;
        QTcpSocket client;
        start(dir, calvane, client, legacy, args);
        if (QTest::currentTestFailed())
            return;
        // A set point to control on.
        const QByteArray setPoint = legacy ? "T300" : "SET:DEV:MB1.T1:TEMP:LOOP:TSET:300";
        QVERIFY(!ask(client, setPoint, legacy).isEmpty());

        const auto commands = [legacy](int cycle) {
            const QByteArray a = QByteArray::number(cycle * 7 % 61);
            const QByteArray b = QByteArray::number(cycle * 13 % 61);
            if (legacy)
                return QByteArrayList{"A1", "O" + a, "A0", "O" + b};
            const QByteArray loop = "SET:DEV:MB1.T1:TEMP:LOOP:";
            return QByteArrayList{loop + "ENAB:ON", loop + "HSET:" + a, loop + "ENAB:OFF", loop + "HSET:" + b};
        };
        QElapsedTimer clock;
        clock.start();
        int cycle = 0;
        for (; clock.elapsed() < seconds * 1000; ++cycle) {
            for (const QByteArray& command : commands(cycle)) {
                const QByteArray reply = ask(client, command, legacy);
                // SCPI answers the command and VALID, the legacy protocol
                // the command itself.
                const QByteArray expected = legacy ? command : "STAT:" + command + ":VALID";
                QVERIFY2(reply == expected,
                         qPrintable(QStringLiteral("cycle %1: %2 answered \"%3\"; the log's end:\n%4")
                                        .arg(cycle)
                                        .arg(QString::fromLatin1(command), QString::fromLatin1(reply),
                                             QString::fromLatin1(calvane.standardError().right(3000)))));
            }
        }
        qInfo("%d cycles", cycle);
        // The last value stands, in Manual.
        if (!legacy) {
            const QByteArray last = commands(cycle - 1).last();
            QCOMPARE(vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:LOOP:HSET"),
                     "STAT:DEV:MB1.T1:TEMP:LOOP:HSET:" + last.mid(last.lastIndexOf(':') + 1));
            QCOMPARE(vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:LOOP:ENAB"),
                     QByteArray("STAT:DEV:MB1.T1:TEMP:LOOP:ENAB:OFF"));
        }
        QVERIFY(calvane.signal(SIGTERM));
        QVERIFY2(calvane.wait(5000), "TERM did not end calvane");
    }

    // A signal of the user's template sets the sensor's excitation from its
    // loop's heat percentage: the sensor's set-up then runs as the heat
    // percentage publishes, in the thread that set it (a command) or in the
    // unit's pass (the loop's output in Auto), while the sensor's pass holds
    // the sensor and waits for that percentage. Every command is answered,
    // the excitation set over SCPI too, and a TERM ends the unit.
    void setUpFromALoopValue()
    {
        QTemporaryDir dir;
        ChildProcess calvane;
        QTcpSocket client;
        start(dir, calvane, client, false, {"-warp", "50"}, "follow",
              "<signals>\n__.Follow(Float):=assign(MB1.T1.excitation_mag=(MB1.T1.loop.heat_percent>30) ? 200 : "
              "100)\n</signals>\n");
        if (QTest::currentTestFailed())
            return;
        const QByteArray sensor = "SET:DEV:MB1.T1:TEMP:";
        QCOMPARE(ask(client, sensor + "LOOP:TSET:300", false), "STAT:" + sensor + "LOOP:TSET:300:VALID");
        QElapsedTimer clock;
        clock.start();
        int cycle = 0;
        for (; clock.elapsed() < 30000; ++cycle) {
            const QByteArray a = QByteArray::number(cycle * 7 % 61);
            const QByteArray b = QByteArray::number(cycle * 13 % 61);
            const QByteArray mag = QByteArray::number(5 + cycle % 50);
            for (const QByteArray& command :
                 {sensor + "LOOP:ENAB:ON", sensor + "EXCT:MAG:" + mag, sensor + "LOOP:HSET:" + a,
                  sensor + "LOOP:ENAB:OFF", sensor + "LOOP:HSET:" + b}) {
                const QByteArray reply = ask(client, command, false);
                QVERIFY2(reply == "STAT:" + command + ":VALID",
                         qPrintable(QStringLiteral("cycle %1: %2 answered \"%3\"; the log's end:\n%4")
                                        .arg(cycle)
                                        .arg(QString::fromLatin1(command), QString::fromLatin1(reply),
                                             QString::fromLatin1(calvane.standardError().right(3000)))));
            }
        }
        qInfo("%d cycles", cycle);
        // The template's signal followed the last manual value.
        const QByteArray last = QByteArray::number((cycle - 1) * 13 % 61);
        QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:EXCT:MAG").startsWith(
                                      "STAT:DEV:MB1.T1:TEMP:EXCT:MAG:" + QByteArray(last.toInt() > 30 ? "200" : "100")),
                                  true, ReplyMs);
        QVERIFY(calvane.signal(SIGTERM));
        QVERIFY2(calvane.wait(10000), "TERM did not end calvane");
    }

    // A manual heater value is not kept (every start sets it to 0 %): its
    // changes write no file, a change of a kept value does.
    void manualValueLeavesTheFile()
    {
        QTemporaryDir dir;
        ChildProcess calvane;
        QTcpSocket client;
        start(dir, calvane, client, false, {});
        if (QTest::currentTestFailed())
            return;
        const QString file = dir.filePath("model_cfg/dev_cfg/motherboard/control_1");
        QVERIFY(QFileInfo::exists(file));
        const QByteArray loop = "SET:DEV:MB1.T1:TEMP:LOOP:";
        QCOMPARE(vntest::scpiAsk(client, loop + "HSET:5"), "STAT:" + loop + "HSET:5:VALID");
        const QByteArray before = fileStamp(file);
        for (int percent = 10; percent <= 40; percent += 10)
            QCOMPARE(vntest::scpiAsk(client, loop + "HSET:" + QByteArray::number(percent)),
                     "STAT:" + loop + "HSET:" + QByteArray::number(percent) + ":VALID");
        QCOMPARE(vntest::scpiAsk(client, loop + "FSET:20"), "STAT:" + loop + "FSET:20:VALID");
        QCOMPARE(fileStamp(file), before);
        QCOMPARE(vntest::scpiAsk(client, loop + "P:2.5"), "STAT:" + loop + "P:2.5:VALID");
        QVERIFY(fileStamp(file) != before);
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }
};

VN_TEST(tst_LoopTraffic)
#include "tst_LoopTraffic.moc"
