// The screen "Sensor Details": one temperature or pressure sensor, its
// nickname, sensor type, calibration curve, excitation (a thermocouple's
// reference junction) and excitation magnitude, the curve's interpolation,
// six live readings, the curve's table (engineering mode), the card's own
// calibration run and the way to the trim screen ("Cal Adj").
//
// Showing a sensor writes nothing: the controls are filled with their
// signals blocked, a stored nickname longer than the field takes is shown
// as it stands, a stored curve the list lacks is listed as an extra entry
// and stays in force. Each edit the user makes is written at once; a value
// the sensor refuses is reported with its reason and the control shows the
// value in force again. The sensor's file is written after an edit and on
// leaving, only when its attributes changed.
//
// The card calibration runs as timer steps under the busy overlay (the GUI
// thread never sleeps): up to 60 steps for the card to report it runs
// ("cal_mode" 4), then up to 599 while it does.
#pragma once

#include "VNAbstractDevice.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QRadioButton;
class QTimer;

namespace VNModel {
class VNAbstractSignal;
class VNProfileTable;
} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

extern const QString SENSOR_DETAILS_SCREEN_NAME;        // "Sensor Details"
extern const QString SENSOR_DETAILS_SENSOR_TYPE_TITLE;  // "Choose sensor type"
extern const QString SENSOR_DETAILS_CALIBRATION_TITLE;  // "Choose calibration curve"
extern const QString SENSOR_DETAILS_INTERPOLATION_TITLE; // "Choose interpolation"
extern const QString SENSOR_DETAILS_EXCITATION_TITLE;   // "Choose excitation"
extern const QString ERROR_GUI;                         // "GUI Error"
extern const QString ERROR_DATA;                        // "Data Error"
extern const QString EXCITE_MAG_INPUT_MASK;             // "0000.00;_"
extern const QString NICKNAME_MASK;                     // 15 x "x": its length is the nickname limit
constexpr int EXCITE_MAG_PRECISION = 2;
constexpr int SENSOR_DETAILS_COMBO_WIDTH = 150;
constexpr int SENSOR_DETAILS_COMBO_HEIGHT = 35;
constexpr int SENSOR_DETAILS_LINE_WIDTH = 150;
constexpr int SENSOR_DETAILS_LINE_HEIGHT = 30;
constexpr int EXCITE_MAG_LINE_WIDTH = 150;
constexpr int SENSOR_READING_ROWS = 6;
// Card calibration: steps waiting for the card to start, steps while it runs.
constexpr int CARD_CAL_TRIGGER_WAITS = 60;
constexpr int CARD_CAL_RUN_LIMIT = 600;

struct Ui_VNSensorDetailsScreen {
    QLabel* labelTitle = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnSensorAdj = nullptr;
    QPushButton* btnCalibrate = nullptr;
    QPushButton* btnCalTable = nullptr;
    QLabel* labelSensorType = nullptr;
    QLabel* labelCalibration = nullptr;
    QLabel* labelInterpolation = nullptr;
    QLabel* labelExcitation = nullptr;
    QLabel* labelExcitationMag = nullptr;
    QFrame* frame1 = nullptr;
    QFrame* frame2 = nullptr;
    QFrame* frame3 = nullptr;
    QFrame* frame4 = nullptr;
    QFrame* frame5 = nullptr;
    QFrame* frame6 = nullptr;
    QHBoxLayout* hSensorLayout = nullptr;
    QHBoxLayout* hCalibLayout = nullptr;
    QHBoxLayout* hInterpolationLayout = nullptr;
    QHBoxLayout* hExcitationLayout = nullptr;
    QHBoxLayout* hExciteMagLayout = nullptr;
    QHBoxLayout* hNickNameLayout = nullptr;
    QLabel* labelTitleReading[SENSOR_READING_ROWS] = {};
    QLabel* labelReading[SENSOR_READING_ROWS] = {};
    QRadioButton* labelSensorReadings = nullptr;
    void setupUi(QWidget* screen);
};

class VNSensorDetailsScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNSensorDetailsScreen(ScreenSelector* selector);
    ~VNSensorDetailsScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void setSensor(VNModel::VNAbstractDevice* device);
    void updateComboBoxes(const QString& text) override;

    // The length of one card-calibration step (tests shorten it; 0 or less
    // restores 1000 ms).
    static void setCalibrationStepMs(int ms);

    // ---- What tests reach ----
    const Ui_VNSensorDetailsScreen& form() const { return ui; }
    VNComboBoxWidget* typeList() const { return m_typeList; }
    VNComboBoxWidget* calibrationList() const { return m_calibrationList; }
    VNComboBoxWidget* interpolationList() const { return m_interpolationList; }
    VNComboBoxWidget* excitationList() const { return m_excitationList; }
    VNLineEditWidget* magnitudeField() const { return m_magnitude; }
    VNLineEditWidget* nicknameField() const { return m_nickname; }
    VNModel::VNProfileTable* calTable() const { return m_calTable; }
    QTimer* updateTimer() const { return m_updateTimer; }
    QTimer* calibrationTimer() const { return m_calTimer; }
    bool isCalibrating() const { return m_calPhase != CAL_IDLE; }
    VNModel::VNAbstractDevice* sensor() const { return m_sensor.data(); }

public slots:
    void onBtnHomeScreenClicked() override;
    void onBtnSensorAdjScreenClicked();
    void onBtnCalibClicked();
    void nickNameClicked();
    void nickNameChanged(const QString& text);
    void exciteMagClicked();
    void exciteMagChanged(const QString& text);
    void sensorTypeChanged(const QString& text);
    void calibrationChanged(const QString& text);
    void interpolationChanged(const QString& text);
    void excitationChanged(const QString& text);
    void signalUpdateTimer();
    void acquiring(bool on);
    void loadCal();
    void saveCal();

protected:
    void configureControls();
    void initializeSenseReadings();
    static QString readingShown(VNModel::VNAbstractSignal* s);
    void saveSettings();
    void clearSensor();

private slots:
    void calibrationStep();

private:
    enum CalPhase_t { CAL_IDLE, CAL_TRIGGER, CAL_RUN };

    bool isTemperatureSensor() const;
    bool isThermocouple() const;
    int sensorTypeIndex() const;
    // The sensor's list (reading) signals, the first six.
    QList<VNModel::VNAbstractSignal*> readingSignals() const;
    // Fills every control from the sensor with its signals blocked.
    void showValues();
    // Writes an attribute the user chose; a refusal is reported (reason
    // given, else the value's valid range) and the controls show the values
    // in force again. Whether it was taken.
    bool write(const QString& key, const QString& text, const QString& reason = QString());
    void finishCalibration();

    Ui_VNSensorDetailsScreen ui;
    QPointer<VNModel::VNAbstractDevice> m_sensor;
    VNComboBoxWidget* m_typeList;
    VNComboBoxWidget* m_calibrationList;
    VNComboBoxWidget* m_interpolationList;
    VNComboBoxWidget* m_excitationList;
    VNLineEditWidget* m_magnitude;
    VNLineEditWidget* m_nickname;
    VNModel::VNProfileTable* m_calTable;
    QTimer* m_updateTimer;
    QTimer* m_calTimer;
    // The sensor's attributes as last shown or saved.
    QString m_shownAttributes;
    CalPhase_t m_calPhase = CAL_IDLE;
    int m_calSteps = 0;
    bool m_calTriggerTimedOut = false;
    QString m_calUid;
};

} // namespace VNGui
