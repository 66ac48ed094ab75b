// Table structures: the program-wide registry, the profiles attached to the
// columns, and logging (the sampling timer, the log file and its events).
#include "VNProfileStructure.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNProfile.h"
#include "VNUTFCodec.h"

#include <mutex>
#include <QFileInfo>
#include <QTimer>

#include <chrono>

namespace VNModel {

// Keeps the lists of table structures for lookup by name or name filter, binds profiles to columns
// and records a running log. startLogging checks the target files, writes the structure's
// description as header, connects the column profiles and starts the timer; onSample then appends
// one row per call, and saveEvent appends events to a second file named like the log plus .ev.
// stopLogging cuts the connections and stops the timer. The rows take their values from the
// reference profile and the column bindings, so a profile that goes away has to be dropped through
// unregisterProfile.
QList<VNProfileStructure*> VNProfileStructure::ms_structures;
QSmartMutex VNProfileStructure::ms_mutex;
QList<VNProfileStructure*> VNProfileStructure::ms_allStructures;

// ---- Registry --------------------------------------------------------------------------------

void VNProfileStructure::registerStructure(VNProfileStructure* structure)
{
    if (!structure)
        return;
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    // The list holds plain pointers and does not look for duplicates: a structure registered twice
    // is listed twice, and each call of unregisterStructure takes out one entry.
    ms_structures.append(structure);
}

void VNProfileStructure::unregisterStructure(VNProfileStructure* structure)
{
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    ms_structures.removeOne(structure);
}

VNProfileStructure* VNProfileStructure::getStructure(const QString& name)
{
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    for (VNProfileStructure* structure : std::as_const(ms_structures)) {
        // The first match in registration order wins, so a second structure of the same name stays
        // hidden until the first is unregistered.
        if (structure->objectName() == name)
            return structure;
    }
    return nullptr;
}

VNProfileStructure* VNProfileStructure::getStructureByExtension(const QString& pattern)
{
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    for (VNProfileStructure* structure : std::as_const(ms_structures)) {
        // The pattern has to equal one whole filter, as wildcards are not expanded here: "*.txt"
        // finds a structure with the filter "*.txt", while "a.txt" does not.
        if (structure->m_nameFilters.contains(pattern))
            return structure;
    }
    return nullptr;
}

QStringList VNProfileStructure::listStructures()
{
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    QStringList names;
    for (VNProfileStructure* structure : std::as_const(ms_structures))
        names.append(structure->objectName());
    return names;
}

void VNProfileStructure::registerProfile(VNProfile*) {}

void VNProfileStructure::unregisterProfile(VNProfile* profile)
{
    if (!profile)
        return;
    // Every live structure, registered or not: a copy or a log may hold the
    // profile too, and must not keep it once it is gone.
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    for (VNProfileStructure* structure : std::as_const(ms_allStructures))
        structure->unloadProfile(profile);
}

// ---- Column profiles ------------------------------------------------------------------------------

void VNProfileStructure::loadProfile(VNProfile* profile, const QString& column)
{
    // An empty name sets the reference profile. The column lookup below still runs, so a column
    // whose own name is empty is bound as well.
    if (column.isEmpty())
        m_referenceProfile = profile;
    // indexOf gives -1 for an unknown name. The second bound is needed because names and columns
    // are separate lists whose lengths may differ.
    const int c = int(m_columnNames.indexOf(column));
    if (c >= 0 && c < m_columns.size())
        m_columns.at(c)->m_profile = profile;
}

void VNProfileStructure::unloadProfile(VNProfile* profile)
{
    if (!profile)
        return;
    if (m_referenceProfile == profile)
        m_referenceProfile = nullptr;
    // One profile may sit in several columns, so the loop clears them all and the signal is
    // disconnected once afterwards. A profile that was only the reference needs no disconnect,
    // since startLogging connects column profiles alone.
    bool held = false;
    for (VNColumnFormat* column : std::as_const(m_columns)) {
        if (column->m_profile == profile) {
            column->m_profile = nullptr;
            held = true;
        }
    }
    if (held)
        disconnect(profile, &VNProfile::newEvent, this, &VNProfileStructure::saveEvent);
}

VNProfile* VNProfileStructure::getProfile(const QString& name)
{
    const int c = int(m_columnNames.indexOf(name));
    // Null stands both for an unknown name and for a column that has no profile.
    return c >= 0 && c < m_columns.size() ? m_columns.at(c)->m_profile : nullptr;
}

QString VNProfileStructure::getProfileName(VNProfile* profile)
{
    for (int c = 0; c < m_columns.size(); ++c) {
        if (m_columns.at(c)->m_profile == profile)
            return m_columnNames.value(c);
    }
    return QString();
}

QList<VNProfile*> VNProfileStructure::getProfiles(const QStringList& names)
{
    QList<VNProfile*> profiles;
    for (const QString& name : names) {
        // Names without a profile are left out, so the result may be shorter than the list of
        // names and its positions need not match.
        if (VNProfile* profile = getProfile(name))
            profiles.append(profile);
    }
    return profiles;
}

QList<VNProfile*> VNProfileStructure::getProfiles(VNProfile* excluded)
{
    QList<VNProfile*> profiles;
    for (const VNColumnFormat* column : std::as_const(m_columns)) {
        VNProfile* profile = column->m_profile;
        // Only Y columns count, and a profile shown in several of them is listed once, at its
        // first column.
        if (column->m_axis == Y_AXIS && profile && profile != excluded && !profiles.contains(profile))
            profiles.append(profile);
    }
    return profiles;
}

int VNProfileStructure::getColumnNumber(VNProfile* profile)
{
    // A null profile, or one that no effective Y column shows, falls through to the default
    // m_yColumn. Callers therefore cannot tell from the result whether the profile was found.
    if (profile) {
        const int count = effectiveColumnCount();
        for (int c = 0; c < count; ++c) {
            const VNColumnFormat* column = m_columns.at(c);
            if (column->m_axis == Y_AXIS && column->m_profile == profile)
                return c;
        }
    }
    return m_yColumn;
}

VNFormat* VNProfileStructure::getXFormat()
{
    const VNColumnFormat* column = m_xColumn < m_columnCount ? getColumn(m_xColumn) : nullptr;
    return column ? column->m_format : nullptr;
}

VNFormat* VNProfileStructure::getYFormat()
{
    const VNColumnFormat* column = m_yColumn < m_columnCount ? getColumn(m_yColumn) : nullptr;
    return column ? column->m_format : nullptr;
}

int VNProfileStructure::getXPrecision()
{
    const VNFormat* format = getXFormat();
    return format ? format->getPrecision() : 0;
}

int VNProfileStructure::getYPrecision()
{
    const VNFormat* format = getYFormat();
    return format ? format->getPrecision() : 0;
}

void VNProfileStructure::setInterpolation(Interpolation_t mode)
{
    for (const VNColumnFormat* column : std::as_const(m_columns)) {
        if (column->m_profile)
            column->m_profile->setInterpolation(mode);
    }
}

// ---- Logging ---------------------------------------------------------------------------------------

void VNProfileStructure::setInterval(int milliseconds)
{
    m_timer->setInterval(milliseconds);
}

int VNProfileStructure::getInterval() const
{
    return m_timer ? m_timer->interval() : 0;
}

bool VNProfileStructure::isLogging() const
{
    return m_timer && m_timer->isActive();
}

bool VNProfileStructure::isPlainLogName(const QString& name)
{
    // Two dots in a row are refused anywhere in the name: "a.b" passes, "a..b" does not. Both
    // kinds of slash are refused on every platform, so a log name cannot lead out of the
    // directory.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String(".."));
}

QString VNProfileStructure::resolveLogName(const QString& name) const
{
    if (!isPlainLogName(name))
        return QString();
    return (m_directory ? *m_directory : QDir::current()).absoluteFilePath(name);
}

bool VNProfileStructure::isOwnLog(const QString& path) const
{
    // The header of a log is the structure's definition: its first line
    // starts with the structure's name and "(". A log that was split keeps
    // its header in its first piece.
    auto startsWithHeader = [this](const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray first = f.readLine(4096);
        // An empty file counts as the structure's own and may be replaced. The read is limited to
        // 4096 bytes, so a huge file without line breaks is not loaded whole.
        return first.isEmpty() || VNUTFCodec::fromBytes(first).startsWith(objectName() + QLatin1Char('('));
    };
    if (startsWithHeader(path))
        return true;
    VNFile probe(path, 0, VNFile::SPLIT_NONE);
    return QFileInfo::exists(probe.pieceName(1)) && startsWithHeader(probe.pieceName(1));
}

bool VNProfileStructure::isEventFile(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        // A single non-blank line of another form makes the file foreign, and startLogging then
        // refuses to remove it. An empty file passes.
        if (!line.isEmpty() && !m_commentFilter.match(VNUTFCodec::fromBytes(line)).hasMatch())
            return false;
    }
    return true;
}

bool VNProfileStructure::startLogging(const QString& name, int interval, int size)
{
    QString logName = m_file.fileName();
    // A null name keeps the current log file. An empty name that is not null goes through
    // resolveLogName and is refused.
    if (!name.isNull())
        logName = resolveLogName(name);
    if (logName.isEmpty())
        return false;
    const QString eventName = logName + QStringLiteral(".ev");
    // Only an old log of this structure is replaced, never another file.
    if (QFileInfo::exists(logName) && !isOwnLog(logName))
        return false;
    if (QFileInfo::exists(eventName) && !isEventFile(eventName))
        return false;

    // The refusals above leave a running log untouched. From here on the old log ends, so sampling
    // stops before its files are removed.
    m_timer->stop();
    m_file.setFileName(logName);
    m_eventFile.setFileName(eventName);
    if (m_eventFile.exists())
        m_eventFile.remove();
    if (m_file.exists())
        m_file.remove();
    m_file.setSplitSize(size);
    // A log that could not be removed is still there; starting now would append the new header
    // behind the old rows.
    if (m_file.exists())
        return false;

    // The header describes the structure as the log it becomes, with the
    // interval it samples at; both are taken back when it cannot be written.
    const bool wasLog = m_isLog;
    const int oldInterval = m_timer->interval();
    m_isLog = true;
    // The old interval, then one second, stand in for a missing one: a request of 0 gives 250 if
    // the timer had 250, and 1000 if it had 0.
    m_timer->setInterval(interval > 0 ? interval : oldInterval > 0 ? oldInterval : 1000);
    const QByteArray header = VNUTFCodec::toBytes(getDescription(false));
    bool written = false;
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        written = m_file.write(header) == header.size();
        m_file.close();
    }
    // Only the flag and the interval are restored. The timer stays stopped, so nothing is sampled
    // after a failed start.
    if (!written) {
        m_isLog = wasLog;
        m_timer->setInterval(oldInterval);
        return false;
    }

    // UniqueConnection keeps one connection for a profile that fills two columns or is still
    // connected from an earlier start; otherwise its events would be written twice.
    for (const VNColumnFormat* column : std::as_const(m_columns)) {
        if (column->m_profile)
            connect(column->m_profile, &VNProfile::newEvent, this, &VNProfileStructure::saveEvent,
                    Qt::UniqueConnection);
    }
    m_timer->start();
    return true;
}

bool VNProfileStructure::setLogFileName(const QString& name)
{
    const QString logName = resolveLogName(name);
    if (logName.isEmpty())
        return false;
    m_file.setFileName(logName);
    m_eventFile.setFileName(logName + QStringLiteral(".ev"));
    return true;
}

void VNProfileStructure::onSample()
{
    using namespace std::chrono;
    // Milliseconds since the epoch with the microseconds kept as a fraction: 1500 microseconds
    // become 1.5.
    const double x = double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
    const double y = m_referenceProfile ? m_referenceProfile->getValue(x) : 0;
    if (m_file.fileName().isEmpty())
        return;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    VNPoint point{x, y};
    // Index 0 says that no point lies before this one in memory. Difference columns then use
    // m_previousPoint, which toLine sets to the point just written, and so show the change since
    // the last sample.
    m_file.write(VNUTFCodec::toBytes(toLine(&point, 0, nullptr, false)));
    m_file.close();
}

void VNProfileStructure::stopLogging()
{
    // The null signal and slot cut all connections from the profile to this structure, not only
    // newEvent.
    for (const VNColumnFormat* column : std::as_const(m_columns)) {
        if (column->m_profile)
            disconnect(column->m_profile, nullptr, this, nullptr);
    }
    m_timer->stop();
}

void VNProfileStructure::saveEvent(const QString& text)
{
    if (!isLogging() || text.isEmpty())
        return;
    // A profile bound to this structure has written the event here itself,
    // unless it logs to a file of its own.
    auto* profile = qobject_cast<VNProfile*>(sender());
    if (profile && profile->getStructure() == this && !profile->isLogging())
        return;
    if (!m_eventFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QString line = QStringLiteral("<");
    // Text that starts with a brace gets the column name in front, which is the form
    // m_commentFilter reads back: column "Y" and "{12}=start" give "<Y{12}=start>". Without a
    // sending profile the text is written without a name.
    if (text.startsWith(QLatin1Char('{')) && profile) {
        const int c = getColumnNumber(profile);
        if (c >= 0)
            line += m_columnNames.value(c);
    }
    line += text + QStringLiteral(">\n");
    m_eventFile.write(VNUTFCodec::toBytes(line));
    m_eventFile.close();
}

void VNProfileStructure::createSignals()
{
    m_isLog = true;
    // The loop walks a copy of the list, so changes that the deletions make to the original cannot
    // disturb it.
    const QList<VNScriptItem*> items = itemList();
    for (VNScriptItem* item : items)
        delete item;
    for (int c = 0; c < m_columns.size(); ++c) {
        VNColumnFormat* column = m_columns.at(c);
        // Each column gets a signal of its own in the column's format, and the history of that
        // signal replaces the column's former profile. The history of the X column also becomes
        // the reference that onSample reads.
        auto* signal = new VNAbstractSignal(this, column->m_format, nullptr);
        attachSignal(signal, this);
        column->m_profile = signalHistory(signal);
        if (c == m_xColumn)
            m_referenceProfile = column->m_profile;
    }
}

} // namespace VNModel
