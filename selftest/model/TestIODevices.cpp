/*
 * Runs the shared attribute and status tests on a digital I/O controller and a heater-controlled
 * gas flow. For the controller it also checks that values travel both ways between attributes and
 * card files: input from file to attribute, output from attribute to file. That test first holds
 * the passes, then sets the defaults and binds the device to its card directory, and only then
 * moves values.
 */
#include "TestIODevices.h"

#include "VNConstants.h"
#include "VNDeviceSelfTest.h"
#include "VNFileHal.h"
#include "VNTestMaster.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestIOController, 15)
VN_REGISTER_SELF_TEST(TestHeaterControlledGasFlow, 16)

TestIOController::TestIOController()
    : VNIOController(nullptr, QStringLiteral("TEST"), nullptr, 1,
                     VNDeviceSelfTest::configFile(QStringLiteral("IOController")), DIGIO_CONTROLLER_TOKEN,
                     DIGIO_CONTROLLER_FLAG, 4, 4)
{
}

// Covers the direction opposite to testSetFileAttribute(): the attribute is set here, and the
// caller compares the returned text with what the file should contain.
QString TestIOController::testFileAttribute(const QString& attribute, const QString& value, const QString& path)
{
    return VNDeviceSelfTest::setAndRead(this, attribute, value, path);
}

QString TestIOController::testSetFileAttribute(const QString& attribute, const QString& value, const QString& path)
{
    // As the card would: whole, never an empty file for its passes to read.
    VNFileHal::writeWhole(path, VNUTFCodec::toBytes(value));
    VNValue* member = getAttributes()->getAttribute(attribute);
    return member ? member->getData(true) : QString();
}

void TestIOController::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestIOController::when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("IOController"), this);
}

void TestIOController::when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly()
{
    // The hold is a named object so that it lasts until the method returns, early return included.
    // A temporary would end on this line and leave the steps below unprotected.
    const VNDeviceSelfTest::PassesHeld held;
    init();
    const QString dir = VNDeviceSelfTest::bindToCard(this, QStringLiteral("spi1.5"));
    if (dir.isEmpty())
        return;
    VNTestMaster* master = VNTestMaster::getInstance();
    const QString input = QStringLiteral("input_state");
    const QString output = QStringLiteral("output_state");
    // Two different values are used so that a reading left over from the first round cannot pass
    // the second. In binary they are 1010 and 0010: bit 3 goes from set to clear while bit 1 stays
    // set.
    for (const char* value : {"10", "2"}) {
        const QString text = testSetFileAttribute(DIGIO_INPUT_FLAGS, QLatin1String(value), dir + input);
        master->verifyTest(text == QLatin1String(value), input + QStringLiteral("=") + QLatin1String(value)
                                                             + QStringLiteral(" -> ") + DIGIO_INPUT_FLAGS
                                                             + QLatin1Char('=') + text);
    }
    // 5 is binary 0101 and 15 is 1111, so the second round adds bits 1 and 3 to the two already
    // set. The comparison is on text, so the file must hold the plain decimal form.
    for (const char* value : {"5", "15"}) {
        const QString text = testFileAttribute(DIGIO_OUTPUT_FLAGS, QLatin1String(value), dir + output);
        master->verifyTest(text == QLatin1String(value), DIGIO_OUTPUT_FLAGS + QStringLiteral("=")
                                                             + QLatin1String(value) + QStringLiteral(" -> ") + output
                                                             + QLatin1Char('=') + text);
    }
}

void TestIOController::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("IOController"), this);
}

TestHeaterControlledGasFlow::TestHeaterControlledGasFlow()
    : VNHeaterControlledGasFlow(nullptr, QStringLiteral("TEST"), nullptr, 1,
                                VNDeviceSelfTest::configFile(QStringLiteral("HeaterControlledGasFlow")))
{
}

void TestHeaterControlledGasFlow::init()
{
    VNDeviceSelfTest::inThreadOf(this, [this] { initializeDefaultProperties(); });
}

void TestHeaterControlledGasFlow::
    when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test()
{
    // The same name is a separate literal in the constructor's configuration file, here and in the
    // status test, so a rename has to touch all three.
    VNDeviceSelfTest::runAttributeTest(QStringLiteral("HeaterControlledGasFlow"), this);
}

void TestHeaterControlledGasFlow::test()
{
    VNDeviceSelfTest::runStatusTest(QStringLiteral("HeaterControlledGasFlow"), this);
}
