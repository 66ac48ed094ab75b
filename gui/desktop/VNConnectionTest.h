// The connection test of an instrument window, off the GUI thread: asks
// "*IDN?" on the instrument's byte interface, on a serial line through every
// serial setting until one answers. Each try is reported by a queued signal;
// stop() ends the search after the current try. Kinds that need no query
// (a TCP client, which opens in its own thread) answer at once.
#pragma once

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <atomic>

namespace VNModel {
class VNAbstractInterface;
}

namespace VNGui {

class VNConnectionTest : public QThread
{
    Q_OBJECT

public:
    // The identity this system's instruments answer with, and the echo an
    // instrument set to the legacy protocol gives to a command it does not
    // know.
    static const QString QUERY;
    static const QRegularExpression IDENTITY;
    static const QRegularExpression LEGACY_ECHO;

    explicit VNConnectionTest(VNModel::VNAbstractInterface* transport, QObject* parent = nullptr);
    ~VNConnectionTest() override;

    void stop() { m_stop.store(true); }
    bool stopped() const { return m_stop.load(); }

signals:
    // One try ended (number from 1, of total).
    void tried(int number, int total);
    // The test ended: answered, the answer was the legacy echo, and the
    // interface's settings when it answered.
    void done(bool answered, bool legacy, QHash<QString, QString> settings);

protected:
    void run() override;

private:
    QPointer<VNModel::VNAbstractInterface> m_transport;
    std::atomic<bool> m_stop{false};
};

} // namespace VNGui
