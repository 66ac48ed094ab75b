// A physical unit (shown value = value * scale + offset) and member of a
// family of SI-prefixed siblings, chained by decreasing scale along the
// "next" links (nano ... milli, the unit, Kilo, Mega). A unit prints through
// the member of its family in which a reading shows best.
#pragma once

#include "VNFormat.h"

namespace VNModel {

class VNUnits : public VNFormat
{
    Q_OBJECT

public:
    // Spec "#d5u"; the exponent is the power of ten of the scale.
    VNUnits(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr, double scale,
            double offset, FormatType_t formatType);

    // A new registered unit, or null when the name is already taken by any
    // format (looked up as getFormat does).
    static VNUnits* addUnits(VariableTypes_t type, const QString& name, const QString& abbr, double scale,
                             double offset);
    static VNUnits* addUnits(const QString& typeName, const QString& name, const QString& abbr, double scale,
                             double offset);

    // Takes other (same type, scale not smaller) as the predecessor; null
    // cuts the unit from its predecessor.
    bool Link(VNFormat* other) override;
    bool isLinked(VNFormat* other) const override;
    // The family member with the smallest scale in which the larger of |a|
    // and |b| shows as at least 1 (the first member when none does).
    VNFormat* getScaledFormat(double a, double b) const override;

    // Decimals that x needs in this unit (negative for trailing zeros of a
    // whole number); 0 for 0, NaN and infinities.
    int getDigits(double x) const;
    // A number with an optional unit in text, converted into target (or left
    // in its own unit without a target); 0 for empty text, NaN without a number.
    static double getRescaledValue(const QString& text, VNUnits* target);

    // Time axis unit of the plot and the unit of full time stamps; both the
    // no-format until the signal factory sets them.
    static VNFormat* plotTimeUnits;
    static VNFormat* fullTimeUnits;
};

} // namespace VNModel
