// The screen "Sensor Adj": trims a sensor's reading with a scale and an
// offset applied to its measured quantity before its calibration curve. The
// user types them, or takes two reference points (the true value entered,
// Calculate pressed at each) from which the screen composes them with the
// correction in force. Once a second it shows the measured quantity, the
// reading, the reading the boxes would give and the last reference point.
// Save writes scale and offset (a temperature or pressure sensor's; a level
// meter's derive from its zero and full settings and are not written).
//
// Scale and offset reach the boxes only when they are finite numbers within
// the boxes' ranges: a computed pair outside them is refused and changes
// nothing. Home with unsaved boxes asks whether to save; the inactivity
// time-out leaves without writing.
#pragma once

#include "VNAbstractDevice.h"
#include "VNPanelScreen.h"

#include <QPointer>
#include <QTimer>

class QFrame;
class QGroupBox;
class QHBoxLayout;
class QPushButton;

namespace VNGui {

class VNDoubleSpinBoxWidget;

extern const QString SENSOR_ADJ_SCREEN_NAME;  // "Sensor Adj"
extern const QString SCALE_ADJ_INPUT_MASK;    // "#000.00000;_"
extern const QString OFFSET_ADJ_INPUT_MASK;   // "#00000.00000;_"
extern const QString SAVE_SETTINGS_TITLE;     // "Save settings?"
extern const QString SAVE_SETTINGS_MSG;
constexpr int SENSOR_ADJ_PRECISION = 5;

struct Ui_VNSensorAdjScreen {
    QLabel* label = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCalculate = nullptr;
    QLabel* type3 = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    QFrame* frameAdj = nullptr;
    QFrame* frameScale = nullptr;
    QFrame* frameOffset = nullptr;
    QHBoxLayout* hLayoutAdj = nullptr;
    QHBoxLayout* hLayoutScale = nullptr;
    QHBoxLayout* hLayoutOffset = nullptr;
    QLabel* label_7 = nullptr;
    QLabel* measured = nullptr;
    QLabel* type = nullptr;
    QLabel* measuredT = nullptr;
    QLabel* type2 = nullptr;
    QLabel* adjustedT = nullptr;
    QGroupBox* previousReference = nullptr;
    QLabel* type2_2 = nullptr;
    QLabel* measuredRef = nullptr;
    QLabel* type2_3 = nullptr;
    QLabel* adjustedRef = nullptr;
    void setupUi(QWidget* screen);
};

class VNSensorAdjScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNSensorAdjScreen(ScreenSelector* selector);
    ~VNSensorAdjScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void setSensor(VNModel::VNAbstractDevice* device);
    // Puts the values into the scale and offset boxes (each only when it
    // differs from the box's value).
    void setScaledValue(double scale, double offset);
    void saveValues();

    // ---- What tests reach ----
    const Ui_VNSensorAdjScreen& form() const { return ui; }
    VNDoubleSpinBoxWidget* referenceBox() const { return m_reference; }
    VNDoubleSpinBoxWidget* scaleBox() const { return m_scale; }
    VNDoubleSpinBoxWidget* offsetBox() const { return m_offset; }
    bool isSaved() const { return m_saved; }
    QTimer* refreshTimer() { return &m_refresh; }

public slots:
    void getData();
    void calculateScaleAndOffset();
    void calculateScaledValueWithNewScale(double value);
    void calculateScaledValueWithNewOffset(double value);
    void onBtnSaveClicked();
    void onBtnHomeClicked();

private:
    // The value in the main signal's format (six digits without one).
    QString shown(double value) const;

    Ui_VNSensorAdjScreen ui;
    QPointer<VNModel::VNAbstractDevice> m_sensor;
    bool m_saved = true;
    QTimer m_refresh;
    VNDoubleSpinBoxWidget* m_reference;
    VNDoubleSpinBoxWidget* m_scale;
    VNDoubleSpinBoxWidget* m_offset;
    // Points taken since the last computation.
    int m_points = 0;
};

} // namespace VNGui
