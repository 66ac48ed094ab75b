// Bytes as a ramp-rate limits file: every look-up of every type at many
// currents gives a finite rate of 0 or more, and an accepted table written
// and read again reads back as the written rows (the text keeps six
// significant digits, so the first writing is the reference). The text goes
// through memory: the file part of loading is only opening and reading.
//
// A table names its row count first, and a short file gets the missing rows
// as zero rows, so "9999" alone makes ten thousand rows, each loaded, looked
// up and written three times (some 4 ms an input, most of the run once the
// corpus held such counts). Real tables have a few rows: a count above 256
// is left to the tests, which also cover the refused counts above the limit.
#include "VNRampRateItemTableModel.h"
#include "fuzzsupport.h"

#include <cmath>
#include <cstdlib>

using namespace VNModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString origin = QStringLiteral("in_rrlimits.cfg");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool counted = false;
    const qlonglong claimed = bytes.simplified().split(' ').value(0).toLongLong(&counted);
    if (counted && claimed > 256)
        return 0;
    VNRampRateItemTableModel table;
    const bool accepted = table.loadText(bytes, origin);
    if (!accepted && table.rowCount() != 0)
        abort();
    if (table.rowCount() > 256)
        return 0;

    static const float currents[] = {0.0f, 1e-6f, 0.1f, 0.5f, 1.0f, 9.99f, 10.0f, 63.0f, 100.0f,
                                     630.0f, 1e6f, 3.4e38f, -1.0f, INFINITY, NAN};
    for (int type = RRL_NONE; type < RRL_COUNT; ++type) {
        for (float current : currents) {
            const float rate = table.getRateLimit(RRLimits_t(type), current);
            if (!std::isfinite(rate) || rate < 0.0f)
                abort();
        }
    }
    if (!accepted)
        return 0;

    VNRampRateItemTableModel first;
    if (!first.loadText(table.text(), origin))
        abort();
    VNRampRateItemTableModel second;
    if (!second.loadText(first.text(), origin))
        abort();
    if (first.rows() != second.rows() || first.rowCount() != table.rowCount())
        abort();
    // The first writing keeps each value to six digits.
    const QList<VNRampRateItem> a = table.rows();
    const QList<VNRampRateItem> b = first.rows();
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].m_type != b[i].m_type)
            abort();
        const float pairs[3][2] = {{a[i].m_from, b[i].m_from}, {a[i].m_to, b[i].m_to},
                                   {a[i].m_rate, b[i].m_rate}};
        for (const auto& p : pairs) {
            if (std::fabs(p[0] - p[1]) > 1e-5f * std::fabs(p[0]) + 1e-37f)
                abort();
        }
    }
    return 0;
}
