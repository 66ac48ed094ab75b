// Thread sanitizer builds only (scripts/sanitize thread). Qt is compiled
// without the sanitizer, so it sees neither the locks inside Qt nor the
// hand-overs Qt makes between threads, and would report every access they
// order as a race. The definitions below take the place of Qt's for the
// program (its own symbols come first), call Qt's and tell the sanitizer
// what each did:
// - Qt's recursive mutex, read-write lock, wait condition and semaphore are
//   taken and released (Qt's plain QMutex is inline and tells it itself);
// - a QThread starts after what its starter did, and a wait() that saw it end
//   comes after all it did;
// - work handed to another thread's event loop (a posted event, a queued call
//   or signal, a timer's single shot, a deferred delete, an object moved) is
//   released where it is handed over and acquired where the event is
//   delivered;
// - work handed to a thread pool (QtConcurrent::run) starts after its
//   submission, and whoever sees a future finished comes after its work.
#if defined(__SANITIZE_THREAD__)

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QFutureWatcherBase>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// Whether a call comes from Qt's own libraries: a mutex they hold was taken
// where the sanitizer does not look, so their waits are not annotated.
static bool calledFromQt(const void* returnAddress)
{
    Dl_info info;
    return dladdr(returnAddress, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libQt6");
}

// Waiting releases the mutex and takes it again inside Qt.
template <class Wait>
bool annotatedWait(QMutex* mutex, const void* caller, Wait&& wait)
{
    if (calledFromQt(caller))
        return insideQt(wait);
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
    return annotatedWait(mutex, __builtin_return_address(0), [&] { return real(this, mutex, deadline); });
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long time)
{
    using Fn = bool (*)(QWaitCondition*, QMutex*, unsigned long);
    static const Fn real = qtFunction<Fn>("_ZN14QWaitCondition4waitEP6QMutexm");
    return annotatedWait(mutex, __builtin_return_address(0), [&] { return real(this, mutex, time); });
}

namespace {

// A thread's start has a key of its own: its end uses the object's address.
void* startKey(QThread* thread)
{
    return reinterpret_cast<char*>(thread) + sizeof(void*);
}

} // namespace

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
        QObject::connect(this, &QThread::started, this, [this] { __tsan_acquire(startKey(this)); },
                         Qt::DirectConnection);
        QObject::connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    }
    // The new thread comes after what this one did so far (Qt starts it
    // from its own code, where the sanitizer does not look).
    __tsan_release(startKey(this));
    real(this, priority);
}

// A thread seen to have ended (its owner may then skip wait()) comes after
// all it did.
bool QThread::isFinished() const
{
    using Fn = bool (*)(const QThread*);
    static const Fn real = qtFunction<Fn>("_ZNK7QThread10isFinishedEv");
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(const_cast<QThread*>(this));
    return finished;
}

bool QThread::isRunning() const
{
    using Fn = bool (*)(const QThread*);
    static const Fn real = qtFunction<Fn>("_ZNK7QThread9isRunningEv");
    const bool running = real(this);
    if (!running)
        __tsan_acquire(const_cast<QThread*>(this));
    return running;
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

// ---- Semaphores -------------------------------------------------------------

void QSemaphore::release(int n)
{
    using Fn = void (*)(QSemaphore*, int);
    static const Fn real = qtFunction<Fn>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    insideQt([&] { real(this, n); return true; });
}

void QSemaphore::acquire(int n)
{
    using Fn = void (*)(QSemaphore*, int);
    static const Fn real = qtFunction<Fn>("_ZN10QSemaphore7acquireEi");
    insideQt([&] { real(this, n); return true; });
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    using Fn = bool (*)(QSemaphore*, int);
    static const Fn real = qtFunction<Fn>("_ZN10QSemaphore10tryAcquireEi");
    const bool taken = insideQt([&] { return real(this, n); });
    if (taken)
        __tsan_acquire(this);
    return taken;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    using Fn = bool (*)(QSemaphore*, int, int);
    static const Fn real = qtFunction<Fn>("_ZN10QSemaphore10tryAcquireEii");
    const bool taken = insideQt([&] { return real(this, n, timeout); });
    if (taken)
        __tsan_acquire(this);
    return taken;
}

// ---- Events handed to another thread -----------------------------------------

namespace {

// Each object has a hand-over key: a signal it sends, a call queued to it, a
// deferred delete or a move release it; an event delivered to it (or a
// queued call of a signal it sent) acquires it. The key is the word after
// the object's virtual table pointer, which no lock uses.
void* objectKey(const QObject* object)
{
    return const_cast<char*>(reinterpret_cast<const char*>(object)) + sizeof(void*);
}

// Where a queued call's event keeps its sender. Qt's class is private: the
// place is found once by sending a queued signal between two objects and
// looking for the sender in the event delivered (-1 while looking, -2 when
// not found).
std::atomic<int> s_senderOffset{0};

std::atomic<char> s_poolKey{0};    // work submitted to a pool
std::atomic<char> s_futureKey{0};  // a future's results and end
std::atomic<char> s_futureStoreKey{0};  // a future's shared result store, counted

class SenderProbe : public QObject
{
public:
    const QObject* sender = nullptr;
    int offset = -2;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && offset < 0) {
            const char* base = reinterpret_cast<const char*>(event);
            for (int at = int(sizeof(QEvent)); at + int(sizeof(void*)) <= 96; at += int(sizeof(void*))) {
                const void* word = nullptr;
                std::memcpy(&word, base + at, sizeof word);
                if (word == sender) {
                    offset = at;
                    break;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

int senderOffset()
{
    int offset = s_senderOffset.load();
    if (offset != 0)
        return offset;
    int expected = 0;
    if (!s_senderOffset.compare_exchange_strong(expected, -1))
        return expected;
    QObject from;
    SenderProbe to;
    to.sender = &from;
    to.installEventFilter(&to);
    QObject::connect(&from, &QObject::objectNameChanged, &to, [] {}, Qt::QueuedConnection);
    from.setObjectName(QStringLiteral("probe"));
    QCoreApplication::sendPostedEvents(&to, QEvent::MetaCall);
    if (to.offset < 0)
        std::fprintf(stderr, "thread sanitizer hand-over shim: the sender of a queued call was not found\n");
    s_senderOffset.store(to.offset);
    return to.offset;
}

bool onEvent(void** data)
{
    const QObject* receiver = static_cast<const QObject*>(data[0]);
    QEvent* event = static_cast<QEvent*>(data[1]);
    if (!event)
        return false;
    __tsan_acquire(event);
    if (receiver)
        __tsan_acquire(objectKey(receiver));
    if (event->type() == QEvent::FutureCallOut)
        __tsan_acquire(&s_futureKey);
    if (event->type() == QEvent::MetaCall) {
        const int at = senderOffset();
        if (at > 0) {
            const QObject* sender = nullptr;
            std::memcpy(&sender, reinterpret_cast<const char*>(event) + at, sizeof sender);
            if (sender)
                __tsan_acquire(objectKey(sender));
        }
    }
    return false;  // delivered as usual
}

struct EventHook {
    EventHook() { QInternal::registerCallback(QInternal::EventNotifyCallback, &onEvent); }
};
const EventHook s_eventHook;

// A functor queued to another thread (invokeMethod, a single shot) is
// wrapped: it runs after what its caller did, and a caller blocked on it
// goes on after what it did.
class HandOver : public QtPrivate::QSlotObjectBase
{
public:
    HandOver(QtPrivate::QSlotObjectBase* inner, void* done) : QSlotObjectBase(&impl), m_inner(inner), m_done(done)
    {
        __tsan_release(&m_start);
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* h = static_cast<HandOver*>(self);
        switch (which) {
        case Destroy:
            // The last reference may go on either thread (Qt counts them
            // where the sanitizer does not look).
            __tsan_acquire(&h->m_start);
            h->m_inner->destroyIfLastRef();
            delete h;
            break;
        case Call: {
            __tsan_acquire(&h->m_start);
            h->m_inner->call(receiver, args);
            // Read before the release: the wrapper may go at once after it.
            void* done = h->m_done;
            if (done)
                __tsan_release(done);
            __tsan_release(&h->m_start);
            break;
        }
        case Compare:
            *ret = h->m_inner->compare(args);
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_inner;
    void* m_done;
    char m_start = 0;
};

} // namespace

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    using Fn = void (*)(QObject*, QEvent*, int);
    static const Fn real = qtFunction<Fn>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(event);
    if (receiver)
        __tsan_release(objectKey(receiver));
    real(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    using Fn = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const Fn real =
        qtFunction<Fn>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    char done = 0;
    auto* wrapped = new HandOver(slot, type == Qt::BlockingQueuedConnection ? &done : nullptr);
    const bool result = real(object, wrapped, type, ret);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(&done);
    return result;
}

bool QMetaObject::invokeMethod(QObject* obj, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument a0, QGenericArgument a1, QGenericArgument a2, QGenericArgument a3,
                               QGenericArgument a4, QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                               QGenericArgument a8, QGenericArgument a9)
{
    using Fn = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const Fn real = qtFunction<Fn>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_"
        "S7_S7_S7_S7_S7_S7_S7_S7_");
    if (obj)
        __tsan_release(objectKey(obj));
    const bool result = real(obj, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    if (obj && type == Qt::BlockingQueuedConnection)
        __tsan_acquire(objectKey(obj));
    return result;
}

bool QMetaMethod::invoke(QObject* object, Qt::ConnectionType type, QGenericReturnArgument ret, QGenericArgument a0,
                         QGenericArgument a1, QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                         QGenericArgument a5, QGenericArgument a6, QGenericArgument a7, QGenericArgument a8,
                         QGenericArgument a9) const
{
    using Fn = bool (*)(const QMetaMethod*, QObject*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const Fn real = qtFunction<Fn>(
        "_ZNK11QMetaMethod6invokeEP7QObjectN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS5_S5_S5_S5_"
        "S5_S5_S5_S5_S5_");
    if (object)
        __tsan_release(objectKey(object));
    const bool result = real(this, object, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    if (object && type == Qt::BlockingQueuedConnection)
        __tsan_acquire(objectKey(object));
    return result;
}

// A signal: its queued calls are delivered with its sender's key.
void QMetaObject::activate(QObject* sender, const QMetaObject* m, int localSignalIndex, void** argv)
{
    using Fn = void (*)(QObject*, const QMetaObject*, int, void**);
    static const Fn real = qtFunction<Fn>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    if (sender)
        __tsan_release(objectKey(sender));
    real(sender, m, localSignalIndex, argv);
    // The arguments of a queued call are copied inside: a delivery that
    // comes after the return sees them too.
    if (sender)
        __tsan_release(objectKey(sender));
}

void QMetaObject::activate(QObject* sender, int signalOffset, int localSignalIndex, void** argv)
{
    using Fn = void (*)(QObject*, int, int, void**);
    static const Fn real = qtFunction<Fn>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    if (sender)
        __tsan_release(objectKey(sender));
    real(sender, signalOffset, localSignalIndex, argv);
    // The arguments of a queued call are copied inside: a delivery that
    // comes after the return sees them too.
    if (sender)
        __tsan_release(objectKey(sender));
}

void QObject::deleteLater()
{
    using Fn = void (*)(QObject*);
    static const Fn real = qtFunction<Fn>("_ZN7QObject11deleteLaterEv");
    __tsan_release(objectKey(this));
    real(this);
}

void QObject::moveToThread(QThread* thread)
{
    using Fn = void (*)(QObject*, QThread*);
    static const Fn real = qtFunction<Fn>("_ZN7QObject12moveToThreadEP7QThread");
    __tsan_release(objectKey(this));
    real(this, thread);
}

void QTimer::singleShotImpl(int msec, Qt::TimerType timerType, const QObject* receiver,
                            QtPrivate::QSlotObjectBase* slotObj)
{
    using Fn = void (*)(int, Qt::TimerType, const QObject*, QtPrivate::QSlotObjectBase*);
    static const Fn real =
        qtFunction<Fn>("_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
    real(msec, timerType, receiver, new HandOver(slotObj, nullptr));
}

// ---- Thread pools and futures --------------------------------------------------

void QThreadPool::start(QRunnable* runnable, int priority)
{
    using Fn = void (*)(QThreadPool*, QRunnable*, int);
    static const Fn real = qtFunction<Fn>("_ZN11QThreadPool5startEP9QRunnablei");
    __tsan_release(&s_poolKey);
    real(this, runnable, priority);
}

bool QThreadPool::tryStart(QRunnable* runnable)
{
    using Fn = bool (*)(QThreadPool*, QRunnable*);
    static const Fn real = qtFunction<Fn>("_ZN11QThreadPool8tryStartEP9QRunnable");
    __tsan_release(&s_poolKey);
    return real(this, runnable);
}

// A plain function handed to a pool starts after its submission.
void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Fn = void (*)(QThreadPool*, std::function<void()>, int);
    static const Fn real = qtFunction<Fn>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    std::function<void()> wrapped = [f = std::move(functionToRun)] {
        __tsan_acquire(&s_poolKey);
        f();
    };
    __tsan_release(&s_poolKey);  // after the wrapper is made: its memory goes over too
    real(this, std::move(wrapped), priority);
}

bool QThreadPool::tryStart(std::function<void()> functionToRun)
{
    using Fn = bool (*)(QThreadPool*, std::function<void()>);
    static const Fn real = qtFunction<Fn>("_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    std::function<void()> wrapped = [f = std::move(functionToRun)] {
        __tsan_acquire(&s_poolKey);
        f();
    };
    __tsan_release(&s_poolKey);
    return real(this, std::move(wrapped));
}

// QtConcurrent's task asks whether it was cancelled before it runs.
bool QFutureInterfaceBase::isCanceled() const
{
    using Fn = bool (*)(const QFutureInterfaceBase*);
    static const Fn real = qtFunction<Fn>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    __tsan_acquire(&s_poolKey);
    return real(this);
}

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    using Fn = void (*)(QFutureInterfaceBase*, int, int);
    static const Fn real = qtFunction<Fn>("_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    __tsan_release(&s_futureKey);
    real(this, beginIndex, endIndex);
}

void QFutureInterfaceBase::reportFinished()
{
    using Fn = void (*)(QFutureInterfaceBase*);
    static const Fn real = qtFunction<Fn>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    __tsan_release(&s_futureKey);
    real(this);
}

// The copies of a future (the task's, the caller's, a watcher's) share one
// counted store of results; whichever copy lets go last clears it. The count
// lives inside Qt, so each letting go is told as a release and the last one,
// which then frees the results the others read, as an acquire.
bool QFutureInterfaceBase::derefT() const noexcept
{
    using Fn = bool (*)(const QFutureInterfaceBase*);
    static const Fn real = qtFunction<Fn>("_ZNK20QFutureInterfaceBase6derefTEv");
    __tsan_release(&s_futureStoreKey);
    const bool more = real(this);
    if (!more)
        __tsan_acquire(&s_futureStoreKey);
    return more;
}

bool QFutureInterfaceBase::isFinished() const
{
    using Fn = bool (*)(const QFutureInterfaceBase*);
    static const Fn real = qtFunction<Fn>("_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(&s_futureKey);
    return finished;
}

void QFutureInterfaceBase::waitForFinished()
{
    using Fn = void (*)(QFutureInterfaceBase*);
    static const Fn real = qtFunction<Fn>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    real(this);
    __tsan_acquire(&s_futureKey);
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    using Fn = void (*)(QFutureInterfaceBase*, int);
    static const Fn real = qtFunction<Fn>("_ZN20QFutureInterfaceBase13waitForResultEi");
    real(this, resultIndex);
    __tsan_acquire(&s_futureKey);
}

bool QFutureWatcherBase::isFinished() const
{
    using Fn = bool (*)(const QFutureWatcherBase*);
    static const Fn real = qtFunction<Fn>("_ZNK18QFutureWatcherBase10isFinishedEv");
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(&s_futureKey);
    return finished;
}

void QFutureWatcherBase::waitForFinished()
{
    using Fn = void (*)(QFutureWatcherBase*);
    static const Fn real = qtFunction<Fn>("_ZN18QFutureWatcherBase15waitForFinishedEv");
    real(this);
    __tsan_acquire(&s_futureKey);
}

#endif
