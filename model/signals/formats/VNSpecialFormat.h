// Formats with a text of their own. The one in use is the version format
// "MagnetVersion" (type 28): a version held in one value as major * 65536 +
// minor prints as "major.minor".
#pragma once

#include "VNFormat.h"

namespace VNModel {

class VNSpecialFormat : public VNFormat
{
    Q_OBJECT

public:
    VNSpecialFormat(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
                    FormatType_t formatType, const QString& spec, double scale, double offset);

    QString toString(double x, bool full) const override;
    // Type 28: the first "digits, any character, digits" as major * 65536 +
    // minor; 0 without such text, NaN when the version does not fit 32 bits.
    double toNumber(const QString& text) const override;
};

} // namespace VNModel
