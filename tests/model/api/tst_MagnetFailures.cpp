// The sample magnet system when its boards fail, the way the instrument meets
// it: three supplies of the Z axis on the board simulator behind a real
// pseudo-terminal line, the driver's poll thread, the unit's tick (the
// supplies' and the group's passes, run on a thread of their own as the
// unit's thread runs them) and SCPI commands through the parser. One board
// silent, two boards or the whole line silent, a quench, the switch heater
// asked for during a lead ramp. The switch's wait counted from when every
// board took the heater's change, the leads moving under a moving switch, a
// board restarted at 127 beside a lost one, and the heater demand's words.
#include "testmain.h"
#include "threadrun.h"
#include "../devices/UnitFixture.h"

#include "VNAPI.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFirmwareUpdater.h"
#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNPsuSimulator.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "VNStatus.h"
#include "VNUserLevel.h"
#include "srecord.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

// The magnets' clock: the wall clock shifted, or held still by a test.
QElapsedTimer s_wall;
std::atomic<qint64> s_shift{0};
std::atomic<qint64> s_held{-1};

qint64 magnetClock()
{
    const qint64 held = s_held;
    return held >= 0 ? held : s_wall.elapsed() + s_shift;
}

void holdClock()
{
    s_held = magnetClock();
}

void advanceClock(qint64 ms)
{
    s_held += ms;
}

// Runs on from where it was held (a running clock runs on).
void releaseClock()
{
    if (s_held < 0)
        return;
    s_shift = s_held - s_wall.elapsed();
    s_held = -1;
}

// The alarms raised and not yet cleared, as "uid: text".
class AlarmLog : public VNAlarmReceiver
{
public:
    AlarmLog() { VNStatus::setAlarmReceiver(this); }
    ~AlarmLog() override { VNStatus::setAlarmReceiver(nullptr); }
    void saveLog(const QString& uid, const QString& text, int) override
    {
        QMutexLocker lock(&m_lock);
        m_raised << uid + QStringLiteral(": ") + text;
    }
    void restoreLog(const QString& uid, const QString& text) override
    {
        QMutexLocker lock(&m_lock);
        m_raised.removeAll(uid + QStringLiteral(": ") + text);
    }
    QStringList raised() const
    {
        QMutexLocker lock(&m_lock);
        return m_raised;
    }

private:
    mutable QMutex m_lock;
    QStringList m_raised;
};

constexpr int TimeoutMs = 200;   // the line's response time-out in these tests
constexpr int UnitPeriodMs = 250;
// The longest a unit pass may take while boards are silent. The stall these
// tests guard against (a look at every address, each to its time-out) lasts
// seconds; the margin lets a loaded machine through.
constexpr int StallMs = 4 * (UnitPeriodMs + TimeoutMs);

} // namespace

class tst_MagnetFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void dampingOfTheSample();
    void lostBoards_data();
    void lostBoards();
    void silentLineHoldAnswersAtOnce();
    void quenchSendsNothing();
    void switchHeaterUnderLeadRamp();
    void rejoinGetsPresentState_data();
    void rejoinGetsPresentState();
    void heaterOffWhileHeaterBoardLost();
    void readingsWhileBoardLost();
    void switchWaitFromBoardsReturn();
    void leadsMoveUnderMovingSwitch();
    void boardAtDefaultAddress_data();
    void boardAtDefaultAddress();
    void heaterWords_data();
    void heaterWords();
    void switchOffDuringMagnetRamp();
    void boardLeftInBootLoader();
    void powerCycleUnderCurrent();
    void quenchInSwitchOffTime();
    void updateRefusedWhileEnergised_data();
    void updateRefusedWhileEnergised();
    void zeroRateCountsAsHold();
    void heaterSupplyNameChecked_data();
    void heaterSupplyNameChecked();
    void heaterDemandsUnderLeadRamp();
    void unknownCurrentNotRecorded();

private:
    // One tick of the unit over the magnet system, on a worker thread;
    // returns how long it took.
    qint64 pass()
    {
        qint64 took = 0;
        vntest::ThreadRun tick([this, &took] {
            QElapsedTimer t;
            t.start();
            for (VNMagnetPowerSupply* p : m_supplies) {
                p->executeAcquisition();
                p->processAlarms(0xFFFFFFFFu);
            }
            m_z->executeAcquisition();
            m_z->processAlarms(0xFFFFFFFFu);
            took = t.elapsed();
        });
        tick.waitForFinished();
        QThread::msleep(20);
        return took;
    }
    // Passes until done() holds (at most limit); the longest pass in *longest.
    template <class F>
    bool until(F done, int limit = 100, qint64* longest = nullptr)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            const qint64 ms = pass();
            if (longest)
                *longest = std::max(*longest, ms);
        }
        return done();
    }
    QString scpi(const QString& command) { return m_parser->parse(command, 3); }
    // The output current a board reports, amperes.
    double boardCurrent(int b)
    {
        return mpsCurrentAmps(mpsJoinWords(m_sim->input(b, MPS_REG_INPUT_CURRENT),
                                           m_sim->input(b, MPS_REG_INPUT_CURRENT + 1)));
    }
    // Opens the switch with the leads standing at the magnet's current.
    void openSwitch()
    {
        m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(sig("Magnet Current"), 1);
        m_z->rampToSetPoint();
        QVERIFY(until([this] { return m_z->getState() == VNMagnetGroup::ST_HOLDING &&
                                      std::fabs(sig("Current") - sig("Magnet Current")) < 0.05; }, 100));
        QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
        QVERIFY(until([this] { return sig("Switch State") > 0.5 && !m_z->switchNotReady(); }, 50));
    }
    double sig(const char* name) { return m_z->getSignalByName(QLatin1String(name))->getValue(); }
    // The switch opened and the magnet ramped to amperes on it, holding.
    void openSwitchAt(double amperes)
    {
        openSwitch();
        if (QTest::currentTestFailed())
            return;
        m_z->getSignalByName(QStringLiteral("Target rate"))->setValue(60.0, 1);  // the table's limit applies
        m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(amperes, 1);
        QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
        QVERIFY(until([&] { return m_z->getState() == VNMagnetGroup::ST_HOLDING &&
                                   std::fabs(sig("Current") - amperes) < 0.05; }, 200));
    }
    // The magnet persistent at amperes: the switch closed on them, the
    // leads back at zero.
    void persistentAt(double amperes)
    {
        openSwitchAt(amperes);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
        QVERIFY(until([this] { return sig("Switch State") < 0.5 && !m_z->switchNotReady(); }, 50));
        QVERIFY(until([this] { return !m_sim->switchOpen(0) && !m_sim->switchOpen(1) && !m_sim->switchOpen(2); }, 100));
        QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID"));
        QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 && m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                      200));
        QVERIFY(std::fabs(sig("Magnet Current") - amperes) < 0.05);
    }
    // The magnet back at zero, the switch closed at once again, the clock
    // running.
    void magnetToZero()
    {
        releaseClock();
        m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("0"));
        QVERIFY(until([this] { return !m_z->switchNotReady(); }, 50));
        openSwitch();
        if (QTest::currentTestFailed())
            return;
        m_z->rampToZero();
        QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 && m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                      200));
        m_z->setHeater(false);
        QVERIFY(until([this] { return sig("Switch State") < 0.5 && !m_z->switchNotReady(); }, 50));
        // Each board's switch closes at once again (set with no current:
        // the simulated board takes its output anew).
        QVERIFY(until([this] { return !m_sim->switchOpen(0) && !m_sim->switchOpen(1) && !m_sim->switchOpen(2); }, 100));
        for (int b = 0; b < 3; ++b)
            QVERIFY(m_sim->setMagnet(b, 2.0, 0, 0));
    }
    quint32 boardSerial(int b)
    {
        return mpsJoinWords(m_sim->input(b, MPS_REG_INPUT_BOARD_SERIAL), m_sim->input(b, MPS_REG_INPUT_BOARD_SERIAL + 1));
    }
    void setBoardSerial(int b, quint32 serial)
    {
        m_sim->setInput(b, MPS_REG_INPUT_BOARD_SERIAL, mpsHighWord(serial));
        m_sim->setInput(b, MPS_REG_INPUT_BOARD_SERIAL + 1, mpsLowWord(serial));
    }
    bool allAnswer()
    {
        for (VNMagnetPowerSupply* p : m_supplies)
            if (p->isNotResponding() || !p->isReachable())
                return false;
        return true;
    }
    // Passes until every board answers again (and done() holds), for as
    // long as the driver keeps asking the lost ones: at most `cycles` of its
    // poll cycles, however long a cycle or a pass takes. (A bound in passes
    // ran out first where the machine or the thread sanitizer slowed the
    // driver more than the passes.)
    template <class F>
    bool untilAllAnswer(F done, int cycles = 100)
    {
        const int start = m_pollCycles.load();
        while (!(allAnswer() && done())) {
            if (m_pollCycles.load() - start > cycles)
                return allAnswer() && done();
            pass();
        }
        return true;
    }
    bool untilAllAnswer() { return untilAllAnswer([] { return true; }); }

    std::unique_ptr<vntest::WorkDir> m_dir;
    std::unique_ptr<VNPsuSimulator> m_sim;
    std::unique_ptr<VNHalManager> m_hal;
    std::unique_ptr<VNModBusDriver> m_driver;
    VNMagnetGroup* m_z = nullptr;
    QList<VNMagnetPowerSupply*> m_supplies;
    std::unique_ptr<VNAPI> m_api;
    std::unique_ptr<VNScpiParser> m_parser;
    std::atomic<int> m_pollCycles{0};  // the driver's, counted in its thread
};

void tst_MagnetFailures::initTestCase()
{
    s_wall.start();
    VNMagnetClock::set(magnetClock);
    VNSignalFactory::getInstance();
    m_dir = std::make_unique<vntest::WorkDir>();
    QVERIFY(vntest::copyTree(vntest::sourcePath(QStringLiteral("sample/magnet/magcfg_tables")),
                     m_dir->filePath(QStringLiteral("magcfg_tables"))));
    m_sim = std::make_unique<VNPsuSimulator>();
    for (int address = 1; address <= 3; ++address)
        QVERIFY(m_sim->setMagnet(m_sim->addBoard(address), 2.0, 0, 0));
    m_sim->setSpeed(60);  // a model minute per second
    QVERIFY(m_sim->setPowerChain(m_dir->filePath("clk").toStdString(), m_dir->filePath("data").toStdString()));
    QVERIFY(m_sim->start(m_dir->filePath("line").toStdString()));
    QVERIFY(m_dir->write(QStringLiteral("line_cfg"), "!hal_manager!\nmodbus_device=" + m_dir->filePath("line").toUtf8() +
                                                         "\nmagnet_remote_pwr_clk=" + m_dir->filePath("clk").toUtf8() +
                                                         "\nmagnet_remote_pwr_data=" + m_dir->filePath("data").toUtf8() +
                                                         "\n"));
    m_hal = std::make_unique<VNHalManager>(m_dir->filePath(QStringLiteral("line_cfg")));
    VNModBusDriver::setSleeper([](int) {});
    VNModBusDriver::Settings s;
    s.halManager = m_hal.get();
    s.responseTimeoutMs = TimeoutMs;
    s.recoveryTimeoutMs = 30;
    m_driver = std::make_unique<VNModBusDriver>(50, nullptr, s);
    QCOMPARE(m_driver->boardAddresses(), QList<int>({1, 2, 3}));
    VNModBusDriver::m_instance = m_driver.get();

    VNDataManager* unit = VNDataManager::getInstance();
    unit->loadMagnetPsu(nullptr);
    m_driver->setPollPeriod(50);
    connect(m_driver.get(), &VNModBusDriver::ready, m_driver.get(), [this] { ++m_pollCycles; },
            Qt::DirectConnection);
    m_driver->start();
    m_z = unit->getMagnetChannel(AXIS_Z);
    QVERIFY(m_z);
    QCOMPARE(m_z->numberPSU(), 3);
    m_supplies = m_z->allSupplies();
    // The switch settles at once here.
    m_z->getAttributes()->insert(QStringLiteral("switch_on_time"), QStringLiteral("0"));
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("0"));
    m_api = std::make_unique<VNAPI>(nullptr, nullptr);
    m_parser = std::make_unique<VNScpiParser>(*m_api);
    m_supplies[0]->AddDefaultDeviceSubTree(m_parser.get());
    // Clamped until told to hold.
    pass();
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:CLMP"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:HOLD"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:VALID"));
    QVERIFY(until([this] { return !m_z->isClamped() && m_z->getState() == VNMagnetGroup::ST_HOLDING; }));
}

void tst_MagnetFailures::cleanupTestCase()
{
    m_parser.reset();
    m_api.reset();
    m_driver->stop();
    m_driver->wait();
    // The groups and supplies leave the registry before the driver goes.
    for (const char* uid : {"GRPX", "GRPY", "GRPZ", "GRPS"})
        delete VNAbstractDevice::getDevice(nullptr, QLatin1String(uid));
    qDeleteAll(m_supplies);
    VNModBusDriver::m_instance = nullptr;
    m_driver.reset();
    VNModBusDriver::setSleeper(nullptr);
    m_sim->stop();
    m_hal.reset();
    m_dir.reset();
    VNMagnetClock::set(nullptr);
}

// Every test starts with all boards answering and the magnet holding.
void tst_MagnetFailures::init()
{
    m_sim->setLineSilent(false);
    for (int b = 0; b < 3; ++b) {
        m_sim->setFaults(b, 0);
        m_sim->injectQuench(b, false);
    }
    QVERIFY(untilAllAnswer([this] { return !m_z->isQuenchActive(); }));
    if (m_z->getState() != VNMagnetGroup::ST_HOLDING)
        m_z->setHold();
    QVERIFY(until([this] { return m_z->getState() == VNMagnetGroup::ST_HOLDING; }));
    if (std::fabs(sig("Current")) > 0.05) {
        m_z->setHeater(false);
        m_z->rampToZero();
        QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 &&
                                      m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                      200));
    }
}

// The sample's 2 H magnet: damping truncated toward zero on every board.
void tst_MagnetFailures::dampingOfTheSample()
{
    for (int b = 0; b < 3; ++b)
        QCOMPARE(int(m_sim->holding(b, MPS_REG_HOLD_VOLTAGE_DAMP)), 9934);
}

void tst_MagnetFailures::lostBoards_data()
{
    QTest::addColumn<QList<int>>("silent");  // board indices
    QTest::newRow("one board") << QList<int>{1};
    QTest::newRow("two boards") << QList<int>{1, 2};
}

// Lost boards: each unit pass stays within its period plus one time-out, the
// boards that answer keep being read, the lost ones show their status bits
// and missing readings at once, and they rejoin at their own addresses.
void tst_MagnetFailures::lostBoards()
{
    QFETCH(QList<int>, silent);
    qint64 longest = 0;
    for (int i = 0; i < 3; ++i)
        longest = std::max(longest, pass());
    const qint64 healthy = longest;
    for (int b : silent)
        m_sim->setFaults(b, VNPsuSimulator::FaultSilent);
    auto lost = [&] {
        for (int b : silent)
            if (!m_supplies[b]->isNotResponding())
                return false;
        return true;
    };
    longest = 0;
    QVERIFY(until(lost, 50, &longest));
    for (int b : silent) {
        QVERIFY(std::isnan(m_supplies[b]->getCurrent()));
        QVERIFY(m_supplies[b]->getStatusWord() & VNMagnetPowerSupply::PSU_STATUS_NOT_RESPONDING);
    }
    QVERIFY(m_z->getStatusWord() & VNMagnetGroup::MAGNET_STATUS_SLAVE_FAILURE);
    QVERIFY(m_z->getStatusWord() & VNMagnetPowerSupply::PSU_STATUS_NOT_RESPONDING);
    // The board that answers is read on.
    m_sim->setInput(0, MPS_REG_INPUT_TEMP_SENSE_AMP, 777);
    QVERIFY(until([this] { return m_driver->getInputRegister(1, MPS_REG_INPUT_TEMP_SENSE_AMP) == 777; }, 50,
                  &longest));
    QVERIFY(std::isfinite(m_supplies[0]->getCurrent()));
    for (int i = 0; i < 5; ++i)
        longest = std::max(longest, pass());
    QVERIFY2(longest < StallMs,
             qPrintable(QStringLiteral("longest pass %1 ms (all answering: %2 ms)").arg(longest).arg(healthy)));
    // Back at their own addresses.
    for (int b : silent)
        m_sim->setFaults(b, 0);
    QVERIFY(untilAllAnswer());
    for (int b : silent) {
        QCOMPARE(m_sim->address(b), b + 1);
        // Its reading comes back with the first pass after it answers.
        QVERIFY(until([this, b] { return std::isfinite(m_supplies[b]->getCurrent()); }, 50));
        QVERIFY(!(m_supplies[b]->getStatusWord() & VNMagnetPowerSupply::PSU_STATUS_NOT_RESPONDING));
    }
    QVERIFY(until([this] { return !(m_z->getStatusWord() & VNMagnetGroup::MAGNET_STATUS_SLAVE_FAILURE); }, 5));
}

// A line that stays silent: every board is lost, a HOLD over SCPI answers
// at once that it did not reach them, ramps are refused, and all come back.
void tst_MagnetFailures::silentLineHoldAnswersAtOnce()
{
    m_sim->setLineSilent(true);
    qint64 longest = 0;
    QVERIFY(until([this] { return m_supplies[0]->isNotResponding() && m_supplies[1]->isNotResponding() &&
                                  m_supplies[2]->isNotResponding(); },
                  50, &longest));
    for (int i = 0; i < 4; ++i)
        longest = std::max(longest, pass());
    QVERIFY2(longest < StallMs, qPrintable(QString::number(longest)));
    QElapsedTimer t;
    t.start();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:HOLD"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:NOT_RDY"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:NOT_RDY"));
    QVERIFY2(t.elapsed() < StallMs, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(m_z->getState(), int(VNMagnetGroup::ST_HOLDING));
    m_sim->setLineSilent(false);
    QVERIFY(untilAllAnswer());
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:HOLD"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:VALID"));
}

// A quench during a ramp: from then on no target and no ramp mode reaches any
// board, also when a ramp is asked for meanwhile; the action reads QNCH; the
// others are put in quench mode; once it clears the group holds.
void tst_MagnetFailures::quenchSendsNothing()
{
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(3.0, 1);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    QVERIFY(until([this] { return std::fabs(sig("Current")) > 0.2; }, 50));
    m_sim->injectQuench(1, true);
    QVERIFY(until([this] { return m_z->isQuenchActive(); }, 20));
    m_sim->takeWrites();
    m_z->rampToSetPoint();  // as the screen would ask
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:DENIED"));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:QNCH"));
    // The switch is not opened during a quench, by either command or the screen.
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:DENIED"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHN:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHN:ON:DENIED"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("switch heater on refused during a quench"));
    m_z->setHeater(true);
    QVERIFY(sig("Switch") < 0.5);
    for (int i = 0; i < 12; ++i)  // past the relay quiet time of 1 s
        pass();
    for (const VNPsuSimulator::Write& w : m_sim->takeWrites()) {
        QVERIFY2(!(w.reg == MPS_REG_HOLD_SWITCH_HTR_STATE && w.value == 1),
                 qPrintable(QStringLiteral("switch heater on written to board %1").arg(w.address)));
        QVERIFY2(!(w.reg == MPS_REG_HOLD_MODE && w.value == MPS_MODE_RAMP),
                 qPrintable(QStringLiteral("ramp mode written to board %1").arg(w.address)));
        QVERIFY2(w.reg != MPS_REG_HOLD_TGT_MAG_CURRENT && w.reg != MPS_REG_HOLD_TGT_MAG_CURRENT + 1,
                 qPrintable(QStringLiteral("target written to board %1").arg(w.address)));
    }
    // The others were put in quench mode when it was seen, and stay there.
    QCOMPARE(int(m_sim->holding(0, MPS_REG_HOLD_MODE)), int(MPS_MODE_QUENCH));
    QCOMPARE(int(m_sim->holding(2, MPS_REG_HOLD_MODE)), int(MPS_MODE_QUENCH));
    m_sim->injectQuench(1, false);
    QVERIFY(until([this] { return !m_z->isQuenchActive() && m_z->getState() == VNMagnetGroup::ST_HOLDING; }, 50));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
}

// The switch heater asked for while the leads ramp: refused over SCPI; from
// the screen the supplies hold first, so the magnet (its switch opens at once
// here) never follows the lead rate: it moves no faster than its own table
// rate (3 A/min for the group, 1 A/min per supply).
void tst_MagnetFailures::switchHeaterUnderLeadRamp()
{
    m_z->setHeater(false);
    QVERIFY(until([this] { return !m_z->switchNotReady() || sig("Switch State") < 0.5; }, 50));
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(6.0, 1);
    m_z->rampToSetPoint();
    QVERIFY(until([this] { return m_z->getState() == VNMagnetGroup::ST_TO_SET; }, 20));
    QVERIFY(std::fabs(sig("Current") - sig("Magnet Current")) < 0.1);  // the leads pass the magnet's current
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:NOT_RDY"));
    QVERIFY(sig("Switch") < 0.5);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("switch heater on while the leads ramp"));
    m_z->setHeater(true);
    // The switch opens at once and the magnet takes the leads' current;
    // from then on it may move only at its own rate.
    pass();
    pass();
    double before = m_sim->magnetCurrent(1);
    QElapsedTimer t;
    t.start();
    double fastest = 0;
    for (int i = 0; i < 12; ++i) {
        pass();
        if (t.elapsed() >= 300) {
            const double minutes = double(t.restart()) * 60.0 / 60000.0;  // model time at 60x
            const double now = m_sim->magnetCurrent(1);
            fastest = std::max(fastest, std::fabs(now - before) / minutes);
            before = now;
        }
    }
    QVERIFY2(fastest <= 1.0 * 1.05, qPrintable(QString::number(fastest)));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    for (VNMagnetPowerSupply* p : m_supplies)
        QCOMPARE(p->getMode(), 0u);
    // Back to zero for the tests after this one.
    m_z->setHeater(false);
    m_z->rampToZero();
    QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 && m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                  200));
}

void tst_MagnetFailures::rejoinGetsPresentState_data()
{
    QTest::addColumn<QList<int>>("lost");  // board indices
    QTest::addColumn<QString>("how");      // "silent", "line", "power-cycle"
    QTest::newRow("one board silent") << QList<int>{1} << "silent";
    QTest::newRow("line off") << QList<int>{0, 1, 2} << "line";
    QTest::newRow("board power-cycled") << QList<int>{1} << "power-cycle";
}

// A board (or the whole line) lost during a ramp misses the HOLD (answered
// NOT_RDY); when it answers again it holds at once instead of ramping on
// toward its old target, the group never shows a clamp it was not asked
// for, and the next ramp is taken.
void tst_MagnetFailures::rejoinGetsPresentState()
{
    QFETCH(QList<int>, lost);
    QFETCH(QString, how);
    // No persistent current: the fail-safe of two or more lost boards (leads
    // to the magnet's current) has nothing to do, the HOLD stands.
    QVERIFY(sig("Switch State") < 0.5);
    m_z->getSignalByName(QStringLiteral("Magnet Current"))->updateValue(0.0);
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(3.0, 1);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    QVERIFY(until([this] { return std::fabs(sig("Current")) > 0.3; }, 50));
    auto loseAll = [&](bool silent) {
        if (how == QLatin1String("line"))
            m_sim->setLineSilent(silent);
        else
            for (int b : lost)
                m_sim->setFaults(b, silent ? VNPsuSimulator::FaultSilent : 0);
    };
    loseAll(true);
    QVERIFY(until([&] {
        for (int b : lost)
            if (!m_supplies[b]->isNotResponding())
                return false;
        return true;
    }, 50));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:HOLD"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:NOT_RDY"));
    pass();
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QThread::msleep(300);  // the lost boards ramp on meanwhile
    if (how == QLatin1String("power-cycle"))
        for (int b : lost)
            m_sim->powerCycleBoard(b);
    loseAll(false);
    QVERIFY(untilAllAnswer());
    pass();
    for (int b = 0; b < 3; ++b) {
        QCOMPARE(m_sim->address(b), b + 1);
        QCOMPARE(int(m_sim->holding(b, MPS_REG_HOLD_MODE)), int(MPS_MODE_HOLD));
        QCOMPARE(int(m_sim->holding(b, MPS_REG_HOLD_CROWBAR)), int(PSU_RELAY_OPEN));
    }
    QList<double> before;
    for (int b = 0; b < 3; ++b)
        before << boardCurrent(b);
    for (int i = 0; i < 4; ++i)
        pass();
    for (int b = 0; b < 3; ++b)
        QVERIFY2(std::fabs(boardCurrent(b) - before[b]) < 1e-3,
                 qPrintable(QStringLiteral("board %1: %2 A -> %3 A").arg(b).arg(before[b]).arg(boardCurrent(b))));
    QVERIFY(!m_z->isClamped());
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID"));
}

// The switch heater's board lost with the switch open: opening is refused,
// closing answers NOT_RDY and reaches the board once it answers again.
void tst_MagnetFailures::heaterOffWhileHeaterBoardLost()
{
    openSwitch();
    QCOMPARE(int(m_sim->holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE)), 1);
    m_sim->setFaults(0, VNPsuSimulator::FaultSilent);
    QVERIFY(until([this] { return m_supplies[0]->isNotResponding(); }, 50));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:NOT_RDY"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:NOT_RDY"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHN:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHN:ON:NOT_RDY"));
    QVERIFY(sig("Switch") < 0.5);
    QCOMPARE(int(m_sim->holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE)), 1);
    m_sim->setFaults(0, 0);
    QVERIFY(untilAllAnswer());
    QCOMPARE(int(m_sim->holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE)), 0);
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 50));
}

// While a board is lost the group's current and, with the switch open, the
// magnet's current are unknown, never the value of the moment of loss; a
// ramp to zero is refused and HOLD holds the boards that answer.
void tst_MagnetFailures::readingsWhileBoardLost()
{
    openSwitch();
    const double start = sig("Current");
    m_z->getSignalByName(QStringLiteral("Target rate"))->setValue(60.0, 1);  // the table's limit applies
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(3.0, 1);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    QVERIFY(until([&] { return std::fabs(sig("Current") - start) > 0.1; }, 50));
    m_sim->setFaults(2, VNPsuSimulator::FaultSilent);
    QVERIFY(until([this] { return m_supplies[2]->isNotResponding(); }, 50));
    for (int i = 0; i < 4; ++i) {
        pass();
        QVERIFY2(std::isnan(sig("Current")), qPrintable(QString::number(sig("Current"))));
        QVERIFY2(std::isnan(sig("Magnet Current")), qPrintable(QString::number(sig("Magnet Current"))));
    }
    QVERIFY(m_z->getStatusWord() & VNMagnetGroup::MAGNET_STATUS_SLAVE_FAILURE);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:NOT_RDY"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:HOLD"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:NOT_RDY"));
    pass();
    pass();
    const double held = boardCurrent(0);
    for (int i = 0; i < 4; ++i)
        pass();
    QVERIFY(std::fabs(boardCurrent(0) - held) < 1e-3);
    m_sim->setFaults(2, 0);
    QVERIFY(untilAllAnswer([this] { return std::isfinite(sig("Current")); }));
    QVERIFY(until([this] { return std::isfinite(sig("Magnet Current")); }, 5));
    QVERIFY(std::fabs(sig("Magnet Current") - sig("Current")) < 0.05);
    // Back to zero with the switch closed for the tests after this one.
    m_z->rampToZero();
    QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 && m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                  200));
    m_z->setHeater(false);
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 50));
}

// The switch heater's board lost with the switch open at 3 A (1 A a board):
// SWHT:OFF answers NOT_RDY, and the board is lost for longer than the off
// time. The switch's wait starts when the board has taken the heater-off:
// until the off time has passed from then RTOS answers NOT_RDY and a ramp to
// zero, taken, waits with the leads standing; the magnet keeps each board's
// share once the leads ramp down.
void tst_MagnetFailures::switchWaitFromBoardsReturn()
{
    // Each board's switch closes a second of wall time after its heater
    // goes off (a model minute a second here).
    for (int b = 0; b < 3; ++b)
        QVERIFY(m_sim->setMagnet(b, 2.0, 0, 60000));
    openSwitchAt(3.0);
    if (QTest::currentTestFailed())
        return;
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("5000"));
    holdClock();
    m_sim->setFaults(0, VNPsuSimulator::FaultSilent);
    QVERIFY(until([this] { return m_supplies[0]->isNotResponding(); }, 50));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:NOT_RDY"));
    pass();
    advanceClock(6000);
    m_sim->setFaults(0, 0);
    QVERIFY(until([this] { return allAnswer() && m_sim->holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE) == 0 &&
                                  sig("Switch State") < 0.5; }, 50));
    pass();
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:SIG:SWHT"), QStringLiteral("STAT:DEV:GRPZ:PSU:SIG:SWHT:OFF"));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:NOT_RDY"));
    m_sim->takeWrites();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID"));
    advanceClock(4900);
    for (int i = 0; i < 4; ++i)
        pass();
    QVERIFY(m_z->switchNotReady());
    QCOMPARE(m_z->getState(), int(VNMagnetGroup::ST_ZERO_REQ));
    QVERIFY(std::fabs(sig("Current") - 3.0) < 0.05);
    for (const VNPsuSimulator::Write& w : m_sim->takeWrites())
        QVERIFY2(!(w.reg == MPS_REG_HOLD_MODE && w.value == MPS_MODE_RAMP),
                 qPrintable(QStringLiteral("ramp mode written to board %1").arg(w.address)));
    // The boards' switches have closed (a second after the heater-off).
    QVERIFY(until([this] { return !m_sim->switchOpen(0) && !m_sim->switchOpen(1) && !m_sim->switchOpen(2); }, 100));
    advanceClock(200);
    QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 && m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                  400));
    for (int b = 0; b < 3; ++b)
        QVERIFY2(std::fabs(m_sim->magnetCurrent(b) - 1.0) < 0.01,
                 qPrintable(QStringLiteral("board %1: %2 A").arg(b + 1).arg(m_sim->magnetCurrent(b))));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:SIG:PCUR"), QStringLiteral("STAT:DEV:GRPZ:PSU:SIG:PCUR:3.0000A"));
    magnetToZero();
}

// A board's output moves on its own (an outside tool) while the switch
// closes: what the magnet kept cannot be told. PCUR is no plain number and
// an alarm says so until the switch is opened again; RTOF, whose target it
// is, answers NOT_RDY meanwhile.
void tst_MagnetFailures::leadsMoveUnderMovingSwitch()
{
    AlarmLog alarms;
    openSwitchAt(3.0);
    if (QTest::currentTestFailed())
        return;
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("5000"));
    holdClock();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 50));
    m_sim->setHolding(2, MPS_REG_HOLD_TGT_MAG_CURRENT, 0);
    m_sim->setHolding(2, MPS_REG_HOLD_TGT_MAG_CURRENT + 1, 0);
    m_sim->setHolding(2, MPS_REG_HOLD_MODE, MPS_MODE_RAMP);
    QVERIFY(until([this] { return sig("Current") < 2.8; }, 100));
    pass();
    QVERIFY2(std::isnan(sig("Magnet Current")), qPrintable(QString::number(sig("Magnet Current"))));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:SIG:PCUR"), QStringLiteral("STAT:DEV:GRPZ:PSU:SIG:PCUR:nanA"));
    QVERIFY2(alarms.raised().contains(QStringLiteral("GRPZ: Persistent current unknown")),
             qPrintable(alarms.raised().join(QLatin1Char('|'))));
    // So says the group file, which a start reads back: never the older 3 A.
    const QString stored = m_dir->read(QStringLiteral("magcfg_tables/Z axis"));
    QVERIFY2(stored.contains(QStringLiteral("\nMagnet Current=nan")), qPrintable(stored));
    // Still unknown once the switch has settled.
    advanceClock(6000);
    pass();
    QVERIFY(std::isnan(sig("Magnet Current")));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOF:NOT_RDY"));
    // Opening the switch makes it the leads' current again.
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHN:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHN:ON:VALID"));
    QVERIFY(until([this] { return sig("Switch State") > 0.5; }, 50));
    pass();
    QVERIFY(std::fabs(sig("Magnet Current") - sig("Current")) < 0.05);
    QVERIFY(!alarms.raised().contains(QStringLiteral("GRPZ: Persistent current unknown")));
    magnetToZero();
}

void tst_MagnetFailures::boardAtDefaultAddress_data()
{
    QTest::addColumn<bool>("secondLost");  // board 2 silent meanwhile
    QTest::addColumn<bool>("stranger");    // board 3 comes back with a serial no board had
    QTest::newRow("board 3 restarted while board 2 is lost") << true << false;
    QTest::newRow("a board that is none of them") << false << true;
}

// A board power-cycled (at 127 with its defaults) is given an address only
// when it is that address's board, told by its serial number: board 3 gets
// 3 back, even when board 2 is the one looked for; a board that is none of
// them stays at 127 and the lost supply's alarm names it. Two boards never
// share an address, and no board's calibration or serial registers are
// written.
void tst_MagnetFailures::boardAtDefaultAddress()
{
    QFETCH(bool, secondLost);
    QFETCH(bool, stranger);
    AlarmLog alarms;
    const quint32 serial = boardSerial(2);
    m_sim->takeWrites();
    if (secondLost) {
        m_sim->setFaults(1, VNPsuSimulator::FaultSilent);
        QVERIFY(until([this] { return m_supplies[1]->isNotResponding(); }, 50));
    }
    m_sim->powerCycleBoard(2);
    const QString strayAlarm = QStringLiteral("PSU.M3: Board at address 127 (serial 19088743) is not this board - left there");
    if (stranger) {
        setBoardSerial(2, 0x01234567u);
        QVERIFY(until([&] { return alarms.raised().contains(strayAlarm); }, 100));
        for (int i = 0; i < 4; ++i)
            pass();
        QCOMPARE(m_sim->address(2), 127);
        for (const VNPsuSimulator::Write& w : m_sim->writes())
            QVERIFY2(w.address != 127, qPrintable(QStringLiteral("register %1 written at 127").arg(w.reg)));
        setBoardSerial(2, serial);
    }
    for (int i = 0; i < 8; ++i) {
        pass();
        QVERIFY(m_sim->address(2) != 2);
    }
    m_sim->setFaults(1, 0);
    QVERIFY(until([this] { return allAnswer(); }, 100));
    QCOMPARE(m_sim->address(0), 1);
    QCOMPARE(m_sim->address(1), 2);
    QCOMPARE(m_sim->address(2), 3);
    QVERIFY(!alarms.raised().contains(strayAlarm));
    for (const VNPsuSimulator::Write& w : m_sim->takeWrites())
        QVERIFY2(w.reg < MPS_REG_HOLD_CAL_TIME || w.reg > MPS_REG_HOLD_CAL_START,
                 qPrintable(QStringLiteral("register %1 written at %2").arg(w.reg).arg(w.address)));
    // Board 3 holds its settings again, and its serial as it was.
    QCOMPARE(int(m_sim->holding(2, MPS_REG_HOLD_VOLTAGE_DAMP)), 9934);
    QCOMPARE(int(m_sim->holding(2, MPS_REG_HOLD_CROWBAR)), int(PSU_RELAY_OPEN));
    QCOMPARE(boardSerial(2), serial);
}

void tst_MagnetFailures::heaterWords_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("before");  // the demand before the command
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("after");
    QTest::newRow("SWHT ON") << "SWHT" << "ON" << false << "VALID" << true;
    QTest::newRow("SWHT OFF") << "SWHT" << "OFF" << true << "VALID" << false;
    QTest::newRow("SWHT 1") << "SWHT" << "1" << false << "INVALID" << false;
    QTest::newRow("SWHT =ON") << "SWHT" << "=ON" << false << "INVALID" << false;
    QTest::newRow("SWHN ON") << "SWHN" << "ON" << false << "VALID" << true;
    QTest::newRow("SWHN 1") << "SWHN" << "1" << false << "VALID" << true;
    QTest::newRow("SWHN =1") << "SWHN" << "=1" << false << "VALID" << true;
    QTest::newRow("SWHN 0") << "SWHN" << "0" << true << "VALID" << false;
    QTest::newRow("SWHN =OFF") << "SWHN" << "=OFF" << true << "VALID" << false;
    QTest::newRow("SWHN 2") << "SWHN" << "2" << false << "INVALID" << false;
    QTest::newRow("SWHN 0.7") << "SWHN" << "0.7" << false << "INVALID" << false;
    QTest::newRow("SWHN 1e9") << "SWHN" << "1e9" << false << "INVALID" << false;
    QTest::newRow("SWHN -1") << "SWHN" << "-1" << true << "INVALID" << true;
    QTest::newRow("SWHN ~1") << "SWHN" << "~1" << false << "INVALID" << false;
    QTest::newRow("SWHN MAYBE") << "SWHN" << "MAYBE" << false << "INVALID" << false;
}

// The heater demand's words on an axis: what is taken reads back as what
// was done, in the demand and in both keys once the switch has moved.
void tst_MagnetFailures::heaterWords()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, before);
    QFETCH(QString, reply);
    QFETCH(bool, after);
    m_z->setHeater(before);
    QVERIFY(until([&] { return (sig("Switch State") > 0.5) == before && !m_z->switchNotReady(); }, 50));
    const QString path = QStringLiteral("DEV:GRPZ:PSU:SIG:");
    QCOMPARE(scpi("SET:" + path + key + ":" + value), "STAT:SET:" + path + key + ":" + value + ":" + reply);
    QCOMPARE(sig("Switch") > 0.5, after);
    QVERIFY(until([&] { return (sig("Switch State") > 0.5) == after && !m_z->switchNotReady(); }, 50));
    const QString word = after ? QStringLiteral("ON") : QStringLiteral("OFF");
    for (const char* read : {"SWHT", "SWHN"})
        QCOMPARE(scpi("READ:" + path + read), "STAT:" + path + read + ":" + word);
    QCOMPARE(int(m_sim->holding(0, MPS_REG_HOLD_SWITCH_HTR_STATE)), after ? 1 : 0);
    m_z->setHeater(false);
    QVERIFY(until([this] { return sig("Switch State") < 0.5 && !m_z->switchNotReady(); }, 50));
}

// The switch closed while the magnet ramps on it (the supplies at the
// magnet's rate): the supplies hold first, then the heater goes off; through
// the switch's off time no target, rate or ramp mode reaches a board, the
// leads stand, and the magnet keeps the current the unit shows for it.
void tst_MagnetFailures::switchOffDuringMagnetRamp()
{
    AlarmLog alarms;
    // Each board's switch closes a second of wall time after its heater
    // goes off (a model minute a second here).
    for (int b = 0; b < 3; ++b)
        QVERIFY(m_sim->setMagnet(b, 2.0, 0, 60000));
    openSwitch();
    if (QTest::currentTestFailed())
        return;
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("5000"));
    m_z->getSignalByName(QStringLiteral("Target rate"))->setValue(60.0, 1);  // the table's limit applies
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(15.0, 1);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    QVERIFY(until([this] { return sig("Current") > 0.5; }, 100));
    holdClock();
    m_sim->takeWrites();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 100));
    // Each board was told to hold before its heater went off.
    const std::vector<VNPsuSimulator::Write> first = m_sim->writes();
    for (int address = 1; address <= 3; ++address) {
        int hold = -1, heaterOff = -1;
        for (int i = 0; i < int(first.size()); ++i) {
            const VNPsuSimulator::Write& w = first[size_t(i)];
            if (w.address != address)
                continue;
            if (hold < 0 && w.reg == MPS_REG_HOLD_MODE && w.value == MPS_MODE_HOLD)
                hold = i;
            if (heaterOff < 0 && w.reg == MPS_REG_HOLD_SWITCH_HTR_STATE && w.value == 0)
                heaterOff = i;
        }
        QVERIFY2(hold >= 0 && heaterOff > hold,
                 qPrintable(QStringLiteral("board %1: hold at %2, heater off at %3").arg(address).arg(hold).arg(heaterOff)));
    }
    QList<double> held;
    for (int b = 0; b < 3; ++b)
        held << boardCurrent(b);
    // The boards' switches close; then the off time passes.
    QVERIFY(until([this] { return !m_sim->switchOpen(0) && !m_sim->switchOpen(1) && !m_sim->switchOpen(2); }, 100));
    for (int i = 0; i < 4; ++i)
        pass();
    advanceClock(5100);
    pass();
    pass();
    QVERIFY(!m_z->switchNotReady());
    for (const VNPsuSimulator::Write& w : m_sim->takeWrites()) {
        QVERIFY2(!(w.reg == MPS_REG_HOLD_MODE && w.value == MPS_MODE_RAMP),
                 qPrintable(QStringLiteral("ramp mode written to board %1").arg(w.address)));
        for (int reg : {int(MPS_REG_HOLD_TGT_MAG_CURRENT), int(MPS_REG_HOLD_RAMP_RATE)})
            QVERIFY2(w.reg != reg && w.reg != reg + 1,
                     qPrintable(QStringLiteral("register %1 written to board %2").arg(w.reg).arg(w.address)));
    }
    double magnet = 0;
    for (int b = 0; b < 3; ++b) {
        QVERIFY2(std::fabs(boardCurrent(b) - held[b]) < 1e-3,
                 qPrintable(QStringLiteral("board %1: %2 A -> %3 A").arg(b + 1).arg(held[b]).arg(boardCurrent(b))));
        magnet += m_sim->magnetCurrent(b);
    }
    QVERIFY2(std::fabs(sig("Magnet Current") - magnet) < 0.02,
             qPrintable(QStringLiteral("PCUR %1 A, the magnet %2 A").arg(sig("Magnet Current")).arg(magnet)));
    QVERIFY2(!alarms.raised().contains(QStringLiteral("GRPZ: Persistent current unknown")),
             qPrintable(alarms.raised().join(QLatin1Char('|'))));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    magnetToZero();
}

// An update of board 2 whose record its boot loader refuses leaves the
// board there: from then on, as while it was updated, it counts as lost
// until it answers as itself - its readings are missing, a ramp or a heater
// demand answers NOT_RDY, and an alarm names it. Restarted into its
// firmware, it answers again and takes what it missed.
void tst_MagnetFailures::boardLeftInBootLoader()
{
    AlarmLog alarms;
    const QByteArray file = vntest::srecord(0, "magnet 9.99") + vntest::srecord(1, QByteArray(16, '\x01')) +
                            vntest::srecord(1, QByteArray(16, '\x02')) + vntest::srecord(1, QByteArray(16, '\x03')) +
                            vntest::srecord(9, {});
    QVERIFY(m_dir->write(QStringLiteral("psu.a43"), file));
    m_sim->setFaults(1, VNPsuSimulator::FaultRefusesRecord);
    m_sim->setRefusedRecord(1, 2);
    VNFirmwareUpdater* updater = VNFirmwareUpdater::getInstance();
    VNFirmwareUpdater::ms_stepMs = 20;
    VNFirmwareUpdater::ms_paceMs = 0;
    // Asked while the records go out, the board already in its boot loader.
    QString duringUpdate;
    const auto watch = connect(updater, &VNFirmwareUpdater::onStatusChange, this, [&](const QString& text) {
        if (duringUpdate.isEmpty() && text.endsWith(QLatin1String("Writing data to memory ")))
            duringUpdate = scpi("SET:DEV:GRPZ:PSU:ACTN:RTOZ");
    });
    const bool updated = updater->updateBoardFirmware(nullptr, QStringLiteral("PSU.M2"), m_dir->filePath("psu.a43"), false);
    disconnect(watch);
    VNFirmwareUpdater::ms_stepMs = 500;
    VNFirmwareUpdater::ms_paceMs = 50;
    QVERIFY(!updated);
    QCOMPARE(duringUpdate, QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:NOT_RDY"));
    QCOMPARE(m_sim->address(1), 83);
    for (int i = 0; i < 3; ++i)
        pass();
    QVERIFY(!m_supplies[1]->isReachable());
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:NOT_RDY"));
    QCOMPARE(scpi("READ:DEV:PSU.M2:PSU:SIG:CURR"), QStringLiteral("STAT:DEV:PSU.M2:PSU:SIG:CURR:nanA"));
    const QString named = QStringLiteral("PSU.M2: Stays in its boot loader");
    QVERIFY(until([&] { return alarms.raised().contains(named); }, 5));
    for (int i = 0; i < 4; ++i)
        pass();
    QCOMPARE(m_sim->address(1), 83);
    QCOMPARE(int(m_sim->holding(1, MPS_REG_HOLD_SWITCH_HTR_STATE)), 0);
    // Its boot loader gives up and starts the firmware (at 127).
    m_sim->setFaults(1, 0);
    m_sim->restartBoard(1);
    QVERIFY(untilAllAnswer());
    QCOMPARE(m_sim->address(1), 2);
    QVERIFY(until([&] { return !alarms.raised().contains(named); }, 5));
    QCOMPARE(int(m_sim->holding(1, MPS_REG_HOLD_SWITCH_HTR_STATE)), 0);
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 50));
}

// A board power-cycled with the switch open at 3 A (1 A a board) comes back
// at its address with its settings, but its output starts again from zero
// while its partners carry 1 A: an alarm names it until the user holds or
// ramps the group again.
void tst_MagnetFailures::powerCycleUnderCurrent()
{
    AlarmLog alarms;
    openSwitchAt(3.0);
    if (QTest::currentTestFailed())
        return;
    m_sim->powerCycleBoard(1);
    QCOMPARE(m_sim->address(1), 127);
    QVERIFY(untilAllAnswer([this] { return m_sim->address(1) == 2 && std::isfinite(m_supplies[1]->getCurrent()); }));
    // Read again at its address: its output starts from nothing.
    QVERIFY(until([this] { return std::fabs(m_supplies[1]->getCurrent()) < 0.05; }, 20));
    const QString named = QStringLiteral("PSU.M2: Output reset by a restart");
    QVERIFY2(until([&] { return alarms.raised().contains(named); }, 5), qPrintable(alarms.raised().join(QLatin1Char('|'))));
    for (int i = 0; i < 4; ++i)
        pass();
    QVERIFY(alarms.raised().contains(named));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:HOLD"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:VALID"));
    pass();
    QVERIFY(!alarms.raised().contains(named));
    magnetToZero();
}

// A quench while the switch closes (its off time, the magnet still on the
// leads): what the magnet carried is lost from view as the leads fall, yet
// the alarm records the peak, and once the quench clears the magnet is known
// to carry nothing.
void tst_MagnetFailures::quenchInSwitchOffTime()
{
    AlarmLog alarms;
    // The boards' switches close 10 model minutes after the heater goes off.
    for (int b = 0; b < 3; ++b)
        QVERIFY(m_sim->setMagnet(b, 2.0, 0, 600000));
    openSwitchAt(3.0);
    if (QTest::currentTestFailed())
        return;
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("5000"));
    holdClock();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 50));
    m_sim->injectQuench(0, true);
    QVERIFY(until([this] { return m_z->isQuenchLatched(); }, 50));
    const QRegularExpression quenched(QStringLiteral("^GRPZ: Quenched: (.*)$"));
    QString text;
    for (const QString& a : alarms.raised())
        if (quenched.match(a).hasMatch())
            text = quenched.match(a).captured(1);
    QVERIFY2(std::fabs(text.toDouble() - 3.0) < 0.06, qPrintable(alarms.raised().join(QLatin1Char('|'))));
    m_sim->injectQuench(0, false);
    QVERIFY(untilAllAnswer([this] { return !m_z->isQuenchActive(); }));
    pass();
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:SIG:PCUR"), QStringLiteral("STAT:DEV:GRPZ:PSU:SIG:PCUR:0.0000A"));
    QVERIFY2(!alarms.raised().contains(QStringLiteral("GRPZ: Persistent current unknown")),
             qPrintable(alarms.raised().join(QLatin1Char('|'))));
    const QString stored = m_dir->read(QStringLiteral("magcfg_tables/Z axis"));
    QVERIFY2(stored.contains(QStringLiteral("\nMagnet Current=0.0000A")), qPrintable(stored));
    releaseClock();
    m_z->setHold();
    for (int b = 0; b < 3; ++b)
        QVERIFY(m_sim->setMagnet(b, 2.0, 0, 0));
    magnetToZero();
}

void tst_MagnetFailures::updateRefusedWhileEnergised_data()
{
    QTest::addColumn<double>("amperes");  // the leads' current with the switch open; NaN: switch closed
    QTest::newRow("switch open at zero") << 0.0;
    QTest::newRow("leads at 3 A, switch open") << 3.0;
    QTest::newRow("persistent at 3 A, leads at zero") << std::nan("");
}

// The unit's passes stand still during a board update, quench handling
// with them: an update is refused while a magnet needs it, saying why, and
// nothing reaches the board.
void tst_MagnetFailures::updateRefusedWhileEnergised()
{
    QFETCH(double, amperes);
    if (std::isnan(amperes))
        persistentAt(3.0);
    else
        openSwitchAt(amperes);
    if (QTest::currentTestFailed())
        return;
    const QByteArray file = vntest::srecord(0, "magnet 9.99") + vntest::srecord(1, QByteArray(16, '\x01')) +
                            vntest::srecord(9, {});
    QVERIFY(m_dir->write(QStringLiteral("psu.a43"), file));
    const size_t records = m_sim->records(1).size();
    VNFirmwareUpdater* updater = VNFirmwareUpdater::getInstance();
    QStringList texts;
    const auto watch = connect(updater, &VNFirmwareUpdater::onStatusChange, this,
                               [&](const QString& text) { texts << text; });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Update of PSU.M2 refused: GRPZ: the ")));
    const bool updated = updater->updateBoardFirmware(nullptr, QStringLiteral("PSU.M2"), m_dir->filePath("psu.a43"), false);
    disconnect(watch);
    QVERIFY(!updated);
    QVERIFY(!updater->wrongFile());
    QVERIFY2(!texts.isEmpty() && texts.last().startsWith(QStringLiteral("PSU.M2: Update refused: GRPZ: the ")),
             qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(m_sim->records(1).size(), records);
    QCOMPARE(m_sim->address(1), 2);
    QVERIFY(m_supplies[1]->isReachable());
    magnetToZero();
}

// With the switch open and a ramp rate of 0 asked for, a ramp would never
// arrive: it counts as a hold, and the leads stay where they are.
void tst_MagnetFailures::zeroRateCountsAsHold()
{
    openSwitch();
    if (QTest::currentTestFailed())
        return;
    m_z->getSignalByName(QStringLiteral("Target rate"))->setValue(0.0, 1);
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(1.0, 1);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    QVERIFY(until([this] { return scpi("READ:DEV:GRPZ:PSU:ACTN") == QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:HOLD") &&
                                  m_z->getState() == VNMagnetGroup::ST_HOLDING; }, 20));
    QVERIFY(std::fabs(sig("Current")) < 0.05);
    m_z->getSignalByName(QStringLiteral("Target rate"))->setValue(60.0, 1);
    magnetToZero();
}

void tst_MagnetFailures::heaterSupplyNameChecked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("screen");  // set as the configuration screen sets it, else over SCPI
    QTest::addColumn<QString>("reply");
    QTest::newRow("no such device") << "BOGUS" << false << "INVALID";
    QTest::newRow("a supply's name in the wrong case") << "psu.m1" << false << "INVALID";
    QTest::newRow("the group itself") << "GRPZ" << false << "INVALID";
    QTest::newRow("another supply of the group") << "PSU.M2" << false << "VALID";
    QTest::newRow("none, from the screen") << "None" << true << QString();
}

// The switch heater's supply named with the magnet persistent at 3 A: a name
// that is no supply of the unit is refused and changes nothing; none that
// is taken (another supply, or none at all from the screen) switches a
// heater on: every switch stays closed and the magnets keep their current.
void tst_MagnetFailures::heaterSupplyNameChecked()
{
    QFETCH(QString, name);
    QFETCH(bool, screen);
    QFETCH(QString, reply);
    persistentAt(3.0);
    if (QTest::currentTestFailed())
        return;
    const QString persistent = scpi("READ:DEV:GRPZ:PSU:SIG:PCUR");
    if (screen) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no switch heater any more")));
        QVERIFY(m_z->setAttribute(QStringLiteral("heater_psu"), name, false) >= 0);
    } else {
        if (reply == QLatin1String("INVALID"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("switch heater supply .* refused")));
        // An engineer's setting.
        m_api->setUserLevel(ENG);
        auto level = qScopeGuard([this] { m_api->setUserLevel(NORM); });
        QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SWPR:" + name), "STAT:SET:DEV:GRPZ:PSU:SWPR:" + name + ":" + reply);
        QCOMPARE(m_z->getAttributes()->value(QStringLiteral("heater_psu")),
                 reply == QLatin1String("VALID") ? name : QStringLiteral("PSU.M1"));
    }
    for (int i = 0; i < 10; ++i) {
        pass();
        for (int b = 0; b < 3; ++b) {
            QCOMPARE(int(m_sim->holding(b, MPS_REG_HOLD_SWITCH_HTR_STATE)), 0);
            QVERIFY(!m_sim->switchOpen(b));
        }
    }
    QVERIFY(sig("Switch") < 0.5);
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:SIG:PCUR"), persistent);
    for (int b = 0; b < 3; ++b)
        QVERIFY2(std::fabs(m_sim->magnetCurrent(b) - 1.0) < 0.02, qPrintable(QString::number(m_sim->magnetCurrent(b))));
    QVERIFY(m_z->setAttribute(QStringLiteral("heater_psu"), QStringLiteral("PSU.M1"), false) >= 0);
    QVERIFY(m_z->hasSwitchHeater());
    magnetToZero();
}

// Either switch-heater demand asked for while the leads ramp away from the
// magnet's current is refused as not ready (HOLD first), never taken
// without effect: the demand stays off and the ramp goes on.
void tst_MagnetFailures::heaterDemandsUnderLeadRamp()
{
    QVERIFY(until([this] { return sig("Switch State") < 0.5 && !m_z->switchNotReady(); }, 50));
    m_z->getSignalByName(QStringLiteral("SetPoint"))->setValue(6.0, 1);
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:ACTN:RTOS"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    QVERIFY(until([this] { return std::fabs(sig("Current") - sig("Magnet Current")) > 0.3; }, 100));
    const QString path = QStringLiteral("SET:DEV:GRPZ:PSU:SIG:");
    for (const char* demand : {"SWHT:ON", "SWHN:ON", "SWHN:1", "SWHN:=1"})
        QCOMPARE(scpi(path + QLatin1String(demand)), "STAT:" + path + QLatin1String(demand) + ":NOT_RDY");
    pass();
    QVERIFY(sig("Switch") < 0.5);
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:SIG:SWHN"), QStringLiteral("STAT:DEV:GRPZ:PSU:SIG:SWHN:OFF"));
    QCOMPARE(scpi("READ:DEV:GRPZ:PSU:ACTN"), QStringLiteral("STAT:DEV:GRPZ:PSU:ACTN:RTOS"));
    for (int b = 0; b < 3; ++b)
        QCOMPARE(int(m_sim->holding(b, MPS_REG_HOLD_SWITCH_HTR_STATE)), 0);
    m_z->rampToZero();
    QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05 && m_z->getState() == VNMagnetGroup::ST_HOLDING; },
                  200));
}

// The persistent current becomes unknown (the leads moved while the switch
// closed) when the group's file cannot be written: an alarm says the state
// is not saved, and a switch demand, which would rely on the file too, is
// refused. Once the file can be written again it is, saying unknown, and
// the alarm goes.
void tst_MagnetFailures::unknownCurrentNotRecorded()
{
    AlarmLog alarms;
    openSwitchAt(3.0);
    if (QTest::currentTestFailed())
        return;
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("5000"));
    holdClock();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
    QVERIFY(until([this] { return sig("Switch State") < 0.5; }, 50));
    // The file's place taken by a folder: no write can replace it.
    const QString name = QStringLiteral("magcfg_tables/Z axis");
    const QString kept = m_dir->read(name);
    QVERIFY(QFile::remove(m_dir->filePath(name)));
    QVERIFY(m_dir->write(name + QStringLiteral("/in the way"), QByteArray("x")));
    auto restore = qScopeGuard([&] {
        QDir(m_dir->filePath(name)).removeRecursively();
        m_dir->write(name, kept);
    });
    m_sim->setHolding(2, MPS_REG_HOLD_TGT_MAG_CURRENT, 0);
    m_sim->setHolding(2, MPS_REG_HOLD_TGT_MAG_CURRENT + 1, 0);
    m_sim->setHolding(2, MPS_REG_HOLD_MODE, MPS_MODE_RAMP);
    QVERIFY(until([this] { return sig("Current") < 2.8; }, 100));
    pass();
    QVERIFY(std::isnan(sig("Magnet Current")));
    QVERIFY2(alarms.raised().contains(QStringLiteral("GRPZ: Magnet state not saved")),
             qPrintable(alarms.raised().join(QLatin1Char('|'))));
    advanceClock(6000);
    pass();
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHN:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHN:ON:NOT_RDY"));
    QVERIFY(sig("Switch") < 0.5);
    QVERIFY(alarms.raised().contains(QStringLiteral("GRPZ: Magnet state not saved")));

    restore.dismiss();
    QVERIFY(QDir(m_dir->filePath(name)).removeRecursively());
    QVERIFY(m_dir->write(name, kept));
    advanceClock(3000);
    pass();
    QVERIFY2(!alarms.raised().contains(QStringLiteral("GRPZ: Magnet state not saved")),
             qPrintable(alarms.raised().join(QLatin1Char('|'))));
    const QString stored = m_dir->read(name);
    QVERIFY2(stored.contains(QStringLiteral("\nMagnet Current=nan")), qPrintable(stored));
    QCOMPARE(scpi("SET:DEV:GRPZ:PSU:SIG:SWHN:ON"), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:SIG:SWHN:ON:VALID"));
    QVERIFY(until([this] { return sig("Switch State") > 0.5; }, 50));
    magnetToZero();
}

VN_TEST(tst_MagnetFailures)
#include "tst_MagnetFailures.moc"
