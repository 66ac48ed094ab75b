/*
 * Sends text requests to a remote instrument and matches the lines that come back against them. A
 * request is first noted as the start of its expected reply, in the request list or the unlisted
 * one, and then written to the transport. Incoming lines enter at onPacketAvailable(), which finds
 * the entry, hands the text to the parser and then removes the entry. pending() and drain() wait
 * for the request list to shrink, while flush() repeats its oldest entry after a silence. m_lock
 * guards the lists, and it is released while a line is parsed.
 */
#include "VNCommsHal.h"

#include "VNAPIManager.h"
#include "VNDebug.h"
#include "VNInterface.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace VNModel {

namespace {

// Entries are stored in the form of the reply, not of the request, so these prefixes serve both
// for matching and for rebuilding a request.
const QByteArray StatPrefix("STAT:");
const QByteArray StatSetPrefix("STAT:SET:");
const QByteArray NotFound("NOT_FOUND");
const QString LoginPrefix = QStringLiteral("SYS:USER:");

// Whether a reply line answers the request whose expected prefix is entry:
// the line is the entry, or continues it at a field boundary.
bool answers(const QByteArray& line, const QByteArray& entry)
{
    if (!line.startsWith(entry))
        return false;
    // The boundary keeps "STAT:DEV:T1" from accepting "STAT:DEV:T10:5", where a '0' follows the
    // entry. An entry that ends in ':' accepts whatever follows it.
    return line.size() == entry.size() || entry.endsWith(':') || line.at(entry.size()) == ':';
}

// A reply that echoes the request's last field in another notation ("1.50"
// answered as "1.5"): everything up to the entry's last field is the same.
bool answersInOtherNotation(const QByteArray& line, const QByteArray& entry)
{
    // For the line "STAT:SET:X:1.5:VALID" and the entry "STAT:SET:X:1.50", the line without its
    // last field is "STAT:SET:X:1.5". The entry starts with that, and it reaches past
    // "STAT:SET:X:", so the two belong together. The echoed field has to be a leading part of the
    // one sent.
    const qsizetype cut = line.lastIndexOf(':');
    const qsizetype head = entry.lastIndexOf(':');
    if (cut <= 0 || head <= 0)
        return false;
    const QByteArray prefix = line.left(cut);
    return entry.startsWith(prefix) && prefix.startsWith(entry.left(head + 1));
}

// The index of the first entry that the line answers, or -1.
int findAnswered(const QByteArrayList& list, const QByteArray& line, bool notFound)
{
    if (notFound) {
        // The body keeps its final colon: "STAT:DEV:X:NOT_FOUND" leaves "STAT:DEV:X:", which
        // answers an entry such as "STAT:DEV:X:SIG". A bare "STAT:NOT_FOUND" would fit every read
        // and write, so it answers none.
        const QByteArray body = line.left(line.size() - NotFound.size());
        if (body.size() <= StatPrefix.size() || !body.startsWith(StatPrefix))
            return -1;
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i).startsWith(body))
                return i;
        return -1;
    }
    // Exact answers are looked for through the whole list before the looser comparison, so a loose
    // match early in the list cannot take a reply that belongs to a later entry.
    for (int i = 0; i < list.size(); ++i)
        if (answers(line, list.at(i)))
            return i;
    for (int i = 0; i < list.size(); ++i)
        if (answersInOtherNotation(line, list.at(i)))
            return i;
    return -1;
}

// The text a re-send puts on the line for an entry.
QByteArray resendText(const QByteArray& entry)
{
    // This test has to come first, because a "STAT:SET:" entry also starts with "STAT:" and would
    // otherwise go out as a READ.
    if (entry.startsWith(StatSetPrefix))
        return "SET:" + entry.mid(StatSetPrefix.size()) + '\n';
    if (entry.startsWith(StatPrefix))
        return "READ:" + entry.mid(StatPrefix.size()) + '\n';
    return entry + '\n';
}

} // namespace

// The timer starts on the first call, so values count from then and have meaning only as
// differences.
qint64 VNCommsHal::steadyMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

VNCommsHal::VNCommsHal(VNInterface* interface) : VNInterfaceHal(nullptr, interface), m_clock(steadyMs)
{
    m_parser = new VNScpiParser(interface, QString(), SCPI_TOKEN_SEPARATOR);
    // Replies arrive as STAT lines, so this parser has to accept them.
    m_parser->setStatAccepted(true);
}

VNCommsHal::~VNCommsHal()
{
    delete m_parser;
}

// Entries of other HAL types fail the cast and are passed over; the result is null when no
// remote-unit HAL uses the interface.
VNCommsHal* VNCommsHal::getHal(VNInterface* interface)
{
    for (VNSignalHal* hal : registeredHals()) {
        auto* comms = qobject_cast<VNCommsHal*>(hal);
        if (comms && comms->m_interface == interface)
            return comms;
    }
    return nullptr;
}

// --- clock and lists ---------------------------------------------------------

void VNCommsHal::setClock(Clock clock)
{
    QMutexLocker locker(&m_lock);
    // An empty function falls back to the default clock. The activity time is discarded because
    // readings of two different clocks cannot be compared.
    m_clock = clock ? std::move(clock) : Clock(steadyMs);
    m_activityStarted = false;
}

void VNCommsHal::restartActivity()
{
    m_activity = m_clock();
    m_activityStarted = true;
}

// The maximum lies above ResendAfterMs, so a flush() before any activity goes past its silence
// test.
qint64 VNCommsHal::sinceActivity() const
{
    // Never started: as if the last traffic was long ago.
    return m_activityStarted ? m_clock() - m_activity : std::numeric_limits<qint64>::max();
}

// Both lists change together, so that one index serves the entry and its re-send line. When 100
// requests are waiting, the next one empties both lists and stands alone; replies to the forgotten
// ones are then no longer matched here. Restarting the activity time gives the new request the
// full silence before a re-send.
void VNCommsHal::addEntry(const QByteArray& entry, const QByteArray& line)
{
    QMutexLocker locker(&m_lock);
    restartActivity();
    if (m_requests.size() >= MaxRequests) {
        m_requests.clear();
        m_resendLines.clear();
    }
    m_requests.append(entry);
    m_resendLines.append(line);
}

void VNCommsHal::removeEntry(qsizetype at)
{
    m_requests.removeAt(at);
    m_resendLines.removeAt(at);
}

// The same prefix may be held several times: two reads of one key accept two replies, as each
// reply removes one.
void VNCommsHal::addUnlisted(const QByteArray& prefix)
{
    QMutexLocker locker(&m_lock);
    if (m_unlisted.size() >= MaxUnlisted)
        m_unlisted.removeFirst();
    m_unlisted.append(prefix);
}

void VNCommsHal::expectReply(const QString& key)
{
    if (isClean(key))
        addUnlisted(StatPrefix + VNUTFCodec::toBytes(key));
}

// Unlisted prefixes stay, so replies to plain value reads are still accepted afterwards.
void VNCommsHal::clearPending()
{
    QMutexLocker locker(&m_lock);
    m_requests.clear();
    m_resendLines.clear();
    m_unansweredSince.store(-1);
}

qint64 VNCommsHal::unansweredMs() const
{
    QMutexLocker locker(const_cast<QRecursiveMutex*>(&m_lock));
    const qint64 since = m_unansweredSince.load();
    // With the first unanswered line sent at 1000 and the clock at 1250 the result is 250. The
    // lower bound of 0 covers a clock that now reads less than the stored time.
    return since < 0 ? 0 : std::max<qint64>(0, m_clock() - since);
}

QByteArrayList VNCommsHal::requests() const
{
    QMutexLocker locker(const_cast<QRecursiveMutex*>(&m_lock));
    return m_requests;
}

// --- sending ------------------------------------------------------------------

bool VNCommsHal::refusedWhileSilent(const QString& what) const
{
    // setData() and setValueString() ask this before they note an entry, so a refused setting
    // leaves nothing behind to be re-sent. Reads do not ask and still go out.
    if (!m_silent.load())
        return false;
    VN_WARNING("%s: %s not sent: the instrument does not answer", VN_CSTR(objectName()),
               VN_CSTR(maskSecrets(what).left(120)));
    return true;
}

// The protocol ends a request at the line break, so a break inside a key or text would turn one
// request into two. A NUL would cut the line short on the receiving side of this class.
bool VNCommsHal::isClean(const QString& text)
{
    for (QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    return true;
}

// The mask runs up to the next colon or line end: "SET:SYS:USER:ENG:abc" is logged as
// "SET:SYS:USER:ENG:****".
QString VNCommsHal::maskSecrets(const QString& text)
{
    static const QRegularExpression login(QStringLiteral("(SYS:USER:ENG:)[^:\\r\\n]*"));
    QString masked = text;
    masked.replace(login, QStringLiteral("\\1****"));
    return masked;
}

bool VNCommsHal::write(const QByteArray& bytes)
{
    VNAbstractInterface* t = transport();
    if (!t)
        return false;
    VN_DEBUG(DBG_COMMS, "%s -> %s", VN_CSTR(objectName()),
             VN_CSTR(maskSecrets(VNUTFCodec::fromBytes(bytes).trimmed())));
    {
        QMutexLocker locker(&m_lock);
        // The time is stored only while the field holds -1, so later lines do not move the start
        // of the unanswered period. It is stored before the write, so that a quick reply clears it
        // rather than being overtaken by it.
        qint64 none = -1;
        m_unansweredSince.compare_exchange_strong(none, m_clock());
    }
    return t->writeBuffer(bytes.constData(), int(bytes.size()));
}

bool VNCommsHal::readData(const QString& path)
{
    if (!isClean(path))
        return false;
    const QByteArray p = VNUTFCodec::toBytes(path);
    // The entry is noted before the line goes out, so even an immediate reply finds it. If the
    // write fails the entry stays, and flush() may send it later.
    addEntry(StatPrefix + p);
    return write("READ:" + p + '\n');
}

bool VNCommsHal::setData(const QString& text)
{
    if (!isClean(text))
        return false;
    if (refusedWhileSilent(text))
        return false;
    const QByteArray t = VNUTFCodec::toBytes(text);
    // The unlisted prefix stops at "SYS:USER:", so the rest of the login text is not kept in a
    // list. Its final colon lets it match whatever the instrument answers below that point.
    if (text.startsWith(LoginPrefix)) {
        // A login goes once: no list entry, so flush never repeats it.
        addUnlisted(StatSetPrefix + VNUTFCodec::toBytes(LoginPrefix));
        return write("SET:" + t + '\n');
    }
    addEntry(StatSetPrefix + t);
    if (text.startsWith(QLatin1String("SYS:"))) {
        QMutexLocker locker(&m_lock);
        // An answer left from an earlier identical request is removed before sending, so
        // takeSystemReply() cannot return it as the answer to this one.
        m_systemReplies.remove(StatSetPrefix + t);
    }
    return write("SET:" + t + '\n');
}

QString VNCommsHal::takeSystemReply(const QString& text)
{
    QMutexLocker locker(&m_lock);
    return m_systemReplies.take(StatSetPrefix + VNUTFCodec::toBytes(text));
}

// The result is NaN in every case: the call only sends the read, and the value comes later through
// the parser.
double VNCommsHal::getValue(const QString& key, SignalHalFormat_t format)
{
    getValueString(key, format);
    return std::numeric_limits<double>::quiet_NaN();
}

QString VNCommsHal::getValueString(const QString& key, SignalHalFormat_t)
{
    if (!isClean(key))
        return QString();
    const QByteArray k = VNUTFCodec::toBytes(key);
    // As an unlisted prefix the read neither counts in pending() nor is repeated by flush().
    addUnlisted(StatPrefix + k);
    write("READ:" + k + '\n');
    return QString(QLatin1String(""));
}

bool VNCommsHal::setValue(const QString& key, double value, SignalHalFormat_t format)
{
    // Integer formats are rounded to whole numbers, 2.6 to "3"; others keep eight significant
    // digits, so 1234.56789 is sent as "1234.5679".
    const QString text = halValueType(format) == HAL_VALUE_INTEGER ? QString::number(value, 'f', 0)
                                                                   : QString::number(value, 'g', 8);
    return setValueString(key, text, format);
}

bool VNCommsHal::setValueString(const QString& key, const QString& text, SignalHalFormat_t)
{
    if (!isClean(key) || !isClean(text))
        return false;
    if (refusedWhileSilent(key))
        return false;
    const QByteArray k = VNUTFCodec::toBytes(key);
    // The entry ends after the key's colon, so the reply matches whatever value the instrument
    // reports back.
    addEntry(StatSetPrefix + k + ':');
    const bool sent = write("SET:" + k + ':' + VNUTFCodec::toBytes(text) + '\n');
    // Without waiting, a request that went out counts as done: the value
    // comes back with the peer's reply. (A signal takes false for a refused
    // write and goes back to its old value.)
    if (!m_waitForReplies)
        return sent;
    // When waiting, true requires the whole list to be empty, so an older request still open also
    // gives false.
    VNAbstractInterface* t = transport();
    return pending(t ? t->timeout() : 0) == 0;
}

QString VNCommsHal::encodeBytes(const QByteArray& bytes)
{
    // The checksum covers the data alone and follows it, low byte first: 0x1234 is appended as 34
    // 12. Ten bytes of data therefore give 24 hexadecimal digits.
    const quint16 sum = qChecksum(QByteArrayView(bytes));
    QByteArray all = bytes;
    all.append(char(sum & 0xff));
    all.append(char(sum >> 8));
    return QString::fromLatin1(all.toHex());
}

bool VNCommsHal::setFile(const QString& remote, const QString& local, int offset, int length)
{
    if (!isClean(remote) || !isClean(local))
        return false;
    QByteArray data;
    QFile file(local.isEmpty() ? remote : local);
    if (file.open(QIODevice::ReadOnly)) {
        if (offset > 0)
            file.seek(offset);
        const QByteArray bytes = length > 0 ? file.read(length) : file.readAll();
        data = encodeBytes(bytes).toLatin1();
    } else {
        // A file that cannot be opened does not stop the request: the token goes out in place of
        // the data, and the return value still tells only whether the line was written.
        data = VNUTFCodec::toBytes(INVALID_TOKEN);
    }
    // A chunk of 256 bytes from offset 512 of "a.txt" gives "SET:FILE:a.txt:ADD:512:DATA:". With
    // the offset in the head, each chunk has an entry of its own and replies to different chunks
    // are told apart.
    QByteArray head = "SET:FILE:" + VNUTFCodec::toBytes(remote);
    if (length > 0)
        head += ":ADD:" + QByteArray::number(offset) ;
    head += ":DATA:";
    // A re-send carries the data again: without it the instrument would be
    // asked to write nothing.
    const QByteArray line = head + data + '\n';
    addEntry("STAT:" + head, line);
    return write(line);
}

bool VNCommsHal::setLargeFile(const QString& remote, const QString& local, int chunk)
{
    QFile file(local);
    // An empty file is refused here, whereas setFile() would send it.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || chunk <= 0)
        return false;
    const qint64 size = file.size();
    file.close();
    if (size < chunk)
        return setFile(remote, local, -1, -1);
    bool ok = true;
    qint64 offset = 0;
    // A file of 1000 bytes in chunks of 400 goes out from offsets 0 and 400, and the remaining 200
    // bytes follow from 800. setFile() stands before "&& ok", so a failed chunk does not keep the
    // later ones from being sent.
    for (; offset + chunk <= size; offset += chunk) {
        ok = setFile(remote, local, int(offset), chunk) && ok;
        // Lets queued replies be handled between chunks, so the request list can shrink during a
        // long upload.
        QCoreApplication::processEvents();
    }
    if (offset < size)
        ok = setFile(remote, local, int(offset), int(size - offset)) && ok;
    return ok;
}

bool VNCommsHal::isAllowedTarget(const QString& localPath) const
{
    if (m_fileRoot.isEmpty())
        return true;
    const QString absolute = QDir::cleanPath(QFileInfo(localPath).absoluteFilePath());
    if (!m_extraFile.isEmpty() && absolute == QDir::cleanPath(QFileInfo(m_extraFile).absoluteFilePath()))
        return true;
    const QString root = QDir::cleanPath(QFileInfo(m_fileRoot).absoluteFilePath());
    // The added slash keeps a neighbour such as "/data2/x" from passing for the root "/data".
    if (!absolute.startsWith(root + QLatin1Char('/')))
        return false;
    // No link inside the root may lead out of it.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // The target's directory may not exist yet, and a missing path has no canonical form. The loop
    // climbs to the nearest existing directory, but not above the root: for "/data/a/b/f" with
    // only "/data/a" present it stops at "/data/a".
    QFileInfo parent(QFileInfo(absolute).absolutePath());
    while (!parent.exists() && parent.absoluteFilePath().size() > root.size())
        parent = QFileInfo(parent.absolutePath());
    const QString realParent = parent.canonicalFilePath();
    if (realRoot.isEmpty() || realParent.isEmpty())
        return realRoot.isEmpty();  // nothing there yet: the plain path decided
    if (realParent != realRoot && !realParent.startsWith(realRoot + QLatin1Char('/')))
        return false;
    const QFileInfo target(absolute);
    // The checks above cover the directory only; a link in the place of the file itself could
    // still point elsewhere, so it is refused.
    return !target.isSymLink();
}

void VNCommsHal::setFileRoot(const QString& dir, const QString& extraFile)
{
    QMutexLocker locker(&m_lock);
    m_fileRoot = dir;
    m_extraFile = extraFile;
}

bool VNCommsHal::getFile(const QString& name, int wait)
{
    if (!isClean(name))
        return false;
    if (!m_fileRoot.isEmpty()) {
        // "remote(local)": the local part decides where the data lands.
        static const QRegularExpression form(QStringLiteral("^[^()]+\\(([^()]+)\\)$"));
        // With a file root set, the name must have the bracketed form, as in
        // "log.txt(/data/log.txt)"; a name without a local part is refused as well.
        const QRegularExpressionMatch m = form.match(name);
        if (!m.hasMatch() || !isAllowedTarget(m.captured(1))) {
            VN_WARNING("%s: file request %s refused: its target is outside %s", VN_CSTR(objectName()),
                       VN_CSTR(name), VN_CSTR(m_fileRoot));
            return false;
        }
    }
    const QByteArray n = VNUTFCodec::toBytes(name);
    addEntry("STAT:FILE:" + n + ":DATA");
    const bool sent = write("READ:FILE:" + n + ":DATA\r\n");
    // A wait given by the caller takes precedence over the transport's timeout. In both cases the
    // result tells whether the request was written, not whether the file has arrived.
    if (wait > 0)
        pending(wait);
    else if (m_waitForReplies) {
        VNAbstractInterface* t = transport();
        pending(t ? t->timeout() : 0);
    }
    return sent;
}

QString VNCommsHal::encodeFile(const QString& name, int offset, int length)
{
    // The API takes a pointer to the name, so it is given a copy and the caller's string stays as
    // it is.
    QString id = name;
    VNAPIManager* api = VNAPIManager::getInstance(m_interface, m_parser);
    return api ? api->getFile(&id, offset, length) : QString();
}

QString VNCommsHal::decodeFile(const QString& name, const QString& text)
{
    QString id = name;
    VNAPIManager* api = VNAPIManager::getInstance(m_interface, m_parser);
    return api ? api->setFile(&id, text) : QString();
}

// --- waiting and re-sending -------------------------------------------------------

int VNCommsHal::pending(int wait)
{
    // Each pass waits for replies and is repeated as long as it ended with fewer requests than it
    // began with. If two of three requests are answered, a second pass starts with one, and a
    // silent wait then returns 1.
    QMutexLocker locker(&m_lock);
    for (;;) {
        const int start = int(m_requests.size());
        VNAbstractInterface* t = transport();
        if (wait <= 0 || !t)
            return start;
        // The budget counts fruitless waits: three silent requests allow three waits of the given
        // length, and a line that comes in sets the budget to the current list size.
        int budget = start;
        while (!m_requests.isEmpty() && budget > 0) {
            bool data = false;
            if (t->isThreaded()) {
                // Its own thread reads; replies reach us as queued events,
                // so wait without the lock and let them in.
                const int before = m_handled.load() + m_dropped.load();
                // onPacketAvailable() needs this lock to remove an entry. The mutex is recursive
                // and this releases one level, so a caller that holds it itself would still block
                // replies handled on another thread.
                locker.unlock();
                QElapsedTimer waited;
                waited.start();
                while (waited.elapsed() < wait && m_handled.load() + m_dropped.load() == before) {
                    // Queued replies run on the thread this object belongs to. A caller on another
                    // thread just sleeps and relies on that thread's event loop.
                    if (thread() == QThread::currentThread())
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    QThread::msleep(1);
                }
                locker.relock();
                data = m_handled.load() + m_dropped.load() != before;
            } else {
                data = t->flush(wait);
            }
            budget = data ? int(m_requests.size()) : budget - 1;
            if (!t->isOpen())
                break;
        }
        if (m_requests.size() < start)
            continue;
        return int(m_requests.size());
    }
}

bool VNCommsHal::drain(qint64 stallMs, const std::function<void(int)>& progress)
{
    // "left" is the lowest count seen so far, and only going below it restarts the stall time;
    // requests added meanwhile do not count as progress. The time is tested between steps of
    // pending(), so the return can come somewhat later than stallMs.
    int left = pending(0);
    QElapsedTimer still;
    still.start();
    while (left > 0) {
        if (progress)
            progress(left);
        const int now = pending(100);
        if (now < left) {
            left = now;
            still.restart();
        } else if (still.elapsed() > stallMs) {
            return false;
        }
    }
    return true;
}

void VNCommsHal::flush()
{
    QMutexLocker locker(&m_lock);
    VNAbstractInterface* t = transport();
    // Bytes waiting to be read count as traffic, so nothing is repeated while a reply may already
    // be there.
    if (t && t->bytesAvailable() > 0)
        restartActivity();
    if (sinceActivity() <= ResendAfterMs)
        return;
    // Restarting here, even if nothing is sent below, spaces the attempts by the full silence.
    restartActivity();
    if (!t)
        return;
    // A transport with a thread of its own receives there.
    if (!t->isThreaded())
        t->receive(1);
    if (m_requests.isEmpty())
        return;
    const QByteArray oldest = m_requests.first();
    const QByteArray line = m_resendLines.first();
    // Allows the timeout plus twice the entry's transfer time: 200 ms, 50 bytes and 1 ms per byte
    // make 300 ms without reception before a re-send.
    const double quiet = t->timeout() + 2.0 * double(oldest.size()) * t->mSecsPerByte();
    if (double(t->msecsSinceReceived()) <= quiet)
        return;
    // The entry moves to the end together with its line, so the next re-send takes another request
    // and one that is never answered does not hold up the rest.
    removeEntry(0);
    m_requests.append(oldest);
    m_resendLines.append(line);
    write(line.isEmpty() ? resendText(oldest) : line);
}

// --- replies --------------------------------------------------------------------------

void VNCommsHal::onPacketAvailable(QByteArray packet)
{
    if (packet.isEmpty())
        return;
    {
        QMutexLocker locker(&m_lock);
        // Any line that is not empty shows that the instrument is talking, so even one dropped
        // further down ends the unanswered period.
        restartActivity();
        m_unansweredSince.store(-1);
    }
    // The line is cut into an array of its own rather than shortened in
    // place: the received array is shared with the interface's thread, and
    // shortening a shared array lets go of it inside Qt, out of the thread
    // sanitizer's sight.
    qsizetype length = packet.size();
    // Takes off one line ending, be it CR LF, LF or CR: the 8 bytes of "STAT:X\r\n" become 6. What
    // follows a NUL is cut off as well.
    if (packet.endsWith('\n'))
        length -= length >= 2 && packet.at(length - 2) == '\r' ? 2 : 1;
    else if (packet.endsWith('\r'))
        length -= 1;
    const qsizetype zero = packet.indexOf('\0');
    if (zero >= 0 && zero < length)
        length = zero;
    if (length != packet.size())
        packet = QByteArray(packet.constData(), length);
    VN_DEBUG(DBG_COMMS, "%s", VN_CSTR(maskSecrets(VNUTFCodec::fromBytes(packet))));

    // Match first: only a line that answers a request of ours is parsed.
    const bool notFound = packet.endsWith(NotFound);
    // Holds a copy, because the lists can change while the line is parsed without the lock.
    QByteArray matched;
    bool listed = false;
    {
        QMutexLocker locker(&m_lock);
        // The request list is searched first, so a prefix present in both lists settles the
        // counted request.
        int i = findAnswered(m_requests, packet, notFound);
        if (i >= 0) {
            matched = m_requests.at(i);
            listed = true;
        } else if ((i = findAnswered(m_unlisted, packet, notFound)) >= 0) {
            matched = m_unlisted.at(i);
        }
    }
    if (matched.isEmpty()) {
        ++m_dropped;
        VN_DEBUG(DBG_COMMS, "%s: dropped a line that answers no request: %s", VN_CSTR(objectName()),
                 VN_CSTR(maskSecrets(VNUTFCodec::fromBytes(packet.left(200)))));
        return;
    }

    QString text = VNUTFCodec::fromBytes(packet);
    if (text.startsWith(QLatin1String("STAT:"))) {
        // The remote unit's device names get the local interface's name in front: for an interface
        // "U1", ":DEV:T1:" becomes ":DEV:U1.T1:". System lines are left unchanged.
        if (!text.startsWith(QLatin1String("STAT:SYS")) && m_interface)
            text.replace(QLatin1String(":DEV:"), QLatin1String(":DEV:") + m_interface->objectName() + QLatin1Char('.'));
        VNAbstractInterface* t = transport();
        m_parser->parse(text, t && t->hasReducedAccess() ? GUEST : ENG);
    }

    // The entry goes only once the reply has been handled: whoever waits for
    // the list to empty finds the reply's effects (a file written) in place.
    if (listed && matched.startsWith("STAT:SET:FILE:") &&
        (packet.endsWith(':' + VNUTFCodec::toBytes(DENIED_TOKEN)) ||
         packet.endsWith(':' + VNUTFCodec::toBytes(INVALID_TOKEN))))
        ++m_refusedFiles;
    QMutexLocker locker(&m_lock);
    // The answer is what follows the request and its colon: "STAT:SET:SYS:X:VALID" stores "VALID"
    // under "STAT:SET:SYS:X", the key that takeSystemReply() rebuilds.
    if (listed && matched.startsWith(StatSetPrefix + "SYS:") && packet.size() > matched.size() + 1)
        m_systemReplies.insert(matched, VNUTFCodec::fromBytes(packet.mid(matched.size() + 1)));
    if (listed) {
        // The entry is looked up again by content, since its index may have moved during parsing.
        // It may also be gone, for instance after clearPending(). Of equal entries one is removed
        // per reply.
        const qsizetype at = m_requests.indexOf(matched);
        if (at >= 0)
            removeEntry(at);
    } else {
        const qsizetype at = m_unlisted.indexOf(matched);
        if (at >= 0)
            m_unlisted.removeAt(at);
    }
    // Raised last and under the lock, so when pending() sees the change and takes the lock again,
    // the entry has already left the list.
    ++m_handled;
}

} // namespace VNModel
