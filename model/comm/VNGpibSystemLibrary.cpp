// The system's GPIB user library behind VNGpibLibrary; built only when CMake
// found the library and its header.
#include "VNGpibLibrary.h"

#ifdef VN_HAVE_GPIB_LIBRARY

#include <gpib/ib.h>

namespace VNModel {

namespace {

// The library's status bits in the order of Gpib::Status (bit i there).
const int kStatusBits[16] = {DCAS, DTAS, LACS, TACS, ATN, CIC, REM, LOK, CMPL, EVENT, SPOLL, RQS, SRQI, END, TIMO, ERR};
// The library's codes for Gpib::Option, for ibask.
const int kAskOptions[8] = {IbaTIMING, IbaPAD, IbaSAD, IbaTMO, IbaEOT, IbaEOSrd, IbaEOSwrt, IbaEOSchar};

// Our ERR bit (the names of our status bits may be taken by the library's).
constexpr int kErr = 1 << 15;

int toStatus(int libraryStatus)
{
    int status = 0;
    for (int i = 0; i < 16; ++i)
        if (libraryStatus & kStatusBits[i])
            status |= 1 << i;
    return status;
}

int fromStatusMask(int mask)
{
    int libraryMask = 0;
    for (int i = 0; i < 16; ++i)
        if (mask & (1 << i))
            libraryMask |= kStatusBits[i];
    return libraryMask;
}

class SystemGpibLibrary : public VNGpibLibrary
{
public:
    int ibfind(const char* name) override { return ::ibfind(name); }
    int ibonl(int ud, int online) override { return toStatus(::ibonl(ud, online)); }
    int ibconfig(int ud, int option, int value) override
    {
        // Only the timing (option 0) is ever configured.
        return option == 0 ? toStatus(::ibconfig(ud, IbcTIMING, value)) : kErr;
    }
    int ibask(int ud, int option, int* value) override
    {
        if (option < 0 || option >= 8)
            return kErr;
        return toStatus(::ibask(ud, kAskOptions[option], value));
    }
    int ibpad(int ud, int pad) override { return toStatus(::ibpad(ud, pad)); }
    int ibsad(int ud, int sad) override { return toStatus(::ibsad(ud, sad)); }
    int ibeos(int ud, int eos) override
    {
        const int flags = (eos & 0xff) | ((eos & 0x0400) ? REOS : 0) | ((eos & 0x0800) ? XEOS : 0);
        return toStatus(::ibeos(ud, flags));
    }
    int ibwait(int ud, int mask) override { return toStatus(::ibwait(ud, fromStatusMask(mask))); }
    int ibrda(int ud, void* buffer, long count) override { return toStatus(::ibrda(ud, buffer, count)); }
    int ibwrta(int ud, const void* buffer, long count) override { return toStatus(::ibwrta(ud, buffer, count)); }
    int threadIbcnt() override { return ::ThreadIbcnt(); }
    int threadIberr() override { return ::ThreadIberr(); }
    const char* errorString(int iberr) override { return ::gpib_error_string(iberr); }
};

} // namespace

VNGpibLibrary* systemGpibLibrary()
{
    static SystemGpibLibrary library;
    return &library;
}

} // namespace VNModel

#endif
