/*
 * Turns file data into checked hexadecimal text and back, with an optional zlib layer beneath.
 * encode writes the payload and the check from crc as digits; decode reads them through fromHex
 * and hands the payload over once the check agrees. compress and uncompress do not call the other
 * methods, so data that uses both layers is compressed before encode and uncompressed after
 * decode. No state is kept between calls.
 */
#include "VNFileBlock.h"

#include <zlib.h>

namespace VNModel {

quint16 VNFileBlock::crc(QByteArrayView bytes)
{
    quint16 c = 0xFFFF;
    for (char ch : bytes) {
        // Without the cast a byte of 0x80 or more could be sign-extended and disturb the high half
        // of the register.
        c ^= static_cast<quint8>(ch);
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? static_cast<quint16>((c >> 1) ^ 0x8408) : static_cast<quint16>(c >> 1);
    }
    return static_cast<quint16>(~c);
}

QByteArray VNFileBlock::encode(QByteArrayView payload)
{
    static const char digits[] = "0123456789abcdef";
    const quint16 check = crc(payload);
    // Two digits for each payload byte and four for the check: 3 bytes give 10 characters.
    QByteArray out(payload.size() * 2 + 4, Qt::Uninitialized);
    char* p = out.data();
    auto put = [&p](quint8 b) {
        *p++ = digits[b >> 4];
        *p++ = digits[b & 0xF];
    };
    for (char ch : payload)
        put(static_cast<quint8>(ch));
    // Low byte first, as decode expects: a check of 0x906E ends the text with "6e90".
    put(static_cast<quint8>(check & 0xFF));
    put(static_cast<quint8>(check >> 8));
    return out;
}

QByteArray VNFileBlock::fromHex(QByteArrayView text)
{
    // Walks backwards, so that with an odd count the first digit is the one
    // left alone.
    QByteArray out((text.size() + 1) / 2, Qt::Uninitialized);
    char* end = out.data() + out.size();
    char* p = end;
    bool odd = true;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // A low digit opens a new byte and the next digit fills its high half. "abc" gives 0x0C,
        // then 0xBC, then 0x0A, so the result is 0A BC.
        if (odd) {
            *--p = static_cast<char>(v);
            odd = false;
        } else {
            *p = static_cast<char>(*p | (v << 4));
            odd = true;
        }
    }
    // Skipped characters leave unused room at the front: "0a 1b" reserves 3 bytes and fills 2, so
    // one is removed.
    out.remove(0, p - out.data());
    return out;
}

VNFileBlock::Result VNFileBlock::decode(QByteArrayView text, QByteArray* payload)
{
    QByteArray bytes = fromHex(text);
    if (bytes.size() < 4)
        return TooShort;
    const qsizetype n = bytes.size() - 2;
    const quint16 sent = static_cast<quint16>(static_cast<quint8>(bytes[n]) | (static_cast<quint8>(bytes[n + 1]) << 8));
    bytes.truncate(n);
    if (crc(bytes) != sent)
        return BadCheck;
    *payload = std::move(bytes);
    return Ok;
}

QByteArray VNFileBlock::compress(QByteArrayView plain)
{
    // Worst-case room for the stream; compress2 replaces this value with the length it wrote,
    // which the truncation relies on.
    uLongf bound = compressBound(static_cast<uLong>(plain.size()));
    QByteArray out(static_cast<qsizetype>(bound) + 4, Qt::Uninitialized);
    const quint32 n = static_cast<quint32>(plain.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    if (::compress2(reinterpret_cast<Bytef*>(out.data() + 4), &bound, reinterpret_cast<const Bytef*>(plain.data()),
                    static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    out.truncate(static_cast<qsizetype>(bound) + 4);
    return out;
}

bool VNFileBlock::uncompress(QByteArrayView packed, QByteArray* plain)
{
    if (packed.size() < 4)
        return false;
    const quint32 n = (quint32(quint8(packed[0])) << 24) | (quint32(quint8(packed[1])) << 16) |
                      (quint32(quint8(packed[2])) << 8) | quint32(quint8(packed[3]));
    // Tested before the allocation, so a false length cannot claim a huge buffer.
    if (n > static_cast<quint32>(MaxPlainSize))
        return false;
    if (n == 0 && packed.size() == 4) {  // Qt writes empty data as the length alone
        plain->clear();
        return true;
    }
    QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(packed.data() + 4));
    z.avail_in = static_cast<uInt>(packed.size() - 4);
    // One spare byte shows whether the stream holds more than it announced.
    char spare = 0;
    z.next_out = reinterpret_cast<Bytef*>(n ? out.data() : &spare);
    z.avail_out = n ? n : 1;
    int rc = inflate(&z, Z_FINISH);
    // The output may be full before inflate has seen the stream's end. The second call lets it
    // finish; an extra byte lands in spare and makes total_out n + 1, which fails the test below.
    if (rc == Z_BUF_ERROR && n && z.avail_out == 0) {
        z.next_out = reinterpret_cast<Bytef*>(&spare);
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
    }
    const bool ok = rc == Z_STREAM_END && z.total_out == n && z.avail_in == 0;
    inflateEnd(&z);
    if (!ok)
        return false;
    *plain = std::move(out);
    return true;
}

} // namespace VNModel
