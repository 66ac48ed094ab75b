// Command sequences against a recording parser: headers and delays, records
// cut at the terminator, a last record without one, the expected-reply
// patterns (options, reversed options, ranges) as a table, "?READ" turned
// into "?STAT", the starter's user level, bad headers, and the registry.
#include "testmain.h"

#include "VNCommandSequence.h"
#include "VNRemoteMessage.h"
#include "VNSignalFactory.h"

#include <QElapsedTimer>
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
    // The command and its level are recorded before a reply is chosen, so a test can count what
    // was sent whatever the answer. With no fixed reply, "READ:T" is answered with "STAT:T:12" and
    // a command without the "READ:" prefix with "VALID".
    QString parse(const QString& text, int access) override
    {
        commands << text;
        levels << access;
        // Null, not empty, is the mark for "no fixed reply": an empty but non-null string would be
        // returned as it is.
        if (!reply.isNull())
            return reply;
        if (text.startsWith(QLatin1String("READ:")))
            return QStringLiteral("STAT:") + text.mid(5) + QStringLiteral(":12");
        return QStringLiteral("VALID");
    }
    QStringList commands;
    // Filled together with commands, so the same index gives a command and its level.
    QList<int> levels;
    QString reply;
};

} // namespace

// The tests share one parser, so what each of them finds in it depends on init() having emptied it
// first.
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

private:
    // Handed over by address in initTestCase(), so it has to live as long as sequences run; as a
    // member it outlasts each test function.
    RecordingParser m_parser;
};

void tst_CommandSequences::initTestCase()
{
    VNSignalFactory::getInstance();
    // The setter is static: one call serves the sequences built in the tests and also the one that
    // execute() starts by name.
    VNCommandSequence::setParser(&m_parser);
}

// QTest calls this before each test function and again before each data row, so a count such as
// commands.size() == 1 covers that row alone.
void tst_CommandSequences::init()
{
    m_parser.commands.clear();
    m_parser.levels.clear();
    // Back to null, so a fixed reply from one row of verifiedRecords() does not answer the next.
    m_parser.reply = QString();
}

void tst_CommandSequences::recordsAndDelays()
{
    VNCommandSequence sequence;
    sequence.setContent("{DELAY:0.2}*IDN?\r\nSET:A:1\r\nSET:B:2\r\n");
    // A spy counts only what is emitted after it is made, so it has to exist before run().
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    QElapsedTimer clock;
    // -1 stands for "nothing written yet". If no write came at all, the check against 190 would
    // fail too.
    qint64 firstSent = -1;
    connect(&sequence, &VNCommandSequence::onWrite, this, [&] {
        if (firstSent < 0)
            firstSent = clock.elapsed();
    });
    clock.start();
    sequence.run();
    // Waits with the event loop running, since run() may return before the delayed records are
    // sent.
    QTRY_COMPARE(finished.count(), 1);
    // The header asks for 200 ms; 190 leaves 5 % for a timer that fires a little early.
    QVERIFY(firstSent >= 190);
    QCOMPARE(m_parser.commands, (QStringList{"*IDN?", "SET:A:1", "SET:B:2"}));
}

// With no interface set, records end at "\r\n". A lone "\n" does not cut, so both lines go out as
// one command with their line feeds kept.
void tst_CommandSequences::lineFeedsWithoutInterfaceMakeOneRecord()
{
    VNCommandSequence sequence;
    sequence.setContent("SET:A:1\nSET:B:2\n");
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_parser.commands, QStringList{"SET:A:1\nSET:B:2\n"});
}

void tst_CommandSequences::lastRecordWithoutTerminator()
{
    VNCommandSequence sequence;
    // The rest after the last "\r\n" is still sent, and its header is taken off first.
    sequence.setContent("SET:A:1\r\n{DELAY:0}SET:B:2");
    QSignalSpy finished(&sequence, &VNCommandSequence::finished);
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_parser.commands, (QStringList{"SET:A:1", "SET:B:2"}));
}

// With member true the segment has to fit the options; with member false it has to fit none of
// them. Braces hold a range as "{low,high}".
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
    // A range that cannot be read refuses the segment in both senses. Reversing must not turn the
    // failure into an acceptance, which the next row checks.
    QTest::newRow("unreadable bound") << QByteArray("{0,x}") << QByteArray("12") << true << false;
    QTest::newRow("unreadable bound, reversed") << QByteArray("{0,x}") << QByteArray("12") << false << false;
    // A single bound is no range, so even the equal value 5 is refused.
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

// A record "?command?pattern" sends the command and compares the reply. "?READ:T?:12" sends
// "READ:T" and expects "STAT:T:12", which is what the parser answers on its own.
void tst_CommandSequences::verifiedRecords_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("reply");  // null: the parser's own
    QTest::addColumn<bool>("verified");
    QTest::newRow("read becomes stat") << QByteArray("?READ:T?:12\r\n") << QString() << true;
    QTest::newRow("read, wrong value") << QByteArray("?READ:T?:13\r\n") << QString() << false;
    QTest::newRow("read, range") << QByteArray("?READ:T?:[{0,24}]\r\n") << QString() << true;
    QTest::newRow("set, option") << QByteArray("?SET:A:1?:[VALID;INVALID]\r\n") << "STAT:SET:A:1:VALID" << true;
    // The turned brackets "]...[" list what must not come. INVALID is listed, so the reply fails.
    QTest::newRow("set, reversed option") << QByteArray("?SET:A:1?:]NOT_FOUND;INVALID[\r\n")
                                          << "STAT:SET:A:1:INVALID" << false;
    // The expected "STAT:T:1" is only the beginning of "STAT:T:12"; the "2" left over makes it
    // fail.
    QTest::newRow("reply too long") << QByteArray("?READ:T?:1\r\n") << "STAT:T:12" << false;
    // The value 12 would fit, but a group without its "]" fails.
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
    // Announced only for failing rows, because QTest also fails a test when an announced message
    // does not appear.
    if (!verified)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error verifying response"));
    sequence.run();
    QTRY_COMPARE(finished.count(), 1);
    // A failed comparison shows through onError only; finished comes in either case.
    QCOMPARE(errors.isEmpty(), verified);
    // Only the command between the two "?" is sent.
    QCOMPARE(m_parser.commands.size(), 1);
    QVERIFY(!m_parser.commands.first().contains(QLatin1Char('?')));
}

// "{DELAY 2}" lacks the colon. The record before it has already gone out, the one behind it is
// never sent, and finished is still emitted.
void tst_CommandSequences::badHeaderEndsTheRun()
{
    VNCommandSequence sequence;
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
    // Closing flushes the buffered text to disk before loadCommands() reads the folder. The file's
    // name becomes the sequence's name.
    file.close();
    VNCommandSequence::loadCommands(dir.path());
    QVERIFY(VNCommandSequence::getNames().contains(QStringLiteral("warmup")));
    QVERIFY(!VNCommandSequence::execute(QStringLiteral("nothing")));
    QTest::ignoreMessage(QtWarningMsg, "Start Command: warmup");
    QVERIFY(VNCommandSequence::execute(QStringLiteral("warmup"), 2));
    // execute() may return before the command reaches the parser, so the count is waited for; the
    // level is compared only after that.
    QTRY_COMPARE(m_parser.commands.size(), 1);
    QCOMPARE(m_parser.levels, QList<int>{2});
}

// The delay is written in the same header form that setContent() takes, and the terminator passed
// in stays. Nothing is run here.
void tst_CommandSequences::addCommandWritesHeaders()
{
    VNCommandSequence sequence;
    sequence.addCommand(nullptr, QStringLiteral("SET:A:1\r\n"), 2.5);
    QCOMPARE(sequence.getContent(), QByteArray("{DELAY:2.5}SET:A:1\r\n"));
}

VN_TEST(tst_CommandSequences)
#include "tst_CommandSequences.moc"
