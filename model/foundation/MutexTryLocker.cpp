#include "MutexTryLocker.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QObject>
#include <QThread>

#include <unistd.h>

namespace {
std::atomic<int> s_timeouts{0};
}

int MutexTryLocker::timeouts()
{
    return s_timeouts.load(std::memory_order_relaxed);
}

MutexTryLocker::MutexTryLocker(QSmartMutex* mutex, QObject* owner, int timeout)
    : m_mutex(mutex), m_locked(false)
{
    if (!m_mutex)
        return;
    if (m_mutex->tryLock(effectiveTimeout(timeout))) {
        m_locked = true;
        return;
    }
    reportTimeout(owner, timeout);
    if (!m_mutex->waitOnTimeout)
        return;
    // A lock the caller must hold: it waits on, reporting each further
    // period, rather than touch what the lock guards. Where it waits is
    // shown once, also without thread debugging: the fault is in the order
    // its caller took the locks in.
    if (!isDebug[DBG_THREADS])
        printStackTrace(stderr);
    while (!m_mutex->tryLock(effectiveTimeout(timeout > 0 ? timeout : DefaultTimeout)))
        reportTimeout(owner, timeout);
    m_locked = true;
}

void MutexTryLocker::reportTimeout(QObject* owner, int timeout)
{
    s_timeouts.fetch_add(1, std::memory_order_relaxed);
    m_mutex->contended = true;
    QThread* thread = QThread::currentThread();
    const char* threadClass = thread ? thread->metaObject()->className() : "QThread";
    const QString name = owner ? owner->objectName() : QString();
    if (m_mutex->waitOnTimeout) {
        // Never expected: the locks of the signal graph are taken in one
        // order on every thread.
        qWarning("[%s:%s(%d)] Unable to lock mutex[%d]: %s -%s[%d], still waiting", __FILE__, "MutexTryLocker",
                 __LINE__, timeout, owner ? VN_CSTR(name) : "Unknown", threadClass, int(gettid()));
    } else if (isDebug[DBG_THREADS]) {
        qDebug("[%s:%s(%d)] Unable to lock mutex[%d]: %s -%s[%d]", __FILE__, "MutexTryLocker", __LINE__, timeout,
               owner ? VN_CSTR(name) : "Unknown", threadClass, int(gettid()));
    }
    if (isDebug[DBG_THREADS])
        printStackTrace(stderr);
}

MutexTryLocker::~MutexTryLocker()
{
    release();
}

void MutexTryLocker::unlock()
{
    release();
    m_locked = false;
}

void MutexTryLocker::release()
{
    if (!m_locked)
        return;
    m_mutex->unlock();
    // Another thread gave up waiting while this one held the mutex: show who.
    if (m_mutex->contended.exchange(false) && isDebug[DBG_THREADS])
        printStackTrace(stderr);
}
