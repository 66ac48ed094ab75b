// The order of the class lock of values and a device's lock, tried the way a
// status reply takes them: on a thread of its own the probe takes the class
// lock (VNValue::ms_mutex) and, whenever it finds the device's lock busy,
// waits for that lock while it keeps the class lock. Code that holds the
// device's lock and then waits for the class lock meets it there: a plain
// wait shows as the probe's 20 s wait running out, a timed try (which goes on
// without the lock) as the class lock marked contended.
#pragma once

#include "MutexTryLocker.h"
#include "VNValue.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

namespace vntest {

class LockOrderProbe
{
public:
    explicit LockOrderProbe(QSmartMutex* deviceLock) : m_deviceLock(deviceLock)
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
        m_started.acquire();
    }
    ~LockOrderProbe() { stop(); }
    LockOrderProbe(const LockOrderProbe&) = delete;
    LockOrderProbe& operator=(const LockOrderProbe&) = delete;

    // Returns once the probe waits for the device's lock, which the caller
    // holds, with the class lock in its hand.
    void waitUntilWaiting() { m_waiting.acquire(); }
    // Ends the probe; true when nothing waited for the class lock while the
    // probe waited for the device's lock.
    bool stop()
    {
        if (m_thread) {
            m_stop = true;
            m_thread->wait();
            m_thread.reset();
        }
        return !m_inverted;
    }
    // How often the probe found the device's lock busy and waited for it.
    int waits() const { return m_waits; }

private:
    void run()
    {
        m_started.release();
        while (!m_stop) {
            VNModel::VNValue::ms_mutex.lock();
            if (m_deviceLock->tryLock(0)) {
                m_deviceLock->unlock();
                VNModel::VNValue::ms_mutex.unlock();
                QThread::usleep(200);
                continue;
            }
            ++m_waits;
            m_waiting.release();
            const bool taken = m_deviceLock->tryLock(20000);
            if (taken)
                m_deviceLock->unlock();
            if (!taken || VNModel::VNValue::ms_mutex.contended.exchange(false))
                m_inverted = true;
            VNModel::VNValue::ms_mutex.unlock();
            // One finding is enough: each costs the other thread its wait.
            if (m_inverted)
                return;
        }
    }

    QSmartMutex* m_deviceLock;
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_started;
    QSemaphore m_waiting;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_inverted{false};
    std::atomic<int> m_waits{0};
};

} // namespace vntest
