// A working directory with a unit and a heater card in daughter slot 2
// (DB2, chip select 3) on a fake card tree, for the heater and control-loop
// tests. The card's read-backs are written as the card writes them: single
// precision float bits.
#pragma once

#include "UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNHeaterController.h"

#include <QTest>

#include <memory>

namespace vntest {

struct HeaterBench {
    static constexpr int Slot = 2;

    WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<VNModel::VNFileHal> hal;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    std::unique_ptr<VNModel::VNHeaterController> heater;

    HeaterBench()
    {
        tree.addDaughterCard(Slot, VNFakeCardTree::Heater,
                             {{QStringLiteral("htr_voltage"), VNFakeCardTree::floatBitsText(0)},
                              {QStringLiteral("htr_current"), VNFakeCardTree::floatBitsText(0)},
                              {QStringLiteral("htr_voltage_conf"), QStringLiteral("0")},
                              {QStringLiteral("voltage_limit_conf"), QStringLiteral("0")},
                              {QStringLiteral("reset_trips"), QString()},
                              {QStringLiteral("calibrate"), QString()},
                              {QStringLiteral("mode"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        hal = std::make_unique<VNModel::VNFileHal>(QDir(tree.slotPath(Slot)), QStringLiteral("board_type"),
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

} // namespace vntest
