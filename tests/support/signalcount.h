// Counts a signal that another thread emits (a unit's passes, the Modbus
// driver's poll cycles) where the test reads the count. A QSignalSpy appends
// to its list on the emitting thread while the test reads that list: a race.
// Here the emitting thread adds one to an atomic count, at the emission.
#pragma once

#include <QObject>

#include <atomic>

namespace vntest {

class SignalCount : public QObject
{
public:
    template <class Sender, class Signal>
    SignalCount(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this] { ++m_count; }, Qt::DirectConnection);
    }

    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

} // namespace vntest
