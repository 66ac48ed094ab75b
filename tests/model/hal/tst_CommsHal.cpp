// The interface HAL and the remote-unit HAL over a TCP client on loopback,
// against a scripted Python peer: the protocol texts, the request list and
// its replies, re-sending, file chunks, and which reply lines get parsed.
#include "VNAPIManager.h"
#include "VNAbstractInterface.h"
#include "VNCommsHal.h"
#include "VNInterface.h"
#include "VNInterfaceHal.h"
#include "VNScpiParser.h"
#include "remotepeer.h"
#include "testmain.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace VNModel;
using vntest::RemotePeer;

namespace {

// Records what the reply parser hands to the handlers.
class RecordingApi : public VNAPIManager
{
public:
    using VNAPIManager::VNAPIManager;
    // Handler calls in the order they came, each with a word for its handler. Tests compare the
    // whole list, so an extra or misplaced call fails as well as a missing one.
    QStringList calls;
    bool statCatalog(QString*, const QString& v) override { return record("catalog " + v); }
    bool statSoftwareVersion(QString*, const QString& v) override { return record("version " + v); }
    // Only the first 8 characters are kept, so file contents do not swell the list.
    bool statFile(QString*, const QString& v) override { return record("file " + v.left(8)); }
    bool statScreenAttribute(QString*, const QString& v) override { return record("attribute " + v); }
    // The id arrives with the link's name in front: a reply for DEV:MB1.T1 is recorded as "id
    // R1.MB1.T1". It is returned unchanged.
    QString idAction(QString* id) override
    {
        calls << "id " + *id;
        return *id;
    }

private:
    bool record(const QString& call)
    {
        calls << call;
        return true;
    }
};

// Members are destroyed in reverse order, so the HAL goes before the interface it uses, and both
// go before the peer. Keep the declaration order. The api pointer is only borrowed; Link never
// deletes it.
struct Link {
    RemotePeer peer;
    QScopedPointer<VNInterface> wrapper;
    QScopedPointer<VNCommsHal> hal;
    RecordingApi* api = nullptr;

    // If the peer did not start, everything else stays null and open() reports false through the
    // null api, so a test must check open() before it uses the HAL's replies.
    explicit Link(const QString& name = QStringLiteral("R1"))
    {
        if (!peer.isReady())
            return;
        // The factory must be in place before the HAL is built, because it runs during that
        // construction and sets api. It captures this link, so it is cleared right afterwards; a
        // HAL built later would otherwise call into a link that may be gone.
        VNAPIManager::setFactory([this](VNInterface* i, VNScpiParser* p) {
            api = new RecordingApi(i, p);
            return api;
        });
        // The settings are separated by real line feeds, but the eol value is written with a
        // doubled backslash and so reaches the interface as the two characters backslash and n.
        wrapper.reset(VNInterface::getInstance(
            name, QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,100")
                      .arg(peer.port())));
        hal.reset(new VNCommsHal(wrapper.data()));
        VNAPIManager::setFactory({});
        // Teaches the parser the device path, so that STAT:DEV:MB1.T1:VAL:42 leads to idAction and
        // then to statScreenAttribute with 42.
        hal->parser()->createBranch(QStringLiteral("DEV(Action){UID{VAL(ScreenAttribute@dev.value)}}"));
        // The open request is made only once the transport is running.
        QTRY_VERIFY(wrapper->interface()->isRunning());
        wrapper->requestOpenInterface();
    }
    bool open()
    {
        // The recording object must be this link's own: a crash on a stale one
        // would hide which test went wrong.
        return api && peer.isReady() && peer.waitFor("CONNECTED") && QTest::qWaitFor([this] { return hal->isActive(); });
    }
    // Sends a reply line and waits until the HAL has taken it in.
    bool reply(const QByteArray& line)
    {
        // The sum is taken before sending, since the line could otherwise be counted already and
        // the wait would run out. Handled and dropped lines both count, so this also works for
        // replies the HAL refuses.
        const int seen = hal->handledLines() + hal->droppedLines();
        peer.send(line + "\n");
        return QTest::qWaitFor([&] { return hal->handledLines() + hal->droppedLines() > seen; }, 5000);
    }
};

// Uses the HAL's own encoder, so the file tests check how the bytes are cut and labelled, not the
// encoding itself.
QByteArray hexChunk(const QByteArray& bytes)
{
    return VNCommsHal::encodeBytes(bytes).toLatin1();
}

} // namespace

// A test that needs the peer makes its own link or peer, so the request list and the line counters
// start at zero and the tests do not depend on their order.
class tst_CommsHal : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test and every data row; a skip here leaves out that test's
    // body.
    void init()
    {
        if (!RemotePeer::available())
            QSKIP("no /usr/bin/python3");
    }
    void protocolTexts();
    void repliesRemoveEntries_data();
    void repliesRemoveEntries();
    void hundredFirstRequestEmptiesTheList();
    void flushResendsOnePerSilence();
    void largeFilesGoInChunks();
    void resentUploadCarriesItsData();
    void queryLineCounts_data();
    void queryLineCounts();
    void interfaceHalQuery();
    void lineBreaksAreRefused_data();
    void lineBreaksAreRefused();
    void onlyAnswersAreParsed();
    void fileTargetsStayInsideTheRoot();
    void setInterfaceDropsTheOldOne();
    void reducedAccessParsesAsGuest();
};

// The peer hands out requests in the order they arrived, so each call is followed by its
// nextRequest. One request too many or too few would shift every compare after it.
void tst_CommsHal::protocolTexts()
{
    Link l;
    QVERIFY(l.open());
    VNCommsHal& h = *l.hal;

    QVERIFY(h.readData("SYS:CAT"));
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:SYS:CAT"));
    QVERIFY(h.setData("SYS:USER:NORM"));
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:SYS:USER:NORM"));
    QVERIFY(h.setData("DEV:MB1.T1:TEMP:NICK:Stage"));
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:DEV:MB1.T1:TEMP:NICK:Stage"));
    // The text is empty because the call does not wait for the reply; a value arrives later
    // through the parser.
    QCOMPARE(h.getValueString("DEV:MB1.T1:TEMP:SIG:TEMP", 0), QString(""));
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:DEV:MB1.T1:TEMP:SIG:TEMP"));
    QVERIFY(std::isnan(h.getValue("DEV:MB1.T1:TEMP:SIG:TEMP", 0x200)));
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:DEV:MB1.T1:TEMP:SIG:TEMP"));
    QVERIFY(h.setValue("K", 1.25, 0x200));  // sent: done, the reply is not waited for
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:K:1.25"));
    // Numbers go out with at most eight significant digits here and without trailing zeros: 1/3
    // becomes 0.33333333 and 7.0 becomes 7.
    h.setValue("K", 1.0 / 3.0, 0x200);
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:K:0.33333333"));
    h.setValue("K", 1.5e-9, 0x200);
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:K:1.5e-09"));
    h.setValue("K", 7.0, 0x100);
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:K:7"));
    QVERIFY(h.getFile("calvane.cfg(x/calvane.cfg)", 0));
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:FILE:calvane.cfg(x/calvane.cfg):DATA"));

    // Reads through getValue(String) are not counted as pending.
    QCOMPARE(h.requests(), QByteArrayList({"STAT:SYS:CAT", "STAT:SET:DEV:MB1.T1:TEMP:NICK:Stage", "STAT:SET:K:",
                                           "STAT:SET:K:", "STAT:SET:K:", "STAT:SET:K:",
                                           "STAT:FILE:calvane.cfg(x/calvane.cfg):DATA"}));
    // One read, one setData, four setValue calls and one file make seven; the SYS:USER:NORM
    // request leaves no entry. An entry from setValue ends after the key, while one from setData
    // keeps the value too.
    QCOMPARE(h.pending(0), 7);

    // A closed transport sends nothing but keeps the entry.
    l.wrapper->interface()->requestCloseInterface(0);
    // The close takes effect through the event loop, so it has to be waited for; until then a
    // request could still go out.
    QTRY_VERIFY(!h.isActive());
    QVERIFY(!h.setValue("K", 2.0, 0x200));
    QVERIFY(!h.readData("SYS:MAN:FVER"));
    // Seven from before plus these two, although both calls returned false.
    QCOMPARE(h.pending(0), 9);
}

// In every row a reply is either both taken off the list and parsed, or neither. To count as an
// answer it must begin with STAT and name the same path up to a full part: CATX does not answer
// CAT.
void tst_CommsHal::repliesRemoveEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("parsed");

    QTest::newRow("read answered") << "read" << "SYS:MAN:FVER" << QByteArray("STAT:SYS:MAN:FVER:2.4.00") << true << true;
    QTest::newRow("set, value in other notation")
        << "setValueString" << "SYS:DISP:BRIG" << QByteArray("STAT:SET:SYS:DISP:BRIG:5.0e1:VALID") << true << true;
    // The entry of setData includes its value, yet 50 must be accepted as the echo of 50.0, since
    // a unit may write the number its own way.
    QTest::newRow("setData echoed shorter") << "setData" << "SYS:DISP:BRIG:50.0"
                                            << QByteArray("STAT:SET:SYS:DISP:BRIG:50:VALID") << true << true;
    // The reply names only the device, a shorter path than the request, and still settles it.
    QTest::newRow("not found") << "read" << "DEV:MB9.T1:TEMP" << QByteArray("STAT:DEV:MB9.T1:NOT_FOUND") << true << true;
    QTest::newRow("file data") << "file" << "a.txt(x/a.txt)" << QByteArray("STAT:FILE:a.txt(x/a.txt):DATA:0102")
                               << true << true;
    QTest::newRow("other path") << "read" << "SYS:MAN:FVER" << QByteArray("STAT:SYS:MAN:HVER:1") << false << false;
    QTest::newRow("longer name") << "read" << "SYS:CAT" << QByteArray("STAT:SYS:CATX:1") << false << false;
    // The target in brackets belongs to the file's name, so the same file with another target is
    // no answer.
    QTest::newRow("other file name") << "file" << "a.txt(x/a.txt)"
                                     << QByteArray("STAT:FILE:a.txt(/tmp/a.txt):DATA:0102") << false << false;
    QTest::newRow("bare STAT") << "read" << "SYS:CAT" << QByteArray("STAT:") << false << false;
    QTest::newRow("bare NOT_FOUND") << "read" << "SYS:CAT" << QByteArray("NOT_FOUND") << false << false;
    QTest::newRow("no STAT") << "read" << "SYS:CAT" << QByteArray("SYS:CAT:x") << false << false;
}

void tst_CommsHal::repliesRemoveEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, removed);
    QFETCH(bool, parsed);

    Link l;
    QVERIFY(l.open());
    VNCommsHal& h = *l.hal;
    if (kind == "read")
        h.readData(request);
    else if (kind == "setData")
        h.setData(request);
    else if (kind == "file")
        h.getFile(request, 0);
    else
        h.setValueString(request, "50", 0);
    // Waits until the request has reached the peer, so that the reply cannot overtake it.
    QVERIFY(!l.peer.nextRequest().isNull());
    QCOMPARE(h.pending(0), 1);
    QVERIFY(l.reply(reply));
    QCOMPARE(h.pending(0), removed ? 0 : 1);
    // Exactly one line was sent, so one counter must be 1 and the other 0.
    QCOMPARE(h.handledLines(), parsed ? 1 : 0);
    QCOMPARE(h.droppedLines(), parsed ? 0 : 1);
}

void tst_CommsHal::hundredFirstRequestEmptiesTheList()
{
    Link l;
    VNCommsHal& h = *l.hal;
    // The link is not waited for, because a request is listed whether or not it can be sent. P0 to
    // P99 fill the list to its limit of 100.
    for (int i = 0; i < VNCommsHal::MaxRequests; ++i)
        h.readData(QStringLiteral("P%1").arg(i));
    QCOMPARE(h.pending(0), 100);
    QCOMPARE(h.requests().first(), QByteArray("STAT:P0"));
    // The request over the limit does not push out the oldest entry: the whole list is emptied and
    // only the new one remains.
    h.readData("P100");
    QCOMPARE(h.requests(), QByteArrayList{"STAT:P100"});
}

void tst_CommsHal::flushResendsOnePerSilence()
{
    Link l;
    QVERIFY(l.open());
    VNCommsHal& h = *l.hal;
    // The HAL reads this variable as its clock, so the five-second waits are made by adding to it.
    // It must outlive the calls to flush(), as it is captured by reference.
    qint64 now = 1000000;
    h.setClock([&now] { return now; });

    h.readData("A");
    h.setData("B:1");
    h.setData("SYS:USER:ENG:secret");  // a login: never re-sent
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:A"));
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:B:1"));
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:SYS:USER:ENG:secret"));
    // A and B only; the login went out but was never listed.
    QCOMPARE(h.pending(0), 2);
    QTest::qWait(250);  // the transport has been quiet for longer than its time-out

    // One millisecond short of the limit, so nothing may go out; the next step reaches exactly
    // 5000, which is enough.
    now += 4999;
    h.flush();
    QVERIFY(l.peer.quiet(100));
    now += 1;
    h.flush();
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:A"));
    // A re-sent entry moves to the back, so the requests take turns: A, then B, then A again. One
    // that is never answered cannot hold up the others.
    QCOMPARE(h.requests(), QByteArrayList({"STAT:SET:B:1", "STAT:A"}));
    h.flush();  // the clock restarted with the re-send
    QVERIFY(l.peer.quiet(100));
    now += 5000;
    h.flush();
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:B:1"));
    now += 5000;
    h.flush();
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:A"));

    // A reply restarts the clock: no re-send 5 s after the last request but
    // only 1 s after the reply.
    QVERIFY(l.reply("STAT:A:1"));
    now += 1000;
    h.flush();
    QVERIFY(l.peer.quiet(100));
    QCOMPARE(h.requests(), QByteArrayList{"STAT:SET:B:1"});
}

void tst_CommsHal::largeFilesGoInChunks()
{
    Link l;
    QVERIFY(l.open());
    QTemporaryDir dir;
    QByteArray bytes;
    // Steps of 7 give 250 different byte values, so a chunk cut at the wrong offset cannot look
    // right by chance.
    for (int i = 0; i < 250; ++i)
        bytes.append(char(i * 7));
    // The file is closed when the lambda returns, which writes its bytes out before the HAL reads
    // it.
    auto file = [&](const QString& name, int size) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes.left(size));
        return f.fileName();
    };

    QVERIFY(l.hal->setLargeFile("big", file("big", 250), 100));
    // 250 bytes in pieces of 100 give offsets 0, 100 and 200, the last with the remaining 50
    // bytes.
    for (int offset : {0, 100, 200}) {
        const QByteArray head = "SET:FILE:big:ADD:" + QByteArray::number(offset) + ":DATA:";
        QCOMPARE(l.peer.nextRequest(), head + hexChunk(bytes.mid(offset, offset == 200 ? 50 : 100)));
    }
    // An exact multiple must not end with an empty chunk: 200 bytes give two requests, and the
    // next one seen below already belongs to the small file.
    QVERIFY(l.hal->setLargeFile("even", file("even", 200), 100));
    QVERIFY(l.peer.nextRequest().startsWith("SET:FILE:even:ADD:0:DATA:"));
    QVERIFY(l.peer.nextRequest().startsWith("SET:FILE:even:ADD:100:DATA:"));
    // A file that fits into one chunk is sent whole, without ADD and an offset.
    QVERIFY(l.hal->setLargeFile("small", file("small", 50), 100));
    QCOMPARE(l.peer.nextRequest(), "SET:FILE:small:DATA:" + hexChunk(bytes.left(50)));
    QVERIFY(l.peer.quiet(100));
    // Three chunks, two chunks and one whole file, each with its own entry. The entries leave out
    // the data, as replies do not repeat it.
    QCOMPARE(l.hal->requests().size(), 6);
    QCOMPARE(l.hal->requests().last(), QByteArray("STAT:SET:FILE:small:DATA:"));

    // Nothing to send: no file, an empty file.
    QVERIFY(!l.hal->setLargeFile("none", dir.filePath("none"), 100));
    QVERIFY(!l.hal->setLargeFile("empty", file("empty", 0), 100));
    // A single file that cannot be read goes as INVALID.
    QVERIFY(l.hal->setFile("gone", dir.filePath("none"), -1, -1));
    QCOMPARE(l.peer.nextRequest(), QByteArray("SET:FILE:gone:DATA:INVALID"));
}

// An upload not answered is sent again whole: its data with it, read when
// it first went (a later change of the file is not mixed into it).
void tst_CommsHal::resentUploadCarriesItsData()
{
    Link l;
    QVERIFY(l.open());
    VNCommsHal& h = *l.hal;
    qint64 now = 1000000;
    h.setClock([&now] { return now; });
    QTemporaryDir dir;
    const QString path = dir.filePath("table");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("4.2 100 2 0.5 0\n");
    f.close();
    // An offset and length of -1 stand for the whole file; real numbers, as in the next call, give
    // an ADD request.
    QVERIFY(h.setFile("pid_tables/table", path, -1, -1));
    QVERIFY(h.setFile("pid_tables/table", path, 16, 8));
    const QByteArray whole = l.peer.nextRequest();
    const QByteArray chunk = l.peer.nextRequest();
    QCOMPARE(whole, "SET:FILE:pid_tables/table:DATA:" + hexChunk("4.2 100 2 0.5 0\n"));
    QVERIFY(chunk.startsWith("SET:FILE:pid_tables/table:ADD:16:DATA:"));
    // The file changes only after both requests have reached the peer. If flush() read it again,
    // the re-sent text would differ from the one kept in whole.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("changed");
    f.close();
    QTest::qWait(250);
    now += 5000;
    h.flush();
    QCOMPARE(l.peer.nextRequest(), whole);
    now += 5000;
    h.flush();
    QCOMPARE(l.peer.nextRequest(), chunk);
    // The answer to the whole file takes its entry; the chunk's stays, and
    // its re-send still carries its data.
    QVERIFY(l.reply("STAT:SET:FILE:pid_tables/table:DATA:VALID"));
    QCOMPARE(h.requests(), QByteArrayList{"STAT:SET:FILE:pid_tables/table:ADD:16:DATA:"});
    QTest::qWait(250);
    now += 5000;
    h.flush();
    QCOMPARE(l.peer.nextRequest(), chunk);
}

// By these rows the count is one plus the terminators found after the very start of the text:
// "A\r\nB\r\nC" holds two, so three lines. Without a terminator nothing can be split and the count
// is 1.
void tst_CommsHal::queryLineCounts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("terminator");
    QTest::addColumn<int>("lines");
    QTest::newRow("one command") << "*IDN?" << QByteArray("\n") << 1;
    QTest::newRow("two commands") << "READ:A\nREAD:B" << QByteArray("\n") << 2;
    QTest::newRow("leading terminator not counted") << "\nREAD:A" << QByteArray("\n") << 1;
    QTest::newRow("two-byte terminator") << "A\r\nB\r\nC" << QByteArray("\r\n") << 3;
    QTest::newRow("no terminator set") << "A\nB" << QByteArray() << 1;
}

void tst_CommsHal::queryLineCounts()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, terminator);
    QFETCH(int, lines);
    QCOMPARE(VNInterfaceHal::replyLineCount(key, terminator), lines);
}

// The query path without the request list: the key goes out as it is, and the reply is collected
// until it has as many lines as the key asks for, then handed over by the received signal.
void tst_CommsHal::interfaceHalQuery()
{
    RemotePeer peer;
    QVERIFY(peer.isReady());
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(
        "Q1", QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,2000").arg(peer.port())));
    VNInterfaceHal hal(nullptr, wrapper.data());
    QCOMPARE(hal.objectName(), QString("Q1"));
    QCOMPARE(VNInterfaceHal::getHal(wrapper.data()), &hal);
    QVERIFY(!hal.isActive());
    QTRY_VERIFY(wrapper->interface()->isRunning());
    wrapper->requestOpenInterface();
    QVERIFY(peer.waitFor("CONNECTED"));
    QTRY_VERIFY(hal.isActive());

    QStringList replies;
    connect(&hal, &VNSignalHal::received, this, [&replies](QString& text) { replies << text; });
    // The call returns NaN at once instead of waiting. The key's closing line feed counts as well,
    // which makes three expected lines from two commands.
    QVERIFY(std::isnan(hal.getValue("READ:A\nREAD:B\n", 0)));
    QCOMPARE(peer.nextRequest(), QByteArray("READ:A"));
    QCOMPARE(peer.nextRequest(), QByteArray("READ:B"));
    peer.send("1\n");
    QTest::qWait(200);
    QCOMPARE(replies.size(), 0);  // three lines asked for
    // With the second and third line the reply is complete, and it arrives as a single text with
    // its line ends kept.
    peer.send("2\n3\n");
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0), QString("1\n2\n3\n"));

    QVERIFY(hal.setValue("VOLT ", 1.5, 0));
    peer.send("");
    // Neither call adds a line end. The value is written with six decimals, and the peer sees one
    // line only when the text "\n" of the second call closes it, hence "VOLT 1.500000X".
    QVERIFY(hal.setValueString("X", "\n", 0));
    QCOMPARE(peer.nextRequest(), QByteArray("VOLT 1.500000X"));
}

// Each way to pass a text is tried with CR, LF and NUL. A line feed let through would turn one
// request into two: "A\nSET:B:1" would also set B.
void tst_CommsHal::lineBreaksAreRefused_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("text");
    for (const char* c : {"readData", "setData", "getValueString", "setKey", "setText", "getFile", "setFile"}) {
        QTest::newRow(QByteArray(c).append(" CR").constData()) << c << "A\rB";
        QTest::newRow(QByteArray(c).append(" LF").constData()) << c << "A\nSET:B:1";
        // Built from parts because a plain literal would be cut off at the NUL.
        QTest::newRow(QByteArray(c).append(" NUL").constData()) << c << QString("A") + QChar(0) + "B";
    }
}

void tst_CommsHal::lineBreaksAreRefused()
{
    QFETCH(QString, call);
    QFETCH(QString, text);
    Link l;
    QVERIFY(l.open());
    VNCommsHal& h = *l.hal;
    // Starts as true, so the check below passes only if the chosen call really returned a refusal.
    // For getValueString that is a null text, as opposed to the empty text of a request that was
    // sent.
    bool result = true;
    if (call == "readData")
        result = h.readData(text);
    else if (call == "setData")
        result = h.setData(text);
    else if (call == "getValueString")
        result = !h.getValueString(text, 0).isNull();
    else if (call == "setKey")
        result = h.setValueString(text, "1", 0);
    else if (call == "setText")
        result = h.setValueString("K", text, 0);
    else if (call == "getFile")
        result = h.getFile(text + "(x)", 0);
    else
        result = h.setFile(text, QString(), -1, -1);
    QVERIFY(!result);
    QCOMPARE(h.pending(0), 0);
    // A valid request as marker: when it is the first thing the peer sees, nothing of the refused
    // one was sent.
    h.readData("END");
    QCOMPARE(l.peer.nextRequest(), QByteArray("READ:END"));
}

void tst_CommsHal::onlyAnswersAreParsed()
{
    Link l;
    QVERIFY(l.open());
    VNCommsHal& h = *l.hal;
    QVERIFY(l.api);

    // Unasked lines are dropped before any parsing.
    QVERIFY(l.reply("STAT:SYS:CAT:DEV:MB1.T1:TEMP"));
    QVERIFY(l.reply("STAT:SYS:DISP:BRIG:10"));
    QVERIFY(l.reply("STAT:FILE:a(/tmp/evil):DATA:00"));
    QCOMPARE(h.droppedLines(), 3);
    QCOMPARE(l.api->calls, QStringList());

    // The replies below come in another order than the requests, so they must be matched by path
    // and not by position.
    h.readData("SYS:CAT");
    h.readData("SYS:MAN:FVER");
    // Not counted as pending, but remembered: its first reply is parsed and the second one
    // dropped.
    h.getValueString("DEV:MB1.T1:VAL", 0);
    QVERIFY(l.reply("STAT:SYS:MAN:FVER:2.4.00.002"));
    QVERIFY(l.reply("STAT:SYS:CAT:DEV:MB1.T1:TEMP\r"));  // CRLF line end
    QVERIFY(l.reply("STAT:DEV:MB1.T1:VAL:42"));
    QVERIFY(l.reply("STAT:DEV:MB1.T1:VAL:43"));  // asked once, answered once
    QCOMPARE(l.api->calls, QStringList({"version 2.4.00.002", "catalog DEV:MB1.T1:TEMP", "id R1.MB1.T1",
                                        "attribute 42"}));
    // The three unasked lines plus the repeated VAL reply.
    QCOMPARE(h.droppedLines(), 4);
    QCOMPARE(h.pending(0), 0);

    // A login reply is accepted once, and its password never logged.
    QCOMPARE(VNCommsHal::maskSecrets("STAT:SET:SYS:USER:ENG:pa55:VALID"), QString("STAT:SET:SYS:USER:ENG:****:VALID"));
    // The password ends at the next colon or at the end of the text, so the VALID of a reply stays
    // readable.
    QCOMPARE(VNCommsHal::maskSecrets("SET:SYS:USER:ENG:pa55"), QString("SET:SYS:USER:ENG:****"));
}

void tst_CommsHal::fileTargetsStayInsideTheRoot()
{
    Link l;
    QVERIFY(l.open());
    QTemporaryDir dir;
    const QString root = dir.filePath("devices/R1");
    QVERIFY(QDir().mkpath(root));
    // A link inside the root that leads out of it: the path begins with the root, but the file
    // would land in /tmp.
    QVERIFY(QFile::link("/tmp", root + "/out"));
    // The second argument names one more permitted target, which lies outside the root. Only that
    // exact file is accepted; R2.vnc beside it is refused below.
    l.hal->setFileRoot(root, dir.filePath("R1.vnc"));

    QVERIFY(l.hal->getFile("calvane.cfg(" + root + "/calvane.cfg)", 0));
    QVERIFY(l.hal->getFile("custom.txt(" + dir.filePath("R1.vnc") + ")", 0));
    // The folder new does not exist yet, and the target must still be accepted.
    QVERIFY(l.hal->getFile("x(" + root + "/calibration_tables/new/a)", 0));
    // Besides targets elsewhere, these cover a name without a target, one with two, and root +
    // "x/b", which begins with the root's text but is a neighbouring folder.
    const QStringList refused = {"calvane.cfg", "a(" + root + "/../x)", "a(/etc/passwd)", "a(" + root + "x/b)",
                                 "a(" + root + "/out/b)", "a(" + dir.filePath("R2.vnc") + ")", "a(b)(c)"};
    for (const QString& name : refused) {
        // Must be set before the call. The test also fails if the warning does not come, so every
        // refusal has to be logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
        QVERIFY2(!l.hal->getFile(name, 0), qPrintable(name));
    }
    // The three accepted requests; a refused one leaves no entry.
    QCOMPARE(l.hal->pending(0), 3);
}

void tst_CommsHal::setInterfaceDropsTheOldOne()
{
    Link l;
    QVERIFY(l.open());
    QScopedPointer<VNInterface> other(VNInterface::getInstance("R1b", QStringLiteral("interface,Local")));
    l.hal->readData("SYS:CAT");
    l.hal->setInterface(other.data());
    QCOMPARE(VNCommsHal::getHal(other.data()), l.hal.data());
    // The look-up goes by interface, so the old one must no longer lead to this HAL.
    QCOMPARE(VNCommsHal::getHal(l.wrapper.data()), nullptr);
    l.peer.send("STAT:SYS:CAT:NONE\n");
    // A fixed wait, because the expected result is that nothing happens.
    QTest::qWait(200);
    // Zero in both counters: a line from the old interface is not even counted as dropped.
    QCOMPARE(l.hal->handledLines() + l.hal->droppedLines(), 0);
}

void tst_CommsHal::reducedAccessParsesAsGuest()
{
    Link l;
    QVERIFY(l.open());
    VNAbstractInterface* transport = l.wrapper->interface();
    QVERIFY(!transport->hasReducedAccess());
    // Set on the transport after the HAL was built, so the HAL has to look at it when a reply
    // comes in.
    transport->setReducedAccess(true);
    // Answered, so off the list, but no reported value reaches a handler.
    l.hal->readData("DEV:MB1.T1:VAL");
    l.hal->readData("SYS:MAN:FVER");
    QVERIFY(l.reply("STAT:DEV:MB1.T1:VAL:42"));
    QVERIFY(l.reply("STAT:SYS:MAN:FVER:2.4"));
    QCOMPARE(l.hal->pending(0), 0);
    QCOMPARE(l.api->calls, QStringList());

    transport->setReducedAccess(false);
    // Has to be asked again, as the first request was settled by its reply. The value 42 is not
    // delivered late; only the new 43 reaches the handler.
    l.hal->readData("DEV:MB1.T1:VAL");
    QVERIFY(l.reply("STAT:DEV:MB1.T1:VAL:43"));
    QCOMPARE(l.api->calls, QStringList({"id R1.MB1.T1", "attribute 43"}));
}

VN_TEST(tst_CommsHal)
#include "tst_CommsHal.moc"
