#include "VNCollection.h"

#include "VNScriptItem.h"
#include "VNValue.h"

#include <QChildEvent>
#include <QMetaObject>
#include <QRecursiveMutex>

namespace VNModel {

VNCollection* VNCollection::ms_pCollection = nullptr;
bool VNCollection::ms_exists = false;

namespace {

template <class T>
void removeEntriesOf(QMap<QString, T*>& map, const T* value)
{
    for (auto it = map.begin(); it != map.end();) {
        if (it.value() == value)
            it = map.erase(it);
        else
            ++it;
    }
}

template <class T>
bool keyOf(const QMap<QString, T*>& map, const T* value, QString* key)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value() == value) {
            *key = it.key();
            return true;
        }
    }
    return false;
}

// Collections are made, filled and emptied from any thread (devices and
// script loads of unit threads): one lock guards the root and every
// collection's maps. It is recursive because registering may make the root
// and renaming re-registers.
QRecursiveMutex& registryMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

bool hasNameChangeSignal(const QObject* object)
{
    return object->metaObject()->indexOfSignal("onNameChange()") >= 0;
}

} // namespace

VNCollection::VNCollection(QObject* parent) : QThread(parent)
{
    QMutexLocker lock(&registryMutex());
    VNCollection* holder = qobject_cast<VNCollection*>(parent);
    if (!holder) {
        if (!ms_exists) {
            // The root's own construction finds ms_exists set and registers nowhere.
            ms_exists = true;
            ms_pCollection = new VNCollection(nullptr);
        }
        holder = ms_pCollection;
    }
    if (!holder || holder == this)
        return;
    holder->registerCollection(this);
    connect(this, &VNCollection::onNameChange, holder, &VNCollection::nameChanged);
}

VNCollection::~VNCollection()
{
    QMutexLocker lock(&registryMutex());
    const QList<QPointer<VNCollection>> holders = m_registeredIn;
    for (const QPointer<VNCollection>& c : holders) {
        if (c)
            c->unregisterCollection(this);
    }
    // Items and sub-collections still registered here forget this
    // collection, so they never call back into it.
    const QPointer<VNCollection> self(this);
    for (VNScriptItem* item : std::as_const(m_itemList))
        item->m_collections.removeAll(self);
    for (VNCollection* child : std::as_const(m_collectionList))
        child->m_registeredIn.removeAll(self);
}

VNScriptItem* VNCollection::find(const QString& path)
{
    QMutexLocker lock(&registryMutex());
    QString rest = path;
    VNCollection* c = this;
    while (c) {
        if (rest.isEmpty())
            return nullptr;
        const QString own = c->objectName() + QLatin1Char('.');
        if (rest.startsWith(own)) {
            rest = rest.mid(own.size());
            continue;
        }
        if (VNScriptItem* item = c->m_items.value(rest, nullptr))
            return item;
        const int dot = rest.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return nullptr;
        c = c->m_collections.value(rest.left(dot), nullptr);
        rest = rest.mid(dot + 1);
    }
    return nullptr;
}

void VNCollection::registerValue(VNScriptItem* item)
{
    if (!item)
        return;
    QMutexLocker lock(&registryMutex());
    const QString key = item->getName(NF_SIGNAL_NAME);
    if (m_itemList.contains(item)) {
        QString oldKey;
        if (keyOf(m_items, item, &oldKey)) {
            if (oldKey == key)
                return;
            m_items.remove(oldKey);
        }
    } else {
        // Values, by far the most items, are connected without looking the
        // signal up by its name (a card's devices register hundreds).
        if (auto* value = qobject_cast<VNValue*>(item))
            connect(value, &VNValue::onNameChange, this, &VNCollection::nameChanged, Qt::UniqueConnection);
        else if (hasNameChangeSignal(item))
            connect(item, SIGNAL(onNameChange()), this, SLOT(nameChanged()), Qt::UniqueConnection);
        m_itemList.append(item);
        if (!item->m_collections.contains(this))
            item->m_collections.append(this);
    }
    m_items.insert(key, item);
}

void VNCollection::unregisterValue(VNScriptItem* item)
{
    if (!item)
        return;
    QMutexLocker lock(&registryMutex());
    m_itemList.removeAll(item);
    removeEntriesOf(m_items, item);
    disconnect(item, nullptr, this, nullptr);
    item->m_collections.removeAll(QPointer<VNCollection>(this));
}

void VNCollection::registerCollection(VNCollection* child)
{
    if (!child || child == this)
        return;
    QMutexLocker lock(&registryMutex());
    const QString key = child->objectName();
    if (m_collectionList.contains(child)) {
        QString oldKey;
        if (keyOf(m_collections, child, &oldKey)) {
            if (oldKey == key)
                return;
            m_collections.remove(oldKey);
        }
    } else {
        m_collectionList.append(child);
        if (!child->m_registeredIn.contains(this))
            child->m_registeredIn.append(this);
    }
    m_collections.insert(key, child);
}

void VNCollection::unregisterCollection(VNCollection* child)
{
    if (!child)
        return;
    QMutexLocker lock(&registryMutex());
    m_collectionList.removeAll(child);
    // The entry under the child's current name, when it is the child's.
    const auto it = m_collections.find(child->objectName());
    if (it != m_collections.end() && it.value() == child)
        m_collections.erase(it);
    // A child renamed through a plain QObject pointer is still keyed under
    // its old name: drop that entry too rather than leave it dangling.
    removeEntriesOf(m_collections, child);
    child->m_registeredIn.removeAll(QPointer<VNCollection>(this));
}

void VNCollection::setObjectName(const QString& name)
{
    QMutexLocker lock(&registryMutex());
    QObject::setObjectName(name);
    // Re-key wherever this collection is registered: with its parent
    // collection, or with the root for a collection without one.
    const QList<QPointer<VNCollection>> holders = m_registeredIn;
    for (const QPointer<VNCollection>& c : holders) {
        if (c)
            c->registerCollection(this);
    }
}

void VNCollection::nameChanged()
{
    if (VNScriptItem* item = dynamic_cast<VNScriptItem*>(sender()))
        registerValue(item);
}

void VNCollection::childEvent(QChildEvent* event)
{
    if (event->type() == QEvent::ChildRemoved) {
        if (VNScriptItem* item = dynamic_cast<VNScriptItem*>(event->child()))
            unregisterValue(item);
    }
    QThread::childEvent(event);
}

} // namespace VNModel
