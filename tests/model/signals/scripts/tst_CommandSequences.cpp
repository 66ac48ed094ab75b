// Command sequences against a recording parser: headers and delays, records
// cut at the terminator, a last record without one, the expected-reply
// patterns (options, reversed options, ranges) as a table, "?READ" turned
// into "?STAT", the starter's user level, bad headers, and the registry.
#include "testmain.h"

#include "VNAbstractInterface.h"
#include "VNCommandSequence.h"
#include "VNInterface.h"
#include "VNRemoteMessage.h"
#include "VNSignalFactory.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace VNModel;

namespace {

// Replies with a fixed text (or "STAT:" and the rest of a "READ:" command)
// and records each command with its level.
class RecordingParser : public VNRemoteMessage
{
public:
    // The command is recorded before any reply is chosen, so the lists hold what was sent
    // whichever answer goes back. A fixed reply takes precedence over the "READ:" rule.
    QString parse(const QString& text, int access) override
    {
        commands << text;
        levels << access;
        // The test is for null, not empty: an empty but non-null text would be sent back as it is,
        // and only a default-constructed string turns on the built-in answers.
        if (!reply.isNull())
            return reply;
        // Skipping the five characters of "READ:" keeps the key, so "READ:T" is answered with
        // "STAT:T:12".
        if (text.startsWith(QLatin1String("READ:")))
            return QStringLiteral("STAT:") + text.mid(5) + QStringLiteral(":12");
        return QStringLiteral("VALID");
    }
    QStringList commands;
    QList<int> levels;
    QString reply;
};

} // namespace

namespace {
// A TCP peer on loopback that answers "READ:<key>" with "STAT:<key>:<value>"
// only after a pause, logging each line it gets with its arrival time.
const char* const kLatePeer = R"PY(
import socketserver, sys, time
values = {"T": "12", "U": "7"}
class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        start = time.monotonic()
        for raw in self.rfile:
            line = raw.decode().strip()
            print("got %d %s" % (int((time.monotonic() - start) * 1000), line), flush=True)
            time.sleep(float(sys.argv[1]))
            if line.startswith("READ:"):
                key = line[5:]
                self.wfile.write(("STAT:%s:%s\n" % (key, values.get(key, "0"))).encode())
                self.wfile.flush()
with socketserver.TCPServer(("127.0.0.1", 0), Handler) as server:
    print("port %d" % server.server_address[1], flush=True)
    server.handle_request()
)PY";
}

// One parser serves all the tests through a static pointer, so each test depends on init() to
// start with empty lists. Slots ending in _data fill the table for the slot of the same name,
// which then runs once per row.
class tst_CommandSequences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordsAndDelays();
    void lineFeedsWithoutInterfaceMakeOneRecord();
    void lastRecordWithoutTerminator();
    void options_data();
    void options();
    void verifiedRecords_data();
    void verifiedRecords();
    void badHeaderEndsTheRun();
    void registryAndLevel();
    void addCommandWritesHeaders();
    void lateRepliesOverTcp_data();
    void lateRepliesOverTcp();

private:
    // Handed out by address in initTestCase(), so it has to outlive the sequences, which are
    // locals of the tests.
    RecordingParser m_parser;
};

void tst_CommandSequences::initTestCase()
{
    VNSignalFactory::getInstance();
    VNCommandSequence::setParser(&m_parser);
}

// Qt Test calls this before each test function and again before each table row. Without it, checks
// such as "one command was sent" would count earlier rows, and a fixed reply would leak into tests
// that expect the built-in answers.
void tst_CommandSequences::init()
{
    m_parser.commands.clear();
    m_parser.levels.clear();
    m_parser.reply = QString();
}

void tst_CommandSequences::recordsAndDelays()
{
    VNCommandSequence sequence;
    // The header belongs to the first record only and is stripped, as are the terminators: the
    // parser is expected to see "*IDN?", not the braces or the CR LF.
    sequence.setContent("{DELAY:0.2}*IDN?\r\nSET:A:1\r\nSET:B:2\r\n");
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    QElapsedTimer clock;
    // -1 means nothing was written yet. The slot keeps only the first time, and if no write is
    // signalled the value stays below the limit and the test fails.
    qint64 firstSent = -1;
    connect(&sequence, &VNCommandSequence::onWrite, this, [&] {
        if (firstSent < 0)
            firstSent = clock.elapsed();
    });
    clock.start();
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    // The header asks for 0.2 s, which is 200 ms; 10 ms are allowed for timer inaccuracy.
    QVERIFY(firstSent >= 190);
    QCOMPARE(m_parser.commands, (QStringList{"*IDN?", "SET:A:1", "SET:B:2"}));
}

void tst_CommandSequences::lineFeedsWithoutInterfaceMakeOneRecord()
{
    VNCommandSequence sequence;
    // With no interface named, a bare line feed does not end a record, so both lines reach the
    // parser as one command with the line feeds still in it. The TCP test below sets "\n" as its
    // terminator and gets two records from similar text.
    sequence.setContent("SET:A:1\nSET:B:2\n");
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_parser.commands, QStringList{"SET:A:1\nSET:B:2\n"});
}

void tst_CommandSequences::lastRecordWithoutTerminator()
{
    VNCommandSequence sequence;
    // The second record also carries a header of its own, which must be recognised after a
    // terminator and not just at the start of the content.
    sequence.setContent("SET:A:1\r\n{DELAY:0}SET:B:2");
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_parser.commands, (QStringList{"SET:A:1", "SET:B:2"}));
}

// In this table, member is true for a plain list and false for a reversed one. Reversal flips the
// result for readable input only: malformed bounds are refused either way.
void tst_CommandSequences::options_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("segment");
    QTest::addColumn<bool>("member");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("listed") << QByteArray("VALID;INVALID") << QByteArray("VALID") << true << true;
    QTest::newRow("not listed") << QByteArray("VALID;INVALID") << QByteArray("DENIED") << true << false;
    QTest::newRow("reversed, listed") << QByteArray("NOT_FOUND;INVALID") << QByteArray("INVALID") << false << false;
    QTest::newRow("reversed, not listed") << QByteArray("NOT_FOUND;INVALID") << QByteArray("VALID") << false << true;
    QTest::newRow("in range") << QByteArray("{0,24}") << QByteArray("12") << true << true;
    QTest::newRow("above range") << QByteArray("{0,24}") << QByteArray("25") << true << false;
    QTest::newRow("reversed range") << QByteArray("{0,24}") << QByteArray("25") << false << true;
    // The units are read along with the numbers: 1.5 K lies between 1 K and 2 K.
    QTest::newRow("with units") << QByteArray("{1 K,2 K}") << QByteArray("1.5 K") << true << true;
    QTest::newRow("unreadable bound") << QByteArray("{0,x}") << QByteArray("12") << true << false;
    // This row shows that reversed is not simply "not accepted": a range that cannot be read must
    // not let a reply through.
    QTest::newRow("unreadable bound, reversed") << QByteArray("{0,x}") << QByteArray("12") << false << false;
    // A single bound is not taken as an exact value, so even 5 is refused for {5}.
    QTest::newRow("one bound") << QByteArray("{5}") << QByteArray("5") << true << false;
    QTest::newRow("no number") << QByteArray("{0,24}") << QByteArray("abc") << true << false;
}

void tst_CommandSequences::options()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, segment);
    QFETCH(bool, member);
    QFETCH(bool, accepted);
    QCOMPARE(VNCommandSequence::checkOptions(options, segment, member), accepted);
}

// A record has the form "?command?:expected". For "?READ:T?:12" the parser gets "READ:T" and
// answers "STAT:T:12", which matches. For a SET command the whole command follows "STAT:" in the
// reply, as in "STAT:SET:A:1:VALID".
void tst_CommandSequences::verifiedRecords_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("reply");  // null: the parser's own
    QTest::addColumn<bool>("verified");
    QTest::newRow("read becomes stat") << QByteArray("?READ:T?:12\r\n") << QString() << true;
    QTest::newRow("read, wrong value") << QByteArray("?READ:T?:13\r\n") << QString() << false;
    QTest::newRow("read, range") << QByteArray("?READ:T?:[{0,24}]\r\n") << QString() << true;
    QTest::newRow("set, option") << QByteArray("?SET:A:1?:[VALID;INVALID]\r\n") << "STAT:SET:A:1:VALID" << true;
    QTest::newRow("set, reversed option") << QByteArray("?SET:A:1?:]NOT_FOUND;INVALID[\r\n")
                                          << "STAT:SET:A:1:INVALID" << false;
    // The expected text "STAT:T:1" is a prefix of the reply "STAT:T:12", so this row fails if the
    // comparison stops at the end of the pattern.
    QTest::newRow("reply too long") << QByteArray("?READ:T?:1\r\n") << "STAT:T:12" << false;
    QTest::newRow("unclosed group") << QByteArray("?READ:T?:[12\r\n") << QString() << false;
}

void tst_CommandSequences::verifiedRecords()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, reply);
    QFETCH(bool, verified);
    m_parser.reply = reply;
    VNCommandSequence sequence;
    sequence.setContent(record);
    QSignalSpy errors(&sequence, &VNCommandSequence::onError);
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    // Set up before run() and only for failing rows, because Qt Test also fails a test when an
    // announced message never arrives.
    if (!verified)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error verifying response"));
    sequence.run();
    // A failed check still has to end in finished(), otherwise the failing rows would time out
    // here.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(errors.isEmpty(), verified);
    // Only the command between the two "?" is sent.
    QCOMPARE(m_parser.commands.size(), 1);
    QVERIFY(!m_parser.commands.first().contains(QLatin1Char('?')));
}

void tst_CommandSequences::badHeaderEndsTheRun()
{
    VNCommandSequence sequence;
    // "{DELAY 2}" lacks the colon between name and value. The record before it is still sent, the
    // one it heads is not, and the run still signals its end.
    sequence.setContent("SET:A:1\r\n{DELAY 2}SET:B:2\r\n");
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("header without"));
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_parser.commands, QStringList{"SET:A:1"});
}

void tst_CommandSequences::registryAndLevel()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("warmup")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SET:A:1\r\n");
    // Closing flushes the text to disk before loadCommands() reads the directory. The file name,
    // "warmup", becomes the name of the sequence.
    file.close();
    VNCommandSequence::loadCommands(dir.path());
    QVERIFY(VNCommandSequence::getNames().contains(QStringLiteral("warmup")));
    QVERIFY(!VNCommandSequence::execute(QStringLiteral("nothing")));
    QTest::ignoreMessage(QtWarningMsg, "Start Command: warmup");
    QVERIFY(VNCommandSequence::execute(QStringLiteral("warmup"), 2));
    // The sequence started by name is not at hand to spy on, so the test waits for the parser to
    // receive the command instead.
    QTRY_COMPARE(m_parser.commands.size(), 1);
    QCOMPARE(m_parser.levels, QList<int>{2});
}

void tst_CommandSequences::addCommandWritesHeaders()
{
    VNCommandSequence sequence;
    // With a null interface the header holds just the delay. The text is appended unchanged, so
    // the caller supplies the terminator.
    sequence.addCommand(nullptr, QStringLiteral("SET:A:1\r\n"), 2.5);
    QCOMPARE(sequence.getContent(), QByteArray("{DELAY:2.5}SET:A:1\r\n"));
}

void tst_CommandSequences::lateRepliesOverTcp_data()
{
    QTest::addColumn<double>("pause");   // s before the peer answers
    QTest::addColumn<int>("timeout");    // ms the interface waits
    QTest::addColumn<int>("errors");
    // Each "?" record waits for its own reply: the second request is sent
    // only after the late first reply was checked.
    QTest::newRow("late, within the time-out") << 0.3 << 2000 << 0;
    // Past the time-out the check fails, and the stale reply that comes in
    // while the next record waits does not pass as its answer.
    QTest::newRow("later than the time-out") << 0.6 << 200 << 2;
}

// Control passes between two processes: the peer picks a free port and prints it, the interface
// connects to it, the sequence sends two checked records, and the peer's log then shows when each
// one arrived.
void tst_CommandSequences::lateRepliesOverTcp()
{
    QFETCH(double, pause);
    QFETCH(int, timeout);
    QFETCH(int, errors);
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kLatePeer),
                                                    QString::number(pause)});
    QVERIFY(peer.waitForStarted(5000));
    // The peer prints the port once its socket is bound, so waiting for this line also ensures
    // that the connection below finds a listener.
    while (!peer.canReadLine())
        QVERIFY(peer.waitForReadyRead(10000));
    const QString first = QString::fromUtf8(peer.readLine()).trimmed();
    QVERIFY2(first.startsWith(QLatin1String("port ")), qPrintable(first));
    const int port = first.mid(5).toInt();

    QScopedPointer<VNInterface> peerInterface(VNInterface::getInstance(
        QStringLiteral("LatePeer"),
        QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,%2").arg(port).arg(timeout)));
    QVERIFY(peerInterface);
    // The open request is made only once the interface reports that it is running; the connection
    // itself is awaited separately.
    QTRY_VERIFY(peerInterface->interface()->isRunning());
    peerInterface->requestOpenInterface();
    QTRY_VERIFY_WITH_TIMEOUT(peerInterface->interface()->isOpen(), 5000);

    VNCommandSequence sequence;
    // The header names the interface with a delay of 0. The second record has none and still goes
    // to the same peer, as the log check at the end confirms.
    sequence.setContent("{LatePeer:0}?READ:T?:12\n?READ:U?:7\n");
    QSignalSpy failed(&sequence, &VNCommandSequence::onError);
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    if (errors)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error verifying response"));
    // Each ignoreMessage() call covers one message, so two expected failures need two calls.
    if (errors > 1)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error verifying response"));
    sequence.run();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(failed.count(), errors);
    // The peer takes each line in turn, after answering the one before.
    QByteArray lines = peer.readAll();
    QElapsedTimer waited;
    waited.start();
    // The sequence can finish before the peer has logged the second line: with a 200 ms time-out
    // and a 0.6 s pause, the peer is still asleep over the first. The loop therefore collects
    // output for up to 5 s.
    while (lines.count('\n') < 2 && waited.elapsed() < 5000) {
        peer.waitForReadyRead(100);
        lines += peer.readAll();
    }
    const QStringList got = QString::fromUtf8(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(got.size() == 2, lines.constData());
    QVERIFY(got[0].endsWith(QLatin1String(" READ:T")) && got[1].endsWith(QLatin1String(" READ:U")));
    // A log line reads like "got 305 READ:U", so field 1 is the arrival time in milliseconds since
    // the peer began handling the connection.
    const int gap = got[1].split(QLatin1Char(' ')).value(1).toInt() - got[0].split(QLatin1Char(' ')).value(1).toInt();
    // For a pause of 0.3 s the gap must be at least 280 ms, with 20 ms of tolerance.
    if (!errors)
        QVERIFY2(gap >= int(pause * 1000) - 20, qPrintable(got.join(QLatin1String(", "))));
    // The peer serves one connection and exits when its input ends, so the interface has to go
    // before the wait for the process.
    peerInterface.reset();
    QVERIFY(peer.waitForFinished(5000));
}

VN_TEST(tst_CommandSequences)
#include "tst_CommandSequences.moc"
