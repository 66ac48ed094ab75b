// The screen "Heater Cfg": up to four heater outputs of the unit as tiles
// (VNHeaterSummaryWidget), one row each, to rename a heater, set its
// voltage limit and resistance, watch its power and, for a heater that
// produces gas flow, calibrate the flow scale from a measured flow. Auto
// Configure (engineering mode) measures every heater's resistance on a
// worker under the busy overlay; Calibrate runs the manager's heater
// calibration.
//
// Showing a tile writes nothing: only a value the user confirms on the
// keyboard reaches the heater, and a value above access level 2 asks for
// engineering mode at the press. A value the heater refuses is reported and
// the field shows the value in force again.
#pragma once

#include "VNHeaterController.h"
#include "VNPanelScreen.h"

#include <QFrame>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace VNModel {
class VNAbstractSignal;
} // namespace VNModel

namespace VNGui {

class VNLineEditWidget;

extern const QString HEATER_SCREEN_NAME;    // "Heater Cfg"
extern const QString HEATER_INPUT_MASK;     // "000.00;_"
extern const QString CALIBRATING_TEXT;      // "Calibrating "
extern const QString DEFAULT_RESISTANCE;    // "10"
constexpr int HEATER_TILES = 4;

class VNHeaterSummaryWidget : public QFrame
{
    Q_OBJECT

public:
    explicit VNHeaterSummaryWidget(VNAbstractScreen* parent);
    ~VNHeaterSummaryWidget() override;

    void setHeater(VNModel::VNHeaterController* heater);
    VNModel::VNHeaterController* heater() const { return m_heater.data(); }
    void updateControls();
    // Saves the heater's attribute file when it was changed.
    void checkDirty();
    // Calibrates the bound heater, waiting in the GUI thread (up to 600 s).
    void calibrateHeater();
    // One wait of calibrateHeater (10 s on the instrument; tests shorten it).
    static void setCalibrationWaitMs(int ms);
    // The tile's self-test: the option lists of the heater's attributes
    // typed into the fields; true when the last check passed (or none ran).
    bool test(const QString& who);

    // How test() reports (the self-test runner installs its own; by
    // default checks and warnings are logged).
    using Verify = std::function<void(bool result, const QString& message)>;
    using Warn = std::function<void(const QString& text)>;
    static void setTestReporter(Verify verify, Warn warn);

    QLabel* uidLabel() const { return m_uid; }
    VNLineEditWidget* nickNameField() const { return m_nickName; }
    VNLineEditWidget* voltLimitField() const { return m_voltLimit; }
    VNLineEditWidget* resistanceField() const { return m_resistance; }
    VNLineEditWidget* flowField() const { return m_flow; }
    QLabel* powerLabel() const { return m_power; }
    QProgressBar* powerBar() const { return m_bar; }

public slots:
    void nickNameClicked();
    void nickNameChanged(const QString& newValue);
    void voltLimitClicked();
    void voltLimitChanged(const QString& newValue);
    void resistanceClicked();
    void resistanceChanged(const QString& newValue);
    void flowClicked();
    void calibrateFlow(const QString& flow);
    void powerSignalUpdate(double newValue);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets a field's text without running its change handler.
    static void showQuietly(VNLineEditWidget* field, const QString& text);
    // Opens the numeric keyboard on a field after the gate of the
    // attribute's access level.
    void openNumeric(VNLineEditWidget* field, const QString& key);
    // Writes a typed number to an attribute: finite, clamped to its range;
    // a refusal is reported and the field shows the value in force.
    void writeNumber(VNLineEditWidget* field, const QString& key, const QString& text);
    QString voltLimitText() const;
    QString resistanceText() const;

    QPointer<VNAbstractScreen> m_screen;
    QLabel* m_uid;
    VNLineEditWidget* m_nickName;
    VNLineEditWidget* m_voltLimit;
    VNLineEditWidget* m_resistance;
    VNLineEditWidget* m_flow;
    QLabel* m_power;
    QProgressBar* m_bar;
    QPointer<VNModel::VNHeaterController> m_heater;
    QPointer<VNModel::VNAbstractSignal> m_powerSignal;
    QMetaObject::Connection m_powerConnection;
    // The user changed the heater since its last save.
    bool m_edited = false;
};

struct Ui_VNHeaterCfgScreen {
    QLabel* labelUid = nullptr;
    QLabel* labelName = nullptr;
    QLabel* labelLim = nullptr;
    QLabel* labelRes = nullptr;
    QLabel* labelPower = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnControl = nullptr;
    QPushButton* btnCalibrate = nullptr;
    QPushButton* btnAutoConfig = nullptr;
    void setupUi(QWidget* screen);
};

class VNHeaterCfgScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNHeaterCfgScreen(ScreenSelector* selector);
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }
    ~VNHeaterCfgScreen() override;

    void updateWidgets();
    const Ui_VNHeaterCfgScreen& form() const { return ui; }
    const QList<VNHeaterSummaryWidget*>& tiles() const { return m_tiles; }
    QLabel* calibratingCover() const { return m_cover; }
    bool isConfiguring() const { return m_autoConfig != nullptr; }

    // The measurement of one heater's resistance (tests put a fake in place;
    // null restores calculateResistance).
    using Measurer = std::function<bool(VNModel::VNHeaterController*)>;
    static void setMeasurer(Measurer measurer);

private slots:
    void onBtnHomeScreenClicked() override;
    void onBtnControlScreenClicked();
    void onBtnCalibClicked();
    void onBtnAutoConfigureClicked();

private:
    void autoConfigureDone();

    Ui_VNHeaterCfgScreen ui;
    QList<VNHeaterSummaryWidget*> m_tiles;
    QLabel* m_cover;
    QFutureWatcher<QStringList>* m_autoConfig = nullptr;
};

} // namespace VNGui
