// Value definition text: the head "(...)" and the HAL part "<...>" of a
// value's definition, read and printed back, and the texts derived from it
// (input mask, access letters, sample inputs).
//
// What a value prints reads back to the same value: HAL commands are printed
// with escapes for every character the reader would take as a delimiter, a
// data pattern is printed in its parentheses after the read command, a write
// command without a read command prints as ",command", and the scale never
// prints with an exponent sign (which the head grammar would read as an
// offset).
#include "VNValue.h"
#include "VNHeadScanner.h"

#include "VNConstants.h"
#include "VNFormat.h"
#include "VNFullFormat.h"
#include "VNFullHal.h"
#include "VNScriptLocator.h"
#include "VNSignalHal.h"
#include "VNValueNumber.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>

namespace VNModel {

const QString VNValue::ms_formatDecoder =
    QStringLiteral(R"(^(?:\()([^\[\{\*\+\)\|\d]*)(\d*)(\|?)([RWIFCHAO]*)(\d*)(\[?)([^\]\{\*\+\)]*)\]?)");
const QString VNValue::ms_limitsDecoder = QStringLiteral(R"(^\{(\<?)([^,\}\>]*),([^\}\>]*)(\>?)\})");
const QString VNValue::ms_scalingDecoder = QStringLiteral(R"(^([\*\s]*)([^\+\-\)]*)([\+\-\s]*)([^\)]*))");
const QString VNValue::ms_halDecoder = QStringLiteral(R"(^([^\(\|\{>]*))");
const QString VNValue::ms_halOptionsDecoder = QStringLiteral(R"(^(\|)([^\d\{>]*)(\d*)(\{?))");
const QString VNValue::ms_nameDecoder = QStringLiteral(R"(^([~\+\&\%\/\\]?)([^@\(\<\=\-\:]*)(@?)([^\(\<\=\-\:]*))");

namespace {

// Records a span for the code editor; true when the decoder must stop.
bool record(VNScriptLocator* locator, qsizetype length, scriptOptions_t kind)
{
    return locator && locator->processItem(int(length), kind);
}

// A run of decimal digits as a number, saturated at INT_MAX.
int digitsValue(const QString& digits)
{
    qint64 n = 0;
    for (const QChar c : digits) {
        n = n * 10 + (c.unicode() - '0');
        if (n > INT_MAX)
            return INT_MAX;
    }
    return int(n);
}

// The low 8 bits of a run of decimal digits of any length.
int lowByteOf(const QString& digits)
{
    int n = 0;
    for (const QChar c : digits)
        n = (n * 10 + (c.unicode() - '0')) & 0xFF;
    return n;
}

// Text that holds one decimal number (blanks around it allowed); false for
// text that is no number.
bool readNumber(const QString& text, double* x)
{
    bool ok = false;
    *x = text.toDouble(&ok);
    return ok;
}

QString gText(double x)
{
    return QString::number(x, 'g', 6);
}

// The scale with 8 significant digits, never with a signed exponent: the
// scaling grammar would read the sign as the start of the offset.
QString scaleText(double x)
{
    QString text = QString::number(x, 'g', 8);
    const int e = int(text.indexOf(QLatin1Char('e')));
    if (e < 0)
        return text;
    if (text.at(e + 1) == QLatin1Char('+'))
        return text.remove(e + 1, 1);
    // Negative exponent: write the digits out in fixed notation.
    const int exponent = text.mid(e + 2).toInt();
    QString mantissa = text.left(e);
    QString sign;
    if (mantissa.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        mantissa.remove(0, 1);
    }
    mantissa.remove(QLatin1Char('.'));
    return sign + QStringLiteral("0.") + QString(exponent - 1, QLatin1Char('0')) + mantissa;
}

// A HAL command in the form the HAL-part reader gives back unchanged: the
// escapes that replaceEscapedCharacters decodes, for the backslash, line
// ends, control characters and every character the reader takes as a
// delimiter ("<" and ">" of the part, "{", "}" and "|" of its options, ","
// between the commands, a leading quote). Parentheses stay: they carry the
// data pattern. An "_" after an "_" is escaped too: in a file or script line
// "__" stands for the set's name or prefix, and a command holding it (read
// through an escape) would take the name in again at the next reading.
QString escapeCommand(const QString& command, bool read)
{
    QString out;
    out.reserve(command.size());
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        const ushort u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '_' && out.endsWith(QLatin1Char('_')))
            out += QStringLiteral("\\_");
        else if (u < 0x20 || u == 0x7F || u == '<' || u == '>' || u == '{' || u == '}' || u == '|' ||
                 (read && u == ',') || (i == 0 && u == '\''))
            out += QString::asprintf("\\x%02X", unsigned(u));
        else
            out += c;
    }
    return out;
}

// Whether a HAL format's name can be printed between the parentheses of a
// HAL part and read back: no angle brackets or line feeds, and balanced
// parentheses.
bool fitsHalPart(const QString& name)
{
    int depth = 0;
    for (const QChar c : name) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('\n'))
            return false;
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth < 0)
            return false;
    }
    return depth == 0;
}

// A format derived from base by a bracket spec of a head, with parent as its
// Qt parent. A derived format of the same name that parent already holds is
// used again, so that reading the same head again makes nothing new.
VNFormat* derivedFormat(QObject* parent, VNFormat* base, const QString& spec)
{
    auto sibling = [parent](const QString& name, const VNFormat* except) -> VNFormat* {
        if (!parent)
            return nullptr;
        for (QObject* child : parent->children()) {
            VNFormat* f = qobject_cast<VNFormat*>(child);
            if (f && f != except && f->isDerived() && f->objectName() == name)
                return f;
        }
        return nullptr;
    };
    const QString name = base->objectName() + QLatin1Char('[') + spec + QLatin1Char(']');
    if (VNFormat* f = sibling(name, nullptr))
        return f;
    // A spec such as "#f999999999" is bounded by the format itself
    // (VNFormat::MaxPrecision).
    VNFormat* made = new VNFormat(parent, base, spec);
    if (made->objectName() != name) {
        if (VNFormat* f = sibling(made->objectName(), made)) {
            delete made;
            return f;
        }
    }
    return made;
}

// The HAL format a HAL part names. A registered format (by abbreviation or
// name) as VNFormat::getFormat finds it, taken as the format its own name
// stands for, since that name is what the part prints. A derived name
// ("Kelvin[#f3]") that is not registered gives a format derived for parent,
// like the bracket spec of a head, so that reading odd text registers
// nothing; without a parent the registry makes it.
VNFormat* halFormatNamed(QObject* parent, const QString& text)
{
    const qsizetype bracket = text.indexOf(QLatin1Char('['));
    if (bracket <= 0 || !parent) {
        VNFormat* format = VNFormat::getFormat(text, VNFormat::s_noFormat);
        for (int i = 0; format && i < 4 && !format->getName().contains(QLatin1Char('[')); ++i) {
            VNFormat* named = VNFormat::getFormat(format->getName(), VNFormat::s_noFormat);
            if (!named || named == format)
                break;
            format = named;
        }
        return format;
    }
    for (VNFormat* format : VNFormat::getFormatsByType(QString())) {
        if (format->getName() == text)
            return format;
    }
    VNFormat* base = VNFormat::getFormat(text.left(bracket), nullptr);
    if (!base)
        return VNFormat::s_noFormat;
    QString spec = text.mid(bracket + 1);
    const qsizetype close = spec.indexOf(QLatin1Char(']'));
    if (close >= 0)
        spec.truncate(close);
    // As in a head, a spec that itself starts with "[" is no display spec.
    if (spec.isEmpty() || spec.startsWith(QLatin1Char('[')))
        return base;
    return derivedFormat(parent, base, spec);
}

} // namespace

// ---- Escapes ------------------------------------------------------------------------

void replaceEscapedCharacters(QString& text)
{
    if (!text.contains(QLatin1Char('\\')))
        return;
    auto hexValue = [](QChar c) -> int {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    };
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= n) {
            out += c; // a backslash at the very end stays
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
            ++i;
        } else if (next == QLatin1Char('r')) {
            out += QLatin1Char('\r');
            ++i;
        } else if (next == QLatin1Char('x') && i + 3 < n && hexValue(text.at(i + 2)) >= 0 &&
                   hexValue(text.at(i + 3)) >= 0) {
            out += QChar(ushort(hexValue(text.at(i + 2)) * 16 + hexValue(text.at(i + 3))));
            i += 3;
        } else {
            // "\\" gives one backslash; before any other character the
            // backslash is dropped and the character kept.
            out += next;
            ++i;
        }
    }
    text = out;
}

// ---- Readers --------------------------------------------------------------------------

int VNValue::findEnclosedTerm(const QString& text, int pos, const QChar& open, const QChar& close,
                              QRegularExpression* pattern)
{
    if (pos < 0 || pos >= text.size())
        return -1;
    if (text.at(pos) == open) {
        int depth = 1;
        for (qsizetype i = pos + 1; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // The close is tested first, so that equal open and close
            // characters (quotes) do not nest.
            if (c == close) {
                if (--depth == 0)
                    return int(i + 1);
            } else if (c == open) {
                ++depth;
            }
        }
        return -1;
    }
    if (!pattern)
        return -1;
    const QRegularExpressionMatch m = pattern->match(text, pos);
    return m.hasMatch() ? int(m.capturedStart(0)) : -1;
}

int VNValue::decodeFormat(QObject* parent, const QString& text, int pos, VNFullFormat& format, VNFullHal*,
                          VNScriptLocator* locator)
{
    const int n = int(text.size());
    if (pos < 0 || pos >= n)
        return pos;
    const VNHeadScanner scanner(text);
    const VNHeadToken m = scanner.format(pos);
    if (!m.hasMatch())
        return pos;
    if (record(locator, 1, SCRIPT_NONE) || record(locator, m.capturedLength(1), SCRIPT_FORMAT) ||
        record(locator, m.capturedEnd(0) - m.capturedEnd(1), SCRIPT_FORMAT_OPTIONS))
        return pos;

    // Type: a number type, else a format (the no-format when unknown).
    const QString type = m.captured(1);
    const int number = int(ms_numberTypes.indexOf(type));
    VNFormat* base = nullptr;
    int flags;
    if (number >= 0) {
        flags = number * 0x100;
    } else {
        base = VNFormat::getFormat(type, VNFormat::s_noFormat);
        flags = (base && base->isList()) ? VF_INTEGER : VF_FLOAT;
    }
    format.m_format = base;

    const QString precision = m.captured(2);
    if (!precision.isEmpty())
        flags = (flags & ~VF_PRECISION) | lowByteOf(precision);

    // A bracket spec makes a derived format. Specs that themselves start
    // with "[" are no display spec and are ignored. The code editor's scan
    // (with a locator) makes no formats.
    auto applySpec = [&](const QString& spec) {
        if (base && !locator && !spec.isEmpty() && !spec.startsWith(QLatin1Char('[')))
            format.m_format = derivedFormat(parent, base, spec);
    };
    applySpec(m.captured(7));

    if (!m.captured(3).isEmpty()) {
        const QString letters = m.captured(4);
        flags &= ~(VF_READ | VF_WRITE);
        if (letters.contains(QLatin1Char('R')))
            flags |= VF_READ;
        if (letters.contains(QLatin1Char('W')))
            flags |= VF_WRITE;
        if (letters.contains(QLatin1Char('I')))
            flags = (flags & ~VF_TYPE) | VF_INTEGER;
        if (letters.contains(QLatin1Char('F')))
            flags |= VF_FLOAT;
        if (letters.contains(QLatin1Char('H')))
            flags |= VF_H;
        if (!m.captured(5).isEmpty())
            format.m_listLevel = digitsValue(m.captured(5));
        format.m_clamp = letters.contains(QLatin1Char('C'));
        if (letters.contains(QLatin1Char('A')))
            format.m_startState = false;
        if (letters.contains(QLatin1Char('O')))
            format.m_startState = true;
    }
    format.m_flags = flags;

    // Further bracket groups replace the bracket spec (the derived format is
    // made from the head's format again, never by changing a registered
    // format). After a number type there is nothing to apply them to.
    int p = int(m.capturedEnd(0));
    while (p < n && text.at(p) == QLatin1Char('[')) {
        const int close = findEnclosedTerm(text, p, QLatin1Char('['), QLatin1Char(']'));
        if (close < 0) {
            if (record(locator, 1, SCRIPT_FORMAT_OPTIONS))
                return p;
            ++p;
            continue;
        }
        if (record(locator, close - p, SCRIPT_FORMAT_OPTIONS))
            return p;
        applySpec(text.mid(p + 1, close - p - 2));
        p = close;
    }

    // Limits, in the display unit of the format.
    const VNFormat* shown = format.m_format;
    const VNHeadToken limits = scanner.limits(p);
    if (limits.hasMatch()) {
        if (record(locator, limits.capturedLength(0), SCRIPT_LIMITS))
            return p;
        auto bound = [shown](const QString& part, double none, double* x) {
            if (part.trimmed().isEmpty()) {
                *x = none;
                return true;
            }
            if (!readNumber(part, x))
                return false;
            if (shown)
                *x = (*x - shown->getOffset()) / shown->getScale();
            return true;
        };
        double x;
        if (!bound(limits.captured(2), -VNInfinity, &x))
            return -(p + 1);
        format.m_range.min = x;
        if (!bound(limits.captured(3), VNInfinity, &x))
            return -int(limits.capturedStart(3));
        format.m_range.max = x;
        if (!limits.captured(1).isEmpty())
            format.m_clamp = true;
        p = int(limits.capturedEnd(0));
    }

    // Scaling: always matches, up to the ")" or the end.
    const VNHeadToken scaling = scanner.scaling(p);
    if (record(locator, scaling.capturedLength(0), SCRIPT_SCALING))
        return p;
    const QString scale = scaling.captured(2);
    if (!scale.trimmed().isEmpty()) {
        double x;
        if (!readNumber(scale, &x))
            return -(p + 1);
        format.m_scale = x;
    }
    const QString offset = scaling.captured(4);
    if (!offset.trimmed().isEmpty()) {
        double x;
        if (!readNumber(offset, &x))
            return -int(scaling.capturedStart(4));
        if (scaling.captured(3).contains(QLatin1Char('-')))
            x = -x;
        format.m_offset = x;
    }
    p = int(scaling.capturedEnd(0));
    if (p < n && text.at(p) == QLatin1Char(')')) {
        record(locator, 1, SCRIPT_NONE);
        return p + 1;
    }
    return -p;
}

int VNValue::decodeHalCommands(QObject* parent, const QString& text, int pos, VNFullHal& hal,
                               VNScriptLocator* locator)
{
    const int n = int(text.size());
    if (findEnclosedTerm(text, pos, QLatin1Char('<'), QLatin1Char('>')) < 0)
        return pos;
    if (record(locator, 1, SCRIPT_NONE))
        return pos;
    int p = pos + 1;

    // Name, HAL format and options; a name followed directly by ">" is a
    // command.
    const VNHeadScanner scanner(text);
    const VNHeadToken name = scanner.hal(p);
    // No valid UTF-16 from here on: nothing of the part can be read.
    if (!name.hasMatch())
        return -(p + 1);
    const int nameEnd = int(name.capturedEnd(1));
    if (!(nameEnd < n && text.at(nameEnd) == QLatin1Char('>'))) {
        if (record(locator, name.capturedLength(1), SCRIPT_HAL))
            return p;
        const QString halName = name.captured(1);
        if (halName == QLatin1String("time"))
            hal.m_flags &= ~VF_READ;
        else if (!halName.isEmpty() && halName != QLatin1String("hal"))
            hal.m_hal = VNSignalHal::getHal(halName);
        p = nameEnd;

        if (p < n && text.at(p) == QLatin1Char('(')) {
            const int close = findEnclosedTerm(text, p, QLatin1Char('('), QLatin1Char(')'));
            if (close < 0)
                return -(p + 1);
            const QString formatName = text.mid(p + 1, close - p - 2);
            if (locator) {
                const qsizetype bracket = formatName.indexOf(QLatin1Char('['));
                const qsizetype nameLength = bracket < 0 ? formatName.size() : bracket;
                if (record(locator, 1, SCRIPT_OPEN_FORMAT) || record(locator, nameLength, SCRIPT_FORMAT) ||
                    record(locator, formatName.size() - nameLength + 1, SCRIPT_CLOSE_FORMAT))
                    return p;
            } else {
                VNFormat* halFormat = halFormatNamed(parent, formatName);
                // A name that could not stand in a HAL part cannot be
                // printed back.
                if (halFormat && !fitsHalPart(halFormat->getName()))
                    return -(p + 1);
                hal.m_halFormat = halFormat;
            }
            p = close;
        }

        if (p < n && text.at(p) == QLatin1Char('{')) {
            if (record(locator, 1, SCRIPT_NONE))
                return p;
            ++p;
        } else {
            const VNHeadToken options = scanner.halOptions(p);
            if (options.hasMatch()) {
                if (record(locator, options.capturedLength(0), SCRIPT_HAL))
                    return p;
                if (!options.captured(3).isEmpty())
                    hal.m_interval = digitsValue(options.captured(3));
                const QString letters = options.captured(2);
                const bool read = letters.contains(QLatin1Char('R'));
                const bool write = letters.contains(QLatin1Char('W'));
                if (read || write) {
                    hal.m_flags &= ~(VF_READ | VF_WRITE);
                    if (read)
                        hal.m_flags |= VF_READ;
                    if (write)
                        hal.m_flags |= VF_WRITE;
                }
                if (hal.m_flags == 0)
                    hal.m_flags = VF_READ | VF_WRITE;
                p = int(options.capturedEnd(0));
            }
        }
    }

    // Commands: "{" read command [, write command] "}" ">".
    const int commandsStart = p;
    auto fail = [&](int at) {
        record(locator, at - commandsStart, SCRIPT_COMMAND);
        return -at;
    };
    if (p < n && text.at(p) == QLatin1Char('{')) {
        ++p;
        if (p >= n)
            return fail(p);
    }

    // A quoted text (quotes dropped), else up to the first of stops.
    auto command = [&](const QString& stops, QString* out) {
        if (p < n && text.at(p) == QLatin1Char('\'')) {
            const int close = findEnclosedTerm(text, p, QLatin1Char('\''), QLatin1Char('\''));
            if (close < 0)
                return false;
            *out = text.mid(p + 1, close - p - 2);
            p = close;
            return true;
        }
        int q = p;
        while (q < n && !stops.contains(text.at(q)))
            ++q;
        if (q >= n)
            return false;
        *out = text.mid(p, q - p);
        p = q;
        return true;
    };

    const int readStart = p;
    QString read;
    if (!command(QStringLiteral(",}>"), &read))
        return fail(readStart);
    replaceEscapedCharacters(read);
    QString pattern;
    const int open = int(read.indexOf(QLatin1Char('(')));
    if (open >= 0) {
        const int close = findEnclosedTerm(read, open, QLatin1Char('('), QLatin1Char(')'));
        if (close >= 0) {
            pattern = read.mid(open + 1, close - open - 2);
            read.truncate(open);
        }
    }

    QString write = read;
    if (p < n && text.at(p) == QLatin1Char(',')) {
        ++p;
        const int afterComma = p;
        if (p >= n || !command(QStringLiteral("}>"), &write))
            return fail(afterComma);
        replaceEscapedCharacters(write);
    }

    if (p < n && text.at(p) == QLatin1Char('}')) {
        ++p;
        if (p >= n)
            return fail(p);
    }
    if (p >= n || text.at(p) != QLatin1Char('>'))
        return fail(p);
    ++p;
    if (record(locator, p - commandsStart, SCRIPT_COMMAND))
        return p;

    // Access: a value with one access letter keeps only that command; then
    // the commands present give the access bits.
    int flags = hal.m_flags;
    if ((flags & VF_READ) && !(flags & VF_WRITE))
        write.clear();
    else if ((flags & VF_WRITE) && !(flags & VF_READ))
        read.clear();
    flags &= ~(VF_READ | VF_WRITE);
    if (!read.isEmpty())
        flags |= VF_READ;
    if (!write.isEmpty())
        flags |= VF_WRITE;
    hal.m_flags = flags;
    hal.m_readCommand = read;
    hal.m_writeCommand = write;
    hal.m_dataPattern = pattern;
    return p;
}

// ---- Applying to a value ------------------------------------------------------------------

int VNValue::decodeFormat(const QString& script, int pos)
{
    MutexTryLocker valueLock(&m_mutex, this);
    VNFullFormat format;
    VNFullHal hal;
    const int result = decodeFormat(this, script, pos, format, &hal, nullptr);
    if (result != pos) {
        // Also after an error: what was read is taken, the rest keeps the
        // record's start values.
        m_listLevel = format.m_listLevel;
        m_minimum = format.m_range.min;
        m_maximum = format.m_range.max;
        m_scale = format.m_scale;
        m_format = format.m_format;
        m_definedFormat = format.m_format;
        m_flags = format.m_flags;
        m_offset = format.m_offset;
        m_clamp = format.m_clamp;
        m_startState = format.m_startState;
    }
    return result;
}

int VNValue::decodeHalCommands(const QString& text, int pos)
{
    MutexTryLocker lock(&m_mutex, this);
    if (pos < 0 || pos >= text.size() || text.at(pos) != QLatin1Char('<') ||
        findEnclosedTerm(text, pos, QLatin1Char('<'), QLatin1Char('>')) < 0)
        return pos;
    VNFullHal hal;
    hal.m_hal = m_hal.data();
    hal.m_halFormat = m_halFormat;
    hal.m_flags = m_flags;
    hal.m_interval = m_interval;
    const int result = decodeHalCommands(this, text, pos, hal, nullptr);
    if (result > 0)
        loadHalParameters(&hal);
    return result;
}

void VNValue::loadHalParameters(VNFullHal* hal)
{
    if (!hal)
        return;
    MutexTryLocker lock(&m_mutex, this);
    VNSignalHal* previous = m_hal.data();
    setHal(hal->m_hal);
    VNSignalHal* current = m_hal.data();
    m_readCommand = hal->m_readCommand;
    m_writeCommand = hal->m_writeCommand;

    delete m_dataPattern;
    m_dataPattern = nullptr;
    if (previous && previous != current)
        disconnect(previous, &VNSignalHal::received, this, &VNValue::decodeHalData);
    if (!hal->m_dataPattern.isEmpty()) {
        m_dataPattern = new QRegularExpression(hal->m_dataPattern);
        // Direct: the announced text is passed by reference and the value
        // guards itself with its mutex.
        if (current)
            connect(current, &VNSignalHal::received, this, &VNValue::decodeHalData,
                    Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    m_halFormat = hal->m_halFormat;
    m_flags = hal->m_flags;
    setInterval(hal->m_interval);
}

int VNValue::decodeDescription(const QString& text, int pos)
{
    MutexTryLocker lock(&m_mutex, this);
    if (pos < 0 || pos > text.size())
        return -1;
    const VNHeadToken m = VNHeadScanner(text).name(pos);
    if (!m.hasMatch())
        return -1;
    m_flags = 0;
    m_readCommand.clear();
    m_writeCommand.clear();
    QObject::setObjectName(m.captured(2).trimmed());
    updateRegistration();

    int result = decodeFormat(text, int(m.capturedEnd(0)));
    if (result < 0)
        return -result;
    if (const VNFormat* format = m_format) {
        if (VNFormat* preferred = VNFormat::getDefaultFormat(format->getVariableTypeValue()))
            m_format = preferred;
    }
    result = decodeHalCommands(text, result);
    return std::abs(result);
}

// ---- Printers -------------------------------------------------------------------------------

QString VNValue::getFormatDescription(bool html)
{
    MutexTryLocker valueLock(&m_mutex, this);
    const VNFormat* format = m_format;
    const int flags = m_flags;

    // A derived format prints as its base name, then precision and letters,
    // then its bracket spec, the order the head grammar reads them in. A
    // spec the first bracket group cannot hold goes into a further group.
    QString name;
    QString spec;
    if (format) {
        name = format->getName();
        const qsizetype bracket = name.indexOf(QLatin1Char('['));
        if (format->isDerived() && bracket >= 0) {
            spec = name.mid(bracket);
            name.truncate(bracket);
            static const QRegularExpression unreadable(QStringLiteral(R"([\]\{\*\+\)])"));
            if (spec.size() >= 2 && spec.mid(1, spec.size() - 2).contains(unreadable))
                spec.prepend(QStringLiteral("[]"));
        }
    } else {
        name = ms_numberTypes.at((flags >> 8) & 3);
    }

    const int access = flags & (VF_READ | VF_WRITE);
    const bool oneAccess = access == VF_READ || access == VF_WRITE;
    const int type = flags & VF_TYPE;
    bool typeLetters = type != 0;
    if (format && format->isList() && type == VF_INTEGER)
        typeLetters = false;
    if (format && !format->isList() && type == VF_FLOAT)
        typeLetters = false;

    QString text;
    if (html)
        text += HTM_FORMAT;
    text += html ? name.toHtmlEscaped() : name;
    if (flags & VF_PRECISION)
        text += QString::number(flags & VF_PRECISION);
    if (oneAccess || typeLetters) {
        if (html)
            text += HTM_CLOSE + HTM_FORMOPT;
        text += QLatin1Char('|');
        if (oneAccess)
            text += QLatin1Char(access == VF_READ ? 'R' : 'W');
        if (typeLetters) {
            if (type & VF_INTEGER)
                text += QLatin1Char('I');
            if (type & VF_FLOAT)
                text += QLatin1Char('F');
            if (type & VF_H)
                text += QLatin1Char('H');
        }
    }
    text += html ? spec.toHtmlEscaped() : spec;
    if (html)
        text += HTM_CLOSE;
    return text;
}

QString VNValue::encodeFormat(bool html)
{
    MutexTryLocker valueLock(&m_mutex, this);
    const VNFormat* format = m_format;
    QString text = QLatin1Char('(') + getFormatDescription(html);
    if (!(m_minimum == -VNInfinity && m_maximum == VNInfinity)) {
        auto shown = [format](double x) { return format ? x * format->getScale() + format->getOffset() : x; };
        const QString limits = QLatin1Char('{') + gText(shown(m_minimum)) + QLatin1Char(',') +
                               gText(shown(m_maximum)) + QLatin1Char('}');
        text += html ? HTM_LIM + limits + HTM_CLOSE : limits;
    }
    if (m_scale != 1) {
        text += QLatin1Char('*');
        text += html ? HTM_SCAL + scaleText(m_scale) + HTM_CLOSE : scaleText(m_scale);
    }
    if (m_offset != 0) {
        text += QLatin1Char('+');
        text += html ? HTM_SCAL + gText(m_offset) + HTM_CLOSE : gText(m_offset);
    }
    text += QLatin1Char(')');
    return text;
}

QString VNValue::encodeHalCommands(bool brackets, bool html)
{
    MutexTryLocker lock(&m_mutex, this);
    const QString pattern = m_dataPattern ? m_dataPattern->pattern() : QString();
    const bool hasCommand = !m_readCommand.isEmpty() || !m_writeCommand.isEmpty() || !pattern.isEmpty();
    if (!hasCommand && m_interval == 0)
        return QString();

    // The read command carries the data pattern; the write command follows
    // a "," when it differs (also when there is no read command).
    QString commands;
    if (hasCommand) {
        QString read = m_readCommand;
        if (!pattern.isEmpty())
            read += QLatin1Char('(') + pattern + QLatin1Char(')');
        commands = escapeCommand(read, true);
        if (m_writeCommand != m_readCommand)
            commands += QLatin1Char(',') + escapeCommand(m_writeCommand, false);
    }
    if (!brackets && !html)
        return commands;

    // With an interval of 0 no name is printed: the part reads back as
    // commands for the current HAL.
    const VNSignalHal* hal = m_hal.data();
    const VNFormat* halFormat = m_halFormat;
    auto plain = [html](const QString& s) { return html ? s.toHtmlEscaped() : s; };
    QString head;
    if (m_interval != 0)
        head += plain(hal ? hal->objectName() : QStringLiteral("time"));
    if (halFormat) {
        const QString part = QLatin1Char('(') + plain(halFormat->getName()) + QLatin1Char(')');
        head += html ? HTM_FORMAT + part + HTM_CLOSE : part;
    }
    if (m_interval != 0)
        head += QLatin1Char('|') + QString::number(m_interval);

    QString text = html ? QStringLiteral("&lt;") : QStringLiteral("<");
    if (!head.isEmpty())
        text += html ? HTM_HAL + QStringLiteral("<b>") + head + QStringLiteral("</b>") + HTM_CLOSE : head;
    if (hasCommand) {
        // Commands right after the "<" would be read as a HAL name up to
        // their first "(": braces mark them as commands.
        const bool braces = m_interval != 0 || (!halFormat && commands.contains(QLatin1Char('(')));
        if (braces)
            text += QLatin1Char('{');
        text += html ? HTM_CMND + commands.toHtmlEscaped() + HTM_CLOSE : commands;
        if (braces)
            text += QLatin1Char('}');
    }
    text += html ? QStringLiteral("&gt;") : QStringLiteral(">");
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

QString VNValue::getDescription()
{
    MutexTryLocker lock(&m_mutex, this);
    QString name = objectName();
    // A name that begins with a prefix character reads back only behind a
    // blank (the reader trims it).
    static const QString prefixes = QStringLiteral("~+&%/\\");
    if (!name.isEmpty() && prefixes.contains(name.at(0)))
        name.prepend(QLatin1Char(' '));
    return name + encodeFormat(false) + encodeHalCommands(true, false) + QLatin1Char('=') + toString(nullptr);
}

// ---- Texts derived from the definition ---------------------------------------------------

QString VNValue::getMask()
{
    MutexTryLocker lock(&m_mutex, this);
    if ((m_flags & VF_TYPE) == 0)
        return QString();
    const VNFormat* format = m_format;
    double lo = m_minimum;
    double hi = m_maximum;
    int digits;
    if (format) {
        digits = format->getPrecision();
        lo = lo * format->getScale() + format->getOffset();
        hi = hi * format->getScale() + format->getOffset();
    } else {
        digits = (m_flags & VF_FLOAT) ? 4 : 0;
    }
    QString text;
    const double largest = std::fmax(std::fabs(lo), std::fabs(hi));
    if (std::isnan(lo) || std::isnan(hi) || !std::isfinite(largest)) {
        text = QStringLiteral("000000");
    } else {
        text = QString::number(largest, 'f', 0);
        for (QChar& c : text) {
            if (c.isDigit())
                c = QLatin1Char('0');
        }
    }
    if (lo < 0)
        text.prepend(QLatin1Char('#'));
    // A format's precision comes from its spec text and can be any number;
    // no double shows more decimals than the mask allows here.
    constexpr int maxDecimals = 32;
    if (digits > 0)
        text += QLatin1Char('.') + QString(std::min(digits, maxDecimals), QLatin1Char('0'));
    text += QStringLiteral(";_");
    return text;
}

QString VNValue::getRWFlags()
{
    MutexTryLocker lock(&m_mutex, this);
    const int access = m_flags & (VF_READ | VF_WRITE);
    if (access == VF_READ)
        return QStringLiteral("R");
    if (access == VF_WRITE)
        return QStringLiteral("W");
    return QStringLiteral("RW");
}

const QStringList* VNValue::getDecoder()
{
    MutexTryLocker lock(&m_mutex, this);
    const VNFormat* format = m_format;
    return format ? format->getList() : nullptr;
}

QStringList VNValue::getOptionsList(bool valid, VNFormat* format)
{
    MutexTryLocker lock(&m_mutex, this);
    if (!format)
        format = m_format;
    QStringList options;
    if (format && format->isList()) {
        if (!valid)
            return {G_RANDOM1, G_RANDOM2};
        if (const QStringList* items = format->getList())
            options = *items;
    } else if (m_flags & VF_TYPE) {
        options = getSampleNumbers(valid, format, (m_flags & VF_FLOAT) ? 6 : 0);
        if (!valid)
            return options;
    } else {
        if (!valid)
            return {QStringLiteral(" ")};
        options << G_RANDOM1 << G_RANDOM2;
    }
    if (!std::isnan(loadNumber(m_value))) {
        const QString current = format ? format->toString(loadNumber(m_value), false) : toString(nullptr);
        if (!current.isEmpty())
            options << current;
    }
    return options;
}

QStringList VNValue::getSampleNumbers(bool valid, VNFormat* format, int precision)
{
    MutexTryLocker lock(&m_mutex, this);
    double lo = m_minimum;
    double hi = m_maximum;
    if (precision == 0) {
        // Whole numbers are confined to 24 bits. A range wholly below zero
        // keeps its own upper bound, so that the samples stay inside it.
        constexpr double limit = 16777215;
        double floor;
        if (hi > limit) {
            hi = limit;
            floor = -limit;
        } else if (hi < 0) {
            floor = std::fmin(-limit, hi);
        } else {
            floor = -hi;
        }
        if (lo < floor)
            lo = floor;
    }
    auto write = [format, precision](double x) {
        return format ? format->toString(x, false) : QString::number(x, 'f', precision);
    };
    QStringList samples;
    if (valid) {
        double inner;
        if (hi == VNInfinity)
            inner = lo == -VNInfinity ? 0 : lo + 1;
        else if (lo == -VNInfinity)
            inner = hi - 1;
        else
            inner = (lo + hi) / 2;
        samples << write(lo) << write(hi) << write(inner);
    } else {
        if (std::isfinite(lo))
            samples << write(lo - 1);
        if (std::isfinite(hi))
            samples << write(hi + 1);
        samples << G_RANDOM1 << G_RANDOM2;
    }
    return samples;
}

} // namespace VNModel
