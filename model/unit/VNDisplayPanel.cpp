/*
 * Gives the abstract panel's virtual destructor its single out-of-line definition.
 */
#include "VNDisplayPanel.h"

namespace VNModel {

VNDisplayPanel::~VNDisplayPanel() = default;

} // namespace VNModel
