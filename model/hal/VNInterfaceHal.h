// A HAL whose values travel over a remote byte interface as queries: reading
// a key sends the key text and returns at once; the reply lines come back
// later through QueryResult and are broadcast with received() to the values
// that carry a reply pattern. The HAL is named after its interface.
//
// Also the base of the remote-unit HAL (VNCommsHal), for which it keeps the
// interface binding and the recursive lock of the request list.
#pragma once

#include "VNAbstractInterface.h"
#include "VNSignalHal.h"

#include <QPointer>
#include <QRecursiveMutex>

namespace VNModel {

class VNInterface;

class VNInterfaceHal : public VNSignalHal, public VNAbstractInterfaceUser
{
    Q_OBJECT

public:
    VNInterfaceHal(QObject* parent, VNInterface* interface);
    ~VNInterfaceHal() override;

    using VNSignalHal::getValue;
    using VNSignalHal::setValue;
    using VNSignalHal::setValueString;

    // Binds another interface: its onRead now reaches this HAL and the old
    // interface's onRead no longer does.
    void setInterface(VNInterface* interface);
    VNInterface* getInterface() override;
    // The byte interface the wrapper holds (null without one).
    VNAbstractInterface* transport() const;

    bool isActive() override;
    // Sends the key as a query for the reply lines it asks for (one, plus one
    // per terminator after its first character); NaN at once.
    double getValue(const QString& key, SignalHalFormat_t format) override;
    bool setValue(const QString& key, double value, SignalHalFormat_t format) override;
    // The same query; a null text at once.
    QString getValueString(const QString& key, SignalHalFormat_t format) override;
    // Writes the key followed directly by the text; whether it went out on
    // an open transport.
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t format) override;
    bool compare(VNSignalHal* other) override;

    // The reply lines of a query, up to the first zero byte, to received().
    void QueryResult(QByteArray* reply) override;

    // The number of reply lines a query key asks for on this transport.
    static int replyLineCount(const QString& key, const QByteArray& terminator);

    // The first registered interface HAL (by name) bound to the interface.
    static VNInterfaceHal* getHal(VNInterface* interface);

public slots:
    virtual void onPacketAvailable(QByteArray packet);
    void onTimeout() {}

protected:
    // Sends a query; false without an open transport.
    bool query(const QString& key);

    QPointer<VNInterface> m_interface;
    bool m_waitForReplies = false;
    QRecursiveMutex m_lock;
};

} // namespace VNModel
