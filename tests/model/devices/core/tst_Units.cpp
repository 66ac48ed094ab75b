// Unit construction: the configuration file written with every default, its
// update file merged through the attributes' checks and removed, version and
// engineering mode after construction, the heartbeat rule, the board serial
// number, the parameters of the own remote interface, the built-in table
// structures of local and named units, and the mode options of the data
// manager.
#include "testmain.h"
#include "logcapture.h"
#include "simulatedtime.h"

#include "../UnitFixture.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFormat.h"
#include "VNFakeCardTree.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNModBusDriver.h"
#include "VNAbstractSignal.h"
#include "VNProfileStructure.h"
#include "VNSignalFactory.h"

#include <QTest>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <climits>

using namespace VNModel;

namespace {

std::unique_ptr<VNAbstractUnit> localUnit()
{
    return std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
}

// The value of an attribute as an attribute file holds it; a null text when
// the file has no such attribute.
QString fileValue(const vntest::WorkDir& dir, const QString& name, const QString& key)
{
    std::unique_ptr<VNAttributes> set(VNAttributes::getAttributesFromFile(dir.filePath(name)));
    return set && set->getAttribute(key) ? set->value(key) : QString();
}

// "Select System" answered by the test.
QStringList s_offered;
QString s_choice;
QString chooseSystem(QWidget*, const QStringList& options)
{
    s_offered = options;
    return s_choice;
}

} // namespace

class tst_Units : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configurationFileDefaults();
    void updateFileMergedThroughChecks();
    void versionAndEngineeringMode();
    void heartbeatLowersModbusPeriod_data();
    void heartbeatLowersModbusPeriod();
    void heartbeatReachesTimerAtNextTick();
    void periodChangesHoldOffNoPass();
    void heartbeatStoredAsTheUnitUsesIt_data();
    void heartbeatStoredAsTheUnitUsesIt();
    void stopPausesTheTickInTheSameThread();
    void warpShortensThePasses();
    void boardSerial_data();
    void boardSerial();
    void serialNumberFromMotherBoard();
    void serverParameters_data();
    void serverParameters();
    // A setting the unit cannot work with is refused when set and, stored
    // in the file, named at load with the value used instead.
    void unusableSettings_data();
    void unusableSettings();
    void serialSpellingsFromFile();
    // The counter columns ("=n") carry no name.
    void structures_data();
    void structures();
    void structuresOfNamedUnits();
    void databasePaths();
    void modeOptions();
    void selectSystem_data();
    void selectSystem();
    void firstStartSelectsSystemBeforeCards();
    void scriptsLoadInTheBackground();
    void removedDeviceWaitsForThePass_data();
    void removedDeviceWaitsForThePass();
};

void tst_Units::initTestCase()
{
    VNSignalFactory::getInstance();
}

void tst_Units::configurationFileDefaults()
{
    vntest::WorkDir dir;
    auto unit = localUnit();
    QCOMPARE(unit->getAttribute(COMMS_MODE), QStringLiteral("Local"));
    QCOMPARE(unit->getAttribute(QStringLiteral("no.such.key"), nullptr, QStringLiteral("dflt")),
             QStringLiteral("dflt"));
    QVERIFY(dir.exists(QStringLiteral("logs")));
    QVERIFY(dir.exists(QStringLiteral("remote")));
    QVERIFY(dir.exists(QStringLiteral("model_cfg/gui_cfg")));

    // A missing configuration file is written with every attribute.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("calvane.cfg"))));
    QTest::ignoreMessage(QtWarningMsg, "Failed to open GUI Configuration File [calvane.cfg] - creating default.");
    unit->loadConfig();
    const QString cfg = QStringLiteral("calvane.cfg");
    const QList<QPair<QString, QString>> expected = {
        {GUI_CFG_CSS_FILE, "vn_style.css"}, {GUI_CFG_MODE, "None"},       {GUI_CFG_START, "OFF"},
        {GUI_CFG_LOG_CFG_FILE, "logs"},     {GUI_CFG_AUTO_DIM_TIME, "5"}, {COMMS_LOCK, "ON"},
        {MODBUS_HEARTBEAT_MS, "250"},       {SPI_HEARTBEAT_MS, "250"},    {COMMS_ETHER_MAC, "FF:FF:FF:FF:FF:FF"},
        {QStringLiteral("channel.17"), "None"}, {GUI_CFG_VER, versionNumber}, {COMMS_ETHER_PORT, "7020"},
    };
    for (const auto& kv : expected)
        QCOMPARE(fileValue(dir, cfg, kv.first), kv.second);
    // Full definitions keep the remote paths.
    QVERIFY(dir.read(cfg).contains(QStringLiteral("<SYS:DISP:DIMT>")));
}

void tst_Units::updateFileMergedThroughChecks()
{
    vntest::WorkDir dir;
    dir.write(QStringLiteral("calvane.cfg.upd"),
              QStringLiteral("display.brightness=40\ndisplay.auto_dim.level=300\nmode=temperature\n"));
    auto unit = localUnit();
    QVERIFY(!dir.exists(QStringLiteral("calvane.cfg.upd")));
    QCOMPARE(unit->getAttribute(GUI_CFG_BRIGHTNESS), QStringLiteral("40"));
    QCOMPARE(unit->getAttribute(GUI_CFG_MODE), QStringLiteral("temperature"));
    // Outside its range: refused, the default stays.
    QCOMPARE(unit->getAttribute(GUI_CFG_AUTO_DIM_LEVEL), QStringLiteral("70"));
    QCOMPARE(fileValue(dir, QStringLiteral("calvane.cfg"), GUI_CFG_BRIGHTNESS), QStringLiteral("40"));
    QCOMPARE(fileValue(dir, QStringLiteral("calvane.cfg"), GUI_CFG_AUTO_DIM_LEVEL), QStringLiteral("70"));

    // An update file that is no attribute file is removed all the same.
    dir.write(QStringLiteral("calvane.cfg.upd"), QByteArray());
    QFile(dir.filePath(QStringLiteral("calvane.cfg.upd"))).setPermissions(QFileDevice::WriteOwner);
    unit->loadConfig();
    QVERIFY(!dir.exists(QStringLiteral("calvane.cfg.upd")));
}

void tst_Units::versionAndEngineeringMode()
{
    vntest::WorkDir dir;
    dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\nversion=1.0\ngeneral.eng_mode=ON\n"));
    auto unit = localUnit();
    QCOMPARE(unit->getAttribute(GUI_CFG_VER), versionNumber);
    QCOMPARE(unit->getAttribute(GUI_CFG_ENG_MODE), QStringLiteral("OFF"));
    QCOMPARE(fileValue(dir, QStringLiteral("calvane.cfg"), GUI_CFG_VER), versionNumber);
}

void tst_Units::heartbeatLowersModbusPeriod_data()
{
    QTest::addColumn<QString>("stored");  // "modbus.acq.ms" in the file
    QTest::addColumn<int>("loaded");      // the poll after the load
    QTest::addColumn<QString>("spi");
    QTest::addColumn<int>("poll");
    QTest::addColumn<QString>("dataRate");
    QTest::addColumn<int>("heartbeat");
    QTest::newRow("faster acquisition lowers the poll") << "150" << 150 << "100" << 100 << "1" << 100;
    QTest::newRow("slower acquisition leaves it") << "150" << 150 << "500" << 150 << "5" << 500;
    // The line serves a poll of eight boards in about 100 ms: a faster tick
    // takes the poll no further, nor does a setting written under it.
    QTest::newRow("fast acquisition leaves the line its pace") << "150" << 150 << "20" << 100 << "0" << 20;
    QTest::newRow("the longest tick") << "150" << 150 << "25500" << 150 << "255" << 25500;
    QTest::newRow("stored under the floor") << "10" << 100 << "500" << 100 << "5" << 500;
}

// A loaded unit with a temperature card and the Modbus line (simulated
// boards, none of them a supply): the driver polls at the unit's period from
// the load on, and the cards sample at the rate of the running tick.
void tst_Units::heartbeatLowersModbusPeriod()
{
    QFETCH(QString, stored);
    QFETCH(int, loaded);
    QFETCH(QString, spi);
    QFETCH(int, poll);
    QFETCH(QString, dataRate);
    QFETCH(int, heartbeat);
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    tree.addDaughterCard(1, VNFakeCardTree::Temperature);
    QVERIFY(tree.writeHalConfig(dir.filePath(QStringLiteral("hal_cfg"))));
    std::unique_ptr<VNHalManager> previous(
        VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
    QVERIFY(dir.write(QStringLiteral("calvane.cfg"),
                      QStringLiteral("dir.log=logs\nmode=temperature\nmodbus.acq.ms=%1\n").arg(stored)));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("magcfg_tables")));
    VNModBusDriver::Settings line;
    line.simulation = true;
    line.device = dir.filePath(QStringLiteral("no_line"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error initializing \\(-\\d+\\) - "));
    VNModBusDriver::setSleeper([](int) {});
    VNModBusDriver driver(250, nullptr, line);
    VNModBusDriver::m_instance = &driver;
    {
        auto unit = localUnit();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not exist, creating"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load Motherboard"));
        QVERIFY(unit->load(nullptr));
        QCOMPARE(driver.pollPeriod(), loaded);
        QCOMPARE(tree.slotFile(1, QStringLiteral("data_rate")).trimmed(), QStringLiteral("2"));

        QVERIFY(unit->setAttribute(SPI_HEARTBEAT_MS, spi) >= 0);
        QCOMPARE(driver.pollPeriod(), poll);
        QCOMPARE(unit->getHeartbeat(), heartbeat);
        QCOMPARE(tree.slotFile(1, QStringLiteral("data_rate")).trimmed(), dataRate);
        // The poll follows the tick at run time; the setting stays as the
        // user wrote it, in the file too, and a slower tick takes it back.
        QCOMPARE(unit->getAttribute(MODBUS_HEARTBEAT_MS), stored);
        unit->saveConfig(false);
        QCOMPARE(fileValue(dir, QStringLiteral("calvane.cfg"), MODBUS_HEARTBEAT_MS), stored);
        QVERIFY(unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("1000")) >= 0);
        QCOMPARE(driver.pollPeriod(), loaded);

        // A setting under the floor is kept as written and polled at the floor.
        QVERIFY(unit->setAttribute(MODBUS_HEARTBEAT_MS, QStringLiteral("10")) >= 0);
        QCOMPARE(driver.pollPeriod(), VNAbstractUnit::ModbusFloorMs);
        QCOMPARE(unit->getAttribute(MODBUS_HEARTBEAT_MS), QStringLiteral("10"));
        QVERIFY(unit->setAttribute(MODBUS_HEARTBEAT_MS, QStringLiteral("400")) >= 0);
        QCOMPARE(driver.pollPeriod(), 400);
        // A poll period of 0 is none the unit takes.
        QVERIFY(unit->setAttribute(MODBUS_HEARTBEAT_MS, QStringLiteral("0")) < 0);
        QCOMPARE(driver.pollPeriod(), 400);
        unit->shutdown();
    }
    VNModBusDriver::m_instance = nullptr;
    VNModBusDriver::setSleeper(nullptr);
    delete VNHalManager::replaceInstance(previous.release());
}

void tst_Units::heartbeatReachesTimerAtNextTick()
{
    vntest::WorkDir dir;
    auto unit = localUnit();
    QVERIFY(unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("25500")) >= 0);
    QCOMPARE(unit->getTimerInterval(), 25500);
    unit->start();
    QTRY_COMPARE(unit->getState(), QStringLiteral("Connected"));
    // Set in this thread while the longest period runs: the timer starts
    // again with the new one at once, not when the old one ends, 25 s on.
    unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("100"));
    QTRY_COMPARE(unit->getTimerInterval(), 100);
    const quint64 before = unit->passesEnded();
    QTRY_VERIFY(unit->passesEnded() >= before + 2);
    unit->stop();
    unit->quit();  // the thread ends for good
    QVERIFY(unit->wait(2000));
}

// A new period counts from the last pass: changes that come faster than
// the period (1000 and 1001 ms every 0.4 s) hold off no pass, which comes
// within one period of the last.
void tst_Units::periodChangesHoldOffNoPass()
{
    vntest::WorkDir dir;
    auto unit = localUnit();
    QVERIFY(unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("1000")) >= 0);
    unit->start();
    QTRY_COMPARE(unit->getState(), QStringLiteral("Connected"));
    const quint64 first = unit->passesEnded();
    QTRY_VERIFY_WITH_TIMEOUT(unit->passesEnded() > first, 5000);
    const quint64 before = unit->passesEnded();
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; clock.elapsed() < 4000; ++n) {
        QVERIFY(unit->setAttribute(SPI_HEARTBEAT_MS, n % 2 ? QStringLiteral("1000") : QStringLiteral("1001")) >= 0);
        QTest::qWait(400);
    }
    // Four seconds of a 1 s period: three passes at least, however loaded
    // the machine (none at all while each change started the period again).
    QVERIFY2(unit->passesEnded() >= before + 3, qPrintable(QString::number(unit->passesEnded() - before)));
    unit->stop();
    unit->quit();  // the thread ends for good
    QVERIFY(unit->wait(2000));
}

// The period is stored as the number the unit uses, however it was written:
// its text is what the sensors' spike filter and a client read.
void tst_Units::heartbeatStoredAsTheUnitUsesIt_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("stored");
    QTest::newRow("exponent") << "2.5e2" << "250";
    QTest::newRow("blanks") << " 300 " << "300";
    QTest::newRow("fraction") << "400.7" << "400";
}

void tst_Units::heartbeatStoredAsTheUnitUsesIt()
{
    QFETCH(QString, written);
    QFETCH(QString, stored);
    vntest::WorkDir dir;
    auto unit = localUnit();
    QVERIFY(unit->setAttribute(SPI_HEARTBEAT_MS, written) >= 0);
    QCOMPARE(unit->getAttribute(SPI_HEARTBEAT_MS), stored);
    QCOMPARE(unit->getHeartbeat(), stored.toInt());
    unit->saveConfig(false);
    QCOMPARE(fileValue(dir, QStringLiteral("calvane.cfg"), SPI_HEARTBEAT_MS), stored);
}

// Stop and start pause and resume the tick; the unit's thread goes on, the
// same system thread: a thread ended and started again leaves the objects
// living in it (the tick's timer) pointing at the ended one's storage.
void tst_Units::stopPausesTheTickInTheSameThread()
{
    vntest::WorkDir dir;
    auto unit = localUnit();
    unit->start();
    QTRY_COMPARE(unit->getState(), QStringLiteral("Connected"));
    auto* inUnit = new QObject;
    inUnit->moveToThread(unit.get());
    // The system thread that runs the unit's loop; null when it runs none.
    auto systemThread = [inUnit] {
        auto id = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
        QMetaObject::invokeMethod(inUnit, [id] { id->store(QThread::currentThreadId()); }, Qt::QueuedConnection);
        return QTest::qWaitFor([id] { return id->load() != nullptr; }, 5000) ? id->load() : nullptr;
    };
    const Qt::HANDLE first = systemThread();
    QVERIFY(first);
    QTRY_VERIFY(unit->passesEnded() > 0);

    unit->stop();
    unit->waitForPass();
    QVERIFY(!unit->isAcquiring());
    QCOMPARE(systemThread(), first);  // the loop runs on, only the tick pauses
    // No tick while paused: the new period reaches the stopped timer and
    // starts nothing.
    unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("100"));
    QTRY_COMPARE(unit->getTimerInterval(), 100);
    // Every pass begun has ended, and none is waited for while paused.
    const quint64 passes = unit->passesEnded();
    QCOMPARE(unit->passesBegun(), passes);
    QVERIFY(!unit->waitForNextPass());

    unit->start();
    QVERIFY(unit->isAcquiring());
    QTRY_COMPARE_WITH_TIMEOUT(unit->getTimerInterval(), 100, 2000);
    QTRY_VERIFY(unit->passesEnded() > passes);
    const quint64 before = unit->passesBegun();
    QVERIFY(unit->waitForNextPass());
    QVERIFY(unit->passesEnded() > before);
    QCOMPARE(systemThread(), first);
    QMetaObject::invokeMethod(inUnit, [inUnit] { delete inUnit; }, Qt::BlockingQueuedConnection);
    unit->shutdown();
}

// Under "-warp N" the passes come N times as often: the timer's wall period
// is the heartbeat divided by N, pass after pass and after a change.
void tst_Units::warpShortensThePasses()
{
    vntest::WorkDir dir;
    QVERIFY(dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\nspi.acq.ms=500\n")));
    vntest::SimulatedTime warp;  // a factor of 100
    auto unit = localUnit();
    QCOMPARE(unit->getHeartbeat(), 500);
    unit->start();
    QTRY_COMPARE(unit->getState(), QStringLiteral("Connected"));
    QVERIFY(unit->waitForNextPass());
    QVERIFY(unit->waitForNextPass());
    QCOMPARE(unit->getTimerInterval(), 5);
    QCOMPARE(unit->getHeartbeat(), 500);
    unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("1000"));
    QTRY_COMPARE_WITH_TIMEOUT(unit->getTimerInterval(), 10, 2000);
    QVERIFY(unit->waitForNextPass());
    QCOMPARE(unit->getTimerInterval(), 10);
    unit->shutdown();
}

void tst_Units::boardSerial_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("serial");
    QTest::newRow("cut to nine") << QByteArray("ABCDEFGHIJKL") << "ABCDEFGHI";
    QTest::newRow("cut at NUL") << QByteArray("12345\0xyz", 9) << "12345";
    QTest::newRow("leading NUL") << QByteArray("\0ABCDEF", 7) << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_Units::boardSerial()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, serial);
    vntest::WorkDir dir;
    dir.write(QStringLiteral("board_serial_num"), content);
    QCOMPARE(VNAbstractUnit::readBoardSerial(dir.filePath(QStringLiteral("board_serial_num"))), serial);
    QCOMPARE(VNAbstractUnit::readBoardSerial(dir.filePath(QStringLiteral("missing"))), QString());
}

void tst_Units::serialNumberFromMotherBoard()
{
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    tree.addMotherBoard(1, VNFakeCardTree::NoBoard, {{QStringLiteral("board_serial_num"), QStringLiteral("ABCDEFGHIJKL")}});
    QVERIFY(tree.writeHalConfig(dir.filePath(QStringLiteral("hal_cfg"))));
    std::unique_ptr<VNHalManager> previous(
        VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
    {
        auto unit = localUnit();
        QCOMPARE(unit->getAttribute(SERIAL_NUMBER_KEY), QStringLiteral("ABCDEFGHI"));
        // Not written back to the configuration file.
        QVERIFY(!dir.read(QStringLiteral("calvane.cfg")).contains(QStringLiteral("ABCDEFGHI")));
    }
    tree.setFile(tree.motherBoardPath(1), QStringLiteral("board_serial_num"), QString(QChar(0)) + "XYZ");
    {
        auto unit = localUnit();
        QVERIFY(!unit->getAttributes()->getAttribute(SERIAL_NUMBER_KEY));
    }
    delete VNHalManager::replaceInstance(previous.release());
}

void tst_Units::serverParameters_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("expected");  // key=value, sorted
    QTest::newRow("defaults") << "Local" << "SCPI"
                              << QStringList{"eol=\n", "interface=Local", "timeout=1000"};
    QTest::newRow("ethernet") << "Ethernet" << "SCPI"
                              << QStringList{"eol=\n", "interface=Ethernet", "port=7020", "timeout=1000"};
    QTest::newRow("gpib legacy") << "GPIB" << "Legacy"
                                 << QStringList{"address=1", "eol=\r", "interface=GPIB", "secondaryAddress=-1",
                                                "timeout=1000"};
    QTest::newRow("gpib scpi") << "GPIB" << "SCPI"
                               << QStringList{"address=1", "eol=\n", "interface=GPIB", "secondaryAddress=1",
                                              "timeout=1000"};
    QTest::newRow("gpib unknown protocol") << "GPIB" << "Morse"
                                           << QStringList{"address=1", "eol=\r", "interface=GPIB",
                                                          "secondaryAddress=1", "timeout=1000"};
    QTest::newRow("daxbus") << "Daxbus" << "SCPI"
                            << QStringList{"address=1", "baudrate=115200", "databits=8", "eol=\n",
                                           "flowcontrol=None", "interface=Daxbus", "parity=None", "stopbits=1",
                                           "timeout=1000"};
    QTest::newRow("usb") << "USB" << "Legacy" << QStringList{"eol=\r", "interface=USB", "timeout=1000"};
}

void tst_Units::serverParameters()
{
    QFETCH(QString, mode);
    QFETCH(QString, protocol);
    QFETCH(QStringList, expected);
    vntest::WorkDir dir;
    auto unit = localUnit();
    unit->setAttribute(COMMS_MODE, mode);
    unit->setAttribute(COMMS_PROTOCOL, protocol);
    const QHash<QString, QString> params = unit->createServerParameters();
    QStringList got;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        got << it.key() + QLatin1Char('=') + it.value();
    got.sort();
    QCOMPARE(got, expected);
}

void tst_Units::unusableSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("used");
    QTest::newRow("poll period -inf") << MODBUS_HEARTBEAT_MS << "-inf" << "250";
    QTest::newRow("poll period negative") << MODBUS_HEARTBEAT_MS << "-5" << "250";
    QTest::newRow("acquisition period not a number") << SPI_HEARTBEAT_MS << "nan" << "250";
    // The cards take the tick as their data rate, ms / 100, up to 255; the
    // card bus works in ticks of 10 ms.
    QTest::newRow("acquisition period 0") << SPI_HEARTBEAT_MS << "0" << "250";
    QTest::newRow("acquisition period below the card bus tick") << SPI_HEARTBEAT_MS << "9.5" << "250";
    QTest::newRow("acquisition period beyond the data rate") << SPI_HEARTBEAT_MS << "25501" << "250";
    QTest::newRow("acquisition period typed too long") << SPI_HEARTBEAT_MS << "100000" << "250";
    QTest::newRow("acquisition period beyond any timer") << SPI_HEARTBEAT_MS << "1e300" << "250";
    QTest::newRow("poll period 0") << MODBUS_HEARTBEAT_MS << "0" << "250";
    QTest::newRow("poll period beyond any timer") << MODBUS_HEARTBEAT_MS << "1e300" << "250";
    QTest::newRow("parity of no port") << COMMS_RS232_PARITY << "Alphanumeric3141592653" << "None";
    QTest::newRow("flow control of no port") << COMMS_RS232_FLOW << "JustLetters" << "None";
    QTest::newRow("rate the port cannot run") << COMMS_RS232_BAUD << "12345" << "115200";
    QTest::newRow("rate 0") << COMMS_RS232_BAUD << "0" << "115200";
}

// The line settings as a user writes them in the unit's file: parity and
// flow control in any case, as the serial line takes them.
void tst_Units::serialSpellingsFromFile()
{
    vntest::WorkDir dir;
    dir.write(QStringLiteral("calvane.cfg"),
              QStringLiteral("dir.log=logs\nrs232.parity=Odd\nrs232.flow=Hardware\nrs232.baud=9600\n"));
    vntest::WarningCapture log;
    auto unit = localUnit();
    QCOMPARE(unit->getAttribute(COMMS_RS232_PARITY), QStringLiteral("Odd"));
    QCOMPARE(unit->getAttribute(COMMS_RS232_FLOW), QStringLiteral("Hardware"));
    QCOMPARE(unit->getAttribute(COMMS_RS232_BAUD), QStringLiteral("9600"));
    QCOMPARE(log.matching(QStringLiteral("refused")), QStringList());
}

void tst_Units::unusableSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, used);
    vntest::WorkDir dir;
    {
        auto unit = localUnit();
        QVERIFY(unit->setAttribute(key, text) < 0);
        QCOMPARE(unit->getAttribute(key), used);
        // A channel shows a signal or a device of the unit, or nothing.
        QVERIFY(unit->setAttribute(GUI_CFG_CHAN + QStringLiteral("0"), QStringLiteral("JustLetters")) < 0);
        QCOMPARE(unit->getAttribute(GUI_CFG_CHAN + QStringLiteral("0")), QStringLiteral("None"));
        QVERIFY(unit->saveConfig(false));
        QVERIFY(!dir.read(QStringLiteral("calvane.cfg")).contains(key + QLatin1Char('=') + text + QLatin1Char('\n')));
    }
    dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\n") + key + QLatin1Char('=') + text + "\n");
    vntest::WarningCapture log;
    auto unit = localUnit();
    QCOMPARE(unit->getAttribute(key), used);
    QCOMPARE(log.matching(QRegularExpression::escape(QStringLiteral("calvane.cfg: %1=%2 refused, %1=%3 in use")
                                                         .arg(key, text, used)))
                 .size(),
             1);
}

void tst_Units::structures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("firstFormat");
    QTest::addColumn<QString>("directory");
    QTest::newRow("heater table") << "Target Heater Table" << QStringList{"Temperature", "Voltage"}
                                  << "Kelvin[#sf2]" << "calibration_tables/HTT";
    QTest::newRow("flow table") << "Target Flow Table" << QStringList{"Temperature", "Flow"}
                                << "Kelvin[#sf2]" << "calibration_tables/HTT";
    QTest::newRow("log") << "Log" << QStringList{"Time", "value"}
                         << "Date_ms[yyyy/MM/dd hh:mm:ss.zzz]" << "";
    QTest::newRow("legacy sweep")
        << "legacy Sweep" << QStringList{"FinalT (K)", "Time To Final T (mins)", "Hold At Final T (mins)"}
        << "Kelvin[#sf2]" << "";
    QTest::newRow("sweep table")
        << "Sweep Table"
        << QStringList{"FinalT \r\n (K)", "Time To Final T \r\n(mins)", "Hold At Final T \r\n(mins)"}
        << "Kelvin[#sf2]" << "sweep_tables";
    QTest::newRow("csv sweep table")
        << "Csv Sweep Table"
        << QStringList{"FinalT \r\n (K)", "Time To Final T \r\n(mins)", "Hold At Final T \r\n(mins)"}
        << "Kelvin[#sf2]" << "";
    QTest::newRow("therm") << "Therm table" << QStringList{"Temperature", "Voltage"} << "Kelvin[#sf2]" << "";
    QTest::newRow("pressure") << "Pressure Table" << QStringList{"Pressure", "Voltage"} << "milliBar[#sf4]"
                              << "";
    QTest::newRow("pid") << "PID Table" << QStringList{"Temperature(K)", "To(K)", "P", "I (min)", "D (min)"}
                         << "Kelvin[#d5]" << "pid_tables";
}

void tst_Units::structures()
{
    QFETCH(QString, name);
    QFETCH(QStringList, columns);
    QFETCH(QString, firstFormat);
    QFETCH(QString, directory);
    vntest::WorkDir dir;
    VNFormat::setDefaultFormats(QString());
    auto unit = localUnit();
    // The unit's own structure (the registry may hold an earlier one of the name).
    VNProfileStructure* structure = nullptr;
    for (VNProfileStructure* s : unit->findChildren<VNProfileStructure*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (s->objectName() == name)
            structure = s;
    }
    QVERIFY(structure);
    QVERIFY(unit->getStructure(name));
    QCOMPARE(structure->getColumnNames(), columns);
    QVERIFY(structure->getColumn(0) && structure->getColumn(0)->m_format);
    QCOMPARE(structure->getColumn(0)->m_format->objectName(), firstFormat);
    if (directory.isEmpty())
        QVERIFY(!structure->getDirectory());
    else
        QCOMPARE(structure->getDirectory()->absolutePath(), QDir(dir.filePath(directory)).absolutePath());
}

void tst_Units::structuresOfNamedUnits()
{
    vntest::WorkDir dir;
    VNFormat::setDefaultFormats(QString());
    auto local = localUnit();
    // A unit made while Celsius is the default temperature format.
    VNFormat::setDefaultFormats(QStringLiteral("Celsius"));
    auto r1 = std::make_unique<VNAbstractUnit>(local.get(), QStringLiteral("R1"), QStringLiteral("R1.cfg"), nullptr);
    VNFormat::setDefaultFormats(QString());
    QCOMPARE(r1->objectName(), QStringLiteral("R1"));
    QCOMPARE(r1->getDBFilePath(QStringLiteral("scripts")), QStringLiteral("devices/R1/scripts"));
    QCOMPARE(local->getDBFilePath(QStringLiteral("scripts")), QStringLiteral("scripts"));

    VNProfileStructure* pid = r1->getStructure(PID_STRUCT);
    QVERIFY(pid);
    QCOMPARE(pid, VNProfileStructure::getStructure(QStringLiteral("R1.PID Table")));
    VNFormat* celsius = VNFormat::getFormat(QStringLiteral("Celsius"), nullptr);
    QVERIFY(celsius);
    QCOMPARE(pid->getColumnNames().first(), QStringLiteral("Temperature(") + celsius->getAbbr() + QLatin1Char(')'));
    QCOMPARE(r1->getStructure(THT_STRUCT)->getColumn(0)->m_format->objectName(), QStringLiteral("Celsius[#sf2]"));
    QCOMPARE(local->getStructure(PID_STRUCT), VNProfileStructure::getStructure(PID_STRUCT));

    // Without its own structure a named unit finds the local one.
    delete r1->getStructure(THERM_STRUCT);
    QCOMPARE(r1->getStructure(THERM_STRUCT), VNProfileStructure::getStructure(THERM_STRUCT));
}

void tst_Units::databasePaths()
{
    vntest::WorkDir dir;
    auto unit = localUnit();
    QCOMPARE(unit->getDBFilePath(QStringLiteral("templates")), QStringLiteral("templates"));
    QCOMPARE(QDir(unit->getDBDir(QStringLiteral("pid_tables")).path()).absolutePath(),
             QDir(dir.filePath(QStringLiteral("pid_tables"))).absolutePath());
    QCOMPARE(unit->getDeviceConfigDir().absolutePath(), QDir(dir.filePath("model_cfg/dev_cfg")).absolutePath());
    QCOMPARE(VNFormat::getFormat(QStringLiteral("Heaters"), nullptr)->toString(7, false), QStringLiteral("PSU.M3"));
    QCOMPARE(unit->getSensorUIDs().size(), 10);
    QCOMPARE(unit->getFlowUIDs().last(), QStringLiteral("DB3.F1"));
}

void tst_Units::modeOptions()
{
    vntest::WorkDir dir;
    dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\nmode=magnet +alpha +alphabet\n"));
    VNDataManager* manager = VNDataManager::getInstance();
    QVERIFY(manager);
    QCOMPARE(VNDataManager::getInstance(), manager);
    manager->setAttribute(GUI_CFG_MODE, QStringLiteral("magnet +alpha +alphabet"));
    QCOMPARE(manager->getModeOptions(), (QStringList{"alpha", "alphabet"}));
    QVERIFY(!manager->addOption(QStringLiteral("alpha")));
    QVERIFY(!manager->addOption(QStringLiteral("../etc")));
    QVERIFY(manager->addOption(QStringLiteral("beta")));
    QCOMPARE(manager->getAttribute(GUI_CFG_MODE), QStringLiteral("magnet +alpha +alphabet +beta"));
    // Whole words only.
    QVERIFY(manager->removeOption(QStringLiteral("alpha")));
    QCOMPARE(manager->getAttribute(GUI_CFG_MODE), QStringLiteral("magnet +alphabet +beta"));
    QVERIFY(!manager->removeOption(QStringLiteral("gamma")));
    manager->setAttribute(GUI_CFG_MODE, QStringLiteral("magnet"));
    QVERIFY(manager->getModeOptions().isEmpty());
}

void tst_Units::selectSystem_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("restored");
    QTest::newRow("stored system") << "cryostat2" << true << "cryostat2" << true;
    QTest::newRow("magnet, nothing stored") << "magnet" << true << "magnet" << false;
    QTest::newRow("rejected") << "" << false << "temperature" << false;
    QTest::newRow("not offered") << "../x" << false << "temperature" << false;
}

void tst_Units::selectSystem()
{
    QFETCH(QString, choice);
    QFETCH(bool, chosen);
    QFETCH(QString, mode);
    QFETCH(bool, restored);
    vntest::WorkDir dir;
    // A stored system is a tree copied over the working folder.
    dir.write(QStringLiteral("systems/cryostat2/model_cfg/restored"), QByteArray("1\n"));
    dir.write(QStringLiteral("systems/temperature/model_cfg/restored"), QByteArray("1\n"));
    auto unit = localUnit();
    unit->setAttribute(GUI_CFG_MODE, QStringLiteral("temperature"));
    unit->saveConfig();
    s_choice = choice;
    VNAbstractUnit::setSystemChooser(chooseSystem);
    const bool result = unit->changeMode(nullptr);
    VNAbstractUnit::setSystemChooser(nullptr);
    QCOMPARE(result, chosen);
    // Stored systems by name, then the built-in ones, each once.
    QCOMPARE(s_offered, (QStringList{"cryostat2", "temperature", "magnet"}));
    QCOMPARE(unit->getAttribute(GUI_CFG_MODE), mode);
    QCOMPARE(fileValue(dir, MANAGER_CONFIG_FILE, GUI_CFG_MODE), mode);
    QCOMPARE(dir.exists(QStringLiteral("model_cfg/restored")), restored);
}

void tst_Units::firstStartSelectsSystemBeforeCards()
{
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    tree.addDaughterCard(1, VNFakeCardTree::Temperature);
    tree.writeHalConfig(dir.filePath(QStringLiteral("hal_cfg")));
    std::unique_ptr<VNHalManager> previous(
        VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
    auto unit = localUnit();
    unit->setAttribute(GUI_CFG_MODE, QStringLiteral("None"));
    s_choice = QStringLiteral("magnet");
    s_offered.clear();
    VNAbstractUnit::setSystemChooser(chooseSystem);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not exist, creating"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load Motherboard"));
    QVERIFY(unit->load(nullptr));
    VNAbstractUnit::setSystemChooser(nullptr);
    QVERIFY(!s_offered.isEmpty());
    QCOMPARE(fileValue(dir, MANAGER_CONFIG_FILE, GUI_CFG_MODE), QStringLiteral("magnet"));
    QVERIFY(!unit->getCards().isEmpty());
    unit->shutdown();

    // Where nobody can answer, nothing is chosen.
    unit = localUnit();
    unit->setAttribute(GUI_CFG_MODE, QStringLiteral("None"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Select System: nobody can answer"));
    QVERIFY(!unit->changeMode(nullptr));
    QCOMPARE(unit->getAttribute(GUI_CFG_MODE), QStringLiteral("None"));
    unit.reset();
    delete VNHalManager::replaceInstance(previous.release());
}

void tst_Units::scriptsLoadInTheBackground()
{
    vntest::WorkDir dir;
    dir.write(QStringLiteral("scripts/b_second"), QByteArray("UnitScriptB(Float):=2\n"));
    dir.write(QStringLiteral("scripts/A_first"), QByteArray("UnitScriptA(Float):=1\n"));
    auto unit = localUnit();
    unit->loadScripts();
    QTRY_VERIFY(VNAbstractSignal::getSignal(QStringLiteral("UnitScriptA")));
    QTRY_VERIFY(VNAbstractSignal::getSignal(QStringLiteral("UnitScriptB")));
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("UnitScriptB"))->getValue(), 2.0);
}

namespace {

// A device whose pass stays inside until the test lets it go.
class HeldDevice : public VNAbstractDevice
{
public:
    using VNAbstractDevice::VNAbstractDevice;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    void executeAcquisition() override
    {
        inside = true;
        QElapsedTimer held;
        held.start();
        while (!release && held.elapsed() < 20000)
            QThread::msleep(1);
        inside = false;
    }
};

} // namespace

// A device taken out of a running unit (a card deleted, a remote unit's
// mirrors rebuilt) while the unit's thread is calling it: the removal
// returns only once that pass has left it, so the device can be deleted,
// also when the pass takes longer than the removal's report of it.
void tst_Units::removedDeviceWaitsForThePass_data()
{
    QTest::addColumn<int>("passMs");
    QTest::newRow("short pass") << 100;
    QTest::newRow("pass longer than the report's wait") << VNAbstractUnit::PassWaitMs + 1000;
}

void tst_Units::removedDeviceWaitsForThePass()
{
    QFETCH(int, passMs);
    vntest::WorkDir dir;
    auto unit = localUnit();
    auto* device = new HeldDevice(unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("Dev"),
                                  QStringLiteral("T"));
    device->configure(QString());
    unit->addDevice(device);
    unit->start();
    QTRY_VERIFY(device->inside.load());
    std::thread releaser([device, passMs] {
        QThread::msleep(passMs);
        device->release = true;
    });
    if (passMs > VNAbstractUnit::PassWaitMs)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a pass still runs on a device being removed"));
    unit->removeDevice(device);
    const bool stillInside = device->inside.load();
    releaser.join();
    QVERIFY(!stillInside);
    QVERIFY(!unit->getDevices().contains(device));
    unit->stop();
    unit->quit();  // the thread ends for good
    QVERIFY(unit->wait(2000));
    delete device;
}

VN_TEST(tst_Units)
#include "tst_Units.moc"
