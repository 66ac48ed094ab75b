// Definition files and the factory of byte interfaces.
#include "VNInterface.h"
#include "VNTcpInterface.h"
#include "testmain.h"
#include "unshared.h"

#include <QtTest>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

using namespace VNModel;

class tst_InterfaceFactory : public QObject
{
    Q_OBJECT
private slots:
    void definitionLines_data();
    void definitionLines();
    void kinds_data();
    void kinds();
    void sameKindKeepsObject();
    void tcpClientsConfiguredBeforeTheirThread();
    void filesRoundTrip();
    void valuesReadBackAsWritten_data();
    void valuesReadBackAsWritten();
    void fullDiskKeepsTheOldFile();
    void wrapperChangesKind();
};

void tst_InterfaceFactory::definitionLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");  // "<absent>" when the key is not set
    QTest::newRow("equals and comma") << "interface=tcp server\nport,7021\n" << "port" << "7021";
    QTest::newRow("equals and comma 2") << "interface=tcp server\r\nport,7021" << "interface" << "tcp server";
    QTest::newRow("escaped eol") << "eol,\\r\\n" << "eol" << "\r\n";
    QTest::newRow("the value keeps its separators") << "eol,," << "eol" << ",";
    QTest::newRow("password with comma and equals") << "password,a,b=c" << "password" << "a,b=c";
    QTest::newRow("empty value") << "address," << "address" << "";
    QTest::newRow("plus drops two") << "x,+abc" << "x" << "bc";
    QTest::newRow("password as written") << "password,+a\\nb\\r" << "password" << "+a\\nb\\r";
    QTest::newRow("last line wins") << "port,1\nport=2" << "port" << "2";
    QTest::newRow("comment ignored") << "# a comment line" << "# a comment line" << "<absent>";
}

void tst_InterfaceFactory::definitionLines()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QHash<QString, QString> table = VNAbstractInterface::parseDefinition(text);
    QCOMPARE(table.value(key, "<absent>"), value);
}

void tst_InterfaceFactory::kinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("type");
    QTest::newRow("Ethernet") << "Ethernet" << true << true << 11;
    QTest::newRow("tcp server") << "tcp server" << true << true << 1;
    QTest::newRow("tcp client") << "tcp client" << true << false << 2;
    QTest::newRow("ethernet is no kind") << "ethernet" << false << false << 0;
    QTest::newRow("Local") << "Local" << false << false << 0;
}

void tst_InterfaceFactory::kinds()
{
    QFETCH(QString, kind);
    QFETCH(bool, tcp);
    QFETCH(bool, server);
    QFETCH(int, type);
    QScopedPointer<VNAbstractInterface> made(
        VNAbstractInterface::getInstance("made", QString("interface," + kind + "\nport,0\n")));
    QCOMPARE(made->objectName(), QString("made"));
    auto* t = qobject_cast<VNTcpInterface*>(made.data());
    QCOMPARE(t != nullptr, tcp);
    if (t)
        QCOMPARE(t->isServer(), server);
    QCOMPARE(made->type(), type);
    if (!tcp)
        QVERIFY(!made->openInterface());
}

void tst_InterfaceFactory::sameKindKeepsObject()
{
    VNAbstractInterface* first = VNAbstractInterface::getInstance("srv", QString("interface,Ethernet\nport,0"));
    QVERIFY(first->openInterface());
    VNAbstractInterface* again = VNAbstractInterface::getInstance("srv", QString("interface,Ethernet\ntimeout,500"), first);
    QCOMPARE(again, first);
    QVERIFY(again->isOpen());
    QCOMPARE(again->timeout(), 500);
    QPointer<VNAbstractInterface> guard = again;
    const QString firstKind = first->typeName();
    VNAbstractInterface* other = VNAbstractInterface::getInstance("srv", QString("interface,Local"), again);
    // The old object is gone; the new one may well sit at its address, so
    // its kind tells them apart.
    QVERIFY(!guard);
    QVERIFY(other);
    QVERIFY2(other->typeName() != firstKind, qPrintable(other->typeName()));
    delete other;
}

void tst_InterfaceFactory::tcpClientsConfiguredBeforeTheirThread()
{
    // A client serves from a thread of its own, which starts once its
    // settings are in; settings given again while it runs take the lock the
    // thread takes. Made and configured over and over, each client is as
    // blocking as its settings say.
    const QString text("interface,tcp client\naddress,127.0.0.1\nport,%1\nblocking,%2\n");
    const QString port = QString::number(vntest::freeTcpPort());
    for (int i = 0; i < 200; ++i) {
        const bool blocking = i % 2;
        VNAbstractInterface* made =
            VNAbstractInterface::getInstance("client", text.arg(port, blocking ? "True" : "False"));
        auto* client = qobject_cast<VNTcpInterface*>(made);
        QVERIFY(client);
        QVERIFY(client->isRunning());
        QCOMPARE(client->isBlocking(), blocking);
        QScopedPointer<VNAbstractInterface> again(
            VNAbstractInterface::getInstance("client", text.arg(port, blocking ? "False" : "True"), made));
        QCOMPARE(again.data(), made);
        QCOMPARE(again->isBlocking(), !blocking);
    }
}

void tst_InterfaceFactory::filesRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("remote1");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("interface=tcp server\nport,0\neol,\\r\\n\ntimeout=250\n");
    }
    QScopedPointer<VNAbstractInterface> loaded(VNAbstractInterface::loadFromFile(path));
    QVERIFY(qobject_cast<VNTcpInterface*>(loaded.data()));
    QCOMPARE(loaded->objectName(), QString("remote1"));
    QCOMPARE(loaded->fileName(), path);
    QCOMPARE(loaded->eol(), QByteArray("\r\n"));
    QCOMPARE(loaded->timeout(), 250);

    const QString copy = dir.filePath("copy");
    QVERIFY(loaded->saveToFile(copy));
    QScopedPointer<VNAbstractInterface> reread(VNAbstractInterface::loadFromFile(copy));
    QCOMPARE(reread->parameters(), loaded->parameters());

    QCOMPARE(VNAbstractInterface::loadFromFile(dir.filePath("missing"), loaded.data()), loaded.data());
    QScopedPointer<VNInterface> nothing(VNInterface::loadFromFile(dir.filePath("missing")));
    QVERIFY(!nothing->interface());
    QVERIFY(!nothing->openInterface());

    // A definition holding a password is for the owner only.
    QHash<QString, QString> secret{{"interface", "Local"}, {"password", "x"}};
    QScopedPointer<VNAbstractInterface> mail(VNAbstractInterface::getInstance("smtp", &secret));
    QVERIFY(mail->saveToFile(dir.filePath("smtp")));
    QCOMPARE(QFile(dir.filePath("smtp")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

void tst_InterfaceFactory::valuesReadBackAsWritten_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("written");
    // The password is read as it stands, so it is written so, or not at all.
    QTest::newRow("password with separators") << "password" << "a,b=c" << true;
    QTest::newRow("password with escapes and plus as text") << "password" << "+a\\nb\\r" << true;
    QTest::newRow("password with a carriage return inside") << "password" << "ab\rcd" << true;
    QTest::newRow("password with NUL and carriage return") << "password" << QString(QChar(0)) + "\r+xsecret" << true;
    QTest::newRow("password with a line feed") << "password" << "ab\ncd" << false;
    QTest::newRow("password ending in a carriage return") << "password" << "abc\r" << false;
    // Other values: line ends written escaped, a leading "+" kept.
    QTest::newRow("leading plus") << "subject" << "+Alarm on cryostat" << true;
    QTest::newRow("plus alone") << "subject" << "+" << true;
    QTest::newRow("two pluses") << "subject" << "++x" << true;
    QTest::newRow("line ends") << "eol" << "\r\n" << true;
    QTest::newRow("backslash before a line feed") << "to" << "a\\\nb" << true;
    QTest::newRow("backslash as text") << "dir" << "C:\\data" << true;
    QTest::newRow("separators in a value") << "to" << "a,b=c" << true;
    // What the reader would take for a line end cannot be written.
    QTest::newRow("the text of a line feed") << "dir" << "C:\\new\\readings" << false;
    QTest::newRow("the text of a carriage return") << "dir" << "C:\\readings" << false;
    QTest::newRow("comma in a key") << "a,b" << "x" << false;
    QTest::newRow("equals in a key") << "a=b" << "x" << false;
}

// A definition written and read back holds the values it was written
// with; one that cannot be written so is not written at all (the file
// there stays).
void tst_InterfaceFactory::valuesReadBackAsWritten()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString path = dir.filePath("smtp");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("interface,Local\npassword,old\n");
    }
    QHash<QString, QString> table{{"interface", "Local"}, {"eol", "\r\n"}, {key, value}};
    QScopedPointer<VNAbstractInterface> mail(VNAbstractInterface::getInstance("smtp", &table));
    QCOMPARE(mail->parameters().value(key), value);
    QCOMPARE(mail->saveToFile(path), written);
    QScopedPointer<VNAbstractInterface> reread(VNAbstractInterface::loadFromFile(path));
    if (written) {
        QCOMPARE(reread->parameters().value(key), value);
        QCOMPARE(reread->parameters(), mail->parameters());
    } else {
        QCOMPARE(reread->parameters(), (QHash<QString, QString>{{"interface", "Local"}, {"password", "old"}}));
    }
}

// A definition saved on a full file system (a small tmpfs of its own, in a
// mount namespace) is reported failed and leaves the old file whole: a
// remote unit's discovered link is not lost to a half-written file.
void tst_InterfaceFactory::fullDiskKeepsTheOldFile()
{
    VN_RUN_UNSHARED("tst_InterfaceFactory", "fullDiskKeepsTheOldFile", vntest::mountNamespace());
    QTemporaryDir dir;
    vntest::SmallDisk disk(dir.path(), "64k");
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    const QString path = dir.filePath("remote1");
    const QByteArray old = "interface,Local\naddress,10.0.0.5\nport,7020\neol,\\n\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    // Everything else the file system holds taken by one file.
    QFile filler(dir.filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(512, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();

    // Larger than the room the old file's own blocks would free.
    QHash<QString, QString> table{{"interface", "Local"}, {"address", "10.0.0.6"}, {"port", "7020"}};
    for (int i = 0; i < 100; ++i)
        table.insert(QStringLiteral("note%1").arg(i), QString(100, QLatin1Char('n')));
    QScopedPointer<VNAbstractInterface> loaded(VNAbstractInterface::getInstance("remote1", &table));
    QVERIFY(!loaded->saveToFile(path));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "remote1"}));

    // With room again the same save goes through whole.
    QVERIFY(filler.remove());
    QVERIFY(loaded->saveToFile(path));
    QScopedPointer<VNAbstractInterface> reread(VNAbstractInterface::loadFromFile(path));
    QCOMPARE(reread->parameters(), loaded->parameters());
}

void tst_InterfaceFactory::wrapperChangesKind()
{
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance("Server", QString("interface,Local")));
    QVERIFY(!qobject_cast<VNTcpInterface*>(wrapper->interface()));
    QHash<QString, QString> tcp{{"interface", "Ethernet"}, {"port", "0"}};
    bool ok = false;
    wrapper->configureInterface(&tcp, &ok);
    QVERIFY(ok);
    auto* server = qobject_cast<VNTcpInterface*>(wrapper->interface());
    QVERIFY(server);
    QCOMPARE(server->objectName(), QString("Server"));
    QCOMPARE(server->owner(), wrapper.data());
    // The same kind again only reconfigures.
    QHash<QString, QString> more{{"interface", "Ethernet"}, {"timeout", "42"}};
    wrapper->configureInterface(&more, &ok);
    QCOMPARE(wrapper->interface(), server);
    QCOMPARE(server->timeout(), 42);
}

VN_TEST(tst_InterfaceFactory)
#include "tst_InterfaceFactory.moc"
