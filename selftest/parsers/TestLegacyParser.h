// Self-test of the legacy single-letter command set: the test object is a
// legacy parser of the running instrument; each case sends commands at
// access level 3 (no terminator, no Daxbus prefix) and checks the replies.
// The expected replies depend on the local unit's type. Nothing is restored:
// each case meets the parser and the instrument as the one before left them.
#pragma once

#include "VNLegacyMessage.h"

#include <QList>

class TestLegacyParser : public VNModel::VNLegacyMessage
{
    Q_OBJECT
public:
    Q_INVOKABLE TestLegacyParser();

    // One command and what its reply must show. Message texts end in "->";
    // the reply is appended to them.
    struct Step {
        enum Kind { None, Empty, Equals, StartsWith, Contains, ContainsBoth, Matches, Reads, ReadsWithUnits };
        QString command;
        Kind kind = None;
        QString text;
        QString message;
        QString text2;    // ContainsBoth: the second text
        double value = 0; // Reads, ReadsWithUnits
        bool wait = false; // a second of model time after the command
    };
    // A device the numbered commands need: one of its signals, and what
    // it is, for the warning when the unit lacks it.
    struct LegacyDevice {
        const char* signal;
        const char* what;
    };
    static Step none(const QString& command);
    static Step empty(const QString& command, const QString& message);
    static Step equals(const QString& command, const QString& text, const QString& message);
    static Step startsWith(const QString& command, const QString& text, const QString& message);
    static Step contains(const QString& command, const QString& text, const QString& message);
    static Step containsBoth(const QString& command, const QString& text, const QString& text2,
                             const QString& message);
    static Step matches(const QString& command, const QString& pattern, const QString& message);
    static Step reads(const QString& command, double value, const QString& message);
    static Step readsWithUnits(const QString& command, double value, const QString& message);
    // step, with a second's wait after its command (the magnet group acts
    // before the status is read).
    static Step thenWait(Step step);
    // Whether reply shows what step asks of it (None: always).
    static bool holds(const Step& step, const QString& reply);
    // The steps of a flow output's command (J, K) and of the flow's reading
    // n, left out with a warning for devices the unit lacks.
    void flowOutputSteps(const QString& letter, const LegacyDevice& output, const LegacyDevice& flow, int n);

private slots:
    void dollar_before_command_means_no_return();
    void empty_command_returns_empty_response();
    void C_command_returns_C();
    void Q_command_should_have_no_response();
    void Rn_command_returns_value_depending_on_n_and_KestrixType();
    void Uaddress_unlocks_exclamation();
    void U8063_unlocks_exclamation_and_L();
    void V_command_returns_instrument_type();
    void X_command_returns();
    void A_command_behaviour();
    void D_command_returns();
    void E_command_returns();
    void G_command_returns();
    void H_command_returns();
    void I_command_returns();
    void J_command_returns();
    void K_command_returns();
    void L_command_returns();
    void M_command_returns();
    void O_command_returns();
    void P_command_returns();
    void S_command_returns();
    void T_command_returns();
    void s_and_r_commands_not_implemented();
    void p_and_q_commands_not_implemented();
    void v_and_t_commands_not_implemented();
    void c_and_d_commands_not_implemented();
    void o_command_returns();
    void initTestCase();

private:
    // The local unit's type (0 temperature controller ... 4 shim supply).
    static int unitType();
    // Sends command at access level 3 and returns the reply.
    QString send(const QString& command);
    // Whether the read command answers a value within five seconds of the
    // unit's time: a reading the unit has none of yet is refused ("?").
    bool answersWithin5s(const QString& command);
    // Sends each step's command in order, one check per step (None: none),
    // waiting after the steps marked so.
    void run(const QList<Step>& steps);
    // On a shim supply (no temperature-controller commands) the slot only
    // records "<slot>: not run on a shim supply" and true is returned.
    static bool notOnShimSupply(const char* slot);
};
