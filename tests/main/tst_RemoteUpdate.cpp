// Two instruments: an application update sent from here through the remote
// unit "RU" to a second calvane -sim. The archive goes in pieces into the
// peer's "Updates/" under the engineer's log-in typed here, and the peer
// installs it whole; a peer that stops answering ends the transfer without
// being told to install anything.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "tarwriter.h"
#include "testmain.h"

#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFirmwareUpdater.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace VNModel;
using vntest::ChildProcess;

namespace {

const QString ArchiveName = QStringLiteral("x_calvane_update.tar");

} // namespace

class tst_RemoteUpdate : public QObject
{
    Q_OBJECT

private:
    bool send()
    {
        VNFirmwareUpdater* updater = VNFirmwareUpdater::getInstance();
        return updater->runAside([this, updater] {
            return updater->updateCalvane(m_unit, nullptr, m_here.filePath(UPDATE_DIRECTORY), ArchiveName, false,
                                          false);
        });
    }

    QTemporaryDir m_peerDir;
    QTemporaryDir m_here;
    ChildProcess m_peer;
    VNAbstractUnit* m_unit = nullptr;
    QString m_previousDir;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void archiveReachesThePeer();
    void silentPeerTimesOut();
};

void tst_RemoteUpdate::initTestCase()
{
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(m_peerDir.path(), &port));
    QVERIFY(m_peer.start(vntest::binPath("calvane"), {"-sim"}, m_peerDir.path()));
    QVERIFY2(m_peer.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             m_peer.standardError().right(2000).constData());
    {
        // The peer's engineer has replaced the factory password: remote
        // updates are taken there.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
        QVERIFY(vntest::scpiAsk(client, "SET:SYS:USER:ENG:kqx947").endsWith(":VALID"));
        QVERIFY(vntest::scpiAsk(client, "SET:SYS:PASS:Cryo-7731").endsWith(":VALID"));
        client.disconnectFromHost();
    }

    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_here.path());
    m_unit = vntest::createTcpRemoteUnit("RU", port, 250);
    QVERIFY(m_unit);
    m_unit->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_unit->getConnectionState(), 6, 30000);
    // Engineering mode entered here with the peer's password logs the
    // remote unit in there too.
    VNAbstractUnit::setEngineeringPassword(QStringLiteral("Cryo-7731"));
    m_unit->onUserChanged(G_ON);
    QVERIFY(QDir().mkpath(m_here.filePath(UPDATE_DIRECTORY)));
}

void tst_RemoteUpdate::cleanupTestCase()
{
    if (m_unit)
        VNDataManager::getInstance()->removeUnit("RU");
    VNAbstractUnit::setEngineeringPassword(QString());
    if (!m_previousDir.isEmpty())
        QDir::setCurrent(m_previousDir);
    m_peer.signal(SIGCONT);
    m_peer.signal(SIGKILL);
    m_peer.wait(10000);
    VNFirmwareUpdater::ms_transferTimeoutMs = 30000;
}

void tst_RemoteUpdate::archiveReachesThePeer()
{
    // Three pieces and a bit: the last one short.
    QByteArray program(320000, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (char& c : program)
        c = char(rng.bounded(256));
    QVERIFY(vntest::writeTar(m_here.filePath(UPDATE_DIRECTORY + ArchiveName), {{"opt/calvane/calvane", AE_IFREG, program, {}}}));

    QVERIFY(send());
    // The peer was told to install it and found it whole: a piece missing
    // or out of place would leave a damaged archive, refused there.
    QVERIFY2(m_peer.waitForError("simulated: reboot", 20000), m_peer.standardError().right(3000).constData());
    const QByteArray log = m_peer.standardError();
    QVERIFY(log.contains("simulated: unpack Updates/" + ArchiveName.toLatin1()));
    QVERIFY(!log.contains("refused"));
    // Installed, the peer removes its copy; ours stays.
    QTRY_VERIFY(!QFile::exists(QDir(m_peerDir.path()).filePath(UPDATE_DIRECTORY + ArchiveName)));
    QVERIFY(QFile::exists(m_here.filePath(UPDATE_DIRECTORY + ArchiveName)));
}

void tst_RemoteUpdate::silentPeerTimesOut()
{
    const int unpacked = m_peer.standardError().count("simulated: unpack");
    VNFirmwareUpdater::ms_transferTimeoutMs = 1500;
    QVERIFY(m_peer.signal(SIGSTOP));
    QElapsedTimer took;
    took.start();
    QVERIFY(!send());
    QVERIFY(took.elapsed() < 15000);
    // Woken again, the peer takes what was queued, but nobody told it to
    // install the archive.
    QVERIFY(m_peer.signal(SIGCONT));
    QTest::qWait(2000);
    QCOMPARE(m_peer.standardError().count("simulated: unpack"), unpacked);
}

VN_TEST(tst_RemoteUpdate)
#include "tst_RemoteUpdate.moc"
