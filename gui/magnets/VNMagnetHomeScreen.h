// The home screen of a magnet power-supply unit ("Magnet #1"), and on a
// vector magnet the detail page of one axis: the output current or field,
// the magnet's own (persistent) current or field and the output voltage of
// one magnet group, its Hold / To Set / To Zero ramp, its switch heater,
// the clamp, rate-limit and quench indications, the remote toggle and the
// ways to the plot, master/slave, settings and set point screens.
//
// Showing or binding the screen writes nothing into the group but its
// display units; only taps on the ramp and heater buttons ask the group for
// something, and they go through its locked requests.
#pragma once

#include "VNPanelScreen.h"

#include <QPointer>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace VNModel {
class VNAbstractSignal;
class VNMagnetGroup;
} // namespace VNModel

namespace VNGui {

class VNSignalReadingWidget;

// Whether every supply of the group has been read from its board since it
// answered (always true for supplies not on the Modbus line).
bool magnetGroupPolled(VNModel::VNMagnetGroup* group);
// Whether the group has something that drives its switch heater.
bool groupHasHeater(VNModel::VNMagnetGroup* group);
// A group signal's value is above 0.5 (false when it is missing).
bool groupSignalOn(VNModel::VNMagnetGroup* group, const char* name);
// The heater button's text of a demand and switch state, with the word for
// a heater on its way ("Activating") or off its way ("Deactivating").
QString heaterText(VNModel::VNMagnetGroup* group, bool demand, bool switchOn, const QString& onWay,
                   const QString& offWay);

struct Ui_VNMagnetHomeScreen {
    QFrame* frameCurrent;
    QFrame* frameHeater;
    QPushButton* btnAmpTesla;
    QPushButton* btnHeater;
    QFrame* frameIndicator;
    QLabel* labelClamp;
    QLabel* labelRateLimit;
    QLabel* labelQuench;
    QFrame* frameMainControl;
    QPushButton* btnHold;
    QPushButton* btnSetPoint;
    QPushButton* btnSetZero;
    QLabel* groupName;
    QPushButton* btnPrev;
    QPushButton* btnPlot;
    QPushButton* btnConfig;
    QPushButton* btnSettings;
    QPushButton* btnSweep;
    QPushButton* btnNext;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNMagnetHomeScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNMagnetHomeScreen(ScreenSelector* selector);

    void setMagnetGroup(VNModel::VNMagnetGroup* group);
    VNModel::VNMagnetGroup* magnetGroup() const { return m_group.data(); }
    int displayMode() const { return m_displayMode; }
    VNSignalReadingWidget* currentReading() const { return m_current; }
    VNSignalReadingWidget* persistentReading() const { return m_persistent; }
    VNSignalReadingWidget* voltageReading() const { return m_voltage; }
    QTimer* quenchTimer() const { return m_quenchTimer; }

    void enableScreen(bool enable, bool remoteChecked) override;
    void refreshDataModel() override;

    Ui_VNMagnetHomeScreen ui;

public slots:
    void onBtnPlotScreenClicked();
    void onBtnConfigScreenClicked();
    void onBtnSettingsScreenClicked();
    void onBtnHeaterChecked(bool on);
    void onBtnAmpsHeaterChecked(bool checked);
    void onDisplayModeChanged(int mode);
    void onCurrentLabelClicked();
    void onBtnHoldChecked(bool on);
    void onBtnSetPointChecked(bool on);
    void onBtnSetZeroChecked(bool on);
    void onQuenchTimeout();
    void onBtnPrevClicked();
    void onBtnNextClicked();
    void onAlarm(bool active);
    void rateLimitExceeded(bool on);
    void clamped(bool isClamped);
    void quenched(bool isQuenched, bool isCaught);
    void updateHeaterState(bool demand, bool switchOn);
    void modeChanged();

private slots:
    void displayModeTextChanged(const QString& text);

private:
    void bindReadings();
    void setAfterTapText();
    QString magnetType() const;

    QPointer<VNModel::VNMagnetGroup> m_group;
    VNSignalReadingWidget* m_current;
    VNSignalReadingWidget* m_persistent;
    VNSignalReadingWidget* m_voltage;
    int m_displayMode = 0;
    QTimer* m_quenchTimer;
    bool m_polled = false;
};

// Sets a style sheet only when it differs (a repeated one restarts nothing
// but costs a re-polish on every acquisition pass).
void setStyleOnChange(QWidget* widget, const QString& style);

} // namespace VNGui
