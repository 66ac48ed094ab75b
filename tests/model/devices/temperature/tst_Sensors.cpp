// Temperature and pressure sensors over a fake card tree: signals per sensor type and the
// card's measurement type, a PT100 read through the shipped curve, the
// calibration curve veto, calibration points, and the acquisition pass while
// another thread holds the device.
#include "testmain.h"

#include "../LoopFixture.h"
#include "../UnitFixture.h"
#include "VNAPI.h"
#include "VNStatus.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNGlobals.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNAPIManager.h"
#include "VNPressureSensor.h"
#include "VNScpiParser.h"
#include "VNTemperatureSensor.h"
#include "logcapture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <atomic>
#include <chrono>
#include <thread>

using namespace VNModel;

namespace {

const QString SampleTables = QStringLiteral(VN_SOURCE_DIR "/sample/calibration_tables");

// The card reports a measurement as the bits of a single-precision float,
// printed as an unsigned number, then a tab and the time.
QString cardLine(double value)
{
    const float f = float(value);
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return QString::number(bits) + QStringLiteral("\t12.000000\n");
}

// A working directory with a unit, a temperature card in slot 3 (DB3,
// chip select 4) and its file HAL; the sample's PT100 curve is installed.
struct Bench {
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    std::unique_ptr<VNAbstractUnit> unit;

    Bench()
    {
        tree.addDaughterCard(3, VNFakeCardTree::Temperature,
                             {{QStringLiteral("temp_param"), cardLine(100.0)},
                              {QStringLiteral("board_temperature"), QStringLiteral("0")},
                              {QStringLiteral("meas_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_magnitude"), QStringLiteral("0")},
                              {QStringLiteral("mode"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(3)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        installCurve(QStringLiteral("PTC/Generic/PT100.dat"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        VNPIDSensor::loadCalibrationFileList(unit.get());
    }
    ~Bench()
    {
        sensor.reset();
        pressure.reset();
        unit.reset();
        hal.reset();
    }

    void installCurve(const QString& relative, const QString& as = QString())
    {
        QFile f(SampleTables + QLatin1Char('/') + relative);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(dir.write(QStringLiteral("calibration_tables/") + (as.isEmpty() ? relative : as), f.readAll()));
    }

    VNTemperatureSensor* make(const QByteArray& attributes = QByteArray())
    {
        if (!attributes.isEmpty())
            dir.write(QStringLiteral("DB3_T1.cfg"), attributes);
        sensor.reset(static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB3"), hal.get(), 1, QStringLiteral("T"), dir.filePath("DB3_T1.cfg"),
            false)));
        return sensor.get();
    }

    // A PT100 or type K sensor (its curve installed, its junction at
    // 293.15 K) whose card reads 373.15 K.
    VNTemperatureSensor* makeAt373(const QByteArray& attributes)
    {
        installCurve(QStringLiteral("Thermocouple/Generic/TypeK.dat"));
        VNPIDSensor::loadCalibrationFileList(unit.get());
        tree.setSlotFile(3, QStringLiteral("board_temperature"), QString::number((293.15 - 271) / 0.0078, 'f', 3));
        const bool thermocouple = attributes.contains("Thermocouple");
        tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(thermocouple ? 4.096 - 0.798 : 138.5055));
        return make(attributes);
    }

    VNPressureSensor* makePressure(const QByteArray& attributes)
    {
        dir.write(QStringLiteral("DB3_P1.cfg"), attributes);
        pressure.reset(static_cast<VNPressureSensor*>(VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB3"), hal.get(), 1, QStringLiteral("P"), dir.filePath("DB3_P1.cfg"),
            false)));
        return pressure.get();
    }

    QStringList visible(VNAbstractDevice* device = nullptr)
    {
        QStringList names;
        for (const QPointer<VNAbstractSignal>& s : (device ? device : sensor.get())->getSignalList(false))
            if (s)
                names << s->getName(NF_SIGNAL_NAME);
        names.sort();
        return names;
    }

    double tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            sensor->executeAcquisition();
        VNAbstractSignal* t = sensor->getSignalByName(QStringLiteral("Temperature"));
        return t ? t->getValue() : VNNaN;
    }

    std::unique_ptr<VNTemperatureSensor> sensor;
    std::unique_ptr<VNPressureSensor> pressure;
};

// Runs pass while another thread holds the device's lock for ms.
template <typename Pass>
void whileHeld(VNAbstractDevice* device, int ms, Pass pass)
{
    std::atomic<bool> held{false};
    std::thread holder([&] {
        device->getMutex()->lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        device->getMutex()->unlock();
    });
    while (!held)
        std::this_thread::yield();
    pass();
    holder.join();
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class tst_Sensors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    void signalsPerType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<QString>("measType");
        QTest::addColumn<double>("excitationMax");
        QTest::newRow("PTC") << "PTC"
                             << sorted({"Resistance", "Current", "Voltage", "Power", "Sensitivity", "Temperature"})
                             << "1" << 1000.0;
        QTest::newRow("NTC") << "NTC"
                             << sorted({"Resistance", "Current", "Voltage", "Power", "Sensitivity", "Temperature"})
                             << "2" << 20.0;
        QTest::newRow("Thermocouple") << "Thermocouple"
                                      << sorted({"Voltage", "Reference", "Sensitivity", "Temperature"}) << "3"
                                      << 1000.0;
        QTest::newRow("Diode") << "Diode" << sorted({"Voltage", "Current", "Sensitivity", "Temperature"}) << "3"
                               << 1000.0;
        QTest::newRow("Dummy") << "Dummy" << QStringList{"Temperature"} << "0" << 1000.0;
    }

    void signalsPerType()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, signalNames);
        QFETCH(QString, measType);
        QFETCH(double, excitationMax);
        Bench b;
        VNTemperatureSensor* sensor = b.make();
        QVERIFY(sensor);
        QCOMPARE(sensor->getUID(true), QStringLiteral("DB3.T1"));
        VNAbstractSignal* temperature = sensor->getSignalByName(QStringLiteral("Temperature"));
        QVERIFY(temperature);
        QCOMPARE(sensor->getAttributes()->insert(TEMPERATURE_SENSOR_TYPE, type) >= 0, true);
        QCOMPARE(b.visible(), signalNames);
        QCOMPARE(b.tree.slotFile(3, QStringLiteral("meas_type")).trimmed(), measType);
        QCOMPARE(sensor->getAttributes()->range(TEMPERATURE_SENSOR_EXCITATION_MAG).max, excitationMax);
        // The display signal is the same object through every type change.
        QCOMPARE(sensor->getSignalByName(QStringLiteral("Temperature")), temperature);
        QVERIFY(sensor->getSignalByName(QStringLiteral("Raw Temperature")));
        QVERIFY(sensor->getUnfilteredSignal());
    }

    // A PT100 on the card reads kelvin through the shipped curve; the card
    // value of 138.5055 ohm is 100 C.
    void pt100ThroughCurve()
    {
        Bench b;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=1\n");
        QVERIFY(sensor);
        QCOMPARE(sensor->getAttributes()->value(PID_SENSOR_CALIBRATION), QStringLiteral("PT100.dat"));
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(138.5055));
        b.tick(6);
        const double kelvin = sensor->getSignalByName(QStringLiteral("Raw Temperature"))->getValue();
        QVERIFY2(std::fabs(kelvin - 373.15) < 0.01, qPrintable(QString::number(kelvin)));
        QCOMPARE(b.tree.slotFile(3, QStringLiteral("meas_type")).trimmed(), QStringLiteral("1"));
        QCOMPARE(b.tree.slotFile(3, QStringLiteral("exc_magnitude")).trimmed(), QStringLiteral("1000"));
    }

    // A type K thermocouple with the internal cold junction: the card's
    // voltage is E(hot) - E(cold); the cold-junction term adds E(cold) back
    // through the inverse curve, so the shipped curve gives the hot side.
    void thermocoupleInternalReference()
    {
        Bench b;
        b.installCurve(QStringLiteral("Thermocouple/Generic/TypeK.dat"));
        VNPIDSensor::loadCalibrationFileList(b.unit.get());
        VNTemperatureSensor* sensor = b.make("sensor_type=Thermocouple\nreference_type=Internal\ncalibration=TypeK.dat\n");
        QVERIFY(sensor);
        VNAbstractSignal* raw = sensor->getSignalByName(QStringLiteral("Raw Temperature"));
        // The cold-junction term prints as its curve applied to Reference.
        QVERIFY(raw->getEquation(false, false, false).contains(QStringLiteral("TypeK.dat(DB3.T1.Reference)")));
        // Cold junction at 20 C (the board reports (293.15 - 271) / 0.0078),
        // hot side at 100 C: NIST ITS-90 E(100 C) = 4.096 mV, E(20 C) = 0.798 mV.
        b.tree.setSlotFile(3, QStringLiteral("board_temperature"), QString::number((293.15 - 271) / 0.0078, 'f', 3));
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(4.096 - 0.798));
        b.tick(6);
        const double reference = sensor->getSignalByName(QStringLiteral("Reference"))->getValue();
        QVERIFY2(std::fabs(reference - 293.15) < 0.01, qPrintable(QString::number(reference)));
        QVERIFY2(std::fabs(raw->getValue() - 373.15) < 0.05, qPrintable(QString::number(raw->getValue())));

        // An external reference has no cold-junction term.
        sensor->getAttributes()->insert(TEMPERATURE_SENSOR_REF_TYPE, QStringLiteral("External"));
        QVERIFY(!raw->getEquation(false, false, false).contains(QStringLiteral("Reference")));
    }

    // A change of the reference type starts the filters again as a gap
    // does: what the equations made again compute from the sources as they
    // stand is no reading, and no sample outside the old and the new value
    // enters the shown average (8 samples, 2 s at 250 ms).
    void thermocoupleReferenceChangeRestartsFilters()
    {
        Bench b;
        b.installCurve(QStringLiteral("Thermocouple/Generic/TypeK.dat"));
        VNPIDSensor::loadCalibrationFileList(b.unit.get());
        VNTemperatureSensor* sensor =
            b.make("sensor_type=Thermocouple\nreference_type=Internal\ncalibration=TypeK.dat\nsamples=8\n");
        QVERIFY(sensor);
        b.tree.setSlotFile(3, QStringLiteral("board_temperature"), QString::number((293.15 - 271) / 0.0078, 'f', 3));
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(4.096 - 0.798));
        const double internal = b.tick(10);
        QVERIFY2(std::fabs(internal - 373.15) < 0.05, qPrintable(QString::number(internal)));
        QList<double> shown;
        VNAbstractSignal* temperature = sensor->getSignalByName(QStringLiteral("Temperature"));
        connect(temperature, &VNAbstractSignal::newScaledReading, this, [&shown](double kelvin) { shown << kelvin; });
        for (const char* type : {"External", "Internal"}) {
            const double before = temperature->getValue();
            sensor->getAttributes()->insert(TEMPERATURE_SENSOR_REF_TYPE, QString::fromLatin1(type));
            const double after = b.tick(10);
            const double low = std::min(before, after) - 0.05;
            const double high = std::max(before, after) + 0.05;
            QVERIFY2(std::fabs(after - before) > 10, qPrintable(QString::number(after)));
            for (double kelvin : std::as_const(shown))
                QVERIFY2(kelvin >= low && kelvin <= high,
                         qPrintable(QStringLiteral("%1: %2 outside %3..%4").arg(QLatin1String(type)).arg(kelvin).arg(low).arg(high)));
            shown.clear();
        }
    }

    // A cold junction the card cannot report is a reading fault, not the
    // last reference kept as valid. No pass shows a temperature made without
    // the junction's (the curve's end, 1645 K, for a moment: enough to trip
    // a hot limit): not the first, not one while the junction is unreadable.
    void thermocoupleDeadReference_data()
    {
        QTest::addColumn<QString>("board");
        QTest::newRow("nan") << "nan";
        QTest::newRow("letters") << "abc";
        QTest::newRow("empty") << "";
        // Cut at its exponent, this once read as -1.
        QTest::newRow("beyond any number the card writes") << "-1e30\n";
    }

    void thermocoupleDeadReference()
    {
        QFETCH(QString, board);
        Bench b;
        b.installCurve(QStringLiteral("Thermocouple/Generic/TypeK.dat"));
        VNPIDSensor::loadCalibrationFileList(b.unit.get());
        VNTemperatureSensor* sensor = b.make("sensor_type=Thermocouple\nreference_type=Internal\ncalibration=TypeK.dat\n");
        QVERIFY(sensor);
        QList<double> shown;
        connect(sensor->getSignalByName(QStringLiteral("Temperature")), &VNAbstractSignal::newScaledReading, this,
                [&shown](double kelvin) { shown << kelvin; });
        b.tree.setSlotFile(3, QStringLiteral("board_temperature"), QString::number((293.15 - 271) / 0.0078, 'f', 3));
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(4.096 - 0.798));
        b.tick(6);
        QCOMPARE(sensor->getStatus() & VNSensor::NoReadingBit, 0u);
        QVERIFY(sensor->hasProcessValue());
        VNAbstractSignal* reference = sensor->getSignalByName(QStringLiteral("Reference"));
        QVERIFY(reference && std::fabs(reference->getValue() - 293.15) < 0.01);
        b.tree.setSlotFile(3, QStringLiteral("board_temperature"), board);
        const double t = b.tick(2);
        QVERIFY2(std::isnan(t), qPrintable(QString::number(t)));
        // The junction's last good temperature is no reading of it now.
        QVERIFY2(std::isnan(reference->getValue()), qPrintable(QString::number(reference->getValue())));
        QVERIFY(sensor->getStatus() & VNSensor::NoReadingBit);
        QVERIFY(!sensor->hasProcessValue());
        for (double kelvin : std::as_const(shown))
            QVERIFY2(std::isnan(kelvin) || std::fabs(kelvin - 373.15) < 0.05, qPrintable(QString::number(kelvin)));
    }

    // Until its first pass has read the card a sensor has no reading: every
    // value it offers reads NaN (over SCPI too, not the 0 K or the
    // junction's 271 K its equations start from), its status says "No
    // Reading" and its loop has nothing to act on. The first pass gives each
    // a number, and is no reading "valid again".
    void noReadingBeforeFirstPass_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("nodes");
        const QString ohm = QString(QChar(0x03A9));
        QTest::newRow("PT100") << QByteArray("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=1\n")
                               << QStringList{"TEMP:nanK", "RES:nan" + ohm, "VOLT:nanmV", QStringLiteral("POWR:nan") + QChar(0x03BC) + "W",
                                              "SLOP:nan" + ohm + "/K"};
        QTest::newRow("type K") << QByteArray("sensor_type=Thermocouple\nreference_type=Internal\n"
                                              "calibration=TypeK.dat\n")
                                << QStringList{"TEMP:nanK", "VOLT:nanmV", "REF:nanK", "SLOP:nanmV/K"};
    }

    void noReadingBeforeFirstPass()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, nodes);
        Bench b;
        VNTemperatureSensor* sensor = b.makeAt373(config);
        QVERIFY(sensor);
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api, QStringLiteral("NONE"));
        QVERIFY(sensor->createBranch(&parser));
        auto read = [&parser](const QString& node) {
            return parser.parse(QStringLiteral("READ:DEV:DB3.T1:TEMP:SIG:") + node.section(QLatin1Char(':'), 0, 0), 3);
        };
        for (const QString& node : std::as_const(nodes))
            QCOMPARE(read(node), QStringLiteral("STAT:DEV:DB3.T1:TEMP:SIG:") + node);
        // What the loop, its limits and the alarms act on holds no number either.
        for (VNAbstractSignal* signal : {sensor->getSignalByName(QStringLiteral("Temperature")),
                                         sensor->getUnfilteredSignal(), sensor->getCalibratedSignal()}) {
            QVERIFY(signal);
            QVERIFY2(std::isnan(signal->getValue()), qPrintable(QString::number(signal->getValue())));
        }
        QCOMPARE(sensor->getStatus() & VNSensor::NoReadingBit, VNSensor::NoReadingBit);
        QCOMPARE(sensor->getStatusWord() & VNSensor::NoReadingBit, VNSensor::NoReadingBit);
        QVERIFY(!sensor->isReadingValid());
        QVERIFY(!sensor->hasProcessValue());

        vntest::WarningCapture log;
        const double first = b.tick();
        QVERIFY2(std::fabs(first - 373.15) < 0.05, qPrintable(QString::number(first)));
        QCOMPARE(sensor->getStatus(), 0u);
        QVERIFY(sensor->hasProcessValue());
        QCOMPARE(log.matching(QStringLiteral("DB3.T1: reading valid again")).size(), 0);
        for (const QString& node : std::as_const(nodes)) {
            const QString reply = read(node);
            QVERIFY2(!reply.contains(QLatin1String("nan")), qPrintable(reply));
        }
    }

    // With "-sim" a value set on the simulation signal becomes the card's
    // next reading (DB3 is chip select 4).
    void simulationSignal()
    {
        Bench b;
        b.hal->setObjectName(QStringLiteral("spi1.4"));
        b.hal->registerHal();
        const bool wasSim = isHardwareSim;
        isHardwareSim = true;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\n");
        isHardwareSim = wasSim;
        QVERIFY(sensor);
        VNAbstractSignal* simulate = sensor->getSignalByName(QStringLiteral("DB3.T1.Simulate"));
        QVERIFY(simulate);
        simulate->setValue(100.0);
        // The card's form: the bits of the single-precision float.
        QCOMPARE(b.tree.slotFile(3, QStringLiteral("temp_param")).trimmed(), QStringLiteral("1120403456"));
        b.tick(6);
        QCOMPARE(sensor->getSignalByName(QStringLiteral("Resistance"))->getScaledValue(), 100.0);
    }

    // Curve names: a missing, unsafe or bad curve is refused and the curve
    // in force stays; Specific beats Generic.
    void calibrationVeto()
    {
        Bench b;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\ncalibration=PT100.dat\n");
        QVERIFY(sensor);
        VNAttributes* attributes = sensor->getAttributes();
        VNAbstractSignal* raw = sensor->getSignalByName(QStringLiteral("Raw Temperature"));
        QVERIFY(raw && raw->getCalibrationTable());
        const unsigned points = raw->getCalibrationTable()->getCount();

        b.dir.write(QStringLiteral("calibration_tables/PTC/Specific/bad.dat"), QByteArray("300 100\n310 100\n"));
        b.dir.write(QStringLiteral("secret.dat"), QByteArray("1 1\n2 2\n"));
        const QRegularExpression refused(QStringLiteral("refused"));
        for (const char* name : {"missing.dat", "../../secret.dat", "/etc/passwd", "bad.dat"}) {
            QTest::ignoreMessage(QtWarningMsg, refused);
            attributes->insert(PID_SENSOR_CALIBRATION, QLatin1String(name));
            QCOMPARE(attributes->value(PID_SENSOR_CALIBRATION), QStringLiteral("PT100.dat"));
            QCOMPARE(raw->getCalibrationTable()->getCount(), points);
        }

        // The same name under Specific wins.
        b.dir.write(QStringLiteral("calibration_tables/PTC/Specific/PT100.dat"), QByteArray("200 50\n400 150\n"));
        attributes->insert(PID_SENSOR_CALIBRATION, QStringLiteral("None"));
        QVERIFY(!raw->getCalibrationTable());
        attributes->insert(PID_SENSOR_CALIBRATION, QStringLiteral("PT100.dat"));
        QCOMPARE(raw->getCalibrationTable()->getCount(), 2u);
        QCOMPARE(raw->getCalibrationTable()->getValue(100), 300.0);
    }

    void calibrationPoints()
    {
        Bench b;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\n");
        QVERIFY(sensor);
        VNAbstractSignal* raw = sensor->getSignalByName(QStringLiteral("Raw Temperature"));
        QVERIFY(raw);
        auto pointAt = [&](double reading, double reference) {
            b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(reading));
            b.tick(6);
            return sensor->setCalibrationPoint(reference);
        };
        QVERIFY(std::isnan(sensor->getCalibratedScale()));
        QVERIFY(pointAt(10, 12));
        QVERIFY(pointAt(20, 25));
        QCOMPARE(sensor->getCalibratedScale(), 1.3);
        QCOMPARE(sensor->getCalibratedOffset(), -1.0);
        // Within 20 % of the second point: refused, both points stay.
        QVERIFY(!pointAt(22, 27));
        QCOMPARE(sensor->getCalibratedScale(), 1.3);
        sensor->clearCalibrationPoints();
        QVERIFY(std::isnan(sensor->getCalibratedOffset()));
    }

    // While another thread holds the device, the pass announces itself and
    // reads nothing.
    void passSkippedWhileHeld()
    {
        Bench b;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\n");
        QVERIFY(sensor);
        b.tick(6);
        VNAbstractSignal* resistance = sensor->getSignalByName(QStringLiteral("Resistance"));
        QCOMPARE(resistance->getValue(), 100.0);
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(120));
        QSignalSpy spy(sensor, &VNAbstractDevice::acquiring);
        whileHeld(sensor, 2 * MutexTryLocker::effectiveTimeout(MutexTryLocker::DefaultTimeout),
                  [sensor] { sensor->executeAcquisition(); });
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(resistance->getValue(), 100.0);
    }

    // A sensor's set-up reached while its thread holds a value's lock (a
    // template signal's assign() as a loop's output publishes) while the
    // sensor's pass holds the sensor and waits for that value: the pass gets
    // the value once the set ends, and the set-up is made after it, under the
    // sensor's lock.
    void setUpUnderValueLock()
    {
        Bench b;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\nexcitation_mag=0.01\n");
        QVERIFY(sensor);
        VNAbstractSignal* resistance = sensor->getSignalByName(QStringLiteral("Resistance"));
        VNAbstractSignal* current = sensor->getSignalByName(QStringLiteral("Current"));
        QVERIFY(resistance && current);
        std::atomic<bool> holding{false};
        std::atomic<bool> passGotValue{false};
        // The pass: the sensor's lock, then the value's (given 5 s: a pass
        // that waited longer stands for good in the running unit).
        std::thread pass([&] {
            QSmartMutex* device = sensor->getMutex();
            device->lock();
            holding = true;
            if (resistance->getMutex()->tryLock(5000)) {
                passGotValue = true;
                resistance->getMutex()->unlock();
            }
            device->unlock();
        });
        {
            MutexTryLocker value(resistance->getMutex(), resistance);
            while (!holding)
                std::this_thread::yield();
            QElapsedTimer clock;
            clock.start();
            QVERIFY(sensor->getAttributes()->insert(TEMPERATURE_SENSOR_EXCITATION_MAG, QStringLiteral("0.05")) > 0);
            QVERIFY2(clock.elapsed() < 1000, "the set waited for the sensor's pass");
        }
        pass.join();
        QVERIFY(passGotValue);
        QCOMPARE(current->getScaledValue(), 0.05);
    }

    // A pressure sensor's type changed while its pass holds it: the signals
    // are remade once the pass has ended, never skipped.
    void pressureTypeWhileHeld()
    {
        Bench b;
        VNPressureSensor* sensor = b.makePressure(QByteArray());
        QVERIFY(sensor);
        QCOMPARE(b.visible(sensor), QStringList({"Pressure", "Voltage"}));
        whileHeld(sensor, 2 * MutexTryLocker::effectiveTimeout(MutexTryLocker::DefaultTimeout), [sensor] {
            QVERIFY(sensor->getAttributes()->insert(PRESSURE_SENSOR_TYPE, QStringLiteral("Current")) > 0);
        });
        QCOMPARE(b.visible(sensor), QStringList({"Current", "Pressure"}));
        QCOMPARE(b.tree.slotFile(3, QStringLiteral("meas_type")).trimmed(), QStringLiteral("1"));
    }

    // The loop acts only on a pass that took a number from the card: a
    // missing, empty or unreadable reading, or a card status with the
    // driver's transfer or parse error bit, gives it none, and the value
    // shown stays.
    void processValue_data()
    {
        QTest::addColumn<QString>("reading"); // "-" removes the file
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("taken");
        QTest::newRow("reading") << cardLine(120) << "0" << true;
        QTest::newRow("nan") << "nan" << "0" << false;
        QTest::newRow("NaN bits") << "2143289344" << "0" << false;
        QTest::newRow("empty") << "" << "0" << false;
        QTest::newRow("removed") << "-" << "0" << false;
        QTest::newRow("transfer error") << cardLine(120) << QString::number(0x20000000) << false;
        QTest::newRow("parse error") << cardLine(120) << QString::number(0x80000000u) << false;
        QTest::newRow("card's own bits") << cardLine(120) << "4" << true;
    }

    void processValue()
    {
        QFETCH(QString, reading);
        QFETCH(QString, status);
        QFETCH(bool, taken);
        Bench b;
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\n");
        QVERIFY(sensor);
        b.tick(6);
        QVERIFY(sensor->hasProcessValue());
        VNAbstractSignal* resistance = sensor->getSignalByName(QStringLiteral("Resistance"));
        QCOMPARE(resistance->getValue(), 100.0);
        if (reading == QLatin1String("-"))
            QVERIFY(QFile::remove(b.tree.slotPath(3) + QStringLiteral("/temp_param")));
        else
            b.tree.setSlotFile(3, QStringLiteral("temp_param"), reading);
        b.tree.setSlotFile(3, QStringLiteral("status"), status);
        sensor->processAlarms(0xFFFFFFFFu);
        sensor->executeAcquisition();
        QCOMPARE(sensor->hasProcessValue(), taken);
        // No number: the readings show NaN, not the last one.
        if (!taken && status == QLatin1String("0"))
            QVERIFY(std::isnan(resistance->getValue()));
    }

    // Comment lines may stand anywhere in a curve, as at its top: between
    // the points and after them ("# end").
    void curveComments_data()
    {
        QTest::addColumn<QByteArray>("curve");
        QTest::newRow("trailing # end") << QByteArray("# PT-x\n200 50\n300 100\n400 150\n# end\n");
        QTest::newRow("between points") << QByteArray("200 50\n# checked 2024\n300 100\n  # indented\n400 150\n");
    }

    void curveComments()
    {
        QFETCH(QByteArray, curve);
        Bench b;
        b.dir.write(QStringLiteral("calibration_tables/PTC/Specific/commented.dat"), curve);
        VNPIDSensor::loadCalibrationFileList(b.unit.get());
        VNTemperatureSensor* sensor = b.make("sensor_type=PTC\ncalibration=commented.dat\n");
        QVERIFY(sensor);
        QCOMPARE(sensor->getAttributes()->value(PID_SENSOR_CALIBRATION), QStringLiteral("commented.dat"));
        VNProfile* table = sensor->getSignalByName(QStringLiteral("Raw Temperature"))->getCalibrationTable();
        QVERIFY(table);
        QCOMPARE(table->getCount(), 3u);
        QCOMPARE(table->getValue(125), 350.0);
    }

    // A reading outside its curve is the curve's end and sets "Out of
    // Range"; a missing one is NaN and sets "No Reading". Each change is
    // logged once (naming the curve), and a good reading clears the bit.
    void readingStatus_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("card");
        QTest::addColumn<uint>("bit");
        QTest::addColumn<double>("kelvin"); // NaN: missing
        QTest::addColumn<QString>("line");
        const QByteArray pt100("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=1\nsamples=1\n");
        const QByteArray typeK("sensor_type=Thermocouple\nreference_type=Internal\ncalibration=TypeK.dat\nsamples=1\n");
        QTest::newRow("PT100 shorted, 0 ohm")
            << pt100 << cardLine(0) << uint(VNSensor::OutOfRangeBit) << 73.15 << "outside its calibration PT100.dat";
        QTest::newRow("PT100 open, 500 ohm")
            << pt100 << cardLine(500) << uint(VNSensor::OutOfRangeBit) << 1123.15
            << "outside its calibration PT100.dat";
        QTest::newRow("type K at -10 mV") << typeK << cardLine(-10) << uint(VNSensor::OutOfRangeBit) << 13.15
                                          << "outside its calibration TypeK.dat";
        QTest::newRow("NaN from the card") << pt100 << cardLine(std::nan("")) << uint(VNSensor::NoReadingBit)
                                           << double(NAN) << "no reading";
        QTest::newRow("infinity from the card") << pt100 << cardLine(INFINITY) << uint(VNSensor::NoReadingBit)
                                                << double(NAN) << "no reading";
    }

    void readingStatus()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, card);
        QFETCH(uint, bit);
        QFETCH(double, kelvin);
        QFETCH(QString, line);
        Bench b;
        VNTemperatureSensor* sensor = b.makeAt373(config);
        QVERIFY(sensor);
        b.tick(6);
        QCOMPARE(sensor->getStatus(), 0u);

        vntest::WarningCapture log;
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), card);
        const double shown = b.tick(6);
        QCOMPARE(sensor->getStatus(), bit);
        QCOMPARE(sensor->getReadingStatus(), bit);
        QVERIFY(!sensor->isReadingValid());
        if (std::isnan(kelvin)) {
            QVERIFY(std::isnan(shown));
            QVERIFY(std::isnan(sensor->getUnfilteredSignal()->getValue()));
        } else {
            QVERIFY2(std::fabs(shown - kelvin) < 0.01, qPrintable(QString::number(shown)));
        }
        QCOMPARE(log.matching(QStringLiteral("DB3.T1: .*") + line).size(), 1);

        b.tree.setSlotFile(3, QStringLiteral("temp_param"),
                           cardLine(config.contains("Thermocouple") ? 4.096 - 0.798 : 138.5055));
        const double back = b.tick(6);
        QVERIFY2(std::fabs(back - 373.15) < 0.05, qPrintable(QString::number(back)));
        QCOMPARE(sensor->getStatus(), 0u);
        QCOMPARE(log.matching(QStringLiteral("DB3.T1: reading valid again")).size(), 1);
    }

    // The display and control temperatures average the raw temperature; the
    // averages start from the first reading, at start and again after a pass
    // without one: never a ramp up from 0, never NaN once a reading is back.
    void averagesStartAtReading_data()
    {
        QTest::addColumn<QString>("gap"); // the card's reading for one pass after 100 C ("-": no file)
        QTest::addColumn<double>("ohm");
        QTest::addColumn<double>("kelvin");
        // At 1 s passes the card's reading is taken as it is (no median of
        // five), so the first reading after the gap is the new value.
        QTest::addColumn<QString>("period");
        QTest::newRow("start") << QString() << 138.5055 << 373.15 << "250";
        QTest::newRow("after nan") << "nan" << 119.397 << 323.15 << "1000";
        QTest::newRow("after a removed file") << "-" << 119.397 << 323.15 << "1000";
        // At faster passes the reading goes through a median of five: it
        // starts again after the gap too, so the old reading does not come
        // back as the first one.
        QTest::newRow("after nan, median") << "nan" << 119.397 << 323.15 << "250";
        QTest::newRow("after a removed file, median") << "-" << 119.397 << 323.15 << "250";
    }

    void averagesStartAtReading()
    {
        QFETCH(QString, gap);
        QFETCH(double, ohm);
        QFETCH(double, kelvin);
        QFETCH(QString, period);
        Bench b;
        b.unit->getAttributes()->insert(QStringLiteral("spi.acq.ms"), period);
        VNTemperatureSensor* sensor =
            b.make("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=1\nsamples=8\ncontrol_samples=4\n");
        QVERIFY(sensor);
        VNAbstractSignal* raw = sensor->getSignalByName(QStringLiteral("Raw Temperature"));
        VNAbstractSignal* shown = sensor->getSignalByName(QStringLiteral("Temperature"));
        VNAbstractSignal* control = sensor->getUnfilteredSignal();
        QVERIFY(raw && shown && control && control != shown);
        // Passes a few milliseconds apart, as the unit's ticks are.
        auto pass = [&] {
            QTest::qWait(3);
            sensor->executeAcquisition();
        };
        const QString file = b.tree.slotPath(3) + QStringLiteral("/temp_param");
        if (!gap.isEmpty()) {
            b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(138.5055));
            for (int i = 0; i < 10; ++i)
                pass();
            QVERIFY(std::fabs(shown->getValue() - 373.15) < 0.01);
            if (gap == QLatin1String("-"))
                QVERIFY(QFile::remove(file));
            else
                b.tree.setSlotFile(3, QStringLiteral("temp_param"), gap);
            pass();
            QVERIFY(std::isnan(shown->getValue()));
            QVERIFY(std::isnan(control->getValue()));
            // Nor do the readings computed from the resistance keep theirs.
            for (const QString& name : {QStringLiteral("Voltage"), QStringLiteral("Power"), QStringLiteral("Sensitivity")}) {
                VNAbstractSignal* computed = sensor->getSignalByName(name);
                QVERIFY2(computed && std::isnan(computed->getValue()), qPrintable(name));
            }
        }
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(ohm));
        for (int i = 1; i <= 4; ++i) {
            pass();
            const QString at = QStringLiteral("pass %1: raw %2, shown %3, control %4")
                                   .arg(i)
                                   .arg(raw->getValue())
                                   .arg(shown->getValue())
                                   .arg(control->getValue());
            QVERIFY2(std::fabs(raw->getValue() - kelvin) < 0.05, qPrintable(at));
            QVERIFY2(std::fabs(shown->getValue() - raw->getValue()) < 1e-6, qPrintable(at));
            QVERIFY2(std::fabs(control->getValue() - raw->getValue()) < 1e-6, qPrintable(at));
            QVERIFY2(sensor->getStatus() == 0u, qPrintable(at));
        }
    }

    // Scale takes 0.5 to 1.5 and offset -1 to 1 only: from the attribute
    // file, a remote command and an attribute's text alike.
    void correctionOutsideRange_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("offset inf") << PID_SENSOR_OFFSET << "inf";
        QTest::newRow("offset -inf") << PID_SENSOR_OFFSET << "-inf";
        QTest::newRow("offset nan") << PID_SENSOR_OFFSET << "nan";
        QTest::newRow("offset 1.5") << PID_SENSOR_OFFSET << "1.5";
        QTest::newRow("offset -1e30") << PID_SENSOR_OFFSET << "-1e30";
        QTest::newRow("scale inf") << PID_SENSOR_SCALE << "inf";
        QTest::newRow("scale 1e999") << PID_SENSOR_SCALE << "1e999";
        QTest::newRow("scale 0") << PID_SENSOR_SCALE << "0";
        QTest::newRow("scale -1") << PID_SENSOR_SCALE << "-1";
        QTest::newRow("scale 0.49") << PID_SENSOR_SCALE << "0.49";
        QTest::newRow("scale 1e30") << PID_SENSOR_SCALE << "1e30";
    }

    void correctionOutsideRange()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        Bench b;
        VNTemperatureSensor* sensor =
            b.make(QByteArray("sensor_type=PTC\ncalibration=PT100.dat\n") + key.toLatin1() + '=' + text.toLatin1() + '\n');
        QVERIFY(sensor);
        b.unit->addDevice(sensor);
        VNAttributes* attributes = sensor->getAttributes();
        const double kept = key == PID_SENSOR_SCALE ? 1.0 : 0.0;
        QCOMPARE(attributes->floatValue(key), kept);

        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        const QString command = QStringLiteral("SET:DEV:DB3.T1:TEMP:CAL:") +
                                (key == PID_SENSOR_SCALE ? QStringLiteral("SCAL:") : QStringLiteral("OFFS:")) + text;
        const QString reply = parser.parse(command, 3);
        QVERIFY2(!reply.endsWith(QLatin1String(":VALID")), qPrintable(reply));
        QVERIFY(attributes->insert(key, text) < 0);
        // A number from code is checked for being finite only.
        const double number = text.contains(QLatin1String("nan")) ? double(NAN) : text.toDouble();
        if (!std::isfinite(number))
            QVERIFY(attributes->insertValue(key, number) < 0);
        QCOMPARE(attributes->floatValue(key), kept);
        // A value inside the range is taken.
        QVERIFY(attributes->insert(key, QStringLiteral("0.9")) > 0);
        QCOMPARE(attributes->floatValue(key), 0.9);
        b.unit->removeDevice(sensor);
    }

    void medianAtFastTicks_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("equation");
        QTest::newRow("250 ms") << "250" << "median(x){-5}";
        QTest::newRow("1000 ms") << "1000" << "x";
    }

    void medianAtFastTicks()
    {
        QFETCH(QString, period);
        QFETCH(QString, equation);
        Bench b;
        b.unit->getAttributes()->insert(QStringLiteral("spi.acq.ms"), period);
        VNTemperatureSensor* sensor = b.make("sensor_type=NTC\n");
        QVERIFY(sensor);
        VNAbstractSignal* resistance = sensor->getSignalByName(QStringLiteral("Resistance"));
        QVERIFY(resistance);
        const QString text = resistance->getEquation(false, false, false).remove(QLatin1Char(' '));
        QVERIFY2(text.contains(equation), qPrintable(text));
    }

    // The unit stood still for a board update, which marked every reading
    // missing: the pressure's next readings bring it back (value and status,
    // which its loop needs), also when the card reads what it read before.
    void pressureBackAfterMissing()
    {
        Bench b;
        b.installCurve(QStringLiteral("Pressure/Generic/Linear1000mBar.dat"));
        VNPressureSensor* sensor = b.makePressure("calibration=Linear1000mBar.dat\n");
        QVERIFY(sensor);
        VNAbstractSignal* pressure = sensor->getSignalByName(QStringLiteral("Pressure"));
        b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(2500));
        for (int i = 0; i < 6; ++i)
            sensor->executeAcquisition();
        QCOMPARE(pressure->getScaledValue(), 250.0);
        QVERIFY(sensor->isReadingValid());
        sensor->markReadingsMissing();
        QVERIFY(std::isnan(pressure->getValue()));
        for (int i = 0; i < 6; ++i)
            sensor->executeAcquisition();
        QCOMPARE(pressure->getScaledValue(), 250.0);
        QVERIFY(sensor->isReadingValid());
    }

    // Pressure: the transducer's output type picks the measured signal (the
    // other one stays a ghost), the shipped linear curve gives millibar, the
    // curve is found in the four candidate places and applied again after a
    // card calibration.
    void pressureSensor()
    {
        Bench b;
        b.installCurve(QStringLiteral("Pressure/Generic/Linear1000mBar.dat"));
        VNPressureSensor* sensor = b.makePressure("calibration=Linear1000mBar.dat\n");
        QVERIFY(sensor);
        QCOMPARE(b.visible(sensor), QStringList({"Pressure", "Voltage"}));
        VNAbstractSignal* voltage = sensor->getSignalByName(QStringLiteral("Voltage"));
        VNAbstractSignal* pressure = sensor->getSignalByName(QStringLiteral("Pressure"));
        QVERIFY(pressure && pressure->getCalibrationTable());
        auto millibarAt = [&](double millivolts) {
            b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(millivolts));
            for (int i = 0; i < 6; ++i)
                sensor->executeAcquisition();
            return pressure->getScaledValue();
        };
        QCOMPARE(millibarAt(2500), 250.0);

        sensor->getAttributes()->insert(PRESSURE_SENSOR_TYPE, QStringLiteral("Current"));
        QCOMPARE(b.visible(sensor), QStringList({"Current", "Pressure"}));
        QCOMPARE(b.tree.slotFile(3, QStringLiteral("meas_type")).trimmed(), QStringLiteral("1"));
        sensor->getAttributes()->insert(PRESSURE_SENSOR_TYPE, QStringLiteral("Voltage"));
        QCOMPARE(sensor->getSignalByName(QStringLiteral("Voltage")), voltage);
        QCOMPARE(sensor->getSignalByName(QStringLiteral("Pressure")), pressure);

        // A curve only among the thermocouple curves is used; Pressure wins.
        b.dir.write(QStringLiteral("calibration_tables/Thermocouple/Specific/p.dat"), QByteArray("0 0\n10 1000\n"));
        sensor->getAttributes()->insert(PID_SENSOR_CALIBRATION, QStringLiteral("p.dat"));
        QCOMPARE(sensor->getAttributes()->value(PID_SENSOR_CALIBRATION), QStringLiteral("p.dat"));
        QCOMPARE(millibarAt(500), 5.0);
        b.dir.write(QStringLiteral("calibration_tables/Pressure/Generic/p.dat"), QByteArray("0 0\n20 1000\n"));
        QVERIFY(sensor->endCalibration());
        QCOMPARE(millibarAt(500), 10.0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));
        sensor->getAttributes()->insert(PID_SENSOR_CALIBRATION, QStringLiteral("../Generic/p.dat"));
        QCOMPARE(sensor->getAttributes()->value(PID_SENSOR_CALIBRATION), QStringLiteral("p.dat"));
    }

    // What a pressure sensor's file gives the card: list indices, the
    // excitation magnitude times 1000; the calibration mode is never saved.
    void pressureCardFiles_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("value");
        QTest::newRow("excitation 15V") << QByteArray("excitation=15V\n") << "exc_type" << "2";
        QTest::newRow("ratiometric") << QByteArray("sensor_type=Ratiometric\n") << "meas_type" << "3";
        QTest::newRow("magnitude") << QByteArray("excitation_mag=0.01\n") << "exc_magnitude" << "10";
    }

    void pressureCardFiles()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(QString, file);
        QFETCH(QString, value);
        Bench b;
        VNPressureSensor* sensor = b.makePressure(attributes + "cal_mode=1\n");
        QVERIFY(sensor);
        QCOMPARE(b.tree.slotFile(3, file).trimmed(), value);
        QVERIFY(sensor->saveToFile());
        const QString saved = b.dir.read(QStringLiteral("DB3_P1.cfg"));
        QVERIFY2(!saved.contains(QStringLiteral("cal_mode")), qPrintable(saved));
    }

    // The thermocouple term of the correction belongs to temperature
    // sensors: a pressure sensor of type 1 (Current) has none.
    void pressurePointsHaveNoThermocoupleTerm()
    {
        Bench b;
        VNPressureSensor* sensor = b.makePressure("sensor_type=Current\n");
        QVERIFY(sensor);
        auto pointAt = [&](double reading, double reference) {
            b.tree.setSlotFile(3, QStringLiteral("temp_param"), cardLine(reading));
            for (int i = 0; i < 6; ++i)
                sensor->executeAcquisition();
            return sensor->setCalibrationPoint(reference);
        };
        // Readings are the pressure in millibar, as shown.
        QVERIFY(pointAt(10, 12));
        QVERIFY(pointAt(20, 25));
        QCOMPARE(sensor->getCalibratedScale(), 1.3);
        QCOMPARE(sensor->getCalibratedOffset(), -1.0);
    }

    // A pressure sensor's loop: made with the sensor, its file beside the
    // sensor's, its set point in millibar. Over SCPI its PRES nodes pair a
    // heater, tune it, give the set point and the high limit; each pass
    // hands it the pressure, and a pass without a reading hands it none.
    void pressureLoop()
    {
        struct Alarms : VNAlarmReceiver {
            QStringList lines;
            Alarms() { VNStatus::setAlarmReceiver(this); }
            ~Alarms() override { VNStatus::setAlarmReceiver(nullptr); }
            void saveLog(const QString& uid, const QString& text, int) override { lines << uid + QLatin1Char(' ') + text; }
            void restoreLog(const QString&, const QString&) override {}
        } alarms;
        constexpr int Slot = 5;
        vntest::HeaterBench b(1000);
        QVERIFY(b.make(QByteArray("voltage_limit=40\nresistance=80\n")));
        b.tree.addDaughterCard(Slot, VNFakeCardTree::Pressure,
                               {{QStringLiteral("temp_param"), cardLine(2500)},
                                {QStringLiteral("meas_type"), QStringLiteral("0")},
                                {QStringLiteral("exc_type"), QStringLiteral("0")},
                                {QStringLiteral("mode"), QStringLiteral("0")},
                                {QStringLiteral("status"), QStringLiteral("0")}});
        VNFileHal hal(QDir(b.tree.slotPath(Slot)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        QFile curve(SampleTables + QStringLiteral("/Pressure/Generic/Linear1000mBar.dat"));
        QVERIFY(curve.open(QIODevice::ReadOnly));
        b.dir.write(QStringLiteral("calibration_tables/Pressure/Generic/Linear1000mBar.dat"), curve.readAll());
        VNPIDSensor::loadCalibrationFileList(b.unit.get());
        b.dir.write(QStringLiteral("DB5_P1.cfg"), QByteArray("calibration=Linear1000mBar.dat\n"));
        std::unique_ptr<VNPressureSensor> sensor(static_cast<VNPressureSensor*>(VNAbstractDevice::getInstance(
            b.unit.get(), QStringLiteral("DB5"), &hal, 1, QStringLiteral("P"), b.dir.filePath("DB5_P1.cfg"), false)));
        QVERIFY(sensor);
        b.unit->addDevice(b.heater.get());
        b.unit->addDevice(sensor.get());
        VNControlLoopCfg* loop = sensor->getControlLoop();
        QVERIFY(loop);
        QCOMPARE(loop->getUID(false), QStringLiteral("DB5.P1.loop"));
        QVERIFY(b.dir.exists(QStringLiteral("control_1")));
        QVERIFY(!VNAbstractDevice::ms_devices.contains(QStringLiteral("DB5.P1.loop")));
        QCOMPARE(loop->getSetPoint()->getFormat()->objectName(), QStringLiteral("milliBar"));

        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        const QString node = QStringLiteral("DEV:DB5.P1:PRES:");
        // The reply to a SET, "VALID" when it was taken.
        auto set = [&](const QString& command) {
            const QString reply = parser.parse(QStringLiteral("SET:") + node + command, 3);
            const QString head = QStringLiteral("STAT:SET:") + node + command + QLatin1Char(':');
            return reply.startsWith(head) ? reply.mid(head.size()) : reply;
        };
        // The band is in the reading's base unit: 0.1 bar.
        for (const char* command : {"LOOP:HTR:DB2.H1", "LOOP:P:0.1", "LOOP:I:0", "LOOP:D:0", "LOOP:TSET:500",
                                    "LOOP:ENAB:ON"})
            QCOMPARE(set(QLatin1String(command)), QStringLiteral("VALID"));
        // The high limit: the curve's end until one below it is set, in
        // millibar; setting it needs the engineering level.
        const QString highLimit = QStringLiteral("READ:") + node + QStringLiteral("CAL:HIGL");
        QCOMPARE(parser.parse(highLimit, 3), QStringLiteral("STAT:") + node + QStringLiteral("CAL:HIGL:1000.0000"));
        QCOMPARE(set(QStringLiteral("CAL:HIGL:700")), QStringLiteral("DENIED"));
        api.setUserLevel(ENG);
        QCOMPARE(set(QStringLiteral("CAL:HIGL:700")), QStringLiteral("VALID"));
        api.setUserLevel(NORM);
        QCOMPARE(loop->getHeater(), b.heater.get());
        // The excitation by its list item; a card calibration needs the
        // engineering level; a pressure sensor has no power signal.
        QCOMPARE(set(QStringLiteral("EXCT:TYPE:15V")), QStringLiteral("VALID"));
        QCOMPARE(b.tree.slotFile(Slot, QStringLiteral("exc_type")).trimmed(), QStringLiteral("2"));
        QCOMPARE(set(QStringLiteral("CAL:CAL:1")), QStringLiteral("DENIED"));
        QCOMPARE(parser.parse(QStringLiteral("READ:") + node + QStringLiteral("SIG:POWR"), 3),
                 QStringLiteral("STAT:") + node + QStringLiteral("SIG:POWR:N/A"));
        QCOMPARE(parser.parse(QStringLiteral("READ:") + node + QStringLiteral("LOOP:TSET"), 3),
                 QStringLiteral("STAT:") + node + QStringLiteral("LOOP:TSET:500.000mB"));
        QVERIFY(parser.parse(highLimit, 3).startsWith(QStringLiteral("STAT:") + node + QStringLiteral("CAL:HIGL:700")));

        // 250 mbar under a set point of 500 with a band of 100: full power;
        // 600 mbar: none; 520 mbar: 25 (1 - 0.4)^2 = 9 %.
        const auto passAt = [&](double millibar) {
            b.tree.setSlotFile(Slot, QStringLiteral("temp_param"), cardLine(millibar * 10));
            sensor->executeAcquisition();
            return loop->getAttributes()->floatValue(CL_HEAT);
        };
        QCOMPARE(passAt(250), 100.0);
        QCOMPARE(b.demand(), 40.0);
        QCOMPARE(passAt(600), 0.0);
        QCOMPARE(b.demand(), 0.0);
        QVERIFY(std::fabs(passAt(520) - 9.0) < 1e-3);

        // No reading: the loop gets nothing and the heater goes off.
        b.tree.setSlotFile(Slot, QStringLiteral("temp_param"), QStringLiteral("nan"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot execute PID loop DB5.P1.loop")));
        sensor->executeAcquisition();
        QVERIFY(!sensor->hasProcessValue());
        QVERIFY(loop->isStarved());
        QCOMPARE(b.demand(), 0.0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has a process value again")));
        passAt(250);
        QVERIFY(!loop->isStarved());

        // The high limit: three readings above 700 mbar trip it, in Manual
        // too; 660 mbar (below 95 %) releases it.
        QCOMPARE(set(QStringLiteral("LOOP:ENAB:OFF")), QStringLiteral("VALID"));
        QCOMPARE(set(QStringLiteral("LOOP:HSET:50")), QStringLiteral("VALID"));
        QVERIFY(b.demand() > 0);
        for (int n = 0; n < 3; ++n)
            passAt(800);
        QVERIFY(loop->isHotLimitTripped());
        QCOMPARE(b.demand(), 0.0);
        QCOMPARE(alarms.lines, QStringList{QStringLiteral("DB5.P1.loop Over Temperature")});
        passAt(660);
        QVERIFY(!loop->isHotLimitTripped());
        QVERIFY(b.demand() > 0);

        // A pass that cannot have the device within 100 ms is skipped, and
        // its loop does not run.
        QSignalSpy ends(loop, &VNControlLoopCfg::pidLoopEnd);
        whileHeld(sensor.get(), 3 * MutexTryLocker::effectiveTimeout(100), [&passAt] { passAt(250); });
        QCOMPARE(ends.count(), 0);
        passAt(250);
        QCOMPARE(ends.count(), 1);
        QVERIFY(loop->setHeaterUID(QStringLiteral("None")));
    }

    // The default TEMP branch as the parser builds it, in the description
    // form (levels, handlers, bindings), against the reviewed listing.
    void temperatureSubTree()
    {
        VNAPIManager api(nullptr, nullptr);
        VNScpiParser parser(api, QStringLiteral("NONE"));
        Bench b;
        VNTemperatureSensor* sensor = b.make();
        QVERIFY(sensor->AddDefaultDeviceSubTree(&parser));
        QVERIFY(parser.getNode(QStringLiteral("DEV:UID:TEMP:CAL:FILE")));
        vntest::compareGolden(parser.saveTree(true, parser.getNode(QStringLiteral("DEV"))),
                              QStringLiteral("tests/model/devices/temp_subtree.golden"));
    }

    // The PRES branch the same way, reached through the device's own branch
    // (no parse file).
    void pressureSubTree()
    {
        VNAPIManager api(nullptr, nullptr);
        VNScpiParser parser(api, QStringLiteral("NONE"));
        Bench b;
        VNPressureSensor* sensor = b.makePressure("sensor_type=Voltage\n");
        QVERIFY(sensor->createBranch(&parser));
        QVERIFY(parser.getNode(QStringLiteral("DEV:UID:PRES:CAL:HIGL:ACTN")));
        vntest::compareGolden(parser.saveTree(true, parser.getNode(QStringLiteral("DEV"))),
                              QStringLiteral("tests/model/devices/pres_subtree.golden"));
    }
};

VN_TEST(tst_Sensors)
#include "tst_Sensors.moc"
