/*
 * Sends legacy text commands to the parser and checks the replies, with expectations that depend
 * on the type of the unit. Tests build lists of Step values with small factories such as
 * startsWith() and reads(); run() sends the commands in order through send() and lets holds()
 * judge the replies. The steps act on one parser and one unit, so a setting made by one step is
 * what a later one reads back, and the order within a list matters. Tests that do not suit the
 * unit return before sending, and commands of absent devices are left out with a warning.
 */
#include "TestLegacyParser.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNLegacyTree.h"
#include "VNParserSelfTest.h"
#include "VNTemperatureSensor.h"
#include "VNTestMaster.h"

#include <QRegularExpression>

#include <algorithm>

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestLegacyParser, 22)

using Step = TestLegacyParser::Step;

namespace {

// The lock commands (made on use: the codes are texts of another file).
QString lockCommand()
{
    return QStringLiteral("U") + LEGACY_LOCK_CODE;
}

// Opens the "!" command, as the lock tests show; lockCommand() closes it again.
QString addressUnlockCommand()
{
    return QStringLiteral("U") + LEGACY_UNLOCK_CODE;
}

QString serviceUnlockCommand()
{
    return QStringLiteral("U") + LEGACY_SERVICE_CODE;
}

// False for a shim supply too, so a test that branches on this alone would send it the temperature
// controller's commands. That is why such tests call notOnShimSupply() first.
bool isMagnetSupply(int type)
{
    return type == VNAbstractUnit::UNIT_MAGNET;
}

// Fills the fields that the step kinds share. The second text, the value and the wait keep what
// Step gives them, and the factories that need them set them afterwards.
Step make(const QString& command, Step::Kind kind, const QString& text, const QString& message)
{
    Step step;
    step.command = command;
    step.kind = kind;
    step.text = text;
    step.message = message;
    return step;
}

// The devices behind the temperature controller's numbered legacy
// commands: sensors 2 and 3 (H2, H3, R2, R3), the shield and sample flows
// (R18, R19) and the flow outputs that J and K set. A unit without one
// rightly refuses its commands: they are left out with a warning.
using LegacyDevice = TestLegacyParser::LegacyDevice;
// The first text is the signal that present() looks up, the second the wording of its warning.
const LegacyDevice Sensor2 = {"DB6.T1.Temperature", "sensor 2 (DB6.T1)"};
const LegacyDevice Sensor3 = {"DB7.T1.Temperature", "sensor 3 (DB7.T1)"};
const LegacyDevice ShieldFlow = {"DB3.F1.Gas flow", "the shield flow (DB3.F1)"};
const LegacyDevice SampleFlow = {"DB1.F1.Gas flow", "the sample flow (DB1.F1)"};
const LegacyDevice ShieldOutput = {"DB7.T1.Flow", "the shield flow output (DB7.T1.Flow)"};
const LegacyDevice SampleOutput = {"MB1.T1.Flow", "the sample flow output (MB1.T1.Flow)"};

// Decides by the signal's existence and not by a reply, so a device that exists but refuses its
// command still fails its step. Each call for an absent device reports a warning, so ask once per
// command.
bool present(const LegacyDevice& device, const QString& command)
{
    if (VNAbstractSignal::getSignal(QLatin1String(device.signal)))
        return true;
    VNTestMaster::getInstance()->reportWarning(command + QStringLiteral(": not run, the unit has no ") +
                                               QLatin1String(device.what));
    return false;
}

} // namespace

TestLegacyParser::TestLegacyParser() = default;

// A flow output's command (J or K): 10.1 %, read back as the flow's reading
// n, then 100 % taken, 110 % refused and 0 %.
void TestLegacyParser::flowOutputSteps(const QString& letter, const LegacyDevice& output, const LegacyDevice& flow,
                                       int n)
{
    // Without the output nothing is sent. Without the flow just the reading is left out, since the
    // output can still be set.
    if (!present(output, letter))
        return;
    const QString reading = QStringLiteral("R") + QString::number(n);
    QList<Step> steps = {startsWith(letter + QStringLiteral("10.1"), letter, letter + QStringLiteral("10.1 ->"))};
    // Only the leading "R" is checked, not the figure: the measured flow need not equal the 10.1 %
    // asked for.
    if (present(flow, reading))
        steps << startsWith(reading, QStringLiteral("R"),
                            QStringLiteral("After sending ") + letter + QStringLiteral("10.1, ") + reading +
                                QStringLiteral(" ->"));
    // 100 is the highest value accepted and 110 must be answered with "?". The closing 0 leaves
    // the output shut for the tests that follow.
    steps << startsWith(letter + QStringLiteral("100"), letter, letter + QStringLiteral("100 ->"))
          << startsWith(letter + QStringLiteral("110"), QStringLiteral("?"), letter + QStringLiteral("110 (>100%) ->"))
          << startsWith(letter + QStringLiteral("0"), letter, letter + QStringLiteral("0 ->"));
    run(steps);
}

// ---- Steps and checks -------------------------------------------------------------------

Step TestLegacyParser::none(const QString& command)
{
    // For commands sent for their effect alone: run() sends them and checks nothing, so the
    // message stays empty.
    return make(command, Step::None, QString(), QString());
}

Step TestLegacyParser::empty(const QString& command, const QString& message)
{
    return make(command, Step::Empty, QString(), message);
}

Step TestLegacyParser::equals(const QString& command, const QString& text, const QString& message)
{
    return make(command, Step::Equals, text, message);
}

// The usual check of acceptance: an accepted command is answered with its own letter, a refused
// one with "?". A longer prefix such as "?A" also pins down which command was refused.
Step TestLegacyParser::startsWith(const QString& command, const QString& text, const QString& message)
{
    return make(command, Step::StartsWith, text, message);
}

Step TestLegacyParser::contains(const QString& command, const QString& text, const QString& message)
{
    return make(command, Step::Contains, text, message);
}

// Both texts must occur, in whatever order and place. It serves the status reply, where two fields
// have to be right at the same time.
Step TestLegacyParser::containsBoth(const QString& command, const QString& text, const QString& text2,
                                    const QString& message)
{
    Step step = make(command, Step::ContainsBoth, text, message);
    step.text2 = text2;
    return step;
}

Step TestLegacyParser::matches(const QString& command, const QString& pattern, const QString& message)
{
    return make(command, Step::Matches, pattern, message);
}

// Compares the reply as a number and not as text, so the step need not know how many digits the
// parser prints.
Step TestLegacyParser::reads(const QString& command, double value, const QString& message)
{
    Step step = make(command, Step::Reads, QString(), message);
    step.value = value;
    return step;
}

// Like reads(), for replies in which units go with the number.
Step TestLegacyParser::readsWithUnits(const QString& command, double value, const QString& message)
{
    Step step = make(command, Step::ReadsWithUnits, QString(), message);
    step.value = value;
    return step;
}

// Takes a finished step and returns it with the pause switched on, so it can wrap whichever
// factory made the step.
Step TestLegacyParser::thenWait(Step step)
{
    step.wait = true;
    return step;
}

// Judges a reply without side effects. Text comparisons are case-sensitive, which the tests of
// lower-case commands depend on.
bool TestLegacyParser::holds(const Step& step, const QString& reply)
{
    switch (step.kind) {
    case Step::None:
        return true;
    case Step::Empty:
        return reply.isEmpty();
    case Step::Equals:
        return reply == step.text;
    case Step::StartsWith:
        return reply.startsWith(step.text);
    case Step::Contains:
        return reply.contains(step.text);
    case Step::ContainsBoth:
        return reply.contains(step.text) && reply.contains(step.text2);
    case Step::Matches:
        // The pattern is anchored at both ends, so it has to cover the whole reply; extra
        // characters before or after it fail the step.
        return QRegularExpression(QRegularExpression::anchoredPattern(step.text)).match(reply).hasMatch();
    case Step::Reads:
        return VNParserSelfTest::readsPlain(reply, step.value);
    case Step::ReadsWithUnits:
        return VNParserSelfTest::readsWithUnits(reply, step.value);
    }
    // Reached only by a kind outside the enumeration; such a step fails instead of passing
    // unnoticed.
    return false;
}

// ---- Fixture -------------------------------------------------------------------------------

int TestLegacyParser::unitType()
{
    VNDataManager* unit = VNDataManager::getInstance();
    // Without a data manager the tests expect the replies of a temperature controller.
    return unit ? unit->getUnitType() : VNAbstractUnit::UNIT_TEMPERATURE;
}

QString TestLegacyParser::send(const QString& command)
{
    // The one way to the parser for run() and for the direct calls alike, so a lock or mode set by
    // one command is still in force for the next.
    return parse(command, 3);
}

// Asks at once and then after each second, five times in all, so it gives up after about 4 s of
// waiting. A refusal such as "?R11" starts with "?" and counts as no answer yet. It reports
// nothing itself; the caller decides what a false means.
bool TestLegacyParser::answersWithin5s(const QString& command)
{
    for (int second = 0; second < 5; ++second) {
        if (second > 0)
            VNTestMaster::wait(1000);
        if (send(command).startsWith(QLatin1Char('R')))
            return true;
    }
    return false;
}

void TestLegacyParser::run(const QList<Step>& steps)
{
    for (const Step& step : steps) {
        const QString reply = send(step.command);
        // The pause follows the command and precedes the next one, so that the unit has settled
        // when the status is asked for. The reply being checked was taken before it.
        if (step.wait)
            VNTestMaster::wait(1000);
        // The reply is appended to the message, which is why the messages end in "->". The outcome
        // is not used here, so a failed step does not keep the later ones from being sent.
        if (step.kind != Step::None)
            VNTestMaster::getInstance()->verifyTest(holds(step, reply), step.message + reply);
    }
}

// True means that the caller should return. In the combined conditions it stands first, so that a
// shim supply gets its warning before the unit type is looked at.
bool TestLegacyParser::notOnShimSupply(const char* slot)
{
    if (unitType() != VNAbstractUnit::UNIT_SHIM_SUPPLY)
        return false;
    VNTestMaster::getInstance()->reportWarning(QLatin1String(slot) + QStringLiteral(": not run on a shim supply"));
    return true;
}

void TestLegacyParser::initTestCase()
{
    // Pairs the magnet groups with their supplies before the command tests, whose magnet branches
    // send current, field and heater commands.
    VNParserSelfTest::pairMagnetGroupsAndSupplies();
}

// ---- Framing, communication, locks, identification ---------------------------------------

void TestLegacyParser::dollar_before_command_means_no_return()
{
    // The same C0 without the dollar is answered with "C", so the empty reply here is the effect
    // of the prefix.
    run({empty("$C0", "$C0 ->")});
}

void TestLegacyParser::empty_command_returns_empty_response()
{
    run({empty(QString(), "Empty command ->")});
}

void TestLegacyParser::C_command_returns_C()
{
    // Compares the whole reply: the digit sent must not come back.
    run({equals("C0", "C", "C0 ->"), equals("C1", "C", "C1 ->"), equals("C2", "C", "C2 ->"),
         equals("C3", "C", "C3 ->")});
}

void TestLegacyParser::Q_command_should_have_no_response()
{
    run({empty("Q0", "Q0 ->"), empty("Q2", "Q2 ->"), empty("Q4", "Q4 ->"), empty("Q6", "Q6 ->")});
}

void TestLegacyParser::Uaddress_unlocks_exclamation()
{
    const QString Lock = lockCommand();
    const QString AddressUnlock = addressUnlockCommand();
    // Locks first, so that the result does not depend on the state an earlier test left. "!1" must
    // be refused, accepted after the unlock and refused again after the second lock, which also
    // leaves the parser locked.
    run({startsWith(Lock, "U", Lock + " ->"), startsWith("!1", "?", "!1 after lock (U0) ->"),
         startsWith(AddressUnlock, "U", AddressUnlock + " ->"),
         startsWith("!1", "!", "!1 after unlock (" + AddressUnlock + ") ->"), startsWith(Lock, "U", Lock + " ->"),
         startsWith("!1", "?", "!1 after re-lock (U0) ->")});
}

void TestLegacyParser::U8063_unlocks_exclamation_and_L()
{
    if (notOnShimSupply("U8063_unlocks_exclamation_and_L()"))
        return;
    const QString Lock = lockCommand();
    const QString AddressUnlock = addressUnlockCommand();
    const QString ServiceUnlock = serviceUnlockCommand();
    const int type = unitType();
    // The lock gates only "!": L answers as it would unlocked, accepted where
    // the temperature-controller family finds a control loop (the parser's
    // own, else that of MB1.T1), refused otherwise.
    auto* mb1 = qobject_cast<VNTemperatureSensor*>(VNAbstractDevice::getDevice(nullptr, QStringLiteral("MB1.T1")));
    // A magnet supply has no loop for L to act on and gives false at once. Otherwise one of the
    // two places is enough, and an absent MB1.T1 is allowed for.
    const bool loop = !isMagnetSupply(type) && (getControlLoop() || (mb1 && mb1->getControlLoop()));
    const QString l0 = loop ? QStringLiteral("L") : QStringLiteral("?");
    // The same reply to L0 is expected before the unlocking and after the lock is restored. The
    // service code is accepted by the temperature-controller family and answered with "?U" by a
    // magnet supply.
    run({startsWith(Lock, "U", Lock + " ->"), startsWith("L0", l0, "L0 after lock (U0) ->"),
         startsWith(AddressUnlock, "U", AddressUnlock + " ->"),
         startsWith(ServiceUnlock, isMagnetSupply(type) ? "?U" : "U", ServiceUnlock + " ->"),
         startsWith(Lock, "U", Lock + " ->"), startsWith("L0", l0, "L0 after re-lock (U0) ->")});
}

void TestLegacyParser::V_command_returns_instrument_type()
{
    // The identification text of each unit type.
    static const QStringList names = {QStringLiteral("ZRV503"), QStringLiteral("KWD"), QStringLiteral("JET"),
                                      QStringLiteral(" N/A"), QStringLiteral("GDL10")};
    // The unit type is the index into the list, so the order of the names must follow the numbers
    // of the unit types. A type beyond the list is expected to answer with the first name.
    run({startsWith("V", names.value(unitType(), names.first()), "V ->")});
}

void TestLegacyParser::X_command_returns()
{
    if (notOnShimSupply("X_command_returns()"))
        return;
    // The status has a different layout per family. "X00A0C0H1M00" fits the magnet pattern;
    // "X0A0C0S00H1L0" fits the other one, and so does the same text with "E2" behind it, as that
    // last field is optional.
    if (isMagnetSupply(unitType()))
        run({matches("X", "X[01]{2,2}A[0124]{1,1}C[0-7]{1,1}H[0128]{1,1}M[01]{2,2}", "X ->")});
    else
        run({matches("X", "X0A[0-3]{1,1}C[0-7]{1,1}S[0-3]{1,1}[0-9]{1,1}H[1-3]{1,1}L[01]{1,1}E?[0-3]?", "X ->")});
}

// ---- A, D, E, G ----------------------------------------------------------------------------

void TestLegacyParser::A_command_behaviour()
{
    if (notOnShimSupply("A_command_behaviour()"))
        return;
    if (isMagnetSupply(unitType())) {
        // A4 clamps the output: A1 and A2 must then be refused and the status must stay at A4 with
        // M00. After A0 has released it, I1.0 and S1.0 supply a target and a rate, so that A1 and
        // then A2 have somewhere to go and the status shows M01. The last A0 puts the supply on
        // hold again.
        run({startsWith("A4", "A", "A4 ->"), containsBoth("X", "A4", "M00", "X after A4 ->"),
             startsWith("A1", "?A", "A1 when clamped ->"),
             containsBoth("X", "A4", "M00", "X after A1 when clamped ->"),
             startsWith("A2", "?A", "A2 when clamped ->"),
             containsBoth("X", "A4", "M00", "X after A2 when clamped ->"), startsWith("A0", "A", "A0 ->"),
             containsBoth("X", "A0", "M00", "X after A0 ->"), none("I1.0"), none("S1.0"),
             startsWith("A1", "A", "A1 ->"), containsBoth("X", "A1", "M01", "X after A1 ->"),
             startsWith("A2", "A", "A2 ->"), containsBoth("X", "A2", "M01", "X after A2 ->"), none("A0")});
        return;
    }
    // Goes through the automatic modes first and ends with A0, so that heater and gas are left in
    // manual mode.
    run({startsWith("A1", "A", "A1 ->"), contains("X", "A1", "X after A1 ->"), startsWith("A2", "A", "A2 ->"),
         contains("X", "A2", "X after A2 ->"), startsWith("A3", "A", "A3 ->"), contains("X", "A3", "X after A3 ->"),
         startsWith("A0", "A", "A0 ->"), contains("X", "A0", "X after A0 ->")});
}

void TestLegacyParser::D_command_returns()
{
    if (notOnShimSupply("D_command_returns()") || isMagnetSupply(unitType()))
        return;
    // R10 must give back the number just sent. Whole numbers and fractions are both tried, to
    // catch a parser that drops the decimals.
    run({startsWith("D0", "D", "D0 ->"), reads("R10", 0, "After sending D0, R10 ->"),
         startsWith("D10.1", "D", "D10.1 ->"), reads("R10", 10.1, "After sending D10.1, R10 ->"),
         startsWith("D273", "D", "D273 ->"), reads("R10", 273, "After sending D273, R10 ->"),
         startsWith("D273.1", "D", "D273.1 ->"), reads("R10", 273.1, "After sending D273.1, R10 ->")});
}

void TestLegacyParser::E_command_returns()
{
    // Units other than a gas jet leave here without a warning; a shim supply gets one from the
    // first condition.
    if (notOnShimSupply("E_command_returns()") || unitType() != VNAbstractUnit::UNIT_GAS_JET)
        return;
    // The status shows the jet's state, not the mode asked for: E0 and E1
    // stop the jet, whose cut-off rises only after its supervision time
    // (the sample above 299 K for 300 s), so right after either the status
    // reads E2 (cut-off off, no fast cooling).
    run({startsWith("E0", "E", "E0 ->"), contains("X", "E2", "X after E0 ->"), startsWith("E1", "E", "E1 ->"),
         contains("X", "E2", "X after E1 ->"), startsWith("E2", "E", "E2 ->"), contains("X", "E2", "X after E2 ->"),
         startsWith("E3", "E", "E3 ->"), contains("X", "E3", "X after E3 ->")});
}

void TestLegacyParser::G_command_returns()
{
    if (notOnShimSupply("G_command_returns()") || isMagnetSupply(unitType()))
        return;
    // The valve's opening is a manual setting: automatic gas mode does not
    // refuse it.
    run({startsWith("A2", "A", "A2 ->"), contains("X", "A2", "After sending A2 (auto gas), X ->"),
         startsWith("G10.1", "G", "In A2 mode, should fail G10.1 ->"), startsWith("A0", "A", "A0 ->"),
         contains("X", "A0", "After sending A0 (manual gas), X ->"), startsWith("G10.1", "G", "G10.1 ->"),
         startsWith("R7", "R", "After sending G10.1, R7 ->"), startsWith("G100", "G", "G100 ->"),
         startsWith("G110", "?", "G110 (>100%) ->"), startsWith("G0", "G", "G0 ->")});
}

// ---- H, I, J -------------------------------------------------------------------------------

void TestLegacyParser::H_command_returns()
{
    if (notOnShimSupply("H_command_returns()"))
        return;
    if (isMagnetSupply(unitType())) {
        // The status digit differs from the command's: H0 shows as H2, while H1 and H2 both show
        // as H1. A0 goes first, so the heater is switched while the supply holds. The pauses give
        // the heater time before each status query.
        run({thenWait(startsWith("A0", "A", "A0 ->")), contains("X", "A0", "After sending A0 (hold), X ->"),
             thenWait(startsWith("H0", "H", "H0 ->")), contains("X", "H2", "After sending H0 (heater off), X ->"),
             thenWait(startsWith("H1", "H", "H1 ->")),
             contains("X", "H1", "After sending H1 (heater on, with checks), X ->"),
             thenWait(startsWith("H0", "H", "H0 ->")), contains("X", "H2", "After sending H0 (heater off), X ->"),
             thenWait(startsWith("H2", "H", "H2 ->")),
             contains("X", "H1", "After sending H2 (heater on, no checks), X ->"),
             thenWait(startsWith("H0", "H", "H0 ->")), contains("X", "H2", "After sending H0 (heater off), X ->")});
        return;
    }
    // Sensors are numbered 1 to 3, so 0 and 4 are refused. After a refusal the status is checked
    // just for an "H" field, because which sensor it names depends on what was selected before.
    QList<Step> steps = {startsWith("H0", "?", "H0 ->"),
                         contains("X", "H", "After sending H0 (invalid sensor), X ->"),
                         startsWith("H1", "H", "H1 ->"), contains("X", "H1", "After sending H1 (sensor 1), X ->")};
    // Sensor 1 is taken for granted, whereas 2 and 3 are optional: command and status check are
    // left out together when the device is absent.
    if (present(Sensor2, QStringLiteral("H2")))
        steps << startsWith("H2", "H", "H2 ->") << contains("X", "H2", "After sending H2 (sensor 2), X ->");
    if (present(Sensor3, QStringLiteral("H3")))
        steps << startsWith("H3", "H", "H3 ->") << contains("X", "H3", "After sending H3 (sensor 3), X ->");
    steps << startsWith("H4", "?", "H4 ->") << contains("X", "H", "After sending H4 (invalid sensor), X ->");
    run(steps);
}

void TestLegacyParser::I_command_returns()
{
    if (notOnShimSupply("I_command_returns()"))
        return;
    if (isMagnetSupply(unitType())) {
        // The target current is read back at R5, with both signs and four decimals. After Q4 such
        // values are sent again and must read back just as exactly.
        run({startsWith("I0", "I", "I0 ->"), reads("R5", 0, "After sending I0, R5 ->"),
             startsWith("I-10", "I", "I-10 ->"), reads("R5", -10, "After sending I-10, R5 ->"),
             startsWith("I10", "I", "I10 ->"), reads("R5", 10, "After sending I10, R5 ->"),
             startsWith("I-11.0005", "I", "I-11.0005 ->"), reads("R5", -11.0005, "After sending I-11.0005, R5 ->"),
             startsWith("I12.0005", "I", "I12.0005 ->"), reads("R5", 12.0005, "After sending I12.0005, R5 ->"),
             empty("Q4", "Q4 ->"), startsWith("I-10.0005", "I", "I-10.0005 ->"),
             reads("R5", -10.0005, "After sending I-10.0005, R5 ->"), startsWith("I10.0005", "I", "I10.0005 ->"),
             reads("R5", 10.0005, "After sending I10.0005, R5 ->")});
        return;
    }
    run({startsWith("I0", "I", "I0 ->"), reads("R9", 0, "After sending I0, R9 ->"),
         startsWith("I10.1", "I", "I10.1 ->"), reads("R9", 10.1, "After sending I10.1, R9 ->"),
         startsWith("I140", "I", "I140 ->"), reads("R9", 140, "After sending I140, R9 ->"),
         startsWith("I140.1", "I", "I140.1 ->"), reads("R9", 140.1, "After sending I140.1, R9 ->")});
}

void TestLegacyParser::J_command_returns()
{
    if (notOnShimSupply("J_command_returns()"))
        return;
    if (isMagnetSupply(unitType())) {
        // On a magnet supply J is a target read back at R8, tried at both signs and with five
        // decimals, before and after Q4.
        run({startsWith("J0", "J", "J0 ->"), reads("R8", 0, "After sending J0, R8 ->"),
             startsWith("J-1", "J", "J-1 ->"), reads("R8", -1, "After sending J-1, R8 ->"),
             startsWith("J1", "J", "J1 ->"), reads("R8", 1, "After sending J1, R8 ->"),
             startsWith("J-0.99995", "J", "J-0.99995 ->"), reads("R8", -0.99995, "After sending J-0.99995, R8 ->"),
             startsWith("J0.99995", "J", "J0.99995 ->"), reads("R8", 0.99995, "After sending J0.99995, R8 ->"),
             empty("Q4", "Q4 ->"), startsWith("J-0.99995", "J", "J-0.99995 ->"),
             reads("R8", -0.99995, "After sending J-0.99995, R8 ->"), startsWith("J0.99995", "J", "J0.99995 ->"),
             reads("R8", 0.99995, "After sending J0.99995, R8 ->")});
        return;
    }
    // For the other units J sets the shield flow's output, whose flow is read at R18.
    flowOutputSteps(QStringLiteral("J"), ShieldOutput, ShieldFlow, 18);
}

// ---- K to T --------------------------------------------------------------------------------

void TestLegacyParser::K_command_returns()
{
    if (notOnShimSupply("K_command_returns()") || isMagnetSupply(unitType()))
        return;
    // The counterpart of J for the sample flow, read at R19. A magnet supply has been turned away
    // above, without a warning.
    flowOutputSteps(QStringLiteral("K"), SampleOutput, SampleFlow, 19);
}

void TestLegacyParser::L_command_returns()
{
    if (notOnShimSupply("L_command_returns()") || isMagnetSupply(unitType()))
        return;
    // Ends with L0, so that later tests do not find the automatic PID choice switched on. Both
    // commands need a control loop to be accepted.
    run({startsWith("L1", "L", "L1 ->"), contains("X", "L1", "After sending L1 (autoPID on), X ->"),
         startsWith("L0", "L", "L0 ->"), contains("X", "L0", "After sending L0 (autoPID off), X ->")});
}

void TestLegacyParser::M_command_returns()
{
    if (notOnShimSupply("M_command_returns()") || isMagnetSupply(unitType()))
        return;
    // The heater has to be in manual mode before a limit is tried, because the output is then set
    // by hand with O.
    QList<Step> steps = {startsWith("A0", "A", "A0 ->"), contains("X", "A0", "After A0 (manual heater), X ->")};
    for (const QString& limit : {QStringLiteral("1.1"), QStringLiteral("5"), QStringLiteral("0")}) {
        const QString m = "M" + limit;
        // A heater's voltage limit is 0.001 V to 40 V: the limit 0 is
        // refused, not taken in silence.
        steps << startsWith(m, limit == QLatin1String("0") ? "?" : "M", m + " ->");
        // O100 is sent once, after the first limit. It stays in force for the limits 5 and 0,
        // whose messages name it too.
        if (limit == QLatin1String("1.1"))
            steps << startsWith("O100", "O", "After sending M1.1, O100 ->");
        // R6 and R5 need only answer: their figures depend on the heater connected, so they are
        // not compared. They are asked after the refused limit 0 as well.
        steps << startsWith("R6", "R", "After sending " + m + " and O100, R6 ->")
              << startsWith("R5", "R", "After sending " + m + " and O100, R5 ->");
    }
    run(steps);
}

void TestLegacyParser::O_command_returns()
{
    if (notOnShimSupply("O_command_returns()") || isMagnetSupply(unitType()))
        return;
    // Manual mode and a limit of 2 V are set first, which keeps the voltage low when the output
    // goes to 100 %.
    QList<Step> steps = {startsWith("A0", "A", "A0 ->"), contains("X", "A0", "After A0 (manual heater), X ->"),
                         startsWith("M2", "M", "M2 ->")};
    for (const QString& output : {QStringLiteral("100"), QStringLiteral("110"), QStringLiteral("40.1"),
                                 QStringLiteral("0")}) {
        const QString o = "O" + output;
        // 110 is above full output and must be refused; the readings after it must still be
        // answered. 40.1 tries a fraction, and the last value, 0, switches the output off.
        if (output == QLatin1String("110"))
            steps << startsWith(o, "?", "After sending M2, " + o + " (>100%) ->");
        else
            steps << startsWith(o, "O", "After sending M2, " + o + " ->");
        steps << startsWith("R6", "R", "After sending M2 and " + o + ", R6 ->")
              << startsWith("R5", "R", "After sending M2 and " + o + ", R5 ->");
    }
    run(steps);
}

void TestLegacyParser::P_command_returns()
{
    if (notOnShimSupply("P_command_returns()"))
        return;
    if (isMagnetSupply(unitType())) {
        // A magnet supply has no use for P and refuses it whatever the number.
        run({startsWith("P0", "?", "P0 ->"), startsWith("P1", "?", "P1 ->"), startsWith("P2", "?", "P2 ->"),
             startsWith("P4", "?", "P4 ->")});
        return;
    }
    // P is read back at R8 as the number sent, up to 300.005, which shows whether three decimals
    // survive.
    run({startsWith("P0", "P", "P0 ->"), reads("R8", 0, "After sending P0, R8 ->"),
         startsWith("P10.1", "P", "P10.1 ->"), reads("R8", 10.1, "After sending P10.1, R8 ->"),
         startsWith("P300", "P", "P300 ->"), reads("R8", 300, "After sending P300, R8 ->"),
         startsWith("P300.005", "P", "P300.005 ->"), reads("R8", 300.005, "After sending P300.005, R8 ->")});
}

void TestLegacyParser::S_command_returns()
{
    if (notOnShimSupply("S_command_returns()"))
        return;
    if (isMagnetSupply(unitType())) {
        // The rate is read back at R6. The refused S-1 must leave the earlier 0 in place, which is
        // why R6 is asked again before S1 changes it.
        run({startsWith("S0", "S", "S0 ->"), reads("R6", 0, "After sending S0, R6 ->"),
             startsWith("S-1", "?", "Negative rates should not be accepted S-1 ->"),
             reads("R6", 0, "After sending S-1, R6 ->"), startsWith("S1", "S", "S1 ->"),
             reads("R6", 1, "After sending S1, R6 ->"), startsWith("S0.995", "S", "S0.995 ->"),
             reads("R6", 0.995, "After sending S0.995, R6 ->"), empty("Q4", "Q4 ->"),
             startsWith("S0.995", "S", "S0.995 ->"), reads("R6", 0.995, "After sending S0.995, R6 ->")});
        return;
    }
    // The other units refuse S, and the refused S1 must not show in the status: the field stays at
    // S0.
    run({startsWith("S1", "?", "S1 ->"), contains("X", "S0", "After S1, X ->"), startsWith("S0", "?", "S0 ->"),
         contains("X", "S0", "After S0, X ->")});
}

void TestLegacyParser::T_command_returns()
{
    if (notOnShimSupply("T_command_returns()"))
        return;
    if (isMagnetSupply(unitType())) {
        // H1 is sent as a preparation, outside the steps. A refusal gives a warning and the test
        // goes on, so that warning can explain failures further down.
        if (send(QStringLiteral("H1")).startsWith(QLatin1Char('?')))
            VNTestMaster::getInstance()->reportWarning(QStringLiteral("Unable to set Control loop"));
        // The field rate is read back at R9. A rate of 0 is compared as a plain number, the others
        // as numbers with units. A negative rate is refused.
        run({startsWith("T0", "T", "T0 ->"), reads("R9", 0, "After sending T0, R9 ->"),
             startsWith("T-0.5", "?", "Negative rates should not be accepted T-0.5 ->"),
             startsWith("T0.5", "T", "T0.5 ->"), readsWithUnits("R9", 0.5, "After sending T0.5, R9 ->"),
             startsWith("T0.5555", "T", "T0.5555 ->"), readsWithUnits("R9", 0.5555, "After sending T0.5555, R9 ->"),
             empty("Q4", "Q4 ->"), startsWith("T0.5555", "T", "T0.5555 ->"),
             readsWithUnits("R9", 0.5555, "After sending T0.5555, R9 ->")});
        return;
    }
    // T is the set temperature here and is read back at R0, with units even for 0. The refused
    // -0.5 is followed by a valid value, so a parser upset by the refusal would show.
    run({startsWith("T0", "T", "T0 ->"), readsWithUnits("R0", 0, "After sending T0, R0 ->"),
         startsWith("T-0.5", "?", "T-0.5 ->"), startsWith("T0.5", "T", "T0.5 ->"),
         readsWithUnits("R0", 0.5, "After sending T0.5, R0 ->"), startsWith("T0.7555", "T", "T0.7555 ->"),
         readsWithUnits("R0", 0.7555, "After sending T0.7555, R0 ->")});
}

// ---- R, lower case, o ----------------------------------------------------------------------

void TestLegacyParser::Rn_command_returns_value_depending_on_n_and_KestrixType()
{
    QList<int> answered;
    QList<int> refused;
    // Sorts the numbers 0 to 25 into those the unit must answer and those it must refuse. An
    // optional reading whose device is absent goes into neither list and is not sent.
    switch (unitType()) {
    case VNAbstractUnit::UNIT_MAGNET:
        // R17 (trip current), R19 (trip field) and R23 (lead resistance)
        // are readings of a magnet supply too.
        answered = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
        refused = {3, 25};
        break;
    case VNAbstractUnit::UNIT_SHIM_SUPPLY:
        answered = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        refused = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
        break;
    default: {
        answered = {0, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        const QList<QPair<int, const LegacyDevice*>> optional = {
            {2, &Sensor2}, {3, &Sensor3}, {18, &ShieldFlow}, {19, &SampleFlow}};
        // The numbers found are appended behind 13 and then sorted, so that the readings are sent
        // in rising order: with all four present 0 to 3, 5 to 13, 18 and 19.
        for (const auto& reading : optional)
            if (present(*reading.second, QStringLiteral("R") + QString::number(reading.first)))
                answered << reading.first;
        std::sort(answered.begin(), answered.end());
        refused = {4, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25};
        break;
    }
    }
    // The unit rightly refuses a reading it does not have yet: a sensor
    // (R1 to R3) has none until the unit's first pass has read its card, and
    // a level meter's nitrogen level (R11) none until its spike filter has
    // taken a first frequency, a few passes after the start. A sensor that
    // still has none is a failure of its step; the level is left out.
    if (unitType() != VNAbstractUnit::UNIT_SHIM_SUPPLY) {
        // The results for the sensors are dropped on purpose: the call just gives them time, and a
        // sensor still silent fails at its own step. Numbers left out above are not waited for.
        if (!isMagnetSupply(unitType()))
            for (int n : {1, 2, 3})
                if (answered.contains(n))
                    answersWithin5s(QStringLiteral("R") + QString::number(n));
        // R11 is treated differently: without a level it is taken off the list, so its absence
        // gives a warning and not a failure.
        if (!answersWithin5s(QStringLiteral("R11"))) {
            answered.removeAll(11);
            VNTestMaster::getInstance()->reportWarning(
                QStringLiteral("R11: not read, the level meter has no nitrogen level yet"));
        }
    }
    QList<Step> steps;
    for (int n : answered) {
        const QString r = "R" + QString::number(n);
        steps << startsWith(r, "R", r + " ->");
    }
    for (int n : refused) {
        const QString r = "R" + QString::number(n);
        // Asks for "?R" and not just "?", so the refusal has to name the command.
        steps << startsWith(r, "?R", r + " ->");
    }
    run(steps);
}

void TestLegacyParser::s_and_r_commands_not_implemented()
{
    if (notOnShimSupply("s_and_r_commands_not_implemented()") || isMagnetSupply(unitType()))
        return;
    // The replies must be refusals from the first command on, so the closing query r has no values
    // to report.
    run({startsWith("x1", "?", "x1 ->"), startsWith("y1", "?", "y1 ->"), startsWith("s1", "?", "s1 ->"),
         startsWith("r", "?", "After sending x1, y1 and s1, r ->")});
}

void TestLegacyParser::p_and_q_commands_not_implemented()
{
    if (notOnShimSupply("p_and_q_commands_not_implemented()") || isMagnetSupply(unitType()))
        return;
    // Case matters: P10.1 is accepted by the same units, while p1 must be refused.
    run({startsWith("x1", "?", "x1 ->"), startsWith("y1", "?", "y1 ->"), startsWith("p1", "?", "p1 ->"),
         startsWith("q", "?", "After sending x1, y1 and p1, q ->")});
}

void TestLegacyParser::v_and_t_commands_not_implemented()
{
    if (notOnShimSupply("v_and_t_commands_not_implemented()") || isMagnetSupply(unitType()))
        return;
    // Likewise v and t are refused although V and T are commands of these units.
    run({startsWith("x1", "?", "x1 ->"), startsWith("v1", "?", "v1 ->"),
         startsWith("t", "?", "After sending x1 and v1, t ->")});
}

void TestLegacyParser::c_and_d_commands_not_implemented()
{
    if (notOnShimSupply("c_and_d_commands_not_implemented()") || isMagnetSupply(unitType()))
        return;
    // Likewise c and d, whose capital letters are accepted.
    run({startsWith("x1", "?", "x1 ->"), startsWith("c1", "?", "c1 ->"),
         startsWith("d", "?", "After sending x1 and c1, d ->")});
}

void TestLegacyParser::o_command_returns()
{
    if (notOnShimSupply("o_command_returns()") || isMagnetSupply(unitType()))
        return;
    // Unlike the lower-case letters above, o is a command of its own. As the check is
    // case-sensitive, a reply with a capital "O" would fail.
    run({startsWith("o", "o", "o ->")});
}
