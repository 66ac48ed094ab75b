// The level-meter screen on the sample's DB5.L1: Slow/Fast reaches the
// card's repeat period at once; a refill output on a digital I/O card is
// offered and survives a visit; a typed pre-pulse duration goes to both
// pulse attributes on leaving, and an entry outside the attribute's range
// is refused at once.
#include "testmain.h"
#include "../PanelInput.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNComboBox.h"
#include "VNLevelSensorDetailsScreen.h"
#include "VNLineEditWidget.h"

#include <QPushButton>
#include <QTabWidget>

using namespace VNGui;
using namespace paneltest;

namespace {

const QString LEVEL = QStringLiteral("DB5.L1");
const QString REPEAT_PERIOD = QStringLiteral("hardware/atmel_spi.1/spi1.6/meas_period");

VNLevelSensorDetailsScreen* showLevel(SampleBench& b)
{
    VNScreenManager* m = b.panel();
    m->displaySpecialDeviceCfgScreen(b.device(LEVEL));
    return qobject_cast<VNLevelSensorDetailsScreen*>(m->currentScreen());
}

QString attribute(SampleBench& b, const QString& key)
{
    return b.device(LEVEL)->getAttributes()->value(key);
}

} // namespace

class tst_LevelMeterScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // Both tabs show the sensor's values; Slow/Fast writes the card's
    // repeat period at once and shows only on the helium tab; leaving keeps
    // the choice.
    void slowFastAtOnce()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        VNLevelSensorDetailsScreen* s = showLevel(b);
        QVERIFY(s);
        QCOMPARE(s->field(VNLevelSensorDetailsScreen::MIN_RESISTANCE)->text(), QStringLiteral("60"));
        QCOMPARE(s->field(VNLevelSensorDetailsScreen::MAX_FREQUENCY)->text(), QStringLiteral("1000"));
        QCOMPARE(s->form().labels[VNLevelSensorDetailsScreen::MIN_RESISTANCE]->text(),
                 QStringLiteral("Resistance at\n0% (\u03a9)"));
        QCOMPARE(s->form().btnToggle->text(), QStringLiteral("Slow"));
        QVERIFY(!s->form().btnSensorAdj->isVisible());
        QVERIFY(screenShot(b.manager, LEVEL_SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("helium")));
        const QString slow = b.dir.read(REPEAT_PERIOD).trimmed();

        tap(s->form().btnToggle);
        QCOMPARE(s->form().btnToggle->text(), QStringLiteral("Fast"));
        QCOMPARE(b.device(LEVEL)->getAttributeValue(LEVEL_METER_REPEAT_PERIOD_SLOW), 0.0);
        const QString fast = b.dir.read(REPEAT_PERIOD).trimmed();
        QVERIFY2(fast != slow && fast.toDouble() < slow.toDouble(), qPrintable(slow + QLatin1String(" / ") + fast));

        s->form().tabWidget->setCurrentIndex(1);
        QVERIFY(!s->form().btnToggle->isVisible());
        QVERIFY(screenShot(b.manager, LEVEL_SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("nitrogen")));
        s->form().tabWidget->setCurrentIndex(0);
        QVERIFY(s->form().btnToggle->isVisible());
        tap(s->form().btnHome);
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);

        // Shown again: Fast.
        s = showLevel(b);
        QCOMPARE(s->form().btnToggle->text(), QStringLiteral("Fast"));
        QVERIFY(s->form().btnToggle->isChecked());
    }

    // The refill output may be any output pin of the unit's I/O devices: a
    // stored digital I/O output is listed, selected, and kept by a visit; a
    // picked output is written on leaving.
    void refillOnDigitalOutput()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        QVERIFY(b.device(QStringLiteral("DB6.D1")));
        QVERIFY(b.device(LEVEL)->setAttribute(LEVEL_METER_NITROGEN_REFILL, QStringLiteral("DB6.D1.O1"), false) > 0);
        QVERIFY(b.device(LEVEL)->saveToFile());
        b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNLevelSensorDetailsScreen* s = showLevel(b);
        QVERIFY(s);
        const QStringList entries = s->refillList()->entries();
        QCOMPARE(entries.value(0), QStringLiteral("None"));
        QVERIFY2(entries.contains(QStringLiteral("DB6.D1.O0")) && entries.contains(QStringLiteral("DB4.G1.O0")),
                 qPrintable(entries.join(QLatin1Char(','))));
        QCOMPARE(s->refillList()->currentText(), QStringLiteral("DB6.D1.O1"));
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(attribute(b, LEVEL_METER_NITROGEN_REFILL), QStringLiteral("DB6.D1.O1"));
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());

        s = showLevel(b);
        s->form().tabWidget->setCurrentIndex(1);
        {
            Pick pick(QStringLiteral("DB6.D1.O3"));
            tap(s->refillList());
            QTRY_VERIFY(pick.shown());
        }
        tap(s->form().btnHome);
        QCOMPARE(attribute(b, LEVEL_METER_NITROGEN_REFILL), QStringLiteral("DB6.D1.O3"));
        QVERIFY(b.dir.read(QStringLiteral("model_cfg/dev_cfg/card_5/sensor_1")).contains(QLatin1String("DB6.D1.O3")));
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(QLatin1Char('\n'))));
    }

    // The pre-pulse duration typed: taken at once when both attributes it
    // goes to hold it, written to both on leaving; an entry outside their
    // ranges is refused at once and nothing is written.
    void prePulseDuration_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("taken") << "5" << "5";
        QTest::newRow("above-6553") << "7000" << "0";
    }
    void prePulseDuration()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        VNLevelSensorDetailsScreen* s = showLevel(b);
        QVERIFY(s);
        const QMap<QString, QByteArray> before = b.snapshot();
        VNLineEditWidget* field = s->field(VNLevelSensorDetailsScreen::PRE_PULSE_DURATION);
        typeInto(field, typed);
        const bool refused = stored != typed;
        if (refused) {
            QTRY_VERIFY(answers.saw(QStringLiteral("Invalid Value Entered")));
            QVERIFY2(answers.saw(QStringLiteral("7000")), qPrintable(answers.seen.join(QLatin1Char('\n'))));
            QCOMPARE(field->text(), QStringLiteral("0"));
        } else {
            QCOMPARE(field->text().toDouble(), typed.toDouble());
        }
        // Nothing is written before the screen is left.
        QCOMPARE(attribute(b, LEVEL_METER_PRE_DURATION), QStringLiteral("0"));
        tap(s->form().btnHome);
        QCOMPARE(attribute(b, LEVEL_METER_PRE_DURATION), stored);
        QCOMPARE(attribute(b, LEVEL_METER_MEASURE_DELAY), stored);
        QCOMPARE(changedFiles(before, b.snapshot()).isEmpty(), refused);
    }
};

VN_TEST(tst_LevelMeterScreen)
#include "tst_LevelMeterScreen.moc"
