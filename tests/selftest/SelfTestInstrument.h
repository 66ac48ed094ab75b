// The instrument the in-process self-test tests share (one per test
// program): the working directory moves into a temporary directory.
#pragma once

#include "testmain.h"

#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNFileManager.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <memory>

namespace vntest {

// The instrument the self-tests find: a working directory with the sample's
// templates, a card tree with a heater (chip select 0), a temperature card
// (1), an auxiliary card (5) and a level meter (6), and their file HALs.
struct SelfTestInstrument {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    VNFakeCardTree tree;
    QMap<int, VNModel::VNFileHal*> hals;

    SelfTestInstrument()
    {
        QDir::setCurrent(dir.path());
        VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath(QStringLiteral("sample/templates"))),
                                     QDir(dir.filePath(QStringLiteral("templates"))), false);
        QFile cfg(dir.filePath(QStringLiteral("calvane.cfg")));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("dir.log=logs\n");
        cfg.close();
        tree.addBoard(0, VNFakeCardTree::Heater,
                      {{"voltage_limit_conf", "0"}, {"calibrate", "0"}, {"htr_voltage_conf", "0"}, {"reset_trips", "0"}});
        tree.addBoard(1, VNFakeCardTree::Temperature,
                      {{"meas_type", "0"}, {"calibrate", "0"}, {"exc_type", "0"}, {"exc_magnitude", "0"}});
        tree.addBoard(5, VNFakeCardTree::GasFlow,
                      {{"stepper_ctrl_speed", "0"}, {"num_stepper_steps", "0"}, {"mode", "0"},
                       {"input_state", "0"}, {"output_state", "0"}});
        tree.addBoard(6, VNFakeCardTree::LevelMeter,
                      {{"pre_pulse_duration", "-1"}, {"pre_pulse_current", "-1"}, {"exc_pulse_current", "-1"},
                       {"exc_pulse_duration", "-1"}, {"exc_pulse_delay", "-1"}, {"pulse_count_period", "-1"},
                       {"meas_period", "-1"}});
        tree.writeHalConfig(dir.filePath(QStringLiteral("hal_cfg")));
        delete VNModel::VNHalManager::replaceInstance(new VNModel::VNHalManager(dir.filePath(QStringLiteral("hal_cfg"))));
        for (int cs : {0, 1, 5, 6})
            addHal(cs);
        VNModel::VNSignalFactory::getInstance();
        VNModel::VNDataManager::getInstance();
    }
    ~SelfTestInstrument()
    {
        qDeleteAll(hals);
        QDir::setCurrent(previous);
    }
    void addHal(int cs)
    {
        hals.insert(cs, new VNModel::VNFileHal(QDir(tree.boardPath(cs)), QStringLiteral("board_type"),
                                      QStringLiteral("board_text")));
    }
    void removeHal(int cs) { delete hals.take(cs); }
};

// Made on first use; it lasts until the program ends.
inline SelfTestInstrument* selfTestInstrument()
{
    static std::unique_ptr<SelfTestInstrument> instrument(new SelfTestInstrument);
    return instrument.get();
}

} // namespace vntest
