// Program-wide switches and values set by start-up and read everywhere.
#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

class QWidget;

extern const QString versionNumber;

extern bool isHardwareSim;  // "-sim": hardware is simulated
extern bool isDevVersion;   // "-dev": development mode
extern const bool isPcVersion;  // true in calvane-desktop, false in calvane (main/flavour/)

// "-warp" may come in the second pass over the arguments, when the unit's
// thread already reads the clock: both are atomic.
extern std::atomic<bool> s_warp;       // "-warp": the signal clock runs on simulated time
extern std::atomic<qint64> s_warpScale;  // warp factor of the signal clock
constexpr int s_scanInterval = 10;  // period of the model clock in ms

extern QWidget* s_pMainWidget;  // the splash screen, parent of self-test dialogs
