/*
 * Shows the driver's cached registers in a table and, on the desktop build, writes typed values
 * back into that cache. The driver's ready signal runs refreshRegisters, which grows the grid to
 * fit the board addresses, copies one record per column and has fillRows turn registers into
 * hexadecimal text. A pressed cell opens a keyboard whose text goes to updateCell, which works the
 * other way, from table row to register. Both directions rest on the name and size lists, with the
 * holding rows on top and the input rows below them.
 */
#include "VNModbusScreen.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNGlobals.h"
#include "VNMagnetGroup.h"
#include "VNModBusDriver.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace VNGui {

const QString MODBUS_CFG_SCREEN_NAME = QStringLiteral("Modbus Status");

// Entry i names a row and holdingSizes[i] gives its width in registers, so the two lists must keep
// the same length and order. A const object at namespace scope has internal linkage by default;
// the extern declarations in the header are what let other code link to these lists.
const QStringList holdingNames = {
    QStringLiteral("Address"),   QStringLiteral("Tgt Curr"), QStringLiteral("Tgt Volt"),  QStringLiteral("Volt Lim"),
    QStringLiteral("Volt Damp"), QStringLiteral("SW Curr"),  QStringLiteral("SW State"),  QStringLiteral("Cal Time"),
    QStringLiteral("Cal Ser"),   QStringLiteral("Cal Start"), QStringLiteral("Crowbar"),  QStringLiteral("Ramp Rate"),
    QStringLiteral("Mode"),      QStringLiteral("Trans"),    QStringLiteral("Polar"),     QStringLiteral("Curr Lim"),
    QStringLiteral("Lead Rate"), QStringLiteral("Catch Ena."), QStringLiteral("Spare")};
// The 19 sizes add up to 26 registers. A row starts at the sum of the sizes before it: Volt Lim,
// row 3, starts at 1 + 2 + 2 = 5, counted from 0. Changing one size shifts the rows after it.
const QList<int> holdingSizes = {1, 2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 2, 1, 1, 1, 2, 2, 1, 1};
const QStringList inputNames = {
    QStringLiteral("Version"),   QStringLiteral("Revision"),  QStringLiteral("Ser Num"), QStringLiteral("Unit"),
    QStringLiteral("Current"),   QStringLiteral("Volt"),      QStringLiteral("SW Curr"), QStringLiteral("SW volt"),
    QStringLiteral("PWM Volt"),  QStringLiteral("Rundown"),   QStringLiteral("Sense Res"), QStringLiteral("Sense Amp"),
    QStringLiteral("PWR1"),      QStringLiteral("PWR2"),      QStringLiteral("Mode"),    QStringLiteral("Status"),
    QStringLiteral("Voltage"),   QStringLiteral("Tgt Curr"),  QStringLiteral("Ramp Rate")};
// 19 rows over 27 registers. They follow the 19 holding rows, so input row 0 is table row 19.
const QList<int> inputSizes = {2, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};

namespace {

// The parent owns the button. With Qt::NoFocus a press leaves the keyboard focus where it was.
QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, const QFont& font)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setFont(font);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// May be null, so callers test the result before using it.
VNModel::VNModBusDriver* driver()
{
    return VNModel::VNModBusDriver::m_instance;
}

// Fills one kind of rows of a column from registers[0..count).
void fillRows(QTableWidget* t, int firstRow, int column, const QList<int>& sizes, const quint16* registers, int count)
{
    // index counts registers and i counts rows; they drift apart after the first two-register row.
    // When count runs out the loop ends, and the remaining rows keep their earlier text.
    int index = 0;
    for (int i = 0; i < sizes.size() && index < count; ++i) {
        // In a two-register row the first register is the high half: 0x0001 and 0x86a0 make
        // 0x186a0, shown as 186a0. If count ends between the halves, the low half is taken as 0.
        quint32 value = registers[index];
        if (sizes[i] == 2)
            value = (value << 16) | (index + 1 < count ? registers[index + 1] : 0u);
        const QString text = QString::number(value, 16);
        QTableWidgetItem* cell = t->item(firstRow + i, column);
        // Equal text is not set again, which spares the table a change notice and a repaint in
        // each poll cycle.
        if (cell && cell->text() != text)
            cell->setText(text);
        index += sizes[i];
    }
}

} // namespace

void Ui_VNModbusScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNModbusScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    QFont normal = screen->font();
    normal.setPointSize(12);
    btnHome = makeButton(screen, "btnHome", QRect(50, 220, 85, 50), normal);
    labelTitle = new QLabel(screen);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setGeometry(5, 2, 281, 21);
    QFont underlined = normal;
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);
    btnEngConfig = makeButton(screen, "btnEngConfig", QRect(140, 220, 100, 50), normal);
    // Starts without rows or columns; refreshRegisters adds them from the name lists and the board
    // addresses.
    tableWidget = new QTableWidget(0, 0, screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(10, 29, 460, 181);
    tableWidget->setFont(normal);
    tableWidget->setFocusPolicy(Qt::NoFocus);
    // Values are changed through the keyboard and updateCell, so the table's own cell editor stays
    // off.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setTabKeyNavigation(false);
    tableWidget->setDropIndicatorShown(false);
    tableWidget->setDragDropOverwriteMode(false);
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setShowGrid(false);
    tableWidget->setGridStyle(Qt::NoPen);
    tableWidget->setCornerButtonEnabled(false);
    tableWidget->horizontalHeader()->setDefaultSectionSize(90);
    tableWidget->horizontalHeader()->setMinimumSectionSize(90);
    tableWidget->verticalHeader()->setDefaultSectionSize(35);
    tableWidget->verticalHeader()->setMinimumSectionSize(30);
    retranslateUi(screen);
}

void Ui_VNModbusScreen::retranslateUi(QWidget* screen)
{
    const char* context = "VNModbusScreen";
    screen->setWindowTitle(QCoreApplication::translate(context, "Form"));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    labelTitle->setText(QCoreApplication::translate(context, "Modbus State"));
    btnEngConfig->setText(QCoreApplication::translate(context, "Eng Config"));
}

VNModbusScreen::VNModbusScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, MODBUS_CFG_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    // The screen follows the driver that runs; showing it opens no line.
    if (VNModel::VNModBusDriver* d = driver())
        connect(d, &VNModel::VNModBusDriver::ready, this, &VNModbusScreen::refreshRegisters);
    connect(ui.btnHome, &QPushButton::released, this, &VNModbusScreen::onBtnHomeScreenClicked);
    connect(ui.btnEngConfig, &QPushButton::released, this, &VNModbusScreen::onBtnEngConfigClicked);
    connect(ui.tableWidget, &QTableWidget::cellPressed, this, &VNModbusScreen::onTableCellPressed);
    markKestrixStyle(this);
    installEventFilter(this);
    ui.tableWidget->installEventFilter(this);
}

// Only grows the grid: rows once, to the 38 named ones, and columns whenever a higher board
// address turns up. Without a driver the table stays as it is.
void VNModbusScreen::refreshRegisters()
{
    VNModel::VNModBusDriver* d = driver();
    if (!d)
        return;
    QTableWidget* t = ui.tableWidget;
    const int rows = int(holdingNames.size() + inputNames.size());
    while (t->rowCount() < rows) {
        const int row = t->rowCount();
        t->insertRow(row);
        // On the first call there are no columns yet, so this adds nothing and the column loop
        // below creates the cells.
        for (int column = 0; column < t->columnCount(); ++column)
            t->setItem(row, column, new QTableWidgetItem);
        t->setVerticalHeaderItem(row, new QTableWidgetItem(row < holdingNames.size()
                                                               ? holdingNames[row]
                                                               : inputNames[row - holdingNames.size()]));
    }
    // The highest address sets the number of columns, not the number of boards, because column c
    // stands for address c + 1. Addresses 1 and 3 give three columns, the middle one for address
    // 2.
    int boards = 0;
    for (int address : d->boardAddresses())
        boards = std::max(boards, address);
    while (t->columnCount() < boards) {
        const int column = t->columnCount();
        t->insertColumn(column);
        // insertColumn leaves header and cells without items, and fillRows skips a cell that has
        // none, so they are created here.
        t->setHorizontalHeaderItem(column, new QTableWidgetItem);
        for (int row = 0; row < t->rowCount(); ++row)
            t->setItem(row, column, new QTableWidgetItem);
    }
    for (int column = 0; column < t->columnCount(); ++column) {
        VNModel::VNModBusDriver::modbus_boardData_s board;
        QTableWidgetItem* header = t->horizontalHeaderItem(column);
        // With no record for this address the header goes blank, while the cells keep the text
        // they had.
        if (!d->copyBoardData(column + 1, &board)) {
            if (header)
                header->setText(QString());
            continue;
        }
        // Clamped to the array sizes so that fillRows stays inside the arrays whatever the record
        // says. The header shows the counts unclamped.
        const int h = qBound(0, board.holdingRead, MPS_HOLDING_REG_COUNT);
        const int i = qBound(0, board.inputRead, MPS_INPUT_REG_COUNT);
        if (header)
            header->setText(QStringLiteral("%1:%2").arg(board.holdingRead).arg(board.inputRead));
        fillRows(t, 0, column, holdingSizes, board.holdingRegisters, h);
        fillRows(t, int(holdingNames.size()), column, inputSizes, board.inputRegisters, i);
    }
}

void VNModbusScreen::onTableCellPressed(int row, int column)
{
    // updateCell takes the cell from the table's current cell, which the press has already set.
    Q_UNUSED(row);
    Q_UNUSED(column);
    if (!isPcVersion)
        return;
    VNKeyboardWidget* k = VNKeyboardWidget::getHexadecimalKeyboard(this, nullptr, QString());
    // If the same keyboard object comes back on a later press, Qt::UniqueConnection keeps
    // updateCell from being connected twice and run twice per change.
    connect(k, &VNKeyboardWidget::textChanged, this, &VNModbusScreen::updateCell, Qt::UniqueConnection);
    k->setVisible(true);
}

// Finds the registers behind the current cell and overwrites them. The cell's text is not touched
// here; it follows when refreshRegisters next copies the record.
void VNModbusScreen::updateCell(const QString& text)
{
    VNModel::VNModBusDriver* d = driver();
    QTableWidget* t = ui.tableWidget;
    if (!d || t->currentColumn() < 0)
        return;
    // Text that is not hexadecimal, or does not fit in 32 bits, counts as 0.
    bool ok = false;
    quint32 value = text.trimmed().toUInt(&ok, 16);
    if (!ok)
        value = 0;
    // Table rows count through both lists: row 20 is past the 19 holding rows and becomes input
    // row 1.
    int row = t->currentRow();
    const bool holding = row < holdingNames.size();
    const QList<int>& sizes = holding ? holdingSizes : inputSizes;
    if (!holding)
        row -= int(holdingNames.size());
    if (row < 0 || row >= sizes.size())
        return;
    // For Volt Lim, row 3, this gives 1 + 1 + 2 + 2 = 6, hence registers[5] below.
    int first = 1;  // numbered from 1
    for (int i = 0; i < row; ++i)
        first += sizes[i];
    // The cached registers only: the next poll reads the board again.
    VNModel::VNModBusDriver::modbus_boardData_s* board = d->getBoardData(t->currentColumn() + 1);
    if (!board)
        return;
    quint16* registers = holding ? board->holdingRegisters : board->inputRegisters;
    const int count = holding ? MPS_HOLDING_REG_COUNT : MPS_INPUT_REG_COUNT;
    // The high half goes first, matching fillRows: typing 12345 stores 0x0001 and then 0x2345. A
    // one-register row keeps the low 16 bits only, so the same text stores 0x2345.
    if (sizes[row] == 2 && first < count) {
        registers[first - 1] = quint16(value >> 16);
        registers[first] = quint16(value & 0xffff);
    } else if (first <= count) {
        registers[first - 1] = quint16(value & 0xffff);
    }
}

void VNModbusScreen::onBtnHomeScreenClicked()
{
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNModbusScreen::onBtnEngConfigClicked()
{
    // Back to the engineering page of the unit's main axis.
    VNModel::VNAbstractUnit* u = unit();
    // Without a selector or a unit the press does nothing.
    if (m_selector && u)
        m_selector->displayEngConfigScreen(u->getMagnetChannel(VNModel::AXIS_Z));
}

} // namespace VNGui
