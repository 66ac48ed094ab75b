// Configuration scripts: the loader of one script file.
//
// A script file is read line by line. A line whose first non-space character
// stands deeper than the first line of a statement continues that statement
// (appended unchanged, leading white space included); an indented line that
// starts with "'" is dropped from it. A blank line, or a line at the
// statement's column or to its left, ends the statement. Tag lines ("<"
// followed by anything but "-") are single lines: they record the version,
// file version and integrity hash, and open and close optional sections,
// whose statements run only when every open section is among the filters.
// Every "__" of a statement is replaced by the prefix of the load, and the
// trimmed statement goes to the line interpreter create(), which returns the
// end of what it understood (zero or more) or minus the failing position.
//
// Failed statements are collected in the error report as HTML fragments:
// the text before the failing position marked "Uncoded", the rest marked
// "Error". Six failures in a row are reported; the seventh ends the load.
// Statement kinds whose objects this build cannot make yet are reported with
// the note ms_unavailableNote and do not count as failures in a row.
//
// validate() computes, writes and checks the integrity line
// "<hash = DIGEST>" of a file: the SHA-1 over every non-blank line (the
// first hash line left out) followed by the caller's extra bytes, so that
// blank lines and line ends do not matter.
//
// Threads: a load runs in the caller's thread; create() runs under the
// script's lock. When the load runs in a thread other than the
// application's main thread, the parentless objects it created are moved to
// the main thread before loadFile() returns, so that their timers fire.
#pragma once

#include "MutexTryLocker.h"
#include "VNCollection.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>

class QWidget;

namespace VNModel {

class VNFile;
class VNGraph;

class VNScript : public VNCollection
{
    Q_OBJECT

public:
    // A script for the file name (kept only when not empty). The flag is
    // stored and plays no part in loading.
    explicit VNScript(QObject* parent = nullptr, const QString& fileName = QString(), bool flag = false);
    // Ends a wait for a missing signal and waits for a running load to end.
    ~VNScript() override;

    // Loads the file and returns every object its statements created over
    // all loads since the last clear() (no duplicates). A false noWait waits
    // for missing signals (polling every 100 ms) until they appear or the
    // wait is ended. widget receives the windows the script makes; window is
    // the plot window that graph lines draw into (both may be null).
    QList<QPointer<QObject>> loadFile(QWidget* widget, const QString& fileName, bool noWait,
                                      const QString& prefix, VNGraph* window);

    // Handles one tag line with the stack of open sections (changed in
    // place); true when the tag was accepted.
    bool decodeTag(const QString& line, QStringList& sections);

    // Computes the integrity hash of the script's file with extra appended.
    // With write set and no hash line in the file, writes "<hash = DIGEST>"
    // as its first line and returns whether it was written; otherwise
    // returns whether the file carries no hash line or its hash is right.
    // False while the file is being loaded or when it cannot be read.
    bool validate(const QByteArray& extra, int unused, bool write);

    // Forgets the file, the window, the report, the tag texts, the filters
    // and the created list.
    void clear();

    // The names of the optional sections to run; none (null) runs none.
    void setFilters(const QStringList* filters);
    QStringList getFilters() const;

    // The line interpreter: interprets one trimmed statement, with the
    // prefix that completes names starting with "." and the last object
    // created (in and out), and returns the end position (zero or more) or
    // minus the failing position.
    virtual int create(const QString& statement, const QString& prefix, QObject*& object,
                       const QString& scriptName);

    // The error report fragment of a statement that failed at position.
    static QString errorFragment(const QString& statement, int position);
    // The fragment of a statement whose kind this build cannot interpret.
    static QString unavailableFragment(const QString& statement);

    QString getFileName() const { return m_fileName; }
    // The file that validate() checks (and a load without a name reads).
    void setFileName(const QString& name) { m_fileName = name; }
    QString getVersion() const { return m_version; }
    void setVersion(const QString& version) { m_version = version; }
    QString getFileVersion() const { return m_fileVersion; }
    QString getHash() const { return m_hash; }
    QString getErrorReport() const { return m_errorReport; }
    QList<QPointer<QObject>> getCreated() const { return m_created; }
    // The statements reported as not available (over all loads since clear()).
    QStringList getUnavailable() const { return m_unavailable; }
    bool getFlag() const { return m_flag; }
    bool isActive() const { return m_active; }
    bool isBusy() const { return m_busy.load(); }
    bool isWaiting() const { return m_wait.load(); }
    // Ends a wait for a missing signal (the load goes on with the failure).
    void stopWaiting() { m_wait.store(false); }
    VNGraph* getCurrentWindow() const;
    // The plot window that graph lines of create() draw into (may be null).
    void setCurrentWindow(VNGraph* window);

    // Shown after a statement in the error report when its kind cannot be
    // interpreted in this build.
    static const QString ms_unavailableNote;

public slots:
    // Builds a graph item from a statement in the GUI thread: mode 1 a
    // trace and mode 2 a legend of the current window (a window named
    // source is made when there is none), mode 3 a new window described by
    // the window line. The item and the end position (or minus the failing
    // position) are left in getGraphItem() and getGraphPosition().
    void createGraph(QString source, int mode, QString description);

public:
    QObject* getGraphItem() const { return m_graphItem.data(); }
    int getGraphPosition() const { return m_graphPosition; }

signals:
    // A window was made for this script.
    void newWidget(QWidget* widget);
    // "waiting for signal: NAME", add true while the load waits for it.
    void reportStatus(bool add, QString message);

protected:
    // create() reports a statement kind it cannot interpret: it returns the
    // result of this call (-1) and the loader reports the statement with
    // ms_unavailableNote.
    int unavailable(const QString& statement);

    // Taken by create() for every statement.
    QSmartMutex m_mutex;
    // Whether the statement being read is to be interpreted (every open
    // section among the filters).
    bool m_active = true;
    QStringList m_filters;
    QString m_version;
    QString m_fileVersion;
    QString m_hash;

private:
    struct Statement;
    class LineReader;

    // Interprets a statement with the loader's bookkeeping; see loadFile().
    bool runStatement(const QString& statement, const QString& prefix, QPointer<QObject>& last,
                      const QString& scriptName, int& failures);
    void addCreated(QObject* object);
    // Moves the parentless created objects of this thread to the main thread.
    void adoptCreatedInMainThread();

    VNFile* m_file;
    QString m_fileName;
    // Guarded: a window closed while its script is kept is forgotten.
    // The window statements go to: set by the loading thread (often a pool
    // thread), read by the panel while the load waits.
    QPointer<QWidget> m_window;
    mutable QMutex m_windowLock;
    void setWindow(VNGraph* window);
    QPointer<QObject> m_graphItem;
    int m_graphPosition = 0;
    QWidget* m_widget = nullptr;
    QString m_errorReport;
    QStringList m_unavailable;
    QList<QPointer<QObject>> m_created;
    bool m_flag;
    bool m_lastUnavailable = false;
    std::atomic<bool> m_wait{false};
    std::atomic<bool> m_busy{false};
};

} // namespace VNModel
