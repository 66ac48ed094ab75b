#include "VNReadingText.h"

#include "VNAbstractSignal.h"
#include "VNSensor.h"

#include <cmath>

namespace VNGui {

const QString NO_READING_TEXT = QStringLiteral("---");

bool hasNoSample(VNModel::VNAbstractSignal* signal)
{
    if (!signal)
        return false;
    if (std::isnan(signal->getScaledValue()))
        return true;
    auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(signal->parent());
    return sensor && !sensor->hasProcessValue();
}

QString readingText(VNModel::VNAbstractSignal* signal)
{
    if (!signal || hasNoSample(signal))
        return NO_READING_TEXT;
    return signal->toString();
}

QMetaObject::Connection followSampleState(VNModel::VNAbstractSignal* signal, QObject* receiver,
                                          std::function<void()> refresh)
{
    auto* sensor = signal ? qobject_cast<VNModel::VNPIDSensor*>(signal->parent()) : nullptr;
    if (!sensor)
        return QMetaObject::Connection();
    return QObject::connect(sensor, &VNModel::VNPIDSensor::processValueChanged, receiver,
                            [refresh](bool) { refresh(); });
}

} // namespace VNGui
