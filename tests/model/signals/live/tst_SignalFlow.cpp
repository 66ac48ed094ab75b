// Signal value flow: the change funnel and its entry points (set points,
// readings, computed and forced values), dependents and listeners,
// newScaledReading, write-only hardware, the refusals and the run control.
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNFormat.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <memory>

using namespace VNModel;
using flowtest::FlowSignal;
using flowtest::RecordingHal;

namespace {

// A listener term that counts its re-evaluations.
class CountingTerm : public VNAdvancedTerm
{
public:
    CountingTerm() : VNAdvancedTerm(nullptr) {}
    void reEvaluate() override { ++count; }
    int count = 0;
};

int eventCount(const QSignalSpy& spy, const QString& text)
{
    int n = 0;
    for (const QList<QVariant>& call : spy)
        if (call.at(0).toString().endsWith(QLatin1Char('=') + text))
            ++n;
    return n;
}

} // namespace

class tst_SignalFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setPointThroughEquationToFileHal_data();
    void setPointThroughEquationToFileHal();
    void followerFollowsAndWrites();
    void writeOnlyHardware_data();
    void writeOnlyHardware();
    void failedWriteKeepsValue();
    void dependentsFromManyThreads();
    void ageReadWhileAnotherThreadPublishes();
    void dependentsReEvaluate();
    void mutualDependentsStop();
    void unchangedValueStillPublishes();
    void listenersReEvaluated();
    void refusals_data();
    void refusals();
    void rangeCheck_data();
    void rangeCheck();
    void userSetPointStopsAndWrites();
    void setPointWithOwnScale();
    void setPointThroughInverse();
    void setPointThroughLink();
    void inactiveSignalKeepsValue();
    void updateDataCutsAtCondition_data();
    void updateDataCutsAtCondition();
    void delayedValue();
    void runControl();
    void activationPublishes();
};

void tst_SignalFlow::initTestCase()
{
    QVERIFY(VNSignalFactory::getInstance());
    QVERIFY(VNFormat::getFormat(QStringLiteral("milliVolts"), nullptr));
}

// A set point given to one signal reaches a write-only output through the
// output's equation and is written to the card file through the file HAL,
// converted by the output's format and its own scale and offset.
void tst_SignalFlow::setPointThroughEquationToFileHal_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("setPoint");
    QTest::addColumn<QString>("written");

    QTest::newRow("volts") << "Volts" << 1.0 << 0.0 << 5.0 << "5";
    QTest::newRow("millivolts") << "milliVolts" << 1.0 << 0.0 << 5.0 << "5000";
    QTest::newRow("own scale and offset") << "Volts" << 2.0 << 1.0 << 5.0 << "11";
    QTest::newRow("fraction") << "Volts" << 1.0 << 0.0 << 2.25 << "2.25";
}

void tst_SignalFlow::setPointThroughEquationToFileHal()
{
    QFETCH(QString, format);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(double, setPoint);
    QFETCH(QString, written);

    VNFakeCardTree tree;
    QVERIFY(tree.isValid());
    tree.addDaughterCard(1, VNFakeCardTree::Heater, {{QStringLiteral("htr_voltage_conf"), QStringLiteral("0")}});
    VNFileHal hal(QDir(tree.slotPath(1)), QStringLiteral("board_type"), QStringLiteral("board_text"));

    FlowSignal setPointSignal(QStringLiteral("flowA.Demand"));
    FlowSignal output(QStringLiteral("flowA.Output"), &hal, VF_WRITE | VF_FLOAT, format);
    output.setWriteCommand(QStringLiteral("htr_voltage_conf"));
    output.setScale(scale);
    output.setOffset(offset);
    QVERIFY(output.setEquation(QStringLiteral("flowA.Demand")) > 0);
    QVERIFY(setPointSignal.getDependents().contains(&output));

    QCOMPARE(setPointSignal.setValue(setPoint, 0), 1);
    QCOMPARE(setPointSignal.getValue(), setPoint);
    QCOMPARE(output.getValue(), setPoint);
    QCOMPARE(tree.slotFile(1, QStringLiteral("htr_voltage_conf")), written);
}

// The follower of a signal carries its value on every change; as write-only
// hardware it writes each one, as readable hardware it writes nothing.
void tst_SignalFlow::followerFollowsAndWrites()
{
    VNFakeCardTree tree;
    QVERIFY(tree.isValid());
    tree.addDaughterCard(2, VNFakeCardTree::Heater,
                         {{QStringLiteral("out_a"), QStringLiteral("0")}, {QStringLiteral("out_b"), QStringLiteral("0")}});
    VNFileHal hal(QDir(tree.slotPath(2)), QStringLiteral("board_type"), QStringLiteral("board_text"));
    VNFormat* volts = VNFormat::getFormat(QStringLiteral("Volts"), nullptr);
    QVERIFY(volts);

    FlowSignal source(QStringLiteral("flowB.Source"));
    source.refreshValue(1.5);
    VNAbstractSignal writer(nullptr, volts, &source);
    VNAbstractSignal reader(nullptr, volts, &source);
    QCOMPARE(writer.getValue(), 1.5);
    writer.setHal(&hal);
    writer.setWriteCommand(QStringLiteral("out_a"));
    writer.setFlags(VF_WRITE | VF_FLOAT);
    reader.setHal(&hal);
    reader.setWriteCommand(QStringLiteral("out_b"));
    reader.setFlags(VF_READ | VF_WRITE | VF_FLOAT);

    QCOMPARE(source.setValue(3.5, 0), 1);
    QCOMPARE(writer.getValue(), 3.5);
    QCOMPARE(reader.getValue(), 3.5);
    QCOMPARE(tree.slotFile(2, QStringLiteral("out_a")), QStringLiteral("3.5"));
    QCOMPARE(tree.slotFile(2, QStringLiteral("out_b")), QStringLiteral("0"));
}

// Only a signal whose access is W alone, with a HAL and its write enable on,
// writes what it publishes, and it does so on every publish.
void tst_SignalFlow::writeOnlyHardware_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("writeEnable");
    QTest::addColumn<int>("writes");

    QTest::newRow("write only") << int(VF_WRITE | VF_FLOAT) << true << 2;
    QTest::newRow("write enable off") << int(VF_WRITE | VF_FLOAT) << false << 0;
    QTest::newRow("readable and writable") << int(VF_READ | VF_WRITE | VF_FLOAT) << true << 0;
    QTest::newRow("readable") << int(VF_READ | VF_FLOAT) << true << 0;
    QTest::newRow("no access letters") << int(VF_FLOAT) << true << 0;
}

void tst_SignalFlow::writeOnlyHardware()
{
    QFETCH(int, flags);
    QFETCH(bool, writeEnable);
    QFETCH(int, writes);

    RecordingHal hal;
    FlowSignal signal(QStringLiteral("flowC.Out"), &hal, flags);
    signal.setWriteCommand(QStringLiteral("out"));
    signal.setWriteEnable(writeEnable);

    QCOMPARE(signal.refreshValue(4), 1);
    QCOMPARE(signal.refreshValue(4), 1); // unchanged: written again
    QCOMPARE(hal.writes.size(), writes);
    for (const RecordingHal::Write& w : std::as_const(hal.writes)) {
        QCOMPARE(w.key, QStringLiteral("out"));
        QCOMPARE(w.value, 4.0);
        QCOMPARE(w.flags, flags);
    }
}

// A write the hardware refuses is reported, and the signal keeps its value.
void tst_SignalFlow::failedWriteKeepsValue()
{
    RecordingHal hal;
    FlowSignal signal(QStringLiteral("flowC.Refused"), &hal, VF_WRITE | VF_FLOAT);
    signal.setWriteCommand(QStringLiteral("out"));
    signal.setWriteEnable(true);
    QCOMPARE(signal.setValue(4, 0), 1);
    QCOMPARE(signal.getValue(), 4.0);
    hal.refuse = true;
    QVERIFY(signal.setValue(7, 0) < 0);
    QCOMPARE(signal.getValue(), 4.0);
    QVERIFY(signal.setValue(8, 1) < 0);
    QCOMPARE(signal.getValue(), 4.0);
}

// Followers made by several threads while the source publishes: the
// source's list of dependents stays whole. (They are dropped only once the
// source is quiet: a follower destroyed while its source publishes to it in
// another thread is not guarded against.)
void tst_SignalFlow::dependentsFromManyThreads()
{
    FlowSignal source(QStringLiteral("flowM.Src"));
    std::vector<std::unique_ptr<FlowSignal>> made[4];
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([t, &made] {
            for (int i = 0; i < 100; ++i) {
                made[t].push_back(std::make_unique<FlowSignal>(QStringLiteral("flowM.F%1_%2").arg(t).arg(i)));
                made[t].back()->setEquation(QStringLiteral("flowM.Src * 2"));
            }
        }));
        threads.back()->start();
    }
    for (int i = 0; i < 2000; ++i)
        source.refreshValue(i);
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(source.getDependents().size(), 400);
    source.refreshValue(5);
    QCOMPARE(made[3].back()->getValue(), 10.0);
    for (auto& list : made)
        list.clear();
    QVERIFY(source.getDependents().isEmpty());
}

// The unit's thread publishes while the screens read the age and the time
// of the last value: never torn, never ahead of the clock.
void tst_SignalFlow::ageReadWhileAnotherThreadPublishes()
{
    FlowSignal signal(QStringLiteral("flowA.Level"));
    QCOMPARE(signal.getAge(), qint64(0)); // no value yet
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    std::atomic<bool> done{false};
    QThread* unit = QThread::create([&] {
        for (int i = 0; i < 3000; ++i)
            signal.refreshValue(i);
        done.store(true);
    });
    unit->start();
    int reads = 0;
    do {
        const qint64 age = signal.getAge();
        const QDateTime stamp = signal.getTimestamp();
        QVERIFY2(age >= 0 && age < 60000, qPrintable(QString::number(age)));
        QVERIFY(stamp >= start && stamp <= QDateTime::currentDateTime().addSecs(1));
        ++reads;
    } while (!done.load());
    QVERIFY(unit->wait(60000));
    delete unit;
    QVERIFY(reads > 0);
    QCOMPARE(signal.getValue(), 2999.0);
}

void tst_SignalFlow::dependentsReEvaluate()
{
    FlowSignal a(QStringLiteral("flowD.Src"));
    FlowSignal b(QStringLiteral("flowD.Twice"));
    FlowSignal c(QStringLiteral("flowD.Diff"));
    QVERIFY(b.setEquation(QStringLiteral("2*flowD.Src+1")) > 0);
    QVERIFY(c.setEquation(QStringLiteral("flowD.Twice-flowD.Src")) > 0);

    QCOMPARE(a.refreshValue(3), 1);
    QCOMPARE(b.getValue(), 7.0);
    QCOMPARE(c.getValue(), 4.0);
    QCOMPARE(b.getResult(), 7.0);

    // A dependent that leaves is no longer updated.
    a.unregisterDependent(&b);
    a.refreshValue(10);
    QCOMPARE(b.getValue(), 7.0);
    QCOMPARE(c.getValue(), -3.0);
}

// Two signals that read each other: the change mark ends the round trip.
void tst_SignalFlow::mutualDependentsStop()
{
    FlowSignal p(QStringLiteral("flowE.P"));
    FlowSignal q(QStringLiteral("flowE.Q"));
    QVERIFY(p.setEquation(QStringLiteral("flowE.Q+1")) > 0);
    QVERIFY(q.setEquation(QStringLiteral("flowE.P")) > 0);
    QSignalSpy qSpy(&q, SIGNAL(newScaledReading(double)));

    QCOMPARE(q.refreshValue(1), 1);
    QCOMPARE(p.getValue(), 2.0);
    QCOMPARE(q.getValue(), 1.0);
    QCOMPARE(qSpy.count(), 1);
    QVERIFY(!p.isChanging());
    QVERIFY(!q.isChanging());
}

// A difference below 1e-11 is not stored, yet the signal publishes: history
// sample, dependents, onChange and newScaledReading (in display units).
void tst_SignalFlow::unchangedValueStillPublishes()
{
    FlowSignal signal(QStringLiteral("flowF.Level"), nullptr, 512, QStringLiteral("milliVolts"));
    FlowSignal dependent(QStringLiteral("flowF.Copy"));
    QVERIFY(dependent.setEquation(QStringLiteral("flowF.Level")) > 0);
    VNProfile* history = signal.history();
    signal.refreshValue(0.002);

    QSignalSpy scaled(&signal, SIGNAL(newScaledReading(double)));
    QSignalSpy changed(&signal, SIGNAL(onChange(double)));
    const unsigned samples = history->getCount();
    dependent.refreshValue(7); // a value the next publish overwrites

    QCOMPARE(signal.refreshValue(0.002 + 1e-12), 1);
    QCOMPARE(signal.getValue(), 0.002);
    QCOMPARE(scaled.count(), 1);
    QCOMPARE(scaled.at(0).at(0).toDouble(), 2.0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(dependent.getValue(), 0.002);
    // A sample for the publish (the newest replaced within the same ms).
    QVERIFY(history->getCount() >= samples);
    VNPoint newest;
    QVERIFY(history->getSample(-1, &newest));
    QCOMPARE(newest.y, 0.002);
    QCOMPARE(newest.x, signal.getLastSampleTime());
    QVERIFY(signal.getTimestamp().isValid());
}

void tst_SignalFlow::listenersReEvaluated()
{
    FlowSignal signal(QStringLiteral("flowG.Temp"));
    CountingTerm first;
    CountingTerm second;
    signal.addListener(&first);
    signal.addListener(&second);

    signal.refreshValue(1);
    signal.refreshValue(2);
    signal.setValue(3, 0);
    QCOMPARE(first.count, 3);
    QCOMPARE(second.count, 3);
    signal.removeListener(&first);
    signal.removeListener(&second);
}

// What the entry points refuse leaves the value as it was.
void tst_SignalFlow::refusals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("result");
    QTest::addColumn<double>("value");

    // Range 0 .. 100, clamp flag off, value 50; setData returns 0 for a
    // stored set point because a user's set point stops the signal.
    QTest::newRow("setValue NaN") << "setValue" << "nan" << 0 << 50.0;
    QTest::newRow("setValue clamps high") << "setValue" << "150" << 1 << 100.0;
    QTest::newRow("setValue clamps low") << "setValue" << "-3" << 1 << 0.0;
    QTest::newRow("setValue while changing") << "changing" << "20" << 0 << 50.0;
    QTest::newRow("refreshValue NaN") << "refreshValue" << "nan" << -1 << 50.0;
    QTest::newRow("setData no number") << "setData" << "abc" << -3 << 50.0;
    QTest::newRow("setData above range") << "setData" << "150" << -3 << 50.0;
    QTest::newRow("setData below range") << "setData" << "-1" << -3 << 50.0;
    QTest::newRow("setData inside") << "setData" << "20" << 0 << 20.0;
    QTest::newRow("setData forced unclamped") << "setData" << "~150" << 1 << 150.0;
    QTest::newRow("setData forced no number") << "setData" << "~x" << -3 << 50.0;
    QTest::newRow("Convert no number") << "Convert" << "abc" << 0 << 50.0;
    QTest::newRow("Convert") << "Convert" << "70" << 1 << 70.0;
    QTest::newRow("setNewValue equal") << "setNewValue" << "50" << 0 << 50.0;
    QTest::newRow("setNewValue other") << "setNewValue" << "60" << 1 << 60.0;
    QTest::newRow("updateValue NaN result") << "updateValue" << "nan" << 0 << 50.0;
    QTest::newRow("updateValue") << "updateValue" << "30" << 1 << 30.0;
}

void tst_SignalFlow::refusals()
{
    QFETCH(QString, operation);
    QFETCH(QString, input);
    QFETCH(int, result);
    QFETCH(double, value);

    FlowSignal signal(QStringLiteral("flowH.SP"));
    signal.setRange(0, 100);
    QVERIFY(signal.setEquation(QStringLiteral("x")) > 0);
    signal.refreshValue(50);
    const double x = input == QLatin1String("nan") ? VNNaN : input.toDouble();
    QSignalSpy published(&signal, SIGNAL(newScaledReading(double)));

    int r = 0;
    if (operation == QLatin1String("setValue")) {
        r = signal.setValue(x, 0);
    } else if (operation == QLatin1String("changing")) {
        signal.setChanging(true);
        r = signal.setValue(x, 0);
        signal.setChanging(false);
    } else if (operation == QLatin1String("refreshValue")) {
        r = signal.refreshValue(x);
    } else if (operation == QLatin1String("setData")) {
        r = signal.setData(input, 1);
    } else if (operation == QLatin1String("Convert")) {
        r = signal.Convert(input) ? 1 : 0;
    } else if (operation == QLatin1String("setNewValue")) {
        r = signal.setNewValue(x) ? 1 : 0;
    } else if (operation == QLatin1String("updateValue")) {
        r = signal.updateValue(x);
    }
    QCOMPARE(r, result);
    QCOMPARE(signal.getValue(), value);
    if (value == 50.0)
        QCOMPARE(published.count(), 0);
}

// Out of range: stored as it is without the clamp flag, on the bound with
// it; marked (-2), one history event per change, and the status text.
void tst_SignalFlow::rangeCheck_data()
{
    QTest::addColumn<bool>("clamp");
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("status");

    QTest::newRow("below, no clamp") << false << -5.0 << -5.0 << "<" << "low";
    QTest::newRow("below, clamp") << true << -5.0 << 0.0 << "<" << "";
    QTest::newRow("above, no clamp") << false << 12.0 << 12.0 << ">" << "high";
    QTest::newRow("above, clamp") << true << 12.0 << 10.0 << ">" << "";
    QTest::newRow("inside") << false << 5.0 << 5.0 << "" << "";
}

void tst_SignalFlow::rangeCheck()
{
    QFETCH(bool, clamp);
    QFETCH(double, input);
    QFETCH(double, stored);
    QFETCH(QString, event);
    QFETCH(QString, status);

    FlowSignal signal(QStringLiteral("flowI.Level"));
    signal.setRange(0, 10);
    signal.setClamp(clamp);
    QSignalSpy events(signal.history(), SIGNAL(newEvent(QString)));

    signal.refreshValue(input);
    QCOMPARE(signal.getValue(), stored);
    QCOMPARE(signal.getActiveCondition(), event.isEmpty() ? -1 : -2);
    QCOMPARE(events.count(), event.isEmpty() ? 0 : 1);
    if (!event.isEmpty())
        QCOMPARE(eventCount(events, event), 1);
    QCOMPARE(signal.getStatus(), status);

    // Back inside: the mark is recomputed.
    signal.refreshValue(5);
    QCOMPARE(signal.getActiveCondition(), -1);
    QCOMPARE(signal.getStatus(), QString());
}

// Flag 1 (a user's set point): the signal stops, the old value is kept in
// the history, the value is published and the HAL gets the number in display
// units; a companion's read key gets the same number and the companion
// reads it back.
void tst_SignalFlow::userSetPointStopsAndWrites()
{
    flowtest::WarpGuard warp; // model time moves only with the clock
    RecordingHal hal;
    FlowSignal signal(QStringLiteral("flowJ.Volt"), &hal, VF_READ | VF_WRITE | VF_FLOAT, QStringLiteral("milliVolts"));
    signal.setWriteCommand(QStringLiteral("v_conf"));
    signal.setReadCommand(QStringLiteral("v"));
    FlowSignal companion(QStringLiteral("flowJ.Mirror"), &hal, VF_READ | VF_FLOAT);
    companion.setReadCommand(QStringLiteral("v_mirror"));
    QVERIFY(companion.setEquation(QStringLiteral("x")) > 0);
    signal.setCompanion(&companion);
    VNProfile* history = signal.history();
    signal.refreshValue(0.001);
    QVERIFY(signal.isActive());
    QSignalSpy status(&signal, SIGNAL(updateStatus(bool, int)));
    VNAbstractSignal::timeScan();

    QCOMPARE(signal.setValue(0.004, 1), 1);
    QVERIFY(!signal.isActive());
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toBool(), false);
    QCOMPARE(signal.getValue(), 0.004);
    QCOMPARE(hal.writes.size(), 2);
    QCOMPARE(hal.writes.at(0).key, QStringLiteral("v_conf"));
    QCOMPARE(hal.writes.at(0).value, 4.0);
    QCOMPARE(hal.writes.at(1).key, QStringLiteral("v_mirror"));
    QCOMPARE(hal.writes.at(1).value, 4.0);
    QCOMPARE(companion.getValue(), 4.0);
    // The old value stands in the history before the new one.
    QVERIFY(history->getCount() >= 2);
    VNPoint newest;
    VNPoint before;
    QVERIFY(history->getSample(-1, &newest));
    QVERIFY(history->getSample(-2, &before));
    QCOMPARE(newest.y, 0.004);
    QCOMPARE(before.y, 0.001);
}

// Flag 0 on hardware: the own scale and offset make the raw number; without
// a read command the signal stores it, with one it waits for the reading.
void tst_SignalFlow::setPointWithOwnScale()
{
    RecordingHal hal;
    FlowSignal noRead(QStringLiteral("flowK.A"), &hal, VF_READ | VF_WRITE | VF_FLOAT);
    noRead.setWriteCommand(QStringLiteral("a"));
    noRead.setScale(2);
    noRead.setOffset(1);
    QCOMPARE(noRead.setValue(3, 0), 1);
    QCOMPARE(noRead.getValue(), 7.0);
    QCOMPARE(hal.writes.size(), 1);
    QCOMPARE(hal.writes.at(0).key, QStringLiteral("a"));
    QCOMPARE(hal.writes.at(0).value, 7.0);

    FlowSignal withRead(QStringLiteral("flowK.B"), &hal, VF_READ | VF_WRITE | VF_FLOAT);
    withRead.setWriteCommand(QStringLiteral("b_conf"));
    withRead.setReadCommand(QStringLiteral("b"));
    withRead.setScale(2);
    withRead.setOffset(1);
    withRead.refreshValue(0);
    hal.writes.clear();
    QCOMPARE(withRead.setValue(3, 0), 1);
    QCOMPARE(withRead.getValue(), 0.0);
    QCOMPARE(hal.writes.size(), 1);
    QCOMPARE(hal.writes.at(0).value, 7.0);
}

// A computed signal with an inverse passes its set point to its source,
// and takes the new value back from it.
void tst_SignalFlow::setPointThroughInverse()
{
    FlowSignal source(QStringLiteral("flowL.Src"));
    FlowSignal computed(QStringLiteral("flowL.Twice"));
    QVERIFY(computed.setEquation(QStringLiteral("2*flowL.Src")) > 0);
    QVERIFY(computed.setInverse(QStringLiteral("x/2"), &source) > 0);

    QCOMPARE(computed.setValue(10, 0), 1);
    QCOMPARE(source.getValue(), 5.0);
    QCOMPARE(computed.getValue(), 10.0);

    // Stopping it stops the source; the computed signal stays active.
    source.Stop(false);
    QVERIFY(!source.isActive());
    computed.Stop(false);
    QVERIFY(computed.isActive());
    QCOMPARE(computed.Continue(), 1);
    QVERIFY(source.isActive());
}

void tst_SignalFlow::setPointThroughLink()
{
    FlowSignal linked(QStringLiteral("flowM.Target"));
    linked.setRange(0, 20);
    std::unique_ptr<FlowSignal> signal = std::make_unique<FlowSignal>(QStringLiteral("flowM.SP"));
    signal->setLink(&linked);

    QCOMPARE(signal->setValue(30, 0), 1);
    QCOMPARE(linked.getValue(), 20.0);
    QCOMPARE(signal->getSlewTarget(), 20.0);
    QCOMPARE(signal->getValue(), 0.0);

    // Flag 8 sets the signal itself.
    QCOMPARE(signal->setValue(3, 8), 1);
    QCOMPARE(signal->getValue(), 3.0);
    QCOMPARE(linked.getValue(), 20.0);

    // A link that is destroyed is forgotten.
    {
        FlowSignal gone(QStringLiteral("flowM.Gone"));
        signal->setLink(&gone);
    }
    QVERIFY(!signal->getLink());
    QCOMPARE(signal->setValue(4, 0), 1);
    QCOMPARE(signal->getValue(), 4.0);
}

// Without hardware an inactive signal keeps its value on a set point, and a
// computed update does nothing.
void tst_SignalFlow::inactiveSignalKeepsValue()
{
    FlowSignal signal(QStringLiteral("flowN.SP"));
    QVERIFY(signal.setEquation(QStringLiteral("x")) > 0);
    signal.refreshValue(1);
    signal.Stop(false);
    QVERIFY(!signal.isActive());

    QCOMPARE(signal.setValue(5, 0), 1);
    QCOMPARE(signal.getValue(), 1.0);
    QCOMPARE(signal.updateValue(6), 1);
    QCOMPARE(signal.getValue(), 1.0);
    // A reading is always taken.
    QCOMPARE(signal.refreshValue(7), 1);
    QCOMPARE(signal.getValue(), 7.0);
}

void tst_SignalFlow::updateDataCutsAtCondition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<double>("value");

    QTest::newRow("plain") << "5" << 1 << 5.0;
    QTest::newRow("with condition") << "5<Hot Limit" << 1 << 5.0;
    QTest::newRow("leading <") << "<5" << 0 << 1.0;
    QTest::newRow("leading < and condition") << "<5<Hot Limit" << 0 << 1.0;
    QTest::newRow("no number") << "x" << 0 << 1.0;
}

void tst_SignalFlow::updateDataCutsAtCondition()
{
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(double, value);

    FlowSignal signal(QStringLiteral("flowO.Level"));
    QVERIFY(signal.setEquation(QStringLiteral("x")) > 0);
    signal.refreshValue(1);
    QCOMPARE(signal.updateData(text), result);
    QCOMPARE(signal.getValue(), value);
}

void tst_SignalFlow::delayedValue()
{
    FlowSignal signal(QStringLiteral("flowP.Out"));
    signal.refreshValue(1);

    signal.updateDelayedValue(VNNaN);
    QVERIFY(std::isnan(signal.getResult()));
    QCOMPARE(signal.getValue(), 1.0);

    signal.updateDelayedValue(4);
    QCOMPARE(signal.getResult(), 4.0);
    QCOMPARE(signal.getValue(), 4.0);

    signal.Stop(false);
    signal.updateDelayedValue(9);
    QCOMPARE(signal.getValue(), 4.0);
}

// Stop, Continue and Reset: history events, the start-state flag, the
// elapsed time, and setData("~").
void tst_SignalFlow::runControl()
{
    FlowSignal signal(QStringLiteral("flowQ.Run"));
    QSignalSpy events(signal.history(), SIGNAL(newEvent(QString)));

    signal.Stop(false);
    QVERIFY(!signal.isActive());
    QCOMPARE(eventCount(events, QStringLiteral("#")), 1);
    signal.Stop(true); // inactive: no second event
    QCOMPARE(eventCount(events, QStringLiteral("#")), 1);

    QCOMPARE(signal.setData(QStringLiteral("~"), 1), 1);
    QVERIFY(signal.isActive());
    QCOMPARE(eventCount(events, QStringLiteral("~")), 1);
    QCOMPARE(signal.Continue(), 1); // already active: no event
    QCOMPARE(eventCount(events, QStringLiteral("~")), 1);

    // Reset goes back to the first step and starts again.
    QVERIFY(signal.setEquation(QStringLiteral("5+1")) > 0);
    signal.setStep(signal.equation()->m_next);
    QCOMPARE(signal.Reset(VNNaN), 1);
    QVERIFY(signal.isActive());
    QCOMPARE(signal.getSequenceStep(), static_cast<VNBasicTerm*>(signal.equation()));
    QCOMPARE(signal.getValue(), 6.0);

    // Without the start state ("A") a stopped signal stays active.
    FlowSignal always(QStringLiteral("flowQ.Always"));
    always.setStartState(false);
    always.Stop(false);
    QVERIFY(always.isActive());
}

// Activation with interval 0 publishes the current value and evaluates
// the equation.
void tst_SignalFlow::activationPublishes()
{
    RecordingHal hal;
    FlowSignal signal(QStringLiteral("flowR.Out"), &hal, VF_WRITE | VF_FLOAT, QStringLiteral("milliVolts"));
    signal.setWriteCommand(QStringLiteral("o"));
    QVERIFY(signal.setEquation(QStringLiteral("3")) > 0);
    signal.Stop(false);
    signal.refreshValue(0.001);
    hal.writes.clear();
    QSignalSpy published(&signal, SIGNAL(newScaledReading(double)));

    QCOMPARE(signal.Continue(), 1);
    QCOMPARE(signal.getValue(), 3.0);
    QVERIFY(published.count() >= 2);
    QCOMPARE(published.first().at(0).toDouble(), 1.0);
    // The write-only output gets the scaled value on activation, then every publish.
    QVERIFY(hal.writes.size() >= 2);
    QCOMPARE(hal.writes.first().value, 1.0);
    QCOMPARE(hal.writes.last().value, 3000.0);
}

VN_TEST(tst_SignalFlow)
#include "tst_SignalFlow.moc"
