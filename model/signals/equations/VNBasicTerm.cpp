// Equation terms: data, operator tables, evaluation, tree walks, predicates,
// copy, the printer and the structural operations of the algebra. The parser
// is in VNTermDecoder.cpp.
#include "VNBasicTerm.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNHeldShift.h"
#include "VNProfile.h"
#include "VNValue.h"
#include "VNWindowStatistics.h"

#include <climits>
#include <algorithm>
#include <cmath>
#include <mutex>

#if defined(__GNUC__)
// Lower priority numbers are constructed first, and objects without one come after all that have
// one, so under GCC and Clang the marked tables are ready before ordinary static objects of any
// source file. Under other compilers the macro is empty and the order between source files is not
// defined.
#define VN_TERM_INIT [[gnu::init_priority(104)]]
#else
#define VN_TERM_INIT
#endif

namespace VNModel {

// ---- Static tables ------------------------------------------------------------------------------

VN_TERM_INIT const QMap<Operation_t, VNBasicTerm::OperatorHandler_t> VNBasicTerm::ms_operators = {
    {OP_REPLACE, &VNBasicTerm::replaceArithm},   {OP_REQUEST, &VNBasicTerm::requestArithm},
    {OP_ADD, &VNBasicTerm::addArithm},           {OP_SUB, &VNBasicTerm::subArithm},
    {OP_MULT, &VNBasicTerm::multArithm},         {OP_DIV, &VNBasicTerm::divArithm},
    {OP_QUERY, &VNBasicTerm::queryArithm},       {OP_GREATER, &VNBasicTerm::greatArithm},
    {OP_SMALLER, &VNBasicTerm::smallArithm},     {OP_GREATER_EQUAL, &VNBasicTerm::greqArithm},
    {OP_SMALLER_EQUAL, &VNBasicTerm::smeqArithm}, {OP_DIFFERENT, &VNBasicTerm::difArithm},
    {OP_EQUAL, &VNBasicTerm::equalArithm},       {OP_ALTERNATIVE, &VNBasicTerm::altArithm},
    {OP_AND, &VNBasicTerm::andArithm},           {OP_OR, &VNBasicTerm::orArithm},
    {OP_SEQUENCE, &VNBasicTerm::seqArithm},
};

VN_TERM_INIT const QMap<QString, Operation_t> VNBasicTerm::ms_operatorEnums = {
    {QStringLiteral(":="), OP_REPLACE},       {QStringLiteral("~"), OP_REQUEST},
    {QStringLiteral("+"), OP_ADD},            {QStringLiteral("-"), OP_SUB},
    {QStringLiteral("*"), OP_MULT},           {QStringLiteral("/"), OP_DIV},
    {QStringLiteral("?"), OP_QUERY},          {QStringLiteral(">"), OP_GREATER},
    {QStringLiteral("<"), OP_SMALLER},        {QStringLiteral(">="), OP_GREATER_EQUAL},
    {QStringLiteral("<="), OP_SMALLER_EQUAL}, {QStringLiteral("<>"), OP_DIFFERENT},
    {QStringLiteral("="), OP_EQUAL},          {QStringLiteral(":"), OP_ALTERNATIVE},
    {QStringLiteral("&"), OP_AND},            {QStringLiteral("|"), OP_OR},
    {QStringLiteral("->"), OP_SEQUENCE},
};

// Second spellings for operators that already have one in ms_operatorEnums. A node keeps only the
// Operation_t, so the spelling is not remembered: an operator entered as "!=" is printed by
// encodeArithm as "<>", and ";" as "->".
VN_TERM_INIT const QMap<QString, Operation_t> VNBasicTerm::ms_operatorAliases = {
    {QStringLiteral("!="), OP_DIFFERENT}, {QStringLiteral("=="), OP_EQUAL},
    {QStringLiteral("&&"), OP_AND},       {QStringLiteral("||"), OP_OR},
    {QStringLiteral(";"), OP_SEQUENCE},
};

// Read in the order of the operator tables above, "*" and "/" stand at 3, "+" and "-" at 2, the
// six comparisons at 1 and the rest at 0. The array goes by position, so a new operator needs its
// entry at the matching place.
const char VNBasicTerm::ms_operatorLevel[17] = {0, 0, 2, 2, 3, 3, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};

// The operand that leaves the accumulator as it is: A + 0, A * 1. For "&" it is +infinity, because
// andArithm acts only on operands below VNLSB, and for "|" it is -infinity, because orArithm acts
// only on those above it. NaN marks operators without such an operand. split() uses the table for
// a branch that is not given.
VN_TERM_INIT const QMap<Operation_t, double> VNBasicTerm::ms_neutralOperators = {
    {OP_REPLACE, VNNaN},         {OP_REQUEST, VNNaN},       {OP_ADD, 0.0},
    {OP_SUB, 0.0},               {OP_MULT, 1.0},            {OP_DIV, 1.0},
    {OP_QUERY, VNNaN},           {OP_GREATER, VNNaN},       {OP_SMALLER, VNNaN},
    {OP_GREATER_EQUAL, VNNaN},   {OP_SMALLER_EQUAL, VNNaN}, {OP_DIFFERENT, VNNaN},
    {OP_EQUAL, VNNaN},           {OP_ALTERNATIVE, VNNaN},   {OP_AND, VNInfinity},
    {OP_OR, -VNInfinity},        {OP_SEQUENCE, 0.0},
};

// The logical negation of each operator, used by inverseArithm: not (A > B) is A <= B, and "&" and
// "|" change places by De Morgan's rule. An operator that maps to itself cannot carry a negation;
// there the sub-term has to be negated instead.
VN_TERM_INIT const QMap<Operation_t, Operation_t> VNBasicTerm::ms_invertOperators = {
    {OP_REPLACE, OP_REPLACE},
    {OP_REQUEST, OP_REQUEST},
    {OP_ADD, OP_ADD},
    {OP_SUB, OP_SUB},
    {OP_MULT, OP_MULT},
    {OP_DIV, OP_DIV},
    {OP_QUERY, OP_QUERY},
    {OP_GREATER, OP_SMALLER_EQUAL},
    {OP_SMALLER, OP_GREATER_EQUAL},
    {OP_GREATER_EQUAL, OP_SMALLER},
    {OP_SMALLER_EQUAL, OP_GREATER},
    {OP_DIFFERENT, OP_EQUAL},
    {OP_EQUAL, OP_DIFFERENT},
    {OP_ALTERNATIVE, OP_ALTERNATIVE},
    {OP_AND, OP_OR},
    {OP_OR, OP_AND},
    {OP_SEQUENCE, OP_SEQUENCE},
};

// The operator that undoes another, used by reverseArithm: A + B = C gives A = C - B, and "*"
// pairs with "/". Unlike in ms_invertOperators, "=", "<>", "&" and "|" stay as they are here.
VN_TERM_INIT const QMap<Operation_t, Operation_t> VNBasicTerm::ms_revertOperators = {
    {OP_REPLACE, OP_REPLACE},
    {OP_REQUEST, OP_REQUEST},
    {OP_ADD, OP_SUB},
    {OP_SUB, OP_ADD},
    {OP_MULT, OP_DIV},
    {OP_DIV, OP_MULT},
    {OP_QUERY, OP_QUERY},
    {OP_GREATER, OP_SMALLER_EQUAL},
    {OP_SMALLER, OP_GREATER_EQUAL},
    {OP_GREATER_EQUAL, OP_SMALLER},
    {OP_SMALLER_EQUAL, OP_GREATER},
    {OP_DIFFERENT, OP_DIFFERENT},
    {OP_EQUAL, OP_EQUAL},
    {OP_ALTERNATIVE, OP_ALTERNATIVE},
    {OP_AND, OP_AND},
    {OP_OR, OP_OR},
    {OP_SEQUENCE, OP_SEQUENCE},
};

// Each function has exactly one name. functionName() searches this table backwards by value, so
// with a second name for the same function the one that sorts first would be printed.
VN_TERM_INIT const QMap<QString, Function_t> VNBasicTerm::ms_functionEnums = {
    {QStringLiteral("abs"), FN_ABS},
    {QStringLiteral("max"), FN_MAX},
    {QStringLiteral("min"), FN_MIN},
    {QStringLiteral("avg"), FN_AVG},
    {QStringLiteral("rollavg"), FN_ROLLAVG},
    {QStringLiteral("median"), FN_MEDIAN},
    {QStringLiteral("dif"), FN_DIF},
    {QStringLiteral("slope"), FN_SLOPE},
    {QStringLiteral("stable"), FN_STABLE},
    {QStringLiteral("perc"), FN_PERC},
    {QStringLiteral("active"), FN_ACTIVE},
    {QStringLiteral("inactive"), FN_INACTIVE},
    {QStringLiteral("delay"), FN_DELAY},
    {QStringLiteral("wait"), FN_WAIT},
    {QStringLiteral("if"), FN_IF},
    {QStringLiteral("when"), FN_WHEN},
    {QStringLiteral("while"), FN_WHILE},
    {QStringLiteral("log"), FN_LOG},
    {QStringLiteral("ln"), FN_LN},
    {QStringLiteral("exp"), FN_EXP},
    {QStringLiteral("pow"), FN_POW},
    {QStringLiteral("sin"), FN_SIN},
    {QStringLiteral("cos"), FN_COS},
    {QStringLiteral("tan"), FN_TAN},
    {QStringLiteral("asin"), FN_ASIN},
    {QStringLiteral("acos"), FN_ACOS},
    {QStringLiteral("atan"), FN_ATAN},
    {QStringLiteral("triang"), FN_TRIANG},
    {QStringLiteral("assign"), FN_ASSIGN},
    {QStringLiteral("reset"), FN_RESET},
    {QStringLiteral("activate"), FN_ACTIVATE},
    {QStringLiteral("deactivate"), FN_DEACTIVATE},
    {QStringLiteral("butterworth"), FN_BUTTERWORTH},
    {QStringLiteral("poly"), FN_POLY},
    {QStringLiteral("rand"), FN_RAND},
    {QStringLiteral("user"), FN_USER},
    {QStringLiteral("display"), FN_DISPLAY},
    {QStringLiteral("custom"), FN_CUSTOM},
    {QStringLiteral("record"), FN_RECORD},
};

// True for functions that work on a run of samples, such as avg or median, and for custom, whose
// profile is its lookup table. Every function named in ms_functionEnums has an entry, so a new
// function belongs in both tables.
VN_TERM_INIT const QMap<Function_t, bool> VNBasicTerm::ms_functionsWithProfiles = {
    {FN_ABS, false},        {FN_MAX, true},         {FN_MIN, true},        {FN_AVG, true},
    {FN_ROLLAVG, true},     {FN_MEDIAN, true},      {FN_DIF, true},        {FN_SLOPE, true},
    {FN_STABLE, true},      {FN_PERC, false},       {FN_ACTIVE, false},    {FN_INACTIVE, false},
    {FN_DELAY, false},      {FN_WAIT, false},       {FN_IF, false},        {FN_WHEN, false},
    {FN_WHILE, false},      {FN_LOG, false},        {FN_LN, false},        {FN_EXP, false},
    {FN_POW, false},        {FN_SIN, false},        {FN_COS, false},       {FN_TAN, false},
    {FN_ASIN, false},       {FN_ACOS, false},       {FN_ATAN, false},      {FN_TRIANG, false},
    {FN_ASSIGN, false},     {FN_RESET, false},      {FN_ACTIVATE, false},  {FN_DEACTIVATE, false},
    {FN_BUTTERWORTH, true}, {FN_POLY, false},       {FN_RAND, false},      {FN_USER, false},
    {FN_DISPLAY, false},    {FN_CUSTOM, true},      {FN_RECORD, false},
};

double VNBasicTerm::neutralValue(Operation_t op)
{
    // An operator missing from the table is treated like one without a neutral value.
    return ms_neutralOperators.value(op, VNNaN);
}

Function_t VNBasicTerm::functionByName(const QString& name)
{
    // The match is exact and case-sensitive: "sin" is found, "Sin" gives FN_NONE, the same result
    // as any unknown name.
    return ms_functionEnums.value(name, FN_NONE);
}

QString VNBasicTerm::functionName(Function_t fn)
{
    if (fn == FN_NONE)
        return QString();
    // A search by value, linear in the size of the table; a function without an entry gives an
    // empty string.
    return ms_functionEnums.key(fn);
}

// ---- Construction -----------------------------------------------------------------------------------

VNBasicTerm::VNBasicTerm(VNAbstractSignal* owner)
    : m_operation(OP_REPLACE), m_function(FN_NONE), m_coefficient(0), m_exponent(0),
      m_accumulator(0), m_tolerance(VNLSB), m_power(0), m_window(0), m_flag(false),
      m_signal(owner), m_functionHandler(nullptr), m_operatorHandler(nullptr), m_subTerm(nullptr),
      m_shiftTerm(nullptr), m_next(nullptr), m_parameters(nullptr), m_unresolvedName(nullptr)
{
    // The qualified call makes plain that no override runs from a constructor. It is also what
    // gives the node its operator handler, which the initialiser list leaves null. A new node is
    // the constant 0: coefficient 0, exponent 0, no operand.
    VNBasicTerm::clear();
}

// A node owns its next node, sub-term, shift term, parameters and unresolved name. Whoever removes
// a single node from a chain must therefore clear its m_next first, or the rest of the chain goes
// with it. The source and the owning signal are only referred to and stay alive.
VNBasicTerm::~VNBasicTerm()
{
    // Announced before any link goes, because the compiled form of a chain has to be made again
    // once the shape of the tree has changed.
    noteEquationShapeChanged();
    // The rest of the chain is deleted node by node, so that a long chain
    // does not nest one destructor call per node.
    VNBasicTerm* next = m_next;
    m_next = nullptr;
    while (next) {
        VNBasicTerm* after = next->m_next;
        // Detached before it is deleted, so the node's own destructor finds no chain to walk and
        // the loop alone sets the pace.
        next->m_next = nullptr;
        delete next;
        next = after;
    }
    // Sub-terms and shift terms do nest one destructor inside another; the depth here follows the
    // nesting of the equation, not its length.
    delete m_subTerm;
    delete m_shiftTerm;
    if (m_profile)
        VNProfile::release(m_profile);
    deleteParameters();
    delete m_unresolvedName;
}

// Deletes the branches together with the list that holds them. It may be called on a node without
// parameters and more than once.
void VNBasicTerm::deleteParameters()
{
    if (!m_parameters)
        return;
    qDeleteAll(*m_parameters);
    delete m_parameters;
    // Null and not an empty list is the mark of "no parameters": isBranched(), split() and
    // findSingleDependency() test the pointer alone.
    m_parameters = nullptr;
}

// Frees everything the node owns, the following nodes included, and leaves it as the constant 0.
// clear() gives the same end state but frees nothing.
void VNBasicTerm::reset()
{
    delete m_next;
    delete m_subTerm;
    delete m_shiftTerm;
    deleteParameters();
    delete m_unresolvedName;
    if (m_profile)
        VNProfile::release(m_profile);
    // Has to come last: until it runs, the members above still hold the addresses of deleted
    // objects. The qualified name keeps an override out of it.
    VNBasicTerm::clear();
}

// Sets the pointers to null without deleting what they point to. It is therefore meant for a node
// that owns nothing, either newly made or just emptied by reset(); on any other node the sub-trees
// would be lost. The owning signal is kept.
void VNBasicTerm::clear()
{
    setArithm(OP_REPLACE);
    setFunction(FN_NONE);
    setPower(0);
    m_coefficient = 0;
    m_window = 0;
    m_flag = false;
    m_accumulator = 0;
    m_tolerance = VNLSB;
    m_next = nullptr;
    m_parameters = nullptr;
    m_source = nullptr;
    m_profile = nullptr;
    m_subTerm = nullptr;
    m_shiftTerm = nullptr;
    m_polynomial.clear();
    m_filterState.clear();
    m_unresolvedName = nullptr;
}

// Forgets the samples collected so far in the whole tree, with sub-terms, shift terms and
// parameters, and leaves the equation itself as it is.
void VNBasicTerm::clearSamples()
{
    for (VNBasicTerm* n = this; n; n = n->m_next) {
        // Only a buffer of samples: a "custom" node's profile is its table.
        const Function_t fn = n->m_function;
        if (n->m_profile && (VNWindowStatistics::takesWindow(fn) || fn == FN_ROLLAVG))
            n->m_profile->clear();
        // The filter state is set to zero in place, so the vector keeps its length.
        if (fn == FN_BUTTERWORTH)
            std::fill(n->m_filterState.begin(), n->m_filterState.end(), 0.0);
        if (n->m_subTerm)
            n->m_subTerm->clearSamples();
        if (n->m_shiftTerm)
            n->m_shiftTerm->clearSamples();
        if (n->m_parameters)
            for (VNBasicTerm* parameter : std::as_const(*n->m_parameters))
                if (parameter)
                    parameter->clearSamples();
    }
}

// Makes an empty node for the same owning signal; the caller owns it. It is the derived class, so
// that copies and groups built in this file can carry functions and powers, which the evaluation
// of the base class does not apply.
VNBasicTerm* VNBasicTerm::newNode() const
{
    return new VNAdvancedTerm(owner());
}

// ---- Setters -------------------------------------------------------------------------------------------

void VNBasicTerm::setPower(double e)
{
    // An exponent -0 is the exponent 0 (it prints and reads back as 0).
    m_exponent = e == 0 ? 0.0 : e;
    // m_power is the absolute value of an integral exponent and -1 for anything else. So 2 and -2
    // both give 2, the sign staying in m_exponent, while 0.5, infinity and NaN give -1. Code that
    // tests m_power alone cannot tell T from 1/T.
    const double t = std::trunc(e);
    if (std::isfinite(e) && t == e && std::fabs(t) <= INT_MAX)
        m_power = int(std::fabs(t));
    else
        m_power = -1;
    // A node with exponent 0 is a constant and gives up its source. A source that is to stay must
    // be set after this call, not before it.
    if (e == 0)
        m_source = nullptr;
}

// The operation and its handler must change together, since evaluation uses the handler and
// printing the operation. Writing m_operation directly would make the two disagree.
void VNBasicTerm::setArithm(Operation_t op)
{
    m_operation = op;
    // An operation without an entry gets a null handler; value() then leaves the accumulator
    // unchanged at this node.
    m_operatorHandler = ms_operators.value(op, nullptr);
}

// Keeps the function and its handler in step, as setArithm does for operators. Parameters, profile
// and window are left alone, so a caller that changes the function has to deal with them itself.
void VNBasicTerm::setFunction(Function_t fn)
{
    m_function = fn;
    m_functionHandler = fn == FN_NONE ? nullptr : VNFunctions::handler(fn);
}

// Changes this node only and returns it, so that the call can stand inside an expression. An
// unknown operator becomes ":=".
VNBasicTerm* VNBasicTerm::reverseArithm()
{
    setArithm(ms_revertOperators.value(m_operation, OP_REPLACE));
    return this;
}

// Turns a condition into its negation, for this node or with all for the whole chain. (A > B) & (C
// > D) becomes (A <= B) | (C <= D).
void VNBasicTerm::inverseArithm(bool all)
{
    for (VNBasicTerm* n = this; n; n = all ? n->m_next : nullptr) {
        const Operation_t op = ms_invertOperators.value(n->m_operation, n->m_operation);
        // A comparison takes the negation in its own operator, so the group behind it must stay as
        // it is. The group is negated when the operator could not change, as for the ":=" at the
        // start, and for "&" and "|", where both the operator and its operands have to turn.
        if (n->m_subTerm && (op == n->m_operation || op == OP_AND || op == OP_OR))
            n->m_subTerm->inverseArithm(true);
        n->setArithm(op);
    }
}

void VNBasicTerm::changeCoefficient(const QString&, double value)
{
    m_coefficient = value;
}

// Appends node with everything that follows it, and this chain then owns them. The node must not
// be part of this chain already, or the chain would become a ring that no walk leaves. The end is
// searched for on every call.
void VNBasicTerm::attach(VNBasicTerm* node)
{
    VNBasicTerm* last = this;
    while (last->m_next)
        last = last->m_next;
    last->m_next = node;
}

VNValue* VNBasicTerm::sourceValue() const
{
    // Sources are only ever values (signals or attributes).
    return static_cast<VNValue*>(m_source.data());
}

VNAbstractSignal* VNBasicTerm::sourceSignal() const
{
    // Null for an attribute as well as for a missing source; callers use it to tell signals from
    // attributes.
    return qobject_cast<VNAbstractSignal*>(m_source.data());
}

VNAbstractSignal* VNBasicTerm::owner() const
{
    return m_signal.data();
}

// ---- Operator handlers ---------------------------------------------------------------------------------

void VNBasicTerm::replaceArithm(double& acc, double u)
{
    acc = u;
}

void VNBasicTerm::requestArithm(double& acc, double u)
{
    acc = u;
}

void VNBasicTerm::addArithm(double& acc, double u)
{
    acc += u;
}

void VNBasicTerm::subArithm(double& acc, double u)
{
    acc -= u;
}

void VNBasicTerm::multArithm(double& acc, double u)
{
    acc *= u;
}

void VNBasicTerm::divArithm(double& acc, double u)
{
    // Division by zero gives 0 and not infinity, so 5 / 0 yields 0. A NaN divisor is not equal to
    // 0 and still yields NaN.
    acc = u == 0 ? 0 : acc / u;
}

void VNBasicTerm::queryArithm(double& acc, double u)
{
    acc = u;
}

void VNBasicTerm::greatArithm(double& acc, double u)
{
    // A comparison gives a margin, not 0 or 1: positive when it holds, negative when it does not.
    // 5 > 3 gives 2 and 3 > 5 gives -2.
    acc = acc - u;
}

void VNBasicTerm::smallArithm(double& acc, double u)
{
    // The operands are exchanged so that a positive result again means true: 3 < 5 gives 2.
    acc = u - acc;
}

void VNBasicTerm::greqArithm(double& acc, double u)
{
    acc = acc - u - 2 * m_tolerance;
}

void VNBasicTerm::smeqArithm(double& acc, double u)
{
    // With equal operands the result is twice the tolerance and so positive: equality counts as
    // true here.
    acc = u - acc + 2 * m_tolerance;
}

void VNBasicTerm::difArithm(double& acc, double u)
{
    // NaN has to be tested first. Every comparison with NaN is false, so without this test an
    // operand without a value would give the definite answer "not different".
    if (std::isnan(u))
        acc = VNNaN;
    else
        acc = std::fabs(u - acc) > m_tolerance ? VNInfinity : -VNInfinity;
}

void VNBasicTerm::equalArithm(double& acc, double u)
{
    // Equal means closer than m_tolerance, as rounding rarely leaves two computed values exactly
    // the same. The answer is plus or minus infinity, which "&" and "|" then read as true or
    // false.
    if (std::isnan(u))
        acc = VNNaN;
    else
        acc = std::fabs(u - acc) < m_tolerance ? VNInfinity : -VNInfinity;
}

void VNBasicTerm::altArithm(double& acc, double u)
{
    acc = u;
}

void VNBasicTerm::andArithm(double& acc, double u)
{
    // A true operand leaves the left side as it is, a false one forces false: 3 & 2 stays 3, 3 &
    // -1 becomes -infinity. A left side that is already false stays false, as nothing here raises
    // it.
    if (std::isnan(u))
        acc = VNNaN;
    else if (u < VNLSB)
        acc = -VNInfinity;
}

void VNBasicTerm::orArithm(double& acc, double u)
{
    // The counterpart of andArithm: a true operand forces +infinity, a false one keeps the left
    // side, so -2 | 4 becomes +infinity and 3 | -1 stays 3.
    if (std::isnan(u))
        acc = VNNaN;
    else if (u > VNLSB)
        acc = VNInfinity;
}

void VNBasicTerm::seqArithm(double& acc, double u)
{
    // The step before "->" hands nothing on: its result is replaced by this one.
    acc = u;
    VNAbstractSignal* s = owner();
    // The owner's step moves on only when the owner reports this node as its own, so evaluating
    // some other tree made for that signal does not disturb its sequence. At the end of the chain
    // the step set is null.
    if (s && s->contains(this))
        s->setSequenceStep(m_next);
}

// ---- Evaluation ----------------------------------------------------------------------------------------

namespace {

// A single slot that carries the shift from shiftIndex() to findShift() within one evaluation, so
// that the shift chain does not run twice. Being per thread, it cannot hand one thread's value to
// another.
thread_local const VNBasicTerm* t_heldNode = nullptr;
thread_local double t_heldShift = 0;

} // namespace

void heldshift::hold(const VNBasicTerm* node, double value)
{
    t_heldNode = node;
    t_heldShift = value;
}

// Gives the held value to the node it was held for, and only once. For any other node it returns
// false, leaves *value untouched and keeps the slot as it is.
bool heldshift::take(const VNBasicTerm* node, double* value)
{
    if (t_heldNode != node)
        return false;
    // Emptied at once, so that a later evaluation of the same node cannot pick up an old shift.
    t_heldNode = nullptr;
    *value = t_heldShift;
    return true;
}

int VNBasicTerm::shiftIndex()
{
    if (!m_shiftTerm)
        return 0;
    // The shift chain is evaluated on its own, with accumulator and x both 0. It runs before the
    // value is held, so a window function inside the shift chain cannot overwrite this node's
    // slot.
    const double raw = m_shiftTerm->value(0, 0);
    // Held before truncation, since findShift() may still divide it: 2500 ms at an interval of
    // 1000 ms is a window of -2 samples. If another node uses the slot in between, take() fails
    // and findShift() runs the chain itself.
    if (m_functionHandler && VNWindowStatistics::takesWindow(m_function))
        heldshift::hold(this, raw);
    const double s = std::trunc(raw);
    // NaN and the infinities count as no shift. They must be caught before the cast below.
    if (!std::isfinite(s))
        return 0;
    // Converting a double outside the range of int is undefined in C++, hence the limits on both
    // sides.
    if (s > INT_MAX)
        return INT_MAX;
    if (s < INT_MIN)
        return INT_MIN;
    return int(s);
}

double VNBasicTerm::readOperand(double acc, double x)
{
    // A sub-term comes before a source and a source before x. encodeFunction() goes by the same
    // order, so a node prints the operand it reads.
    if (m_subTerm)
        return m_subTerm->value(acc, x);
    if (VNValue* v = sourceValue())
        return v->getValue(shiftIndex());
    return x;
}

// The plain form of the evaluation, without function or power step. Nodes are worked off strictly
// from left to right: a flat chain 2 + 3 * 4 gives 5 and then 20. Any precedence must therefore
// already be in the tree as sub-terms.
double VNBasicTerm::value(double acc, double x)
{
    // The running result is kept in the node. The handlers change it in place, and the printer
    // shows it later when values are asked for.
    m_accumulator = acc;
    const double u = m_coefficient * readOperand(acc, x);
    if (m_operatorHandler)
        (this->*m_operatorHandler)(m_accumulator, u);
    return m_next ? m_next->value(m_accumulator, x) : m_accumulator;
}

// Shift of a what-if read: the given shift plus the node's own shift chain.
static int whatIfIndex(VNBasicTerm* node, double shift)
{
    // Both shifts are added first and truncated once: 0.6 + 0.6 gives index 1, not 0.
    double s = shift;
    if (node->m_shiftTerm)
        s += node->m_shiftTerm->value(0, 0);
    s = std::trunc(s);
    if (!std::isfinite(s))
        return 0;
    if (s > INT_MAX)
        return INT_MAX;
    if (s < INT_MIN)
        return INT_MIN;
    return int(s);
}

// Evaluates the chain as if standIn had the value x; standIn itself is not changed. Other sources
// are read with shift added to their own shift. The nodes' accumulators are overwritten as in a
// normal evaluation.
double VNBasicTerm::fakeValue(double acc, double x, VNValue* standIn, double shift)
{
    m_accumulator = acc;
    double operand;
    if (m_subTerm)
        operand = m_subTerm->fakeValue(acc, x, standIn, shift);
    else if (VNValue* v = sourceValue())
        operand = (v == standIn) ? x : v->getValue(whatIfIndex(this, shift));
    else
        operand = x;
    const double u = m_coefficient * operand;
    // At "?" and ":" the what-if value ends: the operand is returned as it is, and neither the
    // operator nor the nodes behind it run.
    if (m_operation == OP_QUERY || m_operation == OP_ALTERNATIVE)
        return u;
    if (m_operatorHandler)
        (this->*m_operatorHandler)(m_accumulator, u);
    return m_next ? m_next->fakeValue(m_accumulator, x, standIn, shift) : m_accumulator;
}

int VNBasicTerm::findShift()
{
    return 0;
}

QRecursiveMutex& VNBasicTerm::waitLock()
{
    // One lock for all terms, made on first use, so it is ready whenever it is first needed during
    // start-up. It is recursive because a thread that already holds it may come here again through
    // nested calls.
    static QRecursiveMutex lock;
    return lock;
}

void VNBasicTerm::timedOut(double x)
{
    // Without an owner there is nothing to resume, but the node must not
    // wait for good.
    if (VNAbstractSignal* s = owner()) {
        // A delay reached through "->" first completes its own step, which moves the owner's
        // sequence on to the next node. The operand 0 ends up only in this node's accumulator; the
        // chain goes on with x.
        if (m_operation == OP_SEQUENCE && m_operatorHandler)
            (this->*m_operatorHandler)(m_accumulator, 0);
        // findParent(this) never yields a parent: the delayed value always
        // goes to the owning signal.
        if (m_next)
            s->updateDelayedValue(m_next->value(x, 0));
        else
            s->updateDelayedValue(x);
    }
    // Locked only for the flag: the rest of the chain has run by now, outside this lock. The flag
    // is cleared last, so the node counts as waiting until its value has been delivered.
    std::lock_guard<QRecursiveMutex> wait(waitLock());
    m_flag = false;
}

// ---- Coefficients ----------------------------------------------------------------------------------------

static bool sameSource(const QPointer<QObject>& source, VNAbstractSignal* s)
{
    // Without a signal every source matches, even a missing one.
    return !s || source.data() == static_cast<QObject*>(s);
}

// Looks at this node, then at the rest of the chain, and only then into this node's sub-term; the
// first match wins. NaN means not found. The power is compared with m_power, so T^-2 answers to
// power 2.
double VNBasicTerm::getCoefficient(int power, VNAbstractSignal* s)
{
    if (m_power == power && sameSource(m_source, s))
        return m_coefficient;
    if (m_next) {
        const double c = m_next->getCoefficient(power, s);
        if (!std::isnan(c))
            return c;
    }
    if (m_subTerm)
        return m_subTerm->getCoefficient(power, s);
    return VNNaN;
}

// Unlike getCoefficient(), this does not stop at the first match: setting power 1 of T to 5 in 2T
// + 3T changes both terms. Sub-terms are entered only when a signal is named; otherwise the change
// stays on this chain.
void VNBasicTerm::changeCoefficient(double value, int power, VNAbstractSignal* s)
{
    if (m_power == power && sameSource(m_source, s))
        m_coefficient = value;
    if (s && m_subTerm)
        m_subTerm->changeCoefficient(value, power, s);
    if (m_next)
        m_next->changeCoefficient(value, power, s);
}

// ---- Tree walks -------------------------------------------------------------------------------------------

// Calls f on every node of the tree of node: the node, its sub-term, shift
// term and parameter trees, then the same for every following node.
template <class F>
static void forEachNode(VNBasicTerm* node, F& f)
{
    for (VNBasicTerm* n = node; n; n = n->m_next) {
        // The links of n are read after this call. f may change the node's data, but must not
        // delete the node.
        f(n);
        if (n->m_subTerm)
            forEachNode(n->m_subTerm, f);
        if (n->m_shiftTerm)
            forEachNode(n->m_shiftTerm, f);
        if (n->m_parameters)
            for (VNBasicTerm* p : *n->m_parameters)
                forEachNode(p, f);
    }
}

// Makes s follow everything the equation reads: signals through their list of dependents,
// attributes through a connection to its updateValue slot.
void VNBasicTerm::connectSignals(VNAbstractSignal* s)
{
    if (!s)
        return;
    auto f = [s](VNBasicTerm* n) {
        if (!n->m_source)
            return;
        if (VNAbstractSignal* source = n->sourceSignal()) {
            // The source of an "assign" is its target. It is written and not read, so s must not
            // be updated when it changes.
            if (n->m_function != FN_ASSIGN)
                source->registerDependent(s);
        } else {
            n->sourceValue()->connectValue(s, SLOT(updateValue(double)), false);
        }
    };
    forEachNode(this, f);
}

void VNBasicTerm::disconnectSignals(VNAbstractSignal* s)
{
    if (!s)
        return;
    auto f = [s](VNBasicTerm* n) {
        if (!n->m_source)
            return;
        // Signals are told to drop s whatever function the node has. For an attribute, the call
        // below cuts every connection from it to s, not just the one made by connectSignals().
        if (VNAbstractSignal* source = n->sourceSignal())
            source->unregisterDependent(s);
        else
            QObject::disconnect(n->m_source.data(), nullptr, s, nullptr);
    };
    forEachNode(this, f);
}

void VNBasicTerm::connectSignals(VNBasicTerm* condition)
{
    // A condition that still contains x has no value of its own when a signal changes, so it is
    // not registered.
    if (!condition || condition->isX())
        return;
    // Every signal this tree reads re-evaluates the condition when it changes.
    auto f = [condition](VNBasicTerm* n) {
        if (VNAbstractSignal* s = n->sourceSignal())
            s->registerCondition(condition);
    };
    forEachNode(this, f);
}

void VNBasicTerm::disconnectSignals(VNBasicTerm* condition)
{
    if (!condition)
        return;
    // There is no test for x here: a condition is withdrawn in every case, also when it was
    // registered earlier and reads x by now.
    auto f = [condition](VNBasicTerm* n) {
        if (VNAbstractSignal* s = n->sourceSignal())
            s->unregisterCondition(condition);
    };
    forEachNode(this, f);
}

void VNBasicTerm::unregisterSignal(VNAbstractSignal* s)
{
    if (!s)
        return;
    QObject* gone = s;
    auto f = [gone](VNBasicTerm* n) {
        // The node stays in the tree. Without a source, readOperand() gives it x as its operand.
        if (n->m_source.data() == gone)
            n->m_source = nullptr;
    };
    forEachNode(this, f);
}

// The first source in reading order: the node itself, its sub-term, its parameters, then the next
// node. Shift terms are not searched.
QObject* VNBasicTerm::getSource()
{
    for (VNBasicTerm* n = this; n; n = n->m_next) {
        if (n->m_source)
            return n->m_source.data();
        if (n->m_subTerm)
            if (QObject* o = n->m_subTerm->getSource())
                return o;
        if (n->m_parameters)
            for (VNBasicTerm* p : *n->m_parameters)
                if (QObject* o = p->getSource())
                    return o;
    }
    return nullptr;
}

// With follow the whole chain is searched, without it this node alone. Sub-terms and shift terms
// are searched to their end either way, parameters only in their first node.
bool VNBasicTerm::contains(VNValue* v, bool follow)
{
    if (!v)
        return false;
    QObject* target = v;
    for (VNBasicTerm* n = this; n; n = follow ? n->m_next : nullptr) {
        if (n->m_source.data() == target)
            return true;
        if (n->m_subTerm && n->m_subTerm->contains(v, true))
            return true;
        if (n->m_shiftTerm && n->m_shiftTerm->contains(v, true))
            return true;
        if (n->m_parameters)
            for (VNBasicTerm* p : *n->m_parameters)
                if (p->contains(v, false))
                    return true;
    }
    return false;
}

// Looks for the node itself, by address and along this chain only; a node inside a sub-term is not
// found.
bool VNBasicTerm::contains(VNBasicTerm* node)
{
    for (VNBasicTerm* n = this; n; n = n->m_next)
        if (n == node)
            return true;
    return false;
}

bool VNBasicTerm::isX()
{
    for (VNBasicTerm* n = this; n; n = n->m_next) {
        // A node without an operand reads x unless its exponent is 0, which makes it a constant. A
        // name that could not be resolved counts as open too, even with exponent 0.
        if (!n->m_subTerm && !n->m_source && (n->m_exponent != 0 || n->m_unresolvedName))
            return true;
        if (n->m_subTerm && n->m_subTerm->isX())
            return true;
        if (n->m_parameters)
            for (VNBasicTerm* p : *n->m_parameters)
                if (p->isX())
                    return true;
    }
    return false;
}

VNBasicTerm* VNBasicTerm::findSingleDependency(VNValue* v)
{
    if (!v)
        return nullptr;
    bool counts = m_source.data() == static_cast<QObject*>(v);
    if (m_parameters) {
        for (VNBasicTerm* p : *m_parameters) {
            // Parameters are alternatives, so v may occur once in each of them and still count as
            // one dependency. A parameter that contains v without a single place for it ends the
            // search.
            if (p->findSingleDependency(v))
                counts = true;
            else if (p->contains(v, true))
                return nullptr;
        }
    } else if (m_subTerm && m_subTerm->findSingleDependency(v)) {
        counts = true;
    }
    VNBasicTerm* following = m_next ? m_next->findSingleDependency(v) : nullptr;
    if (counts)
        return following ? nullptr : this;
    return following;
}

VNBasicTerm* VNBasicTerm::findParent(VNBasicTerm*)
{
    return nullptr;
}

// The last node before stop, or the end of the chain when stop is null or does not follow. The
// result is never null.
VNBasicTerm* VNBasicTerm::getLastAction(VNBasicTerm* stop)
{
    VNBasicTerm* n = this;
    while (n->m_next && n->m_next != stop)
        n = n->m_next;
    return n;
}

// ---- Predicates -----------------------------------------------------------------------------------------------

bool VNBasicTerm::isSignal()
{
    // m_power is 1 for T and for 1/T alike, so the sign of the exponent has to be tested as well.
    return !m_next && !m_subTerm && m_operation == OP_REPLACE && m_power == 1 && m_coefficient == 1 &&
           !(m_exponent < 0) && sourceSignal();
}

bool VNBasicTerm::isProportional()
{
    // True for a bare c * T with any c. The node's operator and the nodes after it are not
    // considered.
    return !m_parameters && !m_subTerm && !m_shiftTerm && m_function == FN_NONE && m_exponent == 1 &&
           m_source;
}

// Two optional sub-trees are alike when both are absent or both equal.
static bool sameTree(VNBasicTerm* a, VNBasicTerm* b)
{
    // At least one side is null here, so the addresses are equal only when both are.
    if (!a || !b)
        return a == b;
    return a->isEqual(b);
}

// Unlinks t from the chain that starts at head and deletes it; false when t
// does not follow head.
static bool removeFromChain(VNBasicTerm* head, VNBasicTerm* t)
{
    for (VNBasicTerm* n = head; n; n = n->m_next) {
        if (n->m_next == t) {
            n->m_next = t->m_next;
            // Needed before the delete: the destructor takes the whole rest of the chain along,
            // and that now belongs to n.
            t->m_next = nullptr;
            delete t;
            return true;
        }
    }
    return false;
}

// Returns 0 for terms that are not alike, 2 for terms that differ in the exponent, such as T and
// T^2, and 3 when the exponents agree too. Without merge nothing is changed. With merge, t may be
// deleted, so the caller must not use it afterwards.
int VNBasicTerm::isEquivalent(VNBasicTerm* t, bool merge)
{
    // A node is no like term of itself; otherwise a merge would add it to itself and then remove
    // it.
    if (!t || t == this)
        return 0;
    if (m_source.data() != t->m_source.data() || m_function != t->m_function)
        return 0;
    // The names are compared only when both exist: the first test already catches the case where
    // just one does.
    const bool namesDiffer = (m_unresolvedName != nullptr) != (t->m_unresolvedName != nullptr) ||
                             (m_unresolvedName && *m_unresolvedName != *t->m_unresolvedName);
    if (namesDiffer)
        return 0;
    // Sub-terms, shift terms and parameters must be alike on both sides, so
    // that x and (A + B) never count as like terms.
    if (!sameTree(m_shiftTerm, t->m_shiftTerm) || !sameTree(m_subTerm, t->m_subTerm))
        return 0;
    if (m_parameters || t->m_parameters) {
        if (!m_parameters || !t->m_parameters || m_parameters->size() != t->m_parameters->size())
            return 0;
        for (int i = 0; i < m_parameters->size(); ++i)
            if (!m_parameters->at(i)->isEqual(t->m_parameters->at(i)))
                return 0;
    }
    const int result = m_exponent == t->m_exponent ? 3 : 2;
    if (!merge)
        return result;

    // A subtraction is rewritten as the addition of the negated coefficient, so that the merge
    // below has only one case for sums: "- 2T" becomes "+ -2T" with the same value.
    if (m_operation == OP_SUB) {
        setArithm(OP_ADD);
        m_coefficient = -m_coefficient;
    } else if (m_operation == OP_DIV) {
        setArithm(OP_MULT);
        setPower(-m_exponent);
    }
    if (t->m_operation == OP_SUB) {
        t->setArithm(OP_ADD);
        t->m_coefficient = -t->m_coefficient;
    } else if (t->m_operation == OP_DIV) {
        t->setArithm(OP_MULT);
        t->setPower(-t->m_exponent);
    }
    if (t->m_operation == OP_ADD) {
        // 2T + 3T becomes 5T, and t leaves the chain. It must follow this node in the same chain.
        // What stands between the two, and the operator in front of this node, are not examined
        // here; that the terms may be joined is for the caller to know.
        if (m_exponent == t->m_exponent && contains(t)) {
            m_coefficient += t->m_coefficient;
            removeFromChain(this, t);
        }
    } else if (t->m_operation == OP_MULT && contains(t)) {
        QPointer<QObject> source = m_source;
        // T^2 * T^3 becomes T^5. For T^2 * T^-2 the exponents add up to 0 and setPower drops the
        // source, which leaves a constant.
        setPower(m_exponent + t->m_exponent);
        if (m_exponent != 0)
            m_source = source;
        m_coefficient *= t->m_coefficient;
        removeFromChain(this, t);
    }
    return result;
}

bool VNBasicTerm::isEqual(VNBasicTerm* t)
{
    // A null t is allowed: isEquivalent() answers 0 and the rest is not evaluated.
    return isEquivalent(t, false) == 3 && m_coefficient == t->m_coefficient &&
           m_polynomial == t->m_polynomial;
}

bool VNBasicTerm::isTransient()
{
    return false;
}

bool VNBasicTerm::isBranched(VNBasicTerm* t)
{
    // Without t the question is about this node alone; with t, about the nodes from here up to but
    // not including t.
    if (!t)
        return m_parameters != nullptr;
    for (VNBasicTerm* n = this; n && n != t; n = n->m_next)
        if (n->m_parameters)
            return true;
    return false;
}

VNProfile* VNBasicTerm::findCalibration(VNAbstractSignal*)
{
    return nullptr;
}

VNBasicTerm* VNBasicTerm::extractCalibration(VNProfile*& profile)
{
    profile = nullptr;
    // The result is the node to go on with. Callers must use it in place of the old pointer,
    // because the override may delete the node and return its sub-term.
    return this;
}

void VNBasicTerm::reEvaluate() {}

void VNBasicTerm::enableDelay(bool) {}

bool VNBasicTerm::decodeFunction(const QString&)
{
    return false;
}

bool VNBasicTerm::needsSingleParameter()
{
    return true;
}

// ---- Copy --------------------------------------------------------------------------------------------------------

bool VNBasicTerm::copy(VNBasicTerm* src, bool withNext)
{
    if (!src)
        return false;
    // Copying a node onto itself must stop here, since the code below deletes the target's
    // sub-trees before it reads the source's.
    if (src == this)
        return true;
    // Operator and function go through their setters, so that the handlers are set too. The
    // profile, the waiting flag and the accumulator are not copied: the copy starts without
    // collected samples or a pending delay.
    setArithm(src->m_operation);
    setFunction(src->m_function);
    m_coefficient = src->m_coefficient;
    // Exponent and power are copied directly; setPower() would drop the source at exponent 0.
    m_exponent = src->m_exponent;
    m_tolerance = src->m_tolerance;
    m_power = src->m_power;
    m_window = src->m_window;
    m_source = src->m_source;

    deleteParameters();
    if (src->m_parameters) {
        m_parameters = new QList<VNBasicTerm*>;
        for (VNBasicTerm* p : *src->m_parameters) {
            VNBasicTerm* n = newNode();
            n->copy(p, false);
            m_parameters->append(n);
        }
    }
    m_polynomial = src->m_polynomial;
    m_filterState = src->m_filterState;

    delete m_unresolvedName;
    m_unresolvedName = src->m_unresolvedName ? new QString(*src->m_unresolvedName) : nullptr;

    // The old sub-tree goes before the new one is read, so src must not lie inside the tree of
    // this node.
    delete m_subTerm;
    m_subTerm = nullptr;
    if (src->m_subTerm) {
        m_subTerm = newNode();
        m_subTerm->copy(src->m_subTerm, true);
    }
    delete m_shiftTerm;
    m_shiftTerm = nullptr;
    if (src->m_shiftTerm) {
        m_shiftTerm = newNode();
        m_shiftTerm->copy(src->m_shiftTerm, false);
    }
    // Without withNext the node keeps its own following nodes; only its content is replaced.
    if (withNext) {
        delete m_next;
        m_next = nullptr;
        if (src->m_next) {
            m_next = newNode();
            m_next->copy(src->m_next, true);
        }
    }
    return true;
}

// A node of the same owner holding a copy of chain as its sub-term, combined
// with op: the group (chain) op.
static VNBasicTerm* groupCopy(const VNBasicTerm* owner, VNBasicTerm* chain, Operation_t op)
{
    VNBasicTerm* group = owner->newNode();
    // A new node has coefficient and exponent 0, so without these two lines the group would always
    // be worth 0.
    group->m_coefficient = 1;
    group->setPower(1);
    group->m_subTerm = owner->newNode();
    group->m_subTerm->copy(chain, true);
    // A sub-term starts with the accumulator from outside. The first node must replace it, or the
    // operator it had in its old chain would mix the outer value into the group.
    group->m_subTerm->setArithm(OP_REPLACE);
    group->setArithm(op);
    return group;
}

// Appends node to the expression chain expr (which may be empty).
static VNBasicTerm* appendTo(VNBasicTerm* expr, VNBasicTerm* node)
{
    if (!expr)
        return node;
    expr->attach(node);
    return expr;
}

// Resolves the conditionals of a chain into a table that maps a condition to the expression valid
// under it. Each node adds its part to every entry, then the next node continues on the same
// table. The caller owns the table and all its keys and values; a null value is an expression that
// is still empty.
QHash<VNBasicTerm*, VNBasicTerm*>* VNBasicTerm::split(QHash<VNBasicTerm*, VNBasicTerm*>* table)
{
    // The outermost call starts with one entry: the constant 1 as a condition that always holds,
    // and no expression yet.
    if (!table) {
        table = new QHash<VNBasicTerm*, VNBasicTerm*>;
        VNBasicTerm* always = newNode();
        always->m_coefficient = 1;
        table->insert(always, nullptr);
    }
    // The entries are taken out first, because the table is filled anew while they are worked off.
    QList<QPair<VNBasicTerm*, VNBasicTerm*>> entries;
    for (auto it = table->cbegin(); it != table->cend(); ++it)
        entries.append(qMakePair(it.key(), it.value()));
    table->clear();

    if (m_parameters) {
        // The condition is this node's own operand (without its function).
        VNBasicTerm* condition = newNode();
        condition->copy(this, false);
        condition->setFunction(FN_NONE);
        condition->deleteParameters();
        condition->setArithm(OP_REPLACE);
        VNBasicTerm* negated = newNode();
        negated->copy(condition, true);
        // Negated as a whole: for a condition group (T > 5) this gives (T <= 5), so the two
        // entries made below exclude each other.
        negated->inverseArithm(true);
        for (const auto& e : entries) {
            // Every entry becomes two, so a chain with three such nodes ends with up to eight. For
            // A + if(T > 5) with branches B and C, this gives "A + (B)" under T > 5 and "A + (C)"
            // under T <= 5.
            for (int branch = 0; branch < 2; ++branch) {
                VNBasicTerm* c = newNode();
                c->copy(e.first, true);
                c->attach(groupCopy(this, branch ? negated : condition, OP_AND));
                VNBasicTerm* x = nullptr;
                // Both branches need their own copy of the expression so far, since each table
                // entry owns its nodes.
                if (e.second) {
                    x = newNode();
                    x->copy(e.second, true);
                }
                if (branch < m_parameters->size()) {
                    x = appendTo(x, groupCopy(this, m_parameters->at(branch), m_operation));
                } else {
                    // A branch that is not given contributes the neutral value of the operator:
                    // after "+" the expression gets "+ 0" and keeps its value.
                    VNBasicTerm* neutral = newNode();
                    neutral->m_coefficient = neutralValue(m_operation);
                    neutral->setArithm(m_operation);
                    x = appendTo(x, neutral);
                }
                table->insert(c, x);
            }
            // Only now may the old entry go, as both branches were copied from it.
            delete e.first;
            delete e.second;
        }
        delete condition;
        delete negated;
    } else if (m_subTerm) {
        // The conditionals inside the sub-term are resolved first, in a table of their own. Then
        // each outer entry is combined with each inner one: two outer and two inner entries make
        // four.
        QHash<VNBasicTerm*, VNBasicTerm*>* inner = m_subTerm->split(nullptr);
        for (const auto& e : entries) {
            for (auto it = inner->cbegin(); it != inner->cend(); ++it) {
                VNBasicTerm* c = newNode();
                c->copy(e.first, true);
                c->attach(groupCopy(this, it.key(), OP_AND));
                VNBasicTerm* x = nullptr;
                if (e.second) {
                    x = newNode();
                    x->copy(e.second, true);
                }
                VNBasicTerm* node = newNode();
                // Copied whole, so that function, coefficient, exponent and operator stay around
                // the new sub-term; only the sub-term is exchanged.
                node->copy(this, false);
                delete node->m_subTerm;
                node->m_subTerm = nullptr;
                if (it.value()) {
                    node->m_subTerm = newNode();
                    node->m_subTerm->copy(it.value(), true);
                }
                table->insert(c, appendTo(x, node));
            }
            delete e.first;
            delete e.second;
        }
        // The inner entries were only copied from, so the inner table is freed here with all its
        // nodes.
        for (auto it = inner->cbegin(); it != inner->cend(); ++it) {
            delete it.key();
            delete it.value();
        }
        delete inner;
    } else {
        for (const auto& e : entries) {
            VNBasicTerm* node = newNode();
            node->copy(this, false);
            // Without a conditional the number of entries stays the same. Key and expression go
            // back into the table as they are, not copied, and so must not be deleted here.
            table->insert(e.first, appendTo(e.second, node));
        }
    }
    // The table passed in is filled in place, so the returned pointer is the same one and can be
    // ignored.
    if (m_next)
        m_next->split(table);
    return table;
}

// ---- Printer -----------------------------------------------------------------------------------------------------

QString VNBasicTerm::numberText(double x)
{
    // "%g" with six significant digits, always in the C locale. A negative
    // zero keeps its sign as "%g" writes it: its reciprocal is -inf.
    if (x == 0 && std::signbit(x))
        return QStringLiteral("-0");
    // Digits beyond the sixth are lost in the text: 1234567 prints as 1.23457e+06 and does not
    // read back as the same number.
    return QString::number(x, 'g', 6);
}

static QString wrapped(bool html, const QString& markup, const QString& text)
{
    return html ? markup + text + HTM_CLOSE : text;
}

QString VNBasicTerm::encodeArithm(bool html)
{
    QString text;
    switch (m_operation) {
    case OP_REPLACE: break;
    case OP_REQUEST: text = QStringLiteral(" ~ "); break;
    case OP_ADD: text = QStringLiteral(" + "); break;
    case OP_SUB: text = QStringLiteral(" - "); break;
    case OP_MULT: text = QStringLiteral(" * "); break;
    case OP_DIV: text = QStringLiteral(" / "); break;
    case OP_QUERY: text = QStringLiteral(" ? "); break;
    // In HTML the characters <, > and & have to be escaped, or a browser would take them for
    // markup.
    case OP_GREATER: text = html ? QStringLiteral(" &gt; ") : QStringLiteral(" > "); break;
    case OP_SMALLER: text = html ? QStringLiteral(" &lt; ") : QStringLiteral(" < "); break;
    case OP_GREATER_EQUAL: text = html ? QStringLiteral(" &gt;= ") : QStringLiteral(" >= "); break;
    case OP_SMALLER_EQUAL: text = html ? QStringLiteral(" &lt;= ") : QStringLiteral(" <= "); break;
    case OP_DIFFERENT: text = html ? QStringLiteral(" &lt;&gt; ") : QStringLiteral(" <> "); break;
    case OP_EQUAL: text = QStringLiteral(" = "); break;
    case OP_ALTERNATIVE: text = QStringLiteral(" : "); break;
    case OP_AND: text = html ? QStringLiteral(" &amp; ") : QStringLiteral(" & "); break;
    case OP_OR: text = QStringLiteral(" | "); break;
    case OP_SEQUENCE: text = html ? QStringLiteral(" -&gt; ") : QStringLiteral(" -> "); break;
    }
    return wrapped(html, HTM_SYM, text);
}

// Whether the coefficient is printed (it is left out when it is exactly 1 in
// front of an operand).
static bool printsCoefficient(const VNBasicTerm* n)
{
    // With exponent 0 the coefficient is the value of the node and has to be printed even when it
    // is 1.
    return !(n->m_coefficient == 1 && n->m_power != 0);
}

// The coefficient as printed in front of the operand; empty when it is left
// out.
static QString coefficientText(const VNBasicTerm* n)
{
    if (!printsCoefficient(n))
        return QString();
    // -1 in front of an operand shrinks to the sign, so -1 * T prints as "-T"; the constant -1 is
    // written out in full.
    return (n->m_coefficient == -1 && n->m_power != 0) ? G_MINUS : VNBasicTerm::numberText(n->m_coefficient);
}

QString VNBasicTerm::chainOperatorText(bool html, bool first)
{
    if (m_operation != OP_REPLACE)
        return encodeArithm(html);
    // The replace operator prints nothing at the start of a chain, which
    // reads back the same unless the node begins with a sign: "-T" or "-5"
    // at the start would read as the operator "-". Such a node, and a
    // replace node inside a chain (where nothing would separate it from the
    // node before it), write the operator ":=" so that the text reads back
    // as the same chain.
    if (first) {
        if (coefficientText(this).startsWith(QLatin1Char('-')))
            return wrapped(html, HTM_SYM, QStringLiteral(":= "));
        return encodeArithm(html);
    }
    return wrapped(html, HTM_SYM, QStringLiteral(" := "));
}

QString VNBasicTerm::sourceText(bool html)
{
    VNValue* v = sourceValue();
    if (!v)
        return QString();
    const QString name = v->getName(NF_FULL_NAME);
    if (!html)
        return name;
    return HTM_CLOSE + (sourceSignal() ? HTM_SIGNAL : HTM_ATTR) + name.toHtmlEscaped() + HTM_CLOSE;
}

QString VNBasicTerm::getTermEquation(bool html, bool withValues)
{
    return termText(html, withValues, true);
}

QString VNBasicTerm::termText(bool html, bool withValues, bool first)
{
    // The order of the parts is fixed: operator, coefficient, operand, shift, exponent, lower
    // powers, value, branches.
    QString out = chainOperatorText(html, first);
    if (printsCoefficient(this))
        out += wrapped(html, HTM_NUMB, coefficientText(this));
    const QString operand = encodeFunction(html, withValues);
    out += operand;
    // A call that reads a source directly writes the source's shift inside
    // its parentheses (encodeFunction); every other shift follows the operand.
    const bool shiftInside = m_function != FN_NONE && m_source && !m_subTerm && !needsSingleParameter();
    if (m_shiftTerm && !shiftInside)
        out += QLatin1Char('{') + m_shiftTerm->getEquation(html, withValues) + QLatin1Char('}');
    // An exponent 0 makes a constant of the coefficient; it is written when
    // the node still prints an operand (a parenthesised chain or a call, as
    // in "(T + 1)^0"), which would otherwise read back with the exponent 1.
    if ((m_power != 0 && m_exponent != 1) || (m_power == 0 && !operand.isEmpty())) {
        out += QLatin1Char('^');
        const QString e = numberText(m_exponent);
        out += html ? HTM_NUMB + QStringLiteral("<sup>") + e + QStringLiteral("</sup>") + HTM_CLOSE : e;
    }
    if (!m_polynomial.empty() && m_function == FN_NONE) {
        const double p0 = m_polynomial[0];
        // A negative number brings its own sign; any other needs a plus to keep it apart from the
        // text before it.
        if (p0 >= 0)
            out += G_PLUS;
        out += wrapped(html, HTM_NUMB, numberText(p0));
        VNValue* v = sourceValue();
        const QString name = v ? v->getName(NF_FULL_NAME) : G_X;
        const QString sign = m_exponent < 0 ? G_MINUS : QString();
        // The lower powers follow the highest one in ascending order. Coefficient 3, exponent 2
        // and the array {1, -4} stand for 3T^2 + 1 - 4T^1. With a negative exponent all powers are
        // negative, as the polynomial then runs in 1/T.
        for (size_t i = 1; i < m_polynomial.size(); ++i) {
            const double p = m_polynomial[i];
            if (p >= 0)
                out += G_PLUS;
            out += wrapped(html, HTM_NUMB, numberText(p));
            if (html)
                out += HTM_CLOSE + (sourceSignal() ? HTM_SIGNAL : HTM_ATTR) + name.toHtmlEscaped() + HTM_CLOSE;
            else
                out += name;
            out += QLatin1Char('^');
            const QString e = sign + QString::number(i);
            out += html ? HTM_NUMB + QStringLiteral("<sup>") + e + QStringLiteral("</sup>") + HTM_CLOSE : e;
        }
    }
    // The value shown is the running result after this node from its last evaluation; printing
    // does not evaluate anything.
    if (withValues)
        out += QStringLiteral("[=") + numberText(m_accumulator) + QLatin1Char(']');
    // The branches of a conditional come last, after the shift and the
    // exponent of the condition, so that they read back onto this node.
    if (m_parameters && (m_function == FN_IF || m_function == FN_WHEN || m_function == FN_WHILE))
        for (VNBasicTerm* branch : *m_parameters)
            out += branch->getEquation(html, withValues);
    return out;
}

QString VNBasicTerm::getEquation(bool html, bool withValues)
{
    // Chains nest through sub-terms, shifts and branches; a chain deeper than
    // the parser accepts (built by the algebra) prints "..." at the limit,
    // which does not read back, instead of exhausting the stack.
    static thread_local int depth = 0;
    if (depth > ms_maxDepth)
        return QStringLiteral("...");
    // Counts the nesting down again on every way out of the function, also when an exception
    // passes through.
    struct Level {
        Level() { ++depth; }
        ~Level() { --depth; }
    } level;
    QString out;
    for (VNBasicTerm* n = this; n; n = n->m_next)
        out += n->termText(html, withValues, n == this);
    return out;
}

QString VNBasicTerm::encodeFunction(bool html, bool withValues)
{
    if (m_subTerm)
        return QLatin1Char('(') + m_subTerm->getEquation(html, withValues) + QLatin1Char(')');
    if (m_source)
        return sourceText(html);
    if (m_unresolvedName)
        return *m_unresolvedName;
    // An open operand prints as x, but a constant prints nothing: its coefficient is already the
    // whole text.
    if (m_power != 0)
        return G_X;
    return QString();
}

// ---- Structural operations --------------------------------------------------------------------------------------

VNBasicTerm* VNBasicTerm::takeNext()
{
    // The caller owns the chain that is returned; null when this was the last node.
    VNBasicTerm* next = m_next;
    m_next = nullptr;
    return next;
}

// Puts this node and all that follow it into one group: "+ A * B" becomes "+ (A * B)". Any link
// that led to this node has to be set to the returned group, which now owns it.
VNBasicTerm* VNBasicTerm::encase()
{
    VNBasicTerm* group = newNode();
    group->m_coefficient = 1;
    group->setPower(1);
    group->m_subTerm = this;
    // The group must take the operator before the next line replaces it with ":=".
    group->setArithm(m_operation);
    setArithm(OP_REPLACE);
    return group;
}

// Hands over everything except the next node and the owning signal. dst has to be a new node: its
// old pointers are overwritten without being deleted.
void VNBasicTerm::moveContent(VNBasicTerm* dst, VNBasicTerm* src)
{
    dst->setArithm(src->m_operation);
    dst->setFunction(src->m_function);
    dst->m_coefficient = src->m_coefficient;
    dst->m_exponent = src->m_exponent;
    dst->m_power = src->m_power;
    dst->m_tolerance = src->m_tolerance;
    dst->m_window = src->m_window;
    dst->m_flag = src->m_flag;
    dst->m_accumulator = src->m_accumulator;
    dst->m_source = src->m_source;
    dst->m_profile = src->m_profile;
    dst->m_subTerm = src->m_subTerm;
    dst->m_shiftTerm = src->m_shiftTerm;
    dst->m_parameters = src->m_parameters;
    dst->m_unresolvedName = src->m_unresolvedName;
    dst->m_polynomial.swap(src->m_polynomial);
    dst->m_filterState.swap(src->m_filterState);
    // From here on dst is the only owner. If src kept these pointers, both destructors would
    // delete the same trees.
    src->m_source = nullptr;
    src->m_profile = nullptr;
    src->m_subTerm = nullptr;
    src->m_shiftTerm = nullptr;
    src->m_parameters = nullptr;
    src->m_unresolvedName = nullptr;
    src->m_polynomial.clear();
    src->m_filterState.clear();
}

VNBasicTerm* VNBasicTerm::encaseIfStatement(VNBasicTerm* t)
{
    if (!t)
        return nullptr;
    // A constant (integer power 0) has no operand to test: like a call, it
    // is wrapped, and its value becomes the condition.
    if (t->m_function == FN_NONE && t->m_power != 0) {
        // A simple operand becomes the condition directly: the node itself turns into the "if" and
        // tests its own value.
        t->setFunction(FN_IF);
    } else if (t->m_function != FN_IF && t->m_function != FN_WHEN && t->m_function != FN_WHILE) {
        // The node is wrapped in place: its content moves into a new inner
        // node and the node itself becomes the "if" around it, so that the
        // links to it (the chain before it, the caller's first node) stay
        // valid. It keeps its operator and its next node.
        VNBasicTerm* inner = t->newNode();
        moveContent(inner, t);
        // The operator stays with the outer node. Kept on the inner one as well, it would be
        // applied twice. For "+ sin(T)" the result is "+ if(sin(T))".
        inner->setArithm(OP_REPLACE);
        t->m_subTerm = inner;
        t->m_coefficient = 1;
        t->setPower(1);
        t->m_window = 0;
        t->m_flag = false;
        t->setFunction(FN_IF);
    }
    // An existing list is kept, so branches can be added to a conditional that already has some.
    if (!t->m_parameters)
        t->m_parameters = new QList<VNBasicTerm*>;
    return t;
}

// Highest degree that polynomial folding builds; beyond it the terms stay
// separate nodes (same value, no large coefficient arrays from a text such
// as T^100000000 + 1).
static const int MaxPolynomialDegree = 64;

// Folds the next node into this one as a polynomial, so T^2 + 3T + 1 becomes a single node in two
// calls. It returns false, with both nodes unchanged, when they do not fit. The operator in front
// of this node is not tested: a sum that follows a factor must not be folded, and that is for the
// caller to see to.
bool VNBasicTerm::mergePolynomial()
{
    VNBasicTerm* b = m_next;
    if (!b || b == this)
        return false;
    // A negative m_power marks an exponent that is not an integer; it has no place in an array
    // indexed by power.
    if (m_power < 0 || b->m_power < 0)
        return false;
    if (m_function != FN_NONE || b->m_function != FN_NONE)
        return false;
    if (m_shiftTerm || b->m_shiftTerm || m_subTerm || b->m_subTerm)
        return false;
    if (m_parameters || b->m_parameters || m_unresolvedName || b->m_unresolvedName)
        return false;
    if (b->m_operation != OP_ADD && b->m_operation != OP_SUB)
        return false;
    // A constant fits any source, so the sources are compared only when both terms have a power.
    if (m_power != 0 && b->m_power != 0) {
        if (m_source.data() != b->m_source.data())
            return false;
        // x^-2 and x^1 are not terms of one polynomial (nor of one in 1/x).
        if ((m_exponent < 0) != (b->m_exponent < 0))
            return false;
    }
    const int degree = std::max(m_power, b->m_power);
    if (degree > MaxPolynomialDegree)
        return false;
    // An infinite term joins only its own power (inf + 5): in a polynomial it
    // would take whichever neighbour comes first, and a chain with -inf and
    // inf on both sides of a term read back joined the other way round.
    if (m_power != b->m_power || !m_polynomial.empty() || !b->m_polynomial.empty()) {
        if (!std::isfinite(m_coefficient) || !std::isfinite(b->m_coefficient))
            return false;
        for (const VNBasicTerm* n : {static_cast<const VNBasicTerm*>(this), static_cast<const VNBasicTerm*>(b)})
            for (double p : n->m_polynomial)
                if (!std::isfinite(p))
                    return false;
    }

    // Both polynomials by power, added.
    const double sign = b->m_operation == OP_SUB ? -1.0 : 1.0;
    // sum[i] collects the coefficient of power i. 3T^2 + 1 followed by - 2T gives {1, -2, 3}: the
    // last entry becomes m_coefficient, the others the polynomial.
    std::vector<double> sum(size_t(degree) + 1, 0.0);
    sum[size_t(m_power)] += m_coefficient;
    for (size_t i = 0; i < m_polynomial.size(); ++i)
        sum[i] += m_polynomial[i];
    sum[size_t(b->m_power)] += sign * b->m_coefficient;
    for (size_t i = 0; i < b->m_polynomial.size(); ++i)
        sum[i] += sign * b->m_polynomial[i];
    // Terms whose sum has no value (inf - inf) stay apart: the chain gives the
    // same NaN, and its text reads back, which a constant NaN's does not.
    for (double c : sum)
        if (std::isnan(c))
            return false;
    // Two plain terms of the same power need no array: 2T + 3T is just 5T. All refusals lie above
    // this point; from here on the nodes are changed.
    const bool withPolynomial =
        !m_polynomial.empty() || !b->m_polynomial.empty() || m_power != b->m_power;

    // When the next term has the higher power, as in 1 + T^2, this node takes over its exponent,
    // with its sign, and its source.
    if (b->m_power > m_power) {
        const QPointer<QObject> source = b->m_source;
        setPower(b->m_exponent);
        m_source = source;
    }
    // The highest coefficient may turn out as 0, as in T - T; the node then keeps its degree and
    // its source.
    m_coefficient = sum[size_t(degree)];
    m_polynomial.clear();
    if (withPolynomial && degree > 0)
        m_polynomial.assign(sum.begin(), sum.begin() + degree);

    m_next = b->m_next;
    // Without this the destructor of b would delete the nodes that now follow this one.
    b->m_next = nullptr;
    delete b;
    return true;
}

} // namespace VNModel
