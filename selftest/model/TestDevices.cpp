/*
 * Runs the shared attribute and status tests on two devices, the abstract base and the PID sensor.
 * Each test class is itself the device: it constructs its base with fixed arguments and passes
 * itself to the helpers.
 */
#include "TestDevices.h"

#include "VNDeviceSelfTest.h"
#include "VNTestMaster.h"

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestAbstractDevice, 9)
VN_REGISTER_SELF_TEST(TestPIDSensor, 10)

TestAbstractDevice::TestAbstractDevice()
    : VNAbstractDevice(nullptr, QStringLiteral("TEST"), nullptr, -1, QStringLiteral("TEST"), QStringLiteral("0"))
{
}

void TestAbstractDevice::testAttributes()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
    VNDeviceSelfTest::runAttributeTest(QString::fromLatin1(metaObject()->className()), this);
    // The defaults are set again because the attribute test writes samples into the device's own
    // set, and the status test should not start from the last of them.
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestAbstractDevice::test()
{
    VNDeviceSelfTest::runStatusTest(QString::fromLatin1(metaObject()->className()), this);
}

TestPIDSensor::TestPIDSensor()
    : VNPIDSensor(nullptr, QStringLiteral("TEST"), nullptr, 1, QStringLiteral("PID"), QStringLiteral("PID"))
{
}

void TestPIDSensor::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestPIDSensor::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("PIDSensor"), this);
}

void TestPIDSensor::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("PIDSensor"), this);
}
