// Symbolic derivative and inversion of equation chains.
//
// A chain is evaluated strictly from left to right: node k combines the
// value accumulated by the nodes before it (a) with its own value (u) by its
// operator. The derivative follows the same order: a "+" or "-" node adds or
// subtracts its derivative to the derivative built so far (D); a "*" node
// gives D·u + u'·a and a "/" node (D·u - u'·a) / u², where a is the value of
// the chain before the node, copied from the chain itself. Every result is a
// new tree owned by the caller; the source chain is not changed.
#include "VNBasicTerm.h"

#include "VNAdvancedTerm.h"
#include "VNProfile.h"
#include "VNValue.h"

#include <cmath>
#include <vector>

namespace VNModel {

namespace {

const double Ln10 = 2.302585092994046;

bool isConditional(Function_t fn)
{
    return fn == FN_IF || fn == FN_WHEN || fn == FN_WHILE;
}

// Functions whose shift term is their window, not a sample shift.
bool isWindowed(Function_t fn)
{
    return fn != FN_CUSTOM && VNBasicTerm::ms_functionsWithProfiles.value(fn, false);
}

// A copy of node alone (deep: sub-term, shift, parameters, polynomial).
VNBasicTerm* copyOf(VNBasicTerm* node)
{
    VNBasicTerm* n = node->newNode();
    n->copy(node, false);
    return n;
}

// A constant c combined with op.
VNBasicTerm* constant(const VNBasicTerm* like, double c, Operation_t op)
{
    VNBasicTerm* n = like->newNode();
    n->m_coefficient = c;
    n->setArithm(op);
    return n;
}

// A node (coefficient 1, exponent 1, operator replace) whose operand is
// chain; the chain keeps the operator of its first node.
VNBasicTerm* group(VNBasicTerm* chain)
{
    VNBasicTerm* g = chain->newNode();
    g->m_coefficient = 1;
    g->setPower(1);
    g->m_subTerm = chain;
    return g;
}

// Whether the tree of node (without the nodes after it) reads v through its
// operand: its source, its sub-term or a branch. Shift terms do not count.
bool chainReads(VNBasicTerm* chain, VNValue* v);

bool nodeReads(VNBasicTerm* node, VNValue* v)
{
    if (!v)
        return false;
    if (node->m_source.data() == static_cast<QObject*>(v))
        return true;
    if (node->m_subTerm && chainReads(node->m_subTerm, v))
        return true;
    if (node->m_parameters)
        for (VNBasicTerm* p : *node->m_parameters)
            if (chainReads(p, v))
                return true;
    return false;
}

bool chainReads(VNBasicTerm* chain, VNValue* v)
{
    for (VNBasicTerm* n = chain; n; n = n->m_next)
        if (nodeReads(n, v))
            return true;
    return false;
}

void dropParameters(VNBasicTerm* node)
{
    if (!node->m_parameters)
        return;
    qDeleteAll(*node->m_parameters);
    delete node->m_parameters;
    node->m_parameters = nullptr;
}

// Turns node into the plain operand of its function (the function taken as
// the identity). What only the function used goes with it: the window of a
// windowed function (which would otherwise read as a sample shift), the
// filter arrays of "butterworth" (which would read as a polynomial), the
// sample history, and the further targets of "assign".
void removeFunction(VNBasicTerm* node)
{
    const Function_t fn = node->m_function;
    node->setFunction(FN_NONE);
    if (isWindowed(fn)) {
        delete node->m_shiftTerm;
        node->m_shiftTerm = nullptr;
        node->m_window = 0;
    }
    if (fn == FN_BUTTERWORTH) {
        node->m_polynomial.clear();
        node->m_filterState.clear();
    }
    if (fn == FN_ASSIGN)
        dropParameters(node);
    if (node->m_profile) {
        VNProfile::release(node->m_profile);
        node->m_profile = nullptr;
    }
}

// The node's polynomial c·v^n + p0 + ... + p(n-1)·v^(n-1) differentiated in
// v, in place: n·c·v^(n-1) + p1 + 2·p2·v + ... The sign of the exponent is
// kept (a negative exponent is a polynomial in 1/v).
void differentiatePolynomial(VNBasicTerm* node)
{
    const int n = node->m_power;
    std::vector<double> q;
    for (int i = 1; i < n; ++i) {
        const double pi = size_t(i) < node->m_polynomial.size() ? node->m_polynomial[size_t(i)] : 0.0;
        q.push_back(i * pi);
    }
    node->m_coefficient *= n;
    node->setPower(node->m_exponent < 0 ? -(n - 1) : (n - 1));
    node->m_polynomial = q;
}

// The power rule on a node without function, in place; a polynomial in 1/v
// comes back grouped with its inner factor -v^-2.
VNBasicTerm* powerRule(VNBasicTerm* n)
{
    if (!n->m_polynomial.empty() && n->m_power > 0) {
        const bool inverse = n->m_exponent < 0;
        VNBasicTerm* factor = nullptr;
        if (inverse) {
            // d/dv P(1/v) = P'(1/v) · (-v^-2)
            factor = n->newNode();
            factor->m_coefficient = -1;
            if (n->m_subTerm) {
                factor->m_subTerm = n->newNode();
                factor->m_subTerm->copy(n->m_subTerm, true);
            } else {
                factor->m_source = n->m_source;
                if (n->m_shiftTerm)
                    factor->m_shiftTerm = copyOf(n->m_shiftTerm);
            }
            factor->setPower(-2);
            factor->setArithm(OP_MULT);
        }
        differentiatePolynomial(n);
        if (!factor)
            return n;
        n->m_next = factor;
        return n->encase();
    }
    const double p = n->m_exponent;
    n->m_coefficient *= p;
    n->setPower(p - 1);
    return n;
}

// The operand of node, moved into a new node u·coefficient with exponent 2
// followed by "+ 1": the inner term (±u² + 1) of the arc functions.
VNBasicTerm* squarePlusOne(VNBasicTerm* node, double coefficient)
{
    VNBasicTerm* u = node->newNode();
    u->m_coefficient = coefficient;
    if (node->m_subTerm) {
        u->m_subTerm = node->m_subTerm;
        node->m_subTerm = nullptr;
    } else if (node->m_source) {
        u->m_source = node->m_source;
        u->m_shiftTerm = node->m_shiftTerm;
        node->m_source = nullptr;
        node->m_shiftTerm = nullptr;
    }
    u->setPower(2);
    u->m_next = constant(node, 1, OP_ADD);
    return u;
}

// The square of node's value, to divide by ("/" operator).
VNBasicTerm* squareOf(VNBasicTerm* node)
{
    VNBasicTerm* sq;
    if (node->m_function == FN_NONE && node->m_polynomial.empty()) {
        // (c·u^p)² = c²·u^(2p)
        sq = copyOf(node);
        sq->m_coefficient = node->m_coefficient * node->m_coefficient;
        sq->setPower(2 * node->m_exponent);
    } else {
        VNBasicTerm* inner = copyOf(node);
        inner->setArithm(OP_REPLACE);
        sq = group(inner);
        sq->setPower(2);
    }
    sq->setArithm(OP_DIV);
    return sq;
}

// The value of the chain from head up to (not including) stop, as one node:
// a copy of that part of the chain grouped. previous, when given, stands
// first (the value handed in by the caller of derivate).
VNBasicTerm* valueBefore(VNBasicTerm* head, VNBasicTerm* stop, VNBasicTerm* previous)
{
    VNBasicTerm* chain = previous ? copyOf(previous) : nullptr;
    VNBasicTerm* tail = chain;
    for (VNBasicTerm* n = head; n && n != stop; n = n->m_next) {
        VNBasicTerm* c = copyOf(n);
        if (tail)
            tail->m_next = c;
        else
            chain = c;
        tail = c;
    }
    return chain ? group(chain) : constant(head, 0, OP_REPLACE);
}

// The derivative of node's own value (before its operator is applied) with
// respect to v; null when it is 0. The result is one node carrying node's
// operator.
VNBasicTerm* termDerivative(VNBasicTerm* x, VNValue* v)
{
    if (!nodeReads(x, v) || x->m_exponent == 0)
        return nullptr;

    VNBasicTerm* sub = x->m_subTerm;
    auto subDerivative = [sub, v]() { return sub ? sub->derivate(v, nullptr, nullptr) : nullptr; };

    // A conditional: the same condition with every branch differentiated.
    if (x->m_parameters && isConditional(x->m_function)) {
        VNBasicTerm* n = copyOf(x);
        for (int i = 0; i < n->m_parameters->size(); ++i) {
            VNBasicTerm* branch = x->m_parameters->at(i);
            delete (*n->m_parameters)[i];
            (*n->m_parameters)[i] = branch->derivate(v, nullptr, nullptr);
        }
        return n;
    }

    VNBasicTerm* n = copyOf(x);
    const double p = x->m_exponent;

    if (x->m_function == FN_POW) {
        // derivateFunction keeps the base and the exponent in a group.
        n->derivateFunction();
        return sub ? n->internalDerivative(subDerivative()) : n;
    }

    if (x->m_function == FN_NONE) {
        if (p != 1 || !sub) {
            n = powerRule(n);
            return sub ? n->internalDerivative(subDerivative()) : n;
        }
        // c·(S) (+ p0): c·(S')
        delete n->m_subTerm;
        n->m_subTerm = subDerivative();
        n->m_polynomial.clear();
        return n;
    }

    if (p != 1) {
        // c·f(u)^p: c·p·f(u)^(p-1) · f'(u) · u'
        VNBasicTerm* slope = copyOf(x);
        slope->m_coefficient = 1;
        slope->setPower(1);
        slope->setArithm(OP_MULT);
        n->m_coefficient *= p;
        n->setPower(p - 1);
        if (slope->derivateFunction()) {
            n->m_next = slope;
            n = n->encase();
        } else {
            delete slope;
            removeFunction(n);
        }
        return sub ? n->internalDerivative(subDerivative()) : n;
    }

    if (n->derivateFunction())
        return sub ? n->internalDerivative(subDerivative()) : n;
    // The function counts as the identity: c·u differentiated.
    if (sub) {
        delete n->m_subTerm;
        n->m_subTerm = subDerivative();
        n->m_polynomial.clear();
        return n;
    }
    return powerRule(n);
}

// -(node) written as +(-node): coefficient and polynomial negated.
void flipSubtraction(VNBasicTerm* n)
{
    if (n->m_operation != OP_SUB || !(n->m_coefficient < 0))
        return;
    // The coefficient of "pow" is its base, and a function's arrays are no
    // polynomial: those keep their "-".
    if (n->m_function == FN_POW)
        return;
    if (n->m_function != FN_NONE && !n->m_polynomial.empty())
        return;
    n->m_coefficient = -n->m_coefficient;
    for (double& p : n->m_polynomial)
        p = -p;
    n->setArithm(OP_ADD);
}

// Builds the inverse of the chain at head onto y, the tree computing the
// chain's value; consumes y. Null (everything built deleted) when the chain
// cannot be solved.
VNBasicTerm* invertOnto(VNBasicTerm* head, VNBasicTerm* y)
{
    std::vector<VNBasicTerm*> nodes;
    for (VNBasicTerm* n = head; n; n = n->m_next)
        nodes.push_back(n);

    // y rev(op_k) X_k ... rev(op_1) X_1: the value of the head node.
    VNBasicTerm* chain = y;
    VNBasicTerm* tail = y;
    while (tail->m_next)
        tail = tail->m_next;
    for (size_t i = nodes.size() - 1; i >= 1; --i) {
        VNBasicTerm* c = copyOf(nodes[i]);
        c->reverseArithm();
        tail->m_next = c;
        tail = c;
    }

    VNBasicTerm* last = copyOf(head);
    last->setArithm(OP_REPLACE);
    // p0 + c·u: subtract p0 first.
    if (!last->m_polynomial.empty() && last->m_function == FN_NONE && last->m_power == 1) {
        const double p0 = last->m_polynomial[0];
        tail->m_next = p0 < 0 ? constant(last, -p0, OP_ADD) : constant(last, p0, OP_SUB);
        tail = tail->m_next;
        last->m_polynomial.clear();
    }

    const double c = last->m_coefficient;
    const double b = last->m_exponent;
    if (last->m_shiftTerm || last->m_parameters || !last->m_polynomial.empty() || last->m_unresolvedName ||
        last->m_function != FN_NONE || b == 0 || c == 0 || !std::isfinite(c) || !std::isfinite(b)) {
        delete chain;
        delete last;
        return nullptr;
    }

    // u = ((value - p0) / c)^(1/b)
    VNBasicTerm* solved;
    if (b == 1 || c > 0) {
        solved = group(chain);
        solved->m_coefficient = 1 / c;
        if (b != 1) {
            solved->m_coefficient = std::pow(1 / c, 1 / b);
            solved->setPower(1 / b);
        }
    } else {
        // A negative c: divided inside, where the root of (value / c) is real.
        tail->m_next = constant(last, c, OP_DIV);
        solved = group(chain);
        solved->setPower(1 / b);
    }

    VNBasicTerm* result = solved;
    if (last->m_subTerm)
        result = invertOnto(last->m_subTerm, solved); // deletes solved on failure
    delete last;
    return result;
}

} // namespace

// ---- Derivative -------------------------------------------------------------------------------------

bool VNBasicTerm::derivateFunction()
{
    switch (m_function) {
    case FN_ABS:
    case FN_MAX:
    case FN_MIN:
    case FN_AVG:
    case FN_ROLLAVG:
    case FN_MEDIAN:
    case FN_DIF:
    case FN_SLOPE:
    case FN_STABLE:
    case FN_PERC:
    case FN_ASSIGN:
    case FN_BUTTERWORTH:
        removeFunction(this);
        return false;
    case FN_LOG:
        m_coefficient /= Ln10;
        setFunction(FN_NONE);
        setPower(-1);
        return true;
    case FN_LN:
        setFunction(FN_NONE);
        setPower(-1);
        return true;
    case FN_POW: {
        // c·pow(u)^p is c^(1 + p·(u - 1)), whose derivative in u is itself
        // times p·ln c. The coefficient is the base, so the factor cannot
        // join it: the call moves into a group that carries the factor.
        VNBasicTerm* call = newNode();
        call->copy(this, false);
        call->setArithm(OP_REPLACE);
        const double factor = m_exponent * std::log(m_coefficient);
        setFunction(FN_NONE);
        delete m_subTerm;
        delete m_shiftTerm;
        m_shiftTerm = nullptr;
        m_source = nullptr;
        m_polynomial.clear();
        m_subTerm = call;
        m_coefficient = factor;
        setPower(1);
        return true;
    }
    case FN_SIN:
        setFunction(FN_COS);
        return true;
    case FN_COS:
        setFunction(FN_SIN);
        m_coefficient = -m_coefficient;
        return true;
    case FN_TAN:
        setFunction(FN_COS);
        setPower(-2);
        return true;
    case FN_ASIN:
    case FN_ACOS:
        m_subTerm = squarePlusOne(this, -1);
        if (m_function == FN_ACOS)
            m_coefficient = -m_coefficient;
        setFunction(FN_NONE);
        setPower(-0.5);
        return true;
    case FN_ATAN:
        m_subTerm = squarePlusOne(this, 1);
        setFunction(FN_NONE);
        setPower(-1);
        return true;
    case FN_POLY:
        if (!m_polynomial.empty() && m_power > 0)
            differentiatePolynomial(this);
        return true;
    default:
        // exp, triang, the conditional, delay and activation functions,
        // rand, user, display, custom, record and none stay as they are.
        return true;
    }
}

VNBasicTerm* VNBasicTerm::internalDerivative(VNBasicTerm* d)
{
    if (!d)
        return this;
    // A chain is one factor: grouped, or its later terms would not be multiplied.
    if (d->m_next)
        d = d->encase();
    d->setArithm(OP_MULT);
    VNBasicTerm* rest = takeNext();
    m_next = d;
    VNBasicTerm* product = encase();
    product->m_next = rest;
    return product;
}

VNBasicTerm* VNBasicTerm::derivate(VNValue* v, VNBasicTerm* previous, VNBasicTerm* previousDerivative)
{
    VNBasicTerm* d = previousDerivative;
    for (VNBasicTerm* x = this; x; x = x->m_next) {
        VNBasicTerm* n = termDerivative(x, v);
        const Operation_t op = x->m_operation;

        if (d && (op == OP_MULT || op == OP_DIV)) {
            VNBasicTerm* factor = copyOf(x);
            if (!n) {
                // x does not depend on v: D·x or D/x.
                d->attach(factor);
                continue;
            }
            // D·x (the chain D is evaluated first, then multiplied).
            factor->setArithm(OP_MULT);
            d->attach(factor);
            VNBasicTerm* first = d->encase();
            // x'·a, a being the value of the chain before x.
            VNBasicTerm* a = valueBefore(this, x, previous);
            a->setArithm(OP_MULT);
            n->m_next = a;
            VNBasicTerm* second = n->encase();
            second->setArithm(OP_ADD);
            first->m_next = second;
            if (op == OP_DIV) {
                // (D·x - x'·a) / x²
                second->m_coefficient = -second->m_coefficient;
                second->m_next = squareOf(x);
            }
            d = first->encase();
            continue;
        }

        if (!n)
            n = constant(x, 0, op);
        flipSubtraction(n);
        if (d)
            d->attach(n);
        else
            d = n;
    }
    return d;
}

// ---- Inversion ----------------------------------------------------------------------------------------

VNBasicTerm* VNBasicTerm::invert(bool nested)
{
    VNBasicTerm* y = newNode();
    if (nested) {
        // The value accumulated before the inverse: a sub-chain starts from
        // the accumulator handed to it, and "+ 0" keeps it.
        y->setArithm(OP_ADD);
    } else {
        // The free variable x stands for the chain's value.
        y->m_coefficient = 1;
        y->setPower(1);
    }
    return invertOnto(this, y);
}

VNBasicTerm* VNBasicTerm::invert(VNValue*, VNBasicTerm*, int)
{
    return nullptr;
}

} // namespace VNModel
