// The settings screen of the local unit, reached by taps and Apply: the
// eleven tabs, remote mode and its lock, the General apply against the real
// dispatcher on a free port, Ethernet addresses, the clock through recording
// stand-ins of "date" and "hwclock" first on PATH, the dim correction, the
// access views, restore points with the stick as a folder, the file
// transfer and the previous-version panel.
#include "testmain.h"
#include "layoutaudit.h"
#include "logcapture.h"
#include "paneltestkit.h"
#include "../ScreenAnswers.h"
#include "scpiclient.h"
#include "srecord.h"
#include "../../model/devices/UnitFixture.h"

#include "VNAttributes.h"
#include "VNCommParser.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNDaughterCard.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFakeCardTree.h"
#include "VNFirmwareUpdater.h"
#include "VNFileManager.h"
#include "VNHalManager.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNPasswordManager.h"
#include "VNHeaterCfgScreen.h"
#include "VNHomeScreen.h"
#include "VNRestorePoint.h"
#include "VNScpiParser.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSignalFactory.h"
#include "VNUsbDevice.h"

#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimeEdit>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace VNGui;
using namespace paneltest;
using vntest::srecord;

namespace {

// Creates the missing parent folders, then replaces the file's whole content. QVERIFY returns from
// the function it stands in, so a failed open marks the test as failed and leaves this helper,
// while the calling test goes on with its next line.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile does not create folders, so the open below would fail for a path such as
    // "backups/bad/model_cfg/units" in a fresh working directory. mkpath also succeeds when the
    // folder is already there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened reads as an empty array, the same as an empty file. commands()
// counts on this: once the command log is removed it reports an empty list and no error.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every line the program logs (debug lines included) while it lives.
struct LogCapture {
    // The list is a function's static because Qt's message handler is a plain function pointer
    // with no object to write into. It is therefore shared by the captures of this type, and a new
    // capture empties what an earlier one left.
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }
    // Texts are stored and not handed on to the previous handler, so what is logged during a
    // capture does not show in the test's own output.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    QtMessageHandler previous;
    LogCapture() : previous(qInstallMessageHandler(&LogCapture::handle)) { lines().clear(); }
    // Puts back the handler found at construction. Nested captures have to end in the reverse
    // order of their start, as scopes do, or an outdated handler would be installed again.
    ~LogCapture() { qInstallMessageHandler(previous); }
    // A substring search with case respected: "Secret-1" is found inside a longer line as well as
    // alone.
    bool holds(const char* text) const { return !lines().filter(QLatin1String(text)).isEmpty(); }
};

// Counts the turns of the event loop (a 2 ms timer) while the busy overlay
// shows, with the given text when one is given: work that runs on a worker
// under the overlay lets it turn, work in the GUI thread does not.
struct OverlayTurns {
    QTimer timer;
    // A test may set this back to 0 to count a later piece of work on its own, as the password
    // test does before its change of password.
    int turns = 0;
    // Starts counting at construction and keeps the bare manager pointer, so the manager has to
    // outlive this object. Without a text a turn counts whenever the overlay is visible. With a
    // text it counts just while the overlay shows exactly that text, so other work under the same
    // overlay does not add to the number.
    OverlayTurns(QWidget* manager, const QString& text = QString())
    {
        // The connection has no context object; it ends with the timer. As the timer is a member,
        // the lambda cannot run with a dangling "this".
        QObject::connect(&timer, &QTimer::timeout, [this, manager, text] {
            // Looked up on each timeout, as the label may not exist yet when counting starts.
            // findChild returns null in that case and the turn is not counted.
            auto* overlay = manager->findChild<QLabel*>(QStringLiteral("busyProgressLabel"));
            if (overlay && overlay->isVisible() && (text.isNull() || overlay->text() == text))
                ++turns;
        });
        timer.start(2);
    }
};

// The daughter-board driver's version is read once, when the local unit is
// built; tests set it on the built one through a pointer to the member.
struct DriverVersion : VNModel::VNDataManager {
    // Naming the member through the derived class is the form C++ asks for when a protected member
    // of a base is reached. The pointer's type belongs to VNAbstractUnit, so it applies to the
    // running unit with "->*" although that unit is no DriverVersion. No DriverVersion object is
    // ever made here.
    static QString VNModel::VNAbstractUnit::*member() { return &DriverVersion::m_driverVersion; }
};

// Cards on a fake card tree, loaded into a unit as start-up loads them (no
// questions), with a HAL manager that names the tree while it lives.
struct LoadedCards {
    VNFakeCardTree tree;
    VNModel::VNAbstractUnit* unit;
    // The HAL manager that was current before this object. It is held here while the one for the
    // fake tree is in use and goes back in the destructor.
    VNModel::VNHalManager* previous = nullptr;
    // In order of loading, owned here. Position 0 is the first card loaded, whatever its slot.
    QList<VNModel::VNDaughterCard*> cards;
    // Guarded pointers: a device that something else deletes during the test turns null here, and
    // the delete in the destructor then does nothing.
    QList<QPointer<VNModel::VNAbstractDevice>> devices;

    // The configuration file is written first, because the HAL manager made on the next line is
    // given its path. replaceInstance hands back the instance it displaces, which is kept for the
    // destructor.
    LoadedCards(VNModel::VNAbstractUnit* u, const QString& halConfig) : unit(u)
    {
        tree.writeHalConfig(halConfig);
        previous = VNModel::VNHalManager::replaceInstance(new VNModel::VNHalManager(halConfig));
    }
    // Takes down in reverse: cards, then the loose devices, then the HAL manager, so that cards
    // and devices go while the manager they were loaded under is still the current one. The last
    // call returns this object's own manager, which is the one deleted; the previous one stays
    // alive as the current instance. The fake tree, a member, goes after this body has run.
    ~LoadedCards()
    {
        qDeleteAll(cards);
        for (const QPointer<VNModel::VNAbstractDevice>& device : std::as_const(devices))
            delete device.data();
        delete VNModel::VNHalManager::replaceInstance(previous);
    }
    // Makes the board's files in the fake tree, then a card for the slot, then the folder for its
    // device configurations, and loads from that folder. The order matters, since the card is
    // loaded from what is already there. Returns null when loading fails.
    VNModel::VNDaughterCard* load(int slot, int boardType, const QMap<QString, QString>& files = {})
    {
        tree.addDaughterCard(slot, boardType, files);
        auto* card = new VNModel::VNDaughterCard(unit, slot, DAUGHTER_BOARD_FLAG);
        // For slot 1 this is the folder "card_1" in the unit's device configuration directory. It
        // is made when missing, before its QDir goes to loadCard.
        QDir dir(unit->getDeviceConfigDir().filePath(QStringLiteral("card_%1").arg(slot)));
        QDir().mkpath(dir.path());
        // A card that did not load is deleted at once. It has not reached the unit or the list, so
        // nothing else refers to it.
        if (!card->loadCard(&dir, nullptr)) {
            delete card;
            return nullptr;
        }
        unit->addCard(card);
        cards << card;
        return card;
    }
    // A device that is no card's: a magnet supply, a template device.
    VNModel::VNAbstractDevice* add(const QString& card, int index, const QString& type, const QString& file)
    {
        // A null card goes in where a card's own device would name its card. The file name and
        // index tell two devices of one type apart: the supplies use 1 and 2, the option passes
        // -1.
        VNModel::VNAbstractDevice* device =
            VNModel::VNAbstractDevice::getInstance(unit, card, nullptr, index, type, file, false);
        // A null result is neither registered nor remembered; it goes back to the caller, whose
        // QVERIFY reports it.
        if (device) {
            unit->addDevice(device);
            devices << device;
        }
        return device;
    }
    // The nickname of the one device of a card.
    QString deviceOf(int index) const
    {
        // The index is the position in the order of loading and not the slot: 0 is the card of
        // slot 1 in these tests. value() gives null beyond the end, which leads to an empty list
        // of devices and an empty name.
        VNModel::VNDaughterCard* card = cards.value(index);
        const QList<VNModel::VNAbstractDevice*> all =
            card ? card->getSensors() + card->getControllers() : QList<VNModel::VNAbstractDevice*>();
        // Sensors and controllers are counted together. A card with no device, or with two, gives
        // an empty string, so a comparison with a real table cell fails instead of picking one at
        // random.
        return all.size() == 1 && all.first() ? all.first()->getNickname(false) : QString();
    }
};

} // namespace

// The tests share one unit, one screen manager and one settings screen, built in initTestCase. Qt
// Test runs them in the order of declaration, so what a test changes is still there for the next
// one unless it puts it back. A typical test sets unit attributes, enters a tab with openTab,
// changes the pickers, calls apply and then compares three places: the attribute in memory, the
// saved configuration file and the log of system commands.
class tst_SettingsScreen : public QObject
{
    Q_OBJECT

private:
    // The unit's folder sits one level down, so that "../calvane_old" and
    // "../calvane_update" stay inside the temporary directory.
    QTemporaryDir m_root;
    // Also the process's current directory during the tests, so relative paths such as
    // "backups/bad" or "calibration_tables/HTT/" lead into the temporary directory.
    QString m_work;
    QString m_previousDir;
    QString path(const QString& name) const { return m_work + QLatin1Char('/') + name; }
    std::unique_ptr<SampleStyle> m_style;
    std::unique_ptr<PopupsOn> m_popups;
    VNModel::VNDataManager* m_unit = nullptr;
    // The values of touchedUnitSettings before the first test. A null string stands for a setting
    // the unit did not have, and cleanup removes it again instead of storing an empty one.
    QMap<QString, QString> m_unitBefore;
    QByteArray m_hostRootBefore;
    // The keys that initTestCase saves and cleanupTestCase puts back. A test that sets a further
    // key through setUnit has to add it here or restore it by itself.
    static QStringList touchedUnitSettings()
    {
        return {VNModel::COMMS_ETHER_DHCP, VNModel::COMMS_ETHER_IP, VNModel::COMMS_ETHER_PORT,
                VNModel::COMMS_GPIB_ADDR,  VNModel::COMMS_LOCK,     VNModel::COMMS_MODE,
                VNModel::COMMS_PROTOCOL,   VNModel::GUI_CFG_AUTO_DIM, VNModel::GUI_CFG_MODE,
                VNModel::SPI_HEARTBEAT_MS};
    }
    VNScreenManager* m_manager = nullptr;
    VNSettingsScreen* m_screen = nullptr;
    QString m_commandLog;
    // The stick's folder inside the working directory, with its closing slash, so file names are
    // appended to it directly.
    QString m_stick;
    // The unit's mode as found at start. addOption appends to this value and not to the current
    // one, so repeated calls do not pile up options.
    QString m_mode;

    QStringList commands() const
    {
        return QString::fromUtf8(readFile(m_commandLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCommands() { QFile::remove(m_commandLog); }
    // Puts the value straight into the unit's attributes. The configuration file does not change
    // until something saves it, which is why tests that compare the file call saveConfig first.
    void setUnit(const QString& key, const QString& value) { m_unit->getAttributes()->insert(key, value); }
    // After the tap one pass over the event queue delivers what the tap posted. A message that may
    // come later is awaited by the caller with QTRY_VERIFY.
    void apply()
    {
        tap(m_screen->form().btnApply);
        QCoreApplication::processEvents();
    }
    // What a tap on Apply met on the file transfer tab: the pickers' texts,
    // Apply's state and any input lock up (for a failure's message).
    QString fileTransferState(const PopupAnswerer& answers) const
    {
        // Tests take this text before the tap as well as after it, because Apply can change the
        // pickers and a failure could otherwise not be traced to the state the tap met.
        const QPushButton* button = m_screen->form().btnApply;
        return QStringLiteral("type '%1', file '%2' (index %3), Apply %4%5, input lock %6, password buttons %7, "
                              "popups seen: %8")
            .arg(m_screen->calibrationTypePicker()->currentText(), m_screen->calibrationFilePicker()->currentText())
            .arg(m_screen->calibrationFilePicker()->currentIndex())
            .arg(button->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                 button->isVisible() ? QString() : QStringLiteral(" (hidden)"),
                 anyInputLockShown() ? QStringLiteral("up") : QStringLiteral("none"),
                 m_screen->changePasswordButton()->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                 answers.seen.join(QLatin1Char(';')));
    }
    // Enters the tab afresh (by way of another one when it is current).
    void openTab(int index)
    {
        // The tabs load their values on entry, so showing the current tab again would prove
        // nothing. The detour goes over General, or over Display when General itself is wanted.
        if (m_screen->form().tabWidget->currentIndex() == index)
            m_screen->showTab(index == TAB_GENERAL ? TAB_DISPLAY : TAB_GENERAL);
        m_screen->showTab(index);
        QCoreApplication::processEvents();
    }
    // Reads the file on disk and not the unit in memory, so it shows what was really saved. Gives
    // a null string when the key has no line.
    QString savedSetting(const QString& key) const
    {
        // The first matching line counts. The "=" is part of the match, so a key that is the
        // beginning of a longer key does not take that one's line. For "comms.lock=ON" the key has
        // 10 characters, and the text from position 11 on is "ON".
        for (const QString& line : QString::fromUtf8(readFile(path(MANAGER_CONFIG_FILE))).split('\n'))
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1);
        return QString();
    }
    // Sets the mounted flag and then tells the screen, in that order, because the screen lists by
    // the flag. The files lie in the stick's folder regardless of the flag, so a test writes them
    // first and mounts afterwards.
    void mountStick(bool on)
    {
        VNModel::VNUsbDevice::getInstance()->setUsbFlag(on);
        m_screen->updateUsbDependentWidgets();
    }
    // Slots 1-3: a temperature card, a heater and a level meter; with more,
    // a digital I/O card in slot 4.
    void loadCards(LoadedCards& bench, bool more)
    {
        // The maps are the files the fake slot starts with. These checks leave this helper and not
        // the calling test; the test then meets fewer cards than it expects. Cards go in by
        // ascending slot, so deviceOf(0) belongs to slot 1, deviceOf(1) to slot 2 and deviceOf(2)
        // to slot 3.
        QVERIFY(bench.load(1, VNFakeCardTree::Temperature,
                           {{"meas_type", "0"}, {"calibrate", "0"}, {"exc_type", "0"}, {"exc_magnitude", "0"}}));
        QVERIFY(bench.load(2, VNFakeCardTree::Heater,
                           {{"voltage_limit_conf", "0"}, {"calibrate", "0"}, {"htr_voltage_conf", "0"},
                            {"reset_trips", "0"}}));
        QVERIFY(bench.load(3, VNFakeCardTree::LevelMeter,
                           {{"pre_pulse_duration", "-1"}, {"pre_pulse_current", "-1"}, {"exc_pulse_current", "-1"},
                            {"exc_pulse_duration", "-1"}, {"exc_pulse_delay", "-1"}, {"pulse_count_period", "-1"},
                            {"meas_period", "-1"}}));
        if (more)
            QVERIFY(bench.load(4, VNFakeCardTree::DigitalIO, {{"input_state", "0"}, {"output_state", "0"}}));
    }
    // The option "notes" in the unit's mode, with its template device; the
    // mode the unit started with comes back after.
    void addOption(LoadedCards& bench)
    {
        // The template has to exist before the device of that name is made from it. The option
        // needs both halves: the word in the mode and the device in the unit.
        writeFile(path(QStringLiteral("templates/notes")), "<signals>\n__.Gain(Float):=1\n</signals>\n");
        // With a mode of "temperature" this gives "temperature +notes".
        setUnit(VNModel::GUI_CFG_MODE, m_mode + QStringLiteral(" +notes"));
        QVERIFY(bench.add(QStringLiteral("notes"), -1, QStringLiteral("X"), QStringLiteral("notes_cfg")));
    }
    // Takes back just the mode. The template device stays in the unit until the LoadedCards object
    // that added it goes.
    void removeOption() { setUnit(VNModel::GUI_CFG_MODE, m_mode); }

private slots:
    void initTestCase()
    {
        m_work = m_root.filePath(QStringLiteral("unit"));
        QVERIFY(QDir().mkpath(m_work));
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_work);
        // The least a configuration needs here: where logs go. The folder "logs" plays a part
        // again in the restore test.
        writeFile(path(MANAGER_CONFIG_FILE), "dir.log=logs\n");
        m_style.reset(new SampleStyle);
        // Recording stand-ins of the system commands, first on PATH; "date"
        // fails while the file "date.fail" exists.
        m_commandLog = path(QStringLiteral("commands.log"));
        const QString bin = path(QStringLiteral("bin"));
        // The commands the tests may cause to run. One that is missing from this list would be
        // looked up further along PATH and run for real, so a new system command in the tested
        // code needs its name here.
        for (const char* name : {"date", "hwclock", "umount", "reboot", "ifconfig", "ifup", "ifdown", "route"}) {
            const QString stub = bin + QLatin1Char('/') + QLatin1String(name);
            // Of the placeholders, 1 is the command's name, 2 the log and 3 the failure marker.
            // The line is logged before the marker is looked at, so a "date" that fails is
            // recorded too. The test on the name keeps the marker from making other commands fail.
            writeFile(stub, QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n[ \"%1\" = date ] && [ -e '%3' ] && exit 1\n"
                                           "exit 0\n")
                                .arg(QLatin1String(name), m_commandLog, path(QStringLiteral("date.fail")))
                                .toUtf8());
            QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
        // The stick is a folder of the working directory.
        m_hostRootBefore = qgetenv("CALVANE_HOST_ROOT");
        // Set before the stick's directory is asked for on the next line, so that the answer lies
        // below the working directory.
        qputenv("CALVANE_HOST_ROOT", m_work.toUtf8());
        m_stick = VNModel::VNUsbDevice::usbDirectory();
        // Tests below write, delete and "unmount" at this path. Stopping here keeps them away from
        // a real mount point if the host root was not taken up.
        QVERIFY(m_stick.startsWith(m_work));
        QDir().mkpath(m_stick);
        // Two style sheets, both the sample's look.
        const QByteArray css = readFile(QStringLiteral(VN_SOURCE_DIR "/sample/vn_style.css"));
        writeFile(path(QStringLiteral("vn_style.css")), css);
        // A second name for the same content gives the style picker two entries to switch between,
        // "dark" and "vn", without a change in how the screen is drawn.
        writeFile(path(QStringLiteral("dark_style.css")), css);
        VNModel::VNDataManager::setEthernetSettleTime(0);
        VNModel::VNSignalFactory::getInstance();
        m_unit = VNModel::VNDataManager::getInstance();
        // The unit is the program's one local unit: the settings these tests
        // change are put back at the end for the test classes that follow.
        for (const QString& key : touchedUnitSettings())
            m_unitBefore.insert(key, m_unit->getAttributes()->value(key));
        // The manager is moved, shown and waited for before a tap is made, since the tests compare
        // isVisible(), which is false for a child as long as its window is not shown.
        m_manager = VNScreenManager::getInstance(m_unit);
        m_manager->move(0, 0);
        m_manager->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_manager));
        m_manager->displaySettingsScreen();
        m_screen = m_manager->getSettingsInstance();
        QVERIFY(m_screen);
        QCOMPARE(m_manager->currentScreen(), m_screen);
        m_popups.reset(new PopupsOn);
        m_mode = m_unit->getAttribute(VNModel::GUI_CFG_MODE);
    }
    // Leaves things as the test classes that follow expect them. Remote mode is left and the home
    // screen shown while the manager still exists, the unit's settings go back next, and the
    // manager is removed after that. The environment and the working directory come last.
    void cleanupTestCase()
    {
        m_popups.reset();
        VNModel::VNCommParser::getInstance()->goLocal();
        m_manager->displayHomeScreen();
        m_style.reset();
        for (auto it = m_unitBefore.cbegin(); it != m_unitBefore.cend(); ++it) {
            // Storing an empty string here would turn a missing setting into one that exists, and
            // the tests show that a missing one can have a meaning of its own, as with the comms
            // lock.
            if (it.value().isNull())
                m_unit->getAttributes()->remove(it.key());
            else
                setUnit(it.key(), it.value());
        }
        // Releases a screen lock that a test which stopped halfway may have left on.
        emit m_unit->screenLock(false);
        VNScreenManager::removeInstance(m_unit);
        // The scratch host root of the test program, for the classes that follow.
        qputenv("CALVANE_HOST_ROOT", m_hostRootBefore);
        // Goes back before the temporary directory is deleted with this object, or the process
        // would be left standing in a directory that no longer exists.
        QDir::setCurrent(m_previousDir);
    }
    // Qt Test calls this before each test function and before each row of a data-driven one. No
    // row sees the commands of the row before, and a "date" made to fail by the clock test works
    // again.
    void init()
    {
        clearCommands();
        QFile::remove(path(QStringLiteral("date.fail")));
    }

    // ---- Frame ----

    void formAndTabs()
    {
        // A form set up on a plain widget shows the values straight from the form's definition,
        // before the settings screen adjusts them: tab 1 is current and the update panel has no
        // width. The running screen is checked further down and opens on General.
        QWidget bare;
        Ui_VNSettingsScreen form;
        form.setupUi(&bare);
        QCOMPARE(form.tabWidget->currentIndex(), 1);
        QVERIFY(form.grpAcceptUpdate->width() == 0);
        // The RS232 caption stays inside its page.
        QCOMPARE(form.labelTitle_17->x(), 0);

        const QStringList titles = {"General", "Display", "Devices", "RS232", "Ethernet", "GPIB",
                                    "Clock", "File Transfer", "Updates", "Access Level", "Factory"};
        QTabWidget* tabs = m_screen->form().tabWidget;
        QCOMPARE(tabs->count(), titles.size());
        // The position is part of the check: the TAB_ constants and the literal indexes in the
        // remote tests rely on this order.
        for (int i = 0; i < titles.size(); ++i)
            QCOMPARE(tabs->tabText(i), titles.at(i));
        m_manager->displaySettingsScreen();
        QCOMPARE(tabs->currentIndex(), int(TAB_GENERAL));
        // "None" is never offered; "Local" hides the protocol row.
        QCOMPARE(m_screen->remoteAccessPicker()->entries(), REMOTE_COMM_TYPES.mid(1));
        // The order of the two choices makes both directions count: Local hides the row, USB has
        // to bring it back.
        m_screen->remoteAccessPicker()->setCurrentValue(QStringLiteral("Local"));
        QVERIFY(m_screen->form().frameRemoteProtocol->isHidden());
        m_screen->remoteAccessPicker()->setCurrentValue(QStringLiteral("USB"));
        QVERIFY(!m_screen->form().frameRemoteProtocol->isHidden());
        // Every tab as the user sees it on entry.
        for (int i = 0; i < titles.size(); ++i) {
            openTab(i);
            QString title = titles.at(i);
            QVERIFY(shot(QStringLiteral("settings-%1-%2").arg(i).arg(title.replace(' ', '_')), {m_manager}));
        }
        openTab(TAB_GENERAL);
    }

    void rateLabel_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("shown");
        // The rate is 1000 divided by the period as whole numbers, with ".0" as its decimal:
        // 1000/250 is 4, 1000/300 is 3 and not 3.3, and 1000/2000 is 0.
        QTest::newRow("250 ms") << "250" << "4.0Hz";
        QTest::newRow("300 ms, whole division") << "300" << "3.0Hz";
        QTest::newRow("2000 ms") << "2000" << "0.0Hz";
    }
    void rateLabel()
    {
        QFETCH(QString, period);
        QFETCH(QString, shown);
        const QString before = m_unit->getAttribute(VNModel::SPI_HEARTBEAT_MS);
        setUnit(VNModel::SPI_HEARTBEAT_MS, period);
        m_screen->updateGeneralTabWithLatestConfig();
        // Put back before the comparison, because a failing QCOMPARE returns at once and the odd
        // period would stay with the unit. The label keeps the text it got from the update above.
        setUnit(VNModel::SPI_HEARTBEAT_MS, before);
        QCOMPARE(m_screen->form().labelSpeed->text(), shown);
    }

    // ---- Remote mode ----

    void remoteLock_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("homesEnabled");
        // A lock that is ON covers the home pages in remote mode, OFF leaves them in use, and a
        // unit without the setting behaves as if it were ON.
        QTest::newRow("ON") << "ON" << false;
        QTest::newRow("OFF") << "OFF" << true;
        QTest::newRow("missing") << QString() << false;
    }
    void remoteLock()
    {
        QFETCH(QString, lock);
        QFETCH(bool, homesEnabled);
        // Read from the attributes directly, so the value found before the test can go back at its
        // end, after the row "missing" has removed the member.
        const QString before = m_unit->getAttributes()->value(VNModel::COMMS_LOCK);
        if (lock.isNull())
            m_unit->getAttributes()->remove(VNModel::COMMS_LOCK);
        else
            setUnit(VNModel::COMMS_LOCK, lock);
        // Calls the screen's own switch, without opening an interface: this test is about what is
        // covered and disabled and needs no dispatcher.
        m_screen->enterRemoteMode();
        for (int i = 0; i < 3; ++i) {
            auto* home = qobject_cast<VNHomeScreen*>(m_manager->getHomeInstance(i));
            QVERIFY(home);
            // isVisibleTo asks whether the cover would show if its page did. The home pages are
            // not on screen here, so isVisible() would be false in both cases and the test could
            // not tell them apart.
            QCOMPARE(home->remoteCover()->isVisibleTo(home), !homesEnabled);
        }
        QTabWidget* tabs = m_screen->form().tabWidget;
        QVERIFY(tabs->widget(TAB_GENERAL)->isEnabled());
        // The Devices page is not disabled like the others; it stays enabled beneath a cover of
        // its own. That is why index 2 is missing from the loop below, along with General at 0,
        // where remote mode itself is changed.
        QVERIFY(tabs->widget(TAB_DEVICES)->isEnabled());
        QVERIFY(m_screen->devicesCover()->isVisibleTo(tabs->widget(TAB_DEVICES)));
        for (int i : {1, 3, 4, 5, 6, 7, 8, 9, 10})
            QVERIFY2(!tabs->widget(i)->isEnabled(), qPrintable(QString::number(i)));
        m_screen->exitRemoteMode(false);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!m_manager->getHomeInstance(i)->remoteCover()->isVisibleTo(m_manager->getHomeInstance(i)));
        for (int i = 1; i <= 10; ++i)
            QVERIFY(tabs->widget(i)->isEnabled());
        QVERIFY(!m_screen->devicesCover()->isVisibleTo(tabs->widget(TAB_DEVICES)));
        // The removed member comes back as the unit defines it (a switch).
        m_unit->getAttributes()->add(VNModel::COMMS_LOCK + QStringLiteral("(Switch)<(Switch){SYS:LOCK}>=") +
                                         (before.isEmpty() ? QStringLiteral("ON") : before),
                                     nullptr, true);
    }

    // ---- General apply against the real dispatcher ----

    void generalApplyOpensEthernet()
    {
        // Goes through a whole remote session: open Ethernet by Apply, connect a client, refuse to
        // drop it, then agree. The steps build on each other, so the port and the client stay in
        // use to the end.
        Answerer answers;
        const quint16 port = vntest::freeTcpPort();
        setUnit(VNModel::COMMS_ETHER_PORT, QString::number(port));
        setUnit(VNModel::COMMS_MODE, QStringLiteral("Local"));
        setUnit(VNModel::COMMS_PROTOCOL, QStringLiteral("SCPI"));
        // With the lock off the home pages stay in use, so the checks here concern the settings
        // tabs alone.
        setUnit(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        // Starts from a known point: no interface and the SCPI protocol, so the later Apply is a
        // real change of interface.
        QVERIFY(m_screen->applyCommsSettings(QStringLiteral("None"), QStringLiteral("SCPI")));
        openTab(TAB_GENERAL);
        m_screen->remoteAccessPicker()->setCurrentValue(QStringLiteral("Ethernet"));
        apply();
        QCOMPARE(savedSetting(VNModel::COMMS_MODE), QStringLiteral("Ethernet"));
        // The saved setting alone does not show that the port is open, so a connection is tried
        // for up to five seconds.
        QVERIFY(vntest::waitServing(port, 5000));
        QVERIFY(m_screen->form().labelApplied->isVisible());
        QVERIFY(!m_screen->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());

        // A client connected: entering a tab hides Apply; General asks first.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(3000));
        // The system completes a TCP connection before the program has accepted it. An answered
        // question proves that the dispatcher has taken the client on, without which the screen
        // could not yet know of a remote user.
        QVERIFY(!vntest::scpiAsk(client, "*IDN?").isEmpty());
        openTab(TAB_DISPLAY);
        QVERIFY(m_screen->form().btnApply->isHidden());
        openTab(TAB_GENERAL);
        QVERIFY(!m_screen->form().btnApply->isHidden());
        // The question is answered with no. Everything then has to stay: no "applied" label and
        // the mode still Ethernet. The same Apply is repeated with yes below.
        answers.ok = false;
        m_screen->remoteAccessPicker()->setCurrentValue(QStringLiteral("Local"));
        apply();
        QVERIFY(answers.saw(QStringLiteral("Remote user connected")));
        QVERIFY(!m_screen->form().labelApplied->isVisible());
        QCOMPARE(m_unit->getAttribute(VNModel::COMMS_MODE), QStringLiteral("Ethernet"));
        // Confirmed: back to local, remote mode left. The interface stays
        // closed a second before Apply goes on, under the busy overlay, the
        // event loop running.
        answers.ok = true;
        // Counts just under the closing text, so turns of the loop during other overlay work do
        // not hide a wait that blocks the GUI thread. The elapsed time shows that the pause took
        // place, the turns that the loop ran during it.
        OverlayTurns turns(m_manager, QStringLiteral("Closing remote interface"));
        QElapsedTimer took;
        took.start();
        apply();
        QVERIFY(took.elapsed() >= 1000);
        QVERIFY(turns.turns > 0);
        QCOMPARE(m_unit->getAttribute(VNModel::COMMS_MODE), QStringLiteral("Local"));
        // The interface may go a little after Apply has returned, so this is awaited and not
        // compared at once.
        QTRY_VERIFY(!VNModel::VNCommParser::getInstance()->mainInterface());
        QVERIFY(m_screen->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());
    }

    void takenPortStaysLocal()
    {
        Answerer answers;
        // Listening on port 0 lets the system choose a free port. The server lives until the end
        // of the test, so the dispatcher cannot get that port at any time during Apply.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        setUnit(VNModel::COMMS_ETHER_PORT, QString::number(holder.serverPort()));
        setUnit(VNModel::COMMS_MODE, QStringLiteral("Local"));
        openTab(TAB_GENERAL);
        m_screen->remoteAccessPicker()->setCurrentValue(QStringLiteral("Ethernet"));
        apply();
        QTRY_VERIFY(answers.saw(REMOTE_ERROR_TITLE));
        // The unit and the picker fall back to Local after the failure, while the configuration
        // file still holds the Ethernet that was asked for. The two are meant to differ here, and
        // the last lines save Local so that the next tests start with both alike.
        QCOMPARE(m_unit->getAttribute(VNModel::COMMS_MODE), QStringLiteral("Local"));
        QCOMPARE(m_screen->remoteAccessPicker()->currentText(), QStringLiteral("Local"));
        QCOMPARE(savedSetting(VNModel::COMMS_MODE), QStringLiteral("Ethernet"));
        QVERIFY(!m_screen->form().labelApplied->isVisible());
        QVERIFY(m_screen->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());
        setUnit(VNModel::COMMS_MODE, QStringLiteral("Local"));
        m_unit->saveConfig(false);
    }

    // Which Apply restarts the interface: a changed interface does, a
    // changed protocol only on GPIB; otherwise the connection stays and only
    // the protocol is chosen again. (No GPIB board here: its restart fails.)
    void generalApplyRestarts_data()
    {
        // The first four columns are the state before Apply and the choice made in it.
        // "clientKept" matters just for rows that start on Ethernet, as no client connects
        // otherwise; "mode" is the unit's mode afterwards.
        QTest::addColumn<QString>("fromMode");
        QTest::addColumn<QString>("fromProtocol");
        QTest::addColumn<QString>("toMode");
        QTest::addColumn<QString>("toProtocol");
        QTest::addColumn<bool>("clientKept");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("mode");
        QTest::newRow("same interface and protocol") << "Ethernet" << "SCPI" << "Ethernet" << "SCPI" << true << false
                                                     << "Ethernet";
        QTest::newRow("protocol only on Ethernet") << "Ethernet" << "SCPI" << "Ethernet" << "Legacy" << true << false
                                                   << "Ethernet";
        QTest::newRow("interface changed") << "Ethernet" << "SCPI" << "Local" << "SCPI" << false << false << "Local";
        QTest::newRow("protocol on GPIB restarts") << "GPIB" << "SCPI" << "GPIB" << "Legacy" << false << true
                                                   << "Local";
        // With nothing changed there is no restart, so the missing board does not come up: no
        // error, and the mode stays GPIB. In the row above, the changed protocol forces the
        // restart, which fails and leaves the unit on Local.
        QTest::newRow("GPIB, same protocol") << "GPIB" << "SCPI" << "GPIB" << "SCPI" << false << false << "GPIB";
    }
    void generalApplyRestarts()
    {
        QFETCH(QString, fromMode);
        QFETCH(QString, fromProtocol);
        QFETCH(QString, toMode);
        QFETCH(QString, toProtocol);
        QFETCH(bool, clientKept);
        QFETCH(bool, error);
        QFETCH(QString, mode);
        Answerer answers;
        VNModel::VNCommParser* dispatcher = VNModel::VNCommParser::getInstance();
        setUnit(VNModel::COMMS_LOCK, QStringLiteral("OFF"));
        setUnit(VNModel::COMMS_PROTOCOL, fromProtocol);
        QTcpSocket client;
        if (fromMode == QLatin1String("Ethernet")) {
            const quint16 port = vntest::freeTcpPort();
            setUnit(VNModel::COMMS_ETHER_PORT, QString::number(port));
            setUnit(VNModel::COMMS_MODE, fromMode);
            QVERIFY(m_screen->applyCommsSettings(QStringLiteral("None"), fromProtocol));
            QVERIFY(vntest::waitServing(port, 5000));
            client.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(client.waitForConnected(3000));
            // Waits for an answer so that the client is known to be served before Apply; a
            // connection still waiting to be accepted would say nothing about a restart.
            QVERIFY(!vntest::scpiAsk(client, "*IDN?").isEmpty());
        } else {
            // No interface is opened for GPIB. The attribute alone makes Apply see GPIB as the
            // interface in force.
            setUnit(VNModel::COMMS_MODE, fromMode);
        }
        openTab(TAB_GENERAL);
        m_screen->remoteAccessPicker()->setCurrentValue(toMode);
        m_screen->remoteProtocolPicker()->setCurrentValue(toProtocol);
        apply();
        QCOMPARE(answers.saw(REMOTE_ERROR_TITLE), error);
        QCOMPARE(m_unit->getAttribute(VNModel::COMMS_MODE), mode);
        QCOMPARE(m_screen->form().labelApplied->isVisible(), !error);
        if (fromMode == QLatin1String("Ethernet")) {
            // A kept client has to stay connected for 300 ms after Apply. For a dropped one the
            // state is looked at first, because waitForDisconnected returns false on a socket that
            // is already unconnected, which would read as a client that was not dropped.
            if (clientKept)
                QVERIFY(!client.waitForDisconnected(300));
            else
                QVERIFY(client.state() == QAbstractSocket::UnconnectedState || client.waitForDisconnected(3000));
        }
        // After an error no protocol choice is expected. Otherwise the parser in use has to be the
        // SCPI one exactly when SCPI was chosen, which also covers the row where the connection
        // stays and just the protocol changes.
        if (!error)
            QCOMPARE(qobject_cast<VNModel::VNScpiParser*>(dispatcher->currentParser()) != nullptr,
                     toProtocol == QLatin1String("SCPI"));
        // Back to local for the next case.
        setUnit(VNModel::COMMS_MODE, QStringLiteral("Local"));
        // The attribute and the dispatcher hold the protocol separately, so both go back to SCPI.
        // The dispatcher then closes what is open, the screen leaves remote mode, and the file is
        // saved last so that it holds the restored values.
        setUnit(VNModel::COMMS_PROTOCOL, QStringLiteral("SCPI"));
        dispatcher->changeProtocol(VNModel::SCPI_PROTOCOL);
        dispatcher->goLocal();
        m_screen->exitRemoteMode(false);
        m_unit->saveConfig(false);
    }

    // ---- Ethernet ----

    void ethernetAddresses_data()
    {
        // An empty "error" means that the addresses are accepted and "stored" is the address
        // expected in the unit, the file and the command. With an error, "stored" is not looked
        // at.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("subnet");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "10.0.0.5" << "255.255.255.0" << "10.0.0.1" << "" << "10.0.0.5";
        QTest::newRow("loopback") << "127.0.0.1" << "255.0.0.0" << "10.0.0.1" << "Invalid IP address" << "";
        QTest::newRow("default address") << "255.255.255.255" << "255.0.0.0" << "10.0.0.1" << "Invalid IP address"
                                         << "";
        QTest::newRow("group of 256") << "256.1.1.1" << "255.0.0.0" << "10.0.0.1" << "Invalid IP address" << "";
        // The address becomes part of an ifconfig command, so a field with anything behind a valid
        // address is refused as a whole and not cut down to the part that fits.
        QTest::newRow("command after it") << "10.0.0.5;reboot" << "255.0.0.0" << "10.0.0.1" << "Invalid IP address"
                                          << "";
        // The groups are read as decimal numbers, so 010 is 10. Read as octal it would be 8 and
        // the address 8.1.2.3. The form without zeros is what gets stored and passed to the
        // command.
        QTest::newRow("leading zeros stored canonical") << "010.001.002.003" << "255.255.255.000" << "010.001.002.001"
                                                        << "" << "10.1.2.3";
        // A subnet of one address leaves the instrument unreachable.
        QTest::newRow("subnet all ones") << "10.0.0.6" << "255.255.255.255" << "10.0.0.1" << "Invalid Subnet address"
                                         << "";
        QTest::newRow("the subnet's broadcast") << "10.0.0.255" << "255.255.255.0" << "10.0.0.1"
                                                << "Invalid IP address" << "";
        QTest::newRow("0.x") << "0.0.0.9" << "255.0.0.0" << "10.0.0.1" << "Invalid IP address" << "";
        QTest::newRow("gateway all ones") << "10.0.0.7" << "255.0.0.0" << "255.255.255.255"
                                          << "Invalid gateway address" << "";
        // The web form's and the remote command's rule for the gateway.
        QTest::newRow("gateway multicast") << "10.0.0.7" << "255.0.0.0" << "224.0.0.1" << "Invalid gateway address"
                                           << "";
        QTest::newRow("gateway outside the subnet") << "10.0.0.7" << "255.255.255.0" << "10.0.1.1"
                                                    << "Invalid gateway address" << "";
        QTest::newRow("gateway the instrument's own") << "10.0.0.7" << "255.255.255.0" << "10.0.0.7"
                                                      << "Invalid gateway address" << "";
        QTest::newRow("no gateway") << "10.0.0.7" << "255.255.255.0" << "0.0.0.0" << "" << "10.0.0.7";
        QTest::newRow("subnet short") << "10.0.0.8" << "255.0.0" << "10.0.0.1" << "Invalid Subnet address" << "";
        // As bits this mask is eight ones, eight zeros, eight ones and eight zeros. A mask has to
        // be a run of ones followed by zeros, so it is refused even though each group is a valid
        // number.
        QTest::newRow("subnet ones not leading") << "10.0.0.9" << "255.0.255.0" << "10.0.0.1" << "Invalid Subnet address"
                                                 << "";
    }
    void ethernetAddresses()
    {
        QFETCH(QString, ip);
        QFETCH(QString, subnet);
        QFETCH(QString, gateway);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        Answerer answers;
        // DHCP on and a known address, saved to the file, are the state a refused Apply must leave
        // behind. As they differ from what the rows enter, a partial store would show in memory or
        // in the file.
        setUnit(VNModel::COMMS_ETHER_DHCP, QStringLiteral("ON"));
        setUnit(VNModel::COMMS_ETHER_IP, QStringLiteral("192.168.1.2"));
        m_unit->saveConfig(false);
        openTab(TAB_ETHERNET);
        QVERIFY(m_screen->form().btnDhcp->isChecked());
        QVERIFY(!m_screen->ipField()->isEnabled());
        // Switches DHCP off in the form alone, which frees the address fields. The unit still has
        // it ON until Apply accepts the addresses, as the refused cases check.
        tap(m_screen->form().btnDhcp);
        QVERIFY(m_screen->ipField()->isEnabled());
        m_screen->ipField()->setText(ip);
        m_screen->subnetField()->setText(subnet);
        m_screen->gatewayField()->setText(gateway);
        apply();
        if (error.isEmpty()) {
            // An accepted change is silent. The texts seen are printed on failure, so an
            // unexpected refusal shows its reason.
            QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(';')));
            QCOMPARE(m_unit->getAttribute(VNModel::COMMS_ETHER_IP), stored);
            QCOMPARE(savedSetting(VNModel::COMMS_ETHER_IP), stored);
            QCOMPARE(savedSetting(VNModel::COMMS_ETHER_DHCP), QStringLiteral("OFF"));
            QVERIFY(!commands().filter(QStringLiteral("ifconfig eth0 ") + stored).isEmpty());
            QVERIFY(m_screen->form().labelApplied->isVisible());
        } else {
            // The recorded popup text is the title, " | " and the message, so this checks which of
            // the three fields was blamed and not just that an error came up.
            QTRY_VERIFY(answers.saw(ERROR_TITLE + QStringLiteral(" | ") + error));
            // Nothing stored, nothing run.
            QCOMPARE(m_unit->getAttribute(VNModel::COMMS_ETHER_IP), QStringLiteral("192.168.1.2"));
            QCOMPARE(m_unit->getAttributes()->value(VNModel::COMMS_ETHER_DHCP), QStringLiteral("ON"));
            QCOMPARE(savedSetting(VNModel::COMMS_ETHER_DHCP), QStringLiteral("ON"));
            QVERIFY2(commands().isEmpty(), qPrintable(commands().join(';')));
            QVERIFY(!m_screen->form().labelApplied->isVisible());
        }
    }

    // Without a GPIB board its tab cannot be opened: it is drawn dimmed,
    // not like the tabs beside it.
    void disabledTabDrawnDimmed()
    {
        QTabWidget* tabs = m_screen->form().tabWidget;
        // The tab's state depends on the machine, so it is remembered and put back after the
        // drawing.
        const bool was = tabs->isTabEnabled(TAB_GPIB);
        tabs->setTabEnabled(TAB_GPIB, false);
        // Opens the tab to the right of GPIB. That brings the two side by side into the visible
        // part of the bar and gives an enabled tab to compare with.
        openTab(TAB_GPIB + 1);
        QTabBar* bar = tabs->tabBar();
        const QImage drawn = bar->grab().toImage();
        // The scroll arrows stand over the right end of the bar.
        QRect shown = bar->rect();
        for (QWidget* arrow : bar->findChildren<QWidget*>())
            if (arrow->isVisible())
                shown.setRight(qMin(shown.right(), arrow->x() - 1));
        // Gives the highest grey value, 0 for black to 255 for white, in the visible part of a
        // tab. The caption is lighter than its background, so this is the brightness of the text,
        // without a need to know where the letters are.
        auto brightest = [&](int index) {
            const QRect r = bar->tabRect(index).intersected(shown);
            int most = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    most = qMax(most, qGray(drawn.pixel(x, y)));
            return most;
        };
        const int enabled = brightest(TAB_GPIB + 1);
        const int disabled = brightest(TAB_GPIB);
        QVERIFY(shot(QStringLiteral("settings-gpib-tab-disabled"), {m_manager}));
        // Restored before the checks, since a failing one returns at once and would leave the tab
        // disabled for the tests that follow.
        tabs->setTabEnabled(TAB_GPIB, was);
        QVERIFY2(shown.contains(bar->tabRect(TAB_GPIB)), "the GPIB tab is not in view");
        // The limits leave a gap: above 200 for the enabled tab and below 140 for the disabled
        // one, so a small change of shade passes while two tabs drawn alike cannot.
        QVERIFY2(enabled > 200, qPrintable(QString::number(enabled)));
        QVERIFY2(disabled < 140, qPrintable(QString::number(disabled)));
    }

    void gpibAddressZeroRefused()
    {
        Answerer answers;
        // A valid address to begin with, so that a refused 0 can be told from one that was stored.
        // The second half then applies 12 and shows that the refusal does not block a later valid
        // choice.
        setUnit(VNModel::COMMS_GPIB_ADDR, QStringLiteral("4"));
        openTab(TAB_GPIB);
        m_screen->gpibPicker()->setCurrentValue(QStringLiteral("0"));
        QVERIFY(m_screen->form().labelGpibStatus->isVisible());
        apply();
        QTRY_VERIFY(answers.saw(ERROR_TITLE));
        QCOMPARE(m_unit->getAttribute(VNModel::COMMS_GPIB_ADDR), QStringLiteral("4"));
        QVERIFY(!m_screen->form().labelApplied->isVisible());
        m_screen->gpibPicker()->setCurrentValue(QStringLiteral("12"));
        apply();
        QCOMPARE(m_unit->getAttribute(VNModel::COMMS_GPIB_ADDR), QStringLiteral("12"));
        QCOMPARE(savedSetting(VNModel::COMMS_GPIB_ADDR), QStringLiteral("12"));
        QVERIFY(m_screen->form().labelApplied->isVisible());
    }

    void serialSettingsStored()
    {
        openTab(TAB_RS232);
        // None of these choices reaches the configuration file before Apply, which stores the four
        // pickers together.
        m_screen->baudPicker()->setCurrentValue(QStringLiteral("9600"));
        m_screen->parityPicker()->setCurrentValue(QStringLiteral("odd"));
        m_screen->flowPicker()->setCurrentValue(QStringLiteral("Xon/Xoff"));
        m_screen->daxBusPicker()->setCurrentValue(QStringLiteral("7"));
        apply();
        QCOMPARE(savedSetting(VNModel::COMMS_RS232_BAUD), QStringLiteral("9600"));
        QCOMPARE(savedSetting(VNModel::COMMS_RS232_PARITY), QStringLiteral("odd"));
        QCOMPARE(savedSetting(VNModel::COMMS_RS232_FLOW), QStringLiteral("Xon/Xoff"));
        QCOMPARE(savedSetting(VNModel::COMMS_DAXBUS_ADDR), QStringLiteral("7"));
        QVERIFY(m_screen->form().labelApplied->isVisible());
        // Unapplied changes are dropped when the tab is entered again.
        m_screen->baudPicker()->setCurrentValue(QStringLiteral("57600"));
        openTab(TAB_GENERAL);
        openTab(TAB_RS232);
        QCOMPARE(m_screen->baudPicker()->currentText(), QStringLiteral("9600"));
        // A spelling of the unit's file or of a remote command, in another
        // case, shows as the picker's entry.
        QVERIFY(m_unit->setAttribute(VNModel::COMMS_RS232_PARITY, QStringLiteral("EVEN")) >= 0);
        // setAttribute reports failure by a negative number. Upper case goes in here and the
        // picker must show its own lower-case entry; a plain text comparison would find no entry
        // for it.
        QVERIFY(m_unit->setAttribute(VNModel::COMMS_RS232_FLOW, QStringLiteral("HARDWARE")) >= 0);
        openTab(TAB_GENERAL);
        openTab(TAB_RS232);
        QCOMPARE(m_screen->parityPicker()->currentText(), QStringLiteral("even"));
        QCOMPARE(m_screen->flowPicker()->currentText(), QStringLiteral("hardware"));
    }

    // ---- Devices ----

    // Three cards, two magnet supplies, one option and the driver make seven
    // rows in that order, each kind with its own cells.
    void devicesTableRows()
    {
        // The table lists what the unit holds, so cards left over would shift the rows and fail
        // the test in a misleading place.
        QVERIFY2(VNModel::VNDaughterCard::getCardList(nullptr, false).isEmpty(), "cards left by an earlier test");
        LoadedCards bench(m_unit, path(QStringLiteral("hal_cfg_cards")));
        loadCards(bench, false);
        VNModel::VNAbstractDevice* psu1 = bench.add(QStringLiteral("PSU"), 1, QStringLiteral("M"), path("PSU_M1.cfg"));
        VNModel::VNAbstractDevice* psu2 = bench.add(QStringLiteral("PSU"), 2, QStringLiteral("M"), path("PSU_M2.cfg"));
        QVERIFY(psu1 && psu2);
        addOption(bench);
        // The version is set just for the time of updateData, as the table keeps copies of the
        // texts. Clearing it right away means that a failing check below cannot leave a driver
        // version behind.
        m_unit->*DriverVersion::member() = QStringLiteral("2.7");
        m_screen->updateData();
        m_unit->*DriverVersion::member() = QString();

        QTableWidget* table = m_screen->form().tableWidget;
        const auto row = [table](int r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells << (table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
            return cells;
        };
        // Three cards, two supplies, one option and the driver: 3 + 2 + 1 + 1.
        QCOMPARE(table->rowCount(), 7);
        QCOMPARE(row(0), QStringList({"DB1", "temperature", bench.deviceOf(0), "1002", "1", "1.0"}));
        QCOMPARE(row(1), QStringList({"DB2", "heater", bench.deviceOf(1), "1003", "1", "1.0"}));
        QCOMPARE(row(2), QStringList({"DB3", "levelmeter", bench.deviceOf(2), "1004", "1", "1.0"}));
        // Supplies not read yet: no serial number or revision, firmware 0.0.
        QCOMPARE(row(3), QStringList({"PSU.M1", "magnet", psu1->getNickname(false), "", "", "0.0"}));
        QCOMPARE(row(4), QStringList({"PSU.M2", "magnet", psu2->getNickname(false), "", "", "0.0"}));
        QCOMPARE(row(5), QStringList({"notes", "notes", "notes", "N/A", "N/A", "N/A"}));
        QCOMPARE(row(6), QStringList({"", "driver", "", "N/A", "N/A", "2.7"}));
        openTab(TAB_DEVICES);
        QVERIFY(shot(QStringLiteral("settings-2-Devices-seven_rows"), {m_manager}));
        removeOption();
        // Without a driver version there is no driver row.
        m_screen->updateData();
        // The option's row goes with its word in the mode, although its template device is still
        // in the unit, and the driver's row goes with the version. Three cards and two supplies
        // are left.
        QCOMPARE(table->rowCount(), 5);
        QCOMPARE(row(4).at(1), QStringLiteral("magnet"));
    }

    // Pressing a row opens the screen of the device its Name cell names;
    // other rows, and the Type cell, open nothing.
    void devicesRowOpensScreen_data()
    {
        // "name" is the text of the first cell and finds the row, "column" is the cell pressed,
        // and an empty "screen" means that the settings screen has to stay.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("screen");
        QTest::newRow("temperature sensor") << "DB1" << 2 << "Sensor Details";
        QTest::newRow("heater") << "DB2" << 2 << "Heater Cfg";
        QTest::newRow("level meter") << "DB3" << 2 << "Level Sensor Details";
        QTest::newRow("digital I/O") << "DB4" << 0 << "Input/Output Details";
        QTest::newRow("option's template device") << "notes" << 2 << "Device Config";
        QTest::newRow("magnet supply") << "PSU.M1" << 2 << "";
        QTest::newRow("driver") << "" << 5 << "";
        QTest::newRow("type cell of a sensor") << "DB1" << 1 << "";
    }
    void devicesRowOpensScreen()
    {
        QFETCH(QString, name);
        QFETCH(int, column);
        QFETCH(QString, screen);
        LoadedCards bench(m_unit, path(QStringLiteral("hal_cfg_cards")));
        loadCards(bench, true);
        QVERIFY(bench.add(QStringLiteral("PSU"), 1, QStringLiteral("M"), path("PSU_M1.cfg")));
        addOption(bench);
        m_unit->*DriverVersion::member() = QStringLiteral("2.7");
        m_screen->updateData();
        m_unit->*DriverVersion::member() = QString();
        m_manager->displaySettingsScreen();
        openTab(TAB_DEVICES);
        QTableWidget* table = m_screen->form().tableWidget;
        // The row is looked for by its name cell, so the test does not depend on the order of the
        // rows. It stays -1 when no row matches, and the check below then names the missing one.
        int at = -1;
        for (int r = 0; r < table->rowCount() && at < 0; ++r)
            if (table->item(r, 0) && table->item(r, 0)->text() == name)
                at = r;
        QVERIFY2(at >= 0, qPrintable(name));
        const QModelIndex cell = table->model()->index(at, column);
        // visualRect is given in the viewport's coordinates. For a row that is scrolled out, the
        // tap would land outside the table, so the cell is brought into view first.
        table->scrollTo(cell);
        vntest::WarningCapture log;
        tap(table->viewport(), table->visualRect(cell).center());
        // The row's device screen shows.
        const QStringList asked = log.matching(QStringLiteral("No such screen name"));
        // In both cases no unknown screen name may have been asked for. Where nothing opens, the
        // current row is compared too: it proves that the tap did hit the row, without which an
        // unchanged screen would mean nothing.
        if (screen.isEmpty()) {
            QVERIFY2(asked.isEmpty(), qPrintable(asked.join(';')));
            QCOMPARE(m_manager->currentScreen(), m_screen);
            QCOMPARE(table->currentRow(), at);
        } else {
            QVERIFY2(asked.isEmpty(), qPrintable(asked.join(';')));
            QCOMPARE(m_manager->currentScreen()->getName(), screen);
        }
        m_manager->displaySettingsScreen();
        removeOption();
    }

    // In engineering mode "-" removes the option whose row is current (its
    // Type cell pressed); on a card row it removes nothing.
    void devicesOptionRemoved()
    {
        Answerer answers;
        LoadedCards bench(m_unit, path(QStringLiteral("hal_cfg_cards")));
        loadCards(bench, false);
        addOption(bench);
        m_screen->updateData();
        // The button that removes an option is available in engineering mode. The mode is set
        // directly, without a password, as the log-in has its own test.
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, G_ON);
        openTab(TAB_DEVICES);
        QVERIFY(m_screen->form().btnSub->isVisible());
        QTableWidget* table = m_screen->form().tableWidget;
        // Presses a cell as a user does, after scrolling to it. The calls use column 1, the Type
        // cell, which makes the row current without opening a device screen.
        const auto press = [&](int r, int c) {
            const QModelIndex cell = table->model()->index(r, c);
            table->scrollTo(cell);
            tap(table->viewport(), table->visualRect(cell).center());
        };
        press(0, 1);
        tap(m_screen->form().btnSub);
        QVERIFY(answers.seen.isEmpty());
        // Row 0 is a card, so no question came up and the rows are unchanged: three cards and the
        // option. There is no driver row, as no version is set. The option is therefore row 3 in
        // the next press.
        QCOMPARE(table->rowCount(), 4);
        press(3, 1);
        tap(m_screen->form().btnSub);
        QVERIFY(answers.saw(QStringLiteral("You must restart the unit")));
        QCOMPARE(table->rowCount(), 3);
        // The removal has to reach the configuration file too, or the option would be back after
        // the restart that the message asks for.
        QVERIFY(!savedSetting(VNModel::GUI_CFG_MODE).contains(QStringLiteral("+notes")));
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, G_OFF);
        removeOption();
        m_screen->updateData();
    }

    // ---- Display and Clock ----

    void dimCorrection()
    {
        Answerer answers;
        setUnit(VNModel::GUI_CFG_AUTO_DIM, QStringLiteral("ON"));
        openTab(TAB_DISPLAY);
        QVERIFY(m_screen->form().btnAutoDim->isChecked());
        QVERIFY(!m_screen->dimLevelPicker()->entries().contains(QStringLiteral("100")));
        QCOMPARE(m_screen->stylePicker()->entries(), QStringList({"dark", "vn"}));
        // A dim level of 70 would be brighter than the brightness of 50. Apply corrects it to 40,
        // one step of ten below, says so and stores the corrected value; the brightness stays as
        // chosen.
        m_screen->brightnessPicker()->setCurrentValue(QStringLiteral("50"));
        m_screen->dimLevelPicker()->setCurrentValue(QStringLiteral("70"));
        m_screen->stylePicker()->setCurrentValue(QStringLiteral("dark"));
        apply();
        QTRY_VERIFY(answers.saw(QStringLiteral("Dim value is now set to 40")));
        QCOMPARE(savedSetting(VNModel::GUI_CFG_AUTO_DIM_LEVEL), QStringLiteral("40"));
        QCOMPARE(savedSetting(VNModel::GUI_CFG_BRIGHTNESS), QStringLiteral("50"));
        // The picker shows the file name without "_style.css", and the saved setting holds the
        // whole name: "dark" becomes "dark_style.css".
        QCOMPARE(savedSetting(VNModel::GUI_CFG_CSS_FILE), QStringLiteral("dark_style.css"));
        // Auto-dim off: no check, and the toggle disables its controls.
        tap(m_screen->form().btnAutoDim);
        QVERIFY(!m_screen->dimLevelPicker()->isEnabled());
        QCOMPARE(m_screen->form().btnAutoDim->text(), QStringLiteral("OFF"));
        m_screen->stylePicker()->setCurrentValue(QStringLiteral("vn"));
        apply();
        QCOMPARE(savedSetting(VNModel::GUI_CFG_AUTO_DIM), QStringLiteral("OFF"));
        QCOMPARE(savedSetting(VNModel::GUI_CFG_CSS_FILE), QStringLiteral("vn_style.css"));
    }

    // A brightness and dim level set elsewhere (a SCPI command, the file)
    // that the pickers do not offer show as they are and stay through Apply,
    // not as a blank that Apply would store.
    void displayValuesSetElsewhere_data()
    {
        // Both rows use values outside the lists: a dim level of 0, and 55 with 35, which lie
        // between the steps of ten.
        QTest::addColumn<QString>("brightness");
        QTest::addColumn<QString>("level");
        QTest::newRow("dim level 0") << "100" << "0";
        QTest::newRow("between the entries") << "55" << "35";
    }
    void displayValuesSetElsewhere()
    {
        QFETCH(QString, brightness);
        QFETCH(QString, level);
        // With auto-dim off, Apply makes no correction to the dim level, so a changed value could
        // come just from the picker.
        setUnit(VNModel::GUI_CFG_AUTO_DIM, QStringLiteral("OFF"));
        setUnit(VNModel::GUI_CFG_BRIGHTNESS, brightness);
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, level);
        openTab(TAB_DISPLAY);
        QCOMPARE(m_screen->brightnessPicker()->currentText(), brightness);
        QCOMPARE(m_screen->dimLevelPicker()->currentText(), level);
        QVERIFY(shot(QStringLiteral("settings-display-set-elsewhere"), {m_manager}));
        apply();
        QCOMPARE(savedSetting(VNModel::GUI_CFG_BRIGHTNESS), brightness);
        QCOMPARE(savedSetting(VNModel::GUI_CFG_AUTO_DIM_LEVEL), level);
        // Both values go back to ones that the pickers offer, for the tests that follow.
        setUnit(VNModel::GUI_CFG_BRIGHTNESS, QStringLiteral("100"));
        setUnit(VNModel::GUI_CFG_AUTO_DIM_LEVEL, QStringLiteral("70"));
    }

    void clockThroughCheckedCommands()
    {
        Answerer answers;
        openTab(TAB_CLOCK);
        QVERIFY(m_screen->form().labelTime->text().contains(QStringLiteral("  ")));
        m_screen->form().dateEdit->setDate(QDate(2014, 3, 5));
        m_screen->form().timeEdit->setTime(QTime(13, 7, 9));
        apply();
        // The argument of "date" is month, day, hour, minute, year and, after the point, seconds:
        // 03 05 13 07 2014 .09 for 5 March 2014, 13:07:09. The second command copies the system
        // time to the hardware clock, so it has to come after the first.
        QCOMPARE(commands(), QStringList({"date 030513072014.09", "hwclock -f /dev/rtc0 -w"}));
        QVERIFY(m_screen->form().labelApplied->isVisible());
        QVERIFY(answers.seen.isEmpty());

        clearCommands();
        writeFile(path(QStringLiteral("date.fail")), "");
        apply();
        QTRY_VERIFY(answers.saw(CLOCK_FAILED_MSG));
        // When "date" fails, the hardware clock is not written, since it would be given the old
        // system time. The list holds the failed call alone.
        QCOMPARE(commands(), QStringList({"date 030513072014.09"}));
        QVERIFY(!m_screen->form().labelApplied->isVisible());
    }

    // ---- Access Level ----

    void accessViewsAndPasswords()
    {
        Answerer answers;
        VNModel::VNPasswordManager* store = VNModel::VNPasswordManager::getInstance();
        // Gives the store a known engineering password, so the test does not depend on what an
        // earlier run or a default would accept.
        QVERIFY(store->changePassword(QStringLiteral("Secret-1"), VNModel::ENG));
        // Starts before the debug output is switched on, so the lines of every step from here on
        // are kept for the search at the end. Without debug output a typed password written to a
        // debug line would go unnoticed.
        LogCapture log;
        enableDebugEverywhere();
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, G_OFF);
        openTab(TAB_ACCESS);
        QVERIFY(m_screen->passwordField()->isVisible());
        QCOMPARE(m_screen->passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(shot(QStringLiteral("settings-9-Access_Level-login"), {m_manager}));

        // The keyboard types hidden and starts empty.
        m_screen->passwordField()->setText(QStringLiteral("left over"));
        tap(m_screen->passwordField());
        VNKeyboardWidget* keyboard = VNKeyboardWidget::instance();
        QVERIFY(keyboard && keyboard->isVisible());
        QCOMPARE(keyboard->display()->echoMode(), QLineEdit::Password);
        QVERIFY(keyboard->display()->text().isEmpty());
        VNKeyboardWidget::closeKeyboard();

        // The password checks run on a worker under the overlay: the event
        // loop turns while the hash is computed.
        OverlayTurns turns(m_manager);
        m_screen->passwordField()->setText(QStringLiteral("wrong-one"));
        apply();
        QVERIFY(turns.turns > 0);
        QTRY_VERIFY(answers.saw(PASSWORD_VERIFY_FAIL));
        QVERIFY(!m_screen->isEngModeEnabled());
        // A refused password is cleared from the field, and the screen stays outside engineering
        // mode.
        QVERIFY(m_screen->passwordField()->text().isEmpty());

        m_screen->passwordField()->setText(QStringLiteral("Secret-1"));
        apply();
        QTRY_VERIFY(m_screen->isEngModeEnabled());
        QVERIFY(m_screen->exitModeButton()->isVisible());
        QVERIFY(m_screen->changePasswordButton()->isVisible());
        QVERIFY(m_screen->form().btnApply->isHidden());
        QVERIFY(shot(QStringLiteral("settings-9-Access_Level-engineering"), {m_manager}));
        // Nothing shows under the password buttons ("[Settings Applied]" did).
        const QStringList problems = paneltest::layoutProblems(m_manager);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        // The error dialog from the wrong password may still be up and would take the tap meant
        // for the button, so the test waits until it has gone.
        QTRY_VERIFY(!VNErrorDialog::instance() || !VNErrorDialog::instance()->isVisible());
        tap(m_screen->changePasswordButton());
        QVERIFY(m_screen->isNewPasswordScreenVisible());
        // Changing the password uses the log-in field again for the old password; just its caption
        // differs.
        QCOMPARE(m_screen->form().labelPassword->text(), QStringLiteral("Old Password:"));
        QVERIFY(shot(QStringLiteral("settings-9-Access_Level-change"), {m_manager}));
        // Three attempts in the order the checks can fail: two new passwords that differ, an empty
        // new one, then a matching pair. The old password is correct in the first, so the mismatch
        // alone is the reason for that message.
        m_screen->passwordField()->setText(QStringLiteral("Secret-1"));
        m_screen->newPasswordField()->setText(QStringLiteral("Fresh-2"));
        m_screen->retypePasswordField()->setText(QStringLiteral("Fresh-3"));
        apply();
        QTRY_VERIFY(answers.saw(NEW_PASSWORD_VERIFY_FAIL));
        m_screen->newPasswordField()->clear();
        apply();
        QTRY_VERIFY(answers.saw(EMPTY_PASSWORD));
        m_screen->passwordField()->setText(QStringLiteral("Secret-1"));
        m_screen->newPasswordField()->setText(QStringLiteral("Fresh-2"));
        m_screen->retypePasswordField()->setText(QStringLiteral("Fresh-2"));
        // The counter has run since the log-in attempts. Starting from 0 makes the number below
        // belong to this Apply.
        turns.turns = 0;
        apply();
        // Two hashes (the old password's check, the new one's) turned it.
        QVERIFY(turns.turns > 1);
        QTRY_VERIFY(store->isValid(QStringLiteral("Fresh-2"), VNModel::ENG));
        QVERIFY(!m_screen->isNewPasswordScreenVisible());

        // Other tabs hide the floating buttons; Exit Mode leaves the mode.
        openTab(TAB_DEVICES);
        // The buttons lie above the tabs and not inside a page, so a change of tab does not hide
        // them by itself and the screen has to do it.
        QVERIFY(!m_screen->exitModeButton()->isVisible());
        QVERIFY(m_screen->form().btnAdd->isVisible());
        openTab(TAB_ACCESS);
        QTRY_VERIFY(!VNErrorDialog::instance() || !VNErrorDialog::instance()->isVisible());
        tap(m_screen->exitModeButton());
        QVERIFY(!m_screen->isEngModeEnabled());
        QVERIFY(m_screen->passwordField()->isVisible());

        // No typed text in the password file or the log.
        const QByteArray file = readFile(store->path());
        // Covers the accepted passwords, the mistyped repeat and the wrong log-in, since a refused
        // entry must not be written down any more than a valid one.
        for (const char* typed : {"Secret-1", "Fresh-2", "Fresh-3", "wrong-one"}) {
            QVERIFY(!file.contains(typed));
            QVERIFY2(!log.holds(typed), typed);
        }
        disableDebugEverywhere();
    }

    // ---- Restore points ----

    void restorePoints()
    {
        Answerer answers;
        // A configuration to save.
        writeFile(path(QStringLiteral("model_cfg/units")), "stage\n");
        writeFile(path(QStringLiteral("pid_tables/loop.tbl")), "1 2 3\n");
        // Writes calvane.cfg from the current state, so the copy in the restore point can be
        // compared with a file that is known to exist.
        m_unit->saveConfig(false);
        QDir(path(QStringLiteral("backups"))).removeRecursively();
        openTab(TAB_FACTORY);
        // The field shows its prompt as ordinary text. Save stays disabled while that prompt
        // stands there, or a point would be named after it.
        QCOMPARE(m_screen->restoreNameField()->text(), ENTER_NAME_STR);
        QVERIFY(!m_screen->form().btnSaveSettings->isEnabled());

        // Save and compare.
        m_screen->restoreNameField()->setText(QStringLiteral("first"));
        QVERIFY(m_screen->form().btnSaveSettings->isEnabled());
        tap(m_screen->form().btnSaveSettings);
        QCOMPARE(readFile(path(QStringLiteral("backups/first/model_cfg/units"))), QByteArray("stage\n"));
        QCOMPARE(readFile(path(QStringLiteral("backups/first/pid_tables/loop.tbl"))), QByteArray("1 2 3\n"));
        QCOMPARE(readFile(path(QStringLiteral("backups/first/calvane.cfg"))),
                 readFile(path(QStringLiteral("calvane.cfg"))));
        QCOMPARE(m_screen->restorePointPicker()->entries(), QStringList({"first"}));
        QCOMPARE(m_screen->restoreNameField()->text(), ENTER_NAME_STR);

        // A collision and bad names store nothing.
        const auto refused = [&](const QString& name, const QString& message) {
            // Cleared first, so that an answer to an earlier refusal cannot pass for this one.
            // This matters with "Invalid name", which three calls in a row expect.
            answers.seen.clear();
            m_screen->restoreNameField()->setText(name);
            tap(m_screen->form().btnSaveSettings);
            QTRY_VERIFY2(answers.saw(message), qPrintable(name + " " + answers.seen.join(';')));
        };
        refused(QStringLiteral("first"), QStringLiteral("Configuration first already exists"));
        refused(QStringLiteral(".hidden"), QStringLiteral("Invalid name"));
        refused(QStringLiteral("../escape"), QStringLiteral("Invalid name"));
        // Run through a shell, this name would end one command and start "touch x". The check for
        // a file "x" below shows that no such thing happened.
        refused(QStringLiteral("a_USB;touch x"), QStringLiteral("Invalid name"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("escape"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("x"))));

        // A stick point: upper case on the stick, then the stick unmounted.
        mountStick(true);
        // The ending "_usb" sends the point to the stick and not to "backups". Its folder is then
        // written in upper case, X_USB.
        m_screen->restoreNameField()->setText(QStringLiteral("x_usb"));
        clearCommands();
        tap(m_screen->form().btnSaveSettings);
        QVERIFY(QFileInfo(m_stick + QStringLiteral("X_USB/model_cfg/units")).isFile());
        // The unmount is the one command run, which also shows that the copying uses none.
        // cleanPath takes off the closing slash that m_stick has.
        QCOMPARE(commands(), QStringList({QStringLiteral("umount ") + QDir::cleanPath(m_stick)}));
        QVERIFY(!VNModel::VNUsbDevice::getInstance()->isUsbMounted());
        QVERIFY(!m_screen->restorePointPicker()->entries().contains(QStringLiteral("X_USB")));

        // Listed with its full path; Delete removes the one chosen, with no
        // command (a name with a semicolon included).
        QVERIFY(QDir().mkpath(m_stick + QStringLiteral("a_USB;touch x")));
        mountStick(true);
        // The list of paths and the entries of the picker run in parallel, so the position found
        // in one selects the right entry in the other. The paths are used because the picker's
        // texts need not be unique.
        const int at = m_screen->restorePointPaths().indexOf(m_stick + QStringLiteral("a_USB;touch x"));
        QVERIFY(at >= 0);
        m_screen->restorePointPicker()->setCurrentIndex(at);
        QVERIFY(m_screen->form().btnDeleteSettings->isEnabled());
        clearCommands();
        tap(m_screen->form().btnDeleteSettings);
        QVERIFY(!QFileInfo::exists(m_stick + QStringLiteral("a_USB;touch x")));
        QVERIFY(commands().isEmpty());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("x"))));
        mountStick(false);
        // 12 entries still allow a save, 13 do not.
        for (int i = 2; i <= 12; ++i)
            QVERIFY(VNModel::saveRestorePoint(QString(), path(QStringLiteral("backups/p%1").arg(i, 2, 10, QChar('0')))));
        m_screen->setupFactoryDefaultSubScreen();
        // The point "first" and the eleven from p02 to p12 make 12; the point on the stick does
        // not count while it is unmounted. Saving "thirteenth" is allowed and gives 13, and the
        // next save is refused.
        QCOMPARE(m_screen->restorePointPicker()->count(), 12);
        answers.seen.clear();
        m_screen->restoreNameField()->setText(QStringLiteral("thirteenth"));
        tap(m_screen->form().btnSaveSettings);
        QCOMPARE(m_screen->restorePointPicker()->count(), 13);
        refused(QStringLiteral("fourteenth"), QStringLiteral("Maximum number of saved configurations exceeded"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("backups/fourteenth"))));

        QVERIFY(shot(QStringLiteral("settings-10-Factory-list"), {m_manager}));
    }

    // A tap that reaches the screen while work runs under the busy overlay
    // is dropped, not kept until the overlay is gone; afterwards taps work.
    void tapUnderOverlayDropped()
    {
        Answerer answers;
        QDir(path(QStringLiteral("backups"))).removeRecursively();
        openTab(TAB_FACTORY);
        // The name under which a kept tap would save. The check for this folder afterwards tells
        // whether the tap was dropped.
        m_screen->restoreNameField()->setText(QStringLiteral("during"));
        QPushButton* save = m_screen->form().btnSaveSettings;
        QVERIFY(save->isEnabled());
        // Set in the GUI thread and read by the worker, hence atomic. The flag for the overlay is
        // written and read in the GUI thread alone and can be a plain bool.
        std::atomic<bool> tapped{false};
        bool overlayShown = false;
        // Queued, so it does not run here but when the event loop turns inside runAside, with the
        // overlay up. A direct call would tap before the work had begun.
        QMetaObject::invokeMethod(
            save,
            [&] {
                auto* overlay = m_manager->findChild<QLabel*>(QStringLiteral("busyProgressLabel"));
                overlayShown = overlay && overlay->isVisible();
                const QPointF at = QRectF(save->rect()).center();
                // Posted and not sent: the events wait in the queue like a real tap, and Qt takes
                // over and deletes them. Press and release are both needed for a click.
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(
                        save, new QMouseEvent(type, at, save->mapToGlobal(at), Qt::LeftButton,
                                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                              Qt::NoModifier));
                // Posted to the same object after the two mouse events, so it runs once these have
                // been delivered. The worker ends on this flag, and the overlay therefore outlasts
                // the tap.
                QMetaObject::invokeMethod(save, [&] { tapped = true; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        QVERIFY(m_screen->runAside(QStringLiteral("Working"), [&] {
            QElapsedTimer waited;
            waited.start();
            // Holds the overlay until the tap has been delivered. After five seconds it gives up
            // and returns false, which fails the check around runAside instead of hanging the
            // test.
            while (!tapped && waited.elapsed() < 5000)
                QThread::msleep(1);
            return bool(tapped);
        }));
        QVERIFY(overlayShown);
        // A tap that had been held back would come through here, with the overlay gone, and would
        // show as a popup or as a saved point in the two checks below.
        QCoreApplication::processEvents();
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(';')));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("backups/during"))));
        tap(save);
        QVERIFY2(answers.saw(FACTORY_SAVE_MSG), qPrintable(answers.seen.join(';')));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("backups/during/calvane.cfg"))));
        QDir(path(QStringLiteral("backups/during"))).removeRecursively();
    }

    // Every thread of Qt's global pool busy (on a one-core panel that is one
    // thread, and the GUI thread's painter borrows them): the work under the
    // overlay still runs at once. Here the work itself frees the pool; work
    // queued behind the busy threads would only run once they gave up.
    void workAsideOfBusyPool()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // "busy" counts the jobs that have started and "release" lets them end. Both are used by
        // reference in the jobs, so they have to outlive them.
        QSemaphore busy;
        QSemaphore release;
        std::atomic<bool> gaveUp{false};
        for (int i = 0; i < threads; ++i)
            pool->start([&] {
                busy.release();
                // The limit of ten seconds keeps the test from hanging when the work is queued
                // behind these jobs: they give up, note it, and the work then runs with "gaveUp"
                // set.
                if (!release.tryAcquire(1, 10000))
                    gaveUp = true;
            });
        // Runs on each way out, a failed check included, and waits for the jobs before the
        // semaphores they refer to are destroyed. It is declared after them, so it is destroyed
        // first. After a good run the permits are given a second time, which does no harm.
        auto freePool = qScopeGuard([&] {
            release.release(threads);
            pool->waitForDone();
        });
        // Taking as many permits as there are threads proves that each job has started and the
        // pool has no thread to spare.
        QVERIFY(busy.tryAcquire(threads, 5000));
        bool ranWhileBusy = false;
        QVERIFY(m_screen->runAside(QStringLiteral("Working"), [&] {
            // Read at the start of the work. It is true just when the jobs were still holding
            // their threads, so the work did not wait for one of them.
            ranWhileBusy = !gaveUp;
            release.release(threads);
            return true;
        }));
        QVERIFY(ranWhileBusy);
    }

    void revertRefusesBadPoints_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("no model_cfg") << "nomodel" << "incomplete";
        QTest::newRow("unreadable file") << "unreadable" << "cannot be read";
    }
    void revertRefusesBadPoints()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // A file's permissions do not stop root from reading it, so the case cannot be set up
        // under that user.
        if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
            QSKIP("root reads every file");
        Answerer answers;
        const QString point = path(QStringLiteral("backups/bad"));
        QDir(point).removeRecursively();
        writeFile(point + QStringLiteral("/calvane.cfg"), "mode=temperature\n");
        // The first kind leaves model_cfg out. The second has a complete set, so the file made
        // unreadable below is the sole reason for its refusal.
        if (kind != QLatin1String("nomodel"))
            writeFile(point + QStringLiteral("/model_cfg/units"), "other\n");
        if (kind == QLatin1String("unreadable")) {
            writeFile(point + QStringLiteral("/pid_tables/locked"), "x\n");
            QFile::setPermissions(point + QStringLiteral("/pid_tables/locked"), QFileDevice::WriteOwner);
        }
        writeFile(path(QStringLiteral("model_cfg/units")), "stage\n");
        openTab(TAB_FACTORY);
        // Points of the unit are listed by their path relative to the working directory, unlike
        // those on the stick, which have a full path.
        m_screen->restorePointPicker()->setCurrentIndex(m_screen->restorePointPaths().indexOf(QStringLiteral("backups/bad")));
        clearCommands();
        tap(m_screen->form().btnRevertSettings);
        QTRY_VERIFY(answers.saw(message));
        // The unit's own file is unchanged and no reboot was asked for: a bad point is found out
        // before anything is replaced.
        QCOMPARE(readFile(path(QStringLiteral("model_cfg/units"))), QByteArray("stage\n"));
        QVERIFY(commands().isEmpty());
        QFile::setPermissions(point + QStringLiteral("/pid_tables/locked"), QFileDevice::WriteOwner | QFileDevice::ReadOwner);
        QDir(point).removeRecursively();
    }

    void revertTakesOnlyConfiguration()
    {
        Answerer answers;
        const QString point = path(QStringLiteral("backups/good"));
        const QString outside = path(QStringLiteral("outside.txt"));
        // Both links in the point lead to this file. It must be neither brought into the unit
        // through them nor changed.
        writeFile(outside, "canary\n");
        writeFile(path(QStringLiteral(".eng_pass_canary")), "keep\n");
        writeFile(point + QStringLiteral("/calvane.cfg"), readFile(path(QStringLiteral("calvane.cfg"))));
        writeFile(point + QStringLiteral("/model_cfg/units"), "restored\n");
        // The password file, the mail settings and the hal_cfg folder do not belong to a
        // restorable configuration. They are in the point to show that revert picks what it takes
        // and does not copy the whole folder.
        writeFile(point + QStringLiteral("/.eng_pass"), "stolen\n");
        writeFile(point + QStringLiteral("/smtp"), "server\n");
        writeFile(point + QStringLiteral("/hal_cfg/spi"), "x\n");
        QFile::link(outside, point + QStringLiteral("/model_cfg/link_out"));
        QFile::link(outside, point + QStringLiteral("/linked.cfg"));
        // A device's configuration file does belong to it and has to arrive, as the check after
        // the revert shows.
        writeFile(point + QStringLiteral("/DB3_T1.cfg"), "sensor_type=PTC\n");
        // Plain files named like a directory of the unit or a kept copy.
        writeFile(point + QStringLiteral("/logs"), "not a folder\n");
        writeFile(point + QStringLiteral("/calvane.cfg.old"), "stale\n");
        // Makes "logs" a real folder in the unit, with content. The plain file "logs" in the point
        // must not take its place.
        writeFile(path(QStringLiteral("logs/kept.log")), "kept\n");
        // Read before the revert, to be compared with what it leaves: the configuration should
        // then be found in calvane.cfg.old, the password file unchanged.
        const QByteArray configuration = readFile(path(QStringLiteral("calvane.cfg")));
        const QByteArray password = readFile(path(QStringLiteral(".eng_pass")));
        writeFile(path(QStringLiteral("model_cfg/units")), "stage\n");
        openTab(TAB_FACTORY);
        m_screen->restorePointPicker()->setCurrentIndex(m_screen->restorePointPaths().indexOf(QStringLiteral("backups/good")));
        clearCommands();
        tap(m_screen->form().btnRevertSettings);
        // The reboot is the last step awaited, so the files are compared after the revert has done
        // its work. The space at the end belongs to the entry, as the command has no arguments.
        QTRY_VERIFY(commands().contains(QStringLiteral("reboot ")));
        QCOMPARE(readFile(path(QStringLiteral("model_cfg/units"))), QByteArray("restored\n"));
        // What was in use is kept beside the new one under ".old". The same goes for calvane.cfg,
        // whose kept copy has to come from the unit and not from the "stale" file in the point.
        QCOMPARE(readFile(path(QStringLiteral("model_cfg.old/units"))), QByteArray("stage\n"));
        QCOMPARE(readFile(path(QStringLiteral("DB3_T1.cfg"))), QByteArray("sensor_type=PTC\n"));
        QCOMPARE(readFile(path(QStringLiteral("logs/kept.log"))), QByteArray("kept\n"));
        QCOMPARE(readFile(path(QStringLiteral("calvane.cfg.old"))), configuration);
        QCOMPARE(readFile(path(QStringLiteral(".eng_pass"))), password);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("smtp"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("hal_cfg/spi"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("model_cfg/link_out"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("linked.cfg"))));
        QCOMPARE(readFile(outside), QByteArray("canary\n"));
        QDir(point).removeRecursively();
    }

    void autoConfigureUsesModeSystem()
    {
        Answerer answers;
        const QString mode = m_unit->getAttribute(VNModel::GUI_CFG_MODE);
        // The folder is chosen by the first word of the mode, "temperature", without the option
        // behind it: "systems/temperature".
        setUnit(VNModel::GUI_CFG_MODE, QStringLiteral("temperature +Stage"));
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, G_OFF);
        const QString system = path(QStringLiteral("systems/temperature"));
        writeFile(system + QStringLiteral("/calvane.cfg"), readFile(path(QStringLiteral("calvane.cfg"))));
        writeFile(system + QStringLiteral("/model_cfg/units"), "from system\n");
        openTab(TAB_FACTORY);
        // On this tab the Apply button carries out the automatic configuration, and its caption
        // says so.
        QCOMPARE(m_screen->form().btnApply->text(), QStringLiteral("Auto\nConfigure"));
        apply();
        QCOMPARE(readFile(path(QStringLiteral("model_cfg/units"))), QByteArray("from system\n"));
        QVERIFY(m_screen->form().labelApplied->isVisible());
        // Cancelled: nothing, and no label.
        answers.ok = false;
        // A text of its own, different from the system's, so that a copy made in spite of the
        // cancel would show.
        writeFile(path(QStringLiteral("model_cfg/units")), "mine\n");
        apply();
        QCOMPARE(readFile(path(QStringLiteral("model_cfg/units"))), QByteArray("mine\n"));
        QVERIFY(!m_screen->form().labelApplied->isVisible());
        setUnit(VNModel::GUI_CFG_MODE, mode);
    }

    // ---- File Transfer and Updates ----

    void fileTransfer()
    {
        Answerer answers;
        mountStick(false);
        openTab(TAB_FILE_TRANSFER);
        // Without a stick the list holds a notice in place of files, and Apply is disabled so that
        // the notice cannot be taken for a file name.
        QCOMPARE(m_screen->calibrationFilePicker()->entries(), QStringList({DIR_NOT_FOUND}));
        QVERIFY(!m_screen->form().btnApply->isEnabled());
        writeFile(m_stick + QStringLiteral("new.dat"), "1 2\n");
        mountStick(true);
        QCOMPARE(m_screen->calibrationFilePicker()->entries(), QStringList({"new.dat"}));
        m_screen->calibrationTypePicker()->setCurrentValue(HTT_STR);
        QCOMPARE(m_screen->calibrationDir(), QStringLiteral("calibration_tables/HTT/"));
        // The type decides the folder: HTT has one directly under calibration_tables, PTC goes one
        // level deeper into "Specific". The last type chosen is where the copy below arrives.
        m_screen->calibrationTypePicker()->setCurrentValue(PTC_STR);
        QCOMPARE(m_screen->calibrationDir(), QStringLiteral("calibration_tables/PTC/Specific/"));
        m_screen->calibrationFilePicker()->setCurrentValue(QStringLiteral("new.dat"));
        QVERIFY(m_screen->form().btnApply->isEnabled());
        // An older file of the same name is there already, so the copy has to replace it and not
        // just create one.
        writeFile(path(QStringLiteral("calibration_tables/PTC/Specific/new.dat")), "old\n");
        // Taken before the tap, since Apply changes what it describes; it is used in the message
        // of a failure.
        const QString before = fileTransferState(answers);
        apply();
        // Apply returns once the copy (made on a worker under the overlay)
        // is over.
        QVERIFY2(m_screen->form().labelApplied->isVisible(),
                 qPrintable(QStringLiteral("before the tap: ") + before + QStringLiteral("; after: ") +
                            fileTransferState(answers)));
        QCOMPARE(readFile(path(QStringLiteral("calibration_tables/PTC/Specific/new.dat"))), QByteArray("1 2\n"));
        // A copy that fails keeps the earlier file.
        writeFile(path(QStringLiteral("calibration_tables/PTC/Specific/new.dat")), "old\n");
        m_screen->calibrationFilePicker()->setCurrentValue(QStringLiteral("new.dat"));
        // Removed after it was chosen, so Apply starts with a valid choice and the copy then finds
        // no source. The older file has to survive this.
        QFile::remove(m_stick + QStringLiteral("new.dat"));
        apply();
        QTRY_VERIFY(answers.saw(FILE_BAD_ACCESS_MSG));
        QCOMPARE(readFile(path(QStringLiteral("calibration_tables/PTC/Specific/new.dat"))),
                 QByteArray("old\n"));
        QVERIFY(!m_screen->form().labelApplied->isVisible());
        mountStick(false);
    }

    // A stick mounted empty is listed again a little later; that relist, or
    // a late notice of the stick, never takes back a file the user has
    // chosen since (Apply then met a file picker reset to nothing).
    void fileTransferRelistAfterChoice()
    {
        Answerer answers;
        // Hidden files count as well, so nothing from an earlier test makes the stick look filled.
        for (const QString& name : QDir(m_stick).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_stick + name);
        mountStick(true);
        openTab(TAB_FILE_TRANSFER);
        // A mounted stick without files gives this notice, another one than an absent stick does.
        QCOMPARE(m_screen->calibrationFilePicker()->entries(), QStringList({FILE_NOT_FOUND}));
        // The stick shows its file; the stick's notice lists it at once,
        // while the relist of the empty stick is still due.
        writeFile(m_stick + QStringLiteral("late.dat"), "3 4\n");
        mountStick(true);
        QCOMPARE(m_screen->calibrationFilePicker()->entries(), QStringList({"late.dat"}));
        m_screen->calibrationTypePicker()->setCurrentValue(PTC_STR);
        m_screen->calibrationFilePicker()->setCurrentValue(QStringLiteral("late.dat"));
        QVERIFY(m_screen->form().btnApply->isEnabled());
        // Every relist the empty stick had due comes and goes (five tries,
        // 100 ms apart), and a notice of the stick arrives late, queued.
        QTest::qWait(700);
        // Five tries at 100 ms are over after about 500 ms, so the wait of 700 ms above lets them
        // all pass. The notice is queued and then delivered by the next line, and the choice must
        // still stand after it.
        QMetaObject::invokeMethod(m_screen, [this] { m_screen->updateUsbDependentWidgets(); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QCOMPARE(m_screen->calibrationFilePicker()->currentText(), QStringLiteral("late.dat"));
        const QString before = fileTransferState(answers);
        apply();
        QVERIFY2(m_screen->form().labelApplied->isVisible(),
                 qPrintable(QStringLiteral("before the tap: ") + before + QStringLiteral("; after: ") +
                            fileTransferState(answers)));
        QCOMPARE(readFile(path(QStringLiteral("calibration_tables/PTC/Specific/late.dat"))), QByteArray("3 4\n"));
        QFile::remove(m_stick + QStringLiteral("late.dat"));
        QFile::remove(path(QStringLiteral("calibration_tables/PTC/Specific/late.dat")));
        mountStick(false);
    }

    // A board's update file of another board type is refused before the
    // board hears of it, though the picker offers it by its name.
    void foreignFirmwareRefused()
    {
        Answerer answers;
        LoadedCards bench(m_unit, path(QStringLiteral("hal_cfg_cards")));
        loadCards(bench, false);
        // Takes out the pause between the steps of an update, so the test does not wait. It is a
        // static value shared by later updates and is set back to 500 at the end.
        VNModel::VNFirmwareUpdater::ms_stepMs = 0;
        // Emptied beforehand, so that even a single record sent to the board would show in this
        // file.
        bench.tree.setSlotFile(1, QStringLiteral("board_text"), QString());
        // A small S-record file: a header (type 0), one data record (type 1) and the end record
        // (type 9). The file's name says temperature, its header says heater, and the board in
        // slot 1 is a temperature card.
        writeFile(m_stick + QStringLiteral("temperature_9.9.a43"),
                  srecord(0, "heater 9.9") + srecord(1, "AB") + srecord(9, {}));
        mountStick(true);
        m_screen->setupFirmwareUpdatesSubScreen();
        openTab(TAB_UPDATES);
        m_screen->firmwareTargetPicker()->setCurrentValue(QStringLiteral("DB1"));
        QVERIFY(m_screen->firmwareFilePicker()->entries().contains(QStringLiteral("temperature_9.9.a43")));
        m_screen->firmwareFilePicker()->setCurrentValue(QStringLiteral("temperature_9.9.a43"));
        QVERIFY(m_screen->form().btnApply->isEnabled());
        apply();
        QVERIFY(answers.saw(QStringLiteral("Uploading file 'temperature_9.9.a43' to DB1")));
        // The upload is announced and then fails, with no request to restart. The two files of the
        // slot compared below show that the board got no data and kept its type.
        QVERIFY(answers.saw(QStringLiteral("Failed to update device")));
        QVERIFY(!answers.saw(QStringLiteral("A restart is required")));
        QCOMPARE(bench.tree.slotFile(1, QStringLiteral("board_text")), QString());
        QCOMPARE(bench.tree.slotFile(1, QStringLiteral("board_type")).trimmed(), QStringLiteral("1"));
        VNModel::VNFirmwareUpdater::ms_stepMs = 500;
        QFile::remove(m_stick + QStringLiteral("temperature_9.9.a43"));
        mountStick(false);
        m_screen->setupFirmwareUpdatesSubScreen();
    }

    void updatesListsAndPreviousVersion()
    {
        writeFile(m_stick + QStringLiteral("heater_2.1.a43"), "S0\n");
        writeFile(m_stick + QStringLiteral("heater_bootLoader.a43"), "S0\n");
        writeFile(m_stick + QStringLiteral("x_calvane_update_2.tar"), "tar\n");
        mountStick(true);
        openTab(TAB_UPDATES);
        // For the application just the update archive is offered; the two .a43 files on the stick
        // are for boards and have to be left out.
        m_screen->firmwareTargetPicker()->setCurrentValue(QStringLiteral("APPLICATION"));
        QCOMPARE(m_screen->firmwareFilePicker()->entries(), QStringList({"x_calvane_update_2.tar"}));
        QVERIFY(m_screen->firmwareFilePicker()->isEnabled());
        // The notice is no file, so choosing it disables Apply even while the picker has a real
        // entry.
        m_screen->firmwareFilePicker()->setCurrentValue(FILE_NOT_FOUND);
        QVERIFY(!m_screen->form().btnApply->isEnabled());
        mountStick(false);
        m_screen->firmwareTargetPicker()->setCurrentValue(QStringLiteral("APPLICATION"));
        QCOMPARE(m_screen->firmwareFilePicker()->entries(), QStringList({FILE_NOT_FOUND}));
        QVERIFY(!m_screen->firmwareFilePicker()->isEnabled());

        // A previous version waits: only the panel; Save Changes removes it.
        const QString previous = QDir(m_work).absoluteFilePath(QStringLiteral("../calvane_old"));
        const QString unpacked = QDir(m_work).absoluteFilePath(QStringLiteral("../calvane_update"));
        // An earlier program beside the unit's folder means that an update has not been accepted
        // yet. The second folder is what an unpacked update leaves behind.
        writeFile(previous + QStringLiteral("/calvane"), "old program\n");
        writeFile(unpacked + QStringLiteral("/left"), "x\n");
        m_screen->setupFirmwareUpdatesSubScreen();
        // Setting up the page already clears away the unpacked rest, while the earlier version
        // stays until the user decides.
        QVERIFY(!QFileInfo::exists(unpacked));
        openTab(TAB_UPDATES);
        QVERIFY(m_screen->form().grpAcceptUpdate->isVisible());
        // The panel has no width in the bare form, so its width is checked besides its visibility:
        // a panel 0 pixels wide could count as visible and show nothing.
        QCOMPARE(m_screen->form().grpAcceptUpdate->width(), 450);
        QVERIFY(!m_screen->firmwareTargetPicker()->isVisible());
        QVERIFY(shot(QStringLiteral("settings-8-Updates-previous_version"), {m_manager}));
        tap(m_screen->form().btnApplyUpdate);
        // Accepting the update deletes the earlier version for good, and the page returns to its
        // usual pickers.
        QVERIFY(!QFileInfo::exists(previous));
        QVERIFY(!m_screen->form().grpAcceptUpdate->isVisible());
        QVERIFY(m_screen->firmwareTargetPicker()->isVisible());
    }

private:
    void enableDebugEverywhere();
    void disableDebugEverywhere();
};

// Switches on every debug block, so that whatever the program can log in the password test passes
// through the capture.
void tst_SettingsScreen::enableDebugEverywhere()
{
    for (int i = 0; i < DBG_BLOCK_COUNT; ++i)
        isDebug[i] = true;
}

// Sets each block to off, whatever it was before; a block switched on ahead of the test does not
// come back.
void tst_SettingsScreen::disableDebugEverywhere()
{
    for (int i = 0; i < DBG_BLOCK_COUNT; ++i)
        isDebug[i] = false;
}

VN_TEST(tst_SettingsScreen)
#include "tst_SettingsScreen.moc"
