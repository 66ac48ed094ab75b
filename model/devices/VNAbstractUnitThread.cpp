// The unit thread and its acquisition tick, the state texts, and the
// unit-wide signal logging.
#include "VNAbstractUnit.h"

#include "VNAbstractDevice.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

namespace VNModel {

void VNAbstractUnit::start()
{
    if (m_acquisitionTimer.thread() == this)
        QThread::start(QThread::InheritPriority);
    else
        run();
}

void VNAbstractUnit::stop()
{
    exit(0);
    // A timer in the unit thread is stopped by run() when the loop ends.
    if (m_acquisitionTimer.thread() == QThread::currentThread())
        m_acquisitionTimer.stop();
}

void VNAbstractUnit::run()
{
    if (m_state.load() != STATE_DISCOVERING)
        m_state.store(hasInterface() ? STATE_DISCONNECTED : STATE_CONNECTED);
    m_acquisitionTimer.start();
    if (m_acquisitionTimer.thread() == QThread::currentThread() && QThread::currentThread() == this) {
        exec();
        m_acquisitionTimer.stop();
    }
}

void VNAbstractUnit::executeAcquisition()
{
    const int period = m_heartbeat.load();
    if (period != m_acquisitionTimer.interval())
        m_acquisitionTimer.setInterval(period);

    switch (m_state.load()) {
    case STATE_CONNECTED: {
        m_hotAllOff = false;
        m_coldAllOff = false;
        // Control loops join the passes with the sensor classes.
        for (const QPointer<VNAbstractDevice>& device : getDevices()) {
            if (!device)
                continue;
            device->executeAcquisition();
            device->processAlarms(0xFFFFFFFFu);
        }
        break;
    }
    default:
        // The remote states come with the remote units.
        break;
    }
}

QString VNAbstractUnit::getState() const
{
    const int state = m_state.load();
    if (state < 0 || state >= ms_connectionStates.size())
        return QString();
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
