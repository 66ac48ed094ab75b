// Restore points from untrusted bytes: the bytes describe a stick's restore
// point (entries of any names: files, directories, links to an outside
// canary), which is listed and reverted into a unit folder holding
// ".eng_pass", "smtp" and "hal_cfg" canaries. Whatever the point holds,
// nothing outside the configuration entries may change, the canaries stay,
// and a refused revert leaves the folder as it was.
#include "VNConstants.h"
#include "VNRestorePoint.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry below dir with its bytes (links as their targets), walked by
// the C library.
QMap<QString, QByteArray>* s_snapshot = nullptr;
size_t s_rootLength = 0;

int takeEntry(const char* entry, const struct stat* st, int kind, struct FTW*)
{
    const size_t length = std::strlen(entry);
    if (length <= s_rootLength)
        return 0;  // the top itself
    const QString rel = QFile::decodeName(QByteArray(entry + s_rootLength + 1));
    QByteArray bytes;
    if (kind == FTW_SL || kind == FTW_SLN) {
        char target[4096];
        const ssize_t n = readlink(entry, target, sizeof target);
        bytes = n >= 0 ? QByteArray(target, int(n)) : QByteArray("<unreadable link>");
    } else if (kind == FTW_D || kind == FTW_DNR) {
        bytes = "<dir>";
    } else if (S_ISREG(st->st_mode)) {
        bytes = get(QFile::decodeName(entry));
    } else {
        bytes = "<other>";
    }
    s_snapshot->insert(rel, bytes);
    return 0;
}

QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> all;
    const QByteArray top = QFile::encodeName(dir);
    s_snapshot = &all;
    s_rootLength = size_t(top.size());
    nftw(top.constData(), takeEntry, 16, FTW_PHYS);
    s_snapshot = nullptr;
    return all;
}

// Whether path lies in the tree below top without passing through a link
// (the tree is laid out through plain directories only: writing through a
// link the bytes made earlier would change the outside canary itself).
bool plainBelow(const QString& top, const QString& path)
{
    for (QString at = path; at.size() > top.size(); at = QFileInfo(at).path())
        if (QFileInfo(at).isSymLink())
            return false;
    return true;
}

bool allowed(const QString& rel)
{
    const QString top = rel.section(QLatin1Char('/'), 0, 0);
    if (top.startsWith(QLatin1Char('.')))
        return false;
    if (VNModel::configurationDirectories().contains(top.section(QStringLiteral(".old"), 0, 0)))
        return true;
    // Plain top-level files (and the kept "calvane.cfg.old").
    return !rel.contains(QLatin1Char('/')) && top != QLatin1String("smtp") && top != QLatin1String("hal_cfg");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 2 || size > 2048)
        return 0;
    static QTemporaryDir root;
    const QString point = root.filePath(QStringLiteral("stick/P_USB"));
    const QString unit = root.filePath(QStringLiteral("unit"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    // The unit folder is laid out again only after an input changed it (a
    // revert that was refused, or took nothing, leaves it as it was): its
    // layout and listing cost as much as the revert itself.
    static QMap<QString, QByteArray> pristine;
    static bool unitChanged = true;
    vnfuzz::removeTree(root.filePath(QStringLiteral("stick")));
    vnfuzz::removeTree(outside);
    put(outside + QStringLiteral("/canary"), "outside\n");
    if (unitChanged) {
        vnfuzz::removeTree(unit);
        put(unit + QStringLiteral("/.eng_pass"), "hash\n");
        put(unit + QStringLiteral("/smtp"), "server\n");
        put(unit + QStringLiteral("/hal_cfg/spi"), "spi\n");
        put(unit + QStringLiteral("/calvane.cfg"), "mode=temperature\n");
        put(unit + QStringLiteral("/model_cfg/units"), "live\n");
        pristine = snapshot(unit);
    }
    QDir().mkpath(point);

    // Lines "kind name": 0 file, 1 directory, 2 link to the canary, 3 link
    // to the outside folder; names may hold "/" (nested entries). Laying
    // out, copying and comparing the tree costs by the entry: the first 32
    // lines make the point (a real one holds a few configuration folders).
    const QStringList lines = vnfuzz::text(data, size).split(QLatin1Char('\n')).mid(0, 32);
    for (const QString& line : lines) {
        if (line.size() < 2 || line.contains(QChar(0)))
            continue;
        const QString name = line.mid(1);
        const QString path = QDir::cleanPath(point + QLatin1Char('/') + name);
        if (!path.startsWith(point + QLatin1Char('/')) || !plainBelow(point, path))
            continue;
        switch (line.at(0).unicode() % 4) {
        case 0:
            put(path, name.toUtf8());
            break;
        case 1:
            QDir().mkpath(path);
            break;
        case 2:
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile::link(outside + QStringLiteral("/canary"), path);
            break;
        default:
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile::link(outside, path);
            break;
        }
    }

    const QMap<QString, QByteArray>& before = pristine;
    const bool ok = VNModel::replaceConfiguration(point, unit, nullptr);
    const QMap<QString, QByteArray> after = snapshot(unit);
    unitChanged = after != before;
    if (get(outside + QStringLiteral("/canary")) != "outside\n")
        std::abort();
    for (const char* canary : {".eng_pass", "smtp", "hal_cfg/spi"})
        if (before.value(QLatin1String(canary)) != after.value(QLatin1String(canary)))
            std::abort();
    if (!ok && before != after)
        std::abort();
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value())
            continue;
        if (!allowed(it.key()))
            std::abort();
        // Nothing taken is a link.
        if (QFileInfo(unit + QLatin1Char('/') + it.key()).isSymLink())
            std::abort();
    }
    return 0;
}
