// The alarm mail client against a local SMTP server (python3-aiosmtpd) and a
// scripted one.
#include "VNInterface.h"
#include "VNSmtp.h"
#include "testmain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace VNModel;

namespace {

// Makes a mail client from definition text. The caller owns the result; an object of any other
// kind is deleted and null returned, which the tests check before going on.
VNSmtp* mailer(const QString& settings)
{
    VNAbstractInterface* made = VNAbstractInterface::getInstance("ignored", settings);
    auto* smtp = qobject_cast<VNSmtp*>(made);
    if (!smtp)
        delete made;
    return smtp;
}

// Sends one message through smtp and returns the connection it opens to
// server (null when none comes).
QTcpSocket* sendTo(QTcpServer& server, VNSmtp* smtp)
{
    // The order matters: send() is tried only once the client's thread runs, and a connection is
    // awaited only if the message was accepted. The waits keep the event loop going, which the
    // server needs to take the connection.
    if (!QTest::qWaitFor([&] { return smtp->isRunning(); }, 5000) || !smtp->send("body") ||
        !QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 5000))
        return nullptr;
    // The socket is a child of the server and goes with it, so the tests do not delete it.
    return server.nextPendingConnection();
}

} // namespace

// One test talks to a real server in another process. The others play the server line by line on a
// local port the system picks, or call encodeSubject() directly. The end of a dialogue is read
// from dialogueEnded: success first, a second flag, then the reason as text.
class tst_Smtp : public QObject
{
    Q_OBJECT
private slots:
    void dialogueWithRealServer();
    void continuationLinesAndRefusal();
    void envelopeInAngleBrackets_data();
    void envelopeInAngleBrackets();
    void endlessReplyEndsDialogue_data();
    void endlessReplyEndsDialogue();
    void encodedSubject_data();
    void encodedSubject();
};

void tst_Smtp::dialogueWithRealServer()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("mail");
    const quint16 port = vntest::freeTcpPort();
    QProcess sink;
    sink.start("/usr/bin/python3", {vntest::sourcePath("tests/model/comm/smtp_sink.py"), QString::number(port), out});
    QVERIFY(sink.waitForStarted(5000));
    QByteArray started;
    // The output may come in pieces, so it is added up over the tries. Sending before "ready"
    // could meet a port nobody listens on yet.
    QTRY_VERIFY2_WITH_TIMEOUT((started += sink.readAllStandardOutput()).contains("ready"),
                              sink.readAllStandardError().constData(), 10000);

    QScopedPointer<VNSmtp> smtp(mailer(QString("interface,SMTP\naddress,127.0.0.1\nport,%1\ntimeout,2000\n"
                                                "user,alarm\npassword,s3cret\nfrom,<unit@lab>\n"
                                                "to,<a@lab>;<b@lab>\nsubject,Alarm")
                                            .arg(port)));
    QVERIFY(smtp);
    // The name given to getInstance() is not kept: a mail client is called "Smtp" whatever was
    // asked for.
    QCOMPARE(smtp->objectName(), QString("Smtp"));
    QVERIFY(!VNAbstractInterface::getInterfaceNames().contains("Smtp"));
    QTRY_VERIFY(smtp->isRunning());
    // A line holding a single dot would end the message in SMTP, and a leading dot is taken off by
    // the receiver. These lines have to arrive unchanged all the same.
    QVERIFY(smtp->send("T1 above limit\n.\n..x\n.y"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 0, 10000);
    // The first dialogue has to be over, since send() refuses a message while one is running.
    QTRY_COMPARE_WITH_TIMEOUT(smtp->isOpen(), false, 5000);

    // A second message on a new connection.
    QVERIFY(smtp->send("second"));
    // The file is opened again at each try, because another process is writing it. Two separators
    // mean that both messages are in.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 0 && [&] {
        QFile f(out);
        f.open(QIODevice::ReadOnly);
        return f.readAll().count("----") == 2;
    }(), 10000);
    sink.closeWriteChannel();
    sink.waitForFinished(5000);

    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray mail = f.readAll();
    // Servers may hand on the recipients with or without the brackets; both forms pass.
    QVERIFY(mail.startsWith("RCPT:<a@lab>;<b@lab>\n") || mail.startsWith("RCPT:a@lab;b@lab\n"));
    // The semicolon list becomes one To line for each recipient.
    QVERIFY(mail.contains("To: <a@lab>\r\nTo: <b@lab>\r\nFrom: <unit@lab>\r\nSubject: Alarm\r\n"));
    // Line feeds have become CRLF, and the dots are those of the text passed to send().
    QVERIFY(mail.contains("T1 above limit\r\n.\r\n..x\r\n.y"));
    QVERIFY(mail.contains("\r\nMIME-Version: 1.0\r\n"));
    QVERIFY(QRegularExpression("\r\nDate: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")
                .match(QString::fromLatin1(mail))
                .hasMatch());
    // One for each message sent.
    QCOMPARE(mail.count("\r\nMessage-ID: <"), 2);
    QVERIFY(mail.contains("second"));
}

void tst_Smtp::continuationLinesAndRefusal()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QScopedPointer<VNSmtp> smtp(mailer(QString("interface,SMTP\naddress,127.0.0.1\nport,%1\ntimeout,2000\n"
                                                "user,alarm\npassword,wrong\nfrom,<unit@lab>\nto,<a@lab>")
                                            .arg(server.serverPort())));
    QVERIFY(smtp);
    // Set up before the message is sent, so that the end of the dialogue cannot be missed.
    QSignalSpy ended(smtp.data(), &VNSmtp::dialogueEnded);
    QTcpSocket* peer = sendTo(server, smtp.data());
    QVERIFY(peer);
    // Waits for one line from the client and compares its start. A failed check returns from the
    // lambda only: the test counts as failed, but the lines after the call still run.
    auto expectLine = [&](const QByteArray& start) {
        QTRY_VERIFY_WITH_TIMEOUT(peer->canReadLine(), 3000);
        const QByteArray line = peer->readLine();
        QVERIFY2(line.startsWith(start), line.constData());
    };
    peer->write("220 ready\r\n");
    expectLine("EHLO ");
    // A reply of several lines, split across segments, is one reply.
    peer->write("250-first\r\n250-AU");
    // Sends the first half off by itself; otherwise both halves could leave in one segment and the
    // split would not be tested.
    peer->flush();
    QTest::qWait(50);
    // A hyphen after the code says that more lines follow, so the client must stay silent here.
    // Only "250 last", with a space, ends the reply.
    QVERIFY(!peer->canReadLine());
    peer->write("TH LOGIN\r\n250 last\r\n");
    expectLine("AUTH LOGIN");
    // Turned down at once, not queued: there is one dialogue at a time.
    QVERIFY(!smtp->send("refused while a dialogue runs"));
    peer->write("334 VXNlcm5hbWU6\r\n");
    expectLine("YWxhcm0=");
    peer->write("334 UGFzc3dvcmQ6\r\n");
    expectLine(QByteArray("wrong").toBase64());
    peer->write("535 authentication failed\r\n");
    // Either end may notice the close first, so one of the two signs is enough.
    QTRY_VERIFY_WITH_TIMEOUT(peer->state() != QAbstractSocket::ConnectedState || !smtp->isOpen(), 3000);
    // Step 0 is the resting state from which the next message can start.
    QTRY_COMPARE(smtp->step(), 0);
    // Logged as a refused log-in, to be tried again.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(ended.at(0).at(1).toBool(), false);
    QCOMPARE(ended.at(0).at(2).toString(), QString("the mail server refused the log-in (535 authentication failed)"));
    // The next message is taken.
    QVERIFY(smtp->send("again"));
    // The accepted message opens a new connection; the refused one is not used again.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 5000);
}

// A server that follows the mail standard to the letter takes addresses in
// angle brackets only: written bare, in brackets or with a name, the
// envelope carries "<address>", the header lines the text as written.
void tst_Smtp::envelopeInAngleBrackets_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("bare") << "unit@lab" << "a@lab;b@lab";
    QTest::newRow("brackets") << "<unit@lab>" << "<a@lab>;<b@lab>";
    // Spaces around an address have to be gone from the envelope, while the header keeps them.
    QTest::newRow("names") << "Unit 3 <unit@lab>" << "Desk A <a@lab>; b@lab ";
}

void tst_Smtp::envelopeInAngleBrackets()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The port is filled in first, then both addresses in one call, so a percent sign in the first
    // could not be taken for a place marker of the second.
    QScopedPointer<VNSmtp> smtp(mailer(QString("interface,SMTP\naddress,127.0.0.1\nport,%1\ntimeout,2000\n"
                                                "from,%2\nto,%3")
                                            .arg(server.serverPort())
                                            .arg(from, to)));
    QVERIFY(smtp);
    QSignalSpy ended(smtp.data(), &VNSmtp::dialogueEnded);
    QTcpSocket* peer = sendTo(server, smtp.data());
    QVERIFY(peer);
    // Sends one server reply and checks the command it brings, so the calls below read as the
    // dialogue in order.
    auto answer = [&](const QByteArray& reply, const QByteArray& expected) {
        peer->write(reply);
        QTRY_VERIFY_WITH_TIMEOUT(peer->canReadLine(), 3000);
        const QByteArray line = peer->readLine();
        QVERIFY2(line.startsWith(expected), line.constData());
    };
    // Without a user the client greets with HELO and goes straight to the envelope; with one, as
    // in the log-in test, it sends EHLO.
    answer("220 strict\r\n", "HELO ");
    answer("250 strict\r\n", "MAIL FROM:<unit@lab>\r\n");
    answer("250 ok\r\n", "RCPT TO:<a@lab>\r\n");
    answer("250 ok\r\n", "RCPT TO:<b@lab>\r\n");
    answer("250 ok\r\n", "DATA\r\n");
    // Not through answer(), because what follows is a whole message and not one command.
    peer->write("354 go on\r\n");
    QByteArray message;
    QTRY_VERIFY_WITH_TIMEOUT((message += peer->readAll()).endsWith("\r\n.\r\n"), 3000);
    // The header is built from the text as written. In the row with names, "; b@lab " gives "To:
    // b@lab " with both spaces kept.
    QVERIFY2(message.startsWith(("To: " + to.split(';').join("\r\nTo: ") + "\r\nFrom: " + from + "\r\n").toUtf8()),
             message.constData());
    QVERIFY2(message.contains("\r\nMIME-Version: 1.0\r\n"), message.constData());
    answer("250 queued\r\n", "QUIT\r\n");
    peer->write("221 bye\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 3000);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
}

// A peer that never ends its line, or never ends its reply, is dropped at
// the cap: the dialogue ends as failed and the connection is closed.
void tst_Smtp::endlessReplyEndsDialogue_data()
{
    QTest::addColumn<QByteArray>("chunk");
    // The client waits for a line end that never comes, so the unfinished line itself has to be
    // limited.
    QTest::newRow("no line end") << QByteArray(8192, 'x');
    // 800 lines of 10 bytes, each complete and valid, but the hyphen announces yet another one.
    // Here the reply as a whole has to be limited.
    QTest::newRow("endless continuation") << QByteArray("250-more\r\n").repeated(800);
}

void tst_Smtp::endlessReplyEndsDialogue()
{
    QFETCH(QByteArray, chunk);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QScopedPointer<VNSmtp> smtp(mailer(QString("interface,SMTP\naddress,127.0.0.1\nport,%1\ntimeout,2000\n"
                                                "from,<unit@lab>\nto,<a@lab>")
                                            .arg(server.serverPort())));
    QVERIFY(smtp);
    QSignalSpy ended(smtp.data(), &VNSmtp::dialogueEnded);
    QTcpSocket* peer = sendTo(server, smtp.data());
    QVERIFY(peer);
    // Far more than any cap, written as long as the client listens.
    qint64 sent = 0;
    // Stops as soon as the client hangs up or reports the end; 2000 rounds are the bound for a
    // client that never does.
    for (int i = 0; i < 2000 && peer->state() == QAbstractSocket::ConnectedState && ended.isEmpty(); ++i) {
        sent += peer->write(chunk);
        peer->waitForBytesWritten(50);
        // Lets waiting events be handled between chunks, so that the loop's conditions can change.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QVERIFY2(ended.at(0).at(2).toString().contains("more than"), qPrintable(ended.at(0).at(2).toString()));
    QVERIFY(sent < 16 * 1024 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 5000);
    // Free for the next message.
    QVERIFY(!smtp->isBusy());
}

void tst_Smtp::encodedSubject_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("encoded");
    QTest::newRow("plain") << QString("Alarm on unit 3") << false;
    QTest::newRow("umlaut and ohm") << QString::fromUtf8("K\xc3\xbchlung \xce\xa9 Alarm") << true;
    // 60 characters of two bytes each are 120 bytes, or 160 in base64. That is too long for one
    // encoded word, so the header has to be folded.
    QTest::newRow("long, folded") << QString::fromUtf8("\xc3\xa9").repeated(60) << true;
}

void tst_Smtp::encodedSubject()
{
    QFETCH(QString, subject);
    QFETCH(bool, encoded);
    const QString header = VNSmtp::encodeSubject(subject);
    // Plain ASCII goes out as it is, without any encoding.
    if (!encoded) {
        QCOMPARE(header, subject);
        return;
    }
    QString decoded;
    // Each folded line begins with a space, which is part of the separator and not of the word.
    for (const QString& word : header.split("\n ")) {
        // 75 characters is the limit the mail standard sets for one encoded word.
        QVERIFY(word.size() <= 75);
        QVERIFY2(word.startsWith("=?UTF-8?B?") && word.endsWith("?="), qPrintable(word));
        for (QChar c : word)
            QVERIFY(c.unicode() < 0x7f);
        // The opening mark takes 10 characters and the closing one 2, hence 10 and size - 12. Each
        // word is decoded alone, so a character split between two words would come out damaged and
        // fail the comparison.
        decoded += QString::fromUtf8(QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1()));
    }
    QCOMPARE(decoded, subject);
}

VN_TEST(tst_Smtp)
#include "tst_Smtp.moc"
