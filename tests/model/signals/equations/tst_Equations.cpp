// Equation terms: evaluation of chains and operators, the parser (results,
// error positions, token kinds), the printer (plain, HTML, with values) and
// print -> parse round trips, plus the tree walks, copy and coefficients.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNAttribute.h"
#include "VNCollection.h"
#include "VNConstants.h"
#include "VNScriptLocator.h"
#include "VNSignalFactory.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace VNModel;

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

using Term = std::unique_ptr<VNBasicTerm>;

// A fresh chain read from text (result in *result).
Term parse(const QString& text, int* result = nullptr, VNCollection* scope = nullptr)
{
    Term head(new VNAdvancedTerm(nullptr));
    const int r = head->Decode(text, 0, nullptr, scope);
    if (result)
        *result = r;
    return head;
}

int chainLength(VNBasicTerm* head)
{
    int n = 0;
    for (VNBasicTerm* t = head; t; t = t->m_next)
        ++n;
    return n;
}

// The tree as text: every field that makes a chain what it is (numbers at the
// six significant digits the printer keeps), so two trees compare by it.
QString dump(VNBasicTerm* head)
{
    QString out;
    for (VNBasicTerm* n = head; n; n = n->m_next) {
        out += QStringLiteral("[op%1 fn%2 c%3 e%4 p%5")
                   .arg(n->m_operation)
                   .arg(n->m_function)
                   .arg(VNBasicTerm::numberText(n->m_coefficient))
                   .arg(VNBasicTerm::numberText(n->m_exponent))
                   .arg(n->m_power);
        if (n->m_source)
            out += QLatin1String(" src=") + n->m_source->objectName();
        if (n->m_unresolvedName)
            out += QLatin1String(" name=") + *n->m_unresolvedName;
        for (double p : n->m_polynomial)
            out += QLatin1String(" p") + VNBasicTerm::numberText(p);
        if (n->m_subTerm)
            out += QLatin1String(" (") + dump(n->m_subTerm) + QLatin1Char(')');
        if (n->m_shiftTerm)
            out += QLatin1String(" {") + dump(n->m_shiftTerm) + QLatin1Char('}');
        if (n->m_parameters)
            for (VNBasicTerm* p : *n->m_parameters)
                out += QLatin1String(" <") + dump(p) + QLatin1Char('>');
        out += QLatin1Char(']');
    }
    return out;
}

bool sameNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// A value whose history answers 100 + the index asked for, so that the
// sample shift an equation reads is visible.
class HistoryValue : public VNValue
{
public:
    HistoryValue(QObject* parent, const QString& name) : VNValue(parent, name, nullptr, true, VF_FLOAT) {}
    double getValue(int index) override { return 100 + index; }
    using VNValue::getValue;
};

} // namespace

class tst_Equations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void evaluate_data();
    void evaluate();
    void literalTolerance_data();
    void literalTolerance();
    void structure();
    void sequenceAssigns();
    void assignTargets();
    void sampleShiftAndScope();
    void destroyedSourceReadsX();

    void errors_data();
    void errors();
    void locatorKinds();

    void print_data();
    void print();
    void printNestingLimit();
    void printHtml();
    void printWithValues();
    void roundTrip_data();
    void roundTrip();
    void roundTripMinusOne();

    void operatorTables();
    void copyWithoutNext();
    void likeTerms();
    void coefficients();
    void connectSignals();
    void splitAlternatives();
    void decodeReplacesContent();
    void findShift();
    void randomRoundTrip();

    void compiledMatchesTree();
    void compiledFollowsChanges();
    void compiledAsksOtherNodes();
    void compiledStopsSubChain();
    void currentValueWithoutLock();

private:
    // The "save" function writes a signal's history into the working
    // folder: the test runs in a folder of its own.
    QTemporaryDir m_workDir;
    QString m_previousDir;
    QList<VNAbstractSignal*> m_signals;
    VNAbstractSignal* m_v = nullptr;
    VNAbstractSignal* signal(const char* name) { return VNAbstractSignal::getSignal(QLatin1String(name)); }
};

void tst_Equations::initTestCase()
{
    QVERIFY(m_workDir.isValid());
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_workDir.path());
    QVERIFY(VNSignalFactory::getInstance());
    for (const char* name : {"eq.T", "eq.A", "eq.B", "eq.C", "eq.Z", "eq.V", "eq.a;b"})
        m_signals << new VNAbstractSignal(nullptr, QLatin1String(name), QStringLiteral("Float"), QStringLiteral(""));
    m_v = signal("eq.V");
    QVERIFY(m_v);
}

void tst_Equations::cleanupTestCase()
{
    qDeleteAll(m_signals);
    QDir::setCurrent(m_previousDir);
}

void tst_Equations::init()
{
    // An "assign" stops the signal it sets; every test starts active.
    for (VNAbstractSignal* s : m_signals)
        s->Continue();
    signal("eq.T")->setValue(2);
    signal("eq.A")->setValue(3);
    signal("eq.B")->setValue(0.5);
    signal("eq.C")->setValue(1);
    signal("eq.Z")->setValue(0);
    m_v->setValue(0);
}

// ---- Evaluation ------------------------------------------------------------------------------------

void tst_Equations::evaluate_data()
{
    // T = 2, A = 3, B = 0.5, C = 1 (true), Z = 0 (false); V per row.
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("v");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("acc");
    QTest::addColumn<double>("expected");

    // No precedence: strictly left to right; parentheses group.
    QTest::newRow("1 + 2 * 3") << "1 + 2 * 3" << 0.0 << 0.0 << 0.0 << 9.0;
    QTest::newRow("1 + (2 * 3)") << "1 + (2 * 3)" << 0.0 << 0.0 << 0.0 << 7.0;
    QTest::newRow("10 - 2 - 3") << "10 - 2 - 3" << 0.0 << 0.0 << 0.0 << 5.0;
    QTest::newRow("3(A + B)") << "3(eq.A + eq.B)" << 0.0 << 0.0 << 0.0 << 10.5;
    // Division by zero gives 0.
    QTest::newRow("T / 0") << "eq.T / 0" << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("T / (A - 3)") << "eq.T / (eq.A - 3)" << 0.0 << 0.0 << 0.0 << 0.0;
    // Numbers before names multiply; signs after operators.
    QTest::newRow("2T") << "2eq.T" << 0.0 << 0.0 << 0.0 << 4.0;
    QTest::newRow("2 T") << "2 eq.T" << 0.0 << 0.0 << 0.0 << 4.0;
    QTest::newRow("T * -2") << "eq.T * -2" << 0.0 << 0.0 << 0.0 << -4.0;
    QTest::newRow("T *-2") << "eq.T *-2" << 0.0 << 0.0 << 0.0 << -4.0;
    QTest::newRow("A *- 2") << "eq.A *- 2" << 0.0 << 0.0 << 0.0 << -6.0;
    QTest::newRow("T - 2") << "eq.T - 2" << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("A + -T") << "eq.A + -eq.T" << 0.0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("A * -(T + 1)") << "eq.A * -(eq.T + 1)" << 0.0 << 0.0 << 0.0 << -9.0;
    // A leading "-" is the operator, applied to the caller's accumulator.
    QTest::newRow("-5, acc 0") << "-5" << 0.0 << 0.0 << 0.0 << -5.0;
    QTest::newRow("-5, acc 10") << "-5" << 0.0 << 0.0 << 10.0 << 5.0;
    QTest::newRow("-5, acc NaN") << "-5" << 0.0 << 0.0 << NaN << NaN;
    // The free variable and exponents.
    QTest::newRow("x^2") << "x^2" << 0.0 << 3.0 << 0.0 << 9.0;
    QTest::newRow("2x") << "2x" << 0.0 << 3.0 << 0.0 << 6.0;
    QTest::newRow("x^0.5") << "x^0.5" << 0.0 << 4.0 << 0.0 << 2.0;
    QTest::newRow("x^-2") << "x^-2" << 0.0 << 2.0 << 0.0 << 0.25;
    QTest::newRow("^2 alone: coefficient 0") << "^2" << 0.0 << 3.0 << 0.0 << 0.0;
    QTest::newRow("root of a negative: 0") << "(0 - 4)^0.5" << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("x^1000000001 of 1") << "x^1000000001" << 0.0 << 1.0 << 0.0 << 1.0;
    // Polynomials, folded or printed.
    QTest::newRow("3T^2 + 4T + 5") << "3eq.T^2 + 4eq.T + 5" << 0.0 << 0.0 << 0.0 << 25.0;
    QTest::newRow("3T^2+5+4T^1") << "3eq.T^2+5+4eq.T^1" << 0.0 << 0.0 << 0.0 << 25.0;
    QTest::newRow("3T^2 - 4T") << "3eq.T^2 - 4eq.T" << 0.0 << 0.0 << 0.0 << 4.0;
    QTest::newRow("T^2 + T^-1") << "eq.T^2 + eq.T^-1" << 0.0 << 0.0 << 0.0 << 4.5;
    QTest::newRow("T * 2 + 1") << "eq.T * 2 + 1" << 0.0 << 0.0 << 0.0 << 5.0;
    // Powers a folded chain did not write add nothing, also where the power
    // of the operand is infinite: the value is the chain's as written.
    QTest::newRow("3 + V^-2, 0") << "3 + eq.V^-2" << 0.0 << 0.0 << 0.0 << Inf;
    QTest::newRow("3 + V^-2, 2") << "3 + eq.V^-2" << 2.0 << 0.0 << 0.0 << 3.25;
    QTest::newRow("V^3 + 1, 1e200") << "eq.V^3 + 1" << 1e200 << 0.0 << 0.0 << Inf;
    QTest::newRow("V^3 + 1, 2") << "eq.V^3 + 1" << 2.0 << 0.0 << 0.0 << 9.0;
    QTest::newRow("4 + V^3, -inf") << "4 + eq.V^3" << -Inf << 0.0 << 0.0 << -Inf;
    QTest::newRow("4 + V^3, -1") << "4 + eq.V^3" << -1.0 << 0.0 << 0.0 << 3.0;
    QTest::newRow("printed 3 + V^-2, 0") << "eq.V^-2+3+0eq.V^-1" << 0.0 << 0.0 << 0.0 << Inf;
    QTest::newRow("x^2 - x^2 + 1: no value at inf") << "x^2 - x^2 + 1" << 0.0 << Inf << 0.0 << NaN;
    // A negative zero: its reciprocal is -inf.
    QTest::newRow("(:= -0)^-1") << "(:= -0)^-1" << 0.0 << 0.0 << 0.0 << -Inf;
    // Comparisons: "=" and "<>" within the tolerance of the literal.
    QTest::newRow("V = 1.5, 1.55") << "eq.V = 1.5" << 1.55 << 0.0 << 0.0 << Inf;
    QTest::newRow("V = 1.5, 1.65") << "eq.V = 1.5" << 1.65 << 0.0 << 0.0 << -Inf;
    QTest::newRow("V = 1.50, 1.505") << "eq.V = 1.50" << 1.505 << 0.0 << 0.0 << Inf;
    QTest::newRow("V = 1.50, 1.52") << "eq.V = 1.50" << 1.52 << 0.0 << 0.0 << -Inf;
    QTest::newRow("V = 2, 2") << "eq.V = 2" << 2.0 << 0.0 << 0.0 << Inf;
    QTest::newRow("V = 2, 2.000001") << "eq.V = 2" << 2.000001 << 0.0 << 0.0 << -Inf;
    QTest::newRow("V == 2, alias") << "eq.V == 2" << 2.0 << 0.0 << 0.0 << Inf;
    QTest::newRow("V = 2, V NaN") << "eq.V = 2" << NaN << 0.0 << 0.0 << -Inf;
    QTest::newRow("2 = V, V NaN") << "2 = eq.V" << NaN << 0.0 << 0.0 << NaN;
    QTest::newRow("V <> 2, 2") << "eq.V <> 2" << 2.0 << 0.0 << 0.0 << -Inf;
    QTest::newRow("V != 2, 3") << "eq.V != 2" << 3.0 << 0.0 << 0.0 << Inf;
    // ">=" and "<=" at equality: twice the tolerance, subtracted / added.
    QTest::newRow("1 >= 1") << "1 >= 1" << 0.0 << 0.0 << 0.0 << -2e-11;
    QTest::newRow("1 <= 1") << "1 <= 1" << 0.0 << 0.0 << 0.0 << 2e-11;
    QTest::newRow("1.5 >= 1.5") << "1.5 >= 1.5" << 0.0 << 0.0 << 0.0 << -0.2;
    // ">" and "<" give a signed difference.
    QTest::newRow("V > 2") << "eq.V > 2" << 3.0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("V < 2") << "eq.V < 2" << 3.0 << 0.0 << 0.0 << -1.0;
    QTest::newRow("V > 2, NaN") << "eq.V > 2" << NaN << 0.0 << 0.0 << NaN;
    // "&" and "|" with truth above 1e-11.
    QTest::newRow("A & B") << "eq.A & eq.B" << 0.0 << 0.0 << 0.0 << 3.0;
    QTest::newRow("A & Z") << "eq.A & eq.Z" << 0.0 << 0.0 << 0.0 << -Inf;
    QTest::newRow("A && Z") << "eq.A && eq.Z" << 0.0 << 0.0 << 0.0 << -Inf;
    QTest::newRow("A | Z") << "eq.A | eq.Z" << 0.0 << 0.0 << 0.0 << 3.0;
    QTest::newRow("A | B") << "eq.A | eq.B" << 0.0 << 0.0 << 0.0 << Inf;
    QTest::newRow("A & V NaN") << "eq.A & eq.V" << NaN << 0.0 << 0.0 << NaN;
    // Conditionals: the condition is the one operand before "?".
    QTest::newRow("(V > 5) ? 1 : 2, 6") << "(eq.V > 5) ? 1 : 2" << 6.0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("(V > 5) ? 1 : 2, 4") << "(eq.V > 5) ? 1 : 2" << 4.0 << 0.0 << 0.0 << 2.0;
    QTest::newRow("if(V > 5) ? 1 : 2, 4") << "if(eq.V > 5) ? 1 : 2" << 4.0 << 0.0 << 0.0 << 2.0;
    QTest::newRow("V > 5 ? 1 : 2 tests 5") << "eq.V > 5 ? 1 : 2" << 6.0 << 0.0 << 0.0 << 5.0;
    QTest::newRow("V > 0 ? 1 : 2 tests 0") << "eq.V > 0 ? 1 : 2" << 6.0 << 0.0 << 0.0 << 4.0;
    QTest::newRow("x ? 1 : 2, x 0") << "x ? 1 : 2" << 0.0 << 0.0 << 0.0 << 2.0;
    QTest::newRow("C ? 10 : Z ? 20 : 30") << "eq.C ? 10 : eq.Z ? 20 : 30" << 0.0 << 0.0 << 0.0 << 10.0;
    QTest::newRow("Z ? 10 : C ? 20 : 30") << "eq.Z ? 10 : eq.C ? 20 : 30" << 0.0 << 0.0 << 0.0 << 20.0;
    QTest::newRow("Z ? 10 : Z ? 20 : 30") << "eq.Z ? 10 : eq.Z ? 20 : 30" << 0.0 << 0.0 << 0.0 << 30.0;
    QTest::newRow("1 + (Z ? 10 : 20)") << "1 + (eq.Z ? 10 : 20)" << 0.0 << 0.0 << 0.0 << 21.0;
    QTest::newRow("C ? 10 : 20 + 1") << "eq.C ? 10 : 20 + 1" << 0.0 << 0.0 << 0.0 << 11.0;
    QTest::newRow("5 + Z ? 10: neutral 0") << "5 + eq.Z ? 10" << 0.0 << 0.0 << 0.0 << 5.0;
    QTest::newRow("5 * Z ? 10: neutral 1") << "5 * eq.Z ? 10" << 0.0 << 0.0 << 0.0 << 5.0;
    // (A, B): only A is the sub-chain, the outer chain goes on with B.
    QTest::newRow("(A, B)") << "(eq.A, eq.B)" << 0.0 << 0.0 << 0.0 << 0.5;
    // A name may hold ";".
    QTest::newRow("list constants") << "Switch.OFF + 3 Switch.ON" << 0.0 << 0.0 << 0.0 << 3.0;
    QTest::newRow("a;b is one name") << "2eq.a;b" << 0.0 << 0.0 << 0.0 << 0.0;
}

void tst_Equations::evaluate()
{
    QFETCH(QString, equation);
    QFETCH(double, v);
    QFETCH(double, x);
    QFETCH(double, acc);
    QFETCH(double, expected);
    // Stored as it is: a signal's own setValue ignores NaN.
    m_v->VNValue::setValue(v);
    int result = 0;
    Term t = parse(equation, &result);
    QCOMPARE(result, int(equation.size()));
    const double got = t->value(acc, x);
    QVERIFY2(sameNumber(got, expected), qPrintable(QStringLiteral("%1 gave %2, expected %3; tree %4")
                                                       .arg(equation)
                                                       .arg(got)
                                                       .arg(expected)
                                                       .arg(dump(t.get()))));
}

void tst_Equations::literalTolerance_data()
{
    QTest::addColumn<QString>("literal");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("7") << "7" << 1e-11;
    QTest::newRow("1.25") << "1.25" << 0.01;
    QTest::newRow("1.5") << "1.5" << 0.1;
    QTest::newRow("1.5e-3 counts the exponent") << "1.5e-3" << 1e-4;
}

void tst_Equations::literalTolerance()
{
    QFETCH(QString, literal);
    QFETCH(double, tolerance);
    Term t = parse(literal);
    QVERIFY(sameNumber(t->m_tolerance, tolerance));
}

void tst_Equations::structure()
{
    // One polynomial node; other operators are not folded.
    Term p = parse(QStringLiteral("3eq.T^2 + 4eq.T + 5"));
    QCOMPARE(chainLength(p.get()), 1);
    QCOMPARE(p->m_power, 2);
    QCOMPARE(p->m_polynomial, (std::vector<double>{5, 4}));
    QCOMPARE(chainLength(parse(QStringLiteral("eq.T * 2 + 1")).get()), 3);
    // 3 + x folds with x as the leading term.
    Term q = parse(QStringLiteral("3 + x"));
    QCOMPARE(chainLength(q.get()), 1);
    QCOMPARE(q->m_power, 1);
    QCOMPARE(q->m_polynomial, std::vector<double>{3});
    // Powers of different sign stay apart; so do huge powers.
    QCOMPARE(chainLength(parse(QStringLiteral("eq.T^2 + eq.T^-1")).get()), 2);
    QCOMPARE(chainLength(parse(QStringLiteral("x^100000000 + 1")).get()), 2);
    // The conditional: an "if" node with two branch chains.
    Term c = parse(QStringLiteral("(eq.V > 5) ? 1 : 2"));
    QCOMPARE(chainLength(c.get()), 1);
    QCOMPARE(c->m_function, FN_IF);
    QVERIFY(c->m_parameters);
    QCOMPARE(c->m_parameters->size(), 2);
    QCOMPARE(c->m_parameters->at(0)->m_operation, OP_QUERY);
    QCOMPARE(c->m_parameters->at(1)->m_operation, OP_ALTERNATIVE);
    // A call of a built-in that reads one source keeps it as its source.
    Term f = parse(QStringLiteral("sin(eq.T)"));
    QCOMPARE(f->m_function, FN_SIN);
    QVERIFY(!f->m_subTerm);
    QCOMPARE(f->m_source.data(), static_cast<QObject*>(signal("eq.T")));
    QVERIFY(f->isProportional() == false);
    QVERIFY(parse(QStringLiteral("eq.T"))->isSignal());
    QVERIFY(!parse(QStringLiteral("2eq.T"))->isSignal());
}

void tst_Equations::sequenceAssigns()
{
    // "-> A := 5" makes the step an assignment of A.
    Term t = parse(QStringLiteral("eq.T -> eq.A := 5"));
    QCOMPARE(chainLength(t.get()), 2);
    VNBasicTerm* step = t->m_next;
    QCOMPARE(step->m_operation, OP_SEQUENCE);
    QCOMPARE(step->m_function, FN_ASSIGN);
    QCOMPARE(step->m_source.data(), static_cast<QObject*>(signal("eq.A")));
    QVERIFY(step->m_subTerm);
    QCOMPARE(step->m_subTerm->m_coefficient, 5.0);
    QVERIFY(std::isnan(t->value(0, 0))); // the last step is "->": no value
    QCOMPARE(signal("eq.A")->getValue(), 5.0);
    // Without "->" a ":=" operand simply replaces the accumulator.
    Term r = parse(QStringLiteral("eq.T := 5"));
    QCOMPARE(chainLength(r.get()), 2);
    QCOMPARE(r->value(0, 0), 5.0);
}

void tst_Equations::assignTargets()
{
    int result = 0;
    Term t = parse(QStringLiteral("assign(eq.A=1, eq.B=2)"), &result);
    QCOMPARE(result, 22);
    QCOMPARE(chainLength(t.get()), 1);
    QCOMPARE(t->m_function, FN_ASSIGN);
    QCOMPARE(t->m_source.data(), static_cast<QObject*>(signal("eq.A")));
    QVERIFY(t->m_parameters);
    QCOMPARE(t->m_parameters->size(), 1);
    QCOMPARE(t->m_parameters->at(0)->m_source.data(), static_cast<QObject*>(signal("eq.B")));
    QCOMPARE(t->getEquation(false, false), QStringLiteral("assign(eq.A=1,eq.B=2)"));
    // A further target without "=" is dropped and its ")" ends the chain.
    const QString dropped = QStringLiteral("assign(eq.A=1, eq.B) + 5");
    Term d = parse(dropped, &result);
    QCOMPARE(result, int(dropped.indexOf(QStringLiteral(") ")) + 2));
    QVERIFY(d->m_parameters);
    QCOMPARE(d->m_parameters->size(), 0);
    // A target that names nothing is kept by name.
    Term u = parse(QStringLiteral("record(nosuchtable)"), &result);
    QCOMPARE(result, 19);
    QVERIFY(u->m_unresolvedName);
    QCOMPARE(*u->m_unresolvedName, QStringLiteral("nosuchtable"));
    QVERIFY(u->isX());
}

void tst_Equations::sampleShiftAndScope()
{
    VNCollection scope;
    scope.setObjectName(QStringLiteral("eqh"));
    auto* h = new HistoryValue(&scope, QStringLiteral("H"));
    auto* a = new VNAttribute(&scope, QStringLiteral("V"));
    a->setFlags(VF_FLOAT);
    a->setValue(4);
    // T{-3} reads the third sample back; the shift is truncated toward zero.
    int result = 0;
    Term t = parse(QStringLiteral("eqh.H{-3}"), &result, &scope);
    QCOMPARE(result, 9);
    QCOMPARE(t->value(0, 0), 97.0);
    QCOMPARE(parse(QStringLiteral("eqh.H{-3.7}"), nullptr, &scope)->value(0, 0), 97.0);
    QCOMPARE(parse(QStringLiteral("eqh.H{2 - 5}"), nullptr, &scope)->value(0, 0), 97.0);
    // Names resolve through the scope inside parentheses and shifts too.
    Term s = parse(QStringLiteral("1 + (eqh.V * 2)"), &result, &scope);
    QCOMPARE(result, 15);
    QCOMPARE(s->value(0, 0), 9.0);
    QCOMPARE(parse(QStringLiteral("eqh.H{0 - eqh.V}"), nullptr, &scope)->value(0, 0), 96.0);
    // Without the scope the name is unknown.
    parse(QStringLiteral("1 + (eqh.V * 2)"), &result);
    QCOMPARE(result, -5);
    // An attribute prints in the attribute class.
    QVERIFY(s->getEquation(true, false).contains(HTM_ATTR + QStringLiteral("eqh.V")));
    Q_UNUSED(h);
}

void tst_Equations::destroyedSourceReadsX()
{
    auto* tmp = new VNAbstractSignal(nullptr, QStringLiteral("eq.Tmp"), QStringLiteral("Float"), QStringLiteral(""));
    tmp->setValue(7);
    Term t = parse(QStringLiteral("2 * eq.Tmp"));
    QCOMPARE(t->value(0, 5), 14.0);
    delete tmp;
    QCOMPARE(t->value(0, 5), 10.0);
    // unregisterSignal drops the source the same way.
    Term u = parse(QStringLiteral("2 * (eq.A + 1)"));
    u->unregisterSignal(signal("eq.A"));
    QCOMPARE(u->value(0, 5), 12.0);
}

// ---- Parser faults and token kinds ---------------------------------------------------------------------

void tst_Equations::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::newRow("empty: the start position") << "" << 0;
    QTest::newRow("blanks only: fails at the end") << "   " << -3;
    QTest::newRow("T + : fails at the end") << "eq.T +" << -6;
    QTest::newRow("T * : fails at the end") << "eq.T * " << -7;
    QTest::newRow("!5 fails at the first character") << "!5" << -1;
    QTest::newRow("unknown name at the start") << "nosuch + 1" << -1;
    QTest::newRow("unknown name later") << "eq.T + nosuch" << -7;
    QTest::newRow("operator run that is none") << "eq.T +! 2" << -5;
    QTest::newRow("number that does not convert") << "1.2.3" << -1;
    QTest::newRow("inside parentheses") << "1 + (2 * nosuch)" << -9;
    QTest::newRow("inside a shift") << "eq.T{nosuch}" << -5;
    QTest::newRow("exponent that does not convert") << "x^." << -1;
    QTest::newRow("call of nothing") << "nosuch(1)" << -1;
    QTest::newRow("target call without target") << "max()" << -4;
    QTest::newRow("target call without close") << "max(eq.T" << -8;
    QTest::newRow("chain starting with a branch") << "? 1" << -1;
    QTest::newRow("sub-chain starting with a branch") << "1 + (: 2)" << -5;
    QTest::newRow("relative name without owner") << ".T" << -1;
    QTest::newRow("unit after a number") << "4.2K" << 4;
    QTest::newRow("list item the list does not have") << "Switch.nosuch" << -1;
    QTest::newRow("list constant without item") << "1 + Switch." << -4;
    QTest::newRow("list items are case-sensitive") << "Switch.on" << -1;
    QTest::newRow("start position kept") << "eq.T" << 4;
    // Nesting: 256 levels read, one more is refused where it opens; 30 000
    // levels fail the same way instead of exhausting the stack.
    const auto nest = [](const QString& open, const QString& close, int levels) {
        return open.repeated(levels) + QStringLiteral("1") + close.repeated(levels);
    };
    QTest::newRow("256 parentheses") << nest("(", ")", 256) << 513;
    QTest::newRow("257 parentheses") << nest("(", ")", 257) << -257;
    QTest::newRow("30000 parentheses") << nest("(", ")", 30000) << -257;
    QTest::newRow("shifts nest too") << nest("x{", "}", 300) << -(257 * 2);
    QTest::newRow("call targets nest too") << nest("max(eq.T=", ")", 300) << -(257 * 9);
    // Each "? b :" puts the next conditional into the last branch of the one
    // before, with no chain opened: 256 such levels read, one more is refused
    // (where the text ends) rather than read into a tree that prints as "..."
    // and does not read back.
    const auto branches = [](int levels) {
        return QStringLiteral("1 ? 1 : ").repeated(levels) + QStringLiteral("1");
    };
    QTest::newRow("256 nested branches") << branches(256) << 2049;
    QTest::newRow("257 nested branches") << branches(257) << -2057;
}

void tst_Equations::errors()
{
    QFETCH(QString, text);
    QFETCH(int, result);
    int got = 0;
    Term t = parse(text, &got);
    QCOMPARE(got, result);
}

void tst_Equations::locatorKinds()
{
    // The cursor lies in T of "2 * eq.T": number, operator, signal.
    VNScriptLocator locator(5);
    VNAdvancedTerm head(nullptr);
    head.Decode(QStringLiteral("2 * eq.T"), 0, &locator, nullptr);
    QCOMPARE(locator.m_kinds, (QList<scriptOptions_t>{SCRIPT_NUMBER, SCRIPT_OPERATOR, SCRIPT_SIGNAL}));
    QVERIFY(locator.m_found);
    QCOMPARE(locator.m_kind, SCRIPT_SIGNAL);
    QVERIFY(!head.m_next);
    QCOMPARE(head.m_coefficient, 0.0); // the walk builds nothing

    // A whole walk: every character belongs to one reported span.
    const QString text = QStringLiteral("3(eq.A + 4K){-2}^2 - sin(x)");
    VNScriptLocator all(1000);
    head.Decode(text, 0, &all, nullptr);
    QVERIFY(!all.m_found);
    int total = 0;
    for (int n : all.m_lengths)
        total += n;
    QCOMPARE(total, int(text.size()));
    QCOMPARE(all.m_kinds,
             (QList<scriptOptions_t>{SCRIPT_NUMBER, SCRIPT_POLYNOMIAL, SCRIPT_SIGNAL, SCRIPT_OPERATOR, SCRIPT_NUMBER,
                                     SCRIPT_FORMAT, SCRIPT_CLOSE_POLYNOMIAL, SCRIPT_SHIFT, SCRIPT_OPERATOR,
                                     SCRIPT_NUMBER, SCRIPT_CLOSE_SHIFT, SCRIPT_NUMBER, SCRIPT_OPERATOR, SCRIPT_FUNCTION,
                                     SCRIPT_POLYNOMIAL, SCRIPT_SIGNAL, SCRIPT_CLOSE_POLYNOMIAL}));
    // Names are still looked up.
    VNScriptLocator bad(1000);
    QVERIFY(head.Decode(QStringLiteral("1 + nosuch"), 0, &bad, nullptr) < 0);
}

// ---- Printer ----------------------------------------------------------------------------------------------

void tst_Equations::print_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QString>("printed");
    QTest::newRow("2*T + 1") << "2*eq.T + 1" << "2 * eq.T + 1";
    QTest::newRow("polynomial") << "3eq.T^2 + 4eq.T + 5" << "3eq.T^2+5+4eq.T^1";
    QTest::newRow("zero linear term") << "3eq.T^2 + 5" << "3eq.T^2+5+0eq.T^1";
    QTest::newRow("negative polynomial terms") << "eq.T^2 - 4eq.T - 5" << "eq.T^2-5-4eq.T^1";
    QTest::newRow("shift") << "eq.T{-3}" << "eq.T{ - 3}";
    QTest::newRow("exponent 0.5") << "x^0.5" << "x^0.5";
    QTest::newRow("exponent 1 not printed") << "eq.T^1" << "eq.T";
    QTest::newRow("x") << "x" << "x";
    QTest::newRow("constant -1 after *") << "eq.T * -1" << "eq.T * -1";
    QTest::newRow("-T after +") << "eq.A + -eq.T" << "eq.A + -eq.T";
    QTest::newRow("leading operator") << "-eq.T" << " - eq.T";
    QTest::newRow("six digits") << "3.14159265" << "3.14159";
    QTest::newRow("exponent notation") << "0.00001234" << "1.234e-05";
    QTest::newRow("all operators")
        << "eq.A ~ 1 * 2 - 3 + 4 / 5 > 6 < 7 >= 8 <= 9 <> 1 = 2 & 3 | 4 -> 5"
        << "eq.A ~ 1 * 2 - 3 + 4 / 5 > 6 < 7 >= 8 <= 9 <> 1 = 2 & 3 | 4 -> 5";
    QTest::newRow("constants fold, sign kept") << "1 + 2 - 4" << ":= -1";
    QTest::newRow("negative zero as %g writes it") << "(:= -0)^-1" << "(:= -0)^-1";
    QTest::newRow("negative zero after an operator") << "eq.T * -0" << "eq.T * -0";
    QTest::newRow("aliases print as operators") << "eq.A != 1 == 2 && 3 || 4" << "eq.A <> 1 = 2 & 3 | 4";
    QTest::newRow("conditional") << "(eq.V > 5) ? 1 : 2" << "if(eq.V > 5) ? 1 : 2";
    QTest::newRow("conditional of a source") << "eq.C ? 1 : 2" << "if(eq.C) ? 1 : 2";
    QTest::newRow("nested conditional") << "eq.C ? 1 : eq.Z ? 2 : 3" << "if(eq.C) ? 1 : if(eq.Z) ? 2 : 3";
    QTest::newRow("sequence assignment") << "eq.T -> eq.A := 5" << "eq.T -> assign(eq.A=5)";
    QTest::newRow("request") << "eq.T -> eq.A ~ 5" << "eq.T -> assign(eq.A= ~ 5)";
    QTest::newRow("call with window") << "max(eq.T){-10}" << "max(eq.T){ - 10}";
    QTest::newRow("coefficient of a call") << "2sin(x)" << "2sin(x)";
    QTest::newRow("unresolved target") << "record(nosuchtable)" << "record(nosuchtable)";
}

void tst_Equations::print()
{
    QFETCH(QString, equation);
    QFETCH(QString, printed);
    int result = 0;
    Term t = parse(equation, &result);
    QCOMPARE(result, int(equation.size()));
    QCOMPARE(t->getEquation(false, false), printed);
}

void tst_Equations::printNestingLimit()
{
    // A chain deeper than the parser accepts (as the algebra can build) prints
    // without exhausting the stack, to a text that does not read back.
    Term t = parse(QStringLiteral("1"));
    VNBasicTerm* n = t.get();
    for (int i = 0; i < 10000; ++i) {
        n->m_subTerm = n->newNode();
        n->m_subTerm->m_coefficient = 1;
        n->m_subTerm->setPower(1);
        n = n->m_subTerm;
    }
    const QString text = t->getEquation(false, false);
    QVERIFY(text.contains(QStringLiteral("(...)")));
    int r = 0;
    parse(text, &r);
    QVERIFY(r < 0);
    // Freeing it iteratively would be the destructor's job; here the chain is
    // taken apart level by level so that the test itself stays shallow.
    std::vector<VNBasicTerm*> levels;
    for (VNBasicTerm* m = t->m_subTerm; m; m = m->m_subTerm)
        levels.push_back(m);
    for (VNBasicTerm* m : levels)
        m->m_subTerm = nullptr;
    t->m_subTerm = nullptr;
    for (VNBasicTerm* m : levels)
        delete m;
}

void tst_Equations::printHtml()
{
    Term t = parse(QStringLiteral("2*eq.T + 1"));
    const QString expected = HTM_SYM + HTM_CLOSE + HTM_NUMB + "2" + HTM_CLOSE + HTM_SYM + " * " + HTM_CLOSE +
                             HTM_CLOSE + HTM_SIGNAL + "eq.T" + HTM_CLOSE + HTM_SYM + " + " + HTM_CLOSE + HTM_NUMB +
                             "1" + HTM_CLOSE;
    QCOMPARE(t->getEquation(true, false), expected);
    // Operators are escaped; exponents are superscripts; calls in the function class.
    Term c = parse(QStringLiteral("x^2 > 1 & sin(x) -> 1"));
    const QString html = c->getEquation(true, false);
    QVERIFY(html.contains(HTM_SYM + " &gt; " + HTM_CLOSE));
    QVERIFY(html.contains(HTM_SYM + " &amp; " + HTM_CLOSE));
    QVERIFY(html.contains(HTM_SYM + " -&gt; " + HTM_CLOSE));
    QVERIFY(html.contains("^" + HTM_NUMB + "<sup>2</sup>" + HTM_CLOSE));
    QVERIFY(html.contains(HTM_FUNC + "sin" + HTM_CLOSE));
    // Polynomial terms: numbers, the source in its class, the power raised.
    Term p = parse(QStringLiteral("3eq.T^2 + 4eq.T + 5"));
    QVERIFY(p->getEquation(true, false)
                .endsWith("+" + HTM_NUMB + "5" + HTM_CLOSE + "+" + HTM_NUMB + "4" + HTM_CLOSE + HTM_CLOSE + HTM_SIGNAL +
                          "eq.T" + HTM_CLOSE + "^" + HTM_NUMB + "<sup>1</sup>" + HTM_CLOSE));
}

void tst_Equations::printWithValues()
{
    signal("eq.T")->setValue(20.5);
    Term t = parse(QStringLiteral("eq.T * 2"));
    QCOMPARE(t->value(0, 0), 41.0);
    QCOMPARE(t->getEquation(false, true), QStringLiteral("eq.T[=20.5] * 2[=41]"));
}

void tst_Equations::roundTrip_data()
{
    QTest::addColumn<QString>("equation");
    for (const char* e :
         {"1 + 2 * 3", "1 + (2 * 3)", "2*eq.T + 1", "3eq.T^2 + 4eq.T + 5", "3eq.T^2 + 5", "eq.T^2 - 4eq.T - 5",
          "eq.T^-2 + 3", "eq.T{-3}", "x^0.5 / eq.A", "eq.A + -eq.T", "eq.A * -(eq.T + 1)", "eq.T * -1", "-5",
          "-eq.T", "eq.A <> 1.5 & eq.B >= 2 | eq.C", "(eq.V > 5) ? 1 : 2", "eq.C ? 1 : eq.Z ? 2 : 3",
          "eq.V > 5 ? 1 : 2", "5 + eq.Z ? 10", "x ? 1 : 2", "eq.T^2 ? 1 : 2", "eq.T{-3} ? 1 : 2", "sin(eq.T{-2}) + 1",
          "eq.T -> eq.A := 5 -> eq.B ~ 1", "assign(eq.A=1, eq.B=2 * eq.T)", "assign(eq.A)", "max(eq.T){-10}",
          "2pow(3)", "(eq.A)(eq.B)", "(eq.A)2", "0eq.T", "(eq.A, eq.B)", "1e-05 * x", "eq.a;b + 1",
          "record(nosuchtable)", "3(eq.A - eq.B){-2}^2",
          // Found by fuzzing: a parenthesised condition prints as the "if"
          // call it reads as; a negative zero; exponent 0 on an operand that
          // still prints; terms whose sum has no value stay apart; the
          // targets of an "assign" are not branches.
          "(eq.T) ? 1 : 2", "3(x) : (x)", ">-0 : 1", "eq.T * -0", "(eq.T + 1)^0", "sin(x)^0", "()^0",
          "inf - inf", "x^2 + inf - inf", "(:= -0)^-1", "sin(x)^0 * -inf ^-0", "eq.T^3 + 1", "3 + eq.T^-2", "assign(eq.A=1, eq.B=2, eq.C=3) ? 4 : 5",
          "eq.Z ? 1 : assign(eq.A=1, eq.B=2, eq.C=-eq.T) : 4"})
        QTest::newRow(e) << QString::fromLatin1(e);
    // As deep as branches nest: printed whole, it reads back the same.
    QTest::newRow("256 nested branches") << QStringLiteral("1 ? 1 : ").repeated(256) + QStringLiteral("1");
}

void tst_Equations::roundTrip()
{
    QFETCH(QString, equation);
    Term first = parse(equation);
    const QString printed = first->getEquation(false, false);
    int result = 0;
    Term second = parse(printed, &result);
    QCOMPARE(result, int(printed.size()));
    QCOMPARE(dump(second.get()), dump(first.get()));
    QCOMPARE(second->getEquation(false, false), printed);
    // A shifted read makes the signal's history on first use; both trees
    // read after that.
    first->value(0, 1.5);
    const double expected = first->value(0, 1.5);
    QVERIFY(sameNumber(second->value(0, 1.5), expected));
}

void tst_Equations::roundTripMinusOne()
{
    // Coefficients of -1 and negative constants, as the algebra leaves them:
    // at the start of a chain with the replace operator, after an operator,
    // and on a replace node inside a chain.
    Term t = parse(QStringLiteral("eq.T + eq.A * 2"));
    t->m_coefficient = -1;                    // -T
    t->m_next->m_coefficient = -1;            // + -A
    t->m_next->m_next->m_coefficient = -2.5;  // * -2.5
    VNBasicTerm* tail = t->newNode();         // replace -B
    tail->m_coefficient = -1;
    tail->m_source = signal("eq.B");
    tail->setPower(1);
    t->attach(tail);
    const QString printed = t->getEquation(false, false);
    QCOMPARE(printed, QStringLiteral(":= -eq.T + -eq.A * -2.5 := -eq.B"));
    int result = 0;
    Term back = parse(printed, &result);
    QCOMPARE(result, int(printed.size()));
    QCOMPARE(dump(back.get()), dump(t.get()));
    QCOMPARE(back->value(VNNaN, 0), t->value(VNNaN, 0));
    QCOMPARE(back->value(VNNaN, 0), -signal("eq.B")->getValue());

    Term c = parse(QStringLiteral("5"));
    c->m_coefficient = -5;
    QCOMPARE(c->getEquation(false, false), QStringLiteral(":= -5"));
    QCOMPARE(parse(c->getEquation(false, false))->value(VNNaN, 0), -5.0);
}

// ---- Tables, copy, walks, coefficients ------------------------------------------------------------------

void tst_Equations::operatorTables()
{
    QCOMPARE(VNBasicTerm::ms_operatorEnums.size(), 17);
    QCOMPARE(VNBasicTerm::ms_operators.size(), 17);
    QCOMPARE(VNBasicTerm::ms_operatorLevel[OP_MULT], char(3));
    QCOMPARE(VNBasicTerm::neutralValue(OP_MULT), 1.0);
    QCOMPARE(VNBasicTerm::neutralValue(OP_OR), -Inf);
    QVERIFY(std::isnan(VNBasicTerm::neutralValue(OP_REPLACE)));
    // Negation inverts a whole sub-chain of "&" and ">".
    Term t = parse(QStringLiteral("(eq.A > 1 & eq.B < 1)"));
    t->inverseArithm(true);
    QCOMPARE(t->m_subTerm->m_next->m_operation, OP_SMALLER_EQUAL);
    QCOMPARE(t->m_subTerm->m_next->m_next->m_operation, OP_OR);
    QCOMPARE(t->m_subTerm->m_next->m_next->m_next->m_operation, OP_GREATER_EQUAL);
    // Solving for the other side.
    Term r = parse(QStringLiteral("eq.A / 2"));
    QCOMPARE(r->m_next->reverseArithm()->m_operation, OP_MULT);
    Term d = parse(QStringLiteral("eq.A = 2"));
    QCOMPARE(d->m_next->reverseArithm()->m_operation, OP_EQUAL);
    // decodeArithm: a trailing "-" is the sign of what follows.
    VNAdvancedTerm n(nullptr);
    QVERIFY(n.decodeArithm(QStringLiteral("*--")));
    QCOMPARE(n.m_operation, OP_MULT);
    QVERIFY(n.decodeArithm(QStringLiteral(";")));
    QCOMPARE(n.m_operation, OP_SEQUENCE);
    QVERIFY(!n.decodeArithm(QStringLiteral("!")));
    QCOMPARE(n.m_operation, OP_REPLACE);
}

void tst_Equations::copyWithoutNext()
{
    Term t = parse(QStringLiteral("(eq.B - eq.C){-3} + eq.A"));
    VNAdvancedTerm c(nullptr);
    QVERIFY(!c.copy(nullptr, false));
    QVERIFY(c.copy(t.get(), false));
    QVERIFY(!c.m_next);
    QVERIFY(c.m_subTerm && c.m_subTerm != t->m_subTerm);
    QCOMPARE(dump(c.m_subTerm), dump(t->m_subTerm));
    QVERIFY(c.m_shiftTerm && c.m_shiftTerm != t->m_shiftTerm);
    QCOMPARE(dump(c.m_shiftTerm), dump(t->m_shiftTerm));
    // With the flag the whole chain.
    VNAdvancedTerm all(nullptr);
    all.copy(t.get(), true);
    QCOMPARE(dump(&all), dump(t.get()));
    QCOMPARE(all.getLastAction(nullptr)->m_source.data(), static_cast<QObject*>(signal("eq.A")));
}

void tst_Equations::likeTerms()
{
    // 2T and 2T^2: like terms of different exponents; 2T and 2T: equal.
    Term u = parse(QStringLiteral("2eq.T * 2eq.T^2"));
    QCOMPARE(u->isEquivalent(u->m_next, false), 2);
    QVERIFY(!u->isEqual(u->m_next));
    Term v = parse(QStringLiteral("2eq.T * 2eq.T"));
    QCOMPARE(v->isEquivalent(v->m_next, false), 3);
    QVERIFY(v->isEqual(v->m_next));
    // x and (A + B) are not alike.
    Term w = parse(QStringLiteral("x * (eq.A + eq.B)"));
    QCOMPARE(w->isEquivalent(w->m_next, false), 0);
    // Merging: T * T^2 becomes T^3 with the product of the coefficients.
    QVERIFY(u->isEquivalent(u->m_next, true));
    QVERIFY(!u->m_next);
    QCOMPARE(u->m_exponent, 3.0);
    QCOMPARE(u->m_coefficient, 4.0);
}

void tst_Equations::coefficients()
{
    Term t = parse(QStringLiteral("3eq.T^2"));
    QCOMPARE(t->getCoefficient(2, nullptr), 3.0);
    QVERIFY(std::isnan(t->getCoefficient(1, nullptr)));
    QVERIFY(std::isnan(t->getCoefficient(3, nullptr)));
    QCOMPARE(t->getCoefficient(2, signal("eq.T")), 3.0);
    QVERIFY(std::isnan(t->getCoefficient(2, signal("eq.A"))));
    // Lower coefficients make the polynomial.
    t->changeCoefficient(7.0, 0, nullptr);
    QCOMPARE(t->getCoefficient(0, nullptr), 7.0);
    QCOMPARE(t->getCoefficient(1, nullptr), 0.0);
    QCOMPARE(t->value(0, 0), 19.0);
    // Gain and offset of a linear equation (a signal's setPercentage).
    Term lin = parse(QStringLiteral("2eq.T + 5"));
    QCOMPARE(lin->getCoefficient(1, nullptr), 2.0);
    QCOMPARE(lin->getCoefficient(0, nullptr), 5.0);
    lin->changeCoefficient(4.0, 1, signal("eq.T"));
    QCOMPARE(lin->value(0, 0), 13.0);
}

void tst_Equations::connectSignals()
{
    auto* target = new VNAbstractSignal(nullptr, QStringLiteral("eq.Out"), QStringLiteral("Float"), QStringLiteral(""));
    Term t = parse(QStringLiteral("eq.A + (eq.B * 2){eq.C} -> assign(eq.T=1)"));
    t->connectSignals(target);
    QVERIFY(signal("eq.A")->getDependents().contains(target));
    QVERIFY(signal("eq.B")->getDependents().contains(target));
    QVERIFY(signal("eq.C")->getDependents().contains(target));
    QVERIFY(!signal("eq.T")->getDependents().contains(target)); // assign targets are written, not read
    QCOMPARE(t->getSource(), static_cast<QObject*>(signal("eq.A")));
    QVERIFY(t->contains(signal("eq.B"), true));
    QVERIFY(!t->contains(signal("eq.B"), false));
    QVERIFY(!t->contains(signal("eq.Z"), true));
    t->disconnectSignals(target);
    QVERIFY(!signal("eq.A")->getDependents().contains(target));
    QVERIFY(!signal("eq.C")->getDependents().contains(target));
    delete target;
}

void tst_Equations::splitAlternatives()
{
    // "(V > 5) ? 10 : 20 + 1" splits into V > 5 -> 10 + 1 and V <= 5 -> 20 + 1.
    Term t = parse(QStringLiteral("(eq.V > 5) ? 10 : 20 + 1"));
    std::unique_ptr<QHash<VNBasicTerm*, VNBasicTerm*>> table(t->split(nullptr));
    QCOMPARE(table->size(), 2);
    for (double v : {6.0, 4.0}) {
        m_v->setValue(v);
        int holding = 0;
        for (auto it = table->cbegin(); it != table->cend(); ++it) {
            if (it.key()->value(0, 0) > 0) {
                ++holding;
                QCOMPARE(it.value()->value(0, 0), t->value(0, 0));
            }
        }
        QCOMPARE(holding, 1);
    }
    for (auto it = table->cbegin(); it != table->cend(); ++it) {
        delete it.key();
        delete it.value();
    }
}

void tst_Equations::decodeReplacesContent()
{
    // A node read again holds only the new equation.
    Term t = parse(QStringLiteral("2sin(eq.T){-3} ? 1 : 2"));
    QCOMPARE(t->Decode(QStringLiteral("eq.T"), 0, nullptr, nullptr), 4);
    QCOMPARE(dump(t.get()), dump(parse(QStringLiteral("eq.T")).get()));
}

void tst_Equations::findShift()
{
    signal("eq.T")->setInterval(250);
    QCOMPARE(parse(QStringLiteral("max(eq.T){5000}"))->m_window, -20);
    QCOMPARE(parse(QStringLiteral("max(eq.T){-10}"))->m_window, -10);
    signal("eq.T")->setInterval(0);
    QCOMPARE(parse(QStringLiteral("avg(x){2500}"))->m_window, -2);
    // A shift that reads a signal gives the window of that signal's value
    // when the text is read: the same text read later, or its print, may
    // give another window.
    Term live = parse(QStringLiteral("max(eq.T){-eq.A}"));
    QCOMPARE(live->m_window, -3);
    signal("eq.A")->setValue(5);
    const QString printed = live->getEquation(false, false);
    Term again = parse(printed);
    QCOMPARE(again->getEquation(false, false), printed);
    QCOMPARE(again->m_window, -5);
}

void tst_Equations::randomRoundTrip()
{
    // Texts glued from equation fragments (most do not parse): every one
    // that parses prints to a text that parses back to the same chain.
    const QStringList fragments = {
        "eq.T", "eq.A", "x", "1", "2.5", "-3", "0", " ", "+", "-", "*", "/", "?", ":", ">", "<", ">=", "=", "<>",
        "&", "|", "->", ":=", "~", "(", ")", "{", "}", "^2", "^-1", "^0.5", ",", "sin(", "max(", "assign(", "if(",
        "eq.B=", "!", ";", "assign(eq.A=", "record(", "{-2}", "2eq.T", "when(", "(eq.C > 1) ? ", "4K", "x ? 1 : 2"};
    QRandomGenerator rng(12345);
    int parsed = 0;
    for (int i = 0; i < 30000; ++i) {
        QString text;
        const int n = 1 + int(rng.bounded(12));
        for (int k = 0; k < n; ++k)
            text += fragments.at(int(rng.bounded(fragments.size())));
        int r = 0;
        Term a = parse(text, &r);
        if (r != text.size())
            continue;
        ++parsed;
        a->value(0, 1.5);
        const QString printed = a->getEquation(false, false);
        int r2 = 0;
        Term b = parse(printed, &r2);
        QVERIFY2(r2 == printed.size() && dump(a.get()) == dump(b.get()),
                 qPrintable(text + QLatin1String(" -> ") + printed));
        // The token walk covers the whole text.
        VNScriptLocator locator(100000);
        VNAdvancedTerm walker(nullptr);
        walker.Decode(text, 0, &locator, nullptr);
        int covered = 0;
        for (int length : locator.m_lengths)
            covered += length;
        QVERIFY2(covered == text.size(), qPrintable(text));
    }
    QVERIFY(parsed > 1000);
}

// ---- Compiled form ------------------------------------------------------------------------------------------

namespace {

// Every node of the tree, depth first.
void collectNodes(VNBasicTerm* head, QList<VNBasicTerm*>& out)
{
    for (VNBasicTerm* n = head; n; n = n->m_next) {
        out << n;
        if (n->m_subTerm)
            collectNodes(n->m_subTerm, out);
        if (n->m_shiftTerm)
            collectNodes(n->m_shiftTerm, out);
        if (n->m_parameters)
            for (VNBasicTerm* p : *n->m_parameters)
                collectNodes(p, out);
    }
}

// The same double, bit for bit up to the NaN payload.
bool identical(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// The chain's value and every node's accumulator afterwards.
QList<double> evaluation(VNAdvancedTerm* head, bool compiled, double acc, double x)
{
    QList<double> out{compiled ? head->value(acc, x) : head->walkValue(acc, x)};
    QList<VNBasicTerm*> nodes;
    collectNodes(head, nodes);
    for (VNBasicTerm* n : nodes)
        out << n->m_accumulator;
    return out;
}

// A node class of its own evaluation: it adds 100 to what it is handed and
// ends the chain there.
class HundredTerm : public VNAdvancedTerm
{
public:
    HundredTerm() : VNAdvancedTerm(nullptr) {}
    double value(double acc, double) override { return acc + 100; }
};

} // namespace

void tst_Equations::compiledMatchesTree()
{
    // Chains without state glued from fragments: the compiled form gives the
    // tree evaluation's value and leaves every node the same accumulator,
    // for sources at ordinary, zero, infinite and missing values.
    const QStringList fragments = {
        "eq.T", "eq.A", "eq.V", "eq.Z", "x", "1", "2.5", "-3", "0", "inf", "+", "-", "*", "/", ">", "<", ">=",
        "<=", "=", "<>", "&", "|", ":=", "~", "->", "(", ")", "^2", "^-1", "^0.5", "^0", "^3", "2eq.T", "{-1}",
        " ? 1 : 2", "abs(", "sin(", "eq.V^2 + 3eq.V - 1", "-eq.A"};
    QRandomGenerator rng(4711);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        QString text;
        const int n = 1 + int(rng.bounded(10));
        for (int k = 0; k < n; ++k)
            text += fragments.at(int(rng.bounded(fragments.size())));
        int r = 0;
        Term t = parse(text, &r);
        if (r != text.size())
            continue;
        auto* head = static_cast<VNAdvancedTerm*>(t.get());
        for (double v : {1.5, 0.0, -Inf, NaN, 1e200}) {
            m_v->VNValue::setValue(v);
            // A shifted read makes the history on first use.
            head->walkValue(0, 2);
            for (double x : {0.0, 2.0, -1.5, Inf}) {
                const QList<double> compiled = evaluation(head, true, VNNaN, x);
                const QList<double> walked = evaluation(head, false, VNNaN, x);
                bool same = compiled.size() == walked.size();
                for (int k = 0; same && k < compiled.size(); ++k)
                    same = identical(compiled.at(k), walked.at(k));
                QVERIFY2(same, qPrintable(QStringLiteral("%1 at V=%2 x=%3: %4 vs %5")
                                              .arg(text)
                                              .arg(v)
                                              .arg(x)
                                              .arg(compiled.first())
                                              .arg(walked.first())));
                ++compared;
            }
        }
    }
    QVERIFY(compared > 10000);
}

void tst_Equations::compiledFollowsChanges()
{
    // T = 2. A compiled chain follows every change of the tree after it was
    // first evaluated.
    Term t = parse(QStringLiteral("eq.T * 3"));
    QCOMPARE(t->value(0, 0), 6.0);
    t->m_next->m_coefficient = 4;  // coefficients are read on every run
    QCOMPARE(t->value(0, 0), 8.0);
    t->setPower(2);  // T^2 * 4
    QCOMPARE(t->value(0, 0), 16.0);
    VNBasicTerm* plus = t->newNode();  // + x
    plus->setArithm(OP_ADD);
    plus->m_coefficient = 1;
    plus->setPower(1);
    t->attach(plus);
    QCOMPARE(t->value(0, 5), 21.0);
    t->m_next->m_next->setArithm(OP_SUB);
    QCOMPARE(t->value(0, 5), 11.0);
    t->m_source = signal("eq.A");  // A^2 * 4 - x
    QCOMPARE(t->value(0, 5), 31.0);
    // A polynomial made under a plain node: c * A + p0.
    Term p = parse(QStringLiteral("2eq.A"));
    QCOMPARE(p->value(0, 0), 6.0);
    p->changeCoefficient(10, 0, nullptr);
    QCOMPARE(p->value(0, 0), 16.0);
    // A new text read into the same head.
    QVERIFY(p->Decode(QStringLiteral("eq.A - 1"), 0) > 0);
    QCOMPARE(p->value(0, 0), 2.0);
    // A sub-chain taken away.
    Term s = parse(QStringLiteral("(eq.A + 1) * 2"));
    QCOMPARE(s->value(0, 7), 8.0);
    delete s->m_subTerm;
    s->m_subTerm = nullptr;  // the node now reads x
    QCOMPARE(s->value(0, 7), 14.0);
}

void tst_Equations::compiledAsksOtherNodes()
{
    // A node of another class in a chain, or heading a sub-chain, evaluates
    // itself with the rest of its chain.
    Term t = parse(QStringLiteral("eq.T + 1"));
    auto* hundred = new HundredTerm;
    hundred->setArithm(OP_ADD);
    t->attach(hundred);
    QCOMPARE(t->value(0, 0), 103.0);
    Term s = parse(QStringLiteral("2 * (eq.A) - 1"));
    delete s->m_next->m_subTerm;
    s->m_next->m_subTerm = new HundredTerm;  // (acc + 100)
    QCOMPARE(s->value(0, 0), 2.0 * 102 - 1);
    QCOMPARE(s->value(0, 0), static_cast<VNAdvancedTerm*>(s.get())->walkValue(0, 0));
}

void tst_Equations::compiledStopsSubChain()
{
    // A "wait" without a value ends its own chain, the sub-chain, and not the
    // chain around it: the assignment after it does not run, the outer
    // chain goes on.
    Term t = parse(QStringLiteral("(wait(eq.Z) -> eq.A := 7)^0 + 1"));
    QCOMPARE(t->value(0, 0), 2.0);
    QCOMPARE(signal("eq.A")->getValue(), 3.0);
    signal("eq.Z")->setValue(1);
    QCOMPARE(t->value(0, 0), 2.0);
    QCOMPARE(signal("eq.A")->getValue(), 7.0);
}

void tst_Equations::currentValueWithoutLock()
{
    // Another thread holding a source's lock does not hold up an equation
    // reading its current value.
    VNAbstractSignal* a = signal("eq.A");
    QSemaphore held, release;
    QThread* holder = QThread::create([&] {
        a->getMutex()->lock();
        held.release();
        release.acquire();
        a->getMutex()->unlock();
    });
    holder->start();
    held.acquire();
    Term t = parse(QStringLiteral("2 * eq.A"));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(t->value(0, 0), 6.0);
    QCOMPARE(a->getValue(0), 3.0);
    const qint64 elapsed = timer.elapsed();
    release.release();
    holder->wait();
    delete holder;
    QVERIFY2(elapsed < 150, qPrintable(QString::number(elapsed)));
}

VN_TEST(tst_Equations)
#include "tst_Equations.moc"
