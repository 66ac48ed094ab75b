/*
 * Drives a timer from one of two clocks. In real time the owner's startTimer and killTimer are
 * used in the owner's thread; in model time a started timer sits in a shared list that advance()
 * searches for the next deadline. start() picks the clock by the global flag and notes the choice
 * in m_model, which tells stop() how to undo it. One lock guards the list, the flag and the model
 * clock, and it is released before an event goes to an owner.
 */
#include "VNModelTimer.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

namespace VNModel {

namespace {

QMutex s_lock;
bool s_modelTime = false;
qint64 s_now = 0;
int s_nextModelId = 0x40000000;
QList<VNModelTimer*> s_modelTimers;

} // namespace

VNModelTimer::~VNModelTimer()
{
    stop();
}

void VNModelTimer::start(int ms, QObject* owner)
{
    if (!owner)
        return;
    {
        QMutexLocker lock(&s_lock);
        if (s_modelTime) {
            // A restart within model time keeps its id, even after a stop, so an owner that
            // compares ids still matches.
            if (!m_model || m_id.load() == 0)
                m_id = ++s_nextModelId;
            m_model = true;
            m_owner = owner;
            m_interval = std::max(0, ms);
            m_due = s_now + m_interval;
            m_active = true;
            if (!s_modelTimers.contains(this))
                s_modelTimers << this;
            return;
        }
        if (m_model) {
            // Model time has ended under this timer.
            s_modelTimers.removeAll(this);
            m_model = false;
            // Cleared here because disarm() would otherwise hand the model id to killTimer.
            m_id = 0;
        }
    }
    m_owner = owner;
    m_active = true;
    if (QThread::currentThread() == owner->thread())
        arm(ms);
    else
        QMetaObject::invokeMethod(owner, [this, ms] { arm(ms); }, Qt::QueuedConnection);
}

void VNModelTimer::arm(int ms)
{
    // A stop that came between the request and now wins.
    if (!m_active.load() || !m_owner)
        return;
    // Without this a restart would leave the old system timer firing beside the new one.
    disarm();
    m_id = m_owner->startTimer(std::max(0, ms), Qt::PreciseTimer);
}

void VNModelTimer::disarm()
{
    const int id = m_id.exchange(0);
    if (id > 0 && m_owner)
        m_owner->killTimer(id);
}

void VNModelTimer::stop()
{
    m_active = false;
    {
        QMutexLocker lock(&s_lock);
        if (m_model) {
            s_modelTimers.removeAll(this);
            return;
        }
    }
    if (!m_owner || m_id.load() == 0)
        return;
    // The queued call tests m_active again, since a later start() may have overtaken the stop.
    if (QThread::currentThread() == m_owner->thread())
        disarm();
    else
        QMetaObject::invokeMethod(m_owner, [this] { if (!m_active.load()) disarm(); }, Qt::QueuedConnection);
}

void VNModelTimer::setModelTime(bool on)
{
    QMutexLocker lock(&s_lock);
    s_modelTime = on;
    s_now = 0;
    for (VNModelTimer* t : std::as_const(s_modelTimers))
        t->m_active = false;
    s_modelTimers.clear();
}

bool VNModelTimer::isModelTime()
{
    QMutexLocker lock(&s_lock);
    return s_modelTime;
}

qint64 VNModelTimer::now()
{
    QMutexLocker lock(&s_lock);
    return s_now;
}

// From 0 with an interval of 40, advance(100) fires at 40 and 80, finds the next deadline at 120
// and leaves the clock at 100. Equal deadlines go in list order. A zero interval still steps by 1,
// or the loop would never end.
void VNModelTimer::advance(qint64 ms)
{
    qint64 end;
    {
        QMutexLocker lock(&s_lock);
        end = s_now + std::max<qint64>(0, ms);
    }
    for (;;) {
        VNModelTimer* next = nullptr;
        QObject* owner = nullptr;
        int id = 0;
        {
            QMutexLocker lock(&s_lock);
            for (VNModelTimer* t : std::as_const(s_modelTimers)) {
                if (t->m_due <= end && (!next || t->m_due < next->m_due))
                    next = t;
            }
            if (!next) {
                s_now = end;
                return;
            }
            s_now = std::max(s_now, next->m_due);
            // Repeats until stopped or restarted, like a basic timer.
            next->m_due = s_now + std::max<qint64>(1, next->m_interval);
            owner = next->m_owner;
            id = next->m_id.load();
        }
        // Sent without the lock, because the handler may call start() or stop(), which take it.
        QTimerEvent event(id);
        QCoreApplication::sendEvent(owner, &event);
    }
}

} // namespace VNModel
