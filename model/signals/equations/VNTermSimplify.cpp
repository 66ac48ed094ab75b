// Simplification and solving of equation chains: cleanup (in place),
// substitution of a number for a value, expansion of products over sums,
// balancing an equation for one value, and the derivative series of a chain
// and of its inverse function.
//
// Every rewriting keeps the value of the chain as the evaluator computes it
// (strictly left to right). Rules that would change it for some node are not
// applied to that node:
// - a node whose sub-chain starts with an operator other than replace reads
//   the accumulator handed to it, so it is not moved to another place;
// - a node with "pow" keeps its coefficient, which is the function's base;
// - nodes with side effects (assignments, delays, user input, records,
//   conditionals) are never merged, evaluated or dropped.
#include "VNAdvancedTerm.h"
#include "VNBasicTerm.h"

#include "VNConstants.h"
#include "VNFunctions.h"
#include "VNProfile.h"
#include "VNValue.h"

#include <cmath>

namespace VNModel {

namespace {

// Upper bound of rule applications on one node (each application removes a
// node or changes an operator once, so this is never reached in practice).
const int MaxPasses = 100000;

int level(Operation_t op)
{
    return (op >= 0 && op < 17) ? VNBasicTerm::ms_operatorLevel[op] : 0;
}

// Functions that a number can be put through (no state, no side effect).
bool isFoldable(Function_t fn)
{
    switch (fn) {
    case FN_NONE:
    case FN_ABS:
    case FN_LOG:
    case FN_LN:
    case FN_EXP:
    case FN_POW:
    case FN_SIN:
    case FN_COS:
    case FN_TAN:
    case FN_ASIN:
    case FN_ACOS:
    case FN_ATAN:
    case FN_TRIANG:
        return true;
    default:
        return false;
    }
}

// Functions whose nodes do something besides giving a value.
bool hasSideEffects(const VNBasicTerm* n)
{
    if (n->m_parameters)
        return true;
    switch (n->m_function) {
    case FN_DELAY:
    case FN_WAIT:
    case FN_USER:
    case FN_DISPLAY:
    case FN_ASSIGN:
    case FN_RESET:
    case FN_ACTIVATE:
    case FN_DEACTIVATE:
    case FN_RECORD:
    case FN_IF:
    case FN_WHEN:
    case FN_WHILE:
        return true;
    default:
        return false;
    }
}

// A constant: exponent 0, neither source nor sub-term, and nothing else that
// would run when it is evaluated.
bool isConstant(const VNBasicTerm* n)
{
    return n->m_exponent == 0 && !n->m_source && !n->m_subTerm && n->m_function == FN_NONE &&
           !n->m_parameters && n->m_polynomial.empty();
}

bool startsFresh(Operation_t op)
{
    return op == OP_REPLACE || op == OP_REQUEST;
}

// Whether the node's value does not depend on the accumulator handed to it.
bool accFree(const VNBasicTerm* n)
{
    for (const VNBasicTerm* s = n->m_subTerm; s; s = s->m_subTerm)
        if (!startsFresh(s->m_operation))
            return false;
    return true;
}

// Whether the node's value can be scaled by changing its coefficient.
bool scalable(const VNBasicTerm* n)
{
    return n->m_function != FN_POW && n->m_function != FN_POLY;
}

// Multiplies the node's value by f.
void scale(VNBasicTerm* n, double f)
{
    n->m_coefficient *= f;
    if (n->m_function == FN_NONE)
        for (double& p : n->m_polynomial)
            p *= f;
}

// Two chains alike node by node (operators, functions, coefficients,
// exponents, sources, polynomials, sub-trees).
bool sameChain(const VNBasicTerm* a, const VNBasicTerm* b);

bool sameNode(const VNBasicTerm* a, const VNBasicTerm* b)
{
    if (a->m_operation != b->m_operation || a->m_function != b->m_function ||
        a->m_coefficient != b->m_coefficient || a->m_exponent != b->m_exponent ||
        a->m_source.data() != b->m_source.data() || a->m_polynomial != b->m_polynomial ||
        a->m_window != b->m_window)
        return false;
    if ((a->m_unresolvedName != nullptr) != (b->m_unresolvedName != nullptr))
        return false;
    if (a->m_unresolvedName && *a->m_unresolvedName != *b->m_unresolvedName)
        return false;
    if (!sameChain(a->m_subTerm, b->m_subTerm) || !sameChain(a->m_shiftTerm, b->m_shiftTerm))
        return false;
    if ((a->m_parameters != nullptr) != (b->m_parameters != nullptr))
        return false;
    if (a->m_parameters) {
        if (a->m_parameters->size() != b->m_parameters->size())
            return false;
        for (int i = 0; i < a->m_parameters->size(); ++i)
            if (!sameChain(a->m_parameters->at(i), b->m_parameters->at(i)))
                return false;
    }
    return true;
}

bool sameChain(const VNBasicTerm* a, const VNBasicTerm* b)
{
    for (; a && b; a = a->m_next, b = b->m_next)
        if (!sameNode(a, b))
            return false;
    return !a && !b;
}

void freeOwned(VNBasicTerm* n)
{
    delete n->m_subTerm;
    n->m_subTerm = nullptr;
    delete n->m_shiftTerm;
    n->m_shiftTerm = nullptr;
    if (n->m_parameters) {
        qDeleteAll(*n->m_parameters);
        delete n->m_parameters;
        n->m_parameters = nullptr;
    }
    delete n->m_unresolvedName;
    n->m_unresolvedName = nullptr;
    if (n->m_profile) {
        VNProfile::release(n->m_profile);
        n->m_profile = nullptr;
    }
}

// Turns the node into the constant c; it keeps its operator and its next node.
void makeConstant(VNBasicTerm* n, double c)
{
    freeOwned(n);
    n->setFunction(FN_NONE);
    n->m_polynomial.clear();
    n->m_filterState.clear();
    n->m_window = 0;
    n->setPower(0);
    n->m_coefficient = c;
}

// dst takes everything of src but its next node and owner; src is left empty.
void takeContent(VNBasicTerm* dst, VNBasicTerm* src)
{
    freeOwned(dst);
    VNBasicTerm::moveContent(dst, src);
}

// Unlinks the node after n and deletes it.
void removeNext(VNBasicTerm* n)
{
    VNBasicTerm* gone = n->m_next;
    n->m_next = gone->m_next;
    gone->m_next = nullptr;
    delete gone;
}

// The node's value for the operand given: its function, then its power step.
double nodeValueAt(VNBasicTerm* n, double operand)
{
    auto* advanced = dynamic_cast<VNAdvancedTerm*>(n);
    if (!advanced)
        return n->m_coefficient * operand;
    double v = operand;
    if (n->m_function != FN_NONE)
        if (FunctionHandler_t handler = VNFunctions::handler(n->m_function))
            v = handler(advanced, v, 0);
    return advanced->polynomialFunc(v);
}

VNBasicTerm* copyOf(VNBasicTerm* node)
{
    VNBasicTerm* n = node->newNode();
    n->copy(node, false);
    return n;
}

VNBasicTerm* copyChain(VNBasicTerm* head)
{
    VNBasicTerm* n = head->newNode();
    n->copy(head, true);
    return n;
}

VNBasicTerm* constant(const VNBasicTerm* like, double c, Operation_t op)
{
    VNBasicTerm* n = like->newNode();
    n->m_coefficient = c;
    n->setArithm(op);
    return n;
}

// A node c·(chain)^e combined with op; chain is taken over.
VNBasicTerm* group(VNBasicTerm* chain, Operation_t op, double c = 1, double e = 1)
{
    VNBasicTerm* g = chain->newNode();
    g->m_coefficient = c;
    g->setPower(e);
    g->m_subTerm = chain;
    g->setArithm(op);
    return g;
}

// A plain group: a sub-term with exponent 1 and nothing around it but a coefficient.
bool isGroup(const VNBasicTerm* n)
{
    return n->m_subTerm && n->m_exponent == 1 && n->m_function == FN_NONE && !n->m_parameters &&
           n->m_polynomial.empty() && !n->m_shiftTerm;
}

// ---- The rules of cleanup ------------------------------------------------------------------------------

// Rule 1: a sub-term folded into the node, spliced into the chain, or put
// through the node's function. True when the node changed.
bool foldSubTerm(VNBasicTerm* t)
{
    VNBasicTerm* s = t->m_subTerm;
    if (!s || s->m_parameters || t->m_shiftTerm)
        return false;
    const double tc = t->m_coefficient;
    const double p = t->m_exponent;

    // a. A single node: t·(s·u^e)^p = t·s^p·u^(e·p), for a whole p (with a
    // fractional one (u^2)^0.5 is |u|, not u) and, unless p is 1, a whole e
    // (u^0.5 of a negative u counts 0, and so does its square).
    if (!s->m_next && t->m_function == FN_NONE && t->m_polynomial.empty() && !t->m_parameters &&
        t->m_power >= 0 && (p == 1 || s->m_power >= 0) && startsFresh(s->m_operation) && !hasSideEffects(s)) {
        const bool polynomial = s->m_function == FN_NONE && !s->m_polynomial.empty();
        // The coefficient of "pow" is its base and "poly" reads its own: kept as they are.
        const bool powBase = (s->m_function == FN_POW || s->m_function == FN_POLY) && !(tc == 1 && p == 1);
        if (!(polynomial && p != 1) && !powBase) {
            const double coefficient = tc * std::pow(s->m_coefficient, p);
            const double exponent = s->m_exponent * p;
            const Operation_t op = t->m_operation;
            t->m_subTerm = nullptr;
            takeContent(t, s);
            delete s;
            t->setArithm(op);
            if (polynomial)
                for (double& q : t->m_polynomial)
                    q *= tc;
            const QPointer<QObject> source = t->m_source;
            t->setPower(exponent);
            if (exponent != 0)
                t->m_source = source;
            t->m_coefficient = coefficient;
            return true;
        }
    }

    // b. (s1 op s2 ...) at the head of what follows: the sub-chain joins the chain.
    if (t->m_operation == OP_REPLACE && tc == 1 && p == 1 && t->m_next && s->m_next &&
        s->m_next->m_operation == t->m_next->m_operation && t->m_function == FN_NONE &&
        t->m_polynomial.empty() && !t->m_parameters && !hasSideEffects(s)) {
        VNBasicTerm* rest = t->m_next;
        VNBasicTerm* inner = s->m_next;
        s->m_next = nullptr;
        t->m_subTerm = nullptr;
        takeContent(t, s);
        delete s;
        t->m_next = inner;
        inner->attach(rest);
        return true;
    }

    // c. The function of a constant: t·f(s)^p.
    if (!s->m_next && isConstant(s) && startsFresh(s->m_operation) && t->m_function != FN_NONE &&
        isFoldable(t->m_function) && !t->m_parameters) {
        const double value = nodeValueAt(t, s->m_coefficient);
        makeConstant(t, value);
        return true;
    }
    return false;
}

// Whether the like terms t and c may be merged by isEquivalent without
// changing the chain's value.
bool mergeable(VNBasicTerm* t, VNBasicTerm* c)
{
    for (VNBasicTerm* n : {t, c}) {
        if (!isFoldable(n->m_function) || n->m_function == FN_POW || n->m_parameters ||
            !n->m_polynomial.empty() || !n->m_filterState.empty() || !accFree(n))
            return false;
        // A divisor 0 is a constant 0 by the evaluator's rule, not a power.
        if (n->m_operation == OP_DIV && (n->m_coefficient == 0 || !std::isfinite(n->m_coefficient)))
            return false;
    }
    return sameChain(t->m_subTerm, c->m_subTerm) && sameChain(t->m_shiftTerm, c->m_shiftTerm);
}

// Rule 2: a like term among the following nodes of the same level is merged
// into t. Only where the order of evaluation allows it: t starts the chain
// or has the same level as the nodes it merges with.
bool likeTerms(VNBasicTerm* t)
{
    if (!t->m_next)
        return false;
    const int lv = level(t->m_next->m_operation);
    if (lv != 2 && lv != 3)
        return false;
    if (t->m_operation != OP_REPLACE && level(t->m_operation) != lv)
        return false;
    VNBasicTerm* previous = t;
    for (VNBasicTerm* c = t->m_next; c && level(c->m_operation) == lv; previous = c, c = c->m_next) {
        // The nodes between t and c receive other accumulators once c is
        // merged into t: none of them may read its accumulator.
        if (previous != t && !accFree(previous))
            break;
        if (!mergeable(t, c) || !t->isEquivalent(c, false))
            continue;
        // Exponents add up only when whole: u^0.5 of a negative u counts 0.
        if (lv == 3 && (t->m_power < 0 || c->m_power < 0))
            continue;
        // isEquivalent turns "/" into "*" by negating the exponent only; the
        // coefficient is inverted here first so that the value stays.
        for (VNBasicTerm* n : {t, c}) {
            if (n->m_operation == OP_DIV) {
                n->setArithm(OP_MULT);
                n->m_coefficient = 1 / n->m_coefficient;
                const QPointer<QObject> source = n->m_source;
                n->setPower(-n->m_exponent);
                n->m_source = source;
            }
        }
        VNBasicTerm* after = c->m_next;
        t->isEquivalent(c, true);
        // Merged: c was unlinked (and deleted).
        if (previous->m_next == after)
            return true;
    }
    return false;
}

// Rule 3: constant factors and divisors after t are folded into it.
bool constantFactors(VNBasicTerm* t)
{
    bool changed = false;
    while (VNBasicTerm* n = t->m_next) {
        if (n->m_operation != OP_MULT && n->m_operation != OP_DIV)
            break;
        if (isConstant(n) && n->m_coefficient == 1) {
            // A factor 1 is neutral whatever came before it.
            removeNext(t);
            changed = true;
            continue;
        }
        const Operation_t op = t->m_operation;
        if (op != OP_REPLACE && op != OP_MULT && op != OP_DIV)
            break;
        if (op == OP_REPLACE && isConstant(t) && t->m_coefficient == 0 && !hasSideEffects(n)) {
            // 0 times or divided by anything stays 0. (After "*" or "/" the 0
            // may be a NaN accumulator, which a divisor 0 would clear.)
            removeNext(t);
            changed = true;
            continue;
        }
        if (isConstant(n)) {
            // t's value is multiplied by f.
            const double k = n->m_coefficient;
            const bool multiplies = (n->m_operation == OP_MULT) == (op != OP_DIV);
            // A divisor 0 gives 0 by the evaluator's rule, and an infinite
            // factor does not scale: both stay as they are.
            if (!scalable(t) || (k == 0 && (!multiplies || n->m_operation == OP_DIV)) || !std::isfinite(k))
                break;
            scale(t, multiplies ? k : 1 / k);
            removeNext(t);
            changed = true;
        } else if (isConstant(t) && std::isfinite(t->m_coefficient) && n->m_operation == OP_MULT &&
                   op != OP_DIV && scalable(n) && accFree(n) && !hasSideEffects(n)) {
            const double c = t->m_coefficient;
            t->m_next = n->m_next;
            n->m_next = nullptr;
            takeContent(t, n);
            delete n;
            t->setArithm(op);
            scale(t, c);
            changed = true;
        } else {
            break;
        }
    }
    return changed;
}

// Rule 4: a node with coefficient 0 is the constant 0.
bool zeroCoefficient(VNBasicTerm* t)
{
    if (t->m_coefficient != 0 || isConstant(t) || t->m_function == FN_POW || hasSideEffects(t))
        return false;
    if (t->m_function == FN_NONE)
        for (double p : t->m_polynomial)
            if (p != 0)
                return false;
    makeConstant(t, 0);
    return true;
}

// Rule 5: terms 0 after t are dropped; a leading 0 takes the next term.
bool zeroTerms(VNBasicTerm* t)
{
    bool changed = false;
    while (t->m_next && (t->m_next->m_operation == OP_ADD || t->m_next->m_operation == OP_SUB) &&
           isConstant(t->m_next) && t->m_next->m_coefficient == 0) {
        removeNext(t);
        changed = true;
    }
    VNBasicTerm* n = t->m_next;
    if (!n || (n->m_operation != OP_ADD && n->m_operation != OP_SUB))
        return changed;
    const Operation_t op = t->m_operation;
    if (!isConstant(t) || t->m_coefficient != 0 || (op != OP_REPLACE && op != OP_ADD && op != OP_SUB))
        return changed;
    if (!accFree(n) || hasSideEffects(n))
        return changed;
    const bool negate = n->m_operation == OP_SUB;
    if (negate && !scalable(n)) {
        // Only "acc ± 0 - n" can keep n's "-" as it is.
        if (op == OP_REPLACE)
            return changed;
        t->m_next = n->m_next;
        n->m_next = nullptr;
        takeContent(t, n);
        delete n;
        return true;
    }
    t->m_next = n->m_next;
    n->m_next = nullptr;
    takeContent(t, n);
    delete n;
    if (negate)
        scale(t, -1);
    t->setArithm(op == OP_REPLACE ? OP_REPLACE : OP_ADD);
    return true;
}

bool simplifyChain(VNBasicTerm* head);

// Rule 6: the node's sub-term and parameter chains.
bool cleanupInner(VNBasicTerm* t)
{
    bool changed = false;
    if (t->m_subTerm)
        changed = simplifyChain(t->m_subTerm);
    if (t->m_parameters)
        for (VNBasicTerm* p : *t->m_parameters)
            changed = simplifyChain(p) || changed;
    return changed;
}

// The rules on one node until none applies; true when any did.
bool simplifyNode(VNBasicTerm* t)
{
    bool any = false;
    for (int pass = 0; pass < MaxPasses; ++pass) {
        if (foldSubTerm(t)) {
            any = true;
            continue;
        }
        bool changed = likeTerms(t);
        changed = constantFactors(t) || changed;
        changed = zeroCoefficient(t) || changed;
        changed = zeroTerms(t) || changed;
        changed = cleanupInner(t) || changed;
        // A sub-term simplified to one node can now be folded.
        changed = foldSubTerm(t) || changed;
        if (!changed)
            break;
        any = true;
    }
    return any;
}

// Walks the chain until a whole walk changes nothing: a node simplified
// late in the chain can open a rule to a node before it.
bool simplifyChain(VNBasicTerm* head)
{
    bool any = false;
    for (int round = 0; round < MaxPasses; ++round) {
        bool changed = false;
        for (VNBasicTerm* t = head; t; t = t->m_next)
            changed = simplifyNode(t) || changed;
        if (!changed)
            break;
        any = true;
    }
    return any;
}

} // namespace

// ---- cleanup ------------------------------------------------------------------------------------------------

void VNBasicTerm::cleanup()
{
    simplifyChain(this);
}

void VNBasicTerm::cleanup(VNValue* v, double x)
{
    if (v) {
        QObject* target = v;
        for (VNBasicTerm* t = this; t; t = t->m_next) {
            if (t->m_subTerm)
                t->m_subTerm->cleanup(v, x);
            if (t->m_source.data() == target) {
                // c·x^p, or the whole polynomial at x.
                double value = t->m_coefficient * std::pow(x, t->m_exponent);
                if (!t->m_polynomial.empty()) {
                    double xi = 1;
                    value = t->m_coefficient * std::pow(x, t->m_power);
                    for (double p : t->m_polynomial) {
                        value += p * xi;
                        xi *= x;
                    }
                }
                t->m_polynomial.clear();
                t->setPower(0);
                t->m_coefficient = value;
            }
        }
    }
    cleanup();
}

void VNAdvancedTerm::cleanup(VNValue* v, double x)
{
    if (v) {
        QObject* target = v;
        for (VNBasicTerm* t = this; t; t = t->m_next) {
            if (t->m_parameters)
                for (VNBasicTerm* p : *t->m_parameters)
                    p->cleanup(v, x);
            if (VNBasicTerm* s = t->m_subTerm) {
                s->cleanup(v, x);
                if (!s->m_next && isConstant(s) && startsFresh(s->m_operation) && isFoldable(t->m_function) &&
                    (t->m_function != FN_NONE || t->m_polynomial.empty()) && !t->m_parameters) {
                    const double value = nodeValueAt(t, s->m_coefficient);
                    makeConstant(t, value);
                }
            } else if (t->m_source.data() == target && isFoldable(t->m_function) && !t->m_parameters) {
                const double value = nodeValueAt(t, x);
                makeConstant(t, value);
            }
        }
    }
    cleanup();
}

// ---- distribute ------------------------------------------------------------------------------------------

VNBasicTerm* VNBasicTerm::distribute(VNBasicTerm* start)
{
    VNBasicTerm* head = this;
    for (VNBasicTerm* n = head; n; n = n->m_next)
        if (isGroup(n))
            n->m_subTerm = n->m_subTerm->distribute(nullptr);

    // A factor that is copied must give the same value wherever it stands.
    auto distributable = [](VNBasicTerm* f) {
        return accFree(f) && !hasSideEffects(f) && f->m_function != FN_RAND;
    };

    bool followed = false;
    VNBasicTerm* before = (start && head->contains(start)) ? start : head;
    while (VNBasicTerm* f = before->m_next) {
        if (level(f->m_operation) != 3 || !distributable(f) || !startsFresh(head->m_operation)) {
            before = f;
            continue;
        }
        // The run before f: a leading product (everything up to the last
        // "*" or "/" node) followed by terms joined with "+" or "-".
        VNBasicTerm* segmentEnd = head;
        for (VNBasicTerm* n = head->m_next; n != f; n = n->m_next)
            if (level(n->m_operation) == 3)
                segmentEnd = n;
        bool sum = segmentEnd->m_next != f;
        // Every term gets a new accumulator before it: it must not read it.
        for (VNBasicTerm* n = segmentEnd->m_next; sum && n != f; n = n->m_next)
            if ((n->m_operation != OP_ADD && n->m_operation != OP_SUB) || !accFree(n))
                sum = false;
        if (!sum) {
            before = f;
            continue;
        }

        // f leaves the chain; a copy of it goes to every term.
        before->m_next = f->m_next;
        f->m_next = nullptr;
        VNBasicTerm* after = before->m_next;

        // The terms after the leading product.
        VNBasicTerm* previous = segmentEnd;
        VNBasicTerm* n = segmentEnd->m_next;
        while (n != after) {
            VNBasicTerm* next = n->m_next;
            if (isGroup(n)) {
                n->m_subTerm->attach(copyOf(f));
                n->m_subTerm = n->m_subTerm->distribute(nullptr);
                previous = n;
            } else {
                n->m_next = copyOf(f);
                VNBasicTerm* g = n->encase();
                g->m_next = next;
                previous->m_next = g;
                previous = g;
            }
            n = next;
        }

        // The leading product.
        if (segmentEnd == head && isGroup(head)) {
            head->m_subTerm->attach(copyOf(f));
            head->m_subTerm = head->m_subTerm->distribute(nullptr);
        } else {
            VNBasicTerm* rest = segmentEnd->m_next;
            segmentEnd->m_next = copyOf(f);
            VNBasicTerm* g = head->encase();
            g->m_next = rest;
            head = g;
        }
        delete f;
        if (after)
            followed = true;
        // The scan goes on after f's place.
        before = head;
        while (before->m_next && before->m_next != after)
            before = before->m_next;
        if (!before->m_next)
            break;
    }
    if (followed)
        head->cleanup();
    return head;
}

// ---- balance ------------------------------------------------------------------------------------------------

namespace {

// The last node of the leading product of a chain (the head, or the last "*"
// or "/" node before the first "+" or "-"), when the rest of the chain is
// terms joined by "+" or "-"; null for any other shape.
VNBasicTerm* leadingProduct(VNBasicTerm* head)
{
    VNBasicTerm* end = head;
    VNBasicTerm* n = head->m_next;
    while (n && level(n->m_operation) == 3) {
        end = n;
        n = n->m_next;
    }
    for (; n; n = n->m_next)
        if (n->m_operation != OP_ADD && n->m_operation != OP_SUB)
            return nullptr;
    return end;
}

bool productReads(VNBasicTerm* head, VNBasicTerm* end, VNValue* v)
{
    for (VNBasicTerm* n = head;; n = n->m_next) {
        if (n->contains(v, false))
            return true;
        if (n == end)
            return false;
    }
}

// Detaches the leading product head..end as one node combined with op and
// makes the first term after it the head of the chain (negated when it was
// subtracted). Null, changing nothing, when that term cannot be negated.
VNBasicTerm* detachProduct(VNBasicTerm*& head, VNBasicTerm* end, Operation_t op)
{
    VNBasicTerm* first = end->m_next;
    if (!first)
        return nullptr;
    if (first->m_operation == OP_SUB && !scalable(first))
        return nullptr;
    if (!accFree(first))
        return nullptr;
    end->m_next = nullptr;
    VNBasicTerm* product = head;
    if (product->m_next)
        product = product->encase();
    product->setArithm(op);
    if (first->m_operation == OP_SUB)
        scale(first, -1);
    first->setArithm(OP_REPLACE);
    head = first;
    return product;
}

// Appends piece at the end of chain; returns the node it was attached after.
VNBasicTerm* attachAtEnd(VNBasicTerm* chain, VNBasicTerm* piece)
{
    VNBasicTerm* last = chain->getLastAction(nullptr);
    last->m_next = piece;
    return last;
}

} // namespace

VNBasicTerm* VNBasicTerm::balance(VNBasicTerm*& left, VNBasicTerm*& right, VNValue* v)
{
    if (!left || !right || !v)
        return nullptr;
    VNBasicTerm* attachedAfter = nullptr;

    left = left->distribute(nullptr);
    left->cleanup();
    right = right->distribute(nullptr);
    right->cleanup();

    // Divisions inside the groups of the left side are multiplied across:
    // both sides are multiplied by each divisor that does not read v.
    QList<VNBasicTerm*> divisors;
    for (VNBasicTerm* n = left; n; n = n->m_next)
        if (isGroup(n))
            for (VNBasicTerm* d = n->m_subTerm->m_next; d; d = d->m_next)
                if (d->m_operation == OP_DIV && !d->contains(v, true) && accFree(d) && !hasSideEffects(d))
                    divisors.append(copyOf(d));
    for (VNBasicTerm* d : divisors) {
        d->setArithm(OP_MULT);
        if (!left->m_next && isGroup(left))
            left->m_subTerm->attach(copyOf(d));
        else
            left->attach(copyOf(d));
        attachedAfter = attachAtEnd(right, d);
        left = left->distribute(nullptr);
        left->cleanup();
    }
    right = right->distribute(nullptr);
    right->cleanup();

    // Terms with v go left, then terms without v go right, each with the
    // reverse operator (appended at the end, where it applies to the whole side).
    if (VNBasicTerm* rightEnd = leadingProduct(right)) {
        for (VNBasicTerm* n = rightEnd; n->m_next;) {
            VNBasicTerm* term = n->m_next;
            if (!term->contains(v, false) || !accFree(term)) {
                n = term;
                continue;
            }
            n->m_next = term->m_next;
            term->m_next = nullptr;
            term->reverseArithm();
            attachedAfter = attachAtEnd(left, term);
        }
        if (productReads(right, rightEnd, v)) {
            VNBasicTerm* head = right;
            VNBasicTerm* product = detachProduct(head, rightEnd, OP_SUB);
            if (!product && !rightEnd->m_next && startsFresh(right->m_operation)) {
                // The right side is one product: all of it goes left, 0 stays.
                product = right;
                if (product->m_next)
                    product = product->encase();
                product->setArithm(OP_SUB);
                head = constant(left, 0, OP_REPLACE);
            }
            if (product) {
                right = head;
                attachedAfter = attachAtEnd(left, product);
            }
        }
    }
    left->cleanup();

    if (VNBasicTerm* end = leadingProduct(left)) {
        for (VNBasicTerm* n = end; n->m_next;) {
            VNBasicTerm* term = n->m_next;
            if (term->contains(v, false) || !accFree(term)) {
                n = term;
                continue;
            }
            n->m_next = term->m_next;
            term->m_next = nullptr;
            term->reverseArithm();
            attachedAfter = attachAtEnd(right, term);
        }
        if (!productReads(left, end, v)) {
            VNBasicTerm* head = left;
            if (VNBasicTerm* product = detachProduct(head, end, OP_SUB)) {
                left = head;
                attachedAfter = attachAtEnd(right, product);
            }
        }
    }
    left->cleanup();

    // One product left: its factors without v, its constant term and its
    // coefficient go right; a group around all of it is opened.
    for (int pass = 0; pass < MaxPasses; ++pass) {
        VNBasicTerm* end = leadingProduct(left);
        if (!end || end->m_next)
            break;
        for (VNBasicTerm* n = left; n->m_next;) {
            VNBasicTerm* factor = n->m_next;
            if (factor->contains(v, false) || !accFree(factor) || hasSideEffects(factor)) {
                n = factor;
                continue;
            }
            n->m_next = factor->m_next;
            factor->m_next = nullptr;
            factor->reverseArithm();
            attachedAfter = attachAtEnd(right, factor);
        }
        if (!left->contains(v, false) && left->m_next && left->m_next->m_operation == OP_MULT &&
            accFree(left->m_next)) {
            // h·t = r: t = r / h.
            VNBasicTerm* h = left;
            left = h->m_next;
            h->m_next = nullptr;
            left->setArithm(OP_REPLACE);
            h->setArithm(OP_DIV);
            attachedAfter = attachAtEnd(right, h);
            continue;
        }
        if (left->m_next || left->m_function != FN_NONE || left->m_parameters || left->m_shiftTerm ||
            !left->contains(v, false))
            break;
        if (left->m_power == 1 && left->m_polynomial.size() == 1) {
            const double p0 = left->m_polynomial[0];
            left->m_polynomial.clear();
            if (p0 != 0)
                attachedAfter = attachAtEnd(right, constant(left, p0, OP_SUB));
        }
        if (!left->m_polynomial.empty())
            break;
        const double c = left->m_coefficient;
        if (c != 1 && c != 0 && std::isfinite(c)) {
            attachedAfter = attachAtEnd(right, constant(left, c, OP_DIV));
            left->m_coefficient = 1;
        }
        if (isGroup(left) && left->m_coefficient == 1 && startsFresh(left->m_subTerm->m_operation)) {
            VNBasicTerm* inner = left->m_subTerm;
            left->m_subTerm = nullptr;
            delete left;
            left = inner;
            left->setArithm(OP_REPLACE);
            continue;
        }
        break;
    }
    right->cleanup();
    return attachedAfter;
}

// ---- Derivative series ------------------------------------------------------------------------------------

QList<VNBasicTerm*> VNBasicTerm::getDerivatives(VNValue* v, int n)
{
    QList<VNBasicTerm*> list;
    VNBasicTerm* previous = this;
    for (int i = 0; i < n; ++i) {
        VNBasicTerm* d = previous->derivate(v, nullptr, nullptr);
        if (!d)
            d = constant(this, 0, OP_REPLACE);
        d->cleanup();
        list.append(d);
        previous = d;
    }
    return list;
}

namespace {

double factorial(int k)
{
    double f = 1;
    for (int i = 2; i <= k; ++i)
        f *= i;
    return f;
}

// c·(copy of chain)^e combined with op.
VNBasicTerm* groupCopy(VNBasicTerm* chain, Operation_t op, double c = 1, double e = 1)
{
    return group(copyChain(chain), op, c, e);
}

// Appends term to sum (term combined with "+"); returns the sum.
VNBasicTerm* addTerm(VNBasicTerm* sum, VNBasicTerm* term)
{
    if (!sum) {
        term->setArithm(OP_REPLACE);
        return term;
    }
    term->setArithm(OP_ADD);
    sum->attach(term);
    return sum;
}

// weight · (a) · (b), as one group combined with replace.
VNBasicTerm* product(const VNBasicTerm* like, double weight, VNBasicTerm* a, VNBasicTerm* b)
{
    VNBasicTerm* chain = constant(like, weight, OP_REPLACE);
    chain->m_next = groupCopy(a, OP_MULT);
    chain->m_next->m_next = groupCopy(b, OP_MULT);
    return group(chain, OP_REPLACE);
}

} // namespace

QList<QList<VNBasicTerm*>> VNBasicTerm::getInverseCoefficients(VNValue* v, double x, int n)
{
    QList<QList<VNBasicTerm*>> rows;
    const QList<VNBasicTerm*> d = getDerivatives(v, n + 1);
    if (!std::isnan(x))
        for (VNBasicTerm* t : d)
            t->cleanup(v, x);
    rows.append(d);
    if (n < 1 || d.size() < n + 1)
        return rows;

    // With c_k = f^(k+1) / (k+1)!, f(v + h) - f(v) = h·(c_0 + c_1·h + ...).
    // Row e holds the coefficients of h^e, h^(e+1), ... of its e-th power:
    // r_0 = c_0^e, r_j = Σ_{k=1..j} ((e+1)·k - j)·c_k·r_(j-k) / (j·c_0).
    for (int e = 1; e <= n; ++e) {
        QList<VNBasicTerm*> row;
        VNBasicTerm* first = groupCopy(d[0], OP_REPLACE, 1, e);
        first->cleanup();
        row.append(first);
        for (int j = 1; j <= n - e; ++j) {
            VNBasicTerm* sum = nullptr;
            for (int k = 1; k <= j; ++k) {
                const double weight = ((e + 1) * k - j) / factorial(k + 1);
                if (weight == 0)
                    continue;
                sum = addTerm(sum, product(this, weight, d[k], row[j - k]));
            }
            if (!sum)
                sum = constant(this, 0, OP_REPLACE);
            VNBasicTerm* term = group(sum, OP_REPLACE);
            term->m_next = groupCopy(d[0], OP_DIV, j);
            term->cleanup();
            row.append(term);
        }
        rows.append(row);
    }
    return rows;
}

QList<VNBasicTerm*> VNBasicTerm::getInverseDerivatives(VNValue* v, int n)
{
    QList<VNBasicTerm*> result;
    if (n < 1)
        return result;
    QList<QList<VNBasicTerm*>> rows = getInverseCoefficients(v, VNNaN, n);
    const QList<VNBasicTerm*>& d = rows.at(0);

    // The inverse series: h = Σ b_m·w^m for w = f(v + h) - f(v), with
    // b_1 = 1/c_0 and b_m = -Σ_{j<m} b_j·[h^m](w^j) / c_0^m.
    QList<VNBasicTerm*> b;
    if (!d.isEmpty()) {
        VNBasicTerm* b1 = groupCopy(d[0], OP_REPLACE, 1, -1);
        b1->cleanup();
        b.append(b1);
    }
    for (int m = 2; m <= n && rows.size() > m - 1; ++m) {
        VNBasicTerm* sum = nullptr;
        for (int j = 1; j < m; ++j) {
            const QList<VNBasicTerm*>& row = rows.at(j);
            if (m - j >= row.size())
                continue;
            sum = addTerm(sum, product(this, 1, b[j - 1], row[m - j]));
        }
        if (!sum)
            sum = constant(this, 0, OP_REPLACE);
        VNBasicTerm* chain = constant(this, -1, OP_REPLACE);
        chain->m_next = group(sum, OP_MULT);
        chain->m_next->m_next = groupCopy(d[0], OP_MULT, 1, -m);
        VNBasicTerm* bm = group(chain, OP_REPLACE);
        bm->cleanup();
        b.append(bm);
    }

    // f^-1 derivatives: m!·b_m.
    for (int m = 1; m <= b.size(); ++m) {
        VNBasicTerm* g = b[m - 1];
        if (m > 1) {
            g = group(g, OP_REPLACE, factorial(m));
            g->cleanup();
        }
        result.append(g);
    }
    for (const QList<VNBasicTerm*>& row : rows)
        qDeleteAll(row);
    return result;
}

} // namespace VNModel
