/*
 * Keeps one status word per object, names its bits from a text list and reports which named bits
 * changed. The constructor loads the list and then enters the object in a shared registry that
 * getStatus() searches by identifier. Setters change the word silently; logErrors() compares it
 * with the word of its previous call and passes the differences to an alarm receiver. The bit
 * tables are keyed by mask, so a bit's name, class, priority and equation meet only through that
 * number. The object lock is recursive because locked methods call each other, as getStatusBit()
 * calls mapStatusRead().
 */
#include "VNStatus.h"

#include "VNAdvancedTerm.h"
#include "VNAlarmManager.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

namespace VNModel {

QSmartMutex VNStatus::ms_mutex;
QList<VNStatus*> VNStatus::ms_statusObjList;
VNAlarmReceiver* VNStatus::ms_alarmReceiver = nullptr;

// Groups: 1 name, 2 mask, 3 the bar, 4 class letter, 5 priority, 6 the equals sign.
// "-Trip(10|F3)=" gives "Trip", "10", "|", "F", "3" and "="; without a bar the mask group runs to
// the parenthesis, leaving 4 and 5 empty.
const QString VNStatus::ms_statusDecoder =
    QStringLiteral(R"(^\-?([^\(]+)\(([^\|\)]+)(\|?)([WFC]?)([^\)]*)\)(=?))");
const QString VNStatus::ms_troubleShootingDecoder = QStringLiteral(R"(^\+troubleshoot(@?)([^\=]*)\=)");

namespace {

using StatusLocker = QMutexLocker<QRecursiveMutex>;

const QString RESTORED = QStringLiteral("Restored: ");

} // namespace

VNStatus::VNStatus(const QString& uid, const QString& type, int number, const QString& options)
    : VNScript(nullptr, QString(), false), m_uid(uid), m_deviceType(type), m_number(number)
{
    if (!options.isEmpty())
        m_filters = options.split(QLatin1Char(','), Qt::KeepEmptyParts);
    // Loading comes before registration, so a lookup cannot return the object while its names are
    // still missing.
    loadStatusBitList(type);
    registerStatus();
}

VNStatus::~VNStatus()
{
    // Leaving the registry first keeps getStatus() from handing out an object whose tables are
    // being emptied.
    unregisterStatus();
    StatusLocker lock(&m_statusLock);
    m_statusWord = 0;
    clearTables();
}

// The equations are owned through raw pointers, so they are deleted before their map is cleared.
// The caller holds the object lock.
void VNStatus::clearTables()
{
    m_bitNames.clear();
    qDeleteAll(m_equations);
    m_equations.clear();
    m_troubleshooting.clear();
}

unsigned int VNStatus::getStatusWord() const
{
    StatusLocker lock(&m_statusLock);
    return m_statusWord;
}

void VNStatus::setStatusWord(unsigned int word)
{
    StatusLocker lock(&m_statusLock);
    m_statusWord = word;
}

unsigned int VNStatus::getLoggedWord() const
{
    StatusLocker lock(&m_statusLock);
    return m_loggedWord;
}

void VNStatus::setCriticalBits(int critical, int fault)
{
    StatusLocker lock(&m_statusLock);
    m_criticalMask = static_cast<unsigned int>(critical);
    m_faultMask = static_cast<unsigned int>(fault);
}

unsigned int VNStatus::getCriticalMask() const
{
    StatusLocker lock(&m_statusLock);
    return m_criticalMask;
}

unsigned int VNStatus::getFaultMask() const
{
    StatusLocker lock(&m_statusLock);
    return m_faultMask;
}

// The map iterates in ascending mask order, which is why the lowest mask wins for a shared name.
// The result 0 needs no special handling in the callers: AND with 0 tests false, OR with 0 and AND
// with ~0 leave the word as it is.
unsigned int VNStatus::mapStatusRead(const QString& name) const
{
    StatusLocker lock(&m_statusLock);
    for (auto it = m_bitNames.cbegin(); it != m_bitNames.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return 0;
}

bool VNStatus::getStatusBit(const QString& name) const
{
    StatusLocker lock(&m_statusLock);
    return (m_statusWord & mapStatusRead(name)) != 0;
}

void VNStatus::setStatusBit(const QString& name)
{
    StatusLocker lock(&m_statusLock);
    m_statusWord |= mapStatusRead(name);
}

void VNStatus::clearStatusBit(const QString& name)
{
    StatusLocker lock(&m_statusLock);
    m_statusWord &= ~mapStatusRead(name);
}

void VNStatus::mapStatus(const QString& name, unsigned int mask)
{
    StatusLocker lock(&m_statusLock);
    m_bitNames.insert(mask, name);
}

QString VNStatus::listErrors(const QString& separator) const
{
    StatusLocker lock(&m_statusLock);
    QStringList names;
    for (auto it = m_bitNames.cbegin(); it != m_bitNames.cend(); ++it) {
        // A mask of several bits counts as soon as one of them is set. Set bits that no mask
        // covers add nothing, so "None" can also come from a nonzero word.
        if (it.key() & m_statusWord)
            names.append(it.value());
    }
    return names.isEmpty() ? QStringLiteral("None") : names.join(separator);
}

unsigned int VNStatus::logErrors(QStringList* list)
{
    struct Entry {
        QString name;
        int priority;
        bool set;
        bool critical;
    };
    QList<Entry> entries;
    unsigned int word;
    {
        StatusLocker lock(&m_statusLock);
        word = m_statusWord;
        // XOR leaves the bits that differ: logged 3 and current 5 give 6, so mask 2 is reported as
        // restored and mask 4 as raised.
        const unsigned int changed = m_loggedWord ^ word;
        for (auto it = m_bitNames.cbegin(); it != m_bitNames.cend(); ++it) {
            const unsigned int mask = it.key();
            if (!(mask & changed))
                continue;
            entries.append({it.value(), m_priorities.value(mask, 0), (mask & word) != 0,
                            (mask & word & m_criticalMask) != 0});
        }
        // Updating this under the same lock as the comparison keeps two concurrent calls from
        // reporting one change twice. Changes of unnamed bits are absorbed here without an entry.
        m_loggedWord = word;
    }
    if (entries.isEmpty())
        return word;

    // The receiver may look status objects up: call it with no lock held.
    const QString uid = getDeviceUID();
    VNAlarmReceiver* receiver = getAlarmReceiver();
    // Works on the copied entries, so the word may change meanwhile. Without a receiver the list
    // and the critical messages are still produced.
    for (const Entry& e : std::as_const(entries)) {
        if (receiver) {
            if (e.set)
                receiver->saveLog(uid, e.name, e.priority);
            else
                receiver->restoreLog(uid, e.name);
        }
        if (list)
            list->append(e.set ? e.name : RESTORED + e.name);
        if (e.critical)
            VN_CRITICAL("[MPSU] %s", VN_CSTR(getUID(true) + QLatin1Char(' ') + e.name));
    }
    return word;
}

QStringList VNStatus::getTroubleshootingList(const QString& name) const
{
    StatusLocker lock(&m_statusLock);
    return m_troubleshooting.value(name);
}

QMap<unsigned int, QString> VNStatus::getBitNames() const
{
    StatusLocker lock(&m_statusLock);
    return m_bitNames;
}

int VNStatus::getBitClass(unsigned int mask) const
{
    StatusLocker lock(&m_statusLock);
    const auto it = m_classes.constFind(mask);
    // The sentinel is -1 because 0 is already the warning class. The lookup needs the exact mask,
    // not an overlapping one.
    return it == m_classes.cend() ? -1 : int(it.value());
}

int VNStatus::getBitPriority(unsigned int mask) const
{
    StatusLocker lock(&m_statusLock);
    return m_priorities.value(mask, 0);
}

bool VNStatus::hasBitEquation(unsigned int mask) const
{
    StatusLocker lock(&m_statusLock);
    return m_equations.contains(mask);
}

QString VNStatus::getDeviceType() const
{
    StatusLocker lock(&m_statusLock);
    return m_deviceType;
}

void VNStatus::setDeviceType(const QString& type)
{
    {
        StatusLocker lock(&m_statusLock);
        m_deviceType = type;
    }
    // An empty type is stored, but the load then returns at once and the previous names stay.
    loadStatusBitList(type);
}

void VNStatus::loadStatusBitList(const QString& type)
{
    if (type.isEmpty())
        return;
    QString name = QStringLiteral("status") + type + QStringLiteral(".txt");
    const QString numbered =
        QStringLiteral("status") + type + QLatin1Char('.') + QString::number(m_number) + QStringLiteral(".txt");
    // For type "X" and number 2, "statusX.2.txt" is preferred to "statusX.txt".
    if (QFile::exists(numbered))
        name = numbered;

    // Held across the file access, so other threads do not see the names between clearing and
    // refilling; populate() takes it again recursively. If the file cannot be opened, the names
    // stay empty while the other tables keep their entries.
    StatusLocker lock(&m_statusLock);
    m_bitNames.clear();
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        VN_DEBUG(DBG_FILE, "No status-bit list %s", VN_CSTR(name));
        return;
    }
    populate(VNUTFCodec::fromBytes(file.readAll()));
}

void VNStatus::populate(const QString& text)
{
    static const QRegularExpression statusDecoder(ms_statusDecoder);
    static const QRegularExpression troubleShootingDecoder(ms_troubleShootingDecoder);
    static const QRegularExpression pairSeparator(QStringLiteral(R"(,\s+)"));

    StatusLocker lock(&m_statusLock);
    m_bitNames.clear();
    m_active = true;
    QStringList sections;
    QString current;

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);

        // Tags are decoded even in an inactive section; behind the m_active test, a tag could not
        // make the lines count again.
        if (line.startsWith(QLatin1Char('<'))) {
            decodeTag(line, sections);
            continue;
        }
        if (!m_active)
            continue;

        // Must precede the bit pattern, which would also accept such lines: "+troubleshoot=Check
        // fuse (F1)" would become a bit with mask F1.
        QRegularExpressionMatch m = troubleShootingDecoder.match(line);
        if (m.hasMatch()) {
            // A name given with "@" stays current for later lines without one, until the next bit
            // line. Steps that come before any name are dropped.
            if (!m.captured(1).isEmpty())
                current = m.captured(2);
            if (current.isEmpty())
                continue;
            const QStringList steps = line.mid(m.capturedEnd(0)).split(QLatin1Char(','), Qt::SkipEmptyParts);
            // Each line replaces the steps stored for the name; it does not extend them.
            if (steps.isEmpty())
                m_troubleshooting.remove(current);
            else
                m_troubleshooting.insert(current, steps);
            continue;
        }

        m = statusDecoder.match(line);
        if (m.hasMatch()) {
            bool ok = false;
            const unsigned int mask = m.captured(2).toUInt(&ok, 16);
            // Prose with parentheses, such as "See (note)", ends here because "note" is not
            // hexadecimal.
            if (!ok)
                continue;
            const QString name = m.captured(1);
            current = name;
            m_bitNames.insert(mask, name);
            // A line without a letter, priority or equation leaves what an earlier line stored for
            // that mask.
            const QString letter = m.captured(4);
            if (letter == QLatin1String("W"))
                m_classes.insert(mask, PRIORITY_WARNING);
            else if (letter == QLatin1String("F"))
                m_classes.insert(mask, PRIORITY_FAULT);
            else if (letter == QLatin1String("C"))
                m_classes.insert(mask, PRIORITY_CRITICAL);
            const int priority = m.captured(5).toInt(&ok, 10);
            if (ok)
                m_priorities.insert(mask, priority);
            if (!m.captured(6).isEmpty()) {
                // An existing term is decoded again in place, so the map keeps a single owner
                // pointer per mask.
                VNAdvancedTerm* equation = m_equations.value(mask, nullptr);
                if (!equation)
                    equation = new VNAdvancedTerm(nullptr);
                if (equation->Decode(line.mid(m.capturedEnd(0)), 0) < 0) {
                    // Removed from the map before deletion so that no dangling pointer remains;
                    // for a new term the removal does nothing. The bit keeps its name.
                    m_equations.remove(mask);
                    delete equation;
                } else {
                    m_equations.insert(mask, equation);
                }
            }
            continue;
        }

        // The separator needs white space after the comma: "Trip, 10" names mask 0x10, while
        // "Trip,10" is ignored.
        const QStringList pair = line.split(pairSeparator);
        if (pair.size() == 2) {
            bool ok = false;
            unsigned int mask = pair.at(1).toUInt(&ok, 16);
            if (!ok)
                mask = 0;
            m_bitNames.insert(mask, pair.at(0));
        }
    }

    // Classes from the list override the masks given to setCriticalBits(); with no classes at all
    // those masks survive. Class C on masks 1 and 4 gives a critical mask of 5.
    if (!m_classes.isEmpty()) {
        m_criticalMask = 0;
        m_faultMask = 0;
        for (auto it = m_classes.cbegin(); it != m_classes.cend(); ++it) {
            if (it.value() == PRIORITY_CRITICAL)
                m_criticalMask |= it.key();
            else if (it.value() == PRIORITY_FAULT)
                m_faultMask |= it.key();
        }
    }
}

VNStatus* VNStatus::getStatus(const QString& uid)
{
    QMutexLocker<QRecursiveMutex> lock(&ms_mutex);
    for (VNStatus* status : std::as_const(ms_statusObjList)) {
        // The call is virtual and runs under the class lock, so an override of getUID() must not
        // wait for a thread that needs that lock.
        if (status->getUID(true) == uid)
            return status;
    }
    return nullptr;
}

void VNStatus::registerStatus()
{
    QMutexLocker<QRecursiveMutex> lock(&ms_mutex);
    // The check makes repeated registration harmless.
    if (!ms_statusObjList.contains(this))
        ms_statusObjList.append(this);
}

void VNStatus::unregisterStatus()
{
    QMutexLocker<QRecursiveMutex> lock(&ms_mutex);
    ms_statusObjList.removeAll(this);
}

QString VNStatus::getUID(bool)
{
    return m_uid;
}

QString VNStatus::getDeviceUID()
{
    return getUID(true);
}

void VNStatus::runFailsafe() {}

VNAbstractUnit* VNStatus::getUnit()
{
    return nullptr;
}

// An installed receiver takes precedence over the unit's alarm manager. alarmReceiver() has
// released the class lock by the time the unit is asked.
VNAlarmReceiver* VNStatus::getAlarmReceiver()
{
    // Tests put a receiver of their own in place; devices belong to a unit.
    if (VNAlarmReceiver* installed = alarmReceiver())
        return installed;
    return VNAlarmManager::ofUnit(getUnit());
}

void VNStatus::setAlarmReceiver(VNAlarmReceiver* receiver)
{
    QMutexLocker<QRecursiveMutex> lock(&ms_mutex);
    ms_alarmReceiver = receiver;
}

VNAlarmReceiver* VNStatus::alarmReceiver()
{
    QMutexLocker<QRecursiveMutex> lock(&ms_mutex);
    return ms_alarmReceiver;
}

} // namespace VNModel
