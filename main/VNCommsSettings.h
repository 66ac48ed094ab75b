// Bringing the remote interface into line with the unit's communication
// settings, as the settings screen's apply does; start-up runs it once.
#pragma once

#include <QString>

namespace VNModel {
class VNAbstractUnit;
}

namespace VNStartup {

// Applies "comms.mode" and "comms.protocol" of unit, given the mode and
// protocol applied before: "None" and "Local" send the dispatcher local;
// a changed mode (or a changed protocol on GPIB) stops the dispatcher, opens
// the interface of the mode from the unit's server parameters and starts the
// dispatcher; a changed protocol alone switches the parser. When the
// interface cannot be opened, the dispatcher is stopped, the unit's mode goes
// back to "Local" (in memory; the stored settings keep the user's choice) and
// false is returned.
bool applyCommsSettings(VNModel::VNAbstractUnit* unit, const QString& previousMode,
                        const QString& previousProtocol);

} // namespace VNStartup
