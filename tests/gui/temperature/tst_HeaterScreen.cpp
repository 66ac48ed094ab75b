// The heater screen on the sample unit: the tiles show the unit's heaters
// and showing them writes nothing; typed limits are clamped and written, a
// rejected nickname is never stored; Auto Configure asks for engineering
// mode and measures on a worker under the overlay; the gas jet's
// heater-driven flow calibrates its flow scale.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"
#include "VNHeaterCfgScreen.h"
#include "VNHeaterControlledGasFlow.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <cmath>

using namespace VNGui;
using namespace paneltest;

namespace {

VNHeaterCfgScreen* heaterScreen(VNScreenManager* m)
{
    m->displayHeaterCfgScreen();
    return qobject_cast<VNHeaterCfgScreen*>(m->currentScreen());
}

} // namespace

class tst_HeaterScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase()
    {
        m_style.reset();
        VNHeaterCfgScreen::setMeasurer(nullptr);
    }

    // The sample's heaters fill the first tiles, the others read "No
    // Device"; visiting and leaving by Home and by the time-out write
    // nothing.
    void tilesAndVisits()
    {
        SampleBench b(QString(), QString(), QStringLiteral("display.home_revert=ON\n"));
        b.tick(2);
        VNScreenManager* m = b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNHeaterCfgScreen* s = heaterScreen(m);
        QVERIFY(s);
        VNHeaterSummaryWidget* first = s->tiles().first();
        QVERIFY(first->heater());
        QCOMPARE(first->uidLabel()->text(), first->heater()->getUID(true));
        QCOMPARE(first->nickNameField()->text(), first->heater()->getNickname(false));
        QCOMPARE(first->voltLimitField()->text(),
                 QString::number(first->heater()->getVoltageSignal()->getMaximum(), 'g', 6));
        QCOMPARE(s->tiles().last()->uidLabel()->text(), QStringLiteral("No Device"));
        // Each heater's power in its signal's own format.
        for (VNHeaterSummaryWidget* tile : s->tiles())
            if (tile->heater() && tile->heater()->getPowerSignal())
                QCOMPARE(tile->powerLabel()->text(), tile->heater()->getPowerSignal()->toString());
        QVERIFY(!first->flowField()->isVisibleTo(first));
        QVERIFY(!s->form().btnAutoConfig->isVisibleTo(s));
        QVERIFY(screenShot(m, HEATER_SCREEN_NAME, QStringLiteral("tiles")));
        tap(s->form().btnHome);
        s = heaterScreen(m);
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(m->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        const QMap<QString, QByteArray> after = b.snapshot();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // Values as the keyboard delivers them: clamped into the limit's range
    // and written; a nickname the field rejects ("42") is never stored.
    void typedValues()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        VNHeaterCfgScreen* s = heaterScreen(b.panel());
        VNHeaterSummaryWidget* tile = s->tiles().first();
        VNModel::VNHeaterController* heater = tile->heater();
        QVERIFY(heater);
        VNModel::VNValue* limit = heater->getAttributes()->getAttribute(HEATER_MAX_VOLTAGE_LIMIT);
        QVERIFY(limit);
        tap(tile->voltLimitField());
        QTRY_VERIFY(VNKeyboardWidget::instance() && VNKeyboardWidget::instance()->isVisible());
        VNKeyboardWidget::closeKeyboard();
        tile->voltLimitField()->setCurrentValue(20.0, 2);
        QCOMPARE(heater->getAttributes()->floatValue(HEATER_MAX_VOLTAGE_LIMIT, false, 0), 20.0);
        tile->voltLimitField()->setCurrentValue(limit->getMaximum() + 500, 2);
        QCOMPARE(heater->getAttributes()->floatValue(HEATER_MAX_VOLTAGE_LIMIT, false, 0), limit->getMaximum());

        const QString name = heater->getNickname(false);
        tile->nickNameField()->setCurrentValue(QStringLiteral("42"));
        QCOMPARE(heater->getNickname(false), name);
        QCOMPARE(tile->nickNameField()->text(), name);
        QTRY_VERIFY(answers.saw(QStringLiteral("Input Error")));
        tile->nickNameField()->setCurrentValue(QStringLiteral("Stage heater"));
        QCOMPARE(heater->getNickname(false), QStringLiteral("Stage heater"));
        tap(s->form().btnHome);
        QFile saved(heater->getDeviceFile());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("Stage heater"));
    }

    // Auto Configure: refused unless "general.eng_mode" is exactly "ON";
    // then every heater is measured on a worker under the overlay and a
    // failure is reported per heater.
    void autoConfigure_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("runs");
        QTest::newRow("OFF") << "OFF" << false;
        QTest::newRow("on") << "on" << false;
        QTest::newRow("ON") << "ON" << true;
    }
    void autoConfigure()
    {
        QFETCH(QString, mode);
        QFETCH(bool, runs);
        Answerer answers;
        PopupsOn on;
        EngMode eng(mode);
        SampleBench b;
        VNScreenManager* m = b.panel();
        VNHeaterCfgScreen* s = heaterScreen(m);
        QCOMPARE(s->form().btnAutoConfig->isVisibleTo(s), runs);
        std::atomic<int> measured{0};
        std::atomic<bool> release{false};
        VNHeaterCfgScreen::setMeasurer([&](VNModel::VNHeaterController*) {
            while (!release.load())
                QThread::msleep(2);
            ++measured;
            return false;
        });
        QMetaObject::invokeMethod(s, "onBtnAutoConfigureClicked");
        if (!runs) {
            QTRY_VERIFY(answers.saw(QStringLiteral("WARNING!")));
            QVERIFY(!s->isConfiguring());
            QCOMPARE(measured.load(), 0);
            return;
        }
        QTRY_VERIFY(s->isConfiguring());
        // The panel goes on meanwhile.
        auto* overlay = m->findChild<QLabel*>(QStringLiteral("busyProgressLabel"));
        QTRY_VERIFY(overlay && overlay->isVisible());
        QVERIFY(screenShot(m, HEATER_SCREEN_NAME, QStringLiteral("auto-configure")));
        release = true;
        QTRY_VERIFY(!s->isConfiguring());
        QVERIFY(measured.load() >= 1);
        QTRY_VERIFY(answers.saw(QStringLiteral("Unable to configure Heater")));
        VNHeaterCfgScreen::setMeasurer(nullptr);
    }

    // A tile's Calibrate against a card that never shows its calibration
    // running (the sample's cards stay in mode 0): reported as failed, never
    // as done.
    void tileCalibrationNeverStarted()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        VNScreenManager* m = b.panel();
        VNHeaterCfgScreen* s = heaterScreen(m);
        QVERIFY(s);
        VNHeaterSummaryWidget* first = s->tiles().first();
        QVERIFY(first->heater());
        QVERIFY(!first->heater()->calibrationActive());
        VNHeaterSummaryWidget::setCalibrationWaitMs(1);
        first->calibrateHeater();
        VNHeaterSummaryWidget::setCalibrationWaitMs(0);
        QTRY_VERIFY2(answers.saw(QStringLiteral("Calibration did not start (") + first->heater()->getUID(true) +
                                 QLatin1Char(')')),
                     qPrintable(answers.seen.join(QLatin1Char('|'))));
    }

    // The gas jet's heater-driven flow: a flow of 3 at the present power P
    // gives the scale 3 / (60 P), saved at once; at 0 W nothing changes.
    void flowCalibration()
    {
        SampleBench b(QStringLiteral("Drovane"));
        QVERIFY(b.loaded);
        VNHeaterCfgScreen* s = heaterScreen(b.panel());
        VNHeaterSummaryWidget* flowTile = nullptr;
        for (VNHeaterSummaryWidget* t : s->tiles())
            if (qobject_cast<VNModel::VNHeaterControlledGasFlow*>(t->heater()))
                flowTile = t;
        QVERIFY(flowTile);
        QVERIFY(flowTile->flowField()->isVisibleTo(flowTile));
        QCOMPARE(flowTile->flowField()->text(), QStringLiteral("flow"));
        VNModel::VNHeaterController* heater = flowTile->heater();
        VNModel::VNAbstractSignal* power = heater->getPowerSignal();
        QVERIFY(power);
        const QString before = heater->getAttributes()->value(HEATER_GAS_FLOW_SCALE);
        power->updateValue(0);
        flowTile->flowField()->setCurrentValue(3.0, 2);
        QCOMPARE(heater->getAttributes()->value(HEATER_GAS_FLOW_SCALE), before);
        heater->setPercentage(25);
        QVERIFY(b.tickUntil([power] { return power->getValue() > 0; }));
        const double watts = power->getValue();
        QVERIFY(watts > 0);
        flowTile->flowField()->setCurrentValue(3.0, 2);
        const double scale = heater->getAttributes()->floatValue(HEATER_GAS_FLOW_SCALE, false, 0);
        QVERIFY2(std::fabs(scale - 3.0 / (watts * 60.0)) < 1e-6 * scale, qPrintable(QString::number(scale)));
        QFile saved(heater->getDeviceFile());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains(HEATER_GAS_FLOW_SCALE.toUtf8() + "="));
        // The power in its signal's own format.
        QCOMPARE(flowTile->powerLabel()->text(), power->toString());
        QVERIFY(screenShot(b.manager, HEATER_SCREEN_NAME, QStringLiteral("gas-jet")));
    }
};

VN_TEST(tst_HeaterScreen)
#include "tst_HeaterScreen.moc"
