// The screen "Input/Output Details": one device of the auxiliary I/O card,
// a digital I/O controller or a stepper valve. Four tabs: the names and
// types of the four inputs, the same for the four outputs, the stepper
// settings with the device's nickname, and the rotator settings. The
// valve's insert type (its auxiliary mode) decides which stepper and
// rotator controls are usable.
//
// Pin cells ask for engineering mode at the press and only open their
// editor; the name or type entered is written at once, and a name the
// device refuses is reported with its reason. The bound fields write their
// values themselves. The device's file is written on leaving when its
// attributes changed.
#pragma once

#include "VNAbstractDevice.h"
#include "VNIOController.h"
#include "VNPanelScreen.h"

#include <QPointer>
#include <QStringList>
#include <QTableWidgetItem>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace VNModel {

// The auxiliary mode: the number of a valve's "type".
enum VNAuxMode { AUX_NONE = 0, AUX_VTI = 1, AUX_SIPHON = 2, AUX_ROTATOR = 3, AUX_MONITORED_VTI = 4 };

} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

// A cell of the pin tables: column 0 the pin's nickname, column 1 its type,
// read from and written to the controller (the row is the pin).
class VNIOTableWidgetAdapter : public QTableWidgetItem
{
public:
    VNIOTableWidgetAdapter(VNModel::VNIOController* controller, VNModel::IOSignalType_t direction);
    ~VNIOTableWidgetAdapter() override;

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;

    void setController(VNModel::VNIOController* controller) { m_controller = controller; }
    VNModel::VNIOController* controller() const { return m_controller.data(); }
    VNModel::IOSignalType_t direction() const { return m_direction; }
    // Why the last write was refused (empty when it was taken).
    QString lastError() const { return m_error; }

private:
    QPointer<VNModel::VNIOController> m_controller;
    VNModel::IOSignalType_t m_direction;
    QString m_error;
};

struct Ui_VNIODetailsScreen {
    QLabel* labelTitle = nullptr;
    QPushButton* btnHome = nullptr;
    QPushButton* btnSynch = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tabInputs = nullptr;
    QWidget* tabOutputs = nullptr;
    QWidget* tabStepper = nullptr;
    QWidget* tabRotator = nullptr;
    QTableWidget* tableInputs = nullptr;
    QTableWidget* tableOutputs = nullptr;
    QLabel* labelNickName = nullptr;
    QHBoxLayout* hNickNameLayout = nullptr;
    static constexpr int FIELDS = 10;
    QLabel* labels[FIELDS] = {};
    QHBoxLayout* layouts[FIELDS] = {};
    void setupUi(QWidget* screen);
};

class VNIODetailsScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    // The bound fields in order: type, gearing, speed, low and high limit
    // switch (Stepper); steps per unit, minimum and maximum angle, set point,
    // current value (Rotator).
    enum Field_t { TYPE, GEARING, SPEED, LOW_SWITCH, HIGH_SWITCH, STEPS, MIN_ANGLE, MAX_ANGLE, SET_POINT, CURRENT };

    static const QStringList ms_pinFormatNames; // "Switch", "Normally Open", "Normally Closed", "Boolean"

    explicit VNIODetailsScreen(ScreenSelector* selector);
    ~VNIODetailsScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void setController(VNModel::VNAbstractDevice* controller);
    void refreshDataModel() override;
    void adjustControls(int mode);

    // ---- What tests reach ----
    const Ui_VNIODetailsScreen& form() const { return ui; }
    VNLineEditWidget* field(Field_t f) const { return m_fields.value(f); }
    VNLineEditWidget* nicknameField() const { return m_nickname; }
    VNLineEditWidget* cellEditor() const { return m_cellEditor; }
    VNComboBoxWidget* pinTypePicker() const { return m_pinType; }
    QTableWidget* currentTable() const { return m_currentTable; }
    int auxMode() const { return m_auxMode; }

public slots:
    void onBtnHomeScreenClicked() override;

private slots:
    void onTabChanged(int index);
    void nickNameClicked();
    void nickNameChanged(const QString& text);
    void onTableCellPressed(int row, int column);
    void updateCell(const QString& text);
    void onTablePressed();
    void onSynchChecked(bool checked);
    void onAuxModeChanged(int value);

private:
    VNModel::VNIOController* controller() const;
    void disconnectMode();

    Ui_VNIODetailsScreen ui;
    QPointer<VNModel::VNAbstractDevice> m_controller;
    QPointer<VNModel::VNValue> m_typeValue;
    int m_auxMode = -1;
    QTableWidget* m_currentTable = nullptr;
    VNLineEditWidget* m_cellEditor;
    VNComboBoxWidget* m_pinType;
    VNLineEditWidget* m_nickname;
    QList<VNLineEditWidget*> m_fields;
    QString m_shownAttributes;
};

} // namespace VNGui
