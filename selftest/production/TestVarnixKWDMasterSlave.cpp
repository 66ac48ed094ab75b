/*
 * Takes two magnet supply groups, one after the other, through the same command sequences and
 * checks the board's registers after the commands. runTest() selects a group, a supply and a
 * Modbus address, and the numbered steps read that selection when they run, so it has to be in
 * place before a sequence starts. Commands go out through the base class, which judges the reply;
 * the verify calls then compare what the selected board holds. The steps depend on their order,
 * because user level, current limit and output current carry over from one to the next.
 */
#include "TestVarnixKWDMasterSlave.h"

#include "VNDebug.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestVarnixKWDMasterSlave, 23)

TestVarnixKWDMasterSlave::TestVarnixKWDMasterSlave() : QObject(nullptr), m_psuUID(QStringLiteral("PSU.M1"))
{
}

void TestVarnixKWDMasterSlave::runTest()
{
    // The refusal is recorded as a failed check inside onTestStation(), so this early return still
    // shows in the report.
    if (!onTestStation())
        return;
    // Has to come before the first SET command: restoreMagnetConfiguration() writes back what is
    // read here, and a later snapshot would hold the test's own values.
    keepMagnetConfiguration();
    VN_DEBUG(DBG_TESTS, "\n\n\n *** Started the TestVarnixKWDMasterSlave::runTest \n\n\n");
    // These three belong together. The group goes into the command text, the supply into DR0029
    // and the address into the register reads, so a mismatch would command one board and judge
    // another.
    m_groupUID = QStringLiteral("GRPZ");
    m_psuUID = QStringLiteral("PSU.M1");
    setHalAddr(1);
    send_and_verify_SYS_USER_ENG_password(QStringLiteral("Init"));
    run_persistence_switch_current_output_test();
    run_output_accuracy_stability_test();
    DR0070();

    m_groupUID = QStringLiteral("GRPX");
    m_psuUID = QStringLiteral("PSU.M2");
    setHalAddr(2);
    // deviceExists() takes a non-const reference, which cannot bind to a temporary, hence the
    // named variable.
    QString second = QStringLiteral("PSU.M2");
    if (deviceExists(second)) {
        // The first pass ends at the normal level; the switch-heater supply
        // and current of the second pass are engineering settings.
        send_and_verify_SYS_USER_ENG_password(QStringLiteral("Init"));
        run_persistence_switch_current_output_test();
        run_output_accuracy_stability_test();
    }
    // Runs whether or not the second supply was found, as the snapshot covers the magnet directory
    // and not one group.
    restoreMagnetConfiguration();
    VN_DEBUG(DBG_TESTS, "\n *** FINISHED TestVarnixKWDMasterSlave::runTest \n\n");
}

void TestVarnixKWDMasterSlave::run_persistence_switch_current_output_test()
{
    // The supply is assigned before the switch heater is operated. The heater is left on and its
    // current at 120, since the 0 of DR0033 is followed by DR0035.
    DR0029();
    DR0030();
    DR0032();
    DR0033();
    DR0035();
}

void TestVarnixKWDMasterSlave::run_output_accuracy_stability_test()
{
    // DR0045 ends at the normal level, so DR0049 logs in again before the bipolar command. The
    // output goes to 62.5, -62.5, 0 and then 10 A, with a current reading after three of these
    // ramps.
    DR0043();
    DR0045();
    DR0046();
    DR0049();
    DR0050();
    DR0051();
    DR0052();
    DR0055();
    DR0058();
    DR0059();
    DR0060();
    DR0061();
    DR0062();
    DR0063();
    DR0065();
}

void TestVarnixKWDMasterSlave::run_remote_port_test()
{
    DR0070();
}

QString TestVarnixKWDMasterSlave::set(const QString& suffix) const
{
    // Reads m_groupUID at the time of the call, which lets the same steps serve both passes:
    // ":ACTN:RTOS" becomes "SET:DEV:GRPZ:PSU:ACTN:RTOS" in the first and names GRPX in the second.
    return groupCommand(QStringLiteral("SET"), suffix);
}

void TestVarnixKWDMasterSlave::rampTo(const QString& label, const QString& target)
{
    // Rate and target are sent before the action that starts the ramp towards them. Just the start
    // is checked here; a caller that needs the final current must follow with
    // verify_ramp_current_has_been_reached().
    sendSetCommand(label, set(QStringLiteral(":SIG:RCST:60.0")));
    sendSetCommand(label, set(QStringLiteral(":SIG:CSET:") + target));
    sendSetCommand(label, set(QStringLiteral(":ACTN:RTOS")));
    verify_ramp_has_started(label);
}

void TestVarnixKWDMasterSlave::DR0029() { sendSetCommand(QStringLiteral("DR0029"), set(QStringLiteral(":SWPR:") + m_psuUID)); }
void TestVarnixKWDMasterSlave::DR0030() { send_and_verify_SET_DEV_PSU_SIG_SWHN_OFF(QStringLiteral("DR0030")); }
void TestVarnixKWDMasterSlave::DR0032() { send_and_verify_SET_DEV_PSU_SIG_SWHN_ON(QStringLiteral("DR0032")); }

void TestVarnixKWDMasterSlave::DR0033()
{
    sendSetCommand(QStringLiteral("DR0033"), set(QStringLiteral(":SHTC:0")));
    verify_SET_DEV_PSU_SHTC(QStringLiteral("DR0033"), 0.0);
}

void TestVarnixKWDMasterSlave::DR0035()
{
    sendSetCommand(QStringLiteral("DR0035"), set(QStringLiteral(":SHTC:120")));
    verify_SET_DEV_PSU_SHTC(QStringLiteral("DR0035"), 120.0);
}

// No sequence runs this check.
void TestVarnixKWDMasterSlave::DR0042()
{
    const QString label = QStringLiteral("DR0042");
    send_and_verify_SET_PSU_ACT_HOLD(label);
    VNTestMaster::wait(2000);
    sendSetCommand(label, set(QStringLiteral(":ACTN:RTOZ")));
    verify_ramp_has_started(label);
    verify_ramp_current_has_been_reached(label, 0.0, 0.01);
}

void TestVarnixKWDMasterSlave::DR0043() { read_PSU_SIG_CURR(QStringLiteral("DR0043")); }

void TestVarnixKWDMasterSlave::DR0045()
{
    const QString label = QStringLiteral("DR0045");
    // The output is held first, so that the limit and the inductance are not changed during a
    // ramp.
    send_and_verify_SET_PSU_ACT_HOLD(label);
    send_and_verify_SYS_USER_ENG_password(label);
    send_SET_PSU_CLIM(label, QStringLiteral("62.5"));
    sendSetCommand(label, set(QStringLiteral(":IND:999")));
    verify_SET_PSU_IND(label, QStringLiteral("999"));
    // The settings are done, so the ramp itself runs at the normal level.
    send_and_verify_SYS_USER_NORM(label);
    rampTo(label, QStringLiteral("62.5"));
    verify_SET_PSU_CLIM(label, QStringLiteral("62.5"));
    verify_SET_PSU_SIG_RCST(label, 60.0);
    verify_SET_PSU_SIG_CSET(label, 62.5);
    // From zero, 62.5 A at 60 A/min takes about 63 s, well inside the base class's 360 s ramp
    // limit.
    verify_ramp_current_has_been_reached(label, 62.5, 0.1);
}

void TestVarnixKWDMasterSlave::DR0046() { read_PSU_SIG_CURR(QStringLiteral("DR0046")); }
void TestVarnixKWDMasterSlave::DR0049() { send_and_verify_SYS_USER_ENG_password(QStringLiteral("DR0049")); }
void TestVarnixKWDMasterSlave::DR0050() { sendSetCommand(QStringLiteral("DR0050"), set(QStringLiteral(":BIPL:ON"))); }

void TestVarnixKWDMasterSlave::DR0051()
{
    const QString label = QStringLiteral("DR0051");
    send_and_verify_SET_PSU_ACT_HOLD(label);
    rampTo(label, QStringLiteral("-62.5"));
    verify_SET_PSU_SIG_RCST(label, 60.0);
    verify_SET_PSU_SIG_CSET(label, -62.5);
    // Coming from +62.5 A the output travels 125 A, about 125 s at this rate.
    verify_ramp_current_has_been_reached(label, -62.5, 0.1);
}

void TestVarnixKWDMasterSlave::DR0052() { read_PSU_SIG_CURR(QStringLiteral("DR0052")); }

void TestVarnixKWDMasterSlave::DR0055()
{
    const QString label = QStringLiteral("DR0055");
    sendSetCommand(label, set(QStringLiteral(":ACTN:RTOZ")));
    verify_ramp_has_started(label);
    verify_ramp_current_has_been_reached(label, 0.0, 0.1);
}

void TestVarnixKWDMasterSlave::DR0058() { send_and_verify_SYS_USER_ENG_password(QStringLiteral("DR0058")); }

void TestVarnixKWDMasterSlave::DR0059()
{
    const QString label = QStringLiteral("DR0059");
    send_and_verify_SYS_USER_ENG_password(label);
    // Three settings travel in one command, so one reply covers them and each is then checked in
    // its own register. The limit drops to 60 A here, which is below the earlier 62.5 A targets
    // but above the 10 A of DR0062.
    sendSetCommand(label, set(QStringLiteral(":CLIM:60.0:IND:999:SHTC:70")));
    verify_SET_PSU_IND(label, QStringLiteral("999"));
    verify_SET_PSU_CLIM(label, QStringLiteral("60.0"));
    verify_SET_DEV_PSU_SHTC(label, 70.0);
    send_and_verify_SYS_USER_NORM(label);
}

void TestVarnixKWDMasterSlave::DR0060() { send_and_verify_SET_DEV_PSU_SIG_SWHN_ON(QStringLiteral("DR0060")); }
void TestVarnixKWDMasterSlave::DR0061() { send_and_verify_SET_PSU_ACT_HOLD(QStringLiteral("DR0061")); }

void TestVarnixKWDMasterSlave::DR0062()
{
    const QString label = QStringLiteral("DR0062");
    rampTo(label, QStringLiteral("10.0"));
    verify_SET_PSU_SIG_RCST(label, 60.0);
    verify_SET_PSU_SIG_CSET(label, 10.0);
    verify_ramp_current_has_been_reached(label, 10.0, 0.1);
}

void TestVarnixKWDMasterSlave::DR0063() { read_PSU_SIG_CURR(QStringLiteral("DR0063")); }
void TestVarnixKWDMasterSlave::DR0065() { read_PSU_SIG_VOLT(QStringLiteral("DR0065")); }

void TestVarnixKWDMasterSlave::DR0070()
{
    send_READ_SYS_CAT(QStringLiteral("DR0070"));
    sendReadCommand(QStringLiteral("DR0070"), QStringLiteral("READ:SYS:TIME"), false);
}
