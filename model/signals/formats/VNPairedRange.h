// Paired ranges: the constraints that the range synthesis of an equation
// produces.
//
// A VNPairedRange is one alternative: a range for the value the constraint is
// about (the target, a computed signal), the value it is currently expressed
// in (the reference, with its range) and one further range per source value
// of the equation. A VNConditionalRange is a list of alternatives joined by
// "or": a combination of values satisfies it when it satisfies one of them.
//
// Values are VNBasicValue pointers: either a VNValue (a signal or attribute,
// with its valid range) or an equation node (VNBasicTerm); the two are told
// apart by their dynamic type. Paired ranges never own the values they point
// to; a conditional range owns its paired ranges.
//
// Threads: no locking; the structures are local to one synthesis, which runs
// in the caller's thread.
#pragma once

#include "VNEquationTypes.h"
#include "VNOrthoRange.h"
#include "VNRange.h"

#include <QList>
#include <QMap>
#include <QString>

namespace VNModel {

class VNBasicValue;
class VNConditionalRange;

class VNPairedRange
{
public:
    // A new empty alternative (no reference, no target, full ranges), or a
    // copy of other when given.
    explicit VNPairedRange(VNPairedRange* other = nullptr);

    VNPairedRange(const VNPairedRange&) = delete;
    VNPairedRange& operator=(const VNPairedRange&) = delete;

    // reference = v with range r; v null makes the target the reference
    // (with the target's range; r is then not used).
    void setReference(VNBasicValue* v, VNRange r);
    // target = v with range r; the same pair becomes the reference.
    void setTarget(VNBasicValue* v, VNRange r);
    // v's range here: the range stored for v; else the reference range when v
    // is the reference; else the fallback when given; else the full range.
    VNRange getRange(VNBasicValue* v, VNRange* fallback);
    // Stores r for v; a range already stored is narrowed to the intersection
    // (which may be the NaN range).
    void addRange(VNBasicValue* v, VNRange r);
    // Whether o is a special case of this alternative.
    bool contains(VNPairedRange* o);
    // The one value in which this alternative and o differ when they can be
    // merged into one; null otherwise.
    VNBasicValue* adjacent(VNPairedRange* o);
    // "ref[min,max]=" then "xname[min,max]" per further range, then "\n".
    QString getDescription();

    // One synthesis step through the operator node a (operator op) of the
    // chain headed by b: every alternative of cr is split into boxes of the
    // operand of a and of the chain before a. A new conditional range owned
    // by the caller; cr is not changed.
    static VNConditionalRange* ranges(VNBasicValue* a, VNBasicValue* b, VNConditionalRange& cr,
                                      Operation_t op);

    // The printed name of a value: a value's object name, the printed node of
    // a term, nothing for null.
    static QString nameOf(VNBasicValue* v);
    // The valid range of a value; the full range for anything else.
    static VNRange validRange(VNBasicValue* v);

    VNBasicValue* reference = nullptr;
    VNRange referenceRange;
    VNBasicValue* target = nullptr;
    VNRange targetRange;
    // One further range per value, ordered by the value's address.
    QMap<VNBasicValue*, VNRange> valueRanges;
};

class VNConditionalRange
{
public:
    VNConditionalRange() = default;
    // Deletes the paired ranges it holds.
    ~VNConditionalRange();

    VNConditionalRange(const VNConditionalRange&) = delete;
    VNConditionalRange& operator=(const VNConditionalRange&) = delete;

    // Makes v (a VNValue) the target and reference of every alternative whose
    // target is not v yet, with the range that alternative gives v (v's valid
    // range when it gives none). False, changing nothing, when v is null or
    // not a VNValue.
    bool makeTarget(VNBasicValue* v);
    // Adds p, merging it with the list: p is dropped when an entry contains
    // it, replaces an entry it contains, or widens an entry that differs from
    // it in the range of one value only. Takes ownership of p (deleted when
    // it is not kept).
    void addRange(VNPairedRange* p);
    // The descriptions of all alternatives in list order.
    QString getDescription();

    // The alternatives (owned by this object).
    const QList<VNPairedRange*>& list() const { return m_list; }
    int count() const { return m_list.size(); }
    VNPairedRange* at(int i) const { return m_list.at(i); }
    // Appends p without merging; takes ownership.
    void append(VNPairedRange* p) { m_list.append(p); }
    // Exchanges the alternatives of the two lists.
    void swap(VNConditionalRange& other) { m_list.swap(other.m_list); }
    // Deletes every alternative.
    void clear();

private:
    QList<VNPairedRange*> m_list;
};

// Boxes inside box in which every reference value u and target value v have
// u + v in K (in the order of their construction; see VNPairedRange.cpp).
QList<VNOrthoRange> synthetiseAddition(VNRange K, VNOrthoRange& box);
// The same for u - v in K.
QList<VNOrthoRange> synthetiseSubtraction(VNRange K, VNOrthoRange& box);
// The same for u * v in K.
QList<VNOrthoRange> synthetiseMultiplication(VNRange K, VNOrthoRange& box);

} // namespace VNModel
