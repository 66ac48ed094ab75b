// The equation tokenizer's readers: each reads one kind of token at a
// position of an equation text exactly as the matching parser pattern of
// VNBasicTerm (ms_emptyDecoder ... ms_powerDecoder) matches it there, without
// the regular-expression library. An operand tries up to nine kinds of token
// and a match costs that library a match context, match data and the match
// object (all allocated, found or not); the equations of a device's signals
// and of every graph script line are read here.
//
// "Blanks" are what the patterns' "\s" takes: tab, line feed, vertical tab,
// form feed, carriage return and space.
#pragma once

#include <QString>

namespace VNModel {

// A token read at a position, in the terms of the pattern match it stands
// for: whether it holds, the length of the whole match (group 0) and the
// texts of the first two groups.
class VNTermToken
{
public:
    bool hasMatch() const { return m_matched; }
    // The whole token's length (the blanks the pattern takes included).
    qsizetype capturedLength(int) const { return m_length; }
    // Group 1 or 2 as the pattern captures it; empty for others (blanks()
    // keeps no group).
    QString captured(int group) const { return group == 1 ? m_first : group == 2 ? m_second : QString(); }

private:
    friend class VNTermScanner;
    bool m_matched = false;
    qsizetype m_length = 0;
    QString m_first;
    QString m_second;
};

// The readers over one text. Like the patterns, a reader finds nothing
// where the text from its position on is no valid UTF-16 (a surrogate
// without its partner there or after it).
class VNTermScanner
{
public:
    explicit VNTermScanner(const QString& text);

    // Blanks: a run of at least one blank (ms_emptyDecoder).
    VNTermToken blanks(qsizetype p) const;
    // A run of operator characters "+-*?!:/><&|=~" and the blanks after it
    // (ms_headerDecoder); group 1 is the run.
    VNTermToken operators(qsizetype p) const;
    // A number with the blanks around it (ms_coefficientDecoder): an
    // optional sign, digits and points, an optional exponent; or "inf",
    // "-inf". Group 1 is the number, group 2 its exponent part.
    VNTermToken number(qsizetype p) const;
    // A name (ms_signalNameDecoder): the run of characters that are no
    // operator, bracket, brace, "^", "~" or ",". Group 1 is the run without
    // its leading blanks (a run of blanks alone: its last blank).
    VNTermToken name(qsizetype p) const;
    // "(", ")" or ",", "{", "}" and the blanks after it; group 1 is the
    // character (ms_openDecoder, ms_closeDecoder, ms_openShiftDecoder,
    // ms_closeShiftDecoder).
    VNTermToken open(qsizetype p) const { return single(p, u'(', u'('); }
    VNTermToken close(qsizetype p) const { return single(p, u')', u','); }
    VNTermToken openShift(qsizetype p) const { return single(p, u'{', u'{'); }
    VNTermToken closeShift(qsizetype p) const { return single(p, u'}', u'}'); }
    // "^" and a number (ms_powerDecoder): group 1 is "^", group 2 the number,
    // as group 1 of number().
    VNTermToken power(qsizetype p) const;

    static bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

private:
    // Whether the text from p on is what the patterns read at all.
    bool readable(qsizetype p) const;
    VNTermToken single(qsizetype p, char16_t one, char16_t other) const;
    // The length of the run from p of characters within the class.
    qsizetype run(qsizetype p, bool (*within)(char16_t)) const;
    qsizetype blankRun(qsizetype p) const;
    // The number's extent from q (no blanks): its end, and where its
    // exponent part begins (end when it has none); q when there is none.
    qsizetype numberEnd(qsizetype q, qsizetype* exponent) const;

    const QString& m_text;
    const qsizetype m_size;
    // The last position at which the text is no valid UTF-16; -1 for none.
    const qsizetype m_lastFault;
};

} // namespace VNModel
