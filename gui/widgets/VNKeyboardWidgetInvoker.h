// What a control that takes the on-screen keyboard's result offers the
// keyboard: the text it starts from, the result as text, as a whole number or
// as a number with decimals, and the news that the user quit. Every operation
// does nothing by default; implementers override what they need.
#pragma once

#include <QString>

namespace VNGui {

class VNKeyboardWidgetInvoker
{
public:
    // An invoker that goes while the keyboard is open for it is detached
    // from the keyboard, which then delivers nothing.
    virtual ~VNKeyboardWidgetInvoker();
    virtual QString getCurrentValue() { return QString(); }
    virtual void setCurrentValue(const QString& value) { Q_UNUSED(value); }
    virtual void setCurrentValue(int value) { Q_UNUSED(value); }
    virtual void setCurrentValue(double value, int decimals)
    {
        Q_UNUSED(value);
        Q_UNUSED(decimals);
    }
    virtual void cancelInput() {}
};

} // namespace VNGui
