// The readers of a value definition's head: each reads one part of the head
// "name(format|letters[spec]{min,max}*scale+offset)<hal|options{...}>" at a
// position of a text exactly as the matching pattern of VNValue
// (ms_nameDecoder ... ms_halOptionsDecoder) matches it there through
// positionPattern and matchAt, without the regular-expression library. A
// match costs that library a match context, match data and the match object
// (all allocated, found or not), and the head of every attribute and value
// definition of a device is read here.
//
// Each pattern is a row of greedy runs of a character class, optional single
// characters and required single characters, where no shorter run could let
// a later part match that the longest did not: the match, when there is one,
// is the one the longest runs give. "Digits" are what the patterns' "\d"
// takes (ASCII 0-9 only) and "blanks" what "\s" takes: tab, line feed,
// vertical tab, form feed, carriage return and space.
#pragma once

#include <QString>
#include <QStringView>

namespace VNModel {

// A part read at a position, in the terms of the pattern match it stands for:
// whether it holds, and where each group (0 the whole match) starts and ends.
// Without a match, or for a group the pattern does not have, a start and end
// are -1, the length is 0 and the text is a null string, as a match's. It
// refers to the text read: it must not outlive it.
class VNHeadToken
{
public:
    bool hasMatch() const { return m_matched; }
    qsizetype capturedStart(int group = 0) const { return has(group) ? m_bounds[group][0] : -1; }
    qsizetype capturedEnd(int group = 0) const { return has(group) ? m_bounds[group][1] : -1; }
    qsizetype capturedLength(int group = 0) const
    {
        return has(group) ? m_bounds[group][1] - m_bounds[group][0] : 0;
    }
    QStringView capturedView(int group = 0) const
    {
        return has(group) ? m_text.mid(m_bounds[group][0], capturedLength(group)) : QStringView();
    }
    QString captured(int group = 0) const { return capturedView(group).toString(); }

private:
    friend class VNHeadScanner;
    static constexpr int MaxGroups = 7;

    explicit VNHeadToken(QStringView text) : m_text(text) {}
    bool has(int group) const { return m_matched && group >= 0 && group <= m_groups; }
    // Sets a group's bounds; its end, where the next part begins.
    qsizetype group(int n, qsizetype start, qsizetype end)
    {
        m_bounds[n][0] = start;
        m_bounds[n][1] = end;
        return end;
    }
    // The token found: the whole match and the number of its groups.
    VNHeadToken& found(qsizetype start, qsizetype end, int groups)
    {
        group(0, start, end);
        m_groups = groups;
        m_matched = true;
        return *this;
    }

    QStringView m_text;
    bool m_matched = false;
    int m_groups = -1;
    qsizetype m_bounds[MaxGroups + 1][2] = {};
};

// The readers over one text. Like the pattern matches, a reader finds
// nothing at a position past the end, counts a negative position from the
// end, and finds nothing where the text from its position on is no valid
// UTF-16 (a surrogate without its partner there or after it, or the position
// between the two halves of a pair).
class VNHeadScanner
{
public:
    explicit VNHeadScanner(const QString& text);

    // The format part (ms_formatDecoder): "(", the format or number type
    // name (group 1), precision digits (2), "|" (3), access letters (4),
    // list-level digits (5), "[" (6), the bracket spec (7) and its "]".
    VNHeadToken format(qsizetype p) const;
    // Limits (ms_limitsDecoder): "{", "<" (1), the minimum (2), ",", the
    // maximum (3), ">" (4), "}". Nothing unless all of it is there.
    VNHeadToken limits(qsizetype p) const;
    // Scaling (ms_scalingDecoder): "*" and blanks (1), the scale (2), signs
    // and blanks (3), the offset (4), up to a ")" or the end. Always there.
    VNHeadToken scaling(qsizetype p) const;
    // The HAL name (ms_halDecoder): up to a "(", "|", "{" or ">" (1).
    VNHeadToken hal(qsizetype p) const;
    // HAL options (ms_halOptionsDecoder): "|" (1), letters (2), interval
    // digits (3), "{" (4).
    VNHeadToken halOptions(qsizetype p) const;
    // A definition's name (ms_nameDecoder): a prefix character "~+&%/\" (1),
    // the name (2), "@" (3) and what follows it (4), up to a "(", "<", "=",
    // "-" or ":".
    VNHeadToken name(qsizetype p) const;

    // The two readers of an attribute file's lines (VNAttributes), each for
    // the pattern in its comment. A line's name: an optional "&" or "~"
    // (1) and what follows up to a "(", "<", ":" or "=" (2);
    // "([&~]?)([^(<:=]*)".
    VNHeadToken lineName(qsizetype p) const;
    // A plain "name=value" line's name (1), at least one character that is
    // none of "(<:=&~", and its "="; "([^(<:=&~]+)=".
    VNHeadToken plainName(qsizetype p) const;

    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    static bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

private:
    // p as a position the patterns read from; -1 where they find nothing.
    qsizetype start(qsizetype p) const;
    // The end of the run from p of characters within the class (a template
    // argument, so that the test is made in the loop, not called).
    template <bool (*within)(char16_t)>
    qsizetype run(qsizetype p) const
    {
        while (p < m_size && within(m_units[p]))
            ++p;
        return p;
    }
    // Whether c stands at p.
    bool at(qsizetype p, char16_t c) const { return p < m_size && m_units[p] == c; }
    // The end of an optional c at p.
    qsizetype optional(qsizetype p, char16_t c) const { return at(p, c) ? p + 1 : p; }

    QStringView m_text;
    const char16_t* m_units;
    const qsizetype m_size;
    // The last position at which the text is no valid UTF-16; -1 for none.
    const qsizetype m_lastFault;
};

} // namespace VNModel
