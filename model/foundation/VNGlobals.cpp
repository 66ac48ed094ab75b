/*
 * Defines the shared switches with their defaults: real hardware, normal mode, no warp.
 */
#include "VNGlobals.h"

const QString versionNumber = QStringLiteral("2.4.00.002");

bool isHardwareSim = false;
bool isDevVersion = false;
std::atomic<bool> s_warp{false};
std::atomic<qint64> s_warpScale{20};
QWidget* s_pMainWidget = nullptr;
