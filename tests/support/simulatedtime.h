// The model clock on simulated time for the length of a scope: every tick
// of the clock (VNAbstractSignal::timeScan) advances model time by one
// second.
#pragma once

#include "VNGlobals.h"

namespace vntest {

class SimulatedTime
{
public:
    SimulatedTime() : m_warp(s_warp), m_scale(s_warpScale)
    {
        s_warp = true;
        s_warpScale = 1000 / s_scanInterval;
    }
    ~SimulatedTime()
    {
        s_warp = m_warp;
        s_warpScale = m_scale;
    }
    SimulatedTime(const SimulatedTime&) = delete;
    SimulatedTime& operator=(const SimulatedTime&) = delete;

private:
    bool m_warp;
    qint64 m_scale;
};

} // namespace vntest
