// The configuration of the shims ("Shim Config Screen"): one row per shim
// switch controller with its group, its position in the group, nickname,
// persistent current (shown only), set point, rate limit, nudge step,
// coupling and switch-heater current and times. Edits change the records
// only; Apply (or OK to the question on leaving) writes what changed to the
// controllers and has the shim supply rebuild its records. Reset gives
// every shim its own group and the default values.
//
// Editable only in engineering mode while no shim sequence or dump runs.
#pragma once

#include "VNPanelScreen.h"
#include "VNSwitchConfig.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QTableWidget;

namespace VNModel {
class VNShimPsuGroup;
class VNValue;
} // namespace VNModel

namespace VNGui {

class VNComboBoxWidget;
class VNLineEditWidget;

extern const char* const SHIM_CONFIG_SCREEN_NAME;   // "Shim Config Screen"
extern const char* const SHIM_CONFIG_SCREEN_TITLE;  // "Shims Configuration"

struct Ui_VNShimConfigScreen {
    QLabel* labelTitle;
    QTableWidget* tableWidget;
    QPushButton* btnHome;
    QPushButton* btnBack;
    QPushButton* btnApply;
    QPushButton* btnReset;
    QPushButton* btnNext;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNShimConfigScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNShimConfigScreen(ScreenSelector* selector);

    void setShimPsuGroup(VNModel::VNShimPsuGroup* group);
    void refreshDataModel() override;

    bool isSaved() const { return m_saved; }
    bool isReadOnly() const { return m_readOnly; }
    const VNShimConfigSet& configuration() const { return m_set; }
    VNLineEditWidget* cellEditor() const { return m_cellEditor; }
    VNComboBoxWidget* valuePicker() const { return m_picker; }

    Ui_VNShimConfigScreen ui;

signals:
    void RebuildShimConfig();

public slots:
    void onBtnHomeScreenClicked() override;
    void onBtnBackClicked();
    void onBtnApplyClicked();
    void onBtnResetClicked();
    void onBtnNextClicked();
    void onTableCellPressed(int row, int column);
    void updateCell(QString text);
    void onTablePressed();

private:
    void setSaved(bool saved);
    void loadShimConfiguration();
    void saveShimConfiguration();
    void checkUnsavedChangesAndPrompt();
    void populateShimTable();
    void populateShimRow(int row, int shimId);
    void populateShimCell(int row, int column, const QString& text);
    void populateVerticalHeader(int row, const QString& text);
    void clearShimTable();
    void setupAndInvokeKeyboardHandler(VNModel::VNValue* value);
    void pick(const QStringList& entries, const QString& current);

    QPointer<VNModel::VNShimPsuGroup> m_group;
    QPointer<VNModel::VNShimPsuGroup> m_connectedGroup;
    bool m_saved = true;
    bool m_readOnly = true;
    VNShimConfigSet m_set;
    VNLineEditWidget* m_cellEditor;
    VNComboBoxWidget* m_picker;
};

} // namespace VNGui
