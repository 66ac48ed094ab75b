// The configuration table on a device "MB1.T1" of its own unit: attributes
// numbered 1 to 10 (the table shows 2 to 9), a list, a text and numbers with
// ranges and precisions, a plain and a sequence signal. Empty and null
// devices, pressing signals, the engineering-mode gate, what a press and an
// entry write, ranges refused, the keyboard's masks and the list picker.
#include "testmain.h"
#include "paneltestkit.h"

#include "../../model/devices/UnitFixture.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAdvancedTerm.h"
#include "VNAttributes.h"
#include "VNComboBoxDialog.h"
#include "VNConfigurationTable.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNList.h"
#include "VNSignalFactory.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using namespace VNModel;
using namespace VNGui;
using namespace paneltest;

namespace {

// The order counts: the picker test takes row 2 for "Auto", and the bench starts at "Manual", row
// 1. The list format is given a pointer to this list, so it sits at namespace scope and outlives
// each bench.
const QStringList Modes{QStringLiteral("Off"), QStringLiteral("Manual"), QStringLiteral("Auto")};

// One unit with one device, plus a screen to parent the tables. Tests declare the bench before
// their tables, so a table on the stack is destroyed first and leaves its parent. The other way
// round, the screen would delete a child that lives on the stack.
struct DeviceBench {
    vntest::WorkDir dir;
    std::unique_ptr<VNAbstractUnit> unit;
    // Handed to the unit by addDevice() and not deleted by the bench; not to be used once the unit
    // is reset.
    VNAbstractDevice* device = nullptr;
    QWidget screen;
    QString engMode;

    DeviceBench()
    {
        // Read before setEngMode(false) overwrites it; with the two swapped, the destructor would
        // put back "OFF" instead of the setting found at the start.
        engMode = VNDataManager::getInstance()->getAttribute(GUI_CFG_ENG_MODE);
        setEngMode(false);
        screen.resize(480, 272);
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), QStringLiteral("cfgtable.cfg"), nullptr);
        // Tests that build a table by name look this device up as "MB1.T1", so these arguments and
        // those strings change together.
        device = new VNAbstractDevice(unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("Sensor"),
                                      QStringLiteral("T"));
        device->configure(QString());
        VNAttributes* a = device->getAttributes();
        // Each declaration reads name(format|RWn[#fd]{min,max})=value, the brackets and the range
        // being optional. The n after RW decides whether a row shows and whether it is gated: 1
        // and 10 stay out of the table, 2 edits freely, 3 needs engineering mode. With [#f3] a
        // value of 5 shows as "5.000".
        a->add(QStringLiteral("hidden(Float|RW1)=1"), nullptr, true);
        a->add(QStringLiteral("label(String|RW2)=probe"), nullptr, true);
        a->add(QStringLiteral("setpoint(Kelvin|RW2[#f3]{0,1000})=5"), nullptr, true);
        a->add(QStringLiteral("offset(Kelvin|RW3[#f1]{-50,50})=0"), nullptr, true);
        // Left without a range on purpose of the mask test: it is the unbounded case, with
        // precision alone.
        a->add(QStringLiteral("gain(Kelvin|RW2[#f2])=1"), nullptr, true);
        a->add(QStringLiteral("mode(Float|RW2)=0"), nullptr, true);
        a->add(QStringLiteral("service(Float|RW10)=0"), nullptr, true);
        // Replaces the Float format declared above. It has to be in place before "Manual" is set,
        // since that text is an item of the list and not a number.
        a->getAttribute(QStringLiteral("mode"))->setFormat(
            new VNList(device, VT_NUMBER, QStringLiteral("CfgModes"), QString(), &Modes, nullptr));
        a->getAttribute(QStringLiteral("mode"))->setData(QStringLiteral("Manual"));
        device->createSignal(QStringLiteral("Temperature"), QStringLiteral("Float"), QString(), true, QString());
        // The "->5->6" text makes this signal a sequence, while Temperature, given an empty one,
        // is ordinary; signalPress() relies on the difference.
        device->createSignal(QStringLiteral("Sweep"), QStringLiteral("Float"), QStringLiteral("->5->6"), true,
                             QString());
        unit->addDevice(device);
    }
    // The engineering mode is shared by the whole process, so it is put back for the next test.
    // The unit is shut down while it still exists and freed here, ahead of the screen; left to
    // member order, it would go after the screen.
    ~DeviceBench()
    {
        VNDataManager::getInstance()->setAttribute(GUI_CFG_ENG_MODE, engMode);
        unit->shutdown();
        unit.reset();
    }
    // Acts on tables that already exist too: engineeringGate() switches it on between two presses
    // of the same table.
    static void setEngMode(bool on)
    {
        VNDataManager::getInstance()->setAttribute(GUI_CFG_ENG_MODE, on ? G_ON : QStringLiteral("OFF"));
    }
    VNValue* attribute(const QString& name) const { return device->getAttributes()->getAttribute(name); }
    // Takes the position in names() as the row, so the two orders must agree. An unknown name
    // gives -1, which press() checks but a direct item() call does not: that would return null.
    int rowOf(const VNConfigurationTable& t, const QString& name) const { return int(t.names().indexOf(name)); }
};

// Presses the cell of a named row as a tap does.
void press(VNConfigurationTable& table, int row)
{
    // A failed check leaves this function and not the calling test, which is marked as failed but
    // runs on.
    QVERIFY(row >= 0);
    // A real tap makes the cell current before the signal arrives; emitting the signal alone would
    // not.
    table.setCurrentCell(row, 0);
    emit table.cellPressed(row, 0);
}

// Call it before the press that opens the warning. The pointers are copied into the callback, so
// both strings must outlive the answer. They stay empty if no warning comes, which lets the
// caller's comparison catch a missing dialog.
void answerWarning(QString* title, QString* text)
{
    whenShown(&VNErrorDialog::instance, [=] {
        *title = VNErrorDialog::instance()->ui.labelTitle->text();
        *text = VNErrorDialog::instance()->ui.labelText->text();
        tap(VNErrorDialog::instance()->ui.btnOk);
    });
}

// Returns the keyboard ready for taps, or null if there is none, it is hidden, or its window is
// not exposed in time. Callers check the result before they use a key.
VNKeyboardWidget* shownKeyboard()
{
    VNKeyboardWidget* k = VNKeyboardWidget::instance();
    if (!k || !k->isVisible())
        return nullptr;
    if (!QTest::qWaitForWindowExposed(k))
        return nullptr;
    waitOutLock();
    return k;
}

} // namespace

class tst_ConfigurationTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }
    // Set before each test and not once for all, because cleanup() puts it back to 0.
    void init() { VNKeyboardWidget::setMultiTapInterval(150); }
    // Runs after a failed test as well, so a keyboard left open by an early return does not reach
    // the next one.
    void cleanup()
    {
        VNKeyboardWidget::closeKeyboard();
        VNKeyboardWidget::setMultiTapInterval(0);
    }

    // No name: no device, an empty table until a device is loaded; a null
    // device empties it again; single-device tables take no column.
    void emptyUntilLoaded()
    {
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QString(), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), 0);
        table.loadDevice(b.device);
        for (const char* name : {"gain", "label", "mode", "offset", "setpoint"})
            QVERIFY2(table.names().contains(QLatin1String(name)), name);
        // Numbered 1 and 10: not shown.
        QVERIFY(!table.names().contains(QStringLiteral("hidden")));
        QVERIFY(!table.names().contains(QStringLiteral("service")));
        QCOMPARE(table.columnCount(), 1);
        // The rows read as captions with their units, not as file keys.
        QCOMPARE(table.verticalHeaderItem(b.rowOf(table, "offset"))->text(), QStringLiteral("Offset (K)"));
        // A text has no unit, so its caption is the capitalised name alone, where the Kelvin
        // attribute above gets " (K)".
        QCOMPARE(table.verticalHeaderItem(b.rowOf(table, "label"))->text(), QStringLiteral("Label"));
        QCOMPARE(table.item(b.rowOf(table, "label"), 0)->text(), QStringLiteral("probe"));
        QCOMPARE(table.item(b.rowOf(table, "mode"), 0)->text(), QStringLiteral("Manual"));
        table.addColumn(QStringLiteral("x"));
        QCOMPARE(table.columnCount(), 1);
        table.loadDevice(nullptr);
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), 0);
    }

    // A table by device name; a value gone shows "error" and presses do nothing.
    void byNameAndMissingValue()
    {
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_SIGNALS);
        // The rows are sorted by name, not by creation: Temperature was created first, yet Sweep
        // is row 0.
        QCOMPARE(table.names(), (QStringList{"Sweep", "Temperature"}));
        // A cell with no value behind it. The table takes ownership in setItem() and deletes the
        // cell it replaces.
        auto* cell = new VNConfigurationCell;
        table.setItem(0, 0, cell);
        QCOMPARE(cell->text(), QStringLiteral("error"));
        cell->setText(QStringLiteral("3"));
        QCOMPARE(cell->text(), QStringLiteral("error"));
        // Nothing is compared afterwards: the press has to come back from a cell without a value.
        press(table, 0);
    }

    // A value that is not a reading shows "---", never "nan" (the desktop's
    // device window of a mirror before the instrument's answer); a text
    // shows as it stands.
    void missingValuesShowDashes()
    {
        DeviceBench b;
        VNConfigurationTable signalTable(&b.screen, QString(), true, VNConfigurationTable::CONFIGURE_SIGNALS);
        signalTable.loadDevice(b.device);
        VNAbstractSignal* temperature = b.device->getSignalByName(QStringLiteral("Temperature"));
        temperature->setValue(qQNaN(), 0);
        QCOMPARE(signalTable.item(b.rowOf(signalTable, "Temperature"), 0)->text(), QStringLiteral("---"));
        VNConfigurationTable attributes(&b.screen, QString(), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        attributes.loadDevice(b.device);
        QCOMPARE(attributes.item(b.rowOf(attributes, "label"), 0)->text(), QStringLiteral("probe"));
    }

    // Signals: an ordinary one opens nothing and leaves no current cell; a
    // sequence shows what it runs, or "inactive" (nothing is written).
    void signalPress()
    {
        PopupsOn on;
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_SIGNALS);
        VNAbstractSignal* temperature = b.device->getSignalByName(QStringLiteral("Temperature"));
        VNAbstractSignal* sweep = b.device->getSignalByName(QStringLiteral("Sweep"));
        QVERIFY(!sweep->isNotSequence());
        temperature->setData(QStringLiteral("4.5"));
        press(table, b.rowOf(table, QStringLiteral("Temperature")));
        // press() has just made this cell current, so a null item shows that the table cleared it.
        QVERIFY(!table.currentItem());
        QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
        QCOMPARE(temperature->getValue(), 4.5);

        // Stops the sequence first, so that both the cell and the message have "inactive" to show.
        sweep->Stop(false);
        QCOMPARE(table.item(b.rowOf(table, QStringLiteral("Sweep")), 0)->text(), QStringLiteral("inactive"));
        QString title, text;
        const double before = sweep->getValue();
        answerWarning(&title, &text);
        press(table, b.rowOf(table, QStringLiteral("Sweep")));
        QCOMPARE(title, sweep->getName(NF_FULL_NAME));
        QCOMPARE(text, QStringLiteral("inactive"));
        QCOMPARE(sweep->getValue(), before);
    }

    // Attribute 2 edits without engineering mode; 3 is refused until
    // "general.eng_mode" is "ON". The press alone writes nothing.
    void engineeringGate()
    {
        PopupsOn on;
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        b.screen.show();
        // onChange is overloaded, so the text version is picked by type. The spy also notices a
        // write that is later undone, which comparing the value would miss.
        QSignalSpy changes(b.attribute(QStringLiteral("setpoint")), qOverload<const QString&>(&VNValue::onChange));
        press(table, b.rowOf(table, QStringLiteral("setpoint")));
        QVERIFY(shownKeyboard());
        QCOMPARE(table.lineEdit()->text(), QStringLiteral("5.000"));
        QCOMPARE(changes.size(), 0);
        // Closes the keyboard without an entry; left open, it would fail the visibility check
        // after the refused press.
        VNKeyboardWidget::instance()->onKeyClicked(KEY_QUIT);
        QCOMPARE(b.attribute(QStringLiteral("setpoint"))->getValue(), 5.0);

        QString title, text;
        answerWarning(&title, &text);
        press(table, b.rowOf(table, QStringLiteral("offset")));
        QCOMPARE(title, QStringLiteral("WARNING!"));
        QCOMPARE(text, QStringLiteral("You do not have sufficient permission to change this parameter."));
        QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());

        DeviceBench::setEngMode(true);
        press(table, b.rowOf(table, QStringLiteral("offset")));
        VNKeyboardWidget* k = shownKeyboard();
        QVERIFY(k);
        // The typed digits replace the "0.0" shown: 1, 2 and return give 12, inside -50 to 50, and
        // one decimal makes it "12.0".
        tap(k->key(KEY_1));
        tap(k->key(KEY_2));
        tap(k->key(KEY_RET));
        QCOMPARE(b.attribute(QStringLiteral("offset"))->getValue(), 12.0);
        QCOMPARE(table.item(b.rowOf(table, QStringLiteral("offset")), 0)->text(), QStringLiteral("12.0"));
    }

    // A number outside the range is refused with a message naming the range.
    void outOfRangeRefused()
    {
        PopupsOn on;
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        b.screen.show();
        press(table, b.rowOf(table, QStringLiteral("setpoint")));
        VNKeyboardWidget* k = shownKeyboard();
        QVERIFY(k);
        QString title, text;
        answerWarning(&title, &text);
        // Types 2000. Its four digits fit the mask "0000.000", so it is the range check and not
        // the mask that refuses it.
        for (int key : {KEY_2, KEY_0, KEY_0, KEY_0, KEY_RET})
            tap(k->key(key));
        // Retried, as the warning may be answered after the last tap has returned.
        QTRY_COMPARE(title, QStringLiteral("Value out of range"));
        QVERIFY2(text.contains(QStringLiteral("0 to 1000")), qPrintable(text));
        QCOMPARE(b.attribute(QStringLiteral("setpoint"))->getValue(), 5.0);
    }

    void masks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("decimals");
        // The larger bound, 1000, needs four digits, and a minimum of 0 needs no sign. In a Qt
        // mask "0" is an optional digit, "#" also takes a sign, and "_" after the semicolon marks
        // blanks.
        QTest::newRow("0 to 1000, 3 decimals") << "setpoint" << "0000.000;_" << 3;
        // Two digits for 50, with "#" in front because the minimum is negative.
        QTest::newRow("-50 to 50, 1 decimal") << "offset" << "#00.0;_" << 1;
        // With no range to count digits from, the mask takes a sign and six digits.
        QTest::newRow("unbounded") << "gain" << "#000000.00;_" << 2;
    }
    void masks()
    {
        QFETCH(QString, name);
        QFETCH(QString, mask);
        QFETCH(int, decimals);
        DeviceBench b;
        // "offset" is numbered 3, so without this its press would be refused before a mask is set.
        DeviceBench::setEngMode(true);
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        // Checks the mask function by itself first, then that a press hands the same mask and
        // decimals on to the keyboard.
        QCOMPARE(VNConfigurationTable::inputMask(b.attribute(name), decimals), mask);
        press(table, b.rowOf(table, name));
        QCOMPARE(table.lastMask(), mask);
        QCOMPARE(table.lastDecimals(), decimals);
        QCOMPARE(VNKeyboardWidget::instance()->decimals(), decimals);
    }

    // The list picker: Cancel writes nothing, OK writes the pick.
    void picker()
    {
        PopupsOn on;
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        b.screen.show();
        const int row = b.rowOf(table, QStringLiteral("mode"));
        // Row 2, "Auto", is picked before Cancel; without a pick, an unchanged "Manual" would
        // prove nothing.
        whenShown(&VNComboBoxDialog::instance, [] {
            VNComboBoxDialog* d = VNComboBoxDialog::instance();
            QCOMPARE(d->ui.labelTitle->text(), QStringLiteral("Select Value"));
            d->onItemClicked(d->ui.listWidget->item(2));
            tap(d->ui.btnCancel);
        });
        press(table, row);
        QCOMPARE(b.attribute(QStringLiteral("mode"))->getData(), QStringLiteral("Manual"));
        whenShown(&VNComboBoxDialog::instance, [] {
            VNComboBoxDialog* d = VNComboBoxDialog::instance();
            d->onItemClicked(d->ui.listWidget->item(2));
            tap(d->ui.btnOk);
        });
        press(table, row);
        QCOMPARE(b.attribute(QStringLiteral("mode"))->getData(), QStringLiteral("Auto"));
        QCOMPARE(table.item(row, 0)->text(), QStringLiteral("Auto"));
    }

    // The table fills the whole 480 by 272 screen. The picture waits until the window is exposed,
    // since before that it may not have been painted.
    void screenshot()
    {
        SampleStyle style;
        DeviceBench b;
        VNConfigurationTable table(&b.screen, QStringLiteral("MB1.T1"), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
        table.setGeometry(0, 0, 480, 272);
        table.loadDevice(b.device);
        b.screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.screen));
        QVERIFY(shot(QStringLiteral("configuration-table"), {&b.screen}));
    }
};

VN_TEST(tst_ConfigurationTable)
#include "tst_ConfigurationTable.moc"
