// Shim identifiers and the shim switch controller on a fake shim card: the
// heater delays and their ticks on model time, the heater current written
// to the card every tick, saving, the factory's refusal of a UID that names
// no shim, and a demand written from another thread.
#include "testmain.h"

#include "../LoopFixture.h"
#include "../ShimFixture.h"
#include "VNCommsHal.h"
#include "VNInterface.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace VNModel;
using vntest::ShimCards;

class tst_ShimController : public QObject
{
    Q_OBJECT

private slots:
    void shimIdFromUid_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("id");
        QTest::newRow("last shim") << "DB3.S4" << 12;
        QTest::newRow("first shim") << "DB1.S1" << 1;
        QTest::newRow("card 2 channel 3") << "DB2.S3" << 7;
        QTest::newRow("help template") << "UIDS.S1" << 1;
        QTest::newRow("with unit name") << "Cryo.DB2.S1" << 5;
        QTest::newRow("card in slot 4") << "DB4.S1" << 0;
        QTest::newRow("fifth channel") << "DB1.S5" << 0;
        QTest::newRow("lower case") << "db1.s1" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void shimIdFromUid()
    {
        QFETCH(QString, uid);
        QFETCH(int, id);
        QCOMPARE(int(VNSwitchController::getShimIdFromDeviceIdentifier(uid)), id);
        if (id > 0 && uid.startsWith(QLatin1String("DB")))
            QCOMPARE(VNSwitchController::getDeviceIdentifierFromShimId(VNShimId(id)), uid);
    }

    void namesOutsideTheShims()
    {
        QCOMPARE(VNSwitchController::getDeviceIdentifierFromShimId(SHIM_NONE), QString());
        QCOMPARE(VNSwitchController::getDeviceIdentifierFromShimId(SHIM_MANY), QString());
        QCOMPARE(VNSwitchController::getDefaultNickname(VNShimId(1)), QStringLiteral("Z0"));
        QCOMPARE(VNSwitchController::getDefaultNickname(VNShimId(12)), QStringLiteral("Z2Y"));
        QCOMPARE(VNSwitchController::getDefaultNickname(SHIM_MANY), QStringLiteral("Err"));
        QCOMPARE(VNSwitchController::getDefaultNickname(SHIM_NONE), QStringLiteral("Err"));
        VNShim shim(VNShimId(4));
        QCOMPARE(shim.m_targetRate.load(), 1.0);
        QVERIFY(!shim.m_demandedState.load() && !shim.m_actualState.load());
    }

    // The delays follow their attributes; whatever reaches the slots is
    // kept within 1000..600000 ms (the attributes refuse values outside).
    void delayClamps_data()
    {
        QTest::addColumn<bool>("onDelay");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("delay");
        QTest::newRow("on below the minimum") << true << 500 << 1000;
        QTest::newRow("on above the maximum") << true << 700000 << 600000;
        QTest::newRow("off just below the maximum") << false << 599999 << 599999;
        QTest::newRow("off in range") << false << 2500 << 2500;
    }
    void delayClamps()
    {
        QFETCH(bool, onDelay);
        QFETCH(int, ms);
        QFETCH(int, delay);
        ShimCards b;
        VNSwitchController* c = b.makeShim(1);
        QVERIFY(c);
        // The defaults hold from the start.
        QCOMPARE(c->getOnDelay(), 2000);
        QCOMPARE(c->getOffDelay(), 5000);
        if (onDelay)
            c->onSwHtrOnDelayChanged(ms);
        else
            c->onSwHtrOffDelayChanged(ms);
        QCOMPARE(onDelay ? c->getOnDelay() : c->getOffDelay(), delay);
        // An edit of the attribute reaches the delay.
        c->getAttributes()->insert(SHIM_SWHTR_OFF_TIME, QStringLiteral("3000"));
        QCOMPARE(c->getOffDelay(), 3000);
    }

    // With a 2500 ms delay: ticks with 2, 1 and 0 seconds left at 500, 1500
    // and 2500 ms; the switch counts as open at the last one. A second
    // demand of the same state starts nothing.
    void delayTicks()
    {
        ShimCards b;
        VNSwitchController* c = b.makeShim(6, "shim_swhtr_on_time=2500\n");
        QVERIFY(c);
        QCOMPARE(c->getOnDelay(), 2500);
        QList<QList<qint64>> ticks;
        connect(c, &VNSwitchController::SwHtrDelayTimerTicked, this,
                [&ticks](int kind, int left) { ticks << QList<qint64>{ShimCards::now(), kind, left}; });
        QSignalSpy states(c, &VNSwitchController::SwHtrStateChanged);
        const qint64 start = ShimCards::now();
        ShimCards::setDemand(c, 1);
        QVERIFY(c->getDemandedState());
        QVERIFY(!c->getActualState());
        ShimCards::advance(1200);
        ShimCards::setDemand(c, 1);
        ShimCards::advance(2000);
        QCOMPARE(ticks, (QList<QList<qint64>>{{start + 500, 1, 2}, {start + 1500, 1, 1}, {start + 2500, 1, 0}}));
        QVERIFY(c->getActualState());
        QCOMPARE(c->getSignalByName(QStringLiteral("Switch Heater State (actual)"))->getValue(), 1.0);
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.last(), (QList<QVariant>{true, true}));

        // Off: the off delay (5000 ms default, a first tick after 100 ms),
        // the switch still open meanwhile.
        ticks.clear();
        ShimCards::setDemand(c, 0);
        QVERIFY(c->getActualState());
        ShimCards::advance(5099);
        QVERIFY(c->getActualState());
        ShimCards::advance(1);
        QVERIFY(!c->getActualState());
        QCOMPARE(ticks.size(), 6);
        QCOMPARE(ticks.first().at(1), 3);
    }

    // A shorter delay from the attribute file applies without an edit: the
    // switch opens 1100 ms after the demand (100 ms, then one second).
    void loadedDelayApplies()
    {
        ShimCards b;
        VNSwitchController* c = b.makeShim(2, "shim_swhtr_on_time=1000\n");
        QCOMPARE(c->getOnDelay(), 1000);
        ShimCards::setDemand(c, 1);
        ShimCards::advance(1099);
        QVERIFY(!c->getActualState());
        ShimCards::advance(1);
        QVERIFY(c->getActualState());
    }

    // The demanded heater current reaches the card on every tick: 50 mA as
    // 5000, off as 0; a set point that is no number is never written.
    void heaterCurrentEveryTick()
    {
        ShimCards b;
        VNSwitchController* c = b.makeShim(7);
        c->executeAcquisition();
        QCOMPARE(b.cardFile(7, "current_conf"), QStringLiteral("0"));
        ShimCards::setDemand(c, 1);
        c->executeAcquisition();
        QCOMPARE(b.cardFile(7, "current_conf"), QStringLiteral("5000"));
        b.tree.setSlotFile(2, QStringLiteral("ch3_current_conf"), QStringLiteral("7"));
        c->executeAcquisition();
        QCOMPARE(b.cardFile(7, "current_conf"), QStringLiteral("5000"));
        c->getAttributes()->insert(SHIM_SWHTR_SETPOINT, QStringLiteral("20.0mA"));
        c->executeAcquisition();
        QCOMPARE(b.cardFile(7, "current_conf"), QStringLiteral("2000"));
        ShimCards::setDemand(c, 0);
        b.tree.setSlotFile(2, QStringLiteral("ch3_current_conf"), QStringLiteral("7"));
        c->executeAcquisition();
        QCOMPARE(b.cardFile(7, "current_conf"), QStringLiteral("0"));

        // No set point at all: the card keeps what it has.
        ShimCards::setDemand(c, 1);
        c->getAttributes()->remove(SHIM_SWHTR_SETPOINT);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("heater set point is not a number"));
        c->executeAcquisition();
        QCOMPARE(b.cardFile(7, "current_conf"), QStringLiteral("0"));
    }

    // A change of the actual state is written to the device file at the
    // next tick, not before.
    void actualStateSavedAtNextTick()
    {
        ShimCards b;
        VNSwitchController* c = b.makeShim(3, "shim_swhtr_on_time=1000\n");
        const QString file = b.dir.filePath(QStringLiteral("DB1_S3.cfg"));
        c->executeAcquisition();
        QVERIFY(QFile::remove(file));
        ShimCards::setDemand(c, 1);
        ShimCards::advance(1100);
        QVERIFY(c->getActualState());
        QVERIFY(!QFileInfo::exists(file));
        c->executeAcquisition();
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(QFile::remove(file));
        c->executeAcquisition();
        QVERIFY(!QFileInfo::exists(file));
    }

    // The factory refuses a UID on a card outside slots 1 to 3; the load
    // goes on without the device.
    void factoryRefusesOtherSlots()
    {
        ShimCards b;
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("Cannot initialise switch controller: invalid device UID=DB4.S1"));
        QVERIFY(!b.make(4, 1));
        QVERIFY(b.makeShim(12));
    }

    // A demand written in another thread switches the heater in the
    // controller's thread, with its real timer.
    void demandFromAnotherThread()
    {
        ShimCards b;
        VNModelTimer::setModelTime(false);
        VNSwitchController* c = b.makeShim(5, "shim_swhtr_on_time=1000\n");
        std::thread writer([c] { ShimCards::setDemand(c, 1); });
        writer.join();
        QTRY_VERIFY_WITH_TIMEOUT(c->getDemandedState(), 2000);
        QVERIFY(!c->getActualState());
        QTRY_VERIFY_WITH_TIMEOUT(c->getActualState(), 3000);
    }

    // On a remote unit the controller reads the peer's SHIM keys; group and
    // sequence number stay local, and the card is never written.
    void remoteController()
    {
        vntest::WorkDir dir;
        QScopedPointer<VNInterface> wrapper(
            VNInterface::getInstance(QStringLiteral("ShimPeer"), QStringLiteral("interface,Local")));
        QVERIFY(wrapper);
        std::unique_ptr<VNCommsHal> remote(new VNCommsHal(wrapper.data()));
        std::unique_ptr<VNSwitchController> c(
            new VNSwitchController(nullptr, QStringLiteral("DB2"), remote.get(), 3, QString()));
        QVERIFY(c->isRemote());
        QCOMPARE(c->getShimId(), VNShimId(7));
        auto key = [&c](const QString& name) {
            VNValue* v = c->getAttributes()->getAttribute(name);
            if (!v)
                v = c->getSignalByName(name);
            return v ? v->encodeHalCommands(false, false) : QString();
        };
        QVERIFY2(key(QStringLiteral("Magnet Current")).contains(QLatin1String("DEV:DB2.S3:SHIM:SIG:PCUR")),
                 qPrintable(key(QStringLiteral("Magnet Current"))));
        QVERIFY(key(QStringLiteral("Switch Heater State (demanded)")).contains(QLatin1String("DEV:DB2.S3:SHIM:SIG:SWHN")));
        QVERIFY(key(QStringLiteral("Switch Heater Current")).contains(QLatin1String("DEV:DB2.S3:SHIM:SIG:SWHC")));
        QVERIFY(key(SHIM_PULSE_TIME).contains(QLatin1String("DEV:DB2.S3:SHIM:PULS")));
        QVERIFY(key(DAUGHTER_BOARD_SERIAL_NUM).contains(QLatin1String("DEV:DB2.S3:SHIM:MAN:SERL")));
        QVERIFY(!key(SHIM_GROUP_IDX).contains(QLatin1String("DEV:")));
        QVERIFY(!key(SHIM_SEQ_NUMBER).contains(QLatin1String("DEV:")));
    }

    void subTree() { vntest::compareSubTree(ShimCards().makeShim(1), QStringLiteral("shim_subtree.golden")); }
};

VN_TEST(tst_ShimController)
#include "tst_ShimController.moc"
