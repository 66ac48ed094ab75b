// Whether a value has a reading: a signal has none until its first value (a
// sample from its hardware, a set, a computed update). Until then its text is
// that of a NaN reading, whatever number it holds, and the remote readers
// answer it as missing, so that a signal's initial value is never taken for
// a measurement. Values that are no signals always have one.
#pragma once

namespace VNModel {

class VNValue;

bool hasReading(const VNValue* value);

} // namespace VNModel
