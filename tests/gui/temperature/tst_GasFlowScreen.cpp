// The gas-flow screen on the sample unit given a stepper valve (DB4.G1 on
// DB1.T1's loop): opened from Control it shows the valve and the loop's target-heater
// table; visits write nothing; type and gearing ask for engineering mode;
// typed factors are clamped and written; a sensor without a valve is
// reported and the screen falls back to the valve's sensor; Reset reads
// "Resetting" while the valve homes.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNComboBox.h"
#include "VNControlLoopCfgScreen.h"
#include "VNGasFlowCfgScreen.h"
#include "VNGasFlowController.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"

#include <QPushButton>

using namespace VNGui;
using namespace paneltest;

namespace {

VNGasFlowCfgScreen* gasFromControl(SampleBench& b)
{
    VNScreenManager* m = b.panel();
    m->displayControlLoopCfgScreen();
    auto* control = qobject_cast<VNControlLoopCfgScreen*>(m->currentScreen());
    if (!control)
        return nullptr;
    control->sensorList()->setCurrentValue(QStringLiteral("DB1.T1"));
    if (!control->form().btnGasFlowCfg->isEnabled())
        return nullptr;
    tap(control->form().btnGasFlowCfg);
    return qobject_cast<VNGasFlowCfgScreen*>(m->currentScreen());
}

VNModel::VNGasFlowController* valve(SampleBench& b)
{
    return qobject_cast<VNModel::VNGasFlowController*>(b.device(QStringLiteral("DB4.G1")));
}

} // namespace

class tst_GasFlowScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // Opened from Control: every control shows the valve, the list the
    // loop's table; leaving by Home and by the time-out writes nothing.
    void showsTheValve()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        QVERIFY(valve(b));
        valve(b)->setAttribute(QStringLiteral("error_sensitivity"), QStringLiteral("7"), false);
        valve(b)->setAttribute(QStringLiteral("valve_gearing"), QStringLiteral("3"), false);
        b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNGasFlowCfgScreen* s = gasFromControl(b);
        QVERIFY(s);
        QCOMPARE(s->shownValve(), valve(b));
        QCOMPARE(s->sensorList()->currentText(), QStringLiteral("DB1.T1"));
        QCOMPARE(s->typeList()->currentText(), QStringLiteral("None"));
        QCOMPARE(s->gearingList()->currentText(), QStringLiteral("3"));
        QCOMPARE(s->tesBox()->value(), 7);
        QCOMPARE(s->gfsfField()->text(), QStringLiteral("50"));
        QCOMPARE(s->httList()->currentText(), QStringLiteral("Stage.htt"));
        QVERIFY(!s->form().btnMode->isVisible());
        QVERIFY(screenShot(b.manager, GAS_SCREEN_NAME, QStringLiteral("valve")));
        tap(s->form().btnHome);
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        b.manager->displayGasFlowCfgScreen(b.device(QStringLiteral("DB1.T1")));
        QVERIFY(!s->form().btnMode->isVisible());
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        // The two attributes set above are not in the files: nothing was
        // saved by the visits.
        const QMap<QString, QByteArray> after = b.snapshot();
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // A stored table the folder lacks is shown as it stands and kept.
    void unknownTableKept()
    {
        SampleBench b(QString(), QString(), QString(), [](const QString& dir) {
            QFile control(dir + QStringLiteral("/model_cfg/dev_cfg/card_1/control_1"));
            QByteArray text = control.open(QIODevice::ReadOnly) ? control.readAll() : QByteArray();
            control.close();
            QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
            control.write(text.replace("Stage.htt", "Gone.htt"));
        });
        VNGasFlowCfgScreen* s = gasFromControl(b);
        QVERIFY(s);
        QCOMPARE(s->httList()->currentText(), QStringLiteral("Gone.htt"));
        tap(s->form().btnHome);
        QCOMPARE(b.loopOf(QStringLiteral("DB1.T1"))->getAttributes()->value(CL_THT_FILE), QStringLiteral("Gone.htt"));
    }

    // Type and gearing (access level 3) open only in engineering mode
    // ("on" is not "ON"); the picked type is written at once and saved on
    // leaving.
    void engineeringGate_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("OFF") << "OFF" << false;
        QTest::newRow("on") << "on" << false;
        QTest::newRow("ON") << "ON" << true;
    }
    void engineeringGate()
    {
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        Answerer answers;
        PopupsOn on;
        EngMode eng(mode);
        SampleBench b;
        VNGasFlowCfgScreen* s = gasFromControl(b);
        QVERIFY(s);
        Pick pick(QStringLiteral("VTI"));
        tap(s->typeList());
        if (!opens) {
            QTRY_VERIFY(answers.saw(QStringLiteral("WARNING!")));
            QVERIFY(!pick.shown());
            QCOMPARE(valve(b)->getAttributes()->value(QStringLiteral("type")), QStringLiteral("None"));
            return;
        }
        QVERIFY(pick.shown());
        QCOMPARE(pick.entries(), VNModel::VNGasFlowController::gasFlowTypes());
        QCOMPARE(valve(b)->getAttributes()->value(QStringLiteral("type")), QStringLiteral("VTI"));
        QVERIFY(screenShot(b.manager, GAS_SCREEN_NAME, QStringLiteral("vti")));
        tap(s->form().btnControl);
        QCOMPARE(b.manager->currentScreen()->getName(), CONTROL_SCREEN_NAME);
        QFile saved(valve(b)->getDeviceFile());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("type=VTI"));
    }

    // Typed factors as the keyboard delivers them: clamped into range and
    // written to the valve.
    void typedFactors()
    {
        PopupsOn on;
        SampleBench b;
        VNGasFlowCfgScreen* s = gasFromControl(b);
        QVERIFY(s);
        VNModel::VNAttributes* a = valve(b)->getAttributes();
        tap(s->tesBox()->editor());
        QTRY_VERIFY(VNKeyboardWidget::instance() && VNKeyboardWidget::instance()->isVisible());
        VNKeyboardWidget::closeKeyboard();
        s->tesBox()->setCurrentValue(25);
        QCOMPARE(a->value(QStringLiteral("error_sensitivity")), QStringLiteral("20"));
        s->tvesBox()->setCurrentValue(4);
        QCOMPARE(a->value(QStringLiteral("voltage_error_sensitivity")), QStringLiteral("4"));
        s->minFlowBox()->setCurrentValue(80);
        QCOMPARE(a->floatValue(QStringLiteral("min_value"), false, 0), 50.0);
        tap(s->gfsfField());
        QTRY_VERIFY(VNKeyboardWidget::instance() && VNKeyboardWidget::instance()->isVisible());
        QCOMPARE(VNKeyboardWidget::instance()->mode(), int(VNKeyboardWidget::MODE_NUMERIC));
        QCOMPARE(VNKeyboardWidget::instance()->decimals(), 0);
        VNKeyboardWidget::closeKeyboard();
        s->gfsfField()->setCurrentValue(120, 0);
        QCOMPARE(a->floatValue(QStringLiteral("scaling"), false, 0), 99.0);
        QCOMPARE(valve(b)->getGFSF(), 99.0f);
    }

    // A sensor whose loop has no valve is reported; the screen then shows
    // the first sensor with a gas flow. "None" does the same silently.
    void sensorWithoutValve()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        VNGasFlowCfgScreen* s = gasFromControl(b);
        QVERIFY(s);
        s->sensorList()->setCurrentValue(QStringLiteral("MB1.T1"));
        QTRY_VERIFY(answers.saw(QStringLiteral("Invalid Sensor | No Gasflow associated with selected device.")));
        QCOMPARE(s->sensorList()->currentText(), QStringLiteral("DB1.T1"));
        QCOMPARE(s->shownValve(), valve(b));
        s->sensorList()->setCurrentValue(QStringLiteral("None"));
        QCOMPARE(s->sensorList()->currentText(), QStringLiteral("DB1.T1"));
        QCOMPARE(s->shownValve(), valve(b));
    }

    // Without any valve the controls show the defaults.
    void noValve()
    {
        SampleBench b(QString(), QString(), QString(), removeValve);
        b.panel()->displayGasFlowCfgScreen(nullptr);
        auto* s = qobject_cast<VNGasFlowCfgScreen*>(b.manager->currentScreen());
        QVERIFY(s);
        QVERIFY(!s->shownValve());
        QCOMPARE(s->typeList()->currentText(), QStringLiteral("None"));
        QCOMPARE(s->gearingList()->currentText(), QStringLiteral("0"));
        QCOMPARE(s->tesBox()->value(), 0);
        QVERIFY(screenShot(b.manager, GAS_SCREEN_NAME, QStringLiteral("no-valve")));
    }

    // Reset homes the valve; the button reads "Resetting" while bit 1 of
    // the valve's status is set.
    void resetShowsHoming()
    {
        SampleBench b;
        VNGasFlowCfgScreen* s = gasFromControl(b);
        QVERIFY(s);
        QCOMPARE(s->resetTimer()->interval(), GAS_RESET_INTERVAL_MS);
        tap(s->form().btnReset);
        // The card reports homing in its status word.
        b.dir.write(QStringLiteral("hardware/atmel_spi.1/spi1.5/status"), QStringLiteral("2"));
        QMetaObject::invokeMethod(s->resetTimer(), "timeout");
        QCOMPARE(s->form().btnReset->text(), QStringLiteral("Resetting"));
        QVERIFY(screenShot(b.manager, GAS_SCREEN_NAME, QStringLiteral("resetting")));
        b.dir.write(QStringLiteral("hardware/atmel_spi.1/spi1.5/status"), QStringLiteral("0"));
        QMetaObject::invokeMethod(s->resetTimer(), "timeout");
        QCOMPARE(s->form().btnReset->text(), QStringLiteral("Reset"));
    }
};

VN_TEST(tst_GasFlowScreen)
#include "tst_GasFlowScreen.moc"
