// The screen "Brisel": the parameters of the helium-3 sorption insert on six
// tabs (stability, temperature, maximums, two of condensing, gas), each a
// field bound to one attribute of the unit's insert device, and the toggle
// between manual and automatic condensing. The device's file is written when
// the screen is left (Home, Control or the inactivity time).
//
// Showing the screen writes nothing: the toggle is set with its signal
// blocked; only a tap on it writes "condense_mode".
#pragma once

#include "VNAbstractSignal.h"
#include "VNHelium3Units.h"
#include "VNPanelScreen.h"

#include <QList>
#include <QPointer>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QTabWidget;

namespace VNGui {

class VNLineEditWidget;


struct Ui_VNBriselCfgScreen {
    QPushButton* btnHome = nullptr;
    QLabel* labelTitle = nullptr;
    QPushButton* btnControl = nullptr;
    QPushButton* btnAutoCondense = nullptr;
    QPushButton* btnOptimize = nullptr;
    QTabWidget* tabWidgetBrisel = nullptr;
    // One per parameter row, in the order of the tabs.
    QList<QLabel*> captions;
    QList<QHBoxLayout*> layouts;
    void setupUi(QWidget* screen);
};

class VNBriselCfgScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNBriselCfgScreen(ScreenSelector* selector);
    ~VNBriselCfgScreen() override;
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }

    void updateFields() override;

    // ---- What tests reach ----
    const Ui_VNBriselCfgScreen& form() const { return ui; }
    VNModel::VNBrisel* insert() const { return m_insert.data(); }
    // The field bound to an attribute of the insert (null for none).
    VNLineEditWidget* field(const QString& attribute) const;

public slots:
    void optimizeBriselControl();

private slots:
    void onBtnHomeScreenClicked() override;
    void onBtnControlScreenClicked();
    void onAutoCondenseChecked(bool checked);

private:
    void updateModel();
    VNLineEditWidget* createLineEdit();

    Ui_VNBriselCfgScreen ui;
    QPointer<VNModel::VNBrisel> m_insert;
    // Attribute and field, in the order the fields are made.
    QList<QPair<QString, VNLineEditWidget*>> m_fields;
    // The parameters as last shown or saved.
    QString m_shownState;
};

} // namespace VNGui
