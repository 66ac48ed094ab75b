// Devices of a unit over a fake card tree, for the panel's widgets: a
// temperature sensor (slot 3, the sample's PT100 curve), a level meter
// (slot 5), the digital I/O controller (slot 6) and a device without a card
// index. The test runs inside a working directory of its own.
#pragma once

#include "../model/devices/UnitFixture.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNSensor.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <memory>

namespace paneltest {

// A card reading: the bits of a single-precision float as an unsigned
// number, a tab and the time.
inline QString cardLine(double value)
{
    // Narrowing to float comes first because the card gives single-precision bits: 100.0 becomes
    // 0x42C80000, printed as 1120403456.
    const float f = float(value);
    quint32 bits;
    // Copies the bit pattern; a cast to quint32 would convert the value and give 100.
    std::memcpy(&bits, &f, sizeof bits);
    return QString::number(bits) + QStringLiteral("\t12.000000\n");
}

// Builds the bench in dependency order: cards, then their HALs, then files and unit, then the
// devices, which receive raw pointers to unit and HAL. The members are declared in that order too,
// so what is pointed to is destroyed after its users.
struct CardBench {
    static constexpr int SensorSlot = 3;
    static constexpr int LevelSlot = 5;
    static constexpr int IoSlot = 6;

    vntest::WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<VNModel::VNFileHal> sensorHal, levelHal, ioHal;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    std::unique_ptr<VNModel::VNAbstractDevice> sensor, level, io, plain;

    CardBench()
    {
        tree.addDaughterCard(SensorSlot, VNFakeCardTree::Temperature,
                             {{QStringLiteral("temp_param"), cardLine(100.0)},
                              {QStringLiteral("board_temperature"), QStringLiteral("0")},
                              {QStringLiteral("meas_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_type"), QStringLiteral("0")},
                              {QStringLiteral("exc_magnitude"), QStringLiteral("0")},
                              {QStringLiteral("mode"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        tree.addDaughterCard(LevelSlot, VNFakeCardTree::LevelMeter,
                             {{QStringLiteral("helium_resistance"), cardLine(0)},
                              {QStringLiteral("nitrogen_pulse_count"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        tree.addDaughterCard(IoSlot, VNFakeCardTree::DigitalIO, {{QStringLiteral("output_state"), QStringLiteral("0")}});
        sensorHal = halOf(SensorSlot);
        levelHal = halOf(LevelSlot);
        ioHal = halOf(IoSlot);
        // The curve is copied into the working directory under the same relative path as in the
        // sample tree. If the sample cannot be opened, the copy is skipped without an error here.
        QFile curve(QStringLiteral(VN_SOURCE_DIR "/sample/calibration_tables/PTC/Generic/PT100.dat"));
        if (curve.open(QIODevice::ReadOnly))
            dir.write(QStringLiteral("calibration_tables/PTC/Generic/PT100.dat"), curve.readAll());
        unit = std::make_unique<VNModel::VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        // Runs once the curve file and the unit exist, and before the sensor is made.
        VNModel::VNPIDSensor::loadCalibrationFileList(unit.get());
        // Written before the sensor is created with this path, so its type setting is there from
        // the start.
        dir.write(QStringLiteral("DB3_T1.cfg"), QByteArray("sensor_type=PTC\n"));
        sensor.reset(make(QStringLiteral("DB3"), sensorHal.get(), 1, QStringLiteral("T"), dir.filePath("DB3_T1.cfg")));
        level.reset(make(QStringLiteral("DB5"), levelHal.get(), 1, QStringLiteral("L"), dir.filePath("DB5_L1.cfg")));
        io.reset(make(QStringLiteral("DB6"), ioHal.get(), 1, QStringLiteral("D"), QString()));
        // Stands for a device without hardware: no HAL and the index -1.
        plain.reset(make(QStringLiteral("Stage"), nullptr, -1, QStringLiteral("X"), dir.filePath("Stage_cfg")));
    }
    // Devices go before the unit they were created with; the HALs follow when the members are
    // destroyed. The explicit resets keep this order even if the members are rearranged.
    ~CardBench()
    {
        plain.reset();
        io.reset();
        level.reset();
        sensor.reset();
        unit.reset();
    }

    std::unique_ptr<VNModel::VNFileHal> halOf(int slot)
    {
        return std::make_unique<VNModel::VNFileHal>(QDir(tree.slotPath(slot)), QStringLiteral("board_type"),
                                                    QStringLiteral("board_text"));
    }
    // Needs the unit to exist already. The caller takes over the returned pointer; the constructor
    // puts each one straight into a unique_ptr.
    VNModel::VNAbstractDevice* make(const QString& board, VNModel::VNFileHal* hal, int index, const QString& type,
                                    const QString& cfg)
    {
        return VNModel::VNAbstractDevice::getInstance(unit.get(), board, hal, index, type, cfg, false);
    }
    // Null if there is no sensor or if the factory made a device of another class.
    VNModel::VNPIDSensor* pidSensor() const { return qobject_cast<VNModel::VNPIDSensor*>(sensor.get()); }
    // A missing sensor gives null instead of a crash, so a test can check the pointer first.
    VNModel::VNAbstractSignal* temperature() const
    {
        return sensor ? sensor->getSignalByName(QStringLiteral("Temperature")) : nullptr;
    }
};

} // namespace paneltest
