// Value definition text: heads and HAL parts read into a value and printed
// back (and read back again to the same value), error positions, escapes,
// data patterns, derived formats, descriptions, the derived texts (access
// letters, input mask, sample inputs), the code editor's scan of an
// attribute line, and a definition line driving the file HAL of a fake card
// tree.
#include "testmain.h"

#include "VNAttribute.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNFormat.h"
#include "VNFullFormat.h"
#include "VNFullHal.h"
#include "VNList.h"
#include "VNScriptLocator.h"
#include "VNSignalHal.h"
#include "VNUnits.h"
#include "VNValue.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

// A concrete value that records what reaches updateValue and updateData.
class Value : public VNValue
{
public:
    explicit Value(const QString& name = QStringLiteral("v"), VNSignalHal* hal = nullptr)
        : VNValue(nullptr, name, hal, true, 0)
    {
    }
    int updateData(const QString& text) override
    {
        // Recorded before the base class sees it, so the list also holds texts that the base class
        // might not take over as a value.
        data << text;
        return VNValue::updateData(text);
    }
    QStringList data;
};

// Formats of these tests use variable types of their own, so that they do
// not show up among the built-in formats of a registered type.
constexpr VariableTypes_t TestUnitsType = VariableTypes_t(9201);
constexpr VariableTypes_t TestListType = VariableTypes_t(9202);

// Shown value = value * 1000: "{0,5}" is 0 to 0.005 in base units.
VNFormat* milli()
{
    // Registered once and found by name afterwards. The tests compare format pointers, so each
    // call has to return the same object.
    if (VNFormat* f = VNFormat::getFormat(QStringLiteral("tstDefMilli"), nullptr))
        return f;
    return VNUnits::addUnits(TestUnitsType, QStringLiteral("tstDefMilli"), QStringLiteral("tdm"), 1000, 0);
}

VNFormat* switchList()
{
    // Static because addList gets a pointer to the list, which has to remain valid after this
    // function returns.
    static const QStringList items{QStringLiteral("OFF"), QStringLiteral("ON")};
    if (VNFormat* f = VNFormat::getFormat(QStringLiteral("tstDefSwitch"), nullptr))
        return f;
    return VNList::addList(TestListType, QStringLiteral("tstDefSwitch"), QString(), &items);
}

// A HAL registered under a name, storing what is written.
class NamedHal : public VNSignalHal
{
public:
    explicit NamedHal(const QString& name) : VNSignalHal(nullptr, SIGNAL_HAL_NONE)
    {
        // A definition line refers to a HAL by its object name, so the name is set before the HAL
        // is registered.
        setObjectName(name);
        registerHal();
    }
    double getValue(const QString& key, SignalHalFormat_t) override
    {
        bool ok = false;
        // A key that was never written yields an empty string, which is no number, so it reads as
        // NaN instead of 0.
        const double x = store.value(key).toDouble(&ok);
        return ok ? x : VNNaN;
    }
    bool setValue(const QString& key, double value, SignalHalFormat_t) override
    {
        store[key] = QString::number(value, 'g', 10);
        return true;
    }
    QString getValueString(const QString& key, SignalHalFormat_t) override { return store.value(key); }
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t) override
    {
        store[key] = text;
        return true;
    }
    QMap<QString, QString> store;
};

QString patternOf(const VNValue& v)
{
    // A value without a pattern gives an empty string, which lets the data rows write "" for "no
    // pattern".
    return v.getDataPattern() ? v.getDataPattern()->pattern() : QString();
}

} // namespace

class tst_ValueDefinition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heads_data();
    void heads();
    void headErrors_data();
    void headErrors();
    void derivedFormats();
    void halParts_data();
    void halParts();
    void halPartErrors_data();
    void halPartErrors();
    void escapes_data();
    void escapes();
    void enclosedTerms();
    void dataPattern();
    void descriptions_data();
    void descriptions();
    void accessAndMask();
    void sampleInputs_data();
    void sampleInputs();
    void scriptTypes();
    void fileHalThroughDefinition();
};

void tst_ValueDefinition::initTestCase()
{
    // The heads and HAL parts below name these two formats only in their text, so both have to be
    // registered before the first line is read.
    QVERIFY(milli());
    QVERIFY(switchList());
}

// ---- Heads -------------------------------------------------------------------------------

void tst_ValueDefinition::heads_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("printed");

    const double inf = VNInfinity;
    QTest::newRow("float with everything") << "(Float2|R{0,100}*2+1)" << 0x1202 << "" << 0.0 << 100.0 << 2.0
                                           << 1.0 << "(Float2|RF{0,100}*2+1)";
    QTest::newRow("integer") << "(Integer)" << 0x100 << "" << -inf << inf << 1.0 << 0.0 << "(Integer|I)";
    QTest::newRow("string") << "(String)" << 0 << "" << -inf << inf << 1.0 << 0.0 << "(String)";
    QTest::newRow("floatint") << "(FloatInt)" << 0x300 << "" << -inf << inf << 1.0 << 0.0 << "(FloatInt|IF)";
    // The "+" introduces the offset and "-5" is its number. A bare minus works only behind a
    // scale, as in "*1-5", and both forms print as "+-5".
    QTest::newRow("offset after +-") << "(Float+-5)" << 0x200 << "" << -inf << inf << 1.0 << -5.0 << "(Float|F+-5)";
    QTest::newRow("offset after *1-") << "(Float*1-5)" << 0x200 << "" << -inf << inf << 1.0 << -5.0
                                      << "(Float|F+-5)";
    // The "-" belongs to the type name, which is then no number type.
    QTest::newRow("no number type") << "(Float-5)" << 0x205 << "" << -inf << inf << 1.0 << 0.0 << "(5)";
    QTest::newRow("open minimum") << "(Float{,10})" << 0x200 << "" << -inf << 10.0 << 1.0 << 0.0
                                  << "(Float|F{-inf,10})";
    // Limits are written in the unit the format shows and stored in base units: 5 divided by the
    // factor 1000 is 0.005. Printing multiplies again, so the text comes back as "{0,5}".
    QTest::newRow("display limits") << "(tstDefMilli{0,5})" << 0x200 << "tstDefMilli" << 0.0 << 0.005 << 1.0
                                    << 0.0 << "(tstDefMilli{0,5})";
    // The list format brings the integer flag with it: 0x2000 for W and 0x100 for the list make
    // 0x2100. With a named format the type letter is printed only where it differs from the
    // format's own, as in the row where a unit is replaced by an integer.
    QTest::newRow("list format") << "(tstDefSwitch|W)" << 0x2100 << "tstDefSwitch" << -inf << inf << 1.0 << 0.0
                                 << "(tstDefSwitch|W)";
    QTest::newRow("letters in any order") << "(Integer|HWF)" << 0x2700 << "" << -inf << inf << 1.0 << 0.0
                                          << "(FloatInt|WIFH)";
    QTest::newRow("unit replaced by integer") << "(tstDefMilli|I)" << 0x100 << "tstDefMilli" << -inf << inf
                                              << 1.0 << 0.0 << "(tstDefMilli|I)";
    // Scales print without an exponent sign, which would read as an offset.
    QTest::newRow("small scale") << "(Float*0.00001)" << 0x200 << "" << -inf << inf << 1e-5 << 0.0
                                 << "(Float|F*0.00001)";
    // Printed as "1.5e+10", the scale would be read back as 1.5e followed by an offset of 10,
    // hence "1.5e10". The offset comes last, and its "e-07" is kept.
    QTest::newRow("large scale") << "(Float*1.5e10+1e-7)" << 0x200 << "" << -inf << inf << 1.5e10 << 1e-7
                                 << "(Float|F*1.5e10+1e-07)";
    // The digits go into the low byte of the flags, so 300 becomes 300 - 256 = 44, which is 0x2c.
    QTest::newRow("precision wraps at 8 bits") << "(Float300)" << 0x22c << "" << -inf << inf << 1.0 << 0.0
                                               << "(Float44|F)";
}

void tst_ValueDefinition::heads()
{
    QFETCH(QString, head);
    QFETCH(int, flags);
    QFETCH(QString, format);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(QString, printed);

    // Read behind some text: positions are indexes into the whole line.
    const QString line = QStringLiteral("name") + head + QStringLiteral("=1");
    Value v;
    // The result is the index behind the closing parenthesis, counted from the start of the line:
    // "(Integer)" has 9 characters and begins at 4, so 13 is returned. The "=1" shows that reading
    // stops there.
    QCOMPARE(v.decodeFormat(line, 4), 4 + int(head.size()));
    QCOMPARE(v.getFlags(), flags);
    QCOMPARE(v.getFormat() ? v.getFormat()->getName() : QString(), format);
    QCOMPARE(v.getMinimum(), minimum);
    QCOMPARE(v.getMaximum(), maximum);
    QCOMPARE(v.getScale(), scale);
    QCOMPARE(v.getOffset(), offset);
    QCOMPARE(v.encodeFormat(), printed);

    // The print reads back to the same head.
    Value back;
    // Only the printed text is passed on, so whatever the print leaves out would show here. The
    // formats are compared by pointer because a registered format is shared by both values.
    QCOMPARE(back.decodeFormat(printed, 0), int(printed.size()));
    QCOMPARE(back.getFlags(), flags);
    QCOMPARE(back.getFormat(), v.getFormat());
    QCOMPARE(back.getMinimum(), minimum);
    QCOMPARE(back.getMaximum(), maximum);
    QCOMPARE(back.getScale(), scale);
    QCOMPARE(back.getOffset(), offset);
    QCOMPARE(back.encodeFormat(), printed);
}

void tst_ValueDefinition::headErrors_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("flags");
    QTest::addColumn<double>("minimum");

    // Without a "(" at the position, that position comes back unchanged, so a result equal to the
    // start means that nothing was read. The flags 0x55 and the minimum 7 are what headErrors sets
    // beforehand.
    QTest::newRow("no head") << "x=1" << 0 << 0 << 0x55 << 7.0;
    QTest::newRow("past the end") << "x" << 3 << 3 << 0x55 << 7.0;
    // Minimum: minus the position after "{".
    QTest::newRow("minimum no number") << "(Float{a,1})" << 0 << -7 << 0x200 << -VNInfinity;
    // The result is minus the index at which reading failed, counted in the whole line: "b" stands
    // at index 10 of "x(Float{1,b})". The minimum 1 was already read by then and is applied.
    QTest::newRow("maximum no number") << "x(Float{1,b})" << 1 << -10 << 0x200 << 1.0;
    QTest::newRow("no closing parenthesis") << "(Float" << 0 << -6 << 0x200 << -VNInfinity;
    QTest::newRow("scale no number") << "(Float*x)" << 0 << -7 << 0x200 << -VNInfinity;
    QTest::newRow("offset no number") << "(Float{0,1}+x)" << 0 << -12 << 0x200 << 0.0;
    // The HAL part comes after ")": before it, it is scaling text.
    QTest::newRow("HAL part inside the head") << "(Float{0,1}<a>)" << 0 << -12 << 0x200 << 0.0;
}

void tst_ValueDefinition::headErrors()
{
    QFETCH(QString, line);
    QFETCH(int, pos);
    QFETCH(int, result);
    QFETCH(int, flags);
    QFETCH(double, minimum);

    VNFullFormat record;
    // The static form reads into a record, without a value, and has to report the same position as
    // the member function below.
    QCOMPARE(VNValue::decodeFormat(nullptr, line, pos, record, nullptr, nullptr), result);

    // A head that stops at an error is applied as far as it was read; no
    // head changes nothing.
    Value v;
    // Start values that no head in the rows produces, so that "left alone" can be told from "set
    // to the default".
    v.setFlags(0x55);
    v.setRange(7, 8);
    QCOMPARE(v.decodeFormat(line, pos), result);
    QCOMPARE(v.getFlags(), flags);
    QCOMPARE(v.getMinimum(), minimum);
}

void tst_ValueDefinition::derivedFormats()
{
    VNFormat* base = milli();
    // The spec and the number of registered formats are kept from before the first bracket spec is
    // read. Later checks compare with them to show that deriving a format changes neither the
    // registered one nor the registry.
    const QString baseSpec = base->getSpec();
    const int formatsBefore = int(VNFormat::getFormatsByType(QString()).size());

    // A bracket spec makes a format owned by the value; precision and
    // letters print before the spec, where the reader expects them.
    Value v;
    // The derived format is named after the registered one plus the spec and has the value as its
    // parent, so it goes away with the value. It keeps the factor 1000, which is why the limit 5
    // still becomes 0.005.
    QCOMPARE(v.decodeFormat(QStringLiteral("(tstDefMilli3|R[#f2]{0,5})"), 0), 26);
    QVERIFY(v.getFormat() != base);
    QCOMPARE(v.getFormat()->getName(), QStringLiteral("tstDefMilli[#f2]"));
    QCOMPARE(v.getFormat()->parent(), &v);
    QCOMPARE(v.getMaximum(), 0.005);
    QCOMPARE(v.encodeFormat(), QStringLiteral("(tstDefMilli3|R[#f2]{0,5})"));

    // Reading the same head again uses the same derived format.
    VNFormat* first = v.getFormat();
    v.decodeFormat(QStringLiteral("(tstDefMilli3|R[#f2]{0,5})"), 0);
    // Compared by pointer: a value that reads its own head again and again must not collect a new
    // format each time.
    QCOMPARE(v.getFormat(), first);

    // A further bracket group replaces the spec and leaves the registered
    // format alone, even after an empty first group.
    Value w;
    QCOMPARE(w.decodeFormat(QStringLiteral("(tstDefMilli[][#f5])"), 0), 20);
    QCOMPARE(w.getFormat()->getName(), QStringLiteral("tstDefMilli[#f5]"));
    QCOMPARE(base->getSpec(), baseSpec);
    QCOMPARE(w.encodeFormat(), QStringLiteral("(tstDefMilli[#f5])"));

    // A spec the first group cannot hold prints as a further group.
    Value x;
    QCOMPARE(x.decodeFormat(QStringLiteral("(tstDefMilli[][a*b])"), 0), 20);
    QCOMPARE(x.getFormat()->getName(), QStringLiteral("tstDefMilli[a*b]"));
    // The empty first group is part of the print because "[a*b]" is only accepted as a further
    // group. Reading that text into y has to lead to the same format name.
    QCOMPARE(x.encodeFormat(), QStringLiteral("(tstDefMilli[][a*b])"));
    Value y;
    y.decodeFormat(x.encodeFormat(), 0);
    QCOMPARE(y.getFormat()->getName(), QStringLiteral("tstDefMilli[a*b]"));

    // Found by fuzzing: a spec asking for a billion decimals is bounded
    // (printing through it would take gigabytes).
    Value huge;
    QCOMPARE(huge.decodeFormat(QStringLiteral("(tstDefMilli[#f999999999])"), 0), 26);
    QVERIFY(huge.getFormat() != base);
    // Only the precision used for printing numbers is bounded. The spec keeps its text, so the
    // head still prints with all its digits and reads back the same.
    QCOMPARE(huge.getFormat()->getPrecision(), VNFormat::MaxPrecision);
    QVERIFY(huge.getFormat()->toString(1.5, true).size() < 100);
    QCOMPARE(huge.encodeFormat(false), QStringLiteral("(tstDefMilli[#f999999999])"));
    QCOMPARE(huge.decodeHalCommands(QStringLiteral("<(tstDefMilli[[#f999999999])a>"), 0), 30);
    // The doubled bracket makes the spec begin with "[". It is skipped without an error: the whole
    // part is read, and the HAL format is the registered one.
    QCOMPARE(huge.getHalFormat(), base);
    // Found by fuzzing: as in a head, a HAL format's spec that itself starts
    // with "[" is no display spec.
    QCOMPARE(huge.decodeHalCommands(QStringLiteral("<(tstDefMilli[[[#f2])a>"), 0), 23);
    QCOMPARE(huge.getHalFormat(), base);

    // After a number type a bracket group has nothing to apply to.
    Value z;
    QCOMPARE(z.decodeFormat(QStringLiteral("(Float[#f2][x])"), 0), 15);
    // The brackets are read over, as the full length 15 shows, but no format is made and the print
    // drops them.
    QVERIFY(!z.getFormat());
    QCOMPARE(z.encodeFormat(), QStringLiteral("(Float|F)"));

    // A derived HAL format is made for the value as well.
    QCOMPARE(z.decodeHalCommands(QStringLiteral("<(tstDefMilli[#f1])a>"), 0), 21);
    QCOMPARE(z.getHalFormat()->getName(), QStringLiteral("tstDefMilli[#f1]"));
    QCOMPARE(z.getHalFormat()->parent(), &z);
    QCOMPARE(z.encodeHalCommands(true, false), QStringLiteral("<(tstDefMilli[#f1])a>"));

    // Found by fuzzing: an empty spec names the format itself (not a copy
    // that would print as the registered one).
    QCOMPARE(z.decodeHalCommands(QStringLiteral("<(tstDefMilli[])a>"), 0), 18);
    QCOMPARE(z.getHalFormat(), base);

    // None of this registered a format.
    QCOMPARE(int(VNFormat::getFormatsByType(QString()).size()), formatsBefore);
}

// ---- HAL parts --------------------------------------------------------------------------------

void tst_ValueDefinition::halParts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("hal");
    QTest::addColumn<QString>("halFormat");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("printed");

    // In this form a single command is the write command, because the W before the interval says
    // write only. The print has no W; the empty place before the comma in "{,value}" says the
    // same.
    QTest::newRow("write only, named HAL") << "x(Float)<tstDefGpio|W100{value}>" << "" << "value" << "" << 100
                                           << "tstDefGpio" << "" << "W" << "<tstDefGpio|100{,value}>";
    // One command without an access letter serves for reading and writing. The part names no HAL,
    // so the value stays on the one it was made with.
    QTest::newRow("HAL format, current HAL") << "x(tstDefSwitch)<(tstDefSwitch){SYS:LOCK}>=ON" << "SYS:LOCK"
                                             << "SYS:LOCK" << "" << 0 << "tstDefCurrent" << "tstDefSwitch" << "RW"
                                             << "<(tstDefSwitch)SYS:LOCK>";
    QTest::newRow("command only") << "x(tstDefSwitch)<SYS:DISP:DIMA>=" << "SYS:DISP:DIMA" << "SYS:DISP:DIMA" << ""
                                  << 0 << "tstDefCurrent" << "" << "RW" << "<SYS:DISP:DIMA>";
    // The word "time" stands in the place of a HAL name and keeps the current one. The print shows
    // the name of the bound HAL instead.
    QTest::newRow("timed, no commands") << "x(Float{0,2000})<time|1000>:=" << "" << "" << "" << 1000
                                        << "tstDefCurrent" << "" << "RW" << "<tstDefCurrent|1000>";
    // The R of the head drops the write command "b". The comma in "<a,>" is needed, because "<a>"
    // would be read back as a command for both directions.
    QTest::newRow("read only prints empty write") << "x(Float|R)<a,b>" << "a" << "" << "" << 0 << "tstDefCurrent"
                                                  << "" << "R" << "<a,>";
    // Quotes protect a comma only while reading. The print escapes it as "\x2C", since a plain
    // comma would split the command in two.
    QTest::newRow("quoted comma") << "x(Float)<'a,b'>" << "a,b" << "a,b" << "" << 0 << "tstDefCurrent" << ""
                                  << "RW" << "<a\\x2Cb>";
    QTest::newRow("quoted write") << "x(Float)<a,'b}>'>" << "a" << "b}>" << "" << 0 << "tstDefCurrent" << ""
                                  << "RW" << "<a,b\\x7D\\x3E>";
    QTest::newRow("line feed") << "x(Float)<A\\nB>" << "A\nB" << "A\nB" << "" << 0 << "tstDefCurrent" << ""
                               << "RW" << "<A\\nB>";
    QTest::newRow("backslash and return") << "x(Float)<a\\\\b\\r>" << "a\\b\r" << "a\\b\r" << "" << 0
                                          << "tstDefCurrent" << "" << "RW" << "<a\\\\b\\r>";
    // The outermost parentheses behind the command enclose the pattern, and the command is what
    // comes before them. The inner pair belongs to the expression and marks the part that is taken
    // as data.
    QTest::newRow("data pattern") << "x(Float)<{cmd(x=([0-9]+))}>" << "cmd" << "cmd" << "x=([0-9]+)" << 0
                                  << "tstDefCurrent" << "" << "RW" << "<{cmd(x=([0-9]+))}>";
    // The C++ literal halves the backslashes once and the reader halves them again: the line holds
    // two before the "d", and the pattern ends up with one.
    QTest::newRow("pattern after a HAL format") << "x(Float)<(tstDefSwitch)cmd(v(\\\\d))>" << "cmd" << "cmd"
                                                << "v(\\d)" << 0 << "tstDefCurrent" << "tstDefSwitch" << "RW"
                                                << "<(tstDefSwitch)cmd(v(\\\\d))>";
    QTest::newRow("pattern without commands") << "x(Float)<{(p),}>" << "" << "" << "p" << 0 << "tstDefCurrent"
                                              << "" << "RW" << "<{(p)}>";
    // With write only, the pattern is printed in the place of the read command, before the comma,
    // so that "a" is still read back as the write command alone.
    QTest::newRow("pattern, write only") << "x(Float|W)<{a(p)}>" << "" << "a" << "p" << 0 << "tstDefCurrent" << ""
                                         << "W" << "<{(p),a}>";
    QTest::newRow("unmatched parenthesis") << "x(Float)<{a(b}>" << "a(b" << "a(b" << "" << 0 << "tstDefCurrent"
                                           << "" << "RW" << "<{a(b}>";
    QTest::newRow("delimiters in commands") << "x(Float)<{'{a|\\x3Cb'}>" << "{a|<b" << "{a|<b" << "" << 0
                                            << "tstDefCurrent" << "" << "RW" << "<\\x7Ba\\x7C\\x3Cb>";
    // The head says read only, but a HAL part with "time" and an interval lifts that: the command
    // then serves both directions, and the access reads "RW".
    QTest::newRow("time clears read") << "x(Float|R)<time|5{a}>" << "a" << "a" << "" << 5 << "tstDefCurrent"
                                      << "" << "RW" << "<tstDefCurrent|5{a}>";
    QTest::newRow("no HAL part") << "x(Float)<a" << "" << "" << "" << 0 << "tstDefCurrent" << "" << "RW" << "";
    // A name that no registered HAL has is no error. The commands and the interval are still
    // taken, and the print shows the HAL that is really bound.
    QTest::newRow("unknown HAL keeps the binding")
        << "x(Float)<tstDefNowhere|7{a}>" << "a" << "a" << "" << 7 << "tstDefCurrent" << "" << "RW"
        << "<tstDefCurrent|7{a}>";
}

void tst_ValueDefinition::halParts()
{
    QFETCH(QString, line);
    QFETCH(QString, read);
    QFETCH(QString, write);
    QFETCH(QString, pattern);
    QFETCH(int, interval);
    QFETCH(QString, hal);
    QFETCH(QString, halFormat);
    QFETCH(QString, access);
    QFETCH(QString, printed);

    // Declared before the values, so both HALs are still there when the values bound to them are
    // destroyed.
    NamedHal gpio(QStringLiteral("tstDefGpio"));
    NamedHal current(QStringLiteral("tstDefCurrent"));

    Value v(QStringLiteral("x"), &current);
    v.decodeDescription(line, 0);
    QCOMPARE(v.getReadCommand(), read);
    QCOMPARE(v.getWriteCommand(), write);
    QCOMPARE(patternOf(v), pattern);
    QCOMPARE(v.getInterval(), interval);
    QCOMPARE(v.getHal() ? v.getHal()->objectName() : QString(), hal);
    QCOMPARE(v.getHalFormat() ? v.getHalFormat()->getName() : QString(), halFormat);
    QCOMPARE(v.getRWFlags(), access);
    QCOMPARE(v.encodeHalCommands(true, false), printed);

    // Read back into a value on the same HAL: the same commands, pattern,
    // interval, HAL and HAL format, and the same print.
    Value back(QStringLiteral("x"), &current);
    const QString description = v.getDescription();
    // Reads the whole description, head included, because the access letters of the head decide
    // which of the two commands is kept.
    back.decodeDescription(description, 0);
    QCOMPARE(back.getReadCommand(), read);
    QCOMPARE(back.getWriteCommand(), write);
    QCOMPARE(patternOf(back), pattern);
    QCOMPARE(back.getInterval(), interval);
    QCOMPARE(back.getHal(), v.getHal());
    // When no HAL part is printed there is no text that could carry a HAL format, so there is
    // nothing to compare.
    if (!printed.isEmpty())
        QCOMPARE(back.getHalFormat(), v.getHalFormat());
    QCOMPARE(back.getDescription(), description);
}

void tst_ValueDefinition::halPartErrors_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("result");

    // A result of 0 means that there is no HAL part, which includes a "<" that is never closed.
    // Negative results are minus the index where reading failed: in "<a,'b>" the quote without its
    // end stands at index 3.
    QTest::newRow("no HAL part") << "(x)" << 0;
    QTest::newRow("no closing bracket") << "<a" << 0;
    QTest::newRow("HAL format without ')'") << "<(Kelvin>" << -2;
    QTest::newRow("quote without its end") << "<{'abc>" << -2;
    QTest::newRow("write command without its end") << "<a,'b>" << -3;
    QTest::newRow("text after the commands") << "<a}b>" << -3;
    QTest::newRow("options then a quote without its end") << "<h|5{'a>" << -5;
    // A HAL format whose name could not be printed back in a HAL part.
    QTest::newRow("HAL format name with an angle bracket") << "<(tstDefMilli[<])a>>" << -2;
    // Text made in code may hold half a surrogate pair, which no part reads.
    QTest::newRow("lone surrogate in the HAL name") << QStringLiteral("<a") + QChar(0xD800) + QStringLiteral("b>") << -2;
}

void tst_ValueDefinition::halPartErrors()
{
    QFETCH(QString, line);
    QFETCH(int, result);

    VNFullHal record;
    QCOMPARE(VNValue::decodeHalCommands(nullptr, line, 0, record, nullptr), result);

    // A HAL part with an error is not applied.
    Value v;
    // Unlike a head, which is applied up to the fault, a HAL part is taken as a whole or not at
    // all. The old command and interval must therefore survive each row.
    v.setReadCommand(QStringLiteral("old"));
    v.setInterval(3);
    QCOMPARE(v.decodeHalCommands(line, 0), result);
    QCOMPARE(v.getReadCommand(), QStringLiteral("old"));
    QCOMPARE(v.getInterval(), 3);
}

void tst_ValueDefinition::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("backslash") << "a\\\\b" << "a\\b";
    QTest::newRow("line feed and return") << "\\n\\r" << "\n\r";
    QTest::newRow("hex") << "\\x41\\x2c" << "A,";
    // "\x" takes exactly two hex digits. With fewer it is treated like any other escaped
    // character: the backslash goes and the rest stays as text.
    QTest::newRow("hex needs two digits") << "\\x4" << "x4";
    QTest::newRow("not hex") << "\\xZZ" << "xZZ";
    QTest::newRow("other character") << "\\q\\(" << "q(";
    QTest::newRow("backslash at the end stays") << "a\\" << "a\\";
    // Each replacement goes on after the character it produced.
    QTest::newRow("produced backslash is not an escape") << "\\\\n" << "\\n";
}

void tst_ValueDefinition::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    // Replaces in the string itself. A second run over the result could decode more, since a
    // doubled backslash before "n" leaves a backslash and an "n", so text must go through this
    // once only.
    replaceEscapedCharacters(text);
    QCOMPARE(text, decoded);
}

void tst_ValueDefinition::enclosedTerms()
{
    const QString text = QStringLiteral("a(b(c)d)e 'x(y' z");
    // The result is the index behind the matching close character. From the "(" at 1 the inner
    // pair at 3 to 5 is stepped over, the match is at 7, and 8 is returned.
    QCOMPARE(VNValue::findEnclosedTerm(text, 1, QLatin1Char('('), QLatin1Char(')')), 8);
    QCOMPARE(VNValue::findEnclosedTerm(text, 3, QLatin1Char('('), QLatin1Char(')')), 6);
    // Equal open and close characters do not nest.
    QCOMPARE(VNValue::findEnclosedTerm(text, 10, QLatin1Char('\''), QLatin1Char('\'')), 15);
    // -1 stands for three cases here: no matching close character, a start at or behind the end of
    // the text, and a start that is not on the open character.
    QCOMPARE(VNValue::findEnclosedTerm(QStringLiteral("((a)"), 0, QLatin1Char('('), QLatin1Char(')')), -1);
    QCOMPARE(VNValue::findEnclosedTerm(text, int(text.size()), QLatin1Char('('), QLatin1Char(')')), -1);
    QCOMPARE(VNValue::findEnclosedTerm(text, 0, QLatin1Char('('), QLatin1Char(')')), -1);
    QRegularExpression pattern(QStringLiteral("[yz]"));
    // With a pattern the start need not be an open character, and the result is the index of the
    // match itself: "y" is at 13, and from 14 on the "z" at 16 is found.
    QCOMPARE(VNValue::findEnclosedTerm(text, 0, QLatin1Char('('), QLatin1Char(')'), &pattern), 13);
    QCOMPARE(VNValue::findEnclosedTerm(text, 14, QLatin1Char('('), QLatin1Char(')'), &pattern), 16);
}

void tst_ValueDefinition::dataPattern()
{
    NamedHal hal(QStringLiteral("tstDefAnnouncing"));
    Value v(QStringLiteral("v"), &hal);
    QCOMPARE(v.decodeHalCommands(QStringLiteral("<{cmd(x=([0-9]+))}>"), 0), 19);
    QCOMPARE(v.getReadCommand(), QStringLiteral("cmd"));

    QString text = QStringLiteral("reply x=42;");
    // The HAL announces a text that nobody asked for. The group inside the pattern picks "42" out
    // of it, and this part alone goes through updateData and becomes the value.
    emit hal.received(text);
    QCOMPARE(v.getValue(), 42.0);
    QCOMPARE(v.data, QStringList{QStringLiteral("42")});

    // Applying the part again replaces the pattern and connects only once.
    QCOMPARE(v.decodeHalCommands(QStringLiteral("<{cmd(y=([0-9]+))}>"), 0), 19);
    v.data.clear();
    text = QStringLiteral("x=1 y=7");
    emit hal.received(text);
    // One entry proves two things: the old pattern would have added "1" from "x=1", and a second
    // connection would have added "7" twice.
    QCOMPARE(v.data, QStringList{QStringLiteral("7")});

    // Without a pattern nothing is taken from announcements.
    QCOMPARE(v.decodeHalCommands(QStringLiteral("<cmd>"), 0), 5);
    // A HAL part without a pattern removes the earlier one, so the announcement that matched
    // before now leaves the value alone.
    QVERIFY(!v.getDataPattern());
    v.data.clear();
    emit hal.received(text);
    QVERIFY(v.data.isEmpty());
}

// ---- Descriptions ---------------------------------------------------------------------------

void tst_ValueDefinition::descriptions_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("printed");

    QTest::newRow("float") << "t(Float2|R{0,100}*2+1)=3" << "t(Float2|RF{0,100}*2+1)=3";
    // The text behind "=" is kept as written, although the head says integer. Only the head is
    // completed, here with the letter I.
    QTest::newRow("integer text kept") << "n(Integer)=3.7" << "n(Integer|I)=3.7";
    QTest::newRow("list") << "mode(tstDefSwitch)=ON" << "mode(tstDefSwitch)=ON";
    QTest::newRow("string") << "s(String)=a b" << "s(String)=a b";
    QTest::newRow("no value") << "s(String)" << "s(String)=";
    // A HAL part prints also while no HAL is bound: the commands are kept.
    QTest::newRow("commands without a HAL") << "c(Float)<get,set>=1" << "c(Float|F)<get,set>=1";
    // With a HAL bound its name would be printed here. Without one the word "time" is kept, so
    // that the interval still has something in front of it when the line is read back.
    QTest::newRow("timed without a HAL") << "c(Float)<time|500>=1" << "c(Float|F)<time|500>=1";
    // A name that begins with a prefix character keeps its blank.
    QTest::newRow("prefix character in the name") << " ~x(Float)=1" << " ~x(Float|F)=1";
    // A format name that is not known turns into a plain Float, and the value text is still read.
    QTest::newRow("unknown format") << "u(abc)=1" << "u(Float|F)=1";
    // Found by fuzzing: a head that stops at a fault leaves no placeholder
    // format behind.
    QTest::newRow("unknown format without ')'") << "s(Strib'>=text" << "s(Float|F)=";
}

void tst_ValueDefinition::descriptions()
{
    QFETCH(QString, line);
    QFETCH(QString, printed);

    VNAttribute a(nullptr, line);
    QCOMPARE(a.getDescription(false), printed);
    QCOMPARE(a.getDescription(), printed);
    VNAttribute back(nullptr, printed);
    // Printing has to settle after one round: the printed line, read again, gives the same line,
    // name and text.
    QCOMPARE(back.getDescription(false), printed);
    QCOMPARE(back.objectName(), a.objectName());
    QCOMPARE(back.getText(), a.getText());

    // The HTML form carries the same pieces, marked up.
    const QString html = a.getDescription(true);
    QVERIFY(html.startsWith(HTM_ATTR));
    QVERIFY(html.contains(HTM_FORMAT));
}

// ---- Derived texts ------------------------------------------------------------------------------

void tst_ValueDefinition::accessAndMask()
{
    Value v;
    // With neither access flag set the value counts as readable and writable, just as with both.
    QCOMPARE(v.getRWFlags(), QStringLiteral("RW"));
    v.setFlags(VF_FLOAT | VF_READ);
    QCOMPARE(v.getRWFlags(), QStringLiteral("R"));
    v.setFlags(VF_FLOAT | VF_WRITE);
    QCOMPARE(v.getRWFlags(), QStringLiteral("W"));
    v.setFlags(VF_FLOAT | VF_READ | VF_WRITE);
    QCOMPARE(v.getRWFlags(), QStringLiteral("RW"));

    // Masks.
    v.setFlags(0);
    QCOMPARE(v.getMask(), QString());
    v.setFlags(VF_INTEGER);
    // In a Qt input mask "#" permits a digit or a sign, "0" an optional digit, and ";_" sets the
    // character shown for blanks. A range without bounds gets a sign and six digits.
    QCOMPARE(v.getMask(), QStringLiteral("#000000;_"));
    v.setRange(0, 250);
    QCOMPARE(v.getMask(), QStringLiteral("000;_"));
    v.setFlags(VF_FLOAT);
    v.setRange(-12, 5);
    // The sign place is there because the minimum is negative, and the two digits come from the
    // wider bound, 12. A float with no digits set in its flags gets four decimals.
    QCOMPARE(v.getMask(), QStringLiteral("#00.0000;_"));
    // Through a format: its precision and the shown bounds.
    v.setFormat(milli());
    v.setRange(0, 0.25);
    // The bounds count as shown, so 0.25 in base units is 250 and needs three digits. The decimal
    // point appears only if the format has decimals at all.
    QCOMPARE(v.getMask(),
             QStringLiteral("000") + (milli()->getPrecision() > 0
                                          ? QStringLiteral(".") + QString(milli()->getPrecision(), QLatin1Char('0'))
                                          : QString()) +
                 QStringLiteral(";_"));

    // Found by fuzzing: a format's precision can be any number; the mask
    // shows at most 32 decimals.
    VNFormat wide(&v, milli(), QStringLiteral("#f40"));
    v.setFormat(&wide);
    QCOMPARE(v.getMask(), QStringLiteral("000.") + QString(32, QLatin1Char('0')) + QStringLiteral(";_"));
    // The format "wide" is a local declared after v and is destroyed first, so v must not keep
    // pointing at it.
    v.setFormat(milli());

    QVERIFY(!v.getDecoder());
    v.setFormat(switchList());
    QVERIFY(v.getDecoder());
    QCOMPARE(*v.getDecoder(), (QStringList{QStringLiteral("OFF"), QStringLiteral("ON")}));
}

void tst_ValueDefinition::sampleInputs_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");
    QTest::addColumn<QStringList>("valid");
    QTest::addColumn<QStringList>("invalid");

    const double inf = VNInfinity;
    const double nan = VNNaN;
    // The samples are the minimum, the maximum, the middle and then the current value. The invalid
    // ones are one below, one above and two texts that are no numbers.
    QTest::newRow("integer 0 to 100") << int(VF_INTEGER) << 0.0 << 100.0 << 7.0
                                      << QStringList{"0", "100", "50", "7"}
                                      << QStringList{"-1", "101", G_RANDOM1, G_RANDOM2};
    // Missing bounds are replaced by plus and minus 16777215, which puts the middle at 0. The
    // current value is NaN and adds no fourth sample.
    QTest::newRow("unbounded integer") << int(VF_INTEGER) << -inf << inf << nan
                                       << QStringList{"-16777215", "16777215", "0"}
                                       << QStringList{"-16777216", "16777216", G_RANDOM1, G_RANDOM2};
    // Here the missing minimum mirrors the maximum: 100 gives -100.
    QTest::newRow("integer below 100") << int(VF_INTEGER) << -inf << 100.0 << nan
                                       << QStringList{"-100", "100", "0"}
                                       << QStringList{"-101", "101", G_RANDOM1, G_RANDOM2};
    // A range wholly below zero: the samples stay inside it.
    QTest::newRow("integer below zero") << int(VF_INTEGER) << -100.0 << -50.0 << nan
                                        << QStringList{"-100", "-50", "-75"}
                                        << QStringList{"-101", "-49", G_RANDOM1, G_RANDOM2};
    // Mirroring -51 would give a minimum above the maximum, so the lower limit -16777215 is used.
    // The middle is (-16777215 - 51) / 2 = -8388633.
    QTest::newRow("integer up to -51") << int(VF_INTEGER) << -inf << -51.0 << nan
                                       << QStringList{"-16777215", "-51", "-8388633"}
                                       << QStringList{"-16777216", "-50", G_RANDOM1, G_RANDOM2};
    // The maximum lies below even the replacement limit, so the minimum falls onto it and the
    // three samples are the same number.
    QTest::newRow("integer far below zero") << int(VF_INTEGER) << -inf << -1e8 << nan
                                            << QStringList{"-100000000", "-100000000", "-100000000"}
                                            << QStringList{"-100000001", "-99999999", G_RANDOM1, G_RANDOM2};
    // An open float maximum stays "inf", which is itself a valid input. Nothing lies above it, so
    // only the value below the minimum is listed as invalid.
    QTest::newRow("float from 1") << int(VF_FLOAT) << 1.0 << inf << 2.5
                                  << QStringList{"1.000000", "inf", "2.000000", "2.5"}
                                  << QStringList{"0.000000", G_RANDOM1, G_RANDOM2};
    QTest::newRow("text") << 0 << -inf << inf << nan << QStringList{G_RANDOM1, G_RANDOM2} << QStringList{" "};
}

void tst_ValueDefinition::sampleInputs()
{
    QFETCH(int, flags);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, value);
    QFETCH(QStringList, valid);
    QFETCH(QStringList, invalid);

    Value v;
    v.setFlags(flags);
    v.setRange(minimum, maximum);
    v.setValue(value, 0);
    QCOMPARE(v.getOptionsList(true, nullptr), valid);
    QCOMPARE(v.getOptionsList(false, nullptr), invalid);
    // The check needs both bounds to be finite and covers the three samples made from the range.
    // The current value, which may follow as a fourth, is not part of it.
    if (flags && std::isfinite(minimum) && std::isfinite(maximum)) {
        for (int i = 0; i < 3; ++i) {
            const double x = valid.at(i).toDouble();
            QVERIFY2(x >= minimum && x <= maximum, qPrintable(valid.at(i)));
        }
    }
}

// ---- Code editor scan ------------------------------------------------------------------------------

void tst_ValueDefinition::scriptTypes()
{
    const QString line = QStringLiteral("x(Float2{0,1}*2)<h|5{a,b}>=7");
    // The cursor is placed behind the end of the line so that the scan is not stopped early and
    // records each piece. The result 27 is the index of the "7" behind "=".
    VNScriptLocator all(int(line.size()) + 1);
    QCOMPARE(VNAttribute::getScriptType(line, 0, &all), 27);
    const QList<scriptOptions_t> kinds{SCRIPT_NONE,    SCRIPT_NONE,   SCRIPT_FORMAT,  SCRIPT_FORMAT_OPTIONS,
                                       SCRIPT_LIMITS,  SCRIPT_SCALING, SCRIPT_NONE,   SCRIPT_NONE,
                                       SCRIPT_HAL,     SCRIPT_HAL,     SCRIPT_COMMAND, SCRIPT_NONE,
                                       SCRIPT_NUMBER};
    QCOMPARE(all.m_kinds, kinds);
    int total = 0;
    for (int length : all.m_lengths)
        total += length;
    // The lengths add up to the 28 characters of the line, so the pieces cover it without a gap or
    // an overlap. An editor that colours by them would otherwise drift.
    QCOMPARE(total, int(line.size()));

    // The kind at a cursor, and the scan stops there.
    const QList<QPair<int, scriptOptions_t>> cursors{{0, SCRIPT_NONE},    {3, SCRIPT_FORMAT},  {9, SCRIPT_LIMITS},
                                                     {14, SCRIPT_SCALING}, {17, SCRIPT_HAL},   {22, SCRIPT_COMMAND},
                                                     {27, SCRIPT_NUMBER}};
    for (const auto& cursor : cursors) {
        VNScriptLocator at(cursor.first);
        VNAttribute::getScriptType(line, 0, &at);
        QVERIFY(at.m_found);
        QCOMPARE(at.m_kind, cursor.second);
    }

    // A HAL format in the HAL part; faults and what follows.
    VNScriptLocator withFormat(1000);
    // No value follows the HAL part, so the result is the length of the line. The format inside
    // the parentheses is reported separately from the brackets around it.
    QCOMPARE(VNAttribute::getScriptType(QStringLiteral("y<(K[#f2])c>"), 0, &withFormat), 12);
    QCOMPARE(withFormat.m_kinds, (QList<scriptOptions_t>{SCRIPT_NONE, SCRIPT_NONE, SCRIPT_HAL, SCRIPT_OPEN_FORMAT,
                                                         SCRIPT_FORMAT, SCRIPT_CLOSE_FORMAT, SCRIPT_COMMAND}));
    VNScriptLocator faults(1000);
    // A fault inside the head ends the scan at its index as a positive number, here the "a" at 8.
    // Text behind the ")" that starts neither a HAL part nor a value gives minus its index, and so
    // does a start behind the end.
    QCOMPARE(VNAttribute::getScriptType(QStringLiteral("x(Float{a,1})=1"), 0, &faults), 8);
    QCOMPARE(VNAttribute::getScriptType(QStringLiteral("x(Float) 7"), 0, nullptr), -8);
    QCOMPARE(VNAttribute::getScriptType(QStringLiteral("x"), 3, nullptr), -3);
}

// ---- Hardware through a definition line ----------------------------------------------------------

void tst_ValueDefinition::fileHalThroughDefinition()
{
    // The fake tree is declared first and so destroyed last: the HALs and values below work on its
    // files.
    VNFakeCardTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(!tree.addDaughterCard(2, VNFakeCardTree::Temperature, {{QStringLiteral("adc"), QStringLiteral("300")}})
                 .isEmpty());
    VNFileHal card(QDir(tree.slotPath(2)), QStringLiteral("board_type"), QStringLiteral("board_text"));
    VNFileHal buzzer{QDir(tree.buzzerPath())};
    const QString cardName = tree.boardName(VNFakeCardTree::slotChipSelect(2));
    // The card registers itself under the name that follows from its slot's chip select. This is
    // the name the definition line has to use.
    QCOMPARE(VNSignalHal::getHal(cardName), &card);

    // Scale and offset of the head reach the file; the reading arrives in
    // the display unit of the format.
    Value v;
    const QString line = QStringLiteral("heater(Float*2+1)<") + cardName + QStringLiteral("|1000{adc,dac}>");
    QCOMPARE(v.decodeDescription(line, 0), int(line.size()));
    QCOMPARE(v.getHal(), &card);
    QCOMPARE(v.getInterval(), 1000);
    v.setValue(3, 0);
    QVERIFY(v.updateHal());
    // Writing applies the scaling of the head: 3 * 2 + 1 = 7 arrives in the "dac" file. The
    // reading from "adc" is not converted by it, so the 300 in the file becomes the value 300.
    QCOMPARE(tree.slotFile(2, QStringLiteral("dac")).toDouble(), 7.0);
    v.readHardware();
    QCOMPARE(v.getValue(), 300.0);
    QCOMPARE(v.getDescription(), QStringLiteral("heater(Float|F*2+1)<") + cardName +
                                     QStringLiteral("|1000{adc,dac}>=300"));

    // A vanished card reads as no value.
    QVERIFY(tree.removeDaughterCard(2));
    // The directory is gone by now, and the HAL is emptied before the next read. That read yields
    // no number, and the value then keeps its last reading instead of turning into NaN or 0.
    card.clear();
    v.readHardware();
    QCOMPARE(v.getValue(), 300.0);

    // The buzzer: write only, by its GPIO directory's name.
    VNAttribute beep(nullptr, QStringLiteral("buzzer(Integer)<gpio162|W100{value}>=1"));
    QCOMPARE(beep.getHal(), &buzzer);
    QCOMPARE(beep.getReadCommand(), QString());
    QCOMPARE(beep.getWriteCommand(), QStringLiteral("value"));
    // Making the attribute from its line is enough to write the value behind "=" to the hardware.
    // No separate update is called.
    QCOMPARE(tree.readFile(tree.buzzerPath(), QStringLiteral("value")), QStringLiteral("1"));
    QCOMPARE(beep.setData(QStringLiteral("0")), 1);
    QCOMPARE(tree.readFile(tree.buzzerPath(), QStringLiteral("value")), QStringLiteral("0"));
    // The W was given in the HAL part but is printed in the head, and the HAL part shows the same
    // by its empty read command.
    QCOMPARE(beep.getDescription(false), QStringLiteral("buzzer(Integer|WI)<gpio162|100{,value}>=0"));
    // Implementing its own description again changes nothing.
    VNAttribute again(nullptr, beep.getDescription(false));
    // Both attributes are bound to the same HAL at this point, and making the second writes "0"
    // again, the value the file already holds.
    QCOMPARE(again.getHal(), &buzzer);
    QCOMPARE(again.getDescription(false), beep.getDescription(false));
}

VN_TEST(tst_ValueDefinition)
#include "tst_ValueDefinition.moc"
