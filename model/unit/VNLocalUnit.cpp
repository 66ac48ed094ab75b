/*
 * Shares one atomic pointer: a thread that loads it non-null also sees everything written before
 * the store.
 */
#include "VNLocalUnit.h"

#include <atomic>

namespace VNModel {

namespace {
std::atomic<VNDataManager*> s_localUnit{nullptr};
}

VNDataManager* existingLocalUnit()
{
    return s_localUnit.load();
}

void setExistingLocalUnit(VNDataManager* unit)
{
    s_localUnit.store(unit);
}

} // namespace VNModel
