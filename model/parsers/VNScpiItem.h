// One node of a SCPI command tree: its name, prompt, attribute text, the
// handlers of the API object it is bound to, and its children. A node owns
// its children.
#pragma once

#include "VNAPIManager.h"
#include "VNUserLevel.h"

#include <QHash>
#include <QList>
#include <QString>

namespace VNModel {

class VNFormat;

class VNScpiItem
{
public:
    VNScpiItem(const QString& name, VNScpiItem* parent, VNUserLevel_t level);
    virtual ~VNScpiItem();
    VNScpiItem(const VNScpiItem&) = delete;
    VNScpiItem& operator=(const VNScpiItem&) = delete;

    void setComment(const QString& comment) { m_comment = comment; }
    void setAttributeName(const QString& name) { m_attributeName = name; }

    // Path from below the root, names joined with ":"; "ROOT" for the root.
    QString getCommand() const;
    // The function part rebuilt from the bindings ("Time|RW@3SCPI").
    QString getFunctionName(VNAPIManager* api) const;

    QString execUIDFunction(VNAPIManager* api, QString* token);
    QString execGetFunction(VNAPIManager* api);
    QString execSetFunction(VNAPIManager* api, const QString& value);
    bool execStatFunction(VNAPIManager* api, const QString& value);

    // Whether a connection at this level may set the node: the node's own
    // level, and NORM unless the node is open to everyone (the login).
    bool maySet(int level) const;

    const QString& name() const { return m_name; }
    const QString& comment() const { return m_comment; }
    const QString& attributeName() const { return m_attributeName; }
    VNScpiItem* parent() const { return m_parent; }
    VNScpiItem* child(const QString& name) const { return m_children.value(name); }
    const QList<VNScpiItem*>& children() const { return m_order; }
    bool hasChildren() const { return !m_order.isEmpty(); }
    void addChild(VNScpiItem* child);
    // Takes a child out without destroying it.
    void takeChild(VNScpiItem* child);

    bool hasId() const { return m_idFunction != nullptr; }
    bool hasGet() const { return m_getFunction != nullptr; }
    bool hasSet() const { return m_setFunction != nullptr; }
    bool hasStat() const { return m_statFunction != nullptr; }
    VNFormat* format() const { return m_format; }
    int valueCount() const { return m_valueCount; }
    VNUserLevel_t userLevel() const { return m_userLevel; }
    bool echo() const { return m_echo; }

private:
    friend class VNScpiParser;

    QString m_name;
    QString m_comment;
    QString m_attributeName;
    VNAPIManager::IdFunct m_idFunction = nullptr;
    VNAPIManager::GetFunct m_getFunction = nullptr;
    VNAPIManager::SetFunct m_setFunction = nullptr;
    VNAPIManager::StatFunct m_statFunction = nullptr;
    VNScpiItem* m_parent;
    QHash<QString, VNScpiItem*> m_children;
    QList<VNScpiItem*> m_order;  // children in the order they were added
    VNFormat* m_format = nullptr;
    int m_valueCount = 1;
    VNUserLevel_t m_userLevel;
    bool m_echo = true;
    // Table names of the bound handlers, for getFunctionName.
    QString m_idName;
    QString m_getName;
    QString m_setName;
};

} // namespace VNModel
