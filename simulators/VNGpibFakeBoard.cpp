/*
 * Imitates a GPIB user library in memory, with the test setting the bus state on one side and the
 * instrument code making library calls on the other. ibrda() and ibwrta() only note a transfer; it
 * moves data, completes or aborts inside a later ibwait(), which weighs it against the state the
 * test has set. Both sides share the members under m_lock, so they may run on different threads.
 * Each library call leaves its count and error through finish() under the calling thread's id,
 * where threadIbcnt() and threadIberr() find them.
 */
#include "VNGpibFakeBoard.h"

#include <QThread>

#include <cstring>

using namespace VNModel;
using namespace VNModel::Gpib;

namespace {

constexpr int EARG = 4;   // invalid argument
constexpr int ENEB = 7;   // no such board
constexpr int EDVR = 0;   // system error

// Indexed by option number, so the order must follow the numbers 0 to 7; the bound in optionName()
// must match the length.
const char* const OPTION_NAMES[] = {"Timing", "PrimaryAddress", "SecondaryAddress", "Timeout",
                                    "Eot",    "EosRead",        "EosWrite",         "EosChar"};

QString optionName(int option)
{
    return option >= 0 && option < 8 ? QString::fromLatin1(OPTION_NAMES[option]) : QString::number(option);
}

} // namespace

VNGpibFakeBoard::VNGpibFakeBoard()
{
    m_settings = {{Timing, 1}, {PrimaryAddress, 0}, {SecondaryAddress, 0}, {Timeout, T300us},
                  {Eot, 1},    {EosRead, 0},        {EosWrite, 0},         {EosChar, '\n'}};
    // Done last, so that the settings are filled before the board can be called through the
    // library.
    VNGpibLibrary::set(this);
}

VNGpibFakeBoard::~VNGpibFakeBoard()
{
    VNGpibLibrary::set(nullptr);
}

// --- the controller's side ---------------------------------------------------

void VNGpibFakeBoard::setPresent(bool present)
{
    QMutexLocker locker(&m_lock);
    // Only ibfind() looks at this; descriptors already open stay valid.
    m_present = present;
}

void VNGpibFakeBoard::setController(bool inCharge)
{
    QMutexLocker locker(&m_lock);
    m_controller = inCharge;
}

void VNGpibFakeBoard::setRemote(bool remote)
{
    QMutexLocker locker(&m_lock);
    m_remote = remote;
}

void VNGpibFakeBoard::listen(const QList<QByteArray>& pieces, bool end)
{
    QMutexLocker locker(&m_lock);
    m_talking = false;
    m_listening = true;
    // Pieces join those still unread, and the END flag counts for the whole queue: after
    // listen({"A"}, true) and listen({"B"}, false) neither piece ends with END. A write still
    // pending is aborted at the next ibwait().
    m_pieces += pieces;
    m_lastEnd = end;
}

void VNGpibFakeBoard::talk(int perWrite)
{
    QMutexLocker locker(&m_lock);
    // Unread pieces stay queued, but a pending read is aborted at the next ibwait().
    m_listening = false;
    m_talking = true;
    m_perWrite = perWrite;
}

void VNGpibFakeBoard::deviceClear()
{
    QMutexLocker locker(&m_lock);
    // Only raises the flag. Until an ibwait() with DCAS in its mask takes it down, any transfer is
    // aborted at its next poll.
    m_clear = true;
}

void VNGpibFakeBoard::setAskValue(int option, int value)
{
    QMutexLocker locker(&m_lock);
    // The configured value is kept apart, so later ibpad() or ibeos() calls do not change what
    // ibask() reports for this option.
    m_askOverrides.insert(option, value);
}

QStringList VNGpibFakeBoard::calls() const
{
    QMutexLocker locker(&m_lock);
    return m_calls;
}

QList<QByteArray> VNGpibFakeBoard::writes() const
{
    QMutexLocker locker(&m_lock);
    return m_writes;
}

int VNGpibFakeBoard::openDescriptors() const
{
    QMutexLocker locker(&m_lock);
    return int(m_descriptors.size());
}

int VNGpibFakeBoard::polls() const
{
    QMutexLocker locker(&m_lock);
    return m_polls;
}

bool VNGpibFakeBoard::clearPending() const
{
    QMutexLocker locker(&m_lock);
    return m_clear;
}

bool VNGpibFakeBoard::readPending() const
{
    QMutexLocker locker(&m_lock);
    return m_transfer == Reading;
}

int VNGpibFakeBoard::piecesLeft() const
{
    QMutexLocker locker(&m_lock);
    return int(m_pieces.size());
}

// --- the library -------------------------------------------------------------

void VNGpibFakeBoard::record(const QString& call)
{
    // The caller holds m_lock here, as it does for baseStatus(), finish() and valid(). The mutex
    // is not recursive, so locking again would deadlock.
    m_calls << call;
}

int VNGpibFakeBoard::baseStatus() const
{
    int status = 0;
    if (m_remote)
        status |= REM;
    if (m_listening)
        status |= LACS;
    if (m_talking && !m_listening)
        status |= TACS;
    if (m_clear)
        status |= DCAS;
    if (m_controller)
        status |= CIC;
    return status;
}

int VNGpibFakeBoard::finish(int status, int count, int error)
{
    // The next library call on the same thread overwrites this entry, so count and error must be
    // fetched before it.
    m_threadResults.insert(QThread::currentThreadId(), {count, error});
    return status;
}

int VNGpibFakeBoard::ibfind(const char* name)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibfind %1").arg(QString::fromLatin1(name)));
    if (!m_present || std::strcmp(name, "gpib0") != 0) {
        // The result here is a descriptor, not a status, so the failure shows as -1 and finish()
        // serves only to store the error.
        finish(ERR, 0, ENEB);
        return -1;
    }
    // Numbers start at 3 and are not reused after ibonl() closes one, so a stale descriptor stays
    // invalid.
    const int ud = m_nextDescriptor++;
    m_descriptors << ud;
    finish(CMPL, 0, 0);
    return ud;
}

int VNGpibFakeBoard::ibonl(int ud, int online)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibonl %1").arg(online));
    if (!valid(ud))
        return finish(ERR, 0, EDVR);
    if (online == 0)
        m_descriptors.removeAll(ud);
    return finish(CMPL, 0, 0);
}

int VNGpibFakeBoard::ibconfig(int ud, int option, int value)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibconfig %1 %2").arg(optionName(option)).arg(value));
    // Timing is the one option that can be set this way, with values 1 to 3. The call was recorded
    // before this test, so refused calls appear in calls() too.
    if (!valid(ud) || option != Timing || value < 1 || value > 3)
        return finish(ERR | baseStatus(), 0, EARG);
    m_settings[Timing] = value;
    return finish(CMPL | baseStatus(), 0, 0);
}

int VNGpibFakeBoard::ibask(int ud, int option, int* value)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibask %1").arg(optionName(option)));
    // An option missing from m_settings is refused even if setAskValue() gave it a value, and
    // *value is then left untouched.
    if (!valid(ud) || !m_settings.contains(option))
        return finish(ERR | baseStatus(), 0, EARG);
    *value = m_askOverrides.value(option, m_settings.value(option));
    return finish(CMPL | baseStatus(), 0, 0);
}

int VNGpibFakeBoard::ibpad(int ud, int pad)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibpad %1").arg(pad));
    if (!valid(ud) || pad < 0 || pad > 30)
        return finish(ERR | baseStatus(), 0, EARG);
    m_settings[PrimaryAddress] = pad;
    return finish(CMPL | baseStatus(), 0, 0);
}

int VNGpibFakeBoard::ibsad(int ud, int sad)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibsad %1").arg(sad));
    // Either 0 or 96 to 126 is accepted; 95 and 127 are refused.
    if (!valid(ud) || (sad != 0 && (sad < 96 || sad > 126)))
        return finish(ERR | baseStatus(), 0, EARG);
    m_settings[SecondaryAddress] = sad;
    return finish(CMPL | baseStatus(), 0, 0);
}

int VNGpibFakeBoard::ibeos(int ud, int eos)
{
    QMutexLocker locker(&m_lock);
    record(QString::asprintf("ibeos 0x%04X", unsigned(eos)));
    if (!valid(ud))
        return finish(ERR | baseStatus(), 0, EARG);
    // The flags are stored as their mask bits, not as 1, so ibask() reports REOS itself when it is
    // set. For 0x0C0A the character stored is 0x0A, the line feed.
    m_settings[EosRead] = eos & REOS;
    m_settings[EosWrite] = eos & XEOS;
    m_settings[EosChar] = eos & 0xff;
    return finish(CMPL | baseStatus(), 0, 0);
}

int VNGpibFakeBoard::ibwait(int ud, int mask)
{
    QMutexLocker locker(&m_lock);
    // An empty mask is a status poll, which is counted rather than recorded, so that a polling
    // loop does not flood calls().
    if (mask != 0)
        record(QStringLiteral("ibwait 0x%1").arg(mask, 0, 16));
    else
        ++m_polls;
    if (!valid(ud))
        return finish(ERR, 0, EDVR);
    if (mask & DCAS) {
        // Waiting for the clear event consumes it; it aborts any transfer.
        const int status = baseStatus() | CMPL;
        m_clear = false;
        m_transfer = None;
        return finish(status, 0, 0);
    }
    const int status = baseStatus();
    if (m_transfer == Reading) {
        if (m_clear || !m_listening) {
            m_transfer = None;
            return finish(status | CMPL | ERR, 0, EABO);
        }
        if (m_pieces.isEmpty())
            return finish(status, 0, 0);
        QByteArray& piece = m_pieces.first();
        // One read takes from one piece only. "ABCDE" read with a count of 3 gives "ABC" without
        // END and leaves "DE" at the front; the next read takes 2 bytes, with END if the queue is
        // then empty and m_lastEnd is set.
        const int n = int(qMin<long>(piece.size(), m_readCount));
        // This fills the buffer passed to ibrda(), which must therefore stay alive until the read
        // has ended.
        std::memcpy(m_readBuffer, piece.constData(), size_t(n));
        piece.remove(0, n);
        bool end = false;
        if (piece.isEmpty()) {
            // The reference piece is dead after this and must not be used again.
            m_pieces.removeFirst();
            end = m_pieces.isEmpty() && m_lastEnd;
        }
        m_transfer = None;
        return finish(status | CMPL | (end ? END : 0), n, 0);
    }
    if (m_transfer == Writing) {
        if (m_clear || !m_talking || m_listening) {
            m_transfer = None;
            return finish(status | CMPL | ERR, 0, EABO);
        }
        // After talk(4), 10 bytes need three writes of 4, 4 and 2; only the last is taken whole
        // and reports END. The caller must send the remainder with a new ibwrta().
        const int n = m_perWrite > 0 ? qMin(m_perWrite, int(m_writeData.size())) : int(m_writeData.size());
        m_writes << m_writeData.left(n);
        const bool whole = n == m_writeData.size();
        m_transfer = None;
        return finish(status | CMPL | (whole ? END : 0), n, 0);
    }
    return finish(status | CMPL, 0, 0);
}

int VNGpibFakeBoard::ibrda(int ud, void* buffer, long count)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibrda %1").arg(count));
    // There is one transfer slot for all descriptors and both directions, so a second start is
    // refused until ibwait() has ended the first.
    if (!valid(ud) || m_transfer != None)
        return finish(ERR | baseStatus(), 0, EARG);
    m_transfer = Reading;
    m_readBuffer = static_cast<char*>(buffer);
    m_readCount = count;
    return finish(baseStatus(), 0, 0);
}

int VNGpibFakeBoard::ibwrta(int ud, const void* buffer, long count)
{
    QMutexLocker locker(&m_lock);
    record(QStringLiteral("ibwrta %1").arg(count));
    if (!valid(ud) || m_transfer != None || count <= 0)
        return finish(ERR | baseStatus(), 0, EARG);
    m_transfer = Writing;
    // The bytes are copied, unlike the read buffer, so the caller's memory is not needed after
    // this call.
    m_writeData = QByteArray(static_cast<const char*>(buffer), int(count));
    return finish(baseStatus(), 0, 0);
}

int VNGpibFakeBoard::threadIbcnt()
{
    QMutexLocker locker(&m_lock);
    return m_threadResults.value(QThread::currentThreadId()).first;
}

int VNGpibFakeBoard::threadIberr()
{
    QMutexLocker locker(&m_lock);
    // A thread that has made no call gets -1. Success is stored as 0, the same number as EDVR, so
    // the error has meaning only when the status carries ERR.
    return m_threadResults.value(QThread::currentThreadId(), {0, -1}).second;
}

const char* VNGpibFakeBoard::errorString(int iberr)
{
    switch (iberr) {
    case EARG: return "invalid argument";
    case EABO: return "transfer aborted";
    case ENEB: return "no such board";
    default: return "system error";
    }
}
