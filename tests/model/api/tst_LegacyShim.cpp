// Legacy commands of the shim-supply family on the local unit: the shim
// supply group, shim switch controllers on a fake shim card, and the main
// magnet (Z axis) on the Modbus driver's simulated boards with its switch
// heater on the first board.
#include "../devices/MagnetFixture.h"
#include "LegacyFixture.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNLegacyMessage.h"
#include "VNShimPsuGroup.h"
#include "VNSignalFactory.h"
#include "VNSwitchController.h"
#include "testmain.h"

#include <QtTest>

#include <memory>

using namespace VNModel;

namespace {

// Holds what a shim test needs and wires it up in the constructor: the Z axis magnet, one fake
// shim card, two switch controllers on it and the data manager's shim group. One parser serves the
// whole test, so what a command sets, such as the "P" pointer, still holds for the next ask().
struct ShimUnit {
    vntest::UnitType type{VNAbstractUnit::UNIT_SHIM_SUPPLY};
    vntest::MagnetAxis axis{1, 10.0};
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    QList<VNSwitchController*> shims;
    VNShimPsuGroup* group = nullptr;
    VNLegacyMessage parser;

    ShimUnit()
    {
        // The fixture's own group is deleted because its pointer is overwritten next; the swap has
        // to precede assemble(), which then works on the data manager's Z group.
        delete axis.group;
        axis.group = VNDataManager::getInstance()->getMagnetChannel(AXIS_Z);
        axis.assemble(QStringLiteral("Parallel"));
        tree.addDaughterCard(1, VNFakeCardTree::Shim);
        // The slot's directory exists only once the card has been added. The controllers get a raw
        // pointer to this HAL, so it has to outlive them.
        hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(1)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        // Shim 1 (channel 02) and shim 2 (channel 03) in group 1.
        for (int c = 1; c <= 2; ++c) {
            auto* shim = static_cast<VNSwitchController*>(VNAbstractDevice::getInstance(
                VNDataManager::getInstance(), QStringLiteral("DB1"), hal.get(), c, QStringLiteral("S"), QString(),
                false));
            // Group and sequence number are set before onRebuildShimConfig() runs; stackedShims()
            // later finds both shims through group 1.
            shim->getAttributes()->insert(SHIM_GROUP_IDX, QStringLiteral("1"));
            shim->getAttributes()->insert(SHIM_SEQ_NUMBER, QString::number(c));
            shims << shim;
        }
        group = qobject_cast<VNShimPsuGroup*>(VNDataManager::getInstance()->getMagnetChannel(AXIS_S));
        group->onRebuildShimConfig();
        parser.parse(QStringLiteral("C0"), 3);
    }
    // The destructor's body runs before the members go, so the shims are deleted while their HAL
    // and card files still exist.
    ~ShimUnit() { qDeleteAll(shims); }
    QString ask(const QString& command) { return parser.parse(command, 3); }
    // The index counts from 0: 1 is shim 2, the one "P3" points at.
    double shimValue(int i, const char* name) { return shims[i]->getSignalByName(QLatin1String(name))->getValue(); }
};

} // namespace

class tst_LegacyShim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }
    void init() { m_unit = std::make_unique<ShimUnit>(); }
    void cleanup()
    {
        // The unit goes first because it holds raw pointers to the groups that the next call
        // removes.
        m_unit.reset();
        vntest::removeMagnetGroups();
    }

    void statusAndPointer()
    {
        ShimUnit& u = *m_unit;
        // The last two digits are the channel pointer: 00 before any "P", then M05 and M01 below.
        QCOMPARE(u.ask("X"), QStringLiteral("X0A0C1H2M00N0M00"));
        // Channel 5 is shim 10 ("Z3"), selected for a latch.
        QCOMPARE(u.ask("P5"), QStringLiteral("P5"));
        QCOMPARE(u.group->getSelectedShim(), VNShimId(10));
        QVERIFY(u.ask("X").endsWith(QLatin1String("M05")));
        QCOMPARE(u.ask("P1"), QStringLiteral("P1"));
        QVERIFY(u.ask("X").endsWith(QLatin1String("M01")));
        QCOMPARE(u.ask("P12"), QStringLiteral("?P12"));
        QCOMPARE(u.ask("Pa"), QStringLiteral("?Pa"));
    }

    void shimCurrents()
    {
        ShimUnit& u = *m_unit;
        // The pointer still stands at 0, so there is no shim to read or set, and each command
        // comes back behind a "?".
        for (const char* command : {"J", "I0.1", "L0.1"})
            QCOMPARE(u.ask(command), QStringLiteral("?") + QLatin1String(command));
        // Shim 2 on channel 03: a persistent current is declared in standby
        // only, and the supply's sequences take it at once.
        QCOMPARE(u.ask("P3"), QStringLiteral("P3"));
        QCOMPARE(u.ask("L0.3"), QStringLiteral("L0.3"));
        QCOMPARE(u.shimValue(1, "Magnet Current"), 0.3);
        QCOMPARE(u.group->getShim(VNShimId(2))->m_persistentCurrent.load(), 0.3);
        // The declared 0.3 A is read back with three decimals.
        QCOMPARE(u.ask("J"), QStringLiteral("J0.300"));
        QCOMPARE(u.ask("Lx"), QStringLiteral("?Lx"));
        // A target is refused in standby, taken once the supply is active.
        QCOMPARE(u.ask("I0.2"), QStringLiteral("?I0.2"));
        // The reply confirms the request only; the mode itself changes in the group's passes.
        QCOMPARE(u.ask("M1"), QStringLiteral("M1"));
        // The first pass hands the records to the screens, the next serves
        // the request.
        u.group->executeAcquisition();
        u.group->executeAcquisition();
        QCOMPARE(u.group->getShimPsuMode(), ACTV);
        QCOMPARE(u.ask("I0.2"), QStringLiteral("I0.2"));
        QCOMPARE(u.shimValue(1, "SetPoint"), 0.2);
        // "L" was taken in standby and is refused now, the reverse of "I".
        QCOMPARE(u.ask("L0.1"), QStringLiteral("?L0.1"));
    }

    // The limit is the supply's "current_limit", whatever it is set to; a
    // shim's target range (which SCPI and the screens check) follows it, up
    // to the shim's own 25 A.
    void currentsWithinTheSupplyLimit()
    {
        ShimUnit& u = *m_unit;
        QVERIFY(u.group->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("0.25")) >= 0);
        // The range follows the attribute at once, with no pass in between.
        QCOMPARE(u.shims[1]->getSignalByName(QStringLiteral("SetPoint"))->getMaximum(), 0.25);
        QCOMPARE(u.shims[1]->getSignalByName(QStringLiteral("SetPoint"))->getMinimum(), -0.25);
        QCOMPARE(u.ask("P3"), QStringLiteral("P3"));
        // The limit itself is allowed: -0.25 is taken, while 0.3 is refused and leaves -0.25 in
        // both the signal and the group's record.
        QCOMPARE(u.ask("L-0.25"), QStringLiteral("L-0.25"));
        QCOMPARE(u.ask("L0.3"), QStringLiteral("?L0.3"));
        QCOMPARE(u.shimValue(1, "Magnet Current"), -0.25);
        QCOMPARE(u.group->getShim(VNShimId(2))->m_persistentCurrent.load(), -0.25);
        QCOMPARE(u.ask("M1"), QStringLiteral("M1"));
        u.group->executeAcquisition();
        u.group->executeAcquisition();
        QCOMPARE(u.group->getShimPsuMode(), ACTV);
        QCOMPARE(u.ask("I0.26"), QStringLiteral("?I0.26"));
        QCOMPARE(u.ask("I-0.2"), QStringLiteral("I-0.2"));
        QCOMPARE(u.shimValue(1, "SetPoint"), -0.2);
        QVERIFY(u.group->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, QStringLiteral("100")) >= 0);
        // The smaller limit wins: of 100 A and 25 A the range keeps 25. The supply is still active
        // here, so "I26" is refused for its size and not for the mode.
        QCOMPARE(u.shims[0]->getSignalByName(QStringLiteral("SetPoint"))->getMaximum(), 25.0);
        QCOMPARE(u.ask("I26"), QStringLiteral("?I26"));
        QCOMPARE(u.ask("I25"), QStringLiteral("I25"));
    }

    void modes_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("mode");
        QTest::newRow("standby") << "P2" << "M0" << "M0" << int(STBY);
        QTest::newRow("cycle") << "P2" << "M2" << "M2" << int(CYCL);
        QTest::newRow("dump") << "P0" << "M3" << "M3" << int(DUMP);
        QTest::newRow("latch of the pointed shim") << "P3" << "M4" << "M4" << int(LATCH);
        // A latch needs a shim. Channel 1 is the main magnet, so the request is refused and the
        // mode stays at standby.
        QTest::newRow("latch of the main magnet") << "P1" << "M4" << "?M4" << int(STBY);
        QTest::newRow("out of range") << "P2" << "M5" << "?M5" << int(STBY);
    }
    void modes()
    {
        QFETCH(QString, pointer);
        QFETCH(QString, command);
        QFETCH(QString, reply);
        QFETCH(int, mode);
        ShimUnit& u = *m_unit;
        u.ask(pointer);
        QCOMPARE(u.ask(command), reply);
        // No pass runs in this test, so it is the requested mode that is compared, not the one the
        // supply is in.
        QCOMPARE(int(u.group->getRequestedMode()), mode);
        // The mode number is the requested group as well.
        if (reply == command)
            QCOMPARE(int(u.group->getRequestedGroup()), mode);
    }

    void mainSwitchAndDump()
    {
        ShimUnit& u = *m_unit;
        QCOMPARE(u.ask("P2"), QStringLiteral("P2"));
        // "H" acts on the main magnet's switch and is refused while the pointer is on a shim's
        // channel; after "P1" it is accepted.
        QCOMPARE(u.ask("H0"), QStringLiteral("?H0"));
        QCOMPARE(u.ask("P1"), QStringLiteral("P1"));
        // The expected warning has to be announced before the command that logs it; Qt Test fails
        // the test if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Auto-dump is DISABLED"));
        QCOMPARE(u.ask("H3"), QStringLiteral("H3"));
        QVERIFY(!u.group->autoDumpEnabled);
        // The reply to "H3" comes before the switch reports its new state, so the status is polled
        // until it shows "H1".
        QVERIFY(u.axis.until([&] { return u.ask("X").contains(QLatin1String("H1")); }, 100));
        QCOMPARE(u.group->getShimPsuMode(), STBY);
        QCOMPARE(u.ask("H0"), QStringLiteral("H0"));
        QVERIFY(u.group->autoDumpEnabled);
        QVERIFY(u.axis.until([&] { return u.ask("X").contains(QLatin1String("H2")); }, 100));
        QCOMPARE(u.ask("H4"), QStringLiteral("?H4"));
    }

    void readsAndFixedAnswers()
    {
        ShimUnit& u = *m_unit;
        QCOMPARE(u.ask("R8"), QStringLiteral("R00.000"));
        QCOMPARE(u.ask("R3"), QStringLiteral("R00000"));
        QCOMPARE(u.ask("T"), QStringLiteral("T00,00"));
        QCOMPARE(u.ask("F"), QStringLiteral("F"));
        QCOMPARE(u.ask("W"), QStringLiteral("W"));
        QCOMPARE(u.ask("R0"), QStringLiteral("R0.000"));
        QCOMPARE(u.ask("R1"), QStringLiteral("R0.00"));
        // "Q4" gives "R0" a fourth decimal, while "R1" keeps its two.
        u.ask("Q4");
        QCOMPARE(u.ask("R0"), QStringLiteral("R0.0000"));
        QCOMPARE(u.ask("R1"), QStringLiteral("R0.00"));
    }

    void stackedShims()
    {
        ShimUnit& u = *m_unit;
        QCOMPARE(u.ask("S"), QStringLiteral("S"));
        // The list is empty until a group is put into it, hence the bare "S" before; afterwards
        // each shim adds a comma and its two-digit channel.
        u.group->buildListOfShimsToProcess(VNShimGroupId(1), true);
        QCOMPARE(u.ask("S"), QStringLiteral("S,02,03"));
    }

private:
    // Held by pointer so that cleanup() can destroy the unit before the groups are removed.
    std::unique_ptr<ShimUnit> m_unit;
};

VN_TEST(tst_LegacyShim)
#include "tst_LegacyShim.moc"
