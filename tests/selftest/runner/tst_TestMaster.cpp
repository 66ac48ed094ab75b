// The self-test runner on toy test classes: which slots run and in what
// order around init/cleanup/initTestCase, the run order of the registered
// classes and the selection, child tests, reports from several threads, the
// thread widget tests run in, what a run restores, a unit whose snapshot
// cannot be kept, and the bytes of both reports against reviewed files.
#include "testmain.h"

#include "../SelfTestInstrument.h"

#include "VNAPIManager.h"
#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNTestMaster.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <thread>

namespace {

// The runner the toy classes report to, and what they did.
VNTestMaster* s_master = nullptr;
QStringList s_trace;

void note(const QString& what)
{
    s_trace << what;
    s_master->verifyTest(true, what);
}

} // namespace

// A class under test with a private slot of its own: it is run as a case.
class ToyTarget : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

private slots:
    void inheritedCase() { note(QStringLiteral("inherited")); }
};

class ToyTest : public ToyTarget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ToyTest(QObject* object = nullptr) : m_object(object) {}
    QObject* m_object;

public slots:
    void publicSlot() { note(QStringLiteral("public")); }

protected slots:
    void protectedSlot() { note(QStringLiteral("protected")); }

signals:
    void someSignal();

private slots:
    void initTestCase() { s_trace << QStringLiteral("initTestCase"); }
    void first() { note(QStringLiteral("first")); }
    void withParameter(int n) { note(QStringLiteral("param %1").arg(n)); }
    void defaulted(int n = 7) { note(QStringLiteral("defaulted %1").arg(n)); }
    int returnsValue()
    {
        note(QStringLiteral("returns"));
        return 3;
    }
    void silent() { s_trace << QStringLiteral("silent"); }
    void init() { s_trace << QStringLiteral("init"); }
    void cleanup() { s_trace << QStringLiteral("cleanup"); }
};

// Registered classes of the run-order tests.
class ToyAlpha : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE ToyAlpha() = default;
private slots:
    void run() { note(QStringLiteral("alpha")); }
};

class ToyBeta : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE ToyBeta() = default;
private slots:
    void run() { note(QStringLiteral("beta")); }
};

// No invokable constructor: the runner gets a null object and skips it.
class ToyNoConstructor : public QObject
{
    Q_OBJECT
private slots:
    void run() { note(QStringLiteral("never")); }
};

// A test class used as a child test of ToyTarget objects.
class ToyChild : public ToyTarget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ToyChild(QObject* object = nullptr) : m_target(object) {}

private slots:
    void check()
    {
        s_master->verifyTest(m_target != nullptr, QStringLiteral("target ") + (m_target ? m_target->objectName() : QString()));
    }

private:
    QObject* m_target;
};

// A widget test object: its cases must run in the GUI thread.
class ToyWidgetTest : public QWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE ToyWidgetTest() = default;
private slots:
    void init() { m_initInGui = QThread::currentThread() == qApp->thread(); }
    void inGuiThread()
    {
        s_master->verifyTest(m_initInGui && QThread::currentThread() == qApp->thread(), QStringLiteral("gui"));
    }

private:
    bool m_initInGui = false;
};

class ToyPlainTest : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE ToyPlainTest() = default;
private slots:
    void inPoolThread()
    {
        s_master->verifyTest(QThread::currentThread() != qApp->thread(), QStringLiteral("pool"));
    }
};

// Leaves engineering mode on and the API object of no interface at ENG.
class ToyEngineer : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE ToyEngineer() = default;
private slots:
    void raise()
    {
        VNModel::VNAPIManager::getInstance(nullptr, nullptr)->setUserLevel(3);
        VNModel::VNDataManager::getInstance()->setAttribute(VNModel::GUI_CFG_ENG_MODE, QStringLiteral("ON"));
        s_master->verifyTest(true, QStringLiteral("raised"));
    }
};

class tst_TestMaster : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VNTestMaster> m_master;

    VNTestMaster* fresh()
    {
        m_master = std::make_unique<VNTestMaster>();
        s_master = m_master.get();
        s_trace.clear();
        return s_master;
    }

    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // The data manager and the files a run writes stay in a directory of the
    // test's own.
    void initTestCase() { vntest::selfTestInstrument(); }

    // Private parameterless slots run, inherited ones first; a defaulted
    // parameter runs with its default; init and cleanup bracket each case,
    // initTestCase runs once; names carry class and signature.
    void slotsAndOrder()
    {
        VNTestMaster* master = fresh();
        ToyTest test;
        master->runTest(&test);
        QCOMPARE(s_trace, QStringList({"initTestCase", "init", "inherited", "cleanup", "init", "first", "cleanup",
                                       "init", "defaulted 7", "cleanup", "init", "returns", "cleanup", "init",
                                       "silent", "cleanup"}));
        QCOMPARE(master->results(),
                 QStringList({"PASSED: ToyTest::inheritedCase()::inherited", "PASSED: ToyTest::first()::first",
                              "PASSED: ToyTest::defaulted()::defaulted 7",
                              "PASSED: ToyTest::returnsValue()::returns"}));
        // The name stays that of the last case.
        QCOMPARE(master->currentTestName(), QStringLiteral("ToyTest::silent()::"));
    }

    // A check before any test has no name; a failure is an error too;
    // warnings carry the name.
    void recordingBeforeAndDuringTests()
    {
        VNTestMaster* master = fresh();
        master->verifyTest(true, QStringLiteral("early"));
        master->verifyTest(false, QStringLiteral("bad"));
        master->reportWarning(QStringLiteral("careful"));
        QCOMPARE(master->results(), QStringList({"PASSED: early", "FAILED: bad"}));
        QCOMPARE(master->errors(), QStringList({"FAILED: bad"}));
        QCOMPARE(master->warnings(), QStringList({"WARNING: careful"}));
        master->runTest(nullptr);
        QCOMPARE(master->results().size(), 2);
    }

    void selection_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QStringList>("unknown");  // names reported as errors
        QTest::newRow("all, in run order") << QStringList() << QStringList({"beta", "alpha"}) << QStringList();
        QTest::newRow("listed in another order")
            << QStringList({"ToyAlpha", "ToyBeta"}) << QStringList({"beta", "alpha"}) << QStringList();
        QTest::newRow("unknown name an error")
            << QStringList({"ToyGamma", "ToyAlpha"}) << QStringList({"alpha"}) << QStringList({"ToyGamma"});
        QTest::newRow("repeated name once") << QStringList({"ToyBeta", "ToyBeta"}) << QStringList({"beta"})
                                            << QStringList();
        QTest::newRow("case-sensitive") << QStringList({"toyalpha", "toyalpha"}) << QStringList()
                                        << QStringList({"toyalpha"});
    }

    // Registered classes run by their place in the run order, whatever the
    // order of registration or selection; a class without an invokable
    // constructor becomes a null object that is skipped. A name that names
    // no class is an error of the run, once, in both reports.
    void selection()
    {
        QFETCH(QStringList, selection);
        QFETCH(QStringList, trace);
        QFETCH(QStringList, unknown);
        VNTestMaster* master = fresh();
        master->registerObject(ToyAlpha::staticMetaObject, 2);
        master->registerObject(ToyNoConstructor::staticMetaObject);
        master->registerObject(ToyBeta::staticMetaObject, 1);
        QCOMPARE(master->getTestOptions(), QStringList({"ToyBeta", "ToyAlpha", "ToyNoConstructor"}));
        master->setTestSelection(selection);
        master->registerTests();
        for (QObject* test : master->testObjects())
            master->runTest(test);
        QCOMPARE(s_trace, trace);
        if (selection.isEmpty())
            QVERIFY(master->testObjects().contains(nullptr));
        qDeleteAll(master->testObjects());
        QStringList errors;
        for (const QString& name : std::as_const(unknown))
            errors << "FAILED: VNTestMaster::registerTests()::No self-test is named \"" + name + "\"";
        QCOMPARE(master->errors(), errors);
        const QByteArray report = VNTestMaster::textReport(master->results(), master->warnings(), master->errors());
        QVERIFY2(report.endsWith("\nErrors: " + QByteArray::number(errors.size()) + "\n" +
                                 errors.join('\n').toUtf8() + (errors.isEmpty() ? "" : "\n")),
                 report.constData());
    }

    // A child test runs the registered class derived from the object's
    // class, under the parent's name; nothing without such a class.
    void childTests()
    {
        VNTestMaster* master = fresh();
        master->registerObject(ToyChild::staticMetaObject, 1);
        ToyTarget target;
        target.setObjectName(QStringLiteral("T1"));
        master->runChildTest(QStringLiteral("Parent"), &target);
        QCOMPARE(master->results(), QStringList({"PASSED: Parent::ToyChild::inheritedCase()::inherited",
                                                 "PASSED: Parent::ToyChild::check()::target T1"}));
        QCOMPARE(master->currentTestName(), QStringLiteral("Parent::ToyChild::check()::"));

        // Told the class to test: the status-like lookup by meta-object.
        QObject plain;
        master->runChildTest(QStringLiteral("P"), &plain, &ToyTarget::staticMetaObject);
        QCOMPARE(master->results().size(), 4);
        // No registered class derives from QObject directly here.
        master->runChildTest(QStringLiteral("P"), &plain);
        QCOMPARE(master->results().size(), 4);
    }

    // Two threads report at once: every line arrives whole.
    void twoThreadsReporting()
    {
        VNTestMaster* master = fresh();
        auto report = [master](const QString& tag) {
            for (int i = 0; i < 2000; ++i) {
                master->verifyTest(i % 2 == 0, tag + QString::number(i));
                master->reportWarning(tag);
            }
        };
        std::thread a(report, QStringLiteral("a"));
        std::thread b(report, QStringLiteral("b"));
        a.join();
        b.join();
        const QStringList results = master->results();
        QCOMPARE(results.size(), 4000);
        QCOMPARE(master->errors().size(), 2000);
        QCOMPARE(master->warnings().size(), 4000);
        QVERIFY(results.contains(QStringLiteral("PASSED: a1998")));
        QVERIFY(results.contains(QStringLiteral("FAILED: b1999")));
    }

    // From a pool thread: widget tests run in the GUI thread, others in the
    // pool thread; from the runner's own thread the run does not deadlock.
    // Both reports are written; the API level and engineering mode come back.
    void runTestsThreadsAndRestore()
    {
        QTemporaryDir dir;
        VNTestMaster* master = fresh();
        master->registerObject(ToyWidgetTest::staticMetaObject, 1);
        master->registerObject(ToyPlainTest::staticMetaObject, 2);
        master->registerObject(ToyEngineer::staticMetaObject, 3);
        VNModel::VNAPIManager* api = VNModel::VNAPIManager::getInstance(nullptr, nullptr);
        api->setUserLevel(1);
        VNModel::VNDataManager::getInstance()->setAttribute(VNModel::GUI_CFG_ENG_MODE, QStringLiteral("OFF"));

        const QString report = dir.filePath(QStringLiteral("unitTest.txt"));
        QFuture<void> run = QtConcurrent::run([&] { master->runTests(report, nullptr); });
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 20000);
        QCOMPARE(master->results(), QStringList({"PASSED: ToyWidgetTest::inGuiThread()::gui",
                                                 "PASSED: ToyPlainTest::inPoolThread()::pool",
                                                 "PASSED: ToyEngineer::raise()::raised"}));
        QVERIFY(readFile(report).endsWith("\nErrors: 0\n"));
        QVERIFY(readFile(report + ".html").contains("ToyPlainTest::inPoolThread()::pool"));
        QCOMPARE(api->userLevel(), 1);
        QCOMPARE(VNModel::VNDataManager::getInstance()->getAttribute(VNModel::GUI_CFG_ENG_MODE), QStringLiteral("OFF"));
        // Put back: nothing is left to undo at the next start.
        QVERIFY(!QFileInfo::exists(QStringLiteral("selftest.snapshot")));

        qDeleteAll(master->testObjects());

        // In the runner's own thread: the tests are made directly.
        VNTestMaster* again = fresh();
        again->registerObject(ToyPlainTest::staticMetaObject, 1);
        again->runTests(report, nullptr);
        QCOMPARE(again->results(), QStringList({"FAILED: ToyPlainTest::inPoolThread()::pool"}));
        qDeleteAll(again->testObjects());
    }

    // A unit whose snapshot cannot be kept on disk (here a directory in its
    // place) is not tested: a run that did not end could not be undone.
    void unitNotKeptNotTested()
    {
        const QString snapshot = QStringLiteral("selftest.snapshot");
        QVERIFY(QDir().mkdir(snapshot));
        auto gone = qScopeGuard([&snapshot] { QDir().rmdir(snapshot); });
        QTemporaryDir dir;
        VNTestMaster* master = fresh();
        master->registerObject(ToyEngineer::staticMetaObject, 1);
        const QString report = dir.filePath(QStringLiteral("unitTest.txt"));
        QFuture<void> run = QtConcurrent::run([&] { master->runTests(report, nullptr); });
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 20000);
        QCOMPARE(master->results().size(), 1);
        QVERIFY2(master->results().first().startsWith(
                     "FAILED: VNTestMaster::runTests()::Not run: the unit could not be kept to put back (cannot "
                     "write selftest.snapshot in "),
                 qPrintable(master->results().first()));
        QVERIFY(master->testObjects().isEmpty());
        QVERIFY(readFile(report).contains("\nErrors: 1\nFAILED: VNTestMaster::runTests()::Not run: "));
    }

    // Passwords of log-in commands never reach results, warnings or the
    // debug file.
    void passwordsMasked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user") << "SET SYS:USER:ENG:secret ok" << "SET SYS:USER:ENG:**** ok";
        QTest::newRow("pass at end") << "SYS:PASS:hunter2" << "SYS:PASS:****";
        QTest::newRow("pass to colon") << "SYS:PASS:abc:VALID" << "SYS:PASS:****:VALID";
        QTest::newRow("lower case") << "sys:user:eng:x1 y" << "sys:user:eng:**** y";
        QTest::newRow("no password") << "SYS:USER:ENG" << "SYS:USER:ENG";
        QTest::newRow("other text") << "READ:DEV:MB1.T1:TEMP" << "READ:DEV:MB1.T1:TEMP";
        QTest::newRow("two log-ins") << "SYS:USER:ENG:a1 Sys:User:eng:b2" << "SYS:USER:ENG:**** Sys:User:eng:****";
        QTest::newRow("empty password") << "SYS:USER:ENG::x SYS:PASS: y" << "SYS:USER:ENG::x SYS:PASS: y";
        QTest::newRow("tab ends it") << "SYS:PASS:abc\tdef" << "SYS:PASS:****\tdef";
        QTest::newRow("not ASCII") << QString::fromUtf8("SYS:USER:ENG:p\u00e4ss ok") << "SYS:USER:ENG:**** ok";
    }
    void passwordsMasked()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        VNTestMaster* master = fresh();
        master->verifyTest(true, text);
        master->reportWarning(text);
        QCOMPARE(master->results(), QStringList{QStringLiteral("PASSED: ") + shown});
        QCOMPARE(master->warnings(), QStringList{QStringLiteral("WARNING: ") + shown});

        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        master->testDebug(text);
        master->testDebug(QStringLiteral("second"));
        QDir::setCurrent(previous);
        QCOMPARE(VNUTFCodec::fromBytes(readFile(dir.filePath(QStringLiteral("mydebug.dat")))),
                 shown + QStringLiteral("\nsecond\n"));
    }

    void reports_data()
    {
        QTest::addColumn<QStringList>("passed");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QStringList>("warned");
        QTest::addColumn<QString>("golden");
        QTest::newRow("nothing") << QStringList() << QStringList() << QStringList() << "empty";
        QTest::newRow("warnings only") << QStringList({"a=1 -> 1"}) << QStringList()
                                       << QStringList({"No hal found: spi1.5", "Format not found"})
                                       << "warnings";
        QTest::newRow("errors") << QStringList({"one", "two"}) << QStringList({"x=2 -> 3"}) << QStringList() << "errors";
        QTest::newRow("prefix inside a message")
            << QStringList({"said PASSED: twice"}) << QStringList({"FAILED: inside"}) << QStringList() << "prefixes";
        QTest::newRow("markup escaped") << QStringList({"a<b & \"c\" > d", QString::fromUtf8("5 \u03bcA \u03a9")})
                                        << QStringList({"<td>&amp;</td>"}) << QStringList({"<warn>&"}) << "markup";
    }

    // Both reports, byte for byte, against the reviewed files (the version
    // stands as @VERSION@ there); the text report counts and repeats errors.
    void reports()
    {
        QFETCH(QStringList, passed);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, warned);
        QFETCH(QString, golden);
        VNTestMaster* master = fresh();
        for (const QString& p : passed)
            master->verifyTest(true, p);
        for (const QString& f : failed)
            master->verifyTest(false, f);
        for (const QString& w : warned)
            master->reportWarning(w);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("unitTest.txt"));
        QVERIFY(master->writeResultsToTextFile(file));
        master->writeResultsToHtmlFile(file + QStringLiteral(".html"));
        const QByteArray version = VNUTFCodec::toBytes(versionNumber);
        for (const QString& suffix : {QStringLiteral(".txt"), QStringLiteral(".html")}) {
            QByteArray bytes = readFile(suffix == QLatin1String(".txt") ? file : file + QStringLiteral(".html"));
            bytes.replace(version, "@VERSION@");
            const QString relative = QStringLiteral("tests/selftest/runner/reports/") + golden + suffix;
            QFile reviewed(vntest::sourcePath(relative));
            if (qEnvironmentVariableIsSet("VN_WRITE_GOLDEN") && reviewed.open(QIODevice::WriteOnly)) {
                reviewed.write(bytes);
                reviewed.close();
            }
            QVERIFY2(reviewed.open(QIODevice::ReadOnly), qPrintable(relative));
            QCOMPARE(bytes, reviewed.readAll());
        }
        // An old report is replaced; a report that cannot be written leaves
        // no file and no result.
        QVERIFY(!master->writeResultsToTextFile(dir.filePath(QStringLiteral("missing/unitTest.txt"))));
        QCOMPARE(master->results().size(), passed.size() + failed.size());
    }
};

VN_TEST(tst_TestMaster)
#include "tst_TestMaster.moc"
