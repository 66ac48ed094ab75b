/*
 * Runs a set of simulated Modbus boards behind one pseudo-terminal. start() launches a thread in
 * serve(), which polls the terminal and two optional FIFOs, cuts the incoming bytes into
 * CRC-checked frames and passes each to handleFrame(), where the board at that address answers
 * from its own register map. On the same thread tick() moves the currents with elapsed time, and
 * readChain() turns clock edges into boards gaining or losing power. Board state and the write log
 * are shared with the public methods under m_mutex, which private helpers such as boardAt() and
 * takeRecord() expect to be held already. setPowerChain() has to come before start(), and stop()
 * joins the thread before it closes anything the thread uses.
 */
#include "VNPsuSimulator.h"

#include "VNPsuMagnetModel.h"

#include "VNPsuRegisters.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// One board of the chain: its register map, which it owns and frees, its place on the bus, the
// faults set for it and the state of a firmware transfer. Register numbers count from 1, so number
// n sits at index n - 1 of the tables.
struct VNPsuSimulator::Board {
    int address = -1;  // bus address while powered (83 is implied in the boot loader)
    bool powered = false;
    bool bootloader = false;
    unsigned faults = FaultNone;
    // Address reported in the identification reply; a negative value means the real one.
    int believed = -1;
    modbus_mapping_t* map = nullptr;
    std::vector<std::string> records;
    // The transfer in the boot loader: every record right so far, the sum
    // of the data bytes, data records taken, the header's version.
    bool transferGood = true;
    uint32_t dataSum = 0;
    int dataRecords = 0;
    // Counts data records from 1 and has an effect only together with FaultRefusesRecord.
    int refusedRecord = 0;
    int replyDelayMs = 500;
    std::vector<std::pair<int, int>> lateRecords;  // record number, milliseconds
    // Counts records arriving in the boot loader, refused ones too, and a new header doesn't reset
    // it, unlike dataRecords.
    int recordsReceived = 0;
    std::string version;
    double currentUa = 0;  // present output current, microamperes
    // Once true, tick() leaves the board's registers to the magnet model instead of the plain
    // ramp.
    bool hasMagnet = false;
    VNPsuMagnet magnet;
    // Applied in order after each answered write, so the last entry for a number wins.
    std::vector<std::pair<int, uint16_t>> pinned;  // holding number, value

    ~Board() { modbus_mapping_free(map); }
    int inputs() const { return map->nb_input_registers; }
    int holdings() const { return map->nb_registers; }
    // A 32-bit value takes two registers, high word at number and low word at number + 1. There is
    // no bounds check here, so the caller must know that both exist.
    uint32_t holdingPair(int number) const
    {
        return mpsJoinWords(map->tab_registers[number - 1], map->tab_registers[number]);
    }
    // Writes both halves or neither: on a map with 21 input registers a pair at 24 is dropped, so
    // callers needn't ask which firmware the board has.
    void setInputPair(int number, uint32_t value)
    {
        if (number + 1 > inputs())
            return;
        map->tab_input_registers[number - 1] = mpsHighWord(value);
        map->tab_input_registers[number] = mpsLowWord(value);
    }
    // Numbers past the end of the map are dropped, as with the pairs.
    void setInputWord(int number, uint16_t value)
    {
        if (number <= inputs())
            map->tab_input_registers[number - 1] = value;
    }
};

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of a well-formed S-record (count, address, data, checksum);
// empty when its hex, byte count or checksum is wrong.
std::vector<uint8_t> recordBytes(const std::string& line)
{
    std::vector<uint8_t> bytes;
    // The letter and the type digit make two characters and the rest are hex pairs, so the length
    // must be even. At least four characters means that bytes[0] exists for the check at the end.
    if (line.size() < 4 || line[0] != 'S' || line.size() % 2 != 0)
        return {};
    int sum = 0;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int h = hexValue(line[i]), l = hexValue(line[i + 1]);
        if (h < 0 || l < 0)
            return {};
        bytes.push_back(uint8_t(h * 16 + l));
        sum += h * 16 + l;
    }
    // The count byte covers everything after itself, and all bytes with the checksum add up to
    // 0xFF in the low byte. For S9030000FC the bytes are 03 00 00 FC: the count 3 is 4 - 1, and
    // 0x03 + 0xFC = 0xFF.
    if (bytes[0] != bytes.size() - 1 || (sum & 0xFF) != 0xFF)
        return {};
    return bytes;
}

// The map has no coils or discrete inputs, so modbus_reply answers requests for those with an
// exception. The registers start at zero and the caller owns the result.
modbus_mapping_t* newMap(unsigned faults)
{
    const bool old = faults & VNPsuSimulator::FaultOldFirmware;
    return modbus_mapping_new(0, 0, old ? MPS_OLD_HOLDING_REG_COUNT : MPS_HOLDING_REG_COUNT,
                              old ? MPS_OLD_INPUT_REG_COUNT : MPS_INPUT_REG_COUNT);
}

// Copies the registers both maps have.
void copyMap(const modbus_mapping_t* from, modbus_mapping_t* to)
{
    // Registers that only the target has keep the value they had there.
    for (int i = 0; i < from->nb_registers && i < to->nb_registers; ++i)
        to->tab_registers[i] = from->tab_registers[i];
    for (int i = 0; i < from->nb_input_registers && i < to->nb_input_registers; ++i)
        to->tab_input_registers[i] = from->tab_input_registers[i];
}

} // namespace

uint16_t VNPsuSimulator::crc16(const uint8_t* data, size_t size)
{
    return mpsFrameCrc(data, size);
}

VNPsuSimulator::VNPsuSimulator() = default;

// The serving thread walks m_boards, so it has to be joined before the boards are deleted.
VNPsuSimulator::~VNPsuSimulator()
{
    stop();
    for (Board* b : m_boards)
        delete b;
}

// Builds the board completely under the lock before it joins m_boards, so the serving thread can't
// meet a half-made one. The index is the position in the chain and stays valid, since boards are
// never removed while the simulator lives.
int VNPsuSimulator::addBoard(int address, unsigned faults)
{
    const bool addressed = address >= 1 && address <= MPS_ADDRESS_LAST;
    if (!addressed && address != MPS_ADDRESS_DEFAULT && address != MPS_ADDRESS_BOOTLOADER)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    Board* b = new Board;
    b->faults = faults;
    b->map = newMap(faults);
    const int index = int(m_boards.size());
    // A board in its boot loader also gets 127 in its address register, as it has no address of
    // its own yet.
    powerOnSettings(*b, addressed ? address : MPS_ADDRESS_DEFAULT);
    b->setInputPair(MPS_REG_INPUT_VERSION, mpsJoinWords(3, 2));
    b->setInputWord(MPS_REG_INPUT_BOARD_REVISION, 2);
    b->setInputPair(MPS_REG_INPUT_BOARD_SERIAL, 20000001u + unsigned(index));
    b->setInputPair(MPS_REG_INPUT_CURRENT, MPS_OFFSET_ZERO);
    b->setInputPair(MPS_REG_INPUT_VOLTAGE, MPS_OFFSET_ZERO);
    for (int t = MPS_REG_INPUT_TEMP_RUNDOWN_RESISTOR; t <= MPS_REG_INPUT_TEMP_POWER_AMP_2; ++t)
        b->setInputWord(t, 300);
    if (addressed) {
        b->address = address;
        b->powered = true;
    } else if (address == MPS_ADDRESS_BOOTLOADER) {
        // The stored address is 127 even here. The bootloader flag is what makes boardAt() find
        // the board at 83, and clearing it leaves the board at 127.
        b->address = MPS_ADDRESS_DEFAULT;
        b->bootloader = true;
        b->powered = true;
    } else {
        // The first new board of the chain has power; the others wait for it.
        bool waiting = false;
        // Only a powered board that still sits at 127 holds the next one back. If the first new
        // board has already been given address 1, a board added at 127 now is powered at once.
        for (Board* o : m_boards)
            waiting = waiting || (o->powered && o->address == MPS_ADDRESS_DEFAULT && !o->bootloader);
        b->address = MPS_ADDRESS_DEFAULT;
        b->powered = !waiting;
    }
    m_boards.push_back(b);
    return index;
}

bool VNPsuSimulator::setPowerChain(const std::string& clockFifo, const std::string& dataFifo)
{
    // A path that exists is used as it is; only a missing one is created.
    for (const std::string* path : {&clockFifo, &dataFifo}) {
        struct stat st;
        if (::stat(path->c_str(), &st) != 0 && ::mkfifo(path->c_str(), 0600) != 0) {
            m_error = "cannot make FIFO " + *path + ": " + std::strerror(errno);
            return false;
        }
    }
    // With O_NONBLOCK a read end opens at once although nobody has the FIFO open for writing. If
    // one of the two fails, the other stays in its member until stop() closes it.
    m_clockFd = ::open(clockFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_dataFd = ::open(dataFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_clockFd < 0 || m_dataFd < 0) {
        m_error = std::string("cannot open the power-chain FIFOs: ") + std::strerror(errno);
        return false;
    }
    // Opened after the read ends, because a non-blocking open for writing fails while the FIFO has
    // no reader. Without these writers, poll would report a hang-up each time the last client
    // closed and serve() would spin.
    m_clockKeep = ::open(clockFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    m_dataKeep = ::open(dataFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return true;
}

// Each failure after the first check goes through stop(), which releases whatever was opened so
// far. That includes the FIFOs, so setPowerChain() has to be called again before another try.
bool VNPsuSimulator::start(const std::string& linkPath)
{
    if (m_running)
        return false;
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        stop();
        return false;
    }
    const char* name = ::ptsname(m_master);
    m_slavePath = name ? name : "";
    // While no one holds the slave side open, reads on the master fail, so this descriptor keeps
    // the line alive between clients.
    m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        m_error = "cannot open " + m_slavePath + ": " + std::strerror(errno);
        stop();
        return false;
    }
    // Raw line on both ends: no echo, no line editing, no CR/LF mapping.
    for (int fd : {m_slave, m_master}) {
        // Frames are binary: function codes 0x03 and 0x11 are also the interrupt and XON
        // characters, which a terminal in its normal mode would act on instead of passing them
        // through.
        struct termios tio;
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetispeed(&tio, B115200);
            ::cfsetospeed(&tio, B115200);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        // symlink fails when the name exists, which is why the old entry is removed first.
        if (::symlink(m_slavePath.c_str(), linkPath.c_str()) != 0) {
            m_error = "cannot link " + linkPath + ": " + std::strerror(errno);
            stop();
            return false;
        }
        // Stored only once the link exists, so that stop() removes just a link made here.
        m_linkPath = linkPath;
    }
    // The device named here is never opened. The context is wanted for its RTU framing and reply
    // building, and modbus_set_socket gives it the master side to write to.
    m_ctx = modbus_new_rtu("/dev/null", MPS_SERIAL_BAUD, MPS_SERIAL_PARITY, MPS_SERIAL_DATA_BITS,
                           MPS_SERIAL_STOP_BITS);
    if (!m_ctx || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = "cannot make the Modbus context";
        stop();
        return false;
    }
    modbus_set_socket(m_ctx, m_master);
    // An earlier stop() leaves this true, and serve() would then return at once. The flags and
    // m_lastTick are set before the thread starts, so its first tick measures from now.
    m_stop = false;
    m_running = true;
    m_lastTick = std::chrono::steady_clock::now();
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Wakes and joins the thread first, then frees the context and closes the descriptors, as serve()
// uses both until it returns. Each part is checked before it is released, so the method may be
// called twice or after a start() that failed half way. It can't be called from the serving
// thread, which it waits for.
void VNPsuSimulator::stop()
{
    m_stop = true;
    if (m_wake[1] >= 0) {
        // One byte in the pipe ends the poll right away instead of at its timeout. m_stop is set
        // before it, so the woken thread sees the request.
        char c = 'q';
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    if (m_ctx) {
        // The descriptor belongs to m_master and is closed below, so the context lets go of it
        // first.
        modbus_set_socket(m_ctx, -1);
        modbus_free(m_ctx);
        m_ctx = nullptr;
    }
    for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1], &m_clockFd, &m_dataFd, &m_clockKeep,
                    &m_dataKeep}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!m_linkPath.empty()) {
        ::unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
}

// Length of the whole request at the start of the buffer, from address to CRC. 0 means that more
// bytes are needed to tell, -1 that the function code isn't known.
int VNPsuSimulator::frameLength(const uint8_t* buffer, int size) const
{
    if (size < 2)
        return 0;
    switch (buffer[1]) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
        // Address, function, two 16-bit fields and the CRC: 1 + 1 + 4 + 2.
        return 8;
    case 0x0F: case 0x10:
        // Byte 6 counts the data bytes. Seven bytes come before the data and two of CRC after it,
        // so a write of two registers has 9 + 4 = 13 bytes.
        return size < 7 ? 0 : 9 + buffer[6];
    case 0x11:
        return 4;
    case 0x16:
        // Address, function, three 16-bit fields and the CRC: 1 + 1 + 6 + 2.
        return 10;
    case 0x17:
        // Here the byte count follows four 16-bit fields, at byte 10, which makes 11 bytes before
        // the data and 2 after it.
        return size < 11 ? 0 : 13 + buffer[10];
    default:
        return -1;
    }
}

// Loop of the serving thread. Bytes gather in the buffer across passes, since one read may bring
// part of a frame or several frames.
void VNPsuSimulator::serve()
{
    std::vector<uint8_t> buffer;
    auto lastByte = std::chrono::steady_clock::now();
    while (!m_stop) {
        struct pollfd fds[4];
        int n = 0;
        // The wake pipe is always entry 0 and the master entry 1, which the code below relies on.
        // The FIFO entries move depending on which are open, so their positions are kept, with -1
        // for none.
        fds[n++] = {m_wake[0], POLLIN, 0};
        fds[n++] = {m_master, POLLIN, 0};
        const int dataAt = m_dataFd >= 0 ? n : -1;
        if (m_dataFd >= 0)
            fds[n++] = {m_dataFd, POLLIN, 0};
        const int clockAt = m_clockFd >= 0 ? n : -1;
        if (m_clockFd >= 0)
            fds[n++] = {m_clockFd, POLLIN, 0};
        // The timeout keeps tick() running when the line is quiet.
        const int rc = ::poll(fds, nfds_t(n), 20);
        if (m_stop)
            break;
        // Registers are brought up to the present before a request is answered from them.
        tick();
        // After a failed poll, for example one interrupted by a signal, the revents fields say
        // nothing, so the pass ends here.
        if (rc < 0)
            continue;
        // The clock bytes are read before the data line is drained: the
        // data value of a rising edge was written before that edge, so it is
        // in its FIFO by the time the edge has been read.
        if (clockAt >= 0 && (fds[clockAt].revents & POLLIN)) {
            const std::string edges = drain(m_clockFd);
            // The last value drained is the one that counts, so all edges read in one batch take
            // the same data level.
            if (m_dataFd >= 0)
                readChain(drain(m_dataFd), false);
            readChain(edges, true);
        } else if (dataAt >= 0 && (fds[dataAt].revents & POLLIN)) {
            readChain(drain(m_dataFd), false);
        }
        const auto now = std::chrono::steady_clock::now();
        if (fds[1].revents & POLLIN) {
            uint8_t chunk[512];
            const ssize_t got = ::read(m_master, chunk, sizeof chunk);
            if (got > 0) {
                buffer.insert(buffer.end(), chunk, chunk + got);
                lastByte = now;
            }
        } else if (!buffer.empty() && now - lastByte > std::chrono::milliseconds(50)) {
            // An incomplete or unknown frame followed by silence is dropped.
            m_badFrames++;
            buffer.clear();
        }
        while (!buffer.empty()) {
            const int len = frameLength(buffer.data(), int(buffer.size()));
            // No length is known for such bytes, so they stay until the line has been quiet. Bytes
            // read in this pass have just set lastByte to now, so the drop comes on a later pass
            // without new ones, and the tail of the frame isn't taken for a new request.
            if (len < 0 || len > MODBUS_RTU_MAX_ADU_LENGTH) {
                if (now - lastByte > std::chrono::milliseconds(5)) {
                    m_badFrames++;
                    buffer.clear();
                }
                break;
            }
            // An incomplete frame stays in the buffer for the next read, or for the silence check
            // above.
            if (len == 0 || int(buffer.size()) < len)
                break;
            const uint16_t crc = crc16(buffer.data(), size_t(len - 2));
            // The CRC travels low byte first.
            if (buffer[len - 2] != (crc & 0xFF) || buffer[len - 1] != (crc >> 8)) {
                m_badFrames++;
                // Everything goes, not only this frame: the damaged byte may be the one that gave
                // the length, so the start of the next frame is unknown.
                buffer.clear();
                break;
            }
            handleFrame(buffer.data(), len);
            buffer.erase(buffer.begin(), buffer.begin() + len);
        }
    }
}

// Reads until the descriptor has nothing left. It must be non-blocking, or the last read would
// wait for more.
std::string VNPsuSimulator::drain(int fd)
{
    std::string text;
    char bytes[64];
    ssize_t got;
    while ((got = ::read(fd, bytes, sizeof bytes)) > 0)
        text.append(bytes, size_t(got));
    return text;
}

// Both levels are kept between calls, so an edge may be split over two reads. Characters other
// than 0 and 1 are skipped, which lets a client end its values with a newline.
void VNPsuSimulator::readChain(const std::string& bytes, bool clock)
{
    for (const char c : bytes) {
        if (c != '0' && c != '1')
            continue;
        if (!clock) {
            m_dataLevel = c;
            continue;
        }
        // Only a change from 0 to 1 counts. Starting from 0, the clock bytes 0, 1, 1, 0, 1 give
        // two edges, as the repeated 1 is no change.
        if (m_clockLevel == '0' && c == '1') {
            m_edges++;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_dataLevel == '1')
                powerNext();
            else
                powerOffLast();
        }
        m_clockLevel = c;
    }
}

// Powers the first unpowered board in chain order, or does nothing when all have power. Only the
// flag changes, so a board that was switched off here comes back with its old address and
// registers.
void VNPsuSimulator::powerNext()
{
    for (Board* b : m_boards) {
        if (!b->powered) {
            b->powered = true;
            return;
        }
    }
}

// Searches from the far end, so the chain loses power in the reverse of the order in which it
// gained it.
void VNPsuSimulator::powerOffLast()
{
    for (auto it = m_boards.rbegin(); it != m_boards.rend(); ++it) {
        if ((*it)->powered) {
            (*it)->powered = false;
            return;
        }
    }
}

// Finds the powered board that answers at an address, or null. If two share one, the earlier in
// the chain answers. The caller holds m_mutex and must keep it while using the result.
VNPsuSimulator::Board* VNPsuSimulator::boardAt(int address)
{
    for (Board* b : m_boards) {
        if (!b->powered)
            continue;
        const int at = b->bootloader ? MPS_ADDRESS_BOOTLOADER : b->address;
        if (at == address)
            return b;
    }
    return nullptr;
}

// Sends bytes exactly as given, which the bad-CRC replies need because libmodbus adds a right CRC
// to what it sends. A write may take only part, hence the loop; on an error the rest is dropped.
void VNPsuSimulator::writeRaw(const uint8_t* data, int size)
{
    while (size > 0) {
        const ssize_t put = ::write(m_master, data, size_t(size));
        if (put <= 0)
            return;
        data += put;
        size -= int(put);
    }
}

// Serves one whole request with a good CRC. The reply leaves before a write takes effect on the
// address or the boot-loader state, so a client gets its acknowledgement from the address it wrote
// to.
void VNPsuSimulator::handleFrame(const uint8_t* frame, int size)
{
    m_requests++;
    const int address = frame[0];
    const int function = frame[1];
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Address 0 is the Modbus broadcast, which no board here takes or answers.
        Board* slow = address == 0 ? nullptr : boardAt(address);
        if (slow && (slow->faults & FaultSlow) && !(slow->faults & FaultSilent))
            delayMs = slow->replyDelayMs;
        if (slow && slow->bootloader && function == 0x10 && size > 9 && frame[8] == 'S') {
            // Counted before the record is checked, so a refused record has a number too.
            const int number = ++slow->recordsReceived;
            // The loop runs to the end, so the last entry for a number wins, and it replaces the
            // FaultSlow delay. That is how an entry of 0 ms cancels an earlier one.
            for (const auto& late : slow->lateRecords)
                if (late.first == number)
                    delayMs = late.second;
        }
    }
    // A slow board holds the line: nothing else is served meanwhile.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // The lock was released during the wait so that other threads could go on. Boards, power and
    // faults may have changed meanwhile, which is why the board is looked up again.
    std::lock_guard<std::mutex> lock(m_mutex);
    Board* b = address == 0 ? nullptr : boardAt(address);
    if (!b || m_lineSilent || (b->faults & FaultSilent) || (function == 0x03 && (b->faults & FaultHoldingSilent)))
        return;

    if (function == 0x11) {
        uint8_t id = uint8_t(b->bootloader ? MPS_BOOTLOADER_ID : (b->believed >= 0 ? b->believed : b->address));
        // The 5 counts the bytes after it: the ID, the run indicator 0xFF and the three letters.
        uint8_t raw[8] = {uint8_t(address), 0x11, 5, id, 0xFF, 'P', 'S', 'U'};
        if (b->faults & FaultBadCrc) {
            uint8_t bad[10];
            std::memcpy(bad, raw, 8);
            // XOR with a value other than 0 always gives a CRC different from the right one.
            const uint16_t crc = uint16_t(crc16(raw, 8) ^ 0x5A5A);
            bad[8] = uint8_t(crc & 0xFF);
            bad[9] = uint8_t(crc >> 8);
            writeRaw(bad, 10);
        } else {
            modbus_send_raw_request(m_ctx, raw, 8);
        }
        return;
    }

    // This branch returns before the map is touched, so writes to such a board are neither kept
    // nor logged.
    if (b->faults & FaultBadCrc) {
        uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
        int len = 0;
        reply[len++] = uint8_t(address);
        reply[len++] = uint8_t(function);
        if (function == 0x03 || function == 0x04) {
            // 125 registers give 3 + 250 + 2 = 255 bytes, which still fits the reply buffer.
            const int count = std::min((frame[4] << 8) | frame[5], 125);
            reply[len++] = uint8_t(2 * count);
            for (int i = 0; i < 2 * count; ++i)
                reply[len++] = 0;
        } else {
            // Repeating these four bytes gives the form of a normal write acknowledgement.
            for (int i = 2; i < 6; ++i)
                reply[len++] = frame[i];
        }
        const uint16_t crc = uint16_t(crc16(reply, size_t(len)) ^ 0x5A5A);
        reply[len++] = uint8_t(crc & 0xFF);
        reply[len++] = uint8_t(crc >> 8);
        writeRaw(reply, len);
        return;
    }

    // Writes: firmware records, addressing, faults that lose them.
    const bool write = function == 0x06 || function == 0x10;
    // The wire counts registers from 0, so start 0 is holding register 1.
    const int start = (frame[2] << 8) | frame[3];
    std::string record;
    // A write from register 1 on whose first register has the record letter in its low byte is
    // firmware text, whatever state the board is in.
    if (function == 0x10 && start == 0 && size > 9 && frame[8] == MPS_BOOTLOADER_ID) {
        const int count = (frame[4] << 8) | frame[5];
        // Each register is unpacked low byte first: a record that begins with S0 arrives as 0 and
        // then S. The second condition keeps the CRC out of the text if the register count is
        // larger than the data.
        for (int i = 0; i < count && 8 + 2 * i < size - 2; ++i) {
            // Registers travel high byte first; the first character is the low byte.
            record += char(frame[8 + 2 * i]);
            record += char(frame[7 + 2 * i]);
        }
    }
    // Line ends and the zero that fills up an odd number of characters aren't part of the record.
    while (!record.empty() && (record.back() == '\n' || record.back() == '\0'))
        record.pop_back();
    modbus_set_slave(m_ctx, address);
    // Only the boot loader checks records. A refused one gets an exception and changes no
    // registers.
    if (!record.empty() && b->bootloader && !takeRecord(*b, record)) {
        modbus_reply_exception(m_ctx, frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        return;
    }
    // Taken after takeRecord(), because a final record sets the address register to 127 and the
    // restore below must not undo that.
    std::vector<uint16_t> saved;
    if (write)
        saved.assign(b->map->tab_registers, b->map->tab_registers + b->holdings());
    // modbus_reply stores written values in the map as it answers, so the rules below can only
    // correct them afterwards.
    modbus_reply(m_ctx, frame, size, b->map);
    if (!write)
        return;
    if (record.empty()) {
        const int count = function == 0x06 ? 1 : (frame[4] << 8) | frame[5];
        for (int i = 0; i < count && start + i < b->holdings(); ++i) {
            const uint16_t value = function == 0x06 ? uint16_t((frame[4] << 8) | frame[5])
                                                    : uint16_t((frame[7 + 2 * i] << 8) | frame[8 + 2 * i]);
            // Dropping the oldest 10000 in one go means that the long shift of the vector happens
            // once in 10000 writes, not on each one.
            if (m_writes.size() >= 100000)
                m_writes.erase(m_writes.begin(), m_writes.begin() + 10000);
            m_writes.push_back({address, start + i + 1, value, int(b->records.size())});
        }
    }
    // Record text passes through the holding registers from number 1 on, and left there it would
    // overwrite the address register and the settings after it.
    if (!record.empty() || (b->faults & FaultIgnoreWrites))
        std::copy(saved.begin(), saved.end(), b->map->tab_registers);
    // Pins come after the restore, so they hold over both a kept and an ignored write.
    for (const auto& pin : b->pinned)
        if (pin.first <= b->holdings())
            b->map->tab_registers[pin.first - 1] = pin.second;
    if (!record.empty()) {
        // From the next request on the board is found at 83. This header isn't stored or counted;
        // the transfer begins with the header sent there.
        if (!b->bootloader && record.size() > 1 && record[1] == '0' && !(b->faults & FaultNeverEnters))
            b->bootloader = true;
        return;
    }
    const int newAddress = b->map->tab_registers[MPS_REG_HOLD_MODBUS_ADDRESS - 1];
    // Modbus unit addresses run from 1 to 247. Any other value stays in the register but the board
    // keeps answering where it was.
    if (newAddress >= 1 && newAddress <= 247)
        b->address = newAddress;
    // Mirrored now as well as in tick(), so a read right after the write already shows the new
    // mode.
    b->setInputWord(MPS_REG_INPUT_MODE, b->map->tab_registers[MPS_REG_HOLD_MODE - 1]);
}

// Checks one record and applies it to the transfer. False means refused, with nothing stored; true
// means acknowledged, which for a final record doesn't have to mean that the board left its boot
// loader.
bool VNPsuSimulator::takeRecord(Board& b, const std::string& record)
{
    const char kind = record.size() > 1 ? record[1] : '\0';
    const bool termination = kind == '9';
    // A final record has eight extra hex digits that its own count and checksum don't cover, so
    // they are cut off first. In S9030000FC000001F4 the first ten characters are checked as a
    // record, and 0x1F4 = 500 is the sum sent. Without the extra digits the cut leaves too little
    // and the record is refused.
    const std::string plain = termination && record.size() > 8 ? record.substr(0, record.size() - 8) : record;
    const std::vector<uint8_t> bytes = recordBytes(plain);
    // Count, two address bytes and checksum make four bytes, and the ranges below that skip them
    // depend on it. The length limit is for the whole text, extra digits included.
    if (record.size() > size_t(MPS_SRECORD_MAX_CHARS) || bytes.size() < 4 ||
        (kind != '0' && kind != '1' && kind != '9'))
        return false;
    // A refusal doesn't advance dataRecords, so sending the same record again is refused as well.
    if (kind == '1' && (b.faults & FaultRefusesRecord) && b.dataRecords + 1 == b.refusedRecord)
        return false;
    b.records.push_back(record);
    if (kind == '0') {
        b.transferGood = true;
        b.dataSum = 0;
        b.dataRecords = 0;
        // The header's data: board type token, a blank, the version text.
        const std::string text(bytes.begin() + 3, bytes.end() - 1);
        // Text such as PSU 3.2 gives the version 3.2; without a blank the version is empty.
        const size_t blank = text.find(' ');
        b.version = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    } else if (kind == '1') {
        // Skips the count and two address bytes in front and the checksum at the end. Bytes 05 00
        // 00 10 20 CA add 0x10 + 0x20 = 48 to the sum.
        for (size_t i = 3; i + 1 < bytes.size(); ++i)
            b.dataSum += bytes[i];
        ++b.dataRecords;
    } else {
        char* end = nullptr;
        const std::string digits = record.substr(record.size() - 8);
        const unsigned long sent = std::strtoul(digits.c_str(), &end, 16);
        // *end is not zero when strtoul stopped at a character that isn't a hex digit.
        if (!b.transferGood || *end || sent != b.dataSum || (b.faults & FaultNeverLeaves))
            return true;  // taken, but the board stays in its boot loader
        unsigned major = 0, minor = 0;
        // A version that doesn't read as two numbers leaves the version registers as they were.
        if (std::sscanf(b.version.c_str(), "%u.%u", &major, &minor) == 2)
            b.setInputPair(MPS_REG_INPUT_VERSION, mpsJoinWords(uint16_t(major), uint16_t(minor)));
        b.bootloader = false;
        b.address = MPS_ADDRESS_DEFAULT;
        b.map->tab_registers[MPS_REG_HOLD_MODBUS_ADDRESS - 1] = MPS_ADDRESS_DEFAULT;
    }
    return true;
}

// Advances the running boards by the wall time since the last step. Steps under 20 ms return
// without moving m_lastTick, so that time is added to a later step and not lost.
void VNPsuSimulator::tick()
{
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - m_lastTick).count();
    if (ms < 20)
        return;
    m_lastTick = now;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Board* b : m_boards) {
        // A board without power or in its boot loader stands still, and the time it missed isn't
        // made up later.
        if (!b->powered || b->bootloader)
            continue;
        if (b->hasMagnet) {
            // m_speed acts on the magnet model only; the plain ramp below runs in wall time.
            b->magnet.step(b->map->tab_input_registers, b->map->tab_registers, ms * m_speed);
            continue;
        }
        uint16_t* h = b->map->tab_registers;
        const int mode = h[MPS_REG_HOLD_MODE - 1];
        // The target has a sign and the rate has none; the direction comes from the distance to
        // the target.
        const double target = mpsSignedPair(b->holdingPair(MPS_REG_HOLD_TGT_MAG_CURRENT));
        const double rate = b->holdingPair(MPS_REG_HOLD_RAMP_RATE);
        double stepUa = 0;
        if (mode == MPS_MODE_RAMP) {
            // The rate is in microamperes per minute. At 6000000 and 20 ms the step is 6000000 *
            // 20 / 60000 = 2000 microamperes.
            const double step = rate * ms / 60000.0;
            const double distance = target - b->currentUa;
            if (std::fabs(distance) > step) {
                stepUa = distance > 0 ? step : -step;
                b->currentUa += stepUa;
            } else {
                // Within one step the current lands exactly on the target, so it can't overshoot.
                // stepUa stays 0, which brings the voltage back to 0 in this same pass.
                b->currentUa = target;
                h[MPS_REG_HOLD_MODE - 1] = MPS_MODE_HOLD;
            }
        }
        b->setInputWord(MPS_REG_INPUT_MODE, h[MPS_REG_HOLD_MODE - 1]);
        // Tests the mode read at the start, not the register, which may just have gone to hold;
        // otherwise the last current and the zero voltage wouldn't be shown. Outside a ramp these
        // inputs are left alone, so values set by hand stay.
        if (mode == MPS_MODE_RAMP) {
            b->setInputPair(MPS_REG_INPUT_CURRENT, mpsCurrentCount(b->currentUa / 1e6));
            // A ramp with the switch heater on drives L dI/dt across the magnet.
            double volts = 0;
            if (stepUa != 0 && h[MPS_REG_HOLD_SWITCH_HTR_STATE - 1]) {
                const double henries = mpsInductanceFromDamping(h[MPS_REG_HOLD_VOLTAGE_DAMP - 1]);
                // Microamperes become amperes and milliseconds seconds: 10 H with 2000
                // microamperes in 20 ms gives 10 * 0.002 / 0.02 = 1 V.
                volts = henries * (stepUa / 1e6) / (ms / 1000.0);
            }
            // Limited to the range of a signed 16-bit register before the cast; negative values
            // are stored as two's complement.
            const double mv = std::max(-32768.0, std::min(32767.0, std::round(volts * 1000)));
            b->setInputWord(MPS_REG_INPUT_VOLTAGE_MV, uint16_t(int16_t(mv)));
            b->setInputPair(MPS_REG_INPUT_VOLTAGE, mpsVoltageCountFromMillivolts(mv));
        }
        b->setInputWord(MPS_REG_INPUT_SWITCH_HTR_CURRENT,
                        h[MPS_REG_HOLD_SWITCH_HTR_STATE - 1] ? h[MPS_REG_HOLD_SWITCH_HTR_CURRENT - 1] : 0);
        b->setInputPair(MPS_REG_INPUT_TGT_MAG_CURRENT, b->holdingPair(MPS_REG_HOLD_TGT_MAG_CURRENT));
        // Reading a holding pair has no bounds check, so this asks first.
        if (b->holdings() >= MPS_REG_HOLD_RAMP_RATE + 1)
            b->setInputPair(MPS_REG_INPUT_RAMP_RATE, b->holdingPair(MPS_REG_HOLD_RAMP_RATE));
    }
}

int VNPsuSimulator::boardCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_boards.size());
}

// Locks m_mutex, checks the index and declares b for the rest of the function. The lock lasts
// until that function returns, so a method using this must not call another that locks. The
// fallback is left empty in methods that return nothing.
#define VN_BOARD_OR(board, fallback)                                \
    std::lock_guard<std::mutex> lock(m_mutex);                      \
    if ((board) < 0 || (board) >= int(m_boards.size()))             \
        return fallback;                                            \
    Board* b = m_boards[size_t(board)]

int VNPsuSimulator::address(int board) const
{
    VN_BOARD_OR(board, -1);
    if (!b->powered)
        return -1;
    return b->bootloader ? MPS_ADDRESS_BOOTLOADER : b->address;
}

bool VNPsuSimulator::isPowered(int board) const
{
    VN_BOARD_OR(board, false);
    return b->powered;
}

// A number outside the map reads as 0, the same as a register that holds 0.
uint16_t VNPsuSimulator::holding(int board, int number) const
{
    VN_BOARD_OR(board, 0);
    return (number >= 1 && number <= b->holdings()) ? b->map->tab_registers[number - 1] : 0;
}

uint16_t VNPsuSimulator::input(int board, int number) const
{
    VN_BOARD_OR(board, 0);
    return (number >= 1 && number <= b->inputs()) ? b->map->tab_input_registers[number - 1] : 0;
}

// Changes the register only: it isn't logged as a write, and a new address register doesn't move
// the board by itself.
void VNPsuSimulator::setHolding(int board, int number, uint16_t value)
{
    VN_BOARD_OR(board, );
    if (number >= 1 && number <= b->holdings())
        b->map->tab_registers[number - 1] = value;
}

void VNPsuSimulator::setInput(int board, int number, uint16_t value)
{
    VN_BOARD_OR(board, );
    b->setInputWord(number, value);
    // Either half of the pair updates the internal current, so a later ramp starts from the value
    // shown and not from the old one.
    if (number == MPS_REG_INPUT_CURRENT || number == MPS_REG_INPUT_CURRENT + 1)
        b->currentUa = mpsCurrentAmps(mpsJoinWords(b->map->tab_input_registers[MPS_REG_INPUT_CURRENT - 1],
                                                   b->map->tab_input_registers[MPS_REG_INPUT_CURRENT]))
                       * 1e6;
}

bool VNPsuSimulator::setMagnet(int board, double henries, int openMs, int closeMs)
{
    VN_BOARD_OR(board, false);
    // The model works on the full register blocks, so a board with the shorter map is turned down.
    if (b->inputs() < MPS_INPUT_REG_COUNT || b->holdings() < MPS_HOLDING_REG_COUNT)
        return false;
    b->hasMagnet = true;
    b->magnet.inductance = henries;
    b->magnet.openMs = openMs;
    b->magnet.closeMs = closeMs;
    // The model takes over at the present output current, so the reading doesn't jump.
    b->magnet.outputA = b->currentUa / 1e6;
    return true;
}

void VNPsuSimulator::injectQuench(int board, bool on)
{
    VN_BOARD_OR(board, );
    // Set even without a magnet; tick() passes it on to the model only after setMagnet().
    b->magnet.quench = on;
    if (!b->hasMagnet && b->inputs() >= MPS_REG_INPUT_STATUS + 1) {
        // The board's quench detector, without a magnet behind it: only the
        // status bit changes, and only now, so other bits set by hand stay.
        uint32_t status = mpsJoinWords(b->map->tab_input_registers[MPS_REG_INPUT_STATUS - 1],
                                       b->map->tab_input_registers[MPS_REG_INPUT_STATUS]);
        status = on ? (status | MPS_STATUS_QUENCH) : (status & ~MPS_STATUS_QUENCH);
        b->setInputPair(MPS_REG_INPUT_STATUS, status);
    }
}

void VNPsuSimulator::setLineSilent(bool silent)
{
    m_lineSilent = silent;
}

std::vector<VNPsuSimulator::Write> VNPsuSimulator::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

// The swap under one lock empties the log and hands it over together, so no write falls between
// copying and clearing.
std::vector<VNPsuSimulator::Write> VNPsuSimulator::takeWrites()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Write> taken;
    taken.swap(m_writes);
    return taken;
}

void VNPsuSimulator::injectCatch(int board, bool on)
{
    VN_BOARD_OR(board, );
    b->magnet.caught = on;
}

double VNPsuSimulator::magnetCurrent(int board) const
{
    VN_BOARD_OR(board, 0.0);
    return b->hasMagnet ? b->magnet.magnetA : 0.0;
}

bool VNPsuSimulator::switchOpen(int board) const
{
    VN_BOARD_OR(board, false);
    return b->hasMagnet && b->magnet.switchOpen;
}

// Zero and negative factors become 1, so model time can't stop or run backwards.
void VNPsuSimulator::setSpeed(double factor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_speed = factor > 0 ? factor : 1.0;
}

void VNPsuSimulator::setFaults(int board, unsigned faults)
{
    VN_BOARD_OR(board, );
    // The map is replaced only when the firmware bit changes, as that sets its size. Registers
    // that the shorter map lacks are lost, and read 0 after a change back.
    if ((faults ^ b->faults) & FaultOldFirmware) {
        modbus_mapping_t* map = newMap(faults);
        copyMap(b->map, map);
        modbus_mapping_free(b->map);
        b->map = map;
    }
    b->faults = faults;
}

// Pins add up and are put back after each answered write. setHolding() can still change the
// register until then.
void VNPsuSimulator::pinHolding(int board, int number, uint16_t value)
{
    VN_BOARD_OR(board, );
    b->pinned.emplace_back(number, value);
    if (number >= 1 && number <= b->holdings())
        b->map->tab_registers[number - 1] = value;
}

unsigned VNPsuSimulator::faults(int board) const
{
    VN_BOARD_OR(board, 0u);
    return b->faults;
}

// Only the address and the boot-loader state are reset; the other registers and the current stay,
// unlike in powerCycleBoard().
void VNPsuSimulator::restartBoard(int board)
{
    VN_BOARD_OR(board, );
    b->bootloader = false;
    b->address = MPS_ADDRESS_DEFAULT;
    b->map->tab_registers[MPS_REG_HOLD_MODBUS_ADDRESS - 1] = MPS_ADDRESS_DEFAULT;
}

// Clears the holding registers and sets those that don't start at 0. Of the inputs only the mode
// is touched.
void VNPsuSimulator::powerOnSettings(Board& b, int address)
{
    uint16_t* h = b.map->tab_registers;
    std::fill(h, h + b.holdings(), uint16_t(0));
    h[MPS_REG_HOLD_MODBUS_ADDRESS - 1] = uint16_t(address);
    h[MPS_REG_HOLD_VOLTAGE_LIMIT - 1] = 10000;
    h[MPS_REG_HOLD_VOLTAGE_DAMP - 1] = 10000;
    h[MPS_REG_HOLD_POLARITY - 1] = 1;
    // 63 A is 63000000 microamperes, too much for one register, so it is split: 961 * 65536 +
    // 19904.
    h[MPS_REG_HOLD_CURRENT_LIMIT - 1] = mpsHighWord(63000000u);
    h[MPS_REG_HOLD_CURRENT_LIMIT] = mpsLowWord(63000000u);
    b.map->tab_input_registers[MPS_REG_INPUT_MODE - 1] = MPS_MODE_HOLD;
}

void VNPsuSimulator::powerCycleBoard(int board)
{
    VN_BOARD_OR(board, );
    b->bootloader = false;
    b->address = MPS_ADDRESS_DEFAULT;
    powerOnSettings(*b, MPS_ADDRESS_DEFAULT);
    b->currentUa = 0;
    b->setInputPair(MPS_REG_INPUT_CURRENT, mpsCurrentCount(0.0));
    // Only the supply's output drops to 0. The magnet's own current isn't touched here, so it can
    // differ from the output afterwards.
    b->magnet.outputA = 0;
}

// Changes only what the identification reply says; the board still answers at its real address,
// and the boot loader reports its own ID regardless.
void VNPsuSimulator::setBelievedAddress(int board, int believed)
{
    VN_BOARD_OR(board, );
    b->believed = believed;
}

void VNPsuSimulator::setRefusedRecord(int board, int record)
{
    VN_BOARD_OR(board, );
    b->refusedRecord = record;
}

void VNPsuSimulator::setLateRecord(int board, int record, int ms)
{
    VN_BOARD_OR(board, );
    b->lateRecords.emplace_back(record, ms);
}

// Stored at any time, but used only while FaultSlow is set.
void VNPsuSimulator::setReplyDelay(int board, int ms)
{
    VN_BOARD_OR(board, );
    b->replyDelayMs = ms;
}

// Accepted records only, final ones with their extra digits. A new header doesn't clear the list,
// so it may span several transfers.
std::vector<std::string> VNPsuSimulator::records(int board) const
{
    VN_BOARD_OR(board, {});
    return b->records;
}
