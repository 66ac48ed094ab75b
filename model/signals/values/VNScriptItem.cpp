#include "VNScriptItem.h"

#include "VNCollection.h"

namespace VNModel {

VNScriptItem::VNScriptItem(QObject* parent) : QObject(parent) {}

VNScriptItem::~VNScriptItem()
{
    // Collections learn about a removed child only while it is still a
    // script item, which it no longer is once ~QObject runs: leave them here.
    const QList<QPointer<VNCollection>> holders = m_collections;
    for (const QPointer<VNCollection>& c : holders) {
        if (c)
            c->unregisterValue(this);
    }
    m_collections.clear();
}

void VNScriptItem::updateRegistration()
{
    const QList<QPointer<VNCollection>> holders = m_collections;
    for (const QPointer<VNCollection>& c : holders) {
        if (c)
            c->registerValue(this);
    }
}

QString VNScriptItem::getName(NameFormat_t)
{
    return objectName();
}

int VNScriptItem::getType()
{
    return 0;
}

int VNScriptItem::Implement(const QString&, int, VNCollection*)
{
    return -1;
}

} // namespace VNModel
