// The home screen of a shim power supply ("Shim PSU"): the twelve shims and
// the main magnet as a grid of shim buttons, a summary of the selected
// coil's group (output current, the coil's persistent current, voltage and
// ramp state), and the Ramp, Cycle, Clear and Dump sequences of the shim
// supply. While the supply is idle the selection follows taps; while a
// sequence or a dump runs it follows the shim the supply works on. A second
// tap in a row on a button opens that shim's details (the main magnet's: the
// magnet home).
//
// The screen is bound once to the unit's Z and S groups. It writes only the
// supply's request signals, and only on a tap of an action button.
#pragma once

#include "VNPanelScreen.h"
#include "VNShimTypes.h"
#include "VNShimWidget.h"

#include <QHash>
#include <QMap>
#include <QPointer>

class QFrame;
class QGridLayout;
class QPushButton;
class QSpacerItem;

namespace VNModel {
class VNMagnetGroup;
class VNShimPsuGroup;
} // namespace VNModel

namespace VNGui {

class VNSignalReadingWidget;

struct Ui_VNShimPsuHomeScreen {
    QWidget* gridLayoutWidget;
    QGridLayout* grdShimCtrls;
    QFrame* frmShimPsu;
    QGridLayout* grdShimPsu;
    QPushButton* btnRamp;
    QPushButton* btnCycle;
    QPushButton* btnClear;
    QPushButton* btnPrev;
    QPushButton* btnPlot;
    QPushButton* btnConfig;
    QPushButton* btnSettings;
    QPushButton* btnDump;
    QPushButton* btnNext;
    // The spacers after the shim columns 1-4, 5-8 and 9-12.
    QSpacerItem* columnSpacers[3];

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNShimPsuHomeScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNShimPsuHomeScreen(ScreenSelector* selector);
    ~VNShimPsuHomeScreen() override;

    void setupGroups();
    void enableScreen(bool enable, bool remoteChecked) override;
    void refreshDataModel() override;

    VNShimWidget* shimWidget(int id) const { return m_shimWidgets.value(id, nullptr); }
    const VNModel::VNShimConfig* shimRecord(int id) const { return m_configs.value(id, nullptr); }
    int selectedId() const { return m_selected; }
    int highlightedCount() const { return m_highlighted; }
    unsigned shimPsuMode() const { return m_mode; }
    VNSignalReadingWidget* currentReading() const { return m_current; }
    VNSignalReadingWidget* persistentReading() const { return m_persistent; }
    VNSignalReadingWidget* voltageReading() const { return m_voltage; }
    VNSignalReadingWidget* stateReading() const { return m_state; }

    Ui_VNShimPsuHomeScreen ui;

signals:
    void RebuildShimConfig();

public slots:
    void onBtnPlotScreenClicked();
    void onBtnConfigScreenClicked();
    void onBtnSettingsScreenClicked();
    void onBtnPrevClicked();
    void onBtnNextClicked();
    void onBtnDumpClicked(bool checked);
    void onBtnRampClicked(bool checked);
    void onBtnCycleClicked(bool checked);
    void onBtnClearClicked(bool checked);
    void onCurrentClicked();
    void onShimWidgetClicked(int id);
    void onShimPsuModeChanged(VNModel::VNShimPsuMode mode);
    void onShimPsuActiveShimChanged(VNModel::VNShimId id);
    void onShimPsuRequestedModeChanged(VNModel::VNShimPsuMode mode);
    void onShimConfigChanged(const QMap<int, VNModel::VNShimConfig*>* config);
    void onAlarm(bool active);

private:
    void generateDefaultShimConfigs();
    void configureShimWidgets();
    void adjustShimSpacers();
    void markShimWidgetAsSelected(int id);
    void updateActionButtons();
    void connectSummaryFrameToGroupZ();
    void connectSummaryFrameToGroupS();
    void disconnectSummaryFrame();
    void startSequence(QPushButton* button, bool checked, VNModel::VNShimPsuMode mode);
    void request(const QString& name, double value);
    // The group of a record (0 for none).
    unsigned groupOf(int id) const;
    VNModel::VNSwitchController* controllerOf(int id) const;

    QPointer<VNModel::VNShimPsuGroup> m_shimGroup;
    QPointer<VNModel::VNMagnetGroup> m_magnetGroup;
    VNSignalReadingWidget* m_current;
    VNSignalReadingWidget* m_persistent;
    VNSignalReadingWidget* m_voltage;
    VNSignalReadingWidget* m_state;
    QHash<int, VNShimWidget*> m_shimWidgets;
    QHash<int, VNModel::VNShimConfig*> m_configs;
    int m_selected = 0;
    int m_lastTapped = 0;
    int m_highlighted = 0;
    unsigned m_mode = VNModel::STBY;
    unsigned m_activeShim = VNModel::SHIM_NONE;
};

} // namespace VNGui
