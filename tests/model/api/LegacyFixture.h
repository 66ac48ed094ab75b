// Helpers of the legacy-protocol tests.
#pragma once

#include "VNAbstractDevice.h"
#include "VNDataManager.h"

namespace vntest {

// Sets the local unit's type for one test and restores it.
struct UnitType {
    explicit UnitType(int type) : previous(VNModel::VNDataManager::getInstance()->getUnitType())
    {
        VNModel::VNDataManager::getInstance()->setUnitType(type);
    }
    ~UnitType() { VNModel::VNDataManager::getInstance()->setUnitType(previous); }
    UnitType(const UnitType&) = delete;
    UnitType& operator=(const UnitType&) = delete;
    int previous;
};

// The magnet groups that commands made on the local unit leave the registry,
// so later tests of the program see only their own devices.
inline void removeMagnetGroups()
{
    for (const char* uid : {"GRPX", "GRPY", "GRPZ", "GRPS"})
        delete VNModel::VNAbstractDevice::getDevice(nullptr, QLatin1String(uid));
}

} // namespace vntest
