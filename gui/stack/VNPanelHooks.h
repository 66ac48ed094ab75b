// What the model reports to the user through the panel: the reason the
// program is stopped (SIGTERM) and file errors of split log files.
#pragma once

#include <QString>

namespace VNGui {

// Installs the panel's answers to the model's reports (once).
void installPanelHooks();
// The stop message: shown as an error for two seconds where someone can see
// it, else logged.
void showTermMessage(const QString& title, const QString& text);

} // namespace VNGui
