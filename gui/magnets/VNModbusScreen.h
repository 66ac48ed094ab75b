// The Modbus status screen ("Modbus Status"): the holding and input
// registers the driver last read from each power-supply board, in
// hexadecimal, one column per board address, refreshed after every poll
// cycle. Each refresh works on a copy of a board's record taken under the
// driver's lock. The instrument only shows them; the desktop build lets a
// tapped cell's cached value be overwritten.
#pragma once

#include "VNPanelScreen.h"

#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

namespace VNGui {

extern const QString MODBUS_CFG_SCREEN_NAME;  // "Modbus Status"

// The named rows of the registers and how many 16-bit registers each holds.
extern const QStringList holdingNames;
extern const QList<int> holdingSizes;
extern const QStringList inputNames;
extern const QList<int> inputSizes;

struct Ui_VNModbusScreen {
    QPushButton* btnHome;
    QLabel* labelTitle;
    QPushButton* btnEngConfig;
    QTableWidget* tableWidget;

    void setupUi(QWidget* screen);
    void retranslateUi(QWidget* screen);
};

class VNModbusScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNModbusScreen(ScreenSelector* selector);

    Ui_VNModbusScreen ui;

public slots:
    // The driver finished a poll cycle.
    void refreshRegisters();
    void onTableCellPressed(int row, int column);
    void updateCell(const QString& text);
    void onBtnHomeScreenClicked() override;
    void onBtnEngConfigClicked();
};

} // namespace VNGui
