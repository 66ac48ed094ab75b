// Two instruments: this test holds a data manager with the remote unit "R1"
// (a TCP client in "remote/R1") and runs a second calvane -sim on a copy of
// the sample unit that serves SCPI on a free loopback port. The unit goes
// through its connection states to Connected and mirrors the peer's
// devices, whose values follow the peer's and whose settings reach it; when
// the peer ends it shows Disconnected at once, and connecting again once the
// peer is back gives the same devices.
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFileManager.h"
#include "VNSignalFactory.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "signalcount.h"
#include "testmain.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace VNModel;
using vntest::ChildProcess;

class tst_RemoteUnit : public QObject
{
    Q_OBJECT

private:
    // A copy of the sample unit serving on port, with its board simulator.
    static bool preparePeer(const QString& dir, quint16 port, ChildProcess& sim)
    {
        if (!VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample")), QDir(dir), false))
            return false;
        QFile cfg(QDir(dir).filePath("calvane.cfg"));
        if (!cfg.open(QIODevice::ReadWrite))
            return false;
        QByteArray text = cfg.readAll();
        text.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(port));
        if (!cfg.resize(0) || cfg.write(text) != text.size())
            return false;
        cfg.close();
        if (!sim.start(vntest::binPath("vn_psu_sim"), {"--link", QDir(dir).filePath("psu_line"), "--boards", "1"},
                       dir))
            return false;
        for (int i = 0; i < 100 && !sim.standardOutput().contains("vn_psu_sim ready"); ++i)
            QTest::qWait(50);
        return sim.standardOutput().contains("vn_psu_sim ready");
    }
    // The level meter card of the peer's simulated hardware (slot 5).
    static QString peerCardFile(const QTemporaryDir& dir, const QString& name)
    {
        return QDir(dir.path()).filePath("hardware/atmel_spi.1/spi1.6/" + name);
    }
    static QByteArray fileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

private slots:
    void mirrorsAnotherInstrument();
};

void tst_RemoteUnit::mirrorsAnotherInstrument()
{
    QTemporaryDir peerDir;
    QTemporaryDir here;
    const quint16 port = vntest::freeTcpPort();
    ChildProcess sim, peer;
    QVERIFY(preparePeer(peerDir.path(), port, sim));
    QVERIFY(peer.start(vntest::binPath("calvane"), {"-sim"}, peerDir.path()));
    QVERIFY2(vntest::waitServing(port, 40000), peer.standardError().right(2000).constData());

    const QString previous = QDir::currentPath();
    QDir::setCurrent(here.path());
    auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    VNSignalFactory::getInstance();
    VNDataManager* manager = VNDataManager::getInstance();
    QVERIFY(manager);
    // Signal by signal: every value read as a path of its own.
    const QString shortForm = manager->getAttribute(GUI_CFG_SHORT_FORM_POLLING);
    manager->getAttributes()->insert(GUI_CFG_SHORT_FORM_POLLING, G_OFF);
    auto restoreShortForm = qScopeGuard(
        [manager, shortForm] { manager->getAttributes()->insert(GUI_CFG_SHORT_FORM_POLLING, shortForm); });
    QVERIFY(vntest::createTcpRemoteUnit("R1", port, 100));
    VNAbstractUnit* unit = manager->getUnit("R1");
    QVERIFY(unit);
    QList<int> states;  // before the guard: the unit reports into it until it goes
    auto removeUnit = qScopeGuard([manager] { manager->removeUnit("R1"); });
    connect(unit, &VNAbstractUnit::available, this, [&states](VNAbstractUnit*, int s) { states << s; });
    unit->start();

    QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 6, 30000);
    QTRY_VERIFY(states.contains(6));
    QList<int> distinct;
    for (int s : std::as_const(states))
        if (distinct.isEmpty() || distinct.last() != s)
            distinct << s;
    QCOMPARE(distinct, QList<int>({3, 4, 5, 6}));
    // The sample's devices, as the peer's catalog lists them.
    const QStringList catalog = unit->getRemoteCatalog();
    QVERIFY2(catalog.contains("DB1.T1"), qPrintable(catalog.join(":")));
    QStringList mirrored;
    for (const QPointer<VNAbstractDevice>& device : unit->getDevices())
        if (device)
            mirrored << device->getUID(true);
    mirrored.sort();
    QVERIFY2(mirrored.contains("R1.DB1.T1"), qPrintable(mirrored.join(" ")));
    QPointer<VNAbstractDevice> sensor = VNAbstractDevice::getDevice(unit, "R1.DB1.T1");
    QVERIFY(sensor && sensor->isRemote());
    vntest::SignalCount rounds(unit, &VNAbstractUnit::acquired);
    QTRY_VERIFY_WITH_TIMEOUT(rounds.count() >= 2, 5000);
    // The mirror shows the peer's settings and readings: the sample's type K
    // thermocouple near room temperature, its short type token read back.
    VNAbstractSignal* reading = sensor ? sensor->getSignalByName("Temperature") : nullptr;
    QVERIFY(reading);
    QTRY_VERIFY_WITH_TIMEOUT(reading->getValue() > 250 && reading->getValue() < 350, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sensor->getAttribute("sensor_type", nullptr, QString()), QString("Thermocouple"), 10000);

    // The mirror shows the peer's values, and follows when they change
    // there: the level meter's probe, as the peer's card reports it.
    QPointer<VNAbstractDevice> level = VNAbstractDevice::getDevice(unit, "R1.DB5.L1");
    QVERIFY(level && level->isRemote());
    VNAbstractSignal* resistance = level->getSignalByName("Resistance");
    VNAbstractSignal* pulses = level->getSignalByName("Pulse");
    QVERIFY(resistance && pulses);
    QTRY_COMPARE_WITH_TIMEOUT(resistance->getValue(), 30.0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(pulses->getValue(), 500.0, 10000);
    QFile card(peerCardFile(peerDir, "nitrogen_pulse_count"));
    QVERIFY(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
    card.write("640\n");
    card.close();
    QTRY_COMPARE_WITH_TIMEOUT(pulses->getValue(), 640.0, 10000);
    // A value set through the mirror reaches the peer's card; the mirror
    // keeps it meanwhile.
    QCOMPARE(pulses->setValue(700, 1), 1);
    QCOMPARE(pulses->getValue(), 700.0);
    QTRY_COMPARE_WITH_TIMEOUT(fileText(peerCardFile(peerDir, "nitrogen_pulse_count")), QByteArray("700"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(pulses->getValue(), 700.0, 10000);

    // The peer goes: Disconnected at once, without a retry of its own.
    QVERIFY(peer.signal(SIGKILL));
    QVERIFY(peer.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 0, 10000);
    QCOMPARE(unit->getState(), QString("Disconnected"));
    if (VNAbstractSignal* temperature = sensor ? sensor->getSignalByName("Temperature") : nullptr)
        QVERIFY(std::isnan(temperature->getValue()));
    QVERIFY(std::isnan(resistance->getValue()));

    // Back again, connected as the unit does it: the same devices.
    ChildProcess again;
    QVERIFY(again.start(vntest::binPath("calvane"), {"-sim"}, peerDir.path()));
    QVERIFY(vntest::waitServing(port, 40000));
    unit->connectUnit();
    QTRY_COMPARE_WITH_TIMEOUT(unit->getConnectionState(), 6, 30000);
    QStringList after;
    for (const QPointer<VNAbstractDevice>& device : unit->getDevices())
        if (device)
            after << device->getUID(true);
    after.sort();
    QCOMPARE(after, mirrored);
    QCOMPARE(VNAbstractDevice::getDevice(unit, "R1.DB1.T1"), sensor.data());
    QTRY_COMPARE_WITH_TIMEOUT(resistance->getValue(), 30.0, 10000);  // live again
    // In short form the mirror takes the peer's whole device line: all of
    // it once, then only the changes; the status word comes with it, no
    // longer asked for at the level meter's own path.
    QCOMPARE(level->getRemoteStatusPath(), QString("DEV:DB5.L1:LVL:STAT"));
    level->setRemotePollText("DB5.L1*");
    QTRY_COMPARE_WITH_TIMEOUT(level->getRemotePollText(), QString("DB5.L1"), 10000);
    QCOMPARE(level->getRemoteStatusPath(), QString());
    resistance->refreshValue(1);
    QTRY_COMPARE_WITH_TIMEOUT(resistance->getValue(), 30.0, 10000);
    again.signal(SIGKILL);
    again.wait(10000);
}

VN_TEST(tst_RemoteUnit)
#include "tst_RemoteUnit.moc"
