// powerkeyd: its loop on a pipe (decoding, shutdown, paced retries, signals)
// and the daemon as a process on a FIFO with a stand-in "poweroff".
#include "PowerKeyLoop.h"
#include "childprocess.h"
#include "testmain.h"

#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

using namespace powerkey;
using vntest::ChildProcess;

namespace {

QByteArray record(int type, int code, int value)
{
    struct input_event event{};
    event.type = quint16(type);
    event.code = quint16(code);
    event.value = value;
    return QByteArray(reinterpret_cast<const char*>(&event), int(sizeof event));
}

const QByteArray kPress = record(EV_KEY, KEY_POWER, 1);
const QByteArray kRelease = record(EV_KEY, KEY_POWER, 0);
const QByteArray kSync = record(EV_SYN, SYN_REPORT, 0);

QString readSize(int bytes)
{
    return QStringLiteral("Read size=%1 ; Struct size=%2").arg(bytes).arg(int(EVENT_SIZE));
}

// A pipe whose read end the loop gets; data written and the write end closed.
int pipeWith(const QByteArray& data)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    if (!data.isEmpty() && ::write(fds[1], data.constData(), size_t(data.size())) != data.size())
        return -1;
    ::close(fds[1]);
    return fds[0];
}

// The loop's outside world, recorded; the loop ends after maxPauses pauses.
struct Recorder
{
    QStringList lines;
    QList<int> priorities;
    int shutdowns = 0;
    int pauses = 0;
    int maxPauses = 1;
    QList<int> reopenResults; // descriptors handed out by successive reopens (-1 when used up)
    std::function<void(const QString&)> onLog;

    LoopIo io()
    {
        LoopIo io;
        io.log = [this](int priority, const std::string& line) {
            lines << QString::fromStdString(line);
            priorities << priority;
            if (onLog)
                onLog(lines.last());
        };
        io.shutdown = [this] { ++shutdowns; };
        io.pause = [this] { ++pauses; };
        io.reopen = [this] { return reopenResults.isEmpty() ? -1 : reopenResults.takeFirst(); };
        io.keepRunning = [this] { return pauses < maxPauses; };
        return io;
    }
};

// The process's children whose command name is name.
QList<pid_t> childrenNamed(const QByteArray& name)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open > 0 && close > open && text.mid(open + 1, close - open - 1) == name
            && fields.value(1).toInt() == ::getpid())
            found << pid;
    }
    return found;
}

// Waits for an adopted child to end; its exit status or -1.
int waitForChild(pid_t pid, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QThread::msleep(10);
    }
    return -1;
}

} // namespace

class tst_PowerKeyDaemon : public QObject
{
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void endOfFileAndErrorsArePaced();
    void signalsAreLoggedAndLoopGoesOn_data();
    void signalsAreLoggedAndLoopGoesOn();
    void daemonPowersOffOnPress();
    void daemonWithoutDeviceEnds();
    void argumentsStartNoDaemon_data();
    void argumentsStartNoDaemon();

private:
    // Starts powerkeyd as an adopted daemon; the program's first process ends at once.
    bool startDaemon(const QString& device, pid_t& daemon);
    QTemporaryDir m_dir;
};

void tst_PowerKeyDaemon::events_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("shutdowns");
    const int two = int(2 * EVENT_SIZE);
    QTest::newRow("press and sync") << kPress + kSync
                                    << QStringList{readSize(two), "Event[0]: type 1, code 116, value 1\n",
                                                   "powerkeyd daemon Power down now"}
                                    << 1;
    QTest::newRow("release") << kRelease + kSync
                             << QStringList{readSize(two), "Event[0]: type 1, code 116, value 0\n",
                                            "Event[1]: --- Report Sync ---\n"}
                             << 0;
    QTest::newRow("one record") << record(EV_SYN, SYN_CONFIG, 0)
                                << QStringList{readSize(int(EVENT_SIZE)), "Event[0]: --- Config Sync ---\n"}
                                << 0;
    QTest::newRow("any value 1 powers down")
        << kSync + record(EV_MSC, MSC_SCAN, 1)
        << QStringList{readSize(two), "Event[0]: --- Report Sync ---\n", "Event[1]: type 4, code 4, value 1\n",
                       "powerkeyd daemon Power down now"}
        << 1;
    QTest::newRow("partial record ignored") << kRelease + kSync.left(6)
                                            << QStringList{readSize(int(EVENT_SIZE) + 6),
                                                           "Event[0]: type 1, code 116, value 0\n"}
                                            << 0;
}

void tst_PowerKeyDaemon::events()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, lines);
    QFETCH(int, shutdowns);
    Recorder recorder;
    const int fd = pipeWith(data);
    QVERIFY(fd >= 0);
    QCOMPARE(RunEventLoop(fd, recorder.io()), -1);
    QCOMPARE(recorder.lines, lines);
    QCOMPARE(recorder.shutdowns, shutdowns);
    QVERIFY(!recorder.priorities.contains(LOG_WARNING));
}

void tst_PowerKeyDaemon::endOfFileAndErrorsArePaced()
{
    // End of file, then a failed reopen (reads on no descriptor fail), then a
    // device that delivers a press: each empty or failed read waits first.
    Recorder recorder;
    recorder.maxPauses = 4;
    recorder.reopenResults = {-1, pipeWith(kPress)};
    QCOMPARE(RunEventLoop(pipeWith({}), recorder.io()), -1);
    QCOMPARE(recorder.pauses, 4);
    QCOMPARE(recorder.lines, (QStringList{readSize(int(EVENT_SIZE)), "Event[0]: type 1, code 116, value 1\n",
                                          "powerkeyd daemon Power down now"}));
    QCOMPARE(recorder.shutdowns, 1);
}

void tst_PowerKeyDaemon::signalsAreLoggedAndLoopGoesOn_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("line");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "Received SIGTERM signal.";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "Received SIGHUP signal.";
    QTest::newRow("SIGINT") << int(SIGINT) << "Unhandled signal (2) Interrupt";
    QTest::newRow("SIGQUIT") << int(SIGQUIT) << "Unhandled signal (3) Quit";
}

void tst_PowerKeyDaemon::signalsAreLoggedAndLoopGoesOn()
{
    QFETCH(int, sig);
    QFETCH(QString, line);
    struct sigaction saved[4];
    const int handled[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
    for (int i = 0; i < 4; ++i)
        sigaction(handled[i], nullptr, &saved[i]);
    InstallSignalHandlers();

    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    Recorder recorder;
    std::atomic<bool> logged{false};
    recorder.onLog = [&](const QString& text) {
        if (text == line)
            logged = true;
    };
    // The signal arrives while the loop waits in read; the press follows only
    // once the loop has logged the signal, so the read must have woken. (A
    // signal that comes just before the read starts is logged after the next
    // read returns: the signal is sent again until it is logged. The last one
    // sent may therefore also be logged after the press is read.)
    const pthread_t loopThread = pthread_self();
    std::thread sender([&] {
        for (int i = 0; i < 400 && !logged; ++i) {
            QThread::msleep(50);
            if (!logged)
                pthread_kill(loopThread, sig);
        }
        const QByteArray press = kPress + kSync;
        if (::write(fds[1], press.constData(), size_t(press.size())) != press.size())
            qWarning("write failed");
        ::close(fds[1]);
    });
    RunEventLoop(fds[0], recorder.io());
    sender.join();
    for (int i = 0; i < 4; ++i)
        sigaction(handled[i], &saved[i], nullptr);

    // Only signal lines before the press is read; the loop then goes on and
    // handles the press.
    const int pressRead = recorder.lines.indexOf(readSize(int(2 * EVENT_SIZE)));
    QVERIFY2(pressRead >= 1, qPrintable(recorder.lines.join(QLatin1Char('|'))));
    QCOMPARE(recorder.lines.mid(0, pressRead), QStringList(pressRead, line));
    QCOMPARE(recorder.priorities.value(0), int(LOG_WARNING));
    QCOMPARE(recorder.shutdowns, 1);
}

bool tst_PowerKeyDaemon::startDaemon(const QString& device, pid_t& daemon)
{
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile stub(bin + QStringLiteral("/poweroff"));
    if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    stub.write("#!/bin/sh\necho \"poweroff in $(pwd)\" >> '"
               + QFile::encodeName(m_dir.filePath(QStringLiteral("poweroff.log"))) + "'\n");
    stub.close();
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ChildProcess child;
    if (!child.start(vntest::binPath(QStringLiteral("powerkeyd")), {}, m_dir.path(),
                     {"POWERKEY_DEVICE=" + device, "PATH=" + bin + ":" + qEnvironmentVariable("PATH")}))
        return false;
    if (!child.wait(10000) || !child.exited() || child.exitCode() != 0)
        return false;
    // The daemon is the first process's child, now adopted by this one.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        const QList<pid_t> found = childrenNamed("powerkeyd");
        if (!found.isEmpty()) {
            daemon = found.first();
            return true;
        }
        QThread::msleep(10);
    }
    return false;
}

void tst_PowerKeyDaemon::daemonPowersOffOnPress()
{
    const QString fifo = m_dir.filePath(QStringLiteral("event0"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    pid_t daemon = -1;
    const bool started = startDaemon(fifo, daemon);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    QVERIFY(started);
    auto cleanup = qScopeGuard([daemon] {
        ::kill(daemon, SIGKILL);
        waitForChild(daemon, 5000);
    });

    // The daemon's open of the FIFO completes once a writer comes.
    int writer = -1;
    for (int i = 0; i < 500 && writer < 0; ++i) {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            QThread::msleep(10);
    }
    QVERIFY(writer >= 0);
    const QString log = m_dir.filePath(QStringLiteral("poweroff.log"));
    auto pressAndWait = [&](int count) {
        const QByteArray press = kPress + kSync;
        if (::write(writer, press.constData(), size_t(press.size())) != press.size())
            return false;
        for (int i = 0; i < 500; ++i) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly) && file.readAll().count('\n') == count)
                return true;
            QThread::msleep(10);
        }
        return false;
    };
    QVERIFY(pressAndWait(1));
    // SIGTERM does not end it; the next press runs poweroff again.
    QVERIFY(::kill(daemon, SIGTERM) == 0);
    QVERIFY(pressAndWait(2));
    QCOMPARE(::waitpid(daemon, nullptr, WNOHANG), 0);
    ::close(writer);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("poweroff in /\npoweroff in /\n"));
}

void tst_PowerKeyDaemon::daemonWithoutDeviceEnds()
{
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    pid_t daemon = -1;
    const bool started = startDaemon(m_dir.filePath(QStringLiteral("missing")), daemon);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!started) {
        // It may have ended before it was seen: reap whatever was adopted.
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        QVERIFY(done > 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        return;
    }
    QCOMPARE(waitForChild(daemon, 5000), 0);
}

void tst_PowerKeyDaemon::argumentsStartNoDaemon_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStdout");  // the usage, else on standard error
    QTest::newRow("-h") << QStringList{"-h"} << 0 << true;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << true;
    QTest::newRow("an unknown option") << QStringList{"-x"} << 2 << false;
    QTest::newRow("-h and more") << QStringList{"-h", "now"} << 2 << false;
}

// "-h" prints the usage; any argument it does not take is refused. In
// neither case does a daemon start, even with a device that is there.
void tst_PowerKeyDaemon::argumentsStartNoDaemon()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, onStdout);
    const QString fifo = m_dir.filePath(QStringLiteral("help-event0"));
    QFile::remove(fifo);
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    ChildProcess child;
    const bool started = child.start(vntest::binPath(QStringLiteral("powerkeyd")), args, m_dir.path(),
                                     {"POWERKEY_DEVICE=" + fifo});
    const bool ended = started && child.wait(10000);
    QThread::msleep(200);
    const QList<pid_t> daemons = childrenNamed("powerkeyd");
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (pid_t daemon : daemons) {
        ::kill(daemon, SIGKILL);
        waitForChild(daemon, 5000);
    }
    QVERIFY(ended && child.exited());
    QVERIFY2(daemons.isEmpty(), "a daemon started");
    QCOMPARE(child.exitCode(), exitCode);
    const QByteArray usage = onStdout ? child.standardOutput() : child.standardError();
    QVERIFY2(usage.startsWith("usage: powerkeyd"), (child.standardOutput() + child.standardError()).constData());
    QVERIFY(usage.contains("POWERKEY_DEVICE"));
}

VN_TEST(tst_PowerKeyDaemon)
#include "tst_PowerKeyDaemon.moc"
