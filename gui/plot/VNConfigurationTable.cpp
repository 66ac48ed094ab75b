/*
 * Shows device values in a table and lets the user change attributes by pressing a cell. A single
 * device gives one column with a row per name; otherwise each device has a row and each name added
 * by addColumn() a column. Cells store no display text: data() reads the bound value and setData()
 * writes to it. A press goes through onTableCellPressed(), which either opens a list picker or
 * remembers the cell in m_entryCell and opens a keyboard, whose answer returns through EntryLine
 * and entered() to that cell.
 */
#include "VNConfigurationTable.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAdvancedTerm.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNComboBoxDialog.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNFormat.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNReadingText.h"
#include "VNValue.h"

#include <QHeaderView>
#include <QScrollBar>

#include <cmath>

namespace VNGui {

namespace {

// A signal that runs a sequence ("->") rather than an equation that
// replaces its value.
bool isSequence(VNModel::VNAbstractSignal* signal)
{
    // A null signal or one without an equation term is no sequence, so callers may pass the result
    // of a failed cast.
    return signal && signal->getEquationTerm() && !signal->isNotSequence();
}

// What a sequence signal shows: its equation while it runs, else "inactive".
QString sequenceText(VNModel::VNAbstractSignal* signal)
{
    // The signal is used without a null check; callers test it with isSequence() first.
    VNModel::VNAdvancedTerm* term = signal->getEquationTerm();
    if (signal->isActive() && term)
        return term->getTermEquation(false, false);
    return QStringLiteral("inactive");
}

// Decimals of a numeric entry: the format's, else 4 for a floating value.
int decimalsOf(VNModel::VNValue* value)
{
    if (VNModel::VNFormat* format = value->getFormat())
        return format->getPrecision();
    return (value->getFlags() & VNModel::VF_FLOAT) ? 4 : 0;
}

// A bound in display units.
double displayed(VNModel::VNValue* value, double x)
{
    // With scale 0.1 and offset 5, a raw bound of 200 becomes 25. Without a format the raw number
    // is shown as it is.
    VNModel::VNFormat* format = value->getFormat();
    return format ? x * format->getScale() + format->getOffset() : x;
}

} // namespace

// ---- Cell ------------------------------------------------------------------------------------

VNConfigurationCell::~VNConfigurationCell() = default;

QVariant VNConfigurationCell::data(int role) const
{
    // Only the display text is live; every other role comes from what is stored in the item.
    if (role != Qt::DisplayRole)
        return QTableWidgetItem::data(role);
    VNModel::VNValue* value = m_value.data();
    // A cell whose value is null still has to paint something; it shows this word.
    if (!value)
        return QStringLiteral("error");
    auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(value);
    // Sequences are handled before the reading check, as they show an equation or "inactive"
    // instead of a number.
    if (isSequence(signal))
        return sequenceText(signal);
    // A value that is not a reading (no sample yet, NaN) shows as the
    // panel shows one everywhere.
    if (signal ? VNGui::readingText(signal) == VNGui::NO_READING_TEXT
               : (!std::isfinite(value->getValue()) && VNGui::valueText(value) == VNGui::NO_READING_TEXT))
        return VNGui::NO_READING_TEXT;
    return value->getData(false);
}

void VNConfigurationCell::setData(int role, const QVariant& value)
{
    if (role != Qt::DisplayRole) {
        QTableWidgetItem::setData(role, value);
        return;
    }
    // Without a bound value the text is dropped, and the cell goes on showing "error".
    if (!m_value)
        return;
    m_value->setData(value.toString(), 1);
    // The base setData() is not called for display text, so the table gets no change notice and
    // has to be told to repaint. A cell outside a table skips this.
    if (QTableWidget* table = tableWidget())
        table->viewport()->update();
}

// ---- Entry line --------------------------------------------------------------------------------

// The hidden line edit that the keyboard answers: what it is given by the
// keyboard ends the entry; text put into it otherwise writes nothing.
class VNConfigurationTable::EntryLine : public VNLineEdit
{
public:
    explicit EntryLine(VNConfigurationTable* table) : VNLineEdit(table, LINE_EDIT_TEXT), m_table(table) {}

    // Every accepted entry ends here, whether typed as text or converted from a number. This
    // overload checks no range.
    void setCurrentValue(const QString& value) override
    {
        setText(value);
        m_table->entered(value);
    }
    // Going through the double overload gives whole numbers the same range check; 7 is then
    // written as "7".
    void setCurrentValue(int value) override { setCurrentValue(double(value), 0); }
    void setCurrentValue(double value, int decimals) override
    {
        // Both bounds are themselves allowed. With a range of 0 to 100, an entry of 100 passes and
        // 100.5 is refused.
        if (m_rangeOn && (value < m_lower || value > m_upper)) {
            VNErrorDialog::displayWarningMessage(
                m_table, QStringLiteral("Value out of range"),
                QStringLiteral("%1 is outside the range %2 to %3; the value was not changed.")
                    .arg(QString::number(value, 'g', 6), QString::number(m_lower, 'g', 6),
                         QString::number(m_upper, 'g', 6)));
            // A refused number ends the entry: with no cell remembered, later text from the
            // keyboard is not written until a cell is pressed again.
            m_table->m_entryCell = nullptr;
            return;
        }
        // The text has a fixed number of decimals, so 2.5 with two decimals is written as "2.50".
        // A negative count is taken as zero.
        setCurrentValue(QString::number(value, 'f', qMax(0, decimals)));
    }
    void cancelInput() override { m_table->m_entryCell = nullptr; }

private:
    VNConfigurationTable* m_table;
};

// ---- Table ---------------------------------------------------------------------------------------

VNConfigurationTable::VNConfigurationTable(QWidget* parent, const QString& name, bool singleDevice,
                                           ConfigurationType_t type)
    : QTableWidget(parent), m_localUnit(VNModel::VNDataManager::getInstance()), m_singleDevice(singleDevice),
      m_type(type)
{
    // This box stays hidden; it holds the title and entries that are handed to the picker dialog.
    m_comboBox = new VNComboBox(this, QStringLiteral("Select Value"), COMBO_LIST);
    m_comboBox->hide();
    m_lineEdit = new EntryLine(this);
    m_lineEdit->hide();
    connect(this, &QTableWidget::pressed, this, &VNConfigurationTable::onTablePressed);
    connect(this, &QTableWidget::cellPressed, this, &VNConfigurationTable::onTableCellPressed);

    if (singleDevice) {
        // An empty name gives a null device, which leaves the table empty.
        loadDevice(name.isEmpty() ? nullptr : VNModel::VNAbstractDevice::getDevice(nullptr, name));
    } else {
        m_devices = VNModel::VNAbstractDevice::getDeviceList(nullptr, &name);
        // The table has no columns yet, so this adds bare rows; the cells come when addColumn()
        // reloads the devices.
        for (const QPointer<VNModel::VNAbstractDevice>& device : std::as_const(m_devices))
            loadDevice(device.data());
    }
}

VNConfigurationTable::~VNConfigurationTable()
{
    // The line is detached from the keyboard while it still exists. The cast holds because the
    // constructor makes m_lineEdit an EntryLine.
    VNKeyboardWidget::detachInvoker(static_cast<EntryLine*>(m_lineEdit));
}

void VNConfigurationTable::clearTable()
{
    // The remembered cell is about to be deleted, so it is forgotten first.
    m_entryCell = nullptr;
    // Going from the bottom up, removing a row does not shift those still to be visited.
    // takeItem() hands over ownership, so the cell must be deleted here; an empty place gives
    // null, which delete accepts.
    for (int r = rowCount() - 1; r >= 0; --r) {
        for (int c = 0; c < columnCount(); ++c)
            delete takeItem(r, c);
        removeRow(r);
    }
    // With several devices the columns stay, since they match the names in m_names.
    if (m_singleDevice)
        setColumnCount(0);
}

void VNConfigurationTable::loadDevice(VNModel::VNAbstractDevice* device)
{
    if (m_singleDevice) {
        singleDeviceLoad(device);
        return;
    }
    // A device that has gone gets no row, so row numbers need not match positions in m_devices.
    if (!device)
        return;
    const int row = rowCount();
    insertRow(row);
    for (int c = 0; c < columnCount(); ++c) {
        if (dynamic_cast<VNConfigurationCell*>(item(row, c)))
            continue;
        auto* cell = new VNConfigurationCell;
        // Column c shows the attribute named by entry c of m_names, so the two have to grow
        // together.
        cell->setValue(device->getAttributes()->getAttribute(m_names.value(c)));
        setItem(row, c, cell);
    }
}

void VNConfigurationTable::singleDeviceLoad(VNModel::VNAbstractDevice* device)
{
    // This also brings the column count to zero in single mode, so the insertion below leaves
    // exactly one column.
    clearTable();
    if (!device)
        return;
    insertColumn(0);
    horizontalHeader()->hide();

    // The names are collected anew for each load, in the order the rows will have.
    m_names.clear();
    if (m_type == CONFIGURE_SIGNALS) {
        const QList<QPointer<VNModel::VNAbstractSignal>> list = device->getSignalList(false);
        for (const QPointer<VNModel::VNAbstractSignal>& signal : list)
            if (signal)
                m_names << signal->objectName();
    } else {
        m_names = device->getAttributes()->getAttributeList(1, 10);
    }

    for (int r = 0; r < m_names.size(); ++r) {
        const QString& name = m_names.at(r);
        insertRow(r);
        VNModel::VNValue* value = m_type == CONFIGURE_SIGNALS ? device->getSignalByName(name)
                                                               : device->getAttributes()->getAttribute(name);
        // The row reads as the panel names things, not as the file's key.
        setVerticalHeaderItem(r, new QTableWidgetItem(captionOf(name, value ? value->getFormat() : nullptr)));
        if (dynamic_cast<VNConfigurationCell*>(item(r, 0)))
            continue;
        auto* cell = new VNConfigurationCell;
        cell->setValue(value);
        setItem(r, 0, cell);
    }

    // The column must have its final width before the space left for the row captions is worked
    // out.
    resizeColumnsToContents();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The captions get what the column and scroll bar leave, but at least half the table. With
    // width 600, scroll bar 15 and column 100 that is 485; with column 400 only 185 would be left,
    // so 300 is used.
    const int free = width() - verticalScrollBar()->width() - columnWidth(0);
    verticalHeader()->setFixedWidth(qMax(free, width() / 2));
}

void VNConfigurationTable::addColumn(const QString& name)
{
    if (m_singleDevice)
        return;
    // loadDevice() appends a row for each device and fills all its columns, so the old rows have
    // to go or every device would appear twice.
    for (int r = rowCount() - 1; r >= 0; --r) {
        for (int c = 0; c < columnCount(); ++c)
            delete takeItem(r, c);
        removeRow(r);
    }
    m_entryCell = nullptr;
    const int column = columnCount();
    insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(captionOf(name, nullptr)));
    // The name is added before the reload, because loadDevice() looks up the new column's
    // attribute in m_names.
    m_names << name;
    for (const QPointer<VNModel::VNAbstractDevice>& device : std::as_const(m_devices))
        loadDevice(device.data());
}

void VNConfigurationTable::updateCell(const QString& text)
{
    // With no current item the cast gives null and the text is dropped.
    if (auto* cell = dynamic_cast<VNConfigurationCell*>(currentItem()))
        cell->setText(text);
}

void VNConfigurationTable::entered(const QString& text)
{
    VNConfigurationCell* cell = m_entryCell;
    // Forgetting the cell before writing makes one press good for one entry only.
    m_entryCell = nullptr;
    // The cell may have gone with a reload since the press.
    if (cell && cell->tableWidget() == this && row(cell) >= 0)
        cell->setText(text);
}

QString VNConfigurationTable::inputMask(VNModel::VNValue* value, int decimals)
{
    const double lower = displayed(value, value->getMinimum());
    const double upper = displayed(value, value->getMaximum());
    // The bound with the larger magnitude sets the number of digits. For -50 to 150 with two
    // decimals, 150 gives "000", the sign place makes "#000", and the result is "#000.00;_".
    const double m = qMax(std::fabs(lower), std::fabs(upper));
    // A bound that is infinite has no digit count, so six places are offered instead.
    QString mask = std::isfinite(m) ? QString(QString::number(m, 'f', 0).size(), QLatin1Char('0'))
                                    : QStringLiteral("000000");
    if (lower < 0)
        mask.prepend(QLatin1Char('#'));
    if (decimals > 0)
        mask += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
    return mask + QStringLiteral(";_");
}

void VNConfigurationTable::onTableCellPressed(int r, int c)
{
    // Any press ends the entry before it, including a press on a cell that turns out not to be
    // editable.
    m_entryCell = nullptr;
    auto* cell = dynamic_cast<VNConfigurationCell*>(item(r, c));
    if (cell) {
        // The keyboard's starting text; it writes nothing.
        const bool blocked = m_lineEdit->blockSignals(true);
        m_lineEdit->setText(cell->text());
        m_lineEdit->blockSignals(blocked);
    }
    m_lineEdit->setFocus();
    VNModel::VNValue* value = cell ? cell->value() : nullptr;
    if (!value)
        return;

    auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(value);
    // A sequence is only reported in a message, with its equation or "inactive", and not edited.
    if (isSequence(signal)) {
        VNErrorDialog::displayWarningMessage(parentWidget() ? parentWidget() : this,
                                             signal->getName(VNModel::NF_FULL_NAME), sequenceText(signal));
        return;
    }
    // Signals are read-only here. Dropping the current item also leaves updateCell() without a
    // target.
    if (m_type == CONFIGURE_SIGNALS || signal) {
        setCurrentItem(nullptr);
        return;
    }

    // Attributes numbered above 2 need engineering mode; without a local
    // unit there is nobody to grant it.
    if (value->getListLevel() > 2 && (!m_localUnit || !engineeringModeOn())) {
        VNErrorDialog::displayWarningMessage(this, QStringLiteral("WARNING!"),
                                             QStringLiteral("You do not have sufficient permission to change this "
                                                            "parameter."));
        return;
    }

    // Values with a fixed list of choices are picked in a dialog and return before any keyboard is
    // opened.
    VNModel::VNFormat* format = value->getFormat();
    if (format && format->isList()) {
        const QStringList* items = format->getList();
        m_comboBox->setSelectionList(items ? *items : QStringList(), cell->text());
        // exec() runs its own event loop, in which the table or the value may be destroyed; these
        // pointers are then null and nothing is written.
        QPointer<VNConfigurationTable> guard(this);
        QPointer<VNModel::VNValue> bound(value);
        VNComboBoxDialog* picker = VNComboBoxDialog::getStringComboBox(
            this, m_comboBox->title(), m_comboBox->entries(), cell->text(), false, QAbstractItemView::SingleSelection);
        picker->setEnabled(true);
        const int accepted = picker->exec();
        // Only an accepted pick is written, into the cell that was pressed.
        if (accepted == QDialog::Accepted && guard && bound && cell->tableWidget() == this && row(cell) >= 0)
            cell->setText(picker->result());
        return;
    }

    // The cell is remembered only after all refusals above, since the keyboard's answer goes to
    // whatever cell is held here.
    m_entryCell = cell;
    // Type 0 is entered as free text, so no range or mask is set up for it.
    if (value->getType() == 0) {
        VNKeyboardWidget::getAlphaNumericKeyboard(this, static_cast<EntryLine*>(m_lineEdit), false)->setVisible(true);
        return;
    }
    const int decimals = decimalsOf(value);
    // The user types in display units, so the limits are converted to them as well.
    const double a = displayed(value, value->getMinimum());
    const double b = displayed(value, value->getMaximum());
    // A negative scale turns the bounds round: 0 and 100 with scale -1 and offset 0 become 0 and
    // -100, and the range has to be set as -100 to 0.
    m_lineEdit->setRange(qMin(a, b), qMax(a, b));
    m_lastMask = inputMask(value, decimals);
    m_lastDecimals = decimals;
    VNKeyboardWidget::getNumericKeyboard(this, static_cast<EntryLine*>(m_lineEdit), m_lastMask, decimals, false)
        ->setVisible(true);
}

} // namespace VNGui
