// The shim supply's remote requests through the SCPI parser: the requested
// mode (0..7) and group (0..13) of the shim supply group, refused values,
// and a magnet group that is not the shim supply.
#include "testmain.h"

#include "../devices/UnitFixture.h"
#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNScpiParser.h"
#include "VNShimPsuGroup.h"
#include "VNSignalFactory.h"

#include <QTest>

#include <memory>

using namespace VNModel;

// The fixture is built once in initTestCase and shared by the slots, so a value set on the group
// in one row or slot is still there in the next. Requests go in as text through the parser, and
// the results are checked both in the reply and on the group object itself.
class tst_APIShims : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VNSignalFactory::getInstance();
        isHardwareSim = true;
        m_dir = std::make_unique<vntest::WorkDir>();
        // The cast gives null when the channel is of another class. The check below then fails,
        // and QtTest runs none of the test slots.
        m_shims = qobject_cast<VNShimPsuGroup*>(VNDataManager::getInstance()->getMagnetChannel(AXIS_S));
        QVERIFY(m_shims);
        m_api = std::make_unique<VNAPI>(nullptr, nullptr);
        m_parser = std::make_unique<VNScpiParser>(*m_api);
        QVERIFY(m_shims->AddDefaultDeviceSubTree(m_parser.get()));
    }
    void cleanupTestCase()
    {
        // The parser was built on a reference to the API object, so it has to go first.
        m_parser.reset();
        m_api.reset();
        // Deleting GRPS also clears m_shims, which is a QPointer and owns nothing.
        for (const char* uid : {"GRPZ", "GRPS"})
            delete VNAbstractDevice::getDevice(nullptr, QLatin1String(uid));
        m_dir.reset();
    }

    void requests_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("group");
        QTest::newRow("ramp") << "SET:DEV:GRPS:PSU:RSEQ:3" << "STAT:SET:DEV:GRPS:PSU:RSEQ:3:VALID" << 3 << 0;
        QTest::newRow("dump") << "SET:DEV:GRPS:PSU:RSEQ:7" << "STAT:SET:DEV:GRPS:PSU:RSEQ:7:VALID" << 7 << 0;
        // One above the highest mode. The expected mode is the 0 set before the request, so a
        // refused value must leave the group as it was.
        QTest::newRow("second dump stage") << "SET:DEV:GRPS:PSU:RSEQ:8" << "STAT:SET:DEV:GRPS:PSU:RSEQ:8:INVALID" << 0
                                           << 0;
        QTest::newRow("not an integer") << "SET:DEV:GRPS:PSU:RSEQ:2.5" << "STAT:SET:DEV:GRPS:PSU:RSEQ:2.5:INVALID"
                                        << 0 << 0;
        QTest::newRow("all groups") << "SET:DEV:GRPS:PSU:SGRP:13" << "STAT:SET:DEV:GRPS:PSU:SGRP:13:VALID" << 0 << 13;
        QTest::newRow("group 14") << "SET:DEV:GRPS:PSU:SGRP:14" << "STAT:SET:DEV:GRPS:PSU:SGRP:14:INVALID" << 0 << 0;
        QTest::newRow("negative group") << "SET:DEV:GRPS:PSU:SGRP:-1" << "STAT:SET:DEV:GRPS:PSU:SGRP:-1:INVALID" << 0
                                        << 0;
        QTest::newRow("word") << "SET:DEV:GRPS:PSU:SGRP:ALL" << "STAT:SET:DEV:GRPS:PSU:SGRP:ALL:INVALID" << 0 << 0;
    }
    void requests()
    {
        QFETCH(QString, command);
        QFETCH(QString, reply);
        QFETCH(int, mode);
        QFETCH(int, group);
        // Without this reset, the 13 left by the "all groups" row would still be there in the
        // "group 14" row, which expects 0.
        m_shims->onShimPsuRequestedModeSignalChanged(0);
        m_shims->onRequestedShimGroupSignalChanged(0);
        QCOMPARE(run(command), reply);
        QCOMPARE(int(m_shims->getRequestedMode()), mode);
        QCOMPARE(int(m_shims->getRequestedGroup()), group);
        // Reading back must agree with the group: after the refused RSEQ:8 the reply ends in 0,
        // while the SET reply above repeats the 8 as sent.
        QCOMPARE(run(QStringLiteral("READ:DEV:GRPS:PSU:RSEQ")), QStringLiteral("STAT:DEV:GRPS:PSU:RSEQ:%1").arg(mode));
        QCOMPARE(run(QStringLiteral("READ:DEV:GRPS:PSU:SGRP")), QStringLiteral("STAT:DEV:GRPS:PSU:SGRP:%1").arg(group));
    }

    // Only the shim supply takes the requests; a stat checks and changes
    // nothing.
    void otherGroupsAndStat()
    {
        // Mode 3 is accepted for GRPS in the "ramp" row, so the refusal here comes from the group
        // addressed and not from the value.
        QCOMPARE(run(QStringLiteral("SET:DEV:GRPZ:PSU:RSEQ:3")), QStringLiteral("STAT:SET:DEV:GRPZ:PSU:RSEQ:3:NOT_FOUND"));
        QCOMPARE(run(QStringLiteral("READ:DEV:GRPZ:PSU:SGRP")), QStringLiteral("STAT:DEV:GRPZ:PSU:SGRP:NOT_FOUND"));
        // A value other than the 13 passed below, so that a stat that wrote to the group would
        // show in the final comparison.
        m_shims->onRequestedShimGroupSignalChanged(2);
        QString id = QStringLiteral("GRPS");
        QVERIFY(m_api->statRequestedShimGroup(&id, QStringLiteral("13")));
        QVERIFY(!m_api->statRequestedShimGroup(&id, QStringLiteral("14")));
        QVERIFY(m_api->statShimPsuRequestedMode(&id, QStringLiteral("6")));
        QVERIFY(!m_api->statShimPsuRequestedMode(&id, QStringLiteral("9")));
        QCOMPARE(m_shims->getRequestedGroup(), VNShimGroupId(2));
        // The same 13 that passed for GRPS now fails, because the device differs.
        id = QStringLiteral("GRPZ");
        QVERIFY(!m_api->statRequestedShimGroup(&id, QStringLiteral("13")));
    }

private:
    QString run(const QString& command) { return m_parser->parse(command, 3); }

    std::unique_ptr<vntest::WorkDir> m_dir;
    QPointer<VNShimPsuGroup> m_shims;
    std::unique_ptr<VNAPI> m_api;
    // Declared after m_api, so that default destruction also removes the parser before the object
    // it refers to.
    std::unique_ptr<VNScpiParser> m_parser;
};

VN_TEST(tst_APIShims)
#include "tst_APIShims.moc"
