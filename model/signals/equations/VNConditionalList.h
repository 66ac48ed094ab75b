// An enumerated format whose item list is chosen by the value of a selecting
// attribute: each change of that value picks the list held for it, or no
// list (plain integers) when none is held.
#pragma once

#include "VNList.h"

#include <QHash>
#include <QPointer>

namespace VNModel {

class VNAttribute;

class VNConditionalList : public VNList
{
    Q_OBJECT

public:
    VNConditionalList(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
                      QStringList* items);

    // The conditional list of that name (made when the name is free); null
    // when the name is taken by a format that is no conditional list.
    static VNConditionalList* addList(VariableTypes_t type, const QString& name, const QString& abbr,
                                      QStringList* items);
    static VNConditionalList* addList(const QString& typeName, const QString& name, const QString& abbr,
                                      QStringList* items);

    // The item list for each selecting value (not owned; may be null).
    void setItemLists(QHash<int, QStringList>* itemLists) { m_itemLists = itemLists; }
    // The list follows attribute: each change of its value selects the item
    // list (the attribute before it is no longer followed; null follows none).
    void setAttribute(VNAttribute* attribute);

public slots:
    // Takes the item list held for value, or none.
    void onSelect(int value);

protected:
    QHash<int, QStringList>* m_itemLists = nullptr;
    QPointer<VNAttribute> m_attribute;
};

} // namespace VNModel
