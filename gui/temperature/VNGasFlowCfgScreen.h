// The screen "Gas": the stepper-motor needle valve that a PID sensor's loop
// drives for automatic gas flow. The user picks the sensor; the screen takes
// the sensor's loop and the loop's gas flow and edits it when it is a
// stepper valve: the insert type, the gearing, the loop factors TES and
// TVES, the minimum flow, the flow scaling factor (GFSF), the loop's
// target-heater table (HTT), and homing (Reset).
//
// Showing the screen and filling its controls write nothing: only a value
// the user confirms is written, a value above access level 2 asks for
// engineering mode at the press, and the valve's and loop's files are
// written on leaving only when something changed.
#pragma once

#include "VNAbstractDevice.h"
#include "VNControlLoopCfg.h"
#include "VNGasFlowController.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QTimer;

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;
class VNSpinBoxWidget;

extern const QString DEFAULT_GASFLOW_SCALING_FACTOR; // "50"
constexpr int GFSF_PERCENT_UPPER_LIMIT = 99;
constexpr int GAS_RESET_INTERVAL_MS = 1000;

struct Ui_VNGasFlowCfgScreen {
    QLabel* labelTitle = nullptr;
    QLabel* label9 = nullptr;
    QLabel* labelType = nullptr;
    QLabel* label4 = nullptr;
    QLabel* label5 = nullptr;
    QLabel* label6 = nullptr;
    QLabel* label10 = nullptr;
    QLabel* labelGfsf = nullptr;
    QLabel* label2 = nullptr;
    QPushButton* btnMode = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnControl = nullptr;
    QPushButton* btnHome = nullptr;
    QFrame* frameSensor = nullptr;
    QFrame* frameType = nullptr;
    QFrame* frameTes = nullptr;
    QFrame* frameTves = nullptr;
    QFrame* frameHtt = nullptr;
    QFrame* frameGasFlow = nullptr;
    QFrame* frameGfsf = nullptr;
    QFrame* frameGearing = nullptr;
    QHBoxLayout* hSensorLayout = nullptr;
    QHBoxLayout* htypeLayout = nullptr;
    QHBoxLayout* hTesLayout = nullptr;
    QHBoxLayout* hTvesLayout = nullptr;
    QHBoxLayout* hHttLayout = nullptr;
    QHBoxLayout* hMinGasFlowLayout = nullptr;
    QHBoxLayout* hGfsfLayout = nullptr;
    QHBoxLayout* hGearingLayout = nullptr;
    void setupUi(QWidget* screen);
};

class VNGasFlowCfgScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNGasFlowCfgScreen(ScreenSelector* selector);
    ~VNGasFlowCfgScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void updateFields() override;
    void updateComboBoxes(const QString& text) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- What tests reach ----
    const Ui_VNGasFlowCfgScreen& form() const { return ui; }
    VNComboBoxWidget* sensorList() const { return m_sensorList; }
    VNComboBoxWidget* typeList() const { return m_typeList; }
    VNComboBoxWidget* httList() const { return m_httList; }
    VNComboBoxWidget* gearingList() const { return m_gearingList; }
    VNSpinBoxWidget* tesBox() const { return m_tes; }
    VNSpinBoxWidget* tvesBox() const { return m_tves; }
    VNSpinBoxWidget* minFlowBox() const { return m_minFlow; }
    VNLineEditWidget* gfsfField() const { return m_gfsf; }
    QTimer* resetTimer() const { return m_resetTimer; }
    VNModel::VNGasFlowController* shownValve() const { return m_valve.data(); }
    VNModel::VNControlLoopCfg* shownLoop() const { return m_loop.data(); }

public slots:
    void sensorChanged(const QString& nickname);

private slots:
    void onBtnHomeScreenClicked() override;
    void onBtnControlScreenClicked();
    void onBtnModeChecked(bool checked);
    void onBtnResetClicked();
    void onGfsfClicked();
    void gfsfChanged(const QString& text);
    void tesChanged(int value);
    void tvesChanged(int value);
    void minGasFlowChanged(int value);
    void valveGearingChanged(const QString& text);
    void gasFlowTypeChanged(const QString& text);
    void httIndexChanged(const QString& name);
    void onResetTimer();

private:
    void updateModel();
    void autoGasFlowControl();
    void manualGasFlowControl();
    // Writes a valve attribute the user set; a refusal is reported and the
    // controls show the values in force again.
    void writeValve(const QString& key, const QString& text);
    // Fills the controls with their signals blocked.
    void showValues();
    // The valve attribute a list or box stands for (empty for none).
    QString attributeOf(QObject* control) const;

    Ui_VNGasFlowCfgScreen ui;
    VNComboBoxWidget* m_sensorList;
    VNComboBoxWidget* m_typeList;
    VNComboBoxWidget* m_httList;
    VNComboBoxWidget* m_gearingList;
    VNSpinBoxWidget* m_tes;
    VNSpinBoxWidget* m_tves;
    VNSpinBoxWidget* m_minFlow;
    VNLineEditWidget* m_gfsf;
    QTimer* m_resetTimer;
    QPointer<VNModel::VNAbstractDevice> m_sensor;
    QPointer<VNModel::VNControlLoopCfg> m_loop;
    QPointer<VNModel::VNGasFlowController> m_valve;
    // The valve's and loop's attributes as last shown or saved.
    QString m_shownValve;
    QString m_shownLoop;
    // Whether a touch on the table list opens its picker.
    bool m_httPicker = true;
};

} // namespace VNGui
