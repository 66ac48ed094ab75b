// Bytes as the stored group, position and nickname texts of twelve shim
// switch controllers (the first 36 lines), then edits as the configuration
// screen makes them (three bytes each: kind, shim, value). After loading and
// after every edit each shim is listed once and every group is numbered
// 1..n; what a save writes, loaded again, gives the same configuration.
#include "VNConstants.h"
#include "VNSwitchConfig.h"
#include "fuzzsupport.h"

#include <QSet>

#include <algorithm>
#include <cstdlib>

using namespace VNGui;

namespace {

void check(const VNShimConfigSet& set)
{
    const QList<int> order = set.rowOrder();
    if (order.size() != set.records().size())
        abort();
    QSet<int> seen;
    for (int id : order) {
        if (seen.contains(id))
            abort();
        seen.insert(id);
    }
    for (int g = 1; g <= 12; ++g) {
        QList<int> positions;
        for (const VNSwitchConfig& r : set.records())
            if (r.groupId == g)
                positions << r.sequenceNumber;
        std::sort(positions.begin(), positions.end());
        for (int i = 0; i < positions.size(); ++i)
            if (positions.at(i) != i + 1)
                abort();
    }
    for (const VNSwitchConfig& r : set.records())
        if (r.groupId < 0 || r.groupId > 12)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vnfuzz::setUp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QByteArray> lines = bytes.split('\n');
    QByteArray edits;
    if (lines.size() > 36) {
        for (int i = 36; i < lines.size(); ++i)
            edits += lines.at(i) + '\n';
        lines = lines.mid(0, 36);
    }
    while (lines.size() < 36)
        lines << QByteArray();

    VNShimConfigSet set;
    for (int id = 1; id <= 12; ++id) {
        VNSwitchConfig r;
        r.shimId = id;
        r.texts[COL_SHIM_NICKNAME] = QString::fromUtf8(lines.at(3 * (id - 1) + 2));
        set.take(r, QString::fromUtf8(lines.at(3 * (id - 1))), QString::fromUtf8(lines.at(3 * (id - 1) + 1)));
    }
    set.finishLoading();
    check(set);

    // The first 64 edits run, each checked: the check after every edit cost
    // more than half of an input once the corpus held a thousand edits,
    // and a few dozen moves reach every order of twelve shims in groups.
    for (int i = 0; i + 2 < edits.size() && i < 3 * 64; i += 3) {
        const int kind = uchar(edits.at(i)) % 8;
        const int shim = int(uchar(edits.at(i + 1)) % 15) - 1;
        const int value = int(qint8(edits.at(i + 2))) % 16;
        switch (kind) {
        case 0:
        case 1:
        case 2:
            set.changeGroup(shim, value);
            break;
        case 3:
        case 4:
        case 5:
            set.changeSequence(shim, value);
            break;
        case 6:
            set.setText(shim, COL_SHIM_NICKNAME, QString::number(value));
            break;
        default:
            set.reset();
            break;
        }
        check(set);
    }

    // What a save writes of group, position and nickname, loaded again,
    // gives the same configuration.
    VNShimConfigSet again;
    for (const VNSwitchConfig& r : set.records()) {
        // Unchanged values are what the controller holds already.
        QString group = QString::number(r.groupId);
        QString sequence = QString::number(r.sequenceNumber);
        VNSwitchConfig copy;
        copy.shimId = r.shimId;
        for (const auto& change : set.changesOf(r.shimId)) {
            if (change.first == SHIM_GROUP_IDX)
                group = change.second;
            else if (change.first == SHIM_SEQ_NUMBER)
                sequence = change.second;
            else if (change.first == QLatin1String("nickname"))
                copy.texts[COL_SHIM_NICKNAME] = change.second;
        }
        again.take(copy, group, sequence);
    }
    again.finishLoading();
    check(again);
    for (const VNSwitchConfig& r : set.records()) {
        const VNSwitchConfig other = again.records().value(r.shimId);
        if (other.groupId != r.groupId || other.sequenceNumber != r.sequenceNumber)
            abort();
    }
    return 0;
}
