// The one engineering-mode gate of the panel: values of access level above 2
// and every parameter a screen reserves to engineering mode are edited only
// while the local unit's "general.eng_mode" is exactly "ON". Otherwise the
// warning "WARNING!" tells the user how to enter that mode and nothing
// changes.
#pragma once

class QString;
class QWidget;

namespace VNGui {

// Whether engineering mode is on.
bool engineeringModeOn();
// True when editing may go on; otherwise shows the warning over parent and
// returns false.
bool passEngModeGate(QWidget* parent);
// The gate of a value's access level: levels up to 2 always pass.
bool passEngModeGate(QWidget* parent, int accessLevel);
// The text of the cover over a table editable in engineering mode only: the
// words on a band of their own, so that they never run across a row's text.
QString engModeCoverText();

} // namespace VNGui
