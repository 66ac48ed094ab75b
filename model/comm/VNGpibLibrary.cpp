/*
 * Gives callers one shared GPIB library object: the one installed with set(), or else the
 * system's, for which a build without a library substitutes an object that fails each call.
 */
#include "VNGpibLibrary.h"

#include <atomic>

namespace VNModel {

// The system's library, when this build has it (VNGpibSystemLibrary.cpp).
VNGpibLibrary* systemGpibLibrary();

namespace {

// Stands in where the build has no GPIB library: there is no board.
class NoGpibLibrary : public VNGpibLibrary
{
public:
    // Callers test for a negative descriptor first, so detection and opening stop here.
    int ibfind(const char*) override { return -1; }
    int ibonl(int, int) override { return Gpib::ERR; }
    int ibconfig(int, int, int) override { return Gpib::ERR; }
    int ibask(int, int, int* value) override
    {
        // Gives the caller a defined value even though the call fails.
        if (value)
            *value = 0;
        return Gpib::ERR;
    }
    int ibpad(int, int) override { return Gpib::ERR; }
    int ibsad(int, int) override { return Gpib::ERR; }
    int ibeos(int, int) override { return Gpib::ERR; }
    int ibwait(int, int) override { return Gpib::ERR; }
    int ibrda(int, void*, long) override { return Gpib::ERR; }
    int ibwrta(int, const void*, long) override { return Gpib::ERR; }
    int threadIbcnt() override { return 0; }
    int threadIberr() override { return 7; }
    const char* errorString(int) override { return "no GPIB library in this build"; }
};

std::atomic<VNGpibLibrary*> s_library{nullptr};

} // namespace

#ifndef VN_HAVE_GPIB_LIBRARY
VNGpibLibrary* systemGpibLibrary()
{
    static NoGpibLibrary none;
    return &none;
}
#endif

VNGpibLibrary* VNGpibLibrary::get()
{
    VNGpibLibrary* library = s_library.load();
    return library ? library : systemGpibLibrary();
}

// Ownership stays with the caller, and null restores the default. Don't switch while a bus loop
// runs: it keeps the pointer it fetched at its start, whereas updateState() fetches anew.
void VNGpibLibrary::set(VNGpibLibrary* library)
{
    s_library.store(library);
}

} // namespace VNModel
