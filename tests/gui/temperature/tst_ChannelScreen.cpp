// The channel screen on the sample unit: opened from a tile it shows that
// channel; Assign stores "channel.<n>" in the unit's file and the tile
// follows; Assign needs a signal for a device off a page's first tile; only
// a leading
// unit name is stripped from a stored path; Home stores nothing.
#include "testmain.h"
#include "../SampleFixture.h"

#include "VNChannelCfgScreen.h"
#include "VNChannelSummaryWidget.h"
#include "VNComboBox.h"
#include "VNHomeScreen.h"

#include <QLabel>
#include <QPushButton>

using namespace VNGui;
using namespace paneltest;

namespace {

VNChannelCfgScreen* channelScreen(SampleBench& b, int number)
{
    b.panel()->displayChannelCfgScreen(b.unit->getChannel(number));
    return qobject_cast<VNChannelCfgScreen*>(b.manager->currentScreen());
}

QString savedSetting(SampleBench& b, const QString& key)
{
    for (const QString& line : b.dir.read(MANAGER_CONFIG_FILE).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return QString();
}

} // namespace

class tst_ChannelScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void openAndAssign()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        VNChannelCfgScreen* s = channelScreen(b, 0);
        QVERIFY(s);
        QCOMPARE(s->channelList()->currentText(), QStringLiteral("0"));
        QCOMPARE(s->deviceList()->currentText(), QStringLiteral("MB1.T1"));
        QCOMPARE(s->signalList()->currentText(), QStringLiteral("Temperature"));
        QVERIFY(s->form().btnAssign->isEnabled());
        QVERIFY(screenShot(b.manager, CHANNEL_CFG_SCREEN_NAME, QStringLiteral("channel-0")));

        // Another number switches the screen to that (unassigned) channel.
        s->channelList()->setCurrentValue(QStringLiteral("7"));
        QCOMPARE(s->deviceList()->currentText(), QStringLiteral("None"));
        QCOMPARE(s->signalList()->currentText(), QStringLiteral("None"));
        QVERIFY(s->form().btnAssign->isEnabled());
        // A device without a signal may not be assigned to channel 7.
        s->deviceList()->setCurrentValue(QStringLiteral("MB1.T1"));
        QVERIFY(!s->form().btnAssign->isEnabled());
        s->signalList()->setCurrentValue(QStringLiteral("Temperature"));
        QVERIFY(s->form().btnAssign->isEnabled());
        tap(s->form().btnAssign);
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(savedSetting(b, QStringLiteral("channel.7")), QStringLiteral("MB1.T1.Temperature"));
        // The tile of channel 7 (page 2, second tile) follows.
        b.tick(2);
        auto* home2 = qobject_cast<VNHomeScreen*>(b.manager->getHomeInstance(1));
        QCOMPARE(home2->tile(1)->getChannel()->getSense(),
                 b.device(QStringLiteral("MB1.T1"))->getSignalByName(QStringLiteral("Temperature")));
        b.manager->displayHomeScreen(HOME_SCREEN_NAMES[1], true);
        QVERIFY(screenShot(b.manager, HOME_SCREEN_NAMES[1], QStringLiteral("channel-7")));

        // Home stores nothing; "None" clears the channel.
        s = channelScreen(b, 7);
        s->deviceList()->setCurrentValue(QStringLiteral("None"));
        tap(s->form().btnHome);
        QCOMPARE(savedSetting(b, QStringLiteral("channel.7")), QStringLiteral("MB1.T1.Temperature"));
        s = channelScreen(b, 7);
        s->deviceList()->setCurrentValue(QStringLiteral("None"));
        tap(s->form().btnAssign);
        QCOMPARE(savedSetting(b, QStringLiteral("channel.7")), QStringLiteral("None"));
    }

    void storedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("stored");
        QTest::newRow("local unit") << "MB1.T1.Temperature" << "" << "MB1.T1.Temperature";
        QTest::newRow("leading unit name") << "A.DB2.T1.Temperature" << "A" << "DB2.T1.Temperature";
        QTest::newRow("name inside the path") << "A.DB2.T1.A.x" << "A" << "DB2.T1.A.x";
        QTest::newRow("other unit") << "B.DB2.T1.Temperature" << "A" << "B.DB2.T1.Temperature";
        QTest::newRow("prefix without dot") << "AB.DB2.T1" << "A" << "AB.DB2.T1";
    }
    void storedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, unit);
        QFETCH(QString, stored);
        QCOMPARE(VNChannelCfgScreen::assignedValue(path, unit), stored);
    }
};

VN_TEST(tst_ChannelScreen)
#include "tst_ChannelScreen.moc"
