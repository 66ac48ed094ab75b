/*
 * Converts between a list index held as a double and its item text. Printing clamps to the items
 * while isValid rejects what lies outside them, so an invalid value can still print as an item.
 * Parsing tries the own items, then a number, then the family chain, which it walks under the
 * class lock.
 */
#include "VNList.h"

#include "VNConstants.h"

#include <climits>
#include <cmath>

namespace VNModel {

VNList::VNList(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
               const QStringList* items, QStringList* second)
    : VNFormat(parent, type, name, abbr, FT_LIST, QStringLiteral("#f0"), 1, 0),
      m_items(items ? items : getVariableTypeItems(type)),
      m_second(second)
{
}

VNList* VNList::addList(VariableTypes_t type, const QString& name, const QString& abbr,
                        const QStringList* items)
{
    // Held from the lookup to the creation, so two threads asking for the same free name cannot
    // both make it.
    RegistryWriteLocker lock;
    if (VNFormat* existing = getFormat(name, nullptr))
        return qobject_cast<VNList*>(existing);
    return new VNList(nullptr, type, name, abbr, items, nullptr);
}

VNList* VNList::addList(const QString& typeName, const QString& name, const QString& abbr,
                        const QStringList* items)
{
    return addList(getVariableType(typeName), name, abbr, items);
}

QString VNList::toString(double x, bool) const
{
    const QStringList* items = m_items;
    if (!items || items->isEmpty()) {
        if (!std::isfinite(x))
            return QString::number(x);
        const double whole = std::trunc(x);
        // The bound stays below 2^63 (about 9.22e18), beyond which the cast to qint64 is
        // undefined.
        if (std::fabs(whole) < 9.0e18)
            return QString::number(qint64(whole));
        return QString::number(whole, 'f', 0);
    }
    // NaN and anything below the list give the first item, anything above
    // it the last; the number is clamped before it is made an index.
    const double last = double(items->size() - 1);
    if (std::isnan(x) || x < 0)
        return items->first();
    if (x >= last)
        return items->last();
    return items->at(qsizetype(x));
}

double VNList::toNumber(const QString& text) const
{
    const QStringList* items = m_items;
    if (items) {
        // Own items go before numbers: with the items "5" and "10", the text "10" gives 1, not 10.
        const qsizetype i = items->indexOf(text);
        if (i >= 0)
            return double(i);
    }
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok)
        return std::trunc(number);

    RegistryReadLocker lock;
    // The index found in a linked list is returned unchanged, so linked lists need matching items
    // at the same positions.
    for (const VNFormat* f = m_next; f; f = f->m_next) {
        if (const QStringList* list = f->getList()) {
            const qsizetype i = list->indexOf(text);
            if (i >= 0)
                return double(i);
        }
    }
    for (const VNFormat* f = m_previous; f; f = f->m_previous) {
        if (const QStringList* list = f->getList()) {
            const qsizetype i = list->indexOf(text);
            if (i >= 0)
                return double(i);
        }
    }
    return VNNaN;
}

bool VNList::isValid(double x) const
{
    const QStringList* items = m_items;
    if (!items || items->isEmpty())
        return !std::isnan(x);
    // NaN fails both comparisons. With two items 1.5 passes, and toString prints it as item 1.
    return x >= 0 && x < double(items->size());
}

} // namespace VNModel
