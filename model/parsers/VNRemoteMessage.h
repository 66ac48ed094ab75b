// Base of the remote protocol parsers: turns one received command text into
// one reply text.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNRemoteMessage : public QObject
{
    Q_OBJECT
public:
    explicit VNRemoteMessage(QObject* parent = nullptr) : QObject(parent) {}

    // The reply to one command; access below 2 allows only reading.
    virtual QString parse(const QString& text, int access);
    // The peer connected or went (a hang-up): what one session set for
    // itself ends with it.
    virtual void resetSession() {}

protected:
    QStringList m_tokens;
    int m_tokenIndex = 0;
    QString m_reply;
};

} // namespace VNModel
