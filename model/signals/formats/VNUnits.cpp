/*
 * Creates units, chains them into families through m_previous and m_next, and converts readings
 * between them. Link builds a chain one neighbour at a time, with scales that never rise along
 * m_next; getScaledFormat and isLinked rely on that order when they walk it. The chains are shared
 * between threads, so Link changes them under the registry's write lock and the walks hold its
 * read lock. Text goes the other way in getRescaledValue, which undoes the scale and offset of the
 * unit it names and applies those of the target.
 */
#include "VNUnits.h"

#include "VNConstants.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#if defined(__GNUC__)
// A lower number runs earlier, so objects marked with this are initialised before ordinary static
// objects of other translation units, whose order is otherwise unspecified.
#define VN_UNITS_INIT [[gnu::init_priority(103)]]
#else
#define VN_UNITS_INIT
#endif

namespace VNModel {

// Constant initialisation to null happens before any constructor runs, so it cannot overwrite what
// TimeUnitsStart stores.
VNFormat* VNUnits::plotTimeUnits = nullptr;
VNFormat* VNUnits::fullTimeUnits = nullptr;

namespace {
// Both start as the no-format, which exists by now.
struct TimeUnitsStart {
    TimeUnitsStart()
    {
        VNUnits::plotTimeUnits = VNFormat::s_noFormat;
        VNUnits::fullTimeUnits = VNFormat::s_noFormat;
    }
};
VN_UNITS_INIT TimeUnitsStart s_timeUnitsStart;
} // namespace

VNUnits::VNUnits(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
                 double scale, double offset, FormatType_t formatType)
    : VNFormat(parent, type, name, abbr, formatType, QStringLiteral("#d5u"), scale, offset)
{
    // Power of ten of the scale, by the same floating-point steps as ever:
    // 1e3 gives 3, 1e-3 gives -3, 1.8 gives 1, 60 gives 2, 1/60000 gives -5.
    // Only a positive finite scale has one.
    if (!std::isfinite(scale) || scale <= 0)
        return;
    double s = scale;
    if (s < 1) {
        while (s < 1) {
            s *= 10;
            --m_exponent;
        }
    } else {
        while (s > 1) {
            s *= 0.1;
            ++m_exponent;
        }
    }
}

VNUnits* VNUnits::addUnits(VariableTypes_t type, const QString& name, const QString& abbr, double scale,
                           double offset)
{
    // Held over both the name check and the creation, so two threads cannot both find the name
    // free.
    RegistryWriteLocker lock;
    if (getFormat(name, nullptr))
        return nullptr;
    return new VNUnits(nullptr, type, name, abbr, scale, offset, FT_NUMBER);
}

VNUnits* VNUnits::addUnits(const QString& typeName, const QString& name, const QString& abbr, double scale,
                           double offset)
{
    return addUnits(getVariableType(typeName), name, abbr, scale, offset);
}

bool VNUnits::Link(VNFormat* other)
{
    RegistryWriteLocker lock;
    if (other) {
        // Every refusal comes before the first pointer is written, so a failed Link leaves both
        // chains as they were.
        if (other->m_type != m_type || other->m_scale < m_scale)
            return false;
        // Taking itself, or a unit that already follows it, as predecessor
        // would close the chain into a ring.
        if (other == this)
            return false;
        for (const VNFormat* f = other->m_previous; f; f = f->m_previous) {
            if (f == this)
                return false;
        }
    }
    // Must come before the new link is made: when other already is the predecessor, the step below
    // would otherwise take this unit for a displaced follower and clear the m_previous just set.
    if (m_previous && m_previous->m_next == this)
        m_previous->m_next = nullptr;
    m_previous = other;
    if (other) {
        // The former follower of other is cut off, not moved behind this unit. Linking micro to
        // nano in nano -> milli leaves milli heading a chain of its own until it is linked to
        // micro.
        if (other->m_next && other->m_next->m_previous == other)
            other->m_next->m_previous = nullptr;
        other->m_next = this;
    }
    return true;
}

bool VNUnits::isLinked(VNFormat* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    RegistryReadLocker lock;
    // Larger scales lie towards the head, so a larger scale in other means this unit can only be
    // found along m_next.
    if (other->m_scale > m_scale) {
        for (const VNFormat* f = other->m_next; f; f = f->m_next) {
            if (f == this)
                return true;
        }
    } else {
        for (const VNFormat* f = other->m_previous; f; f = f->m_previous) {
            if (f == this)
                return true;
        }
    }
    return false;
}

VNFormat* VNUnits::getScaledFormat(double a, double b) const
{
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    if (nanA && nanB)
        return const_cast<VNUnits*>(this);
    double m;
    // A NaN is set aside by hand because the result of std::max with a NaN depends on the order of
    // its arguments.
    if (nanA)
        m = std::fabs(b);
    else if (nanB)
        m = std::fabs(a);
    else
        m = std::max(std::fabs(a), std::fabs(b));
    if (m == 0)
        return const_cast<VNUnits*>(this);

    auto shows = [m](const VNFormat* f) { return m * f->m_scale + f->m_offset; };
    RegistryReadLocker lock;
    const VNFormat* u = this;
    // Below 1 the search restarts at the head, where the scale is largest; otherwise it goes on
    // from this unit. With scales 1000, 1 and 0.001 for milli, the unit and Kilo, 0.005 ends at
    // milli (shows 5) and 2500 at Kilo (shows 2.5).
    if (shows(u) < 1) {
        while (u->m_previous)
            u = u->m_previous;
    }
    while (u->m_next && shows(u->m_next) >= 1)
        u = u->m_next;
    return const_cast<VNFormat*>(u);
}

int VNUnits::getDigits(double x) const
{
    const double y = x * m_scale + m_offset;
    // Zero has to leave here: its text has a single 0 before the point, which the last loop would
    // count as -1.
    if (!std::isfinite(y) || y == 0)
        return 0;
    QString text = QString::number(y, 'f', 20);
    const int point = int(text.indexOf(QLatin1Char('.')));
    int end = int(text.size());
    // 2.5 is cut back to one decimal and gives 1; 1500 loses all its decimals and goes on to the
    // loop below, which gives -2.
    while (end > point + 1 && text.at(end - 1) == QLatin1Char('0'))
        --end;
    if (end > point + 1)
        return end - point - 1;
    // A whole number: its trailing zeros count as negative decimals.
    int digits = 0;
    for (int i = point - 1; i >= 0 && text.at(i) == QLatin1Char('0'); --i)
        --digits;
    return digits;
}

double VNUnits::getRescaledValue(const QString& text, VNUnits* target)
{
    if (text.isEmpty())
        return 0;
    // The unit is read as group 3, so NUMBER_PATTERN has to contribute exactly two groups.
    static const QRegularExpression numberAndUnit(NUMBER_PATTERN + QStringLiteral("([^\\x08]*)"));
    const QRegularExpressionMatch m = numberAndUnit.match(text);
    if (!m.hasMatch())
        return VNNaN;
    const QString numberText = m.captured(1);
    const double number = numberText == QLatin1String("inf")    ? VNInfinity
                          : numberText == QLatin1String("-inf") ? -VNInfinity
                                                                : numberText.toDouble();
    // Blanks around the unit are no part of it.
    const QString unitText = m.captured(3).trimmed();

    // No unit: the number as it stands; a unit nobody knows: no number.
    VNFormat* unit = unitText.isEmpty() ? s_noFormat
                                        : getAbbreviatedFormat(unitText, target ? target->getType() : QString());
    // The abbreviation is tried first, then findFormat. If that fails too, the result is NaN
    // although the number itself was readable.
    if (!unit) {
        bool refused = false;
        unit = findFormat(unitText, nullptr, DerivedPolicy::CreateBounded, &refused);
        if (refused || !unit)
            return VNNaN;
    }
    // Inverts shown = value * scale + offset. With a unit of scale 0.001 and offset 0, 2.5 becomes
    // 2500, which a target of scale 1000 shows as 2500000.
    const double base = (number - unit->m_offset) / unit->m_scale;
    if (target)
        return base * target->m_scale + target->m_offset;
    return base * unit->m_scale + unit->m_offset;
}

} // namespace VNModel
