/*
 * Ties a display channel to a device and one of its signals, and announces changes with
 * channelChanged. Heater and gas flow are not stored but looked up through the sensor on each
 * call. When a sensor rebuilds its signals, the channel finds its signal again by the stored full
 * name.
 */
#include "VNChannel.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNTemperatureSensor.h"

namespace VNModel {

VNChannel::VNChannel(int number) : QObject(nullptr), m_number(number) {}

VNAbstractDevice* VNChannel::getDevice() const
{
    return m_device.data();
}

VNAbstractSignal* VNChannel::getSense() const
{
    return m_sense.data();
}

// The early return keeps the same device from being connected twice. The old device is
// disconnected first, or its changes would still reach this channel.
void VNChannel::setDevice(VNAbstractDevice* device)
{
    if (device == m_device)
        return;
    if (m_device)
        disconnect(m_device.data(), nullptr, this, nullptr);
    m_device = device;
    if (device)
        connect(device, &VNAbstractDevice::nicknameChanged, this, &VNChannel::deviceNameChanged,
                Qt::DirectConnection);
    // A temperature sensor rebuilds its signals when its type changes.
    if (auto* sensor = qobject_cast<VNTemperatureSensor*>(device)) {
        connect(sensor, &VNPIDSensor::sensorTypeChanged, this, &VNChannel::sensorTypeChanged);
        connect(sensor, &VNPIDSensor::signalsChanged, this, &VNChannel::sensorSignalsChanged);
    }
    emit channelChanged();
}

void VNChannel::setSense(VNAbstractSignal* signal)
{
    if (signal == m_sense)
        return;
    // The name is kept beside the pointer because it outlives a rebuild of the signals. A null
    // signal clears it, leaving nothing to search for later.
    m_sense = signal;
    m_senseName = signal ? signal->getName(NF_FULL_NAME) : QString();
    emit channelChanged();
}

// Emits once more even if neither setter saw a change, so listeners refresh in any case and may be
// told up to three times.
void VNChannel::configureChannel(VNAbstractDevice* device, VNAbstractSignal* signal)
{
    setDevice(device);
    setSense(signal);
    emit channelChanged();
}

void VNChannel::refresh()
{
    emit channelChanged();
}

QString VNChannel::getSenseTitle() const
{
    if (!m_device)
        return G_NONE;
    if (m_sense)
        return m_sense->getName(NF_UNIT_TYPE);
    return m_device->getNickname(false);
}

VNAbstractDevice* VNChannel::getHeater() const
{
    // The heater the loop has paired: asking the loop to pair one would
    // refresh the channels, whose tiles ask here again.
    auto* sensor = qobject_cast<VNPIDSensor*>(m_device.data());
    VNControlLoopCfg* loop = sensor ? sensor->getControlLoop() : nullptr;
    return loop ? loop->pairedHeater() : nullptr;
}

VNAbstractDevice* VNChannel::getGasFlow() const
{
    auto* sensor = qobject_cast<VNPIDSensor*>(m_device.data());
    return sensor ? sensor->getGasFlow() : nullptr;
}

QString VNChannel::getHeaterName() const
{
    VNAbstractDevice* heater = getHeater();
    return heater ? heater->getNickname(false) : G_NONE;
}

QString VNChannel::getGasFlowName() const
{
    VNAbstractDevice* flow = getGasFlow();
    return flow ? flow->getNickname(false) : G_NONE;
}

void VNChannel::sensorTypeChanged()
{
    sensorSignalsChanged();
}

// Looks up the stored name among the device's new signals. If the primary signal steps in,
// setSense stores its name, so the earlier choice is not restored by a later rebuild.
void VNChannel::sensorSignalsChanged()
{
    if (m_senseName.isEmpty() || !m_device) {
        setSense(nullptr);
        return;
    }
    VNAbstractSignal* signal = m_device->getSignalByName(m_senseName);
    // The sensor's main reading when the stored signal is gone.
    if (!signal) {
        if (auto* sensor = qobject_cast<VNSensor*>(m_device.data()))
            signal = sensor->getPrimarySignal();
    }
    setSense(signal);
}

void VNChannel::deviceNameChanged(const QString& name)
{
    Q_UNUSED(name);
    emit channelChanged();
}

} // namespace VNModel
