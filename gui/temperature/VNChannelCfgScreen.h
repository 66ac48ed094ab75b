// The screen "Channel Cfg": which signal of which device one of the unit's
// eighteen display channels (0 to 17) shows. Assign stores the choice as the
// unit attribute "channel.<n>" in the unit's configuration file and the unit
// reconfigures the channel; Home, Pair and the inactivity time-out store
// nothing.
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNChannel.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace VNGui {

class VNComboBoxWidget;

extern const QString CHANNEL_CFG_SCREEN_NAME; // "Channel Cfg"
extern const QString AVAIL_CHAN_TITLE;        // "Channel options"
extern const QString AVAIL_DEV_TITLE;         // "Available Devices"
extern const QString AVAIL_SIG_TITLE;         // "Available Signals"
constexpr int DISPLAY_CHANNELS = 18;

struct Ui_VNChannelCfgScreen {
    QLabel* label = nullptr;
    QLabel* labelChannel = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* label_3 = nullptr;
    QFrame* frameChan = nullptr;
    QFrame* frameDev = nullptr;
    QFrame* frameDevSig = nullptr;
    QHBoxLayout* hLayoutChan = nullptr;
    QHBoxLayout* hLayoutDev = nullptr;
    QHBoxLayout* hLayoutDevSig = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnPair = nullptr;
    QPushButton* btnAssign = nullptr;
    void setupUi(QWidget* screen);
};

class VNChannelCfgScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNChannelCfgScreen(ScreenSelector* selector);
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }
    ~VNChannelCfgScreen() override;

    void setUnit(VNModel::VNAbstractUnit* unit) { m_unit = unit; }
    void initializeComboBoxes();
    void setChannel(VNModel::VNChannel* channel);

    const Ui_VNChannelCfgScreen& form() const { return ui; }
    VNComboBoxWidget* channelList() const { return m_channels; }
    VNComboBoxWidget* deviceList() const { return m_devices; }
    VNComboBoxWidget* signalList() const { return m_signals; }
    // The attribute value Assign stores for a signal path on a unit: the
    // path without a leading "<unit>.".
    static QString assignedValue(const QString& path, const QString& unitName);

private slots:
    void channelChanged(const QString& text);
    void deviceChanged(const QString& text);
    void signalChanged(const QString& name);
    void onBtnHomeScreenClicked() override;
    void onBtnPairClicked();
    void onBtnAssignClicked();

private:
    void deviceChanged(VNModel::VNAbstractDevice* device);
    void initializeDeviceSignalList(VNModel::VNAbstractDevice* device, VNComboBoxWidget* list);
    void setComboSelection(VNComboBoxWidget* list, const QString& text);
    void connectLists(bool on);
    void clearSelection();

    Ui_VNChannelCfgScreen ui;
    VNComboBoxWidget* m_channels;
    VNComboBoxWidget* m_devices;
    VNComboBoxWidget* m_signals;
    QPointer<VNModel::VNAbstractUnit> m_unit;
    QPointer<VNModel::VNChannel> m_channel;
    int m_number = 0;
    QPointer<VNModel::VNAbstractDevice> m_device;
    QPointer<VNModel::VNAbstractSignal> m_signal;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace VNGui
