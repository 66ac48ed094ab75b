// The alarm mail client: a TCP client that runs one SMTP dialogue per message
// (HELO, optional AUTH LOGIN, MAIL FROM, RCPT TO per recipient, DATA, QUIT)
// over a connection opened for it. Never offered as a remote-command
// interface; its user name and password are never logged.
//
// A message counts as delivered only when the server answers it with 250,
// and as refused for good when it answers the message, its sender ("MAIL
// FROM") or "DATA" with 5xx, or every recipient ("RCPT TO") with 5xx (the
// sender drops it: sending it again cannot help). Every other end (server
// unreachable, refused command or log-in, a 4xx to the message or to a
// recipient none took, connection lost, silence, an over-long reply) is
// reported through dialogueEnded so that the sender can keep the message
// and try again. A refused recipient is logged and skipped: the others
// still get the message. The envelope carries its addresses in angle
// brackets ("MAIL FROM:<a@b>"), taken from the "from" and "to" settings
// whether they are written bare, in brackets or with a name.
#pragma once

#include "VNTcpInterface.h"

#include <QDateTime>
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
    // A dialogue silent this long is given up (abandon, by the caller)...
    static constexpr int SilenceTimeoutMs = 30000;
    // ...except while the server has the whole message: its reply to the
    // message's end may take this long (RFC 5321, 4.5.3.2.6: a server may
    // scan the message first). Given up sooner, the message would be sent
    // again while the server may still take the first one.
    static constexpr int MessageReplyTimeoutMs = 600000;
    // A reply line longer than this, or a reply of continuation lines
    // longer than that, ends the dialogue: a peer that never ends its line
    // cannot grow the memory.
    static constexpr int MaxReplyLineBytes = 4096;
    static constexpr int MaxReplyBytes = 65536;

    VNSmtp();
    ~VNSmtp() override;

    // Composes one message and starts its dialogue; false while one runs,
    // from the send until the dialogue has ended (dialogueEnded).
    bool send(const QString& body);
    bool isBusy() const { return m_busy; }
    // Milliseconds since the send or the server's last reply.
    qint64 silentMs() const;
    // How long the reply awaited now may take (SilenceTimeoutMs, or
    // MessageReplyTimeoutMs after the message's end).
    int silenceLimitMs() const { return m_silenceLimitMs; }
    // Ends a dialogue that has gone silent; it counts as failed unless the
    // server had already taken the message.
    void abandon();
    int step() const { return m_step; }
    const QStringList& recipients() const { return m_recipients; }

    // The header lines of one message (tests read them).
    static QString encodeSubject(const QString& subject);
    // An address as the envelope carries it: "<a@b>" from "a@b", "<a@b>"
    // or "Name <a@b>".
    static QString envelopeAddress(const QString& address);
    static QString dateHeader(const QDateTime& when);

signals:
    // Once per send, when its connection has ended: delivered only when the
    // server answered the message with 250; refused when it refused it for
    // good (sending it again cannot help); otherwise why it failed.
    void dialogueEnded(bool delivered, bool refused, const QString& reason);

public slots:
    void configureInterface(QHash<QString, QString>* parameters, bool* bPtr) override;
    bool openInterface() override;
    bool closeInterface() override;

protected slots:
    void onClientRead() override;

protected:
    void peerClosed() override;

private:
    // What the next reply answers.
    enum class Awaiting { Greeting, Hello, Auth, User, Password, MailFrom, Recipient, Data, Message, Quit, Nothing };

    void write(const QByteArray& bytes);
    void onReply(const QByteArray& reply);
    void command(Awaiting next, const QByteArray& line);
    // Notes why the dialogue failed (the first reason counts) and closes it.
    void fail(const QString& reason);
    // Reports the end of the dialogue once and makes the client free.
    void finish();

    QStringList m_recipients;
    std::atomic<int> m_step{0};
    std::atomic<bool> m_busy{false};
    std::atomic<qint64> m_lastActivity{0};
    std::atomic<int> m_silenceLimitMs{SilenceTimeoutMs};
    Awaiting m_awaiting = Awaiting::Nothing;
    int m_recipientIndex = 0;
    int m_acceptedRecipients = 0;
    // A recipient was refused for now (4xx), not for good.
    bool m_recipientsRefusedForNow = false;
    bool m_delivered = false;
    bool m_refused = false;
    bool m_closing = false;
    QString m_failure;
    QString m_user;      // Base64
    QString m_password;  // Base64
    QString m_from;
    QString m_subject;
    QString m_message;
    QByteArray m_pendingReply;
    QElapsedTimer m_clock;
};

} // namespace VNModel
