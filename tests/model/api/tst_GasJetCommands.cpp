// The gas jet through the remote commands (the "JET" node and the fast-cool
// switch of DB1.F1 over the SCPI parser) and the legacy "E" command, on the
// local instrument loaded from the sample's gas-jet system.
#include "testmain.h"

#include "../devices/JetFixture.h"
#include "VNAPI.h"
#include "VNLegacyMessage.h"
#include "VNScpiParser.h"

#include <QTest>

using namespace VNModel;
using vntest::JetBench;

class tst_GasJetCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // Only a unit whose mode names the gas jet gets one from "JET".
    void jetIdentifier()
    {
        JetBench b;
        QVERIFY(b.unit->load(nullptr));
        VNAPI api(nullptr, nullptr);
        VNDataManager* local = VNDataManager::getInstance();
        local->setAttribute(GUI_CFG_MODE, QStringLiteral("temperature"));
        QString id = QStringLiteral("JET");
        QCOMPARE(api.idDevice(&id), QStringLiteral("JET:N/A"));
        QVERIFY(!JetBench::signal(QStringLiteral("cutOff")));
        QCOMPARE(local->getUnitType(), b.previousType);

        local->setAttribute(GUI_CFG_MODE, QStringLiteral("Drovane"));
        QCOMPARE(api.idDevice(&id), QStringLiteral("JET"));
        b.jet.reset(VNDrovane::getInstance(local));
        QCOMPARE(api.currentDevice(), b.jet.get());
        QVERIFY(JetBench::signal(QStringLiteral("cutOff")));
    }

    // The jet state and the fast-cool switch over the parser.
    void scpi()
    {
        JetBench b;
        VNDrovane* jet = b.load(true);
        QVERIFY(jet);
        JetBench::signal(QStringLiteral("MB1.T1.Temperature"))->refreshValue(250);
        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        auto run = [&parser](const char* command) { return parser.parse(QLatin1String(command), 3); };
        QCOMPARE(run("READ:DEV:JET:STATE"), QStringLiteral("STAT:DEV:JET:STATE:OFF"));
        QCOMPARE(run("READ:DEV:DB1.F1:FLW:FAST"), QStringLiteral("STAT:DEV:DB1.F1:FLW:FAST:OFF"));

        jet->start(true);
        QCOMPARE(run("READ:DEV:DB1.F1:FLW:FAST"), QStringLiteral("STAT:DEV:DB1.F1:FLW:FAST:ON"));
        jet->stop();
        QCOMPARE(run("READ:DEV:JET:STATE"), QStringLiteral("STAT:DEV:JET:STATE:ON"));
        QCOMPARE(run("READ:DEV:DB1.F1:FLW:FAST"), QStringLiteral("STAT:DEV:DB1.F1:FLW:FAST:OFF"));
        QCOMPARE(run("SET:DEV:JET:STATE:OFF"), QStringLiteral("STAT:SET:DEV:JET:STATE:OFF:VALID"));
        QVERIFY(!jet->getCutOffSignal()->isActive());
        QCOMPARE(run("SET:DEV:JET:STATE:ON"), QStringLiteral("STAT:SET:DEV:JET:STATE:ON:VALID"));
        QVERIFY(jet->getCutOffSignal()->isActive());
        QCOMPARE(run("SET:DEV:JET:STATE:maybe"), QStringLiteral("STAT:SET:DEV:JET:STATE:maybe:INVALID"));
        QVERIFY(jet->getCutOffSignal()->isActive());
    }

    // "E": 2 and 3 start the jet (3 with a fast cool-down), 0 and 1 stop it;
    // "X" reports the jet's state at its end.
    void legacy()
    {
        JetBench b;
        VNDrovane* jet = b.load(true);
        QVERIFY(jet);
        JetBench::signal(QStringLiteral("MB1.T1.Temperature"))->refreshValue(250);
        VNAbstractSignal* setPoint = JetBench::signal(QStringLiteral("MB1.T1.SetPoint"));
        VNLegacyMessage parser;
        QCOMPARE(parser.parse(QStringLiteral("C0"), 3), QStringLiteral("C"));

        QCOMPARE(parser.parse(QStringLiteral("E3"), 3), QStringLiteral("E3"));
        QCOMPARE(setPoint->getValue(), 100.0);
        QVERIFY(jet->getFastCoolSignal()->isActive());
        QVERIFY(parser.parse(QStringLiteral("X"), 3).endsWith(QLatin1String("E3")));

        QCOMPARE(parser.parse(QStringLiteral("E0"), 3), QStringLiteral("E0"));
        QCOMPARE(setPoint->getValue(), 320.0);
        QVERIFY(jet->getCutOffSignal()->isActive());
        QVERIFY(parser.parse(QStringLiteral("X"), 3).endsWith(QLatin1String("E2")));

        setPoint->setValue(200, 3);
        QCOMPARE(parser.parse(QStringLiteral("E2"), 3), QStringLiteral("E2"));
        QVERIFY(!jet->getCutOffSignal()->isActive());
        QCOMPARE(setPoint->getValue(), 200.0);
        QCOMPARE(parser.parse(QStringLiteral("Ex"), 3), QStringLiteral("Ex"));
        QVERIFY(jet->getCutOffSignal()->isActive());
    }
};

VN_TEST(tst_GasJetCommands)
#include "tst_GasJetCommands.moc"
