// The transfer block of remote file commands: the payload followed by its
// CRC-16/X-25 (low byte first), carried as lower-case hexadecimal text. The
// compressed form's payload is a 4-byte big-endian length of the plain data
// followed by a zlib stream.
#pragma once

#include <QByteArray>
#include <QString>

namespace VNModel {

class VNFileBlock
{
public:
    enum Result { Ok, TooShort, BadCheck };

    // Largest plain size a compressed payload may announce (and so expand
    // to): a larger claim is taken as a broken payload.
    static constexpr qsizetype MaxPlainSize = 256 * 1024 * 1024;

    // CRC-16/X-25: polynomial 0x1021 reflected, initial 0xFFFF, final XOR
    // 0xFFFF ("123456789" gives 0x906E).
    static quint16 crc(QByteArrayView bytes);

    // Payload and check as hexadecimal text.
    static QByteArray encode(QByteArrayView payload);
    // Hexadecimal digits of either case; every other character is skipped.
    // An odd count leaves the first digit alone as a low nibble.
    static QByteArray fromHex(QByteArrayView text);
    // Decodes a block: fewer than 4 bytes is TooShort, a check that does not
    // match the payload is BadCheck; on Ok the payload is stored.
    static Result decode(QByteArrayView text, QByteArray* payload);

    // The compressed payload of plain data (zlib at its default level).
    static QByteArray compress(QByteArrayView plain);
    // The plain data of a compressed payload; false when it is not one (bad
    // stream, length that does not match, trailing bytes, too large).
    static bool uncompress(QByteArrayView packed, QByteArray* plain);
};

} // namespace VNModel
