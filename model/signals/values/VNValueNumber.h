// The number a value holds is written by the thread that acquires or sets it
// (a unit thread, the signal clock, a remote handler) and read by screens,
// equations and remote handlers in other threads without a lock. Every access
// goes through these two: one whole relaxed atomic store or load, a plain
// move on the targets, so no reader ever races a writer.
#pragma once

namespace VNModel {

inline void storeNumber(double& target, double value)
{
    __atomic_store(&target, &value, __ATOMIC_RELAXED);
}

inline double loadNumber(const double& source)
{
    double value;
    __atomic_load(&source, &value, __ATOMIC_RELAXED);
    return value;
}

} // namespace VNModel
