// A unit's passes held for the life of the object (a pass under way ends
// first) and resumed after; nothing for a unit that makes none. The
// self-tests hold them while they read or write what the passes write (the
// cards' files, a heater's output).
#pragma once

#include "VNAbstractUnit.h"

class VNPassesHeld
{
public:
    explicit VNPassesHeld(VNModel::VNAbstractUnit* unit)
    {
        if (!unit || !unit->isAcquiring())
            return;
        unit->stop();
        unit->waitForPass();
        m_unit = unit;
    }
    ~VNPassesHeld()
    {
        if (m_unit)
            m_unit->start();
    }
    VNPassesHeld(const VNPassesHeld&) = delete;
    VNPassesHeld& operator=(const VNPassesHeld&) = delete;

private:
    VNModel::VNAbstractUnit* m_unit = nullptr;
};
