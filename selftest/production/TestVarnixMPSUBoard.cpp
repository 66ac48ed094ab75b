/*
 * Exercises one supply board by sending commands for group GRPZ and comparing the registers of the
 * board at address 1. runTest() runs the numbered steps in a fixed order: hold and zero ramp,
 * transient period and limits, switch heater, then the ramps to full current in both directions.
 * The engineering login in DR0042 serves the later steps, since no step here goes back to the
 * normal level. The magnet configuration is saved before the first command and restored after the
 * last.
 */
#include "TestVarnixMPSUBoard.h"

#include "VNDebug.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestVarnixMPSUBoard, 26)

TestVarnixMPSUBoard::TestVarnixMPSUBoard() : QObject(nullptr)
{
    // Group and address must describe the same board: commands are routed by the group name, while
    // the register checks use the address.
    m_groupUID = QStringLiteral("GRPZ");
    setHalAddr(1);
}

void TestVarnixMPSUBoard::runTest()
{
    if (!onTestStation())
        return;
    keepMagnetConfiguration();
    VN_DEBUG(DBG_TESTS, "\n\n\n *** Started the TestVarnixMPSUBoard::runTest \n\n\n");
    DR0038();
    DR0039();
    DR0042();
    DR0045();
    DR0046();
    DR0047();
    DR0048();
    DR0061();
    DR0062();
    DR0064();
    DR0067();
    DR0071();
    DR0072();
    DR0074();
    DR0075();
    DR0077();
    DR0083();
    DR0084();
    DR0085();
    DR0087();
    DR0088();
    DR0090();
    DR0091();
    restoreMagnetConfiguration();
    VN_DEBUG(DBG_TESTS, "\n *** FINISHED testVarnixMPSUBoard::runTest \n\n\n");
}

void TestVarnixMPSUBoard::send_and_verify_SET_PSU_ACTN_RTOZ(QString label)
{
    // sendSetCommand() notes whether the group accepted this command. verify_ramp_has_started()
    // needs that note to pass a ramp from zero to zero, which can end before a poll sees it
    // running.
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":ACTN:RTOZ")));
    verify_ramp_has_started(label);
    verify_ramp_current_has_been_reached(label, 0.0, 0.1);
}

void TestVarnixMPSUBoard::rampTo(const QString& label, const QString& target)
{
    // The rate is sent again with each ramp, so a step does not depend on what an earlier one
    // left. The return comes once the start has been judged; waiting for the end is up to the
    // caller.
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":SIG:RCST:60.0")));
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":SIG:CSET:") + target));
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":ACTN:RTOS")));
    verify_ramp_has_started(label);
}

void TestVarnixMPSUBoard::temperature_verification()
{
    // Hold, zero ramp, a voltage reading and the engineering login; no temperature is read.
    DR0038();
    DR0039();
    DR0042();
}

void TestVarnixMPSUBoard::test_order_112()
{
    // This and the three groups below bundle the same steps, in the same order, as the list in
    // runTest().
    DR0045();
    DR0046();
    DR0047();
    DR0048();
}

void TestVarnixMPSUBoard::test_order_113()
{
    DR0061();
    DR0062();
    DR0064();
    DR0067();
}

void TestVarnixMPSUBoard::test_order_114()
{
    DR0071();
    DR0072();
    DR0074();
    DR0075();
    DR0077();
}

void TestVarnixMPSUBoard::test_order_115()
{
    DR0083();
    DR0084();
    DR0085();
    DR0087();
    DR0088();
    DR0090();
    DR0091();
}

void TestVarnixMPSUBoard::test_SET_PSU_VTRT_with_various_numbers()
{
    // Each call waits 5 s before it reads the register, so the four values take at least 20 s.
    send_and_verify_SET_DEV_PSU_VTRT(QStringLiteral("VTRT 1"), 40.0);
    send_and_verify_SET_DEV_PSU_VTRT(QStringLiteral("VTRT 2"), 500.0);
    send_and_verify_SET_DEV_PSU_VTRT(QStringLiteral("VTRT 3"), 27.0);
    send_and_verify_SET_DEV_PSU_VTRT(QStringLiteral("VTRT 4"), 12.0);
}

void TestVarnixMPSUBoard::DR0038() { send_and_verify_SET_PSU_ACT_HOLD(QStringLiteral("DR0038")); }
void TestVarnixMPSUBoard::DR0039() { send_and_verify_SET_PSU_ACTN_RTOZ(QStringLiteral("DR0039")); }

void TestVarnixMPSUBoard::DR0042()
{
    read_PSU_SIG_VOLT(QStringLiteral("DR0042"));
    // The login comes last in this step, ahead of the transient period in DR0045.
    send_and_verify_SYS_USER_ENG_password(QStringLiteral("DR0042"));
}

// 30000 still prints without an exponent in number()'s six digits, and it fits the 16-bit
// register, which is compared unscaled.
void TestVarnixMPSUBoard::DR0045() { send_and_verify_SET_DEV_PSU_VTRT(QStringLiteral("DR0045"), 30000.0); }
void TestVarnixMPSUBoard::DR0046() { send_and_verify_SET_PSU_ACT_HOLD(QStringLiteral("DR0046")); }
void TestVarnixMPSUBoard::DR0047() { send_and_verify_SET_PSU_ACTN_RTOZ(QStringLiteral("DR0047")); }
void TestVarnixMPSUBoard::DR0048() { read_PSU_SIG_CURR(QStringLiteral("DR0048")); }
// The register counts thousandths, so 5.0 is expected as 5000.
void TestVarnixMPSUBoard::DR0061() { send_and_verify_SET_DEV_PSU_VLIM(QStringLiteral("DR0061"), 5.0); }
void TestVarnixMPSUBoard::DR0062() { send_and_verify_SET_DEV_PSU_VTRT(QStringLiteral("DR0062"), 300.0); }

void TestVarnixMPSUBoard::DR0064()
{
    const QString label = QStringLiteral("DR0064");
    // Holding first gives the ramp a steady start; from zero, 10 A at 60 A/min takes about 10 s.
    send_and_verify_SET_PSU_ACT_HOLD(label);
    rampTo(label, QStringLiteral("10.0"));
    verify_SET_PSU_SIG_RCST(label, 60.0);
    verify_SET_PSU_SIG_CSET(label, 10.0);
    verify_ramp_current_has_been_reached(label, 10.0, 0.1);
}

void TestVarnixMPSUBoard::DR0067() { send_and_verify_SET_PSU_ACT_HOLD(QStringLiteral("DR0067")); }

void TestVarnixMPSUBoard::DR0071()
{
    sendSetCommand(QStringLiteral("DR0071"), groupCommand(QStringLiteral("SET"), QStringLiteral(":SWPR:PSU.M1")));
}

void TestVarnixMPSUBoard::DR0072() { send_and_verify_SET_DEV_PSU_SIG_SWHN_OFF(QStringLiteral("DR0072")); }
void TestVarnixMPSUBoard::DR0074() { send_and_verify_SET_DEV_PSU_SIG_SWHN_ON(QStringLiteral("DR0074")); }

void TestVarnixMPSUBoard::DR0075()
{
    // Zero is checked before DR0077 sets 120, so the second check cannot pass on a value that was
    // already there.
    sendSetCommand(QStringLiteral("DR0075"), groupCommand(QStringLiteral("SET"), QStringLiteral(":SHTC:0")));
    verify_SET_DEV_PSU_SHTC(QStringLiteral("DR0075"), 0.0);
}

void TestVarnixMPSUBoard::DR0077()
{
    sendSetCommand(QStringLiteral("DR0077"), groupCommand(QStringLiteral("SET"), QStringLiteral(":SHTC:120")));
    verify_SET_DEV_PSU_SHTC(QStringLiteral("DR0077"), 120.0);
}

void TestVarnixMPSUBoard::DR0083() { send_and_verify_SET_PSU_ACT_HOLD(QStringLiteral("DR0083")); }
void TestVarnixMPSUBoard::DR0084() { send_and_verify_SET_PSU_ACTN_RTOZ(QStringLiteral("DR0084")); }
void TestVarnixMPSUBoard::DR0085() { read_PSU_SIG_CURR(QStringLiteral("DR0085")); }

void TestVarnixMPSUBoard::DR0087()
{
    const QString label = QStringLiteral("DR0087");
    // The limit has to admit the target, so it is sent before the ramp. Its register is read once
    // the ramp has been started.
    send_SET_PSU_CLIM(label, QStringLiteral("62.5"));
    rampTo(label, QStringLiteral("62.5"));
    verify_SET_PSU_CLIM(label, QStringLiteral("62.5"));
    verify_SET_PSU_SIG_RCST(label, 60.0);
    verify_SET_PSU_SIG_CSET(label, 62.5);
    verify_ramp_current_has_been_reached(label, 62.5, 0.1);
}

void TestVarnixMPSUBoard::DR0088() { read_PSU_SIG_CURR(QStringLiteral("DR0088")); }

void TestVarnixMPSUBoard::DR0090()
{
    const QString label = QStringLiteral("DR0090");
    // Goes straight from +62.5 A with no hold between: 125 A at 60 A/min is about 125 s, still
    // within the 360 s ramp limit.
    rampTo(label, QStringLiteral("-62.5"));
    verify_SET_PSU_SIG_RCST(label, 60.0);
    verify_SET_PSU_SIG_CSET(label, -62.5);
    verify_ramp_current_has_been_reached(label, -62.5, 0.1);
}

void TestVarnixMPSUBoard::DR0091() { read_PSU_SIG_CURR(QStringLiteral("DR0091")); }
