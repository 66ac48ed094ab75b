/*
 * Splits equation text into tokens at a position the caller gives. The token methods are const and
 * keep no cursor: a caller adds the returned length to its position to reach the next token. They
 * first ask readable() about the position and hand back an unmatched token when it refuses. Blanks
 * after a token count in its length, so the next call starts on text.
 */
#include "VNTermScanner.h"
#include "VNTextRuns.h"

namespace VNModel {

namespace {

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isDigitOrPoint(char16_t c)
{
    return isDigit(c) || c == u'.';
}

// Shared by operators() and inName(): a character added here also ends names.
bool isOperator(char16_t c)
{
    return oneOf(c, u"+-*?!:/><&|=~");
}

// What a name is made of: anything but an operator character, a bracket or
// brace, "^" or ",".
bool inName(char16_t c)
{
    return !oneOf(c, u"^{}(),") && !isOperator(c);
}

} // namespace

VNTermScanner::VNTermScanner(const QString& text)
    : m_text(text), m_size(text.size()), m_lastFault(lastUtf16Fault(text))
{
}

bool VNTermScanner::readable(qsizetype p) const
{
    return matchableAt(m_text, m_lastFault, p);
}

// Gives a count, not a position; it is 0 when p is already at the end of the text.
qsizetype VNTermScanner::run(qsizetype p, bool (*within)(char16_t)) const
{
    qsizetype q = p;
    while (q < m_size && within(m_text.at(q).unicode()))
        ++q;
    return q - p;
}

qsizetype VNTermScanner::blankRun(qsizetype p) const
{
    return run(p, isBlank);
}

VNTermToken VNTermScanner::single(qsizetype p, char16_t one, char16_t other) const
{
    VNTermToken t;
    if (!readable(p) || p >= m_size)
        return t;
    const char16_t c = m_text.at(p).unicode();
    if (c != one && c != other)
        return t;
    t.m_matched = true;
    t.m_first = m_text.mid(p, 1);
    t.m_length = 1 + blankRun(p + 1);
    return t;
}

VNTermToken VNTermScanner::blanks(qsizetype p) const
{
    VNTermToken t;
    if (!readable(p))
        return t;
    t.m_length = blankRun(p);
    t.m_matched = t.m_length > 0;
    return t;
}

// Takes the longest run, so "*-2" yields "*-" and the sign doesn't reach number().
VNTermToken VNTermScanner::operators(qsizetype p) const
{
    VNTermToken t;
    if (!readable(p))
        return t;
    const qsizetype n = run(p, isOperator);
    if (n == 0)
        return t;
    t.m_matched = true;
    t.m_first = m_text.mid(p, n);
    t.m_length = n + blankRun(p + n);
    return t;
}

// Returns q itself when no number starts there, and leaves *exponent at -1 unless a complete
// exponent was read.
qsizetype VNTermScanner::numberEnd(qsizetype q, qsizetype* exponent) const
{
    *exponent = -1;
    // Sign, digits and points, exponent.
    qsizetype r = q;
    if (r < m_size && (m_text.at(r) == QLatin1Char('-') || m_text.at(r) == QLatin1Char('+')))
        ++r;
    const qsizetype mantissa = run(r, isDigitOrPoint);
    r += mantissa;
    if (mantissa > 0) {
        if (r < m_size && (m_text.at(r) == QLatin1Char('e') || m_text.at(r) == QLatin1Char('E'))) {
            qsizetype e = r + 1;
            if (e < m_size && (m_text.at(e) == QLatin1Char('+') || m_text.at(e) == QLatin1Char('-')))
                ++e;
            // An "e" without digits after it is left unread: "2e+" ends after the "2".
            if (const qsizetype power = run(e, isDigit)) {
                *exponent = r;
                return e + power;
            }
        }
        return r;
    }
    // Else the infinities.
    const QStringView rest = QStringView(m_text).mid(q);
    // Tested from q, not r, so the sign skipped above is seen again; "+inf" doesn't match.
    if (rest.startsWith(QLatin1String("-inf")))
        return q + 4;
    if (rest.startsWith(QLatin1String("inf")))
        return q + 3;
    return q;
}

VNTermToken VNTermScanner::number(qsizetype p) const
{
    VNTermToken t;
    if (!readable(p))
        return t;
    const qsizetype q = p + blankRun(p);
    qsizetype exponent;
    const qsizetype end = numberEnd(q, &exponent);
    if (end == q)
        return t;
    t.m_matched = true;
    t.m_first = m_text.mid(q, end - q);
    if (exponent >= 0 && exponent < end)
        t.m_second = m_text.mid(exponent, end - exponent);
    // The length runs from p, so blanks on both sides count: "  2e3 " gives "2e3", "e3" and length
    // 6.
    t.m_length = end - p + blankRun(end);
    return t;
}

// Digits and points may be part of a name, so "2.5" matches here too; a caller that wants a number
// must try number() first.
VNTermToken VNTermScanner::name(qsizetype p) const
{
    VNTermToken t;
    if (!readable(p))
        return t;
    const qsizetype n = run(p, inName);
    if (n == 0)
        return t;
    // Blanks belong to a name, so the run is the whole token; its leading
    // blanks are the pattern's, unless nothing else is left for the name.
    const qsizetype lead = blankRun(p);
    // "  ab" starts at the "a"; three blanks alone give a name of one blank, the last.
    const qsizetype start = lead < n ? p + lead : p + n - 1;
    t.m_matched = true;
    t.m_first = m_text.mid(start, p + n - start);
    t.m_length = n;
    return t;
}

// Without a number after it the "^" stays unmatched; blanks between the two are accepted, as
// number() skips them.
VNTermToken VNTermScanner::power(qsizetype p) const
{
    VNTermToken t;
    if (!readable(p) || p >= m_size || m_text.at(p) != QLatin1Char('^'))
        return t;
    const VNTermToken n = number(p + 1);
    if (!n.m_matched)
        return t;
    t.m_matched = true;
    t.m_first = m_text.mid(p, 1);
    t.m_second = n.m_first;
    t.m_length = 1 + n.m_length;
    return t;
}

} // namespace VNModel
