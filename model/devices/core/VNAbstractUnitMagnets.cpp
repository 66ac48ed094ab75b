// The magnet side of a unit: the supplies of the boards on the Modbus line
// and the groups of the magnet axes.
#include "VNAbstractUnit.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNGlobals.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNShimPsuGroup.h"
#include "VNUTFCodec.h"

#include <QFileInfo>
#include <QSplashScreen>

namespace VNModel {

namespace {

// A shim power supply: the mode names "shim_psu", or the unit has a shim
// switch controller.
bool isShimSystem(const VNAbstractUnit* unit)
{
    if (unit->getAttribute(GUI_CFG_MODE).contains(MODE_SHIM_PSU))
        return true;
    for (const QPointer<VNAbstractDevice>& device : unit->getDevices()) {
        if (device && device->getTypeFlag() == SWITCH_CONTROLLER_FLAG)
            return true;
    }
    return false;
}

} // namespace

QDir VNAbstractUnit::getMagnetDir() const
{
    // "magcfg_tables" in the unit's database directory, where a remote unit
    // fetches the files from; a unit set up in the older place
    // "model_cfg/dev_cfg/magnets" keeps it while it has no "magcfg_tables".
    const QDir tables = getDBDir(VNFileManager::MAGCFG_STORAGE_DIR);
    if (tables.exists())
        return tables;
    const QDir older(m_devCfgDir.filePath(QStringLiteral("magnets")));
    return older.exists() ? older : tables;
}

VNMagnetGroup* VNAbstractUnit::getMagnetChannel(MagnetAxis_t axis)
{
    const int i = int(axis);
    if (i <= AXIS_NONE || i > AXIS_S)
        return nullptr;
    if (VNMagnetGroup* group = m_magnetGroups.value(i).data())
        return group;
    // A remote unit's groups are the other instrument's: the mirror of its
    // catalog stands for them (createRemoteDevices); a group made here
    // would read nothing and drive nothing.
    if (hasInterface())
        return nullptr;
    VNMagnetGroup* group = axis == AXIS_S ? new VNShimPsuGroup(this, axis)
                                          : new VNMagnetGroup(this, axis, -1, MAGNET_GROUP_TOKEN, QStringLiteral("V"));
    m_magnetGroups.insert(i, group);
    addDevice(group);
    return group;
}

VNMagnetGroup* VNAbstractUnit::getMagnetChannel(const QString& axisName)
{
    // An axis name ("S axis" included), else a group UID ("GRPS").
    int i = int(VNMagnetGroup::getAxisNames().indexOf(axisName));
    if (i < 0)
        i = VNMagnetGroup::getAxisIndex(axisName);
    return i > 0 ? getMagnetChannel(MagnetAxis_t(i)) : nullptr;
}

void VNAbstractUnit::loadMagnetPsu(QSplashScreen* splash)
{
    if (isShimSystem(this))
        setUnitType(UNIT_SHIM_SUPPLY);
    const QDir dir = getMagnetDir();
    if (!dir.exists())
        return;
    // The boards the configuration names ("PSU_<address>"): one the probe
    // does not find is a lost board from the start, not an absent one.
    QList<int> expected;
    for (int address = MPS_ADDRESS_MASTER; address <= MPS_ADDRESS_LAST; ++address) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("PSU_") + QString::number(address))))
            expected << address;
    }
    VNModBusDriver::setExpectedBoards(expected);
    // Beside the magnet configuration, which the unit writes only as the
    // user changes it: the boards' serial numbers as last read.
    VNModBusDriver::setSerialRecord(QFileInfo(dir.absolutePath()).dir().filePath(QStringLiteral(".psu_serials")));
    VNModBusDriver* driver = VNModBusDriver::getInstance(modbusPollPeriod(), splash);
    if (!driver)
        return;
    if (splash)
        splash->showMessage(QStringLiteral("Configuring magnet power supplies"), Qt::AlignLeft, Qt::black);
    QList<VNMagnetPowerSupply*> supplies;
    while (VNModbusHal* hal = VNModbusHal::getInstance(driver)) {
        const int address = hal->address();
        const QString file = dir.filePath(QStringLiteral("PSU_") + QString::number(address));
        // Simulated boards stand in for the supplies the directory describes.
        if (driver->isSimulation() && !QFileInfo::exists(file)) {
            delete hal;
            continue;
        }
        auto* psu = new VNMagnetPowerSupply(this, QStringLiteral("PSU"), hal, address, file);
        psu->adoptHal(hal);
        psu->loadFinalizer();
        addDevice(psu);
        supplies << psu;
    }
    if (supplies.isEmpty())
        return;
    setUnitType(m_unitType == UNIT_TEMPERATURE ? 1 : m_unitType);
    const bool shimSystem = isShimSystem(this);
    for (VNMagnetPowerSupply* psu : supplies) {
        // The shim supply's board is always the first one.
        const QString axis = shimSystem && psu->getDeviceUID() == QLatin1String("PSU.M1")
                                 ? VNMagnetGroup::getAxisNames().at(AXIS_S)
                                 : psu->getAttributes()->value(MAGNET_PSU_AXIS, G_NONE);
        VNMagnetGroup* group = getMagnetChannel(axis);
        if (group)
            group->holdSupplySettings();
        if (group)
            group->addPSU(psu, int(psu->getAttributes()->floatValue(MAGNET_PSU_ROW, false, 0)));
    }
    for (const QPointer<VNMagnetGroup>& group : std::as_const(m_magnetGroups)) {
        if (!group)
            continue;
        group->loadGroup(dir);
        if (!driver->isSimulation())
            continue;
        // The simulated boards carry the magnet the group describes.
        const double henries = group->getAttributes()->floatValue(MAGNET_PSU_INDUCTANCE, false, 1.0);
        const int on = int(group->getAttributes()->floatValue(MAGNET_PSU_SWITCH_ON_TIME, false, 0));
        const int off = int(group->getAttributes()->floatValue(MAGNET_PSU_SWITCH_OFF_TIME, false, 0));
        for (VNMagnetPowerSupply* psu : group->allSupplies()) {
            if (auto* hal = qobject_cast<VNModbusHal*>(psu->getHal()))
                driver->setSimulatedMagnet(hal->address(), henries > 0 ? henries : 1.0, on, off);
        }
    }
    // The shim supply follows the main magnet's switch from the start (the
    // automatic dump), whether or not a screen ever asks for its records.
    if (auto* shims = qobject_cast<VNShimPsuGroup*>(m_magnetGroups.value(AXIS_S).data()))
        shims->onRebuildShimConfig();
}



} // namespace VNModel
