// The tables of a remote unit's control loop: a second calvane -sim runs the
// sample unit (the stage sensor MB1.T1 with its loop) and serves SCPI on a
// free loopback port; this test holds a data manager with the remote unit
// "RT". A PID, sweep or target-heater table saved here for the mirrored
// loop and named over this instrument's SCPI reaches the other instrument's
// table directory before its loop names it; the loop there uses it, and the
// mirror shows what it took.
#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNScpiParser.h"
#include "VNSensor.h"
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace VNModel;
using vntest::ChildProcess;

namespace {

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_RemoteLoopTables : public QObject
{
    Q_OBJECT

private slots:
    void tablesReachTheInstrument();
};

void tst_RemoteLoopTables::tablesReachTheInstrument()
{
    QTemporaryDir peerDir;
    QTemporaryDir here;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(peerDir.path(), &port));
    ChildProcess peer;
    QVERIFY(peer.start(vntest::binPath("calvane"), {"-sim"}, peerDir.path()));
    QVERIFY2(vntest::waitServing(port, 40000), peer.standardError().right(2000).constData());
    auto peerFile = [&peerDir](const QString& name) { return fileText(QDir(peerDir.path()).filePath(name)); };
    // The instrument serves one client at a time: its own user works
    // before the remote unit connects and after it has gone. Lines are
    // "SET:<node>:<value>" or "READ:<node>" of the loop; their replies, none
    // when no connection was taken.
    const QByteArray there = "DEV:MB1.T1:TEMP:LOOP:";
    auto atTheInstrument = [port, &there](const QList<QByteArray>& lines) {
        QByteArrayList replies;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!client.waitForConnected(3000))
            return replies;
        for (const QByteArray& line : lines) {
            const int verb = line.indexOf(':') + 1;
            replies << vntest::scpiAsk(client, line.left(verb) + there + line.mid(verb));
        }
        return replies;
    };
    // At the instrument: Auto with PID values from a table, at 300 K.
    QCOMPARE(atTheInstrument({"SET:TSET:300", "SET:PIDT:ON", "SET:ENAB:ON"}),
             QByteArrayList({"STAT:SET:" + there + "TSET:300:VALID", "STAT:SET:" + there + "PIDT:ON:VALID",
                             "STAT:SET:" + there + "ENAB:ON:VALID"}));

    const QString previous = QDir::currentPath();
    QDir::setCurrent(here.path());
    auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    VNDataManager* manager = VNDataManager::getInstance();
    QVERIFY(manager);
    VNAbstractUnit* unit = vntest::createTcpRemoteUnit("RT", port, 250);
    QVERIFY(unit);
    bool removed = false;
    auto removeUnit = qScopeGuard([manager, &removed] {
        if (!removed)
            manager->removeUnit("RT");
    });
    unit->start();
    QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 6, 30000);
    auto* sensor = qobject_cast<VNPIDSensor*>(VNAbstractDevice::getDevice(unit, "RT.MB1.T1"));
    QVERIFY2(sensor, qPrintable(unit->getRemoteCatalog().join(":")));
    QPointer<VNAbstractDevice> loop = sensor->getControlLoop();
    QVERIFY(loop && loop->isRemote());
    auto mirrored = [&loop](const char* key) { return loop ? loop->getAttribute(key, nullptr, QString()) : QString(); };

    // This instrument's SCPI, as its user reaches the mirrored loop.
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    auto set = [&parser](const QString& node, const QString& value) {
        return parser.parse("SET:DEV:RT.MB1.T1:TEMP:LOOP:" + node + ':' + value, 3).section(':', -1);
    };
    const QString db = unit->getDBDir().absolutePath();
    // Saves a table here under path (its directory and name), names it
    // over SCPI, and waits for the file there and the name in the mirror.
    auto named = [&](const QString& path, const QString& node, const char* key, const QByteArray& bytes) {
        const QString name = QFileInfo(path).fileName();
        return writeFile(db + '/' + path, bytes) && set(node, name) == QLatin1String("VALID") &&
               QTest::qWaitFor([&] { return peerFile(path) == bytes && mirrored(key) == name; }, 10000);
    };

    // A PID table saved here goes there first, then the loop there names
    // it and, at a set point of its second row, takes that row.
    const QByteArray pid = "4.2 100 2 0.5 0\n100 400 8 1.5 0.2\n";
    QVERIFY(named("pid_tables/stage.pid", "PIDF", "pid_table", pid));
    QTRY_COMPARE_WITH_TIMEOUT(mirrored("p").toDouble(), 8.0, 10000);

    // Saved again under the same name: the new rows reach the loop there.
    const QByteArray retuned = "4.2 100 2 0.5 0\n100 400 6 1.5 0.2\n";
    QVERIFY(named("pid_tables/stage.pid", "PIDF", "pid_table", retuned));
    QTRY_COMPARE_WITH_TIMEOUT(mirrored("p").toDouble(), 6.0, 10000);

    // A name that is no plain file name is refused here.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("table ../stage.pid refused"));
    QCOMPARE(set("PIDF", "../stage.pid"), QString("INVALID"));

    // A sweep table, and a sweep on it started from here.
    QVERIFY(named("sweep_tables/warm.swp", "SWFL", "sweep_table", "R:310 10 0\n"));
    QCOMPARE(set("SWMD", "SWP"), QString("VALID"));

    // A target-heater table lands among the instrument's heater tables.
    QVERIFY(named("calibration_tables/HTT/stage.htt", "THTF", "tht_file", "4.2 1.5\n300 12\n"));

    // The remote unit goes; at the instrument the loop names the tables
    // and runs the sweep; nothing landed outside its table directories.
    removed = true;
    manager->removeUnit("RT");
    QByteArrayList replies;
    for (int n = 0; n < 50 && replies.isEmpty(); ++n) {
        replies = atTheInstrument({"READ:PIDF", "READ:P", "READ:SWFL", "READ:SWMD", "READ:THTF", "SET:ENAB:OFF"});
        if (replies.isEmpty())
            QTest::qWait(200);
    }
    QCOMPARE(replies, QByteArrayList({"STAT:" + there + "PIDF:stage.pid", "STAT:" + there + "P:6",
                                      "STAT:" + there + "SWFL:warm.swp", "STAT:" + there + "SWMD:SWP",
                                      "STAT:" + there + "THTF:stage.htt", "STAT:SET:" + there + "ENAB:OFF:VALID"}));
    QVERIFY(!QFile::exists(QDir(peerDir.path()).filePath("stage.pid")));
}

VN_TEST(tst_RemoteLoopTables)
#include "tst_RemoteLoopTables.moc"
