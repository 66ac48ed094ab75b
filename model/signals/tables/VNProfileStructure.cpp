// Table structures: construction, copy and destruction, the structure and
// column lines of the description language, the column list, and the
// definition printed back.
#include "VNProfileStructure.h"
#include "VNPatterns.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNProfile.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <mutex>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

namespace VNModel {

// The position in this list is the number kept in m_type, so the order must not change. Index 0,
// "=", is also what the parsers and getDescription fall back to for an unknown operator.
const QStringList VNProfileStructure::ms_columnType = {QStringLiteral("="), QStringLiteral("+="),
                                                       QStringLiteral("*=")};

namespace {

// Column indexes above this are refused: a typing error in a script must
// not allocate millions of column records.
constexpr int MaxColumnIndex = 4096;

// NAME(structure|INTERVAL)@DIR{FILTERS}=FORMAT, up to the end of the line.
const QRegularExpression& structureLinePattern()
{
    // Group 1 is the name, 2 the kind, 4 the interval, 5 and 6 the "@" and the place after it, 7
    // the format fields. Group 7 stops at a real line break, so breaks inside the fields have to
    // be written as \n or \r. The match takes the line end too, so its end is where the first
    // column line starts.
    static const QRegularExpression pattern(QStringLiteral(
        "([^\\(]*)(?:\\()(structure|log)(\\s*\\|?)([^\\)]*)(?:\\))(@?)([^=]*)(?:=)([^\\r\\n]*)(?:\\r?\\n?)"));
    return pattern;
}

// The directory and the name filters after "@".
const QRegularExpression& directoryPattern()
{
    // The brace is optional: "logs{*.txt}" gives "logs" and "*.txt", while "logs" alone gives an
    // empty filter text.
    static const QRegularExpression pattern(QStringLiteral("^([^{=]*)(?:{?)([^}=]*)"));
    return pattern;
}

// HEADER^LINESTART#SEP#LINEEND^EOL^EOF (EOF may hold line feeds).
const QRegularExpression& formatFieldsPattern()
{
    // The first five fields exclude the delimiter that ends them, so a "^" can appear freely only
    // in the last one. The dot option lets that last field run over line feeds.
    static const QRegularExpression pattern(
        QStringLiteral("^([^\\^]*)(?:\\^)([^#]*)(?:#)([^#]*)(?:#)([^\\^]*)(?:\\^)([^\\^]*)(?:\\^)(.*)"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Column name (up to "<" or "="; an optional leading "+" is dropped).
const QRegularExpression& columnNamePattern()
{
    // A name may run over line breaks ("FinalT \r\n (K)"): only "<" and "="
    // end it.
    static const QRegularExpression pattern(QStringLiteral("(\\+?)([^<=]+)"));
    return pattern;
}

const QRegularExpression& columnIndexPattern()
{
    // Only digits match, so an index from text is never negative; addColumn still checks for
    // overflow and for the upper limit.
    static const QRegularExpression pattern(QStringLiteral("<(\\d+)>"));
    return pattern;
}

// "@STRUCTURE": the structure the script loader adds the line to.
const QRegularExpression& columnTargetPattern()
{
    static const QRegularExpression pattern(QStringLiteral("@([^\\(\\+\\*\\=]*)"));
    return pattern;
}

// Operator and source, up to the end of the line.
const QRegularExpression& columnSourcePattern()
{
    // Group 1 is looked up in ms_columnType, group 2 is the source text. The line break is left
    // for skipLineBreak.
    static const QRegularExpression pattern(QStringLiteral("([\\+\\*]?=)([^\\r\\n]*)"));
    return pattern;
}

// The position after one optional line break at position.
int skipLineBreak(const QString& text, int position)
{
    // Each test checks the size first, so a position at the end of the text comes back unchanged.
    // "\r\n" advances by two, a lone "\n" or "\r" by one.
    if (position < text.size() && text.at(position) == QLatin1Char('\r'))
        ++position;
    if (position < text.size() && text.at(position) == QLatin1Char('\n'))
        ++position;
    return position;
}

// Splits a written field at its first "(" into the text written and the
// reading pattern; without "(" the text itself is the pattern.
void splitField(const QString& field, QString* written, QRegularExpression* pattern)
{
    // A field ";( *; *)" writes ";" and reads with "( *; *)"; a plain ";" serves as both. Without
    // a parenthesis the text is still used as a regular expression, so special characters keep
    // their meaning there.
    const int open = int(field.indexOf(QLatin1Char('(')));
    if (open >= 0) {
        *written = field.left(open);
        // The parenthesis stays in the pattern, so that getDescription can rebuild the field by
        // putting the two parts together again.
        pattern->setPattern(field.mid(open));
    } else {
        *written = field;
        pattern->setPattern(field);
    }
}

// A limit as printed in a column head; an unlimited bound stays empty so
// that the head reads back to the same range.
QString limitText(double x)
{
    return std::isfinite(x) ? QString::number(x, 'g', 6) : QString();
}

} // namespace

// ---- Column records ----------------------------------------------------------------------

VNColumnFormat::VNColumnFormat() : m_monotonicity(VNNaN) {}

VNColumnFormat::~VNColumnFormat()
{
    // The format and the profile are only pointed to and are not deleted here; replaceColumn and
    // setNumColumns free a format that belongs to the structure.
    delete m_equation;
}

void VNColumnFormat::copyFields(const VNColumnFormat& other)
{
    // The base part carries the format pointer, so both records share one format afterwards. The
    // equation is left out because both destructors would delete it.
    static_cast<VNFullFormat&>(*this) = static_cast<const VNFullFormat&>(other);
    m_type = other.m_type;
    m_axis = other.m_axis;
    m_monotonicity = other.m_monotonicity;
    m_profile = other.m_profile;
}

int VNColumnFormat::rowOffset() const
{
    // Row offsets are never positive; a huge or undefined offset counts as 0.
    if (!(m_offset < 0) || m_offset < -double(MaxColumnIndex))
        return 0;
    // The cast drops the fraction towards zero, so -2.7 becomes -2. The range test has to come
    // first, since casting a double that does not fit an int is undefined.
    return int(m_offset);
}

bool VNColumnFormat::hasRange() const
{
    // An undefined bound counts as open, so one finite bound is enough: a minimum of NaN with a
    // maximum of 5 is a range.
    const double minimum = m_range.min;
    const double maximum = m_range.max;
    return (!std::isnan(minimum) && minimum > -VNInfinity) || (!std::isnan(maximum) && maximum < VNInfinity);
}

// ---- Construction --------------------------------------------------------------------------

void VNProfileStructure::initialise()
{
    // The constructors call this before anything else because Implement and the interval settings
    // use the timer. It is only created and connected here, not started.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &VNProfileStructure::onSample);
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    ms_allStructures.append(this);
}

VNProfileStructure::VNProfileStructure(QObject* parent, const QString& definition, int* result)
    : VNCollection(parent)
{
    initialise();
    const int r = Implement(definition, 0);
    if (result)
        *result = r;
    // Implement has to run first, since it sets m_isLog. The parse result plays no part in
    // registration; a caller learns of a failure only through result.
    if (!m_isLog)
        registerStructure(this);
}

VNProfileStructure::VNProfileStructure(QObject* parent, const QString& name, const QString& format, int interval,
                                       const QString& columns, QString, QString split)
    : VNCollection(parent)
{
    initialise();
    setObjectName(name);
    m_timer->setInterval(interval);
    if (!format.isEmpty()) {
        decodeFormat(format);
        clearColumns();
        // QString::split with an empty separator would cut the text at every character, so without
        // a separator the whole text is taken as one column definition.
        const QStringList parts = split.isEmpty() ? QStringList{columns} : columns.split(split);
        for (const QString& part : parts) {
            if (!part.isEmpty())
                addColumn(part, 0);
        }
    } else {
        // Implement sets the object name again, from the part before "(", so the full definition
        // text does not remain as the name.
        Implement(name, 0);
    }
    registerStructure(this);
}

VNProfileStructure::VNProfileStructure(QObject* parent, VNProfileStructure* other) : VNCollection(parent)
{
    initialise();
    if (!other)
        return;
    // Each structure owns its directory through a unique_ptr, so the copy gets a QDir of its own.
    if (other->m_directory)
        m_directory = std::make_unique<QDir>(*other->m_directory);
    m_nameFilters = other->m_nameFilters;
    m_xColumn = other->m_xColumn;
    m_yColumn = other->m_yColumn;
    m_timer->setInterval(other->m_timer->interval());

    m_header = other->m_header;
    m_endOfFile = other->m_endOfFile;
    m_lineStart = other->m_lineStart;
    m_lineEnd = other->m_lineEnd;
    m_separator = other->m_separator;
    m_endOfLine = other->m_endOfLine;
    m_separatorRegExp = other->m_separatorRegExp;
    m_endOfLineRegExp = other->m_endOfLineRegExp;
    m_columnNames = other->m_columnNames;

    for (int i = 0; i < other->m_columnNames.size(); ++i) {
        auto* record = new VNColumnFormat;
        // The record list can be shorter than the name list, because clearColumns keeps the names.
        // Such a column gets a default record. Formats are created anew with this structure as
        // parent, so they do not depend on how long other lives.
        if (const VNColumnFormat* source = other->m_columns.value(i, nullptr)) {
            record->m_range = source->m_range;
            record->m_scale = source->m_scale;
            record->m_offset = source->m_offset;
            record->m_type = source->m_type;
            record->m_axis = source->m_axis;
            record->m_monotonicity = source->m_monotonicity;
            // A column without a format stays without one.
            if (source->m_format)
                record->m_format = new VNFormat(this, source->m_format, QString());
        }
        m_columns.append(record);
    }
    m_columnCount = int(m_columnNames.size());
}

VNProfileStructure::~VNProfileStructure()
{
    // No sampling tick may reach onSample while the columns and signals it works on are being
    // deleted.
    m_timer->stop();
    // The logging signals first: their histories leave the columns as they go.
    const QList<VNScriptItem*> items = itemList();
    for (VNScriptItem* item : items)
        delete item;
    qDeleteAll(m_columns);
    m_columns.clear();
    qDeleteAll(m_tableRows);
    m_tableRows.clear();
    // Deleting the timer takes it out of the child list, so the base destructor does not delete it
    // again.
    delete m_timer;
    m_timer = nullptr;
    m_directory.reset();
    m_referenceProfile = nullptr;

    // The lock is taken only now, for the two shared lists, so it is not held by this destructor
    // while signals and columns are deleted.
    std::lock_guard<QSmartMutex> lock(ms_mutex);
    ms_structures.removeAll(this);
    ms_allStructures.removeAll(this);
}

// ---- Structure line ------------------------------------------------------------------------

int VNProfileStructure::Implement(const QString& text, int start)
{
    VN_DEBUG(DBG_SCRIPTS, "Implementing Structure(%s)= %s", VN_CSTR(objectName()), VN_CSTR(text));

    const QRegularExpressionMatch match = matchAt(structureLinePattern(), text, start);
    // One is added before negating, so that a failure at position 0 gives -1 and not 0, which
    // would look like success.
    if (!match.hasMatch())
        return -(start + 1);

    const QString name = match.captured(1);
    setObjectName(name);
    const QString kind = match.captured(2);
    const QString interval = match.captured(4);
    if (match.captured(5) == QLatin1String("@")) {
        const QString place = match.captured(6);
        const QRegularExpressionMatch where = directoryPattern().match(place);
        if (where.hasMatch())
            setDirectory(QDir(where.captured(1)), where.captured(2));
    }
    // This must be set before the column lines are parsed: addColumn uses it to choose between
    // making a logging signal and decoding an equation.
    m_isLog = kind == QLatin1String("log");
    // The failure position is the length of the name, negated: "Temp" gives -4, and an empty name
    // gives -1 because 0 is not a failure value.
    if (!decodeFormat(match.captured(7)))
        return name.isEmpty() ? -1 : -int(name.size());

    int position = int(match.capturedEnd(0));
    while (position < text.size()) {
        const int r = addColumn(text, position);
        // Columns parsed before the failing line stay in place.
        if (r < 0)
            return r;
        // A column that consumed nothing would repeat forever, so the loop ends there.
        if (r <= position)
            break;
        position = r;
    }

    // The interval is handled after the columns because logging starts only when there are some. A
    // log takes the interval but does not start here.
    if (!interval.isEmpty()) {
        const double ms = VNFormat::getUnscaledValue(interval, nullptr);
        // NaN, infinities and values of 2147483647 or more become 0, since they cannot be cast to
        // int reliably.
        setInterval(std::isfinite(ms) && std::fabs(ms) < 2147483647.0 ? int(ms) : 0);
        if (kind == QLatin1String("structure") && m_columnCount != 0)
            startLogging(name, m_timer->interval(), 10);
    }
    return position;
}

bool VNProfileStructure::decodeFormat(QString text)
{
    // The escapes are turned into real characters before matching, so the fields and both reading
    // patterns hold actual line breaks. getDescription does the reverse.
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\r"), QLatin1String("\r"));
    const QRegularExpressionMatch match = formatFieldsPattern().match(text);
    if (!match.hasMatch())
        return false;
    m_header = match.captured(1);
    m_lineStart = match.captured(2);
    splitField(match.captured(3), &m_separator, &m_separatorRegExp);
    m_lineEnd = match.captured(4);
    splitField(match.captured(5), &m_endOfLine, &m_endOfLineRegExp);
    m_endOfFile = match.captured(6);
    return true;
}

// ---- Column lines ---------------------------------------------------------------------------

int VNProfileStructure::addColumn(const QString& text, int start)
{
    // Held by a unique_ptr so that every early return frees the record.
    auto record = std::make_unique<VNColumnFormat>();
    int index = m_columnCount;

    // For "+T<2>(K)=y" the name is "T", the index 2, the head "(K)" and the source "y", and the
    // count rises to at least 3. As only "<" and "=" end a name, a head or an "@" target is
    // recognised only after an index; otherwise it becomes part of the name.
    const QRegularExpressionMatch nameMatch = matchAt(columnNamePattern(), text, start);
    if (!nameMatch.hasMatch())
        return -(start + 1);
    const QString name = nameMatch.captured(2);
    int position = int(nameMatch.capturedEnd(0));

    const QRegularExpressionMatch indexMatch = matchAt(columnIndexPattern(), text, position);
    if (indexMatch.hasMatch()) {
        bool ok = false;
        const int number = indexMatch.captured(1).toInt(&ok);
        if (!ok || number > MaxColumnIndex)
            return -(position + 1);
        index = number;
        position = int(indexMatch.capturedEnd(0));
    }

    // The target is checked and skipped, but not stored: this method adds the column to its own
    // structure whatever the target says. An "@" without a name is an error.
    const QRegularExpressionMatch targetMatch = matchAt(columnTargetPattern(), text, position);
    if (targetMatch.hasMatch()) {
        if (targetMatch.captured(1).isEmpty())
            return -(position + 1);
        position = int(targetMatch.capturedEnd(0));
    }

    if (position < text.size() && text.at(position) == QLatin1Char('(')) {
        const int r = VNValue::decodeFormat(this, text, position, *record, nullptr, nullptr);
        if (r < 0)
            return r;
        position = r;
    }

    // Set after the head is decoded. A column read from text therefore has monotonicity 0, while
    // records built by the other overloads start with NaN.
    record->m_type = 0;
    record->m_monotonicity = 0;
    if (index >= m_columnCount)
        m_columnCount = index + 1;

    QString source;
    int end;
    const QRegularExpressionMatch sourceMatch = matchAt(columnSourcePattern(), text, position);
    if (sourceMatch.hasMatch()) {
        record->m_type = int(ms_columnType.indexOf(sourceMatch.captured(1)));
        if (record->m_type < 0)
            record->m_type = 0;
        source = sourceMatch.captured(2);
        end = skipLineBreak(text, int(sourceMatch.capturedEnd(0)));
    } else {
        // Without an operator the name is its own source, so a bare "x" defines the reference
        // column. This is accepted only at the very end of the text; with more text following it
        // is an error.
        source = name;
        end = skipLineBreak(text, position);
        if (end < text.size())
            return position > 0 ? -position : -1;
    }

    if (source.isEmpty() || source == QLatin1String("n") || source == QLatin1String("start")) {
        // A placeholder: the column count ends here.
        m_columnCount = index;
        growColumns(index);
        if (source == QLatin1String("start"))
            startLogging(objectName(), m_timer->interval(), 10);
        return end;
    }

    if (source == QLatin1String("x")) {
        record->m_axis = X_AXIS;
        m_xColumn = index;
    } else if (source == QLatin1String("y")) {
        record->m_axis = Y_AXIS;
        m_yColumn = index;
        if (m_isLog)
            makeLoggingSignal(name, record.get());
    } else if (m_isLog) {
        // In a log the source text is not decoded as an equation; the column simply gets a signal
        // with the column's name.
        record->m_axis = Y_AXIS;
        makeLoggingSignal(name, record.get());
    } else {
        auto* equation = new VNAdvancedTerm(nullptr);
        const int r = equation->Decode(source, 0, nullptr, nullptr);
        if (r < 0) {
            delete equation;
            // Decode counts from the start of the source, so its position is moved into the whole
            // text: with the operator at 10 and a result of -3 this returns -13.
            return -(int(sourceMatch.capturedStart(1)) - r);
        }
        VNAbstractSignal* signal =
            equation->isSignal() ? qobject_cast<VNAbstractSignal*>(equation->getSource()) : nullptr;
        VNProfile* history = signal ? signalHistory(signal) : nullptr;
        // A source that is just a signal with a history is read straight from that history, and
        // the equation is dropped. In other cases the equation is kept and passes to the
        // structure.
        if (history) {
            record->m_profile = history;
            delete equation;
        } else {
            record->m_equation = equation;
        }
    }

    // The structure stores a copy and takes the equation out of the record, so the unique_ptr can
    // then free the record without harm.
    replaceColumn(index, name, record.get());
    return end;
}

void VNProfileStructure::makeLoggingSignal(const QString& name, VNColumnFormat* record)
{
    // The format name comes from the record, so the head must be decoded before this call. A
    // column without a format passes an empty name.
    const QString format = record->m_format ? record->m_format->objectName() : QString();
    auto* signal = new VNAbstractSignal(this, name, format, QStringLiteral(""));
    attachSignal(signal, this);
    record->m_profile = signalHistory(signal);
}

int VNProfileStructure::addColumn(const QString& name, int index, axisType_t axis, VNFormat* format,
                                  VNProfile* profile)
{
    if (index < 0 || index > MaxColumnIndex)
        return -1;
    // A record on the stack is enough: replaceColumn copies it, and its destructor does not touch
    // the format or the profile.
    VNColumnFormat record;
    record.m_axis = axis;
    record.m_format = format;
    record.m_profile = profile;
    if (m_columnCount < index + 1)
        m_columnCount = index + 1;
    if (axis == X_AXIS)
        m_xColumn = index;
    else
        m_yColumn = index;
    return replaceColumn(index, name, &record);
}

void VNProfileStructure::addColumn(QHash<QString, QString>* keys)
{
    if (!keys)
        return;
    VNColumnFormat record;
    // A missing or unreadable number counts as 0 and so addresses the first column.
    const int index = keys->value(QStringLiteral("number")).toInt();
    if (index < 0 || index > MaxColumnIndex)
        return;
    if (m_columnCount < index + 1)
        m_columnCount = index + 1;

    const int type = int(ms_columnType.indexOf(keys->value(QStringLiteral("type"))));
    record.m_type = type < 0 ? 0 : type;

    const QString axis = keys->value(QStringLiteral("axis"));
    if (axis == QLatin1String("x")) {
        record.m_axis = X_AXIS;
        m_xColumn = index;
    } else if (axis == QLatin1String("y")) {
        record.m_axis = Y_AXIS;
    } else {
        record.m_axis = Y_AXIS;
        // An axis other than "x" or "y" marks a placeholder. The record is still stored below, but
        // the count ends before it: index 3 gives a count of 3 although the list then holds at
        // least 4 records.
        m_columnCount = index;
    }

    record.m_offset = keys->value(QStringLiteral("offset")).toInt();
    VNFormat* base = VNFormat::getFormat(keys->value(QStringLiteral("units")), VNFormat::s_noFormat);
    // The new format is a child of the structure, which is what lets replaceColumn and
    // setNumColumns recognise and free it. Unknown units fall back to s_noFormat as the base.
    record.m_format = new VNFormat(this, base, keys->value(QStringLiteral("format")));

    const QString name = keys->value(QStringLiteral("name"));
    // The column name also serves as the signal name; when no such signal is found the profile
    // stays null.
    if (VNAbstractSignal* signal = VNAbstractSignal::getSignal(name))
        record.m_profile = signalHistory(signal);

    const QString monotonicity = keys->value(QStringLiteral("Monotonicity"));
    if (!monotonicity.isEmpty())
        record.m_monotonicity = monotonicity.toDouble();
    const QString minimum = keys->value(QStringLiteral("Minimum"));
    if (!minimum.isEmpty())
        record.m_range.min = minimum.toDouble();
    const QString maximum = keys->value(QStringLiteral("Maximum"));
    if (!maximum.isEmpty())
        record.m_range.max = maximum.toDouble();

    replaceColumn(index, name, &record);
}

// ---- Column list ------------------------------------------------------------------------------

void VNProfileStructure::growColumns(int count)
{
    // The lists grow separately because clearColumns empties only the records. Neither is ever
    // shortened here, so a smaller count changes nothing.
    while (m_columnNames.size() < count)
        m_columnNames.append(QString());
    while (m_columns.size() < count)
        m_columns.append(new VNColumnFormat);
}

int VNProfileStructure::replaceColumn(int index, const QString& name, VNColumnFormat* record)
{
    if (index < 0 || !record)
        return -1;
    growColumns(index + 1);
    m_columnNames[index] = name;

    auto* stored = new VNColumnFormat;
    stored->copyFields(*record);
    stored->m_equation = record->m_equation;
    // The equation now has one owner, the stored record. Without this, the caller's record would
    // delete it when it goes out of scope.
    record->m_equation = nullptr;

    VNColumnFormat* old = m_columns.at(index);
    m_columns[index] = stored;
    if (old) {
        // The old format is freed only when the new record does not use the same one and it
        // belongs to this structure; formats with another parent are left alone.
        if (old->m_format && old->m_format != stored->m_format && old->m_format->parent() == this)
            delete old->m_format;
        delete old;
    }
    return index;
}

int VNProfileStructure::setNumColumns(int count)
{
    if (count < 0)
        count = 0;
    growColumns(count);
    // The lists are cut one by one, since their lengths may differ. A format that is a child of
    // this structure goes with its column.
    while (m_columnNames.size() > count)
        m_columnNames.removeLast();
    while (m_columns.size() > count) {
        VNColumnFormat* old = m_columns.takeLast();
        if (old->m_format && old->m_format->parent() == this)
            delete old->m_format;
        delete old;
    }
    m_columnCount = count;
    return count;
}

void VNProfileStructure::clearColumns()
{
    qDeleteAll(m_columns);
    m_columns.clear();
}

int VNProfileStructure::effectiveColumnCount() const
{
    // The count and the list can disagree after a placeholder or clearColumns, so the smaller one
    // holds: a count of 5 with 3 records gives 3. A negative count gives 0.
    return int(std::min<qsizetype>(qMax(m_columnCount, 0), m_columns.size()));
}

VNColumnFormat* VNProfileStructure::getColumn(int index)
{
    return index >= 0 && index < m_columns.size() ? m_columns.at(index) : nullptr;
}

// ---- Printing -------------------------------------------------------------------------------------

QString VNProfileStructure::getDescription(bool html)
{
    QString line = objectName() + (m_isLog ? QStringLiteral("(log") : QStringLiteral("(structure"));
    // An interval of 0 is left out, so the head then reads "(structure)" or "(log)".
    if (const int interval = m_timer ? m_timer->interval() : 0)
        line += QLatin1Char('|') + QString::number(interval);
    line += QStringLiteral(")=") + m_header + QLatin1Char('^') + m_lineStart + QLatin1Char('#') + m_separator;
    // The pattern is added only when it differs from the text, which reverses splitField: ";" with
    // the pattern "( *; *)" prints as ";( *; *)", and a plain ";" is not doubled.
    if (m_separatorRegExp.pattern() != m_separator)
        line += m_separatorRegExp.pattern();
    line += QLatin1Char('#') + m_lineEnd + QLatin1Char('^') + m_endOfLine;
    if (m_endOfLineRegExp.pattern() != m_endOfLine)
        line += m_endOfLineRegExp.pattern();
    line += QLatin1Char('^') + m_endOfFile;
    // The definition must stay on one line, because a real line break would end it when it is read
    // back.
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    line.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    // The HTML form shows names and fields as text.
    const auto plain = [html](const QString& t) { return html ? t.toHtmlEscaped() : t; };
    QString text = plain(line) + QLatin1Char('\n');

    for (int i = 0; i < m_columns.size(); ++i) {
        const VNColumnFormat* column = m_columns.at(i);
        text += QLatin1Char('+') + plain(m_columnNames.value(i));
        text += html ? QStringLiteral("&lt;") : QStringLiteral("<");
        // The index is printed for each column: it ends the name, and without it a head would be
        // read back as part of the name.
        text += QString::number(i);
        text += html ? QStringLiteral("&gt;") : QStringLiteral(">");

        const bool range = column->hasRange();
        const double offset = column->m_offset;
        const bool hasOffset = offset != 0 && !std::isnan(offset);
        // Decided once for both parentheses, so that a column with only a range or an offset still
        // prints a closed head, and a plain column prints none.
        const bool head = column->m_format || range || hasOffset;
        if (column->m_format) {
            const QString name = column->m_format->objectName();
            text += QLatin1Char('(') + (html ? HTM_FORMAT + plain(name) + HTM_CLOSE : name);
        } else if (head) {
            text += QLatin1Char('(');
        }
        if (range) {
            // An open bound prints as nothing, so a minimum of 0 without a maximum gives "{0,}".
            const QString limits = QLatin1Char('{') + limitText(column->m_range.min) + QLatin1Char(',') +
                                   limitText(column->m_range.max) + QLatin1Char('}');
            text += html ? HTM_LIM + limits + HTM_CLOSE : limits;
        }
        // "+" also before a negative offset: the head grammar reads a "-"
        // right after a format name as part of the name.
        if (hasOffset)
            text += QLatin1Char('+') + QString::number(offset, 'g', 6);
        if (head)
            text += QLatin1Char(')');

        text += ms_columnType.value(column->m_type, ms_columnType.first());
        // The order matters: the reference column prints as "x" whatever else it holds, and an
        // equation goes before a bound signal. The axis letter remains for a column with neither.
        if (column->m_axis == X_AXIS) {
            text += QLatin1Char('x');
        } else if (column->m_equation) {
            text += column->m_equation->getEquation(html, false);
        } else if (VNAbstractSignal* signal = column->m_profile ? profileSignal(column->m_profile) : nullptr) {
            text += plain(signal->getName(NF_FULL_NAME));
        } else {
            text += column->m_axis == Y_AXIS ? QLatin1Char('y') : QLatin1Char('n');
        }
        text += QLatin1Char('\n');
    }
    return text;
}

// ---- Signal histories --------------------------------------------------------------------------------
// The only places that ask a signal for its history.

VNProfile* VNProfileStructure::signalHistory(VNAbstractSignal* signal)
{
    return signal ? signal->getHistory(false) : nullptr;
}

void VNProfileStructure::attachSignal(VNAbstractSignal* signal, VNProfileStructure* structure)
{
    // The history joins the structure, without a log file of its own.
    if (signal)
        signal->startLogging(structure, QString());
}

VNAbstractSignal* VNProfileStructure::profileSignal(VNProfile* profile)
{
    auto* signal = profile ? qobject_cast<VNAbstractSignal*>(profile->parent()) : nullptr;
    // Being a child of a signal is not enough; the profile must also be the one the signal gives
    // as its history. Otherwise the result is null and getDescription prints the axis letter.
    return signal && signalHistory(signal) == profile ? signal : nullptr;
}

} // namespace VNModel
