// The alarm mail client: a TCP client that runs one SMTP dialogue per message
// (HELO, optional AUTH LOGIN, MAIL FROM, RCPT TO per recipient, DATA, QUIT)
// over a connection opened for it. Never offered as a remote-command
// interface; its user name and password are never logged.
#pragma once

#include "VNTcpInterface.h"

#include <QElapsedTimer>

namespace VNModel {

extern const QByteArray smtpHello;  // "HELO" (the host name follows)
extern const QByteArray smtpEhlo;   // "EHLO", instead when logging in
extern const QByteArray smtpAuth;   // "AUTH LOGIN\r\n"
extern const QByteArray smtpData;   // "DATA\r\n"
extern const QByteArray smtpQuit;   // "QUIT\r\n"

class VNSmtp : public VNTcpInterface
{
    Q_OBJECT
public:
    // A dialogue silent this long is given up, and the next send accepted.
    static constexpr int SilenceTimeoutMs = 30000;

    VNSmtp();
    ~VNSmtp() override;

    // Composes one message and starts its dialogue; false while one runs,
    // from the send until the dialogue ends (also while it connects).
    bool send(const QString& body);
    int step() const { return m_step; }
    const QStringList& recipients() const { return m_recipients; }

public slots:
    void configureInterface(QHash<QString, QString>* parameters, bool* bPtr) override;
    bool closeInterface() override;

protected slots:
    void onClientRead() override;

private:
    void write(const QByteArray& bytes);
    void runStep();

    QStringList m_recipients;
    std::atomic<int> m_step{0};
    std::atomic<bool> m_busy{false};
    int m_recipientIndex = 0;
    QString m_user;      // Base64
    QString m_password;  // Base64
    QString m_from;
    QString m_subject;
    QString m_message;
    QByteArray m_pendingReply;
    QElapsedTimer m_lastReply;
};

} // namespace VNModel
