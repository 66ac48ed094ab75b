// Timed try-lock of the shared model objects. A locker that cannot get the
// mutex within its time-out marks the mutex contended (the holder reports its
// own stack when it lets go, with thread debugging on), counts the time-out
// and logs it once per holding, naming the work of the waiting thread and of
// the holder (VNThreadWork). What it does then depends on the mutex and the
// locker:
// - a mutex made with Timeout::Wait (a value's or a signal's own lock) is a
//   lock the caller must hold: a time-out is a fault in the lock order, and
//   the locker goes on waiting, so that the caller never touches the guarded
//   state without it;
// - any other mutex (a device's pass lock, the class lock of the signal
//   clock) is only tried: the caller learns from isLocked() that it did not
//   get it and leaves the guarded state alone (a busy device skips a pass);
//   a locker made with OnTimeout::WaitOn waits on for it as for a value's.
//
// Value locks and device locks: no thread waits for a device's lock while it
// holds a value's lock (a device's pass holds its device lock and waits for
// the value locks of its signals). The lockers count the value locks each
// thread holds; work that needs a device's lock and is reached under a value
// lock (a device's slot called as a value publishes or an attribute
// announces inside another value's set) is handed to afterValueLocks(),
// which runs it once the thread has let go of its last value lock, before
// the set that led to it returns to its caller.
//
// A device's set-up (setUp(): a slot that remakes what the device's pass
// uses, its signals, equations or card settings) needs its device lock and
// never goes on without it: it waits for the lock, as long as it takes, only
// where the wait cannot close a cycle, that is while its thread holds no
// value lock and no other device lock or the class lock (QSmartMutex::Kind). Reached with such a lock held (a value publishing, a
// signal's assign(), a pass, the signal clock) it is handed over, and runs
// once the thread has let go of them all: after the set when only value
// locks were held, after the pass or the clock's walk otherwise. A set-up
// nested in another of the same device runs at once under the lock it
// already holds. Every holder of a device lock so waits only for value locks
// (taken in the order of the graph) or for nothing: no cycle.
#pragma once

#include <QPointer>
#include <QRecursiveMutex>
#include <atomic>
#include <functional>

class QObject;

class QSmartMutex : public QRecursiveMutex
{
public:
    enum class Timeout { GiveUp, Wait };
    // A device's lock or the class lock: taken before value locks, and no
    // set-up waits for a device's lock while its thread holds one (see
    // MutexTryLocker::setUp). Other locks (a parser's, the alarm log's) are
    // held across no wait for these.
    enum class Kind { Other, DeviceOrClass };
    QSmartMutex() = default;
    explicit QSmartMutex(Timeout onTimeout, Kind kind = Kind::Other)
        : waitOnTimeout(onTimeout == Timeout::Wait), deviceOrClass(kind == Kind::DeviceOrClass)
    {
    }
    std::atomic<bool> contended{false};
    const bool waitOnTimeout = false;
    const bool deviceOrClass = false;
    // The holder as its outermost MutexTryLocker recorded it, for the report
    // of a locker that waited in vain: the work its thread named and the
    // thread's id. holdDepth is touched only by the thread holding the mutex.
    std::atomic<const char*> holderWork{nullptr};
    std::atomic<int> holderThread{0};
    int holdDepth = 0;
    // Set by the first locker that timed out while the present holder holds
    // it: one report per holding.
    std::atomic<bool> reported{false};
};

// Names the work of the calling thread for the length of a scope (a unit's
// pass, a remote command, a file save): a lock time-out names the work of
// both threads. The text must live for the whole program (a literal).
class VNThreadWork
{
public:
    explicit VNThreadWork(const char* what);
    ~VNThreadWork();
    VNThreadWork(const VNThreadWork&) = delete;
    VNThreadWork& operator=(const VNThreadWork&) = delete;
    // The innermost work the calling thread named; null when none.
    static const char* current();

private:
    const char* m_previous;
};

class MutexTryLocker
{
public:
    static constexpr int DefaultTimeout = 200;
    // What a locker does when the time-out passes on a mutex that is only
    // tried: as the mutex says (give up), or wait on (reported once).
    enum class OnTimeout { AsTheMutex, WaitOn };

    MutexTryLocker(QSmartMutex* mutex, QObject* owner = nullptr, int timeout = DefaultTimeout,
                   OnTimeout onTimeout = OnTimeout::AsTheMutex);
    ~MutexTryLocker();
    MutexTryLocker(const MutexTryLocker&) = delete;
    MutexTryLocker& operator=(const MutexTryLocker&) = delete;

    // How long a locker given this time-out waits before it goes on without
    // the lock (longer in the thread sanitizer's build, where everything
    // runs slower).
    static int effectiveTimeout(int timeout)
    {
#if defined(__SANITIZE_THREAD__)
        // Instrumented code runs many times slower: a holder that takes a
        // few milliseconds would make waiters give up and go on unlocked, and
        // the thread sanitizer would report each such pass.
        if (timeout > 0)
            return timeout * 25;
#endif
        return timeout;
    }

    // Releases early; the destructor then does nothing more.
    void unlock();
    bool isLocked() const { return m_locked; }

    // Time-outs since the program started, of every locker (a test reads
    // it before and after what it drives: any rise is a fault).
    static int timeouts();

    // Whether the calling thread holds a value's lock (a mutex made with
    // Timeout::Wait) through a locker.
    static bool holdsValueLock();
    // Runs work now when the calling thread holds no value lock, otherwise
    // as soon as it has let go of the last one (in the order given).
    static void afterValueLocks(std::function<void()> work);
    // For a slot that waits for its object's device lock: false when the
    // thread holds no value lock (the slot goes on); otherwise call(object)
    // is handed to afterValueLocks (not run when the object is gone by
    // then) and true (the slot returns):
    //   if (MutexTryLocker::laterWithoutValueLocks(this, [x](Group* g) { g->slot(x); }))
    //       return;
    template <class Object, class Call>
    static bool laterWithoutValueLocks(Object* object, Call call)
    {
        if (!holdsValueLock())
            return false;
        QPointer<Object> guard(object);
        afterValueLocks([guard, call] {
            if (guard)
                call(guard.data());
        });
        return true;
    }

    // Runs work under mutex (owner's device lock) as a device's set-up, as
    // described above, now or once the calling thread holds no value lock and
    // no other device or class lock; then afterwards, without the lock. Work
    // handed over is dropped when owner is gone by then. what names the work
    // for a lock time-out's report (a literal).
    static void setUp(QSmartMutex* mutex, QObject* owner, const char* what, std::function<void()> work,
                      std::function<void()> afterwards = {});
    // The same for a device being built, which no pass nor any other thread
    // reaches yet: its lock is free, so work runs at once, holding it, and
    // set-ups of the device nested in it too.
    static void setUpAtOnce(QSmartMutex* mutex, QObject* owner, const char* what, std::function<void()> work);
    // Whether the calling thread holds a device's lock or the class lock
    // through a locker.
    static bool holdsOtherLock();

private:
    void release();
    void taken(QObject* owner);
    void reportTimeout(QObject* owner, int timeout, bool waiting);

    QSmartMutex* m_mutex;
    bool m_locked;
    bool m_valueLock = false;
    bool m_otherLock = false;
};
