#include "VNHeadScanner.h"
#include "VNTextRuns.h"

namespace VNModel {

namespace {

// The classes of the head patterns, named by the part they make.

// A format name: anything but "[", "{", "*", "+", ")", "|" or a digit.
bool inFormatName(char16_t c)
{
    return !oneOf(c, u"[{*+)|") && !VNHeadScanner::isDigit(c);
}

bool isAccessLetter(char16_t c)
{
    return oneOf(c, u"RWIFCHAO");
}

// A bracket spec: anything but "]", "{", "*", "+" or ")".
bool inFormatSpec(char16_t c)
{
    return !oneOf(c, u"]{*+)");
}

// A minimum: anything but ",", "}" or ">"; a maximum may hold ",".
bool inMinimum(char16_t c)
{
    return !oneOf(c, u",}>");
}

bool inMaximum(char16_t c)
{
    return !oneOf(c, u"}>");
}

bool inScaleLead(char16_t c)
{
    return c == u'*' || VNHeadScanner::isBlank(c);
}

bool inScale(char16_t c)
{
    return !oneOf(c, u"+-)");
}

bool inOffsetSign(char16_t c)
{
    return oneOf(c, u"+-") || VNHeadScanner::isBlank(c);
}

bool inOffset(char16_t c)
{
    return c != u')';
}

bool inHalName(char16_t c)
{
    return !oneOf(c, u"(|{>");
}

bool inHalLetters(char16_t c)
{
    return !oneOf(c, u"{>") && !VNHeadScanner::isDigit(c);
}

bool isNamePrefix(char16_t c)
{
    return oneOf(c, u"~+&%/\\");
}

// What follows a name's "@": anything but "(", "<", "=", "-" or ":".
bool inNameTail(char16_t c)
{
    return !oneOf(c, u"(<=-:");
}

// A name: as its tail, and no "@".
bool inName(char16_t c)
{
    return c != u'@' && inNameTail(c);
}

// An attribute line's name: anything but "(", "<", ":" or "=".
bool inLineName(char16_t c)
{
    return !oneOf(c, u"(<:=");
}

// A plain line's name: as a line's name, and no "&" or "~".
bool inPlainName(char16_t c)
{
    return !oneOf(c, u"&~") && inLineName(c);
}

} // namespace

VNHeadScanner::VNHeadScanner(const QString& text)
    : m_text(text), m_units(reinterpret_cast<const char16_t*>(text.constData())), m_size(text.size()),
      m_lastFault(lastUtf16Fault(text))
{
}

qsizetype VNHeadScanner::start(qsizetype p) const
{
    if (p < 0)
        p += m_size;
    return matchableAt(m_text, m_lastFault, p) ? p : -1;
}

VNHeadToken VNHeadScanner::format(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0 || !at(p, u'('))
        return t;
    qsizetype q = p + 1;
    q = t.group(1, q, run<inFormatName>(q));
    q = t.group(2, q, run<isDigit>(q));
    q = t.group(3, q, optional(q, u'|'));
    q = t.group(4, q, run<isAccessLetter>(q));
    q = t.group(5, q, run<isDigit>(q));
    q = t.group(6, q, optional(q, u'['));
    q = t.group(7, q, run<inFormatSpec>(q));
    return t.found(p, optional(q, u']'), 7);
}

// The minimum stops at the first ",", "}" or ">" and the maximum at the first
// "}" or ">": taking less of either leaves a character there that the next
// part cannot take, and "<" taken as part of the minimum ends it where it
// ends anyway.
VNHeadToken VNHeadScanner::limits(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0 || !at(p, u'{'))
        return t;
    qsizetype q = p + 1;
    q = t.group(1, q, optional(q, u'<'));
    q = t.group(2, q, run<inMinimum>(q));
    if (!at(q, u','))
        return t;
    q = t.group(3, q + 1, run<inMaximum>(q + 1));
    q = t.group(4, q, optional(q, u'>'));
    if (!at(q, u'}'))
        return t;
    return t.found(p, q + 1, 4);
}

VNHeadToken VNHeadScanner::scaling(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0)
        return t;
    qsizetype q = t.group(1, p, run<inScaleLead>(p));
    q = t.group(2, q, run<inScale>(q));
    q = t.group(3, q, run<inOffsetSign>(q));
    q = t.group(4, q, run<inOffset>(q));
    return t.found(p, q, 4);
}

VNHeadToken VNHeadScanner::hal(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0)
        return t;
    return t.found(p, t.group(1, p, run<inHalName>(p)), 1);
}

VNHeadToken VNHeadScanner::halOptions(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0 || !at(p, u'|'))
        return t;
    qsizetype q = t.group(1, p, p + 1);
    q = t.group(2, q, run<inHalLetters>(q));
    q = t.group(3, q, run<isDigit>(q));
    q = t.group(4, q, optional(q, u'{'));
    return t.found(p, q, 4);
}

VNHeadToken VNHeadScanner::name(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0)
        return t;
    qsizetype q = t.group(1, p, p < m_size && isNamePrefix(m_units[p]) ? p + 1 : p);
    q = t.group(2, q, run<inName>(q));
    q = t.group(3, q, optional(q, u'@'));
    q = t.group(4, q, run<inNameTail>(q));
    return t.found(p, q, 4);
}

VNHeadToken VNHeadScanner::lineName(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0)
        return t;
    qsizetype q = t.group(1, p, at(p, u'&') || at(p, u'~') ? p + 1 : p);
    q = t.group(2, q, run<inLineName>(q));
    return t.found(p, q, 2);
}

VNHeadToken VNHeadScanner::plainName(qsizetype p) const
{
    VNHeadToken t(m_text);
    p = start(p);
    if (p < 0)
        return t;
    const qsizetype q = t.group(1, p, run<inPlainName>(p));
    if (q == p || !at(q, u'='))
        return t;
    return t.found(p, q + 1, 1);
}

} // namespace VNModel
