/*
 * Saves a unit's configuration as a restore point and later puts one back over the live files.
 * Both directions first build a full copy in a hidden staging directory and then move it into
 * place by rename, so a failed copy leaves the existing data as it was. isTakenEntry() is the
 * filter shared by copying, listing and checking. A revert runs checkRestorePoint(), stages, swaps
 * entry by entry, and on failure undoes the finished swaps. No state is held in memory between
 * calls; everything lives in the directory tree.
 */
#include "VNRestorePoint.h"

#include "VNConstants.h"
#include "VNFileManager.h"
#include "VNFileWrite.h"
#include "VNScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace VNModel {

// The leading dot keeps a leftover staging directory out of copies, since isTakenEntry() rejects
// hidden names, and saveRestorePoint() refuses such names as targets.
const char RESTORE_STAGING_PREFIX[] = ".staging-";

namespace {

// Compared with the bare file name at every depth, so a directory of this name inside a
// configuration directory is left out with all it holds.
const QStringList NEVER_TAKEN = {QStringLiteral("smtp"), QStringLiteral("hal_cfg")};

bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// An entry a restore point may hold: no link, not hidden, not excluded.
bool isTakenEntry(const QFileInfo& info)
{
    return !info.isSymLink() && !info.fileName().startsWith(QLatin1Char('.')) &&
           !NEVER_TAKEN.contains(info.fileName());
}

// A plain copy, synced, with the size checked.
bool copyChecked(const QString& source, const QString& destination)
{
    // On failure a partial destination stays behind; the callers discard the whole staging
    // directory.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    qint64 copied = 0;
    // Reads at most 65536 bytes at a time: a file of 150000 bytes goes over as 65536, 65536 and
    // 18928.
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // read() returns an empty array both at the end and on an error, so only error() tells
        // them apart.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return false;
        if (out.write(chunk) != chunk.size())
            return false;
        copied += chunk.size();
    }
    // flush() hands QFile's own buffer to the system and fsync() forces it to disk; without the
    // flush, fsync() would miss the buffered bytes.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return false;
    return copied == in.size();
}

// Copies the tree: directories and regular files only, no links, no hidden
// entries; false at the first failure.
bool copyTree(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target))
        return false;
    const QDir from(source);
    // System also lists dangling links, sockets and pipes. Links fall to isTakenEntry(); the
    // others are neither directory nor file below and are skipped without failing the copy.
    const auto entries = from.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (!isTakenEntry(info))
            continue;
        const QString to = QDir(target).filePath(info.fileName());
        if (info.isDir()) {
            if (!copyTree(info.filePath(), to))
                return false;
        } else if (info.isFile()) {
            if (!copyChecked(info.filePath(), to))
                return false;
        }
    }
    return true;
}

// Removes a tree in-process (no shell); false when something stayed.
bool removeTree(const QString& path)
{
    QFileInfo info(path);
    // exists() follows links and is false for a dangling one, which still has to be removed. A
    // path with nothing there counts as success.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a directory is itself removed here, leaving the directory it points to alone.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

// What a revert takes from source: the configuration directories present,
// "calvane.cfg" and the plain top-level files.
QStringList takenEntries(const QString& source)
{
    QStringList names;
    const QDir from(source);
    for (const QString& dir : configurationDirectories()) {
        const QFileInfo info(from.filePath(dir));
        if (info.isDir() && !info.isSymLink())
            names << dir;
    }
    const auto files = from.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : files)
        if (info.isFile() && isTakenEntry(info) && !names.contains(info.fileName()))
            names << info.fileName();
    return names;
}

// The files below dir that a copy takes, as paths relative to base.
void listTakenFiles(const QDir& base, const QString& dir, QStringList* files)
{
    // Walks with the same filter as copyTree(), so the list matches what is copied. Empty
    // directories are copied but do not appear in it.
    const auto entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (!isTakenEntry(info))
            continue;
        if (info.isDir())
            listTakenFiles(base, info.filePath(), files);
        else if (info.isFile())
            *files << base.relativeFilePath(info.absoluteFilePath());
    }
}

bool checkReadable(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return true;  // links are never taken
    if (info.isDir()) {
        const QDir dir(path);
        // A directory needs read permission to be listed and execute permission to reach its
        // entries.
        if (!info.isReadable() || !info.isExecutable())
            return false;
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QFileInfo& e : entries)
            if (isTakenEntry(e) && !checkReadable(e.filePath()))
                return false;
        return true;
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly);
}

} // namespace

// Besides naming what is saved and reverted, membership here decides in replaceConfiguration()
// that the replaced entry keeps its ".old" copy.
QStringList configurationDirectories()
{
    return {VNFileManager::MODEL_STORAGE_DIR, VNFileManager::MAGCFG_STORAGE_DIR, VNFileManager::CALIB_STORAGE_DIR,
            VNFileManager::PID_STORAGE_DIR, VNFileManager::SWEEP_STORAGE_DIR};
}

bool copyFileAtomically(const QString& source, const QString& destination)
{
    return QFileInfo(source).isFile() && replaceFileWithCopy(source, destination);
}

bool saveRestorePoint(const QString& database, const QString& target, const QStringList& extraFiles)
{
    const QFileInfo place(target);
    const QString name = place.fileName();
    // A target ending in a slash has an empty file name and is refused.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return false;
    const QDir parent = place.absoluteDir();
    if (!QDir().mkpath(parent.path()))
        return false;
    const QString staging = parent.filePath(QLatin1String(RESTORE_STAGING_PREFIX) + name);
    // Leftovers of an interrupted save must go first, as copyTree() adds to an existing directory
    // and would mix them into the new point.
    removeTree(staging);
    const QDir from(database.isEmpty() ? QDir::currentPath() : database);
    bool ok = QDir().mkpath(staging);
    for (const QString& dir : configurationDirectories()) {
        if (!ok)
            break;
        const QFileInfo info(from.filePath(dir));
        if (info.isDir() && !info.isSymLink())
            ok = copyTree(info.filePath(), QDir(staging).filePath(dir));
    }
    // A missing configuration directory is skipped above, but without this file the save fails.
    ok = ok && copyChecked(from.filePath(MANAGER_CONFIG_FILE), QDir(staging).filePath(MANAGER_CONFIG_FILE));
    for (const QString& file : extraFiles) {
        if (!ok)
            break;
        const QFileInfo info(from.filePath(file));
        // Extra files are top-level names; one with a slash, a missing one or an excluded one is
        // passed over without failing the save.
        if (file.contains(QLatin1Char('/')) || !info.isFile() || !isTakenEntry(info))
            continue;
        ok = copyChecked(info.filePath(), QDir(staging).filePath(file));
    }
    // A same-named restore point is replaced only now.
    if (ok && QFileInfo::exists(target))
        ok = removeTree(target);
    // QDir::rename() does not overwrite, hence the removal before it. Staging sits beside the
    // target, so the point appears whole in one step.
    if (ok)
        ok = QDir().rename(staging, target);
    if (!ok)
        removeTree(staging);
    return ok;
}

QStringList restorePointFiles(const QString& source)
{
    // Made absolute because the listed paths are cut relative to it: with source /p, the file
    // /p/a/b.txt becomes "a/b.txt".
    const QDir from(QFileInfo(source).absoluteFilePath());
    QStringList files;
    for (const QString& entry : takenEntries(source)) {
        const QFileInfo info(from.filePath(entry));
        if (info.isDir())
            listTakenFiles(from, info.absoluteFilePath(), &files);
        else if (!entry.endsWith(QLatin1String(".old")))  // never over a kept copy
            files << entry;
    }
    return files;
}

bool checkRestorePoint(const QString& source, QString* why)
{
    const QDir from(source);
    const QFileInfo model(from.filePath(VNFileManager::MODEL_STORAGE_DIR));
    const QFileInfo cfg(from.filePath(MANAGER_CONFIG_FILE));
    if (!from.exists())
        return fail(why, QStringLiteral("The restore point is not there."));
    // Only these two entries are required; the other configuration directories may be absent.
    if (!model.isDir() || model.isSymLink() || !cfg.isFile() || cfg.isSymLink())
        return fail(why, QStringLiteral("The restore point is incomplete."));
    for (const QString& entry : takenEntries(source))
        if (!checkReadable(from.filePath(entry)))
            return fail(why, QStringLiteral("The restore point cannot be read."));
    return true;
}

bool replaceConfiguration(const QString& source, const QString& target, QString* why)
{
    if (!checkRestorePoint(source, why))
        return false;
    const QDir into(target);
    // Staged inside the target so that each swap is a rename within one tree instead of a copy.
    const QString staging = into.filePath(QStringLiteral("%1revert").arg(QLatin1String(RESTORE_STAGING_PREFIX)));
    removeTree(staging);
    if (!QDir().mkpath(staging))
        return fail(why, QStringLiteral("The configuration could not be staged."));
    // A plain file of the point never takes the place of a directory of the
    // unit (its logs, its restore points) nor of a kept ".old" copy.
    QStringList entries;
    for (const QString& entry : takenEntries(source)) {
        const bool plain = !configurationDirectories().contains(entry) && entry != MANAGER_CONFIG_FILE;
        const QFileInfo live(into.filePath(entry));
        if (plain && (entry.endsWith(QLatin1String(".old")) || live.isDir() || live.isSymLink()))
            continue;
        entries << entry;
    }
    const QDir from(source);
    // Everything is copied before the first live entry moves, so an unreadable file or a full disk
    // ends the revert with the configuration unchanged.
    for (const QString& entry : entries) {
        const QFileInfo info(from.filePath(entry));
        const QString to = QDir(staging).filePath(entry);
        if (!(info.isDir() ? copyTree(info.filePath(), to) : copyChecked(info.filePath(), to))) {
            removeTree(staging);
            return fail(why, QStringLiteral("The configuration could not be staged."));
        }
    }
    // Swap each entry in, the replaced one kept as ".old".
    struct Swap {
        QString name;
        // True when a live entry was moved to ".old"; false means an undo just deletes the new
        // one.
        bool hadOld;
    };
    QList<Swap> done;
    bool ok = true;
    // Live entries that the point lacks are not touched, while a directory is replaced as a whole,
    // not merged.
    for (const QString& entry : entries) {
        const QString live = into.filePath(entry);
        const QString old = live + QStringLiteral(".old");
        const bool existed = QFileInfo::exists(live) || QFileInfo(live).isSymLink();
        // The previous ".old" has to go first, since the rename would fail on an existing name;
        // one generation is kept.
        if (existed && (!removeTree(old) || !QDir().rename(live, old))) {
            ok = false;
            break;
        }
        if (!QDir().rename(QDir(staging).filePath(entry), live)) {
            // The failing entry is not yet in done, so it is put back here and the loop below
            // handles the earlier ones.
            if (existed)
                QDir().rename(old, live);
            ok = false;
            break;
        }
        done << Swap{entry, existed};
    }
    if (!ok) {
        // Undoes in reverse: if the third entry fails, the second is restored, then the first.
        for (auto it = done.crbegin(); it != done.crend(); ++it) {
            const QString live = into.filePath(it->name);
            removeTree(live);
            if (it->hadOld)
                QDir().rename(live + QStringLiteral(".old"), live);
        }
        removeTree(staging);
        return fail(why, QStringLiteral("The configuration could not be replaced."));
    }
    removeTree(staging);
    // Plain device files keep no ".old" beside them; the directories and
    // "calvane.cfg" do.
    for (const Swap& s : std::as_const(done))
        if (s.hadOld && !configurationDirectories().contains(s.name) && s.name != MANAGER_CONFIG_FILE)
            QFile::remove(into.filePath(s.name + QStringLiteral(".old")));
    return true;
}

// The serial is passed on as Latin-1, so characters outside that set are lost. Nothing is
// returned, so the caller gets no result.
void stampTemplate(const QString& path, const QString& serial)
{
    VNScript script(nullptr, path);
    script.validate(serial.toLatin1(), 0, true);
}

} // namespace VNModel
