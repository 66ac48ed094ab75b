// Controls bound to attributes of a set, edited by taps: the input mask from
// a value's range and precision, a text value on the text keyboard, a number
// on the numeric keyboard written back, the engineering-mode gate ("on" is
// not "ON"), a read-only field that only reports its tap, a signal reading
// not taken yet, and the spin boxes with the keyboard's results.
#include "testmain.h"
#include "paneltestkit.h"

#include <memory>
#include "../CardFixture.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNDataManager.h"
#include "VNComboBoxDialog.h"
#include "VNConstants.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNSignalFactory.h"
#include "VNValue.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

using namespace VNGui;
using namespace VNModel;
using namespace paneltest;

namespace {

// Returns the shared keyboard only while it is visible, so a caller's null check also catches one
// that exists but is hidden. A visible one is handed back after waitOutLock(), so the tests that
// fetch it here tap its keys only once that wait is over.
VNKeyboardWidget* openedKeyboard()
{
    VNKeyboardWidget* k = VNKeyboardWidget::instance();
    if (!k || !k->isVisible())
        return nullptr;
    waitOutLock();
    return k;
}

} // namespace

class tst_BoundFields : public QObject
{
    Q_OBJECT

private:
    // Parent of the edit fields and spin boxes. Those are locals of the test functions, so they
    // are destroyed, and leave this parent, before cleanupTestCase deletes it.
    QWidget* m_screen = nullptr;
    // One set shared by the tests, so an edit carries over to later ones: limit goes from 5 to 7,
    // label from "probe" to "probe2", offset from 0 to 12. A new test should not count on the
    // start values of these three.
    VNAttributes* m_set = nullptr;

private:
    // Held by pointer so that the style lasts from initTestCase to cleanupTestCase instead of
    // following the life of the test object.
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new paneltest::SampleStyle);
        VNSignalFactory::getInstance();
        m_screen = new QWidget;
        m_screen->setGeometry(0, 0, 480, 272);
        m_screen->show();
        // When this check fails, initTestCase fails and Qt Test runs none of the test functions,
        // so they can take a shown window for granted.
        QVERIFY(QTest::qWaitForWindowExposed(m_screen));
        m_set = new VNAttributes(nullptr, QStringLiteral("bf"), false);
        // One string holds name, type, range and start value: limit is a Float from 0 to 10 that
        // starts at 5. The label entry below has neither type nor range, which makes its field
        // open the text keyboard.
        m_set->add(QStringLiteral("limit(Float{0,10})=5"), nullptr, true);
        m_set->add(QStringLiteral("offset(Float{-200,300})=0"), nullptr, true);
        m_set->add(QStringLiteral("count(Integer{-5,5})=1"), nullptr, true);
        m_set->add(QStringLiteral("label=probe"), nullptr, true);
    }
    void cleanupTestCase()
    {
        m_style.reset();
        delete m_set;
        delete m_screen;
    }

    // The digits before the point follow the widest bound, the zeros after it the precision. For
    // -200..300 with 1 decimal, 300 needs three digits ("000"), the negative minimum puts "#" in
    // front, which in a Qt mask also accepts a sign, and ".0" is the decimal. Precision 0 drops
    // the point as well, as in "#0". The part after ";" is the character Qt shows for an empty
    // place.
    void inputMasks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("mask");
        QTest::newRow("0..10, float") << "limit" << 4 << "00.0000;_";
        QTest::newRow("-200..300, 1 decimal") << "offset" << 1 << "#000.0;_";
        QTest::newRow("-5..5, integer") << "count" << 0 << "#0;_";
    }
    void inputMasks()
    {
        QFETCH(QString, name);
        QFETCH(int, precision);
        QFETCH(QString, mask);
        VNValue* value = m_set->getAttribute(name);
        QVERIFY(value);
        QCOMPARE(inputMaskFor(value, precision), mask);
    }

    // Follows a number from the tap on the field to the set and back into the field's text. Limit
    // holds 5 when the keyboard opens and the single key 7 makes it 7.0, so typed digits replace
    // the old number and are not appended to it.
    void numberTypedAndWritten()
    {
        PopupsOn on;
        VNLineEditWidget field(m_screen, nullptr);
        field.setGeometry(10, 10, 150, 35);
        field.show();
        field.setAttribute(m_set->getAttribute(QStringLiteral("limit")));
        QCOMPARE(field.text(), m_set->getAttribute(QStringLiteral("limit"))->toString().trimmed());
        tap(&field);
        VNKeyboardWidget* k = openedKeyboard();
        QVERIFY(k);
        const int precision = precisionOf(field.value());
        // The expected mask comes from inputMaskFor, whose output inputMasks() compares with
        // literal strings. What is checked here is that the keyboard receives the mask and
        // decimals of the bound value.
        QCOMPARE(k->display()->inputMask(), inputMaskFor(field.value(), precision));
        QCOMPARE(k->decimals(), precision);
        shot(QStringLiteral("keyboard-numeric"), {m_screen, k});
        for (int key : {KEY_7, KEY_RET})
            tap(k->key(key));
        QCOMPARE(m_set->floatValue(QStringLiteral("limit"), false, 0), 7.0);
        // Only the start is compared, because the value's own format may put decimals after the 7.
        QVERIFY(field.text().startsWith(QStringLiteral("7")));

        // OK with nothing typed writes nothing.
        tap(&field);
        k = openedKeyboard();
        QVERIFY(k);
        tap(k->key(KEY_RET));
        // The 7 of the first edit has to survive. An empty entry taken as 0 would show up here,
        // since 0 lies inside the range 0..10.
        QCOMPARE(m_set->floatValue(QStringLiteral("limit"), false, 0), 7.0);
    }

    // Unlike the numeric case, the text keyboard opens with the current text and keys add to its
    // end: "probe" and the key 2 give "probe2". The test needs label untouched by the tests before
    // it.
    void textTypedAndWritten()
    {
        PopupsOn on;
        VNLineEditWidget field(m_screen, nullptr);
        field.show();
        field.setAttribute(m_set->getAttribute(QStringLiteral("label")));
        tap(&field);
        VNKeyboardWidget* k = openedKeyboard();
        QVERIFY(k);
        QCOMPARE(k->mode(), int(VNKeyboardWidget::MODE_TEXT));
        QCOMPARE(k->display()->text(), QStringLiteral("probe"));
        tap(k->key(KEY_2));
        tap(k->key(KEY_RET));
        QCOMPARE(m_set->value(QStringLiteral("label")), QStringLiteral("probe2"));
        QCOMPARE(field.text(), QStringLiteral("probe2"));
    }

    void engineeringGate_data()
    {
        QTest::addColumn<QString>("engMode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("off") << "OFF" << false;
        QTest::newRow("lower-case on") << "on" << false;
        QTest::newRow("ON") << "ON" << true;
    }
    // Raises count to list level 3 so that the engineering mode decides whether its field may be
    // edited. Level and mode live outside this test, so both are set again at the end, to 2 and
    // "OFF", for the tests that follow.
    void engineeringGate()
    {
        QFETCH(QString, engMode);
        QFETCH(bool, opens);
        PopupsOn on;
        VNDataManager::getInstance()->getAttributes()->insert(GUI_CFG_ENG_MODE, engMode);
        VNValue* value = m_set->getAttribute(QStringLiteral("count"));
        value->setListLevel(3);
        VNLineEditWidget field(m_screen, nullptr);
        field.show();
        field.setAttribute(value);
        QString warning;
        // Armed before the tap because warning is compared right after it without a wait, so the
        // message must have been read and closed by then. It is armed only for the refused rows,
        // so that the "ON" row leaves no answer waiting for a message that does not come.
        if (!opens)
            whenShown(&VNErrorDialog::instance, [&] {
                warning = VNErrorDialog::instance()->ui.labelTitle->text();
                shot(QStringLiteral("message-eng-mode"), {m_screen, VNErrorDialog::instance()});
                tap(VNErrorDialog::instance()->ui.btnOk);
            });
        tap(&field);
        QCOMPARE(openedKeyboard() != nullptr, opens);
        QCOMPARE(warning, opens ? QString() : QStringLiteral("WARNING!"));
        // In the "ON" row the keyboard is still open for the local field, so it is closed before
        // that field is destroyed.
        VNKeyboardWidget::closeKeyboard();
        value->setListLevel(2);
        VNDataManager::getInstance()->getAttributes()->insert(GUI_CFG_ENG_MODE, QStringLiteral("OFF"));
    }

    // Taps once with no value bound and once with limit bound but read-only. Each tap must emit
    // lineEditClicked, hence the count of 2.
    void readOnlyOrUnboundOnlyReportsTheTap()
    {
        VNLineEditWidget field(m_screen, nullptr);
        field.show();
        QSignalSpy taps(&field, &VNLineEdit::lineEditClicked);
        tap(&field);
        field.setAttribute(m_set->getAttribute(QStringLiteral("limit")));
        field.setReadOnly(true);
        tap(&field);
        QCOMPARE(taps.size(), 2);
    }

    // A list attribute of a sensor over the card tree, edited by taps: the
    // picker opens with the choices and one tap on a row writes it, and the
    // sensor hands it to the card's file. A number attribute typed on the
    // keyboard reaches its card file too.
    void sensorAttributesReachTheCard()
    {
        PopupsOn on;
        CardBench b;
        QVERIFY(b.sensor);
        VNValue* excitation = b.sensor->getAttributes()->getAttribute(TEMPERATURE_SENSOR_EXCITATION);
        QVERIFY(excitation);
        VNLineEditWidget field(m_screen, nullptr);
        field.setGeometry(10, 60, 200, 35);
        field.show();
        field.setAttribute(excitation);
        const QString before = b.tree.slotFile(CardBench::SensorSlot, QStringLiteral("exc_type")).trimmed();
        QString picked;
        int pickedRow = -1;
        // The QVERIFY inside this lambda returns from the lambda only. A picker with too few rows
        // therefore leaves picked empty, and the check after the tap on the field is what fails
        // the test.
        whenShown(&VNComboBoxDialog::instance, [&] {
            QListWidget* list = VNComboBoxDialog::instance()->ui.listWidget;
            QVERIFY(list->count() > 1);
            // Chooses the last row, or row 0 when the last is already current. With five rows,
            // current row 2 gives 4 and current row 4 gives 0. The choice thus always differs from
            // the current one, which the later comparison of the card file before and after relies
            // on.
            pickedRow = list->currentRow() == list->count() - 1 ? 0 : list->count() - 1;
            QListWidgetItem* item = list->item(pickedRow);
            picked = item->text();
            // The row is scrolled into view first, as the rectangle of a row outside the viewport
            // would put the tap beside the list.
            list->scrollToItem(item);
            tap(list->viewport(), list->visualItemRect(item).center());
        });
        tap(&field);
        QVERIFY(!picked.isEmpty());
        QVERIFY(!VNComboBoxDialog::instance()->isVisible());
        QCOMPARE(excitation->toString().trimmed(), picked);
        QTRY_COMPARE(field.text(), picked);
        const QString after = b.tree.slotFile(CardBench::SensorSlot, QStringLiteral("exc_type")).trimmed();
        QVERIFY2(after != before, qPrintable(after));
        // The file holds the attribute's numeric value, not the text shown in the picker.
        QCOMPARE(after, QString::number(int(excitation->getValue())));
    }

    // A sensor's reading shows "---" until its first pass took one from the
    // card; then every reading shows the signal's own text.
    void sensorReadingBeforeItsFirstPass()
    {
        CardBench b;
        QVERIFY(b.pidSensor() && b.temperature());
        VNLineEditWidget field(m_screen, nullptr);
        field.setAttribute(b.temperature());
        QCOMPARE(field.text(), QStringLiteral("---"));
        // One pass run by hand takes the first reading. The field is then polled, since its text
        // may follow later.
        b.pidSensor()->executeAcquisition();
        QTRY_COMPARE(field.text(), b.temperature()->toString().trimmed());
        // Keeps the comparison above from passing with "---" on both sides.
        QVERIFY(field.text() != QStringLiteral("---"));
    }

    void spinBoxes()
    {
        PopupsOn on;
        VNSpinBoxWidget spin(m_screen);
        spin.setRange(0, 50);
        // 75 lies above the range 0..50 and is clamped to 50. The text "x" below is no number and
        // ends as 0.
        spin.setCurrentValue(QStringLiteral("75"));
        QCOMPARE(spin.value(), 50);
        spin.setCurrentValue(QStringLiteral("x"));
        QCOMPARE(spin.value(), 0);
        // The spin boxes are never shown in this test, so the editor's click handler is called
        // directly instead of being tapped.
        spin.editor()->onClick();
        VNKeyboardWidget* k = openedKeyboard();
        QVERIFY(k);
        QCOMPARE(k->key(KEY_PERIOD)->text(), QStringLiteral("."));
        tap(k->key(KEY_4));
        tap(k->key(KEY_RET));
        QCOMPARE(spin.value(), 4);

        VNDoubleSpinBoxWidget dbl(m_screen, 1);
        dbl.setAttribute(m_set->getAttribute(QStringLiteral("offset")));
        dbl.setInputMask(QStringLiteral("#000.0"), 1);
        dbl.editor()->onClick();
        k = openedKeyboard();
        QVERIFY(k);
        // A mask set by hand reaches the keyboard as given, without the ";_" that inputMaskFor
        // adds.
        QCOMPARE(k->display()->inputMask(), QStringLiteral("#000.0"));
        for (int key : {KEY_1, KEY_2, KEY_RET})
            tap(k->key(key));
        // The keys 1 and 2 must arrive in both places, the bound attribute and the box itself.
        QCOMPARE(m_set->floatValue(QStringLiteral("offset"), false, 0), 12.0);
        QCOMPARE(dbl.value(), 12.0);

        // Without a bound value and without a mask the result sets the box.
        VNDoubleSpinBoxWidget bare(m_screen, 1);
        bare.setRange(0, 100);
        bare.editor()->onClick();
        k = openedKeyboard();
        QVERIFY(k);
        QCOMPARE(k->decimals(), 0);
        tap(k->key(KEY_9));
        tap(k->key(KEY_RET));
        QCOMPARE(bare.value(), 9.0);
    }
};

VN_TEST(tst_BoundFields)
#include "tst_BoundFields.moc"
