// Interface definition text: reading it must not crash, and a table written
// with saveToFile reads back the same whenever its texts can be written
// (no "," or "=" anywhere, no "\" and no line breaks in keys, no value
// starting with "+", nothing the codec writes differently).
#include "VNAbstractInterface.h"
#include "fuzzsupport.h"

#include <QTemporaryDir>
#include <cstdlib>

using namespace VNModel;

namespace {

bool writable(const QHash<QString, QString>& table)
{
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        for (const QString& t : {it.key(), it.value()}) {
            if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('=')) || t.contains(QLatin1Char('\\')))
                return false;
            // The program's codec writes the ohm sign as "R".
            if (VNUTFCodec::fromBytes(VNUTFCodec::toBytes(t)) != t)
                return false;
        }
        if (it.key().contains(QLatin1Char('\n')) || it.key().contains(QLatin1Char('\r')) ||
            it.value().startsWith(QLatin1Char('+')) || it.key().isEmpty())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    static QTemporaryDir dir;
    QHash<QString, QString> table = VNAbstractInterface::parseDefinition(vnfuzz::text(data, size));
    // Only the bare kind: the others open sockets, threads or devices.
    table.insert(QStringLiteral("interface"), QStringLiteral("Local"));
    VNAbstractInterface* made = VNAbstractInterface::getInstance(QStringLiteral("fuzz"), &table);
    const QString path = dir.filePath(QStringLiteral("definition"));
    if (!made->saveToFile(path))
        std::abort();
    if (writable(made->parameters())) {
        VNAbstractInterface* again = VNAbstractInterface::loadFromFile(path);
        if (!again || again->parameters() != made->parameters())
            std::abort();
        delete again;
    }
    delete made;
    return 0;
}
