// Stored command sequences: lists of remote commands, each sent after a delay
// to a named remote interface or, without one, to the program's own SCPI
// parser. A command "?COMMAND?EXPECTED" also verifies the reply.
//
// File format (bytes, records one after the other):
//   {IFACE:SECONDS}   optional header: the interface by name ("DELAY" keeps
//                     the current one) and the wait in seconds before the
//                     record's command; without a header 1 ms
//   COMMAND + terminator
// The terminator is "\r\n" until an interface is selected, then the
// interface's own (an interface without one keeps the previous terminator;
// a header that selects no interface returns to "\r\n"). The last record
// may lack its terminator. A header without ":" or "}" ends the run.
//
// Expected replies: "[A;B]" accepts a segment that is A or B, "]A;B[" one
// that is neither, "[{LOW,HIGH}]" a number with optional units in the range
// (reversed: outside it). A "?" record sent to an interface is verified
// against the first reply that arrives after the send, within the
// interface's time-out; the next record waits for that check. A failed
// verification is reported (onError and a warning) and the run goes on.
//
// Commands for the own parser run at the level of whoever started the
// sequence. Everything runs in the thread that owns the sequences (the GUI
// thread).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace VNModel {
class VNInterface;
class VNRemoteMessage;
}

class VNCommandSequence : public QTimer
{
    Q_OBJECT

public:
    explicit VNCommandSequence(QObject* parent = nullptr);
    ~VNCommandSequence() override;

    // One sequence per file of the directory (hidden files included,
    // symbolic links excluded), registered under its file name.
    static void loadCommands(const QString& directory);
    // Runs the named sequence with commands at the given user level; false
    // when no sequence bears the name.
    static bool execute(const QString& name, int level = 3);
    static VNCommandSequence* getSequence(const QString& name);
    static QStringList getNames();
    // The parser of commands without an interface (the program's SCPI
    // parser when none is set).
    static void setParser(VNModel::VNRemoteMessage* parser);

    void loadFile(const QString& path);
    void saveFile(const QString& path);
    // Appends a record: header and the command (with its terminator).
    void addCommand(VNModel::VNInterface* interface, const QString& command, double seconds);
    void setInterface(VNModel::VNInterface* interface);
    VNModel::VNInterface* getInterface() const;

    QByteArray getContent() const { return m_content; }
    void setContent(const QByteArray& content) { m_content = content; }
    QByteArray getLastReply() const { return m_lastReply; }
    QByteArray getTerminator() const { return m_terminator; }
    bool isRunning() const { return m_running; }

    // One range or option group against a reply segment.
    static bool checkOptions(const QByteArray& options, const QByteArray& segment, bool member);

signals:
    void onWrite(QByteArray command);
    void onError(QString command, QString response);
    // The run reached the end of the content, or stopped at a bad header.
    void finished();

public slots:
    void run();
    void run(int level);
    void onTimeout();
    void onRead(QByteArray data);

private slots:
    void onReplyTimeout();

private:
    // Schedules the record at the cursor.
    void delay();
    void finish(bool stopped);
    void writeCommand(const QByteArray& command);
    // True when the last reply matches expected.
    bool verifyResponse(const QByteArray& expected);

    QPointer<VNModel::VNInterface> m_interface;
    QByteArray m_content;
    QByteArray m_lastReply;
    QString m_fileName;
    QByteArray m_terminator;
    int m_cursor = 0;
    int m_level = 3;
    bool m_running = false;
    // A "?" record sent to an interface waits here for its reply.
    QByteArray m_expected;
    QTimer m_replyTimer;

    static QMap<QString, QPointer<VNCommandSequence>> ms_commands;
    static QPointer<VNModel::VNRemoteMessage> ms_pParser;
};
