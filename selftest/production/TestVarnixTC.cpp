/*
 * Goes through the sensor types one after another on a single sensor card, then drives the heater
 * by hand through that sensor's loop. Each type step sends a type and its calibration file, and an
 * excitation where there is one, and compares the card files and device attributes; the reading
 * steps apply to the type set last. The heater steps work the same way: the limit set in DR0062
 * stays in force and gives the expected voltage of the three manual outputs after it.
 */
#include "TestVarnixTC.h"

#include "VNDebug.h"
#include "VNFormat.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestVarnixTC, 27)

TestVarnixTC::TestVarnixTC() : QObject(nullptr)
{
    // Keeps the UIDs and card directories on the mother board's pair, to which the sensor and
    // heater objects of the base constructor belong.
    setMBDevices();
}

void TestVarnixTC::runTest()
{
    if (!onTestStation())
        return;
    VN_DEBUG(DBG_TESTS, "\n\n\n *** Started the TestVarnixTC::runTest\n\n\n");
    DR0024();
    DR0025();
    DR0028();
    DR0033();
    DR0034();
    DR0037();
    DR0042();
    DR0043();
    DR0046();
    DR0051();
    DR0052();
    DR0055();
    DR0061();
    DR0062();
    DR0063();
    DR0064();
    DR0065();
    DR0066();
    DR0067();
    VN_DEBUG(DBG_TESTS, "\n *** FINISHED TestVarnixTC::runTest \n\n\n");
}

double TestVarnixTC::read_TEMP_SIG_VOLT(QString label)
{
    // Validity of the reply is judged by sendReadCommand(); the number is returned without being
    // compared with anything.
    return VNModel::VNFormat::getUnscaledValue(
        sendReadCommand(label, QStringLiteral("READ:DEV:") + m_sensorUID + QStringLiteral(":TEMP") + QStringLiteral(":SIG:VOLT"),
                        false),
        nullptr);
}

// A type with its calibration file, then the excitation unless none is given.
void TestVarnixTC::typeAndExcitation(const QString& label, const QString& type, const QString& file,
                                     const QString& excitation, double magnitude)
{
    // The type goes first and the excitation is judged separately. An empty excitation, as used
    // for the thermocouple, skips the second command and its checks altogether.
    set_and_verify_TEMP_TYPE_and_CAL_FILE(label, type, file);
    if (!excitation.isEmpty())
        set_and_verify_TEMP_TYPE_and_MAG(label, excitation, magnitude);
}

void TestVarnixTC::DR0024() { typeAndExcitation(QStringLiteral("DR0024"), "PTC", "RP51.DAT", "BIP", 100); }
void TestVarnixTC::DR0025() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0025")); }
void TestVarnixTC::DR0028() { typeAndExcitation(QStringLiteral("DR0028"), "PTC", "RP51.DAT", "BIP", 100); }
void TestVarnixTC::DR0033() { typeAndExcitation(QStringLiteral("DR0033"), "NTC", "CN3.DAT", "BIP", 20); }
void TestVarnixTC::DR0034() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0034")); }
void TestVarnixTC::DR0037() { typeAndExcitation(QStringLiteral("DR0037"), "NTC", "CN3.DAT", "BIP", 20); }
void TestVarnixTC::DR0042() { typeAndExcitation(QStringLiteral("DR0042"), "TCE", "TG5.DAT", QString(), 0); }
void TestVarnixTC::DR0043() { read_TEMP_SIG_VOLT(QStringLiteral("DR0043")); }
void TestVarnixTC::DR0046() { typeAndExcitation(QStringLiteral("DR0046"), "TCE", "TG5.DAT", QString(), 0); }
void TestVarnixTC::DR0051() { typeAndExcitation(QStringLiteral("DR0051"), "DDE", "DS31.DAT", "BIP", 10); }
void TestVarnixTC::DR0052() { read_TEMP_SIG_VOLT(QStringLiteral("DR0052")); }
void TestVarnixTC::DR0055() { typeAndExcitation(QStringLiteral("DR0055"), "DDE", "DS31.DAT", "BIP", 10); }
void TestVarnixTC::DR0061() { typeAndExcitation(QStringLiteral("DR0061"), "PTC", "RP51.DAT", "BIP", 100); }
// The limit of 40 is what the percentages below refer to, so changing it changes the voltages they
// expect.
void TestVarnixTC::DR0062() { send_and_verify_SET_HTR_VLIM_and_RES(QStringLiteral("DR0062"), 40, 120); }
// Half of the full power, not half of the voltage: sqrt(40 * 40 * 0.5) is about 28.3. The voltage
// and power readings of DR0064 and DR0065 are taken in this state.
void TestVarnixTC::DR0063() { verifyLoopManual(QStringLiteral("DR0063"), QStringLiteral(" "), QStringLiteral("50.0")); }
void TestVarnixTC::DR0064() { read_HTR_SIG_VOLT(QStringLiteral("DR0064")); }
void TestVarnixTC::DR0065() { read_HTR_SIG_POWR(QStringLiteral("DR0065")); }
// By the same rule 10 % expects about 12.6, and the 90 % of DR0067 about 37.9.
void TestVarnixTC::DR0066() { verifyLoopManual(QStringLiteral("DR0066"), QStringLiteral(" "), QStringLiteral("10.0")); }
void TestVarnixTC::DR0067() { verifyLoopManual(QStringLiteral("DR0067"), QStringLiteral(" "), QStringLiteral("90.0")); }
