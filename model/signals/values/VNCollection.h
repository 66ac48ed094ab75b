// Collections: named registries of script items and of other collections.
// A value registers itself in the collection that is its Qt parent, and a
// collection registers itself with the collection that is its Qt parent (or
// with the root collection), so the model forms one tree whose items are
// found by dotted paths: "device.signal", "unit.device.signal".
//
// A collection never owns what it registers: ownership stays with Qt
// parenthood. Items and collections leave every collection that holds them
// when they are destroyed. Collections take no lock; they are filled while
// scripts and attribute files load and read while equations are parsed, and
// callers serialise these.
#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QThread>

class QChildEvent;

namespace VNModel {

class VNScriptItem;

// The thread part is never started by the model; run() is QThread's own.
class VNCollection : public QThread
{
    Q_OBJECT

public:
    // Registers the new collection with its parent collection, or with the
    // root collection when the parent is none (the root is made on demand).
    explicit VNCollection(QObject* parent = nullptr);
    ~VNCollection() override;

    // The item that the dotted path names, or null. A path that ends at a
    // sub-collection gives null; leading sections naming this collection
    // itself are dropped.
    VNScriptItem* find(const QString& path);

    // Adds an item under its own name (getName(NF_SIGNAL_NAME)), or re-keys it.
    void registerValue(VNScriptItem* item);
    void unregisterValue(VNScriptItem* item);
    // The same for sub-collections, keyed by their object name.
    void registerCollection(VNCollection* child);
    void unregisterCollection(VNCollection* child);

    // Renames the collection and re-keys it where it is registered. Hides
    // QObject's non-virtual setter: a rename through a QObject pointer does
    // not re-key.
    void setObjectName(const QString& name);

    // Registered content, for listings.
    const QMap<QString, VNScriptItem*>& items() const { return m_items; }
    const QList<VNScriptItem*>& itemList() const { return m_itemList; }
    const QMap<QString, VNCollection*>& collections() const { return m_collections; }
    const QList<VNCollection*>& collectionList() const { return m_collectionList; }

    // The root collection, or null before the first parentless collection.
    static VNCollection* root() { return ms_pCollection; }

signals:
    void onNameChange();

public slots:
    // The sender, when it is a script item, is re-keyed under its name.
    void nameChanged();

protected:
    void childEvent(QChildEvent* event) override;

private:
    // Collections that hold this collection.
    QList<QPointer<VNCollection>> m_registeredIn;

    QMap<QString, VNScriptItem*> m_items;
    QList<VNScriptItem*> m_itemList;
    QMap<QString, VNCollection*> m_collections;
    QList<VNCollection*> m_collectionList;

    static VNCollection* ms_pCollection;
    static bool ms_exists;
};

} // namespace VNModel
