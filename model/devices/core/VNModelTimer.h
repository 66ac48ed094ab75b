// A repeating timer that delivers QTimerEvent to its owner, like QBasicTimer,
// but that may be started and stopped from any thread: the owner's own
// thread arms it (a start from another thread is passed there queued), while
// isActive() answers at once in every thread.
//
// Model time: after setModelTime(true) newly started timers run on a clock of
// their own that only advance() moves; each due timeout is delivered in
// deadline order with now() at its deadline, so a handler that restarts its
// timer counts from the exact moment it fired. Tests use this; the program
// never switches it on.
#pragma once

#include <QtGlobal>

#include <atomic>

class QObject;

namespace VNModel {

class VNModelTimer
{
public:
    VNModelTimer() = default;
    ~VNModelTimer();
    VNModelTimer(const VNModelTimer&) = delete;
    VNModelTimer& operator=(const VNModelTimer&) = delete;

    // (Re)starts with the interval; the owner receives the timer events.
    void start(int ms, QObject* owner);
    void stop();
    bool isActive() const { return m_active.load(); }
    // The id the owner's timer events carry; 0 while not armed.
    int timerId() const { return m_id.load(); }

    // ---- Model time -----------------------------------------------------------------
    // Switches model time on (the clock restarts at 0) or off.
    static void setModelTime(bool on);
    static bool isModelTime();
    static qint64 now();
    // Moves the model clock forward by ms, delivering every timeout on the way.
    static void advance(qint64 ms);

private:
    void arm(int ms);   // in the owner's thread
    void disarm();

    QObject* m_owner = nullptr;
    std::atomic<bool> m_active{false};
    std::atomic<int> m_id{0};
    bool m_model = false;
    qint64 m_due = 0;
    qint64 m_interval = 0;
};

} // namespace VNModel
