/*
 * Holds one node of the command tree and runs the API handlers bound to it. The get, set and stat
 * calls first compare the session's user level, then leave the node and its attribute text in the
 * API object, so one handler can serve many nodes. The identifier call does neither.
 */
#include "VNScpiItem.h"

namespace VNModel {

// Sets only the link upward; the parent learns of the node through addChild.
VNScpiItem::VNScpiItem(const QString& name, VNScpiItem* parent, VNUserLevel_t level)
    : m_name(name), m_parent(parent), m_userLevel(level)
{
}

VNScpiItem::~VNScpiItem()
{
    qDeleteAll(m_order);
}

void VNScpiItem::addChild(VNScpiItem* child)
{
    m_children.insert(child->m_name, child);
    m_order.append(child);
}

void VNScpiItem::takeChild(VNScpiItem* child)
{
    // Searched by pointer: under a repeated name the hash holds the node added last, which must
    // stay when an earlier one goes.
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it.value() == child) {
            m_children.erase(it);
            break;
        }
    }
    m_order.removeOne(child);
}

QString VNScpiItem::getCommand() const
{
    if (m_parent && m_parent->m_parent)
        return m_parent->getCommand() + QLatin1Char(':') + m_name;
    return m_name;
}

QString VNScpiItem::getFunctionName(VNAPIManager*) const
{
    QString f;
    if (m_idFunction)
        f = m_idName.mid(2);
    else if (m_getFunction)
        f = m_getName.mid(3);
    else if (m_setFunction)
        f = m_setName.mid(3);
    if (!f.isEmpty())
        f += QLatin1Char('|');
    if (m_getFunction)
        f += QLatin1Char('R');
    if (m_setFunction)
        f += QLatin1Char('W');
    if (m_idFunction)
        f += QLatin1Char('I');
    // A count of 1 is the default and is left out: three values with "SCPI" give "@3SCPI".
    if (!m_attributeName.isEmpty() || m_valueCount != 1) {
        f += QLatin1Char('@');
        if (m_valueCount != 1)
            f += QString::number(m_valueCount);
        f += m_attributeName;
    }
    return f;
}

QString VNScpiItem::execUIDFunction(VNAPIManager* api, QString* token)
{
    return (api->*m_idFunction)(token);
}

QString VNScpiItem::execGetFunction(VNAPIManager* api)
{
    if (api->m_userLevel < GUEST)
        return DENIED_TOKEN;
    api->m_currentItem = this;
    api->m_currentAttribute = &m_attributeName;
    return (api->*m_getFunction)(nullptr);
}

bool VNScpiItem::maySet(int level) const
{
    // A GUEST session cannot set even a GUEST node, as it is below NORM; a NONE node takes any
    // level.
    return level >= m_userLevel && (level >= NORM || m_userLevel == NONE);
}

QString VNScpiItem::execSetFunction(VNAPIManager* api, const QString& value)
{
    if (!maySet(api->m_userLevel))
        return DENIED_TOKEN;
    api->m_currentItem = this;
    api->m_currentAttribute = &m_attributeName;
    return (api->*m_setFunction)(nullptr, value);
}

bool VNScpiItem::execStatFunction(VNAPIManager* api, const QString& value)
{
    if (api->m_userLevel < m_userLevel)
        return false;
    api->m_currentItem = this;
    api->m_currentAttribute = &m_attributeName;
    return (api->*m_statFunction)(nullptr, value);
}

} // namespace VNModel
