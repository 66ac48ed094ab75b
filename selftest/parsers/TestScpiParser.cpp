/*
 * Runs self-tests against a SCPI command parser by being one: the test object inherits the parser,
 * so its cases can add branches to the command tree, send commands to themselves and look at the
 * replies. Short cases check tree building, fixed commands and changes of user level. The sweeps
 * walk the tree and hand each node to a worker, which turns the node's path into concrete
 * commands, picks a user level, sends reads or sets and judges the replies. The user level is
 * shared state that is not put back, so a case that depends on it sets it first. Results go to the
 * installed sinks or, without them, to the test master.
 */
#include "TestScpiParser.h"

#include "VNAPIManager.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNParserSelfTest.h"
#include "VNPassesHeld.h"
#include "VNPasswordManager.h"
#include "VNTestMaster.h"

#include <QRegularExpression>

#include <cmath>
#include <optional>

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestScpiParser, 21)

namespace {

// The separator of the command tree (a text of another file: read on use).
const QString& sep()
{
    // C++ does not order the initialisation of globals across source files, so a copy of this text
    // in a constant of this file could be taken before the text itself exists. Going through the
    // function delays the access until a call.
    return SCPI_TOKEN_SEPARATOR;
}

// Stands in a node's path where a concrete command has an identifier; retrieveUIDs puts the real
// ones in. The two prefixes below already end in the separator, so a path is appended to them
// directly.
const QString UidPlaceholder = QStringLiteral("UID");
const QString Read = QStringLiteral("READ:");
const QString Set = QStringLiteral("SET:");

// Why the unit refuses a value of a command's "TEST" samples for a sound
// reason, empty when a refusal is a fault. The samples of free text are two
// fixed words the unit checks against what it holds; a sweep needs a sweep
// table, which a unit may not have.
QString soundRefusal(const QString& command, const QString& value)
{
    // Tested first and without regard to the command, so a refused free-text sample gets this
    // reason wherever it occurs.
    if (value == G_RANDOM1 || value == G_RANDOM2)
        return QStringLiteral("free text that the unit checks (an address, a unique nickname of limited length, a "
                              "calibration file or an output pin it has, an entry of its list)");
    // Only the start is anchored, so a sign, either letter case and a trailing unit are all
    // accepted: "-INF" and "nanK" both match. The object is static so that the pattern is built
    // once.
    static const QRegularExpression infinite(QStringLiteral("^[+-]?(inf|nan)"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (infinite.match(value).hasMatch())
        return QStringLiteral("not a finite number");
    if (command.endsWith(QLatin1String(":LOOP:SWMD")) && value == QLatin1String("SWP"))
        return QStringLiteral("a sweep needs a sweep table, which the loop has not");
    // The list keeps a real fault visible. A refused "4800" yields a reason and so becomes a
    // warning, while a refused "9600" yields none and fails the check in validValues.
    static const QStringList rates = {QStringLiteral("9600"),  QStringLiteral("14400"), QStringLiteral("19200"),
                                      QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")};
    if (command == QLatin1String("SYS:RS232:BAUD") && !rates.contains(value))
        return QStringLiteral("a rate the serial port does not run (9600, 14400, 19200, 38400, 57600 or 115200)");
    // Empty means that no excuse applies, and the caller then counts the refusal as a failed
    // check.
    return QString();
}

// A reading the card gives in every pass: a value set is replaced by the
// next reading, so it cannot be read back.
bool readFromTheCard(const QString& command)
{
    // The end of the path is compared, so the rule holds for whichever device identifier stands in
    // front.
    return command.endsWith(QLatin1String(":SIG:NIT:COUN"));
}

// A heater's output (a heater-driven gas flow's too): the unit's passes
// act on it besides the command. The control loop that drives it puts back
// its own output (0 while its hot limit holds it, counting or tripped; the
// manual demand on release), the heater goes to 0 when its card trips, and
// the stage it heats warms meanwhile, so a loop's limit acts at a moment
// the sweep cannot foresee.
bool drivenByPasses(const QString& command)
{
    // Searches inside the path rather than at its end, so each command below such a signal node
    // counts, not just one of them. validValues holds the unit's passes for these commands.
    return command.contains(QLatin1String(":HTR:SIG:")) || command.contains(QLatin1String(":FLW:SIG:"));
}

} // namespace

TestScpiParser::TestScpiParser() : VNScpiParser(nullptr, QString(), sep()) {}

TestScpiParser::TestScpiParser(VNAPIManager& api, const QString& description) : VNScpiParser(api, description) {}

// ---- Fixture -------------------------------------------------------------------------------

void TestScpiParser::setSinks(const CheckSink& check, const WarningSink& warning)
{
    // Each sink replaces the test master for its own kind of result only. An empty one leaves that
    // kind with the master, as verify and warn test them separately.
    m_check = check;
    m_warning = warning;
}

// The 3 is the same for each command. Cases that need another permission change the API's user
// level through setLevel instead of this argument.
QString TestScpiParser::send(const QString& command)
{
    return parse(command, 3);
}

void TestScpiParser::verify(bool passed, const QString& message)
{
    if (m_check)
        m_check(passed, message);
    else
        VNTestMaster::getInstance()->verifyTest(passed, message);
}

void TestScpiParser::warn(const QString& text)
{
    if (m_warning)
        m_warning(text);
    else
        VNTestMaster::getInstance()->reportWarning(text);
}

// Without an API this does nothing and level() answers NONE, so a case that compares levels then
// sees NONE whatever it asked for.
void TestScpiParser::setLevel(int level)
{
    if (api())
        api()->setUserLevel(level);
}

int TestScpiParser::level() const
{
    return api() ? api()->userLevel() : NONE;
}

QString TestScpiParser::levelName(int level)
{
    return VNPasswordManager::M_userLevels.value(level);
}

void TestScpiParser::init() {}

void TestScpiParser::initTestCase()
{
    VNParserSelfTest::pairMagnetGroupsAndSupplies();
}

// ---- Tree building ---------------------------------------------------------------------------

void TestScpiParser::new_branch_creates_an_empty_child()
{
    // A name the unit's tree does not hold ("TEST" is the unit's own
    // command that lists a command's sample values).
    createBranch(QStringLiteral("EMPTYBRANCH"));
    VNScpiItem* node = getNode(QStringLiteral("EMPTYBRANCH"));
    verify(node, QStringLiteral("Create branch: EMPTYBRANCH"));
    verify(node && !node->hasGet(), QStringLiteral("Empty branch EMPTYBRANCH has no get"));
    verify(node && !node->hasSet(), QStringLiteral("Empty branch EMPTYBRANCH has no set"));
    verify(node && !node->hasId(), QStringLiteral("Empty branch EMPTYBRANCH has no getid"));
}

void TestScpiParser::new_branch_under_an_existing_node_creates_a_child()
{
    // The parent is created first, then named again with braces to hang children below it. Lookups
    // use the plain path, so "TEST{CHILD}" is found as "TEST:CHILD".
    createBranch(QStringLiteral("TEST"));
    createBranch(QStringLiteral("TEST{CHILD}"));
    verify(getNode(QStringLiteral("TEST:CHILD")), QStringLiteral("Create branch: TEST:CHILD"));
}

void TestScpiParser::multiple_branches_under_an_existing_node_create_multiple_childs()
{
    createBranch(QStringLiteral("TEST"));
    // Inside the braces the colon separates siblings. This makes TEST:CHILD1 and TEST:CHILD2 side
    // by side, not CHILD2 below CHILD1, which is what the same colon means in a path given to
    // getNode.
    createBranch(QStringLiteral("TEST{CHILD1:CHILD2}"));
    verify(getNode(QStringLiteral("TEST:CHILD1")), QStringLiteral("Create branch: TEST:CHILD1"));
    verify(getNode(QStringLiteral("TEST:CHILD2")), QStringLiteral("Create branch: TEST:CHILD2"));
}

void TestScpiParser::branch_with_a_read_flag_only_reads()
{
    // The letters after the bar decide which directions the node offers: R gives it a get only, W
    // a set only, and RW both. The later checks test the node pointer first, so a failed creation
    // is reported as failed checks and not as a crash.
    createBranch(QStringLiteral("TEST{READ(Test|R)}"));
    VNScpiItem* node = getNode(QStringLiteral("TEST:READ"));
    verify(node, QStringLiteral("Create branch: TEST:READ"));
    verify(node && node->hasGet(), QStringLiteral("Read only branch has get: TEST:READ"));
    verify(node && !node->hasSet(), QStringLiteral("Read only branch has no set: TEST:READ"));
    verify(node && !node->hasId(), QStringLiteral("Read only branch has no getid: TEST:READ"));
}

void TestScpiParser::branch_with_a_write_flag_only_writes()
{
    createBranch(QStringLiteral("TEST{WRITE(Test|W)}"));
    VNScpiItem* node = getNode(QStringLiteral("TEST:WRITE"));
    verify(node, QStringLiteral("Failed to create branch: TEST:WRITE"));
    verify(node && node->hasSet(), QStringLiteral("Write only branch has set: TEST:WRITE"));
    verify(node && !node->hasGet(), QStringLiteral("Write only branch has no get: TEST:WRITE"));
    verify(node && !node->hasId(), QStringLiteral("Write only branch has no getid: TEST:WRITE"));
    removeBranch(getNode(QStringLiteral("TEST")));
}

void TestScpiParser::branch_with_higher_access_level_rejects_commands_from_lower_level_user()
{
    // The digit in front of the name is the level the branch asks for, here ENG, as the message
    // below says. NORM lies under it, so the set has to be denied.
    createBranch(QStringLiteral("TEST{ADMIN(3Test|RW)}"));
    setLevel(NORM);
    const QString reply = send(QStringLiteral("SET:TEST:ADMIN:test"));
    verify(reply.contains(DENIED_TOKEN), QStringLiteral("Level Restrict on higher access (ENG) branch [NORM] -> ") +
                                             reply + QLatin1Char('[') + levelName(NORM) + QLatin1Char(']'));
    removeBranch(getNode(QStringLiteral("TEST")));
}

// ---- Commands without a tree change ----------------------------------------------------------

void TestScpiParser::an_empty_command_should_issue_an_empty_response()
{
    // The parser takes the empty text for a verb it does not know.
    const QString reply = send(QString());
    verify(reply == sep() + SCPI_INVALID_TOKEN, QStringLiteral("Empty String ->") + reply);
}

void TestScpiParser::idn_command_returns_version_number()
{
    const QString reply = send(QStringLiteral("*IDN?"));
    verify(reply.contains(versionNumber), QStringLiteral("*IDN? ->") + reply);
}

// ---- User levels -----------------------------------------------------------------------------

void TestScpiParser::setting_a_lower_user_level_without_password_always_works()
{
    // The rows form a chain: each starts from the level the row before it left, so their order
    // matters. ENG is the starting point because it lets every row go down a step.
    setLevel(ENG);
    struct Row {
        const char* command;
        int after;
        const char* text;
    };
    const Row rows[] = {{"SET:SYS:USER:NORM", NORM, " (ENG->NORM) -> "},
                        {"SET:SYS:USER:GUEST", GUEST, " (NORM->GUEST) -> "},
                        {"SET:SYS:USER:NONE", NONE, " (GUEST->NONE) -> "}};
    for (const Row& row : rows) {
        const QString reply = send(QLatin1String(row.command));
        // The level itself is compared, not the reply, which serves only as text in the message.
        verify(level() == row.after, QLatin1String(row.command) + QLatin1String(row.text) + reply);
    }
}

void TestScpiParser::setting_a_user_level_when_in_none_works()
{
    setLevel(NONE);
    // The runner's engineering password: nothing is stored for the test.
    QString password;
    // When the runner has no password to give, the case ends without recording a check.
    if (!VNTestMaster::getInstance()->engineeringPassword(&password))
        return;
    const QString command = QStringLiteral("SET:SYS:USER:ENG:") + password;
    const QString reply = send(command);
    verify(level() == ENG, command + QStringLiteral(" (NONE->ENG) -> ") + reply);
}

void TestScpiParser::setting_a_higher_user_level_without_a_required_password_fails()
{
    // GUEST is set so that the request goes upwards. The test passes when the level has not moved,
    // whatever the reply says.
    setLevel(GUEST);
    const QString command = QStringLiteral("SET:SYS:USER:ENG");
    const QString reply = send(command);
    verify(level() == GUEST, command + QStringLiteral(" (GUEST->ENG) -> ") + reply);
}

// ---- Concrete commands and values ------------------------------------------------------------

QStringList TestScpiParser::retrieveUIDs(VNScpiItem* node)
{
    if (!node)
        return {};
    const QString path = node->getCommand();
    // The placeholder is a node of its own: only whole names are replaced
    // (a node whose name holds the letters keeps its name).
    const QStringList names = path.split(sep());
    // Finds the first placeholder only. In "DEV:UID:TEMP" it is at index 1, and the node in front
    // of it, "DEV", is the one asked for identifiers. An index of 0 would leave no node to ask,
    // hence the test for more than 0.
    const int at = int(names.indexOf(UidPlaceholder));
    if (at > 0) {
        VNScpiItem* idNode = getNode(names.mid(0, at).join(sep()));
        if (idNode && idNode->hasId() && api()) {
            QString name = idNode->attributeName();
            if (name.isEmpty()) {
                // The node one level below the placeholder names the kind of
                // identifier (a device's type).
                if (VNScpiItem* below = getNode(names.mid(0, at + 2).join(sep())))
                    name = below->attributeName();
            }
            // The query has the form "UID:" plus the attribute name. It goes straight to the
            // node's function instead of through send, so no command has to be parsed to get the
            // identifiers.
            QString query = UidPlaceholder + sep() + name;
            const QString answer = idNode->execUIDFunction(api(), &query);
            static const QRegularExpression split(QRegularExpression::escape(sep()) +
                                                  QStringLiteral("|;"));
            // One command per identifier: with "DEV:UID:TEMP" and the answer "A;B" the result is
            // "DEV:A:TEMP" and "DEV:B:TEMP". Empty parts are dropped, so an empty answer gives an
            // empty list and the callers send nothing for that node.
            QStringList commands;
            for (const QString& id : answer.split(split, Qt::SkipEmptyParts)) {
                QStringList concrete = names;
                for (QString& n : concrete)
                    if (n == UidPlaceholder)
                        n = id;
                commands << concrete.join(sep());
            }
            return commands;
        }
    }
    // Reached for a path without a placeholder, and also when the identifiers cannot be asked for.
    // In the second case the placeholder remains in the command as it is.
    return {path};
}

// Asks the parser itself for sample values by sending "TEST:" and the command, with ":FAIL" added
// for samples that must be refused. An empty list means that no samples are to be had; the callers
// decide from the node's value count whether that deserves a warning.
QStringList TestScpiParser::retrieveValues(VNScpiItem* node, const QString& command, bool valid)
{
    QString test = QStringLiteral("TEST:") + command;
    if (!valid)
        test += QStringLiteral(":FAIL");
    const QString reply = send(test);
    if (reply.contains(QLatin1String("DEV")) || reply.isEmpty() || reply.contains(INVALID_TOKEN) ||
        reply.contains(NOT_FOUND_TOKEN))
        return {};
    // A node that takes several values gets the reply whole, since there the separators stand
    // between the parts of one sample. "1:2" is then a single sample, whereas for a node with one
    // value "ON:OFF" is two.
    if (node && node->valueCount() > 1)
        return {reply};
    return reply.split(sep());
}

// Compares numbers as numbers, because the unit may answer in another format or scale than the one
// sent, and falls back to text when either side is not a number. For text the reply must begin
// with "STAT:", the command and the value, so extra characters behind the value do no harm.
bool TestScpiParser::readBackMatches(const QString& command, const QString& value, const QString& reply)
{
    const double expected = VNFormat::getUnscaledValue(value, nullptr);
    const int last = int(reply.lastIndexOf(sep()));
    if (!std::isnan(expected) && last >= 1) {
        static const QRegularExpression number(QStringLiteral("([+-]?[\\d.]+)"));
        const QRegularExpressionMatch m = number.match(reply.mid(last + 1));
        // The reply's number with the unit behind it, read as the value was
        // (a rate of "60.0000K/m" is 1 K/s either way).
        const QString field = reply.mid(last + 1);
        const double read = m.hasMatch() ? VNFormat::getUnscaledValue(field.mid(m.capturedStart(1)), nullptr) : NAN;
        // Once both sides are numbers this result is final and the text is not consulted. The
        // tolerance absorbs floating-point rounding in the unit conversion.
        if (!std::isnan(read))
            return std::fabs(read - expected) < 1e-11;
    }
    return reply.startsWith(QStringLiteral("STAT:") + command + sep() + value) && !reply.contains(INVALID_TOKEN);
}

// ---- Sweeps ----------------------------------------------------------------------------------

void TestScpiParser::walk(VNScpiItem* node, void (TestScpiParser::*work)(VNScpiItem*), bool skipResetAndUser)
{
    if (!node) {
        if (!root())
            return;
        // A null node stands for the whole tree. The root itself is not given to the worker, only
        // what lies below it.
        node = root();
    } else {
        // Returning here also leaves out everything below these two nodes. The value sweeps would
        // otherwise send reset commands and change the user level they are working at.
        if (skipResetAndUser &&
            (node == getNode(QStringLiteral("SYS:RST")) || node == getNode(QStringLiteral("SYS:USER"))))
            return;
        (this->*work)(node);
    }
    // A handler may add branches while the sweep runs: the children as
    // they stood.
    const QList<VNScpiItem*> children = node->children();
    for (VNScpiItem* child : children)
        walk(child, work, skipResetAndUser);
}

void TestScpiParser::sweepReadAtNone(VNScpiItem* node)
{
    walk(node, &TestScpiParser::readAtNone, false);
}

void TestScpiParser::sweepReadAtLevels(VNScpiItem* node)
{
    walk(node, &TestScpiParser::readAtLevels, false);
}

void TestScpiParser::sweepSetBelowLevel(VNScpiItem* node)
{
    walk(node, &TestScpiParser::setBelowLevel, false);
}

void TestScpiParser::sweepValidValues(VNScpiItem* node)
{
    walk(node, &TestScpiParser::validValues, true);
}

void TestScpiParser::sweepInvalidValues(VNScpiItem* node)
{
    walk(node, &TestScpiParser::invalidValues, true);
}

// Only nodes with a get are checked, and each concrete command has to be denied at NONE.
void TestScpiParser::readAtNone(VNScpiItem* node)
{
    setLevel(NONE);
    const QStringList commands = retrieveUIDs(node);
    if (!node->hasGet())
        return;
    for (const QString& c : commands) {
        const QString reply = send(Read + c);
        verify(reply.contains(DENIED_TOKEN),
               Read + c + QStringLiteral(" (") + levelName(NONE) + QStringLiteral("):DENIED -> ") + reply);
    }
}

void TestScpiParser::readAtLevels(VNScpiItem* node)
{
    setLevel(NONE);
    const QStringList commands = retrieveUIDs(node);
    if (!node->hasGet())
        return;
    for (const QString& c : commands) {
        for (int l = GUEST; l <= ENG; ++l) {
            setLevel(l);
            const QString reply = send(Read + c);
            const QString head = Read + c + QStringLiteral(" (") + levelName(l);
            // An invalid reply is accepted if it also says that something was not found.
            verify(!reply.contains(INVALID_TOKEN) || reply.contains(NOT_FOUND_TOKEN),
                   head + QStringLiteral("):VALID -> ") + reply);
            verify(!reply.contains(DENIED_TOKEN), head + QStringLiteral("):UNDENIED -> ") + reply);
        }
    }
}

void TestScpiParser::setBelowLevel(VNScpiItem* node)
{
    const QStringList commands = retrieveUIDs(node);
    if (!node->hasSet())
        return;
    for (const QString& c : commands) {
        // The "0" need not suit the command: the check asks for a denial, so the permission has to
        // be judged before the value.
        const QString command = Set + c + sep() + QStringLiteral("0");
        // Stops one short of the node's own level. A node that asks for NONE therefore gets no
        // check here.
        for (int l = NONE; l < int(node->userLevel()); ++l) {
            setLevel(l);
            const QString reply = send(command);
            verify(reply.contains(DENIED_TOKEN),
                   command + QStringLiteral(" (") + levelName(l) + QStringLiteral("):DENIED -> ") + reply);
        }
    }
}

// Sets each sample at each level from the node's own up to ENG and reads it back where the node
// can be read. The samples are fetched anew at each level, after the level is set. The first
// refusal or denial ends the work on that concrete command, and the next identifier's command
// still gets its turn.
void TestScpiParser::validValues(VNScpiItem* node)
{
    const QStringList commands = retrieveUIDs(node);
    if (!node->hasSet())
        return;
    for (const QString& c : commands) {
        bool commandDone = false;
        for (int l = int(node->userLevel()); l <= ENG && !commandDone; ++l) {
            setLevel(l);
            const QStringList values = retrieveValues(node, c, true);
            const QString tail = QStringLiteral(" (") + levelName(l);
            if (values.isEmpty()) {
                if (node->valueCount() > 0)
                    warn(c + QStringLiteral(" -> No Options"));
                // Leaves the node altogether, including its remaining identifiers. Only a node
                // that takes no value goes on, and its command is then sent bare.
                if (node->valueCount() != 0)
                    return;
                const QString command = Set + c;
                const QString reply = send(command);
                verify(!reply.contains(INVALID_TOKEN), command + tail + QStringLiteral("):VALID -> ") + reply);
                verify(!reply.contains(DENIED_TOKEN), command + tail + QStringLiteral("):UNDENIED -> ") + reply);
                continue;
            }
            for (const QString& v : values) {
                // What the command set is read back before a pass of the
                // unit acts on it.
                std::optional<VNPassesHeld> held;
                // The hold is taken before the set is sent and lasts until this sample's turn
                // ends, so it covers the read-back as well. Leaving the loop early releases it
                // too, through the destructor of the optional.
                if (node->hasGet() && drivenByPasses(c))
                    held.emplace(m_unit ? m_unit : VNDataManager::existingInstance());
                const QString command = Set + c + sep() + v;
                const QString reply = send(command);
                const bool refused = reply.contains(INVALID_TOKEN) || reply.contains(NOT_FOUND_TOKEN);
                const bool denied = reply.contains(DENIED_TOKEN);
                // A denial is never excused: the reason is looked up only for a refusal that is
                // not also a denial.
                const QString reason = refused && !denied ? soundRefusal(c, v) : QString();
                if (!reason.isEmpty()) {
                    // As after any refusal, the command's other samples are
                    // not tried.
                    warn(command + QStringLiteral(" refused: ") + reason);
                    commandDone = true;
                    break;
                }
                verify(!refused, command + tail + QStringLiteral("):VALID -> ") + reply);
                verify(!denied, command + tail + QStringLiteral("):UNDENIED -> ") + reply);
                if (refused || denied) {
                    commandDone = true;
                    break;
                }
                if (node->hasGet() && readFromTheCard(c)) {
                    warn(Read + c + QStringLiteral(" not read back: the card's reading replaces ") + v);
                } else if (node->hasGet()) {
                    VNTestMaster::wait(m_readBackWait);
                    QString read = send(Read + c);
                    // A pass that read the card before the set may publish
                    // its reading after it: the signal's lock gives up
                    // waiting on a busy machine. The next pass reads the
                    // card afresh.
                    if (!readBackMatches(c, v, read) && m_readBackWait > 0 && waitForNextPass()) {
                        const QString again = send(Read + c);
                        if (readBackMatches(c, v, again))
                            warn(Read + c + sep() + v + QStringLiteral(" -> ") + read +
                                 QStringLiteral(", after the unit's next pass -> ") + again);
                        read = again;
                    }
                    // A mismatch that outputHeld can explain becomes a warning in place of a
                    // check. When the values agree the text stays empty and the check below is
                    // recorded.
                    const QString reverted = readBackMatches(c, v, read) ? QString() : outputHeld(c, v);
                    if (!reverted.isEmpty())
                        warn(Read + c + sep() + v + QStringLiteral(" -> ") + read + QStringLiteral(": ") + reverted);
                    else
                        verify(readBackMatches(c, v, read), Read + c + sep() + v + QStringLiteral(" -> ") + read);
                }
            }
        }
    }
}

QString TestScpiParser::outputHeld(const QString& command, const QString& value)
{
    // Automatic control without the output it drives: the loop's next pass
    // turns it back to Manual (and logs why).
    static const QList<QPair<QString, QString>> outputs = {{QStringLiteral(":LOOP:ENAB"), QStringLiteral("HTR")},
                                                           {QStringLiteral(":LOOP:FAUT"), QStringLiteral("AUX")}};
    if (value != QLatin1String("ON"))
        return QString();
    for (const auto& output : outputs) {
        if (!command.endsWith(output.first))
            continue;
        // Swaps the last name of the path for the output's name: "DEV:A:TEMP:LOOP:ENAB" leads to a
        // read of "DEV:A:TEMP:LOOP:HTR". A reply ending in the text for none means that the loop
        // has nothing to drive.
        const QString node = command.left(command.lastIndexOf(sep()) + 1) + output.second;
        if (send(Read + node).endsWith(sep() + G_NONE))
            return QStringLiteral("the loop has no ") + output.second +
                   QStringLiteral(" output, so its next pass sets it back to Manual");
    }
    return QString();
}

// False when there is no unit or the unit reports no further pass; the caller then keeps its first
// reading.
bool TestScpiParser::waitForNextPass()
{
    VNAbstractUnit* unit = m_unit ? m_unit : VNDataManager::getInstance();
    return unit && unit->waitForNextPass();
}

// Each bad sample has to be refused at every level that may use the command, so that a higher
// level does not get round the value check. The read that follows makes sure the refused value was
// not stored all the same.
void TestScpiParser::invalidValues(VNScpiItem* node)
{
    const QStringList commands = retrieveUIDs(node);
    if (!node->hasSet())
        return;
    for (const QString& c : commands) {
        const QStringList values = retrieveValues(node, c, false);
        if (values.isEmpty()) {
            // Missing samples end the whole node with a warning if it takes values. Otherwise
            // there is nothing to get wrong, and the next command follows.
            if (node->valueCount() > 0) {
                warn(c + QStringLiteral(" -> No Options"));
                return;
            }
            continue;
        }
        for (const QString& v : values) {
            for (int l = int(node->userLevel()); l <= ENG; ++l) {
                setLevel(l);
                const QString command = Set + c + sep() + v;
                const QString tail = QStringLiteral(" (") + levelName(l) + QStringLiteral("):INVALID -> ");
                const QString reply = send(command);
                verify(reply.contains(INVALID_TOKEN), command + tail + reply);
                const QString read = send(Read + c);
                verify(!read.startsWith(QStringLiteral("STAT:") + c + sep() + v), Read + c + sep() + v + tail + read);
            }
        }
    }
}

void TestScpiParser::when_level_is_0_read_is_denied(VNScpiItem* branch)
{
    sweepReadAtNone(branch);
}

void TestScpiParser::when_level_is_not_0_read_is_never_denied(VNScpiItem* branch)
{
    sweepReadAtLevels(branch);
}

void TestScpiParser::when_level_is_not_high_enough_set_is_denied(VNScpiItem* branch)
{
    sweepSetBelowLevel(branch);
}

void TestScpiParser::when_valid_value_is_set_with_permission_read_returns_same_value(VNScpiItem* branch)
{
    sweepValidValues(branch);
}

void TestScpiParser::when_invalid_value_is_set_with_permission_read_returns_old_value(VNScpiItem* branch)
{
    sweepInvalidValues(branch);
}
