/*
 * Edits a magnet group's ramp-rate limits on a private copy and stores them when the user leaves
 * by Home. setMagnetGroup copies the group's rows into the table, where the cells of a row share
 * one record; cell presses, + and - then change only those records. Home calls save() if
 * m_modified is set, which checks the rows, writes the file and last hands the rows to the group.
 * Changes need engineering mode: a cover and disabled buttons show this, and the handlers test it
 * again.
 */
#include "VNRampRateScreen.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNUTFCodec.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNRampRateItemAdapter.h"
#include "VNRampRateItemTableModel.h"
#include "VNFormKit.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>

namespace VNGui {

// Three digits before the point and four after make seven, which matches the seven significant
// digits the cells display.
const QString RAMPRATE_INPUT_MASK = QStringLiteral("000.0000;_");
const QString RR_LIMITS_TYPE_COMBO_TITLE = QStringLiteral("Ramp Rate Limits Type");

// Built on first use under the mutex and never changed or freed afterwards, so the returned
// reference stays valid once the lock is released. The loop starts at RRL_LRMZ, so a token below
// it is not offered for picking.
const QStringList& LIMITS_TYPES_LIST()
{
    static QMutex mutex;
    static QStringList* list = nullptr;
    QMutexLocker lock(&mutex);
    if (!list) {
        list = new QStringList;
        for (int i = VNModel::RRL_LRMZ; i < VNModel::RRL_COUNT; ++i)
            *list << VNModel::RR_LIMITS_TOKENS()[i];
    }
    return *list;
}

namespace {

} // namespace

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNGenericRampRateScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNRampRateScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    labelScreenTitle = new QLabel(screen);
    labelScreenTitle->setObjectName(QStringLiteral("labelScreenTitle"));
    labelScreenTitle->setGeometry(5, 0, 310, 25);
    QFont title = labelScreenTitle->font();
    title.setPointSize(14);
    labelTable = new QLabel(screen);
    labelTable->setObjectName(QStringLiteral("labelTable"));
    // The file name in a smaller font beside the title: both fit.
    labelTable->setGeometry(315, 2, 160, 25);
    // Copied before title gets its underline, so the file name is not underlined.
    QFont fileFont = title;
    fileFont.setPointSize(10);
    labelTable->setFont(fileFont);
    labelTable->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelTable->setTextInteractionFlags(Qt::NoTextInteraction);
    title.setUnderline(true);
    labelScreenTitle->setFont(title);
    labelScreenTitle->setTextInteractionFlags(Qt::NoTextInteraction);
    tableWidget = new QTableWidget(screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(10, 30, 460, 180);
    // Must precede retranslateUi: setHorizontalHeaderLabels ignores labels beyond the existing
    // columns.
    tableWidget->setColumnCount(4);
    QFont small = tableWidget->font();
    small.setPointSize(9);
    tableWidget->setFont(small);
    tableWidget->setFocusPolicy(Qt::NoFocus);
    tableWidget->horizontalHeader()->setDefaultSectionSize(100);
    tableWidget->horizontalHeader()->setMinimumSectionSize(100);
    tableWidget->horizontalHeader()->setStretchLastSection(false);
    tableWidget->horizontalHeader()->setCascadingSectionResizes(false);
    tableWidget->horizontalHeader()->setSortIndicatorShown(false);
    tableWidget->verticalHeader()->setDefaultSectionSize(45);
    tableWidget->verticalHeader()->setMinimumSectionSize(45);
    tableWidget->setShowGrid(false);
    tableWidget->setGridStyle(Qt::NoPen);
    tableWidget->setCornerButtonEnabled(false);
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setTabKeyNavigation(false);
    tableWidget->setDropIndicatorShown(false);
    tableWidget->setDragDropOverwriteMode(false);
    // Cells are edited through the type picker and the numeric keyboard, not in place.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btnRemove = formButton(screen, "btnRemove", QString(), QRect(5, 220, 40, 50), 14);
    btnHome = formButton(screen, "btnHome", QString(), QRect(51, 220, 90, 50), 14);
    btnSave = formButton(screen, "btnSave", QString(), QRect(147, 220, 90, 50), 14);
    btnLoad = formButton(screen, "btnLoad", QString(), QRect(243, 220, 90, 50), 14);
    btnAdd = formButton(screen, "btnAdd", QString(), QRect(435, 220, 40, 50), 14);
    retranslateUi(screen);
}

void Ui_VNGenericRampRateScreen::retranslateUi(QWidget* screen)
{
    const char* context = "VNRampRateScreen";
    screen->setWindowTitle(QCoreApplication::translate(context, "Form"));
    labelScreenTitle->setText(QCoreApplication::translate(context, "Ramp Rate Limits Editor"));
    labelTable->setText(QCoreApplication::translate(context, "[ New table ]"));
    tableWidget->setHorizontalHeaderLabels({QCoreApplication::translate(context, "Type"),
                                            QCoreApplication::translate(context, "From (A)"),
                                            QCoreApplication::translate(context, "To (A)"),
                                            QCoreApplication::translate(context, "Rate Limit\n(A/min)")});
    btnRemove->setText(QCoreApplication::translate(context, "-"));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    btnSave->setText(QCoreApplication::translate(context, "Save"));
    btnLoad->setText(QCoreApplication::translate(context, "Load"));
    btnAdd->setText(QCoreApplication::translate(context, "+"));
}

// ---- Screen --------------------------------------------------------------------------------

VNRampRateScreen::VNRampRateScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, RR_LIMITS_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    // Stands until setMagnetGroup puts the axis name here, so it shows only while no group has
    // been set.
    ui.labelScreenTitle->setText(QStringLiteral("Ramp Rate Limits Editor (Error)"));
    m_typePicker = new VNComboBoxWidget(this, RR_LIMITS_TYPE_COMBO_TITLE);
    m_typePicker->setObjectName(QStringLiteral("typePicker"));
    m_typePicker->setSelectionList(LIMITS_TYPES_LIST(), G_NONE);
    m_typePicker->hide();
    m_cover = new QLabel(this);
    m_cover->setObjectName(QStringLiteral("EngModeTitle"));
    // Reaches 5 pixels past the table on each side, so while visible it takes the presses meant
    // for the cells. Its background is translucent and the rows stay readable.
    m_cover->setGeometry(5, 25, 470, 190);
    m_cover->setStyleSheet(QStringLiteral("background: rgba(0,0,0,100);"));
    // Words over the table would hide a row's values: they stand between
    // Load and "+".
    m_note = new QLabel(ENG_MODE_MSG, this);
    m_note->setObjectName(QStringLiteral("EngModeNote"));
    m_note->setGeometry(339, 220, 90, 50);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    QFont noteFont = m_note->font();
    noteFont.setPointSize(9);
    m_note->setFont(noteFont);
    // Starts locked; engModeChanged switches the lock afterwards.
    lockScreen(true);

    connect(ui.btnHome, &QPushButton::released, this, &VNRampRateScreen::onBtnHomeScreenClicked);
    connect(ui.btnRemove, &QPushButton::released, this, &VNRampRateScreen::onBtnRemoveClicked);
    connect(ui.btnAdd, &QPushButton::released, this, &VNRampRateScreen::onBtnAddClicked);
    connect(ui.tableWidget, &QTableWidget::pressed, this, &VNRampRateScreen::onTablePressed);
    connect(ui.tableWidget, &QTableWidget::cellPressed, this, &VNRampRateScreen::onTableCellPressed);
    connect(ui.tableWidget->verticalHeader(), &QHeaderView::sectionClicked, this, &VNRampRateScreen::onRowSelected);
    // The cover follows engineering mode while the screen is up.
    if (VNModel::VNValue* eng =
            VNModel::VNDataManager::getInstance()->getAttributes()->getAttribute(VNModel::GUI_CFG_ENG_MODE))
        eng->connectData(this, SLOT(engModeChanged()), false);
    // The list type is spelled out because the pointers have different classes, from which a plain
    // braced list could not deduce one.
    for (QWidget* w : std::initializer_list<QWidget*>{this, ui.btnAdd, ui.btnRemove, ui.btnLoad, ui.btnSave,
                                                      ui.tableWidget})
        w->installEventFilter(this);
    // lockScreen leaves these two alone, so they stay disabled; the table is stored by the Home
    // button.
    ui.btnSave->setEnabled(false);
    ui.btnLoad->setEnabled(false);
    markKestrixStyle(this);
}

void VNRampRateScreen::engModeChanged()
{
    lockScreen(!engineeringModeOn());
}

// Covers the table and disables + and - together. raise() puts the cover above its sibling
// widgets, as it blocks presses only while it lies on top of the table.
void VNRampRateScreen::lockScreen(bool lock)
{
    m_cover->setVisible(lock);
    m_cover->raise();
    m_note->setVisible(lock);
    ui.btnAdd->setEnabled(!lock);
    ui.btnRemove->setEnabled(!lock);
}

// The group's own file name wins if it is more than blanks; otherwise the name is built from the
// axis, so an axis named Z would give Z_rrlimits.cfg. Without a group the result is empty.
QString VNRampRateScreen::fileName() const
{
    if (!m_group)
        return QString();
    const QString name = m_group->getAttributes()->value(MAG_GRP_RR_FILE, QString()).trimmed();
    if (!name.isEmpty())
        return name;
    return VNModel::VNMagnetGroup::getAxisNames().value(int(m_group->getAxis())) + QStringLiteral("_rrlimits.cfg");
}

// With a null group the table keeps its old rows, but Home will not store them because it tests
// m_group.
void VNRampRateScreen::setMagnetGroup(VNModel::VNMagnetGroup* group)
{
    m_group = group;
    if (!group)
        return;
    // A fresh copy of the group's rows: edits not stored are dropped.
    m_modified = false;
    displayModel();
    // An empty table gets one row to start from. makeNewRow does not set m_modified, so leaving
    // without an edit neither checks nor writes that row.
    if (ui.tableWidget->rowCount() == 0)
        makeNewRow();
    const QString axis = VNModel::VNMagnetGroup::getAxisNames().value(int(group->getAxis()));
    ui.labelScreenTitle->setText(QStringLiteral("Ramp Rate Limits Editor (") + axis + QLatin1Char(')'));
    VN_DEBUG(DBG_GENERIC, "Magnet Group %s", VN_CSTR(axis));
    ui.labelTable->setText(QLatin1Char('[') + fileName() + QLatin1Char(']'));
}

// Column 0 is enough to reach the row's record, since its cells share it. Null if the row has no
// item or the item is of another class.
VNModel::VNRampRateItemAdapter* VNRampRateScreen::adapterAt(int row) const
{
    return dynamic_cast<VNModel::VNRampRateItemAdapter*>(ui.tableWidget->item(row, 0));
}

// setItem hands each cell to the table, which deletes the one it replaces. The record lives as
// long as one of its cells does.
void VNRampRateScreen::placeRow(int row, std::shared_ptr<VNModel::VNRampRateItem> record)
{
    for (int column = 0; column < VNModel::RAMP_RATE_NUM_COLS; ++column) {
        auto* cell = new VNModel::VNRampRateItemAdapter(record);
        // Works before the cell has a column because the adapter passes this role straight to the
        // base class.
        cell->setData(Qt::TextAlignmentRole, int(Qt::AlignHCenter | Qt::AlignVCenter));
        ui.tableWidget->setItem(row, column, cell);
    }
}

void VNRampRateScreen::clearTable()
{
    // Goes from the bottom up so that the rows still to be removed keep their numbers. Columns and
    // headers remain.
    for (int row = ui.tableWidget->rowCount() - 1; row >= 0; --row)
        ui.tableWidget->removeRow(row);
}

void VNRampRateScreen::displayModel()
{
    clearTable();
    // A copy: the group limits its ramps by its own rows until the edit is
    // stored.
    const QList<VNModel::VNRampRateItem> rows = m_group->getRampRateTable()->rows();
    // The rows must exist first: setItem does not place an item outside the table's size.
    ui.tableWidget->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        placeRow(i, std::make_shared<VNModel::VNRampRateItem>(rows[i]));
}

// Copies the records out in table order. A row without an adapter would be skipped, so an index
// into this list equals the table row only because placeRow fills each row that is added.
QList<VNModel::VNRampRateItem> VNRampRateScreen::rows() const
{
    QList<VNModel::VNRampRateItem> out;
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        if (VNModel::VNRampRateItemAdapter* a = adapterAt(row))
            out << *a->record();
    return out;
}

// Appends a row that carries on from the last one: same type, and From just above its To. After a
// row ending at 50 the new one starts at 50.0001, one step of the input mask, so the two ranges do
// not share a value.
void VNRampRateScreen::makeNewRow()
{
    const int n = ui.tableWidget->rowCount();
    ui.tableWidget->setRowCount(n + 1);
    auto record = std::make_shared<VNModel::VNRampRateItem>();
    if (VNModel::VNRampRateItemAdapter* last = n > 0 ? adapterAt(n - 1) : nullptr) {
        record->m_type = last->record()->m_type;
        record->m_from = float(double(last->record()->m_to) + 0.0001);
    }
    placeRow(n, record);
    // Made current because updateCell and getCurrentValue act on the table's current cell.
    ui.tableWidget->setCurrentCell(n, 0);
}

// Tests only that To is greater than From and colours the row's first cell to match. A missing row
// or item is logged and reported as true, so it does not hold up the caller. With tell false there
// is no dialog, which lets save() show its own message.
bool VNRampRateScreen::verifyRow(int row, bool tell)
{
    if (row >= ui.tableWidget->rowCount()) {
        qWarning("[%s:%s] (%d, %d) row out of range", __FILE__, "verifyRow", row, ui.tableWidget->rowCount());
        return true;
    }
    VNModel::VNRampRateItemAdapter* a = adapterAt(row);
    if (!a) {
        qWarning("[%s:%s] Data integrity (item is null)", __FILE__, "verifyRow");
        return true;
    }
    if (a->record()->m_to > a->record()->m_from) {
        a->setBackground(QBrush(Qt::transparent));
        return true;
    }
    a->setBackground(QBrush(Qt::red));
    if (tell)
        VNErrorDialog::displayInfoMessage(this, QStringLiteral("Invalid Cell"),
                                          QStringLiteral("To value should be greater than from value"));
    return false;
}

// Returns the first row that may not be stored and puts the reason in why, or returns -1 and
// leaves why alone. The type is not examined.
int VNRampRateScreen::firstBadRow(QString* why) const
{
    const QList<VNModel::VNRampRateItem> all = rows();
    for (int i = 0; i < all.size(); ++i) {
        const VNModel::VNRampRateItem& r = all[i];
        // Tested first because an infinite To would pass the comparison below, and a NaN would be
        // reported as a wrong order.
        if (!std::isfinite(r.m_from) || !std::isfinite(r.m_to)) {
            *why = QStringLiteral("its range is not a number");
        } else if (!(r.m_to > r.m_from)) {
            *why = QStringLiteral("To is not greater than From");
        } else if (!std::isfinite(r.m_rate) || r.m_rate < 0) {
            *why = QStringLiteral("its rate is negative or not a number");
        } else {
            continue;
        }
        return i;
    }
    return -1;
}

void VNRampRateScreen::onBtnAddClicked()
{
    if (!passEngModeGate(this))
        return;
    // Only the last row is checked, since makeNewRow takes the new From out of its To. The
    // remaining rows are checked in save().
    const int n = ui.tableWidget->rowCount();
    if (n > 0 && !verifyRow(n - 1))
        return;
    makeNewRow();
}

// Cells cannot be selected in this table, so the row to remove is the one whose header was clicked
// last.
void VNRampRateScreen::onRowSelected(int section)
{
    m_selectedRow = section;
}

void VNRampRateScreen::onBtnRemoveClicked()
{
    if (!passEngModeGate(this))
        return;
    const int count = ui.tableWidget->rowCount();
    // Lets m_selectedRow equal count at first, so that row 0 in an empty table reaches the more
    // fitting empty-table message. With three rows, 0 to 2 are removable and 3 is refused further
    // down.
    if (m_selectedRow < 0 || m_selectedRow > count) {
        VNErrorDialog::displayInfoMessage(this, INVALID_ROW_INFO_TITLE, INVALID_ROW_INFO_MSG);
        return;
    }
    if (count == 0) {
        VNErrorDialog::displayInfoMessage(this, EMPTY_TABLE_TITLE, EMPTY_TABLE_MSG);
        return;
    }
    if (m_selectedRow == count) {
        VNErrorDialog::displayInfoMessage(this, INVALID_ROW_INFO_TITLE, INVALID_ROW_INFO_MSG);
        return;
    }
    // Rows are counted from 1 for the user: index 2 is asked about as 3.
    if (!VNConfirmDialog::displayConfirmMessage(this, REMOVE_ROW_TITLE,
                                                REMOVE_ROW_MSG + QString::number(m_selectedRow + 1) +
                                                    QLatin1Char('?')))
        return;
    ui.tableWidget->removeRow(m_selectedRow);
    // The row has left the screen's copy only; file and group follow when Home stores the table.
    m_modified = true;
}

void VNRampRateScreen::onTableCellPressed(int row, int column)
{
    // A press shows the editor only; nothing is written until a value is
    // chosen or typed.
    if (!passEngModeGate(this))
        return;
    QTableWidgetItem* cell = ui.tableWidget->item(row, column);
    if (!cell)
        return;
    // Both editors deliver through updateCell, which writes to the current cell, so the pressed
    // one must be current before either opens.
    ui.tableWidget->setCurrentCell(row, column);
    if (column == 0) {
        const QString text = cell->text();
        m_typePicker->setCurrentValue(text.isEmpty() ? G_NONE : text);
        const QString picked = m_typePicker->executeComboDialog();
        // An empty or unlisted answer, such as from a closed dialog, leaves the type as it was.
        if (!picked.isEmpty() && LIMITS_TYPES_LIST().contains(picked))
            updateCell(picked);
        return;
    }
    VNKeyboardWidget::getNumericKeyboard(this, this, RAMPRATE_INPUT_MASK, 4, false)->setVisible(true);
}

// Common end of both editors. Engineering mode is tested again because it can end while an editor
// is still open.
void VNRampRateScreen::updateCell(const QString& text)
{
    if (!engineeringModeOn())
        return;
    if (auto* a = dynamic_cast<VNModel::VNRampRateItemAdapter*>(ui.tableWidget->currentItem()))
        a->setData(Qt::DisplayRole, text);
    m_modified = true;
}

QString VNRampRateScreen::getCurrentValue()
{
    QTableWidgetItem* cell = ui.tableWidget->currentItem();
    return cell ? cell->text() : QString();
}

void VNRampRateScreen::setCurrentValue(const QString& value)
{
    updateCell(value);
}

// Without a positive decimals the text gets four, as in the input mask: 12.5 becomes 12.5000,
// which the cell then displays as 12.5.
void VNRampRateScreen::setCurrentValue(double value, int decimals)
{
    updateCell(QString::number(value, 'f', decimals > 0 ? decimals : 4));
}

void VNRampRateScreen::setCurrentValue(int value)
{
    updateCell(QString::number(value));
}

// A press on the table counts as user activity and restarts the screen's timers.
void VNRampRateScreen::onTablePressed()
{
    startActivityTimers();
}

// Stores the whole table or nothing, and tells the user why on failure. It uses m_group unchecked,
// so the caller must make sure there is a group.
bool VNRampRateScreen::save()
{
    QString why;
    const int bad = firstBadRow(&why);
    if (bad >= 0) {
        // Turns the cell red only if To is not greater than From; for a bad rate the message alone
        // names the row.
        verifyRow(bad, false);
        VNErrorDialog::displayInfoMessage(this, QStringLiteral("Invalid Cell"),
                                          QStringLiteral("Row %1 is not stored: %2.").arg(bad + 1).arg(why));
        return false;
    }
    // An empty table has no bad row and is stored as such.
    const QList<VNModel::VNRampRateItem> table = rows();
    const QDir dir = m_group->getGroupDir();
    const QString name = fileName();
    VN_DEBUG(DBG_GENERIC, "Saving to %s/%s", VN_CSTR(dir.dirName()), VN_CSTR(name));
    // The file comes before the group's table, so if writing fails the group goes on with its
    // former limits and does not differ from the file.
    if (!VNModel::replaceFileContent(dir.absoluteFilePath(name), VNModel::VNRampRateItemTableModel::format(table))) {
        qWarning("[%s:%s] Failed to save file %s/%s", __FILE__, "saveToFile", VN_CSTR(dir.dirName()),
                 VN_CSTR(name));
        VNErrorDialog::displayInfoMessage(this, FILE_BAD_ACCESS_TITLE, FILE_BAD_ACCESS_MSG);
        return false;
    }
    // The group's look-ups take the new rows at once, under its table's lock.
    m_group->getRampRateTable()->setRows(table);
    return true;
}

void VNRampRateScreen::onBtnHomeScreenClicked()
{
    // An unchanged table is neither checked nor written. The flag is cleared only after save()
    // succeeds, so a refused table is tried again at the next press.
    if (m_modified && m_group) {
        // A refused or unwritten table keeps the screen and its edits.
        if (!save())
            return;
        m_modified = false;
    }
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

} // namespace VNGui
