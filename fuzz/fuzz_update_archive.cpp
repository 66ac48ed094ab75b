// Any bytes as an application update archive: the member check, then the
// unpacking into a temporary root. Whatever the archive holds, nothing is
// written outside the root (a directory beside it, and a file there that a
// link in the root points at, must stay as they were), and an archive that
// is refused or fails to unpack leaves nothing in the root.
#include "fuzzsupport.h"

#include "VNFirmwareUpdater.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using VNModel::VNFirmwareUpdater;

namespace {

QTemporaryDir* s_sandbox = nullptr;

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int entries(const QString& dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (!s_sandbox) {
        s_sandbox = new QTemporaryDir;
        QDir(s_sandbox->path()).mkpath(QStringLiteral("outside"));
        QFile guard(s_sandbox->filePath(QStringLiteral("outside/guard")));
        if (guard.open(QIODevice::WriteOnly))
            guard.write("guard");
    }
    const QString root = s_sandbox->filePath(QStringLiteral("root"));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    // A link on disk in the root toward the outside: unpacking must not
    // write through it.
    QFile::link(s_sandbox->filePath(QStringLiteral("outside")), root + QStringLiteral("/out"));
    const QString archive = s_sandbox->filePath(QStringLiteral("x_calvane_update.tar"));
    QFile f(archive);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();

    QString why;
    const bool accepted = VNFirmwareUpdater::checkArchive(archive, &why);
    const bool unpacked = VNFirmwareUpdater::extractArchive(archive, root, &why);
    if (unpacked && !accepted)
        std::abort();
    if (!unpacked && entries(root) != 1)
        std::abort();  // a refused or failed archive left something behind
    if (read(s_sandbox->filePath(QStringLiteral("outside/guard"))) != "guard" ||
        entries(s_sandbox->filePath(QStringLiteral("outside"))) != 1)
        std::abort();
    QDir sandbox(s_sandbox->path());
    if (sandbox.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() != 3)
        std::abort();  // only root, outside and the archive
    return 0;
}
