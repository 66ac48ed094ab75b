// Counts a signal that another thread emits (a unit's passes, the Modbus
// driver's poll cycles) where the test reads the count. A QSignalSpy appends
// to its list on the emitting thread while the test reads that list: a race.
// Here each emission is handed to the test's thread (a queued call), which
// counts it: nothing of the counter is touched on the emitting thread, also
// when the count is made while that thread already runs (the connection's
// slot is then written and read on two threads that only Qt's own, unseen,
// lock orders) or when the counter goes while an emission is under way. The
// count follows as the test's thread runs events (QTRY_*, qWait).
#pragma once

#include <QObject>

namespace vntest {

class SignalCount : public QObject
{
public:
    template <class Sender, class Signal>
    SignalCount(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this] { ++m_count; }, Qt::QueuedConnection);
    }

    int count() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace vntest
