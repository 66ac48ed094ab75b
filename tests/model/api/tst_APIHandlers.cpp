// The remote handlers end to end: command text through the SCPI parser, reply
// text out, on a local unit with a temperature sensor on a simulated card.
#include "testmain.h"

#include "../devices/UnitFixture.h"
#include "VNAPI.h"
#include "VNAbstractSignal.h"
#include "VNAlarmManager.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNControlLoopCfg.h"
#include "VNGlobals.h"
#include "VNHeaterController.h"
#include "VNMagnetGroup.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "VNTemperatureSensor.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>

using namespace VNModel;

namespace {

// The card reports a measurement as the bits of a single-precision float,
// printed as an unsigned number, then a tab and the time.
QString cardLine(double value)
{
    // The value is narrowed to float before its bits are taken, as the card works in single
    // precision: 4.2 becomes 0x40866666, so the line starts with 1082549862 and not with "4.2".
    // Equality checks against 4.2 therefore use refreshValue(4.2), which skips this rounding.
    const float f = float(value);
    quint32 bits;
    // Copying the bytes is the defined way to see a float's bits; a pointer cast would break the
    // aliasing rules. It needs both types to be four bytes wide.
    std::memcpy(&bits, &f, sizeof bits);
    return QString::number(bits) + QStringLiteral("\t12.000000\n");
}

} // namespace

// One sensor, one heater, one API object and one parser serve every test, and Qt Test runs the
// slots in the order declared here. Whatever a test changes on them (nickname, status word, heater
// pairing, lock) is still there for the next one, so tests put such values back. The order matters
// too: catalogue() expects a reply without magnet groups and so has to run before the magnet tests
// make them.
class tst_APIHandlers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commands_data();
    void commands();
    void identification();
    void deviceSelection();
    void signalSelection();
    void catalogue();
    void alarmList();
    void allAttributesThenChanges();
    void signalValues();
    void filtersPerConnection();
    void filterLeavesWithItsSource();
    void refusedDefinitions_data();
    void refusedDefinitions();
    void deviceAttributes();
    void screenLock();
    void heaterAndLoopless_data();
    void heaterAndLoopless();
    void calibrationLimits();
    void gasJetCutOff_data();
    void gasJetCutOff();
    void loopHandlers();
    void sweepOverScpi();
    void magnetActions_data();
    void magnetActions();
    void magnetGroups();

private:
    // Without a parser argument the command goes through m_parser and so acts on m_api: a device
    // selected by the command stays selected there, and a direct call on m_api afterwards sees it.
    // Tests that need a node m_parser lacks pass a parser of their own.
    QString run(const QString& command, VNScpiParser* parser = nullptr)
    {
        return (parser ? parser : m_parser.get())->parse(command, 3);
    }
    // Looks the signal up by its full name on each call; the commands reach the same signal by the
    // short name TEMP. It needs m_sensor, so it works only between set-up and clean-up.
    VNAbstractSignal* temperature() { return m_sensor->getSignalByName(QStringLiteral("Temperature")); }

    std::unique_ptr<vntest::WorkDir> m_dir;
    std::unique_ptr<VNFakeCardTree> m_tree;
    std::unique_ptr<VNFileHal> m_hal;
    // Made by the device factory and deleted by hand in cleanupTestCase(). It was given a bare
    // pointer to m_hal, so it has to go before that object does; the same holds for m_heater and
    // m_heaterHal.
    VNTemperatureSensor* m_sensor = nullptr;
    std::unique_ptr<VNFileHal> m_heaterHal;
    VNHeaterController* m_heater = nullptr;
    std::unique_ptr<VNAPI> m_api;
    std::unique_ptr<VNScpiParser> m_parser;
};

// Builds from the bottom up: working directory, simulated card, file access to the card, device,
// and last the API object and its parser. Each step takes a path or pointer from the one before,
// so the order cannot be changed freely.
void tst_APIHandlers::initTestCase()
{
    VNSignalFactory::getInstance();
    // The local unit's system changes (network, clock) stay simulated.
    isHardwareSim = true;
    m_dir = std::make_unique<vntest::WorkDir>();
    m_tree = std::make_unique<VNFakeCardTree>();
    // Each pair is a file of the simulated card and its contents. The last_cal_time given here is
    // the text that getCalibration() has to return in deviceAttributes().
    m_tree->addDaughterCard(3, VNFakeCardTree::Temperature,
                            {{QStringLiteral("temp_param"), cardLine(4.2)},
                             {QStringLiteral("board_temperature"), QStringLiteral("0")},
                             {QStringLiteral("meas_type"), QStringLiteral("0")},
                             {QStringLiteral("exc_type"), QStringLiteral("0")},
                             {QStringLiteral("exc_magnitude"), QStringLiteral("0")},
                             {QStringLiteral("mode"), QStringLiteral("0")},
                             {QStringLiteral("status"), QStringLiteral("0")},
                             {QStringLiteral("last_cal_time"), QStringLiteral("1700000000")}});
    m_hal = std::make_unique<VNFileHal>(QDir(m_tree->slotPath(3)), QStringLiteral("board_type"),
                                        QStringLiteral("board_text"));
    VNDataManager* unit = VNDataManager::getInstance();
    QVERIFY(unit);
    // Card DB3, type letter T and number 1 give the identifier DB3.T1 used in the commands. The
    // cast is not checked at run time: it is right only as long as this letter yields a
    // temperature sensor, and the check below catches a null pointer but not a wrong type.
    m_sensor = static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
        unit, QStringLiteral("DB3"), m_hal.get(), 1, QStringLiteral("T"), m_dir->filePath("DB3_T1.cfg"), false));
    QVERIFY(m_sensor);
    m_tree->addDaughterCard(2, VNFakeCardTree::Heater,
                            {{QStringLiteral("htr_voltage"), VNFakeCardTree::floatBitsText(0)},
                             {QStringLiteral("htr_current"), VNFakeCardTree::floatBitsText(0)},
                             {QStringLiteral("htr_voltage_conf"), QStringLiteral("0")},
                             {QStringLiteral("voltage_limit_conf"), QStringLiteral("0")},
                             {QStringLiteral("mode"), QStringLiteral("0")},
                             {QStringLiteral("status"), QStringLiteral("0")}});
    m_heaterHal = std::make_unique<VNFileHal>(QDir(m_tree->slotPath(2)), QStringLiteral("board_type"),
                                              QStringLiteral("board_text"));
    // Written before the heater is made on the same path. The two values settle the maximum power
    // that the "heater power" row expects: 10 * 10 / 50 = 2, printed as 2.0000.
    m_dir->write(QStringLiteral("DB2_H1.cfg"), QByteArray("voltage_limit=10\nresistance=50\n"));
    m_heater = static_cast<VNHeaterController*>(VNAbstractDevice::getInstance(
        unit, QStringLiteral("DB2"), m_heaterHal.get(), 1, QStringLiteral("H"), m_dir->filePath("DB2_H1.cfg"), false));
    QVERIFY(m_heater);
    m_api = std::make_unique<VNAPI>(nullptr, nullptr);
    m_parser = std::make_unique<VNScpiParser>(*m_api);
}

// Takes things down in the reverse of the set-up order, so that nothing outlives what it points
// to. Deleting a device pointer that is still null, because set-up stopped early, does nothing.
void tst_APIHandlers::cleanupTestCase()
{
    // The parser was built on a reference to *m_api, so it goes first; the API object in turn goes
    // before the devices it may still have selected.
    m_parser.reset();
    m_api.reset();
    // The magnet groups the tests made leave the registry with the devices.
    for (const char* uid : {"GRPX", "GRPY", "GRPZ", "GRPS"})
        delete VNAbstractDevice::getDevice(nullptr, QLatin1String(uid));
    // Both devices go before the file access objects whose bare pointers they were given, and
    // those before the card tree whose directories they were opened on.
    delete m_sensor;
    delete m_heater;
    m_heaterHal.reset();
    m_hal.reset();
    m_tree.reset();
    m_dir.reset();
}

// Command and exact reply. The replies show how far a command got: a name that fails is echoed
// with N/A right after it and the rest of the command is dropped, as in STAT:DEV:GRPQ:N/A for
// READ:DEV:GRPQ:PSU:ACTN.
void tst_APIHandlers::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("GRP with a bad letter") << "READ:DEV:GRPQ:PSU:ACTN" << "STAT:DEV:GRPQ:N/A";
    QTest::newRow("GRP alone") << "READ:DEV:GRP:PSU" << "STAT:DEV:GRP:N/A";
    QTest::newRow("unknown device") << "READ:DEV:NOPE:TEMP:NICK" << "STAT:DEV:NOPE:N/A";
    // Here the device is found and the signal is not, so the reply echoes the path as far as the
    // signal name before N/A.
    QTest::newRow("unknown short name") << "READ:DEV:DB3.T1:TEMP:SIG:PCUR" << "STAT:DEV:DB3.T1:TEMP:SIG:PCUR:N/A";
    // The number has four decimals and the unit follows without a blank. The 4.2 comes from the
    // refresh in commands(), not from the card file.
    QTest::newRow("signal value") << "READ:DEV:DB3.T1:TEMP:SIG:TEMP" << "STAT:DEV:DB3.T1:TEMP:SIG:TEMP:4.2000K";
    QTest::newRow("heater power") << "READ:DEV:DB2.H1:HTR:PMAX" << "STAT:DEV:DB2.H1:HTR:PMAX:2.0000";
    // A loop without a heater answers the word None, not an empty field. The row relies on no
    // earlier test leaving a heater paired.
    QTest::newRow("loop heater") << "READ:DEV:DB3.T1:TEMP:LOOP:HTR" << "STAT:DEV:DB3.T1:TEMP:LOOP:HTR:None";
    QTest::newRow("status word") << "READ:DEV:DB3.T1:TEMP:STAT" << "STAT:DEV:DB3.T1:TEMP:STAT:0";
    QTest::newRow("brightness") << "READ:SYS:DISP:BRIG" << "STAT:SYS:DISP:BRIG:100";
    // No alarm is an empty list after the last colon, which is a different answer from an error
    // word; alarmList() relies on that difference.
    QTest::newRow("no active alarm") << "READ:SYS:ALRM" << "STAT:SYS:ALRM:";
}

void tst_APIHandlers::commands()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    // Set anew for each row, so the "signal value" row does not depend on what was measured or
    // written before.
    temperature()->refreshValue(4.2);
    QCOMPARE(run(command), reply);
}

void tst_APIHandlers::identification()
{
    VNDataManager* unit = VNDataManager::getInstance();
    // The unit is one object shared by the whole process, so its type is kept here and put back
    // after the loop.
    const int type = unit->getUnitType();
    // The type number is the index into KESTRIX_TYPE, so the order of that list is part of what is
    // checked: each index set on the unit must come back as the name at that place.
    for (int t = 0; t < KESTRIX_TYPE.size(); ++t) {
        unit->setUnitType(t);
        QCOMPARE(run(QStringLiteral("*IDN?")),
                 QStringLiteral("IDN:VELNOR INSTRUMENTS:") + KESTRIX_TYPE.at(t) + ":" +
                     m_api->getUnitSerialNumber(nullptr) + ":" + versionNumber);
    }
    unit->setUnitType(type);
}

void tst_APIHandlers::deviceSelection()
{
    QString uid = QStringLiteral("DB3.T1");
    // idDevice() returns the text for the reply; the selection itself is a side effect, read back
    // through currentDevice() and idValid().
    QCOMPARE(m_api->idDevice(&uid), uid);
    QCOMPARE(m_api->currentDevice(), m_sensor);
    QVERIFY(m_api->idValid());
    // GRPA keeps the device and marks all groups.
    QString all = QStringLiteral("GRPA");
    QCOMPARE(m_api->idDevice(&all), all);
    QCOMPARE(m_api->currentDevice(), m_sensor);
    // GRPA stands for all groups at once, so no single one is current, although the identifier is
    // kept as given.
    QVERIFY(!m_api->currentGroup());
    QCOMPARE(m_api->currentId(), all);
    // "UID:" lists (by type letters when they follow) and leaves the
    // identifier refused.
    for (const auto& [text, reply] : {std::pair<QString, QString>{"UID:", "DB2.H1:DB3.T1"}, {"UID:T", "DB3.T1"},
                                      {"UID:Q", ""}}) {
        // A copy, because idDevice() takes a pointer to a string that can be changed and the table
        // entry is const.
        QString list = text;
        QCOMPARE(m_api->idDevice(&list), reply);
        QVERIFY(!m_api->idValid());
    }
    // A nickname selects too.
    QCOMPARE(m_sensor->setAttribute(QStringLiteral("nickname"), QStringLiteral("Stage"), false) >= 0, true);
    QString nick = QStringLiteral("Stage");
    QCOMPARE(m_api->idDevice(&nick), nick);
    QCOMPARE(m_api->currentDevice(), m_sensor);
    // The nickname goes back to the identifier text, which is what later tests expect to find.
    m_sensor->setAttribute(QStringLiteral("nickname"), QStringLiteral("DB3.T1"), false);
    // clear() drops the selection, so the next test starts with no device.
    m_api->clear();
    QVERIFY(!m_api->currentDevice());
}

void tst_APIHandlers::signalSelection()
{
    QString uid = QStringLiteral("DB3.T1");
    QString temp = QStringLiteral("TEMP");
    // The earlier selection has to go first: with DB3.T1 still current, TEMP would be found on the
    // sensor and the refusal below would not appear.
    m_api->clear();
    // Without a device "TEMP" is looked up in the registry under that name.
    QCOMPARE(m_api->idSignal(&temp), QStringLiteral("TEMP:N/A"));
    QVERIFY(!m_api->currentSignal());
    m_api->idDevice(&uid);
    // The same text that failed above now succeeds, because the short name is looked up on the
    // selected device.
    QCOMPARE(m_api->idSignal(&temp), temp);
    QCOMPARE(m_api->currentSignal(), temperature());
    // Selecting a device drops the signal.
    m_api->idDevice(&uid);
    QVERIFY(!m_api->currentSignal());
}

void tst_APIHandlers::catalogue()
{
    // The whole text is compared, so the devices must come in identifier order (DB2 was made after
    // DB3) and no magnet group may exist yet; once magnetGroups() has run, the catalogue lists
    // GRPZ as well.
    QCOMPARE(run(QStringLiteral("READ:SYS:CAT")), QStringLiteral("STAT:SYS:CAT:DEV:DB2.H1:HTR:DEV:DB3.T1:TEMP"));
}

// This instrument's active alarms as a list; a peer's list (a reply on no
// remote unit's interface) goes to the global manager.
void tst_APIHandlers::alarmList()
{
    // Two managers are in play: this one holds the unit's own alarms and answers READ, the global
    // one further down takes what a peer reports. The last check makes sure that the peer's lists
    // never touched this one.
    VNAlarmManager* local = VNAlarmManager::ofUnit(VNDataManager::getInstance());
    local->saveLog("DB3.T1", "Over Temperature", 1);
    local->saveLog("DB2.H1", "Open Circuit", 2);
    // A failed check returns from the function at once; the guard still empties the unit's alarm
    // list, so the two alarms cannot leak into later tests.
    auto clear = qScopeGuard([local] { local->syncAlarms({}); });
    // Both orders of the two alarms are accepted, because the order of the active alarms is not
    // part of what the reply promises. Each entry is identifier, tab, text, and ends with a
    // semicolon.
    const QString reply = run("READ:SYS:ALRM");
    QVERIFY2(reply == "STAT:SYS:ALRM:DB3.T1\tOver Temperature;DB2.H1\tOpen Circuit;" ||
                 reply == "STAT:SYS:ALRM:DB2.H1\tOpen Circuit;DB3.T1\tOver Temperature;",
             qPrintable(reply));

    // A peer's list: only the parser of a remote unit's replies takes STAT.
    QCOMPARE(run("STAT:SYS:ALRM:PSU.M1\tQuench;"), QStringLiteral("STAT:STAT:DENIED"));
    // Off by default, which is why the same kind of command was denied just above. The guard on
    // the next line turns it off again on every way out.
    m_parser->setStatAccepted(true);
    auto refuse = qScopeGuard([this] { m_parser->setStatAccepted(false); });
    VNAlarmManager* global = VNAlarmManager::getInstance();
    QVERIFY(global->getActiveTails().isEmpty());
    // The closing semicolon ends the second entry and does not start a third: the count has to be
    // 2.
    run("STAT:SYS:ALRM:PSU.M1\tQuench;GRPZ\tSwitch Fault;");
    QCOMPARE(global->getActiveTails().size(), 2);
    QVERIFY(global->getActiveTails().contains("GRPZ\tSwitch Fault"));
    // An error word is no list. NOT_FOUND here and INVALID below leave the two known alarms
    // standing instead of clearing them or adding an alarm of that name.
    run("STAT:SYS:ALRM:NOT_FOUND");
    QCOMPARE(global->getActiveTails().size(), 2);
    run("STAT:SYS:ALRM:INVALID");
    QCOMPARE(global->getActiveTails().size(), 2);
    // A new list replaces the old one: PSU.M1 is not in it and is dropped. It also shows that the
    // closing semicolon may be missing.
    run("STAT:SYS:ALRM:GRPZ\tSwitch Fault");
    QCOMPARE(global->getActiveTails(), QStringList{"GRPZ\tSwitch Fault"});
    // An empty list, unlike an error word, is a real answer and clears everything.
    run("STAT:SYS:ALRM:");
    QVERIFY(global->getActiveTails().isEmpty());
    QCOMPARE(local->getActiveTails().size(), 2);
}

// The API object remembers per connection which attributes it has already sent for a device, so
// that a plain read sends just the changes. The test walks through that memory: filled by the
// first read, used by the second, overridden by "*", narrowed by a chosen list and finally
// dropped.
void tst_APIHandlers::allAttributesThenChanges()
{
    // Without this a read made earlier on the same API object could already count as the first
    // one, and the full reply expected next would not come.
    m_api->clearDevicesSynchedInfo();
    const QString first = run(QStringLiteral("READ:DB3.T1"));
    QVERIFY2(first.startsWith(QStringLiteral("STAT:DB3.T1:")), qPrintable(first));
    QVERIFY2(first.contains(QStringLiteral("nickname")), qPrintable(first));
    QCOMPARE(m_api->synchedSetCount(), 1);
    // Nothing changed since: the second read carries no attribute.
    const QString second = run(QStringLiteral("READ:DB3.T1"));
    QVERIFY2(second.size() < first.size() && !second.contains(QStringLiteral("nickname")), qPrintable(second));
    // "*" asks for everything again.
    const QString full = run(QStringLiteral("READ:DB3.T1*"));
    QVERIFY2(full.contains(QStringLiteral("nickname")), qPrintable(full));
    // A chosen list replaces the set's contents.
    QCOMPARE(run(QStringLiteral("SET:DB3.T1:nickname")), QStringLiteral("STAT:SET:DB3.T1:nickname:VALID"));
    // Even "*" sends everything in the chosen set, not everything the device has: sensor_type is
    // now left out.
    const QString chosen = run(QStringLiteral("READ:DB3.T1*"));
    QVERIFY2(chosen.contains(QStringLiteral("nickname")) && !chosen.contains(QStringLiteral("sensor_type")),
             qPrintable(chosen));
    // Drops the narrowed set along with the rest, or later reads of this sensor would still be
    // limited to the nickname.
    m_api->clearDevicesSynchedInfo();
    QCOMPARE(m_api->synchedSetCount(), 0);
    // All signals: one ";"-led field per visible signal.
    m_api->clear();
}

void tst_APIHandlers::signalValues()
{
    VNAbstractSignal* t = temperature();
    QString uid = QStringLiteral("DB3.T1");
    QString id = QStringLiteral("TEMP");
    m_api->idDevice(&uid);
    // The expected word is taken from the signal itself, because the state it starts in is not
    // fixed here; from the next line on the test sets the state and knows it.
    QCOMPARE(m_api->getSignalState(&id), t->isActive() ? QStringLiteral("ACT") : QStringLiteral("INACT"));
    QCOMPARE(m_api->setSignalState(&id, QStringLiteral("INACT")), VALID_TOKEN);
    QCOMPARE(m_api->getSignalState(&id), QStringLiteral("INACT"));
    QCOMPARE(m_api->setSignalState(&id, QStringLiteral("ACT")), VALID_TOKEN);
    QCOMPARE(m_api->getSignalState(&id), QStringLiteral("ACT"));
    QCOMPARE(m_api->setSignalValue(&id, QStringLiteral("~")), VALID_TOKEN);
    QCOMPARE(m_api->setSignalValue(&id, QStringLiteral("~~")), VALID_TOKEN);
    // Text that is no number is refused by both setters, the plain one and the control one.
    QCOMPARE(m_api->setSignalValue(&id, QStringLiteral("warm")), INVALID_TOKEN);
    QCOMPARE(m_api->setControlSignalValue(&id, QStringLiteral("warm")), INVALID_TOKEN);
    // Above the range: refused, the value stays.
    t->setRange(0, 500);
    // The accepted writes above may have moved the value, so it is set again to give the last
    // comparison a known start.
    t->refreshValue(4.2);
    // A leading "=" does not get round the range check. The control value below lies just one
    // above the upper end of 0 to 500 and is refused as well.
    QCOMPARE(m_api->setSignalValue(&id, QStringLiteral("=1e9")), INVALID_TOKEN);
    QCOMPARE(m_api->setControlSignalValue(&id, QStringLiteral("501")), INVALID_TOKEN);
    QCOMPARE(t->getValue(), 4.2);
    QCOMPARE(m_api->getSignalName(&id), QStringLiteral("Temperature"));
    QCOMPARE(m_api->getSignalType(&id), QStringLiteral("K"));
    // A unit that does not exist answers NOT_FOUND, while a bad value answers INVALID; clients can
    // tell the two apart.
    QCOMPARE(m_api->setSignalType(&id, QStringLiteral("nounit")), NOT_FOUND_TOKEN);
}

void tst_APIHandlers::filtersPerConnection()
{
    // A second API object stands for a second connection. Both select the same device and ask for
    // the same signal's filter, yet each must hold a filter object of its own, so that one
    // client's filter cannot change what another reads.
    VNAPI other(nullptr, nullptr);
    QString uid = QStringLiteral("DB3.T1");
    QString id = QStringLiteral("TEMP");
    m_api->idDevice(&uid);
    other.idDevice(&uid);
    const QString a = m_api->getSignalFilter(&id);
    // Asking twice must not alter the filter: the second answer equals the first.
    QCOMPARE(m_api->getSignalFilter(&id), a);
    VNAbstractSignal* mine = m_api->filterOf(temperature());
    QVERIFY(mine);
    other.getSignalFilter(&id);
    QVERIFY(other.filterOf(temperature()));
    QVERIFY(other.filterOf(temperature()) != mine);
}

void tst_APIHandlers::filterLeavesWithItsSource()
{
    auto* source = new VNAbstractSignal(nullptr, QStringLiteral("FilterSource"), QStringLiteral("Kelvin"),
                                        QStringLiteral("4.2"));
    // Registered, and with the device selection cleared on the next line, so that the signal can
    // be found by its bare name.
    source->registerSignal();
    m_api->clear();
    QString name = QStringLiteral("FilterSource");
    QVERIFY(!m_api->getSignalFilter(&name).isEmpty());
    QVERIFY(m_api->filterOf(source));
    QCOMPARE(m_api->setSignalFilter(&name, QStringLiteral("Celsius")), VALID_TOKEN);
    // From here on source is no more than an address to look up; nothing may read through it. The
    // API object has to have dropped the filter when the signal went.
    delete source;
    QVERIFY(!m_api->filterOf(source));
    // The name has left the registry too, so a request by name finds nothing and does not make a
    // new filter.
    QCOMPARE(m_api->getSignalFilter(&name), QStringLiteral("NOT_FOUND"));
}

// Definitions that a remote command may not give a signal. The first names temp_param, a file of
// the simulated card; the others begin with a word that asks for more than a calculation.
void tst_APIHandlers::refusedDefinitions_data()
{
    QTest::addColumn<QString>("definition");
    QTest::newRow("HAL part") << "=x<temp_param>";
    QTest::newRow("time prefix") << "=time(1000)";
    QTest::newRow("file prefix") << "=file(\"out.txt\")";
    QTest::newRow("assign") << "=assign(\"Other\", 5)";
    QTest::newRow("display") << "=display(1)";
    QTest::newRow("user") << "=user(2)";
}

void tst_APIHandlers::refusedDefinitions()
{
    QFETCH(QString, definition);
    QString uid = QStringLiteral("DB3.T1");
    QString id = QStringLiteral("TEMP");
    m_api->idDevice(&uid);
    // Kept with the same arguments as in the last check, so the two texts can be compared: a
    // refusal must leave the definition exactly as it was.
    const QString before = temperature()->getEquation(true, false, false);
    // The same definition is tried by both ways in, as the signal's own definition and as this
    // connection's filter; blocking one alone would leave the other open.
    QCOMPARE(m_api->setSignalDesc(&id, definition), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->setSignalFilter(&id, definition), NOT_FOUND_TOKEN);
    QCOMPARE(temperature()->getEquation(true, false, false), before);
}

void tst_APIHandlers::deviceAttributes()
{
    QCOMPARE(run(QStringLiteral("SET:DEV:DB3.T1:TEMP:NICK:Cold")),
             QStringLiteral("STAT:SET:DEV:DB3.T1:TEMP:NICK:Cold:VALID"));
    QCOMPARE(m_sensor->getNickname(false), QStringLiteral("Cold"));
    // The new nickname has to be in the configuration file as soon as the command is answered, not
    // just in memory.
    QVERIFY(m_dir->read(QStringLiteral("DB3_T1.cfg")).contains(QStringLiteral("Cold")));
    QCOMPARE(run(QStringLiteral("READ:DEV:Cold:TEMP:NICK")), QStringLiteral("STAT:DEV:Cold:TEMP:NICK:Cold"));
    // Addressed by identifier, which still selects the sensor while its nickname is Cold. This
    // also restores the name for the tests that follow.
    QCOMPARE(run(QStringLiteral("SET:DEV:DB3.T1:TEMP:NICK:DB3.T1")),
             QStringLiteral("STAT:SET:DEV:DB3.T1:TEMP:NICK:DB3.T1:VALID"));
    // No device.
    m_api->clear();
    QCOMPARE(m_api->getDeviceAttribute(nullptr, QStringLiteral("nickname")), NOT_FOUND_TOKEN);
    // Status word both ways.
    QString uid = QStringLiteral("DB3.T1");
    // The text is read as hexadecimal without a prefix. This value has the top bit set, so it fits
    // an unsigned 32-bit word but not a signed one.
    QVERIFY(m_api->statDeviceStatus(&uid, QStringLiteral("80000001")));
    QCOMPARE(m_sensor->getStatusWord(), 0x80000001u);
    // Text that is no number is refused and also sets the word to 0; the earlier status is not
    // kept.
    QVERIFY(!m_api->statDeviceStatus(&uid, QStringLiteral("xyz")));
    QCOMPARE(m_sensor->getStatusWord(), 0u);
    // The card's last calibration time, "0" while it calibrates.
    QCOMPARE(m_api->getCalibration(&uid), QStringLiteral("1700000000"));
    // A correction must be a finite number: refused, the value in force stays.
    for (const char* text : {"inf", "-inf", "nan", "1e999"}) {
        // 1e999 looks like an ordinary number but is too large for a double, so it belongs with
        // the infinities. The check below looks for ":VALID" with its colon, which ":INVALID" does
        // not end with.
        const QString reply = run(QStringLiteral("SET:DEV:DB3.T1:TEMP:CAL:OFFS:") + QLatin1String(text));
        QVERIFY2(!reply.endsWith(QLatin1String(":VALID")), qPrintable(reply));
    }
    QCOMPARE(m_sensor->getAttributes()->floatValue(PID_SENSOR_OFFSET), 0.0);
    QCOMPARE(run(QStringLiteral("SET:DEV:DB3.T1:TEMP:CAL:OFFS:0.25")),
             QStringLiteral("STAT:SET:DEV:DB3.T1:TEMP:CAL:OFFS:0.25:VALID"));
    QCOMPARE(m_sensor->getAttributes()->floatValue(PID_SENSOR_OFFSET), 0.25);
    // Puts the correction back to zero, so that the 0.25 does not shift what later tests see.
    m_sensor->getAttributes()->insert(PID_SENSOR_OFFSET, QStringLiteral("0"));
}

void tst_APIHandlers::screenLock()
{
    VNDataManager* unit = VNDataManager::getInstance();
    unit->setAttribute(COMMS_LOCK, QStringLiteral("OFF"));
    // The signal's argument is what tells the two locks apart: SOFT sends false and ON sends true,
    // while the COMMS_LOCK attribute reads ON after SOFT already.
    QSignalSpy spy(unit, &VNAbstractUnit::screenLock);
    // The lock commands are sent at this level; the last line of the test goes back to NORM,
    // because the API object is shared.
    m_api->setUserLevel(ENG);
    // The lock cannot be released by this command: OFF is invalid, and no signal may go out for
    // it.
    QCOMPARE(run(QStringLiteral("SET:SYS:LOCK:OFF")), QStringLiteral("STAT:SET:SYS:LOCK:OFF:INVALID"));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(run(QStringLiteral("SET:SYS:LOCK:SOFT")), QStringLiteral("STAT:SET:SYS:LOCK:SOFT:VALID"));
    QCOMPARE(unit->getAttribute(COMMS_LOCK), QStringLiteral("ON"));
    // takeFirst() also removes the entry, so the same call after the next command reads that
    // command's signal and not this one.
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);
    QCOMPARE(run(QStringLiteral("SET:SYS:LOCK:ON")), QStringLiteral("STAT:SET:SYS:LOCK:ON:VALID"));
    QCOMPARE(spy.takeFirst().at(0).toBool(), true);
    unit->setAttribute(COMMS_LOCK, QStringLiteral("OFF"));
    m_api->setUserLevel(NORM);
}

void tst_APIHandlers::heaterAndLoopless_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("heater") << "DB2.H1";
}

// A heater has no control loop, so each loop request must be answered and not crash: reading and
// setting say NOT_FOUND, the stat calls return false, and setting a calibration limit says
// INVALID.
void tst_APIHandlers::heaterAndLoopless()
{
    QFETCH(QString, device);
    QString id = device;
    QCOMPARE(m_api->getLoopAttribute(&id, QStringLiteral("p")), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->setLoopAttribute(&id, QStringLiteral("p"), QStringLiteral("2")), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->getLoopSetPoint(&id), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->setLoopSweepMode(&id, QStringLiteral("SWP")), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->getLoopSweepMode(&id), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->setLoopHtrUid(&id, QStringLiteral("DB2.H1")), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->setLoopLvlUid(&id, QStringLiteral("DB3.T1")), NOT_FOUND_TOKEN);
    QVERIFY(!m_api->statLoopHtrUid(&id, QStringLiteral("DB2.H1")));
    QVERIFY(!m_api->statLoopSweepMode(&id, QStringLiteral("SWP")));
    QCOMPARE(m_api->setPidSensorCalHighLimit(&id, QStringLiteral("300")), INVALID_TOKEN);
    QCOMPARE(m_api->setPidSensorCalLowLimit(&id, QStringLiteral("1")), INVALID_TOKEN);
    QCOMPARE(m_api->setSignalPercentOpen(&id, QStringLiteral("50")), NOT_FOUND_TOKEN);
    QCOMPARE(m_api->getSignalNitFrequency(&id), NOT_FOUND_TOKEN);
    // Calibration starts on a heater whatever the value.
    QCOMPARE(m_api->setCalibration(&id, QStringLiteral("x")), VALID_TOKEN);
    // The heater is shared, so the calibration just started is ended here.
    m_heater->endCalibration();
}

void tst_APIHandlers::calibrationLimits()
{
    // Without a loop the sensor's range bounds the limits.
    temperature()->setRange(1.5, 300);
    QString id = QStringLiteral("DB3.T1");
    // The limits are the range set above, printed with four decimals.
    QCOMPARE(m_api->getPidSensorCalHighLimit(&id), QStringLiteral("300.0000"));
    QCOMPARE(m_api->getPidSensorCalLowLimit(&id), QStringLiteral("1.5000"));
    QString heater = QStringLiteral("DB2.H1");
    // Reading a limit of a device without a loop gives NOT_FOUND, whereas setting one, in
    // heaterAndLoopless(), gives INVALID.
    QCOMPARE(m_api->getPidSensorCalHighLimit(&heater), NOT_FOUND_TOKEN);
}

// The last column is the state after the command. The signal starts at 1, so refused rows must
// still read ON. The digits are not treated alike: 0 is taken as OFF, but 1 is refused.
void tst_APIHandlers::gasJetCutOff_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("state");
    QTest::newRow("ON") << "ON" << "VALID" << "ON";
    QTest::newRow("OFF") << "OFF" << "VALID" << "OFF";
    QTest::newRow("0 as OFF") << "0" << "VALID" << "OFF";
    QTest::newRow("1") << "1" << "INVALID" << "ON";
    QTest::newRow("garbage") << "maybe" << "INVALID" << "ON";
}

void tst_APIHandlers::gasJetCutOff()
{
    QFETCH(QString, value);
    QFETCH(QString, reply);
    QFETCH(QString, state);
    QCOMPARE(m_api->getCutoffState(nullptr), NOT_FOUND_TOKEN);
    // m_parser was built in initTestCase(), before any cut-off signal existed, so its tree lacks
    // the node; a parser made after the signal is registered has it.
    QVERIFY(!m_parser->getNode(QStringLiteral("DEV:JET:STATE")));
    auto* cutOff = new VNAbstractSignal(nullptr, QStringLiteral("cutOff"), QStringLiteral("Switch"),
                                        QStringLiteral("1"));
    cutOff->registerSignal();
    // The gas-jet unit's cut-off node comes with its signal.
    VNScpiParser parser(*m_api);
    QVERIFY(parser.getNode(QStringLiteral("DEV:JET:STATE")));
    cutOff->Continue();
    QCOMPARE(m_api->setCutoffState(nullptr, value), reply);
    QCOMPARE(m_api->getCutoffState(nullptr), state);
    // The function runs once per row, and each run begins by checking that there is no cut-off
    // signal, so this one has to be gone by then.
    delete cutOff;
}

void tst_APIHandlers::loopHandlers()
{
    QString id = QStringLiteral("DB3.T1");
    m_api->idDevice(&id);
    VNControlLoopCfg* loop = m_sensor->getControlLoop();
    QVERIFY(loop);
    // Pairing: the heater, then a name that is no device.
    QCOMPARE(m_api->setLoopHtrUid(&id, QStringLiteral("DB2.H1")), VALID_TOKEN);
    // The answer is the heater's nickname, not the identifier it was set with, so a client cannot
    // rely on reading back the same text.
    QCOMPARE(m_api->getLoopHtrUid(&id), m_heater->getNickname(false));
    QCOMPARE(m_api->setLoopHtrUid(&id, QStringLiteral("NoSuchHeater")), INVALID_TOKEN);
    // A heater that another loop holds is refused over the parser, and
    // both loops keep what they had.
    {
        m_tree->addDaughterCard(4, VNFakeCardTree::Temperature,
                                {{QStringLiteral("temp_param"), cardLine(77)}, {QStringLiteral("status"), "0"}});
        // Declared before the second sensor, so that it is destroyed after it: the sensor holds a
        // pointer to it.
        VNFileHal hal(QDir(m_tree->slotPath(4)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        std::unique_ptr<VNTemperatureSensor> other(static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
            VNDataManager::getInstance(), QStringLiteral("DB4"), &hal, 1, QStringLiteral("T"),
            m_dir->filePath("DB4_T1.cfg"), false)));
        QVERIFY(other && other->getControlLoop());
        // Our loop lets go of the heater first, since a loop cannot take a heater that another one
        // holds.
        QVERIFY(loop->setHeaterUID(QStringLiteral("None")));
        QVERIFY(other->getControlLoop()->setHeater(m_heater));
        QCOMPARE(run(QStringLiteral("SET:DEV:DB3.T1:TEMP:LOOP:HTR:DB2.H1")),
                 QStringLiteral("STAT:SET:DEV:DB3.T1:TEMP:LOOP:HTR:DB2.H1:INVALID"));
        QCOMPARE(run(QStringLiteral("READ:DEV:DB3.T1:TEMP:LOOP:HTR")), QStringLiteral("STAT:DEV:DB3.T1:TEMP:LOOP:HTR:None"));
        QCOMPARE(run(QStringLiteral("READ:DEV:DB4.T1:TEMP:LOOP:HTR")),
                 QStringLiteral("STAT:DEV:DB4.T1:TEMP:LOOP:HTR:") + m_heater->getNickname(false));
        // Frees the heater before the second sensor goes at the end of the block; the pairing
        // right after it needs a free heater.
        QVERIFY(other->getControlLoop()->setHeater(nullptr));
    }
    QCOMPARE(m_api->setLoopHtrUid(&id, QStringLiteral("DB2.H1")), VALID_TOKEN);
    // Limits: the narrower of the sensor's range and the loop's.
    temperature()->setRange(1.5, 300);
    // 250 lies inside the sensor's 1.5 to 300, so the loop's own limit is the narrower one and is
    // what is read back.
    QCOMPARE(m_api->setPidSensorCalHighLimit(&id, QStringLiteral("250")), VALID_TOKEN);
    QCOMPARE(m_api->getPidSensorCalHighLimit(&id), loop->getAttribute(QStringLiteral("max_temperature"), nullptr, QString()));
    // 400 is accepted as the loop's limit, but reading gives the smaller of 400 and the sensor's
    // 300.
    QCOMPARE(m_api->setPidSensorCalHighLimit(&id, QStringLiteral("400")), VALID_TOKEN);
    QCOMPARE(m_api->getPidSensorCalHighLimit(&id), QStringLiteral("300.0000"));
    // For the lower limit the larger value counts: 4 against the sensor's 1.5.
    QCOMPARE(m_api->setPidSensorCalLowLimit(&id, QStringLiteral("4")), VALID_TOKEN);
    QCOMPARE(m_api->getPidSensorCalLowLimit(&id), loop->getAttribute(QStringLiteral("min_temperature"), nullptr, QString()));
    // Sweep: FIX stops it.
    QCOMPARE(m_api->setLoopSweepMode(&id, QStringLiteral("FIX")), VALID_TOKEN);
    QCOMPARE(m_api->getLoopSweepMode(&id), QStringLiteral("FIX"));
    // Through the parser: a loop attribute of the sensor's tree.
    QCOMPARE(run(QStringLiteral("SET:DEV:DB3.T1:TEMP:LOOP:P:12")), QStringLiteral("STAT:SET:DEV:DB3.T1:TEMP:LOOP:P:12:VALID"));
    // Compares the beginning alone, because the number may come back with decimals after the 12.
    QVERIFY(run(QStringLiteral("READ:DEV:DB3.T1:TEMP:LOOP:P")).startsWith(QStringLiteral("STAT:DEV:DB3.T1:TEMP:LOOP:P:12")));
    // Leaves the loop without a heater for the tests that follow.
    QCOMPARE(m_api->setLoopHtrUid(&id, QStringLiteral("None")), VALID_TOKEN);
}

void tst_APIHandlers::sweepOverScpi()
{
    VNControlLoopCfg* loop = m_sensor->getControlLoop();
    QVERIFY(loop);
    // Reads the mode from the loop's attributes, so that the checks do not rest on the reply text
    // alone: 0 is fixed and 1 is sweeping.
    auto sweepMode = [loop] { return loop->getAttributes()->floatValue(CL_SWEEP_MODE, false, -1); };
    const QString node = QStringLiteral("DEV:DB3.T1:TEMP:LOOP:");
    // A loop that has not been asked to sweep reads as fixed.
    QCOMPARE(run("READ:" + node + "SWMD"), "STAT:" + node + "SWMD:FIX");
    // Without a sweep table there is nothing to run: refused, still fixed.
    QCOMPARE(run("SET:" + node + "SWFL:None"), "STAT:SET:" + node + "SWFL:None:VALID");
    // Refused, and the two checks after it make sure that the refusal left no trace: neither the
    // reply nor the attribute may say that a sweep runs.
    QCOMPARE(run("SET:" + node + "SWMD:SWP"), "STAT:SET:" + node + "SWMD:SWP:INVALID");
    QCOMPARE(run("READ:" + node + "SWMD"), "STAT:" + node + "SWMD:FIX");
    QCOMPARE(sweepMode(), 0.0);
    // A table: 10 K in one minute, held for one, then 20 K.
    QVERIFY(m_dir->write(QStringLiteral("sweep_tables/ramp"), QByteArray("R:10 1 1\nR:20 1 0\n")));
    // The command takes the bare file name; the sweep_tables directory is not part of it.
    QCOMPARE(run("SET:" + node + "SWFL:ramp"), "STAT:SET:" + node + "SWFL:ramp:VALID");
    QCOMPARE(run("SET:" + node + "SWMD:SWP"), "STAT:SET:" + node + "SWMD:SWP:VALID");
    QCOMPARE(sweepMode(), 1.0);
    QCOMPARE(run("READ:" + node + "SWMD"), "STAT:" + node + "SWMD:SWP");
    // Asked again while it runs: it goes on.
    QCOMPARE(run("SET:" + node + "SWMD:SWP"), "STAT:SET:" + node + "SWMD:SWP:VALID");
    QCOMPARE(run("SET:" + node + "SWMD:FIX"), "STAT:SET:" + node + "SWMD:FIX:VALID");
    QCOMPARE(sweepMode(), 0.0);
    QCOMPARE(run("READ:" + node + "SWMD"), "STAT:" + node + "SWMD:FIX");
    // The loop is shared, so the table is taken off again.
    run("SET:" + node + "SWFL:None");
}

void tst_APIHandlers::magnetActions_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("action word") << "SET:DEV:GRPZ:PSU:ACTN:RTOZ" << "STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID";
    // The action may be given as a number too; 2 is accepted and echoed as it was sent, not turned
    // into a word. FAST is neither a number nor a known action and is refused.
    QTest::newRow("number as word") << "SET:DEV:GRPZ:PSU:ACTN:2" << "STAT:SET:DEV:GRPZ:PSU:ACTN:2:VALID";
    QTest::newRow("switch word") << "SET:DEV:GRPZ:PSU:ACTN:SWON" << "STAT:SET:DEV:GRPZ:PSU:ACTN:SWON:INVALID";
    QTest::newRow("no number") << "SET:DEV:GRPZ:PSU:ACTN:FAST" << "STAT:SET:DEV:GRPZ:PSU:ACTN:FAST:INVALID";
    QTest::newRow("hold") << "SET:DEV:GRPZ:PSU:ACTN:HOLD" << "STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:VALID";
}

void tst_APIHandlers::magnetActions()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    VNMagnetGroup* z = VNDataManager::getInstance()->getMagnetChannel(AXIS_Z);
    // With the relay closed the group counts as clamped and ramps are denied, as magnetGroups()
    // shows, so the ramp rows need it open.
    z->setRelayState(PSU_RELAY_OPEN);
    // The switch heater settled (demand and state agree).
    z->getSignalByName(QStringLiteral("Switch State"))->refreshValue(z->getSignalByName(QStringLiteral("Switch"))->getValue());
    // The action node that every magnet supply adds to the device tree.
    VNScpiParser parser(*m_api);
    // The node goes into a parser made for this run, which is then handed to run(); the shared
    // m_parser keeps its tree as it was.
    parser.createBranch(QStringLiteral("DEV(Device){UID{PSU{ACTN(MagnetSigPsuAction@List[HOLD,RTOZ,RTOS,CLMP])}}}"));
    QCOMPARE(run(command, &parser), reply);
}

void tst_APIHandlers::magnetGroups()
{
    QString z = QStringLiteral("GRPZ");
    QCOMPARE(m_api->idDevice(&z), z);
    VNMagnetGroup* group = VNDataManager::getInstance()->getMagnetChannel(AXIS_Z);
    QCOMPARE(m_api->currentDevice(), group);
    QCOMPARE(m_api->currentGroup(), group);
    // A new group is clamped: ramps are refused, holding is not.
    group->setRelayState(PSU_RELAY_CLOSED);
    // Denied means the request is understood but not allowed in this state. The same word further
    // down, with the relay open and the switch still moving, answers NOT_READY instead.
    QCOMPARE(m_api->setMagnetSigPsuAction(nullptr, QStringLiteral("RTOS")), DENIED_TOKEN);
    QCOMPARE(m_api->getMagnetSigPsuAction(nullptr), QStringLiteral("CLMP"));
    QCOMPARE(m_api->setMagnetSigPsuAction(nullptr, QStringLiteral("HOLD")), VALID_TOKEN);
    group->setRelayState(PSU_RELAY_OPEN);
    // Settling: demand and actual state differ.
    group->getSignalByName(QStringLiteral("Switch"))->refreshValue(1);
    group->getSignalByName(QStringLiteral("Switch State"))->refreshValue(0);
    QCOMPARE(m_api->setMagnetSigPsuAction(nullptr, QStringLiteral("RTOS")), NOT_READY_TOKEN);
    // The heater closes only with the output at the magnet's current.
    group->getSignalByName(QStringLiteral("Current"))->refreshValue(10);
    group->getSignalByName(QStringLiteral("Magnet Current"))->refreshValue(0);
    QCOMPARE(m_api->setMagnetSigSwitchHeaterStatus(nullptr, QStringLiteral("ON")), INVALID_TOKEN);
    // 5.02 against 5.05 is close enough, while 10 against 0 above was not: the two currents need
    // not be equal.
    group->getSignalByName(QStringLiteral("Current"))->refreshValue(5.02);
    group->getSignalByName(QStringLiteral("Magnet Current"))->refreshValue(5.05);
    QCOMPARE(m_api->setMagnetSigSwitchHeaterStatus(nullptr, QStringLiteral("ON")), VALID_TOKEN);
    QCOMPARE(m_api->setMagnetSigSwitchHeaterStatus(nullptr, QStringLiteral("maybe")), INVALID_TOKEN);
    // Without a switch heater the demand stays on: "off" is refused, not
    // reported as done.
    QCOMPARE(m_api->setMagnetSigSwitchHeaterStatus(nullptr, QStringLiteral("OFF")), DENIED_TOKEN);
    QCOMPARE(m_api->setMagnetSigSwitchHeaterStatusForce(nullptr, QStringLiteral("OFF")), DENIED_TOKEN);
    // The refused OFF must not have touched the demand.
    QCOMPARE(group->getSignalByName(QStringLiteral("Switch"))->getValue(), 1.0);
    // The status follows the actual state and not the demand: with demand 1 and state 0 it reads
    // OFF, and ON once the state is 1 too.
    QCOMPARE(m_api->getMagnetSigSwitchHeaterStatus(nullptr), QStringLiteral("OFF"));
    group->getSignalByName(QStringLiteral("Switch State"))->refreshValue(1);
    QCOMPARE(m_api->getMagnetSigSwitchHeaterStatus(nullptr), QStringLiteral("ON"));
    // Rates: four decimals, the unit right after.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d{4}A/min$")).match(m_api->getMagnetSigCurrentRate(nullptr)).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^(-?\\d+\\.\\d{4}|nan|inf)T/min$")).match(m_api->getMagnetSigFieldRate(nullptr)).hasMatch());
    // Stat of the action: the Mode signal takes 0..4 only.
    QVERIFY(m_api->statMagnetSigPsuAction(nullptr, QStringLiteral("RTOF")));
    // The action word is stored as its number, here 3 for RTOF.
    QCOMPARE(group->getSignalByName(QStringLiteral("Mode"))->getValue(), 3.0);
    QVERIFY(!m_api->statMagnetSigPsuAction(nullptr, QStringLiteral("QNCH")));
    // No shim supply: its requests name nothing.
    QCOMPARE(m_api->setShimPsuRequestedMode(nullptr, QStringLiteral("3")), NOT_FOUND_TOKEN);
    QVERIFY(!m_api->statRequestedShimGroup(nullptr, QStringLiteral("13")));
    // GRPA: the four axes in one reply, the S axis stays selected.
    QString all = QStringLiteral("GRPA");
    m_api->idDevice(&all);
    // The four answers are joined by single blanks, so splitting at blanks gives one word per
    // axis.
    const QStringList words = m_api->getMagnetSigPsuAction(nullptr).split(QLatin1Char(' '));
    QCOMPARE(words.size(), 4);
    QCOMPARE(m_api->currentGroup(), VNDataManager::getInstance()->getMagnetChannel(AXIS_S));
    // The catalogue lists the groups as supplies.
    QVERIFY(run(QStringLiteral("READ:SYS:CAT")).contains(QStringLiteral("DEV:GRPZ:PSU")));
    // Colons stand between the entries and not after the last one, so a client that splits the
    // list gets no empty entry at its end.
    QVERIFY(!run(QStringLiteral("READ:SYS:CAT")).endsWith(QLatin1Char(':')));
}

VN_TEST(tst_APIHandlers)
#include "tst_APIHandlers.moc"
