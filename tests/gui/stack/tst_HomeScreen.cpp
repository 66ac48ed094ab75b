// The home pages of the sample unit and of its gas-jet and helium-3
// systems: tiles and arrows, the remote toggle against the real dispatcher
// on a free port, the Settings caption following a hot-limit alarm, and the
// special buttons (fast cool-down, start, condense, dump valve, the question
// before the configuration pages).
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenWalk.h"
#include "scpiclient.h"

#include "VNAlarmManager.h"
#include "VNChannelSummaryWidget.h"
#include "VNCommParser.h"
#include "VNCommsSettings.h"
#include "VNConfigurationTable.h"
#include "VNDeviceCfgScreen.h"
#include "VNInterface.h"
#include "VNAbstractInterface.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNDrovane.h"
#include "VNGraph.h"
#include "VNHelium3Units.h"
#include "VNHomeScreen.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNSettingsScreen.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpSocket>

using namespace VNGui;
using namespace paneltest;

namespace {

VNHomeScreen* page(VNScreenManager* m, int i)
{
    return qobject_cast<VNHomeScreen*>(m->getHomeInstance(i));
}

// Answers the next question with ok or Cancel and keeps its text.
struct Answer {
    WatchdogHold hold;
    QString seen;
    explicit Answer(bool ok)
    {
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [this, ok] {
                      VNConfirmDialog* q = VNConfirmDialog::instance(false);
                      seen = q->ui.labelText->text();
                      tap(ok ? q->ui.btnOk : q->ui.btnCancel);
                  });
    }
};

// The page's graph shows a legend with a value for each signal named.
void checkReadings(VNModel::VNGraph* graph, const QStringList& names)
{
    QVERIFY(graph);
    for (const QString& name : names) {
        VNModel::VNLegend* legend = graph->findLegend(name);
        QVERIFY2(legend, qPrintable(name));
        const QString value = legend->getValue();
        QVERIFY2(!value.isEmpty() && !value.contains(QLatin1String("nan"), Qt::CaseInsensitive),
                 qPrintable(name + QLatin1String(": ") + value));
    }
}

// The pixels within the words of a cover (the box of its yellow letters
// as drawn) where a tile shows through: the bluish colours of a tile's
// texts and frames.
int showingThrough(QWidget* manager, QLabel* cover)
{
    const QImage picture = manager->grab().toImage();
    const QRect area(cover->mapTo(manager, QPoint(0, 0)), cover->size());
    QRect words;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() < 80)
                words |= QRect(x, y, 1, 1);
        }
    if (words.isEmpty())
        return -1;
    int through = 0;
    for (int y = words.top(); y <= words.bottom(); ++y)
        for (int x = words.left(); x <= words.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            through += c.blue() > c.red() + 40;
        }
    return through;
}

} // namespace

class tst_HomeScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // The plain sample: six tiles a page at their places, channel 0 the
    // stage's sensor ("---" before its first reading), the arrows around
    // the three pages, the remote toggle on the first.
    void plainPages()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        QVERIFY(first);
        QVERIFY(first->tilesShown());
        QCOMPARE(first->tile(0)->geometry(), QRect(5, 2, CHANNEL_WIDTH, CHANNEL_HEIGHT));
        QCOMPARE(first->tile(5)->geometry(), QRect(323, 111, CHANNEL_WIDTH, CHANNEL_HEIGHT));
        QCOMPARE(first->form().btnHeater->geometry(), QRect(339, 220, 90, 50));
        QVERIFY(first->previousButton()->isCheckable());
        QCOMPARE(first->previousButton()->text(), QStringLiteral("R"));
        auto* reading = first->tile(0)->findChild<QLabel*>(QStringLiteral("SenseReading"));
        QVERIFY(reading);
        QCOMPARE(reading->text(), QStringLiteral("---"));
        QVERIFY(!page(m, 2)->nextButton()->isVisibleTo(page(m, 2)));
        b.tick(3);
        first->refreshDataModel();
        QVERIFY2(reading->text().contains(QLatin1Char('K')), qPrintable(reading->text()));
        // The stage's sensor drives MB0.H1: its tile shows that heater, and
        // no gas flow.
        VNModel::VNAbstractDevice* heater = VNModel::VNAbstractDevice::getDevice(nullptr, QStringLiteral("MB0.H1"));
        QVERIFY(heater);
        const Ui_VNChannelSummaryWidget& stage = first->tile(0)->ui;
        QVERIFY(stage.barHeater->isVisibleTo(first->tile(0)));
        QCOMPARE(stage.labelHeater->text(), heater->getNickname(false).left(10));
        QVERIFY(!stage.barGas->isVisibleTo(first->tile(0)));
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("tiles")));

        // Next and Prev around the pages, no question on a plain unit.
        tap(first->nextButton());
        QCOMPARE(m->currentScreen(), page(m, 1));
        QVERIFY(screenShot(m, page(m, 1)->getName(), QStringLiteral("tiles")));
        tap(page(m, 1)->nextButton());
        QCOMPARE(m->currentScreen(), page(m, 2));
        tap(page(m, 2)->previousButton());
        tap(page(m, 1)->previousButton());
        QCOMPARE(m->currentScreen(), first);
        // The pages never go home by themselves.
        QVERIFY(!QObject::disconnect(first->inactivityTimer(), SIGNAL(timeout()), first, SLOT(screenInactive())));
    }

    // A word only adds a device ("+Brisel"): the plain page stays.
    void optionWordKeepsThePlainPage()
    {
        SampleBench b(QString(), QStringLiteral("temperature +Brisel"));
        VNHomeScreen* first = page(b.panel(), 0);
        QVERIFY(first->tilesShown());
        QVERIFY(!first->isSpecialPage());
        QCOMPARE(first->form().btnHeater->text(), QStringLiteral("Heater"));
        QCOMPARE(first->previousButton()->text(), QStringLiteral("R"));
    }

    // A hot-limit alarm of the stage's loop turns every page's Settings
    // caption red; its clear turns them white.
    void alarmColour()
    {
        SampleBench b;
        VNScreenManager* m = b.panel();
        VNModel::VNControlLoopCfg* loop = b.loopOf(QStringLiteral("MB1.T1"));
        QVERIFY(loop);
        b.tick(3);
        // The stage loop's hot-limit alarm as the loop raises it.
        VNModel::VNAlarmManager* alarms = VNModel::VNAlarmManager::ofUnit(b.unit.get());
        alarms->saveLog(loop->getUID(true), QStringLiteral("Over Temperature"), 0);
        QVERIFY(alarms->isAlarming());
        for (int i = 0; i < 3; ++i)
            QTRY_VERIFY2(page(m, i)->form().btnSettings->styleSheet().contains(QLatin1String("red")),
                         qPrintable(QString::number(i)));
        QVERIFY(screenShot(m, HOME_SCREEN_NAMES[0], QStringLiteral("alarm")));
        alarms->restoreLog(loop->getUID(true), QStringLiteral("Over Temperature"));
        QVERIFY(!alarms->isAlarming());
        for (int i = 0; i < 3; ++i)
            QTRY_VERIFY(page(m, i)->form().btnSettings->styleSheet().contains(QLatin1String("white")));
    }

    // The toggle starts the remote-command dispatcher (a client connects on
    // the port) with remote mode, and leaves remote mode again.
    void remoteToggle()
    {
        const quint16 port = vntest::freeTcpPort();
        SampleBench b(QString(), QString(), QStringLiteral("ethernet.port=%1\ncomms.lock=OFF\n").arg(port));
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        QCOMPARE(VNStartup::applyCommsSettings(b.unit.get(), QStringLiteral("None"), QStringLiteral("SCPI")),
                 VNStartup::COMMS_OPENED);
        QVERIFY(vntest::waitServing(port, 5000));
        VNSettingsScreen* settings = m->getSettingsInstance();
        QVERIFY(settings);

        // Checked: the dispatcher runs, remote mode (the settings tabs but
        // General locked), the interface letter on the toggle.
        tap(first->previousButton());
        QVERIFY(first->previousButton()->isChecked());
        QVERIFY(VNModel::VNCommParser::getInstance()->isRunning());
        QVERIFY(vntest::waitServing(port, 5000));
        QVERIFY(!settings->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());
        QCOMPARE(first->previousButton()->text(), QStringLiteral("E"));
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("remote")));
        // Unchecked: remote mode left, the port closed at once, and the
        // pause peers see after the close spent by nobody on the panel (it
        // froze the panel for two seconds).
        int pausesOnPanel = 0;
        VNModel::VNCommParser::setClosePause([&pausesOnPanel](int) { ++pausesOnPanel; });
        tap(first->previousButton());
        VNModel::VNCommParser::setClosePause(nullptr);
        QCOMPARE(pausesOnPanel, 0);
        QVERIFY(!first->previousButton()->isChecked());
        QVERIFY(settings->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());
        QVERIFY(first->form().btnControl->isEnabled());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!probe.waitForConnected(5000));
        // On again straight away: the port opens once the pause is over.
        tap(first->previousButton());
        QVERIFY(first->previousButton()->isChecked());
        QVERIFY(vntest::waitServing(port, 5000));
        tap(first->previousButton());
        VNModel::VNCommParser::getInstance()->stop(false);
    }

    // The samples are where a newcomer starts: in remote mode (the remote
    // interface opens at start) the panel stays in local use.
    void samplesStartLocal()
    {
        for (const char* cfg : {"sample/calvane.cfg", "sample/magnet/calvane.cfg", "sample/shim/calvane.cfg"}) {
            QFile file(vntest::sourcePath(QLatin1String(cfg)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).contains(QLatin1String("comms.lock=OFF")),
                     cfg);
        }
        SampleBench b;
        VNScreenManager* m = b.panel();
        VNSettingsScreen* settings = m->getSettingsInstance();
        QVERIFY(settings);
        settings->enterRemoteMode();
        VNHomeScreen* first = page(m, 0);
        QVERIFY(!first->remoteCover()->isVisibleTo(first));
        QVERIFY(first->form().btnControl->isEnabled());
        QVERIFY(first->form().btnHeater->isEnabled());
        settings->exitRemoteMode(false);
    }

    // enableScreen as a remote lock gives it: the toggle checked, Control
    // and Heater off, Plot and Settings on.
    void lockedPage()
    {
        SampleBench b;
        VNHomeScreen* first = page(b.panel(), 0);
        first->enableScreen(false, true);
        QVERIFY(first->previousButton()->isChecked());
        QVERIFY(!first->form().btnControl->isEnabled());
        QVERIFY(!first->form().btnHeater->isEnabled());
        QVERIFY(first->form().btnPlot->isEnabled());
        QVERIFY(first->form().btnSettings->isEnabled());
        QVERIFY(first->remoteCover()->isVisibleTo(first));
        // The cover says how the lock is let go, in words no tile's text
        // runs through.
        QVERIFY(first->remoteCover()->text().contains(QLatin1String("Remote Lock OFF")));
        b.tick(2);
        QVERIFY(screenShot(b.manager, first->getName(), QStringLiteral("locked")));
        QCOMPARE(showingThrough(b.manager, first->remoteCover()), 0);
        // Every reading of the page reads beside the words.
        QStringList problems = auditPlace(b.manager, QStringLiteral("locked"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        // The whole panel locked (as "SET:SYS:LOCK:ON" does) the same way.
        b.unit->setAttribute(VNModel::COMMS_LOCK, QStringLiteral("ON"));
        emit b.unit->screenLock(true);
        QVERIFY(first->remoteCover()->isVisibleTo(first));
        QVERIFY(screenShot(b.manager, first->getName(), QStringLiteral("locked-full")));
        QCOMPARE(showingThrough(b.manager, first->remoteCover()), 0);
        problems = auditPlace(b.manager, QStringLiteral("locked full"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        b.unit->setAttribute(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        emit b.unit->screenLock(false);
        first->enableScreen(true, false);
    }

    // An interlock raised on the gas jet: its status reads in red between
    // the flow legend's name and its value, covering neither, and the flow
    // keeps a readable size.
    void gasJetInterlock()
    {
        SampleBench b(QStringLiteral("Drovane"));
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        VNModel::VNGraph* graph = first->graph();
        QVERIFY(graph);
        VNModel::VNAbstractSignal* flow = VNModel::VNAbstractSignal::getSignal(QStringLiteral("MB1.T1.Flow"));
        QVERIFY(flow);
        // The height of the flow's value as each flow legend draws it.
        const auto valueHeights = [&] {
            graph->repaint();
            QList<double> heights;
            for (VNModel::VNLegend* legend : graph->getLegendManager()->getLegends())
                if (legend->getSignal() == flow || legend->getName(VNModel::NF_FULL_NAME).endsWith(QLatin1String("T1.Flow")))
                    heights << legend->getValueBoundsRect().height();
            return heights;
        };
        const QList<double> before = valueHeights();
        QCOMPARE(before.size(), 2);
        QVERIFY(b.tickUntil([&] { return !flow->getStatus().isEmpty(); }));
        const QList<double> after = valueHeights();
        QCOMPARE(after.size(), 2);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(after.at(i) >= 0.55 * before.at(i) && after.at(i) >= 16,
                     qPrintable(QStringLiteral("%1 px, %2 px before the interlock").arg(after.at(i)).arg(before.at(i))));
        graph->repaint();
        int shown = 0;
        for (VNModel::VNLegend* legend : graph->getLegendManager()->getLegends()) {
            if (legend->getSignal() != flow && !legend->getName(VNModel::NF_FULL_NAME).endsWith(QLatin1String("T1.Flow")))
                continue;
            const QRectF status = legend->getStatusBoundsRect();
            const QByteArray where = legend->getName(VNModel::NF_FULL_NAME).toUtf8();
            QVERIFY2(!status.isEmpty(), where);
            ++shown;
            QVERIFY2(!status.intersects(legend->getNameBoundsRect()), where);
            QVERIFY2(!status.intersects(legend->getValueBoundsRect()), where);
            QVERIFY2(legend->getFrame().contains(legend->getValueBoundsRect()), where);
        }
        QCOMPARE(shown, 2);
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("gas-jet-interlock")));
    }

    // The gas jet: plot in place of the tiles, Fast Cooldown drives the
    // sample to 100 K and reads Shutdown; Next asks first.
    void gasJet()
    {
        PopupsOn on;
        SampleBench b(QStringLiteral("Drovane"));
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        QVERIFY(first->isSpecialPage());
        QVERIFY(!first->tilesShown());
        QVERIFY(first->graph());
        QCOMPARE(first->graph()->geometry(), QRect(0, 0, 480, 212));
        QVERIFY(!first->form().btnControl->isVisibleTo(first));
        QCOMPARE(first->form().btnPlot->text(), QStringLiteral("Fast Cooldown"));
        QCOMPARE(first->form().btnPlot->geometry().right(), first->form().btnControl->geometry().right() - 1);
        QCOMPARE(first->form().btnSettings->text(), QStringLiteral("Auto\nFlow"));
        QCOMPARE(first->form().btnHeater->text(), QStringLiteral("Start"));
        // "autostart" missing: not started.
        QVERIFY(!first->jetStarted());
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("gas-jet")));

        tap(first->form().btnPlot);
        QVERIFY(first->jetStarted());
        QCOMPARE(first->form().btnHeater->text(), QStringLiteral("Shutdown"));
        VNModel::VNAbstractSignal* setPoint = VNModel::VNAbstractSignal::getSignal(QStringLiteral("MB1.T1.SetPoint"));
        QVERIFY(setPoint);
        QCOMPARE(setPoint->getValue(), 100.0);
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("gas-jet-cooling")));

        {
            Answer cancel(false);
            tap(first->nextButton());
            QTRY_VERIFY(!cancel.seen.isEmpty());
            QCOMPARE(cancel.seen, NEXT_PAGE_WARNING);
        }
        QCOMPARE(m->currentScreen(), first);
        {
            Answer ok(true);
            tap(first->nextButton());
            QTRY_COMPARE(m->currentScreen(), page(m, 1));
        }
        // Page 2 asks nothing.
        tap(page(m, 1)->nextButton());
        QCOMPARE(m->currentScreen(), page(m, 2));
    }

    // A style without the background picture, applied on the Settings
    // screen, reaches the gas jet's plot on the first page, and back.
    void styleChangeRepaintsFirstPage()
    {
        SampleBench b(QStringLiteral("Drovane"));
        QVERIFY(b.loaded);
        QFile css(QStringLiteral(VN_SOURCE_DIR "/sample/vn_style.css"));
        QVERIFY(css.open(QIODevice::ReadOnly));
        QVERIFY(b.dir.write(QStringLiteral("plain_style.css"), css.readAll()));
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        QVERIFY(QDir(b.dir.path()).mkpath(QStringLiteral("Styles")));
        QVERIFY(picture.save(b.dir.filePath(QStringLiteral("Styles/defaultBackground.bmp"))));
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        QVERIFY(first->graph());
        const bool before = VNModel::useBackgroundImage;
        m->displaySettingsScreen();
        VNSettingsScreen* settings = m->getSettingsInstance();
        settings->showTab(TAB_DISPLAY);
        settings->stylePicker()->setCurrentValue(QStringLiteral("plain"));
        tap(settings->form().btnApply);
        QVERIFY(!VNModel::useBackgroundImage);
        QVERIFY(!first->graph()->hasPixmap());
        settings->stylePicker()->setCurrentValue(QStringLiteral("vn"));
        tap(settings->form().btnApply);
        QVERIFY(VNModel::useBackgroundImage);
        QCOMPARE(first->graph()->getPixmapName(), QStringLiteral("defaultBackground.bmp"));
        m->showScreenByName(first->getName());
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("gas-jet-background")));
        VNModel::useBackgroundImage = before;
    }

    // The helium-3 insert with a dump valve: Start toggles the insert, ReCon
    // condenses, the dump valve writes 1 and 0.
    void helium3Insert_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dumpValve");
        QTest::newRow("LPX") << "temperature LPX Brisel" << true;
        QTest::newRow("lpx in lower case") << "temperature lpx Brisel" << false;
    }
    void helium3Insert()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dumpValve);
        SampleBench b(QStringLiteral("Brisel"), mode);
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        QVERIFY(first->isSpecialPage());
        QCOMPARE(first->hasDumpValve(), dumpValve);
        QCOMPARE(first->form().btnControl->text(), QStringLiteral("ReCon"));
        QCOMPARE(first->form().btnPlot->text(), QStringLiteral("Config"));
        VNModel::VNBrisel* insert = VNModel::VNBrisel::getInstance(b.unit.get());
        QVERIFY(insert && insert->getStateSignal());
        QCOMPARE(insert->getStateSignal()->getValue(), 0.0);
        b.tick(2);
        checkReadings(first->graph(), {"MB1.T1.Temperature", "DB1.T1.Temperature", "Brisel.State"});

        tap(first->form().btnHeater);
        QCOMPARE(insert->getStateSignal()->getValue(), 1.0);
        QCOMPARE(first->form().btnHeater->text(), QStringLiteral("Shutdown"));
        tap(first->form().btnControl);
        QCOMPARE(insert->getStateSignal()->getValue(), 4.0);
        tap(first->form().btnHeater);
        QCOMPARE(insert->getStateSignal()->getValue(), 0.0);
        QCOMPARE(first->form().btnHeater->text(), QStringLiteral("Start"));

        VNModel::VNAbstractSignal* valve = VNModel::VNAbstractSignal::getSignal(QStringLiteral("Brisel.Dump Valve"));
        QVERIFY(valve);
        if (!dumpValve) {
            QCOMPARE(first->form().btnSettings->text(), QStringLiteral("Settings"));
            return;
        }
        QCOMPARE(first->form().btnSettings->text(), QStringLiteral("Dump\nValve"));
        tap(first->form().btnSettings);
        QCOMPARE(valve->getValue(), 1.0);
        QCOMPARE(first->form().btnSettings->text(), QStringLiteral("Dump\nOpen"));
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("helium-3")));
        tap(first->form().btnSettings);
        QCOMPARE(valve->getValue(), 0.0);
        QCOMPARE(first->form().btnSettings->text(), QStringLiteral("Dump\nClosed"));
    }

    // The dilution stage: Start toggles it, ReCon and Cool pick its modes.
    void dilutionStage()
    {
        SampleBench b(QStringLiteral("MorvelHe3"));
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        VNHomeScreen* first = page(m, 0);
        QVERIFY(first->isSpecialPage());
        QCOMPARE(first->form().btnSettings->text(), QStringLiteral("Cool"));
        VNModel::VNMorvelHe3* stage = VNModel::VNMorvelHe3::getInstance(b.unit.get());
        QVERIFY(stage && stage->getStateSignal());
        b.tick(2);
        checkReadings(first->graph(), {"MB1.T1.Temperature", "DB1.T1.Temperature", "MorvelHe3.State"});
        const double before = stage->getStateSignal()->getValue();
        tap(first->form().btnHeater);
        QVERIFY(stage->getStateSignal()->getValue() != before);
        QVERIFY(screenShot(m, first->getName(), QStringLiteral("dilution")));
        tap(first->form().btnHeater);
        QCOMPARE(stage->getStateSignal()->getValue(), before);
        tap(first->form().btnPlot);
        QVERIFY(m->currentScreen() != first);
        QVERIFY(screenShot(m, m->currentScreen()->getName(), QStringLiteral("dilution-config")));
        // Its rows read as captions, not as the file's lower-case keys.
        auto* config = qobject_cast<VNDeviceCfgScreen*>(m->currentScreen());
        QVERIFY(config);
        QStringList captions;
        for (VNConfigurationTable* t : {config->signalTable(), config->attributeTable()})
            for (int r = 0; r < t->rowCount(); ++r)
                captions << t->verticalHeaderItem(r)->text();
        QVERIFY(captions.contains(QStringLiteral("Nickname")));
        for (const QString& caption : std::as_const(captions))
            QVERIFY2(caption.at(0).isUpper(), qPrintable(captions.join(QLatin1Char(','))));
    }
};

VN_TEST(tst_HomeScreen)
#include "tst_HomeScreen.moc"
