// A remote unit on another instrument with a magnet system: a second
// calvane -sim runs the sample unit with its Z axis of three supplies and
// serves SCPI on a free loopback port; this test holds a data manager with
// the remote unit "RM". The unit mirrors the group and the supplies, lists
// the supplies in the mirrored group, shows the remote state (clamp,
// currents, ramp-rate table) and its requests ramp the remote magnet.
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFileManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNSignalFactory.h"
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

using namespace VNModel;
using vntest::ChildProcess;

namespace {

double value(VNAbstractDevice* device, const char* name)
{
    VNAbstractSignal* s = device ? device->getSignalByName(QLatin1String(name)) : nullptr;
    return s ? s->getValue() : std::nan("");
}

} // namespace

class tst_RemoteMagnets : public QObject
{
    Q_OBJECT

private slots:
    void mirrorsMagnetAxis();
};

void tst_RemoteMagnets::mirrorsMagnetAxis()
{
    QTemporaryDir peerDir;
    QTemporaryDir here;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(peerDir.path(), &port, {"sample/magnet"}));
    const QString axis = QDir(peerDir.path()).filePath("magcfg_tables/Z axis");
    QVERIFY(vntest::replaceInFile(axis, "switch_on_time=5000", "switch_on_time=1500"));
    QVERIFY(vntest::replaceInFile(axis, "switch_off_time=5000", "switch_off_time=1500"));
    ChildProcess peer;
    QVERIFY(peer.start(vntest::binPath("calvane"), {"-sim"}, peerDir.path()));
    auto stopPeer = qScopeGuard([&peer] {
        peer.signal(SIGKILL);
        peer.wait(10000);
    });
    QVERIFY2(vntest::waitServing(port, 40000), peer.standardError().right(2000).constData());
    {
        // At the other instrument: unclamped (asked again until its boards
        // take it), switch heater on, 3 A/min; then its user leaves.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
        auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
        QElapsedTimer start;
        start.start();
        while (ask("READ:DEV:GRPZ:PSU:ACTN") != "STAT:DEV:GRPZ:PSU:ACTN:HOLD" && start.elapsed() < 20000) {
            ask("SET:DEV:GRPZ:PSU:ACTN:HOLD");
            QTest::qWait(500);
        }
        QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
        QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:RCST:3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:RCST:3:VALID"));
        client.disconnectFromHost();
    }

    const QString previous = QDir::currentPath();
    QDir::setCurrent(here.path());
    auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    VNDataManager* manager = VNDataManager::getInstance();
    QVERIFY(manager);
    VNAbstractUnit* unit = vntest::createTcpRemoteUnit("RM", port, 250);
    QVERIFY(unit);
    auto removeUnit = qScopeGuard([manager] { manager->removeUnit("RM"); });
    unit->start();
    QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 6, 30000);

    // The group and its three supplies, mirrored and assembled.
    QPointer<VNMagnetGroup> group = qobject_cast<VNMagnetGroup*>(VNAbstractDevice::getDevice(unit, "RM.GRPZ"));
    QVERIFY2(group, qPrintable(unit->getRemoteCatalog().join(":")));
    QVERIFY(group->isRemote());
    QCOMPARE(group->getAxis(), AXIS_Z);
    QCOMPARE(group->numberPSU(), 3);
    QCOMPARE(group->getRemoteStatusPath(), QString("DEV:GRPZ:PSU:STAT"));
    for (int n = 1; n <= 3; ++n) {
        auto* psu = qobject_cast<VNMagnetPowerSupply*>(VNAbstractDevice::getDevice(unit, QStringLiteral("RM.PSU.M%1").arg(n)));
        QVERIFY(psu && psu->isRemote());
        QVERIFY(group->firstRow().contains(psu));
    }
    // The remote axis's ramp-rate table: 3 A/min with the switch open below 30 A.
    QCOMPARE(group->getRampRateTable()->getRateLimit(RRL_MRFA, 10.0f), 3.0f);

    // The remote state as it is there: unclamped, no current, the heater
    // on. Mirroring it changed nothing there (a mirror that wrote the values
    // of the fetched file back would have turned the heater off).
    QTRY_VERIFY_WITH_TIMEOUT(!group->isClamped(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(value(group, "Current")) < 0.01, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(value(group, "Switch"), 1.0, 10000);
    QTest::qWait(1500);
    QCOMPARE(value(group, "Switch"), 1.0);

    // Set point and ramp from here: the remote axis ramps to 0.2 A at
    // 3 A/min with the switch open, the magnet following.
    group->getSignalByName("SetPoint")->setValue(0.2, 1);
    group->rampToSetPoint();
    QTRY_VERIFY_WITH_TIMEOUT(value(group, "Current") > 0.18, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(value(group, "Mode"), 0.0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(value(group, "Magnet Current") - value(group, "Current")) < 0.01, 5000);
    auto* master = VNAbstractDevice::getDevice(unit, "RM.PSU.M1");
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(value(master, "Current") - 0.2 / 3) < 0.02, 5000);
}

VN_TEST(tst_RemoteMagnets)
#include "tst_RemoteMagnets.moc"
