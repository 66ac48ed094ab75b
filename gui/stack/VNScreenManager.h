// The touch window of a unit: a fixed 480 x 272 stack of screens that it
// builds (the set of the unit's kind at once, the others on first use),
// keeps by name, prepares and shows one at a time. It is the only
// ScreenSelector. It also chooses the home screen for the kind of unit,
// shows the busy overlay, covers the screens under a remote lock, runs the
// heater calibration and checks the daughter-card layout.
//
// What each screen kind is comes from a table (VNScreenTable.cpp): a row
// per kind with its name, the unit kinds that build it at once, its maker
// and its preparation. A kind without a row cannot be shown: asking for it
// gives the unknown-name warning and the screen at position 0.
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNChannel.h"
#include "VNMagnetGroup.h"
#include "VNPanelScreen.h"
#include "VNShimPsuGroup.h"

#include <QFutureWatcher>
#include <QMap>
#include <QPointer>

#include <functional>

class QStackedWidget;

namespace VNGui {

class VNProgressLabel;
class VNScreenManager;
class VNSettingsScreen;

// Unit kinds whose screen set holds a screen.
enum ScreenSet_t { SET_NONE = 0, SET_TEMPERATURE = 1, SET_MAGNET = 2, SET_SHIM = 4 };

// What a display slot hands the screen it prepares.
struct VNScreenRequest {
    QPointer<VNModel::VNAbstractDevice> device;
    QPointer<VNModel::VNChannel> channel;
    QPointer<VNModel::VNMagnetGroup> group;
    QPointer<VNModel::VNShimPsuGroup> shimGroup;
    AmpsTesla_t mode = AMPS;
    // The screen was built by this request.
    bool built = false;
};

struct VNScreenKind {
    QString name;
    int sets = SET_NONE;
    std::function<VNAbstractScreen*(VNScreenManager*)> make;
    // Before showing (may be empty).
    std::function<void(VNAbstractScreen*, const VNScreenRequest&)> prepare;
    // After showing (may be empty).
    std::function<void(VNAbstractScreen*, const VNScreenRequest&)> after;
};

// The rows of the display table.
const QList<VNScreenKind>& screenKinds();
// Puts rows in place of the table (tests record what the manager does with
// them); null gives the table back. The rows must outlive their use.
void setScreenKinds(const QList<VNScreenKind>* rows);
// The maker of temperature home page i (0 to 2).
VNAbstractScreen* makeHomePage(VNScreenManager* manager, int page);

class VNScreenManager : public ScreenSelector
{
    Q_OBJECT

public:
    static VNScreenManager* getInstance(VNModel::VNAbstractUnit* unit, QWidget* parent = nullptr);
    static void removeInstance(VNModel::VNAbstractUnit* unit);
    // The manager of a unit when there is one.
    static VNScreenManager* existingInstance(VNModel::VNAbstractUnit* unit);

    VNScreenManager(QWidget* parent, VNModel::VNAbstractUnit* unit, Qt::WindowFlags flags);
    ~VNScreenManager() override;

    // ---- Stack ----
    void addScreen(VNAbstractScreen* screen);
    int getScreenIndexByName(const QString& name);
    VNAbstractScreen* showScreenByIndex(int i);
    VNAbstractScreen* showScreenByName(const QString& name);
    VNAbstractScreen* currentScreen() const { return m_current.data(); }
    // The screen registered under name, built from its table row when it
    // is missing; null for a name without a row.
    VNAbstractScreen* screen(const QString& name, bool* built = nullptr);
    VNAbstractScreen* findScreen(const QString& name) const;
    QStackedWidget* stack() const { return m_stack; }
    QString currentHomeName() const { return m_currentHome; }

    VNModel::VNAbstractUnit* getUnit() override { return m_unit.data(); }
    void refreshChannels() override;
    void resetBackgrounds() override;

    // ---- Home screens ----
    void configureHomeScreens();
    VNAbstractScreen* getHomeInstance(int i);
    VNAbstractScreen* getMagnetHomeInstance();
    // The settings screen of the unit, built on first use.
    VNSettingsScreen* getSettingsInstance();

    // ---- Overlay and popups ----
    VNProgressLabel* getProgressLabel(const QString& text);
    static void closeAllDialogs();
    // Whether the unit's remote lock is on: its switch reads anything but
    // "OFF" (a missing unit or attribute locks).
    static bool remoteLockOn(VNModel::VNAbstractUnit* unit);
    void calibrateHeaters(VNAbstractScreen* screen);
    // The calibration run (tests put a slow fake in place): an empty text on
    // success, else the error to show.
    using HeaterCalibrator = std::function<QString(VNModel::VNAbstractUnit*)>;
    static void setHeaterCalibrator(HeaterCalibrator calibrator);
    bool isCalibrating() const { return m_calibration != nullptr; }
    // The lines of the daughter-card review (empty when all is paired).
    QString reviewText() const;
    void reviewDaughterCards();
    void buildKeyboard();

    void buildScreens();
    void buildTemperatureScreens();
    void buildMagnetScreens();
    void buildShimPsuScreens();

    using ScreenSelector::displayHomeScreen;
    using ScreenSelector::displayProgressLabelScreen;
    using ScreenSelector::refreshProgressLabelScreen;

public slots:
    void displayScreen(QString name) override;
    void displayHomeScreen(const QString& name, bool override) override;
    void displayCurrentHomeScreen() override;
    void displaySetPointSetRateScreen(VNModel::VNMagnetGroup* grp, VNGui::AmpsTesla_t mode) override;
    void displayEngConfigScreen(VNModel::VNMagnetGroup* grp) override;
    void displayRampRateScreen(VNModel::VNMagnetGroup* grp) override;
    void displayMagnetSweepScreen(VNModel::VNMagnetGroup* grp) override;
    void displayControlLoopCfgScreen() override;
    void displayPlotScreen() override;
    void displayGasFlowCfgScreen(VNModel::VNAbstractDevice* device) override;
    void displayHeaterCfgScreen() override;
    void displayPairingScreen() override;
    void displayChannelCfgScreen(VNModel::VNChannel* channel) override;
    void displaySensorAdjScreen(VNModel::VNAbstractDevice* sensor) override;
    void displaySensorDetailsScreen(VNModel::VNAbstractDevice* device) override;
    void displayLevelSensorDetailsScreen(VNModel::VNAbstractDevice* device) override;
    void displayDigitalIODetailsScreen(VNModel::VNAbstractDevice* device) override;
    void displayShimScreen(VNModel::VNAbstractDevice* device) override;
    void displayShimConfigScreen(VNModel::VNShimPsuGroup* spsu) override;
    void displaySettingsScreen() override;
    void displaySlaveConfigScreen() override;
    void displayAlarmLogsScreen() override;
    void displayBriselCfgScreen() override;
    void displaySpecialDeviceCfgScreen(VNModel::VNAbstractDevice* device) override;
    void displayDeviceCfgScreen(VNModel::VNAbstractDevice* device) override;
    void displayProgressLabelScreen(const QString& label, bool visible) override;
    void refreshProgressLabelScreen(const QString& label) override;
    void setScreenLocks(bool lock);

private:
    // Prepares and shows the screen of a table row.
    void display(const QString& name, VNScreenRequest request);
    void buildSet(int set);
    void calibrationDone();

    QMap<QString, int> m_index;
    QStackedWidget* m_stack;
    QString m_mode;
    QPointer<VNModel::VNAbstractUnit> m_unit;
    QString m_currentHome;
    QPointer<VNAbstractScreen> m_current;
    QPointer<VNAbstractScreen> m_homes[3];
    VNProgressLabel* m_progress = nullptr;
    QFutureWatcher<QString>* m_calibration = nullptr;
    QPointer<VNAbstractScreen> m_calibratingScreen;

    static QMap<VNModel::VNAbstractUnit*, VNScreenManager*> m_instances;
};

} // namespace VNGui
