// The unit thread and its acquisition tick, the state texts, and the
// unit-wide signal logging.
#include "VNAbstractUnit.h"

#include "VNAbstractDevice.h"
#include "VNCommsHal.h"
#include "VNInterface.h"
#include "VNControlLoopCfg.h"
#include "VNSensor.h"
#include "VNTimerThread.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNUTFCodec.h"

#include <QElapsedTimer>

#include <algorithm>

namespace VNModel {

// The unit's thread is started once and runs until the unit goes: stop()
// and start() pause and resume its tick. Ended and started again, a thread is
// a new system thread, and Qt's objects that live in it (the tick's timer,
// whatever a pass made there) keep pointing at the first one's storage,
// which is gone once the system reuses it: the timer's next start or tick
// then crashes.
void VNAbstractUnit::start()
{
    // Made here, on the starting thread, not in run(): the interface emits
    // onConnect from the thread that opens or closes it, and a connection made
    // while another thread emits is ordered only by Qt's own lock.
    if (m_interface && m_interface->interface())
        connect(m_interface.data(), &VNInterface::onConnect, this, &VNAbstractUnit::onConnectChange,
                Qt::UniqueConnection);
    const bool paused = m_paused.exchange(false);
    if (m_acquisitionTimer.thread() != this) {
        run();
        return;
    }
    if (!isRunning()) {
        QThread::start(QThread::InheritPriority);
        return;
    }
    // Running already: a start after a stop begins again as the first one
    // did; otherwise there is nothing to do.
    if (paused)
        QMetaObject::invokeMethod(&m_acquisitionTimer, [this] { begin(); }, Qt::QueuedConnection);
}

void VNAbstractUnit::stop()
{
    // At once for the ticks to come; the timer itself stops in its thread.
    m_paused.store(true);
    stopInItsThread(&m_acquisitionTimer);
}

bool VNAbstractUnit::isAcquiring() const
{
    return !m_paused.load() && (isRunning() || m_acquisitionTimer.thread() != this);
}

void VNAbstractUnit::waitForPass()
{
    if (QThread::currentThread() == this)
        return;
    QMutexLocker pass(&m_passLock);
}

bool VNAbstractUnit::waitForNextPass(int timeoutMs)
{
    if (QThread::currentThread() == m_acquisitionTimer.thread() || !isAcquiring() ||
        m_state.load() != STATE_CONNECTED)
        return false;
    const quint64 begun = m_passesBegun.load();
    QElapsedTimer waited;
    waited.start();
    while (m_passesEnded.load() <= begun) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
    return true;
}

void VNAbstractUnit::tick()
{
    m_sinceTick.start();
    if (m_shortenedTick) {
        // The period counts from here on.
        m_shortenedTick = false;
        m_acquisitionTimer.setInterval(m_timerInterval.load());
    }
    if (!m_paused.load()) {
        VNThreadWork work("a unit's pass");
        executeAcquisition();
    }
}

void VNAbstractUnit::applyNewPeriod()
{
    const int period = m_timerInterval.load();
    if (!m_acquisitionTimer.isActive() || !m_sinceTick.isValid()) {
        m_shortenedTick = false;
        m_acquisitionTimer.setInterval(period);
        return;
    }
    const qint64 left = std::max<qint64>(0, qint64(period) - m_sinceTick.elapsed());
    if (left >= period) {
        m_shortenedTick = false;
        m_acquisitionTimer.start(period);
        return;
    }
    m_shortenedTick = true;
    m_acquisitionTimer.start(int(left));
}

void VNAbstractUnit::begin()
{
    // A remote unit whose connection is open keeps its state across a pause
    // (polling stops while files are queued for the instrument): the window
    // goes on showing it, and its connection handler alone changes it.
    const bool open = m_interface && m_interface->interface() && m_interface->interface()->isOpen();
    if (m_state.load() != STATE_DISCOVERING && !(hasInterface() && open))
        m_state.store(hasInterface() ? STATE_DISCONNECTED : STATE_CONNECTED);
    if (m_interface && m_interface->interface()) {
        VNAbstractInterface* transport = m_interface->interface();
        if (!transport->isOpen() && transport->opensAtStart()) {
            // Connecting on start is asked for as Connect asks for it.
            m_connectAsked.store(true);
            m_connectWanted.store(true);
            m_interface->requestOpenInterface();
        }
    }
    if (m_acquisitionTimer.thread() == QThread::currentThread())
        m_acquisitionTimer.setInterval(m_timerInterval.load());
    m_shortenedTick = false;
    m_sinceTick.start();
    m_acquisitionTimer.start();
}

void VNAbstractUnit::run()
{
    begin();
    if (m_acquisitionTimer.thread() == QThread::currentThread() && QThread::currentThread() == this) {
        exec();
        m_acquisitionTimer.stop();
    }
}

void VNAbstractUnit::setTimerInterval(int ms)
{
    m_timerInterval.store(ms);
    // A timer's properties may be touched only in the thread it lives in:
    // once a unit thread has ended, they point into that thread's freed
    // storage, and a tick run from another thread (a test, a caller that
    // drives the unit itself) must leave them alone.
    if (m_acquisitionTimer.thread() == QThread::currentThread()) {
        m_shortenedTick = false;
        m_acquisitionTimer.setInterval(ms);
    }
}

int VNAbstractUnit::wallPeriod(int ms)
{
    // Under "-warp" the passes run as much faster as the signal clock.
    if (!s_warp || s_warpScale <= 1)
        return ms;
    return int(std::max<qint64>(1, ms / s_warpScale));
}

void VNAbstractUnit::executeAcquisition()
{
    const int period = wallPeriod(m_heartbeat.load());
    if (period != m_timerInterval.load())
        setTimerInterval(period);

    switch (m_state.load()) {
    case STATE_CONNECTED: {
        if (hasInterface() && !remoteAnswers())
            break;
        // Devices removed meanwhile are deleted only once this pass is over.
        QMutexLocker pass(&m_passLock);
        m_passesBegun.fetch_add(1);
        QElapsedTimer round;
        round.start();
        // A loop tripped with "AOFF" turns every loop's heater off from this
        // tick on; it ends when that loop releases.
        const QList<VNControlLoopCfg*> loops = controlLoops();
        bool allOff = false;
        for (VNControlLoopCfg* loop : loops)
            allOff = allOff || (loop->isHotLimitTripped() && loop->isHotLimitAllOff());
        m_hotAllOff = allOff;
        for (VNControlLoopCfg* loop : loops) {
            loop->setAllHeatersOff(m_hotAllOff);
            loop->setAllFlowsOff(m_coldAllOff);
        }
        for (const QPointer<VNAbstractDevice>& device : getDevices()) {
            if (!device)
                continue;
            device->executeAcquisition();
            device->processAlarms(0xFFFFFFFFu);
        }
        m_passesEnded.fetch_add(1);
        if (hasInterface())
            emit acquired(int(round.elapsed()));
        break;
    }
    default:
        executeRemoteState(m_state.load());
        break;
    }
}

QList<VNControlLoopCfg*> VNAbstractUnit::controlLoops() const
{
    QList<VNControlLoopCfg*> loops;
    for (const QPointer<VNAbstractDevice>& device : getDevices())
        if (auto* sensor = qobject_cast<VNPIDSensor*>(device.data()))
            if (VNControlLoopCfg* loop = sensor->getControlLoop())
                loops << loop;
    return loops;
}

QString VNAbstractUnit::getState() const
{
    const int state = m_state.load();
    if (state < 0 || state >= ms_connectionStates.size())
        return QString();
    if (state == STATE_CONNECTED && m_notAnswering.load())
        return QStringLiteral("Not answering");
    if (state == STATE_LOADING_DATABASE && m_commsHal) {
        const int waiting = m_commsHal->pending(0);
        if (waiting > 0)
            return ms_connectionStates.at(state) + QLatin1Char('(') + QString::number(waiting) + QLatin1Char(')');
    }
    return ms_connectionStates.at(state);
}

void VNAbstractUnit::log(bool on, QString directory)
{
    if (directory.isEmpty())
        directory = m_attributes.value(GUI_CFG_LOG_CFG_FILE) + QLatin1Char('/');
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        if (device)
            device->logSignals(on, directory);
    }
    m_logging = on;
}

void VNAbstractUnit::loadHistory(QString directory)
{
    if (directory.isEmpty())
        directory = m_attributes.value(GUI_CFG_LOG_CFG_FILE) + QLatin1Char('/');
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        if (device)
            device->loadSignalsHistory(directory);
    }
}

} // namespace VNModel
