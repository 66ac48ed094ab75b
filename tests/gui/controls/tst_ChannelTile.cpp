// The channel tile: taps through a recording selector (single after the
// double-tap window, double at once, triple as double then single), the
// screen a single tap opens for each kind of device, no selector, bars
// rounded and clamped, "---" before a sensor's first card reading, and
// rebinding when the channel changes.
#include "testmain.h"
#include "paneltestkit.h"

#include <memory>
#include "../CardFixture.h"

#include "VNAbstractSignal.h"
#include "VNChannel.h"
#include "VNChannelSummaryWidget.h"
#include "VNPanelScreen.h"
#include "VNSignalFactory.h"

#include <QLabel>
#include <QProgressBar>

using namespace VNGui;
using namespace VNModel;
using namespace paneltest;

namespace {

// Notes each screen the tile asks for as a word instead of opening it, so one list comparison
// covers which screen, how often and in what order. Only the channel entry carries a number, as in
// "channel:4"; the other calls drop the device they are given.
struct RecordingSelector : ScreenSelector {
    QStringList calls;
    void displayChannelCfgScreen(VNChannel* c) override { calls << QStringLiteral("channel:%1").arg(c->getNumber()); }
    void displaySensorDetailsScreen(VNAbstractDevice*) override { calls << QStringLiteral("sensor"); }
    void displayDeviceCfgScreen(VNAbstractDevice*) override { calls << QStringLiteral("device"); }
    void displayLevelSensorDetailsScreen(VNAbstractDevice*) override { calls << QStringLiteral("level"); }
    void displayDigitalIODetailsScreen(VNAbstractDevice*) override { calls << QStringLiteral("io"); }
};

} // namespace

// Each test builds its own tiles, channels and selectors. What they share is the style and the
// double-tap interval, both set up in initTestCase.
class tst_ChannelTile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new paneltest::SampleStyle);
        VNSignalFactory::getInstance();
        // taps() depends on this value: its fixed wait of 150 ms has to be longer than the window
        // set here. The setting is static and so reaches tiles created later, which is why
        // cleanupTestCase sets it again.
        VNChannelSummaryWidget::setDoubleTapInterval(80);
    }
    void cleanupTestCase()
    {
        m_style.reset();
        VNChannelSummaryWidget::setDoubleTapInterval(0);
    }

    // The triple row traced: the first tap opens the window, the second falls inside it and
    // reports "channel:4" at once, and the third opens a new window that runs out as a single tap
    // and adds the second "channel:4". Without a selector both lists stay empty.
    void taps_data()
    {
        QTest::addColumn<int>("releases");
        QTest::addColumn<bool>("selector");
        QTest::addColumn<QStringList>("immediately");
        QTest::addColumn<QStringList>("afterWindow");
        QTest::newRow("single") << 1 << true << QStringList() << QStringList{"channel:4"};
        QTest::newRow("double") << 2 << true << QStringList{"channel:4"} << QStringList{"channel:4"};
        QTest::newRow("triple") << 3 << true << QStringList{"channel:4"} << QStringList{"channel:4", "channel:4"};
        QTest::newRow("no selector") << 2 << false << QStringList() << QStringList();
    }
    void taps()
    {
        QFETCH(int, releases);
        QFETCH(bool, selector);
        QFETCH(QStringList, immediately);
        QFETCH(QStringList, afterWindow);
        // Selector, channel and screen are declared before the tile because locals are destroyed
        // in reverse order. The tile, which was given pointers to all three, goes first, and its
        // parent does not delete it a second time.
        RecordingSelector sel;
        VNChannel channel(4);
        QWidget screen;
        screen.setGeometry(0, 0, 480, 272);
        VNChannelSummaryWidget tile(&screen, &channel);
        tile.setGeometry(8, 8, 152, 112);
        if (selector)
            tile.configureScreenSelector(&sel);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        for (int i = 0; i < releases; ++i)
            tap(&tile);
        // Compared without any wait, while a single tap is still held back by the window, so only
        // a double tap may have reported by now.
        QCOMPARE(sel.calls, immediately);
        // This wait is needed although the next check polls. Polling stops at the first match, so
        // the double row would pass at once and miss an extra single tap reported when the window
        // ends.
        QTest::qWait(150);
        // A loaded machine may run the tile's timer late.
        QTRY_COMPARE_WITH_TIMEOUT(sel.calls, afterWindow, 3000);
    }

    // The empty device name in the last row is no key of the device map, so the lookup gives null
    // and the tap falls back to the channel's own screen.
    void singleTapByDeviceKind_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("screen");
        QTest::newRow("PID sensor") << "sensor" << "sensor";
        QTest::newRow("level meter") << "level" << "level";
        QTest::newRow("I/O controller") << "io" << "io";
        QTest::newRow("no card index") << "plain" << "device";
        QTest::newRow("no device") << "" << "channel:7";
    }
    void singleTapByDeviceKind()
    {
        QFETCH(QString, device);
        QFETCH(QString, screen);
        CardBench b;
        QVERIFY(b.sensor && b.level && b.io && b.plain);
        // Precondition of the "no card index" row: index -1 marks a device without a card, which
        // is expected to open the general device screen.
        QCOMPARE(b.plain->getIndex(), -1);
        const QMap<QString, VNAbstractDevice*> devices{
            {"sensor", b.sensor.get()}, {"level", b.level.get()}, {"io", b.io.get()}, {"plain", b.plain.get()}};
        VNChannel channel(7);
        VNAbstractDevice* d = devices.value(device);
        // value(0) gives a null pointer for an empty list where indexing would read past its end,
        // so a device without signals is bound with no signal. With no device, both arguments are
        // null.
        channel.configureChannel(d, d ? d->getSignalList(false).value(0).data() : nullptr);
        RecordingSelector sel;
        VNChannelSummaryWidget tile(nullptr, &channel);
        tile.configureScreenSelector(&sel);
        tile.setGeometry(0, 0, 152, 112);
        tap(&tile);
        // Polled because a single tap is reported only after the double-tap window. The whole list
        // is compared, so a call to a second screen recorded by then fails too.
        QTRY_COMPARE(sel.calls, QStringList{screen});
    }

    // A sensor shows "---" until a pass has taken a reading from its card,
    // then the reading in its own format.
    void sensorBeforeItsFirstReading()
    {
        CardBench b;
        QVERIFY(b.pidSensor() && b.temperature());
        // Makes sure no pass has run yet; otherwise the "---" expected below would prove nothing.
        QVERIFY(!b.pidSensor()->hasProcessValue());
        VNChannel channel(0);
        channel.configureChannel(b.sensor.get(), b.temperature());
        VNChannelSummaryWidget tile(nullptr, &channel);
        tile.resize(152, 112);
        tile.show();
        QCOMPARE(tile.ui.labelSenseReading->text(), QStringLiteral("---"));
        QVERIFY(shot(QStringLiteral("tile-no-reading"), {&tile}));
        b.pidSensor()->executeAcquisition();
        QVERIFY(b.pidSensor()->hasProcessValue());
        // The expected text is asked from the signal itself, so the test does not depend on the
        // number of decimals. The line after it rules out that both sides are still "---".
        QTRY_COMPARE(tile.ui.labelSenseReading->text(), b.temperature()->toString());
        QVERIFY(tile.ui.labelSenseReading->text() != QStringLiteral("---"));
        QVERIFY(shot(QStringLiteral("tile-reading"), {&tile}));
        // A longer reading takes a smaller font instead of being cut off.
        VNChannel bare(1);
        VNChannelSummaryWidget wide(nullptr, &bare);
        VNAbstractSignal plain(nullptr, QStringLiteral("tile.W"), QString(), QStringLiteral("1"));
        wide.setSense(&plain);
        wide.resize(152, 112);
        wide.show();
        // Called by name through the meta-object, which also reaches a slot that is not public.
        // Tile and test live in the same thread, so the call is direct and the label can be read
        // on the next line.
        QMetaObject::invokeMethod(&wide, "setSenseReading", Q_ARG(double, 12345.6789));
        QLabel* label = wide.ui.labelSenseReading;
        QCOMPARE(label->text(), QStringLiteral("12345.6789"));
        // Measures the text in the label's current font instead of expecting a point size, so the
        // check holds with whatever font the machine has.
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width());
        // So does a long title (a remote unit's name in front of the signal's);
        // past the smallest size its end stays, and the whole name is its tip.
        const int titlePt = wide.ui.labelSenseTitle->font().pointSize();
        for (const QString& name : {QStringLiteral("Sample.MB1.T1.T"),
                                    QStringLiteral("Cryostat-north-wing.DB6.T1.Temperature")}) {
            wide.setSenseTitle(name);
            QLabel* title = wide.ui.labelSenseTitle;
            QVERIFY(QFontMetrics(title->font()).horizontalAdvance(title->text()) <= title->contentsRect().width());
            // The title is either whole or cut at the front. For the second name the last eight
            // characters, "perature", must still be there.
            QVERIFY2(title->text() == name || title->text().endsWith(name.right(8)), qPrintable(title->text()));
            QCOMPARE(title->toolTip(), name);
        }
        QVERIFY(shot(QStringLiteral("tile-long-reading"), {&wide}));
        wide.setSenseTitle(QStringLiteral("MB1.T1.T"));
        QCOMPARE(wide.ui.labelSenseTitle->text(), QStringLiteral("MB1.T1.T"));
        QCOMPARE(wide.ui.labelSenseTitle->font().pointSize(), titlePt);
    }

    void barsAndReadings()
    {
        VNChannel channel(2);
        VNChannelSummaryWidget tile(nullptr, &channel);
        // isVisibleTo() asks whether the bar would show if the tile did. The tile is never shown
        // here, so isVisible() would be false for every child and prove nothing.
        QVERIFY(!tile.ui.barHeater->isVisibleTo(&tile));
        QVERIFY(!tile.ui.labelGas->isVisibleTo(&tile));
        // Pairs of reading and expected bar value. 99.6 gives 100 where truncation would give 99,
        // 41.4 gives 41, and 150 and -3 are held to the ends 100 and 0.
        const QList<QPair<double, int>> bars{{99.6, 100}, {150, 100}, {-3, 0}, {41.4, 41}};
        for (const auto& b : bars) {
            QMetaObject::invokeMethod(&tile, "setHeaterReading", Q_ARG(double, b.first));
            QCOMPARE(tile.ui.barHeater->value(), b.second);
        }
        tile.setHeaterName(QStringLiteral("Heater Stage 1"));
        // Ten characters are kept: "Heater Stage 1" becomes "Heater Sta".
        QCOMPARE(tile.ui.labelHeater->text(), QStringLiteral("Heater Sta"));
        // A mirrored heater of the desktop shows its own name whole, without
        // the instrument's in front ("Sample.MB0" was all that showed).
        tile.setHeaterName(QStringLiteral("Sample.MB0.H1"));
        QCOMPARE(tile.ui.labelHeater->text(), QStringLiteral("MB0.H1"));
        // The gas name follows the same rule as the heater name: the part up to the first dot is
        // dropped, which leaves "DB6.D1".
        tile.setGasName(QStringLiteral("Laboratory2.DB6.D1"));
        QCOMPARE(tile.ui.labelGas->text(), QStringLiteral("DB6.D1"));

        VNAbstractSignal sense(nullptr, QStringLiteral("tile.T"), QString(), QStringLiteral("1"));
        tile.setSense(&sense);
        VNAbstractSignal other(nullptr, QStringLiteral("tile.U"), QString(), QStringLiteral("3.5"));
        // Binding a second signal has to drop the connection to the first, which the end of this
        // test checks.
        tile.setSense(&other);
        // Gives the label a known text first, so that a stray reading of 9 from the old signal
        // would visibly overwrite "3.5000".
        emit other.newScaledReading(3.5);
        QCOMPARE(tile.ui.labelSenseReading->text(), QStringLiteral("3.5000"));
        // Readings of a signal no longer bound do not reach the tile.
        emit sense.newScaledReading(9);
        QCOMPARE(tile.ui.labelSenseReading->text(), QStringLiteral("3.5000"));
    }
};

VN_TEST(tst_ChannelTile)
#include "tst_ChannelTile.moc"
