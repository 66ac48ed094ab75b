/*
 * Runs a program through fork and exec and follows it by polling. start() sends the child's output
 * to two files in a temporary directory, which are opened afresh at each read, so text can be read
 * while the child still runs. The waits share one loop: poll() looks without blocking, then the
 * thread sleeps 10 ms, until the time-out. poll() alone collects the child's status, and m_done,
 * m_exited and m_code keep it until the next start().
 */
#include "childprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vntest {

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess()
{
    // A child still running is killed and then reaped, so that it neither outlives this object nor
    // stays a zombie.
    if (m_pid > 0 && !m_done) {
        ::kill(m_pid, SIGKILL);
        wait(5000);
    }
}

bool ChildProcess::start(const QString& program, const QStringList& args, const QString& workDir,
                         const QStringList& env)
{
    const QByteArray exe = QFile::encodeName(program);
    QList<QByteArray> argBytes{exe};
    for (const QString& a : args)
        argBytes << a.toUtf8();
    QList<QByteArray> envBytes;
    for (const QString& e : env)
        envBytes << e.toUtf8();
    const QByteArray dir = QFile::encodeName(workDir);
    const QByteArray out = QFile::encodeName(m_dir.filePath(QStringLiteral("stdout")));
    const QByteArray err = QFile::encodeName(m_dir.filePath(QStringLiteral("stderr")));

    // These pointers lead into the buffers of argBytes, which must stay alive and unchanged until
    // execv. execv searches no PATH and needs the null at the end.
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // A process started again is a new one: what the last one wrote is gone
    // before this one runs (a wait for its text never finds the old text).
    for (const QByteArray& file : {out, err}) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    m_done = false;
    m_exited = false;
    m_code = 0;
    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // Child: default signal dispositions, redirected output, new working dir.
        sigset_t none;
        // The signal mask and ignored signals survive both fork and exec, so the program would
        // otherwise inherit those of the test.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGABRT, SIGSEGV, SIGPIPE})
            std::signal(sig, SIG_DFL);
        const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = ::open("/dev/null", O_RDONLY);
        // start() has already returned true in the parent, so a failed setup shows only as exit
        // code 127. _exit skips the exit handlers and stdio flushes copied from the parent.
        if (o < 0 || e < 0 || n < 0 || ::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::dup2(n, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // putenv keeps the pointer, not a copy, so envBytes has to last until execv.
        for (QByteArray& v : envBytes)
            ::putenv(v.data());
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return true;
}

QByteArray ChildProcess::standardOutput() const
{
    QFile f(m_dir.filePath(QStringLiteral("stdout")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray ChildProcess::standardError() const
{
    QFile f(m_dir.filePath(QStringLiteral("stderr")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool ChildProcess::poll()
{
    if (m_done)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // 0 means the child still runs, -1 that waitpid failed; both count as not ended.
    if (r != m_pid)
        return false;
    m_done = true;
    m_exited = WIFEXITED(status);
    // exit(3) gives m_exited true and code 3; death by SIGKILL gives false and 9.
    m_code = m_exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return true;
}

bool ChildProcess::waitForError(const QByteArray& text, int timeoutMs, int count)
{
    auto seen = [&] { return standardError().count(text) >= count; };
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (seen())
            return true;
        // The child may write its last text between the check above and its end, so the file is
        // read once more.
        if (poll())
            return seen();
        QThread::msleep(10);
    }
    return false;
}

bool ChildProcess::waitForHandler(int sig, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs && !poll()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("SigCgt:")) {
                    const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
                    // Bit sig - 1 stands for sig: SIGTERM, 15, is bit 14, mask 0x4000.
                    if (mask & (quint64(1) << (sig - 1)))
                        return true;
                }
            }
        }
        QThread::msleep(10);
    }
    return false;
}

bool ChildProcess::signal(int sig)
{
    // After reaping, the kernel may give the pid to another process, and kill with -1 would reach
    // far more than the child.
    return m_pid > 0 && !m_done && ::kill(m_pid, sig) == 0;
}

bool ChildProcess::wait(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Polling comes before the time check, so a time-out of 0 still looks once.
    while (!poll()) {
        if (t.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

qint64 residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace vntest
