// A box of two ranges: the range of a reference quantity and the range of a
// target quantity. The working shape of the range synthesis of equations.
#pragma once

#include "VNRange.h"

namespace VNModel {

class VNOrthoRange
{
public:
    // Both dimensions the full range.
    VNOrthoRange() = default;
    VNOrthoRange(const VNRange& reference, const VNRange& target);
    // The four bounds exactly as given (not ordered): a box built from bounds
    // that cross is empty, which intersect() reports.
    VNOrthoRange(double referenceMin, double referenceMax, double targetMin, double targetMax);

    // Whether o lies inside this box in both dimensions (closed bounds).
    bool contains(const VNOrthoRange& o) const;
    // Orders reference, then target; true when target was exchanged.
    bool rearrange();
    // True when none of the four bounds is NaN.
    bool valid() const;
    // Clips both dimensions to o; an empty dimension leaves all four bounds
    // NaN. Returns valid() of the result.
    bool intersect(const VNOrthoRange& o);

    VNRange reference;
    VNRange target;
};

} // namespace VNModel
