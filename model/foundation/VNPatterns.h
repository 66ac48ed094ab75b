// Matching a pattern at a position of a text, as the line decoders of
// scripts, equations and definitions do: the match must begin exactly there.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace VNModel {

// The pattern compiled for matching at a position: a leading "^" is dropped,
// because it would only ever match at the start of the whole text, and the
// pattern is anchored at the position by a leading "\G" instead.
QRegularExpression positionPattern(const QString& pattern);

// re matched beginning exactly at pos of text. re must not start with "^"
// (build it with positionPattern). A caller that matches many positions of one
// long text checks once that it is valid UTF-16 (QStringView::isValidUtf16)
// and passes checked: each match then skips the check of the whole text.
// A pattern from positionPattern is matched without the anchoring match
// option, which keeps the regular-expression library from its compiled
// matcher: its interpreter costs a fresh work area of some 20 KiB a match.
QRegularExpressionMatch matchAt(const QRegularExpression& re, const QString& text, qsizetype pos,
                                bool checked = false);

} // namespace VNModel
