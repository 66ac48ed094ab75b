/*
 * Holds a box of two ranges and narrows it by intersection. An empty result is marked by NaN in
 * all four bounds, and valid() tests for that mark, not for the order of the bounds.
 */
#include "VNOrthoRange.h"

#include "VNConstants.h"

#include <cmath>

namespace VNModel {

namespace {

// Higher minimum, lower maximum; true when the dimension is then empty.
bool clip(VNRange& range, const VNRange& other)
{
    if (other.min > range.min)
        range.min = other.min;
    if (other.max < range.max)
        range.max = other.max;
    // {0,10} clipped to {12,20} becomes {12,10}, which is empty; clipped to {10,20} it becomes the
    // single point {10,10}, which is not.
    return range.min > range.max;
}

} // namespace

VNOrthoRange::VNOrthoRange(const VNRange& reference, const VNRange& target)
    : reference(reference), target(target)
{
}

VNOrthoRange::VNOrthoRange(double referenceMin, double referenceMax, double targetMin,
                           double targetMax)
{
    reference.min = referenceMin;
    reference.max = referenceMax;
    target.min = targetMin;
    target.max = targetMax;
}

bool VNOrthoRange::contains(const VNOrthoRange& o) const
{
    return reference.contains(o.reference) && target.contains(o.target);
}

bool VNOrthoRange::rearrange()
{
    reference.check();
    return target.check();
}

bool VNOrthoRange::valid() const
{
    return !std::isnan(reference.min) && !std::isnan(reference.max)
        && !std::isnan(target.min) && !std::isnan(target.max);
}

bool VNOrthoRange::intersect(const VNOrthoRange& o)
{
    const bool emptyReference = clip(reference, o.reference);
    const bool emptyTarget = clip(target, o.target);
    if (emptyReference || emptyTarget) {
        // One empty dimension empties the whole box. The NaN bounds survive later clips, because
        // comparisons with NaN are false.
        reference.min = reference.max = VNNaN;
        target.min = target.max = VNNaN;
    }
    return valid();
}

} // namespace VNModel
