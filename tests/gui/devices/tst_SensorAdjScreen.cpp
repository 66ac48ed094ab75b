// The trim screen on the sample's PT100 thermometer MB1.T1, its card
// reading set by the test (the stage's heater unpaired, so the plant holds
// still): two reference points give the composed scale and offset, Save
// writes them and the reading follows, and a SCPI client reads the new
// scale; points that give no usable line are refused and change nothing;
// Home with unsaved boxes asks, the time-out leaves without writing; a
// level meter's trim is not written.
#include "testmain.h"
#include "../CardFixture.h"
#include "../PanelInput.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"
#include "scpiclient.h"

#include "VNLineEditWidget.h"
#include "VNSensorAdjScreen.h"
#include "VNSensorDetailsScreen.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

using namespace VNGui;
using namespace paneltest;

namespace {

const QString CARD_READING = QStringLiteral("hardware/atmel_spi.1/spi1.1/temp_param");
const QString UID = QStringLiteral("MB1.T1");

// The sample with the stage's heater unpaired: MB1.T1 reads what its card
// file says.
void unpairStage(const QString& dir)
{
    writeInCopy(dir, QStringLiteral("model_cfg/dev_cfg/motherboard/control_1"), "p=20\ni=0.1\nd=0\n");
}

// The card reads ohms; enough passes to fill the reading filters.
void cardReads(SampleBench& b, double ohms)
{
    b.dir.write(CARD_READING, cardLine(ohms).toLatin1());
    b.tick(10);
}

double rawTemperature(SampleBench& b)
{
    VNModel::VNAbstractSignal* raw = b.device(UID)->getSignalByName(QStringLiteral("Raw Temperature"));
    return raw ? raw->getScaledValue() : qQNaN();
}

// From the sensor details screen's "Cal Adj".
VNSensorAdjScreen* openTrim(SampleBench& b)
{
    VNScreenManager* m = b.panel();
    m->displaySensorDetailsScreen(b.device(UID));
    auto* details = qobject_cast<VNSensorDetailsScreen*>(m->currentScreen());
    if (!details)
        return nullptr;
    tap(details->form().btnSensorAdj);
    return qobject_cast<VNSensorAdjScreen*>(m->currentScreen());
}

void calculateAt(VNSensorAdjScreen* s, const QString& reference)
{
    typeInto(s->referenceBox()->editor(), reference);
    QCOMPARE(s->referenceBox()->value(), reference.toDouble());
    tap(s->form().btnCalculate);
}

} // namespace

class tst_SensorAdjScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // 77 K at 30 ohms, then 300 K at 110 ohms: the boxes take the line
    // through both points, Save writes it, the readings at those two card
    // values become 77 and 300 K, and a SCPI client reads the new scale.
    void trimFromTwoPoints()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(), unpairStage);
        QVERIFY(b.loaded);
        // A trim within the sensor's range: references a little above
        // what the curve gives.
        cardReads(b, 110.0);
        const double high = rawTemperature(b) + 0.5;
        cardReads(b, 30.0);
        const double low = rawTemperature(b) + 0.2;
        VNSensorAdjScreen* s = openTrim(b);
        QVERIFY(s);
        QCOMPARE(s->form().type3->text(), QStringLiteral("Actual T"));
        QCOMPARE(s->form().type->text(), QStringLiteral("Temp"));
        QCOMPARE(s->scaleBox()->value(), 1.0);
        QCOMPARE(s->offsetBox()->value(), 0.0);
        QCOMPARE(s->scaleBox()->minimum(), 0.5);
        QCOMPARE(s->offsetBox()->maximum(), 1.0);
        QVERIFY(s->isSaved());

        calculateAt(s, QString::number(low, 'f', 3));
        QCOMPARE(s->scaleBox()->value(), 1.0);
        QVERIFY(s->isSaved());
        QVERIFY(s->form().adjustedRef->text().startsWith(QString::number(int(low))));
        QVERIFY(!s->form().measuredRef->text().isEmpty());
        QVERIFY(screenShot(b.manager, SENSOR_ADJ_SCREEN_NAME, QStringLiteral("first-point")));

        cardReads(b, 110.0);
        calculateAt(s, QString::number(high, 'f', 3));
        QVERIFY(!s->isSaved());
        QVERIFY(s->scaleBox()->value() != 1.0);
        QVERIFY(s->form().adjustedRef->text().isEmpty());
        QMetaObject::invokeMethod(s->refreshTimer(), "timeout");
        QString adjusted = s->form().adjustedT->text();
        adjusted.remove(QRegularExpression(QStringLiteral("[^0-9.+-]")));
        QVERIFY2(qAbs(adjusted.toDouble() - high) < 0.05, qPrintable(s->form().adjustedT->text()));
        QVERIFY(screenShot(b.manager, SENSOR_ADJ_SCREEN_NAME, QStringLiteral("computed")));
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(QLatin1Char('\n'))));

        const double scale = s->scaleBox()->value();
        const double offset = s->offsetBox()->value();
        tap(s->form().btnSave);
        QVERIFY(s->isSaved());
        QCOMPARE(b.device(UID)->getAttributeValue(QStringLiteral("scale")), double(float(scale)));
        QCOMPARE(b.device(UID)->getAttributeValue(QStringLiteral("offset")), double(float(offset)));
        QVERIFY(b.dir.read(QStringLiteral("model_cfg/dev_cfg/motherboard/sensor_1")).contains(QLatin1String("scale=")));
        cardReads(b, 110.0);
        QVERIFY2(qAbs(rawTemperature(b) - high) < 0.05, qPrintable(QString::number(rawTemperature(b))));
        cardReads(b, 30.0);
        QVERIFY2(qAbs(rawTemperature(b) - low) < 0.05, qPrintable(QString::number(rawTemperature(b))));

        ScpiServer scpi;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, scpi.server.serverPort());
        QVERIFY(client.waitForConnected(3000));
        const QByteArray reply = vntest::scpiAsk(client, "READ:DEV:MB1.T1:TEMP:CAL:SCAL");
        QVERIFY2(reply.startsWith("STAT:DEV:MB1.T1:TEMP:CAL:SCAL:"), reply.constData());
        QString number = QString::fromLatin1(reply.mid(reply.lastIndexOf(':') + 1));
        number.remove(QRegularExpression(QStringLiteral("[A-Za-z]+$")));
        QVERIFY2(qAbs(number.toDouble() - scale) < 1e-4 * qAbs(scale), reply.constData());

        // Saved: Home asks nothing.
        tap(s->form().btnHome);
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(answers.seen, QStringList());
    }

    // Points that give no usable line are refused and change nothing:
    // equal points, and a scale outside the sensor's 0.5 to 1.5.
    void unusablePointsRefused_data()
    {
        QTest::addColumn<double>("ohms2");
        QTest::addColumn<QString>("reference2");
        QTest::addColumn<QString>("message");
        QTest::newRow("equal-points") << 30.0 << "77" << "Unable to calculate calibration.  Please try again.";
        QTest::newRow("scale-too-small") << 110.0 << "77.00001" << "The scale ";
    }
    void unusablePointsRefused()
    {
        QFETCH(double, ohms2);
        QFETCH(QString, reference2);
        QFETCH(QString, message);
        Answerer answers;
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(), unpairStage);
        cardReads(b, 30.0);
        VNSensorAdjScreen* s = openTrim(b);
        QVERIFY(s);
        const QMap<QString, QByteArray> before = b.snapshot();
        calculateAt(s, QStringLiteral("77"));
        cardReads(b, ohms2);
        calculateAt(s, reference2);
        QTRY_VERIFY(answers.saw(QStringLiteral("Calibration Failed | ") + message));
        QCOMPARE(s->scaleBox()->value(), 1.0);
        QCOMPARE(s->offsetBox()->value(), 0.0);
        QVERIFY(s->isSaved());
        QVERIFY(s->form().adjustedRef->text().isEmpty());
        tap(s->form().btnHome);
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
    }

    // A typed scale: Home asks and OK writes it; the time-out leaves a
    // second one unwritten.
    void homeAsksTimeoutLeaves()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(), unpairStage);
        cardReads(b, 30.0);
        VNSensorAdjScreen* s = openTrim(b);
        QVERIFY(s);
        typeInto(s->scaleBox()->editor(), QStringLiteral("1.1"));
        QCOMPARE(s->scaleBox()->value(), 1.1);
        QVERIFY(!s->isSaved());
        tap(s->form().btnHome);
        QTRY_VERIFY(answers.saw(SAVE_SETTINGS_TITLE + QStringLiteral(" | ") + SAVE_SETTINGS_MSG));
        QTRY_COMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(b.device(UID)->getAttributeValue(QStringLiteral("scale")), double(1.1f));

        s = openTrim(b);
        QVERIFY(s);
        QCOMPARE(s->scaleBox()->value(), 1.1);
        const QMap<QString, QByteArray> before = b.snapshot();
        typeInto(s->scaleBox()->editor(), QStringLiteral("1.2"));
        answers.seen.clear();
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(answers.seen, QStringList());
        QCOMPARE(b.device(UID)->getAttributeValue(QStringLiteral("scale")), double(1.1f));
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
    }

    // A level meter: its captions and scale range; Save writes nothing.
    void levelMeterNotWritten()
    {
        SampleBench b;
        VNScreenManager* m = b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        m->displaySensorAdjScreen(b.device(QStringLiteral("DB5.L1")));
        auto* s = qobject_cast<VNSensorAdjScreen*>(m->currentScreen());
        QVERIFY(s);
        QCOMPARE(s->form().type->text(), QStringLiteral("Level"));
        QCOMPARE(s->form().type2->text(), QStringLiteral("Adj Level"));
        QCOMPARE(s->form().type3->text(), QStringLiteral("Actual Lvl"));
        QCOMPARE(s->scaleBox()->minimum(), -100.0);
        s->scaleBox()->setCurrentValue(QStringLiteral("-2"));
        QVERIFY(!s->isSaved());
        tap(s->form().btnSave);
        QVERIFY(s->isSaved());
        QVERIFY(screenShot(m, SENSOR_ADJ_SCREEN_NAME, QStringLiteral("level")));
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
    }
};

VN_TEST(tst_SensorAdjScreen)
#include "tst_SensorAdjScreen.moc"
