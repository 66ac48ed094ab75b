#include "VNSmtp.h"

#include "VNUTFCodec.h"

#include <QHostInfo>
#include <QMutexLocker>

namespace VNModel {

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
    m_lastReply.start();
}

VNSmtp::~VNSmtp() = default;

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
    if (table.contains(QStringLiteral("to")))
        m_recipients = table.value(QStringLiteral("to")).split(QLatin1Char(';'));
    if (table.contains(QStringLiteral("subject")))
        m_subject = table.value(QStringLiteral("subject"));
    VNTcpInterface::configureInterface(parameters, bPtr);
}

bool VNSmtp::send(const QString& body)
{
    const int s = m_step;
    if (m_busy || (s >= 1 && s <= 8)) {
        if (m_lastReply.elapsed() < SilenceTimeoutMs)
            return false;
        requestCloseInterface(0);  // a dialogue that went silent
    }
    QString message;
    for (const QString& to : std::as_const(m_recipients))
        message += QStringLiteral("To: ") + to + QLatin1Char('\n');
    message += QStringLiteral("From: ") + m_from + QLatin1Char('\n');
    message += QStringLiteral("Subject: ") + m_subject + QLatin1Char('\n');
    message += QStringLiteral("MIME-Version: 1.0;\n\n");
    message += body;
    message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Dot-stuffing: every line that starts with "." gets one more.
    QStringList lines = message.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')))
            line.prepend(QLatin1Char('.'));
    m_message = lines.join(QLatin1String("\r\n"));
    if (!m_message.endsWith(QLatin1String("\r\n")))
        m_message += QLatin1String("\r\n");
    m_recipientIndex = 0;
    m_pendingReply.clear();
    m_lastReply.restart();
    m_step = 0;
    m_busy = true;
    requestOpenInterface(0);
    return true;
}

void VNSmtp::write(const QByteArray& bytes)
{
    writeBuffer(bytes.constData(), int(bytes.size()));
    transmit();
}

void VNSmtp::onClientRead()
{
    QMutexLocker locker(&m_mutex);
    if (!m_socket)
        return;
    while (m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine();
        m_pendingReply += line;
        // A reply ends at a line whose fourth character is a space (or that
        // has no fourth character); "250-" lines continue it.
        if (line.size() > 3 && line.at(3) == '-')
            continue;
        const QByteArray reply = m_pendingReply.trimmed();
        m_pendingReply.clear();
        if (reply.isEmpty())
            continue;
        m_lastReply.restart();
        if (reply.at(0) != '2' && reply.at(0) != '3') {
            locker.unlock();
            closeInterface();  // refused: the message is dropped
            return;
        }
        runStep();
    }
}

void VNSmtp::runStep()
{
    int s = m_step++;
    if (s == 1 && m_user.isEmpty()) {
        m_step = 5;
        s = 4;
    }
    switch (s) {
    case 0:
        // AUTH is an extension: a server offers it only after EHLO.
        write((m_user.isEmpty() ? smtpHello : smtpEhlo) + ' ' + QHostInfo::localHostName().toLatin1() + "\r\n");
        break;
    case 1:
        write(smtpAuth);
        break;
    case 2:
        write(m_user.toLatin1() + "\r\n");
        break;
    case 3:
        write(m_password.toLatin1() + "\r\n");
        break;
    case 4:
        write(VNUTFCodec::toBytes(QStringLiteral("MAIL FROM: ") + m_from) + "\r\n");
        break;
    case 5:
        write(VNUTFCodec::toBytes(QStringLiteral("RCPT TO: ") + m_recipients.value(m_recipientIndex)) + "\r\n");
        ++m_recipientIndex;
        if (m_recipientIndex < m_recipients.size())
            --m_step;
        break;
    case 6:
        write(smtpData);
        break;
    case 7:
        write(VNUTFCodec::toBytes(m_message) + ".\r\n");
        break;
    case 8:
        write(smtpQuit);
        break;
    default:
        closeInterface();
        break;
    }
}

bool VNSmtp::closeInterface()
{
    m_step = 0;
    m_busy = false;
    m_pendingReply.clear();
    return VNTcpInterface::closeInterface();
}

} // namespace VNModel
