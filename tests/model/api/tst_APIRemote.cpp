// Replies of another instrument taken in: a remote unit "R1" reaches a
// scripted peer on loopback; the peer's "STAT:" lines go through the unit's
// own HAL parser to the handlers, which update the mirror devices and the
// remote unit (catalogue, unit attributes, all attributes of a device in
// short-form polling, all signals).
#include "testmain.h"

#include "../devices/UnitFixture.h"
#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNDataManager.h"
#include "VNInterface.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "remotepeer.h"

#include <QSignalSpy>
#include <QTest>

using namespace VNModel;
using vntest::RemotePeer;

namespace {

// Records what the all-signals handler returns (the parser drops it).
class RecordingAPI : public VNAPI
{
public:
    explicit RecordingAPI(VNInterface* interface) : VNAPI(interface, nullptr) {}
    bool statAllSignals(QString* id, const QString& value) override
    {
        results << VNAPI::statAllSignals(id, value);
        return results.last();
    }
    QList<bool> results;
};

} // namespace

class tst_APIRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void catalogueOfTheUnit();
    void unitAttributes();
    void shortFormPollingFollowsThePeer();
    void statusComesWithTheLine();
    void allSignals_data();
    void allSignals();

private:
    // The next poll of the mirror (a request starting with "READ:DB5.L1"),
    // other requests skipped; empty after the time-out.
    QByteArray nextPoll()
    {
        for (int i = 0; i < 200; ++i) {
            const QByteArray request = m_peer->nextRequest(5000);
            if (request.isNull())
                return QByteArray();
            if (request.startsWith("READ:DB5.L1"))
                return request;
        }
        return QByteArray();
    }
    // Answers polls until one asks for exactly what, then answers that one
    // with values and returns whether it came.
    bool answerPoll(const QByteArray& what, const QByteArray& values)
    {
        for (int i = 0; i < 50; ++i) {
            const QByteArray poll = nextPoll();
            if (poll.isEmpty())
                return false;
            if (poll == "READ:" + what) {
                m_peer->send("STAT:" + what + ":" + values + "\n");
                return true;
            }
        }
        return false;
    }

    // Answers polls of the mirror with its change line until count of them
    // came; returns how many status requests arrived meanwhile (-1 when the
    // mirror went quiet).
    int statusRequestsOver(int count, const QByteArray& line)
    {
        int status = 0;
        for (int polls = 0; polls < count;) {
            const QByteArray request = m_peer->nextRequest(5000);
            if (request.isNull())
                return -1;
            if (request == "READ:DEV:DB5.L1:LVL:STAT")
                ++status;
            if (request == "READ:DB5.L1") {
                m_peer->send("STAT:DB5.L1:" + line + "\n");
                ++polls;
            }
        }
        return status;
    }

    std::unique_ptr<vntest::WorkDir> m_dir;
    std::unique_ptr<RemotePeer> m_peer;
    VNAbstractUnit* m_unit = nullptr;
    VNAbstractDevice* m_mirror = nullptr;
};

void tst_APIRemote::initTestCase()
{
    VNSignalFactory::getInstance();
    QVERIFY(VNDataManager::getInstance());
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
}

void tst_APIRemote::init()
{
    m_dir = std::make_unique<vntest::WorkDir>();
    m_peer = std::make_unique<RemotePeer>();
    QVERIFY(m_peer->isReady());
    m_dir->write("remote/R1", QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,200\n")
                                  .arg(m_peer->port()).toLatin1());
    m_dir->write("devices/R1/calvane.cfg", QByteArray("dir.log=logs\nspi.acq.ms=50\n"));
    VNDataManager* manager = VNDataManager::getInstance();
    manager->addUnit("R1");
    m_unit = manager->getUnit("R1");
    QVERIFY(m_unit);
    QVERIFY(m_peer->waitFor("CONNECTED"));
    QList<QByteArray> seen;
    const QMap<QByteArray, QByteArray> answers = {{"SYS:CAT", "DEV:DB5.L1:LVL"}, {"SYS:MAN:FVER", "1.50"}};
    VNAbstractUnit* unit = m_unit;
    QVERIFY(m_peer->serve(answers, &seen, [unit] { return unit->getConnectionState() == 6; }));
    m_mirror = VNAbstractDevice::getDevice(m_unit, "R1.DB5.L1");
    QVERIFY(m_mirror);
}

void tst_APIRemote::cleanup()
{
    VNDataManager::getInstance()->removeUnit("R1");
    m_unit = nullptr;
    m_mirror = nullptr;
    m_peer.reset();
    m_dir.reset();
}

void tst_APIRemote::catalogueOfTheUnit()
{
    VNScpiParser* parser = m_unit->getCommsHal()->parser();
    parser->parse("STAT:SYS:CAT:DEV:MB1.T1:TEMP:DEV:DB2.H1:HTR", 3);
    QCOMPARE(m_unit->getRemoteCatalog(), QStringList({"DEV", "MB1.T1", "TEMP", "DEV", "DB2.H1", "HTR"}));
    // The object of no interface reports the local unit's own.
    VNDataManager* local = VNDataManager::getInstance();
    const QStringList before = local->getRemoteCatalog();
    VNAPI api(nullptr, nullptr);
    QVERIFY(!api.statCatalog(nullptr, "DEV:MB1.T1:TEMP"));
    QCOMPARE(local->getRemoteCatalog(), QStringList({"DEV", "MB1.T1", "TEMP"}));
    local->setRemoteCatalog(before);
    // Nothing names a unit for an interface without one.
    VNInterface stray;
    stray.setObjectName("NoUnit");
    VNAPI other(&stray, nullptr);
    QVERIFY(!other.statCatalog(nullptr, "DEV:X1.T1:TEMP"));
    QCOMPARE(m_unit->getRemoteCatalog().size(), 6);
}

void tst_APIRemote::unitAttributes()
{
    VNScpiParser* parser = m_unit->getCommsHal()->parser();
    const QString localBrightness = VNDataManager::getInstance()->getAttribute("display.brightness");
    parser->parse("STAT:SYS:DISP:BRIG:55", 3);
    QCOMPARE(m_unit->getAttribute("display.brightness"), QString("55"));
    QCOMPARE(VNDataManager::getInstance()->getAttribute("display.brightness"), localBrightness);
    // The peer's clock goes to the unit that stands for it.
    QSignalSpy time(m_unit, &VNAbstractUnit::remoteTimeChanged);
    QSignalSpy date(m_unit, &VNAbstractUnit::remoteDateChanged);
    parser->parse("STAT:SYS:TIME:12:30:05", 3);
    parser->parse("STAT:SYS:DATE:2026:12:13", 3);
    QCOMPARE(time.size(), 1);
    QCOMPARE(time.at(0).at(0).toString(), QString("12:30:05"));
    QCOMPARE(date.size(), 1);
    QCOMPARE(date.at(0).at(0).toString(), QString("2026:12:13"));
    // Without an interface no unit takes a reported value.
    VNAPI api(nullptr, nullptr);
    QVERIFY(!api.statUnitAttribute(nullptr, "40"));
    QVERIFY(!api.statTime(nullptr, "12:30:05"));
}

void tst_APIRemote::shortFormPollingFollowsThePeer()
{
    VNAbstractSignal* level = m_mirror->getSignalByName("He Level");
    QVERIFY(level);
    // A peer of version 1.4 or later is polled in short form, everything first.
    QVERIFY(answerPoll("DB5.L1*", "nickname=Main dewar|He Level=42.5|=4"));
    QTRY_COMPARE(m_mirror->getNickname(false), QString("Main dewar"));
    QTRY_COMPARE(level->getValue(), 42.5);
    QCOMPARE(m_mirror->getStatusWord(), 4u);
    // Taken: from now on only the changes.
    QTRY_COMPARE(m_mirror->getRemotePollText(), QString("DB5.L1"));
    QVERIFY(answerPoll("DB5.L1", "|41|0"));
    QTRY_COMPARE(level->getValue(), 41.0);
    QCOMPARE(m_mirror->getNickname(false), QString("Main dewar"));
    QCOMPARE(m_mirror->getStatusWord(), 0u);
    // A line that cannot be taken: everything again.
    QVERIFY(answerPoll("DB5.L1", "a;b;c"));
    QTRY_COMPARE(m_mirror->getRemotePollText(), QString("DB5.L1*"));
    QVERIFY(answerPoll("DB5.L1*", "nickname=Dewar|He Level=40|=0"));
    QTRY_COMPARE(level->getValue(), 40.0);
    QTRY_COMPARE(m_mirror->getRemotePollText(), QString("DB5.L1"));
}

void tst_APIRemote::statusComesWithTheLine()
{
    // Until the peer's line of all attributes is taken, the mirror asks for
    // its status word at a path of its own.
    QCOMPARE(m_mirror->getRemoteStatusPath(), QString("DEV:DB5.L1:LVL:STAT"));
    bool asked = false;
    for (int i = 0; i < 50 && !asked; ++i)
        asked = m_peer->nextRequest(5000) == "READ:DEV:DB5.L1:LVL:STAT";
    QVERIFY(asked);
    // Values holding ":" or "=" arrive whole.
    QVERIFY(answerPoll("DB5.L1*", "nickname=Dewar 2: 12:30=A|He Level=42.5|=4"));
    QTRY_COMPARE(m_mirror->getNickname(false), QString("Dewar 2: 12:30=A"));
    QTRY_COMPARE(m_mirror->getRemotePollText(), QString("DB5.L1"));
    QCOMPARE(m_mirror->getRemoteStatusPath(), QString());
    QCOMPARE(m_mirror->getStatusWord(), 4u);
    // From now on the word comes with the line only (a request sent before
    // the line was taken may still be on its way).
    QVERIFY(statusRequestsOver(2, "|42.5|20") >= 0);
    QCOMPARE(statusRequestsOver(5, "|42.5|20"), 0);
    QCOMPARE(m_mirror->getStatusWord(), 0x20u);
}

void tst_APIRemote::allSignals_data()
{
    QTest::addColumn<int>("missing");
    QTest::addColumn<bool>("result");
    QTest::newRow("one value per signal") << 0 << true;
    QTest::newRow("one value short") << 1 << false;
}

void tst_APIRemote::allSignals()
{
    QFETCH(int, missing);
    QFETCH(bool, result);
    // The peer writes ";" before each of its device's signal values.
    const QList<QPointer<VNAbstractSignal>> signalList = m_mirror->getSignalList(false);
    VNAbstractSignal* level = m_mirror->getSignalByName("He Level");
    const int at = signalList.indexOf(level);
    QVERIFY(signalList.size() >= 2 && at >= 0 && at < signalList.size() - 1);
    QString text;
    for (int i = 0; i < signalList.size() - missing; ++i)
        text += ";" + (i == at ? QString("7.5") : signalList.at(i)->getData(false));
    // No device tree names this node; a parser of its own has it.
    RecordingAPI api(m_unit->getInterface());
    VNScpiParser parser(api, "SIGS{DB5.L1(AllSignals)}");
    parser.setStatAccepted(true);
    parser.parse("STAT:SIGS:DB5.L1:" + text, 3);
    QCOMPARE(api.results, QList<bool>{result});
    // Each value went to its own signal, the last ones too.
    QCOMPARE(level->getValue(), 7.5);
    // A device the unit does not mirror.
    VNScpiParser other(api, "SIGS{DB9.T1(AllSignals)}");
    other.setStatAccepted(true);
    other.parse("STAT:SIGS:DB9.T1:" + text, 3);
    QCOMPARE(api.results.last(), false);
}

VN_TEST(tst_APIRemote)
#include "tst_APIRemote.moc"
