// Directory services in a scratch working directory: confined in-process
// removal (blanks and shell characters in names, links to outside left
// intact, refusals), copying and listing that skip hidden entries and links,
// backups, saving a configuration, and the flash self-test.
#include "testmain.h"

#include "VNFileManager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace VNModel;

namespace {

// Creates the parent directories first, so a test can name a deep path in one call. A short write
// counts as failure, so QVERIFY(put(...)) stops a test whose starting files are incomplete.
bool put(const QString& path, const QByteArray& text = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A file that cannot be opened gives the same empty result as an empty file, so comparing with
// non-empty text also proves that the file is there.
QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The tests share both scratch directories and nothing is cleared between them, so each uses its
// own names or puts back what it needs before it starts.
class tst_FileManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;     // the working directory (a data root)
    QTemporaryDir m_outside;  // not a data root
    // Restored after the last test, so the process has left m_work before QTemporaryDir deletes
    // it.
    QString m_cwd;
    QString w(const QString& rel) const { return m_work.filePath(rel); }

private slots:
    // Relative paths in the tests, such as "." or "made/here/file.txt", resolve inside m_work only
    // because of this change of directory.
    void initTestCase() { m_cwd = QDir::currentPath(); QVERIFY(QDir::setCurrent(m_work.path())); }
    void cleanupTestCase() { QDir::setCurrent(m_cwd); }
    void removesTreeWithoutFollowingLinks();
    void refusesPathsOutsideTheRoots_data();
    void refusesPathsOutsideTheRoots();
    void registeredRootAndMissingTree();
    void copySkipsHiddenAndLinks();
    void copyWithClear();
    void backup();
    void entryListOrder();
    void saveConfiguration();
    void checkFileDir();
    void flashTest_data();
    void flashTest();
};

void tst_FileManager::removesTreeWithoutFollowingLinks()
{
    // One single path component, line break and quotes included; a removal that passed it through
    // a shell would split it at the blanks and the semicolon.
    const QString name = w("saved; rm -rf $(HOME) 'a b'\n\"q\"");
    QVERIFY(put(name + "/deep/er/file"));
    QVERIFY(put(m_outside.filePath("keep/precious"), "data"));
    // One link leads to a directory and the next to a file. Following either would delete
    // keep/precious, which the last comparison would show.
    QVERIFY(QFile::link(m_outside.filePath("keep"), name + "/deep/outside-dir"));
    QVERIFY(QFile::link(m_outside.filePath("keep/precious"), name + "/file-link"));
    QVERIFY(VNFileManager::removeDirectory(QDir(name)));
    QVERIFY(!QFileInfo::exists(name));
    QCOMPARE(get(m_outside.filePath("keep/precious")), QByteArray("data"));

    // A link given itself is removed as a link.
    QVERIFY(QFile::link(m_outside.filePath("keep"), w("linkdir")));
    QVERIFY(VNFileManager::removeDirectory(QDir(w("linkdir"))));
    // isSymLink() looks at the link itself, whereas exists() follows it and would also be false
    // for a link left dangling.
    QVERIFY(!QFileInfo(w("linkdir")).isSymLink());
    QCOMPARE(get(m_outside.filePath("keep/precious")), QByteArray("data"));
}

void tst_FileManager::refusesPathsOutsideTheRoots_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << "/";
    QTest::newRow("working directory") << ".";
    // The null string stands for m_work's absolute path, which the test fills in; OUTSIDE below is
    // replaced by m_outside's path in the same way.
    QTest::newRow("working directory, absolute") << QString();
    QTest::newRow("parent") << "..";
    QTest::newRow("outside") << "OUTSIDE/keep";
    // From the working directory this goes into sub and up twice, ending at x beside the working
    // directory, although the text begins inside it.
    QTest::newRow("dot-dot out") << "sub/../../x";
    QTest::newRow("through a link") << "via/keep";
}

void tst_FileManager::refusesPathsOutsideTheRoots()
{
    QFETCH(QString, path);
    QVERIFY(put(m_outside.filePath("keep/precious"), "data"));
    QDir().mkpath(w("sub"));
    // The test runs once per row and QFile::link() does not replace an existing name, so the link
    // of the previous row has to go first.
    QFile::remove(w("via"));
    QVERIFY(QFile::link(m_outside.path(), w("via")));
    if (path.isEmpty())
        path = m_work.path();
    path.replace("OUTSIDE", m_outside.path());
    // Must precede the call it covers. It also checks the warning, since QTest fails a test whose
    // expected message never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused to remove"));
    QVERIFY(!VNFileManager::removeDirectory(QDir(path)));
    QCOMPARE(get(m_outside.filePath("keep/precious")), QByteArray("data"));
    QVERIFY(QFileInfo::exists(w("sub")));
}

void tst_FileManager::registeredRootAndMissingTree()
{
    QVERIFY(put(m_outside.filePath("usb/stick/file")));
    VNFileManager::addDataRoot(m_outside.filePath("usb"));
    QVERIFY(VNFileManager::removeDirectory(QDir(m_outside.filePath("usb/stick"))));
    QVERIFY(!QFileInfo::exists(m_outside.filePath("usb/stick")));
    // A tree that does not exist counts as removed, so the result is true and no warning is
    // expected.
    QVERIFY(VNFileManager::removeDirectory(QDir(w("never-there"))));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused to remove"));
    QVERIFY(!VNFileManager::removeDirectory(QDir(m_outside.filePath("usb"))));  // the root itself
}

void tst_FileManager::copySkipsHiddenAndLinks()
{
    QVERIFY(put(w("src/#first")));
    QVERIFY(put(w("src/-dash")));
    QVERIFY(put(w("src/.hidden")));
    QVERIFY(put(w("src/sub/inner"), "inner"));
    QVERIFY(put(m_outside.filePath("secret"), "secret"));
    QVERIFY(QFile::link(m_outside.filePath("secret"), w("src/link")));
    QVERIFY(VNFileManager::copyDirectory(QDir(w("src")), QDir(w("dst")), false));
    // Hidden entries are listed here so that a wrongly copied .hidden would show up in the
    // comparison.
    QStringList got = QDir(w("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(got, (QStringList{"#first", "-dash", "sub"}));
    QCOMPARE(get(w("dst/sub/inner")), QByteArray("inner"));
    QVERIFY(!VNFileManager::copyDirectory(QDir(w("no-source")), QDir(w("dst2")), false));
}

void tst_FileManager::copyWithClear()
{
    QVERIFY(put(w("csrc/a"), "new"));
    QVERIFY(put(w("cdst/a"), "old"));
    QVERIFY(put(w("cdst/extra")));
    // Without clearing, the copy merges: a is overwritten and extra, which has no counterpart in
    // the source, stays. The second call, with true, drops extra.
    QVERIFY(VNFileManager::copyDirectory(QDir(w("csrc")), QDir(w("cdst")), false));
    QCOMPARE(get(w("cdst/a")), QByteArray("new"));
    QVERIFY(QFileInfo::exists(w("cdst/extra")));
    QVERIFY(VNFileManager::copyDirectory(QDir(w("csrc")), QDir(w("cdst")), true));
    QVERIFY(!QFileInfo::exists(w("cdst/extra")));
}

void tst_FileManager::backup()
{
    QDir parent(m_work.path());
    QVERIFY(put(w("cfg/now"), "now"));
    QVERIFY(put(w("cfg.old/before")));
    // The earlier cfg.old is replaced as a whole, not merged with: before is gone, now is in its
    // place and cfg no longer exists.
    QVERIFY(VNFileManager::backupDirectory(parent, "cfg"));
    QCOMPARE(get(w("cfg.old/now")), QByteArray("now"));
    QVERIFY(!QFileInfo::exists(w("cfg.old/before")));
    QVERIFY(!QFileInfo::exists(w("cfg")));
    for (const char* bad : {"missing", "../escape", ""}) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to backup directory"));
        QVERIFY(!VNFileManager::backupDirectory(parent, bad));
    }
}

void tst_FileManager::entryListOrder()
{
    QVERIFY(put(w("list/b")));
    QVERIFY(put(w("list/a")));
    QVERIFY(put(w("list/s/c")));
    QVERIFY(put(w("list/.h")));
    QVERIFY(QFile::link(w("list/a"), w("list/s/l")));
    QString base = w("list");
    // Paths are relative to the base, with its own files sorted by name ahead of those in the
    // subdirectory. b was created before a, so creation order would fail here.
    QCOMPARE(VNFileManager::entryList(&base, nullptr), (QStringList{"a", "b", "s/c"}));
    QCOMPARE(VNFileManager::entryList(nullptr, &base), QStringList());
}

void tst_FileManager::saveConfiguration()
{
    QVERIFY(put(w("unit/model_cfg/m"), "m"));
    QVERIFY(put(w("unit/pid_tables/p"), "p"));
    QVERIFY(put(w("unit/calvane.cfg"), "new cfg"));
    QVERIFY(put(w("unit/log/l")));
    QVERIFY(put(w("target/calvane.cfg"), "old cfg"));
    VNFileManager::saveConfiguration(w("unit"), QDir(w("target")));
    QCOMPARE(get(w("target/model_cfg/m")), QByteArray("m"));
    QCOMPARE(get(w("target/pid_tables/p")), QByteArray("p"));
    QCOMPARE(get(w("target/calvane.cfg")), QByteArray("new cfg"));
    QVERIFY(!QFileInfo::exists(w("target/log")));
}

void tst_FileManager::checkFileDir()
{
    const QStringList before = QDir(m_work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // A bare file name yields the current directory, and the listing taken before the call shows
    // that nothing was created.
    QCOMPARE(VNFileManager::checkFileDir("bare.txt").absolutePath(), QDir::current().absolutePath());
    QCOMPARE(QDir(m_work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    VNFileManager::checkFileDir("made/here/file.txt");
    QVERIFY(QFileInfo(w("made/here")).isDir());
}

void tst_FileManager::flashTest_data()
{
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("blocked");
    // The number of passes that succeeded: 3 for three good passes, 0 when the file cannot be
    // written.
    QTest::addColumn<int>("result");
    QTest::newRow("one word") << 1 << 7 << false << 1;
    QTest::newRow("three passes") << 3 << 1024 << false << 3;
    QTest::newRow("megabyte") << 1 << (1 << 20) << false << 1;
    QTest::newRow("directory in the way") << 2 << 1024 << true << 0;
}

void tst_FileManager::flashTest()
{
    QFETCH(int, passes);
    QFETCH(int, bytes);
    QFETCH(bool, blocked);
    QFETCH(int, result);
    // The directory holds x, so a plain rmdir could not clear it out of the way either.
    if (blocked)
        QVERIFY(QDir().mkpath(w("flashTest/x")));
    QCOMPARE(VNFileManager::flashTest(passes, bytes), result);
    // The obstacle must survive the call, while an unblocked run leaves nothing named flashTest
    // behind.
    QCOMPARE(QFileInfo(w("flashTest")).isDir(), blocked);
    QVERIFY(blocked || !QFileInfo::exists(w("flashTest")));
    QDir(w("flashTest")).removeRecursively();
}

VN_TEST(tst_FileManager)
#include "tst_FileManager.moc"
