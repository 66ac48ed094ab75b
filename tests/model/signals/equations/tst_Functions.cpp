// Built-in functions of equations: stateless functions and their domain
// errors, conditionals, assignments, activation, lookup curves and the order
// in which call names resolve; derivative and inversion of equations.
#include "testmain.h"
#include "../EquationTestSupport.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNFunctions.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

const double Pi = 3.14159265358979323846;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Owns a whole tree. The trees that parse(), derivate() and invert() hand out all end up in one of
// these, so a check that leaves a test early still frees them.
typedef std::unique_ptr<VNBasicTerm> Term;

// Gives null for text that does not parse, at least as the callers here treat it: most check the
// result before evaluating, so a broken equation is reported with its text instead of crashing.
Term parse(const QString& text)
{
    return equationtest::parseWhole(text);
}

using equationtest::same;

// A registered signal that records what equations do to it.
class RecordingSignal : public VNAbstractSignal
{
public:
    explicit RecordingSignal(const QString& name)
        : VNAbstractSignal(nullptr, name, name, QString(), QString(), nullptr, 512)
    {
    }
    // Records the request before the base class handles it, so the list holds the value as it was
    // asked for, together with its flags. The call is still forwarded, because the derivative and
    // inversion tests need the signal to really take the value.
    int setValue(double value, int flags) override
    {
        sets.append({value, flags});
        return VNAbstractSignal::setValue(value, flags);
    }
    // Stop(), Continue() and Reset() only count and do not reach the base class. A row of the
    // activation table therefore cannot change the run state that the next row sees;
    // runControlOfARealSignal() uses a plain VNAbstractSignal for the real effect.
    void Stop(bool) override { ++stops; }
    int Continue() override
    {
        ++continues;
        return 1;
    }
    int Reset(double) override
    {
        ++resets;
        return 1;
    }
    // Clears the records only. The value and the range of the signal survive, which is why init()
    // sets the range of FnS separately.
    void forget()
    {
        sets.clear();
        stops = continues = resets = 0;
    }

    QList<QPair<double, int>> sets;
    int stops = 0;
    int continues = 0;
    int resets = 0;
};

// QVERIFY returns from this helper alone, so after a failed open the caller runs on, although the
// test is already marked as failed. The file is flushed and closed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

// Lets the tables of conditionals and assignments carry lists of doubles as a column type. The
// macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<double>)

class tst_Functions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before each data row as well as before each plain test, so the calls
    // recorded in one row are not counted in the next.
    void init();

    void handlerTable();
    void stateless_data();
    void stateless();
    void randStaysInRange();
    void percOfTargetRange();
    void conditionals_data();
    void conditionals();
    void assignment_data();
    void assignment();
    void activation_data();
    void activation();
    void runControlOfARealSignal();

    void callResolutionOrder();
    void lookupCurve_data();
    void lookupCurve();
    void refusedCurvePaths_data();
    void refusedCurvePaths();

    void derivative_data();
    void derivative();
    void derivativeOfAnotherValue();
    void inversion_data();
    void inversion();
    void inversionWithNegativeCoefficient();

private:
    RecordingSignal* m_s = nullptr; // the variable of derivatives and inverses
    // In derivatives this is the signal that stays constant; in assignments it is the second
    // target.
    RecordingSignal* m_b = nullptr;
    // The target of assignments and of the run control calls.
    RecordingSignal* m_a = nullptr;
    RecordingSignal* m_max = nullptr; // a signal named like a built-in
    // Shares its name with a file in the working directory, so that resolving the name has to
    // choose between the two.
    RecordingSignal* m_order = nullptr;
    QTemporaryDir* m_dir = nullptr;
    // The working directory belongs to the whole process, so it is put back at the end.
    QString m_previousDir;
};

// The signals have to exist before equations are parsed, since the names in the equations are
// looked up among them. A QVERIFY that fails here makes Qt Test skip all the test functions.
void tst_Functions::initTestCase()
{
    QVERIFY(VNSignalFactory::getInstance());
    m_s = new RecordingSignal("FnS");
    m_b = new RecordingSignal("FnB");
    m_a = new RecordingSignal("FnA");
    m_max = new RecordingSignal("max");
    m_order = new RecordingSignal("FnOrder");

    // Lookup curves live in a temporary working directory:
    //   curve.dat        value 10·x over [0, 10]
    //   sub/curve.dat    value -x over [0, 10]
    //   single.dat       one sample
    //   FnOrder          a file named like a signal
    //   outside.dat      next to the working directory, not in it
    //   link.dat         a link to outside.dat
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    const QString root = m_dir->path();
    QVERIFY(QDir(root).mkpath("work/sub"));
    const QString work = root + "/work";
    // Each line holds the value first and the position second: "100, 10" is the value 100 at x =
    // 10. Swapping the columns would turn the slope of 10 into 0.1.
    writeFile(work + "/curve.dat", "0, 0\n100, 10\n");
    writeFile(work + "/sub/curve.dat", "0, 0\n-10, 10\n");
    writeFile(work + "/single.dat", "7, 1\n");
    writeFile(work + "/FnOrder", "0, 0\n1, 1\n");
    // A well-formed curve on purpose: when it is refused, the reason can only be where it lies,
    // not what it contains.
    writeFile(root + "/outside.dat", "0, 0\n1, 1\n");
    QVERIFY(QFile::link(root + "/outside.dat", work + "/link.dat"));
    m_previousDir = QDir::currentPath();
    // Curve names in equations are relative to the current directory, so this must come before any
    // test that resolves one.
    QVERIFY(QDir::setCurrent(work));
}

void tst_Functions::cleanupTestCase()
{
    // Leaves the temporary directory before deleting it, since some systems refuse to remove a
    // directory that is still current. Deleting m_dir also removes the files in it.
    QDir::setCurrent(m_previousDir);
    delete m_dir;
    delete m_s;
    delete m_b;
    delete m_a;
    delete m_max;
    delete m_order;
}

// percOfTargetRange() leaves FnS with the range 10 to 10. Without the reset a later setValue(2, 0)
// would be clamped, and the derivatives and inverses would be computed at the wrong point.
void tst_Functions::init()
{
    for (RecordingSignal* s : {m_s, m_b, m_a})
        s->forget();
    m_s->setRange(-Inf, Inf);
}

// ---- Functions ---------------------------------------------------------------------------------------

void tst_Functions::handlerTable()
{
    QVERIFY(!VNFunctions::handler(FN_NONE));
    // FN_RECORD is taken as the last function. A function added behind it makes this check fail,
    // and the bound here and in the loop below has to move with it.
    QVERIFY(!VNFunctions::handler(Function_t(FN_RECORD + 1)));
    QVERIFY(!VNFunctions::handler(Function_t(-1)));
    for (int f = FN_ABS; f <= FN_RECORD; ++f)
        QVERIFY2(VNFunctions::handler(Function_t(f)), qPrintable(VNBasicTerm::functionName(Function_t(f))));
    // The loop only proves that there is some handler for each function. Comparing two known
    // entries, one of them at the very end, also catches a table that has shifted against the
    // enumeration.
    QVERIFY(VNFunctions::handler(FN_POW) == &VNFunctions::powFunc);
    QVERIFY(VNFunctions::handler(FN_RECORD) == &VNFunctions::recordFunc);
}

// x is handed to value() as the free variable. In the poly row the power step runs twice: 2·3² =
// 18, then 2·18² = 648.
void tst_Functions::stateless_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");

    QTest::newRow("abs") << "abs(x)" << -2.5 << 2.5;
    // log is the logarithm to base 10, so 1000 gives 3; ln is the natural one.
    QTest::newRow("log") << "log(x)" << 1000.0 << 3.0;
    QTest::newRow("log of 0") << "log(x)" << 0.0 << -Inf;
    QTest::newRow("ln of a negative") << "ln(x)" << -1.0 << NaN;
    QTest::newRow("exp") << "exp(x)" << 1.0 << std::exp(1.0);
    QTest::newRow("asin of 2") << "asin(x)" << 2.0 << NaN;
    QTest::newRow("acos") << "acos(x)" << 1.0 << 0.0;
    QTest::newRow("atan") << "atan(x)" << 1.0 << Pi / 4;
    QTest::newRow("sin in radians") << "sin(x)" << Pi / 2 << 1.0;
    QTest::newRow("cos") << "cos(x)" << Pi << -1.0;
    QTest::newRow("tan") << "tan(x)" << Pi / 4 << 1.0;
    // pow: c^(x - 1), times c in the power step: c^x.
    QTest::newRow("2pow(3)") << "2pow(3)" << 0.0 << 8.0;
    // 3^(2 - 1) = 3, times the coefficient 3 gives 9.
    QTest::newRow("3pow(x)") << "3pow(x)" << 2.0 << 9.0;
    // A coefficient that is not written counts as 1, so the base is 1 and the result is 1 for
    // every finite x.
    QTest::newRow("pow(x) with coefficient 1") << "pow(x)" << 7.0 << 1.0;
    QTest::newRow("pow(x) at -5") << "pow(x)" << -5.0 << 1.0;
    QTest::newRow("2pow(x) at 0") << "2pow(x)" << 0.0 << 1.0;
    // triang: period 2π, peaks at π/2 and 3π/2; fmod keeps the sign.
    QTest::newRow("triang π/2") << "triang(x)" << Pi / 2 << 1.0;
    QTest::newRow("triang π") << "triang(x)" << Pi << 0.0;
    QTest::newRow("triang 3π/2") << "triang(x)" << 3 * Pi / 2 << -1.0;
    // Halfway up the last quarter, which rises from -1 at 3π/2 to 0 at 2π.
    QTest::newRow("triang 7π/4") << "triang(x)" << 7 * Pi / 4 << -0.5;
    // 5π/2 is reduced by one period to π/2, the upper peak.
    QTest::newRow("triang 5π/2") << "triang(x)" << 5 * Pi / 2 << 1.0;
    QTest::newRow("triang -π/2") << "triang(x)" << -Pi / 2 << -1.0;
    // A negative remainder stays on the rising line x / (π/2) and is not folded back at -π/2: -π
    // gives -2, outside the usual -1 to 1.
    QTest::newRow("triang -π") << "triang(x)" << -Pi << -2.0;
    QTest::newRow("triang NaN") << "triang(x)" << NaN << NaN;
    // poly: the power step on the operand, then once more.
    QTest::newRow("2poly(x)^2") << "2poly(x)^2" << 3.0 << 648.0;
    // The power step: a non-integral power of a negative number is 0, of NaN NaN.
    QTest::newRow("sqrt of a negative") << "x^0.5" << -4.0 << 0.0;
    QTest::newRow("sqrt of NaN") << "x^0.5" << NaN << NaN;
    // "perc" without a target and "custom" without a curve give the operand.
    QTest::newRow("perc without target") << "perc(FnNoSuchSignal)" << 0.25 << 0.25;
    QTest::newRow("custom without curve") << "custom(x)" << 4.0 << 4.0;
    // A name that resolves to nothing reads as the free variable, so the operand is x = 3.5 here,
    // as it is 0.25 in the perc row above.
    QTest::newRow("record gives its operand") << "record(FnNoSuchTable)" << 3.5 << 3.5;
    // Window statistics and the filter without a window pass the value on.
    QTest::newRow("avg without window") << "avg(x)" << 1.0 << 1.0;
    QTest::newRow("butterworth without window") << "butterworth(x)" << 1.0 << 1.0;
    // Not built yet: delays and user input give NaN.
    QTest::newRow("delay stops the chain") << "delay(x) + 5" << 1.0 << NaN;
    QTest::newRow("user hook") << "user(x)" << 1.0 << NaN;
}

void tst_Functions::stateless()
{
    QFETCH(QString, equation);
    QFETCH(double, x);
    QFETCH(double, expected);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));
    const double r = t->value(0, x);
    QVERIFY2(same(r, expected), qPrintable(QString("%1 at %2: %3, expected %4").arg(equation).arg(x).arg(r).arg(expected)));
}

// The operand is the amplitude: rand(2) lies between -2 and 2, both ends allowed. If the draws are
// spread evenly, the chance that 2000 of them all miss the outer quarter on one side is
// negligible, so the spread check does not make the test flaky.
void tst_Functions::randStaysInRange()
{
    Term t = parse("rand(x)");
    QVERIFY(t);
    double low = 0, high = 0;
    for (int i = 0; i < 2000; ++i) {
        const double r = t->value(0, 2);
        QVERIFY(r >= -2 && r <= 2);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    QVERIFY(low < -1 && high > 1); // spread over the whole range
    QCOMPARE(t->value(0, 0), 0.0);
}

void tst_Functions::percOfTargetRange()
{
    Term t = parse("perc(FnS)");
    QVERIFY(t);
    // Although its argument is the name of a signal, the term stays a perc call; FnS serves as the
    // target whose value and range are read.
    QCOMPARE(t->m_function, FN_PERC);
    m_s->setRange(10, 20);
    m_s->setValue(15, 0);
    // (15 - 10) / (20 - 10) = 0.5.
    QCOMPARE(t->value(0, 0), 0.5);
    // The bounds are ordered first (the value is set while the range is
    // ordered: a set clamps into the range).
    m_s->setValue(12, 0);
    // With the bounds swapped back to 10 and 20, the value 12 gives (12 - 10) / 10 = 0.2.
    m_s->setRange(20, 10);
    QVERIFY(same(t->value(0, 0), 0.2));
    // An empty range divides by zero (IEEE).
    m_s->setRange(10, 10);
    // Setting the range does not touch the value, which is still 12: 2 / 0 is infinite. A value
    // clamped to 10 would give 0 / 0, which is NaN, and the check would fail.
    QVERIFY(std::isinf(t->value(0, 0)));
}

// The inputs of a row are evaluated in order on one tree, and outputs[i] belongs to inputs[i]. A
// row is thus a sequence in time and not a set of independent cases.
void tst_Functions::conditionals_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QList<double>>("inputs");
    QTest::addColumn<QList<double>>("outputs");

    QTest::newRow("when fires once per rising edge")
        << "when(x) ? 10 : 20" << QList<double>{1, 1} << QList<double>{10, 20};
    QTest::newRow("when over false, true, true, false, true")
        << "when(x) ? 10 : 20" << QList<double>{-1, 1, 1, 0, 1} << QList<double>{20, 10, 20, 20, 10};
    QTest::newRow("when counts only values above 1e-11")
        << "when(x) ? 10 : 20" << QList<double>{1e-12, 1e-10} << QList<double>{20, 10};
    // Without branches the condition itself is the result, as Inf for true and -Inf for false. The
    // second 1 is no new edge and so gives -Inf; the 0 rearms the term and the last 1 fires again.
    QTest::newRow("when without branches")
        << "when(x)" << QList<double>{1, 1, 0, 1} << QList<double>{Inf, -Inf, -Inf, Inf};
    // When the missing branch would be due, the term gives the value that leaves the operator
    // before it without effect: 0 after + or -, 1 after *, and NaN where there is no operator and
    // the term would replace the value.
    QTest::newRow("when with one branch: neutral of replace")
        << "when(x) ? 10" << QList<double>{0, 1, 1} << QList<double>{NaN, 10, NaN};
    QTest::newRow("when with one branch: neutral of +")
        << "5 + when(x) ? 10" << QList<double>{0, 1} << QList<double>{5, 15};
    QTest::newRow("if with one branch: neutral of *")
        << "5 * if(x) ? 10" << QList<double>{0, 1} << QList<double>{5, 50};
    QTest::newRow("if without branches gives the condition")
        << "if(x)" << QList<double>{-3, 4} << QList<double>{-3, 4};
    QTest::newRow("if with two branches")
        << "if(x) ? 1 : 2" << QList<double>{1, 0, 1} << QList<double>{1, 2, 1};
    QTest::newRow("the ternary form builds the same")
        << "(x > 2) ? 1 : 2" << QList<double>{3, 2} << QList<double>{1, 2};
    QTest::newRow("branches see the free variable")
        << "if(x > 2) ? (x * 10) : x" << QList<double>{3, 1} << QList<double>{30, 1};
    // The value of the first branch never shows up in the result: while the condition holds the
    // term gives NaN, and when it ends the second branch supplies the 2.
    QTest::newRow("while: NaN while true, then the second branch")
        << "while(x) ? 1 : 2" << QList<double>{1, 1, 0} << QList<double>{NaN, NaN, 2};
    QTest::newRow("while without branches")
        << "while(x)" << QList<double>{1, -2} << QList<double>{NaN, -2};
    QTest::newRow("while with one branch: neutral of -")
        << "7 - while(x) ? 1" << QList<double>{0} << QList<double>{7};
}

void tst_Functions::conditionals()
{
    QFETCH(QString, equation);
    QFETCH(QList<double>, inputs);
    QFETCH(QList<double>, outputs);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));
    // The tree must be kept across the steps, because "when" remembers the previous condition.
    // Parsing afresh for each step would make every true input look like a rising edge.
    for (int i = 0; i < inputs.size(); ++i) {
        const double r = t->value(0, inputs[i]);
        QVERIFY2(same(r, outputs[i]),
                 qPrintable(QString("step %1 (x = %2): %3, expected %4").arg(i).arg(inputs[i]).arg(r).arg(outputs[i])));
    }
}

void tst_Functions::assignment_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("result");
    QTest::addColumn<QString>("printed");
    // The calls to setValue() as one flat list: {6, 1} is a single set of 6 with flags 1. An empty
    // list means that the signal must not be set at all.
    QTest::addColumn<QList<double>>("setA"); // value, flags
    QTest::addColumn<QList<double>>("setB");

    QTest::newRow("two targets")
        << "assign(FnA=1, FnB=2)" << 0.0 << 1.0 << "assign(FnA=1,FnB=2)"
        << QList<double>{1, 1} << QList<double>{2, 1};
    // At x = 3 the targets get 6 and 4. The result of the whole term is the value of the first
    // assignment, here 6.
    QTest::newRow("expressions of the free variable")
        << "assign(FnA=x*2, FnB=x+1)" << 3.0 << 6.0 << "assign(FnA=x * 2,FnB=x+1)"
        << QList<double>{6, 1} << QList<double>{4, 1};
    QTest::newRow("a request sets flags 0")
        << "assign(FnA=~5)" << 0.0 << 5.0 << "assign(FnA= ~ 5)" << QList<double>{5, 0} << QList<double>{};
    // The flags are the 1 of a plain assignment plus 4 for the & that follows, hence 5.
    QTest::newRow("followed by & adds 4")
        << "assign(FnA=5) & 1" << 0.0 << 5.0 << "assign(FnA=5) & 1" << QList<double>{5, 5} << QList<double>{};
    // Only the result changes to NaN; FnA is still set to 2. An assignment that is not preceded by
    // a sequence step gives its value, as in the rows above.
    QTest::newRow("last in a sequence gives NaN")
        << "1 -> assign(FnA=2)" << 0.0 << NaN << "1 -> assign(FnA=2)" << QList<double>{2, 1} << QList<double>{};
    // The value 3 of the skipped target is still computed and is still the result, and the
    // remaining targets are served as usual.
    QTest::newRow("an unresolved target is skipped")
        << "assign(FnNoSuch=3, FnB=4)" << 0.0 << 3.0 << "assign(FnNoSuch=3,FnB=4)"
        << QList<double>{} << QList<double>{4, 1};
}

void tst_Functions::assignment()
{
    QFETCH(QString, equation);
    QFETCH(double, x);
    QFETCH(double, result);
    QFETCH(QString, printed);
    QFETCH(QList<double>, setA);
    QFETCH(QList<double>, setB);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));
    QCOMPARE(t->getEquation(false, false), printed);
    // Evaluated exactly once: evaluating is what sets the signals, so a second call would append
    // to the records and break the comparison below. Printing the equation above must not set
    // anything either.
    QVERIFY(same(t->value(0, x), result));
    // Turns the recorded pairs into the layout of the table columns, value and flags in turn, in
    // the order of the calls.
    auto flat = [](const RecordingSignal* s) {
        QList<double> out;
        for (const auto& set : s->sets)
            out << set.first << set.second;
        return out;
    };
    QCOMPARE(flat(m_a), setA);
    QCOMPARE(flat(m_b), setB);
}

void tst_Functions::activation_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("result");
    QTest::addColumn<int>("continues");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("resets");

    // Truth is given as Inf and falsehood as -Inf. The two queries must leave all three counters
    // at 0.
    QTest::newRow("active") << "active(FnA)" << Inf << 0 << 0 << 0;
    QTest::newRow("inactive") << "inactive(FnA)" << -Inf << 0 << 0 << 0;
    // A name without a signal counts as not active, so active() is false and inactive() is true
    // for it.
    QTest::newRow("active without any signal") << "active(FnNoSuch)" << -Inf << 0 << 0 << 0;
    QTest::newRow("inactive without any signal") << "inactive(FnNoSuch)" << Inf << 0 << 0 << 0;
    // An action that ends its chain gives NaN; with something behind it, it gives 0, so that
    // deactivate(FnA) + 4 is 4.
    QTest::newRow("activate at the end: NaN") << "activate(FnA)" << NaN << 1 << 0 << 0;
    QTest::newRow("deactivate inside a chain: 0") << "deactivate(FnA) + 4" << 4.0 << 0 << 1 << 0;
    QTest::newRow("reset") << "reset(FnA)" << NaN << 0 << 0 << 1;
    QTest::newRow("no signal: nothing happens") << "activate(FnNoSuch)" << NaN << 0 << 0 << 0;
}

void tst_Functions::activation()
{
    QFETCH(QString, equation);
    QFETCH(double, result);
    QFETCH(int, continues);
    QFETCH(int, stops);
    QFETCH(int, resets);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));
    QVERIFY(same(t->value(0, 0), result));
    QCOMPARE(m_a->continues, continues);
    QCOMPARE(m_a->stops, stops);
    QCOMPARE(m_a->resets, resets);
}

// A signal that really stops: active() and inactive() follow it, and
// record() appends its value to its log.
void tst_Functions::runControlOfARealSignal()
{
    // A local signal, so the name FnRun resolves only within this test. Each equation below is
    // parsed anew and finds the signal by that name.
    VNAbstractSignal s(nullptr, QStringLiteral("FnRun"), QStringLiteral("FnRun"), QString(), QString(), nullptr, 16);
    s.Continue();
    QCOMPARE(parse("active(FnRun)")->value(0, 0), Inf);
    s.Stop(false);
    QCOMPARE(parse("active(FnRun)")->value(0, 0), -Inf);
    QCOMPARE(parse("inactive(FnRun)")->value(0, 0), Inf);
    s.Continue();
    QCOMPARE(parse("inactive(FnRun)")->value(0, 0), -Inf);

    s.refreshValue(4.5);
    parse("record(FnRun)")->value(0, 0);
    // The log has to exist before its count may be read; a null pointer would crash the next line.
    QVERIFY(s.getHistory(false));
    QCOMPARE(s.getHistory(false)->getCount(), 1u);
}

// ---- Call resolution and lookup curves ---------------------------------------------------------------

void tst_Functions::callResolutionOrder()
{
    // A built-in hides a signal of the same name.
    VNAdvancedTerm builtIn(nullptr);
    // decodeFunction() leaves what it found in the node: a built-in shows in m_function, a signal
    // in m_source and a curve in m_profile. The checks on the other fields prove that the later
    // candidates were not taken as well.
    QVERIFY(builtIn.decodeFunction("max"));
    QCOMPARE(builtIn.m_function, FN_MAX);
    QVERIFY(builtIn.m_profile); // a function with a history gets its own buffer
    QVERIFY(!builtIn.m_source);

    // A signal hides a file of the same name.
    VNAdvancedTerm signal(nullptr);
    QVERIFY(signal.decodeFunction("FnOrder"));
    QCOMPARE(signal.m_function, FN_ASSIGN);
    QCOMPARE(signal.m_source.data(), static_cast<QObject*>(m_order));
    // The file FnOrder holds a valid curve, so a profile here would mean that it was loaded
    // although the signal comes first.
    QVERIFY(!signal.m_profile);

    // A file under the working directory becomes a lookup curve.
    VNAdvancedTerm file(nullptr);
    QVERIFY(file.decodeFunction("curve.dat"));
    QCOMPARE(file.m_function, FN_CUSTOM);
    QVERIFY(file.m_profile);
    // One sample for each of the two lines of curve.dat.
    QCOMPARE(int(file.m_profile->getCount()), 2);

    // Nothing of that name.
    VNAdvancedTerm none(nullptr);
    // A failed lookup has to leave the node without function and handler, so that nothing can be
    // called through it.
    QVERIFY(!none.decodeFunction("FnNoSuchName"));
    QCOMPARE(none.m_function, FN_NONE);
    QVERIFY(!none.m_functionHandler);

    // The same order through VNFunctions.
    VNAdvancedTerm direct(nullptr);
    // The same node is resolved three times on purpose. Each call replaces the outcome of the one
    // before, and the failing last one must clear FN_MAX instead of leaving it in place.
    QVERIFY(VNFunctions::resolveCall(&direct, "FnOrder"));
    QCOMPARE(direct.m_function, FN_ASSIGN);
    QVERIFY(VNFunctions::resolveCall(&direct, "max"));
    QCOMPARE(direct.m_function, FN_MAX);
    QVERIFY(!VNFunctions::resolveCall(&direct, "FnNoSuchName"));
    QCOMPARE(direct.m_function, FN_NONE);
}

void tst_Functions::lookupCurve_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("printed");

    // Between the samples 0 at x = 0 and 100 at x = 10, x = 2.5 gives 25.
    QTest::newRow("interpolated") << "curve.dat(x)" << 2.5 << 25.0 << "curve.dat(x)";
    QTest::newRow("of an expression") << "curve.dat(x + 1)" << 1.5 << 25.0 << "curve.dat(x+1)";
    // The curve is applied to x first: 1 gives 10, and the coefficient then makes it 20.
    QTest::newRow("coefficient after the curve") << "2curve.dat(x)" << 1.0 << 20.0 << "2curve.dat(x)";
    QTest::newRow("sub-directory written with \\") << "sub\\curve.dat(x)" << 4.0 << -4.0 << "sub\\curve.dat(x)";
    // One sample gives nothing to interpolate between, so its value 7 is ignored and x comes back
    // unchanged.
    QTest::newRow("one sample: the operand") << "single.dat(x)" << 3.0 << 3.0 << "single.dat(x)";
}

void tst_Functions::lookupCurve()
{
    QFETCH(QString, equation);
    QFETCH(double, x);
    QFETCH(double, expected);
    QFETCH(QString, printed);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));
    QCOMPARE(t->m_function, FN_CUSTOM);
    QVERIFY(same(t->value(0, x), expected));
    QCOMPARE(t->getEquation(false, false), printed);
    // The printed text must parse again and give the same value, so equations with curves can be
    // stored as text and read back.
    Term again = parse(printed);
    QVERIFY(again);
    QVERIFY(same(again->value(0, x), expected));
}

void tst_Functions::refusedCurvePaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");

    QTest::newRow("plain") << "curve.dat" << true;
    QTest::newRow("sub-directory with /") << "sub/curve.dat" << true;
    QTest::newRow("sub-directory with \\") << "sub\\curve.dat" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("missing") << "missing.dat" << false;
    // The name exists, but a directory is not a readable curve.
    QTest::newRow("a directory") << "sub" << false;
    QTest::newRow("up and out") << "../outside.dat" << false;
    QTest::newRow("up and out with \\") << "..\\outside.dat" << false;
    // The path would end at the existing curve.dat inside the working directory and is refused all
    // the same: a step up is not accepted anywhere in a name.
    QTest::newRow("up and back in") << "sub/../curve.dat" << false;
    // The test puts the current directory in place of @ABS@. The file exists and lies inside, so
    // it is the absolute form that is refused.
    QTest::newRow("absolute") << "@ABS@/curve.dat" << false;
    // The name itself lies in the working directory, so checking the text alone would accept it;
    // what counts is where the link leads.
    QTest::newRow("a link that leads out") << "link.dat" << false;
}

void tst_Functions::refusedCurvePaths()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    name.replace("@ABS@", QDir::currentPath());
    const QString path = VNFunctions::lookupCurvePath(name);
    // An empty path is the answer for every refused name, whatever the reason.
    QCOMPARE(!path.isEmpty(), found);
    if (found)
        QVERIFY(QFileInfo(path).isAbsolute());
    VNAdvancedTerm node(nullptr);
    // None of these names is a built-in or a signal, so the outcome rests on the file step alone
    // and has to agree with lookupCurvePath().
    QCOMPARE(VNFunctions::resolveCall(&node, name), found);
    QCOMPARE(node.m_function, found ? FN_CUSTOM : FN_NONE);
    QCOMPARE(bool(node.m_profile), found);
}

// ---- Derivative and inversion -------------------------------------------------------------------------

void tst_Functions::derivative_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("s");        // value of FnS
    QTest::addColumn<double>("expected"); // NaN: compare with a difference quotient
    QTest::addColumn<QString>("printed"); // empty: not compared

    QTest::newRow("3s^2") << "3FnS^2" << 2.0 << 12.0 << "6FnS";
    QTest::newRow("constant") << "5" << 2.0 << 0.0 << "0";
    QTest::newRow("another signal") << "FnB" << 2.0 << 0.0 << "0";
    QTest::newRow("the free variable") << "x" << 2.0 << 0.0 << "0";
    QTest::newRow("ln") << "ln(FnS)" << 2.0 << 0.5 << "FnS^-1";
    QTest::newRow("log") << "log(FnS)" << 2.0 << 1 / (2 * std::log(10.0)) << "";
    QTest::newRow("sin(2s)") << "sin(2FnS)" << 0.3 << 2 * std::cos(0.6) << "(cos(2FnS) * 2)";
    QTest::newRow("cos") << "cos(FnS)" << 0.3 << -std::sin(0.3) << "";
    QTest::newRow("tan") << "tan(FnS)" << 0.3 << NaN << "";
    QTest::newRow("asin") << "asin(FnS)" << 0.5 << NaN << "";
    QTest::newRow("acos") << "acos(FnS)" << 0.5 << NaN << "";
    QTest::newRow("atan") << "atan(2FnS)" << 0.5 << NaN << "";
    QTest::newRow("exp(s^2)") << "exp(FnS^2)" << 0.7 << NaN << "";
    QTest::newRow("2pow(s)") << "2pow(FnS)" << 1.5 << std::pow(2, 1.5) * std::log(2.0) << "";
    QTest::newRow("3pow(s)^2") << "3pow(FnS)^2" << 0.8 << NaN << "";
    // 2·sin(s)·cos(s) equals sin(2s), hence sin(0.8) at s = 0.4.
    QTest::newRow("sin(s)^2") << "sin(FnS)^2" << 0.4 << std::sin(0.8) << "";
    QTest::newRow("avg treated as the identity") << "avg(FnS)" << 3.0 << 1.0 << "1";
    QTest::newRow("windowed max loses its window") << "max(FnS){-10}" << 3.0 << 1.0 << "1";
    QTest::newRow("polynomial 3s^2 + 4s + 5") << "3FnS^2 + 4FnS + 5" << 2.0 << 16.0 << "6FnS+4";
    // -1/s² - 2/s³ at s = 2 is -0.25 - 0.25 = -0.5.
    QTest::newRow("polynomial in 1/s") << "FnS^-1 + FnS^-2" << 2.0 << -0.5 << "";
    QTest::newRow("s - 3s^2") << "FnS - 3FnS^2" << 2.0 << -11.0 << "";
    QTest::newRow("subtraction") << "FnB - 2FnS" << 2.0 << -2.0 << "";
    QTest::newRow("subtracted function") << "FnB - 2sin(FnS)" << 0.5 << -2 * std::cos(0.5) << "";
    QTest::newRow("product a·b") << "FnS * FnS" << 3.0 << 6.0 << "";
    // d(s·b)/ds = b, and derivative() sets FnB to 5 beforehand.
    QTest::newRow("product with another signal") << "FnS * FnB" << 3.0 << 5.0 << "1 * FnB";
    QTest::newRow("three factors") << "FnS * FnS * FnS" << 2.0 << 12.0 << "";
    // Operators have no precedence and apply from left to right, so this is s + s² with the
    // derivative 1 + 2s = 5. Read with the usual precedence it would be 2s = 4.
    QTest::newRow("left to right: (1 + s)·s") << "1 + FnS * FnS" << 2.0 << 5.0 << "";
    QTest::newRow("left to right: (2s + 1)·s") << "2FnS + 1 * FnS" << 2.0 << 9.0 << "";
    // The quotient rule gives 1 / (s + 1)² = 0.25 at s = 1.
    QTest::newRow("quotient") << "FnS / (FnS + 1)" << 1.0 << 0.25 << "";
    QTest::newRow("quotient by a function") << "FnS / exp(FnS)" << 0.5 << NaN << "";
    QTest::newRow("quotient by a constant") << "FnS^2 / 4" << 2.0 << 1.0 << "";
    QTest::newRow("chain rule through a sum") << "sin(FnB + sin(FnS))" << 0.4 << NaN << "";
    QTest::newRow("conditional, first branch")
        << "if(FnS > 1) ? FnS^2 : 3FnS" << 2.0 << 4.0 << "";
    QTest::newRow("conditional, second branch")
        << "if(FnS > 1) ? FnS^2 : 3FnS" << 0.5 << 3.0 << "";
    QTest::newRow("nested groups") << "2(FnS * (FnS + 1))^3" << 0.5 << NaN << "";
}

void tst_Functions::derivative()
{
    QFETCH(QString, equation);
    QFETCH(double, s);
    QFETCH(double, expected);
    QFETCH(QString, printed);
    m_b->setValue(5, 0);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));

    const QString before = t->getEquation(false, false);
    // The derivative is a tree of its own, owned by the caller. The printed form is compared
    // before and after to show that differentiating leaves the source tree alone.
    Term d(t->derivate(m_s, nullptr, nullptr));
    QVERIFY(d);
    QCOMPARE(t->getEquation(false, false), before); // the source tree stays
    if (!printed.isEmpty())
        QCOMPARE(d->getEquation(false, false), printed);

    // NaN in the table asks for a numeric check: (f(s + h) - f(s - h)) / 2h. With h = 1e-6 both
    // the rounding and the truncation error stay well below the tolerance of 1e-5, which is
    // relative for slopes above 1 and absolute below.
    if (std::isnan(expected)) {
        const double h = 1e-6;
        m_s->setValue(s + h, 0);
        const double up = t->value(0, 0);
        m_s->setValue(s - h, 0);
        const double down = t->value(0, 0);
        expected = (up - down) / (2 * h);
        // Back to s itself, since the derivative reads the current value of FnS when it is
        // evaluated.
        m_s->setValue(s, 0);
        const double r = d->value(0, 0);
        QVERIFY2(std::fabs(r - expected) <= 1e-5 * std::max(1.0, std::fabs(expected)),
                 qPrintable(QString("%1: %2, difference quotient %3").arg(d->getEquation(false, false)).arg(r).arg(expected)));
    } else {
        m_s->setValue(s, 0);
        const double r = d->value(0, 0);
        QVERIFY2(same(r, expected),
                 qPrintable(QString("%1: %2, expected %3").arg(d->getEquation(false, false)).arg(r).arg(expected)));
    }
}

void tst_Functions::derivativeOfAnotherValue()
{
    // Only the value asked for varies: d(s·b)/db = s.
    Term t = parse("FnS * FnB + FnS");
    QVERIFY(t);
    Term d(t->derivate(m_b, nullptr, nullptr));
    QVERIFY(d);
    m_s->setValue(3, 0);
    m_b->setValue(7, 0);
    // The + FnS part is constant with respect to FnB and drops out; what remains is s = 3.
    QCOMPARE(d->value(0, 0), 3.0);
    // With respect to nothing, everything is constant.
    Term none(t->derivate(nullptr, nullptr, nullptr));
    QCOMPARE(none->value(0, 0), 0.0);
    // The derivative of a "when" keeps its condition and differentiates its branches.
    Term w = parse("when(x) ? 3FnS^2 : FnS");
    Term dw(w->derivate(m_s, nullptr, nullptr));
    m_s->setValue(2, 0);
    QCOMPARE(dw->m_function, FN_WHEN);
    // The order of these two calls matters: the first true input is a rising edge and takes the
    // first branch, 6s = 12; the second is no new edge and takes the derivative of FnS, which is
    // 1.
    QCOMPARE(dw->value(0, 1), 12.0);
    QCOMPARE(dw->value(0, 1), 1.0);
    // derivateFunction tells which functions count as the identity.
    VNAdvancedTerm node(nullptr);
    node.setFunction(FN_ABS);
    // False means that the function is treated as the identity; it is also removed from the node.
    // For sin the result is true, and the node itself becomes the cos.
    QVERIFY(!node.derivateFunction());
    QCOMPARE(node.m_function, FN_NONE);
    node.setFunction(FN_SIN);
    QVERIFY(node.derivateFunction());
    QCOMPARE(node.m_function, FN_COS);
    // internalDerivative with nothing returns the node itself.
    QCOMPARE(node.internalDerivative(nullptr), static_cast<VNBasicTerm*>(&node));
}

void tst_Functions::inversion_data()
{
    QTest::addColumn<QString>("equation");
    // The test reads "null" as no inverse expected, and an empty text as an inverse whose printed
    // form is not compared.
    QTest::addColumn<QString>("printed"); // empty: no inverse

    QTest::newRow("2s + 5") << "2FnS + 5" << "0.5(x - 5)";
    // From y = 4s² follows s = (y / 4)^0.5 = 0.5·y^0.5: s = 3 gives 36 and back 0.5·6 = 3.
    QTest::newRow("4s^2") << "4FnS^2" << "0.5(x)^0.5";
    // Read from left to right this is (x - 1) / 3, the steps of the equation undone in reverse
    // order.
    QTest::newRow("chain s * 3 + 1") << "FnS * 3 + 1" << "(x - 1 / 3)";
    QTest::newRow("s / 4 - 1") << "FnS / 4 - 1" << "(x + 1 * 4)";
    QTest::newRow("variable in a sub-term") << "(2FnS + 1) * 3" << "";
    QTest::newRow("two levels of sub-terms") << "((FnS - 1) * 2 + 1) / 4" << "";
    QTest::newRow("1/s + 2") << "FnS^-1 + 2" << "";
    // The print rounds 1/3 to six digits. The round trip in inversion() uses the tree and not this
    // text.
    QTest::newRow("free variable") << "3x - 6" << "0.333333(x + 6)";
    // No inverse:
    QTest::newRow("a function") << "sin(FnS)" << "null";
    QTest::newRow("a function inside") << "(sin(FnS) + 1) * 2" << "null";
    QTest::newRow("a shifted source") << "FnS{-1} * 2" << "null";
    QTest::newRow("a polynomial of degree 2") << "3FnS^2 + FnS" << "null";
    QTest::newRow("a constant") << "5" << "null";
    // The variable has to stand at the head of the chain; here a constant does, so there is no
    // inverse.
    QTest::newRow("a constant head") << "2 * FnS" << "null";
}

void tst_Functions::inversion()
{
    QFETCH(QString, equation);
    QFETCH(QString, printed);
    Term t = parse(equation);
    QVERIFY2(t, qPrintable(equation));
    const QString before = t->getEquation(false, false);
    Term inverse(t->invert(false));
    QCOMPARE(t->getEquation(false, false), before);
    if (printed == "null") {
        QVERIFY(!inverse);
        return;
    }
    QVERIFY(inverse);
    if (!printed.isEmpty())
        QCOMPARE(inverse->getEquation(false, false), printed);
    // The inverse gives back the variable for every value of the equation.
    for (double s : {0.5, 1.25, 3.0, 7.0}) {
        // s is set as the value of FnS and also passed as x below, so one loop serves equations in
        // either variable. The samples are positive because inverting a square gives only the
        // non-negative root.
        m_s->setValue(s, 0);
        const double y = t->value(0, s);
        const double back = inverse->value(0, y);
        QVERIFY2(same(back, s), qPrintable(QString("%1 at %2 -> %3 -> %4").arg(inverse->getEquation(false, false)).arg(s).arg(y).arg(back)));
    }
    // The reserved form has no inverse.
    QVERIFY(!t->invert(m_s, t.get(), 1));
}

void tst_Functions::inversionWithNegativeCoefficient()
{
    // y = -2·s²: s = (y / -2)^0.5, real for every y ≤ 0.
    Term t = parse("2FnS^2");
    QVERIFY(t);
    t->m_coefficient = -2;
    Term inverse(t->invert(false));
    QVERIFY(inverse);
    // -18 / -2 = 9, and its root is 3. Taking the root of y before dividing would fail: the power
    // step gives 0 for a non-integral power of a negative number.
    QCOMPARE(inverse->value(0, -18), 3.0);

    // The nested form continues a chain holding the value: 5 then the inverse.
    Term linear = parse("2FnS + 5");
    VNBasicTerm* head = new VNAdvancedTerm(nullptr);
    head->m_coefficient = 15;
    // invert(true) leaves out the leading x and begins with the operation on the value before it.
    // Attached to a node that holds 15, it gives (15 - 5)·0.5 = 5.
    head->attach(linear->invert(true));
    Term chain(head);
    QCOMPARE(chain->value(0, 0), 5.0);
}

VN_TEST(tst_Functions)
#include "tst_Functions.moc"
