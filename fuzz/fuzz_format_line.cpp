// Format definition lines and number text from untrusted input: nothing may
// crash, loop or grow without bound. The formats a line defines are deleted
// after it, so that every input meets the registry the program starts with
// (looking a name up walks the whole registry).
#include "VNFormat.h"
#include "VNList.h"
#include "fuzzsupport.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using VNModel::VNFormat;
    using VNModel::VNList;
    if (size > 4096)
        return 0;
    const QString input = vnfuzz::text(data, size);
    const QList<VNFormat*> before = VNFormat::getFormatsByType(QString());
    const QSet<VNFormat*> known(before.cbegin(), before.cend());

    VNFormat* kelvin = VNFormat::getFormat(QStringLiteral("Kelvin"), VNFormat::s_noFormat);
    const double x = VNFormat::getUnscaledValue(input, kelvin);
    (void)kelvin->toString(x, true);
    (void)VNFormat::getInstance(input);

    // Newest first; a family member owned by another new format goes with it.
    // A list defined by a line keeps its items for the program's life (its
    // signals' values name them): they go here with the list.
    const QList<VNFormat*> after = VNFormat::getFormatsByType(QString());
    QList<VNFormat*> made;
    for (VNFormat* f : after)
        if (!known.contains(f) && !qobject_cast<VNFormat*>(f->parent()))
            made.prepend(f);
    for (VNFormat* f : made) {
        const QStringList* items = qobject_cast<VNList*>(f) ? f->getList() : nullptr;
        delete f;
        delete items;
    }
    return 0;
}
