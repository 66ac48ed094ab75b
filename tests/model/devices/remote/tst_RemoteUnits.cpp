// Remote units: the data manager's units from "remote" definitions, deferred
// scripts, and a unit driven through its connection states by a scripted
// peer on loopback, a hostile one included.
#include "../UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDrovane.h"
#include "VNHelium3Units.h"
#include "VNAPI.h"
#include "VNAbstractInterface.h"
#include "VNDebug.h"
#include "VNInterface.h"
#include "VNPasswordManager.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "VNValue.h"
#include "remotepeer.h"
#include "signalcount.h"
#include "testmain.h"

#include <QDirIterator>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace VNModel;
using vntest::RemotePeer;

namespace {

// Sets the data manager's mode for one test.
struct ModeScope {
    VNDataManager* manager;
    QString previous;
    explicit ModeScope(const QString& mode) : manager(VNDataManager::getInstance())
    {
        previous = manager->getAttribute(GUI_CFG_MODE);
        manager->getAttributes()->insert(GUI_CFG_MODE, mode);
    }
    ~ModeScope() { manager->getAttributes()->insert(GUI_CFG_MODE, previous); }
};

QString clientDefinition(int port)
{
    return QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,200\n").arg(port);
}

// Removes the data manager's unit of that name at the end of a test.
struct UnitScope {
    QString name;
    ~UnitScope() { VNDataManager::getInstance()->removeUnit(name); }
};

// The data manager's unit "R1", reaching the peer, with the given
// configuration in its database directory; null when it was not made.
VNAbstractUnit* addPeerUnit(const vntest::WorkDir& dir, const RemotePeer& peer, const QString& config)
{
    dir.write("remote/R1", clientDefinition(peer.port()));
    dir.write("devices/R1/calvane.cfg", config);
    VNDataManager::getInstance()->addUnit("R1");
    return VNDataManager::getInstance()->getUnit("R1");
}

// Every file below the directory, relative to it.
QStringList filesBelow(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class tst_RemoteUnits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unitsFromDefinitions();
    void addAndRemoveUnits();
    void deferredScriptsLoadOnce();
    void remoteNames_data();
    void remoteNames();
    void connectsThroughTheStates();
    void silentPeerTimesOut();
    void hostilePeerWritesNothingOutside();
    void engineeringLogin();
    void changedMacRestartsTheMirror();
    void connectionLostWhileLoading();
    void lossOfEveryAskedLinkIsReported();
    void opensAtStartOnlyWhenFlagged();
    void catalogIsAskedFirst();
    void removedWhileItsConnectWorkRuns();
    void unitTypeDevices_data();
    void unitTypeDevices();
    void gasJetCommands();
    void peerAlarmListIsSynced();
};

void tst_RemoteUnits::initTestCase()
{
    VNSignalFactory::getInstance();
    QVERIFY(VNDataManager::getInstance());
}

void tst_RemoteUnits::unitsFromDefinitions()
{
    vntest::WorkDir dir;
    VNDataManager* manager = VNDataManager::getInstance();
    ModeScope mode(QStringLiteral("temperature remote"));
    dir.write("remote/RA", clientDefinition(1));
    dir.write("remote/MA", QStringLiteral("interface,RS232\nhal,modbus1\n"));
    dir.write("remote/EA", QStringLiteral("interface,tcp client\nhal,\n"));
    manager->loadInterfaces();
    manager->createRemoteUnits();

    VNAbstractUnit* ra = manager->getUnit("RA");
    QVERIFY(ra);
    QVERIFY(ra->hasInterface());
    QVERIFY(ra->getCommsHal());
    QCOMPARE(ra->getHal(), static_cast<VNHalInterface*>(ra->getCommsHal()));
    QCOMPARE(ra->getConfigFile(), QString("devices/RA/calvane.cfg"));
    QVERIFY(manager->getUnit("EA"));  // an empty "hal" is no HAL
    QVERIFY(!manager->getUnit("MA"));
    QVERIFY(!manager->getUnit("ra"));
    QCOMPARE(ra->getState(), QString("Disconnected"));

    // Each unit is deleted once, its interface with it.
    QPointer<VNAbstractUnit> guard(ra);
    manager->removeUnit("RA");
    QVERIFY(guard.isNull());
    QVERIFY(!VNInterface::getInterface("RA"));
    delete manager->getUnit("EA");  // its destructor takes it out
    QVERIFY(!manager->getUnit("EA"));
    QVERIFY(!VNInterface::getInterface("EA"));

    // Without "remote" in the mode: no units.
    mode.manager->getAttributes()->insert(GUI_CFG_MODE, "temperature");
    dir.write("remote/RB", clientDefinition(1));
    manager->loadInterfaces();
    manager->createRemoteUnits();
    QVERIFY(!manager->getUnit("RB"));
}

void tst_RemoteUnits::addAndRemoveUnits()
{
    vntest::WorkDir dir;
    VNDataManager* manager = VNDataManager::getInstance();
    QSignalSpy announced(manager, &VNAbstractUnit::available);
    manager->addUnit("RC");  // no definition: nothing
    QVERIFY(!manager->getUnit("RC"));
    QCOMPARE(announced.size(), 0);

    dir.write("remote/RC", clientDefinition(1));
    manager->addUnit("RC");
    VNAbstractUnit* unit = manager->getUnit("RC");
    QVERIFY(unit);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).at(1).toInt(), 0);
    manager->addUnit("RC");
    QCOMPARE(manager->getUnits().count(unit), 1);
    manager->addUnit("../RC");
    QVERIFY(!manager->getUnit("../RC"));

    // What was stored for the unit goes; nothing beside it.
    dir.write("devices/RC/calvane.cfg", QStringLiteral("dir.log=logs\n"));
    dir.write("devices/RC2/keep", QStringLiteral("x"));
    dir.write("RC.vnc", QStringLiteral("x"));
    manager->removeUnit(unit);
    manager->removeUnitDataFiles("RC");
    QVERIFY(!dir.exists("devices/RC"));
    QVERIFY(!dir.exists("remote/RC"));
    QVERIFY(!dir.exists("RC.vnc"));
    QVERIFY(dir.exists("devices/RC2/keep"));
    manager->removeUnitDataFiles("..");
    QVERIFY(dir.exists("devices/RC2/keep"));
}

void tst_RemoteUnits::deferredScriptsLoadOnce()
{
    vntest::WorkDir dir;
    VNDataManager* manager = VNDataManager::getInstance();
    dir.write("deferred.txt", QStringLiteral("rem.D1(Float):=1\n"));
    manager->addDeferredScript(dir.filePath("deferred.txt"));
    manager->unitAvailable(nullptr, 5);
    QVERIFY(!VNAbstractSignal::getSignal("rem.D1"));
    manager->unitAvailable(nullptr, 6);
    VNAbstractSignal* loaded = VNAbstractSignal::getSignal("rem.D1");
    QVERIFY(loaded);
    delete loaded;
    manager->unitAvailable(nullptr, 6);
    QVERIFY(!VNAbstractSignal::getSignal("rem.D1"));
}

void tst_RemoteUnits::remoteNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("uid");
    QTest::addColumn<bool>("name");
    QTest::newRow("sensor") << "MB1.T1" << true << false;
    QTest::newRow("card device") << "DB8.HTR2" << true << false;
    QTest::newRow("supply") << "PSU.M12" << true << false;
    QTest::newRow("supply 3 digits") << "PSU.M123" << false << false;
    QTest::newRow("group") << "GRPZ" << true << true;
    QTest::newRow("group W") << "GRPW" << false << true;
    QTest::newRow("parent") << "../x" << false << false;
    QTest::newRow("slash") << "MB1/T1" << false << false;
    QTest::newRow("template") << "Stage_2-b" << false << true;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("blank") << "a b" << false << false;
}

void tst_RemoteUnits::remoteNames()
{
    QFETCH(QString, text);
    QFETCH(bool, uid);
    QFETCH(bool, name);
    QCOMPARE(VNAbstractUnit::isValidRemoteUid(text), uid);
    QCOMPARE(VNAbstractUnit::isValidRemoteName(text), name);
}

namespace {

// Whether the peer notes this within ms (requests in between are skipped).
// The limit of a wait on a connection event: generous, as a loaded
// machine may take seconds where an idle one takes milliseconds.
constexpr int LoadedWaitMs = 30000;

// What a failed wait on a connection shows: the unit's state and the
// requests the peer saw.
QString connectionReport(VNAbstractUnit* unit, const QList<QByteArray>& seen)
{
    QStringList lines;
    for (const QByteArray& request : seen)
        lines << QString::fromLatin1(request.left(80));
    return QStringLiteral("state %1 (%2); requests: %3")
        .arg(unit->getConnectionState())
        .arg(unit->getState(), lines.join(QStringLiteral(" | ")));
}

bool notes(RemotePeer& peer, const QByteArray& note, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        if (peer.next(int(ms - timer.elapsed())) == note)
            return true;
    return false;
}

} // namespace

void tst_RemoteUnits::connectsThroughTheStates()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    QList<int> states;
    // The announcements are queued from the unit's thread: their receiver
    // goes with this test, so none lands in a later one.
    QObject listener;
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\nspi.acq.ms=50\n");
    QVERIFY(unit);
    connect(unit, &VNAbstractUnit::available, &listener, [&states](VNAbstractUnit*, int s) { states << s; });
    QVERIFY(peer.waitFor("CONNECTED"));

    QList<QByteArray> seen;
    const QMap<QByteArray, QByteArray> answers = {{"SYS:CAT", "DEV:MB1.T1:TEMP"}, {"SYS:MAN:FVER", "1.50"}};
    QVERIFY(peer.serve(answers, &seen, [unit] { return unit->getConnectionState() == 6; }));
    QTRY_VERIFY(states.contains(6));
    QCOMPARE(unit->getRemoteCatalog(), QStringList({"DEV", "MB1.T1", "TEMP"}));
    QCOMPARE(unit->getVersion(), QString("1.50"));

    // The states in order, each announced; 5 may repeat while replies come.
    QList<int> distinct;
    for (int s : std::as_const(states))
        if (distinct.isEmpty() || distinct.last() != s)
            distinct << s;
    QVERIFY2(distinct == QList<int>({3, 4, 5, 6}), qPrintable(QString("states %1").arg([&] { QStringList t; for (int v : distinct) t << QString::number(v); return t.join(","); }())));
    QCOMPARE(unit->getState(), QString("Connected"));

    // The requests in the order the states make them.
    const QByteArray db = "devices/R1";
    const QList<QByteArray> expectedStart = {
        "READ:SYS:CAT", "READ:SYS:MAN:FVER", "READ:FILE:calvane.cfg(" + db + "/calvane.cfg):DATA",
        "READ:FILE:calibration_tables:LIST", "READ:FILE:sweep_tables:LIST", "READ:FILE:pid_tables:LIST",
        "READ:FILE:templates:LIST", "READ:FILE:model_cfg/dev_cfg/motherboard/sensor_1(" + db + "/MB1.T1):DATA",
        "READ:FILE:model_cfg/dev_cfg/motherboard/control_1(" + db + "/MB1.T1.LOOP):DATA",
        "READ:FILE:model_cfg/gui_cfg/channel_0(" + db + "/channel_0):DATA"};
    QVERIFY2(seen.size() >= expectedStart.size() + 18, seen.join(" | ").constData());
    QCOMPARE(seen.mid(0, expectedStart.size()), expectedStart);
    QCOMPARE(seen.at(expectedStart.size() + 16), "READ:FILE:model_cfg/gui_cfg/channel_17(" + db + "/channel_17):DATA");
    QCOMPARE(seen.at(expectedStart.size() + 17), QByteArray("READ:FILE:custom.txt(R1.vnc):DATA"));

    // The mirror device and its signals.
    VNAbstractDevice* mirror = VNAbstractDevice::getDevice(unit, "R1.MB1.T1");
    QVERIFY(mirror);
    QVERIFY(mirror->isRemote());

    // The link goes: Disconnected at once, every mirror signal NaN.
    vntest::SignalCount acquired(unit, &VNAbstractUnit::acquired);
    QTRY_VERIFY(acquired.count() > 0);
    states.clear();
    peer.send("");
    QVERIFY(QMetaObject::invokeMethod(unit->getInterface()->interface(), "closeInterface", Qt::QueuedConnection));
    QTRY_COMPARE(unit->getConnectionState(), 0);
    QTRY_VERIFY(states.contains(0));
    VNAbstractSignal* temperature = mirror->getSignalByName("Temperature");
    QVERIFY(temperature);
    QVERIFY(std::isnan(temperature->getValue()));

    // Connecting again as the unit does it: Connected with the same device.
    seen.clear();
    unit->connectUnit();
    QVERIFY(peer.waitFor("CONNECTED"));
    QVERIFY(peer.serve(answers, &seen, [unit] { return unit->getConnectionState() == 6; }));
    QCOMPARE(VNAbstractDevice::getDevice(unit, "R1.MB1.T1"), mirror);
}

void tst_RemoteUnits::silentPeerTimesOut()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    // Declared before the unit: it uses them until it goes.
    std::atomic<qint64> now{0};
    QList<int> states;
    // The announcements are queued from the unit's thread: their receiver
    // goes with this test, so none lands in a later one.
    QObject listener;
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\nspi.acq.ms=20\n");
    QVERIFY(unit);
    unit->setConnectionClock([&now] { return now.load(); });
    connect(unit, &VNAbstractUnit::available, &listener, [&states](VNAbstractUnit*, int s) { states << s; });
    QVERIFY(peer.waitFor("CONNECTED"));
    QTRY_COMPARE(unit->getConnectionState(), 3);
    QCOMPARE(peer.nextRequest(), QByteArray("READ:SYS:CAT"));  // never answered

    now = 17000;
    QTest::qWait(100);
    QCOMPARE(unit->getConnectionState(), 3);
    now = 17001;
    QTRY_COMPARE(unit->getConnectionState(), 2);
    QTRY_VERIFY(states.contains(2));
    QCOMPARE(unit->getState(), QString("Unit not responding"));
    now = 17001 + 10000;
    QTest::qWait(100);
    QCOMPARE(unit->getConnectionState(), 2);
    now = 17001 + 10001;
    QVERIFY(peer.waitFor("CLOSED"));
    QTRY_COMPARE(unit->getConnectionState(), 0);
}

void tst_RemoteUnits::hostilePeerWritesNothingOutside()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    dir.write("devices/R1/templates/Stage", QStringLiteral(""));
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\nspi.acq.ms=50\nmode=temperature +../../y +Stage\n");
    QVERIFY(unit);
    QVERIFY(peer.waitFor("CONNECTED"));
    VNCommsHal* hal = unit->getCommsHal();
    QVERIFY(hal);

    const QString outside = dir.filePath("outside.txt");
    const QByteArray hex = VNCommsHal::encodeBytes("evil").toLatin1();
    peer.send("STAT:FILE:a(" + outside.toUtf8() + "):DATA:" + hex + "\n");
    peer.send("STAT:SYS:DISP:BRIG:10\n");  // unasked
    QTRY_COMPARE(hal->droppedLines(), 2);
    QVERIFY(unit->getRemoteCatalog().isEmpty());

    QList<QByteArray> seen;
    const QMap<QByteArray, QByteArray> answers = {{"SYS:CAT", "DEV:../x:TEMP:DEV:MB1.T1/../../z:TEMP"},
                                                  {"SYS:MAN:FVER", "1.50"}};
    QVERIFY(peer.serve(answers, &seen, [unit] { return unit->getConnectionState() == 6; }));
    // A file list naming paths outside: nothing fetched for it.
    peer.send("STAT:FILE:calibration_tables:LIST:../../../etc/passwd\n");
    QTest::qWait(200);
    for (const QByteArray& request : std::as_const(seen)) {
        QVERIFY2(!request.contains(".."), request.constData());
        QVERIFY2(!request.contains("y_cfg"), request.constData());
    }
    QVERIFY(seen.contains("READ:FILE:Stage_cfg(devices/R1/Stage_cfg):DATA"));
    // No device from the hostile catalog.
    for (const QPointer<VNAbstractDevice>& device : unit->getDevices())
        QVERIFY(!device || !device->getUID(true).contains(".."));
    QVERIFY(!QFileInfo::exists(outside));
    QStringList outsideUnit;
    for (const QString& file : filesBelow(dir.path()))
        if (!file.startsWith("devices/R1/") && !file.startsWith("logs/") && !file.startsWith("model_cfg/") &&
            !file.startsWith("remote/") && !file.startsWith("templates/") && file != "calvane.cfg")
            outsideUnit << file;
    QCOMPARE(outsideUnit, QStringList());
}

namespace {

// Every Qt message while it lives, with every debug block on.
struct LogCapture {
    static QMutex lock;
    static QStringList* lines;
    static QtMessageHandler previous;
    QStringList captured;
    bool blocks[DBG_BLOCK_COUNT];
    LogCapture()
    {
        std::copy(std::begin(isDebug), std::end(isDebug), std::begin(blocks));
        setAllDebugBlocks(true);
        QMutexLocker locker(&lock);
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            {
                QMutexLocker locker(&lock);
                if (lines)
                    lines->append(text);
            }
            if (type != QtDebugMsg)
                previous(type, context, text);
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        QMutexLocker locker(&lock);
        lines = nullptr;
        std::copy(std::begin(blocks), std::end(blocks), std::begin(isDebug));
    }
    QStringList take()
    {
        QMutexLocker locker(&lock);
        return captured;
    }
};
QMutex LogCapture::lock;
QStringList* LogCapture::lines = nullptr;
QtMessageHandler LogCapture::previous = nullptr;

} // namespace

void tst_RemoteUnits::engineeringLogin()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    QVERIFY(VNPasswordManager::getInstance()->changePassword("ice-cold-42", ENG));
    RemotePeer peer;
    QVERIFY(peer.isReady());
    qint64 now = 1000000;  // declared before the unit: it reads it until it goes
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\nspi.acq.ms=50\n");
    QVERIFY(unit);
    VNCommsHal* hal = unit->getCommsHal();
    QVERIFY(hal);
    QVERIFY(peer.waitFor("CONNECTED"));
    QCOMPARE(peer.nextRequest(), QByteArray("READ:SYS:CAT"));  // left unanswered
    hal->setClock([&now] { return now; });
    while (!peer.next(300).isNull()) {
        // a re-send the new clock may have caused
    }

    // Nobody typed a password here: no log-in, a warning.
    VNAbstractUnit::setEngineeringPassword(QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("R1: no engineering password typed here"));
    unit->getAttributes()->insert(GUI_CFG_ENG_MODE, G_ON);
    QVERIFY(peer.quiet(200));
    unit->getAttributes()->insert(GUI_CFG_ENG_MODE, G_OFF);
    QCOMPARE(peer.nextRequest(), QByteArray("SET:SYS:USER:NORM"));

    // Engineering mode entered here with the password: the unit logs in
    // with it, once, and no log line shows it.
    LogCapture log;
    VNAPI api(nullptr, nullptr);
    VNScpiParser local(api);
    QVERIFY(local.parse("SET:SYS:USER:ENG:ice-cold-42", 3).endsWith(":VALID"));
    unit->getAttributes()->insert(GUI_CFG_ENG_MODE, G_ON);
    QCOMPARE(peer.nextRequest(), QByteArray("SET:SYS:USER:ENG:ice-cold-42"));
    for (const QByteArray& request : hal->requests())
        QVERIFY2(!request.contains("ice-cold"), request.constData());
    // Silence: only the catalog read goes again, never the log-in.
    QTest::qWait(300);
    for (int i = 0; i < 3; ++i) {
        now += 5000;
        QCOMPARE(peer.nextRequest(), QByteArray("READ:SYS:CAT"));
    }
    peer.send("STAT:SET:SYS:USER:ENG:ice-cold-42:VALID\n");
    QTest::qWait(100);
    const QStringList lines = log.take();
    QVERIFY(!lines.filter("SYS:USER:ENG:****").isEmpty());
    QCOMPARE(lines.filter("ice-cold").join("\n"), QString());

    // Leaving engineering mode here forgets the password.
    QVERIFY(local.parse("SET:SYS:USER:NORM", 3).endsWith(":VALID"));
    unit->getAttributes()->insert(GUI_CFG_ENG_MODE, G_OFF);
    QCOMPARE(peer.nextRequest(), QByteArray("SET:SYS:USER:NORM"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("R1: no engineering password typed here"));
    unit->getAttributes()->insert(GUI_CFG_ENG_MODE, G_ON);
    QVERIFY(peer.quiet(200));
    QVERIFY(VNPasswordManager::getInstance()->changePassword(QString(), ENG));
}

void tst_RemoteUnits::changedMacRestartsTheMirror()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    const QByteArray configA = "dir.log=logs\nspi.acq.ms=50\nethernet.mac=00:11:22:33:44:55\n";
    const QByteArray configB = "dir.log=logs\nspi.acq.ms=50\nethernet.mac=66:77:88:99:AA:BB\n";
    UnitScope scope{"R1"};
    // The cached configuration names the instrument that answers first.
    VNAbstractUnit* unit = addPeerUnit(dir, peer, configA);
    QVERIFY(unit);
    // The waits end on the event; their limits only bound a stuck run on a
    // loaded machine.
    QVERIFY(peer.waitFor("CONNECTED", LoadedWaitMs));
    const QMap<QByteArray, QByteArray> answers = {{"SYS:CAT", "DEV:MB1.T1:TEMP"}, {"SYS:MAN:FVER", "1.50"}};
    QList<QByteArray> seen;
    QVERIFY2(peer.serve(answers, &seen, [unit] { return unit->getConnectionState() == 6; }, LoadedWaitMs,
                        {{"calvane.cfg", configA}}),
             qPrintable(connectionReport(unit, seen)));
    QCOMPARE(seen.count("READ:SYS:CAT"), 1);
    QVERIFY(VNAbstractDevice::getDevice(unit, "R1.MB1.T1"));

    // No address known: nothing happens.
    unit->getAttributes()->insert(COMMS_ETHER_MAC, "FF:FF:FF:FF:FF:FF");
    QVERIFY(!notes(peer, "CLOSED", 300));
    QCOMPARE(unit->getConnectionState(), 6);

    // Another instrument answers after a reconnection: what was stored for
    // the old one goes, and the mirror is built again from the new one.
    dir.write("devices/R1/stale", QByteArray("x"));
    dir.write("R1.vnc", QByteArray("x"));
    QVERIFY(QMetaObject::invokeMethod(unit->getInterface()->interface(), "closeInterface", Qt::QueuedConnection));
    QVERIFY(peer.waitFor("CLOSED", LoadedWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 0, LoadedWaitMs);
    seen.clear();
    unit->connectUnit();
    QVERIFY(peer.waitFor("CONNECTED", LoadedWaitMs));
    // Two catalog requests: the connection made here and the one after the
    // restart (a third would fail the count below).
    const bool served = peer.serve(
        answers, &seen, [&] { return seen.count("READ:SYS:CAT") >= 2 && unit->getConnectionState() == 6; },
        3 * LoadedWaitMs, {{"calvane.cfg", configB}});
    QVERIFY2(served, qPrintable(connectionReport(unit, seen)));
    QVERIFY(!dir.exists("devices/R1/stale"));
    QVERIFY(!dir.exists("R1.vnc"));
    QCOMPARE(unit->getAttribute(COMMS_ETHER_MAC), QString("66:77:88:99:AA:BB"));
    QVERIFY(VNAbstractDevice::getDevice(unit, "R1.MB1.T1"));
    // Once: the configuration fetched again names the same instrument.
    QVERIFY(!notes(peer, "CLOSED", 500));
    QCOMPARE(seen.count("READ:SYS:CAT"), 2);
    QCOMPARE(unit->getConnectionState(), 6);
}

// The connection goes while the tick is loading the unit's configuration:
// the pass under way ends without marking the unit as loading its database
// or connected, so a disconnected unit does not show "Loading database", and
// the next connection loads the configuration anew.
void tst_RemoteUnits::connectionLostWhileLoading()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    const QByteArray config = "dir.log=logs\nspi.acq.ms=50\n";
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, config);
    QVERIFY(unit);
    QVERIFY(peer.waitFor("CONNECTED", LoadedWaitMs));
    const QMap<QByteArray, QByteArray> answers = {{"SYS:CAT", "DEV:MB1.T1:TEMP"}, {"SYS:MAN:FVER", "1.50"}};
    QList<QByteArray> seen;
    {
        // The configuration pass takes the model's lock: held here, the
        // tick stops there once the configuration has arrived.
        QMutexLocker hold(&VNValue::ms_mutex);
        QVERIFY2(peer.serve(answers, &seen,
                            [unit] {
                                return unit->getConnectionState() == 4 && unit->getCommsHal()->pending(0) == 0;
                            },
                            LoadedWaitMs, {{"calvane.cfg", config}}),
                 qPrintable(connectionReport(unit, seen)));
        QTest::qWait(200); // a few ticks: the pass reaches the lock
        QCOMPARE(unit->getConnectionState(), 4);
        QVERIFY(QMetaObject::invokeMethod(unit->getInterface()->interface(), "closeInterface", Qt::QueuedConnection));
        QVERIFY(peer.waitFor("CLOSED", LoadedWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 0, LoadedWaitMs);
    }
    QTest::qWait(200); // the held pass runs to its end
    QCOMPARE(unit->getConnectionState(), 0);

    seen.clear();
    unit->connectUnit();
    QVERIFY(peer.waitFor("CONNECTED", LoadedWaitMs));
    QVERIFY2(peer.serve(answers, &seen, [unit] { return unit->getConnectionState() == 6; }, LoadedWaitMs,
                        {{"calvane.cfg", config}}),
             qPrintable(connectionReport(unit, seen)));
    QVERIFY2(std::any_of(seen.cbegin(), seen.cend(),
                         [](const QByteArray& r) { return r.startsWith("READ:FILE:calvane.cfg"); }),
             qPrintable(connectionReport(unit, seen)));
}

// A close is a failure once for each link made while the user wants one,
// also for a link the unit made again by itself after a failure was told
// (a Disconnect's late close can take the report of the Connect after it);
// none after Disconnect.
void tst_RemoteUnits::lossOfEveryAskedLinkIsReported()
{
    vntest::WorkDir dir;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    dir.write("remote/R1", clientDefinition(server.serverPort()));
    dir.write("devices/R1/calvane.cfg", QStringLiteral("dir.log=logs\nspi.acq.ms=50\n"));
    UnitScope scope{"R1"};
    VNDataManager::getInstance()->addUnit("R1");
    VNAbstractUnit* unit = VNDataManager::getInstance()->getUnit("R1");
    QVERIFY(unit);
    QSignalSpy failed(unit, &VNAbstractUnit::connectionFailed);
    // The next link taken by the unit, then closed by the peer.
    const auto linkAndDrop = [&server, unit] {
        if (!QTest::qWaitFor([&server] { return server.hasPendingConnections(); }, 10000))
            return false;
        QTcpSocket* client = server.nextPendingConnection();
        const bool linked = QTest::qWaitFor([unit] { return unit->getConnectionState() == 3; }, 10000);
        client->close();
        delete client;
        return linked;
    };
    // The start opens the link, as Connect does.
    QVERIFY(linkAndDrop());
    QTRY_COMPARE(failed.count(), 1);
    // Opened again without a Connect (as a discovery or a mirror restart
    // does): its loss is told as well.
    unit->getInterface()->requestOpenInterface();
    QVERIFY(linkAndDrop());
    QTRY_COMPARE(failed.count(), 2);
    unit->disconnectUnit();
    QTRY_COMPARE(unit->getConnectionState(), 0);
    unit->getInterface()->requestOpenInterface();
    QVERIFY(linkAndDrop());
    QTRY_COMPARE(unit->getConnectionState(), 0);
    QTest::qWait(300);
    QCOMPARE(failed.count(), 2);
}

void tst_RemoteUnits::opensAtStartOnlyWhenFlagged()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    ModeScope mode(QStringLiteral("temperature remote"));
    dir.write("remote/R1", clientDefinition(peer.port()));
    dir.write("devices/R1/calvane.cfg", QStringLiteral("dir.log=logs\nspi.acq.ms=50\n"));
    VNDataManager* manager = VNDataManager::getInstance();
    manager->loadInterfaces();
    manager->createRemoteUnits();
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = manager->getUnit("R1");
    QVERIFY(unit);
    VNAbstractInterface* transport = unit->getInterface()->interface();
    QVERIFY(transport->opensAtStart());  // from creation
    transport->setOpensAtStart(false);
    unit->start();
    QVERIFY(peer.quiet(500));
    QCOMPARE(unit->getConnectionState(), 0);
    unit->connectUnit();  // asked for: it opens
    QVERIFY(peer.waitFor("CONNECTED"));
    QCOMPARE(peer.nextRequest(), QByteArray("READ:SYS:CAT"));
}

void tst_RemoteUnits::catalogIsAskedFirst()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    // Every pool thread busy: the catalog request, a pool task, waits.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore busy;
    QSemaphore release;
    auto releasePool = qScopeGuard([&] { release.release(threads); });
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            busy.release();
            release.acquire();
        });
    QVERIFY(busy.tryAcquire(threads, 5000));
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\nspi.acq.ms=20\n");
    QVERIFY(unit);
    QVERIFY(peer.waitFor("CONNECTED"));
    QTRY_COMPARE(unit->getConnectionState(), 3);
    // The ticks of state 3 wait for that request instead of going on with
    // no catalog.
    QVERIFY(peer.quiet(300));
    QCOMPARE(unit->getConnectionState(), 3);
    releasePool.dismiss();
    release.release(threads);
    QCOMPARE(peer.nextRequest(), QByteArray("READ:SYS:CAT"));
}

// A unit removed while the work its connection started still runs (the
// catalogue request, on a pool thread) is destroyed only after that work:
// the work used the unit after it was gone.
void tst_RemoteUnits::removedWhileItsConnectWorkRuns()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    QVERIFY(peer.isReady());
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\n");
    QVERIFY(unit);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedDuringWork{false};
    QThread* gui = QThread::currentThread();
    connect(unit, &QObject::destroyed, [&] { destroyed = true; });
    connect(
        unit, &VNAbstractUnit::available, unit,
        [&, gui](VNAbstractUnit*, int) {
            if (QThread::currentThread() == gui || inside.exchange(true))
                return;
            QThread::msleep(300);
            destroyedDuringWork = destroyed.load();
            finished = true;
        },
        Qt::DirectConnection);
    QVERIFY(peer.waitFor("CONNECTED"));
    QTRY_VERIFY(inside.load());
    VNDataManager::getInstance()->removeUnit(unit);
    QVERIFY(destroyed.load());
    QVERIFY(finished.load());
    QVERIFY(!destroyedDuringWork.load());
}

namespace {

// What a peer with one temperature sensor answers.
const QMap<QByteArray, QByteArray> SensorPeerAnswers = {{"SYS:CAT", "DEV:MB1.T1:TEMP"}, {"SYS:MAN:FVER", "1.50"}};

// The unit "R1" in the given mode, connected through every state to a peer
// with one temperature sensor; null when it did not get there.
VNAbstractUnit* connectedSensorUnit(const vntest::WorkDir& dir, RemotePeer& peer, const QString& mode)
{
    if (!peer.isReady())
        return nullptr;
    VNAbstractUnit* unit = addPeerUnit(dir, peer, "dir.log=logs\nspi.acq.ms=50\nmode=" + mode + "\n");
    QList<QByteArray> seen;
    if (!unit || !peer.waitFor("CONNECTED") ||
        !peer.serve(SensorPeerAnswers, &seen, [unit] { return unit->getConnectionState() == 6; }))
        return nullptr;
    return unit;
}

} // namespace

// The helium-3 unit devices of a remote unit come with its mode: made and
// configured by the connection, speaking through the sample sensor's remote
// HAL, their parameters bound to the peer's paths.
void tst_RemoteUnits::unitTypeDevices_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("uid");
    QTest::newRow("insert") << "Brisel" << "R1.Brisel";
    QTest::newRow("dilution stage") << "MorvelHe3" << "R1.MorvelHe3";
}

void tst_RemoteUnits::unitTypeDevices()
{
    QFETCH(QString, mode);
    QFETCH(QString, uid);
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    UnitScope scope{"R1"};
    // The peer's state signal, as the unit's scripts define it.
    VNAbstractSignal state(nullptr, uid + QStringLiteral(".State"), QStringLiteral("Float"), QStringLiteral("0"));
    state.registerSignal();
    VNAbstractUnit* unit = connectedSensorUnit(dir, peer, mode);
    QVERIFY(unit);

    VNAbstractDevice* device = VNAbstractDevice::getDevice(unit, uid);
    QVERIFY(device);
    QVERIFY(unit->getDevices().contains(device));
    QCOMPARE(unit->getUnitType(), 3);
    QVERIFY(device->isRemote());
    QCOMPARE(device->getHal(), VNAbstractDevice::getDevice(unit, "R1.MB1.T1")->getHal());
    QCOMPARE(device->getUID(true), uid);
    QVERIFY(QFileInfo::exists(dir.filePath("devices/R1/" + QString(mode == "Brisel" ? "brisel_cfg" : "MorvelHe3_cfg"))));
    if (mode == QLatin1String("Brisel")) {
        VNAttributes* attributes = device->getAttributes();
        QCOMPARE(attributes->getAttribute(BRISEL_LOW_TEMP_THRES)->getReadCommand(), QStringLiteral("DEV:Brisel:HEL:LOWT"));
        QCOMPARE(attributes->getAttribute(BRISEL_SORB_CON_TAR_TEMP)->getReadCommand(),
                 QStringLiteral("DEV:Brisel:HEL:COND:TSORB"));
        QCOMPARE(attributes->getAttribute(BRISEL_RETRIES)->getReadCommand(), QStringLiteral("DEV:Brisel:HEL:COND:RET"));
        QVERIFY(state.getHal());
    }
}

// A gas jet on a remote unit sends its start and stop commands to the peer.
void tst_RemoteUnits::gasJetCommands()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = connectedSensorUnit(dir, peer, QStringLiteral("Drovane"));
    QVERIFY(unit);
    const QString period = VNDataManager::getInstance()->getAttribute(SPI_HEARTBEAT_MS);
    std::unique_ptr<VNDrovane> jet(VNDrovane::getInstance(unit));
    QVERIFY(jet->isRemote());
    QVERIFY(jet->getCutOffSignal());
    QCOMPARE(jet->getCutOffSignal()->getName(NF_FULL_NAME), QStringLiteral("R1.Drovane.cutOff"));

    jet->start(true);
    jet->stop();
    const QList<QByteArray> commands = {
        "SET:DEV:JET:STATE:0",          "SET:DEV:DB1.F1:FLW:FAST:~ON",        "SET:DEV:MB1.T1:TEMP:LOOP:ENAB:ON",
        "SET:DEV:DB7.T1:TEMP:LOOP:ENAB:ON", "SET:DEV:DB1.F1:FLW:FAST:=0",      "SET:DEV:JET:STATE:ON",
        "SET:DEV:MB1.T1:TEMP:LOOP:FAUT:OFF", "SET:DEV:MB1.T1:TEMP:LOOP:FSET:16.6666"};
    // The jet's commands go out verbatim and in this order; the mirror loops,
    // bound to the same nodes, may send a loop's own setting between them.
    QList<QByteArray> seen;
    qsizetype matched = 0;
    QVERIFY2(peer.serve(SensorPeerAnswers, &seen, [&] {
        matched = 0;
        for (const QByteArray& line : std::as_const(seen))
            if (matched < commands.size() && line == commands.at(matched))
                ++matched;
        return matched == commands.size();
    }), qPrintable(QString::fromLatin1(seen.join(' '))));
    QCOMPARE(matched, commands.size());
    jet.reset();
    VNDataManager::getInstance()->setAttribute(SPI_HEARTBEAT_MS, period);
}

// The alarm list a peer reports lands in its remote unit's alarm manager:
// new entries raised, missing ones cleared, shared ones left alone.
void tst_RemoteUnits::peerAlarmListIsSynced()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    RemotePeer peer;
    UnitScope scope{"R1"};
    VNAbstractUnit* unit = connectedSensorUnit(dir, peer, QStringLiteral("temperature"));
    QVERIFY(unit);
    VNAlarmManager* alarms = VNAlarmManager::ofUnit(unit);
    QCOMPARE(alarms->getUID(true), QString("R1"));
    VNCommsHal* hal = unit->getCommsHal();
    QVERIFY(hal);
    // A list nobody asked for is dropped; each answer to READ:SYS:ALRM syncs.
    const int dropped = hal->droppedLines();
    peer.send("STAT:SYS:ALRM:MB1.T1\tOver Temperature;\n");
    QTRY_COMPARE(hal->droppedLines(), dropped + 1);
    QVERIFY(alarms->getActiveTails().isEmpty());
    hal->readData(QStringLiteral("SYS:ALRM"));
    peer.send("STAT:SYS:ALRM:MB1.T1\tOver Temperature;DB2.H1\tOpen Circuit;\n");
    QTRY_COMPARE(alarms->getActiveTails().size(), 2);
    QVERIFY(alarms->getActiveTails().contains("DB2.H1\tOpen Circuit"));
    QVERIFY(VNAlarmManager::getInstance()->getActiveTails().isEmpty());
    QString kept;
    for (const QString& entry : alarms->getActiveAlarms().keys())
        if (entry.endsWith("\tDB2.H1\tOpen Circuit"))
            kept = entry;
    hal->readData(QStringLiteral("SYS:ALRM"));
    peer.send("STAT:SYS:ALRM:DB2.H1\tOpen Circuit;\n");
    QTRY_COMPARE(alarms->getActiveTails(), QStringList{"DB2.H1\tOpen Circuit"});
    QCOMPARE(alarms->getActiveAlarms().firstKey(), kept);  // not raised again
    hal->readData(QStringLiteral("SYS:ALRM"));
    peer.send("STAT:SYS:ALRM:\n");
    QTRY_VERIFY(alarms->getActiveTails().isEmpty());
}

VN_TEST(tst_RemoteUnits)
#include "tst_RemoteUnits.moc"
