// The root of every touch panel, the navigation interface and the screen
// base of every screen.
//
// Screens never show another screen themselves: they call a display
// operation of their ScreenSelector, which the screen manager implements.
#pragma once

#include "VNConstants.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
class VNAlarmManager;
class VNChannel;
class VNLcdHal;
class VNMagnetGroup;
class VNShimPsuGroup;
} // namespace VNModel

namespace VNGui {

enum AmpsTesla_t { AMPS = 0, TESLA = 1 };

constexpr int INVALID_SCREEN_INDEX = -1;
// In milliseconds: one minute here, fifteen minutes for the plot screen.
constexpr int DEFAULT_SCREEN_TIMEOUT = 60000;
constexpr int PLOT_SCREEN_TIMEOUT = 900000;
constexpr int SCREEN_WIDTH = 480;
constexpr int SCREEN_HEIGHT = 272;
constexpr int REM_MODE_LABEL_X = 5;
constexpr int REM_MODE_LABEL_Y = 5;
constexpr int ENG_MODE_LABEL_WIDTH = 470;
// Starting at y 5, the cover ends at 215 and leaves the lowest 57 of the 272 rows open to touch.
constexpr int REM_MODE_LABEL_HEIGHT = 210;
constexpr int MAX_BRIGHTNESS = 255;
// Brightness is handled in percent up to this limit and scaled to MAX_BRIGHTNESS only when
// written: 50 percent becomes 127 by integer division.
constexpr int DEFAULT_PERCENT_UPPER_LIMIT = 100;

class VNPanelScreen : public QWidget
{
    Q_OBJECT

public:
    explicit VNPanelScreen(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    // The base version does nothing, so a panel that does not override it stays as it is in either
    // state.
    virtual void enableScreen(bool enable, bool remoteChecked);
};

// Every operation has a harmless default, so a selector overrides just the screens it can show,
// and a request for another one is silently ignored.
class ScreenSelector : public VNPanelScreen
{
    Q_OBJECT

public:
    using VNPanelScreen::VNPanelScreen;

    // The default is null, so a screen has to cope with having no unit.
    virtual VNModel::VNAbstractUnit* getUnit() { return nullptr; }
    virtual void refreshChannels() {}
    virtual void resetBackgrounds() {}

public slots:
    virtual void displayScreen(QString name) { Q_UNUSED(name); }
    virtual void displayHomeScreen(const QString& name, bool override) { Q_UNUSED(name); Q_UNUSED(override); }
    // The short forms are not virtual and forward to the two-argument one, so overriding that one
    // is enough. An override hides them in the derived class, though; call them through
    // ScreenSelector or bring them in with a using declaration.
    void displayHomeScreen(const QString& name) { displayHomeScreen(name, false); }
    void displayHomeScreen() { displayHomeScreen(HOME_SCREEN_NAMES[0], false); }
    virtual void displaySetPointSetRateScreen(VNModel::VNMagnetGroup* grp, VNGui::AmpsTesla_t mode) { Q_UNUSED(grp); Q_UNUSED(mode); }
    virtual void displayEngConfigScreen(VNModel::VNMagnetGroup* grp) { Q_UNUSED(grp); }
    virtual void displayRampRateScreen(VNModel::VNMagnetGroup* grp) { Q_UNUSED(grp); }
    virtual void displayMagnetSweepScreen(VNModel::VNMagnetGroup* grp) { Q_UNUSED(grp); }
    virtual void displayCurrentHomeScreen() {}
    virtual void displayControlLoopCfgScreen() {}
    virtual void displayPlotScreen() {}
    virtual void displayGasFlowCfgScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayHeaterCfgScreen() {}
    virtual void displayPairingScreen() {}
    virtual void displayChannelCfgScreen(VNModel::VNChannel* channel) { Q_UNUSED(channel); }
    virtual void displaySensorAdjScreen(VNModel::VNAbstractDevice* sensor) { Q_UNUSED(sensor); }
    virtual void displaySensorDetailsScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayLevelSensorDetailsScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayDigitalIODetailsScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayShimScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayShimConfigScreen(VNModel::VNShimPsuGroup* spsu) { Q_UNUSED(spsu); }
    virtual void displaySettingsScreen() {}
    virtual void displaySlaveConfigScreen() {}
    virtual void displayAlarmLogsScreen() {}
    virtual void displayBriselCfgScreen() {}
    virtual void displaySpecialDeviceCfgScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayDeviceCfgScreen(VNModel::VNAbstractDevice* device) { Q_UNUSED(device); }
    virtual void displayProgressLabelScreen(const QString& label, bool visible) { Q_UNUSED(label); Q_UNUSED(visible); }
    // Forwards to the virtual form with visible set, as the short displayHomeScreen forms do.
    void displayProgressLabelScreen(const QString& label) { displayProgressLabelScreen(label, true); }
    virtual void refreshProgressLabelScreen(const QString& label) { Q_UNUSED(label); }
    void refreshProgressLabelScreen() { refreshProgressLabelScreen(QString()); }
};

// Base of the screens a selector shows. Each screen has its own inactivity timer and remote cover,
// while the dimming state is static, because all screens share one backlight. Whoever shows or
// leaves a screen calls startActivityTimers and stopActivityTimers; the constructor starts neither
// timer.
class VNAbstractScreen : public VNPanelScreen
{
    Q_OBJECT

public:
    VNAbstractScreen(ScreenSelector* selector, const QString& name, int index = INVALID_SCREEN_INDEX,
                     int inactivityMs = DEFAULT_SCREEN_TIMEOUT);
    ~VNAbstractScreen() override;

    QString getName() const { return m_name; }
    int getIndex() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    ScreenSelector* getSelector() const { return m_selector; }
    QLabel* remoteCover() const { return m_remoteCover; }
    QTimer* inactivityTimer() const { return m_inactivityTimer; }

    // Empty hooks for subclasses; nothing in this base calls them.
    virtual void refreshDataModel() {}
    virtual void updateFields() {}
    virtual void updateComboBoxes(const QString& text) { Q_UNUSED(text); }

    void startActivityTimers();
    void stopActivityTimers();
    void configureRevertToHomeFeature(bool on);
    void configureAutoDim();
    // Arms or disarms dimming without looking at the setting. After a dimming, the tick sets the
    // flag from the setting again.
    void startAutoDimTimer(bool on);
    void getLuxReadingAndApplyLcdBrightness();
    void lockSize(bool full);
    // The remote cover over the screen while enable is false.
    void showRemoteCover(bool enable);
    VNModel::VNAlarmManager* getAlarmsManager();
    // Sees only the objects it has been installed on; this class installs it on none.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Writes the brightness (percent, above the dim level) to the backlight
    // when it changed.
    static void applyLcdBrightness(int percent);
    // A whole-number display setting of a unit: NaN (or missing) gives
    // deflt, other values are clamped into int before truncation.
    static int wholeSetting(VNModel::VNAbstractUnit* unit, const QString& key, int deflt);
    // The backlight and ambient-light files (tests put their own in place;
    // null restores the one of "hal_cfg").
    static void setLcdHal(VNModel::VNLcdHal* hal);
    // The object put in by setLcdHal, or the shared instance when there is none.
    static VNModel::VNLcdHal* lcdHal();

    // The class-wide dimming state (tests look at it).
    static QTimer* dimTimer();
    // True from the moment the ambient light takes over the backlight until the next activity,
    // even if the brightness did not change.
    static bool isDimmed() { return m_isDimmed; }
    static int currentLcdBrightness() { return m_currentLcdBrightness; }
    static int autoDimInterval() { return m_autoDimInterval; }
    static bool isDimArmed() { return m_startDimTimer; }
    // Back to the start-up state (dimmed, nothing written yet).
    static void resetDimState();

protected slots:
    // Connected to the inactivity timer and virtual, so an override decides what idleness does.
    // The base version goes home through onBtnHomeScreenClicked, except on the desktop.
    virtual void screenInactive();
    virtual void onBtnHomeScreenClicked();

private slots:
    // Called from the shared tick for the last active screen only, not for every screen.
    void timerTimeout();

protected:
    VNModel::VNAbstractUnit* unit() const;

    // Not owned; the QPointer becomes null when the selector is destroyed.
    QPointer<ScreenSelector> m_selector;
    QTimer* m_inactivityTimer;
    // Held as a plain QLabel because the class that places the words is private to the source
    // file.
    QLabel* m_remoteCover;
    QString m_name;
    int m_index;

private:
    static bool m_initStaticVar;
    static QTimer* m_timer;
    static int m_autoDimInterval;
    // Seconds since the last activity, held at the interval once the screen has dimmed.
    static int m_timerCounter;
    // Whether the tick may dim. Counting goes on while it is false, so arming it late can dim at
    // the very next tick.
    static bool m_startDimTimer;
    static bool m_isDimmed;
    static int m_currentLcdBrightness;
};

} // namespace VNGui
