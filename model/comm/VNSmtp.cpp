/*
 * Carries one mail at a time to an SMTP server over the TCP base class. send() builds the whole
 * message, resets the dialogue state and asks for the connection; from then on the server's
 * replies drive everything. onClientRead() gathers a complete reply and hands it to onReply(),
 * which reads m_awaiting to know which command was answered and sends the next one through
 * command(). An ending passes through closeInterface() or peerClosed() into finish(), which clears
 * m_busy and emits dialogueEnded. Until then m_busy makes a further send() return false.
 */
#include "VNSmtp.h"

#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QHostInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QUuid>

namespace VNModel {

namespace {

// "MAIL FROM:<a@b>\r\n" and the like.
QByteArray envelopeCommand(const char* command, const QString& address)
{
    // The command text comes with its colon, and envelopeAddress() supplies the angle brackets, so
    // "RCPT TO:" with "Ops <a@b>" gives "RCPT TO:<a@b>".
    return VNUTFCodec::toBytes(QLatin1String(command) + VNSmtp::envelopeAddress(address)) + "\r\n";
}

} // namespace

// The two greetings carry no line end because onReply() appends the host name first; the other
// commands are complete lines.
const QByteArray smtpHello = QByteArrayLiteral("HELO");
const QByteArray smtpEhlo = QByteArrayLiteral("EHLO");
const QByteArray smtpAuth = QByteArrayLiteral("AUTH LOGIN\r\n");
const QByteArray smtpData = QByteArrayLiteral("DATA\r\n");
const QByteArray smtpQuit = QByteArrayLiteral("QUIT\r\n");

VNSmtp::VNSmtp() : VNTcpInterface(QStringLiteral("Smtp"), false, nullptr)
{
    // Never a remote-command interface.
    QMutexLocker locker(&m_locker);
    ms_interfaces.removeAll(this);
    // m_lastActivity holds readings of this clock, so it must run before the first send() and is
    // not restarted between mails.
    m_clock.start();
}

VNSmtp::~VNSmtp() = default;

// A setting missing from the table keeps its present value, and a null pointer means the stored
// m_parameters are read instead. User and password are kept in base64, the form in which AUTH
// LOGIN sends them; an empty user stays empty, which onReply() takes as "no log-in".
void VNSmtp::configureInterface(QHash<QString, QString>* parameters, bool* bPtr)
{
    const QHash<QString, QString>& table = parameters ? *parameters : m_parameters;
    auto base64 = [](const QString& text) {
        return QString::fromLatin1(text.toLocal8Bit().toBase64());
    };
    m_user = table.contains(QStringLiteral("user")) ? base64(table.value(QStringLiteral("user"))) : m_user;
    if (table.contains(QStringLiteral("password")))
        m_password = base64(table.value(QStringLiteral("password")));
    if (table.contains(QStringLiteral("from")))
        m_from = table.value(QStringLiteral("from"));
    // "a@b; c@d" gives two recipients; the blank before the second stays in the list and is
    // trimmed only by envelopeAddress().
    if (table.contains(QStringLiteral("to")))
        m_recipients = table.value(QStringLiteral("to")).split(QLatin1Char(';'));
    if (table.contains(QStringLiteral("subject")))
        m_subject = table.value(QStringLiteral("subject"));
    VNTcpInterface::configureInterface(parameters, bPtr);
}

// Printable ASCII passes unchanged. Otherwise the subject is cut into base64 words: 45 bytes
// become 60 characters, and with the 12 of "=?UTF-8?B?" and "?=" a word has 72, within the 75 that
// an encoded word may have.
QString VNSmtp::encodeSubject(const QString& subject)
{
    bool ascii = true;
    // Control characters count as not ASCII too, so a line break in the subject is encoded and
    // cannot start a header line of its own.
    for (QChar c : subject)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return subject;
    // Encoded words of at most 45 bytes of UTF-8 each (75 characters once
    // encoded), a character never split between two.
    QStringList words;
    QString chunk;
    for (qsizetype i = 0; i < subject.size(); ++i) {
        QString next(subject.at(i));
        // A surrogate pair is taken as one step, since either half alone has no valid UTF-8 form.
        if (subject.at(i).isHighSurrogate() && i + 1 < subject.size())
            next += subject.at(++i);
        // One character has at most 4 bytes, so an empty chunk never exceeds the limit and no
        // empty word is stored.
        if ((chunk + next).toUtf8().size() > 45) {
            words << chunk;
            chunk.clear();
        }
        chunk += next;
    }
    if (!chunk.isEmpty())
        words << chunk;
    QStringList encoded;
    for (const QString& word : std::as_const(words))
        encoded << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(word.toUtf8().toBase64()) + QStringLiteral("?=");
    // Folded: each further word on a continuation line.
    return encoded.join(QLatin1String("\n "));
}

// The C locale keeps day and month names English whatever the system language. The sign is written
// apart from the magnitude so that it appears once: an offset of -330 minutes gives 5 and 30,
// hence "-0530".
QString VNSmtp::dateHeader(const QDateTime& when)
{
    const int offset = when.offsetFromUtc() / 60;
    const int magnitude = qAbs(offset);
    return QLocale::c().toString(when, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

// Takes the part between the last "<" and the ">" after it: in "Ops <a@b>" these are at 4 and 8,
// so three characters from 5 are kept. Without such a pair the whole text counts as the address.
QString VNSmtp::envelopeAddress(const QString& address)
{
    const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = address.indexOf(QLatin1Char('>'), open + 1);
    const QString bare = open >= 0 && close > open ? address.mid(open + 1, close - open - 1) : address;
    return QLatin1Char('<') + bare.trimmed() + QLatin1Char('>');
}

// Measured from send() or the last complete reply; commands sent and half-received replies do not
// restart it.
qint64 VNSmtp::silentMs() const
{
    return m_clock.elapsed() - m_lastActivity;
}

// True means only that the dialogue was started; its outcome comes later with dialogueEnded. False
// means another mail is still under way and nothing was changed.
bool VNSmtp::send(const QString& body)
{
    if (m_busy)
        return false;
    const QString host = QHostInfo::localHostName();
    QString message;
    for (const QString& to : std::as_const(m_recipients))
        message += QStringLiteral("To: ") + to + QLatin1Char('\n');
    message += QStringLiteral("From: ") + m_from + QLatin1Char('\n');
    message += QStringLiteral("Subject: ") + encodeSubject(m_subject) + QLatin1Char('\n');
    message += QStringLiteral("Date: ") + dateHeader(QDateTime::currentDateTime()) + QLatin1Char('\n');
    message += QStringLiteral("Message-ID: <") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('@') +
               (host.isEmpty() ? QStringLiteral("localhost") : host) + QStringLiteral(">\n");
    message += QStringLiteral("MIME-Version: 1.0\n");
    message += QStringLiteral("Content-Type: text/plain; charset=UTF-8\n");
    message += QStringLiteral("Content-Transfer-Encoding: 8bit\n\n");
    message += body;
    // Brings all line ends to a bare "\n", including the folds of the subject, so that splitting
    // and joining below yields exactly one "\r\n" per line.
    message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Dot-stuffing: every line that starts with "." gets one more.
    QStringList lines = message.split(QLatin1Char('\n'));
    // A body line holding just "." would otherwise be read by the server as the end of the
    // message.
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')))
            line.prepend(QLatin1Char('.'));
    m_message = lines.join(QLatin1String("\r\n"));
    // The closing ".\r\n" sent after the message must stand on a line of its own, so the text has
    // to end with a line break.
    if (!m_message.endsWith(QLatin1String("\r\n")))
        m_message += QLatin1String("\r\n");
    m_recipientIndex = 0;
    m_acceptedRecipients = 0;
    m_recipientsRefusedForNow = false;
    m_delivered = false;
    m_refused = false;
    m_failure.clear();
    m_pendingReply.clear();
    // In SMTP the server speaks first, so the dialogue begins by waiting, with no command sent.
    m_awaiting = Awaiting::Greeting;
    m_silenceLimitMs = SilenceTimeoutMs;
    m_step = 0;
    m_lastActivity = m_clock.elapsed();
    // Set after the fields above, so the previous mail's outcome is gone by the time the dialogue
    // counts as running.
    m_busy = true;
    requestOpenInterface(0);
    return true;
}

// Queued, so the ending runs in this object's own thread whichever thread asks. m_busy is tested
// when the call runs, as the dialogue may have ended in between.
void VNSmtp::abandon()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_busy)
                fail(QStringLiteral("the mail server fell silent for %1 s").arg(silentMs() / 1000));
        },
        Qt::QueuedConnection);
}

// A connection that cannot be made ends the dialogue here; otherwise the mail would stay busy with
// no reply ever to come.
bool VNSmtp::openInterface()
{
    const bool open = VNTcpInterface::openInterface();
    if (!open && m_busy && !isOpen())
        fail(QStringLiteral("cannot reach the mail server %1:%2").arg(m_host).arg(m_port));
    return open;
}

void VNSmtp::write(const QByteArray& bytes)
{
    writeBuffer(bytes.constData(), int(bytes.size()));
    transmit();
}

// Works through every complete line already received, joining lines into one reply: "250-a" and
// "250 b" reach onReply() together. The mutex is released before fail() and onReply(), because
// both can lead to closeInterface(), which locks it itself.
void VNSmtp::onClientRead()
{
    QMutexLocker locker(&m_mutex);
    while (m_socket && m_busy && m_awaiting != Awaiting::Nothing) {
        if (!m_socket->canReadLine()) {
            // Bounds what an endless line can pile up while no line end has arrived.
            if (m_socket->bytesAvailable() > MaxReplyLineBytes) {
                locker.unlock();
                fail(QStringLiteral("the mail server sent a reply line of more than %1 bytes").arg(MaxReplyLineBytes));
            }
            return;
        }
        // The 2 extra bytes leave room for "\r\n"; a result without "\n" was therefore cut off,
        // and the line is too long.
        const QByteArray line = m_socket->readLine(MaxReplyLineBytes + 2);
        if (!line.endsWith('\n')) {
            locker.unlock();
            fail(QStringLiteral("the mail server sent a reply line of more than %1 bytes").arg(MaxReplyLineBytes));
            return;
        }
        m_pendingReply += line;
        if (m_pendingReply.size() > MaxReplyBytes) {
            locker.unlock();
            fail(QStringLiteral("the mail server sent a reply of more than %1 bytes").arg(MaxReplyBytes));
            return;
        }
        // A reply ends at a line whose fourth character is a space (or that
        // has no fourth character); "250-" lines continue it.
        if (line.size() > 3 && line.at(3) == '-')
            continue;
        const QByteArray reply = m_pendingReply.trimmed();
        m_pendingReply.clear();
        // Skipping blank lines also guarantees onReply() a first character to test.
        if (reply.isEmpty())
            continue;
        m_lastActivity = m_clock.elapsed();
        locker.unlock();
        onReply(reply);
        // The loop condition is tested again under the lock, since the reply may have ended the
        // dialogue.
        locker.relock();
    }
}

// The state is set before the bytes go out, so that the reply is matched to this command. The
// reply to the message text has a time limit of its own.
void VNSmtp::command(Awaiting next, const QByteArray& line)
{
    m_awaiting = next;
    m_silenceLimitMs = next == Awaiting::Message ? MessageReplyTimeoutMs : SilenceTimeoutMs;
    ++m_step;
    write(line);
}

// Works in two passes. The first switch handles the states that treat a refusal specially or that
// end the dialogue; whatever breaks out of it meets the general refusal test, and the second
// switch then sends the next command. The reply must not be empty.
void VNSmtp::onReply(const QByteArray& reply)
{
    // 3xx is positive too: the server answers so when it wants more, as after DATA or during the
    // log-in.
    const bool positive = reply.at(0) == '2' || reply.at(0) == '3';
    // The server's words for the log: its last line, without control characters.
    QString said = QString::fromLatin1(reply.mid(reply.lastIndexOf('\n') + 1).left(200));
    for (QChar& c : said)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            c = QLatin1Char('?');

    switch (m_awaiting) {
    case Awaiting::Recipient:
        if (positive) {
            ++m_acceptedRecipients;
        } else {
            // Only a refusal for now (4xx) may end otherwise at a later try.
            if (reply.at(0) != '5')
                m_recipientsRefusedForNow = true;
            // m_recipientIndex points to the next recipient to name, so the one just answered is
            // one before it.
            VN_WARNING("Alarm mail: the server refused the recipient %s (%s)",
                       VN_CSTR(m_recipients.value(m_recipientIndex - 1)), VN_CSTR(said));
        }
        // With three recipients the index is 1, 2 and 3 as their replies come in; at 3 the list is
        // done. One accepted recipient is enough to go on to DATA.
        if (m_recipientIndex < m_recipients.size()) {
            const QString to = m_recipients.value(m_recipientIndex++);
            command(Awaiting::Recipient, envelopeCommand("RCPT TO:", to));
        } else if (m_acceptedRecipients == 0) {
            // Every recipient refused for good: no try can deliver it, and
            // the mails behind it would wait for ever.
            m_refused = !m_recipientsRefusedForNow;
            fail(QStringLiteral("the mail server refused every recipient (%1)").arg(said));
        } else {
            command(Awaiting::Data, smtpData);
        }
        return;
    case Awaiting::Message:
    case Awaiting::Data:
    case Awaiting::MailFrom:
        // Only 5xx is final here. A 4xx falls through to an ordinary failure, with m_refused still
        // false.
        if (reply.at(0) == '5') {
            // Refused for good: every try would end here, and the mails
            // behind this one would wait for ever.
            m_refused = true;
            if (m_awaiting == Awaiting::MailFrom)
                fail(QStringLiteral("the mail server refused the sender %1 (%2); check the \"from\" setting of the "
                                    "\"smtp\" file")
                         .arg(envelopeAddress(m_from), said));
            else
                fail(QStringLiteral("the mail server refused the message (%1)").arg(said));
            return;
        }
        if (m_awaiting != Awaiting::Message)
            break;
        if (!reply.startsWith("250")) {
            fail(QStringLiteral("the mail server did not take the message (%1)").arg(said));
            return;
        }
        // Set before QUIT, so a connection lost from here on still reports the mail as delivered.
        m_delivered = true;
        command(Awaiting::Quit, smtpQuit);
        return;
    // Whatever the server answers to QUIT, the dialogue is over.
    case Awaiting::Quit:
        closeInterface();
        return;
    default:
        break;
    }
    if (!positive) {
        // Only the server's words: the user name and password stay out of the log.
        const bool logIn = m_awaiting == Awaiting::Auth || m_awaiting == Awaiting::User ||
                           m_awaiting == Awaiting::Password;
        fail(QStringLiteral("the mail server refused the %1 (%2)")
                 .arg(logIn ? QStringLiteral("log-in") : QStringLiteral("dialogue"), said));
        return;
    }
    switch (m_awaiting) {
    case Awaiting::Greeting:
        // AUTH is an extension: a server offers it only after EHLO.
        command(Awaiting::Hello, (m_user.isEmpty() ? smtpHello : smtpEhlo) + ' ' +
                                     QHostInfo::localHostName().toLatin1() + "\r\n");
        break;
    case Awaiting::Hello:
        if (!m_user.isEmpty()) {
            command(Awaiting::Auth, smtpAuth);
            break;
        }
        command(Awaiting::MailFrom, envelopeCommand("MAIL FROM:", m_from));
        break;
    case Awaiting::Auth:
        command(Awaiting::User, m_user.toLatin1() + "\r\n");
        break;
    case Awaiting::User:
        command(Awaiting::Password, m_password.toLatin1() + "\r\n");
        break;
    case Awaiting::Password:
        command(Awaiting::MailFrom, envelopeCommand("MAIL FROM:", m_from));
        break;
    case Awaiting::MailFrom:
        if (m_recipients.isEmpty()) {
            fail(QStringLiteral("no recipient is configured"));
            break;
        }
        // The first recipient is named right here, so the next one to name is number 1.
        m_recipientIndex = 1;
        command(Awaiting::Recipient, envelopeCommand("RCPT TO:", m_recipients.first()));
        break;
    case Awaiting::Data:
        // m_message already ends with "\r\n", so the dot lands on its own line.
        command(Awaiting::Message, VNUTFCodec::toBytes(m_message) + ".\r\n");
        break;
    default:
        break;
    }
}

// The first reason wins; it is stored before closeInterface(), which would otherwise fill in its
// general one.
void VNSmtp::fail(const QString& reason)
{
    if (m_failure.isEmpty())
        m_failure = reason;
    closeInterface();
}

void VNSmtp::peerClosed()
{
    // While closeInterface() is running it finishes the dialogue itself, so a close noticed during
    // it is ignored.
    if (!m_busy || m_closing)
        return;
    if (!m_delivered && m_failure.isEmpty())
        m_failure = QStringLiteral("the mail server closed the connection");
    m_step = 0;
    m_awaiting = Awaiting::Nothing;
    finish();
}

// Reports each dialogue once: a second call finds m_busy false and returns. The outcome is copied
// first, because a send() that starts once m_busy is clear resets these fields.
void VNSmtp::finish()
{
    if (!m_busy)
        return;
    const bool delivered = m_delivered;
    const bool refused = !delivered && m_refused;
    const QString reason = delivered ? QString() : m_failure;
    m_awaiting = Awaiting::Nothing;
    // From here on a new send may start (from another thread).
    m_busy = false;
    emit dialogueEnded(delivered, refused, reason);
}

// Ends the connection and any dialogue still running. A close that comes before delivery, with no
// reason noted, gets a general one.
bool VNSmtp::closeInterface()
{
    m_closing = true;
    const bool open = VNTcpInterface::closeInterface();
    {
        // The connection ends now, not when the server has read the rest:
        // the next message opens a new one.
        QMutexLocker locker(&m_mutex);
        if (m_socket)
            m_socket->abort();
    }
    m_step = 0;
    m_pendingReply.clear();
    m_closing = false;
    if (m_busy && !m_delivered && m_failure.isEmpty())
        m_failure = QStringLiteral("the connection to the mail server was closed");
    // Comes last and outside the mutex: the state is already reset when listeners learn that the
    // next mail may start.
    finish();
    return open;
}

} // namespace VNModel
