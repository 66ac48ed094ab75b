// Every screen of the sample unit and its systems, each tab of it, read as
// a technician reads the panel: no text wider or taller than its widget, no
// widget outside the 480 x 272 panel or sticking out of its parent, and
// every button, tab, field and row at least about a finger wide. The popups
// the screens open (keyboards, pickers, messages, questions) the same way.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenWalk.h"
#include "layoutaudit.h"
#include "paneltestkit.h"

#include "VNComboBoxDialog.h"
#include "VNIOController.h"
#include "VNLevelMeterSensor.h"
#include "VNSensor.h"
#include "VNSettingsScreen.h"
#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"

#include <QTimer>

#include <QStackedWidget>
#include <QTabWidget>

using namespace VNGui;
using namespace paneltest;

class tst_PanelLayout : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void everyScreenFits_data()
    {
        QTest::addColumn<QString>("system");
        QTest::newRow("temperature") << QString();
        QTest::newRow("gas-jet") << QStringLiteral("Drovane");
        QTest::newRow("helium-3") << QStringLiteral("Brisel");
        QTest::newRow("dilution") << QStringLiteral("MorvelHe3");
    }
    void everyScreenFits()
    {
        QFETCH(QString, system);
        SampleBench b(system);
        QVERIFY(b.loaded);
        b.tick(2);
        VNScreenManager* m = b.panel();
        QStringList problems = auditAllScreens(m);
        // The screens made on first use, for the devices of the unit.
        auto audit = [&] {
            if (VNAbstractScreen* s = m->currentScreen())
                problems << auditScreen(m, s);
        };
        for (const auto& d : b.unit->getDevices()) {
            if (!d)
                continue;
            if (qobject_cast<VNModel::VNPIDSensor*>(d.data()))
                m->displaySensorDetailsScreen(d);
            else if (qobject_cast<VNModel::VNLevelMeterSensor*>(d.data()))
                m->displayLevelSensorDetailsScreen(d);
            else if (qobject_cast<VNModel::VNIOController*>(d.data()))
                m->displayDigitalIODetailsScreen(d);
            else
                continue;
            audit();
        }
        m->displayPairingScreen();
        audit();
        // The gas-flow configuration (its spin boxes), as a loop with a gas
        // flow opens it.
        for (const auto& d : b.unit->getDevices())
            if (auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(d.data());
                sensor && sensor->getControlLoop() && sensor->getGasFlow()) {
                m->displayGasFlowCfgScreen(sensor);
                audit();
                break;
            }
        if (system == QLatin1String("Brisel")) {
            m->displayBriselCfgScreen();
            audit();
        }
        problems.removeDuplicates();
        // Each on its own line: the failure message alone is cut short.
        for (const QString& p : std::as_const(problems))
            qWarning("%s", qPrintable(p));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The home pages under remote lock, the upper area covered (remote mode
    // with the lock on) and the whole screen (the lock command): the cover
    // shades them, and every reading reads beside its words, on a page whose
    // six tiles all show a reading as on the sample's.
    void lockedHomesRead_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("channels");
        QTest::newRow("sample") << QString() << QString();
        QTest::newRow("six readings")
            << QString()
            << QStringLiteral("channel.2=DB3.P1.Pressure\nchannel.3=DB1.T1.Temperature\nchannel.4=DB5.L1.He Level\n"
                              "channel.5=MB0.H1.Percentage\n");
        QTest::newRow("gas-jet") << QStringLiteral("Drovane") << QString();
    }
    void lockedHomesRead()
    {
        QFETCH(QString, system);
        QFETCH(QString, channels);
        SampleBench b(system, QString(), channels);
        QVERIFY(b.loaded);
        b.tick(2);
        VNScreenManager* m = b.panel();
        VNSettingsScreen* settings = m->getSettingsInstance();
        QVERIFY(settings);
        b.unit->setAttribute(VNModel::COMMS_LOCK, G_ON);
        settings->enterRemoteMode();
        QStringList problems;
        for (bool full : {false, true}) {
            if (full)
                emit b.unit->screenLock(true);
            for (int i = 0; i < 3; ++i) {
                m->displayHomeScreen(HOME_SCREEN_NAMES[i], true);
                VNAbstractScreen* home = m->currentScreen();
                QVERIFY(home && home->remoteCover()->isVisibleTo(home));
                b.tick(1);
                const QString where = home->getName() + (full ? QStringLiteral(" locked full") : QStringLiteral(" locked"));
                problems << auditPlace(m, where);
                shot(QStringLiteral("layout-") + slug(where + QLatin1Char(' ') + QTest::currentDataTag()), {m});
            }
        }
        b.unit->setAttribute(VNModel::COMMS_LOCK, G_OFF);
        emit b.unit->screenLock(false);
        settings->exitRemoteMode(false);
        for (const QString& p : std::as_const(problems))
            qWarning("%s", qPrintable(p));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The popups the screens open, read the same way: the keyboards (text
    // and numbers), a picker with a long list, and the message and question
    // dialogs with a long text, each over the panel that asked for it.
    void everyPopupFits()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        m->move(0, 0);
        PopupsOn popups;
        QStringList problems;
        const QPoint panel = m->mapToGlobal(QPoint(0, 0));
        auto audit = [&](const QString& where, QWidget* popup) {
            QCoreApplication::processEvents();
            const QStringList found = layoutProblems(popup, panel);
            for (const QString& p : found)
                problems << where + QStringLiteral(": ") + p;
            shot(QStringLiteral("layout-popup-") + slug(where), {m, popup});
        };
        // A modal popup is looked at once it shows, then answered.
        auto whileShown = [&](const QString& where, auto findPopup, auto answer) {
            QTimer::singleShot(0, [&, where, findPopup, answer] {
                QWidget* popup = findPopup();
                if (!popup) {
                    problems << where + QStringLiteral(": did not show");
                    return;
                }
                if (!QTest::qWaitForWindowExposed(popup))
                    problems << where + QStringLiteral(": never exposed");
                audit(where, popup);
                answer();
            });
        };

        VNLineEdit text(m, LINE_EDIT_TEXT);
        VNKeyboardWidget* keyboard = VNKeyboardWidget::getAlphaNumericKeyboard(m, &text, true);
        keyboard->setVisible(true);
        audit(QStringLiteral("keyboard capitals"), keyboard);
        keyboard->onKeyClicked(KEY_CAPS);
        audit(QStringLiteral("keyboard lower case"), keyboard);
        VNKeyboardWidget::closeKeyboard();
        VNLineEdit number(m, LINE_EDIT_TEXT);
        keyboard = VNKeyboardWidget::getNumericKeyboard(m, &number, QStringLiteral("#000.00"), 2, false);
        keyboard->setVisible(true);
        audit(QStringLiteral("numeric keyboard"), keyboard);
        VNKeyboardWidget::closeKeyboard();

        QStringList items;
        for (int i = 1; i <= 20; ++i)
            items << QStringLiteral("Calibration curve %1").arg(i);
        VNComboBoxDialog* picker = VNComboBoxDialog::getStringComboBox(m, QStringLiteral("Select Calibration"), items,
                                                                       items.first(), false,
                                                                       QAbstractItemView::SingleSelection);
        whileShown(QStringLiteral("picker"), [] { return VNComboBoxDialog::instance(); },
                   [picker] { picker->reject(); });
        picker->exec();

        const QString message = QStringLiteral("The sensor's calibration file could not be read.\n"
                                               "Check the file on the USB stick and load it again.");
        whileShown(QStringLiteral("error message"), [] { return VNErrorDialog::instance(); },
                   [] { VNErrorDialog::closeDialog(); });
        VNErrorDialog::displayErrorMessage(m, QStringLiteral("Calibration Error"), message);
        whileShown(QStringLiteral("question"), [] { return VNConfirmDialog::instance(false); },
                   [] { VNConfirmDialog::closeDialog(); });
        VNConfirmDialog::displayYesNoMessage(m, QStringLiteral("Save Settings"), message);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

VN_TEST(tst_PanelLayout)
#include "tst_PanelLayout.moc"
