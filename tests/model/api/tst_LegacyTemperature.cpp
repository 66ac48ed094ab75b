// Legacy commands of the temperature-controller family on a small unit:
// three temperature sensors (MB1.T1, DB6.T1, DB7.T1) on fake temperature
// cards and the heater MB0.H1 on a fake heater card, the first sensor's loop
// driving the heater.
#include "../devices/UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNGasFlowController.h"
#include "VNHeaterControlledGasFlow.h"
#include "VNGlobals.h"
#include "VNHeaterController.h"
#include "VNLevelMeterSensor.h"
#include "VNProfileStructure.h"
#include "VNLegacyMessage.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNTemperatureSensor.h"
#include "testmain.h"

#include <QtTest>

#include <memory>

using namespace VNModel;

namespace {

// Builds a unit from files alone: each card is a directory in the fake tree, each device takes its
// attributes from a file in the work directory, and the parser finds the devices through the unit.
// The constructor makes the three sensors and the heater; the gas flows, valve and level meter
// stay null until a test calls addAuxiliaries().
struct TemperatureUnit {
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    // The devices keep raw pointers to these HALs. Growing the vector moves the unique_ptrs but
    // not the objects they own, so the pointers stay valid.
    std::vector<std::unique_ptr<VNFileHal>> hals;
    std::unique_ptr<VNAbstractUnit> unit;
    // Index 0 is MB1.T1, 1 is DB6.T1 and 2 is DB7.T1; the legacy commands count the same sensors
    // from 1.
    std::unique_ptr<VNTemperatureSensor> sensors[3];
    std::unique_ptr<VNHeaterController> heater;
    std::unique_ptr<VNHeaterControlledGasFlow> flows[2];  // DB1.F1 sample, DB3.F1 shield
    std::unique_ptr<VNGasFlowController> valve;            // DB4.G1
    std::unique_ptr<VNLevelMeterSensor> meter;             // DB5.L1

    // The cards' files are the readings, not the hardware simulation.
    const bool wasSimulated = isHardwareSim;

    TemperatureUnit()
    {
        // The member initializer has already saved the old value, and the destructor puts it back.
        // The flag is cleared before the first device is made.
        isHardwareSim = false;
        VNSignalFactory::getInstance();
        const QStringList cards = {"MB1", "DB6", "DB7"};
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        QFile curve(QStringLiteral(VN_SOURCE_DIR "/sample/calibration_tables/PTC/Generic/PT100.dat"));
        if (curve.open(QIODevice::ReadOnly))
            dir.write("calibration_tables/PTC/Generic/PT100.dat", curve.readAll());
        // Runs after the curve has been copied into the work directory and before the sensors are
        // made, because their files name PT100.dat as the calibration.
        VNPIDSensor::loadCalibrationFileList(unit.get());
        for (int i = 0; i < 3; ++i) {
            // The three sensors take slots 3, 4 and 5; slot 2 is the heater's, and
            // addAuxiliaries() uses 1, 6, 7 and 8.
            tree.addDaughterCard(3 + i, VNFakeCardTree::Temperature,
                                 {{"temp_param", QString()}, {"board_temperature", "0"}, {"meas_type", "0"},
                                  {"exc_type", "0"}, {"exc_magnitude", "0"}, {"mode", "0"}, {"status", "0"}});
            hals.push_back(std::make_unique<VNFileHal>(QDir(tree.slotPath(3 + i)), "board_type", "board_text"));
            const QString file = dir.filePath(cards.at(i) + "_T1.cfg");
            dir.write(cards.at(i) + "_T1.cfg", QByteArray("sensor_type=PTC\ncalibration=PT100.dat\nsamples=1\n"));
            // The cast is unchecked, so the letter "T" has to be the one that makes getInstance()
            // return a temperature sensor. The attributes file is written beforehand, as its path
            // is passed here.
            sensors[i].reset(static_cast<VNTemperatureSensor*>(
                VNAbstractDevice::getInstance(unit.get(), cards.at(i), hals.back().get(), 1, "T", file, false)));
            // The unit gets a plain pointer; the unique_ptr keeps ownership, and the destructor
            // deletes the sensor before the unit.
            unit->addDevice(sensors[i].get());
        }
        tree.addDaughterCard(2, VNFakeCardTree::Heater,
                             {{"htr_voltage", VNFakeCardTree::floatBitsText(0)},
                              {"htr_current", VNFakeCardTree::floatBitsText(0)},
                              {"htr_voltage_conf", "0"}, {"voltage_limit_conf", "0"}, {"reset_trips", QString()},
                              {"calibrate", QString()}, {"mode", "0"}, {"status", "0"}});
        hals.push_back(std::make_unique<VNFileHal>(QDir(tree.slotPath(2)), "board_type", "board_text"));
        dir.write("MB0_H1.cfg", QByteArray("voltage_limit=40\nresistance=80\n"));
        heater.reset(static_cast<VNHeaterController*>(VNAbstractDevice::getInstance(
            unit.get(), "MB0", hals.back().get(), 1, "H", dir.filePath("MB0_H1.cfg"), false)));
        unit->addDevice(heater.get());
        unit->start();
        unit->stop();
        unit->quit();  // the thread ends for good
        // Once the thread has ended, the tests make the passes themselves by calling
        // executeAcquisition(), so no reading changes behind their back.
        unit->wait();
        // Only the first loop gets the heater. heaterSensorChoice() relies on this when it watches
        // the heater move to the second loop.
        loop(0)->setHeater(heater.get());
        loop(0)->configureDevices();
    }
    ~TemperatureUnit()
    {
        // The devices go before the unit that lists them, and the simulation flag is restored
        // last, when none of them is left to see it change.
        for (auto& f : flows)
            f.reset();
        valve.reset();
        meter.reset();
        for (auto& s : sensors)
            s.reset();
        heater.reset();
        unit.reset();
        isHardwareSim = wasSimulated;
    }
    // The sample and shield gas flows on heater cards (slots 1 and 6), the
    // auxiliary card's valve (slot 7) and the level meter (slot 8).
    template <class T>
    T* add(int slot, const QString& card, const QString& letter, int boardType, const QMap<QString, QString>& files,
           const QByteArray& attributes)
    {
        // The order is fixed: the card's directory has to exist for the HAL, and the HAL and the
        // attributes file for the device.
        tree.addDaughterCard(slot, boardType, files);
        hals.push_back(std::make_unique<VNFileHal>(QDir(tree.slotPath(slot)), "board_type", "board_text"));
        const QString file = card + "_" + letter + "1.cfg";
        dir.write(file, attributes);
        // The caller picks T to match the letter, as the cast is not checked, and takes ownership
        // of the returned pointer; the unit is given the pointer without owning it.
        auto* device = static_cast<T*>(
            VNAbstractDevice::getInstance(unit.get(), card, hals.back().get(), 1, letter, dir.filePath(file), false));
        unit->addDevice(device);
        return device;
    }
    // Has to be called before a test uses flows, valve or meter; missingDevices() depends on it
    // not having been called.
    void addAuxiliaries()
    {
        // The readings fit the 80 ohm heater: 20 V / 80 ohms = 0.25 A, and 20 V x 0.25 A = 5 W.
        const QMap<QString, QString> heaterCard = {{"htr_voltage", VNFakeCardTree::floatBitsText(20)},
                                                   {"htr_current", VNFakeCardTree::floatBitsText(0.25)},
                                                   {"status", "0"}};
        const QByteArray heaterFile("voltage_limit=40\nresistance=80\n");
        flows[0].reset(add<VNHeaterControlledGasFlow>(1, "DB1", "F", VNFakeCardTree::Heater, heaterCard, heaterFile));
        flows[1].reset(add<VNHeaterControlledGasFlow>(6, "DB3", "F", VNFakeCardTree::Heater, heaterCard, heaterFile));
        valve.reset(add<VNGasFlowController>(7, "DB4", "G", VNFakeCardTree::GasFlow,
                                             {{"input_state", "0"}, {"output_state", "0"},
                                              {"stepper_current_position", "0"}, {"mode", "0"}, {"status", "0"}},
                                             QByteArray()));
        // With the probe running from 0 to 100 ohms, the helium level in percent is the same
        // number as the resistance.
        meter.reset(add<VNLevelMeterSensor>(8, "DB5", "L", VNFakeCardTree::LevelMeter,
                                            {{"helium_resistance", VNFakeCardTree::floatBitsText(0)},
                                             {"nitrogen_pulse_count", "0"}, {"exc_pulse_delay", "-1"},
                                             {"pulse_count_period", "-1"}, {"status", "0"}},
                                            QByteArray("helium.resistance.zero=0\nhelium.resistance.full=100\n")));
    }
    // Needs addAuxiliaries() first. The card's file alone changes nothing in the meter; the pass
    // reads it into the signals.
    void setHeliumOhms(double ohms) const
    {
        tree.setSlotFile(8, "helium_resistance", VNFakeCardTree::floatBitsText(ohms));
        meter->executeAcquisition();
    }
    // The loop belongs to its sensor, so this must not be called for a sensor the test has
    // destroyed.
    VNControlLoopCfg* loop(int i) const { return sensors[i]->getControlLoop(); }
    void setTemperature(int i, double kelvin) const
    {
        // Sets the signal directly, past the card's files and the calibration curve, so the tests
        // can expect exact readings.
        sensors[i]->getSignalByName("Temperature")->setValue(kelvin);
    }
};

} // namespace

class tst_LegacyTemperature : public QObject
{
    Q_OBJECT
private slots:
    // Each test, and each data row, gets a newly built unit, so attributes and files changed by
    // one do not reach the next.
    void init() { m_unit = std::make_unique<TemperatureUnit>(); }
    void cleanup() { m_unit.reset(); }
    void status();
    void sensorReads();
    void heaterSensorChoice();
    void loopParameters();
    void pidModeKept();
    void outputsRefuseBadNumbers_data();
    void outputsRefuseBadNumbers();
    void heaterOutput();
    void missingDevices_data();
    void missingDevices();
    void destroyedDevice();
    void auxiliaryCards();
    void valveAndLevelSettings();
    void tablePointers();
    void sweepTable();
    void pidTable();

private:
    std::unique_ptr<TemperatureUnit> m_unit;
};

void tst_LegacyTemperature::status()
{
    VNLegacyMessage parser;
    // A new parser already has a control loop before any command chooses a sensor.
    QVERIFY(parser.getControlLoop());
    QCOMPARE(parser.parse("C0", 3), QString("C"));
    QCOMPARE(parser.parse("A0", 3), QString("A0"));
    QCOMPARE(parser.parse("X", 3), QString("X0A0C1S00H1L0"));
    QCOMPARE(parser.parse("A1", 3), QString("A1"));
    QCOMPARE(parser.parse("X", 3), QString("X0A1C1S00H1L0"));
    // A letter counts as 0: the command is accepted, and the A1 of the last status is back to A0
    // in the next one. "Lx" does the same to L1 below.
    QCOMPARE(parser.parse("Az", 3), QString("Az"));
    QCOMPARE(parser.parse("L1", 3), QString("L1"));
    QCOMPARE(parser.parse("X", 3), QString("X0A0C1S00H1L1"));
    QCOMPARE(parser.parse("Lx", 3), QString("Lx"));
    QCOMPARE(parser.parse("C2", 3), QString("C"));
    QCOMPARE(parser.parse("X", 3), QString("X0A0C2S00H1L0"));
    // Ends on "C0", as the test began, so that "C2" is not left set.
    parser.parse("C0", 3);
}

void tst_LegacyTemperature::sensorReads()
{
    m_unit->setTemperature(0, 4.2);
    m_unit->setTemperature(1, 77.25);
    VNLegacyMessage parser;
    // "R1" is sensors[0] and "R2" is sensors[1], with three decimals unless "Q" says otherwise;
    // currentDevice() then names the sensor read last.
    QCOMPARE(parser.parse("R1", 3), QString("R4.200"));
    QCOMPARE(parser.parse("R2", 3), QString("R77.250"));
    QCOMPARE(parser.currentDevice(), static_cast<VNAbstractDevice*>(m_unit->sensors[1].get()));
}

void tst_LegacyTemperature::heaterSensorChoice()
{
    VNLegacyMessage parser;
    QCOMPARE(parser.parse("H2", 3), QString("H2"));
    QCOMPARE(parser.sensorUid(), QString("DB6.T1"));
    // Choosing a sensor for the heater changes three things together: the parser's sensor, its
    // control loop, and the loop that owns the heater.
    QCOMPARE(parser.getControlLoop(), m_unit->loop(1));
    QCOMPARE(m_unit->loop(1)->getHeaterUID(), QString("MB0.H1"));
    // The heater is moved, not shared: the first loop, which had it from the constructor, is left
    // with "None".
    QCOMPARE(m_unit->loop(0)->getHeaterUID(), QString("None"));
    QVERIFY(parser.parse("X", 3).contains("H2"));
    // There are three sensors, so 4 is past the end. The refusal also leaves the parser without a
    // current device.
    QCOMPARE(parser.parse("H4", 3), QString("?H4"));
    QVERIFY(!parser.currentDevice());
}

void tst_LegacyTemperature::loopParameters()
{
    VNLegacyMessage parser;
    QCOMPARE(parser.parse("T12.5", 3), QString("T12.5"));
    // The unit's thread has ended, so the pass after the new set point is made by hand.
    m_unit->unit->executeAcquisition();
    QCOMPARE(m_unit->loop(0)->getAttributeValue(CL_SET_POINT), 12.5);
    // Only the first five characters are compared, which leaves the number of decimals open.
    QCOMPARE(parser.parse("R0", 3).left(5), QString("R12.5"));
    QCOMPARE(parser.parse("P3", 3), QString("P3"));
    // The leading "R" is cut off and the rest compared as a number, so "3" and "3.000" would both
    // do.
    QCOMPARE(parser.parse("R8", 3).mid(1).toDouble(), 3.0);
    QCOMPARE(parser.parse("Pnonsense", 3), QString("?Pnonsense"));
}

// "L1" and "L0" switch the loop's PID values to its table and back, and the
// loop's file keeps the mode for the next start, as it keeps P, I and D.
void tst_LegacyTemperature::pidModeKept()
{
    VNLegacyMessage parser;
    QFile file(m_unit->loop(0)->getDeviceFile());
    // Closing and reopening makes each call read the file from its start as it is at that moment.
    // If it cannot be opened the result is empty, and the check on its text fails.
    auto stored = [&file] {
        file.close();
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(parser.parse("L1", 3), QString("L1"));
    // The file is read right after the command, with no pass between, so the mode has to be stored
    // by the time the reply is given.
    QVERIFY2(stored().contains("pid_mode=Auto\n"), stored().constData());
    QCOMPARE(parser.parse("L0", 3), QString("L0"));
    QVERIFY2(stored().contains("pid_mode=Manual\n"), stored().constData());
}

void tst_LegacyTemperature::outputsRefuseBadNumbers_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("J above 100") << "J100.5";
    QTest::newRow("J letters") << "Jabc";
    QTest::newRow("K empty") << "K";
    QTest::newRow("O above 100") << "O101";
    QTest::newRow("O letter") << "Ox";
    QTest::newRow("O empty") << "O";
    QTest::newRow("G letter") << "Gz";
}

void tst_LegacyTemperature::outputsRefuseBadNumbers()
{
    QFETCH(QString, command);
    VNLegacyMessage parser;
    // A known output of 20 is set first, so that a refused command which still changed the loop's
    // output would show in the last comparison.
    parser.parse("O20", 3);
    QCOMPARE(parser.parse(command, 3), "?" + command);
    QCOMPARE(m_unit->loop(0)->getAttributes()->floatValue(CL_HEAT), 20.0f);
}

void tst_LegacyTemperature::heaterOutput()
{
    VNLegacyMessage parser;
    QCOMPARE(parser.parse("O50", 3), QString("O50"));
    QCOMPARE(m_unit->loop(0)->getAttributes()->floatValue(CL_HEAT), 50.0f);
    QCOMPARE(parser.parse("J100", 3), QString("J100"));
    // The signal is looked up by its full name, the device's UID and then the signal. 100 is the
    // top of the range and still accepted, where 100.5 is refused.
    QCOMPARE(VNAbstractSignal::getSignal("DB7.T1.Flow")->getValue(0), 100.0);
    QCOMPARE(parser.parse("M30", 3), QString("M30"));
    // "M" ends up in the heater's own attributes, unlike "O", which sets the loop's.
    QCOMPARE(m_unit->heater->getAttributeValue(HEATER_MAX_VOLTAGE_LIMIT), 30.0);
}

void tst_LegacyTemperature::missingDevices_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("N2 level") << "R11";
    QTest::newRow("He level") << "R12";
    QTest::newRow("valve read") << "R7";
    QTest::newRow("valve drive") << "G50";
    QTest::newRow("stepper speed") << "o";
    QTest::newRow("shield flow read") << "R18";
    QTest::newRow("gas jet") << "E2";
}

void tst_LegacyTemperature::missingDevices()
{
    QFETCH(QString, command);
    VNLegacyMessage parser;
    // The unit has only sensors and a heater here, so each of these commands finds no device and
    // has to come back behind a "?".
    QCOMPARE(parser.parse(command, 3), "?" + command);
}

void tst_LegacyTemperature::destroyedDevice()
{
    VNLegacyMessage parser;
    m_unit->setTemperature(0, 300);  // a reading to answer
    QCOMPARE(parser.parse("R1", 3).left(1), QString("R"));
    // The sensor goes while the parser still has it as current device, and its loop goes with it.
    // The parser has to answer null for both instead of keeping old pointers.
    m_unit->sensors[0].reset();
    QVERIFY(!parser.currentDevice());
    QVERIFY(!parser.getControlLoop());
    QCOMPARE(parser.parse("R1", 3), QString("?R1"));
    QCOMPARE(parser.parse("T10", 3), QString("?T10"));
    // Compared with "X0A0C1S00H1L0", the A, S and L segments need the loop and become "?", while
    // C1 and H1 do not and stay.
    QCOMPARE(parser.parse("X", 3), QString("X0?C1?H1?"));
}

void tst_LegacyTemperature::auxiliaryCards()
{
    m_unit->addAuxiliaries();
    VNLegacyMessage parser;
    parser.parse("C0", 3);
    QCOMPARE(parser.parse("X", 3), QString("X0A0C1S00H1L0"));
    QCOMPARE(parser.parse("H2", 3), QString("H2"));
    QCOMPARE(parser.parse("X", 3), QString("X0A0C1S00H2L0"));

    // Gas flows: 5 W on both cards, as the flow signal shows them.
    for (auto& f : m_unit->flows)
        f->executeAcquisition();
    // Both cards hold the same readings, so the two replies are equal, and only currentDevice()
    // tells which flow was read: "R19" the sample's, "R18" the shield's.
    const QString flow = QStringLiteral("R1.330");
    QCOMPARE(parser.parse("R19", 3), flow);
    QCOMPARE(parser.currentDevice(), static_cast<VNAbstractDevice*>(m_unit->flows[0].get()));
    QCOMPARE(parser.parse("R18", 3), flow);
    QCOMPARE(parser.currentDevice(), static_cast<VNAbstractDevice*>(m_unit->flows[1].get()));

    // Levels of the level meter: 61.25 ohms on a 0 to 100 ohm probe.
    m_unit->setHeliumOhms(61.25);
    QCOMPARE(parser.parse("R12", 3), QString("R61.250"));
    QCOMPARE(parser.currentDevice(), static_cast<VNAbstractDevice*>(m_unit->meter.get()));
    // The nitrogen level is compared with the meter's own signal, not with a fixed number, so the
    // test covers the choice of signal and the three decimals.
    const double n2 = m_unit->meter->getSignalByName("N2 Level")->getValue();
    QCOMPARE(parser.parse("R11", 3), "R" + QString::number(n2, 'f', 3));

    // The valve: "G100" opens it fully, above 100 nothing moves.
    const int full = m_unit->valve->getFullSteps();
    QCOMPARE(parser.parse("G100", 3), QString("G100"));
    QCOMPARE(m_unit->tree.slotFile(7, "stepper_target_position").trimmed(), QString::number(full));
    QCOMPARE(parser.parse("G50", 3), QString("G50"));
    const QString half = m_unit->tree.slotFile(7, "stepper_target_position").trimmed();
    // An odd number of full steps is rounded: 1001 would give 500.5 and a target of 501.
    QCOMPARE(half.toInt(), qRound(full / 2.0));
    QCOMPARE(parser.parse("G100.1", 3), QString("?G100.1"));
    // The refused command must not have written a target, so the file still holds the half-way
    // position.
    QCOMPARE(m_unit->tree.slotFile(7, "stepper_target_position").trimmed(), half);
    // The fake card has no motor. The test copies the target to the current position itself, and
    // the pass then reads it in.
    m_unit->tree.setSlotFile(7, "stepper_current_position", half);
    m_unit->valve->executeAcquisition();
    // Only the start is compared because a rounded half is not exactly 50 %: 501 of 1001 steps is
    // 50.05.
    QVERIFY(parser.parse("R7", 3).startsWith("R50.0"));
    QCOMPARE(parser.parse("R13", 3), parser.parse("R7", 3));
    QCOMPARE(parser.parse("o", 3), "o" + m_unit->valve->getAttribute(GASFLOW_CONTROLLER_MOTOR_SPEED, nullptr, "?"));
}

void tst_LegacyTemperature::valveAndLevelSettings()
{
    m_unit->addAuxiliaries();
    VNLegacyMessage parser;
    m_unit->setHeliumOhms(40);
    // These methods are called directly and return the bare value, without the command letter that
    // parse() puts in front.
    QCOMPARE(parser.getSignalHelLevel(), QString("40.000"));
    QCOMPARE(parser.getSignalHelRes(), QString("40.000"));
    QCOMPARE(parser.currentDevice(), static_cast<VNAbstractDevice*>(m_unit->meter.get()));
    QCOMPARE(parser.getSignalNitCount(), parser.getSignal("Pulse"));
    // The level meter's settings go to the card and the meter's file.
    QCOMPARE(parser.setLvlHelPulseDelay("12"), QString("12"));
    // The card gets ten times the number, 12 becoming 120, while the meter's file and the getter
    // keep 12.
    QCOMPARE(m_unit->tree.slotFile(8, "exc_pulse_delay").trimmed(), QString("120"));
    QVERIFY(m_unit->dir.read("DB5_L1.cfg").contains("helium.measure_delay=12"));
    QCOMPARE(parser.getLvlHelPulseDelay(), QString("12"));
    QCOMPARE(parser.getLvlNitPps(), QString("1000"));
    // A refused value gives a lone "?", not the echoed command that parse() returns.
    QCOMPARE(parser.setLvlNitFreqZero("no number"), QString("?"));
    QCOMPARE(parser.setLvlNitFreqFull("250"), QString("250"));
    QCOMPARE(m_unit->meter->getAttributeValue(LEVEL_METER_FREQUENCY_FULL), 250.0);
    QCOMPARE(parser.setLvlHelPulseTime("not a time"), QString("?"));

    // The valve settings by the column pointer: 1 gearing, 6 minimum flow, 2 none.
    parser.setXTablePointer("1");
    // The same call sets a different attribute depending on the column pointer, so the pointer has
    // to be set before each setting or reading.
    QCOMPARE(parser.setGasFlowCfg("2"), QString("2"));
    QCOMPARE(m_unit->tree.slotFile(7, "valve_gearing").trimmed(), QString("2"));
    QCOMPARE(parser.getGasFlowCfg(), QString("2"));
    parser.setXTablePointer("6");
    QCOMPARE(parser.setGasFlowCfg("15"), QString("15"));
    QCOMPARE(parser.getAuxMinGasflow(), QString("15"));
    // A column without a setting, one past the others, a letter and an empty text are refused
    // alike, for reading and for writing.
    for (const char* column : {"2", "7", "x", ""}) {
        parser.setXTablePointer(column);
        QCOMPARE(parser.getGasFlowCfg(), QString("?"));
        QCOMPARE(parser.setGasFlowCfg("1"), QString("?"));
    }
    // The gearing has its own getter, which works although the pointer is now empty. It still
    // gives 2, so none of the refused writes of "1" got through.
    QCOMPARE(parser.getAuxVolveGear(), QString("2"));
}

void tst_LegacyTemperature::tablePointers()
{
    VNLegacyMessage parser;
    // The first loop has no sweep table loaded and an empty PID table.
    QCOMPARE(parser.setWipeTable(), QString("?"));
    QCOMPARE(parser.getReadSweepTable(), QString("?"));
    QCOMPARE(parser.getAutoPIDTable(), QString("?"));
    // A column that is not a number is refused, whatever the row.
    parser.setXTablePointer("x");
    parser.setYTablePointer("0");
    QCOMPARE(parser.setProgAutoPIDTable("5"), QString("?"));
    QCOMPARE(parser.setProgSweepTable("5"), QString("?"));
    for (const QString& always : {parser.setTargetHeaterVoltTable("1"), parser.getTargetHeaterVoltTable(),
                                  parser.getTargetScale()})
        QCOMPARE(always, QString("?"));
    // The heater's voltage range and a gas flow without a current flow device.
    QCOMPARE(parser.getHtrVoltageLimit().toDouble(),
             m_unit->heater->getSignalByName("Voltage")->getMaximum());
    QCOMPARE(parser.getGasFlowSignal(), QString("?"));
}

void tst_LegacyTemperature::sweepTable()
{
    // A loop's sweep table as the unit's sweep-table editor writes it: 10 K in
    // one minute, held two, then 20 K in three.
    QVERIFY(m_unit->dir.write("sweep_tables/ramp", QByteArray("R:10 1 2\nR:20 3 0\n")));
    QVERIFY(m_unit->loop(0)->updateSweepTable("ramp"));
    // The table may arrive after updateSweepTable() has returned, so the test waits, first for the
    // table and then for its rows; the first wait also keeps the second from using a null pointer.
    QTRY_VERIFY(m_unit->loop(0)->getSetPoint()->getCalibrationTable());
    QTRY_VERIFY(m_unit->loop(0)->getSetPoint()->getCalibrationTable()->getCount() > 0);
    VNLegacyMessage parser;
    const QString before = parser.getReadSweepTable();
    // Each row reads as "R", the set point with two decimals, then ramp and hold minutes with
    // three; nothing separates the rows but the next "R".
    QCOMPARE(before, QString("R10.00:1.000:2.000R20.00:3.000:0.000"));
    // The hold of the first row through the table pointers (column 2; rows
    // count from 1 as the table's records do).
    parser.setXTablePointer("2");
    parser.setYTablePointer("1");
    // Columns count from 0 here, so 2 is the hold after set point and ramp: the first row's 2.000
    // becomes 5.000 and the rest is unchanged.
    QCOMPARE(parser.setProgSweepTable("5"), QString("VALID"));
    QCOMPARE(parser.getReadSweepTable(), QString("R10.00:1.000:5.000R20.00:3.000:0.000"));
    // A row past the end is refused; wiping empties the table.
    parser.setYTablePointer("7");
    QCOMPARE(parser.setProgSweepTable("5"), QString("?"));
    QCOMPARE(parser.setWipeTable(), QString("VALID"));
    // A wiped table answers like a loop that has none.
    QCOMPARE(parser.getReadSweepTable(), QString("?"));
    QVERIFY(m_unit->loop(0)->updateSweepTable("None"));
}

void tst_LegacyTemperature::pidTable()
{
    // Two rows of temperature, "to", P, I and D (minutes, kept in ms).
    QVERIFY(m_unit->loop(0)->getPidStructure());
    QVERIFY(m_unit->loop(0)->getPidStructure()->fromString("10 20 1.5 2 0.5\n100 200 3 4 1\n"));
    VNLegacyMessage parser;
    QCOMPARE(parser.getAutoPIDTable(), QString("R10:20:1.5:120000:30000R100:200:3:240000:60000"));
    // P of the second row through the table pointers.
    parser.setXTablePointer("2");
    // Rows count from 0 in this table, unlike the sweep table, so 1 is the second row. Column 2 is
    // P, after the temperature and "to", and its 3 becomes 7.
    parser.setYTablePointer("1");
    QCOMPARE(parser.setProgAutoPIDTable("7"), QString("VALID"));
    QCOMPARE(parser.getAutoPIDTable(), QString("R10:20:1.5:120000:30000R100:200:7:240000:60000"));
    parser.setYTablePointer("5");
    QCOMPARE(parser.setProgAutoPIDTable("7"), QString("?"));
    // The row is valid again, so this refusal is due to the column alone: the table has five, 0 to
    // 4.
    parser.setXTablePointer("9");
    parser.setYTablePointer("0");
    QCOMPARE(parser.setProgAutoPIDTable("7"), QString("?"));
}

VN_TEST(tst_LegacyTemperature)
#include "tst_LegacyTemperature.moc"
