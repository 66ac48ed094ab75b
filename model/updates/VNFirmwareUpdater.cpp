#include "VNFirmwareUpdater.h"

#include "VNAbstractDevice.h"
#include "VNAPIManager.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNModBusDriver.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace VNModel {

const QString ALL_FIRMWARE_FILES_GLOB = QStringLiteral("*.a43");
const QString CALVANE_UPDATE_FILES_GLOB = QStringLiteral("*calvane_update*.tar");
const QString MAGNET_PSU_TOKEN = QStringLiteral("magnet");

const QString TARBALL_FIRMWARE_UPDATE_DIR = QStringLiteral("update/");

QString VNFirmwareUpdater::ms_root = QStringLiteral("/");
int VNFirmwareUpdater::ms_stepMs = 500;
int VNFirmwareUpdater::ms_paceMs = 50;
qint64 VNFirmwareUpdater::ms_reserveBytes = 1024 * 1024;
int VNFirmwareUpdater::ms_transferTimeoutMs = 30000;
int VNFirmwareUpdater::ms_remoteUpdateTimeoutMs = 120000;
int VNFirmwareUpdater::ms_remoteReplyTimeoutMs = 20000;

namespace {
void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// A member name without "./" and empty or "." segments; the segments in parts.
QString normalise(const QString& name, QStringList* parts)
{
    QStringList p = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    p.removeAll(QStringLiteral("."));
    if (parts)
        *parts = p;
    return p.join(QLatin1Char('/'));
}

bool refuseArchive(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

QString entryName(archive_entry* e)
{
    const char* utf8 = archive_entry_pathname_utf8(e);
    return utf8 ? QString::fromUtf8(utf8) : VNUTFCodec::fromBytes(QByteArray(archive_entry_pathname(e)));
}

QString linkName(const char* utf8, const char* plain)
{
    return utf8 ? QString::fromUtf8(utf8) : VNUTFCodec::fromBytes(QByteArray(plain));
}

// Why a member name may not be unpacked; empty when it may.
QString memberFault(const QString& raw, QStringList* parts)
{
    if (raw.isEmpty() || raw.contains(QChar(0)))
        return QStringLiteral("member without a name");
    if (raw.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute member ") + raw;
    normalise(raw, parts);
    if (parts->contains(QStringLiteral("..")))
        return QStringLiteral("member with \"..\": ") + raw;
    return QString();
}

struct Reader {
    archive* a = archive_read_new();
    Reader() { archive_read_support_format_tar(a); archive_read_support_format_gnutar(a); }
    ~Reader() { archive_read_free(a); }
};

bool isInside(const QString& path, const QString& root)
{
    return path == root || root == QLatin1String("/") || path.startsWith(root + QLatin1Char('/'));
}

// Where a member of the parts lands below realRoot (a path without links)
// when it is unpacked: links on the target that stand for directories on
// the way are followed, as the unpacking must not write through them; the
// member's own name, when a link there, is replaced (a directory member
// follows it too). Empty with why when the way leads out of the root, ends
// at a link to nothing, or needs a directory where the target has none.
QString landingPath(const QString& realRoot, const QStringList& parts, bool directory, QString* why)
{
    QString at = realRoot;
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const QString next = (at == QLatin1String("/") ? at : at + QLatin1Char('/')) + parts.at(i);
        const QByteArray encoded = QFile::encodeName(next);
        struct stat st;
        if (::lstat(encoded.constData(), &st) != 0) {
            if (errno != ENOENT) {
                refuseArchive(why, QStringLiteral("cannot reach ") + next + QStringLiteral(": ") +
                                       QString::fromLocal8Bit(std::strerror(errno)));
                return QString();
            }
            // Not there yet: made by the unpacking, below a directory.
            const QStringList rest = parts.mid(i);
            return (at == QLatin1String("/") ? at : at + QLatin1Char('/')) + rest.join(QLatin1Char('/'));
        }
        if (S_ISLNK(st.st_mode) && last && !directory)
            return next;
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(encoded.constData(), resolved) || ::stat(resolved, &st) != 0) {
                refuseArchive(why, QStringLiteral("link on the target leads nowhere: ") + next);
                return QString();
            }
            const QString real = QFile::decodeName(resolved);
            if (!isInside(real, realRoot)) {
                refuseArchive(why, QStringLiteral("link on the target leads out of the root: ") + next);
                return QString();
            }
            if (!S_ISDIR(st.st_mode)) {
                refuseArchive(why, QStringLiteral("not a directory on the target: ") + next);
                return QString();
            }
            at = real;
            continue;
        }
        if (S_ISDIR(st.st_mode) != (directory || !last)) {
            refuseArchive(why, (S_ISDIR(st.st_mode) ? QStringLiteral("a directory on the target where the archive has a file: ")
                                                    : QStringLiteral("not a directory on the target: ")) + next);
            return QString();
        }
        at = next;
    }
    return at;
}

// Unpacks an archive in two steps, so that an update installs whole or not
// at all. stage() writes every file, link and new directory beside its
// place under a name of its own; nothing the old install holds changes
// yet, and undo() takes it all away again. commit() then renames each into
// place (within one directory: nothing left to fail but the rename) and
// sets the directories' modes and times.
class Staging
{
public:
    ~Staging()
    {
        for (archive_entry* e : m_directories)
            archive_entry_free(e);
    }

    bool stage(const QString& path, const QString& realRoot, const QHash<QString, QString>& landing, QString* why)
    {
        Reader r;
        if (archive_read_open_filename(r.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
            return refuseArchive(why, QStringLiteral("cannot read ") + path);
        archive* out = diskWriter();
        const QString tag = QStringLiteral(".calvane-new-%1-").arg(::getpid());
        QHash<QString, QString> staged;  // member name -> its staged path
        bool ok = true;
        archive_entry* e = nullptr;
        int rc = ARCHIVE_OK;
        while (ok && (rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
            const QString name = normalise(entryName(e), nullptr);
            const QString at = landing.value(name);
            // The root itself ("./" in a tar made in its folder) keeps its
            // mode, owner and times: unpacked over "/", a member's 0700
            // would lock every other user out.
            if (name.isEmpty() || at == realRoot) {
                archive_read_data_skip(r.a);
                continue;
            }
            if (archive_entry_filetype(e) == AE_IFDIR && !archive_entry_hardlink(e)) {
                ok = makeDirectories(at, why);
                archive_entry* copy = archive_entry_clone(e);
                archive_entry_set_pathname(copy, QFile::encodeName(at).constData());
                m_directories << copy;
                archive_read_data_skip(r.a);
                continue;
            }
            const QString folder = QFileInfo(at).path();
            if (!makeDirectories(folder, why)) {
                ok = false;
                break;
            }
            const QString aside = folder + QLatin1Char('/') + tag + QString::number(m_files.size());
            const QByteArray asideName = QFile::encodeName(aside);
            archive_entry_set_pathname(e, asideName.constData());
            QByteArray hardTarget;
            if (const char* hard = archive_entry_hardlink(e)) {
                hardTarget = QFile::encodeName(staged.value(normalise(linkName(archive_entry_hardlink_utf8(e), hard), nullptr)));
                archive_entry_set_hardlink(e, hardTarget.constData());
            }
            m_files << qMakePair(aside, at);
            staged.insert(name, aside);
            if (archive_write_header(out, e) != ARCHIVE_OK) {
                ok = refuseArchive(why, QStringLiteral("cannot write ") + at + QStringLiteral(": ") +
                                            QString::fromUtf8(archive_error_string(out)));
                break;
            }
            const void* buffer;
            size_t size;
            la_int64_t offset;
            while ((rc = archive_read_data_block(r.a, &buffer, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out, buffer, size, offset) != ARCHIVE_OK) {
                    ok = refuseArchive(why, QStringLiteral("cannot write ") + at + QStringLiteral(": ") +
                                                QString::fromUtf8(archive_error_string(out)));
                    break;
                }
            }
            if (ok && rc != ARCHIVE_EOF)
                ok = refuseArchive(why, QStringLiteral("damaged archive"));
            if (archive_write_finish_entry(out) != ARCHIVE_OK && ok)
                ok = refuseArchive(why, QStringLiteral("cannot finish ") + at + QStringLiteral(": ") +
                                            QString::fromUtf8(archive_error_string(out)));
        }
        if (ok && rc != ARCHIVE_EOF && rc != ARCHIVE_OK)
            ok = refuseArchive(why, QStringLiteral("damaged archive: ") + QString::fromUtf8(archive_error_string(r.a)));
        if (archive_write_close(out) != ARCHIVE_OK && ok)
            ok = refuseArchive(why, QStringLiteral("cannot finish unpacking"));
        archive_write_free(out);
        return ok;
    }

    // Takes away what stage() wrote: the files set aside, then the
    // directories it made, deepest first.
    void undo()
    {
        for (const auto& file : std::as_const(m_files))
            ::unlink(QFile::encodeName(file.first).constData());
        for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
            ::rmdir(QFile::encodeName(*it).constData());
        m_files.clear();
        m_made.clear();
    }

    bool commit(QString* why)
    {
        bool ok = true;
        for (const auto& file : std::as_const(m_files)) {
            if (::rename(QFile::encodeName(file.first).constData(), QFile::encodeName(file.second).constData()) != 0 &&
                ok) {
                ok = refuseArchive(why, QStringLiteral("cannot put ") + file.second + QStringLiteral(" in place: ") +
                                            QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
        // The directories' modes and times last (each directory's contents
        // change its times), through the same writer.
        archive* out = diskWriter();
        for (archive_entry* e : std::as_const(m_directories)) {
            if ((archive_write_header(out, e) != ARCHIVE_OK || archive_write_finish_entry(out) != ARCHIVE_OK) && ok)
                ok = refuseArchive(why, QStringLiteral("cannot set up ") + QFile::decodeName(archive_entry_pathname(e)) +
                                            QStringLiteral(": ") + QString::fromUtf8(archive_error_string(out)));
        }
        if (archive_write_close(out) != ARCHIVE_OK && ok)
            ok = refuseArchive(why, QStringLiteral("cannot finish unpacking"));
        archive_write_free(out);
        return ok;
    }

private:
    // Members were re-rooted below the root (their own absolute names were
    // refused by the check) and their places found without links; nothing
    // is written through a link on disk all the same.
    static archive* diskWriter()
    {
        archive* out = archive_write_disk_new();
        archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        archive_write_disk_set_standard_lookup(out);
        return out;
    }

    // Makes the directory and the missing ones above it, noting each made.
    bool makeDirectories(const QString& directory, QString* why)
    {
        QStringList missing;
        for (QString at = directory; !QFileInfo::exists(at) && !QFileInfo(at).isSymLink(); at = QFileInfo(at).path())
            missing.prepend(at);
        for (const QString& at : std::as_const(missing)) {
            if (::mkdir(QFile::encodeName(at).constData(), 0755) != 0)
                return refuseArchive(why, QStringLiteral("cannot make ") + at + QStringLiteral(": ") +
                                              QString::fromLocal8Bit(std::strerror(errno)));
            m_made << at;
        }
        return true;
    }

    QList<QPair<QString, QString>> m_files;  // set aside -> its place
    QStringList m_made;
    QList<archive_entry*> m_directories;
};
} // namespace

VNFirmwareUpdater* VNFirmwareUpdater::getInstance()
{
    static QMutex mutex;
    static VNFirmwareUpdater* instance = nullptr;
    QMutexLocker lock(&mutex);
    if (!instance)
        instance = new VNFirmwareUpdater;
    return instance;
}

QStringList VNFirmwareUpdater::getFirmwareFileList(const QDir& dir, bool withArchives, int retries,
                                                   bool withoutBootLoader)
{
    if (!dir.exists())
        return {};
    QStringList filters{ALL_FIRMWARE_FILES_GLOB};
    if (withArchives)
        filters << CALVANE_UPDATE_FILES_GLOB;
    QStringList skipped;
    auto listOnce = [&] {
        QStringList names;
        skipped.clear();
        for (const QFileInfo& f : dir.entryInfoList(filters, QDir::Files | QDir::Hidden | QDir::System,
                                                    QDir::Name | QDir::IgnoreCase)) {
            // Plain files only: a FIFO or device would block whoever reads it.
            struct stat st;
            if (::lstat(QFile::encodeName(f.filePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
                skipped << f.fileName();
                continue;
            }
            names << f.fileName();
        }
        return names;
    };
    QStringList names = listOnce();
    for (int i = 0; names.isEmpty() && i < retries; ++i) {
        sleepMs(100);
        names = listOnce();
    }
    for (const QString& name : skipped)
        VN_WARNING("%s skipped: not a regular file", VN_CSTR(dir.filePath(name)));
    if (withoutBootLoader)
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& n) { return n.contains(QLatin1String("bootLoader"), Qt::CaseInsensitive); }),
                    names.end());
    return names;
}

QStringList VNFirmwareUpdater::getGlobMatches(const QStringList& names, const QString& pattern)
{
    // Names carry no "/", so the path-aware conversion matches them whole.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    QStringList out;
    for (const QString& n : names)
        if (re.match(n).hasMatch())
            out << n;
    return out;
}

bool VNFirmwareUpdater::checkArchive(const QString& path, QString* why, qint64* size)
{
    qint64 total = 0;
    Reader r;
    if (archive_read_open_filename(r.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
        return refuseArchive(why, QStringLiteral("cannot read ") + path);
    QSet<QString> names;
    QSet<QString> links;
    QSet<QString> directories;
    QSet<QString> folders;  // names above members
    archive_entry* e = nullptr;
    int rc;
    int members = 0;
    // Bytes read up to the end of the last member's data.
    la_int64_t membersEnd = 0;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        QStringList parts;
        const QString raw = entryName(e);
        QString fault = memberFault(raw, &parts);
        if (!fault.isEmpty())
            return refuseArchive(why, fault);
        const QString name = parts.join(QLatin1Char('/'));
        switch (archive_entry_filetype(e)) {
        case AE_IFCHR:
        case AE_IFBLK:
            return refuseArchive(why, QStringLiteral("device node ") + raw);
        case AE_IFIFO:
            return refuseArchive(why, QStringLiteral("FIFO ") + raw);
        case AE_IFSOCK:
            return refuseArchive(why, QStringLiteral("socket ") + raw);
        default:
            break;
        }
        for (int i = 1; i < parts.size(); ++i) {
            const QString above = parts.mid(0, i).join(QLatin1Char('/'));
            if (links.contains(above))
                return refuseArchive(why, QStringLiteral("member below a link: ") + raw);
            if (names.contains(above) && !directories.contains(above))
                return refuseArchive(why, QStringLiteral("member below a file: ") + raw);
            folders.insert(above);
        }
        // A name is a directory or not throughout the archive: one could
        // not be put in place of the other once both are unpacked.
        const bool directory = archive_entry_filetype(e) == AE_IFDIR && !archive_entry_hardlink(e);
        if (!name.isEmpty() && (directory ? names.contains(name) && !directories.contains(name)
                                          : directories.contains(name) || folders.contains(name)))
            return refuseArchive(why, QStringLiteral("member both a directory and a file: ") + raw);
        if (const char* hard = archive_entry_hardlink(e)) {
            QStringList targetParts;
            const QString target = linkName(archive_entry_hardlink_utf8(e), hard);
            fault = memberFault(target, &targetParts);
            const QString targetName = targetParts.join(QLatin1Char('/'));
            if (!fault.isEmpty() || !names.contains(targetName))
                return refuseArchive(why, QStringLiteral("hard link to a name outside the archive: ") + raw);
            if (directories.contains(targetName) || targetName.isEmpty())
                return refuseArchive(why, QStringLiteral("hard link to a directory: ") + raw);
        }
        if (archive_entry_filetype(e) == AE_IFLNK)
            links.insert(name);
        if (directory)
            directories.insert(name);
        if (!name.isEmpty())
            names.insert(name);
        ++members;
        if (archive_entry_size_is_set(e))
            total += qMax<la_int64_t>(0, archive_entry_size(e));
        // Every member's data is read, not skipped: a member cut short
        // refuses the archive here, before anything is written.
        const void* buffer;
        size_t length;
        la_int64_t offset;
        int data;
        while ((data = archive_read_data_block(r.a, &buffer, &length, &offset)) == ARCHIVE_OK) {
        }
        if (data != ARCHIVE_EOF)
            return refuseArchive(why, QStringLiteral("damaged archive: ") + raw + QStringLiteral(": ") +
                                          QString::fromUtf8(archive_error_string(r.a)));
        membersEnd = archive_filter_bytes(r.a, 0);
    }
    if (rc != ARCHIVE_EOF)
        return refuseArchive(why, QStringLiteral("damaged archive: ") + QString::fromUtf8(archive_error_string(r.a)));
    if (members == 0)
        return refuseArchive(why, QStringLiteral("empty archive"));
    // The reader takes a file that simply stops after a member as complete;
    // without at least one block of zeros behind the last member the
    // archive may have lost members at its end (a transfer cut between
    // two of them).
    if (archive_filter_bytes(r.a, 0) - membersEnd < 512)
        return refuseArchive(why, QStringLiteral("archive cut short: no end-of-archive marker"));
    if (size)
        *size = total;
    return true;
}

bool VNFirmwareUpdater::extractArchive(const QString& path, const QString& root, QString* why)
{
    qint64 size = 0;
    if (!checkArchive(path, why, &size))
        return false;
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(root).constData(), &fs) == 0) {
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        if (free - ms_reserveBytes < size)
            return refuseArchive(why, QStringLiteral("not enough room: %1 bytes to unpack, %2 free").arg(size).arg(free));
    }
    // Every member's landing place is found before anything is written: a
    // member that cannot be unpacked refuses the archive while the old
    // install is still whole.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty() || !QFileInfo(realRoot).isDir())
        return refuseArchive(why, QStringLiteral("no directory ") + root);
    QHash<QString, QString> landing;
    {
        Reader plan;
        if (archive_read_open_filename(plan.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
            return refuseArchive(why, QStringLiteral("cannot read ") + path);
        archive_entry* e = nullptr;
        while (archive_read_next_header(plan.a, &e) == ARCHIVE_OK) {
            QStringList parts;
            const QString name = normalise(entryName(e), &parts);
            if (name.isEmpty() || landing.contains(name))
                continue;
            const QString at = landingPath(realRoot, parts, archive_entry_filetype(e) == AE_IFDIR, why);
            if (at.isEmpty())
                return false;
            landing.insert(name, at);
        }
    }
    Staging staging;
    if (!staging.stage(path, realRoot, landing, why)) {
        staging.undo();
        return false;
    }
    return staging.commit(why);
}

bool VNFirmwareUpdater::connectReportScreen(QObject* screen)
{
    if (!screen)
        return false;
    bool ok = static_cast<bool>(connect(this, SIGNAL(onStatusChange(QString)), screen,
                                        SLOT(refreshProgressLabelScreen(QString)), Qt::UniqueConnection));
    if (ok)
        ok = static_cast<bool>(connect(this, SIGNAL(onReport(QString,bool)), screen,
                                       SLOT(displayProgressLabelScreen(QString,bool)), Qt::UniqueConnection));
    return ok;
}

void VNFirmwareUpdater::report(const QString& text)
{
    emit onReport(text, true);
    sleepMs(ms_stepMs * 2);
}

void VNFirmwareUpdater::wrapUp()
{
    emit onReport(QString(), false);
}

bool VNFirmwareUpdater::updateCalvane(VNAbstractUnit* unit, QWidget* screen, const QString& directory,
                                      const QString& archiveName, bool removeArchive, bool disconnectAfter)
{
    if (screen)
        connectReportScreen(screen);
    // The archive's name is one path component and names an update.
    if (archiveName.contains(QLatin1Char('/')) || archiveName == QLatin1String("..") ||
        getGlobMatches({archiveName}, CALVANE_UPDATE_FILES_GLOB).isEmpty()) {
        VN_WARNING("not an update archive name: %s", VN_CSTR(archiveName));
        return failUpdate();
    }
    const QString path = directory + archiveName;
    if (unit && unit->hasInterface()) {
        VNCommsHal* hal = unit->getCommsHal();
        return hal ? sendUpdate(unit, hal, path, archiveName, disconnectAfter) : true;
    }
    qDebug("[%s:%s] Updating Calvane", __FILE__, __func__);
    saveAllDeviceInfo(unit, QStringLiteral("APP"));
    if (!QFileInfo(path).isFile()) {
        VN_WARNING("no update archive %s", VN_CSTR(path));
        return failUpdate();
    }
    emit onReport(QStringLiteral("Uncompressing Update Files"), true);
    QString why;
    bool ok;
    if (isHardwareSim) {
        ok = checkArchive(path, &why);
        if (ok)
            qInfo("[%s:%s] simulated: unpack %s into %s", __FILE__, __func__, qPrintable(path), qPrintable(ms_root));
    } else {
        ok = extractArchive(path, ms_root, &why);
    }
    if (!ok) {
        VN_WARNING("update archive %s refused: %s", VN_CSTR(path), VN_CSTR(why));
        return failUpdate();
    }
    emit onStatusChange(QStringLiteral("Rebooting System"));
    if (removeArchive)
        QFile::remove(path);
    VNSystemInterface::getInstance()->resetSystem();
    return true;
}

bool VNFirmwareUpdater::failUpdate()
{
    report(QStringLiteral("Update failed"));
    wrapUp();
    return false;
}

bool VNFirmwareUpdater::sendUpdate(VNAbstractUnit* unit, VNCommsHal* hal, const QString& path,
                                   const QString& archiveName, bool disconnectAfter)
{
    if (!QFileInfo(path).isFile()) {
        VN_WARNING("no update archive %s", VN_CSTR(path));
        return failUpdate();
    }
    unit->stop();
    hal->clearPending();
    emit onReport(QStringLiteral("Transfering Update Files"), true);
    const bool queued = hal->setLargeFile(UPDATE_DIRECTORY + archiveName, path, 100000);
    unit->start();
    if (!queued) {
        VN_WARNING("update archive %s could not be queued", VN_CSTR(path));
        return failUpdate();
    }
    if (!waitForTransfer(unit, hal))
        return failUpdate();
    // The instrument answers before it restarts: VALID, or why it will not
    // (NOT_RDY, DENIED...), and then it keeps running.
    const QString command = QStringLiteral("SYS:UPD:APP");
    m_remoteReply.clear();
    hal->setData(command);
    QElapsedTimer waited;
    waited.start();
    while (m_remoteReply.isEmpty() && waited.elapsed() < ms_remoteReplyTimeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        m_remoteReply = hal->takeSystemReply(command);
    }
    if (m_remoteReply != VALID_TOKEN) {
        VN_WARNING("%s refused the application update: %s", VN_CSTR(unit->objectName()),
                   m_remoteReply.isEmpty() ? "no answer" : VN_CSTR(m_remoteReply));
        return failUpdate();
    }
    wrapUp();
    if (disconnectAfter)
        unit->disconnectUnit();
    return true;
}

// The queued pieces must keep going: no progress for ms_transferTimeoutMs
// ends the wait with false.
bool VNFirmwareUpdater::waitForTransfer(VNAbstractUnit* unit, VNCommsHal* hal)
{
    const bool sent = hal->drain(ms_transferTimeoutMs, [this](int left) {
        emit onStatusChange(QStringLiteral("Transfering Update Files \n Packets in Queue: ") + QString::number(left) +
                            QStringLiteral(" \n "));
    });
    if (!sent)
        VN_WARNING("update transfer to %s stalled with %d pieces left", VN_CSTR(unit->objectName()), hal->pending(0));
    return sent;
}

bool VNFirmwareUpdater::sendBoardUpdate(VNAbstractUnit* unit, VNCommsHal* hal, const QString& board,
                                        const QString& filePath)
{
    m_wrongFile = false;
    if (!unit || !hal || !findHal(unit, board))
        return failUpdate();
    // The version the board must report once programmed.
    VNFirmwareImage image;
    if (!readFirmwareFile(filePath, m_boardType, isPsuBoard(), &image)) {
        refuseFile(filePath, image);
        return failUpdate();
    }
    emit onReport(QStringLiteral("Transfering Update Files"), true);
    unit->stop();
    const bool queued = hal->setFile(UPDATE_DIRECTORY + QFileInfo(filePath).fileName(), filePath, -1, -1);
    unit->start();
    if (!queued || !waitForTransfer(unit, hal) || !findHal(unit, board))
        return failUpdate();
    m_expectedVersion = getVersionValue(image.versionText);
    hal->setData(QStringLiteral("SYS:UPD:") + board);
    emit onStatusChange(QStringLiteral("Programming Card"));
    // The instrument answers the command at once and programs the board
    // after; its device reports the new version when done. The GUI goes on
    // meanwhile.
    QElapsedTimer waited;
    waited.start();
    while (!isUpdated()) {
        if (waited.elapsed() >= ms_remoteUpdateTimeoutMs) {
            VN_WARNING("%s of %s did not report version %s in time", VN_CSTR(board), VN_CSTR(unit->objectName()),
                       VN_CSTR(image.versionText));
            return failUpdate();
        }
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    wrapUp();
    return true;
}

} // namespace VNModel
