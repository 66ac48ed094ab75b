// A decoded HAL part of a value definition: what "<gpio162|W100{value}>" says
// about the HAL, its format, the sampling interval and the commands. The
// caller fills the HAL, HAL format, flags and interval beforehand (the
// value's current ones); VNValue::decodeHalCommands changes what the text
// names and a value takes the record over with loadHalParameters.
#pragma once

#include <QString>

namespace VNModel {

class VNFormat;
class VNSignalHal;

class VNFullHal
{
public:
    VNFullHal() = default;

    VNSignalHal* m_hal = nullptr;
    VNFormat* m_halFormat = nullptr;
    QString m_readCommand;
    QString m_writeCommand;
    QString m_dataPattern; // empty: none
    int m_flags = 0;       // the value's flags word (ValueFlags_t)
    int m_interval = 0;    // ms
};

} // namespace VNModel
