// Transfer blocks (hexadecimal payload and CRC, compressed payloads) and the
// working-directory confinement of remote file names.
#include "VNFileBlock.h"
#include "VNWorkingDirectory.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

using namespace VNModel;

class tst_FileBlock : public QObject
{
    Q_OBJECT
private slots:
    void checkSum();
    void encodeDecode();
    void decodeFaults_data();
    void decodeFaults();
    void compressed();
    void confinement_data();
    void confinement();
    void listing();
};

void tst_FileBlock::checkSum()
{
    // The nine digits are the customary check string for CRCs, and 0x906E is its value for the
    // X.25 variant. There the start value 0xFFFF is inverted at the end, which is why no data at
    // all gives 0x0000.
    QCOMPARE(VNFileBlock::crc("123456789"), quint16(0x906E));
    QCOMPARE(VNFileBlock::crc(""), quint16(0x0000));
    // The same as Qt's own checksum.
    const QByteArray sample("\x00\xff\x10 file transfer", 17);
    QCOMPARE(VNFileBlock::crc(sample), qChecksum(sample));
}

void tst_FileBlock::encodeDecode()
{
    // With no payload only the check remains, and it still takes its four digits.
    QCOMPARE(VNFileBlock::encode(""), QByteArray("0000"));
    // "123456789" + 0x906E low byte first, lower case.
    QCOMPARE(VNFileBlock::encode("123456789"), QByteArray("3132333435363738396e90"));
    QByteArray payload;
    QCOMPARE(VNFileBlock::decode("3132333435363738396e90", &payload), VNFileBlock::Ok);
    QCOMPARE(payload, QByteArray("123456789"));
    // Upper case and blanks are taken, other characters skipped.
    QCOMPARE(VNFileBlock::decode("31 32 33 34 35 36 37 38 39 6E 90\n", &payload), VNFileBlock::Ok);
    QCOMPARE(payload, QByteArray("123456789"));
    // An odd count leaves the first digit alone as a low nibble.
    QCOMPARE(VNFileBlock::fromHex("abc"), QByteArray("\x0a\xbc", 2));
    // Skipped characters do not split a pair: 1 and 2 are joined across the "y" to the single byte
    // 0x12.
    QCOMPARE(VNFileBlock::fromHex("x1y2z"), QByteArray("\x12"));
    QByteArray all;
    // A round trip over each of the 256 byte values catches sign errors in the digit conversion
    // and any special treatment of zero.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QCOMPARE(VNFileBlock::decode(VNFileBlock::encode(all), &payload), VNFileBlock::Ok);
    QCOMPARE(payload, all);
}

void tst_FileBlock::decodeFaults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::newRow("empty") << QByteArray() << int(VNFileBlock::TooShort);
    // The last four digits of the encoded "A" are its check, so this text is exactly encode("A").
    // A block with a correct check is still too short when it carries a single payload byte; two
    // are the least.
    QTest::newRow("one byte + check") << QByteArray("41") + VNFileBlock::encode("A").right(4) << int(VNFileBlock::TooShort);
    // This is what encode("") produces, so an empty payload can be encoded but not decoded.
    QTest::newRow("check only") << QByteArray("0000") << int(VNFileBlock::TooShort);
    // The payload "12" carries the check that belongs to "123456789".
    QTest::newRow("wrong check") << QByteArray("31326e90") << int(VNFileBlock::BadCheck);
    // The joined literal ends in 906e, the right value with its bytes in the wrong order. The low
    // byte has to come first, as 6e90.
    QTest::newRow("check high byte first") << QByteArray("3132333435363738399" "06e") << int(VNFileBlock::BadCheck);
    QTest::newRow("two bytes ok") << VNFileBlock::encode("AB") << int(VNFileBlock::Ok);
}

void tst_FileBlock::decodeFaults()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    // The preset text shows whether a failed decode writes to its output; the caller's buffer has
    // to stay as it was.
    QByteArray payload("untouched");
    QCOMPARE(int(VNFileBlock::decode(text, &payload)), result);
    if (result != VNFileBlock::Ok)
        QCOMPARE(payload, QByteArray("untouched"));
}

void tst_FileBlock::compressed()
{
    // The line has 18 bytes, so 200 of them make 3600, or 0x0E10, the number expected in the four
    // header bytes.
    const QByteArray text = QByteArray("calibration table\n").repeated(200);
    const QByteArray packed = VNFileBlock::compress(text);
    QCOMPARE(packed.left(4), QByteArray("\x00\x00\x0e\x10", 4));  // 3600, big-endian
    // A plain zlib stream follows, as any zlib reads it.
    QByteArray viaZlib(text.size(), '\0');
    // zlib reads the buffer's capacity from this variable and stores the unpacked size in it. The
    // stream itself starts after the four header bytes.
    uLongf n = viaZlib.size();
    QCOMPARE(::uncompress(reinterpret_cast<Bytef*>(viaZlib.data()), &n,
                          reinterpret_cast<const Bytef*>(packed.constData() + 4), packed.size() - 4),
             Z_OK);
    QCOMPARE(viaZlib, text);
    // Qt's own form reads back.
    QByteArray plain;
    QVERIFY(VNFileBlock::uncompress(qCompress(text), &plain));
    QCOMPARE(plain, text);
    QVERIFY(VNFileBlock::uncompress(VNFileBlock::compress(""), &plain));
    QVERIFY(plain.isEmpty());
    QVERIFY(VNFileBlock::uncompress(QByteArray(4, '\0'), &plain));  // Qt's empty form

    // One preset value serves the whole run of refusals below and is compared once at the end, so
    // no failing call may touch the output.
    plain = "kept";
    QVERIFY(!VNFileBlock::uncompress("garbage that is no zlib", &plain));
    QVERIFY(!VNFileBlock::uncompress("", &plain));
    QByteArray wrongLength = packed;
    // The last length byte goes from 0x10 to 0x11. The header then claims 3601 bytes while the
    // stream yields 3600, and the mismatch must be refused.
    wrongLength[3] = char(wrongLength[3] + 1);
    QVERIFY(!VNFileBlock::uncompress(wrongLength, &plain));
    // Extra bytes after the end of the stream are refused, although the stream before them is
    // complete.
    QVERIFY(!VNFileBlock::uncompress(packed + "x", &plain));
    // Losing three bytes cuts into the checksum that closes a zlib stream, so the end is missing
    // even though the data may all be there.
    QVERIFY(!VNFileBlock::uncompress(packed.left(packed.size() - 3), &plain));
    QByteArray huge = packed;
    huge[0] = char(0x7f);  // claims about 2 GB
    QVERIFY(!VNFileBlock::uncompress(huge, &plain));
    QCOMPARE(plain, QByteArray("kept"));
}

namespace {
// A fresh directory tree for each test, removed with its temporary directory. Beside the working
// directory it has a place outside and a sibling, and the links inside lead to allowed, refused
// and missing targets.
struct Sandbox {
    QTemporaryDir top;
    QString wd, outside, sibling;
    Sandbox()
    {
        wd = top.path() + "/wd";
        outside = top.path() + "/outside";
        // The name starts with that of the working directory, so a bare comparison of path
        // prefixes would take wd2 for a part of wd.
        sibling = top.path() + "/wd2";
        for (const QString& d : {wd + "/a/b", outside, sibling, wd + "/backup"})
            QDir().mkpath(d);
        for (const QString& f : {wd + "/a/b/c.txt", outside + "/secret", sibling + "/x", wd + "/.eng_pass",
                                 wd + "/smtp", wd + "/notes"}) {
            QFile file(f);
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
        QFile::link(outside, wd + "/out");
        QFile::link(outside + "/secret", wd + "/file-out");
        QFile::link(wd + "/.eng_pass", wd + "/pass-link");
        // The target does not exist, but creating a file through this link would place it outside
        // the working directory. That is why the name must be refused and not treated as a new
        // file.
        QFile::link(outside + "/new", wd + "/dangling");
        QFile::link(wd + "/a", wd + "/inner");
    }
};
} // namespace

void tst_FileBlock::confinement_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("path");  // relative to the working directory
    const int A = VNWorkingDirectory::Allowed, R = VNWorkingDirectory::Refused;
    QTest::newRow("nested file") << "a/b/c.txt" << A << "a/b/c.txt";
    QTest::newRow("new file") << "a/new.txt" << A << "a/new.txt";
    // A name need not exist to be allowed, and neither do the directories leading to it.
    QTest::newRow("missing dirs") << "x/y/z" << A << "x/y/z";
    QTest::newRow("dot") << "." << A << "";
    QTest::newRow("dot slash") << "./notes" << A << "notes";
    // A link that stays inside is followed, and the caller gets the path of its target, not the
    // one through the link.
    QTest::newRow("link inside") << "inner/b/c.txt" << A << "a/b/c.txt";
    QTest::newRow("empty") << "" << int(VNWorkingDirectory::Invalid) << "";
    QTest::newRow("parent") << "../x" << R << "";
    QTest::newRow("absolute") << "/etc/passwd" << R << "";
    QTest::newRow("inner parent") << "a/../../x" << R << "";
    // The path would end inside the working directory, but a ".." component is refused wherever it
    // leads.
    QTest::newRow("harmless-looking parent") << "a/../notes" << R << "";
    QTest::newRow("link out") << "out/secret" << R << "";
    QTest::newRow("file link out") << "file-out" << R << "";
    QTest::newRow("dangling link") << "dangling" << R << "";
    QTest::newRow("sibling prefix") << "../wd2/x" << R << "";
    QTest::newRow("password file") << ".eng_pass" << R << "";
    QTest::newRow("password file below") << "./.eng_pass" << R << "";
    QTest::newRow("link to password file") << "pass-link" << R << "";
    QTest::newRow("mail file") << "smtp" << R << "";
}

void tst_FileBlock::confinement()
{
    QFETCH(QString, name);
    QFETCH(int, verdict);
    QFETCH(QString, path);
    Sandbox box;
    VNWorkingDirectory wd(box.wd);
    QString resolved;
    QCOMPARE(int(wd.resolve(name, &resolved)), verdict);
    // The temporary directory may itself be reached through a link, so the expected path starts
    // from the canonical root. cleanPath drops the slash left over when the relative part is
    // empty, as for ".".
    if (verdict == VNWorkingDirectory::Allowed)
        QCOMPARE(resolved, QDir::cleanPath(QFileInfo(box.wd).canonicalFilePath() + "/" + path));
    // A root given with a trailing slash does not open its siblings.
    VNWorkingDirectory slash(box.wd + "/");
    QVERIFY(!slash.contains(QFileInfo(box.sibling).canonicalFilePath()));
}

void tst_FileBlock::listing()
{
    Sandbox box;
    VNWorkingDirectory wd(box.wd);
    // Hidden files, links, the mail file and linked directories are not listed.
    QCOMPARE(wd.list(box.wd, true), QStringList({"notes", "a/b/c.txt"}));
    QCOMPARE(wd.list(box.wd, false), QStringList({"notes"}));
    QVERIFY(VNWorkingDirectory::hasSubdirectories(box.wd));
    QVERIFY(!VNWorkingDirectory::hasSubdirectories(box.wd + "/a/b"));

    // Depth and count limits.
    QString deep = box.wd + "/deep";
    // Each level below "deep" gets one file, but "deep" itself gets none. The chain has to reach
    // beyond MaxDepth for the limit to show.
    for (int i = 0; i < 20; ++i) {
        deep += "/d";
        QDir().mkpath(deep);
        QFile f(deep + "/f");
        f.open(QIODevice::WriteOnly);
    }
    const QStringList names = wd.list(box.wd + "/deep", true);
    // The starting directory counts as the first level and has no file, which leaves MaxDepth - 1
    // names. They are relative to it, from "d/f" with one slash to the deepest with MaxDepth - 1.
    QCOMPARE(names.size(), VNWorkingDirectory::MaxDepth - 1);
    QCOMPARE(names.last().count('/'), VNWorkingDirectory::MaxDepth - 1);

    QDir().mkpath(box.wd + "/many");
    // Five files more than the limit: the list is cut at MaxEntries, not refused or emptied.
    for (int i = 0; i < VNWorkingDirectory::MaxEntries + 5; ++i) {
        QFile f(box.wd + QString("/many/%1").arg(i));
        f.open(QIODevice::WriteOnly);
    }
    QCOMPARE(wd.list(box.wd + "/many", false).size(), VNWorkingDirectory::MaxEntries);
}

#include "tst_FileBlock.moc"
VN_TEST(tst_FileBlock)
