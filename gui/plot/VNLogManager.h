// Logging of one graph's plotted signals. The manager turns the traces the
// graph shows into a table structure named "plot" (a time column and one
// column per shown trace) and uses it to log those signals to a file at a
// fixed interval, to export the traces' histories as one table, to save a
// log script that starts logging when it is loaded again, and to give the
// profile table editor its columns.
//
// Only a structure the manager built itself is ever deleted by it; a
// structure handed in (setStructure) is referenced. A saved log script's
// structure is built apart and deleted once written; while a log runs under
// the current structure, the table editor's structure is built apart too,
// so that a running log is never ended or replaced by them.
//
// GUI thread only.
#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace VNModel {

class VNProfileStructure;
class VNTrace;

class VNLogManager : public QObject
{
    Q_OBJECT

public:
    // traces: the graph's trace list, read afresh at every build; directory:
    // where the unit keeps its logs (shortens the announced name).
    VNLogManager(QObject* parent, const QList<VNTrace*>* traces, QDir directory);

    void setSampleRate(int milliseconds);
    int getSampleRate() const { return m_sampleRate; }
    QString getLogFileName() const { return m_logFileName; }
    int getLogFileSize() const { return m_sizeLimit; }
    QDir getDefaultDir() const { return m_directory; }
    VNProfileStructure* getStructure() const { return m_structure.data(); }
    // The sampling timer of the current structure runs.
    bool isLogging() const;

    // Builds the structure of the shown traces ("plot" for an empty name).
    // It becomes current, unless a log runs under the current structure:
    // then it is built apart and stays the manager's until the next such
    // build.
    VNProfileStructure* createStructure(const QString& name);
    // Exports the traces as a table; false when nothing could be written.
    bool toFile(const QString& name);

signals:
    void nameChanged(QString name, bool base);

public slots:
    // Starts logging to the log file name (the structure gets the file's
    // folder and plain name); false without a name or when the log file
    // cannot be written, and then nothing runs.
    bool logProfile();
    bool stopLogging();
    // Writes the log script of the shown traces through a temporary file
    // renamed over the old one; false (the old file kept) on failure. The
    // current structure stays as it is.
    bool saveLogStructure(const QString& filename);
    void setStructure(VNProfileStructure* structure);
    void setStructure();
    void setLogFileName(const QString& name) { m_logFileName = name; }
    void setLogFileSize(int size) { m_sizeLimit = size; }
    void setDefaultDir(QDir& directory) { m_directory = directory; }

private:
    // A new structure of the shown traces with the manager as parent.
    VNProfileStructure* build(const QString& name);

    QPointer<VNProfileStructure> m_structure;
    // The structure built apart while a log runs.
    QPointer<VNProfileStructure> m_apart;
    const QList<VNTrace*>* m_traces;
    QString m_logFileName;
    QDir m_directory;
    int m_sizeLimit = 100;
    int m_sampleRate = 1000;
};

} // namespace VNModel
