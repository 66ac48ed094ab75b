#include "VNPatterns.h"

namespace VNModel {

QRegularExpression positionPattern(const QString& pattern)
{
    return QRegularExpression(pattern.startsWith(QLatin1Char('^')) ? pattern.mid(1) : pattern);
}

QRegularExpressionMatch matchAt(const QRegularExpression& re, const QString& text, qsizetype pos, bool checked)
{
    Q_ASSERT_X(!re.pattern().startsWith(QLatin1Char('^')), "matchAt", "anchored pattern matched at a position");
    QRegularExpression::MatchOptions options = QRegularExpression::AnchorAtOffsetMatchOption;
    if (checked)
        options |= QRegularExpression::DontCheckSubjectStringMatchOption;
    return re.match(text, pos, QRegularExpression::NormalMatch, options);
}

} // namespace VNModel
