// The screen "Control": the control loop of one of the unit's PID sensors
// (temperature or pressure). The sensor is picked from a list; the screen
// then shows and edits the loop's set point (fixed or swept), its P, I and D
// terms (typed, or taken from the PID table), its heater and gas-flow
// outputs in percent (typed in Manual, driven by the loop in Auto), and
// opens the sweep, target-heater and PID table editors.
//
// Showing the screen and filling its controls write nothing to the loop:
// only a value the user confirms (keyboard OK, a toggle tap) is written, and
// a value above access level 2 asks for engineering mode at the press.
#pragma once

#include "VNAbstractDevice.h"
#include "VNControlLoopCfg.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace VNModel {
class VNProfileTable;
} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

extern const QString CONTROL_SCREEN_NAME; // "Control"
extern const QString HEAT_INPUT_MASK;     // "000.00;_"
extern const QString FLOW_INPUT_MASK;     // "000.00;_"
extern const QString AVAIL_SENSOR_TITLE;  // "Available Sensor"

struct Ui_VNControlLoopCfgScreen {
    QLabel* labelTitle = nullptr;
    QLabel* labelSensor = nullptr;
    QLabel* labelPID = nullptr;
    QPushButton* btnPidAuto = nullptr;
    QLabel* label_P = nullptr;
    QLabel* label_I = nullptr;
    QLabel* label_D = nullptr;
    QLabel* labelHeat = nullptr;
    QPushButton* btnHeatAuto = nullptr;
    QLabel* labelFlow = nullptr;
    QPushButton* btnFlowAuto = nullptr;
    QLabel* labelSetK = nullptr;
    QPushButton* btnSetKAuto = nullptr;
    QPushButton* btnSweepCfg = nullptr;
    QPushButton* btnGasFlowCfg = nullptr;
    QPushButton* btnPIDTableEditor = nullptr;
    QPushButton* btnHome = nullptr;
    QFrame* frame1 = nullptr;
    QFrame* frame2 = nullptr;
    QFrame* frame3 = nullptr;
    QFrame* frame4 = nullptr;
    QFrame* frame5 = nullptr;
    QFrame* frame6 = nullptr;
    QFrame* frame7 = nullptr;
    QHBoxLayout* hPLayout = nullptr;
    QHBoxLayout* hILayout = nullptr;
    QHBoxLayout* hDLayout = nullptr;
    QHBoxLayout* hSetKLayout = nullptr;
    QHBoxLayout* hHeatLayout = nullptr;
    QHBoxLayout* hSensorLayout = nullptr;
    QHBoxLayout* hFlowLayout = nullptr;
    void setupUi(QWidget* screen);
};

class VNControlLoopCfgScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNControlLoopCfgScreen(ScreenSelector* selector);
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }
    ~VNControlLoopCfgScreen() override;

    void refreshDataModel() override;
    void updateFields() override;
    void updateComboBoxes(const QString& text) override;

    // ---- What tests and self-tests reach ----
    const Ui_VNControlLoopCfgScreen& form() const { return ui; }
    VNComboBoxWidget* sensorList() const { return m_sensorList; }
    VNLineEditWidget* heatField() const { return m_heat; }
    VNLineEditWidget* flowField() const { return m_flow; }
    VNLineEditWidget* setPointField() const { return m_setPoint; }
    VNLineEditWidget* pField() const { return m_p; }
    VNLineEditWidget* iField() const { return m_i; }
    VNLineEditWidget* dField() const { return m_d; }
    VNModel::VNControlLoopCfg* shownLoop() const { return m_loop.data(); }
    VNModel::VNAbstractDevice* selectedDevice() const { return m_device.data(); }
    VNModel::VNProfileTable* sweepEditor() const { return m_sweepTable; }
    VNModel::VNProfileTable* thtEditor() const { return m_thtTable; }
    VNModel::VNProfileTable* pidEditor() const { return m_pidTable; }
    bool isUsable() const { return m_usable; }

public slots:
    void sweepCompleteUpdate();

private slots:
    void onBtnHomeScreenClicked() override;
    void onBtnSweepScreenClicked();
    void onBtnGasFlowCfgScreenClicked();
    void onBtnPIDTableEditorScreenClicked();
    void onHeatLineEditClicked();
    void onFlowLineEditClicked();
    void heatChanged(const QString& text);
    void flowChanged(const QString& text);
    void onHeatAutoChecked(bool checked);
    void onFlowAutoChecked(bool checked);
    void onSetKAutoChecked(bool checked);
    void onPidAutoChecked(bool checked);
    void updateHeatLineEdit(double value);
    // The shown loop is an instrument's that does not answer.
    bool loopSilent() const;
    void updateFlowLineEdit(double value);
    void sensorChanged(const QString& nickname);
    void saveSweep();
    void saveTHT();
    void savePID();
    void onProfileChanged(const QString& filename);

private:
    void updateModel();
    void lockPidEntries();
    void unlockPidEntries();
    void initialButtonSetup();
    void setHeaterButtonGroup(bool active);
    void setFlowButtonGroup(bool active);
    void setKButtonGroup();
    void setSetKButtonGroup(bool sweep);
    void enableSetKButtonGroup();
    void disableSetKButtonGroup();
    void disableHeaterButtonGroup();
    void disableFlowButtonGroup();
    void disableSweepButton(bool disable);
    // Sets a toggle's check state without running its handler.
    static void setCheckedQuietly(QPushButton* toggle, bool checked);
    bool heaterPaired() const;
    bool flowPaired() const;
    void openEditor(VNModel::VNProfileTable* editor);
    // Writes a typed output percentage: only a finite number within its
    // attribute's range.
    void writePercent(const QString& key, const QString& text);

    Ui_VNControlLoopCfgScreen ui;
    VNComboBoxWidget* m_sensorList;
    VNLineEditWidget* m_heat;
    VNLineEditWidget* m_flow;
    VNLineEditWidget* m_setPoint;
    VNLineEditWidget* m_p;
    VNLineEditWidget* m_i;
    VNLineEditWidget* m_d;
    VNModel::VNProfileTable* m_sweepTable;
    VNModel::VNProfileTable* m_thtTable;
    VNModel::VNProfileTable* m_pidTable;
    QPointer<VNModel::VNAbstractDevice> m_device;
    QPointer<VNModel::VNControlLoopCfg> m_loop;
    bool m_usable = false;
    // The loop as shown, and whether the user changed a mode or an output.
    QString m_shownState;
    bool m_edited = false;
};

} // namespace VNGui
