// Update files: listing and wildcard matches, the application archive's
// member check and its unpacking into a scratch root, the local application
// update (the reboot recorded, never run), and the board-file header checks.
#include "testmain.h"

#include "VNAbstractDevice.h"
#include "VNAttributes.h"
#include "VNFirmwareUpdater.h"
#include "VNHalInterface.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNBootLoaderCard.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNFakeCardTree.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNPsuSimulator.h"
#include "logcapture.h"
#include "VNAbstractUnit.h"
#include "VNCommParser.h"
#include "VNDataManager.h"
#include "VNPasswordManager.h"
#include "VNTcpInterface.h"
#include "VNSignalFactory.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <QtTest>

#include "../devices/UnitFixture.h"
#include "tarwriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/sysmacros.h>

using namespace VNModel;

namespace {

using Member = vntest::TarMember;
using vntest::writeTar;

const QList<Member> kClean = {
    {"opt/", AE_IFDIR, {}, {}},
    {"opt/calvane/calvane", AE_IFREG, "new program", {}},
    {"./opt/calvane/same", AE_IFREG, {}, "opt/calvane/calvane"},
    {"opt/calvane/current", AE_IFLNK, {}, "calvane"},
};

// A board that records the lines sent to it: the S0 header takes it into its
// boot loader (type 0), a termination record back to type 7; it refuses the
// line of index refuseAt.
class RecordingHal : public VNHalInterface
{
public:
    QStringList lines;
    int type = 7;
    int refuseAt = -1;
    bool setBoardTextStr(const QString& text) override
    {
        if (lines.size() == refuseAt)
            return false;
        lines << text;
        if (text.startsWith("S0"))
            type = 0;
        else if (text.startsWith("S7") || text.startsWith("S8") || text.startsWith("S9"))
            type = 7;
        return true;
    }
    int getBoardType() override { return type; }
};

// One well-formed S-record: kind, address of that kind's width, data bytes.
QByteArray srec(int kind, quint32 address, const QByteArray& data)
{
    const int width = kind == 0 || kind == 1 || kind == 5 || kind == 9 ? 2 : kind == 2 || kind == 8 ? 3 : 4;
    QByteArray bytes;
    bytes.append(char(width + data.size() + 1));
    for (int i = width - 1; i >= 0; --i)
        bytes.append(char((address >> (8 * i)) & 0xFF));
    bytes += data;
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    bytes.append(char(~sum & 0xFF));
    return "S" + QByteArray::number(kind) + bytes.toHex().toUpper();
}

// An S0 header whose data bytes spell text, with its line end.
QByteArray header(const QByteArray& text)
{
    return srec(0, 0, text) + "\n";
}

// A firmware file: the header, data records of the kind with n bytes each,
// the kind's termination.
QByteArray firmware(const QByteArray& head, int kind, int records, int bytes = 16)
{
    QByteArray file = header(head);
    for (int i = 0; i < records; ++i)
        file += srec(kind, quint32(i * bytes), QByteArray(bytes, char(i + 1))) + "\n";
    return file + srec(10 - kind, 0, {}) + "\n";
}

} // namespace

Q_DECLARE_METATYPE(QList<Member>)

class tst_FirmwareUpdater : public QObject
{
    Q_OBJECT
private slots:
    void fileLists();
    void archiveCheck_data();
    void archiveCheck();
    void unpackIntoRoot();
    void unpackOverLinks_data();
    void unpackOverLinks();
    void failedWriteUndone();
    void applicationUpdate();
    void boardHeader();
    void lineSums();
    void fileCheck_data();
    void fileCheck();
    void transferEdges();
    void refusedLine();
    void deviceInfo();
    void cardEndToEnd();
    void cardFaults_data();
    void cardFaults();
    void startupSearch();
    void remoteUpdateAndHangUp();
    void psuOverModbus();
    void psuUpdateOnSlowLine_data();
    void psuUpdateOnSlowLine();
};

void tst_FirmwareUpdater::fileLists()
{
    QTemporaryDir dir;
    for (const char* n : {"a.a43", "A.A43", "x_calvane_update_2.tar", "magnet_bootLoader.a43",
                          "magnetBOOTLOADER2.a43", "notes.txt"}) {
        QFile f(dir.filePath(n));
        f.open(QIODevice::WriteOnly);
    }
    QFile::link(dir.filePath("a.a43"), dir.filePath("link.a43"));
    const QDir d(dir.path());
    // The directory's name filters ignore case; links and boot loaders are left out.
    QStringList firmware = VNFirmwareUpdater::getFirmwareFileList(d, false, 0, true);
    firmware.sort();
    QCOMPARE(firmware, QStringList({"A.A43", "a.a43"}));
    QCOMPARE(VNFirmwareUpdater::getFirmwareFileList(d, true, 0, true).last(), QString("x_calvane_update_2.tar"));
    QCOMPARE(VNFirmwareUpdater::getFirmwareFileList(d, false, 0, false).size(), 4);

    // A FIFO (or any special file) is never opened: it would block the
    // reader for good. It is left out with a log line.
    QTemporaryDir special;
    QVERIFY(::mkfifo(QFile::encodeName(special.filePath("temperature_v2.a43")).constData(), 0600) == 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("temperature_v2.a43 skipped: not a regular file"));
    QVERIFY(VNFirmwareUpdater::getFirmwareFileList(QDir(special.path()), false, 0, true).isEmpty());
    VNFirmwareImage image;
    QVERIFY(!VNFirmwareUpdater::readFirmwareFile(special.filePath("temperature_v2.a43"), QString(), false, &image));
    QCOMPARE(image.reason, QString("not a regular file"));
    QVERIFY(VNFirmwareUpdater::getFirmwareFileList(QDir(dir.filePath("missing")), true, 4, true).isEmpty());
    QCOMPARE(VNFirmwareUpdater::getGlobMatches({"a.a43", "A.A43", "x.tar"}, "*.a43"), QStringList({"a.a43"}));
    QCOMPARE(VNFirmwareUpdater::getGlobMatches({"x_calvane_update.tar", "calvane_update.tar.gz"},
                                               CALVANE_UPDATE_FILES_GLOB),
             QStringList({"x_calvane_update.tar"}));
}

void tst_FirmwareUpdater::archiveCheck_data()
{
    QTest::addColumn<QList<Member>>("members");
    QTest::addColumn<QString>("fault");  // empty: accepted
    QTest::addColumn<qint64>("cutAt");   // bytes the file is cut to; 0: whole
    QTest::newRow("clean") << kClean << QString() << qint64(0);
    QTest::newRow("parent") << QList<Member>{{"opt/../../etc/passwd", AE_IFREG, "x", {}}} << ".." << qint64(0);
    QTest::newRow("leading parent") << QList<Member>{{"../x", AE_IFREG, "x", {}}} << ".." << qint64(0);
    QTest::newRow("absolute") << QList<Member>{{"/abs", AE_IFREG, "x", {}}} << "absolute" << qint64(0);
    QTest::newRow("device node") << QList<Member>{{"dev/null", AE_IFCHR, {}, {}}} << "device node" << qint64(0);
    QTest::newRow("fifo") << QList<Member>{{"pipe", AE_IFIFO, {}, {}}} << "FIFO" << qint64(0);
    QTest::newRow("hard link out") << QList<Member>{{"x", AE_IFREG, {}, "/etc/shadow"}} << "hard link" << qint64(0);
    QTest::newRow("hard link unknown") << QList<Member>{{"x", AE_IFREG, {}, "not/here"}} << "hard link" << qint64(0);
    QTest::newRow("below own link") << QList<Member>{{"etc", AE_IFLNK, {}, "/etc"}, {"etc/passwd", AE_IFREG, "x", {}}}
                                    << "below a link" << qint64(0);
    QTest::newRow("below own file") << QList<Member>{{"opt", AE_IFREG, "x", {}}, {"opt/x", AE_IFREG, "x", {}}}
                                    << "below a file" << qint64(0);
    QTest::newRow("hard link to a directory")
        << QList<Member>{{"a.txt", AE_IFREG, "new", {}}, {"d/", AE_IFDIR, {}, {}}, {"h", AE_IFDIR, {}, "d"}}
        << "hard link to a directory" << qint64(0);
    QTest::newRow("file over own directory")
        << QList<Member>{{"opt/x", AE_IFREG, "x", {}}, {"opt", AE_IFREG, "x", {}}} << "both" << qint64(0);
    QTest::newRow("empty") << QList<Member>{} << "empty" << qint64(0);
    // Cut where the last member's header begins (-1): what is left is a
    // well-formed archive of the others, but its end marker is gone.
    QTest::newRow("cut at a member boundary")
        << QList<Member>{{"opt/calvane/a", AE_IFREG, "first", {}}, {"opt/calvane/b", AE_IFREG, "second", {}},
                         {"opt/calvane/lastmember", AE_IFREG, "third", {}}}
        << "cut short" << qint64(-1);
    // A large first member cut short: the second member's header is gone
    // too, so only reading the data to its end finds the damage.
    QTest::newRow("truncated") << QList<Member>{{"opt/calvane/calvane", AE_IFREG, QByteArray(100000, 'p'), {}},
                                                {"opt/calvane/lib", AE_IFREG, "y", {}}}
                               << "damaged" << qint64(30000);
}

void tst_FirmwareUpdater::archiveCheck()
{
    QFETCH(QList<Member>, members);
    QFETCH(QString, fault);
    QFETCH(qint64, cutAt);
    QTemporaryDir dir;
    const QString tar = dir.filePath("x_calvane_update.tar");
    QVERIFY(writeTar(tar, members));
    if (cutAt < 0) {
        QFile f(tar);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 header = f.readAll().indexOf(members.last().name) / 512 * 512;
        f.close();
        QVERIFY(header > 0);
        cutAt = header;
    }
    if (cutAt > 0)
        QVERIFY(QFile(tar).resize(cutAt));
    QString why;
    QCOMPARE(VNFirmwareUpdater::checkArchive(tar, &why), fault.isEmpty());
    QVERIFY2(why.contains(fault), qPrintable(why));
    // Nothing of a refused archive is unpacked.
    if (!fault.isEmpty()) {
        QDir().mkpath(dir.filePath("root"));
        QVERIFY(!VNFirmwareUpdater::extractArchive(tar, dir.filePath("root"), &why));
        QVERIFY(QDir(dir.filePath("root")).isEmpty());
    }
}

void tst_FirmwareUpdater::unpackIntoRoot()
{
    QTemporaryDir dir;
    const QString tar = dir.filePath("x_calvane_update.tar");
    QVERIFY(writeTar(tar, kClean));
    const QString root = dir.filePath("root");
    QDir().mkpath(root + "/opt/calvane");
    QFile old(root + "/opt/calvane/calvane");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old program");
    old.close();
    // A file held open (a running program) keeps its inode and content: the
    // new file is renamed into place.
    QFile running(root + "/opt/calvane/calvane");
    QVERIFY(running.open(QIODevice::ReadOnly));
    struct stat before, after;
    QVERIFY(::fstat(running.handle(), &before) == 0);
    QString why;
    QVERIFY2(VNFirmwareUpdater::extractArchive(tar, root, &why), qPrintable(why));
    QVERIFY(::stat(QFile::encodeName(root + "/opt/calvane/calvane").constData(), &after) == 0);
    QVERIFY(before.st_ino != after.st_ino);
    QCOMPARE(running.readAll(), QByteArray("old program"));
    QFile f(root + "/opt/calvane/calvane");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("new program"));
    QCOMPARE(QFileInfo(root + "/opt/calvane/same").size(), 11);
    QCOMPARE(QFileInfo(root + "/opt/calvane/current").symLinkTarget(), root + "/opt/calvane/calvane");


    // A "./" member (a tar made in its own folder) leaves the root's mode
    // alone: unpacked over "/", its 0700 would shut out every other user.
    QVERIFY(QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther));
    struct stat rootBefore, rootAfter;
    QVERIFY(::stat(QFile::encodeName(root).constData(), &rootBefore) == 0);
    QVERIFY(writeTar(tar, {{"./", AE_IFDIR, {}, {}, 0700}, {"./b.txt", AE_IFREG, "b", {}}}));
    QVERIFY2(VNFirmwareUpdater::extractArchive(tar, root, &why), qPrintable(why));
    QVERIFY(::stat(QFile::encodeName(root).constData(), &rootAfter) == 0);
    QCOMPARE(rootAfter.st_mode, rootBefore.st_mode);
    QVERIFY(QFileInfo::exists(root + "/b.txt"));

    // A damaged archive is refused.
    QVERIFY(writeTar(tar, kClean));
    QFile cut(tar);
    QVERIFY(cut.resize(700));
    QVERIFY(!VNFirmwareUpdater::checkArchive(tar, &why));
    QVERIFY(!VNFirmwareUpdater::checkArchive(dir.filePath("missing.tar"), &why));
}

// A root as an embedded system has it: "opt" a link to a directory of the
// root, "var" a link out of it, "gone" a link to nothing, "etc" a file.
// An archive either lands whole (through the links that stay inside) or
// leaves the root as it was.
void tst_FirmwareUpdater::unpackOverLinks_data()
{
    QTest::addColumn<QList<Member>>("members");
    QTest::addColumn<QString>("fault");   // empty: unpacked
    QTest::addColumn<QString>("landed");  // where the last member lands, from the root
    const Member first{"a.txt", AE_IFREG, "new", {}};
    QTest::newRow("through a link in the root")
        << QList<Member>{first, {"opt/calvane/x", AE_IFREG, "new", {}}} << QString() << "data/opt/calvane/x";
    QTest::newRow("directory member on a link")
        << QList<Member>{first, {"opt/", AE_IFDIR, {}, {}}, {"opt/y", AE_IFREG, "new", {}}} << QString()
        << "data/opt/y";
    QTest::newRow("link out of the root")
        << QList<Member>{first, {"var/log/x", AE_IFREG, "new", {}}} << "out of the root" << QString();
    QTest::newRow("link to nothing") << QList<Member>{first, {"gone/x", AE_IFREG, "new", {}}} << "leads nowhere"
                                     << QString();
    QTest::newRow("file where a directory goes")
        << QList<Member>{first, {"etc/x", AE_IFREG, "new", {}}} << "not a directory" << QString();
    QTest::newRow("file over a directory")
        << QList<Member>{first, {"data", AE_IFREG, "new", {}}} << "a directory on the target" << QString();
    QTest::newRow("hard link to a directory")
        << QList<Member>{first, {"d/", AE_IFDIR, {}, {}}, {"h", AE_IFDIR, {}, "d"}} << "hard link to a directory"
        << QString();
    // A name the file system cannot hold fails before the first file.
    QTest::newRow("name too long")
        << QList<Member>{first, {"opt/" + QByteArray(300, 'n'), AE_IFREG, "new", {}}} << "cannot reach" << QString();
}

void tst_FirmwareUpdater::unpackOverLinks()
{
    QFETCH(QList<Member>, members);
    QFETCH(QString, fault);
    QFETCH(QString, landed);
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root + "/data/opt"));
    QVERIFY(QFile::link("data/opt", root + "/opt"));
    QVERIFY(QFile::link(outside.path(), root + "/var"));
    QVERIFY(QFile::link("missing", root + "/gone"));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(root + "/etc", "old"));
    QVERIFY(write(root + "/a.txt", "old"));
    const QString tar = dir.filePath("x_calvane_update.tar");
    QVERIFY(writeTar(tar, members));
    QString why;
    QCOMPARE(VNFirmwareUpdater::extractArchive(tar, root, &why), fault.isEmpty());
    QVERIFY2(why.contains(fault), qPrintable(why));
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The links on the target stay links.
    QCOMPARE(QFileInfo(root + "/opt").symLinkTarget(), root + "/data/opt");
    QVERIFY(QFileInfo(root + "/var").isSymLink());
    if (fault.isEmpty()) {
        QCOMPARE(read(root + "/a.txt"), QByteArray("new"));
        QCOMPARE(read(root + "/" + landed), QByteArray("new"));
        return;
    }
    // Refused: the old install whole, nothing of the new one anywhere.
    QCOMPARE(read(root + "/a.txt"), QByteArray("old"));
    QCOMPARE(read(root + "/etc"), QByteArray("old"));
    QVERIFY(QDir(root + "/data/opt").isEmpty());
    QVERIFY(QDir(outside.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(root + "/d") && !QFileInfo::exists(root + "/h"));
}

void tst_FirmwareUpdater::failedWriteUndone()
{
    // A write that fails half-way (here the process's file size limit; a
    // full disk does the same) takes back all it wrote: the old install
    // stays whole, and nothing of the new one is left in place or aside.
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root + "/opt/calvane"));
    QFile old(root + "/a.txt");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const QString tar = dir.filePath("x_calvane_update.tar");
    QVERIFY(writeTar(tar, {{"a.txt", AE_IFREG, "new", {}},
                           {"opt/calvane/lib/", AE_IFDIR, {}, {}},
                           {"opt/calvane/lib/x", AE_IFREG, "new", {}},
                           {"opt/calvane/big", AE_IFREG, QByteArray(512 * 1024, 'b'), {}}}));
    struct rlimit before;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    struct rlimit limited = before;
    limited.rlim_cur = 128 * 1024;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    QString why;
    const bool unpacked = VNFirmwareUpdater::extractArchive(tar, root, &why);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    QVERIFY(!unpacked);
    QVERIFY2(why.contains("opt/calvane/big"), qPrintable(why));
    QFile a(root + "/a.txt");
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("old"));
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"a.txt", "opt"}));
    QCOMPARE(QDir(root + "/opt/calvane").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_FirmwareUpdater::applicationUpdate()
{
    QTemporaryDir dir;
    QStringList commands;
    VNSystemInterface::setRunner([&commands](const QStringList& a) {
        commands << a.join(' ');
        return true;
    });
    const QString savedRoot = VNFirmwareUpdater::ms_root;
    VNFirmwareUpdater::ms_root = dir.filePath("root");
    QDir().mkpath(VNFirmwareUpdater::ms_root);
    const QString updates = dir.path() + "/Updates/";
    QDir().mkpath(updates);
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    VNFirmwareUpdater::ms_stepMs = 0;
    QSignalSpy reports(u, &VNFirmwareUpdater::onReport);

    // Refused: a bad member, a missing archive, a name that is not one
    // component, a target without room. Nothing is written, the archive
    // stays, no reboot, and the user sees "Update failed".
    QVERIFY(writeTar(updates + "bad_calvane_update.tar", {{"../x", AE_IFREG, "x", {}}}));
    QVERIFY(!u->updateCalvane(nullptr, nullptr, updates, "bad_calvane_update.tar", true, true));
    QVERIFY(QFile::exists(updates + "bad_calvane_update.tar"));
    QCOMPARE(reports.at(reports.size() - 2).first().toString(), QString("Update failed"));
    QVERIFY(!u->updateCalvane(nullptr, nullptr, updates, "none_calvane_update.tar", true, true));
    QVERIFY(writeTar(updates + "x_calvane_update.tar", kClean));
    QVERIFY(!u->updateCalvane(nullptr, nullptr, dir.path() + "/", "Updates/x_calvane_update.tar", true, true));
    QVERIFY(!u->updateCalvane(nullptr, nullptr, updates, "x_calvane_update.tar.gz", true, true));
    VNFirmwareUpdater::ms_reserveBytes = std::numeric_limits<qint64>::max() / 2;
    QVERIFY(!u->updateCalvane(nullptr, nullptr, updates, "x_calvane_update.tar", true, true));
    VNFirmwareUpdater::ms_reserveBytes = 1024 * 1024;
    QVERIFY(QFile::exists(updates + "x_calvane_update.tar"));
    QVERIFY(QDir(VNFirmwareUpdater::ms_root).isEmpty());
    QVERIFY(commands.isEmpty());

    QVERIFY(writeTar(updates + "x_calvane_update.tar", kClean));
    // In simulation the archive is checked and the unpacking only logged.
    isHardwareSim = true;
    QVERIFY(u->updateCalvane(nullptr, nullptr, updates, "x_calvane_update.tar", false, true));
    isHardwareSim = false;
    QVERIFY(!QFile::exists(VNFirmwareUpdater::ms_root + "/opt/calvane/calvane"));
    QCOMPARE(commands, QStringList({"reboot"}));

    QVERIFY(u->updateCalvane(nullptr, nullptr, updates, "x_calvane_update.tar", true, true));
    QVERIFY(QFile::exists(VNFirmwareUpdater::ms_root + "/opt/calvane/calvane"));
    QVERIFY(!QFile::exists(updates + "x_calvane_update.tar"));
    QCOMPARE(commands, QStringList({"reboot", "reboot"}));

    VNFirmwareUpdater::ms_root = savedRoot;
    VNFirmwareUpdater::ms_stepMs = 500;
    VNSystemInterface::setRunner({});
}

void tst_FirmwareUpdater::boardHeader()
{
    QCOMPARE(VNFirmwareUpdater::getVersionValue("2.5"), 2.05);
    QCOMPARE(VNFirmwareUpdater::getVersionValue("2.05"), 2.05);
    QVERIFY(VNFirmwareUpdater::getVersionValue("2.10") > VNFirmwareUpdater::getVersionValue("2.9"));
    QCOMPARE(VNFirmwareUpdater::getVersionValue("none"), 0.0);

    // A board name that names nothing fails as a wrong file.
    VNFirmwareUpdater::ms_stepMs = 0;
    QTemporaryDir dir;
    QFile f(dir.filePath("magnet.a43"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("S00F00006D61676E657420322E3134AA\nS1050000AABB00\nS9030000FC\n");
    f.close();
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QSignalSpy status(u, &VNFirmwareUpdater::onStatusChange);
    QVERIFY(!u->updateBoardFirmware(nullptr, "PSU9", f.fileName(), false));
    QVERIFY(u->wrongFile());
    QCOMPARE(status.last().first().toString(), QString("Unable to find the hardware: PSU9"));

    // Files for other boards are never sent; with the header check, neither
    // are versions no newer than the board's.
    vntest::WorkDir wd;
    RecordingHal hal;
    VNAbstractDevice psu(nullptr, "PSU2", &hal, 1, "M", "M");
    psu.configure(QString());
    psu.getAttributes()->insert("firmware_revision", "2.14");
    psu.setHal(&hal);
    const QByteArray body = "S1050000AABB95\nS9030000FC\n";
    struct Case {
        const char* header;
        bool result;
        bool wrongFile;
        const char* status;
    };
    for (const Case& c : {Case{"heater 2.20", false, true, "File is not of same type as device"},
                          Case{"xxxxxxxxmagnet 2.20", false, true, "File is not of same type as device"},
                          Case{"magnet 2.14", true, false, "Update version is same as\nthe current version"},
                          Case{"magnet 2.9", true, false, "Update version is older than\nthe current version"}}) {
        QVERIFY(wd.write("fw.a43", header(c.header) + body));
        QCOMPARE(u->updateBoardFirmware(nullptr, "PSU2.M1", wd.filePath("fw.a43"), true), c.result);
        QCOMPARE(u->wrongFile(), c.wrongFile);
        QVERIFY2(status.last().first().toString().endsWith(c.status), qPrintable(status.last().first().toString()));
        QVERIFY(hal.lines.isEmpty());
    }
    QVERIFY(wd.write("fw.a43", QByteArray("S1050000AABB00\n")));
    QVERIFY(!u->updateBoardFirmware(nullptr, "PSU2.M1", wd.filePath("fw.a43"), true));
    QVERIFY(u->wrongFile());
    QVERIFY(hal.lines.isEmpty());
    VNFirmwareUpdater::ms_stepMs = 500;
}

void tst_FirmwareUpdater::lineSums()
{
    QCOMPARE(VNFirmwareUpdater::calcLineChecksum("S1050000AABB00", 1), 0xAA + 0xBB);
    QCOMPARE(VNFirmwareUpdater::calcLineChecksum("S2060000000102FF", 2), 0x01 + 0x02);
    QCOMPARE(VNFirmwareUpdater::calcLineChecksum("S9030000FC", 1), 0);
}

namespace {

// A plain device on a recording board, found by the updater as "PSU2.M1"
// (type token "magnet", card line limits).
struct RecordedBoard {
    vntest::WorkDir wd;
    RecordingHal hal;
    VNAbstractDevice device{nullptr, "PSU2", &hal, 1, "M", "M"};
    QStringList commands;
    RecordedBoard()
    {
        device.configure(QString());
        device.getAttributes()->insert("firmware_revision", "2.14");
        device.setHal(&hal);
        VNFirmwareUpdater::ms_stepMs = 0;
        VNFirmwareUpdater::ms_paceMs = 0;
        VNSystemInterface::setRunner([this](const QStringList& a) {
            commands << a.join(' ');
            return true;
        });
    }
    ~RecordedBoard()
    {
        VNFirmwareUpdater::ms_stepMs = 500;
        VNFirmwareUpdater::ms_paceMs = 50;
        VNSystemInterface::setRunner({});
    }
    bool update(const QByteArray& file, bool checkHeader = true)
    {
        wd.write("fw.a43", file);
        return VNFirmwareUpdater::getInstance()->updateBoardFirmware(nullptr, "PSU2.M1", wd.filePath("fw.a43"),
                                                                       checkHeader);
    }
};

} // namespace

void tst_FirmwareUpdater::fileCheck_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("psu");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("line");

    const QByteArray head = header("magnet 2.20");
    const QByteArray s1 = srec(1, 0, "ABCD") + "\n";
    const QByteArray s9 = srec(9, 0, {}) + "\n";
    // A data line of 58 characters and its line end: 59 bytes, within a
    // card's 60.
    const QByteArray full = srec(1, 0x10, QByteArray(24, 'x')) + "\n";
    QTest::newRow("good S1") << firmware("magnet 2.20", 1, 3) << false << int(VNFirmwareImage::None) << 0;
    QTest::newRow("good S2") << firmware("magnet 2.20", 2, 3) << false << int(VNFirmwareImage::None) << 0;
    QTest::newRow("good S3") << firmware("magnet 2.20", 3, 3) << false << int(VNFirmwareImage::None) << 0;
    QTest::newRow("good S1, power supply") << firmware("magnet 2.20", 1, 3) << true << int(VNFirmwareImage::None) << 0;
    QTest::newRow("CR LF line ends") << QByteArray(firmware("magnet 2.20", 1, 2)).replace("\n", "\r\n") << false
                                    << int(VNFirmwareImage::None) << 0;
    QTest::newRow("59-byte line") << head + full + s9 << false << int(VNFirmwareImage::None) << 0;
    QTest::newRow("anything after the termination") << head + s1 + s9 + "garbage\n" << false
                                                     << int(VNFirmwareImage::None) << 0;

    QTest::newRow("empty") << QByteArray() << false << int(VNFirmwareImage::NotSRecords) << 1;
    QTest::newRow("no S0") << s1 + s1 + s9 << false << int(VNFirmwareImage::NotSRecords) << 1;
    QTest::newRow("token at 11") << header("xxxmagnet 2.20") + s1 + s9 << false << int(VNFirmwareImage::OtherBoard) << 1;
    // The token's hex text from position 2 (count and address), and again
    // where it belongs: the first place counts.
    QByteArray early = QByteArray::fromHex("6D61676E65742032") + QByteArray(0x6D - 8, 'a');
    early = "S0" + early.toHex().toUpper();
    int sum = 0;
    for (char c : QByteArray::fromHex(early.mid(2)))
        sum += quint8(c);
    early += QByteArray::number(~sum & 0xFF, 16).rightJustified(2, '0').toUpper();
    QTest::newRow("token before 4") << early + "\n" + s1 + s9 << false << int(VNFirmwareImage::OtherBoard) << 1;
    QTest::newRow("other board") << firmware("heater 2.20", 1, 2) << false << int(VNFirmwareImage::OtherBoard) << 1;
    QByteArray badSum = srec(1, 0, "ABCD");
    badSum.chop(2);
    QTest::newRow("bad checksum") << head + badSum + "00\n" + s9 << false << int(VNFirmwareImage::BadLine) << 2;
    QTest::newRow("odd hex") << head + s1 + srec(1, 4, "AB").left(11) + "\n" + s9 << false
                             << int(VNFirmwareImage::BadLine) << 3;
    QTest::newRow("not hex") << head + QByteArray(s1).replace(8, 2, "ZZ") + s9 << false
                             << int(VNFirmwareImage::BadLine) << 2;
    QTest::newRow("wrong count") << head + QByteArray(s1).replace(2, 2, "09") + s9 << false
                                 << int(VNFirmwareImage::BadLine) << 2;
    QTest::newRow("mixed kinds") << head + s1 + srec(2, 0, "AB") + "\n" + s9 << false
                                 << int(VNFirmwareImage::BadLine) << 3;
    QTest::newRow("S0 and S9 only") << head + s9 << false << int(VNFirmwareImage::BadLine) << 2;
    QTest::newRow("S5 before S9") << head + s1 + s1 + srec(5, 2, {}) + "\n" + s9 << false
                                  << int(VNFirmwareImage::NoTermination) << 4;
    QTest::newRow("no termination") << head + s1 + s1 << false << int(VNFirmwareImage::NoTermination) << 4;
    QTest::newRow("early end") << head + s1 << false << int(VNFirmwareImage::EarlyEnd) << 2;
    QTest::newRow("61-byte card line") << head + srec(1, 0, QByteArray(25, 'x')) + "\n" + s9 << false
                                       << int(VNFirmwareImage::BadLine) << 2;
    QTest::newRow("S2 for a power supply") << firmware("magnet 2.20", 2, 2) << true << int(VNFirmwareImage::BadLine)
                                           << 2;
    QTest::newRow("51 bytes for a power supply") << head + srec(1, 0, QByteArray(20, 'x')) + "\n" + s9 << true
                                                 << int(VNFirmwareImage::BadLine) << 2;
    QTest::newRow("termination and sum past the limit") << head + s1 + srec(9, 0, QByteArray(22, 'x')) + "\n"
                                                        << false << int(VNFirmwareImage::BadLine) << 3;
    QTest::newRow("larger than 4 MiB") << head + QByteArray(4 * 1024 * 1024, '\n') << false
                                       << int(VNFirmwareImage::TooLarge) << 0;
}

void tst_FirmwareUpdater::fileCheck()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, psu);
    QFETCH(int, fault);
    QFETCH(int, line);
    VNFirmwareImage image;
    QCOMPARE(VNFirmwareUpdater::checkFirmwareFile(file, "magnet", psu, &image), fault == VNFirmwareImage::None);
    QVERIFY2(int(image.fault) == fault, qPrintable(image.reason));
    QCOMPARE(image.badLine, line);
    if (fault != VNFirmwareImage::None || psu)
        return;
    // An accepted file goes to the board line by line, every line within
    // the card's 60 bytes; a refused one never reaches it.
    RecordedBoard board;
    QVERIFY(board.update(file, false));
    QCOMPARE(board.hal.lines.size(), image.lines.size());
    for (const QString& sent : board.hal.lines)
        QVERIFY2(sent.size() <= VNFirmwareUpdater::CardLineLimit, qPrintable(sent));
}

void tst_FirmwareUpdater::transferEdges()
{
    RecordedBoard board;
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QSignalSpy status(u, &VNFirmwareUpdater::onStatusChange);

    // Refused files: nothing reaches the board, the wrong-file flag is set.
    for (const QByteArray& bad : {firmware("heater 2.20", 1, 2), QByteArray("S1050000AABB95\n"),
                                  header("magnet 2.20") + srec(1, 0, "AB") + "\n"}) {
        QVERIFY(!board.update(bad));
        QVERIFY(u->wrongFile());
        QVERIFY(board.hal.lines.isEmpty());
    }
    QCOMPARE(status.last().first().toString(), QString("PSU2.M1: Early end of file detected, at line 2"));

    // The termination record carries the data sum behind its checksum.
    QVERIFY(board.update(header("magnet 2.20") + srec(1, 0, QByteArray::fromHex("FFFFA7")) + "\nS9030000FC\n"));
    QCOMPARE(board.hal.lines.last(), QString("S9030000FC000002A5"));
    QCOMPARE(board.hal.lines.first(), QString(header("magnet 2.20")));
    QCOMPARE(board.commands, QStringList({"sh /etc/init.d/S50vndbDrivers restart",
                                          "sh /etc/init.d/S50vndbDrivers restart"}));

    // 281 data lines: progress after lines 1, 141 and 281, counting the
    // bytes read behind line 2, the termination line included.
    status.clear();
    board.hal.lines.clear();
    const QByteArray file = firmware("magnet 2.30", 1, 281);
    QVERIFY(board.update(file));
    QStringList progress;
    for (const QList<QVariant>& s : status)
        if (s.first().toString().contains("Writing data to memory [%"))
            progress << s.first().toString();
    const qint64 head = header("magnet 2.30").size();
    const qint64 line = srec(1, 0, QByteArray(16, 'x')).size() + 1;
    auto percent = [&](int after) { return QString::number((after * line) * 100 / file.size()); };
    QCOMPARE(progress, QStringList({"PSU2.M1: Writing data to memory [% " + percent(1) + "]",
                                    "PSU2.M1: Writing data to memory [% " + percent(141) + "]",
                                    "PSU2.M1: Writing data to memory [% " +
                                        QString::number((file.size() - head - line) * 100 / file.size()) + "]"}));
    QCOMPARE(board.hal.lines.size(), 283);
    QCOMPARE(status.last().first().toString(), QString("PSU2.M1: Finished"));

    // Without the header check an older version goes too, and the board is
    // expected to report the file's version; one that does not is only a
    // warning.
    status.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("PSU2.M1 reports firmware version 2.14, the file carried 2.09"));
    QVERIFY(board.update(firmware("magnet 2.9", 1, 1), false));
    QStringList verifying;
    for (const QList<QVariant>& s : status)
        if (s.first().toString() == "Verifying version")
            verifying << s.first().toString();
    QCOMPARE(verifying.size(), 5);
    QVERIFY(!u->isUpdated());
    board.device.getAttributes()->insert("firmware_revision", "2.9");
    QVERIFY(u->isUpdated());
}

void tst_FirmwareUpdater::refusedLine()
{
    // The first line the board refuses ends the transfer: no termination,
    // no restart, the board left in its boot loader.
    RecordedBoard board;
    board.hal.refuseAt = 3;
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QSignalSpy status(u, &VNFirmwareUpdater::onStatusChange);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("PSU2.M1 refused line 4 of the firmware file"));
    QVERIFY(!board.update(firmware("magnet 2.30", 1, 5)));
    QCOMPARE(board.hal.lines.size(), 3);
    QVERIFY(board.hal.lines.last().startsWith("S1"));
    QCOMPARE(status.last().first().toString(), QString("PSU2.M1: Failed to write data to memory"));
    QVERIFY(!u->wrongFile());
    QVERIFY(u->leftInBootLoader());
    QCOMPARE(board.commands.size(), 1);  // the restart into the boot loader only

    // A board that never enters its boot loader gets two headers, no data.
    board.hal.refuseAt = -1;
    board.hal.lines.clear();
    board.hal.type = 7;
    struct NeverEnters : RecordingHal {
        bool setBoardTextStr(const QString& t) override { lines << t; return true; }
    } stubborn;
    board.device.setHal(&stubborn);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Failed to erase PSU2.M1 memory - giving up"));
    QVERIFY(!board.update(firmware("magnet 2.30", 1, 5)));
    QCOMPARE(stubborn.lines.size(), 2);
    QCOMPARE(status.last().first().toString(), QString("PSU2.M1: Failed to erase memory"));
    QVERIFY(!u->wrongFile());
    QVERIFY(!u->leftInBootLoader());
    board.device.setHal(&board.hal);
}

void tst_FirmwareUpdater::deviceInfo()
{
    vntest::WorkDir wd;
    QDir().mkpath(wd.filePath("install"));
    wd.write("hal_cfg", "!hal_manager!\ninstall_dir=" + wd.filePath("install").toUtf8() + "\n");
    std::unique_ptr<VNHalManager> previous(VNHalManager::replaceInstance(new VNHalManager(wd.filePath("hal_cfg"))));
    RecordingHal hal;
    VNAbstractDevice psu(nullptr, "PSU", &hal, 3, "M", "M");
    psu.configure(QString());
    psu.getAttributes()->insert("firmware_revision", "3.2");
    psu.getAttributes()->insert("serial_num", "20000003");
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QVERIFY(u->saveAllDeviceInfo(nullptr, "ALL_DEV"));
    QVERIFY(u->saveAllDeviceInfo(nullptr, "APP"));
    // Each record: an empty line, the header, a line per card and per
    // power-supply board.
    const QString text = wd.read("install/deviceInfo");
    QVERIFY2(QRegularExpression("^\\nId, SerNo, HwRev, FwVer, # before updating ALL_DEV on "
                                "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n")
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    QCOMPARE(text.count(psu.getUID(true) + ", 20000003, , 3.2\n"), 2);
    QVERIFY(text.contains("\n\nId, SerNo, HwRev, FwVer, # before updating APP on "));

    // An installation directory that cannot be written: false, no record.
    wd.write("hal_cfg", "!hal_manager!\ninstall_dir=" + wd.filePath("missing").toUtf8() + "\n");
    delete VNHalManager::replaceInstance(new VNHalManager(wd.filePath("hal_cfg")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot append to"));
    QVERIFY(!u->saveAllDeviceInfo(nullptr, "APP"));
    QVERIFY(!wd.exists("missing/deviceInfo"));
    delete VNHalManager::replaceInstance(previous.release());
}

namespace {

// Temperature cards carry one plain device each.
VNAbstractDevice* plainSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                              const QString& type, const QString& file, const QString&)
{
    auto* device = new VNAbstractDevice(unit, card, hal, index, TEMPERATURE_SENSOR_TOKEN, type);
    device->configure(file);
    return device;
}

bool acceptAll(QWidget*, const QString&, const QString&) { return true; }

// Temperature cards with boot loaders in a fake card tree, loaded by a
// running unit; the driver's init script is the boot loaders' stand-in.
struct CardRig {
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    VNBootLoaderCard boot{tree};
    std::unique_ptr<VNHalManager> previous;
    std::unique_ptr<VNAbstractUnit> unit;
    QList<VNDaughterCard*> cards;

    explicit CardRig(const QList<int>& slotNumbers, unsigned faults = 0, int refused = 0)
    {
        VNAbstractDevice::registerDeviceMaker(QLatin1Char('T'), plainSensor);
        for (int slot : slotNumbers)
            boot.addCard(slot, VNFakeCardTree::Temperature, {{"version", "1.5"}},
                         slot == slotNumbers.first() ? faults : 0, refused);
        boot.start();
        dir.write("hal_cfg", tree.halConfigText() + "driver_init=" + boot.restartScript() + "\ninstall_dir=" +
                                 dir.path() + "\n");
        previous.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath("hal_cfg"))));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        VNDaughterCard::ms_confirm = acceptAll;
        for (int slot : slotNumbers) {
            auto* card = new VNDaughterCard(unit.get(), slot, DAUGHTER_BOARD_FLAG);
            QDir d(dir.filePath("model_cfg/dev_cfg/card_" + QString::number(slot)));
            QDir().mkpath(d.absolutePath());
            if (card->loadCard(&d, nullptr)) {
                unit->addCard(card);
                cards << card;
            } else {
                delete card;
            }
        }
        unit->start();
        VNFirmwareUpdater::ms_stepMs = 0;
        VNFirmwareUpdater::ms_paceMs = 0;
    }
    ~CardRig()
    {
        unit->stop();
        unit->quit();  // the thread ends for good
        unit->wait(5000);
        unit.reset();
        boot.stop();
        delete VNHalManager::replaceInstance(previous.release());
        VNFirmwareUpdater::ms_stepMs = 500;
        VNFirmwareUpdater::ms_paceMs = 50;
    }
    QString file(int slot, const QString& name) const { return tree.slotFile(slot, name); }
};

QStringList statusTexts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& s : spy)
        texts << s.first().toString();
    return texts;
}

} // namespace

void tst_FirmwareUpdater::cardEndToEnd()
{
    CardRig rig({3});
    QVERIFY(rig.cards.size() == 1 && rig.cards.first()->getSensors().size() == 1);
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QCOMPARE(u->getBoardList(rig.unit.get()), QStringList({"DB3"}));
    QSignalSpy status(u, &VNFirmwareUpdater::onStatusChange);
    const QByteArray file = firmware("temperature 1.20", 1, 3);
    QVERIFY(rig.dir.write("fw.a43", file));
    QVERIFY(u->updateBoardFirmware(rig.unit.get(), "DB3", rig.dir.filePath("fw.a43"), true));

    // The card took the header, the data in order and the termination with
    // the data sum, and runs the new version.
    QStringList expected = QString::fromLatin1(file).split('\n', Qt::SkipEmptyParts);
    expected.last() += QStringLiteral("%1").arg(16 * (1 + 2 + 3), 8, 16, QLatin1Char('0')).toUpper();
    QCOMPARE(rig.boot.lines(3), expected);
    QCOMPARE(rig.file(3, "board_type"), QString("1"));
    QCOMPARE(rig.file(3, "version"), QString("1.20"));
    QCOMPARE(rig.boot.restarts(), 2);
    const QStringList texts = statusTexts(status);
    QVERIFY(texts.contains("DB3.T1: New firmware version = 1.20"));
    QCOMPARE(texts.last(), QString("DB3.T1: Finished"));
    QVERIFY(!texts.contains("Verifying version"));
    QVERIFY(u->isUpdated());
    // The unit went on again after the update.
    QVERIFY(rig.unit->isAcquiring());

    // The same version again is not sent.
    QVERIFY(u->updateBoardFirmware(rig.unit.get(), "DB3", rig.dir.filePath("fw.a43"), true));
    QCOMPARE(status.last().first().toString(), QString("DB3.T1: Update version is same as\nthe current version"));
    QCOMPARE(rig.boot.restarts(), 2);
}

void tst_FirmwareUpdater::cardFaults_data()
{
    QTest::addColumn<unsigned>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("linesTaken");
    QTest::addColumn<QString>("boardType");
    QTest::addColumn<bool>("leftInBootLoader");
    QTest::newRow("never enters") << unsigned(VNBootLoaderCard::FaultNeverEnters)
                                  << QString("DB3.T1: Failed to erase memory") << 2 << QString("1") << false;
    QTest::newRow("never leaves") << unsigned(VNBootLoaderCard::FaultNeverLeaves)
                                  << QString("Restarting Drivers [% 95]") << 6 << QString("0") << true;
    QTest::newRow("refuses record 2") << unsigned(VNBootLoaderCard::FaultRefusesRecord)
                                      << QString("DB3.T1: Failed to write data to memory") << 2 << QString("0")
                                      << true;
}

void tst_FirmwareUpdater::cardFaults()
{
    QFETCH(unsigned, fault);
    QFETCH(QString, status);
    QFETCH(int, linesTaken);
    QFETCH(QString, boardType);
    QFETCH(bool, leftInBootLoader);
    CardRig rig({3}, fault, 2);
    // A line pace, so that a card reads each line before the next comes.
    VNFirmwareUpdater::ms_paceMs = 50;
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QSignalSpy texts(u, &VNFirmwareUpdater::onStatusChange);
    QVERIFY(rig.dir.write("fw.a43", firmware("temperature 1.20", 1, 3)));
    if (fault != VNBootLoaderCard::FaultRefusesRecord)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));
    if (fault == VNBootLoaderCard::FaultRefusesRecord) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error opening board_text"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DB3.T1 refused line 3"));
    }
    QVERIFY(!u->updateBoardFirmware(rig.unit.get(), "DB3", rig.dir.filePath("fw.a43"), true));
    QCOMPARE(texts.last().first().toString(), status);
    QCOMPARE(rig.boot.lines(3).size(), linesTaken);
    QCOMPARE(rig.file(3, "board_type"), boardType);
    QCOMPARE(rig.file(3, "version"), QString("1.5"));
    QVERIFY(!u->wrongFile());
    QCOMPARE(u->leftInBootLoader(), leftInBootLoader);
    QVERIFY(rig.unit->isAcquiring());
}

void tst_FirmwareUpdater::startupSearch()
{
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    {
        // Boot-loader files (any case) are never used: nothing happens.
        CardRig rig({3, 4});
        rig.dir.write("update/temperature_bootLoader.a43", firmware("temperature 1.20", 1, 2));
        rig.dir.write("update/TEMPERATURE_BOOTLOADER2.a43", firmware("temperature 1.20", 1, 2));
        QVERIFY(u->searchUpdates(rig.unit.get(), nullptr));
        QVERIFY(rig.dir.exists("update/temperature_bootLoader.a43"));
        QVERIFY(!rig.dir.exists("deviceInfo"));
        QVERIFY(rig.boot.lines(3).isEmpty());
    }
    {
        // Two cards of one type and one file: both updated, the folder gone,
        // a record in the device information log.
        CardRig rig({3, 4});
        rig.dir.write("update/Temperature_v120.a43", firmware("temperature 1.20", 1, 2));
        QVERIFY(u->searchUpdates(rig.unit.get(), nullptr));
        QCOMPARE(rig.file(3, "version"), QString("1.20"));
        QCOMPARE(rig.file(4, "version"), QString("1.20"));
        QVERIFY(!rig.dir.exists("update"));
        QVERIFY(rig.dir.read("deviceInfo").contains("# before updating ALL_DEV on "));
        QVERIFY(rig.dir.read("deviceInfo").contains("\nDB4, 1005, 1, 1.5\n"));
    }
    {
        // A file of another type named like the cards' files ends the search
        // before any board is touched, and the folder goes.
        CardRig rig({3, 4});
        rig.dir.write("update/temperature_a.a43", firmware("heater 1.20", 1, 2));
        rig.dir.write("update/temperature_b.a43", firmware("temperature 1.20", 1, 2));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("File is not of same type as device temperature"));
        QVERIFY(!u->searchUpdates(rig.unit.get(), nullptr));
        QVERIFY(!rig.dir.exists("update"));
        QVERIFY(rig.boot.lines(3).isEmpty() && rig.boot.lines(4).isEmpty());
    }
    {
        // A file that is no firmware at all is refused whichever board it names.
        CardRig rig({3});
        rig.dir.write("update/heater_x.a43", QByteArray("garbage\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("File of incorrect type update/heater_x.a43"));
        QVERIFY(!u->searchUpdates(rig.unit.get(), nullptr));
        QVERIFY(!rig.dir.exists("update"));
    }
    {
        // A card left in its boot loader keeps the folder for another try; a
        // wrong file found later goes alone.
        CardRig rig({3}, VNBootLoaderCard::FaultNeverLeaves);
        rig.dir.write("update/temperature_v120.a43", firmware("temperature 1.20", 1, 2));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("DB3 left in its boot loader"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("update/ kept"));
        QVERIFY(u->searchUpdates(rig.unit.get(), nullptr));
        QVERIFY(rig.dir.exists("update/temperature_v120.a43"));
        QCOMPARE(rig.file(3, "board_type"), QString("0"));
    }
}

namespace {

// Supply boards 1 and 2 on the simulator's line, the driver polling them
// (replies waited for responseTimeoutMs), and the supply device of board 1.
struct PsuRig {
    QTemporaryDir dir;
    VNPsuSimulator sim;
    int board = -1;
    int other = -1;
    vntest::WorkDir wd;
    std::unique_ptr<VNHalManager> halManager;
    std::unique_ptr<VNModBusDriver> driver;
    std::unique_ptr<VNMagnetPowerSupply> psu;
    QString name;

    bool start(int responseTimeoutMs)
    {
        VNSignalFactory::getInstance();  // the formats, the board's version among them
        board = sim.addBoard(1);
        other = sim.addBoard(2);
        if (!sim.setPowerChain(dir.filePath("clk").toStdString(), dir.filePath("data").toStdString()) ||
            !sim.start(dir.filePath("line").toStdString()))
            return false;
        wd.write("hal_cfg", "!hal_manager!\nmodbus_device=" + dir.filePath("line").toUtf8() +
                                "\nmagnet_remote_pwr_clk=" + dir.filePath("clk").toUtf8() +
                                "\nmagnet_remote_pwr_data=" + dir.filePath("data").toUtf8() + "\n");
        halManager = std::make_unique<VNHalManager>(wd.filePath("hal_cfg"));
        VNModBusDriver::setSleeper([](int) {});
        VNModBusDriver::Settings settings;
        settings.halManager = halManager.get();
        settings.responseTimeoutMs = responseTimeoutMs;
        driver = std::make_unique<VNModBusDriver>(100, nullptr, settings);
        auto* hal = new VNModbusHal(driver.get(), 1);
        psu = std::make_unique<VNMagnetPowerSupply>(nullptr, "PSU", hal, 1, "PSU_1");
        psu->adoptHal(hal);
        psu->loadFinalizer();
        driver->start();
        VNFirmwareUpdater::ms_stepMs = 50;
        VNFirmwareUpdater::ms_paceMs = 0;
        name = psu->getUID(true);
        return true;
    }
    ~PsuRig()
    {
        if (driver) {
            driver->stop();
            driver->wait();
        }
        psu.reset();
        VNModBusDriver::setSleeper(nullptr);
        VNFirmwareUpdater::ms_stepMs = 500;
        VNFirmwareUpdater::ms_paceMs = 50;
    }
};

} // namespace

void tst_FirmwareUpdater::psuOverModbus()
{
    PsuRig rig;
    QVERIFY(rig.start(60));
    VNMagnetPowerSupply& psu = *rig.psu;
    VNPsuSimulator& sim = rig.sim;
    const int board = rig.board;
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    const QString name = rig.name;
    QTRY_VERIFY(!psu.getAttributes()->getAttribute("firmware_revision")->getData(true).isEmpty());
    QVERIFY(u->findHal(nullptr, name));
    QCOMPARE(u->boardType(), QString("magnet"));

    // The S0 header at the board's address, the records at 83, the
    // termination with the sum; the board re-addressed runs the new version.
    rig.wd.write("psu.a43", firmware("magnet 4.07", 1, 3, 8));
    QSignalSpy status(u, &VNFirmwareUpdater::onStatusChange);
    QVERIFY(u->updateBoardFirmware(nullptr, name, rig.wd.filePath("psu.a43"), true));
    std::vector<std::string> records = sim.records(board);
    QCOMPARE(records.size(), size_t(5));
    QCOMPARE(QString::fromStdString(records.back()),
             QString(srec(9, 0, {}) + QStringLiteral("%1").arg(8 * (1 + 2 + 3), 8, 16, QLatin1Char('0'))));
    QCOMPARE(sim.address(board), 1);
    QCOMPARE(int(sim.input(board, 1)), 4);
    QCOMPARE(int(sim.input(board, 2)), 7);
    QTRY_VERIFY(u->isUpdated());  // once the poll has read the board again
    QCOMPARE(status.last().first().toString(), name + ": Finished");

    // A boot loader that stays after the termination (as after a wrong
    // sum) leaves the board at 83: the restart fails, saying why.
    rig.wd.write("psu.a43", firmware("magnet 4.08", 1, 3, 8));
    sim.setFaults(board, VNPsuSimulator::FaultNeverLeaves);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Failed to restart .* - giving up"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not match the file's checksum"));
    QVERIFY(!u->updateBoardFirmware(nullptr, name, rig.wd.filePath("psu.a43"), true));
    QCOMPARE(sim.address(board), 83);
    QVERIFY(u->leftInBootLoader());
    QCOMPARE(status.last().first().toString(), name + ": Failed to restart\nthe checksum does not match");
}

void tst_FirmwareUpdater::psuUpdateOnSlowLine_data()
{
    QTest::addColumn<QList<int>>("late");  // records answered late (the header is 1)
    QTest::addColumn<int>("lateMs");       // how late
    QTest::addColumn<int>("refused");      // data record the boot loader refuses; 0: none
    QTest::newRow("late records") << QList<int>{1, 2, 4, 5} << 800 << 0;
    // Later than the driver waits: the record may have been taken or not.
    QTest::newRow("record later than the wait") << QList<int>{3} << 2500 << 0;
    QTest::newRow("refused record") << QList<int>{2} << 800 << 2;
    // A data record, then the header of each of four restarts from it, later
    // than the wait: the fifth restart gets through.
    QTest::newRow("five records later than the wait") << QList<int>{3, 4, 5, 6, 7} << 2500 << 0;
    // The termination record taken, its answer later than the wait: the
    // board has left its boot loader, which is no failure.
    QTest::newRow("termination later than the wait") << QList<int>{5} << 2500 << 0;
}

// The update at the product's reply time while the boot loader answers some
// records later than that (it writes its flash first): each record counts
// once, on its own acknowledgement; meanwhile the driver leaves the board to
// the update, polls the other board, and the supply's readings are missing.
void tst_FirmwareUpdater::psuUpdateOnSlowLine()
{
    QFETCH(QList<int>, late);
    QFETCH(int, lateMs);
    QFETCH(int, refused);
    PsuRig rig;
    QVERIFY(rig.start(VNModBusDriver::Settings().responseTimeoutMs));
    VNPsuSimulator& sim = rig.sim;
    for (int record : late)
        sim.setLateRecord(rig.board, record, lateMs);
    if (refused) {
        sim.setFaults(rig.board, VNPsuSimulator::FaultRefusesRecord);
        sim.setRefusedRecord(rig.board, refused);
    }
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QTRY_VERIFY(!rig.psu->getAttributes()->getAttribute("firmware_revision")->getData(true).isEmpty());
    QTRY_VERIFY(rig.driver->hasBeenRead(1));
    rig.psu->executeAcquisition();
    QVERIFY(!std::isnan(rig.psu->getCurrentSignal()->getValue()));
    sim.takeWrites();

    // Looked at while the records go out.
    bool missing = false;
    bool otherPolled = false;
    const auto watch = connect(u, &VNFirmwareUpdater::onStatusChange, this, [&](const QString& text) {
        if (!text.endsWith("Writing data to memory ") || otherPolled)
            return;
        missing = std::isnan(rig.psu->getCurrentSignal()->getValue());
        sim.setInput(rig.other, MPS_REG_INPUT_TEMP_SENSE_AMP, 2222);
        for (int i = 0; i < 3000 && !otherPolled; ++i) {
            otherPolled = rig.driver->getInputRegister(2, MPS_REG_INPUT_TEMP_SENSE_AMP) == 2222;
            QThread::msleep(10);
        }
    });
    const QByteArray file = firmware("magnet 4.07", 1, 3, 8);
    rig.wd.write("psu.a43", file);
    QSignalSpy status(u, &VNFirmwareUpdater::onStatusChange);
    if (refused) {
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("FAILED to send S-record to slave 1 - S1 record refused: "
                                                "ILLEGAL DATA VALUE"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ERROR \\(-3\\) writing S1 record"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused line 3 of the firmware file"));
    }
    vntest::WarningCapture logged;
    const bool updated = u->updateBoardFirmware(nullptr, rig.name, rig.wd.filePath("psu.a43"), true);
    disconnect(watch);
    QVERIFY(missing);
    QVERIFY(otherPolled);

    // What the boot loader holds: the file's records, each once, in order,
    // from its last header on (a header starts the transfer again).
    QStringList expected;
    for (const QByteArray& line : file.trimmed().split('\n'))
        expected << QString::fromLatin1(line);
    expected.last() += QStringLiteral("%1").arg(8 * (1 + 2 + 3), 8, 16, QLatin1Char('0'));
    QStringList received;
    for (const std::string& r : sim.records(rig.board)) {
        if (r.compare(0, 2, "S0") == 0)
            received.clear();
        received << QString::fromStdString(r);
    }
    const int taken = int(sim.records(rig.board).size());
    // Nothing but the records reached the board between its header and its
    // restart; afterwards it was given its address once, alone (the rest of
    // its settings go to it at that address).
    int readdressed = 0;
    for (const VNPsuSimulator::Write& w : sim.writes()) {
        QVERIFY2(w.records == 0 || w.records == taken,
                 qPrintable(QString("write of register %1 after %2 records").arg(w.reg).arg(w.records)));
        if (w.address == 127) {
            QCOMPARE(w.reg, int(MPS_REG_HOLD_MODBUS_ADDRESS));
            QCOMPARE(int(w.value), 1);
            ++readdressed;
        }
    }
    if (!refused) {
        QVERIFY2(updated, qPrintable(logged.lines().join(QLatin1Char('\n'))));
        QVERIFY2(logged.matching(QStringLiteral("S9 record not acknowledged|FAILED")).isEmpty(),
                 qPrintable(logged.lines().join(QLatin1Char('\n'))));
        QCOMPARE(received, expected);
        QCOMPARE(readdressed, 1);
        QCOMPARE(rig.sim.address(rig.board), 1);
        QCOMPARE(status.last().first().toString(), rig.name + ": Finished");
        return;
    }
    // Refused: the transfer ends there, saying why; the board waits in its
    // boot loader and stays out of the poll.
    QVERIFY(!updated);
    QCOMPARE(received, expected.mid(0, refused));
    QCOMPARE(readdressed, 0);
    QVERIFY(u->leftInBootLoader());
    QCOMPARE(rig.sim.address(rig.board), 83);
    QVERIFY(rig.driver->getBootloaderMode(1));
    // Lost until it answers as itself: nothing counts on it meanwhile.
    QVERIFY(!rig.driver->isActive(1));
    QVERIFY(!rig.psu->isReachable());
    QVERIFY(!rig.driver->setHoldingRegister(1, 0, MPS_REG_HOLD_SWITCH_HTR_STATE));
    const QString why = rig.name + ": Failed to write data to memory\nS1 record refused: ILLEGAL DATA VALUE";
    QVERIFY(status.contains(QList<QVariant>{why}));
}

#include "tst_FirmwareUpdater.moc"
VN_TEST(tst_FirmwareUpdater)

namespace {

// One reply line of the dispatcher (up to 30 s: a board update's reply
// comes when the update ends).
QByteArray replyLine(QTcpSocket& client, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!client.canReadLine() && t.elapsed() < ms && client.state() == QAbstractSocket::ConnectedState)
        QTest::qWait(10);
    return client.readLine().trimmed();
}

} // namespace

void tst_FirmwareUpdater::remoteUpdateAndHangUp()
{
    // A card that never enters its boot loader: the update takes seconds,
    // then fails.
    CardRig rig({3}, VNBootLoaderCard::FaultNeverEnters);
    VNFirmwareUpdater::ms_stepMs = 40;
    QVERIFY(rig.dir.write(UPDATE_DIRECTORY + "temperature_v120.a43", firmware("temperature 1.20", 1, 3)));
    QVERIFY(VNDataManager::getInstance());
    QVERIFY(VNPasswordManager::getInstance()->changePassword("ice-cold-42", ENG));
    VNCommParser dispatcher;
    QHash<QString, QString> settings{{"interface", "Ethernet"}, {"port", "0"}, {"eol", "\n"}, {"timeout", "1000"}};
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
    QVERIFY(tcp);
    auto connectClient = [&](QTcpSocket& client) {
        client.connectToHost(QHostAddress::LocalHost, quint16(tcp->listeningPort()));
        return client.waitForConnected(3000);
    };
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("giving up"));

    {
        // The client that stays gets the update's result when it ends, and
        // what it sent behind the update after that, in order.
        QTcpSocket client;
        QVERIFY(connectClient(client));
        client.write("SET:SYS:USER:ENG:ice-cold-42\n");
        QCOMPARE(replyLine(client), QByteArray("STAT:SET:SYS:USER:ENG:ice-cold-42:VALID"));
        client.write("SET:SYS:UPD:DB3\nREAD:SYS:DATE\n");
        QTRY_VERIFY(u->isBusy());
        QCOMPARE(replyLine(client), QByteArray("STAT:SET:SYS:UPD:DB3:INVALID"));
        QVERIFY(replyLine(client).startsWith("STAT:SYS:DATE:"));
        QVERIFY(!u->isBusy());
    }
    QTRY_VERIFY(!tcp->hasClient());
    {
        // One that hangs up during the update: nothing waits for it, the
        // next client is served at once (a second update is refused as not
        // ready), and the reply of the first is dropped. (Until another
        // client comes, its end is taken for a client that only shut its
        // sending side and waits for the update's reply.)
        QTcpSocket quitter;
        QVERIFY(connectClient(quitter));
        quitter.write("SET:SYS:USER:ENG:ice-cold-42\n");
        QCOMPARE(replyLine(quitter), QByteArray("STAT:SET:SYS:USER:ENG:ice-cold-42:VALID"));
        quitter.write("SET:SYS:UPD:DB3\n");
        QTRY_VERIFY(u->isBusy());
        quitter.abort();
        QTcpSocket next;
        QVERIFY(connectClient(next));
        next.write("SET:SYS:USER:ENG:ice-cold-42\n");
        QCOMPARE(replyLine(next, 3000), QByteArray("STAT:SET:SYS:USER:ENG:ice-cold-42:VALID"));
        next.write("SET:SYS:UPD:DB3\n");
        QCOMPARE(replyLine(next, 3000), QByteArray("STAT:SET:SYS:UPD:DB3:NOT_RDY"));
        QVERIFY(u->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!u->isBusy(), 30000);
        // The dropped reply went nowhere; the dispatcher still answers.
        QTest::qWait(100);
        next.write("READ:SYS:DATE\n");
        QVERIFY(replyLine(next, 3000).startsWith("STAT:SYS:DATE:"));
    }
    dispatcher.stop(true);
    VNDataManager::getInstance()->stop();
    VNDataManager::getInstance()->wait(10000);
    QVERIFY(VNPasswordManager::getInstance()->changePassword(DEFAULT_ENG_PASSWORD, ENG));
}
