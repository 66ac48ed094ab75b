// The home screen of a three-axis vector magnet ("Vector #1"): a panel per
// axis group (X, Y, Z) with its output current or field, voltage, switch
// heater and Hold / To Set / To Zero, one amps/tesla toggle for all three,
// the remote toggle and the ways to the plot, master/slave, settings, set
// point and single-axis screens.
#pragma once

#include "VNPanelScreen.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QPushButton;
class QTimer;

namespace VNModel {
class VNMagnetGroup;
}

namespace VNGui {

class VNSignalReadingWidget;

// One axis of the vector home.
class VNVectorSummaryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VNVectorSummaryWidget(QWidget* parent);

    void setMagnetGroup(VNModel::VNMagnetGroup* group);
    VNModel::VNMagnetGroup* magnetGroup() const { return m_group.data(); }
    void useCurrentSignal();
    void useTeslaSignal();
    VNSignalReadingWidget* currentReading() const { return m_current; }
    VNSignalReadingWidget* voltageReading() const { return m_voltage; }
    QPushButton* heaterButton() const { return m_heater; }
    QPushButton* holdButton() const { return m_hold; }
    QPushButton* toSetButton() const { return m_toSet; }
    QPushButton* toZeroButton() const { return m_toZero; }
    QTimer* blinkTimer() const { return m_timer; }

public slots:
    void onBtnHeaterChecked(bool on);
    void onBtnHoldChecked(bool on);
    void onBtnToZeroChecked(bool on);
    void onBtnToSetChecked(bool on);
    void onTimeout();
    void onCurrentLabelClicked();
    void rateLimitExceeded(bool on);
    void clamped(bool isClamped);
    void quenched(bool isQuenched, bool isCaught);
    void updateHeaterState(bool demand, bool switchOn);
    void modeChanged();

signals:
    void currentClicked(VNModel::VNMagnetGroup* group);

private:
    void bindCurrent();
    void showFlags();

    QPointer<VNModel::VNMagnetGroup> m_group;
    VNSignalReadingWidget* m_current;
    VNSignalReadingWidget* m_voltage;
    QPushButton* m_heater;
    QPushButton* m_hold;
    QPushButton* m_toSet;
    QPushButton* m_toZero;
    QTimer* m_timer;
    int m_units = 0;
    bool m_rateLimited = false;
    bool m_quenched = false;
    bool m_polled = false;
};

struct Ui_VNMagnetVectorHomeScreen {
    QFrame* frameX;
    QFrame* frameY;
    QFrame* frameZ;
    QPushButton* btnPrev;
    QPushButton* btnPlot;
    QPushButton* btnConfig;
    QPushButton* btnSettings;
    QPushButton* btnAmpTesla;
    QPushButton* btnNext;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNMagnetVectorHomeScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNMagnetVectorHomeScreen(ScreenSelector* selector);

    void setupGroups();
    void enableScreen(bool enable, bool remoteChecked) override;
    void refreshDataModel() override;
    VNVectorSummaryWidget* panel(int i) const { return m_panels[qBound(0, i, 2)]; }
    int displayUnits() const { return m_units; }

    Ui_VNMagnetVectorHomeScreen ui;

public slots:
    void onBtnPlotScreenClicked();
    void onBtnConfigScreenClicked();
    void onBtnSettingsScreenClicked();
    void onBtnPrevClicked();
    void onBtnAmpTeslaChecked(bool checked);
    void onBtnNextClicked();
    void onCurrentClicked(VNModel::VNMagnetGroup* group);
    void onAlarm(bool active);
    void displayCurrentInAmp();
    void displayFieldInTesla();

private:
    VNVectorSummaryWidget* m_panels[3];
    int m_units = 0;
};

} // namespace VNGui
