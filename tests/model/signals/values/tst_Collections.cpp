// Script items and collections: dotted-path lookups, registration and
// re-keying, renaming of sub-collections, items and collections leaving
// their registries when destroyed or moved, and the script locator.
#include "testmain.h"

#include "VNAttributes.h"
#include "VNCollection.h"
#include "VNScript.h"
#include "VNScriptItem.h"
#include "VNScriptLocator.h"
#include "VNValue.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <memory>

using namespace VNModel;

namespace {

// The smallest concrete value; renaming it announces the new name as
// signals do.
class Item : public VNValue
{
public:
    Item(QObject* parent, const QString& name) : VNValue(parent, name, nullptr, true, 0) {}
    void rename(const QString& name)
    {
        QObject::setObjectName(name);
        emit onNameChange();
    }
};

// A script item that is no value (like a plot trace): no name signal.
class PlainItem : public VNScriptItem
{
public:
    explicit PlainItem(QObject* parent = nullptr) : VNScriptItem(parent) {}
};

} // namespace

class tst_Collections : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void registration();
    void sameNameTwice();
    void renameSubCollection();
    void destroyedItemsLeave();
    void destroyedCollectionsLeave();
    void rootCollection();
    void parentlessFromManyThreads();
    void locator();
};

void tst_Collections::find_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // object name of the item, empty for null

    QTest::newRow("own name") << "T" << "T";
    QTest::newRow("collection.name") << "dev.T" << "T";
    QTest::newRow("own name dropped repeatedly") << "dev.dev.T" << "T";
    QTest::newRow("sub-collection item") << "card.V" << "V";
    QTest::newRow("full path to sub item") << "dev.card.V" << "V";
    QTest::newRow("path ending at a collection") << "card" << "";
    QTest::newRow("path ending at a collection, dotted") << "dev.card" << "";
    QTest::newRow("missing item") << "X" << "";
    QTest::newRow("missing item in sub-collection") << "card.X" << "";
    QTest::newRow("missing sub-collection") << "other.V" << "";
    QTest::newRow("empty path") << "" << "";
    QTest::newRow("case matters") << "Dev.T" << "";
    QTest::newRow("dotted item name") << "a.b" << "a.b";
}

void tst_Collections::find()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    VNCollection dev;
    dev.setObjectName(QStringLiteral("dev"));
    new Item(&dev, QStringLiteral("T"));
    new Item(&dev, QStringLiteral("a.b"));
    auto* card = new VNCollection(&dev);
    card->setObjectName(QStringLiteral("card"));
    new Item(card, QStringLiteral("V"));

    VNScriptItem* found = dev.find(path);
    QCOMPARE(found ? found->objectName() : QString(), expected);
}

void tst_Collections::registration()
{
    VNCollection c;
    auto* v = new Item(&c, QStringLiteral("  T  "));
    QCOMPARE(v->objectName(), QStringLiteral("T")); // trimmed
    QCOMPARE(c.find(QStringLiteral("T")), v);

    // Registering again under an unchanged name changes nothing.
    c.registerValue(v);
    QCOMPARE(c.itemList().size(), 1);
    QCOMPARE(c.items().keys(), QStringList{QStringLiteral("T")});

    // A plain rename keeps the old key until registerValue is called again.
    v->QObject::setObjectName(QStringLiteral("U"));
    QCOMPARE(c.find(QStringLiteral("T")), v);
    c.registerValue(v);
    QCOMPARE(c.items().keys(), QStringList{QStringLiteral("U")});
    QCOMPARE(c.itemList().size(), 1);

    // A rename announced through onNameChange re-keys at once.
    v->rename(QStringLiteral("W"));
    QCOMPARE(c.items().keys(), QStringList{QStringLiteral("W")});
    QCOMPARE(c.find(QStringLiteral("W")), v);
    QVERIFY(!c.find(QStringLiteral("U")));

    // unregisterValue removes the item and its name connection.
    c.unregisterValue(v);
    QVERIFY(c.itemList().isEmpty());
    QVERIFY(c.items().isEmpty());
    v->rename(QStringLiteral("Z"));
    QVERIFY(c.items().isEmpty());

    // Items that are no values register too (they have no name signal).
    auto* plain = new PlainItem(&c);
    plain->setObjectName(QStringLiteral("P"));
    c.registerValue(plain);
    QCOMPARE(c.find(QStringLiteral("P")), plain);
}

void tst_Collections::sameNameTwice()
{
    VNCollection c;
    auto* first = new Item(&c, QStringLiteral("T"));
    auto* second = new Item(&c, QStringLiteral("T"));
    QCOMPARE(c.find(QStringLiteral("T")), second);
    QCOMPARE(c.itemList(), (QList<VNScriptItem*>{first, second}));

    // Deleting the loser leaves the winner's entry alone.
    delete first;
    QCOMPARE(c.find(QStringLiteral("T")), second);
    QCOMPARE(c.itemList(), (QList<VNScriptItem*>{second}));
}

void tst_Collections::renameSubCollection()
{
    VNCollection dev;
    dev.setObjectName(QStringLiteral("dev"));
    auto* card = new VNCollection(&dev);
    card->setObjectName(QStringLiteral("card"));
    auto* v = new Item(card, QStringLiteral("V"));
    QCOMPARE(dev.find(QStringLiteral("card.V")), v);

    card->setObjectName(QStringLiteral("slot1"));
    QCOMPARE(dev.find(QStringLiteral("slot1.V")), v);
    QVERIFY(!dev.find(QStringLiteral("card.V")));
    QCOMPARE(dev.collections().keys(), QStringList{QStringLiteral("slot1")});

    // A rename through a plain QObject pointer does not re-key.
    static_cast<QObject*>(card)->setObjectName(QStringLiteral("slot2"));
    QVERIFY(!dev.find(QStringLiteral("slot2.V")));
    QCOMPARE(dev.find(QStringLiteral("slot1.V")), v);
}

void tst_Collections::destroyedItemsLeave()
{
    VNCollection c;
    c.setObjectName(QStringLiteral("dev"));
    auto* v = new Item(&c, QStringLiteral("T"));
    delete v;
    QVERIFY(!c.find(QStringLiteral("T")));
    QVERIFY(c.itemList().isEmpty());
    QVERIFY(c.items().isEmpty());

    // An item registered in a collection that is not its parent leaves it too.
    VNCollection other;
    auto* w = new Item(&c, QStringLiteral("W"));
    other.registerValue(w);
    QCOMPARE(other.find(QStringLiteral("W")), w);
    delete w;
    QVERIFY(!other.find(QStringLiteral("W")));
    QVERIFY(other.itemList().isEmpty());

    // Moving an item to another parent takes it out of the old collection.
    VNCollection target;
    auto* m = new Item(&c, QStringLiteral("M"));
    m->setParent(&target);
    QVERIFY(!c.find(QStringLiteral("M")));
    QVERIFY(c.itemList().isEmpty());
    delete m;

    // A collection destroyed before an item it holds (not its parent): the
    // item's later destruction must not touch the dead collection.
    auto* holder = new VNCollection;
    auto orphanParent = std::make_unique<QObject>();
    auto* o = new Item(orphanParent.get(), QStringLiteral("O"));
    holder->registerValue(o);
    delete holder;
    orphanParent.reset(); // deletes o
}

void tst_Collections::destroyedCollectionsLeave()
{
    VNCollection dev;
    dev.setObjectName(QStringLiteral("dev"));
    auto* card = new VNCollection(&dev);
    card->setObjectName(QStringLiteral("card"));
    new Item(card, QStringLiteral("V"));
    QCOMPARE(dev.collectionList().size(), 1);

    delete card;
    QVERIFY(dev.collectionList().isEmpty());
    QVERIFY(dev.collections().isEmpty());
    QVERIFY(!dev.find(QStringLiteral("card.V")));

    // A parent destroyed with children still registered frees cleanly.
    auto* outer = new VNCollection;
    auto* inner = new VNCollection(outer);
    inner->setObjectName(QStringLiteral("inner"));
    new Item(inner, QStringLiteral("X"));
    new Item(outer, QStringLiteral("Y"));
    QPointer<VNCollection> guard(inner);
    delete outer;
    QVERIFY(guard.isNull());
}

void tst_Collections::rootCollection()
{
    auto* top = new VNCollection;
    VNCollection* root = VNCollection::root();
    QVERIFY(root);
    QVERIFY(root != top);
    QVERIFY(root->collectionList().contains(top));

    // Renaming re-keys the collection in the root, so it is found by name.
    auto* v = new Item(top, QStringLiteral("T"));
    top->setObjectName(QStringLiteral("tstCollectionsTop"));
    QCOMPARE(root->collections().value(QStringLiteral("tstCollectionsTop")), top);
    QCOMPARE(root->find(QStringLiteral("tstCollectionsTop.T")), v);

    delete top;
    QVERIFY(!root->collectionList().contains(top));
    QVERIFY(!root->find(QStringLiteral("tstCollectionsTop.T")));
    QCOMPARE(VNCollection::root(), root); // made once
}

void tst_Collections::locator()
{
    VNScriptLocator locator(5);
    QCOMPARE(locator.m_kind, SCRIPT_ERROR);
    QVERIFY(!locator.processItem(3, SCRIPT_SIGNAL));
    QCOMPARE(locator.m_remaining, 2);
    QVERIFY(!locator.m_found);
    QVERIFY(locator.processItem(4, SCRIPT_OPERATOR));
    QVERIFY(locator.m_found);
    QCOMPARE(locator.m_kind, SCRIPT_OPERATOR);
    // Every later recording reports the cursor found and keeps its kind.
    QVERIFY(locator.processItem(1, SCRIPT_NUMBER));
    QVERIFY(locator.processItem(10, SCRIPT_FORMAT));
    QCOMPARE(locator.m_kind, SCRIPT_OPERATOR);
    QCOMPARE(locator.m_kinds,
             (QList<scriptOptions_t>{SCRIPT_SIGNAL, SCRIPT_OPERATOR, SCRIPT_NUMBER, SCRIPT_FORMAT}));
    QCOMPARE(locator.m_lengths, (QList<int>{3, 4, 1, 10}));

    // A cursor at the very start lies in the first span.
    VNScriptLocator atStart(0);
    QVERIFY(atStart.processItem(1, SCRIPT_NONE));
    QCOMPARE(atStart.m_kind, SCRIPT_NONE);
}

// Devices and script loads make parentless scripts and attribute sets from
// their own threads at once: the root and the set registry stay whole.
void tst_Collections::parentlessFromManyThreads()
{
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([t] {
            for (int i = 0; i < 200; ++i) {
                auto* script = new VNScript;
                auto* set = new VNAttributes(nullptr, QStringLiteral("colThread%1_%2").arg(t).arg(i), false);
                VNAttributes::getSet(QStringLiteral("colThread0_0"));
                delete set;
                delete script;
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QVERIFY(!VNAttributes::getSet(QStringLiteral("colThread3_199")));
}

VN_TEST(tst_Collections)
#include "tst_Collections.moc"
