// The shim configuration as the shim configuration screen edits it: one
// record per shim switch controller (group, position in the group, nickname
// and the texts of its set points, nudge step, coupling and switch timing),
// the rules that move a shim between groups and reorder a group, and the
// writing of what changed back to the controllers.
//
// Whatever the controllers' files hold, a loaded configuration lists each
// shim once: a group that cannot be read is taken as "Unused" (with a
// warning) and every group is numbered 1..n in its stored order. The
// persistent current is shown only: it is never written back (it says what
// the shim holds, and a stale value would mislead the switching).
#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace VNModel {
class VNSwitchController;
}

namespace VNGui {

enum ShimConfigColumn_t {
    COL_SHIM_IDX_HIDDEN = 0,
    COL_SHIM_GROUP_IDX = 1,
    COL_SHIM_SEQ_NUMBER = 2,
    COL_SHIM_NICKNAME = 3,
    COL_SHIM_PERSIST_CURR = 4,
    COL_SHIM_SET_POINT = 5,
    COL_SHIM_SET_RATE = 6,
    COL_SHIM_CUR_STEP = 7,
    COL_SHIM_CLOSE_COUPLED = 8,
    COL_SHIM_SWHTR_SETPOINT = 9,
    COL_SHIM_SWHTR_ON_TIME = 10,
    COL_SHIM_PULSE_TIME = 11,
    COL_SHIM_SWHTR_OFF_TIME = 12,
    SHIM_COLUMN_COUNT = 13
};

// The controller's value behind a column 4..12 ("Magnet Current",
// "SetPoint", ... "shim_swhtr_off_time"); empty for the others.
QString shimColumnKey(int column);

struct VNSwitchConfig {
    QPointer<VNModel::VNSwitchController> controller;
    int shimId = 0;
    QString uid;
    int groupId = 0;
    int sequenceNumber = 0;
    // The texts of the columns 3 (nickname) to 12.
    QString texts[SHIM_COLUMN_COUNT];

    QString nickname() const { return texts[COL_SHIM_NICKNAME]; }
    // The record of a controller; its stored group and position come as
    // the texts the controller holds.
    static VNSwitchConfig fromController(VNModel::VNSwitchController* controller, QString* groupText,
                                         QString* sequenceText);
};

class VNShimConfigSet
{
public:
    // "Unused" for 0, "Group<n>" for 1..12.
    static QString groupName(int groupId);
    // The names the group column offers ("Unused", "Group1" .. "Group12").
    static QStringList groupNames();
    // A group name as shown, in any case, or the bare number: 0..12; -1 for
    // an empty or unreadable text.
    static int groupIdFromName(const QString& text);
    // "1".."12"; 0 (with a warning) for anything else.
    static int shimIdFromString(const QString& text);

    // ---- Loading ---------------------------------------------------------------------------
    void clear();
    // Takes a record with its stored group and position texts.
    void take(VNSwitchConfig record, const QString& groupText, const QString& sequenceText);
    // Numbers the groups 1..n and keeps the result as what the controllers
    // hold.
    void finishLoading();

    const QMap<int, VNSwitchConfig>& records() const { return m_records; }
    VNSwitchConfig* record(int shimId);
    bool contains(int shimId) const { return m_records.contains(shimId); }
    // The shims in table order: Group1 to Group12, each by position, then
    // the shims without a group.
    QList<int> rowOrder() const;
    int members(int groupId) const;

    // ---- Edits (false when refused; nothing changes then) -----------------------------------
    bool changeGroup(int shimId, int groupId);
    bool changeSequence(int shimId, int number);
    bool setText(int shimId, int column, const QString& text);
    // Every shim alone in its own group, the default nickname and texts;
    // the persistent current stays.
    void reset();

    // ---- Saving ----------------------------------------------------------------------------
    // What saving writes for a shim: the names and texts that differ from
    // what the controller held ("shim_grp_idx", "shim_seq_no", "nickname",
    // then the column keys); never the persistent current.
    QList<QPair<QString, QString>> changesOf(int shimId) const;
    // Writes the changes to the controllers that still exist; their files
    // are written when something changed. Returns how many failed.
    int save();

private:
    QList<int> membersInOrder(int groupId, int except) const;
    void renumber(int groupId);

    QMap<int, VNSwitchConfig> m_records;
    QMap<int, VNSwitchConfig> m_stored;
};

} // namespace VNGui
