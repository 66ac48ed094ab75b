// Attribute files from untrusted input: loading must not crash, loop or grow
// without bound, and a file the set writes must read back into a set that
// writes the same file again.
#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "fuzzsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    static QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.cfg"));
    const QString first = dir.filePath(QStringLiteral("first.cfg"));
    const QString second = dir.filePath(QStringLiteral("second.cfg"));
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    // Each file is written anew: a file saved over an older one is first
    // copied aside (".old"), which cost a quarter of every input.
    QFile::remove(first);
    QFile::remove(second);

    const bool full = size > 0 && (data[0] & 1);
    auto set = std::make_unique<VNModel::VNAttributes>(nullptr, QStringLiteral("fz"), false);
    set->loadFromFile(input, full);
    if (!set->saveToFile(first, true))
        abort();

    // One line per member without a prefix, after the name line: no value
    // may add lines.
    int written = 0;
    bool comparable = true;
    for (VNModel::VNValue* member : set->members()) {
        written += member->hasPrefix() ? 0 : 1;
        // A signal's line comes back as an attribute.
        comparable = comparable && !qobject_cast<VNModel::VNAbstractSignal*>(member);
    }
    const QByteArray a = readAll(first);
    if (a.count('\n') != written + 1)
        abort();

    // What the set writes reads back, and after one pass (which settles
    // texts that the members' formats do not take) the file stays the same.
    auto roundTrip = [](const QString& from, const QString& to) {
        VNModel::VNAttributes copy(nullptr, QStringLiteral("fz"), false);
        QFile::remove(to);
        if (!copy.loadFromFile(from, true) || !copy.saveToFile(to, true))
            abort();
        return readAll(to);
    };
    const QByteArray b = roundTrip(first, second);
    // A file that read back into itself has settled already: reading it
    // once more would only repeat the pass just made (a third of the input).
    if (b == a)
        return 0;
    const QByteArray c = roundTrip(second, first);
    if (comparable && b != c) {
        fprintf(stderr, "second:\n%s\nthird:\n%s\n", b.toHex(' ').constData(), c.toHex(' ').constData());
        abort();
    }
    return 0;
}
