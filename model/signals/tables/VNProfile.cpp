/*
 * Keeps a table of (reference, value) samples in a ring buffer, moves it between memory and files,
 * and computes statistics and curve matches from it. Raw files, named ".raw", hold VNPoint records
 * byte for byte; other files are text, laid out by the attached table structure when there is one.
 * Loading fills the buffer, and logging then appends samples or events to the same m_file.
 * Statistics walk back from m_head, the newest sample. Many methods call one another with the
 * storage locked, so that lock has to allow nesting within a thread.
 */
#include "VNProfile.h"
#include "VNFileWrite.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNProfileStructure.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <QDateTime>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace VNModel {

namespace {

// ---- Table structure ------------------------------------------------------------
// Everything a profile takes from its table structure (VNProfileStructure)
// goes through these few calls.

// The structure's X (reference) or Y (value) column format, or null.
VNFormat* structureXFormat(VNProfileStructure* structure) { return structure->getXFormat(); }
VNFormat* structureYFormat(VNProfileStructure* structure) { return structure->getYFormat(); }
// Absolute path of the structure's directory; empty when it has none.
QString structureDirectory(VNProfileStructure* structure)
{
    // A structure may have no directory, and the empty string carries that to the callers, which
    // then leave names unresolved or fall back to the current directory.
    const QDir* directory = structure->getDirectory();
    return directory ? directory->absolutePath() : QString();
}
// Attaches the profile to the named column.
void structureAttach(VNProfileStructure* structure, VNProfile* profile, const QString& column)
{
    structure->loadProfile(profile, column);
}
// Detaches the profile from every structure.
void structureRelease(VNProfile* profile) { VNProfileStructure::unregisterProfile(profile); }
// Points of the bound profile's column parsed from table text (the caller
// inserts them).
QVector<VNPoint> structurePoints(VNProfileStructure* structure, const QString& text, VNProfile* bound)
{
    return structure->readPoints(text, bound);
}
// Table text of count points, header and end of file included.
QString structureText(VNProfileStructure* structure, VNPoint* points, unsigned count, VNProfile* profile)
{
    return structure->toString(points, count, profile, false, false);
}
// One table row for a single point.
QString structureLine(VNProfileStructure* structure, VNPoint* point, VNProfile* profile)
{
    return structure->toLine(point, 0, profile, false);
}
// Name of the structure's ".ev" event file.
QString structureEventFile(VNProfileStructure* structure) { return structure->getEventFileName(); }
// Whether the structure's sampling timer runs.
bool structureLogging(VNProfileStructure* structure) { return structure->isLogging(); }

// The ".raw" ending, in any letter case, is what selects binary records over text, so "run.RAW" is
// raw too. Loading, saving and logging all ask here and so agree on the form of a given name.
bool isRawName(const QString& name)
{
    return name.endsWith(QStringLiteral(".raw"), Qt::CaseInsensitive);
}

} // namespace

// ---- Construction ------------------------------------------------------------------

VNProfile::VNProfile(QObject* parent, unsigned depth) : VNVector(parent, depth)
{
    VN_DEBUG(DBG_GENERIC, "New Profile(%d)", int(depth));
}

VNProfile::VNProfile(QObject* parent, const QString& file, VNFormat* valueFormat, VNFormat* referenceFormat,
                     Interpolation_t mode)
    : VNVector(parent, valueFormat, referenceFormat, mode)
{
    loadFile(file);
}

VNProfile::VNProfile(QObject* parent, VNFormat* valueFormat, VNFormat* referenceFormat, Interpolation_t mode,
                     const QString& text)
    : VNVector(parent, valueFormat, referenceFormat, mode)
{
    load(text);
}

// Deletes a profile from any thread; null is ignored. While the owning thread runs, the deletion
// is posted to its event loop. A finished thread, or none, would not process that request, so the
// object is deleted on the spot.
void VNProfile::release(VNProfile* profile)
{
    if (!profile)
        return;
    QThread* owner = profile->thread();
    if (!owner || owner->isFinished())
        delete profile;
    else
        profile->deleteLater();
}

// Takes the storage mutex before m_mutex and detaches from the structures while the members still
// exist, so no structure is left with a pointer to a destroyed profile. Both guards end with this
// body, before the mutexes themselves are destroyed.
VNProfile::~VNProfile()
{
    std::lock_guard<QRecursiveMutex> storage(m_storageMutex);
    std::lock_guard<QSmartMutex> timed(m_mutex);
    structureRelease(this);
    m_events.clear();
}

// ---- Binding and naming ------------------------------------------------------------

void VNProfile::setStructure(VNProfileStructure* structure, const QString& column)
{
    StorageLocker lock(this);
    m_structure = structure;
    m_columnName = column;
    // Without a column name the structure still supplies directory, layout and formats, but the
    // profile is not attached and m_boundProfile keeps its earlier value. load() passes
    // m_boundProfile to the parser to pick the column.
    if (structure && !column.isEmpty()) {
        structureAttach(structure, this, column);
        m_boundProfile = this;
    }
    if (structure)
        m_referenceFormat = structureXFormat(structure);
}

// The structure's column format wins over the profile's own, which serves only as fallback. It is
// asked for on each call, so a format changed in the structure shows at once.
QString VNProfile::getFormat()
{
    StorageLocker lock(this);
    if (VNFormat* format = m_structure ? structureYFormat(m_structure) : nullptr)
        return format->getSpec();
    return VNVector::getFormat();
}

QString VNProfile::getReferenceFormat()
{
    StorageLocker lock(this);
    if (VNFormat* format = m_structure ? structureXFormat(m_structure) : nullptr)
        return format->getSpec();
    return VNVector::getReferenceFormat();
}

// The relative form is taken from the structure's directory, the same base resolveName() uses, or
// from the current directory when there is none.
QString VNProfile::getFileName(bool relative)
{
    StorageLocker lock(this);
    const QString name = m_file.fileName();
    if (!relative)
        return name;
    const QString directory = m_structure ? structureDirectory(m_structure) : QString();
    return (directory.isEmpty() ? QDir::current() : QDir(directory)).relativeFilePath(name);
}

// An absolute name passes through unchanged, since QDir::absoluteFilePath() leaves such names
// alone; only relative names are placed in the structure's directory.
QString VNProfile::resolveName(const QString& name) const
{
    const QString directory = m_structure ? structureDirectory(m_structure) : QString();
    return directory.isEmpty() ? name : QDir(directory).absoluteFilePath(name);
}

// ---- Files -----------------------------------------------------------------------------

bool VNProfile::loadFile(const QString& name)
{
    StorageLocker lock(this);
    const QString previousName = m_file.fileName();
    if (!name.isEmpty())
        m_file.setFileName(name);
    // Raw files branch off before resolveName(), so their names are used as given and not placed
    // in the structure's directory.
    if (isRawName(m_file.fileName()))
        return loadRaw();

    if (!name.isEmpty())
        m_file.setFileName(resolveName(name));
    else if (m_file.fileName().isEmpty())
        return false;
    // A file that cannot be opened keeps its name: logging starts on it.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString text = VNUTFCodec::fromBytes(m_file.readAll());
    m_file.close();
    // The table in force stays when the new one cannot be read whole.
    const std::vector<VNPoint> storage = m_storage;
    const unsigned count = m_count;
    const unsigned head = m_head;
    const double minValue = m_minValue;
    const double maxValue = m_maxValue;
    const bool extremaSet = m_extremaSet;
    // Emptying the table first makes load() replace it, because load() itself only adds to what is
    // stored. The copies above are what a failed load goes back to.
    m_count = 0;
    m_head = 0;
    m_extremaSet = false;
    m_outsideSpan = false;
    const bool ok = load(text);
    if (!ok) {
        // Announces the change before the old samples return, since the failed load may already
        // have altered the table. The file name goes back too, so later log lines do not land in
        // the refused file.
        markChanged();
        m_storage = storage;
        m_count = count;
        m_head = head;
        m_minValue = minValue;
        m_maxValue = maxValue;
        m_extremaSet = extremaSet;
        m_file.setFileName(previousName);
    }
    return ok;
}

// Merges the records of a raw file into the stored samples. A file that cannot be opened counts as
// success, so logging can begin on a new name; a file without one whole record returns false and
// leaves the table alone.
bool VNProfile::loadRaw()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return true;

    // Whole records only, and never more than the buffer depth: of a longer
    // file the newest records stay.
    const size_t depth = m_bufferDepth;
    std::vector<VNPoint> records;
    QByteArray pending;
    qint64 total = 0;
    for (;;) {
        const QByteArray chunk = m_file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        total += chunk.size();
        pending += chunk;
        // Chunks need not end on a record boundary. Whole records are copied out and the remainder
        // waits in pending for the next chunk; bytes still left at the end of the file are
        // dropped.
        const qsizetype whole = pending.size() / qsizetype(sizeof(VNPoint));
        if (whole > 0) {
            const size_t at = records.size();
            records.resize(at + size_t(whole));
            std::memcpy(records.data() + at, pending.constData(), size_t(whole) * sizeof(VNPoint));
            pending.remove(0, whole * qsizetype(sizeof(VNPoint)));
        }
        // Trimming only past twice the depth bounds memory for long files without shifting the
        // vector on every chunk. With a depth of 100, 201 records are cut to the newest 100, while
        // 200 stay until the final trim after the loop.
        if (records.size() > 2 * depth)
            records.erase(records.begin(), records.end() - depth);
    }
    m_file.close();
    if (total / qint64(sizeof(VNPoint)) < 1)
        return false;
    if (records.size() > depth)
        records.erase(records.begin(), records.end() - depth);

    // The merge below reads the storage as a plain array from oldest to newest, so the ring has to
    // be unrolled before its pointer is taken.
    linearize();
    std::vector<VNPoint> merged;
    merged.reserve(m_count + records.size());
    const VNPoint* stored = m_storage.data();
    if (m_count == 0) {
        merged = records;
    } else if (records.front().x > stored[m_count - 1].x) {
        merged.insert(merged.end(), stored, stored + m_count);
        merged.insert(merged.end(), records.begin(), records.end());
    } else if (records.back().x < stored[0].x) {
        merged.insert(merged.end(), records.begin(), records.end());
        merged.insert(merged.end(), stored, stored + m_count);
    } else {
        // As one block right after the last stored sample whose reference
        // is not above the first record's.
        const int found = findIndex(records.front().x);
        // Index 0 can mean "after the first sample" or "before all of them"; the extra comparison
        // tells these apart. With stored references 1, 2, 5, 6 and records 3, 4, found is 1 and
        // split is 2, which gives 1, 2, 3, 4, 5, 6. A first record equal to the last stored
        // reference goes to the end.
        const unsigned split = (found == 0 && stored[0].x > records.front().x) ? 0u : unsigned(found) + 1;
        merged.insert(merged.end(), stored, stored + split);
        merged.insert(merged.end(), records.begin(), records.end());
        merged.insert(merged.end(), stored + split, stored + m_count);
    }
    if (merged.size() > depth)
        merged.erase(merged.begin(), merged.end() - depth);

    reserveSlots(unsigned(merged.size()));
    markChanged();
    if (!merged.empty())
        std::memcpy(m_storage.data(), merged.data(), merged.size() * sizeof(VNPoint));
    m_count = unsigned(merged.size());
    // The merged samples lie from slot 0 upward, so the newest is in the last used slot.
    m_head = m_count - 1;
    return true;
}

// Adds the points of text to the table. Without a structure the base class parses it; with one,
// only empty text is refused, and the number of points found is not checked.
bool VNProfile::load(const QString& text)
{
    StorageLocker lock(this);
    if (!m_structure)
        return VNVector::load(text);
    if (text.isEmpty())
        return false;
    // Logging is suspended while points that come from text are inserted, and its earlier setting
    // returns afterwards. m_sequential, in contrast, ends up true whatever it was before.
    const bool logging = m_logging;
    m_logging = false;
    linearize();
    m_sequential = false;
    QVector<VNPoint> points = structurePoints(m_structure, text, m_boundProfile);
    for (const VNPoint& p : points)
        insertSample(p.y, p.x, -1);
    m_head = m_count ? m_count - 1 : 0;
    m_logging = logging;
    m_sequential = true;
    return true;
}

// Writes the whole table and makes name the profile's current file, so later log entries go there
// as well. The name is taken over before the write and stays even if the save fails.
bool VNProfile::saveFile(const QString& name, VNProfileStructure* structure)
{
    StorageLocker lock(this);
    if (!name.isEmpty())
        m_file.setFileName(name);
    // The file is replaced only once the new content is written whole: a
    // failed save keeps the old data.
    if (isRawName(m_file.fileName())) {
        unsigned n = 0;
        const QVector<VNPoint> points = getBuffer(&n, -VNInfinity, VNInfinity);
        return replaceFileContent(m_file.fileName(),
                                  QByteArray(reinterpret_cast<const char*>(points.constData()),
                                             qsizetype(n) * qsizetype(sizeof(VNPoint))));
    }

    if (!name.isEmpty())
        m_file.setFileName(resolveName(name));
    // A structure passed in decides only the layout of the text; a relative name has already been
    // resolved against the profile's own structure. With neither structure there is no layout and
    // nothing is written.
    VNProfileStructure* layout = structure ? structure : m_structure;
    if (!layout)
        return false;
    unsigned n = 0;
    QVector<VNPoint> points = getBuffer(&n, -VNInfinity, VNInfinity);
    const QString text = structureText(layout, points.data(), n, this);
    return replaceFileContent(m_file.fileName(), VNUTFCodec::toBytes(text));
}

// Switches logging on or off; if the lock is not obtained in time, nothing changes. An empty table
// is first filled from the file, so logging continues what is there, while a filled table just
// takes over the new name.
void VNProfile::setLogging(bool on, const QString& name)
{
    TimedLock lock(this, 100);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return;
    }
    m_logging = on;
    if (!on)
        return;
    // Decided once here and kept for savePoint() and saveEvent(), which do not look at the file
    // name again.
    m_rawLogging = isRawName(name.isEmpty() ? m_file.fileName() : name);
    if (m_count == 0)
        loadFile(name);
    else if (!name.isEmpty())
        m_file.setFileName(resolveName(name));
}

// Writes the point's bytes as they lie in memory, the form loadRaw() copies back, so a change to
// the layout of VNPoint makes existing raw files unreadable.
bool VNProfile::writeRecord(const VNPoint& point)
{
    return appendToLog(QByteArray(reinterpret_cast<const char*>(&point), qsizetype(sizeof(VNPoint))), false);
}

bool VNProfile::savePoint(VNPoint* point)
{
    {
        // This timed lock only turns a mutex held for too long into a logged failure. It is
        // released at the end of the block, and StorageLocker then takes the lock for the work
        // itself.
        TimedLock probe(this, 1000);
        if (!probe.isLocked()) {
            VN_DEBUG(DBG_ERROR, "Could not lock mutex");
            return false;
        }
    }
    StorageLocker lock(this);
    if (!point)
        return false;
    // Without a structure there is no row layout, so the point goes out as a binary record
    // whatever the file is called.
    if (!m_structure || m_rawLogging)
        return writeRecord(*point);
    return appendToLog(VNUTFCodec::toBytes(structureLine(m_structure, point, this)), true);
}

bool VNProfile::appendToLog(const QByteArray& bytes, bool text)
{
    // Text mode lets Qt write the platform's line ends, which would corrupt binary records;
    // NotOpen is zero and adds no flag. The file is opened and closed on each call because
    // loadFile() opens the same m_file and would fail if it were still open.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | (text ? QIODevice::Text : QIODevice::NotOpen)))
        return false;
    const bool written = m_file.write(bytes) == bytes.size();
    m_file.close();
    if (!written)
        VN_WARNING("Could not write to %s", VN_CSTR(m_file.fileName()));
    return written;
}

bool VNProfile::savePoint()
{
    StorageLocker lock(this);
    if (m_count == 0)
        return false;
    return savePoint(&m_storage[m_head]);
}

// ---- Events ---------------------------------------------------------------------------

bool VNProfile::saveEvent(const QString& line, bool toStructure)
{
    StorageLocker lock(this);
    if (!m_structure || m_rawLogging)
        return false;
    const QByteArray bytes = VNUTFCodec::toBytes(QStringLiteral("<") + line + QStringLiteral(">\n"));
    if (toStructure) {
        QFile events(structureEventFile(m_structure));
        if (!events.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return false;
        // QFile buffers writes, so flush() is needed for a failing disk to show up in the result.
        return events.write(bytes) == bytes.size() && events.flush();
    }
    return appendToLog(bytes, true);
}

void VNProfile::addEvent(double reference, const QString& text)
{
    QString content;
    {
        StorageLocker lock(this);
        m_events.insert(reference, text);
        const QString name = m_columnName.isEmpty() ? objectName() : m_columnName;
        // Without a reference format the reference is read as milliseconds since the epoch. The
        // finished content has the form name{time}=text.
        const QString time = m_referenceFormat
                                 ? m_referenceFormat->toString(reference, false)
                                 : QDateTime::fromSecsSinceEpoch(qint64(reference / 1000.0)).toString(DATE_STRING_MS);
        content = name + QStringLiteral("{") + time + QStringLiteral("}=") + text;
        // The profile's own log comes first; the structure's event file is used only when the
        // profile is not logging but the structure is. If neither is, the event stays in memory.
        if (m_logging)
            saveEvent(content, false);
        else if (m_structure && structureLogging(m_structure))
            saveEvent(content, true);
    }
    // Emitted after the lock's scope has ended, so directly connected slots do not run under the
    // lock taken here.
    emit newEvent(content);
}

QMap<double, QString> VNProfile::getEventMap()
{
    StorageLocker lock(this);
    return m_events;
}

// Places each event on the curve: its height is the profile's value at the event's reference. Both
// limits are inclusive. A reference of 10 with scale 2 and offset 5 gives 25. The multi-hash is
// keyed by text, so repeated texts keep all their points.
QMultiHash<QString, QPointF> VNProfile::getEvents(QPointF scale, QPointF offset, double from, double to)
{
    StorageLocker lock(this);
    QMultiHash<QString, QPointF> out;
    for (auto it = m_events.constBegin(); it != m_events.constEnd(); ++it) {
        const double x = it.key();
        if (x < from || x > to)
            continue;
        out.insert(it.value(), QPointF(float(x * scale.x() + offset.x()), float(getValue(x) * scale.y() + offset.y())));
    }
    return out;
}

// ---- Statistics -----------------------------------------------------------------------

const VNPoint& VNProfile::newest(unsigned k) const
{
    return m_storage[(m_head + m_count - k) % m_count];
}

// Least-squares slope over the last n intervals, that is n + 1 samples, or all when fewer are
// stored. References 0, 1, 2 with values 1, 3, 5 give sd 3, sy 9, sdy 13, sdd 5, so (13 - 9) / (5
// - 3) = 2.
double VNProfile::getSlope(unsigned n)
{
    StorageLocker lock(this);
    if (m_count < 2 || n == 0)
        return 0;
    const unsigned k = std::min(n, m_count - 1);
    const double m = k + 1;
    // References are counted from the oldest sample used. Large ones, such as times in
    // milliseconds, would lose their digits once squared.
    const double x0 = newest(k).x;
    double sd = 0, sy = 0, sdy = 0, sdd = 0;
    for (unsigned j = 0; j <= k; ++j) {
        const VNPoint& p = newest(j);
        const double d = p.x - x0;
        sd += d;
        sy += p.y;
        sdy += p.y * d;
        sdd += d * d;
    }
    return (sdy - sd * sy / m) / (sdd - sd * sd / m);
}

// Standard error of the fitted slope divided by the slope, so values near zero mean a
// well-determined slope, and the sign is that of the slope. Points (0,0), (1,1), (2,1) give slope
// 0.5, residual about 0.167 and a result of about 0.577.
double VNProfile::getStability(unsigned n)
{
    StorageLocker lock(this);
    if (m_count < 2 || n == 0)
        return 0;
    const unsigned k = std::min(n, m_count - 1);
    const double m = k + 1;
    const double x0 = newest(k).x;
    double sd = 0, sy = 0, sdy = 0, sdd = 0, syy = 0;
    for (unsigned j = 0; j <= k; ++j) {
        const VNPoint& p = newest(j);
        const double d = p.x - x0;
        sd += d;
        sy += p.y;
        sdy += p.y * d;
        sdd += d * d;
        syy += p.y * p.y;
    }
    const double D = sdd - sd * sd / m;
    const double b = (sdy - sd * sy / m) / D;
    const double a = (sy - b * sd) / m;
    // Rounding can leave the residual of points on a line slightly negative.
    const double sse = std::max(0.0, syy + b * b * sdd - 2 * b * sdy - m * a * a);
    return std::sqrt(sse / (double(k) - 1) / D) / b;
}

// Number of newest samples a statistic covers: n, capped at one less than the stored count, so 5
// samples and n = 10 give 4. A single sample counts as 1 even for n = 0.
unsigned VNProfile::statisticsSpan(unsigned n) const
{
    if (m_count <= 1)
        return m_count;
    return std::min(n, m_count - 1);
}

double VNProfile::getAverage(unsigned n)
{
    StorageLocker lock(this);
    if (m_count == 1)
        return newest(0).y;
    const unsigned k = statisticsSpan(n);
    if (k == 0)
        return 0;
    double sum = 0;
    for (unsigned j = 0; j < k; ++j)
        sum += newest(j).y;
    return sum / k;
}

// Root mean square of the values themselves, with no mean subtracted: 3 and 4 give the square root
// of 12.5, about 3.54.
double VNProfile::getRms(unsigned n)
{
    StorageLocker lock(this);
    if (m_count == 1)
        return std::fabs(newest(0).y);
    const unsigned k = statisticsSpan(n);
    if (k == 0)
        return 0;
    double sum = 0;
    for (unsigned j = 0; j < k; ++j)
        sum += newest(j).y * newest(j).y;
    return std::sqrt(sum / k);
}

// Moving RMS of the steps between neighbouring values over n steps. For n = 1, values 1, 2, 4, 7
// give 0, 1, 2, 3. The first n entries stay 0, and so does the whole result when n reaches the
// count.
QVector<double> VNProfile::getRmsProfile(unsigned n)
{
    StorageLocker lock(this);
    const unsigned count = m_count;
    QVector<double> r(int(count), 0.0);
    if (count == 0 || n == 0)
        return r;
    for (unsigned i = n; i < count; ++i) {
        const double d = m_storage[i].y - m_storage[i - 1].y;
        r[i] = d * d;
    }
    // Runs from the end down because each result overwrites a squared step in place: the windows
    // still to come need only lower entries, which are still squares.
    for (unsigned i = count; i-- > n;) {
        double sum = 0;
        for (unsigned j = i + 1 - n; j <= i; ++j)
            sum += r[j];
        r[i] = std::sqrt(sum / n);
    }
    return r;
}

double VNProfile::getDifference(unsigned n)
{
    // Held across both calls so that highest and lowest come from the same samples.
    StorageLocker lock(this);
    return getMax(n) - getMin(n);
}

double VNProfile::getMin(unsigned n)
{
    return getExtreme(n, false);
}

double VNProfile::getMax(unsigned n)
{
    return getExtreme(n, true);
}

double VNProfile::getExtreme(unsigned n, bool highest)
{
    StorageLocker lock(this);
    const unsigned k = statisticsSpan(n);
    if (k == 0)
        return 0;
    double extreme = newest(0).y;
    for (unsigned j = 1; j < k; ++j)
        extreme = highest ? std::max(extreme, newest(j).y) : std::min(extreme, newest(j).y);
    return extreme;
}

// Mean without the highest and lowest value, not a true median except for three samples. Values 1,
// 2, 4, 9 give (16 - 9 - 1) / 2 = 3. Fewer than three samples, stored or asked for, give 0. Of
// equal extremes only one is dropped.
double VNProfile::getMedianAvg(unsigned n)
{
    StorageLocker lock(this);
    if (m_count < 3)
        return 0;
    const unsigned k = std::min(n, m_count);
    if (k < 3)
        return 0;
    double sum = 0;
    double lo = newest(0).y;
    double hi = lo;
    for (unsigned j = 0; j < k; ++j) {
        const double v = newest(j).y;
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (sum - hi - lo) / (k - 2);
}

// ---- Curves -------------------------------------------------------------------------------

double VNProfile::Convolute(VNProfile* other, double shift)
{
    if (!other)
        return VNNaN;
    StorageLocker lock(this);
    // Both profiles are read at once: the other one only when it can be had,
    // so two profiles convoluted with each other from two threads never wait
    // on each other.
    TimedLock theirs(other, 100);
    if (!theirs.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return VNNaN;
    }
    if (m_count == 0 || other->getCount() == 0)
        return VNNaN;
    const int a = ageOf(findIndex(other->getMinReference() - shift));
    const int c = ageOf(findIndex(other->getMaxReference() - shift));
    double u = 0;
    double dev = 0;
    bool any = false;
    for (int age = a; age < c; ++age) {
        const VNPoint& p = m_storage[indexAt(age)];
        const VNPoint& q = m_storage[indexAt(age + 1)];
        const double delta = std::fabs(q.x - p.x);
        const double area = delta * (p.y + q.y);
        const double otherArea = delta * (other->getValue(p.x + shift) + other->getValue(q.x + shift));
        u += std::fabs(area);
        dev += std::fabs(area - otherArea);
        any = true;
    }
    return any ? dev / u : VNNaN;
}

// Searches for the shift with the smallest Convolute() result and returns 1 minus that result, so
// 1 is a perfect match. shift goes in as a share that narrows the scan and comes out as the shift
// found. The early returns of 0 leave deviations untouched.
double VNProfile::Compare(VNProfile* other, double& shift, double, VNProfile** deviations)
{
    if (!other)
        return 0;
    TimedLock mine(this, 100);
    if (!mine.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return 0;
    }
    TimedLock theirs(other, 100);
    if (!theirs.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return 0;
    }

    const double otherOldest = other->getMinReference();
    const double otherNewest = other->getMaxReference();
    double lo = getMinReference() - otherNewest;
    double hi = getMaxReference() - otherOldest;
    const double share = shift;
    // With bounds 0 and 100, a share of 0.8 gives a margin of 10 and a scan from 10 to 90; a share
    // of 1 or more gives 5 to 95.
    const double f = std::fabs(share) < 1 ? 1 - share : 0.1;
    const double margin = (hi - lo) * f * 0.5;
    lo += margin;
    hi -= margin;
    shift = lo;

    // A step that does not move the scan would never end it.
    const float step = m_count ? float((getMaxReference() - getMinReference()) / m_count) : 0.0f;
    if (!std::isfinite(step) || !(step > 0) || lo + step == lo)
        return 0;

    double best = VNInfinity;
    if (lo < hi) {
        for (double t = lo; t < hi; t += step) {
            const double c = Convolute(other, t);
            // A comparison with NaN is false, so shifts for which Convolute() has no answer are
            // never chosen.
            if (c < best) {
                best = c;
                shift = t;
            }
            emit compareProgress((t + step - lo) / (hi - lo));
        }
    }

    if (!std::isnan(shift)) {
        // Refines the best scan position by trying half a step to each side and halving the
        // distance after each improvement. It stops after ten rounds or at the first one that
        // improves nothing.
        double h = step / 2.0;
        for (int round = 0; round < 10; ++round) {
            bool taken = false;
            double c = Convolute(other, shift - h);
            if (c < best) {
                best = c;
                shift -= h;
                taken = true;
            }
            c = Convolute(other, shift + h);
            if (c < best) {
                best = c;
                shift += h;
                taken = true;
            }
            if (!taken)
                break;
            h /= 2;
        }
    }

    if (deviations) {
        // The new profile has no parent and passes to the caller, who must delete it.
        auto* out = new VNProfile(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
        // Only deviations above the match's own error, scaled to the value range, are kept: a
        // range of 50 and a best of 0.02 keep those beyond 1.
        const double threshold = double(float(m_maxValue - m_minValue)) * best;
        if (m_count) {
            const int a = ageOf(findIndex(otherOldest - shift));
            const int c = ageOf(findIndex(otherNewest - shift));
            for (int age = a; age < c; ++age) {
                const VNPoint& s = m_storage[indexAt(age)];
                const double d = s.y - other->getValue(s.x + shift);
                if (std::fabs(d) > threshold)
                    out->insertSample(d, s.x);
            }
        }
        *deviations = out;
    }
    return 1 - best;
}

double VNProfile::Compare(const QString& file, double& shift, double ignored, VNProfile** deviations)
{
    VNFormat* valueFormat;
    VNFormat* referenceFormat;
    Interpolation_t mode;
    {
        StorageLocker lock(this);
        valueFormat = m_valueFormat;
        referenceFormat = m_referenceFormat;
        mode = m_interpolation;
    }
    VNProfile other(nullptr, file, valueFormat, referenceFormat, mode);
    return Compare(&other, shift, ignored, deviations);
}

// Moves all references by one amount so that the newest sample lands on x: 10, 20, 30 with x = 0
// become -20, -10, 0. The loop covers every used slot, so the ring's order does not matter.
void VNProfile::setOrigin(double x)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return;
    // Taken before the loop, which also rewrites the newest sample's reference.
    const double delta = x - m_storage[m_head].x;
    markChanged();
    for (unsigned i = 0; i < m_count; ++i)
        m_storage[i].x += delta;
}

VNProfile* VNProfile::getFFT(unsigned, VNProfile* out)
{
    return out;
}

} // namespace VNModel
