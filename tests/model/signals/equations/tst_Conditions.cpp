// Conditions: condition lines read and printed back, state changes,
// interlock outputs, the condition lists of signals, and a "Hot Limit"
// interlock on a heater.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNCondition.h"
#include "VNConstants.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>

using namespace VNModel;

namespace {

// Stands for "no output" in the tables below. NaN is unequal to itself, so the tests compare it
// through std::isnan instead of ==.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A registered signal whose listener list the test can fill.
class CondSignal : public VNAbstractSignal
{
public:
    // No parent is passed, so whoever creates the signal must delete it, as cleanup() and
    // withoutOwner() do.
    explicit CondSignal(const QString& name)
        : VNAbstractSignal(nullptr, name, name, QString(), QString(), nullptr, 512)
    {
    }
    // Appends without looking for an existing entry, so adding a term twice lists it twice. The
    // entry is a raw pointer: take it out again before the term is deleted.
    void addListener(VNBasicTerm* term) { m_listeners.append(Listener{nullptr, term}); }
    // Matches on the whole pair, so the Listener has to be built with the same null first member
    // as in addListener(). Duplicates go too, and a term that is not listed changes nothing.
    void removeListener(VNBasicTerm* term) { m_listeners.removeAll(Listener{nullptr, term}); }
};

// Whether the signal class offers the condition services of signals.
template <class S, class = void>
struct HasConditionServices : std::false_type {
};
// Chosen when both calls compile for an S: addCondition() with four strings and isInterlocked()
// without arguments. If either is missing, substitution fails silently and the false version above
// applies. Return types are not checked.
template <class S>
struct HasConditionServices<
    S, std::void_t<decltype(std::declval<S&>().addCondition(QString(), QString(), QString(), QString())),
                   decltype(std::declval<S&>().isInterlocked())>> : std::true_type {
};

// The interlock through the signal: the heater holds 0 while the limit is
// exceeded and raises and clears its alarm.
template <class S>
void interlockThroughSignal(S* heater, S* temperature)
{
    // The calls on heater depend on S, so this branch is not instantiated for a class without the
    // services and the file still compiles. That works because this is a template; in a plain
    // function both branches would have to compile.
    if constexpr (HasConditionServices<S>::value) {
        // Both spies exist before the condition is added, so an alarm raised as early as that
        // would be counted as well.
        QSignalSpy raised(heater, &VNAbstractSignal::generateCondition);
        QSignalSpy restored(heater, &VNAbstractSignal::restoreCondition);
        // 20 is below the limit of 300, so the condition starts out false and the heater accepts
        // the 5 written next.
        temperature->refreshValue(20);
        QVERIFY(heater->addCondition(QStringLiteral("Hot Limit"), QStringLiteral("Hot Limit"),
                                     QStringLiteral("Cond.T > 300"), QStringLiteral("0")) > 0);
        heater->refreshValue(5);
        QCOMPARE(heater->getValue(), 5.0);

        // Nothing writes to the heater here: the new temperature alone has to force its value from
        // 5 to the output 0.
        temperature->refreshValue(350);
        QCOMPARE(heater->getValue(), 0.0);
        QVERIFY(heater->isInterlocked());
        QCOMPARE(raised.count(), 1);
        QCOMPARE(raised.at(0).at(0).toString(), QStringLiteral("Hot Limit"));
        // A value written while the interlock holds is replaced by the output, so 7 reads back as
        // 0.
        heater->refreshValue(7);
        QCOMPARE(heater->getValue(), 0.0);

        // 250 releases the interlock and restores the alarm once. The heater's value is checked
        // only after a new write, so the test leaves open what it holds in between.
        temperature->refreshValue(250);
        QVERIFY(!heater->isInterlocked());
        QCOMPARE(restored.count(), 1);
        QCOMPARE(restored.at(0).at(0).toString(), QStringLiteral("Hot Limit"));
        heater->refreshValue(7);
        QCOMPARE(heater->getValue(), 7.0);
    } else {
        Q_UNUSED(heater);
        Q_UNUSED(temperature);
    }
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no row sees
// readings or listeners left by another. Equations name the signal Cond.T in their text, which is
// why the signals are made before any condition is parsed.
class tst_Conditions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesPrintAndReadBack_data();
    void linesPrintAndReadBack();
    void htmlLine();
    void readLines_data();
    void readLines();
    void stateChanges_data();
    void stateChanges();
    void outputs_data();
    void outputs();
    void changeStatus();
    void withoutOwner();

    void conditionLists();
    void hotLimitCondition();
    void hotLimitThroughSignal();

private:
    CondSignal* m_t = nullptr;
    CondSignal* m_heater = nullptr;
};

void tst_Conditions::init()
{
    m_t = new CondSignal(QStringLiteral("Cond.T"));
    m_heater = new CondSignal(QStringLiteral("Cond.Heater"));
    // The tests rely on this start value: "Cond.T + 1" gives 21 in outputs(), "Cond.T > 10" is
    // true in changeStatus(), and the 300 limits are not exceeded.
    m_t->refreshValue(20);
}

void tst_Conditions::cleanup()
{
    // Conditions local to a test are already destroyed when this runs. Deleting both signals here
    // keeps two of the same name from existing once init() runs again.
    delete m_heater;
    m_heater = nullptr;
    delete m_t;
    m_t = nullptr;
}

// ---- Lines --------------------------------------------------------------------------------------------------

void tst_Conditions::linesPrintAndReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");

    // The full form: name, alarm in brackets, signal after "@", equation in parentheses, output
    // after "=".
    QTest::newRow("hot limit") << "Hot Limit"
                               << "Hot Limit"
                               << "Cond.T > 300"
                               << "0"
                               << "+Hot Limit[Hot Limit]@Cond.Heater(Cond.T > 300)=0";
    // Empty parts leave no trace in the line: no "[]" for the alarm and no "=" for the output.
    QTest::newRow("no alarm, no output") << "Cold"
                                         << ""
                                         << "Cond.T < 4"
                                         << ""
                                         << "+Cold@Cond.Heater(Cond.T < 4)";
    QTest::newRow("output of x") << "Half"
                                 << "Halved"
                                 << "Cond.T >= 100"
                                 << "x / 2"
                                 << "+Half[Halved]@Cond.Heater(Cond.T >= 100)=x / 2";
    // An output that starts with "when(" follows the closing parenthesis directly, without "=".
    QTest::newRow("edge-triggered output") << "Kick"
                                           << ""
                                           << "Cond.T > 300"
                                           << "when(Cond.T > 310) ? 1"
                                           << "+Kick@Cond.Heater(Cond.T > 300)when(Cond.T > 310) ? 1";
}

// A condition made from its parts prints its line; the line read back gives
// the same parts and prints the same line again.
void tst_Conditions::linesPrintAndReadBack()
{
    QFETCH(QString, name);
    QFETCH(QString, alarm);
    QFETCH(QString, equation);
    QFETCH(QString, output);
    QFETCH(QString, line);

    // The constructor takes the equation before the alarm, whereas addTo() takes the alarm before
    // the equation. All of them are strings, so a swap would compile.
    VNCondition made(m_heater, name, equation, alarm, output);
    QCOMPARE(made.getFullEquation(false, false), line);

    // With an empty equation, the text given as the name is read as a whole condition line.
    VNCondition read(m_heater, line, QString());
    QCOMPARE(read.m_name, name);
    QCOMPARE(read.m_alarm, alarm);
    QCOMPARE(read.getEquation(false, false), equation);
    // m_output is null when the condition has no output, so it must be tested before use.
    QCOMPARE(bool(read.m_output), !output.isEmpty());
    if (read.m_output)
        QCOMPARE(read.m_output->getEquation(false, false), output);
    QCOMPARE(read.getFullEquation(false, false), line);
    // Implement() returns how many characters it read. Here it runs on a condition that is already
    // filled and must again reach the end of the line.
    QCOMPARE(read.Implement(line), int(line.size()));
}

void tst_Conditions::htmlLine()
{
    VNCondition c(m_heater, QStringLiteral("Hot Limit"), QStringLiteral("Cond.T > 300"),
                  QStringLiteral("Too hot"), QStringLiteral("0"));
    // The expected text takes the equation and the output from the terms' own HTML, so this pins
    // the frame around them: the markup, the order of the parts, and G_EQUALS where the plain line
    // has "=".
    const QString expected = QStringLiteral("+") + HTM_COND + QStringLiteral("Hot Limit") + HTM_CLOSE + HTM_ALARM +
                             QStringLiteral("[Too hot]") + HTM_CLOSE + QStringLiteral("@") + HTM_SIGNAL +
                             QStringLiteral("Cond.Heater") + HTM_CLOSE + QStringLiteral("(") +
                             c.getEquation(true, false) + QStringLiteral(")") + G_EQUALS +
                             c.m_output->getEquation(true, false);
    QCOMPARE(c.getFullEquation(true, false), expected);
    // Without this check the comparison above would also hold if the equation came back without
    // markup, since both sides use the same call.
    QVERIFY(c.getEquation(true, false).contains(HTM_SIGNAL));
}

void tst_Conditions::readLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("result"); // 1: the line's length, 0: negative
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("output"); // getOutput(0)

    // The leading "+", the alarm and the "@" part may all be absent.
    QTest::newRow("name and equation only") << "Limit(Cond.T > 300)" << 1 << "Limit"
                                            << "" << "Cond.T > 300" << NaN;
    // The name after "@" is skipped: the condition stays with the signal given to its constructor.
    QTest::newRow("signal name not used") << "+Limit@Somewhere.Else(Cond.T > 300)=0" << 1 << "Limit"
                                          << "" << "Cond.T > 300" << 0.0;
    QTest::newRow("alarm") << "+Limit[Too hot]@Cond.Heater(Cond.T > 300)=2" << 1 << "Limit"
                           << "Too hot" << "Cond.T > 300" << 2.0;
    QTest::newRow("output written :=") << "Limit@Cond.Heater(Cond.T > 300):=0" << 1 << "Limit"
                                       << "" << "Cond.T > 300" << 0.0;
    // "+5" is read to the end of the line, yet getOutput() gives NaN because the output does not
    // begin by replacing the value.
    QTest::newRow("output not replacing") << "Limit@Cond.Heater(Cond.T > 300)+5" << 1 << "Limit"
                                          << "" << "Cond.T > 300" << NaN;
    // The equation ends at the parenthesis that matches the first one, not at the first ")" after
    // "10".
    QTest::newRow("nested parentheses") << "Band((Cond.T-10) * 2 > 4)=1" << 1 << "Band"
                                        << "" << "(Cond.T-10) * 2 > 4" << 1.0;
    // The line has 21 characters and the result is 19, the position just after ")".
    QTest::newRow("trailing blanks are no output") << "Limit(Cond.T > 300)  " << 0 << "Limit"
                                                   << "" << "Cond.T > 300" << NaN;
    // Without a "(" the whole line ends up as the name.
    QTest::newRow("no equation") << "Limit Cond.T > 300" << -1 << "Limit Cond.T > 300"
                                 << "" << "" << NaN;
    // The one ")" closes the inner pair, so the outer one stays open. Name and alarm have been
    // replaced by then, although the call fails.
    QTest::newRow("equation not closed") << "Limit@H(Cond.T > (300)" << -1 << "Limit"
                                         << "" << "" << NaN;
    QTest::newRow("equation does not parse") << "Limit@H(Cond.T > )" << -1 << "Limit"
                                             << "" << "" << NaN;
    // The text between the parentheses must be used up completely; here parsing stops at the
    // comma.
    QTest::newRow("equation stops early") << "Limit@H(Cond.T > 300, 5)=0" << -1 << "Limit"
                                          << "" << "" << NaN;
    // The equation has been accepted when the missing output makes the call fail, so this row
    // names an equation despite its negative result.
    QTest::newRow("= without output") << "Limit@H(Cond.T > 300)=" << -1 << "Limit"
                                      << "" << "Cond.T > 300" << NaN;
    QTest::newRow("output does not parse") << "Limit@H(Cond.T > 300)=)(" << -1 << "Limit"
                                           << "" << "Cond.T > 300" << NaN;
}

void tst_Conditions::readLines()
{
    QFETCH(QString, line);
    QFETCH(int, result);
    QFETCH(QString, name);
    QFETCH(QString, alarm);
    QFETCH(QString, equation);
    QFETCH(double, output);

    // Starts with a value in each part, so that "old", "old alarm" or the output 7 would show up
    // if a line failed to replace it.
    VNCondition c(m_heater, QStringLiteral("old"), QStringLiteral("1"), QStringLiteral("old alarm"),
                  QStringLiteral("7"));
    const int r = c.Implement(line);
    if (result < 0) {
        QVERIFY2(r < 0, qPrintable(QString::number(r)));
    } else {
        // Without an output the result is the position after the ")".
        QCOMPARE(r, result == 1 ? int(line.size()) : int(line.trimmed().size()));
        QCOMPARE(c.getEquation(false, false), equation);
    }
    QCOMPARE(c.m_name, name);
    QCOMPARE(c.m_alarm, alarm);
    // For a failed line the equation column merely decides whether the output is looked at. Where
    // the equation was accepted, the output must be NaN, not the earlier 7.
    if (result >= 0 || !equation.isEmpty()) {
        const double o = c.getOutput(0);
        QVERIFY2(std::isnan(output) ? std::isnan(o) : o == output, qPrintable(QString::number(o)));
    }
}

// ---- State and output -------------------------------------------------------------------------------------------

void tst_Conditions::stateChanges_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("state");

    QTest::newRow("above the limit") << "Cond.T > 300" << 300.5 << 0.0 << true;
    QTest::newRow("below the limit") << "Cond.T > 300" << 299.5 << 0.0 << false;
    // The difference of 1e-12 still counts as equal, while 0.1 in the next row does not.
    QTest::newRow("equal within tolerance") << "Cond.T = 5" << 5.0 + 1e-12 << 0.0 << true;
    QTest::newRow("not equal") << "Cond.T = 5" << 5.1 << 0.0 << false;
    // 301 - 300 gives 1, which is true; exactly 0 in the next row is false.
    QTest::newRow("a positive number is true") << "Cond.T - 300" << 301.0 << 0.0 << true;
    QTest::newRow("zero is false") << "Cond.T - 300" << 300.0 << 0.0 << false;
    QTest::newRow("NaN is false") << "Cond.T" << NaN << 0.0 << false;
    // x is the argument of conditionChanged(), not a reading of the heater, which these rows never
    // set.
    QTest::newRow("the free variable is the value") << "x > 10" << 0.0 << 11.0 << true;
    QTest::newRow("the free variable below") << "x > 10" << 0.0 << 9.0 << false;
}

void tst_Conditions::stateChanges()
{
    QFETCH(QString, equation);
    QFETCH(double, t);
    QFETCH(double, x);
    QFETCH(bool, state);

    VNCondition c(m_heater, QStringLiteral("c"), equation);
    // A new condition is false until it is evaluated, whatever its equation says.
    QVERIFY(!c.isTrue());
    m_t->refreshValue(t);
    if (!std::isnan(t))
        QCOMPARE(m_t->getValue(), t);
    // NaN readings are dropped: read a NaN constant instead.
    if (std::isnan(t))
        QVERIFY(c.Decode(QStringLiteral("0 / 0"), 0) > 0);
    // The return value tells whether the state changed. Starting from false, that equals the new
    // state: true for 300.5 against 300, false for 299.5.
    QCOMPARE(c.conditionChanged(x), state);
    QCOMPARE(c.isTrue(), state);
    // Evaluating again changes nothing.
    QVERIFY(!c.conditionChanged(x));
    QCOMPARE(c.isTrue(), state);
}

void tst_Conditions::outputs_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");

    QTest::newRow("constant") << "0" << 3.0 << 0.0;
    QTest::newRow("of x") << "x * 2" << 3.0 << 6.0;
    // Uses the reading 20 set by init(), so the result is 21 and the 3 passed as x has no effect.
    QTest::newRow("of a signal") << "Cond.T + 1" << 3.0 << 21.0;
    QTest::newRow("first operator not replace") << "+5" << 3.0 << NaN;
    QTest::newRow("none") << "" << 3.0 << NaN;
    // An output that does not parse behaves like a missing one: the condition is still made and
    // getOutput() gives NaN.
    QTest::newRow("does not parse") << ")(" << 3.0 << NaN;
}

void tst_Conditions::outputs()
{
    QFETCH(QString, output);
    QFETCH(double, x);
    QFETCH(double, expected);

    // conditionChanged() is not called first: getOutput() works from x without the state having
    // been evaluated.
    VNCondition c(m_heater, QStringLiteral("c"), QStringLiteral("1"), QString(), output);
    const double o = c.getOutput(x);
    QVERIFY2(std::isnan(expected) ? std::isnan(o) : o == expected, qPrintable(QString::number(o)));
}

// Only a single constant is switched on and off.
void tst_Conditions::changeStatus()
{
    VNCondition constant(m_heater, QStringLiteral("c"), QStringLiteral("0"));
    // The call changes the constant, not the state. The state follows at the next evaluation,
    // which is why conditionChanged() then reports a change.
    QVERIFY(constant.changeStatus(true));
    QVERIFY(constant.conditionChanged(0));
    QVERIFY(constant.isTrue());
    QVERIFY(constant.changeStatus(false));
    QVERIFY(constant.conditionChanged(0));
    QVERIFY(!constant.isTrue());

    VNCondition compared(m_heater, QStringLiteral("c"), QStringLiteral("Cond.T > 10"));
    const QString before = compared.getEquation(false, false);
    // A comparison is refused and its text stays as it was. With the reading at 20 it is still
    // true, so the evaluation below reports the step from false to true.
    QVERIFY(!compared.changeStatus(false));
    QCOMPARE(compared.getEquation(false, false), before);
    QVERIFY(compared.conditionChanged(0));
}

// A condition whose signal is gone prints an empty signal name and ignores
// re-evaluation.
void tst_Conditions::withoutOwner()
{
    // The condition outlives its signal here, so it must notice the deletion and not follow a
    // dangling pointer, also when it is destroyed at the end of the test.
    auto* owner = new CondSignal(QStringLiteral("Cond.Gone"));
    VNCondition c(owner, QStringLiteral("c"), QStringLiteral("Cond.T > 10"));
    delete owner;
    QCOMPARE(c.getFullEquation(false, false), QStringLiteral("+c@(Cond.T > 10)"));
    c.reEvaluate();
    // Cond.T is 20, so "Cond.T > 10" would be true if it had been evaluated. Staying false shows
    // that reEvaluate() did nothing.
    QVERIFY(!c.isTrue());
}

// ---- Condition lists ------------------------------------------------------------------------------------------

void tst_Conditions::conditionLists()
{
    QList<VNCondition*> list;
    // The list holds plain pointers that the caller has to delete. The guard does so even when a
    // failing check returns early.
    auto clear = qScopeGuard([&list] { qDeleteAll(list); });

    // A new condition from its parts.
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("Hot"), QStringLiteral("Too hot"),
                               QStringLiteral("Cond.T > 300"), QStringLiteral("0")) > 0);
    QCOMPARE(list.size(), 1);
    VNCondition* hot = list.at(0);
    QCOMPARE(VNCondition::find(list, QStringLiteral("Hot")), hot);
    QVERIFY(!VNCondition::find(list, QStringLiteral("Cold")));

    // The same name re-parses that condition.
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("Hot"), QString(), QStringLiteral("Cond.T > 350"),
                               QString()) > 0);
    QCOMPARE(list.size(), 1);
    // The object itself is kept and not replaced, so pointers to it stay valid after a successful
    // re-parse.
    QCOMPARE(list.at(0), hot);
    QCOMPARE(hot->getEquation(false, false), QStringLiteral("Cond.T > 350"));

    // From a whole line: the name comes from the line.
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("+Cold[Too cold]@Cond.Heater(Cond.T < 4)=100"),
                               QString(), QString(), QString()) > 0);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(1)->m_name, QStringLiteral("Cold"));
    QCOMPARE(list.at(1)->m_alarm, QStringLiteral("Too cold"));
    QCOMPARE(list.at(1)->getOutput(0), 100.0);

    // Conditions that do not parse are not kept.
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("Bad"), QString(), QStringLiteral("Cond.T > "),
                               QString()) <= 0);
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("+Bad@Cond.Heater(Cond.T > 4"), QString(),
                               QString(), QString()) <= 0);
    // Neither a bad equation nor an unclosed line leaves an entry behind, and the two existing
    // conditions are untouched.
    QCOMPARE(list.size(), 2);

    // A failed re-parse deletes the condition and takes it out of the list.
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("Hot"), QString(), QStringLiteral("Cond.T > "),
                               QString()) <= 0);
    // The pointer hot is dangling from here on, so the checks go through the list. A caller that
    // keeps such pointers must drop them when addTo() fails.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0)->m_name, QStringLiteral("Cold"));
    QVERIFY(!VNCondition::find(list, QStringLiteral("Hot")));
}

// ---- Hot Limit -------------------------------------------------------------------------------------------------

// The interlock of a heater: true above the limit with the output 0, false
// again below it; a change of the temperature re-evaluates it through the
// temperature's listeners.
void tst_Conditions::hotLimitCondition()
{
    QList<VNCondition*> list;
    auto clear = qScopeGuard([&list] { qDeleteAll(list); });
    QVERIFY(VNCondition::addTo(list, m_heater, QStringLiteral("Hot Limit"), QStringLiteral("Hot Limit"),
                               QStringLiteral("Cond.T > 300"), QStringLiteral("0")) > 0);
    VNCondition* c = list.at(0);
    // The test enters the condition as a listener by hand, which lets a new reading of m_t reach
    // it without going through the heater.
    m_t->addListener(c);
    // Guards run in reverse order of declaration, so the listener is removed before the other
    // guard deletes the condition. Swapping the two would leave a deleted term in the signal's
    // list for a moment.
    auto unlisten = qScopeGuard([this, c] { m_t->removeListener(c); });

    m_heater->refreshValue(5);
    // The test does not evaluate the condition itself; refreshValue() has to do so through the
    // listener before it returns.
    m_t->refreshValue(350);
    QVERIFY(c->isTrue());
    QVERIFY(c->hasAlarm());
    QCOMPARE(c->getOutput(0), 0.0);
    // Still true: no change of state.
    QVERIFY(!c->conditionChanged(m_heater->getValue()));

    m_t->refreshValue(250);
    QVERIFY(!c->isTrue());
}

void tst_Conditions::hotLimitThroughSignal()
{
    // A plain if is enough, because the helper below compiles whether or not the services exist.
    // QSKIP reports the test as skipped, where the helper's empty branch would count as a pass.
    if (!HasConditionServices<VNAbstractSignal>::value)
        QSKIP("signals do not hold conditions yet");
    // The type is given explicitly so that the helper tests the same class as the condition above;
    // deduction would pick CondSignal. A failing check inside the helper returns from the helper
    // alone, so any step added after this call would still run.
    interlockThroughSignal<VNAbstractSignal>(m_heater, m_t);
}

VN_TEST(tst_Conditions)
#include "tst_Conditions.moc"
