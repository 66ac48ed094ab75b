// The compiled form of equation chains: flattening and running.
#include "VNTermProgram.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNAttribute.h"
#include "VNCondition.h"
#include "VNConstants.h"

#include <array>
#include <cmath>
#include <utility>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace VNModel {

// Exit of a step whose enclosing chain is not finished yet.
static const int PendingExit = -2;

// The operand of a constant's fused step: the coefficient times 1 is the
// coefficient, bit for bit.
static const double s_one = 1.0;

// The accumulator combined with u by a fused operator (0 replace, 1 "+",
// 2 "-", 3 "*", 4 "/", 5 ">", 6 "<"), as the operator handlers do.
static inline double combine(int op, double acc, double u)
{
    switch (op) {
    case 0: return u;
    case 1: return acc + u;
    case 2: return acc - u;
    case 3: return acc * u;
    case 4: return u == 0 ? 0 : acc / u;
    case 5: return acc - u;
    default: return u - acc;
    }
}

// Nodes whose evaluation is VNAdvancedTerm::value; any other class may
// evaluate differently and is asked itself.
static bool evaluatesPlainly(const VNBasicTerm* node)
{
    const std::type_info& type = typeid(*node);
    return type == typeid(VNAdvancedTerm) || type == typeid(VNCondition);
}

// The address of the value that source->getValue(0) returns, for the
// classes whose getValue(0) is exactly that read; null otherwise.
static const double* directAddress(VNValue* source)
{
    const std::type_info& type = typeid(*source);
    if (type == typeid(VNAbstractSignal) || type == typeid(VNAttribute))
        return source->valueAddress();
    return nullptr;
}

// 0 for the operators that replace the accumulator, 1 "+", 2 "-", 3 "*",
// 4 "/", 5 ">", 6 "<"; -1 for every other operator, or when the node's
// handler is not the table's handler of its operator.
static int fusedOperator(const VNBasicTerm* node)
{
    int index;
    switch (node->m_operation) {
    case OP_REPLACE:
    case OP_REQUEST:
    case OP_QUERY:
    case OP_ALTERNATIVE: index = 0; break;
    case OP_ADD: index = 1; break;
    case OP_SUB: index = 2; break;
    case OP_MULT: index = 3; break;
    case OP_DIV: index = 4; break;
    case OP_GREATER: index = 5; break;
    case OP_SMALLER: index = 6; break;
    default: return -1;
    }
    if (node->m_operatorHandler != VNBasicTerm::ms_operators.value(node->m_operation, nullptr))
        return -1;
    return index;
}

VNTermProgram::VNTermProgram(VNAdvancedTerm* head) : m_generation(equationShapeGeneration())
{
    compileChain(head, 0);
    // A fused last step ends the run itself.
    if (!m_steps.empty() && m_steps.back().kind <= ValueSmaller)
        m_steps.back().last = true;
    m_steps.push_back(Step{End, OperandX, false, -1, PendingExit, nullptr, nullptr, nullptr});
    for (Step& s : m_steps)
        if (s.exit == PendingExit)
            s.exit = -1;
    m_runner = chooseRunner();
}

bool VNTermProgram::sameSteps(const VNTermProgram& other) const
{
    return m_steps == other.m_steps;
}

void VNTermProgram::compileChain(VNAdvancedTerm* head, int depth)
{
    for (VNBasicTerm* n = head; n; n = n->m_next) {
        // The head is evaluated by VNAdvancedTerm::value (this form is its
        // own); any other node must be of a class that evaluates the same.
        if (n != head || depth > 0) {
            if (!evaluatesPlainly(n)) {
                auto* other = static_cast<VNAdvancedTerm*>(n);
                m_steps.push_back(Step{Rest, OperandX, false, -1, PendingExit, other, nullptr, nullptr});
                return;
            }
        }
        compileNode(static_cast<VNAdvancedTerm*>(n), depth);
    }
}

void VNTermProgram::compileNode(VNAdvancedTerm* n, int depth)
{
    Step s{Node, OperandX, false, qint8(fusedOperator(n)), PendingExit, n, nullptr, nullptr};
    if (n->m_subTerm) {
        if (depth >= VNBasicTerm::ms_maxDepth || !evaluatesPlainly(n->m_subTerm)) {
            // The sub-chain evaluates itself (its own form, or its class).
            s.operand = OperandSubChain;
            m_steps.push_back(s);
            return;
        }
        s.kind = SubBegin;
        const size_t begin = m_steps.size();
        m_steps.push_back(s);
        compileChain(static_cast<VNAdvancedTerm*>(n->m_subTerm.get()), depth + 1);
        const int end = int(m_steps.size());
        s.kind = SubEnd;
        m_steps.push_back(s);
        for (size_t i = begin + 1; i < size_t(end); ++i)
            if (m_steps[i].exit == PendingExit)
                m_steps[i].exit = end;
        return;
    }

    VNValue* source = n->sourceValue();
    const double* address = source ? directAddress(source) : nullptr;
    const bool noFunction = n->m_function == FN_NONE && !n->m_functionHandler;
    const int op = fusedOperator(n);
    // Whether the node has polynomial coefficients belongs to the shape.
    const bool unitPower = n->m_power == 1 && n->m_exponent == 1.0 && n->m_polynomial.empty();
    if (noFunction && op >= 0) {
        if (!source && n->m_power == 0) {
            s.kind = Kind(ConstSet + op);
            s.value = &s_one;
            m_steps.push_back(s);
            return;
        }
        if (!source && unitPower) {
            s.kind = Kind(XSet + op);
            m_steps.push_back(s);
            return;
        }
        if (address && unitPower && !n->m_shiftTerm) {
            s.kind = Kind(ValueSet + op);
            s.value = address;
            m_steps.push_back(s);
            return;
        }
    }
    if (source) {
        s.source = source;
        if (n->m_shiftTerm) {
            s.operand = OperandShifted;
        } else if (address) {
            s.operand = OperandDirect;
            s.value = address;
        } else {
            s.operand = OperandValue;
        }
    }
    m_steps.push_back(s);
}

double VNTermProgram::readOperand(const Step& s, double acc, double x)
{
    switch (s.operand) {
    case OperandX: return x;
    case OperandDirect: return VNValue::loadValue(s.value);
    case OperandValue: return s.source->getValue(0);
    case OperandShifted: return s.source->getValue(s.node->shiftIndex());
    case OperandSubChain: return s.node->m_subTerm->value(acc, x);
    }
    return x;
}

bool VNTermProgram::finish(const Step& s, double v, double x, double& acc)
{
    VNAdvancedTerm* n = s.node;
    if (n->m_functionHandler) {
        if (VNAbstractSignal* owner = n->m_signal.data())
            owner->setFreeVariable(x);
        v = n->m_functionHandler(n, v, x);
        if (std::isnan(v) && (n->m_function == FN_DELAY || n->m_function == FN_WAIT))
            return false;
    }
    // The power step: c * v without polynomial coefficients and with the
    // exponent 1 (the usual case), the whole step otherwise.
    const double u = (n->m_power == 1 && n->m_exponent == 1.0 && n->m_polynomial.empty())
                         ? n->m_coefficient * v
                         : n->polynomialFunc(v);
    if (s.op >= 0)
        n->m_accumulator = combine(s.op, n->m_accumulator, u);
    else if (const auto handler = n->m_operatorHandler)
        (static_cast<VNBasicTerm*>(n)->*handler)(n->m_accumulator, u);
    acc = n->m_accumulator;
    return true;
}

// The value of a fused node for its operand v (fused nodes have the
// exponent 1 and no polynomial coefficients).
static inline double unitTerm(VNAdvancedTerm* n, double v)
{
    return n->m_coefficient * v;
}

// ---- Short chains of fused steps ----------------------------------------------------------------

// Fused operator Op (0 replace, 1 "+", 2 "-", 3 "*", 4 "/") at compile time.
template <int Op>
static inline double applyFused(double acc, double u)
{
    if constexpr (Op == 0)
        return u;
    else if constexpr (Op == 1)
        return acc + u;
    else if constexpr (Op == 2)
        return acc - u;
    else if constexpr (Op == 3)
        return acc * u;
    else
        return u == 0 ? 0 : acc / u;
}

// Steps i, i + 1, ... of a chain made only of fused steps, unrolled: no
// dispatch, the accumulator in a register.
template <int Op, int... Rest>
static inline double fusedSteps(const VNTermProgram::Step* s, int i, double acc, double x)
{
    const VNTermProgram::Step& step = s[i];
    VNAdvancedTerm* n = step.node;
    const double v = step.value ? VNValue::loadValue(step.value) : x;
    acc = applyFused<Op>(acc, n->m_coefficient * v);
    n->m_accumulator = acc;
    if constexpr (sizeof...(Rest) == 0)
        return acc;
    else
        return fusedSteps<Rest...>(s, i + 1, acc, x);
}

template <int... Ops>
static double runFused(const VNTermProgram* p, double acc, double x)
{
    return fusedSteps<Ops...>(p->m_steps.data(), 0, acc, x);
}

template <std::size_t... I>
static constexpr std::array<VNTermProgram::Runner, sizeof...(I)> fusedRunners1(std::index_sequence<I...>)
{
    return {{&runFused<int(I)>...}};
}
template <std::size_t... I>
static constexpr std::array<VNTermProgram::Runner, sizeof...(I)> fusedRunners2(std::index_sequence<I...>)
{
    return {{&runFused<int(I / 5), int(I % 5)>...}};
}
template <std::size_t... I>
static constexpr std::array<VNTermProgram::Runner, sizeof...(I)> fusedRunners3(std::index_sequence<I...>)
{
    return {{&runFused<int(I / 25), int(I / 5 % 5), int(I % 5)>...}};
}

static double runSteps(const VNTermProgram* p, double acc, double x)
{
    return p->run(acc, x);
}

VNTermProgram::Runner VNTermProgram::chooseRunner() const
{
    // Chains of up to three fused nodes (2 * T + 1) run unrolled.
    static constexpr auto one = fusedRunners1(std::make_index_sequence<5>());
    static constexpr auto two = fusedRunners2(std::make_index_sequence<25>());
    static constexpr auto three = fusedRunners3(std::make_index_sequence<125>());
    const size_t count = m_steps.size() - 1;  // without End
    if (count < 1 || count > 3)
        return &runSteps;
    size_t index = 0;
    for (size_t i = 0; i < count; ++i) {
        const int op = (m_steps[i].kind - ConstSet) % FusedOperators;
        if (m_steps[i].kind > ValueSmaller || op > 4)
            return &runSteps;
        index = index * 5 + size_t(op);
    }
    return count == 1 ? one[index] : count == 2 ? two[index] : three[index];
}

// The fused steps of one operand kind: u is the node's value.
#define VN_FUSED_STEPS(Set, Add, Sub, Mul, Div, Greater, Smaller, U) \
    case Set: acc = (U); break;                                       \
    case Add: acc += (U); break;                                      \
    case Sub: acc -= (U); break;                                      \
    case Mul: acc *= (U); break;                                      \
    case Div:                                                         \
        u = (U);                                                      \
        acc = u == 0 ? 0 : acc / u;                                   \
        break;                                                        \
    case Greater: acc = acc - (U); break;                             \
    case Smaller: acc = (U) - acc; break;

double VNTermProgram::run(double acc, double x) const
{
    // Fused steps in a loop without calls, so that the accumulator stays in
    // a register; the first step that needs more goes on in runFrom.
    const Step* steps = m_steps.data();
    for (int i = 0;; ++i) {
        const Step& s = steps[i];
        VNAdvancedTerm* n = s.node;
        double u;
        switch (s.kind) {
            VN_FUSED_STEPS(ConstSet, ConstAdd, ConstSub, ConstMul, ConstDiv, ConstGreater, ConstSmaller,
                           n->m_coefficient)
            VN_FUSED_STEPS(XSet, XAdd, XSub, XMul, XDiv, XGreater, XSmaller, n->m_coefficient * x)
            VN_FUSED_STEPS(ValueSet, ValueAdd, ValueSub, ValueMul, ValueDiv, ValueGreater, ValueSmaller,
                           n->m_coefficient * VNValue::loadValue(s.value))
        case End:
            return acc;
        default:
            return runFrom(i, acc, x);
        }
        // The node keeps the accumulator it passes on.
        n->m_accumulator = acc;
        if (s.last)
            return acc;
    }
}

#undef VN_FUSED_STEPS

double VNTermProgram::runFrom(int i, double acc, double x) const
{
    const Step* steps = m_steps.data();
    for (;;) {
        const Step& s = steps[i];
        VNAdvancedTerm* n = s.node;
        switch (s.kind) {
        case ConstSet:
        case ConstAdd:
        case ConstSub:
        case ConstMul:
        case ConstDiv:
        case ConstGreater:
        case ConstSmaller:
            acc = combine(s.kind - ConstSet, acc, n->m_coefficient);
            break;
        case XSet:
        case XAdd:
        case XSub:
        case XMul:
        case XDiv:
        case XGreater:
        case XSmaller:
            acc = combine(s.kind - XSet, acc, unitTerm(n, x));
            break;
        case ValueSet:
        case ValueAdd:
        case ValueSub:
        case ValueMul:
        case ValueDiv:
        case ValueGreater:
        case ValueSmaller:
            acc = combine(s.kind - ValueSet, acc, unitTerm(n, VNValue::loadValue(s.value)));
            break;
        case SubBegin:
            // The sub-chain starts from the same accumulator.
            n->m_accumulator = acc;
            ++i;
            continue;
        case Node:
        case SubEnd: {
            // SubEnd finishes its node with the sub-chain's value.
            double v = acc;
            if (s.kind == Node) {
                n->m_accumulator = acc;
                v = readOperand(s, acc, x);
            }
            if (finish(s, v, x, acc)) {
                ++i;
                continue;
            }
            // A "delay" or "wait" without a value ends its chain: no value.
            acc = VNNaN;
            if (s.exit < 0)
                return acc;
            i = s.exit;
            continue;
        }
        case Rest:
            acc = n->value(acc, x);
            if (s.exit < 0)
                return acc;
            i = s.exit;
            continue;
        case End:
            return acc;
        }
        n->m_accumulator = acc;
        if (s.last)
            return acc;
        ++i;
    }
}

// ---- Evaluation of a node through its chain's compiled form -------------------------------------

// Compiling is rare (a tree's first evaluation, a change of shape
// somewhere); one lock keeps two threads from replacing one form at once.
static std::mutex s_compileMutex;

VNTermProgram* VNAdvancedTerm::compileProgram()
{
    std::lock_guard<std::mutex> lock(s_compileMutex);
    VNTermProgram* program = m_program.load(std::memory_order_acquire);
    auto fresh = std::make_unique<VNTermProgram>(this);
    if (program && program->sameSteps(*fresh)) {
        program->m_generation.store(fresh->m_generation.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return program;
    }
    // The replaced form stays with the new one: a run further up the stack
    // or in another thread may still be using it.
    fresh->m_previous.reset(program);
    program = fresh.release();
    m_program.store(program, std::memory_order_release);
    return program;
}

double VNAdvancedTerm::value(double acc, double x)
{
    VNTermProgram* program = m_program.load(std::memory_order_acquire);
    if (Q_UNLIKELY(!program || program->m_generation.load(std::memory_order_relaxed) != equationShapeGeneration()))
        program = compileProgram();
    return program->m_runner(program, acc, x);
}

} // namespace VNModel
