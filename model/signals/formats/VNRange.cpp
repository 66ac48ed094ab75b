/*
 * Interval arithmetic on a pair of bounds: a range is pushed forwards through operators and
 * functions, or pulled back from a result to an operand or argument. operation() and function()
 * choose the forward step, the two invert() overloads the backward one, and they rewrite the
 * object in place. Products and quotients share one hull helper; sine, cosine and the triangle
 * wave share another that uses mod() to find peaks and troughs inside the range. Scaling, power
 * and function steps may reverse the bounds, so they end in check(). In combine, invAdd and invSub
 * reversed bounds mean an empty result instead, and both become NaN.
 */
#include "VNRange.h"

#include "VNConstants.h"

#include <cmath>
#include <limits>
#include <utility>

namespace VNModel {

namespace {

// Period, peaks and troughs of the periodic functions, as the evaluator uses them.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kThreeHalfPi = 4.71238898038469;

// Hull of four products or quotients. The order of the comparisons decides
// which value wins when one of them is NaN (0 * inf, 0 / 0), so keep it.
void hullOf(double q1, double q2, double q3, double q4, double& lo, double& hi)
{
    // A comparison with NaN is false, so the else branches and the second pair win. For {0, 1} *
    // {2, inf} the products are NaN, 2, inf and 0: lo1 is NaN, lo2 is 0, and the result is {0,
    // inf}.
    double hi1, lo1, hi2, lo2;
    if (q1 > q2) {
        hi1 = q1;
        lo1 = q2;
    } else {
        hi1 = q2;
        lo1 = q1;
    }
    if (q3 < q4) {
        lo2 = q3;
        hi2 = q4;
    } else {
        lo2 = q4;
        hi2 = q3;
    }
    lo = lo2 > lo1 ? lo1 : lo2;
    hi = hi1 > hi2 ? hi1 : hi2;
}

// Whether the range, brought into one period by mod(2 pi), holds the point
// `at` (taken in [0, 2 pi)) plus some whole multiple of 2 pi. After mod the
// bounds lie in [-2 pi, 2 pi), so two candidates suffice.
bool holdsPeriodic(const VNRange& shifted, double at)
{
    // The second candidate serves ranges whose min went below 0: {-2, 1} misses 3/2 pi = 4.712,
    // but holds 4.712 - 6.283 = -1.571, the same point one period earlier.
    return shifted.contains(at) || shifted.contains(at - kTwoPi);
}

// The triangle wave of the "triang" function.
double triangle(double x)
{
    // t counts quarter periods: x = pi gives t = 2, on the falling side, and the result 2 - 2 = 0.
    const double t = std::fmod(x, kTwoPi) / kHalfPi;
    if (t <= 1)
        return t;
    if (t <= 3)
        return 2 - t;
    return t - 4;
}

void setNaN(VNRange& r)
{
    r.min = VNNaN;
    r.max = VNNaN;
}

void setFull(VNRange& r)
{
    r.min = -VNInfinity;
    r.max = VNInfinity;
}

// Image of a range shorter than a period under a periodic function f with
// its peaks at `peak` and troughs at `trough` (each within one period).
void periodicImage(VNRange& r, double (*f)(double), double peak, double trough)
{
    // The ends alone miss an extreme between them. For the sine of {1, 2} they give 0.841 and
    // 0.909, but the peak at 1.571 lies inside, so hi becomes 1.
    double lo = f(r.min);
    double hi = f(r.max);
    if (lo > hi)
        std::swap(lo, hi);
    // The shift is made on a copy, which serves only to look for the peak and trough; f has
    // already been taken at the unshifted bounds.
    VNRange shifted = r;
    shifted.mod(kTwoPi);
    if (holdsPeriodic(shifted, peak) && !(hi >= 1))
        hi = 1;
    if (holdsPeriodic(shifted, trough) && !(lo <= -1))
        lo = -1;
    r.min = lo;
    r.max = hi;
}

} // namespace

// Not VNInfinity: ranges are also fields of objects built during static
// initialisation, possibly before the program-wide constants exist.
VNRange::VNRange()
    : min(-std::numeric_limits<double>::infinity()), max(std::numeric_limits<double>::infinity())
{
}

VNRange::VNRange(double a, double b)
    : min(a), max(b)
{
    if (a > b) {
        min = b;
        max = a;
    }
}

// A NaN bound makes the comparison false, so such a range is left as it is and false is returned.
bool VNRange::check()
{
    if (min > max) {
        std::swap(min, max);
        return true;
    }
    return false;
}

bool VNRange::contains(double x) const
{
    return min <= x && x <= max;
}

// A range with a NaN bound is contained in no range, not even the full one, because both
// comparisons must hold.
bool VNRange::contains(const VNRange& r) const
{
    return r.min >= min && r.max <= max;
}

bool VNRange::intersects(const VNRange& r) const
{
    return r.min <= max && min <= r.max;
}

bool VNRange::merge(const VNRange* r)
{
    if (!r)
        return false;
    const double rMin = r->min;
    const double rMax = r->max;
    if (rMin < min)
        min = rMin;
    if (rMax > max) {
        max = rMax;
        return true;
    }
    return false;
}

bool VNRange::combine(const VNRange* r)
{
    if (!r)
        return false;
    const double rMin = r->min;
    const double rMax = r->max;
    if (rMin > min)
        min = rMin;
    if (rMax < max)
        max = rMax;
    // Bounds that crossed mean there is no common point: {0, 5} with {7, 9} gives min 7 and max 5.
    // Touching ranges are not empty: {0, 5} with {5, 9} leaves {5, 5} and returns false.
    if (min > max) {
        setNaN(*this);
        return true;
    }
    return false;
}

void VNRange::add(double x)
{
    min += x;
    max += x;
}

void VNRange::sub(double x)
{
    min -= x;
    max -= x;
}

bool VNRange::mult(double x)
{
    min *= x;
    max *= x;
    // A negative factor reverses the bounds: {1, 2} times -3 is first {-3, -6}, then exchanged to
    // {-6, -3}.
    return check();
}

bool VNRange::divide(double x)
{
    min /= x;
    max /= x;
    return check();
}

void VNRange::power(double p)
{
    // Must be read before the bounds are overwritten. An even power has its lowest value at 0,
    // between the ends: {-3, 2} squared gives 9 and 4, is exchanged to {4, 9}, and then min is
    // lowered to 0.
    const bool heldZero = min <= 0 && max >= 0;
    min = std::pow(min, p);
    max = std::pow(max, p);
    check();
    if (heldZero && min > 0)
        min = 0;
}

void VNRange::mod(double m)
{
    // The shift is a whole multiple of m: max minus its remainder.
    const double period = std::fabs(m);
    double rest = std::fmod(max, period);
    if (rest < 0)
        rest += period;
    if (rest >= period)  // a tiny negative remainder rounded up to the period
        rest -= period;
    // One shift serves both bounds, so the width is kept; reducing them separately could put min
    // above max. {5, 7} with 2 pi has rest 0.717 and shift 6.283 and becomes {-1.283, 0.717}.
    const double shift = max - rest;
    min -= shift;
    max = rest;
}

void VNRange::add(const VNRange* r)
{
    const double lo = min + r->min;
    const double hi = max + r->max;
    min = lo;
    max = hi;
}

void VNRange::sub(const VNRange* r)
{
    // The smallest difference pairs min with the largest subtrahend: {1, 2} - {0, 5} is {-4, 2}.
    // Both results are computed before either bound is written, so r may even be this range.
    const double lo = min - r->max;
    const double hi = max - r->min;
    min = lo;
    max = hi;
}

void VNRange::mult(const VNRange* r)
{
    // The four products are passed by value, so they are finished before hullOf writes min and max
    // through its references.
    hullOf(min * r->max, max * r->min, max * r->max, min * r->min, min, max);
}

void VNRange::divide(const VNRange* r)
{
    hullOf(min / r->max, max / r->min, max / r->max, min / r->min, min, max);
}

bool VNRange::invAdd(const VNRange* r)
{
    // The smallest k limits u from below and the largest from above. With k in {1, 2} and r = {0,
    // 10}, u lies in {-1, 8}. When k is wider than r, as {0, 20} is, the bounds cross and no u
    // fits every k.
    const double lo = r->min - min;
    const double hi = r->max - max;
    min = lo;
    max = hi;
    if (min > max) {
        setNaN(*this);
        return true;
    }
    return false;
}

bool VNRange::invSub(const VNRange* r)
{
    // u - k stays in r for every k of this range: u - min <= r.max and
    // u - max >= r.min.
    const double lo = r->min + max;
    // Uses the old min, so the bounds are assigned only afterwards. With k in {1, 2} and r = {0,
    // 10} the result is {2, 11}.
    const double hi = r->max + min;
    min = lo;
    max = hi;
    if (min > max) {
        setNaN(*this);
        return true;
    }
    return false;
}

void VNRange::invMult(const VNRange* r)
{
    // Unlike invAdd this is the hull of the quotients, with no test for an empty result: k in {1,
    // 2} and r = {0, 10} give {0, 10}, although u = 10 stays in r only for k = 1. The argument
    // order matches divide() with r as the left operand, which keeps the same NaN outcome.
    hullOf(r->min / max, r->max / min, r->max / max, r->min / min, min, max);
}

void VNRange::invDivide(const VNRange* r)
{
    hullOf(r->min * max, r->max * min, max * r->max, r->min * min, min, max);
}

void VNRange::operation(Operation_t op, const VNRange& r)
{
    // There is no default branch: an operator without a case would leave the range unchanged, as
    // OP_QUERY and OP_ALTERNATIVE do.
    switch (op) {
    case OP_REPLACE:
    case OP_REQUEST:
        min = r.min;
        max = r.max;
        break;
    case OP_ADD:
        add(&r);
        break;
    case OP_SUB:
        sub(&r);
        break;
    case OP_MULT:
        mult(&r);
        break;
    case OP_DIV:
        divide(&r);
        break;
    case OP_GREATER:
    case OP_SMALLER:
    case OP_GREATER_EQUAL:
    case OP_SMALLER_EQUAL:
    case OP_DIFFERENT:
    case OP_EQUAL:
    case OP_AND:
    case OP_OR:
        setFull(*this);
        break;
    case OP_SEQUENCE:
        merge(&r);
        break;
    case OP_QUERY:
    case OP_ALTERNATIVE:
        break;
    }
}

void VNRange::invert(Operation_t op, const VNRange& r)
{
    switch (op) {
    case OP_ADD:
        invAdd(&r);
        break;
    case OP_SUB:
        invSub(&r);
        break;
    case OP_MULT:
        invMult(&r);
        break;
    case OP_DIV:
        invDivide(&r);
        break;
    default:
        break;
    }
}

void VNRange::function(Function_t fn, double p)
{
    switch (fn) {
    case FN_ABS: {
        double lo = std::fabs(min);
        double hi = std::fabs(max);
        if (lo > hi)
            std::swap(lo, hi);
        // Zero inside the range is the lowest absolute value, whatever the ends give: {-3, 2}
        // yields 3 and 2, exchanged to {2, 3}, and then becomes {0, 3}.
        if (min <= 0 && 0 <= max)
            lo = 0;
        min = lo;
        max = hi;
        break;
    }
    case FN_DIF: {
        const double width = max - min;
        min = 0;
        max = width;
        break;
    }
    case FN_PERC:
        min = 0;
        max = 1;
        break;
    case FN_ACTIVE:
    case FN_INACTIVE:
    case FN_DELAY:
    case FN_WAIT:
    case FN_IF:
    case FN_WHEN:
    case FN_WHILE:
    case FN_USER:
        setFull(*this);
        break;
    case FN_LOG:
        min = std::log10(min);
        max = std::log10(max);
        break;
    case FN_LN:
        min = std::log(min);
        max = std::log(max);
        break;
    case FN_EXP:
        min = std::exp(min);
        max = std::exp(max);
        break;
    case FN_POW:
        // The function's own value is p^(x - 1).
        min = std::pow(p, min - 1);
        // For p between 0 and 1 the power falls as x grows, and the check() at the end restores
        // the order: p = 0.5 turns {1, 3} into 1 and 0.25, then {0.25, 1}.
        max = std::pow(p, max - 1);
        break;
    case FN_SIN:
        // More than a full period reaches every value of the sine. This also catches infinite
        // widths, whose ends have no sine; a NaN width fails the test and the NaN bounds pass
        // through the other branch.
        if (max - min > kTwoPi) {
            min = -1;
            max = 1;
        } else {
            periodicImage(*this, [](double x) { return std::sin(x); }, kHalfPi, kThreeHalfPi);
        }
        break;
    case FN_COS:
        if (max - min > kTwoPi) {
            min = -1;
            max = 1;
        } else {
            periodicImage(*this, [](double x) { return std::cos(x); }, 0, kPi);
        }
        break;
    case FN_TAN:
        if (max - min > kTwoPi) {
            setFull(*this);
        } else {
            VNRange shifted = *this;
            shifted.mod(kTwoPi);
            // The tangent rises steadily between its poles, so the end values are the image only
            // when no pole lies inside. {2, 4} gives about {-2.185, 1.158}, while {1, 2} holds
            // pi/2 and becomes the full range.
            if (holdsPeriodic(shifted, kHalfPi) || holdsPeriodic(shifted, kThreeHalfPi)) {
                setFull(*this);
            } else {
                min = std::tan(min);
                max = std::tan(max);
            }
        }
        break;
    case FN_ASIN:
        min = std::asin(min);
        max = std::asin(max);
        break;
    case FN_ACOS: {
        // The arc cosine falls as its argument grows, so the old max gives the new min. The local
        // is needed because max is overwritten before min.
        const double lo = std::acos(max);
        max = std::acos(min);
        min = lo;
        break;
    }
    case FN_ATAN:
        min = std::atan(min);
        max = std::atan(max);
        break;
    case FN_TRIANG:
        if (max - min > kTwoPi) {
            min = -1;
            max = 1;
        } else {
            periodicImage(*this, triangle, kHalfPi, kThreeHalfPi);
        }
        break;
    case FN_RESET:
    case FN_ACTIVATE:
    case FN_DEACTIVATE:
        min = 0;
        max = 0;
        break;
    case FN_RAND:
        min = -1;
        max = 1;
        break;
    case FN_NONE:
    case FN_MAX:
    case FN_MIN:
    case FN_AVG:
    case FN_ROLLAVG:
    case FN_MEDIAN:
    case FN_SLOPE:
    case FN_STABLE:
    case FN_ASSIGN:
    case FN_BUTTERWORTH:
    case FN_POLY:
    case FN_DISPLAY:
    case FN_CUSTOM:
    case FN_RECORD:
        break;
    }
    check();
}

void VNRange::invert(Function_t fn, double p)
{
    switch (fn) {
    case FN_ABS:
        // Once 0 is allowed as a result, arguments of either sign up to |max| qualify: {0, 3}
        // becomes {-3, 3}. A min above 0 leaves the range as it is.
        if (min <= 0) {
            min = -std::fabs(max);
        }
        break;
    case FN_DIF: {
        const double width = max - min;
        min = 0;
        max = width;
        break;
    }
    case FN_LOG:
        min = std::pow(10.0, min);
        max = std::pow(10.0, max);
        break;
    case FN_LN:
        min = std::exp(min);
        max = std::exp(max);
        break;
    case FN_EXP:
        min = std::log(min);
        max = std::log(max);
        break;
    case FN_TAN:
        min = std::atan(min);
        max = std::atan(max);
        break;
    case FN_ASIN:
        // The inverse of an arc function is the forward function, so its handling of peaks,
        // troughs and poles applies here too; p has no influence on these cases.
        function(FN_SIN, p);
        break;
    case FN_ACOS:
        function(FN_COS, p);
        break;
    case FN_ATAN:
        function(FN_TAN, p);
        break;
    case FN_SIN:
        // The angles of one period whose sine lies in the range.
        if (min > -1 && max < 1) {
            min = std::asin(min);
            max = std::asin(max);
        } else if (min > -1 && max >= 1) {
            // The sine stays at or above min from a up to pi - a, around the peak: {0.5, 1} gives
            // about {0.524, 2.618}.
            const double a = std::asin(min);
            min = a;
            max = kPi - a;
        } else if (min <= -1 && max < 1) {
            // The mirrored case around the trough: {-1, 0} gives a = 0 and the angles {pi, 2 pi},
            // where the sine is not positive. A max below -1 has no arc sine and makes both bounds
            // NaN.
            const double a = std::asin(max);
            min = kPi - a;
            max = kTwoPi + a;
        } else if (min <= -1 && max >= 1) {
            setFull(*this);
        } else {
            // A NaN bound: the undefined range stays undefined.
            setNaN(*this);
        }
        break;
    case FN_POW:
        // y = p^(x - 1) gives x = 1 + ln y / ln p.
        min = 1 + std::log(min) / std::log(p);
        // Undoes the forward step: with p = 2 the range {1, 4} returns to {1, 3}. For p between 0
        // and 1, ln p is negative and the bounds come out reversed until check() below.
        max = 1 + std::log(max) / std::log(p);
        break;
    case FN_ACTIVE:
    case FN_INACTIVE:
    case FN_DELAY:
    case FN_WAIT:
    case FN_IF:
    case FN_WHEN:
    case FN_WHILE:
    case FN_RESET:
    case FN_ACTIVATE:
    case FN_DEACTIVATE:
    case FN_USER:
        setFull(*this);
        break;
    case FN_NONE:
    case FN_MAX:
    case FN_MIN:
    case FN_AVG:
    case FN_ROLLAVG:
    case FN_MEDIAN:
    case FN_SLOPE:
    case FN_STABLE:
    case FN_PERC:
    case FN_COS:
    case FN_TRIANG:
    case FN_ASSIGN:
    case FN_BUTTERWORTH:
    case FN_POLY:
    case FN_RAND:
    case FN_DISPLAY:
    case FN_CUSTOM:
    case FN_RECORD:
        break;
    }
    check();
}

} // namespace VNModel
