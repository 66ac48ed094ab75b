// Ranges of equations: the forward range of a chain from the ranges of its
// sources, paired and conditional ranges, the boxes of the synthesis, and the
// synthesis of a signal's range back onto the sources of its equation.
#include "testmain.h"

#include "../EquationTestSupport.h"
#include "VNConstants.h"
#include "VNPairedRange.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace VNModel;
using equationtest::same;
using equationtest::EquationScope;
using equationtest::Term;
using equationtest::TestValue;

namespace {

const double Inf = std::numeric_limits<double>::infinity();

QString text(const VNRange& r)
{
    return QStringLiteral("{%1, %2}").arg(r.min).arg(r.max);
}

QString text(const VNOrthoRange& b)
{
    return text(b.reference) + QLatin1Char('x') + text(b.target);
}

} // namespace

class tst_EquationRanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void chainRange_data();
    void chainRange();
    void partialChainsAndAlternatives();
    void randomChainsStayInRange();

    void pairedRange();
    void description();
    void boxes_data();
    void boxes();
    void multiplicationBoxes();
    void conditionalMerge();
    void makeTarget();

    void synthesis_data();
    void synthesis();
    void synthesisOfOneNode();
    void randomSynthesisIsSound();

private:
    Term parse(const QString& equation) { return m_equations.parse(equation); }
    TestValue* value(const QString& name) { return m_equations.value(name); }
    // Every combination of the bounds and midpoints of the sources' ranges
    // in p gives a value of the chain inside the target range.
    void checkSound(VNBasicTerm* chain, VNPairedRange* p, const QStringList& sources);

    EquationScope m_equations;
};

void tst_EquationRanges::initTestCase()
{
    m_equations.addValues({"A", "B", "C", "T", "T1", "R1"});
}

void tst_EquationRanges::init()
{
    for (TestValue* v : m_equations.values())
        v->setRange(-Inf, Inf);
}

// ---- Forward ranges ------------------------------------------------------------------------------------

void tst_EquationRanges::chainRange_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("aMin");
    QTest::addColumn<double>("aMax");
    QTest::addColumn<double>("bMin");
    QTest::addColumn<double>("bMax");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    // Linear chains, constants included (a constant's range is itself).
    QTest::newRow("A + 5") << "r.A + 5" << 0.0 << 10.0 << 0.0 << 0.0 << 5.0 << 15.0;
    QTest::newRow("2 * A + 1") << "2 * r.A + 1" << 0.0 << 10.0 << 0.0 << 0.0 << 1.0 << 21.0;
    QTest::newRow("A - B") << "r.A - r.B" << 0.0 << 10.0 << 2.0 << 3.0 << -3.0 << 8.0;
    QTest::newRow("A * B") << "r.A * r.B" << -1.0 << 2.0 << 2.0 << 3.0 << -3.0 << 6.0;
    QTest::newRow("A / B") << "r.A / r.B" << 1.0 << 2.0 << -1.0 << 1.0 << -2.0 << 2.0;
    QTest::newRow("-3A") << "-3r.A" << 1.0 << 2.0 << 0.0 << 0.0 << -6.0 << -3.0;
    // Sub-chains count as a whole, with the node's coefficient.
    QTest::newRow("(A + 1) * 2") << "(r.A + 1) * 2" << 0.0 << 10.0 << 0.0 << 0.0 << 2.0 << 22.0;
    QTest::newRow("2(A - B)") << "2(r.A - r.B)" << 0.0 << 10.0 << 2.0 << 3.0 << -6.0 << 16.0;
    // Polynomials term by term: 5 + 4A + 3A^2 over A in {-1, 2}.
    QTest::newRow("polynomial") << "3r.A^2 + 4r.A + 5" << -1.0 << 2.0 << 0.0 << 0.0 << 1.0 << 25.0;
    QTest::newRow("A^2 over 0") << "r.A^2" << -2.0 << 3.0 << 0.0 << 0.0 << 0.0 << 9.0;
    QTest::newRow("A^-1") << "r.A^-1" << 2.0 << 4.0 << 0.0 << 0.0 << 0.25 << 0.5;
    // Unwritten powers of a folded polynomial add nothing to an infinite range.
    QTest::newRow("A^3 + 1 unbounded") << "r.A^3 + 1" << 0.0 << Inf << 0.0 << 0.0 << 1.0 << Inf;
    // Functions.
    QTest::newRow("abs") << "abs(r.A)" << -2.0 << 3.0 << 0.0 << 0.0 << 0.0 << 3.0;
    QTest::newRow("2sin(A)") << "2sin(r.A)" << 1.0 << 2.0 << 0.0 << 0.0 << 2 * std::sin(1.0) << 2.0;
    QTest::newRow("2pow(A)") << "2pow(r.A)" << 1.0 << 3.0 << 0.0 << 0.0 << 2.0 << 8.0;
    QTest::newRow("ln(A) + B") << "ln(r.A) + r.B" << 1.0 << std::exp(1.0) << 1.0 << 2.0 << 1.0 << 3.0;
    QTest::newRow("exp(A)^2") << "exp(r.A)^2" << 0.0 << 1.0 << 0.0 << 0.0 << 1.0 << std::exp(2.0);
    // Conditionals, comparisons and the free variable give the full range.
    QTest::newRow("if") << "r.A > 1 ? r.A : r.B" << 0.0 << 2.0 << 0.0 << 1.0 << -Inf << Inf;
    QTest::newRow("comparison") << "r.A > r.B" << 0.0 << 2.0 << 0.0 << 1.0 << -Inf << Inf;
    QTest::newRow("x") << "x * 2" << 0.0 << 0.0 << 0.0 << 0.0 << -Inf << Inf;
    // Sequences: the hull of their steps.
    QTest::newRow("sequence") << "r.A -> r.B" << 0.0 << 1.0 << 5.0 << 6.0 << 0.0 << 6.0;
}

void tst_EquationRanges::chainRange()
{
    QFETCH(QString, equation);
    QFETCH(double, aMin);
    QFETCH(double, aMax);
    QFETCH(double, bMin);
    QFETCH(double, bMax);
    QFETCH(double, min);
    QFETCH(double, max);

    value("A")->setRange(aMin, aMax);
    value("B")->setRange(bMin, bMax);
    Term t = parse(equation);
    // The node itself as stop walks the whole chain.
    const VNRange r = t->getRange(t.get(), nullptr);
    QVERIFY2(same(r.min, min) && same(r.max, max), qPrintable(text(r)));

    // Every value the chain takes over its sources' ranges lies inside.
    if (equation.contains(QLatin1String("->")) || equation.contains(QLatin1Char('x')))
        return;
    for (double a : {aMin, (aMin + aMax) / 2, aMax}) {
        for (double b : {bMin, (bMin + bMax) / 2, bMax}) {
            value("A")->set(a);
            value("B")->set(b);
            const double y = t->value(0, 0);
            if (std::isfinite(y))
                QVERIFY2(y >= r.min - 1e-9 && y <= r.max + 1e-9, qPrintable(QString::number(y)));
        }
    }
}

void tst_EquationRanges::partialChainsAndAlternatives()
{
    value("A")->setRange(0, 10);
    value("B")->setRange(1, 2);
    Term t = parse(QStringLiteral("r.A + r.B * 2"));
    VNBasicTerm* second = t->m_next;
    VNBasicTerm* third = second->m_next;
    // Without stop: the node alone; with stop: the nodes before it.
    QCOMPARE(text(t->getRange(nullptr, nullptr)), text(VNRange(0, 10)));
    QCOMPARE(text(second->getRange(nullptr, nullptr)), text(VNRange(1, 2)));
    QCOMPARE(text(t->getRange(third, nullptr)), text(VNRange(1, 12)));
    QCOMPARE(text(t->getRange(t.get(), nullptr)), text(VNRange(2, 24)));

    // An alternative stands for the sources: its range for A, B's valid
    // range when it has none for B, and its null value for x.
    VNPairedRange p;
    p.addRange(value("A"), VNRange(2, 3));
    QCOMPARE(text(t->getRange(t.get(), &p)), text(VNRange(6, 10)));
    p.addRange(nullptr, VNRange(1, 2));
    Term x = parse(QStringLiteral("x + r.A"));
    QCOMPARE(text(x->getRange(x.get(), &p)), text(VNRange(3, 5)));
    // The reference counts when no further range is stored.
    VNPairedRange q;
    q.setTarget(value("B"), VNRange(5, 6));
    QCOMPARE(text(second->getRange(nullptr, &q)), text(VNRange(5, 6)));
}

// Random chains of "+", "-", "*", calls and powers: every value the chain
// takes at random points of its sources' ranges lies in the chain's range.
static QString randomChain(QRandomGenerator& r, int depth)
{
    static const char* ops[] = {" + ", " - ", " * "};
    static const char* names[] = {"r.A", "r.B", "r.C"};
    static const char* functions[] = {"sin", "cos", "abs", "exp", "atan"};
    QString out;
    if (r.bounded(8) == 0)
        out += QLatin1Char('-');
    const int n = 1 + int(r.bounded(4));
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += QLatin1String(ops[r.bounded(3)]);
        QString operand;
        switch (r.bounded(depth > 1 ? 2 : 4)) {
        case 0:
            operand = QString::number(r.bounded(-3, 4));
            break;
        case 1:
            operand = QLatin1String(names[r.bounded(3)]);
            break;
        case 2:
            operand = QLatin1Char('(') + randomChain(r, depth + 1) + QLatin1Char(')');
            break;
        default:
            operand = QLatin1String(functions[r.bounded(5)]) + QLatin1Char('(') + randomChain(r, depth + 1) +
                      QLatin1Char(')');
            break;
        }
        if (operand.startsWith(QLatin1Char('-')) && i > 0)
            operand = QLatin1Char('(') + operand + QLatin1Char(')');
        // (A number followed by "^" is the free variable.)
        if (r.bounded(5) == 0 && !operand.startsWith(QLatin1Char('-')) && !operand.at(0).isDigit())
            operand += QLatin1String("^2");
        out += operand;
    }
    return out;
}

void tst_EquationRanges::randomChainsStayInRange()
{
    QRandomGenerator r(4711);
    for (int i = 0; i < 400; ++i) {
        QList<VNRange> ranges;
        for (const char* name : {"A", "B", "C"}) {
            const VNRange range(r.generateDouble() * 8 - 4, r.generateDouble() * 8 - 4);
            value(name)->setRange(range.min, range.max);
            ranges << range;
        }
        const QString equation = randomChain(r, 0);
        Term t = parse(equation);
        const VNRange range = t->getRange(t.get(), nullptr);
        // Infinite bounds on the way meet 0 * inf, whose NaN the interval
        // product settles by the order of its comparisons: only finite
        // ranges are checked.
        if (!std::isfinite(range.min) || !std::isfinite(range.max))
            continue;
        for (int k = 0; k < 30; ++k) {
            value("A")->set(ranges[0].min + r.generateDouble() * (ranges[0].max - ranges[0].min));
            value("B")->set(ranges[1].min + r.generateDouble() * (ranges[1].max - ranges[1].min));
            value("C")->set(ranges[2].min + r.generateDouble() * (ranges[2].max - ranges[2].min));
            const double y = t->value(0, 0);
            if (!std::isfinite(y))
                continue;
            const double slack = 1e-9 * std::max(1.0, std::fabs(y));
            QVERIFY2(y >= range.min - slack && y <= range.max + slack,
                     qPrintable(equation + QLatin1Char(' ') + QString::number(y) + QLatin1Char(' ') + text(range)));
        }
    }
}

// ---- Paired and conditional ranges ------------------------------------------------------------------------

void tst_EquationRanges::pairedRange()
{
    VNPairedRange p;
    QVERIFY(!p.reference && !p.target);
    QCOMPARE(text(p.referenceRange), text(VNRange()));
    QCOMPARE(text(p.getRange(value("A"), nullptr)), text(VNRange(-Inf, Inf)));
    VNRange fallback(1, 2);
    QCOMPARE(text(p.getRange(value("A"), &fallback)), text(fallback));

    // Stored ranges narrow to their intersection, down to the NaN range.
    p.addRange(value("A"), VNRange(0, 10));
    p.addRange(value("A"), VNRange(5, 20));
    QCOMPARE(text(p.getRange(value("A"), &fallback)), text(VNRange(5, 10)));
    p.addRange(value("A"), VNRange(30, 40));
    QVERIFY(std::isnan(p.getRange(value("A"), nullptr).min));

    // The target is also the reference; a null reference goes back to it.
    VNPairedRange q;
    q.setTarget(value("T"), VNRange(0, 300));
    QCOMPARE(q.reference, static_cast<VNBasicValue*>(value("T")));
    q.setReference(value("A"), VNRange(1, 2));
    QCOMPARE(text(q.getRange(value("A"), nullptr)), text(VNRange(1, 2)));
    QCOMPARE(text(q.getRange(value("T"), nullptr)), text(VNRange()));
    q.setReference(nullptr, VNRange(7, 8));
    QCOMPARE(q.reference, static_cast<VNBasicValue*>(value("T")));
    QCOMPARE(text(q.referenceRange), text(VNRange(0, 300)));

    // A copy has ranges of its own.
    q.addRange(value("B"), VNRange(0, 1));
    VNPairedRange copy(&q);
    const VNRange wider(0, 5);
    copy.valueRanges[value("B")].merge(&wider);
    QCOMPARE(text(q.getRange(value("B"), nullptr)), text(VNRange(0, 1)));
    QCOMPARE(copy.target, q.target);
    QVERIFY(copy.contains(&q));
    QVERIFY(!q.contains(&copy));
    // Different sets of further values: no containment either way.
    copy.addRange(value("C"), VNRange(0, 1));
    QVERIFY(!copy.contains(&q));
}

void tst_EquationRanges::description()
{
    VNPairedRange p;
    p.setTarget(value("T1"), VNRange(0, 300));
    p.addRange(value("R1"), VNRange(10, 20));
    QCOMPARE(p.getDescription(), QStringLiteral("T1[0,300]=xR1[10,20]\n"));

    VNPairedRange q;
    q.addRange(value("R1"), VNRange(0, 1));
    q.addRange(value("R1"), VNRange(5, 6));
    QCOMPARE(q.getDescription(), QStringLiteral("[-inf,inf]=xR1[nan,nan]\n"));

    // A term is named by its printed node.
    Term t = parse(QStringLiteral("2r.A + r.B"));
    VNPairedRange r;
    r.setReference(t.get(), VNRange(0.5, 1e-7));
    QCOMPARE(r.getDescription(), QStringLiteral("2r.A[1e-07,0.5]=\n"));

    VNConditionalRange cr;
    cr.addRange(new VNPairedRange(&p));
    cr.append(new VNPairedRange(&r));
    QCOMPARE(cr.getDescription(), p.getDescription() + r.getDescription());
}

void tst_EquationRanges::boxes_data()
{
    QTest::addColumn<bool>("addition");
    QTest::addColumn<QString>("boxes");
    QTest::newRow("addition") << true
                              << "{0, 5}x{5, 10} {5, 10}x{0, 5} {5, 10}x{0, 5} {0, 5}x{5, 10} {5, 5}x{0, 10} {0, 10}x{5, 5}";
    // Boxes 5 and 6 of the difference are empty.
    QTest::newRow("subtraction") << false << "{0, 5}x{0, 0} {10, 10}x{5, 10} {0, 5}x{0, 0} {10, 10}x{5, 10}";
}

void tst_EquationRanges::boxes()
{
    QFETCH(bool, addition);
    QFETCH(QString, boxes);
    VNOrthoRange whole(VNRange(0, 10), VNRange(0, 10));
    const QList<VNOrthoRange> found = addition ? synthetiseAddition(VNRange(5, 15), whole)
                                               : synthetiseSubtraction(VNRange(0, 5), whole);
    QStringList texts;
    for (const VNOrthoRange& b : found)
        texts << text(b);
    QCOMPARE(texts.join(QLatin1Char(' ')), boxes);

    // Every pair inside a kept box satisfies the constraint.
    for (const VNOrthoRange& b : found) {
        for (double u : {b.reference.min, b.reference.max}) {
            for (double v : {b.target.min, b.target.max}) {
                const double y = addition ? u + v : u - v;
                QVERIFY(addition ? (y >= 5 && y <= 15) : (y >= 0 && y <= 5));
            }
        }
    }
}

void tst_EquationRanges::multiplicationBoxes()
{
    struct Case {
        VNRange k;
        VNOrthoRange box;
    };
    const Case cases[] = {
        {VNRange(2, 8), VNOrthoRange(VNRange(1, 4), VNRange(1, 4))},
        {VNRange(-4, 2), VNOrthoRange(VNRange(-2, 2), VNRange(1, 3))},
        {VNRange(1, 2), VNOrthoRange(VNRange(0, 3), VNRange(0, 3))},
    };
    for (const Case& c : cases) {
        VNOrthoRange whole = c.box;
        const QList<VNOrthoRange> found = synthetiseMultiplication(c.k, whole);
        for (const VNOrthoRange& b : found) {
            QVERIFY(whole.contains(b));
            for (double u : {b.reference.min, b.reference.max})
                for (double v : {b.target.min, b.target.max})
                    QVERIFY2(u * v >= c.k.min - 1e-9 && u * v <= c.k.max + 1e-9, qPrintable(text(b)));
        }
    }
    // The first box starts at the reference minimum: {1, 1} x {2, 8} clipped,
    // then completed up to k1 / 4.
    VNOrthoRange whole(VNRange(1, 4), VNRange(1, 4));
    const QList<VNOrthoRange> found = synthetiseMultiplication(VNRange(2, 8), whole);
    QVERIFY(!found.isEmpty());
    QCOMPARE(text(found.first()), text(VNOrthoRange(VNRange(1, 2), VNRange(2, 4))));
}

void tst_EquationRanges::conditionalMerge()
{
    auto alternative = [this](double a0, double a1) {
        auto* p = new VNPairedRange;
        p->setTarget(value("T"), VNRange(0, 1));
        p->addRange(value("A"), VNRange(a0, a1));
        p->addRange(value("B"), VNRange(0, 1));
        return p;
    };
    VNConditionalRange cr;
    cr.addRange(alternative(0, 10));
    // An equal alternative changes nothing.
    cr.addRange(alternative(0, 10));
    QCOMPARE(cr.count(), 1);
    // Disjoint in the one differing value: both stay.
    cr.addRange(alternative(20, 30));
    QCOMPARE(cr.count(), 2);
    // Overlapping in one value: merged into the hull, which then also
    // reaches the second entry and merges with it.
    cr.addRange(alternative(5, 20));
    QCOMPARE(cr.count(), 1);
    QCOMPARE(text(cr.at(0)->getRange(value("A"), nullptr)), text(VNRange(0, 30)));

    // A special case is dropped; a wider alternative replaces the entry.
    cr.addRange(alternative(2, 3));
    QCOMPARE(cr.count(), 1);
    VNPairedRange* wide = alternative(-5, 40);
    cr.addRange(wide);
    QCOMPARE(cr.count(), 1);
    QCOMPARE(cr.at(0), wide);

    // Two differences: no merge.
    auto* other = alternative(50, 60);
    other->valueRanges[value("B")] = VNRange(0.5, 2);
    cr.addRange(other);
    QCOMPARE(cr.count(), 2);

    // Differing only in the reference range: merged there.
    VNConditionalRange refs;
    auto* r1 = new VNPairedRange;
    r1->setTarget(value("T"), VNRange(0, 10));
    auto* r2 = new VNPairedRange(r1);
    r2->setReference(value("T"), VNRange(5, 20));
    refs.addRange(r1);
    refs.addRange(r2);
    QCOMPARE(refs.count(), 1);
    QCOMPARE(text(refs.at(0)->referenceRange), text(VNRange(0, 20)));
}

void tst_EquationRanges::makeTarget()
{
    VNConditionalRange cr;
    auto* p = new VNPairedRange;
    p->addRange(value("B"), VNRange(1, 2));
    cr.append(p);
    auto* q = new VNPairedRange;
    cr.append(q);
    Term t = parse(QStringLiteral("r.A"));
    QVERIFY(!cr.makeTarget(nullptr));
    QVERIFY(!cr.makeTarget(t.get()));
    QVERIFY(!p->target);

    value("T")->setRange(0, 300);
    QVERIFY(cr.makeTarget(value("B")));
    // The range the alternative holds for the value, else its valid range.
    QCOMPARE(text(p->targetRange), text(VNRange(1, 2)));
    QCOMPARE(text(q->targetRange), text(VNRange()));
    QVERIFY(cr.makeTarget(value("T")));
    QCOMPARE(p->target, static_cast<VNBasicValue*>(value("T")));
    QCOMPARE(p->reference, p->target);
    QCOMPARE(text(p->targetRange), text(VNRange(0, 300)));
}

// ---- Synthesis -------------------------------------------------------------------------------------------------

void tst_EquationRanges::checkSound(VNBasicTerm* chain, VNPairedRange* p, const QStringList& sources)
{
    QList<QList<double>> points{{}};
    for (const QString& name : sources) {
        VNRange valid(value(name)->getMinimum(), value(name)->getMaximum());
        const VNRange r = p->getRange(value(name), &valid);
        QVERIFY2(!std::isnan(r.min) && !std::isnan(r.max) && r.min <= r.max,
                 qPrintable(name + text(r) + p->getDescription()));
        QVERIFY2(valid.contains(r), qPrintable(name + text(r) + p->getDescription()));
        QList<QList<double>> next;
        for (const QList<double>& point : points)
            for (double x : {r.min, (r.min + r.max) / 2, r.max})
                next << (QList<double>(point) << x);
        points = next;
    }
    for (const QList<double>& point : points) {
        for (int i = 0; i < sources.size(); ++i)
            value(sources[i])->set(point[i]);
        const double y = chain->value(0, 0);
        QVERIFY2(y >= p->targetRange.min - 1e-9 && y <= p->targetRange.max + 1e-9,
                 qPrintable(QString::number(y) + QLatin1Char(' ') + p->getDescription()));
    }
}

void tst_EquationRanges::synthesis_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("tMin");
    QTest::addColumn<double>("tMax");
    QTest::addColumn<QStringList>("sources");
    // Per alternative, the ranges of the sources in order, as text.
    QTest::addColumn<QStringList>("expected");

    const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
    QTest::newRow("A + B") << "r.A + r.B" << 5.0 << 15.0 << ab
                           << QStringList{"{0, 5} {5, 10}", "{5, 10} {0, 5}", "{0, 10} {5, 5}", "{5, 5} {0, 10}"};
    QTest::newRow("A - B") << "r.A - r.B" << 0.0 << 5.0 << ab
                           << QStringList{"{0, 5} {0, 0}", "{10, 10} {5, 10}"};
    // The last operator "*" gives nothing.
    QTest::newRow("A + B * 2") << "r.A + r.B * 2" << 0.0 << 5.0 << ab << QStringList{};
    // Proportional nodes hand their ranges to their sources: 2A in {0, 10} is A in {0, 5}.
    QTest::newRow("2A + B") << "2r.A + r.B" << 10.0 << 20.0 << ab << QStringList{};
    // A source with an offset: B + 5 in a range is B in that range minus 5.
    QTest::newRow("A + B + 5") << "r.A + r.B + 5" << 5.0 << 15.0 << ab << QStringList{};
    // Three sources: the alternatives must hold for the whole sum.
    QTest::newRow("A + B + C")
        << "r.A + r.B + r.C" << 25.0 << 30.0 << QStringList{"A", "B", "C"} << QStringList{};
    QTest::newRow("A - B + C")
        << "r.A - r.B + r.C" << 12.0 << 18.0 << QStringList{"A", "B", "C"} << QStringList{};
}

void tst_EquationRanges::synthesis()
{
    QFETCH(QString, equation);
    QFETCH(double, tMin);
    QFETCH(double, tMax);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, expected);

    for (const char* name : {"A", "B", "C"})
        value(QLatin1String(name))->setRange(0, 10);
    value("T")->setRange(tMin, tMax);
    Term t = parse(equation);

    VNConditionalRange cr;
    cr.addRange(new VNPairedRange);
    QVERIFY(cr.makeTarget(value("T")));
    const QList<VNPairedRange*> result = t->synthetiseRange(cr);
    QCOMPARE(result, cr.list());

    if (equation.contains(QLatin1Char('*'))) {
        QVERIFY(result.isEmpty());
        return;
    }
    QVERIFY(!result.isEmpty());
    QStringList found;
    for (VNPairedRange* p : result) {
        // Every alternative is expressed in the signal again.
        QCOMPARE(p->reference, static_cast<VNBasicValue*>(value("T")));
        QCOMPARE(text(p->referenceRange), text(VNRange(tMin, tMax)));
        QVERIFY(p->getDescription().startsWith(QStringLiteral("T[%1,%2]=").arg(tMin).arg(tMax)));
        checkSound(t.get(), p, sources);
        QStringList ranges;
        for (const QString& name : sources)
            ranges << text(p->getRange(value(name), nullptr));
        found << ranges.join(QLatin1Char(' '));
    }
    if (!expected.isEmpty())
        QCOMPARE(found, expected);
}

void tst_EquationRanges::synthesisOfOneNode()
{
    value("T")->setRange(0, 1);
    Term t = parse(QStringLiteral("r.A"));
    VNConditionalRange cr;
    cr.addRange(new VNPairedRange);
    cr.makeTarget(value("T"));
    const QList<VNPairedRange*> result = t->synthetiseRange(cr);
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first()->getDescription(), QStringLiteral("T[0,1]=xT[0,1]\n"));
}

void tst_EquationRanges::randomSynthesisIsSound()
{
    // Sums and differences of the sources (with factors and offsets) over
    // random ranges: every alternative found keeps the signal in its range.
    QRandomGenerator r(99);
    const QStringList names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    int alternatives = 0;
    for (int i = 0; i < 300; ++i) {
        for (const QString& name : names) {
            const double a = r.bounded(-10, 10);
            value(name)->setRange(a, a + r.bounded(1, 10));
        }
        const double t0 = r.bounded(-15, 15);
        value("T")->setRange(t0, t0 + r.bounded(1, 15));
        QString equation;
        QStringList used;
        const int n = 2 + int(r.bounded(2));
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                equation += QLatin1String(r.bounded(2) ? " + " : " - ");
            if (r.bounded(3) == 0)
                equation += QString::number(r.bounded(2, 4));
            equation += QLatin1String("r.") + names[k];
            used << names[k];
        }
        if (r.bounded(3) == 0)
            equation += QLatin1String(" + ") + QString::number(r.bounded(1, 5));
        Term t = parse(equation);
        VNConditionalRange cr;
        cr.addRange(new VNPairedRange);
        cr.makeTarget(value("T"));
        for (VNPairedRange* p : t->synthetiseRange(cr)) {
            checkSound(t.get(), p, used);
            if (QTest::currentTestFailed()) {
                qWarning("%s", qPrintable(equation));
                return;
            }
            ++alternatives;
        }
    }
    QVERIFY(alternatives > 100);
}

VN_TEST(tst_EquationRanges)
#include "tst_EquationRanges.moc"
