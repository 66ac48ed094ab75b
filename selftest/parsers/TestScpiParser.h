// Self-test of the SCPI parser: the test object is a parser holding the
// instrument's live command tree (no interface, no terminator); each case
// sends commands at access level 3 with the user level of the parser's API
// object set directly. The branch cases build and remove a "TEST" branch;
// the five sweeps walk every node of the tree and send READ and SET
// commands for every concrete command a node stands for; the user-level
// cases log in and out. Nothing is restored but what the runner restores.
#pragma once

#include "VNScpiItem.h"
#include "VNScpiParser.h"

#include <QStringList>

#include <functional>

namespace VNModel {
class VNAbstractUnit;
}

class TestScpiParser : public VNModel::VNScpiParser
{
    Q_OBJECT
public:
    Q_INVOKABLE TestScpiParser();
    // A parser on a given API object and tree (benchmarks, fuzzing).
    TestScpiParser(VNModel::VNAPIManager& api, const QString& description);

    // The concrete commands of node: its path, or, below an identifier node,
    // the path with "UID" replaced by each identifier the node's id handler
    // lists (none when it lists none).
    QStringList retrieveUIDs(VNModel::VNScpiItem* node);
    // The test values that "TEST:<command>" (":FAIL" added for invalid
    // ones) offers, split at ":"; one value for a node taking several.
    QStringList retrieveValues(VNModel::VNScpiItem* node, const QString& command, bool valid);
    // Whether the reply of "READ:<command>" shows value: as a number when
    // both hold one (the reply's after its last ":"), else as the text
    // "STAT:<command>:<value>" it begins with.
    static bool readBackMatches(const QString& command, const QString& value, const QString& reply);

    // Where checks and warnings go (default: the runner).
    using CheckSink = std::function<void(bool passed, const QString& message)>;
    using WarningSink = std::function<void(const QString& text)>;
    void setSinks(const CheckSink& check, const WarningSink& warning);
    // The wait before each read-back of the valid-value sweep, in model
    // time (1000 ms unless set).
    void setReadBackWait(qint64 ms) { m_readBackWait = ms; }
    // The unit whose passes a read-back may wait for (the program's unit
    // when none is given).
    void setUnit(VNModel::VNAbstractUnit* unit) { m_unit = unit; }

    // The sweeps from node and the nodes below it (null: the whole tree).
    void sweepReadAtNone(VNModel::VNScpiItem* node);
    void sweepReadAtLevels(VNModel::VNScpiItem* node);
    void sweepSetBelowLevel(VNModel::VNScpiItem* node);
    void sweepValidValues(VNModel::VNScpiItem* node);
    void sweepInvalidValues(VNModel::VNScpiItem* node);

private slots:
    void new_branch_creates_an_empty_child();
    void new_branch_under_an_existing_node_creates_a_child();
    void multiple_branches_under_an_existing_node_create_multiple_childs();
    void branch_with_a_read_flag_only_reads();
    void branch_with_a_write_flag_only_writes();
    void branch_with_higher_access_level_rejects_commands_from_lower_level_user();
    void an_empty_command_should_issue_an_empty_response();
    void idn_command_returns_version_number();
    void when_level_is_0_read_is_denied(VNModel::VNScpiItem* branch = 0);
    void when_level_is_not_0_read_is_never_denied(VNModel::VNScpiItem* branch = 0);
    void when_level_is_not_high_enough_set_is_denied(VNModel::VNScpiItem* branch = 0);
    void when_valid_value_is_set_with_permission_read_returns_same_value(VNModel::VNScpiItem* branch = 0);
    void when_invalid_value_is_set_with_permission_read_returns_old_value(VNModel::VNScpiItem* branch = 0);
    void setting_a_lower_user_level_without_password_always_works();
    void setting_a_user_level_when_in_none_works();
    void setting_a_higher_user_level_without_a_required_password_fails();
    void init();
    void initTestCase();

private:
    QString send(const QString& command);
    void verify(bool passed, const QString& message);
    void warn(const QString& text);
    void setLevel(int level);
    int level() const;
    static QString levelName(int level);
    // The sweep's work at one node, then its children; the root itself is
    // only walked.
    void walk(VNModel::VNScpiItem* node, void (TestScpiParser::*work)(VNModel::VNScpiItem*),
              bool skipResetAndUser);
    void readAtNone(VNModel::VNScpiItem* node);
    void readAtLevels(VNModel::VNScpiItem* node);
    void setBelowLevel(VNModel::VNScpiItem* node);
    void validValues(VNModel::VNScpiItem* node);
    void invalidValues(VNModel::VNScpiItem* node);
    // Why a value set reads back otherwise for a sound reason, empty when
    // there is none: a loop's automatic mode set ON without an output to
    // drive.
    QString outputHeld(const QString& command, const QString& value);
    // Waits until a pass of the unit that begins now has ended; false when
    // the unit makes no passes.
    bool waitForNextPass();

    CheckSink m_check;
    WarningSink m_warning;
    qint64 m_readBackWait = 1000;
    VNModel::VNAbstractUnit* m_unit = nullptr;
};
