/*
 * Keeps a ramp-rate limit table in memory, answers rate look-ups from it and converts it to and
 * from its text file. Loading runs from the file's bytes through loadText and parse, which reads
 * field by field into a separate list; the table takes the new rows only once the whole text has
 * been accepted. Saving goes the other way, from a copy of the rows through format to the file.
 * The mutex is held just while rows are searched, copied or replaced, so disk access and parsing
 * do not hold up a look-up.
 */
#include "VNRampRateItemTableModel.h"

#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cmath>
#include <limits>

namespace VNModel {

namespace {

// Reads the fields of a limits file the way a text stream does: blanks and
// line ends between fields are skipped; once a field cannot be read, it and
// every later one read as 0.
class FieldReader
{
public:
    explicit FieldReader(const QByteArray& bytes) : m_data(bytes) {}

    qint64 readInt()
    {
        if (!skipBlanks())
            return 0;
        int pos = m_pos;
        if (pos < m_data.size() && (m_data[pos] == '+' || m_data[pos] == '-'))
            ++pos;
        const int digits = pos;
        while (pos < m_data.size() && isDigit(m_data[pos]))
            ++pos;
        if (pos == digits)
            return fail();
        // Up to 18 digits always fit a qint64. A longer row count becomes the maximum, which parse
        // then refuses as too many rows.
        if (pos - digits > 18) {  // saturates rather than wrapping
            const bool negative = m_data[m_pos] == '-';
            m_pos = pos;
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        }
        const qint64 value = m_data.mid(m_pos, pos - m_pos).toLongLong();
        m_pos = pos;
        return value;
    }

    // One non-blank character (the colon after a row number).
    void readChar()
    {
        // Takes whatever character comes next without checking it. In "1: 2", readInt stops at the
        // colon and this steps over it, leaving the type as the next field.
        if (skipBlanks())
            ++m_pos;
    }

    double readReal()
    {
        if (!skipBlanks())
            return 0.0;
        int pos = m_pos;
        // Letters belong to the field, so "1e+06" and "nan" are taken whole, and "12abc" fails as
        // one field instead of reading as 12.
        while (pos < m_data.size() && isRealChar(m_data[pos]))
            ++pos;
        bool ok = false;
        const double value = pos > m_pos ? m_data.mid(m_pos, pos - m_pos).toDouble(&ok) : 0.0;
        if (!ok) {
            // "nan" and "inf" are numbers to a text stream too: keep them, so
            // the caller can refuse the row by name.
            const QByteArray word = m_data.mid(m_pos, pos - m_pos).toLower();
            const QByteArray bare = word.startsWith('+') || word.startsWith('-') ? word.mid(1) : word;
            if (bare == "nan") {
                m_pos = pos;
                return std::nan("");
            }
            if (bare == "inf" || bare == "infinity") {
                m_pos = pos;
                return word.startsWith('-') ? -INFINITY : INFINITY;
            }
            return fail();
        }
        m_pos = pos;
        return value;
    }

    bool failed() const { return m_failed; }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isRealChar(char c)
    {
        return isDigit(c) || c == '+' || c == '-' || c == '.' || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    bool skipBlanks()
    {
        // Failure is sticky, and running out of data counts as one. Each read method calls this
        // first, so none touches m_data past its end.
        if (m_failed)
            return false;
        while (m_pos < m_data.size() && isBlank(m_data[m_pos]))
            ++m_pos;
        if (m_pos >= m_data.size()) {
            m_failed = true;
            return false;
        }
        return true;
    }
    qint64 fail()
    {
        m_failed = true;
        return 0;
    }

    const QByteArray m_data;
    int m_pos = 0;
    bool m_failed = false;
};

// Six significant digits are written, so 123.4567 is saved as 123.457 and a million as 1e+06,
// which readReal accepts.
QString rowText(int number, const VNRampRateItem& row)
{
    return QStringLiteral("%1: %2 %3 %4 %5")
        .arg(number)
        .arg(row.m_type)
        .arg(QString::number(double(row.m_from), 'g', 6), QString::number(double(row.m_to), 'g', 6),
             QString::number(double(row.m_rate), 'g', 6));
}

void logRow(int number, const VNRampRateItem& row)
{
    VN_DEBUG(DBG_GENERIC, " row %d limitsType %s from %f to %f rate limit  %f", number,
             VN_CSTR(row.getByColumnId(COL_RAMP_RATE_TYPE).toString()), double(row.m_from),
             double(row.m_to), double(row.m_rate));
}

} // namespace

// Takes no lock: no other thread may still be using the table when it is destroyed.
VNRampRateItemTableModel::~VNRampRateItemTableModel()
{
    clearLocked();
}

// The caller must hold m_mutex, which is not recursive, so locking here again would deadlock. The
// table owns its rows; pointers obtained from getRateLimitList are invalid after this.
void VNRampRateItemTableModel::clearLocked()
{
    qDeleteAll(m_rows);
    m_rows.clear();
}

// The row count stands on the first line because parse reads it first. One LRMZ row from 0 to 50
// at 0.5 gives "1", then "1: 1 0 50 0.5".
QByteArray VNRampRateItemTableModel::format(const QList<VNRampRateItem>& rows)
{
    QString text = QString::number(rows.size()) + QLatin1Char('\n');
    for (int i = 0; i < rows.size(); ++i)
        text += rowText(i + 1, rows[i]) + QLatin1Char('\n');
    return VNUTFCodec::toBytes(text);
}

bool VNRampRateItemTableModel::saveToFile(const QDir& dir, const QString& name)
{
    QList<VNRampRateItem> copy;
    {
        QMutexLocker lock(&m_mutex);
        // The name is remembered even if the write below fails.
        m_fileName = name;
        for (const VNRampRateItem* row : m_rows)
            copy.append(*row);
    }
    const QString path = dir.absoluteFilePath(name);
    VN_DEBUG(DBG_GENERIC, "Saving to %s", VN_CSTR(path));
    VN_DEBUG(DBG_GENERIC, "Row count: %d", int(copy.size()));
    for (int i = 0; i < copy.size(); ++i)
        logRow(i + 1, copy[i]);
    if (!replaceFileContent(path, format(copy))) {
        VN_WARNING("Cannot write the ramp-rate limits %s", VN_CSTR(path));
        return false;
    }
    return true;
}

bool VNRampRateItemTableModel::parse(const QByteArray& bytes, QList<VNRampRateItem>& rows, QString* error)
{
    rows.clear();
    FieldReader in(bytes);
    const qint64 count = in.readInt();
    if (count > MAX_ROWS) {
        if (error)
            *error = QStringLiteral("%1 rows claimed, at most %2 allowed").arg(count).arg(MAX_ROWS);
        return false;
    }
    // A count of 0 or less runs no pass, so an empty file, whose count reads as 0, is accepted as
    // an empty table.
    for (qint64 i = 0; i < count; ++i) {
        VNRampRateItem row;
        in.readInt();  // the row number and its colon say nothing
        in.readChar();
        const qint64 type = in.readInt();
        // A number beyond int becomes 0 instead of being cut to some other type. One within int is
        // kept even outside 0..4; it then matches no limit type in a look-up.
        row.m_type = (type < INT_MIN || type > INT_MAX) ? 0 : int(type);
        row.m_from = float(in.readReal());
        row.m_to = float(in.readReal());
        row.m_rate = float(in.readReal());
        // Checked after narrowing to float, so 1e39, finite as a double but too large for a float,
        // is refused as well.
        if (!std::isfinite(row.m_from) || !std::isfinite(row.m_to)) {
            if (error)
                *error = QStringLiteral("row %1: a current bound is not a finite number").arg(i + 1);
            rows.clear();
            return false;
        }
        if (!std::isfinite(row.m_rate) || row.m_rate < 0.0f) {
            if (error)
                *error = QStringLiteral("row %1: the rate must be a finite number of 0 or more").arg(i + 1);
            rows.clear();
            return false;
        }
        rows.append(row);
    }
    return true;
}

bool VNRampRateItemTableModel::loadFromFile(const QDir& dir, const QString& name)
{
    {
        QMutexLocker lock(&m_mutex);
        // Emptied before the file is looked for, so a failed open leaves no rows and getRateLimit
        // answers DEFAULT_RATE.
        clearLocked();
        m_fileName = name;
    }
    QString fileName = name;
    // The older name is tried only when the given one does not exist: "Z axis_rrlimits.cfg"
    // becomes "GRPZ_rrlimits.cfg". m_fileName keeps the name asked for.
    if (!dir.exists(fileName)) {
        fileName.replace(QLatin1String("X axis"), QLatin1String("GRPX"));
        fileName.replace(QLatin1String("Y axis"), QLatin1String("GRPY"));
        fileName.replace(QLatin1String("Z axis"), QLatin1String("GRPZ"));
        fileName.replace(QLatin1String("S axis"), QLatin1String("GRPS"));
    }
    const QString path = dir.absoluteFilePath(fileName);
    VN_DEBUG(DBG_GENERIC, "Loading from %s", VN_CSTR(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A real table is a few hundred bytes; more than this is not one.
    const QByteArray bytes = file.read(4 * 1024 * 1024);
    file.close();
    return loadText(bytes, path);
}

bool VNRampRateItemTableModel::loadText(const QByteArray& bytes, const QString& origin)
{
    QList<VNRampRateItem> parsed;
    QString error;
    if (!parse(bytes, parsed, &error)) {
        VN_WARNING("Ramp-rate limits %s refused: %s; no row applies, every limit is %g A/min",
                   VN_CSTR(origin), VN_CSTR(error), double(DEFAULT_RATE));
        QMutexLocker lock(&m_mutex);
        clearLocked();
        return false;
    }
    for (int i = 0; i < parsed.size(); ++i)
        logRow(i + 1, parsed[i]);
    // Clearing and refilling happen under one lock, so a look-up sees either the old rows or all
    // the new ones.
    QMutexLocker lock(&m_mutex);
    clearLocked();
    for (const VNRampRateItem& row : parsed)
        m_rows.append(new VNRampRateItem(row));
    return true;
}

QByteArray VNRampRateItemTableModel::text() const
{
    // rows() does the locking; holding m_mutex here as well would deadlock.
    return format(rows());
}

float VNRampRateItemTableModel::getRateLimit(const RRLimits_t& type, const float& value) const
{
    QMutexLocker lock(&m_mutex);
    for (const VNRampRateItem* row : m_rows) {
        // Both bounds are inclusive and the first match wins. With 0 to 50 at 0.5 listed before 50
        // to 80 at 0.2, a value of 50 gets 0.5. A NaN value matches no row.
        if (row->m_type == int(type) && row->m_from <= value && value <= row->m_to) {
            // Rows put in by hand may hold anything: such a rate limits nothing.
            if (std::isfinite(row->m_rate) && row->m_rate >= 0.0f)
                return row->m_rate;
            // The search ends at the matching row even when its rate is unusable; later rows that
            // also cover the value are not tried.
            return DEFAULT_RATE;
        }
    }
    return DEFAULT_RATE;
}

QList<VNRampRateItem*> VNRampRateItemTableModel::getRateLimitList(RRLimits_t type) const
{
    QMutexLocker lock(&m_mutex);
    QList<VNRampRateItem*> list;
    for (VNRampRateItem* row : m_rows) {
        if (row->m_type == int(type))
            list.append(row);
    }
    return list;
}

QList<VNRampRateItem> VNRampRateItemTableModel::rows() const
{
    QMutexLocker lock(&m_mutex);
    QList<VNRampRateItem> copy;
    for (const VNRampRateItem* row : m_rows)
        copy.append(*row);
    return copy;
}

// Stores the rows as given, without the checks parse makes, which is why getRateLimit tests the
// rate again.
void VNRampRateItemTableModel::setRows(const QList<VNRampRateItem>& rows)
{
    QMutexLocker lock(&m_mutex);
    clearLocked();
    for (const VNRampRateItem& row : rows)
        m_rows.append(new VNRampRateItem(row));
}

int VNRampRateItemTableModel::rowCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_rows.size());
}

QString VNRampRateItemTableModel::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileName;
}

} // namespace VNModel
