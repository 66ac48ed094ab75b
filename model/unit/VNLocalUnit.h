// The local unit for code that may run before it exists and must not make
// it (VNDataManager::getInstance() would): set once the data manager is
// built, never cleared (it lives until the program ends).
#pragma once

namespace VNModel {

class VNDataManager;

// The data manager once built; null before.
VNDataManager* existingLocalUnit();
void setExistingLocalUnit(VNDataManager* unit);

} // namespace VNModel
