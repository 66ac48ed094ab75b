// The desktop program calvane-desktop on a copy of "sample-desktop": it starts
// with its main window, makes an instrument of a peer named in "remote/" and
// mirrors it (the peer's configuration files arrive in "devices/<name>"), at
// every start, and ends normally when asked to terminate, also while it
// starts.
#include "DesktopFixture.h"
#include "childprocess.h"
#include "scpiclient.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtTest>

#include <csignal>

using vntest::ChildProcess;

class tst_DesktopProgram : public QObject
{
    Q_OBJECT

private slots:
    void mirrorsAPeerNamedInRemote();
    void leavesTheComputersNetworkAlone();
    void endsNormallyWhenAskedWhileStarting();
};

namespace {

// Whether the peer's configuration files arrived in mirror since since.
bool fetchedSince(const QDir& mirror, const QDateTime& since)
{
    const QFileInfoList files = mirror.entryInfoList(QDir::Files);
    for (const QFileInfo& file : files)
        if (file.lastModified() >= since && file.size() > 0)
            return files.size() > 1;
    return false;
}

// Asked to terminate, the desktop closes and ends normally: empty, or what
// happened instead.
QByteArray endsOnTerm(ChildProcess& desktop)
{
    if (!desktop.signal(SIGTERM) || !desktop.wait(20000))
        return "still running";
    if (desktop.exited() && desktop.exitCode() == 0)
        return QByteArray();
    return (desktop.exited() ? "exit code " + QByteArray::number(desktop.exitCode())
                             : "signal " + QByteArray::number(desktop.termSignal())) +
           "\n" + desktop.standardError().right(600);
}

} // namespace

void tst_DesktopProgram::mirrorsAPeerNamedInRemote()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());

    QTemporaryDir here;
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample-desktop")), QDir(here.path()),
                                                  false));
    QVERIFY(QDir(here.path()).mkpath("remote"));
    QVERIFY(desktoptest::writeFile(QDir(here.path()).filePath("remote/Sample"),
                                   "interface,tcp client\naddress,127.0.0.1\nport," + QByteArray::number(port) +
                                       "\neol,\\n\nautostart,On\n"));
    const QDir mirror(QDir(here.path()).filePath("devices/Sample"));
    {
        ChildProcess desktop;
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(desktop.start(vntest::binPath("calvane-desktop"), {}, here.path()));
        // The peer's device files arrive in the instrument's own directory.
        QTRY_VERIFY2_WITH_TIMEOUT(fetchedSince(mirror, started), desktop.standardError().right(3000).constData(),
                                  60000);
        QVERIFY(!desktop.exited() && !desktop.signalled());
        // The desktop does not serve SCPI itself: the port stays the peer's.
        QVERIFY(!desktop.standardError().contains("Remote interface Ethernet"));
        // Objects are made in the thread of their parent, in the instrument
        // at its start as in the desktop at its connection.
        QVERIFY2(!peer.standardError().contains("different thread"), peer.standardError().right(3000).constData());
        QVERIFY2(!desktop.standardError().contains("different thread"),
                 desktop.standardError().right(3000).constData());
        const QByteArray ended = endsOnTerm(desktop);
        QVERIFY2(ended.isEmpty(), ended.constData());
    }

    // Started again with a saved plot of the instrument, it connects by
    // itself all the same.
    QVERIFY(QDir(here.path()).mkpath("scripts"));
    QVERIFY(desktoptest::writeFile(QDir(here.path()).filePath("scripts/Plot-a"),
                                   "Window[(100,100),400x300](white,black)\n"
                                   "Full Axis&Bar(red)=Sample.MB1.T1.Temperature(Legend)\n"));
    {
        ChildProcess desktop;
        QTest::qWait(1100);  // file times count in seconds
        const QDateTime started = QDateTime::currentDateTime();
        QVERIFY(desktop.start(vntest::binPath("calvane-desktop"), {}, here.path()));
        QTRY_VERIFY2_WITH_TIMEOUT(fetchedSince(mirror, started), desktop.standardError().right(3000).constData(),
                                  60000);
        const QByteArray ended = endsOnTerm(desktop);
        QVERIFY2(ended.isEmpty(), ended.constData());
    }
    peer.signal(SIGKILL);
    peer.wait(10000);
}

void tst_DesktopProgram::leavesTheComputersNetworkAlone()
{
    // Stand-ins for the network commands the instrument runs at its start
    // (eth0 down, then up or configured): each call is written to a file.
    QTemporaryDir bin;
    const QString calls = QDir(bin.path()).filePath("calls");
    for (const char* command : {"ifdown", "ifup", "ifconfig"}) {
        const QString path = QDir(bin.path()).filePath(QString::fromLatin1(command));
        QVERIFY(desktoptest::writeFile(path, QByteArray("#!/bin/sh\necho \"") + command + " $*\" >> \"" +
                                                 QFile::encodeName(calls) + "\"\n"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QTemporaryDir here;
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample-desktop")), QDir(here.path()),
                                                  false));
    ChildProcess desktop;
    // CALVANE_NETWORK emptied: the program decides by itself, as on a
    // user's computer.
    QVERIFY(desktop.start(vntest::binPath("calvane-desktop"), {}, here.path(),
                          {"CALVANE_NETWORK=", "PATH=" + bin.path() + ":" + qEnvironmentVariable("PATH")}));
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.standardError().contains("Loaded Configuration"),
                              desktop.standardError().right(3000).constData(), 60000);
    // The instrument takes eth0 down at once and brings it up 2 s later.
    QTest::qWait(3000);
    QFile log(calls);
    QVERIFY2(!log.exists(), log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "unreadable");
    QVERIFY(!desktop.exited() && !desktop.signalled());
    const QByteArray ended = endsOnTerm(desktop);
    QVERIFY2(ended.isEmpty(), ended.constData());
}

void tst_DesktopProgram::endsNormallyWhenAskedWhileStarting()
{
    // Asked as soon as its configuration is read, long before its window
    // shows: the request is kept and the program ends normally once started.
    QTemporaryDir here;
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample-desktop")), QDir(here.path()),
                                                  false));
    ChildProcess desktop;
    QVERIFY(desktop.start(vntest::binPath("calvane-desktop"), {}, here.path()));
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.standardError().contains("Loaded Configuration"),
                              desktop.standardError().right(3000).constData(), 60000);
    const QByteArray ended = endsOnTerm(desktop);
    QVERIFY2(ended.isEmpty(), ended.constData());
}

VN_TEST(tst_DesktopProgram)
#include "tst_DesktopProgram.moc"
