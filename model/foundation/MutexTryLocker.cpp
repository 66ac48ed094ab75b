#include "MutexTryLocker.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QObject>
#include <QThread>

#include <unistd.h>

MutexTryLocker::MutexTryLocker(QSmartMutex* mutex, QObject* owner, int timeout)
    : m_mutex(mutex), m_locked(false)
{
    if (!m_mutex)
        return;
    if (m_mutex->tryLock(effectiveTimeout(timeout))) {
        m_locked = true;
        return;
    }

    m_mutex->contended = true;
    if (isDebug[DBG_THREADS]) {
        QThread* thread = QThread::currentThread();
        const char* threadClass = thread ? thread->metaObject()->className() : "QThread";
        qDebug("[%s:%s(%d)] Unable to lock mutex[%d]: %s -%s[%d]", __FILE__, "MutexTryLocker", __LINE__,
               timeout, owner ? VN_CSTR(owner->objectName()) : "Unknown", threadClass,
               int(gettid()));
    }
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
