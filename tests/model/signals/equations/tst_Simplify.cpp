// Simplification and solving of equations: cleanup rules (printed results and
// unchanged values), substitution of a number for a value, expansion of
// products over sums, balancing for one value, derivative series and the
// derivatives of the inverse function used to solve for a set point.
#include "testmain.h"

#include "../EquationTestSupport.h"
#include "VNConstants.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;
using equationtest::EquationScope;
using equationtest::Term;
using equationtest::TestValue;

namespace {

// A loose node: operator, coefficient, exponent, source, sub-term, function.
VNBasicTerm* node(Operation_t op, double c, double e, VNValue* source = nullptr, VNBasicTerm* sub = nullptr,
                  Function_t fn = FN_NONE)
{
    auto* n = new VNAdvancedTerm(nullptr);
    n->setArithm(op);
    n->m_coefficient = c;
    n->setPower(e);
    n->m_source = source;
    n->m_subTerm = sub;
    n->setFunction(fn);
    return n;
}

// Links the nodes into one chain; returns the first.
VNBasicTerm* chain(std::initializer_list<VNBasicTerm*> nodes)
{
    VNBasicTerm* head = nullptr;
    VNBasicTerm* last = nullptr;
    for (VNBasicTerm* n : nodes) {
        if (last)
            last->m_next = n;
        else
            head = n;
        last = n;
    }
    return head;
}

QString print(VNBasicTerm* t)
{
    return t->getEquation(false, false);
}

bool close(double a, double b, double tolerance = 1e-9)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (a == b)
        return true;
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

} // namespace

class tst_Simplify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void cleanupText_data();
    void cleanupText();
    void cleanupTrees();
    void substitution_data();
    void substitution();

    void randomChainsKeepTheirValue();

    void derivatives();
    void derivativeValues_data();
    void derivativeValues();

    void distribute_data();
    void distribute();
    void balance_data();
    void balance();

    void inverseCoefficients();
    void inverseDerivatives();
    void solveSetPoint();

private:
    Term parse(const QString& equation) { return m_equations.parse(equation); }
    TestValue* value(const char* name) { return m_equations.value(QLatin1String(name)); }
    // The chain's value (started from NaN, as a signal starts it); x is not 0,
    // so that x / x is 1 before and after simplification.
    static double eval(VNBasicTerm* t) { return t->value(VNNaN, 0.37); }
    // Sets the sources to one of a few sample points.
    void samplePoint(int i);

    EquationScope m_equations;
};

void tst_Simplify::initTestCase()
{
    m_equations.addValues({"A", "B", "C", "D", "V", "Y"});
}

void tst_Simplify::samplePoint(int i)
{
    static const double points[3][6] = {
        {1.5, -2, 3, 0.25, 0.7, 4}, {-0.5, 3, 0.4, 2, 2.5, -1}, {2, 0.3, -1.5, -3, 0.1, 0.6}};
    const char* names[] = {"A", "B", "C", "D", "V", "Y"};
    for (int k = 0; k < 6; ++k)
        value(names[k])->set(points[i][k]);
}

// ---- cleanup ----------------------------------------------------------------------------------------------

void tst_Simplify::cleanupText_data()
{
    QTest::addColumn<QString>("equation");
    // Empty: the chain must stay as it is.
    QTest::addColumn<QString>("expected");

    QTest::newRow("A * 1") << "r.A * 1" << "r.A";
    QTest::newRow("2 * 3 * A") << "2 * 3 * r.A" << "6r.A";
    QTest::newRow("A * 2 / 4") << "r.A * 2 / 4" << "0.5r.A";
    QTest::newRow("A * A") << "r.A * r.A" << "r.A^2";
    QTest::newRow("A / A") << "r.A / r.A" << "1";
    QTest::newRow("A - A") << "r.A - r.A" << "0";
    QTest::newRow("A + B - A") << "r.A + r.B - r.A" << "r.B";
    QTest::newRow("0 * A + B") << "0 * r.A + r.B" << "r.B";
    QTest::newRow("2(3A)") << "2(3r.A)" << "6r.A";
    QTest::newRow("(A)^2 * 2") << "(r.A)^2 * 2" << "2r.A^2";
    // (B^2)^0.5 is |B|: not folded into B.
    QTest::newRow("(B^2)^0.5") << "(r.B^2)^0.5" << "";
    QTest::newRow("sin(0)") << "sin(0)" << "0";
    QTest::newRow("2cos(0)") << "2cos(0)" << "2";
    QTest::newRow("(A + B) + C") << "(r.A + r.B) + r.C" << "r.A + r.B + r.C";
    QTest::newRow("(A - B) - C") << "(r.A - r.B) - r.C" << "r.A - r.B - r.C";
    QTest::newRow("(A + B) * C") << "(r.A + r.B) * r.C" << "";
    // Left to right, B + A * B is (B + A)·B: no like terms to merge.
    QTest::newRow("B + A * B") << "r.B + r.A * r.B" << "";
    QTest::newRow("A * B + B") << "r.A * r.B + r.B" << "";
    QTest::newRow("A + B * A") << "r.A + r.B * r.A" << "";
    // A sub-chain that starts with "-" reads the accumulator: it stays.
    QTest::newRow("B * (-5)") << "r.B * (-5)" << "";
    // The coefficient of pow is its base.
    QTest::newRow("2pow(A) * 3") << "2pow(r.A) * 3" << "";
    QTest::newRow("pow(A) + pow(A)") << "2pow(r.A) + 2pow(r.A)" << "";
    // Sub-chains that only look alike are not like terms.
    QTest::newRow("(A + B) + (A + C)") << "(r.A + r.B) * 2 + (r.A + r.C) * 2" << "2(r.A + r.B) + (r.A + r.C) * 2";
    // A factor 1 is neutral after any operator.
    QTest::newRow("(A + B) * 1") << "r.A + r.B * 1 / 1" << "r.A + r.B";
    QTest::newRow("(A + B) + (A + B)") << "2 + (r.A + r.B) + (r.A + r.B)" << "2 + 2(r.A + r.B)";
}

void tst_Simplify::cleanupText()
{
    QFETCH(QString, equation);
    QFETCH(QString, expected);
    Term t = parse(equation);
    const QString before = print(t.get());
    QList<double> values;
    for (int i = 0; i < 3; ++i) {
        samplePoint(i);
        values << eval(t.get());
    }
    VNBasicTerm* head = t.get();
    t->cleanup();
    QCOMPARE(t.get(), head);
    QCOMPARE(print(t.get()), expected.isEmpty() ? before : expected);
    for (int i = 0; i < 3; ++i) {
        samplePoint(i);
        QVERIFY2(close(eval(t.get()), values[i]), qPrintable(QString::number(i)));
    }
    // Simplifying again changes nothing.
    const QString once = print(t.get());
    t->cleanup();
    QCOMPARE(print(t.get()), once);
}

void tst_Simplify::cleanupTrees()
{
    VNValue* s = value("V");
    // The constant 0 followed by + 1·s leaves 1·s with operator replace.
    Term a(chain({node(OP_REPLACE, 0, 0), node(OP_ADD, 1, 1, s)}));
    a->cleanup();
    QCOMPARE(print(a.get()), QStringLiteral("r.V"));
    QCOMPARE(a->m_operation, OP_REPLACE);
    QVERIFY(!a->m_next);

    // 2·s * 3 leaves 6·s.
    Term b(chain({node(OP_REPLACE, 2, 1, s), node(OP_MULT, 3, 0)}));
    b->cleanup();
    QCOMPARE(print(b.get()), QStringLiteral("6r.V"));

    // 2·(3·s)^3 leaves 54·s^3.
    Term c(node(OP_REPLACE, 2, 3, nullptr, node(OP_REPLACE, 3, 1, s)));
    c->cleanup();
    QCOMPARE(print(c.get()), QStringLiteral("54r.V^3"));
    QCOMPARE(c->m_source.data(), static_cast<QObject*>(s));
    QVERIFY(!c->m_subTerm);

    // sin(0) is the constant 0; 2·cos(0) the constant 2.
    Term d(node(OP_REPLACE, 1, 1, nullptr, node(OP_REPLACE, 0, 0), FN_SIN));
    d->cleanup();
    QCOMPARE(print(d.get()), QStringLiteral("0"));
    QCOMPARE(d->m_function, FN_NONE);
    Term e(node(OP_REPLACE, 2, 1, nullptr, node(OP_REPLACE, 0, 0), FN_COS));
    e->cleanup();
    QCOMPARE(print(e.get()), QStringLiteral("2"));

    // s + s leaves 2·s.
    Term f(chain({node(OP_REPLACE, 1, 1, s), node(OP_ADD, 1, 1, s)}));
    f->cleanup();
    QCOMPARE(print(f.get()), QStringLiteral("2r.V"));

    // Nested groups fold from the inside out: ((0 + s) * 2) - s leaves s.
    Term g(chain({node(OP_REPLACE, 1, 1, nullptr,
                       chain({node(OP_REPLACE, 1, 1, nullptr, chain({node(OP_REPLACE, 0, 0), node(OP_ADD, 1, 1, s)})),
                              node(OP_MULT, 2, 0)})),
                  node(OP_SUB, 1, 1, s)}));
    samplePoint(0);
    const double before = eval(g.get());
    g->cleanup();
    QCOMPARE(print(g.get()), QStringLiteral("r.V"));
    QCOMPARE(eval(g.get()), before);
}

void tst_Simplify::substitution_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("expected");

    QTest::newRow("3V^2 + 1") << "3r.V^2 + 1" << 2.0 << "13";
    QTest::newRow("2(V + 1)") << "2(r.V + 1)" << 3.0 << "8";
    QTest::newRow("sin(V) + A") << "sin(r.V) + r.A" << 0.0 << "r.A";
    QTest::newRow("A * V") << "r.A * r.V" << 0.0 << "0";
    QTest::newRow("exp(V * 2)") << "exp(r.V * 2)" << 0.0 << "1";
    QTest::newRow("V^-1 * A") << "r.V^-1 * r.A" << 4.0 << "0.25r.A";
    QTest::newRow("if branches") << "r.A > 1 ? r.V : 2" << 5.0 << "r.A > if(1) ? 5 : 2";
    // A value the chain does not read: only simplified.
    QTest::newRow("A + B * 1") << "r.A + r.B * 1" << 5.0 << "r.A + r.B";
}

void tst_Simplify::substitution()
{
    QFETCH(QString, equation);
    QFETCH(double, x);
    QFETCH(QString, expected);
    Term t = parse(equation);
    samplePoint(0);
    value("V")->set(x);
    const double before = eval(t.get());
    t->cleanup(value("V"), x);
    QCOMPARE(print(t.get()), expected);
    QVERIFY(!t->contains(value("V"), true));
    QVERIFY(close(eval(t.get()), before));

    // Without a value only the simplification runs.
    Term u = parse(QStringLiteral("r.V * 1"));
    u->cleanup(nullptr, 3);
    QCOMPARE(print(u.get()), QStringLiteral("r.V"));
}

// The largest accumulator magnitude of the last evaluation anywhere in the
// tree (infinity when one was infinite).
static double largestAccumulator(VNBasicTerm* t)
{
    double m = 0;
    for (; t; t = t->m_next) {
        if (!std::isnan(t->m_accumulator))
            m = std::max(m, std::fabs(t->m_accumulator));
        if (t->m_subTerm)
            m = std::max(m, largestAccumulator(t->m_subTerm));
    }
    return m;
}

// Random equations: cleanup, substitution and distribute never change a value.
static QString randomOperand(QRandomGenerator& r, int depth);

static QString randomChain(QRandomGenerator& r, int depth)
{
    static const char* ops[] = {" + ", " - ", " * ", " / ", " > "};
    QString out;
    // Sometimes a leading "-" in a sub-chain, which applies it to the
    // accumulator handed to the sub-chain.
    if (depth > 0 && r.bounded(8) == 0)
        out += QLatin1Char('-');
    out += randomOperand(r, depth);
    const int n = int(r.bounded(4));
    for (int i = 0; i < n; ++i)
        out += QLatin1String(ops[r.bounded(int(r.bounded(6) == 0 ? 5 : 4))]) + randomOperand(r, depth);
    return out;
}

static QString randomOperand(QRandomGenerator& r, int depth)
{
    static const char* names[] = {"r.A", "r.B", "r.C", "r.V", "r.A", "r.V"};
    static const char* functions[] = {"sin", "exp", "abs", "2pow", "cos"};
    QString out;
    switch (r.bounded(depth > 2 ? 2 : 5)) {
    case 0:
        out = QString::number(r.bounded(4));
        break;
    case 1:
        out = QLatin1String(names[r.bounded(6)]);
        break;
    case 2:
    case 3:
        out = (r.bounded(3) == 0 ? QString::number(r.bounded(1, 4)) : QString()) + QLatin1Char('(') +
              randomChain(r, depth + 1) + QLatin1Char(')');
        break;
    default:
        out = QLatin1String(functions[r.bounded(5)]) + QLatin1Char('(') + randomChain(r, depth + 1) +
              QLatin1Char(')');
        break;
    }
    if (r.bounded(6) == 0) {
        static const char* powers[] = {"^2", "^-1", "^0.5"};
        out += QLatin1String(powers[r.bounded(3)]);
    }
    return out;
}

void tst_Simplify::randomChainsKeepTheirValue()
{
    QRandomGenerator r(20240611);
    const double points[2][4] = {{1.37, -2.21, 3.13, 0.71}, {-0.83, 0.57, 2.39, 1.91}};
    for (int i = 0; i < 600; ++i) {
        const QString equation = randomChain(r, 0);
        Term t = parse(equation);
        Term cleaned(new VNAdvancedTerm(nullptr));
        cleaned->copy(t.get(), true);
        cleaned->cleanup();
        Term spread(new VNAdvancedTerm(nullptr));
        spread->copy(t.get(), true);
        VNBasicTerm* head = spread.release()->distribute(nullptr);
        spread.reset(head);
        for (const auto& point : points) {
            value("A")->set(point[0]);
            value("B")->set(point[1]);
            value("C")->set(point[2]);
            value("V")->set(point[3]);
            const double expected = eval(t.get());
            // Huge intermediate values (cos of 1e30) depend on rounding alone,
            // and infinities on the order of the operations (inf - inf).
            if (!std::isfinite(expected) || largestAccumulator(t.get()) > 1e6)
                continue;
            QVERIFY2(close(eval(cleaned.get()), expected, 1e-6),
                     qPrintable(equation + QLatin1String(" -> ") + print(cleaned.get())));
            QVERIFY2(close(eval(spread.get()), expected, 1e-6),
                     qPrintable(equation + QLatin1String(" -> ") + print(spread.get())));
            // V replaced by its value.
            Term fixed(new VNAdvancedTerm(nullptr));
            fixed->copy(t.get(), true);
            fixed->cleanup(value("V"), point[3]);
            QVERIFY2(!fixed->contains(value("V"), true) && close(eval(fixed.get()), expected, 1e-6),
                     qPrintable(equation + QLatin1String(" -> ") + print(fixed.get())));
        }
    }
}

// ---- Derivatives ------------------------------------------------------------------------------------------

void tst_Simplify::derivatives()
{
    Term t = parse(QStringLiteral("r.V^3"));
    QList<VNBasicTerm*> list = t->getDerivatives(value("V"), 3);
    QStringList texts;
    for (VNBasicTerm* d : list)
        texts << print(d);
    QCOMPARE(texts, (QStringList{"3r.V^2", "6r.V", "6"}));
    qDeleteAll(list);

    QVERIFY(t->getDerivatives(value("V"), 0).isEmpty());
    QVERIFY(t->getDerivatives(value("V"), -2).isEmpty());

    // A chain without v: 0.
    Term a = parse(QStringLiteral("r.A * 2 + 1"));
    list = a->getDerivatives(value("V"), 1);
    QCOMPARE(print(list.first()), QStringLiteral("0"));
    qDeleteAll(list);

    // sin(2·s): cos(2·s) times 2, as one node.
    Term s = parse(QStringLiteral("sin(2r.V)"));
    list = s->getDerivatives(value("V"), 1);
    QCOMPARE(print(list.first()), QStringLiteral("2cos(2r.V)"));
    qDeleteAll(list);
    // The source tree is not changed.
    QCOMPARE(print(s.get()), QStringLiteral("sin(2r.V)"));
}

void tst_Simplify::derivativeValues_data()
{
    QTest::addColumn<QString>("equation");
    QTest::newRow("sin(2V)") << "sin(2r.V)";
    QTest::newRow("ln(V)") << "ln(r.V)";
    QTest::newRow("V * V * V") << "r.V * r.V * r.V";
    QTest::newRow("A * V + V^2") << "r.A * r.V + r.V^2";
    QTest::newRow("(V + 1) / (V + 2)") << "(r.V + 1) / (r.V + 2)";
    QTest::newRow("exp(V) * V") << "exp(r.V) * r.V";
    QTest::newRow("polynomial") << "3r.V^2 + 4r.V + 5";
    QTest::newRow("atan(V) - V") << "atan(r.V) - r.V";
    QTest::newRow("2 - 3V^-2") << "2 - 3r.V^-2";
}

void tst_Simplify::derivativeValues()
{
    // Simplifying must not change what a derivative computes: each one is
    // compared with the unsimplified derivative of the previous one, and the
    // first with a central difference of the chain.
    QFETCH(QString, equation);
    Term t = parse(equation);
    VNValue* v = value("V");
    const QList<VNBasicTerm*> list = t->getDerivatives(v, 3);
    QCOMPARE(list.size(), 3);
    for (int point = 0; point < 3; ++point) {
        samplePoint(point);
        VNBasicTerm* previous = t.get();
        for (VNBasicTerm* d : list) {
            Term raw(previous->derivate(v, nullptr, nullptr));
            QVERIFY2(close(eval(d), eval(raw.get()), 1e-9), qPrintable(print(d) + QLatin1String(" / ") + print(raw.get())));
            previous = d;
        }
        const double x = value("V")->getValue();
        const double h = 1e-6;
        value("V")->set(x + h);
        const double up = eval(t.get());
        value("V")->set(x - h);
        const double down = eval(t.get());
        value("V")->set(x);
        QVERIFY2(close(eval(list.first()), (up - down) / (2 * h), 1e-5), qPrintable(print(list.first())));
    }
    qDeleteAll(list);
}

// ---- distribute and balance ------------------------------------------------------------------------------

void tst_Simplify::distribute_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a + b * c") << "r.A + r.B * r.C" << "(r.A * r.C) + (r.B * r.C)";
    QTest::newRow("a - b / c") << "r.A - r.B / r.C" << "(r.A / r.C) - (r.B / r.C)";
    // The leading product is multiplied as a whole.
    QTest::newRow("a * b + c * d") << "r.A * r.B + r.C * r.D" << "(r.A * r.B * r.D) + (r.C * r.D)";
    QTest::newRow("a + b * c * d") << "r.A + r.B * r.C * r.D" << "(r.A * r.C * r.D) + (r.B * r.C * r.D)";
    QTest::newRow("followed") << "r.A + r.B * r.C + r.D" << "(r.A * r.C) + (r.B * r.C) + r.D";
    QTest::newRow("group term") << "r.A + 2(r.B + r.C) * r.D" << "(r.A * r.D) + 2((r.B * r.D) + (r.C * r.D))";
    QTest::newRow("inside a group") << "(r.A + r.B * r.C) * 2" << "((r.A * r.C) + (r.B * r.C)) * 2";
    QTest::newRow("no sum") << "r.A * r.B" << "r.A * r.B";
    // A comparison in the run is not linear: left as it is.
    QTest::newRow("comparison") << "r.A = r.B + r.C * r.D" << "r.A = r.B + r.C * r.D";
}

void tst_Simplify::distribute()
{
    QFETCH(QString, equation);
    QFETCH(QString, expected);
    VNBasicTerm* t = parse(equation).release();
    QList<double> values;
    for (int i = 0; i < 3; ++i) {
        samplePoint(i);
        values << eval(t);
    }
    Term head(t->distribute(nullptr));
    QCOMPARE(print(head.get()), expected);
    for (int i = 0; i < 3; ++i) {
        samplePoint(i);
        QVERIFY2(close(eval(head.get()), values[i]), qPrintable(QStringLiteral("%1 %2").arg(eval(head.get())).arg(values[i])));
    }
}

void tst_Simplify::balance_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::newRow("2V + 3 = Y") << "2r.V + 3" << "r.Y";
    QTest::newRow("(V + 1) / 4 = Y") << "(r.V + 1) / 4" << "r.Y";
    QTest::newRow("A - V = Y") << "r.A - r.V" << "r.Y";
    QTest::newRow("V * A + 2 = Y") << "r.V * r.A + 2" << "r.Y";
    QTest::newRow("A + V = Y + V * 2") << "r.A + r.V" << "r.Y + r.V * 2";
    QTest::newRow("Y = V / A") << "r.Y" << "r.V / r.A";
    QTest::newRow("(V / A) + B = Y") << "(r.V / r.A) + r.B" << "r.Y";
}

void tst_Simplify::balance()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    VNBasicTerm* l = parse(left).release();
    VNBasicTerm* r = parse(right).release();
    VNBasicTerm* attached = VNBasicTerm::balance(l, r, value("V"));
    Term lt(l);
    Term rt(r);
    QVERIFY(attached);
    QCOMPARE(print(lt.get()), QStringLiteral("r.V"));
    QVERIFY(!rt->contains(value("V"), true));

    // The solution satisfies the original equation.
    Term l0 = parse(left);
    Term r0 = parse(right);
    for (int i = 0; i < 3; ++i) {
        samplePoint(i);
        const double v = eval(rt.get());
        value("V")->set(v);
        QVERIFY2(close(eval(l0.get()), eval(r0.get())), qPrintable(print(rt.get())));
    }
}

// ---- Inverse function ---------------------------------------------------------------------------------------

void tst_Simplify::inverseCoefficients()
{
    // f = v^2 at v = 1: f(1 + h) - f(1) = 2h + h^2.
    Term t = parse(QStringLiteral("r.V^2"));
    QList<QList<VNBasicTerm*>> rows = t->getInverseCoefficients(value("V"), 1, 2);
    QStringList texts;
    for (const QList<VNBasicTerm*>& row : rows) {
        QStringList cells;
        for (VNBasicTerm* cell : row)
            cells << print(cell);
        texts << cells.join(QLatin1Char(' '));
    }
    // Row 0: f', f'', f'''; row 1: [h] and [h^2] of 2h + h^2; row 2: [h^2] of its square.
    QCOMPARE(texts, (QStringList{"2 2 0", "2 1", "4"}));
    for (const QList<VNBasicTerm*>& row : rows)
        qDeleteAll(row);

    // f = v^3 + 2v at v = 1: f' = 5, f''/2 = 3, f'''/6 = 1.
    Term c = parse(QStringLiteral("r.V^3 + 2r.V"));
    rows = c->getInverseCoefficients(value("V"), 1, 3);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[1].size(), 3);
    const double expected[3][3] = {{5, 3, 1}, {25, 30, 19}, {125, 0, 0}};
    for (int e = 1; e <= 3; ++e) {
        for (int j = 0; j < rows[e].size(); ++j) {
            VNBasicTerm* cell = rows[e][j];
            QCOMPARE(cell->m_exponent, 0.0);
            QVERIFY(!cell->m_next);
            QVERIFY2(close(cell->m_coefficient, expected[e - 1][j]), qPrintable(print(cell)));
        }
    }
    for (const QList<VNBasicTerm*>& row : rows)
        qDeleteAll(row);
}

void tst_Simplify::inverseDerivatives()
{
    // The inverse of v^2 is the square root: 1/(2√y), -1/(4 y^1.5), 3/(8 y^2.5).
    Term t = parse(QStringLiteral("r.V^2"));
    const QList<VNBasicTerm*> g = t->getInverseDerivatives(value("V"), 3);
    QCOMPARE(g.size(), 3);
    for (double v : {1.0, 2.0, 0.5}) {
        value("V")->set(v);
        const double y = v * v;
        QVERIFY(close(eval(g[0]), 0.5 / std::sqrt(y)));
        QVERIFY(close(eval(g[1]), -0.25 * std::pow(y, -1.5)));
        QVERIFY(close(eval(g[2]), 0.375 * std::pow(y, -2.5)));
    }
    // At a number each becomes a constant.
    g[2]->cleanup(value("V"), 1);
    QCOMPARE(print(g[2]), QStringLiteral("0.375"));
    qDeleteAll(g);
    QVERIFY(t->getInverseDerivatives(value("V"), 0).isEmpty());
}

void tst_Simplify::solveSetPoint()
{
    // The set point v of f(v) = v^3 + 2v for f = 3.4, from the inverse
    // series around v0 = 1 (f(1) = 3): every further term brings it closer.
    Term f = parse(QStringLiteral("r.V^3 + 2r.V"));
    const double v0 = 1;
    const double target = 3.4;
    const QList<VNBasicTerm*> g = f->getInverseDerivatives(value("V"), 4);
    QCOMPARE(g.size(), 4);
    const double dy = target - (v0 * v0 * v0 + 2 * v0);
    double v = v0;
    double lastError = std::fabs(dy);
    double factorial = 1;
    double power = 1;
    for (int m = 1; m <= 4; ++m) {
        g[m - 1]->cleanup(value("V"), v0);
        QCOMPARE(g[m - 1]->m_exponent, 0.0);
        factorial *= m;
        power *= dy;
        v += g[m - 1]->m_coefficient / factorial * power;
        const double error = std::fabs(v * v * v + 2 * v - target);
        QVERIFY2(error < lastError, qPrintable(QString::number(error)));
        lastError = error;
    }
    QVERIFY2(lastError < 1e-4, qPrintable(QString::number(lastError)));
    qDeleteAll(g);
}

VN_TEST(tst_Simplify)
#include "tst_Simplify.moc"
