// The screen "Pairing Screen": one table row per temperature or pressure
// sensor of the unit, pairing the sensor's control loop with its heater and
// gas flow and giving the loop its limits, hot-limit action and cut-off
// input. A press on a cell opens its editor (keyboard or list picker); the
// value the user confirms goes straight to the sensor or its loop, and the
// devices' files are written when the screen is left.
//
// Cells hold no text of their own: every paint reads the model, so a value
// the model refuses keeps showing the value in force (and the refusal is
// reported). A press only opens the editor: it writes nothing.
#pragma once

#include "VNAbstractDevice.h"
#include "VNPanelScreen.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTableWidgetItem>

class QPushButton;
class QTableWidget;

namespace VNModel {
class VNPIDSensor;
} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

extern const QString PAIRING_SCREEN_NAME; // "Pairing Screen"

enum PairColumn_t {
    PAIR_SENSOR = 0,
    PAIR_HEATER,
    PAIR_FLOW,
    PAIR_CTRL_SAMPLES,
    PAIR_DISP_SAMPLES,
    PAIR_COLD_LIMIT,
    PAIR_HOT_LIMIT,
    PAIR_HOT_ACTION,
    PAIR_CUTOFF,
    PAIR_COLUMNS
};

// One cell of the table: shows and writes its column's value of the row's
// sensor.
class VNPairWidgetAdapter : public QTableWidgetItem
{
public:
    explicit VNPairWidgetAdapter(VNModel::VNPIDSensor* sensor);
    ~VNPairWidgetAdapter() override;

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    void setText(const QString& text);

    VNModel::VNPIDSensor* sensor() const;
    // Why the last write was refused (empty when it was taken).
    QString lastError() const { return m_error; }

    // "Cut This Htr" for "HOFF", "Cut All Htrs" for "AOFF", else the text.
    static QString hotActionText(const QString& stored);

private:
    QString writeColumn(int column, const QString& text);

    QPointer<VNModel::VNAbstractDevice> m_sensor;
    QString m_error;
};

struct Ui_VNPairingScreen {
    QLabel* labelTitle = nullptr;
    QPushButton* btnHome = nullptr;
    QTableWidget* tableWidget = nullptr;
    void setupUi(QWidget* screen);
};

class VNPairingScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNPairingScreen(ScreenSelector* selector);
    ~VNPairingScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void refreshDataModel() override;
    void loadSensorPair(VNModel::VNPIDSensor* sensor);
    void clearTable();

    // ---- What tests reach ----
    const Ui_VNPairingScreen& form() const { return ui; }
    VNLineEditWidget* cellEditor() const { return m_editor; }
    VNComboBoxWidget* valuePicker() const { return m_picker; }
    // The choices the picker of a cell offers (empty for a keyboard column).
    QStringList choices(int row, int column) const;

private slots:
    void onBtnHomeScreenClicked() override;
    void onTableCellPressed(int row, int column);
    void updateCell(const QString& text);
    void onTablePressed();

private:
    VNModel::VNPIDSensor* sensorAt(int row) const;
    void openPicker(const QStringList& choices, const QString& current);
    void openNumeric(VNModel::VNAbstractDevice* owner, const QString& key);
    // Writes the device's file when its attributes differ from what the
    // screen was shown with.
    void saveIfChanged(VNModel::VNAbstractDevice* device);

    Ui_VNPairingScreen ui;
    VNLineEditWidget* m_editor;
    VNComboBoxWidget* m_picker;
    QList<QPointer<VNModel::VNAbstractDevice>> m_sensors;
    // The attributes of the rows' sensors and loops as last shown or saved.
    QHash<const void*, QString> m_shown;
};

} // namespace VNGui
