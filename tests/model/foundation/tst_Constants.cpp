// Spot checks of the program-wide constants where a wrong entry would change
// behaviour: the device look-up tables, the order of token lists (the index is
// the stored code), the numbered screen names and the number pattern.
#include <QRegularExpression>
#include <QtTest>

#include "VNConstants.h"
#include "testmain.h"

// Read by this file's own static initialisation: the constants must already
// exist then, whatever the link order.
static const QString s_patternAtStart = NUMBER_PATTERN;
// The null check covers a map pointer that is not yet set when this initialiser runs. The string
// then stays empty and availableToStaticInitialisers fails on its compare with "T", instead of the
// program ending before any test starts.
static const QString s_femtoAtStart =
    deviceTypeMap ? deviceTypeMap->value(QStringLiteral("femto")) : QString();

// QtTest runs the private slots and feeds each one the rows of the slot with the same name plus
// _data, so such a pair must keep matching names and the same column names and types.
class tst_Constants : public QObject
{
    Q_OBJECT

private slots:
    void deviceTypeMaps_data();
    void deviceTypeMaps();
    void deviceTypeMapsSize();
    void tokenListOrder();
    void screenNames();
    void numberPattern_data();
    void numberPattern();
    void specialNumbers();
    void availableToStaticInitialisers();
};

// The maps are chained: a token gives a flag, and the flag gives the device type, as in femto to T
// to TEMP. Tokens may share a flag, so the 15 rows hold 12 different flags; V, W and loop have no
// second step, which leaves the 9 entries that deviceTypeMapsSize expects.
void tst_Constants::deviceTypeMaps_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("devType");  // empty: no entry in devTypeMap

    QTest::newRow("temperature") << "temperature" << "T" << "TEMP";
    QTest::newRow("femto") << "femto" << "T" << "TEMP";
    QTest::newRow("pressure") << "pressure" << "P" << "PRES";
    QTest::newRow("tempPressure") << "tempPressure" << "P" << "PRES";
    QTest::newRow("heater") << "heater" << "H" << "HTR";
    QTest::newRow("htr_plus") << "htr_plus" << "H" << "HTR";
    QTest::newRow("flow") << "flow" << "F" << "FLW";
    QTest::newRow("gasflow") << "gasflow" << "G" << "AUX";
    QTest::newRow("digitalIO") << "digitalIO" << "D" << "DIO";
    QTest::newRow("levelmeter") << "levelmeter" << "L" << "LVL";
    QTest::newRow("shim") << "shim" << "S" << "SHIM";
    QTest::newRow("magnet") << "magnet" << "M" << "PSU";
    QTest::newRow("magnet vector") << "magnet vector" << "V" << "";
    QTest::newRow("spsu") << "spsu" << "W" << "";
    QTest::newRow("loop") << "loop" << "loop" << "";
}

void tst_Constants::deviceTypeMaps()
{
    QFETCH(QString, token);
    QFETCH(QString, flag);
    QFETCH(QString, devType);

    QVERIFY(deviceTypeMap != nullptr);
    QVERIFY(devTypeMap != nullptr);
    QVERIFY(deviceTypeMap->contains(token));
    const QString gotFlag = deviceTypeMap->value(token);
    QCOMPARE(gotFlag, flag);
    // value() gives an empty string for an absent key, so the next compare alone could not tell a
    // missing entry from one stored empty. This line requires that V, W and loop are really
    // absent.
    QCOMPARE(devTypeMap->contains(gotFlag), !devType.isEmpty());
    QCOMPARE(devTypeMap->value(gotFlag), devType);
}

void tst_Constants::deviceTypeMapsSize()
{
    // The sizes match the rows of deviceTypeMaps_data, so an entry added to either map fails here
    // until its row and these numbers follow.
    QCOMPARE(deviceTypeMap->size(), 15);
    QCOMPARE(devTypeMap->size(), 9);
    QVERIFY(!deviceTypeMap->contains(QStringLiteral("missing")));
}

void tst_Constants::tokenListOrder()
{
    // The two lists run in opposite order: index 1 is ON here but OFF in DIM_OPTIONS_TOKENS, so an
    // index from one must not be used with the other.
    QCOMPARE(ON_OFF_TOKENS, QStringList({"OFF", "ON"}));
    QCOMPARE(ON_OFF_TOKENS.at(1), G_ON);
    QCOMPARE(DIM_OPTIONS_TOKENS[0], QStringLiteral("ON"));
    QCOMPARE(DIM_OPTIONS_TOKENS[1], QStringLiteral("OFF"));
    QCOMPARE(REMOTE_COMM_TYPES,
             QStringList({"None", "Local", "Daxbus", "Ethernet", "USB", "GPIB"}));
    // Size and last entry together catch an entry added or dropped anywhere in the list, which
    // would shift the codes behind it.
    QCOMPARE(s_scriptTypes.size(), 40);
    QCOMPARE(s_scriptTypes.last(), QStringLiteral("Close Format"));

    // Copies made during start-up hold their source's value.
    QCOMPARE(G_ABSENT, QStringLiteral("None"));
    QCOMPARE(G_PRESENT, QStringLiteral("Present"));
    QCOMPARE(G_AMP, QStringLiteral("Amp"));
    QCOMPARE(G_TESLA, QStringLiteral("Tesla"));
    QCOMPARE(MAGNET_PSU_TOKENS[0], QStringLiteral("None"));
    QCOMPARE(G_RANDOM2.size(), 22);
}

void tst_Constants::screenNames()
{
    // The index counts from 0 but the number in the name from 1, so index 2 is "Home #3".
    QCOMPARE(HOME_SCREEN_NAMES[0], QStringLiteral("Home #1"));
    QCOMPARE(HOME_SCREEN_NAMES[1], QStringLiteral("Home #2"));
    QCOMPARE(HOME_SCREEN_NAMES[2], QStringLiteral("Home #3"));
    QCOMPARE(MAGNET_SCREEN_NAME, QStringLiteral("Magnet #1"));
    QCOMPARE(VECTOR_SCREEN_NAME, QStringLiteral("Vector #1"));
}

// The number column is what capture group 1 must hold, without the surrounding blanks. In a row
// that must not match it stays empty and is not compared.
void tst_Constants::numberPattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("number");

    QTest::newRow("signed exponent, blanks") << "  -1.5e+03  " << true << "-1.5e+03";
    QTest::newRow("inf") << "inf" << true << "inf";
    QTest::newRow("-inf") << "-inf" << true << "-inf";
    QTest::newRow("exponent without sign") << "1e3" << true << "1e3";
    QTest::newRow("leading dot") << ".5" << true << ".5";
    QTest::newRow("word") << "abc" << false << "";
}

void tst_Constants::numberPattern()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    QFETCH(QString, number);

    // The caret ties the match to the start of the text, so the pattern itself has to take the
    // leading blanks of "  -1.5e+03  " while group 1 leaves them out.
    static const QRegularExpression re(QStringLiteral("^") + NUMBER_PATTERN);
    QVERIFY(re.isValid());
    const QRegularExpressionMatch m = re.match(text);
    QCOMPARE(m.hasMatch(), matches);
    if (matches)
        QCOMPARE(m.captured(1), number);
}

void tst_Constants::specialNumbers()
{
    // qIsInf is also true for minus infinity, hence the second condition on the sign.
    QVERIFY(qIsInf(VNInfinity) && VNInfinity > 0);
    QCOMPARE(VNInfinity, QStringLiteral("inf").toDouble());
    // A NaN is unequal even to itself, so it can only be tested with qIsNaN.
    QVERIFY(qIsNaN(VNNaN));
    // The prefix patterns must compile.
    QVERIFY(QRegularExpression(s_sampleDecoder).isValid());
    QVERIFY(QRegularExpression(s_profileDecoder).isValid());
    // The group numbers are part of what is checked: a capturing bracket added before "10" would
    // move it from group 2 to 3 and break code that reads groups by number.
    const auto m = QRegularExpression(s_sampleDecoder).match(QStringLiteral("time(10): T1"));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(2), QStringLiteral("10"));
    const auto p = QRegularExpression(s_profileDecoder)
                       .match(QStringLiteral("file(log.csv<a@b>): x"));
    QVERIFY(p.hasMatch());
    QCOMPARE(p.captured(2), QStringLiteral("log.csv"));
    QCOMPARE(p.captured(4), QStringLiteral("a"));
    QCOMPARE(p.captured(6), QStringLiteral("b"));
}

void tst_Constants::availableToStaticInitialisers()
{
    // Checked before the compare, which would also pass if both strings were empty.
    QVERIFY(!s_patternAtStart.isEmpty());
    QCOMPARE(s_patternAtStart, NUMBER_PATTERN);
    QCOMPARE(s_femtoAtStart, QStringLiteral("T"));
}

VN_TEST(tst_Constants)
#include "tst_Constants.moc"
