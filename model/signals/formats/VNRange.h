// Closed numeric interval {min, max} of the signal model: valid ranges of
// values and attributes, editor limits, and the interval arithmetic of
// equations (forwards through operators and built-in functions, and back).
//
// A value type: copy it freely. Arithmetic follows IEEE rules; a bound from an
// undefined operation (0 * inf, 0 / 0, log of a negative number, ...) becomes
// NaN and is carried along. A range whose two bounds are NaN is the empty or
// undefined range: it contains nothing and intersects nothing.
#pragma once

#include "VNEquationTypes.h"

namespace VNModel {

class VNRange
{
public:
    // The full range {-inf, +inf}.
    VNRange();
    // {a, b}, the bounds exchanged when a > b.
    VNRange(double a, double b);

    // Exchanges the bounds when min > max; true when it did.
    bool check();

    bool contains(double x) const;
    // Whether r lies inside this range (closed bounds).
    bool contains(const VNRange& r) const;
    // Whether the two closed intervals meet (touching counts).
    bool intersects(const VNRange& r) const;

    // Widens this range to the hull of both; true when max grew.
    bool merge(const VNRange* r);
    // Narrows this range to the intersection; an empty intersection leaves
    // both bounds NaN and returns true.
    bool combine(const VNRange* r);

    // Arithmetic with a number.
    void add(double x);
    void sub(double x);
    bool mult(double x);    // true when the bounds had to be exchanged
    bool divide(double x);  // true when the bounds had to be exchanged
    void power(double p);
    // Shifts both bounds by the one whole multiple of m that brings max into [0, m).
    void mod(double m);

    // Arithmetic with another range; this range is the left operand.
    void add(const VNRange* r);
    void sub(const VNRange* r);
    void mult(const VNRange* r);
    void divide(const VNRange* r);  // a divisor holding 0 gets no special treatment

    // Inverse arithmetic: this range is the known operand k, r the range the
    // result must keep; this range becomes the range of the other operand u.
    bool invAdd(const VNRange* r);     // u + k in r for every k; true when empty
    bool invSub(const VNRange* r);     // u - k in r for every k; true when empty
    void invMult(const VNRange* r);    // u * k: r divided by k
    void invDivide(const VNRange* r);  // u / k: r multiplied by k

    // This range (the accumulated value before an operator node) becomes the
    // range after the node, r being the range of the node's operand.
    void operation(Operation_t op, const VNRange& r);
    // Inverse of an operator ("+", "-", "*", "/"); other operators change nothing.
    void invert(Operation_t op, const VNRange& r);
    // This range (of a function's argument) becomes the range of its result;
    // p is the numeric parameter of the node (used by "pow").
    void function(Function_t fn, double p);
    // This range (of a function's result) becomes the range of its argument.
    void invert(Function_t fn, double p);

    double min;
    double max;
};

} // namespace VNModel
