/*
 * Shows the switch controllers of a unit as a table of shims and lets the user edit it. A refresh
 * loads the controllers into m_set, the working copy, and draws the table from there. A press on a
 * cell opens a picker or a keyboard; the new text goes through updateCell into m_set, and an
 * accepted change marks the screen as unsaved and enables Apply. Saving writes m_set out and then
 * signals the shim group to rebuild. Whether editing is allowed is decided on refresh, so the unit
 * and the group should be in place before it.
 */
#include "VNShimConfigScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNRange.h"
#include "VNShimPsuGroup.h"
#include "VNSwitchController.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>

namespace VNGui {

const char* const SHIM_CONFIG_SCREEN_NAME = "Shim Config Screen";
const char* const SHIM_CONFIG_SCREEN_TITLE = "Shims Configuration";

namespace {

const char* const READ_ONLY_SUFFIX = " (read only)";
const char* const RESET_TITLE = "Reset shim configuration";
const char* const RESET_QUESTION = "This will reset the shim configuration.\nDo you wish to continue?";
const char* const UNSAVED_TITLE = "Unsaved changes";
const char* const UNSAVED_QUESTION =
    "You have made some configuration changes.\nWould you like to save and apply these changes?";

// Indexed by column number, so the order has to follow the column constants. An entry too few
// would leave a null pointer for retranslateUi to translate.
const char* const HEADERS[SHIM_COLUMN_COUNT] = {
    "Shim\n[#]",         "Group\n[#]",      "Seq.\n[#]",       "Nick\nname",      "Persistent\nCurr. [A]",
    "Setpoint\n[A]",     "Rate Limit\n[A/min]", "Nudge\n[mA]", "Close\ncoupled",  "Switch\n[mA]",
    "Switch\nOn [ms]",   "Dwell\n[ms]",     "Switch\nOff [ms]"};

// Copies the button's current font and changes only the size, so the family stays as inherited.
QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, int points)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    QFont f = b->font();
    f.setPointSize(points);
    b->setFont(f);
    return b;
}

} // namespace

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNShimConfigScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNShimConfigScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    labelTitle = new QLabel(screen);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setGeometry(5, 2, 470, 24);
    QFont f = labelTitle->font();
    f.setPointSize(12);
    f.setUnderline(true);
    labelTitle->setFont(f);
    tableWidget = new QTableWidget(screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(10, 30, 461, 181);
    tableWidget->setColumnCount(SHIM_COLUMN_COUNT);
    // Rows are not made here; populateShimRow inserts them as shims turn up.
    tableWidget->setRowCount(0);
    // retranslateUi writes to these items without a null test, so each column needs one first.
    for (int c = 0; c < SHIM_COLUMN_COUNT; ++c)
        tableWidget->setHorizontalHeaderItem(c, new QTableWidgetItem());
    // Rows a finger can pick, however short their text.
    tableWidget->verticalHeader()->setMinimumSectionSize(30);
    tableWidget->verticalHeader()->setDefaultSectionSize(30);
    btnHome = makeButton(screen, "btnHome", QRect(51, 220, 90, 50), 14);
    btnBack = makeButton(screen, "btnBack", QRect(147, 220, 90, 50), 14);
    btnApply = makeButton(screen, "btnApply", QRect(243, 220, 90, 50), 14);
    btnReset = makeButton(screen, "btnReset", QRect(339, 220, 90, 50), 14);
    btnNext = makeButton(screen, "btnNext", QRect(435, 220, 40, 50), 12);
    btnNext->setFocusPolicy(Qt::NoFocus);
    // Comes last because it uses all the widgets created above.
    retranslateUi(screen);
}

void Ui_VNShimConfigScreen::retranslateUi(QWidget* screen)
{
    const char* context = "VNShimConfigScreen";
    screen->setWindowTitle(QCoreApplication::translate(context, "Form"));
    labelTitle->setText(QCoreApplication::translate(context, SHIM_CONFIG_SCREEN_TITLE));
    for (int c = 0; c < SHIM_COLUMN_COUNT; ++c)
        tableWidget->horizontalHeaderItem(c)->setText(QCoreApplication::translate(context, HEADERS[c]));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    btnBack->setText(QCoreApplication::translate(context, "Back"));
    btnApply->setText(QCoreApplication::translate(context, "Apply"));
    btnReset->setText(QCoreApplication::translate(context, "Reset"));
    btnNext->setText(QCoreApplication::translate(context, ">"));
}

// ---- Screen --------------------------------------------------------------------------------

VNShimConfigScreen::VNShimConfigScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, QLatin1String(SHIM_CONFIG_SCREEN_NAME), INVALID_SCREEN_INDEX,
                       DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    // The column is hidden but still holds the shim number of its row. The edit handlers read it
    // to learn which shim was pressed, since the row position changes with the sorting.
    ui.tableWidget->setColumnHidden(COL_SHIM_IDX_HIDDEN, true);
    // One picker and one editor are created here and reused for all cells, which is why they are
    // loaded afresh on each press.
    m_picker = new VNComboBoxWidget(this, QStringLiteral("Select Value"), COMBO_LIST);
    m_picker->setObjectName(QStringLiteral("valuePicker"));
    m_picker->hide();
    m_cellEditor = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_cellEditor->setObjectName(QStringLiteral("cellEditor"));
    m_cellEditor->hide();
    connect(ui.btnHome, &QPushButton::released, this, &VNShimConfigScreen::onBtnHomeScreenClicked);
    connect(ui.btnBack, &QPushButton::released, this, &VNShimConfigScreen::onBtnBackClicked);
    connect(ui.btnApply, &QPushButton::released, this, &VNShimConfigScreen::onBtnApplyClicked);
    connect(ui.btnReset, &QPushButton::released, this, &VNShimConfigScreen::onBtnResetClicked);
    connect(ui.btnNext, &QPushButton::released, this, &VNShimConfigScreen::onBtnNextClicked);
    // Each change of the editor's text goes straight to updateCell, so the table and m_set follow
    // the typing rather than a final confirmation.
    connect(m_cellEditor, &QLineEdit::textChanged, this, &VNShimConfigScreen::updateCell);
    connect(ui.tableWidget, &QTableWidget::pressed, this, &VNShimConfigScreen::onTablePressed);
    connect(ui.tableWidget, &QTableWidget::cellPressed, this, &VNShimConfigScreen::onTableCellPressed);
    // The screen filters its own events as well as those of the picker, through the same
    // eventFilter.
    installEventFilter(this);
    m_picker->installEventFilter(this);
    markKestrixStyle(this);
    // Nothing is loaded yet, so both stay off until refreshDataModel decides.
    ui.btnApply->setEnabled(false);
    ui.btnReset->setEnabled(false);
}

// Given group A, A again and then B, this connects A, does nothing, then disconnects A and
// connects B. A null group changes m_group but leaves the earlier connection as it is. The
// read-only state follows at the next refreshDataModel.
void VNShimConfigScreen::setShimPsuGroup(VNModel::VNShimPsuGroup* group)
{
    m_group = group;
    // One connection to each group, however often the screen is shown: a
    // save asks for one rebuild.
    if (group && m_connectedGroup != group) {
        if (m_connectedGroup)
            disconnect(this, &VNShimConfigScreen::RebuildShimConfig, m_connectedGroup.data(), nullptr);
        // m_connectedGroup is updated only when the connection succeeds, so a failure is caught by
        // the test below and tried again on the next call.
        if (connect(this, &VNShimConfigScreen::RebuildShimConfig, group,
                    &VNModel::VNShimPsuGroup::onRebuildShimConfig, Qt::UniqueConnection))
            m_connectedGroup = group;
    }
    if (!group || m_connectedGroup != group)
        qWarning("[%s:%s] Shim Config Screen will not signal changes to Shim PSU (%p)", "gui/shims/VNShimConfigScreen",
                 "setShimPsuGroup", static_cast<void*>(group));
}

// Reloads from the controllers, so edits that were not saved are dropped. Leaving the screen
// therefore asks about them first.
void VNShimConfigScreen::refreshDataModel()
{
    VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
    // A missing unit counts as not being in engineering mode, which makes the screen read only.
    const bool engineering = u && u->getAttribute(VNModel::GUI_CFG_ENG_MODE) == G_ON;
    // Without a group nothing says that no sequence runs: read only.
    m_readOnly = !engineering || !m_group || m_group->getShimPsuMode() > VNModel::IDLE;
    loadShimConfiguration();
    populateShimTable();
    ui.labelTitle->setText(m_readOnly ? QLatin1String(SHIM_CONFIG_SCREEN_TITLE) + QLatin1String(READ_ONLY_SUFFIX)
                                      : QLatin1String(SHIM_CONFIG_SCREEN_TITLE));
    ui.btnReset->setEnabled(!m_readOnly);
    // Apply writes only what differs from the controllers: with nothing
    // changed it has nothing to do.
    ui.btnApply->setEnabled(false);
}

// ---- Loading and saving --------------------------------------------------------------------

void VNShimConfigScreen::loadShimConfiguration()
{
    // Cleared first, so without a unit the table ends up empty instead of showing the previous
    // one's shims.
    m_set.clear();
    VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
    if (u) {
        // The list holds guarded pointers. A device that has gone, or that is not a switch
        // controller, gives null in the cast and is skipped.
        for (const QPointer<VNModel::VNAbstractDevice>& d :
             VNModel::VNAbstractDevice::getDeviceList(u, &SWITCH_CONTROLLER_FLAG)) {
            auto* c = qobject_cast<VNModel::VNSwitchController*>(d.data());
            if (!c)
                continue;
            QString group;
            QString sequence;
            m_set.take(VNSwitchConfig::fromController(c, &group, &sequence), group, sequence);
        }
    }
    // Runs after the last controller has been taken, and also when there was none.
    m_set.finishLoading();
    setSaved(true);
}

void VNShimConfigScreen::saveShimConfiguration()
{
    // The signal comes after the save, so that the group is asked to rebuild only once the new
    // values have been handed over.
    m_set.save();
    setSaved(true);
    emit RebuildShimConfig();
}

// The single place where an edit turns the buttons on. Saving turns off Apply but leaves Reset
// alone, while an edit enables both, which also brings Reset back after it was used.
void VNShimConfigScreen::setSaved(bool saved)
{
    m_saved = saved;
    if (saved) {
        ui.btnApply->setEnabled(false);
    } else if (!m_readOnly) {
        ui.btnApply->setEnabled(true);
        ui.btnReset->setEnabled(true);
    }
}

void VNShimConfigScreen::checkUnsavedChangesAndPrompt()
{
    // In read-only mode there is no question, as nothing could be saved.
    if (m_saved || m_readOnly)
        return;
    // Answering no only skips the save; m_set and the unsaved mark stay as they are, and the
    // caller goes on to the next screen.
    if (VNConfirmDialog::displayConfirmMessage(this, QLatin1String(UNSAVED_TITLE), QLatin1String(UNSAVED_QUESTION)))
        saveShimConfiguration();
}

// ---- Table ---------------------------------------------------------------------------------

void VNShimConfigScreen::clearShimTable()
{
    // Empties the texts but keeps rows and items for reuse. The hidden number is emptied too, so a
    // press on a leftover row finds no shim and is turned away in onTableCellPressed.
    QTableWidget* t = ui.tableWidget;
    for (int row = 0; row < t->rowCount(); ++row) {
        if (QTableWidgetItem* h = t->verticalHeaderItem(row))
            h->setText(QString());
        for (int column = 0; column < t->columnCount(); ++column)
            if (QTableWidgetItem* item = t->item(row, column))
                item->setText(QString());
    }
}

void VNShimConfigScreen::populateShimTable()
{
    clearShimTable();
    // The set decides the order of the rows. It is asked anew each time because a change of group
    // or sequence can move several shims.
    const QList<int> order = m_set.rowOrder();
    int row = 0;
    for (int id : order)
        populateShimRow(row++, id);
    // Rows of a longer table before stay, empty.
    ui.tableWidget->resizeColumnsToContents();
    ui.tableWidget->resizeRowsToContents();
}

void VNShimConfigScreen::populateShimRow(int row, int shimId)
{
    const VNSwitchConfig* r = m_set.record(shimId);
    if (!r)
        return;
    // Rows are added only when the table is too short: with 3 rows present, rows 0 to 2 are reused
    // and row 3 is inserted.
    if (row >= ui.tableWidget->rowCount())
        ui.tableWidget->insertRow(row);
    populateVerticalHeader(row, r->uid);
    populateShimCell(row, COL_SHIM_IDX_HIDDEN, QString::number(r->shimId));
    populateShimCell(row, COL_SHIM_GROUP_IDX, VNShimConfigSet::groupName(r->groupId));
    populateShimCell(row, COL_SHIM_SEQ_NUMBER, QString::number(r->sequenceNumber));
    // The remaining columns share one array indexed by column number, so they must stay together,
    // from the nickname to the end.
    for (int column = COL_SHIM_NICKNAME; column < SHIM_COLUMN_COUNT; ++column)
        populateShimCell(row, column, r->texts[column]);
}

void VNShimConfigScreen::populateShimCell(int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = ui.tableWidget->item(row, column)) {
        item->setText(text);
        return;
    }
    auto* item = new QTableWidgetItem(text);
    // The editable flag is left out, so Qt's own cell editor does not open; changes come through
    // the picker or m_cellEditor instead.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    // The table takes ownership of the item, which later calls find and reuse.
    ui.tableWidget->setItem(row, column, item);
}

void VNShimConfigScreen::populateVerticalHeader(int row, const QString& text)
{
    if (QTableWidgetItem* h = ui.tableWidget->verticalHeaderItem(row))
        h->setText(text);
    else
        ui.tableWidget->setVerticalHeaderItem(row, new QTableWidgetItem(text));
}

// ---- Editing -------------------------------------------------------------------------------

void VNShimConfigScreen::onTablePressed()
{
    // Connected apart from the edit handler, so a press counts as activity in read-only mode too.
    startActivityTimers();
}

// Goes to updateCell directly, without passing through the editor. An empty result or one that is
// not in the list changes nothing.
void VNShimConfigScreen::pick(const QStringList& entries, const QString& current)
{
    m_picker->setSelectionList(entries, current);
    const QString picked = m_picker->executeComboDialog();
    if (!picked.isEmpty() && entries.contains(picked))
        updateCell(picked);
}

void VNShimConfigScreen::onTableCellPressed(int row, int column)
{
    if (m_readOnly)
        return;
    QTableWidget* t = ui.tableWidget;
    const QTableWidgetItem* idItem = t->item(row, COL_SHIM_IDX_HIDDEN);
    const QString idText = idItem ? idItem->text() : QString();
    // 0 stands for "no shim" and covers both a blank text and one that cannot be turned into a
    // number.
    const int shimId = idText.trimmed().isEmpty() ? 0 : VNShimConfigSet::shimIdFromString(idText);
    if (shimId == 0) {
        qWarning("[%s:%s] Shim config screen: cannot identify shim (%s) in row [%d]", "gui/shims/VNShimConfigScreen",
                 "onTableCellPressed", qPrintable(idText), row);
        return;
    }
    VNSwitchConfig* r = m_set.record(shimId);
    // The controller may have gone since loading, so the pointer is tested before its signals and
    // attributes are used below.
    VNModel::VNSwitchController* c = r ? r->controller.data() : nullptr;
    if (!c) {
        qWarning("[%s:%s] Shim config screen: bad pointer to switch controller in row [%d]",
                 "gui/shims/VNShimConfigScreen", "onTableCellPressed", row);
        return;
    }
    // updateCell takes the cell to change from the table's current cell, so this has to be set
    // before any editor can send text.
    t->setCurrentCell(row, column);
    const QTableWidgetItem* cell = t->item(row, column);
    const QString text = cell ? cell->text() : QString();
    {
        // Loading the editor is not an edit.
        const QSignalBlocker block(m_cellEditor);
        m_cellEditor->setText(text);
    }
    m_cellEditor->setFocus();
    switch (column) {
    case COL_SHIM_GROUP_IDX:
        pick(VNShimConfigSet::groupNames(), text);
        break;
    case COL_SHIM_SEQ_NUMBER: {
        const int n = m_set.members(r->groupId);
        // A sequence number is a place within a group, so there is nothing to choose for group 0
        // or for a single member. With three members the picker offers 1, 2 and 3.
        if (n < 2 || r->groupId == 0)
            return;
        QStringList numbers;
        for (int i = 1; i <= n; ++i)
            numbers << QString::number(i);
        pick(numbers, text);
        break;
    }
    case COL_SHIM_NICKNAME:
        if (!isPcVersion)
            VNKeyboardWidget::getAlphaNumericKeyboard(this, m_cellEditor, false)->setVisible(true);
        break;
    case COL_SHIM_PERSIST_CURR:
        // What the shim holds is shown, never typed.
        break;
    case COL_SHIM_SET_POINT:
    case COL_SHIM_SET_RATE:
        // The set points are the controller's signals: their ranges hold.
        setupAndInvokeKeyboardHandler(c->getSignalByName(shimColumnKey(column)));
        break;
    case COL_SHIM_CLOSE_COUPLED:
        pick(ON_OFF_TOKENS, text);
        break;
    default:
        // The other columns are attributes of the controller, looked up with the same key function
        // as the signals. A key without a value gives null, and then no keyboard opens.
        setupAndInvokeKeyboardHandler(c->getAttributes()->getAttribute(shimColumnKey(column)));
        break;
    }
}

void VNShimConfigScreen::setupAndInvokeKeyboardHandler(VNModel::VNValue* value)
{
    if (!value)
        return;
    VNModel::VNFormat* format = value->getFormat();
    // Limits are stored unscaled, while the user types scaled values: with scale 1000 and offset 0
    // a maximum of 0.05 becomes 50.
    auto display = [format](double x) { return format ? x * format->getScale() + format->getOffset() : x; };
    const double a = display(value->getMinimum());
    const double b = display(value->getMaximum());
    // A negative scale swaps the ends: limits 0 and 10 with scale -1 become 0 and -10, and sorting
    // them gives the range -10 to 0.
    m_cellEditor->setRange(std::min(a, b), std::max(a, b));
    int decimals = precisionOf(value);
    VNKeyboardWidget::getNumericKeyboard(this, m_cellEditor, value->getMask(), decimals, false)->setVisible(true);
}

// Reached from typing in the editor and from pick(). It acts on the current cell, and m_set has
// the last word on whether the text is accepted.
void VNShimConfigScreen::updateCell(QString text)
{
    QTableWidget* t = ui.tableWidget;
    const int row = t->currentRow();
    const int column = t->currentColumn();
    QTableWidgetItem* cell = t->item(row, column);
    // With no current cell the indexes are -1 and item() returns null, which ends the call here.
    if (!cell || m_readOnly)
        return;
    // Equal text is no edit and does not mark the screen as unsaved. Letter case is ignored in
    // this comparison.
    if (cell->text().compare(text, Qt::CaseInsensitive) == 0)
        return;
    const QTableWidgetItem* idItem = t->item(row, COL_SHIM_IDX_HIDDEN);
    const QString idText = idItem ? idItem->text() : QString();
    const int shimId = idText.trimmed().isEmpty() ? 0 : VNShimConfigSet::shimIdFromString(idText);
    if (shimId == 0) {
        qWarning("[%s:%s] Shim config screen: cannot identify shim (%s) in row [%d]", "gui/shims/VNShimConfigScreen",
                 "updateCell", qPrintable(idText), row);
        return;
    }
    bool changed = false;
    if (column == COL_SHIM_GROUP_IDX) {
        const int group = VNShimConfigSet::groupIdFromName(text);
        // A negative number means the name is unknown, and then changeGroup is not called at all.
        changed = group >= 0 && m_set.changeGroup(shimId, group);
        // The whole table is drawn again because the shims can change places. Afterwards this row
        // may show another shim, so the cell pointer is not used in this branch.
        populateShimTable();
    } else if (column == COL_SHIM_SEQ_NUMBER) {
        bool ok = false;
        const int number = text.trimmed().toInt(&ok, 10);
        // Text that is not a number is passed on as 0, leaving it to the set to judge.
        changed = m_set.changeSequence(shimId, ok ? number : 0);
        populateShimTable();
    } else {
        // The cell takes the text only if the set accepts it, so a refused entry leaves the old
        // value on view.
        changed = m_set.setText(shimId, column, text);
        if (changed)
            cell->setText(text);
    }
    if (changed)
        setSaved(false);
}

// ---- Buttons -------------------------------------------------------------------------------

void VNShimConfigScreen::onBtnResetClicked()
{
    if (m_readOnly)
        return;
    if (!VNConfirmDialog::displayConfirmMessage(this, QLatin1String(RESET_TITLE), QLatin1String(RESET_QUESTION)))
        return;
    // Changes only the working copy. The controllers keep their values until Apply or the prompt
    // on leaving saves it.
    m_set.reset();
    setSaved(false);
    // Must follow setSaved(false), which enables Reset along with Apply. The next edit enables it
    // again.
    ui.btnReset->setEnabled(false);
    populateShimTable();
}

void VNShimConfigScreen::onBtnApplyClicked()
{
    if (m_readOnly)
        return;
    saveShimConfiguration();
    ui.btnApply->setEnabled(false);
}

void VNShimConfigScreen::onBtnHomeScreenClicked()
{
    // The question comes before the change of screen, while this screen and its edits are still
    // there to save.
    checkUnsavedChangesAndPrompt();
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNShimConfigScreen::onBtnBackClicked()
{
    checkUnsavedChangesAndPrompt();
    if (m_selector)
        m_selector->displaySlaveConfigScreen();
}

void VNShimConfigScreen::onBtnNextClicked()
{
    checkUnsavedChangesAndPrompt();
    VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
    // Without a unit the engineering screen is still opened, with a null channel.
    if (m_selector)
        m_selector->displayEngConfigScreen(u ? u->getMagnetChannel(VNModel::AXIS_Z) : nullptr);
}

} // namespace VNGui
