// Table structures: table text written from profiles and read back into
// them, table and event files, the directory of table files, and the access
// to and editing of single cells.
#include "VNProfileStructure.h"
#include "VNFileWrite.h"

#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTableWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace VNModel {

// Turns points into table text and back, reads and replaces table files with their event files,
// and edits single cells. Writing runs from toString or toTable through cellValue, with
// m_previousPoint carrying one row over to the next, so rows have to be written in order. Reading
// runs from parsePoints or loadPoints through prepareColumnData, which allots the buffers, and
// readRow, which fills them; VectorAccess::assign then moves them into the profiles. Both ways
// count in row depths, the number of points that one table row covers. The pattern here splits an
// event line such as <Y{12}=start> into column, time and text.
const QRegularExpression VNProfileStructure::m_commentFilter(QStringLiteral("^<([^\\{]+)\\{([^\\}]+)\\}=([^>]+)>"));

namespace {

// The structure fills whole column profiles at once and edits their points
// in place: it reaches the vector's storage, count and lock here, and
// nowhere else.
class VectorAccess : public VNVector
{
public:
    using StorageLocker = VNVector::StorageLocker;
    // The member pointer is named through the derived class, which may reach protected members,
    // but it applies to any VNVector. So v need not be a VectorAccess object.
    static std::vector<VNPoint>& storageOf(VNVector* v) { return v->*(&VectorAccess::m_storage); }
    static unsigned& countOf(VNVector* v) { return v->*(&VectorAccess::m_count); }
    static unsigned& headOf(VNVector* v) { return v->*(&VectorAccess::m_head); }
    static void inAgeOrder(VNVector* v) { (v->*(&VectorAccess::linearize))(); }
    static void reserve(VNVector* v, unsigned n) { (v->*(&VectorAccess::reserveSlots))(n); }

    // Replaces the samples of v by the first n points (the buffer depth is
    // raised when the table is longer).
    static void assign(VNVector* v, const std::vector<VNPoint>& points, unsigned n)
    {
        // Held to the end of the function, so that whoever takes the same lock sees storage,
        // count, head and extremes change together.
        StorageLocker lock(v);
        n = std::min<unsigned>(n, unsigned(points.size()));
        // The depth is raised when needed and never lowered here, so a short table leaves a deep
        // buffer deep.
        if (n > v->getBufferDepth())
            v->setBufferDepth(n);
        if (n > 0)
            reserve(v, n);
        std::vector<VNPoint>& storage = storageOf(v);
        v->markChanged();
        // Limited again after the reserve, since the copy must not run past the storage that is
        // really there.
        n = std::min<unsigned>(n, unsigned(storage.size()));
        std::copy(points.begin(), points.begin() + n, storage.begin());
        countOf(v) = n;
        // The samples lie from index 0 upwards, so the head is the index of the last one, or 0
        // when there is none.
        headOf(v) = n ? n - 1 : 0;
        bool set = false;
        double low = 0, high = 0;
        for (unsigned i = 0; i < n; ++i) {
            const double y = storage[i].y;
            // A NaN taken as the first extreme would stay, because comparisons with it are false.
            // For NaN, 3, 1 the loop gives low 1 and high 3; with NaN values alone the extremes
            // count as not set.
            if (std::isnan(y))
                continue;
            low = set ? std::min(low, y) : y;
            high = set ? std::max(high, y) : y;
            set = true;
        }
        v->*(&VectorAccess::m_minValue) = low;
        v->*(&VectorAccess::m_maxValue) = high;
        v->*(&VectorAccess::m_extremaSet) = set;
    }
};

// A cell read as a plain number; NaN when it is none.
double plainNumber(const QString& text)
{
    bool ok = false;
    const double x = text.toDouble(&ok);
    return ok ? x : VNNaN;
}

// A number without a format: the shortest of fixed and exponent notation,
// six significant digits.
QString plainText(double x)
{
    return QString::number(x, 'g', 6);
}

} // namespace

// ---- Rows ----------------------------------------------------------------------------------------

int VNProfileStructure::getRowDepth(VNProfile* profile)
{
    int lowest = 0;
    for (int i = 0; i < m_columns.size(); ++i) {
        const VNColumnFormat* column = m_columns.at(i);
        // A column without a profile of its own shows the points written.
        if (column->m_axis == X_AXIS || column->m_profile == profile || !column->m_profile)
            lowest = std::min(lowest, column->rowOffset());
    }
    // With offsets 0 and -1 in the columns a row covers 1 - (-1) = 2 points. The minimum starts at
    // 0, so the depth is at least 1 and the row loops always move on.
    return 1 - lowest;
}

double VNProfileStructure::cellValue(int c, VNPoint* point, int index, VNProfile* profile)
{
    const VNColumnFormat* column = m_columns.at(c);
    // An equation replaces every other source of the cell, whatever axis, type or profile the
    // column has.
    if (column->m_equation)
        return column->m_equation->value(0, 0);

    const int offset = column->rowOffset();
    const bool isX = column->m_axis == X_AXIS;
    // A record shorter than the row depth never reads before its first
    // point: the point before the text stands in.
    VNPoint p = m_previousPoint;
    VNPoint q = m_previousPoint;
    // The pointer stands on the last point of the row and index is its place in the whole array.
    // With index 1 and offset -1, p is the first point and q stays m_previousPoint, as nothing
    // lies before it.
    if (qint64(index) + offset >= 0) {
        p = point[offset];
        if (qint64(index) + offset > 0)
            q = point[offset - 1];
    }

    const int type = column->m_type;
    // A Y column of another profile is asked for its value at this row's x, since its own points
    // may lie at other positions. Its changes are measured from the point of the row written
    // before.
    if (column->m_profile && column->m_profile != profile && !isX) {
        VNProfile* source = column->m_profile;
        const double value = source->getValue(p.x);
        if (type == 0)
            return value;
        const double change = value - source->getValue(m_previousPoint.x);
        return type == 1 ? change : change / (p.x - m_previousPoint.x);
    }
    if (type == 0)
        return isX ? p.x : p.y;
    // Type 1 is the difference to the point before, and what is left is the slope, for X columns
    // too. For the points (10, 4) and (12, 10) a Y column of type 1 shows 6 and one of type 2
    // shows 3.
    if (type == 1)
        return isX ? p.x - q.x : p.y - q.y;
    return (p.y - q.y) / (p.x - q.x);
}

QString VNProfileStructure::cellText(int c, double value)
{
    const VNFormat* format = m_columns.at(c)->m_format;
    return format ? format->toString(value, false) : plainText(value);
}

QString VNProfileStructure::toLine(VNPoint* point, int index, VNProfile* profile, bool last)
{
    if (!point)
        return QString();
    QString line = m_lineStart;
    const int count = effectiveColumnCount();
    for (int c = 0; c < count; ++c) {
        if (c > 0)
            line += m_separator;
        line += cellText(c, cellValue(c, point, index, profile));
    }
    line += m_lineEnd;
    line += last ? m_endOfFile : m_endOfLine;
    // Set after all cells are done, because they still need the point of the row before.
    m_previousPoint = *point;
    return line;
}

void VNProfileStructure::toList(VNPoint* point, int index, VNProfile* profile, QStringList* cells)
{
    if (!point || !cells)
        return;
    const int count = effectiveColumnCount();
    for (int c = 0; c < count; ++c)
        cells->append(cellText(c, cellValue(c, point, index, profile)));
    m_previousPoint = *point;
}

QString VNProfileStructure::toString(VNPoint* points, unsigned int count, VNProfile* profile, bool noHeader,
                                     bool notLast)
{
    if (count == 0 || !points)
        return QString();
    // The profile written becomes the reference for later calls, such as toFile and fromString.
    m_referenceProfile = profile;
    // The first row has nothing before it, so its differences count from (0, 0) and show the plain
    // values.
    m_previousPoint = VNPoint{0, 0};
    QString text = noHeader ? QString() : m_header;
    const int depth = getRowDepth(profile);
    // Each step stands on the last point of a row, and the final row always ends at the last
    // point: 7 points at depth 2 give rows ending at index 1, 3 and 6. The signed 64-bit
    // arithmetic keeps count - depth from wrapping when there are fewer points than the depth.
    for (qint64 a = depth - 1; a < qint64(count) - depth; a += depth)
        text += toLine(points + a, int(a), profile, false);
    text += toLine(points + count - 1, int(count - 1), profile, !notLast);
    return text;
}

QString VNProfileStructure::toString(VNProfile* profile)
{
    if (!profile)
        return QString();
    unsigned n = 0;
    QVector<VNPoint> points = profile->getBuffer(&n, -VNInfinity, VNInfinity);
    return toString(points.data(), n, profile, false, false);
}

bool VNProfileStructure::toFile(const QString& name)
{
    // Without a reference the first column that has a profile supplies one, and it stays the
    // reference after the call.
    if (!m_referenceProfile) {
        for (const VNColumnFormat* column : std::as_const(m_columns)) {
            if (column->m_profile) {
                m_referenceProfile = column->m_profile;
                break;
            }
        }
        if (!m_referenceProfile)
            return false;
    }
    const QString path = m_directory ? m_directory->absoluteFilePath(name) : name;
    // Both names change before anything is written, so they point to the new path even when the
    // write fails.
    m_file.setFileName(path);
    m_eventFile.setFileName(path + QStringLiteral(".ev"));

    // The new table goes to a temporary file that replaces the old one only
    // once it is complete: a failed write keeps the old table and its events.
    if (!replaceFileContent(path, VNUTFCodec::toBytes(toString(m_referenceProfile))))
        return false;
    // The old events went with the old table.
    if (m_eventFile.exists() && !m_eventFile.remove()) {
        VN_WARNING("Could not remove the old events file %s", VN_CSTR(m_eventFile.fileName()));
        return false;
    }
    return true;
}

QList<QStringList*> VNProfileStructure::toTable(VNProfile* profile)
{
    // The structure owns the rows it hands out: the next call deletes them, so callers must
    // neither delete them nor keep them beyond it.
    qDeleteAll(m_tableRows);
    m_tableRows.clear();
    if (profile)
        m_referenceProfile = profile;
    else if (!(profile = m_referenceProfile))
        return m_tableRows;

    unsigned n = 0;
    QVector<VNPoint> points = profile->getBuffer(&n, -VNInfinity, VNInfinity);
    const int depth = getRowDepth(profile);
    m_previousPoint = VNPoint{0, 0};
    // Only full rows are built here, unlike in toString: 7 points at depth 2 give rows ending at
    // index 1, 3 and 5.
    for (qint64 a = depth - 1; a < qint64(n); a += depth) {
        auto* cells = new QStringList;
        toList(points.data() + a, int(a), profile, cells);
        m_tableRows.append(cells);
    }
    return m_tableRows;
}

// ---- Reading -------------------------------------------------------------------------------------

QList<VNColumnData> VNProfileStructure::prepareColumnData(int count, VNProfile* profile, int column,
                                                          std::vector<std::vector<VNPoint>>& buffers,
                                                          QList<VNProfile*>& targets)
{
    // One zeroed array per profile (columns showing the same profile share
    // it); a column without one gets an array of its own.
    auto bufferFor = [&](VNProfile* target) {
        if (target) {
            const int found = int(targets.indexOf(target));
            if (found >= 0)
                return found;
        }
        buffers.emplace_back(size_t(std::max(count, 0)), VNPoint{0, 0});
        // Buffers and targets grow together, so one index serves both lists. Callers rely on this
        // when they store the buffers into the profiles.
        targets.append(target);
        return int(buffers.size()) - 1;
    };

    QList<VNColumnData> data;
    const int columns = effectiveColumnCount();
    for (int c = 0; c < columns; ++c) {
        const VNColumnFormat* record = m_columns.at(c);
        VNColumnData entry;
        entry.active = c == column || record->m_axis == X_AXIS;
        entry.format = record->m_format;
        // A negative column means all of them: each goes to its own profile, or to the given one
        // when it has none. Otherwise only the chosen column and the X columns are read, and a
        // given profile takes precedence over the column's own.
        if (column < 0) {
            if (record->m_profile) {
                entry.buffer = bufferFor(record->m_profile);
                entry.active = true;
            } else if (profile) {
                entry.buffer = bufferFor(profile);
                entry.active = true;
            }
        } else if (c == column) {
            entry.buffer = bufferFor(profile ? profile : record->m_profile);
            entry.active = true;
        }
        data.append(entry);
    }
    return data;
}

void VNProfileStructure::readRow(const QStringList& cells, QList<VNColumnData>& data,
                                 std::vector<std::vector<VNPoint>>& buffers, int depth, int& anchor, int& skipped)
{
    const int columns = int(data.size());
    // A skipped row leaves the anchor where it is, so the next good row overwrites whatever a
    // refused one has already written.
    if (cells.size() < columns) {
        ++skipped;
        return;
    }
    bool taken = true;
    double last = VNNaN;
    for (int c = 0; c < columns && taken; ++c) {
        VNColumnData& entry = data[c];
        if (!entry.active)
            continue;
        const QString& cell = cells.at(c);
        if (cell.isEmpty()) {
            taken = false;
            break;
        }
        const double value = entry.format ? entry.format->toNumber(cell) : plainNumber(cell);
        last = value;
        if (std::isnan(value)) {
            // Only a failure in the first cell leads to this test, and a row of units counts only
            // if every cell names a format. It holds no points, so it is skipped in any case.
            if (c == 0) {
                // Perhaps a row of unit names: they set the cell formats of
                // the rows that follow.
                QList<VNFormat*> formats;
                for (int k = 0; k < columns; ++k) {
                    VNFormat* format = VNFormat::getFormat(cells.at(k), nullptr);
                    if (!format)
                        break;
                    formats.append(format);
                }
                if (formats.size() == columns) {
                    for (int k = 0; k < columns; ++k) {
                        data[k].format = formats.at(k);
                        const VNColumnFormat* record = m_columns.at(k);
                        if (record->m_axis != X_AXIS && record->m_profile)
                            record->m_profile->setFormats(record->m_format,
                                                          record->m_profile->getReferenceFormatObject());
                    }
                }
            }
            taken = false;
            break;
        }

        const VNColumnFormat* record = m_columns.at(c);
        // The anchor is the last point of the row and the offset leads back from it: with anchor 3
        // and offset -1 the cell belongs to point 2.
        const int i = anchor + record->rowOffset();
        if (i < 0)
            continue;
        const int type = record->m_type;
        if (record->m_axis == X_AXIS) {
            QList<int> done;
            // A row's x applies to all profiles being read, so it goes into each active buffer,
            // once for each.
            for (const VNColumnData& target : std::as_const(data)) {
                if (!target.active || target.buffer < 0 || done.contains(target.buffer))
                    continue;
                done.append(target.buffer);
                std::vector<VNPoint>& points = buffers[size_t(target.buffer)];
                if (size_t(anchor) >= points.size())
                    continue;
                double x = value;
                // Differences and slopes are turned back into positions. After the point (10, 4) a
                // difference of 2 gives x = 12; a slope of 3 with y = 10 gives (10 - 4) / 3 + 10 =
                // 12. Cells are read from left to right, so the y used here must come from a
                // column further left.
                if (i > 0 && type == 1)
                    x = value + points[size_t(i - 1)].x;
                else if (i > 0 && type == 2)
                    x = (points[size_t(i)].y - points[size_t(i - 1)].y) / value + points[size_t(i - 1)].x;
                // The value also fills the points up to the anchor. Columns with a higher offset
                // further right then overwrite their own points.
                for (int j = i; j <= anchor; ++j)
                    points[size_t(j)].x = x;
            }
        } else if (entry.buffer >= 0) {
            std::vector<VNPoint>& points = buffers[size_t(entry.buffer)];
            if (size_t(anchor) >= points.size())
                continue;
            double y = value;
            // The counterpart for y: after (10, 4) a slope of 3 at x = 12 gives 3 * (12 - 10) + 4
            // = 10, which needs the x of this point to be in place already.
            if (i > 0 && type == 1)
                y = value + points[size_t(i - 1)].y;
            else if (i > 0 && type == 2)
                y = value * (points[size_t(i)].x - points[size_t(i - 1)].x) + points[size_t(i - 1)].y;
            for (int j = i; j <= anchor; ++j)
                points[size_t(j)].y = y;
        }
    }
    // last stays NaN when no cell of the row was active, and such a row counts as skipped too.
    if (taken && !std::isnan(last))
        anchor += depth;
    else
        ++skipped;
}

QVector<VNPoint> VNProfileStructure::parsePoints(const QString& text, int* count, VNProfile* profile, bool all,
                                                 bool store)
{
    if (count)
        *count = 0;

    // The rows: a header in front of the first row is dropped before the
    // text is cut, so that a header of several lines is no row.
    QString body = text;
    const QString head = m_header + m_lineStart;
    if (!head.isEmpty() && body.startsWith(head))
        body.remove(0, head.size());
    // One match covers the end of a row, the line break and the start of the next row. The two
    // marks are literal text and get escaped, while the line break is a pattern and must not be.
    const QString splitter = QRegularExpression::escape(m_lineEnd) + QStringLiteral("(?:") +
                             m_endOfLineRegExp.pattern() + QStringLiteral(")") +
                             QRegularExpression::escape(m_lineStart);
    QStringList rows;
    // With all three parts empty the expression would match between any two characters, so the
    // whole text is taken as one row.
    if (splitter == QLatin1String("(?:)"))
        rows << body;
    else
        rows = body.split(QRegularExpression(splitter), Qt::SkipEmptyParts);
    if (!rows.isEmpty()) {
        if (!head.isEmpty())
            rows.first().remove(head);
        // No further row start follows the last row, so the split leaves its end marks in place.
        // The end of file goes first because toLine writes it behind the line end.
        QString& lastRow = rows.last();
        if (!m_endOfFile.isEmpty() && lastRow.endsWith(m_endOfFile))
            lastRow.chop(m_endOfFile.size());
        if (!m_lineEnd.isEmpty())
            lastRow.remove(m_lineEnd);
    }
    if (rows.isEmpty())
        return QVector<VNPoint>();

    const int depth = getRowDepth(profile);
    const int column = getColumnNumber(profile);
    // Multiplied in 64 bits, so that the limit is tested on the true size. A table beyond it
    // yields no points and a count of 0.
    const qint64 size = qint64(rows.size()) * depth;
    if (size > qint64(INT_MAX / 2))
        return QVector<VNPoint>();
    std::vector<std::vector<VNPoint>> buffers;
    QList<VNProfile*> targets;
    QList<VNColumnData> data = prepareColumnData(int(size), all ? profile : nullptr, all ? -1 : column, buffers,
                                                 targets);

    // The first row ends at index depth - 1, so that its lowest offset lands on index 0: at depth
    // 3 the anchors are 2, 5, 8.
    int anchor = depth - 1;
    int skipped = 0;
    for (const QString& row : std::as_const(rows))
        readRow(row.trimmed().split(m_separatorRegExp, Qt::KeepEmptyParts), data, buffers, depth, anchor, skipped);

    // Skipped rows leave no gaps, so the valid points are the first ones of each buffer: 10 rows
    // with 2 skipped at depth 2 give 16.
    const int points = depth * (int(rows.size()) - skipped);
    // Without store the profiles keep their samples and only the result is returned, which is how
    // readPoints works.
    if (store) {
        for (size_t b = 0; b < buffers.size(); ++b) {
            if (VNProfile* target = targets.at(int(b)))
                VectorAccess::assign(target, buffers[b], unsigned(points));
        }
    }

    QVector<VNPoint> result;
    if (column >= 0 && column < data.size() && data.at(column).buffer >= 0) {
        const std::vector<VNPoint>& buffer = buffers[size_t(data.at(column).buffer)];
        result = QVector<VNPoint>(buffer.begin(), buffer.begin() + std::min<size_t>(size_t(points), buffer.size()));
    }
    if (count)
        *count = int(result.size());
    return result;
}

QVector<VNPoint> VNProfileStructure::getPoints(const QString& text, int* count, VNProfile* profile, bool all)
{
    return parsePoints(text, count, profile, all, true);
}

QVector<VNPoint> VNProfileStructure::readPoints(const QString& text, VNProfile* profile)
{
    int count = 0;
    return parsePoints(text, &count, profile, false, false);
}

bool VNProfileStructure::fromString(const QString& text)
{
    int count = 0;
    // Columns without a profile are read into the reference profile. The count is not passed on,
    // so the result is true even for a text without rows.
    getPoints(text, &count, m_referenceProfile, true);
    return true;
}

bool VNProfileStructure::fromFile(const QString& name)
{
    if (!name.isEmpty()) {
        const QString path = m_directory ? m_directory->absoluteFilePath(name) : name;
        m_file.setFileName(path);
        m_eventFile.setFileName(path + QStringLiteral(".ev"));
    }
    if (m_referenceProfile)
        m_referenceProfile->getFile()->setFileName(name);
    if (m_file.fileName().isEmpty() || !m_file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString text = VNUTFCodec::fromBytes(m_file.readAll());
    m_file.close();
    fromString(text);
    readEvents();
    return true;
}

void VNProfileStructure::readEvents()
{
    if (m_eventFile.fileName().isEmpty() || !m_eventFile.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    // Read whole before any event is added: a profile that logs its events
    // appends to this very file.
    const QList<QByteArray> lines = m_eventFile.readAll().split('\n');
    m_eventFile.close();
    for (QByteArray line : lines) {
        // A line is cut at its first zero byte, so anything behind it takes no part in the match.
        const int zero = int(line.indexOf('\0'));
        if (zero >= 0)
            line.truncate(zero);
        const QRegularExpressionMatch match = m_commentFilter.match(VNUTFCodec::fromBytes(line));
        if (!match.hasMatch())
            continue;
        const int c = int(m_columnNames.indexOf(match.captured(1)));
        VNProfile* profile = c >= 0 && c < m_columns.size() ? m_columns.at(c)->m_profile : nullptr;
        if (!profile)
            continue;
        double time;
        // The time is read in the profile's reference format if there is one, otherwise as a date,
        // taken to the whole second and turned into milliseconds. An event whose time cannot be
        // read is dropped.
        if (VNFormat* format = profile->getReferenceFormatObject()) {
            time = format->toNumber(match.captured(2));
        } else {
            const QDateTime date = QDateTime::fromString(match.captured(2), DATE_STRING_MS);
            time = date.isValid() ? double(date.toSecsSinceEpoch()) * 1000.0 : VNNaN;
        }
        if (!std::isnan(time))
            profile->addEvent(time, match.captured(3));
    }
}

QVector<VNPoint> VNProfileStructure::loadPoints(const QString& name)
{
    if (!name.isEmpty()) {
        const QString path = m_directory ? m_directory->absoluteFilePath(name) : name;
        m_file.setFileName(path);
        m_eventFile.setFileName(path + QStringLiteral(".ev"));
    }
    if (m_file.fileName().isEmpty() || !m_file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QVector<VNPoint>();

    VNProfile* profile = m_referenceProfile;
    const int depth = getRowDepth(profile);
    const int column = getColumnNumber(profile);
    // Guess the size from the file (a record per 200 bytes) and grow by 1.4
    // whenever fewer than two more records would fit.
    qint64 guess = qint64(depth) * std::max<qint64>(QFileInfo(m_file.fileName()).size() / 200, 1);
    guess = std::min<qint64>(guess, INT_MAX / 4);
    std::vector<std::vector<VNPoint>> buffers;
    QList<VNProfile*> targets;
    QList<VNColumnData> data = prepareColumnData(int(guess), profile, -1, buffers, targets);
    size_t size = size_t(guess);

    int anchor = depth - 1;
    int skipped = 0;
    int rows = 0;
    while (!m_file.atEnd()) {
        const QString line = VNUTFCodec::fromBytes(m_file.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        if (size_t(anchor) + 2 * size_t(depth) > size) {
            // The added two records make even the smallest buffer grow enough: at depth 1 a size
            // of 1 becomes 1 + 2 = 3. All buffers get the same size, since one anchor serves them
            // all.
            size = size_t(double(size) * 1.4) + 2 * size_t(depth);
            for (std::vector<VNPoint>& buffer : buffers)
                buffer.resize(size, VNPoint{0, 0});
        }
        ++rows;
        // Lines are read one by one and no header is cut off first. A header whose first cell is
        // no number is refused by readRow and counted as skipped.
        readRow(line.split(m_separatorRegExp, Qt::KeepEmptyParts), data, buffers, depth, anchor, skipped);
    }
    m_file.close();

    const int points = depth * (rows - skipped);
    for (size_t b = 0; b < buffers.size(); ++b) {
        if (VNProfile* target = targets.at(int(b)))
            VectorAccess::assign(target, buffers[b], unsigned(points));
    }
    readEvents();

    QVector<VNPoint> result;
    if (column >= 0 && column < data.size() && data.at(column).buffer >= 0) {
        const std::vector<VNPoint>& buffer = buffers[size_t(data.at(column).buffer)];
        result = QVector<VNPoint>(buffer.begin(), buffer.begin() + std::min<size_t>(size_t(points), buffer.size()));
    }
    return result;
}

// ---- Directory and files ---------------------------------------------------------------------------

void VNProfileStructure::setDirectory(QDir directory, const QString& filters)
{
    m_directory = std::make_unique<QDir>(directory);
    // "*.txt;*.dat" gives two filters, which getStructureByExtension also searches. An empty text
    // leaves the directory with the name filters it came with.
    m_nameFilters = filters.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (!filters.isEmpty())
        m_directory->setNameFilters(m_nameFilters);
}

QStringList VNProfileStructure::getFiles()
{
    return m_directory ? m_directory->entryList() : QStringList();
}

QString VNProfileStructure::getFileName(bool relative)
{
    const QString name = m_file.fileName();
    if (!relative)
        return name;
    return (m_directory ? *m_directory : QDir::current()).relativeFilePath(name);
}

// ---- Cells -----------------------------------------------------------------------------------------

double VNProfileStructure::getValue(int column, double x)
{
    const VNColumnFormat* record = getColumn(column);
    if (!record || !record->m_profile)
        return VNNaN;
    return record->m_profile->getValue(x);
}

double VNProfileStructure::getScaledValue(int column, double x)
{
    const double value = getValue(column, x);
    const VNColumnFormat* record = getColumn(column);
    // The format's linear scale is applied: a value of 2 with scale 10 and offset 1 gives 21. A
    // NaN from getValue stays NaN.
    if (record && record->m_format)
        return value * record->m_format->getScale() + record->m_format->getOffset();
    return value;
}

bool VNProfileStructure::setValue(int column, int row, const QString& text)
{
    const VNColumnFormat* record = getColumn(column);
    if (!record || !record->m_profile)
        return false;
    double value;
    if (record->m_format) {
        value = record->m_format->toNumber(text);
    } else {
        value = plainNumber(text);
        if (std::isnan(value))
            return false;
    }
    // The row is used directly as a point index here, without the row depth that changeItem
    // applies.
    if (VNPoint* point = record->m_profile->getPoint(row)) {
        point->y = value;
        return true;
    }
    if (m_referenceProfile) {
        // The profile has no such point yet, so a new sample is added at the x that the reference
        // profile has in this row.
        if (const VNPoint* reference = m_referenceProfile->getPoint(row)) {
            const double x = reference->x;
            record->m_profile->insertSample(value, x, -1);
            return true;
        }
    }
    return false;
}

bool VNProfileStructure::changeItem(int row, int column, const QString& text, VNProfile* profile)
{
    const VNColumnFormat* record = getColumn(column);
    if (!record)
        return false;
    // The given profile comes first, then the column's own, then the reference.
    VNProfile* edited = profile ? profile : record->m_profile ? record->m_profile : m_referenceProfile;
    if (!edited)
        return false;

    const int depth = getRowDepth(edited);
    // Rows count from 1: at depth 2, row 3 with offset 0 is point 5 and with offset -1 point 4.
    // Row 0 gives a negative index and is refused below.
    const qint64 i = qint64(row) * depth - 1 + record->rowOffset();
    const qint64 n = edited->getCount();
    // An index equal to the count is let through and starts a new record. With 4 points at depth 2
    // this is the cell with offset -1 in row 3; the one with offset 0 would be point 5 and is
    // refused until the record exists.
    if (i > n || i < 0)
        return false;

    double value;
    if (record->m_format) {
        value = record->m_format->toNumber(text);
    } else {
        // Text that is no number becomes 0 here, whereas setValue refuses it.
        value = plainNumber(text);
        if (std::isnan(value))
            value = 0;
    }
    const bool isX = record->m_axis == X_AXIS;
    const int type = record->m_type;
    // An edited slope in an X column is accepted without changing any point.
    if (type == 2 && isX)
        return true;

    if (i == n) {
        // The record after the last one: d points (0, 0) first.
        if (unsigned(n) + unsigned(depth) > edited->getBufferDepth())
            edited->setBufferDepth(unsigned(n) + unsigned(depth));
        for (int k = 0; k < depth; ++k)
            edited->insertSample(0, 0, -1);
    }

    VectorAccess::StorageLocker lock(edited);
    // The index counts from the oldest point, so the storage has to be in that order before it is
    // used directly.
    VectorAccess::inAgeOrder(edited);
    std::vector<VNPoint>& points = VectorAccess::storageOf(edited);
    // Checked again under the lock, because the count was read before it was taken.
    if (size_t(i) >= std::min<size_t>(points.size(), VectorAccess::countOf(edited)))
        return false;
    edited->markChanged();
    auto coordinate = [isX](VNPoint& p) -> double& { return isX ? p.x : p.y; };

    if (type == 0) {
        coordinate(points[size_t(i)]) = value;
        return true;
    }
    double shift;
    if (type == 1) {
        // The first point has none before it, so its difference is its own value, as when the
        // table is written.
        const double current = i > 0 ? coordinate(points[size_t(i)]) - coordinate(points[size_t(i - 1)])
                                     : coordinate(points[size_t(i)]);
        shift = value - current;
    } else {
        double current = points[size_t(i)].y;
        double step = 1;
        if (i > 0) {
            step = points[size_t(i)].x - points[size_t(i - 1)].x;
            current = (points[size_t(i)].y - points[size_t(i - 1)].y) / step;
        }
        // The change of slope times the distance in x gives the shift: from x = 10 to 12, a slope
        // raised from 3 to 5 moves y by 4. Two points at the same x give a NaN shift, which is
        // refused below.
        shift = (value - current) * step;
    }
    // A shift that is no number would spoil every later point.
    if (!std::isfinite(shift))
        return false;
    if (shift != 0 && i < n) {
        // All later points move along, so that their own differences stay as they were: 4, 10, 13
        // with the first step raised from 6 to 8 becomes 4, 12, 15.
        for (qint64 j = i; j < n; ++j)
            coordinate(points[size_t(j)]) += shift;
    }
    return true;
}

int VNProfileStructure::getPreviousColumn(int column)
{
    const VNColumnFormat* record = getColumn(column);
    if (!record)
        return -column;
    const int offset = record->rowOffset();
    // Looks first for the column that shows the point just before this one in the same row, with
    // the same axis and profile, and returns its plain index.
    for (int j = 0; j < m_columns.size(); ++j) {
        const VNColumnFormat* other = m_columns.at(j);
        if (other->m_axis == record->m_axis && other->rowOffset() == offset - 1 &&
            other->m_profile == record->m_profile)
            return j;
    }
    // Otherwise the point before lies in the row above, in the column with offset 0. The minus
    // sign marks that case, and also the fallback to the column itself.
    for (int j = 0; j < m_columns.size(); ++j) {
        const VNColumnFormat* other = m_columns.at(j);
        if (other->m_axis == record->m_axis && other->rowOffset() == 0 && other->m_profile == record->m_profile)
            return -j;
    }
    return -column;
}

QString VNProfileStructure::toString(QTableWidget* table, bool parse)
{
    if (!table || table->columnCount() == 0)
        return QString();
    QString text = m_header;
    for (int r = 0; r < table->rowCount(); ++r) {
        text += m_lineStart;
        for (int c = 0; c < table->columnCount(); ++c) {
            if (c > 0)
                text += m_separator;
            // Cells go out as displayed, without passing through the column formats. A cell
            // without an item stays empty but keeps its separator, so the columns do not shift.
            if (const QTableWidgetItem* item = table->item(r, c))
                text += item->data(Qt::DisplayRole).toString();
        }
        // Every row ends with a line break here, the last one too, and the end of file follows it.
        // toLine writes the one in place of the other.
        text += m_lineEnd + m_endOfLine;
    }
    text += m_endOfFile;
    // Parsing the finished text puts the edited table back into the profiles.
    if (parse)
        fromString(text);
    return text;
}

} // namespace VNModel
