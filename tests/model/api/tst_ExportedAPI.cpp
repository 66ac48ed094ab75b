// The exported plain-text object functions as another program calls them,
// and their presence in the program's dynamic symbol table.
#include "VNAbstractDevice.h"
#include "VNExportedAPI.h"
#include "VNAPIManager.h"
#include "VNInterface.h"
#include "testmain.h"

#include "../devices/UnitFixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace VNModel;

namespace {
// A text result, released as the caller must.
QByteArray take(char* result)
{
    // Null gets a marker of its own because QByteArray(nullptr) compares equal to an empty array.
    // With the marker a test can tell no result from an empty text.
    if (!result)
        return QByteArray("<null>");
    // The bytes are copied before the buffer is released with the array form of delete, so the
    // returned value does not depend on the exported function's memory.
    QByteArray bytes(result);
    delete[] result;
    return bytes;
}
} // namespace

class tst_ExportedAPI : public QObject
{
    Q_OBJECT
private slots:
    void textResults();
    void catalogue();
    void handles();
    void threadedInterface();
    void symbolTable();
};

void tst_ExportedAPI::textResults()
{
    // Characters outside ASCII make byte and character counts differ. These 26 characters take 31
    // bytes in UTF-8, since µ, · and ä need two each and the dash three, and strlen must report
    // the 31.
    const QString text = QString::fromUtf8("µK · 4.2 K — Kältemaschine");
    char* data = returnData(text);
    QCOMPARE(QString::fromUtf8(data), text);
    QCOMPARE(std::strlen(data), size_t(text.toUtf8().size()));
    delete[] data;
    // A null QString comes back as an allocated empty string, not as a null pointer, otherwise
    // take() would give "<null>" here.
    QCOMPARE(take(returnData(QString())), QByteArray());
    // The system functions reach the default API object.
    take(getTime(nullptr));
    QCOMPARE(instance, VNAPIManager::getInstance(nullptr, nullptr));
}

void tst_ExportedAPI::catalogue()
{
    vntest::WorkDir wd;
    QCOMPARE(take(getCatalog(nullptr)), QByteArray("<null>"));
    {
        // Both devices live in this inner block, so they are destroyed before the last check,
        // which expects the catalogue to be empty again.
        VNAbstractDevice a(nullptr, "DB3", nullptr, 1, "T", "T");
        a.configure(QString());
        VNAbstractDevice b(nullptr, "DB4", nullptr, 1, "H", "H");
        b.configure(QString());
        QVERIFY(a.setNickname("Stage"));
        QVERIFY(b.setNickname("Heater"));
        // The argument has no influence on the result. The catalogue lists nicknames, joined by a
        // comma without a blank.
        QCOMPARE(take(getCatalog("ignored")), QByteArray("Stage,Heater"));
        QCOMPARE(getDevice("Stage"), static_cast<void*>(&a));
        // The same kind of object is reached by nickname through one function and by identifier
        // through the other. "DB4.H1" is put together from the constructor's "DB4", "H" and 1, and
        // the handle is the object's own address.
        QCOMPARE(getZDKObject("DB4.H1"), static_cast<void*>(&b));
        QVERIFY(!getDevice("Nobody"));
        QVERIFY(!getZDKObject(nullptr));
        QString name("nickname");
        QCOMPARE(take(getDeviceAttribute(&a, &name)), QByteArray("Stage"));
    }
    QCOMPARE(take(getCatalog(nullptr)), QByteArray("<null>"));
}

void tst_ExportedAPI::handles()
{
    // A wrapper around no byte interface.
    VNInterface empty(nullptr);
    QVERIFY(!connected(&empty));
    QVERIFY(!openInterface(&empty));
    QVERIFY(!closeInterface(&empty));
    QCOMPARE(take(queryInterface(&empty, "*IDN?")), QByteArray("<null>"));
    QVERIFY(initialise());
}

void tst_ExportedAPI::threadedInterface()
{
    // A peer that answers every line "X" with "X=ok".
    QProcess peer;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The peer prints
    // the number only after listen(), and flushes it because output to a pipe is otherwise held
    // back.
    peer.start("/usr/bin/python3",
               {"-c", "import socket,sys\n"
                      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                      "print(s.getsockname()[1], flush=True)\n"
                      "c,_=s.accept(); f=c.makefile('rb')\n"
                      "for line in f: c.sendall(line.rstrip(b'\\r\\n')+b'=ok\\n')\n"});
    // Once the port line has arrived the peer is already listening, so the connection below cannot
    // come too early.
    QVERIFY(peer.waitForReadyRead(10000));
    const QByteArray port = peer.readLine().trimmed();
    void* link = createInterface("tcp client");
    QVERIFY(link);
    QVERIFY(configureInterface(link, "address", "127.0.0.1"));
    QVERIFY(configureInterface(link, "port", port.constData()));
    // The terminator must agree with the peer, which reads up to a line feed and ends its answer
    // with one.
    QVERIFY(configureInterface(link, "eol", "\n"));
    // The client serves its socket in a thread of its own; these calls run
    // there and wait.
    QTRY_VERIFY(static_cast<VNInterface*>(link)->interface()->isRunning());
    QVERIFY(openInterface(link));
    // The connection may be completed after openInterface has returned, so its state is polled
    // with the event loop running instead of being read once.
    QTRY_VERIFY(connected(link));
    // The peer strips the line feed, appends "=ok" and a new line feed. The reply keeps its
    // terminator, so "PING\n" gives "PING=ok\n".
    QCOMPARE(take(queryInterface(link, "PING\n")), QByteArray("PING=ok\n"));
    closeInterface(link);
    QTRY_VERIFY(!connected(link));
    peer.kill();
    // The process has to be gone before its QProcess is destroyed, as the destructor complains
    // about a running one.
    peer.waitForFinished();
}

void tst_ExportedAPI::symbolTable()
{
    const QString nm = QStandardPaths::findExecutable("nm");
    if (nm.isEmpty())
        QSKIP("nm is not installed");
    QProcess p;
    // The names are demangled, so each entry below includes its parameter types. Changing a
    // parameter's type therefore fails this test just as removing the function does.
    p.start(nm, {"-D", "--defined-only", "-C", vntest::binPath("calvane")});
    QVERIFY(p.waitForFinished(30000));
    const QString table = QString::fromLatin1(p.readAllStandardOutput());
    const QStringList functions = {
        "returnData(QString const&)", "getZDKObject(char const*)", "getDevice(char const*)",
        "createZDKObject(char const*, void*)", "createDevice(char const*)", "openInterface(void*)",
        "closeInterface(void*)", "configureDevice(void*, char const*)",
        "setDeviceAttributeValue(void*, QString*, double)", "setDeviceAttribute(void*, QString*, char const*)",
        "getDeviceAttribute(void*, QString*)", "getDeviceAttributeValue(void*, QString*)", "getFile(char const*)",
        "setFile(char const*, char const*)", "getPassword(char const*)", "setPassword(char const*, char const*)",
        "getUser(char const*)", "setUser(char const*, char const*)", "getTime(char const*)",
        "setTime(char const*, char const*)", "getDate(char const*)", "setDate(char const*, char const*)",
        "setReset(char const*, char const*)", "getSignalValue(void*)", "setSignalValue(void*, double)",
        "initialise()", "queryInterface(void*, char const*)", "getDataPollRate(void*)",
        "setDataPollRate(int, void*)", "getAgeOfData(void*)", "startLoggingSignal(void*, char const*)",
        "stopLoggingSignal(void*)", "connected(void*)", "loadScript(char const*, void*)",
        "getCatalog(char const*)", "createInterface(char const*)",
        "configureInterface(void*, char const*, char const*)"};
    QCOMPARE(functions.size(), 37);
    // "T" marks a global symbol in the code section. The blank before the name and the line feed
    // after it force a match of the whole name, so a longer name containing it does not count.
    for (const QString& f : functions)
        QVERIFY2(table.contains(" T " + f + "\n"), qPrintable(f));
    // "B" is the section for zero-initialised data. Giving the variable a non-zero initial value
    // would move it to another section and fail this check.
    QVERIFY(table.contains(" B instance\n"));
}

#include "tst_ExportedAPI.moc"
VN_TEST(tst_ExportedAPI)
