/*
 * Shows the supply boards of one magnet group as a grid, where an operator can place boards,
 * calibrate them and page to the next group. setMagnetGroup binds the group, and loadMagnetGroup
 * builds cells that keep no text but ask the group for the board at their place. A tap runs the
 * picker; updateCell then refuses a board held by another axis, or writes the choice through the
 * cell and rebuilds the grid. Placements reach the group at once, while m_edited marks that
 * saveGroup is still due: Home, Back and the arrows see to it before they leave.
 */
#include "VNEngConfigScreen.h"

#include "MutexTryLocker.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNDebug.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNModbusScreen.h"
#include "VNScreenManager.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace VNGui {

namespace {

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, bool focus)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    // The width picks the size: the arrows are 40 wide and get 20 points, the word buttons of 85
    // to 99 get 14.
    QFont f = b->font();
    // The arrows large; the words so that "Calibrate" fits 90 pixels.
    f.setPointSize(geometry.width() < 60 ? 20 : 14);
    b->setFont(f);
    if (!focus)
        b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// No group, or an axis beyond the list of names, gives an empty name.
QString axisName(VNModel::VNMagnetGroup* group)
{
    return group ? VNModel::VNMagnetGroup::getAxisNames().value(int(group->getAxis())) : QString();
}

} // namespace

// Goes by the axis name the board itself keeps in MAGNET_PSU_AXIS, not by a search through the
// groups. An empty result means no objection, which also covers a missing group and a uid that is
// not a magnet supply of this unit.
QString boardRefusal(VNModel::VNMagnetGroup* group, const QString& uid)
{
    if (!group)
        return QString();
    auto* psu = qobject_cast<VNModel::VNMagnetPowerSupply*>(
        VNModel::VNAbstractDevice::getDevice(group->getUnit(), uid));
    if (!psu)
        return QString();
    const QString axis = psu->getAttributes()->value(MAGNET_PSU_AXIS, G_NONE).trimmed();
    if (axis.isEmpty() || axis == G_NONE || axis == axisName(group))
        return QString();
    return QStringLiteral("%1 drives the %2. Take it out there first.").arg(uid, axis);
}

// ---- Cell ----------------------------------------------------------------------------------

VNPsuGroupTableWidgetAdapter::VNPsuGroupTableWidgetAdapter(VNModel::VNMagnetGroup* group)
    : QTableWidgetItem(0), m_group(group)
{
}

VNPsuGroupTableWidgetAdapter::~VNPsuGroupTableWidgetAdapter() = default;

QVariant VNPsuGroupTableWidgetAdapter::data(int role) const
{
    // The text is asked of the group whenever the table wants it, so a cell shows a change in the
    // group without being rebuilt. A place without a board gives an empty text.
    if (role != Qt::DisplayRole)
        return QTableWidgetItem::data(role);
    VNModel::VNMagnetPowerSupply* psu = m_group ? m_group->getPsu(row(), column()) : nullptr;
    return psu ? psu->getUID(false) : QString();
}

void VNPsuGroupTableWidgetAdapter::setData(int role, const QVariant& value)
{
    // Other roles are dropped, not stored in the item.
    if (role != Qt::DisplayRole || !m_group)
        return;
    {
        // The unit's pass walks the same lists: the move holds the group.
        MutexTryLocker lock(m_group->getMutex(), m_group.data());
        // The old board leaves first, so that the place is free when the new one is put there.
        m_group->removePSU(m_group->getPsu(row(), column()));
        m_group->setPsu(value.toString(), row(), column());
    }
    // The lock has ended by here; the repaint fetches the new uid through data().
    if (QTableWidget* table = tableWidget())
        table->viewport()->update();
}

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNGenericEngConfigScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNGenericEngConfigScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    labelScreenTitle = new QLabel(screen);
    labelScreenTitle->setObjectName(QStringLiteral("labelScreenTitle"));
    // Room for the axis after the title ("Engineering Configuration (Z axis)").
    labelScreenTitle->setGeometry(5, 0, 470, 25);
    labelScreenTitle->setIndent(0);
    QFont title = labelScreenTitle->font();
    title.setPointSize(16);
    title.setUnderline(true);
    labelScreenTitle->setFont(title);
    // A single cell until loadMagnetGroup sizes the table from the group.
    tableWidget = new QTableWidget(1, 1, screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(10, 30, 461, 181);
    // Boards change through the picker. Typing into a cell would reach setData directly and pass
    // by the refusal in updateCell.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // This removes the highlight, but a cell can still be made current, which onTableCellPressed
    // and updateCell rely on.
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setFocusPolicy(Qt::NoFocus);
    btnPrev = makeButton(screen, "btnPrev", QRect(5, 220, 40, 50), true);
    // "Calibrate" takes the room its word needs from Home and Back.
    btnHome = makeButton(screen, "btnHome", QRect(51, 220, 85, 50), false);
    btnBack = makeButton(screen, "btnBack", QRect(141, 220, 85, 50), true);
    btnMonitor = makeButton(screen, "btnMonitor", QRect(231, 220, 95, 50), false);
    btnCalibrate = makeButton(screen, "btnCalibrate", QRect(331, 220, 99, 50), true);
    btnNext = makeButton(screen, "btnNext", QRect(435, 220, 40, 50), true);
    retranslateUi(screen);
}

void Ui_VNGenericEngConfigScreen::retranslateUi(QWidget* screen)
{
    // Translations are looked up under this context, so another string here would miss those filed
    // under it.
    const char* context = "VNEngConfigScreen";
    screen->setWindowTitle(QCoreApplication::translate(context, "Form"));
    labelScreenTitle->setText(QCoreApplication::translate(context, "Engineering Configuration"));
    btnPrev->setText(QCoreApplication::translate(context, "<"));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    btnBack->setText(QCoreApplication::translate(context, "Back"));
    btnMonitor->setText(QCoreApplication::translate(context, "Monitor"));
    btnCalibrate->setText(QCoreApplication::translate(context, "Calibrate"));
    btnNext->setText(QCoreApplication::translate(context, ">"));
}

// ---- Screen --------------------------------------------------------------------------------

VNEngConfigScreen::VNEngConfigScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, ENG_CFG_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    ui.btnMonitor->hide();
    // Stands until setMagnetGroup puts the axis name here.
    ui.labelScreenTitle->setText(QStringLiteral("Engineering Configuration (Error)"));
    m_cover = new QLabel(engModeCoverText(), this);
    m_cover->setObjectName(QStringLiteral("EngModeTitle"));
    // Spans x 5 to 475 and y 25 to 215, so the grid at 10, 30 with 461 x 181 lies wholly under it,
    // while the buttons from y 220 stay within reach.
    m_cover->setGeometry(5, 25, 470, 190);
    m_cover->setAlignment(Qt::AlignCenter);
    m_cover->setStyleSheet(QStringLiteral("background: rgba(0,0,0,100);"));
    m_psuPicker = new VNComboBoxWidget(this, QStringLiteral("Select PSU"), COMBO_LIST);
    m_psuPicker->setObjectName(QStringLiteral("psuPicker"));
    m_psuPicker->hide();
    lockScreen(true);
    connect(ui.btnHome, &QPushButton::released, this, &VNEngConfigScreen::onBtnHomeScreenClicked);
    connect(ui.btnBack, &QPushButton::released, this, &VNEngConfigScreen::onBtnBackClicked);
    connect(ui.btnMonitor, &QPushButton::released, this, &VNEngConfigScreen::onBtnMonitorClicked);
    connect(ui.btnCalibrate, &QPushButton::released, this, &VNEngConfigScreen::onBtnCalibrateClicked);
    connect(ui.btnPrev, &QPushButton::released, this, &VNEngConfigScreen::onBtnPrevClicked);
    connect(ui.btnNext, &QPushButton::released, this, &VNEngConfigScreen::onBtnNextClicked);
    connect(ui.tableWidget, &QTableWidget::pressed, this, &VNEngConfigScreen::onTablePressed);
    connect(ui.tableWidget, &QTableWidget::cellPressed, this, &VNEngConfigScreen::onTableCellPressed);
    installEventFilter(this);
    markKestrixStyle(this);
}

// A shim unit has its Z group shown, whichever group was passed in. The edit mark belongs to the
// group bound before and is dropped on a change, so edits of the old group have to be saved before
// this call.
void VNEngConfigScreen::setMagnetGroup(VNModel::VNMagnetGroup* group)
{
    VNModel::VNAbstractUnit* u = unit();
    m_shimUnit = u && u->getAttribute(VNModel::GUI_CFG_MODE).contains(MODE_SHIM_PSU);
    if (m_shimUnit && u)
        group = u->getMagnetChannel(VNModel::AXIS_Z);
    // Compared before m_group is overwritten; binding the same group again keeps its unsaved mark.
    if (group != m_group)
        m_edited = false;
    m_group = group;
    ui.labelScreenTitle->setText(QStringLiteral("Engineering Configuration (") + axisName(group) +
                                 QLatin1Char(')'));
    loadMagnetGroup(group);
}

// Shows or lifts the cover without looking at the mode itself; onTableCellPressed and updateCell
// ask for engineering mode on their own.
void VNEngConfigScreen::lockScreen(bool lock)
{
    m_cover->setVisible(lock);
    m_cover->raise();
    ui.btnMonitor->setVisible(!lock);
}

// Relies on m_shimUnit as the last setMagnetGroup left it. A shim unit shows its Z group alone, so
// there is nothing to page to.
void VNEngConfigScreen::refreshDataModel()
{
    ui.btnPrev->setVisible(!m_shimUnit);
    ui.btnNext->setVisible(!m_shimUnit);
}

void VNEngConfigScreen::clearTable()
{
    QTableWidget* t = ui.tableWidget;
    // takeItem hands the cell over to the caller, hence the delete; an empty place gives null,
    // which delete accepts.
    for (int row = 0; row < t->rowCount(); ++row)
        for (int column = 0; column < t->columnCount(); ++column)
            delete t->takeItem(row, column);
    t->setRowCount(0);
    t->setColumnCount(0);
}

// The one added in each count is the free place. Two boards in series give 3 rows by 1 column, two
// in the default arrangement 1 row by 3 columns, and a matrix of 2 x 2 becomes 3 x 3.
void VNEngConfigScreen::loadMagnetGroup(VNModel::VNMagnetGroup* group)
{
    clearTable();
    if (!group)
        return;
    int rows = 1;
    int columns = 1;
    switch (group->getArrangement()) {
    case VNModel::ARRANGE_SERIES:
        rows = group->numberPSU() + 1;
        break;
    case VNModel::ARRANGE_MATRIX:
        rows = group->numberRows() + 1;
        columns = group->numberColumns() + 1;
        break;
    default:
        columns = group->numberPSU() + 1;
        break;
    }
    QTableWidget* t = ui.tableWidget;
    t->setRowCount(rows);
    t->setColumnCount(columns);
    // The table owns the cells and tells them their row and column, by which data() finds the
    // board.
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            t->setItem(row, column, new VNPsuGroupTableWidgetAdapter(group));
}

// Does nothing to the group when no board was moved. Monitor does not come by here, so the mark
// outlives a visit to that screen.
void VNEngConfigScreen::saveConfiguration()
{
    if (m_group && m_edited)
        m_group->saveGroup();
    m_edited = false;
}

void VNEngConfigScreen::onTableCellPressed(int row, int column)
{
    if (!m_group || !passEngModeGate(this))
        return;
    QTableWidgetItem* cell = ui.tableWidget->item(row, column);
    // updateCell works on the current cell, so it has to be set before the choice is handed on.
    ui.tableWidget->setCurrentCell(row, column);
    const QString current = cell ? cell->text() : QString();
    QStringList entries = VNModel::VNAbstractDevice::getUIDs(unit(), true, &MAGNET_PSU_FLAG, true);
    if (m_shimUnit)
        entries.removeAll(QStringLiteral("PSU.M1"));
    m_psuPicker->setSelectionList(entries, current);
    const QString picked = m_psuPicker->executeComboDialog();
    // A cancelled picker leaves the place as it was.
    if (picked.isEmpty() || picked == current)
        return;
    updateCell(picked);
}

void VNEngConfigScreen::updateCell(const QString& text)
{
    // The mode is asked for again, as it may have ended while the picker was open.
    if (!m_group || !engineeringModeOn())
        return;
    const QString refusal = boardRefusal(m_group.data(), text);
    if (!refusal.isEmpty()) {
        VNErrorDialog::displayWarningMessage(this, QStringLiteral("Board in use"), refusal);
        return;
    }
    // The cell is fetched anew rather than carried over from the tap, since the grid may have been
    // rebuilt in the meantime.
    if (QTableWidgetItem* cell = ui.tableWidget->currentItem(); cell && !text.isEmpty()) {
        cell->setData(Qt::DisplayRole, text);
        m_edited = true;
    }
    // The number of boards may have changed: a third board on the free place of a series of two
    // turns 3 rows into 4, with a new free one at the end.
    loadMagnetGroup(m_group.data());
}

void VNEngConfigScreen::onTablePressed()
{
    startActivityTimers();
}

// Goes through the grid row by row and takes the cell's text as the uid by which the device is
// found.
void VNEngConfigScreen::onBtnCalibrateClicked()
{
    if (!VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Calibrating Magnet Power supply"),
                                                QStringLiteral("This will take a few minutes.\nDo you wish to continue?")))
        return;
    QTableWidget* t = ui.tableWidget;
    const int rows = t->rowCount();
    for (int row = 0; row < rows; ++row) {
        const int columns = t->columnCount();
        for (int column = 0; column < columns; ++column) {
            QTableWidgetItem* cell = t->item(row, column);
            if (!cell)
                continue;
            if (VNModel::VNAbstractDevice* device = VNModel::VNAbstractDevice::getDevice(unit(), cell->text()))
                device->startCalibration();
            else
                VN_DEBUG(DBG_ERROR, "ERROR Null device detected (%s)", VN_CSTR(cell->text()));
        }
    }
}

void VNEngConfigScreen::onBtnMonitorClicked()
{
    if (!m_selector)
        return;
    // Made on the first press and kept in the stack from then on.
    if (auto* manager = qobject_cast<VNScreenManager*>(m_selector.data()))
        manager->screen(MODBUS_CFG_SCREEN_NAME);
    // A selector that is not a VNScreenManager skips the creation above and comes straight here.
    m_selector->displayScreen(MODBUS_CFG_SCREEN_NAME);
}

void VNEngConfigScreen::onBtnHomeScreenClicked()
{
    saveConfiguration();
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNEngConfigScreen::onBtnBackClicked()
{
    saveConfiguration();
    if (m_selector)
        m_selector->displaySlaveConfigScreen();
}

// Saves first: binding another group clears m_edited, and the pending save would be lost with it.
void VNEngConfigScreen::stepTo(int axis)
{
    saveConfiguration();
    VNModel::VNAbstractUnit* u = unit();
    if (m_selector && u)
        m_selector->displayEngConfigScreen(u->getMagnetChannel(VNModel::MagnetAxis_t(axis)));
}

// Pages down through 1 to 3 and wraps: 3 goes to 2, 1 goes to 3. With no group the axis counts as
// 0, and the step also lands on 3.
void VNEngConfigScreen::onBtnPrevClicked()
{
    const int axis = m_group ? int(m_group->getAxis()) : 0;
    stepTo(axis - 1 <= 0 ? 3 : axis - 1);
}

// The remainder of 4 turns 3 + 1 into 0, which is no group to page to and becomes 1. So 2 goes to
// 3, 3 goes to 1, and no group goes to 1.
void VNEngConfigScreen::onBtnNextClicked()
{
    const int axis = m_group ? int(m_group->getAxis()) : 0;
    const int next = (axis + 1) % 4;
    stepTo(next == 0 ? 1 : next);
}

} // namespace VNGui
