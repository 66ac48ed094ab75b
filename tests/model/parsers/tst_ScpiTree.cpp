// Building command trees from descriptions, and both printed forms.
#include "ScpiTestApi.h"
#include "VNGlobals.h"
#include "testmain.h"

#include <QtTest>

using namespace VNModel;

// Checks that a text description becomes the expected tree of command nodes, and that a tree can
// be printed and read in again. Each case builds its own VNScpiParser over a ScpiTestApi, then
// looks nodes up by colon-separated path; QtTest pairs a slot with the _data slot of the same
// stem, which supplies its rows. The later cases grow a tree with createBranch, cut it with
// removeBranch and compare the two outputs of saveTree. A parser given no description starts with
// the system commands, and the global isDevVersion changes which of them it gets.
class tst_ScpiTree : public QObject
{
    Q_OBJECT
private slots:
    void grammar_data();
    void grammar();
    void levelAboveEngRefused_data();
    void levelAboveEngRefused();
    void functionName_data();
    void functionName();
    void sharedUpperNodes();
    void unclosedBraceLeavesNextDescriptionAtRoot();
    void getNodeAndRemoveBranch();
    void commandList();
    void descriptionFormReadsBack();
    void systemTrees();
};

// flags: R get, W set, I id, S stat, E echo off; "-" the node does not exist
void tst_ScpiTree::grammar_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("attribute");

    // Without a digit after the bracket a node has level 2, and without a number after @ its value
    // count is 1.
    QTest::newRow("plain children") << "TEST{CHILD1:CHILD2}" << "TEST:CHILD2" << "" << 2 << 1 << "";
    QTest::newRow("read only") << "TEST{READ(Test|R)}" << "TEST:READ" << "R" << 2 << 1 << "";
    QTest::newRow("write only") << "TEST{WRITE(Test|W)}" << "TEST:WRITE" << "W" << 2 << 1 << "";
    QTest::newRow("level 3") << "TEST{ADMIN(3Test|RW)}" << "TEST:ADMIN" << "RW" << 3 << 1 << "";
    // In @3SCPI the leading digits are the count and the rest is the attribute, so 3 and SCPI.
    // Time names no flags and still gets get, set and stat.
    QTest::newRow("all kinds, comment, count")
        << "SYS{TIME'Time hh mm ss'(Time@3SCPI)}" << "SYS:TIME" << "RWS" << 2 << 3 << "SCPI";
    // The letters differ between the two columns: S in the description yields set with echo off,
    // while S in the expected flags means stat.
    QTest::newRow("no echo") << "FILE{DATA(File|RS@SCPI)}" << "FILE:DATA" << "RWSE" << 2 << 1 << "SCPI";
    QTest::newRow("id and level 0") << "SYS{USER(0User@[NORM])}" << "SYS:USER" << "RI" << 0 << 1
                                    << "[NORM]";
    // The underscore stands for "no function", which keeps the attribute without handlers. The
    // next row leaves it out and therefore gets get, set and stat.
    QTest::newRow("no function, attribute") << "X{TEMP(_@T)}" << "X:TEMP" << "" << 2 << 1 << "T";
    QTest::newRow("attribute alone means DeviceAttribute")
        << "X{V(@gain)}" << "X:V" << "RWS" << 2 << 1 << "gain";
    QTest::newRow("negative count") << "SYS{CAT(Catalog@-1)}" << "SYS:CAT" << "RS" << 2 << -1 << "";
    // A function name that is not known removes the whole node instead of leaving one without
    // handlers.
    QTest::newRow("unknown function discarded") << "SYS{A(Nothing)}" << "SYS:A" << "-" << 0 << 0 << "";
    QTest::newRow("bar without flags discarded") << "SYS{A(Time|)}" << "SYS:A" << "-" << 0 << 0 << "";
    QTest::newRow("unclosed bracket is no function")
        << "SYS{A(Time@3}" << "SYS:A" << "" << 2 << 1 << "";
    // The second } has no open brace to match, so what follows it is not read: C is missing, while
    // A:B, made before that point, stays.
    QTest::newRow("closing past the root") << "A{B}}:C" << "C" << "-" << 0 << 0 << "";
    QTest::newRow("parent kept after closing past the root") << "A{B}}:C" << "A:B" << "" << 2 << 1 << "";
    QTest::newRow("parent discarded drops its children")
        << "A(Nothing){B(Time)}" << "A" << "-" << 0 << 0 << "";
    QTest::newRow("empty parts skipped") << "A{::B}" << "A:B" << "" << 2 << 1 << "";
}

void tst_ScpiTree::grammar()
{
    QFETCH(QString, description);
    QFETCH(QString, path);
    QFETCH(QString, flags);
    QFETCH(int, level);
    QFETCH(int, count);
    QFETCH(QString, attribute);

    ScpiTestApi api;
    // Building the parser already reads the description. The api is declared first, so it is
    // destroyed after the parser that was given it.
    VNScpiParser parser(api, description);
    VNScpiItem* node = parser.getNode(path);
    // Rows with "-" end here, so their level, count and attribute are placeholders that are not
    // compared.
    if (flags == "-") {
        QVERIFY(!node);
        return;
    }
    QVERIFY(node);
    // Letters are appended in the fixed order R, W, I, S, E and compared as one string, so a new
    // row must list its flags in that order.
    QString got;
    if (node->hasGet())
        got += 'R';
    if (node->hasSet())
        got += 'W';
    if (node->hasId())
        got += 'I';
    if (node->hasStat())
        got += 'S';
    if (!node->echo())
        got += 'E';
    QCOMPARE(got, flags);
    QCOMPARE(int(node->userLevel()), level);
    QCOMPARE(node->valueCount(), count);
    QCOMPARE(node->attributeName(), attribute);
}

// A level digit above ENG is a grammar error: the node is not made (nor
// anything below it), its siblings are, and the error names where the digit is.
void tst_ScpiTree::levelAboveEngRefused_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("position");
    // Positions count characters from 0: in TEST{ADMIN(7 the bracket is character 10 and the digit
    // 11.
    QTest::newRow("level 7 under a parent") << "TEST{ADMIN(7Test|RW)}" << "TEST:ADMIN" << "TEST" << 11;
    QTest::newRow("level 4 after a sibling") << "SYS{A(Time):B(4Time)}" << "SYS:B" << "SYS:A" << 14;
    QTest::newRow("level 9 parent drops its children") << "X(9Time){C}:Y" << "X" << "" << 2;
}

void tst_ScpiTree::levelAboveEngRefused()
{
    QFETCH(QString, description);
    QFETCH(QString, refused);
    QFETCH(QString, kept);
    QFETCH(int, position);
    ScpiTestApi api;
    // Must come before the parser is built, since the warning is issued while the description is
    // read. QtTest also fails the case if the announced message does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("above ENG"));
    VNScpiParser parser(api, description);
    QVERIFY(!parser.getNode(refused));
    // An empty path finds no node, so a row that names no surviving node has to skip this check.
    if (!kept.isEmpty())
        QVERIFY(parser.getNode(kept));
    // The blank after %1 ends the number; without it an expected position 2 would also accept 21.
    QVERIFY2(parser.grammarError().contains(QString("above ENG at position %1 ").arg(position)),
             qPrintable(parser.grammarError()));
    // Nothing out of range reaches the written tree.
    QVERIFY(!parser.saveTree(true).contains(QRegularExpression("\\([4-9]")));
    // A good description after a refused one clears the error, and digit 3 is still accepted
    // because it equals ENG.
    parser.createBranch("OK{N(3Time)}");
    QVERIFY(parser.grammarError().isEmpty());
    QCOMPARE(int(parser.getNode("OK:N")->userLevel()), int(ENG));
}

// The expected names show what getFunctionName leaves out: the level digit, the comment, stat, the
// no-echo mark and a count of 1. A count other than 1 is written, so Reset@0 gives Reset|W@0.
void tst_ScpiTree::functionName_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("catalog") << "SYS{CAT(Catalog@-1)}" << "SYS:CAT" << "Catalog|R@-1";
    QTest::newRow("no echo not rendered") << "F{DATA(File|RS@SCPI)}" << "F:DATA" << "File|RW@SCPI";
    QTest::newRow("attribute only") << "X{TEMP(_@T)}" << "X:TEMP" << "@T";
    QTest::newRow("id first") << "SYS{USER(0User@[NORM])}" << "SYS:USER" << "User|RI@[NORM]";
    QTest::newRow("count 0") << "SYS{RST(Reset@0)}" << "SYS:RST" << "Reset|W@0";
    QTest::newRow("plain") << "SYS{MAN}" << "SYS:MAN" << "";
}

void tst_ScpiTree::functionName()
{
    QFETCH(QString, description);
    QFETCH(QString, path);
    QFETCH(QString, name);
    ScpiTestApi api;
    VNScpiParser parser(api, description);
    // QVERIFY leaves the function on failure, so the next line does not dereference a null node.
    QVERIFY(parser.getNode(path));
    QCOMPARE(parser.getNode(path)->getFunctionName(&api), name);
}

void tst_ScpiTree::sharedUpperNodes()
{
    ScpiTestApi api;
    VNScpiParser parser(api, "SYS{MAN{HVER(MainBoardRevision|R)}}");
    // Kept to prove that later descriptions join the existing SYS node instead of replacing it
    // with a new one.
    VNScpiItem* sys = parser.getNode("SYS");
    parser.createBranch("SYS{DISP{BRIG(ScreenAttribute@display.brightness)}}");
    parser.createBranch("SYS{MAN{HVER(Time)}}");  // repeated: changes nothing
    QCOMPARE(parser.getNode("SYS"), sys);
    // MAN and DISP. A second MAN made by the repeated description would raise this to 3.
    QCOMPARE(sys->children().size(), 2);
    QVERIFY(parser.getNode("SYS:DISP:BRIG"));
    // Time without flags would have brought set with it, so its absence shows that the first
    // definition was kept.
    QVERIFY(!parser.getNode("SYS:MAN:HVER")->hasSet());
    QCOMPARE(parser.getNode("SYS:MAN:HVER")->getCommand(), QString("SYS:MAN:HVER"));
    QCOMPARE(parser.root()->getCommand(), QString("ROOT"));
}

void tst_ScpiTree::unclosedBraceLeavesNextDescriptionAtRoot()
{
    ScpiTestApi api;
    // Two braces open and one closes: the } ends UID and leaves SIG open when the text runs out.
    VNScpiParser parser(api, "SIG(Signal){UID{NAME(3SignalName|R):DESC(3SignalDesc):Value(3SignalValue)}");
    for (const char* path : {"SIG", "SIG:UID", "SIG:UID:NAME", "SIG:UID:DESC", "SIG:UID:Value"})
        QVERIFY2(parser.getNode(path), path);
    QCOMPARE(int(parser.getNode("SIG:UID:Value")->userLevel()), 3);
    // Had the open SIG level been carried over, NEXT would become SIG:NEXT. Reading starts at the
    // root for each description.
    parser.createBranch("NEXT(Time)");
    QVERIFY(parser.getNode("NEXT"));
    QVERIFY(!parser.getNode("SIG:NEXT"));
}

void tst_ScpiTree::getNodeAndRemoveBranch()
{
    ScpiTestApi api;
    VNScpiParser parser(api, "A{B{C(Time)}:D(Time)}");
    // An empty path gives null and not the root; a trailing colon or an unknown middle part also
    // finds nothing.
    QVERIFY(!parser.getNode(""));
    QVERIFY(!parser.getNode("A:"));
    QVERIFY(!parser.getNode("A:X:C"));
    parser.removeBranch(parser.getNode("A:B"));
    QVERIFY(!parser.getNode("A:B"));
    QVERIFY(!parser.getNode("A:B:C"));
    QVERIFY(parser.getNode("A:D"));
    // Reading a removed node is answered with STAT, the path asked for and INVALID.
    QCOMPARE(parser.parse("READ:A:B", 3), QString("STAT:A:B:INVALID"));
}

void tst_ScpiTree::commandList()
{
    ScpiTestApi api;
    VNScpiParser parser(api);
    // One line per command: six path columns, blank where the path is shorter, then the access
    // letters. SYS:TIME fills two columns and leaves four blank. Stat is not shown.
    const QStringList lines = parser.saveTree(false).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.contains("SYS,MAN,HVER, , , ,R"));
    QVERIFY(lines.contains("SYS,TIME, , , , ,RW"));
    QVERIFY(lines.contains("FILE,UID,DATA, , , ,RW"));
    QVERIFY(lines.contains("SYS,GUI,CHAN,C17, , ,RW"));
    // Root children are left out even with handlers; so are nodes without get or set.
    QVERIFY(!lines.contains("FILE, , , , , ,R"));
    // A blank third column would be a line for SYS:MAN itself, which has neither get nor set. Its
    // children have a name there and do not match.
    for (const QString& line : lines)
        QVERIFY2(!line.startsWith("SYS,MAN, "), qPrintable(line));
    // Given a node, the output covers the commands below it, still with their full path from the
    // root.
    QCOMPARE(parser.saveTree(false, parser.getNode("SYS:MAN")),
             QString("SYS,MAN,HVER, , , ,R\nSYS,MAN,FVER, , , ,R\nSYS,MAN,SERL, , , ,R\n"));
}

void tst_ScpiTree::descriptionFormReadsBack()
{
    ScpiTestApi api;
    VNScpiParser parser(api);
    // This form spells out defaults: a function described without flags is written with them, as
    // in Time|RW.
    const QString text = parser.saveTree(true);
    QVERIFY(text.contains("\nSYS\n{\n  MAN\n  {\n    HVER(MainBoardRevision|R):"));
    QVERIFY(text.contains("LOCK(3ScreenLock|W@List[OFF,SOFT,ON])"));
    QVERIFY(text.contains("TIME'Time hh mm ss'(Time|RW@3SCPI)"));

    // A node with an attribute and no handlers keeps none when read back.
    parser.createBranch("X{TEMP(_@T):V(@gain(Kelvin))}");
    const QString withAttributes = parser.saveTree(true);
    // The underscore has to be written: TEMP(@T) would read back as a DeviceAttribute node with
    // get and set.
    QVERIFY(withAttributes.contains("TEMP(_@T)"));

    ScpiTestApi other;
    // A parser without a description would bring the system commands along, so a throwaway node is
    // given and removed to start from an empty tree.
    VNScpiParser copy(other, "EMPTY");
    copy.removeBranch(copy.getNode("EMPTY"));
    copy.createBranches(withAttributes);
    // The command list and the description text are both compared, so a difference that one form
    // does not show can still appear in the other.
    QCOMPARE(copy.saveTree(false), parser.saveTree(false));
    QCOMPARE(copy.saveTree(true), withAttributes);
    QVERIFY(!copy.getNode("X:TEMP")->hasGet());
}

void tst_ScpiTree::systemTrees()
{
    ScpiTestApi api;
    VNScpiParser parser(api);
    // The function column holds the text of getFunctionName, not the description the node was made
    // from.
    struct Node {
        const char* path;
        const char* function;
        int level;
    };
    const Node nodes[] = {
        {"SYS:MAN:FVER", "SoftwareVersion|R", 2}, {"SYS:USER:UID", "UserName|W@0", 0},
        {"SYS:PASS", "Password|RW@SCPI", 2},      {"SYS:RAM", "FreeDiskSpace|R@RAM", 2},
        {"SYS:RUN", "Command|W", 2},              {"SYS:ALRM", "Alarms|R", 2},
        {"SYS:SPIH", "ScreenAttribute|RW@spi.acq.ms", 3},
        {"SYS:GUI:CHAN:C7", "ScreenAttribute|RW@channel.7", 2},
        {"SYS:RS232:FLOW", "ScreenAttribute|RW@rs232.flow", 2},
        {"FILE", "Filename|I", 2},                {"FILE:UID:ADD", "FileAddress|I@SCPI", 2},
        {"FILE:UID:LIST", "FileList|R@SCPI", 2},
    };
    for (const Node& n : nodes) {
        VNScpiItem* item = parser.getNode(n.path);
        QVERIFY2(item, n.path);
        QCOMPARE(item->getFunctionName(&api), QString(n.function));
        QCOMPARE(int(item->userLevel()), n.level);
    }
    // The channels end at C17.
    QVERIFY(!parser.getNode("SYS:GUI:CHAN:C18"));
    QVERIFY(!parser.getNode("SIG"));
    QCOMPARE(parser.getNode("SYS:DISP:DIMT")->comment(), QString("Enter seconds"));

    // The flag is read while the tree is built, so it is set only around this constructor. It is
    // put back before the check below, because a failing QVERIFY returns at once and would leave
    // it set for later code.
    isDevVersion = true;
    ScpiTestApi devApi;
    VNScpiParser dev(devApi);
    isDevVersion = false;
    QVERIFY(dev.getNode("SIG:UID:Value"));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
VN_TEST(tst_ScpiTree)
#include "tst_ScpiTree.moc"
