// Bringing the remote interface into line with the unit's communication
// settings. The settings screen's Apply and the start-up use this one path;
// the screen adds remote mode and the messages, a headless unit runs it
// alone.
#pragma once

#include <QString>

namespace VNModel {
class VNAbstractUnit;
}

namespace VNStartup {

enum CommsOutcome_t {
    COMMS_LOCAL = 0,            // no remote interface: the dispatcher went local
    COMMS_OPENED = 1,           // the interface was (re)opened and the dispatcher started
    COMMS_OPEN_FAILED = 2,      // it could not be opened: stopped, "comms.mode" "Local" in memory
    COMMS_PROTOCOL_SET = 3,     // same interface, the protocol (re)selected
    COMMS_PROTOCOL_FAILED = 4,  // same interface, the protocol was refused
};

// Applies "comms.mode" and "comms.protocol" of unit, given the mode and
// protocol applied before: "None", "Local" or a text that names no interface
// send the dispatcher local; a changed mode (or a changed protocol on GPIB)
// stops the dispatcher, opens the interface of the mode from the unit's
// server parameters and starts the dispatcher; otherwise the protocol is
// selected again. When the interface cannot be opened, the dispatcher is
// stopped and the unit's mode goes back to "Local" in memory (the stored
// settings keep the user's choice, so the next start tries again).
CommsOutcome_t applyCommsSettings(VNModel::VNAbstractUnit* unit, const QString& previousMode,
                                  const QString& previousProtocol);

} // namespace VNStartup
