// The one Modbus RTU master of the instrument: the line to the magnet
// power-supply boards (register map in VNPsuRegisters.h).
//
// When first asked for, the driver opens the line, gives new boards their
// addresses along the power chain, and then polls every board from its own
// thread, keeping a copy of both register blocks of each. Readers never
// touch the bus: they read the copy, under a short cache lock that the poll
// cycle takes only to store a finished read, so a reader never waits for bus
// traffic and never sees half of a 32-bit pair. Writers go to the bus at once
// (under the bus mutex) and read the written value back; while the poll
// thread runs, a write made on the application's main thread (screens and
// remote commands) is handed to the poll thread instead, which sends it
// before its next request, so that thread never waits for the line.
//
// A board that stops answering is lost: it is no longer read, writes to it
// fail at once without bus traffic, and a write that meets a time-out loses
// it at once. Each cycle asks a lost board once at its own address, with the
// short recovery time-out; when it answers it first gets the settings the
// cache holds (what was asked of it meanwhile), then rejoins. recoverBoard, the
// Modbus HAL's reactivation, looks once (also with the short time-out) for a
// board restarted at 127 and gives it the lost board's address and settings.
// Bus requests are serialised one at a time, so a writer waits at most for
// the request under way, never for a whole cycle.
//
// The line's device is the "modbus_device" setting of "hal_cfg" (default
// "/dev/ttyS2"), 115200 baud 8N1. In hardware simulation boards 1 to 8 are
// simulated in every poll cycle instead of being read.
//
// libmodbus 3.1 reports errors through errno; they are mapped onto the
// driver's result codes (-1 .. -18, see errString) before any decision.
#pragma once

#include "VNPsuMagnetModel.h"
#include "VNPsuRegisters.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>

class QSplashScreen;
struct _modbus;

namespace VNModel {

class VNHalManager;

class VNModBusDriver : public QThread
{
    Q_OBJECT

public:
    // The cache of one board.
    struct modbus_boardData_s {
        bool active;          // the board answers; inactive boards are not polled
        int holdingRead;      // holding registers in the last read, 0 after a failure
        int inputRead;        // input registers in the last read, 0 after a failure
        bool bootLoader;      // running its boot loader; not polled
        quint16 inputRegisters[MPS_INPUT_REG_COUNT];
        quint16 holdingRegisters[MPS_HOLDING_REG_COUNT];
        int errors;           // failed or short reads since the last complete one
    };

    // Driver's result codes of bus operations (libmodbus 2.x numbering).
    enum ResultCode {
        ILLEGAL_FUNCTION = -1,
        ILLEGAL_DATA_ADDRESS = -2,
        ILLEGAL_DATA_VALUE = -3,
        SLAVE_DEVICE_FAILURE = -4,
        ACKNOWLEDGE = -5,
        SLAVE_DEVICE_BUSY = -6,
        NEGATIVE_ACKNOWLEDGE = -7,
        MEMORY_PARITY_ERROR = -8,
        UNKNOWN_ERROR = -9,
        GATEWAY_PROBLEM_PATH = -10,
        GATEWAY_PROBLEM_TARGET = -11,
        COMM_TIME_OUT = -12,
        PORT_SOCKET_FAILURE = -13,
        SELECT_FAILURE = -14,
        TOO_MANY_DATA = -15,
        INVALID_CRC = -16,
        INVALID_EXCEPTION_CODE = -17,
        CONNECTION_CLOSED = -18
    };

    // How the driver reaches its line; the defaults are the instrument's.
    struct Settings {
        QString device;                 // empty: "modbus_device" of hal_cfg
        int responseTimeoutMs = 500;    // per request
        int recoveryTimeoutMs = 50;     // asking a lost board, or 127 for it
        // A boot loader answers a firmware record within this time (it
        // writes its flash first); a record it has not answered by then,
        // or that it asks for again ("SLAVE DEVICE BUSY"), is sent again.
        int recordTimeoutMs = 2000;
        bool simulation = false;        // simulate boards 1 to 8
        VNHalManager* halManager = nullptr;  // null: the singleton ("hal_cfg")
        // Also told every probe text (the probe runs in the constructor).
        std::function<void(const QString&)> splashText;
    };

    // The driver. The first call creates it (period < 0: 100 ms; 0 stays 0),
    // opens the line and probes; the poll thread starts when board 1 is
    // active. Later calls return it and take a period above 0.
    static VNModBusDriver* getInstance(int period, QSplashScreen* splash);
    static VNModBusDriver* m_instance;

    // The waits of the probe and the boot loader (milliseconds) go through
    // this sleeper; tests shorten them. Null restores the real sleep.
    static void setSleeper(std::function<void(int)> sleeper);
    // The addresses of the boards the configuration names, for the next
    // probe: one that does not answer gets a record all the same and counts
    // as lost from the start (asked at its address each cycle, looked for
    // at 127); when it first answers it takes what was written for it
    // meanwhile and keeps its own values of the rest.
    static void setExpectedBoards(const QList<int>& addresses);
    // "-psuLine": in hardware simulation the driver that getInstance makes
    // serves the boards on its line (a board simulator there) as on the
    // instrument, instead of simulating boards 1 to 8. Set before the first
    // getInstance; it changes nothing outside hardware simulation.
    static void setLineInSimulation(bool on);
    // The file that keeps each board's serial number over restarts
    // ("address serial" lines; empty: none). The probe reads it: a board
    // found at 127 whose serial number is a configured board's (one
    // power-cycled while the unit was down) gets that board's address back.
    // Written again whenever a board read reports another serial number.
    static void setSerialRecord(const QString& path);

    VNModBusDriver(int period, QSplashScreen* splash, const Settings& settings);
    ~VNModBusDriver() override;

    // Probed addresses in ascending order, one per call, then -1.
    int getNextBoardAddress();
    // The record of an address (null when none). Its fields change under the
    // poll cycle; copyBoardData gives a consistent copy.
    modbus_boardData_s* getBoardData(int address);
    bool copyBoardData(int address, modbus_boardData_s* copy) const;
    QList<int> boardAddresses() const;
    bool isActive(int address) const;
    bool getBoardType(int address) const { return getBootloaderMode(address); }
    bool getBootloaderMode(int address) const;
    void setBootloaderMode(int address, bool on);
    // Ends the poll loop after its current pause.
    void stop();

    // Cache readers (never the bus); 0 for unknown boards or registers.
    quint16 getInputRegister(int address, int reg) const;
    quint32 getLongInputRegister(int address, int reg) const;
    quint16 getHoldingRegister(int address, int reg) const;
    quint32 getLongHoldingRegister(int address, int reg) const;
    // count (1 or 2) holding registers from reg read from the board itself,
    // after every write handed over so far has gone out (simulated boards:
    // their cache). False for a lost board or a failed read.
    bool readHoldingFromBoard(int address, int reg, int count, quint16* words);
    // Cache-only setters.
    bool setInputRegister(int address, int reg, quint16 value);
    bool setLongInputRegister(int address, int reg, quint32 value);
    // Verified writes: cache first, then up to 5 write-and-read-back attempts.
    bool setHoldingRegister(int address, quint16 value, int reg);
    bool setLongHoldingRegister(int address, quint32 value, int reg);

    bool setMode(int address, __mps_opMode_e mode);
    bool setCalibration(int address, unsigned value);
    bool resetPSU(int address);
    // Gives the board at 127 the cached holding block of the address
    // (waits up to 32 time-outs for one to answer there).
    bool reconfigureBoard(int address);
    // One bounded recovery step for a lost board: true when it is polled
    // again, or after one short look at 127 found a board there and gave it
    // the address.
    bool recoverBoard(int address);
    // The serial number of the board last found at 127 that is none of the
    // boards of the line (left there), 0 when there was none.
    quint32 strayBoardSerial() const;
    // Whether the board was found restarted at 127 and given its address
    // again since the last call (its output started from nothing), once it
    // has been read at its address after that.
    bool takeRestarted(int address);
    // One firmware S-record to the boot loader; true once the boot loader
    // has acknowledged it. Why the last record failed: recordError().
    bool setBuffer(int address, char* record, unsigned size);
    QString recordError(int address) const;
    // Whether the board has been read since the start (its cache holds its
    // own values, not those of a new record).
    bool hasBeenRead(int address) const;
    // A board under update is left alone: not polled, never lost, written
    // to by nobody but its update (other writes are refused), and not
    // re-addressed. Starting sends the writes handed over so far first.
    // Once ended, a board that has left its boot loader rejoins as a lost
    // board does, and one still in its boot loader counts as lost: asked
    // at its address each cycle and looked for at 127, it rejoins once it
    // answers as itself with its firmware.
    void setUnderUpdate(int address, bool on);
    bool isUnderUpdate(int address) const;
    // The board's update ended with the board in its boot loader and it has
    // not answered as itself since.
    bool isLeftInBootLoader(int address) const;
    // Whether a boot loader answers at its address (83).
    bool bootLoaderAnswers();

    // The reply frame (CRC included) to a request (slave address,
    // function and data, no CRC), checked against it: the request's
    // registers read (into words, at most maxWords), written, or the bytes
    // of an identification (the first, the board's address, into *id); a
    // negative result code for an exception reply, a bad CRC, or a frame
    // that is not this request's answer (another board's, another
    // function's, another register's or count's, a wrong length).
    static int checkReply(const uint8_t* request, int requestLength, const uint8_t* reply, int replyLength,
                          quint16* words, int maxWords, int* id = nullptr);
    // Late answers dropped before a request went out.
    long lateRepliesDropped() const { return m_lateDropped; }

    static QString errString(int code);

    int pollPeriod() const { return m_period; }
    // Takes effect at once, ending the pause running. A period below
    // MinimumPauseMs (0 included) still pauses that long between cycles:
    // the poll thread never spins.
    void setPollPeriod(int ms);
    static constexpr int MinimumPauseMs = 10;
    int inputCount() const { return m_inputCount; }
    int holdingCount() const { return m_holdingCount; }
    bool isConnected() const { return m_connected; }
    bool isSimulation() const { return m_simulation; }
    QString device() const { return m_device; }

    // One poll cycle (run() calls it; tests and benchmarks may too).
    void dataPoll();

    // ---- Simulated boards (hardware simulation, boards not on the line) ----------------
    // Puts a magnet of that inductance behind the board, with the switch's
    // opening and closing times (see VNPsuMagnetModel.h); its output relay
    // then holds the output while closed.
    void setSimulatedMagnet(int address, double henries, int openMs, int closeMs);
    bool hasSimulatedMagnet(int address) const;
    void injectQuench(int address, bool on);
    void injectCatch(int address, bool on);
    // A silent board answers nothing: it turns inactive, its writes fail at
    // once and it cannot be re-addressed until it speaks again.
    void setSimulatedSilent(int address, bool silent);
    // The magnet's own current and the switch state.
    double simulatedMagnetCurrent(int address) const;
    bool simulatedSwitchOpen(int address) const;
    // Model milliseconds per poll period of wall time (1: real time).
    void setSimulationSpeed(double factor);
    double simulationSpeed() const;

signals:
    void ready();
    // Every probe text as shown on the splash screen.
    void splashMessage(const QString& text);

protected:
    void run() override;

private:
    bool probeBoards(QSplashScreen* splash);
    void show(QSplashScreen* splash, const QString& text);
    modbus_boardData_s* initBoardStruct(int address, bool bootLoader);
    modbus_boardData_s* record(int address) const;
    void simulate(int address, modbus_boardData_s* board);
    bool simulatedWrite(int address);
    bool pollBoard(int address, modbus_boardData_s* board);
    bool askLostBoard(int address, modbus_boardData_s* board);
    // The cached settings, relay, rates and mode written to a board that
    // answers again (bus mutex held); false when it did not take them.
    bool writeBack(int address);
    // A board never read before takes its own holding values into the cache
    // where nothing was written for it (bus mutex held).
    bool mergeOwnSettings(int address);
    // A holding write of count (1 or 2) registers from reg, cache first.
    bool writeHolding(int address, int reg, int count, const quint16* words);
    // Its bus part with read-back and retries (bus mutex held).
    bool busWrite(int address, int reg, int count, const quint16* words);
    // Gives the board found at 127 its address when it is the board of
    // that address (or of another: then its own), with the settings a
    // board that answers again gets (bus mutex held). True when the board
    // of address answers again.
    bool readdress(int address);
    void markLost(int address, const char* why);
    // Writes are handed to the poll thread: it runs and the caller is the
    // application's main thread.
    bool postsWrites() const;
    void flushPosted();               // bus mutex held
    void overlayPosted(int address);  // cache mutex held
    bool isPowerChainValid() const;

    // Bus primitives (bus mutex held); negative results are result codes.
    int identify(int address, int* id);
    int readBlock(int address, bool holding, int count, quint16* regs);
    int readAt(int address, int index, int count, quint16* regs);  // holding registers
    int writeOne(int address, int index, quint16 value);
    int writeMany(int address, int index, int count, const quint16* regs);
    // One request and its checked reply; the line settled first.
    int transact(const uint8_t* request, int length, quint16* words, int maxWords, int* id = nullptr);
    // After a failed request: the next one of its board and function waits
    // for the line to fall quiet; every request drops what arrived before.
    void unsettle(const uint8_t* request);
    void settleLine(const uint8_t* request);
    int failure(const uint8_t* request);
    // One record to the boot loader at 83, sent again when it asks for it
    // ("busy") and, unless it is a data record, when it does not answer in
    // time; the result code.
    int sendRecord(const quint16* regs, int count, bool dataRecord = false);
    static void sleepMs(int ms);

    _modbus* m_ctx = nullptr;
    QMap<int, modbus_boardData_s*> m_boards;
    QMap<int, modbus_boardData_s*>::const_iterator m_iterator;
    bool m_probed = false;
    QMap<int, QElapsedTimer> m_overVoltage;  // per simulated board
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_period;
    std::atomic<int> m_inputCount{MPS_INPUT_REG_COUNT};
    std::atomic<int> m_holdingCount{MPS_HOLDING_REG_COUNT};
    QMutex m_mutex;                  // the bus, and writers' cache changes
    mutable QMutex m_cacheMutex;     // the registers and flags of the records
    QMutex m_pauseMutex;
    QWaitCondition m_pause;
    Settings m_settings;
    VNHalManager* m_hal = nullptr;
    QString m_device;
    bool m_connected = false;
    bool m_simulation = false;
    QSet<int> m_onLine;  // boards the probe found on the line
    QSet<int> m_read;    // boards read since the start, under the cache lock
    // Holding registers written (bit r-1 for register r) of boards never
    // read yet, under the cache lock; see setExpectedBoards().
    QMap<int, quint32> m_unreadWrites;
    quint32 m_straySerial = 0;  // see strayBoardSerial(), under the cache lock
    QMap<int, quint32> m_serials;  // see setSerialRecord(), in the poll thread (the probe before it)
    QString m_serialRecord;
    bool m_serialRecordFailed = false;
    // The probe: the board at 127 when its serial number is in the record
    // for a board the probe has not found; gives it its address.
    bool addressKnownBoard(QSplashScreen* splash);
    // After a read of the board: its serial number into the record.
    void recordSerial(int address, quint32 serial);
    QMap<int, VNPsuMagnet> m_magnets;  // simulated loads, under the cache lock
    QSet<int> m_silent;                // simulated boards that answer nothing
    double m_simSpeed = 1.0;
    struct PostedWrite {
        int address;
        int reg;
        int count;
        quint16 words[2];
    };
    QList<PostedWrite> m_posted;       // under the cache lock
    std::atomic<bool> m_postedWaiting{false};
    // Under the bus mutex: the board and function of the last failed
    // request, whose answer may still come (-1: none).
    int m_lateSlave = -1;
    int m_lateFunction = -1;
    int m_quietMs = 0;
    std::atomic<long> m_lateDropped{0};
    QSet<int> m_updating;              // under the cache lock
    QMap<int, QString> m_recordErrors; // under the cache lock
    // Boards re-addressed from 127, until read at their address, then
    // until takeRestarted(); under the cache lock.
    QSet<int> m_restartUnread;
    QSet<int> m_restarted;
    // The records of each board's transfer from its header on, sent again
    // from the header when a data record goes unacknowledged; under the bus
    // mutex.
    QMap<int, QList<QVector<quint16>>> m_transfers;
};

} // namespace VNModel
