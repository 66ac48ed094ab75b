// The screen manager of the local unit: home choice, unknown names, timers
// on a switch, closing every popup when a home page shows, the remote lock
// cover, the busy overlay (shown at once, its bar later, a hidden one left
// alone), the heater calibration on a pool thread under the overlay, the
// backlight files, and the daughter-card review.
#include "testmain.h"
#include "paneltestkit.h"

#include <memory>

#include "VNAttributes.h"
#include "VNChannelSummaryWidget.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLcdHal.h"
#include "VNPlainHomeScreen.h"
#include "VNProgressLabel.h"
#include "VNScreenManager.h"
#include "VNSignalFactory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <atomic>

using namespace VNGui;
using namespace paneltest;

namespace {

// Returns -1 when the file cannot be opened, which the backlight test uses to tell that nothing
// was written. Text that is not a number gives 0, as toInt() does.
int readNumber(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().trimmed().toInt();
}

} // namespace

// The tests share one manager, one unit and one LCD object, so the page shown and the attributes
// set carry over from one test to the next. That is why tests choose their page first and set
// attributes back at the end. The backlight is observed through plain files in a temporary
// directory, which the LCD object is pointed to by its configuration file.
class tst_ScreenManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    VNModel::VNLcdHal* m_lcd = nullptr;
    VNScreenManager* m_manager = nullptr;
    VNModel::VNDataManager* m_unit = nullptr;

    QString lcdFile(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // Writes into the attribute map itself and replaces an older value. Code that looks the
    // attribute up later sees it. Where the change itself has to drive the panel, the brightness
    // test calls setAttribute() instead.
    void setUnit(const QString& key, const QString& value) { m_unit->getAttributes()->insert(key, value); }

private:
    // Held by pointer so that the style lives from initTestCase() to cleanupTestCase() and not as
    // long as the test object.
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new paneltest::SampleStyle);
        VNModel::VNSignalFactory::getInstance();
        QFile cfg(lcdFile("lcd_cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        // The three paths go in with one arg() call, which replaces the markers in a single pass,
        // so a percent sign inside a path is not taken for a marker.
        cfg.write(QStringLiteral("!lcd!\nlcd_brightness=%1\nambient_light_lux=%2\nambient_light_power=%3\n")
                      .arg(lcdFile("brightness"), lcdFile("lux"), lcdFile("power"))
                      .toUtf8());
        // Closing flushes the text to disk before the LCD object is built from the file.
        cfg.close();
        m_lcd = new VNModel::VNLcdHal(lcdFile("lcd_cfg"));
        QVERIFY(m_lcd->isValid());
        VNAbstractScreen::setLcdHal(m_lcd);
        m_unit = VNModel::VNDataManager::getInstance();
        m_manager = VNScreenManager::getInstance(nullptr);
        // Null and the local unit lead to the same manager, so asking with the unit must not build
        // a second one.
        QCOMPARE(VNScreenManager::getInstance(m_unit), m_manager);
        m_manager->move(0, 0);
        m_manager->show();
        // Later tests check isVisible(), which is true only while the window and the parents in
        // between are shown too.
        QVERIFY(QTest::qWaitForWindowExposed(m_manager));
    }
    void cleanupTestCase()
    {
        m_style.reset();
        // The manager goes before the LCD object, and the static LCD pointer is cleared before the
        // delete, so that no screen is left with a pointer to a deleted object.
        VNScreenManager::removeInstance(nullptr);
        VNAbstractScreen::setLcdHal(nullptr);
        delete m_lcd;
    }

    void temperatureSetAndHomeChoice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("override");
        QTest::addColumn<QString>("shown");
        // With the override the named page is shown. Without it the same name leads to the first
        // page, as the next row checks. Names that match no page, by a number too high or by a
        // letter, also end at the first page.
        QTest::newRow("third page by the arrows") << HOME_SCREEN_NAMES[2] << true << HOME_SCREEN_NAMES[2];
        QTest::newRow("Home button") << HOME_SCREEN_NAMES[2] << false << HOME_SCREEN_NAMES[0];
        QTest::newRow("page 9") << QStringLiteral("Home #9") << true << HOME_SCREEN_NAMES[0];
        QTest::newRow("a letter") << QStringLiteral("Home #x") << true << HOME_SCREEN_NAMES[0];
    }
    void temperatureSetAndHomeChoice()
    {
        QFETCH(QString, name);
        QFETCH(bool, override);
        QFETCH(QString, shown);
        QCOMPARE(m_manager->getScreenIndexByName(HOME_SCREEN_NAMES[0]), 0);
        // An index past the home pages gives the same page as index 0.
        QCOMPARE(m_manager->getHomeInstance(5), m_manager->getHomeInstance(0));
        m_manager->displayHomeScreen(name, override);
        QCOMPARE(m_manager->currentScreen()->getName(), shown);
        QCOMPARE(m_manager->currentHomeName(), shown);
    }

    void arrowsAndUnknownNames()
    {
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
        auto* home = qobject_cast<VNPlainHomeScreen*>(m_manager->currentScreen());
        QVERIFY(home);
        QVERIFY(shot(QStringLiteral("home-page1"), {m_manager}));
        tap(home->nextButton());
        QCOMPARE(m_manager->currentScreen()->getName(), HOME_SCREEN_NAMES[1]);
        // The current screen is fetched anew, because the tap on the arrow has switched to another
        // page with its own buttons.
        tap(qobject_cast<VNPlainHomeScreen*>(m_manager->currentScreen())->previousButton());
        QCOMPARE(m_manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);

        // A screen kind without a row: the warning and position 0.
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[1], true);
        // The expected warning has to be announced before the call that prints it, and the test
        // fails if it never comes. The second home page was shown just before, so position 0 is a
        // real change.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such screen name Sensor Details"));
        m_manager->displaySensorDetailsScreen(nullptr);
        QCOMPARE(m_manager->currentScreen()->getIndex(), 0);
        m_manager->displayDeviceCfgScreen(nullptr); // nothing at all
        QCOMPARE(m_manager->currentScreen()->getIndex(), 0);
    }

    void switchingMovesTheTimers()
    {
        setUnit(VNModel::GUI_CFG_HOME_REVERT, G_ON);
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[1], true);
        // Kept across the switch, to check that the page left behind has stopped its timer and not
        // only that the new page has started one.
        VNAbstractScreen* second = m_manager->currentScreen();
        QVERIFY(second->inactivityTimer()->isActive());
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[2], true);
        QVERIFY(!second->inactivityTimer()->isActive());
        QVERIFY(m_manager->currentScreen()->inactivityTimer()->isActive());
        setUnit(VNModel::GUI_CFG_HOME_REVERT, QStringLiteral("OFF"));
    }

    void homeClosesEveryPopup()
    {
        PopupsOn on;
        VNKeyboardWidget::getAlphaNumericKeyboard(m_manager, nullptr, true)->setVisible(true);
        VNErrorDialog::displayInfoMessage(m_manager, QStringLiteral("Note"), QStringLiteral("text"));
        QVERIFY(VNKeyboardWidget::instance()->isVisible());
        // Starts as true, so that the false checked below must come from the dialog being closed
        // without a yes.
        bool answer = true;
        // Queued before the question opens, because displayConfirmMessage() returns only when the
        // dialog is done. The home page is therefore shown from inside that wait and has to end
        // it.
        later(LOCK_MS, [&] { m_manager->displayHomeScreen(); });
        answer = VNConfirmDialog::displayConfirmMessage(m_manager, QStringLiteral("Q"), QStringLiteral("?"));
        QVERIFY(!answer);
        QVERIFY(!VNKeyboardWidget::instance()->isVisible());
        QVERIFY(!VNErrorDialog::instance()->isVisible());
    }

    void remoteLockCover_data()
    {
        QTest::addColumn<QString>("lockAttribute");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("covered");
        QTest::newRow("full lock") << "ON" << true << true;
        QTest::newRow("soft lock") << "ON" << false << true;
        QTest::newRow("unlocked") << "OFF" << false << false;
    }
    void remoteLockCover()
    {
        QFETCH(QString, lockAttribute);
        QFETCH(bool, full);
        QFETCH(bool, covered);
        m_manager->displayHomeScreen();
        // The attribute decides whether the cover shows and the signal's argument decides its
        // size: the soft and the unlocked row send the same false and differ only in the
        // attribute. It is set first, so that it is in place when the signal arrives.
        setUnit(VNModel::COMMS_LOCK, lockAttribute);
        emit m_unit->screenLock(full);
        VNAbstractScreen* home = m_manager->currentScreen();
        QCOMPARE(home->remoteCover()->isVisible(), covered);
        // The full cover fills the 480 x 272 panel. The soft one leaves 5 pixels at the left, top
        // and right and ends at y = 215, so the lowest 57 rows stay free. The size is checked for
        // the hidden cover too.
        QCOMPARE(home->remoteCover()->geometry(), full ? QRect(0, 0, 480, 272) : QRect(5, 5, 470, 210));
        if (covered)
            QVERIFY(shot(full ? QStringLiteral("home-cover-full") : QStringLiteral("home-cover-soft"), {m_manager}));
        // Unlocks again, so that the next row and the later tests start without a cover.
        setUnit(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        emit m_unit->screenLock(false);
        QVERIFY(!home->remoteCover()->isVisible());
    }

    void overlayShowsAtOnceAndNeverSleeps()
    {
        m_manager->displayHomeScreen();
        VNProgressLabel* overlay = m_manager->getProgressLabel(QStringLiteral("Busy"));
        overlay->stop(); // not shown: nothing happens
        QVERIFY(!overlay->isVisible());
        // Shortens the wait for the bar to 60 ms. The overlay belongs to the shared manager, so
        // the test sets 1000 ms again at its end.
        overlay->setMinimumDuration(60);
        int ticks = 0;
        QTimer clock;
        // Counts turns of the event loop. An overlay that slept until its bar was due would leave
        // this counter at 0.
        connect(&clock, &QTimer::timeout, [&] { ++ticks; });
        clock.start(10);
        QElapsedTimer t;
        t.start();
        m_manager->displayProgressLabelScreen(QStringLiteral("Saving configuration"), true);
        m_manager->refreshProgressLabelScreen();
        // Both calls together must take less than the 60 ms set for the bar, so neither can have
        // waited for it. The text is there already while the bar is not.
        QVERIFY(t.elapsed() < 50);
        QVERIFY(overlay->label()->isVisible());
        QCOMPARE(overlay->label()->text(), QStringLiteral("Saving configuration"));
        QVERIFY(!overlay->bar()->isVisible());
        // Polls while the event loop runs, which lets both the overlay's delay and the counting
        // clock go on.
        QTRY_VERIFY(overlay->bar()->isVisible());
        QVERIFY(shot(QStringLiteral("overlay-busy"), {m_manager}));
        QVERIFY(ticks >= 3); // the clock went on
        // Touches under the overlay reach nothing.
        auto* home = qobject_cast<VNPlainHomeScreen*>(m_manager->currentScreen());
        tap(home->nextButton());
        QCOMPARE(m_manager->currentScreen(), home);
        m_manager->displayProgressLabelScreen(QString(), false);
        QVERIFY(!overlay->label()->isVisible());
        QVERIFY(!overlay->bar()->isVisible());
        overlay->setMinimumDuration(1000);
    }

    void heaterCalibrationOnAPoolThread_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("done") << QString();
        QTest::newRow("failed") << QStringLiteral("Heater DB1.H1 did not calibrate.");
    }
    void heaterCalibrationOnAPoolThread()
    {
        QFETCH(QString, error);
        PopupsOn on;
        // Written by the GUI thread and read by the pool thread, hence atomic. It holds the
        // calibration open for as long as the test needs to look at the running state.
        std::atomic<bool> release{false};
        // The function captures locals of this test by reference, so it must have finished before
        // the test returns. The wait for isCalibrating() to drop comes before the calibrator is
        // removed for that reason.
        VNScreenManager::setHeaterCalibrator([&](VNModel::VNAbstractUnit*) {
            while (!release.load())
                QThread::msleep(2);
            return error;
        });
        m_manager->displayHomeScreen();
        VNAbstractScreen* home = m_manager->currentScreen();
        // Set up before calibrateHeaters(), which asks its question first and does not come back
        // until it is answered. The tap on OK is made while that call is waiting.
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnOk); });
        m_manager->calibrateHeaters(home);
        // The question was answered; the calibration runs while the panel
        // goes on under the overlay.
        QVERIFY(m_manager->isCalibrating());
        QVERIFY(m_manager->getProgressLabel(QString())->isVisible());
        QCOMPARE(m_manager->getProgressLabel(QString())->label()->text(), QStringLiteral("Calibrating Heaters"));
        QString shown;
        // Only the failing row awaits an error dialog. The watcher is armed before the release, so
        // that the dialog cannot open and block with nobody to close it.
        if (!error.isEmpty())
            whenShown(&VNErrorDialog::instance, [&] {
                shown = VNErrorDialog::instance()->ui.labelText->text();
                tap(VNErrorDialog::instance()->ui.btnOk);
            });
        release = true;
        QTRY_VERIFY(!m_manager->isCalibrating());
        QVERIFY(!m_manager->getProgressLabel(QString())->isVisible());
        // Polled, since the dialog's text may be read only after the calibrating state has
        // dropped.
        QTRY_COMPARE(shown, error);
        VNScreenManager::setHeaterCalibrator(nullptr);
    }

    // The file takes 0 to 255, and percent * 255 / 100 is cut, not rounded: 50 % is 127.5 and
    // gives 127. 150 % is held at 100 % and gives 255. The dim level is a floor: with 30, a wish
    // for 10 % becomes 30 %, which is 76.5 and gives 76. A level that is not a number sets no
    // floor, so 40 % gives 102.
    void backlight_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("written");
        QTest::newRow("above 100 %") << "0" << 150 << 255;
        QTest::newRow("half") << "0" << 50 << 127;
        QTest::newRow("below the dim floor") << "30" << 10 << 76;
        QTest::newRow("dim level full") << "100" << 5 << 255;
        QTest::newRow("dim level not a number") << "NaN" << 40 << 102;
    }
    void backlight()
    {
        QFETCH(QString, level);
        QFETCH(int, percent);
        QFETCH(int, written);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, level);
        // Clears the dim state left by the row before, so that each row starts alike and its first
        // brightness is really written.
        VNAbstractScreen::resetDimState();
        // With the old file gone, the number read below can only come from the call under test.
        QFile::remove(lcdFile("brightness"));
        VNAbstractScreen::applyLcdBrightness(percent);
        QCOMPARE(readNumber(lcdFile("brightness")), written);
        // The same brightness again writes nothing.
        QFile::remove(lcdFile("brightness"));
        VNAbstractScreen::applyLcdBrightness(percent);
        // The file was removed just before, so -1 means that the second call did not create it
        // again.
        QCOMPARE(readNumber(lcdFile("brightness")), -1);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, QStringLiteral("0"));
    }

    void brightnessSettingAndAmbientLight()
    {
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, QStringLiteral("0"));
        VNAbstractScreen::resetDimState();
        // The unit's brightness setting drives the backlight.
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("40"));
        // 40 % of 255 is 102, and 60 % in the next step is 153.
        QCOMPARE(readNumber(lcdFile("brightness")), 102);
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("60"));
        QCOMPARE(readNumber(lcdFile("brightness")), 153);
        // Dimmed, the backlight follows the ambient light: 25 lux is half.
        QFile lux(lcdFile("lux"));
        QVERIFY(lux.open(QIODevice::WriteOnly));
        lux.write("25\n");
        // Closed before the reading, so that the text is on disk when the LCD object opens the
        // file.
        lux.close();
        m_manager->displayHomeScreen();
        m_manager->currentScreen()->getLuxReadingAndApplyLcdBrightness();
        // The half from the light applies to the user's 60 %, not to the full range: 30 % of 255
        // is 76.5, cut to 76.
        QCOMPARE(readNumber(lcdFile("brightness")), 76);
        // The test never creates this file, so the 1 shows that the panel code itself wrote to the
        // sensor's power file.
        QCOMPARE(readNumber(lcdFile("power")), 1);
    }

    void autoDimAfterTheInterval()
    {
        setUnit(VNModel::GUI_CFG_AUTO_DIM, G_ON);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_TIME, QStringLiteral("5"));
        m_manager->displayHomeScreen();
        VNAbstractScreen* home = m_manager->currentScreen();
        // Called after both attributes are in the map, since setUnit() alone does not tell the
        // screen about a change.
        home->configureAutoDim();
        home->startActivityTimers();
        QCOMPARE(VNAbstractScreen::autoDimInterval(), 5);
        QVERIFY(VNAbstractScreen::isDimArmed());
        // The interval of 5 is counted in timer ticks, so four leave the panel bright and the
        // fifth dims it. The timeout signal is private to QTimer and cannot be emitted from here,
        // so it is invoked by name. This saves the real wait, and no event loop runs in between
        // that could add a tick.
        for (int tick = 0; tick < 4; ++tick)
            QMetaObject::invokeMethod(VNAbstractScreen::dimTimer(), "timeout");
        QVERIFY(!VNAbstractScreen::isDimmed());
        QMetaObject::invokeMethod(VNAbstractScreen::dimTimer(), "timeout");
        QVERIFY(VNAbstractScreen::isDimmed());
        // A press on a filtered widget restores the user brightness.
        tap(qobject_cast<VNPlainHomeScreen*>(home)->tile(0));
        QVERIFY(!VNAbstractScreen::isDimmed());
        // Switches dimming off again, as the unit is shared with the other tests.
        setUnit(VNModel::GUI_CFG_AUTO_DIM, QStringLiteral("OFF"));
        setUnit(VNModel::GUI_CFG_AUTO_DIM_TIME, QStringLiteral("5"));
    }
};

VN_TEST(tst_ScreenManager)
#include "tst_ScreenManager.moc"
