// The screen manager of the local unit: home choice, unknown names, timers
// on a switch, closing every popup when a home page shows, the remote lock
// cover, the busy overlay (shown at once, its bar later, a hidden one left
// alone), the heater calibration on a pool thread under the overlay, the
// backlight files, and the daughter-card review.
#include "testmain.h"
#include "paneltestkit.h"
#include "../../model/devices/UnitFixture.h"

#include <memory>

#include "VNAttributes.h"
#include "VNChannelSummaryWidget.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLcdHal.h"
#include "VNHomeScreen.h"
#include "VNProgressLabel.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNAPI.h"
#include "VNLegacyMessage.h"
#include "VNScpiParser.h"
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

// The value -1 means the file cannot be opened, which the backlight tests read as "nothing was
// written" after they have removed the file. Text that is no number, or an empty file, gives 0
// through toInt, so it cannot be mistaken for a missing file.
int readNumber(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().trimmed().toInt();
}

} // namespace

// The tests share one panel, one unit and one set of backlight files, and Qt Test runs the slots
// in the order they are declared. A test that changes a unit setting therefore sets it to a
// neutral value at its end, or the next one would start under an active lock, dimming or home
// revert. Each slot ending in _data supplies the rows for the test of the same name.
class tst_ScreenManager : public QObject
{
    Q_OBJECT

private:
    // Holds the LCD configuration and the brightness, lux and power files it names, so no real
    // backlight device is touched. The directory goes away with the test object.
    QTemporaryDir m_dir;
    // Owned by the test and deleted in cleanupTestCase, while the screens reach it through a
    // static pointer.
    VNModel::VNLcdHal* m_lcd = nullptr;
    VNScreenManager* m_manager = nullptr;
    VNModel::VNDataManager* m_unit = nullptr;

    QString lcdFile(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // Writes into the attribute container directly. Tests that expect the backlight to follow the
    // brightness setting call setAttribute on the unit instead.
    void setUnit(const QString& key, const QString& value) { m_unit->getAttributes()->insert(key, value); }

private:
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new paneltest::SampleStyle);
        VNModel::VNSignalFactory::getInstance();
        QFile cfg(lcdFile("lcd_cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        // The three entries are absolute paths into the temporary directory. The tests can then
        // play the hardware: they write the lux file and read back brightness and power.
        cfg.write(QStringLiteral("!lcd!\nlcd_brightness=%1\nambient_light_lux=%2\nambient_light_power=%3\n")
                      .arg(lcdFile("brightness"), lcdFile("lux"), lcdFile("power"))
                      .toUtf8());
        // Closing flushes the buffered text to disk; VNLcdHal on the next line opens the same path
        // and would otherwise find the file empty.
        cfg.close();
        m_lcd = new VNModel::VNLcdHal(lcdFile("lcd_cfg"));
        QVERIFY(m_lcd->isValid());
        VNAbstractScreen::setLcdHal(m_lcd);
        m_unit = VNModel::VNDataManager::getInstance();
        m_manager = VNScreenManager::getInstance(nullptr);
        // A null unit and the local unit lead to the same manager, so both ways of asking must
        // return one instance.
        QCOMPARE(VNScreenManager::getInstance(m_unit), m_manager);
        m_manager->move(0, 0);
        m_manager->show();
        // Many later checks use isVisible, which is true only while the whole chain of parents up
        // to the window is shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_manager));
    }
    void cleanupTestCase()
    {
        m_style.reset();
        // The manager with its screens goes first, then the static pointer is cleared, and only
        // then is the LCD object deleted. In this order no screen can reach a deleted object.
        VNScreenManager::removeInstance(nullptr);
        VNAbstractScreen::setLcdHal(nullptr);
        delete m_lcd;
    }

    void temperatureSetAndHomeChoice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("override");
        QTest::addColumn<QString>("shown");
        // With override true the name decides the page; with false the name is ignored and the
        // unit's own home shows. A name whose number is no existing page, or no number at all,
        // falls back to the first page.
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
        // The same fallback by position: 5 lies past the three home pages, so it yields the page
        // at 0.
        QCOMPARE(m_manager->getHomeInstance(5), m_manager->getHomeInstance(0));
        m_manager->displayHomeScreen(name, override);
        QCOMPARE(m_manager->currentScreen()->getName(), shown);
        QCOMPARE(m_manager->currentHomeName(), shown);
    }

    void arrowsAndUnknownNames()
    {
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
        auto* home = qobject_cast<VNHomeScreen*>(m_manager->currentScreen());
        QVERIFY(home);
        QVERIFY(shot(QStringLiteral("home-page1"), {m_manager}));
        // One step forward and one back must end on the page it began with. The second tap has to
        // look up the current screen again, because the arrow belongs to the page now showing.
        tap(home->nextButton());
        QCOMPARE(m_manager->currentScreen()->getName(), HOME_SCREEN_NAMES[1]);
        tap(qobject_cast<VNHomeScreen*>(m_manager->currentScreen())->previousButton());
        QCOMPARE(m_manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);

        // A screen kind without a row: the warning and position 0.
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[1], true);
        // The expected warning must be registered before the call that prints it. If it never
        // arrives, Qt Test fails the test, so this line is also a check. The panel was moved to
        // the second page beforehand, so landing on position 0 proves the fallback.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such screen name Nowhere"));
        m_manager->displayScreen(QStringLiteral("Nowhere"));
        QCOMPARE(m_manager->currentScreen()->getIndex(), 0);
        m_manager->displayDeviceCfgScreen(nullptr); // nothing at all
        QCOMPARE(m_manager->currentScreen()->getIndex(), 0);
    }

    void switchingMovesTheTimers()
    {
        // The inactivity timers run for the home revert, so the setting has to be ON before a page
        // is shown.
        setUnit(VNModel::GUI_CFG_HOME_REVERT, G_ON);
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[1], true);
        VNAbstractScreen* second = m_manager->currentScreen();
        QVERIFY(second->inactivityTimer()->isActive());
        m_manager->displayHomeScreen(HOME_SCREEN_NAMES[2], true);
        // A timer left running on a hidden page could later pull the user off whatever screen is
        // showing, so the switch must stop the old one and start the new one.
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
        // Starts as true so that the false checked below can only come from the dialog.
        bool answer = true;
        // Scheduled before the question opens, because displayConfirmMessage returns only once the
        // dialog has closed. The home page then appears while all three popups are up.
        later(LOCK_MS, [&] { m_manager->displayHomeScreen(); });
        answer = VNConfirmDialog::displayConfirmMessage(m_manager, QStringLiteral("Q"), QStringLiteral("?"));
        // A question closed by the home page counts as declined, so the caller does not go ahead
        // with the action.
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
        // The attribute decides whether the cover shows and the signal's argument only how much it
        // covers: the soft and unlocked rows both emit false and differ in the attribute alone.
        // The attribute must therefore be set before the signal.
        setUnit(VNModel::COMMS_LOCK, lockAttribute);
        emit m_unit->screenLock(full);
        VNAbstractScreen* home = m_manager->currentScreen();
        QCOMPARE(home->remoteCover()->isVisible(), covered);
        // The full cover takes the whole 480 by 272 panel. The soft one starts at y 5 and is 210
        // high, so it ends at 215 and leaves the strip below open to touches. The unlocked row
        // expects the soft rectangle too, because the geometry follows the argument even when the
        // cover is hidden.
        QCOMPARE(home->remoteCover()->geometry(), full ? QRect(0, 0, 480, 272) : QRect(5, 5, 470, 210));
        if (covered)
            QVERIFY(shot(full ? QStringLiteral("home-cover-full") : QStringLiteral("home-cover-soft"), {m_manager}));
        setUnit(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        emit m_unit->screenLock(false);
        QVERIFY(!home->remoteCover()->isVisible());
    }

    // One reading of the lock's switch for the cover and the settings
    // screen's button, whether the member is the unit's switch or plain text
    // (a file written by hand): only "OFF" unlocks.
    void remoteLockReadAlike_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("locked");
        // Each member is appended to the attribute's name, so this prefix declares a typed switch,
        // while a bare "=" declares plain text.
        const QString sw = QStringLiteral("(Switch)<(Switch){SYS:LOCK}>=");
        QTest::newRow("switch ON") << sw + QStringLiteral("ON") << true;
        QTest::newRow("switch OFF") << sw + QStringLiteral("OFF") << false;
        QTest::newRow("text OFF") << QStringLiteral("=OFF") << false;
        QTest::newRow("text Off") << QStringLiteral("=Off") << false;
        QTest::newRow("text ON") << QStringLiteral("=ON") << true;
        // An empty value counts as locked, since anything other than OFF, in either letter case,
        // keeps the lock on.
        QTest::newRow("empty") << QStringLiteral("=") << true;
    }
    void remoteLockReadAlike()
    {
        QFETCH(QString, member);
        QFETCH(bool, locked);
        VNModel::VNAttributes* a = m_unit->getAttributes();
        const QString before = a->value(VNModel::COMMS_LOCK);
        // The attribute is removed and added again rather than assigned, because the row changes
        // what kind of member it is and not just its value.
        a->remove(VNModel::COMMS_LOCK);
        a->add(VNModel::COMMS_LOCK + member, nullptr, true);
        QCOMPARE(VNScreenManager::remoteLockOn(m_unit), locked);
        m_manager->displayHomeScreen();
        emit m_unit->screenLock(true);
        VNAbstractScreen* home = m_manager->currentScreen();
        // The cover, the button state and its text are copied into locals and compared only at the
        // end. A failing QCOMPARE leaves the function at once, which would otherwise skip the
        // restoring of the lock attribute.
        const bool covered = home->remoteCover()->isVisible();
        m_manager->displaySettingsScreen();
        auto* settings = qobject_cast<VNSettingsScreen*>(m_manager->currentScreen());
        QVERIFY(settings);
        QPushButton* button = settings->form().btnRemoteLock;
        const bool checked = button->isChecked();
        const QString text = button->text();
        a->remove(VNModel::COMMS_LOCK);
        // Puts the member back as a switch whatever the row made of it. An empty earlier value
        // becomes OFF, because empty would read as locked.
        a->add(VNModel::COMMS_LOCK + QStringLiteral("(Switch)<(Switch){SYS:LOCK}>=") +
                   (before.isEmpty() ? QStringLiteral("OFF") : before),
               nullptr, true);
        emit m_unit->screenLock(false);
        m_manager->displayHomeScreen();
        QCOMPARE(covered, locked);
        QCOMPARE(checked, locked);
        QCOMPARE(text, locked ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }

    // The lock as remote commands set it: SCPI "LOCK:ON" covers the whole
    // screen, "LOCK:SOFT" the upper area only (the lock stays on), legacy
    // "C2" locks and "C0" unlocks.
    void remoteLockThroughTheHandlers_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<QRect>("cover");
        const QRect whole(0, 0, 480, 272), upper(5, 5, 470, 210);
        QTest::newRow("SET:SYS:LOCK:ON") << "SCPI" << "SET:SYS:LOCK:ON" << "STAT:SET:SYS:LOCK:ON:VALID" << true << whole;
        QTest::newRow("SET:SYS:LOCK:SOFT") << "SCPI" << "SET:SYS:LOCK:SOFT" << "STAT:SET:SYS:LOCK:SOFT:VALID" << true
                                           << upper;
        QTest::newRow("C2") << "Legacy" << "C2" << "C" << true << whole;
        // Unlocking hides the cover and also leaves it at the smaller rectangle, as a signal with
        // false does.
        QTest::newRow("C0") << "Legacy" << "C0" << "C" << false << upper;
    }
    void remoteLockThroughTheHandlers()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, command);
        QFETCH(QString, reply);
        QFETCH(bool, covered);
        QFETCH(QRect, cover);
        m_manager->displayHomeScreen();
        // The lock starts OFF, so a cover found afterwards comes from the command and not from an
        // earlier row.
        setUnit(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        if (protocol == QLatin1String("SCPI")) {
            VNModel::VNAPI api(nullptr, nullptr);
            api.setUserLevel(VNModel::ENG);
            VNModel::VNScpiParser parser(api);
            QCOMPARE(parser.parse(command, 3), reply);
        } else {
            VNModel::VNLegacyMessage parser;
            // The unlock row first locks with "C2"; without that, "C0" would have nothing to undo
            // and the row would pass even if the command did nothing.
            if (command == QLatin1String("C0"))
                QCOMPARE(parser.parse(QStringLiteral("C2"), 3), QStringLiteral("C"));
            QCOMPARE(parser.parse(command, 3), reply);
        }
        // Goes through the whole stack, not just the visible page, since a user could otherwise
        // slip past the lock by changing screens.
        for (int i = 0; i < m_manager->stack()->count(); ++i) {
            auto* screen = qobject_cast<VNAbstractScreen*>(m_manager->stack()->widget(i));
            QVERIFY(screen);
            // The settings screen is never locked: its General tab changes
            // the remote settings.
            if (screen->getName() == SETTINGS_SCREEN_NAME) {
                QVERIFY(!screen->remoteCover()->isVisibleTo(screen));
                continue;
            }
            // Only one page of a stacked widget is visible at a time, so isVisible would be false
            // for the covers of the rest. isVisibleTo asks whether the cover would show if its
            // screen did.
            QCOMPARE(screen->remoteCover()->isVisibleTo(screen), covered);
            QCOMPARE(screen->remoteCover()->geometry(), cover);
        }
        setUnit(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        emit m_unit->screenLock(false);
    }

    void overlayShowsAtOnceAndNeverSleeps()
    {
        m_manager->displayHomeScreen();
        VNProgressLabel* overlay = m_manager->getProgressLabel(QStringLiteral("Busy"));
        overlay->stop(); // not shown: nothing happens
        QVERIFY(!overlay->isVisible());
        // The bar's delay is long beside anything a loaded machine stalls
        // for: showing the overlay returns well within it, without the bar.
        const int delay = 1500;
        overlay->setMinimumDuration(delay);
        int ticks = 0;
        QTimer clock;
        // Counts event loop turns at 10 ms. If the overlay blocked the thread while it waited for
        // its bar, this count would stand still.
        connect(&clock, &QTimer::timeout, [&] { ++ticks; });
        clock.start(10);
        QElapsedTimer t;
        // The time is taken around the two calls only, so it shows that they return before the
        // 1500 ms delay and do not wait it out.
        t.start();
        m_manager->displayProgressLabelScreen(QStringLiteral("Saving configuration"), true);
        m_manager->refreshProgressLabelScreen();
        QVERIFY(t.elapsed() < delay);
        QVERIFY(overlay->label()->isVisible());
        QCOMPARE(overlay->label()->text(), QStringLiteral("Saving configuration"));
        QVERIFY(!overlay->bar()->isVisible());
        // Waits with the event loop running, which lets both the bar's delay and the tick timer
        // proceed. The 10 s limit leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(overlay->bar()->isVisible(), 10000);
        QVERIFY(shot(QStringLiteral("overlay-busy"), {m_manager}));
        // About 150 ticks fit into the 1500 ms delay; asking for 3 still tells running from
        // blocked on a heavily loaded machine.
        QVERIFY(ticks >= 3); // the clock went on
        // Touches under the overlay reach nothing.
        auto* home = qobject_cast<VNHomeScreen*>(m_manager->currentScreen());
        tap(home->nextButton());
        QCOMPARE(m_manager->currentScreen(), home);
        m_manager->displayProgressLabelScreen(QString(), false);
        QVERIFY(!overlay->label()->isVisible());
        QVERIFY(!overlay->bar()->isVisible());
        // The overlay belongs to the shared manager and outlives this test, so the long delay must
        // not stay in force.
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
        // Read by the pool thread while the GUI thread writes it, hence atomic.
        std::atomic<bool> release{false};
        // The calibrator captures release and error by reference, so it must have finished before
        // this function returns. The wait for isCalibrating below sees to that.
        VNScreenManager::setHeaterCalibrator([&](VNModel::VNAbstractUnit*) {
            // Keeps the work unfinished until the test has looked at the overlay; otherwise the
            // calibration could end before the checks.
            while (!release.load())
                QThread::msleep(2);
            return error;
        });
        m_manager->displayHomeScreen();
        VNAbstractScreen* home = m_manager->currentScreen();
        // The answer is arranged first, because calibrateHeaters asks its question and comes back
        // only after OK is pressed.
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnOk); });
        m_manager->calibrateHeaters(home);
        // The question was answered; the calibration runs while the panel
        // goes on under the overlay.
        QVERIFY(m_manager->isCalibrating());
        QVERIFY(m_manager->getProgressLabel(QString())->isVisible());
        QCOMPARE(m_manager->getProgressLabel(QString())->label()->text(), QStringLiteral("Calibrating Heaters"));
        QString shown;
        // The handler for the error dialog is set up before the worker is released, as the dialog
        // can appear as soon as the worker ends. In the "done" row no handler is set, so shown
        // stays empty and equals the empty error.
        if (!error.isEmpty())
            whenShown(&VNErrorDialog::instance, [&] {
                shown = VNErrorDialog::instance()->ui.labelText->text();
                tap(VNErrorDialog::instance()->ui.btnOk);
            });
        release = true;
        QTRY_VERIFY(!m_manager->isCalibrating());
        QVERIFY(!m_manager->getProgressLabel(QString())->isVisible());
        // Polled and not compared once, since the handler may run after the calibrating flag has
        // already dropped.
        QTRY_COMPARE(shown, error);
        // The lambda refers to locals of this function and must not stay installed after it
        // returns.
        VNScreenManager::setHeaterCalibrator(nullptr);
    }

    void backlight_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("written");
        // Percent is limited to 100, raised to the dim level when below it, then scaled to 255 and
        // cut to a whole number. So 150 gives 255, 50 gives 127.5 and thus 127, and 10 with a dim
        // level of 30 gives 76.5 and thus 76.
        QTest::newRow("above 100 %") << "0" << 150 << 255;
        QTest::newRow("half") << "0" << 50 << 127;
        QTest::newRow("below the dim floor") << "30" << 10 << 76;
        QTest::newRow("dim level full") << "100" << 5 << 255;
        // A dim level that is no number sets no floor, so 40 percent is written as it is: 102.
        QTest::newRow("dim level not a number") << "NaN" << 40 << 102;
    }
    void backlight()
    {
        QFETCH(QString, level);
        QFETCH(int, percent);
        QFETCH(int, written);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, level);
        // The dim state is shared by the screens and survives from row to row, so it is cleared to
        // keep the previous row from deciding whether this one writes.
        VNAbstractScreen::resetDimState();
        QFile::remove(lcdFile("brightness"));
        VNAbstractScreen::applyLcdBrightness(percent);
        QCOMPARE(readNumber(lcdFile("brightness")), written);
        // The same brightness again writes nothing.
        QFile::remove(lcdFile("brightness"));
        VNAbstractScreen::applyLcdBrightness(percent);
        // The file was just removed, so -1 shows that the second call did not create it again.
        QCOMPARE(readNumber(lcdFile("brightness")), -1);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, QStringLiteral("0"));
    }

    void brightnessSettingAndAmbientLight()
    {
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, QStringLiteral("0"));
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("100"));
        // Starting from 100 and a cleared dim state makes 40 a real change; a repeated brightness
        // is not written.
        VNAbstractScreen::resetDimState();
        // The unit's brightness setting drives the backlight.
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("40"));
        QCOMPARE(readNumber(lcdFile("brightness")), 102);
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("60"));
        QCOMPARE(readNumber(lcdFile("brightness")), 153);
        // Dimmed, the backlight follows the ambient light: 25 lux is half.
        QFile lux(lcdFile("lux"));
        QVERIFY(lux.open(QIODevice::WriteOnly));
        lux.write("25\n");
        lux.close();
        m_manager->displayHomeScreen();
        m_manager->currentScreen()->getLuxReadingAndApplyLcdBrightness();
        // The user brightness of 60 percent halved by 25 lux is 30 percent, and 30 percent of 255
        // is 76.5, cut to 76.
        QCOMPARE(readNumber(lcdFile("brightness")), 76);
        QCOMPARE(readNumber(lcdFile("power")), 1);
    }

    void autoDimAfterTheInterval()
    {
        setUnit(VNModel::GUI_CFG_AUTO_DIM, G_ON);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_TIME, QStringLiteral("5"));
        m_manager->displayHomeScreen();
        VNAbstractScreen* home = m_manager->currentScreen();
        // Reads the two settings written above, so it has to come after them and before the timers
        // start.
        home->configureAutoDim();
        home->startActivityTimers();
        QCOMPARE(VNAbstractScreen::autoDimInterval(), 5);
        QVERIFY(VNAbstractScreen::isDimArmed());
        // The timer's signal is fired by hand, so the interval of 5 passes without real waiting.
        // Four ticks must leave the backlight alone and the fifth dims it.
        for (int tick = 0; tick < 4; ++tick)
            QMetaObject::invokeMethod(VNAbstractScreen::dimTimer(), "timeout");
        QVERIFY(!VNAbstractScreen::isDimmed());
        QMetaObject::invokeMethod(VNAbstractScreen::dimTimer(), "timeout");
        QVERIFY(VNAbstractScreen::isDimmed());
        // A press on the page is no activity of a home page; leaving it for
        // another screen restores the user brightness.
        tap(home, QPoint(470, 217));
        QVERIFY(VNAbstractScreen::isDimmed());
        m_manager->displayControlLoopCfgScreen();
        QVERIFY(!VNAbstractScreen::isDimmed());
        m_manager->displayHomeScreen();
        setUnit(VNModel::GUI_CFG_AUTO_DIM, QStringLiteral("OFF"));
        setUnit(VNModel::GUI_CFG_AUTO_DIM_TIME, QStringLiteral("5"));
    }

    // The brightness as a remote client sets it; a value out of the
    // setting's range or no number is refused and nothing is written.
    void brightnessSentRemotely_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("written");
        QTest::newRow("40") << "40" << 102;
        // The value parses as a number but lies far out of range. The -1 is not a brightness: it
        // is what readNumber returns when no file was written.
        QTest::newRow("1e12") << "1e12" << -1;
        QTest::newRow("NaN") << "NaN" << -1;
    }
    void brightnessSentRemotely()
    {
        QFETCH(QString, value);
        QFETCH(int, written);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, QStringLiteral("0"));
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("100"));
        VNAbstractScreen::resetDimState();
        // Removed after the setting of 100, which can itself write the file; a refused value would
        // otherwise seem to have written something.
        QFile::remove(lcdFile("brightness"));
        VNModel::VNAPI api(nullptr, nullptr);
        VNModel::VNScpiParser parser(api);
        const QString reply = parser.parse(QStringLiteral("SET:SYS:DISP:BRIG:") + value, 3);
        // The reply and the file must agree: VALID exactly when a brightness was written.
        QCOMPARE(reply.endsWith(QLatin1String(":VALID")), written >= 0);
        QCOMPARE(readNumber(lcdFile("brightness")), written);
        m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("100"));
    }

    // The rows of the display table: the screens of the unit's kind are
    // built with the manager, the others on first use; a display slot
    // prepares its screen before showing it and runs the row's follow-up on
    // the screen shown; the Home button leads to the kind's home.
    void displayTableRows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QString>("home");
        const QStringList homes{HOME_SCREEN_NAMES[0], HOME_SCREEN_NAMES[1], HOME_SCREEN_NAMES[2]};
        QTest::newRow("temperature") << "temperature" << (homes + QStringList{"Control"}) << HOME_SCREEN_NAMES[0];
        // A row is built at once when its set includes the unit's kind. "Magnet #1" carries both
        // the magnet and the shim flag, so a shim supply gets it as well as its own screen. These
        // stand before the three home pages and "Control" after them.
        QTest::newRow("magnet") << "magnet" << (QStringList{"Magnet #1"} + homes + QStringList{"Control"})
                                << QStringLiteral("Magnet #1");
        QTest::newRow("shim supply") << "shim_psu"
                                     << (QStringList{"Magnet #1", "Shim PSU"} + homes + QStringList{"Control"})
                                     << QStringLiteral("Shim PSU");
    }
    void displayTableRows()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, stack);
        QFETCH(QString, home);
        QStringList log;
        // The name is copied into the inner function, which is called long after maker has
        // returned. The log is taken by reference so that all rows write into one list in the
        // order of the calls.
        auto maker = [&log](const QString& name) {
            return [&log, name](VNScreenManager* m) -> VNAbstractScreen* {
                log << QStringLiteral("make ") + name;
                return new VNAbstractScreen(m, name);
            };
        };
        const QList<VNScreenKind> rows{
            {QStringLiteral("Magnet #1"), SET_MAGNET | SET_SHIM, maker(QStringLiteral("Magnet #1")), {}, {}},
            {QStringLiteral("Shim PSU"), SET_SHIM, maker(QStringLiteral("Shim PSU")), {}, {}},
            {QStringLiteral("Control"), SET_TEMPERATURE, maker(QStringLiteral("Control")), {}, {}},
            {QStringLiteral("Sensor Details"), SET_NONE, maker(QStringLiteral("Sensor Details")),
             [&log](VNAbstractScreen* s, const VNScreenRequest& r) {
                 log << QStringLiteral("prepare %1 built=%2 device=%3")
                            .arg(s->getName())
                            .arg(r.built)
                            .arg(r.device ? r.device->objectName() : QStringLiteral("none"));
             },
             [&log](VNAbstractScreen* s, const VNScreenRequest&) { log << QStringLiteral("after ") + s->getName(); }},
        };
        // Only a pointer to the local table is handed over, so it has to be withdrawn at the end,
        // before rows goes out of scope.
        setScreenKinds(&rows);
        vntest::WorkDir dir;
        {
            VNModel::VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
            // The mode must be set before the manager is created, since the manager chooses its
            // first screens by it.
            unit.setAttribute(VNModel::GUI_CFG_MODE, mode);
            VNScreenManager* manager = VNScreenManager::getInstance(&unit);
            QStringList built;
            for (int i = 0; i < manager->stack()->count(); ++i)
                built << qobject_cast<VNAbstractScreen*>(manager->stack()->widget(i))->getName();
            QCOMPARE(built, stack);
            // With override false the requested third page is ignored and the home of the unit's
            // kind is shown.
            manager->displayHomeScreen(HOME_SCREEN_NAMES[2], false);
            QCOMPARE(manager->currentScreen()->getName(), home);

            // Drops the entries of the screens built with the manager, leaving just what the two
            // calls below cause.
            log.clear();
            manager->displaySensorDetailsScreen(nullptr);
            // The second call must not make the screen again: it is prepared with built=0, while
            // the follow-up runs both times.
            manager->displaySensorDetailsScreen(nullptr);
            QCOMPARE(log, (QStringList{"make Sensor Details", "prepare Sensor Details built=1 device=none",
                                       "after Sensor Details", "prepare Sensor Details built=0 device=none",
                                       "after Sensor Details"}));
            QCOMPARE(manager->currentScreen()->getName(), QStringLiteral("Sensor Details"));
            // The manager is removed while its unit still exists; the unit is destroyed at the end
            // of this block.
            VNScreenManager::removeInstance(&unit);
        }
        setScreenKinds(nullptr);
    }

    // With "display.home_revert" ON a screen left alone returns home after
    // its inactivity time; otherwise it stays. (Last: the probe screen
    // stays in the stack.)
    void inactiveScreenRevertsHome()
    {
        // The last argument is the inactivity time, 40 ms, short enough to let the test see it run
        // out.
        auto* probe = new VNAbstractScreen(m_manager, QStringLiteral("Probe"), INVALID_SCREEN_INDEX, 40);
        setUnit(VNModel::GUI_CFG_HOME_REVERT, QStringLiteral("OFF"));
        m_manager->showScreenByName(QStringLiteral("Probe"));
        // Three times the inactivity time, so a revert would have happened by now if the setting
        // were ignored.
        QTest::qWait(120);
        QCOMPARE(m_manager->currentScreen(), probe);
        setUnit(VNModel::GUI_CFG_HOME_REVERT, G_ON);
        // Shown again because the setting is read when a screen is shown; the first showing took
        // place with the revert OFF.
        m_manager->showScreenByName(QStringLiteral("Probe"));
        QCOMPARE(m_manager->currentScreen(), probe);
        QTRY_COMPARE(m_manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        setUnit(VNModel::GUI_CFG_HOME_REVERT, QStringLiteral("OFF"));
    }
};

VN_TEST(tst_ScreenManager)
#include "tst_ScreenManager.moc"
