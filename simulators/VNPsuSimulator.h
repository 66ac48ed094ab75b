// Simulator of the magnet power-supply boards on their Modbus RTU line, for
// tests and for running the program without hardware (plain C++, libmodbus).
//
// The line is a pseudo-terminal. The simulator holds its master side (with a
// libmodbus RTU context on it) and keeps the slave side open, so clients may
// open and close the slave side as often as they like; the slave side is
// linked at a path of the caller's choice (a symbolic link to /dev/pts/N),
// which clients open like a serial port.
//
// Many boards share the one line, so the simulator frames and CRC-checks every
// request itself and lets the board at the request's address answer: reads
// and writes through modbus_reply on that board's register map, the
// report-slave-ID request with the address the board believes it has (or "S"
// in its boot loader) through modbus_send_raw_request.
//
// Boards form a power chain in the order they are added. A board added with
// an address (1..10) is powered and answers there; a board added at 127 is
// new: the first new board is powered at once, every further one is powered
// by a clocked 1 on the power-chain GPIO files (two FIFOs the simulator reads:
// a rising edge on the clock FIFO takes the last value of the data FIFO; a 0
// powers the last powered board off). Writing holding register 1 at 127 gives
// the board there its address. A board added at 83 runs its boot loader.
//
// Board behaviour: holding 18 is mirrored into input 19; mode 1 (ramp) moves
// the current of input 8/9 toward the target of holding 2/3 at the rate of
// holding 16/17 (uA per minute) and ends in mode 0; inputs 24/25 and 26/27
// mirror holding 2/3 and 16/17; input 10 holds the output voltage in mV.
// Firmware: an "S0" record written at the board's own address moves it into
// its boot loader (address 83). There it takes S0, S1 and S9 records of at
// most 50 characters whose hex, byte count and checksum are right, and
// refuses anything else with an exception reply. It takes every record it
// receives as it comes: a header starts the transfer over (its sum and data
// records from nothing), a data record received twice is added twice. An
// "S9" record that carries
// the sum of the S1 data bytes as eight hex digits, after a transfer whose
// records were all right, restarts the board at 127 with the header's version
// ("major.minor") in input registers 1 and 2; a wrong sum leaves it at 83.
//
// Faults on demand, per board: old firmware (21 input, 22 holding registers:
// full-block reads get "illegal data address"), silence, writes acknowledged
// but not kept (wrong read-back), replies with a bad CRC, a wrong believed
// address in the identification, a quench reported in the status word; a
// boot loader that is never entered, one that is never left, one that
// refuses data record n; and for the whole line: silence (the boards stay
// powered but nothing answers).
// Every register write a board takes is recorded (address, register, value).
//
// Thread safety: every public operation may be called from any thread while
// the line is served by the simulator's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;

class VNPsuSimulator
{
public:
    enum Fault {
        FaultNone = 0,
        FaultOldFirmware = 1,  // 21 input and 22 holding registers
        FaultSilent = 2,       // never answers
        FaultIgnoreWrites = 4, // acknowledges writes, keeps the old values
        FaultBadCrc = 8,       // every reply carries a wrong CRC
        FaultHoldingSilent = 16, // holding-register reads go unanswered
        FaultNeverEnters = 32,   // an S0 record leaves it running its firmware
        FaultNeverLeaves = 64,   // a right S9 record leaves it in its boot loader
        FaultRefusesRecord = 128, // refuses data record n (setRefusedRecord)
        FaultSlow = 256          // answers late (setReplyDelay); the line waits
    };

    VNPsuSimulator();
    ~VNPsuSimulator();
    VNPsuSimulator(const VNPsuSimulator&) = delete;
    VNPsuSimulator& operator=(const VNPsuSimulator&) = delete;

    // Adds a board at the end of the power chain: address 1..10 (addressed and
    // powered), 127 (new, see above) or 83 (in its boot loader). Returns the
    // board's index (0, 1, ...), -1 for another address. Boards may be added
    // before or after start().
    int addBoard(int address, unsigned faults = FaultNone);

    // Opens the pseudo-terminal, links its slave side at linkPath (an existing
    // link or file there is replaced) and starts serving. False with
    // errorText() set when that fails.
    bool start(const std::string& linkPath);
    // Stops serving, closes the line and removes the link.
    void stop();
    bool isRunning() const { return m_running; }

    // Creates (when missing) the two FIFOs of the power chain and reads them
    // while serving. Call before start().
    bool setPowerChain(const std::string& clockFifo, const std::string& dataFifo);

    std::string linkPath() const { return m_linkPath; }
    std::string slavePath() const { return m_slavePath; }
    std::string errorText() const { return m_error; }

    // Board state by index.
    int boardCount() const;
    int address(int board) const;       // where it answers; -1 unpowered
    bool isPowered(int board) const;
    uint16_t holding(int board, int number) const;  // numbered from 1
    uint16_t input(int board, int number) const;
    void setHolding(int board, int number, uint16_t value);
    void setInput(int board, int number, uint16_t value);
    void setFaults(int board, unsigned faults);
    // The board keeps holding register number at value whatever is
    // written there (writes are acknowledged): a wrong read-back.
    void pinHolding(int board, int number, uint16_t value);
    unsigned faults(int board) const;
    // The board restarts without its address: it answers at 127 again.
    void restartBoard(int board);
    // The board loses power and gets it back: it answers at 127 with the
    // settings it has at power-on (hold, relay closed, heater off, target
    // 0, limits 10 V and 63 A, damping 100 %) and no output current.
    void powerCycleBoard(int board);
    // The address the board reports in its identification; -1 (default)
    // reports its real address.
    void setBelievedAddress(int board, int believed);
    // A magnet behind the board (see VNPsuMagnetModel.h): boards with the
    // current register blocks only. False for another board.
    bool setMagnet(int board, double henries, int openMs, int closeMs);
    // A quench (status bit 8): with a magnet the magnet quenches (see
    // VNPsuMagnetModel.h); without one only the status bit is raised.
    void injectQuench(int board, bool on);
    void injectCatch(int board, bool on);
    // No board answers while the line is silent.
    void setLineSilent(bool silent);
    bool isLineSilent() const { return m_lineSilent; }

    // One register write a board received and answered.
    struct Write {
        int address;   // where the request went
        int reg;       // holding register, numbered from 1
        uint16_t value;
        int records;   // boot-loader records the board had taken by then
    };
    // The writes taken since the simulator was made (or the last
    // takeWrites), oldest first; the newest 100000 are kept. takeWrites
    // also forgets them.
    std::vector<Write> writes() const;
    std::vector<Write> takeWrites();
    // The magnet's own current, amperes (0 without a magnet).
    double magnetCurrent(int board) const;
    bool switchOpen(int board) const;
    // Model milliseconds per wall millisecond of the magnets (default 1).
    void setSpeed(double factor);

    // The data record (1-based) a board with FaultRefusesRecord refuses.
    void setRefusedRecord(int board, int record);
    // How late a board with FaultSlow answers, milliseconds (default 500).
    void setReplyDelay(int board, int ms);
    // The board's boot loader answers its record n (1-based, counting
    // every record it receives, the header first) ms late, holding the
    // line meanwhile; 0 ms answers it at once again.
    void setLateRecord(int board, int record, int ms);
    // Records received in the boot loader, in order, as text.
    std::vector<std::string> records(int board) const;

    // Requests framed with a good CRC, and with a bad one, since start.
    long requestCount() const { return m_requests; }
    long badFrameCount() const { return m_badFrames; }
    // Rising edges seen on the power chain, and those with data 1.
    int clockEdges() const { return m_edges; }

    // Standard CRC-16 of Modbus RTU (as sent: low byte first).
    static uint16_t crc16(const uint8_t* data, size_t size);

private:
    struct Board;
    void serve();
    void handleFrame(const uint8_t* frame, int size);
    int frameLength(const uint8_t* buffer, int size) const;
    static std::string drain(int fd);
    void readChain(const std::string& bytes, bool clock);
    void tick();
    Board* boardAt(int address);
    // A record written to a board in its boot loader; false when refused.
    static bool takeRecord(Board& b, const std::string& record);
    void powerNext();
    static void powerOnSettings(Board& b, int address);
    void powerOffLast();
    void writeRaw(const uint8_t* data, int size);

    mutable std::mutex m_mutex;
    std::vector<Board*> m_boards;
    _modbus* m_ctx = nullptr;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    int m_clockFd = -1;
    int m_dataFd = -1;
    int m_clockKeep = -1;  // writer ends kept open so readers never see EOF
    int m_dataKeep = -1;
    char m_clockLevel = '0';
    char m_dataLevel = '0';
    std::string m_linkPath;
    std::string m_slavePath;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_requests{0};
    std::atomic<long> m_badFrames{0};
    std::atomic<int> m_edges{0};
    std::atomic<bool> m_lineSilent{false};
    std::vector<Write> m_writes;
    std::chrono::steady_clock::time_point m_lastTick;
    double m_speed = 1.0;
};
