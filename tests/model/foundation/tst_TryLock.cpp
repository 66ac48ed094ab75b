// The timed try-lock: give-up after the time-out, recursion, single release and
// the holder's report after contention.
#include "MutexTryLocker.h"
#include "VNDebug.h"
#include "logcapture.h"
#include "testmain.h"

#include <QtTest>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Captures what the process writes to standard error while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString path() const { return m_dir.filePath(QStringLiteral("stderr")); }
    QTemporaryDir m_dir;
    int m_saved = -1;
};

} // namespace

class tst_TryLock : public QObject
{
    Q_OBJECT
private slots:
    void givesUpAfterTimeout();
    void nestedInOneThread();
    void unlockReleasesOnce();
    void holderReportsContention();
    void timeoutNamesBothWorksOnce();
    void workWaitsForValueLocks();
    void noMutex();
};

void tst_TryLock::givesUpAfterTimeout()
{
    QSmartMutex mutex;
    QSemaphore held, done;
    std::thread holder([&] {
        MutexTryLocker lock(&mutex);
        held.release();
        done.acquire();  // keep it until the waiter has given up
    });
    held.acquire();

    QElapsedTimer timer;
    timer.start();
    {
        MutexTryLocker waiter(&mutex);
        QVERIFY(!waiter.isLocked());
        QVERIFY(timer.elapsed() >= 190);
        QVERIFY(mutex.contended);
    }  // must not unlock the holder's mutex
    done.release();
    holder.join();
    QVERIFY(!mutex.contended);  // cleared by the holder on release

    // Free again: an uncontended lock succeeds at once.
    MutexTryLocker again(&mutex);
    QVERIFY(again.isLocked());
}

void tst_TryLock::nestedInOneThread()
{
    QSmartMutex mutex;
    QElapsedTimer timer;
    timer.start();
    MutexTryLocker outer(&mutex);
    MutexTryLocker inner(&mutex);
    QVERIFY(outer.isLocked());
    QVERIFY(inner.isLocked());
    QVERIFY(timer.elapsed() < 150);
}

void tst_TryLock::unlockReleasesOnce()
{
    QSmartMutex mutex;
    {
        MutexTryLocker lock(&mutex);
        lock.unlock();
        QVERIFY(!lock.isLocked());
        // another thread can have it now
        bool other = false;
        std::thread([&] { other = mutex.tryLock(0); if (other) mutex.unlock(); }).join();
        QVERIFY(other);
    }  // the destructor must not unlock a second time
    bool free = false;
    std::thread([&] { free = mutex.tryLock(0); if (free) mutex.unlock(); }).join();
    QVERIFY(free);
}

void tst_TryLock::holderReportsContention()
{
    isDebug[DBG_THREADS] = true;
    QSmartMutex mutex;
    QByteArray report;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to lock mutex\\[20\\]: Unknown - work not named "
                                                          "\\(\\w+\\[\\d+\\]\\) waits, work not named "
                                                          "\\(thread \\d+\\) holds it, given up"));
    {
        StderrCapture capture;
        {
            MutexTryLocker holder(&mutex);
            std::thread([&] { MutexTryLocker waiter(&mutex, nullptr, 20); }).join();
        }
        report = capture.text();
    }
    isDebug[DBG_THREADS] = false;
    QVERIFY2(report.startsWith("stack trace:\n"), report.constData());
    QVERIFY(report.count('\n') > 2);
}

// A holder that keeps the lock past several waiters' time-outs is reported
// once, with what each thread was doing; the next holding is reported anew.
void tst_TryLock::timeoutNamesBothWorksOnce()
{
    QSmartMutex mutex;
    QObject owner;
    owner.setObjectName(QStringLiteral("MB1.T1.loop"));
    vntest::WarningCapture warnings;
    const int before = MutexTryLocker::timeouts();
    for (int holding = 0; holding < 2; ++holding) {
        VNThreadWork work("a file save");
        MutexTryLocker holder(&mutex, &owner);
        for (int waiter = 0; waiter < 2; ++waiter)
            std::thread([&] {
                VNThreadWork pass("a control pass");
                MutexTryLocker lock(&mutex, &owner, 20);
            }).join();
    }
    QCOMPARE(MutexTryLocker::timeouts() - before, 4);
    const QStringList lines = warnings.matching(QStringLiteral("Unable to lock mutex"));
    QCOMPARE(lines.size(), 2);
    for (const QString& line : lines)
        QVERIFY2(QRegularExpression(QStringLiteral("Unable to lock mutex\\[20\\]: MB1.T1.loop - a control pass "
                                                   "\\(\\w+\\[\\d+\\]\\) waits, a file save \\(thread \\d+\\) "
                                                   "holds it, given up$"))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
}

// Work handed over while the thread holds value locks runs once it has let
// go of the last one, in the order given; with none held it runs at once.
void tst_TryLock::workWaitsForValueLocks()
{
    QSmartMutex outer(QSmartMutex::Timeout::Wait);
    QSmartMutex inner(QSmartMutex::Timeout::Wait);
    QSmartMutex device;
    QStringList ran;
    {
        MutexTryLocker a(&outer);
        {
            MutexTryLocker d(&device);  // a device's lock is no value lock
            MutexTryLocker b(&inner);
            QVERIFY(MutexTryLocker::holdsValueLock());
            MutexTryLocker::afterValueLocks([&] { ran << QStringLiteral("first"); });
            MutexTryLocker::afterValueLocks([&] {
                QVERIFY(!MutexTryLocker::holdsValueLock());
                ran << QStringLiteral("second");
            });
        }
        QVERIFY(ran.isEmpty());
        a.unlock();
        QCOMPARE(ran, QStringList({"first", "second"}));
    }
    QVERIFY(!MutexTryLocker::holdsValueLock());
    MutexTryLocker::afterValueLocks([&] { ran << QStringLiteral("now"); });
    QCOMPARE(ran.last(), QStringLiteral("now"));
}

void tst_TryLock::noMutex()
{
    MutexTryLocker lock(nullptr);
    QVERIFY(!lock.isLocked());
    lock.unlock();
}

VN_TEST(tst_TryLock)
#include "tst_TryLock.moc"
