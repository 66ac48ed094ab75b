// The screen "Level Sensor Details": a cryogen level meter's helium probe
// (resistance at 0 % and 100 %, pre-pulse and measure pulse) on the
// "Helium" tab, its nitrogen probe (frequency at 0 % and 100 %, counting
// period, refill levels and refill output) on the "Nitrogen" tab, and the
// slow/fast repeat period of the helium reading.
//
// A typed entry is checked at once against its attribute's range (a value
// outside it is refused and the field keeps its text); the fields are
// written when the screen is left, and the file only when something
// changed. Slow/Fast reaches the card at once. The refill output is picked
// among the output pins of the unit's digital I/O and valve devices; a
// stored output the list lacks stays as an entry of its own.
#pragma once

#include "VNAbstractDevice.h"
#include "VNPanelScreen.h"

#include <QPointer>
#include <QVector>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QTabWidget;

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

constexpr int LEVEL_FIELD_COUNT = 11;

struct Ui_VNLevelSensorDetailsScreen {
    QLabel* labelTitle = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tabHelium = nullptr;
    QWidget* tabNitrogen = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnToggle = nullptr;
    QPushButton* btnSensorAdj = nullptr;
    // Captions and layouts of the fields, in the order of the fields.
    QLabel* labels[LEVEL_FIELD_COUNT] = {};
    QHBoxLayout* layouts[LEVEL_FIELD_COUNT] = {};
    QLabel* labelRefill = nullptr;
    QHBoxLayout* hrefillLayout = nullptr;
    void setupUi(QWidget* screen);
};

class VNLevelSensorDetailsScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    // The fields in order: resistance at 0 % and 100 %, pre-pulse amplitude
    // and duration, measure-pulse amplitude and duration, frequency at 0 %
    // and 100 %, counting period, low and high level.
    enum Field_t {
        MIN_RESISTANCE, MAX_RESISTANCE, PRE_PULSE_AMP, PRE_PULSE_DURATION, MEASURE_PULSE_AMP,
        MEASURE_PULSE_DURATION, MIN_FREQUENCY, MAX_FREQUENCY, PULSE_PERIOD, LOW_NITROGEN, HIGH_NITROGEN
    };

    explicit VNLevelSensorDetailsScreen(ScreenSelector* selector);
    ~VNLevelSensorDetailsScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void setSensor(VNModel::VNAbstractDevice* sensor);
    void updateFields() override;

    // ---- What tests reach ----
    const Ui_VNLevelSensorDetailsScreen& form() const { return ui; }
    VNLineEditWidget* field(Field_t f) const { return m_fields.value(f); }
    VNComboBoxWidget* refillList() const { return m_refill; }
    bool isSlow() const { return m_slow; }

public slots:
    void onBtnHomeScreenClicked() override;
    void onBtnToggleChecked(bool checked);
    void onTabChanged(int index);
    void onBtnSensorAdjScreenClicked();

private:
    // The keyboard on a field.
    void fieldClicked(int index);
    // A typed entry: checked against its attributes' ranges.
    void fieldChanged(int index, const QString& text);
    void fillRefillList();
    void writeFields();

    Ui_VNLevelSensorDetailsScreen ui;
    QPointer<VNModel::VNAbstractDevice> m_sensor;
    QVector<VNLineEditWidget*> m_fields;
    // The texts last shown or accepted, to go back to after a refusal.
    QStringList m_accepted;
    VNComboBoxWidget* m_refill;
    bool m_slow = true;
    QString m_shownAttributes;
};

} // namespace VNGui
