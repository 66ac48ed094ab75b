// Identifiers of shims, shim groups and the shim-supply mode; plain integers
// that travel in queued signals.
#pragma once

namespace VNModel {

typedef int VNShimId;
typedef int VNShimGroupId;
typedef int VNShimPsuMode;

} // namespace VNModel
