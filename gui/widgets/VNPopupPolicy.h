// Whether someone can answer the panel's popups. On the offscreen platform
// and while the unit runs headless for remote use nobody can: popups are then
// not shown (messages are logged, questions and pickers answer Cancel, the
// keyboard cancels its input). Tests that tap popups switch them on.
#pragma once

#include <Qt>

namespace VNGui {

// The window kind of every popup: a popup window without a frame (the panel
// has no window decorations; a frame would move the popup off its place).
constexpr Qt::WindowFlags POPUP_WINDOW_FLAGS = Qt::Popup | Qt::FramelessWindowHint;

bool popupsAnswerable();
// -1: decided by the platform and the headless flag (the default); 0: never;
// 1: always.
void setPopupsAnswerable(int state);
// Set by the screen manager of a unit that runs headless ("mode" "remote").
void setPanelHeadless(bool headless);
bool isPanelHeadless();

} // namespace VNGui
