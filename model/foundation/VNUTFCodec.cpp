#include "VNUTFCodec.h"

#include "VNAsciiRun.h"

#include <cstring>

VNUTFCodec customCodec;

namespace {

// Non-characters: U+FDD0..U+FDEF and every code point ending in FFFE or FFFF.
inline bool isNonCharacter(uint uc)
{
    return (uc >= 0xFDD0 && uc <= 0xFDEF) || (uc & 0xFFFE) == 0xFFFE;
}

const uint kLastValidCodePoint = 0x10FFFF;

} // namespace

QByteArray VNUTFCodec::name() const
{
    return QByteArrayLiteral("VN-UTF-8");
}

QList<QByteArray> VNUTFCodec::aliases() const
{
    return {};
}

int VNUTFCodec::mibEnum() const
{
    return 106;
}

const VNUTFCodec& VNUTFCodec::instance()
{
    return customCodec;
}

QByteArray VNUTFCodec::toBytes(const QString& text)
{
    return instance().convertFromUnicode(text.constData(), int(text.size()), nullptr);
}

QString VNUTFCodec::fromBytes(const QByteArray& bytes)
{
    return instance().convertToUnicode(bytes.constData(), int(bytes.size()), nullptr);
}

QString VNUTFCodec::fromBytes(const char* bytes, int length)
{
    if (!bytes)
        return QString();
    if (length < 0)
        length = int(std::strlen(bytes));
    return instance().convertToUnicode(bytes, length, nullptr);
}

QByteArray VNUTFCodec::convertFromUnicode(const QChar* in, int length, ConverterState* state) const
{
    if (!in || length < 0)
        length = 0;

    uchar replacement = '?';
    bool writeHeader = false;
    int surrogateHigh = -1;
    if (state) {
        if (state->flags & ConvertInvalidToNull)
            replacement = 0;
        writeHeader = !(state->flags & IgnoreHeader);
        if (state->remainingChars)
            surrogateHigh = int(state->state_data[0]);
    }

    // Three bytes per unit, three for the byte-order mark, and one more when a
    // high surrogate is carried in: that surrogate's bytes (or its replacement
    // byte) are written for a unit of this call.
    QByteArray result;
    result.resize(qsizetype(3) * length + (writeHeader ? 3 : 0) + (surrogateHigh >= 0 ? 1 : 0));
    uchar* cursor = reinterpret_cast<uchar*>(result.data());

    if (writeHeader) {
        *cursor++ = 0xEF;
        *cursor++ = 0xBB;
        *cursor++ = 0xBF;
    }

    int invalid = 0;
    const QChar* ch = in;
    const QChar* const end = in + length;
    while (ch < end) {
        if (surrogateHigh < 0 && ch->unicode() < 0x80) {
            // Most text is ASCII: the whole run at once.
            const qsizetype run = VNAscii::copyRun(reinterpret_cast<const char16_t*>(ch), end - ch,
                                                   reinterpret_cast<char*>(cursor));
            cursor += run;
            ch += run;
            continue;
        }
        uint u = ch->unicode();
        if (surrogateHigh >= 0) {
            if (ch->isLowSurrogate()) {
                u = QChar::surrogateToUcs4(char16_t(surrogateHigh), char16_t(u));
                surrogateHigh = -1;
            } else {
                // A high surrogate without its low surrogate: one replacement
                // byte for the surrogate, and the unit that follows is then
                // converted on its own rather than dropped with it.
                *cursor++ = replacement;
                ++invalid;
                surrogateHigh = -1;
                continue;
            }
        } else if (ch->isLowSurrogate()) {
            *cursor++ = replacement;
            ++invalid;
            ++ch;
            continue;
        } else if (ch->isHighSurrogate()) {
            surrogateHigh = int(u);
            ++ch;
            continue;
        }

        if (u < 0x80) {
            *cursor++ = uchar(u);
        } else if (u == 0x03A9) {
            *cursor++ = 'R';
        } else if (u == 0x03BC) {
            *cursor++ = 0xB5;
        } else if (u < 0x0800) {
            *cursor++ = uchar(0xC0 | (u >> 6));
            *cursor++ = uchar(0x80 | (u & 0x3F));
        } else if (isNonCharacter(u)) {
            *cursor++ = replacement;
            ++invalid;
        } else if (u < 0x10000) {
            *cursor++ = uchar(0xE0 | (u >> 12));
            *cursor++ = uchar(0x80 | ((u >> 6) & 0x3F));
            *cursor++ = uchar(0x80 | (u & 0x3F));
        } else {
            *cursor++ = uchar(0xF0 | (u >> 18));
            *cursor++ = uchar(0x80 | ((u >> 12) & 0x3F));
            *cursor++ = uchar(0x80 | ((u >> 6) & 0x3F));
            *cursor++ = uchar(0x80 | (u & 0x3F));
        }
        ++ch;
    }

    if (state) {
        state->invalidChars += invalid;
        state->flags |= IgnoreHeader;
        state->remainingChars = 0;
        state->state_data[0] = 0;
        if (surrogateHigh >= 0) {
            // The text continues in the next call.
            state->remainingChars = 1;
            state->state_data[0] = uint(surrogateHigh);
        }
    } else if (surrogateHigh >= 0) {
        // A complete text that ends in a high surrogate: that surrogate is
        // invalid like any other unpaired one.
        *cursor++ = replacement;
    }

    result.truncate(cursor - reinterpret_cast<const uchar*>(result.constData()));
    return result;
}

QString VNUTFCodec::convertToUnicode(const char* in, int length, ConverterState* state) const
{
    QString result;
    convertToUnicode(&result, in, length, state);
    return result;
}

void VNUTFCodec::convertToUnicode(QString* target, const char* in, int length, ConverterState* state) const
{
    if (!target)
        return;
    if (!in || length < 0)
        length = 0;
    const uchar* chars = reinterpret_cast<const uchar*>(in);

    bool headerDone = false;
    char16_t replacement = QChar::ReplacementCharacter;
    int need = 0;
    uint uc = 0;
    uint minUc = 0;
    if (state) {
        if (state->flags & IgnoreHeader)
            headerDone = true;
        if (state->flags & ConvertInvalidToNull)
            replacement = QChar::Null;
        need = state->remainingChars;
        if (need) {
            uc = state->state_data[0];
            minUc = state->state_data[1];
        }
    }

    if (!headerDone && length > 3 && chars[0] == 0xEF && chars[1] == 0xBB && chars[2] == 0xBF) {
        chars += 3;
        length -= 3;
        headerDone = true;
    }

    // At most one character per byte, two for the four bytes of a surrogate
    // pair, and one extra when a sequence carried in from the previous call
    // breaks off (its replacement, then the breaking byte on its own).
    const qsizetype originalLength = target->size();
    target->resize(originalLength + need + length + 1);
    QChar* const start = target->data() + originalLength;
    QChar* qch = start;

    int invalid = 0;
    int error = -1; // lead byte of the open sequence; -1 when it came from the previous call
    for (int i = 0; i < length; ++i) {
        const uchar ch = chars[i];
        if (need) {
            if ((ch & 0xC0) == 0x80) {
                uc = (uc << 6) | (ch & 0x3F);
                --need;
                if (!need) {
                    if (!headerDone && uc == 0xFEFF) {
                        // a byte-order mark: dropped
                    } else if (uc > 0xFFFF && uc <= kLastValidCodePoint && !isNonCharacter(uc)) {
                        *qch++ = QChar(QChar::highSurrogate(uc));
                        *qch++ = QChar(QChar::lowSurrogate(uc));
                    } else if (uc < minUc || (uc >= 0xD800 && uc <= 0xDFFF) || isNonCharacter(uc)
                               || uc > kLastValidCodePoint) {
                        // overlong form, surrogate, non-character or out of range
                        *qch++ = QChar(replacement);
                        ++invalid;
                    } else {
                        *qch++ = QChar(char16_t(uc));
                    }
                    headerDone = true;
                }
            } else {
                // The sequence breaks off: one replacement, then go on with
                // the byte after its lead byte.
                *qch++ = QChar(replacement);
                ++invalid;
                need = 0;
                i = error;
            }
            continue;
        }

        if (ch < 0x80) {
            // Most text is ASCII: the whole run at once.
            int end = i + 1;
            while (end < length && chars[end] < 0x80)
                ++end;
            for (; i < end; ++i)
                *qch++ = QChar(char16_t(chars[i]));
            --i;
            headerDone = true;
        } else if (ch == 0xB5) {
            *qch++ = QChar(char16_t(0x03BC));
            headerDone = true;
        } else if ((ch & 0xE0) == 0xC0) {
            uc = ch & 0x1F;
            need = 1;
            error = i;
            minUc = 0x80;
            headerDone = true;
        } else if ((ch & 0xF0) == 0xE0) {
            // the header state stays: a byte-order mark starts this way
            uc = ch & 0x0F;
            need = 2;
            error = i;
            minUc = 0x800;
        } else if ((ch & 0xF8) == 0xF0) {
            uc = ch & 0x07;
            need = 3;
            error = i;
            minUc = 0x10000;
            headerDone = true;
        } else {
            *qch++ = QChar(replacement);
            ++invalid;
            headerDone = true;
        }
    }

    if (!state && need > 0) {
        // The text ends inside a sequence: one replacement for each of its bytes.
        for (int i = qMax(error, 0); i < length; ++i) {
            *qch++ = QChar(replacement);
            ++invalid;
        }
    }

    Q_ASSERT(qch - start <= target->size() - originalLength);
    target->truncate(originalLength + (qch - start));

    if (state) {
        state->invalidChars += invalid;
        state->remainingChars = need;
        if (headerDone)
            state->flags |= IgnoreHeader;
        state->state_data[0] = need ? uc : 0;
        state->state_data[1] = need ? minUc : 0;
    }
}
