// The desktop program calvane-desktop on a copy of "sample-desktop": it starts
// with its main window, makes an instrument of a peer named in "remote/" and
// mirrors it (the peer's configuration files arrive in "devices/<name>").
#include "DesktopFixture.h"
#include "childprocess.h"
#include "scpiclient.h"

#include <QtTest>

#include <csignal>

using vntest::ChildProcess;

class tst_DesktopProgram : public QObject
{
    Q_OBJECT

private slots:
    void mirrorsAPeerNamedInRemote();
};

void tst_DesktopProgram::mirrorsAPeerNamedInRemote()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer, desktop;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());

    QTemporaryDir here;
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample-desktop")), QDir(here.path()),
                                                  false));
    QVERIFY(QDir(here.path()).mkpath("remote"));
    QVERIFY(desktoptest::writeFile(QDir(here.path()).filePath("remote/Sample"),
                                   "interface,tcp client\naddress,127.0.0.1\nport," + QByteArray::number(port) +
                                       "\neol,\\n\nautostart,On\n"));
    QVERIFY(desktop.start(vntest::binPath("calvane-desktop"), {}, here.path()));
    // The peer's device files arrive in the instrument's own directory.
    const QDir mirror(QDir(here.path()).filePath("devices/Sample"));
    QTRY_VERIFY2_WITH_TIMEOUT(mirror.exists() && mirror.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                                                         .size() > 1,
                              desktop.standardError().right(3000).constData(), 60000);
    QVERIFY(!desktop.exited() && !desktop.signalled());
    // The desktop does not serve SCPI itself: the port stays the peer's.
    QVERIFY(!desktop.standardError().contains("Remote interface Ethernet"));
    desktop.signal(SIGKILL);
    desktop.wait(10000);
    peer.signal(SIGKILL);
    peer.wait(10000);
}

VN_TEST(tst_DesktopProgram)
#include "tst_DesktopProgram.moc"
