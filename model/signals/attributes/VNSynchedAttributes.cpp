/*
 * Turns a group of values and a device's status word into one text line and applies such a line
 * back to them. Values sit in two maps, plain attributes and signals, filled through insert and
 * looked up again when a guarded pointer has gone null. An attribute is written in full or only
 * after a change, tracked by the sent flags that onChange resets; signals and the status word go
 * into each line. Named lines rebuild the maps, while positional ones carry values alone in key
 * order, so writer and reader must hold the same names before they exchange them.
 */
#include "VNSynchedAttributes.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNFormat.h"
#include "VNStatus.h"
#include "VNValue.h"

#include <QMetaMethod>
#include <QMutexLocker>

namespace VNModel {

VNSynchedAttributes::VNSynchedAttributes(QObject* parent)
    : QObject(parent)
{
}

VNSynchedAttributes::~VNSynchedAttributes() = default;

// Adds to the entries already held and keeps the set for later lookups. A null names list takes
// each member of the set. Otherwise a name is tried in the set first, then among the registered
// signals, and one found in neither is skipped because insert ignores null.
bool VNSynchedAttributes::configure(VNAttributes* set, QStringList* names)
{
    m_sourceSet = set;
    if (names) {
        for (const QString& name : std::as_const(*names)) {
            VNValue* value = set ? set->getAttribute(name) : nullptr;
            if (!value)
                value = VNAbstractSignal::getSignal(name);
            insert(value);
        }
    } else if (set) {
        for (VNValue* value : set->members())
            insert(value);
    }
    return true;
}

void VNSynchedAttributes::insert(VNValue* value)
{
    if (!value)
        return;
    const QString name = value->objectName();
    if (qobject_cast<VNAbstractSignal*>(value)) {
        m_signals.insert(name, value);
        return;
    }
    // Entering a name again resets its sent flag, so the next retrieve writes the value even if it
    // did not change. Signals returned above need neither flag nor connection, as they are written
    // each time.
    Entry& entry = m_attributes[name];
    entry.value = value;
    entry.sent = false;
    m_allSent = false;
    // The unique connection keeps a value that is entered repeatedly from calling onChange several
    // times for one change.
    connect(value, qOverload<const QString&>(&VNValue::onChange), this, &VNSynchedAttributes::onChange,
            Qt::UniqueConnection);
}

// Tries the whole name against all the device's signals before the part after the last point, so
// an exact match wins over a short one. For "unit.speed" the keys are "unit.speed", then "speed";
// without a point both keys are the same.
VNValue* VNSynchedAttributes::deviceSignal(const QString& name) const
{
    if (!m_device || name.isEmpty())
        return nullptr;
    const QList<VNAbstractSignal*> signalList = VNAbstractSignal::getSignals(m_device.data());
    const QString tail = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
    for (const QString& key : {name, tail}) {
        for (VNAbstractSignal* s : signalList) {
            if (s->objectName() == key || s->getName(NF_FULL_NAME) == key)
                return s;
        }
    }
    return nullptr;
}

// Search order is held attributes, held signals, the bound set, the device and, only with
// registry, all registered signals. Nothing is entered here; callers that want to keep the result
// pass it to insert.
VNValue* VNSynchedAttributes::lookup(const QString& name, bool registry)
{
    const auto a = m_attributes.constFind(name);
    if (a != m_attributes.constEnd() && a->value)
        return a->value.data();
    const auto s = m_signals.constFind(name);
    if (s != m_signals.constEnd() && *s)
        return s->data();
    if (m_sourceSet)
        if (VNValue* value = m_sourceSet->getAttribute(name))
            return value;
    if (VNValue* value = deviceSignal(name))
        return value;
    return registry ? VNAbstractSignal::getSignal(name) : nullptr;
}

VNValue* VNSynchedAttributes::getAttribute(const QString& name)
{
    QMutexLocker locker(&m_mutex);
    const auto a = m_attributes.constFind(name);
    if (a != m_attributes.constEnd() && a->value)
        return a->value.data();
    const auto s = m_signals.constFind(name);
    if (s != m_signals.constEnd() && *s)
        return s->data();
    VNValue* value = lookup(name, true);
    // The value is entered under its own object name, not the requested one. A name that matched
    // only through its full name or its tail is therefore searched again on the next call.
    insert(value);
    return value;
}

void VNSynchedAttributes::remove(const QString& name)
{
    VNValue* value = nullptr;
    if (m_attributes.contains(name))
        value = m_attributes.take(name).value.data();
    else if (m_signals.contains(name))
        value = m_signals.take(name).data();
    if (!value)
        value = lookup(name, true);
    if (value)
        disconnect(value, nullptr, this, nullptr);
}

void VNSynchedAttributes::clear()
{
    // The keys are copied because remove takes entries out of the map during the loop. Only
    // attributes need this step, since insert makes no connection for signals.
    const QStringList names = m_attributes.keys();
    for (const QString& name : names)
        remove(name);
    m_attributes.clear();
    m_signals.clear();
    m_allSent = false;
}

void VNSynchedAttributes::onChange(const QString&)
{
    // sender() is set only while a signal is being delivered, so a plain call of this slot does
    // nothing. Entries are matched by pointer, which holds even if the object's name differs from
    // its key.
    auto* value = qobject_cast<VNValue*>(sender());
    if (!value)
        return;
    for (Entry& entry : m_attributes) {
        if (entry.value == value)
            entry.sent = false;
    }
    m_allSent = false;
}

// ---- The line --------------------------------------------------------------------------------

QString VNSynchedAttributes::valueText(VNValue* value)
{
    if (qobject_cast<VNAbstractSignal*>(value)) {
        if (VNFormat* format = value->getFormat())
            return format->toString(value->getValue(), true);
    }
    return value->getData(false);
}

// With registry a missing value may come from any registered signal, as retrieve allows. Without
// it, as update asks, a received line reaches only held values, the bound set and the device's
// signals.
VNValue* VNSynchedAttributes::resolve(const QString& name, bool isSignal, bool registry)
{
    if (isSignal) {
        if (VNValue* value = m_signals.value(name).data())
            return value;
    } else {
        const auto it = m_attributes.constFind(name);
        if (it != m_attributes.constEnd() && it->value)
            return it->value.data();
    }
    if (registry)
        return getAttribute(name);
    VNValue* value = lookup(name, false);
    insert(value);
    return value;
}

// With attributes a=1 and b=2, signal s=3, status 31 and the separators ";" and "|", a full line
// is "a=1;b=2|s=3|=1F". If only b changed since, the short line is ";2|3|1F"; with no change it is
// "|3|1F".
QString VNSynchedAttributes::retrieve(const QString& sep, const QString& sub, bool all)
{
    QString line;
    if (all || !m_allSent) {
        const QStringList names = m_attributes.keys();
        for (int i = 0; i < names.size(); ++i) {
            if (i > 0)
                line += sep;
            VNValue* value = resolve(names.at(i), false, true);
            // Looked up after resolve, which may enter values and so change the map; the loop runs
            // over copied keys for the same reason.
            auto it = m_attributes.find(names.at(i));
            // The separator is already written, so a value that is gone leaves an empty field and
            // those after it keep their positions.
            if (!value || it == m_attributes.end())
                continue;
            if (all) {
                line += names.at(i) + QLatin1Char('=') + valueText(value);
                it->sent = true;
            } else if (!it->sent) {
                line += valueText(value);
                it->sent = true;
            }
        }
    }
    if (!m_signals.isEmpty()) {
        line += sub;
        const QStringList names = m_signals.keys();
        for (int i = 0; i < names.size(); ++i) {
            if (i > 0)
                line += sep;
            VNValue* value = resolve(names.at(i), true, true);
            if (!value)
                continue;
            if (all)
                line += names.at(i) + QLatin1Char('=');
            line += valueText(value);
        }
    }
    m_allSent = true;
    if (m_device) {
        line += sub;
        if (all)
            line += QLatin1Char('=');
        line += QString::number(m_device->getStatusWord(), 16).toUpper();
    }
    return line;
}

bool VNSynchedAttributes::processStatus(const QString& text)
{
    if (!m_device || text.isEmpty() || text.size() > 8)
        return false;
    // Digits are checked one by one because toUInt with base 16 would also take forms such as a
    // "0x" prefix. At most eight digits always fit the 32-bit word: "1F" gives 31.
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    const unsigned int word = text.toUInt(nullptr, 16);
    VNStatus* device = m_device.data();
    // A device class handles the word itself (its own alarm handling and
    // failsafe); a plain status object takes and logs it.
    const int index = device->metaObject()->indexOfMethod("processAlarms(uint)");
    // The direct call finishes before the rest of the line is handled. If the invocation fails,
    // the plain path below takes the word.
    if (index >= 0 && device->metaObject()->method(index).invoke(device, Qt::DirectConnection, Q_ARG(uint, word)))
        return true;
    device->setStatusWord(word);
    device->logErrors(nullptr);
    return true;
}

bool VNSynchedAttributes::updateNamed(QStringList fields, const QString& sub)
{
    // Names resolve among the values configured before the line, the bound
    // set's members and the device's signals, never elsewhere.
    QMap<QString, QPointer<VNValue>> configured = m_signals;
    for (auto it = m_attributes.cbegin(); it != m_attributes.cend(); ++it)
        configured.insert(it.key(), it->value);
    // The maps are rebuilt from the names in this line, which sets the order for later positional
    // lines. The copy above must be taken first, or values known only from these maps could no
    // longer be found.
    clear();

    enum Section { Attributes, Signals, Status };
    Section section = Attributes;
    auto process = [&](const QString& field) -> bool {
        // The name ends at the first "=": the value may hold more of them.
        const int equals = field.indexOf(QLatin1Char('='));
        if (equals < 0)
            return false;
        const QString name = field.left(equals);
        const QString text = field.mid(equals + 1);
        VNValue* value = configured.value(name).data();
        if (!value)
            value = lookup(name, false);
        if (value) {
            insert(value);
            value->refreshData(text);
            return true;
        }
        // An empty name marks the status word, as in "=1F". An unknown name is skipped without
        // failing the line, except after the second sub with a device, where its text must be a
        // valid status word.
        if (name.isEmpty())
            return processStatus(text);
        if (section == Status && m_device)
            return processStatus(text);
        return true;
    };

    for (int i = 0; i < fields.size(); ++i) {
        QString field = fields.at(i);
        if (field.isEmpty())
            continue;
        const int cut = sub.isEmpty() ? -1 : field.indexOf(sub);
        if (cut >= 0) {
            // The separator sub can sit inside a field, so the rest goes back into the list as the
            // next field. "b=2|s=3|=1F" is handled as "b=2", then "s=3", then "=1F", and the
            // section moves on at each cut.
            fields.insert(i + 1, field.mid(cut + sub.size()));
            field.truncate(cut);
            if (!field.isEmpty() && !process(field))
                return false;
            if (section != Status)
                section = Section(section + 1);
            continue;
        }
        if (!process(field))
            return false;
    }
    return true;
}

bool VNSynchedAttributes::update(const QString& text, const QString& sep, const QString& sub)
{
    // An empty line carries no signal values, so it is accepted only when no signals are held.
    if (text.isEmpty())
        return m_signals.isEmpty();
    QStringList fields = text.split(sep);
    // The first field decides the form of the whole line: an equals sign in it means names are
    // given.
    if (fields.first().contains(QLatin1Char('=')))
        return updateNamed(fields, sub);

    const int nA = int(m_attributes.size());
    const int nS = int(m_signals.size());
    const QStringList attributeKeys = m_attributes.keys();
    const QStringList signalKeys = m_signals.keys();
    const int subSize = int(sub.size());
    // The status word, when the line carries one. A positional line is
    // checked whole before anything of it is applied.
    bool hasStatus = false;
    QString status;
    // Cuts the status word off the last value field: "3|1F" leaves "3" and stores "1F". Without
    // sub in the field nothing changes and hasStatus stays false.
    auto cutStatus = [&](QString& field) {
        const int at = sub.isEmpty() ? -1 : field.indexOf(sub);
        if (at < 0)
            return;
        hasStatus = true;
        status = field.mid(at + subSize);
        field.truncate(at);
    };

    // The number of attribute fields of the line.
    int attributeFields = nA;
    if (!sub.isEmpty() && text.startsWith(sub)) {
        // No attribute part: signal values, then the status word.
        attributeFields = 0;
        fields[0].remove(0, subSize);
        if (nS == 0)
            return m_device && processStatus(fields.first());
        if (fields.size() < nS)
            return false;
        cutStatus(fields[nS - 1]);
    } else {
        // Attribute fields first. A line without attribute members starts
        // with sub (or is empty) when retrieve writes it.
        if (nA == 0 || fields.size() < nA)
            return false;
        if (!sub.isEmpty()) {
            // With two attributes and one signal, "1;2|3|1F" splits into "1" and "2|3|1F". The cut
            // leaves "2" and inserts "3|1F" as the signal field, from which cutStatus then takes
            // "1F", giving three fields.
            QString& lastAttribute = fields[nA - 1];
            const int cut = lastAttribute.indexOf(sub);
            if (cut >= 0) {
                const QString rest = lastAttribute.mid(cut + subSize);
                lastAttribute.truncate(cut);
                if (nS == 0) {
                    // The status word shares the field of the last attribute.
                    hasStatus = true;
                    status = rest;
                } else {
                    fields.insert(nA, rest);
                }
            }
            if (nS > 0 && fields.size() >= nA + nS)
                cutStatus(fields[nA + nS - 1]);
        }
    }

    // A device expects its status word; without a device one is dropped.
    if (m_device && !hasStatus)
        return false;
    // The count must match exactly, since a missing or extra field would shift values onto the
    // wrong members.
    if (fields.size() != attributeFields + nS)
        return false;
    if (!sub.isEmpty()) {
        for (const QString& field : std::as_const(fields)) {
            if (field.contains(sub))
                return false;
        }
    }
    // The status word goes first because it can still be refused; a bad one rejects the line
    // before any value is touched.
    if (m_device && !processStatus(status))
        return false;

    for (int i = 0; i < attributeFields; ++i) {
        // An empty field means unchanged, as retrieve writes it for attributes already sent, so
        // the member keeps its value.
        if (fields.at(i).isEmpty())
            continue;
        if (VNValue* value = resolve(attributeKeys.at(i), false, false))
            value->updateData(fields.at(i));
    }
    for (int i = 0; i < nS; ++i) {
        if (fields.at(attributeFields + i).isEmpty())
            continue;
        if (VNValue* value = resolve(signalKeys.at(i), true, false))
            value->refreshData(fields.at(attributeFields + i));
    }
    return true;
}

} // namespace VNModel
