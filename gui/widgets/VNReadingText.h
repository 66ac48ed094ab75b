// How the panel shows a reading that has not been taken yet: a NaN value,
// or a signal of a sensor that has had no reading since it started, shows
// "---" and never a number such as 0 K.
#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>

class QObject;

namespace VNModel {
class VNAbstractSignal;
}

namespace VNGui {

extern const QString NO_READING_TEXT;

// Whether signal has no sample to show yet (false for a null signal).
bool hasNoSample(VNModel::VNAbstractSignal* signal);
// The signal's own text of its value, or NO_READING_TEXT.
QString readingText(VNModel::VNAbstractSignal* signal);
// Calls refresh (in receiver's thread) whenever the sensor behind signal
// takes its first reading or loses it: a reading equal to the last one is
// not announced by the signal, so "---" would otherwise stay. The returned
// connection is invalid when signal belongs to no sensor.
QMetaObject::Connection followSampleState(VNModel::VNAbstractSignal* signal, QObject* receiver,
                                          std::function<void()> refresh);

} // namespace VNGui
