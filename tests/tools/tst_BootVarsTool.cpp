// bootvars as a user runs it: a child process on a flash image named by
// BOOTVARS_DEVICE, its output, exit code, and the environment it leaves.
#include "BootEnvStore.h"
#include "bootenvimage.h"
#include "childprocess.h"
#include "testmain.h"

#include <QtTest>

using namespace bootenvtest;
using vntest::ChildProcess;

namespace {

// The rows below depend on these entries: flag and zero for toggling, word for a value that is no
// number, both ethaddr names for the protected ones, and dup twice to show that the first entry is
// the one used.
const QStringList kDefaultEnv{"bootdelay=3", "flag=1",          "zero=0",    "word=abc",
                              "ethaddr=00:11:22:33:44:55", "ethaddr1=aa:bb", "dup=first",
                              "dup=second"};

// The output is compared with this whole text, so a change to the tool's help has to be made here
// too. program is the path the child was started with.
QByteArray usageText(const QByteArray& program)
{
    return "\nbootvars version 1.2.\n\n" + program
         + " [-h|-d|-t -o <ToggleOffset> <EnvVarNameList>|-q <EnvVarNameList>|"
           "-s <EnvVarNameValuePairList>] (-e)\n"
           "-h    - This usage.\n"
           "-d    - Dump a list of all current env vars.\n"
           "-q    - Query the values of the listed env vars.\n"
           "-t    - Toggle the values of the listed Boolean env vars.\n"
           "-o    - Apply offset to toggled values. eg -o2 toggles values between 2 and 3.\n"
           "-s    - Set env var values as listed.\n"
           "-e    - Enable engineering/development trace.\n"
           "<EnvVarNameList> has the form: Name1 (Name2 (...))\n"
           "<EnvVarNameValuePairList> has the form: Name1 Value1 (Name2 Value2 (...))\n"
           "<ToggleOffset> is an integer between 0 and 254.\n\n";
}

// from is a whole entry with its value and must be in the list, since indexOf() gives -1 otherwise
// and replace() needs a valid index. The entry keeps its place, which matters because regions are
// compared byte by byte.
QStringList replaced(QStringList list, const QString& from, const QString& to)
{
    list.replace(list.indexOf(from), to);
    return list;
}

QStringList removed(QStringList list, const QString& entry)
{
    list.removeOne(entry);
    return list;
}

} // namespace

class tst_BootVarsTool : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();

private:
    QTemporaryDir m_dir;
};

void tst_BootVarsTool::commandLine_data()
{
    // "default", "empty", "no ethaddr", "erased", "none"; "cut" and "cut short": the default image
    // ending inside region 2 or where region 2 begins
    QTest::addColumn<QString>("image");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");     // "USAGE" stands for the usage text
    QTest::addColumn<QByteArray>("err");     // "~" in front: contained in standard error
    QTest::addColumn<bool>("stored");        // a new copy was written; else the image is untouched
    QTest::addColumn<QStringList>("after");  // the environment of the new copy

    const QStringList none;
    const QByteArray usage("USAGE");
    // The return type is written out because a lambda would otherwise return QTestData by value,
    // and that class cannot be copied.
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("-h") << "default" << QStringList{"-h"} << 0 << usage << QByteArray() << false << none;
    row("-h after a mode") << "default" << QStringList{"-d", "-h"} << 0 << usage << QByteArray() << false << none;
    // Options are still taken after the names have begun; the row that deletes ethaddr with a
    // trailing -z relies on the same.
    row("-h after names") << "default" << QStringList{"-q", "bootdelay", "-h"} << 0 << usage << QByteArray()
                          << false << none;
    row("two modes") << "default" << QStringList{"-d", "-q"} << 2 << usage
                     << QByteArray("\nError: Conflicting usage modes specified.\n") << false << none;
    row("-e alone") << "default" << QStringList{"-e"} << 2 << usage
                    << QByteArray("\nError: No usage mode specified.\n") << false << none;
    row("no arguments") << "default" << QStringList{} << 2 << usage
                        << QByteArray("\nError: No usage mode specified.\n") << false << none;
    row("-s not in pairs") << "default" << QStringList{"-s", "a"} << 2 << usage
                           << QByteArray("\nError: Environment variable names and values must be "
                                         "specified in pairs.\n")
                           << false << none;
    row("-s alone") << "default" << QStringList{"-s"} << 2 << usage
                    << QByteArray("\nError: No environment variables specified.\n") << false << none;
    row("-q alone") << "default" << QStringList{"-q"} << 2 << usage
                    << QByteArray("\nError: No environment variable names specified.\n") << false << none;
    // Compared in part, since the option parser puts the program's name in front of this text.
    row("unknown option") << "default" << QStringList{"-x"} << 2 << usage
                          << QByteArray("~invalid option -- 'x'") << false << none;
    row("offset 255") << "default" << QStringList{"-t", "-o", "255", "flag"} << 2 << usage
                      << QByteArray("\nError: Specified toggle offset (255) is not valid.\n") << false << none;
    row("offset x") << "default" << QStringList{"-t", "-o", "x", "flag"} << 2 << usage
                    << QByteArray("\nError: Specified toggle offset (x) is not valid.\n") << false << none;
    row("empty name to set") << "default" << QStringList{"-s", "", "x"} << 2 << usage
                             << QByteArray("\nError: Environment variable name () is not valid.\n") << false
                             << none;
    // With -z given, the protection of ethaddr names cannot be what stops the call; the '=' in the
    // name is.
    row("name with = to set") << "default" << QStringList{"-z", "-s", "ethaddr=1", "x"} << 2 << usage
                              << QByteArray("\nError: Environment variable name (ethaddr=1) is not valid.\n")
                              << false << none;
    row("name with = to toggle") << "default" << QStringList{"-t", "a=b"} << 2 << usage
                                 << QByteArray("\nError: Environment variable name (a=b) is not valid.\n")
                                 << false << none;

    row("dump") << "default" << QStringList{"-d"} << 0 << (kDefaultEnv.join('\n') + '\n').toUtf8()
                << QByteArray() << false << none;
    // An absent name prints an empty line and is no error, so line n of the output belongs to name
    // n.
    row("query, first of two entries, absent name")
        << "default" << QStringList{"-q", "dup", "missing", "bootdelay"} << 0 << QByteArray("first\n\n3\n")
        << QByteArray() << false << none;

    // In the toggle rows a number above the offset becomes the offset, and another value becomes
    // the offset plus one. With offset 0, bootdelay goes from 3 to 0 and zero from 0 to 1.
    row("toggle offset 0") << "default" << QStringList{"-t", "bootdelay", "zero"} << 0 << QByteArray("0\n1\n")
                           << QByteArray() << true
                           << replaced(replaced(kDefaultEnv, "bootdelay=3", "bootdelay=0"), "zero=0", "zero=1");
    // With offset 2, flag=1 gives 3, bootdelay=3 gives 2, and abc and the absent name give 3. The
    // output follows the order of the arguments, while the stored list keeps its own order and
    // gets new=3 at the end.
    row("toggle offset 2") << "default" << QStringList{"-t", "-o", "2", "flag", "bootdelay", "word", "new"} << 0
                           << QByteArray("3\n2\n3\n3\n") << QByteArray() << true
                           << replaced(replaced(replaced(kDefaultEnv, "flag=1", "flag=3"), "bootdelay=3",
                                                "bootdelay=2"),
                                       "word=abc", "word=3")
                                  + QStringList{"new=3"};
    // The offset may be attached to the option and written in hex: 0x10 is 16, so flag becomes 17
    // in decimal.
    row("toggle offset 0x10") << "default" << QStringList{"-t", "-o0x10", "flag"} << 0 << QByteArray("17\n")
                              << QByteArray() << true << replaced(kDefaultEnv, "flag=1", "flag=17");
    // -z does not open ethaddr to toggling. The absent ethaddr9 prints an empty line and is not
    // added, and a new copy is written although the list is the same.
    row("toggle ethaddr stores unchanged")
        << "default" << QStringList{"-z", "-t", "ethaddr", "ethaddr9"} << 0
        << QByteArray("00:11:22:33:44:55\n\n") << QByteArray() << true << kDefaultEnv;

    // A refused change is no error: the old value is printed, the code is 0 and the unchanged list
    // is stored with the next age.
    row("set ethaddr without -z") << "default" << QStringList{"-s", "ethaddr", "11:22"} << 0
                                  << QByteArray("00:11:22:33:44:55\n") << QByteArray() << true << kDefaultEnv;
    row("set ethaddr with -z") << "default" << QStringList{"-z", "-s", "ethaddr", "11:22"} << 0
                               << QByteArray("11:22\n") << QByteArray() << true
                               << replaced(kDefaultEnv, "ethaddr=00:11:22:33:44:55", "ethaddr=11:22");
    row("delete ethaddr without -z") << "default" << QStringList{"-s", "ethaddr", ""} << 0
                                     << QByteArray("00:11:22:33:44:55\n") << QByteArray() << true << kDefaultEnv;
    // An empty value deletes the entry, and the output is then an empty line.
    row("delete ethaddr with -z") << "default" << QStringList{"-s", "ethaddr", "", "-z"} << 0 << QByteArray("\n")
                                  << QByteArray() << true << removed(kDefaultEnv, "ethaddr=00:11:22:33:44:55");
    // The protection goes by the beginning of the name, so ethaddr1 is covered as well.
    row("longer ethaddr name protected") << "default" << QStringList{"-s", "ethaddr1", "x"} << 0
                                         << QByteArray("aa:bb\n") << QByteArray() << true << kDefaultEnv;
    // An existing entry is what the protection guards: without one, ethaddr can be set and needs
    // no -z.
    row("absent ethaddr appended") << "no ethaddr" << QStringList{"-s", "ethaddr", "11:22"} << 0
                                   << QByteArray("11:22\n") << QByteArray() << true
                                   << QStringList{"bootdelay=3", "ethaddr=11:22"};
    // The second dup stays as it was, and an empty value for an absent name changes nothing but
    // still prints its line.
    row("set first of two, delete, absent empty")
        << "default" << QStringList{"-s", "dup", "third", "zero", "", "missing", ""} << 0
        << QByteArray("third\n\n\n") << QByteArray() << true
        << removed(replaced(kDefaultEnv, "dup=first", "dup=third"), "zero=0");

    // The empty list is a valid region with a matching checksum over zeros, so it dumps nothing
    // and ends with 0, unlike an erased one, which gives 9.
    row("empty list dump") << "empty" << QStringList{"-d"} << 0 << QByteArray() << QByteArray() << false << none;
    row("empty list query") << "empty" << QStringList{"-q", "a"} << 0 << QByteArray("\n") << QByteArray() << false
                            << none;
    row("empty list toggle") << "empty" << QStringList{"-t", "a"} << 0 << QByteArray("1\n") << QByteArray() << true
                             << QStringList{"a=1"};
    row("empty list set") << "empty" << QStringList{"-s", "a", "b c"} << 0 << QByteArray("b c\n") << QByteArray()
                          << true << QStringList{"a=b c"};

    row("query trace") << "no ethaddr" << QStringList{"-e", "-q", "bootdelay"} << 0 << QByteArray("3\n")
                       << QByteArray("\nMode         : Query\nToggle offset: 0\nName list:\n\tbootdelay\n"
                                     "Value list not set.\nExisting environment list:\n\tbootdelay=3\n")
                       << false << none;
    row("set trace") << "no ethaddr" << QStringList{"-e", "-s", "a", "1"} << 0 << QByteArray("1\n")
                     << QByteArray("~New environment list:\n\tbootdelay=3\n\ta=1\n\n"
                                   "Environment data saved to block 0x00080000.\n")
                     << true << QStringList{"bootdelay=3", "a=1"};

    // Even setting a variable fails with 9 here: the tool does not start a new environment on
    // erased flash.
    row("no valid copy") << "erased" << QStringList{"-s", "a", "b"} << 9 << QByteArray()
                         << QByteArray("\nError: Unable to obtain valid environment data from either region.\n")
                         << false << none;
    // "big=", 0x1FFC0 characters and a NUL take 131013 bytes and the eight default entries another
    // 97; the sum 131110 is over the data area of 131067. The value also stays below the 128 KiB
    // that Linux allows for one argument with 4 KiB pages. It is printed although the storing
    // fails.
    row("too long for the block") << "default" << QStringList{"-s", "big", QString(0x1FFC0, 'x')} << 10
                                  << QByteArray(0x1FFC0, 'x') + '\n'
                                  << QByteArray("\nError: Updated environment data image exceeds storage "
                                                "block size.\n")
                                  << false << none;
    // Region 1 is whole and valid in both cut images, yet the tool gives up with 8 and does not go
    // on with that copy.
    row("image cut inside a region") << "cut" << QStringList{"-d"} << 8 << QByteArray()
                                     << QByteArray("\nError: Block 0x00080000 read failed - the image ends inside "
                                                   "the block, after 0x1000 of its 0x20000 bytes.\n")
                                     << false << none;
    row("image cut before a region") << "cut short" << QStringList{"-s", "a", "b"} << 8 << QByteArray()
                                     << QByteArray("\nError: Block 0x00080000 read failed - the image ends before "
                                                   "the block.\n")
                                     << false << none;
    row("no device") << "none" << QStringList{"-d"} << 3 << QByteArray()
                     << QByteArray("~ for read - No such file or directory.\n") << false << none;
}

void tst_BootVarsTool::commandLine()
{
    QFETCH(QString, image);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(bool, stored);
    QFETCH(QStringList, after);

    const QString path = m_dir.filePath(QStringLiteral("mtd0.img"));
    // The rows share one path. Without this the "none" row, for which no branch below writes a
    // file, would find the image of the row before.
    QFile::remove(path);
    // Age 3 against 4 keeps region 1 current in the images that get both copies, so a new copy
    // belongs in region 2 with age 5.
    const QByteArray older = region({"older=1"}, 3);
    if (image == "default")
        QVERIFY(writeImage(path, region(kDefaultEnv, 4), older));
    else if (image == "empty")
        QVERIFY(writeImage(path, region({}, 4), older));
    else if (image == "no ethaddr")
        QVERIFY(writeImage(path, region({"bootdelay=3"}, 4), older));
    else if (image == "erased")
        QVERIFY(writeImage(path, erasedRegion(), erasedRegion()));
    if (image.startsWith("cut")) {
        QVERIFY(writeImage(path, region(kDefaultEnv, 4), older));
        // Cuts the file to 0x81000 bytes, which leaves 0x1000 of region 2, or to 0x80000, which
        // leaves none of it.
        QVERIFY(QFile::resize(path, kRegion2 + (image == "cut" ? 0x1000 : 0)));
    }
    const QByteArray before = readFile(path);

    const QString program = vntest::binPath(QStringLiteral("bootvars"));
    ChildProcess child;
    QVERIFY(child.start(program, args, m_dir.path(), {"BOOTVARS_DEVICE=" + path}));
    QVERIFY(child.wait(10000));
    QVERIFY(child.exited());
    QCOMPARE(child.exitCode(), code);
    QCOMPARE(child.standardOutput(), out == "USAGE" ? usageText(QFile::encodeName(program)) : out);
    if (err.startsWith('~'))
        QVERIFY2(child.standardError().contains(err.mid(1)), child.standardError().constData());
    else
        QCOMPARE(child.standardError(), err);

    if (!stored) {
        // In the "none" row both reads give an empty array, so the check passes there as long as
        // the tool has put nothing at the path.
        QCOMPARE(readFile(path), before);
        return;
    }
    // The new copy went to the other region with the next age; the old one stays.
    const QByteArray written = readFile(path);
    QCOMPARE(regionOf(written, kRegion1), regionOf(before, kRegion1));
    QCOMPARE(regionOf(written, kRegion2), region(after, 5));
}

VN_TEST(tst_BootVarsTool)
#include "tst_BootVarsTool.moc"
