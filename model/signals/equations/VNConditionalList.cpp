/*
 * Keeps the items of an enumerated format in step with an attribute: setAttribute connects the
 * attribute's value to onSelect, which points m_items at the matching entry of m_itemLists. Since
 * m_items points into that hash, the hash must stay alive and unchanged while an entry is
 * selected.
 */
#include "VNConditionalList.h"

#include "VNAttribute.h"

namespace VNModel {

VNConditionalList::VNConditionalList(QObject* parent, VariableTypes_t type, const QString& name,
                                     const QString& abbr, QStringList* items)
    : VNList(parent, type, name, abbr, items, nullptr)
{
}

VNConditionalList* VNConditionalList::addList(VariableTypes_t type, const QString& name, const QString& abbr,
                                              QStringList* items)
{
    // Held from the lookup to the construction, so that two callers cannot both find the name
    // free.
    RegistryWriteLocker lock;
    if (VNFormat* existing = getFormat(name, nullptr))
        return qobject_cast<VNConditionalList*>(existing);
    return new VNConditionalList(nullptr, type, name, abbr, items);
}

VNConditionalList* VNConditionalList::addList(const QString& typeName, const QString& name,
                                              const QString& abbr, QStringList* items)
{
    return addList(getVariableType(typeName), name, abbr, items);
}

void VNConditionalList::setAttribute(VNAttribute* attribute)
{
    // Without this the former attribute would go on selecting lists here.
    if (VNAttribute* previous = m_attribute.data())
        QObject::disconnect(previous, nullptr, this, nullptr);
    m_attribute = attribute;
    if (attribute)
        attribute->connectValue(this, SLOT(onSelect(int)), false);
}

void VNConditionalList::onSelect(int value)
{
    const QStringList* items = nullptr;
    if (m_itemLists && !m_itemLists->isEmpty()) {
        auto it = m_itemLists->constFind(value);
        if (it != m_itemLists->constEnd())
            items = &it.value();
    }
    m_items = items;
}

} // namespace VNModel
