// The touch line edit: a tap is only a tap, results of the keyboard with and
// without a range (whole numbers clamped inward), numbers shown, and the two
// checks of free-text names that tell the user and repair the text.
#include "testmain.h"
#include "paneltestkit.h"

#include "VNErrorDialog.h"
#include "VNLineEdit.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace VNGui;
using namespace paneltest;

// Checks the touch line edit from the tap that asks for input to the text it ends up showing.
// Values go in through setCurrentValue, onLoad or setText and are read back as text, so rounding,
// clamping and trimming are judged by what the user would see. The name checks also open the
// shared error dialog, which a handler must be ready to answer before the check is called.
class tst_LineEdit : public QObject
{
    Q_OBJECT

private slots:
    void tapIsOnlyATap()
    {
        QWidget screen;
        VNLineEdit edit(&screen);
        edit.setGeometry(10, 10, 150, 35);
        QCOMPARE(edit.text(), QStringLiteral("Not Set"));
        QCOMPARE(edit.getCurrentValue(), QStringLiteral("Not Set"));
        // Without a focus policy a tap cannot give the edit the keyboard focus.
        QCOMPARE(edit.focusPolicy(), Qt::NoFocus);
        QCOMPARE(edit.property("kestrixStyle").toString(), QStringLiteral("true"));
        edit.setText(QStringLiteral("abcdef"));
        // The cursor is put at the end and the tap lands near the left edge, where a plain
        // QLineEdit would move the cursor; it must stay at 6.
        edit.setCursorPosition(6);
        QSignalSpy taps(&edit, &VNLineEdit::lineEditClicked);
        screen.show();
        tap(&edit, QPoint(5, 17));
        QCOMPARE(taps.size(), 1);
        QCOMPARE(edit.cursorPosition(), 6);
        QVERIFY(!edit.hasSelectedText());
    }

    void results_data()
    {
        // "kind" picks the setCurrentValue overload. The limits count only when "range" is true,
        // "decimals" only for "double", and the "text" row ignores "value".
        QTest::addColumn<bool>("range");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("shown");
        QTest::newRow("above") << true << 0.0 << 100.0 << "int" << 150.0 << 0 << "100";
        QTest::newRow("below") << true << 0.0 << 100.0 << "int" << -5.0 << 0 << "0";
        QTest::newRow("decimals") << true << 0.0 << 100.0 << "double" << 12.3456 << 2 << "12.35";
        // The clamp alone would give 0.5, which is no whole number, so the result goes up to 1,
        // the first one inside the range. In the next row 12 is held to 9.5 and goes down to 9.
        QTest::newRow("whole numbers inward") << true << 0.5 << 10.0 << "int" << 0.0 << 0 << "1";
        QTest::newRow("whole numbers inward, top") << true << 0.5 << 9.5 << "int" << 12.0 << 0 << "9";
        // The same lower limit as for the whole numbers, but a decimal value may stand on the
        // limit itself.
        QTest::newRow("decimal clamp") << true << 0.5 << 10.0 << "double" << 0.0 << 1 << "0.5";
        QTest::newRow("no range") << false << 0.0 << 0.0 << "int" << 150.0 << 0 << "150";
        QTest::newRow("text trimmed") << false << 0.0 << 0.0 << "text" << 0.0 << 0 << "a b";
    }
    void results()
    {
        QFETCH(bool, range);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(QString, kind);
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, shown);
        VNLineEdit edit;
        // For the rows without a range setRange is not called at all, so their limits of 0 and 0
        // never reach the edit.
        if (range)
            edit.setRange(lower, upper);
        if (kind == QLatin1String("int"))
            edit.setCurrentValue(int(value));
        else if (kind == QLatin1String("double"))
            edit.setCurrentValue(value, decimals);
        else
            edit.setCurrentValue(QStringLiteral("  a b "));
        QCOMPARE(edit.text(), shown);
    }

    void numbersShown()
    {
        VNLineEdit edit;
        // Six significant digits are shown: 1234567 needs seven and turns to exponent form,
        // 12.3456789 is rounded to 12.3457.
        edit.onLoad(1234567.0);
        QCOMPARE(edit.text(), QStringLiteral("1.23457e+06"));
        edit.onLoad(12.3456789);
        QCOMPARE(edit.text(), QStringLiteral("12.3457"));
        edit.onLoad(42);
        QCOMPARE(edit.text(), QStringLiteral("42"));
    }

    void nameChecks()
    {
        // Stays in scope to the end of the test, since the checks below open the error dialog.
        PopupsOn on;
        QWidget screen;
        screen.setGeometry(0, 0, 480, 272);
        VNLineEdit edit(&screen);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QString message;
        // Call this before each check that opens the box: the check does not return until the box
        // is answered, so nothing after it could tap OK. The handler also keeps the message, for
        // comparing once the check is back.
        auto answer = [&] {
            whenShown(&VNErrorDialog::instance, [&] {
                message = VNErrorDialog::instance()->ui.labelText->text();
                tap(VNErrorDialog::instance()->ui.btnOk);
            });
        };
        // Only the very first character counts: the leading space hides the 3, so no box is
        // expected and no answer is prepared.
        edit.setText(QStringLiteral(" 3K"));
        QVERIFY(!edit.startsWithNumber());
        edit.setText(QStringLiteral("3 Kelvin probe"));
        answer();
        QVERIFY(edit.startsWithNumber());
        // The space after the digit goes with it, so the repaired name does not start with a
        // blank.
        QCOMPARE(edit.text(), QStringLiteral("Kelvin probe"));
        QCOMPARE(message, QStringLiteral("Name cannot start with a digit ..."));

        // Until invalid characters are set, no text has any.
        QVERIFY(!edit.isInvalidCharacterPresent());
        edit.setInvalidCharacters({QStringLiteral("/"), QStringLiteral("*")});
        edit.setText(QStringLiteral("a/b/c*"));
        answer();
        QVERIFY(edit.isInvalidCharacterPresent());
        // One call removes every "/" but leaves the "*", although the message names both. The
        // second character takes another call with its own box, and only the third finds nothing.
        QCOMPARE(edit.text(), QStringLiteral("abc*"));
        QVERIFY(message.endsWith(QStringLiteral(" / *")));
        answer();
        QVERIFY(edit.isInvalidCharacterPresent());
        QCOMPARE(edit.text(), QStringLiteral("abc"));
        QVERIFY(!edit.isInvalidCharacterPresent());
    }
};

VN_TEST(tst_LineEdit)
#include "tst_LineEdit.moc"
