// A test's work on a thread of its own, where a pool task would otherwise
// run it. The thread sanitizer sees this thread start and, through the lock
// shim of its build, end at waitForFinished(); the hand-over of a pool task
// and of its result happens inside Qt, where it sees nothing, and what the
// test reads after such a task shows as a race.
#pragma once

#include <QThread>

#include <functional>
#include <memory>

namespace vntest {

class ThreadRun
{
public:
    explicit ThreadRun(std::function<void()> work) : m_thread(QThread::create(std::move(work)))
    {
        m_thread->start();
    }
    ~ThreadRun() { m_thread->wait(); }
    ThreadRun(const ThreadRun&) = delete;
    ThreadRun& operator=(const ThreadRun&) = delete;

    bool isRunning() const { return m_thread->isRunning(); }
    bool isFinished() const { return m_thread->isFinished(); }
    void waitForFinished() { m_thread->wait(); }

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace vntest
