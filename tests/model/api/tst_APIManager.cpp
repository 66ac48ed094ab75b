// The API registry, handler tables and binding records.
#include "VNAPIManager.h"
#include "VNInterface.h"
#include "VNScpiParser.h"
#include "testmain.h"

#include <QtTest>

using namespace VNModel;

class tst_APIManager : public QObject
{
    Q_OBJECT
private slots:
    void registry();
    void newObject();
    void goneInterfaceLeavesTheMap();
    void findRecordsPaths();
    void testListsUnboundNames();
    void defaultBodies();
};

void tst_APIManager::registry()
{
    int a = 0, b = 0;  // two interfaces, used only as keys
    auto* i1 = reinterpret_cast<VNInterface*>(&a);
    auto* i2 = reinterpret_cast<VNInterface*>(&b);
    auto* p1 = reinterpret_cast<VNScpiParser*>(&a);
    auto* p2 = reinterpret_cast<VNScpiParser*>(&b);

    VNAPIManager* d = VNAPIManager::getInstance(nullptr, nullptr);
    QCOMPARE(VNAPIManager::getInstance(nullptr, nullptr), d);
    QCOMPARE(VNAPIManager::getInstance(nullptr, p1), d);
    QCOMPARE(d->parser(), p1);

    VNAPIManager* o1 = VNAPIManager::getInstance(i1, p2);
    QVERIFY(o1 != d);
    QCOMPARE(VNAPIManager::getInstance(i1, p1), o1);
    QCOMPARE(o1->parser(), p1);
    QCOMPARE(o1->interface(), i1);
    // p1 already has o1 (and the default object): a new object for i2 takes it from them.
    VNAPIManager* o2 = VNAPIManager::getInstance(i2, p1);
    QVERIFY(o2 != o1);
    QCOMPARE(o2->parser(), p1);
    QCOMPARE(o1->parser(), nullptr);
    QCOMPARE(d->parser(), nullptr);
}

void tst_APIManager::newObject()
{
    VNAPIManager api(nullptr, nullptr);
    QCOMPARE(api.userLevel(), 2);
    QVERIFY(api.idValid());
    QVERIFY(!api.currentItem());
}

// An interface that goes takes its object out of the map: a later interface
// at the same address (the allocator reuses it) must get an object of its own,
// not the old connection's.
void tst_APIManager::goneInterfaceLeavesTheMap()
{
    VNAPIManager::setFactory([](VNInterface* i, VNScpiParser* p) { return new VNAPIManager(i, p); });
    auto* first = new VNInterface();
    VNAPIManager* old = VNAPIManager::getInstance(first, nullptr);
    QCOMPARE(VNAPIManager::getInstance(first, nullptr), old);
    QCOMPARE(old->interface(), first);
    VNInterface* key = first;
    delete first;
    QCOMPARE(old->interface(), nullptr);  // kept, answering to no interface

    VNAPIManager* fresh = VNAPIManager::getInstance(key, nullptr);  // the address as a key only
    VNAPIManager::setFactory({});
    QVERIFY(fresh != old);
    QCOMPARE(fresh->interface(), key);
    VNAPIManager::interfaceDestroyed(key);
}

void tst_APIManager::findRecordsPaths()
{
    VNAPIManager api(nullptr, nullptr);
    const QString p1 = "READ:A", p2 = "READ:B";
    QVERIFY(!api.findGetFunct("getNothing", &p1));
    QVERIFY(api.findGetFunct("getTime", nullptr));
    QVERIFY(api.findIDFunct("idUser"));
    QVERIFY(!api.findIDFunct("getTime"));
    QVERIFY(api.findStatFunct("statTime", nullptr));
    QVERIFY(!api.findStatFunct("statTest", nullptr));  // no table entry
    QVERIFY(!api.findGetFunct("getCalibration", nullptr));
    QVERIFY(api.findSetFunct("setCalibration", nullptr));
    QVERIFY(!api.findMultiGetFunct("getTime", &p1));

    QStringList unbound;
    api.test("", &unbound, nullptr);
    QVERIFY(unbound.contains("getTime"));
    api.findGetFunct("getTime", &p1);
    api.findGetFunct("getTime", &p2);
    unbound.clear();
    api.test("", &unbound, nullptr);
    QVERIFY(!unbound.contains("getTime"));
}

void tst_APIManager::testListsUnboundNames()
{
    VNAPIManager api(nullptr, nullptr);
    QStringList unbound, all;
    QVERIFY(!api.test("x.", &unbound, &all));
    QCOMPARE(all.size(), 92);
    QCOMPARE(unbound, all);
    QCOMPARE(all.filter(QRegularExpression("^x\\.get")).size(), 51);
    QCOMPARE(all.filter(QRegularExpression("^x\\.set")).size(), 41);

    // The system trees bind some of them.
    VNScpiParser parser(api);
    unbound.clear();
    QVERIFY(!api.test("", &unbound, nullptr));
    QVERIFY(!unbound.contains("getTime"));
    QVERIFY(!unbound.contains("setFile"));
    QVERIFY(unbound.contains("getSignalValue"));  // a device or "-dev" tree binds it
}

void tst_APIManager::defaultBodies()
{
    VNAPIManager api(nullptr, nullptr);
    QString id = "T1";
    QCOMPARE(api.idDevice(&id), QString("T1"));
    QCOMPARE(api.idDevice(nullptr), QString());
    QCOMPARE(api.getTest(nullptr), QString("TEST"));
    QCOMPARE(api.getTest(&id), QString("T1"));
    QCOMPARE(api.setTest(nullptr, "x"), VALID_TOKEN);
    QCOMPARE(api.setSignalValue(nullptr, "4.5"), QString("4.5"));
    QCOMPARE(api.getSignalValue(&id), QString());
    QVERIFY(api.statTime(nullptr, "x"));
    QCOMPARE(api.send("x", nullptr), UNKNOWN_TOKEN);
    QVERIFY(api.getOptionsList("x", true, nullptr).isEmpty());
}

VN_TEST(tst_APIManager)
#include "tst_APIManager.moc"
