// A decoded head of a value definition: what "(Float2|R{0,100}*2+1)" says
// about format, flags, valid range and scaling. A temporary of one decoding;
// VNValue::decodeFormat fills it and a value or table column takes it over.
#pragma once

#include "VNRange.h"

namespace VNModel {

class VNFormat;

class VNFullFormat
{
public:
    VNFullFormat() = default;

    VNFormat* m_format = nullptr; // null for the number types String, Integer, Float, FloatInt
    VNRange m_range;              // {-inf, +inf} until limits are read
    double m_scale = 1;
    double m_offset = 0;
    int m_flags = 0;              // the value's flags word (ValueFlags_t)
    int m_listLevel = 2;
    bool m_clamp = false;         // "C" flag or "<" limits
    bool m_startState = true;     // "A" clears it, "O" sets it
};

} // namespace VNModel
