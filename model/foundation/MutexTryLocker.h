// Timed try-lock of the shared model objects. A locker that cannot get the
// mutex within its time-out marks the mutex contended (the holder reports its
// own stack when it lets go, with thread debugging on) and counts the
// time-out. What it does then depends on the mutex:
// - a mutex made with Timeout::Wait (a value's or a signal's own lock) is a
//   lock the caller must hold: a time-out is a fault in the lock order, which
//   is logged, and the locker goes on waiting, so that the caller never
//   touches the guarded state without it;
// - any other mutex (a device's pass lock, the class lock of the signal
//   clock) is only tried: the caller learns from isLocked() that it did not
//   get it and leaves the guarded state alone (a busy device skips a pass).
#pragma once

#include <QRecursiveMutex>
#include <atomic>

class QObject;

class QSmartMutex : public QRecursiveMutex
{
public:
    enum class Timeout { GiveUp, Wait };
    QSmartMutex() = default;
    explicit QSmartMutex(Timeout onTimeout) : waitOnTimeout(onTimeout == Timeout::Wait) {}
    std::atomic<bool> contended{false};
    const bool waitOnTimeout = false;
};

class MutexTryLocker
{
public:
    static constexpr int DefaultTimeout = 200;

    MutexTryLocker(QSmartMutex* mutex, QObject* owner = nullptr, int timeout = DefaultTimeout);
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

private:
    void release();
    void reportTimeout(QObject* owner, int timeout);

    QSmartMutex* m_mutex;
    bool m_locked;
};
