/*
 * Defines the virtual members out of line, giving the virtual table one home.
 */
#include "VNBasicValue.h"

namespace VNModel {

VNBasicValue::~VNBasicValue() = default;

void VNBasicValue::fake() {}

} // namespace VNModel
