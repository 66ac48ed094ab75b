// The byte queue of the interfaces: growth, front access, terminator search.
#include "VNCyclicBuffer.h"
#include "testmain.h"

#include <QtTest>

using namespace VNModel;

class tst_CyclicBuffer : public QObject
{
    Q_OBJECT
private slots:
    void newBuffer();
    void growth();
    void find_data();
    void find();
    void findResumesAcrossPieces();
    void removeStartsAgainAtFront();
    void peekArrayShort();
    void neverEmptiedKeepsItsSize();
    void findGoesOnAfterTheFrontIsGivenUp();
};

void tst_CyclicBuffer::newBuffer()
{
    VNCyclicBuffer b;
    QCOMPARE(b.capacity(), 1024);
    QCOMPARE(b.find("\n", 1), -1);
    QVERIFY(!b.peek(nullptr, 1));
    QVERIFY(!b.peekArray(1));
    QVERIFY(b.result().isEmpty());
    QCOMPARE(b.find(nullptr, 1), -1);
}

void tst_CyclicBuffer::growth()
{
    VNCyclicBuffer b;
    const QByteArray k(1024, 'x');
    QVERIFY(b.append(k.constData(), 1024));
    QCOMPARE(b.capacity(), 1024);
    QVERIFY(b.append("y", 1));
    QCOMPARE(b.capacity(), 2050);

    VNCyclicBuffer c;
    QVERIFY(!c.add(-1));
    QVERIFY(!c.add(1025));
    std::memset(c.writePointer(), 'z', 1024);
    QVERIFY(c.add(1024));  // exactly full: grows at once
    QCOMPARE(c.capacity(), (1 + 1024) * 2);
    QCOMPARE(c.unread(), 1024);
    QCOMPARE(c.peek(nullptr, 1024)[1023], 'z');
}

void tst_CyclicBuffer::find_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("length");
    QTest::newRow("first CR LF") << QByteArray("AB\r\nC\r\n") << QByteArray("\r\n") << 1 << 4;
    QTest::newRow("second CR LF") << QByteArray("AB\r\nC\r\n") << QByteArray("\r\n") << 2 << 7;
    QTest::newRow("third missing") << QByteArray("AB\r\nC\r\n") << QByteArray("\r\n") << 3 << -1;
    QTest::newRow("half a needle") << QByteArray("AB\r") << QByteArray("\r\n") << 1 << -1;
    QTest::newRow("overlap 1") << QByteArray("\r\r\r") << QByteArray("\r\r") << 1 << 2;
    QTest::newRow("overlap 2") << QByteArray("\r\r\r") << QByteArray("\r\r") << 2 << 3;
    QTest::newRow("nth 0") << QByteArray("a\n") << QByteArray("\n") << 0 << -1;
    QTest::newRow("one byte") << QByteArray("abc\ndef\n") << QByteArray("\n") << 2 << 8;
}

void tst_CyclicBuffer::find()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, needle);
    QFETCH(int, nth);
    QFETCH(int, length);
    VNCyclicBuffer b;
    b.append("zz", 2);
    b.remove(1);  // the scan starts at the first unread byte
    b.append(data.constData(), int(data.size()));
    QCOMPARE(b.find(needle.constData(), int(needle.size()), nth), length < 0 ? -1 : length + 1);
}

void tst_CyclicBuffer::findResumesAcrossPieces()
{
    VNCyclicBuffer b;
    QByteArray message(5000, 'a');
    message += "\r\n";
    // Pieces split inside the terminator, and a second find with nth 2.
    for (int i = 0; i < message.size(); i += 7) {
        const QByteArray piece = message.mid(i, 7);
        b.append(piece.constData(), int(piece.size()));
        const int n = b.find("\r\n", 2);
        QCOMPARE(n, i + 7 >= message.size() ? int(message.size()) : -1);
    }
    QCOMPARE(b.find("\r\n", 2, 2), -1);
    b.append("b\r\n", 3);
    QCOMPARE(b.find("\r\n", 2, 2), int(message.size()) + 3);
    // A consumed front invalidates the resume point.
    b.remove(int(message.size()));
    QCOMPARE(b.find("\r\n", 2), 3);
}

void tst_CyclicBuffer::removeStartsAgainAtFront()
{
    VNCyclicBuffer b;
    b.append("abc", 3);
    char* front = b.peek(nullptr, 3);
    QVERIFY(b.remove(0));
    QVERIFY(b.remove(-1));
    QCOMPARE(b.unread(), 3);
    b.remove(10);
    QCOMPARE(b.unread(), 0);
    b.append("x", 1);
    // The same place (QCOMPARE on char* would compare unterminated texts).
    QVERIFY(b.peek(nullptr, 1) == front);
    b.clear();
    QCOMPARE(b.unread(), 0);
}

void tst_CyclicBuffer::peekArrayShort()
{
    VNCyclicBuffer b;
    b.append("abc", 3);
    QVERIFY(!b.peekArray(5));
    QCOMPARE(*b.peekArray(3), QByteArray("abc"));
    QVERIFY(!b.peekArray(5));
    QCOMPARE(b.result(), QByteArray("abc"));
    QCOMPARE(b.unread(), 3);
}

// A buffer that is never quite emptied (reads that end inside a line,
// replies taken a little at a time) keeps storage near what it holds, and
// its bytes in order.
void tst_CyclicBuffer::neverEmptiedKeepsItsSize()
{
    VNCyclicBuffer b;
    QByteArray model("0123456789");
    b.append(model.constData(), int(model.size()));
    for (int i = 0; i < 20000; ++i) {
        const QByteArray piece(100, char('a' + i % 26));
        QVERIFY(b.append(piece.constData(), int(piece.size())));
        model += piece;
        QCOMPARE(QByteArray(b.peek(nullptr, 100), 100), model.left(100));
        b.remove(100);
        model.remove(0, 100);
    }
    QCOMPARE(b.unread(), 10);
    QCOMPARE(QByteArray(b.peek(nullptr, 10), 10), model);
    QVERIFY2(b.capacity() <= 4096, qPrintable(QString::number(b.capacity())));
    // Written straight into the storage as a socket read does.
    QVERIFY(b.reserve(16384));
    std::memset(b.writePointer(), 'r', 5);
    QVERIFY(b.add(5));
    QCOMPARE(QByteArray(b.peek(nullptr, 15), 15), model + "rrrrr");
}

// A line arriving in pieces behind a consumed front: the search under way
// moves with the bytes when the front is given up, and still finds the end.
void tst_CyclicBuffer::findGoesOnAfterTheFrontIsGivenUp()
{
    VNCyclicBuffer b;
    const QByteArray first(700, 'f');
    QVERIFY(b.append(first.constData(), int(first.size())));
    QVERIFY(b.append("done\ns", 6));
    QCOMPARE(b.find("\n", 1), 705);
    b.remove(705);
    QByteArray line("s");
    for (int i = 0; i < 3; ++i) {
        const QByteArray piece(100, char('a' + i));
        QVERIFY(b.append(piece.constData(), int(piece.size())));
        line += piece;
        QCOMPARE(b.find("\n", 1), -1);
    }
    // The end comes with the piece that no longer fits behind the front.
    const QByteArray last = QByteArray(99, 'z') + '\n';
    QVERIFY(b.append(last.constData(), int(last.size())));
    line += last;
    QCOMPARE(b.find("\n", 1), int(line.size()));
    QCOMPARE(QByteArray(b.peek(nullptr, int(line.size())), int(line.size())), line);
    QCOMPARE(b.capacity(), 1024);
}

VN_TEST(tst_CyclicBuffer)
#include "tst_CyclicBuffer.moc"
