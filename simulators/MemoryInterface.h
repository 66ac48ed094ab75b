// A byte interface kind that lives in memory, for tests of the base: bytes
// "arrive" through feed(), sent bytes collect in sent, and a scripted peer
// answers queries.
#pragma once

#include "VNAbstractInterface.h"

#include <QByteArray>
#include <QMap>

class MemoryInterface : public VNModel::VNAbstractInterface
{
public:
    explicit MemoryInterface(const QString& name = QStringLiteral("mem"))
        : VNAbstractInterface(name, false, false)
    {
    }

    QByteArray sent;
    QMap<QByteArray, QByteArray> answers;  // sent text -> bytes that then arrive
    int overflows = 0;
    int deliveriesDuringQuery = 0;

    // Bytes arriving from the peer, as a kind's device would deliver them.
    void feed(const QByteArray& bytes)
    {
        put(bytes);
        readyRead();
    }
    // Bytes put into the input without cutting them into messages.
    void put(const QByteArray& bytes)
    {
        QMutexLocker locker(&m_mutex);
        m_input.append(bytes.constData(), int(bytes.size()));
    }
    bool queryActive() const { return m_queryActive; }

    bool openInterface() override
    {
        setOpen(true);
        emitConnect(true);
        return true;
    }
    bool closeInterface() override
    {
        setOpen(false);
        return VNAbstractInterface::closeInterface();
    }
    void transmit() override
    {
        QMutexLocker locker(&m_mutex);
        const int n = m_output.unread();
        if (n <= 0)
            return;
        const QByteArray out(m_output.peek(nullptr, n), n);
        m_output.remove(n);
        sent += out;
        const QByteArray answer = answers.value(out);
        m_input.append(answer.constData(), int(answer.size()));
    }
    bool receive(int) override
    {
        // A socket's own notification firing while a query waits.
        if (m_queryActive && readyRead())
            ++deliveriesDuringQuery;
        return true;
    }

protected:
    void inputOverflow() override { ++overflows; }
};
