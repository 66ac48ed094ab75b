// Update files: listing and wildcard matches, the application archive's
// member check and its unpacking into a scratch root, the local application
// update (the reboot recorded, never run), and the board-file header checks.
#include "testmain.h"

#include "VNAbstractDevice.h"
#include "VNAttributes.h"
#include "VNFirmwareUpdater.h"
#include "VNHalInterface.h"
#include "VNGlobals.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "../devices/UnitFixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace VNModel;

namespace {

// One archive entry to write. The type decides how link is read: a symbolic link takes it as its
// target, and a regular entry with a non-empty link becomes a hard link whose content is not
// written.
struct Member {
    QByteArray name;
    int type = AE_IFREG;
    QByteArray content;
    QByteArray link;  // hard link target (regular) or symbolic link target
};

// Writes the members in list order with their names unaltered, so faulty paths such as "../x"
// reach the archive as given. Returns false when the file can't be opened for writing.
bool writeTar(const QString& path, const QList<Member>& members)
{
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.constData());
        archive_entry_set_filetype(e, m.type);
        archive_entry_set_perm(e, m.type == AE_IFDIR ? 0755 : 0644);
        if (m.type == AE_IFLNK)
            archive_entry_set_symlink(e, m.link.constData());
        else if (!m.link.isEmpty())
            archive_entry_set_hardlink(e, m.link.constData());
        // Major 1, minor 3 is /dev/null on Linux, so the entry describes a real character device.
        if (m.type == AE_IFCHR)
            archive_entry_set_rdev(e, makedev(1, 3));
        // The header's size must match the data that follows it. Links, directories and special
        // files carry no data and declare 0; a plain file declares its byte count, 11 for "new
        // program".
        archive_entry_set_size(e, m.type == AE_IFREG && m.link.isEmpty() ? m.content.size() : 0);
        archive_write_header(a, e);
        if (m.type == AE_IFREG && m.link.isEmpty())
            archive_write_data(a, m.content.constData(), m.content.size());
        archive_entry_free(e);
    }
    // Closing writes the end-of-archive blocks and flushes the file, so it comes before the handle
    // is freed and before a reader opens the file.
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// An archive that must be accepted. The hard link comes after the file it names, and its own name
// starts with "./" while its target does not, so both spellings have to be understood. The
// symbolic link is relative to its own directory.
const QList<Member> kClean = {
    {"opt/", AE_IFDIR, {}, {}},
    {"opt/calvane/calvane", AE_IFREG, "new program", {}},
    {"./opt/calvane/same", AE_IFREG, {}, "opt/calvane/calvane"},
    {"opt/calvane/current", AE_IFLNK, {}, "calvane"},
};

// A board HAL that records the lines sent to it.
class RecordingHal : public VNHalInterface
{
public:
    // Stays empty as long as no text line reaches the board, which is how boardHeader() proves
    // that a refused file was not sent.
    QStringList lines;
    void setBoardTextStr(const QString& text) override { lines << text; }
    int getBoardType() override { return 7; }
};

// An S0 header whose data bytes spell text.
QByteArray header(const QByteArray& text)
{
    // The count covers two address bytes, the text and one checksum byte, hence size + 3: "magnet
    // 2.14" has 11 characters, giving 14, written "0E". The closing "AA" is a fixed value, not a
    // computed checksum.
    return "S0" + QByteArray::number(text.size() + 3, 16).rightJustified(2, '0').toUpper() + "0000" +
           text.toHex().toUpper() + "AA\n";
}

} // namespace

// Lets a member list travel through the test table as a column value. It specialises a Qt
// template, so it stands outside the unnamed namespace and before the first use of the column.
Q_DECLARE_METATYPE(QList<Member>)

class tst_FirmwareUpdater : public QObject
{
    Q_OBJECT
private slots:
    void fileLists();
    // Qt Test pairs this with archiveCheck() by the "_data" suffix and runs that test once for
    // each row.
    void archiveCheck_data();
    void archiveCheck();
    void unpackIntoRoot();
    void applicationUpdate();
    void boardHeader();
    void lineSums();
};

void tst_FirmwareUpdater::fileLists()
{
    QTemporaryDir dir;
    for (const char* n : {"a.a43", "A.A43", "x_calvane_update_2.tar", "magnet_bootLoader.a43",
                          "magnetBOOTLOADER2.a43", "notes.txt"}) {
        QFile f(dir.filePath(n));
        f.open(QIODevice::WriteOnly);
    }
    // The link's name matches the firmware pattern, so only its being a link can keep it out of
    // the lists.
    QFile::link(dir.filePath("a.a43"), dir.filePath("link.a43"));
    const QDir d(dir.path());
    // The directory's name filters ignore case; links and boot loaders are left out.
    QStringList firmware = VNFirmwareUpdater::getFirmwareFileList(d, false, 0, true);
    // Sorting makes the result independent of the directory's own order; capitals sort before
    // small letters.
    firmware.sort();
    QCOMPARE(firmware, QStringList({"A.A43", "a.a43"}));
    // Asking for application archives as well puts the archive after the firmware files.
    QCOMPARE(VNFirmwareUpdater::getFirmwareFileList(d, true, 0, true).last(), QString("x_calvane_update_2.tar"));
    // With boot loaders let in, the two plain files and the two boot loaders make four; the link
    // and the text file stay out.
    QCOMPARE(VNFirmwareUpdater::getFirmwareFileList(d, false, 0, false).size(), 4);
    // A directory that doesn't exist gives an empty list rather than a failure.
    QVERIFY(VNFirmwareUpdater::getFirmwareFileList(QDir(dir.filePath("missing")), true, 4, true).isEmpty());
    // Unlike the directory listing, this match respects case, so "A.A43" is not taken.
    QCOMPARE(VNFirmwareUpdater::getGlobMatches({"a.a43", "A.A43", "x.tar"}, "*.a43"), QStringList({"a.a43"}));
    QCOMPARE(VNFirmwareUpdater::getGlobMatches({"x_calvane_update.tar", "calvane_update.tar.gz"},
                                               CALVANE_UPDATE_FILES_GLOB),
             QStringList({"x_calvane_update.tar"}));
}

// Each refused row has one kind of fault, and its second column is a piece of text that the
// reported reason must contain.
void tst_FirmwareUpdater::archiveCheck_data()
{
    QTest::addColumn<QList<Member>>("members");
    QTest::addColumn<QString>("fault");  // empty: accepted
    QTest::newRow("clean") << kClean << QString();
    QTest::newRow("parent") << QList<Member>{{"opt/../../etc/passwd", AE_IFREG, "x", {}}} << "..";
    QTest::newRow("leading parent") << QList<Member>{{"../x", AE_IFREG, "x", {}}} << "..";
    QTest::newRow("absolute") << QList<Member>{{"/abs", AE_IFREG, "x", {}}} << "absolute";
    QTest::newRow("device node") << QList<Member>{{"dev/null", AE_IFCHR, {}, {}}} << "device node";
    QTest::newRow("fifo") << QList<Member>{{"pipe", AE_IFIFO, {}, {}}} << "FIFO";
    QTest::newRow("hard link out") << QList<Member>{{"x", AE_IFREG, {}, "/etc/shadow"}} << "hard link";
    // The target lies inside the root but no member provides it, so the link would have nothing of
    // the archive to point to.
    QTest::newRow("hard link unknown") << QList<Member>{{"x", AE_IFREG, {}, "not/here"}} << "hard link";
    // Each name looks harmless alone. Unpacked in order, "etc" becomes a link to /etc and
    // "etc/passwd" would then be written through it, outside the root.
    QTest::newRow("below own link") << QList<Member>{{"etc", AE_IFLNK, {}, "/etc"}, {"etc/passwd", AE_IFREG, "x", {}}}
                                    << "below a link";
    QTest::newRow("empty") << QList<Member>{} << "empty";
}

void tst_FirmwareUpdater::archiveCheck()
{
    QFETCH(QList<Member>, members);
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString tar = dir.filePath("x_calvane_update.tar");
    QVERIFY(writeTar(tar, members));
    QString why;
    QCOMPARE(VNFirmwareUpdater::checkArchive(tar, &why), fault.isEmpty());
    // An empty fault is contained in every string, so this line decides nothing for the accepted
    // row.
    QVERIFY2(why.contains(fault), qPrintable(why));
    // Nothing of a refused archive is unpacked.
    if (!fault.isEmpty()) {
        QDir().mkpath(dir.filePath("root"));
        // The unpacking has to refuse by itself, whether or not its caller looked at an earlier
        // check.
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
    // A file already in place shows that unpacking replaces it. Old and new text are both 11 bytes
    // long, so the contents are compared, not the size.
    QFile old(root + "/opt/calvane/calvane");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old program");
    old.close();
    QString why;
    QVERIFY2(VNFirmwareUpdater::extractArchive(tar, root, &why), qPrintable(why));
    QFile f(root + "/opt/calvane/calvane");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("new program"));
    // The hard link's target was resolved below the scratch root: it has the 11 bytes of the new
    // program.
    QCOMPARE(QFileInfo(root + "/opt/calvane/same").size(), 11);
    QCOMPARE(QFileInfo(root + "/opt/calvane/current").symLinkTarget(), root + "/opt/calvane/calvane");

    // A damaged archive is refused.
    QFile cut(tar);
    // Tar works in blocks of 512 bytes, so a cut at 700 ends inside the second block.
    QVERIFY(cut.resize(700));
    QVERIFY(!VNFirmwareUpdater::checkArchive(tar, &why));
    QVERIFY(!VNFirmwareUpdater::checkArchive(dir.filePath("missing.tar"), &why));
}

void tst_FirmwareUpdater::applicationUpdate()
{
    QTemporaryDir dir;
    QStringList commands;
    // The runner takes the place of real command execution and reports success. It holds a
    // reference to the local list, so it is taken out again before the test ends.
    VNSystemInterface::setRunner([&commands](const QStringList& a) {
        commands << a.join(' ');
        return true;
    });
    // The root is static and shared by all users of the updater, so the old value is kept and put
    // back at the end.
    const QString savedRoot = VNFirmwareUpdater::ms_root;
    VNFirmwareUpdater::ms_root = dir.filePath("root");
    QDir().mkpath(VNFirmwareUpdater::ms_root);
    const QString updates = dir.path() + "/Updates/";
    QDir().mkpath(updates);
    VNFirmwareUpdater* u = VNFirmwareUpdater::getInstance();

    QVERIFY(writeTar(updates + "bad_calvane_update.tar", {{"../x", AE_IFREG, "x", {}}}));
    QVERIFY(!u->updateCalvane(nullptr, nullptr, updates, "bad_calvane_update.tar", true, true));
    // A refused archive causes no reboot and is left where it was.
    QVERIFY(commands.isEmpty());
    QVERIFY(QFile::exists(updates + "bad_calvane_update.tar"));
    QVERIFY(!u->updateCalvane(nullptr, nullptr, updates, "none_calvane_update.tar", true, true));

    QVERIFY(writeTar(updates + "x_calvane_update.tar", kClean));
    // In simulation the archive is checked and the unpacking only logged.
    isHardwareSim = true;
    // The simulated run still asks for the reboot, and it must leave the archive in place because
    // the real run below uses the same file.
    QVERIFY(u->updateCalvane(nullptr, nullptr, updates, "x_calvane_update.tar", false, true));
    isHardwareSim = false;
    QVERIFY(!QFile::exists(VNFirmwareUpdater::ms_root + "/opt/calvane/calvane"));
    QCOMPARE(commands, QStringList({"reboot"}));

    QVERIFY(u->updateCalvane(nullptr, nullptr, updates, "x_calvane_update.tar", true, true));
    QVERIFY(QFile::exists(VNFirmwareUpdater::ms_root + "/opt/calvane/calvane"));
    // After a successful unpacking the archive is removed from the update directory.
    QVERIFY(!QFile::exists(updates + "x_calvane_update.tar"));
    QCOMPARE(commands, QStringList({"reboot", "reboot"}));

    VNFirmwareUpdater::ms_root = savedRoot;
    VNSystemInterface::setRunner({});
}

void tst_FirmwareUpdater::boardHeader()
{
    // The part after the point counts as hundredths: "2.5" is 2 + 5/100 = 2.05. So "2.10" ranks
    // above "2.9", which is 2.09.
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

    // A power-supply board: files for other boards, and versions no newer
    // than the board's, are never sent, whatever the caller asks.
    vntest::WorkDir wd;
    // Declared before the board that points to it, so it is destroyed after the board.
    RecordingHal hal;
    VNAbstractDevice psu(nullptr, "PSU2", &hal, 1, "M", "M");
    psu.configure(QString());
    psu.getAttributes()->insert("firmware_revision", "2.14");
    psu.setHal(&hal);
    const QByteArray body = "S1050000AABB00\nS9030000FC\n";
    struct Case {
        const char* header;
        bool result;
        bool wrongFile;
        const char* status;
    };
    // Same or older versions give true without the wrong-file mark: nothing failed, there was just
    // nothing to send. "magnet 2.9" reads as 2.09, below the board's 2.14. In the second row the
    // right word appears, but not at the start of the text.
    for (const Case& c : {Case{"heater 2.20", false, true, "File is not of same type as device"},
                          Case{"xxxxxxxxmagnet 2.20", false, true, "File is not of same type as device"},
                          Case{"magnet 2.14", true, false, "Update version is same as\nthe current version"},
                          Case{"magnet 2.9", true, false, "Update version is older than\nthe current version"}}) {
        QVERIFY(wd.write("fw.a43", header(c.header) + body));
        QCOMPARE(u->updateBoardFirmware(nullptr, "PSU2.M1", wd.filePath("fw.a43"), false), c.result);
        QCOMPARE(u->wrongFile(), c.wrongFile);
        QVERIFY2(status.last().first().toString().endsWith(c.status), qPrintable(status.last().first().toString()));
        QVERIFY(hal.lines.isEmpty());
    }
    QVERIFY(wd.write("fw.a43", QByteArray("S1050000AABB00\n")));
    // With no S0 line there is no board type to compare, so the file is refused even with the last
    // argument true.
    QVERIFY(!u->updateBoardFirmware(nullptr, "PSU2.M1", wd.filePath("fw.a43"), true));
    QVERIFY(u->wrongFile());
    QVERIFY(hal.lines.isEmpty());
    VNFirmwareUpdater::ms_stepMs = 500;
}

void tst_FirmwareUpdater::lineSums()
{
    // Only data bytes are summed: the count 05, the address 0000 and the closing 00 are left out.
    // The sum, 0x165, is not cut to one byte.
    QCOMPARE(VNFirmwareUpdater::calcLineChecksum("S1050000AABB00", 1), 0xAA + 0xBB);
    // The second argument sets the address width: 1 skips two address bytes, 2 skips three.
    QCOMPARE(VNFirmwareUpdater::calcLineChecksum("S2060000000102FF", 2), 0x01 + 0x02);
    QCOMPARE(VNFirmwareUpdater::calcLineChecksum("S9030000FC", 1), 0);
}

#include "tst_FirmwareUpdater.moc"
VN_TEST(tst_FirmwareUpdater)
