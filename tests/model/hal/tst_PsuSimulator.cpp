// The power-supply board simulator seen from outside: a libmodbus master on
// its line reads and writes board maps, identifies boards, addresses new
// boards along the power chain (FIFOs), meets each fault, uploads S-records,
// watches a ramp; Debian's pymodbus reads the same maps; the program runs as
// a child process.
#include "testmain.h"

#include "VNPsuRegisters.h"
#include "VNPsuSimulator.h"
#include "childprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <modbus/modbus.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A libmodbus master on the simulated line.
struct Master {
    // Stays null when the line cannot be opened, so a test checks it before its first request. The
    // struct owns the context and releases it in the destructor.
    modbus_t* ctx = nullptr;
    explicit Master(const QString& path, int timeoutMs = 200)
    {
        ctx = modbus_new_rtu(path.toLocal8Bit().constData(), 115200, 'N', 8, 1);
        if (ctx && modbus_connect(ctx) != 0) {
            modbus_free(ctx);
            ctx = nullptr;
        }
        // libmodbus takes seconds and microseconds separately and refuses a microsecond part above
        // 999999, so timeoutMs has to stay below 1000. The default 200 becomes 200000 us.
        if (ctx)
            modbus_set_response_timeout(ctx, 0, uint32_t(timeoutMs) * 1000);
    }
    ~Master()
    {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    // The identification's first byte, or -1 with errno.
    int identify(int address)
    {
        // One context serves all the boards on the line, so each helper selects its board before
        // it sends.
        modbus_set_slave(ctx, address);
        uint8_t id[MODBUS_MAX_PDU_LENGTH];
        int rc = modbus_report_slave_id(ctx, sizeof id, id);
        return rc > 0 ? id[0] : -1;
    }
    // Reads a block from its start. Modbus indexes from 0 while the MPS_REG constants count from
    // 1, so register n lands in regs[n - 1] and the low word of a pair that starts at n lands in
    // regs[n]. Returns the count, or -1 with errno.
    int read(int address, bool holding, int count, uint16_t* regs)
    {
        modbus_set_slave(ctx, address);
        return holding ? modbus_read_registers(ctx, 0, count, regs)
                       : modbus_read_input_registers(ctx, 0, count, regs);
    }
    // The index is zero-based: callers pass the register number minus 1. Returns 1 when the board
    // confirmed the write, -1 otherwise.
    int write(int address, int index, uint16_t value)
    {
        modbus_set_slave(ctx, address);
        return modbus_write_register(ctx, index, value);
    }
    // Sends an S-record as one multi-register write, two characters per register, and returns the
    // number of registers written. The buffer limits a record to 64 characters.
    int writeRecord(int address, const char* record)
    {
        uint16_t regs[32];
        int n = mpsPackRecord(record, strlen(record), regs);
        modbus_set_slave(ctx, address);
        return modbus_write_registers(ctx, 0, n, regs);
    }
};

// One rising clock edge with the data line at bit, written the way the HAL
// manager writes its GPIO files.
void clockBit(const QString& clock, const QString& data, int bit)
{
    // The checks in here return from the lambda, not from the test: a failure is recorded, but the
    // following writes still run.
    auto put = [](const QString& path, const char* text) {
        int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, text, strlen(text)), ssize_t(strlen(text)));
        ::close(fd);
    };
    // The clock goes low first so that the later 1 is an edge whatever level it was left at, and
    // the data bit is written before that edge because the edge is what takes it in.
    put(clock, "0");
    put(data, bit ? "1" : "0");
    put(clock, "1");
    put(clock, "0");
}

} // namespace

class tst_PsuSimulator : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and removed with the test object. Tests that put a line in here each use
    // a link name of their own.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void magnetBehindBoard();
    void readsWritesAndIdentifies();
    void addressesNewBoardsAlongThePowerChain();
    void faults_data();
    void faults();
    void bootLoaderKeepsRecords();
    void rampMovesTheCurrent();
    void pymodbusSeesTheSameMaps();
    void runsAsAProgram();
    void lineSilenceQuenchAndWriteRecord();
    void programSwitchesWhileServing();
};

void tst_PsuSimulator::readsWritesAndIdentifies()
{
    VNPsuSimulator sim;
    // addBoard takes the bus address, but the simulator's own calls take the board's index in
    // order of adding, from 0. Address 2 is therefore index 1 in the checks below.
    sim.addBoard(1);
    sim.addBoard(2);
    // The simulator has to serve outside this thread: the libmodbus calls below block here until
    // their answer arrives.
    QVERIFY2(sim.start(path("line").toStdString()), sim.errorText().c_str());
    Master m(path("line"));
    QVERIFY(m.ctx);

    uint16_t in[27] = {}, hold[26] = {};
    QCOMPARE(m.read(2, false, 27, in), 27);
    QCOMPARE(m.read(2, true, 26, hold), 26);
    QCOMPARE(mpsJoinWords(in[MPS_REG_INPUT_BOARD_SERIAL - 1], in[MPS_REG_INPUT_BOARD_SERIAL]), 20000002u);
    // A board at rest reports the middle of the offset range, not 0; a raw 0 would mean -75 A.
    QCOMPARE(mpsJoinWords(in[MPS_REG_INPUT_CURRENT - 1], in[MPS_REG_INPUT_CURRENT]), MPS_OFFSET_ZERO);
    QCOMPARE(int(hold[MPS_REG_HOLD_MODBUS_ADDRESS - 1]), 2);
    QCOMPARE(m.identify(1), 1);
    QCOMPARE(m.identify(2), 2);
    QCOMPARE(m.identify(3), -1);  // nobody there: silence

    QCOMPARE(m.write(2, MPS_REG_HOLD_SWITCH_HTR_STATE - 1, 1), 1);
    QCOMPARE(int(sim.holding(1, MPS_REG_HOLD_SWITCH_HTR_STATE)), 1);
    QCOMPARE(int(sim.holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE)), 0);
    // The mode is written to the holding block and shows up in the input block, where a master
    // reads the board's actual state.
    QCOMPARE(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_QUENCH), 1);
    QCOMPARE(int(sim.input(0, MPS_REG_INPUT_MODE)), int(MPS_MODE_QUENCH));

    // Clients come and go on the same line.
    {
        // A second master opens the line while the first keeps it open, then leaves; the first
        // must still get its answers.
        Master other(path("line"));
        QVERIFY(other.ctx);
        QCOMPARE(other.identify(1), 1);
    }
    QCOMPARE(m.identify(2), 2);
    // Neither the request nobody answered nor the second client may have left the simulator out of
    // step with the frame boundaries.
    QCOMPARE(sim.badFrameCount(), 0L);
    sim.stop();
    // Stopping takes the link away, so a later client cannot open a dead line.
    QVERIFY(!QFile::exists(path("line")));
}

void tst_PsuSimulator::addressesNewBoardsAlongThePowerChain()
{
    // All three boards start at address 127. They can be told apart only because the chain powers
    // them one at a time, so a single unaddressed board is listening at any moment.
    VNPsuSimulator sim;
    for (int i = 0; i < 3; ++i)
        sim.addBoard(127);
    const QString clock = path("clk"), data = path("data");
    QVERIFY(sim.setPowerChain(clock.toStdString(), data.toStdString()));
    QVERIFY(sim.start(path("chain").toStdString()));
    Master m(path("chain"));
    QVERIFY(m.ctx);
    QVERIFY(sim.isPowered(0));
    QVERIFY(!sim.isPowered(1));

    // Each pass finds the new board at 127, moves it to address n through holding register 1, then
    // clocks in a 1 to power the next. The board has to leave 127 before the clock, or two would
    // answer there. Pass 1 powers index 1, pass 2 powers index 2, and pass 3 finds no board left
    // to power.
    for (int n = 1; n <= 3; ++n) {
        QCOMPARE(m.identify(127), 127);
        QCOMPARE(m.write(127, 0, uint16_t(n)), 1);
        QCOMPARE(m.identify(n), n);
        clockBit(clock, data, 1);
        // The edge travels through the FIFOs and is handled some time after the write returns, so
        // wait for its count before talking to the next board.
        QTRY_COMPARE_WITH_TIMEOUT(sim.clockEdges(), n, 2000);
    }
    QCOMPARE(m.identify(127), -1);  // the chain has no fourth board
    QCOMPARE(sim.address(2), 3);
    // A clocked 0 switches the last board off.
    clockBit(clock, data, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.isPowered(2), 2000);
    QCOMPARE(m.identify(3), -1);
}

void tst_PsuSimulator::faults_data()
{
    QTest::addColumn<unsigned>("fault");
    QTest::addColumn<int>("readInputs");   // result of a 27-register input read
    QTest::addColumn<int>("errnoSeen");
    QTest::addColumn<int>("writeKept");    // holding 9 after writing 1 (-1: write fails)
    // The older register maps are shorter, so a 27-register read runs past their end and is
    // refused with an illegal data address. The single write lies inside the map and is kept.
    QTest::newRow("old firmware") << unsigned(VNPsuSimulator::FaultOldFirmware) << -1 << int(EMBXILADD) << 1;
    QTest::newRow("silent") << unsigned(VNPsuSimulator::FaultSilent) << -1 << int(ETIMEDOUT) << -1;
    // The master discards a reply whose checksum is wrong, so reads and writes alike fail on its
    // side, whatever the board did with the request.
    QTest::newRow("bad crc") << unsigned(VNPsuSimulator::FaultBadCrc) << -1 << int(EMBBADCRC) << -1;
    // The board confirms the write as usual but keeps the old value: only reading the register
    // back reveals it.
    QTest::newRow("ignore writes") << unsigned(VNPsuSimulator::FaultIgnoreWrites) << 27 << 0 << 0;
}

void tst_PsuSimulator::faults()
{
    QFETCH(unsigned, fault);
    QFETCH(int, readInputs);
    QFETCH(int, errnoSeen);
    QFETCH(int, writeKept);
    VNPsuSimulator sim;
    sim.addBoard(1, fault);
    QVERIFY(sim.start(path("faults").toStdString()));
    Master m(path("faults"), 100);
    QVERIFY(m.ctx);
    uint16_t regs[27];
    errno = 0;
    QCOMPARE(m.read(1, false, 27, regs), readInputs);
    // errno has a meaning only after a failed call.
    if (readInputs < 0)
        QCOMPARE(errno, errnoSeen);
    // Bytes left over from a rejected or late reply would be taken for the start of the next one.
    modbus_flush(m.ctx);
    const int rc = m.write(1, MPS_REG_HOLD_SWITCH_HTR_STATE - 1, 1);
    // Folds two outcomes into one number: -1 for a write that failed at the master, otherwise the
    // value the board really holds.
    QCOMPARE(rc < 0 ? -1 : int(sim.holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE)), writeKept);
    if (fault == VNPsuSimulator::FaultOldFirmware) {
        // At their own lengths both old blocks can be read; the 26 holding registers of the
        // current map are again too many.
        QCOMPARE(m.read(1, false, MPS_OLD_INPUT_REG_COUNT, regs), MPS_OLD_INPUT_REG_COUNT);
        QCOMPARE(m.read(1, true, MPS_OLD_HOLDING_REG_COUNT, regs), MPS_OLD_HOLDING_REG_COUNT);
        QCOMPARE(m.read(1, true, 26, regs), -1);
    }
    // The fault goes away on demand.
    sim.setFaults(0, 0);
    // The first argument is the board's index, the second the complete new set of faults, here
    // none.
    modbus_flush(m.ctx);
    QCOMPARE(m.read(1, false, 27, regs), 27);
}

void tst_PsuSimulator::bootLoaderKeepsRecords()
{
    VNPsuSimulator sim;
    sim.addBoard(1);
    sim.addBoard(83);
    QVERIFY(sim.start(path("boot").toStdString()));
    Master m(path("boot"));
    QVERIFY(m.ctx);
    // A board in its boot loader listens at 83 and identifies itself with 'S', which is also 83 in
    // ASCII.
    QCOMPARE(m.identify(83), int('S'));

    // A header record sent to a running board puts it into its boot loader: it moves from address
    // 1 to 83. The 16 characters make 8 registers.
    QCOMPARE(m.writeRecord(1, "S00600004844521B"), 8);
    QCOMPARE(sim.address(0), 83);
    QCOMPARE(m.identify(1), -1);
    // Both boards now sit at 83. The checks below show index 0 taking the records until it
    // restarts.
    QCOMPARE(m.writeRecord(83, "S00600004844521B"), 8);
    // The last byte is the ones' complement of the low byte of the sum over count, address and
    // data: 0x13 + 0x2C2 = 0x2D5, and the complement of 0xD5 is 0x2A.
    QCOMPARE(m.writeRecord(83, "S1130000285F245F2212226A000424290008237C2A"), 21);
    QCOMPARE(int(sim.holding(0, 1)), 1);  // records are no settings
    // Refused: a record of another kind, a wrong checksum, more than 50
    // characters.
    QCOMPARE(m.writeRecord(83, "S2080000002841424309"), -1);
    // The same record with its checksum one too high, 2B for 2A.
    QCOMPARE(m.writeRecord(83, "S1130000285F245F2212226A000424290008237C2B"), -1);
    // The checksum is right here (the complement of 0x18 is 0xE7), so the length alone is at
    // fault: 0x18 announces 24 bytes, which makes 4 + 48 = 52 characters.
    QCOMPARE(m.writeRecord(83, "S1180000000000000000000000000000000000000000000000E7"), -1);
    // After the regular end record S9030000FC come eight more digits with the 32-bit sum of the
    // data bytes taken so far. The 16 bytes of the S1 record add up to 706 = 0x2C2. The refused
    // records do not count.
    QCOMPARE(m.writeRecord(83, "S9030000FC000002C2"), 9);  // the sum of the data bytes
    const std::vector<std::string> records = sim.records(0);
    // Four writes succeeded, but the header, sent once at address 1 and again at 83, appears once.
    QCOMPARE(records.size(), size_t(3));
    QCOMPARE(QString::fromStdString(records[1]), QString("S1130000285F245F2212226A000424290008237C2A"));
    QCOMPARE(QString::fromStdString(records[2]), QString("S9030000FC000002C2"));
    // Restarted without an address: the second board is still in its boot
    // loader, the first waits at 127.
    QCOMPARE(sim.address(0), 127);
    QCOMPARE(m.identify(127), 127);
    QCOMPARE(m.identify(83), int('S'));

    // A wrong sum leaves the board in its boot loader; a right one brings
    // the header's version.
    QCOMPARE(m.writeRecord(83, "S00E00006D61676E657420332E303490"), 16);  // "magnet 3.04"
    QCOMPARE(m.writeRecord(83, "S1130000285F245F2212226A000424290008237C2A"), 21);
    // The reply confirms the record even though its sum is one too high, so a master learns the
    // outcome from where the board answers next, not from this return value.
    QCOMPARE(m.writeRecord(83, "S9030000FC000002C3"), 9);
    QCOMPARE(sim.address(1), 83);
    // The end record can be repeated with the right sum without sending the data again.
    QCOMPARE(m.writeRecord(83, "S9030000FC000002C2"), 9);
    QCOMPARE(sim.address(1), 127);
    // The "3.04" of the header arrives as major 3 in input register 1 and minor 4 in register 2.
    QCOMPARE(int(sim.input(1, 1)), 3);
    QCOMPARE(int(sim.input(1, 2)), 4);
}

void tst_PsuSimulator::rampMovesTheCurrent()
{
    VNPsuSimulator sim;
    sim.addBoard(1);
    QVERIFY(sim.start(path("ramp").toStdString()));
    Master m(path("ramp"));
    QVERIFY(m.ctx);
    modbus_set_slave(m.ctx, 1);
    const uint32_t target = uint32_t(-1500000);  // -1.5 A
    const uint32_t rate = 60000000;              // 60 A/min: 1.5 A in 1.5 s
    // Each pair goes out high word first and in one request, so the board gets both halves
    // together.
    uint16_t t[2] = {mpsHighWord(target), mpsLowWord(target)};
    uint16_t r[2] = {mpsHighWord(rate), mpsLowWord(rate)};
    QCOMPARE(modbus_write_registers(m.ctx, MPS_REG_HOLD_TGT_MAG_CURRENT - 1, 2, t), 2);
    QCOMPARE(modbus_write_registers(m.ctx, MPS_REG_HOLD_RAMP_RATE - 1, 2, r), 2);
    // Target and rate are in place before the mode starts the ramp.
    QCOMPARE(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_RAMP), 1);
    QTest::qWait(300);
    // Reads the simulator directly, where registers are addressed by their number, without the
    // minus 1 of the Modbus calls.
    auto amps = [&] {
        return mpsCurrentAmps(mpsJoinWords(sim.input(0, MPS_REG_INPUT_CURRENT), sim.input(0, MPS_REG_INPUT_CURRENT + 1)));
    };
    // At 1 A/s about -0.3 A is expected after 300 ms. The wide limits leave room for a busy
    // machine yet still tell a ramp from a jump to the target.
    QVERIFY2(amps() < -0.05 && amps() > -1.0, qPrintable(QString::number(amps())));
    // The board leaves the ramp by itself and reports hold once the target is reached.
    QTRY_COMPARE_WITH_TIMEOUT(int(sim.input(0, MPS_REG_INPUT_MODE)), int(MPS_MODE_HOLD), 4000);
    // One count of current is 75 / 8388608, about 9e-6 A, so this allows hardly more than one
    // count.
    QVERIFY(qAbs(amps() + 1.5) < 1e-5);
    QCOMPARE(mpsSignedPair(mpsJoinWords(sim.input(0, MPS_REG_INPUT_TGT_MAG_CURRENT),
                                        sim.input(0, MPS_REG_INPUT_TGT_MAG_CURRENT + 1))),
             -1500000);
}

void tst_PsuSimulator::pymodbusSeesTheSameMaps()
{
    if (!QFile::exists("/usr/bin/python3"))
        QSKIP("no /usr/bin/python3");
    VNPsuSimulator sim;
    sim.addBoard(1);
    sim.addBoard(2);
    // The serial number is a pair; the + 1 addresses its low word.
    sim.setHolding(1, MPS_REG_HOLD_CAL_SERIAL + 1, 4321);
    QVERIFY(sim.start(path("py").toStdString()));
    QProcess py;
    // The script gets the line, the board address, the zero-based index of a register to write and
    // the value for it. It prints the input block, the holding block and the value read back, one
    // line each.
    py.start("/usr/bin/python3", {vntest::sourcePath("tests/model/hal/scripts/psu_pymodbus_check.py"),
                                  path("py"), "2", QString::number(MPS_REG_HOLD_CATCH_ENABLE - 1), "1"});
    QVERIFY(py.waitForFinished(30000));
    const QString out = QString::fromUtf8(py.readAllStandardOutput());
    QVERIFY2(py.exitCode() == 0, qPrintable(out + py.readAllStandardError()));
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QStringList inputs = lines[0].split(' ');
    QStringList holding = lines[1].split(' ');
    QCOMPARE(inputs.takeFirst(), QString("input"));
    QCOMPARE(holding.takeFirst(), QString("holding"));
    QCOMPARE(inputs.size(), 27);
    QCOMPARE(holding.size(), 26);
    for (int i = 0; i < 27; ++i)
        QCOMPARE(inputs[i].toInt(), int(sim.input(1, i + 1)));
    // The script prints the holding block before it writes, so the catch register still shows 0
    // there although the simulator holds 1 by now.
    for (int i = 0; i < 26; ++i)
        QCOMPARE(holding[i].toInt(), i + 1 == MPS_REG_HOLD_CATCH_ENABLE ? 0 : int(sim.holding(1, i + 1)));
    // The list is zero-based, so the bare register number selects the low word set above.
    QCOMPARE(holding[MPS_REG_HOLD_CAL_SERIAL].toInt(), 4321);
    QCOMPARE(lines[2], QString("readback 1"));
    QCOMPARE(int(sim.holding(1, MPS_REG_HOLD_CATCH_ENABLE)), 1);
}

void tst_PsuSimulator::runsAsAProgram()
{
    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath("vn_psu_sim"),
                        {"--link", path("prog"), "--boards", "1,2", "--new", "1", "--pid-file", path("pid")},
                        m_dir.path()));
    // The link can be opened only after the program has announced that it is ready.
    QTRY_VERIFY_WITH_TIMEOUT(child.standardOutput().contains("vn_psu_sim ready"), 5000);
    QVERIFY(QFile::exists(path("pid")));
    {
        // The inner scope closes the master before the program is told to stop.
        Master m(path("prog"));
        QVERIFY(m.ctx);
        QCOMPARE(m.identify(2), 2);
        // The board added with --new waits at 127, like one that has not been addressed yet.
        QCOMPARE(m.identify(127), 127);
        QCOMPARE(m.write(1, MPS_REG_HOLD_CAL_START - 1, 77), 1);
    }
    QVERIFY(child.signal(SIGTERM));
    QVERIFY(child.wait(5000));
    QVERIFY(child.exited());
    // SIGTERM is an orderly end: the program exits by itself, removes its link and prints the
    // boards' registers.
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!QFile::exists(path("prog")));
    // The list starts with register 1, the address, and the 77 written above is its 14th value.
    QVERIFY(child.standardOutput().contains("board 0 address 1 holding 1 0 0 0 0 10000 10000 0 0 0 0 0 0 77 "));

    vntest::ChildProcess bad;
    QVERIFY(bad.start(vntest::binPath("vn_psu_sim"), {"--boards", "1,x"}, m_dir.path()));
    QVERIFY(bad.wait(5000));
    // A board list that cannot be parsed ends the program with code 2 instead of starting a line
    // with some of the boards.
    QCOMPARE(bad.exitCode(), 2);

    // "--help" lists the options and the control lines, on standard output.
    vntest::ChildProcess help;
    QVERIFY(help.start(vntest::binPath("vn_psu_sim"), {"--help"}, m_dir.path()));
    QVERIFY(help.wait(5000));
    QVERIFY(help.exited());
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.standardOutput();
    for (const char* word : {"usage: vn_psu_sim --link PATH", "--control FIFO", "silent A, answer A", "quench A",
                             "line off, line on", "restart A", "power-cycle A", "--write-log PATH"})
        QVERIFY2(text.contains(word), text.constData());
}

// The switches of the failure tests: the whole line silent, a quench bit on
// a board without a magnet, and the record of the writes the boards took.
void tst_PsuSimulator::lineSilenceQuenchAndWriteRecord()
{
    VNPsuSimulator sim;
    sim.addBoard(1);
    const int two = sim.addBoard(2);
    QVERIFY(sim.start(path("quiet").toStdString()));
    Master m(path("quiet"), 100);
    QVERIFY(m.ctx);
    QCOMPARE(m.write(2, MPS_REG_HOLD_MODE - 1, MPS_MODE_RAMP), 1);
    uint16_t words[2] = {mpsHighWord(2500000u), mpsLowWord(2500000u)};
    modbus_set_slave(m.ctx, 1);
    QCOMPARE(modbus_write_registers(m.ctx, MPS_REG_HOLD_TGT_MAG_CURRENT - 1, 2, words), 2);
    // Hands over the record and empties it. There is one entry per register, not per request: the
    // mode gives one and the current pair two, in the order of writing.
    const std::vector<VNPsuSimulator::Write> taken = sim.takeWrites();
    QCOMPARE(int(taken.size()), 3);
    QCOMPARE(taken[0].address, 2);
    QCOMPARE(taken[0].reg, int(MPS_REG_HOLD_MODE));
    QCOMPARE(int(taken[0].value), int(MPS_MODE_RAMP));
    QCOMPARE(taken[2].address, 1);
    // Entries carry the register number counted from 1, so the low word of the pair is its number
    // plus 1.
    QCOMPARE(taken[2].reg, int(MPS_REG_HOLD_TGT_MAG_CURRENT) + 1);
    QCOMPARE(int(taken[2].value), int(mpsLowWord(2500000u)));
    QVERIFY(sim.writes().empty());

    sim.setLineSilent(true);
    QCOMPARE(m.identify(1), -1);
    QCOMPARE(m.identify(2), -1);
    QCOMPARE(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_HOLD), -1);
    QVERIFY(sim.writes().empty());  // nothing taken on a silent line
    sim.setLineSilent(false);
    // Drop whatever is left of the failed exchanges before expecting a proper answer again.
    modbus_flush(m.ctx);
    QCOMPARE(m.identify(2), 2);

    sim.injectQuench(two, true);
    uint16_t regs[MPS_INPUT_REG_COUNT];
    // The status is a pair and the quench bit is in its low word, which the zero-based array holds
    // at the bare register number. The bit is looked at only after a complete read, so stale
    // contents of regs cannot satisfy the condition.
    QTRY_VERIFY_WITH_TIMEOUT(m.read(2, false, MPS_INPUT_REG_COUNT, regs) == MPS_INPUT_REG_COUNT &&
                                 (regs[MPS_REG_INPUT_STATUS] & MPS_STATUS_QUENCH),
                             2000);
    sim.injectQuench(two, false);
    QTRY_VERIFY_WITH_TIMEOUT(m.read(2, false, MPS_INPUT_REG_COUNT, regs) == MPS_INPUT_REG_COUNT &&
                                 !(regs[MPS_REG_INPUT_STATUS] & MPS_STATUS_QUENCH),
                             2000);
    sim.stop();
}

// The program's control FIFO and write log while it serves.
void tst_PsuSimulator::programSwitchesWhileServing()
{
    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath("vn_psu_sim"),
                        {"--link", path("ctl-line"), "--boards", "1,2", "--old-firmware", "2", "--control",
                         path("ctl"), "--write-log", path("writes.log")},
                        m_dir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(child.standardOutput().contains("vn_psu_sim ready"), 5000);
    // Opens the control FIFO anew for each message and closes it again, so the program has to keep
    // listening after a writer has left. A command ends with a newline, and one message may carry
    // several.
    auto say = [&](const char* line) {
        QFile f(path("ctl"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(line);
        f.close();
    };
    Master m(path("ctl-line"), 100);
    QVERIFY(m.ctx);
    QCOMPARE(m.write(1, MPS_REG_HOLD_CAL_START - 1, 77), 1);
    // The log is written by another process, so wait until something has arrived before comparing.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(path("writes.log")).size() > 0, 2000);
    QFile log(path("writes.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // A log line holds address, register number and value; the number counts from 1, so Modbus
    // index 13 appears as 14.
    QCOMPARE(log.readAll(), QByteArray("1 14 77\n"));

    say("silent 1\n");
    // A command takes effect some time after say returns, so its result is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(m.identify(1) < 0, 2000);
    QCOMPARE(m.identify(2), 2);
    say("answer 1\nline off\n");
    QTRY_VERIFY_WITH_TIMEOUT(m.identify(2) < 0, 2000);
    say("line on\nquench 1\n");
    uint16_t regs[MPS_INPUT_REG_COUNT];
    QTRY_VERIFY_WITH_TIMEOUT(m.read(1, false, MPS_INPUT_REG_COUNT, regs) == MPS_INPUT_REG_COUNT &&
                                 (regs[MPS_REG_INPUT_STATUS] & MPS_STATUS_QUENCH),
                             2000);
    // Board 2 keeps its older firmware through the switches.
    say("bad-crc 2\n");
    modbus_flush(m.ctx);
    // Board 2 refuses a full-length read because of its old firmware, so only the short one can
    // get as far as a checksum error. errno is tested right after the failing call, before
    // anything else can change it.
    QTRY_VERIFY_WITH_TIMEOUT(m.read(2, false, MPS_OLD_INPUT_REG_COUNT, regs) < 0 && errno == EMBBADCRC, 2000);
    say("good-crc 2\n");
    // The comma operator flushes before each attempt, since a damaged reply from the attempt
    // before could spoil the next one.
    QTRY_VERIFY_WITH_TIMEOUT((modbus_flush(m.ctx), m.read(2, false, MPS_OLD_INPUT_REG_COUNT, regs)) ==
                                 MPS_OLD_INPUT_REG_COUNT,
                             2000);
    // Still refused at full length: repairing the checksum has not cleared the board's other
    // fault.
    QCOMPARE(m.read(2, false, MPS_INPUT_REG_COUNT, regs), -1);
    QVERIFY(child.signal(SIGTERM));
    QVERIFY(child.wait(5000));
    QCOMPARE(child.exitCode(), 0);
}

// A magnet behind a board on the line, its model time 50 times faster: the
// switch opens after the heater's time, the magnet follows the output only
// while it is open and keeps its current once it is closed again.
void tst_PsuSimulator::magnetBehindBoard()
{
    QTemporaryDir dir;
    VNPsuSimulator sim;
    const int board = sim.addBoard(1);
    QVERIFY(sim.setMagnet(board, 1.0, 1000, 1000));
    sim.setSpeed(50);
    QVERIFY(sim.start(dir.filePath("line").toStdString()));
    Master m(dir.filePath("line"));
    QVERIFY(m.ctx);
    // Sends the halves as two separate writes, so for a moment the board holds a mix of old and
    // new value. The test therefore writes its targets before it starts the ramp.
    auto write32 = [&](int number, uint32_t v) {
        return m.write(1, number - 1, mpsHighWord(v)) == 1 && m.write(1, number, mpsLowWord(v)) == 1;
    };
    // Polls until the condition holds or 5 s of real time have passed, then evaluates it once
    // more, so the result is true only if it holds at the end.
    auto waitFor = [&](auto done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) {
            uint16_t regs[MPS_INPUT_REG_COUNT];
            m.read(1, false, MPS_INPUT_REG_COUNT, regs);  // keeps the line, and the board's clock, busy
            QThread::msleep(5);
        }
        return done();
    };
    QVERIFY(m.write(1, MPS_REG_HOLD_CROWBAR - 1, 1) == 1);
    QVERIFY(m.write(1, MPS_REG_HOLD_VOLTAGE_LIMIT - 1, 10000) == 1);
    QVERIFY(write32(MPS_REG_HOLD_TGT_MAG_CURRENT, 1000000));
    // 600000000 uA/min is 10 A/s: the 1 A ramp takes 0.1 s of model time, or about 2 ms at 50
    // times the speed.
    QVERIFY(write32(MPS_REG_HOLD_RAMP_RATE, 600000000));
    // Switch closed: the leads move, the magnet does not.
    QVERIFY(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_RAMP) == 1);
    // The write above was confirmed, so the register already held the ramp mode; finding hold in
    // it now means that the ramp has finished.
    QVERIFY(waitFor([&] { return sim.holding(board, MPS_REG_HOLD_MODE) == MPS_MODE_HOLD; }));
    // Exactly zero, with no tolerance: behind a closed switch the magnet must not have moved at
    // all.
    QCOMPARE(sim.magnetCurrent(board), 0.0);
    QVERIFY(!sim.switchOpen(board));
    // Back to zero, heater on: the switch opens after its time, then the
    // magnet ramps with the output.
    QVERIFY(write32(MPS_REG_HOLD_TGT_MAG_CURRENT, 0));
    QVERIFY(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_RAMP) == 1);
    QVERIFY(waitFor([&] { return sim.holding(board, MPS_REG_HOLD_MODE) == MPS_MODE_HOLD; }));
    QVERIFY(m.write(1, MPS_REG_HOLD_SWITCH_HTR_STATE - 1, 1) == 1);
    QVERIFY(waitFor([&] { return sim.switchOpen(board); }));
    QVERIFY(write32(MPS_REG_HOLD_TGT_MAG_CURRENT, 1000000));
    QVERIFY(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_RAMP) == 1);
    QVERIFY(waitFor([&] { return sim.holding(board, MPS_REG_HOLD_MODE) == MPS_MODE_HOLD; }));
    QVERIFY(std::fabs(sim.magnetCurrent(board) - 1.0) < 1e-3);
    // Heater off, switch closed: the leads go to zero, the magnet stays.
    QVERIFY(m.write(1, MPS_REG_HOLD_SWITCH_HTR_STATE - 1, 0) == 1);
    // Wait until the switch has really closed: while it is open, the magnet would follow the leads
    // down to zero.
    QVERIFY(waitFor([&] { return !sim.switchOpen(board); }));
    QVERIFY(write32(MPS_REG_HOLD_TGT_MAG_CURRENT, 0));
    QVERIFY(m.write(1, MPS_REG_HOLD_MODE - 1, MPS_MODE_RAMP) == 1);
    QVERIFY(waitFor([&] { return sim.holding(board, MPS_REG_HOLD_MODE) == MPS_MODE_HOLD; }));
    QVERIFY(std::fabs(sim.magnetCurrent(board) - 1.0) < 1e-3);
    // The leads are at zero while the magnet still carries 1 A, so the two currents are tracked
    // separately.
    QVERIFY(std::fabs(mpsCurrentAmps(mpsJoinWords(sim.input(board, MPS_REG_INPUT_CURRENT),
                                                  sim.input(board, MPS_REG_INPUT_CURRENT + 1)))) < 1e-3);
    // A quench shows in the status word and the magnet decays.
    sim.injectQuench(board, true);
    // Here the register is addressed by number, so the low word of the status pair needs the + 1.
    QVERIFY(waitFor([&] { return (sim.input(board, MPS_REG_INPUT_STATUS + 1) & MPS_STATUS_QUENCH) != 0; }));
    sim.stop();
}

VN_TEST(tst_PsuSimulator)
#include "tst_PsuSimulator.moc"
