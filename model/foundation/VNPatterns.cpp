#include "VNPatterns.h"

namespace VNModel {

namespace {

// Constant, so set before the program runs: a pattern built while other
// files' statics are set up (a class's decoders) sees it whole.
constexpr QLatin1String PositionAnchor("\\G(?:", 5);

} // namespace

QRegularExpression positionPattern(const QString& pattern)
{
    // "\G" holds at the offset the match starts from; the group keeps it in
    // front of every alternative of the pattern.
    return QRegularExpression(PositionAnchor + (pattern.startsWith(QLatin1Char('^')) ? pattern.mid(1) : pattern) +
                              QLatin1Char(')'));
}

QRegularExpressionMatch matchAt(const QRegularExpression& re, const QString& text, qsizetype pos, bool checked)
{
    const QString pattern = re.pattern();
    Q_ASSERT_X(!pattern.startsWith(QLatin1Char('^')), "matchAt", "anchored pattern matched at a position");
    QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption;
    if (!pattern.startsWith(PositionAnchor))
        options |= QRegularExpression::AnchorAtOffsetMatchOption;
    if (checked)
        options |= QRegularExpression::DontCheckSubjectStringMatchOption;
    return re.match(text, pos, QRegularExpression::NormalMatch, options);
}

} // namespace VNModel
