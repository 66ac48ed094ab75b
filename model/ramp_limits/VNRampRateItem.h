// One row of a magnet group's ramp-rate limit table: which kind of ramp it
// limits, the range of absolute output current it covers and the rate.
#pragma once

#include <QString>
#include <QVariant>

namespace VNModel {

// What is being ramped: the leads alone (switch closed, magnet at zero or at
// field) or the magnet itself (switch open, fast or slow).
enum RRLimits_t {
    RRL_NONE = 0,
    RRL_LRMZ = 1,
    RRL_LRMF = 2,
    RRL_MRFA = 3,
    RRL_MRSL = 4,
    RRL_COUNT = 5
};

// "None", "LRMZ", "LRMF", "MRFa", "MRSl", indexed by the type.
const QString* RR_LIMITS_TOKENS();

extern const int COL_RAMP_RATE_TYPE;   // 0
extern const int COL_RAMP_RATE_FROM;   // 1
extern const int COL_RAMP_RATE_TO;     // 2
extern const int COL_RAMP_RATE_LIMIT;  // 3
extern const int RAMP_RATE_NUM_COLS;   // 4

class VNRampRateItem
{
public:
    VNRampRateItem() = default;
    VNRampRateItem(int type, float from, float to, float rate)
        : m_type(type), m_from(from), m_to(to), m_rate(rate) {}

    // Column 0: the type's token (a type outside 0..4 shows its number),
    // 1 from, 2 to, 3 rate; any other column an invalid variant.
    QVariant getByColumnId(const int& column) const;
    // Column 0 takes an int or one of the tokens (exact case; anything else
    // stores 0); columns 1..3 take a number. Other columns change nothing.
    void setByColumnId(const int& column, const QVariant& value);

    bool operator==(const VNRampRateItem& o) const
    {
        return m_type == o.m_type && m_from == o.m_from && m_to == o.m_to && m_rate == o.m_rate;
    }

    int m_type = 0;
    float m_from = 0.0f;
    float m_to = 0.0f;
    float m_rate = 0.0f;
};

} // namespace VNModel
