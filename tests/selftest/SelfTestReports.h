// The reports of a calvane that runs its self-tests as a child of a test:
// waiting for them, and keeping them under test_output/selftest-reports.
#pragma once

#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <cmath>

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

// Field safety after a run on a magnet or shim system served over SCPI on
// port: each group ramps to zero and switches its heater off; then each
// supply must read below 0.06 A and every switch heater (the supplies' and
// the shims') off within 20 s. One line per supply and switch goes to *end
// ("PSU.M1: 0 A, switch heater off"); false when one did not get there.
inline bool endSafely(quint16 port, const QStringList& groups, const QStringList& supplies,
                      const QStringList& switches, QByteArray* end)
{
    QTcpSocket client;
    if (!waitServing(port, 20000))
        return false;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(3000))
        return false;
    for (const QString& group : groups) {
        scpiAsk(client, "SET:DEV:" + group.toLatin1() + ":PSU:ACTN:RTOZ");
        scpiAsk(client, "SET:DEV:" + group.toLatin1() + ":PSU:SIG:SWHT:OFF");
    }
    bool safe = true;
    auto heaterOff = [&](const QByteArray& uid, const QByteArray& branch) {
        const QByteArray reply = scpiAsk(client, "READ:DEV:" + uid + ":" + branch + ":SIG:SWHT");
        const bool off = !reply.endsWith(":ON");
        safe = safe && off;
        return off;
    };
    for (const QString& supply : supplies) {
        const QByteArray uid = supply.toLatin1();
        double amps = 1;
        const bool zero = QTest::qWaitFor(
            [&] {
                const QByteArray reply = scpiAsk(client, "READ:DEV:" + uid + ":PSU:SIG:CURR");
                amps = QByteArray(reply.mid(reply.lastIndexOf(':') + 1)).replace("A", "").toDouble();
                return std::fabs(amps) < 0.06;
            },
            20000);
        safe = safe && zero;
        *end += uid + ": " + QByteArray::number(amps) + " A, switch heater " +
                (heaterOff(uid, "PSU") ? "off" : "on") + "\n";
    }
    for (const QString& shim : switches) {
        const QByteArray uid = shim.toLatin1();
        *end += uid + ": switch heater " + (heaterOff(uid, "SHIM") ? "off" : "on") + "\n";
    }
    return safe;
}

} // namespace vntest
