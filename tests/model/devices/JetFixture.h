// A gas-jet unit loaded from the sample's "systems/Drovane": its cards'
// files on a fake card tree, its device configuration in a working
// directory, the data manager's mode set to "Drovane" (a heater card in
// slot 1 is then the gas flow DB1.F1) and its tick period kept for the
// length of the bench.
#pragma once

#include "UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDrovane.h"
#include "VNFakeCardTree.h"
#include "VNFileManager.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"

#include <QDirIterator>

#include <memory>

namespace vntest {

struct JetBench {
    WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<VNModel::VNHalManager> previousHal;
    QString previousMode;
    QString previousPeriod;
    int previousType = 0;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    std::unique_ptr<VNModel::VNDrovane> jet;

    // The system's files; the cards of the listed chip selects are left out
    // (an empty slot, configured "None").
    explicit JetBench(const QList<int>& emptyChipSelects = {})
    {
        VNModel::VNSignalFactory::getInstance();
        const QString system = QStringLiteral(VN_SOURCE_DIR "/sample/systems/Drovane");
        VNModel::VNFileManager::copyDirectory(QDir(system), QDir(dir.path()), false);
        QFile curve(QStringLiteral(VN_SOURCE_DIR "/sample/calibration_tables/PTC/Generic/PT100.dat"));
        if (curve.open(QIODevice::ReadOnly))
            dir.write(QStringLiteral("calibration_tables/PTC/Generic/PT100.dat"), curve.readAll());
        dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("mode=Drovane\ndir.log=logs\n"));

        // The system's card files go onto the fake tree.
        const QDir hardware(dir.filePath(QStringLiteral("hardware/atmel_spi.1")));
        for (int cs = 0; cs <= 9; ++cs) {
            const QDir board(hardware.filePath(QStringLiteral("spi1.%1").arg(cs)));
            QMap<QString, QString> files;
            for (const QString& name : board.entryList(QDir::Files))
                files.insert(name, dir.read(board.filePath(name).mid(dir.path().size() + 1)));
            const bool empty = emptyChipSelects.contains(cs);
            if (empty)
                files.insert(QStringLiteral("board_type"), QStringLiteral("0"));
            tree.addBoard(cs, files.value(QStringLiteral("board_type")).toInt(), files);
            if (empty)
                emptyConfiguration(cs);
        }
        tree.writeHalConfig(dir.filePath(QStringLiteral("hal_cfg")));
        previousHal.reset(VNModel::VNHalManager::replaceInstance(
            new VNModel::VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));

        VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
        previousMode = manager->getAttribute(VNModel::GUI_CFG_MODE);
        previousPeriod = manager->getAttribute(VNModel::SPI_HEARTBEAT_MS);
        previousType = manager->getUnitType();
        manager->setAttribute(VNModel::GUI_CFG_MODE, QStringLiteral("Drovane"));
        unit = std::make_unique<VNModel::VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    }
    ~JetBench()
    {
        jet.reset();
        if (unit)
            unit->shutdown();
        unit.reset();
        delete VNModel::VNHalManager::replaceInstance(previousHal.release());
        VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
        manager->setAttribute(VNModel::GUI_CFG_MODE, previousMode);
        manager->setAttribute(VNModel::SPI_HEARTBEAT_MS, previousPeriod);
        manager->setUnitType(previousType);
    }

    // Loads the unit's cards and makes the gas jet: the unit's, or with
    // local the local instrument's (the data manager's, which the remote
    // and legacy commands reach).
    VNModel::VNDrovane* load(bool local = false)
    {
        if (!unit->load(nullptr))
            return nullptr;
        VNModel::VNAbstractUnit* key = local ? VNModel::VNDataManager::getInstance() : unit.get();
        jet.reset(VNModel::VNDrovane::getInstance(key));
        return jet.get();
    }

    static VNModel::VNAbstractSignal* signal(const QString& path) { return VNModel::VNAbstractSignal::getSignal(path); }
    static double value(const QString& path)
    {
        VNModel::VNAbstractSignal* s = signal(path);
        return s ? s->getValue() : std::numeric_limits<double>::quiet_NaN();
    }

private:
    // The configuration of an empty slot (mother board 0/1 or card 1..8).
    void emptyConfiguration(int cs)
    {
        const QString file = cs < 2 ? QStringLiteral("model_cfg/dev_cfg/motherboard/config_%1").arg(cs)
                                    : QStringLiteral("model_cfg/dev_cfg/card_%1/config").arg(cs - 1);
        QString text = dir.read(file);
        static const QRegularExpression type(QStringLiteral("board_type=\\w+"));
        static const QRegularExpression count(QStringLiteral("num_(sensor|controller)=\\d+"));
        text.replace(type, QStringLiteral("board_type=None"));
        text.replace(count, QStringLiteral("num_\\1=0"));
        dir.write(file, text);
    }
};

} // namespace vntest
