/*
 * Converts between a version packed into one number and its "major.minor" text, the minor part
 * being the remainder modulo 65536. Both directions look at m_type first and leave any type but
 * VT_VERSION to VNFormat; the version branches use neither scale nor offset.
 */
#include "VNSpecialFormat.h"

#include "VNConstants.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>

namespace VNModel {

VNSpecialFormat::VNSpecialFormat(QObject* parent, VariableTypes_t type, const QString& name,
                                 const QString& abbr, FormatType_t formatType, const QString& spec,
                                 double scale, double offset)
    : VNFormat(parent, type, name, abbr, formatType, spec, scale, offset)
{
}

QString VNSpecialFormat::toString(double x, bool) const
{
    if (m_type != VT_VERSION)
        return VNFormat::toString(x, false);
    const double whole = std::trunc(x);
    // Beyond 64 bits (and for NaN and infinities) there is no version.
    if (!(std::fabs(whole) < 9.0e18))
        return QString::number(x);
    const qint64 value = qint64(whole);
    // 131077 is 2 * 65536 + 5 and prints as "2.5"; the minor part is not padded with zeros.
    return QString::number(qint64(std::trunc(x / 65536))) + QLatin1Char('.') + QString::number(value % 65536);
}

namespace {
// Digits as a number, stopping beyond 32 bits (the caller refuses those).
quint64 readDigits(const QString& digits)
{
    quint64 value = 0;
    for (const QChar c : digits) {
        value = value * 10 + quint64(c.digitValue());
        // Tested after each digit, so value is below 2^32 before the next multiplication and a
        // long run of digits cannot wrap 64 bits.
        if (value > 0xFFFFFFFFull)
            return 0x100000000ull;
    }
    return value;
}
} // namespace

double VNSpecialFormat::toNumber(const QString& text) const
{
    if (m_type != VT_VERSION)
        return VNFormat::toNumber(text);
    static const QRegularExpression version(QStringLiteral("(\\d+).(\\d+)"));
    const QRegularExpressionMatch m = version.match(text);
    if (!m.hasMatch())
        return 0;
    const quint64 major = readDigits(m.captured(1));
    const quint64 minor = readDigits(m.captured(2));
    const quint64 value = major * 65536 + minor; // both at most 2^32: no wrap
    // "32767.65535" gives exactly INT32_MAX and is still accepted; "32768.0" gives 2147483648 and
    // so NaN.
    if (value > quint64(INT32_MAX))
        return VNNaN;
    return double(value);
}

} // namespace VNModel
