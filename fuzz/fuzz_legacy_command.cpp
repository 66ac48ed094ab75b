// Any legacy command for each unit family (the first byte chooses it) on a
// small simulated unit: a temperature sensor whose loop drives a heater, a
// valve, a level meter on fake cards, and a Z axis with one supply on a board
// the Modbus driver simulates (one pass after every command, on model time).
// Nothing may crash, and every reply is empty, "?" with the command, the
// command itself, the identification text or a letter with a value.
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNLegacyMessage.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNTemperatureSensor.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

using namespace VNModel;

namespace {

qint64 s_now = 0;

struct Setup {
    QTemporaryDir dir;
    VNFakeCardTree tree;
    QList<VNFileHal*> hals;
    VNHalManager* halManager = nullptr;
    VNModBusDriver* driver = nullptr;
    VNMagnetPowerSupply* psu = nullptr;
    VNMagnetGroup* group = nullptr;
    VNLegacyMessage* parser = nullptr;

    VNAbstractDevice* card(int slot, int type, const QMap<QString, QString>& files, const char* name,
                           const char* letter, const QByteArray& attributes = QByteArray())
    {
        tree.addDaughterCard(slot, type, files);
        hals << new VNFileHal(QDir(tree.slotPath(slot)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        const QString file = dir.filePath(QStringLiteral("%1_%2.cfg").arg(QLatin1String(name), QLatin1String(letter)));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(attributes);
        f.close();
        VNDataManager* unit = VNDataManager::getInstance();
        VNAbstractDevice* device = VNAbstractDevice::getInstance(unit, QLatin1String(name), hals.last(), 1,
                                                                 QLatin1String(letter), file, false);
        if (device)
            unit->addDevice(device);
        return device;
    }

    Setup()
    {
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("dir.log=logs\n");
        cfg.close();
        auto* sensor = static_cast<VNTemperatureSensor*>(
            card(3, VNFakeCardTree::Temperature,
                 {{QStringLiteral("temp_param"), VNFakeCardTree::floatBitsText(4.2) + QStringLiteral("\t1.000000\n")},
                  {QStringLiteral("status"), QStringLiteral("0")}},
                 "MB1", "T"));
        VNAbstractDevice* heater =
            card(2, VNFakeCardTree::Heater,
                 {{QStringLiteral("htr_voltage"), VNFakeCardTree::floatBitsText(0)},
                  {QStringLiteral("htr_current"), VNFakeCardTree::floatBitsText(0)},
                  {QStringLiteral("mode"), QStringLiteral("0")}, {QStringLiteral("status"), QStringLiteral("0")}},
                 "MB0", "H", "voltage_limit=40\nresistance=80\n");
        if (sensor && sensor->getControlLoop() && heater) {
            sensor->getControlLoop()->setHeater(heater);
            sensor->getControlLoop()->configureDevices();
        }
        card(4, VNFakeCardTree::GasFlow,
             {{QStringLiteral("stepper_current_position"), QStringLiteral("0")},
              {QStringLiteral("mode"), QStringLiteral("0")}, {QStringLiteral("status"), QStringLiteral("0")}},
             "DB4", "G");
        card(5, VNFakeCardTree::LevelMeter,
             {{QStringLiteral("helium_resistance"), VNFakeCardTree::floatBitsText(40)},
              {QStringLiteral("nitrogen_pulse_count"), QStringLiteral("0")},
              {QStringLiteral("status"), QStringLiteral("0")}},
             "DB5", "L", "helium.resistance.zero=0\nhelium.resistance.full=100\n");

        // The Z axis: one supply on a simulated board with a magnet behind a
        // persistent switch, on model time.
        VNMagnetClock::set([] { return s_now; });
        VNModBusDriver::setSleeper([](int) {});
        QFile hal(dir.filePath(QStringLiteral("hal_cfg")));
        if (hal.open(QIODevice::WriteOnly))
            hal.write("!hal_manager!\n");
        hal.close();
        halManager = new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")));
        VNModBusDriver::Settings settings;
        settings.simulation = true;
        settings.halManager = halManager;
        settings.device = dir.filePath(QStringLiteral("no_line"));
        driver = new VNModBusDriver(250, nullptr, settings);
        driver->setSimulationSpeed(10);
        driver->setSimulatedMagnet(1, 1.0, 500, 500);
        auto* modbus = new VNModbusHal(driver, 1);
        psu = new VNMagnetPowerSupply(nullptr, QStringLiteral("PSU"), modbus, 1, dir.filePath(QStringLiteral("PSU_1")));
        psu->adoptHal(modbus);
        psu->loadFinalizer();
        group = VNDataManager::getInstance()->getMagnetChannel(AXIS_Z);
        group->addPSU(psu, 0);
        group->getAttributes()->insert(QStringLiteral("heater_psu"), psu->getUID(true));
        pass();
        group->setHold();
        pass();
        parser = new VNLegacyMessage;
    }

    // One tick of the unit for the magnet: poll, supply, group.
    void pass()
    {
        driver->dataPoll();
        s_now += 2500;
        psu->executeAcquisition();
        psu->processAlarms(0xFFFFFFFFu);
        group->executeAcquisition();
        group->processAlarms(0xFFFFFFFFu);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    static Setup s;
    static const int types[] = {0, 1, 4, 2, 3};
    VNDataManager::getInstance()->setUnitType(types[data[0] % 5]);
    const QString command = vnfuzz::text(data + 1, size - 1);
    const QString reply = s.parser->parse(command, 3);
    s.pass();
    if (reply.isEmpty() || reply == QLatin1String("?") || reply == QLatin1String("?") + command ||
        reply == command || reply == s.parser->getFirmwareVersion())
        return 0;
    if (command.startsWith(QLatin1Char('$')))
        std::abort();  // "$" commands are never answered
    if (!reply.startsWith(command.left(1)))
        std::abort();
    return 0;
}
