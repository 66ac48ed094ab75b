// What a unit asks of its touch panel: to follow a display setting changed
// in the model (on the panel or remotely). The screens register their panel
// at start; a program without one only stores the settings.
#pragma once

#include "VNRegistered.h"

namespace VNModel {

class VNAbstractUnit;

class VNDisplayPanel : public VNRegistered<VNDisplayPanel>
{
public:
    virtual ~VNDisplayPanel();

    // The unit's "brightness" setting changed: the backlight follows it
    // where the unit has a panel.
    virtual void brightnessChanged(VNAbstractUnit* unit) = 0;
};

} // namespace VNModel
