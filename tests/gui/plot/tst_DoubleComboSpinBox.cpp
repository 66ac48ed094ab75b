// The graph's number editor: keyboard masks from the bound value's range,
// entries typed on the on-screen keyboard, dates, units that convert the
// shown value (shared with a sibling box), special options, the list face
// with its picker, the layout with and without a unit list, and a picture of
// the three faces.
#include "testmain.h"
#include "layoutaudit.h"

#include "paneltestkit.h"
#include "VNComboBoxDialog.h"
#include "VNDoubleComboSpinBox.h"
#include "VNFormat.h"
#include "VNKeyboardWidget.h"
#include "VNSignalFactory.h"
#include "VNValue.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace VNModel;
using namespace VNGui;
using namespace paneltest;

namespace {

VNFormat* format(const char* name)
{
    return VNFormat::getFormat(QString::fromLatin1(name), nullptr);
}

// A screen-sized parent for the boxes.
struct Screen {
    QWidget widget;
    Screen()
    {
        widget.setGeometry(0, 0, 480, 272);
        widget.show();
    }
    VNDoubleComboSpinBox* box(QRect where = QRect(100, 100, 200, 40))
    {
        auto* b = new VNDoubleComboSpinBox(&widget);
        b->setGeometry(where);
        return b;
    }
};

} // namespace

class tst_DoubleComboSpinBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VNSignalFactory::getInstance();
        VNKeyboardWidget::setMultiTapInterval(150);
    }
    void cleanup() { VNKeyboardWidget::closeKeyboard(); }
    void cleanupTestCase() { VNKeyboardWidget::setMultiTapInterval(0); }

    // A tap on the number builds the keyboard mask from the bound value's
    // range in shown units; where nobody can type, the entry is cancelled
    // and the box goes.
    void masks_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("mask");
        QTest::newRow("signed, 2 decimals") << true << -250.0 << 1000.0 << 2 << "#0000.00;_";
        QTest::newRow("whole, unsigned") << true << 0.0 << 99.0 << 0 << "00;_";
        QTest::newRow("unbound") << false << 0.0 << 0.0 << 1 << "#000.0;_";
        QTest::newRow("infinite range") << true << -std::numeric_limits<double>::infinity()
                                        << std::numeric_limits<double>::infinity() << 0 << "#000000;_";
    }
    void masks()
    {
        QFETCH(bool, bound);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, decimals);
        QFETCH(QString, mask);
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        VNValue value(nullptr, QStringLiteral("range"), nullptr, true, VF_FLOAT);
        value.setRange(minimum, maximum);
        if (bound)
            box->changeAttribute(&value);
        box->setValue(1, decimals, nullptr);
        box->show(nullptr);
        QVERIFY(box->isVisible());
        tap(box->numberEditor()->editLine());
        QCOMPARE(box->inputMask(), mask);
        QVERIFY(!box->isVisible());
    }

    // The range of a value with a format is converted into its units.
    void maskInShownUnits()
    {
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        VNValue value(nullptr, QStringLiteral("temperature"), nullptr, true, VF_FLOAT);
        value.setFormat(format("Celsius"));
        value.setRange(0, 300);
        box->changeAttribute(&value);
        box->setValue(1, 1, nullptr);
        box->show(nullptr);
        box->onSelect();
        QCOMPARE(box->inputMask(), QStringLiteral("#000.0;_"));
    }

    // Typed on the on-screen keyboard: the entry comes back through the
    // invoker, with decimals or as a whole number, and ends the entry.
    void keyboardEntry_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<double>("expected");
        QTest::newRow("decimals") << 2 << QList<int>{KEY_1, KEY_2, KEY_PERIOD, KEY_5} << 12.5;
        QTest::newRow("whole number") << 0 << QList<int>{KEY_4, KEY_2} << 42.0;
    }
    void keyboardEntry()
    {
        QFETCH(int, decimals);
        QFETCH(QList<int>, keys);
        QFETCH(double, expected);
        PopupsOn on;
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        box->setFormat(format("Kelvin"));
        box->setValue(4.2, decimals, nullptr);
        box->show(nullptr);
        QSignalSpy done(box, &VNDoubleComboSpinBox::onChange);
        tap(box->numberEditor()->editLine());
        VNKeyboardWidget* k = VNKeyboardWidget::instance();
        QVERIFY(k && k->isVisible());
        QCOMPARE(k->invoker(), static_cast<VNKeyboardWidgetInvoker*>(box));
        QCOMPARE(k->decimals(), decimals);
        waitOutLock();
        for (int key : keys)
            tap(k->key(key));
        tap(k->key(KEY_RET));
        QCOMPARE(box->value(), expected);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        QCOMPARE(box->suffix(), QStringLiteral("K"));

        // QUIT hides the box and writes nothing.
        tap(box->numberEditor()->editLine());
        waitOutLock();
        tap(k->key(KEY_QUIT));
        QVERIFY(!box->isVisible());
        QCOMPARE(done.count(), 1);
    }

    // A number in ms is also a date: 1.5e12 is 2017-07-14 02:40:00 UTC.
    void setCurrentValueIsADate()
    {
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        QSignalSpy done(box, &VNDoubleComboSpinBox::onChange);
        box->setCurrentValue(1.5e12, 0);
        QCOMPARE(box->numberEditor()->value(), 1.5e12);
        QCOMPARE(box->dateEditor()->dateTime(), QDateTime(QDate(2017, 7, 14), QTime(2, 40), Qt::UTC));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
    }

    // The date face: the format's pattern, dates to the end of 2099 kept,
    // an edited date written back as ms.
    void dateFace()
    {
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        VNFormat* date = format("Date_s");
        QVERIFY(date && date->getFormatType() == VNFormat::FT_DATE_TIME);
        const QDateTime in2030(QDate(2030, 5, 1), QTime(12, 0), Qt::UTC);
        box->setValue(double(in2030.toMSecsSinceEpoch()), 0, date);
        box->show(nullptr);
        QVERIFY(box->dateEditor()->isVisible());
        QVERIFY(!box->numberEditor()->isVisible());
        QCOMPARE(box->dateEditor()->dateTime(), in2030);
        QCOMPARE(box->dateEditor()->displayFormat(), date->getSpec());
        QCOMPARE(box->dateEditor()->maximumDate(), QDate(2099, 12, 31));
        QCOMPARE(box->dateEditor()->minimumDate(), QDate(1970, 1, 1));
        QCOMPARE(box->value(), double(in2030.toMSecsSinceEpoch()));
        QCOMPARE(box->getCurrentValue(), box->dateEditor()->text());

        const QDateTime later(QDate(2031, 1, 2), QTime(3, 4, 5), Qt::UTC);
        box->dateEditor()->setDateTime(later);
        QCOMPARE(box->value(), double(later.toMSecsSinceEpoch()));
    }

    // Picking a unit converts the shown value and its decimals; a sibling
    // box takes the unit once (its own value converted once).
    void unitsAndSiblings()
    {
        Screen s;
        VNDoubleComboSpinBox* high = s.box(QRect(100, 40, 200, 40));
        VNDoubleComboSpinBox* low = s.box(QRect(100, 120, 200, 40));
        high->setSibling(low);
        QCOMPARE(low->sibling(), high);
        high->setValue(1.5, 2, format("Kelvin"));
        low->setValue(0.25, 2, format("Kelvin"));
        high->loadUnits();
        low->loadUnits();
        QCOMPARE(high->currentText(), QStringLiteral("K"));
        QVERIFY(high->findText(QStringLiteral("mK")) >= 0);
        QVERIFY(high->findText(QString(QChar(0x00B0)) + QLatin1Char('C')) >= 0);

        high->setCurrentIndex(high->findText(QStringLiteral("mK")));
        QCOMPARE(high->suffix(), QStringLiteral("mK"));
        QCOMPARE(low->suffix(), QStringLiteral("mK"));
        QCOMPARE(high->getFormat()->getAbbr(), QStringLiteral("mK"));
        QCOMPARE(high->value(), 1500.0);
        QCOMPARE(low->value(), 250.0);
        QCOMPARE(high->decimals(), 0);

        high->setSuffix(QString(QChar(0x00B0)) + QLatin1Char('C'));
        QCOMPARE(low->suffix(), high->suffix());
        QVERIFY(qAbs(high->value() - (1.5 - 273.15)) < 1e-9);
        QVERIFY(qAbs(low->value() - (0.25 - 273.15)) < 1e-9);
        QCOMPARE(high->decimals(), 3);

        // An unknown unit leaves the box without a format, the value as it was.
        const double before = high->value();
        high->setSuffix(QStringLiteral("parsecs"));
        QVERIFY(!high->getFormat());
        QCOMPARE(high->value(), before);

        // A new partner takes the link from the old one.
        VNDoubleComboSpinBox* other = s.box();
        high->setSibling(other);
        QVERIFY(!low->sibling());
        QCOMPARE(other->sibling(), high);
    }

    // "auto" above the units: picking it ends the entry, the value unchanged.
    void specialOption()
    {
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        box->setValue(12.5, 1, format("Kelvin"));
        box->loadUnits();
        box->addSpecialOption(QStringLiteral("auto"));
        box->addSpecialOption(QStringLiteral("fit"));
        QCOMPARE(box->itemText(0), QStringLiteral("auto"));
        QCOMPARE(box->itemText(1), QStringLiteral("fit"));
        QCOMPARE(box->specialOptions(), 2);
        box->show(nullptr);
        QSignalSpy done(box, &VNDoubleComboSpinBox::onChange);
        box->setCurrentIndex(0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        QCOMPARE(box->value(), 12.5);
        QCOMPARE(box->currentText(), QStringLiteral("auto"));
        box->clear();
        QCOMPARE(box->specialOptions(), 0);
        QCOMPARE(box->count(), 0);
    }

    // An enumerated value shows its items; a tap opens the picker, and the
    // row tapped there becomes the value.
    void listFace()
    {
        PopupsOn on;
        Screen s;
        VNDoubleComboSpinBox* box = s.box();
        VNFormat* list = format("Switch");
        QVERIFY(list && list->isList() && list->getList()->size() >= 2);
        box->setValue(1, 0, nullptr);
        box->show(list);
        QVERIFY(!box->numberEditor()->isVisible() && !box->dateEditor()->isVisible());
        QCOMPARE(box->count(), list->getList()->size());
        QCOMPARE(box->currentIndex(), 1);
        QCOMPARE(box->getCurrentValue(), list->getList()->at(1));
        QSignalSpy done(box, &VNDoubleComboSpinBox::onChange);
        whenShown(&VNComboBoxDialog::instance, [&] {
            VNComboBoxDialog* d = VNComboBoxDialog::instance();
            QCOMPARE(d->ui.labelTitle->text(), list->objectName());
            QListWidgetItem* first = d->ui.listWidget->item(0);
            tap(d->ui.listWidget->viewport(), d->ui.listWidget->visualItemRect(first).center());
        });
        tap(box);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(box->value(), 0.0);
    }

    // Without units the editors take the whole box less 2 pixels; with them
    // the drop-down button gets a square at the right.
    void layout()
    {
        Screen s;
        VNDoubleComboSpinBox* box = s.box(QRect(100, 100, 200, 40));
        box->show(nullptr);
        QCOMPARE(box->numberEditor()->geometry(), QRect(1, 1, 198, 38));
        QVERIFY(box->styleSheet().contains(QStringLiteral("QComboBox::drop-down {width: 0}")));
        QVERIFY(box->styleSheet().contains(QStringLiteral("font:34px;")));
        box->setValue(1, 2, format("Kelvin"));
        box->loadUnits();
        QCOMPARE(box->numberEditor()->geometry(), QRect(1, 1, 162, 38));
        QVERIFY(box->styleSheet().contains(QStringLiteral("QComboBox::drop-down {width: 38}")));
        box->setColor(Qt::red);
        QVERIFY(box->numberEditor()->styleSheet().contains(QStringLiteral("color:#ff0000")));
        box->setTitle(TITLE_LEFT, QStringLiteral("High"));
        QVERIFY(box->titleLabel() && box->titleLabel()->isVisible());
        QCOMPARE(box->titleLabel()->geometry(), QRect(-100, 100, 200, 40));
        box->setTitle(TITLE_ABOVE, QStringLiteral("High"));
        QCOMPARE(box->titleLabel()->geometry(), QRect(100, 60, 200, 40));
        box->setTitle(TITLE_NONE, QString());
        QVERIFY(!box->titleLabel()->isVisible());

        // A box named for its title; its value with the decimals set.
        VNDoubleComboSpinBox named(&s.widget, QStringLiteral("Low"));
        QCOMPARE(named.getTitle(), QStringLiteral("Low"));
        QVERIFY(!named.titleLabel());
        named.setDecimals(3);
        named.setValue(1.23456);
        QCOMPARE(named.value(), 1.235);
    }

    // The three faces as a user sees them.
    void faces()
    {
        SampleStyle style;
        Screen s;
        s.widget.setStyleSheet(QStringLiteral("background: white;"));
        VNDoubleComboSpinBox* number = s.box(QRect(200, 20, 240, 44));
        number->setValue(4.25, 2, format("Kelvin"));
        number->loadUnits();
        number->addSpecialOption(QStringLiteral("auto"));
        number->setTitle(TITLE_LEFT, QStringLiteral("High"));
        number->show(nullptr);
        VNDoubleComboSpinBox* date = s.box(QRect(20, 110, 440, 36));
        date->setValue(1.5e12, 0, format("Date_s"));
        date->show(nullptr);
        VNDoubleComboSpinBox* list = s.box(QRect(140, 200, 240, 44));
        list->setValue(1, 0, nullptr);
        list->setColor(Qt::blue);
        list->show(format("Switch"));
        QVERIFY(shot(QStringLiteral("spin-box-faces"), {&s.widget}));
        // The date reads whole, its last digit too.
        const QStringList problems = paneltest::layoutProblems(date);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(number->numberEditor()->text().contains(QStringLiteral("4.25")));
        QVERIFY(date->dateEditor()->text().startsWith(QStringLiteral("2017-07-14")));
    }
};

VN_TEST(tst_DoubleComboSpinBox)
#include "tst_DoubleComboSpinBox.moc"
