// Formats, units, lists and the version format: number text both ways,
// SI-prefix families, the registry and its lookups, format definition lines,
// and the limit on derived formats made from parsed text.
#include "testmain.h"

#include "ScaleParameters.h"
#include "VNAttribute.h"
#include "VNConditionalList.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNList.h"
#include "VNSignalFactory.h"
#include "VNSpecialFormat.h"
#include "VNUnits.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

using namespace VNModel;

namespace {

// Exercises the format registry from outside: numbers printed and read back, units with scale and
// offset, prefix families, item lists, definition lines, and lookups from several threads. Most
// slots fetch a format by name through fmt(), which gives null when no format answers, and compare
// what it prints or parses. The registry is shared by the whole process, so what one slot adds is
// still there for the next; names made up for a test must be unique. Formats given a QObject owner
// on the stack disappear with their slot instead.
VNFormat* fmt(const QString& name)
{
    return VNFormat::getFormat(name, nullptr);
}

// Built from code points, so the encoding of the source does not matter. These are the Greek
// letters U+03BC and U+03A9; the look-alike micro sign U+00B5 and ohm sign U+2126 would not
// compare equal to them.
const QString MU = QString(QChar(0x03BC));
const QString OMEGA = QString(QChar(0x03A9));
const QString DEG = QString(QChar(0x00B0));

// Six units of one type linked as a family, largest scale first.
struct Family {
    // A scale is what a base value is multiplied by for printing, so the largest scale belongs to
    // the smallest unit: 0.0123 times 1e3 prints as 12.3 in the milli member. The pointers are
    // plain ones and do not notice when a unit is deleted.
    QList<VNUnits*> members; // scales 1e9, 1e6, 1e3, 1, 1e-3, 1e-6
    // Exact comparison of doubles is enough here, because callers pass the same literals that
    // makeFamily() uses. Another scale gives null.
    VNUnits* at(double scale) const
    {
        for (VNUnits* u : members)
            if (u->getScale() == scale)
                return u;
        return nullptr;
    }
};

// Names the units stem0 to stem5, with the same text in lower case as abbreviation. They stay
// registered after the call, so each call needs a stem that no other test uses.
Family makeFamily(VariableTypes_t type, const QString& stem)
{
    Family f;
    const double scales[] = {1e9, 1e6, 1e3, 1, 1e-3, 1e-6};
    VNFormat* last = nullptr;
    int i = 0;
    for (double s : scales) {
        VNUnits* u = VNUnits::addUnits(type, stem + QString::number(i), stem.toLower() + QString::number(i), s, 0);
        Q_ASSERT(u);
        // Link() puts u behind the unit given. The first call passes null, which leaves the first
        // unit without a predecessor. The scales must come in descending order, since a
        // predecessor with a smaller scale is refused.
        u->Link(last);
        last = u;
        f.members << u;
        ++i;
    }
    return f;
}

} // namespace

// Qt Test runs the slots in the order of their declaration, each once per row of its data
// function. The order has an effect here: later slots meet the formats that earlier ones
// registered or changed, which is why several checks use limits or the start of a list rather than
// exact totals.
class tst_Formats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Number text, precision and SI prefixes
    void setFormatSpec_data();
    void setFormatSpec();
    void precisionRules();
    void toStringNumbers_data();
    void toStringNumbers();
    void toStringScaledSpec_data();
    void toStringScaledSpec();
    void toStringDates();
    void resolution_data();
    void resolution();
    void rescaleToOtherUnit();
    void unscaledValue_data();
    void unscaledValue();
    void scaleTable();

    // Units
    void unitExponent_data();
    void unitExponent();
    void scaledFormatPicksMember_data();
    void scaledFormatPicksMember();
    void unitLinkRules();
    void linkNeverMakesRing();
    void digits_data();
    void digits();
    void rescaledValue_data();
    void rescaledValue();

    // Lists and special formats
    void switchList_data();
    void switchList();
    void switchParsing_data();
    void switchParsing();
    void listWithoutItems();
    void listCreation();
    void conditionalList();
    void versionFormat_data();
    void versionFormat();

    // Registry
    void lookupRules();
    void derivedFormats();
    void derivedNameNotPrintedBackIsMadeOnce();
    void deletedDerivedFormatLeavesItsName();
    void formatsByType();
    void variableTypes();
    void defaultFormats();
    void compatibility();
    void palettes();
    void description();

    // Format definition lines
    void definitionRefused_data();
    void definitionRefused();
    void definitionExistingName();
    void definitionLists();
    void definitionUnitWithColours();
    void definitionFamily();
    void definitionFamilyLimitsBounded_data();
    void definitionFamilyLimitsBounded();
    void definitionScaleAndSpec();

    // Threads and the limit on parsed derived formats (keep last: it uses up
    // the allowance for the whole process).
    void concurrentParseAndRegister();
    void parsedDerivedFormatsAreBounded();
};

void tst_Formats::initTestCase()
{
    // The factory is asked for before anything else, and finding Kelvin then shows that the
    // built-in units are there. When a check in initTestCase() fails, Qt Test runs none of the
    // other slots, so a missing registry gives one failure and not dozens.
    QVERIFY(VNSignalFactory::getInstance());
    QVERIFY(fmt("Kelvin"));
}

// ---------------------------------------------------------------------------
// Number text
// ---------------------------------------------------------------------------
void tst_Formats::setFormatSpec_data()
{
    QTest::addColumn<QString>("spec");
    // The type handed to setFormat() is only a starting point that the spec can override: "#f2s"
    // passed with 0 must come out as 1, and "#f0" passed with 3 as 0.
    QTest::addColumn<int>("formatType");
    QTest::addColumn<QString>("conversion");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("expectedType");
    QTest::addColumn<bool>("units");

    QTest::newRow("bracketed e3") << "[#e3]" << 0 << "e" << 3 << 0 << false;
    QTest::newRow("g without digits") << "#g" << 0 << "g" << 3 << 0 << false;
    QTest::newRow("f2s scaled") << "#f2s" << 0 << "f" << 2 << 1 << false;
    // A pattern without "#" names neither a conversion nor digits; the format must still report g
    // and 5.
    QTest::newRow("time pattern") << "hh:mm" << 2 << "g" << 5 << 2 << false;
    QTest::newRow("fu1") << "#fu1" << 0 << "f" << 1 << 0 << true;
    QTest::newRow("unit default") << "#d5u" << 0 << "d" << 5 << 0 << true;
    // When a spec holds several conversion letters, rank decides and not position: f before e, e
    // before d, d before g. So "#ef4" is read as f with 4 digits although e stands first.
    QTest::newRow("f wins over e") << "#ef4" << 0 << "f" << 4 << 0 << false;
    QTest::newRow("e wins over d") << "#de2" << 0 << "e" << 2 << 0 << false;
    QTest::newRow("d wins over g") << "#gd7" << 0 << "d" << 7 << 0 << false;
    QTest::newRow("list spec over type 3") << "#f0" << 3 << "f" << 0 << 0 << false;
}

void tst_Formats::setFormatSpec()
{
    QFETCH(QString, spec);
    QFETCH(int, formatType);
    QFETCH(QString, conversion);
    QFETCH(int, precision);
    QFETCH(int, expectedType);
    QFETCH(bool, units);

    // Works on a copy, because s_noFormat is shared by the process and other slots compare against
    // it; setting a spec on the original would change their results.
    VNFormat f(*VNFormat::s_noFormat);
    f.setFormat(spec, VNFormat::FormatType_t(formatType));
    QCOMPARE(QString(QChar(f.getConversion())), conversion);
    QCOMPARE(f.getPrecision(), precision);
    QCOMPARE(f.getMinPrecision(), precision);
    QCOMPARE(int(f.getFormatType()), expectedType);
    QCOMPARE(f.showsUnits(), units);
}

void tst_Formats::precisionRules()
{
    VNFormat f(*VNFormat::s_noFormat);
    f.setFormat(QStringLiteral("#f3"), VNFormat::FT_NUMBER);
    // The digits of the spec are a floor: asking for 1 succeeds but leaves 3, while asking for 5
    // raises the precision to 5.
    QVERIFY(f.setPrecision(1));
    QCOMPARE(f.getPrecision(), 3);
    f.setPrecision(5);
    QCOMPARE(f.getPrecision(), 5);

    // "#f" keeps the minimum precision it had.
    f.setFormat(QStringLiteral("#f"), VNFormat::FT_NUMBER);
    QCOMPARE(f.getMinPrecision(), 3);
    // The 5 set earlier is gone: setting a spec brings the precision back to the minimum, even
    // when the spec has no digits of its own.
    QCOMPARE(f.getPrecision(), 3);

    // A derived name follows its spec.
    QObject owner;
    // The name of a derived format is the name of its base followed by the spec in brackets. It is
    // computed again on each setFormat(), so the name can be used to look the format up.
    auto* derived = new VNFormat(&owner, fmt("Kelvin"), QStringLiteral("#f1"));
    QCOMPARE(derived->objectName(), QStringLiteral("Kelvin[#f1]"));
    derived->setFormat(QStringLiteral("#f2"), VNFormat::FT_NUMBER);
    QCOMPARE(derived->objectName(), QStringLiteral("Kelvin[#f2]"));
    // A spec in brackets loses them; a spec of its own that begins with "["
    // is kept whole, so it reads back the same.
    derived->setFormat(QStringLiteral("[#f3]"), VNFormat::FT_NUMBER);
    QCOMPARE(derived->getSpec(), QStringLiteral("#f3"));
    auto* dated = new VNFormat(&owner, fmt("Kelvin"), QStringLiteral("[[hh"));
    QCOMPARE(dated->getSpec(), QStringLiteral("[[hh"));
    QCOMPARE(VNFormat(&owner, fmt("Kelvin"), dated->getSpec()).getSpec(), dated->getSpec());

    // The offset is the number of extra decimals needed to keep the resolution in the larger unit.
    // The scales 1e3 and 1 differ by three powers of ten: 12.3 mV has one decimal and 0.0123 V
    // needs four.
    QCOMPARE(fmt("milliVolts")->findPrecisionOffset(fmt("Volts")), 3);
    QCOMPARE(fmt("Volts")->findPrecisionOffset(fmt("KiloVolts")), 3);

    // Huge precisions are bounded: printing must stay a short text.
    f.setFormat(QStringLiteral("#f999999999"), VNFormat::FT_NUMBER);
    // The digits are cut to the limit when the spec is read, and setPrecision() below applies the
    // same limit. Without it one short spec could ask for a text of nearly a billion characters.
    QCOMPARE(f.getMinPrecision(), VNFormat::MaxPrecision);
    f.setPrecision(100000);
    QCOMPARE(f.getPrecision(), VNFormat::MaxPrecision);
    QVERIFY(f.toString(1.5, true).size() < 100);
}

void tst_Formats::toStringNumbers_data()
{
    // Printing multiplies by the scale and then adds the offset: 0 K in Farenheit is 0 * 1.8 -
    // 459.67. In the d rows the decimals shrink as the number grows: 4.2 and 12.3 get four,
    // 123.456 three, 23456.781 one, and 100000 none.
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("expected");

    // Digit-limited notation with 5 digits (the unit default "#d5u").
    QTest::newRow("d 4.2") << "Kelvin" << 4.2 << false << "4.2000K";
    QTest::newRow("d 123.456") << "Kelvin" << 123.456 << false << "123.456K";
    QTest::newRow("d 23456.781") << "Kelvin" << 23456.781 << false << "23456.8K";
    QTest::newRow("d 87654.3") << "Kelvin" << 87654.3 << false << "87654.3K";
    QTest::newRow("d 100000") << "Kelvin" << 100000.0 << false << "100000K";
    QTest::newRow("d 567890") << "Kelvin" << 567890.0 << false << "567890K";
    QTest::newRow("d 2e9") << "Kelvin" << 2e9 << false << "2000000000K";
    // Beyond 1e10 a positive number turns to general notation with the digits of the spec, so the
    // added 1 is no longer visible. 2e9 in the row before is still written in full.
    QTest::newRow("d 1e10+1 general") << "Kelvin" << 1e10 + 1 << false << "1e+10K";
    QTest::newRow("d -1e10-1 in full") << "Kelvin" << -1e10 - 1 << false << "-10000000001K";
    QTest::newRow("d negative small") << "Kelvin" << -4.2 << false << "-4.2000K";
    QTest::newRow("d nan") << "Kelvin" << qQNaN() << false << "nanK";
    QTest::newRow("d inf") << "Kelvin" << qInf() << false << "infK";
    // Scale and offset of the unit.
    QTest::newRow("Celsius 300K") << "Celsius" << 300.0 << false << "26.8500" + DEG + "C";
    QTest::newRow("Farenheit 0K") << "Farenheit" << 0.0 << false << "-459.670" + DEG + "F";
    QTest::newRow("K/m of 1 K/s") << "Kelvin per minute" << 1.0 << false << "60.0000K/m";
    QTest::newRow("Degrees of pi") << "Degrees" << M_PI << false << "180.000" + DEG;
    QTest::newRow("PSI of 1 bar") << "PSI" << 1.0 << false << "14.5038PSI";
    QTest::newRow("milliVolts") << "milliVolts" << 0.0123 << false << "12.3000mV";
    // Full printing: general notation with 8 digits.
    QTest::newRow("full third") << "Kelvin" << 1.0 / 3 << true << "0.33333333K";
    // Full printing drops the padding zeros as well: 26.85 here, against 26.8500 for the same
    // value in the normal form.
    QTest::newRow("full Celsius") << "Celsius" << 300.0 << true << "26.85" + DEG + "C";
    // Derived specs.
    QTest::newRow("f3 no unit") << "Kelvin[#f3]" << 4.2 << false << "4.200";
    // The letter u in the spec is what adds the abbreviation; "#f3" in the row before prints the
    // bare number although the base unit is the same.
    QTest::newRow("f4u unit") << "Kelvin[#f4u]" << 4.2 << false << "4.2000K";
    QTest::newRow("e3") << "Kelvin[#e3]" << 1234.25 << false << "1.234e+03";
    QTest::newRow("g3") << "Kelvin[#g3]" << 1234.5 << false << "1.23e+03";
    QTest::newRow("integer") << "Integer" << 2.6 << false << "3";
    QTest::newRow("integer inf") << "Integer" << -qInf() << false << "-inf";
}

void tst_Formats::toStringNumbers()
{
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(bool, full);
    QFETCH(QString, expected);
    VNFormat* f = fmt(format);
    QVERIFY(f);
    QCOMPARE(f->toString(value, full), expected);
}

void tst_Formats::toStringScaledSpec_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // Volts-like unit shown in its best prefix with the resolution of "#f3".
    QTest::newRow("12 mV") << 0.0123 << "12mSv";
    // The spec has no u, so the base unit prints without its abbreviation. Once the prefix changes
    // the abbreviation appears, because a bare 12 could not be told from twelve whole units.
    QTest::newRow("unit itself") << 2.0 << "2.000";
    QTest::newRow("zero") << 0.0 << "0.000";
    QTest::newRow("negative") << -0.0123 << "-12mSv";
    // The spec asks for three decimals of the base unit, a step of 0.001. In Kilo that takes 3 + 3
    // = 6 decimals, and in milli 3 - 3 = 0, so 0.0123 prints as 12 and not as 12.3.
    QTest::newRow("Kilo keeps resolution") << 4500.0 << "4.500000KSv";
    QTest::newRow("below the family") << 5e-12 << "0nSv";
    QTest::newRow("nan") << qQNaN() << "nan";
}

void tst_Formats::toStringScaledSpec()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    // The first row creates the unit and its family, and the later rows get the same unit back,
    // because a name that exists is returned as it is. The item {0} matters: a number as first
    // item makes the line a unit, while an abbreviation without items would make it a list.
    VNFormat* unit = VNFormat::getInstance(QStringLiteral("+ScaledVolts@Voltage(Voltage[#f3s]{-9,6})=Sv{0}"));
    QVERIFY(unit);
    QCOMPARE(int(unit->getFormatType()), int(VNFormat::FT_SCALED));
    QCOMPARE(unit->toString(value, false), expected);

    // A copy is a plain format: it never changes prefix.
    VNFormat copy(*unit);
    QCOMPARE(copy.getScaledFormat(0.0123, 0.0123), &copy);
}

void tst_Formats::toStringDates()
{
    // Built in local time, and the expected texts are local too, so the test does not depend on
    // the time zone of the machine.
    const QDateTime local(QDate(2020, 1, 1), QTime(1, 2, 3));
    const double ms = double(local.toMSecsSinceEpoch()) + 456; // milliseconds are dropped

    QObject owner;
    auto* hms = new VNFormat(&owner, fmt("Time_ms"), QStringLiteral("hh:mm:ss"));
    QCOMPARE(int(hms->getFormatType()), int(VNFormat::FT_DATE_TIME));
    QCOMPARE(hms->toString(ms, false), QStringLiteral("01:02:03"));
    QCOMPARE(fmt("Time_ms")->toString(ms, false), QStringLiteral("01:02:03.000"));
    QCOMPARE(fmt("Date_s")->toString(ms, false), QStringLiteral("2020-01-01 01:02:03"));
    QCOMPARE(fmt("Date")->toString(ms, false), QStringLiteral("2020-01-01"));
    // Scale is not applied to dates.
    QCOMPARE(fmt("Date_m")->toString(ms, false), QStringLiteral("2020-01-01 01:02"));
    // No time: printed as a number, never converted.
    QCOMPARE(fmt("Date_ms")->toString(qQNaN(), false), QStringLiteral("nan"));
    // 1e300 milliseconds lie far outside a 64-bit count, so the value must be recognised before
    // any conversion to a date; it prints like an ordinary number.
    QCOMPARE(fmt("Date_ms")->toString(1e300, false), QStringLiteral("1e+300"));

    // Parsing back: whole seconds.
    QCOMPARE(fmt("Date_s")->toNumber(QStringLiteral("2020-01-01 01:02:03")),
             double(local.toMSecsSinceEpoch()));
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("2020-01-01 01:02:03"), fmt("Date_s")),
             double(local.toMSecsSinceEpoch()));
    // Text that does not fit the pattern gives NaN and not 0, since 0 would be a valid time at the
    // start of 1970.
    QVERIFY(std::isnan(fmt("Date_s")->toNumber(QStringLiteral("yesterday"))));

    // A pattern without a year reads and prints in 1970: a time is the time
    // of that day, and a weekday prints back as it was read.
    QCOMPARE(hms->toNumber(QStringLiteral("01:02:03")),
             double(QDateTime(QDate(1970, 1, 1), QTime(1, 2, 3)).toMSecsSinceEpoch()));
    // The first of January 1970 was a Thursday, so "Thu 00:00" fits that day, while "Sun" and
    // "Wed" need another date. The test leaves open which date is taken and checks only that the
    // text comes back.
    auto* weekday = new VNFormat(&owner, fmt("Time_ms"), QStringLiteral("ddd hh:mm"));
    for (const QString& text : {QStringLiteral("Sun 01:02"), QStringLiteral("Wed 10:00"), QStringLiteral("Thu 00:00")})
        QCOMPARE(weekday->toString(weekday->toNumber(text), false), text);
}

void tst_Formats::resolution_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");

    // The result is half a step of the last digit. For f the step is fixed, 0.01 / 2 = 0.005
    // whatever x is. For e and g it grows with x: 100 * 0.001 / 2 = 0.05 here, and 1000 * 0.01 / 2
    // = 5 for "#e2".
    QTest::newRow("g3 of 100") << "#g3" << 100.0 << 0.05;
    QTest::newRow("f2 any x") << "#f2" << 12345.0 << 0.005;
    QTest::newRow("f0") << "#f0" << 7.0 << 0.5;
    QTest::newRow("e2") << "#e2" << 1000.0 << 5.0;
    // By the same rule one digit of 1e6 would give 50000; the d conversion never goes above 1,
    // which agrees with its printing whole numbers in full.
    QTest::newRow("d capped at 1") << "#d1" << 1e6 << 1.0;
}

void tst_Formats::resolution()
{
    QFETCH(QString, spec);
    QFETCH(double, x);
    QFETCH(double, expected);
    VNFormat f(*VNFormat::s_noFormat);
    f.setFormat(spec, VNFormat::FT_NUMBER);
    QCOMPARE(f.getResolution(x), expected);
}

void tst_Formats::rescaleToOtherUnit()
{
    VNFormat f(*fmt("milliVolts"));
    f.setFormat(QStringLiteral("#f2u"), VNFormat::FT_NUMBER);
    f.rescale(fmt("Volts"));
    // Two decimals of a millivolt are 0.00001 V, so the precision becomes 2 + 3 = 5 and no
    // resolution is lost.
    QCOMPARE(f.getPrecision(), 5);
    QCOMPARE(f.getAbbr(), QStringLiteral("V"));
    QCOMPARE(f.getScale(), 1.0);
    // Only scale, abbreviation and precision follow the new unit; the name stays, so it no longer
    // tells in which unit the format prints.
    QCOMPARE(f.objectName(), QStringLiteral("milliVolts"));
    QCOMPARE(f.toString(0.0123, false), QStringLiteral("0.01230V"));
    f.rescale(nullptr); // nothing happens
    QCOMPARE(f.getPrecision(), 5);
}

void tst_Formats::unscaledValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format"); // empty: no format
    QTest::addColumn<double>("expected");

    const double nan = qQNaN();
    // Reading reverses printing: subtract the offset, then divide by the scale. For Celsius that
    // is (10 + 273.15) / 1.
    QTest::newRow("unit given, no format") << "10 " + DEG + "C" << "" << 283.15;
    // A unit written in the text decides alone, even when its type differs from that of the format
    // passed in. The format counts only for text without a unit.
    QTest::newRow("unit wins over format") << "10 " + DEG + "C" << "Volts" << 283.15;
    QTest::newRow("unit of the format type") << "10 " + DEG + "C" << "Kelvin" << 283.15;
    QTest::newRow("format applied") << "10" << "Celsius" << 283.15;
    QTest::newRow("plain number") << "10" << "" << 10.0;
    QTest::newRow("list item") << "Switch.ON" << "" << 1.0;
    // Switch has no item Manual; it is found through the linked list Auto, where it is the first
    // item and so has index 0.
    QTest::newRow("list item of linked list") << "Switch.Manual" << "" << 0.0;
    QTest::newRow("empty") << "" << "" << nan;
    QTest::newRow("empty with format") << "" << "Kelvin" << nan;
    QTest::newRow("word") << "abc" << "" << nan;
    // An unknown unit must not fall back to the bare number: 5 of something unknown would
    // otherwise be taken for 5 in base units.
    QTest::newRow("unknown unit") << "5 furlongs" << "" << nan;
    QTest::newRow("tilde") << "~5" << "" << 5.0;
    QTest::newRow("hash") << "#7" << "" << 7.0;
    QTest::newRow("equals") << "=7" << "" << 7.0;
    QTest::newRow("minus inf") << "-inf" << "" << -qInf();
    QTest::newRow("inf") << "inf" << "" << qInf();
    QTest::newRow("two points") << "1.2.3" << "" << nan;
    QTest::newRow("exponent") << "1e+3" << "" << 1000.0;
    QTest::newRow("exponent without sign") << "5e3" << "" << 5000.0;
    QTest::newRow("exponent without sign and unit") << "5e3 mV" << "" << 5.0;
    QTest::newRow("unknown unit") << "10 XYZ" << "" << nan;
    QTest::newRow("unknown unit, blanks after") << "10 XYZ  " << "" << nan;
    QTest::newRow("blanks") << "  5  mV  " << "" << 0.005;
    QTest::newRow("milli prefix") << "5 mV" << "Volts" << 0.005;
    QTest::newRow("Kilo prefix") << "3KV" << "" << 3000.0;
    QTest::newRow("micro prefix") << "2 " + MU + "A" << "" << 2e-6;
    QTest::newRow("unit by name") << "5 milliVolts" << "" << 0.005;
    // The expected number is one over the scale. description() prints that scale rounded, as
    // 14.5038, and dividing by the rounded text would give about 0.06894745, which the comparison
    // would reject.
    QTest::newRow("PSI") << "1 PSI" << "Bar" << 0.0689475728;
    QTest::newRow("milliBar") << "1500 mB" << "" << 1.5;
    // Times have milliseconds as base unit, so one second is 1000 and a minute 60000. A lone m is
    // the minute; milli needs a unit letter behind it, as in mV.
    QTest::newRow("time ms base") << "1 s" << "" << 1000.0;
    QTest::newRow("minutes") << "1 m" << "" << 60000.0;
    QTest::newRow("hours") << "2 h" << "" << 7200000.0;
    QTest::newRow("ohm as R") << "5 R" << "" << 5.0;
    QTest::newRow("milliohm as mR") << "5 mR" << "" << 0.005;
    QTest::newRow("ohm sign") << "5 m" + OMEGA << "" << 0.005;
    QTest::newRow("format scale") << "5" << "milliVolts" << 0.005;
    QTest::newRow("list format item") << "ON" << "Switch" << 1.0;
    QTest::newRow("list format number") << "7" << "Switch" << 7.0;
    // Looking up a unit with a spec in brackets makes a derived format, so even parsing text can
    // add to the registry. The last slot of the class tests the limit on this.
    QTest::newRow("derived unit") << "12 Kelvin[#f3]" << "" << 12.0;
    QTest::newRow("text after unit ignored") << "5 mV and more" << "" << 0.005;
}

void tst_Formats::unscaledValue()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(double, expected);
    VNFormat* f = format.isEmpty() ? nullptr : fmt(format);
    QVERIFY(format.isEmpty() || f);
    // QCOMPARE accepts NaN against NaN and infinities of the same sign, so the rows can state them
    // directly. Finite doubles are compared with a small relative tolerance, which absorbs the
    // rounding of scale and offset.
    QCOMPARE(VNFormat::getUnscaledValue(text, f), expected);
    // The member function must agree with the static one for units, also when the text names a
    // unit of another type, as with 10 degrees Celsius read through Volts.
    if (f && !f->isList())
        QCOMPARE(f->toNumber(text), expected);
}

void tst_Formats::scaleTable()
{
    QCOMPARE(ScaleParameters::Scales.size(), 6);
    // Repeated entries would make the families built from this table contain the same prefix
    // twice, so initialising again must leave it alone.
    ScaleParameters::initialize(); // a second call adds nothing
    QCOMPARE(ScaleParameters::Scales.size(), 6);
    const ScaleParameters* micro = ScaleParameters::getScale(-6);
    QVERIFY(micro);
    QCOMPARE(micro->m_name, QStringLiteral("micro"));
    QCOMPARE(micro->m_abbr, MU);
    // The factor points the same way as the scale of a unit: 2e-6 times 1e6 is 2 micro. It is the
    // inverse of the usual meaning of the prefix.
    QCOMPARE(micro->m_factor, 1e6);
    QCOMPARE(ScaleParameters::getScale(3)->m_abbr, QStringLiteral("K"));
    QCOMPARE(ScaleParameters::getScale(0)->m_factor, 1.0);
    QVERIFY(!ScaleParameters::getScale(1));
    // Powers of ten without a prefix give null, so a caller that walks over a range of exponents
    // has to test each result.
    QVERIFY(!ScaleParameters::getScale(2));
    QVERIFY(!ScaleParameters::getScale(-1));
}

// ---------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------
void tst_Formats::unitExponent_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("exponent");

    QTest::newRow("1e3") << 1e3 << 3;
    QTest::newRow("1e-3") << 1e-3 << -3;
    // Between two powers of ten the exponent goes to the one farther from 1. log10 of 1.8 is about
    // 0.26 and gives 1, that of 60 is about 1.78 and gives 2, and that of 1/60000 is about -4.78
    // and gives -5.
    QTest::newRow("1.8") << 1.8 << 1;
    QTest::newRow("60") << 60.0 << 2;
    QTest::newRow("1/60000") << 1.0 / 60000 << -5;
    QTest::newRow("1") << 1.0 << 0;
    QTest::newRow("1e9") << 1e9 << 9;
    // No power of ten, and never a loop.
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("negative") << -5.0 << 0;
    QTest::newRow("infinite") << qInf() << 0;
    QTest::newRow("nan") << qQNaN() << 0;
}

void tst_Formats::unitExponent()
{
    QFETCH(double, scale);
    QFETCH(int, exponent);
    QObject owner;
    // The owner destroys the unit at the end of each row, and a destroyed unit leaves the
    // registry, so the next row can use the same name again.
    auto* unit = new VNUnits(&owner, VT_CAPACITANCE, QStringLiteral("ExponentProbe"), QStringLiteral("xp"), scale,
                             0, VNFormat::FT_NUMBER);
    QCOMPARE(unit->getExponent(), exponent);
    QCOMPARE(unit->getSpec(), QStringLiteral("#d5u"));
    QCOMPARE(unit->getPrecision(), 5);
}

void tst_Formats::scaledFormatPicksMember_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("from");     // scale of the member asked
    QTest::addColumn<double>("expected"); // scale of the member chosen

    // The larger magnitude of a and b decides. The member chosen is the one with the largest unit
    // in which that magnitude still reaches 1: 0.0123 * 1 is too small, 0.0123 * 1e3 = 12.3 fits,
    // so milli is taken.
    QTest::newRow("0.0123 -> milli") << 0.0123 << 0.0123 << 1.0 << 1e3;
    QTest::newRow("2 -> unit") << 2.0 << 2.0 << 1.0 << 1.0;
    // No member brings 5e-12 up to 1, since even nano gives 0.005; the smallest unit is then the
    // closest choice.
    QTest::newRow("5e-12 -> nano") << 5e-12 << 5e-12 << 1.0 << 1e9;
    // Zero has no magnitude to choose by, so the member that was asked stays. A display that
    // passes through zero therefore keeps its unit.
    QTest::newRow("0 -> itself") << 0.0 << 0.0 << 1e3 << 1e3;
    // One format serves the whole span, so 3 prints as 0.003 Kilo. Choosing by the smaller end
    // would write 4500 with needless digits.
    QTest::newRow("span 3..4500 -> Kilo") << 3.0 << 4500.0 << 1.0 << 1e-3;
    QTest::newRow("negative counts by size") << -4500.0 << 3.0 << 1.0 << 1e-3;
    QTest::newRow("nan one side ignored") << qQNaN() << 0.0123 << 1.0 << 1e3;
    QTest::newRow("nan both -> itself") << qQNaN() << qQNaN() << 1e6 << 1e6;
    QTest::newRow("from a larger member") << 2.0 << 2.0 << 1e9 << 1.0;
    QTest::newRow("huge -> last") << 1e30 << 1e30 << 1.0 << 1e-6;
    QTest::newRow("infinite -> last") << qInf() << 1.0 << 1.0 << 1e-6;
}

void tst_Formats::scaledFormatPicksMember()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, from);
    QFETCH(double, expected);
    // Static, because this function runs once per row; building the family again would register
    // the same six names a second time.
    static const Family family = makeFamily(VT_CAPACITANCE, QStringLiteral("PickFarad"));
    VNFormat* chosen = family.at(from)->getScaledFormat(a, b);
    QVERIFY(chosen);
    QCOMPARE(chosen, family.at(expected));
}

void tst_Formats::unitLinkRules()
{
    const Family one = makeFamily(VT_INDUCTANCE, QStringLiteral("LinkHenryA"));
    const Family two = makeFamily(VT_INDUCTANCE, QStringLiteral("LinkHenryB"));

    // Chain order: scales decrease along the next links.
    QCOMPARE(one.at(1)->getNext(), one.at(1e-3));
    // The links are kept on both sides: the successor of the unit is milli, its predecessor Kilo's
    // opposite neighbour in scale, 1e3. Each check reads one direction, so a link set on one side
    // only would show.
    QCOMPARE(one.at(1)->getPrevious(), one.at(1e3));
    QVERIFY(!one.at(1e9)->getPrevious());
    QVERIFY(!one.at(1e-6)->getNext());

    QVERIFY(one.at(1e3)->isLinked(one.at(1e-6)));
    QVERIFY(one.at(1e-6)->isLinked(one.at(1e3)));
    QVERIFY(one.at(1)->isLinked(one.at(1)));
    QVERIFY(!one.at(1e3)->isLinked(two.at(1e-6)));
    QVERIFY(!one.at(1)->isLinked(nullptr));

    // Refused: a smaller scale, or another type; nothing changes.
    QVERIFY(!one.at(1e3)->Link(one.at(1)));
    // The member with scale 1e3 asked to follow the one with scale 1, which would break the
    // descending order. A refusal must leave the old link in place and not cut it first.
    QCOMPARE(one.at(1e3)->getPrevious(), one.at(1e6));
    QVERIFY(!one.at(1)->Link(fmt("Kelvin")));
    QCOMPARE(one.at(1)->getPrevious(), one.at(1e3));

    // Relinking moves the unit: two's milli member now follows one's Kilo.
    QVERIFY(two.at(1e-3)->Link(one.at(1e-3)));
    // A unit has one predecessor and one successor, so this move cuts two old links: the one
    // behind the first family's 1e-3 member and the one in front of the moved unit. The 1e-6
    // member of the second family travels along behind its predecessor.
    QCOMPARE(one.at(1e-3)->getNext(), two.at(1e-3));
    QVERIFY(!one.at(1e-6)->getPrevious()); // lost its predecessor
    QVERIFY(!two.at(1)->getNext());       // lost its successor

    // Link with null cuts the predecessor.
    QVERIFY(two.at(1e6)->Link(nullptr));
    // Cutting counts as success and returns true, unlike the refusals above. The unit in front
    // loses its successor in the same step.
    QVERIFY(!two.at(1e6)->getPrevious());
    QVERIFY(!two.at(1e9)->getNext());

    // A member deleted: its neighbours join, and a walk along the family
    // never meets it.
    VNUnits* giga = one.at(1e9);
    // Fetched before the deletion: at() walks the plain pointers of the family in order and would
    // read the destroyed 1e6 unit on its way to this one.
    VNUnits* kilo = one.at(1e3);
    delete one.at(1e6);
    QCOMPARE(giga->getNext(), kilo);
    QCOMPARE(kilo->getPrevious(), giga);
}

void tst_Formats::linkNeverMakesRing()
{
    QObject owner;
    auto* a = new VNUnits(&owner, VT_INDUCTANCE, QStringLiteral("RingA"), QStringLiteral("ra"), 1, 0,
                          VNFormat::FT_NUMBER);
    auto* b = new VNUnits(&owner, VT_INDUCTANCE, QStringLiteral("RingB"), QStringLiteral("rb"), 1, 0,
                          VNFormat::FT_NUMBER);
    // Scales alone would allow this, since equal scales may be linked. Only the test for a ring
    // refuses it, and the same holds for linking a behind b below.
    QVERIFY(!a->Link(a));
    QVERIFY(!a->getPrevious());
    QVERIFY(b->Link(a)); // equal scale: b follows a
    QVERIFY(!a->Link(b)); // would close the ring
    QVERIFY(!a->getPrevious());
    // The walk over the chain ends.
    QCOMPARE(a->getScaledFormat(5, 5), b);
    // With the ring closed, neither of these calls would return. In the chain from a to b, 5
    // reaches 1 in both units and the later one wins, while 0.5 reaches it in neither and the
    // first one is taken.
    QCOMPARE(b->getScaledFormat(0.5, 0.5), a);

    // Lists: a copy joined with its own family is refused.
    auto* listA = new VNList(&owner, VT_STATE, QStringLiteral("RingListA"), QString(), &ON_OFF_TOKENS, nullptr);
    auto* listB = new VNList(&owner, VT_STATE, QStringLiteral("RingListB"), QString(), &ON_OFF_TOKENS, nullptr);
    QVERIFY(listA->Link(listB));
    QVERIFY(listA->Link(listB)); // already linked
    VNFormat copyA(*listA);
    VNFormat copyB(*listB);
    QVERIFY(!copyA.Link(&copyB));
    QVERIFY(!listB->getNext());
    // A text unknown to one list is searched for in the linked ones too, so this call also shows
    // that the walk over the lists comes to an end.
    QCOMPARE(listA->toNumber(QStringLiteral("maybe")), qQNaN());
}

void tst_Formats::digits_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("digits");

    QTest::newRow("1.25") << 1.25 << 2;
    QTest::newRow("123") << 123.0 << 0;
    // The result is the number of decimals needed to write x exactly, and it turns negative for
    // zeros at the end of a whole number: 120 gives -1 and -1500 gives -2. Zero, NaN and infinity
    // have no last digit and give 0.
    QTest::newRow("120") << 120.0 << -1;
    QTest::newRow("100") << 100.0 << -2;
    QTest::newRow("-1500") << -1500.0 << -2;
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("nan") << qQNaN() << 0;
    QTest::newRow("inf") << qInf() << 0;
}

void tst_Formats::digits()
{
    QFETCH(double, x);
    QFETCH(int, digits);
    auto* kelvin = qobject_cast<VNUnits*>(fmt("Kelvin"));
    QVERIFY(kelvin);
    QCOMPARE(kelvin->getDigits(x), digits);
}

void tst_Formats::rescaledValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<double>("expected");

    // The number goes to the base unit and from there to the target: 5 mK is 0.005 K, and in the
    // other direction 5 K becomes 5000 for the target milliKelvin.
    QTest::newRow("5 mK in K") << "5 mK" << "Kelvin" << 0.005;
    QTest::newRow("5 no unit in K") << "5" << "Kelvin" << 5.0;
    // Empty text counts as 0 here, whereas getUnscaledValue() answers NaN for it. The two parsers
    // are not interchangeable for a field left blank.
    QTest::newRow("empty") << "" << "Kelvin" << 0.0;
    QTest::newRow("no number") << "abc" << "Kelvin" << qQNaN();
    QTest::newRow("5 K in mK") << "5 K" << "milliKelvin" << 5000.0;
    QTest::newRow("Celsius in K") << "10" + DEG + "C" << "Kelvin" << 283.15;
    // Without a target nothing is converted, and the unit in the text is dropped: 5 comes back and
    // not 0.005.
    QTest::newRow("no target keeps number") << "5 mK" << "" << 5.0;
    QTest::newRow("first number in text") << "set to -2.5 mK" << "Kelvin" << -0.0025;
    QTest::newRow("exponent without sign") << "5e3 mK" << "Kelvin" << 5.0;
    QTest::newRow("unknown unit, blanks after") << "10 XYZ " << "Kelvin" << qQNaN();
}

void tst_Formats::rescaledValue()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(double, expected);
    auto* units = target.isEmpty() ? nullptr : qobject_cast<VNUnits*>(fmt(target));
    QVERIFY(target.isEmpty() || units);
    QCOMPARE(VNUnits::getRescaledValue(text, units), expected);
}

// ---------------------------------------------------------------------------
// Lists and special formats
// ---------------------------------------------------------------------------
void tst_Formats::switchList_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0.0 << "OFF";
    QTest::newRow("1") << 1.0 << "ON";
    // A value is cut to a whole number and then held within the items, so 1.9 selects item 1 and 7
    // the last one. NaN selects the first item.
    QTest::newRow("1.9") << 1.9 << "ON";
    QTest::newRow("7 past the end") << 7.0 << "ON";
    QTest::newRow("-3 below") << -3.0 << "OFF";
    QTest::newRow("-0.5") << -0.5 << "OFF";
    QTest::newRow("nan") << qQNaN() << "OFF";
    // The limits must be applied while the value is still a double. Converting a double outside
    // the range of int is undefined in C++, and a wrapped result would be negative and select OFF.
    QTest::newRow("3e9 above int: the last item") << 3e9 << "ON";
    QTest::newRow("above int") << 1e20 << "ON";
    QTest::newRow("just above int") << 2147483648.0 << "ON";
    QTest::newRow("int max") << 2147483647.0 << "ON";
    QTest::newRow("below int") << -1e20 << "OFF";
    QTest::newRow("infinity") << qInf() << "ON";
    QTest::newRow("minus infinity") << -qInf() << "OFF";
}

void tst_Formats::switchList()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    VNFormat* list = fmt("Switch");
    QVERIFY(list && list->isList());
    QCOMPARE(list->toString(value, false), text);
    QCOMPARE(list->toString(value, true), text);
}

void tst_Formats::switchParsing_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("item") << "Switch" << "ON" << 1.0;
    QTest::newRow("number") << "Switch" << "1" << 1.0;
    // Reading is not held within the items as printing is: 7 stays 7, although it would print as
    // ON. Whether a number is an item has to be asked through isValid().
    QTest::newRow("number past the end") << "Switch" << "7" << 7.0;
    QTest::newRow("number truncated") << "Switch" << "-1.7" << -1.0;
    QTest::newRow("unknown") << "Switch" << "maybe" << qQNaN();
    QTest::newRow("case matters") << "Switch" << "on" << qQNaN();
    // Switch and Auto are linked, so each accepts the items of the other, and the index is the one
    // in the list where the item stands.
    QTest::newRow("Switch takes Auto's items") << "Switch" << "Auto" << 1.0;
    QTest::newRow("Auto takes Switch's items") << "Auto" << "OFF" << 0.0;
    QTest::newRow("Auto own item") << "Auto" << "Manual" << 0.0;
    QTest::newRow("Enable unlinked") << "Enable" << "ON" << qQNaN();
    QTest::newRow("Normally Open") << "Normally Open" << "closed" << 1.0;
}

void tst_Formats::switchParsing()
{
    QFETCH(QString, list);
    QFETCH(QString, text);
    QFETCH(double, value);
    VNFormat* f = fmt(list);
    QVERIFY(f);
    QCOMPARE(f->toNumber(text), value);

    VNFormat* sw = fmt("Switch");
    // Valid numbers run from 0 up to but not including the number of items: 1.5 is valid and means
    // item 1, 2 is not. -0.5 is refused although toString() prints it as OFF.
    QVERIFY(!sw->isValid(2));
    QVERIFY(sw->isValid(1.5));
    QVERIFY(sw->isValid(0));
    QVERIFY(!sw->isValid(-0.5));
    QVERIFY(!sw->isValid(qQNaN()));
}

void tst_Formats::listWithoutItems()
{
    QObject owner;
    auto* bare = new VNList(&owner, VT_NUMBER, QStringLiteral("BareList"), QString(), nullptr, nullptr);
    QVERIFY(!bare->getList()); // type Number has no default item list
    QCOMPARE(bare->toString(3, false), QStringLiteral("3"));
    QCOMPARE(bare->toString(-2.7, false), QStringLiteral("-2"));
    // Cutting the fraction from a negative number can leave a minus zero; the text must be "0" and
    // not "-0".
    QCOMPARE(bare->toString(-0.5, false), QStringLiteral("0"));
    QCOMPARE(bare->toString(qQNaN(), false), QStringLiteral("nan"));
    QCOMPARE(bare->toString(1e20, false), QStringLiteral("100000000000000000000"));
    QCOMPARE(bare->toNumber(QStringLiteral("4")), 4.0);
    QVERIFY(bare->isValid(12));
    QVERIFY(!bare->isValid(qQNaN()));

    const QStringList none;
    // A list object with no entries has to behave like none at all. Holding a value within zero
    // items would leave no valid index to print.
    auto* empty = new VNList(&owner, VT_NUMBER, QStringLiteral("EmptyList"), QString(), &none, nullptr);
    QCOMPARE(empty->toString(3, false), QStringLiteral("3"));
    QVERIFY(empty->isValid(3));
}

void tst_Formats::listCreation()
{
    // Static, because the format keeps the address and not a copy, as the comparison with &items
    // below shows, and the registered format lives on after this slot.
    static const QStringList items{QStringLiteral("low"), QStringLiteral("high")};
    static const QStringList other{QStringLiteral("low"), QStringLiteral("high")};
    VNFormat* made = VNFormat::createList(QStringLiteral("CreatedLevels"), &items);
    QVERIFY(made && made->isList());
    QCOMPARE(made->getList(), &items);
    QCOMPARE(made->getType(), QStringLiteral("State"));
    QCOMPARE(made->getSpec(), QStringLiteral("#f0"));
    QCOMPARE(made->getPrecision(), 0);
    QCOMPARE(VNFormat::createList(QStringLiteral("CreatedLevels"), &items), made);
    // Equality goes by address: other holds the same texts and is still refused, since the caller
    // would expect its own object behind the format.
    QVERIFY(!VNFormat::createList(QStringLiteral("CreatedLevels"), &other)); // same texts, other list
    QVERIFY(!VNFormat::createList(QStringLiteral("Kelvin"), &items));

    // addList() is more lenient than createList(): when the name already belongs to a list, that
    // list is returned and the items passed in are ignored. Only a name taken by another kind of
    // format, such as Kelvin, gives null.
    QCOMPARE(VNList::addList(VT_STATE, QStringLiteral("Switch"), QString(), &items), fmt("Switch"));
    QVERIFY(!VNList::addList(VT_STATE, QStringLiteral("Kelvin"), QString(), &items));
    VNList* byTypeName = VNList::addList(QStringLiteral("State"), QStringLiteral("AddedLevels"),
                                         QStringLiteral("lv"), &items);
    QVERIFY(byTypeName);
    QCOMPARE(byTypeName->getVariableTypeValue(), VT_STATE);
    QCOMPARE(VNFormat::getAbbreviatedFormat(QStringLiteral("lv"), QStringLiteral("State")), byTypeName);
    VNList* unknownType = VNList::addList(QStringLiteral("NoSuchType"), QStringLiteral("UntypedLevels"),
                                          QString(), &items);
    // An unknown type name does not stop the creation; the list is simply registered without a
    // type.
    QVERIFY(unknownType);
    QCOMPARE(unknownType->getVariableTypeValue(), VT_NONE);
}

void tst_Formats::conditionalList()
{
    static QStringList start{QStringLiteral("a"), QStringLiteral("b")};
    // Maps a selected value to the item list that holds for it. Only 1 has a list, so choosing 2
    // tests a value without one.
    static QHash<int, QStringList> perValue{{1, {QStringLiteral("one"), QStringLiteral("uno")}}};
    VNConditionalList* list = VNConditionalList::addList(VT_STATE, QStringLiteral("CondList"), QString(), &start);
    QVERIFY(list);
    QCOMPARE(VNConditionalList::addList(VT_STATE, QStringLiteral("CondList"), QString(), &start), list);
    QVERIFY(!VNConditionalList::addList(VT_STATE, QStringLiteral("Switch"), QString(), &start));
    // A conditional list is a list for VNList::addList.
    QCOMPARE(VNList::addList(VT_STATE, QStringLiteral("CondList"), QString(), &start), list);

    QCOMPARE(list->toString(1, false), QStringLiteral("b"));
    // The starting items hold only until the first selection. From then on the map alone decides,
    // and without a map or an entry the list has no items and prints numbers.
    list->onSelect(1); // no per-value lists yet: no items
    QCOMPARE(list->toString(3, false), QStringLiteral("3"));

    list->setItemLists(&perValue);
    list->onSelect(1);
    QCOMPARE(list->toString(1, false), QStringLiteral("uno"));
    QCOMPARE(list->toNumber(QStringLiteral("one")), 0.0);
    list->onSelect(2); // no list for 2
    QVERIFY(!list->getList());
    QCOMPARE(list->toString(3, false), QStringLiteral("3"));

    // Following an attribute: its changes select; an attribute replaced is
    // no longer followed.
    VNAttribute selector(nullptr, QStringLiteral("condSel(Integer)=2"));
    VNAttribute other(nullptr, QStringLiteral("condOther(Integer)=2"));
    list->setAttribute(&other);
    list->setAttribute(&selector);
    // The attribute starts at 2, so 1 is a real change and selects the list for 1 through the
    // connection, with no call to onSelect() here.
    selector.setValue(1.0, 0);
    QCOMPARE(list->toString(1, false), QStringLiteral("uno"));
    // If the replaced attribute were still followed, this 2 would select a value without a list
    // and the text below would be "1" and not "uno".
    other.setValue(2.0, 0);
    QCOMPARE(list->toString(1, false), QStringLiteral("uno"));
    selector.setValue(2.0, 0);
    QCOMPARE(list->toString(1, false), QStringLiteral("1"));
    // The list is registered and outlives this slot, while both attributes are local. Letting go
    // of the selector here keeps the list from referring to an object that is about to be
    // destroyed.
    list->setAttribute(nullptr);
}

void tst_Formats::versionFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    // The major number sits in the upper 16 bits and the minor number in the lower 16, so 2.5 is 2
    // * 65536 + 5. The minor part is a whole number: 1.10 is ten and not one tenth.
    QTest::newRow("1.0") << 65536.0 << "1.0";
    QTest::newRow("1.10") << 65536.0 + 10 << "1.10";
    QTest::newRow("2.5") << 2 * 65536.0 + 5 << "2.5";
    QTest::newRow("0.3") << 3.0 << "0.3";
    QTest::newRow("fraction dropped") << 65536.0 + 7.9 << "1.7";
    QTest::newRow("nan") << qQNaN() << "nan";
    QTest::newRow("huge") << 1e30 << "1e+30";
}

void tst_Formats::versionFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    VNFormat* version = fmt("MagnetVersion");
    QVERIFY(qobject_cast<VNSpecialFormat*>(version));
    QCOMPARE(version->toString(value, false), text);

    QCOMPARE(version->toNumber(QStringLiteral("2.17")), 2 * 65536.0 + 17);
    QCOMPARE(version->toNumber(QStringLiteral("2-17")), 2 * 65536.0 + 17);
    QCOMPARE(version->toNumber(QStringLiteral("v3.4 beta")), 3 * 65536.0 + 4);
    QCOMPARE(version->toNumber(QStringLiteral("none")), 0.0);
    // The largest version that fits: 32767 * 65536 + 65535 = 2147483647, the top of a signed
    // 32-bit number. One more in the major part no longer fits.
    QCOMPARE(version->toNumber(QStringLiteral("32767.65535")), 2147483647.0);
    // Too large for 32 bits: refused, never wrapped.
    QVERIFY(std::isnan(version->toNumber(QStringLiteral("32768.0"))));
    // So many digits overflow even a 64-bit integer, so a failed conversion of either part must be
    // noticed as well as a result that is too large.
    QVERIFY(std::isnan(version->toNumber(QStringLiteral("99999999999999999999999999.5"))));
    QVERIFY(std::isnan(version->toNumber(QStringLiteral("1.99999999999999999999999999"))));

    // A special format of another type prints and parses as a number.
    QObject owner;
    auto* plain = new VNSpecialFormat(&owner, VT_NUMBER, QStringLiteral("PlainSpecial"), QString(),
                                      VNFormat::FT_NUMBER, QStringLiteral("#f1"), 1, 0);
    // The class alone does not give the version notation, the variable type does. The spec "#f1"
    // holds in full printing too, so 2.24 becomes 2.2.
    QCOMPARE(plain->toString(2.24, true), QStringLiteral("2.2"));
    QCOMPARE(plain->toNumber(QStringLiteral("2.5")), 2.5);
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
void tst_Formats::lookupRules()
{
    // Empty name: the default, although a format with an empty abbreviation exists.
    VNUnits::addUnits(VT_CAPACITANCE, QStringLiteral("EmptyAbbrUnit"), QString(), 1, 0);
    // The lookup by abbreviation takes an empty text literally and finds the unit just added.
    // getFormat() treats the same text as no name and answers with the default.
    QCOMPARE(VNFormat::getAbbreviatedFormat(QString(), QString()), fmt("EmptyAbbrUnit"));
    QCOMPARE(VNFormat::getFormat(QString(), VNFormat::s_integerFormat), VNFormat::s_integerFormat);
    QCOMPARE(VNFormat::getFormat(QStringLiteral("NoSuchFormat"), VNFormat::s_noFormat), VNFormat::s_noFormat);
    QVERIFY(!VNFormat::getFormat(QStringLiteral("NoSuchFormat"), nullptr));

    // By abbreviation and by name.
    QCOMPARE(fmt("mB"), fmt("milliBar"));
    QCOMPARE(fmt("K"), fmt("Kelvin"));
    QCOMPARE(fmt("R"), fmt("Ohms")); // the ASCII form of the ohm sign
    QCOMPARE(fmt(OMEGA), fmt("Ohms"));

    // The later of two formats with one abbreviation wins it; both keep their names.
    auto* first = VNUnits::addUnits(VT_CAPACITANCE, QStringLiteral("SharedAbbrFirst"), QStringLiteral("sab"), 1, 0);
    auto* second = VNUnits::addUnits(VT_CAPACITANCE, QStringLiteral("SharedAbbrSecond"), QStringLiteral("sab"), 2, 0);
    QVERIFY(first && second);
    QCOMPARE(fmt("sab"), second);
    QCOMPARE(fmt("SharedAbbrFirst"), first);
    QCOMPARE(fmt("SharedAbbrSecond"), second);
    // A name that is already in use as an abbreviation is refused, since getFormat() accepts both
    // and could no longer tell which format is meant. Two equal abbreviations are allowed, as the
    // lines above show.
    QVERIFY(!VNUnits::addUnits(VT_CAPACITANCE, QStringLiteral("sab"), QStringLiteral("other"), 1, 0));

    QCOMPARE(VNFormat::getAbbreviatedFormat(QStringLiteral("K"), QStringLiteral("Temperature")), fmt("Kelvin"));
    QVERIFY(!VNFormat::getAbbreviatedFormat(QStringLiteral("K"), QStringLiteral("Voltage")));
    QCOMPARE(VNFormat::getAbbreviatedFormat(QStringLiteral("K"), QString()), fmt("Kelvin"));
    // This lookup reads abbreviations only; the full name Kelvin finds nothing, while getFormat()
    // would accept it.
    QVERIFY(!VNFormat::getAbbreviatedFormat(QStringLiteral("Kelvin"), QString()));

    // A destroyed format leaves the registry.
    {
        QObject owner;
        new VNUnits(&owner, VT_CAPACITANCE, QStringLiteral("ShortLived"), QStringLiteral("slv"), 1, 0,
                    VNFormat::FT_NUMBER);
        QVERIFY(fmt("ShortLived"));
    }
    QVERIFY(!fmt("ShortLived"));
    QVERIFY(!fmt("slv"));

    // Of two formats with one name the first registered answers it, the
    // other once the first has gone; a renamed format answers its new name
    // only, whoever renamed it.
    {
        QObject owner;
        auto* older = new VNUnits(&owner, VT_CAPACITANCE, QStringLiteral("SameName"), QStringLiteral("sn1"), 1, 0,
                                  VNFormat::FT_NUMBER);
        QCOMPARE(fmt("SameName"), older);
        auto* newer = new VNUnits(&owner, VT_CAPACITANCE, QStringLiteral("SameName"), QStringLiteral("sn2"), 2, 0,
                                  VNFormat::FT_NUMBER);
        QCOMPARE(fmt("SameName"), older);
        // The older unit is deleted ahead of its owner; Qt takes a deleted child off its parent,
        // so the owner does not delete it again.
        delete older;
        QCOMPARE(fmt("SameName"), newer);
        newer->setObjectName(QStringLiteral("OtherName"));
        QCOMPARE(fmt("OtherName"), newer);
        QVERIFY(!fmt("SameName"));
    }
    QVERIFY(!fmt("OtherName"));
    VNFormat* derived = fmt("Kelvin[#f6]");
    QVERIFY(derived);
    // Derived formats are shared: this changes the one object that the registry hands out, for
    // everyone who holds it. The lookup must follow, or "Kelvin[#f6]" would go on answering with a
    // format that prints four exponent digits.
    derived->setFormat(QStringLiteral("#e4"), VNFormat::FT_NUMBER);
    QCOMPARE(derived->objectName(), QStringLiteral("Kelvin[#e4]"));
    QCOMPARE(fmt("Kelvin[#e4]"), derived);
}

void tst_Formats::derivedFormats()
{
    // Compared below with a limit and not an exact number: three names are derived here, but
    // earlier slots may have made some of them already, as toStringNumbers() does with
    // "Kelvin[#f3]".
    const int before = int(VNFormat::getFormatsByType(QString()).size());
    VNFormat* f3 = fmt("Kelvin[#f3]");
    QVERIFY(f3);
    QCOMPARE(f3->objectName(), QStringLiteral("Kelvin[#f3]"));
    QVERIFY(f3->isDerived());
    QCOMPARE(f3->getConversion(), 'f');
    QCOMPARE(f3->getPrecision(), 3);
    QCOMPARE(f3->getAbbr(), QStringLiteral("K"));
    // A derived format belongs to no family, so it returns itself even for a value that would suit
    // the milli unit better.
    QCOMPARE(f3->getScaledFormat(0.001, 0.001), f3);
    QCOMPARE(fmt("Kelvin[#f3]"), f3);
    // Derived by abbreviation of the base.
    VNFormat* mv = fmt("mV[#f1u]");
    QVERIFY(mv);
    // The base is resolved first and the name built from its full name, so the lookups by "mV" and
    // by "milliVolts" share one format instead of making two.
    QCOMPARE(mv->objectName(), QStringLiteral("milliVolts[#f1u]"));
    QCOMPARE(mv->toString(0.0123, false), QStringLiteral("12.3mV"));
    QCOMPARE(fmt("mV[#f1u]"), mv);

    VNFormat* pattern = fmt("Kelvin[hh:mm]");
    QVERIFY(pattern);
    QCOMPARE(int(pattern->getFormatType()), int(VNFormat::FT_DATE_TIME));
    QCOMPARE(pattern->getPrecision(), 5);

    QVERIFY(!fmt("NoBase[#f3]"));
    QVERIFY(!fmt("[#f3]"));
    QVERIFY(VNFormat::getFormatsByType(QString()).size() <= before + 3);

    // A derived format with a parent is not registered; without one it is
    // until it is destroyed.
    {
        QObject owner;
        auto* owned = new VNFormat(&owner, fmt("Kelvin"), QStringLiteral("#f7"));
        QVERIFY(!VNFormat::getFormatsByType(QString()).contains(owned));
        // Without a parent the constructor registers the object itself, even one on the stack, so
        // its destructor has to take it out again at the end of the block.
        VNFormat temporary(nullptr, fmt("Kelvin"), QStringLiteral("#f4u"));
        QVERIFY(VNFormat::getFormatsByType(QString()).contains(&temporary));
        QCOMPARE(temporary.toString(4.2, false), QStringLiteral("4.2000K"));
    }
}

void tst_Formats::derivedNameNotPrintedBackIsMadeOnce()
{
    // Names whose spec does not print back the same way must not add a new
    // format on every lookup.
    const QStringList names{QStringLiteral("Kelvin[#f5"), QStringLiteral("Kelvin[]"),
                            QStringLiteral("Kelvin[[#e2]]")};
    for (const QString& name : names) {
        VNFormat* once = fmt(name);
        QVERIFY2(once, qPrintable(name));
        // Counted after the first lookup, which may add a format. The five repeats must then
        // return the same pointer and leave the size alone; otherwise text read again and again
        // would fill the registry.
        const int size = int(VNFormat::getFormatsByType(QString()).size());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(fmt(name), once);
        QCOMPARE(int(VNFormat::getFormatsByType(QString()).size()), size);
    }
    QCOMPARE(fmt("Kelvin[#f5")->objectName(), QStringLiteral("Kelvin[#f5]"));
    QCOMPARE(fmt("Kelvin[]")->objectName(), QStringLiteral("Kelvin"));
    // An empty spec gives a format whose name is just "Kelvin", the same as the real unit. It must
    // be an object of its own and must not take over the name.
    QVERIFY(fmt("Kelvin[]") != fmt("Kelvin"));
    QCOMPARE(fmt("Kelvin"), fmt("K")); // the real unit still answers its name
}

// A derived format that is deleted leaves the name it was made for (and only
// that name): asked again, the name makes a new format that works.
void tst_Formats::deletedDerivedFormatLeavesItsName()
{
    VNFormat* kept = fmt("Kelvin[#f6]");
    VNFormat* gone = fmt("Kelvin[#f7]");
    QVERIFY(kept && gone && kept != gone);
    delete gone;
    QCOMPARE(fmt("Kelvin[#f6]"), kept);
    VNFormat* again = fmt("Kelvin[#f7]");
    // The new pointer is compared with kept and not with gone, because the allocator may well
    // reuse the address of the deleted format.
    QVERIFY(again && again != kept);
    QCOMPARE(again->objectName(), QStringLiteral("Kelvin[#f7]"));
    QVERIFY(VNFormat::getFormatsByType(QString()).contains(again));
    QObject owner;
    // Made directly and with an owner, so it is not registered. It shows what a fresh format
    // prints, and the one made again has to print the same.
    auto* reference = new VNFormat(&owner, fmt("Kelvin"), QStringLiteral("#f7"));
    QCOMPARE(again->toString(4.5, true), reference->toString(4.5, true));
}

void tst_Formats::formatsByType()
{
    const QList<VNFormat*> all = VNFormat::getFormatsByType(QString());
    QVERIFY(all.contains(VNFormat::s_noFormat));
    QVERIFY(all.contains(VNFormat::s_integerFormat));
    QVERIFY(all.contains(fmt("Kelvin")));

    const QStringList temperatures = VNFormat::getFormatNamesByType(QStringLiteral("Temperature"));
    QVERIFY(temperatures.contains(QStringLiteral("Kelvin")));
    QVERIFY(temperatures.contains(QStringLiteral("Celsius")));
    QVERIFY(!temperatures.contains(QStringLiteral("Volts")));
    QVERIFY(temperatures.indexOf(QStringLiteral("milliKelvin")) < temperatures.indexOf(QStringLiteral("Celsius")));

    const QStringList states = VNFormat::getFormatNamesByType(QStringLiteral("State"));
    // Only the first six are compared, because other slots add lists of this type behind the
    // built-in ones. Their order is part of what is tested.
    QCOMPARE(states.mid(0, 6), (QStringList{QStringLiteral("Switch"), QStringLiteral("Auto"),
                                            QStringLiteral("Normally Closed"), QStringLiteral("Normally Open"),
                                            QStringLiteral("Boolean"), QStringLiteral("Enable")}));
    // An unknown type name reads as VT_NONE, so the answer may hold formats without a type, such
    // as the list that listCreation() registers. Either outcome is accepted.
    QVERIFY(VNFormat::getFormatsByType(QStringLiteral("NoSuchType")).isEmpty() ||
            VNFormat::getFormatsByType(QStringLiteral("NoSuchType")).first()->getVariableTypeValue() == VT_NONE);
}

void tst_Formats::variableTypes()
{
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Angle")), VT_ANGLE);
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Version")), VT_VERSION);
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Time")), VT_TIME);
    QCOMPARE(VNFormat::getVariableType(QString()), VT_NONE);
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Bogus")), VT_NONE);
    QCOMPARE(VNFormat::getVariableTypeAbbr(VT_TEMPERATURE_RATE), QStringLiteral("TR"));
    QCOMPARE(VNFormat::getVariableTypeAbbr(VT_FREQUENCY), QString());

    const QStringList names = VNFormat::getVariableTypeList();
    // The list is sorted, and the empty name of the untyped formats therefore comes first.
    QCOMPARE(names.first(), QString());
    QVERIFY(names.contains(QStringLiteral("Current Rate")));
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(names, sorted);

    QCOMPARE(fmt("Kelvin")->getType(), QStringLiteral("Temperature"));
    QCOMPARE(fmt("Kelvin")->getTypeAbbr(), QStringLiteral("T"));
    QCOMPARE(fmt("Hertz")->getType(), QString()); // type 7 has no name
    QCOMPARE(VNFormat::s_noFormat->getType(), QString());

    // A type of its own with two names; the last abbreviation wins, the first
    // name in text order names it.
    const auto probeType = VariableTypes_t(40);
    // The unit is made before its type has a name. getType() is empty at first and changes once
    // names are added, so the name is looked up on each call and not stored in the unit.
    VNUnits* probe = VNUnits::addUnits(probeType, QStringLiteral("TypeProbeUnit"), QStringLiteral("tpu"), 1, 0);
    QVERIFY(probe);
    QCOMPARE(probe->getType(), QString());
    VNFormat::addVariableType(probeType, QStringLiteral("Probe Rate"), QStringLiteral("w"), nullptr);
    VNFormat::addVariableType(probeType, QStringLiteral("Probe Pace"), QStringLiteral("PP"), nullptr);
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Probe Rate")), probeType);
    QCOMPARE(VNFormat::getVariableTypeAbbr(probeType), QStringLiteral("PP"));
    QCOMPARE(probe->getType(), QStringLiteral("Probe Pace"));
    QCOMPARE(probe->getTypeAbbr(), QStringLiteral("PP"));
    QCOMPARE(VNUnits::addUnits(QStringLiteral("Probe Rate"), QStringLiteral("TypeProbeByName"), QString(), 1, 0)
                 ->getVariableTypeValue(),
             probeType);

    // A type's default item list backs lists made without items.
    static QStringList levels{QStringLiteral("lo"), QStringLiteral("hi")};
    const auto listType = VariableTypes_t(41);
    VNFormat::addVariableType(listType, QStringLiteral("Probe Level"), QStringLiteral("pl"), &levels);
    QCOMPARE(VNFormat::getVariableTypeItems(listType), &levels);
    // Without items of its own the list takes those of its type, by address, which is why levels
    // has to be static.
    VNList* defaulted = VNList::addList(listType, QStringLiteral("DefaultedItems"), QString(), nullptr);
    QVERIFY(defaulted);
    QCOMPARE(defaulted->getList(), &levels);
    QCOMPARE(defaulted->toString(1, false), QStringLiteral("hi"));
}

void tst_Formats::defaultFormats()
{
    // The entries are taken in turn and each sets the default of its own type, so Celsius replaces
    // Kelvin. Unknown names are skipped without an error.
    VNFormat::setDefaultFormats(QStringLiteral("Kelvin,,Celsius,milliVolts,NoSuch"));
    QCOMPARE(VNFormat::getDefaultFormat(VT_TEMPERATURE), fmt("Celsius"));
    QCOMPARE(VNFormat::getDefaultFormat(VT_VOLTAGE), fmt("milliVolts"));
    QCOMPARE(VNFormat::getDefaultFormat(VT_NEUTRAL), VNFormat::s_noFormat);
    QVERIFY(!VNFormat::getDefaultFormat(VT_PRESSURE));
    // The result is not in the order of the input, and it begins with a comma for the empty entry
    // of the call above. With "Bar" alone there is no such entry.
    QCOMPARE(VNFormat::getDefaultFormats(), QStringLiteral(",milliVolts,Celsius"));

    VNFormat::setDefaultFormats(QStringLiteral("Bar"));
    QCOMPARE(VNFormat::getDefaultFormats(), QStringLiteral("Bar"));
    // Each call replaces the whole set, so types that are not named lose their default. The empty
    // text below clears the rest, and later slots start without any.
    QVERIFY(!VNFormat::getDefaultFormat(VT_TEMPERATURE));
    VNFormat::setDefaultFormats(QString());
    QCOMPARE(VNFormat::getDefaultFormats(), QString());
    QCOMPARE(VNFormat::getDefaultFormat(VT_NEUTRAL), VNFormat::s_noFormat);
}

void tst_Formats::compatibility()
{
    QVERIFY(fmt("Kelvin")->isCompatible(fmt("Celsius")));
    QVERIFY(!fmt("Kelvin")->isCompatible(fmt("Volts")));
    QVERIFY(fmt("Kelvin")->isCompatible(nullptr));
    // A format without a unit goes with everything, and it does not matter on which side it
    // stands. Between two real units the type decides.
    QVERIFY(VNFormat::s_integerFormat->isCompatible(fmt("Volts")));
    QVERIFY(fmt("Volts")->isCompatible(VNFormat::s_noFormat));
    QVERIFY(VNFormat::s_noFormat->isValid(1e300));
    QVERIFY(!VNFormat::s_noFormat->isValid(qQNaN()));
}

void tst_Formats::palettes()
{
    VNFormat f(*VNFormat::s_noFormat);
    QColor fallback(Qt::green);
    QCOMPARE(f.getColor(5, &fallback), fallback);
    QCOMPARE(f.getColor(5, nullptr), QColor(Qt::black));
    QVERIFY(!f.getImage(5));

    f.addVisuals(0, QStringLiteral("#1c1c74"));
    // The colour and the image must be found behind two empty fields. The missing image file must
    // not cost the threshold its colour.
    f.addVisuals(10, QStringLiteral("||red|NoSuchImage.png"));
    f.addColor(10, QColor(Qt::blue)); // the first colour of a threshold stays
    f.addColor(qQNaN(), QColor(Qt::yellow)); // no place in the palette
    // A threshold holds from its value up to the next one. Below the first, at -1 here, no colour
    // applies and the fallback is used.
    QCOMPARE(f.getColor(-1, &fallback), fallback);
    QCOMPARE(f.getColor(0, nullptr), QColor(QStringLiteral("#1c1c74")));
    QCOMPARE(f.getColor(9.99, nullptr), QColor(QStringLiteral("#1c1c74")));
    QCOMPARE(f.getColor(10, nullptr), QColor(Qt::red));
    QCOMPARE(f.getColor(1e9, nullptr), QColor(Qt::red));
    QCOMPARE(f.getColor(qQNaN(), nullptr), QColor(Qt::red)); // NaN: highest threshold
    QVERIFY(!f.getImage(10)); // the image file does not exist

    // Sharing another format's palette.
    VNFormat g(*VNFormat::s_noFormat);
    g.changePalette(&f);
    QCOMPARE(g.getColor(3, nullptr), QColor(QStringLiteral("#1c1c74")));
    g.changePalette(nullptr);
    // After passing null, g has no palette at all; the colours it showed before belonged to f and
    // were not copied.
    QCOMPARE(g.getColor(3, &fallback), fallback);

    // The built-in lists carry the off and on colours; Boolean has none.
    QCOMPARE(fmt("Switch")->getColor(1, nullptr), QColor(QStringLiteral("#f79448")));
    QCOMPARE(fmt("Normally Closed")->getColor(0, nullptr), QColor(QStringLiteral("#1c1c74")));
    QCOMPARE(fmt("Boolean")->getColor(1, &fallback), fallback);
}

void tst_Formats::description()
{
    // The parts are the name, the type abbreviation with scale and offset, the printed
    // abbreviation and the spec. A scale of 1 and an offset of 0 are left out, so Kelvin shows
    // only T in the parentheses.
    QCOMPARE(fmt("Celsius")->getDescription(true), "Celsius(T+-273.15)<" + DEG + "C>=#d5u");
    QCOMPARE(fmt("PSI")->getDescription(true), QStringLiteral("PSI(p*14.5038)<PSI>=#d5u"));
    QCOMPARE(fmt("Kelvin")->getDescription(true), QStringLiteral("Kelvin(T)<K>=#d5u"));
    QCOMPARE(fmt("Kelvin")->getDescription(false), QStringLiteral("Kelvin"));
    QCOMPARE(fmt("Kelvin[#f3]")->getDescription(false), QStringLiteral("Kelvin[#f3][#f3]"));
    QCOMPARE(fmt("Ohms")->getAsciiAbbr(), QStringLiteral("R"));
    // Only the ohm sign is replaced; the prefix keeps its Greek letter, so the result is not pure
    // ASCII.
    QCOMPARE(fmt("microOhms")->getAsciiAbbr(), MU + "R");
    QCOMPARE(fmt("Kelvin")->getAsciiAbbr(), QStringLiteral("K"));
}

// ---------------------------------------------------------------------------
// Format definition lines
// ---------------------------------------------------------------------------
void tst_Formats::definitionRefused_data()
{
    QTest::addColumn<QString>("line");

    QTest::newRow("unknown type") << "+x@NoSuchType=a";
    QTest::newRow("no type") << "+NoTypeUnit=a";
    QTest::newRow("empty type") << "+EmptyType@(Voltage)=a";
    // The first field inside the parentheses repeats the type after the @ and must agree with it;
    // a line that contradicts itself is refused.
    QTest::newRow("first field differs") << "+OtherField@Voltage(Current)=a";
    QTest::newRow("missing parenthesis") << "+Unclosed@Voltage(Voltage*2";
    // The scale must be positive and finite, because going back from a printed number to the base
    // value divides by it.
    QTest::newRow("scale zero") << "+ZeroScale@Voltage(Voltage*0)=zs";
    QTest::newRow("scale negative") << "+NegScale@Voltage(Voltage*-2)=ns";
    QTest::newRow("scale infinite") << "+InfScale@Voltage(Voltage*inf)=is";
    QTest::newRow("scale nan") << "+NanScale@Voltage(Voltage*nan)=ns{0}";
    QTest::newRow("refused list too") << "+ZeroList@State(State*0)=zl{a,b}";
}

void tst_Formats::definitionRefused()
{
    QFETCH(QString, line);
    // Counted around the call, so that a refused line is shown to leave nothing behind, not even a
    // format registered before the error was found.
    const int size = int(VNFormat::getFormatsByType(QString()).size());
    QVERIFY(!VNFormat::getInstance(line));
    QCOMPARE(int(VNFormat::getFormatsByType(QString()).size()), size);
}

void tst_Formats::definitionExistingName()
{
    VNFormat* kelvin = fmt("Kelvin");
    // The name decides before the rest of the line is looked at: neither the other type, the scale
    // 3 nor the items have an effect. Reading the same definitions twice is therefore harmless.
    QCOMPARE(VNFormat::getInstance(QStringLiteral("+Kelvin@Voltage(Voltage*3)=zz{a,b}")), kelvin);
    QCOMPARE(kelvin->getScale(), 1.0);
    QCOMPARE(kelvin->getAbbr(), QStringLiteral("K"));
    // The leading plus sign may be missing when the format already exists.
    QCOMPARE(VNFormat::getInstance(QStringLiteral("Volts@Voltage(Voltage|{-9,6})=V{0}")), fmt("Volts"));
}

void tst_Formats::definitionLists()
{
    VNFormat* sw = VNFormat::getInstance(QStringLiteral("+Switch2@State=sw{OFF,ON}"));
    QVERIFY(sw && sw->isList());
    QCOMPARE(*sw->getList(), (QStringList{QStringLiteral("OFF"), QStringLiteral("ON")}));
    QCOMPARE(sw->getAbbr(), QStringLiteral("sw"));
    QCOMPARE(sw->toNumber(QStringLiteral("ON")), 1.0);

    VNFormat* flag = VNFormat::getInstance(QStringLiteral("+Flag@State=f"));
    QVERIFY(flag && flag->isList());
    // An abbreviation without braces gives a list holding one empty text, not an empty list, so
    // every value prints as nothing.
    QCOMPARE(*flag->getList(), QStringList{QString()});
    // An abbreviation alone gives one empty item, so the line makes a list.
    VNFormat* abbrOnly = VNFormat::getInstance(QStringLiteral("+AbbrOnly@Time(Time[hh:mm])=ao"));
    QVERIFY(abbrOnly && abbrOnly->isList());
    VNFormat* flag2 = VNFormat::getInstance(QStringLiteral("+Flag2@State=f2{}"));
    QVERIFY(flag2 && flag2->isList());
    QCOMPARE(flag2->getList()->size(), 1);

    VNFormat* valve = VNFormat::getInstance(QStringLiteral("+Valve State@State=vs{closed<#1c1c74>, open<#f79448>}"));
    QVERIFY(valve && valve->isList());
    QCOMPARE(*valve->getList(), (QStringList{QStringLiteral("closed"), QStringLiteral("open")}));
    // The text in angle brackets is cut from the item, and the colour is stored for the item's
    // index: 0 for closed and 1 for open.
    QCOMPARE(valve->getColor(0, nullptr), QColor(QStringLiteral("#1c1c74")));
    QCOMPARE(valve->getColor(1, nullptr), QColor(QStringLiteral("#f79448")));

    // Only when the first item has visuals are the items cut.
    VNFormat* raw = VNFormat::getInstance(QStringLiteral("+RawItems@State=ri{a,b<red>}"));
    QVERIFY(raw);
    QCOMPARE(*raw->getList(), (QStringList{QStringLiteral("a"), QStringLiteral("b<red")}));

    // A format piece on a list is read and not used.
    VNFormat* typed = VNFormat::getInstance(QStringLiteral("+TypedList@State(State|any[#e3]*5)=tl{x,y}"));
    QVERIFY(typed && typed->isList());
    QCOMPARE(typed->getScale(), 1.0);
    QCOMPARE(typed->getSpec(), QStringLiteral("#f0"));
}

void tst_Formats::definitionUnitWithColours()
{
    // The items are numbers, so they become colour thresholds of a unit and not entries of a list:
    // the first colour holds from 0 up to 50, the second from 50 on.
    VNFormat* level = VNFormat::getInstance(QStringLiteral("+Level@Percentage=pc{0<#1c1c74>,50<#f79448>}"));
    QVERIFY(level && !level->isList());
    QVERIFY(qobject_cast<VNUnits*>(level));
    QCOMPARE(level->getAbbr(), QStringLiteral("pc"));
    QCOMPARE(level->getColor(0, nullptr), QColor(QStringLiteral("#1c1c74")));
    QCOMPARE(level->getColor(49.9, nullptr), QColor(QStringLiteral("#1c1c74")));
    QCOMPARE(level->getColor(50, nullptr), QColor(QStringLiteral("#f79448")));
    QVERIFY(!fmt("milliLevel")); // no limits, no family

    VNFormat* plain = VNFormat::getInstance(QStringLiteral("+PlainVolume@Volume"));
    QVERIFY(plain);
    // With neither an abbreviation nor items the line makes a plain unit; compare "+Flag@State=f",
    // where the abbreviation alone already leads to a list.
    QCOMPARE(plain->getAbbr(), QString());
    QCOMPARE(plain->getScale(), 1.0);
}

void tst_Formats::definitionFamily()
{
    VNFormat* unit = VNFormat::getInstance(QStringLiteral("+Zorks@Voltage(Voltage|{-9,6})=Zk{0}"));
    QVERIFY(qobject_cast<VNUnits*>(unit));
    const QStringList names{QStringLiteral("nanoZorks"), QStringLiteral("microZorks"), QStringLiteral("milliZorks"),
                            QStringLiteral("Zorks"), QStringLiteral("KiloZorks"), QStringLiteral("MegaZorks")};
    const QStringList abbrs{QStringLiteral("nZk"), MU + "Zk", QStringLiteral("mZk"), QStringLiteral("Zk"),
                            QStringLiteral("KZk"), QStringLiteral("MZk")};
    const double scales[] = {1e9, 1e6, 1e3, 1, 1e-3, 1e-6};
    VNFormat* previous = nullptr;
    for (int i = 0; i < names.size(); ++i) {
        VNFormat* member = fmt(names.at(i));
        QVERIFY2(member, qPrintable(names.at(i)));
        QCOMPARE(member->getAbbr(), abbrs.at(i));
        QCOMPARE(member->getScale(), scales[i]);
        // Checked from nano to Mega, so each member must follow the one before it and the first
        // must have no predecessor. This is the descending order of scales that Link() requires.
        QCOMPARE(member->getPrevious(), previous);
        QCOMPARE(member->getType(), QStringLiteral("Voltage"));
        previous = member;
    }
    QVERIFY(!fmt("MegaZorks")->getNext());
    QCOMPARE(unit->toString(0.0123, false), QStringLiteral("0.0123Zk")); // "#d5u": no prefix change
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("3 mZk"), nullptr), 0.003);

    // Offsets are not scaled; scale and offset reach every member.
    VNFormat* warm = VNFormat::getInstance(QStringLiteral("+Warmth@Temperature(Temperature|{-3,3}*2+5)=Wm{0}"));
    QVERIFY(warm);
    // The factor of the prefix multiplies the scale of the line, 2 * 1000 = 2000 here and 2 *
    // 0.001 = 0.002 for Kilo. The offset stays 5 in each.
    QCOMPARE(fmt("milliWarmth")->getScale(), 2000.0);
    QCOMPARE(fmt("milliWarmth")->getOffset(), 5.0);
    QCOMPARE(fmt("KiloWarmth")->getScale(), 0.002);
    QCOMPARE(fmt("KiloWarmth")->getPrevious(), warm);
}

void tst_Formats::definitionFamilyLimitsBounded_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QStringList>("members"); // prefixes, smallest first

    // The limits must be cut to the exponents that have a prefix. Stepping through the whole int
    // range would take very long, and a counter that has to pass 2147483647 would overflow.
    QTest::newRow("whole int range") << "{-2147483648,2147483647}"
                                     << QStringList{"nano", "micro", "milli", "", "Kilo", "Mega"};
    QTest::newRow("beyond the table") << "{-100000,100000}"
                                      << QStringList{"nano", "micro", "milli", "", "Kilo", "Mega"};
    QTest::newRow("milli to Kilo") << "{-3,3}" << QStringList{"milli", "", "Kilo"};
    // Of -1, 0 and 1 only 0 is in the table, so the unit stays alone. Limits need not be exponents
    // with a prefix themselves.
    QTest::newRow("no prefix inside") << "{-1,1}" << QStringList{""};
    // 0 lies outside these limits, so the chain consists of Kilo and Mega. The unit itself is
    // still made, which is why the test does not demand its absence.
    QTest::newRow("above the unit") << "{1,7}" << QStringList{"Kilo", "Mega"};
    QTest::newRow("equal limits") << "{3,3}" << QStringList{};
    QTest::newRow("reversed") << "{6,-9}" << QStringList{};
    QTest::newRow("not numbers") << "{a,b}" << QStringList{};
}

void tst_Formats::definitionFamilyLimitsBounded()
{
    QFETCH(QString, limits);
    QFETCH(QStringList, members);
    static int serial = 0;
    // The function runs once per row and the units stay registered, so each row takes a new number
    // for its names; otherwise the second row would get the first row's unit back.
    const QString stem = QStringLiteral("Bounded") + QString::number(++serial);
    QVERIFY(VNFormat::getInstance("+" + stem + "@Energy(Energy" + limits + ")=b" + QString::number(serial) + "{0}"));

    const QStringList prefixes{"nano", "micro", "milli", "", "Kilo", "Mega"};
    VNFormat* previous = nullptr;
    for (const QString& prefix : prefixes) {
        VNFormat* member = fmt(prefix + stem);
        if (!members.contains(prefix)) {
            if (!prefix.isEmpty())
                QVERIFY2(!member, qPrintable(prefix + stem));
            continue;
        }
        QVERIFY2(member, qPrintable(prefix + stem));
        // A unit alone has no links to compare. In a larger family the first member must have no
        // predecessor, for which previous starts as null.
        if (members.size() > 1)
            QCOMPARE(member->getPrevious(), previous);
        previous = member;
    }
}

void tst_Formats::definitionScaleAndSpec()
{
    // The offset begins after the plus sign, so a negative one is written as "+-".
    VNFormat* far = VNFormat::getInstance(QStringLiteral("+Farenheit2@Temperature(Temperature|*1.8+-459.67)=F2{0}"));
    QVERIFY(far);
    QCOMPARE(far->getScale(), 1.8);
    QCOMPARE(far->getOffset(), -459.67);
    QCOMPARE(far->getExponent(), 1);
    QCOMPARE(far->toString(0, false), QStringLiteral("-459.670F2"));

    // Scale text that is no number reads as 1.
    VNFormat* oddScale = VNFormat::getInstance(QStringLiteral("+OddScale@Flow(Flow*abc)=os{0}"));
    QVERIFY(oddScale);
    // "abc" is no number and leaves the scale at 1, while "nan" and "inf" do parse as numbers and
    // lead to a refusal.
    QCOMPARE(oddScale->getScale(), 1.0);

    VNFormat* clock = VNFormat::getInstance(QStringLiteral("+ClockTime@Time(Time[hh:mm])=ct{0}"));
    QVERIFY(clock);
    QCOMPARE(int(clock->getFormatType()), int(VNFormat::FT_DATE_TIME));
    QCOMPARE(clock->getSpec(), QStringLiteral("hh:mm"));

    VNFormat* fixed = VNFormat::getInstance(QStringLiteral("+FixedPower@Power(Power[#f2u])=fp{0}"));
    QVERIFY(fixed);
    // The double nearest to 1.005 lies slightly below it, so rounding to two decimals gives 1.00
    // and not 1.01.
    QCOMPARE(fixed->toString(1.005, false), QStringLiteral("1.00fp"));
}

// ---------------------------------------------------------------------------
// Threads and the limit on parsed derived formats
// ---------------------------------------------------------------------------
void tst_Formats::concurrentParseAndRegister()
{
    // The workers only count wrong results. QCOMPARE reports a failure by returning from its
    // function, which inside the lambda would end one thread and not the test.
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<QThread>> readers;
    for (int t = 0; t < 4; ++t) {
        // Each round takes another path to the registry: by abbreviation, by list and item, by
        // derived name, and by name with printing. All four run while the main thread adds
        // formats.
        readers.emplace_back(QThread::create([&wrong, &stop] {
            while (!stop) {
                if (VNFormat::getUnscaledValue(QStringLiteral("5 mV"), nullptr) != 0.005)
                    ++wrong;
                if (VNFormat::getUnscaledValue(QStringLiteral("Switch.ON"), nullptr) != 1)
                    ++wrong;
                if (VNFormat::getFormat(QStringLiteral("Kelvin[#f2]"), nullptr) == nullptr)
                    ++wrong;
                if (fmt("milliVolts")->toString(0.0123, false) != QStringLiteral("12.3000mV"))
                    ++wrong;
            }
        }));
        readers.back()->start();
    }
    for (int i = 0; i < 40; ++i) {
        // Each line adds a family of six linked units, 240 in all, so the lookups overlap with
        // insertions again and again. arg(i) fills both places marked %1.
        const QString line = QStringLiteral("+Threaded%1@Capacitance(Capacitance|{-9,6})=thr%1{0}").arg(i);
        QVERIFY(VNFormat::getInstance(line));
        QVERIFY(fmt(QStringLiteral("milliThreaded%1").arg(i)));
    }
    // Set before waiting, since the workers loop until they see it. The counter is read only after
    // all of them have ended.
    stop = true;
    for (auto& thread : readers)
        QVERIFY(thread->wait(10000));
    QCOMPARE(wrong.load(), 0);
}

void tst_Formats::parsedDerivedFormatsAreBounded()
{
    // The bound holds for the whole process: it is used up in a child of its
    // own, so that the tests after this one still derive what they need.
    if (qEnvironmentVariableIsEmpty("VN_FORMAT_BOUND_CHILD")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VN_FORMAT_BOUND_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Starts this same program for this one slot. The variable in its environment makes the
        // child skip this branch and do the real work, so it does not start a child of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("tst_Formats"), QStringLiteral("parsedDerivedFormatsAreBounded")});
        QVERIFY(child.waitForFinished(120000));
        // A Qt Test program exits with the number of failed tests, so 0 means success. On failure
        // the end of the child's output becomes the message, which would otherwise be lost with
        // the child.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardOutput().right(2000).constData());
        return;
    }
    QVERIFY(fmt("Kelvin[#f3]")); // made before the bound is reached
    const int limit = VNFormat::MaxDerivedFormatsFromText;
    const int sizeBefore = int(VNFormat::getFormatsByType(QString()).size());
    int made = 0;
    int firstRefused = -1;
    // Twice as many specs as the limit allows, so the refusal must occur within the loop. The
    // number only serves to make each spec new; it begins at 10 and goes up by one.
    for (int i = 0; i < 2 * limit; ++i) {
        const double v = VNFormat::getUnscaledValue(QStringLiteral("1.5 Kelvin[#e%1u]").arg(i + 10), nullptr);
        if (std::isnan(v)) {
            if (firstRefused < 0)
                firstRefused = i;
        } else {
            QCOMPARE(v, 1.5);
            // A refusal is final: once one new name has been turned down, no later one may
            // succeed.
            QVERIFY2(firstRefused < 0, "a new derived format after a refusal");
            ++made;
        }
    }
    QVERIFY(firstRefused >= 0);
    // Not an exact count, because derived formats made earlier in the process may have used part
    // of the allowance.
    QVERIFY(made <= limit);
    QVERIFY(int(VNFormat::getFormatsByType(QString()).size()) - sizeBefore <= limit);

    // Formats that exist are still found from text; list items still parse.
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("1.5 Kelvin[#e10u]"), nullptr),
             made > 0 ? 1.5 : qQNaN());
    // Found by text although the limit is reached, because "Kelvin[#f3]" existed before the loop.
    // The limit stops new formats, not lookups of old ones.
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("2 Kelvin[#f3]"), nullptr), 2.0);
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("Switch.OFF"), nullptr), 0.0);
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("3 mK"), nullptr), 0.003);
    // The other two ways from text to a format must respect the limit too: rescaling, and the form
    // with a name, a point and an item. Both answer NaN, as for an unknown unit.
    QVERIFY(std::isnan(VNUnits::getRescaledValue(QStringLiteral("2 Kelvin[#e999u]"), nullptr)));
    QVERIFY(std::isnan(VNFormat::getUnscaledValue(QStringLiteral("Kelvin[#e998u].x"), nullptr)));

    // Names looked up by name are text from outside too (scripts, tables,
    // remote commands): no new format past the bound either.
    QVERIFY(!fmt("Kelvin[#e5000u]"));
    const int sizeAfter = int(VNFormat::getFormatsByType(QString()).size());
    for (int i = 0; i < 2000; ++i)
        VNFormat::getFormat(QStringLiteral("Kelvin[#f%1 by name]").arg(i), nullptr);
    // After 2000 more new names the registry has not grown by one format, so lookups by name
    // cannot use up memory either.
    QCOMPARE(int(VNFormat::getFormatsByType(QString()).size()), sizeAfter);
}

VN_TEST(tst_Formats)
#include "tst_Formats.moc"
