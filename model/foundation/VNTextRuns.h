// What the hand readers that stand in for pattern matches share: where the
// regular-expression library would match nothing because of the text itself
// (it refuses a subject that is no valid UTF-16 from the match's start on),
// and character classes written as the list of their characters.
#pragma once

#include <QChar>
#include <QStringView>

#include <string_view>

namespace VNModel {

// The last position at which text is no valid UTF-16 (a surrogate without
// its partner); -1 for none.
inline qsizetype lastUtf16Fault(QStringView text)
{
    qsizetype last = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else
            last = i;
    }
    return last;
}

// Whether a match could begin at p (0 to the size) of text, whose last fault
// is lastFault: valid UTF-16 from p on, and p not between the two halves of
// a pair.
inline bool matchableAt(QStringView text, qsizetype lastFault, qsizetype p)
{
    if (p < 0 || p > text.size() || lastFault >= p)
        return false;
    return p == text.size() || !text[p].isLowSurrogate();
}

// Whether c is one of the characters of set.
constexpr bool oneOf(char16_t c, std::u16string_view set)
{
    return set.find(c) != std::u16string_view::npos;
}

} // namespace VNModel
