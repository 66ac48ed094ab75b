#pragma once
// Text is nearly all plain ASCII: runs of it are checked and copied eight
// UTF-16 units at a time, in vector registers where the processor has them
// (GCC and Clang vector types: SSE2 here, NEON on the board).
#include <QtGlobal>

#include <cstring>

namespace VNAscii {

using Units8 = quint16 __attribute__((vector_size(16)));
using Mask8 = qint16 __attribute__((vector_size(16)));  // a comparison's lanes
using Bytes8 = quint8 __attribute__((vector_size(8)));
constexpr qsizetype Block = 8;

inline Units8 loadUnits(const char16_t* in)
{
    Units8 v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

inline bool anyLane(Mask8 mask)
{
    quint64 halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

inline void storeBytes(char* out, Units8 v)
{
    const Bytes8 bytes = __builtin_convertvector(v, Bytes8);
    std::memcpy(out, &bytes, sizeof bytes);
}

// Copies the leading run of ASCII units of in[0, n) to out as bytes; how many.
inline qsizetype copyRun(const char16_t* in, qsizetype n, char* out)
{
    qsizetype i = 0;
    for (; i + Block <= n; i += Block) {
        const Units8 v = loadUnits(in + i);
        if (anyLane(v >= quint16(0x80)))
            break;
        storeBytes(out + i, v);
    }
    while (i < n && in[i] < 0x80) {
        out[i] = char(in[i]);
        ++i;
    }
    return i;
}

} // namespace VNAscii
