// Ranges of equation chains: the forward range of a chain from the ranges of
// its sources, and the range synthesis that splits a signal's valid range
// backwards through the operators of its equation.
//
// The forward walk mirrors the evaluation: a node's operand range (sub-term,
// source or free variable), then its function, then its power step
// (coefficient, exponent, polynomial), then its operator applied to the range
// accumulated so far.
#include "VNAdvancedTerm.h"
#include "VNBasicTerm.h"

#include "VNFunctions.h"
#include "VNPairedRange.h"
#include "VNValue.h"

namespace VNModel {

namespace {

// The range of the node's operand: its whole sub-chain (started from acc, as
// the evaluation starts it), its source, or the free variable. p, when given,
// stands for the sources; the free variable is its null value.
VNRange operandRange(VNBasicTerm* node, const VNRange& acc, VNPairedRange* p)
{
    if (node->m_subTerm)
        return node->m_subTerm->range(acc, p, node->m_subTerm);
    if (VNValue* s = node->sourceValue()) {
        VNRange valid = VNPairedRange::validRange(s);
        return p ? p->getRange(s, &valid) : valid;
    }
    return p ? p->getRange(nullptr, nullptr) : VNRange();
}

// The operator of node applied to acc with the node's range r, then the
// rest of the chain up to stop.
VNRange follow(VNBasicTerm* node, VNRange acc, const VNRange& r, VNPairedRange* p, VNBasicTerm* stop)
{
    acc.operation(node->m_operation, r);
    if (node->m_next && node->m_next != stop)
        return node->m_next->range(acc, p, stop);
    return acc;
}

} // namespace

VNRange VNBasicTerm::range(VNRange acc, VNPairedRange* p, VNBasicTerm* stop)
{
    // A node without functions: the coefficient times the operand.
    VNRange r = operandRange(this, acc, p);
    r.mult(m_coefficient);
    if (!stop)
        return r;
    return follow(this, acc, r, p, stop);
}

VNRange VNBasicTerm::getRange(VNBasicTerm* stop, VNPairedRange* p)
{
    return range(VNRange(0, 0), p, stop);
}

VNRange VNAdvancedTerm::range(VNRange acc, VNPairedRange* p, VNBasicTerm* stop)
{
    VNRange r = operandRange(this, acc, p);

    switch (m_function) {
    case FN_SLOPE:
    case FN_STABLE:
    case FN_IF:
    case FN_WHEN:
    case FN_WHILE:
        r = VNRange();
        break;
    case FN_CUSTOM:
        r = VNRange(VNFunctions::customFunc(this, r.min, 0), VNFunctions::customFunc(this, r.max, 0));
        break;
    default:
        r.function(m_function, m_coefficient);
        break;
    }

    if (m_power == 0) {
        // Exponent 0: the node's value is its coefficient, whatever the operand.
        r = VNRange(m_coefficient, m_coefficient);
    } else if (!m_polynomial.empty() && m_power > 0 && m_function == FN_NONE) {
        r = polynomialRange(r);
    } else {
        r.power(m_exponent);
        r.mult(m_coefficient);
    }

    if (!stop)
        return r;
    return follow(this, acc, r, p, stop);
}

VNRange VNAdvancedTerm::polynomialRange(VNRange x)
{
    const int n = m_power;
    if (m_exponent < 0)
        x = VNRange(1 / x.min, 1 / x.max);
    auto coefficient = [this](int i) {
        return size_t(i) < m_polynomial.size() ? m_polynomial[size_t(i)] : 0.0;
    };
    const double c0 = coefficient(0);
    VNRange r(c0, c0);
    for (int i = 1; i < n; ++i) {
        if (coefficient(i) == 0)
            continue;  // an unwritten power adds nothing, even over an infinite range
        VNRange term = x;
        term.power(i);
        term.mult(coefficient(i));
        r.add(&term);
    }
    VNRange top = x;
    top.power(n);
    top.mult(m_coefficient);
    r.add(&top);
    return r;
}

QList<VNPairedRange*> VNBasicTerm::synthetiseRange(VNConditionalRange& cr)
{
    // Every alternative is expressed in its target; each later one is also
    // offered in the terms of each earlier one.
    QList<VNPairedRange*> extra;
    const QList<VNPairedRange*> seeds = cr.list();
    for (int i = 0; i < seeds.size(); ++i) {
        VNPairedRange* pi = seeds.at(i);
        pi->setReference(nullptr, VNRange());
        for (int j = i + 1; j < seeds.size(); ++j) {
            auto* copy = new VNPairedRange(seeds.at(j));
            copy->setReference(pi->reference, pi->referenceRange);
            extra.append(copy);
        }
    }
    for (VNPairedRange* copy : extra)
        cr.append(copy);

    // Backwards through the operators, from the last node to the head.
    for (VNBasicTerm* a = getLastAction(nullptr); a && a != this; a = getLastAction(a)) {
        VNConditionalRange* next = VNPairedRange::ranges(a, this, cr, a->m_operation);
        cr.swap(*next);
        delete next;
    }

    for (VNPairedRange* p : cr.list()) {
        if (p->reference)
            p->addRange(p->reference, p->referenceRange);
        p->setReference(nullptr, VNRange());
    }
    return cr.list();
}

} // namespace VNModel
