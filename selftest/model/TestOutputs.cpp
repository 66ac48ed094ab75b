/*
 * Exercises a heater and a gas flow device, where the test object is itself the device under test.
 * The card tests hold the unit's passes, take the defaults again, bind the attributes to a card's
 * directory and compare the files' first words with expected texts; the reads of the defaults must
 * come before the sets that change them. The gas flow tests also clear the cached loop factors,
 * set the attributes behind them and compare the factors, once after the set and once after a
 * save, a return to defaults and a load.
 */
#include "TestOutputs.h"

#include "VNDataManager.h"
#include "VNDeviceSelfTest.h"
#include "VNTestMaster.h"

using namespace VNModel;
using VNDeviceSelfTest::FileCase;

VN_REGISTER_SELF_TEST(TestHeaterController, 13)
VN_REGISTER_SELF_TEST(TestGasFlowController, 14)

namespace {
// Both reload tests of the gas flow save to and load from this one relative name, so they rely on
// running one after the other.
const QString OicFile = QStringLiteral("testDevice.oic");

QString factor(float value)
{
    return QString::number(double(value), 'g', 6);
}
} // namespace

// ---- Heater ---------------------------------------------------------------------------------

TestHeaterController::TestHeaterController()
    : VNHeaterController(nullptr, QStringLiteral("TEST"), nullptr, 1,
                         VNDeviceSelfTest::configFile(QStringLiteral("HeaterController")), QString())
{
    VNDataManager::getInstance()->addDevice(this);
}

QString TestHeaterController::getFileData(const QString& path)
{
    return VNDeviceSelfTest::fileData(path);
}

QString TestHeaterController::testFileAttribute(const QString& attribute, const QString& value, const QString& path)
{
    return VNDeviceSelfTest::setAndRead(this, attribute, value, path);
}

void TestHeaterController::init()
{
    // Goes through the device's own thread because taking the defaults may create child objects,
    // which must belong to that thread.
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestHeaterController::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("HeaterController"), this);
}

void TestHeaterController::when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly()
{
    // Must come before init(): a pass running after the defaults were taken could change them
    // again. Its destructor resumes the passes on the early return below as well.
    const VNDeviceSelfTest::PassesHeld held;
    init();
    const QString dir = VNDeviceSelfTest::bindToCard(this, QStringLiteral("spi1.0"));
    if (dir.isEmpty())
        return;
    // The voltage files hold the bits of a 32-bit float written as a decimal integer: 1 is
    // 0x3F800000 = 1065353216, 10 is 0x41200000 = 1092616192 and 27.5 is 0x41DC0000 = 1104936960.
    // The flags are plain 0 or 1. The last set of each attribute is what the save below starts
    // from.
    VNDeviceSelfTest::runFileCases(
        this, dir,
        {{FileCase::Read, "voltage_limit", {}, "=1 <- ", "voltage_limit_conf", "1065353216"},
         {FileCase::Read, "cal_mode", {}, "=0 <- ", "calibrate", "0"},
         {FileCase::Read, "heater_voltage", {}, "=0 <- ", "htr_voltage_conf", "0"},
         {FileCase::Read, "heater_reset", {}, "=0 <- ", "reset_trips", "0"},
         {FileCase::Set, "voltage_limit", "10", "=10 -> ", "voltage_limit_conf", "1092616192"},
         {FileCase::Set, "voltage_limit", "27.5", "=27.5 -> ", "voltage_limit_conf", "1104936960"},
         {FileCase::Set, "cal_mode", "0", "=0 -> ", "calibrate", "0"},
         {FileCase::Set, "cal_mode", "1", "=1 -> ", "calibrate", "1"},
         {FileCase::Set, "heater_voltage", "10", "=10 -> ", "htr_voltage_conf", "1092616192"},
         {FileCase::Set, "heater_voltage", "27.5", "=27.5 -> ", "htr_voltage_conf", "1104936960"},
         {FileCase::Set, "heater_reset", "0", "=0 -> ", "reset_trips", "0"},
         {FileCase::Set, "heater_reset", "1", "=1 -> ", "reset_trips", "1"}});
    VNDeviceSelfTest::saveAndConfigure(this);
    // Of the values set last (27.5, 1, 27.5 and 1) the voltage limit alone is expected back;
    // calibration, heater voltage and reset must return to 0 after the configuration.
    VNDeviceSelfTest::runFileCases(
        this, dir,
        {{FileCase::Read, "voltage_limit", {}, "=27.5 <- ", "voltage_limit_conf", "1104936960"},
         {FileCase::Read, "cal_mode", {}, "=0 <- ", "calibrate", "0"},
         {FileCase::Read, "heater_voltage", {}, "=0 <- ", "htr_voltage_conf", "0"},
         {FileCase::Read, "heater_reset", {}, "=0 <- ", "reset_trips", "0"}},
        QStringLiteral("AfterConfigure: "));
}

void TestHeaterController::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("HeaterController"), this);
}

// ---- Gas flow -------------------------------------------------------------------------------

TestGasFlowController::TestGasFlowController()
    : VNGasFlowController(nullptr, QStringLiteral("TEST"), nullptr, 1,
                          VNDeviceSelfTest::configFile(QStringLiteral("GasFlowController")))
{
}

QString TestGasFlowController::getFileData(const QString& path)
{
    return VNDeviceSelfTest::fileData(path);
}

QString TestGasFlowController::testFileAttribute(const QString& attribute, const QString& value, const QString& path)
{
    return VNDeviceSelfTest::setAndRead(this, attribute, value, path);
}

void TestGasFlowController::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestGasFlowController::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("GasFlowController"), this);
}

// Zeroes the cached factors directly, leaving the attributes alone, so that a value found later
// must have been computed anew. With all false just m_tes is cleared.
void TestGasFlowController::clearFactors(bool all)
{
    m_tes = 0;
    if (!all)
        return;
    m_fullSteps = 0;
    m_tves = 0;
    m_gfsf = 0;
}

void TestGasFlowController::when_tes_is_set_with_valid_data_cached_value_equals_set_value()
{
    VNTestMaster* master = VNTestMaster::getInstance();
    const QString max = QString::number(TES_MAX);
    clearFactors(false);
    setAttributeValue(QStringLiteral("error_sensitivity"), TES_MAX);
    VNTestMaster::wait(1000);
    // The largest sensitivity setting must give a factor of exactly 1; the comparison has no
    // tolerance.
    master->verifyTest(getTES() == 1.0f, QStringLiteral("TES=") + max + QStringLiteral(" -> ") + factor(getTES()));

    VNTestMaster::getInstance()->keepWorkingFile(OicFile);
    saveToFile(OicFile);
    // The defaults go between the save and the load, so that a setting found afterwards comes from
    // the file and not from the earlier set. The check then follows the load without a wait.
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
    clearFactors(false);
    loadFromFile(OicFile, true);
    master->verifyTest(getTES() == 1.0f, QStringLiteral("TES=") + max + QStringLiteral(" <- ") + factor(getTES()));
}

void TestGasFlowController::when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly()
{
    const VNDeviceSelfTest::PassesHeld held;
    init();
    const QString dir = VNDeviceSelfTest::bindToCard(this, QStringLiteral("spi1.5"));
    if (dir.isEmpty())
        return;
    // The speed is written as 32 times its setting (1 gives 32, 2 gives 64), and its cases keep
    // the file name out of the message. Steps pass unchanged: -23 and 65345 together fit neither a
    // signed nor an unsigned 16-bit number.
    VNDeviceSelfTest::runFileCases(
        this, dir,
        {{FileCase::Read, "stepper_speed", {}, "=2 <- ", "stepper_ctrl_speed", "64", false},
         {FileCase::Read, "stepper_steps", {}, "=0 <- ", "num_stepper_steps", "0"},
         {FileCase::Read, "mode", {}, "=0 <- ", "mode", "0"},
         {FileCase::Set, "stepper_speed", "1", "=1 -> ", "stepper_ctrl_speed", "32", false},
         {FileCase::Set, "stepper_speed", "2", "=2 -> ", "stepper_ctrl_speed", "64", false},
         {FileCase::Set, "stepper_steps", "-23", "=-23 -> ", "num_stepper_steps", "-23"},
         {FileCase::Set, "stepper_steps", "65345", "=65345 -> ", "num_stepper_steps", "65345"},
         {FileCase::Set, "mode", "0", "=0 -> ", "mode", "0"},
         // "mode" is the card's busy state, read and never written: the
         // file keeps its 0.
         {FileCase::Set, "mode", "1", "=1 -> ", "mode", "0"}});
}

void TestGasFlowController::checkFactors(const QString& arrow)
{
    VNTestMaster* master = VNTestMaster::getInstance();
    // Expects what test() has set: TES at its maximum gives 1, TVES one below its maximum gives 2,
    // and the scaling of 3 comes through as it is.
    master->verifyTest(getTES() == 1.0f, QStringLiteral("TES=") + QString::number(TES_MAX) + QStringLiteral("[1]")
                                             + arrow + factor(getTES()));
    master->verifyTest(getTVES() == 2.0f, QStringLiteral("TVES=") + QString::number(TVES_MAX - 1)
                                              + QStringLiteral("[2]") + arrow + factor(getTVES()));
    master->verifyTest(getGFSF() == 3.0f, QStringLiteral("GFSF=3") + arrow + factor(getGFSF()));
}

void TestGasFlowController::test()
{
    clearFactors(true);
    setAttributeValue(QStringLiteral("error_sensitivity"), TES_MAX);
    setAttributeValue(QStringLiteral("voltage_error_sensitivity"), TVES_MAX - 1);
    setAttributeValue(QStringLiteral("scaling"), 3.0);
    // Gives the device time to work out the factors from the new settings before they are
    // compared.
    VNTestMaster::wait(2000);
    checkFactors(QStringLiteral(" -> "));

    VNTestMaster::getInstance()->keepWorkingFile(OicFile);
    saveToFile(OicFile);
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
    clearFactors(true);
    loadFromFile(OicFile, true);
    VNTestMaster::wait(2000);
    checkFactors(QStringLiteral(" <- "));

    VNDeviceSelfTest::runStatusTest(QStringLiteral("GasFlowController"), this);
}
