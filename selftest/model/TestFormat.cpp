/*
 * Checks two temperature conversions with the scale and offset of formats looked up by name. Both
 * cases go through convert() and end without a verdict when it fails, as it has already reported a
 * warning.
 */
#include "TestFormat.h"

#include "VNTestMaster.h"

#include <cmath>

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestFormat, 8)

TestFormat::TestFormat(QObject* object)
    : VNFormat(*VNFormat::s_noFormat), m_format(qobject_cast<VNFormat*>(object))
{
    if (!m_format)
        m_format = this;
}

// The offset is removed before dividing by the scale, and the target applies them in reverse
// order. With offset 32 and scale 1.8, for instance, 212 becomes 180 and then 100 in the base
// unit. On failure the result is left untouched.
bool TestFormat::convert(const QString& from, double value, const QString& to, double* result)
{
    VNFormat* source = VNFormat::getFormat(from, nullptr);
    VNFormat* target = VNFormat::getFormat(to, nullptr);
    if (!source || !target) {
        VNTestMaster::getInstance()->reportWarning(QStringLiteral("Format not found"));
        return false;
    }
    *result = (value - source->getOffset()) / source->getScale() * target->getScale() + target->getOffset();
    return true;
}

void TestFormat::celsius_10_is_kelvin_283()
{
    double kelvin = 0;
    if (!convert(QStringLiteral("Celsius"), 10, QStringLiteral("Kelvin"), &kelvin))
        return;
    VNTestMaster::getInstance()->verifyTest(
        kelvin == 283.15, QStringLiteral("10 celsius -> ") + QString::number(kelvin, 'g', 6) + QStringLiteral(" Kelvin"));
}

void TestFormat::farenheit_212_is_celsius_100()
{
    double celsius = 0;
    if (!convert(QStringLiteral("Farenheit"), 212, QStringLiteral("Celsius"), &celsius))
        return;
    // The tolerance absorbs rounding in the division. The message prints six digits, so a result
    // that fails narrowly can still read as 100.
    VNTestMaster::getInstance()->verifyTest(std::fabs(celsius - 100) < 1e-11,
                                            QStringLiteral("212 Farenheit -> ") + QString::number(celsius, 'g', 6)
                                                + QStringLiteral(" Celsius"));
}
