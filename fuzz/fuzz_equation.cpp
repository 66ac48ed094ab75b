// Equation text from untrusted input: whatever parses must print, and the
// print must parse back to the same chain and print the same again.
#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace VNModel;

namespace {

void makeSignals()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    for (const char* name : {"fz.T", "fz.P", "fz.H"})
        (void)new VNAbstractSignal(nullptr, QLatin1String(name), QStringLiteral("Float"), QString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 512)
        return 0;
    makeSignals();
    const QString text = vnfuzz::text(data, size);

    std::unique_ptr<VNBasicTerm> first(new VNAdvancedTerm(nullptr));
    const int end = first->Decode(text, 0, nullptr, nullptr);
    if (end <= 0 || end != text.size())
        return 0;
    (void)first->value(0, 1.5);
    const QString printed = first->getEquation(false, false);

    std::unique_ptr<VNBasicTerm> second(new VNAdvancedTerm(nullptr));
    const int end2 = second->Decode(printed, 0, nullptr, nullptr);
    const QString reprinted = second->getEquation(false, false);
    if (end2 != printed.size() || reprinted != printed || second->isEquivalent(first.get(), false) != 3) {
        std::fprintf(stderr, "round trip differs:\n  input   %s\n  printed %s\n  again   %s\n",
                     VN_CSTR(text), VN_CSTR(printed), VN_CSTR(reprinted));
        std::abort();
    }
    return 0;
}
