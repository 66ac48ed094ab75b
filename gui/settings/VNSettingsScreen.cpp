// The settings screen: construction, the frame row, the General, Display and
// Clock tabs and remote mode.
#include "VNSettingsScreen.h"

#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNAttributes.h"
#include "VNAbstractInterface.h"
#include "VNCommParser.h"
#include "VNCommsHal.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNInterface.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNLongTasks.h"
#include "VNScreenManager.h"
#include "VNSystemInterface.h"
#include "VNUsbDevice.h"
#include "VNUTFCodec.h"

#include <QApplication>
#include <QDateEdit>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <QtConcurrent>

#include <exception>

namespace VNGui {

// Some of these texts are used by the password part of the class too. A const at namespace scope
// is private to its source file unless an extern declaration comes before it, so such a text needs
// one in a header.
const QString SETTINGS_SCREEN_NAME = QStringLiteral("Settings");
const QString BRIGHTNESS_TITLE = QStringLiteral("Brightness Value (%)");
const QString STYLE_TITLE = QStringLiteral("Style");
const QString BAUD_TITLE = QStringLiteral("Baud rate");
const QString DATA_TITLE = QStringLiteral("Data (bit)");
const QString PARITY_TITLE = QStringLiteral("Parity");
const QString STOP_TITLE = QStringLiteral("Stop (bit)");
const QString FLOW_CTRL_TITLE = QStringLiteral("Flow Control");
const QString GPIB_ADDR_TITLE = QStringLiteral("GPIB Address");
const QString DAXBUS_ADDR_TITLE = QStringLiteral("DaxBus Address");
const QString REMOTE_ACCESS_TITLE = QStringLiteral("Remote Access");
const QString REMOTE_PROTOCOL_TITLE = QStringLiteral("Remote Protocol");
const QString SELECT_CALIBRATION_TYPE_TITLE = QStringLiteral("Select Destination ");
const QString SELECT_CALIBRATION_FILE_TITLE = QStringLiteral("Select File ");
const QString SELECT_FIRMWARE_TARGET_TITLE = QStringLiteral("Select Update Target ");
const QString SELECT_FIRMWARE_FILE_TITLE = QStringLiteral("Select Update File ");
const QString SELECT_FACTORY_VERSION_TITLE = QStringLiteral("Select Factory Save Point ");
const QString DATE_TIME_FORMAT = QStringLiteral("dd MMM yyyy  hh:mm:ss");
// Month, day, hour, minute, year, then a dot and the seconds, as setSystemClock is given it. Case
// matters: MM is the month and mm the minutes.
const QString SET_DATE_TIME_FORMAT = QStringLiteral("MMddhhmmyyyy.ss");
// In a Qt input mask 0 allows a digit without requiring it, and the part after the semicolon is
// the character drawn for blanks. An octet may thus have one to three digits.
const QString IP_INPUT_MASK = QStringLiteral("000.000.000.000;_");
const QString AUTO_DIM_TIMEOUT_MASK = QStringLiteral("0000;_");
const QString DEFAULT_ADDR = QStringLiteral("255.255.255.255");
const QString REMOTE_ERROR_TITLE = QStringLiteral("Remote Interface Error");
const QString ERROR_TITLE = QStringLiteral("Invalid Value Entered");
const QString FACTORY_TITLE = QStringLiteral("Factory settings");
const QString FACTORY_SAVE_MSG =
    QStringLiteral("Save the current configuration?\nThis will create a restore point for future reversions.");
const QString FACTORY_REVERT_MSG = QStringLiteral(
    "Restore default configuration?\nThis will permanently delete the current configuration files - channels, "
    "devices and PID loops - and replace them with the selected restore point files.");
const QString PASSWORD_VERIFY_PASS = QStringLiteral("Password Correct!\nEngineering mode is now enabled");
const QString PASSWORD_VERIFY_FAIL = QStringLiteral("Try again.\nWrong password entered.");
const QString NEW_PASSWORD_SAVED = QStringLiteral("New password saved.");
const QString NEW_PASSWORD_VERIFY_FAIL = QStringLiteral("Try again.\nThe passwords you entered did not match.");
const QString EMPTY_PASSWORD = QStringLiteral("Try again.\nNo password entered.");
const QString REMOTE_INIT_ERROR_MSG = QStringLiteral(
    "Verify that cable is connected and valid parameters are entered.\n\nAs for GPIB, check that the GPIB daughter "
    "card is installed.");
const QString DIR_NOT_FOUND = QStringLiteral("USB Directory Not Found");
const QString FILE_NOT_FOUND = QStringLiteral("No Files Available");
const QString ENTER_NAME_STR = QStringLiteral("Enter name");
const QString REMOTE_PAGE_NOTE = QStringLiteral("Remote control: switch Remote off to change settings");
const QString CLOCK_FAILED_MSG = QStringLiteral("The clock could not be set.");

namespace {

// Ten entries, 10 to 100 in steps of 10. The dim level picker uses the same list without its last
// entry, so it offers 10 to 90.
QStringList brightnessEntries()
{
    QStringList entries;
    for (int percent = 10; percent <= 100; percent += 10)
        entries << QString::number(percent);
    return entries;
}

// The entries of a percentage picker with the stored value among them: a
// value set elsewhere ("SET:SYS:DISP:BRIG:55", a dim level of 0) shows as it
// is and is kept by Apply, not shown as a blank.
QStringList withStored(QStringList entries, const QString& stored)
{
    // Text that is no whole number, lies outside 0 to 100 or is already listed leaves the entries
    // unchanged. The comparison uses the number written out again, so " 50 " counts as 50.
    bool ok = false;
    const int value = stored.trimmed().toInt(&ok);
    if (!ok || value < 0 || value > 100 || entries.contains(QString::number(value)))
        return entries;
    // Finds the first entry that is not smaller, which keeps the list ascending: 55 passes 10 to
    // 50 and goes in at index 5, before 60; 0 goes in at index 0.
    int at = 0;
    while (at < entries.size() && entries.at(at).toInt() < value)
        ++at;
    entries.insert(at, QString::number(value));
    return entries;
}

// Shows a stored percentage on its picker: a value outside the standard
// entries that the picker lacks joins its entries, in order; the picker's
// entries stay as they are otherwise.
void showStored(VNComboBox* picker, const QStringList& standard, const QString& stored)
{
    // Comparing sizes tells whether withStored added something. The list is rebuilt only if the
    // value is new both to the picker and to the standard entries. A stored 55 is added the first
    // time; on the next call the picker has it and it is merely selected.
    const QStringList offered = picker->entries();
    const QStringList with = withStored(offered, stored);
    if (with.size() != offered.size() && withStored(standard, stored).size() != standard.size())
        picker->setSelectionList(with, stored.trimmed());
    else
        picker->setCurrentValue(stored);
}

void putInto(QHBoxLayout* layout, QWidget* control, int width, int height)
{
    // Adding the control to the layout also makes the layout's widget its parent. Controls created
    // with the screen as parent thereby move onto their page and are disabled along with it.
    control->setFixedSize(width, height);
    layout->addWidget(control);
}

// While it lives, whatever the user does (taps, touches, keys) is dropped,
// in every window. An event loop that only excluded user input would keep a
// tap made under the busy overlay and deliver it once the overlay is gone,
// to whatever lies beneath it then.
class InputDropper : public QObject
{
public:
    // A filter on the application object sees events before their receivers do, whichever window
    // they are for. It is in force exactly as long as this object exists.
    InputDropper() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true ends the event here. Everything else passes, so painting, timers and
        // queued calls go on, among them the notice that the worker has finished.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

} // namespace

// ---- Construction --------------------------------------------------------------------------

VNSettingsScreen::VNSettingsScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, SETTINGS_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    // Without a selector there is no unit either; the General and Display set-up then fall back to
    // empty values.
    m_unit = selector ? selector->getUnit() : nullptr;
    // Has to come before the controls below, some of which take pages of the form as their parent.
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    ui.btnAdd->hide();
    ui.btnSub->hide();
    ui.btnRemove->hide();
    ui.labelApplied->hide();

    // Pickers belong to the screen unless a page is named; the calibration and firmware pickers
    // are created directly on their own pages.
    auto picker = [this](const QString& title, QWidget* parent = nullptr) {
        return new VNComboBoxWidget(parent ? parent : this, title, COMBO_LIST);
    };
    auto field = [this] { return new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT); };
    m_brightness = picker(BRIGHTNESS_TITLE);
    m_style = picker(STYLE_TITLE);
    m_baud = picker(BAUD_TITLE);
    m_data = picker(DATA_TITLE);
    m_parity = picker(PARITY_TITLE);
    m_stop = picker(STOP_TITLE);
    m_flow = picker(FLOW_CTRL_TITLE);
    m_gpibAddr = picker(GPIB_ADDR_TITLE);
    m_ip = field();
    m_subnet = field();
    m_gateway = field();
    m_mac = field();
    m_daxBus = picker(DAXBUS_ADDR_TITLE);
    m_autoDimTimeout = field();
    m_remoteAccess = picker(REMOTE_ACCESS_TITLE);
    m_remoteProtocol = picker(REMOTE_PROTOCOL_TITLE);
    m_autoDimLevel = picker(QStringLiteral("Auto Dim (%)"));
    m_password = field();
    m_newPassword = field();
    m_retypePassword = field();
    m_clockTimer = new QTimer(this);
    m_calibrationType = picker(SELECT_CALIBRATION_TYPE_TITLE, ui.Updates);
    m_calibrationFile = picker(SELECT_CALIBRATION_FILE_TITLE, ui.Updates);
    m_firmwareTarget = picker(SELECT_FIRMWARE_TARGET_TITLE, ui.FWUpdate);
    m_firmwareFile = picker(SELECT_FIRMWARE_FILE_TITLE, ui.FWUpdate);
    m_restorePoint = picker(SELECT_FACTORY_VERSION_TITLE);
    // The desktop names a restore point by choosing (or making) its folder.
    m_restoreName = new VNLineEditWidget(this, nullptr, isPcVersion ? LINE_EDIT_FOLDER : LINE_EDIT_TEXT);
    m_btnLogOff = new QPushButton(QStringLiteral("Exit\nMode"), this);
    m_btnChangePw = new QPushButton(QStringLiteral("Change\nPassword"), this);
    m_btnBack = new QPushButton(QStringLiteral("Back"), this);
    // Tapping one of these buttons leaves the keyboard focus where it is. They borrow the font of
    // Apply, beside or in place of which they appear.
    for (QPushButton* b : {m_btnLogOff, m_btnChangePw, m_btnBack}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setFont(ui.btnApply->font());
    }

    // Lies over the device table in remote mode, since enableTabs covers that page and does not
    // disable it. Whether it is hidden also serves as the record of remote mode that
    // showRemoteNote reads.
    m_devicesCover = new QLabel(ui.tableWidget);
    m_devicesCover->setObjectName(QStringLiteral("DevicesCover"));
    m_devicesCover->setAlignment(Qt::AlignCenter);
    m_devicesCover->setGeometry(23, 22, 390, 87);
    m_devicesCover->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
    m_devicesCover->hide();
    // On the title line, beside "Settings": shown over a page that remote
    // mode disables (every page but General).
    m_remoteNote = new QLabel(REMOTE_PAGE_NOTE, this);
    m_remoteNote->setObjectName(QStringLiteral("RemoteNote"));
    m_remoteNote->setGeometry(100, 2, 375, 24);
    m_remoteNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont noteFont = m_remoteNote->font();
    noteFont.setPointSize(10);
    m_remoteNote->setFont(noteFont);
    m_remoteNote->hide();

    // Connected before the pages are filled, so values set during set-up already run the handlers.
    // All controls those handlers touch must therefore exist by this point.
    attachSignals();
    // The pause after the remote interface closes runs under the busy
    // overlay, the event loop going on.
    QPointer<VNSettingsScreen> self(this);
    // The pause takes place on each path: on the worker when runAside accepts it, otherwise as a
    // plain sleep in the calling thread, which happens when the screen is gone or another long
    // task is running.
    VNModel::VNCommParser::setClosePause([self](int ms) {
        if (!self || !self->runAside(QStringLiteral("Closing remote interface"), [ms] {
                QThread::msleep(ms);
                return true;
            }))
            QThread::msleep(ms);
    });

    // The set-up methods place the controls created above on their pages and load stored values.
    // The engineering page reads the geometry of Apply and Alarm, which setupUi has already set.
    setupGeneralSubScreen();
    setupDisplaySubScreen();
    setupSerialSubScreen();
    setupEthernetSubScreen();
    setupGpibSubScreen();
    setupClockSubScreen();
    setupCardSubScreen();
    setupUpdatesSubScreen();
    setupFirmwareUpdatesSubScreen();
    setupEngModeSubScreen();
    setupFactoryDefaultSubScreen();

    ui.tabWidget->setCurrentIndex(TAB_GENERAL);
    ui.btnApply->setEnabled(true);
    // QTabWidget signals only a real change of page. If General is already the current one,
    // onTabChanged does not run, so the page is filled directly.
    updateGeneralTabWithLatestConfig();
    ui.labelVersion->setStyleSheet(QStringLiteral("font: 10px;"));

    setProperty(VN_CSTR(cssKestrixStyle), true);
    markKestrixStyle(this);
    ui.General->setProperty(VN_CSTR(cssKestrixStyle), true);
    // Widgets created later stack above their older siblings, so the cover is raised after all of
    // them.
    m_remoteCover->raise();
}

VNSettingsScreen::~VNSettingsScreen()
{
    // The hook belongs to the parser class and not to this screen, so it would outlive the screen
    // if it were not taken back.
    VNModel::VNCommParser::setClosePause(nullptr);
}

void VNSettingsScreen::attachSignals()
{
    connect(ui.btnHome, &QPushButton::released, this, &VNSettingsScreen::onBtnHomeScreenClicked);
    connect(ui.btnApply, &QPushButton::released, this, &VNSettingsScreen::onApplyBtnClicked);
    connect(ui.btnAlarm, &QPushButton::released, this, &VNSettingsScreen::onAlarmBtnClicked);
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, &VNSettingsScreen::onTabChanged);
    connect(ui.btnHomeRevert, &QPushButton::toggled, this, &VNSettingsScreen::onHomeRevertChecked);
    connect(ui.btnRemoteLock, &QPushButton::toggled, this, &VNSettingsScreen::onRemoteLockChecked);
    // This picker reports its text, not its index, because the handler decides by text whether the
    // protocol row is shown.
    connect(m_remoteAccess, &QComboBox::currentTextChanged, this, &VNSettingsScreen::onRemoteCommComboChanged);
    // For these pickers a new choice does no more than hide the "applied" label; their values are
    // read when Apply is pressed.
    for (VNComboBoxWidget* p : {m_remoteProtocol, m_brightness, m_style, m_baud, m_data, m_parity, m_stop, m_flow,
                                m_daxBus})
        connect(p, qOverload<int>(&QComboBox::currentIndexChanged), this, &VNSettingsScreen::onComboBoxClicked);
    if (VNModel::VNAlarmManager* alarms = getAlarmsManager())
        connect(alarms, &VNModel::VNAlarmManager::onAlarm, this, &VNSettingsScreen::onAlarm);
    // A remote unit answers a clock request later, through these two signals, one for the time and
    // one for the date.
    if (m_unit) {
        connect(m_unit, &VNModel::VNAbstractUnit::remoteTimeChanged, this, &VNSettingsScreen::setRemoteTime);
        connect(m_unit, &VNModel::VNAbstractUnit::remoteDateChanged, this, &VNSettingsScreen::setRemoteDate);
    }
    connect(m_clockTimer, &QTimer::timeout, this, &VNSettingsScreen::updateCurrentDateTimeReading);

    connect(ui.btnAutoDim, &QPushButton::toggled, this, &VNSettingsScreen::onAutoDimChecked);
    connect(m_autoDimTimeout, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onAutoDimTimeoutClicked);
    connect(m_autoDimLevel, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &VNSettingsScreen::onAutoDimLevelClicked);
    connect(ui.btnAdd, &QPushButton::released, this, &VNSettingsScreen::onAddButtonClicked);
    connect(ui.btnSub, &QPushButton::released, this, &VNSettingsScreen::onSubButtonClicked);
    connect(ui.btnDhcp, &QPushButton::toggled, this, &VNSettingsScreen::onDhcpChecked);
    connect(m_ip, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onIpClicked);
    connect(m_subnet, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onSubnetClicked);
    connect(m_gateway, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onGatewayClicked);
    connect(m_gpibAddr, qOverload<int>(&QComboBox::currentIndexChanged), this, &VNSettingsScreen::onGpibAddrChanged);
    connect(m_password, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onPasswordClicked);
    connect(m_newPassword, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onNewPasswordClicked);
    connect(m_retypePassword, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::onRetypePasswordClicked);
    connect(m_btnLogOff, &QPushButton::released, this, &VNSettingsScreen::onBtnLogOffClicked);
    connect(m_btnChangePw, &QPushButton::released, this, &VNSettingsScreen::onBtnChangePwClicked);
    connect(m_btnBack, &QPushButton::released, this, &VNSettingsScreen::onBtnBackClicked);
    connect(ui.btnRemove, &QPushButton::released, this, &VNSettingsScreen::onRemoveClicked);
    connect(m_calibrationType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &VNSettingsScreen::onSelectCalibrationTypeIndexChanged);
    connect(m_calibrationFile, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &VNSettingsScreen::onSelectCalibrationFileIndexChanged);
    connect(m_firmwareTarget, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &VNSettingsScreen::onSelectFirmwareTypeIndexChanged);
    connect(m_firmwareFile, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &VNSettingsScreen::onSelectFirmwareFileIndexChanged);
    connect(ui.btnApplyUpdate, &QPushButton::released, this, &VNSettingsScreen::onApplyUpdate);
    connect(ui.btnIgnoreUpdate, &QPushButton::released, this, &VNSettingsScreen::onIgnoreUpdate);
    connect(ui.btnRevertSettings, &QPushButton::released, this, &VNSettingsScreen::onRevertSettingsClicked);
    connect(ui.btnSaveSettings, &QPushButton::released, this, &VNSettingsScreen::onSaveSettingsClicked);
    connect(ui.btnDeleteSettings, &QPushButton::released, this, &VNSettingsScreen::onDeleteSettingsClicked);
    connect(m_restorePoint, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &VNSettingsScreen::onSelectFactoryDefaultVersionIndexChanged);
    connect(m_restoreName, &VNLineEdit::lineEditClicked, this, &VNSettingsScreen::m_factorySaveLineEditClicked);
    connect(m_restoreName, &QLineEdit::textChanged, this, &VNSettingsScreen::m_factorySaveLineEditChanged);
    // A stick inserted or removed: the lists that show its files follow (the
    // monitor announces it in the GUI thread).
    connect(VNModel::VNUsbDevice::getInstance(), &VNModel::VNUsbDevice::usbChanged, this,
            [this] { updateUsbDependentWidgets(); });

    // Events of these widgets pass through the screen's own eventFilter before they are delivered.
    // A new control that should be seen there has to be added to this list.
    for (QWidget* w : std::initializer_list<QWidget*>{
             this, ui.btnHomeRevert, ui.btnAutoDim, ui.btnDhcp, ui.btnApply, ui.btnRevertSettings, m_btnLogOff,
             ui.btnAlarm, m_ip, m_subnet, m_gateway, m_mac, m_autoDimTimeout, m_autoDimLevel, m_password,
             m_newPassword, m_retypePassword, m_gpibAddr, m_daxBus, m_brightness, m_style, m_baud, m_data, m_parity,
             m_stop, m_flow, m_remoteAccess, ui.tabWidget, ui.tableWidget, m_calibrationType, m_calibrationFile,
             m_firmwareFile})
        w->installEventFilter(this);
}

// ---- Helpers -------------------------------------------------------------------------------

bool VNSettingsScreen::isRemoteUnit() const
{
    // A unit with an interface is an instrument reached over a connection; one without is the
    // machine this program runs on.
    return m_unit && m_unit->getInterface() != nullptr;
}

VNModel::VNCommsHal* VNSettingsScreen::remoteHal() const
{
    // Null for a local unit and also when the unit's hal is of another class, so callers have to
    // test the result.
    return isRemoteUnit() ? qobject_cast<VNModel::VNCommsHal*>(m_unit->getHal()) : nullptr;
}

bool VNSettingsScreen::remoteClientConnected() const
{
    // Looks the other way from isRemoteUnit: whether somebody is connected to us. It needs a main
    // interface that is open and has at least one session.
    VNModel::VNInterface* main = VNModel::VNCommParser::getInstance()->mainInterface();
    return main && main->interface() && main->interface()->numSessions() > 0;
}

bool VNSettingsScreen::saveUnitSettings()
{
    // False without a unit, like a failed save.
    if (!m_unit)
        return false;
    return m_unit->getAttributes()->saveToFile(m_unit->getConfigFile(), false);
}

// isVisibleTo asks whether the button would show if the screen did, so the answer holds while the
// screen itself is hidden. After a correct engineering password the result is true, yet "Change
// Password" is up by then and the label stays away.
void VNSettingsScreen::setApplied(bool shown)
{
    // The password buttons take its place.
    ui.labelApplied->setVisible(shown && !m_btnChangePw->isVisibleTo(this));
}

void VNSettingsScreen::openKeyboardFor(VNLineEditWidget* field, bool numeric, const QString& mask)
{
    // On the desktop the focus is all that is needed. Elsewhere an on-screen keyboard opens for
    // the field, and the mask is used for the numeric one only.
    field->setFocus();
    if (isPcVersion)
        return;
    VNKeyboardWidget* keyboard = numeric ? VNKeyboardWidget::getNumericKeyboard(this, field, mask, 0, true)
                                         : VNKeyboardWidget::getAlphaNumericKeyboard(this, field, false);
    keyboard->show();
}

// Runs work on another thread and returns its result, while a nested event loop keeps the overlay
// painted. To the caller it is a blocking call, but timers and queued calls may run in the
// meantime. False means refused, failed or thrown.
bool VNSettingsScreen::runAside(const QString& label, const std::function<bool()>& work)
{
    // One long task at a time: a second request (from code; taps are
    // dropped meanwhile) is refused.
    if (m_busy)
        return false;
    // Set before the overlay and the nested loop, since code run from either may ask for a long
    // task of its own.
    m_busy = true;
    if (m_selector)
        m_selector->displayProgressLabelScreen(label, true);
    // Destroyed on return, which is after the overlay has been taken down, so taps are dropped for
    // as long as it is visible.
    InputDropper dropInput;
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before the future is set, so that the end of very short work cannot be missed.
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    // Not on the global pool: the GUI thread borrows that pool's threads
    // to paint the overlay, and would wait for the work's end to do so.
    watcher.setFuture(QtConcurrent::run(VNModel::longTaskPool(), [work] {
        // The exception is caught on the worker. Otherwise the future would carry it over and
        // throw it again from result(), leaving the overlay up and m_busy set.
        try {
            return work();
        } catch (const std::exception& e) {
            qWarning("[%s:%s] %s", __FILE__, "runAside", e.what());
            return false;
        }
    }));
    // If the end has already been reported, no further signal would come to quit the loop, so it
    // is not entered.
    if (!watcher.isFinished())
        loop.exec();
    const bool result = watcher.result();
    if (m_selector)
        m_selector->displayProgressLabelScreen(QString(), false);
    // Cleared after the overlay has gone; a request made while it is being removed is still
    // refused.
    m_busy = false;
    return result;
}

// ---- Frame ---------------------------------------------------------------------------------

void VNSettingsScreen::displayGeneralTab()
{
    // If the tab changes, onTabChanged fills the page; the direct call covers the case where
    // General is already open.
    ui.tabWidget->setCurrentIndex(TAB_GENERAL);
    updateGeneralTabWithLatestConfig();
}

void VNSettingsScreen::showTab(int index)
{
    // The page refreshes through onTabChanged, so asking for the tab already open changes nothing.
    ui.tabWidget->setCurrentIndex(index);
}

void VNSettingsScreen::updateData()
{
    // The set-up methods called here serve as refreshers too, so they must bear being run
    // repeatedly on the same controls.
    setupCardSubScreen();
    updateGeneralTabWithLatestConfig();
    setupFirmwareUpdatesSubScreen();
}

void VNSettingsScreen::updateUsbDependentWidgets()
{
    // The process-signal service may ask from another thread: the lists are
    // rebuilt in the GUI thread.
    if (QThread::currentThread() != thread()) {
        // Tied to the screen as context object, so the queued call is dropped if the screen is
        // destroyed first.
        QMetaObject::invokeMethod(this, [this] { updateUsbDependentWidgets(); }, Qt::QueuedConnection);
        return;
    }
    // A stick notice (which may come late, queued) keeps the file chosen.
    loadCalibrationFileList(true);
    loadFirmwareFileList();
    setupFactoryDefaultSubScreen();
}

void VNSettingsScreen::onTabChanged(int index)
{
    // Each change of tab first puts the shared buttons into a common state; the branch for the
    // page then alters what it needs. Apply is one button for all pages, so its text and state
    // have to be reset here.
    showRemoteNote();
    ui.btnAdd->hide();
    ui.btnSub->hide();
    ui.labelApplied->hide();
    VNModel::VNCommParser* dispatcher = VNModel::VNCommParser::getInstance();
    // Apply disappears while the parser runs and a client is connected. The General and Access
    // pages show it again in their own branches, and Devices decides by build.
    ui.btnApply->setVisible(!(dispatcher->isRunning() && remoteClientConnected()));
    ui.btnApply->setEnabled(true);
    ui.btnApply->setText(QStringLiteral("Apply"));
    // Stays true for pages that are view-only for a remote unit. A branch that clears it has to
    // settle the view-only state and the password buttons itself.
    bool commonTail = true;
    switch (index) {
    case TAB_GENERAL:
        updateGeneralTabWithLatestConfig();
        break;
    case TAB_DISPLAY:
        updateDisplayTabWithLatestConfig();
        break;
    case TAB_DEVICES:
        setTabWithApplyButtontoViewOnly(false);
        // On this page Apply is the switch for logging and exists in development builds only; its
        // text shows the present state.
        ui.btnApply->setVisible(isDevVersion);
        if (isDevVersion && m_unit)
            ui.btnApply->setText(m_unit->isLogging() ? QStringLiteral("Logging") : QStringLiteral("Log"));
        // Adding and removing devices is offered in engineering mode only, and the lines at the
        // top have hidden both buttons.
        if (isEngModeEnabled()) {
            ui.btnAdd->show();
            ui.btnSub->show();
        }
        setPasswordButtonsVisible(false);
        commonTail = false;
        break;
    case TAB_RS232:
        updateSerialTabWithLatestConfig();
        break;
    case TAB_ETHERNET:
        updateEthernetTabWithLatestConfig();
        break;
    case TAB_GPIB:
        if (m_unit)
            m_gpibAddr->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_GPIB_ADDR));
        break;
    case TAB_CLOCK:
        setCurrentDateTimeOnGuiInputs();
        updateCurrentDateTimeReading();
        setTabWithApplyButtontoViewOnly(false);
        ui.labelTime->setFocus();
        setPasswordButtonsVisible(false);
        commonTail = false;
        break;
    case TAB_FILE_TRANSFER:
        // Nothing is chosen when the page opens, so Apply starts disabled. Index -1 clears both
        // pickers before the file list is loaded.
        ui.btnApply->setEnabled(false);
        ui.btnRemove->setVisible(isEngModeEnabled());
        // The checked state of this button chooses between removing and uploading, and the text
        // follows it.
        ui.btnRemove->setText(ui.btnRemove->isChecked() ? QStringLiteral("Remove") : QStringLiteral("Upload"));
        m_calibrationType->setCurrentIndex(-1);
        m_calibrationFile->setCurrentIndex(-1);
        loadCalibrationFileList();
        setTabWithApplyButtontoViewOnly(false);
        setPasswordButtonsVisible(false);
        commonTail = false;
        break;
    case TAB_UPDATES:
        ui.btnApply->setEnabled(false);
        m_firmwareTarget->setCurrentIndex(-1);
        m_firmwareFile->setCurrentIndex(-1);
        // Called directly because a picker already at -1 sends no signal when it is set to -1
        // again.
        onSelectFirmwareTypeIndexChanged(-1);
        // A connected instrument is updated from here: its targets stay
        // pickable (the file picker follows the target).
        setTabWithApplyButtontoViewOnly(isRemoteUnit());
        // Must follow the call above, which disables the target picker along with the rest for a
        // remote unit on the desktop.
        m_firmwareTarget->setEnabled(true);
        setPasswordButtonsVisible(false);
        commonTail = false;
        break;
    case TAB_ACCESS:
        // Shown first, because the engineering view chosen below may hide it again. The password
        // buttons are not reset in this branch, as each view sets them itself.
        ui.btnApply->show();
        m_password->clear();
        setTabWithApplyButtontoViewOnly(false);
        updateEngineeringTabWithLatestConfig();
        commonTail = false;
        break;
    case TAB_FACTORY:
        m_restoreName->setText(ENTER_NAME_STR);
        ui.btnApply->setText(QStringLiteral("Auto\nConfigure"));
        // Comes after the name has been set, since setText runs the textChanged handler and the
        // button should end up disabled.
        ui.btnSaveSettings->setEnabled(false);
        setupFactoryDefaultSubScreen();
        setTabWithApplyButtontoViewOnly(false);
        setPasswordButtonsVisible(false);
        commonTail = false;
        break;
    default:
        break;
    }
    if (commonTail) {
        // General, Display, RS232, Ethernet and GPIB end here: they can be changed for a local
        // unit and only be read for a connected one.
        setTabWithApplyButtontoViewOnly(isRemoteUnit());
        setPasswordButtonsVisible(false);
    }
}

void VNSettingsScreen::onApplyBtnClicked()
{
    // Stays false on each path that stores nothing, such as a declined question or a unit that is
    // not there.
    bool applied = false;
    switch (ui.tabWidget->currentIndex()) {
    case TAB_GENERAL: {
        // Asked before the first attribute is written, so declining leaves the stored settings
        // untouched.
        if (VNModel::VNCommParser::getInstance()->mainInterface() && remoteClientConnected() &&
            !VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Remote user connected"),
                                                    QStringLiteral("Do you wish to continue?")))
            break;
        if (!m_unit)
            break;
        // Read before the new values overwrite them, so that applyCommsSettings can be told what
        // was in force until now.
        const QString previousMode = m_unit->getAttribute(VNModel::COMMS_MODE);
        const QString previousProtocol = m_unit->getAttribute(VNModel::COMMS_PROTOCOL);
        m_unit->setAttribute(VNModel::GUI_CFG_HOME_REVERT, ui.btnHomeRevert->isChecked() ? G_ON : G_OFF);
        m_unit->setAttribute(VNModel::COMMS_LOCK, ui.btnRemoteLock->isChecked() ? G_ON : G_OFF);
        m_unit->setAttribute(VNModel::COMMS_MODE, m_remoteAccess->currentText());
        m_unit->setAttribute(VNModel::COMMS_PROTOCOL, m_remoteProtocol->currentText());
        // The settings are stored before the interface is changed over.
        saveUnitSettings();
        applied = applyCommsSettings(previousMode, previousProtocol);
        break;
    }
    case TAB_DISPLAY:
        applied = applyDisplaySettings();
        break;
    case TAB_DEVICES:
        if (!isDevVersion || !m_unit)
            break;
        // One button starts and stops. The question comes up only if nothing is being logged and a
        // stick is mounted; a running log, no stick or a "no" all lead to the stop branch. For
        // example, pressing "Logging" ends the log without asking.
        if (m_unit->isLogging() || !isStickMounted() ||
            !VNConfirmDialog::displayConfirmMessage(this, QString(), QStringLiteral("Do you wish to start logging?"))) {
            m_unit->log(false, QString());
            ui.btnApply->setText(QStringLiteral("Log"));
        } else {
            m_unit->log(true, stickDirectory());
            ui.btnApply->setText(QStringLiteral("Logging"));
        }
        break;
    case TAB_RS232:
        applied = updateSerialInterfaceConfig();
        break;
    case TAB_ETHERNET:
        applied = updateEthernetInterfaceConfig();
        break;
    case TAB_GPIB:
        applied = updateGPIBInterfaceConfig();
        break;
    case TAB_CLOCK:
        applied = applyDateTime();
        break;
    case TAB_FILE_TRANSFER:
        applied = saveCalibrationFile();
        break;
    // Leaves applied false, so the label does not appear after a firmware update is started.
    case TAB_UPDATES:
        onApplyFWBtnClicked();
        break;
    case TAB_ACCESS:
        // Which of the two runs depends on the view that is open, as told by the "Back" button.
        applied = isNewPasswordScreenVisible() ? verifyNewPassword() : verifyEngModePassword();
        break;
    case TAB_FACTORY:
        applied = autoConfigure();
        break;
    default:
        break;
    }
    // The label tells that something was stored or run, never after a
    // cancelled question or a failure.
    setApplied(applied);
}

void VNSettingsScreen::onBtnHomeScreenClicked()
{
    ui.labelApplied->hide();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

void VNSettingsScreen::onAlarmBtnClicked()
{
    ui.labelApplied->hide();
    if (m_selector)
        m_selector->displayAlarmLogsScreen();
}

void VNSettingsScreen::onAlarm(bool enable)
{
    ui.btnAlarm->setStyleSheet(enable ? QStringLiteral("QPushButton{color: red}")
                                      : QStringLiteral("QPushButton{color: white}"));
}

void VNSettingsScreen::onAcquire(int duration)
{
    ui.acqTime->setText(QString::number(duration) + QStringLiteral("ms"));
}

void VNSettingsScreen::onComboBoxClicked(int index)
{
    // The label speaks of the last Apply, so it goes as soon as a value differs from what was
    // applied. A change made by code hides it as well.
    Q_UNUSED(index);
    ui.labelApplied->hide();
}

void VNSettingsScreen::setTabWithApplyButtontoViewOnly(bool viewOnly)
{
    // Does nothing except on the desktop. There it works in both directions, so a page opened for
    // a local unit becomes editable again after a view-only one.
    if (!isPcVersion)
        return;
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.btnHomeRevert, ui.btnRemoteLock, ui.frameRemoteMode, ui.frameRemoteProtocol, ui.frameAutoDim,
             ui.frameAutoDimLevel, ui.frameBright, ui.btnAutoDim, ui.frameDaxBus, ui.frameBaud, ui.frameData,
             ui.frameParity, ui.frameStop, ui.frameFlowControl, ui.btnDhcp, m_ip, m_subnet, m_gateway, m_mac,
             m_firmwareTarget, m_firmwareFile, ui.frameGpibAddr})
        w->setEnabled(!viewOnly);
}

// ---- General -------------------------------------------------------------------------------

void VNSettingsScreen::setupGeneralSubScreen()
{
    // An exception ends this page's set-up but not the construction of the screen; it is logged
    // and the other pages are still built.
    try {
        putInto(ui.hRemoteModeLayout, m_remoteAccess, SETTINGS_COMBO_WIDTH, SETTINGS_COMBO_HEIGHT);
        // The first type is left out of the picker, so REMOTE_COMM_TYPES.at(1) is the first entry
        // the user sees.
        m_remoteAccess->setSelectionList(REMOTE_COMM_TYPES.mid(1),
                                         m_unit ? m_unit->getAttribute(VNModel::COMMS_MODE) : QString());
        ui.btnRemoteLock->setChecked(VNScreenManager::remoteLockOn(m_unit));
        // Set here as well as in the toggled handler, because a button that already has the wanted
        // state sends no signal.
        ui.btnRemoteLock->setText(ui.btnRemoteLock->isChecked() ? G_ON : G_OFF);
        putInto(ui.hRemoteProtoLayout, m_remoteProtocol, SETTINGS_COMBO_WIDTH, SETTINGS_COMBO_HEIGHT);
        m_remoteProtocol->setSelectionList(REMOTE_PROTOCOL,
                                           m_unit ? m_unit->getAttribute(VNModel::COMMS_PROTOCOL) : QString());
        // Gives the protocol row its first visibility even if filling the picker changed no text.
        onRemoteCommComboChanged(m_remoteAccess->currentText());
        const bool remote = isRemoteUnit();
        // A connected instrument reports its own version as an attribute; otherwise the version of
        // this program is shown.
        ui.labelVersion->setText(remote ? m_unit->getAttribute(VNModel::GUI_CFG_VER) : versionNumber);
    } catch (...) {
        VN_DEBUG(DBG_ERROR, "Exception in VNSettingsScreen::setupGeneralSubScreen \n");
    }
}

void VNSettingsScreen::updateGeneralTabWithLatestConfig()
{
    // Brings Apply back even while a remote client is connected, so on this page it can still be
    // pressed; onApplyBtnClicked then asks before going on.
    ui.btnApply->show();
    if (!m_unit)
        return;
    ui.btnHomeRevert->setChecked(m_unit->getAttribute(VNModel::GUI_CFG_HOME_REVERT) == G_ON);
    ui.btnRemoteLock->setChecked(VNScreenManager::remoteLockOn(m_unit));
    ui.btnRemoteLock->setText(ui.btnRemoteLock->isChecked() ? G_ON : G_OFF);
    m_remoteAccess->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_MODE));
    m_remoteProtocol->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_PROTOCOL));
    // The rate needs a positive period: no rate is shown otherwise.
    bool ok = false;
    // The lower bound rules out a division by zero and the upper one keeps the conversion to
    // qint64 in range; "nan" fails the comparison and "inf" the upper bound. A period of 200.7 is
    // cut to 200 and shown as "5.0Hz".
    const double period = m_unit->getAttribute(VNModel::SPI_HEARTBEAT_MS).toDouble(&ok);
    const qint64 whole = ok && period >= 1 && period < 1e12 ? qint64(period) : 0;
    ui.labelSpeed->setText(whole > 0 ? QString::number(double(1000 / whole), 'f', 1) + QStringLiteral("Hz")
                                     : QString());
}

void VNSettingsScreen::onHomeRevertChecked(bool on)
{
    ui.labelApplied->hide();
    ui.btnHomeRevert->setText(on ? G_ON : G_OFF);
}

void VNSettingsScreen::onRemoteLockChecked(bool on)
{
    ui.labelApplied->hide();
    ui.btnRemoteLock->setText(on ? G_ON : G_OFF);
}

void VNSettingsScreen::onRemoteCommComboChanged(QString text)
{
    ui.labelApplied->hide();
    // The protocol row is hidden for the first entry the picker offers and shown for the others.
    ui.frameRemoteProtocol->setVisible(text != REMOTE_COMM_TYPES.at(1));
}

// ---- Remote mode ---------------------------------------------------------------------------

namespace {

// The home screens remote mode covers: the three temperature pages, then the
// magnet home and the vector or shim-supply home of a magnet or shim-supply
// unit (a shim supply's mode need not name "magnet").
QList<VNAbstractScreen*> remoteHomes(ScreenSelector* selector, VNModel::VNAbstractUnit* unit)
{
    QList<VNAbstractScreen*> homes;
    // With another kind of selector the list is empty, and remote mode then changes only the
    // settings pages.
    auto* manager = qobject_cast<VNScreenManager*>(selector);
    if (!manager)
        return homes;
    for (int i : {HOME_SCREEN_1_INDEX, HOME_SCREEN_2_INDEX, HOME_SCREEN_3_INDEX})
        homes << manager->getHomeInstance(i);
    const QString mode = unit ? unit->getAttribute(VNModel::GUI_CFG_MODE) : QString();
    if (mode.contains(MODE_MAGNET) || mode.contains(MODE_SHIM_PSU)) {
        homes << manager->getMagnetHomeInstance();
        // A mode that names both kinds gets the shim-supply screen, as that is tested first. A
        // mode that names neither gets the three temperature pages alone.
        homes << manager->findScreen(mode.contains(MODE_SHIM_PSU) ? SHIM_PSU_SCREEN_NAME : VECTOR_SCREEN_NAME);
    }
    // Drops screens that were not found, so callers can use each entry without a test.
    homes.removeAll(nullptr);
    return homes;
}

} // namespace

void VNSettingsScreen::enterRemoteMode()
{
    // The lock applies to the local unit only: the homes of a connected instrument stay usable
    // whatever its attribute says. The settings pages are disabled in either case.
    const bool lock = m_unit && !isRemoteUnit() && VNScreenManager::remoteLockOn(m_unit);
    for (VNAbstractScreen* home : remoteHomes(m_selector, m_unit))
        home->enableScreen(!lock, true);
    enableTabs(false);
}

void VNSettingsScreen::exitRemoteMode(bool stopParser)
{
    // Undoes enterRemoteMode on the same list of screens. The list is built anew from the unit's
    // mode, not remembered from entry.
    for (VNAbstractScreen* home : remoteHomes(m_selector, m_unit))
        home->enableScreen(true, false);
    enableTabs(true);
    // Callers that have already closed the parser pass false, as toggleRemoteMode does.
    if (stopParser)
        VNModel::VNCommParser::getInstance()->stop(false);
}

void toggleRemoteMode(ScreenSelector* selector, bool on)
{
    // If there is no settings screen the parser is still started or closed; only the pages are
    // left alone.
    auto* manager = qobject_cast<VNScreenManager*>(selector);
    VNSettingsScreen* settings = manager ? manager->getSettingsInstance() : nullptr;
    VNModel::VNCommParser* parser = VNModel::VNCommParser::getInstance();
    if (on) {
        parser->start();
        if (settings)
            settings->enterRemoteMode();
    } else {
        // A tap answers at once: the pause peers see after the close is
        // nobody's wait.
        parser->closeNow();
        // The parser has been closed just above, so exitRemoteMode is told not to stop it a second
        // time.
        if (settings)
            settings->exitRemoteMode(false);
    }
}

void VNSettingsScreen::enableTabs(bool enable)
{
    // Starts after General, which stays usable because remote access is set there. The loop relies
    // on the tab constants running without gaps from Display to Factory.
    for (int i = TAB_DISPLAY; i <= TAB_FACTORY; ++i) {
        if (i == TAB_DEVICES) {
            // The Devices page itself stays enabled under its cover. The cover is raised each time
            // so that it lies above the other children of the table.
            m_devicesCover->setVisible(!enable);
            m_devicesCover->raise();
            continue;
        }
        // QTabWidget returns null for an index it does not have, for instance if a page has been
        // taken out.
        if (QWidget* page = ui.tabWidget->widget(i))
            page->setEnabled(enable);
    }
    // Has to come after the loop, because the note depends on the cover set there.
    showRemoteNote();
}

// isHidden is used since the cover sits on the Devices page: isVisible would be false whenever
// another tab is open, even in remote mode.
void VNSettingsScreen::showRemoteNote()
{
    // The devices cover stands for remote mode: it shows exactly while the
    // pages are disabled for it.
    m_remoteNote->setVisible(!m_devicesCover->isHidden() && ui.tabWidget->currentIndex() != TAB_GENERAL);
}

// ---- Display -------------------------------------------------------------------------------

void VNSettingsScreen::setupDisplaySubScreen()
{
    const QStringList brightness = brightnessEntries();
    QStringList styles;
    // The styles on offer are the files in the working directory with "_style.css" in their name,
    // listed by the part before the first underscore: "dark_style.css" appears as "dark".
    // applyDisplaySettings adds the ending again.
    const QStringList files =
        QDir::current().entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : files)
        if (name.contains(QLatin1String("_style.css")))
            styles << name.section(QLatin1Char('_'), 0, 0);
    putInto(ui.hBrightLayout, m_brightness, 90, 45);
    const QString bright = m_unit ? m_unit->getAttribute(VNModel::GUI_CFG_BRIGHTNESS) : QString();
    // A stored value between the steps, such as 55, is put in the list before it is selected.
    m_brightness->setSelectionList(withStored(brightness, bright), bright);
    putInto(ui.hStyleLayout, m_style, 90, 45);
    m_style->setSelectionList(
        styles, m_unit ? m_unit->getAttribute(VNModel::GUI_CFG_CSS_FILE).section(QLatin1Char('_'), 0, 0) : QString());
    putInto(ui.hAutoDimValueLayout, m_autoDimTimeout, 90, 45);
    m_autoDimTimeout->setRange(AUTODIM_TIME_LOWER_LIMIT, AUTODIM_TIME_UPPER_LIMIT);
    putInto(ui.hAutoDimLevelLayout, m_autoDimLevel, 90, 45);
    const QString level = m_unit ? m_unit->getAttribute(VNModel::GUI_CFG_AUTO_DIM_LEVEL) : QString();
    // Full brightness is left out, as a dim level has to lie below the brightness. A stored 100
    // would still be added.
    m_autoDimLevel->setSelectionList(withStored(brightness.mid(0, brightness.size() - 1), level), level);
    // Called directly so that the button text and the enabled state are right without waiting for
    // a toggle.
    onAutoDimChecked(m_unit && m_unit->getAttribute(VNModel::GUI_CFG_AUTO_DIM) == G_ON);
}

void VNSettingsScreen::updateDisplayTabWithLatestConfig()
{
    if (!m_unit)
        return;
    const bool on = m_unit->getAttribute(VNModel::GUI_CFG_AUTO_DIM) == G_ON;
    ui.btnAutoDim->setChecked(on);
    // Set again after setChecked, because the toggled handler runs only if the state of the button
    // changes.
    m_autoDimTimeout->setEnabled(on);
    ui.frameAutoDim->setEnabled(on);
    m_autoDimTimeout->setText(m_unit->getAttribute(VNModel::GUI_CFG_AUTO_DIM_TIME));
    const QStringList brightness = brightnessEntries();
    // Uses showStored, since the value may have been changed from elsewhere after the lists were
    // built.
    showStored(m_brightness, brightness, m_unit->getAttribute(VNModel::GUI_CFG_BRIGHTNESS));
    showStored(m_autoDimLevel, brightness.mid(0, brightness.size() - 1),
               m_unit->getAttribute(VNModel::GUI_CFG_AUTO_DIM_LEVEL));
}

void VNSettingsScreen::onAutoDimChecked(bool on)
{
    ui.labelApplied->hide();
    ui.btnAutoDim->setText(on ? DIM_OPTIONS_TOKENS[0] : DIM_OPTIONS_TOKENS[1]);
    m_autoDimTimeout->setEnabled(on);
    m_autoDimLevel->setEnabled(on);
    ui.frameAutoDim->setEnabled(on);
}

void VNSettingsScreen::onAutoDimTimeoutClicked()
{
    ui.labelApplied->hide();
    // The mask admits up to four digits; the limits were given to the field in
    // setupDisplaySubScreen.
    openKeyboardFor(m_autoDimTimeout, true, AUTO_DIM_TIMEOUT_MASK);
}

void VNSettingsScreen::onAutoDimLevelClicked(int index)
{
    Q_UNUSED(index);
    ui.labelApplied->hide();
}

void VNSettingsScreen::verifyAutoDimLevelSettings()
{
    // Keeps the rule that the dim level is lower than the brightness, and only while auto dim is
    // on. Text that is no number counts as 0.
    if (!ui.btnAutoDim->isChecked())
        return;
    const int level = m_autoDimLevel->currentText().toInt();
    const int brightness = m_brightness->currentText().toInt();
    if (level < brightness)
        return;
    // One step below the brightness, but not under the limit: with brightness 60 and dim level 70
    // the level becomes 50.
    const int corrected = qMax(brightness - 10, AUTODIM_LEVEL_LOWER_LIMIT);
    m_autoDimLevel->setCurrentValue(QString::number(corrected));
    VNErrorDialog::displayErrorMessage(
        this, ERROR_TITLE,
        QStringLiteral("Dim value is equal or more than LCD brightness value.\nDim value is now set to ") +
            QString::number(corrected));
}

bool VNSettingsScreen::applyDisplaySettings()
{
    if (!m_unit)
        return false;
    // Has to run before the pickers are read, because it may change the dim level that is stored
    // below.
    verifyAutoDimLevelSettings();
    // No style sheet in the working directory: the stored one stays.
    if (!m_style->currentText().isEmpty())
        m_unit->setAttribute(VNModel::GUI_CFG_CSS_FILE, m_style->currentText() + QStringLiteral("_style.css"));
    // The sheet is taken from the unit after its file name has been set, and the screens'
    // backgrounds are reset after that.
    qApp->setStyleSheet(m_unit->getStyleSheet());
    if (m_selector)
        m_selector->resetBackgrounds();
    m_unit->setAttribute(VNModel::GUI_CFG_BRIGHTNESS, m_brightness->currentText());
    m_unit->setAttribute(VNModel::GUI_CFG_AUTO_DIM_LEVEL, m_autoDimLevel->currentText());
    m_unit->getAttributes()->insertValue(VNModel::GUI_CFG_AUTO_DIM, ui.btnAutoDim->isChecked() ? 1 : 0);
    m_unit->setAttribute(VNModel::GUI_CFG_AUTO_DIM_TIME, m_autoDimTimeout->text());
    saveUnitSettings();
    // Brightness and auto dim take effect last, when all their attributes have been written.
    applyLcdBrightness(wholeSetting(m_unit, VNModel::GUI_CFG_BRIGHTNESS, 100));
    configureAutoDim();
    return true;
}

// ---- Clock ---------------------------------------------------------------------------------

void VNSettingsScreen::setupClockSubScreen()
{
    // Updates the time reading once a second, whichever tab is open.
    m_clockTimer->start(1000);
    ui.timeEdit->setFixedSize(230, 50);
    ui.timeEdit->move(170, 10);
    ui.dateEdit->setFixedSize(230, 50);
    ui.dateEdit->move(170, 74);
    // Captions and their formats in the room left of the fields, whole.
    for (QLabel* caption : {ui.labelClockTime, ui.labelClockDate, ui.labelTimeFormat, ui.labelDateFormat}) {
        // From x 24 and 144 wide the captions end at 168, just short of the fields at 170.
        caption->move(24, caption->y());
        caption->setFixedWidth(144);
    }
}

void VNSettingsScreen::updateCurrentDateTimeReading()
{
    ui.labelTime->setText(QDateTime::currentDateTime().toString(DATE_TIME_FORMAT));
}

void VNSettingsScreen::setCurrentDateTimeOnGuiInputs()
{
    if (isRemoteUnit()) {
        // Only sends the two questions. The fields keep their old content until the answers reach
        // setRemoteTime and setRemoteDate.
        if (VNModel::VNCommsHal* hal = remoteHal()) {
            hal->readData(QStringLiteral("SYS:TIME"));
            hal->readData(QStringLiteral("SYS:DATE"));
        }
        return;
    }
    // Read once for both fields; two readings around midnight could pair the new date with the old
    // time.
    const QDateTime now = QDateTime::currentDateTime();
    ui.timeEdit->setTime(now.time());
    ui.dateEdit->setDate(now.date());
}

void VNSettingsScreen::setRemoteTime(QString time)
{
    // Time and date arrive as separate answers, each filling its half of m_remoteDateTime. The
    // format has to match the one applyDateTime sends.
    m_remoteDateTime.setTime(QTime::fromString(time, QStringLiteral("hh:mm:ss")));
    ui.timeEdit->setTime(m_remoteDateTime.time());
}

void VNSettingsScreen::setRemoteDate(QString date)
{
    // Colons separate the date as well, in the same form that applyDateTime writes.
    m_remoteDateTime.setDate(QDate::fromString(date, QStringLiteral("yyyy:MM:dd")));
    ui.dateEdit->setDate(m_remoteDateTime.date());
}

bool VNSettingsScreen::applyDateTime()
{
    const QString timeText = ui.timeEdit->time().toString(QStringLiteral("hh:mm:ss"));
    const QString dateText = ui.dateEdit->date().toString(QStringLiteral("yyyy:MM:dd"));
    if (isRemoteUnit()) {
        VNModel::VNCommsHal* hal = remoteHal();
        // Without a usable connection nothing is sent and the "applied" label stays away.
        if (!hal)
            return false;
        hal->setData(QStringLiteral("SYS:TIME:") + timeText);
        hal->setData(QStringLiteral("SYS:DATE:") + dateText);
        // Tells that both settings were handed to the connection, not that the instrument has
        // accepted them.
        return true;
    }
    const QString clock = QDateTime(ui.dateEdit->date(), ui.timeEdit->time()).toString(SET_DATE_TIME_FORMAT);
    // Both steps run on the worker, and the hardware clock is written only if setting the system
    // clock succeeded, so a refused time is not copied to it.
    const bool ok = runAside(QStringLiteral("Setting the clock"), [clock] {
        VNModel::VNSystemInterface* system = VNModel::VNSystemInterface::getInstance();
        return system->setSystemClock(clock) && system->updateHWClock();
    });
    if (!ok)
        VNErrorDialog::displayErrorMessage(this, ERROR_TITLE, CLOCK_FAILED_MSG);
    // Refreshed after a failure too, so the reading shows the time that is really in force without
    // waiting for the next tick.
    updateCurrentDateTimeReading();
    return ok;
}

} // namespace VNGui
