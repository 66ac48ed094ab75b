// What the panel shows where there is no reading to show, screen by screen
// of the sample unit and its gas-jet system: "---" for a value that holds no
// number (a loop without a set point, a rate without a limit, a tile without
// a heater, a valve without position signals, a sensor before its first
// pass), and a channel without a
// device shows its title and no number at all.
#include "testmain.h"
#include "../SampleFixture.h"

#include "VNChannel.h"
#include "VNChannelSummaryWidget.h"
#include "VNControlLoopCfgScreen.h"
#include "VNGraph.h"
#include "VNHeaterCfgScreen.h"
#include "VNHomeScreen.h"
#include "VNIODetailsScreen.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNLineEditWidget.h"
#include "VNPairingScreen.h"
#include "VNReadingText.h"

#include <QLabel>

#include <cmath>

#include <functional>
#include <limits>

using namespace VNGui;
using namespace paneltest;

namespace {

// The texts a screen shows in place of the missing values, each row's
// screenshot saved as <name>.png.
using Reader = std::function<QStringList(SampleBench&, VNScreenManager*)>;

// Reads the loop the screen opens on, since none is passed in. When a precondition fails, this
// reader and the others return a sentence instead of the field texts. It can't equal the expected
// list, so the row fails with the reason in its actual value.
QStringList controlLoopSetPoint(SampleBench& b, VNScreenManager* m)
{
    // The sample's DB1.T1 loop has no set point in its file.
    m->displayControlLoopCfgScreen();
    auto* s = qobject_cast<VNControlLoopCfgScreen*>(m->currentScreen());
    if (!s || s->shownLoop() != b.loopOf(QStringLiteral("DB1.T1")))
        return {QStringLiteral("no DB1.T1 loop shown")};
    return {s->setPointField()->text()};
}

// Takes the last tile on the heater screen and reads its power label, after checking that no
// heater is assigned there. With a heater present, the label could show a real number and the row
// would prove nothing.
QStringList heaterTileWithoutHeater(SampleBench&, VNScreenManager* m)
{
    m->displayHeaterCfgScreen();
    auto* s = qobject_cast<VNHeaterCfgScreen*>(m->currentScreen());
    if (!s || s->tiles().last()->heater())
        return {QStringLiteral("no empty tile")};
    return {s->tiles().last()->powerLabel()->text()};
}

// Makes the empty case itself: the sixth tile's channel is configured with null for both
// arguments, then refreshed and ticked before the labels are read. It returns title first and
// reading second, the order the row expects.
QStringList unassignedTile(SampleBench& b, VNScreenManager* m)
{
    auto* home = qobject_cast<VNHomeScreen*>(m->getHomeInstance(0));
    VNChannelSummaryWidget* tile = home ? home->tile(5) : nullptr;
    if (!tile)
        return {QStringLiteral("no tile")};
    tile->getChannel()->configureChannel(nullptr, nullptr);
    tile->getChannel()->refresh();
    b.tick();
    return {tile->ui.labelSenseTitle->text(), tile->ui.labelSenseReading->text()};
}

// Turns valve DB4.G1 into a rotator before its details screen opens, so the screen is filled for
// that type. A negative result from setAttribute counts as a refusal and ends the read early.
QStringList rotatorPosition(SampleBench& b, VNScreenManager* m)
{
    VNModel::VNAbstractDevice* valve = b.device(QStringLiteral("DB4.G1"));
    if (!valve || valve->setAttribute(QStringLiteral("type"), QStringLiteral("Rotator"), false) < 0)
        return {QStringLiteral("no rotator")};
    m->displayDigitalIODetailsScreen(valve);
    auto* s = qobject_cast<VNIODetailsScreen*>(m->currentScreen());
    if (!s)
        return {QStringLiteral("no screen")};
    // The page is brought forward for the screenshot, which is taken after this reader returns.
    // The same holds for the tab change in stepperSettings.
    s->form().tabWidget->setCurrentIndex(3);
    return {s->field(VNIODetailsScreen::SET_POINT)->text(), s->field(VNIODetailsScreen::CURRENT)->text()};
}

// Finds the rate by its name's ending among the graph's legends, removes its limit and collects
// what the legend then shows.
QStringList jetRateWithoutLimit(SampleBench& b, VNScreenManager* m)
{
    // A loop whose rate has no limit ramps at once: its legend reads "---".
    auto* home = qobject_cast<VNHomeScreen*>(m->getHomeInstance(0));
    VNModel::VNGraph* graph = home ? home->graph() : nullptr;
    if (!graph)
        return {QStringLiteral("no graph")};
    QStringList texts;
    for (VNModel::VNLegend* legend : graph->getLegendManager()->getLegends()) {
        VNModel::VNValue* rate = legend->getValueObject();
        // Three kinds of legend are passed over: those without a value object, those for another
        // signal, and those that have a lock parent. The row expects exactly one text, so a second
        // match would fail it.
        if (!rate || !rate->getName(VNModel::NF_FULL_NAME).endsWith(QLatin1String("loop.SetRate")) ||
            legend->getLockParent())
            continue;
        // Infinity is how a rate without limit is put in here. The tick comes between setting the
        // value and reading the legend, so the text read is the one after a pass.
        rate->setValue(std::numeric_limits<double>::infinity());
        b.tick();
        texts << legend->getValue();
    }
    graph->update();
    return texts.isEmpty() ? QStringList{QStringLiteral("no rate legend")} : texts;
}

// Returns one text per legend whose full name ends in ".Temperature", so the comparison also
// checks how many there are: one on Drovane, two on MorvelHe3. No match gives an empty list, which
// fails both rows.
QStringList homeTemperatures(SampleBench&, VNScreenManager* m)
{
    // The first frame, before the sensors' first reading.
    auto* home = qobject_cast<VNHomeScreen*>(m->getHomeInstance(0));
    VNModel::VNGraph* graph = home ? home->graph() : nullptr;
    if (!graph)
        return {QStringLiteral("no graph")};
    QStringList texts;
    for (VNModel::VNLegend* legend : graph->getLegendManager()->getLegends())
        if (legend->getName(VNModel::NF_FULL_NAME).endsWith(QLatin1String(".Temperature")))
            texts << legend->getValue();
    graph->update();
    return texts;
}

QStringList temperatureTileFirstFrame(SampleBench& b, VNScreenManager* m)
{
    // The stage's PT100 (the first tile) before its first pass: the sensor
    // itself has no number to give either.
    auto* home = qobject_cast<VNHomeScreen*>(m->getHomeInstance(0));
    VNChannelSummaryWidget* tile = home ? home->tile(0) : nullptr;
    VNModel::VNAbstractDevice* sensor = b.device(QStringLiteral("MB1.T1"));
    VNModel::VNAbstractSignal* temperature =
        sensor ? sensor->getSignalByName(QStringLiteral("Temperature")) : nullptr;
    if (!tile || !temperature)
        return {QStringLiteral("no tile or sensor")};
    // NaN is the sensor's own "no number" and has to be there before the tile is judged. If a pass
    // had already run, the value would be a real one, and it is returned in the message.
    if (!std::isnan(temperature->getValue()))
        return {QStringLiteral("the sensor reads ") + QString::number(temperature->getValue())};
    return {tile->ui.labelSenseReading->text()};
}

QStringList stepperSettings(SampleBench& b, VNScreenManager* m)
{
    // A digital I/O board has none of a valve's stepper settings.
    VNModel::VNAbstractDevice* board = b.device(QStringLiteral("DB6.D1"));
    if (!board)
        return {QStringLiteral("no board")};
    m->displayDigitalIODetailsScreen(board);
    auto* s = qobject_cast<VNIODetailsScreen*>(m->currentScreen());
    if (!s)
        return {QStringLiteral("no screen")};
    s->form().tabWidget->setCurrentIndex(2);
    QStringList texts;
    // The order of the fields only matters for reading a failure, as all five are expected to show
    // the same text.
    for (auto f : {VNIODetailsScreen::TYPE, VNIODetailsScreen::GEARING, VNIODetailsScreen::SPEED,
                   VNIODetailsScreen::LOW_SWITCH, VNIODetailsScreen::HIGH_SWITCH})
        texts << s->field(f)->text();
    return texts;
}

QStringList pressureSensorSamples(SampleBench&, VNScreenManager* m)
{
    // A pressure sensor has no sample counts of a temperature sensor.
    m->displayPairingScreen();
    auto* s = qobject_cast<VNPairingScreen*>(m->currentScreen());
    if (!s)
        return {QStringLiteral("no screen")};
    QTableWidget* t = s->form().tableWidget;
    // The row is looked up by sensor name, so the test doesn't depend on the table's order.
    // Scrolling to it brings the sample columns into the screenshot.
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, PAIR_SENSOR)->text() == QLatin1String("DB3.P1")) {
            t->scrollToItem(t->item(r, PAIR_CTRL_SAMPLES));
            return {t->item(r, PAIR_CTRL_SAMPLES)->text(), t->item(r, PAIR_DISP_SAMPLES)->text()};
        }
    return {QStringLiteral("no DB3.P1 row")};
}

} // namespace

// QTest stores column values by meta type, so Reader must be declared before addColumn and QFETCH
// use it, and at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Reader)

class tst_MissingValues : public QObject
{
    Q_OBJECT

private:
    // One style object serves all rows, while each row builds its own SampleBench.
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void shownAsNoReading_data()
    {
        // Each reader below is wrapped in Reader(...) because the value streamed into a row must
        // have exactly its column's type.
        QTest::addColumn<QString>("system");
        QTest::addColumn<Reader>("read");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("ticks");
        const QString none = NO_READING_TEXT;
        QTest::newRow("control-loop-without-set-point") << QString() << Reader(controlLoopSetPoint) << QStringList{none} << 2;
        QTest::newRow("heater-tile-without-heater") << QString() << Reader(heaterTileWithoutHeater) << QStringList{none}
                                                     << 2;
        // The one row that doesn't expect the dashes: the title reads "None" and the reading is an
        // empty string.
        QTest::newRow("home-tile-without-device")
            << QString() << Reader(unassignedTile) << QStringList{QStringLiteral("None"), QString()} << 2;
        QTest::newRow("rotator-without-position") << QString() << Reader(rotatorPosition) << QStringList{none, none}
                                                   << 2;
        QTest::newRow("jet-rate-without-limit") << QStringLiteral("Drovane") << Reader(jetRateWithoutLimit)
                                                << QStringList{none} << 2;
        // Zero ticks keep the sensors unread. With 2, as in the other rows, temperatures could
        // already have arrived.
        QTest::newRow("gas-jet-home-first-frame")
            << QStringLiteral("Drovane") << Reader(homeTemperatures) << QStringList{none} << 0;
        QTest::newRow("helium-3-home-first-frame")
            << QStringLiteral("MorvelHe3") << Reader(homeTemperatures) << QStringList{none, none} << 0;
        QTest::newRow("temperature-tile-first-frame")
            << QString() << Reader(temperatureTileFirstFrame) << QStringList{none} << 0;
        QTest::newRow("stepper-without-settings")
            << QString() << Reader(stepperSettings)
            << QStringList{none, none, none, none, none} << 2;
        QTest::newRow("pairing-pressure-sensor-samples")
            << QString() << Reader(pressureSensorSamples) << QStringList{none, none} << 2;
    }
    void shownAsNoReading()
    {
        QFETCH(QString, system);
        QFETCH(Reader, read);
        QFETCH(QStringList, shown);
        QFETCH(int, ticks);
        SampleBench b(system);
        QVERIFY(b.loaded);
        // The passes run before the panel is asked for, so a row with 0 sees its screens with no
        // tick behind them.
        if (ticks > 0)
            b.tick(ticks);
        VNScreenManager* m = b.panel();
        const QStringList texts = read(b, m);
        // The picture is saved before the comparison, so a failing row leaves one too, named after
        // its tag, such as "missing-rotator-without-position".
        QVERIFY(shot(QStringLiteral("missing-") + QString::fromLatin1(QTest::currentDataTag()), {m}));
        QCOMPARE(texts, shown);
    }
};

VN_TEST(tst_MissingValues)
#include "tst_MissingValues.moc"
