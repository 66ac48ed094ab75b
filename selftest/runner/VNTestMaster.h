// The in-program self-test runner. Every self-test class registers its
// meta-object here during static initialisation (with its place in the run
// order); "-test" picks the classes to run, and runTests creates them in the
// GUI thread, runs their test cases and writes a text report and its HTML
// twin. Tests report only through verifyTest and reportWarning, which any
// thread may call at any time.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QWidget;
namespace VNModel {
class VNAbstractUnit;
}

class VNRunSnapshot;

class VNTestMaster : public QObject
{
    Q_OBJECT

public:
    // Test classes without a place of their own in the run order go after
    // all that have one, in registration order.
    static constexpr int UnrankedOrder = 1000000;

    // The program's runner, made on first use (during static initialisation).
    static VNTestMaster* getInstance();

    // A runner of its own (tests of the runner itself); the program uses
    // getInstance.
    explicit VNTestMaster(QObject* parent = nullptr);

    // One check: "PASSED: " or "FAILED: ", the current test name, message.
    void verifyTest(bool result, const QString& message);
    // "WARNING: ", the current test name, text.
    void reportWarning(const QString& text);
    // Appends a line to "mydebug.dat" in the working directory.
    void testDebug(const QString& text);

    void setTestSelection(const QStringList& names);
    QStringList getTestSelection() const;
    // Class names of the registered test classes, in run order.
    QStringList getTestOptions() const;
    // Registers a test class at a place of the run order (lower first; equal
    // places keep their registration order).
    void registerObject(const QMetaObject& object, int order);

    // The reports of everything recorded so far.
    bool writeResultsToTextFile(const QString& file);
    bool writeResultsToHtmlFile(const QString& file);
    static QByteArray textReport(const QStringList& results, const QStringList& warnings,
                                 const QStringList& errors);
    static QByteArray htmlReport(const QStringList& results, const QStringList& warnings,
                                 const QStringList& errors);
    // A run-time text as it stands in the HTML page: mark-up characters
    // escaped, characters XML cannot carry replaced by U+FFFD.
    static QString htmlText(const QString& text);
    // Passwords of log-in commands ("SYS:USER:<level>:<password>",
    // "SYS:PASS:<password>") written as "****".
    static QString maskPasswords(const QString& text);
    // The engineering password the self-tests log in with: the empty text
    // while ENG has no password, the factory password while it still opens
    // ENG. Otherwise false, with the warning "No engineering password for
    // the self-tests". Checked in the GUI thread, no wrong try counted;
    // nothing is kept.
    bool engineeringPassword(QString* password);

    // What was recorded.
    QStringList results() const;
    // Forgets the results, warnings and errors recorded so far.
    void clearResults();
    QStringList warnings() const;
    QStringList errors() const;
    QString currentTestName() const;
    QList<QObject*> testObjects() const;
    QWidget* queryInterface() const;

    // The one wait of every self-test: ms on the signal clock, so wall time
    // on an instrument and warp-factor times shorter under "-warp", and
    // then until the unit has made the passes its period fits into ms (one
    // at least), which "-warp" makes as much faster.
    static void wait(qint64 ms);
    // Under "-warp": while held, the signal clock does not tick and only
    // wait moves simulated time on (runTests holds it for its test cases).
    static void holdSignalClock(bool hold);

    // Files and directories a test writes for its own use (its working
    // devices' files): as the run ends they are put back as they were when
    // first named in it (what the run made goes). Outside a run, nothing.
    void keepWorkingFile(const QString& path);
    void keepWorkingDirectory(const QString& path);

public slots:
    void registerTest(QObject* test);
    void registerObject(const QMetaObject& object);
    void runChildTest(QString Parent, QObject* test, const QMetaObject* testObject = nullptr);
    void registerTests();
    void runTest(QObject* test, QString Parent = QString());
    void runTests(const QString& testReportFile, QWidget* pQueryInterface);

private:
    struct Registration {
        const QMetaObject* meta;
        int order;
    };
    void setCurrentName(const QString& name);
    // Has the run's snapshot keep a test's working files (keep returns
    // whether that added any) and brings its copy on disk up to date.
    void keepWorking(const std::function<bool(VNRunSnapshot*)>& keep);
    // ms on the signal clock.
    static void waitOnClock(qint64 ms);
    void record(const QString& line, bool failed);
    QObject* create(const QMetaObject* meta, QObject* argument);
    // Calls method (or a function) on test in the thread the test object
    // needs: widgets in their own thread, everything else in the caller's.
    void call(QObject* test, const std::function<void()>& work);
    // The unit settings of the remote interface, and putting them back
    // (stored and applied) after a run that changed them.
    static QStringList remoteInterfaceKeys();
    static void restoreRemoteInterface(VNModel::VNAbstractUnit* unit, const QList<QPair<QString, QString>>& settings);

    static VNTestMaster* ms_pInstance;
    static std::atomic<bool> s_clockHeld;

    mutable QMutex m_lock;  // lists, current name, selection
    QList<QObject*> m_testObjects;
    QList<Registration> m_registered;
    QString m_currentName;
    QStringList m_results;
    QStringList m_warnings;
    QStringList m_errors;
    QStringList m_selection;
    QPointer<QWidget> m_queryInterface;
    // What the run under way puts back (null between runs).
    VNRunSnapshot* m_snapshot = nullptr;
};

// Registers a self-test class with the program's runner at its place of the
// run order, from the class's source file.
#define VN_REGISTER_SELF_TEST(Class, Order)                                        \
    namespace {                                                                    \
    const bool s_vnSelfTest_##Class = [] {                                         \
        VNTestMaster::getInstance()->registerObject(Class::staticMetaObject, Order); \
        return true;                                                               \
    }();                                                                           \
    }
