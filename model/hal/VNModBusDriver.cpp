/*
 * Talks Modbus RTU to a chain of power supply boards over one serial line and keeps a cached copy
 * of their registers. The constructor probes and addresses the boards; run() then polls them in
 * cycles, where pollBoard() refreshes the cache and askLostBoard() brings back a board that
 * stopped answering. Readers take the cached values; writers change the cache first and then the
 * board, directly or through a queue. Requests go through transact(), which drops late replies.
 * m_mutex guards the line and m_cacheMutex the cached state; where both are held, m_mutex is taken
 * first.
 */
#include "VNModBusDriver.h"

#include "VNHostPaths.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNUTFCodec.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSplashScreen>

#include <modbus/modbus.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>

namespace VNModel {

VNModBusDriver* VNModBusDriver::m_instance = nullptr;

namespace {

// Guards the sleeper, the expected boards and the path of the serial record, not the sleeper
// alone. It is separate from the driver's own locks because these settings can be made before a
// driver exists.
QMutex s_sleeperMutex;
std::function<void(int)> s_sleeper;
QList<int> s_expected;  // under s_sleeperMutex
std::atomic<bool> s_lineInSimulation{false};
QString s_serialRecord;  // under s_sleeperMutex

// Limits the write and read-back rounds of busWrite(), the sends of one record in sendRecord() and
// the restarts of a transfer in setBuffer().
constexpr int kAttempts = 5;
// A step is one identify() of the boot loader followed by a sleep of 1000 ms, so the wait as a
// whole is longer than 30 seconds when those requests time out.
constexpr int kBootLoaderWaitSteps = 30;  // seconds

// Indexed by the result code minus CONNECTION_CLOSED, so the texts must stay in the numeric order
// of the codes, from CONNECTION_CLOSED up to ILLEGAL_FUNCTION. A code added in between needs its
// text at the same place.
const char* const kErrorTexts[18] = {
    "CONNECTION CLOSED", "INVALID EXCEPTION CODE", "INVALID CRC", "TOO MANY DATA", "SELECT FAILURE",
    "PORT SOCKET FAILURE", "COMM TIME OUT", "GATEWAY PROBLEM TARGET", "GATEWAY PROBLEM PATH", "UNKNOWN ERROR",
    "MEMORY PARITY_ERROR", "NEGATIVE ACKNOWLEDGE", "SLAVE DEVICE BUSY", "ACKNOWLEDGE", "SLAVE DEVICE FAILURE",
    "ILLEGAL DATA VALUE", "ILLEGAL DATA ADDRESS", "ILLEGAL FUNCTION"};

// libmodbus 3.1 errno values onto the driver's result codes.
int codeOfErrno(int error)
{
    switch (error) {
    case EMBXILFUN: return VNModBusDriver::ILLEGAL_FUNCTION;
    case EMBXILADD: return VNModBusDriver::ILLEGAL_DATA_ADDRESS;
    case EMBXILVAL: return VNModBusDriver::ILLEGAL_DATA_VALUE;
    case EMBXSFAIL: return VNModBusDriver::SLAVE_DEVICE_FAILURE;
    case EMBXACK: return VNModBusDriver::ACKNOWLEDGE;
    case EMBXSBUSY: return VNModBusDriver::SLAVE_DEVICE_BUSY;
    case EMBXNACK: return VNModBusDriver::NEGATIVE_ACKNOWLEDGE;
    case EMBXMEMPAR: return VNModBusDriver::MEMORY_PARITY_ERROR;
    case EMBXGPATH: return VNModBusDriver::GATEWAY_PROBLEM_PATH;
    case EMBXGTAR: return VNModBusDriver::GATEWAY_PROBLEM_TARGET;
    case ETIMEDOUT: return VNModBusDriver::COMM_TIME_OUT;
    case EMBBADCRC: return VNModBusDriver::INVALID_CRC;
    // A frame with bad data, from the wrong slave or with too much data shares TOO_MANY_DATA, the
    // code checkReply() also gives a frame that does not fit its request.
    case EMBBADDATA:
    case EMBBADSLAVE:
    case EMBMDATA: return VNModBusDriver::TOO_MANY_DATA;
    case EMBBADEXC:
    case EMBUNKEXC: return VNModBusDriver::INVALID_EXCEPTION_CODE;
    case EINTR: return VNModBusDriver::SELECT_FAILURE;
    case EBADF:
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN: return VNModBusDriver::CONNECTION_CLOSED;
    case EIO:
    case ENXIO:
    case ENOENT:
    case EACCES: return VNModBusDriver::PORT_SOCKET_FAILURE;
    default: return VNModBusDriver::UNKNOWN_ERROR;
    }
}

// The line's response time-out changed for the requests of its scope.
class TimeoutScope
{
public:
    // A null context makes the scope do nothing; callers pass null when the line is not connected
    // or the wait is to stay as it is. The milliseconds are split for libmodbus: 1500 ms becomes 1
    // s and 500000 us. The time-out belongs to the shared context, so the scope has to live under
    // the bus lock.
    TimeoutScope(modbus_t* ctx, int ms) : m_ctx(ctx)
    {
        if (!m_ctx)
            return;
        modbus_get_response_timeout(m_ctx, &m_sec, &m_usec);
        modbus_set_response_timeout(m_ctx, uint32_t(ms / 1000), uint32_t((ms % 1000) * 1000));
    }
    ~TimeoutScope()
    {
        if (m_ctx)
            modbus_set_response_timeout(m_ctx, m_sec, m_usec);
    }

private:
    modbus_t* m_ctx;
    uint32_t m_sec = 0;
    uint32_t m_usec = 0;
};

// Registers are numbered from 1 and the arrays from 0, and the high word comes first: number 5
// joins regs[4] as the high word with regs[5] as the low one. The caller keeps number below the
// length of the block, as the word after it is read too.
quint32 pair(const quint16* regs, int number)
{
    return mpsJoinWords(regs[number - 1], regs[number]);
}
void setPair(quint16* regs, int number, quint32 value)
{
    regs[number - 1] = mpsHighWord(value);
    regs[number] = mpsLowWord(value);
}

} // namespace

QString VNModBusDriver::errString(int code)
{
    if (code >= CONNECTION_CLOSED && code <= ILLEGAL_FUNCTION)
        return QString::fromLatin1(kErrorTexts[code - CONNECTION_CLOSED]);
    return QStringLiteral("UNKNOWN ERROR");
}

// probeBoards() copies the list while the constructor runs, so a list set later does not reach a
// driver that already exists. The same holds for the path given to setSerialRecord().
void VNModBusDriver::setExpectedBoards(const QList<int>& addresses)
{
    QMutexLocker lock(&s_sleeperMutex);
    s_expected = addresses;
}

void VNModBusDriver::setSerialRecord(const QString& path)
{
    QMutexLocker lock(&s_sleeperMutex);
    s_serialRecord = path;
}

void VNModBusDriver::setSleeper(std::function<void(int)> sleeper)
{
    QMutexLocker lock(&s_sleeperMutex);
    s_sleeper = std::move(sleeper);
}

void VNModBusDriver::sleepMs(int ms)
{
    std::function<void(int)> sleeper;
    {
        QMutexLocker lock(&s_sleeperMutex);
        // Copied out so that the lock is free while the sleeper runs; otherwise a sleep of several
        // seconds would block the setters that share this mutex.
        sleeper = s_sleeper;
    }
    if (sleeper)
        sleeper(ms);
    else
        QThread::msleep(ulong(ms));
}

void VNModBusDriver::setLineInSimulation(bool on)
{
    s_lineInSimulation = on;
}

// The first call builds the driver and probes the line before it returns, which can take long: the
// probe sleeps 15 s after each board it gives an address and 6 s more once a board is on the line.
// Later calls return the same driver and use period only when it is above zero; their splash is
// ignored.
VNModBusDriver* VNModBusDriver::getInstance(int period, QSplashScreen* splash)
{
    if (!m_instance) {
        Settings settings;
        // setLineInSimulation(true) makes the driver treat the boards as real even while
        // isHardwareSim is set. It has to be called before the driver is built, since the flag is
        // read here.
        settings.simulation = isHardwareSim && !s_lineInSimulation;
        m_instance = new VNModBusDriver(period, splash, settings);
        // Any board the probe found is polled (a lost one asked each cycle).
        if (!m_instance->boardAddresses().isEmpty())
            m_instance->start(QThread::InheritPriority);
    } else if (period > 0) {
        m_instance->setPollPeriod(period);
    }
    return m_instance;
}

// A negative period stands for 100 ms, while 0 is kept and run() then waits MinimumPauseMs. When
// the line does not open, a simulated driver still goes on to its probe; a real one stays without
// boards, and transact() answers CONNECTION_CLOSED.
VNModBusDriver::VNModBusDriver(int period, QSplashScreen* splash, const Settings& settings)
    : m_period(period < 0 ? 100 : period), m_settings(settings), m_simulation(settings.simulation)
{
    m_hal = settings.halManager ? settings.halManager : VNHalManager::getInstance(HAL_CONFIG_FILE);
    // The device named in the settings comes first, then the host path looked up through the HAL
    // manager, and MPS_SERIAL_DEVICE when both leave the name empty.
    m_device = settings.device.isEmpty() && m_hal
                   ? VNHostPaths::hostPath(*m_hal, QStringLiteral("modbus_device"), QStringLiteral(MPS_SERIAL_DEVICE))
                   : settings.device;
    if (m_device.isEmpty())
        m_device = QStringLiteral(MPS_SERIAL_DEVICE);
    m_iterator = m_boards.constEnd();

    m_ctx = modbus_new_rtu(VNUTFCodec::toBytes(m_device).constData(), MPS_SERIAL_BAUD, MPS_SERIAL_PARITY,
                           MPS_SERIAL_DATA_BITS, MPS_SERIAL_STOP_BITS);
    // Starts as a failure so that a null context from modbus_new_rtu() takes the same error path
    // as a failed connect; both leave their reason in errno.
    int rc = -1;
    if (m_ctx) {
        // At least 1 ms, because libmodbus refuses a response time-out of zero and would keep its
        // own default.
        const int ms = qMax(1, settings.responseTimeoutMs);
        modbus_set_response_timeout(m_ctx, uint32_t(ms / 1000), uint32_t((ms % 1000) * 1000));
        rc = modbus_connect(m_ctx);
    }
    if (rc < 0) {
        const int code = codeOfErrno(errno);
        VN_WARNING("[MODBUS] Error initializing (%d) - %s", code, qPrintable(errString(code)));
        if (!m_simulation) {
            VN_WARNING("[MODBUS] Error initializing (%d)", code);
            return;
        }
    } else {
        m_connected = true;
    }
    probeBoards(splash);
}

VNModBusDriver::~VNModBusDriver()
{
    // The thread has to end before anything is freed: run() walks m_boards and uses the context up
    // to its last flushPosted(). stop() also cuts short a pause in progress, so wait() does not
    // last a whole poll period for it.
    stop();
    wait();
    if (m_ctx) {
        if (m_connected)
            modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    qDeleteAll(m_boards);
    if (m_instance == this)
        m_instance = nullptr;
}

// Reports a probe step to the log, the splash screen, the callback of the settings and the signal.
// While the constructor probes, nobody can be connected to the signal yet; the callback reaches
// its listener even then.
void VNModBusDriver::show(QSplashScreen* splash, const QString& text)
{
    qInfo("[%s:%s] [MODBUS] %s", __FILE__, "probeBoards", qPrintable(text));
    if (splash)
        splash->showMessage(text, Qt::AlignLeft, Qt::black);
    if (m_settings.splashText)
        m_settings.splashText(text);
    emit splashMessage(text);
}

bool VNModBusDriver::isPowerChainValid() const
{
    return m_hal && m_hal->hasPowerChain();
}

// Gives the address a zeroed record, marked active. An existing record is cleared in place and not
// replaced, so a pointer from getBoardData() stays valid until the destructor deletes the boards.
VNModBusDriver::modbus_boardData_s* VNModBusDriver::initBoardStruct(int address, bool bootLoader)
{
    QMutexLocker lock(&m_cacheMutex);
    modbus_boardData_s* b = m_boards.value(address);
    if (!b) {
        b = new modbus_boardData_s;
        m_boards.insert(address, b);
    }
    std::memset(b, 0, sizeof *b);
    b->active = true;
    b->bootLoader = bootLoader;
    // This is the high word of the 32-bit current, so the pair reads 128 * 65536 = 8388608. Counts
    // carry an offset: a pair left at zero would mean minus MPS_CURRENT_OFFSET_AMPS and not zero
    // amperes.
    b->inputRegisters[MPS_REG_INPUT_CURRENT - 1] = 128;
    return b;
}

// Takes no lock itself: the contents of the record belong to m_cacheMutex, which the caller holds
// while using them. Records are added during the probe and stay in the map until the destructor,
// so looking up the pointer alone works without the lock once the probe is over. Null means an
// unknown address.
VNModBusDriver::modbus_boardData_s* VNModBusDriver::record(int address) const
{
    return m_boards.value(address);
}

// Runs from the constructor, before the poll thread starts. The order matters: boards that already
// have an address are found first, then a board known by its serial number gets its old address
// back, and what still sits at the default address is numbered after the highest one found. A
// board in its boot loader and the expected boards that stayed silent are entered last, as lost.
// The result is false when no record was made.
bool VNModBusDriver::probeBoards(QSplashScreen* splash)
{
    {
        QMutexLocker lock(&s_sleeperMutex);
        m_serialRecord = s_serialRecord;
    }
    if (!m_serialRecord.isEmpty()) {
        QFile file(m_serialRecord);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                // A line holds an address and a serial number, as recordSerial() writes them: "3
                // 10000003" files serial 10000003 under address 3. Lines with another number of
                // words, a serial of zero or an address outside the chain are skipped.
                const QList<QByteArray> words = line.simplified().split(' ');
                bool okAddress = false, okSerial = false;
                const int address = words.size() == 2 ? words[0].toInt(&okAddress) : 0;
                const quint32 serial = words.size() == 2 ? words[1].toUInt(&okSerial) : 0u;
                if (okAddress && okSerial && serial != 0 && address >= MPS_ADDRESS_MASTER &&
                    address <= MPS_ADDRESS_LAST)
                    m_serials.insert(address, serial);
            }
        }
    }
    QMutexLocker bus(&m_mutex);
    if (m_simulation) {
        // Eight simulated boards with the serial numbers 10000001 to 10000008: the high word
        // 0x0098 and the low word 0x9680 join to 10000000, and the address is added to the low
        // word.
        for (int a = 1; a <= 8; ++a) {
            modbus_boardData_s* b = initBoardStruct(a, false);
            b->inputRegisters[MPS_REG_INPUT_BOARD_SERIAL - 1] = 0x0098;
            b->inputRegisters[MPS_REG_INPUT_BOARD_SERIAL] = quint16(0x9680 + a);
        }
    }
    if (isPowerChainValid()) {
        int id = 0;
        // Boards that already have their addresses. A gap (a board that does
        // not answer, or one in its boot loader) hides none behind it: the
        // addresses past it are asked too, each with the short time-out.
        bool gap = false;
        for (int a = MPS_ADDRESS_MASTER; a <= MPS_ADDRESS_LAST; ++a) {
            int rc = 0;
            {
                TimeoutScope shortWait(gap && m_connected ? m_ctx : nullptr, m_settings.recoveryTimeoutMs);
                rc = identify(a, &id);
            }
            if (rc < 0) {
                gap = true;
                continue;
            }
            if (id != a) {
                VN_DEBUG(DBG_ERROR, "[MODBUS] Configuration error: PSU at [%d] believes its address is [%d]", a, id);
                gap = true;
                continue;
            }
            // Marks a board that answered on the real line. In simulation this decides where a
            // write goes: to the bus for a board in m_onLine, and to the cache alone for the
            // others.
            m_onLine.insert(a);
            show(splash, (a == MPS_ADDRESS_MASTER ? QStringLiteral("Found master PSU at address: ")
                                                  : QStringLiteral("Found slave PSU at address: ")) +
                             QString::number(a));
            initBoardStruct(a, false);
        }
        // A board of the unit that restarted while the unit was down waits
        // at 127: its serial number names it.
        while (addressKnownBoard(splash)) {
        }
        // Boards still at the default address, one per step along the chain,
        // given the addresses after the last one found (an address left
        // free by a board that did not answer stays that board's).
        int n = m_onLine.isEmpty() ? MPS_ADDRESS_MASTER : *std::max_element(m_onLine.begin(), m_onLine.end()) + 1;
        // With boards found at 1, 2 and 4, numbering starts at 5 and address 3 stays free.
        for (; n <= MPS_ADDRESS_LAST; ++n) {
            int probe = 0;
            // Ends the numbering when neither the default address nor n answers. A board that
            // already answers at n is accepted too, provided it reports n as its own address
            // below.
            if (identify(MPS_ADDRESS_DEFAULT, &probe) < 0 && identify(n, &probe) < 0)
                break;
            // The board has to leave the default address before the next one is switched on. The
            // next board comes up at the default address as well, and two boards there would
            // answer the same request.
            writeOne(MPS_ADDRESS_DEFAULT, MPS_REG_HOLD_MODBUS_ADDRESS - 1, quint16(n));
            m_hal->powerOnNextBoard();
            id = -1;
            const int rc = identify(n, &id);
            if (rc < 0 || id != n) {
                show(splash, QStringLiteral("Slave PSU at address: ") + QString::number(n) +
                                 QStringLiteral(" reports as ") + QString::number(id));
                VN_DEBUG(DBG_ERROR,
                         "[MODBUS] Error: failed to configure PSU at address: %d, reported back as: %d (%d)", n,
                         id, rc);
                break;
            }
            show(splash, QStringLiteral("Configured slave PSU at address: ") + QString::number(n));
            VN_DEBUG(DBG_ERROR, "[MODBUS] Configured slave PSU at address %d", n);
            m_onLine.insert(n);
            initBoardStruct(n, false);
            bus.unlock();
            // The default address is asked again only after this wait, for the board that
            // powerOnNextBoard() has just switched on. The bus lock is not held while the driver
            // sleeps.
            sleepMs(15000);
            bus.relock();
        }
        if (!m_onLine.isEmpty()) {
            bus.unlock();
            sleepMs(6000);
            bus.relock();
        }
        // A board in its boot loader: it has left its address, most likely
        // the first one no board answers at. It takes nothing there and is
        // lost from the start (asked there each cycle, looked for at 127)
        // until its firmware runs, as a board an update left there is.
        int spare = MPS_ADDRESS_MASTER;
        while (spare <= MPS_ADDRESS_LAST && m_boards.contains(spare))
            ++spare;
        if (spare <= MPS_ADDRESS_LAST && identify(MPS_ADDRESS_BOOTLOADER, &id) >= 0) {
            show(splash, QStringLiteral("Found a PSU in bootlader mode at address: ") + QString::number(spare));
            if (id == MPS_BOOTLOADER_ID) {
                modbus_boardData_s* b = initBoardStruct(spare, true);
                QMutexLocker cache(&m_cacheMutex);
                // The boot loader flag together with active false makes dataPoll() ask the board
                // as a lost one. Left active, it would be skipped in each cycle.
                b->active = false;
                // The entry itself says that the board's own settings have not been read yet. Its
                // bits start empty; writeHolding() sets one for each register written meanwhile,
                // and mergeOwnSettings() keeps those and takes the rest from the board.
                m_unreadWrites.insert(spare, 0);
                VN_WARNING("[MODBUS] Slave[%d] runs its boot loader - lost until it answers with its firmware", spare);
            } else {
                VN_DEBUG(DBG_ERROR, "[MODBUS] A PSU in bootloader mode [%d] believes its address is [%d]", spare, id);
            }
        }
    }
    // The boards the configuration names that did not answer: lost from the
    // start (asked at their address each cycle, looked for at 127). Once
    // one answers it takes what was written for it meanwhile and keeps its
    // own values of the rest.
    QList<int> expected;
    {
        QMutexLocker lock(&s_sleeperMutex);
        expected = s_expected;
    }
    for (int a : std::as_const(expected)) {
        // An address outside the chain, or one that already has a record from the steps above, is
        // left as it is, so a board that did answer is not marked lost here.
        if (a < MPS_ADDRESS_MASTER || a > MPS_ADDRESS_LAST || m_boards.contains(a))
            continue;
        modbus_boardData_s* b = initBoardStruct(a, false);
        QMutexLocker cache(&m_cacheMutex);
        b->active = false;
        m_unreadWrites.insert(a, 0);
        VN_WARNING("[MODBUS] Slave[%d] did not answer at start-up - LOST until it answers", a);
    }
    m_iterator = m_boards.constBegin();
    m_probed = true;
    return !m_boards.isEmpty();
}

// Hands out each address once and gives -1 from then on. The position is a single member that
// nothing but the probe sets back, so two callers walking at the same time would share one list
// between them.
int VNModBusDriver::getNextBoardAddress()
{
    QMutexLocker lock(&m_cacheMutex);
    if (!m_probed || m_iterator == m_boards.constEnd())
        return -1;
    const int address = m_iterator.key();
    ++m_iterator;
    return address;
}

// Returns the live record, which the poll thread goes on changing. A caller that needs values
// belonging together takes a snapshot with copyBoardData(), which copies under the cache lock.
VNModBusDriver::modbus_boardData_s* VNModBusDriver::getBoardData(int address)
{
    return record(address);
}

bool VNModBusDriver::copyBoardData(int address, modbus_boardData_s* copy) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    if (!b || !copy)
        return false;
    *copy = *b;
    return true;
}

QList<int> VNModBusDriver::boardAddresses() const
{
    return m_boards.keys();
}

bool VNModBusDriver::isActive(int address) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    return b && b->active;
}

bool VNModBusDriver::getBootloaderMode(int address) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    return b && b->bootLoader;
}

void VNModBusDriver::setBootloaderMode(int address, bool on)
{
    QMutexLocker lock(&m_cacheMutex);
    if (modbus_boardData_s* b = record(address))
        b->bootLoader = on;
}

void VNModBusDriver::stop()
{
    // The flag is set before the pause lock is taken. run() tests it under that lock right before
    // it waits, so the wake-up cannot fall between the test and the wait. setPollPeriod() and
    // writeHolding() use the same order for their values.
    m_stop = true;
    QMutexLocker lock(&m_pauseMutex);
    m_pause.wakeAll();
}

void VNModBusDriver::setPollPeriod(int ms)
{
    // The new period applies to the pause already running: the wake-up makes run() work out the
    // time left again, and a period shorter than what has passed ends the pause at once.
    m_period = ms;
    QMutexLocker lock(&m_pauseMutex);
    m_pause.wakeAll();
}

// ---- cache ------------------------------------------------------------------

quint16 VNModBusDriver::getInputRegister(int address, int reg) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    // An unknown board or a register outside the block gives 0, which the caller cannot tell from
    // a register that holds zero; hasBeenRead() and isActive() tell more about the board.
    return (b && reg >= 1 && reg <= MPS_INPUT_REG_COUNT) ? b->inputRegisters[reg - 1] : 0;
}

quint32 VNModBusDriver::getLongInputRegister(int address, int reg) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    // The register has to lie strictly below the count, because the low word sits in the register
    // after it.
    return (b && reg >= 1 && reg < MPS_INPUT_REG_COUNT) ? pair(b->inputRegisters, reg) : 0;
}

quint16 VNModBusDriver::getHoldingRegister(int address, int reg) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    return (b && reg >= 1 && reg <= MPS_HOLDING_REG_COUNT) ? b->holdingRegisters[reg - 1] : 0;
}

quint32 VNModBusDriver::getLongHoldingRegister(int address, int reg) const
{
    QMutexLocker lock(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    return (b && reg >= 1 && reg < MPS_HOLDING_REG_COUNT) ? pair(b->holdingRegisters, reg) : 0;
}

// Reads one or two registers from the board itself and leaves the cache as it is. Queued writes go
// out first, so the answer includes them. The call waits for the bus and for the reply, and gives
// false for a board that is lost or being updated. A simulated board that is not on the line
// answers from the cache.
bool VNModBusDriver::readHoldingFromBoard(int address, int reg, int count, quint16* words)
{
    if (count < 1 || count > 2 || reg < 1 || reg + count - 1 > MPS_HOLDING_REG_COUNT || !words)
        return false;
    QMutexLocker bus(&m_mutex);
    flushPosted();
    if (!isActive(address) || isUnderUpdate(address))
        return false;
    if (m_simulation && !m_onLine.contains(address)) {
        QMutexLocker cache(&m_cacheMutex);
        std::memcpy(words, record(address)->holdingRegisters + reg - 1, size_t(count) * sizeof(quint16));
        return true;
    }
    return readAt(address, reg - 1, count, words) == count;
}

// Changes the cached copy alone. Nothing goes to the board, and the next input block read from it
// replaces the value.
bool VNModBusDriver::setInputRegister(int address, int reg, quint16 value)
{
    QMutexLocker lock(&m_cacheMutex);
    modbus_boardData_s* b = record(address);
    if (!b || reg < 1 || reg > MPS_INPUT_REG_COUNT)
        return false;
    b->inputRegisters[reg - 1] = value;
    return true;
}

bool VNModBusDriver::setLongInputRegister(int address, int reg, quint32 value)
{
    QMutexLocker lock(&m_cacheMutex);
    modbus_boardData_s* b = record(address);
    if (!b || reg < 1 || reg >= MPS_INPUT_REG_COUNT)
        return false;
    setPair(b->inputRegisters, reg, value);
    return true;
}

// ---- bus primitives ------------------------------------------------------------

int VNModBusDriver::failure(const uint8_t* request)
{
    // errno is read before unsettle() runs, since the library calls made there may change it.
    const int code = codeOfErrno(errno);
    unsettle(request);
    return code;
}

void VNModBusDriver::unsettle(const uint8_t* request)
{
    // The answer to what failed may still be on its way. Another board's
    // answer, or one to another function, is told apart when it comes;
    // one to the same request is not, so the next request of that kind
    // first waits until the line has been quiet for as long as this one
    // was waited for.
    uint32_t sec = 0, usec = 0;
    if (m_connected)
        modbus_get_response_timeout(m_ctx, &sec, &usec);
    // The time-out in force now is taken, before a TimeoutScope puts the longer or shorter one
    // back: 0 s and 250000 us give a quiet time of 250 ms. It is kept at 1 ms or more so that
    // settleLine() has a real wait.
    m_quietMs = qMax(1, int(sec * 1000 + usec / 1000));
    m_lateSlave = request[0];
    m_lateFunction = request[1];
}

void VNModBusDriver::settleLine(const uint8_t* request)
{
    // One failed request is remembered, by slave and function. A request of another kind leaves
    // the mark standing, because a late answer to the failed one would be told apart from its own;
    // a request of the same kind uses the mark up.
    if (m_lateSlave == request[0] && m_lateFunction == request[1]) {
        m_lateSlave = -1;
        const int fd = modbus_get_socket(m_ctx);
        QElapsedTimer waited;
        waited.start();
        // A line that keeps talking is not waited for without end.
        while (fd >= 0 && waited.elapsed() < qint64(m_quietMs) * 10) {
            struct pollfd line = {fd, POLLIN, 0};
            // Zero means the line stayed quiet for m_quietMs and a negative result means an error;
            // both end the wait. Otherwise bytes of a late answer came in: they are thrown away
            // and the quiet time starts anew. With 250 ms the loop gives up after about 2500 ms.
            if (::poll(&line, 1, m_quietMs) <= 0)
                break;
            modbus_flush(m_ctx);
            m_lateDropped++;
        }
    }
    // Nothing that arrived between two requests answers the next one.
    modbus_flush(m_ctx);
}

namespace {

int exceptionResult(int code)
{
    // Maps the exception code a board sends in its reply. The driver receives raw frames, so the
    // library does not turn these codes into errno values, and codeOfErrno() does not see them. A
    // code that is not listed, such as 9, counts as invalid.
    switch (code) {
    case 1: return VNModBusDriver::ILLEGAL_FUNCTION;
    case 2: return VNModBusDriver::ILLEGAL_DATA_ADDRESS;
    case 3: return VNModBusDriver::ILLEGAL_DATA_VALUE;
    case 4: return VNModBusDriver::SLAVE_DEVICE_FAILURE;
    case 5: return VNModBusDriver::ACKNOWLEDGE;
    case 6: return VNModBusDriver::SLAVE_DEVICE_BUSY;
    case 7: return VNModBusDriver::NEGATIVE_ACKNOWLEDGE;
    case 8: return VNModBusDriver::MEMORY_PARITY_ERROR;
    case 10: return VNModBusDriver::GATEWAY_PROBLEM_PATH;
    case 11: return VNModBusDriver::GATEWAY_PROBLEM_TARGET;
    default: return VNModBusDriver::INVALID_EXCEPTION_CODE;
    }
}

} // namespace

// Decides whether a frame answers the request and takes its data out. It works on its arguments
// alone, so it needs neither a lock nor a line. The checksum is tested first, then the sender, the
// exception form, the function and at last the length and the echo. A good reply gives the number
// of registers, or of data bytes for 0x11; words and id are written after the checks of their case
// have passed.
int VNModBusDriver::checkReply(const uint8_t* request, int requestLength, const uint8_t* reply, int replyLength,
                               quint16* words, int maxWords, int* id)
{
    // The request comes without its checksum and the reply with it. Five bytes are the shortest
    // reply: address, function, one byte of content and two of checksum.
    if (!request || requestLength < 2 || !reply || replyLength < 5)
        return TOO_MANY_DATA;
    const uint16_t crc = mpsFrameCrc(reply, size_t(replyLength - 2));
    // The checksum travels low byte first, unlike the 16-bit fields of the frame, which have their
    // high byte first.
    if (reply[replyLength - 2] != (crc & 0xFF) || reply[replyLength - 1] != (crc >> 8))
        return INVALID_CRC;
    // Another board's answer, or one to another function: not this request's.
    const int function = request[1];
    if (reply[0] != request[0])
        return TOO_MANY_DATA;
    // An exception repeats the function with its top bit set, so a refused 0x03 comes back as
    // 0x83, followed by one byte of exception code.
    if (reply[1] == (function | 0x80))
        return replyLength == 5 ? exceptionResult(reply[2]) : TOO_MANY_DATA;
    if (reply[1] != function)
        return TOO_MANY_DATA;
    switch (function) {
    case 0x03:
    case 0x04: {
        if (requestLength != 6)
            return TOO_MANY_DATA;
        const int count = (request[4] << 8) | request[5];
        // For a request of 2 registers the byte count in the reply has to be 4 and the whole frame
        // 9 bytes long. The check against maxWords keeps the loop below inside the caller's array.
        if (count > maxWords || !words || reply[2] != 2 * count || replyLength != 5 + 2 * count)
            return TOO_MANY_DATA;
        for (int i = 0; i < count; ++i)
            words[i] = quint16((reply[3 + 2 * i] << 8) | reply[4 + 2 * i]);
        return count;
    }
    case 0x06:
    case 0x10:
        // The echo of the register and the value (one register) or the
        // count (several): a late echo of another write differs in them.
        if (requestLength < 6 || replyLength != 8 || std::memcmp(reply + 2, request + 2, 4) != 0)
            return TOO_MANY_DATA;
        // Gives the number of registers written, so a caller can compare the result with the count
        // it asked for.
        return function == 0x06 ? 1 : (request[4] << 8) | request[5];
    case 0x11: {
        const int bytes = reply[2];
        if (bytes < 1 || replyLength != 5 + bytes)
            return TOO_MANY_DATA;
        // The first data byte is taken as the id. The result is the number of data bytes, at least
        // 1, so callers of identify() test for a value below zero and not for a fixed count.
        if (id)
            *id = reply[3];
        return bytes;
    }
    default:
        return TOO_MANY_DATA;
    }
}

// Sends one request and waits for its answer. The caller holds m_mutex, because the context, its
// time-out and the mark of a late reply are shared by all requests. The result is a count from
// checkReply() or an error code, which the callers recognise as a value below zero.
int VNModBusDriver::transact(const uint8_t* request, int length, quint16* words, int maxWords, int* id)
{
    if (!m_connected)
        return CONNECTION_CLOSED;
    settleLine(request);
    // The raw request carries its own address, but the library lets a confirmation through by the
    // slave set here. Without this call it would filter the answer against the slave of an earlier
    // request. The library also appends the checksum to the raw bytes.
    modbus_set_slave(m_ctx, request[0]);
    if (modbus_send_raw_request(m_ctx, request, length) < 0)
        return failure(request);
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    int rc = TOO_MANY_DATA;
    // Up to four frames are looked at. When none of them belongs to this function, rc keeps
    // TOO_MANY_DATA and the line is marked as unsettled below.
    for (int frame = 0; frame < 4; ++frame) {
        const int got = modbus_receive_confirmation(m_ctx, reply);
        if (got < 0)
            return failure(request);
        // Another board's frame (the library filters it out: 0), or an
        // answer to another function, is a late reply to an earlier
        // request: dropped, and this request's answer waited for.
        if (got > 1 && (reply[1] & 0x7F) == request[1]) {
            rc = checkReply(request, length, reply, got, words, maxWords, id);
            break;
        }
        m_lateDropped++;
    }
    // An exception reply is a complete answer and leaves nothing on its way, so it does not mark
    // the line; a frame that did not fit or arrived damaged does.
    if (rc == TOO_MANY_DATA || rc == INVALID_CRC)
        unsettle(request);
    return rc;
}

namespace {
// Slave address, function, then 16-bit fields, high byte first.
int requestOf(uint8_t* out, int address, int function, int first, int second)
{
    // Address 5, function 0x03, index 0 and count 2 give the bytes 05 03 00 00 00 02. The index on
    // the line counts from 0, one less than the register numbers used elsewhere in the driver.
    out[0] = uint8_t(address);
    out[1] = uint8_t(function);
    out[2] = uint8_t(first >> 8);
    out[3] = uint8_t(first);
    out[4] = uint8_t(second >> 8);
    out[5] = uint8_t(second);
    return 6;
}
} // namespace

// Function 0x11 asks the slave to report its id and needs no data, so address and function are the
// whole request. It serves as the test of who sits at an address.
int VNModBusDriver::identify(int address, int* id)
{
    const uint8_t request[2] = {uint8_t(address), 0x11};
    return transact(request, 2, nullptr, 0, id);
}

// requestOf() fills the buffer and gives its length while the arguments are worked out, so the
// request is complete when transact() starts. The index counts from 0; callers that hold a
// register number pass it minus 1.
int VNModBusDriver::readAt(int address, int index, int count, quint16* regs)
{
    uint8_t request[6];
    return transact(request, requestOf(request, address, 0x03, index, count), regs, count);
}

int VNModBusDriver::readBlock(int address, bool holding, int count, quint16* regs)
{
    uint8_t request[6];
    return transact(request, requestOf(request, address, holding ? 0x03 : 0x04, 0, count), regs, count);
}

int VNModBusDriver::writeOne(int address, int index, quint16 value)
{
    uint8_t request[6];
    return transact(request, requestOf(request, address, 0x06, index, value), nullptr, 0);
}

int VNModBusDriver::writeMany(int address, int index, int count, const quint16* regs)
{
    // The bound protects the request buffer and keeps the byte count, twice the number of
    // registers, within the one byte it has in the frame.
    if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS)
        return ILLEGAL_DATA_VALUE;
    // Seven bytes come before the values: address, function, two for the index, two for the count
    // and one for the byte count. Two registers therefore make a request of 11 bytes with a byte
    // count of 4.
    uint8_t request[7 + 2 * MODBUS_MAX_WRITE_REGISTERS];
    int length = requestOf(request, address, 0x10, index, count);
    request[length++] = uint8_t(2 * count);
    for (int i = 0; i < count; ++i) {
        request[length++] = uint8_t(regs[i] >> 8);
        request[length++] = uint8_t(regs[i]);
    }
    return transact(request, length, nullptr, 0);
}

// ---- poll thread ------------------------------------------------------------------

void VNModBusDriver::run()
{
    m_stop = false;
    while (!m_stop) {
        if (!m_boards.isEmpty()) {
            dataPoll();
            emit ready();
            QThread::yieldCurrentThread();
        }
        // The pause; writes handed over meanwhile go out at once.
        QElapsedTimer pause;
        pause.start();
        QMutexLocker lock(&m_pauseMutex);
        for (;;) {
            // The flag is cleared before the queue is emptied. A writer fills the queue first and
            // sets the flag after it, so a write that comes too late for this flush finds the flag
            // free and is sent on the next turn.
            if (m_postedWaiting.exchange(false)) {
                // The pause lock is let go while the bus is in use: a posting writer takes it to
                // wake this thread and would otherwise wait for the serial line after all.
                lock.unlock();
                {
                    QMutexLocker bus(&m_mutex);
                    flushPosted();
                }
                lock.relock();
            }
            if (m_stop)
                break;
            const int period = std::max(int(m_period), MinimumPauseMs);
            // Measured from the start of the pause, so being woken for a write does not lengthen
            // it: with a period of 100 ms and a wake-up after 30 ms, 70 ms are left. The period is
            // the gap between two polls and does not include the time a poll takes.
            const qint64 left = qint64(period) - pause.elapsed();
            if (left <= 0)
                break;
            m_pause.wait(&m_pauseMutex, ulong(left));
        }
    }
    // Sends what was queued after the last look at the flag, so a write accepted before the stop
    // still goes out before the thread ends.
    QMutexLocker bus(&m_mutex);
    flushPosted();
}

// One cycle over the boards. The loop runs without the cache lock, as the map keeps its entries
// after the probe; the lock covers the look at a board's state and is released before the board is
// asked.
void VNModBusDriver::dataPoll()
{
    try {
        for (auto it = m_boards.constBegin(); it != m_boards.constEnd(); ++it) {
            const int address = it.key();
            modbus_boardData_s* b = it.value();
            bool lost = false;
            {
                QMutexLocker cache(&m_cacheMutex);
                // A board found in its boot loader at start-up is left to
                // its update; one left there by an update is asked as a
                // lost board is.
                if (m_updating.contains(address) || (b->bootLoader && (b->active || m_simulation)))
                    continue;
                if (m_simulation && m_silent.contains(address)) {
                    b->active = false;
                    continue;
                }
                // A simulated driver computes the registers here instead of reading them, and that
                // goes for a board in m_onLine too. The marks a successful poll leaves are set by
                // hand.
                if (m_simulation) {
                    simulate(address, b);
                    m_read.insert(address);
                    b->active = true;
                    b->errors = 0;
                    b->inputRead = MPS_INPUT_REG_COUNT;
                    b->holdingRead = MPS_HOLDING_REG_COUNT;
                    continue;
                }
                // Copied out under the cache lock, which ends here. askLostBoard() and pollBoard()
                // take m_mutex, and that one has to be taken before the cache lock.
                lost = !b->active;
            }
            const bool read = lost ? askLostBoard(address, b) : pollBoard(address, b);
            if (read && !m_serialRecord.isEmpty()) {
                quint32 serial = 0;
                {
                    QMutexLocker cache(&m_cacheMutex);
                    // The serial number fills its register and the one after it, so the count read
                    // has to be greater than the register number. Otherwise the low word would be
                    // an old value.
                    if (b->inputRead > MPS_REG_INPUT_BOARD_SERIAL)
                        serial = pair(b->inputRegisters, MPS_REG_INPUT_BOARD_SERIAL);
                }
                recordSerial(address, serial);
            }
        }
    } catch (...) {
        VN_WARNING("[MODBUS] Caught an exception in VNModBusDriver::dataPoll");
    }
}

// Asks a lost board at its own address. Under one hold of the bus it reads the input block with
// the short time-out, merges the settings of a board that was not read before and writes the
// cached settings back; only then is the board marked active. A failure on the way leaves it lost,
// and the next cycle starts again from the top.
bool VNModBusDriver::askLostBoard(int address, modbus_boardData_s* b)
{
    quint16 regs[MPS_INPUT_REG_COUNT];
    const int inCount = m_inputCount;
    int rc = 0;
    {
        QMutexLocker bus(&m_mutex);
        flushPosted();
        {
            TimeoutScope shortWait(m_connected ? m_ctx : nullptr, m_settings.recoveryTimeoutMs);
            rc = readBlock(address, false, inCount, regs);
        }
        if (rc != inCount)
            return false;
        // A board never read before (silent or in its boot loader at
        // start-up): the cache holds only what was written for it, the rest
        // is the board's own.
        bool unread = false;
        {
            QMutexLocker cache(&m_cacheMutex);
            unread = m_unreadWrites.contains(address);
        }
        if (unread && !mergeOwnSettings(address))
            return false;
        // The board may still run what it had when it was lost (a ramp the
        // group has stopped since, a heater since switched off): it gets
        // the settings asked for meanwhile before anything reads it again.
        if (!writeBack(address))
            return false;
    }
    {
        QMutexLocker cache(&m_cacheMutex);
        b->active = true;
        b->bootLoader = false;  // it answers at its address: its firmware runs
        b->errors = 0;
    }
    VN_WARNING("[MODBUS] Slave[%d] answers again - polled again", address);
    // The block read above served as a test and is not kept. pollBoard() takes the bus itself and
    // fills the cache with both blocks.
    return pollBoard(address, b);
}

bool VNModBusDriver::mergeOwnSettings(int address)
{
    quint16 own[MPS_HOLDING_REG_COUNT];
    const int count = m_holdingCount;
    // Read before the entry in m_unreadWrites is touched: when the board does not answer in full,
    // the entry stays and the merge is tried again later.
    if (readBlock(address, true, count, own) != count)
        return false;
    QMutexLocker cache(&m_cacheMutex);
    modbus_boardData_s* b = record(address);
    if (!b)
        return false;
    // take() removes the entry, so the merge happens once and later returns of the board use the
    // cache as it is. Bit r stands for register r + 1: a write to register 3 has set the value 4,
    // and holdingRegisters[2] is kept. With 32 bits the scheme holds for register numbers up to
    // 32.
    const quint32 written = m_unreadWrites.take(address);
    for (int r = 0; r < count; ++r) {
        if (!(written & (1u << r)))
            b->holdingRegisters[r] = own[r];
    }
    return true;
}

bool VNModBusDriver::writeBack(int address)
{
    quint16 block[MPS_HOLDING_REG_COUNT];
    {
        QMutexLocker cache(&m_cacheMutex);
        const modbus_boardData_s* b = record(address);
        if (!b)
            return false;
        // Copied so that the cache lock is not held while the two writes occupy the line.
        std::memcpy(block, b->holdingRegisters, sizeof block);
    }
    // Settings first, then relay, rates and mode last, so a ramp starts with
    // its own target and rate. The address and the calibration registers
    // are the board's own.
    const int count = m_holdingCount;
    // Two ranges are sent: from the target current up to the register before the calibration time,
    // and from the crowbar register to the end of the block. The second has count - rest + 1
    // registers; 21 to 25, for instance, would be 5. The registers between the ranges are left
    // alone.
    const int first = MPS_REG_HOLD_TGT_MAG_CURRENT;
    const int settings = MPS_REG_HOLD_CAL_TIME - first;
    const int rest = MPS_REG_HOLD_CROWBAR;
    int rc = writeMany(address, first - 1, settings, block + first - 1);
    // A board whose block ends before the crowbar register gets the first range alone. Both
    // results are folded into rc, which equals settings only when the writes made were taken in
    // full.
    if (rc == settings && count >= rest)
        rc = writeMany(address, rest - 1, count - rest + 1, block + rest - 1) == count - rest + 1 ? settings : -1;
    if (rc != settings) {
        VN_WARNING("[MODBUS] Slave[%d] answers again but did not take its settings - %s", address,
                   qPrintable(errString(rc < 0 ? rc : TOO_MANY_DATA)));
        return false;
    }
    return true;
}

// Reads the input block and then the holding block, taking the bus anew for each so that a writer
// can get in between. The result speaks of the holding block alone; dataPoll() looks at inputRead
// for the rest. A holding block received in full also clears the error count.
bool VNModBusDriver::pollBoard(int address, modbus_boardData_s* b)
{
    quint16 regs[MPS_INPUT_REG_COUNT];
    // Input block.
    const int inCount = m_inputCount;
    int rc = 0;
    {
        QMutexLocker bus(&m_mutex);
        flushPosted();
        rc = readBlock(address, false, inCount, regs);
    }
    {
        QMutexLocker cache(&m_cacheMutex);
        if (rc < 0) {
            b->inputRead = 0;
            // The board refuses the address range, which is taken as a shorter register block. It
            // is not counted as an error. m_inputCount belongs to the driver and not to the board,
            // so the shorter length is used for the other boards as well from the next read on.
            if (rc == ILLEGAL_DATA_ADDRESS && inCount != MPS_OLD_INPUT_REG_COUNT) {
                VN_WARNING("[MODBUS] Warning: unexpected reply [%d] from slave [%d], assuming old firmware, will try [%d]",
                           rc, address, MPS_OLD_INPUT_REG_COUNT);
                m_inputCount = MPS_OLD_INPUT_REG_COUNT;
            } else {
                b->errors++;
                VN_WARNING("[MODBUS] Error reading input regs from slave[%d] - %s", address, qPrintable(errString(rc)));
            }
        } else {
            std::memcpy(b->inputRegisters, regs, size_t(rc) * sizeof(quint16));
            b->inputRead = rc;
            if (rc == inCount) {
                m_read.insert(address);
                // readdress() files a restarted board in m_restartUnread. It moves to m_restarted
                // after this first full read, so whoever learns of the restart through
                // takeRestarted() finds fresh input values in the cache.
                if (m_restartUnread.remove(address))
                    m_restarted.insert(address);
                if (inCount <= MPS_OLD_INPUT_REG_COUNT + 1) {
                    // The older block has no 32-bit voltage: made from the
                    // signed millivolt reading of input 10.
                    const double mv = mpsSignedWord(b->inputRegisters[MPS_REG_INPUT_VOLTAGE_MV - 1]);
                    setPair(b->inputRegisters, MPS_REG_INPUT_VOLTAGE, mpsVoltageCountFromMillivolts(mv));
                }
                b->errors = 0;
            } else {
                b->errors++;
                VN_WARNING("[MODBUS] Error: expected [%d] input regs from slave [%d] but received [%d]", inCount,
                           address, rc);
            }
            // Writes queued after flushPosted() are not contained in this reply. They are laid
            // over it, so a reader does not see the old mode come back for one cycle.
            overlayPosted(address);
        }
    }
    // Holding block.
    const int holdCount = m_holdingCount;
    {
        QMutexLocker bus(&m_mutex);
        flushPosted();
        rc = readBlock(address, true, holdCount, regs);
    }
    QMutexLocker cache(&m_cacheMutex);
    if (rc < 0) {
        b->holdingRead = 0;
        if (rc == ILLEGAL_DATA_ADDRESS && holdCount != MPS_OLD_HOLDING_REG_COUNT) {
            VN_WARNING("[MODBUS] Warning: unexpected reply [%d] from slave [%d], assuming old firmware, will try [%d]",
                       rc, address, MPS_OLD_HOLDING_REG_COUNT);
            m_holdingCount = MPS_OLD_HOLDING_REG_COUNT;
        } else {
            b->errors++;
            VN_WARNING("[MODBUS] Error reading holding regs from slave[%d] - %s", address, qPrintable(errString(rc)));
        }
    } else {
        std::memcpy(b->holdingRegisters, regs, size_t(rc) * sizeof(quint16));
        b->holdingRead = rc;
        overlayPosted(address);
        if (rc == holdCount) {
            b->errors = 0;
            return true;
        }
        b->errors++;
        VN_WARNING("[MODBUS] Error: expected [%d] holding regs from slave [%d] but received [%d]", holdCount,
                   address, rc);
    }
    // Two failures in a row are enough: an input block that fails raises the count from 0 to 1,
    // the holding block after it to 2, and the board is lost. A holding block that fails alone
    // leaves 1, which the next full input block sets back to 0.
    if (b->errors > 1) {
        VN_WARNING("[MODBUS] Too many errors from slave[%d] - slave LOST", address);
        b->active = false;
    }
    return false;
}

// Advances a simulated board by one poll period, working on the cached registers directly, so the
// caller holds the cache lock. A board with a magnet model is left to that model; the others get a
// plain linear ramp with no magnet behind it.
void VNModBusDriver::simulate(int address, modbus_boardData_s* b)
{
    quint16* in = b->inputRegisters;
    quint16* h = b->holdingRegisters;
    const int period = m_period;
    auto magnet = m_magnets.find(address);
    if (magnet != m_magnets.end()) {
        magnet->step(in, h, double(period) * m_simSpeed);
        return;
    }
    // The calculation runs in microamperes: the count is scaled to amperes, then to microamperes,
    // and the offset of the count is taken off. The target is stored in microamperes already, so
    // the two can be subtracted.
    double present = double(pair(in, MPS_REG_INPUT_CURRENT)) * (MPS_CURRENT_AMPS_PER_COUNT * 1e6) -
                     MPS_CURRENT_OFFSET_AMPS * 1e6;
    const double target = mpsSignedPair(pair(h, MPS_REG_HOLD_TGT_MAG_CURRENT));
    const double rate = pair(h, MPS_REG_HOLD_RAMP_RATE);
    quint32 v = MPS_OFFSET_ZERO;
    switch (h[MPS_REG_HOLD_MODE - 1]) {
    case MPS_MODE_VOLTAGE:
        v = pair(h, MPS_REG_HOLD_TGT_VOLTAGE);
        break;
    case MPS_MODE_QUENCH:
        v = pair(in, MPS_REG_INPUT_VOLTAGE);
        break;
    case MPS_MODE_RAMP: {
        // The rate is per minute and the period in milliseconds: 100 ms at 6000000 uA per minute
        // give a step of 10000 uA.
        const double step = double(period) * rate / 60000.0;
        const double distance = target - present;
        if (std::fabs(distance) > step) {
            const double s = distance > 0 ? step : -step;
            present += s;
            if (h[MPS_REG_HOLD_SWITCH_HTR_STATE - 1] && period > 0) {
                const double henries = mpsInductanceFromDamping(h[MPS_REG_HOLD_VOLTAGE_DAMP - 1]);
                // Inductance times the change of current per second. With the step in microamperes
                // and the period in milliseconds the divisor is period * 1000: 10000 uA in 100 ms
                // through 10 H give 1 V. The voltage appears only while the switch heater is on.
                const double volts = s * henries / (double(period) * 1000.0);
                const double count = (volts + MPS_VOLTAGE_OFFSET_VOLTS) / MPS_VOLTAGE_VOLTS_PER_COUNT;
                // Kept between 0 and MPS_OFFSET_MAX before the conversion, since turning a
                // negative or too large double into an unsigned integer has no defined result.
                v = count <= 0 ? 0u : count >= double(MPS_OFFSET_MAX) ? MPS_OFFSET_MAX : quint32(count);
            }
        } else {
            // Less than or exactly one step is left, so the target is set as it is and the ramp
            // cannot swing around it. The mode changes to HOLD in both blocks, because readers may
            // look at either.
            present = target;
            h[MPS_REG_HOLD_MODE - 1] = MPS_MODE_HOLD;
            in[MPS_REG_INPUT_MODE - 1] = MPS_MODE_HOLD;
        }
        setPair(in, MPS_REG_INPUT_CURRENT, mpsCurrentCount(present / 1e6));
        break;
    }
    default:
        break;
    }
    setPair(in, MPS_REG_INPUT_VOLTAGE, v);
    // The 16-bit reading holds the same output voltage in millivolts.
    const double mv = std::round(mpsVoltageVolts(v) * 1000.0);
    // The register is unsigned but holds a signed reading: -5 mV is stored as 65531. The bound
    // keeps larger voltages at the ends of the 16-bit range instead of letting them wrap round.
    in[MPS_REG_INPUT_VOLTAGE_MV - 1] = quint16(qint16(qBound(-32768.0, mv, 32767.0)));
    setPair(in, MPS_REG_INPUT_TGT_MAG_CURRENT, pair(h, MPS_REG_HOLD_TGT_MAG_CURRENT));
    setPair(in, MPS_REG_INPUT_RAMP_RATE, pair(h, MPS_REG_HOLD_RAMP_RATE));
    in[MPS_REG_INPUT_SWITCH_HTR_CURRENT - 1] =
        h[MPS_REG_HOLD_SWITCH_HTR_STATE - 1] ? h[MPS_REG_HOLD_SWITCH_HTR_CURRENT - 1] : 0;

    // Over-voltage: an output above the voltage limit (holding 6, mV) for
    // longer than the transient period (holding 19, ms) trips the quench
    // detector.
    QElapsedTimer& overVoltage = m_overVoltage[address];
    // The timer is started again as long as the output is within the limit, so elapsed() below is
    // the unbroken time spent above it. A timer not yet started is started here as well, which
    // gives the first reading above the limit its full transient period.
    if (std::fabs(mv) <= double(h[MPS_REG_HOLD_VOLTAGE_LIMIT - 1]) || !overVoltage.isValid()) {
        overVoltage.start();
    } else if (overVoltage.elapsed() > qint64(h[MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD - 1])) {
        in[MPS_REG_INPUT_MODE - 1] = MPS_MODE_QUENCH;
    }
}

// ---- writers -------------------------------------------------------------------------

bool VNModBusDriver::setHoldingRegister(int address, quint16 value, int reg)
{
    if (reg < 1 || reg > MPS_HOLDING_REG_COUNT) {
        VN_DEBUG(DBG_ERROR, "[MODBUS] ERROR regAddr OUT OF RANGE");
        return false;
    }
    return writeHolding(address, reg, 1, &value);
}

bool VNModBusDriver::setLongHoldingRegister(int address, quint32 value, int reg)
{
    if (reg < 1 || reg >= MPS_HOLDING_REG_COUNT) {
        VN_DEBUG(DBG_ERROR, "[MODBUS] ERROR regAddr OUT OF RANGE");
        return false;
    }
    const quint16 words[2] = {mpsHighWord(value), mpsLowWord(value)};
    return writeHolding(address, reg, 2, words);
}

// A write from the application's main thread is queued, so that this thread does not wait for the
// serial line. That needs the poll thread to be running, as it empties the queue; without it, and
// from other threads, the write goes to the bus directly.
bool VNModBusDriver::postsWrites() const
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && isRunning() && QThread::currentThread() == app->thread();
}

// Changes the cache first and then brings the value to the board. For a queued write, true means
// accepted and not yet taken by the board; a later failure shows as a warning, a lost board or a
// corrected cache value. For a direct write, true means the board read back the same words. The
// words are not checked for range here, and the register numbers have been checked by the two
// callers.
bool VNModBusDriver::writeHolding(int address, int reg, int count, const quint16* words)
{
    const bool posted = postsWrites();
    // A synchronous writer holds the bus from its cache change to its
    // read-back, so no poll read in between puts the old value back.
    QMutexLocker bus(posted ? nullptr : &m_mutex);
    bool active = false;
    {
        QMutexLocker cache(&m_cacheMutex);
        modbus_boardData_s* b = record(address);
        if (!b)
            return false;
        if (m_updating.contains(address)) {
            VN_WARNING("[MODBUS] slave[%d] is being updated: register [%d] not written", address, reg);
            return false;
        }
        for (int i = 0; i < count; ++i)
            b->holdingRegisters[reg - 1 + i] = words[i];
        // The board's own settings are still unread, so the registers written are marked to
        // survive the merge. Two words from register 3 on set 3 << 2 = 12, the bits of registers 3
        // and 4.
        if (auto unread = m_unreadWrites.find(address); unread != m_unreadWrites.end())
            *unread |= ((count > 1 ? 3u : 1u) << (reg - 1));
        active = b->active;
        // Queued under the same lock as the cache change, so a poll that stores its reply
        // afterwards finds the write in overlayPosted(). A write for a lost board is not queued.
        if (posted && active && !(m_simulation && !m_onLine.contains(address))) {
            PostedWrite w{address, reg, count, {words[0], count > 1 ? words[1] : quint16(0)}};
            m_posted.append(w);
        }
    }
    if (m_simulation && !m_onLine.contains(address))
        return simulatedWrite(address);
    // The write counts as failed, but the value stays in the cache; writeBack() sends it with the
    // other settings of its two ranges once the board answers again.
    if (!active) {
        VN_DEBUG(DBG_ERROR, "[MODBUS] slave[%d] is lost: register [%d] not written", address, reg);
        return false;
    }
    if (posted) {
        m_postedWaiting = true;
        QMutexLocker lock(&m_pauseMutex);
        m_pause.wakeAll();
        return true;
    }
    // Writes queued earlier go out before this one, so the board sees them in the order they were
    // asked for.
    flushPosted();
    return busWrite(address, reg, count, words);
}

// Writes, reads back and compares, up to kAttempts times, with m_mutex held by the caller. A
// time-out marks the board as lost and ends the attempts; other errors and a differing read-back
// lead to another attempt. One word uses function 0x06, and two go out in a single request, so the
// board does not see half of a 32-bit value.
bool VNModBusDriver::busWrite(int address, int reg, int count, const quint16* words)
{
    const int value = count > 1 ? int(mpsJoinWords(words[0], words[1])) : int(words[0]);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (count > 1)
            VN_DEBUG(DBG_EXTENDED, "Updating Long Register %x %x", words[0], words[1]);
        int rc = count > 1 ? writeMany(address, reg - 1, 2, words) : writeOne(address, reg - 1, words[0]);
        if (rc != count) {
            if (count > 1)
                VN_DEBUG(DBG_ERROR, "[MODBUS] Write32 failed: slave[%d], reg[%d], val[%d] - %s", address, reg - 1,
                         value, qPrintable(errString(rc)));
            else
                VN_DEBUG(DBG_ERROR, "[MODBUS] Write16 failed: slave[%d], reg[%d], val[%d] - %s", address, reg - 1,
                         value, qPrintable(errString(rc)));
            // Not tried again: each further attempt would hold the line for a whole time-out while
            // the other boards wait. The poll asks the board again with the short one.
            if (rc == COMM_TIME_OUT) {
                markLost(address, "a write");
                return false;
            }
            continue;
        }
        quint16 back[2] = {0, 0};
        rc = readAt(address, reg - 1, count, back);
        if (rc != count) {
            const int code = rc < 0 ? rc : TOO_MANY_DATA;
            if (count > 1)
                VN_DEBUG(DBG_ERROR, "[MODBUS] Read32 failed: slave[%d], reg[%d], val[%d] - %s", address, reg - 1,
                         value, qPrintable(errString(code)));
            else
                VN_DEBUG(DBG_ERROR, "[MODBUS] Read16 failed: slave[%d], reg[%d], val[%d] - %s", address, reg - 1,
                         value, qPrintable(errString(code)));
            if (rc == COMM_TIME_OUT) {
                markLost(address, "a read-back");
                return false;
            }
            continue;
        }
        if (back[0] == words[0] && (count < 2 || back[1] == words[1]))
            return true;
        if (attempt == kAttempts - 1) {
            // The board keeps other values than those written: the cache
            // shows what it holds, not the write it refused (until the next
            // poll a check would read the written value).
            QMutexLocker cache(&m_cacheMutex);
            if (modbus_boardData_s* b = record(address)) {
                for (int i = 0; i < count; ++i)
                    b->holdingRegisters[reg - 1 + i] = back[i];
            }
        }
    }
    return false;
}

void VNModBusDriver::markLost(int address, const char* why)
{
    QMutexLocker cache(&m_cacheMutex);
    modbus_boardData_s* b = record(address);
    // A board that is being updated is silent at its own address for good reason, so it is not
    // declared lost here. One already lost does not bring a second warning. The function takes the
    // cache lock, so the caller must not hold it.
    if (!b || !b->active || m_updating.contains(address))
        return;
    b->active = false;
    VN_WARNING("[MODBUS] No reply from slave[%d] to %s - slave LOST", address, why);
}

// Sends the queued writes in order, with m_mutex held by the caller. The queue is swapped out
// under the cache lock and sent without it, so new writes can be queued meanwhile. An entry for a
// board that has been lost or put under update since is dropped; its value remains in the cache.
void VNModBusDriver::flushPosted()
{
    QList<PostedWrite> batch;
    {
        QMutexLocker cache(&m_cacheMutex);
        batch.swap(m_posted);
    }
    for (const PostedWrite& w : batch) {
        if (!isActive(w.address) || isUnderUpdate(w.address))
            continue;
        if (!busWrite(w.address, w.reg, w.count, w.words))
            VN_WARNING("[MODBUS] Write of register [%d] to slave[%d] failed", w.reg, w.address);
    }
}

// Puts the writes still queued for the board over registers just read, with the cache lock held by
// the caller. They are applied in queue order, so the latest write to a register wins.
void VNModBusDriver::overlayPosted(int address)
{
    modbus_boardData_s* b = record(address);
    if (!b)
        return;
    for (const PostedWrite& w : m_posted) {
        if (w.address != address)
            continue;
        for (int i = 0; i < w.count; ++i)
            b->holdingRegisters[w.reg - 1 + i] = w.words[i];
        // The mode also has a copy among the input registers, which setMode() changes ahead of the
        // board; without this line the poll would set that copy back.
        if (w.reg == MPS_REG_HOLD_MODE)
            b->inputRegisters[MPS_REG_INPUT_MODE - 1] = w.words[0];
    }
}

// The input copy changes first, so a reader of the mode sees the new one without waiting for the
// next poll. It changes even when the write itself then fails, until an input block read from the
// board replaces it.
bool VNModBusDriver::setMode(int address, __mps_opMode_e mode)
{
    setInputRegister(address, MPS_REG_INPUT_MODE, quint16(mode));
    return setHoldingRegister(address, quint16(mode), MPS_REG_HOLD_MODE);
}

// The time, in seconds since 1970, is written before the start register. When it is not accepted,
// the start is not written and the result is false.
bool VNModBusDriver::setCalibration(int address, unsigned value)
{
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    return setLongHoldingRegister(address, now, MPS_REG_HOLD_CAL_TIME) &&
           setHoldingRegister(address, quint16(value), MPS_REG_HOLD_CAL_START);
}

// Gives the passed address to whichever board sits at the default one. It neither checks the range
// of the address nor reads it back, and it does not touch the cache; true means that the board
// acknowledged the write.
bool VNModBusDriver::resetPSU(int address)
{
    QMutexLocker bus(&m_mutex);
    const int rc = writeOne(MPS_ADDRESS_DEFAULT, MPS_REG_HOLD_MODBUS_ADDRESS - 1, quint16(address));
    if (rc < 0) {
        VN_DEBUG(DBG_ERROR, "error setting modbus address: %d", rc);
        return false;
    }
    return true;
}

bool VNModBusDriver::simulatedWrite(int address)
{
    // A simulated board that is not on the line keeps the write (in the
    // cache), unless it is silent.
    QMutexLocker cache(&m_cacheMutex);
    return !m_silent.contains(address);
}

// Creates the magnet model or changes the parameters of an existing one, whose other state is
// kept. From then on simulate() uses the model for this board. Its output current starts at the
// cached reading, so the current does not jump when the model takes over.
void VNModBusDriver::setSimulatedMagnet(int address, double henries, int openMs, int closeMs)
{
    QMutexLocker cache(&m_cacheMutex);
    VNPsuMagnet& m = m_magnets[address];
    m.inductance = henries;
    m.openMs = openMs;
    m.closeMs = closeMs;
    if (modbus_boardData_s* b = record(address))
        m.outputA = mpsCurrentAmps(pair(b->inputRegisters, MPS_REG_INPUT_CURRENT));
}

bool VNModBusDriver::hasSimulatedMagnet(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_magnets.contains(address);
}

// Indexing the map creates a model with default parameters for a board that has none, even when on
// is false, and that moves the board from the plain ramp to the magnet model. injectCatch() does
// the same.
void VNModBusDriver::injectQuench(int address, bool on)
{
    QMutexLocker cache(&m_cacheMutex);
    m_magnets[address].quench = on;
}

void VNModBusDriver::injectCatch(int address, bool on)
{
    QMutexLocker cache(&m_cacheMutex);
    m_magnets[address].caught = on;
}

void VNModBusDriver::setSimulatedSilent(int address, bool silent)
{
    QMutexLocker cache(&m_cacheMutex);
    if (silent)
        m_silent.insert(address);
    else
        m_silent.remove(address);
}

// value() hands back a default model for a board without one and leaves the map as it is, so
// asking does not turn the magnet simulation on.
double VNModBusDriver::simulatedMagnetCurrent(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_magnets.value(address).magnetA;
}

bool VNModBusDriver::simulatedSwitchOpen(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_magnets.value(address).switchOpen;
}

// The factor stretches the time passed to the magnet model; the plain ramp of a board without a
// model does not use it. Zero or a negative factor means normal speed.
void VNModBusDriver::setSimulationSpeed(double factor)
{
    QMutexLocker cache(&m_cacheMutex);
    m_simSpeed = factor > 0 ? factor : 1.0;
}

double VNModBusDriver::simulationSpeed() const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_simSpeed;
}

// Gives one board waiting at the default address its old address back, found through the recorded
// serial numbers. The probe repeats the call until it returns false. Each success puts an address
// into m_onLine, which excludes it from the next search, so the repetition comes to an end.
bool VNModBusDriver::addressKnownBoard(QSplashScreen* splash)
{
    // Under the bus lock, from the probe.
    if (m_serials.isEmpty())
        return false;
    // The block starts at register 1 and has to reach the low word of the serial number, which
    // lies one past its register; hence the register number plus 1 as the length.
    quint16 head[MPS_REG_INPUT_BOARD_SERIAL + 1];
    const int headCount = MPS_REG_INPUT_BOARD_SERIAL + 1;
    if (readBlock(MPS_ADDRESS_DEFAULT, false, headCount, head) != headCount)
        return false;
    const quint32 serial = pair(head, MPS_REG_INPUT_BOARD_SERIAL);
    int target = -1;
    for (auto it = m_serials.constBegin(); it != m_serials.constEnd(); ++it) {
        // An address that already has a board is not handed out again, since two boards there
        // would answer the same requests.
        if (it.value() == serial && !m_onLine.contains(it.key()) && !m_boards.contains(it.key()))
            target = it.key();
    }
    if (target < 0)
        return false;
    writeOne(MPS_ADDRESS_DEFAULT, MPS_REG_HOLD_MODBUS_ADDRESS - 1, quint16(target));
    int id = -1;
    quint16 check[MPS_REG_INPUT_BOARD_SERIAL + 1];
    // The reply to the address write is not looked at; what counts is whether a board at the new
    // address reports that address and the same serial number. If not, it is sent back to the
    // default address, so that it does not stay where another board may belong.
    if (identify(target, &id) < 0 || id != target || readBlock(target, false, headCount, check) != headCount ||
        pair(check, MPS_REG_INPUT_BOARD_SERIAL) != serial) {
        VN_WARNING("[MODBUS] The board at [127] (serial %u) is board [%d] but did not take its address", serial,
                   target);
        writeOne(target, MPS_REG_HOLD_MODBUS_ADDRESS - 1, quint16(MPS_ADDRESS_DEFAULT));
        return false;
    }
    VN_WARNING("[MODBUS] The board at [127] (serial %u) is board [%d], restarted while the unit was down - given its "
               "own address",
               serial, target);
    show(splash, QStringLiteral("Found PSU restarted at 127, given its address: ") + QString::number(target));
    m_onLine.insert(target);
    initBoardStruct(target, false);
    return true;
}

void VNModBusDriver::recordSerial(int address, quint32 serial)
{
    // Without a change nothing is written, so the file is not touched in a normal poll cycle. A
    // serial number of zero means that none was read and does not overwrite a known one.
    if (m_serialRecord.isEmpty() || serial == 0 || m_serials.value(address) == serial)
        return;
    // The map is updated before the file is written. After a failed write the same number
    // therefore counts as known, and the file is tried again when another number changes.
    m_serials.insert(address, serial);
    QByteArray text;
    for (auto it = m_serials.constBegin(); it != m_serials.constEnd(); ++it)
        text += QByteArray::number(it.key()) + ' ' + QByteArray::number(it.value()) + '\n';
    // Told once: the record helps a later start only.
    if (!replaceFileContent(m_serialRecord, text) && !m_serialRecordFailed) {
        m_serialRecordFailed = true;
        VN_WARNING("[MODBUS] The boards' serial numbers could not be written to %s", qPrintable(m_serialRecord));
    }
}

// Looks for a board at the default address and lets readdress() decide whose it is. Unlike
// recoverBoard() it uses the normal time-out, repeats the search and does not ask first whether
// the board is active.
bool VNModBusDriver::reconfigureBoard(int address)
{
    if (isUnderUpdate(address)) {
        VN_WARNING("[MODBUS] Cannot reconfigure board [%d] while it is being updated", address);
        return false;
    }
    if (m_simulation && !m_onLine.contains(address) && record(address)) {
        // A simulated board comes back once it speaks again.
        QMutexLocker cache(&m_cacheMutex);
        if (m_silent.contains(address))
            return false;
        record(address)->active = true;
        return true;
    }
    if (address < MPS_ADDRESS_MASTER || address > MPS_ADDRESS_LAST) {
        VN_WARNING("[MODBUS] Cannot reconfigure board - invalid original address [%d]", address);
        return false;
    }
    if (!record(address)) {
        VN_WARNING("[MODBUS] Cannot reconfigure board - invalid original configuration [%d]", address);
        return false;
    }
    QMutexLocker bus(&m_mutex);
    flushPosted();
    qDebug("[MODBUS] Attempting to reconfigure board [%d]", address);
    int id = 0;
    int rc = COMM_TIME_OUT;
    // Only a time-out leads to another try; an answer or a different error ends the search. The
    // bus stays locked for up to 32 time-outs, and polling stands still for that long.
    for (int i = 0; i < 32 && rc == COMM_TIME_OUT; ++i)
        rc = identify(MPS_ADDRESS_DEFAULT, &id);
    if (rc < 0) {
        VN_WARNING("[MODBUS] Cannot find a board to reconfigure at [127]- %s", qPrintable(errString(rc)));
        return false;
    }
    return readdress(address);
}

// Makes one short attempt to find a lost board at the default address. A board that is active
// gives true without a request. False may also mean that the board found there was a different
// one, which readdress() has then given its own address.
bool VNModBusDriver::recoverBoard(int address)
{
    if (!record(address) || isUnderUpdate(address))
        return false;
    if (isActive(address))
        return true;
    if (m_simulation && !m_onLine.contains(address))
        return reconfigureBoard(address);
    // A board left in its boot loader is looked for too: it comes back at
    // 127 once its firmware runs.
    if (address < MPS_ADDRESS_MASTER || address > MPS_ADDRESS_LAST)
        return false;
    QMutexLocker bus(&m_mutex);
    flushPosted();
    int id = 0;
    int rc = 0;
    {
        TimeoutScope shortWait(m_connected ? m_ctx : nullptr, m_settings.recoveryTimeoutMs);
        rc = identify(MPS_ADDRESS_DEFAULT, &id);
    }
    if (rc < 0) {
        QMutexLocker cache(&m_cacheMutex);
        // Without an answer from the default address there is no stray board to name, so the
        // number strayBoardSerial() returns is cleared.
        m_straySerial = 0;
        return false;  // nothing at 127: the poll keeps asking the board itself
    }
    qDebug("[MODBUS] Attempting to reconfigure board [%d]", address);
    return readdress(address);
}

quint32 VNModBusDriver::strayBoardSerial() const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_straySerial;
}

// The caller holds m_mutex and has made sure that address has a record. True means that the board
// at the default address was this one and has its settings again. When another board was found
// there and put right, the result is false, because the board asked for is still missing.
bool VNModBusDriver::readdress(int address)
{
    // Which board sits at 127: told by the serial number it reports against
    // the one last read from each board. A board is given an address only
    // when it is that address's board: one that restarted beside the lost
    // board gets its own address back, one that is none of them stays at
    // 127 (strayBoardSerial names it). A board never read (one found in its
    // boot loader at start-up) takes any board that is none of the others.
    quint16 head[MPS_REG_INPUT_BOARD_SERIAL + 1];
    const int headCount = MPS_REG_INPUT_BOARD_SERIAL + 1;
    int rc = readBlock(MPS_ADDRESS_DEFAULT, false, headCount, head);
    if (rc != headCount) {
        VN_WARNING("[MODBUS] Cannot read the board at [127] - %s", qPrintable(errString(rc < 0 ? rc : TOO_MANY_DATA)));
        return false;
    }
    const quint32 serial = pair(head, MPS_REG_INPUT_BOARD_SERIAL);
    int target = -1;
    quint32 known = 0;
    {
        QMutexLocker cache(&m_cacheMutex);
        known = pair(record(address)->inputRegisters, MPS_REG_INPUT_BOARD_SERIAL);
        for (auto it = m_boards.constBegin(); it != m_boards.constEnd(); ++it) {
            // A serial number of zero matches nothing, as it would fit the records of boards that
            // have not been read.
            if (serial != 0 && pair(it.value()->inputRegisters, MPS_REG_INPUT_BOARD_SERIAL) == serial)
                target = it.key();
        }
        // If board 3 was not read before, its known number is 0, and a board whose number is in no
        // record is taken for board 3. If board 3 has a known number, the same stranger is left
        // where it is and its number is kept in m_straySerial.
        if (target < 0 && known == 0)
            target = address;
        m_straySerial = target < 0 ? serial : 0;
    }
    if (target < 0) {
        VN_WARNING("[MODBUS] The board at [127] (serial %u) is not board [%d] (serial %u) - left at [127]", serial,
                   address, known);
        return false;
    }
    if (target != address)
        VN_WARNING("[MODBUS] The board at [127] (serial %u) is board [%d], not board [%d] - given its own address",
                   serial, target, address);
    // The address alone first; then the board, now at its address, gets
    // what a board that answers again gets (never its calibration or
    // serial registers). A board that does not show up there as itself is
    // sent back to 127, so no board is left at an address that is taken.
    rc = writeOne(MPS_ADDRESS_DEFAULT, MPS_REG_HOLD_MODBUS_ADDRESS - 1, quint16(target));
    // A time-out does not end the attempt: the board may have taken the address without its answer
    // getting through. The identify and the serial number read at the new address settle it.
    if (rc < 0 && rc != COMM_TIME_OUT) {
        VN_WARNING("[MODBUS] Unable to reconfigure board at [127] - %s", qPrintable(errString(rc)));
        return false;
    }
    int id = 0;
    rc = identify(target, &id);
    quint16 check[MPS_REG_INPUT_BOARD_SERIAL + 1];
    // The address fits but the serial number does not, so another board is answering there.
    // Setting id to -1 sends this case down the same path as a wrong address.
    if (rc >= 0 && id == target && readBlock(target, false, headCount, check) == headCount &&
        pair(check, MPS_REG_INPUT_BOARD_SERIAL) != serial)
        id = -1;
    if (rc < 0 || id != target) {
        if (rc < 0)
            VN_WARNING("[MODBUS] Failed to reconfigured board [%d] - %s", target, qPrintable(errString(rc)));
        else
            VN_CRITICAL("[MODBUS] FATAL ERROR: reconfigured board at [%d] believe its address is [%d]", target, id);
        writeOne(target, MPS_REG_HOLD_MODBUS_ADDRESS - 1, quint16(MPS_ADDRESS_DEFAULT));
        return false;
    }
    bool unread = false;
    {
        QMutexLocker cache(&m_cacheMutex);
        unread = m_unreadWrites.contains(target);
    }
    if ((unread && !mergeOwnSettings(target)) || !writeBack(target))
        return false;  // at its own address: asked there again each cycle
    {
        // It restarted: what it carried is gone. That is told once it has
        // been read at its address (takeRestarted).
        QMutexLocker cache(&m_cacheMutex);
        record(target)->active = true;
        record(target)->bootLoader = false;
        record(target)->errors = 0;
        m_restartUnread.insert(target);
    }
    qDebug("[MODBUS] Sucessfully reconfigured board [%d]", target);
    return target == address;
}

// Takes the bus first, so a request in progress for the board is over before its state changes.
// While the mark is set, the poll skips the board and writes to it are refused, which leaves the
// line to setBuffer().
void VNModBusDriver::setUnderUpdate(int address, bool on)
{
    QMutexLocker bus(&m_mutex);
    // Has to come before the mark is set, since flushPosted() drops the writes of a board under
    // update, and before the cache lock, which flushPosted() takes itself.
    if (on)
        flushPosted();  // what was asked of the board before its update
    QMutexLocker cache(&m_cacheMutex);
    if (on) {
        m_updating.insert(address);
        return;
    }
    m_updating.remove(address);
    // Still in its boot loader: it takes nothing at its address, so nothing
    // may count on it until it answers as itself.
    modbus_boardData_s* b = record(address);
    if (b && b->bootLoader && b->active) {
        b->active = false;
        VN_WARNING("[MODBUS] Slave[%d] stays in its boot loader - lost until it answers with its firmware", address);
    }
}

bool VNModBusDriver::isLeftInBootLoader(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    const modbus_boardData_s* b = record(address);
    return b && b->bootLoader && !b->active && !m_updating.contains(address);
}

bool VNModBusDriver::hasBeenRead(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_read.contains(address);
}

// Tells of a restart once: the mark is removed as it is read, so a second call gives false until
// the board restarts again.
bool VNModBusDriver::takeRestarted(int address)
{
    QMutexLocker cache(&m_cacheMutex);
    return m_restarted.remove(address);
}

bool VNModBusDriver::isUnderUpdate(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_updating.contains(address);
}

QString VNModBusDriver::recordError(int address) const
{
    QMutexLocker cache(&m_cacheMutex);
    return m_recordErrors.value(address);
}

// Both an answer and the id of the boot loader are required, so a different device answering at
// that address does not count. The wait is the longer of neither by itself; it is the record
// time-out of the settings.
bool VNModBusDriver::bootLoaderAnswers()
{
    QMutexLocker bus(&m_mutex);
    int id = 0;
    TimeoutScope bootLoaderWait(m_connected ? m_ctx : nullptr, m_settings.recordTimeoutMs);
    return identify(MPS_ADDRESS_BOOTLOADER, &id) >= 0 && id == MPS_BOOTLOADER_ID;
}

int VNModBusDriver::sendRecord(const quint16* regs, int count, bool dataRecord)
{
    // The boot loader acknowledges each record once it holds it. It is sent
    // again when the boot loader asks for it (busy: it did not take it). A
    // record not answered within the boot loader's own time may have been
    // taken all the same: a header or a termination record is sent again
    // (the boot loader starts over on a header), a data record is not - the
    // boot loader would add its bytes twice (setBuffer starts the transfer
    // again instead). An answer that comes later still is dropped before
    // the next request, so it never counts for another record.
    int rc = COMM_TIME_OUT;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        {
            TimeoutScope recordWait(m_connected ? m_ctx : nullptr, m_settings.recordTimeoutMs);
            rc = writeMany(MPS_ADDRESS_BOOTLOADER, 0, count, regs);
        }
        // Returns on success, on a refusal other than busy, and on a time-out of a data record.
        // What remains, a busy answer or a time-out of another record, leads to the next attempt,
        // and the last code is returned when the attempts are used up.
        if (rc == count || (rc != COMM_TIME_OUT && rc != SLAVE_DEVICE_BUSY) || (rc == COMM_TIME_OUT && dataRecord))
            return rc;
    }
    return rc;
}

// Sends one S-record of a firmware transfer. The calls have to come in file order, first S0, then
// the S1 records and S9 at the end, because m_transfers collects what the boot loader has taken
// since the header and a replay depends on it. The bus is let go between waits, so other boards
// are still polled. Failures after the checks of the arguments leave a text for recordError().
bool VNModBusDriver::setBuffer(int address, char* record_, unsigned size)
{
    if (address < MPS_ADDRESS_MASTER || address > MPS_ADDRESS_LAST) {
        VN_CRITICAL("[MODBUS] ERROR Invalid Modbus address [%d]", address);
        return false;
    }
    if (!record_ || size == 0) {
        VN_CRITICAL("[MODBUS] ERROR Cannot send empty S-record message");
        return false;
    }
    if (size > unsigned(MPS_SRECORD_MAX_CHARS)) {
        VN_CRITICAL("[MODBUS] ERROR S-record size (%d) exceed the limit (%d)", int(size), MPS_SRECORD_MAX_CHARS);
        return false;
    }
    modbus_boardData_s* board = record(address);
    // Sized for MPS_SRECORD_MAX_CHARS characters at two to a register; the size check above has to
    // stay ahead of the packing.
    quint16 regs[MPS_SRECORD_MAX_CHARS / 2];
    const int count = mpsPackRecord(record_, size, regs);
    // A record of a single character has no type. It gets a null character, which ends in the
    // default case and is refused.
    const char type = size > 1 ? record_[1] : '\0';
    // Stores the reason, logs it and returns false, so a caller can return its result directly. It
    // takes the cache lock, which must not be held at that point.
    auto failed = [&](const QString& why) {
        {
            QMutexLocker cache(&m_cacheMutex);
            m_recordErrors.insert(address, why);
        }
        VN_CRITICAL("[MODBUS] FAILED to send S-record to slave %d - %s", address, qPrintable(why));
        return false;
    };
    {
        QMutexLocker cache(&m_cacheMutex);
        m_recordErrors.remove(address);
    }
    if (record_[0] != 'S')
        return failed(QStringLiteral("not an S-record"));
    QMutexLocker bus(&m_mutex);
    int written = 0;
    switch (type) {
    case '0': {
        VN_DEBUG(DBG_UPDATE, "Sending S0 to Modbus board at [%d]", address);
        // The header goes to the board's own address first, where the running firmware is to enter
        // its boot loader. The result is not looked at: a board already in its boot loader does
        // not answer here, and the search below shows whether the boot loader is there.
        writeMany(address, 0, count, regs);
        const bool wasSet = getBootloaderMode(address);
        // Out of the poll while the board restarts into its boot loader.
        setBootloaderMode(address, true);
        bool found = false;
        for (int step = 0; step < kBootLoaderWaitSteps && !found; ++step) {
            int id = 0;
            if (identify(MPS_ADDRESS_BOOTLOADER, &id) >= 0 && id == MPS_BOOTLOADER_ID) {
                found = true;
                break;
            }
            // The board was marked as being in its boot loader before this header, so one look is
            // enough. The header is then sent even when that look got no answer.
            if (wasSet)
                break;
            // The line is free during the sleep, so the poll of the other boards goes on while
            // this one restarts.
            bus.unlock();
            sleepMs(1000);
            bus.relock();
        }
        if (!found && !wasSet) {
            // The board did not change over, so the flag this call has set is taken back;
            // otherwise the poll would go on skipping it.
            setBootloaderMode(address, false);
            return failed(QStringLiteral("no boot loader at [%1]").arg(MPS_ADDRESS_BOOTLOADER));
        }
        if (found)
            VN_DEBUG(DBG_UPDATE, "Board [%d] is in bootloader mode", address);
        VN_DEBUG(DBG_UPDATE, "Sending S0 to Modbus board at [%d]", MPS_ADDRESS_BOOTLOADER);
        written = sendRecord(regs, count);
        // A new header voids the records of an earlier transfer. It becomes the first entry of the
        // new list only when it was taken; with an empty list no replay takes place.
        m_transfers.remove(address);
        if (written == count)
            m_transfers[address].append(QVector<quint16>(regs, regs + count));
        break;
    }
    case '1': {
        written = sendRecord(regs, count, true);
        // Not acknowledged in time: whether the boot loader took it cannot be
        // told. The transfer starts again from its header, which makes the
        // boot loader start over, and the records it had are sent again.
        const QList<QVector<quint16>> sent = m_transfers.value(address);
        // A time-out during the replay puts COMM_TIME_OUT into written again and uses up one
        // restart, while another error ends the loop. Without a recorded header nothing is
        // replayed and the time-out stands.
        for (int restart = 0; written == COMM_TIME_OUT && !sent.isEmpty() && restart < kAttempts; ++restart) {
            VN_WARNING("[MODBUS] S1 record to slave [%d] not acknowledged in time - the transfer starts again "
                       "from its header (%d records)", address, int(sent.size()));
            written = count;
            for (const QVector<quint16>& again : sent) {
                // Other boards are polled between the records.
                bus.unlock();
                bus.relock();
                // Sent as a data record even when it is the header: a time-out is to come back at
                // once, so that the replay starts over from the first record instead of repeating
                // one in the middle.
                const int rc = sendRecord(again.constData(), int(again.size()), true);
                if (rc != int(again.size())) {
                    written = rc < 0 ? rc : TOO_MANY_DATA;
                    break;
                }
            }
            // The record this call is about follows after the ones before it have been taken
            // again, which keeps the order of the file.
            if (written == count)
                written = sendRecord(regs, count, true);
        }
        // Added only after it was acknowledged, so the list holds what the boot loader is known to
        // have, in order and starting with the header.
        if (written == count && !sent.isEmpty())
            m_transfers[address].append(QVector<quint16>(regs, regs + count));
        break;
    }
    case '9': {
        VN_DEBUG(DBG_UPDATE, "Restarting Modbus board at [%d]", address);
        m_transfers.remove(address);
        // Sent as a data record so that a time-out returns after the first attempt; the search for
        // the boot loader below then tells whether to send it again.
        written = sendRecord(regs, count, true);
        if (written == COMM_TIME_OUT) {
            // Not acknowledged in time: a boot loader that took it has left
            // (the board restarts), one that did not is still there and
            // gets it again.
            int id = 0;
            int rc = 0;
            {
                TimeoutScope wait(m_connected ? m_ctx : nullptr, m_settings.recordTimeoutMs);
                rc = identify(MPS_ADDRESS_BOOTLOADER, &id);
            }
            if (rc < 0) {
                VN_DEBUG(DBG_UPDATE, "Board [%d]: the boot loader took its termination record and left", address);
                written = count;
            } else {
                written = sendRecord(regs, count);
            }
        }
        // Done whether or not the record was acknowledged. With the flag cleared and the board
        // inactive, the poll treats it as a lost board once the update mark is gone, and
        // askLostBoard() writes its settings back when the firmware answers.
        if (board) {
            QMutexLocker cache(&m_cacheMutex);
            board->bootLoader = false;
            board->active = false;
        }
        break;
    }
    default:
        // Nothing is sent: the boot loader takes S0, S1 and S9 records only.
        for (int attempt = 0; attempt < kAttempts; ++attempt)
            VN_WARNING("[MODBUS] ERROR (%d) writing S%c record of %d bytes to slave [%d]", 0, type, int(size),
                       address);
        return failed(QStringLiteral("S%1 records are not taken").arg(QLatin1Char(type)));
    }
    if (written == count)
        return true;
    VN_WARNING("[MODBUS] ERROR (%d) writing S%c record of %d bytes to slave [%d]", written, type, int(size), address);
    // Short enough for one line of the progress display.
    return failed(written == COMM_TIME_OUT || written == SLAVE_DEVICE_BUSY
                      ? QStringLiteral("S%1 record not acknowledged: %2").arg(QLatin1Char(type)).arg(errString(written))
                      : QStringLiteral("S%1 record refused: %2")
                            .arg(QLatin1Char(type))
                            .arg(errString(written < 0 ? written : TOO_MANY_DATA)));
}

} // namespace VNModel
