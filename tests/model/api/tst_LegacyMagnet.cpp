// Legacy commands of the magnet-supply family on the local unit's Z axis:
// three supplies on the Modbus driver's simulated boards, each with a share
// of a magnet behind a persistent switch, passes on model time.
#include "../devices/MagnetFixture.h"
#include "LegacyFixture.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNLegacyMessage.h"
#include "VNSignalFactory.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

// The data manager's Z group in place of the fixture's own, assembled,
// held and unclamped; the unit is a magnet supply with the comms lock off.
struct MagnetUnit {
    vntest::UnitType type{VNAbstractUnit::UNIT_MAGNET};
    vntest::MagnetAxis axis{3, 10.0};
    VNLegacyMessage parser;

    MagnetUnit()
    {
        delete axis.group;
        axis.group = VNDataManager::getInstance()->getMagnetChannel(AXIS_Z);
        axis.assemble(QStringLiteral("Parallel"));
        parser.parse(QStringLiteral("C0"), 3);
    }
    QString ask(const QString& command) { return parser.parse(command, 3); }
    VNAbstractSignal* signal(const char* name) const { return axis.group->getSignalByName(QLatin1String(name)); }
    double value(const char* name) const { return signal(name)->getValue(); }
};

} // namespace

class tst_LegacyMagnet : public QObject
{
    Q_OBJECT
private slots:
    // The unit's switch attributes need the built-in formats.
    void initTestCase() { VNSignalFactory::getInstance(); }
    void init() { m_unit = std::make_unique<MagnetUnit>(); }
    void cleanup()
    {
        m_unit.reset();
        vntest::removeMagnetGroups();
    }
    void status();
    void activity_data();
    void activity();
    void reads();
    void targetsAndRates_data();
    void targetsAndRates();
    void switchHeater();
    void quench();
    void withoutSupplies();

private:
    std::unique_ptr<MagnetUnit> m_unit;
};

void tst_LegacyMagnet::status()
{
    MagnetUnit& u = *m_unit;
    QVERIFY(!u.axis.group->isClamped());
    QCOMPARE(u.ask("X"), QString("X00A0C1H2M00"));
    QCOMPARE(u.ask("A1"), QString("A1"));
    QCOMPARE(u.ask("X"), QString("X00A1C1H2M01"));
    QCOMPARE(u.ask("A0"), QString("A0"));
    QCOMPARE(u.ask("C2"), QString("C"));
    QCOMPARE(u.ask("X"), QString("X00A0C2H2M00"));
    u.ask("C0");
    // Without a heater supply the switch segment is "H8".
    u.axis.group->getAttributes()->insert(QStringLiteral("heater_psu"), QStringLiteral("None"));
    QCOMPARE(u.ask("X"), QString("X00A0C1H8M00"));
}

void tst_LegacyMagnet::activity_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("clamped");
    QTest::newRow("ramp to set point") << "A1" << "A1" << false;
    QTest::newRow("ramp to zero") << "A2" << "A2" << false;
    QTest::newRow("field ramp is not offered") << "A3" << "?A3" << false;
    QTest::newRow("clamp") << "A4" << "A4" << true;
    QTest::newRow("unknown") << "A9" << "?A9" << false;
    QTest::newRow("a letter holds") << "Az" << "Az" << false;
}

void tst_LegacyMagnet::activity()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(bool, clamped);
    MagnetUnit& u = *m_unit;
    QCOMPARE(u.ask(command), reply);
    QCOMPARE(u.axis.group->isClamped(), clamped);
    if (!clamped)
        return;
    QVERIFY(u.ask("X").startsWith("X00A4"));
    // Clamped, no ramp is accepted; hold is.
    QCOMPARE(u.ask("A1"), QString("?A1"));
    QCOMPARE(u.ask("A2"), QString("?A2"));
    QCOMPARE(u.ask("A0"), QString("A0"));
}

void tst_LegacyMagnet::reads()
{
    MagnetUnit& u = *m_unit;
    u.axis.group->getAttributes()->insert(MAGNET_PSU_CONVERSION_FACTOR, QStringLiteral("2"));
    u.signal("SetPoint")->setValue(3, 1);
    u.axis.passes(2);
    const QRegularExpression fourDecimals("^R-?\\d+\\.\\d{4}$");
    const QString current = u.ask("R0");
    QVERIFY2(fourDecimals.match(current).hasMatch(), qPrintable(current));
    for (const char* same : {"R2", "R4", "R14"})
        QCOMPARE(u.ask(same), current);
    QCOMPARE(u.parser.currentDevice(), static_cast<VNAbstractDevice*>(u.axis.group));
    // The set point in amperes with 4 decimals, in tesla with 5, whatever "Q" says.
    u.ask("Q4");
    QCOMPARE(u.ask("R5"), QString("R3.0000"));
    QCOMPARE(u.ask("R8"), QString("R1.50000"));
    u.ask("Q0");
    QVERIFY(fourDecimals.match(u.ask("R1")).hasMatch());
    QVERIFY(fourDecimals.match(u.ask("R7")).hasMatch());
    QVERIFY(fourDecimals.match(u.ask("R16")).hasMatch());
    QVERIFY(fourDecimals.match(u.ask("R18")).hasMatch());
    QCOMPARE(u.ask("R17"), QString("R0.000"));
    const QString limit = u.axis.group->getAttribute(MAGNET_PSU_CURRENT_LIMIT, nullptr, "?");
    QCOMPARE(u.ask("R22"), "R" + limit);
    QCOMPARE(u.ask("R21"), "R-" + limit);
    QCOMPARE(u.ask("R15"), "R" + u.axis.group->getAttribute(MAGNET_PSU_VOLT_LIMIT, nullptr, "?"));
    QCOMPARE(u.ask("R20"), "R" + u.axis.group->getAttribute(MAGNET_PSU_HEATER_CURRENT_LIMIT, nullptr, "?"));
    QCOMPARE(u.ask("R24"), "R" + u.axis.group->getAttribute(MAGNET_PSU_INDUCTANCE, nullptr, "?"));
    // No handler, no loop, no level meter or valve on this unit.
    for (const char* refused : {"R3", "R10", "R11", "R12", "R13", "M1", "P0", "o", "G50"})
        QCOMPARE(u.ask(refused), QString("?") + refused);
}

void tst_LegacyMagnet::targetsAndRates_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<double>("value");
    // The conversion factor is 2 A/T; the set point starts at 1 A, the rate at 0.5 A/min.
    QTest::newRow("I amperes") << "I5.5" << "I5.5" << "SetPoint" << 5.5;
    QTest::newRow("I negative") << "I-2" << "I-2" << "SetPoint" << -2.0;
    QTest::newRow("J tesla") << "J1.5" << "J1.5" << "SetPoint" << 3.0;
    QTest::newRow("S amperes per minute") << "S2" << "S2" << "Target rate" << 2.0;
    QTest::newRow("T tesla per minute") << "T0.25" << "T0.25" << "Target rate" << 0.5;
    QTest::newRow("T zero") << "T0" << "T0" << "Target rate" << 0.0;
    QTest::newRow("T negative") << "T-1" << "?T-1" << "Target rate" << 0.5;
    QTest::newRow("S negative") << "S-0.1" << "?S-0.1" << "Target rate" << 0.5;
    QTest::newRow("I garbage") << "Ixyz" << "?Ixyz" << "SetPoint" << 1.0;
    QTest::newRow("I empty") << "I" << "?I" << "SetPoint" << 1.0;
    QTest::newRow("J not finite") << "Jnan" << "?Jnan" << "SetPoint" << 1.0;
    QTest::newRow("S garbage") << "S1x" << "?S1x" << "Target rate" << 0.5;
}

void tst_LegacyMagnet::targetsAndRates()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QString, signal);
    QFETCH(double, value);
    MagnetUnit& u = *m_unit;
    u.axis.group->getAttributes()->insert(MAGNET_PSU_CONVERSION_FACTOR, QStringLiteral("2"));
    u.signal("SetPoint")->setValue(1, 1);
    u.signal("Target rate")->setValue(0.5, 1);
    QCOMPARE(u.ask(command), reply);
    QCOMPARE(u.value(qPrintable(signal)), value);
}

void tst_LegacyMagnet::switchHeater()
{
    MagnetUnit& u = *m_unit;
    QCOMPARE(u.value("Switch"), 0.0);
    // The leads' current (about 0 A) 0.1 A or more away from the magnet's: refused.
    QVERIFY(std::fabs(u.value("Current")) < 0.01);
    u.signal("Magnet Current")->refreshValue(0.12);
    QCOMPARE(u.ask("H1"), QString("?H1"));
    QCOMPARE(u.value("Switch"), 0.0);
    u.signal("Magnet Current")->refreshValue(0.08);
    QCOMPARE(u.ask("H1"), QString("H1"));
    QCOMPARE(u.value("Switch"), 1.0);
    QCOMPARE(u.ask("H0"), QString("H0"));
    QCOMPARE(u.value("Switch"), 0.0);
    // "H2" opens the switch whatever the currents.
    u.signal("Magnet Current")->refreshValue(5);
    QCOMPARE(u.ask("H2"), QString("H2"));
    QCOMPARE(u.value("Switch"), 1.0);
    QVERIFY(u.axis.until([&] { return u.value("Switch State") > 0.5; }));
    QVERIFY(u.ask("X").contains("H1"));
    // With the switch open "H1" needs no check.
    u.signal("Magnet Current")->refreshValue(5);
    QCOMPARE(u.ask("H1"), QString("H1"));
    QCOMPARE(u.ask("H3"), QString("?H3"));
}

void tst_LegacyMagnet::quench()
{
    MagnetUnit& u = *m_unit;
    u.axis.group->getAttributes()->insert(MAGNET_PSU_CONVERSION_FACTOR, QStringLiteral("2"));
    u.signal("Magnet Current")->updateValue(12.345);
    u.axis.passes(8);
    u.axis.driver->injectQuench(1, true);
    u.axis.pass();
    QVERIFY(u.axis.group->isQuenchLatched());
    QVERIFY(u.ask("X").startsWith("X10"));
    QCOMPARE(u.ask("R17"), QString("R12.345"));
    QCOMPARE(u.ask("R19"), QString("R6.173"));
    // A factor of 0 gives no field.
    u.axis.group->getAttributes()->insert(MAGNET_PSU_CONVERSION_FACTOR, QStringLiteral("0"));
    QCOMPARE(u.ask("R19"), QString("?R19"));
    u.axis.driver->injectQuench(1, false);
}

void tst_LegacyMagnet::withoutSupplies()
{
    // A fresh Z group: no master supply, clamped, no heater supply.
    m_unit.reset();
    vntest::removeMagnetGroups();
    vntest::UnitType type(VNAbstractUnit::UNIT_MAGNET);
    VNLegacyMessage parser;
    parser.parse("C0", 3);
    QCOMPARE(parser.parse("X", 3), QString("X?A4C1H8M00"));
    QCOMPARE(parser.parse("A1", 3), QString("?A1"));
}

VN_TEST(tst_LegacyMagnet)
#include "tst_LegacyMagnet.moc"
