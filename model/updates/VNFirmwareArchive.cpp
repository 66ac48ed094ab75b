// The application archive: its member check, and its unpacking over a root
// as "tar -xvf <archive> -C <root>" run as root leaves it, only safer and
// whole or not at all.
//
// Names are taken as the archive's bytes from end to end (a name that is no
// UTF-8, "caf\xe9.txt", lands under those bytes). Run as root, the files
// get the owners, groups and modes the archive gives them (set-user-ID and
// set-group-ID bits included), as GNU tar gives them as root; otherwise the
// process's own. The root's own entry ("./") is never applied.
//
// Unpacking runs in two steps. Staging writes every file, link and new
// directory beside its place under a name of its own; nothing the old
// install holds changes yet. Committing then puts each in place by a
// rename, keeping every file it replaces aside (a second hard link, or the
// file renamed away where the file system has none); only when all are in
// place, and the directories' modes, owners and times are set, are the old
// files let go. When one cannot be put in place (a mount point: "Device or
// resource busy"), every file is put back as it was, and nothing staged is
// left behind.
//
// A power cut or a kill between the renames must not leave a tree half old,
// half new: the staged files are synced before the first rename, and a small
// journal (".calvane-update-journal" in the root, written beside, synced and
// renamed into place) names every file's place, its staged name and the name
// its old file is kept under, the directories made and the directories'
// modes, owners and times to set. It says whether the update is going
// forward or being taken back ("commit", "undo"), and goes once all is
// done. At the next start recoverUpdate() reads it and finishes the update
// (every staged file is still there to put in place) or takes it back, and
// removes what it left beside the files.
#include "VNFirmwareUpdater.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "VNDebug.h"
#include "VNFileWrite.h"

#include <dirent.h>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace VNModel {

namespace {

using Bytes = QByteArray;

bool refuseArchive(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// A name or path for a message (the bytes themselves go to the disk).
QString shown(const Bytes& bytes)
{
    return QString::fromUtf8(bytes);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The name as the archive holds it: its bytes, converted nowhere.
Bytes entryName(archive_entry* e)
{
    if (const char* raw = archive_entry_pathname(e))
        return Bytes(raw);
    const char* utf8 = archive_entry_pathname_utf8(e);
    return utf8 ? Bytes(utf8) : Bytes();
}

Bytes hardLinkName(archive_entry* e)
{
    if (const char* raw = archive_entry_hardlink(e))
        return Bytes(raw);
    const char* utf8 = archive_entry_hardlink_utf8(e);
    return utf8 ? Bytes(utf8) : Bytes();
}

bool isHardLink(archive_entry* e)
{
    return archive_entry_hardlink(e) || archive_entry_hardlink_utf8(e);
}

// A member name without "./" and empty or "." segments; the segments in parts.
Bytes normalise(const Bytes& name, QList<Bytes>* parts)
{
    QList<Bytes> p;
    for (const Bytes& part : name.split('/'))
        if (!part.isEmpty() && part != ".")
            p << part;
    if (parts)
        *parts = p;
    return p.join('/');
}

// Why a member name may not be unpacked; empty when it may.
QString memberFault(const Bytes& raw, QList<Bytes>* parts)
{
    if (raw.isEmpty())
        return QStringLiteral("member without a name");
    if (raw.startsWith('/'))
        return QStringLiteral("absolute member ") + shown(raw);
    normalise(raw, parts);
    if (parts->contains(".."))
        return QStringLiteral("member with \"..\": ") + shown(raw);
    return QString();
}

struct Reader {
    archive* a = archive_read_new();
    Reader()
    {
        archive_read_support_format_tar(a);
        archive_read_support_format_gnutar(a);
    }
    ~Reader() { archive_read_free(a); }
};

bool isInside(const Bytes& path, const Bytes& root)
{
    return path == root || root == "/" || path.startsWith(root + '/');
}

Bytes joined(const Bytes& folder, const Bytes& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

Bytes folderOf(const Bytes& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? Bytes("/") : path.left(slash);
}

// ---- Syncing and the journal ----------------------------------------------------

const char* const JournalName = ".calvane-update-journal";
const char* const JournalHead = "calvane update journal 1";

// Makes what was written to the file or directory at path durable; false
// when it cannot be opened or synced.
bool syncPath(const Bytes& path, bool directory)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : O_NOFOLLOW));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The folders of the paths, each once, synced (their entries made durable).
bool syncFolders(const QList<Bytes>& paths)
{
    QSet<Bytes> done;
    bool ok = true;
    for (const Bytes& path : paths) {
        const Bytes folder = folderOf(path);
        if (!done.contains(folder)) {
            done.insert(folder);
            ok = syncPath(folder, true) && ok;
        }
    }
    return ok;
}

// One file of an update: its place, its staged name, and the name its old
// file is kept under (empty when there was none).
struct JournalFile {
    Bytes target;
    Bytes staged;
    Bytes kept;
};

// A directory of the archive: the mode, owner and times it gets.
struct JournalDirectory {
    Bytes path;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec atime = {0, 0};
    struct timespec mtime = {0, 0};
};

struct Journal {
    Bytes root;
    Bytes state;  // "stage", "commit" or "undo"
    QList<JournalFile> files;
    QList<Bytes> made;
    QList<JournalDirectory> directories;
    // While staging: the folders that get staged files, and the start of
    // their names (this unpacking's own), so that a staging cut short is
    // cleared by name.
    QList<Bytes> stagedIn;
    Bytes tag;
};

Bytes journalPath(const Bytes& realRoot)
{
    return joined(realRoot, JournalName);
}

// Paths go in hexadecimal: a name may hold any byte but "/" and NUL.
Bytes journalText(const Journal& j)
{
    Bytes text = Bytes(JournalHead) + '\n';
    text += "root " + j.root.toHex() + '\n';
    text += "state " + j.state + '\n';
    for (const JournalFile& f : j.files)
        text += "file " + f.target.toHex() + ' ' + f.staged.toHex() + ' ' + (f.kept.isEmpty() ? Bytes("-") : f.kept.toHex()) + '\n';
    for (const Bytes& m : j.made)
        text += "made " + m.toHex() + '\n';
    for (const Bytes& folder : j.stagedIn)
        text += "stagedin " + folder.toHex() + '\n';
    if (!j.tag.isEmpty())
        text += "tag " + j.tag.toHex() + '\n';
    for (const JournalDirectory& d : j.directories)
        text += "dir " + d.path.toHex() + ' ' + Bytes::number(uint(d.mode), 8) + ' ' + Bytes::number(uint(d.uid)) + ' ' +
                Bytes::number(uint(d.gid)) + ' ' + Bytes::number(qint64(d.atime.tv_sec)) + ' ' +
                Bytes::number(qint64(d.atime.tv_nsec)) + ' ' + Bytes::number(qint64(d.mtime.tv_sec)) + ' ' +
                Bytes::number(qint64(d.mtime.tv_nsec)) + '\n';
    return text + "end\n";
}

// The journal written whole, synced, and its entry in the root made durable.
bool writeJournal(const Journal& j)
{
    const Bytes path = journalPath(j.root);
    return replaceFileContent(QFile::decodeName(path), journalText(j)) && syncPath(j.root, true);
}

void removeJournal(const Bytes& realRoot)
{
    ::unlink(journalPath(realRoot).constData());
    syncPath(realRoot, true);
}

// A name the unpacking gave, beside the place in the same folder: what the
// recovery touches is never anything else.
bool isBeside(const Bytes& name, const Bytes& target, const char* kind)
{
    const qsizetype slash = name.lastIndexOf('/');
    return slash > 0 && name.left(slash) == folderOf(target) &&
           name.mid(slash + 1).startsWith(".calvane-" + Bytes(kind) + '-') && !name.contains("/../");
}

// Reads and checks a journal; false with why when it is no journal of ours.
bool readJournal(const Bytes& text, const Bytes& realRoot, Journal* j, QString* why)
{
    const QList<Bytes> lines = text.split('\n');
    if (lines.size() < 4 || lines.first() != JournalHead || !text.endsWith("end\n"))
        return refuseArchive(why, QStringLiteral("not a whole journal"));
    for (const Bytes& line : lines.mid(1)) {
        const QList<Bytes> f = line.split(' ');
        if (f.first() == "root" && f.size() == 2) {
            j->root = Bytes::fromHex(f[1]);
        } else if (f.first() == "state" && f.size() == 2) {
            j->state = f[1];
        } else if (f.first() == "file" && f.size() == 4) {
            JournalFile file{Bytes::fromHex(f[1]), Bytes::fromHex(f[2]), f[3] == "-" ? Bytes() : Bytes::fromHex(f[3])};
            if (!isInside(file.target, realRoot) || !isBeside(file.staged, file.target, "new") ||
                (!file.kept.isEmpty() && !isBeside(file.kept, file.target, "old")))
                return refuseArchive(why, QStringLiteral("a file outside the update: ") + shown(file.target));
            j->files << file;
        } else if (f.first() == "made" && f.size() == 2) {
            j->made << Bytes::fromHex(f[1]);
            if (!isInside(j->made.last(), realRoot) || j->made.last() == realRoot)
                return refuseArchive(why, QStringLiteral("a directory outside the update"));
        } else if (f.first() == "stagedin" && f.size() == 2) {
            j->stagedIn << Bytes::fromHex(f[1]);
            if (!isInside(j->stagedIn.last(), realRoot))
                return refuseArchive(why, QStringLiteral("a folder outside the update"));
        } else if (f.first() == "tag" && f.size() == 2) {
            j->tag = Bytes::fromHex(f[1]);
            if (!j->tag.startsWith(".calvane-new-") || j->tag.contains('/'))
                return refuseArchive(why, QStringLiteral("a staged name not of an update"));
        } else if (f.first() == "dir" && f.size() == 9) {
            JournalDirectory d;
            d.path = Bytes::fromHex(f[1]);
            d.mode = mode_t(f[2].toUInt(nullptr, 8));
            d.uid = uid_t(f[3].toUInt());
            d.gid = gid_t(f[4].toUInt());
            d.atime = {time_t(f[5].toLongLong()), long(f[6].toLongLong())};
            d.mtime = {time_t(f[7].toLongLong()), long(f[8].toLongLong())};
            if (!isInside(d.path, realRoot) || d.path == realRoot)
                return refuseArchive(why, QStringLiteral("a directory outside the update"));
            j->directories << d;
        } else if (f.first() != "end" && !line.isEmpty()) {
            return refuseArchive(why, QStringLiteral("unknown line in the journal"));
        }
    }
    if (j->root != realRoot || (j->state != "commit" && j->state != "undo" && j->state != "stage") ||
        (j->state == "stage" && j->tag.isEmpty()))
        return refuseArchive(why, QStringLiteral("a journal of another root or state"));
    return true;
}

bool exists(const Bytes& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

void applyDirectory(const JournalDirectory& d)
{
    if (::geteuid() == 0)
        ::lchown(d.path.constData(), d.uid, d.gid);
    ::chmod(d.path.constData(), d.mode & 07777);
    const struct timespec times[2] = {d.atime, d.mtime};
    ::utimensat(AT_FDCWD, d.path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Every file back as it was, last first; what the update made goes.
void takeBack(const Journal& j)
{
    for (auto it = j.files.crbegin(); it != j.files.crend(); ++it) {
        if (!it->kept.isEmpty()) {
            if (exists(it->kept)) {
                ::rename(it->kept.constData(), it->target.constData());
                // Where the kept name was a second link, the rename leaves it.
                ::unlink(it->kept.constData());
            }
        } else if (!exists(it->staged)) {
            ::unlink(it->target.constData());  // put in place where nothing was
        }
        ::unlink(it->staged.constData());
    }
    for (auto it = j.made.crbegin(); it != j.made.crend(); ++it)
        ::rmdir(it->constData());
}

// A staging cut short: nothing was put in place yet. Every file of its own
// name in the folders it staged into goes, then the directories it made
// (deepest first, those that are empty).
void clearStaging(const Journal& j)
{
    for (const Bytes& folder : j.stagedIn) {
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        QList<Bytes> names;
        while (dirent* d = ::readdir(dir)) {
            const Bytes name(d->d_name);
            if (name.startsWith(j.tag))
                names << joined(folder, name);
        }
        ::closedir(dir);
        for (const Bytes& name : std::as_const(names))
            ::unlink(name.constData());
    }
    QList<Bytes> made = j.made;
    std::sort(made.begin(), made.end(), [](const Bytes& a, const Bytes& b) { return a.size() > b.size(); });
    for (const Bytes& directory : std::as_const(made))
        ::rmdir(directory.constData());
}

// Every staged file still beside its place put in place; false (nothing
// more done) at the first that cannot be.
bool putForward(const Journal& j)
{
    for (const JournalFile& f : j.files)
        if (exists(f.staged) && ::rename(f.staged.constData(), f.target.constData()) != 0)
            return false;
    QList<Bytes> targets;
    for (const JournalFile& f : j.files)
        targets << f.target;
    syncFolders(targets);
    for (const JournalDirectory& d : j.directories)
        applyDirectory(d);
    for (const JournalFile& f : j.files)
        if (!f.kept.isEmpty())
            ::unlink(f.kept.constData());
    return true;
}

// Where a member of the parts lands below realRoot (a path without links)
// when it is unpacked: links on the target that stand for directories on
// the way are followed, as the unpacking must not write through them; the
// member's own name, when a link there, is replaced (a directory member
// follows it too). Empty with why when the way leads out of the root, ends
// at a link to nothing, or needs a directory where the target has none.
Bytes landingPath(const Bytes& realRoot, const QList<Bytes>& parts, bool directory, QString* why)
{
    Bytes at = realRoot;
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const Bytes next = joined(at, parts.at(i));
        struct stat st;
        if (::lstat(next.constData(), &st) != 0) {
            if (errno != ENOENT) {
                refuseArchive(why, QStringLiteral("cannot reach ") + shown(next) + QStringLiteral(": ") + systemError());
                return Bytes();
            }
            // Not there yet: made by the unpacking, below a directory.
            return joined(at, parts.mid(i).join('/'));
        }
        if (S_ISLNK(st.st_mode) && last && !directory)
            return next;
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(next.constData(), resolved) || ::stat(resolved, &st) != 0) {
                refuseArchive(why, QStringLiteral("link on the target leads nowhere: ") + shown(next));
                return Bytes();
            }
            const Bytes real(resolved);
            if (!isInside(real, realRoot)) {
                refuseArchive(why, QStringLiteral("link on the target leads out of the root: ") + shown(next));
                return Bytes();
            }
            if (!S_ISDIR(st.st_mode)) {
                refuseArchive(why, QStringLiteral("not a directory on the target: ") + shown(next));
                return Bytes();
            }
            at = real;
            continue;
        }
        if (S_ISDIR(st.st_mode) != (directory || !last)) {
            refuseArchive(why, (S_ISDIR(st.st_mode) ? QStringLiteral("a directory on the target where the archive has a file: ")
                                                    : QStringLiteral("not a directory on the target: ")) +
                                   shown(next));
            return Bytes();
        }
        at = next;
    }
    return at;
}

// See the top of the file: stage() writes beside, commit() puts in place,
// undo() takes a failed staging away.
class Staging
{
public:
    ~Staging()
    {
        for (archive_entry* e : std::as_const(m_directories))
            archive_entry_free(e);
    }

    bool stage(const QString& path, const Bytes& realRoot, const QHash<Bytes, Bytes>& landing, QString* why)
    {
        m_root = realRoot;
        Reader r;
        if (archive_read_open_filename(r.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
            return refuseArchive(why, QStringLiteral("cannot read ") + path);
        archive* out = diskWriter();
        QHash<Bytes, Bytes> staged;  // member name -> its staged path
        bool ok = true;
        archive_entry* e = nullptr;
        int rc = ARCHIVE_OK;
        while (ok && (rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
            const Bytes name = normalise(entryName(e), nullptr);
            const Bytes at = landing.value(name);
            // The root itself ("./" in a tar made in its folder) keeps its
            // mode, owner and times: unpacked over "/", a member's 0700
            // would lock every other user out.
            if (name.isEmpty() || at == realRoot) {
                archive_read_data_skip(r.a);
                continue;
            }
            if (archive_entry_filetype(e) == AE_IFDIR && !isHardLink(e)) {
                ok = makeDirectories(at, why);
                archive_entry* copy = archive_entry_clone(e);
                archive_entry_set_pathname(copy, at.constData());
                m_directories << copy;
                archive_read_data_skip(r.a);
                continue;
            }
            const Bytes folder = folderOf(at);
            if (!makeDirectories(folder, why)) {
                ok = false;
                break;
            }
            // A name the archive holds twice (GNU tar stores the repeat as a
            // hard link to the name itself): the file is staged once.
            if (isHardLink(e) && normalise(hardLinkName(e), nullptr) == name && staged.contains(name)) {
                archive_read_data_skip(r.a);
                continue;
            }
            const Bytes aside = joined(folder, tag("new") + Bytes::number(m_files.size()));
            Bytes hardTarget;
            if (isHardLink(e)) {
                hardTarget = staged.value(normalise(hardLinkName(e), nullptr));
                if (hardTarget.isEmpty()) {
                    ok = refuseArchive(why, QStringLiteral("hard link to a name not unpacked: ") + shown(name));
                    break;
                }
            }
            archive_entry_set_pathname(e, aside.constData());
            if (!hardTarget.isEmpty())
                archive_entry_set_hardlink(e, hardTarget.constData());
            m_files << Placement{aside, at};
            staged.insert(name, aside);
            if (archive_write_header(out, e) != ARCHIVE_OK) {
                ok = refuseArchive(why, QStringLiteral("cannot write ") + shown(at) + QStringLiteral(": ") +
                                            QString::fromUtf8(archive_error_string(out)));
                break;
            }
            const void* buffer;
            size_t size;
            la_int64_t offset;
            while ((rc = archive_read_data_block(r.a, &buffer, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out, buffer, size, offset) != ARCHIVE_OK) {
                    ok = refuseArchive(why, QStringLiteral("cannot write ") + shown(at) + QStringLiteral(": ") +
                                                QString::fromUtf8(archive_error_string(out)));
                    break;
                }
            }
            if (ok && rc != ARCHIVE_EOF)
                ok = refuseArchive(why, QStringLiteral("damaged archive"));
            if (archive_write_finish_entry(out) != ARCHIVE_OK && ok)
                ok = refuseArchive(why, QStringLiteral("cannot finish ") + shown(at) + QStringLiteral(": ") +
                                            QString::fromUtf8(archive_error_string(out)));
        }
        if (ok && rc != ARCHIVE_EOF && rc != ARCHIVE_OK)
            ok = refuseArchive(why, QStringLiteral("damaged archive: ") + QString::fromUtf8(archive_error_string(r.a)));
        if (archive_write_close(out) != ARCHIVE_OK && ok)
            ok = refuseArchive(why, QStringLiteral("cannot finish unpacking"));
        archive_write_free(out);
        return ok;
    }

    // Takes away what stage() wrote and did not put in place: the staged
    // files, then the directories it made, deepest first (those that are
    // empty again).
    void undo()
    {
        for (const Placement& file : std::as_const(m_files))
            ::unlink(file.staged.constData());
        for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
            ::rmdir(it->constData());
        m_files.clear();
        m_made.clear();
    }

    bool commit(QString* why)
    {
        // The directories as they are now, to be set back on failure.
        QList<QPair<Bytes, struct stat>> directoriesBefore;
        for (archive_entry* e : std::as_const(m_directories)) {
            struct stat st;
            const Bytes at(archive_entry_pathname(e));
            if (!m_made.contains(at) && ::lstat(at.constData(), &st) == 0)
                directoriesBefore << qMakePair(at, st);
        }
        // Everything staged durable, then the journal, before the first rename.
        Journal journal;
        journal.root = m_root;
        journal.state = "commit";
        journal.made = m_made;
        QList<Bytes> staged;
        for (int i = 0; i < m_files.size(); ++i) {
            const Placement& file = m_files.at(i);
            struct stat st;
            if (::lstat(file.staged.constData(), &st) == 0 && S_ISREG(st.st_mode) && !syncPath(file.staged, false))
                return failCommit(why, QStringLiteral("cannot sync ") + shown(file.staged) + QStringLiteral(": ") +
                                           systemError());
            staged << file.staged;
            const Bytes kept = ::lstat(file.target.constData(), &st) == 0
                                   ? joined(folderOf(file.target), tag("old") + Bytes::number(i))
                                   : Bytes();
            journal.files << JournalFile{file.target, file.staged, kept};
        }
        for (const Bytes& made : std::as_const(m_made))
            staged << made;
        for (archive_entry* e : std::as_const(m_directories)) {
            JournalDirectory d;
            d.path = Bytes(archive_entry_pathname(e));
            d.mode = mode_t(archive_entry_perm(e));
            d.uid = uid_t(archive_entry_uid(e));
            d.gid = gid_t(archive_entry_gid(e));
            d.atime = {time_t(archive_entry_atime(e)), long(archive_entry_atime_nsec(e))};
            d.mtime = {time_t(archive_entry_mtime(e)), long(archive_entry_mtime_nsec(e))};
            journal.directories << d;
        }
        if (!syncFolders(staged) || !writeJournal(journal))
            return failCommit(why, QStringLiteral("cannot write the update's journal in ") + shown(m_root) +
                                       QStringLiteral(": ") + systemError());

        QList<Replaced> done;
        bool ok = true;
        for (const JournalFile& file : std::as_const(journal.files)) {
            Replaced step{file.target, file.kept, false};
            if (!file.kept.isEmpty()) {
                ::unlink(step.kept.constData());
                if (::link(file.target.constData(), step.kept.constData()) != 0 &&
                    ::rename(file.target.constData(), step.kept.constData()) != 0) {
                    ok = refuseArchive(why, QStringLiteral("cannot put ") + shown(file.target) +
                                                QStringLiteral(" in place: ") + systemError());
                    break;
                }
            }
            const bool placed = ::rename(file.staged.constData(), file.target.constData()) == 0;
            // A rename between two links of one file does nothing: the
            // staged name would stay beside the file it already is.
            if (placed)
                ::unlink(file.staged.constData());
            if (!placed)
                ok = refuseArchive(why, QStringLiteral("cannot put ") + shown(file.target) +
                                            QStringLiteral(" in place: ") + systemError());
            step.placed = placed;
            done << step;
            if (!ok)
                break;
        }
        // The directories' modes, owners and times last (each directory's
        // contents change its times), through the same writer.
        if (ok) {
            archive* out = diskWriter();
            for (archive_entry* e : std::as_const(m_directories)) {
                if (archive_write_header(out, e) != ARCHIVE_OK || archive_write_finish_entry(out) != ARCHIVE_OK) {
                    ok = refuseArchive(why, QStringLiteral("cannot set up ") + shown(archive_entry_pathname(e)) +
                                                QStringLiteral(": ") + QString::fromUtf8(archive_error_string(out)));
                    break;
                }
            }
            if (archive_write_close(out) != ARCHIVE_OK && ok)
                ok = refuseArchive(why, QStringLiteral("cannot finish unpacking"));
            archive_write_free(out);
        }
        if (ok) {
            QList<Bytes> targets;
            for (const JournalFile& file : std::as_const(journal.files))
                targets << file.target;
            syncFolders(targets);
            for (const Replaced& step : std::as_const(done))
                if (!step.kept.isEmpty())
                    ::unlink(step.kept.constData());
            m_files.clear();
            m_made.clear();
            removeJournal(m_root);
            return true;
        }
        // Back as it was: last put in place, first put back; the journal
        // says so first, so that a cut here is taken back at the next start.
        journal.state = "undo";
        writeJournal(journal);
        for (auto it = done.crbegin(); it != done.crend(); ++it) {
            if (!it->kept.isEmpty()) {
                ::rename(it->kept.constData(), it->target.constData());
                // Where the kept name was a second link, the rename leaves it.
                ::unlink(it->kept.constData());
            } else if (it->placed) {
                ::unlink(it->target.constData());
            }
        }
        for (const auto& directory : std::as_const(directoriesBefore)) {
            const struct stat& st = directory.second;
            ::lchown(directory.first.constData(), st.st_uid, st.st_gid);
            ::chmod(directory.first.constData(), st.st_mode & 07777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, directory.first.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        undo();
        removeJournal(m_root);
        return false;
    }

    // A name of this unpacking's own, for a file beside its place.
    static Bytes tag(const char* kind)
    {
        return ".calvane-" + Bytes(kind) + '-' + Bytes::number(qint64(::getpid())) + '-';
    }

private:
    struct Placement {
        Bytes staged;
        Bytes target;
    };
    struct Replaced {
        Bytes target;
        Bytes kept;    // the old file's name aside; empty when none was there
        bool placed;   // the new file is at target
    };

    // Members were re-rooted below the root (their own absolute names were
    // refused by the check) and their places found without links; nothing
    // is written through a link on disk all the same. As root, owners and
    // groups are the archive's (by name where this system knows it, else by
    // number), as tar run as root sets them.
    static archive* diskWriter()
    {
        archive* out = archive_write_disk_new();
        int options = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                      ARCHIVE_EXTRACT_SECURE_SYMLINKS;
        if (::geteuid() == 0)
            options |= ARCHIVE_EXTRACT_OWNER;
        archive_write_disk_set_options(out, options);
        archive_write_disk_set_standard_lookup(out);
        return out;
    }

    // Makes the directory and the missing ones above it, noting each made.
    bool makeDirectories(const Bytes& directory, QString* why)
    {
        QList<Bytes> missing;
        struct stat st;
        for (Bytes at = directory; ::lstat(at.constData(), &st) != 0; at = folderOf(at))
            missing.prepend(at);
        for (const Bytes& at : std::as_const(missing)) {
            if (::mkdir(at.constData(), 0755) != 0)
                return refuseArchive(why, QStringLiteral("cannot make ") + shown(at) + QStringLiteral(": ") +
                                              systemError());
            m_made << at;
        }
        return true;
    }

    // Nothing was renamed yet: what was staged goes, the old tree is whole.
    bool failCommit(QString* why, const QString& text)
    {
        undo();
        return refuseArchive(why, text);
    }

    Bytes m_root;
    QList<Placement> m_files;
    QList<Bytes> m_made;
    QList<archive_entry*> m_directories;
};

} // namespace

bool VNFirmwareUpdater::checkArchive(const QString& path, QString* why, qint64* size)
{
    qint64 total = 0;
    Reader r;
    if (archive_read_open_filename(r.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
        return refuseArchive(why, QStringLiteral("cannot read ") + path);
    QSet<Bytes> names;
    QSet<Bytes> links;
    QSet<Bytes> directories;
    QSet<Bytes> folders;  // names above members
    archive_entry* e = nullptr;
    int rc;
    int members = 0;
    // Bytes read up to the end of the last member's data.
    la_int64_t membersEnd = 0;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        QList<Bytes> parts;
        const Bytes raw = entryName(e);
        QString fault = memberFault(raw, &parts);
        if (!fault.isEmpty())
            return refuseArchive(why, fault);
        const Bytes name = parts.join('/');
        switch (archive_entry_filetype(e)) {
        case AE_IFCHR:
        case AE_IFBLK:
            return refuseArchive(why, QStringLiteral("device node ") + shown(raw));
        case AE_IFIFO:
            return refuseArchive(why, QStringLiteral("FIFO ") + shown(raw));
        case AE_IFSOCK:
            return refuseArchive(why, QStringLiteral("socket ") + shown(raw));
        default:
            break;
        }
        for (int i = 1; i < parts.size(); ++i) {
            const Bytes above = parts.mid(0, i).join('/');
            if (links.contains(above))
                return refuseArchive(why, QStringLiteral("member below a link: ") + shown(raw));
            if (names.contains(above) && !directories.contains(above))
                return refuseArchive(why, QStringLiteral("member below a file: ") + shown(raw));
            folders.insert(above);
        }
        // A name is a directory or not throughout the archive: one could
        // not be put in place of the other once both are unpacked.
        const bool directory = archive_entry_filetype(e) == AE_IFDIR && !isHardLink(e);
        if (!name.isEmpty() && (directory ? names.contains(name) && !directories.contains(name)
                                          : directories.contains(name) || folders.contains(name)))
            return refuseArchive(why, QStringLiteral("member both a directory and a file: ") + shown(raw));
        if (isHardLink(e)) {
            QList<Bytes> targetParts;
            fault = memberFault(hardLinkName(e), &targetParts);
            const Bytes targetName = targetParts.join('/');
            if (!fault.isEmpty() || !names.contains(targetName))
                return refuseArchive(why, QStringLiteral("hard link to a name outside the archive: ") + shown(raw));
            if (directories.contains(targetName) || targetName.isEmpty())
                return refuseArchive(why, QStringLiteral("hard link to a directory: ") + shown(raw));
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
            return refuseArchive(why, QStringLiteral("damaged archive: ") + shown(raw) + QStringLiteral(": ") +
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

bool VNFirmwareUpdater::recoverUpdate(const QString& root)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(root).constData(), resolved))
        return false;
    const Bytes realRoot(resolved);
    const Bytes path = journalPath(realRoot);
    if (!exists(path))
        return false;
    QFile file(QFile::decodeName(path));
    Journal journal;
    QString why;
    if (!file.open(QIODevice::ReadOnly) || !readJournal(file.readAll(), realRoot, &journal, &why)) {
        VN_CRITICAL("Update journal %s not used (%s): the files it names are left as they are", path.constData(),
                    VN_CSTR(why));
        return false;
    }
    if (journal.state == "stage") {
        clearStaging(journal);
        for (const Bytes& folder : std::as_const(journal.stagedIn))
            syncPath(folder, true);
        VN_WARNING("An application update cut short while it was unpacked was cleared: the previous files are "
                   "in place");
    } else if (journal.state == "commit" && putForward(journal)) {
        qInfo("An application update cut short was finished: %lld files in place", qint64(journal.files.size()));
    } else {
        // Taken back, or forward no further: every old file back.
        journal.state = "undo";
        writeJournal(journal);
        takeBack(journal);
        QList<Bytes> targets;
        for (const JournalFile& f : std::as_const(journal.files))
            targets << f.target;
        syncFolders(targets);
        VN_WARNING("An application update cut short was taken back: the previous files are in place");
    }
    removeJournal(realRoot);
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
    char resolved[PATH_MAX];
    struct stat st;
    if (!::realpath(QFile::encodeName(root).constData(), resolved) || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return refuseArchive(why, QStringLiteral("no directory ") + root);
    const Bytes realRoot(resolved);
    QHash<Bytes, Bytes> landing;
    {
        Reader plan;
        if (archive_read_open_filename(plan.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
            return refuseArchive(why, QStringLiteral("cannot read ") + path);
        archive_entry* e = nullptr;
        while (archive_read_next_header(plan.a, &e) == ARCHIVE_OK) {
            QList<Bytes> parts;
            const Bytes name = normalise(entryName(e), &parts);
            if (name.isEmpty() || landing.contains(name))
                continue;
            const Bytes at = landingPath(realRoot, parts, archive_entry_filetype(e) == AE_IFDIR, why);
            if (at.isEmpty())
                return false;
            landing.insert(name, at);
        }
    }
    // The journal names where the staged files go before the first is
    // written: an unpacking killed while it stages is cleared at the next
    // start (recoverUpdate), as one killed while it commits is finished.
    Journal journal;
    journal.root = realRoot;
    journal.state = "stage";
    journal.tag = Staging::tag("new");
    // The directories it may make: every one on the way that is missing
    // now, and the places themselves (a directory member's; rmdir leaves
    // anything else).
    QSet<Bytes> folders, made;
    for (auto it = landing.cbegin(); it != landing.cend(); ++it) {
        if (it.value() == realRoot)
            continue;
        const Bytes folder = folderOf(it.value());
        folders.insert(folder);
        if (!exists(it.value()))
            made.insert(it.value());
        for (Bytes at = folder; at != realRoot && isInside(at, realRoot) && !exists(at); at = folderOf(at))
            made.insert(at);
    }
    journal.stagedIn = folders.values();
    journal.made = made.values();
    std::sort(journal.stagedIn.begin(), journal.stagedIn.end());
    std::sort(journal.made.begin(), journal.made.end());
    if (!writeJournal(journal))
        return refuseArchive(why, QStringLiteral("cannot write the update's journal in ") + shown(realRoot) +
                                      QStringLiteral(": ") + systemError());
    Staging staging;
    if (!staging.stage(path, realRoot, landing, why)) {
        staging.undo();
        removeJournal(realRoot);
        return false;
    }
    const bool done = staging.commit(why);
    if (!done)
        removeJournal(realRoot);  // a commit refused before its own journal leaves the staging's
    return done;
}

} // namespace VNModel
