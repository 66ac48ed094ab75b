/*
 * Runs the shared attribute and status tests on a level meter and checks how its settings are
 * scaled into the files of its card. The file test works in three stages on one bound device: it
 * reads the defaults, sets new values and compares the files, then saves, configures again and
 * reads once more. The stages depend on each other, because the last one expects what the second
 * left behind.
 */
#include "TestLevelMeterSensor.h"

#include "VNDeviceSelfTest.h"
#include "VNTestMaster.h"

using namespace VNModel;
using VNDeviceSelfTest::FileCase;

VN_REGISTER_SELF_TEST(TestLevelMeterSensor, 17)

TestLevelMeterSensor::TestLevelMeterSensor()
    : VNLevelMeterSensor(nullptr, QStringLiteral("TEST"), nullptr, 1,
                         VNDeviceSelfTest::configFile(QStringLiteral("LevelMeterSensor")))
{
}

QString TestLevelMeterSensor::getFileData(const QString& path)
{
    return VNDeviceSelfTest::fileData(path);
}

// Passes this device to the shared helper, so the attribute is set on the same object that the
// file test binds to the card.
QString TestLevelMeterSensor::testFileAttribute(const QString& attribute, const QString& value, const QString& path)
{
    return VNDeviceSelfTest::setAndRead(this, attribute, value, path);
}

void TestLevelMeterSensor::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestLevelMeterSensor::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("LevelMeterSensor"), this);
}

void TestLevelMeterSensor::when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly()
{
    // Holds the passes for the whole method, covering both tables and the reconfiguration between
    // them.
    const VNDeviceSelfTest::PassesHeld held;
    // The first rows expect default values, so the defaults have to be in place before the files
    // are compared.
    init();
    const QString dir = VNDeviceSelfTest::bindToCard(this, QStringLiteral("spi1.6"));
    if (dir.isEmpty())
        return;
    // A row names the attribute, the text to set (empty for a read), the message part, the file
    // and its expected content. Durations and the delay are stored times ten: .5 becomes 5 and
    // 2750 becomes 27500. Currents and the nitrogen count period are stored unscaled, and the slow
    // repeat switch selects 18100 for ON and 100 for OFF. Where an attribute is set twice, the
    // second row must replace the first.
    VNDeviceSelfTest::runFileCases(
        this, dir,
        {{FileCase::Read, "helium.prepulse_duration", {}, "=0 <- ", "pre_pulse_duration", "0"},
         {FileCase::Read, "helium.prepulse_amplitude", {}, "=0 <- ", "pre_pulse_current", "0"},
         {FileCase::Read, "helium.measure_amplitude", {}, "=0 <- ", "exc_pulse_current", "0"},
         {FileCase::Read, "helium.measure_duration", {}, "=1 <- ", "exc_pulse_duration", "10"},
         {FileCase::Read, "helium.measure_delay", {}, "=0 <- ", "exc_pulse_delay", "0"},
         {FileCase::Read, "nitrogen.pulse.count.period", {}, "=1000 <- ", "pulse_count_period", "1000"},
         {FileCase::Read, "helium.repeat.period.slow", {}, "=ON <- ", "meas_period", "18100"},
         {FileCase::Set, "helium.prepulse_duration", "100", "=100 -> ", "pre_pulse_duration", "1000"},
         {FileCase::Set, "helium.prepulse_duration", "2750", "=2750 -> ", "pre_pulse_duration", "27500"},
         {FileCase::Set, "helium.prepulse_amplitude", "120", "=120 -> ", "pre_pulse_current", "120"},
         {FileCase::Set, "helium.prepulse_amplitude", "200", "=200 -> ", "pre_pulse_current", "200"},
         {FileCase::Set, "helium.measure_amplitude", "100", "=100 -> ", "exc_pulse_current", "100"},
         {FileCase::Set, "helium.measure_amplitude", "220", "=220 -> ", "exc_pulse_current", "220"},
         {FileCase::Set, "helium.measure_duration", ".5", "=.5 -> ", "exc_pulse_duration", "5"},
         {FileCase::Set, "helium.measure_duration", "30", "=30 -> ", "exc_pulse_duration", "300"},
         {FileCase::Set, "helium.measure_delay", "0", "=0 -> ", "exc_pulse_delay", "0"},
         {FileCase::Set, "helium.measure_delay", "53", "=53 -> ", "exc_pulse_delay", "530"},
         {FileCase::Set, "nitrogen.pulse.count.period", "1", "=1 -> ", "pulse_count_period", "1"},
         {FileCase::Set, "nitrogen.pulse.count.period", "50000", "=50000 -> ", "pulse_count_period", "50000"},
         {FileCase::Set, "helium.repeat.period.slow", "OFF", "=OFF -> ", "meas_period", "100"},
         {FileCase::Set, "helium.repeat.period.slow", "ON", "=ON -> ", "meas_period", "18100"}});
    // The last value set for each attribute is what has to survive this step, so a change to the
    // final Set rows above needs the same change in the table below.
    VNDeviceSelfTest::saveAndConfigure(this);
    // This table only reads, so its numbers come from the reconfigured device and not from a fresh
    // set: 53 must still stand as 530 in the delay file. The prefix tells these messages apart
    // from those of the first table.
    VNDeviceSelfTest::runFileCases(
        this, dir,
        {{FileCase::Read, "helium.prepulse_duration", {}, "=2750 <- ", "pre_pulse_duration", "27500"},
         {FileCase::Read, "helium.prepulse_amplitude", {}, "=200 <- ", "pre_pulse_current", "200"},
         {FileCase::Read, "helium.measure_amplitude", {}, "=220 <- ", "exc_pulse_current", "220"},
         {FileCase::Read, "helium.measure_duration", {}, "=30 <- ", "exc_pulse_duration", "300"},
         {FileCase::Read, "helium.measure_delay", {}, "=53 <- ", "exc_pulse_delay", "530"},
         {FileCase::Read, "nitrogen.pulse.count.period", {}, "=50000 <- ", "pulse_count_period", "50000"},
         {FileCase::Read, "helium.repeat.period.slow", {}, "=ON <- ", "meas_period", "18100"}},
        QStringLiteral("AfterConfigure: "));
}

void TestLevelMeterSensor::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("LevelMeterSensor"), this);
}
