// A channel: one numbered slot of the instrument's display showing a device
// and, usually, one of its signals (the sense signal). What a channel shows
// is stored in the unit attribute "channel.N"; the channel object carries
// the resolved device and signal for the screens and announces every change
// with channelChanged(). Channels belong to their unit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace VNModel {

class VNAbstractDevice;
class VNAbstractSignal;

class VNChannel : public QObject
{
    Q_OBJECT

public:
    explicit VNChannel(int number);

    int getNumber() const { return m_number; }
    VNAbstractDevice* getDevice() const;
    VNAbstractSignal* getSense() const;
    QString getSenseName() const { return m_senseName; }

    void setDevice(VNAbstractDevice* device);
    void setSense(VNAbstractSignal* signal);
    void configureChannel(VNAbstractDevice* device, VNAbstractSignal* signal);
    void refresh();

    // "None" without a device; the sense signal's device part and type
    // abbreviation; else the device nickname.
    QString getSenseTitle() const;
    // The heater and gas flow of the device's control loop (sensors with
    // loops come with the sensor classes; until then none).
    VNAbstractDevice* getHeater() const;
    bool hasHeater() const { return getHeater() != nullptr; }
    QString getHeaterName() const;
    VNAbstractDevice* getGasFlow() const;
    bool hasGasFlow() const { return getGasFlow() != nullptr; }
    QString getGasFlowName() const;

signals:
    void channelChanged();

public slots:
    void sensorTypeChanged();
    void sensorSignalsChanged();
    void deviceNameChanged(const QString& name);

private:
    int m_number;
    QPointer<VNAbstractDevice> m_device;
    QString m_senseName;
    QPointer<VNAbstractSignal> m_sense;
};

} // namespace VNModel
