/*
 * Passes each destroyed value entry to the on-screen keyboard's detachInvoker.
 */
#include "VNKeyboardWidgetInvoker.h"

#include "VNKeyboardWidget.h"

namespace VNGui {

VNKeyboardWidgetInvoker::~VNKeyboardWidgetInvoker()
{
    VNKeyboardWidget::detachInvoker(this);
}

} // namespace VNGui
