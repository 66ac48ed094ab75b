// The on-screen keyboard typed by taps: multi-tap letters and their case,
// numbers through input masks, the sign on the period key, hexadecimal
// digits, OK and QUIT with and without an invoker, OK on nothing, the
// opener's event filter, an invoker that goes while the keyboard is open,
// and the cancel where nobody can type.
#include "testmain.h"
#include "paneltestkit.h"
#include "layoutaudit.h"

#include "VNKeyboardWidget.h"
#include "VNKeyboardWidgetInvoker.h"
#include "VNLineEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <memory>

using namespace VNGui;
using namespace paneltest;

namespace {

struct Recorder : VNKeyboardWidgetInvoker {
    QString start;
    QStringList calls;
    QString getCurrentValue() override { return start; }
    void setCurrentValue(const QString& v) override { calls << QStringLiteral("text:") + v; }
    void setCurrentValue(int v) override { calls << QStringLiteral("int:%1").arg(v); }
    void setCurrentValue(double v, int d) override { calls << QStringLiteral("double:%1/%2").arg(v).arg(d); }
    void cancelInput() override { calls << QStringLiteral("cancel"); }
};

struct PressCounter : QWidget {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// Shows the keyboard and waits until it takes taps.
void open(VNKeyboardWidget* k)
{
    k->setVisible(true);
    QVERIFY(QTest::qWaitForWindowExposed(k));
    waitOutLock();
}

void taps(VNKeyboardWidget* k, std::initializer_list<int> keys)
{
    for (int key : keys)
        tap(k->key(key));
}

QString slugOf(const char* tag)
{
    return QString::fromLatin1(tag).replace(QLatin1Char(' '), QLatin1Char('-'));
}

} // namespace

class tst_Keyboard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new paneltest::SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }
    void init() { VNKeyboardWidget::setMultiTapInterval(150); }
    void cleanup()
    {
        VNKeyboardWidget::closeKeyboard();
        VNKeyboardWidget::setMultiTapInterval(0);
    }

    // The test kit's watchdog leaves a keyboard that a tap has just opened to
    // the test, whenever its round falls; a keyboard that stands a whole
    // round untouched it closes (a check failed with it open).
    void watchdogClosesOnlyAKeyboardLeftStanding()
    {
        PopupsOn on;
        on.watchdog.setInterval(20);
        Recorder r;
        VNKeyboardWidget* k = VNKeyboardWidget::getNumericKeyboard(nullptr, &r, QStringLiteral("000.00;_"), 2, false);
        // Looked at right after each round (connected after the watchdog's
        // own handler): several rounds may fall within one wait.
        int rounds = 0;
        int shownAt = -1;
        bool standsFirstRound = false;
        QObject::connect(&on.watchdog, &QTimer::timeout, [&] {
            ++rounds;
            if (rounds == shownAt + 1)
                standsFirstRound = k->isVisible();
        });
        QTRY_VERIFY(rounds >= 1);
        k->setVisible(true);
        shownAt = rounds;
        QTRY_VERIFY(rounds > shownAt);
        QVERIFY(standsFirstRound);
        QTRY_VERIFY(!k->isVisible());
    }

    // In a password entry the letter being chosen shows over its dot until
    // the next key or the end of the tap window, then only the dot; the
    // CAPS key shows the case the letters take. A password starts in small
    // letters (the factory passwords are small letters).
    void passwordShowsTheLetterBeingChosen()
    {
        PopupsOn on;
        VNLineEdit field(nullptr, LINE_EDIT_TEXT);
        field.setEchoMode(QLineEdit::Password);
        VNKeyboardWidget* k = VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, &field, true);
        open(k);
        QCOMPARE(k->display()->echoMode(), QLineEdit::Password);
        QVERIFY(!k->pendingLetter()->isVisible());
        QVERIFY(!k->key(KEY_CAPS)->isChecked());
        taps(k, {KEY_5, KEY_5, KEY_5});
        QVERIFY(k->pendingLetter()->isVisible());
        QCOMPARE(k->pendingLetter()->text(), QStringLiteral("k"));
        QVERIFY(shot(QStringLiteral("keyboard-password-pending"), {k}));
        taps(k, {KEY_CAPS, KEY_2, KEY_2});
        QVERIFY(k->key(KEY_CAPS)->isChecked());
        QCOMPARE(k->pendingLetter()->text(), QStringLiteral("A"));
        QTRY_VERIFY(!k->pendingLetter()->isVisible());
        QVERIFY(shot(QStringLiteral("keyboard-password-masked"), {k}));
        taps(k, {KEY_CAPS, KEY_RET});
        QCOMPARE(field.text(), QStringLiteral("kA"));
        // Any other text still starts in capitals.
        Recorder r;
        k = VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, &r, true);
        QVERIFY(!k->isLowerCase());
        VNKeyboardWidget::closeKeyboard();
    }

    // A number replaces the value being changed: the entry starts empty and
    // the value shows beneath it; a value that is no reading shows nothing.
    void numberShowsTheValueItReplaces_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("shown");
        QTest::newRow("value") << "12.50K" << "Now: 12.50K";
        QTest::newRow("no reading") << "---" << "";
        QTest::newRow("nothing") << "" << "";
    }
    void numberShowsTheValueItReplaces()
    {
        QFETCH(QString, current);
        QFETCH(QString, shown);
        PopupsOn on;
        Recorder r;
        r.start = current;
        VNKeyboardWidget* k = VNKeyboardWidget::getNumericKeyboard(nullptr, &r, QStringLiteral("000.00;_"), 2, false);
        open(k);
        QCOMPARE(k->display()->text(), QStringLiteral("."));
        QCOMPARE(k->currentValueLabel()->isVisible(), !shown.isEmpty());
        if (shown.isEmpty())
            return;
        QCOMPARE(k->currentValueLabel()->text(), shown);
        QVERIFY(shot(QStringLiteral("keyboard-numbers-current"), {k}));
        const QStringList problems = layoutProblems(k);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        taps(k, {KEY_4, KEY_RET});
        QCOMPARE(r.calls, QStringList{QStringLiteral("double:4/2")});
    }

    void textByRepeatedTaps()
    {
        PopupsOn on;
        Recorder r;
        r.start = QStringLiteral("old");
        VNKeyboardWidget* k = VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, &r, false);
        QCOMPARE(k->display()->text(), QStringLiteral("old"));
        k->display()->clear();
        open(k);
        QCOMPARE(k->geometry(), QRect(22, 3, 435, 265));
        QCOMPARE(k->key(KEY_2)->text(), QStringLiteral("2\nA B C"));
        taps(k, {KEY_2, KEY_2, KEY_2});
        QCOMPARE(k->display()->text(), QStringLiteral("B"));
        shot(QStringLiteral("keyboard-text"), {k});
        QTest::qWait(200); // the multi-tap window closes
        taps(k, {KEY_2, KEY_1, KEY_1, KEY_1, KEY_PERIOD});
        QCOMPARE(k->display()->text(), QStringLiteral("B21."));
        // Lower case: the codes are still the upper-case codes.
        taps(k, {KEY_CAPS, KEY_7, KEY_7, KEY_7, KEY_7});
        QVERIFY(k->isLowerCase());
        QCOMPARE(k->key(KEY_7)->text(), QStringLiteral("7\np q r s"));
        QCOMPARE(k->display()->text(), QStringLiteral("B21.r"));
        shot(QStringLiteral("keyboard-lower"), {k});
        // DEL ends the cycle: the next tap types the first code again.
        taps(k, {KEY_DEL, KEY_5});
        QCOMPARE(k->display()->text(), QStringLiteral("B21.5"));
        taps(k, {KEY_RET});
        QVERIFY(!k->isVisible());
        QCOMPARE(r.calls, QStringList{QStringLiteral("text:B21.5")});
    }

    // Every key's caption fits its key, in each case the letters take and
    // with the numbers, and the keyboard lies on the panel.
    void keysFit_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("capitals") << 0;
        QTest::newRow("small letters") << 1;
        QTest::newRow("numbers") << 2;
        QTest::newRow("hexadecimal") << 3;
    }
    void keysFit()
    {
        QFETCH(int, kind);
        PopupsOn on;
        Recorder r;
        VNKeyboardWidget* k = kind == 2 ? VNKeyboardWidget::getNumericKeyboard(nullptr, &r, QStringLiteral("#000.00;_"), 2, false)
                              : kind == 3 ? VNKeyboardWidget::getHexadecimalKeyboard(nullptr, &r, QString())
                                          : VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, &r, false);
        open(k);
        if (kind < 2) {
            if (k->isLowerCase() != (kind == 1))
                tap(k->key(KEY_CAPS));
            QCOMPARE(k->isLowerCase(), kind == 1);
        }
        const QStringList problems = layoutProblems(k);
        QVERIFY(shot(QStringLiteral("keyboard-") + slugOf(QTest::currentDataTag()), {k}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("asText");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("periodCaption");
        QTest::addColumn<QString>("call");
        QTest::newRow("decimals") << "000.00;_" << 2 << false << QList<int>{KEY_1, KEY_2, KEY_PERIOD, KEY_5}
                                  << "." << "double:12.5/2";
        QTest::newRow("whole number") << "000;_" << 0 << false << QList<int>{KEY_4, KEY_2} << "." << "int:42";
        QTest::newRow("sign on the period key")
            << "#000.00;_" << 2 << false << QList<int>{KEY_PERIOD, KEY_PERIOD, KEY_7} << ".\n-" << "double:-7/2";
        QTest::newRow("as text") << "" << 0 << true << QList<int>{KEY_1, KEY_PERIOD, KEY_0} << "."
                                 << "text:1.0";
        QTest::newRow("OK on nothing is QUIT") << "000.00;_" << 2 << false << QList<int>{} << "." << "cancel";
        QTest::newRow("QUIT") << "000;_" << 0 << false << QList<int>{KEY_3, KEY_QUIT} << "." << "cancel";
    }
    void numbers()
    {
        QFETCH(QString, mask);
        QFETCH(int, decimals);
        QFETCH(bool, asText);
        QFETCH(QList<int>, keys);
        QFETCH(QString, periodCaption);
        QFETCH(QString, call);
        PopupsOn on;
        Recorder r;
        VNKeyboardWidget* k = VNKeyboardWidget::getNumericKeyboard(nullptr, &r, mask, decimals, asText);
        open(k);
        QVERIFY(!k->key(KEY_CAPS)->isEnabled());
        QCOMPARE(k->key(KEY_PERIOD)->text(), periodCaption);
        for (int key : keys)
            tap(k->key(key));
        if (k->isVisible())
            tap(k->key(KEY_RET));
        QVERIFY(!k->isVisible());
        QCOMPARE(r.calls, QStringList{call});
    }

    // Hexadecimal letters come from KEY_2 and KEY_3; they take the letter
    // case the last text entry left.
    void hexadecimal_data()
    {
        QTest::addColumn<bool>("lowerBefore");
        QTest::addColumn<QString>("typed");
        QTest::newRow("upper case") << false << "44C";
        QTest::newRow("after a lower-case text entry") << true << "44c";
    }
    void hexadecimal()
    {
        QFETCH(bool, lowerBefore);
        QFETCH(QString, typed);
        PopupsOn on;
        Recorder r;
        VNKeyboardWidget* k = VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, &r, true);
        if (lowerBefore) {
            open(k);
            taps(k, {KEY_CAPS, KEY_QUIT});
        }
        r.calls.clear();
        k = VNKeyboardWidget::getHexadecimalKeyboard(nullptr, &r, QString());
        k->display()->clear();
        open(k);
        QCOMPARE(k->key(KEY_3)->text(), QStringLiteral("3\nD E F"));
        QCOMPARE(k->key(KEY_5)->text(), QStringLiteral("5"));
        taps(k, {KEY_4, KEY_4, KEY_2, KEY_2, KEY_2, KEY_2});
        QCOMPARE(k->display()->text(), typed);
        if (!lowerBefore)
            shot(QStringLiteral("keyboard-hex"), {k});
        taps(k, {KEY_RET});
        QCOMPARE(r.calls, QStringList{QStringLiteral("text:") + typed});
    }

    void withoutInvokerSignals()
    {
        PopupsOn on;
        VNKeyboardWidget* k = VNKeyboardWidget::getNumericKeyboard(nullptr, nullptr, QStringLiteral("#00.0;_"), 1, false);
        QSignalSpy text(k, &VNKeyboardWidget::textChanged);
        QSignalSpy value(k, &VNKeyboardWidget::valueChanged);
        open(k);
        QCOMPARE(k->key(KEY_1)->text(), QStringLiteral("1"));
        taps(k, {KEY_3, KEY_RET});
        QCOMPARE(text.size(), 1);
        QCOMPARE(value.size(), 1);
        QCOMPARE(value.at(0).at(0).toDouble(), 3.0);
    }

    void pressesReachTheOpenersFilter()
    {
        PopupsOn on;
        PressCounter screen;
        Recorder r;
        open(VNKeyboardWidget::getAlphaNumericKeyboard(&screen, &r, true));
        taps(VNKeyboardWidget::instance(), {KEY_8, KEY_9});
        QCOMPARE(screen.presses, 2);
    }

    void invokerGoneWhileOpen()
    {
        PopupsOn on;
        auto r = std::make_unique<Recorder>();
        VNKeyboardWidget* k = VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, r.get(), true);
        open(k);
        taps(k, {KEY_6});
        r.reset();
        QVERIFY(!k->invoker());
        taps(k, {KEY_RET});
        QVERIFY(!k->isVisible());
    }

    void nobodyCanTypeOffscreen()
    {
        Recorder r;
        VNKeyboardWidget* k = VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, &r, true);
        k->setVisible(true);
        QVERIFY(!k->isVisible());
        QCOMPARE(r.calls, QStringList{QStringLiteral("cancel")});
    }
};

VN_TEST(tst_Keyboard)
#include "tst_Keyboard.moc"
