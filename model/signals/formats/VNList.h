// An enumerated format: the value is an index into a list of item texts
// ("OFF", "ON"). Lists linked into one chain accept each other's items.
#pragma once

#include "VNFormat.h"

namespace VNModel {

class VNList : public VNFormat
{
    Q_OBJECT

public:
    // Format type 3, spec "#f0"; without items the type's default item list
    // (which may be null). Item lists are not owned.
    VNList(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
           const QStringList* items, QStringList* second);

    // The list of that name (made when the name is free); null when the name
    // is taken by a format that is no list.
    static VNList* addList(VariableTypes_t type, const QString& name, const QString& abbr,
                           const QStringList* items);
    static VNList* addList(const QString& typeName, const QString& name, const QString& abbr,
                           const QStringList* items);

    // The item of x (truncated, clamped to the items; NaN or a number beyond
    // the int range gives the first); without items x as a whole number.
    QString toString(double x, bool full) const override;
    // Item index, else a number (truncated), else an item of a linked list,
    // else NaN.
    double toNumber(const QString& text) const override;
    const QStringList* getList() const override { return m_items; }
    bool isList() const override { return true; }
    // An index of an item; without items any number.
    bool isValid(double x) const override;

protected:
    const QStringList* m_items = nullptr;
    QStringList* m_second = nullptr; // kept as given; not read
};

} // namespace VNModel
