// What a control that takes the on-screen keyboard's result offers the
// keyboard: the model's value entry (VNOperatorPrompts.h), which the keyboard
// serves for the model's prompts and the panel's controls alike.
#pragma once

#include "VNOperatorPrompts.h"

namespace VNGui {

using VNKeyboardWidgetInvoker = VNModel::VNValueEntry;

} // namespace VNGui
