// The reports of a calvane that runs its self-tests as a child of a test:
// waiting for them, and keeping them under test_output/selftest-reports.
#pragma once

#include "childprocess.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace vntest {

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString reportDir()
{
    const QString dir = QStringLiteral(VN_BIN_DIR "/test_output/selftest-reports");
    QDir().mkpath(dir);
    return dir;
}

// Waits until the HTML report is complete (it is written last).
inline bool waitForReports(const QString& unitDir, ChildProcess& calvane, int timeoutMs)
{
    const QString html = QDir(unitDir).filePath(QStringLiteral("unitTest.txt.html"));
    return QTest::qWaitFor([&] { return readAll(html).endsWith("</html>\n\n") || calvane.exited(); }, timeoutMs)
           && readAll(html).endsWith("</html>\n\n");
}

// Keeps both reports of a run under name.
inline void keepReports(const QString& unitDir, const QString& name)
{
    for (const QString& suffix : {QStringLiteral(".txt"), QStringLiteral(".txt.html")}) {
        const QString target = QDir(reportDir()).filePath(name + suffix);
        QFile::remove(target);
        QFile::copy(QDir(unitDir).filePath(QStringLiteral("unitTest") + suffix), target);
    }
}

} // namespace vntest
