// The reading widget, the lamp and the shim button: texts before and after a
// signal, list and missing readings, sizes, the lamp's pictures and repaints,
// the shim caption's decimals, links that replace each other, the
// switch-heater lamp table and the style marks.
#include "testmain.h"
#include "paneltestkit.h"

#include "VNAbstractSignal.h"
#include "VNLed.h"
#include "VNShimWidget.h"
#include "VNSignalFactory.h"
#include "VNSignalReadingWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using namespace VNGui;
using namespace VNModel;
using namespace paneltest;

// Drives the reading widget, the lamp and the shim button directly, through setters, slots and
// emitted signals, and compares the text, size, pixmap or property that results. The style made in
// initTestCase is shared by all tests, while each test builds its own widgets and signals, so no
// test depends on another's. Sizes and captions come from data tables. The tests that paint or tap
// a button first show a panel and wait until it is exposed.
class tst_DisplayWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    // QtTest calls this after the last test function, so the style goes here and not with the test
    // object.
    void cleanupTestCase() { m_style.reset(); }
    void initTestCase()
    {
        // QtTest runs initTestCase before the first test function wherever it is declared, so the
        // style exists before any widget is built.
        m_style.reset(new paneltest::SampleStyle);
        VNSignalFactory::getInstance();
    }

    void readingWidget()
    {
        VNSignalReadingWidget w(nullptr, LAYOUT_SIDE_BY_SIDE);
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("Undefined"));
        // No signal, no reading: never a number.
        QCOMPARE(w.valueLabel()->text(), QStringLiteral("---"));
        // An empty second text still leaves its brackets in the title; a title taken from a signal
        // further down has none.
        w.setTitle(QStringLiteral("Field"), QString());
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("Field ()"));
        // The size is that of one label, and the layout decides which side doubles: side by side
        // gives 2 x 100 by 30, stacked gives 100 by 2 x 30.
        w.setLabelSize(100, 30);
        QCOMPARE(w.size(), QSize(200, 30));
        VNSignalReadingWidget stacked(nullptr, LAYOUT_STACKED);
        stacked.setLabelSize(100, 30);
        QCOMPARE(stacked.size(), QSize(100, 60));

        // Held by pointer so that the test can destroy the signal while the widget still refers to
        // it.
        auto signal = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("rw.Field"), QString(),
                                                         QStringLiteral("1.5"));
        w.setSignal(signal.get());
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("Field"));
        // Rounded to four decimals this is zero, but the minus sign stays in the text.
        w.updateSignalReading(-0.00004);
        QCOMPARE(w.valueLabel()->text(), QStringLiteral("-0.0000"));
        // The text is compared without running the event loop, so the emitted reading has to reach
        // the label within the emit itself.
        emit signal->newScaledReading(2.25);
        QCOMPARE(w.valueLabel()->text(), QStringLiteral("2.2500"));
        // NaN stands for a missing reading: the dashes replace the 2.2500 shown before, so no old
        // number stays on screen.
        w.updateSignalReading(std::nan(""));
        QCOMPARE(w.valueLabel()->text(), QStringLiteral("---"));
        QSignalSpy clicked(&w, &VNSignalReadingWidget::signalWidgetClicked);
        tap(&w);
        QCOMPARE(clicked.size(), 1);

        w.setSignal(nullptr);
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("Undefined"));
        // A signal that was detached must not write to the widget any more; if the link were still
        // there, the dashes would give way to a 7.
        emit signal->newScaledReading(7);
        QCOMPARE(w.valueLabel()->text(), QStringLiteral("---"));
        w.setSignal(signal.get());
        // Destroying the attached signal must clear the widget's pointer to it, or signal() would
        // return a dangling one.
        signal.reset();
        QVERIFY(!w.signal());
    }

    void lampSizesAndPictures_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("size");
        // The asked size is held between 8 and 64: 4 is raised to 8, 100 is lowered to 64, and 12
        // is kept as it is.
        QTest::newRow("small") << 4 << 8;
        QTest::newRow("large") << 100 << 64;
        QTest::newRow("shim") << 12 << 12;
    }
    void lampSizesAndPictures()
    {
        QFETCH(int, asked);
        QFETCH(int, size);
        VNLed led(nullptr, asked);
        QCOMPARE(led.size(), QSize(size, size));
        QCOMPARE(led.sizeHint(), QSize(size, size));
        QCOMPARE(led.shownPixmap().size(), QSize(size, size));
    }

    void lampColoursAndRepaints()
    {
        QWidget panel;
        panel.setGeometry(0, 0, 480, 272);
        panel.setStyleSheet(QStringLiteral("background: #303030;"));
        QList<VNLed*> leds;
        // The clear lamp at index 0 is the reference: its lens is transparent, and the disabled
        // lamp at the end is compared with its picture.
        const VNLedColor colours[4] = {LED_CLEAR, LED_RED, LED_GREEN, LED_BLUE};
        for (int i = 0; i < 4; ++i) {
            auto* led = new VNLed(&panel, 64);
            // The lamps start at x = 40, 140, 240 and 340; at 64 pixels wide they leave gaps of
            // 36, and the last ends at 404, inside the panel's 480.
            led->move(40 + i * 100, 100);
            led->setOnColor(colours[i]);
            led->setOn(true);
            leds << led;
        }
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(shot(QStringLiteral("led-colours"), {&panel}));
        // The centre of a lit lamp has its colour; the unlit lens is clear.
        const QImage red = leds[1]->shownPixmap().toImage();
        const QColor c = red.pixelColor(32, 40);
        QVERIFY(c.red() > 150 && c.green() < 120);
        QCOMPARE(leds[0]->shownPixmap().toImage().pixelColor(32, 32).alpha(), 0);
        // The corner lies outside the round lens and must be transparent, so that the panel shows
        // through.
        QCOMPARE(red.pixelColor(0, 0).alpha(), 0);

        VNLed* led = leds[2];
        // The first paint must be over before the count is taken, or it would be counted as a
        // repaint caused by the setters below.
        QTRY_VERIFY(led->paintCount() > 0);
        const int painted = led->paintCount();
        led->setOffColor(LED_BLUE); // not what it shows now
        led->setOn(true);
        // A repaint would come through the event loop, so the loop gets time to deliver one before
        // the count is compared.
        QTest::qWait(20);
        QCOMPARE(led->paintCount(), painted);
        // Two calls in a row must give the same cached pixmap; one drawn anew for each call would
        // carry a new key.
        QCOMPARE(led->shownPixmap().cacheKey(), led->shownPixmap().cacheKey());
        // The lamp is still switched on here, yet disabled it must look just like the clear one.
        led->setEnabled(false);
        QCOMPARE(led->shownPixmap().toImage(), leds[0]->shownPixmap().toImage());
    }

    void shimCaption_data()
    {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("caption");
        QTest::newRow("short") << "Z2" << 2.5 << "Z2\n2.5000";
        // The nickname is cut to four characters, and the decimals shrink as the number grows: 2.5
        // gets four, 12.3456 three and 150 two, so five digits are shown. A minus sign does not
        // count as one of them.
        QTest::newRow("long, large") << "XYZ2YY" << 150.0 << "XYZ2\n150.00";
        QTest::newRow("tens") << "X" << 12.3456 << "X\n12.346";
        QTest::newRow("negative") << "Y" << -0.5 << "Y\n-0.5000";
    }
    void shimCaption()
    {
        QFETCH(QString, nick);
        QFETCH(double, value);
        QFETCH(QString, caption);
        VNShimWidget w(nullptr, 3);
        QCOMPARE(w.caption(), QStringLiteral("none\n-.----"));
        QVERIFY(!w.lamp()->isOn());
        w.onNickNameChanged(nick);
        w.onValueChanged(value);
        QCOMPARE(w.caption(), caption);
    }

    void shimLinksAndLamp()
    {
        QWidget panel;
        panel.setGeometry(0, 0, 480, 272);
        auto* w = new VNShimWidget(&panel, 7);
        w->move(20, 20);
        VNAbstractSignal signal(nullptr, QStringLiteral("sw.Current"), QString(), QStringLiteral("2.5"));
        // The caption shows 2.5000 though the signal never emits: connecting takes over the
        // reading it already has.
        w->connectValueSender(&signal);
        // Connecting the same sender again must do no harm: a single disconnect afterwards brings
        // back the dashes.
        w->connectValueSender(&signal);
        QCOMPARE(w->caption(), QStringLiteral("none\n2.5000"));
        w->disconnectValueSender();
        QCOMPARE(w->caption(), QStringLiteral("none\n-.----"));

        // Demanded but not reached is red, both is green, reached but no longer demanded is blue.
        // With neither the lamp is off, and its colour is not compared.
        struct Case { bool demanded, reached, on; VNLedColor colour; };
        const Case cases[] = {{false, false, false, LED_RED}, {true, false, true, LED_RED},
                              {true, true, true, LED_GREEN}, {false, true, true, LED_BLUE}};
        for (const Case& c : cases) {
            w->onSwHtrStateChanged(c.demanded, c.reached);
            QCOMPARE(w->lamp()->isOn(), c.on);
            if (c.on)
                QCOMPARE(w->lamp()->getOnColor(), c.colour);
        }
        QSignalSpy clicked(w, &VNShimWidget::ShimWidgetClicked);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        tap(w->button());
        QCOMPARE(clicked.size(), 1);
        // The click carries the number given to the constructor, which tells the buttons apart.
        QCOMPARE(clicked.at(0).at(0).toInt(), 7);

        // Selecting shows only with the next refresh.
        w->markSelected(true);
        QCOMPARE(w->button()->property("hasYellowText").toBool(), true);
        // Clearing the mark first makes the next call a change from a known state.
        w->markHighlighted(false);
        w->markHighlighted(true);
        QCOMPARE(w->button()->property("hasOrangeFrame").toBool(), true);
        // The disconnect above left "none" and dashes, so a name and a value are set for the
        // picture.
        w->onNickNameChanged(QStringLiteral("Z2"));
        w->onValueChanged(1.25);
        QVERIFY(shot(QStringLiteral("shim-button-green"), {&panel}));
    }
};

VN_TEST(tst_DisplayWidgets)
#include "tst_DisplayWidgets.moc"
