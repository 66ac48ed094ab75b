// What the model reports to the user through the panel: the reason the
// program is stopped (SIGTERM) and file errors of split log files; and the
// screens' side of the model's interfaces (its prompts to the operator).
#pragma once

#include <QString>

namespace VNGui {

// Installs the panel's answers to the model's reports (once), and registers
// the screens with the model.
void installPanelHooks();
// Registers the screens' implementations of the model's interfaces (once):
// every program with screens calls it after making its application object.
void registerWithModel();
// The stop message: shown as an error for two seconds where someone can see
// it, else logged.
void showTermMessage(const QString& title, const QString& text);

} // namespace VNGui
