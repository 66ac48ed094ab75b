// The sensor details screen on the sample unit: each sensor type shows its
// rows, captions, ranges and lists and a visit writes nothing; a new type
// through the picker resets the sensor and its card files follow; a curve
// the sensor refuses is reported with the check's reason; a stored curve
// the folder lacks stays in force; the readings show "---" until the card's
// first reading; the card calibration runs in timer steps under the
// overlay with its time-outs and failure.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"
#include "layoutaudit.h"

#include "VNComboBox.h"
#include "VNFormKit.h"
#include "VNLineEditWidget.h"
#include "VNPressureSensor.h"
#include "VNProfileTable.h"
#include "VNSensorDetailsScreen.h"
#include "VNTemperatureSensor.h"

#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>

using namespace VNGui;
using namespace paneltest;

namespace {

const QString MB1_CARD = QStringLiteral("hardware/atmel_spi.1/spi1.1/");

// The stage thermometer MB1.T1 given another sensor file.
std::function<void(const QString&)> stageSensor(const QByteArray& file)
{
    return [file](const QString& dir) {
        if (!file.isEmpty())
            writeInCopy(dir, QStringLiteral("model_cfg/dev_cfg/motherboard/sensor_1"), file);
    };
}

VNSensorDetailsScreen* showSensor(SampleBench& b, const QString& uid)
{
    VNScreenManager* m = b.panel();
    m->displaySpecialDeviceCfgScreen(b.device(uid));
    return qobject_cast<VNSensorDetailsScreen*>(m->currentScreen());
}

QString attribute(SampleBench& b, const QString& uid, const QString& key)
{
    VNModel::VNAbstractDevice* d = b.device(uid);
    return d ? d->getAttributes()->value(key) : QString();
}

} // namespace

class tst_SensorDetailsScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new SampleStyle);
        VNSensorDetailsScreen::setCalibrationStepMs(5);
    }
    void cleanupTestCase()
    {
        VNSensorDetailsScreen::setCalibrationStepMs(0);
        m_style.reset();
    }

    // Each kind of sensor: its lists, its captions and the magnitude field
    // (hidden for a thermocouple, a dummy and a pressure sensor); showing it
    // and leaving writes no file, whatever the field or the lists show.
    void showsEachType_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("excitationCaption");
        QTest::addColumn<QStringList>("excitations");
        QTest::addColumn<QString>("excitation");
        QTest::addColumn<bool>("excitationOpens");
        QTest::addColumn<QString>("magnitudeCaption");
        QTest::addColumn<double>("magnitudeUpper");
        QTest::addColumn<QString>("magnitude");
        const QStringList temperature = VNModel::VNTemperatureSensor::getSensorTypes();
        const QStringList excitations{"Unipolar", "Bipolar", "SoftEdge"};
        const QString microAmps = QStringLiteral("Magnitude\n(\u03bcA)");
        QTest::newRow("thermocouple") << "DB1.T1" << QByteArray() << temperature << "Reference"
                                      << QStringList{"Internal", "External"} << "Internal" << true << QString() << 0.0
                                      << QString();
        QTest::newRow("ptc") << "MB1.T1" << QByteArray("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=10\n")
                             << temperature << "Excitation" << excitations << "Unipolar" << true << microAmps << 1000.0
                             << "10";
        // A diode is unipolar: the list cannot open, and a stored other
        // excitation is shown, not rewritten.
        QTest::newRow("diode") << "MB1.T1" << QByteArray("sensor_type=Diode\nexcitation=Bipolar\nexcitation_mag=10\n")
                               << temperature << "Excitation" << excitations << "Bipolar" << false << microAmps
                               << 1000.0 << "10";
        QTest::newRow("ntc") << "MB1.T1" << QByteArray("sensor_type=NTC\nexcitation_mag=5\n") << temperature
                             << "Excitation" << excitations << "Unipolar" << true << "Magnitude\n(mV)" << 20.0 << "5";
        // The hidden magnitude of a dummy is not set to 0.
        QTest::newRow("dummy") << "MB1.T1" << QByteArray("sensor_type=Dummy\nexcitation_mag=3\n") << temperature
                               << "Excitation" << excitations << "Unipolar" << true << QString() << 0.0 << "3";
        QTest::newRow("pressure") << "DB3.P1" << QByteArray() << VNModel::VNPressureSensor::getSensorTypes()
                                  << "Excitation" << QStringList{"None", "10V", "15V"} << "None" << true << QString()
                                  << 0.0 << QString();
    }
    void showsEachType()
    {
        QFETCH(QString, uid);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, types);
        QFETCH(QString, excitationCaption);
        QFETCH(QStringList, excitations);
        QFETCH(QString, excitation);
        QFETCH(bool, excitationOpens);
        QFETCH(QString, magnitudeCaption);
        QFETCH(double, magnitudeUpper);
        QFETCH(QString, magnitude);
        Answerer answers;
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(), stageSensor(file));
        QVERIFY(b.loaded);
        b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNSensorDetailsScreen* s = showSensor(b, uid);
        QVERIFY(s);
        QCOMPARE(s->sensor(), b.device(uid));
        QCOMPARE(s->typeList()->entries(), types);
        QCOMPARE(s->typeList()->currentText(), attribute(b, uid, QStringLiteral("sensor_type")));
        QCOMPARE(s->form().labelExcitation->text(), excitationCaption);
        QCOMPARE(s->excitationList()->entries(), excitations);
        QCOMPARE(s->excitationList()->currentText(), excitation);
        QCOMPARE(s->excitationList()->isEnabled(), excitationOpens);
        QCOMPARE(s->interpolationList()->entries(), VNModel::VNPIDSensor::interpolationTypes());
        QVERIFY(!s->interpolationList()->isEnabled());
        QCOMPARE(s->calibrationList()->entries().value(0), QStringLiteral("None"));
        QCOMPARE(s->calibrationList()->currentText(), attribute(b, uid, QStringLiteral("calibration")));
        QCOMPARE(s->magnitudeField()->isVisible(), !magnitudeCaption.isEmpty());
        if (!magnitudeCaption.isEmpty()) {
            QCOMPARE(s->form().labelExcitationMag->text(), magnitudeCaption);
            QCOMPARE(s->magnitudeField()->upperLimit(), magnitudeUpper);
            QCOMPARE(s->magnitudeField()->text(), magnitude);
        }
        // Until the card's first reading the rows show no number.
        QCOMPARE(s->form().labelReading[0]->text(), QStringLiteral("---"));
        QVERIFY(!s->form().labelTitleReading[0]->text().isEmpty());
        QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME, QString::fromLatin1(QTest::currentDataTag())));
        tap(s->form().btnHome);
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(QLatin1Char('\n'))));
        if (!magnitude.isEmpty())
            QCOMPARE(attribute(b, uid, QStringLiteral("excitation_mag")), magnitude);
    }

    // The six rows follow the card: a number once the card has read, and a
    // sensor whose reading never came stays at "---", never 0 K.
    void readingsFollowTheCard()
    {
        SampleBench b;
        VNSensorDetailsScreen* s = showSensor(b, QStringLiteral("MB1.T1"));
        QVERIFY(s);
        QVERIFY(s->updateTimer()->isActive());
        const QList<QPointer<VNModel::VNAbstractSignal>> list = b.device(QStringLiteral("MB1.T1"))->getSignalList(false);
        for (int i = 0; i < SENSOR_READING_ROWS; ++i)
            QCOMPARE(s->form().labelReading[i]->text().isEmpty(), i >= list.size());
        b.tick(3);
        QMetaObject::invokeMethod(s->updateTimer(), "timeout");
        int numbers = 0;
        for (int i = 0; i < qMin(int(list.size()), SENSOR_READING_ROWS); ++i) {
            bool ok = false;
            s->form().labelReading[i]->text().toDouble(&ok);
            numbers += ok;
        }
        QVERIFY(numbers > 0);
        QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("readings")));
    }

    // The first showing reads in the units of the row titles, as the
    // refresh a second later does, with enough digits for a power of a few
    // microwatts; no two rows share a title (a thermocouple's reference
    // either).
    void firstShowingScaled_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::newRow("ptc") << "MB1.T1";
        QTest::newRow("thermocouple") << "DB1.T1";
    }
    void firstShowingScaled()
    {
        QFETCH(QString, uid);
        SampleBench b;
        b.tick(3);
        VNSensorDetailsScreen* s = showSensor(b, uid);
        QVERIFY(s);
        auto rows = [s] {
            QStringList texts;
            for (int i = 0; i < SENSOR_READING_ROWS; ++i)
                texts << s->form().labelTitleReading[i]->text() + QLatin1Char('=') + s->form().labelReading[i]->text();
            return texts;
        };
        const QStringList first = rows();
        QMetaObject::invokeMethod(s->updateTimer(), "timeout");
        QCOMPARE(first, rows());
        // Each row by its reading's name and unit (a thermocouple's
        // reference and junction apart, not both "T (K)").
        QVERIFY2(first.filter(QRegularExpression(QStringLiteral("^Temperature \\(K\\)="))).size() == 1,
                 qPrintable(first.join(QLatin1Char(' '))));
        if (uid == QLatin1String("DB1.T1"))
            QVERIFY2(first.filter(QRegularExpression(QStringLiteral("^Reference \\(K\\)="))).size() == 1,
                     qPrintable(first.join(QLatin1Char(' '))));
        QVERIFY2(first.filter(QRegularExpression(QStringLiteral("^[A-Z] \\("))).isEmpty(), qPrintable(first.join(QLatin1Char(' '))));
        QStringList titles;
        for (int i = 0; i < SENSOR_READING_ROWS; ++i) {
            const QString title = s->form().labelTitleReading[i]->text();
            QVERIFY2(title.isEmpty() || !titles.contains(title), qPrintable(first.join(QLatin1Char(' '))));
            titles << title;
            const QString number = s->form().labelReading[i]->text();
            bool ok = false;
            const double x = number.toDouble(&ok);
            if (!ok || x == 0)
                continue;
            QString digits = number;
            digits.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
            while (digits.startsWith(QLatin1Char('0')))
                digits.remove(0, 1);
            QVERIFY2(digits.size() >= 4, qPrintable(title + QLatin1Char(' ') + number));
        }
        QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME,
                           QStringLiteral("first-") + QString::fromLatin1(QTest::currentDataTag())));
    }

    // A sensor's sensitivity in the unit its measurement gives: a voltage
    // per kelvin for a thermocouple and a diode, a resistance per kelvin for
    // a resistor.
    void sensitivityUnits_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("thermocouple") << "DB1.T1" << QByteArray() << QStringLiteral("Sensitivity (mV/K)");
        QTest::newRow("diode") << "MB1.T1" << QByteArray("sensor_type=Diode\nexcitation_mag=10\n")
                               << QStringLiteral("Sensitivity (mV/K)");
        QTest::newRow("ptc") << "MB1.T1" << QByteArray("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=10\n")
                             << QStringLiteral("Sensitivity (\u03a9/K)");
        QTest::newRow("ntc") << "MB1.T1" << QByteArray("sensor_type=NTC\nexcitation_mag=5\n")
                             << QStringLiteral("Sensitivity (\u03a9/K)");
    }
    void sensitivityUnits()
    {
        QFETCH(QString, uid);
        QFETCH(QByteArray, file);
        QFETCH(QString, title);
        SampleBench b(QString(), QString(), QString(), stageSensor(file));
        QVERIFY(b.loaded);
        b.tick(3);
        VNSensorDetailsScreen* s = showSensor(b, uid);
        QVERIFY(s);
        QStringList titles;
        for (int i = 0; i < SENSOR_READING_ROWS; ++i)
            titles << s->form().labelTitleReading[i]->text();
        QVERIFY2(titles.contains(title), qPrintable(titles.join(QLatin1String(", "))));
    }

    // PTC to NTC through the picker: the correction, interpolation, curve,
    // excitation and magnitude start afresh, the card is told, the file
    // saved; the type already set changes nothing.
    void typeChangeResets()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(),
                      stageSensor("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=10\nexcitation=Bipolar\n"
                                  "scale=1.2\noffset=0.5\ninterpolation=Spline\n"));
        VNSensorDetailsScreen* s = showSensor(b, QStringLiteral("MB1.T1"));
        QVERIFY(s);
        const QString measureBefore = b.dir.read(MB1_CARD + QStringLiteral("meas_type"));
        {
            Pick pick(QStringLiteral("NTC"));
            tap(s->typeList());
            QTRY_VERIFY(pick.shown());
        }
        const QString uid = QStringLiteral("MB1.T1");
        QTRY_COMPARE(attribute(b, uid, QStringLiteral("sensor_type")), QStringLiteral("NTC"));
        QCOMPARE(b.device(uid)->getAttributeValue(QStringLiteral("scale")), 1.0);
        QCOMPARE(b.device(uid)->getAttributeValue(QStringLiteral("offset")), 0.0);
        QCOMPARE(attribute(b, uid, QStringLiteral("interpolation")), QStringLiteral("Linear"));
        QCOMPARE(attribute(b, uid, QStringLiteral("calibration")), QStringLiteral("None"));
        QCOMPARE(attribute(b, uid, QStringLiteral("excitation")), QStringLiteral("Unipolar"));
        QCOMPARE(b.device(uid)->getAttributeValue(QStringLiteral("excitation_mag")), 0.0);
        QCOMPARE(s->calibrationList()->entries(),
                 VNModel::VNPIDSensor::getCalibrationList(QStringLiteral("NTC"), b.unit.get()));
        QCOMPARE(s->form().labelExcitationMag->text(), QStringLiteral("Magnitude\n(mV)"));
        QCOMPARE(s->magnitudeField()->text().toDouble(), 0.0);
        // The card: another measurement, unipolar, no excitation.
        QVERIFY(b.dir.read(MB1_CARD + QStringLiteral("meas_type")) != measureBefore);
        QCOMPARE(b.dir.read(MB1_CARD + QStringLiteral("exc_type")).trimmed(), QStringLiteral("0"));
        QCOMPARE(b.dir.read(MB1_CARD + QStringLiteral("exc_magnitude")).trimmed().toDouble(), 0.0);
        const QString saved = b.dir.read(QStringLiteral("model_cfg/dev_cfg/motherboard/sensor_1"));
        QVERIFY2(saved.contains(QLatin1String("sensor_type=NTC")), qPrintable(saved));
        QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("ntc-chosen")));

        const QMap<QString, QByteArray> before = b.snapshot();
        const QString attributes = attributeSnapshot(b.device(uid)->getAttributes());
        {
            Pick pick(QStringLiteral("NTC"));
            tap(s->typeList());
            QTRY_VERIFY(pick.shown());
        }
        QCOMPARE(attributeSnapshot(b.device(uid)->getAttributes()), attributes);
        tap(s->form().btnHome);
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(QLatin1Char('\n'))));
    }

    // A curve the check refuses is reported with its reason; the sensor and
    // the list keep the curve in force.
    void refusedCurveReported()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(), [](const QString& dir) {
            writeInCopy(dir, QStringLiteral("calibration_tables/PTC/Generic/Bad.dat"), "10 20\nhot 30\n");
        });
        VNSensorDetailsScreen* s = showSensor(b, QStringLiteral("MB1.T1"));
        QVERIFY(s);
        QVERIFY(s->calibrationList()->entries().contains(QStringLiteral("Bad.dat")));
        const QMap<QString, QByteArray> before = b.snapshot();
        {
            Pick pick(QStringLiteral("Bad.dat"));
            tap(s->calibrationList());
            QTRY_VERIFY(pick.shown());
        }
        QTRY_VERIFY(answers.saw(QStringLiteral("Calibration Refused")));
        QVERIFY2(answers.saw(QStringLiteral("Bad.dat:2:")), qPrintable(answers.seen.join(QLatin1Char('\n'))));
        QCOMPARE(attribute(b, QStringLiteral("MB1.T1"), QStringLiteral("calibration")), QStringLiteral("PT100.dat"));
        QCOMPARE(s->calibrationList()->currentText(), QStringLiteral("PT100.dat"));
        tap(s->form().btnHome);
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
    }

    // A curve in force that the folder no longer lists is shown as an entry
    // of its own and kept.
    void unlistedCurveKept()
    {
        SampleBench b;
        QVERIFY(QFile::remove(b.dir.filePath(QStringLiteral("calibration_tables/PTC/Generic/PT100.dat"))));
        b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNSensorDetailsScreen* s = showSensor(b, QStringLiteral("MB1.T1"));
        QVERIFY(s);
        QVERIFY(!VNModel::VNPIDSensor::getCalibrationList(QStringLiteral("PTC"), b.unit.get())
                     .contains(QStringLiteral("PT100.dat")));
        QCOMPARE(s->calibrationList()->currentText(), QStringLiteral("PT100.dat"));
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QCOMPARE(attribute(b, QStringLiteral("MB1.T1"), QStringLiteral("calibration")), QStringLiteral("PT100.dat"));
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
    }

    // The curve's table opens only in engineering mode, over the screen,
    // titled as a screen is. Without a curve in force it says so; a curve
    // picked for the sensor shows with its columns' units.
    void calTableInEngineeringMode()
    {
        PopupsOn on;
        SampleBench b(QString(), QString(), QString(), stageSensor("sensor_type=PTC\ncalibration=None\n"));
        EngMode eng(QStringLiteral("ON"));
        VNSensorDetailsScreen* s = showSensor(b, QStringLiteral("MB1.T1"));
        QVERIFY(s);
        b.tick(2);
        QVERIFY(s->form().btnCalTable->isVisible());
        tap(s->form().btnCalTable);
        QVERIFY(s->calTable()->isVisible());
        QCOMPARE(s->calTable()->getTitleLabel()->font().pointSize(), s->form().labelTitle->font().pointSize());
        QVERIFY(s->calTable()->getEmptyNote()->isVisible());
        QCOMPARE(s->calTable()->getEmptyNote()->text(), QStringLiteral("No calibration curve in force"));
        QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("cal-table")));
        tap(s->calTable()->button(QStringLiteral("Close")));
        QVERIFY(!s->calTable()->isVisible());

        {
            Pick pick(QStringLiteral("PT100.dat"));
            tap(s->calibrationList());
            QTRY_VERIFY(pick.shown());
        }
        QTRY_COMPARE(attribute(b, QStringLiteral("MB1.T1"), QStringLiteral("calibration")), QStringLiteral("PT100.dat"));
        b.tick(2);
        tap(s->form().btnCalTable);
        QTableWidget* curve = s->calTable()->getTable();
        QVERIFY(curve->rowCount() > 10);
        QVERIFY(!s->calTable()->getEmptyNote()->isVisible());
        QStringList headers;
        for (int c = 0; c < curve->columnCount(); ++c)
            headers << curve->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({QStringLiteral("Resistance (\u03a9)"), QStringLiteral("Temperature (K)")}));
        QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("cal-table-curve")));
        // The editor lies over the screen: it is read on its own.
        const QStringList problems = paneltest::layoutProblems(s->calTable(), b.manager->mapToGlobal(QPoint(0, 0)));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        tap(s->calTable()->button(QStringLiteral("Close")));
        QVERIFY(!s->calTable()->isVisible());
        EngMode off(QStringLiteral("OFF"));
        s->setSensor(b.device(QStringLiteral("MB1.T1")));
        QVERIFY(!s->form().btnCalTable->isVisible());
    }

    // The card calibration: the card reports "cal_mode" 4 and then 0 (the
    // sensor's hardware is set up again), never 4 (the trigger times out),
    // or ends with status bit 2 (failed).
    void cardCalibration_data()
    {
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("runs") << true << "0" << QString();
        QTest::newRow("never-starts") << false << "0" << "Trigerring calibration timed out (MB1.T1)";
        QTest::newRow("fails") << true << "4" << "Failed to calibrate sensor (MB1.T1)";
    }
    void cardCalibration()
    {
        QFETCH(bool, starts);
        QFETCH(QString, status);
        QFETCH(QString, message);
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        b.unit->getAttributes()->insert(VNModel::GUI_CFG_HOME_REVERT, G_ON);
        VNSensorDetailsScreen* s = showSensor(b, QStringLiteral("MB1.T1"));
        QVERIFY(s);
        QVERIFY(s->inactivityTimer()->isActive());
        b.dir.write(MB1_CARD + QStringLiteral("mode"), QByteArray(starts ? "4\n" : "0\n"));
        // The run holds the screen's return home and starts it again at the end.
        tap(s->form().btnCalibrate);
        QTRY_VERIFY(answers.saw(QStringLiteral("Calibrating Temperature Sensor")));
        QTRY_VERIFY(s->isCalibrating() || !message.isEmpty());
        if (starts) {
            QVERIFY(s->isCalibrating());
            QVERIFY(!s->inactivityTimer()->isActive());
            QCOMPARE(b.dir.read(MB1_CARD + QStringLiteral("calibrate")).trimmed(), QStringLiteral("1"));
            QVERIFY(screenShot(b.manager, SENSOR_DETAILS_SCREEN_NAME, QStringLiteral("calibrating")));
            // The card's setup is spoiled meanwhile: the end of the run writes it again.
            b.dir.write(MB1_CARD + QStringLiteral("exc_magnitude"), QByteArray("99\n"));
            b.dir.write(MB1_CARD + QStringLiteral("status"), status.toLatin1() + "\n");
            b.dir.write(MB1_CARD + QStringLiteral("mode"), QByteArray("0\n"));
        }
        QTRY_VERIFY(!s->isCalibrating());
        if (message.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(answers.seen.filter(QStringLiteral("Calibration Error")), QStringList());
        } else {
            QTRY_VERIFY(answers.saw(QStringLiteral("Calibration Error | ") + message));
        }
        if (starts)
            QVERIFY(b.dir.read(MB1_CARD + QStringLiteral("exc_magnitude")).trimmed() != QLatin1String("99"));
        QTRY_VERIFY(s->inactivityTimer()->isActive());
        QCOMPARE(b.manager->currentScreen(), s);
    }
};

VN_TEST(tst_SensorDetailsScreen)
#include "tst_SensorDetailsScreen.moc"
