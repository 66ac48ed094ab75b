/*
 * Tests a magnet power supply against its Modbus registers, and runs the shared attribute and
 * status tests on it and on a magnet group. The register test needs a driver, the named hal and an
 * active board, and gives up with a warning if one is missing. It then checks defaults, new
 * settings, inductance, switch heater and hold mode in that order, and finally saves, configures
 * again and reads the registers a last time. The later checks rely on the settings the earlier
 * ones left on the device.
 */
#include "TestMagnets.h"

#include "VNConstants.h"
#include "VNDeviceSelfTest.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNPsuRegisters.h"
#include "VNTestMaster.h"

#include <cmath>

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestMagnetPowerSupply, 18)
VN_REGISTER_SELF_TEST(TestMagnetGroup, 19)

namespace {

const QString ModbusHalName = QStringLiteral("modbus1");

// One register check: a single register, or a pair read high word first.
struct RegisterCase {
    const char* action;   // null: none; else the attribute set before the check
    const char* value;    // text for a set, number for a set value
    bool setValue;        // setAttributeValue instead of setAttribute
    int reg;
    bool pair;
    quint32 expected;
    const char* key;
    const char* literal;
};

} // namespace

TestMagnetPowerSupply::TestMagnetPowerSupply()
    : VNMagnetPowerSupply(nullptr, QStringLiteral("TEST"), nullptr, -1,
                          VNDeviceSelfTest::configFile(QStringLiteral("MagnetPowerSupply")))
{
}

void TestMagnetPowerSupply::init()
{
    VNSignalHal* hal = VNSignalHal::getHal(ModbusHalName);
    // The name is compared because getHal() may hand back a hal other than the one asked for; such
    // a hal counts as none, and null is passed on.
    if (hal && hal->objectName() != ModbusHalName)
        hal = nullptr;
    getAttributes()->setHal(hal);
    // The device takes its hal from the attribute set, after the set has been given one, so that
    // both work with the same hal.
    setHal(getAttributes()->getHal());
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestMagnetPowerSupply::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("MagnetPowerSupply"), this);
}

void TestMagnetPowerSupply::when_modbus_hal_members_are_accessed_the_corresponding_registers_are_updated_correctly()
{
    VNTestMaster* master = VNTestMaster::getInstance();
    auto* hal = qobject_cast<VNModbusHal*>(VNSignalHal::getHal(ModbusHalName));
    if (hal && hal->objectName() != ModbusHalName)
        hal = nullptr;
    VNModBusDriver* driver = VNModBusDriver::getInstance(-1, nullptr);
    // A missing driver is reported here, but the return waits until the hal has been checked too,
    // so one run shows both warnings.
    if (!driver)
        master->reportWarning(QStringLiteral("Unable to find modbus driver"));
    if (!hal) {
        master->reportWarning(QStringLiteral("No hal found: ") + ModbusHalName);
        return;
    }
    if (!driver)
        return;
    const int address = hal->address();
    // Without a board at this address the register values would mean nothing, so the test stops
    // before changing any setting.
    if (!driver->isActive(address)) {
        master->reportWarning(QStringLiteral("No board at Modbus address ") + QString::number(address));
        return;
    }

    getAttributes()->setHal(hal);
    // The first seven rows below set nothing and go straight to the registers, so they depend on
    // this call having been made.
    getAttributes()->download();

    // A holding register has 16 bits and ends at 65535, so larger values take two. 10000000, for
    // example, is 152 in the high word and 38528 in the low word, as 152 * 65536 + 38528.
    auto registerValue = [&](int reg, bool pair) -> quint32 {
        return pair ? driver->getLongHoldingRegister(address, reg) : driver->getHoldingRegister(address, reg);
    };
    // Performs the optional set and then reads the register at once, with no wait, so a setting
    // has to be visible through the driver as soon as the set call returns. A failed check does
    // not stop the remaining rows.
    auto run = [&](const QList<RegisterCase>& cases, const QString& prefix) {
        for (const RegisterCase& c : cases) {
            if (c.action) {
                if (c.setValue)
                    setAttributeValue(QLatin1String(c.action), QByteArray(c.value).toDouble());
                else
                    setAttribute(QLatin1String(c.action), QLatin1String(c.value), false);
            }
            const quint32 value = registerValue(c.reg, c.pair);
            master->verifyTest(value == c.expected, prefix + QLatin1String(c.key) + QLatin1String(c.literal)
                                                        + QString::number(c.reg) + QLatin1Char('=')
                                                        + QString::number(value));
        }
    };

    // Expected values are whole numbers in scaled units. The voltage limit is times 1000 (6.3
    // gives 6300), the heater current times 100 (12.3 gives 1230), and the current limit and both
    // rates times 1000000 (63.234567 gives 63234567, using the last digit). The transient time is
    // unscaled, and 47000 fits only if the register is treated as unsigned. Power mode is 1 for
    // Bipolar and 0 for Unipolar.
    run({{nullptr, nullptr, false, MPS_REG_HOLD_VOLTAGE_LIMIT, false, 10000, "voltage_limit", "=10 <- Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD, false, 0, "voltage_transient_time",
          "=0 -> Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_SWITCH_HTR_CURRENT, false, 10000, "heater_current",
          "=100 -> Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_POLARITY, false, 1, "power_mode", "=Bipolar -> Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_CURRENT_LIMIT, true, 10000000, "current_limit", "=10 -> Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_RAMP_RATE, true, 1000000, "current_setrate", "=1 -> Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_LEAD_RAMP_RATE, true, 1000000, "current_leadrate", "=1 -> Holding"},
         {"voltage_limit", "6.3", false, MPS_REG_HOLD_VOLTAGE_LIMIT, false, 6300, "voltage_limit", "=6.3 -> Holding"},
         {"voltage_limit", "9", false, MPS_REG_HOLD_VOLTAGE_LIMIT, false, 9000, "voltage_limit", "=9 -> Holding"},
         {"voltage_transient_time", "12", false, MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD, false, 12,
          "voltage_transient_time", "=12 -> Holding"},
         {"voltage_transient_time", "47000", false, MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD, false, 47000,
          "voltage_transient_time", "=47000 -> Holding"},
         {"heater_current", "122", false, MPS_REG_HOLD_SWITCH_HTR_CURRENT, false, 12200, "heater_current",
          "=122 -> Holding"},
         {"heater_current", "12.3", false, MPS_REG_HOLD_SWITCH_HTR_CURRENT, false, 1230, "heater_current",
          "=12.3 -> Holding"},
         {"power_mode", "Bipolar", false, MPS_REG_HOLD_POLARITY, false, 1, "power_mode", "=Bipolar -> Holding"},
         {"power_mode", "Unipolar", false, MPS_REG_HOLD_POLARITY, false, 0, "power_mode", "=Unipolar -> Holding"},
         {"current_limit", "22.567", false, MPS_REG_HOLD_CURRENT_LIMIT, true, 22567000, "current_limit",
          "=22.567 -> Holding"},
         {"current_limit", "63", false, MPS_REG_HOLD_CURRENT_LIMIT, true, 63000000, "current_limit",
          "=63 -> Holding"},
         {"current_setrate", "234.345", true, MPS_REG_HOLD_RAMP_RATE, true, 234345000, "current_setrate",
          "=234.345 -> Holding"},
         {"current_setrate", "12.34", true, MPS_REG_HOLD_RAMP_RATE, true, 12340000, "current_setrate",
          "=12.34 -> Holding"},
         {"current_leadrate", "22.567", true, MPS_REG_HOLD_LEAD_RAMP_RATE, true, 22567000, "current_leadrate",
          "=22.567 -> Holding"},
         {"current_leadrate", "63.234567", true, MPS_REG_HOLD_LEAD_RAMP_RATE, true, 63234567, "current_leadrate",
          "=63.234567 -> Holding"}},
        QString());

    // The inductance is not read directly but worked back from the damping voltage, which the
    // register holds as a whole number. Rounding is therefore expected, and each value has its own
    // tolerance: 999 may be off by less than 0.5, 1 by less than 0.01.
    const struct {
        double henry;
        double tolerance;
        const char* literal;
    } inductances[] = {{999, 0.5, "SET:IND = 999 -> Calculated from MPS_REG_HOLD_VOLTAGE_DAMP = "},
                       {1, 0.01, "SET:IND = 1 -> Calculated from MPS_REG_HOLD_VOLTAGE_DAMP = "},
                       {15, 0.1, "SET:IND = 15 -> Calculated from MPS_REG_HOLD_VOLTAGE_DAMP = "}};
    for (const auto& c : inductances) {
        setAttributeValue(QStringLiteral("inductance"), c.henry);
        // Unlike the rows in run(), this check waits between setting and reading, so the new
        // inductance has time to show up in the damping register.
        VNTestMaster::wait(1000);
        const double henry = convertDampVoltToInd(driver->getHoldingRegister(address, MPS_REG_HOLD_VOLTAGE_DAMP));
        master->verifyTest(std::fabs(henry - c.henry) < c.tolerance,
                           QLatin1String(c.literal) + QString::number(henry, 'g', 6));
    }

    // Off comes first so that the second round has to change the state, whatever the heater was
    // doing before. The loop ends with the heater switched on.
    for (const bool on : {false, true}) {
        switchHeater(on);
        VNTestMaster::wait(1);
        const quint16 state = driver->getHoldingRegister(address, MPS_REG_HOLD_SWITCH_HTR_STATE);
        const QString expected = on ? QStringLiteral("1") : QStringLiteral("0");
        master->verifyTest(state == quint16(on ? 1 : 0),
                           QStringLiteral("SET:PSU:SIG:SWHN:") + (on ? QStringLiteral("ON") : QStringLiteral("OFF"))
                               + QStringLiteral(" Expected: MPS_REG_HOLD_SWITCH_HTR_STATE = ") + expected
                               + QStringLiteral(" -> Present: MPS_REG_HOLD_SWITCH_HTR_STATE = ")
                               + QString::number(state));
    }

    setMode(MPS_MODE_HOLD);
    quint16 mode = driver->getInputRegister(address, MPS_REG_INPUT_MODE);
    // The mode is polled because the supply may need time to report it. There is one read before
    // the loop and up to 14 in it, each after a wait, and polling ends as soon as 0 is seen. The
    // value comes from an input register, which a Modbus master can only read.
    for (int i = 0; i < 14 && mode != 0; ++i) {
        VNTestMaster::wait(1);
        mode = driver->getInputRegister(address, MPS_REG_INPUT_MODE);
    }
    master->verifyTest(mode == 0, QStringLiteral("SET to HOLD Expected: MPS_REG_HOLD_MODE = 0 -> Present: "
                                                 "MPS_REG_HOLD_MODE = ")
                                      + QString::number(mode));

    VNDeviceSelfTest::saveAndConfigure(this);
    // The five settings made as text must come back with their last values, such as 9 as 9000 and
    // 12.3 as 1230. The two rates were set with setAttributeValue() and are expected at 1 again,
    // stored as 1000000, not at 12.34 and 63.234567.
    run({{nullptr, nullptr, false, MPS_REG_HOLD_VOLTAGE_LIMIT, false, 9000, "voltage_limit", "=9 <- Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD, false, 47000, "voltage_transient_time",
          "=47000 <- Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_SWITCH_HTR_CURRENT, false, 1230, "heater_current",
          "=12.3 <- Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_POLARITY, false, 0, "power_mode", "=Unipolar <- Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_CURRENT_LIMIT, true, 63000000, "current_limit", "=63 <- Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_RAMP_RATE, true, 1000000, "current_setrate", "=1 -> Holding"},
         {nullptr, nullptr, false, MPS_REG_HOLD_LEAD_RAMP_RATE, true, 1000000, "current_leadrate", "=1 -> Holding"}},
        QStringLiteral("AfterConfigure: "));
}

void TestMagnetPowerSupply::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("MagnetPowerSupply"), this);
}

TestMagnetGroup::TestMagnetGroup()
    : VNMagnetGroup(nullptr, QStringLiteral("TEST"), nullptr, VNDeviceSelfTest::configFile(QStringLiteral("MagnetGroup")),
                    -1, MAGNET_GROUP_TOKEN, MAGNET_GROUP_FLAG)
{
}

// Unlike the power supply's init(), this one attaches no hal and only sets the defaults, in the
// thread of the group.
void TestMagnetGroup::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestMagnetGroup::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("MagnetGroup"), this);
}

void TestMagnetGroup::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("MagnetGroup"), this);
}
