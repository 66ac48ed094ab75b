// How the panel shows a value that is not a reading: a NaN or infinite
// value (no set point, no rate limit), a signal of a sensor that has had no
// reading since it started, or no value at all shows "---" and never a
// number such as 0 K or "nanK".
#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace VNModel {
class VNAbstractSignal;
class VNFormat;
class VNValue;
}

namespace VNGui {

extern const QString NO_READING_TEXT;

// Whether signal has no sample to show yet, or awaits its first value (a
// set point nobody gave yet); false for a null signal.
bool hasNoSample(VNModel::VNAbstractSignal* signal);
// Whether value is an instrument's (bound to a remote unit's link) that
// does not answer: its last value may no longer be the instrument's.
bool fromSilentInstrument(VNModel::VNValue* value);
// After a setting of value typed or picked on a screen: when its
// instrument does not answer the setting was not sent (its link refuses
// it); the user is told so over parent and true is returned.
bool tellIfNotSent(QWidget* parent, VNModel::VNValue* value);
// The signal's own text of its value, or NO_READING_TEXT.
QString readingText(VNModel::VNAbstractSignal* signal);
// The value's own text (a signal's as readingText), or NO_READING_TEXT for
// no value and for a number that is not finite.
QString valueText(VNModel::VNValue* value);
// x in format (general notation with 6 digits without one), or
// NO_READING_TEXT when x is not finite.
QString numberText(VNModel::VNFormat* format, double x);
// A name as a technician reads it on the panel: a key's underscores as
// spaces, a capital first letter, and the unit of format in brackets after
// it ("temperature_limit" in kelvin: "Temperature limit (K)"); no unit for
// a list, a date or a name that already carries one.
QString captionOf(const QString& name, VNModel::VNFormat* format);
// Calls refresh (in receiver's thread) whenever the sensor behind signal
// takes its first reading or loses it: a reading equal to the last one is
// not announced by the signal, so "---" would otherwise stay. The returned
// connection is invalid when signal belongs to no sensor.
QMetaObject::Connection followSampleState(VNModel::VNAbstractSignal* signal, QObject* receiver,
                                          std::function<void()> refresh);

} // namespace VNGui
