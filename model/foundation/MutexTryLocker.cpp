#include "MutexTryLocker.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QObject>
#include <QThread>

#include <algorithm>
#include <deque>
#include <vector>

#include <unistd.h>

namespace {

std::atomic<int> s_timeouts{0};
// What the thread does (VNThreadWork), the value locks it holds through
// lockers, and the work waiting for it to let go of the last one.
thread_local const char* t_work = nullptr;
thread_local int t_valueLocks = 0;
thread_local std::deque<std::function<void()>> t_afterValueLocks;
// The device locks and the class lock the thread holds through
// lockers, the set-up work waiting for it to hold no lock at all, and the
// device locks its set-up work holds now (innermost last).
thread_local int t_otherLocks = 0;
thread_local std::deque<std::function<void()>> t_afterLocks;
thread_local std::vector<const QSmartMutex*> t_setUps;

void runAfterValueLocks()
{
    // Each piece runs with no value lock held; one that takes and lets go of
    // value locks runs what it handed over meanwhile at once.
    while (t_valueLocks == 0 && !t_afterValueLocks.empty()) {
        std::function<void()> work = std::move(t_afterValueLocks.front());
        t_afterValueLocks.pop_front();
        work();
    }
}

void runAfterLocks()
{
    while (t_valueLocks == 0 && t_otherLocks == 0 && !t_afterLocks.empty()) {
        std::function<void()> work = std::move(t_afterLocks.front());
        t_afterLocks.pop_front();
        work();
    }
}

const char* named(const char* work)
{
    return work ? work : "work not named";
}

} // namespace

VNThreadWork::VNThreadWork(const char* what) : m_previous(t_work)
{
    t_work = what;
}

VNThreadWork::~VNThreadWork()
{
    t_work = m_previous;
}

const char* VNThreadWork::current()
{
    return t_work;
}

int MutexTryLocker::timeouts()
{
    return s_timeouts.load(std::memory_order_relaxed);
}

bool MutexTryLocker::holdsValueLock()
{
    return t_valueLocks > 0;
}

void MutexTryLocker::afterValueLocks(std::function<void()> work)
{
    if (!work)
        return;
    if (t_valueLocks == 0) {
        work();
        return;
    }
    t_afterValueLocks.push_back(std::move(work));
}

bool MutexTryLocker::holdsOtherLock()
{
    return t_otherLocks > 0;
}

void MutexTryLocker::setUp(QSmartMutex* mutex, QObject* owner, const char* what, std::function<void()> work,
                           std::function<void()> afterwards)
{
    if (!work)
        return;
    // Nested in a set-up of the same device: its lock is held already.
    if (!mutex || std::find(t_setUps.begin(), t_setUps.end(), mutex) != t_setUps.end()) {
        work();
        if (afterwards)
            afterwards();
        return;
    }
    QPointer<QObject> guard(owner);
    const bool owned = owner != nullptr;
    auto run = [mutex, guard, owned, what, work = std::move(work), afterwards = std::move(afterwards)] {
        if (owned && !guard)
            return;
        {
            VNThreadWork label(what);
            MutexTryLocker lock(mutex, guard.data(), DefaultTimeout, OnTimeout::WaitOn);
            t_setUps.push_back(mutex);
            work();
            t_setUps.pop_back();
        }
        if (afterwards && (!owned || guard))
            afterwards();
    };
    if (t_valueLocks == 0 && t_otherLocks == 0) {
        run();
        return;
    }
    t_afterLocks.push_back(std::move(run));
}

void MutexTryLocker::setUpAtOnce(QSmartMutex* mutex, QObject* owner, const char* what, std::function<void()> work)
{
    if (!work)
        return;
    VNThreadWork label(what);
    MutexTryLocker lock(mutex, owner, DefaultTimeout, OnTimeout::WaitOn);
    t_setUps.push_back(mutex);
    work();
    t_setUps.pop_back();
}

MutexTryLocker::MutexTryLocker(QSmartMutex* mutex, QObject* owner, int timeout, OnTimeout onTimeout)
    : m_mutex(mutex), m_locked(false)
{
    if (!m_mutex)
        return;
    if (m_mutex->tryLock(effectiveTimeout(timeout))) {
        taken(owner);
        return;
    }
    // A lock the caller must hold: it waits on, counting each further
    // period, rather than touch what the lock guards.
    const bool waitOn = m_mutex->waitOnTimeout || onTimeout == OnTimeout::WaitOn;
    reportTimeout(owner, timeout, waitOn);
    if (!waitOn)
        return;
    while (!m_mutex->tryLock(effectiveTimeout(timeout > 0 ? timeout : DefaultTimeout)))
        reportTimeout(owner, timeout, true);
    taken(owner);
}

void MutexTryLocker::taken(QObject*)
{
    m_locked = true;
    if (m_mutex->holdDepth++ == 0) {
        m_mutex->holderThread.store(int(gettid()), std::memory_order_relaxed);
        m_mutex->holderWork.store(t_work, std::memory_order_relaxed);
        m_mutex->reported.store(false, std::memory_order_relaxed);
    }
    if (m_mutex->waitOnTimeout) {
        m_valueLock = true;
        ++t_valueLocks;
    } else if (m_mutex->deviceOrClass) {
        m_otherLock = true;
        ++t_otherLocks;
    }
}

void MutexTryLocker::reportTimeout(QObject* owner, int timeout, bool waiting)
{
    s_timeouts.fetch_add(1, std::memory_order_relaxed);
    m_mutex->contended = true;
    // Once per holding: a holder that keeps the lock for long (or a waiter
    // that waits on) writes one line, not one per period.
    if (m_mutex->reported.exchange(true))
        return;
    QThread* thread = QThread::currentThread();
    const char* threadClass = thread ? thread->metaObject()->className() : "QThread";
    const QString name = owner ? owner->objectName() : QString();
    const char* holderWork = named(m_mutex->holderWork.load(std::memory_order_relaxed));
    const int holderThread = m_mutex->holderThread.load(std::memory_order_relaxed);
    qWarning("[%s:%s(%d)] Unable to lock mutex[%d]: %s - %s (%s[%d]) waits, %s (thread %d) holds it, %s", __FILE__,
             "MutexTryLocker", __LINE__, timeout, owner ? VN_CSTR(name) : "Unknown", named(t_work), threadClass,
             int(gettid()), holderWork, holderThread, waiting ? "still waiting" : "given up");
    // Where it waits is shown once, also without thread debugging, when it
    // waits on: a lock taken against the order.
    if (isDebug[DBG_THREADS] || (waiting && m_mutex->waitOnTimeout))
        printStackTrace(stderr);
}

MutexTryLocker::~MutexTryLocker()
{
    release();
}

void MutexTryLocker::unlock()
{
    release();
}

void MutexTryLocker::release()
{
    if (!m_locked)
        return;
    m_locked = false;
    if (--m_mutex->holdDepth == 0) {
        m_mutex->holderWork.store(nullptr, std::memory_order_relaxed);
        m_mutex->holderThread.store(0, std::memory_order_relaxed);
        m_mutex->reported.store(false, std::memory_order_relaxed);
    }
    m_mutex->unlock();
    // Another thread gave up waiting while this one held the mutex: show who.
    if (m_mutex->contended.exchange(false) && isDebug[DBG_THREADS])
        printStackTrace(stderr);
    if (m_valueLock) {
        m_valueLock = false;
        if (--t_valueLocks == 0) {
            runAfterValueLocks();
            runAfterLocks();
        }
    }
    if (m_otherLock) {
        m_otherLock = false;
        if (--t_otherLocks == 0)
            runAfterLocks();
    }
}
