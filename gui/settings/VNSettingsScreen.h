// The settings screen of a unit: eleven tabs for the remote interface,
// display, cards, serial line, Ethernet, GPIB, clock, file transfer,
// updates, access level and restore points, over one frame row (Home,
// Apply, Alarm). Settings change only on Apply; each tab re-reads the unit
// when it is entered.
//
// One class in several source files: VNSettingsScreen.cpp (frame, General,
// Display, Clock, remote mode), VNSettingsScreen.Comms.cpp (RS232,
// Ethernet, GPIB and applying the communication settings),
// VNSettingsScreen.Devices.cpp, VNSettingsScreen.Password.cpp (Access
// Level) and VNSettingsScreen.Database.cpp (File Transfer, Updates,
// restore points).
//
// The GUI thread never waits here: clock and network commands, password
// hashing, copies, restore points, unmounting, rebooting and the pause after
// the remote interface closes run on a worker under the busy overlay while
// user input is dropped.
#pragma once

#include "VNPanelScreen.h"
#include "ui_VNSettingsScreen.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QStringList>

#include <functional>

class QPushButton;
class QTimer;

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
class VNCommsHal;
class VNDaughterCard;
class VNMagnetPowerSupply;
} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

extern const QString SETTINGS_SCREEN_NAME;           // "Settings"
extern const QString BRIGHTNESS_TITLE;               // "Brightness Value (%)"
extern const QString STYLE_TITLE;                    // "Style"
extern const QString BAUD_TITLE;                     // "Baud rate"
extern const QString DATA_TITLE;                     // "Data (bit)"
extern const QString PARITY_TITLE;                   // "Parity"
extern const QString STOP_TITLE;                     // "Stop (bit)"
extern const QString FLOW_CTRL_TITLE;                // "Flow Control"
extern const QString GPIB_ADDR_TITLE;                // "GPIB Address"
extern const QString DAXBUS_ADDR_TITLE;              // "DaxBus Address"
extern const QString REMOTE_ACCESS_TITLE;            // "Remote Access"
extern const QString REMOTE_PROTOCOL_TITLE;          // "Remote Protocol"
extern const QString SELECT_CALIBRATION_TYPE_TITLE;  // "Select Destination "
extern const QString SELECT_CALIBRATION_FILE_TITLE;  // "Select File "
extern const QString SELECT_FIRMWARE_TARGET_TITLE;   // "Select Update Target "
extern const QString SELECT_FIRMWARE_FILE_TITLE;     // "Select Update File "
extern const QString SELECT_FACTORY_VERSION_TITLE;   // "Select Factory Save Point "
extern const QString DATE_TIME_FORMAT;               // "dd MMM yyyy  hh:mm:ss"
extern const QString SET_DATE_TIME_FORMAT;           // "MMddhhmmyyyy.ss"
extern const QString IP_INPUT_MASK;                  // "000.000.000.000;_"
extern const QString AUTO_DIM_TIMEOUT_MASK;          // "0000;_"
extern const QString DEFAULT_ADDR;                   // "255.255.255.255"
extern const QString REMOTE_ERROR_TITLE;             // "Remote Interface Error"
extern const QString ERROR_TITLE;                    // "Invalid Value Entered"
extern const QString FACTORY_TITLE;                  // "Factory settings"
extern const QString FACTORY_SAVE_MSG;
extern const QString FACTORY_REVERT_MSG;
extern const QString PASSWORD_VERIFY_PASS;
extern const QString PASSWORD_VERIFY_FAIL;
extern const QString NEW_PASSWORD_SAVED;
extern const QString NEW_PASSWORD_VERIFY_FAIL;
extern const QString EMPTY_PASSWORD;
extern const QString REMOTE_INIT_ERROR_MSG;
extern const QString DIR_NOT_FOUND;                  // "USB Directory Not Found"
extern const QString FILE_NOT_FOUND;                 // "No Files Available"
extern const QString ENTER_NAME_STR;                 // "Enter name"
extern const QString REMOTE_PAGE_NOTE;               // why a page is disabled in remote mode
extern const QString CLOCK_FAILED_MSG;               // "The clock could not be set."

constexpr int SETTINGS_COMBO_WIDTH = 120;
constexpr int SETTINGS_COMBO_HEIGHT = 45;
constexpr int SETTINGS_LINEEDIT_WIDTH = 140;
constexpr int SETTINGS_LINEEDIT_HEIGHT = 30;
constexpr int MAX_GPIB_ADDR = 31;
constexpr int GPIB_ADDR_ZERO = 0;
constexpr int AUTODIM_TIME_LOWER_LIMIT = 5;
constexpr int AUTODIM_TIME_UPPER_LIMIT = 1800;
constexpr int AUTODIM_LEVEL_LOWER_LIMIT = 10;
constexpr int HOME_SCREEN_1_INDEX = 0;
constexpr int HOME_SCREEN_2_INDEX = 1;
constexpr int HOME_SCREEN_3_INDEX = 2;

// Tab indices.
enum SettingsTab_t {
    TAB_GENERAL = 0,
    TAB_DISPLAY = 1,
    TAB_DEVICES = 2,
    TAB_RS232 = 3,
    TAB_ETHERNET = 4,
    TAB_GPIB = 5,
    TAB_CLOCK = 6,
    TAB_FILE_TRANSFER = 7,
    TAB_UPDATES = 8,
    TAB_ACCESS = 9,
    TAB_FACTORY = 10
};

// An Ethernet address as typed: four whole decimal groups 0-255 separated
// by dots (leading zeros allowed); the canonical form ("10.1.2.3") in
// *canonical. False for anything else.
bool canonicalIPv4(const QString& text, QString* canonical);

class VNSettingsScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNSettingsScreen(ScreenSelector* selector);
    ~VNSettingsScreen() override;

    // ---- Frame and General ----
    void displayGeneralTab();
    // Makes tab index current (start-up opens the Updates tab).
    void showTab(int index);
    void updateData();
    void enterRemoteMode();
    void exitRemoteMode(bool stopParser);
    void enableTabs(bool enable);
    void updateGeneralTabWithLatestConfig();
    void updateUsbDependentWidgets();
    void setupGeneralSubScreen();
    void attachSignals();

    // ---- Display and Clock ----
    void setupDisplaySubScreen();
    void setupClockSubScreen();
    void updateDisplayTabWithLatestConfig();
    void verifyAutoDimLevelSettings();
    void setCurrentDateTimeOnGuiInputs();
    // False (with the error shown) when the clock could not be set.
    bool applyDateTime();

    // ---- Remote interface ----
    // Makes the interface that "comms.mode" and "comms.protocol" name the
    // live one, given the values applied before. False when it could not
    // be opened (the unit then stays local).
    bool applyCommsSettings(const QString& previousMode, const QString& previousProtocol);
    void setupSerialSubScreen();
    void setupEthernetSubScreen();
    void setupGpibSubScreen();
    void probeGpibCard();
    void updateSerialTabWithLatestConfig();
    void updateEthernetTabWithLatestConfig();
    // Each returns whether something was stored.
    bool updateSerialInterfaceConfig();
    bool updateEthernetInterfaceConfig();
    bool updateGPIBInterfaceConfig();
    bool verifyEthernetAddress();

    // ---- Devices ----
    void setupCardSubScreen();
    void populateCardRow(VNModel::VNDaughterCard* card, int row);
    void populateMagnetRow(VNModel::VNMagnetPowerSupply* psu, int index);
    void populateOptionsRow(const QString& option, int row);
    void populateDriverRow();
    void populateDeviceRow(VNModel::VNAbstractDevice* device, int row, bool asCard);

    // ---- Access Level ----
    void setupEngModeSubScreen();
    bool isEngModeEnabled();
    void enableEngMode(bool on);
    void updateEngineeringTabWithLatestConfig();
    void showEnterPasswordScreen();
    void showBeingInEngineeringModePasswordScreen();
    void showChangePasswordScreen();
    bool isNewPasswordScreenVisible();
    bool verifyEngModePassword();
    bool verifyNewPassword();
    void setPasswordButtonsVisible(bool visible);

    // ---- File Transfer, Updates, restore points ----
    void setupUpdatesSubScreen();
    void loadLevelUserDependentWidgets();
    // The calibration file picker's list anew. keepChoice (a stick that
    // comes or goes, a relist of a stick that showed no files yet): a file
    // the user has chosen stays chosen while the new list holds it.
    void loadCalibrationFileList(bool keepChoice = false);
    // The new list of the calibration file picker, keeping its choice as above.
    void showCalibrationFiles(const QStringList& files, bool keepChoice);
    void setupFirmwareUpdatesSubScreen();
    void loadFirmwareFileList();
    void updateCalvane(const QString& dir, const QString& file, bool removeArchive);
    void setupFactoryDefaultSubScreen();
    bool revertConfiguration(QDir dir);
    // A "_VN" restore point is kept on the remote instrument too, as
    // "backups/<name>" of its working directory; true on a local unit.
    bool saveConfigurationToUnit(QDir dir);
    // Sends the restore point's files (those a revert takes) to the
    // instrument under target, a directory of its working directory (empty:
    // the working directory itself).
    bool copyDirectoryToUnit(QDir source, const QString& target, VNModel::VNCommsHal* hal);
    // Sends each file (the instrument's name, the local path) to the remote
    // instrument, the unit's polling paused while they are queued and the
    // overlay showing label and the queue; true once the instrument has
    // written them all, false when one was refused, could not be sent or
    // the transfer stalled.
    bool sendFilesToUnit(VNModel::VNCommsHal* hal, const QList<QPair<QString, QString>>& files, const QString& label);

    // Runs work on a worker under the busy overlay, user input dropped,
    // and returns its result once it is done. Tests and the start-up may
    // call it too.
    bool runAside(const QString& label, const std::function<bool()>& work);

    // ---- For tests ----
    Ui_VNSettingsScreen& form() { return ui; }
    VNComboBoxWidget* remoteAccessPicker() const { return m_remoteAccess; }
    VNComboBoxWidget* remoteProtocolPicker() const { return m_remoteProtocol; }
    VNComboBoxWidget* brightnessPicker() const { return m_brightness; }
    VNComboBoxWidget* stylePicker() const { return m_style; }
    VNComboBoxWidget* dimLevelPicker() const { return m_autoDimLevel; }
    VNLineEditWidget* dimTimeoutField() const { return m_autoDimTimeout; }
    VNComboBoxWidget* baudPicker() const { return m_baud; }
    VNComboBoxWidget* dataPicker() const { return m_data; }
    VNComboBoxWidget* parityPicker() const { return m_parity; }
    VNComboBoxWidget* stopPicker() const { return m_stop; }
    VNComboBoxWidget* flowPicker() const { return m_flow; }
    VNComboBoxWidget* daxBusPicker() const { return m_daxBus; }
    VNComboBoxWidget* gpibPicker() const { return m_gpibAddr; }
    VNLineEditWidget* ipField() const { return m_ip; }
    VNLineEditWidget* subnetField() const { return m_subnet; }
    VNLineEditWidget* gatewayField() const { return m_gateway; }
    VNLineEditWidget* macField() const { return m_mac; }
    VNLineEditWidget* passwordField() const { return m_password; }
    VNLineEditWidget* newPasswordField() const { return m_newPassword; }
    VNLineEditWidget* retypePasswordField() const { return m_retypePassword; }
    QPushButton* exitModeButton() const { return m_btnLogOff; }
    QPushButton* changePasswordButton() const { return m_btnChangePw; }
    QPushButton* backButton() const { return m_btnBack; }
    QLabel* devicesCover() const { return m_devicesCover; }
    // Says on a page that remote mode disables why it cannot be changed.
    QLabel* remoteNote() const { return m_remoteNote; }
    VNComboBoxWidget* calibrationTypePicker() const { return m_calibrationType; }
    VNComboBoxWidget* calibrationFilePicker() const { return m_calibrationFile; }
    VNComboBoxWidget* firmwareTargetPicker() const { return m_firmwareTarget; }
    VNComboBoxWidget* firmwareFilePicker() const { return m_firmwareFile; }
    VNComboBoxWidget* restorePointPicker() const { return m_restorePoint; }
    VNLineEditWidget* restoreNameField() const { return m_restoreName; }
    // The full paths of the restore points the picker lists, in its order.
    QStringList restorePointPaths() const { return m_restorePaths; }
    QString calibrationDir() { return getCalibrationDir(); }

protected slots:
    void setRemoteTime(QString time);
    void setRemoteDate(QString date);
    void onAcquire(int duration);
    void onBtnHomeScreenClicked() override;
    void onApplyBtnClicked();
    void onRevertSettingsClicked();
    void onSaveSettingsClicked();
    void onDeleteSettingsClicked();
    void onAutoDimChecked(bool on);
    void onDhcpChecked(bool on);
    void onIpClicked();
    void onSubnetClicked();
    void onGatewayClicked();
    void onComboBoxClicked(int index);
    void onGpibAddrChanged(int index);
    void onTabChanged(int index);
    void onAutoDimTimeoutClicked();
    void onAutoDimLevelClicked(int index);
    void onHomeRevertChecked(bool on);
    void onRemoteLockChecked(bool on);
    void onPasswordClicked();
    void onBtnLogOffClicked();
    void onRemoteCommComboChanged(QString text);
    void onPasswordEnteredandBtnApplyClicked();
    void onBtnChangePwClicked();
    void onBtnBackClicked();
    void onNewPasswordClicked();
    void onRetypePasswordClicked();
    void onAlarmBtnClicked();
    void onAddButtonClicked();
    void onSubButtonClicked();
    void onRemoveClicked();
    void onSelectCalibrationTypeIndexChanged(int index);
    void onSelectCalibrationFileIndexChanged(int index);
    void onSelectFirmwareTypeIndexChanged(int index);
    void onSelectFirmwareFileIndexChanged(int index);
    void onSelectFactoryDefaultVersionIndexChanged(int index);
    void onApplyFWBtnClicked();
    void onCardFirmwareChanged(QString text);
    void onAlarm(bool enable);
    void updateCurrentDateTimeReading();
    void onCardRowClicked(int row, int column);
    void onApplyUpdate();
    void onIgnoreUpdate();
    void m_factorySaveLineEditClicked();
    void m_factorySaveLineEditChanged(QString text);
    QString getCalibrationDir();
    bool saveCalibrationFile();
    void setTabWithApplyButtontoViewOnly(bool viewOnly);

private:
    // The remote note shows over a page that remote mode disabled.
    void showRemoteNote();
    // Save's steps from the copy on: the unit's configuration into target,
    // sent on to a remote unit for a "_VN" name, the stick removed after.
    void saveRestorePointTo(const QString& target, bool toStick);
    bool isRemoteUnit() const;
    // The remote instrument's HAL, null for a local unit.
    VNModel::VNCommsHal* remoteHal() const;
    bool remoteClientConnected() const;
    // Saves the unit's attribute file.
    bool saveUnitSettings();
    // Applies the Display tab; true when stored.
    bool applyDisplaySettings();
    bool autoConfigure();
    // The stick's directory with its trailing "/" (empty without a stick).
    QString stickDirectory() const;
    bool isStickMounted() const;
    // Whether a restore point name may be used.
    static bool isValidRestorePointName(const QString& name);
    QString selectedRestorePoint() const;
    void setApplied(bool shown);
    void openKeyboardFor(VNLineEditWidget* field, bool numeric, const QString& mask);

    Ui_VNSettingsScreen ui;
    VNComboBoxWidget* m_brightness;
    VNComboBoxWidget* m_style;
    VNComboBoxWidget* m_baud;
    VNComboBoxWidget* m_data;
    VNComboBoxWidget* m_parity;
    VNComboBoxWidget* m_stop;
    VNComboBoxWidget* m_flow;
    VNComboBoxWidget* m_gpibAddr;
    VNLineEditWidget* m_ip;
    VNLineEditWidget* m_subnet;
    VNLineEditWidget* m_gateway;
    VNLineEditWidget* m_mac;
    VNComboBoxWidget* m_daxBus;
    VNLineEditWidget* m_autoDimTimeout;
    VNComboBoxWidget* m_remoteAccess;
    VNComboBoxWidget* m_remoteProtocol;
    VNComboBoxWidget* m_autoDimLevel;
    VNLineEditWidget* m_password;
    VNLineEditWidget* m_newPassword;
    VNLineEditWidget* m_retypePassword;
    QPointer<VNModel::VNAbstractUnit> m_unit;
    QTimer* m_clockTimer;
    VNComboBoxWidget* m_calibrationType;
    VNComboBoxWidget* m_calibrationFile;
    QStringList m_calibrationFiles;
    // Lists a stick that has just been mounted again for a while; one at a
    // time, stopped by every reload of the list and by a choice.
    QPointer<QTimer> m_stickRelist;
    VNComboBoxWidget* m_firmwareTarget;
    VNComboBoxWidget* m_firmwareFile;
    QStringList m_firmwareFiles;
    VNComboBoxWidget* m_restorePoint;
    QStringList m_restorePaths;
    VNLineEditWidget* m_restoreName;
    QDateTime m_remoteDateTime;
    QPushButton* m_btnLogOff;
    QPushButton* m_btnChangePw;
    QPushButton* m_btnBack;
    QLabel* m_devicesCover;
    QLabel* m_remoteNote;
    bool m_cellConnected = false;
    bool m_busy = false;
};

// The remote toggle of a home screen: on starts the remote dispatcher and
// puts the screens into remote mode, off closes it and leaves remote mode.
void toggleRemoteMode(ScreenSelector* selector, bool on);

} // namespace VNGui
