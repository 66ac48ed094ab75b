// A double as an int where the code needs one: truncated toward zero, held
// at the ends of the int range (converting a number beyond it is
// undefined), and a chosen int for a value that is no number.
#pragma once

#include <climits>
#include <cmath>

namespace VNModel {

inline int truncatedInt(double x, int ifNoNumber = 0)
{
    if (std::isnan(x))
        return ifNoNumber;
    if (x >= double(INT_MAX))
        return INT_MAX;
    if (x <= double(INT_MIN))
        return INT_MIN;
    return int(std::trunc(x));
}

} // namespace VNModel
