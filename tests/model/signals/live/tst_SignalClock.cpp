// Signal clock: model time with and without "-warp", timed sampling,
// elapsed-time profiles, slewing, deferred set points, "->" sequences, the
// signal factory's tick and simulation, the class lock of the tick, and
// readings taken from another thread while the clock writes.
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNSignalFactory.h"

#include <QDateTime>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace VNModel;
using flowtest::FlowSignal;
using flowtest::RecordingHal;
using flowtest::WarpGuard;

namespace {

// A sequence step that holds the sequence (yields NaN) until it is opened,
// as "wait" does while its condition is false.
class GateTerm : public VNAdvancedTerm
{
public:
    explicit GateTerm(VNAbstractSignal* owner) : VNAdvancedTerm(owner) {}
    double value(double acc, double x) override
    {
        ++reached;
        if (!open)
            return VNNaN;
        return VNAdvancedTerm::value(acc, x);
    }
    bool open = false;
    int reached = 0;
};

// A timed signal without hardware: its equation "x" reads the elapsed time.
std::unique_ptr<FlowSignal> elapsedSignal(const QString& name, int interval)
{
    auto signal = std::make_unique<FlowSignal>(name);
    signal->setEquation(QStringLiteral("x"));
    signal->setInterval(interval);
    signal->updateActive(1);
    return signal;
}

} // namespace

class tst_SignalClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void warpAdvancesModelTime();
    void factoryTickRunsSignalClock();
    void modelTimeWithoutWarp();
    void timedSamplingEveryFifthTick();
    void missedSamplesNotRepeated();
    void elapsedProfileStopsItself();
    void slewLandsOnTarget_data();
    void slewLandsOnTarget();
    void slewWithinReachAppliesAtOnce();
    void slewWaitsForInterval();
    void slewRateRemoved();
    void slewNeverMovesAwayWithoutWarp();
    void deferredSetPointPublishedAtNextTick();
    void sequenceSteps();
    void isNotSequence_data();
    void isNotSequence();
    void withdrawnTimerSkippedInTick();
    void tickWaitsForClassLock();
    void simulateRunsClockWork();
    void heldClockMovesByExactSteps();
    void readingFromAnotherThreadDuringTicks();
};

void tst_SignalClock::initTestCase()
{
    QVERIFY(VNSignalFactory::getInstance());
}

void tst_SignalClock::warpAdvancesModelTime()
{
    WarpGuard warp;
    const qint64 t0 = VNAbstractSignal::getCurrentMSecs();
    const QDateTime d0 = VNAbstractSignal::getCurrentTimeStamp();
    VNAbstractSignal::timeScan();
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0 + 200);
    QCOMPARE(d0.msecsTo(VNAbstractSignal::getCurrentTimeStamp()), qint64(200));

    WarpGuard fast(50);
    VNAbstractSignal::timeScan();
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0 + 700);
}

void tst_SignalClock::factoryTickRunsSignalClock()
{
    WarpGuard warp;
    const qint64 t0 = VNAbstractSignal::getCurrentMSecs();
    VNSignalFactory::getInstance()->timeScan();
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0 + 200);
}

// Without warp the reads follow the system clock in ms and the tick carries
// whole seconds.
void tst_SignalClock::modelTimeWithoutWarp()
{
    const bool warp = s_warp;
    s_warp = false;
    const qint64 a = VNAbstractSignal::getCurrentMSecs();
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    const qint64 b = VNAbstractSignal::getCurrentMSecs();
    QVERIFY(b >= a);
    QVERIFY(std::abs(wall - a) < 1000);

    VNAbstractSignal::timeScan();
    auto signal = elapsedSignal(QStringLiteral("clockA.Timed"), 250);
    QCOMPARE(signal->getNextRefresh() % 1000, qint64(250));
    QVERIFY(signal->getNextRefresh() <= VNAbstractSignal::getCurrentMSecs() + 250);
    s_warp = warp;
}

// A 1000 ms signal read from its HAL on the default warp: every fifth tick,
// with the elapsed time growing by the interval per sample.
void tst_SignalClock::timedSamplingEveryFifthTick()
{
    WarpGuard warp;
    RecordingHal hal;
    FlowSignal signal(QStringLiteral("clockB.Reading"), &hal, VF_READ | VF_FLOAT);
    signal.setReadCommand(QStringLiteral("t"));
    QVERIFY(signal.setEquation(QStringLiteral("x")) > 0);
    signal.setInterval(1000);
    QVERIFY(signal.isTimer());
    signal.updateActive(1);
    QCOMPARE(signal.getNextRefresh(), VNAbstractSignal::getCurrentMSecs() + 1000);

    QList<int> sampledAt;
    for (int tick = 1; tick <= 20; ++tick) {
        hal.readings.insert(QStringLiteral("t"), tick);
        const int reads = hal.reads;
        VNAbstractSignal::timeScan();
        if (hal.reads != reads) {
            sampledAt << tick;
            QCOMPARE(signal.getValue(), double(tick));
            QCOMPARE(signal.getElapsed(), 1000 * sampledAt.size());
        }
    }
    QCOMPARE(sampledAt, (QList<int>{5, 10, 15, 20}));

    // Inactive: not sampled, not scheduled.
    signal.Stop(false);
    QCOMPARE(signal.getNextRefresh(), qint64(0));
    const int reads = hal.reads;
    for (int tick = 0; tick < 10; ++tick)
        VNAbstractSignal::timeScan();
    QCOMPARE(hal.reads, reads);

    // A NaN reading is dropped.
    hal.readings.insert(QStringLiteral("t"), VNNaN);
    signal.Continue();
    for (int tick = 0; tick < 10; ++tick)
        VNAbstractSignal::timeScan();
    QCOMPARE(signal.getValue(), 20.0);
}

// The 250 ms signal of a clock that moves in whole seconds: one sample per
// second, the elapsed time growing by 250 each time.
void tst_SignalClock::missedSamplesNotRepeated()
{
    auto signal = elapsedSignal(QStringLiteral("clockC.Elapsed"), 250);
    const qint64 start = signal->getNextRefresh();
    for (int second = 0; second < 4; ++second) {
        signal->refresh(start + 1000 * second);
        QCOMPARE(signal->getElapsed(), 250 * (second + 1));
        QCOMPARE(signal->getValue(), 250.0 * (second + 1));
        QCOMPARE(signal->getNextRefresh(), start + 1000 * second + 250);
    }
    // Before it is due nothing happens.
    signal->refresh(start + 3000 + 100);
    QCOMPARE(signal->getElapsed(), 1000);
}

// An elapsed-time profile through its table stops itself after the last
// reference, with its elapsed time back at 0, and starts over when continued.
void tst_SignalClock::elapsedProfileStopsItself()
{
    WarpGuard warp;
    FlowSignal signal(QStringLiteral("clockD.Profile"));
    QVERIFY(signal.setEquation(QStringLiteral("x")) > 0);
    auto* table = new VNProfile(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    table->insertSample(0, 0);
    table->insertSample(10, 1000);
    signal.setCalibration(table);
    signal.setTimeDriven(true);
    signal.setInterval(200);
    signal.updateActive(1);

    QList<double> values;
    int ticks = 0;
    while (signal.isActive() && ticks < 20) {
        VNAbstractSignal::timeScan();
        ++ticks;
        values << signal.getValue();
    }
    QVERIFY(!signal.isActive());
    QCOMPARE(ticks, 6);
    QCOMPARE(values.mid(0, 5), (QList<double>{2, 4, 6, 8, 10}));
    QCOMPARE(signal.getElapsed(), 0);
    QVERIFY(signal.getResult() > 1000);

    QCOMPARE(signal.Continue(), 1);
    VNAbstractSignal::timeScan();
    QCOMPARE(signal.getElapsed(), 200);
    QCOMPARE(signal.getValue(), 2.0);
}

// A set point out of reach moves one step per tick (rate x 0.2 s), only
// toward the target, and lands exactly on it.
void tst_SignalClock::slewLandsOnTarget_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("target");
    QTest::addColumn<int>("ticks");

    QTest::newRow("up") << "2.5" << 0.0 << 10.0 << 20;
    QTest::newRow("down") << "2.5" << 10.0 << 0.0 << 20;
    QTest::newRow("uneven steps") << "0.7" << 1.0 << -3.3 << 31;
    QTest::newRow("negative rate is a magnitude") << "0-2.5" << 0.0 << 5.0 << 10;
}

void tst_SignalClock::slewLandsOnTarget()
{
    QFETCH(QString, rate);
    QFETCH(double, start);
    QFETCH(double, target);
    QFETCH(int, ticks);

    WarpGuard warp;
    FlowSignal signal(QStringLiteral("clockE.SP"));
    QVERIFY(signal.setSlewRate(rate, 0) > 0);
    signal.refreshValue(start);

    QCOMPARE(signal.setValue(target, 0), 1);
    QCOMPARE(signal.getValue(), start);
    QCOMPARE(signal.getSlewTarget(), target);
    QVERIFY(FlowSignal::slewing(&signal));

    const double direction = target > start ? 1 : -1;
    double previous = start;
    int count = 0;
    while (FlowSignal::slewing(&signal) && count < 100) {
        VNAbstractSignal::timeScan();
        ++count;
        const double v = signal.getValue();
        QVERIFY2((v - previous) * direction > 0, "the value moves toward the target");
        QVERIFY2((target - v) * direction > -1e-9, "the value never passes the target");
        previous = v;
    }
    QCOMPARE(count, ticks);
    QVERIFY(signal.getValue() == target);
    QVERIFY(std::isnan(signal.getSlewTarget()));
}

void tst_SignalClock::slewWithinReachAppliesAtOnce()
{
    WarpGuard warp;
    FlowSignal signal(QStringLiteral("clockF.SP"));
    QVERIFY(signal.setSlewRate(QStringLiteral("2"), 0) > 0);
    signal.refreshValue(0);
    // dt of 0 counts as 1000 ms: a step of 2.
    QCOMPARE(signal.setValue(1.5, 0), 1);
    QCOMPARE(signal.getValue(), 1.5);
    QVERIFY(!FlowSignal::slewing(&signal));
    // Flag 2 sets at once whatever the distance.
    QCOMPARE(signal.setValue(40, 2), 1);
    QCOMPARE(signal.getValue(), 40.0);
    QVERIFY(!FlowSignal::slewing(&signal));
}

// With an interval a step waits until an interval has passed since the
// last change: on the default warp one step per fifth tick.
void tst_SignalClock::slewWaitsForInterval()
{
    WarpGuard warp;
    FlowSignal signal(QStringLiteral("clockG.SP"));
    signal.setInterval(1000);
    QVERIFY(signal.setSlewRate(QStringLiteral("1"), 0) > 0);
    signal.refreshValue(0);
    QCOMPARE(signal.setValue(3, 0), 1);
    QVERIFY(FlowSignal::slewing(&signal));

    QList<int> movedAt;
    double previous = 0;
    for (int tick = 1; tick <= 15; ++tick) {
        VNAbstractSignal::timeScan();
        if (signal.getValue() != previous) {
            movedAt << tick;
            QCOMPARE(signal.getValue(), previous + 1);
            previous = signal.getValue();
        }
    }
    QCOMPARE(movedAt, (QList<int>{5, 10, 15}));
    QVERIFY(!FlowSignal::slewing(&signal));
}

void tst_SignalClock::slewRateRemoved()
{
    WarpGuard warp;
    FlowSignal signal(QStringLiteral("clockH.SP"));
    QVERIFY(signal.setSlewRate(QStringLiteral("1"), 0) > 0);
    QVERIFY(signal.getSlewRateTerm());
    QCOMPARE(signal.setSlewRate(QString(), 0), 0);
    QVERIFY(!signal.getSlewRateTerm());
    signal.refreshValue(0);
    QCOMPARE(signal.setValue(100, 0), 1);
    QCOMPARE(signal.getValue(), 100.0);
    QVERIFY(!FlowSignal::slewing(&signal));
}

// Without warp the last change carries milliseconds and the tick whole
// seconds: a tick in the same second must not step (backwards), the next
// second steps forward by one second's worth.
void tst_SignalClock::slewNeverMovesAwayWithoutWarp()
{
    const bool warp = s_warp;
    s_warp = false;
    FlowSignal signal(QStringLiteral("clockI.SP"));
    QVERIFY(signal.setSlewRate(QStringLiteral("1"), 0) > 0);
    signal.refreshValue(0);
    QCOMPARE(signal.setValue(5, 0), 1);
    QVERIFY(FlowSignal::slewing(&signal));
    const qint64 second = qint64(std::floor(signal.getLastSampleTime() / 1000.0)) * 1000;

    signal.calculateSlew(second);
    QCOMPARE(signal.getValue(), 0.0);
    signal.calculateSlew(second + 1000);
    QCOMPARE(signal.getValue(), 1.0);
    s_warp = warp;
}

// Flag 4: stored at once without publishing (the signal stays changing and
// refuses other set points), published by the next tick.
void tst_SignalClock::deferredSetPointPublishedAtNextTick()
{
    WarpGuard warp;
    FlowSignal signal(QStringLiteral("clockJ.Src"));
    FlowSignal dependent(QStringLiteral("clockJ.Copy"));
    QVERIFY(dependent.setEquation(QStringLiteral("clockJ.Src")) > 0);
    signal.refreshValue(1);
    QSignalSpy published(&signal, SIGNAL(newScaledReading(double)));

    QCOMPARE(signal.setValue(3, 4), 1);
    QCOMPARE(signal.getValue(), 3.0);
    QVERIFY(signal.isChanging());
    QCOMPARE(published.count(), 0);
    QCOMPARE(dependent.getValue(), 1.0);
    QCOMPARE(signal.setValue(8, 0), 0);

    VNAbstractSignal::timeScan();
    QCOMPARE(published.count(), 1);
    QCOMPARE(dependent.getValue(), 3.0);
    QVERIFY(!signal.isChanging());
    QVERIFY(!FlowSignal::slewing(&signal));

    // A set point equal to the value clears the mark at once.
    QCOMPARE(signal.setValue(3, 4), 1);
    QVERIFY(!signal.isChanging());
    VNAbstractSignal::timeScan();
}

// "-> Target := 5 -> (held) 7 -> Target := 10": each evaluation starts at the current
// step; the first sets the target and stops at the held step, the end of the chain
// stops the signal and goes back to the first step. On the clock, as a timed
// signal.
void tst_SignalClock::sequenceSteps()
{
    WarpGuard warp;
    FlowSignal target(QStringLiteral("clockK.Target"));
    FlowSignal sequence(QStringLiteral("clockK.Seq"));

    auto* first = new VNAdvancedTerm(&sequence);
    QVERIFY(first->Decode(QStringLiteral("->clockK.Target:=5"), 0) > 0);
    auto* gate = new GateTerm(&sequence);
    QVERIFY(gate->Decode(QStringLiteral("->7"), 0) > 0);
    auto* last = new VNAdvancedTerm(&sequence);
    QVERIFY(last->Decode(QStringLiteral("->clockK.Target:=10"), 0) > 0);
    first->attach(gate);
    gate->attach(last);
    sequence.takeEquation(first);
    QVERIFY(!sequence.isNotSequence());
    QVERIFY(sequence.contains(gate));
    QVERIFY(sequence.contains(last));

    sequence.setInterval(200);
    sequence.updateActive(1);

    VNAbstractSignal::timeScan();
    QCOMPARE(target.getValue(), 5.0);
    QCOMPARE(sequence.getSequenceStep(), static_cast<VNBasicTerm*>(gate));
    QCOMPARE(gate->reached, 1);

    VNAbstractSignal::timeScan(); // still held: the evaluation starts at the gate
    QCOMPARE(gate->reached, 2);
    QCOMPARE(target.getValue(), 5.0);

    gate->open = true;
    target.refreshValue(0);
    VNAbstractSignal::timeScan();
    QCOMPARE(target.getValue(), 10.0);
    QVERIFY(!sequence.isActive());
    QCOMPARE(sequence.getSequenceStep(), static_cast<VNBasicTerm*>(first));

    // Stopped: the clock leaves it alone.
    VNAbstractSignal::timeScan();
    QCOMPARE(gate->reached, 3);
}

void tst_SignalClock::isNotSequence_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<bool>("notSequence");

    QTest::newRow("no equation") << "" << false;
    QTest::newRow("plain") << "5" << true;
    QTest::newRow("replace") << ":=clockL.Src*2" << true;
    QTest::newRow("sequence") << "->5->6" << false;
}

void tst_SignalClock::isNotSequence()
{
    QFETCH(QString, equation);
    QFETCH(bool, notSequence);
    FlowSignal source(QStringLiteral("clockL.Src"));
    FlowSignal signal(QStringLiteral("clockL.Sig"));
    if (!equation.isEmpty())
        QVERIFY(signal.setEquation(equation) > 0);
    QCOMPARE(signal.isNotSequence(), notSequence);
}

// A timed signal withdrawn from the clock by another one's sample in the
// same tick is not sampled in that tick.
void tst_SignalClock::withdrawnTimerSkippedInTick()
{
    auto first = elapsedSignal(QStringLiteral("clockM.First"), 100);
    auto second = elapsedSignal(QStringLiteral("clockM.Second"), 100);
    FlowSignal* victim = second.get();
    QObject::connect(first.get(), &VNAbstractSignal::newScaledReading, first.get(),
                     [victim](double) { victim->unregisterTimer(); });
    const qint64 now = std::max(first->getNextRefresh(), second->getNextRefresh());

    VNAbstractSignal::processClock(now);
    QCOMPARE(first->getElapsed(), 100);
    QCOMPARE(second->getElapsed(), 0);
    QVERIFY(!second->isTimer());
}

// The tick walks its lists only under the class lock: while another thread
// holds it, the tick gives up after its time-out without sampling.
void tst_SignalClock::tickWaitsForClassLock()
{
    auto signal = elapsedSignal(QStringLiteral("clockN.Timed"), 100);
    const qint64 now = signal->getNextRefresh();
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        VNValue::ms_mutex.lock();
        locked = true;
        while (!release)
            std::this_thread::yield();
        VNValue::ms_mutex.unlock();
    });
    while (!locked)
        std::this_thread::yield();

    VNAbstractSignal::processClock(now);
    QCOMPARE(signal->getElapsed(), 0);
    release = true;
    holder.join();
    VNValue::ms_mutex.contended = false;

    VNAbstractSignal::processClock(now);
    QCOMPARE(signal->getElapsed(), 100);
}

// The factory's simulation runs the clock's work over a span of model time
// in 10 ms steps, without moving the model time itself.
void tst_SignalClock::simulateRunsClockWork()
{
    WarpGuard warp;
    auto signal = elapsedSignal(QStringLiteral("clockO.Timed"), 100);
    const qint64 t0 = VNAbstractSignal::getCurrentMSecs();
    QCOMPARE(signal->getNextRefresh(), t0 + 100);

    VNSignalFactory::getInstance()->simulate(1000);
    QCOMPARE(signal->getElapsed(), 900);
    QCOMPARE(signal->getValue(), 900.0);
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0);
    QVERIFY(VNSignalFactory::getInstance()->isClockRunning());
}

// Held, the clock does not tick; moving simulated time on by a span steps
// the model time by exactly that span, in steps no longer than a tick's,
// and runs the clock's work on the way. Without "-warp" it does nothing.
void tst_SignalClock::heldClockMovesByExactSteps()
{
    WarpGuard warp;
    VNSignalFactory* factory = VNSignalFactory::getInstance();
    factory->holdClock();
    auto resume = qScopeGuard([factory] { factory->resumeClock(); });
    QVERIFY(!factory->isClockRunning());
    // Sampled at most once a tick: an interval of one tick is due at each.
    auto signal = elapsedSignal(QStringLiteral("clockH.Timed"), 200);
    const qint64 t0 = VNAbstractSignal::getCurrentMSecs();
    QTest::qWait(50);
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0);

    VNAbstractSignal::advanceSimulatedTime(2);
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0 + 2);
    VNAbstractSignal::advanceSimulatedTime(1000);  // five ticks of 200 ms
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0 + 1002);
    QVERIFY2(signal->getElapsed() >= 1000, qPrintable(QString::number(signal->getElapsed())));  // sampled on the way

    {
        WarpGuard none;
        s_warp = false;
        VNAbstractSignal::advanceSimulatedTime(500);
    }
    QCOMPARE(VNAbstractSignal::getCurrentMSecs(), t0 + 1002);

    resume.dismiss();
    factory->resumeClock();
    QVERIFY(factory->isClockRunning());
}

void tst_SignalClock::readingFromAnotherThreadDuringTicks()
{
    // Screens and remote handlers read values while the clock writes them,
    // without a lock: each reading is a whole value, never older than one
    // read before it.
    WarpGuard warp;
    auto signal = elapsedSignal(QStringLiteral("clockR.Elapsed"), 200);
    std::atomic<bool> done{false};
    std::atomic<bool> ordered{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        double last = -1;
        while (!done.load()) {
            const double v = signal->getValue();
            const double scaled = signal->getScaledValue();
            if (std::isnan(v) || std::isnan(scaled))
                continue;
            if (v < last || scaled < v)
                ordered = false;
            last = v;
            ++reads;
        }
    });
    for (int tick = 0; tick < 200; ++tick)
        VNAbstractSignal::timeScan();
    const double last = signal->getValue();
    QTRY_VERIFY_WITH_TIMEOUT(reads.load() > 0, 5000);
    done = true;
    reader.join();
    QVERIFY(ordered.load());
    QVERIFY(last > 0);
}

VN_TEST(tst_SignalClock)
#include "tst_SignalClock.moc"
