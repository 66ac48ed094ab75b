// Values: defaults, range, scaled set and get, text through the format,
// names, writing to and reading from a HAL (a recording HAL and the file HAL
// over a temporary directory), data patterns, valid-range text and change
// connections.
#include "testmain.h"
#include "threadrun.h"

#include "VNCollection.h"
#include "VNConstants.h"
#include "VNFileHal.h"
#include "VNFormat.h"
#include "VNList.h"
#include "VNSignalHal.h"
#include "VNUnits.h"
#include "VNValue.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

// A HAL that keeps its own store and records every write.
class RecordingHal : public VNSignalHal
{
public:
    // The using declaration below keeps the base class's other setValueString overloads visible,
    // which the override here would otherwise hide.
    RecordingHal() : VNSignalHal(&s_owner, SIGNAL_HAL_NONE) {}
    using VNSignalHal::setValueString;

    double getValue(const QString& key, SignalHalFormat_t format) override
    {
        reads << key;
        lastFormat = format;
        bool ok = false;
        const double x = store.value(key).toDouble(&ok);
        return ok ? x : VNNaN;
    }
    // The store and the log are filled even when result is false, so a test can make the HAL
    // answer with failure and still see what was sent.
    bool setValue(const QString& key, double value, SignalHalFormat_t format) override
    {
        // Ten digits keep the log entry short, such as "out=7", while the 17 digits put in the
        // store let a double be read back exactly.
        writes << key + QLatin1Char('=') + QString::number(value, 'g', 10);
        lastFormat = format;
        store[key] = QString::number(value, 'g', 17);
        return result;
    }
    QString getValueString(const QString& key, SignalHalFormat_t format) override
    {
        reads << key;
        lastFormat = format;
        return store.value(key);
    }
    // The quotes in the log tell a text write from a numeric one: "out='3'" came through here,
    // "out=7" through setValue.
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t format) override
    {
        writes << key + QStringLiteral("='") + text + QLatin1Char('\'');
        lastFormat = format;
        store[key] = text;
        return result;
    }

    QMap<QString, QString> store;
    QStringList writes;
    QStringList reads;
    int lastFormat = -1;
    bool result = true;

private:
    // HALs with a parent stay out of the HAL registry.
    static QObject s_owner;
};
// One static object serves as parent for all instances, so it outlives those the tests create.
QObject RecordingHal::s_owner;

// A concrete value that records what reaches updateValue and can be given a
// data pattern.
class Value : public VNValue
{
public:
    Value(QObject* parent, const QString& name, VNSignalHal* hal = nullptr, bool writeEnable = true,
          int flags = 0)
        : VNValue(parent, name, hal, writeEnable, flags)
    {
    }
    // The number is noted before the base class handles it, so updates counts the readings that
    // arrive, whether or not they change the value.
    int updateValue(double value) override
    {
        updates << value;
        return VNValue::updateValue(value);
    }
    // The old pattern is deleted before its pointer is overwritten, so a repeated call does not
    // leak. Deleting a null pointer does nothing.
    void setPattern(const QString& pattern)
    {
        delete m_dataPattern;
        m_dataPattern = new QRegularExpression(pattern);
    }
    QList<double> updates;
};

// A value whose setValue answers with a fixed result code.
class AnsweringValue : public VNValue
{
public:
    explicit AnsweringValue(int answer) : VNValue(nullptr, QStringLiteral("a"), nullptr, true, 0), answer(answer) {}
    // The number is stored for a positive answer alone. With 0 or a negative code m_value stays at
    // its NaN default, which shows in scaledText that nothing was taken over.
    int setValue(double value, int) override
    {
        if (answer > 0)
            m_value = value;
        return answer;
    }
    int answer;
};

// The prefix in the log names the slot that ran, so one list shows both the order of the signals
// and which overload delivered them. Q_OBJECT in a .cpp file needs the .moc include at the end.
class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void onDouble(double x) { log << QStringLiteral("d:%1").arg(x); }
    void onInt(int x) { log << QStringLiteral("i:%1").arg(x); }
    void onText(const QString& x) { log << QStringLiteral("s:") + x; }

public:
    QStringList log;
};

// Formats of these tests use variable types of their own, so that they do
// not show up among the built-in formats of a registered type.
constexpr VariableTypes_t TestUnitsType = VariableTypes_t(9101);
constexpr VariableTypes_t TestListType = VariableTypes_t(9102);

// Formats are looked up by name first, so a name is registered once and stays for the tests that
// follow. A later call with the same name gets the first format and its scale and offset are
// ignored; a name must therefore be used with the same numbers everywhere.
VNFormat* unitsOf(const QString& name, double scale, double offset)
{
    if (VNFormat* f = VNFormat::getFormat(name, nullptr))
        return f;
    return VNUnits::addUnits(TestUnitsType, name, name.toLower(), scale, offset);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Values and HALs are built anew in each test, but registered formats are
// shared between them.
class tst_Values : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void range();
    void rangeChangedWhileAPassReadsIt();
    void scaledValue();
    void scaledText_data();
    void scaledText();
    void textAndNames();
    void loadData();
    void updateHal_data();
    void updateHal();
    void readHardware();
    void fileHalRoundTrip();
    void halDestroyed();
    void dataPattern();
    void validRange();
    void connections();
};

void tst_Values::defaults()
{
    Value v(nullptr, QStringLiteral("v"));
    QVERIFY(std::isnan(v.getValue()));
    QCOMPARE(v.getScale(), 1.0);
    QCOMPARE(v.getOffset(), 0.0);
    QCOMPARE(v.getMinimum(), -VNInfinity);
    QCOMPARE(v.getMaximum(), VNInfinity);
    QVERIFY(!v.getFormat());
    QVERIFY(!v.isClamped());
    QVERIFY(v.getStartState());
    QCOMPARE(v.getListLevel(), 2);
    QCOMPARE(v.getInterval(), 0);
    QCOMPARE(v.getType(), 0);

    // The type is a part of the flags word: from 0x1402, getType gives 0x400 and leaves out the
    // 0x1000 and 0x002 bits, while getFlags returns the whole word.
    Value typed(nullptr, QStringLiteral("t"), nullptr, true, 0x1000 | 0x0402);
    QCOMPARE(typed.getType(), 0x400);
    QCOMPARE(typed.getFlags(), 0x1402);
}

void tst_Values::range()
{
    Value v(nullptr, QStringLiteral("v"));
    // NaN leaves a bound as it is. The range goes from -1..9 to -1..5 and then to 2..5.
    v.setRange(-1, 9);
    v.setRange(VNNaN, 5);
    QCOMPARE(v.getMinimum(), -1.0);
    QCOMPARE(v.getMaximum(), 5.0);
    v.setRange(2, VNNaN);
    QCOMPARE(v.getMinimum(), 2.0);
    QCOMPARE(v.getMaximum(), 5.0);

    // Bounds from text are read in the own format; text that does not parse
    // leaves the bound.
    v.setFormat(unitsOf(QStringLiteral("tstValuesKilo"), 1000, 0));
    // Text is in shown units, so "3" becomes 3 / 1000 = 0.003. That lies below the minimum of 2,
    // and neither bound is moved to fit the other.
    v.setMaximum(QStringLiteral("3"));
    QCOMPARE(v.getMaximum(), 0.003);
    v.setMinimum(QStringLiteral("none"));
    QCOMPARE(v.getMinimum(), 2.0);
}

// A screen changes a value's bounds while the unit's pass reads them (a
// heater's voltage limit): each read finds one of the bounds set, whole.
void tst_Values::rangeChangedWhileAPassReadsIt()
{
    Value v(nullptr, QStringLiteral("v"));
    v.setRange(0, 1);
    std::atomic<bool> done{false};
    // A plain bool is enough here: the pass alone writes it while running, and this thread reads
    // it after waitForFinished.
    bool wellFormed = true;
    vntest::ThreadRun pass([&] {
        while (!done.load()) {
            // The two bounds are separate reads, so they may come from different setRange calls.
            // The check allows this, because the minimum is 0 in both ranges and the maximum may
            // be either 1 or 40.
            const double max = v.getMaximum();
            const double min = v.getMinimum();
            wellFormed = wellFormed && (max == 1 || max == 40) && min == 0;
        }
    });
    for (int i = 0; i < 20000; ++i)
        v.setRange(0, i % 2 ? 40 : 1);
    // The flag must be set before waiting, since the pass loops until it sees it.
    done = true;
    pass.waitForFinished();
    QVERIFY(wellFormed);
}

void tst_Values::scaledValue()
{
    Value v(nullptr, QStringLiteral("v"));
    v.setFormat(unitsOf(QStringLiteral("tstValuesKilo"), 1000, 0));
    // The numeric overload answers with 1 here, not with the number. The text overload tested in
    // scaledText returns the number itself.
    QCOMPARE(v.setScaledValue(2.5, 0), 1.0);
    QCOMPARE(v.getValue(), 0.0025);
    QCOMPARE(v.getScaledValue(), 2.5);

    // Shown value = value * scale + offset, and back.
    v.setFormat(unitsOf(QStringLiteral("tstValuesShifted"), 2, -10));
    // Solving 4 = x * 2 - 10 gives the stored 7.
    v.setScaledValue(4.0, 0);
    QCOMPARE(v.getValue(), 7.0);
    QCOMPARE(v.getScaledValue(), 4.0);

    // Without a format nothing is converted.
    v.setFormat(nullptr);
    v.setScaledValue(4.0, 0);
    QCOMPARE(v.getValue(), 4.0);
    QCOMPARE(v.getScaledValue(), 4.0);
}

void tst_Values::scaledText_data()
{
    // The answer column is what the overridden setValue returns. The result column is what
    // setScaledValue returns, and stored is the value afterwards; NaN stands for none in both.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("answer"); // result code of setValue
    QTest::addColumn<double>("result");
    QTest::addColumn<double>("stored");

    QTest::newRow("changed") << "2.5" << 1 << 2.5 << 2.5;
    // An answer of 0 still returns the number, though nothing new is stored.
    QTest::newRow("unchanged") << "2.5" << 0 << 2.5 << VNNaN;
    QTest::newRow("rejected by format") << "2.5" << -1 << VNNaN << VNNaN;
    QTest::newRow("refused by listener") << "2.5" << -2 << VNNaN << VNNaN;
    QTest::newRow("out of range") << "2.5" << -3 << VNNaN << VNNaN;
    // The answer of 1 in this and the following rows would store any number that reached setValue,
    // so a stored NaN shows that the text was turned down before that.
    QTest::newRow("unknown unit") << "2.5tstNoSuchUnit" << 1 << VNNaN << VNNaN;
    QTest::newRow("no number") << "abc" << 1 << VNNaN << VNNaN;
    QTest::newRow("empty") << "" << 1 << VNNaN << VNNaN;
}

void tst_Values::scaledText()
{
    QFETCH(QString, text);
    QFETCH(int, answer);
    QFETCH(double, result);
    QFETCH(double, stored);

    AnsweringValue v(answer);
    const double r = v.setScaledValue(text, 0);
    // NaN is unequal to itself, so it is asked for with isnan instead of being compared.
    if (std::isnan(result))
        QVERIFY2(std::isnan(r), qPrintable(QString::number(r)));
    else
        QCOMPARE(r, result);
    if (std::isnan(stored))
        QVERIFY(std::isnan(v.getValue()));
    else
        QCOMPARE(v.getValue(), stored);
}

void tst_Values::textAndNames()
{
    // The collection is declared before its child so that the child is destroyed first. In the
    // other order the parent would delete an object that lives on the stack.
    VNCollection dev;
    dev.setObjectName(QStringLiteral("dev"));
    Value v(&dev, QStringLiteral("T"));
    v.setValue(3.14159265, 0);
    QCOMPARE(v.toString(nullptr), QStringLiteral("3.14159"));
    QCOMPARE(v.getData(false), QStringLiteral("3.14159"));
    // The flag changes how the value is written, not the value: the format below still gets the
    // full 3.14159265.
    v.setFlags(VF_INTEGER);
    QCOMPARE(v.toString(nullptr), QStringLiteral("3"));
    VNFormat* kilo = unitsOf(QStringLiteral("tstValuesKilo"), 1000, 0);
    QCOMPARE(v.toString(kilo), kilo->toString(3.14159265, false));

    QCOMPARE(v.getName(NF_FULL_NAME), QStringLiteral("dev.T"));
    QCOMPARE(v.getName(NF_DEVICE_NAME), QStringLiteral("dev"));
    QCOMPARE(v.getName(NF_SIGNAL_NAME), QStringLiteral("T"));
    QCOMPARE(v.getName(NF_UNIT_TYPE), QStringLiteral("T"));

    // Without a parent the full name has no prefix and the device name is empty.
    Value orphan(nullptr, QStringLiteral("O"));
    QCOMPARE(orphan.getName(NF_FULL_NAME), QStringLiteral("O"));
    QCOMPARE(orphan.getName(NF_DEVICE_NAME), QString());
}

void tst_Values::loadData()
{
    Value v(nullptr, QStringLiteral("v"));
    // The answer 5 equals the length of "v=2.5". The next call shows that a bare number without
    // the name is accepted too.
    QCOMPARE(v.loadData(QStringLiteral("v=2.5"), false), 5);
    QCOMPARE(v.getValue(), 2.5);
    v.loadData(QStringLiteral("7"), false);
    QCOMPARE(v.getValue(), 7.0);
    v.loadData(QStringLiteral("v=abc"), false); // no number reads as 0
    QCOMPARE(v.getValue(), 0.0);
    QCOMPARE(v.loadData(QStringLiteral("v=1"), true), -1); // base implements nothing
}

void tst_Values::updateHal_data()
{
    // The flags select the way to the HAL: 0x2200 and 0x2100 send a number, 0x2000 sends text. An
    // empty written column means that the HAL must not be called for writing.
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("writeEnable");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("halFormat");
    QTest::addColumn<QString>("written");

    // Value 3, scale 2, offset 1.
    QTest::newRow("float: value * scale + offset") << 0x2200 << true << "out" << false << "out=7";
    QTest::newRow("integer") << 0x2100 << true << "out" << false << "out=7";
    QTest::newRow("write enable clear") << 0x2200 << false << "out" << false << "";
    QTest::newRow("no write command") << 0x2200 << true << "" << false << "";
    // Text is sent unscaled, so 3 stays '3' where the numeric rows give 3 * 2 + 1 = 7.
    QTest::newRow("text value") << 0x2000 << true << "out" << false << "out='3'";
    // The HAL format's text of the value, without the head's scale and offset.
    QTest::newRow("HAL format") << 0x2200 << true << "out" << true << "out='%1'";
}

void tst_Values::updateHal()
{
    QFETCH(int, flags);
    QFETCH(bool, writeEnable);
    QFETCH(QString, command);
    QFETCH(bool, halFormat);
    QFETCH(QString, written);

    RecordingHal hal;
    Value v(nullptr, QStringLiteral("v"), &hal, writeEnable, flags);
    v.setValue(3, 0);
    v.setScale(2);
    v.setOffset(1);
    v.setWriteCommand(command);
    if (halFormat) {
        // The lookup is repeated after the plain units are registered, because the bracketed name
        // builds on them.
        VNFormat* milli = VNFormat::getFormat(QStringLiteral("tstValuesMilli[#f0]"), nullptr);
        if (!milli) {
            unitsOf(QStringLiteral("tstValuesMilli"), 1000, 0);
            milli = VNFormat::getFormat(QStringLiteral("tstValuesMilli[#f0]"), nullptr);
        }
        QVERIFY(milli);
        v.setHalFormat(milli);
        written = written.arg(milli->toString(3, false));
        // Guards the row itself: if the format gave the same text as no format, the comparison
        // below could pass without the HAL format being used.
        QVERIFY(written != QStringLiteral("out='3'"));
    }

    QVERIFY(v.updateHal());
    QCOMPARE(hal.writes.join(QLatin1Char(';')), written);
    if (!written.isEmpty())
        QCOMPARE(hal.lastFormat, flags); // the flags word travels unchanged

    // The HAL's answer is passed on.
    hal.result = false;
    // A failed write makes updateHal return false. In rows that write nothing the HAL is not
    // asked, so the result stays true.
    QCOMPARE(v.updateHal(), written.isEmpty());

    // Without a HAL there is nothing to write.
    Value unbound(nullptr, QStringLiteral("u"), nullptr, true, flags);
    unbound.setWriteCommand(QStringLiteral("out"));
    QVERIFY(unbound.updateHal());
}

void tst_Values::readHardware()
{
    RecordingHal hal;
    Value v(nullptr, QStringLiteral("v"), &hal, true, 0x1200);
    v.setReadCommand(QStringLiteral("in"));
    // The HAL delivers the shown number, so a reading of 300 is stored as 300 - 273.15 = 26.85.
    // The subtraction is not exact in binary, hence the fuzzy comparison.
    v.setFormat(unitsOf(QStringLiteral("tstValuesAbsolute"), 1, 273.15));

    hal.store[QStringLiteral("in")] = QStringLiteral("300");
    v.readHardware();
    QCOMPARE(v.updates.size(), 1);
    QVERIFY(qFuzzyCompare(v.getValue(), 26.85));
    QCOMPARE(hal.lastFormat, 0x1200);

    // A NaN reading is dropped.
    hal.store.remove(QStringLiteral("in"));
    // The missing key makes the HAL answer NaN. The count of updates stays at 1, so the reading is
    // dropped before updateValue and not merely ignored by it.
    v.readHardware();
    QCOMPARE(v.updates.size(), 1);
    QVERIFY(qFuzzyCompare(v.getValue(), 26.85));

    // Without a format the reading is taken as it is.
    v.setFormat(nullptr);
    hal.store[QStringLiteral("in")] = QStringLiteral("12.5");
    v.readHardware();
    QCOMPARE(v.getValue(), 12.5);

    Value unbound(nullptr, QStringLiteral("u"));
    unbound.readHardware();
    QVERIFY(unbound.updates.isEmpty());
}

void tst_Values::fileHalRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    VNFileHal hal{QDir(dir.path())};

    Value v(nullptr, QStringLiteral("v"), &hal, true, 0x3200);
    v.setWriteCommand(QStringLiteral("dac"));
    v.setReadCommand(QStringLiteral("adc"));
    v.setScale(2);
    v.setOffset(1);
    v.setValue(3, 0);
    QVERIFY(v.updateHal());
    QFile out(dir.filePath(QStringLiteral("dac")));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Trimming lets the file end in a line break. The number is 3 * 2 + 1 = 7, as with the
    // recording HAL.
    QCOMPARE(out.readAll().trimmed().toDouble(), 7.0);

    QFile in(dir.filePath(QStringLiteral("adc")));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("300");
    // Closing flushes the buffered text, so that the HAL finds it in the file.
    in.close();
    v.setFormat(unitsOf(QStringLiteral("tstValuesAbsolute"), 1, 273.15));
    v.readHardware();
    QVERIFY(qFuzzyCompare(v.getValue(), 26.85));

    // A vanished file reads as no value: the value keeps its number.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("adc"))));
    hal.clear();
    v.readHardware();
    QCOMPARE(v.updates.size(), 1);
    QVERIFY(qFuzzyCompare(v.getValue(), 26.85));
}

void tst_Values::halDestroyed()
{
    // Held by pointer so that the HAL can be destroyed while the value bound to it lives on.
    auto hal = std::make_unique<RecordingHal>();
    Value v(nullptr, QStringLiteral("v"), hal.get(), true, 0x3200);
    v.setWriteCommand(QStringLiteral("out"));
    v.setReadCommand(QStringLiteral("in"));
    QCOMPARE(v.getHal(), hal.get());

    // setHal(null) keeps the binding.
    v.setHal(nullptr);
    QCOMPARE(v.getHal(), hal.get());

    // The value notices the destruction by itself and getHal turns null. Both commands are still
    // set, yet writing succeeds with nothing to do and reading delivers no update.
    hal.reset();
    QVERIFY(!v.getHal());
    QVERIFY(v.updateHal());
    v.readHardware();
    QVERIFY(v.updates.isEmpty());
}

void tst_Values::dataPattern()
{
    Value v(nullptr, QStringLiteral("v"));
    QString text = QStringLiteral("reply x=42;");
    v.decodeHalData(text); // no pattern: nothing
    QVERIFY(std::isnan(v.getValue()));

    // The number comes from the capture group, and the match may lie anywhere in the text: "reply
    // x=42;" gives 42. Text without a match leaves the value alone.
    v.setPattern(QStringLiteral("x=([0-9]+)"));
    v.decodeHalData(text);
    QCOMPARE(v.getValue(), 42.0);
    QString other = QStringLiteral("y=7");
    v.decodeHalData(other);
    QCOMPARE(v.getValue(), 42.0);

    // Announced by the HAL's received signal.
    RecordingHal hal;
    // Sender and receiver live in the same thread, so the slot has run by the time emit returns
    // and the value can be checked at once.
    QObject::connect(&hal, &VNSignalHal::received, &v, &VNValue::decodeHalData);
    QString announced = QStringLiteral("x=17");
    emit hal.received(announced);
    QCOMPARE(v.getValue(), 17.0);
}

void tst_Values::validRange()
{
    Value v(nullptr, QStringLiteral("v"));
    // With both bounds infinite there is no range to show. One finite bound is not enough either,
    // as the one-sided value below shows.
    QCOMPARE(v.getValidRange(), QString());
    v.setRange(0, 250);
    QCOMPARE(v.getValidRange(), QStringLiteral("0 to 250"));
    // The bounds are written with six significant digits, which rounds the first and puts the
    // second in exponent form.
    v.setRange(-0.000123456789, 1e9);
    QCOMPARE(v.getValidRange(), QStringLiteral("-0.000123457 to 1e+09"));

    Value oneSided(nullptr, QStringLiteral("o"));
    oneSided.setRange(VNNaN, 5);
    QCOMPARE(oneSided.getValidRange(), QString());

    // The list is passed by address, and static storage keeps that address valid after the test
    // returns.
    static const QStringList items{QStringLiteral("OFF"), QStringLiteral("ON")};
    VNList* list = VNList::addList(TestListType, QStringLiteral("tstValuesSwitch"), QString(), &items);
    QVERIFY(list);
    v.setFormat(list);
    // The numeric bounds are still set, but with a list format its item texts take their place.
    QCOMPARE(v.getValidRange(), QStringLiteral("OFF : ON"));
}

void tst_Values::connections()
{
    Receiver r;
    Value integer(nullptr, QStringLiteral("i"), nullptr, true, VF_INTEGER);
    // An integer value picks the signal by the slot's parameter: 2.5 goes out through the double
    // overload and 7 through the int overload, and each reaches one slot.
    QVERIFY(integer.connectValue(&r, SLOT(onDouble(double)), true));
    QVERIFY(integer.connectValue(&r, SLOT(onInt(int)), true));
    emit integer.onChange(2.5);
    emit integer.onChange(7);
    QCOMPARE(r.log, (QStringList{QStringLiteral("d:2.5"), QStringLiteral("i:7")}));

    // A floating value connects its double signal to any slot.
    r.log.clear();
    Value floating(nullptr, QStringLiteral("f"), nullptr, true, VF_FLOAT);
    QVERIFY(floating.connectValue(&r, SLOT(onDouble(double)), true));
    // The literal 7 selects the int overload, which is not connected here, so it leaves no entry
    // in the log.
    emit floating.onChange(7);
    emit floating.onChange(1.5);
    QCOMPARE(r.log, (QStringList{QStringLiteral("d:1.5")}));

    // Text connections are unique.
    r.log.clear();
    QVERIFY(integer.connectData(&r, SLOT(onText(QString)), false));
    // The repeated connection is refused with false, and the single log entry confirms that the
    // slot is not called twice.
    QVERIFY(!integer.connectData(&r, SLOT(onText(QString)), false));
    emit integer.onChange(QStringLiteral("x"));
    QCOMPARE(r.log, (QStringList{QStringLiteral("s:x")}));
}

VN_TEST(tst_Values)
#include "tst_Values.moc"
