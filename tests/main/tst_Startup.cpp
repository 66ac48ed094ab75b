// Reading the command line and the style-sheet colours.
#include "VNDebug.h"
#include "VNStartup.h"
#include "testmain.h"

#include <QtTest>

using VNStartup::Action;

// Checks the VNStartup functions that read an argument list or a style sheet, calling them
// directly without starting the program. The tests with a "_data" partner are table driven: Qt
// Test runs the partner first, then calls the test once per row, and QFETCH takes the row's values
// by column name, so names and types must agree in both. The argument lists carry the program name
// at index 0, as a real command line does. State is shared in one place, the global isDebug flags,
// which debugBlocks() sets and puts back for the next row.
class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void helpOnlyAlone();
    void debugBlocks_data();
    void debugBlocks();
    void firstPass_data();
    void firstPass();
    void secondPassCollectsTestNames();
    void warpFactorChecked_data();
    void warpFactorChecked();
    void unknownOption_data();
    void unknownOption();
    void colours_data();
    void colours();
};

// Help is asked for by "-h" as the sole argument and in lower case; with "-sim" beside it the same
// "-h" does not count.
void tst_Startup::helpOnlyAlone()
{
    QVERIFY(VNStartup::isHelpRequest({"calvane", "-h"}));
    QVERIFY(!VNStartup::isHelpRequest({"calvane", "-h", "-sim"}));
    QVERIFY(!VNStartup::isHelpRequest({"calvane", "-H"}));
}

void tst_Startup::debugBlocks_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QList<unsigned>>("blocks");

    QTest::newRow("none") << QStringList{"calvane", "-sim"} << false << QList<unsigned>{};
    QTest::newRow("alone") << QStringList{"calvane", "-debug"} << true << QList<unsigned>{};
    QTest::newRow("3 and 12") << QStringList{"calvane", "-debug", "3", "12", "-sim"} << false
                              << QList<unsigned>{3, 12};
    // A number out of range is still taken as an argument of "-debug", so the option does not
    // count as bare: neither all blocks nor any single one is switched.
    QTest::newRow("20 switches nothing") << QStringList{"calvane", "-debug", "20"} << false
                                         << QList<unsigned>{};
    QTest::newRow("negative switches nothing") << QStringList{"calvane", "-debug", "-1"} << false
                                               << QList<unsigned>{};
    // The two results are independent: the bare "-debug" sets "all", while the 3 read before it
    // stays in the list.
    QTest::newRow("3 then bare") << QStringList{"calvane", "-debug", "3", "-debug"} << true
                                 << QList<unsigned>{3};
    // The last "-debug" decides "all": the first is bare and sets it, the second has the number 5
    // and takes it back.
    QTest::newRow("bare then 5") << QStringList{"calvane", "-debug", "-debug", "5"} << false
                                 << QList<unsigned>{5};
    // The first argument that is no number ends the list, so the 2 after "x" is not read as a
    // block.
    QTest::newRow("word ends list") << QStringList{"calvane", "-debug", "1", "x", "2"} << false
                                    << QList<unsigned>{1};
    QTest::newRow("case matters") << QStringList{"calvane", "-Debug"} << false << QList<unsigned>{};
}

void tst_Startup::debugBlocks()
{
    QFETCH(QStringList, args);
    QFETCH(bool, all);
    QFETCH(QList<unsigned>, blocks);
    bool gotAll = false;
    QCOMPARE(VNStartup::debugBlocks(args, &gotAll), blocks);
    QCOMPARE(gotAll, all);

    // The same arguments now go through the global flags. In the row "3 then bare" all of them
    // must be on, although the list holds just 3.
    VNStartup::applyDebugOption(args);
    for (unsigned b = 0; b < DBG_BLOCK_COUNT; ++b)
        QCOMPARE(isDebug[b], all || blocks.contains(b));
    // Without "-debug" the flags go off again, so blocks 3 and 12 of one row cannot show up in the
    // next, where each flag is compared.
    VNStartup::applyDebugOption({"calvane"});
}

// Test columns are stored by metatype. The declaration has to stand at namespace scope, ahead of
// the first addColumn() that uses the type.
Q_DECLARE_METATYPE(QList<Action::Kind>)

void tst_Startup::firstPass_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<Action::Kind>>("kinds");
    // In a row that ends in Warp, 0 means that no factor was read; where the last action is
    // neither Warp nor TestFlash, the number is not compared.
    QTest::addColumn<qint64>("number");  // of the last action

    QTest::newRow("warp 5") << QStringList{"calvane", "-warp", "5"}
                            << QList<Action::Kind>{Action::Warp} << qint64(5);
    // The first pass does not refuse a word: it reports Warp without a number. Refusing is left to
    // commandLineError(), see warpFactorChecked().
    QTest::newRow("warp word keeps factor") << QStringList{"calvane", "-warp", "fast"}
                                            << QList<Action::Kind>{Action::Warp} << qint64(0);
    // "-testFlash" takes the next argument whatever it is: "-sim" is used up as an unreadable
    // count, which gives 1, and no Sim action follows.
    QTest::newRow("testFlash consumes -sim") << QStringList{"calvane", "-testFlash", "-sim"}
                                             << QList<Action::Kind>{Action::TestFlash} << qint64(1);
    QTest::newRow("testFlash count") << QStringList{"calvane", "-dev", "-testFlash", "3", "-sim"}
                                     << QList<Action::Kind>{Action::Dev, Action::TestFlash, Action::Sim}
                                     << qint64(0);
    // Nothing after "-warp" is read in this pass, so "-sim" and "-dev" yield no action here.
    QTest::newRow("pass ends at warp") << QStringList{"calvane", "-warp", "-sim", "-dev"}
                                       << QList<Action::Kind>{Action::Warp} << qint64(0);
    QTest::newRow("repeated") << QStringList{"calvane", "-sim", "-sim"}
                              << QList<Action::Kind>{Action::Sim, Action::Sim} << qint64(0);
}

void tst_Startup::firstPass()
{
    QFETCH(QStringList, args);
    QFETCH(QList<Action::Kind>, kinds);
    QFETCH(qint64, number);

    const QList<Action> actions = VNStartup::firstPass(args);
    QList<Action::Kind> got;
    for (const Action& a : actions)
        got << a.kind;
    // Comparing the kinds first also protects the calls of last() below, which need a list that is
    // not empty: each row expects at least one action.
    QCOMPARE(got, kinds);
    if (actions.last().kind == Action::TestFlash)
        QCOMPARE(actions.last().number, number);
    if (actions.last().kind == Action::Warp) {
        QCOMPARE(actions.last().hasNumber, number != 0);
        if (number)
            QCOMPARE(actions.last().number, number);
    }
    // The table's row with a count ends in Sim, so its 3 is not compared there; it is checked
    // here.
    const QList<Action> flash = VNStartup::firstPass({"calvane", "-testFlash", "3"});
    QCOMPARE(flash.first().number, qint64(3));
}

void tst_Startup::secondPassCollectsTestNames()
{
    // "-sim" yields no action in this pass. The names after "-test" run up to the next option, so
    // A and B belong to it and "-html" starts an action of its own.
    QList<Action> a = VNStartup::secondPass({"calvane", "-sim", "-test", "A", "B", "-html", "-eng", "-warp"});
    QCOMPARE(a.size(), 4);
    QCOMPARE(a[0].kind, Action::Test);
    QCOMPARE(a[0].names, (QStringList{"A", "B"}));
    QCOMPARE(a[1].kind, Action::Html);
    QCOMPARE(a[2].kind, Action::Eng);
    QCOMPARE(a[3].kind, Action::Warp);

    a = VNStartup::secondPass({"calvane", "-test"});
    QCOMPARE(a.size(), 1);
    QVERIFY(a[0].names.isEmpty());
}

// A "-warp" factor that is no whole number from 1 to the largest is refused
// (run at 20 instead, "-warp abc" or "-warp 1e9" would run otherwise than
// asked); "-warp" before another option, or last, takes the default.
void tst_Startup::warpFactorChecked_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("refused");
    QTest::newRow("1000") << QStringList{"calvane", "-sim", "-warp", "1000"} << false;
    // The upper limit is inclusive.
    QTest::newRow("the largest") << QStringList{"calvane", "-warp", "100000"} << false;
    QTest::newRow("no factor, an option after") << QStringList{"calvane", "-warp", "-test", "All"} << false;
    QTest::newRow("no factor, last") << QStringList{"calvane", "-sim", "-warp"} << false;
    QTest::newRow("a word") << QStringList{"calvane", "-warp", "abc"} << true;
    QTest::newRow("an exponent") << QStringList{"calvane", "-warp", "1e9"} << true;
    QTest::newRow("beyond the largest") << QStringList{"calvane", "-warp", "1000000000"} << true;
    QTest::newRow("zero") << QStringList{"calvane", "-warp", "0"} << true;
    QTest::newRow("a negative") << QStringList{"calvane", "-sim", "-warp", "-5"} << true;
    // A negative number is judged as a factor, not taken for an option that follows a bare
    // "-warp".
    QTest::newRow("a negative fraction") << QStringList{"calvane", "-warp", "-0.5", "-test", "All"} << true;
    // The check does not stop at the first "-warp": 5 passes, then "fast" is refused.
    QTest::newRow("a second -warp") << QStringList{"calvane", "-warp", "5", "-test", "A", "-warp", "fast"} << true;
}

void tst_Startup::warpFactorChecked()
{
    QFETCH(QStringList, args);
    QFETCH(bool, refused);
    // An empty string means that the command line is accepted.
    const QString error = VNStartup::commandLineError(args);
    QCOMPARE(!error.isEmpty(), refused);
    if (refused)
        QVERIFY2(error.startsWith(QStringLiteral("-warp ")) && error.contains(QStringLiteral("whole number")),
                 qPrintable(error));
}

// An argument with a dash that is no option is named; the arguments of
// "-debug", "-testFlash" and "-warp" are theirs, whatever they look like,
// and words without a dash are not looked at.
void tst_Startup::unknownOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("unknown");
    QTest::newRow("--help") << QStringList{"calvane", "--help"} << "--help";
    QTest::newRow("-help") << QStringList{"calvane", "-help"} << "-help";
    QTest::newRow("-H after -sim") << QStringList{"calvane", "-sim", "-H"} << "-H";
    QTest::newRow("a lone dash") << QStringList{"calvane", "-"} << "-";
    // The 3 belongs to "-debug"; "-x" is no number, so it ends the block list and is judged as an
    // option.
    QTest::newRow("after debug blocks") << QStringList{"calvane", "-debug", "3", "-x"} << "-x";
    QTest::newRow("the first of two") << QStringList{"calvane", "-sim", "-y", "--z"} << "-y";
    QTest::newRow("every option") << QStringList{"calvane", "-h", "-debug", "-dev", "-sim", "-psuLine", "-test", "-html", "-eng"}
                                  << "";
    QTest::newRow("a negative block") << QStringList{"calvane", "-debug", "-3", "2", "-sim"} << "";
    QTest::newRow("-testFlash takes the next") << QStringList{"calvane", "-testFlash", "-sim"} << "";
    // Known here does not mean valid: the same "-5" is refused as a factor by commandLineError().
    QTest::newRow("-warp takes a number") << QStringList{"calvane", "-warp", "-5"} << "";
    QTest::newRow("test names and words") << QStringList{"calvane", "-test", "TestFormat", "!Varnix", "word"} << "";
    // Unlike "-testFlash", "-warp" takes the next argument just when it is a number, so "-fast" is
    // left to be judged as an option.
    QTest::newRow("-warp takes no word") << QStringList{"calvane", "-warp", "-fast"} << "-fast";
}

void tst_Startup::unknownOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, unknown);
    QCOMPARE(VNStartup::unknownOption(args), unknown);
}

void tst_Startup::colours_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("foreground");

    // Finding "color" inside "background-color" would show here: that declaration comes later, and
    // the foreground would turn out navy instead of yellow.
    QTest::newRow("star rule") << "QLabel { color: red; }\n* { color: yellow; background-color: navy; }"
                               << QColor("navy") << QColor("yellow");
    // The rule sets no background, so black stays.
    QTest::newRow("later wins") << "*{color:red;color: green}" << QColor(Qt::black) << QColor("green");
    QTest::newRow("no star rule") << "QWidget { color: yellow; }" << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("empty") << "" << QColor(Qt::black) << QColor(Qt::white);
}

void tst_Startup::colours()
{
    QFETCH(QString, css);
    QFETCH(QColor, background);
    QFETCH(QColor, foreground);
    // These are the defaults the caller supplies; a colour that the "*" rule does not set must
    // come back unchanged.
    QColor bg(Qt::black), fg(Qt::white);
    VNStartup::deriveDefaultColours(css, &bg, &fg);
    QCOMPARE(bg, background);
    QCOMPARE(fg, foreground);
}

VN_TEST(tst_Startup)
#include "tst_Startup.moc"
