/*
 * Received bytes enter through onMessageAvailable, which queues them with the connection serial of
 * that moment; drain picks the next message that may be worked, and handle decodes, parses and
 * answers it. Two kinds of work leave this path, the password hash begun by startLoginCheck and
 * the long commands passed to replyLater, and both come back through a future watcher whose
 * finished handler calls drain again. The queue and its flags have no lock, so they rely on these
 * slots running in the thread this object belongs to. Opening and closing are tied together by
 * m_openTurn and m_closedUntil. Nothing is parsed until changeProtocol has chosen a parser.
 */
#include "VNCommParser.h"

#include "VNAPI.h"
#include "VNAPIManager.h"
#include "VNDebug.h"
#include "VNInterface.h"
#include "MutexTryLocker.h"
#include "VNPasswordManager.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent>

#include <memory>

namespace VNModel {

VNCommParser* VNCommParser::m_instance = nullptr;

namespace {

VNCommParser::LegacyFactory& legacyFactory()
{
    // Built on first use, so a factory can be set before any parser object exists.
    static VNCommParser::LegacyFactory f;
    return f;
}

const QString SERVER_NAME = QStringLiteral("Server");

// After the main interface is closed, peers see it closed this long.
constexpr int CLOSE_PAUSE_MS = 1000;

// One pause function for the whole process, with the thread that set it. The lock covers both
// fields, as closing may happen in a different thread from setting; thread is only compared, never
// followed.
struct ClosePause {
    QMutex lock;
    VNCommParser::Pause pause;
    QThread* thread = nullptr;
};

ClosePause& closePause()
{
    static ClosePause p;
    return p;
}

void pauseAfterClose()
{
    // Copied under the lock but called after its release: a pause that runs an event loop may
    // reach setClosePause again, which would deadlock on this non-recursive mutex.
    VNCommParser::Pause pause;
    {
        ClosePause& p = closePause();
        QMutexLocker locker(&p.lock);
        if (p.thread == QThread::currentThread())
            pause = p.pause;
    }
    if (pause)
        pause(CLOSE_PAUSE_MS);
    else
        QThread::msleep(CLOSE_PAUSE_MS);
}

// Whether a message may be a log-in ("SET:SYS:USER:<level>:<password>"
// after an address prefix): told from its bytes, before any decoding, as
// nearly every message is none.
bool mayBeLogin(const QByteArray& data)
{
    static const QByteArray start = QByteArrayLiteral("SET:SYS:USER:");
    // With "@1SET:SYS:USER:" the comparison starts at index 2. The size test comes first to keep
    // sliced in range: a lone "@" has size 1, not above 2, and is no log-in.
    const qsizetype at = data.startsWith('@') ? 2 : 0;
    return data.size() > at && QByteArrayView(data).sliced(at).startsWith(QByteArrayView(start));
}

} // namespace

VNCommParser* VNCommParser::getInstance()
{
    // Made without a lock, so the first call must not race with another. The destructor clears the
    // pointer, and a later call then makes a new object.
    if (!m_instance)
        m_instance = new VNCommParser;
    return m_instance;
}

void VNCommParser::setClosePause(const Pause& pause)
{
    // There is a single slot: a second thread's call replaces the first one's function, and null
    // from whichever thread clears it.
    ClosePause& p = closePause();
    QMutexLocker locker(&p.lock);
    p.pause = pause;
    p.thread = pause ? QThread::currentThread() : nullptr;
}

void VNCommParser::setLegacyFactory(const LegacyFactory& factory)
{
    // Read when changeProtocol first needs a legacy parser; one that was already made stays in
    // use.
    legacyFactory() = factory;
}

VNCommParser::VNCommParser() = default;

VNCommParser::~VNCommParser()
{
    // The thread's event loop is ended before the objects are deleted. The interfaces are held by
    // QPointer, so one deleted elsewhere is null here and its delete does nothing.
    if (isRunning()) {
        quit();
        wait(3000);
    }
    for (const QPointer<VNInterface>& w : std::as_const(m_interfaces))
        delete w.data();
    delete m_interface.data();
    delete m_scpiParser;
    delete m_legacyParser;
    if (m_instance == this)
        m_instance = nullptr;
}

VNScpiParser* VNCommParser::getScpiParser()
{
    if (!m_scpiParser) {
        // Made once and kept until the destructor, so a switch to the legacy protocol and back
        // finds the same parser object.
        m_scpiParser = new VNScpiParser(static_cast<VNInterface*>(nullptr), QString(), SCPI_TOKEN_SEPARATOR);
        m_scpiApi = dynamic_cast<VNAPI*>(m_scpiParser->api());
    }
    return m_scpiParser;
}

bool VNCommParser::changeProtocol(int protocol)
{
    // Any value but LEGACY_PROTOCOL selects SCPI. Messages still queued are not dropped: handle
    // reads m_parser when their turn comes, so the new parser answers them.
    const bool legacy = protocol == LEGACY_PROTOCOL;
    if (legacy) {
        if (!m_legacyParser)
            m_legacyParser = legacyFactory() ? legacyFactory()() : VNAPI::createRemoteMessager(LEGACY_PARSER);
        m_parser = m_legacyParser;
    } else {
        m_parser = getScpiParser();
    }
    QList<VNInterface*> all;
    for (const QPointer<VNInterface>& w : std::as_const(m_interfaces))
        if (w)
            all << w.data();
    if (m_interface)
        all << m_interface.data();
    for (VNInterface* w : all) {
        if (VNAbstractInterface* b = w->interface()) {
            b->setDaxbus(!legacy);
            b->clear();
        }
    }
    return true;
}

void VNCommParser::attach(VNInterface* wrapper)
{
    // Unique connections: a wrapper attached twice still queues each message once.
    connect(wrapper, &VNInterface::onRead, this, &VNCommParser::onMessageAvailable, Qt::UniqueConnection);
    connect(wrapper, &VNInterface::onConnect, this, &VNCommParser::onConnect, Qt::UniqueConnection);
}

bool VNCommParser::initializeCommInterface(int protocol, QHash<QString, QString>* parameters)
{
    changeProtocol(protocol);
    const QString address = parameters ? parameters->value(QStringLiteral("address"), QStringLiteral("0"))
                                       : QStringLiteral("0");
    // Only the first character counts: "12" gives '1', and a missing or empty address gives '0'.
    m_address = address.isEmpty() ? '0' : char(address.at(0).toLatin1());
    // Messages still queued from the old wrapper lose their QPointer here, so senderGone reports
    // them and drain drops them.
    delete m_interface.data();
    m_interface = VNInterface::getInstance(SERVER_NAME, parameters);
    if (!m_interface) {
        VN_WARNING("Unable to create interface");
        return false;
    }
    attach(m_interface);
    return m_interface->requestOpenInterface();
}

VNInterface* VNCommParser::findInterface(QHash<QString, QString>* parameters)
{
    const QString type = parameters ? parameters->value(QStringLiteral("type")) : QString();
    // An interface is reused by its type name alone: the first match gets the new parameters and
    // is returned, and no second one is made for it.
    for (const QPointer<VNInterface>& w : std::as_const(m_interfaces)) {
        if (w && w->interface() && w->interface()->typeName() == type) {
            bool ok = true;
            emit w->configureInterfaceSignal(parameters, &ok);
            return w;
        }
    }
    // Named by the list's size, "Server0", then "Server1". Entries are not removed from the list,
    // even when their wrapper has gone, so a number is not given twice.
    VNInterface* made = VNInterface::getInstance(SERVER_NAME + QString::number(m_interfaces.size()), parameters);
    attach(made);
    m_interfaces << made;
    return made;
}

bool VNCommParser::updateCommInterface(VNAbstractInterface::InterfaceType_t type, QHash<QString, QString>* parameters)
{
    // True also means there was nothing to do: no main interface, or one of another type. A
    // wrapper without a byte interface counts as type 0.
    if (!m_interface)
        return true;
    const int current = m_interface->interface() ? m_interface->interface()->interfaceType() : 0;
    if (current != type)
        return true;
    // The answer comes back through the pointer, so it counts only if the slot runs before emit
    // returns; with no slot writing it, ok stays true.
    bool ok = true;
    emit m_interface->configureInterfaceSignal(parameters, &ok);
    return ok;
}

void VNCommParser::start()
{
    QThread::start(QThread::InheritPriority);
    // Each start and each close takes a new turn number. Example: closeNow, then start 300 ms
    // later, leaves about 700 ms on the timer; a close before it fires raises m_openTurn, and the
    // timer finds its own turn outdated and opens nothing.
    const int turn = ++m_openTurn;
    const qint64 wait = m_closedUntil.remainingTime();
    if (wait <= 0) {
        if (m_interface)
            m_interface->requestOpenInterface();
        return;
    }
    // Peers see the interface closed for the whole pause; a close meanwhile
    // cancels this open.
    QTimer::singleShot(int(wait), this, [this, turn] {
        if (turn == m_openTurn && m_interface)
            m_interface->requestOpenInterface();
    });
}

void VNCommParser::run()
{
    // The interfaces belong to the main thread, which replaces them at any
    // time (the settings screen); start() has asked for the open there, so
    // this thread never reads them.
    exec();
}

bool VNCommParser::closeInterfaces()
{
    // Outdates an open that start may have left on a timer. The wrappers themselves stay and can
    // be opened again; only their byte interfaces are closed.
    ++m_openTurn;
    for (const QPointer<VNInterface>& w : std::as_const(m_interfaces))
        if (w && w->interface())
            w->interface()->closeInterface();
    if (!m_interface)
        return false;
    if (m_interface->interface())
        m_interface->interface()->closeInterface();
    return true;
}

void VNCommParser::closeNow()
{
    // Only the end of the pause is noted; start reads it through remainingTime. Without a main
    // interface no pause begins.
    if (closeInterfaces())
        m_closedUntil = QDeadlineTimer(CLOSE_PAUSE_MS);
}

void VNCommParser::stop(bool waitForThread)
{
    if (closeInterfaces()) {
        pauseAfterClose();
        // The whole pause is spent, an earlier one with it.
        m_closedUntil = QDeadlineTimer(0);
    }
    if (waitForThread) {
        quit();
        wait(3000);
    }
}

void VNCommParser::goLocal()
{
    // The thread keeps running, only the main wrapper is deleted, and the further interfaces stay
    // in their list, closed. From then on getRemoteInitial answers "L".
    stop(false);
    delete m_interface.data();
    m_interface = nullptr;
}

void VNCommParser::readComm()
{
    if (m_interface && m_interface->interface())
        m_interface->interface()->receive(0);
}

QString VNCommParser::getRemoteInitial() const
{
    // Indexed by interfaceType, so the order matters: 1 gives "E", 7 gives "VC", and 11 gives "E"
    // again. Type 0 and those from 12 up fall back to "L" below.
    static const QStringList letters = {QString(),          QStringLiteral("E"),  QStringLiteral("C"),
                                        QStringLiteral("S"), QStringLiteral("D"),  QStringLiteral("U"),
                                        QStringLiteral("G"), QStringLiteral("VC"), QStringLiteral("VR"),
                                        QStringLiteral("VU"), QStringLiteral("VG"), QStringLiteral("E")};
    if (!m_interface || !m_interface->interface())
        return QStringLiteral("L");
    const int kind = m_interface->interface()->interfaceType();
    if (kind < 1 || kind >= letters.size())
        return QStringLiteral("L");
    return letters.at(kind);
}

QString VNCommParser::maskSecrets(const QString& text)
{
    // The token after SYS:USER:<level> and after SYS:PASS is a password.
    static const QRegularExpression login(QStringLiteral("(SYS:USER:[^:]*:)[^:]*"));
    static const QRegularExpression password(QStringLiteral("(SYS:PASS:)[^:]*"));
    // "SET:SYS:USER:ENG:abc" becomes "SET:SYS:USER:ENG:***". Without a colon after the level there
    // is no match, and the text stays as it is.
    QString masked = text;
    masked.replace(login, QStringLiteral("\\1***"));
    masked.replace(password, QStringLiteral("\\1***"));
    return masked;
}

void VNCommParser::writeReply(VNAbstractInterface* b, const QString& reply)
{
    if (!b)
        return;
    // The whole encoded reply and then the terminator: a character that
    // encodes to several bytes must not cost the terminator.
    QByteArray bytes = VNUTFCodec::toBytes(reply);
    // An empty reply sends the terminator alone, which is how handle answers an empty legacy
    // message.
    bytes += b->eol();
    b->writeBuffer(bytes.constData(), int(bytes.size()));
}

void VNCommParser::onMessageAvailable(QByteArray data)
{
    // The wrapper is known only from sender(), so this works as a slot and does nothing when
    // called directly.
    auto* w = qobject_cast<VNInterface*>(sender());
    if (!w)
        return;
    VNAbstractInterface* b = w->interface();
    Pending message;
    message.wrapper = w;
    message.data = data;
    // Stamped on arrival, as another client may be on the interface by the time the message is
    // worked.
    message.connection = b ? b->connectionSerial() : 0;
    m_pending.enqueue(std::move(message));
    drain();
}

void VNCommParser::drain()
{
    // A handler that turns the event loop over finds the queue being worked.
    if (!m_draining && !m_checking) {
        m_draining = true;
        while (!m_checking) {
            // Finds the first message that may be worked. Example: the queue holds A1, A2, B1
            // while a long command of A is in m_awaiting; next moves to 2, B1 is handled, and A1
            // and A2 keep their places.
            int next = 0;
            while (next < m_pending.size()) {
                const Pending& message = m_pending.at(next);
                // A message with a password check stays even if its sender has gone, since handle
                // must still count the result.
                if (!message.check && senderGone(message)) {
                    m_pending.removeAt(next);  // nobody waits for it: no work at all
                    continue;
                }
                if (!awaitsReply(message))
                    break;
                ++next;
            }
            if (next == m_pending.size())
                break;
            // Once a check has started, the message stays queued and the loop ends. The watcher
            // calls drain again, and the message, now marked checked, goes on to handle.
            if (!m_pending[next].checked && startLoginCheck(m_pending[next]))
                break;
            // Taken out before it is worked, as the handler may turn the event loop over and
            // change the queue.
            handle(m_pending.takeAt(next));
        }
        m_draining = false;
    }
    updateHolds();
}

bool VNCommParser::senderGone(const Pending& message)
{
    VNInterface* w = message.wrapper.data();
    VNAbstractInterface* b = w ? w->interface() : nullptr;
    // A message stamped with serial 4 is orphaned once the interface reports 5. A wrapper that
    // lives but has no byte interface does not count as gone.
    return !w || (b && b->connectionSerial() != message.connection);
}

void VNCommParser::updateHolds()
{
    // The usual case when idle: nothing waits and nothing is held, so no interface needs to be
    // told.
    if (m_held.isEmpty() && m_pending.isEmpty() && m_awaiting.isEmpty())
        return;
    QList<QPointer<VNInterface>> waiting;
    const auto note = [&waiting](const Pending& message) {
        // Messages of a departed client cause no hold; otherwise the next client on that interface
        // would go unread because of them.
        if (!senderGone(message) && !waiting.contains(message.wrapper))
            waiting << message.wrapper;
    };
    for (const Pending& message : std::as_const(m_pending))
        note(message);
    for (const Pending& message : std::as_const(m_awaiting))
        note(message);
    for (const QPointer<VNInterface>& w : std::as_const(m_held))
        if (w && w->interface() && !waiting.contains(w))
            w->interface()->holdInput(false);
    // Asked again each time: the client behind an interface may have changed.
    for (const QPointer<VNInterface>& w : std::as_const(waiting))
        if (w->interface())
            w->interface()->holdInput(true);
    m_held = waiting;
}

bool VNCommParser::awaitsReply(const Pending& message) const
{
    for (const Pending& a : m_awaiting)
        if (a.wrapper == message.wrapper && a.connection == message.connection)
            return true;
    return false;
}

void VNCommParser::replyLater(const Pending& message, const QString& reply, const QFuture<bool>& work)
{
    // The handler answered "VALID" for now.
    const QString prefix = reply.endsWith(SCPI_VALID_TOKEN) ? reply.chopped(SCPI_VALID_TOKEN.size()) : reply + SCPI_TOKEN_SEPARATOR;
    m_awaiting.append(message);
    auto* watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture, so work that has already ended is still reported. The message is
    // captured by value, as its queue entry is gone by then.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, message, prefix] {
        watcher->deleteLater();
        const QString answer = prefix + (watcher->result() ? SCPI_VALID_TOKEN : SCPI_INVALID_TOKEN);
        // The first match is the right one: drain holds back a sender's later messages, so a
        // connection has at most one entry here.
        for (int i = 0; i < m_awaiting.size(); ++i)
            if (m_awaiting.at(i).wrapper == message.wrapper && m_awaiting.at(i).connection == message.connection) {
                m_awaiting.removeAt(i);
                break;
            }
        VNInterface* w = message.wrapper.data();
        VNAbstractInterface* b = w ? w->interface() : nullptr;
        if (b && b->connectionSerial() == message.connection) {
            VN_DEBUG(DBG_COMMS, "Replied: %s", VN_CSTR(answer));
            writeReply(b, answer);
        } else {
            qInfo("[%s:%s] %s: its sender has gone", __FILE__, "replyLater", qPrintable(answer));
        }
        // The entry is gone, so this sender's waiting messages may now be worked.
        drain();
    });
    watcher->setFuture(work);
}

bool VNCommParser::commandText(VNAbstractInterface* b, const QByteArray& data, QString* text) const
{
    const int n = int(data.size());
    const bool legacy = m_parser && m_parser == m_legacyParser;
    // Also keeps the reads at n - 2 and at index 1 below in range.
    if (n <= 1)
        return false;
    // "AB\r\n" loses two bytes and "AB\n" one; the legacy protocol always loses exactly one, so a
    // '\r' before it stays in the text.
    const int t = (!legacy && data.at(n - 2) == '\r') ? 2 : 1;
    // Decoded in place: the command's bytes are not copied out first.
    if (data.at(0) == '@') {
        // A zero address byte is accepted whatever m_address is. On the other interface types the
        // address is skipped without being compared.
        if (data.at(1) != 0 && data.at(1) != m_address && b &&
            b->typeName() == VNAbstractInterface::InterfaceTypes.at(4))
            return false;  // for another instrument on the shared line
        *text = VNUTFCodec::fromBytes(data.constData() + 2, qMax(0, n - 2 - t));
    } else {
        *text = VNUTFCodec::fromBytes(data.constData(), n - t);
    }
    return true;
}

QString VNCommParser::peerOf(const VNAbstractInterface* b)
{
    // A TCP client by its address; a serial or GPIB line as a whole.
    if (!b)
        return QStringLiteral("");
    const QString peer = b->peerName();
    return peer.isEmpty() ? b->typeName() : peer;
}

bool VNCommParser::startLoginCheck(Pending& message)
{
    // Set before the tests, so the message is examined once whatever they find. The tests run from
    // cheap to dear, and each false sends the message straight on to handle.
    message.checked = true;
    if (!m_scpiParser || m_parser != m_scpiParser || !message.wrapper)
        return false;
    if (!mayBeLogin(message.data))
        return false;
    VNAbstractInterface* b = message.wrapper->interface();
    QString text;
    if (!commandText(b, message.data, &text))
        return false;
    // "SET:SYS:USER:<level>:<password>"
    const QStringList tokens = text.split(SCPI_TOKEN_SEPARATOR);
    if (tokens.size() < 5 || tokens.at(0) != QLatin1String("SET") || tokens.at(1) != QLatin1String("SYS") ||
        tokens.at(2) != QLatin1String("USER") || tokens.at(4).isEmpty())
        return false;
    // The position in M_userLevels serves as the VNUserLevel_t value.
    const int level = VNPasswordManager::M_userLevels.indexOf(tokens.at(3));
    if (level < 0)
        return false;
    // The hash is dear: only for a sender that is still there (a client
    // that reset its connection is let go here, and its message dropped).
    if (b && (b->connectionSerial() != message.connection || !b->peerPresent()))
        return false;
    VNAPI* api = m_scpiApi;
    // loginRefusedNow takes no peer, so the peer has to be set before it is asked.
    const QString peer = peerOf(b);
    if (api)
        api->setLoginPeer(peer);
    if (api && api->loginRefusedNow())
        return false;  // refused unchecked: nothing to hash
    VNPasswordManager* passwords = VNPasswordManager::getInstance();
    // Shared between the queued message and the pool thread. The stored hash is copied into it
    // here, so the pool thread does not touch the password table.
    auto check = std::make_shared<VNPasswordManager::Check>(
        passwords->prepareCheck(tokens.at(4), static_cast<VNUserLevel_t>(level)));
    if (check->stored.isEmpty())
        return false;
    // Counted against this address whether or not its sender is still
    // there for the reply.
    message.check = check;
    message.peer = peer;
    // From here drain starts no message until the watcher has finished, which keeps the order of
    // arrival.
    m_checking = true;
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, check] {
        watcher->deleteLater();
        // Must come before drain: the log-in handled there can then use this result instead of
        // hashing a second time.
        VNPasswordManager::getInstance()->acceptCheck(*check);
        m_checking = false;
        drain();
    });
    watcher->setFuture(QtConcurrent::run([check] { VNPasswordManager::runCheck(*check); }));
    return true;
}

void VNCommParser::handle(const Pending& message)
{
    if (senderGone(message)) {
        // The reply is nobody's; a password checked for it still counts.
        if (message.check && m_scpiApi)
            m_scpiApi->countLogin(message.peer, message.check->matches);
        return;
    }
    VNInterface* w = message.wrapper.data();
    VNAbstractInterface* b = w->interface();
    const QByteArray& data = message.data;
    const int n = int(data.size());
    const bool legacy = m_parser && m_parser == m_legacyParser;
    // A bare terminator gets one back in the legacy protocol and silence in SCPI.
    if (n <= 1) {
        if (legacy && n == 1)
            writeReply(b, QString());
        return;
    }
    if (data.at(0) == '@')
        VN_DEBUG(DBG_COMMS, "DaxBus %d  %d", int(static_cast<unsigned char>(m_address)),
                 int(static_cast<unsigned char>(data.at(1))));
    QString text;
    if (!commandText(b, data, &text))
        return;
    VN_DEBUG(DBG_COMMS, "Received: %s", VN_CSTR(maskSecrets(text)));
    if (!m_parser)
        return;
    const int access = b && b->isSlave() ? 1 : 3;
    VNAPI* api = m_parser == m_scpiParser ? m_scpiApi : nullptr;
    if (api) {
        api->setLoginPeer(peerOf(b));
        // Deferring is on for this one parse only, since the code below is what collects the
        // deferred work. With the legacy parser api is null and nothing is deferred.
        api->setDeferReplies(true);
    }
    QString reply;
    {
        VNThreadWork work("a remote command");
        reply = m_parser->parse(text, access);
    }
    if (api) {
        api->setDeferReplies(false);
        if (api->hasDeferred()) {
            QFuture<bool> work;
            api->takeDeferred(&work);
            replyLater(message, reply, work);
            // The message now sits in m_awaiting, and drain goes on with other senders.
            return;
        }
    }
    // A command without a reply sends nothing, except a legacy message with empty text, such as
    // "@1" and its terminator.
    if (reply.isEmpty() && !(legacy && text.isEmpty()))
        return;
    VN_DEBUG(DBG_COMMS, "Replied: %s", VN_CSTR(maskSecrets(reply)));
    writeReply(b, reply);
}

void VNCommParser::onConnect(bool status)
{
    // The legacy session (its unlock and its panel lock) belongs to the
    // line: it ends when a serial line hangs up or is closed. A TCP client
    // that connects and closes for every command (as legacy programs do)
    // keeps it, as the protocol has it.
    auto* wrapper = qobject_cast<VNInterface*>(sender());
    const VNAbstractInterface* b = wrapper ? wrapper->interface() : nullptr;
    // Without a wrapper or byte interface the kind is -1, which counts as no serial line.
    const int kind = b ? b->type() : -1;
    const bool serial = kind == 3 || kind == 4 || kind == 5;
    if (m_legacyParser && serial && !status)
        m_legacyParser->resetSession();
    if (!m_scpiParser)
        return;
    // Done on connect and disconnect alike, so a user level gained by one client does not pass to
    // the next.
    if (VNAPIManager* api = m_scpiParser->api())
        api->setUserLevel(NORM);
    m_scpiParser->resetAllDevicesShortFormGetInfo();
}

} // namespace VNModel
