/*
 * Holds an editable copy of the shim configuration and writes the differences back to the switch
 * controllers. A load runs clear(), one take() per record made by fromController(), then
 * finishLoading(), which numbers the groups and copies m_records to m_stored. Edits touch
 * m_records alone and keep each group they change numbered 1..n without gaps. changesOf() compares
 * the two maps, and save() sends the result to each controller and refreshes that shim's entry in
 * m_stored. Both maps are keyed by shim number, 1 to 12.
 */
#include "VNSwitchConfig.h"

#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNSwitchController.h"
#include "VNValue.h"

#include <algorithm>
#include <cmath>

namespace VNGui {

namespace {

// Not one of the column keys: changesOf() tags a nickname with it, and save() picks setNickname()
// instead of setAttribute() when it meets it.
const char* const NICKNAME_KEY = "nickname";

// The defaults a reset gives the columns 5 to 12.
struct ResetText {
    int column;
    const char* text;
};
const ResetText RESET_TEXTS[] = {
    {COL_SHIM_SET_POINT, "0.0A"},         {COL_SHIM_SET_RATE, "20.0A/m"},    {COL_SHIM_CUR_STEP, "100.0mA"},
    {COL_SHIM_CLOSE_COUPLED, "OFF"},      {COL_SHIM_SWHTR_SETPOINT, "50.0mA"}, {COL_SHIM_SWHTR_ON_TIME, "2000"},
    {COL_SHIM_PULSE_TIME, "5000"},        {COL_SHIM_SWHTR_OFF_TIME, "5000"},
};

// A default as the controller's own attribute shows it ("0.0A" reads
// "0.0000A" beside the loaded "0.3000A"); the text as it stands without
// that attribute or a number in it.
QString inAttributeFormat(VNModel::VNSwitchController* controller, int column, const QString& text)
{
    // The attribute is looked up by the same key that loading and saving use, so the default is
    // written in the style of the text it replaces.
    VNModel::VNValue* value = controller ? controller->getAttributes()->getAttribute(shimColumnKey(column)) : nullptr;
    VNModel::VNFormat* format = value ? value->getFormat() : nullptr;
    if (!format)
        return text;
    // A text without a usable number, such as "OFF", is expected to fail the finite test below and
    // is then returned unchanged.
    const double x = format->toNumber(text);
    return std::isfinite(x) ? format->toString(x, false) : text;
}

} // namespace

// One mapping serves loading, resetting and saving, so a key changed here changes what is read and
// what is written alike. Columns 0 to 3 give an empty key: group and position have keys of their
// own, and the nickname goes through the controller's nickname calls.
QString shimColumnKey(int column)
{
    switch (column) {
    case COL_SHIM_PERSIST_CURR:
        return QStringLiteral("Magnet Current");
    case COL_SHIM_SET_POINT:
        return QStringLiteral("SetPoint");
    case COL_SHIM_SET_RATE:
        return QStringLiteral("Target rate");
    case COL_SHIM_CUR_STEP:
        return SHIM_CUR_STEP;
    case COL_SHIM_CLOSE_COUPLED:
        return SHIM_CLOSE_COUPLED;
    case COL_SHIM_SWHTR_SETPOINT:
        return SHIM_SWHTR_SETPOINT;
    case COL_SHIM_SWHTR_ON_TIME:
        return SHIM_SWHTR_ON_TIME;
    case COL_SHIM_PULSE_TIME:
        return SHIM_PULSE_TIME;
    case COL_SHIM_SWHTR_OFF_TIME:
        return SHIM_SWHTR_OFF_TIME;
    default:
        return QString();
    }
}

// The group and position are handed out as raw texts, and groupId and sequenceNumber stay 0 in the
// record until take() has parsed them. Either output pointer may be null. A null controller gives
// a default record with shimId 0, which take() drops.
VNSwitchConfig VNSwitchConfig::fromController(VNModel::VNSwitchController* controller, QString* groupText,
                                              QString* sequenceText)
{
    VNSwitchConfig r;
    if (!controller)
        return r;
    r.controller = controller;
    r.shimId = int(controller->getShimId());
    r.uid = controller->getUID(true);
    if (groupText)
        *groupText = controller->getAttribute(SHIM_GROUP_IDX, nullptr, QString());
    if (sequenceText)
        *sequenceText = controller->getAttribute(SHIM_SEQ_NUMBER, nullptr, QString());
    r.texts[COL_SHIM_NICKNAME] = controller->getNickname(false);
    for (int column = COL_SHIM_PERSIST_CURR; column < SHIM_COLUMN_COUNT; ++column)
        r.texts[column] = controller->getAttribute(shimColumnKey(column), nullptr, QString());
    return r;
}

// ---- Names ---------------------------------------------------------------------------------

QString VNShimConfigSet::groupName(int groupId)
{
    return groupId == 0 ? QStringLiteral("Unused") : QStringLiteral("Group") + QString::number(groupId);
}

QStringList VNShimConfigSet::groupNames()
{
    QStringList names;
    for (int g = 0; g <= 12; ++g)
        names << groupName(g);
    return names;
}

// Accepts what groupName() produces as well as the bare number that changesOf() writes: "Group3",
// "group 3" and "3" all give 3. Only an empty text is logged here; for an unreadable one the
// caller gets -1 and has to report it.
int VNShimConfigSet::groupIdFromName(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty()) {
        qWarning("[%s:%s] Null or empty shim group name", "gui/shims/VNShimConfigScreen", "shimGroupNameToGroupId");
        return -1;
    }
    if (t.contains(QLatin1String("unused"), Qt::CaseInsensitive))
        return 0;
    // Only the word is removed, so "Group 12" leaves " 12"; the trim before toInt() takes the
    // space, and "Group13" fails the range check.
    t.remove(QLatin1String("group"), Qt::CaseInsensitive);
    bool ok = false;
    const int id = t.trimmed().toInt(&ok, 10);
    if (!ok || id < 0 || id > 12)
        return -1;
    return id;
}

// The 0 returned on failure is never a key of the set, because take() admits only 1 to 12, so a
// lookup with it finds nothing.
int VNShimConfigSet::shimIdFromString(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        qWarning("[%s:%s] Null or empty shim ID string", "gui/shims/VNShimConfigScreen", "shimIdFromString");
        return 0;
    }
    bool ok = false;
    const int id = t.toInt(&ok, 10);
    if (!ok || id < 1 || id > 12) {
        qWarning("[%s:%s] Bad shim ID string: \"%s\"", "gui/shims/VNShimConfigScreen", "shimIdFromString",
                 qPrintable(t));
        return 0;
    }
    return id;
}

// ---- Loading -------------------------------------------------------------------------------

void VNShimConfigSet::clear()
{
    m_records.clear();
    m_stored.clear();
}

// Parses the stored texts into the record. A record with a shim number outside 1 to 12 is dropped
// without a message, and a second record for the same shim replaces the first. Positions may still
// have gaps or duplicates here; finishLoading() settles them once the whole group is known.
void VNShimConfigSet::take(VNSwitchConfig record, const QString& groupText, const QString& sequenceText)
{
    if (record.shimId < 1 || record.shimId > 12)
        return;
    int group = groupIdFromName(groupText);
    if (group < 0) {
        // One bad file must not take the screen (or the program) down: the
        // shim is shown without a group, and a save writes a readable one.
        qWarning("[%s:%s] Bad shim group name: \"%s\" for shim %d: shown as \"Unused\"", "gui/shims/VNShimConfigScreen",
                 "loadShimConfiguration", qPrintable(groupText.trimmed()), record.shimId);
        group = 0;
    }
    bool ok = false;
    const int sequence = sequenceText.trimmed().toInt(&ok, 10);
    record.groupId = group;
    // An unreadable position becomes 0, which sorts the shim ahead of the members with positive
    // positions when its group is numbered.
    record.sequenceNumber = ok ? sequence : 0;
    m_records.insert(record.shimId, record);
}

// Call it once after the last take(). Shims without a group have no order of their own, so their
// position is the shim number, the same value changeGroup() gives a shim that leaves its group.
void VNShimConfigSet::finishLoading()
{
    for (int g = 1; g <= 12; ++g)
        renumber(g);
    for (VNSwitchConfig& r : m_records)
        if (r.groupId == 0)
            r.sequenceNumber = r.shimId;
    // The copy is taken after numbering, so changesOf() measures later edits against the numbered
    // state.
    m_stored = m_records;
}

// The pointer leads into m_records, so it must not be kept across clear(). A group or position
// written through it skips the renumbering that changeGroup() and changeSequence() do. The
// non-const find also detaches the map from m_stored, with which it shares its data after
// finishLoading().
VNSwitchConfig* VNShimConfigSet::record(int shimId)
{
    auto it = m_records.find(shimId);
    return it == m_records.end() ? nullptr : &it.value();
}

// Pass 0 as the exception to leave nobody out, since shim numbers start at 1.
QList<int> VNShimConfigSet::membersInOrder(int groupId, int except) const
{
    QList<const VNSwitchConfig*> members;
    for (const VNSwitchConfig& r : m_records)
        if (r.groupId == groupId && r.shimId != except)
            members << &r;
    // By position; of two at one position the higher shim first.
    std::stable_sort(members.begin(), members.end(), [](const VNSwitchConfig* a, const VNSwitchConfig* b) {
        if (a->sequenceNumber != b->sequenceNumber)
            return a->sequenceNumber < b->sequenceNumber;
        return a->shimId > b->shimId;
    });
    QList<int> ids;
    for (const VNSwitchConfig* r : members)
        ids << r->shimId;
    return ids;
}

// Closes gaps and separates duplicates while keeping the order. If shims 3 and 7 both hold
// position 2 and shim 1 holds 5, the order is 7, 3, 1 and they get 1, 2, 3.
void VNShimConfigSet::renumber(int groupId)
{
    int n = 1;
    for (int id : membersInOrder(groupId, 0))
        m_records[id].sequenceNumber = n++;
}

QList<int> VNShimConfigSet::rowOrder() const
{
    // Each record's place is worked out once: a comparison that looked it up
    // copied the record (a const map hands out copies), which took most of a
    // sort's time. The map walks the shims in the order of their numbers, and
    // the sort keeps that order within one place.
    QList<QPair<int, int>> places;
    places.reserve(m_records.size());
    for (auto it = m_records.constBegin(); it != m_records.constEnd(); ++it) {
        const VNSwitchConfig& r = it.value();
        // Position 3 of group 12 gives 1203 and ungrouped shim 5 gives 1405, so ungrouped shims
        // come last. The factor 100 keeps groups apart because a group has at most 12 positions.
        places.append({r.groupId == 0 ? 1400 + r.sequenceNumber : r.groupId * 100 + r.sequenceNumber, it.key()});
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const QPair<int, int>& a, const QPair<int, int>& b) { return a.first < b.first; });
    QList<int> ids;
    ids.reserve(places.size());
    for (const QPair<int, int>& place : std::as_const(places))
        ids.append(place.second);
    return ids;
}

int VNShimConfigSet::members(int groupId) const
{
    int n = 0;
    for (const VNSwitchConfig& r : m_records)
        if (r.groupId == groupId)
            ++n;
    return n;
}

// ---- Edits ---------------------------------------------------------------------------------

bool VNShimConfigSet::changeGroup(int shimId, int groupId)
{
    VNSwitchConfig* r = record(shimId);
    if (!r || groupId < 0 || groupId > 12) {
        qWarning("[%s:%s] Cannot move shim (%d) to group (%d).", "gui/shims/VNShimConfigScreen", "changeShimGroup",
                 shimId, groupId);
        return false;
    }
    // The old group must be remembered before the record is changed, as it is renumbered at the
    // end to close the gap the shim leaves.
    const int old = r->groupId;
    if (old == groupId)
        return false;
    if (groupId == 0) {
        r->groupId = 0;
        r->sequenceNumber = shimId;
    } else {
        // The target group is numbered before the shim joins it. members() then counts the
        // newcomer too, so a shim joining a group of two gets position 3, the last one.
        renumber(groupId);
        r->groupId = groupId;
        r->sequenceNumber = members(groupId);
    }
    if (old >= 1 && old <= 12)
        renumber(old);
    return true;
}

// Moves a shim within its group by dealing out positions from 1 upwards, to the others in their
// order and to this shim when its number comes up. With others A, B, C and number 2 the result is
// A 1, shim 2, B 3, C 4.
bool VNShimConfigSet::changeSequence(int shimId, int number)
{
    VNSwitchConfig* r = record(shimId);
    if (!r)
        return false;
    if (r->groupId < 1 || r->groupId > 12) {
        qWarning("[%s:%s] Cannot change the sequence number (%d) for shim (%d) because it belongs to group (%d).",
                 "gui/shims/VNShimConfigScreen", "changeShimSequenceNumber", number, shimId, r->groupId);
        return false;
    }
    if (number < 1) {
        qWarning("[%s:%s] Cannot change the sequence number (%d) for shim (%d) because the sequence number is "
                 "invalid.",
                 "gui/shims/VNShimConfigScreen", "changeShimSequenceNumber", number, shimId);
        return false;
    }
    const QList<int> others = membersInOrder(r->groupId, shimId);
    int position = 1;
    int next = 0;
    bool placed = false;
    // The second half of the condition lets the shim take the place just after the last member:
    // with three others and number 4 the list is used up, yet one more pass is needed.
    while (next < others.size() || (!placed && position == number)) {
        if (!placed && position == number) {
            r->sequenceNumber = position;
            placed = true;
        } else {
            m_records[others.at(next++)].sequenceNumber = position;
        }
        ++position;
    }
    // Reached when the number lies beyond the end. With three others and number 9 the loop stops
    // at position 4, and the shim gets 4, so the group stays without gaps.
    if (!placed) {
        if (number > position) {
            qWarning("[%s:%s] New sequence number (%d) for shim (%d) was out of range and has been adjusted to %d.",
                     "gui/shims/VNShimConfigScreen", "changeShimSequenceNumber", number, shimId, position);
            number = position;
        }
        r->sequenceNumber = number;
    }
    return true;
}

// Group and position columns are refused because they need the renumbering of changeGroup() and
// changeSequence(). The text itself is stored unchecked.
bool VNShimConfigSet::setText(int shimId, int column, const QString& text)
{
    VNSwitchConfig* r = record(shimId);
    if (!r || column < COL_SHIM_NICKNAME || column >= SHIM_COLUMN_COUNT || column == COL_SHIM_PERSIST_CURR)
        return false;
    r->texts[column] = text;
    return true;
}

// m_stored is left alone, so the controllers keep their values until save() writes what differs
// from these defaults.
void VNShimConfigSet::reset()
{
    for (VNSwitchConfig& r : m_records) {
        r.groupId = r.shimId;
        r.sequenceNumber = 1;
        r.texts[COL_SHIM_NICKNAME] = VNModel::VNSwitchController::getDefaultNickname(VNModel::VNShimId(r.shimId));
        for (const ResetText& t : RESET_TEXTS)
            r.texts[t.column] = inAttributeFormat(r.controller.data(), t.column, QLatin1String(t.text));
    }
}

// ---- Saving --------------------------------------------------------------------------------

QList<QPair<QString, QString>> VNShimConfigSet::changesOf(int shimId) const
{
    QList<QPair<QString, QString>> changes;
    auto it = m_records.constFind(shimId);
    if (it == m_records.cend())
        return changes;
    const VNSwitchConfig& now = it.value();
    const VNSwitchConfig before = m_stored.value(shimId);
    // A shim without a stored entry has nothing to compare with, so each of its values counts as
    // changed.
    const bool known = m_stored.contains(shimId);
    if (!known || now.groupId != before.groupId)
        changes << qMakePair(SHIM_GROUP_IDX, QString::number(now.groupId));
    if (!known || now.sequenceNumber != before.sequenceNumber)
        changes << qMakePair(SHIM_SEQ_NUMBER, QString::number(now.sequenceNumber));
    if (!known || now.texts[COL_SHIM_NICKNAME] != before.texts[COL_SHIM_NICKNAME])
        changes << qMakePair(QLatin1String(NICKNAME_KEY), now.texts[COL_SHIM_NICKNAME]);
    // Starts after the persistent current, which keeps that column out of whatever save() writes.
    for (int column = COL_SHIM_SET_POINT; column < SHIM_COLUMN_COUNT; ++column)
        if (!known || now.texts[column] != before.texts[column])
            changes << qMakePair(shimColumnKey(column), now.texts[column]);
    return changes;
}

// Works shim by shim, so one failure doesn't stop the rest, and the result counts shims, not
// values. A shim without changes is neither written nor saved to its file.
int VNShimConfigSet::save()
{
    int failed = 0;
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        VNSwitchConfig& r = it.value();
        VNModel::VNSwitchController* c = r.controller.data();
        if (!c) {
            qWarning("[%s:%s] Unable to save new configuration of shim %d", "gui/shims/VNShimConfigScreen",
                     "saveShimConfiguration", r.shimId);
            ++failed;
            continue;
        }
        if (int(c->getShimId()) != r.shimId) {
            qWarning("[%s:%s] Cannot save shim %d configuration: the ID (%d) does not match!",
                     "gui/shims/VNShimConfigScreen", "saveShimConfiguration", r.shimId, int(c->getShimId()));
            ++failed;
            continue;
        }
        const QList<QPair<QString, QString>> changes = changesOf(r.shimId);
        if (changes.isEmpty())
            continue;
        bool ok = true;
        for (const auto& change : changes) {
            // The setter stands before "&& ok" so that it still runs after an earlier value was
            // refused; the other way round, the first refusal would skip the remaining values.
            // saveToFile() below follows the same pattern.
            if (change.first == QLatin1String(NICKNAME_KEY))
                ok = c->setNickname(change.second) && ok;
            else
                ok = c->setAttribute(change.first, change.second, false) >= 0 && ok;
        }
        ok = c->saveToFile() && ok;
        if (!ok) {
            qWarning("[%s:%s] Shim %d: not every value was taken", "gui/shims/VNShimConfigScreen",
                     "saveShimConfiguration", r.shimId);
            ++failed;
        }
        // What the controller holds now is the reference of the next save.
        QString group;
        QString sequence;
        VNSwitchConfig stored = VNSwitchConfig::fromController(c, &group, &sequence);
        stored.groupId = r.groupId;
        stored.sequenceNumber = r.sequenceNumber;
        m_stored.insert(r.shimId, stored);
    }
    return failed;
}

} // namespace VNGui
