// A child process whose end (exit code or signal) the test can see, which
// QProcess does not tell. Standard output and error go to files read on
// demand.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <sys/types.h>

namespace vntest {

class ChildProcess
{
public:
    ChildProcess();
    ~ChildProcess();

    // Starts program with args in workDir; environment additions as "K=V".
    bool start(const QString& program, const QStringList& args, const QString& workDir,
               const QStringList& env = {});
    pid_t pid() const { return m_pid; }

    QByteArray standardOutput() const;
    QByteArray standardError() const;

    // Waits until standard error holds text (count times); false on time-out
    // or early end.
    bool waitForError(const QByteArray& text, int timeoutMs, int count = 1);
    // Waits until the child has a handler installed for sig.
    bool waitForHandler(int sig, int timeoutMs);
    bool signal(int sig);
    // Waits for the end; false on time-out.
    bool wait(int timeoutMs);

    bool exited() const { return m_done && m_exited; }
    int exitCode() const { return m_code; }
    bool signalled() const { return m_done && !m_exited; }
    int termSignal() const { return m_code; }

private:
    bool poll();

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    bool m_done = false;
    bool m_exited = false;
    int m_code = 0;
};

// The resident memory of a process, in KiB (-1 when it cannot be read).
qint64 residentKiB(pid_t pid);

} // namespace vntest
