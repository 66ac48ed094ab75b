// What the panel shows where there is no reading to show, screen by screen
// of the sample unit and its gas-jet system: "---" for a value that holds no
// number (a loop without a set point, a rate without a limit, a tile without
// a heater, a valve without position signals), and a channel without a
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
#include "VNReadingText.h"

#include <QLabel>

#include <functional>
#include <limits>

using namespace VNGui;
using namespace paneltest;

namespace {

// The texts a screen shows in place of the missing values, each row's
// screenshot saved as <name>.png.
using Reader = std::function<QStringList(SampleBench&, VNScreenManager*)>;

QStringList controlLoopSetPoint(SampleBench& b, VNScreenManager* m)
{
    // The sample's DB1.T1 loop has no set point in its file.
    m->displayControlLoopCfgScreen();
    auto* s = qobject_cast<VNControlLoopCfgScreen*>(m->currentScreen());
    if (!s || s->shownLoop() != b.loopOf(QStringLiteral("DB1.T1")))
        return {QStringLiteral("no DB1.T1 loop shown")};
    return {s->setPointField()->text()};
}

QStringList heaterTileWithoutHeater(SampleBench&, VNScreenManager* m)
{
    m->displayHeaterCfgScreen();
    auto* s = qobject_cast<VNHeaterCfgScreen*>(m->currentScreen());
    if (!s || s->tiles().last()->heater())
        return {QStringLiteral("no empty tile")};
    return {s->tiles().last()->powerLabel()->text()};
}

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

QStringList rotatorPosition(SampleBench& b, VNScreenManager* m)
{
    VNModel::VNAbstractDevice* valve = b.device(QStringLiteral("DB4.G1"));
    if (!valve || valve->setAttribute(QStringLiteral("type"), QStringLiteral("Rotator"), false) < 0)
        return {QStringLiteral("no rotator")};
    m->displayDigitalIODetailsScreen(valve);
    auto* s = qobject_cast<VNIODetailsScreen*>(m->currentScreen());
    if (!s)
        return {QStringLiteral("no screen")};
    s->form().tabWidget->setCurrentIndex(3);
    return {s->field(VNIODetailsScreen::SET_POINT)->text(), s->field(VNIODetailsScreen::CURRENT)->text()};
}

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
        if (!rate || !rate->getName(VNModel::NF_FULL_NAME).endsWith(QLatin1String("loop.SetRate")) ||
            legend->getLockParent())
            continue;
        rate->setValue(std::numeric_limits<double>::infinity());
        b.tick();
        texts << legend->getValue();
    }
    graph->update();
    return texts.isEmpty() ? QStringList{QStringLiteral("no rate legend")} : texts;
}

} // namespace

Q_DECLARE_METATYPE(Reader)

class tst_MissingValues : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void shownAsNoReading_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<Reader>("read");
        QTest::addColumn<QStringList>("shown");
        const QString none = NO_READING_TEXT;
        QTest::newRow("control-loop-without-set-point") << QString() << Reader(controlLoopSetPoint) << QStringList{none};
        QTest::newRow("heater-tile-without-heater") << QString() << Reader(heaterTileWithoutHeater) << QStringList{none};
        QTest::newRow("home-tile-without-device")
            << QString() << Reader(unassignedTile) << QStringList{QStringLiteral("None"), QString()};
        QTest::newRow("rotator-without-position") << QString() << Reader(rotatorPosition) << QStringList{none, none};
        QTest::newRow("jet-rate-without-limit") << QStringLiteral("Drovane") << Reader(jetRateWithoutLimit)
                                                << QStringList{none};
    }
    void shownAsNoReading()
    {
        QFETCH(QString, system);
        QFETCH(Reader, read);
        QFETCH(QStringList, shown);
        SampleBench b(system);
        QVERIFY(b.loaded);
        b.tick(2);
        VNScreenManager* m = b.panel();
        QCOMPARE(read(b, m), shown);
        QVERIFY(shot(QStringLiteral("missing-") + QString::fromLatin1(QTest::currentDataTag()), {m}));
    }
};

VN_TEST(tst_MissingValues)
#include "tst_MissingValues.moc"
