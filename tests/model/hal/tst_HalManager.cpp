// The HAL manager and the LCD HAL over files a test lays out: "hal_cfg" keys
// and defaults, board directories by chip select, the power-chain clock seen
// through FIFOs (and by the board simulator), unopenable GPIO and LCD files;
// and the board-type vocabulary with its firmware patterns.
#include "testmain.h"

#include "VNDaughterCard.h"
#include "VNFakeCardTree.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNHostPaths.h"
#include "VNLcdHal.h"
#include "VNPsuSimulator.h"
#include "VNSignalHal.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace VNModel;

namespace {

// An open that fails or a short write gives false, so a test stops at its setup and not at a
// misleading later comparison. Empty text counts as success, since 0 bytes written equals size 0.
// The QFile closes when the function returns, which flushes the text before the caller goes on.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Drains what a FIFO holds at this moment. The loop ends at 0 (no writer has the FIFO open) as
// well as at -1 (a writer is there but nothing is waiting). The descriptor must have been opened
// with O_NONBLOCK, or the second case would block the test.
QByteArray readAllNonBlocking(int fd)
{
    QByteArray out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    return out;
}

} // namespace

// Qt Test runs all slots and data rows on one object, so they share the folder below. Each test
// therefore uses its own config file names, and the data-driven tests overwrite theirs for every
// row.
class tst_HalManager : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is deleted with it, along with the configs, FIFOs and
    // value files made inside.
    QTemporaryDir m_dir;

private slots:
    void readsTheFakeTree();
    void defaultsWithoutFile();
    void absoluteSpiMasterStandsAlone();
    void hostPlaces_data();
    void hostPlaces();
    void boardHalsByChipSelect_data();
    void boardHalsByChipSelect();
    void clockSequenceThroughFifos();
    void clockPowersTheSimulatedChain();
    void clockWithMissingDataFile();
    void lcdFiles();
    void boardTypesAndBootFiles_data();
    void boardTypesAndBootFiles();
};

void tst_HalManager::readsTheFakeTree()
{
    VNFakeCardTree tree;
    QVERIFY(tree.writeHalConfig(m_dir.filePath("hal_cfg")));
    VNHalManager manager(m_dir.filePath("hal_cfg"));
    QVERIFY(manager.hasPowerChain());
    QCOMPARE(manager.spiPrefix(), QString("spi1."));
    QCOMPARE(manager.spiMasterDir().absolutePath(), QDir(tree.spiMasterPath()).absolutePath());
    QCOMPARE(manager.powerClockFile(), tree.powerClockFile());
    // The base, buzzer and driver directories are registered file HALs.
    QVERIFY(VNSignalHal::getHal(VNFakeCardTree::BuzzerDir));
    QVERIFY(VNSignalHal::getHal(VNFakeCardTree::DriverDir));
    // The base directory is registered under its last path component, not its full path.
    QVERIFY(VNSignalHal::getHal(QDir(tree.basePath()).dirName()));
}

void tst_HalManager::defaultsWithoutFile()
{
    VNHalManager manager(m_dir.filePath("no_such_cfg"));
    QVERIFY(!manager.hasPowerChain());
    QCOMPARE(manager.spiPrefix(), QString());
    // The default is a relative path, so both sides are made absolute against the same current
    // directory.
    QCOMPARE(manager.spiMasterDir().absolutePath(), QDir("base_dir/spi_master").absolutePath());
    QDir dir;
    QVERIFY(!manager.getSpiDir(2, &dir));  // no SPI master directory: no warning, false
    // With no keys read, the path before the colon is empty and only the error number follows.
    // Each ignoreMessage call uses up one message and fails the test if it never comes, so the two
    // equal lines demand exactly two warnings to be present. clockWithMissingDataFile, where just
    // the data file cannot be opened, expects one.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("clockValue\\] \\[MPSU\\] open\\(\\) failed \\(:\\d+\\)"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("clockValue\\] \\[MPSU\\] open\\(\\) failed \\(:\\d+\\)"));
    QVERIFY(!manager.clockValue(1));
}

void tst_HalManager::absoluteSpiMasterStandsAlone()
{
    QDir(m_dir.path()).mkpath("elsewhere/master");
    // An absolute spi_master is taken as it stands and is not placed below the base directory, as
    // the default "base_dir/spi_master" is.
    const QString master = m_dir.filePath("elsewhere/master");
    QVERIFY(writeText(m_dir.filePath("abs_cfg"), "!hal_manager!\nspi_master=" + master.toUtf8() + "\n"));
    VNHalManager manager(m_dir.filePath("abs_cfg"));
    QCOMPARE(manager.spiMasterDir().absolutePath(), master);
    QVERIFY(!manager.hasPowerChain());
}

void tst_HalManager::hostPlaces_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<bool>("simulated");        // "-sim"
    // The order must match the list built in hostPlaces(), as the two are compared element by
    // element.
    QTest::addColumn<QStringList>("expected");  // alarm log, install, usb, usb storage, driver init, serial
    QTest::newRow("instrument defaults")
        << QByteArray() << QByteArray() << false
        << QStringList{"/var/log/alarm", "/opt/VelnorInstruments/calvane/", "/mnt/usb/", "/proc/scsi/usb-storage",
                       "/etc/init.d/S50vndbDrivers", "/dev/ttyS1"};
    // The root ends in "/" here and has none in the simulated row below, yet both give paths with
    // a single slash at the joint.
    QTest::newRow("below the host root")
        << QByteArray() << QByteArray("/tmp/hostroot/") << false
        << QStringList{"/tmp/hostroot/var/log/alarm", "/tmp/hostroot/opt/VelnorInstruments/calvane/",
                       "/tmp/hostroot/mnt/usb/", "/tmp/hostroot/proc/scsi/usb-storage",
                       "/tmp/hostroot/etc/init.d/S50vndbDrivers", "/tmp/hostroot/dev/ttyS1"};
    // A simulated unit leaves the host's folders alone: below its own.
    QTest::newRow("simulated, below the unit's folder")
        << QByteArray() << QByteArray() << true
        << QStringList{"<unit>/var/log/alarm", "<unit>/opt/VelnorInstruments/calvane/", "<unit>/mnt/usb/",
                       "<unit>/proc/scsi/usb-storage", "<unit>/etc/init.d/S50vndbDrivers", "<unit>/dev/ttyS1"};
    // A host root that is set wins over the unit's own folder, even for a simulated unit.
    QTest::newRow("simulated, below the host root")
        << QByteArray() << QByteArray("/tmp/hostroot") << true
        << QStringList{"/tmp/hostroot/var/log/alarm", "/tmp/hostroot/opt/VelnorInstruments/calvane/",
                       "/tmp/hostroot/mnt/usb/", "/tmp/hostroot/proc/scsi/usb-storage",
                       "/tmp/hostroot/etc/init.d/S50vndbDrivers", "/tmp/hostroot/dev/ttyS1"};
    // Keys of the file win over the host root; directories get their "/".
    QTest::newRow("keys of the unit")
        << QByteArray("alarm_log=alarm\ninstall_dir=.\nusb_dir=usb\nusb_storage=usb-storage\n"
                      "driver_init=hardware/driver/init\nserial_device=line\n")
        << QByteArray("/tmp/hostroot") << true
        << QStringList{"alarm", "./", "usb/", "usb-storage", "hardware/driver/init", "line"};
}

void tst_HalManager::hostPlaces()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, root);
    QFETCH(bool, simulated);
    QFETCH(QStringList, expected);
    QVERIFY(writeText(m_dir.filePath("host_cfg"), "!hal_manager!\n" + config));
    // An unset variable and an empty one both come back empty here, and both are restored as
    // unset.
    const QByteArray saved = qgetenv("CALVANE_HOST_ROOT");
    if (root.isEmpty())
        qunsetenv("CALVANE_HOST_ROOT");
    else
        qputenv("CALVANE_HOST_ROOT", root);
    // The environment variable, this global and the current directory belong to the whole process.
    // All three are put back before QCOMPARE, which returns from the function on a mismatch and
    // would otherwise leave later tests with changed settings.
    const bool wasSimulated = isHardwareSim;
    isHardwareSim = simulated;
    const QString previous = QDir::currentPath();
    // The simulated row without a host root expects paths below the current directory, so the
    // temporary folder plays the unit's folder.
    QDir::setCurrent(m_dir.path());
    VNHalManager manager(m_dir.filePath("host_cfg"));
    // The places are asked for while the changed settings still hold, so the result does not
    // depend on whether the manager or the path functions read them.
    const QStringList places{VNHostPaths::alarmLogPath(manager), VNHostPaths::installDir(manager),
                             VNHostPaths::usbDir(manager),    VNHostPaths::usbStorageDir(manager),
                             VNHostPaths::driverInitScript(manager), VNHostPaths::serialDevice(manager)};
    QDir::setCurrent(previous);
    isHardwareSim = wasSimulated;
    if (saved.isEmpty())
        qunsetenv("CALVANE_HOST_ROOT");
    else
        qputenv("CALVANE_HOST_ROOT", saved);
    // The canonical path is needed because the temporary folder may be reached through a symbolic
    // link, while the current directory is reported with links resolved. QFETCH made a local copy,
    // so the row's data stays unchanged.
    expected.replaceInStrings("<unit>", QDir(m_dir.path()).canonicalPath());
    QCOMPARE(places, expected);
}

// A daughter board's chip select is its number plus one, while a mother board's is its number:
// daughter 8 gives "spi1.9", mother board 1 gives "spi1.1".
void tst_HalManager::boardHalsByChipSelect_data()
{
    QTest::addColumn<bool>("motherBoard");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");  // empty: no board there
    QTest::newRow("daughter 8 is chip select 9") << false << 8 << "spi1.9";
    QTest::newRow("daughter 1 is chip select 2") << false << 1 << "spi1.2";
    QTest::newRow("mother board 1 is chip select 1") << true << 1 << "spi1.1";
    QTest::newRow("empty slot 3") << false << 3 << "";
}

void tst_HalManager::boardHalsByChipSelect()
{
    QFETCH(bool, motherBoard);
    QFETCH(int, number);
    QFETCH(QString, name);
    VNFakeCardTree tree;
    tree.addDaughterCard(8, VNFakeCardTree::Magnet);
    tree.addDaughterCard(1, VNFakeCardTree::Heater);
    tree.addMotherBoard(1, VNFakeCardTree::Temperature);
    QVERIFY(tree.writeHalConfig(m_dir.filePath("tree_cfg")));
    VNHalManager manager(m_dir.filePath("tree_cfg"));
    // Slot 3 maps to chip select 4, and the warning names the chip select, not the slot.
    if (name.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^No device on chip select 4 \\(.*spi1\\.4\\)$"));
    // The caller owns the returned HAL; an empty slot gives null.
    std::unique_ptr<VNHalInterface> hal(manager.getSpiBoardDeviceHal(motherBoard, number));
    QCOMPARE(hal != nullptr, !name.isEmpty());
    if (hal) {
        QCOMPARE(hal->objectName(), name);
        QVERIFY(hal->isActive());
        // Skipping the five characters of "spi1." leaves the chip select, so "spi1.9" removes
        // board 9. The HAL must then turn inactive, so isActive() cannot rely on an answer kept
        // from its creation.
        tree.removeBoard(name.mid(5).toInt());
        QVERIFY(!hal->isActive());
    }
}

// A FIFO keeps every byte written to it, where a regular file would show just the final value, so
// the whole pulse can be checked. The order between the two lines is not visible here;
// clockPowersTheSimulatedChain covers that.
void tst_HalManager::clockSequenceThroughFifos()
{
    const QString clk = m_dir.filePath("fifo_clk"), data = m_dir.filePath("fifo_data");
    QCOMPARE(::mkfifo(QFile::encodeName(clk).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(data).constData(), 0600), 0);
    // The readers are opened before the manager writes, because opening a FIFO for writing alone
    // waits for a reader or fails without one. O_NONBLOCK lets these opens return at once although
    // no writer exists yet.
    const int clkFd = ::open(QFile::encodeName(clk).constData(), O_RDONLY | O_NONBLOCK);
    const int dataFd = ::open(QFile::encodeName(data).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(clkFd >= 0 && dataFd >= 0);
    QVERIFY(writeText(m_dir.filePath("fifo_cfg"), QString("!hal_manager!\nmagnet_remote_pwr_clk=%1\n"
                                                           "magnet_remote_pwr_data=%2\n")
                                                       .arg(clk, data)
                                                       .toUtf8()));
    VNHalManager manager(m_dir.filePath("fifo_cfg"));
    QVERIFY(manager.powerOnNextBoard());
    // One pulse is low, high, low. Reading also empties the FIFO, so the next check sees the bytes
    // of powerOffNextBoard() alone.
    QCOMPARE(readAllNonBlocking(clkFd), QByteArray("010"));
    QCOMPARE(readAllNonBlocking(dataFd), QByteArray("1"));
    QVERIFY(manager.powerOffNextBoard());
    QCOMPARE(readAllNonBlocking(clkFd), QByteArray("010"));
    QCOMPARE(readAllNonBlocking(dataFd), QByteArray("0"));
    ::close(clkFd);
    ::close(dataFd);
}

void tst_HalManager::clockPowersTheSimulatedChain()
{
    // The board simulator samples the data line on the clock's rising edge:
    // only a data value written before the edge switches the next board on.
    const QString clk = m_dir.filePath("sim_clk"), data = m_dir.filePath("sim_data");
    VNPsuSimulator sim;
    sim.addBoard(1);
    sim.addBoard(2);
    // Both new boards sit at address 127, so they are told apart by the index addBoard() returns.
    const int first = sim.addBoard(127);
    const int second = sim.addBoard(127);
    QVERIFY(sim.setPowerChain(clk.toStdString(), data.toStdString()));
    QVERIFY(sim.start(m_dir.filePath("sim_line").toStdString()));
    QVERIFY(sim.isPowered(first));
    QVERIFY(!sim.isPowered(second));
    QVERIFY(writeText(m_dir.filePath("sim_cfg"), QString("!hal_manager!\nmagnet_remote_pwr_clk=%1\n"
                                                          "magnet_remote_pwr_data=%2\n")
                                                      .arg(clk, data)
                                                      .toUtf8()));
    VNHalManager manager(m_dir.filePath("sim_cfg"));
    QVERIFY(manager.powerOnNextBoard());
    // The simulator reacts in its own time, so the state is polled for up to two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(sim.isPowered(second), 2000);
    QVERIFY(manager.powerOffNextBoard());
    QTRY_VERIFY_WITH_TIMEOUT(!sim.isPowered(second), 2000);
    // Each "010" has one rising edge, so switching on and off makes two; a stray extra pulse would
    // show up here.
    QCOMPARE(sim.clockEdges(), 2);
}

void tst_HalManager::clockWithMissingDataFile()
{
    VNFakeCardTree tree;
    QVERIFY(tree.writeHalConfig(m_dir.filePath("miss_cfg")));
    // The clock file exists and is empty, so any write to it can be detected.
    QVERIFY(writeText(tree.powerClockFile(), ""));
    // Removing the whole directory matters: if just the file were gone, opening it for writing
    // could create it again.
    QDir(QFileInfo(tree.powerDataFile()).absolutePath()).removeRecursively();
    VNHalManager manager(m_dir.filePath("miss_cfg"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[MPSU\\] open\\(\\) failed \\(.*pwr_data/value:\\d+\\)"));
    QVERIFY(!manager.clockValue(1));
    // A failed data write must leave the clock untouched, as an edge would shift a stale data
    // value into the power chain.
    QCOMPARE(tree.readFile(QFileInfo(tree.powerClockFile()).absolutePath(), "value"), QString(""));
    // A regular GPIO file ends at "0", the last value written.
    QDir().mkpath(QFileInfo(tree.powerDataFile()).absolutePath());
    QVERIFY(manager.clockValue(1));
    QCOMPARE(tree.readFile(QFileInfo(tree.powerClockFile()).absolutePath(), "value"), QString("0"));
    QCOMPARE(tree.readFile(QFileInfo(tree.powerDataFile()).absolutePath(), "value"), QString("1"));
}

void tst_HalManager::lcdFiles()
{
    const QString light = m_dir.filePath("lux"), back = m_dir.filePath("backlight"), power = m_dir.filePath("power");
    QVERIFY(writeText(m_dir.filePath("lcd_cfg"), QString("!lcd_hal!\nlcd_brightness=%1\nambient_light_lux=%2\n"
                                                          "ambient_light_power=%3\n")
                                                      .arg(back, light, power)
                                                      .toUtf8()));
    VNLcdHal lcd(m_dir.filePath("lcd_cfg"));
    // Validity does not depend on the files being there: none of the three exists yet. The
    // half-filled config further down is not valid.
    QVERIFY(lcd.isValid());
    lcd.setBacklight(42);
    lcd.setPowerState(1);
    QFile b(back), p(power);
    QVERIFY(b.open(QIODevice::ReadOnly) && p.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), QByteArray("42"));
    QCOMPARE(p.readAll(), QByteArray("1"));
    QVERIFY(writeText(light, "317\n"));
    // The trailing newline does not spoil the number.
    QCOMPARE(lcd.getLux(), 317);
    QVERIFY(writeText(light, "dark"));
    // Unreadable text and a missing file both give 0, but a warning is expected just for the
    // missing file.
    QCOMPARE(lcd.getLux(), 0);
    QFile::remove(light);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("getInteger\\] \\[LCD\\] open\\(\\) failed \\(\\d+\\)"));
    QCOMPARE(lcd.getLux(), 0);

    QVERIFY(writeText(m_dir.filePath("lcd_half"), "!lcd_hal!\nlcd_brightness=" + back.toUtf8() + "\n"));
    VNLcdHal half(m_dir.filePath("lcd_half"));
    QVERIFY(!half.isValid());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("writeValue\\] \\[LCD\\] open\\(\\) failed"));
    half.setPowerState(1);  // empty path: warned, nothing written
}

void tst_HalManager::boardTypesAndBootFiles_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("shim") << "shim" << "htrS4*.a43";
    QTest::newRow("gasflow") << "gasflow" << "auxPort*.a43";
    QTest::newRow("magnet") << "magnet" << "magnetPowerSupply*.a43";
    QTest::newRow("None") << "None" << "";
    // Tokens are matched with their case, and an unknown one gives an empty pattern, as "None"
    // does.
    QTest::newRow("case matters") << "Shim" << "";
}

void tst_HalManager::boardTypesAndBootFiles()
{
    QFETCH(QString, token);
    QFETCH(QString, pattern);
    QCOMPARE(VNDaughterCard::getBootFile(token), pattern);
    const VNDaughterCard::VNBoardTypes* types = VNDaughterCard::VNBoardTypes::getInstance();
    // Valid indexes run from 0 to 11, so token(12) below is the first one past the end and gives
    // an empty string.
    QCOMPARE(types->size(), 12);
    // This position is also the board type number that the Modbus HAL test expects for a running
    // board, and the 0 it expects in the boot loader is "None" here.
    QCOMPARE(types->at(7), QString("magnet"));
    QCOMPARE(VNDaughterCard::VNBoardTypes::token(0), QString("None"));
    QCOMPARE(VNDaughterCard::VNBoardTypes::token(12), QString());
    QCOMPARE(VNDaughterCard::VNBootLoaderFiles::getInstance()->size(), 11);
}

VN_TEST(tst_HalManager)
#include "tst_HalManager.moc"
