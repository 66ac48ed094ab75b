// A scripted remote instrument for remote-unit tests: tests/support/
// remote_peer.py listens on a free loopback port for the unit's connection
// and relays it to the test: every line the unit sends arrives here as
// "GOT <line>", every line the test sends goes to the unit as it stands.
#pragma once

#include "VNCommsHal.h"
#include "testmain.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <functional>

namespace vntest {

class RemotePeer
{
public:
    RemotePeer()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), {sourcePath(QStringLiteral("tests/support/remote_peer.py"))});
        QElapsedTimer started;
        started.start();
        while (!m_process.canReadLine() && started.elapsed() < 10000)
            m_process.waitForReadyRead(100);
        if (!m_process.canReadLine()) {
            qWarning("remote peer did not start: %s", qPrintable(m_process.errorString()));
            return;
        }
        const QByteArray line = m_process.readLine();
        const QList<QByteArray> ports = line.trimmed().split(' ');
        if (ports.size() != 2) {
            qWarning("remote peer said: %s", line.constData());
            return;
        }
        m_port = ports.at(0).toInt();
        m_control.connectToHost(QStringLiteral("127.0.0.1"), quint16(ports.at(1).toInt()));
        if (!m_control.waitForConnected(5000))
            m_port = 0;
    }
    ~RemotePeer()
    {
        m_control.close();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

    static bool available() { return QFile::exists(QStringLiteral("/usr/bin/python3")); }
    bool isReady() const { return m_port > 0; }
    // The port the unit connects to.
    int port() const { return m_port; }

    void send(const QByteArray& lines)
    {
        m_control.write(lines);
        m_control.flush();
    }

    // The next relayed line (without its line end), or a null array after
    // the time-out. Other threads' queued events keep running meanwhile.
    QByteArray next(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_control.canReadLine()) {
            if (timer.elapsed() > timeoutMs)
                return QByteArray();
            QTest::qWait(5);
        }
        return m_control.readLine().chopped(1);
    }
    // The next line the unit sent ("GOT " taken off), skipping connection
    // notes; null after the time-out.
    QByteArray nextRequest(int timeoutMs = 5000)
    {
        for (;;) {
            const QByteArray line = next(timeoutMs);
            if (line.isNull() || line.startsWith("GOT "))
                return line.isNull() ? line : line.mid(4);
        }
    }
    // Whether the unit sent nothing within ms.
    bool quiet(int ms)
    {
        QTest::qWait(ms);
        return !m_control.canReadLine();
    }
    bool waitFor(const QByteArray& note, int timeoutMs = 5000)
    {
        for (;;) {
            const QByteArray line = next(timeoutMs);
            if (line.isNull())
                return false;
            if (line == note)
                return true;
        }
    }

    // Answers the unit's requests until done() holds: a file asked for with
    // the contents that files holds for its remote name, other files
    // NOT_FOUND, every other read by the table (key without its verb); the
    // requests are recorded in seen. False after the time-out.
    bool serve(const QMap<QByteArray, QByteArray>& answers, QList<QByteArray>* seen,
               const std::function<bool()>& done, int timeoutMs = 15000,
               const QMap<QByteArray, QByteArray>& files = {})
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            const QByteArray line = next(50);
            if (line.isNull() || !line.startsWith("GOT "))
                continue;
            const QByteArray request = line.mid(4);
            seen->append(request);
            if (request.startsWith("READ:FILE:") && request.endsWith(":DATA")) {
                const QByteArray name = request.mid(10, request.size() - 15);
                const QByteArray remote = name.left(name.indexOf('('));
                if (files.contains(remote))
                    send("STAT:FILE:" + name + ":DATA:" +
                         VNModel::VNCommsHal::encodeBytes(files.value(remote)).toLatin1() + "\n");
                else
                    send("STAT:FILE:" + name + ":NOT_FOUND\n");
                continue;
            }
            const QByteArray key = request.mid(request.indexOf(':') + 1);
            if (answers.contains(key))
                send("STAT:" + key + ":" + answers.value(key) + "\n");
        }
        return true;
    }

private:
    QProcess m_process;
    QTcpSocket m_control;
    int m_port = 0;
};

} // namespace vntest
