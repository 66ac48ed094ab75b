/*
 * Defines the interface's virtual destructor, which does no work itself.
 */
#include "VNTrendWindows.h"

namespace VNModel {

VNTrendWindows::~VNTrendWindows() = default;

} // namespace VNModel
