// Paired ranges, conditional ranges and the boxes of the range synthesis.
//
// The synthesis works backwards through an equation: the range a computed
// signal must keep is split at its last operator into boxes, each a range of
// the chain before the operator (the reference of the box or its target,
// depending on the operator) times a range of the operator's operand. Every
// box becomes one alternative; alternatives that can be merged are merged.
#include "VNPairedRange.h"

#include "VNBasicTerm.h"
#include "VNConstants.h"
#include "VNValue.h"

#include <cmath>

namespace VNModel {

namespace {

// A box from four bounds exactly as given (crossing bounds make it empty).
VNOrthoRange box(double r0, double r1, double t0, double t1)
{
    return VNOrthoRange(r0, r1, t0, t1);
}

// Clips candidate to the box, completes it, clips it again and keeps it
// when the last clip leaves it valid.
template <class Complete>
void keep(QList<VNOrthoRange>& out, VNOrthoRange candidate, const VNOrthoRange& within,
          Complete complete)
{
    candidate.intersect(within);
    complete(candidate);
    if (candidate.intersect(within))
        out.append(candidate);
}

void noCompletion(VNOrthoRange&) {}

// "%g" with six significant digits; "inf", "-inf" and "nan" for the special values.
QString numberText(double x)
{
    if (std::isnan(x))
        return QStringLiteral("nan");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(x, 'g', 6);
}

QString rangeText(const VNRange& r)
{
    return QLatin1Char('[') + numberText(r.min) + QLatin1Char(',') + numberText(r.max) + QLatin1Char(']');
}

bool sameRange(const VNRange& a, const VNRange& b)
{
    return a.min == b.min && a.max == b.max;
}

VNBasicValue* asBasicValue(QObject* source)
{
    // Sources of equation nodes are always values.
    return source ? static_cast<VNBasicValue*>(static_cast<VNValue*>(source)) : nullptr;
}

// The range of a proportional node's source for the range r of the node's
// value p0 + c·s.
VNRange sourceRange(VNBasicTerm* node, VNRange r)
{
    if (!node->m_polynomial.empty())
        r.sub(node->m_polynomial[0]);
    r.divide(node->getCoefficient(1, nullptr));
    return r;
}

} // namespace

// ---- Boxes -------------------------------------------------------------------------------------------

QList<VNOrthoRange> synthetiseAddition(VNRange K, VNOrthoRange& b)
{
    const double k0 = K.min, k1 = K.max;
    const double r0 = b.reference.min, r1 = b.reference.max;
    const double t0 = b.target.min, t1 = b.target.max;
    QList<VNOrthoRange> out;
    // Anchored at the reference minimum.
    keep(out, box(r0, r0, k0 - r0, k1 - r0), b, [k1](VNOrthoRange& c) { c.reference.max = k1 - c.target.max; });
    // Anchored at the reference maximum.
    keep(out, box(r1, r1, k0 - r1, k1 - r1), b, [k0](VNOrthoRange& c) { c.reference.min = k0 - c.target.min; });
    // Anchored at the target minimum.
    keep(out, box(k0 - t0, k1 - t0, t0, t0), b, [k1](VNOrthoRange& c) { c.target.max = k1 - c.reference.max; });
    // Anchored at the target maximum.
    keep(out, box(k0 - t1, k1 - t1, t1, t1), b, [k0](VNOrthoRange& c) { c.target.min = k0 - c.reference.min; });
    // The whole target.
    keep(out, box(k0 - t0, k1 - t1, t0, t1), b, noCompletion);
    // The whole reference.
    keep(out, box(r0, r1, k0 - r0, k1 - r1), b, noCompletion);
    return out;
}

QList<VNOrthoRange> synthetiseSubtraction(VNRange K, VNOrthoRange& b)
{
    const double k0 = K.min, k1 = K.max;
    const double r0 = b.reference.min, r1 = b.reference.max;
    const double t0 = b.target.min, t1 = b.target.max;
    QList<VNOrthoRange> out;
    keep(out, box(r0, r0, r0 - k1, r0 - k0), b, [k1](VNOrthoRange& c) { c.reference.max = c.target.min + k1; });
    keep(out, box(r1, r1, r1 - k1, r1 - k0), b, [k0](VNOrthoRange& c) { c.reference.min = c.target.max + k0; });
    keep(out, box(t0 + k0, t0 + k1, t0, t0), b, [k0](VNOrthoRange& c) { c.target.max = c.reference.min - k0; });
    keep(out, box(t1 + k0, t1 + k1, t1, t1), b, [k1](VNOrthoRange& c) { c.target.min = c.reference.max - k1; });
    keep(out, box(t1 + k0, t0 + k1, t0, t1), b, noCompletion);
    keep(out, box(r0, r1, r1 - k1, r0 - k0), b, noCompletion);
    return out;
}

QList<VNOrthoRange> synthetiseMultiplication(VNRange K, VNOrthoRange& b)
{
    const double k0 = K.min, k1 = K.max;
    const double r0 = b.reference.min, r1 = b.reference.max;
    const double t0 = b.target.min, t1 = b.target.max;
    // The same six anchors as the sum, with quotients in place of
    // differences. Outside the positive quadrant the completions are not
    // sound by themselves, so every box is checked: the hull of its products
    // must lie in K (a box holding 0 * inf fails the check and is dropped).
    QList<VNOrthoRange> candidates;
    auto ordered = [](double a, double c) { return VNRange(a, c); };
    keep(candidates, VNOrthoRange(VNRange(r0, r0), ordered(k0 / r0, k1 / r0)), b,
         [k1](VNOrthoRange& c) { c.reference.max = k1 / c.target.max; });
    keep(candidates, VNOrthoRange(VNRange(r1, r1), ordered(k0 / r1, k1 / r1)), b,
         [k0](VNOrthoRange& c) { c.reference.min = k0 / c.target.min; });
    keep(candidates, VNOrthoRange(ordered(k0 / t0, k1 / t0), VNRange(t0, t0)), b,
         [k1](VNOrthoRange& c) { c.target.max = k1 / c.reference.max; });
    keep(candidates, VNOrthoRange(ordered(k0 / t1, k1 / t1), VNRange(t1, t1)), b,
         [k0](VNOrthoRange& c) { c.target.min = k0 / c.reference.min; });
    keep(candidates, box(k0 / t0, k1 / t1, t0, t1), b, noCompletion);
    keep(candidates, box(r0, r1, k0 / r0, k1 / r1), b, noCompletion);

    QList<VNOrthoRange> out;
    for (const VNOrthoRange& c : candidates) {
        VNRange product = c.reference;
        product.mult(&c.target);
        const double slack = 1e-12 * std::max(1.0, std::max(std::fabs(k0), std::fabs(k1)));
        if (product.min >= k0 - slack && product.max <= k1 + slack)
            out.append(c);
    }
    return out;
}

// ---- VNPairedRange ----------------------------------------------------------------------------------------

VNPairedRange::VNPairedRange(VNPairedRange* other)
{
    if (!other)
        return;
    reference = other->reference;
    referenceRange = other->referenceRange;
    target = other->target;
    targetRange = other->targetRange;
    valueRanges = other->valueRanges;
}

void VNPairedRange::setReference(VNBasicValue* v, VNRange r)
{
    if (!v) {
        reference = target;
        referenceRange = targetRange;
        return;
    }
    reference = v;
    referenceRange = r;
}

void VNPairedRange::setTarget(VNBasicValue* v, VNRange r)
{
    target = v;
    targetRange = r;
    reference = v;
    referenceRange = r;
}

VNRange VNPairedRange::getRange(VNBasicValue* v, VNRange* fallback)
{
    auto it = valueRanges.constFind(v);
    if (it != valueRanges.constEnd())
        return it.value();
    if (v == reference)
        return referenceRange;
    if (fallback)
        return *fallback;
    return VNRange();
}

void VNPairedRange::addRange(VNBasicValue* v, VNRange r)
{
    auto it = valueRanges.find(v);
    if (it == valueRanges.end()) {
        valueRanges.insert(v, r);
        return;
    }
    it.value().combine(&r);
}

bool VNPairedRange::contains(VNPairedRange* o)
{
    if (!o || o->reference != reference)
        return false;
    if (!referenceRange.contains(o->referenceRange) || !targetRange.contains(o->targetRange))
        return false;
    if (valueRanges.size() != o->valueRanges.size())
        return false;
    for (auto it = o->valueRanges.constBegin(); it != o->valueRanges.constEnd(); ++it) {
        auto mine = valueRanges.constFind(it.key());
        if (mine == valueRanges.constEnd() || !mine.value().contains(it.value()))
            return false;
    }
    return true;
}

VNBasicValue* VNPairedRange::adjacent(VNPairedRange* o)
{
    if (!o)
        return nullptr;
    VNBasicValue* difference = nullptr;
    bool found = false;
    for (auto it = o->valueRanges.constBegin(); it != o->valueRanges.constEnd(); ++it) {
        auto mine = valueRanges.constFind(it.key());
        if (mine == valueRanges.constEnd())
            return nullptr;
        if (sameRange(mine.value(), it.value()))
            continue;
        if (found || !mine.value().intersects(it.value()))
            return nullptr;
        found = true;
        difference = it.key();
    }
    if (valueRanges.contains(reference))
        return difference;
    if (sameRange(referenceRange, o->referenceRange))
        return difference;
    if (found)
        return nullptr;
    return referenceRange.intersects(o->referenceRange) ? reference : nullptr;
}

QString VNPairedRange::nameOf(VNBasicValue* v)
{
    if (!v)
        return QString();
    if (auto* value = dynamic_cast<VNValue*>(v))
        return value->objectName();
    if (auto* term = dynamic_cast<VNBasicTerm*>(v))
        return term->getTermEquation(false, false);
    return QString();
}

VNRange VNPairedRange::validRange(VNBasicValue* v)
{
    if (auto* value = dynamic_cast<VNValue*>(v))
        return VNRange(value->getMinimum(), value->getMaximum());
    return VNRange();
}

QString VNPairedRange::getDescription()
{
    QString out = nameOf(reference) + rangeText(referenceRange) + QLatin1Char('=');
    for (auto it = valueRanges.constBegin(); it != valueRanges.constEnd(); ++it)
        out += QLatin1Char('x') + nameOf(it.key()) + rangeText(it.value());
    return out + QLatin1Char('\n');
}

VNConditionalRange* VNPairedRange::ranges(VNBasicValue* a, VNBasicValue* b, VNConditionalRange& cr,
                                          Operation_t op)
{
    auto* result = new VNConditionalRange;
    auto* aTerm = dynamic_cast<VNBasicTerm*>(a);
    auto* bTerm = dynamic_cast<VNBasicTerm*>(b);
    const bool aValue = dynamic_cast<VNValue*>(a) != nullptr;
    const bool bValue = dynamic_cast<VNValue*>(b) != nullptr;
    // The range found for b belongs to b's source only when the chain before
    // a is b alone; in the earlier steps of a longer chain it is the range of
    // a part of the chain and only carries on as the reference.
    const bool bAlone = !bTerm || !aTerm || bTerm->m_next == aTerm;

    for (VNPairedRange* p : cr.list()) {
        const VNRange A = aValue ? validRange(a) : aTerm ? aTerm->getRange(nullptr, p) : VNRange();
        const VNRange B = bValue ? validRange(b) : bTerm ? bTerm->getRange(aTerm, p) : VNRange();
        const VNRange K = p->referenceRange;

        QList<VNOrthoRange> boxes;
        if (op == OP_ADD) {
            VNOrthoRange whole(A, B);
            boxes = synthetiseAddition(K, whole);
        } else if (op == OP_SUB) {
            VNOrthoRange whole(B, A);
            boxes = synthetiseSubtraction(K, whole);
        } else {
            continue;
        }

        // A box that a later box contains adds nothing.
        for (int i = 0; i < boxes.size();) {
            bool covered = false;
            for (int j = i + 1; j < boxes.size() && !covered; ++j)
                covered = boxes[j].contains(boxes[i]);
            if (covered)
                boxes.removeAt(i);
            else
                ++i;
        }

        for (const VNOrthoRange& found : boxes) {
            const VNRange RB = op == OP_ADD ? found.target : found.reference;
            const VNRange RA = op == OP_ADD ? found.reference : found.target;
            auto* n = new VNPairedRange(p);

            if (bTerm && bAlone && bTerm->isProportional()) {
                const VNRange r = sourceRange(bTerm, RB);
                VNBasicValue* source = asBasicValue(bTerm->getSource());
                n->addRange(source, r);
                n->setReference(source, r);
            } else {
                if (b && bAlone)
                    n->addRange(b, RB);
                n->setReference(b, RB);
            }

            if (aTerm && aTerm->isProportional())
                n->addRange(asBasicValue(aTerm->getSource()), sourceRange(aTerm, RA));
            else
                n->addRange(a, RA);

            result->addRange(n);
        }
    }
    return result;
}

// ---- VNConditionalRange -------------------------------------------------------------------------------

VNConditionalRange::~VNConditionalRange()
{
    clear();
}

void VNConditionalRange::clear()
{
    qDeleteAll(m_list);
    m_list.clear();
}

bool VNConditionalRange::makeTarget(VNBasicValue* v)
{
    if (!v || !dynamic_cast<VNValue*>(v))
        return false;
    VNRange valid = VNPairedRange::validRange(v);
    for (VNPairedRange* p : m_list) {
        if (p->target == v)
            continue;
        p->setTarget(v, p->getRange(v, &valid));
    }
    return true;
}

void VNConditionalRange::addRange(VNPairedRange* p)
{
    if (!p)
        return;
    for (int i = 0; i < m_list.size(); ++i) {
        VNPairedRange* e = m_list.at(i);
        if (e->contains(p)) {
            delete p;
            return;
        }
        if (p->contains(e)) {
            m_list.removeAt(i);
            delete e;
            m_list.append(p);
            return;
        }
        if (VNBasicValue* v = e->adjacent(p)) {
            const VNRange r = p->getRange(v, nullptr);
            auto it = e->valueRanges.find(v);
            if (it != e->valueRanges.end())
                it.value().merge(&r);
            if (v == e->reference)
                e->referenceRange.merge(&r);
            m_list.removeAt(i);
            delete p;
            // Widened, e may now merge with another entry.
            addRange(e);
            return;
        }
    }
    m_list.append(p);
}

QString VNConditionalRange::getDescription()
{
    QString out;
    for (VNPairedRange* p : m_list)
        out += p->getDescription();
    return out;
}

} // namespace VNModel
