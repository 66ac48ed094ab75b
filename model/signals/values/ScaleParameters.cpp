/*
 * Builds the prefix table and searches it by linear scan under one mutex. Until initialize() has
 * run, getScale() returns null even for exponent 0. Scales is public, and reading it directly
 * takes no lock.
 */
#include "ScaleParameters.h"
#include "VNLifetime.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace VNModel {

// The prefix table lives for the whole program (never destroyed).
namespace {
#if defined(__GNUC__)
// Constructs the table before the statics of default priority in other source files, whose
// constructors may already need it.
[[gnu::init_priority(102)]]
#endif
VNProgramLifetime<QList<ScaleParameters*>> s_scales;
} // namespace
QList<ScaleParameters*>& ScaleParameters::Scales = s_scales.value;

namespace {
QMutex& scalesMutex()
{
    // Made on the first call, so it is ready even for a caller running during static
    // initialisation.
    static QMutex mutex;
    return mutex;
}
} // namespace

ScaleParameters::ScaleParameters(const QString& name, const QString& abbr, double factor, int exponent)
    : m_name(name), m_abbr(abbr), m_factor(factor), m_exponent(exponent)
{
}

void ScaleParameters::initialize()
{
    QMutexLocker locker(&scalesMutex());
    // Checked under the lock, so two threads arriving together cannot both append the six records.
    if (!Scales.isEmpty())
        return;
    // Factor and exponent are reciprocal: 0.005 of the unit times 1e3 is 5 milli, exponent -3.
    Scales.append(new ScaleParameters(QStringLiteral("nano"), QStringLiteral("n"), 1e9, -9));
    Scales.append(new ScaleParameters(QStringLiteral("micro"), QString(QChar(0x03BC)), 1e6, -6));
    Scales.append(new ScaleParameters(QStringLiteral("milli"), QStringLiteral("m"), 1e3, -3));
    Scales.append(new ScaleParameters(QString(), QString(), 1, 0));
    Scales.append(new ScaleParameters(QStringLiteral("Kilo"), QStringLiteral("K"), 1e-3, 3));
    Scales.append(new ScaleParameters(QStringLiteral("Mega"), QStringLiteral("M"), 1e-6, 6));
}

ScaleParameters* ScaleParameters::getScale(int exponent)
{
    QMutexLocker locker(&scalesMutex());
    for (ScaleParameters* s : std::as_const(Scales)) {
        if (s->m_exponent == exponent)
            return s;
    }
    return nullptr;
}

void ScaleParameters::getExponentRange(int* lowest, int* highest)
{
    QMutexLocker locker(&scalesMutex());
    int lo = 0;
    int hi = 0;
    for (const ScaleParameters* s : std::as_const(Scales)) {
        lo = std::min(lo, s->m_exponent);
        hi = std::max(hi, s->m_exponent);
    }
    if (lowest)
        *lowest = lo;
    if (highest)
        *highest = hi;
}

} // namespace VNModel
