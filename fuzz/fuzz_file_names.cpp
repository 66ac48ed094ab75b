// Names of the touch file browser from untrusted bytes: a typed name, and a
// folder holding entries of those names (files, links to inside and to
// outside). Whatever the name rules accept, the path to save to or delete
// must lie in the folder, and Delete must never remove anything outside it.
#include "VNFileDialog.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

void touch(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 2 || size > 512)
        return 0;
    static QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("folder"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QDir().mkpath(outside);
    const QString guard = outside + QStringLiteral("/keep");
    touch(guard);

    // The first byte picks what the folder holds under the typed name.
    const unsigned kind = data[0] % 4;
    const QString name = vnfuzz::text(data + 1, size - 1);
    const QString entry = folder + QLatin1Char('/') + name;
    if (!name.contains(QLatin1Char('/')) && !name.contains(QChar(0))) {
        if (kind == 1)
            touch(entry);
        else if (kind == 2)
            QFile::link(guard, entry);
        else if (kind == 3)
            QFile::link(outside, entry);
    }

    const QDir dir(folder);
    const QString path = VNGui::VNFileDialog::pathInside(dir, name);
    if (!path.isEmpty()) {
        if (!VNGui::VNFileDialog::isValidFileName(name))
            std::abort();
        const QFileInfo info(path);
        const QString where = info.exists() ? QFileInfo(info.canonicalFilePath()).absolutePath()
                                            : QFileInfo(path).absolutePath();
        if (QDir(where).canonicalPath() != dir.canonicalPath())
            std::abort();
        // What Delete removes.
        QFile::remove(path);
    }
    if (!QFile::exists(guard) || !QDir(outside).exists())
        std::abort();
    return 0;
}
