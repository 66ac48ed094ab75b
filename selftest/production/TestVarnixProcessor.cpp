/*
 * Checks the processor board through its command tree: clock and identification first, then the
 * sensor types, and last the heater with its calibration and the control loop. The steps run in a
 * fixed order and build on each other: a set step precedes the read that confirms it, a sensor
 * type stays in force for the resistance reading after it, and a heater limit for the power and
 * current readings after it. Text replies are matched by readExpecting(); values of the cards are
 * compared by the base class with the card files.
 */
#include "TestVarnixProcessor.h"

#include "VNDebug.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestVarnixProcessor, 25)

TestVarnixProcessor::TestVarnixProcessor() : QObject(nullptr)
{
    // The commands, the card directories and the device objects looked up by the base constructor
    // all have to mean the same heater and sensor, here the pair on the mother board.
    setMBDevices();
}

void TestVarnixProcessor::runTest()
{
    if (!onTestStation())
        return;
    VN_DEBUG(DBG_TESTS, "\n *** Started the TestVarnixProcessor::runTest \n\n\n");
    // The heater's calibration (DR0104) is an engineering command.
    send_and_verify_SYS_USER_ENG_password(QStringLiteral("Init"));
    // The time is set immediately before it is read back, as DR0052 allows it to advance by less
    // than a minute.
    DR0051();
    DR0052();
    DR0053();
    DR0054();
    DR0058();
    DR0068();
    DR0069();
    DR0074();
    DR0078();
    DR0084();
    DR0085();
    DR0088();
    DR0092();
    DR0093();
    DR0094();
    DR0097();
    DR0098();
    DR0103();
    DR0104();
    DR0105();
    DR0107();
    DR0108();
    DR0110();
    DR0112();
    DR0113();
    DR0115();
    DR0117();
    DR0122();
    DR0127();
    VN_DEBUG(DBG_TESTS, "\n *** FINISHED TestVarnixProcessor::runTest \n\n\n");
}

void TestVarnixProcessor::readExpecting(const QString& label, const QString& command, const QString& expected,
                                        const QString& text)
{
    // The raw reply is needed because the short form keeps just the text after the last colon, and
    // times and dates contain colons: "12:30:00" would shrink to "00". A refused command returns
    // its status word, such as "DENIED", which does not contain the expected text and so fails the
    // check.
    const QString reply = sendReadCommand(label, command, true);
    VNTestMaster::getInstance()->verifyTest(reply.contains(expected), text + reply);
}

void TestVarnixProcessor::typeAndExcitation(const QString& label, const QString& type, const QString& file,
                                            double magnitude)
{
    // The type and its calibration file are checked before the excitation is touched. "BIP" is
    // compared with the word "BIPOLAR" that the base class derives from the card's code.
    set_and_verify_TEMP_TYPE_and_CAL_FILE(label, type, file);
    set_and_verify_TEMP_TYPE_and_MAG(label, QStringLiteral("BIP"), magnitude);
}

void TestVarnixProcessor::limitAndOutput(const QString& label, double limit, double resistance)
{
    // The output asked for equals the limit just set, so the heater is driven at the top of its
    // range: with a limit of 20 the voltage file must show 20. The limit comes first because a
    // request above the old one would be expected back clipped.
    send_and_verify_SET_HTR_VLIM_and_RES(label, limit, resistance);
    send_SET_HTR_SIG_VOLT(label, limit);
}

void TestVarnixProcessor::DR0051() { sendSetCommand(QStringLiteral("DR0051"), QStringLiteral("SET:SYS:TIME:12:30:00")); }

void TestVarnixProcessor::DR0052()
{
    // Hours and minutes are enough for the match, so the seconds may run on between the two
    // commands.
    readExpecting(QStringLiteral("DR0052"), QStringLiteral("READ:SYS:TIME"), QStringLiteral("12:30"),
                  QStringLiteral("DR0052: Time set = 12:30:00 -> Read: "));
}

void TestVarnixProcessor::DR0053() { sendSetCommand(QStringLiteral("DR0053"), QStringLiteral("SET:SYS:DATE:2012:10:24")); }

void TestVarnixProcessor::DR0054()
{
    readExpecting(QStringLiteral("DR0054"), QStringLiteral("READ:SYS:DATE"), QStringLiteral("2012:10:24"),
                  QStringLiteral("DR0054: Date set = 2012:10:24 -> Read: "));
}

void TestVarnixProcessor::DR0058() { send_READ_SYS_CAT(QStringLiteral("DR0058")); }

void TestVarnixProcessor::DR0068()
{
    readExpecting(QStringLiteral("DR0068"), QStringLiteral("*IDN?"), QStringLiteral("VELNOR INSTRUMENTS"),
                  QStringLiteral("DR0068: Sent: *IDN? -> Read: "));
}

void TestVarnixProcessor::DR0069() { send_READ_SYS_CAT(QStringLiteral("DR0069")); }
void TestVarnixProcessor::DR0074() { send_READ_SYS_CAT(QStringLiteral("DR0074")); }

void TestVarnixProcessor::DR0078()
{
    readExpecting(QStringLiteral("DR0078"), QStringLiteral("READ:DEV:GRPZ:PSU:NICK"), QStringLiteral("PSU.M1"),
                  QStringLiteral("DR0078: Sent: READ:DEV:GRPZ:PSU:NICK expected: PSU.M1 -> Read: "));
}

void TestVarnixProcessor::DR0084() { send_READ_SYS_CAT(QStringLiteral("DR0084")); }
// The card file holds thousandths, so a magnitude of 100 is expected there as 100000.
void TestVarnixProcessor::DR0085() { typeAndExcitation(QStringLiteral("DR0085"), QStringLiteral("PTC"), QStringLiteral("RP51.DAT"), 100.0); }
// Waits six poll periods before reading, which gives the newly selected type time to deliver
// values.
void TestVarnixProcessor::DR0088() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0088")); }
void TestVarnixProcessor::DR0092() { typeAndExcitation(QStringLiteral("DR0092"), QStringLiteral("NTC"), QStringLiteral("CN3.DAT"), 20.0); }
void TestVarnixProcessor::DR0093() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0093")); }
void TestVarnixProcessor::DR0094() { read_HTR_SIG_CURR(QStringLiteral("DR0094")); }
void TestVarnixProcessor::DR0097() { typeAndExcitation(QStringLiteral("DR0097"), QStringLiteral("PTC"), QStringLiteral("RP51.DAT"), 100.0); }
void TestVarnixProcessor::DR0098() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0098")); }
void TestVarnixProcessor::DR0103() { send_READ_SYS_CAT(QStringLiteral("DR0103")); }

void TestVarnixProcessor::DR0104()
{
    // Started through the command tree; judged on the heater device.
    sendSetCommand(QStringLiteral("DR0104"), QStringLiteral("SET:DEV:") + m_heaterUID + QStringLiteral(":HTR:CAL"));
    // After a first wait of 10 s the heater is polled every 1000 ms, at most 600 times, so a
    // calibration that hangs ends as a time-out after roughly ten minutes.
    verifyCalibration(QString(), m_heater, m_heaterUID + QStringLiteral(":HTR"), true, 1000, 600);
}

void TestVarnixProcessor::DR0105()
{
    // Follows the calibration, so it also confirms that the card's mode file is readable and does
    // not show 4 afterwards.
    verifyModeNot4(QStringLiteral("DR0105"), m_heaterDir, m_heaterUID + QStringLiteral(":HTR"));
}

void TestVarnixProcessor::DR0107() { limitAndOutput(QStringLiteral("DR0107"), 20.0, 10.0); }
void TestVarnixProcessor::DR0108() { read_HTR_SIG_POWR(QStringLiteral("DR0108")); }
void TestVarnixProcessor::DR0110() { read_HTR_SIG_CURR(QStringLiteral("DR0110")); }
void TestVarnixProcessor::DR0112() { limitAndOutput(QStringLiteral("DR0112"), 40.0, 120.0); }
void TestVarnixProcessor::DR0113() { read_HTR_SIG_POWR(QStringLiteral("DR0113")); }
void TestVarnixProcessor::DR0115() { read_HTR_SIG_CURR(QStringLiteral("DR0115")); }
void TestVarnixProcessor::DR0117() { limitAndOutput(QStringLiteral("DR0117"), 10.0, 10.0); }

void TestVarnixProcessor::DR0122()
{
    const QString label = QStringLiteral("DR0122");
    // Replaces the limit of 10 left by DR0117. The expected manual output is derived from the
    // limit: 100 % of 20 gives sqrt(20 * 20 * 100 * 0.01) = 20.
    send_and_verify_SET_HTR_VLIM_and_RES(label, 20.0, 120.0);
    // Binds the heater to this sensor's loop before the loop is driven by hand; the check that
    // follows looks at this heater's voltage file.
    sendSetCommand(label, QStringLiteral("SET:DEV:") + m_sensorUID + QStringLiteral(":TEMP:LOOP:HTR:") + m_heaterUID);
    // The blank is just the separator in the report line.
    verifyLoopManual(label, QStringLiteral(" "), QStringLiteral("100.0"));
}

void TestVarnixProcessor::DR0127() { read_HTR_SIG_CURR(QStringLiteral("DR0127")); }
