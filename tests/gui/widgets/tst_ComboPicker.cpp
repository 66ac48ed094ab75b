// The touch combo box and the list picker by taps: OK and Cancel with and
// without a tap, a pick on a combo box, close on click, several selected
// rows, closing from outside, replacing the entries, and the self-test hook.
#include "testmain.h"
#include "paneltestkit.h"

#include "VNComboBox.h"
#include "VNComboBoxDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

using namespace VNGui;
using namespace paneltest;

namespace {

// Looks the entry up by its whole text in the shared picker and gives null when there is none. The
// picker must already exist, as its instance is used directly.
QListWidgetItem* row(const QString& text)
{
    const auto items = VNComboBoxDialog::instance()->ui.listWidget->findItems(text, Qt::MatchExactly);
    return items.isEmpty() ? nullptr : items.first();
}

// Called from the whenShown handlers, while the picker is up. A missing row fails the test, but
// QVERIFY returns from this helper alone, so the handler still goes on to its button.
void tapRow(const QString& text)
{
    QListWidget* list = VNComboBoxDialog::instance()->ui.listWidget;
    QListWidgetItem* item = row(text);
    QVERIFY(item);
    // A row scrolled out of view has its rectangle outside the viewport, where the tap would miss
    // it. The rectangle is in viewport coordinates, so the tap goes to the viewport and not to the
    // list.
    list->scrollToItem(item);
    tap(list->viewport(), list->visualItemRect(item).center());
}

} // namespace

// The tests that show the picker hand their taps to whenShown before opening it, because opening
// it waits for an answer.
class tst_ComboPicker : public QObject
{
    Q_OBJECT

private:
    // Lives from initTestCase to cleanupTestCase, so one style serves all the tests.
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new paneltest::SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }
    // The combo box starts at B, and "shown" is its text after the picker closes. Tapping C and
    // then OK gives C; tapping C and then Cancel leaves B, so a tap on a row is not yet a pick.
    void comboBoxPicks_data()
    {
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shown");
        QTest::newRow("cancel keeps") << "" << "cancel" << "B";
        QTest::newRow("tap then cancel keeps") << "C" << "cancel" << "B";
        QTest::newRow("OK confirms") << "" << "ok" << "B";
        QTest::newRow("tap then OK picks") << "C" << "ok" << "C";
        QTest::newRow("touch outside keeps") << "C" << "outside" << "B";
    }
    void comboBoxPicks()
    {
        QFETCH(QString, tapped);
        QFETCH(QString, button);
        QFETCH(QString, shown);
        PopupsOn on;
        QWidget screen;
        screen.setGeometry(0, 0, 480, 272);
        // Declared after its parent, so it is destroyed first; in the other order the parent would
        // delete an object on the stack.
        VNComboBoxWidget combo(&screen, QStringLiteral("Sensor"));
        combo.setGeometry(10, 10, 200, 40);
        combo.setSelectionList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("B"));
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        whenShown(&VNComboBoxDialog::instance, [&] {
            VNComboBoxDialog* d = VNComboBoxDialog::instance();
            QCOMPARE(d->ui.labelTitle->text(), QStringLiteral("Sensor"));
            QCOMPARE(d->ui.labelCurrent->text(), QStringLiteral("B"));
            if (!tapped.isEmpty())
                tapRow(tapped);
            // The remaining case, "outside", closes the picker through closeDialog() with C tapped
            // but not confirmed, so B must stay.
            if (button == QLatin1String("ok"))
                tap(d->ui.btnOk);
            else if (button == QLatin1String("cancel"))
                tap(d->ui.btnCancel);
            else
                VNComboBoxDialog::closeDialog();
        });
        tap(&combo);
        // Read straight after the tap, so the whole pick has to be over when tap() returns.
        QCOMPARE(combo.currentText(), shown);
        QVERIFY(!VNComboBoxDialog::instance()->isVisible());
    }

    void closeOnClickAndSeveralRows()
    {
        PopupsOn on;
        QWidget screen;
        screen.setGeometry(0, 0, 480, 272);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const QStringList items{QStringLiteral("OFF"), QStringLiteral("ON")};
        whenShown(&VNComboBoxDialog::instance, [&] {
            // Taken before the tap, which closes this picker.
            shot(QStringLiteral("picker-list"), {&screen, VNComboBoxDialog::instance()});
            tapRow(QStringLiteral("ON"));
        });
        // The true asks for close on click: the tap on "ON" ends exec() with 1 and no OK.
        VNComboBoxDialog* d = VNComboBoxDialog::getStringComboBox(&screen, QStringLiteral("Mode"), items,
                                                                 QStringLiteral("OFF"), true,
                                                                 QAbstractItemView::SingleSelection);
        QCOMPARE(d->exec(), 1);
        QCOMPARE(d->result(), QStringLiteral("ON"));

        const QStringList tests{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")};
        // With MultiSelection a tap toggles its own row and leaves the others, so T1 and T3 are
        // selected without T2 between them.
        whenShown(&VNComboBoxDialog::instance, [&] {
            tapRow(QStringLiteral("T1"));
            tapRow(QStringLiteral("T3"));
            tap(VNComboBoxDialog::instance()->ui.btnOk);
        });
        d = VNComboBoxDialog::getStringComboBox(&screen, QStringLiteral("Tests"), tests, QString(), false,
                                                QAbstractItemView::MultiSelection);
        QCOMPARE(d->exec(), 1);
        // Read after the picker has closed, so the selection must outlast exec().
        QCOMPARE(VNComboBoxDialog::getSelectedStrings(), (QStringList{QStringLiteral("T1"), QStringLiteral("T3")}));
    }

    void selectionListAndTestHook()
    {
        VNComboBox combo(nullptr, QStringLiteral("Title"));
        QSignalSpy ready(&combo, &VNComboBox::testReady);
        // The signal is expected even while the combo box has no entries.
        combo.startTest();
        QCOMPARE(ready.size(), 1);

        QSignalSpy changed(&combo, &QComboBox::currentIndexChanged);
        combo.setSelectionList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("B"));
        QCOMPARE(combo.currentText(), QStringLiteral("B"));
        QCOMPARE(combo.requestedSelection(), QStringLiteral("B"));
        // Nothing is requested, so B stays because the new list still holds it; the first entry,
        // C, does not take over.
        combo.setSelectionList({QStringLiteral("C"), QStringLiteral("B")}, QString());
        QCOMPARE(combo.currentText(), QStringLiteral("B"));
        // B is gone from this list and nothing is requested, so no entry is selected, not even the
        // lone X.
        combo.setSelectionList({QStringLiteral("X")}, QString());
        QCOMPARE(combo.currentIndex(), -1);
        combo.addOneItem(QStringLiteral("Y"));
        combo.removeOneItem(QStringLiteral("X"));
        QCOMPARE(combo.entries(), QStringList{QStringLiteral("Y")});
        // Drops the first signal, so the count covers the second startTest() alone.
        ready.clear();
        combo.startTest();
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("Title"));
    }

    // Without PopupsOn and with no handler to answer, exec() must return 0 by itself and the
    // result stays at the current entry, "b".
    void offscreenAnswersCancel()
    {
        VNComboBoxDialog* d = VNComboBoxDialog::getStringComboBox(nullptr, QStringLiteral("T"),
                                                                 {QStringLiteral("a"), QStringLiteral("b")},
                                                                 QStringLiteral("b"), false,
                                                                 QAbstractItemView::SingleSelection);
        QCOMPARE(d->exec(), 0);
        QCOMPARE(d->result(), QStringLiteral("b"));
    }
};

VN_TEST(tst_ComboPicker)
#include "tst_ComboPicker.moc"
