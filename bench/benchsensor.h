// A simulated temperature sensor "MB1.T1" on a fake card of a unit of its
// own, in a scratch working directory, with an SCPI parser of the remote
// handlers beside it: the benchmarks that read a sensor's signal share it.
#pragma once

#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

namespace VNModel {

struct SensorBench {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    std::unique_ptr<VNFakeCardTree> tree;
    std::unique_ptr<VNFileHal> hal;
    std::unique_ptr<VNAbstractUnit> unit;
    VNAbstractDevice* sensor = nullptr;
    std::unique_ptr<VNAPI> api;
    std::unique_ptr<VNScpiParser> parser;

    SensorBench()
    {
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("dir.log=logs\n");
        cfg.close();
        VNSignalFactory::getInstance();
        tree = std::make_unique<VNFakeCardTree>();
        const float f = 4.2f;
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        tree->addDaughterCard(3, VNFakeCardTree::Temperature,
                              {{QStringLiteral("temp_param"), QString::number(bits) + QStringLiteral("\t1.000000\n")}});
        hal = std::make_unique<VNFileHal>(QDir(tree->slotPath(3)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        sensor = VNAbstractDevice::getInstance(unit.get(), QStringLiteral("MB1"), hal.get(), 1,
                                               QStringLiteral("T"), dir.filePath(QStringLiteral("MB1_T1.cfg")),
                                               false);
        api = std::make_unique<VNAPI>(nullptr, nullptr);
        parser = std::make_unique<VNScpiParser>(*api);
    }
};

} // namespace VNModel
