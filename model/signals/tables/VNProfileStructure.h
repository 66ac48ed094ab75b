// Table structures: the text layout of table and log files and what each
// column of a table holds.
//
// A structure is defined by one line of a configuration script,
//     NAME(structure|INTERVAL)@DIR{FILTERS}=HEADER^LINESTART#SEP#LINEEND^EOL^EOF
// (or "(log ...)" for a log), followed by one line per column,
//     +NAME<INDEX>(FORMAT HEAD)=SOURCE     ("=", "+=" or "*=")
// where SOURCE is "x" (the reference column), "y" (the value column), "n" or
// nothing (a placeholder that sets the column count), "start" (start
// logging) or an equation. It prints its definition back in the same
// language; that text heads every log file.
//
// The points of a table live in profiles: a record of as many consecutive
// points as the row depth is one text row. The structure writes rows, whole
// table texts and table files, reads them back into the column profiles,
// keeps a program-wide registry of structures by name, and logs: its
// sampling timer appends one row per tick to the log file, and the events
// that its column profiles report go to the ".ev" file beside it.
//
// Threads: the registry is guarded by one lock (lookups, registration and
// removal). A structure itself is used from the thread it lives in (script
// loading, its timer, the table editor).
#pragma once

#include "MutexTryLocker.h"
#include "VNCollection.h"
#include "VNFile.h"
#include "VNFullFormat.h"
#include "VNVector.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTableWidget;
class QTimer;

namespace VNModel {

class VNAbstractSignal;
class VNAdvancedTerm;
class VNFormat;
class VNProfile;

// Axis of a column (and of a plot axis): the reference axis or a value axis.
enum axisType_t : int {
    Y_AXIS = 0,
    X_AXIS = 1
};

// One column of a structure, owned by the structure. It begins with the
// fields of a decoded format head, so that the head of a column definition
// is decoded straight into it; in a column the head's offset is the row
// offset, an integer <= 0.
class VNColumnFormat : public VNFullFormat
{
public:
    VNColumnFormat();
    // Deletes the equation.
    ~VNColumnFormat();
    VNColumnFormat(const VNColumnFormat&) = delete;
    VNColumnFormat& operator=(const VNColumnFormat&) = delete;

    // Copies every field but the equation, which stays with other.
    void copyFields(const VNColumnFormat& other);
    // The integer row offset (0: the last point of a record, -1 the one
    // before it, ...).
    int rowOffset() const;
    // Whether the valid range limits anything.
    bool hasRange() const;

    int m_type = 0;                        // index into ms_columnType: "=", "+=", "*="
    axisType_t m_axis = Y_AXIS;
    double m_monotonicity;                 // NaN unless set
    VNProfile* m_profile = nullptr;        // not owned
    VNAdvancedTerm* m_equation = nullptr;  // owned
};

// Working record of one column while table text is read.
struct VNColumnData {
    bool active = false;
    int buffer = -1;            // index of the column's point buffer, -1 none
    VNFormat* format = nullptr; // converts the cell text
};

class VNProfileStructure : public VNCollection
{
    Q_OBJECT

public:
    // Whether name may name a log file: not empty, no folder part, no "..".
    static bool isPlainLogName(const QString& name);
    // ---- Construction ----------------------------------------------------------------
    // From a structure line and the column lines after it; the parse result
    // goes to *result when given. Registered unless it became a log.
    VNProfileStructure(QObject* parent, const QString& definition, int* result);
    // Named name, sampling every interval ms, with the format fields format
    // and the columns in columns split at split. An empty format: name is a
    // whole definition text. Always registered. ignored has no effect.
    VNProfileStructure(QObject* parent, const QString& name, const QString& format, int interval,
                       const QString& columns, QString ignored, QString split);
    // A copy of other's layout: no profiles, equations or reference profile,
    // never a log, not registered.
    VNProfileStructure(QObject* parent, VNProfileStructure* other);
    // Deletes the logging signals, the columns, the timer and the directory
    // and leaves the registry.
    ~VNProfileStructure() override;

    // ---- Description language ----------------------------------------------------------
    // Parses a structure line at start and the column lines after it; the
    // end position, or a negative position on failure (never 0).
    int Implement(const QString& text, int start);
    // Sets the six format fields HEADER^LINESTART#SEP#LINEEND^EOL^EOF and
    // the two reading patterns; false (nothing changed) without the five
    // delimiters.
    bool decodeFormat(QString text);
    // Parses one column definition at start; the position after it, or a
    // negative position.
    int addColumn(const QString& text, int start);
    // Adds or replaces column index (other fields default).
    int addColumn(const QString& name, int index, axisType_t axis, VNFormat* format, VNProfile* profile);
    // Adds a column from keys ("number", "type", "axis", "offset", "units",
    // "format", "name", "Monotonicity", "Minimum", "Maximum").
    void addColumn(QHash<QString, QString>* keys);
    // Stores a copy of *record as column index (the lists grow as needed);
    // the record's equation passes to the structure. Returns index.
    int replaceColumn(int index, const QString& name, VNColumnFormat* record);
    int setNumColumns(int count);
    // Deletes every column record; the names stay.
    void clearColumns();
    // The definition printed back; with html marked up for the editor.
    QString getDescription(bool html);

    // ---- Reading and writing tables -------------------------------------------------------
    int getRowDepth(VNProfile* profile);
    // One text row for the record anchored at point, element index of its array.
    QString toLine(VNPoint* point, int index, VNProfile* profile, bool last);
    QString toString(VNPoint* points, unsigned int count, VNProfile* profile, bool noHeader, bool notLast);
    QString toString(VNProfile* profile);
    // Writes the reference profile as a table file; the old file is replaced
    // only once the new one is complete.
    bool toFile(const QString& name);
    void toList(VNPoint* point, int index, VNProfile* profile, QStringList* cells);
    // One list of cell texts per record (held by the structure until the next call).
    QList<QStringList*> toTable(VNProfile* profile);
    // Parses table text; the points of the selected column (getColumnNumber
    // of profile), their number through count. With all every column
    // profile (and profile) takes the points read.
    QVector<VNPoint> getPoints(const QString& text, int* count, VNProfile* profile, bool all);
    // The points of profile's column parsed from text, stored in no
    // profile (a profile that loads its own text inserts them itself).
    QVector<VNPoint> readPoints(const QString& text, VNProfile* profile);
    bool fromString(const QString& text);
    // Reads a table file and its event file; false when the table cannot be opened.
    bool fromFile(const QString& name);
    // Line-by-line reader of a table file into every column profile.
    QVector<VNPoint> loadPoints(const QString& name);
    void setDirectory(QDir directory, const QString& filters);
    QDir* getDirectory() const { return m_directory.get(); }
    QStringList getFiles();
    QString getFileName(bool relative);
    QString getEventFileName() const { return m_eventFile.fileName(); }

    // ---- Registry ---------------------------------------------------------------------
    static void registerStructure(VNProfileStructure* structure);
    static void unregisterStructure(VNProfileStructure* structure);
    static VNProfileStructure* getStructure(const QString& name);
    static VNProfileStructure* getStructureByExtension(const QString& pattern);
    static QStringList listStructures();
    static void registerProfile(VNProfile* profile);
    // Detaches profile from every structure (profiles call it when destroyed).
    static void unregisterProfile(VNProfile* profile);

    // ---- Column profiles --------------------------------------------------------------
    void loadProfile(VNProfile* profile, const QString& column);
    void unloadProfile(VNProfile* profile);
    VNProfile* getProfile(const QString& name);
    QString getProfileName(VNProfile* profile);
    QList<VNProfile*> getProfiles(const QStringList& names);
    QList<VNProfile*> getProfiles(VNProfile* excluded);
    int getColumnNumber(VNProfile* profile);
    VNColumnFormat* getColumn(int index);
    VNFormat* getXFormat();
    VNFormat* getYFormat();
    int getXPrecision();
    int getYPrecision();
    void setInterpolation(Interpolation_t mode);
    VNProfile* getReferenceProfile() const { return m_referenceProfile; }

    // ---- Logging ------------------------------------------------------------------------
    void setInterval(int milliseconds);
    int getInterval() const;
    // Starts logging to the file name (resolved in the structure's directory,
    // else the working directory; names holding "/", "\" or ".." are
    // refused): removes the old log of this structure, writes the header and
    // starts the timer. False, with nothing running, on failure.
    bool startLogging(const QString& name, int interval, int size);
    void stopLogging();
    // Names the log file as startLogging does, without writing anything
    // (the "record" call of an equation names a structure's log this way);
    // false, with the name unchanged, when the name is refused.
    bool setLogFileName(const QString& name);
    // Whether the sampling timer runs.
    bool isLogging() const;
    bool isLog() const { return m_isLog; }
    void createSignals();

    // ---- Cells --------------------------------------------------------------------------
    double getValue(int column, double x);
    double getScaledValue(int column, double x);
    bool setValue(int column, int row, const QString& text);
    bool changeItem(int row, int column, const QString& text, VNProfile* profile);
    int getPreviousColumn(int column);
    QString toString(QTableWidget* table, bool parse);

    // ---- Fields ---------------------------------------------------------------------------
    int getColumnCount() const { return m_columnCount; }
    int getXColumn() const { return m_xColumn; }
    int getYColumn() const { return m_yColumn; }
    QStringList getColumnNames() const { return m_columnNames; }
    QString getHeader() const { return m_header; }
    QString getEndOfFile() const { return m_endOfFile; }
    QString getLineStart() const { return m_lineStart; }
    QString getLineEnd() const { return m_lineEnd; }
    QString getSeparator() const { return m_separator; }
    QString getEndOfLine() const { return m_endOfLine; }
    QString getSeparatorPattern() const { return m_separatorRegExp.pattern(); }
    QString getEndOfLinePattern() const { return m_endOfLineRegExp.pattern(); }
    QStringList getNameFilters() const { return m_nameFilters; }
    VNFile* getFile() { return &m_file; }
    QTimer* getTimer() const { return m_timer; }

    // "=", "+=", "*=": a column's type is its index here.
    static const QStringList ms_columnType;
    // An event line: "<NAME{TIME}=TEXT>".
    static const QRegularExpression m_commentFilter;

public slots:
    void onSample();
    void saveEvent(const QString& text);

private:
    void initialise();
    int effectiveColumnCount() const;
    // Grows both lists with empty names and default records to count entries.
    void growColumns(int count);
    // The cell value of column c for the record anchored at point (element
    // index of its array).
    double cellValue(int c, VNPoint* point, int index, VNProfile* profile);
    QString cellText(int c, double value);
    // The log name inside the structure's directory (or the working
    // directory); empty when the name is refused.
    QString resolveLogName(const QString& name) const;
    // Whether an existing file may be removed as an old log of this structure.
    bool isOwnLog(const QString& path) const;
    bool isEventFile(const QString& path) const;
    // Reads the event file into the column profiles.
    void readEvents();
    // Makes the logging signal of a column of a log.
    void makeLoggingSignal(const QString& name, VNColumnFormat* record);
    // Prepares the working records of a read; buffers receives one point
    // array per distinct target, targets the profile of each (null: a
    // private array).
    QList<VNColumnData> prepareColumnData(int count, VNProfile* profile, int column,
                                          std::vector<std::vector<VNPoint>>& buffers,
                                          QList<VNProfile*>& targets);
    // The common row reader of getPoints and loadPoints.
    void readRow(const QStringList& cells, QList<VNColumnData>& data, std::vector<std::vector<VNPoint>>& buffers,
                 int depth, int& anchor, int& skipped);
    // What the parse of text gives, without storing it in any profile.
    QVector<VNPoint> parsePoints(const QString& text, int* count, VNProfile* profile, bool all, bool store);

    // Signals' history profiles (see the source for what they stand in for).
    static VNProfile* signalHistory(VNAbstractSignal* signal);
    static void attachSignal(VNAbstractSignal* signal, VNProfileStructure* structure);
    static VNAbstractSignal* profileSignal(VNProfile* profile);

    QString m_header;
    QString m_endOfFile;
    QString m_lineStart;
    QString m_lineEnd;
    QString m_separator;
    QString m_endOfLine;
    QRegularExpression m_separatorRegExp;
    QRegularExpression m_endOfLineRegExp;
    QStringList m_columnNames;
    QList<VNColumnFormat*> m_columns; // owned
    QList<QStringList*> m_tableRows;  // owned
    VNFile m_file;
    QFile m_eventFile;
    std::unique_ptr<QDir> m_directory;
    QTimer* m_timer = nullptr; // owned (child)
    QStringList m_nameFilters;
    VNProfile* m_referenceProfile = nullptr;
    int m_columnCount = 0;
    int m_xColumn = -1;
    int m_yColumn = -1;
    bool m_isLog = false;
    VNPoint m_previousPoint{0, 0};

    // The registry, in order of registration, and its lock.
    static QList<VNProfileStructure*> ms_structures;
    static QSmartMutex ms_mutex;
    // Every live structure, registered or not, so that a destroyed profile
    // is detached from all of them.
    static QList<VNProfileStructure*> ms_allStructures;
};

} // namespace VNModel
