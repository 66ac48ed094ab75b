/*
 * Tests how a signal computes its value from an equation, with two source signals as the operands.
 * A case sets the sources and the tested signal through define(), pushes values into the sources
 * with updateValue(), and compares the outcome in check(), which reports to VNTestMaster. The
 * sources and the tested signal are shared by all the cases and keep their state between them, so
 * a case has to define what it uses before it checks. Truth is signed throughout: a positive value
 * is true and a negative one false.
 */
#include "TestAbstractSignal.h"

#include "VNDeviceSelfTest.h"

#include "VNConstants.h"
#include "VNRange.h"
#include "VNTestMaster.h"

#include <cmath>

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestAbstractSignal, 7)

namespace {
// The constant e and its square serve as inputs for ln and as expected results for exp. A double
// holds them only approximately, so the checks on them use Near.
constexpr double E = 2.718281828459045;
constexpr double E2 = 7.3890560989306495;

void waitMs(qint64 ms)
{
    VNTestMaster::wait(ms);
}
} // namespace

TestAbstractSignal::TestAbstractSignal(QObject* object)
    : VNAbstractSignal(nullptr, QStringLiteral("TestSignal"), QString(), QStringLiteral("0")),
      m_n1(QStringLiteral("TestSource1")), m_n2(QStringLiteral("TestSource2"))
{
    // The cast gives the null a type, so that the overload taking an int pointer is chosen. The
    // names are kept in m_n1 and m_n2 because the equations refer to the sources by name.
    m_source1 = new VNAbstractSignal(this, m_n1, m_n1 + QStringLiteral(":=0"), static_cast<int*>(nullptr));
    m_source2 = new VNAbstractSignal(this, m_n2, m_n2 + QStringLiteral(":=0"), static_cast<int*>(nullptr));
    m_signal = qobject_cast<VNAbstractSignal*>(object);
    // With no object, or one that is not a VNAbstractSignal, the cast gives null and this object
    // becomes the signal under test. From here on m_signal is not null.
    if (!m_signal)
        m_signal = this;
}

// Returns what Implement returned, where a negative number means that the equation could not be
// decoded. The result is read straight after inThreadOf, so that call has to finish the lambda
// before it returns.
int TestAbstractSignal::define(VNAbstractSignal* signal, const QString& text)
{
    int result = 0;
    VNDeviceSelfTest::inThreadOf(signal, [&] { result = signal->Implement(text, 0, nullptr); });
    return result;
}

// The text comes from the tested signal, even when check() reads the value of another one.
QString TestAbstractSignal::def()
{
    return m_signal->getEquation(false, false, false);
}

// Logging starts before the value is pushed, so the value counts as the first sample of the
// history: the min case needs the 3 it feeds here. Cases that look back over samples pass true for
// log, while those that use just the present value pass false.
void TestAbstractSignal::feedSource(double value, bool log)
{
    define(m_source1, G_X);
    if (log)
        VNDeviceSelfTest::inThreadOf(m_source1, [this] { m_source1->startLogging(nullptr, QString()); });
    m_source1->updateValue(value);
}

// The expected number counts only for Exact and Near; callers pass 0 with the other two. A value
// of zero passes neither Positive nor Negative, and a NaN fails all four, since comparisons with
// it are false.
void TestAbstractSignal::check(Expect expect, double expected, const QString& label, VNAbstractSignal* signal)
{
    VNAbstractSignal* read = signal ? signal : m_signal;
    const double value = read->getValue();
    bool ok = false;
    switch (expect) {
    case Exact: ok = value == expected; break;
    case Near: ok = std::fabs(value - expected) < VNLSB; break;
    case Positive: ok = value > 0; break;
    case Negative: ok = value < 0; break;
    }
    VNTestMaster::getInstance()->verifyTest(ok, def() + label + read->toString(nullptr));
}

void TestAbstractSignal::init()
{
    // A signal left inactive, as the two-action case expects it to be at its end, is set going
    // again here.
    if (m_signal)
        m_signal->Continue();
}

void TestAbstractSignal::a_single_coefficient_signal_equals_to_the_coefficient()
{
    define(m_signal, QStringLiteral("1"));
    VNTestMaster::getInstance()->verifyTest(m_signal->getValue() == 1,
                                            QStringLiteral("1 ->") + m_signal->toString(nullptr));
}

void TestAbstractSignal::a_single_source_signal_equals_to_the_source()
{
    define(m_source1, QStringLiteral("2"));
    define(m_signal, m_n1);
    check(Exact, 2, QStringLiteral(" (2)="));
}

void TestAbstractSignal::a_single_source_signal_with_a_coefficient_equals_to_the_source_times_the_coefficient()
{
    define(m_source1, QStringLiteral("3"));
    // The coefficient is written directly before the name, giving "1.5TestSource1". 1.5 * 3 = 4.5
    // has an exact binary form, so Exact can be used.
    define(m_signal, QStringLiteral("1.5") + m_n1);
    check(Exact, 4.5, QStringLiteral(" (3)="));
}

void TestAbstractSignal::a_single_source_signal_with_an_exponent_equals_to_the_source_to_the_power_of_the_exponent()
{
    define(m_source1, QStringLiteral("3"));
    define(m_signal, m_n1 + QStringLiteral("^3"));
    check(Exact, 27, QStringLiteral(" (3)="));
}

void TestAbstractSignal::a_single_source_signal_with_a_sample_offset_equals_to_the_nth_previous_sample_of_the_source()
{
    define(m_source1, G_X);
    VNDeviceSelfTest::inThreadOf(m_source1, [this] { m_source1->startLogging(nullptr, QString()); });
    const QString equation = m_n1 + QStringLiteral("{-2}");
    // An equation that is not decoded gives a warning and ends the case, with no failed check.
    if (define(m_signal, equation) < 0) {
        VNTestMaster::getInstance()->reportWarning(QStringLiteral("Unable to decode: ") + equation
                                                   + QStringLiteral(" -> ") + def());
        return;
    }
    waitMs(10);
    m_source1->updateValue(12);
    waitMs(10);
    m_source1->updateValue(15);
    waitMs(10);
    m_source1->updateValue(9);
    // The offset counts back from the newest sample: with 12, 15, 9 the newest is 9, and two
    // before it is 12. After 17 arrives, two before the newest is 15.
    check(Exact, 12, QStringLiteral(" (12,15,9)="));
    waitMs(2);
    m_source1->updateValue(17);
    check(Exact, 15, QStringLiteral(" (12,15,9,17)="));
}

// Sets the sources to 4 and 5 and joins their names with the operator. The unequal operands also
// show the order: 4 - 5 is -1 and 4 / 5 is 0.8, where swapped operands would give 1 and 1.25.
void TestAbstractSignal::binary(const QString& op, double expected)
{
    define(m_source1, QStringLiteral("4"));
    define(m_source2, QStringLiteral("5"));
    define(m_signal, m_n1 + op + m_n2);
    check(Exact, expected, QStringLiteral(" (4,5)="));
}

void TestAbstractSignal::an_addition_of_two_signals_gives_the_added_value()
{
    binary(QStringLiteral("+"), 9);
}

void TestAbstractSignal::a_substraction_of_two_signals_gives_the_substracted_value()
{
    binary(QStringLiteral("-"), -1);
}

void TestAbstractSignal::a_multiplication_of_two_signals_gives_the_multiplied_value()
{
    binary(QStringLiteral("*"), 20);
}

void TestAbstractSignal::a_division_of_two_signals_gives_the_divided_value()
{
    binary(QStringLiteral("/"), 0.8);
}

void TestAbstractSignal::a_sequence_of_two_actions_performs_both_actions_every_time()
{
    // The sources start at 1 and 5, unlike the targets 3 and 2, so a pass shows that both
    // assignments took place.
    define(m_source1, QStringLiteral("1"));
    define(m_source2, QStringLiteral("5"));
    define(m_signal, QStringLiteral("-> assign(") + m_n1 + QStringLiteral("=3) -> assign(") + m_n2
                         + QStringLiteral("=2)"));
    m_signal->Reset(VNNaN);
    VNTestMaster* master = VNTestMaster::getInstance();
    master->verifyTest(m_source1->getValue() == 3, def() + QStringLiteral(" -> ") + m_source1->toString(nullptr));
    master->verifyTest(m_source2->getValue() == 2, def() + QStringLiteral(" -> ") + m_source2->toString(nullptr));
    // No Stop is called in this case, so the signal has to have become inactive through running
    // its actions.
    const bool active = m_signal->isActive();
    master->verifyTest(!active, m_signal->objectName() + QStringLiteral("-> ")
                                    + (active ? QStringLiteral("active") : QStringLiteral("inactive")));
}

void TestAbstractSignal::an_equality_of_two_signals_gives_true_when_they_are_equal()
{
    define(m_source1, QStringLiteral("4"));
    define(m_source2, QStringLiteral("4"));
    // A single "=" between two names is tested here as a comparison; the next case uses "==".
    define(m_signal, m_n1 + QStringLiteral("=") + m_n2);
    check(Positive, 0, QStringLiteral(" (4,4 >0)="));
}

void TestAbstractSignal::an_equality_of_two_signals_gives_false_when_they_are_different()
{
    define(m_source1, QStringLiteral("4"));
    define(m_source2, QStringLiteral("5"));
    define(m_signal, m_n1 + QStringLiteral("==") + m_n2);
    check(Negative, 0, QStringLiteral(" (4,5 < 0)="));
    // The same comparison with two constants and the larger one first, so that inequality is
    // tested in both directions and without a source.
    define(m_signal, QStringLiteral("5==4"));
    check(Negative, 0, QStringLiteral(" (5,4 < 0)="));
}

namespace {
// The conditional of test cases 13 and 14 on a source value.
void conditional(VNAbstractSignal* signal, VNAbstractSignal* source, const QString& n1, const QString& value,
                 double expected, const QString& label, const std::function<QString()>& def)
{
    // This is a free function, so it repeats what define() does and receives def() as a callable.
    // The source is set before the equation that reads it.
    VNDeviceSelfTest::inThreadOf(source, [&] { source->Implement(value, 0, nullptr); });
    const QString equation = n1 + QStringLiteral("? 27 : 61");
    int result = 0;
    VNDeviceSelfTest::inThreadOf(signal, [&] { result = signal->Implement(equation, 0, nullptr); });
    if (result < 0) {
        VNTestMaster::getInstance()->reportWarning(QStringLiteral("Unable to decode: ") + equation
                                                   + QStringLiteral(" -> ") + def());
        return;
    }
    // A result of zero ends the case without a check or a warning; only a positive one goes on to
    // the comparison.
    if (result == 0)
        return;
    VNTestMaster::getInstance()->verifyTest(signal->getValue() == expected, def() + label + signal->toString(nullptr));
}
} // namespace

void TestAbstractSignal::an_if_else_equation_with_a_true_source_performs_the_if_equation()
{
    conditional(m_signal, m_source1, m_n1, QStringLiteral("1"), 27, QStringLiteral(" (1)="), [this] { return def(); });
}

void TestAbstractSignal::an_if_else_equation_with_a_false_source_performs_the_else_equation()
{
    // False is given as -1, not 0, in keeping with the signed truth values, and so selects the 61
    // after the colon.
    conditional(m_signal, m_source1, m_n1, QStringLiteral("-1"), 61, QStringLiteral(" (-1)="),
                [this] { return def(); });
}

// Steps through the four combinations of -1 and 1. The equation is defined once, after both
// sources hold -1, so the later checks also show that the signal follows its sources. The mixed
// pairs are the ones where the operators differ: orResults makes them positive for "|" and
// negative for "&".
void TestAbstractSignal::logical(const QString& op, bool orResults)
{
    define(m_source1, G_X);
    m_source1->Continue();
    define(m_source2, G_X);
    m_source2->Continue();
    m_source1->updateValue(-1);
    m_source2->updateValue(-1);
    define(m_signal, m_n1 + op + m_n2);
    check(Negative, 0, QStringLiteral(" (-1,-1)="));
    m_source1->updateValue(1);
    check(orResults ? Positive : Negative, 0, QStringLiteral(" (1,-1)="));
    // The first source goes back to false before the second is raised, so that the second alone is
    // true at the next check.
    m_source1->updateValue(-1);
    m_source2->updateValue(1);
    check(orResults ? Positive : Negative, 0, QStringLiteral(" (-1,1)="));
    m_source1->updateValue(1);
    check(Positive, 0, QStringLiteral(" (1,1)="));
}

void TestAbstractSignal::an_and_of_two_values_gives_true_only_when_they_are_both_true()
{
    logical(QStringLiteral("&"), false);
}

void TestAbstractSignal::an_or_of_two_values_gives_flase_only_when_they_are_both_false()
{
    logical(QStringLiteral("|"), true);
}

void TestAbstractSignal::a_max_function_retrives_the_maximum_value_amongst_all_given_in_the_sample_window()
{
    feedSource(3, true);
    // The window of {-4} holds the four newest samples, including the 3 that feedSource logged.
    define(m_signal, QStringLiteral("max(") + m_n1 + QStringLiteral("){-4}"));
    for (double v : {12.0, 15.0, 9.0}) {
        waitMs(2);
        m_source1->updateValue(v);
    }
    check(Exact, 15, QStringLiteral(" (3,12,15,9)="));
    m_source1->updateValue(20);
    check(Exact, 20, QStringLiteral(" (3,12,15,9,20)="));
}

void TestAbstractSignal::a_min_function_retrives_the_minimum_value_amongst_all_given_in_the_sample_window()
{
    feedSource(3, true);
    define(m_signal, QStringLiteral("min(") + m_n1 + QStringLiteral("){-4}"));
    for (double v : {12.0, 15.0, 9.0}) {
        waitMs(2);
        m_source1->updateValue(v);
    }
    check(Exact, 3, QStringLiteral(" (3,12,15,9)="));
    waitMs(2);
    m_source1->updateValue(20);
    // The fifth sample pushes the 3 out of the window, leaving 12, 15, 9, 20 with 9 as the
    // minimum. A window that did not move would still give 3.
    check(Exact, 9, QStringLiteral(" (3,12,15,9,20)="));
}

void TestAbstractSignal::an_avg_function_retrieves_the_average_of_the_last_n_samples()
{
    feedSource(3, true);
    // Three samples are averaged: 12, 15, 9 give 36 / 3 = 12, so the first 3 is already outside.
    // Then 15, 9, 18 give 14, and 9, 18, 0 give 9.
    define(m_signal, QStringLiteral("avg(") + m_n1 + QStringLiteral("){-3}"));
    m_source1->updateValue(12);
    waitMs(2);
    m_source1->updateValue(15);
    waitMs(2);
    m_source1->updateValue(9);
    check(Exact, 12, QStringLiteral(" (3,12,15,9)="));
    waitMs(2);
    m_source1->updateValue(18);
    check(Exact, 14, QStringLiteral(" (3,12,15,9,18)="));
    waitMs(2);
    m_source1->updateValue(0);
    check(Exact, 9, QStringLiteral(" (3,12,15,9,18,0)="));
}

void TestAbstractSignal::
    a_median_function_retrieves_the_average_of_the_last_n_samples_dropping_the_highest_and_lowest_first()
{
    feedSource(3, true);
    // Of four samples the highest and lowest are dropped and the other two averaged. From 3, 12,
    // 15, 9 that leaves 12 and 9, giving 10.5; from 12, 15, 9, 20 it leaves 12 and 15, giving
    // 13.5.
    define(m_signal, QStringLiteral("median(") + m_n1 + QStringLiteral("){-4}"));
    m_source1->updateValue(3);
    for (double v : {12.0, 15.0, 9.0}) {
        waitMs(2);
        m_source1->updateValue(v);
    }
    check(Exact, 10.5, QStringLiteral(" (3,12,15,9)="));
    waitMs(2);
    m_source1->updateValue(20);
    check(Exact, 13.5, QStringLiteral(" (12,15,9,20)="));
}

void TestAbstractSignal::a_difference_function_retrieves_the_maximum_difference_between_all_the_last_n_samples()
{
    feedSource(3, true);
    // The result is the highest less the lowest of the last three samples: 15 - 9 = 6, then 20 - 9
    // = 11.
    define(m_signal, QStringLiteral("dif(") + m_n1 + QStringLiteral("){-3}"));
    for (double v : {12.0, 15.0, 9.0}) {
        waitMs(2);
        m_source1->updateValue(v);
    }
    check(Exact, 6, QStringLiteral(" (12,15,9)="));
    waitMs(2);
    m_source1->updateValue(20);
    check(Exact, 11, QStringLiteral(" (15,9,20)="));
}

void TestAbstractSignal::a_slope_function_results_in_the_average_slope_of_the_last_n_samples()
{
    feedSource(3, true);
    define(m_signal, QStringLiteral("slope(") + m_n1 + QStringLiteral("){-3}"));
    for (double v : {2.0, 5.0, -1.0, -7.0}) {
        waitMs(2);
        m_source1->updateValue(v);
    }
    // The number fits a least-squares line through the last four samples, 2, 5, -1, -7, which
    // falls by 3.3 a sample; over steps of 2 ms that is -1.65 per ms. The waits are therefore part
    // of the expected value, and changing them changes it.
    check(Near, -1.65, QStringLiteral(" (3,2,5,-1,-7)="));
    // Four new samples replace the whole window. Their line rises by 3.6 a sample, or 1.8 per ms.
    for (double v : {20.0, 12.0, 12.0, 32.0}) {
        waitMs(2);
        m_source1->updateValue(v);
    }
    check(Near, 1.8, QStringLiteral(" (20,12,12,32)="));
}

void TestAbstractSignal::
    a_percentage_function_results_in_the_percentage_value_over_the_signal_range_of_the_current_value()
{
    define(m_source1, QStringLiteral("10"));
    const VNRange range(-100, 100);
    m_source1->setRange(range.min, range.max);
    define(m_signal, QStringLiteral("perc(") + m_n1 + QStringLiteral(")"));
    // The result is a fraction of the range, not a number out of 100: (10 + 100) / (100 + 100) =
    // 0.55.
    check(Exact, 0.55, QStringLiteral(" (10{-100,100})="));
}

void TestAbstractSignal::an_active_funtion_retrieves_the_active_status_of_the_signal()
{
    define(m_source1, QStringLiteral("10"));
    define(m_signal, QStringLiteral("active(") + m_n1 + QStringLiteral(")"));
    // A source that stops publishes nothing: the signal is set again to
    // read the new state.
    m_source1->Stop(false);
    waitMs(1000);
    define(m_signal, QStringLiteral("active(") + m_n1 + QStringLiteral(")"));
    check(Negative, 0, QStringLiteral("=(inactive)->"));
    m_source1->Continue();
    waitMs(1000);
    define(m_signal, QStringLiteral("active(") + m_n1 + QStringLiteral(")"));
    check(Positive, 0, QStringLiteral("=(active)->"));
}

void TestAbstractSignal::an_inactive_funtion_retrieves_the_inverse_of_the_active_status_of_the_signal()
{
    define(m_source1, QStringLiteral("10"));
    m_source1->Stop(false);
    // The source is stopped before the equation is set, and the equation is set again after
    // Continue, so each definition reads the state just made.
    define(m_signal, QStringLiteral("inactive(") + m_n1 + QStringLiteral(")"));
    check(Positive, 0, QStringLiteral(" (inactive)="));
    m_source1->Continue();
    define(m_signal, QStringLiteral("inactive(") + m_n1 + QStringLiteral(")"));
    check(Negative, 0, QStringLiteral(" (active)="));
}

void TestAbstractSignal::a_logarithm_function_retrieves_the_base_10_logarithm_of_the_input()
{
    feedSource(10, false);
    define(m_signal, QStringLiteral("log(") + m_n1 + QStringLiteral(")"));
    check(Exact, 1, QStringLiteral(" (10)="));
    // Here the equation is not set again: the new result has to come from the source's update
    // alone.
    m_source1->updateValue(100);
    check(Exact, 2, QStringLiteral(" (100)="));
}

void TestAbstractSignal::a_natural_logarithm_function_retrieves_the_natural_logarithm_of_the_input()
{
    feedSource(E, false);
    define(m_signal, QStringLiteral("ln(") + m_n1 + QStringLiteral(")"));
    check(Near, 1, QStringLiteral(" (e)="));
    m_source1->updateValue(E2);
    check(Near, 2, QStringLiteral(" (e^2)="));
}

void TestAbstractSignal::a_power_function_retrives_the_nth_power_of_the_coefficient()
{
    feedSource(2, false);
    // The number before "pow" is the base and the source the exponent. The input 2 cannot tell
    // this from a product, since both give 4, but 3 can: 2 to the power 3 is 8, while 2 * 3 is 6.
    define(m_signal, QStringLiteral("2pow(") + m_n1 + QStringLiteral(")"));
    check(Exact, 4, QStringLiteral(" (2)="));
    m_source1->updateValue(3);
    check(Exact, 8, QStringLiteral(" (3)="));
}

void TestAbstractSignal::an_exp_function_retrives_the_nth_power_of_e()
{
    feedSource(1, false);
    define(m_signal, QStringLiteral("exp(") + m_n1 + QStringLiteral(")"));
    check(Near, E, QStringLiteral(" (1)="));
    m_source1->updateValue(2);
    check(Near, E2, QStringLiteral(" (2)="));
}

void TestAbstractSignal::a_sine_function_retrieves_the_sine_of_the_input()
{
    // The input is in radians, pi / 6 here and pi / 2 below, while the labels give the angle in
    // degrees.
    feedSource(0.5235987755982988, false);
    define(m_signal, QStringLiteral("sin(") + m_n1 + QStringLiteral(")"));
    check(Near, 0.5, QStringLiteral(" (30)="));
    m_source1->updateValue(1.5707963267948966);
    check(Exact, 1, QStringLiteral(" (90)="));
}

void TestAbstractSignal::a_cosine_function_retrieves_the_cosine_of_the_input()
{
    // The input is pi / 3, whose cosine is 0.5 only to within rounding, hence Near.
    feedSource(1.0471975511965976, false);
    define(m_signal, QStringLiteral("cos(") + m_n1 + QStringLiteral(")"));
    check(Near, 0.5, QStringLiteral(" (60)="));
    m_source1->updateValue(0);
    check(Near, 1, QStringLiteral(" (0)="));
}

void TestAbstractSignal::a_tan_function_retrieves_the_tangent_of_the_input()
{
    feedSource(0, false);
    define(m_signal, QStringLiteral("tan(") + m_n1 + QStringLiteral(")"));
    check(Exact, 0, QStringLiteral(" (0)="));
    // The input is pi / 4, which a double holds only approximately, so this check uses Near while
    // the one at zero can be Exact.
    m_source1->updateValue(0.7853981633974483);
    check(Near, 1, QStringLiteral(" (45)="));
}
