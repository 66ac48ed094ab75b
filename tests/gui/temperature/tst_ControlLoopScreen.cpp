// The control-loop screen on the sample unit: a set point typed for the
// stage's loop is read back over SCPI from a loopback client and the
// simulated stage settles on it with the heater in Auto while the heat field
// follows the heater; entries are clamped; manual heat is written; the sweep
// toggle runs and stops the set point; P, I and D are read-only under the
// PID table. Visiting the screen writes nothing; a unit without PID sensors
// offers nothing.
#include "testmain.h"
#include "../PanelInput.h"
#include "../SampleFixture.h"
#include "scpiclient.h"

#include "VNAPI.h"
#include "VNComboBox.h"
#include "VNControlLoopCfgScreen.h"
#include "VNHeaterController.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNProfileTable.h"
#include "VNScpiParser.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

using namespace VNGui;
using namespace paneltest;

namespace {

VNControlLoopCfgScreen* controlScreen(VNScreenManager* m)
{
    m->displayControlLoopCfgScreen();
    return qobject_cast<VNControlLoopCfgScreen*>(m->currentScreen());
}

} // namespace

class tst_ControlLoopScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void setPointHeldAndReadOverScpi()
    {
        PopupsOn on;
        SampleBench b;
        QVERIFY(b.loaded);
        b.tick(3);
        VNScreenManager* m = b.panel();
        tap(page0Control(m));
        auto* s = qobject_cast<VNControlLoopCfgScreen*>(m->currentScreen());
        QVERIFY(s);
        // First visit: the first PID sensor whose loop has a heater (the
        // thermocouple's, which also drives the valve); the stage is picked.
        QCOMPARE(s->sensorList()->currentText(), QStringLiteral("DB1.T1"));
        QCOMPARE(s->shownLoop(), b.loopOf(QStringLiteral("DB1.T1")));
        s->sensorList()->setCurrentValue(QStringLiteral("MB1.T1"));
        QCOMPARE(s->sensorList()->currentText(), QStringLiteral("MB1.T1"));
        VNModel::VNControlLoopCfg* loop = s->shownLoop();
        QVERIFY(loop);
        QCOMPARE(loop, b.loopOf(QStringLiteral("MB1.T1")));
        QCOMPARE(s->form().labelPID->text(), QStringLiteral("PID (H)"));
        QCOMPARE(s->form().btnHeatAuto->text(), QStringLiteral("Manual"));
        QVERIFY(!s->form().btnFlowAuto->isEnabled());
        // Both outputs manual: no sweep.
        QCOMPARE(s->form().btnSetKAuto->text(), QStringLiteral("Disabled"));
        QVERIFY(!s->form().btnSweepCfg->isEnabled());
        QVERIFY(screenShot(m, CONTROL_SCREEN_NAME, QStringLiteral("manual")));

        auto* plant = qobject_cast<VNModel::VNPIDSensor*>(b.device(QStringLiteral("MB1.T1")));
        const double start = plant->getUnfilteredSignal()->getValue();
        // The stage only heats, at most 80 K above where it started.
        const double target = 310;
        QVERIFY2(start > 250 && start < target, qPrintable(QString::number(start)));
        typeInto(s->setPointField(), QString::number(target));
        QCOMPARE(loop->getSetPoint()->getValue(), target);
        // The entry leaves no text cursor in the field.
        QTRY_VERIFY(m->focusWidget() != s->setPointField());
        QVERIFY(screenShot(m, CONTROL_SCREEN_NAME, QStringLiteral("set-point-typed")));

        // The set point is read back by a client on loopback.
        ScpiServer scpi;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, scpi.server.serverPort());
        QVERIFY(client.waitForConnected(3000));
        const QByteArray reply = vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:LOOP:TSET");
        QVERIFY2(reply.startsWith("STAT:DEV:MB1.T1:TEMP:LOOP:TSET:"), reply.constData());
        QString number = QString::fromLatin1(reply.mid(reply.lastIndexOf(':') + 1));
        number.remove(QRegularExpression(QStringLiteral("[A-Za-z]+$")));
        QCOMPARE(number.toDouble(), target);

        // Heater in Auto: the stage settles, the heat field follows the
        // heater's power after every pass.
        tap(s->form().btnHeatAuto);
        QCOMPARE(loop->getAttributes()->value(CL_HEATER_MODE), QStringLiteral("Auto"));
        QCOMPARE(s->form().btnHeatAuto->text(), QStringLiteral("Auto"));
        QCOMPARE(s->heatField()->styleSheet(), QStringLiteral("QLineEdit{color: red}"));
        QCOMPARE(s->form().btnSetKAuto->text(), QStringLiteral("Fixed"));
        auto* heater = qobject_cast<VNModel::VNHeaterController*>(loop->getHeater());
        QVERIFY(heater);
        // At the end of each pass the field shows the heater's power.
        int passes = 0, mismatches = 0;
        QMetaObject::Connection follow = connect(loop, &VNModel::VNControlLoopCfg::pidLoopEnd, this, [&] {
            ++passes;
            if (s->heatField()->text() != QString::number(heater->getPowerPercent(), 'f', 2))
                ++mismatches;
        });
        int within = 0;
        for (int pass = 0; pass < 2000 && within < 8; ++pass) {
            b.tick();
            within = std::fabs(plant->getUnfilteredSignal()->getValue() - target) < 0.5 ? within + 1 : 0;
        }
        disconnect(follow);
        QVERIFY2(within == 8, qPrintable(QString::number(plant->getUnfilteredSignal()->getValue())));
        QVERIFY(passes >= 8);
        QCOMPARE(mismatches, 0);
        QVERIFY(screenShot(m, CONTROL_SCREEN_NAME, QStringLiteral("auto")));

        // Typed past the range's top: clamped to it.
        typeInto(s->setPointField(), QStringLiteral("999"));
        QCOMPARE(loop->getSetPoint()->getValue(), loop->getSetPoint()->getMaximum());
        typeInto(s->setPointField(), QString::number(target));

        // The sweep toggle starts the set point's sweep and stops it; without
        // a sweep table nothing starts.
        tap(s->form().btnSetKAuto);
        QCOMPARE(s->form().btnSetKAuto->text(), QStringLiteral("Fixed"));
        QVERIFY(!s->form().btnSetKAuto->isChecked());
        b.dir.write(QStringLiteral("sweep_tables/ramp.swp"), QByteArray("R:300 1 0\n"));
        loop->getAttributes()->insert(CL_SWEEP_TABLE, QStringLiteral("ramp.swp"));
        tap(s->form().btnSetKAuto);
        QCOMPARE(loop->getAttributes()->value(CL_SWEEP_MODE), QStringLiteral("ON"));
        QCOMPARE(s->form().btnSetKAuto->text(), QStringLiteral("Sweep"));
        QVERIFY(!s->form().btnSweepCfg->isEnabled());
        QVERIFY(screenShot(m, CONTROL_SCREEN_NAME, QStringLiteral("sweep")));
        tap(s->form().btnSetKAuto);
        QCOMPARE(loop->getAttributes()->value(CL_SWEEP_MODE), QStringLiteral("OFF"));
        QCOMPARE(s->form().btnSetKAuto->text(), QStringLiteral("Fixed"));
        QVERIFY(s->form().btnSweepCfg->isEnabled());

        // Back to Manual: a typed heat is written, text set by the screen is not.
        tap(s->form().btnHeatAuto);
        QCOMPARE(loop->getAttributes()->value(CL_HEATER_MODE), QStringLiteral("Manual"));
        QCOMPARE(s->heatField()->styleSheet(), QStringLiteral("QLineEdit{color: #9898F8}"));
        typeInto(s->heatField(), QStringLiteral("40"));
        QCOMPARE(loop->getAttributes()->floatValue(CL_HEAT, false, 0), 40.0);
        typeInto(s->heatField(), QStringLiteral("250"));
        QCOMPARE(loop->getAttributes()->floatValue(CL_HEAT, false, 0), 100.0);

        // P, I and D come from the table under PID Auto.
        tap(s->form().btnPidAuto);
        QCOMPARE(s->form().btnPidAuto->text(), QStringLiteral("Auto"));
        for (VNLineEditWidget* f : {s->pField(), s->iField(), s->dField()}) {
            QVERIFY(f->isReadOnly());
            QCOMPARE(f->property("pidState").toString(), QStringLiteral("auto"));
        }
        QVERIFY(s->form().btnPIDTableEditor->isEnabled());
        const QString p = loop->getAttributes()->value(CL_P);
        tap(s->pField());
        QVERIFY(!openedKeyboard());
        QCOMPARE(loop->getAttributes()->value(CL_P), p);
        QVERIFY(screenShot(m, CONTROL_SCREEN_NAME, QStringLiteral("pid-auto")));
        tap(s->form().btnPIDTableEditor);
        QVERIFY(s->pidEditor()->isVisible());
        // Titled as a screen is; without a table file it says it has no rows.
        QCOMPARE(s->pidEditor()->getTitleLabel()->font().pointSize(), 14);
        QVERIFY(s->pidEditor()->getEmptyNote()->isVisible());
        QVERIFY(screenShot(m, CONTROL_SCREEN_NAME, QStringLiteral("pid-table")));
        s->pidEditor()->onClose();
        tap(s->form().btnPidAuto);
        QVERIFY(!s->pField()->isReadOnly());
        QVERIFY(!s->form().btnPIDTableEditor->isEnabled());
        tap(s->form().btnHome);
        QCOMPARE(m->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
    }

    // Showing the screen, filling it and leaving it by Home or by the
    // inactivity time-out write nothing.
    void visitsWriteNothing()
    {
        SampleBench b(QString(), QString(), QStringLiteral("display.home_revert=ON\n"));
        b.tick(3);
        VNScreenManager* m = b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNControlLoopCfgScreen* s = controlScreen(m);
        QVERIFY(s && s->shownLoop());
        tap(s->form().btnHome);
        s = controlScreen(m);
        QVERIFY(s->inactivityTimer()->isActive() || s->inactivityTimer()->interval() == DEFAULT_SCREEN_TIMEOUT);
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(m->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        const QMap<QString, QByteArray> after = b.snapshot();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // A unit without PID sensors: only "None", both rows disabled.
    void noPidSensors()
    {
        vntest::WorkDir dir;
        VNModel::VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        VNScreenManager* m = VNScreenManager::getInstance(&unit);
        VNControlLoopCfgScreen* s = controlScreen(m);
        QVERIFY(s);
        QCOMPARE(s->sensorList()->count(), 1);
        QCOMPARE(s->sensorList()->currentText(), QStringLiteral("None"));
        QVERIFY(!s->shownLoop());
        QCOMPARE(s->form().btnHeatAuto->text(), QStringLiteral("Disabled"));
        QCOMPARE(s->form().btnFlowAuto->text(), QStringLiteral("Disabled"));
        QCOMPARE(s->heatField()->text(), NOT_SET_TEXT);
        QVERIFY(!s->form().btnGasFlowCfg->isEnabled());
        QVERIFY(!s->form().btnSetKAuto->isEnabled());
        QVERIFY(!s->form().btnSweepCfg->isEnabled());
        VNScreenManager::removeInstance(&unit);
    }

private:
    static QPushButton* page0Control(VNScreenManager* m);
};

QPushButton* tst_ControlLoopScreen::page0Control(VNScreenManager* m)
{
    return m->getHomeInstance(0)->findChild<QPushButton*>(QStringLiteral("btnControl"));
}

VN_TEST(tst_ControlLoopScreen)
#include "tst_ControlLoopScreen.moc"
