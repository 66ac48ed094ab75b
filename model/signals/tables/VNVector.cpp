/*
 * Keeps (reference, value) samples in a ring buffer that grows on demand, and answers look-ups,
 * interpolation and plotting requests on it. Samples come singly through insertSample or in bulk
 * through load, which inserts by reference while it runs and goes back to appending afterwards.
 * m_head is the slot of the newest sample, and queries find slots with findIndex, a binary search
 * that needs references rising from oldest to newest. Positions are either storage indices or
 * ages, age 0 being the oldest sample, and the two differ once the ring has wrapped. Changes to
 * the samples draw a new revision number.
 */
#include "VNVector.h"
#include "VNPatterns.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNUTFCodec.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__)
// GCC and Clang run lower priorities first, so the token list exists before globals of default
// priority are constructed and may be used by their constructors.
#define VN_VECTOR_INIT [[gnu::init_priority(102)]]
#else
#define VN_VECTOR_INIT
#endif

namespace VNModel {

// The position of a token is its Interpolation_t value: setInterpolationByString casts the index
// to the enum and warnUnimplemented looks the name up by it, so both must keep the same order.
VN_VECTOR_INIT const QStringList INTERPOLATION_TOKENS = {
    QStringLiteral("None"), QStringLiteral("Linear"), QStringLiteral("Spline"), QStringLiteral("Lagrangian")};

namespace {

// ---- Text loader ----------------------------------------------------------
// A value token: a number, a time of day, or a date with a time, with the
// blanks around it.
#define VN_TOKEN "(?:\\s*)([-+]?[.\\d\\:]+[Ee]?[-+]?\\d*|\\d+[/-][\\d/-]+\\s\\d+[\\:][\\d\\.\\:]+)(?:\\s*)"

// Line shapes, tried in this order at the current position (every match is
// anchored there). The first two captures are the two columns.
const QRegularExpression& linePattern(int i)
{
    // Compiled once, on the first call. The order matters because the first shape that fits wins:
    // "1 2.5 3.5" and a line end fails the two-field shapes 2 to 4, then fits shape 5, which drops
    // the counter 1 and captures 2.5 and 3.5.
    static const QRegularExpression patterns[8] = {
        // 1: bracketed pair "(x,y)" with an optional comma; no line end
        QRegularExpression(QStringLiteral("[\\(\\[<'\\{\"]" VN_TOKEN "(?:,)" VN_TOKEN "[\\)\\]>'\\}\"](?:,?)")),
        // 2: two comma-separated fields of any text
        QRegularExpression(
            QStringLiteral("(?:\\s*)([^,\\r\\n]+)(?:\\s*)(?:,)(?:\\s*)([^,\\r\\n]+)(?:\\s*)(?:[\\r\\n]+)")),
        // 3: two tokens separated by a comma, then commas or line ends
        QRegularExpression(QStringLiteral(VN_TOKEN "(?:,)" VN_TOKEN "(?:[,\\r\\n]+)")),
        // 4: two blank-separated fields of any text
        QRegularExpression(QStringLiteral("(?:\\s*)([^\\s]+)(?:\\s+)([^\\s]+)(?:\\s*)([\\r\\n]+)")),
        // 5: an optional leading counter, then two tokens
        QRegularExpression(QStringLiteral("(?:\\s*)(?:\\d*)" VN_TOKEN VN_TOKEN "([\\r\\n]+)")),
        // 6: four tokens, the first two used
        QRegularExpression(QStringLiteral(VN_TOKEN VN_TOKEN VN_TOKEN VN_TOKEN "([\\r\\n]+)")),
        // 7: a label ending in a colon, then two comma-separated tokens
        QRegularExpression(QStringLiteral("(?:[^\\:]+\\:)" VN_TOKEN "(?:,)" VN_TOKEN "([\\r\\n]+)")),
        // 8: any other line
        QRegularExpression(QStringLiteral("([^\\r\\n]*[\\r\\n]+)")),
    };
    return patterns[i];
}
#undef VN_TOKEN

// Zero-based index of shape 8. It has no second capture, so load uses it only to step over a line
// that fits none of the others.
constexpr int SkipPattern = 7;

QRegularExpressionMatch matchAt(int pattern, const QString& text, int position, bool checked)
{
    return VNModel::matchAt(linePattern(pattern), text, position, checked);
}

// A date column read with format (local time): seconds since 1970 x 1000.
bool readDate(const QString& text, const QString& format, double* ms)
{
    if (format.isEmpty())
        return false;
    // A format without a date part gives a time on Qt's default date, 1 January 1900, so the
    // result is then negative.
    const QDateTime t = QDateTime::fromString(text, format);
    if (!t.isValid())
        return false;
    // Whole seconds, also before 1970 (a time of day alone is a 1900 date).
    *ms = std::floor(double(t.toMSecsSinceEpoch()) / 1000.0) * 1000.0;
    return true;
}

} // namespace

// ---- Construction and settings ------------------------------------------------

namespace {

// Revisions are drawn from one counter for all vectors.
quint64 nextRevision()
{
    // Relaxed order is enough because only the uniqueness of the number matters here. Numbers
    // start at 1, and two vectors do not share one, so a cached revision cannot match a different
    // vector by chance.
    static std::atomic<quint64> revisions{0};
    return revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

// A depth of 0 selects DefaultDepth. The NaN default value makes getValue return NaN on an empty
// vector and hold the first sample's value below the first reference.
VNVector::VNVector(QObject* parent, unsigned depth)
    : QObject(parent), m_bufferDepth(depth ? depth : DefaultDepth), m_defaultValue(VNNaN), m_rewrite(nextRevision())
{
}

VNVector::VNVector(QObject* parent, VNFormat* valueFormat, VNFormat* referenceFormat, Interpolation_t mode)
    : QObject(parent),
      m_interpolation(mode),
      m_referenceFormat(referenceFormat),
      m_valueFormat(valueFormat),
      m_defaultValue(VNNaN),
      m_rewrite(nextRevision())
{
}

VNVector::~VNVector()
{
    // Lets a call that still holds the lock in another thread finish first. If the lock cannot be
    // had, destruction goes on after the message.
    TimedLock lock(this, 100);
    if (!lock.isLocked())
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
}

// For changes that may touch samples at any age. m_rewrite is stored before m_revision, so a
// reader that loads the new m_revision with acquire order also sees the rewrite and does not take
// it for an append.
void VNVector::markChanged()
{
    const quint64 revision = nextRevision();
    m_rewrite.store(revision, std::memory_order_release);
    m_revision.store(revision, std::memory_order_release);
}

// Leaves m_rewrite alone, which tells readers that the samples they already know still hold, apart
// from old ones the ring has overwritten. The count goes up before the revision is published.
void VNVector::markAppended()
{
    ++m_appended;
    m_revision.store(nextRevision(), std::memory_order_release);
}

// Neither m_rewrite nor m_appended moves, so a new revision with both unchanged means that only
// the newest sample differs.
void VNVector::markNewestChanged()
{
    m_revision.store(nextRevision(), std::memory_order_release);
}

bool VNVector::clear()
{
    TimedLock lock(this, 100);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock the mutex of %s", VN_CSTR(objectName()));
        return false;
    }
    // The slots stay allocated for reuse; the capacity does not shrink.
    m_count = 0;
    m_head = 0;
    markChanged();
    return true;
}

void VNVector::setInterpolation(Interpolation_t mode)
{
    TimedLock lock(this, 100);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return;
    }
    m_interpolation = mode;
    // Lets warnUnimplemented report once more for the newly chosen mode.
    m_warnedUnimplemented = false;
}

void VNVector::setInterpolationByString(const QString& token)
{
    TimedLock lock(this, 100);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return;
    }
    // A token that matches no entry leaves index 0, which is "None".
    int index = 0;
    for (int i = 0; i < INTERPOLATION_TOKENS.size(); ++i) {
        if (INTERPOLATION_TOKENS.at(i).compare(token, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    m_interpolation = Interpolation_t(index);
    m_warnedUnimplemented = false;
}

// Sets the upper limit of the storage, not its present size: a larger depth allocates nothing
// until insertion needs it. A depth of 0 is ignored. Reducing it below the allocated size keeps
// the newest samples.
void VNVector::setBufferDepth(unsigned depth)
{
    if (depth == 0)
        return;
    std::lock_guard<QRecursiveMutex> storage(m_storageMutex);
    std::lock_guard<QSmartMutex> timed(m_mutex);
    m_bufferDepth = depth;
    if (depth < m_storage.size()) {
        // Unwrapped first, so that the samples to keep are one block at the end. With 5 samples
        // and a depth of 3, slots 2 to 4 then move to 0 to 2 and the head becomes 2.
        linearize();
        if (m_count > depth) {
            std::memmove(m_storage.data(), m_storage.data() + (m_count - depth), depth * sizeof(VNPoint));
            m_count = depth;
            m_head = depth - 1;
            markChanged();
        }
        m_storage.resize(depth);
        m_storage.shrink_to_fit();
    }
}

// Reserves slots ahead of insertion. It does not shrink the storage, and reserveSlots caps the
// request at the buffer depth.
bool VNVector::resize(unsigned n)
{
    TimedLock lock(this, 100);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return false;
    }
    reserveSlots(n);
    return true;
}

unsigned VNVector::getCapacity() const
{
    StorageLocker lock(this);
    return unsigned(m_storage.size());
}

unsigned VNVector::getCount() const
{
    StorageLocker lock(this);
    return m_count;
}

void VNVector::setFormats(VNFormat* valueFormat, VNFormat* referenceFormat)
{
    StorageLocker lock(this);
    m_valueFormat = valueFormat;
    m_referenceFormat = referenceFormat;
}

QString VNVector::getFormat()
{
    StorageLocker lock(this);
    return m_valueFormat ? m_valueFormat->getSpec() : QString();
}

QString VNVector::getReferenceFormat()
{
    StorageLocker lock(this);
    return m_referenceFormat ? m_referenceFormat->getSpec() : QString();
}

void VNVector::setDefaultValue(double value)
{
    StorageLocker lock(this);
    m_defaultValue = value;
}

double VNVector::getDefaultValue() const
{
    StorageLocker lock(this);
    return m_defaultValue;
}

void VNVector::setLogging(bool on)
{
    StorageLocker lock(this);
    m_logging = on;
}

// ---- Storage helpers (the caller holds the lock) ----------------------------------

int VNVector::oldestIndex() const
{
    // While the ring has not wrapped, the head is the last slot in use and the oldest sample is in
    // slot 0. After wrapping it follows the head: with 5 samples, head 1 gives 2 and head 4 gives
    // 0. An empty vector gives 0.
    return (m_head + 1 < m_count) ? int(m_head + 1) : 0;
}

int VNVector::ageOf(int index) const
{
    // Needs at least one sample, as the count is the divisor. With 5 samples and the oldest in
    // slot 2, slot 1 has age (1 - 2 + 5) % 5 = 4, the newest.
    return (index - oldestIndex() + int(m_count)) % int(m_count);
}

// Returns the storage index of the last sample whose reference is not above x, or -1 when empty.
// The search runs over ages and maps each to its slot, so a wrapped ring needs no copy. Among
// equal references the newest wins: for 10, 20, 20, 30 and x = 20 it ends at age 2. An x below all
// references also gives the oldest sample, so callers that care must compare its reference
// themselves.
int VNVector::findIndex(double x) const
{
    if (m_count == 0)
        return -1;
    const int count = int(m_count);
    const int oldest = oldestIndex();
    const VNPoint* storage = m_storage.data();
    int lo = 0;
    int hi = count - 1;
    int found = 0;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int slot = oldest + mid < count ? oldest + mid : oldest + mid - count;
        if (storage[slot].x > x) {
            hi = mid - 1;
        } else {
            found = mid;
            lo = mid + 1;
        }
    }
    return indexAt(found);
}

// Rotates the used slots until the oldest sample is in slot 0, so that age and storage index
// agree. Ages do not change, hence no new revision, but storage indices obtained earlier no longer
// hold.
void VNVector::linearize()
{
    if (m_count == 0) {
        m_head = 0;
        return;
    }
    const int oldest = oldestIndex();
    if (oldest != 0)
        std::rotate(m_storage.begin(), m_storage.begin() + oldest, m_storage.begin() + m_count);
    m_head = m_count - 1;
}

void VNVector::reserveSlots(unsigned n)
{
    n = std::min(n, m_bufferDepth);
    if (n <= m_storage.size())
        return;
    // The new slots have to follow the newest sample. In a ring left wrapped, insertion would go
    // on overwriting the oldest samples instead of using them.
    linearize();
    m_storage.resize(n, VNPoint{0, 0});
}

// Turns a span of references into an inclusive range of ages. The range begins at the last sample
// at or below from, so a curve can enter the window from outside: for 10, 20, 30, 40 and the span
// 15 to 35 it covers 10, 20 and 30. A span wholly below or above the samples still yields the
// nearest one. The result is false when the vector is empty or from selects a later sample than
// to.
bool VNVector::window(double from, double to, int* firstAge, int* lastAge) const
{
    if (m_count == 0)
        return false;
    int first = 0;
    if (from > m_storage[indexAt(0)].x)
        first = ageOf(findIndex(from));
    int last = int(m_count) - 1;
    if (m_storage[m_head].x > to)
        last = ageOf(findIndex(to));
    *firstAge = first;
    *lastAge = last;
    return first <= last;
}

// ---- Insertion -----------------------------------------------------------------

void VNVector::insertSample(double value, double reference, int depth)
{
    StorageLocker lock(this);
    // The depth argument can only raise the limit; -1, as the text overload and load pass it,
    // leaves it as it is.
    if (depth > 0 && unsigned(depth) > m_bufferDepth)
        setBufferDepth(unsigned(depth));

    const unsigned capacity = unsigned(m_storage.size());
    unsigned position;
    if (m_count == 0) {
        position = 0;
    } else if (m_sequential) {
        position = m_head + 1;
    } else {
        // findIndex gives the oldest slot both for "at or after the oldest" and for "before all",
        // so the reference is compared to tell them apart. With 10, 20, 30, a new 20 goes to slot
        // 2, behind its equal, and a new 5 goes to slot 0.
        const int found = findIndex(reference);
        position = (found == oldestIndex() && m_storage[found].x > reference) ? 0u : unsigned(found) + 1;
    }

    // In a wrapped ring the slot after the head holds the oldest sample, which is about to be
    // overwritten, so the count stays the same.
    unsigned count = m_count;
    if (!(m_sequential && m_count > 0 && m_head + 1 < m_count))
        ++count;

    bool dropOldest = false;
    if (count > capacity) {
        // Doubling keeps the cost of many insertions low, with reserveSlots capping the last step
        // at the depth. The position computed above stays valid: when appending, this point is
        // reached only with the head in the last used slot, where unwrapping moves nothing.
        if (capacity < m_bufferDepth) {
            reserveSlots(capacity == 0 ? 2u : 2u * capacity);
        } else {
            count = capacity;
            if (position >= capacity) {
                // Ordered and full: a sample past every stored reference
                // pushes the oldest out, so the order by reference holds.
                if (m_sequential)
                    position = 0;
                else
                    dropOldest = true;
            }
        }
    }

    if (!m_sequential) {
        if (dropOldest) {
            std::memmove(m_storage.data(), m_storage.data() + 1, (count - 1) * sizeof(VNPoint));
            position = count - 1;
        } else if (position + 1 < count) {
            std::memmove(m_storage.data() + position + 1, m_storage.data() + position,
                         (count - 1 - position) * sizeof(VNPoint));
        }
    }

    // A NaN value is stored but kept out of the extremes, since every later comparison with a NaN
    // extreme would be false and freeze it.
    if (!std::isnan(value)) {
        if (!m_extremaSet) {
            m_minValue = m_maxValue = value;
            m_extremaSet = true;
        } else if (value > m_maxValue) {
            m_maxValue = value;
        } else if (value < m_minValue) {
            m_minValue = value;
        }
    }

    m_count = count;
    m_head = m_sequential ? position : count - 1;
    // The reference is taken only after growing and shifting, because resizing may move the
    // storage.
    VNPoint& slot = m_storage[position];
    slot.x = reference;
    slot.y = value;
    // Ordered insertion puts the sample in its place: the ages behind it move.
    if (m_sequential)
        markAppended();
    else
        markChanged();

    if (m_logging)
        savePoint(&slot);
}

void VNVector::insertSample(const QString& value, const QString& reference)
{
    StorageLocker lock(this);
    const double v = VNFormat::getUnscaledValue(value, m_valueFormat);
    const double r = VNFormat::getUnscaledValue(reference, m_referenceFormat);
    insertSample(v, r, -1);
}

void VNVector::replaceLastSample(double value, double reference)
{
    TimedLock lock(this, 1000);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock mutex");
        return;
    }
    if (m_count == 0)
        return;
    // Acts only when the reference equals the newest one exactly; otherwise nothing is stored and
    // the revision stays.
    if (m_storage[m_head].x == reference) {
        m_storage[m_head].y = value;
        markNewestChanged();
    }
}

bool VNVector::savePoint(VNPoint*)
{
    return true;
}

// ---- Text loader -------------------------------------------------------------------

QString VNVector::dateFormatFor(const QString& text)
{
    // The blank is tested first because a date with a time contains slashes too. For example,
    // "12:30:45.5" has neither and gets "hh:mm:ss.z".
    QString format;
    if (text.indexOf(QLatin1Char(' '), 1) > 0)
        format = QStringLiteral("yyyy/MM/dd hh:mm:ss");
    else if (text.indexOf(QLatin1Char('/'), 1) > 0)
        format = QStringLiteral("yyyy/MM/dd");
    else
        format = QStringLiteral("hh:mm:ss");
    if (text.indexOf(QLatin1Char('.'), 1) > 0)
        format += QStringLiteral(".z");
    return format;
}

// Reads a two-column table, the value first and the reference second, and merges it into the
// samples already held. It first looks for the line shape of the data, then reads the rest with
// that shape alone. On a line of another shape it returns false, but the samples read up to there
// stay.
bool VNVector::load(const QString& text)
{
    if (text.isEmpty())
        return false;

    StorageLocker lock(this);
    const bool logging = m_logging;
    // Loaded samples are not passed to savePoint; the previous setting comes back at the end.
    m_logging = false;
    // Ordered insertion shifts slots by index and expects the oldest sample in slot 0, so a
    // wrapped ring is straightened before the mode changes.
    linearize();
    m_sequential = false;

    const int length = int(text.size());
    // Checked once here, not again by each of the line matches below, which
    // made a long table take quadratic time.
    const bool checked = QStringView(text).isValidUtf16();
    int position = 0;
    int shape = -1;
    QString dateFormat;
    VNFormat* columnFormat[2] = {nullptr, nullptr};
    bool ok = false;

    // Detection: skip headers and other lines up to the first data line.
    while (shape < 0) {
        QRegularExpressionMatch m;
        int p = 0;
        for (; p < SkipPattern; ++p) {
            m = matchAt(p, text, position, checked);
            if (m.hasMatch())
                break;
        }
        if (p == SkipPattern) {
            m = matchAt(SkipPattern, text, position, checked);
            if (!m.hasMatch())
                break; // "Wrong Format": no data line
            // Each pass either consumes text or leaves the loop, so detection ends even if the
            // text holds no data at all.
            position = int(m.capturedEnd(0));
            continue;
        }

        const QString c1 = m.captured(1).trimmed();
        const QString c2 = m.captured(2).trimmed();
        double number;
        bool c1Number = false;
        c1.toDouble(&c1Number);
        bool c1Valid = c1Number;
        if (!c1Number) {
            dateFormat = dateFormatFor(c1);
            c1Valid = readDate(c1, dateFormat, &number);
            if (!c1Valid) {
                // A header: the columns' format names. A date format chosen
                // from a header's text does not count as chosen.
                dateFormat.clear();
                columnFormat[0] = VNFormat::getFormat(c1, nullptr);
                columnFormat[1] = VNFormat::getFormat(c2, nullptr);
                // The vector's own formats change only when both names are known, so a line of
                // ordinary words leaves them alone.
                if (columnFormat[0] && columnFormat[1]) {
                    m_valueFormat = columnFormat[0];
                    m_referenceFormat = columnFormat[1];
                }
                position = int(m.capturedEnd(0));
                continue;
            }
        }
        bool c2Number = false;
        c2.toDouble(&c2Number);
        // The position is not advanced when a shape is chosen, so the data loop below matches this
        // same line again and stores it as the first sample.
        if (c2Number) {
            shape = p;
            break;
        }
        // At most one column may hold dates: a date in the first needs a number in the second, and
        // here a number in the first allows a date in the second.
        if (c1Number && dateFormat.isEmpty()) {
            const QString format = dateFormatFor(c2);
            if (readDate(c2, format, &number)) {
                dateFormat = format;
                shape = p;
                break;
            }
        }
        position = int(m.capturedEnd(0));
    }

    // Data: every line of the first data line's shape.
    if (shape >= 0) {
        ok = true;
        while (position < length) {
            // A comment line may stand between or after the data lines.
            int first = position;
            // Tested before the shape, because a comment line that does not fit it would otherwise
            // end the load as a wrong format.
            while (first < length && (text.at(first) == QLatin1Char(' ') || text.at(first) == QLatin1Char('\t')))
                ++first;
            if (first < length && text.at(first) == QLatin1Char('#')) {
                const int end = int(text.indexOf(QLatin1Char('\n'), first));
                position = end < 0 ? length : end + 1;
                continue;
            }
            const QRegularExpressionMatch m = matchAt(shape, text, position, checked);
            if (!m.hasMatch()) {
                ok = false; // "Wrong format": a line of another shape
                break;
            }
            position = int(m.capturedEnd(0));
            double column[2];
            bool good = true;
            for (int c = 0; c < 2 && good; ++c) {
                const QString cell = m.captured(c + 1).trimmed();
                bool isNumber = false;
                const double number = cell.toDouble(&isNumber);
                if (isNumber) {
                    // Numbers are written in the scaled units of the header's format and are
                    // stored unscaled: with offset 10 and scale 2, a cell of 30 is stored as 10.
                    // Date cells are not scaled.
                    column[c] = columnFormat[c] ? (number - columnFormat[c]->getOffset()) / columnFormat[c]->getScale()
                                                : number;
                } else {
                    good = readDate(cell, dateFormat, &column[c]);
                }
            }
            // A line of the right shape with an unreadable cell is skipped without making the load
            // fail.
            if (good)
                insertSample(column[0], column[1], -1);
        }
        ok = ok && position == length;
    }

    // Ordered insertion keeps the newest sample in the last used slot, which is where appending
    // must continue from.
    m_head = m_count ? m_count - 1 : 0;
    m_logging = logging;
    m_sequential = true;
    return ok;
}

// ---- Queries ---------------------------------------------------------------------

void VNVector::warnUnimplemented()
{
    // Logs once per chosen mode, since getValue may come here on every call.
    if (m_warnedUnimplemented)
        return;
    m_warnedUnimplemented = true;
    VN_WARNING("%s: interpolation \"%s\" is not available, interpolating linearly", VN_CSTR(objectName()),
               VN_CSTR(INTERPOLATION_TOKENS.value(int(m_interpolation))));
}

// Needs at least one sample. Between (10, 1) and (20, 3), x = 15 gives 1 + 5 * 0.2 = 2. At or
// beyond the newest sample its value holds; below the oldest, the first segment is extended
// backwards. The slope of 1 avoids dividing by zero when the two references are equal.
double VNVector::interpolateLinear(double x) const
{
    const int s = findIndex(x);
    const VNPoint& p = m_storage[s];
    if (s == int(m_head))
        return p.y;
    const VNPoint& q = m_storage[(s + 1) % int(m_count)];
    const double slope = (q.x == p.x) ? 1.0 : (q.y - p.y) / (q.x - p.x);
    return p.y + (x - p.x) * slope;
}

void VNVector::setSpanWarning(bool on)
{
    StorageLocker lock(this);
    m_spanWarning = on;
    m_outsideSpan = false;
}

void VNVector::noteSpan(double x, double first, double last)
{
    // The flag remembers the last state, so a run of look-ups outside the span warns once and
    // warns again only after one inside it.
    const bool outside = x < first || x > last;
    if (outside && !m_outsideSpan)
        VN_WARNING("%s: %g lies outside the table's span [%g, %g]; the end value holds", VN_CSTR(objectName()), x,
                   first, last);
    m_outsideSpan = outside;
}

// Looks x up in the current mode, with the ends treated before the mode is applied. A NaN x fails
// both end comparisons and findIndex then ends at the newest sample, so the modes give the newest
// value. An empty vector gives the default value.
double VNVector::getValue(double x)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return m_defaultValue;
    const VNPoint& newest = m_storage[m_head];
    const VNPoint& oldest = m_storage[oldestIndex()];
    if (m_spanWarning && !std::isnan(x))
        noteSpan(x, oldest.x, newest.x);
    if (x >= newest.x)
        return newest.y;
    const bool linear = m_interpolation == INTERPOLATION_LINEAR || m_interpolation == INTERPOLATION_SPLINE
                        || m_interpolation == INTERPOLATION_LAGRANGIAN;
    if (x < oldest.x) {
        // Linear modes run from the default value at reference 0 to the
        // first sample, when the default value is a number.
        if (!linear || std::isnan(m_defaultValue))
            return oldest.y;
        // With default value 0 and first sample (10, 5), x = 4 gives 0 + 4 * 0.5 = 2. A first
        // reference of 0 would divide by zero, so the slope is set to 1 there.
        const double slope = (oldest.x == 0) ? 1.0 : (oldest.y - m_defaultValue) / oldest.x;
        return m_defaultValue + x * slope;
    }
    switch (m_interpolation) {
    case INTERPOLATION_NONE:
        return m_storage[findIndex(x)].y;
    case INTERPOLATION_LINEAR:
        return interpolateLinear(x);
    case INTERPOLATION_SPLINE:
    case INTERPOLATION_LAGRANGIAN:
        warnUnimplemented();
        return interpolateLinear(x);
    default:
        return 0;
    }
}

// Holds the value of the last sample at or below x, whatever mode is set. Below the first
// reference it gives the oldest value.
double VNVector::noInterpolation(double x)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return m_defaultValue;
    return m_storage[findIndex(x)].y;
}

// Unlike getValue, this does not use the default value below the first reference but extends the
// first segment.
double VNVector::linearInterpolation(double x)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return m_defaultValue;
    return interpolateLinear(x);
}

double VNVector::splineInterpolation(double x)
{
    StorageLocker lock(this);
    // The lock is taken again inside linearInterpolation, so it has to be one that the same thread
    // can take repeatedly.
    warnUnimplemented();
    return linearInterpolation(x);
}

double VNVector::lagrangianInterpolation(double x)
{
    StorageLocker lock(this);
    warnUnimplemented();
    return linearInterpolation(x);
}

// The inverse look-up: finds the first segment, from age start on, that crosses the value, and
// interpolates its reference. Between (0, 0) and (10, 5) the value 2 gives 0 + 10 * 2 / 5 = 4. If
// no segment crosses it, the newest reference is returned.
double VNVector::getReference(double value, int start)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return 0;
    if (std::isnan(value) && start >= 0 && unsigned(start) < m_count)
        return m_storage[start].x;
    for (int age = std::max(start, 0); age + 1 < int(m_count); ++age) {
        const VNPoint& p = m_storage[indexAt(age)];
        const VNPoint& q = m_storage[indexAt(age + 1)];
        // One end of each segment is excluded, so a flat segment matches neither test and the
        // division below cannot be by zero.
        if ((p.y <= value && value < q.y) || (q.y <= value && value < p.y))
            return p.x + (q.x - p.x) * (value - p.y) / (q.y - p.y);
    }
    return m_storage[m_head].x;
}

int VNVector::binSearch(double x)
{
    StorageLocker lock(this);
    return findIndex(x);
}

// Steps n samples from the one found for x, going round the ring at most once: with 5 samples,
// slot 4 and n = 2 give slot 1. A step that is still out of range returns x unchanged. 64-bit
// arithmetic keeps a large n from overflowing.
double VNVector::getShiftedReference(double x, int n)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return x;
    const qint64 count = m_count;
    qint64 j = qint64(findIndex(x)) + n;
    if (j >= count)
        j -= count;
    else if (j < 0)
        j += count;
    if (j < 0 || j >= count)
        return x;
    return m_storage[j].x;
}

int VNVector::getNumSamples(double x)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return 0;
    // Counts the samples newer than the one found for x: of 5 samples, age 2 leaves 2.
    return int(m_count) - 1 - ageOf(findIndex(x));
}

// A non-negative i is a storage index, not an age; a negative one counts back from the head, so -1
// is the sample before the newest. With 5 samples and head 1, i = -3 gives slot 3. The pointer
// leads into the storage and holds only until that is resized or its samples are moved.
VNPoint* VNVector::getPoint(int i)
{
    StorageLocker lock(this);
    if (m_count == 0)
        return nullptr;
    // The caller may change the sample through the pointer.
    markChanged();
    if (i >= 0)
        return unsigned(i) < m_count ? &m_storage[i] : nullptr;
    qint64 j = qint64(m_head) + i;
    if (j < 0)
        j += m_count;
    return j < 0 ? nullptr : &m_storage[j];
}

// Copies a sample by age. Negative numbers count from the end, so here -1 is the newest sample,
// unlike in getPoint.
bool VNVector::getSample(int i, VNPoint* out)
{
    StorageLocker lock(this);
    const int count = int(m_count);
    if (i < 0)
        i += count;
    if (i < 0 || i >= count)
        return false;
    *out = m_storage[indexAt(i)];
    return true;
}

double VNVector::getMinReference()
{
    StorageLocker lock(this);
    // No scan is needed: references rise with age order, so the oldest sample has the smallest one
    // and the head the largest.
    return m_count ? m_storage[oldestIndex()].x : 0;
}

double VNVector::getMaxReference()
{
    StorageLocker lock(this);
    return m_count ? m_storage[m_head].x : 0;
}

double VNVector::getMinValue()
{
    StorageLocker lock(this);
    return m_minValue;
}

double VNVector::getMaxValue()
{
    StorageLocker lock(this);
    return m_maxValue;
}

// The width comes from the samples held now, the height from the running extremes, which do not
// narrow when a sample is overwritten.
QRectF VNVector::getBoundary()
{
    StorageLocker lock(this);
    if (m_count == 0)
        return QRectF();
    const VNPoint& oldest = m_storage[oldestIndex()];
    const VNPoint& newest = m_storage[m_head];
    return QRectF(float(oldest.x), float(m_minValue), float(newest.x - oldest.x), float(m_maxValue - m_minValue));
}

VNRange VNVector::getRange(double from, double to)
{
    StorageLocker lock(this);
    VNRange r;
    // The whole range is answered from the running extremes without a scan, so it can be wider
    // than the values still stored.
    if (m_count < 2 || (from == -VNInfinity && to == VNInfinity)) {
        r.min = m_minValue;
        r.max = m_maxValue;
        return r;
    }
    int first, last;
    if (!window(from, to, &first, &last)) {
        // An inverted range, with min above max, stands for "no samples".
        r.min = VNInfinity;
        r.max = -VNInfinity;
        return r;
    }
    return rangeOf(first, last);
}

VNRange VNVector::rangeOf(int first, int last) const
{
    VNRange r;
    r.min = VNInfinity;
    r.max = -VNInfinity;
    // NaN values fail both comparisons and are passed over; if all are NaN, the range stays
    // inverted.
    for (int age = first; age <= last; ++age) {
        const double v = m_storage[indexAt(age)].y;
        if (v < r.min)
            r.min = v;
        if (v > r.max)
            r.max = v;
    }
    return r;
}

QVector<VNPoint> VNVector::getBuffer(unsigned* n, double from, double to)
{
    StorageLocker lock(this);
    QVector<VNPoint> out;
    int first, last;
    if (window(from, to, &first, &last)) {
        out.resize(last - first + 1);
        VNPoint* dst = out.data();
        const int start = indexAt(first);
        // A range that crosses the end of the used slots is copied in two parts. With 5 samples,
        // the oldest in slot 2 and ages 1 to 4 wanted, run is 2: slots 3 and 4 are copied, then 0
        // and 1. Without a wrap the second copy has length 0.
        const int run = std::min(int(out.size()), int(m_count) - start);
        std::memcpy(dst, m_storage.data() + start, run * sizeof(VNPoint));
        std::memcpy(dst + run, m_storage.data(), (out.size() - run) * sizeof(VNPoint));
    }
    if (n)
        *n = unsigned(out.size());
    return out;
}

// Returns scaled points for drawing, thinned when there are more samples than four per column.
// Each column then gives its first, lowest, highest and last sample, so peaks survive the
// thinning. With 100 columns, up to 400 samples are returned one by one.
QVector<QPointF> VNVector::getBuffer(QPointF scale, QPointF offset, unsigned* n, double from, double to,
                                     double, int columns)
{
    StorageLocker lock(this);
    QVector<QPointF> out;
    int first, last;
    if (!window(from, to, &first, &last)) {
        if (n)
            *n = 0;
        return out;
    }
    const int samples = last - first + 1;
    const qint64 p = 4 * qint64(columns);
    auto plot = [&](const VNPoint& s) {
        return QPointF(float(s.x * scale.x() + offset.x()), float(s.y * scale.y() + offset.y()));
    };

    if (columns == -1 || p >= samples || p <= 0) {
        out = plotAll(first, last, scale, offset);
    } else {
        out.resize(int(p));
        const float sy = float(scale.y());
        const float oy = float(offset.y());
        const double lastReference = m_storage[indexAt(last)].x;
        // p is four times the column count, so this is the span from from to the last sample
        // divided by the number of columns.
        const double w = (lastReference - from) * 4.0 / double(p);
        double bound = from;
        int age = first;
        for (int column = 0; column < columns; ++column) {
            // The limit keeps rounding in the repeated sums from carrying the bound past the last
            // sample.
            bound = std::min(bound + w, lastReference);
            const VNPoint& f = m_storage[indexAt(age)];
            double lo = f.y;
            double hi = f.y;
            const VNPoint* lastBelow = &f;
            int next = age + 1;
            while (next <= last) {
                const VNPoint& s = m_storage[indexAt(next)];
                if (!(s.x < bound))
                    break;
                lo = std::min(lo, s.y);
                hi = std::max(hi, s.y);
                lastBelow = &s;
                ++next;
            }
            const QPointF p0 = plot(f);
            out[4 * column] = p0;
            out[4 * column + 1] = QPointF(p0.x(), float(float(lo) * sy + oy));
            out[4 * column + 2] = QPointF(p0.x(), float(float(hi) * sy + oy));
            out[4 * column + 3] = plot(*lastBelow);
            // The next column starts at the first sample at or above the
            // bound (the column's first sample again when that was above).
            age = (f.x < bound) ? std::min(next, last) : age;
        }
    }
    if (n)
        *n = unsigned(out.size());
    return out;
}

// Needs the lock and a range of ages from window; gives one point per sample, oldest first.
QVector<QPointF> VNVector::plotAll(int first, int last, QPointF scale, QPointF offset) const
{
    QVector<QPointF> out(std::max(0, last - first + 1));
    for (int i = 0; i < out.size(); ++i) {
        const VNPoint& s = m_storage[indexAt(first + i)];
        out[i] = QPointF(float(s.x * scale.x() + offset.x()), float(s.y * scale.y() + offset.y()));
    }
    return out;
}

// Condenses one run of samples into four points: first, lowest, highest and last. The caller
// provides room for four points and passes a storage index in i, which moves on to the slot after
// the run. The first sample is taken even if it is not below limit, so each successful call
// advances by at least one; 0 means there was nothing to do.
int VNVector::getRangedBuffer(QPointF* out, int& i, double limit)
{
    StorageLocker lock(this);
    if (m_count == 0 || !out)
        return 0;
    if (i < 0 || unsigned(i) >= m_count)
        i = 0;
    int index = i;
    const VNPoint& f = m_storage[index];
    double lo = f.y;
    double hi = f.y;
    const VNPoint* lastInRun = &f;
    int run = 1;
    // Stopping at the head keeps a run from passing from the newest sample to the oldest one.
    while (index != int(m_head) && run < int(m_count)) {
        const int next = (index + 1 == int(m_count)) ? 0 : index + 1;
        const VNPoint& s = m_storage[next];
        if (!(s.x < limit))
            break;
        lo = std::min(lo, s.y);
        hi = std::max(hi, s.y);
        lastInRun = &s;
        index = next;
        ++run;
    }
    out[0] = QPointF(f.x, f.y);
    out[1] = QPointF(f.x, lo);
    out[2] = QPointF(f.x, hi);
    out[3] = QPointF(lastInRun->x, lastInRun->y);
    i = (index + 1 == int(m_count)) ? 0 : index + 1;
    return run;
}

} // namespace VNModel
