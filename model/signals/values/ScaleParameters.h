// SI prefixes of unit families: name, abbreviation, factor from the
// unprefixed unit (value in the prefixed unit = value in the unit * factor)
// and power of ten. The table is filled once at start-up, before any family
// is built, and is read-only afterwards.
#pragma once

#include <QList>
#include <QString>

namespace VNModel {

class ScaleParameters
{
public:
    ScaleParameters(const QString& name, const QString& abbr, double factor, int exponent);

    QString m_name;   // "milli"
    QString m_abbr;   // "m"
    double m_factor;  // 1e3
    int m_exponent;   // -3

    // nano, micro, milli, (none), Kilo, Mega; records live until the program ends.
    static QList<ScaleParameters*>& Scales;

    // Fills Scales when it is empty; does nothing otherwise.
    static void initialize();
    // The first record with that exponent, or null (1, 2, -1 ...).
    static ScaleParameters* getScale(int exponent);
    // Smallest and largest exponent of the table, the empty prefix (0)
    // included; both 0 while the table is empty.
    static void getExponentRange(int* lowest, int* highest);
};

} // namespace VNModel
