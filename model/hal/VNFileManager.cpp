/*
 * Creates, lists, copies, backs up and deletes the directory trees that hold configuration data,
 * and tests the storage by writing and reading back a pattern. Deletion passes through one gate: a
 * path is resolved to canonical form and must lie strictly below a data root, which is the working
 * directory or a directory registered earlier. Backing up and copying with clear use that same
 * deletion, so a refused path stays in place for them too. The registered roots are shared state
 * under a mutex. Relative paths follow the current working directory at the time of the call.
 */
#include "VNFileManager.h"

#include "VNAbstractDevice.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileWrite.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace VNModel {

const QString VNFileManager::MODEL_STORAGE_DIR = QStringLiteral("model_cfg");
const QString VNFileManager::MAGCFG_STORAGE_DIR = QStringLiteral("magcfg_tables");
const QString VNFileManager::CALIB_STORAGE_DIR = QStringLiteral("calibration_tables");
// Lies inside the calibration tree, so saveConfiguration copies it along with that tree and does
// not list it.
const QString VNFileManager::HTT_STORAGE_DIR = QStringLiteral("calibration_tables/HTT");
const QString VNFileManager::PID_STORAGE_DIR = QStringLiteral("pid_tables");
const QString VNFileManager::SWEEP_STORAGE_DIR = QStringLiteral("sweep_tables");
const QString VNFileManager::REMOTE_STORAGE_DIR = QStringLiteral("devices");
const QString VNFileManager::INTERFACE_STORAGE_DIR = QStringLiteral("remote");
const QString VNFileManager::LOG_STORAGE_DIR = QStringLiteral("log");
const QString VNFileManager::SCRIPT_STORAGE_DIR = QStringLiteral("scripts");
const QString VNFileManager::COMMAND_STORAGE_DIR = QStringLiteral("commands");
const QString VNFileManager::SYSTEM_STORAGE_DIR = QStringLiteral("systems");
const QString VNFileManager::TEMPLATE_STORAGE_DIR = QStringLiteral("templates");
const QString VNFileManager::FLASH_TEST_FILE = QStringLiteral("flashTest");

namespace {
// Guards s_roots; dataRoots hands out a copy, so callers walk the roots without holding the lock.
QMutex s_rootsMutex;
QStringList s_roots;

// The canonical form of a path whose last component may be missing or a
// link: the parent resolved, the last component kept as it is.
QString canonicalKeepingLast(const QString& path)
{
    // cleanPath drops a trailing slash and folds ".." as text. With "link/" reduced to "link", the
    // link itself stays the last component and is not followed.
    const QFileInfo info(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    // A parent that does not exist has no canonical form; the empty result makes isRemovable
    // refuse the path.
    if (parent.isEmpty())
        return QString();
    if (info.fileName().isEmpty())
        return parent;
    return parent == QLatin1String("/") ? parent + info.fileName() : parent + QLatin1Char('/') + info.fileName();
}

// Callback of nftw for one entry. FTW_DP marks a directory whose contents have already been
// visited, so rmdir can find it empty; other entries, links included, are unlinked.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    const int rc = (type == FTW_DP) ? ::rmdir(path) : ::unlink(path);
    if (rc != 0 && isDebug[DBG_ERROR])
        qDebug("[%s:%s] cannot remove %s: %s", __FILE__, "removeDirectory", path, std::strerror(errno));
    return 0;  // carry on with the rest of the tree
}
} // namespace

VNFileManager* VNFileManager::getInstance()
{
    static VNFileManager instance;
    return &instance;
}

// The QDir is returned even when creation fails, so a caller that depends on the directory has to
// test exists() itself.
QDir VNFileManager::checkDir(const QString& path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        qCritical("[%s:%s] [MODEL] Failed to create %s", __FILE__, "checkDir", qPrintable(path));
    return dir;
}

// Makes sure the directory part of a file path exists: "a/b.cfg" creates "a", "/b.cfg" gives "/",
// and a bare "b.cfg" gives the working directory.
QDir VNFileManager::checkFileDir(const QString& filePath)
{
    const int slash = filePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QDir::current();
    return checkDir(slash == 0 ? QStringLiteral("/") : filePath.left(slash));
}

// The directory must already exist when it is registered: a missing one has no canonical path and
// is ignored without a message. Duplicates and "/" are ignored too.
void VNFileManager::addDataRoot(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QMutexLocker lock(&s_rootsMutex);
    if (!canonical.isEmpty() && canonical != QLatin1String("/") && !s_roots.contains(canonical))
        s_roots.append(canonical);
}

// The working directory is looked up on each call, so the removable area moves with a change of
// directory. It is left out when it is "/".
QStringList VNFileManager::dataRoots()
{
    QStringList roots;
    const QString cwd = QDir::current().canonicalPath();
    if (!cwd.isEmpty() && cwd != QLatin1String("/"))
        roots.append(cwd);
    QMutexLocker lock(&s_rootsMutex);
    for (const QString& r : s_roots)
        if (!roots.contains(r))
            roots.append(r);
    return roots;
}

bool VNFileManager::isRemovable(const QString& path)
{
    // A NUL would end the name early in the C calls that removeDirectory makes, which would then
    // act on a different path than the one checked here.
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QString canonical = canonicalKeepingLast(path);
    if (canonical.isEmpty() || canonical == QLatin1String("/"))
        return false;
    const QString name = QFileInfo(canonical).fileName();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The added slash keeps siblings out: root "/data" admits "/data/x" but neither "/database"
    // nor "/data" itself.
    for (const QString& root : dataRoots())
        if (canonical.startsWith(root + QLatin1Char('/')) && canonical.size() > root.size() + 1)
            return true;
    return false;
}

bool VNFileManager::removeDirectory(QDir dir)
{
    const QString path = dir.path();
    if (!isRemovable(path)) {
        qWarning("[%s:%s] [MODEL] Refused to remove %s", __FILE__, "removeDirectory", qPrintable(path));
        return false;
    }
    // The system calls get the same resolved form that isRemovable judged, not the path as given.
    const QByteArray target = QFile::encodeName(canonicalKeepingLast(path));
    struct stat st;
    // A target that is already absent counts as removed.
    if (::lstat(target.constData(), &st) != 0)
        return errno == ENOENT;
    // A link is removed as a link and its target is left alone; a plain file is accepted as well.
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        ::unlink(target.constData());
    else
        ::nftw(target.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    // Success is read from the disk, because removeEntry reports failures only to the log and lets
    // the walk continue.
    return ::lstat(target.constData(), &st) != 0 && errno == ENOENT;
}

// Renames name to "name.old" within parent. One generation is kept: an earlier backup is deleted
// first, so a rename that then fails leaves the current directory but no backup.
bool VNFileManager::backupDirectory(QDir& parent, const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        qWarning("[%s:%s] Failed to backup directory %s", __FILE__, "backupDirectory", qPrintable(name));
        return false;
    }
    const QString old = name + QStringLiteral(".old");
    // exists() follows links and is false for a dangling one, hence the separate link test.
    if (QFileInfo::exists(parent.filePath(old)) || QFileInfo(parent.filePath(old)).isSymLink())
        removeDirectory(QDir(parent.filePath(old)));
    if (!parent.rename(name, old)) {
        qWarning("[%s:%s] Failed to backup directory %s", __FILE__, "backupDirectory", qPrintable(name));
        return false;
    }
    return true;
}

bool VNFileManager::copyDirectory(QDir source, QDir target, bool clear)
{
    if (!source.exists())
        return false;
    if (clear && target.exists())
        removeDirectory(target);
    if (!target.exists())
        QDir().mkpath(target.absolutePath());
    // Without QDir::Hidden in the filter, entries whose names start with a dot are not copied.
    const QFileInfoList entries = source.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // Links are skipped, so the copy cannot loop or bring in data from outside the source
        // tree.
        if (entry.isSymLink())
            continue;
        const QString to = target.absoluteFilePath(source.relativeFilePath(entry.absoluteFilePath()));
        if (entry.isDir()) {
            // Clearing applies to the top target alone; subdirectories are merged into what is
            // there.
            if (!copyDirectory(QDir(entry.absoluteFilePath()), QDir(to), false))
                VN_DEBUG(DBG_ERROR, "Unable to copy directory %s", qPrintable(entry.absoluteFilePath()));
        } else if (entry.isFile()) {
            // Copied beside and renamed over: a copy that fails (a full
            // stick) leaves the old file. A link there is replaced, never
            // written through.
            if (QFileInfo(to).isSymLink())
                QFile::remove(to);
            if (!replaceFileWithCopy(entry.absoluteFilePath(), to))
                VN_DEBUG(DBG_ERROR, "Unable to copy file %s", qPrintable(entry.absoluteFilePath()));
        }
    }
    // Entries that failed are only logged, so true means that the source existed, not that all of
    // it was copied.
    return true;
}

// Lists files recursively with paths relative to base; path is the directory of the current
// recursion step and null at the top. A directory's own files come before those of its
// subdirectories.
QStringList VNFileManager::entryList(QString* base, QString* path)
{
    QStringList list;
    if (!base)
        return list;
    const QString dirPath = path ? *path : *base;
    QDir dir(dirPath);
    // With base "a/b" and path "a/b/c", mid(4) gives "c", so a file "x" is listed as "c/x".
    const QString prefix = dirPath == *base ? QString() : dirPath.mid(base->size() + 1) + QLatin1Char('/');
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::System, QDir::Name | QDir::IgnoreCase))
        if (!f.isSymLink())
            list.append(prefix + f.fileName());
    for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (d.isSymLink())
            continue;
        QString sub = dirPath + QLatin1Char('/') + d.fileName();
        list += entryList(base, &sub);
    }
    return list;
}

void VNFileManager::saveConfiguration(QString source, QDir target)
{
    if (!source.isEmpty() && !source.endsWith(QLatin1Char('/')))
        source += QLatin1Char('/');
    const QDir from(source.isEmpty() ? QDir::currentPath() : source);
    // The trees are merged into target: files there without a counterpart in the source remain.
    for (const QString& tree : {MODEL_STORAGE_DIR, MAGCFG_STORAGE_DIR, CALIB_STORAGE_DIR, PID_STORAGE_DIR,
                                SWEEP_STORAGE_DIR})
        copyDirectory(QDir(from.filePath(tree)), QDir(target.filePath(tree)), false);
    replaceFileWithCopy(from.filePath(MANAGER_CONFIG_FILE), target.filePath(MANAGER_CONFIG_FILE));
    // Each local device's own attribute file, when it lies in the working
    // directory itself.
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(nullptr, nullptr)) {
        // The guarded pointer is null once its device has been deleted.
        if (!device)
            continue;
        const QString file = device->getDeviceFile();
        if (file.isEmpty() || file.contains(QLatin1Char('/')))
            continue;
        replaceFileWithCopy(QDir::current().filePath(file), target.filePath(file));
    }
}

namespace {
// Writes the n words (index, or its complement) and reads them back.
bool flashPass(const QByteArray& name, quint32 n, bool complement)
{
    ::unlink(name.constData());
    // 65536 words make blocks of 256 KiB, so memory use does not grow with the test size.
    std::vector<quint32> buffer(65536);
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (quint32 i = 0; i < n && ok;) {
        const quint32 chunk = qMin<quint32>(quint32(buffer.size()), n - i);
        // Each word holds its own index, so misplaced data shows up as well as altered data. The
        // complement pass inverts every bit, so each one is tested as 0 and as 1.
        for (quint32 k = 0; k < chunk; ++k)
            buffer[k] = complement ? ~(i + k) : i + k;
        const ssize_t bytes = ssize_t(chunk * sizeof(quint32));
        ok = ::write(fd, buffer.data(), size_t(bytes)) == bytes;
        i += chunk;
    }
    // close comes first in the expression so that it runs even after a failed write; an error it
    // reports fails the pass.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        return false;
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    for (quint32 i = 0; i < n && ok;) {
        const quint32 chunk = qMin<quint32>(quint32(buffer.size()), n - i);
        const ssize_t bytes = ssize_t(chunk * sizeof(quint32));
        ok = ::read(fd, buffer.data(), size_t(bytes)) == bytes;
        for (quint32 k = 0; k < chunk && ok; ++k)
            ok = buffer[k] == (complement ? ~(i + k) : i + k);
        i += chunk;
    }
    ::close(fd);
    ::unlink(name.constData());
    return ok;
}
} // namespace

// Returns passes when all succeed, otherwise the negated number of passes completed before the
// failure: failing in the third gives -2, in the first 0. The size is cut to whole 4-byte words,
// so 10 bytes test 8.
int VNFileManager::flashTest(int passes, int bytes)
{
    const quint32 n = bytes > 0 ? quint32(bytes) / 4 : 0;
    const QByteArray name = QFile::encodeName(FLASH_TEST_FILE);
    struct stat st;
    for (int p = 0; p < passes; ++p) {
        // Something that is not a plain file (a directory, a link) is in the way.
        if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return -p;
        if (!flashPass(name, n, false) || !flashPass(name, n, true))
            return -p;
    }
    return passes;
}

} // namespace VNModel
