// The Modbus driver against the board simulator on a pseudo-terminal (and,
// for the board simulation, without a line): probing and addressing along
// the power chain with its splash texts, the board iterator, polling with
// ready(), readers not held up by a slow cycle, verified writes, the
// older-firmware fallback, lost boards and re-addressing, S-record uploads,
// the simulated ramp, poll periods, error texts; and the Modbus HAL's keys.
#include "testmain.h"
#include "signalcount.h"
#include "threadrun.h"

#include "VNHalManager.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNPsuSimulator.h"

#include <QFile>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

constexpr int RW32 = 0x3000 | 32;  // read and write, 32 bits
constexpr int RW16 = 0x3000 | 16;
constexpr int RO16 = 0x1000 | 16;
constexpr int RO32 = 0x1000 | 32;

// A simulator with its power chain, a HAL manager naming that chain and the
// line's device, and a driver made on them with short time-outs. Waits go
// to a recording sleeper.
struct Bench {
    QTemporaryDir dir;
    VNPsuSimulator sim;
    std::unique_ptr<VNHalManager> hal;
    std::unique_ptr<VNModBusDriver> driver;
    QStringList splash;
    QList<int> waits;

    QString path(const QString& name) const { return dir.filePath(name); }

    bool startLine()
    {
        const bool chain = true;
        if (chain && !sim.setPowerChain(path("clk").toStdString(), path("data").toStdString()))
            return false;
        if (!sim.start(path("line").toStdString()))
            return false;
        QFile cfg(path("hal_cfg"));
        if (!cfg.open(QIODevice::WriteOnly))
            return false;
        cfg.write("!hal_manager!\nmodbus_device=" + path("line").toUtf8() + "\n");
        if (chain)
            cfg.write("magnet_remote_pwr_clk=" + path("clk").toUtf8() + "\nmagnet_remote_pwr_data=" +
                      path("data").toUtf8() + "\n");
        cfg.close();
        hal = std::make_unique<VNHalManager>(path("hal_cfg"));
        return true;
    }

    VNModBusDriver* make(int period = 100, bool simulation = false, int timeoutMs = 250)
    {
        VNModBusDriver::setSleeper([this](int ms) { waits << ms; });
        VNModBusDriver::Settings s;
        s.halManager = hal.get();
        s.responseTimeoutMs = timeoutMs;
        s.simulation = simulation;
        if (!hal)
            s.device = path("no_line");
        s.splashText = [this](const QString& t) { splash << t; };
        driver.reset(new VNModBusDriver(period, nullptr, s));
        return driver.get();
    }

    // Boards 1 and 2 (indexes 0 and 1) on the line and a driver with that
    // response time-out that has polled them once; null when the line fails.
    VNModBusDriver* twoBoards(int timeoutMs)
    {
        sim.addBoard(1);
        sim.addBoard(2);
        if (!startLine())
            return nullptr;
        VNModBusDriver* d = make(100, false, timeoutMs);
        d->dataPoll();
        return d;
    }

    ~Bench()
    {
        driver.reset();
        VNModBusDriver::setSleeper(nullptr);
    }
};

// The addresses the driver hands out, one per call, up to its -1.
QList<int> handedOut(VNModBusDriver* d)
{
    QList<int> addresses;
    for (int a = d->getNextBoardAddress(); a >= 0 && addresses.size() < 20; a = d->getNextBoardAddress())
        addresses << a;
    return addresses;
}

double amps(VNModBusDriver* d, int address)
{
    return mpsCurrentAmps(d->getLongInputRegister(address, MPS_REG_INPUT_CURRENT));
}

} // namespace

class tst_ModBusDriver : public QObject
{
    Q_OBJECT

private slots:
    void errorTexts_data();
    void errorTexts();
    void probeFindsAddressedBoards();
    void probeAddressesThreeNewBoards();
    void probeFindsBootLoader();
    void probeLooksPastAGap();
    void noLineNoBoards();
    void pollsAndSignalsReady();
    void zeroPeriodStillPauses();
    void readerNotHeldUpByCycle();
    void verifiedWrites();
    void olderFirmwareFallback();
    void lostBoardAndReconfigure();
    void lostBoardRejoinsAtItsAddress();
    void lostBoardAskedBriefly();
    void lateReplyNeverAnswersTheNext();
    void reconfigureRefusals();
    void firmwareUpload();
    void uploadRefusals();
    void bootLoaderNeverAnswers();
    void simulatedRamp();
    void simulatedOverVoltage();
    void periodsOfTheSingleton();
    void modbusHalKeys_data();
    void modbusHalKeys();
    void modbusHalRefusesWhatDoesNotFit_data();
    void modbusHalRefusesWhatDoesNotFit();
    void modbusHalPerBoard();
};

void tst_ModBusDriver::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("-1") << -1 << "ILLEGAL FUNCTION";
    QTest::newRow("-2") << -2 << "ILLEGAL DATA ADDRESS";
    QTest::newRow("-8") << -8 << "MEMORY PARITY_ERROR";
    QTest::newRow("-12") << -12 << "COMM TIME OUT";
    QTest::newRow("-16") << -16 << "INVALID CRC";
    QTest::newRow("-18") << -18 << "CONNECTION CLOSED";
    QTest::newRow("-19") << -19 << "UNKNOWN ERROR";
    QTest::newRow("0") << 0 << "UNKNOWN ERROR";
}

void tst_ModBusDriver::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(VNModBusDriver::errString(code), text);
}

void tst_ModBusDriver::probeFindsAddressedBoards()
{
    Bench b;
    b.sim.addBoard(1);
    b.sim.addBoard(2);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    QVERIFY(d->isConnected());
    QCOMPARE(b.splash, (QStringList{"Found master PSU at address: 1", "Found slave PSU at address: 2"}));
    QCOMPARE(b.waits, QList<int>{6000});
    QCOMPARE(b.sim.clockEdges(), 0);  // nothing at 127: no board addressed
    QCOMPARE(handedOut(d), (QList<int>{1, 2}));
    QCOMPARE(d->getNextBoardAddress(), -1);
    QVERIFY(d->isActive(1));
    QVERIFY(!d->isActive(3));
    QCOMPARE(d->getInputRegister(1, MPS_REG_INPUT_CURRENT), quint16(128));  // a new record reads 0 A
}

void tst_ModBusDriver::probeAddressesThreeNewBoards()
{
    Bench b;
    for (int i = 0; i < 3; ++i)
        b.sim.addBoard(127);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    QCOMPARE(b.splash, (QStringList{"Configured slave PSU at address: 1", "Configured slave PSU at address: 2",
                                    "Configured slave PSU at address: 3"}));
    QCOMPARE(b.waits, (QList<int>{15000, 15000, 15000, 6000}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(b.sim.address(i), i + 1);
    QCOMPARE(handedOut(d), (QList<int>{1, 2, 3}));
}

void tst_ModBusDriver::probeFindsBootLoader()
{
    Bench b;
    b.sim.addBoard(1);
    b.sim.addBoard(83);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    QCOMPARE(b.splash.value(1), QString("Found a PSU in bootlader mode at address: 2"));
    QVERIFY(d->getBootloaderMode(2));
    QVERIFY(!d->getBootloaderMode(1));
    // It takes nothing at its address: lost from the start, as a board an
    // update left in its boot loader.
    QVERIFY(!d->isActive(2));
    QVERIFY(d->isLeftInBootLoader(2));
    QVERIFY(!d->setHoldingRegister(2, 0, MPS_REG_HOLD_SWITCH_HTR_STATE));
    // A board believing another address stops the search for addressed
    // boards; addressing then fails on it too.
    Bench c;
    c.sim.addBoard(1);
    c.sim.setBelievedAddress(c.sim.addBoard(2), 5);
    QVERIFY(c.startLine());
    VNModBusDriver* e = c.make();
    QCOMPARE(c.splash, (QStringList{"Found master PSU at address: 1", "Slave PSU at address: 2 reports as 5"}));
    QCOMPARE(e->boardAddresses(), QList<int>{1});
}

// Board 2 of the configuration silent at start-up, board 3 behind it: the
// probe finds board 3, and board 2 is a lost board from the start. When it
// answers it takes what was written for it meanwhile and keeps its own
// values of the rest.
void tst_ModBusDriver::probeLooksPastAGap()
{
    Bench b;
    b.sim.addBoard(1);
    b.sim.addBoard(3);
    QVERIFY(b.startLine());
    VNModBusDriver::setExpectedBoards({1, 2, 3});
    VNModBusDriver* d = b.make();
    VNModBusDriver::setExpectedBoards({});
    QCOMPARE(b.splash, (QStringList{"Found master PSU at address: 1", "Found slave PSU at address: 3"}));
    QCOMPARE(handedOut(d), (QList<int>{1, 2, 3}));
    QVERIFY(d->isActive(3));
    QVERIFY(!d->isActive(2));
    QVERIFY(!d->hasBeenRead(2));
    QVERIFY(!d->setHoldingRegister(2, 5000, MPS_REG_HOLD_VOLTAGE_LIMIT));
    d->dataPoll();
    QVERIFY(!d->isActive(2));

    const int two = b.sim.addBoard(2);
    b.sim.setHolding(two, MPS_REG_HOLD_POLARITY, 1);
    b.sim.setHolding(two, MPS_REG_HOLD_CROWBAR, 1);
    d->dataPoll();
    QVERIFY(d->isActive(2));
    QVERIFY(d->hasBeenRead(2));
    QCOMPARE(int(b.sim.holding(two, MPS_REG_HOLD_VOLTAGE_LIMIT)), 5000);
    QCOMPARE(int(b.sim.holding(two, MPS_REG_HOLD_POLARITY)), 1);
    QCOMPARE(int(b.sim.holding(two, MPS_REG_HOLD_CROWBAR)), 1);
}

void tst_ModBusDriver::noLineNoBoards()
{
    Bench b;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[MODBUS\\] Error initializing \\(-\\d+\\) - "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[MODBUS\\] Error initializing \\(-\\d+\\)$"));
    VNModBusDriver* d = b.make();
    QVERIFY(!d->isConnected());
    QCOMPARE(d->getNextBoardAddress(), -1);
    QCOMPARE(d->getHoldingRegister(1, 1), quint16(0));
    QVERIFY(!d->setHoldingRegister(1, 5, 9));
    QVERIFY(!d->getBoardData(1));
}

void tst_ModBusDriver::pollsAndSignalsReady()
{
    Bench b;
    b.sim.addBoard(1);
    b.sim.addBoard(2);
    b.sim.setHolding(1, MPS_REG_HOLD_CAL_START, 4242);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make(20);
    vntest::SignalCount ready(d, &VNModBusDriver::ready);
    d->start();
    QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 2, 5000);
    QCOMPARE(d->getLongInputRegister(2, MPS_REG_INPUT_BOARD_SERIAL), 20000002u);
    QCOMPARE(d->getHoldingRegister(2, MPS_REG_HOLD_CAL_START), quint16(4242));
    VNModBusDriver::modbus_boardData_s copy;
    QVERIFY(d->copyBoardData(1, &copy));
    QCOMPARE(copy.inputRead, 27);
    QCOMPARE(copy.holdingRead, 26);
    QCOMPARE(copy.errors, 0);
    d->stop();
    QVERIFY(d->wait(2000));
}

// A poll period of 0 (or a new one while a long pause runs) never spins the
// thread: cycles stay at least the shortest pause apart, and a new period
// ends the pause running at once.
void tst_ModBusDriver::zeroPeriodStillPauses()
{
    Bench b;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[MODBUS\\] Error initializing \\(-\\d+\\) - "));
    VNModBusDriver* d = b.make(60000, true);  // the simulated boards 1 to 8, no line
    vntest::SignalCount ready(d, &VNModBusDriver::ready);
    d->start();
    QTRY_COMPARE(ready.count(), 1);
    // The minute's pause ends with the new period.
    d->setPollPeriod(0);
    QTRY_VERIFY(ready.count() >= 2);
    QElapsedTimer clock;
    clock.start();
    const int first = ready.count();
    QTRY_VERIFY(ready.count() >= first + 5);
    const int cycles = ready.count() - first;
    d->stop();
    QVERIFY(d->wait(2000));
    QVERIFY2(clock.elapsed() >= qint64(cycles - 1) * VNModBusDriver::MinimumPauseMs,
             qPrintable(QStringLiteral("%1 cycles in %2 ms").arg(cycles).arg(clock.elapsed())));
}

void tst_ModBusDriver::readerNotHeldUpByCycle()
{
    Bench b;
    b.sim.addBoard(1);
    const int slow = b.sim.addBoard(2);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make(100, false, 500);
    b.sim.setFaults(slow, VNPsuSimulator::FaultSilent);  // each of its two reads waits 500 ms
    const long before = b.sim.requestCount();
    vntest::ThreadRun cycle([d] { d->dataPoll(); });
    // Board 1 read, board 2 asked: the cycle now holds the line for 1 s.
    QTRY_VERIFY(b.sim.requestCount() - before >= 3);
    for (int i = 0; i < 1000; ++i)
        d->getLongInputRegister(1, MPS_REG_INPUT_BOARD_SERIAL);
    // Reads that waited for the line would end only with the cycle.
    QVERIFY(cycle.isRunning());
    cycle.waitForFinished();
}

void tst_ModBusDriver::verifiedWrites()
{
    Bench b;
    b.sim.addBoard(1);
    const int deaf = b.sim.addBoard(2, VNPsuSimulator::FaultIgnoreWrites);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    QVERIFY(d->setHoldingRegister(1, 1, MPS_REG_HOLD_SWITCH_HTR_STATE));
    QCOMPARE(b.sim.holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE), quint16(1));
    const quint32 minus = quint32(-1500000);
    QVERIFY(d->setLongHoldingRegister(1, minus, MPS_REG_HOLD_TGT_MAG_CURRENT));
    QCOMPARE(b.sim.holding(0, 2), quint16(0xFFE9));
    QCOMPARE(b.sim.holding(0, 3), quint16(0x1CA0));

    const long before = b.sim.requestCount();
    QVERIFY(!d->setHoldingRegister(2, 1, MPS_REG_HOLD_SWITCH_HTR_STATE));
    QCOMPARE(b.sim.requestCount() - before, 10L);  // 5 writes, 5 read-backs
    // The cache shows what the board keeps, not the write it refused.
    QCOMPARE(d->getHoldingRegister(2, MPS_REG_HOLD_SWITCH_HTR_STATE), quint16(0));
    QCOMPARE(b.sim.holding(deaf, MPS_REG_HOLD_SWITCH_HTR_STATE), quint16(0));
    d->dataPoll();
    QCOMPARE(d->getHoldingRegister(2, MPS_REG_HOLD_SWITCH_HTR_STATE), quint16(0));

    QVERIFY(d->setMode(1, MPS_MODE_QUENCH));
    QCOMPARE(d->getInputRegister(1, MPS_REG_INPUT_MODE), quint16(MPS_MODE_QUENCH));
    QVERIFY(d->setCalibration(1, 77));
    QVERIFY(qAbs(qint64(mpsJoinWords(b.sim.holding(0, 10), b.sim.holding(0, 11))) -
                 QDateTime::currentSecsSinceEpoch()) < 5);
    QCOMPARE(b.sim.holding(0, MPS_REG_HOLD_CAL_START), quint16(77));
    QVERIFY(!d->setHoldingRegister(1, 1, 27));
    QVERIFY(!d->setLongHoldingRegister(1, 1, 26));
    QVERIFY(!d->setHoldingRegister(9, 1, 1));
}

void tst_ModBusDriver::olderFirmwareFallback()
{
    Bench b;
    const int old = b.sim.addBoard(1, VNPsuSimulator::FaultOldFirmware);
    b.sim.addBoard(2);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    b.sim.setInput(old, MPS_REG_INPUT_VOLTAGE_MV, quint16(qint16(-1000)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unexpected reply \\[-2\\] from slave \\[1\\], assuming old firmware, will try \\[21\\]"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unexpected reply \\[-2\\] from slave \\[1\\], assuming old firmware, will try \\[22\\]"));
    d->dataPoll();
    QCOMPARE(d->inputCount(), 21);
    QCOMPARE(d->holdingCount(), 22);
    QVERIFY(d->isActive(1));  // the fallback counts no errors
    d->dataPoll();
    VNModBusDriver::modbus_boardData_s copy;
    QVERIFY(d->copyBoardData(1, &copy));
    QCOMPARE(copy.inputRead, 21);
    QCOMPARE(copy.holdingRead, 22);
    QCOMPARE(copy.errors, 0);
    QCOMPARE(d->getLongInputRegister(1, MPS_REG_INPUT_VOLTAGE), quint32(8388608 - 234103));  // truncated
    QVERIFY(qAbs(mpsVoltageVolts(d->getLongInputRegister(1, MPS_REG_INPUT_VOLTAGE)) + 1.0) < 1e-3);
    QVERIFY(d->copyBoardData(2, &copy));
    QCOMPARE(copy.inputRead, 21);  // every board is read the shorter way
}

void tst_ModBusDriver::lostBoardAndReconfigure()
{
    Bench b;
    b.sim.addBoard(1);
    const int two = b.sim.addBoard(2);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    d->dataPoll();
    QVERIFY(d->setHoldingRegister(2, 1, MPS_REG_HOLD_CATCH_ENABLE));
    b.sim.setFaults(two, VNPsuSimulator::FaultSilent);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error reading input regs from slave\\[2\\] - COMM TIME OUT"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error reading holding regs from slave\\[2\\] - COMM TIME OUT"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Too many errors from slave\\[2\\] - slave LOST"));
    d->dataPoll();
    QVERIFY(!d->isActive(2));
    QVERIFY(d->isActive(1));
    long before = b.sim.requestCount();
    d->dataPoll();
    QCOMPARE(b.sim.requestCount() - before, 3L);  // board 1 is read, lost board 2 asked once
    // Writes to a lost board fail at once, without bus traffic.
    before = b.sim.requestCount();
    QVERIFY(!d->setHoldingRegister(2, 0, MPS_REG_HOLD_MODE));
    QCOMPARE(b.sim.requestCount(), before);

    // A board whose input reads succeed is never lost by failing holding
    // reads alone: each complete input read clears its count.
    const int one = 0;
    b.sim.setFaults(one, VNPsuSimulator::FaultHoldingSilent);
    for (int cycle = 0; cycle < 3; ++cycle) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error reading holding regs from slave\\[1\\] - COMM TIME OUT"));
        d->dataPoll();
    }
    QVERIFY(d->isActive(1));
    b.sim.setFaults(one, 0);

    // The board comes back at 127 (it restarted) and gets its old settings.
    b.sim.setFaults(two, 0);
    b.sim.restartBoard(two);
    b.sim.setHolding(two, MPS_REG_HOLD_CATCH_ENABLE, 0);
    VNModbusHal hal(d, 2);
    QVERIFY(!hal.isActive());
    QVERIFY(hal.reactivate());
    QVERIFY(d->isActive(2));
    QCOMPARE(b.sim.address(two), 2);
    QCOMPARE(b.sim.holding(two, MPS_REG_HOLD_CATCH_ENABLE), quint16(1));
    // Nothing at 127 any more.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot find a board to reconfigure at \\[127\\]- COMM TIME OUT"));
    QVERIFY(!d->reconfigureBoard(2));
}

// A board that falls silent is lost by the poll, or at once by a write that
// meets a time-out; each cycle asks it once, briefly, at its own address, and
// it is read again from the cycle in which it answers.
void tst_ModBusDriver::lostBoardRejoinsAtItsAddress()
{
    Bench b;
    const int two = 1;
    VNModBusDriver* d = b.twoBoards(200);
    QVERIFY(d);
    b.sim.setFaults(two, VNPsuSimulator::FaultSilent);
    // Counted at the board, not timed: a loaded machine stretches any wait.
    // The simulator may take the last request in only after the driver has
    // given up on it.
    long before = b.sim.requestCount();
    QVERIFY(!d->setHoldingRegister(2, 1, MPS_REG_HOLD_MODE));
    QTRY_COMPARE(b.sim.requestCount() - before, 1L);  // one time-out, no retries, no read-back
    QVERIFY(!d->isActive(2));
    before = b.sim.requestCount();
    d->dataPoll();
    QTRY_COMPARE(b.sim.requestCount() - before, 3L);  // board 1 is read, lost board 2 asked once
    QVERIFY(!d->isActive(2));
    b.sim.setFaults(two, 0);
    b.sim.setInput(two, MPS_REG_INPUT_TEMP_SENSE_AMP, 4321);
    d->dataPoll();
    QVERIFY(d->isActive(2));
    QCOMPARE(d->getInputRegister(2, MPS_REG_INPUT_TEMP_SENSE_AMP), quint16(4321));
    QCOMPARE(b.sim.address(two), 2);
    QVERIFY(d->setHoldingRegister(2, 1, MPS_REG_HOLD_CATCH_ENABLE));
    QCOMPARE(b.sim.holding(two, MPS_REG_HOLD_CATCH_ENABLE), quint16(1));
}

// A lost board is asked with the short recovery time-out: one that answers
// later than that, though within the response time-out, stays lost and does
// not hold up the cycle for the whole response time.
void tst_ModBusDriver::lostBoardAskedBriefly()
{
    Bench b;
    b.sim.addBoard(1);
    const int two = b.sim.addBoard(2);
    QVERIFY(b.startLine());
    // The probe at start waits the response time-out at each free address.
    VNModBusDriver* d = b.make(100, false, 600);
    d->dataPoll();
    b.sim.setFaults(two, VNPsuSimulator::FaultSilent);
    QVERIFY(!d->setHoldingRegister(2, 1, MPS_REG_HOLD_MODE));
    QVERIFY(!d->isActive(2));
    b.sim.setReplyDelay(two, 300);
    b.sim.setFaults(two, VNPsuSimulator::FaultSlow);
    const long before = b.sim.requestCount();
    d->dataPoll();
    QTRY_COMPARE(b.sim.requestCount() - before, 3L);
    QVERIFY(!d->isActive(2));
}

// A reply that comes after its request timed out is dropped before the next
// request goes out: it never answers another request (a read of another
// block, another board's read), whose reply would then not fit.
void tst_ModBusDriver::lateReplyNeverAnswersTheNext()
{
    Bench b;
    const int two = 1;
    VNModBusDriver* d = b.twoBoards(200);
    QVERIFY(d);
    b.sim.setReplyDelay(two, 250);
    b.sim.setFaults(two, VNPsuSimulator::FaultSlow);
    QTest::failOnWarning(QRegularExpression("TOO MANY DATA|INVALID CRC|UNKNOWN ERROR|expected \\["));
    // Board 2 answers both its reads late: lost, with time-outs only.
    b.sim.setInput(0, MPS_REG_INPUT_TEMP_SENSE_AMP, 1000);
    d->dataPoll();
    QVERIFY(!d->isActive(2));
    QCOMPARE(d->getInputRegister(1, MPS_REG_INPUT_TEMP_SENSE_AMP), quint16(1000));
    // Board 1's next read goes out while board 2's late answer is due.
    b.sim.setInput(0, MPS_REG_INPUT_TEMP_SENSE_AMP, 1001);
    d->dataPoll();
    QVERIFY(d->isActive(1));
    QCOMPARE(d->getInputRegister(1, MPS_REG_INPUT_TEMP_SENSE_AMP), quint16(1001));
}

void tst_ModBusDriver::reconfigureRefusals()
{
    Bench b;
    b.sim.addBoard(1);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid original address \\[11\\]"));
    QVERIFY(!d->reconfigureBoard(11));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid original address \\[0\\]"));
    QVERIFY(!d->reconfigureBoard(0));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid original configuration \\[5\\]"));
    QVERIFY(!d->reconfigureBoard(5));
}

void tst_ModBusDriver::firmwareUpload()
{
    Bench b;
    const int board = b.sim.addBoard(1);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    VNModbusHal hal(d, 1);
    QCOMPARE(hal.getBoardType(), 7);
    hal.setBoardTextStr("S00600004844521B");
    QVERIFY(d->getBootloaderMode(1));
    QCOMPARE(hal.getBoardType(), 0);
    QCOMPARE(b.sim.address(board), 83);
    d->dataPoll();  // a board in its boot loader is not polled
    QVERIFY(d->isActive(1));
    hal.setBoardTextStr("S1130000285F245F2212226A000424290008237C2A");
    QVERIFY(hal.setBoardTextStr("S9030000FC000002C2"));  // with the sum of the data bytes
    const std::vector<std::string> records = b.sim.records(board);
    QCOMPARE(records.size(), size_t(3));
    QCOMPARE(QString::fromStdString(records[0]), QString("S00600004844521B"));
    QCOMPARE(QString::fromStdString(records[2]), QString("S9030000FC000002C2"));
    QVERIFY(!d->getBootloaderMode(1));
    QVERIFY(!d->isActive(1));  // restarting: polled again once re-addressed
    QVERIFY(hal.reactivate());
    QCOMPARE(hal.getBoardType(), 7);
    QCOMPARE(b.sim.address(board), 1);
}

void tst_ModBusDriver::uploadRefusals()
{
    Bench b;
    b.sim.addBoard(1);
    QVERIFY(b.startLine());
    VNModBusDriver* d = b.make();
    QByteArray longRecord(51, '0');
    longRecord[0] = 'S';
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("S-record size \\(51\\) exceed the limit \\(50\\)"));
    QVERIFY(!d->setBuffer(1, longRecord.data(), 51));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Invalid Modbus address \\[11\\]"));
    QVERIFY(!d->setBuffer(11, longRecord.data(), 10));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Cannot send empty S-record message"));
    QVERIFY(!d->setBuffer(1, longRecord.data(), 0));
    QByteArray s2("S2080000001122334455");
    for (int i = 0; i < 5; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ERROR \\(0\\) writing S2 record of 20 bytes to slave \\[1\\]"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("FAILED to send S-record to slave 1"));
    QVERIFY(!d->setBuffer(1, s2.data(), unsigned(s2.size())));
}

void tst_ModBusDriver::bootLoaderNeverAnswers()
{
    Bench b;
    b.sim.addBoard(1, VNPsuSimulator::FaultSilent);
    QVERIFY(b.startLine());
    // Silent from the start: found by nobody, so give the driver a record.
    b.sim.setFaults(0, 0);
    VNModBusDriver* d = b.make(100, false, 30);
    b.sim.setFaults(0, VNPsuSimulator::FaultSilent);
    b.waits.clear();
    QByteArray s0("S00600004844521B");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("FAILED to send S-record to slave 1"));
    QVERIFY(!d->setBuffer(1, s0.data(), unsigned(s0.size())));
    QCOMPARE(b.waits.size(), 30);  // 30 one-second steps, then it gives up
    QVERIFY(!d->getBootloaderMode(1));
}

void tst_ModBusDriver::simulatedRamp()
{
    Bench b;  // no line: the eight boards are simulated
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing"));
    VNModBusDriver* d = b.make(100, true);
    QCOMPARE(d->boardAddresses(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(d->getLongInputRegister(3, MPS_REG_INPUT_BOARD_SERIAL), 10000003u);
    QVERIFY(d->setLongHoldingRegister(3, 10000000, MPS_REG_HOLD_TGT_MAG_CURRENT));
    QVERIFY(d->setLongHoldingRegister(3, 600000000, MPS_REG_HOLD_RAMP_RATE));
    QVERIFY(d->setMode(3, MPS_MODE_RAMP));
    for (int cycle = 1; cycle <= 9; ++cycle) {
        d->dataPoll();
        QVERIFY2(qAbs(amps(d, 3) - cycle) < 0.001, qPrintable(QString::number(amps(d, 3))));
    }
    QCOMPARE(d->getHoldingRegister(3, MPS_REG_HOLD_MODE), quint16(MPS_MODE_RAMP));
    d->dataPoll();
    d->dataPoll();
    QCOMPARE(d->getHoldingRegister(3, MPS_REG_HOLD_MODE), quint16(MPS_MODE_HOLD));
    QCOMPARE(d->getInputRegister(3, MPS_REG_INPUT_MODE), quint16(MPS_MODE_HOLD));
    QVERIFY(qAbs(amps(d, 3) - 10) < 1e-5);
    QCOMPARE(d->getLongInputRegister(3, MPS_REG_INPUT_TGT_MAG_CURRENT), 10000000u);
    QCOMPARE(d->getLongInputRegister(3, MPS_REG_INPUT_VOLTAGE), MPS_OFFSET_ZERO);

    // With the switch heater on the ramp drives L dI/dt: 1 H and 10 A/s.
    QVERIFY(d->setHoldingRegister(4, mpsDampingFromInductance(1.0), MPS_REG_HOLD_VOLTAGE_DAMP));
    QVERIFY(d->setHoldingRegister(4, 1, MPS_REG_HOLD_SWITCH_HTR_STATE));
    QVERIFY(d->setLongHoldingRegister(4, 10000000, MPS_REG_HOLD_TGT_MAG_CURRENT));
    QVERIFY(d->setLongHoldingRegister(4, 600000000, MPS_REG_HOLD_RAMP_RATE));
    QVERIFY(d->setMode(4, MPS_MODE_RAMP));
    d->dataPoll();
    QVERIFY(qAbs(mpsVoltageVolts(d->getLongInputRegister(4, MPS_REG_INPUT_VOLTAGE)) - 10.0) < 0.01);
    QCOMPARE(qint16(d->getInputRegister(4, MPS_REG_INPUT_VOLTAGE_MV)), qint16(10000));
}

void tst_ModBusDriver::simulatedOverVoltage()
{
    // An output above the voltage limit (holding 6, mV) for longer than the
    // transient period (holding 19, ms) reads as a quench in input 19.
    Bench b;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing"));
    VNModBusDriver* d = b.make(100, true);
    for (int board : {5, 6}) {
        QVERIFY(d->setHoldingRegister(board, 1000, MPS_REG_HOLD_VOLTAGE_LIMIT));
        QVERIFY(d->setHoldingRegister(board, 20, MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD));
        QVERIFY(d->setHoldingRegister(board, MPS_MODE_VOLTAGE, MPS_REG_HOLD_MODE));
        QVERIFY(d->setLongHoldingRegister(board, mpsVoltageCountFromMillivolts(900), MPS_REG_HOLD_TGT_VOLTAGE));
    }
    d->dataPoll();
    QTest::qWait(40);
    d->dataPoll();
    QCOMPARE(d->getInputRegister(6, MPS_REG_INPUT_MODE), quint16(0));  // below the limit
    QVERIFY(d->setLongHoldingRegister(6, mpsVoltageCountFromMillivolts(2000), MPS_REG_HOLD_TGT_VOLTAGE));
    d->dataPoll();
    QCOMPARE(d->getInputRegister(6, MPS_REG_INPUT_MODE), quint16(0));  // not yet for long
    QTest::qWait(40);
    d->dataPoll();
    QCOMPARE(d->getInputRegister(6, MPS_REG_INPUT_MODE), quint16(MPS_MODE_QUENCH));
    QCOMPARE(qint16(d->getInputRegister(6, MPS_REG_INPUT_VOLTAGE_MV)), qint16(2000));
    QCOMPARE(d->getInputRegister(5, MPS_REG_INPUT_MODE), quint16(0));  // each board has its own timer
}

void tst_ModBusDriver::periodsOfTheSingleton()
{
    QTemporaryDir dir;
    QFile cfg(dir.filePath("hal_cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("!hal_manager!\nmodbus_device=" + dir.filePath("none").toUtf8() + "\n");
    cfg.close();
    VNHalManager* previous = VNHalManager::replaceInstance(new VNHalManager(dir.filePath("hal_cfg")));
    QVERIFY(!VNModBusDriver::m_instance);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing \\(-\\d+\\) - "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing \\(-\\d+\\)$"));
    VNModBusDriver* d = VNModBusDriver::getInstance(-1, nullptr);
    QCOMPARE(d->pollPeriod(), 100);
    QCOMPARE(VNModBusDriver::getInstance(250, nullptr), d);
    QCOMPARE(d->pollPeriod(), 250);
    VNModBusDriver::getInstance(-1, nullptr);
    VNModBusDriver::getInstance(0, nullptr);
    QCOMPARE(d->pollPeriod(), 250);
    QVERIFY(!d->isRunning());  // no board 1: no poll thread
    delete d;
    QVERIFY(!VNModBusDriver::m_instance);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing \\(-\\d+\\) - "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing \\(-\\d+\\)$"));
    d = VNModBusDriver::getInstance(0, nullptr);
    QCOMPARE(d->pollPeriod(), 0);
    delete d;
    delete VNHalManager::replaceInstance(previous);
}

void tst_ModBusDriver::modbusHalKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("expected");
    // Cache: holding 2/3 = 0x0001/0x0002, input 20/21 = 0x0003/0x0004.
    QTest::newRow("holding pair") << "2" << RW32 << double(0x00010002);
    QTest::newRow("holding word") << "2" << RW16 << double(0x0001);
    QTest::newRow("input pair by negative key") << "-20" << RW32 << double(0x00030004);
    QTest::newRow("input word by negative key") << "-20" << RW16 << double(0x0003);
    QTest::newRow("read-only key is an input") << "20" << RO32 << double(0x00030004);
    QTest::newRow("read-only negative key") << "-20" << RO16 << 0.0;
    QTest::newRow("not a number") << "x" << RW16 << qQNaN();
}

void tst_ModBusDriver::modbusHalKeys()
{
    QFETCH(QString, key);
    QFETCH(int, format);
    QFETCH(double, expected);
    Bench b;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing"));
    VNModBusDriver* d = b.make(100, true);
    VNModbusHal hal(d, 1);
    QVERIFY(d->setLongHoldingRegister(1, 0x00010002, 2));
    QVERIFY(d->setLongInputRegister(1, 20, 0x00030004));
    const double got = hal.getValue(key, format);
    if (std::isnan(expected))
        QVERIFY(std::isnan(got));
    else
        QCOMPARE(got, expected);
    bool number = false;
    key.toInt(&number);
    QCOMPARE(hal.getValueString(key, format), std::isnan(expected) ? QString("nan") : QString::number(expected, 'g', 6));
    QCOMPARE(hal.setValue(key, 5, format), number && (format & 0x2000));
}

void tst_ModBusDriver::modbusHalRefusesWhatDoesNotFit_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("stored");  // read back through the same key
    QTest::newRow("1.9 writes 1") << "9" << RW16 << 1.9 << true << 1.0;
    QTest::newRow("65535") << "9" << RW16 << 65535.0 << true << 65535.0;
    QTest::newRow("65536") << "9" << RW16 << 65536.0 << false << 0.0;
    QTest::newRow("negative word") << "9" << RW16 << -1.0 << false << 0.0;
    QTest::newRow("-1.5 A pair") << "2" << RW32 << -1500000.0 << true << double(quint32(-1500000));
    QTest::newRow("2^32 pair") << "2" << RW32 << 4294967296.0 << false << 0.0;
    QTest::newRow("below -2^31") << "2" << RW32 << -2147483649.0 << false << 0.0;
    QTest::newRow("NaN") << "9" << RW16 << qQNaN() << false << 0.0;
    QTest::newRow("damping clamped") << "7" << RW16 << 12000.0 << true << 10000.0;
    QTest::newRow("damping below 0") << "7" << RW16 << -5.0 << true << 0.0;
    QTest::newRow("read-only refuses") << "9" << RO16 << 1.0 << false << 0.0;
    QTest::newRow("input cache word") << "-19" << RW16 << 3.0 << true << 3.0;
}

void tst_ModBusDriver::modbusHalRefusesWhatDoesNotFit()
{
    QFETCH(QString, key);
    QFETCH(int, format);
    QFETCH(double, value);
    QFETCH(bool, accepted);
    QFETCH(double, stored);
    Bench b;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing"));
    VNModBusDriver* d = b.make(100, true);
    VNModbusHal hal(d, 2);
    if (!accepted && (format & 0x2000))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not fit register"));
    QCOMPARE(hal.setValue(key, value, format), accepted);
    QCOMPARE(hal.getValue(key, format), stored);
    QCOMPARE(hal.setValueString(key, "not a number", format), false);
}

void tst_ModBusDriver::modbusHalPerBoard()
{
    Bench b;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing"));
    VNModBusDriver* d = b.make(100, true);
    QList<VNModbusHal*> hals;
    while (VNModbusHal* hal = VNModbusHal::getInstance(d))
        hals << hal;
    QCOMPARE(hals.size(), 8);
    QCOMPARE(hals.first()->objectName(), QString("modbus1"));
    QCOMPARE(VNSignalHal::getHal("modbus8"), hals.last());
    QVERIFY(hals.first()->isActive());
    VNModbusHal again(d, 1);
    QVERIFY(again.compare(hals.first()));
    QVERIFY(!again.compare(hals.last()));
    qDeleteAll(hals);
    QVERIFY(!VNModbusHal::getInstance(nullptr));
}

VN_TEST(tst_ModBusDriver)
#include "tst_ModBusDriver.moc"
