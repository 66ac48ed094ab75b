// Window statistics, rolling average and low-pass filter of equations.
#include "VNWindowStatistics.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNProfile.h"
#include "VNRange.h"
#include "VNValue.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>

namespace VNModel {

const double BQC[7][4] = {
    {1.4142, 0, 0, 0},                        // order 2
    {1.0, 0, 0, 0},                           // order 3
    {0.765367, 1.847759, 0, 0},               // order 4
    {0.618, 1.618, 0, 0},                     // order 5
    {0.5176387, 1.414214, 1.931852, 0},       // order 6
    {0.445, 1.247, 1.8019, 0},                // order 7
    {0.3902, 1.1111, 1.6629, 1.9616},         // order 8
};

namespace {

// A buffer depth for n samples, kept within what the profile takes.
unsigned depthFor(qint64 n)
{
    return unsigned(std::clamp<qint64>(n, 0, INT_MAX));
}

double now()
{
    return double(VNAbstractSignal::getCurrentMSecs());
}

// The bound of the target of "max" (upper) or "min" (lower): a signal's full
// range, another value's valid range; x without a target.
double targetBound(VNAdvancedTerm* node, double x)
{
    const bool upper = node->m_function == FN_MAX;
    if (VNAbstractSignal* s = node->sourceSignal()) {
        const VNRange r = VNWindowStatistics::signalFullRange(s);
        return upper ? r.max : r.min;
    }
    if (VNValue* v = node->sourceValue())
        return upper ? v->getMaximum() : v->getMinimum();
    return x;
}

// The result of a window function that has no window to work on.
double withoutWindow(VNAdvancedTerm* node, double x)
{
    if (node->m_function == FN_MAX || node->m_function == FN_MIN)
        return targetBound(node, x);
    return x;
}

} // namespace

VNProfile* VNWindowStatistics::signalHistory(VNAbstractSignal* signal, bool create)
{
    if (!signal)
        return nullptr;
    if (create)
        signal->getHistory(true);
    return signal->getHistory(false);
}

VNRange VNWindowStatistics::signalFullRange(VNAbstractSignal* signal)
{
    return signal ? signal->getFullRange() : VNRange();
}

bool VNWindowStatistics::takesWindow(Function_t fn)
{
    switch (fn) {
    case FN_AVG:
    case FN_MEDIAN:
    case FN_DIF:
    case FN_SLOPE:
    case FN_STABLE:
    case FN_MAX:
    case FN_MIN: return true;
    default: return false;
    }
}

double VNWindowStatistics::statistic(VNAdvancedTerm* node, double x)
{
    if (!node->m_shiftTerm)
        return withoutWindow(node, x);
    node->m_window = node->findShift();
    const qint64 m = -qint64(node->m_window);
    // A shift that gives no samples ({0}, a positive count, a time span
    // shorter than one interval) is no window.
    if (m <= 0)
        return withoutWindow(node, x);

    VNProfile* buffer = nullptr;
    if (VNAbstractSignal* s = node->sourceSignal()) {
        // The history holds the signal's own samples already. One made just
        // now holds none yet: its statistics would all read 0.
        buffer = signalHistory(s, true);
        if (!buffer || buffer->getCount() == 0)
            return withoutWindow(node, x);
    } else if (node->sourceValue()) {
        // An attribute keeps no history.
        return withoutWindow(node, x);
    } else {
        if (!node->m_profile)
            node->m_profile = new VNProfile(nullptr, depthFor(2 * m));
        buffer = node->m_profile.data();
        buffer->insertSample(x, now(), int(depthFor(m)));
    }

    const unsigned n = unsigned(m);
    switch (node->m_function) {
    case FN_AVG: return buffer->getAverage(n);
    case FN_MEDIAN:
        // Fewer than three readings have no median without its extremes:
        // until the window fills, the readings there stand in, so a filtered
        // measurement does not read 0 for its first passes.
        if (buffer->getCount() < 3)
            return buffer->getAverage(n);
        return buffer->getMedianAvg(n);
    case FN_DIF: return buffer->getDifference(n);
    case FN_SLOPE: return buffer->getSlope(n);
    case FN_STABLE: return buffer->getStability(n);
    case FN_MAX: return buffer->getMax(n);
    case FN_MIN: return buffer->getMin(n);
    default: return x;
    }
}

double VNWindowStatistics::rollingAverage(VNAdvancedTerm* node, double x)
{
    if (std::isnan(x))
        return x;
    if (!node->m_profile) {
        const qint64 m = -qint64(node->findShift());
        node->m_profile = new VNProfile(nullptr, depthFor(2 * m));
        return x;
    }
    VNProfile* profile = node->m_profile.data();
    const int window = node->findShift();
    const qint64 m = -qint64(window);
    double y = x;
    // Without a window of at least one sample there is nothing to blend with.
    if (m > 0 && qint64(profile->getCount()) > m) {
        y = (double(m) * profile->getAverage(unsigned(m)) + x) / double(m + 1);
        node->m_window = window;
    }
    // An infinite output is stored as 0 so that later means stay finite.
    profile->insertSample(std::isinf(y) ? 0.0 : y, now(), -1);
    return y;
}

double VNWindowStatistics::butterworth(VNAdvancedTerm* node, double x)
{
    const int n = node->m_window;
    if (n >= -3)
        return x;
    if (node->m_filterState.empty()) {
        getButterworthCoefficients(node, 1.0 / -double(n), 2, 1);
        return x;
    }
    std::vector<double>& c = node->m_polynomial;
    std::vector<double>& s = node->m_filterState;
    // A missing value passes without entering the state: once in the
    // feedback it would never leave it.
    if (c.size() < 3 || s.size() < 2 || !std::isfinite(x))
        return x;
    // Direct form II, numerator 1, 2, 1, gain on the input.
    const double w = c[0] * x - c[1] * s[0] - c[2] * s[1];
    const double y = w + 2 * s[0] + s[1];
    s[1] = s[0];
    s[0] = w;
    return y;
}

bool VNWindowStatistics::getButterworthCoefficients(VNBasicTerm* node, double cutoff, int order,
                                                    double divisor)
{
    if (!node || order < 2 || order > 8 || order % 2 != 0)
        return false;
    if (!(cutoff > 0 && cutoff < 0.5) || !std::isfinite(divisor) || divisor == 0)
        return false;
    const double pi = 3.14159265358979323846;
    const double b = 0.5 / std::tan(pi * cutoff) / divisor;
    const int sections = order / 2;
    const double* row = BQC[order - 2];

    std::vector<double> coefficients(size_t(2 * sections + 1), 0.0);
    double g = 1;
    for (int j = 0; j < sections; ++j) {
        // Factor j of the row: for order 2 this is the bilinear transform of
        // 1 / (s^2 + sqrt(2) s + 1) prewarped to the cutoff.
        const double c = row[j] * b;
        const double d = 2 * c + 4 * b * b + 1;
        g /= d;
        coefficients[size_t(1 + 2 * j)] = (2 - 8 * b * b) / d;
        coefficients[size_t(2 + 2 * j)] = (4 * b * b - 2 * c + 1) / d;
    }
    coefficients[0] = g;
    node->m_polynomial = coefficients;
    node->m_filterState.assign(size_t(2 * sections), 0.0);
    return true;
}

} // namespace VNModel
