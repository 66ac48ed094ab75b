// Commands through the system trees: replies, user levels, verbs and the
// TEST read-back.
#include "ScpiTestApi.h"
#include "testmain.h"

#include <QtTest>

using namespace VNModel;

// The tests run whole commands through VNScpiParser with a ScpiTestApi behind it, then compare the
// reply text and the handler calls. What a command may do depends on the user level held by the
// API object, the access value given to parse(), and the level of the node reached. Most tests use
// the default tree; some pass a small tree of their own to isolate one rule.
class tst_ScpiParser : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void verbsByLevel_data();
    void verbsByLevel();
    void statOnRemoteUnitParser();
    void verbChangedMidWalkIsStillChecked();
    void testReadBackKeepsCallersApiObject();
    void testTreeReplies();
    void advancedParserSplits();
};

// The level column runs from 0 for NONE to 3 for ENG, and access is the second argument of
// parse(). Rows without a calls entry expect no logged call, either because no handler ran or
// because the handler used does not log.
void tst_ScpiParser::replies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("calls");

    // Converts the literals to the declared column types, since QtTest requires the streamed types
    // to match the columns.
    auto row = [](const char* name, const char* cmd, int level, int access, const char* reply,
                  QStringList calls = {}) {
        QTest::newRow(name) << QString(cmd) << level << access << QString(reply) << calls;
    };
    row("leaf", "READ:SYS:DISP:BRIG", 2, 3, "STAT:SYS:DISP:BRIG:50", {"get display.brightness"});
    row("trailing ?", "READ:SYS:DISP:BRIG?", 2, 3, "STAT:SYS:DISP:BRIG:50", {"get display.brightness"});
    // After TIME has given its value, DATE is not found below it and is looked up one level
    // higher. Only getTime is listed because getDate() does not log.
    row("value then name above", "READ:SYS:TIME:DATE", 1, 3, "STAT:SYS:TIME:12:00:00:DATE:2024:01:02",
        {"getTime"});
    row("branch listing", "READ:SYS:DISP", 2, 3, "STAT:SYS:DISP:DIMA:50:DIMT:50:BRIG:50",
        {"get display.auto_dim", "get display.auto_dim.time", "get display.brightness"});
    row("unknown name", "READ:SYS:DISP:FOO", 2, 3, "STAT:SYS:DISP:FOO:INVALID");
    // The two colons enclose an empty value: the node exists but has nothing to read, and INVALID
    // follows.
    row("set-only node read", "READ:SYS:RST", 2, 3, "STAT:SYS:RST::INVALID");
    row("verb alone", "READ", 2, 3, "STAT");
    row("no C18", "READ:SYS:GUI:CHAN:C18", 2, 3, "STAT:SYS:GUI:CHAN:C18:INVALID");
    row("SIG only with -dev", "READ:SIG:T1:Value", 2, 3, "STAT:SIG:INVALID");
    // The time value itself contains colons, so the node takes the next three fields as one value:
    // "12", "30" and "00" reach the handler as "12:30:00".
    row("three values are one", "SET:SYS:TIME:12:30:00", 2, 3, "STAT:SET:SYS:TIME:12:30:00:VALID",
        {"setTime 12:30:00"});
    row("file data not echoed", "SET:FILE:log.txt:DATA:AAAA", 2, 3, "STAT:SET:FILE:log.txt:DATA:VALID",
        {"file AAAA"});
    // Once BRIG has taken its value, the walk goes on with its neighbour DIMA. Each value has its
    // own status in the reply.
    row("two nodes", "SET:SYS:DISP:BRIG:50:DIMA:1", 2, 3, "STAT:SET:SYS:DISP:BRIG:50:VALID:DIMA:1:VALID",
        {"set display.brightness=50", "set display.auto_dim=1"});
    row("set a branch", "SET:SYS:DISP", 2, 3, "STAT:SET:SYS:DISP:INVALID");
    row("set read-only", "SET:SYS:MAN:HVER:1", 2, 3, "STAT:SET:SYS:MAN:HVER:INVALID");
    // Here SET itself is allowed and the node refuses, so DENIED follows the full path. When the
    // verb is refused, as for GUEST below, the reply stops right after SET.
    row("ENG node from NORM", "SET:SYS:LOCK:ON", 2, 3, "STAT:SET:SYS:LOCK:ON:DENIED");
    row("ENG node from ENG", "SET:SYS:SPIH:5", 3, 3, "STAT:SET:SYS:SPIH:5:VALID", {"set spi.acq.ms=5"});
    row("set from GUEST", "SET:SYS:DISP:BRIG:50", 1, 3, "STAT:SET:DENIED");
    // Logging in is exempt from the level that SET otherwise needs; without this, a GUEST or NONE
    // user could not move up by command. Changing a password has no such exemption.
    row("login from GUEST", "SET:SYS:USER:ENG:pw", 1, 3, "STAT:SET:SYS:USER:ENG:pw:VALID", {"login pw"});
    row("login from NONE", "SET:SYS:USER:NORM:pw", 0, 3, "STAT:SET:SYS:USER:NORM:pw:VALID", {"login pw"});
    row("password from GUEST", "SET:SYS:PASS:x", 1, 3, "STAT:SET:DENIED");
    // Access 1 permits reading but neither SET nor *IDN?, and the ENG level in the next two rows
    // does not lift that limit.
    row("access 1 read", "READ:SYS:MAN:HVER", 2, 1, "STAT:SYS:MAN:HVER:R1");
    row("access 1 set", "SET:SYS:TIME:1", 3, 1, "STAT:SET:DENIED");
    row("access 1 idn", "*IDN?", 3, 1, "STAT:*IDN?:DENIED");
    row("idn", "*IDN?", 0, 3, "KESTRIX ZRV:2.4.00.002");
    row("no verb", "FOO:BAR", 2, 3, "FOO:INVALID");
    row("empty", "", 2, 3, ":INVALID");
    row("verbs are case-sensitive", "read:SYS", 2, 3, "read:INVALID");
    row("root name as verb runs nothing", "SYS", 3, 3, "SYS:INVALID");
    // idFilename() marks this name as invalid, so the walk ends there and DATA is never read.
    row("refused identifier ends the reply", "READ:FILE:missing:DATA", 2, 3, "STAT:FILE:missing:N/A");
    row("identifier then data", "READ:FILE:a.txt:DATA", 2, 3, "STAT:FILE:a.txt:DATA:DATA");
    row("identifier last", "READ:FILE:a.txt", 2, 3, "STAT:FILE:a.txt:INVALID");
    // The reply ends at the first name that cannot be resolved: X is marked INVALID and Y does not
    // appear.
    row("walk past the end", "READ:SYS:TIME:DATE:X:Y", 2, 3, "STAT:SYS:TIME:12:00:00:DATE:2024:01:02:X:INVALID",
        {"getTime"});
    row("test free text", "TEST:SYS:TIME:FAIL", 2, 3, "GgcpZgylyei");
    // This node has no option list, so TEST answers with its current value, without the STAT
    // prefix and path of a READ reply.
    row("test free text reads back", "TEST:SYS:TIME", 1, 3, "12:00:00", {"getTime"});
    row("test options", "TEST:SYS:DISP:BRIG", 2, 3, "0:100");
    row("test invalid options", "TEST:SYS:DISP:BRIG:FAIL", 2, 3, "-1:101");
    row("test read-only", "TEST:SYS:MAN:FVER", 2, 3, ":SYS:MAN:FVER::INVALID");
}

// A fresh API object for each row keeps the recorded calls of one command apart from those of the
// next.
void tst_ScpiParser::replies()
{
    QFETCH(QString, command);
    QFETCH(int, level);
    QFETCH(int, access);
    QFETCH(QString, reply);
    QFETCH(QStringList, calls);

    ScpiTestApi api;
    VNScpiParser parser(api);
    api.setUserLevel(level);
    QCOMPARE(parser.parse(command, access), reply);
    QCOMPARE(api.calls, calls);
}

// Four verbs at four levels give 16 rows: READ and TEST need at least GUEST, SET needs at least
// NORM, and STAT is refused at every level because this parser has not been told to accept it.
void tst_ScpiParser::verbsByLevel_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("callCount");

    const char* read = "READ:SYS:DISP:BRIG";
    const char* set = "SET:SYS:DISP:BRIG:5";
    const char* test = "TEST:SYS:DISP:BRIG";
    const char* stat = "STAT:SYS:DISP:BRIG:5";
    const char* names[] = {"NONE", "GUEST", "NORM", "ENG"};
    for (int level = 0; level <= 3; ++level) {
        const QByteArray n = names[level];
        QTest::newRow(n + " READ") << read << level
                                   << (level ? "STAT:SYS:DISP:BRIG:50" : "STAT:READ:DENIED") << (level ? 1 : 0);
        QTest::newRow(n + " SET") << set << level
                                  << (level >= 2 ? "STAT:SET:SYS:DISP:BRIG:5:VALID" : "STAT:SET:DENIED")
                                  << (level >= 2 ? 1 : 0);
        // No call is expected even when TEST is allowed, since getOptionsList() is not recorded.
        QTest::newRow(n + " TEST") << test << level << (level ? "0:100" : "STAT:TEST:DENIED") << 0;
        QTest::newRow(n + " STAT") << stat << level << "STAT:STAT:DENIED" << 0;
    }
}

void tst_ScpiParser::verbsByLevel()
{
    QFETCH(QString, command);
    QFETCH(int, level);
    QFETCH(QString, reply);
    QFETCH(int, callCount);

    ScpiTestApi api;
    VNScpiParser parser(api);
    api.setUserLevel(level);
    QCOMPARE(parser.parse(command, 3), reply);
    QCOMPARE(api.calls.size(), callCount);
}

void tst_ScpiParser::statOnRemoteUnitParser()
{
    ScpiTestApi api;
    VNScpiParser parser(api);
    // STAT is refused by default; this switch makes the parser take in reported values through the
    // stat handlers.
    parser.setStatAccepted(true);
    // TIME takes three fields as its value. On the way to the value of BRIG the status word VALID
    // is skipped, so 7 is stored and not "VALID".
    parser.parse("STAT:SYS:TIME:12:00:00:DISP:BRIG:VALID:7", 3);
    QCOMPARE(api.calls, QStringList({"statTime 12:00:00", "stat display.brightness=7"}));

    api.calls.clear();
    // The echo of a SET is taken in the same way: 7 is the value, and the VALID after it is not
    // handed to a handler.
    parser.parse("STAT:SET:SYS:DISP:BRIG:7:VALID", 3);
    QCOMPARE(api.calls, QStringList({"stat display.brightness=7"}));

    // A reply holding a refusal takes nothing in.
    api.calls.clear();
    parser.parse("STAT:SYS:DISP:BRIG:7:INVALID", 3);
    parser.parse("STAT:SYS:DISP:BRIG:DENIED", 3);
    QVERIFY(api.calls.isEmpty());

    // The node level applies: SPIH needs ENG.
    parser.parse("STAT:SYS:SPIH:3", 3);
    QVERIFY(api.calls.isEmpty());
    // The same message now reaches the handler, so it was the user level that held it back above.
    api.setUserLevel(ENG);
    parser.parse("STAT:SYS:SPIH:3", 3);
    QCOMPARE(api.calls, QStringList({"stat spi.acq.ms=3"}));
}

void tst_ScpiParser::verbChangedMidWalkIsStillChecked()
{
    ScpiTestApi api;
    // DEV takes an action identifier, which idAction() turns into the verb of the running command,
    // so the rest of the walk runs under another verb than the one sent.
    VNScpiParser parser(api, "DEV(Action){UID{VAL(ScreenAttribute@dev.value)}}");
    api.setUserLevel(GUEST);
    // READ passes for a guest; the action identifier turns it into a SET.
    QCOMPARE(parser.parse("READ:DEV:SET:VAL:5", 3), QString("STAT:DEV:SET:VAL:5:DENIED"));
    QVERIFY(api.calls.isEmpty());
    api.setUserLevel(NORM);
    // At NORM the switched verb passes the check that refused GUEST, and VAL is set although the
    // command began with READ.
    QCOMPARE(parser.parse("READ:DEV:SET:VAL:5", 3), QString("STAT:DEV:SET:VAL:5:VALID"));
    QCOMPARE(api.calls, QStringList({"set dev.value=5"}));
    // ... and into a STAT, which this parser does not take.
    api.calls.clear();
    // The reply is the plain refusal of the verb, without the path walked so far.
    QCOMPARE(parser.parse("READ:DEV:STAT:VAL:5", 3), QString("STAT:STAT:DENIED"));
    QVERIFY(api.calls.isEmpty());
}

// Two parsers share one API object, and TEST reads the value back through a further parser.
// Neither the user level nor the parser binding may be left changed by that.
void tst_ScpiParser::testReadBackKeepsCallersApiObject()
{
    ScpiTestApi api;
    VNScpiParser first(api);
    VNScpiParser second(api);
    api.setUserLevel(GUEST);
    QCOMPARE(second.parse("TEST:SYS:TIME", 3), QString("12:00:00"));
    QCOMPARE(api.userLevel(), int(GUEST));
    QCOMPARE(first.parse("READ:SYS:TIME", 3), QString("STAT:SYS:TIME:12:00:00"));
    // The handler saw the parser that ran its command (the read-back parser,
    // then the first one); afterwards the object is bound as before.
    QCOMPARE(api.parsersSeen.size(), 2);
    QVERIFY(api.parsersSeen.at(0) != &first && api.parsersSeen.at(0) != &second);
    // The later READ must run with its own parser bound, not with one left over from the TEST
    // before it.
    QCOMPARE(api.parsersSeen.at(1), &first);
    QCOMPARE(api.parser(), nullptr);
}

// The three branches share the root name TEST and are merged below it. R, W and RW say which verbs
// a node takes, and the 3 before the ADMIN type demands ENG for SET while reading stays possible
// below that level.
void tst_ScpiParser::testTreeReplies()
{
    ScpiTestApi api;
    VNScpiParser parser(api, "TEST{READ(Test|R)}");
    parser.createBranch("TEST{WRITE(Test|W)}");
    parser.createBranch("TEST{ADMIN(3Test|RW)}");
    QCOMPARE(parser.parse("READ:TEST:READ", 3), QString("STAT:TEST:READ:TEST"));
    QCOMPARE(parser.parse("SET:TEST:READ:1", 3), QString("STAT:SET:TEST:READ:INVALID"));
    QCOMPARE(parser.parse("SET:TEST:WRITE:1", 3), QString("STAT:SET:TEST:WRITE:1:VALID"));
    QCOMPARE(parser.parse("READ:TEST:WRITE", 3), QString("STAT:TEST:WRITE::INVALID"));
    QCOMPARE(parser.parse("SET:TEST:ADMIN:1", 3), QString("STAT:SET:TEST:ADMIN:1:DENIED"));
    QCOMPARE(parser.parse("READ:TEST:ADMIN", 3), QString("STAT:TEST:ADMIN:TEST"));
    // The listing leaves out WRITE because that node cannot be read, and joins the other two under
    // one TEST.
    QCOMPARE(parser.parse("READ:TEST", 3), QString("STAT:TEST:READ:TEST:ADMIN:TEST"));
    api.setUserLevel(ENG);
    QCOMPARE(parser.parse("SET:TEST:ADMIN:1", 3), QString("STAT:SET:TEST:ADMIN:1:VALID"));
}

// split() reports whether the text matches the pattern: "x=12" has a word, an equals sign and
// digits, while "nothing" lacks the last two. The tree is built from the third argument, so node A
// can be found even with a null second argument.
void tst_ScpiParser::advancedParserSplits()
{
    VNAdvancedParser parser("(\\w+)=(\\d+)", nullptr, "A(Time)");
    QVERIFY(parser.split("x=12"));
    QVERIFY(!parser.split("nothing"));
    QVERIFY(parser.getNode("A"));
}

VN_TEST(tst_ScpiParser)
#include "tst_ScpiParser.moc"
