// The form of the settings screen: the fixed widget tree of the 480 x 272
// screen with its eleven tab pages, built in the manner of a generated form
// class. The screen puts its pickers and fields into the empty placeholder
// layouts afterwards.
#pragma once

#include <QCoreApplication>

// Forward declarations are enough for pointers. Code that calls into a widget has to include its
// Qt header itself.
class QDateEdit;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimeEdit;
class QWidget;

// Holds plain pointers to the widgets for direct use by the screen. They are null until setupUi
// has run. The widgets belong to their Qt parents, so destroying the form object frees nothing,
// and the pointers must not be used after the root widget is gone.
class Ui_VNSettingsScreen
{
public:
    // Frame row.
    QPushButton* btnHome = nullptr;
    QLabel* labelTitle = nullptr;
    QPushButton* btnApply = nullptr;
    QLabel* labelApplied = nullptr;
    // Parent of the eleven pages; the other widgets of this group sit on the root around it.
    QTabWidget* tabWidget = nullptr;
    QPushButton* btnAlarm = nullptr;
    QPushButton* btnSub = nullptr;
    QPushButton* btnAdd = nullptr;

    // General.
    QWidget* General = nullptr;
    // Checkable and checked from the start.
    QPushButton* btnHomeRevert = nullptr;
    QLabel* labelTitle_25 = nullptr;
    QLabel* labelVersion = nullptr;
    QLabel* labelSpeed = nullptr;
    QLabel* acqTime = nullptr;
    QLabel* lblRemoteLock = nullptr;
    QPushButton* btnRemoteLock = nullptr;
    QFrame* frameRemoteProtocol = nullptr;
    // Empty after setupUi. A widget added here fills the frame declared just before it, and the
    // same pairing of frame and layout repeats on the pages below.
    QHBoxLayout* hRemoteProtoLayout = nullptr;
    QFrame* frameRemoteMode = nullptr;
    QHBoxLayout* hRemoteModeLayout = nullptr;
    QLabel* labelAccessTitle = nullptr;

    // Display.
    QWidget* Display = nullptr;
    QLabel* labelTitle_2 = nullptr;
    QLabel* labelTitle_3 = nullptr;
    QFrame* frameBright = nullptr;
    QHBoxLayout* hBrightLayout = nullptr;
    QFrame* frameAutoDimLevel = nullptr;
    QHBoxLayout* hAutoDimLevelLayout = nullptr;
    QLabel* labelTitle_27 = nullptr;
    QPushButton* btnAutoDim = nullptr;
    QFrame* frameAutoDim = nullptr;
    QHBoxLayout* hAutoDimValueLayout = nullptr;
    QLabel* LabelTimeout = nullptr;
    QLabel* labelTitle_4 = nullptr;
    QFrame* frameStyle = nullptr;
    QHBoxLayout* hStyleLayout = nullptr;

    // Devices.
    QWidget* Card = nullptr;
    // Has its six header columns after setupUi, but no rows.
    QTableWidget* tableWidget = nullptr;

    // RS232.
    QWidget* RS232 = nullptr;
    QLabel* labelTitle_10 = nullptr;
    QLabel* labelTitle_11 = nullptr;
    QFrame* frameBaud = nullptr;
    QHBoxLayout* hBaudLayout = nullptr;
    QFrame* frameData = nullptr;
    QHBoxLayout* hDataLayout = nullptr;
    QFrame* frameParity = nullptr;
    QHBoxLayout* hParityLayout = nullptr;
    QFrame* frameStop = nullptr;
    QHBoxLayout* hStopLayout = nullptr;
    QFrame* frameFlowControl = nullptr;
    QHBoxLayout* hFlowControlLayout = nullptr;
    QLabel* labelTitle_12 = nullptr;
    QLabel* labelTitle_13 = nullptr;
    QLabel* labelTitle_14 = nullptr;
    QLabel* labelTitle_17 = nullptr;
    QFrame* frameDaxBus = nullptr;
    QHBoxLayout* hDaxBusLayout = nullptr;

    // Ethernet.
    QWidget* Ethernet = nullptr;
    QLabel* labelTitle_5 = nullptr;
    QLabel* labelTitle_6 = nullptr;
    QLabel* labelTitle_7 = nullptr;
    QLabel* labelTitle_8 = nullptr;
    // Checkable and unchecked at first. Its text does not follow the checked state by itself.
    QPushButton* btnDhcp = nullptr;
    QLabel* labelTitle_9 = nullptr;
    QFrame* frameEthernet = nullptr;
    QHBoxLayout* hEthernetLayout = nullptr;
    QFrame* frameSubnet = nullptr;
    QHBoxLayout* hSubnetLayout = nullptr;
    QFrame* frameGateway = nullptr;
    QHBoxLayout* hGatewayLayout = nullptr;
    // Carries its own 16 point font for the widgets placed inside.
    QFrame* frameMac = nullptr;
    QHBoxLayout* hMacLayout = nullptr;

    // GPIB.
    QWidget* GPIB = nullptr;
    QFrame* frameGpibAddr = nullptr;
    QHBoxLayout* hGpibAddrLayout = nullptr;
    QLabel* labelTitle_15 = nullptr;
    QLabel* labelGpibStatus = nullptr;

    // Clock.
    QWidget* Clock = nullptr;
    QLabel* labelClockTime = nullptr;
    QLabel* labelClockDate = nullptr;
    QLabel* labelTime = nullptr;
    QTimeEdit* timeEdit = nullptr;
    // Accepts dates from 2000-01-01 to 2037-12-31.
    QDateEdit* dateEdit = nullptr;
    QLabel* labelTimeFormat = nullptr;
    QLabel* labelDateFormat = nullptr;

    // File Transfer.
    QWidget* Updates = nullptr;
    QLabel* lblCalibrationType = nullptr;
    QLabel* lblCalibrationFile = nullptr;
    QPushButton* btnRemove = nullptr;

    // Updates.
    QWidget* FWUpdate = nullptr;
    QLabel* labelFile = nullptr;
    // Parent of the label and the two buttons that follow, so showing, hiding or resizing it acts
    // on all three. It starts with a width of 0.
    QFrame* grpAcceptUpdate = nullptr;
    QLabel* lblAcceptUpdate = nullptr;
    QPushButton* btnApplyUpdate = nullptr;
    QPushButton* btnIgnoreUpdate = nullptr;
    QLabel* labelTarget = nullptr;

    // Access Level.
    QWidget* EngMode = nullptr;
    QLabel* labelPassword = nullptr;
    QFrame* framePassword = nullptr;
    QHBoxLayout* hEngModeLayout = nullptr;
    // Lies over the password rows and is empty at first.
    QLabel* labelPasswordStatus = nullptr;
    QLabel* labelNewPw = nullptr;
    QFrame* frameNewPw = nullptr;
    QHBoxLayout* hNewPwLayout = nullptr;
    QLabel* labelRetypePw = nullptr;
    QFrame* frameRetype = nullptr;
    QHBoxLayout* hRetypeLayout = nullptr;

    // Factory.
    QWidget* Factory = nullptr;
    QPushButton* btnRevertSettings = nullptr;
    QPushButton* btnSaveSettings = nullptr;
    QWidget* horizontalLayoutWidget_5 = nullptr;
    // Layout of horizontalLayoutWidget_5, with the default spacing, unlike the layouts made for
    // the frames.
    QHBoxLayout* factoryRevertVersion = nullptr;
    QFrame* frame6 = nullptr;
    QHBoxLayout* hfactorySaveNameLayout = nullptr;
    QPushButton* btnDeleteSettings = nullptr;

    // Call this before touching any field. It calls retranslateUi itself.
    void setupUi(QWidget* root);
    // Needs the widgets from setupUi. It resets texts that may have changed since, so state shown
    // as text has to be written again afterwards.
    void retranslateUi(QWidget* root);
};

namespace Ui {
// Adds nothing of its own; it gives the form the name in the Ui namespace that Qt code usually
// expects.
class VNSettingsScreen : public Ui_VNSettingsScreen
{
};
} // namespace Ui
