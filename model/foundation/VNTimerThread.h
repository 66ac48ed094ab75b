// A timer may be started and stopped only in the thread it lives in: one
// stopped from another thread goes on running (Qt only warns).
#pragma once

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace VNModel {

// Stops timer at once in its own thread, else at its thread's next turn.
inline void stopInItsThread(QTimer* timer)
{
    if (!timer)
        return;
    if (timer->thread() == QThread::currentThread())
        timer->stop();
    else
        QMetaObject::invokeMethod(timer, qOverload<>(&QTimer::stop), Qt::QueuedConnection);
}

} // namespace VNModel
