// Format definition lines and number text from untrusted input: nothing may
// crash, loop or grow without bound.
#include "VNFormat.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString input = vnfuzz::text(data, size);
    VNModel::VNFormat* kelvin = VNModel::VNFormat::getFormat(QStringLiteral("Kelvin"), VNModel::VNFormat::s_noFormat);
    const double x = VNModel::VNFormat::getUnscaledValue(input, kelvin);
    (void)kelvin->toString(x, true);
    (void)VNModel::VNFormat::getInstance(input);
    return 0;
}
