// The password file: first use, migration of plain passwords, layout and mode.
#include "VNConstants.h"
#include "VNPasswordManager.h"
#include "VNUTFCodec.h"
#include "testmain.h"

#include <QtTest>
#include <sys/stat.h>

using namespace VNModel;

// The manager loads its file while it is constructed, and creates or migrates it then if needed,
// so each test prepares the file first and builds the manager afterwards. Building a second
// manager on the same path shows what really reached the disk, apart from what the first one holds
// in memory.
class tst_PasswordManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void firstUseCreatesHashedDefault();
    void plainFileIsMigrated();
    void changeRoundTripsThroughFile();
    void fileLines_data();
    void fileLines();
    void challengeIsGone();
    void unwritableFileKeepsChangeInMemory();

private:
    QByteArray content() const;
    void write(const QByteArray& text);
    QString m_path;
    QScopedPointer<QTemporaryDir> m_dir;
};

// QtTest calls this before each test function and each data row. Replacing the directory object
// also deletes the previous directory, so no password file carries over.
void tst_PasswordManager::init()
{
    m_dir.reset(new QTemporaryDir);
    m_path = m_dir->filePath(".eng_pass");
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray tst_PasswordManager::content() const
{
    QFile f(m_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so the file holds exactly this text. It is flushed and closed
// when f goes out of scope, before the test builds a manager on it.
void tst_PasswordManager::write(const QByteArray& text)
{
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void tst_PasswordManager::firstUseCreatesHashedDefault()
{
    // Announced before the constructor runs, since loading the missing file there is what gives
    // the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load password, reseting to default"));
    VNPasswordManager manager(m_path);
    QVERIFY(manager.isValid(DEFAULT_ENG_PASSWORD, ENG));
    QVERIFY(!manager.isValid(DEFAULT_ENG_PASSWORD.toUpper(), ENG));
    QVERIFY(!manager.isValid(QString(""), ENG));
    // The GUEST password is empty by default: an empty string matches it, but a null string is
    // refused even then.
    QVERIFY(manager.isValid(QString(""), GUEST));
    QVERIFY(!manager.isValid(QString(), GUEST));
    QCOMPARE(manager.getUserLevel(DEFAULT_ENG_PASSWORD), ENG);

    const QByteArray text = content();
    QVERIFY(!text.contains(VNUTFCodec::toBytes(DEFAULT_ENG_PASSWORD)));
    // Each line is a level name, a tab, the stored field and CR LF. An empty password is stored as
    // an empty field and not hashed, so only ENG has a hash here.
    QVERIFY(text.startsWith("NONE\t\r\nGUEST\t\r\nNORM\t\r\nENG\t$argon2id$"));
    QVERIFY(text.endsWith("\r\n\n"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    // The mask keeps just the permission bits; 0600 means that only the owner can read or write
    // the file.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(!QFile::exists(m_path + ".tmp"));
}

void tst_PasswordManager::plainFileIsMigrated()
{
    // Two levels have plain passwords and two are empty. The file is then made readable for
    // everyone, so the mode check below shows that migration also tightens the permissions.
    write("NONE\t\r\nGUEST\tvisitor\r\nNORM\t\r\nENG\tS3cret\r\n\n");
    ::chmod(QFile::encodeName(m_path).constData(), 0644);
    VNPasswordManager manager(m_path);
    const QByteArray text = content();
    QVERIFY(!text.contains("visitor"));
    QVERIFY(!text.contains("S3cret"));
    // One hash each for GUEST and ENG; the empty NONE and NORM fields stay empty.
    QCOMPARE(text.count("$argon2id$"), 2);
    QVERIFY(manager.isValid("S3cret", ENG));
    QVERIFY(!manager.isValid("s3cret", ENG));
    QVERIFY(manager.isValid("visitor", GUEST));
    QCOMPARE(manager.getUserLevel("visitor"), GUEST);
    // NONE is also the result when no level has the given password.
    QCOMPARE(manager.getUserLevel("nobody"), NONE);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    VNPasswordManager reread(m_path);
    QVERIFY(reread.isValid("S3cret", ENG));
    QCOMPARE(content(), text);  // already hashed: not rewritten
}

void tst_PasswordManager::changeRoundTripsThroughFile()
{
    write("NONE\t\r\nGUEST\t\r\nNORM\t\r\nENG\t\r\n\n");
    VNPasswordManager manager(m_path);
    // The non-ASCII character checks that the password is encoded the same way when it is stored
    // and when it is checked after a reload.
    QVERIFY(manager.changePassword("tab\u00b5less", NORM));
    QVERIFY(manager.changePassword("", ENG));
    VNPasswordManager reread(m_path);
    QVERIFY(reread.isValid("tab\u00b5less", NORM));
    QVERIFY(reread.isValid("", ENG));
    QVERIFY(!reread.isValid("x", ENG));
    const QList<QByteArray> lines = content().split('\n');
    // Six parts: four level lines, the empty line made by the extra LF at the end, and the empty
    // rest after that LF.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.at(2).startsWith("NORM\t$argon2id$") && lines.at(2).endsWith('\r'));
    QCOMPARE(lines.at(3), QByteArray("ENG\t\r"));
}

// Every row is checked against the ENG level. Where a line is ignored, the expected password is
// the default, which shows that the line left the preset value in place.
void tst_PasswordManager::fileLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("valid");
    QTest::newRow("no ENG line keeps the default") << QByteArray("NONE\t\n") << DEFAULT_ENG_PASSWORD << true;
    QTest::newRow("empty ENG field") << QByteArray("ENG\t\r\n") << QString("") << true;
    QTest::newRow("line without tab ignored") << QByteArray("ENG abc\n") << DEFAULT_ENG_PASSWORD << true;
    QTest::newRow("later line wins") << QByteArray("ENG\tone\nENG\ttwo\n") << QString("two") << true;
    // The field ends at the second tab, so "ab" is the password and "cd" is dropped.
    QTest::newRow("tab cuts the field") << QByteArray("ENG\tab\tcd\n") << QString("ab") << true;
    QTest::newRow("level names exact") << QByteArray("eng\tlower\n") << QString("lower") << false;
}

void tst_PasswordManager::fileLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, password);
    QFETCH(bool, valid);
    write(file);
    VNPasswordManager manager(m_path);
    QCOMPARE(manager.isValid(password, ENG), valid);
}

// No challenge is issued any more: getChallenge() compares equal to an empty string, and
// validate() takes the password itself.
void tst_PasswordManager::challengeIsGone()
{
    write("ENG\tS3cret\n");
    VNPasswordManager manager(m_path);
    QCOMPARE(manager.getChallenge(), QString());
    QVERIFY(manager.validate("S3cret", ENG));
    QVERIFY(!manager.validate("", ENG));
}

// The constructor warns twice, once because there is no file to load and once because the default
// cannot be saved; changePassword() adds the third warning. It returns false for the failed save,
// yet the new password is valid in this manager from then on.
void tst_PasswordManager::unwritableFileKeepsChangeInMemory()
{
    const QString missingDir = m_dir->filePath("no/such/dir/.eng_pass");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load password"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to save new Engineering Mode password"));
    VNPasswordManager manager(missingDir);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to save new Engineering Mode password"));
    QVERIFY(!manager.changePassword("new", ENG));
    QVERIFY(manager.isValid("new", ENG));
}

VN_TEST(tst_PasswordManager)
#include "tst_PasswordManager.moc"
