// Thread sanitizer builds only (scripts/sanitize thread). Qt's recursive
// mutex, read-write lock and wait condition are compiled into Qt, which is
// not instrumented: the sanitizer would not see them taken and released and
// would report every access they guard as a race. The same holds for the end
// of a QThread that a wait() has seen: its threads are detached, and the wait
// is a condition inside Qt. The definitions below take
// the place of Qt's for the program (its own symbols come first), call Qt's
// and tell the sanitizer about each lock and unlock. Qt's plain QMutex is
// inline and tells it itself.
#if defined(__SANITIZE_THREAD__)

#include <QDeadlineTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QThread>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

// The sanitizer's dynamic annotations (not in its public headers).
extern "C" void AnnotateIgnoreSyncBegin(const char* file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char* file, int line);

namespace {

// Runs one of Qt's lock functions with the sanitizer blind to the locks it
// takes inside (its internal mutex): the annotations around the call say what
// it did. Without this, a lock taken in Qt (not seen) and released by a call
// Qt ends with (seen as the caller's) reads as an unlock of a free mutex.
template <class Call>
auto insideQt(Call&& call)
{
    AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
    auto result = call();
    AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    return result;
}

template <class F>
F qtFunction(const char* name)
{
    void* p = dlvsym(RTLD_NEXT, name, "Qt_6");
    if (!p)
        p = dlsym(RTLD_NEXT, name);
    if (!p) {
        std::fprintf(stderr, "thread sanitizer lock shim: %s not found in Qt\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(p);
}

constexpr unsigned Reentrant = __tsan_mutex_write_reentrant | __tsan_mutex_read_reentrant;

unsigned tryFlags(int timeout)
{
    return timeout < 0 ? Reentrant : Reentrant | __tsan_mutex_try_lock;
}

// The read-write locks this thread holds, newest last, with whether each was
// taken for reading: an unlock tells the sanitizer which it ends.
thread_local std::vector<std::pair<const void*, bool>> t_readWriteLocks;

template <class Lock>
bool annotatedLock(const void* lock, bool read, int timeout, Lock&& take)
{
    unsigned flags = tryFlags(timeout) | (read ? __tsan_mutex_read_lock : 0u);
    __tsan_mutex_pre_lock(const_cast<void*>(lock), flags);
    const bool taken = insideQt(take);
    if (!taken)
        flags |= __tsan_mutex_try_lock_failed;
    __tsan_mutex_post_lock(const_cast<void*>(lock), flags, 0);
    if (taken)
        t_readWriteLocks.emplace_back(lock, read);
    return taken;
}

} // namespace

bool QRecursiveMutex::tryLock(int timeout) noexcept
{
    using Fn = bool (*)(QRecursiveMutex*, int);
    static const Fn real = qtFunction<Fn>("_ZN15QRecursiveMutex7tryLockEi");
    unsigned flags = tryFlags(timeout);
    __tsan_mutex_pre_lock(this, flags);
    const bool taken = insideQt([&] { return real(this, timeout); });
    if (!taken)
        flags |= __tsan_mutex_try_lock_failed;
    __tsan_mutex_post_lock(this, flags, 0);
    return taken;
}

void QRecursiveMutex::unlock() noexcept
{
    using Fn = void (*)(QRecursiveMutex*);
    static const Fn real = qtFunction<Fn>("_ZN15QRecursiveMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    insideQt([&] { real(this); return true; });
    __tsan_mutex_post_unlock(this, 0);
}

void QReadWriteLock::lockForRead()
{
    using Fn = void (*)(QReadWriteLock*);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock11lockForReadEv");
    annotatedLock(this, true, -1, [&] { real(this); return true; });
}

bool QReadWriteLock::tryLockForRead()
{
    using Fn = bool (*)(QReadWriteLock*);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock14tryLockForReadEv");
    return annotatedLock(this, true, 0, [&] { return real(this); });
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    using Fn = bool (*)(QReadWriteLock*, int);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock14tryLockForReadEi");
    return annotatedLock(this, true, timeout, [&] { return real(this, timeout); });
}

void QReadWriteLock::lockForWrite()
{
    using Fn = void (*)(QReadWriteLock*);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock12lockForWriteEv");
    annotatedLock(this, false, -1, [&] { real(this); return true; });
}

bool QReadWriteLock::tryLockForWrite()
{
    using Fn = bool (*)(QReadWriteLock*);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock15tryLockForWriteEv");
    return annotatedLock(this, false, 0, [&] { return real(this); });
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    using Fn = bool (*)(QReadWriteLock*, int);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock15tryLockForWriteEi");
    return annotatedLock(this, false, timeout, [&] { return real(this, timeout); });
}

void QReadWriteLock::unlock()
{
    using Fn = void (*)(QReadWriteLock*);
    static const Fn real = qtFunction<Fn>("_ZN14QReadWriteLock6unlockEv");
    bool read = false;
    for (auto it = t_readWriteLocks.end(); it != t_readWriteLocks.begin();) {
        --it;
        if (it->first == this) {
            read = it->second;
            t_readWriteLocks.erase(it);
            break;
        }
    }
    const unsigned flags = read ? __tsan_mutex_read_lock : 0u;
    __tsan_mutex_pre_unlock(this, flags);
    insideQt([&] { real(this); return true; });
    __tsan_mutex_post_unlock(this, flags);
}

// Waiting releases the mutex and takes it again inside Qt.
template <class Wait>
bool annotatedWait(QMutex* mutex, Wait&& wait)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    const bool woken = insideQt(wait);
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
    return woken;
}

bool QWaitCondition::wait(QMutex* mutex, QDeadlineTimer deadline)
{
    using Fn = bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer);
    static const Fn real = qtFunction<Fn>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    return annotatedWait(mutex, [&] { return real(this, mutex, deadline); });
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long time)
{
    using Fn = bool (*)(QWaitCondition*, QMutex*, unsigned long);
    static const Fn real = qtFunction<Fn>("_ZN14QWaitCondition4waitEP6QMutexm");
    return annotatedWait(mutex, [&] { return real(this, mutex, time); });
}

// A thread's last accesses happen before a wait() that saw it finish: the
// thread releases at its finished() signal (emitted on it, before Qt wakes
// the waiters), the waiter acquires when wait() returns true.
void QThread::start(Priority priority)
{
    using Fn = void (*)(QThread*, Priority);
    static const Fn real = qtFunction<Fn>("_ZN7QThread5startENS_8PriorityE");
    static const char* const key = "_vn_tsan_end";
    if (!property(key).toBool()) {
        setProperty(key, true);
        QObject::connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    using Fn = bool (*)(QThread*, QDeadlineTimer);
    static const Fn real = qtFunction<Fn>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

#endif
