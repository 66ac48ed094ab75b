// The USB-stick flag through real process signals: SIGUSR1 and SIGUSR2 reach
// the monitor in the main thread, a mount refreshes once, a removal always;
// at start the flag file is made or emptied and a stick already known to
// the kernel sets the flag.
#include "testmain.h"

#include "VNDebug.h"
#include "VNHalManager.h"
#include "VNProcessSignals.h"
#include "VNSystemInterface.h"
#include "VNUsbDevice.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <pthread.h>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace VNModel;

class tst_UsbDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signalsSetTheFlag();
    void burstSurvived();
    void startUp_data();
    void startUp();
    void flagFolderMissing();

private:
    struct sigaction m_previous[2];
    QList<QThread*> m_refreshThreads;
    QList<bool> m_refreshed;
};

void tst_UsbDevice::initTestCase()
{
    // The handlers as start-up installs them.
    VNProcessSignals::prepare("tst_UsbDevice");
    VNProcessSignals::getInstance();
    vnAction = {};
    vnAction.sa_handler = vnSignalHandler;
    sigemptyset(&vnAction.sa_mask);
    vnAction.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, nullptr, &m_previous[0]);
    ::sigaction(SIGUSR2, nullptr, &m_previous[1]);
    checkAndAddHandler(SIGUSR1, vnAction);
    checkAndAddHandler(SIGUSR2, vnAction);
    connect(VNUsbDevice::getInstance(), &VNUsbDevice::usbChanged, this, [this](bool mounted) {
        m_refreshThreads << QThread::currentThread();
        m_refreshed << mounted;
    });
}

void tst_UsbDevice::cleanupTestCase()
{
    ::sigaction(SIGUSR1, &m_previous[0], nullptr);
    ::sigaction(SIGUSR2, &m_previous[1], nullptr);
}

void tst_UsbDevice::signalsSetTheFlag()
{
    VNUsbDevice* usb = VNUsbDevice::getInstance();
    usb->setUsbFlag(false);
    m_refreshed.clear();
    m_refreshThreads.clear();

    // Removal with nothing mounted: still cleared, still refreshed.
    ::raise(SIGUSR2);
    QTRY_COMPARE(m_refreshed, QList<bool>{false});
    QVERIFY(!usb->isUsbMounted());

    // Two mounts in a row: the second changes nothing and refreshes nothing.
    ::raise(SIGUSR1);
    ::raise(SIGUSR1);
    QTRY_VERIFY(usb->isUsbMounted());
    QTest::qWait(100);
    QCOMPARE(m_refreshed, (QList<bool>{false, true}));

    // Every removal refreshes.
    ::raise(SIGUSR2);
    ::raise(SIGUSR2);
    QTRY_COMPARE(m_refreshed, (QList<bool>{false, true, false, false}));
    QVERIFY(!usb->isUsbMounted());
    for (QThread* thread : std::as_const(m_refreshThreads))
        QCOMPARE(thread, qApp->thread());

    // The flag alone.
    QVERIFY(usb->setUsbFlag(true));
    QVERIFY(!usb->setUsbFlag(true));
    QVERIFY(usb->setUsbFlag(false));
    QVERIFY(usb->setUsbFlag(false));
}

// The mount helper can send its signals back to back; a second one arriving
// while the first is handled must find the handler still in place.
void tst_UsbDevice::burstSurvived()
{
    VNUsbDevice* usb = VNUsbDevice::getInstance();
    usb->setUsbFlag(false);
    sigset_t maskBefore;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore), 0);
    for (int round = 0; round < 3; ++round) {
        std::thread sender([] {
            for (int i = 0; i < 3000; ++i)
                ::kill(::getpid(), i % 2 ? SIGUSR2 : SIGUSR1);
        });
        sender.join();
        QCoreApplication::processEvents();
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime holds signals back and hands them on later
    // with every signal blocked; one that comes in while it does so can leave
    // this thread with that mask for good (no further SIGUSR1 would reach
    // it). Not the program's doing: the mask the burst found is put back.
    QCOMPARE(::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr), 0);
#endif
    sigset_t maskAfter;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter), 0);
    for (int sig : {SIGUSR1, SIGUSR2}) {
        QCOMPARE(sigismember(&maskAfter, sig), sigismember(&maskBefore, sig));
        struct sigaction current;
        QCOMPARE(::sigaction(sig, nullptr, &current), 0);
        QVERIFY(current.sa_handler == vnSignalHandler);
    }
    // And the monitor still follows the stick.
    ::kill(::getpid(), SIGUSR1);
    QTRY_VERIFY(usb->isUsbMounted());
    ::kill(::getpid(), SIGUSR2);
    QTRY_VERIFY(!usb->isUsbMounted());
}

void tst_UsbDevice::startUp_data()
{
    QTest::addColumn<bool>("flagFileExists");
    QTest::addColumn<bool>("storage");
    QTest::newRow("no stick, flag file made") << false << false;
    QTest::newRow("stick known to the kernel, flag file emptied") << true << true;
}

void tst_UsbDevice::startUp()
{
    QFETCH(bool, flagFileExists);
    QFETCH(bool, storage);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("install");
    if (storage)
        QDir(dir.path()).mkpath("usb-storage/1");
    QFile cfg(dir.filePath("hal_cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("!hal_manager!\ninstall_dir=" + QFile::encodeName(dir.filePath("install")) +
              "\nusb_storage=" + QFile::encodeName(dir.filePath("usb-storage")) + "\nusb_dir=" +
              QFile::encodeName(dir.filePath("usb")) + "\n");
    cfg.close();
    std::unique_ptr<VNHalManager> previous(VNHalManager::replaceInstance(new VNHalManager(dir.filePath("hal_cfg"))));
    auto restore = qScopeGuard([&] { delete VNHalManager::replaceInstance(previous.release()); });

    const QString flag = dir.filePath("install/usbflag");
    QCOMPARE(VNUsbDevice::flagFilePath(), flag);
    QCOMPARE(VNUsbDevice::usbDirectory(), dir.filePath("usb") + "/");
    if (flagFileExists) {
        QFile old(flag);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("left over");
    }
    VNUsbDevice* usb = VNUsbDevice::getInstance();
    usb->setUsbFlag(false);
    usb->startUSBdevices();
    QVERIFY(QFile::exists(flag));
    QCOMPARE(QFileInfo(flag).size(), 0);
    if (storage)
        QTRY_VERIFY(usb->isUsbMounted());
    else {
        QTest::qWait(50);
        QVERIFY(!usb->isUsbMounted());
    }
}

// A flag the program cannot make itself (its folder is missing) is left to
// "touch" as a system change: run on the instrument, only logged in hardware
// simulation, never run on the host behind the simulation's back.
void tst_UsbDevice::flagFolderMissing()
{
    QTemporaryDir dir;
    QFile cfg(dir.filePath("hal_cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("!hal_manager!\ninstall_dir=" + QFile::encodeName(dir.filePath("missing")) +
              "\nusb_storage=" + QFile::encodeName(dir.filePath("usb-storage")) + "\nusb_dir=" +
              QFile::encodeName(dir.filePath("usb")) + "\n");
    cfg.close();
    std::unique_ptr<VNHalManager> previous(VNHalManager::replaceInstance(new VNHalManager(dir.filePath("hal_cfg"))));
    QList<QStringList> changes;
    VNSystemInterface::setRunner([&changes](const QStringList& arguments) {
        changes << arguments;
        return true;
    });
    auto restore = qScopeGuard([&] {
        VNSystemInterface::setRunner(nullptr);
        delete VNHalManager::replaceInstance(previous.release());
    });

    VNUsbDevice::getInstance()->startUSBdevices();
    QCOMPARE(changes, QList<QStringList>{(QStringList{"touch", dir.filePath("missing/usbflag")})});
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

VN_TEST(tst_UsbDevice)
#include "tst_UsbDevice.moc"
