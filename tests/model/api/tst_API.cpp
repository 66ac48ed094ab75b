// The remote API object: what the registry makes, its selection and the
// parsers it makes.
#include "VNAPI.h"
#include "VNLegacyMessage.h"
#include "VNScpiParser.h"
#include "testmain.h"

#include <QtTest>

#include <memory>

using namespace VNModel;

// Tests the remote API at three levels: the object the registry returns for an interface, the
// parser the static factory picks by type number, and the test handlers, called directly and then
// through a parser. The slots share no members.
class tst_API : public QObject
{
    Q_OBJECT
private slots:
    void registryMakesRemoteObjects();
    void remoteMessagers();
    void testHandlers();
};

void tst_API::registryMakesRemoteObjects()
{
    // Only the address of key is used, as a registry key. No VNInterface lives there, so the
    // lookup must not dereference it.
    int key = 0;
    auto* api = qobject_cast<VNAPI*>(VNAPIManager::getInstance(reinterpret_cast<VNInterface*>(&key), nullptr));
    QVERIFY(api);
    QVERIFY(!api->currentDevice());
    QVERIFY(!api->currentSignal());
    QVERIFY(!api->currentGroup());
    QVERIFY(api->currentId().isEmpty());
    QCOMPARE(api->synchedSetCount(), 0);
    QCOMPARE(api->userLevel(), int(NORM));
    QString reply;
    QCOMPARE(api->send(QStringLiteral("READ:SYS:TIME"), &reply), UNKNOWN_TOKEN);
}

void tst_API::remoteMessagers()
{
    {
        // The caller owns the new messager, so the unique_ptr deletes it.
        std::unique_ptr<VNRemoteMessage> legacy(VNAPI::createRemoteMessager(LEGACY_PARSER));
        QVERIFY(qobject_cast<VNLegacyMessage*>(legacy.get()));
    }
    // Both numbers must give a SCPI parser whose command tree is already filled, with no further
    // setup call.
    for (int type : {0, 7}) {
        std::unique_ptr<VNRemoteMessage> m(VNAPI::createRemoteMessager(type));
        auto* scpi = qobject_cast<VNScpiParser*>(m.get());
        QVERIFY(scpi);
        QVERIFY(scpi->getNode(QStringLiteral("SYS:DISP:BRIG")));
        QCOMPARE(scpi->separator(), QStringLiteral(":"));
    }
}

void tst_API::testHandlers()
{
    VNAPI api(nullptr, nullptr);
    QString id = QStringLiteral("T1");
    QCOMPARE(api.getTest(nullptr), QStringLiteral("TEST"));
    QCOMPARE(api.getTest(&id), id);
    QCOMPARE(api.idTest(&id), id);
    QCOMPARE(api.setTest(nullptr, QStringLiteral("x")), VALID_TOKEN);
    QVERIFY(api.statTest(nullptr, QString()));
    // Through a parser: the self-test branches answer with the test handlers.
    VNScpiParser parser(api, QStringLiteral("TEST{READ(Test|R)}"));
    // The command carries no id, so the reply's last TEST matches getTest's answer for a null id.
    QCOMPARE(parser.parse(QStringLiteral("READ:TEST:READ"), 3), QStringLiteral("STAT:TEST:READ:TEST"));
}

VN_TEST(tst_API)
#include "tst_API.moc"
