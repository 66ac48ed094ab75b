// The GPIB board's user library as this program uses it: thirteen calls, the
// bits of the status word they return, the settings ibconfig and ibask
// reach, and the end-of-string flags of ibeos. The program calls the library
// only through VNGpibLibrary::get(): the system's library when the build
// found it, otherwise a stand-in that finds no board; tests put a scripted
// board in place.
#pragma once

namespace VNModel {

namespace Gpib {

// Bits of the status word, lowest first.
enum Status : int {
    DCAS = 1 << 0,   // device clear received
    DTAS = 1 << 1,   // device trigger received
    LACS = 1 << 2,   // addressed to listen
    TACS = 1 << 3,   // addressed to talk
    ATN = 1 << 4,    // attention asserted
    CIC = 1 << 5,    // the board is controller in charge
    REM = 1 << 6,    // remote state
    LOK = 1 << 7,    // local lockout
    CMPL = 1 << 8,   // the last operation is complete
    EVENT = 1 << 9,
    SPOLL = 1 << 10,
    RQS = 1 << 11,
    SRQI = 1 << 12,
    END = 1 << 13,   // the transfer ended with EOI or the end-of-string byte
    TIMO = 1 << 14,
    ERR = 1 << 15,   // the call failed; the error code says why
};

// Settings of the board read with ibask; Timing is also set with ibconfig.
enum Option : int { Timing, PrimaryAddress, SecondaryAddress, Timeout, Eot, EosRead, EosWrite, EosChar };

// ibeos flags beside the end-of-string byte in the low eight bits: end a
// read at the byte, send EOI with it on writes.
constexpr int REOS = 0x0400;
constexpr int XEOS = 0x0800;

// Error code of an asynchronous transfer that was aborted.
constexpr int EABO = 6;
// Index of 300 microseconds in the library's time-out table.
constexpr int T300us = 4;
// T1 delay setting of 500 nanoseconds.
constexpr int T1Delay500ns = 2;

} // namespace Gpib

class VNGpibLibrary
{
public:
    virtual ~VNGpibLibrary() = default;

    virtual int ibfind(const char* name) = 0;
    virtual int ibonl(int ud, int online) = 0;
    virtual int ibconfig(int ud, int option, int value) = 0;
    virtual int ibask(int ud, int option, int* value) = 0;
    virtual int ibpad(int ud, int pad) = 0;
    virtual int ibsad(int ud, int sad) = 0;
    virtual int ibeos(int ud, int eos) = 0;
    virtual int ibwait(int ud, int mask) = 0;
    virtual int ibrda(int ud, void* buffer, long count) = 0;
    virtual int ibwrta(int ud, const void* buffer, long count) = 0;
    // Count and error of the calling thread's last call.
    virtual int threadIbcnt() = 0;
    virtual int threadIberr() = 0;
    virtual const char* errorString(int iberr) = 0;

    // The library in use.
    static VNGpibLibrary* get();
    // Puts library in place (not owned); null restores the system's.
    static void set(VNGpibLibrary* library);
};

} // namespace VNModel
