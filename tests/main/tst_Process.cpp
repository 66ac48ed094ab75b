// calvane as a process: the options and debug-block list of "-h", the debug option as seen in the
// log, and the process signals.
#include "childprocess.h"
#include "testmain.h"

#include "VNStartup.h"

#include <QtTest>
#include <csignal>

using vntest::ChildProcess;

class tst_Process : public QObject
{
    Q_OBJECT
private slots:
    void helpListsBlocks();
    void helpWithOtherArgumentsStarts();
    void badWarpFactorRefused_data();
    void badWarpFactorRefused();
    void unknownOptionRefused_data();
    void unknownOptionRefused();
    void debugOption_data();
    void debugOption();
    void fatalSignals_data();
    void fatalSignals();
    void secondQuitTakesDefaultAction();
    void segmentationFaultPrintsTrace();
    void secondOnOneFolderRefused();
    void guardOutlivesOtherCloses();

private:
    // Starts calvane and waits until its event loop serves signals: a SIGQUIT
    // is answered with a warning only from there.
    bool startRunning(ChildProcess& child, const QStringList& args);

    QTemporaryDir m_workDir;
};

bool tst_Process::startRunning(ChildProcess& child, const QStringList& args)
{
    if (!vntest::prepareUnitDirectory(m_workDir.path()))
        return false;
    if (!child.start(vntest::binPath("calvane"), args, m_workDir.path()))
        return false;
    // The version line comes from the new program, before its handlers.
    if (!child.waitForError(" Linux", 10000) || !child.waitForHandler(SIGQUIT, 10000))
        return false;
    return child.signal(SIGQUIT) && child.waitForError("Process Quit by user", 10000);
}

void tst_Process::helpListsBlocks()
{
    ChildProcess child;
    QVERIFY(child.start(vntest::binPath("calvane"), {"-h"}, m_workDir.path()));
    QVERIFY(child.wait(10000));
    QVERIFY(child.exited());
    QCOMPARE(child.exitCode(), 0);
    const QByteArray out = child.standardOutput();
    QVERIFY2(out.startsWith("usage: calvane "), out.constData());
    // Every option has a line of its own.
    for (const char* option : {"-h", "-debug", "-testFlash", "-dev", "-sim", "-warp", "-test", "-html", "-eng"})
        QVERIFY2(QRegularExpression(QStringLiteral("\n  %1 ").arg(QLatin1String(option)))
                     .match(QString::fromUtf8(out))
                     .hasMatch(),
                 option);
    // Then the debug blocks.
    const QList<QByteArray> lines = out.mid(out.indexOf("calvane debug options:")).split('\n');
    QCOMPARE(lines.value(0), QByteArray("calvane debug options:"));
    QCOMPARE(lines.value(1), QByteArray(" 0 - generic"));
    QCOMPARE(lines.value(10), QByteArray(" 9 - file processing"));
    QCOMPARE(lines.value(16), QByteArray(" 15 - Shims"));
    QCOMPARE(lines.value(17), QByteArray());
}

void tst_Process::helpWithOtherArgumentsStarts()
{
    ChildProcess child;
    QVERIFY(startRunning(child, {"-h", "-sim"}));
    QVERIFY(!child.standardOutput().contains("debug options"));
    QVERIFY(child.signal(SIGINT));
    QVERIFY(child.wait(10000));
}

// "-warp abc" or "-warp -5" ends at once with a message, before anything
// starts.
void tst_Process::badWarpFactorRefused_data()
{
    QTest::addColumn<QString>("factor");
    QTest::newRow("a word") << "abc";
    QTest::newRow("a negative") << "-5";
}

void tst_Process::badWarpFactorRefused()
{
    QFETCH(QString, factor);
    ChildProcess child;
    QVERIFY(child.start(vntest::binPath("calvane"), {"-sim", "-warp", factor}, m_workDir.path()));
    QVERIFY(child.wait(10000));
    QVERIFY(child.exited());
    QCOMPARE(child.exitCode(), 2);
    QVERIFY2(child.standardError().contains("-warp " + factor.toLatin1() +
                                            ": the warp factor is a whole number from 1 to 100000"),
             child.standardError().constData());
    QVERIFY(!child.standardError().contains(" Linux"));
}

// An option the program does not know ends it at once with the usage text
// and exit code 2, in an empty folder as on a unit folder: nothing is
// written there and nothing starts.
void tst_Process::unknownOptionRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("unitFolder");
    QTest::newRow("--help, empty folder") << QStringList{"--help"} << false;
    QTest::newRow("-help, empty folder") << QStringList{"-help"} << false;
    QTest::newRow("--help, unit folder") << QStringList{"--help"} << true;
    QTest::newRow("-verbose after -sim") << QStringList{"-sim", "-verbose"} << true;
}

void tst_Process::unknownOptionRefused()
{
    QFETCH(QStringList, args);
    QFETCH(bool, unitFolder);
    QTemporaryDir folder;
    if (unitFolder)
        QVERIFY(vntest::prepareUnitDirectory(folder.path()));
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ChildProcess child;
    QVERIFY(child.start(vntest::binPath("calvane"), args, folder.path()));
    QVERIFY(child.wait(10000));
    QVERIFY(child.exited());
    QCOMPARE(child.exitCode(), 2);
    const QByteArray error = child.standardError();
    QVERIFY2(error.contains("unknown option " + args.last().toLatin1()), error.constData());
    QVERIFY2(error.contains("usage: calvane "), error.constData());
    QVERIFY(!error.contains(" Linux"));
    QVERIFY(child.standardOutput().isEmpty());
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void tst_Process::debugOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("enabled");

    const QStringList all{"generic", "error", "automation", "HAL out", "HAL in", "comms", "DB",
                          "update", "extended", "file processing", "tests", "scripts", "threads",
                          "GPIB", "PID control", "Shims"};
    QTest::newRow("all") << QStringList{"-debug"} << all;
    QTest::newRow("3 and 12") << QStringList{"-debug", "3", "12"} << QStringList{"HAL out", "threads"};
    QTest::newRow("20") << QStringList{"-debug", "20"} << QStringList{};
    QTest::newRow("3 then bare") << QStringList{"-debug", "3", "-debug"} << all;
}

void tst_Process::debugOption()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, enabled);

    ChildProcess child;
    QVERIFY(startRunning(child, args));
    QStringList seen;
    static const QRegularExpression rx(QStringLiteral("\\[Debug enabled for '([^']*)'\\.\\]"));
    auto it = rx.globalMatch(QString::fromUtf8(child.standardError()));
    while (it.hasNext())
        seen << it.next().captured(1);
    QCOMPARE(seen, enabled);
    QVERIFY(child.signal(SIGINT));
    QVERIFY(child.wait(10000));
}

void tst_Process::fatalSignals_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("<FATAL> Process Interrupted");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("<FATAL> Process terminated");
    QTest::newRow("SIGABRT") << int(SIGABRT) << QByteArray("<FATAL> abort() received, process ending");
}

void tst_Process::fatalSignals()
{
    QFETCH(int, sig);
    QFETCH(QByteArray, line);

    ChildProcess child;
    QVERIFY(startRunning(child, {"-sim"}));
    QVERIFY(child.signal(sig));
    QVERIFY(child.wait(15000));
    QVERIFY2(child.standardError().contains(line), child.standardError().constData());
    QVERIFY(child.signalled());
    QCOMPARE(child.termSignal(), int(SIGABRT));
}

void tst_Process::secondQuitTakesDefaultAction()
{
    ChildProcess child;
    QVERIFY(startRunning(child, {"-sim"}));
    QVERIFY(child.signal(SIGQUIT));
    QVERIFY(child.wait(10000));
    QVERIFY(child.signalled());
    QCOMPARE(child.termSignal(), int(SIGQUIT));
}

void tst_Process::segmentationFaultPrintsTrace()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes a segmentation fault for one the thread caused
    // and runs the handler at once, even inside its own runtime; one sent
    // from outside may find the runtime holding a lock that the handler's
    // log socket then waits for, for good (about one run in thirty).
    QSKIP("a segmentation fault sent from outside may deadlock the ThreadSanitizer runtime");
#endif
    ChildProcess child;
    QVERIFY(startRunning(child, {"-sim"}));
    QVERIFY(child.signal(SIGSEGV));
    QVERIFY(child.wait(10000));
    const QByteArray err = child.standardError();
    const int trace = err.indexOf("stack trace:");
    const int fatal = err.indexOf("<FATAL> Segmentation fault, application terminating");
    QVERIFY2(trace >= 0 && fatal > trace, err.constData());
    QVERIFY(child.signalled());
    QCOMPARE(child.termSignal(), int(SIGABRT));
}

// A second calvane on the unit folder of a running one ends at once, naming
// the running one, before it loads the unit; a run killed with its lock
// held leaves nothing that blocks the next start.
void tst_Process::secondOnOneFolderRefused()
{
    ChildProcess first;
    QVERIFY(startRunning(first, {"-sim"}));

    ChildProcess second;
    QVERIFY(second.start(vntest::binPath("calvane"), {"-sim"}, m_workDir.path()));
    QVERIFY(second.wait(15000));
    QVERIFY(second.exited());
    QVERIFY(second.exitCode() != 0);
    const QByteArray refusal = "in use by calvane (PID " + QByteArray::number(first.pid()) + "): not started";
    QVERIFY2(second.standardError().contains(refusal), second.standardError().constData());
    QVERIFY(!second.standardError().contains("Loaded Configuration"));

    // The first, killed, holds nothing.
    QVERIFY(first.signal(SIGKILL));
    QVERIFY(first.wait(10000));
    ChildProcess third;
    QVERIFY2(startRunning(third, {"-sim"}), third.standardError().right(3000).constData());
    QVERIFY(third.signal(SIGINT));
    QVERIFY(third.wait(10000));
}

// The guard on a unit folder is not let go when the program opens and
// closes its lock file elsewhere (a file read, a listing): a second program
// is refused all the same.
void tst_Process::guardOutlivesOtherCloses()
{
    QTemporaryDir dir;
    QVERIFY(VNStartup::claimUnitFolder(dir.path()).isEmpty());
    QFile lock(QDir(dir.path()).filePath(QString::fromLatin1(VNStartup::UNIT_LOCK_FILE)));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    lock.readAll();
    lock.close();

    ChildProcess second;
    QVERIFY(second.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY(second.wait(15000));
    QVERIFY(second.exited());
    QVERIFY(second.exitCode() != 0);
    const QByteArray refusal = "(PID " + QByteArray::number(QCoreApplication::applicationPid()) + "): not started";
    QVERIFY2(second.standardError().contains(refusal), second.standardError().constData());
}

VN_TEST(tst_Process)
#include "tst_Process.moc"
