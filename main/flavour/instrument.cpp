// The instrument program (and its tests, benchmarks and fuzz targets).
#include "VNGlobals.h"
extern const bool isPcVersion = false;
