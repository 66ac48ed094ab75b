// File transfer through the SCPI parser on a real API object, in a scratch
// working directory with a directory beside it that must never change.
#include "VNAPI.h"
#include "VNCommParser.h"
#include "VNConstants.h"
#include "VNTcpInterface.h"
#include "VNExportedAPI.h"
#include "VNFileBlock.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "testmain.h"

#include "../devices/UnitFixture.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

using namespace VNModel;

namespace {

QString block(const QByteArray& payload)
{
    return QString::fromLatin1(VNFileBlock::encode(payload));
}

// A working directory with the two secret files, a sibling "wd2" and a
// directory outside, linked from inside.
struct Site {
    QTemporaryDir top;
    QString previous = QDir::currentPath();
    QString wd;
    Site()
    {
        wd = top.path() + "/wd";
        QDir().mkpath(wd + "/a/b");
        QDir().mkpath(wd + "/backup");
        QDir().mkpath(top.path() + "/wd2");
        QDir().mkpath(top.path() + "/outside");
        QDir::setCurrent(wd);
        write(".eng_pass", "hashes");
        write("smtp", "server,mail.example\n");
        write("notes", "notes text");
        write("a/b/c.txt", "abc");
        write("../wd2/x", "sibling");
        write("../outside/secret", "outside");
        QFile::link(top.path() + "/outside", wd + "/out");
        QFile::link(top.path() + "/wd2", wd + "/sib");
    }
    ~Site() { QDir::setCurrent(previous); }
    static void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    static QByteArray read(const QString& name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

} // namespace

class tst_APIFile : public QObject
{
    Q_OBJECT
private slots:
    // The unit that a log-in or a file check may make first takes the
    // program's formats.
    void initTestCase() { VNSignalFactory::getInstance(); }
    void writeAndRead();
    void packets();
    void blockFaults();
    void compressed();
    void oneReplyBounded();
    void refusedNames_data();
    void refusedNames();
    void acceptedNames();
    void listings();
    void exported();
    void overTcp();
};

void tst_APIFile::writeAndRead()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    const QByteArray text("line one\nline two\n");
    QCOMPARE(parser.parse("SET:FILE:new/dir/f.txt:DATA:" + block(text), 3),
             QString("STAT:SET:FILE:new/dir/f.txt:DATA:VALID"));
    QCOMPARE(Site::read("new/dir/f.txt"), text);
    QCOMPARE(parser.parse("READ:FILE:new/dir/f.txt:DATA", 3), "STAT:FILE:new/dir/f.txt:DATA:" + block(text));
    // An empty file is its check alone.
    Site::write("empty", "");
    QCOMPARE(parser.parse("READ:FILE:empty:DATA", 3), QString("STAT:FILE:empty:DATA:0000"));
    // A first write replaces the whole file.
    QCOMPARE(parser.parse("SET:FILE:new/dir/f.txt:DATA:" + block("xy"), 3).right(6), QString(":VALID"));
    QCOMPARE(Site::read("new/dir/f.txt"), QByteArray("xy"));
    // Missing files cannot be read.
    QVERIFY(parser.parse("READ:FILE:nothing:DATA", 3).endsWith(":INVALID"));
}

// One reply carries at most MaxFileReplyBytes of a file: a file of that
// size is read whole, a larger one (a 20 MB log) answers INVALID, read
// neither plainly nor compressed, with a log line; its slices are still
// read by packets.
void tst_APIFile::oneReplyBounded()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    VNScpiParser parser(api);
    const int limit = int(VNAPI::MaxFileReplyBytes);
    // Bytes that do not compress.
    QByteArray noise(limit, Qt::Uninitialized);
    QRandomGenerator random(129);
    for (int i = 0; i < limit; ++i)
        noise[i] = char(random.generate());
    Site::write("fits", noise);
    QCOMPARE(parser.parse("READ:FILE:fits:DATA", 3), "STAT:FILE:fits:DATA:" + block(noise));
    Site::write("over", noise + "!");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("over: .* more than one reply carries"));
    QCOMPARE(parser.parse("READ:FILE:over:DATA", 3), QString("STAT:FILE:over:DATA:INVALID"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("over: .* compressed are more than one reply carries"));
    QCOMPARE(parser.parse("READ:FILE:over:CDAT", 3), QString("STAT:FILE:over:CDAT:INVALID"));
    QString name = "over";
    QCOMPARE(api.getFile(&name, limit - 1, 10), block(noise.right(1) + "!"));
    {
        QFile log("log");
        QVERIFY(log.open(QIODevice::WriteOnly));
        QVERIFY(log.resize(20 * 1000 * 1000));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("log: .* more than one reply carries"));
    QCOMPARE(parser.parse("READ:FILE:log:DATA", 3), QString("STAT:FILE:log:DATA:INVALID"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("log: .* more than a compressed read takes"));
    QCOMPARE(parser.parse("READ:FILE:log:CDAT", 3), QString("STAT:FILE:log:CDAT:INVALID"));
}

void tst_APIFile::packets()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    QByteArray original(300, 'o');
    Site::write("big", original);
    QVERIFY(parser.parse("SET:FILE:big:ADD:100:DATA:" + block("NEW-BYTES!"), 3).endsWith(":VALID"));
    original.replace(100, 10, "NEW-BYTES!");
    QCOMPARE(Site::read("big"), original);
    // Upper case and blanks in the block.
    const QString upper = block("AB").toUpper().replace("4", "4 ");
    QVERIFY(parser.parse("SET:FILE:big:ADD:0:DATA:" + upper, 3).endsWith(":VALID"));
    QCOMPARE(Site::read("big"), QByteArray("AB"));
    // An address that is no byte offset refuses the write that follows.
    Site::write("big", original);
    for (const char* address : {"-5", "abc", "99999999999"}) {
        const QString reply = parser.parse(QString("SET:FILE:big:ADD:%1:DATA:").arg(address) + block("zz"), 3);
        QVERIFY2(reply.contains("INVALID"), qPrintable(reply));
        QCOMPARE(Site::read("big"), original);
    }
    // The remote-unit side reads slices with explicit offsets.
    QString name("big");
    QCOMPARE(api.getFile(&name, 100, 10), block("NEW-BYTES!"));
    QCOMPARE(api.getFile(&name, 295, 10), block("ooooo"));
}

void tst_APIFile::blockFaults()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    Site::write("keep", "kept");
    QString bad = block("changed");
    bad[bad.size() - 1] = bad.endsWith('0') ? '1' : '0';
    QVERIFY(parser.parse("SET:FILE:keep:DATA:" + bad, 3).endsWith(":DENIED"));
    // One byte and its check are too short to be a block.
    QVERIFY(parser.parse("SET:FILE:keep:DATA:" + block("x"), 3).endsWith(":INVALID"));
    QVERIFY(parser.parse("SET:FILE:keep:DATA:00INVALID", 3).endsWith(":INVALID"));
    QCOMPARE(Site::read("keep"), QByteArray("kept"));
    // A directory is no file to write.
    QVERIFY(parser.parse("SET:FILE:a:DATA:" + block("dir"), 3).endsWith(":INVALID"));
}

void tst_APIFile::compressed()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    const QByteArray text = QByteArray("0.1, 273.15\n").repeated(50);
    const QString packed = QString::fromLatin1(VNFileBlock::encode(qCompress(text)));
    QVERIFY(parser.parse("SET:FILE:curve:CDAT:" + packed, 3).endsWith(":VALID"));
    QCOMPARE(Site::read("curve"), text);
    const QString reply = parser.parse("READ:FILE:curve:CDAT", 3);
    QByteArray payload, plain;
    QCOMPARE(VNFileBlock::decode(reply.section(':', 4).toLatin1(), &payload), VNFileBlock::Ok);
    QCOMPARE(qUncompress(payload), text);
    // A payload that does not decompress leaves the file as it was.
    QVERIFY(parser.parse("SET:FILE:curve:CDAT:" + block("not a zlib stream"), 3).endsWith(":INVALID"));
    QCOMPARE(Site::read("curve"), text);
    // Directories are not made for compressed writes.
    QVERIFY(parser.parse("SET:FILE:no/such/dir:CDAT:" + packed, 3).endsWith(":INVALID"));
}

void tst_APIFile::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    for (const char* n : {"../x", "/etc/passwd", "a/../../x", "out/secret", "sib/x", "../wd2/x", ".eng_pass",
                          "smtp", "a/../.eng_pass", "/"})
        QTest::newRow(n) << QString(n);
}

void tst_APIFile::refusedNames()
{
    QFETCH(QString, name);
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    for (const QString& command : {"READ:FILE:" + name + ":DATA", "READ:FILE:" + name + ":LIST",
                                   "READ:FILE:" + name + ":CDAT", "SET:FILE:" + name + ":DATA:" + block("evil"),
                                   "SET:FILE:" + name + ":CDAT:" + block(qCompress("evil"))}) {
        const QString reply = parser.parse(command, 3);
        QVERIFY2(reply.endsWith(name + ":DENIED"), qPrintable(command + " -> " + reply));
        QVERIFY(!api.idValid());
    }
    QCOMPARE(Site::read(".eng_pass"), QByteArray("hashes"));
    QCOMPARE(Site::read("smtp"), QByteArray("server,mail.example\n"));
    QCOMPARE(Site::read("../wd2/x"), QByteArray("sibling"));
    QCOMPARE(QDir(site.top.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"outside", "wd", "wd2"}));
}

void tst_APIFile::acceptedNames()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    QCOMPARE(parser.parse("READ:FILE:a/b/c.txt:DATA", 3), "STAT:FILE:a/b/c.txt:DATA:" + block("abc"));
    // "name(target)": read from name; what a peer reports back is stored in target.
    QCOMPARE(parser.parse("READ:FILE:notes(backup/notes):DATA", 3),
             "STAT:FILE:notes(backup/notes):DATA:" + block("notes text"));
    QVERIFY(api.statFile(nullptr, block("peer notes")));
    QCOMPARE(Site::read("backup/notes"), QByteArray("peer notes"));
    QCOMPARE(Site::read("notes"), QByteArray("notes text"));
    QString refused("x(../escape)");
    QVERIFY(!api.statFile(&refused, block("peer")));
    QVERIFY(!QFile::exists(site.top.path() + "/escape"));
}

void tst_APIFile::listings()
{
    Site site;
    VNAPI api(nullptr, nullptr);
    api.setUserLevel(ENG);  // writes anywhere in the directory
    VNScpiParser parser(api);
    // Links, hidden files and the mail file stay out of listings.
    QCOMPARE(parser.parse("READ:FILE:.:LIST", 3), QString("STAT:FILE:.:LIST:notes;a/b/c.txt"));
    QCOMPARE(parser.parse("READ:FILE:a/b:LIST", 3), QString("STAT:FILE:a/b:LIST:c.txt"));
    QString uid("UID:a");
    QCOMPARE(api.idFilename(&uid), QString("b/c.txt"));
    uid = "UID:../wd2";
    QCOMPARE(api.getFileList(&uid), DENIED_TOKEN);
    VNAPI fresh(nullptr, nullptr);
    QCOMPARE(fresh.getFileList(nullptr), INVALID_TOKEN);
    // A peer's listing is fetched only over a remote-unit link.
    QVERIFY(!fresh.statFileList(nullptr, "a;b"));
    QString dir("fetched");
    QVERIFY(!api.statFileList(&dir, "a;b"));
    QVERIFY(!QFile::exists("fetched"));
}

void tst_APIFile::exported()
{
    Site site;
    // The default object's working directory is where it was made; the
    // exported calls reach whatever it is.
    VNAPIManager* api = VNAPIManager::getInstance(nullptr, nullptr);
    QVERIFY(qobject_cast<VNAPI*>(api));
    const QString root = static_cast<VNAPI*>(api)->fileRoot();
    const QString name = root + "/exported-test";
    const QByteArray id = QFileInfo(name).fileName().toUtf8();
    const int level = api->userLevel();
    api->setUserLevel(ENG);
    QVERIFY(setFile(id.constData(), block("via export").toLatin1().constData()));
    QString bad = block("x2");
    bad.chop(1);
    QVERIFY(!setFile(id.constData(), (bad + "f").toLatin1().constData()));
    char* read = getFile(id.constData());
    QCOMPARE(QByteArray(read), block("via export").toLatin1());
    delete[] read;
    QFile::remove(name);
    QVERIFY(!setFile("../x", block("x").toLatin1().constData()));
    api->setUserLevel(level);
}

void tst_APIFile::overTcp()
{
    Site site;
    Site::write("empty", "");
    VNCommParser dispatcher;
    QHash<QString, QString> settings{
        {"interface", "Ethernet"}, {"port", "0"}, {"eol", "\n"}, {"timeout", "1000"}, {"address", "1"}};
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    auto* tcp = qobject_cast<VNTcpInterface*>(dispatcher.mainInterface()->interface());
    QVERIFY(tcp);
    // The connection's own API object, made here: its working directory is
    // this one.
    dispatcher.getScpiParser()->changeInterface(dispatcher.mainInterface());
    QProcess client;
    client.start("/usr/bin/python3", {vntest::sourcePath("tests/model/api/file_client.py"),
                                      QString::number(tcp->listeningPort()), DEFAULT_ENG_PASSWORD});
    QVERIFY(client.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 60000);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY2(client.exitCode() == 0, qPrintable(out + client.readAllStandardError()));
    QVERIFY2(!out.contains("FAIL"), qPrintable(out));
    QCOMPARE(out.count("ok "), 15);
    QCOMPARE(Site::read(".eng_pass"), QByteArray("hashes"));
}

#include "tst_APIFile.moc"
VN_TEST(tst_APIFile)
