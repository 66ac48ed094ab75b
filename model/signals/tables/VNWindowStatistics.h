// Window statistics, rolling average and low-pass filter of equations.
//
// "avg", "median", "dif", "slope", "stable", "max" and "min" compute a
// statistic over the newest samples of a window, written as a shift after
// the call: avg(T1){-10} (ten samples) or avg(T1){60000} (one minute of the
// source's samples). The samples are the history of the signal the node
// reads directly; for an expression, the node keeps a buffer of its own (its
// profile) and adds the operand to it on every evaluation. Without a window,
// "max" and "min" give the bound of their target's range and the others
// pass the operand through.
//
// "rollavg" blends each operand, with weight 1/(m + 1), into the mean of its
// own last m outputs; "butterworth" is a second-order low-pass filter with
// the cutoff at 1/m of the sampling rate.
//
// The node keeps its buffer in m_profile, and for the filter its
// coefficients in m_polynomial and its state in m_filterState. No lock of
// its own: profiles lock themselves, the node runs under its signal's locks.
#pragma once

#include "VNEquationTypes.h"

namespace VNModel {

class VNAbstractSignal;
class VNAdvancedTerm;
class VNBasicTerm;
class VNProfile;
class VNRange;

// Coefficients b_k of the second-order factors s^2 + b_k s + 1 of the
// normalised Butterworth polynomial of order 2 to 8 (row: order - 2); cells
// beyond the order's factors are 0.
extern const double BQC[7][4];

class VNWindowStatistics
{
public:
    // "avg", "median", "dif", "slope", "stable", "max" or "min" of node
    // (after its m_function) with the operand x.
    static double statistic(VNAdvancedTerm* node, double x);
    // Whether fn is one of those, which take their window from the node's
    // shift on every evaluation, right after their operand is read.
    static bool takesWindow(Function_t fn);
    // "rollavg" with the operand x.
    static double rollingAverage(VNAdvancedTerm* node, double x);
    // "butterworth" with the operand x.
    static double butterworth(VNAdvancedTerm* node, double x);

    // Makes node's filter: m_polynomial becomes the gain followed by the
    // feedback coefficients a1, a2 of each second-order section, and
    // m_filterState two zeros per section. cutoff is a share of the
    // sampling rate (0 < cutoff < 0.5), order an even order from 2 to 8,
    // divisor scales the prewarped frequency (1 for a plain low-pass).
    // False, the arrays unchanged, for any other argument.
    static bool getButterworthCoefficients(VNBasicTerm* node, double cutoff, int order, double divisor);

    // The history of signal (made when missing with create), or null.
    static VNProfile* signalHistory(VNAbstractSignal* signal, bool create);
    // [minimum, maximum] of signal, narrowed to the values of its
    // calibration table when it has one.
    static VNRange signalFullRange(VNAbstractSignal* signal);
};

} // namespace VNModel
