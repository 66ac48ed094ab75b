// The application archive unpacked as "tar -xvf <archive> -C /" run as root
// leaves it: an archive made by GNU tar from a tree with owners, groups,
// set-user-ID and set-group-ID files and names that are no UTF-8, unpacked
// into a scratch root beside GNU tar's own unpacking of it; and an unpacking
// whose rename fails half-way (a mount point in a mount namespace) leaves
// the old tree whole. What needs root runs as root, in namespaces of a
// child of this program when this process is not root, and says why when
// neither can be had. An unpacking killed between its renames is finished
// (or, killed while it was being taken back, taken back) by the next start
// of calvane: the tree all new or all old, nothing left beside the files.
#include "testmain.h"
#include "childprocess.h"
#include "../../main/SampleUnitCopy.h"

#include "VNFirmwareUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tarwriter.h"
#include "unshared.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace VNModel;

namespace {

bool writeFile(const QByteArray& path, const QByteArray& bytes)
{
    // Opened by its bytes: the name may be no text of this locale.
    FILE* file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    return std::fclose(file) == 0 && ok;
}

QByteArray readFile(const QByteArray& path)
{
    QByteArray bytes;
    FILE* file = std::fopen(path.constData(), "rb");
    if (!file)
        return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return bytes;
}

// Every entry below root (the root itself left out), hidden ones included,
// one line each: name as bytes, type, mode, owner, group, and the content or
// link target.
void listTree(const QByteArray& root, const QByteArray& below, QList<QByteArray>* lines)
{
    DIR* dir = ::opendir((root + below).constData());
    if (!dir)
        return;
    QList<QByteArray> names;
    while (dirent* d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : std::as_const(names)) {
        const QByteArray relative = below + '/' + name;
        const QByteArray path = root + relative;
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            continue;
        QByteArray line = relative + ' ' + QByteArray::number(st.st_mode & 07777, 8) + ' ' +
                          QByteArray::number(st.st_uid) + ':' + QByteArray::number(st.st_gid) + ' ';
        if (S_ISDIR(st.st_mode)) {
            lines->append(line + "dir");
            listTree(root, relative, lines);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            lines->append(line + "link " + QByteArray(target, n < 0 ? 0 : qsizetype(n)));
        } else {
            lines->append(line + "file " + readFile(path));
        }
    }
}

QList<QByteArray> tree(const QString& root)
{
    QList<QByteArray> lines;
    listTree(QFile::encodeName(root), QByteArray(), &lines);
    return lines;
}

// The first block of subordinate IDs of this process's user in the file
// ("/etc/subuid" or "/etc/subgid"): "start,count", empty when none.
QString subordinateIds(const QString& file)
{
    const passwd* user = ::getpwuid(::geteuid());
    QFile f(file);
    if (!user || !f.open(QIODevice::ReadOnly))
        return QString();
    const QString name = QString::fromLocal8Bit(user->pw_name);
    const QString uid = QString::number(::geteuid());
    for (const QString& line : QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(':'));
        if (fields.size() == 3 && (fields[0] == name || fields[0] == uid))
            return fields[1] + QLatin1Char(',') + fields[2];
    }
    return QString();
}

bool run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

namespace {

// Runs the unpacking of archive over root in a child of this test under
// ptrace, which follows the renames of files the unpacking staged
// (".calvane-new-") or kept aside (".calvane-old-"): with failAt the one of
// that number among the staged fails ("Device or resource busy", as a mount
// point does), and the child is killed as it starts the rename of number
// killAt (counting both kinds). False with why when it cannot be traced.
bool unpackKilled(const QString& archive, const QString& root, int killAt, int failAt, QString* why)
{
#if defined(__x86_64__)
    const pid_t pid = ::fork();
    if (pid < 0)
        return (*why = QStringLiteral("no fork"), false);
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        QString refused;
        const bool ok = VNModel::VNFirmwareUpdater::extractArchive(archive, root, &refused);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return (*why = QStringLiteral("this machine does not let a test trace its child"), false);
    }
    const QString memory = QStringLiteral("/proc/%1/mem").arg(pid);
    const int mem = ::open(QFile::encodeName(memory).constData(), O_RDONLY | O_CLOEXEC);
    auto pathAt = [mem](unsigned long long address) {
        char buffer[4096] = {};
        const ssize_t n = ::pread(mem, buffer, sizeof buffer - 1, off_t(address));
        return QByteArray(buffer, n > 0 ? qstrnlen(buffer, size_t(n)) : 0);
    };
    int renames = 0;
    int staged = 0;
    bool entering = true;
    bool failing = false;
    int signal = 0;
    bool killed = false;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(signal)));
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        user_regs_struct regs;
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        if (!entering) {
            entering = true;
            if (failing) {
                failing = false;
                regs.rax = static_cast<unsigned long long>(-EBUSY);
                ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            }
            continue;
        }
        entering = false;
        const long nr = long(regs.orig_rax);
        QByteArray from;
        if (nr == SYS_rename)
            from = pathAt(regs.rdi);
        else if (nr == SYS_renameat || nr == SYS_renameat2)
            from = pathAt(regs.rsi);
        const bool isStaged = from.contains("/.calvane-new-");
        if (!isStaged && !from.contains("/.calvane-old-"))
            continue;
        ++renames;
        if (isStaged)
            ++staged;
        if (renames == killAt) {
            ::kill(pid, SIGKILL);
            killed = true;
        } else if (isStaged && staged == failAt) {
            regs.orig_rax = static_cast<unsigned long long>(-1);  // not made; its result set on the way out
            ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            failing = true;
        }
    }
    ::close(mem);
    if (!killed)
        return (*why = QStringLiteral("the unpacking ended before rename %1").arg(killAt), false);
    return true;
#else
    Q_UNUSED(archive) Q_UNUSED(root) Q_UNUSED(killAt) Q_UNUSED(failAt)
    *why = QStringLiteral("the renames are followed on x86-64 only");
    return false;
#endif
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// The names of what an unpacking leaves beside files, below root.
QStringList leftBeside(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1String(".calvane-")))
            found << path;
    }
    return found;
}

} // namespace

class tst_UpdateArchive : public QObject
{
    Q_OBJECT
private slots:
    void ownersModesAndNames();
    void renameFailsHalfway();
    void updateCutShortIsFinished_data();
    void updateCutShortIsFinished();
    void nameTwiceLeavesNothingBeside();
    void stagingCutShortIsCleared();
};

void tst_UpdateArchive::ownersModesAndNames()
{
    if (::geteuid() != 0) {
        // Owners other than this user need more than one user mapped.
        const QString users = subordinateIds(QStringLiteral("/etc/subuid"));
        const QString groups = subordinateIds(QStringLiteral("/etc/subgid"));
        if (users.isEmpty() || groups.isEmpty())
            QSKIP("owners can only be set as root: this process is not root, and its user has no subordinate IDs "
                  "(/etc/subuid, /etc/subgid) for a user namespace");
        VN_RUN_UNSHARED("tst_UpdateArchive", "ownersModesAndNames",
                     (QStringList{"--user", "--map-root-user", "--map-users=" + users.section(',', 0, 0) + ",1," +
                                                                   users.section(',', 1),
                                  "--map-groups=" + groups.section(',', 0, 0) + ",1," + groups.section(',', 1)}));
    }
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
        QSKIP("no GNU tar to compare with");
    QTemporaryDir dir;
    const QByteArray source = QFile::encodeName(dir.filePath("source"));
    const QByteArray eAcute = "/caf\xe9.txt";
    const QByteArray eGrave = "/caf\xe8.txt";
    QVERIFY(QDir().mkpath(dir.filePath("source/bin")) && QDir().mkpath(dir.filePath("source/svc")) &&
            QDir().mkpath(dir.filePath("source/tmp")));
    QVERIFY(writeFile(source + "/bin/helper", "set-user-ID helper"));
    QVERIFY(writeFile(source + "/bin/grouptool", "set-group-ID tool"));
    QVERIFY(writeFile(source + "/svc/conf", "service settings"));
    // Names Qt cannot spell are taken away by their bytes.
    auto removeNames = qScopeGuard([&dir, &eAcute, &eGrave] {
        for (const char* at : {"source", "reference", "root"})
            for (const QByteArray& name : {eAcute, eGrave})
                ::unlink((QFile::encodeName(dir.filePath(QLatin1String(at))) + name).constData());
    });
    QVERIFY(writeFile(source + eAcute, "e acute"));
    QVERIFY(writeFile(source + eGrave, "e grave"));
    QVERIFY(::symlink("conf", (source + "/svc/current").constData()) == 0);
    const struct {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    } owners[] = {{"", 0, 0, 0700},             // the root's own entry: never applied
                  {"/bin/helper", 1000, 1000, 04755},
                  {"/bin/grouptool", 0, 50, 02755},
                  {"/svc", 1000, 1000, 0750},
                  {"/svc/conf", 1000, 1000, 0640},
                  {"/tmp", 0, 0, 01777}};
    for (const auto& o : owners) {
        const QByteArray path = source + o.name;
        QVERIFY2(::chown(path.constData(), o.uid, o.gid) == 0, o.name);
        QVERIFY2(::chmod(path.constData(), o.mode) == 0, o.name);
    }
    QVERIFY(::lchown((source + "/svc/current").constData(), 1000, 1000) == 0);
    const QString archive = dir.filePath("x_calvane_update.tar");
    QString output;
    QVERIFY2(run("tar", {"-cf", archive, "-C", dir.filePath("source"), "."}, &output), qPrintable(output));

    // The same old install twice: one for GNU tar, one for the update.
    const QString reference = dir.filePath("reference");
    const QString root = dir.filePath("root");
    for (const QString& at : {reference, root}) {
        QVERIFY(QDir().mkpath(at + "/bin"));
        QVERIFY(::chmod(QFile::encodeName(at + "/bin").constData(), 0700) == 0);
        QVERIFY(QDir().mkpath(at + "/svc"));
        QVERIFY(writeFile(QFile::encodeName(at + "/svc/conf"), "old settings"));
        QVERIFY(::chmod(QFile::encodeName(at).constData(), 0755) == 0);
    }
    QVERIFY2(run("tar", {"-xvf", archive, "-C", reference}, &output), qPrintable(output));
    QString why;
    QVERIFY2(VNFirmwareUpdater::extractArchive(archive, root, &why), qPrintable(why));
    QCOMPARE(tree(root), tree(reference));

    // Spelled out: what a service and its helper need, and both names.
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(root + "/bin/helper").constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(04755));
    QCOMPARE(st.st_uid, uid_t(1000));
    QVERIFY(::stat(QFile::encodeName(root + "/svc/conf").constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(st.st_gid, gid_t(1000));
    QCOMPARE(readFile(QFile::encodeName(root) + eAcute), QByteArray("e acute"));
    QCOMPARE(readFile(QFile::encodeName(root) + eGrave), QByteArray("e grave"));
    // GNU tar applies "./" to the root; the update never does.
    QVERIFY(::stat(QFile::encodeName(root).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
}

void tst_UpdateArchive::renameFailsHalfway()
{
    // A file that is a mount point cannot be renamed over ("Device or
    // resource busy"): made in a mount namespace of a child of this program.
    VN_RUN_UNSHARED("tst_UpdateArchive", "renameFailsHalfway", vntest::mountNamespace());
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root + "/opt"));
    for (const char* name : {"/a.txt", "/opt/busy", "/z.txt"})
        QVERIFY(writeFile(QFile::encodeName(root) + name, QByteArray("old ") + name));
    const QByteArray busy = QFile::encodeName(root + "/opt/busy");
    if (::mount(busy.constData(), busy.constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP(qPrintable(QStringLiteral("no bind mount here: ") + QString::fromLocal8Bit(std::strerror(errno))));
    auto unmount = qScopeGuard([&busy] { ::umount(busy.constData()); });
    const QList<QByteArray> before = tree(root);
    const QString archive = dir.filePath("x_calvane_update.tar");
    QVERIFY(vntest::writeTar(archive, {{"a.txt", AE_IFREG, "new a", {}},
                                       {"lib/new/", AE_IFDIR, {}, {}},
                                       {"lib/new/x", AE_IFREG, "new x", {}},
                                       {"opt/busy", AE_IFREG, "new busy", {}},
                                       {"z.txt", AE_IFREG, "new z", {}}}));
    QString why;
    QVERIFY(!VNFirmwareUpdater::extractArchive(archive, root, &why));
    QVERIFY2(why.contains("opt/busy") && why.contains("busy"), qPrintable(why));
    // The old tree whole: the files put in place before taken back, the
    // new folders gone, nothing staged or kept aside left anywhere.
    QCOMPARE(tree(root), before);
    unmount.dismiss();
    QVERIFY(::umount(busy.constData()) == 0);
    // Once the mount point is gone the same update installs.
    QVERIFY2(VNFirmwareUpdater::extractArchive(archive, root, &why), qPrintable(why));
    QCOMPARE(readFile(busy), QByteArray("new busy"));
    QCOMPARE(readFile(QFile::encodeName(root + "/lib/new/x")), QByteArray("new x"));
}

void tst_UpdateArchive::updateCutShortIsFinished_data()
{
    QTest::addColumn<int>("killAt");
    QTest::addColumn<int>("failAt");
    QTest::addColumn<bool>("allNew");
    // Five files, four of them there before; each rename counted once.
    QTest::newRow("killed at the first rename") << 1 << 0 << true;
    QTest::newRow("killed at the third") << 3 << 0 << true;
    QTest::newRow("killed at the last") << 5 << 0 << true;
    // The fourth cannot be put in place: the three before are being put
    // back when the kill comes.
    QTest::newRow("killed while taken back") << 5 << 4 << false;
}

void tst_UpdateArchive::updateCutShortIsFinished()
{
    QFETCH(int, killAt);
    QFETCH(int, failAt);
    QFETCH(bool, allNew);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString unit = dir.filePath(QStringLiteral("unit"));
    const QStringList old{"a.txt", "bin/tool", "etc/conf", "z.txt"};
    for (const QString& name : old) {
        QVERIFY(QDir().mkpath(QFileInfo(root + "/" + name).path()));
        QFile f(root + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old " + name.toLatin1()) > 0);
    }
    const QString archive = dir.filePath(QStringLiteral("x_calvane_update.tar"));
    QVERIFY(vntest::writeTar(archive, {{"a.txt", AE_IFREG, "new a.txt", {}},
                                       {"bin/tool", AE_IFREG, "new bin/tool", {}, 0755},
                                       {"etc/conf", AE_IFREG, "new etc/conf", {}},
                                       {"lib/new/", AE_IFDIR, {}, {}},
                                       {"lib/new/x", AE_IFREG, "new lib/new/x", {}},
                                       {"z.txt", AE_IFREG, "new z.txt", {}}}));
    QString why;
    if (!unpackKilled(archive, root, killAt, failAt, &why))
        QSKIP(qPrintable(why));
    // Cut short: files of both versions, and what it left beside them.
    QVERIFY(!leftBeside(root).isEmpty());

    quint16 port = 0;
    QVERIFY(QDir().mkpath(unit));
    QVERIFY(vntest::copySampleUnit(unit, &port));
    vntest::ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, unit, {"CALVANE_HOST_ROOT=" + root}));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             calvane.standardError().constData());
    for (const QString& name : old)
        QCOMPARE(contentOf(root + "/" + name), QByteArray(allNew ? "new " : "old ") + name.toLatin1());
    QCOMPARE(QFileInfo::exists(root + "/lib/new/x"), allNew);
    if (allNew)
        QCOMPARE(contentOf(root + "/lib/new/x"), QByteArray("new lib/new/x"));
    else
        QVERIFY(!QFileInfo::exists(root + "/lib"));
    QCOMPARE(leftBeside(root), QStringList());
    QVERIFY2(calvane.standardError().contains(allNew ? "update cut short was finished" : "update cut short was taken back"),
             calvane.standardError().constData());
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A name the archive holds twice (GNU tar stores the repeat as a hard link
// to the name itself) is one file, and nothing is left beside it.
void tst_UpdateArchive::nameTwiceLeavesNothingBeside()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(writeFile(QFile::encodeName(root + "/a.txt"), "old a.txt"));
    const QString archive = dir.filePath(QStringLiteral("x_calvane_update.tar"));
    QVERIFY(vntest::writeTar(archive, {{"a.txt", AE_IFREG, "new a.txt", {}},
                                       {"b.txt", AE_IFREG, "new b.txt", {}},
                                       {"a.txt", AE_IFREG, {}, "a.txt"}}));
    QString why;
    QVERIFY2(VNFirmwareUpdater::extractArchive(archive, root, &why), qPrintable(why));
    QCOMPARE(contentOf(root + "/a.txt"), QByteArray("new a.txt"));
    QCOMPARE(contentOf(root + "/b.txt"), QByteArray("new b.txt"));
    QCOMPARE(leftBeside(root), QStringList());
}

// An unpacking killed while it stages its files (nothing in place yet)
// leaves the old tree, and the next start of calvane takes away what it
// staged beside the files and the directories it made.
void tst_UpdateArchive::stagingCutShortIsCleared()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString unit = dir.filePath(QStringLiteral("unit"));
    QVERIFY(QDir().mkpath(root + "/bin"));
    QVERIFY(writeFile(QFile::encodeName(root + "/a.txt"), "old a.txt"));
    QVERIFY(writeFile(QFile::encodeName(root + "/bin/tool"), "old bin/tool"));
    const QList<QByteArray> before = tree(root);
    // The first files are staged at once; the many after them keep the
    // staging going while the test looks.
    QList<vntest::TarMember> members{{"a.txt", AE_IFREG, "new a.txt", {}},
                                     {"bin/tool", AE_IFREG, "new bin/tool", {}},
                                     {"lib/new/", AE_IFDIR, {}, {}}};
    const QByteArray big(128 * 1024, 'x');
    for (int i = 0; i < 200; ++i)
        members.append({"lib/new/f" + QByteArray::number(i), AE_IFREG, big, {}});
    const QString archive = dir.filePath(QStringLiteral("x_calvane_update.tar"));
    QVERIFY(vntest::writeTar(archive, members));

    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        QString why;
        VNFirmwareUpdater::extractArchive(archive, root, &why);
        ::_exit(0);
    }
    bool staged = false;
    QElapsedTimer clock;
    clock.start();
    while (!staged && clock.elapsed() < 20000) {
        for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden))
            staged = staged || name.startsWith(QLatin1String(".calvane-new-"));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QVERIFY2(staged && WIFSIGNALED(status), "the staging was not caught under way");
    QCOMPARE(contentOf(root + "/a.txt"), QByteArray("old a.txt"));
    QVERIFY(!leftBeside(root).isEmpty());

    quint16 port = 0;
    QVERIFY(QDir().mkpath(unit));
    QVERIFY(vntest::copySampleUnit(unit, &port));
    vntest::ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, unit, {"CALVANE_HOST_ROOT=" + root}));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 40000),
             calvane.standardError().constData());
    QCOMPARE(leftBeside(root), QStringList());
    QCOMPARE(tree(root), before);
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

VN_TEST(tst_UpdateArchive)
#include "tst_UpdateArchive.moc"
