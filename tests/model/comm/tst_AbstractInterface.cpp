// The byte interface base through an in-memory kind: settings, cutting input
// into messages, queries, stale and over-long input, and the wrapper.
#include "MemoryInterface.h"
#include "VNInterface.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>

using namespace VNModel;

namespace {

// The time-out is passed as text because the settings table maps strings to strings, the form
// configureInterface() reads.
QHash<QString, QString> settings(const QString& eol, const QString& timeout = "100")
{
    return {{"interface", "RS232"}, {"eol", eol}, {"timeout", timeout}};
}

// The spy is connected before the interface is opened, so messages fed by a test are recorded from
// the first one on. Members are built in declaration order, which has to stay mem, wrapper, reads,
// because each one is made from the one before.
struct Wrapped {
    explicit Wrapped(const QString& eol, const QString& timeout = "100")
        : mem(new MemoryInterface), wrapper(mem), reads(&wrapper, &VNInterface::onRead)
    {
        QHash<QString, QString> p = settings(eol, timeout);
        bool ok = false;
        mem->configureInterface(&p, &ok);
        mem->openInterface();
    }
    // Each spy record is the argument list of one onRead, and its first argument holds the message
    // bytes, so the result keeps the order of delivery.
    QList<QByteArray> messages() const
    {
        QList<QByteArray> list;
        for (const QList<QVariant>& args : reads)
            list << args.at(0).toByteArray();
        return list;
    }
    // A plain pointer, because the wrapper deletes the interface in its own destructor. Deleting
    // it here too would free it twice.
    MemoryInterface* mem;
    VNInterface wrapper;
    QSignalSpy reads;
};

// Collects the replies of asynchronous queries. The bytes are copied out of the pointer at once,
// so the checks do not depend on how long the caller keeps its array.
class Requester : public VNAbstractInterfaceUser
{
public:
    QList<QByteArray> replies;
    void QueryResult(QByteArray* reply) override { replies << *reply; }
};

} // namespace

class tst_AbstractInterface : public QObject
{
    Q_OBJECT
private slots:
    void configure_data();
    void configure();
    void messages_data();
    void messages();
    void emptyEol();
    void nothingDeliveredDuringQuery();
    void synchronousQueryPassesOtherMessagesOn();
    void staleInputDroppedAfterTwiceTheTimeout();
    void overLongMessageDropped();
    void writeOnlyWhenOpen();
    void readBufferBounded();
    void checksum8_data();
    void checksum8();
    void withoutOwnerNothingIsEmitted();
    void wrapperRegistryAndConfigure();
    void bareInterfaceNeverOpens();
    void saveToFile();
};

// Keys and kinds match by exact spelling: "ethernet" leaves type 0 and listed -1, while "Ethernet"
// gives 11 for both, and "true" does not switch blocking on as "True" does. A time-out that is not
// a number becomes 0 and does not keep the default of 100.
void tst_AbstractInterface::configure_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("blocking");
    QTest::newRow("defaults") << "x" << "y" << 100 << 0 << -1 << false;
    QTest::newRow("timeout word") << "timeout" << "soon" << 0 << 0 << -1 << false;
    QTest::newRow("Ethernet") << "interface" << "Ethernet" << 100 << 11 << 11 << false;
    QTest::newRow("unknown kind") << "interface" << "ethernet" << 100 << 0 << -1 << false;
    QTest::newRow("blocking True") << "blocking" << "True" << 100 << 0 << -1 << true;
    QTest::newRow("blocking true") << "blocking" << "true" << 100 << 0 << -1 << false;
}

void tst_AbstractInterface::configure()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    MemoryInterface mem;
    QHash<QString, QString> p{{key, value}};
    bool ok = false;
    mem.configureInterface(&p, &ok);
    // The flag is true in every row, even for an unknown kind or a time-out word, so it does not
    // tell that a value was usable.
    QVERIFY(ok);
    QTEST(mem.timeout(), "timeout");
    QTEST(mem.type(), "type");
    QTEST(mem.interfaceType(), "listed");
    QTEST(mem.isBlocking(), "blocking");
    QCOMPARE(mem.parameters().value(key), value);
    // A later table adds to the kept one.
    QHash<QString, QString> more{{"eol", "\r\n"}};
    mem.configureInterface(&more, &ok);
    QCOMPARE(mem.parameters().value(key), value);
    QCOMPARE(mem.eol(), QByteArray("\r\n"));
}

void tst_AbstractInterface::messages_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("split message") << QList<QByteArray>{"REA", "D:SYS", "\n"} << QList<QByteArray>{"READ:SYS\n"};
    QTest::newRow("three at once") << QList<QByteArray>{"a\nb\nc\n"} << QList<QByteArray>{"a\n", "b\n", "c\n"};
    QTest::newRow("tail kept") << QList<QByteArray>{"a\nb", "\n"} << QList<QByteArray>{"a\n", "b\n"};
    // The terminator in this test is the single byte "\n", so the CR before it counts as message
    // data and is delivered with it as "x\r\n".
    QTest::newRow("terminator split") << QList<QByteArray>{"x\r", "\n"} << QList<QByteArray>{"x\r\n"};
}

void tst_AbstractInterface::messages()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, expected);
    Wrapped w("\n");
    for (const QByteArray& piece : pieces)
        w.mem->feed(piece);
    QCOMPARE(w.messages(), expected);
    // Delivered messages leave the buffer. In each row the input ends with a terminator, so no
    // byte may remain.
    QCOMPARE(w.mem->bytesAvailable(), 0);
}

// Without a terminator the input cannot be cut, so nothing is delivered although the bytes contain
// line ends. Both text queries are refused for the same reason, since they could not tell where a
// reply stops.
void tst_AbstractInterface::emptyEol()
{
    Wrapped w("");
    w.mem->feed("READ\nREAD\r\n");
    QCOMPARE(w.reads.size(), 0);
    QString reply;
    QVERIFY(!w.mem->QueryBuffer(QStringLiteral("Q?"), &reply));
    Requester r;
    QVERIFY(!w.mem->QueryBuffer(QStringLiteral("Q?"), &r, 1));
    // The byte query works with a fixed reply length.
    w.mem->clear();
    w.mem->answers.insert("B", "xyz");
    QByteArray bytes;
    // The length asked for ends the reply here: of the three bytes "xyz" the first two are
    // returned.
    QVERIFY(w.mem->QueryBuffer(QByteArray("B"), &bytes, 2));
    QCOMPARE(bytes, QByteArray("xy"));
}

void tst_AbstractInterface::nothingDeliveredDuringQuery()
{
    Wrapped w("\n");
    // The scripted answer is looked up by the bytes sent, so the key has to include the
    // terminator.
    w.mem->answers.insert("READ:SYS:TIME\n", "STAT:SYS:TIME:1\nSTAT:2\nextra\n");
    Requester r;
    // The last argument counts messages. With 2, the requester gets one call holding both lines
    // joined, and "extra\n" is left for normal delivery.
    QVERIFY(w.mem->requestQuery("READ:SYS:TIME\n", &r, 2));
    QCOMPARE(r.replies, QList<QByteArray>{"STAT:SYS:TIME:1\nSTAT:2\n"});
    QCOMPARE(w.mem->deliveriesDuringQuery, 0);
    QCOMPARE(w.reads.size(), 0);
    QVERIFY(!w.mem->queryActive());
    // After the query the rest is delivered as usual.
    w.mem->feed("");
    // The empty feed adds no bytes but starts delivery again, which brings out the line left
    // behind by the query.
    QCOMPARE(w.messages(), QList<QByteArray>{"extra\n"});
}

void tst_AbstractInterface::synchronousQueryPassesOtherMessagesOn()
{
    Wrapped w("\n");
    w.mem->answers.insert("Q?\n", "other\nQ:1\n");
    // The string goes in as the text that marks the wanted reply and comes back holding the whole
    // reply. "other\n" does not match "Q", so it goes to the wrapper's listeners and is not lost.
    QString reply = "Q";
    QVERIFY(w.mem->QueryBuffer(QStringLiteral("Q?\n"), &reply));
    QCOMPARE(reply, QString("Q:1\n"));
    QCOMPARE(w.messages(), QList<QByteArray>{"other\n"});
}

void tst_AbstractInterface::staleInputDroppedAfterTwiceTheTimeout()
{
    // A time-out of 100 ms: kept after 60 ms (well inside twice the
    // time-out, also on a loaded machine), dropped after 220 ms.
    Wrapped w("\n", "100");
    w.mem->feed("SET:SYS");
    w.mem->flush();
    // The 7 bytes are "SET:SYS", an unfinished message that has just arrived.
    QCOMPARE(w.mem->bytesAvailable(), 7);
    QTest::qWait(60);
    w.mem->flush();
    QCOMPARE(w.mem->bytesAvailable(), 7);
    // This wait alone is shorter than the limit of 200 ms. The input is dropped only because the
    // age counts from its arrival, 60 + 160 = 220 ms ago, so a flush that keeps the bytes must not
    // restart the clock.
    QTest::qWait(160);
    w.mem->flush();
    QCOMPARE(w.mem->bytesAvailable(), 0);
    w.mem->feed(":TIME\n");
    // The late end is delivered by itself and is not joined to the dropped start.
    QCOMPARE(w.messages(), QList<QByteArray>{":TIME\n"});
}

void tst_AbstractInterface::overLongMessageDropped()
{
    Wrapped w("\n");
    const QByteArray chunk(64 * 1024, 'A');
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message longer than 1048576 bytes dropped"));
    // The cap of 1048576 bytes is 16 chunks of 65536. The loop runs to 16 inclusive, so 17 chunks
    // are fed and the cap is passed without a terminator having come.
    for (int i = 0; i <= VNAbstractInterface::MaxMessageBytes / chunk.size(); ++i)
        w.mem->feed(chunk);
    QCOMPARE(w.mem->overflows, 1);
    QVERIFY(w.mem->bytesAvailable() < chunk.size());
    // The rest of the long message up to its terminator goes too.
    w.mem->feed(chunk);
    // "tail\n" ends the dropped message, and the line after it is the first to be delivered again.
    // The overflow count stays at 1, as one long message counts once however many chunks follow.
    w.mem->feed("tail\nREAD:SYS\n");
    QCOMPARE(w.messages(), QList<QByteArray>{"READ:SYS\n"});
    QCOMPARE(w.mem->overflows, 1);

    // Just below the cap a message is delivered whole.
    const QByteArray big(VNAbstractInterface::MaxMessageBytes - 1, 'B');
    w.mem->feed(big);
    w.mem->feed("\n");
    QCOMPARE(w.reads.size(), 2);
    // With its terminator the message is exactly 1048576 bytes, so a message as long as the cap
    // still passes.
    QCOMPARE(w.reads.at(1).at(0).toByteArray().size(), big.size() + 1);
}

void tst_AbstractInterface::writeOnlyWhenOpen()
{
    MemoryInterface* mem = new MemoryInterface;
    VNInterface wrapper(mem);
    QSignalSpy writes(&wrapper, &VNInterface::onWrite);
    QVERIFY(!mem->writeBuffer("abc", 3));
    QCOMPARE(writes.size(), 0);
    QSignalSpy connects(&wrapper, &VNInterface::onConnect);
    QVERIFY(wrapper.openInterface());
    QVERIFY(mem->writeArray("abc\n"));
    QCOMPARE(writes.size(), 1);
    QCOMPARE(mem->sent, QByteArray("abc\n"));
    // closeInterface() returns false once the interface is closed, hence the negation. The close
    // is also reported as an onConnect with false, the second report after that of the open.
    QVERIFY(!wrapper.closeInterface());
    QCOMPARE(connects.size(), 2);
    QCOMPARE(connects.at(1).at(0).toBool(), false);
}

void tst_AbstractInterface::readBufferBounded()
{
    MemoryInterface mem;
    QHash<QString, QString> p = settings("\n");
    mem.configureInterface(&p, nullptr);
    char out[16] = {};
    QVERIFY(!mem.readBuffer(out, 16));
    // The complete message has 11 bytes. The first read takes 4, and the next one gets the
    // remaining 7, "456789\n", not the start of "rest".
    mem.put("0123456789\nrest");
    QVERIFY(mem.readBuffer(out, 4));  // no more than the room given
    QCOMPARE(QByteArray(out, 4), QByteArray("0123"));
    // Zeroed so that the text made from the array below ends right after the bytes read.
    std::fill(std::begin(out), std::end(out), 0);
    QVERIFY(mem.readBuffer(out, 16));
    QCOMPARE(QByteArray(out), QByteArray("456789\n"));
    QVERIFY(!mem.readBuffer(out, 16));  // "rest" is no message yet
    QCOMPARE(mem.bytesAvailable(), 4);
}

void tst_AbstractInterface::checksum8_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("sum");
    // 0xff + 0x02 is 0x101, and the low eight bits leave 1.
    QTest::newRow("wraps") << QByteArray("\xff\x02") << 1;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ascii") << QByteArray("AB") << 0x83;
}

void tst_AbstractInterface::checksum8()
{
    QFETCH(QByteArray, data);
    QFETCH(int, sum);
    QCOMPARE(VNAbstractInterface::checksum8(data), sum);
}

// An interface without a wrapper has nobody to report to, but must still take messages out of its
// buffer and accept writes.
void tst_AbstractInterface::withoutOwnerNothingIsEmitted()
{
    MemoryInterface mem;
    QHash<QString, QString> p = settings("\n");
    mem.configureInterface(&p, nullptr);
    QVERIFY(mem.openInterface());
    mem.feed("READ\n");
    QCOMPARE(mem.bytesAvailable(), 0);
    QVERIFY(mem.writeBuffer("x", 1));
}

void tst_AbstractInterface::wrapperRegistryAndConfigure()
{
    // The QPointer turns null when the interface is deleted, which shows after the inner block
    // that the wrapper took it along. Both registries must forget the name as well, or a lookup
    // would return a dangling pointer.
    QPointer<MemoryInterface> mem = new MemoryInterface("unit-42");
    {
        VNInterface wrapper(mem);
        QCOMPARE(wrapper.objectName(), QString("unit-42"));
        QCOMPARE(mem->owner(), &wrapper);
        QCOMPARE(VNInterface::getInterface("unit-42"), &wrapper);
        QCOMPARE(VNInterface::getInterface(mem.data()), &wrapper);
        QVERIFY(VNInterface::getInterfaceNames().contains("unit-42"));
        QCOMPARE(VNAbstractInterface::getInterface("unit-42"), mem.data());

        QHash<QString, QString> p{{"timeout", "250"}};
        bool ok = false;
        wrapper.configureInterface(&p, &ok);
        QVERIFY(ok);
        QCOMPARE(mem->timeout(), 250);
    }
    QVERIFY(!mem);
    QVERIFY(!VNInterface::getInterface("unit-42"));
    QVERIFY(!VNAbstractInterface::getInterface("unit-42"));
}

// The base class has no device behind it, so opening, writing and seeking all fail, and seek must
// cope with null arguments.
void tst_AbstractInterface::bareInterfaceNeverOpens()
{
    VNAbstractInterface bare("bare", false, false);
    QVERIFY(!bare.openInterface());
    QVERIFY(!bare.requestOpenInterface(0));
    QVERIFY(!bare.writeBuffer("x", 1));
    QVERIFY(!bare.seek("Q?", nullptr, nullptr));
}

void tst_AbstractInterface::saveToFile()
{
    QTemporaryDir dir;
    MemoryInterface mem;
    const QString path = dir.filePath("iface");
    // With no settings there is nothing to write. That counts as success, and no file is created.
    QVERIFY(mem.saveToFile(path));
    QVERIFY(!QFile::exists(path));
    QHash<QString, QString> p{{"eol", "\r\n"}, {"port", "7020"}};
    mem.configureInterface(&p, nullptr);
    QVERIFY(mem.saveToFile(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // A QHash has no fixed order, so the lines are sorted before they are compared.
    lines.sort();
    // CR and LF in a value are written as backslash sequences, which keeps each setting on one
    // line of the form key,value.
    QCOMPARE(lines, QStringList({"eol,\\r\\n", "port,7020"}));
    // The directory does not exist, so the file cannot be created and the failure is returned.
    QVERIFY(!mem.saveToFile(dir.filePath("missing/iface")));
}

VN_TEST(tst_AbstractInterface)
#include "tst_AbstractInterface.moc"
