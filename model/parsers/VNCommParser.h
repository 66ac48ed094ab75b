// The remote-command dispatcher: owns the instrument's remote interface (the
// wrapper "Server") and the protocol parsers, turns every received message
// into one command text (terminator and "@" address prefix stripped, messages
// for another instrument on a Daxbus line dropped), has the current parser
// answer it and writes the reply back on the same interface.
//
// Messages are answered one at a time in the order they arrived, whatever
// interface brought them. A log-in's password check (a deliberately slow
// hash) runs in a pool thread while the event loop goes on; the messages
// behind it wait their turn. A command whose work runs for minutes (a board
// or application update) is answered when that work ends; meanwhile the
// messages of other senders are answered, and those of its own sender wait
// behind it. While messages of an interface wait here, the interface is
// asked to hold its input (a TCP client is then no longer read), so what
// waits stays small. A message whose sender has gone (the client it came
// from disconnected meanwhile) is dropped before any work and not answered
// to the next one; a password checked for a sender that went meanwhile
// still counts against its address.
#pragma once

#include "VNInterface.h"
#include "VNPasswordManager.h"

#include <QHash>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <memory>

namespace VNModel {


class VNAPI;
class VNRemoteMessage;
class VNScpiParser;

enum RemoteProtocolType_t { SCPI_PROTOCOL = 0, LEGACY_PROTOCOL = 1 };

class VNCommParser : public QThread
{
    Q_OBJECT
public:
    // Makes the legacy parser in place of the built-in one (tests put their
    // own stand-ins here; null restores the built-in parser).
    using LegacyFactory = std::function<VNRemoteMessage*()>;

    // Spends the pause that follows closing the main interface (peers see it
    // closed that long before anything opens again).
    using Pause = std::function<void(int ms)>;

    static VNCommParser* getInstance();
    static void setLegacyFactory(const LegacyFactory& factory);
    // How the thread that calls this spends that pause from now on (null:
    // it sleeps, as every other thread does). The touch panel keeps its
    // event loop running meanwhile.
    static void setClosePause(const Pause& pause);

    VNCommParser();
    ~VNCommParser() override;

    VNScpiParser* getScpiParser();
    VNRemoteMessage* currentParser() const { return m_parser; }
    bool changeProtocol(int protocol);
    bool initializeCommInterface(int protocol, QHash<QString, QString>* parameters);
    VNInterface* findInterface(QHash<QString, QString>* parameters);
    bool updateCommInterface(VNAbstractInterface::InterfaceType_t type, QHash<QString, QString>* parameters);
    // Starts the thread and opens the main interface; within the pause that
    // follows a close the open waits for the pause's end (the event loop
    // going on).
    void start();
    void stop(bool wait);
    // Closes the interfaces as stop does, but nobody waits in the pause that
    // follows: the caller (the panel's remote toggle) answers at once, and an
    // open asked for meanwhile waits for the pause's end.
    void closeNow();
    void goLocal();
    void readComm();
    QString getRemoteInitial() const;
    VNInterface* mainInterface() const { return m_interface; }
    char address() const { return m_address; }

    // A command or reply as the comms debug lines show it: the values of the
    // login and password commands are masked.
    static QString maskSecrets(const QString& text);

protected:
    void run() override;

private slots:
    void onMessageAvailable(QByteArray data);
    void onConnect(bool status);

private:
    struct Pending {
        QPointer<VNInterface> wrapper;
        QByteArray data;
        quint64 connection = 0;  // the byte interface's connectionSerial() on arrival
        bool checked = false;    // a log-in password check was started (or not needed)
        // The password check run for a log-in, and the address it counts against.
        std::shared_ptr<VNPasswordManager::Check> check;
        QString peer;
    };
    void drain();
    // Whether the sender of a message has gone (its interface, or the
    // connection it came on).
    static bool senderGone(const Pending& message);
    // Asks every interface with messages waiting here to hold its input,
    // and the others to go on.
    void updateHolds();
    void handle(const Pending& message);
    // Whether the sender of a message still waits for a later reply.
    bool awaitsReply(const Pending& message) const;
    // Answers the message when the work of its command ends: reply with the
    // work's result in place of its last token.
    void replyLater(const Pending& message, const QString& reply, const QFuture<bool>& work);
    // The command text of a message; false when it gets no parse (a bare
    // terminator, a message for another instrument).
    bool commandText(VNAbstractInterface* b, const QByteArray& data, QString* text) const;
    // Starts the password check of a log-in in a pool thread; false when the
    // message is no log-in that needs one.
    bool startLoginCheck(Pending& message);
    // Who sent a message, as the log-in lockout counts peers.
    static QString peerOf(const VNAbstractInterface* b);
    void attach(VNInterface* wrapper);
    // Closes every interface; false when there is no main interface.
    bool closeInterfaces();
    void writeReply(VNAbstractInterface* b, const QString& reply);

    QPointer<VNInterface> m_interface;
    QList<QPointer<VNInterface>> m_interfaces;
    VNRemoteMessage* m_legacyParser = nullptr;
    VNScpiParser* m_scpiParser = nullptr;
    VNAPI* m_scpiApi = nullptr;  // the SCPI parser's API object, as VNAPI (null when it is none)
    VNRemoteMessage* m_parser = nullptr;
    char m_address = char(0xFF);
    QQueue<Pending> m_pending;
    QList<Pending> m_awaiting;  // commands whose reply follows their work
    QList<QPointer<VNInterface>> m_held;  // interfaces asked to hold their input
    bool m_draining = false;
    bool m_checking = false;
    QDeadlineTimer m_closedUntil{0};  // the pause after a close, while it lasts
    int m_openTurn = 0;               // a deferred open counts only for its turn

    static VNCommParser* m_instance;
};

} // namespace VNModel
