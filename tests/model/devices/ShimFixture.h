// Shim supplies on model time: shim cards on a fake card tree (their switch
// controllers on the cards' file HALs), and for the supply the shim group on
// board 1 and a main magnet (Z group, its switch heater on the board) on
// board 2 of the Modbus driver's simulated boards. The controllers' delay
// timers and the group's pulse timer run on the model timer clock, which the
// boards' clock follows; pass() is one unit tick.
#pragma once

#include "UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNModelTimer.h"
#include "VNShimPsuGroup.h"
#include "VNSignalFactory.h"
#include "VNStatus.h"
#include "VNSwitchController.h"

#include <QMap>
#include <QTest>

#include <functional>
#include <memory>

namespace vntest {

// The card files of one shim card.
inline QMap<QString, QString> shimCardFiles()
{
    QMap<QString, QString> files;
    for (int c = 1; c <= 4; ++c) {
        const QString ch = QStringLiteral("ch") + QString::number(c);
        files.insert(ch + QStringLiteral("_current"), QStringLiteral("0"));
        files.insert(ch + QStringLiteral("_voltage"), QStringLiteral("0"));
        files.insert(ch + QStringLiteral("_current_conf"), QStringLiteral("0"));
    }
    files.insert(QStringLiteral("general_config"), QStringLiteral("0"));
    files.insert(QStringLiteral("status"), QStringLiteral("0"));
    return files;
}

struct ShimCards {
    WorkDir dir;
    VNFakeCardTree tree;
    QMap<int, VNModel::VNFileHal*> hals;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    QList<VNModel::VNSwitchController*> controllers;

    ShimCards()
    {
        VNModel::VNSignalFactory::getInstance();
        VNModel::VNModelTimer::setModelTime(true);
        unit = std::make_unique<VNModel::VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    }
    virtual ~ShimCards()
    {
        // The unit deletes its devices.
        unit.reset();
        qDeleteAll(hals);
        VNModel::VNModelTimer::setModelTime(false);
    }

    // The controller of shim id (slot and channel from the id) with these
    // attribute lines; null when the factory refuses it.
    VNModel::VNSwitchController* make(int slot, int channel, const QByteArray& attributes = QByteArray())
    {
        if (!hals.contains(slot)) {
            tree.addDaughterCard(slot, VNFakeCardTree::Shim, shimCardFiles());
            hals.insert(slot, new VNModel::VNFileHal(QDir(tree.slotPath(slot)), QStringLiteral("board_type"),
                                                     QStringLiteral("board_text")));
        }
        const QString file = dir.filePath(QStringLiteral("DB%1_S%2.cfg").arg(slot).arg(channel));
        if (!attributes.isEmpty())
            dir.write(QFileInfo(file).fileName(), attributes);
        auto* c = static_cast<VNModel::VNSwitchController*>(VNModel::VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB") + QString::number(slot), hals.value(slot), channel, QStringLiteral("S"),
            file, false));
        if (c) {
            controllers << c;
            unit->addDevice(c);
        }
        return c;
    }
    VNModel::VNSwitchController* makeShim(int id, const QByteArray& attributes = QByteArray())
    {
        return make((id - 1) / 4 + 1, (id - 1) % 4 + 1, attributes);
    }
    QString cardFile(int id, const char* key) const
    {
        return tree.slotFile((id - 1) / 4 + 1, QStringLiteral("ch%1_").arg((id - 1) % 4 + 1) + QLatin1String(key))
            .trimmed();
    }
    static void setDemand(VNModel::VNSwitchController* c, double v)
    {
        c->getSignalByName(QStringLiteral("Switch Heater State (demanded)"))->setValue(v, 0);
    }
    static void advance(qint64 ms) { VNModel::VNModelTimer::advance(ms); }
    static qint64 now() { return VNModel::VNModelTimer::now(); }
};

// Shim cards and the supply: the shim group on board 1, the main magnet on
// board 2; every pass polls the boards and runs the unit's tick over all
// devices (controllers, supplies, groups) after one poll period.
struct ShimSupply : ShimCards {
    static constexpr int PeriodMs = 250;
    std::unique_ptr<VNModel::VNHalManager> hal;
    std::unique_ptr<VNModel::VNModBusDriver> driver;
    VNModel::VNShimPsuGroup* group = nullptr;
    VNModel::VNMagnetGroup* mainMagnet = nullptr;
    // Called after every pass (recording).
    std::function<void()> observer;

    ShimSupply()
    {
        VNModel::VNMagnetClock::set([] { return VNModel::VNModelTimer::now(); });
        VNModel::VNModBusDriver::setSleeper([](int) {});
        dir.write(QStringLiteral("hal_cfg"), QStringLiteral("!hal_manager!\n"));
        hal = std::make_unique<VNModel::VNHalManager>(dir.filePath(QStringLiteral("hal_cfg")));
        VNModel::VNModBusDriver::Settings s;
        s.simulation = true;
        s.halManager = hal.get();
        s.device = dir.filePath(QStringLiteral("no_line"));
        driver = std::make_unique<VNModel::VNModBusDriver>(PeriodMs, nullptr, s);
        // The ramp-rate table of the shim supply: leads at 30 A/min, shims
        // up to 20 A/min.
        dir.write(QStringLiteral("S axis_rrlimits.cfg"),
                  QByteArray("4\n1: 1 0 25 30\n2: 2 0 25 30\n3: 3 0 25 20\n4: 4 0 25 10\n"));
    }
    ~ShimSupply() override
    {
        unit.reset();
        driver.reset();
        VNModel::VNModBusDriver::setSleeper(nullptr);
        VNModel::VNMagnetClock::set(nullptr);
    }

    VNModel::VNMagnetPowerSupply* board(int address)
    {
        driver->setSimulatedMagnet(address, 0.01, 0, 0);
        auto* h = new VNModel::VNModbusHal(driver.get(), address);
        auto* psu = new VNModel::VNMagnetPowerSupply(unit.get(), QStringLiteral("PSU"), h, address,
                                                     dir.filePath(QStringLiteral("PSU_%1").arg(address)));
        psu->adoptHal(h);
        psu->loadFinalizer();
        unit->addDevice(psu);
        return psu;
    }

    // The supply with the shims made so far; the records are built as the
    // unit builds them after loading.
    void assemble()
    {
        VNModel::VNMagnetPowerSupply* shimBoard = board(1);
        VNModel::VNMagnetPowerSupply* mainBoard = board(2);
        group = qobject_cast<VNModel::VNShimPsuGroup*>(unit->getMagnetChannel(VNModel::AXIS_S));
        mainMagnet = unit->getMagnetChannel(VNModel::AXIS_Z);
        group->addPSU(shimBoard, 0);
        group->getAttributes()->insert(QStringLiteral("current_epsilon"), QStringLiteral("0.01"));
        group->configureCurrentEpsilon(0.01);
        group->getRampRateTable()->loadFromFile(QDir(dir.path()), QStringLiteral("S axis_rrlimits.cfg"));
        mainMagnet->addPSU(mainBoard, 0);
        mainMagnet->getAttributes()->insert(QStringLiteral("heater_psu"), mainBoard->getUID(true));
        group->onRebuildShimConfig();
        pass();
    }

    void pass()
    {
        driver->dataPoll();
        advance(PeriodMs);
        for (const QPointer<VNModel::VNAbstractDevice>& d : unit->getDevices()) {
            if (!d)
                continue;
            d->executeAcquisition();
            d->processAlarms(0xFFFFFFFFu);
        }
        if (observer)
            observer();
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            pass();
    }
    template <class F>
    bool until(F done, int limit = 2000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            pass();
        }
        return done();
    }
    void request(const QString& name, double value)
    {
        group->getSignalByName(name)->setValue(value, 0);
    }
    double current() { return group->getSignalByName(QStringLiteral("Current"))->getValue(); }
    VNModel::VNShim* shim(int id) { return group->getShim(VNModel::VNShimId(id)); }
};

} // namespace vntest
