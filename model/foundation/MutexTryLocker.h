// Timed try-lock of the shared model objects. A locker that cannot get the
// mutex within its time-out lets the caller go on without it, marks the mutex
// contended, and the holder reports its own stack when it lets go.
#pragma once

#include <QRecursiveMutex>
#include <atomic>

class QObject;

class QSmartMutex : public QRecursiveMutex
{
public:
    QSmartMutex() = default;
    std::atomic<bool> contended{false};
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

private:
    void release();

    QSmartMutex* m_mutex;
    bool m_locked;
};
