// Runs a test function again in a child of the test program, inside the
// namespaces that unshare's options make (a mount namespace, a user
// namespace with root mapped): what needs root or a mount of its own (a bind
// mount, a small tmpfs that fills up) runs there and nowhere else. Where the
// machine gives neither, the test is skipped with the reason.
//
//   void tst_X::fullDisk()
//   {
//       VN_RUN_UNSHARED("tst_X", "fullDisk", vntest::mountNamespace());
//       ... // runs in the child only
//   }
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QtTest>

#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vntest {

// How a test that needs namespaces of its own ran.
struct Unshared {
    enum Outcome { RunHere, Passed, Failed, Skipped } outcome = RunHere;
    QString text;
};

inline const char* unsharedVariable()
{
    return "VN_TEST_UNSHARED";
}

// A private mount namespace; as another user than root, inside a user
// namespace that maps this user to root.
inline QStringList mountNamespace()
{
    return ::geteuid() == 0 ? QStringList{"--mount", "--propagation", "private"}
                            : QStringList{"--user", "--map-root-user", "--mount", "--propagation", "private"};
}

// RunHere in the child itself; otherwise runs testClass::function in a
// child under unshare and tells how it went.
inline Unshared runUnshared(const char* testClass, const char* function, const QStringList& options)
{
    const QByteArray tag = QByteArray(testClass) + "::" + function;
    if (qgetenv(unsharedVariable()) == tag)
        return {};
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return {Unshared::Skipped, QStringLiteral("no unshare command here")};
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(unsharedVariable()), QString::fromLatin1(tag));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                options + QStringList{QCoreApplication::applicationFilePath(), QString::fromLatin1(testClass),
                                      QString::fromLatin1(function)});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return {Unshared::Failed, QStringLiteral("the child did not end")};
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    const QString passed = QStringLiteral("PASS   : %1()").arg(QString::fromLatin1(tag));
    if (child.exitCode() == 0 && output.contains(passed))
        return {Unshared::Passed, output};
    // unshare itself refused: no such namespaces here.
    if (output.startsWith(QLatin1String("unshare:")))
        return {Unshared::Skipped, QStringLiteral("no namespaces here (unshare %1): %2")
                                       .arg(options.join(QLatin1Char(' ')), output.trimmed())};
    const QRegularExpression skip(QStringLiteral("SKIP   : ") + QRegularExpression::escape(QString::fromLatin1(tag)) +
                                  QStringLiteral("\\(\\) (.*)"));
    const QRegularExpressionMatch skipped = skip.match(output);
    if (child.exitCode() == 0 && skipped.hasMatch())
        return {Unshared::Skipped, skipped.captured(1)};
    return {Unshared::Failed, output};
}

// A small tmpfs over a folder, for a disk that fills up (in the test's own
// mount namespace), taken away again when this goes. mounted() false with the
// reason in why() where the machine lets no test mount one.
class SmallDisk
{
public:
    SmallDisk(const QString& folder, const char* size) : m_at(QFile::encodeName(folder))
    {
        const QByteArray options = QByteArray("size=") + size;
        m_mounted = ::mount("tmpfs", m_at.constData(), "tmpfs", 0, options.constData()) == 0;
        if (!m_mounted)
            m_why = QStringLiteral("no tmpfs mount here: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }

private:
    QByteArray m_at;
    bool m_mounted = false;
    QString m_why;
};

} // namespace vntest

// Runs the rest of the calling test function in the child only.
#define VN_RUN_UNSHARED(testClass, function, options)                                                     \
    do {                                                                                                  \
        const vntest::Unshared unshared = vntest::runUnshared(testClass, function, options);               \
        if (unshared.outcome == vntest::Unshared::Skipped)                                                \
            QSKIP(qPrintable(unshared.text));                                                             \
        if (unshared.outcome != vntest::Unshared::RunHere) {                                              \
            QVERIFY2(unshared.outcome == vntest::Unshared::Passed, qPrintable(unshared.text));            \
            return;                                                                                       \
        }                                                                                                 \
    } while (false)
