// The desktop program calvane-desktop (and its tests).
#include "VNGlobals.h"
extern const bool isPcVersion = true;
