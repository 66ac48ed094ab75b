// Self-test of computed signals: small equations over two source signals,
// from constants to the window and mathematical functions.
#pragma once

#include "VNAbstractSignal.h"

// Checks computed signals by giving a signal under test an equation as text and comparing its
// result with an expected number. The cases are private slots, so Qt's meta-object lists them and
// can call them by name. They share a few helpers, which set a definition, feed a source and
// compare a result. The signals are members rather than locals, so a definition or sample that one
// slot leaves behind is still there for the next one on the same instance.
class TestAbstractSignal : public VNModel::VNAbstractSignal
{
    Q_OBJECT
public:
    // The macro lets Qt's meta-object build the test at run time. Because the argument has a
    // default, it can be built with or without an object.
    Q_INVOKABLE explicit TestAbstractSignal(QObject* object = nullptr);

private slots:
    void a_single_coefficient_signal_equals_to_the_coefficient();
    void a_single_source_signal_equals_to_the_source();
    void a_single_source_signal_with_a_coefficient_equals_to_the_source_times_the_coefficient();
    void a_single_source_signal_with_an_exponent_equals_to_the_source_to_the_power_of_the_exponent();
    void a_single_source_signal_with_a_sample_offset_equals_to_the_nth_previous_sample_of_the_source();
    void an_addition_of_two_signals_gives_the_added_value();
    void a_substraction_of_two_signals_gives_the_substracted_value();
    void a_multiplication_of_two_signals_gives_the_multiplied_value();
    void a_division_of_two_signals_gives_the_divided_value();
    void a_sequence_of_two_actions_performs_both_actions_every_time();
    void an_equality_of_two_signals_gives_true_when_they_are_equal();
    void an_equality_of_two_signals_gives_false_when_they_are_different();
    void an_if_else_equation_with_a_true_source_performs_the_if_equation();
    void an_if_else_equation_with_a_false_source_performs_the_else_equation();
    void an_and_of_two_values_gives_true_only_when_they_are_both_true();
    void an_or_of_two_values_gives_flase_only_when_they_are_both_false();
    void a_max_function_retrives_the_maximum_value_amongst_all_given_in_the_sample_window();
    void a_min_function_retrives_the_minimum_value_amongst_all_given_in_the_sample_window();
    void an_avg_function_retrieves_the_average_of_the_last_n_samples();
    void a_median_function_retrieves_the_average_of_the_last_n_samples_dropping_the_highest_and_lowest_first();
    void a_difference_function_retrieves_the_maximum_difference_between_all_the_last_n_samples();
    void a_slope_function_results_in_the_average_slope_of_the_last_n_samples();
    void a_percentage_function_results_in_the_percentage_value_over_the_signal_range_of_the_current_value();
    void an_active_funtion_retrieves_the_active_status_of_the_signal();
    void an_inactive_funtion_retrieves_the_inverse_of_the_active_status_of_the_signal();
    void a_logarithm_function_retrieves_the_base_10_logarithm_of_the_input();
    void a_natural_logarithm_function_retrieves_the_natural_logarithm_of_the_input();
    void a_power_function_retrives_the_nth_power_of_the_coefficient();
    void an_exp_function_retrives_the_nth_power_of_e();
    void a_sine_function_retrieves_the_sine_of_the_input();
    void a_cosine_function_retrieves_the_cosine_of_the_input();
    void a_tan_function_retrieves_the_tangent_of_the_input();
    void init();

private:
    // The comparison is chosen per call because a floating-point result such as a sine rarely
    // equals a decimal literal bit for bit, while a copied value can.
    enum Expect { Exact, Near, Positive, Negative };
    // Sets the definition of a signal; the parse result.
    static int define(VNModel::VNAbstractSignal* signal, const QString& text);
    // source 1 := "x", fed with value (and logging its samples first when
    // asked): a source that takes what it is fed.
    void feedSource(double value, bool log);
    void check(Expect expect, double expected, const QString& label, VNModel::VNAbstractSignal* signal = nullptr);
    // The signal under test's definition as the messages print it.
    QString def();
    void binary(const QString& op, double expected);
    // AND and OR differ only when their two inputs differ, so one flag is enough to tell them
    // apart: true with false gives true for OR and false for AND.
    void logical(const QString& op, bool orResults);

    // These pointers have no initialisers here, so the constructor has to set them before a slot
    // uses them.
    VNModel::VNAbstractSignal* m_source1;
    VNModel::VNAbstractSignal* m_source2;
    VNModel::VNAbstractSignal* m_signal;
    QString m_n1;
    QString m_n2;
};
