// The shim supply on the board simulator and fake shim cards, on model time:
// a RAMP of a group from its recorded history (switches open only at the
// matching output while the supply holds, rates within the table), the
// order of all groups, stop requests at stages 2 and 3, the latch, the
// requested and the automatic dump, and the request checks.
#include "testmain.h"

#include "../ShimFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace VNModel;
using vntest::ShimSupply;

namespace {

// One pass of the recorded history.
struct Sample {
    double current = 0;
    int state = 0;
    VNShimPsuMode mode = STBY;
    QMap<int, bool> demanded;
    QMap<int, bool> open;
    QMap<int, double> persistent;
};

// A shim's attribute file: group, sequence number, 1 s heater delays.
QByteArray shimFile(int group, int sequence, int pulse = 1000, bool coupled = false)
{
    return QStringLiteral("shim_grp_idx=%1\nshim_seq_no=%2\nshim_pulse_time=%3\nshim_swhtr_on_time=1000\n"
                          "shim_swhtr_off_time=1000\nshim_close_coupled=%4\n")
        .arg(group)
        .arg(sequence)
        .arg(pulse)
        .arg(QLatin1String(coupled ? "ON" : "OFF"))
        .toUtf8();
}

// Sets a shim's target current and rate on its controller.
void setTarget(VNSwitchController* c, double amps, double rate)
{
    c->getSignalByName(QStringLiteral("Target rate"))->setValue(rate, 1);
    c->getSignalByName(QStringLiteral("SetPoint"))->setValue(amps, 1);
}

} // namespace

class tst_ShimSupply : public QObject
{
    Q_OBJECT

private:
    // Shims 3 (group 2, sequence 1, to 0.4 A at 6 A/min) and 7 (group 2,
    // sequence 2, to -0.3 A at 9 A/min); shim 1 alone in group 1.
    static void twoShimGroup(ShimSupply& b, bool coupled7 = false)
    {
        setTarget(b.makeShim(3, shimFile(2, 1)), 0.4, 6);
        setTarget(b.makeShim(7, shimFile(2, 2, 1000, coupled7)), -0.3, 9);
        setTarget(b.makeShim(1, shimFile(1, 1)), 0.2, 6);
        b.assemble();
    }
    static void record(ShimSupply& b, QList<Sample>& history)
    {
        b.observer = [&b, &history] {
            Sample s;
            s.current = b.current();
            s.state = b.group->getState();
            s.mode = b.group->getShimPsuMode();
            for (int id : {1, 3, 7}) {
                s.demanded[id] = b.shim(id)->m_demandedState.load();
                s.open[id] = b.shim(id)->m_actualState.load();
                s.persistent[id] = b.shim(id)->m_persistentCurrent.load();
            }
            history << s;
        };
    }

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // RAMP of group 2 ends in IDLE with both shims at their targets and
    // every switch closed; the history shows each switch opening only at
    // the shim's own current with the supply holding, and no ramp faster
    // than the table (30 A/min leads) or the shim's own rate.
    void rampOfOneGroup()
    {
        ShimSupply b;
        twoShimGroup(b);
        QList<Sample> history;
        record(b, history);
        b.request(SPSU_REQ_GRP, 2);
        b.request(SPSU_REQ_MODE, RAMP);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == RAMP; }, 5));
        QVERIFY2(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 1500),
                 qPrintable(QString::number(b.group->getSequenceStage())));
        QVERIFY(b.until([&] { return std::fabs(b.current()) < 0.01 && b.group->getState() == 9; }, 400));
        const double eps = 0.011;
        QVERIFY2(std::fabs(b.shim(3)->m_persistentCurrent - 0.4) <= eps, qPrintable(QString::number(b.shim(3)->m_persistentCurrent)));
        QVERIFY(std::fabs(b.shim(7)->m_persistentCurrent + 0.3) <= eps);
        QCOMPARE(b.shim(1)->m_persistentCurrent.load(), 0.0);
        QVERIFY(std::fabs(b.controllers[1]->getSignalByName(QStringLiteral("Magnet Current"))->getValue() + 0.3) <= eps);
        for (int id : {1, 3, 7})
            QVERIFY(!b.shim(id)->m_demandedState && !b.shim(id)->m_actualState);

        int opened = 0;
        for (int i = 1; i < history.size(); ++i) {
            const Sample& s = history[i];
            const Sample& before = history[i - 1];
            for (int id : {1, 3, 7}) {
                if (s.demanded[id] && !before.demanded[id]) {
                    ++opened;
                    QCOMPARE(before.state, 9);
                    QVERIFY2(std::fabs(before.current - before.persistent[id]) <= eps,
                             qPrintable(QStringLiteral("S%1 opened at %2 A").arg(id).arg(before.current)));
                }
            }
            QVERIFY(!s.demanded[1]);
            // A rate per pass: with a switch open the shim's rate, else the leads'.
            const double rate = std::fabs(s.current - before.current) / (ShimSupply::PeriodMs / 60000.0);
            const bool open3 = s.open[3] && before.open[3];
            const bool open7 = s.open[7] && before.open[7];
            const double limit = open3 ? 6.0 : open7 ? 9.0 : 30.0;
            QVERIFY2(rate <= limit * 1.02 + 0.05, qPrintable(QStringLiteral("%1 A/min at pass %2").arg(rate).arg(i)));
        }
        QCOMPARE(opened, 2);
    }

    // A persistent current declared on a shim's controller (as a remote
    // command does) is where the leads go before that switch opens.
    void declaredPersistentCurrent()
    {
        ShimSupply b;
        twoShimGroup(b);
        b.controllers[0]->setAttributeValue(QStringLiteral("Magnet Current"), 0.25);
        QCOMPARE(b.shim(3)->m_persistentCurrent.load(), 0.25);
        double openedAt = 99;
        b.observer = [&] {
            if (openedAt == 99 && b.shim(3)->m_demandedState)
                openedAt = b.current();
        };
        b.request(SPSU_REQ_GRP, 2);
        b.request(SPSU_REQ_MODE, RAMP);
        QVERIFY(b.until([&] { return openedAt != 99; }, 400));
        QVERIFY2(std::fabs(openedAt - 0.25) <= 0.011, qPrintable(QString::number(openedAt)));
    }

    // Group 13 walks the groups, then the sequence numbers, closely coupled
    // shims included; two shims with one key: only the higher id.
    void allGroupsInOrder()
    {
        ShimSupply b;
        b.makeShim(9, shimFile(1, 2));
        b.makeShim(2, shimFile(3, 1, 1000, true));
        b.makeShim(4, shimFile(1, 1));
        b.makeShim(5, shimFile(2, 5));
        b.makeShim(6, shimFile(2, 5));
        b.makeShim(11, shimFile(0, 1));
        b.assemble();
        b.group->buildListOfShimsToProcess(GROUP_ALL, true);
        QList<int> order;
        while (VNShimId id = b.group->getNextShimInSequence(RAMP))
            order << int(id);
        QCOMPARE(order, (QList<int>{4, 9, 6, 2}));
        // Without the coupled ones; the second dump stage starts over.
        b.group->buildListOfShimsToProcess(GROUP_ALL, false);
        order.clear();
        for (int i = 0; i < 4; ++i)
            order << int(b.group->getNextShimInSequence(DUMP2));
        QCOMPARE(order, (QList<int>{4, 9, 6, 4}));
        QCOMPARE(b.group->getLongestPulseTime(), 1000);
        // The screens' map: one entry per key, the higher id for a shared one.
        QList<int> keys, ids;
        connect(b.group, &VNShimPsuGroup::ShimConfigChanged, this, [&](const QMap<int, VNShimConfig*>* map) {
            for (auto it = map->cbegin(); it != map->cend(); ++it) {
                keys << it.key();
                ids << int(it.value()->shimId);
            }
        });
        b.group->emitShimConfigChanged();
        QCOMPARE(keys, (QList<int>{101, 102, 205, 301}));
        QCOMPARE(ids, (QList<int>{4, 9, 6, 2}));
    }

    void stopRequest_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("finished");
        QTest::newRow("stage 3: the shim finishes") << 3 << true;
        QTest::newRow("stage 2: ends without opening") << 2 << false;
    }
    void stopRequest()
    {
        QFETCH(int, stage);
        QFETCH(bool, finished);
        ShimSupply b;
        twoShimGroup(b);
        QList<Sample> history;
        record(b, history);
        b.request(SPSU_REQ_GRP, 2);
        b.request(SPSU_REQ_MODE, RAMP);
        QVERIFY(b.until([&] { return b.group->getSequenceStage() == stage; }, 400));
        b.request(SPSU_REQ_MODE, STBY);
        QCOMPARE(b.group->getShimPsuMode(), RAMP);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 600));
        QCOMPARE(std::fabs(b.shim(3)->m_persistentCurrent - 0.4) <= 0.011, finished);
        QCOMPARE(b.shim(7)->m_persistentCurrent.load(), 0.0);
        bool opened3 = false;
        for (const Sample& s : history)
            opened3 = opened3 || s.demanded[3];
        QCOMPARE(opened3, finished);
        for (int id : {3, 7})
            QVERIFY(!b.shim(id)->m_demandedState);
    }

    // LATCH drives the selected shim and keeps its switch open until STBY.
    void latchHoldsUntilStop()
    {
        ShimSupply b;
        twoShimGroup(b);
        b.request(SPSU_SEL_SHIM, 7);
        b.request(SPSU_REQ_MODE, LATCH);
        QVERIFY(b.until([&] { return b.group->getSequenceStage() == 5; }, 400));
        b.passes(20);
        QCOMPARE(b.group->getShimPsuMode(), LATCH);
        QVERIFY(b.shim(7)->m_demandedState && b.shim(7)->m_actualState);
        QVERIFY(std::fabs(b.current() + 0.3) <= 0.011);
        b.request(SPSU_REQ_MODE, STBY);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 200));
        QVERIFY(!b.shim(7)->m_demandedState && !b.shim(7)->m_actualState);
        QVERIFY(std::fabs(b.shim(7)->m_persistentCurrent + 0.3) <= 0.011);
        QCOMPARE(b.shim(3)->m_persistentCurrent.load(), 0.0);
    }

    // A requested dump: the shims first carry current; all go to zero,
    // every switch open for the longest pulse, the closely coupled one kept
    // open through the second stage until STBY ends it.
    void requestedDump()
    {
        ShimSupply b;
        twoShimGroup(b, true);
        b.request(SPSU_REQ_GRP, 13);
        b.request(SPSU_REQ_MODE, RAMP);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 2000));
        QVERIFY(std::fabs(b.shim(1)->m_persistentCurrent - 0.2) <= 0.011);
        QVERIFY(std::fabs(b.shim(7)->m_persistentCurrent + 0.3) <= 0.011);

        QSignalSpy pulses(b.group, &VNShimPsuGroup::SwHtrDelayTimerTicked);
        b.request(SPSU_REQ_MODE, DUMP);
        QVERIFY(b.until([&] { return b.group->getDumpStage() == 3; }, 400));
        for (int id : {1, 3, 7})
            QVERIFY(b.shim(id)->m_demandedState && b.shim(id)->m_actualState);
        QCOMPARE(b.group->getActiveShim(), SHIM_MANY);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == DUMP2; }, 400));
        QVERIFY(!pulses.isEmpty());
        for (int id : {1, 3, 7})
            QVERIFY2(std::fabs(b.shim(id)->m_persistentCurrent) <= 0.011, qPrintable(QString::number(id)));
        // The second stage visits the others again and again; 7 stays open.
        for (int i = 0; i < 150; ++i) {
            b.pass();
            QVERIFY(b.shim(7)->m_demandedState);
            QCOMPARE(b.group->getShimPsuMode(), DUMP2);
        }
        b.request(SPSU_REQ_MODE, STBY);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 200));
        for (int id : {1, 3, 7})
            QVERIFY(!b.shim(id)->m_demandedState && !b.shim(id)->m_actualState);
    }

    // The main magnet's switch opening dumps the shims without any screen;
    // with the automatic dump disabled only the warning comes.
    void mainSwitchStartsAutoDump()
    {
        ShimSupply b;
        twoShimGroup(b);
        b.passes(2);
        b.group->autoDumpEnabled = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Auto-dump is DISABLED! Magnet is in DANGER"));
        b.mainMagnet->setHeater(true);
        QVERIFY(b.group->mainSwitchOpen);
        b.pass();
        QCOMPARE(b.group->getShimPsuMode(), STBY);
        b.mainMagnet->setHeater(false);
        QVERIFY(!b.group->mainSwitchOpen);

        b.group->autoDumpEnabled = true;
        b.mainMagnet->setHeater(true);
        QCOMPARE(b.group->getShimPsuMode(), AUTO_DUMP);
        QCOMPARE(b.group->getActiveShim(), SHIM_MANY);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == AUTO_DUMP2; }, 400));
        // The second stage ends when the main switch closes.
        b.mainMagnet->setHeater(false);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 400));
    }

    void requestChecks()
    {
        ShimSupply b;
        twoShimGroup(b);
        b.request(SPSU_REQ_GRP, 13);
        QCOMPARE(b.group->getRequestedGroup(), GROUP_ALL);
        for (double bad : {14.0, -1.0}) {
            b.group->onRequestedShimGroupSignalChanged(5);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid shim group index \\(-?1?4?\\): ignored"));
            b.group->onRequestedShimGroupSignalChanged(bad);
            QCOMPARE(b.group->getRequestedGroup(), GROUP_NONE);
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Bad value of ShimPsu Requested Mode: 8$"));
        b.request(SPSU_REQ_MODE, 8);
        QCOMPARE(b.group->getRequestedMode(), STBY);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Bad value of Selected Shim Index: 13$"));
        b.group->onSelectedShimSignalChanged(13);
        QCOMPARE(b.group->getSelectedShim(), SHIM_NONE);

        // RAMP without a group waits, then starts when one is written.
        b.request(SPSU_REQ_MODE, RAMP);
        b.passes(5);
        QCOMPARE(b.group->getShimPsuMode(), STBY);
        b.request(SPSU_REQ_GRP, 1);
        b.pass();
        QCOMPARE(b.group->getShimPsuMode(), RAMP);
        QCOMPARE(b.group->getProcessList().values(), (QList<VNShimId>{VNShimId(1)}));
        b.request(SPSU_REQ_MODE, STBY);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 400));

        // A group without shims: the warning, every switch closed, IDLE.
        b.request(SPSU_REQ_GRP, 9);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Empty sequence: no shims match the criteria."));
        b.request(SPSU_REQ_MODE, CLEAR);
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == CLEAR; }, 5));
        QVERIFY(b.until([&] { return b.group->getShimPsuMode() == IDLE; }, 20));
    }

    // A 400 ms pulse: (2, 1) after 100 ms, (2, 0) after 1100 ms; 5000 ms
    // ends 5100 ms after the start.
    void pulseTimer_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QList<QList<qint64>>>("ticks");
        QTest::newRow("400 ms") << 400 << QList<QList<qint64>>{{100, 1}, {1100, 0}};
        QTest::newRow("2300 ms") << 2300 << QList<QList<qint64>>{{300, 2}, {1300, 1}, {2300, 0}};
        QTest::newRow("5000 ms") << 5000
                                 << QList<QList<qint64>>{{100, 5}, {1100, 4}, {2100, 3}, {3100, 2}, {4100, 1}, {5100, 0}};
    }
    void pulseTimer()
    {
        QFETCH(int, ms);
        QFETCH(QList<QList<qint64>>, ticks);
        vntest::ShimCards b;
        VNShimPsuGroup group(nullptr, AXIS_S);
        QCOMPARE(group.getLongestPulseTime(), 100);
        QCOMPARE(group.getAttributes()->value(QStringLiteral("magnet_type")), SHIMPSU_TYPE);
        QCOMPARE(group.getAttributes()->value(QStringLiteral("current_limit")), DEFAULT_SPSU_CURRENT_LIMIT);
        QList<QList<qint64>> seen;
        const qint64 start = b.now();
        connect(&group, &VNShimPsuGroup::SwHtrDelayTimerTicked, this, [&](int kind, int left) {
            QCOMPARE(kind, 2);
            seen << QList<qint64>{b.now() - start, left};
        });
        group.startPulseTimer(ms);
        b.advance(ms + 2000);
        QCOMPARE(seen, ticks);
        QCOMPARE(group.getPulseCount(), 0);
        QVERIFY(!group.isPulseTimerActive());
    }
};

VN_TEST(tst_ShimSupply)
#include "tst_ShimSupply.moc"
