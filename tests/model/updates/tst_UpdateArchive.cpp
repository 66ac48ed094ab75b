// The application archive unpacked as "tar -xvf <archive> -C /" run as root
// leaves it: an archive made by GNU tar from a tree with owners, groups,
// set-user-ID and set-group-ID files and names that are no UTF-8, unpacked
// into a scratch root beside GNU tar's own unpacking of it; and an unpacking
// whose rename fails half-way (a mount point in a mount namespace) leaves
// the old tree whole. What needs root runs as root, in namespaces of a
// child of this program when this process is not root, and says why when
// neither can be had.
#include "testmain.h"

#include "VNFirmwareUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tarwriter.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace VNModel;

namespace {

const char* const InChildVariable = "VN_TEST_UNSHARED";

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

// How a test that needs root or a mount namespace ran.
struct Unshared {
    enum Outcome { RunHere, Passed, Failed, Skipped } outcome = RunHere;
    QString text;
};

// Runs the test function again in a child of this program, inside the
// namespaces unshare's options make; RunHere in that child itself.
Unshared runUnshared(const char* function, const QStringList& options)
{
    if (qgetenv(InChildVariable) == function)
        return {};
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return {Unshared::Skipped, QStringLiteral("no unshare command here")};
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(InChildVariable), QString::fromLatin1(function));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), options + QStringList{QCoreApplication::applicationFilePath(),
                                                                 QStringLiteral("tst_UpdateArchive"),
                                                                 QString::fromLatin1(function)});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return {Unshared::Failed, QStringLiteral("the child did not end")};
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    const QString passed = QStringLiteral("PASS   : tst_UpdateArchive::%1()").arg(QLatin1String(function));
    if (child.exitCode() == 0 && output.contains(passed))
        return {Unshared::Passed, output};
    // unshare itself refused: no such namespaces here.
    if (output.startsWith(QLatin1String("unshare:")))
        return {Unshared::Skipped, QStringLiteral("no namespaces here (unshare %1): %2")
                                       .arg(options.join(QLatin1Char(' ')), output.trimmed())};
    const QRegularExpression skip(QStringLiteral("SKIP   : tst_UpdateArchive::\\w+\\(\\) (.*)"));
    const QRegularExpressionMatch skipped = skip.match(output);
    if (child.exitCode() == 0 && skipped.hasMatch())
        return {Unshared::Skipped, skipped.captured(1)};
    return {Unshared::Failed, output};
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

#define RUN_UNSHARED(function, options)                                                                   \
    do {                                                                                                  \
        const Unshared unshared = runUnshared(function, options);                                         \
        if (unshared.outcome == Unshared::Skipped)                                                        \
            QSKIP(qPrintable(unshared.text));                                                             \
        if (unshared.outcome != Unshared::RunHere) {                                                      \
            QVERIFY2(unshared.outcome == Unshared::Passed, qPrintable(unshared.text));                    \
            return;                                                                                       \
        }                                                                                                 \
    } while (false)

class tst_UpdateArchive : public QObject
{
    Q_OBJECT
private slots:
    void ownersModesAndNames();
    void renameFailsHalfway();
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
        RUN_UNSHARED("ownersModesAndNames",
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
    RUN_UNSHARED("renameFailsHalfway",
                 (::geteuid() == 0 ? QStringList{"--mount", "--propagation", "private"}
                                   : QStringList{"--user", "--map-root-user", "--mount", "--propagation", "private"}));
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

VN_TEST(tst_UpdateArchive)
#include "tst_UpdateArchive.moc"
