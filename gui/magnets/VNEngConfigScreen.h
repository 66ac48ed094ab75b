// The engineering page of one magnet group ("Eng Config"): the grid of the
// power-supply boards that drive it, in the group's arrangement (a row for
// parallel, a column for series, rows and columns for a matrix) with one
// free place to add a board; the boards' calibration, the Modbus status
// screen, and "<" / ">" through the X, Y and Z groups.
//
// Placing and removing boards needs engineering mode (the cover takes the
// taps otherwise) and goes through the group's lock; a board that drives
// another group is refused, naming that group.
#pragma once

#include "VNPanelScreen.h"

#include <QPointer>
#include <QTableWidgetItem>

class QLabel;
class QPushButton;
class QTableWidget;

namespace VNModel {
class VNMagnetGroup;
}

namespace VNGui {

class VNComboBoxWidget;

// One place of the grid: the board of its group at its row and column.
class VNPsuGroupTableWidgetAdapter : public QTableWidgetItem
{
public:
    explicit VNPsuGroupTableWidgetAdapter(VNModel::VNMagnetGroup* group);
    ~VNPsuGroupTableWidgetAdapter() override;

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    VNModel::VNMagnetGroup* group() const { return m_group.data(); }

private:
    QPointer<VNModel::VNMagnetGroup> m_group;
};

// Why a board may not be placed in the group (empty when it may).
QString boardRefusal(VNModel::VNMagnetGroup* group, const QString& uid);

struct Ui_VNGenericEngConfigScreen {
    QLabel* labelScreenTitle;
    QTableWidget* tableWidget;
    QPushButton* btnPrev;
    QPushButton* btnHome;
    QPushButton* btnBack;
    QPushButton* btnMonitor;
    QPushButton* btnCalibrate;
    QPushButton* btnNext;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNEngConfigScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNEngConfigScreen(ScreenSelector* selector);

    void setMagnetGroup(VNModel::VNMagnetGroup* group);
    VNModel::VNMagnetGroup* magnetGroup() const { return m_group.data(); }
    void lockScreen(bool lock);
    void refreshDataModel() override;
    void saveConfiguration();
    void loadMagnetGroup(VNModel::VNMagnetGroup* group);
    void clearTable();
    QLabel* engModeCover() const { return m_cover; }
    VNComboBoxWidget* psuPicker() const { return m_psuPicker; }

    Ui_VNGenericEngConfigScreen ui;

public slots:
    void onBtnHomeScreenClicked() override;
    void onBtnBackClicked();
    void onBtnMonitorClicked();
    void onBtnCalibrateClicked();
    void onBtnPrevClicked();
    void onBtnNextClicked();
    void onTableCellPressed(int row, int column);
    void updateCell(const QString& text);
    void onTablePressed();

private:
    void stepTo(int axis);

    QPointer<VNModel::VNMagnetGroup> m_group;
    QLabel* m_cover;
    VNComboBoxWidget* m_psuPicker;
    bool m_shimUnit = false;
    // Boards were placed or taken out since the group was last saved.
    bool m_edited = false;
};

} // namespace VNGui
