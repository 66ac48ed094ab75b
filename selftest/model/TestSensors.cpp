/*
 * Exercises a temperature and a pressure sensor, where the test object is itself the device under
 * test. Both hand their attributes to the shared attribute test. The temperature sensor also binds
 * to a card's directory, compares the files with its defaults, then with values it sets, and last
 * with what a save and a configuration from the saved file leave there. That order matters, since
 * each group of checks starts from the state the one before it left.
 */
#include "TestSensors.h"

#include "VNDeviceSelfTest.h"
#include "VNTestMaster.h"

using namespace VNModel;
using VNDeviceSelfTest::FileCase;

VN_REGISTER_SELF_TEST(TestTemperatureSensor, 11)
VN_REGISTER_SELF_TEST(TestPressureSensor, 12)

TestTemperatureSensor::TestTemperatureSensor()
    : VNTemperatureSensor(nullptr, QStringLiteral("TEST"), nullptr, 1,
                          VNDeviceSelfTest::configFile(QStringLiteral("TemperatureSensor")))
{
}

QString TestTemperatureSensor::getFileData(const QString& path)
{
    return VNDeviceSelfTest::fileData(path);
}

QString TestTemperatureSensor::testFileAttribute(const QString& attribute, const QString& value, const QString& path)
{
    return VNDeviceSelfTest::setAndRead(this, attribute, value, path);
}

void TestTemperatureSensor::init()
{
    // Runs in the device's thread, where child objects that the defaults may create have to be
    // made.
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestTemperatureSensor::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("TemperatureSensor"), this);
}

void TestTemperatureSensor::when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly()
{
    // Held before init(), so that no pass can alter the defaults between taking them and reading
    // the files; released when the function ends, also by the early return.
    const VNDeviceSelfTest::PassesHeld held;
    init();
    const QString dir = VNDeviceSelfTest::bindToCard(this, QStringLiteral("spi1.1"));
    if (dir.isEmpty())
        return;
    // The choices are set by their text while the file receives the index in the list. value()
    // gives an empty text for an index beyond the list, where operator[] would be out of range.
    const QStringList types = VNPIDSensor::ms_measureTypes;
    const QStringList excitations = VNTemperatureSensor::getExcitationTypes();
    const QString arrow = QStringLiteral(" -> ");
    // The four reads expect the defaults that bindToCard() has just downloaded. The magnitude is
    // written as 1000 times its setting: 10 gives 10000 and 989 gives 989000.
    VNDeviceSelfTest::runFileCases(
        this, dir,
        {{FileCase::Read, "measure_type", {}, "=0 <- ", "meas_type", "0"},
         {FileCase::Read, "cal_mode", {}, "=0 <- ", "calibrate", "0"},
         {FileCase::Read, "excitation", {}, "=0 <- ", "exc_type", "0"},
         {FileCase::Read, "excitation_mag", {}, "=0 <- ", "exc_magnitude", "0"},
         {FileCase::Set, "measure_type", types.value(1), "=" + types.value(1) + arrow, "meas_type", "1"},
         {FileCase::Set, "measure_type", types.value(2), "=" + types.value(2) + arrow, "meas_type", "2"},
         {FileCase::Set, "cal_mode", "0", "=0 -> ", "calibrate", "0"},
         // The sensor reads its calibration mode from the card's "mode" and
         // never writes it: "calibrate" keeps its 0.
         {FileCase::Set, "cal_mode", "1", "=1 -> ", "calibrate", "0"},
         {FileCase::Set, "excitation", excitations.value(1), "=" + excitations.value(1) + arrow, "exc_type", "1"},
         {FileCase::Set, "excitation", excitations.value(2), "=" + excitations.value(2) + arrow, "exc_type", "2"},
         {FileCase::Set, "excitation_mag", "10", "=10 -> ", "exc_magnitude", "10000"},
         {FileCase::Set, "excitation_mag", "989", "=989 -> ", "exc_magnitude", "989000"}});
    VNDeviceSelfTest::saveAndConfigure(this);
    // Leaves a second for the configuration to reach the card's files. The excitation type 2 and
    // the magnitude 989 set last must then be found there again.
    VNTestMaster::wait(1000);
    VNDeviceSelfTest::runFileCases(this, dir,
                                   // The measurement type is not saved: configure
                                   // derives it from the sensor type again, whose
                                   // default measures nothing.
                                   {{FileCase::Read, "measure_type", {}, "=2 <- ", "meas_type", "0"},
                                    {FileCase::Read, "cal_mode", {}, "=0 <- ", "calibrate", "0"},
                                    {FileCase::Read, "excitation", {}, "=2 <- ", "exc_type", "2"},
                                    {FileCase::Read, "excitation_mag", {}, "=989 <- ", "exc_magnitude", "989000"}},
                                   QStringLiteral("AfterConfigure: "));
}

void TestTemperatureSensor::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("TemperatureSensor"), this);
}

TestPressureSensor::TestPressureSensor()
    : VNPressureSensor(nullptr, QStringLiteral("TEST"), nullptr, 1,
                       VNDeviceSelfTest::configFile(QStringLiteral("PressureSensor")))
{
}

void TestPressureSensor::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestPressureSensor::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("PressureSensor"), this);
}

void TestPressureSensor::test()
{
}
