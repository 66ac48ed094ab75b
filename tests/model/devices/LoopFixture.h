// A working directory with a unit and a heater card in daughter slot 2
// (DB2, chip select 3) on a fake card tree, for the heater and control-loop
// tests. The card's read-backs are written as the card writes them: single
// precision float bits.
#pragma once

#include "UnitFixture.h"
#include "VNAPIManager.h"
#include "VNScpiParser.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNHeaterController.h"
#include "VNSignalFactory.h"

#include <QFile>
#include <QTest>

#include <memory>

namespace vntest {

// The device's default branch as the parser builds it, against a reviewed
// listing in this folder (VN_WRITE_GOLDEN rewrites it).
inline void compareSubTree(VNModel::VNAbstractDevice* device, const QString& golden)
{
    VNModel::VNAPIManager api(nullptr, nullptr);
    VNModel::VNScpiParser parser(api, QStringLiteral("NONE"));
    QVERIFY(device->AddDefaultDeviceSubTree(&parser));
    const QString listing = parser.saveTree(true, parser.getNode(QStringLiteral("DEV")));
    QFile file(QStringLiteral(VN_SOURCE_DIR "/tests/model/devices/") + golden);
    if (qEnvironmentVariableIsSet("VN_WRITE_GOLDEN") && file.open(QIODevice::WriteOnly)) {
        file.write(listing.toUtf8());
        file.close();
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(listing, QString::fromUtf8(file.readAll()));
}

// A file HAL that also records every write, in order.
class RecordingHal : public VNModel::VNFileHal
{
public:
    using VNModel::VNFileHal::VNFileHal;
    QStringList writes;
    bool setValue(const QString& key, double value, VNModel::SignalHalFormat_t format) override
    {
        writes << key + QLatin1Char('=') + QString::number(value, 'g', 12);
        return VNModel::VNFileHal::setValue(key, value, format);
    }
};

// The heater card's HAL records its writes.
struct HeaterBench {
    static constexpr int Slot = 2;

    WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<RecordingHal> hal;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    std::unique_ptr<VNModel::VNHeaterController> heater;

    // heartbeatMs: the unit's tick ("spi.acq.ms"); at 1000 ms and above the
    // sensors read the card without their median filter.
    explicit HeaterBench(int heartbeatMs = 250)
    {
        dir.write(QStringLiteral("calvane.cfg"),
                  QStringLiteral("dir.log=logs\nspi.acq.ms=%1\n").arg(heartbeatMs));
        // The built-in formats ("Auto", "Switch") exist from program start.
        VNModel::VNSignalFactory::getInstance();
        tree.addDaughterCard(Slot, VNFakeCardTree::Heater,
                             {{QStringLiteral("htr_voltage"), VNFakeCardTree::floatBitsText(0)},
                              {QStringLiteral("htr_current"), VNFakeCardTree::floatBitsText(0)},
                              {QStringLiteral("htr_voltage_conf"), QStringLiteral("0")},
                              {QStringLiteral("voltage_limit_conf"), QStringLiteral("0")},
                              {QStringLiteral("reset_trips"), QString()},
                              {QStringLiteral("calibrate"), QString()},
                              {QStringLiteral("mode"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        hal = std::make_unique<RecordingHal>(QDir(tree.slotPath(Slot)), QStringLiteral("board_type"),
                                             QStringLiteral("board_text"));
        unit = std::make_unique<VNModel::VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    }
    ~HeaterBench()
    {
        heater.reset();
        unit.reset();
        hal.reset();
    }

    // The heater DB2.H1 with an attribute file of these lines (none: defaults).
    VNModel::VNHeaterController* make(const QByteArray& attributes = QByteArray())
    {
        if (!attributes.isEmpty())
            dir.write(QStringLiteral("DB2_H1.cfg"), attributes);
        heater.reset(static_cast<VNModel::VNHeaterController*>(VNModel::VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB2"), hal.get(), 1, QStringLiteral("H"), dir.filePath("DB2_H1.cfg"),
            false)));
        return heater.get();
    }

    // The settling time of resistance measurements (none by default in tests).
    static void setSettle(int ms = 0) { VNModel::VNHeaterController::setMeasurementSettleMs(ms); }

    QString file(const QString& name) const { return tree.slotFile(Slot, name).trimmed(); }
    void setFile(const QString& name, const QString& text) const { tree.setSlotFile(Slot, name, text); }
    // A card file that holds float bits, as a number.
    double floatFile(const QString& name) const
    {
        return double(VNFakeCardTree::floatFromBits(file(name).toUInt()));
    }
    void setFloatFile(const QString& name, double value) const
    {
        setFile(name, VNFakeCardTree::floatBitsText(float(value)));
    }
    // The voltage demanded on the card.
    double demand() const { return floatFile(QStringLiteral("htr_voltage_conf")); }
};


// An auxiliary card in slot 4 (DB4) of a HeaterBench working directory.
struct AuxCard {
    static constexpr int Slot = 4;
    HeaterBench& bench;
    std::unique_ptr<RecordingHal> hal;

    explicit AuxCard(HeaterBench& b) : bench(b)
    {
        b.tree.addDaughterCard(Slot, VNFakeCardTree::GasFlow,
                               {{QStringLiteral("input_state"), QStringLiteral("0")},
                                {QStringLiteral("output_state"), QStringLiteral("0")},
                                {QStringLiteral("stepper_current_position"), QStringLiteral("0")},
                                {QStringLiteral("mode"), QStringLiteral("0")},
                                {QStringLiteral("status"), QStringLiteral("0")}});
        hal = std::make_unique<RecordingHal>(QDir(b.tree.slotPath(Slot)), QStringLiteral("board_type"),
                                             QStringLiteral("board_text"));
    }
    template <class T>
    std::unique_ptr<T> make(const char* letter, const QByteArray& attributes = QByteArray())
    {
        const QString file = QStringLiteral("DB4_%1.cfg").arg(QLatin1String(letter));
        if (!attributes.isEmpty())
            bench.dir.write(file, attributes);
        return std::unique_ptr<T>(static_cast<T*>(VNModel::VNAbstractDevice::getInstance(
            bench.unit.get(), QStringLiteral("DB4"), hal.get(), 1, QString::fromLatin1(letter),
            bench.dir.filePath(file), false)));
    }
    QString file(const QString& name) const { return bench.tree.slotFile(Slot, name).trimmed(); }
    void setFile(const QString& name, const QString& text) const { bench.tree.setSlotFile(Slot, name, text); }
};

} // namespace vntest

#include "VNControlLoopCfg.h"
#include "VNTemperatureSensor.h"
#include "VNThermalPlant.h"

#include <QFile>

namespace vntest {

// A PT100 on a temperature card in slot 3 (DB3.T1) whose loop drives the
// heater DB2.H1 (40 V, 80 ohm) of HeaterBench, with a first-order plant
// between them. tick() runs the unit's tick and advances the plant by one
// tick period in model time.
struct LoopBench : HeaterBench {
    static constexpr int SensorSlot = 3;
    std::unique_ptr<VNModel::VNTemperatureSensor> sensor;
    std::unique_ptr<VNThermalPlant> plant;

    // loopFile: the loop file's lines ("control_1"), written before the
    // sensor loads it (none: the loop writes its defaults).
    explicit LoopBench(VNThermalPlant::Parameters parameters = {}, int heartbeatMs = 250,
                       const QByteArray& loopFile = QByteArray())
        : HeaterBench(heartbeatMs)
    {
        if (!loopFile.isEmpty())
            dir.write(QStringLiteral("control_1"), loopFile);
        tree.addDaughterCard(SensorSlot, VNFakeCardTree::Temperature,
                             {{QStringLiteral("temp_param"), QString()},
                              {QStringLiteral("board_temperature"), QStringLiteral("0")},
                              {QStringLiteral("meas_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_magnitude"), QStringLiteral("0")},
                              {QStringLiteral("mode"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        sensorHal = std::make_unique<VNModel::VNFileHal>(QDir(tree.slotPath(SensorSlot)), QStringLiteral("board_type"),
                                                         QStringLiteral("board_text"));
        QFile curve(QStringLiteral(VN_SOURCE_DIR "/sample/calibration_tables/PTC/Generic/PT100.dat"));
        if (curve.open(QIODevice::ReadOnly))
            dir.write(QStringLiteral("calibration_tables/PTC/Generic/PT100.dat"), curve.readAll());
        VNModel::VNPIDSensor::loadCalibrationFileList(unit.get());

        plant = std::make_unique<VNThermalPlant>(tree.slotPath(Slot), tree.slotPath(SensorSlot), parameters);
        plant->publish();
        dir.write(QStringLiteral("DB3_T1.cfg"), QByteArray("sensor_type=PTC\ncalibration=PT100.dat\nexcitation_mag=1\n"
                                                            "samples=1\n"));
        sensor.reset(static_cast<VNModel::VNTemperatureSensor*>(VNModel::VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB3"), sensorHal.get(), 1, QStringLiteral("T"), dir.filePath("DB3_T1.cfg"),
            false)));
        make(QByteArray("voltage_limit=40\nresistance=80\n"));
        unit->addDevice(sensor.get());
        unit->addDevice(heater.get());
        // Connected, but ticked only by the test (model time).
        unit->start();
        unit->stop();
        unit->quit();  // the thread ends for good
        unit->wait();
        loop()->setHeater(heater.get());
        loop()->configureDevices();
    }
    ~LoopBench()
    {
        sensor.reset();
    }

    VNModel::VNControlLoopCfg* loop() const { return sensor->getControlLoop(); }
    VNModel::VNAttributes* attributes() const { return loop()->getAttributes(); }
    void set(const QString& key, const QString& text) const { attributes()->insert(key, text); }

    // One unit tick, then the plant follows for the tick period.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            unit->executeAcquisition();
            plant->step(unit->getHeartbeat() / 1000.0);
        }
    }
    // Holds the plant at kelvin and runs one tick.
    void readingAt(double kelvin)
    {
        plant->setTemperature(kelvin);
        plant->publish();
        unit->executeAcquisition();
    }
    // The loop's process value.
    double pv() const
    {
        VNModel::VNAbstractSignal* s = sensor->getUnfilteredSignal();
        return s ? s->getValue() : VNNaN;
    }
    double heat() const { return attributes()->floatValue(CL_HEAT); }

    std::unique_ptr<VNModel::VNFileHal> sensorHal;
};

} // namespace vntest
