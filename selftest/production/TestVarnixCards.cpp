/*
 * Runs a fixed sequence of numbered cases against an instrument's plug-in cards, talking to it
 * mostly through SCPI text commands. The constructor looks for the cards, and runTest then calls
 * the cases in order, but only on a test station. The cases build their command paths from the UID
 * members for the heater, sensor, level and auxiliary cards, and the calibration cases also use
 * the device pointers. Settings sent by one case stay in place for the reads that follow, so the
 * order of the calls is part of the test.
 */
#include "TestVarnixCards.h"

#include "VNDebug.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestVarnixCards, 24)

TestVarnixCards::TestVarnixCards() : QObject(nullptr)
{
    // runTest does not repeat this search itself, so it has to happen before the first case builds
    // a path from a UID.
    findDaughterCards();
}

void TestVarnixCards::runTest()
{
    if (!onTestStation())
        return;
    VN_DEBUG(DBG_TESTS, "\n\n\n *** Started the TestVarnixCards::runTest \n\n\n");
    // Heater reads depend on the set case before them: DR0034 and DR0036 follow the limit 20.0 and
    // resistance 10.0 of DR0033, DR0039 and DR0041 the 40.0 and 120.0 of DR0038, and DR0053 the
    // 20.0 and 120.0 of DR0048. Moving a read past another set case changes the settings it is
    // taken under.
    DR0026();
    DR0027();
    DR0028();
    DR0029();
    DR0032();
    DR0033();
    DR0034();
    DR0036();
    DR0038();
    DR0039();
    DR0041();
    DR0043();
    DR0048();
    DR0053();
    DR0062();
    DR0063();
    DR0064();
    DR0065();
    DR0066();
    DR0070();
    DR0071();
    DR0074();
    DR0075();
    DR0076();
    DR0090();
    DR0091();
    DR0093();
    DR0115();
    DR0116();
    DR0118();
    DR0122();
    DR0123();
    DR0124();
    DR0125();
    DR0133();
    DR0135();
    VN_DEBUG(DBG_TESTS, "\n *** Finished the TestVarnixCards::runTest\n\n");
}

void TestVarnixCards::typeAndExcitation(const QString& label, const QString& type, const QString& file, double magnitude)
{
    // Type and calibration file go first, then the excitation, whose mode is fixed to BIP here;
    // callers choose just the magnitude.
    set_and_verify_TEMP_TYPE_and_CAL_FILE(label, type, file);
    set_and_verify_TEMP_TYPE_and_MAG(label, QStringLiteral("BIP"), magnitude);
}

void TestVarnixCards::limitAndOutput(const QString& label, double limit, double resistance)
{
    // The one number serves as limit and as requested output, so DR0038 sends 40.0 for both. The
    // limit goes first because an earlier case may have sent a lower one, as DR0027 does with 1.0
    // before DR0033 asks for 20.0.
    send_and_verify_SET_HTR_VLIM_and_RES(label, limit, resistance);
    send_SET_HTR_SIG_VOLT(label, limit);
}

void TestVarnixCards::readRaw(const QString& label, const QString& command)
{
    // The reply is dropped, so cases using this add no check of their own on the value.
    sendReadCommand(label, command, true);
}

void TestVarnixCards::DR0026() { send_READ_SYS_CAT(QStringLiteral("DR0026")); }
void TestVarnixCards::DR0027() { send_and_verify_SET_HTR_VLIM_and_RES(QStringLiteral("DR0027"), 1.0, 10.0); }

void TestVarnixCards::DR0028()
{
    if (!m_heater)
        VN_DEBUG(DBG_TESTS, "NO HEATER DEVICE FOUND");
    // The calibration is started before verifyCalibration is called on the same device; DR0064
    // repeats the pattern for the sensor with other arguments.
    startCalibrationOf(m_heater);
    verifyCalibration(QStringLiteral("DR0028: "), m_heater, m_heaterUID + QStringLiteral(":HTR"), true, 10000, 60);
}

void TestVarnixCards::DR0029()
{
    verifyModeNot4(QStringLiteral("DR0029"), m_heaterDir, m_heaterUID + QStringLiteral(":HTR"));
}

void TestVarnixCards::DR0032()
{
    const QString label = QStringLiteral("DR0032");
    // Names the heater in the sensor's loop path before the sensor is configured; DR0033 later
    // extends this same path with HSET.
    sendSetCommand(label, QStringLiteral("SET:DEV:") + m_sensorUID + QStringLiteral(":TEMP:LOOP:HTR:") + m_heaterUID);
    typeAndExcitation(label, QStringLiteral("PTC"), QStringLiteral("RP51.DAT"), 100.0);
}

void TestVarnixCards::DR0033()
{
    const QString label = QStringLiteral("DR0033");
    limitAndOutput(label, 20.0, 10.0);
    // With sensor UID S1 and heater UID H1 this gives "SET:DEV:S1:TEMP:LOOP:HTR:H1:HSET:100.0".
    // The 100.0 in the text and the number given to verify_HSET must be changed together.
    const QString command =
        QStringLiteral("SET:DEV:") + m_sensorUID + QStringLiteral(":TEMP:LOOP:HTR:") + m_heaterUID + QStringLiteral(":HSET:100.0");
    sendSetCommand(label, command);
    verify_HSET(label, 100.0, command);
}

void TestVarnixCards::DR0034() { read_HTR_SIG_POWR(QStringLiteral("DR0034")); }
void TestVarnixCards::DR0036() { read_HTR_SIG_CURR(QStringLiteral("DR0036")); }
void TestVarnixCards::DR0038() { limitAndOutput(QStringLiteral("DR0038"), 40.0, 120.0); }
void TestVarnixCards::DR0039() { read_HTR_SIG_POWR(QStringLiteral("DR0039")); }
void TestVarnixCards::DR0041() { read_HTR_SIG_CURR(QStringLiteral("DR0041")); }
void TestVarnixCards::DR0043() { limitAndOutput(QStringLiteral("DR0043"), 10.0, 10.0); }

void TestVarnixCards::DR0048()
{
    const QString label = QStringLiteral("DR0048");
    // Unlike limitAndOutput, this sends no output voltage; the manual loop step follows instead.
    send_and_verify_SET_HTR_VLIM_and_RES(label, 20.0, 120.0);
    verifyLoopManual(label, QStringLiteral(": "), QStringLiteral("100.0"));
}

void TestVarnixCards::DR0053() { read_HTR_SIG_CURR(QStringLiteral("DR0053")); }
void TestVarnixCards::DR0062() { send_READ_SYS_CAT(QStringLiteral("DR0062")); }
void TestVarnixCards::DR0063() { typeAndExcitation(QStringLiteral("DR0063"), QStringLiteral("PTC"), QStringLiteral("RP51.DAT"), 100.0); }

void TestVarnixCards::DR0064()
{
    startCalibrationOf(m_sensor);
    verifyCalibration(QStringLiteral("DR0064: "), m_sensor, m_sensorUID + QStringLiteral(":TEMP"), false, 1000, 600);
}

void TestVarnixCards::DR0065()
{
    verifyModeNot4(QStringLiteral("DR0065"), m_sensorDir, m_sensorUID + QStringLiteral(":TEMP"));
}

// Reads under the PTC setup of DR0063 with magnitude 100.0; DR0071 repeats the read after DR0070
// lowers it to 1.0, and DR0075 after DR0074 changes to NTC at 20.0.
void TestVarnixCards::DR0066() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0066")); }
void TestVarnixCards::DR0070() { typeAndExcitation(QStringLiteral("DR0070"), QStringLiteral("PTC"), QStringLiteral("RP51.DAT"), 1.0); }
void TestVarnixCards::DR0071() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0071")); }
void TestVarnixCards::DR0074() { typeAndExcitation(QStringLiteral("DR0074"), QStringLiteral("NTC"), QStringLiteral("CN3.DAT"), 20.0); }
void TestVarnixCards::DR0075() { read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QStringLiteral("DR0075")); }
void TestVarnixCards::DR0076() { read_and_verify_TEMP_SIG_CURR_for_NTC(QStringLiteral("DR0076")); }
void TestVarnixCards::DR0090() { send_READ_SYS_CAT(QStringLiteral("DR0090")); }

void TestVarnixCards::DR0091()
{
    // Without a level card the version is read from the heater card instead, so this case still
    // sends a command.
    read_and_verify_MAN_HVER(QStringLiteral("DR0091"), m_levelUID.isEmpty() ? m_heaterUID + QStringLiteral(":HTR")
                                                                             : m_levelUID + QStringLiteral(":LVL"));
}

void TestVarnixCards::DR0093()
{
    // Has no fallback card, unlike DR0091: with an empty level UID nothing is sent.
    if (!m_levelUID.isEmpty())
        sendReadCommand(QStringLiteral("DR0093"), QStringLiteral("READ:DEV:") + m_levelUID + QStringLiteral(":LVL:MAN:SERL"),
                        false);
}

void TestVarnixCards::DR0115() { send_READ_SYS_CAT(QStringLiteral("DR0115")); }

void TestVarnixCards::DR0116()
{
    // Falls back to the sensor card when there is no auxiliary UID.
    read_and_verify_MAN_HVER(QStringLiteral("DR0116"), m_auxUID.isEmpty() ? m_sensorUID + QStringLiteral(":TEMP")
                                                                           : m_auxUID + QStringLiteral(":AUX"));
}

void TestVarnixCards::DR0118()
{
    if (!m_auxUID.isEmpty())
        sendReadCommand(QStringLiteral("DR0118"), QStringLiteral("READ:DEV:") + m_auxUID + QStringLiteral(":AUX:MAN:SERL"),
                        false);
}

// No presence check: without an auxiliary card the UID part stays empty.
void TestVarnixCards::DR0122() { readRaw(QStringLiteral("DR0122"), QStringLiteral("READ:DEV:") + m_auxUID + QStringLiteral(":AUX:SIG:I3")); }
void TestVarnixCards::DR0123() { readRaw(QStringLiteral("DR0123"), QStringLiteral("READ:DEV:") + m_auxUID + QStringLiteral(":AUX:SIG:I2")); }
void TestVarnixCards::DR0124() { readRaw(QStringLiteral("DR0124"), QStringLiteral("READ:DEV:") + m_auxUID + QStringLiteral(":AUX:SIG:I1")); }
void TestVarnixCards::DR0125() { readRaw(QStringLiteral("DR0125"), QStringLiteral("READ:DEV:") + m_auxUID + QStringLiteral(":AUX:SIG:I0")); }

void TestVarnixCards::DR0133()
{
    // READ:ABC is a deliberately unknown command; the case passes when the reply contains
    // "INVALID" in capitals at any position.
    const QString result = sendReadCommand(QStringLiteral("DR0133"), QStringLiteral("READ:ABC"), true);
    VNTestMaster::getInstance()->verifyTest(result.contains(QLatin1String("INVALID")),
                                            QStringLiteral("DR0133:: READ:ABC = ") + result);
}

void TestVarnixCards::DR0135()
{
    // The identification query is sent without a READ prefix. Only the maker's name is looked for,
    // so the other parts of the reply may differ between instruments.
    const QString reply = sendReadCommand(QStringLiteral("DR0135"), QStringLiteral("*IDN?"), true);
    VNTestMaster::getInstance()->verifyTest(reply.contains(QLatin1String("VELNOR INSTRUMENTS")),
                                            QStringLiteral("DR0135: Sent: *IDN? -> Read: ") + reply);
}
