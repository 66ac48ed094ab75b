/*
 * Runs the instrument's side of a GPIB bus with asynchronous reads and writes that one thread
 * polls. openInterface() programs the board through a short-lived descriptor, sets the open flag
 * and starts the thread, where busLoop() takes a descriptor of its own. Received bytes pass
 * through a local buffer into m_input, and replies are copied out of m_output in chunks, with
 * m_mutex held while the loop touches either queue directly. Lowering the open flag is what ends
 * the loop, so reopening and destruction both wait for the thread. The status fields and m_text
 * have no lock and belong to the loop once it has started.
 */
#include "VNGPIBInterface.h"

#include "VNDebug.h"
#include "VNGpibLibrary.h"
#include "VNUTFCodec.h"

#include <syslog.h>

#include <cstring>
#include <exception>

namespace VNModel {

using namespace Gpib;

namespace {

const char* const BOARD = "gpib0";
// A read that fills this buffer before the message ends comes back without END, and the loop then
// reads on for the rest.
constexpr int ReadBufferBytes = 2048;
constexpr int WriteChunkBytes = 1023;

// The row is the bit number and the column the bit's value, so clear bits print in lower case and
// set ones in capitals: status 0x0004 gives "LACS " from row 2 and lower case from the others.
const char* const STATUS_NAMES[16][2] = {
    {"dcas ", "DCAS "}, {"dtas ", "DTAS "},   {"lacs ", "LACS "},   {"tacs ", "TACS "},
    {"atn ", "ATN "},   {"cic ", "CIC "},     {"rem ", "REM "},     {"lok ", "LOK "},
    {"cmpl ", "CMPL "}, {"event ", "EVENT "}, {"spoll ", "SPOLL "}, {"rqs ", "RQS "},
    {"sqri ", "SRQI "}, {"end ", "END "},     {"timo ", "TIMO "},   {"err", "ERR"}};

} // namespace

VNGPIBInterface::VNGPIBInterface(const QString& name)
    : VNAbstractInterface(name, false, false, nullptr, nullptr), m_text(2048, '\0')
{
    // A thread of its own that runs the bus loop, not an event loop: the
    // object stays with its creator, whose thread configures, opens and
    // closes it; the loop sends the queued bytes.
    m_threaded = true;
    m_transmitAtOnce = false;
}

VNGPIBInterface::~VNGPIBInterface()
{
    setOpen(false);
    m_openRequested = false;
    // The loop works on this object's members, so run() must have returned before they are
    // destroyed. The lowered open flag makes it return at its next poll.
    wait();
    m_text.clear();
}

bool VNGPIBInterface::detectInterface()
{
    VNGpibLibrary* lib = VNGpibLibrary::get();
    const int ud = lib->ibfind(BOARD);
    if (ud < 0) {
        syslog(LOG_INFO, "GPIB Interface gpib0 is not present or misconfigured.");
        return false;
    }
    // With mask 0 ibwait reports the current status without waiting for an event.
    const int status = lib->ibwait(ud, 0);
    const bool found = (status & CMPL) && !(status & (ERR | CIC));
    syslog(LOG_INFO, found ? "GPIB Interface gpib0 detected." : "GPIB interface not detected.");
    lib->ibonl(ud, 0);
    return found;
}

bool VNGPIBInterface::requestOpenInterface(int)
{
    return openInterface();
}

// The library keeps count and error per thread, so this must run in the thread that made the call,
// before that thread's next library call.
void VNGPIBInterface::updateState(int status)
{
    VNGpibLibrary* lib = VNGpibLibrary::get();
    m_ibsta = status;
    m_ibcnt = lib->threadIbcnt();
    m_iberr = lib->threadIberr();
}

void VNGPIBInterface::printStatus(const QString& context, bool force)
{
    if (!isDebug[DBG_GPIB])
        return;
    const bool err = m_ibsta & ERR;
    const bool abortedEmptyRead = err && m_direction == 1 && m_ibcnt == 0 && m_iberr == EABO;
    if (!force && (!err || abortedEmptyRead))
        return;
    m_text = m_direction == 1 ? "<< " : m_direction == 2 ? ">> " : "-- ";
    for (int bit = 0; bit < 16; ++bit)
        m_text += STATUS_NAMES[bit][(m_ibsta >> bit) & 1];
    m_text += " [" + VNUTFCodec::toBytes(context) + "]";
    VN_DEBUG(DBG_GPIB, "GPIB Status %s (%d)", m_text.constData(), m_ibcnt);
    if (err)
        VN_DEBUG(DBG_GPIB, "GPIB Error     %s", VNGpibLibrary::get()->errorString(m_iberr));
}

// The result points into m_text, which printStatus() also rewrites: use it before the next call of
// either.
const char* VNGPIBInterface::escape(const QByteArray& data, int length)
{
    m_text.clear();
    const int n = qMin(length, int(data.size()));
    for (int i = 0; i < n; ++i) {
        const char c = data.at(i);
        switch (c) {
        case '\0': m_text += "\\0"; break;
        case '\t': m_text += "\\t"; break;
        case '\b': m_text += "\\b"; break;
        case '\n': m_text += "\\n"; break;
        case '\v': m_text += "\\v"; break;
        case '\f': m_text += "\\f"; break;
        case '\r': m_text += "\\r"; break;
        case '"': m_text += "\\\""; break;
        case '\'': m_text += "\\'"; break;
        default:
            // The cast keeps bytes from 128 up out of this branch where char is signed; they are
            // copied unchanged. Byte 0x1B comes out as \x1B, byte 0x01 as \x01.
            if (static_cast<unsigned char>(c) < 32)
                m_text += QByteArray("\\x") + QByteArray::number(int(c), 16).toUpper().rightJustified(2, '0');
            else
                m_text += c;
        }
    }
    return m_text.constData();
}

// A null table means the stored m_parameters. A missing key leaves its address as it was, while a
// value that is no number or out of range sets it to 1 and reports false through bPtr: "31" does
// so for both addresses, "-1" only for the primary one.
void VNGPIBInterface::configureInterface(QHash<QString, QString>* parameters, bool* bPtr)
{
    bool ok = true;
    VNAbstractInterface::configureInterface(parameters ? parameters : &m_parameters, &ok);
    const QHash<QString, QString>& table = parameters ? *parameters : m_parameters;
    bool accepted = ok;
    const auto apply = [&](const QString& key, int low, int* member) {
        if (!table.contains(key))
            return;
        bool number = false;
        const int value = table.value(key).toInt(&number, 10);
        if (number && value >= low && value <= 30) {
            *member = value;
        } else {
            *member = 1;
            accepted = false;
        }
    };
    apply(QStringLiteral("address"), 0, &m_primaryAddress);
    apply(QStringLiteral("secondaryAddress"), -1, &m_secondaryAddress);
    if (bPtr)
        *bPtr = accepted;
}

bool VNGPIBInterface::openInterface()
{
    if (isOpen()) {
        VN_DEBUG(DBG_THREADS, "Invalid request to start GPIB thread - ignored!");
        emitConnect(isOpen());
        return true;
    }
    // The status fields and the debug text belong to the bus loop while it
    // runs: a loop told to stop by an earlier close ends first (it stops at
    // its next poll).
    wait();
    try {
        m_ibsta = 0;
        m_iberr = -1;
        VNGpibLibrary* lib = VNGpibLibrary::get();
        const int ud = lib->ibfind(BOARD);
        if (ud < 0) {
            VN_CRITICAL("GPIB Failed to acquire a descriptor for interface gpib0");
            return false;
        }
        // Errors in these steps are logged and the opening goes on; error is null for the calls
        // that only read a setting back.
        const auto step = [this](int status, const QString& context, const char* error) {
            updateState(status);
            printStatus(context, true);
            if (error && (m_ibsta & ERR))
                VN_DEBUG(DBG_GPIB, "%s", error);
        };
        int value = 0;
        step(lib->ibconfig(ud, Timing, T1Delay500ns), QStringLiteral("ibconfig"),
             "GPIB Error:    Unable to set T1_DELAY to 500ns");
        // The query is a statement of its own because value must be filled before the text is
        // built from it; inside one argument list the order would not be fixed. The queries below
        // follow the same pattern.
        const int timing = lib->ibask(ud, Timing, &value);
        step(timing, QStringLiteral("TIMING=%1").arg(value), nullptr);
        step(lib->ibpad(ud, m_primaryAddress), QStringLiteral("ibpad"),
             "GPIB Error     Unable to set primary GPIB address");
        const int pad = lib->ibask(ud, PrimaryAddress, &value);
        step(pad, QStringLiteral("PAD=%1").arg(value), nullptr);
        if (value != m_primaryAddress)
            VN_CRITICAL("GPIB Failed to set PAD (should be %d but is %d", m_primaryAddress, value);
        // Secondary addresses 0 to 30 go on the bus as 96 to 126, so 1 becomes 97. The 0 passed
        // for -1 turns secondary addressing off.
        step(lib->ibsad(ud, m_secondaryAddress < 0 ? 0 : m_secondaryAddress + 96), QStringLiteral("ibsad"),
             "GPIB Error     Unable to set secondary GPIB address");
        const int sad = lib->ibask(ud, SecondaryAddress, &value);
        step(sad, QStringLiteral("SAD=%1").arg(value), nullptr);
        const int tmo = lib->ibask(ud, Timeout, &value);
        step(tmo, QStringLiteral("TMO=%1").arg(value), nullptr);
        if (value != T300us)
            VN_WARNING("GPIB configuration file is old (not updated) or has been modified.");
        const int eot = lib->ibask(ud, Eot, &value);
        step(eot, QStringLiteral("EOT=%1").arg(value), nullptr);
        // REOS ends a read at the end-of-string byte, and XEOS asserts EOI when that byte is
        // written.
        step(lib->ibeos(ud, REOS | XEOS | (m_secondaryAddress == -1 ? '\r' : '\n')), QStringLiteral("ibeos"),
             "GPIB Error     Unable to configure GPIB EOS");
        const int eosRead = lib->ibask(ud, EosRead, &value);
        step(eosRead, QString::asprintf("REOS=0x%04X", unsigned(value)), nullptr);
        const int eosWrite = lib->ibask(ud, EosWrite, &value);
        step(eosWrite, QString::asprintf("XEOS=0x%04X", unsigned(value)), nullptr);
        const int eosChar = lib->ibask(ud, EosChar, &value);
        step(eosChar, QString::asprintf("EOS =0x%04X", unsigned(value)), nullptr);
        // Taken from what the board reports, since busLoop() cuts queued replies at this byte.
        m_eosChar = char(value);
        step(lib->ibonl(ud, 0), QStringLiteral("ibonl"), "GPIB Error     Failed to close the descriptor for gpib0");

        // Must come before start(): the loop checks the flag first and would return at once if it
        // were still down.
        setOpen(true);
        m_openRequested = true;
        VN_DEBUG(DBG_THREADS, "Starting GPIB communication thread");
        start(QThread::InheritPriority);
        emitConnect(isOpen());
        return isOpen();
    } catch (const std::exception& e) {
        VN_DEBUG(DBG_GPIB, "VNGPIBInterface::openInterface: Ignored an exception: %s", e.what());
        return isOpen();
    }
}

// Does not wait for the loop, which may still be finishing a poll when this returns;
// openInterface() and the destructor do the waiting.
bool VNGPIBInterface::closeInterface()
{
    if (!isOpen())
        VN_DEBUG(DBG_THREADS, "Invalid request to stop GPIB thread. Attempting to stop it anyway!");
    setOpen(false);
    m_openRequested = false;
    quit();
    VN_DEBUG(DBG_THREADS, "Stopping GPIB communication thread");
    return VNAbstractInterface::closeInterface();
}

// An exception must not leave the thread function, as that would end the whole program.
void VNGPIBInterface::run()
{
    try {
        busLoop();
    } catch (const std::exception& e) {
        VN_DEBUG(DBG_GPIB, "VNGPIBInterface::run: Ignored an exception: %s", e.what());
    }
}

void VNGPIBInterface::busLoop()
{
    VNGpibLibrary* lib = VNGpibLibrary::get();
    const int ud = lib->ibfind(BOARD);
    if (ud < 0) {
        VN_CRITICAL("GPIB Failed to acquire a descriptor for interface gpib0");
        return;
    }
    m_direction = 0;
    // The framing as opened: a configuration while the loop runs applies at
    // the next open.
    const int secondary = m_secondaryAddress;
    // The board fills readBuffer and empties chunk after ibrda and ibwrta have returned, so
    // neither may be touched until CMPL is set.
    char readBuffer[ReadBufferBytes];
    char chunk[WriteChunkBytes];
    int w = 0;  // bytes of the chunk not yet taken by the board

    const auto startRead = [&] {
        updateState(lib->ibrda(ud, readBuffer, ReadBufferBytes));
        QThread::usleep(200);
        printStatus(QStringLiteral("ibrda"), false);
    };
    const auto startWrite = [&] {
        updateState(lib->ibwrta(ud, chunk, w));
        QThread::usleep(200);
        printStatus(QStringLiteral("ibwrta"), false);
    };

    for (;;) {
        if (!isOpen()) {
            // Closed before returning, because a transfer still under way would go on using the
            // buffers on this stack.
            updateState(lib->ibonl(ud, 0));
            printStatus(QStringLiteral("ibonl"), true);
            if (m_ibsta & ERR)
                VN_DEBUG(DBG_GPIB, "GPIB Error     Failed to close the descriptor for gpib0");
            return;
        }
        QThread::usleep(100);
        updateState(lib->ibwait(ud, 0));
        printStatus(QStringLiteral("ibwait"), false);
        if (!(m_ibsta & CMPL))
            continue;  // a transfer is still running

        if (m_direction == 1) {
            const int n = m_ibcnt;
            if (n <= 0) {
                m_direction = 0;
            } else if (!(m_ibsta & END)) {
                // Part of a message: keep it and read on for the rest.
                VN_DEBUG(DBG_GPIB, "GPIB   %04d << %s", n, escape(QByteArray(readBuffer, n), n));
                {
                    // Locked for the append alone, so that neither the debug output nor the next
                    // read runs with the mutex held.
                    QMutexLocker locker(&m_mutex);
                    m_input.append(readBuffer, n);
                    capInput();
                }
                VN_DEBUG(DBG_GPIB, "GPIB Warning   Partial read detected");
                startRead();
                continue;
            } else {
                // A query ended by END alone, without a terminator, is replaced by one the
                // protocol in use can parse: "*IDN?" becomes "*IDN?\n" with secondary address 1
                // and "V\r" with any other. "*IDN?\n" does not match and passes unchanged.
                QByteArray message(readBuffer, n);
                if (message == "*IDN?")
                    message = secondary == 1 ? QByteArray("*IDN?\n") : QByteArray("V\r");
                {
                    QMutexLocker locker(&m_mutex);
                    m_input.append(message.constData(), int(message.size()));
                }
                // Called after the lock is released, so the handling of the message does not start
                // under it.
                readyRead();
                m_direction = 0;
            }
        } else if (m_direction == 2) {
            const int n = m_ibcnt;
            if (n <= 0) {
                // If nothing was taken and w is above 0, the direction stays 2 and the chunk is
                // offered again at the next talk state.
                if (w == 0)
                    m_direction = 0;
            } else {
                const int taken = qMin(n, w);
                {
                    QMutexLocker locker(&m_mutex);
                    // Bytes leave the queue only once the board has taken them, so an aborted
                    // write loses none.
                    m_output.remove(taken);
                }
                w -= taken;
                if (!(m_ibsta & END) && n < WriteChunkBytes && w > 0) {
                    // The board took part of the chunk: write the rest.
                    VN_DEBUG(DBG_GPIB, "GPIB   %04d >> %s", n, escape(QByteArray(chunk, n), n));
                    VN_DEBUG(DBG_GPIB, "GPIB Warning   Partial write detected");
                    // With 12 of 20 bytes taken, the last 8 move to the front and are written
                    // next. The ranges may overlap, hence memmove.
                    std::memmove(chunk, chunk + taken, size_t(w));
                    startWrite();
                    continue;
                }
                if (w == 0)
                    m_direction = 0;
            }
        }

        // The next chunk: the first queued message, up to its end-of-string byte.
        {
            // Peeking consumes nothing, so the chunk can be rebuilt from the queue's front on each
            // pass that gets here. "1.0\n2.0\n" with a line feed as end byte gives w = 4; a
            // message of 1500 bytes goes out as 1023 and then 477.
            QMutexLocker locker(&m_mutex);
            const int available = m_output.unread();
            if (available <= 0) {
                w = 0;
            } else {
                const int len = qMin(available, WriteChunkBytes);
                std::memcpy(chunk, m_output.peek(nullptr, len), size_t(len));
                const void* eos = std::memchr(chunk, m_eosChar, size_t(len));
                w = eos ? int(static_cast<const char*>(eos) - chunk) + 1 : len;
            }
        }

        // Finished transfers are already booked above; without REM no new one starts.
        if (!(m_ibsta & REM))
            continue;

        // Tested before LACS and TACS so that no transfer starts on data the clear discards.
        if (m_ibsta & DCAS) {
            VN_DEBUG(DBG_GPIB, "GPIB Clear     Device clear command was detected");
            updateState(lib->ibwait(ud, DCAS));
            printStatus(QStringLiteral("ibwait"), true);
            m_direction = 0;
            clear();
            updateState(lib->ibwait(ud, 0));
            printStatus(QStringLiteral("ibwait"), true);
            if ((m_ibsta & CMPL) && !(m_ibsta & (ERR | DCAS)))
                VN_DEBUG(DBG_GPIB, "GPIB Clear     Interface gpib0 was cleared successfully");
            else
                VN_DEBUG(DBG_GPIB, "GPIB Error     Failed to clear interface gpib0");
            // The chunk was copied from the queue earlier in this pass and must not outlive it.
            w = 0;
            continue;
        }
        // The direction is 0 or 2 here, as a finished read has reset it or gone on. An unfinished
        // write is given up first, its remaining bytes stay queued, and the read starts on the
        // next pass if LACS still holds.
        if (m_ibsta & LACS) {
            if (m_direction == 0) {
                m_direction = 1;
                startRead();
            } else if (m_direction == 2) {
                m_direction = 0;
                if (w != 0)
                    VN_DEBUG(DBG_GPIB, "GPIB Error     Write aborted because LACS was asserted");
            }
            continue;
        }
        // With nothing queued no write starts, and the controller's read stays pending until a
        // reply arrives.
        if ((m_ibsta & TACS) && w > 0) {
            m_direction = 2;
            startWrite();
        }
    }
}

} // namespace VNModel
