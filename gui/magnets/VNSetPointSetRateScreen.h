// The set point and ramp rate of one magnet group ("Set Point"), in amps
// (A, A/min) or tesla (T, T/min), the slow or fast rate table, and the way
// to the ramp-rate limits editor.
//
// The two fields are bound to the group's request signals. A typed value
// outside the field's range is written as the nearer bound and shown so
// first; the set point of a supply that is not bipolar starts at 0. A typed
// rate faster than the limit table allows at present is taken (the group
// never ramps faster than its table) and the user is told so. While the
// group ramps to its set point the fields do not open.
#pragma once

#include "VNLineEditWidget.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace VNModel {
class VNMagnetGroup;
}

namespace VNGui {

extern const char* const RATE_LIMITED_NOTICE;  // "Limited to %1 A/min by the ramp-rate table"

// The slow or fast rows of a group's limit table, as the screens chose them
// last (fast for a group no screen has set).
bool limitSpeedFast(VNModel::VNMagnetGroup* group);
void setLimitSpeedFast(VNModel::VNMagnetGroup* group, bool fast);

// A number field of this screen: the keyboard's result is brought into the
// field's range, shown, and then written to the bound signal.
class VNSetPointField : public VNDoubleSpinBoxWidget
{
    Q_OBJECT

public:
    explicit VNSetPointField(QWidget* parent);

    void setCurrentValue(const QString& value) override;
    void setCurrentValue(double value, int decimals) override;
    void setCurrentValue(int value) override;
    using VNDoubleSpinBoxWidget::setCurrentValue;

signals:
    // The number written (after bringing it into range).
    void typed(double value);
};

struct Ui_VNGenericSetPointSetRateScreen {
    QLabel* labelScreenTitle;
    QLabel* labelSetPoint;
    QFrame* frameSetPoint;
    QHBoxLayout* hLayoutSetPoint;
    QLabel* labelSetRate;
    QFrame* frameSetRate;
    QHBoxLayout* hLayoutSetRate;
    QLabel* labelRateInEffect;  // the table's limit when it holds the rate back
    QPushButton* btnHome;
    QPushButton* btnSlowFast;
    QPushButton* btnRateLimits;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNSetPointSetRateScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNSetPointSetRateScreen(ScreenSelector* selector);

    void setMagnetGroup(VNModel::VNMagnetGroup* group);
    VNModel::VNMagnetGroup* magnetGroup() const { return m_group.data(); }
    void updateDisplayUnits(AmpsTesla_t units);
    AmpsTesla_t displayUnits() const { return m_units; }
    // Writes what was typed since the screen was shown into the group's
    // amps signals.
    void saveSettings();
    VNSetPointField* setPointField() const { return m_setPoint; }
    VNSetPointField* rateField() const { return m_rate; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shows the rate the group ramps at when the ramp-rate table holds the
    // set rate back; hidden otherwise.
    void showRateInEffect();

    Ui_VNGenericSetPointSetRateScreen ui;

public slots:
    void onSetPointChanged(double value);
    void onSetRateChanged(double value);
    void onBtnHomeScreenClicked() override;
    void onBtnSlowFastClicked();
    void onBtnRampRateLimitsScreenClicked();

private:
    void applyRanges();
    double factor() const;
    void rateTyped(double value);

    QPointer<VNModel::VNMagnetGroup> m_group;
    AmpsTesla_t m_units = AMPS;
    VNSetPointField* m_setPoint;
    VNSetPointField* m_rate;
    bool m_setPointTyped = false;
    bool m_rateTyped = false;
};

} // namespace VNGui
