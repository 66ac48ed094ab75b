/*
 * Checks interval arithmetic on VNRange and on the two-dimensional VNOrthoRange with Qt Test data
 * tables. A slot ending in _data fills a table, then the slot of the same base name runs once per
 * row and reads its values by column name through QFETCH; only the last test has no table.
 * Operands and expected results are mostly built with raw(), which keeps reversed or NaN bounds,
 * and results are compared through COMPARE_RANGE, which takes two NaN bounds as equal. An empty
 * range is the pair {NaN, NaN} and the full range runs from -Inf to Inf. The methods under test
 * change their object in place, so a test that needs the original afterwards works on a copy.
 */
#include "testmain.h"

#include "VNOrthoRange.h"
#include "VNRange.h"

#include <QTest>

#include <cmath>
#include <limits>

using VNModel::VNOrthoRange;
using VNModel::VNRange;

// Lets QVariant carry these types, which addColumn and QFETCH rely on. The macro specializes a Qt
// template, so it has to stand outside any namespace and before the first use of the types.
Q_DECLARE_METATYPE(VNModel::VNRange)
Q_DECLARE_METATYPE(VNModel::VNOrthoRange)

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.141592653589793;

// A range with its bounds exactly as given (the constructor would order them).
VNRange raw(double lo, double hi)
{
    // Overwrites both bounds after construction, so raw(5, 2) really stays {5, 2}. The tests of
    // check() need such unordered input.
    VNRange r;
    r.min = lo;
    r.max = hi;
    return r;
}

// These constants use Inf, NaN and raw(), so they must stay below them: objects in one source file
// are initialized in order of definition.
const VNRange full = raw(-Inf, Inf);
// Comparisons with NaN are false, so a range with these bounds contains nothing and intersects
// nothing.
const VNRange empty = raw(NaN, NaN);

bool sameBound(double a, double b)
{
    // NaN has to be handled first, because NaN == NaN is false and an expected empty bound could
    // never match.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Equal infinities must be accepted here: Inf - Inf is NaN, and the tolerance test below would
    // then be false.
    if (a == b)
        return true;
    // For finite bounds the tolerance is absolute up to magnitude 1 and relative above it: 1e-12
    // near 0.5, but 1e-10 near 100.
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// Seventeen significant digits tell any two doubles apart, so a mismatch just outside the
// tolerance still shows in the failure message.
QByteArray text(const VNRange& r)
{
    return "{" + QByteArray::number(r.min, 'g', 17) + ", " + QByteArray::number(r.max, 'g', 17) + "}";
}

// Triangle wave of "triang" at x, for the expected values.
double tri(double x)
{
    // Position in quarter periods. fmod keeps the sign of x, so t lies between -4 and 4 and is
    // negative for a negative x.
    const double t = std::fmod(x, 2 * pi) / (pi / 2);
    // Rises to 1 at t = 1, falls to -1 at t = 3 and climbs back towards 0 at t = 4. For x = 4, t
    // is about 2.546 and the result about -0.546. A negative t takes the first branch unchanged,
    // so x = -pi gives -2.
    return t <= 1 ? t : (t <= 3 ? 2 - t : t - 4);
}

} // namespace

// A macro and not a function, so that a failing QVERIFY2 returns from the test slot itself and
// reports the line of the caller. The copies a_ and e_ make sure that each argument is evaluated
// once, although the body uses it several times.
#define COMPARE_RANGE(actual, expected)                                                         \
    do {                                                                                        \
        const VNRange a_ = (actual);                                                            \
        const VNRange e_ = (expected);                                                          \
        QVERIFY2(sameBound(a_.min, e_.min) && sameBound(a_.max, e_.max),                        \
                 (text(a_) + " expected " + text(e_)).constData());                             \
    } while (false)

// Qt Test finds the slots by name through the meta-object. A test and its _data twin must be
// renamed together, or the test runs without its rows and its QFETCH calls fail.
class tst_Ranges : public QObject
{
    Q_OBJECT

private slots:
    void construct_data();
    void construct();
    void containsIntersects_data();
    void containsIntersects();
    void mergeCombine_data();
    void mergeCombine();
    void scalar_data();
    void scalar();
    void rangeArithmetic_data();
    void rangeArithmetic();
    void inverse_data();
    void inverse();
    void operation_data();
    void operation();
    void function_data();
    void function();
    void invertFunction_data();
    void invertFunction();
    void functionRoundTrip_data();
    void functionRoundTrip();
    void orthoIntersect_data();
    void orthoIntersect();
    void orthoContainsRearrange();
};

void tst_Ranges::construct_data()
{
    // Row values are streamed in column order and must have exactly the column's type, hence 5.0
    // and not 5 for a double. Arguments of raw() may be integers, since they convert in the call.
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<VNRange>("expected");
    QTest::addColumn<bool>("checkSwaps");  // check() on the raw pair {a, b}

    QTest::newRow("reversed") << 5.0 << 2.0 << raw(2, 5) << true;
    QTest::newRow("ordered") << 2.0 << 5.0 << raw(2, 5) << false;
    // Equal bounds are already in order, so check() must not report an exchange.
    QTest::newRow("point") << 3.0 << 3.0 << raw(3, 3) << false;
    QTest::newRow("infinite reversed") << Inf << -Inf << full << true;
    // Comparisons with NaN are false: nothing is exchanged.
    QTest::newRow("NaN low") << NaN << 1.0 << raw(NaN, 1) << false;
    QTest::newRow("NaN high") << 1.0 << NaN << raw(1, NaN) << false;
}

void tst_Ranges::construct()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(VNRange, expected);
    QFETCH(bool, checkSwaps);

    COMPARE_RANGE(VNRange(a, b), expected);
    // The constructor has already ordered its own bounds, so check() gets the raw pair; otherwise
    // it would have nothing to exchange. Both ways must end in the same range.
    VNRange r = raw(a, b);
    QCOMPARE(r.check(), checkSwaps);
    COMPARE_RANGE(r, expected);
    // The default range is the full range.
    COMPARE_RANGE(VNRange(), full);
}

void tst_Ranges::containsIntersects_data()
{
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<VNRange>("other");
    QTest::addColumn<bool>("contains");
    QTest::addColumn<bool>("intersects");

    // Bounds are closed: the shared point 1 is enough to intersect, but 2 lies outside {0, 1}, so
    // the other range is not contained.
    QTest::newRow("touching") << raw(0, 1) << raw(1, 2) << false << true;
    QTest::newRow("itself") << raw(0, 1) << raw(0, 1) << true << true;
    QTest::newRow("inside") << raw(0, 1) << raw(0.2, 0.5) << true << true;
    QTest::newRow("overlapping") << raw(0, 1) << raw(0.5, 3) << false << true;
    // Neither bound of the other range lies inside {0, 1}, yet the two intersect. A test that only
    // looked for the other's bounds inside this range would miss this case.
    QTest::newRow("around") << raw(0, 1) << raw(-1, 2) << false << true;
    QTest::newRow("disjoint") << raw(0, 1) << raw(2, 3) << false << false;
    QTest::newRow("full holds infinite") << full << raw(-Inf, 0) << true << true;
    QTest::newRow("empty other") << raw(0, 1) << empty << false << false;
    QTest::newRow("empty this") << empty << raw(0, 1) << false << false;
    QTest::newRow("empty in full") << full << empty << false << false;
}

void tst_Ranges::containsIntersects()
{
    QFETCH(VNRange, r);
    QFETCH(VNRange, other);
    QFETCH(bool, contains);
    QFETCH(bool, intersects);

    QCOMPARE(r.contains(other), contains);
    QCOMPARE(r.intersects(other), intersects);
    // Points: a range contains its own closed bounds and never NaN.
    if (!std::isnan(r.min)) {
        // An empty range has no points to try, hence the guard on min; in this table a NaN min
        // comes with a NaN max. For the full range these lines also require that -Inf and Inf
        // themselves are contained.
        QVERIFY(r.contains(r.min));
        QVERIFY(r.contains(r.max));
    }
    QVERIFY(!r.contains(NaN));
}

void tst_Ranges::mergeCombine_data()
{
    // merge() widens r to the smallest range covering both, gaps included: {0, 1} and {2, 3} give
    // {0, 3}. combine() keeps only the common part.
    QTest::addColumn<bool>("isMerge");
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<VNRange>("other");
    QTest::addColumn<VNRange>("expected");
    // The meaning depends on the method: true from merge() means that the maximum grew, true from
    // combine() means that nothing is left.
    QTest::addColumn<bool>("result");

    QTest::newRow("merge disjoint") << true << raw(0, 1) << raw(2, 3) << raw(0, 3) << true;
    QTest::newRow("merge inside") << true << raw(0, 5) << raw(1, 2) << raw(0, 5) << false;
    // Only a grown maximum is reported.
    QTest::newRow("merge lower only") << true << raw(1, 2) << raw(0, 1.5) << raw(0, 2) << false;
    QTest::newRow("merge infinite") << true << raw(0, 1) << raw(-Inf, Inf) << full << true;

    QTest::newRow("combine disjoint") << false << raw(0, 1) << raw(2, 3) << empty << true;
    QTest::newRow("combine overlap") << false << raw(0, 5) << raw(1, 6) << raw(1, 5) << false;
    // One common point is still a range, {1, 1}, and does not count as empty.
    QTest::newRow("combine touching") << false << raw(0, 1) << raw(1, 2) << raw(1, 1) << false;
    QTest::newRow("combine with full") << false << raw(0, 1) << full << raw(0, 1) << false;
}

void tst_Ranges::mergeCombine()
{
    QFETCH(bool, isMerge);
    QFETCH(VNRange, r);
    QFETCH(VNRange, other);
    QFETCH(VNRange, expected);
    QFETCH(bool, result);

    QCOMPARE(isMerge ? r.merge(&other) : r.combine(&other), result);
    COMPARE_RANGE(r, expected);
}

void tst_Ranges::scalar_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<double>("x");
    QTest::addColumn<VNRange>("expected");
    // Has to be false in the rows of the other operations, because scalar() takes no return value
    // from them.
    QTest::addColumn<bool>("swapped");  // mult and divide only

    QTest::newRow("add") << "add" << raw(1, 2) << 3.0 << raw(4, 5) << false;
    // -Inf + Inf is NaN while 0 + Inf is Inf, so only the lower bound is lost.
    QTest::newRow("add Inf to half line") << "add" << raw(-Inf, 0) << Inf << raw(NaN, Inf) << false;
    QTest::newRow("sub") << "sub" << raw(1, 2) << 3.0 << raw(-2, -1) << false;
    QTest::newRow("mult positive") << "mult" << raw(1, 2) << 3.0 << raw(3, 6) << false;
    // The products are -3 and -6, in falling order. They are exchanged to {-6, -3} and the
    // exchange is reported.
    QTest::newRow("mult negative") << "mult" << raw(1, 2) << -3.0 << raw(-6, -3) << true;
    // -Inf * 0 is NaN and 1 * 0 is 0. Since comparisons with NaN are false, no exchange is
    // reported.
    QTest::newRow("mult zero, infinite bound") << "mult" << raw(-Inf, 1) << 0.0 << raw(NaN, 0) << false;
    QTest::newRow("divide negative") << "divide" << raw(2, 4) << -2.0 << raw(-2, -1) << true;
    QTest::newRow("divide by zero") << "divide" << raw(1, 2) << 0.0 << raw(Inf, Inf) << false;
    // Division by zero follows floating point rules: -1 / 0 is -Inf and 1 / 0 is Inf. In the next
    // row 0 / 0 gives NaN for the lower bound.
    QTest::newRow("divide by zero around 0") << "divide" << raw(-1, 1) << 0.0 << full << false;
    QTest::newRow("divide 0 by zero") << "divide" << raw(0, 1) << 0.0 << raw(NaN, Inf) << false;

    // The end powers are 4 and 9, but an even power has its minimum at 0 when 0 lies inside the
    // range, so the lower bound must be 0 and not 4.
    QTest::newRow("square across 0") << "power" << raw(-2, 3) << 2.0 << raw(0, 9) << false;
    QTest::newRow("square negative") << "power" << raw(-3, -1) << 2.0 << raw(1, 9) << false;
    QTest::newRow("cube across 0") << "power" << raw(-2, 3) << 3.0 << raw(-8, 27) << false;
    // No special case for a pole inside the range: the two end powers, ordered.
    QTest::newRow("reciprocal across 0") << "power" << raw(-2, 3) << -1.0 << raw(-0.5, 1.0 / 3) << false;
    QTest::newRow("reciprocal positive") << "power" << raw(2, 4) << -1.0 << raw(0.25, 0.5) << false;
    // pow(-4, 0.5) is NaN and stays as the lower bound; the upper bound is the root of 9.
    QTest::newRow("root of negative bound") << "power" << raw(-4, 9) << 0.5 << raw(NaN, 3) << false;

    // The whole range is shifted by full periods until max lies from 0 up to, but not including,
    // the period. {7, 8} becomes about {0.717, 1.717}; min may end below 0, as the rows below
    // show.
    QTest::newRow("mod positive") << "mod" << raw(7, 8) << 2 * pi << raw(7 - 2 * pi, 8 - 2 * pi) << false;
    QTest::newRow("mod negative") << "mod" << raw(-1, -0.5) << 2 * pi << raw(2 * pi - 1, 2 * pi - 0.5) << false;
    // max exactly one period lands on 0, the width is kept.
    QTest::newRow("mod at period") << "mod" << raw(5, 2 * pi) << 2 * pi << raw(5 - 2 * pi, 0) << false;
    QTest::newRow("mod already inside") << "mod" << raw(-1, 1) << 2 * pi << raw(-1, 1) << false;
}

void tst_Ranges::scalar()
{
    QFETCH(QString, op);
    QFETCH(VNRange, r);
    QFETCH(double, x);
    QFETCH(VNRange, expected);
    QFETCH(bool, swapped);

    // Stays false for add, sub, power and mod, so the comparison after the chain fits their rows
    // too.
    bool result = false;
    if (op == "add")
        r.add(x);
    else if (op == "sub")
        r.sub(x);
    else if (op == "mult")
        result = r.mult(x);
    else if (op == "divide")
        result = r.divide(x);
    else if (op == "power")
        r.power(x);
    else if (op == "mod")
        r.mod(x);
    QCOMPARE(result, swapped);
    COMPARE_RANGE(r, expected);
}

void tst_Ranges::rangeArithmetic_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<VNRange>("other");
    QTest::addColumn<VNRange>("expected");

    // The column holds int and a streamed enumerator would not match that type, hence these int
    // constants and the int() casts in later tables.
    const int add = VNModel::OP_ADD, sub = VNModel::OP_SUB, mul = VNModel::OP_MULT,
              div = VNModel::OP_DIV;
    QTest::newRow("add") << add << raw(1, 2) << raw(10, 20) << raw(11, 22);
    // The smallest difference takes the other's maximum and the largest its minimum: 1 - 20 = -19
    // and 2 - 10 = -8.
    QTest::newRow("sub crosses bounds") << sub << raw(1, 2) << raw(10, 20) << raw(-19, -8);
    QTest::newRow("sub infinite") << sub << raw(0, 1) << raw(0, Inf) << raw(-Inf, 1);

    // The bounds are the extremes of the four corner products: 10, -8, -15 and 12 give {-15, 12}.
    QTest::newRow("mult mixed signs") << mul << raw(-2, 3) << raw(-5, 4) << raw(-15, 12);
    QTest::newRow("mult negative by positive") << mul << raw(-3, -1) << raw(2, 4) << raw(-12, -2);
    QTest::newRow("mult both negative") << mul << raw(-3, -1) << raw(-4, -2) << raw(2, 12);
    QTest::newRow("mult by full") << mul << raw(1, 2) << full << full;
    // All four corners are 0 times an infinity, which is NaN, so no bound survives and the result
    // is empty.
    QTest::newRow("mult zero by full") << mul << raw(0, 0) << full << empty;
    // 0 * Inf is NaN in one corner only; the comparison order keeps the others.
    QTest::newRow("mult half lines") << mul << raw(0, 1) << raw(0, Inf) << raw(0, Inf);

    // The corner quotients are -1, 1, -2 and 2, and their extremes are the result; the zero inside
    // the divisor gets no special treatment.
    QTest::newRow("divide by range around 0") << div << raw(1, 2) << raw(-1, 1) << raw(-2, 2);
    QTest::newRow("divide by range from 0") << div << raw(1, 2) << raw(0, 1) << raw(1, Inf);
    QTest::newRow("divide signed by range from 0") << div << raw(-1, 1) << raw(0, 1) << full;
    // The corners are 0 / 0 = NaN, 0 / 1 = 0, 1 / 0 = Inf and 1 / 1 = 1. Here the NaN corner stays
    // as the lower bound, unlike in the product of half lines above.
    QTest::newRow("divide 0 by range from 0") << div << raw(0, 1) << raw(0, 1) << raw(NaN, Inf);
    QTest::newRow("divide negatives") << div << raw(-2, -1) << raw(-1, -0.5) << raw(1, 4);
    QTest::newRow("divide by infinite") << div << raw(1, 2) << raw(1, Inf) << raw(0, 2);
}

void tst_Ranges::rangeArithmetic()
{
    QFETCH(int, op);
    QFETCH(VNRange, r);
    QFETCH(VNRange, other);
    QFETCH(VNRange, expected);

    // The direct methods overwrite their object, so they work on a copy and leave r intact for
    // operation() further down.
    VNRange direct = r;
    switch (op) {
    case VNModel::OP_ADD: direct.add(&other); break;
    case VNModel::OP_SUB: direct.sub(&other); break;
    case VNModel::OP_MULT: direct.mult(&other); break;
    case VNModel::OP_DIV: direct.divide(&other); break;
    }
    COMPARE_RANGE(direct, expected);
    // The operator mapping gives the same.
    r.operation(VNModel::Operation_t(op), other);
    COMPARE_RANGE(r, expected);
}

void tst_Ranges::inverse_data()
{
    QTest::addColumn<int>("op");
    // For "+" and "-" the expected range holds the values u for which u op k falls in the required
    // range for every k in the known one.
    QTest::addColumn<VNRange>("known");
    QTest::addColumn<VNRange>("required");
    QTest::addColumn<VNRange>("expected");
    QTest::addColumn<bool>("empty");  // "+" and "-" only

    const int add = VNModel::OP_ADD, sub = VNModel::OP_SUB;
    // 0 - 0 = 0 and 10 - 1 = 9: each bound of the known range is taken from the same bound of the
    // required one.
    QTest::newRow("add") << add << raw(0, 1) << raw(0, 10) << raw(0, 9) << false;
    // The bounds would be 0 - 0 = 0 and 1 - 10 = -9. They cross, so no u fits all of the known
    // range and the result is empty.
    QTest::newRow("add wider known") << add << raw(0, 10) << raw(0, 1) << empty << true;
    QTest::newRow("add exact fit") << add << raw(0, 1) << raw(0, 1) << raw(0, 0) << false;
    QTest::newRow("add point known") << add << raw(3, 3) << raw(0, 10) << raw(-3, 7) << false;
    // u - k has to stay within {0, 10}, so u runs from 0 + 1 to 10 + 0: here opposite bounds are
    // added.
    QTest::newRow("sub") << sub << raw(0, 1) << raw(0, 10) << raw(1, 10) << false;
    QTest::newRow("sub wider known") << sub << raw(0, 10) << raw(0, 1) << empty << true;
    QTest::newRow("sub negative known") << sub << raw(-2, -1) << raw(0, 5) << raw(-1, 3) << false;

    // Products are undone by the extremes of required / known: 8 / 4 = 2 and 16 / 2 = 8. This is
    // wider than the rule for sums, as 8 * 4 = 32 leaves the required range; the corner check in
    // inverse() is therefore limited to "+" and "-".
    QTest::newRow("mult") << int(VNModel::OP_MULT) << raw(2, 4) << raw(8, 16) << raw(2, 8) << false;
    QTest::newRow("mult negative known") << int(VNModel::OP_MULT) << raw(-4, -2) << raw(8, 16)
                                         << raw(-8, -2) << false;
    QTest::newRow("mult known around 0") << int(VNModel::OP_MULT) << raw(-1, 1) << raw(0, 2)
                                         << raw(-2, 2) << false;
    // A quotient is undone by multiplying: 1 * 2 = 2 and 2 * 4 = 8.
    QTest::newRow("divide") << int(VNModel::OP_DIV) << raw(2, 4) << raw(1, 2) << raw(2, 8) << false;
    QTest::newRow("divide negative known") << int(VNModel::OP_DIV) << raw(-4, -2) << raw(1, 2)
                                           << raw(-8, -2) << false;
    // Other operators have no inverse and leave the known range as it was.
    QTest::newRow("greater") << int(VNModel::OP_GREATER) << raw(2, 4) << raw(1, 2) << raw(2, 4) << false;
    QTest::newRow("sequence") << int(VNModel::OP_SEQUENCE) << raw(2, 4) << raw(1, 2) << raw(2, 4)
                              << false;
}

void tst_Ranges::inverse()
{
    QFETCH(int, op);
    QFETCH(VNRange, known);
    QFETCH(VNRange, required);
    QFETCH(VNRange, expected);
    // Inside this function the flag hides the empty range constant of the same name.
    QFETCH(bool, empty);

    // invert() starts from the known operand and replaces it with the range of the unknown one.
    VNRange r = known;
    r.invert(VNModel::Operation_t(op), required);
    COMPARE_RANGE(r, expected);

    if (op == VNModel::OP_ADD || op == VNModel::OP_SUB) {
        VNRange direct = known;
        QCOMPARE(op == VNModel::OP_ADD ? direct.invAdd(&required) : direct.invSub(&required), empty);
        COMPARE_RANGE(direct, expected);
        // An empty result has NaN bounds and no corners to try. Otherwise corners are enough,
        // because u + k and u - k are monotonic in both operands, and the whole numbers in these
        // rows make the sums exact.
        if (!empty) {
            // Every corner of (u, k) lands inside the required range.
            for (double u : {r.min, r.max})
                for (double k : {known.min, known.max})
                    QVERIFY(required.contains(op == VNModel::OP_ADD ? u + k : u - k));
        }
    }
}

void tst_Ranges::operation_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<VNRange>("operand");
    QTest::addColumn<VNRange>("expected");

    // The rows fall into three groups: replace and request take over the operand, query and
    // alternative keep r, and sequence covers both, so {0, 1} with {5, 6} gives {0, 6}.
    QTest::newRow("replace") << int(VNModel::OP_REPLACE) << raw(0, 1) << raw(5, 6) << raw(5, 6);
    QTest::newRow("request") << int(VNModel::OP_REQUEST) << raw(0, 1) << raw(5, 6) << raw(5, 6);
    QTest::newRow("replace by empty") << int(VNModel::OP_REPLACE) << raw(0, 1) << empty << empty;
    QTest::newRow("query") << int(VNModel::OP_QUERY) << raw(0, 1) << raw(5, 6) << raw(0, 1);
    QTest::newRow("alternative") << int(VNModel::OP_ALTERNATIVE) << raw(0, 1) << raw(5, 6) << raw(0, 1);
    QTest::newRow("sequence") << int(VNModel::OP_SEQUENCE) << raw(0, 1) << raw(5, 6) << raw(0, 6);
    QTest::newRow("sequence inside") << int(VNModel::OP_SEQUENCE) << raw(0, 10) << raw(5, 6) << raw(0, 10);
    // Comparisons and logic give the truth range whatever their operands.
    const int truth[] = {VNModel::OP_GREATER, VNModel::OP_SMALLER, VNModel::OP_GREATER_EQUAL,
                         VNModel::OP_SMALLER_EQUAL, VNModel::OP_DIFFERENT, VNModel::OP_EQUAL,
                         VNModel::OP_AND, VNModel::OP_OR};
    for (int op : truth) {
        // The operator number keeps the row names distinct, so a failing operator can be told from
        // the output.
        QTest::addRow("truth %d", op) << op << raw(0, 1) << raw(5, 6) << full;
        QTest::addRow("truth %d of empty", op) << op << empty << empty << full;
    }
}

void tst_Ranges::operation()
{
    QFETCH(int, op);
    QFETCH(VNRange, r);
    QFETCH(VNRange, operand);
    QFETCH(VNRange, expected);

    r.operation(VNModel::Operation_t(op), operand);
    COMPARE_RANGE(r, expected);
}

void tst_Ranges::function_data()
{
    QTest::addColumn<int>("fn");
    QTest::addColumn<double>("p");
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<VNRange>("expected");

    using namespace VNModel;
    // Functions that pass the argument's range through.
    for (int fn : {FN_NONE, FN_MAX, FN_AVG, FN_MEDIAN, FN_SLOPE, FN_ASSIGN, FN_BUTTERWORTH, FN_POLY,
                   FN_CUSTOM, FN_RECORD})
        QTest::addRow("unchanged %d", fn) << fn << 2.0 << raw(-3, 4) << raw(-3, 4);
    // Functions whose range ignores the argument, even an empty one.
    for (int fn : {FN_ACTIVE, FN_DELAY, FN_IF, FN_WHILE, FN_USER})
        QTest::addRow("full %d", fn) << fn << 2.0 << empty << full;
    // The arguments of these four rows, two of them empty, leave no trace in the fixed results.
    QTest::newRow("perc") << int(FN_PERC) << 2.0 << empty << raw(0, 1);
    QTest::newRow("rand") << int(FN_RAND) << 2.0 << raw(-10, 10) << raw(-1, 1);
    QTest::newRow("reset") << int(FN_RESET) << 2.0 << raw(3, 4) << raw(0, 0);
    QTest::newRow("deactivate") << int(FN_DEACTIVATE) << 2.0 << empty << raw(0, 0);

    // The ends give 2 and 3, but 0 lies inside the range, so the minimum must be 0.
    QTest::newRow("abs across 0") << int(FN_ABS) << 1.0 << raw(-2, 3) << raw(0, 3);
    QTest::newRow("abs negative") << int(FN_ABS) << 1.0 << raw(-5, -2) << raw(2, 5);
    QTest::newRow("abs positive") << int(FN_ABS) << 1.0 << raw(2, 5) << raw(2, 5);
    QTest::newRow("abs infinite low") << int(FN_ABS) << 1.0 << raw(-Inf, 1) << raw(0, Inf);
    // The largest difference between two values of the range is its width, 5 - 2 = 3, and the
    // smallest is 0.
    QTest::newRow("dif") << int(FN_DIF) << 1.0 << raw(2, 5) << raw(0, 3);
    QTest::newRow("dif full") << int(FN_DIF) << 1.0 << full << raw(0, Inf);

    QTest::newRow("log") << int(FN_LOG) << 1.0 << raw(1, 100) << raw(0, 2);
    QTest::newRow("log of negative") << int(FN_LOG) << 1.0 << raw(-1, 10) << raw(NaN, 1);
    QTest::newRow("ln from 0") << int(FN_LN) << 1.0 << raw(0, std::exp(1.0)) << raw(-Inf, 1);
    QTest::newRow("exp") << int(FN_EXP) << 1.0 << raw(-Inf, 0) << raw(0, 1);
    // The expected values are p to the power x - 1: 2^0 = 1 and 2^2 = 4. With p = 0.5 the function
    // falls, so the ends 1 and 0.25 change places.
    QTest::newRow("pow rising") << int(FN_POW) << 2.0 << raw(1, 3) << raw(1, 4);
    QTest::newRow("pow falling") << int(FN_POW) << 0.5 << raw(1, 3) << raw(0.25, 1);

    QTest::newRow("sin wider than period") << int(FN_SIN) << 1.0 << raw(0, 7) << raw(-1, 1);
    QTest::newRow("sin whole period") << int(FN_SIN) << 1.0 << raw(0, 2 * pi) << raw(-1, 1);
    QTest::newRow("sin half line") << int(FN_SIN) << 1.0 << raw(-Inf, 0) << raw(-1, 1);
    // The peak at pi/2, about 1.571, lies inside and sets the maximum to 1. The minimum is the
    // smaller end value, sin(1) = 0.841 against sin(2) = 0.909.
    QTest::newRow("sin peak") << int(FN_SIN) << 1.0 << raw(1, 2) << raw(std::sin(1.0), 1);
    // The peak is at 5pi/2, about 7.854, so extremes have to be found beyond the first period as
    // well.
    QTest::newRow("sin peak next period") << int(FN_SIN) << 1.0 << raw(7, 8) << raw(std::sin(7.0), 1);
    QTest::newRow("sin trough") << int(FN_SIN) << 1.0 << raw(4, 5) << raw(-1, std::sin(4.0));
    QTest::newRow("sin trough negative") << int(FN_SIN) << 1.0 << raw(-2, -1) << raw(-1, std::sin(-1.0));
    QTest::newRow("sin monotonic") << int(FN_SIN) << 1.0 << raw(0.1, 0.2)
                                   << raw(std::sin(0.1), std::sin(0.2));
    QTest::newRow("sin falling") << int(FN_SIN) << 1.0 << raw(2, 3) << raw(std::sin(3.0), std::sin(2.0));
    // An empty argument must stay empty and not turn into {-1, 1}.
    QTest::newRow("sin empty") << int(FN_SIN) << 1.0 << empty << empty;

    QTest::newRow("cos peak at 0") << int(FN_COS) << 1.0 << raw(-1, 1) << raw(std::cos(1.0), 1);
    QTest::newRow("cos peak at 2pi") << int(FN_COS) << 1.0 << raw(6, 6.5) << raw(std::cos(6.0), 1);
    QTest::newRow("cos trough") << int(FN_COS) << 1.0 << raw(3, 3.5) << raw(-1, std::cos(3.5));
    QTest::newRow("cos monotonic") << int(FN_COS) << 1.0 << raw(0.5, 1) << raw(std::cos(1.0), std::cos(0.5));
    QTest::newRow("cos wider than period") << int(FN_COS) << 1.0 << raw(-4, 4) << raw(-1, 1);

    // The pole at pi/2 lies inside. The end values, about 1.557 and -2.185, say nothing about the
    // values between them, so the result is full.
    QTest::newRow("tan across pole") << int(FN_TAN) << 1.0 << raw(1, 2) << full;
    QTest::newRow("tan around 0") << int(FN_TAN) << 1.0 << raw(-0.5, 0.5) << raw(std::tan(-0.5), std::tan(0.5));
    // No pole lies between pi/2 and 3pi/2, about 4.712, so the tangent rises all the way and the
    // end values are the bounds.
    QTest::newRow("tan between poles") << int(FN_TAN) << 1.0 << raw(2, 4) << raw(std::tan(2.0), std::tan(4.0));
    QTest::newRow("tan across 3pi/2") << int(FN_TAN) << 1.0 << raw(4.5, 5) << full;
    QTest::newRow("tan across -pi/2") << int(FN_TAN) << 1.0 << raw(-1.6, -1.5) << full;
    QTest::newRow("tan wider than period") << int(FN_TAN) << 1.0 << raw(0, 7) << full;

    QTest::newRow("asin") << int(FN_ASIN) << 1.0 << raw(-1, 0.5) << raw(-pi / 2, std::asin(0.5));
    // Only the bound outside the domain of asin becomes NaN; the valid one is kept.
    QTest::newRow("asin beyond 1") << int(FN_ASIN) << 1.0 << raw(0, 2) << raw(0, NaN);
    QTest::newRow("acos reverses") << int(FN_ACOS) << 1.0 << raw(0, 1) << raw(0, pi / 2);
    QTest::newRow("acos whole") << int(FN_ACOS) << 1.0 << raw(-1, 1) << raw(0, pi);
    QTest::newRow("atan full") << int(FN_ATAN) << 1.0 << full << raw(-pi / 2, pi / 2);

    QTest::newRow("triang wider than period") << int(FN_TRIANG) << 1.0 << raw(0, 7) << raw(-1, 1);
    QTest::newRow("triang rising") << int(FN_TRIANG) << 1.0 << raw(0, 1) << raw(0, tri(1));
    QTest::newRow("triang peak") << int(FN_TRIANG) << 1.0 << raw(1, 2) << raw(tri(1), 1);
    QTest::newRow("triang trough") << int(FN_TRIANG) << 1.0 << raw(4, 5) << raw(-1, tri(4));
    // The peak at 5pi/2 is inside; of the end values, about 0.775 and 0.589, the one at 8.5 is the
    // smaller.
    QTest::newRow("triang peak next period") << int(FN_TRIANG) << 1.0 << raw(7.5, 8.5)
                                             << raw(tri(8.5), 1);
    // For a negative argument the evaluated wave runs on down to -2 at -pi;
    // the range keeps both end values instead of clipping them at -1.
    QTest::newRow("triang negative") << int(FN_TRIANG) << 1.0 << raw(-pi, -0.1) << raw(-2, tri(-0.1));
}

void tst_Ranges::function()
{
    QFETCH(int, fn);
    QFETCH(double, p);
    QFETCH(VNRange, r);
    QFETCH(VNRange, expected);

    r.function(VNModel::Function_t(fn), p);
    COMPARE_RANGE(r, expected);
}

void tst_Ranges::invertFunction_data()
{
    QTest::addColumn<int>("fn");
    QTest::addColumn<double>("p");
    QTest::addColumn<VNRange>("r");
    QTest::addColumn<VNRange>("expected");

    using namespace VNModel;
    // An absolute value up to 3 allows both signs, so a required range reaching below 0 gives {-3,
    // 3}. With a positive minimum, as in the next row, only the positive branch is returned.
    QTest::newRow("abs from below 0") << int(FN_ABS) << 1.0 << raw(-1, 3) << raw(-3, 3);
    QTest::newRow("abs positive") << int(FN_ABS) << 1.0 << raw(2, 3) << raw(2, 3);
    QTest::newRow("dif") << int(FN_DIF) << 1.0 << raw(2, 5) << raw(0, 3);
    QTest::newRow("log") << int(FN_LOG) << 1.0 << raw(0, 2) << raw(1, 100);
    QTest::newRow("ln") << int(FN_LN) << 1.0 << raw(0, 1) << raw(1, std::exp(1.0));
    QTest::newRow("exp") << int(FN_EXP) << 1.0 << raw(1, std::exp(1.0)) << raw(0, 1);
    QTest::newRow("exp of negative") << int(FN_EXP) << 1.0 << raw(-1, 1) << raw(NaN, 0);
    QTest::newRow("tan") << int(FN_TAN) << 1.0 << raw(-1, 1) << raw(-pi / 4, pi / 4);
    // Undoing asin means taking the sine of the range, with the same search for peaks, troughs and
    // poles that function() is tested for above; that is why atan across pi/2 gives the full
    // range.
    QTest::newRow("asin is sin image") << int(FN_ASIN) << 1.0 << raw(0, pi / 2) << raw(0, 1);
    QTest::newRow("acos is cos image") << int(FN_ACOS) << 1.0 << raw(0, pi) << raw(-1, 1);
    QTest::newRow("atan is tan image") << int(FN_ATAN) << 1.0 << raw(-pi / 4, pi / 4) << raw(-1, 1);
    QTest::newRow("atan across pole") << int(FN_ATAN) << 1.0 << raw(1, 2) << full;

    QTest::newRow("sin inside") << int(FN_SIN) << 1.0 << raw(-0.5, 0.5)
                                << raw(std::asin(-0.5), std::asin(0.5));
    // sin(x) is at least 0.5 from pi/6 to its mirror image pi - pi/6 = 5pi/6. A maximum beyond 1
    // changes nothing, as the next row shows.
    QTest::newRow("sin around peak") << int(FN_SIN) << 1.0 << raw(0.5, 1) << raw(pi / 6, 5 * pi / 6);
    QTest::newRow("sin beyond peak") << int(FN_SIN) << 1.0 << raw(0.5, 2) << raw(pi / 6, 5 * pi / 6);
    // The interval around the trough is given about 3pi/2, from 7pi/6 to 11pi/6, and not about
    // -pi/2.
    QTest::newRow("sin around trough") << int(FN_SIN) << 1.0 << raw(-1, -0.5)
                                       << raw(7 * pi / 6, 11 * pi / 6);
    QTest::newRow("sin both beyond") << int(FN_SIN) << 1.0 << raw(-2, 2) << full;
    QTest::newRow("sin empty") << int(FN_SIN) << 1.0 << empty << empty;

    // Reverses p to the power x - 1: log2(1) + 1 = 1 and log2(4) + 1 = 3.
    QTest::newRow("pow rising") << int(FN_POW) << 2.0 << raw(1, 4) << raw(1, 3);
    QTest::newRow("pow falling") << int(FN_POW) << 0.5 << raw(0.25, 1) << raw(1, 3);

    // For these functions the required result says nothing about the argument, so it may be
    // anything.
    for (int fn : {FN_ACTIVE, FN_WAIT, FN_WHEN, FN_RESET, FN_ACTIVATE, FN_USER})
        QTest::addRow("full %d", fn) << fn << 1.0 << raw(0, 1) << full;
    // These leave the required range untouched. Cosine and the triangle wave are among them, which
    // is why they have no row in the round trip table.
    for (int fn : {FN_COS, FN_TRIANG, FN_PERC, FN_AVG, FN_RAND, FN_CUSTOM, FN_NONE})
        QTest::addRow("unchanged %d", fn) << fn << 1.0 << raw(0.2, 0.4) << raw(0.2, 0.4);
}

void tst_Ranges::invertFunction()
{
    QFETCH(int, fn);
    QFETCH(double, p);
    QFETCH(VNRange, r);
    QFETCH(VNRange, expected);

    r.invert(VNModel::Function_t(fn), p);
    COMPARE_RANGE(r, expected);
}

void tst_Ranges::functionRoundTrip_data()
{
    QTest::addColumn<int>("fn");
    QTest::addColumn<double>("p");
    QTest::addColumn<VNRange>("r");

    using namespace VNModel;
    QTest::newRow("log") << int(FN_LOG) << 1.0 << raw(0.5, 20);
    QTest::newRow("ln") << int(FN_LN) << 1.0 << raw(0.5, 20);
    QTest::newRow("exp") << int(FN_EXP) << 1.0 << raw(-3, 2);
    QTest::newRow("pow 3") << int(FN_POW) << 3.0 << raw(-1, 2);
    // A base below 1 reverses the bounds in both directions, so they come back in order.
    QTest::newRow("pow 0.1") << int(FN_POW) << 0.1 << raw(-1, 2);
    QTest::newRow("tan") << int(FN_TAN) << 1.0 << raw(-1.2, 0.7);
    // Both ends must lie between -pi/2 and pi/2. Outside that span asin would return a different
    // branch and the round trip would not close.
    QTest::newRow("sin") << int(FN_SIN) << 1.0 << raw(-1.2, 0.7);
    QTest::newRow("asin") << int(FN_ASIN) << 1.0 << raw(-0.9, 0.3);
    QTest::newRow("atan") << int(FN_ATAN) << 1.0 << raw(-5, 0.3);
}

void tst_Ranges::functionRoundTrip()
{
    // Over a range where the function is monotonic, its inverse gives back
    // the argument's range.
    QFETCH(int, fn);
    QFETCH(double, p);
    QFETCH(VNRange, r);

    // r is kept as the expected value, and p has to be the same in both calls.
    VNRange x = r;
    x.function(VNModel::Function_t(fn), p);
    x.invert(VNModel::Function_t(fn), p);
    COMPARE_RANGE(x, r);
}

void tst_Ranges::orthoIntersect_data()
{
    QTest::addColumn<VNOrthoRange>("box");
    QTest::addColumn<VNOrthoRange>("other");
    QTest::addColumn<VNOrthoRange>("expected");
    QTest::addColumn<bool>("valid");

    // The arguments are the reference bounds followed by the target bounds.
    const VNOrthoRange none(NaN, NaN, NaN, NaN);
    QTest::newRow("overlap") << VNOrthoRange(0, 10, 0, 10) << VNOrthoRange(5, 15, -5, 5)
                             << VNOrthoRange(5, 10, 0, 5) << true;
    // A default box is full in both dimensions, so intersecting with it changes nothing.
    QTest::newRow("inside full") << VNOrthoRange(0, 1, 2, 3) << VNOrthoRange()
                                 << VNOrthoRange(0, 1, 2, 3) << true;
    QTest::newRow("touching") << VNOrthoRange(0, 1, 0, 1) << VNOrthoRange(1, 2, 1, 2)
                              << VNOrthoRange(1, 1, 1, 1) << true;
    // One empty dimension empties the whole box.
    QTest::newRow("reference disjoint") << VNOrthoRange(0, 1, 0, 10) << VNOrthoRange(2, 3, 0, 10)
                                        << none << false;
    QTest::newRow("target disjoint") << VNOrthoRange(0, 10, 0, 1) << VNOrthoRange(0, 10, 2, 3)
                                     << none << false;
    // A box built with crossing bounds is empty even against the full box.
    QTest::newRow("crossed bounds") << VNOrthoRange(5, 2, 0, 1) << VNOrthoRange() << none << false;
    // A single NaN bound makes the box invalid, but the other bounds are kept and not replaced by
    // NaN.
    QTest::newRow("NaN bound") << VNOrthoRange(NaN, 1, 0, 1) << VNOrthoRange(0, 2, 0, 2)
                               << VNOrthoRange(NaN, 1, 0, 1) << false;
}

void tst_Ranges::orthoIntersect()
{
    QFETCH(VNOrthoRange, box);
    QFETCH(VNOrthoRange, other);
    QFETCH(VNOrthoRange, expected);
    QFETCH(bool, valid);

    // intersect() narrows box in place, and its return value must agree with what valid() says
    // about the narrowed box.
    QCOMPARE(box.intersect(other), valid);
    QCOMPARE(box.valid(), valid);
    COMPARE_RANGE(box.reference, expected.reference);
    COMPARE_RANGE(box.target, expected.target);
}

void tst_Ranges::orthoContainsRearrange()
{
    const VNOrthoRange box(0, 10, 0, 10);
    QVERIFY(box.contains(box));
    // The target is a single point on the upper edge; edges belong to the box.
    QVERIFY(box.contains(VNOrthoRange(1, 2, 10, 10)));
    QVERIFY(!box.contains(VNOrthoRange(-1, 2, 3, 4)));   // reference sticks out
    QVERIFY(!box.contains(VNOrthoRange(1, 2, 3, 11)));   // target sticks out
    QVERIFY(!box.contains(VNOrthoRange(NaN, NaN, NaN, NaN)));
    QVERIFY(VNOrthoRange().contains(box));
    QVERIFY(VNOrthoRange().valid());

    // Unlike the two-argument VNRange constructor, this one keeps crossing bounds, so rearrange()
    // has something to exchange in both dimensions.
    VNOrthoRange both(5, 2, 4, 3);
    QVERIFY(both.rearrange());
    COMPARE_RANGE(both.reference, raw(2, 5));
    COMPARE_RANGE(both.target, raw(3, 4));

    // Only an exchanged target is reported; the reference is ordered all the same.
    VNOrthoRange refOnly(5, 2, 3, 4);
    QVERIFY(!refOnly.rearrange());
    COMPARE_RANGE(refOnly.reference, raw(2, 5));
    COMPARE_RANGE(refOnly.target, raw(3, 4));
}

// The generated file included below holds the meta-object code for the Q_OBJECT class above. It is
// needed here because the class is declared in a source file and not in a header.
VN_TEST(tst_Ranges)
#include "tst_Ranges.moc"
