/*
 * Moves bytes between a device and the program through two buffers. Outgoing bytes queue in
 * m_output until transmit. Incoming ones gather in m_input, where receive is expected to put them,
 * and readyRead cuts them into messages at the terminator m_eol and hands them to the owner. The
 * queries share these buffers: they hold m_mutex throughout and raise m_queryActive so that
 * readyRead leaves their reply alone. configureInterface has to supply m_eol before input can be
 * cut. In a threaded interface the open and close requests only set a flag, which flush acts on in
 * the interface's own thread.
 */
#include "VNAbstractInterface.h"

#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNInterface.h"
#include "VNTimerThread.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace VNModel {

// The position of a name is its kind number, and the code below compares against the bare numbers
// 3, 4 and 5 ("RS232", "Daxbus", "USB"). Inserting or reordering names shifts those meanings; a
// new kind belongs at the end.
const QStringList VNAbstractInterface::InterfaceTypes = {
    QStringLiteral("Local"),       QStringLiteral("tcp server"),  QStringLiteral("tcp client"),
    QStringLiteral("RS232"),       QStringLiteral("Daxbus"),      QStringLiteral("USB"),
    QStringLiteral("GPIB"),        QStringLiteral("VISA::TCP"),   QStringLiteral("VISA::RS232"),
    QStringLiteral("VISA::USB"),   QStringLiteral("VISA::GPIB"),  QStringLiteral("Ethernet"),
    QStringLiteral("SMTP")};

QList<VNAbstractInterface*> VNAbstractInterface::ms_interfaces;
QRecursiveMutex VNAbstractInterface::m_locker;

namespace {

constexpr int RegistryTimeout = 10000;
constexpr int InterfaceLockTimeout = 10000;
// Must stay equal to the index of "Daxbus" in InterfaceTypes.
constexpr int DaxbusKind = 4;

} // namespace

VNAbstractInterface::VNAbstractInterface(const QString& name, bool threaded, bool polled,
                                         VNAbstractInterface* master, VNInterface* owner)
    : m_threaded(threaded), m_master(master), m_owner(owner)
{
    setObjectName(name);
    // If the registry stays locked for 10 seconds the interface is still built, but it is not
    // listed and getInterface cannot find it.
    if (m_locker.tryLock(RegistryTimeout)) {
        ms_interfaces.append(this);
        m_locker.unlock();
    }
    m_lastActivity.start();
    if (threaded) {
        // The thread object is moved into the thread it runs, so queued slots such as QueryBuffer
        // are executed by the event loop in run. Writers on other threads then only fill m_output;
        // the next flush sends it.
        moveToThread(this);
        m_transmitAtOnce = false;
    }
    if (polled) {
        m_timer = new QTimer;
        m_timer->setInterval(10);
        // The timer is made in the constructing thread and has no parent, which is what allows the
        // move. Its ticks then arrive in the interface's thread.
        if (threaded)
            m_timer->moveToThread(this);
        // Nothing ticks yet: the timer starts on the startTimer signal. Going through a signal
        // lets another thread start it, since the call is queued to the thread the timer lives in.
        connect(this, &VNAbstractInterface::startTimer, m_timer.data(), qOverload<>(&QTimer::start));
        connect(m_timer.data(), &QTimer::timeout, this, &VNAbstractInterface::poll);
    }
    // The connection type is chosen at each emission: from another thread the query is queued,
    // from the interface's own thread it runs to its end before emit returns.
    connect(this, &VNAbstractInterface::onRequestQuery, this,
            qOverload<QString, VNAbstractInterfaceUser*, int>(&VNAbstractInterface::QueryBuffer));
}

VNAbstractInterface::~VNAbstractInterface()
{
    if (m_threaded && isRunning()) {
        quit();
        wait();
    }
    // A destroyed interface must not stay listed: wait for the registry.
    {
        QMutexLocker locker(&m_locker);
        ms_interfaces.removeAll(this);
    }
    delete m_timer.data();
}

void VNAbstractInterface::run()
{
    // Runs first in the new thread, so objects that a kind makes in create belong to this thread.
    // The close after exec happens here too, once quit has ended the loop.
    create();
    exec();
    if (m_threaded)
        closeInterface();
}

// --- emissions -----------------------------------------------------------

VNInterface* VNAbstractInterface::owner() const
{
    return m_owner;
}

void VNAbstractInterface::setOwner(VNInterface* owner)
{
    m_owner = owner;
}

void VNAbstractInterface::emitRead(const QByteArray& message)
{
    // m_owner is a QPointer and turns null when the owner is destroyed; the message is then
    // dropped.
    if (m_owner)
        emit m_owner->onRead(message);
}

void VNAbstractInterface::emitWrite(const char* data, int len)
{
    VNInterface* owner = m_owner.data();
    if (owner && owner->writesWatched())
        emit owner->onWrite(QByteArray(data, len));
}

void VNAbstractInterface::emitConnect(bool status)
{
    // Counted before the owner is told, so a receiver of onConnect already sees the new
    // connectionSerial. It counts even without an owner.
    notePeerChanged();
    if (m_owner)
        emit m_owner->onConnect(status);
}

// --- buffers and messages ----------------------------------------------------

int VNAbstractInterface::messageLength()
{
    // Without a terminator no message is ever complete, so readyRead hands out nothing. Otherwise
    // the length includes the terminator: with "\r\n" set, the input "AB\r\nC" gives 4.
    if (m_eol.isEmpty())
        return 0;
    const int n = m_input.find(m_eol.constData(), int(m_eol.size()), 1);
    return n > 0 ? n : 0;
}

QByteArray* VNAbstractInterface::viewArray()
{
    QMutexLocker locker(&m_mutex);
    const int n = messageLength();
    return n > 0 ? m_input.peekArray(n) : nullptr;
}

int VNAbstractInterface::view(char*& data, int len)
{
    QMutexLocker locker(&m_mutex);
    // With a terminator set, len is ignored and the result may exceed it; readBuffer cuts it down
    // for that reason. The pointer leads into the input buffer, so it holds only until the buffer
    // changes.
    const int n = m_eol.isEmpty() ? len : messageLength();
    data = m_input.peek(nullptr, n);
    return data ? n : 0;
}

bool VNAbstractInterface::readBuffer(char* data, int len)
{
    QMutexLocker locker(&m_mutex);
    char* front = nullptr;
    int n = view(front, len);
    if (n <= 0 || !front || len <= 0)
        return false;
    // A message longer than len is handed out in pieces. With 12 bytes waiting and len 8, the
    // first call takes 8 and the remaining 4, terminator included, are the next message.
    if (n > len)
        n = len;
    std::memcpy(data, front, size_t(n));
    m_input.remove(n);
    return true;
}

bool VNAbstractInterface::readBytes(int len)
{
    QMutexLocker locker(&m_mutex);
    if (len >= 1)
        m_input.remove(len);
    return true;
}

void VNAbstractInterface::clear()
{
    QMutexLocker locker(&m_mutex);
    m_input.clear();
    m_output.clear();
}

int VNAbstractInterface::bytesAvailable()
{
    QMutexLocker locker(&m_mutex);
    return m_input.unread();
}

int VNAbstractInterface::inputCapacity()
{
    QMutexLocker locker(&m_mutex);
    return m_input.capacity();
}

int VNAbstractInterface::outputCapacity()
{
    QMutexLocker locker(&m_mutex);
    return m_output.capacity();
}

void VNAbstractInterface::capInput()
{
    // Finish dropping an over-long message: up to and including its terminator.
    if (m_discarding) {
        // While dropping, input without a terminator is thrown away as it arrives, so the buffer
        // cannot grow. Once the terminator comes, only the bytes up to it go and the message
        // behind it is kept.
        const int n = messageLength();
        if (n > 0) {
            m_input.remove(n);
            m_discarding = false;
        } else {
            m_input.clear();
            return;
        }
    }
    // The same refusal whether the terminator has arrived or not: which of
    // the two holds depends only on how the bytes were cut into packets.
    const int n = messageLength();
    // The limit applies to the text alone: with a two-byte terminator a complete message may
    // measure 1048576 + 2 = 1048578 bytes.
    const int longest = MaxMessageBytes + int(m_eol.size());
    if (n > longest || (n == 0 && m_input.unread() > MaxMessageBytes)) {
        VN_WARNING("%s: message longer than %d bytes dropped", VN_CSTR(objectName()), MaxMessageBytes);
        if (n > 0) {
            m_input.remove(n);
        } else {
            m_input.clear();
            // Only with a terminator is there an end to wait for. Without one, messageLength stays
            // 0 and the dropping would go on until the interface is closed.
            m_discarding = !m_eol.isEmpty();
        }
        inputOverflow();
    }
    if (m_input.unread() == 0)
        m_input.release(MaxMessageBytes);
}

bool VNAbstractInterface::readyRead()
{
    // The bytes now arriving belong to the query. The lock alone would not stop a call from the
    // query's own thread, because it is recursive.
    if (m_queryActive)
        return false;
    restartActivity();
    bool delivered = false;
    for (;;) {
        QByteArray message;
        {
            QMutexLocker locker(&m_mutex);
            capInput();
            if (inputHeld())
                return delivered;
            const int n = messageLength();
            if (n <= 0) {
                // The lock covers only the cutting of a message, not its delivery or this read.
                // Bytes fetched here do not change the result, which says whether this call
                // delivered a message.
                locker.unlock();
                if (delivered)
                    return true;
                receive(0);
                return false;
            }
            // A copy of its own, taken straight from the input: the buffer
            // is reused for the next message while the receiver (often on
            // another thread) holds this.
            message = QByteArray(m_input.peek(nullptr, n), n);
            m_input.remove(n);
        }
        if (m_type != DaxbusKind || m_addressPrefix.isEmpty()) {
            emitRead(message);
        } else if (message.startsWith(m_addressPrefix)) {
            emitRead(message.mid(m_addressPrefix.size()));
        } else {
            // The message is not for this address. The first sharer whose prefix matches gets it
            // through its own owner. Sharers with an empty prefix are passed over, since any
            // message begins with an empty one. With no match it goes to this owner uncut.
            VNAbstractInterface* target = nullptr;
            for (VNAbstractInterface* sharer : std::as_const(m_sharers)) {
                if (!sharer->m_addressPrefix.isEmpty() && message.startsWith(sharer->m_addressPrefix)) {
                    target = sharer;
                    break;
                }
            }
            if (target)
                target->emitRead(message.mid(m_addressPrefix.size()));
            else
                emitRead(message);
        }
        delivered = true;
        // The lock was free during delivery, so a query may have begun on another thread; the rest
        // of the input is left to it.
        if (m_queryActive)
            return true;
    }
}

bool VNAbstractInterface::writeArray(const QByteArray& data)
{
    if (m_specialChars.isEmpty())
        return writeBuffer(data.constData(), int(data.size()));
    // Replacements run in the sorted order of the plain keys, each on the result of the one
    // before. With "a" to "b" and "b" to "c" set, "a" is sent as "c".
    QByteArray copy = data;
    for (auto it = m_specialChars.constBegin(); it != m_specialChars.constEnd(); ++it)
        copy.replace(it.key(), it.value());
    return writeBuffer(copy.constData(), int(copy.size()));
}

void VNAbstractInterface::setSpecialChar(QByteArray& plain, QByteArray& escaped)
{
    m_specialChars.insert(plain, escaped);
    m_specialCharsInverse.insert(escaped, plain);
}

int VNAbstractInterface::checksum8(const QByteArray& data)
{
    // The low eight bits of the byte sum: FF and 02 in hexadecimal add up to 101 and give 01.
    unsigned sum = 0;
    for (char c : data)
        sum += static_cast<unsigned char>(c);
    return int(sum & 0xff);
}

bool VNAbstractInterface::writeBuffer(const char* data, int len)
{
    QMutexLocker locker(&m_mutex);
    // On a closed interface nothing is queued or reported. onWrite goes out when bytes are queued,
    // not when the device has taken them.
    if (isOpen() && len > 0) {
        m_output.append(data, len);
        emitWrite(data, len);
    }
    if (m_transmitAtOnce)
        transmit();
    // Asked again after transmit, so a connection lost while sending is reported as false.
    return isOpen();
}

void VNAbstractInterface::QueryResult(QByteArray* reply)
{
    if (reply)
        m_queryResult = *reply;
}

void VNAbstractInterface::setLevel(int level)
{
    m_level = level;
}

int VNAbstractInterface::numSessions()
{
    return 0;
}

double VNAbstractInterface::mSecsPerByte()
{
    // The queries scale their waits by this: 1000 bytes give 10 ms. A slower kind overrides it.
    return 0.01;
}

void VNAbstractInterface::create() {}

void VNAbstractInterface::transmit()
{
    QMutexLocker locker(&m_mutex);
    // There is no device at this level, so queued output is discarded rather than left to pile up.
    m_output.clear();
}

bool VNAbstractInterface::receive(int)
{
    return false;
}

bool VNAbstractInterface::openInterface()
{
    return false;
}

// --- connection --------------------------------------------------------------

bool VNAbstractInterface::requestOpenInterface(int n)
{
    if (!m_threaded || QThread::currentThread() == this)
        return openInterface();
    // Only a wish: flush, in the interface's thread, sees that it differs from isOpen and opens.
    // The timer is started because its ticks call flush. The caller then waits about n
    // milliseconds, or not at all when n is below 1.
    m_openRequested = true;
    emit startTimer();
    if (isOpen() || n < 1)
        return isOpen();
    for (int i = 0; i < n; ++i) {
        QThread::msleep(1);
        if (isOpen())
            return true;
    }
    return isOpen();
}

bool VNAbstractInterface::requestCloseInterface(int n)
{
    if (!m_threaded || QThread::currentThread() == this)
        return closeInterface();
    m_openRequested = false;
    emit startTimer();
    if (isOpen() && n >= 1) {
        for (int i = 0; i < n; ++i) {
            QThread::msleep(1);
            if (!isOpen())
                return false;
        }
    }
    // The result is the open state, not success: false means closed, true means the close has not
    // happened yet.
    return isOpen();
}

void VNAbstractInterface::pausePolling(bool paused)
{
    // A flag, not a disconnection: the connection test pauses from its own
    // thread while the timer fires in the GUI thread.
    m_pollPaused.store(paused);
}

void VNAbstractInterface::poll()
{
    if (!m_pollPaused.load())
        flush(0);
}

void VNAbstractInterface::stopPolling()
{
    stopInItsThread(m_timer.data());
}

bool VNAbstractInterface::closeInterface()
{
    // When another thread, such as one in a long query, keeps the lock for 10 seconds, nothing is
    // stopped or cleared.
    if (!m_mutex.tryLock(InterfaceLockTimeout))
        return isOpen();
    stopPolling();
    m_input.clear();
    m_output.clear();
    m_discarding = false;
    // The open flag is not changed here, only reported. A kind has to clear it before calling
    // this, or the owner is told that the connection still stands.
    emitConnect(isOpen());
    m_mutex.unlock();
    return isOpen();
}

void VNAbstractInterface::destroy()
{
    // With 0 the request does not wait. The thread closes the interface itself after quit, and
    // wait gives it one second, so it may still be running on return. The object is not deleted.
    requestCloseInterface(0);
    if (m_threaded) {
        quit();
        wait(1000);
    }
}

bool VNAbstractInterface::flush(int timeout)
{
    if (m_threaded && m_openRequested != isOpen()) {
        if (m_openRequested)
            openInterface();
        else
            closeInterface();
        // A failed open leaves m_openRequested set, so the next flush tries again. After a
        // successful one this same pass goes on to send and receive.
        if (!isOpen())
            return true;
    } else if (!isOpen()) {
        return true;
    }
    QMutexLocker locker(&m_mutex);
    transmit();
    const bool r = receive(timeout);
    // Complete messages that wait (the receiver holds them back) stay, and
    // so does the head of a command while the input is held: its rest waits
    // unread at the peer's end because this side stopped reading, not
    // because the peer stopped sending.
    if (sinceActivity() > 2 * qint64(m_timeout) && m_input.unread() > 0 && messageLength() == 0 &&
        !inputHeld()) {
        // With the default timeout of 100 this takes more than 200 ms of silence. Without a
        // terminator messageLength is 0, so any unread bytes go.
        m_input.clear();  // a partial message that stopped growing
        m_discarding = false;
    }
    return r;
}

VNAbstractInterface* VNAbstractInterface::getMaster()
{
    if (m_type != DaxbusKind)
        return m_master;
    if (m_master && m_master->isOpen())
        return m_master;
    // The known master is missing or closed. An open sharer takes its place, or that sharer's own
    // master if it has one. Sharers that name this interface as master are skipped, or the two
    // would point at each other. If none fits, the old master is returned, closed or null.
    for (VNAbstractInterface* sharer : std::as_const(m_sharers)) {
        if (sharer != this && sharer->isOpen() && sharer->m_master != this) {
            m_master = sharer->m_master ? sharer->m_master : sharer;
            break;
        }
    }
    return m_master;
}

void VNAbstractInterface::setDaxbus(bool on)
{
    // Only RS232 and Daxbus change into each other; other kinds stay. m_typeName keeps its text,
    // so after switching an "RS232" interface on, type() gives 4 and interfaceType() still 3.
    if (on && m_type == 3)
        m_type = DaxbusKind;
    else if (!on && m_type == DaxbusKind)
        m_type = 3;
}

VNAbstractInterface::InterfaceType_t VNAbstractInterface::interfaceType() const
{
    // An unknown name gives -1 here, where type() gives 0.
    return InterfaceTypes.indexOf(m_typeName);
}

// --- settings ----------------------------------------------------------------

void VNAbstractInterface::configureInterface(QHash<QString, QString>* parameters, bool* bPtr)
{
    if (!m_mutex.tryLock(InterfaceLockTimeout)) {
        if (bPtr)
            *bPtr = false;  // nothing was applied
        return;
    }
    // Given settings are merged in, and keys not given keep their values. changeParameter passes
    // m_parameters itself, and inserting into a hash while iterating over it would invalidate the
    // iterators.
    if (parameters && parameters != &m_parameters)
        for (auto it = parameters->constBegin(); it != parameters->constEnd(); ++it)
            m_parameters.insert(it.key(), it.value());
    m_timeout = m_parameters.value(QStringLiteral("timeout"), QStringLiteral("100")).toInt();
    m_typeName = m_parameters.value(QStringLiteral("interface"));
    const int type = InterfaceTypes.indexOf(m_typeName);
    m_type = type < 0 ? 0 : type;
    m_eol = m_parameters.value(QStringLiteral("eol")).toLatin1();
    // Only the exact text "True" counts; "true" or "1" leaves it off.
    m_blocking = m_parameters.value(QStringLiteral("blocking"), QStringLiteral("False")) == QLatin1String("True");
    m_mutex.unlock();
    if (bPtr)
        *bPtr = true;
}

bool VNAbstractInterface::changeParameter(const QString& key, const QString& value)
{
    m_parameters.insert(key, value);
    bool ok = false;
    configureInterface(&m_parameters, &ok);
    return ok;
}

bool VNAbstractInterface::saveToFile(const QString& path)
{
    // With no settings this succeeds without touching the file.
    if (m_parameters.isEmpty())
        return true;
    // Every setting must read back as it stands. A value's line feeds and
    // carriage returns are written as "\n" and "\r", and one beginning
    // with "+" gets two more in front (the reader takes two characters off
    // such a value); the password is written as it stands. What the reader
    // would still take otherwise (a value holding the text "\n" or "\r", a
    // password holding a line feed or ending in a carriage return, a key
    // holding "," or "=") cannot be written: nothing is, and a file already
    // there stays.
    QByteArray text;
    for (auto it = m_parameters.constBegin(); it != m_parameters.constEnd(); ++it) {
        QString value = it.value();
        if (it.key() != QLatin1String("password")) {
            value.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
            if (value.startsWith(QLatin1Char('+')))
                value.prepend(QLatin1String("++"));
        }
        const QByteArray line = VNUTFCodec::toBytes(it.key() + QLatin1Char(',') + value) + '\n';
        // Each line is read back alone before anything is written. A value "+5V" is written as
        // "+++5V"; the reader takes two characters off and gets "+5V" again.
        const QHash<QString, QString> back = parseDefinition(VNUTFCodec::fromBytes(line));
        if (back.size() != 1 || back.constBegin().key() != it.key() || back.constBegin().value() != it.value())
            return false;
        text += line;
    }
    // A file holding a password is for the owner only. Written beside and
    // renamed over: a save that fails (a full disk) leaves the old file.
    bool secret = false;
    // Any key containing "pass", in upper or lower case, makes the whole file private.
    for (auto it = m_parameters.constBegin(); it != m_parameters.constEnd(); ++it)
        secret = secret || it.key().contains(QLatin1String("pass"), Qt::CaseInsensitive);
    return replaceFileContent(path, text, secret);
}

// --- queries -------------------------------------------------------------------

bool VNAbstractInterface::requestQuery(const QString& sendData, VNAbstractInterfaceUser* pCallBack,
                                       int responseLength)
{
    // The result only says that the query was passed on. The reply comes through pCallBack, which
    // has to live until then and is not called when the query fails.
    emit onRequestQuery(sendData, pCallBack, responseLength);
    return true;
}

bool VNAbstractInterface::QueryBuffer(QString sendData, VNAbstractInterfaceUser* pCallBack, int responseLength)
{
    QMutexLocker locker(&m_mutex);
    if (m_eol.isEmpty())
        return false;
    // Raised before writing, since writeBuffer may transmit at once. Every way out has to lower it
    // again, or readyRead would deliver nothing more.
    m_queryActive = true;
    const QByteArray bytes = sendData.toLatin1();
    if (!writeBuffer(bytes.constData(), int(bytes.size()))) {
        m_queryActive = false;
        return false;
    }
    transmit();
    QThread::msleep(static_cast<unsigned long>(bytes.size() * mSecsPerByte()));
    restartActivity();
    int seen = m_input.unread();
    for (;;) {
        if (sinceActivity() > m_timeout) {
            m_queryActive = false;
            return false;
        }
        transmit();
        receive(10);
        // Growing input restarts the clock, so m_timeout limits the silence between bytes, not the
        // length of the query.
        if (m_input.unread() > seen) {
            seen = m_input.unread();
            restartActivity();
        }
        const int n = m_input.find(m_eol.constData(), int(m_eol.size()), responseLength < 1 ? 1 : responseLength);
        if (n > 0) {
            // The first terminated message is taken as the reply, without a check of how it
            // begins. The array is local, so the callback has to copy what it wants to keep.
            QByteArray reply(m_input.peek(nullptr, n), n);
            m_input.remove(n);
            m_queryActive = false;
            if (pCallBack)
                pCallBack->QueryResult(&reply);
            return true;
        }
    }
}

bool VNAbstractInterface::QueryBuffer(const QString& query, QString* reply)
{
    QMutexLocker locker(&m_mutex);
    if (m_eol.isEmpty() || !reply)
        return false;
    int wait = int(query.size() * mSecsPerByte());
    if (wait < 10)
        wait = 10;
    // On entry reply holds the text the answer must begin with; empty accepts any message. After a
    // timeout it comes back empty.
    const QByteArray expected = reply->toLatin1();
    m_queryActive = true;
    const QByteArray bytes = query.toLatin1();
    if (!writeBuffer(bytes.constData(), int(bytes.size()))) {
        m_queryActive = false;
        return false;
    }
    transmit();
    receive(wait);
    restartActivity();
    int seen = m_input.unread();
    // A fixed limit of about 5 seconds without new bytes; the timeout setting plays no part here.
    while (sinceActivity() <= 4999) {
        transmit();
        QThread::msleep(10);
        receive(10);
        if (m_input.unread() > seen) {
            seen = m_input.unread();
            restartActivity();
        }
        while (const int n = messageLength()) {
            QByteArray message(m_input.peek(nullptr, n), n);
            m_input.remove(n);
            if (expected.isEmpty() || message.startsWith(expected)) {
                // The reply ends before its first zero byte; without one it keeps its terminator.
                const int zero = int(message.indexOf('\0'));
                *reply = QString::fromLatin1(zero < 0 ? message : message.left(zero));
                m_queryActive = false;
                return true;
            }
            emitRead(message);
            // Removing a message lowers the unread count. With the old mark of, say, 40 and 10
            // bytes left, 20 new bytes would not count as growth and the clock would run on.
            seen = m_input.unread();
        }
    }
    *reply = QString();
    m_queryActive = false;
    return false;
}

bool VNAbstractInterface::QueryBuffer(const QByteArray& sendData, QByteArray* reply, int responseLength)
{
    QMutexLocker locker(&m_mutex);
    // The end of a reply is known either by its length or by the terminator, so one of them is
    // required.
    if ((responseLength < 1 && m_eol.isEmpty()) || !reply)
        return false;
    // Unlike the text queries, this one goes through writeArray, so special characters are
    // replaced.
    if (!writeArray(sendData))
        return false;
    m_queryActive = true;
    transmit();
    QThread::msleep(static_cast<unsigned long>(sendData.size() * mSecsPerByte()));
    receive(int(responseLength * mSecsPerByte()));
    restartActivity();
    // The loop does not restart the clock when bytes arrive, so m_timeout bounds the whole wait
    // unless receive restarts it.
    while (sinceActivity() <= m_timeout) {
        transmit();
        receive(10);
        for (;;) {
            int n = 0;
            // A given length overrides the terminator. With length 8 and 20 bytes unread, pieces
            // of 8 are cut; a piece that does not begin as expected goes to the owner whole, and
            // the last 4 bytes wait for more.
            if (responseLength > 0)
                n = m_input.unread() >= responseLength ? responseLength : 0;
            else
                n = messageLength();
            if (n <= 0)
                break;
            QByteArray candidate(m_input.peek(nullptr, n), n);
            m_input.remove(n);
            if (reply->isEmpty() || candidate.startsWith(*reply)) {
                *reply = candidate;
                m_queryActive = false;
                return true;
            }
            emitRead(candidate);
        }
    }
    reply->clear();
    m_queryActive = false;
    return false;
}

bool VNAbstractInterface::QueryBuffer(char* data, int len, char*, int& n)
{
    QMutexLocker locker(&m_mutex);
    writeBuffer(data, len);
    if (n <= 0) {
        while (messageLength() == 0 && sinceActivity() <= m_timeout) {
            transmit();
            receive(10);
        }
    }
    return false;
}

void VNAbstractInterface::autoConfigure(QString query, const QRegularExpression* filter,
                                        QRegularExpression* alternateFilter, bool* status)
{
    // A threaded interface is not probed: status true means here that nothing was tried.
    if (m_threaded) {
        if (status)
            *status = true;
        return;
    }
    const bool found = seek(query, filter, alternateFilter);
    if (status)
        *status = found;
}

bool VNAbstractInterface::seek(QString query, const QRegularExpression* filter, QRegularExpression* alternateFilter)
{
    if (!openInterface())
        return false;
    // For RS232, Daxbus and USB, a round of sending and receiving runs before the query is
    // written.
    if (m_type == 3 || m_type == 4 || m_type == 5)
        flush(10);
    QString reply;
    const bool ok = QueryBuffer(query, &reply);
    // Either filter may be null and one match is enough; with both null no reply matches. Success
    // leaves the interface open, failure closes it.
    const bool match = ok && ((filter && filter->match(reply).hasMatch()) ||
                              (alternateFilter && alternateFilter->match(reply).hasMatch()));
    if (!match) {
        closeInterface();
        return false;
    }
    return true;
}

// --- registry --------------------------------------------------------------------

VNAbstractInterface* VNAbstractInterface::getInterface(const QString& name)
{
    // Null means an unknown name or a registry that stayed locked for 10 seconds. Of several
    // interfaces with one name, the one registered first is found. The lock covers the search
    // only, not the later use of the pointer.
    if (!m_locker.tryLock(RegistryTimeout))
        return nullptr;
    VNAbstractInterface* found = nullptr;
    for (VNAbstractInterface* i : std::as_const(ms_interfaces)) {
        if (i->objectName() == name) {
            found = i;
            break;
        }
    }
    m_locker.unlock();
    return found;
}

QStringList VNAbstractInterface::getInterfaceNames()
{
    QStringList names;
    if (!m_locker.tryLock(RegistryTimeout))
        return names;
    for (VNAbstractInterface* i : std::as_const(ms_interfaces))
        names << i->objectName();
    m_locker.unlock();
    return names;
}

void VNAbstractInterface::deleteInterface(VNAbstractInterface* interface)
{
    if (!interface || !m_locker.tryLock(RegistryTimeout))
        return;
    const QString name = interface->objectName();
    // Takes every interface of this name off the list, not just the one given. The objects
    // themselves are not deleted.
    ms_interfaces.erase(std::remove_if(ms_interfaces.begin(), ms_interfaces.end(),
                                       [&](VNAbstractInterface* i) { return i->objectName() == name; }),
                        ms_interfaces.end());
    m_locker.unlock();
}

} // namespace VNModel
