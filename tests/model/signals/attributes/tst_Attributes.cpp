// Attributes: the result codes of setData, refreshData, setValue and
// refreshValue with the signals each emits and whether the HAL is written
// (String, Integer, Float, list, clamped and value-only attributes, veto and
// cache), implementing definition lines, the veto through direct connections
// only, verifying against the HAL, refresh, and sample inputs of a type
// text.
#include "testmain.h"

#include "VNAttribute.h"
#include "VNCollection.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNList.h"
#include "VNSignalHal.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

// A HAL with its own store that counts writes.
class StoreHal : public VNSignalHal
{
public:
    // Takes its QObject parent through to the base class, so a test can hand the HAL to a stack
    // object that deletes it at the end of the test.
    explicit StoreHal(QObject* parent) : VNSignalHal(parent, SIGNAL_HAL_NONE) {}
    using VNSignalHal::setValueString;

    // A missing key yields an empty string, whose conversion fails like that of any other text
    // without a number, and both read back as NaN. verifyData() uses this to simulate an unusable
    // reading.
    double getValue(const QString& key, SignalHalFormat_t) override
    {
        bool ok = false;
        const double x = store.value(key).toDouble(&ok);
        return ok ? x : VNNaN;
    }
    // A refused write returns before the counter and the store are touched, so after a failure
    // both still show the last successful write.
    bool setValue(const QString& key, double value, SignalHalFormat_t) override
    {
        if (refuse)
            return false;
        ++writes;
        // 17 significant digits are enough to get the same double back from the text, so a later
        // getValue() compares equal to what was written. Whole numbers stay short: 7.0 is stored
        // as "7".
        store[key] = QString::number(value, 'g', 17);
        return true;
    }
    QString getValueString(const QString& key, SignalHalFormat_t) override { return store.value(key); }
    // Shares the counter and the refuse flag with the numeric setValue(), so a test sees one write
    // whichever of the two paths an attribute takes.
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t) override
    {
        if (refuse)
            return false;
        ++writes;
        store[key] = text;
        return true;
    }

    // Keyed by the command string, such as "k" or "n". Public so that a test can plant a reading
    // here directly, which does not count as a write.
    QMap<QString, QString> store;
    int writes = 0;
    bool refuse = false; // every write fails, as on a hardware fault
};

// Records the change signals in order and may refuse changes.
class Listener : public QObject
{
    Q_OBJECT
public slots:
    // The default number format of arg() drops trailing zeros, so 2.0 is logged as "d:2" and 2.25
    // as "d:2.25". The expected strings of the tests depend on it.
    void onDouble(double x) { log << QStringLiteral("d:%1").arg(x); }
    void onInt(int x) { log << QStringLiteral("i:%1").arg(x); }
    void onText(const QString& x) { log << QStringLiteral("s:") + x; }
    // The answer goes back through a pointer to the caller's variable, so the slot has to run
    // before the emitting call returns. It sets the flag only to refuse and leaves it alone
    // otherwise, which keeps a refusal made by another listener. The question is recorded in both
    // cases.
    void onVerify(const QString& name, const QString& oldText, const QString& newText, bool* refuse)
    {
        asked << name + QLatin1Char(':') + oldText + QStringLiteral("->") + newText;
        if (veto)
            *refuse = true;
    }

public:
    // Each overload of onChange gets its own prefix in one common log, so the log also shows the
    // order in which an attribute emits them. Call it after the initial value is set, or that
    // change is logged as well. The verify slot is passed by its text signature, which must keep
    // matching the declaration of onVerify().
    void attach(VNAttribute* a)
    {
        connect(a, qOverload<double>(&VNValue::onChange), this, &Listener::onDouble);
        connect(a, qOverload<int>(&VNValue::onChange), this, &Listener::onInt);
        connect(a, qOverload<const QString&>(&VNValue::onChange), this, &Listener::onText);
        a->connectVerify(this, SLOT(onVerify(QString, QString, QString, bool*)), true);
    }
    QStringList log;
    QStringList asked;
    bool veto = false;
};

// Selects the set-up in makeAttribute(). The data rows carry it as a plain int, and resultCodes()
// casts it back.
enum Kind { String, Integer, Float, List, Clamped, ValueOnly, OpenList };

// The list is handed on by address, so it is a static that outlives the calls. The position of an
// item is its number: OFF is 0 and ON is 1.
const QStringList& switchItems()
{
    static const QStringList items{QStringLiteral("OFF"), QStringLiteral("ON")};
    return items;
}

// Lists of these tests use variable types of their own, so that they do not
// show up among the built-in formats of a registered type.
VNFormat* switchList()
{
    return VNList::addList(VariableTypes_t(9001), QStringLiteral("tstAttrSwitch"), QString(), &switchItems());
}

VNFormat* openList()
{
    // No items and no default items of its type: any number is valid.
    return VNList::addList(VariableTypes_t(9002), QStringLiteral("tstAttrOpenList"), QString(), nullptr);
}

// An attribute of a kind, bound to hal with the write command "k", holding
// its initial value. Nothing is recorded yet.
std::unique_ptr<VNAttribute> makeAttribute(Kind kind, VNSignalHal* hal)
{
    // The percent sign is part of the definition text: it makes the attribute value-only and does
    // not remain in the object name, as implement() checks.
    const QString name = kind == ValueOnly ? QStringLiteral("%x") : QStringLiteral("x");
    auto a = std::make_unique<VNAttribute>(nullptr, name, hal);
    // Set before the initial value, so that value already goes to the HAL and counts as a write.
    // Callers that count writes must reset the counter afterwards.
    a->setWriteCommand(QStringLiteral("k"));
    // In each numeric case the flags, and the range or format where there is one, come before the
    // value, because the value is interpreted by them. "OFF", for instance, becomes the number 0
    // only once the list is in place.
    switch (kind) {
    case String:
        // Without numeric flags the text has no number, so the rows for this kind expect NaN from
        // getValue().
        a->setData(QStringLiteral("abc"));
        break;
    case Integer:
        a->setFlags(VF_INTEGER);
        a->setRange(-10, 10);
        a->setData(QStringLiteral("3"));
        break;
    case Float:
        a->setFlags(VF_FLOAT);
        a->setData(QStringLiteral("1.5"));
        break;
    case List:
        a->setFlags(VF_INTEGER);
        a->setFormat(switchList());
        a->setData(QStringLiteral("OFF"));
        break;
    case Clamped:
        a->setFlags(VF_FLOAT);
        a->setRange(0, 100);
        a->setClamp(true);
        a->setData(QStringLiteral("50"));
        break;
    case ValueOnly:
        a->setFlags(VF_FLOAT);
        // Set as a number, not through setData(), so the text stays empty as the value-only rows
        // expect.
        a->setValue(4);
        break;
    case OpenList:
        a->setFlags(VF_INTEGER);
        a->setFormat(openList());
        a->setData(QStringLiteral("0"));
        break;
    }
    // The caller owns the attribute, while the HAL belongs to its own parent. Keep that parent
    // alive longer than the attribute.
    return a;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without the ending.
class tst_Attributes : public QObject
{
    Q_OBJECT

private slots:
    void resultCodes_data();
    void resultCodes();
    void emptyStringUnchanged();
    void failedWriteKeepsValue();
    void implement_data();
    void implement();
    void registersUnderItsName();
    void vetoIsAlwaysDirect();
    void verifyData();
    void verifyText();
    void refresh();
    void toStringAndData();
    void blockedWhileInUpdate();
    void optionsList_data();
    void optionsList();
};

// Result codes in these rows: 1 is a change taken over, 0 means nothing changed, -1 is a blank
// text, a number that is no list item or a write the HAL refuses, -2 is a veto, and -3 is a text
// that gives no valid value for the type, range or list. The values of a row must follow the order
// and exact types of the columns, hence int(String) instead of the bare enumerator.
void tst_Attributes::resultCodes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("op");
    // Always text. For setValue and refreshValue the test converts it to a double first, so "3.9"
    // reaches them as the number 3.9.
    QTest::addColumn<QString>("arg");
    QTest::addColumn<bool>("veto");
    QTest::addColumn<bool>("cache");
    QTest::addColumn<int>("result");
    QTest::addColumn<double>("number"); // afterwards
    QTest::addColumn<QString>("text");  // afterwards
    // The listener's log joined with blanks, in order of emission. An empty string demands that no
    // change signal came at all.
    QTest::addColumn<QString>("emitted");
    QTest::addColumn<int>("halWrites");

    // String attribute holding "abc".
    QTest::newRow("string: blank") << int(String) << "setData" << " " << false << false << -1 << VNNaN << "abc" << "" << 0;
    QTest::newRow("string: refresh blank") << int(String) << "refreshData" << " " << false << false << -1 << VNNaN << "abc" << "" << 0;
    QTest::newRow("string: same") << int(String) << "setData" << "abc" << false << false << 0 << VNNaN << "abc" << "" << 0;
    // With the cache on, setData() announces an unchanged text again, yet still returns 0 and
    // writes nothing. The next row shows that refreshData() stays silent in the same situation.
    QTest::newRow("string: same, cached") << int(String) << "setData" << "abc" << false << true << 0 << VNNaN << "abc" << "s:abc" << 0;
    QTest::newRow("string: refresh same, cached") << int(String) << "refreshData" << "abc" << false << true << 0 << VNNaN << "abc" << "" << 0;
    QTest::newRow("string: change") << int(String) << "setData" << "xyz" << false << false << 1 << VNNaN << "xyz" << "s:xyz" << 1;
    QTest::newRow("string: vetoed") << int(String) << "setData" << "xyz" << true << false << -2 << VNNaN << "abc" << "" << 0;
    // For a string, refreshData() does not ask the listener, so the veto has no effect. For an
    // integer it does ask, see "int: refresh vetoed".
    QTest::newRow("string: refresh not asked") << int(String) << "refreshData" << "xyz" << true << false << 1 << VNNaN << "xyz" << "s:xyz" << 0;

    // Integer attribute, range -10 to 10, holding 3 ("3").
    QTest::newRow("int: text kept, number floored") << int(Integer) << "setData" << "3.7" << false << false << 1 << 3.0 << "3.7" << "i:3 d:3 s:3.7" << 1;
    // setData() rounds towards minus infinity, so -2.5 gives -3, while the text stays as entered.
    // setValue() cuts towards zero instead and gives -2 for the same input, with the text made
    // from the result.
    QTest::newRow("int: negative rounds down") << int(Integer) << "setData" << "-2.5" << false << false << 1 << -3.0 << "-2.5" << "i:-3 d:-3 s:-2.5" << 1;
    QTest::newRow("int: above range") << int(Integer) << "setData" << "11" << false << false << -3 << 3.0 << "3" << "" << 0;
    // Both the entered -10.5 and its floor -11 lie below the limit of -10, so number and text stay
    // as they were.
    QTest::newRow("int: below range") << int(Integer) << "setData" << "-10.5" << false << false << -3 << 3.0 << "3" << "" << 0;
    QTest::newRow("int: no number") << int(Integer) << "setData" << "abc" << false << false << -3 << 3.0 << "3" << "" << 0;
    QTest::newRow("int: vetoed") << int(Integer) << "setData" << "5" << true << false << -2 << 3.0 << "3" << "" << 0;
    QTest::newRow("int: setValue truncates") << int(Integer) << "setValue" << "-2.5" << false << false << 1 << -2.0 << "-2" << "s:-2 i:-2" << 1;
    // Without clamping, setValue() takes a number beyond the range of -10 to 10 that setData()
    // refuses with -3.
    QTest::newRow("int: setValue no range check") << int(Integer) << "setValue" << "11" << false << false << 1 << 11.0 << "11" << "s:11 i:11" << 1;
    // The comparison comes after the truncation: 3.9 becomes 3, which is already held, so there is
    // neither a signal nor a write.
    QTest::newRow("int: setValue same after truncation") << int(Integer) << "setValue" << "3.9" << false << false << 0 << 3.0 << "3" << "" << 0;
    QTest::newRow("int: setValue not vetoed") << int(Integer) << "setValue" << "5" << true << false << 1 << 5.0 << "5" << "s:5 i:5" << 1;
    // A refresh takes a value over without writing it back to the HAL. For an integer it also
    // leaves out the double signal that setData() emits.
    QTest::newRow("int: refresh") << int(Integer) << "refreshData" << "5" << false << false << 1 << 5.0 << "5" << "i:5 s:5" << 0;
    // refreshData() compares numbers: 3.5 floors to the 3 already held, so even the text "3" is
    // kept. setData() would take the new text, as with "3.7" above.
    QTest::newRow("int: refresh same number") << int(Integer) << "refreshData" << "3.5" << false << false << 0 << 3.0 << "3" << "" << 0;
    QTest::newRow("int: refresh vetoed") << int(Integer) << "refreshData" << "5" << true << false << -2 << 3.0 << "3" << "" << 0;
    QTest::newRow("int: refresh out of range") << int(Integer) << "refreshData" << "11" << false << false << -3 << 3.0 << "3" << "" << 0;
    // refreshValue() does not truncate: number and text become 7.5, and only the int signal
    // carries the cut value 7.
    QTest::newRow("int: refreshValue keeps fraction") << int(Integer) << "refreshValue" << "7.5" << false << false << 1 << 7.5 << "7.5" << "s:7.5 i:7" << 0;
    QTest::newRow("int: refreshValue same") << int(Integer) << "refreshValue" << "3" << false << false << 0 << 3.0 << "3" << "" << 0;

    // Float attribute holding 1.5.
    QTest::newRow("float: change") << int(Float) << "setData" << "2.25" << false << false << 1 << 2.25 << "2.25" << "d:2.25 s:2.25" << 1;
    // setData() compares texts, so "1.50" replaces "1.5" and is written although the number is the
    // same. refreshData() in the next row goes by the number and reports 0.
    QTest::newRow("float: same number, other text") << int(Float) << "setData" << "1.50" << false << false << 1 << 1.5 << "1.50" << "d:1.5 s:1.50" << 1;
    QTest::newRow("float: refresh same number") << int(Float) << "refreshData" << "1.50" << false << false << 0 << 1.5 << "1.5" << "" << 0;
    QTest::newRow("float: refresh change") << int(Float) << "refreshData" << "2.25" << false << false << 1 << 2.25 << "2.25" << "d:2.25 s:2.25" << 0;
    // The order of signals depends on the entry point: setValue() and refreshValue() send the text
    // first, setData() and refreshData() send it last.
    QTest::newRow("float: setValue") << int(Float) << "setValue" << "2" << false << false << 1 << 2.0 << "2" << "s:2 d:2" << 1;
    QTest::newRow("float: refreshValue") << int(Float) << "refreshValue" << "2" << false << false << 1 << 2.0 << "2" << "s:2 d:2" << 0;
    QTest::newRow("float: NaN text") << int(Float) << "setData" << "nan" << false << false << -3 << 1.5 << "1.5" << "" << 0;

    // List attribute OFF/ON holding OFF.
    QTest::newRow("list: change") << int(List) << "setData" << "ON" << false << false << 1 << 1.0 << "ON" << "i:1 d:1 s:ON" << 1;
    // A text that is no item may still be an item number: "1" selects ON, and the stored text
    // becomes the item name, not the digit.
    QTest::newRow("list: index text") << int(List) << "setData" << "1" << false << false << 1 << 1.0 << "ON" << "i:1 d:1 s:ON" << 1;
    QTest::newRow("list: current item by number") << int(List) << "setData" << "0" << false << false << 0 << 0.0 << "OFF" << "" << 0;
    // The listener is asked before the new item is compared with the current one, so a veto gives
    // -2 where the row above gives 0.
    QTest::newRow("list: asked even for current item") << int(List) << "setData" << "0" << true << false << -2 << 0.0 << "OFF" << "" << 0;
    QTest::newRow("list: not an item") << int(List) << "setData" << "maybe" << false << false << -3 << 0.0 << "OFF" << "" << 0;
    QTest::newRow("list: refresh") << int(List) << "refreshData" << "ON" << false << false << 1 << 1.0 << "ON" << "i:1 s:ON" << 0;
    QTest::newRow("list: refresh not an item") << int(List) << "refreshData" << "maybe" << false << false << -3 << 0.0 << "OFF" << "" << 0;
    QTest::newRow("list: setValue truncates") << int(List) << "setValue" << "1.7" << false << false << 1 << 1.0 << "ON" << "s:ON i:1" << 1;
    // A number without an item gives -1 here, whereas a text without an item gives -3 in
    // setData().
    QTest::newRow("list: setValue rejected") << int(List) << "setValue" << "5" << false << false << -1 << 0.0 << "OFF" << "" << 0;
    QTest::newRow("list: refreshValue rejected") << int(List) << "refreshValue" << "5" << false << false << -1 << 0.0 << "OFF" << "" << 0;
    // With no items to name the number, the entered 7 is kept as the text too.
    QTest::newRow("open list: valid number") << int(OpenList) << "setData" << "7" << false << false << 1 << 7.0 << "7" << "i:7 d:7 s:7" << 1;

    // Clamped float, range 0 to 100, holding 50.
    QTest::newRow("clamped: setValue clamps") << int(Clamped) << "setValue" << "150" << false << false << 1 << 100.0 << "100" << "s:100 d:100" << 1;
    // Clamping applies to values being set, not to values being taken over: setValue() turns 150
    // into 100, refreshValue() keeps 150.
    QTest::newRow("clamped: refreshValue does not") << int(Clamped) << "refreshValue" << "150" << false << false << 1 << 150.0 << "150" << "s:150 d:150" << 0;
    // Clamping does not rescue a text either: 150 is refused for the range 0 to 100 and the
    // attribute stays at 50.
    QTest::newRow("clamped: setData checks range") << int(Clamped) << "setData" << "150" << false << false << -3 << 50.0 << "50" << "" << 0;

    // Value-only ("%") float holding 4, text never set.
    QTest::newRow("value only: same number still written") << int(ValueOnly) << "setValue" << "4" << false << false << 1 << 4.0 << "" << "d:4" << 1;
    // A value-only attribute reports just the number: no text signal, and the text stays empty.
    QTest::newRow("value only: refreshValue") << int(ValueOnly) << "refreshValue" << "6" << false << false << 1 << 6.0 << "" << "d:6" << 0;
}

void tst_Attributes::resultCodes()
{
    QFETCH(int, kind);
    QFETCH(QString, op);
    QFETCH(QString, arg);
    QFETCH(bool, veto);
    QFETCH(bool, cache);
    QFETCH(int, result);
    QFETCH(double, number);
    QFETCH(QString, text);
    QFETCH(QString, emitted);
    QFETCH(int, halWrites);

    // Declared before the attribute, so it is destroyed after it, and the HAL it owns is still
    // there while the attribute goes away.
    QObject owner;
    auto* hal = new StoreHal(&owner);
    auto a = makeAttribute(Kind(kind), hal);
    a->setCache(cache);
    // Discards the write of the initial value, so the counter shows just the operation under test.
    hal->writes = 0;
    Listener listener;
    listener.veto = veto;
    // Connected after the initial value for the same reason: the log starts empty.
    listener.attach(a.get());

    // refreshData always warns about a list text that is neither an item
    // nor a valid number; setData only writes a debug line.
    if (Kind(kind) == List && op == QLatin1String("refreshData") && result == -3)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\\[x\\] out of range maybe$")));

    int r = 0;
    if (op == QLatin1String("setData"))
        r = a->setData(arg);
    else if (op == QLatin1String("refreshData"))
        r = a->refreshData(arg);
    else if (op == QLatin1String("setValue"))
        r = a->setValue(arg.toDouble());
    else if (op == QLatin1String("refreshValue"))
        r = a->refreshValue(arg.toDouble());
    else
        QFAIL("unknown operation");

    QCOMPARE(r, result);
    if (std::isnan(number))
        QVERIFY(std::isnan(a->getValue()));
    else
        QCOMPARE(a->getValue(), number);
    QCOMPARE(a->getText(), text);
    // Compares order as well as content, so swapping two emissions in the attribute fails the row.
    QCOMPARE(listener.log.join(QLatin1Char(' ')), emitted);
    QCOMPARE(hal->writes, halWrites);
}

// A value the hardware refuses is reported and not taken, in every kind.
void tst_Attributes::failedWriteKeepsValue()
{
    // One HAL serves all three kinds in turn. It has to accept writes while makeAttribute() sets
    // the initial value, so refusal is switched on after that and off again at the end of each
    // round.
    QObject owner;
    auto* hal = new StoreHal(&owner);
    for (Kind kind : {String, Float, List}) {
        auto a = makeAttribute(kind, hal);
        const QString before = a->getData();
        const double value = a->getValue();
        hal->refuse = true;
        // The new value must differ from the held one, otherwise the result would be 0 without any
        // write being tried: ON against OFF, and 1 against "abc" or 1.5.
        QCOMPARE(a->setData(kind == List ? QStringLiteral("ON") : QStringLiteral("1")), -1);
        if (kind != String)
            QCOMPARE(a->setValue(1), -1);
        QCOMPARE(a->getData(), before);
        // For the String kind both sides are NaN, so this relies on QCOMPARE treating two NaNs as
        // equal.
        QCOMPARE(a->getValue(), value);
        hal->refuse = false;
    }
}

void tst_Attributes::emptyStringUnchanged()
{
    // A null and an empty string both equal the initial empty text and give 0, unlike a text of
    // blanks, which gives -1 in resultCodes().
    VNAttribute a(nullptr, QStringLiteral("s"));
    QCOMPARE(a.setData(QString()), 0);
    QCOMPARE(a.setData(QStringLiteral("")), 0);
    QCOMPARE(a.getText(), QString());
}

// The result is the position just behind the name and any blanks, where the equals sign or the end
// of the line is expected: 3 for " x = 7", 2 for "~x=1". If another character stands there, the
// result is that position negated, so "x:7" gives -1.
void tst_Attributes::implement_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<bool>("valueOnly");

    QTest::newRow("name and value") << "x=7" << 1 << "x" << "7" << false << false;
    // Blanks around the name are dropped, but those after the equals sign belong to the value,
    // hence the text " 7".
    QTest::newRow("blanks around") << " x = 7" << 3 << "x" << " 7" << false << false;
    QTest::newRow("no value") << "x" << 1 << "x" << "" << false << false;
    // The name is taken over although the line is in error, but no value is.
    QTest::newRow("something else follows") << "x:7" << -1 << "x" << "" << false << false;
    QTest::newRow("hidden prefix") << "~x=1" << 2 << "x" << "1" << true << false;
    QTest::newRow("value-only prefix") << "%x=1" << 2 << "x" << "1" << true << true;
    QTest::newRow("empty value") << "x=" << 1 << "x" << "" << false << false;
}

void tst_Attributes::implement()
{
    QFETCH(QString, line);
    QFETCH(int, result);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, prefix);
    QFETCH(bool, valueOnly);

    QObject owner;
    auto* hal = new StoreHal(&owner);
    VNAttribute a(nullptr, QStringLiteral("old"), hal);
    // Must precede Implement(), which writes the initial value through this command.
    a.setWriteCommand(QStringLiteral("k"));
    QCOMPARE(a.Implement(line, 0), result);
    QCOMPARE(a.objectName(), name);
    QCOMPARE(a.getText(), text);
    QCOMPARE(a.hasPrefix(), prefix);
    QCOMPARE(a.isValueOnly(), valueOnly);
    QCOMPARE(a.getFlags(), 0);
    // The initial value is written like any other change.
    QCOMPARE(hal->store.value(QStringLiteral("k")), text);
    QCOMPARE(a.getHal(), hal);

    // Implementing from a later position reports errors there.
    VNAttribute b(nullptr, QStringLiteral("b"));
    // Parsing starts at the "b", and the colon stands at index 2 of the whole line, so the error
    // is -2 and not relative to the start position.
    QCOMPARE(b.Implement(QStringLiteral("ab:c"), 1), -2);
    QCOMPARE(b.objectName(), QStringLiteral("b"));
}

void tst_Attributes::registersUnderItsName()
{
    VNCollection set;
    set.setObjectName(QStringLiteral("set"));
    // The constructor reads its name argument as a definition line, so the attribute is registered
    // as "mode" and "ON" becomes its value.
    auto* a = new VNAttribute(&set, QStringLiteral("mode=ON"));
    QCOMPARE(set.find(QStringLiteral("set.mode")), a);
    QVERIFY(!set.find(QStringLiteral("mode=ON")));
    // Deleting the attribute must also take it out of the collection, or find() would return a
    // dangling pointer.
    delete a;
    QVERIFY(!set.find(QStringLiteral("mode")));
}

// A listener living in another thread still refuses: the veto connection is
// direct whatever the caller asked for, so the refusal is never queued to
// write through a pointer that is gone.
void tst_Attributes::vetoIsAlwaysDirect()
{
    VNAttribute a(nullptr, QStringLiteral("x=abc"));
    QThread thread;
    Listener listener;
    // Set before the thread starts, so the flag is not changed while another thread could read it.
    listener.veto = true;
    listener.moveToThread(&thread);
    thread.start();
    // The last argument is false here, where attach() passes true; the veto has to work all the
    // same.
    QVERIFY(a.connectVerify(&listener, SLOT(onVerify(QString, QString, QString, bool*)), false));

    // The listener's slot has to run inside this call. A queued call would come too late, and the
    // result would be 1 instead of -2.
    QCOMPARE(a.setData(QStringLiteral("xyz")), -2);
    QCOMPARE(a.getText(), QStringLiteral("abc"));
    // The thread must have finished before its QThread object goes out of scope, as destroying a
    // running QThread aborts the program.
    thread.quit();
    thread.wait();
    QCOMPARE(listener.asked, QStringList{QStringLiteral("x:abc->xyz")});
}

void tst_Attributes::verifyData()
{
    QObject owner;
    auto* hal = new StoreHal(&owner);
    VNAttribute a(nullptr, QStringLiteral("x"), hal);
    a.setFlags(VF_FLOAT);
    // The hardware value is value * scale + offset, and a reading is converted back the opposite
    // way. The readings below are chosen to give whole numbers.
    a.setScale(2);
    a.setOffset(1);
    a.setWriteCommand(QStringLiteral("k"));

    // Nothing to compare without a read command or without a HAL.
    QVERIFY(a.verifyData(false));
    VNAttribute unbound(nullptr, QStringLiteral("u"));
    unbound.setReadCommand(QStringLiteral("k"));
    QVERIFY(unbound.verifyData(false));

    a.setReadCommand(QStringLiteral("k"));
    QCOMPARE(a.setData(QStringLiteral("3")), 1);
    QCOMPARE(hal->store.value(QStringLiteral("k")).toDouble(), 7.0); // 3 * 2 + 1
    // The reading is taken back as it was written: (7 - 1) / 2.
    QVERIFY(a.verifyData(false));
    QVERIFY(a.verifyData(true));
    QCOMPARE(a.getValue(), 3.0);

    // Within the least significant bit counts as the same value.
    hal->store[QStringLiteral("k")] = QStringLiteral("7.000000000001");
    // Converted back, the reading is 3.0000000000005 against a held 3, a difference too small to
    // count.
    QVERIFY(a.verifyData(false));

    // A NaN reading counts as agreement.
    hal->store[QStringLiteral("k")] = QStringLiteral("garbage");
    QVERIFY(a.verifyData(true));
    QCOMPARE(a.getValue(), 3.0);

    // A differing reading: reported, and taken over only with apply.
    hal->store[QStringLiteral("k")] = QStringLiteral("9");
    // Attached only now, so the log covers nothing but the differing reading.
    Listener listener;
    listener.attach(&a);
    QVERIFY(!a.verifyData(false));
    QCOMPARE(a.getValue(), 3.0);
    QVERIFY(listener.log.isEmpty());
    QVERIFY(!a.verifyData(true));
    // (9 - 1) / 2 = 4.
    QCOMPARE(a.getValue(), 4.0);
    QCOMPARE(a.getText(), QStringLiteral("4"));
    // Text first, then number, the same order as refreshValue().
    QCOMPARE(listener.log, (QStringList{QStringLiteral("s:4"), QStringLiteral("d:4")}));
    QVERIFY(a.verifyData(false));

    // pullValue and getData(true) take the hardware's value over.
    hal->store[QStringLiteral("k")] = QStringLiteral("11");
    // (11 - 1) / 2 = 5.
    QCOMPARE(a.pullValue(), 5.0);
    hal->store[QStringLiteral("k")] = QStringLiteral("13");
    // Without the request to read, the value from pullValue() is returned although the store has
    // moved on. With it, the reading 13 gives (13 - 1) / 2 = 6.
    QCOMPARE(a.getData(false), QStringLiteral("5"));
    QCOMPARE(a.getData(true), QStringLiteral("6"));
}

void tst_Attributes::verifyText()
{
    QObject owner;
    auto* hal = new StoreHal(&owner);
    VNAttribute a(nullptr, QStringLiteral("name=abc"), hal);
    // The store has no entry "n" yet, so the first reading below is an empty text.
    a.setReadCommand(QStringLiteral("n"));

    // An empty text counts as agreement.
    QVERIFY(a.verifyData(true));
    hal->store[QStringLiteral("n")] = QStringLiteral("abc");
    QVERIFY(a.verifyData(false));
    hal->store[QStringLiteral("n")] = QStringLiteral("def");
    Listener listener;
    listener.attach(&a);
    QVERIFY(!a.verifyData(false));
    QCOMPARE(a.getText(), QStringLiteral("abc"));
    QVERIFY(!a.verifyData(true));
    QCOMPARE(a.getText(), QStringLiteral("def"));
    // Just one entry: the comparison without apply emits nothing, and a string attribute has no
    // number to announce.
    QCOMPARE(listener.log, QStringList{QStringLiteral("s:def")});
}

void tst_Attributes::refresh()
{
    VNAttribute f(nullptr, QStringLiteral("f"));
    f.setFlags(VF_FLOAT);
    f.setData(QStringLiteral("2.5"));
    Listener lf;
    lf.attach(&f);
    f.refresh();
    // refresh() announces the current value again although nothing changed, with the number before
    // the text.
    QCOMPARE(lf.log, (QStringList{QStringLiteral("d:2.5"), QStringLiteral("s:2.5")}));

    VNAttribute i(nullptr, QStringLiteral("i"));
    i.setFlags(VF_INTEGER);
    i.setData(QStringLiteral("-7.5")); // number -8, text kept
    Listener li;
    li.attach(&i);
    i.refresh();
    // An integer sends its int signal but no double signal. -7.5 is floored to -8, while the text
    // signal carries the text as entered.
    QCOMPARE(li.log, (QStringList{QStringLiteral("i:-8"), QStringLiteral("s:-7.5")}));
}

void tst_Attributes::toStringAndData()
{
    VNAttribute a(nullptr, QStringLiteral("a"));
    a.setFlags(VF_INTEGER);
    // Before any data is set, there is no text and the result is empty rather than a printed
    // number.
    QCOMPARE(a.toString(nullptr), QString());
    a.setData(QStringLiteral("3.7"));
    QCOMPARE(a.toString(nullptr), QStringLiteral("3.7"));
    VNFormat* list = switchList();
    // A format passed in takes precedence over the stored text "3.7". The held number 3 lies past
    // the last item, number 1, and the expected text is still ON.
    QCOMPARE(a.toString(list), QStringLiteral("ON"));

    // cacheData sets the text only.
    Listener l;
    l.attach(&a);
    a.cacheData(QStringLiteral("cached"));
    QCOMPARE(a.getText(), QStringLiteral("cached"));
    QCOMPARE(a.getValue(), 3.0);
    QVERIFY(l.log.isEmpty());

    // Without text the own format prints the number.
    VNAttribute b(nullptr, QStringLiteral("b"));
    b.setFormat(list);
    b.refreshValue(1);
    // Clears the text but not the number, which leaves toString() nothing but the format and the 1
    // to work from.
    b.cacheData(QString());
    QCOMPARE(b.toString(nullptr), QStringLiteral("ON"));
}

void tst_Attributes::blockedWhileInUpdate()
{
    QObject owner;
    auto* hal = new StoreHal(&owner);
    // The last argument creates the attribute in the update state: signals blocked and writing
    // disabled.
    VNAttribute a(nullptr, QStringLiteral("x"), hal, nullptr, true);
    a.setWriteCommand(QStringLiteral("k"));
    QVERIFY(a.signalsBlocked());
    QVERIFY(!a.isWriteEnabled());
    // The value is taken and reported as a change although it does not reach the HAL.
    QCOMPARE(a.setData(QStringLiteral("v")), 1);
    QCOMPARE(hal->writes, 0);
    a.setWriteEnable(true);
    // Has to differ from "v", which the attribute already holds, or the result would be 0 and
    // nothing would be written.
    QCOMPARE(a.setData(QStringLiteral("w")), 1);
    QCOMPARE(hal->writes, 1);
}

void tst_Attributes::optionsList_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("expected");

    const QString r1 = G_RANDOM1;
    const QString r2 = G_RANDOM2;
    // Valid samples are the lower limit, the upper limit and a value between them, here the
    // middle: (0 + 10) / 2 = 5.
    QTest::newRow("float valid") << "Float[0,10]" << true << QStringList{"0", "10", "5"};
    // Invalid samples lie one step outside each limit, 10 + 1 and 0 - 1, followed by two texts
    // that are no numbers of the type.
    QTest::newRow("float invalid") << "Float[0,10]" << false << QStringList{"11", "-1", r1, r2};
    // With one side open there is no middle, so the third sample is one step inside the existing
    // limit: 0 + 1 = 1.
    QTest::newRow("integer open above") << "Integer[0,]" << true << QStringList{"0", "inf", "1"};
    // An open side cannot be exceeded, so just the lower limit contributes a sample.
    QTest::newRow("integer open above, invalid") << "Integer[0,]" << false << QStringList{"-1", r1, r2};
    QTest::newRow("float unbounded") << "Float" << true << QStringList{"-inf", "inf", "0"};
    QTest::newRow("float unbounded, invalid") << "Float" << false << QStringList{r1, r2};
    QTest::newRow("below zero") << "Float[-10,-2]" << true << QStringList{"-10", "-2", "-6"};
    // Mirror image of the case open above: -2 - 1 = -3.
    QTest::newRow("below zero, open below") << "Integer[,-2]" << true << QStringList{"-inf", "-2", "-3"};
    QTest::newRow("list valid") << "List[a,b,c]" << true << QStringList{"a", "b", "c"};
    // A list has no limits to step over, which leaves the two fixed texts.
    QTest::newRow("list invalid") << "List[a,b,c]" << false << QStringList{r1, r2};
    // The type text is found within an expression, and the factor behind it does not affect the
    // samples.
    QTest::newRow("inside other text") << "(Float[1,3]*2)" << true << QStringList{"1", "3", "2"};
    QTest::newRow("no type text") << "String" << true << QStringList{};
}

void tst_Attributes::optionsList()
{
    QFETCH(QString, spec);
    QFETCH(bool, valid);
    QFETCH(QStringList, expected);
    // Called on the class, so no attribute is needed. The order of the samples is part of the
    // comparison.
    QCOMPARE(VNAttribute::getOptionsList(spec, valid), expected);
}

VN_TEST(tst_Attributes)
#include "tst_Attributes.moc"
