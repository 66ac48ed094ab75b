// The editor of a magnet group's ramp-rate limit table ("Ramp Rate"): rows
// of type, current range and rate limit, one added with "+", the selected
// one removed with "-", a cell changed by a tap (type from a pick list,
// numbers from the keyboard).
//
// The screen edits a copy of the group's rows: the group keeps limiting its
// ramps by its own table until the user leaves. On leaving, a modified
// table whose rows all have To above From, finite bounds and a rate of 0 or
// more is written to the group's limit file and then replaces the group's
// table at once; otherwise the first bad row is named and the group's table
// and file stay as they were. A table that could not be written stays
// modified. Outside engineering mode the table is covered and no edit goes
// through.
#pragma once

#include "VNKeyboardWidgetInvoker.h"
#include "VNPanelScreen.h"
#include "VNRampRateItem.h"

#include <QDir>
#include <QPointer>

#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;

namespace VNModel {
class VNMagnetGroup;
class VNRampRateItemAdapter;
} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;

extern const QString RAMPRATE_INPUT_MASK;          // "000.0000;_"
extern const QString RR_LIMITS_TYPE_COMBO_TITLE;   // "Ramp Rate Limits Type"
// The types the pick list offers: "LRMZ", "LRMF", "MRFa", "MRSl".
const QStringList& LIMITS_TYPES_LIST();

struct Ui_VNGenericRampRateScreen {
    QLabel* labelScreenTitle;
    QLabel* labelTable;
    QTableWidget* tableWidget;
    QPushButton* btnRemove;
    QPushButton* btnHome;
    QPushButton* btnSave;
    QPushButton* btnLoad;
    QPushButton* btnAdd;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNRampRateScreen : public VNAbstractScreen, public VNKeyboardWidgetInvoker
{
    Q_OBJECT

public:
    explicit VNRampRateScreen(ScreenSelector* selector);

    void setMagnetGroup(VNModel::VNMagnetGroup* group);
    VNModel::VNMagnetGroup* magnetGroup() const { return m_group.data(); }
    void lockScreen(bool lock);
    bool isModified() const { return m_modified; }
    int selectedRow() const { return m_selectedRow; }
    // The shade over the locked table, and the note that says why, in the
    // free place of the bottom row (over no value of the table).
    QLabel* engModeCover() const { return m_cover; }
    QLabel* engModeNote() const { return m_note; }
    VNComboBoxWidget* typePicker() const { return m_typePicker; }
    // The rows as the screen holds them.
    QList<VNModel::VNRampRateItem> rows() const;
    // The limit file's name: the group's "ramp_rate_file", else
    // "<axis name>_rrlimits.cfg".
    QString fileName() const;

    // The keyboard's result goes to the current cell.
    QString getCurrentValue() override;
    void setCurrentValue(const QString& value) override;
    void setCurrentValue(double value, int decimals) override;
    void setCurrentValue(int value) override;

    Ui_VNGenericRampRateScreen ui;

public slots:
    void onBtnHomeScreenClicked() override;
    void onBtnAddClicked();
    void onBtnRemoveClicked();
    void onRowSelected(int section);
    void onTableCellPressed(int row, int column);
    void updateCell(const QString& text);
    void onTablePressed();
    void onBtnSaveClicked() {}
    void onBtnLoadClicked() {}

private slots:
    void engModeChanged();

private:
    void displayModel();
    void clearTable();
    void makeNewRow();
    bool verifyRow(int row, bool tell = true);
    // The first row that may not be stored, or -1; why in *why.
    int firstBadRow(QString* why) const;
    // Writes the rows and gives them to the group; false when refused.
    bool save();
    VNModel::VNRampRateItemAdapter* adapterAt(int row) const;
    void placeRow(int row, std::shared_ptr<VNModel::VNRampRateItem> record);

    QPointer<VNModel::VNMagnetGroup> m_group;
    int m_selectedRow = -1;
    bool m_modified = false;
    VNComboBoxWidget* m_typePicker;
    QLabel* m_cover;
    QLabel* m_note = nullptr;
};

} // namespace VNGui
