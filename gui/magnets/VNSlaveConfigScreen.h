// Master/slave configuration ("Slave Config"): the magnet type of the unit
// and, one row per axis group, the group attributes that set up its
// supplies, switch heater, safety sensor and limits. Edits need engineering
// mode, checked at each edit; showing the screen and pressing a cell write
// nothing. A number outside an attribute's range is written as the nearer
// bound. The groups' files are written after an edit, on Home or Eng Config,
// and after the user picks a magnet type.
#pragma once

#include "VNKeyboardWidgetInvoker.h"
#include "VNPanelScreen.h"

#include <QPointer>
#include <QTableWidgetItem>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace VNModel {
class VNMagnetGroup;
}

namespace VNGui {

class VNComboBoxWidget;

extern const QString SLAVE_CFG_SCREEN_NAME;     // "Slave Config"
extern const QString MAGNET_TYPE_COMBO_TITLE;   // "Magnet Type"
extern const QString AUXILIARY_COMBO_TITLE;     // "Select Value"

// One cell of the table: the attribute of its row's group that its column
// names.
class VNPsuTableWidgetAdapter : public QTableWidgetItem
{
public:
    explicit VNPsuTableWidgetAdapter(VNModel::VNMagnetGroup* group);
    ~VNPsuTableWidgetAdapter() override;

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    VNModel::VNMagnetGroup* group() const { return m_group.data(); }

private:
    QPointer<VNModel::VNMagnetGroup> m_group;
};

// The attribute a column of the table shows (empty outside the table).
QString slaveColumnAttribute(int column);

struct Ui_VNSlaveConfigScreen {
    QLabel* labelTitle;
    QLabel* labelSlavesDetected;
    QLabel* labelNumSlaves;
    QLabel* label1;
    QFrame* frameMagnetType;
    QHBoxLayout* hLayoutType;
    QTableWidget* tableWidget;
    QPushButton* btnRemove;
    QPushButton* btnHome;
    QPushButton* btnEngConfig;
    QPushButton* btnSave;
    QPushButton* btnLoad;
    QPushButton* btnAdd;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNSlaveConfigScreen : public VNAbstractScreen, public VNKeyboardWidgetInvoker
{
    Q_OBJECT

public:
    explicit VNSlaveConfigScreen(ScreenSelector* selector);

    // Shows the rows of a magnet type without changing anything.
    void showMagnetType(const QString& type);
    void initializeComboBoxes();
    void lockScreen(bool lock);
    void loadMagnetGroup(int row, VNModel::VNMagnetGroup* group);
    void saveMagnetGroups();
    void clearTable();
    VNComboBoxWidget* magnetTypePicker() const { return m_typePicker; }
    VNComboBoxWidget* valuePicker() const { return m_valuePicker; }

    // The keyboard's number for the pressed cell.
    QString getCurrentValue() override;
    void setCurrentValue(const QString& value) override;
    void setCurrentValue(double value, int decimals) override;
    void setCurrentValue(int value) override;

    Ui_VNSlaveConfigScreen ui;

public slots:
    // The user's pick: the groups take the type, the unit's home follows.
    void magnetTypeChanged(const QString& type);
    void onBtnHomeScreenClicked() override;
    void onBtnEngConfigScreenClicked();
    void onBtnSaveClicked() {}
    void onBtnLoadClicked() {}
    void onTableCellPressed(int row, int column);
    void updateCell(const QString& text);
    void onTablePressed();

private:
    void typePicked(int index);
    VNPsuTableWidgetAdapter* pressedAdapter() const;

    QPointer<VNModel::VNMagnetGroup> m_z, m_y, m_x, m_s;
    VNComboBoxWidget* m_typePicker;
    VNComboBoxWidget* m_valuePicker;
    bool m_shimUnit = false;
    int m_decimals = 0;
    // An attribute was changed here since the groups were last saved.
    bool m_edited = false;
};

} // namespace VNGui
