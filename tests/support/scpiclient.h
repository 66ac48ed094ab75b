// Talking to a calvane that serves SCPI on a loopback port, and setting up
// a remote unit that reaches one: for the tests that run a second program.
#pragma once

#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

namespace vntest {

// One line to the server and its reply line, trimmed (empty after the time).
inline QByteArray scpiAsk(QTcpSocket& client, const QByteArray& line, int timeoutMs = 5000)
{
    client.write(line + "\n");
    if (!QTest::qWaitFor([&client] { return client.canReadLine(); }, timeoutMs))
        return QByteArray();
    return client.readLine().trimmed();
}

// Whether something accepts connections on the port within the time.
inline bool waitServing(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            return true;
        }
        QTest::qWait(200);
    }
    return false;
}

// Replaces one text in a file; false when the file lacks it.
inline bool replaceInFile(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = file.readAll();
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    return file.resize(0) && file.write(text) == text.size();
}

// In the current directory: the definition "remote/<name>" of a TCP client
// to the port on loopback and the unit's "devices/<name>/calvane.cfg" with
// the tick tickMs; then the data manager (unit mode "temperature remote")
// builds its remote units. The unit, or null.
inline VNModel::VNAbstractUnit* createTcpRemoteUnit(const QString& name, quint16 port, int tickMs)
{
    QDir().mkpath(QStringLiteral("remote"));
    QDir().mkpath(QStringLiteral("devices/") + name);
    QFile def(QStringLiteral("remote/") + name);
    if (!def.open(QIODevice::WriteOnly))
        return nullptr;
    def.write(QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,500\n")
                  .arg(port)
                  .toLatin1());
    def.close();
    QFile cfg(QStringLiteral("devices/") + name + QStringLiteral("/calvane.cfg"));
    if (!cfg.open(QIODevice::WriteOnly))
        return nullptr;
    cfg.write(QStringLiteral("dir.log=logs\nspi.acq.ms=%1\n").arg(tickMs).toLatin1());
    cfg.close();
    VNModel::VNSignalFactory::getInstance();
    VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
    if (!manager)
        return nullptr;
    manager->getAttributes()->insert(VNModel::GUI_CFG_MODE, QStringLiteral("temperature remote"));
    manager->loadInterfaces();
    manager->createRemoteUnits();
    return manager->getUnit(name);
}

} // namespace vntest
