// Captures the program's warning and critical lines while it lives (debug
// lines are left to the installed handler), for tests that check what was
// logged and how often.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

namespace vntest {

class WarningCapture
{
public:
    WarningCapture()
    {
        QMutexLocker locker(&lock());
        current() = this;
        previous() = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(previous());
        QMutexLocker locker(&lock());
        current() = nullptr;
    }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&lock());
        return m_lines;
    }
    // The captured lines that match pattern.
    QStringList matching(const QString& pattern) const
    {
        return lines().filter(QRegularExpression(pattern));
    }
    void clear()
    {
        QMutexLocker locker(&lock());
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker locker(&lock());
            if (current())
                current()->m_lines.append(text);
        }
        if (QtMessageHandler next = previous())
            next(type, context, text);
    }
    static QMutex& lock()
    {
        static QMutex mutex;
        return mutex;
    }
    static WarningCapture*& current()
    {
        static WarningCapture* capture = nullptr;
        return capture;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    QStringList m_lines;
};

} // namespace vntest
