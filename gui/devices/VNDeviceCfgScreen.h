// The screen "Device Config": any device without a screen of its own (a
// template device, for one) as two tables side by side, its signals on the
// left and its configuration attributes on the right, each cell edited in
// place by the table. The title is the device's full UID. Leaving rewrites
// the device's file.
#pragma once

#include "VNAbstractDevice.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QPushButton;

namespace VNGui {

class VNConfigurationTable;

extern const QString DEVICE_CFG_SCREEN_NAME; // "Device Config"

struct Ui_VNDeviceCfgScreen {
    QLabel* labelTitle = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnControl = nullptr;
    void setupUi(QWidget* screen);
};

class VNDeviceCfgScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNDeviceCfgScreen(ScreenSelector* selector);
    ~VNDeviceCfgScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void setDevice(VNModel::VNAbstractDevice* device);

    // ---- What tests reach ----
    const Ui_VNDeviceCfgScreen& form() const { return ui; }
    VNConfigurationTable* signalTable() const { return m_signals; }
    VNConfigurationTable* attributeTable() const { return m_attributes; }

public slots:
    void onBtnHomeScreenClicked() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui_VNDeviceCfgScreen ui;
    VNConfigurationTable* m_signals = nullptr;
    VNConfigurationTable* m_attributes = nullptr;
    QPointer<VNModel::VNAbstractDevice> m_device;
};

} // namespace VNGui
