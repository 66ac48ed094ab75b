/*
 * Lets the user edit sensor and control loop settings through a table whose cells read and write
 * the model directly. The constructor adds one row per listed device, so a row number is also an
 * index into m_sensors. A press makes the cell current, then opens the list picker or a keyboard
 * on the hidden line edit. A changed value from either goes to updateCell, which writes through
 * the current cell and reports a refusal. refreshDataModel takes the snapshots that the Home
 * button later compares to decide which devices to save, so it has to run before editing begins.
 */
#include "VNPairingScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNIOController.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNReadingText.h"
#include "VNSensor.h"
#include "VNValue.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>

namespace VNGui {

const QString PAIRING_SCREEN_NAME = QStringLiteral("Pairing Screen");

namespace {

// The first pair is what the cell and the picker show, the second what the loop's attribute
// stores. hotActionText maps stored to shown and writeColumn maps back by searching for "this" or
// "all", so a new wording must keep those words.
const QString CUT_THIS = QStringLiteral("Cut This Htr");
const QString CUT_ALL = QStringLiteral("Cut All Htrs");
const QString HOT_THIS = QStringLiteral("HOFF");
const QString HOT_ALL = QStringLiteral("AOFF");

// A null sensor gives a null loop, so callers can fetch the loop first and test one pointer
// afterwards.
VNModel::VNControlLoopCfg* loopOf(VNModel::VNPIDSensor* sensor)
{
    return sensor ? sensor->getControlLoop() : nullptr;
}

// The device and attribute key behind a numeric column.
VNModel::VNAbstractDevice* numericOwner(VNModel::VNPIDSensor* sensor, int column, QString* key)
{
    // The key is set before the loop is looked up, so it is valid even when null comes back
    // because the sensor has no loop. For example, PAIR_COLD_LIMIT gives CL_MIN_TEMPERATURE and
    // the loop, while the two sample columns belong to the sensor itself. Other columns return
    // null and leave the key untouched.
    switch (column) {
    case PAIR_CTRL_SAMPLES:
        *key = PID_SENSOR_CTRL_SAMPLES;
        return sensor;
    case PAIR_DISP_SAMPLES:
        *key = PID_SENSOR_READ_SAMPLES;
        return sensor;
    case PAIR_COLD_LIMIT:
        *key = CL_MIN_TEMPERATURE;
        return loopOf(sensor);
    case PAIR_HOT_LIMIT:
        *key = CL_MAX_TEMPERATURE;
        return loopOf(sensor);
    case PAIR_CUTOFF:
        *key = CL_CUT_OFF_UID;
        return loopOf(sensor);
    default:
        return nullptr;
    }
}

QString attributeText(VNModel::VNAbstractDevice* device, const QString& key)
{
    return device ? device->getAttribute(key, nullptr, QString()) : QString();
}

} // namespace

// ---- Cell -----------------------------------------------------------------------------------

VNPairWidgetAdapter::VNPairWidgetAdapter(VNModel::VNPIDSensor* sensor) : QTableWidgetItem(Type), m_sensor(sensor) {}

VNPairWidgetAdapter::~VNPairWidgetAdapter() = default;

// The guarded pointer turns null when the device is deleted, and the cast then gives null as well.
// Both data and writeColumn must therefore test the result each time instead of keeping it.
VNModel::VNPIDSensor* VNPairWidgetAdapter::sensor() const
{
    return qobject_cast<VNModel::VNPIDSensor*>(m_sensor.data());
}

QString VNPairWidgetAdapter::hotActionText(const QString& stored)
{
    if (stored == HOT_THIS)
        return CUT_THIS;
    if (stored == HOT_ALL)
        return CUT_ALL;
    return stored;
}

QVariant VNPairWidgetAdapter::data(int role) const
{
    // Font, colour, alignment and the like come from the base class. Display text is worked out
    // from the model, and QTableWidgetItem::text() also asks for this role, so reading a cell's
    // text gives the value in force.
    if (role != Qt::DisplayRole)
        return QTableWidgetItem::data(role);
    VNModel::VNPIDSensor* s = sensor();
    VNModel::VNControlLoopCfg* loop = loopOf(s);
    // A row stays in the table after its sensor is deleted; its cells then show blank.
    if (!s)
        return QString();
    QString key;
    switch (column()) {
    case PAIR_SENSOR:
        return s->getNickname(false);
    case PAIR_HEATER:
        return loop ? loop->getHeaterUID() : QString();
    case PAIR_FLOW:
        return loop ? loop->getFlowUID() : QString();
    case PAIR_HOT_ACTION:
        return hotActionText(attributeText(loop, CL_MAX_TEMP_ACTION));
    case PAIR_CUTOFF:
        // Passing key in the same call that fills it works because attributeText takes it by
        // reference and reads it after numericOwner has run. Taking it by value could copy the
        // empty key first.
        return attributeText(numericOwner(s, column(), &key), key);
    case PAIR_CTRL_SAMPLES:
    case PAIR_DISP_SAMPLES:
    case PAIR_COLD_LIMIT:
    case PAIR_HOT_LIMIT: {
        // A sensor without the setting (a pressure sensor's samples) or a
        // loop without the limit shows no number: "---".
        VNModel::VNAbstractDevice* owner = numericOwner(s, column(), &key);
        VNModel::VNValue* value = owner ? owner->getAttributes()->getAttribute(key) : nullptr;
        const QString text = valueText(value);
        return text.trimmed().isEmpty() ? NO_READING_TEXT : text;
    }
    // An item that is not in a table has column -1 and lands here.
    default:
        return QStringLiteral("error");
    }
}

void VNPairWidgetAdapter::setData(int role, const QVariant& value)
{
    // The base class is never called, so nothing is stored in the item and Qt sends no change
    // signal. That is why the viewport is repainted by hand below, which also refreshes other
    // cells that show the same loop.
    if (role != Qt::DisplayRole)
        return;
    m_error = writeColumn(column(), value.toString());
    if (QTableWidget* table = tableWidget())
        table->viewport()->update();
}

void VNPairWidgetAdapter::setText(const QString& text)
{
    setData(Qt::DisplayRole, text);
}

// Returns an empty string when the write was taken or there was nothing to write, otherwise the
// message for the user. setData keeps it as the last error, so a later good write clears an
// earlier refusal.
QString VNPairWidgetAdapter::writeColumn(int column, const QString& text)
{
    VNModel::VNPIDSensor* s = sensor();
    VNModel::VNControlLoopCfg* loop = loopOf(s);
    if (!s)
        return QStringLiteral("The sensor is gone.");
    const QString refused = QStringLiteral("%1 refused \"%2\"").arg(s->getNickname(false), text);
    switch (column) {
    case PAIR_SENSOR:
        return s->setNickname(text.trimmed())
                   ? QString()
                   : refused + QStringLiteral(": a name starts with a letter and is not taken by another device.");
    case PAIR_HEATER:
        if (!loop)
            return QStringLiteral("The sensor has no control loop.");
        return loop->setHeaterUID(text) ? QString()
                                        : refused + QStringLiteral(": unknown, or paired with another loop.");
    case PAIR_FLOW:
        if (!loop)
            return QStringLiteral("The sensor has no control loop.");
        return loop->setFlowUID(text) ? QString() : refused + QStringLiteral(": unknown, or paired with another loop.");
    case PAIR_HOT_ACTION: {
        // "Cut This Htr" contains "this" and is stored as "HOFF"; "Cut All Htrs" contains "all"
        // and is stored as "AOFF". "this" is tested first, so it wins if both words occur. Text
        // with neither word writes nothing and gives no error.
        const QString lower = text.toLower();
        const QString stored = lower.contains(QLatin1String("this"))  ? HOT_THIS
                               : lower.contains(QLatin1String("all")) ? HOT_ALL
                                                                      : QString();
        if (stored.isEmpty() || !loop)
            return QString();
        return loop->setAttribute(CL_MAX_TEMP_ACTION, stored, false) < 0 ? refused + QLatin1Char('.') : QString();
    }
    default: {
        QString key;
        VNModel::VNAbstractDevice* owner = numericOwner(s, column, &key);
        if (!owner)
            return QString();
        if (column != PAIR_CUTOFF) {
            bool ok = false;
            const double x = text.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(x))
                return QStringLiteral("\"%1\" is not a number.").arg(text);
        }
        // A negative result means refusal. The model checks the range, and the message quotes that
        // range when the attribute exists.
        if (owner->setAttribute(key, text.trimmed(), false) < 0) {
            VNModel::VNValue* value = owner->getAttributes()->getAttribute(key);
            return refused + QStringLiteral(" for %1 %2.").arg(key, value ? value->getValidRange() : QString());
        }
        return QString();
    }
    }
}

// ---- Screen ---------------------------------------------------------------------------------

void Ui_VNPairingScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNPairingScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Device Pair Configuration"), QRect(5, 2, 360, 40), 12,
                           Qt::AlignCenter);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(375, 2, 100, 40), 14);

    tableWidget = new QTableWidget(0, PAIR_COLUMNS, screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(0, 46, 480, 226);
    // The labels follow the order of PairColumn_t; a column added to the enum needs a label here
    // and a width below.
    tableWidget->setHorizontalHeaderLabels({QStringLiteral("Sensor"), QStringLiteral("Heater"), QStringLiteral("Flow"),
                                            QStringLiteral("Ctrl Samples"), QStringLiteral("Disp Samples"),
                                            QStringLiteral("Cold Limit"), QStringLiteral("Hot Limit"),
                                            QStringLiteral("Hot Action"), QStringLiteral("Cutoff")});
    // Qt's own in-cell editor stays shut, since the press handler opens the keyboard or picker
    // instead.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setFocusPolicy(Qt::NoFocus);
    tableWidget->verticalHeader()->setVisible(false);
    tableWidget->verticalHeader()->setDefaultSectionSize(34);
    tableWidget->horizontalHeader()->setDefaultSectionSize(80);
    QFont small = tableWidget->font();
    small.setPointSize(10);
    tableWidget->setFont(small);
    tableWidget->horizontalHeader()->setFont(small);
    // Wide enough for the headers and for a limit with its unit ("1000.000K").
    const int widths[PAIR_COLUMNS] = {96, 80, 80, 88, 88, 92, 92, 92, 110};
    // The widths add up to 818 pixels in a table 480 wide, so the user scrolls sideways: the first
    // five columns take 432 pixels and the sixth is cut at the edge. Fixed sections keep these
    // widths.
    for (int c = 0; c < PAIR_COLUMNS; ++c)
        tableWidget->setColumnWidth(c, widths[c]);
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableWidget->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

VNPairingScreen::VNPairingScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, PAIRING_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    // Both helpers start hidden. The picker is used for its dialog, and the line edit carries
    // keyboard text to updateCell through its textChanged signal.
    m_picker = new VNComboBoxWidget(this, QStringLiteral("Select Value"), COMBO_LIST);
    m_picker->hide();
    m_editor = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_editor->hide();

    if (VNModel::VNAbstractUnit* u = unit()) {
        m_sensors = VNModel::VNAbstractDevice::getDeviceList(u, &PID_SENSOR_FLAG);
        // A device that fails the cast still gets a row, with blank cells. Skipping it would shift
        // later rows against m_sensors and make sensorAt return the wrong sensor.
        for (const QPointer<VNModel::VNAbstractDevice>& d : std::as_const(m_sensors))
            loadSensorPair(qobject_cast<VNModel::VNPIDSensor*>(d.data()));
    }

    connect(ui.btnHome, &QPushButton::released, this, &VNPairingScreen::onBtnHomeScreenClicked);
    connect(m_editor, &QLineEdit::textChanged, this, &VNPairingScreen::updateCell);
    connect(ui.tableWidget, &QAbstractItemView::pressed, this, &VNPairingScreen::onTablePressed);
    connect(ui.tableWidget, &QTableWidget::cellPressed, this, &VNPairingScreen::onTableCellPressed);
    installEventFilter(this);
    m_picker->installEventFilter(this);
    markKestrixStyle(this);
    // Child widgets stack in the order they are created, so the cover is raised last to lie above
    // the table and button made here.
    m_remoteCover->raise();
}

VNPairingScreen::~VNPairingScreen() = default;

void VNPairingScreen::loadSensorPair(VNModel::VNPIDSensor* sensor)
{
    const int row = ui.tableWidget->rowCount();
    ui.tableWidget->insertRow(row);
    for (int c = 0; c < PAIR_COLUMNS; ++c) {
        if (!dynamic_cast<VNPairWidgetAdapter*>(ui.tableWidget->item(row, c)))
            ui.tableWidget->setItem(row, c, new VNPairWidgetAdapter(sensor));
    }
}

void VNPairingScreen::clearTable()
{
    // takeItem hands ownership back to the caller, hence the delete; an empty cell gives null,
    // which delete ignores. The rows themselves remain.
    for (int r = 0; r < ui.tableWidget->rowCount(); ++r)
        for (int c = 0; c < ui.tableWidget->columnCount(); ++c)
            delete ui.tableWidget->takeItem(r, c);
}

VNModel::VNPIDSensor* VNPairingScreen::sensorAt(int row) const
{
    return row >= 0 && row < m_sensors.size() ? qobject_cast<VNModel::VNPIDSensor*>(m_sensors.at(row).data())
                                              : nullptr;
}

QStringList VNPairingScreen::choices(int row, int column) const
{
    VNModel::VNAbstractUnit* u = unit();
    QStringList list;
    if (!u)
        return list;
    // A heater or flow paired with another row is not offered.
    auto others = [this, row](bool heater) {
        QStringList taken;
        for (int r = 0; r < m_sensors.size(); ++r) {
            // The row being edited is left out, so its own pairing stays on offer. If row 0 has
            // heater H1 and row 1 has H2, the taken list for row 1 is just H1, and its picker
            // still shows H2. G_NONE is added ahead of the filter and so can be chosen in several
            // rows.
            VNModel::VNControlLoopCfg* loop = r == row ? nullptr : loopOf(sensorAt(r));
            if (loop)
                taken << (heater ? loop->getHeaterUID() : loop->getFlowUID());
        }
        return taken;
    };
    switch (column) {
    case PAIR_HEATER:
    case PAIR_FLOW: {
        const QString flags = column == PAIR_HEATER ? HEATER_CONTROLLER_FLAG + MAGNET_PSU_FLAG
                                                    : HEATER_GASFLOW_CONTROLLER_FLAG + GASFLOW_CONTROLLER_FLAG;
        const QStringList taken = others(column == PAIR_HEATER);
        list << G_NONE;
        for (const QString& name : VNModel::VNAbstractDevice::getNicknames(u, false, &flags))
            if (!taken.contains(name))
                list << name;
        return list;
    }
    case PAIR_HOT_ACTION:
        return {CUT_THIS, CUT_ALL};
    case PAIR_CUTOFF: {
        const QString flags = DIGIO_CONTROLLER_FLAG + GASFLOW_CONTROLLER_FLAG;
        list << G_NONE;
        for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(u, &flags)) {
            // The flags can also match devices that are not IO controllers; those have no inputs
            // to list and are skipped. Inputs used by other rows are not filtered out, unlike
            // heaters and flows.
            auto* io = qobject_cast<VNModel::VNIOController*>(d.data());
            if (!io)
                continue;
            for (VNModel::VNAbstractSignal* input : io->getInputs())
                if (input)
                    list << input->getUID(VNModel::NF_FULL_NAME);
        }
        return list;
    }
    default:
        return list;
    }
}

void VNPairingScreen::onTablePressed()
{
    startActivityTimers();
}

void VNPairingScreen::onTableCellPressed(int row, int column)
{
    VNModel::VNPIDSensor* sensor = sensorAt(row);
    QTableWidgetItem* item = ui.tableWidget->item(row, column);
    if (!sensor || !item)
        return;
    // The editor takes the cell's text without writing it back.
    const QString text = item->text();
    const bool blocked = m_editor->blockSignals(true);
    m_editor->setText(text);
    m_editor->blockSignals(blocked);
    // This must come after the blocked setText: until here the current cell is the one pressed
    // before, and a textChanged signal would write this cell's text into it.
    ui.tableWidget->setCurrentCell(row, column);
    // The test relies on the enum order: columns 0 to 2 (sensor, heater, flow) open freely, 3 to 8
    // need engineering mode. A column inserted in between changes which side it falls on.
    if (column >= PAIR_CTRL_SAMPLES && !passEngModeGate(this))
        return;
    switch (column) {
    case PAIR_SENSOR:
        m_editor->setFocus(Qt::OtherFocusReason);
        VNKeyboardWidget::getAlphaNumericKeyboard(this, m_editor, false)->setVisible(true);
        return;
    case PAIR_HEATER:
    case PAIR_FLOW:
    case PAIR_CUTOFF:
        openPicker(choices(row, column), text);
        return;
    case PAIR_HOT_ACTION:
        // Without this attribute there is no action to change, so the press opens nothing.
        if (loopOf(sensor) && loopOf(sensor)->getAttributes()->getAttribute(CL_MAX_TEMP_ACTION))
            openPicker(choices(row, column), text);
        return;
    default: {
        QString key;
        openNumeric(numericOwner(sensor, column, &key), key);
        return;
    }
    }
}

void VNPairingScreen::openPicker(const QStringList& list, const QString& current)
{
    const int row = ui.tableWidget->currentRow();
    const int column = ui.tableWidget->currentColumn();
    QStringList entries = list;
    // A stored value the list lacks is offered as it stands.
    if (!current.isEmpty() && !entries.contains(current))
        entries << current;
    m_picker->setSelectionList(entries, current);
    // The dialog runs its own event loop, in which this screen may be deleted. The guard is
    // therefore tested before any member is touched. An empty or unchanged pick writes nothing, so
    // cancelling leaves the model alone.
    QPointer<VNPairingScreen> guard(this);
    const QString picked = m_picker->executeComboDialog();
    if (!guard || picked.isEmpty() || picked == current)
        return;
    // The table may have moved on while the picker was open.
    ui.tableWidget->setCurrentCell(row, column);
    updateCell(picked);
}

void VNPairingScreen::openNumeric(VNModel::VNAbstractDevice* owner, const QString& key)
{
    VNModel::VNValue* value = owner ? owner->getAttributes()->getAttribute(key) : nullptr;
    // A setting the device lacks, shown as "---", has no range or precision to build a keyboard
    // from, so the press ends here.
    if (!value)
        return;
    const int decimals = precisionOf(value);
    m_editor->setRange(displayRange(value));
    m_editor->setFocus(Qt::OtherFocusReason);
    VNKeyboardWidget::getNumericKeyboard(this, m_editor, inputMaskFor(value, decimals), decimals, false)
        ->setVisible(true);
}

void VNPairingScreen::updateCell(const QString& text)
{
    // The target is the table's current cell, not an argument, so callers must set it first.
    // Before the first press there may be none, and the text is dropped.
    auto* cell = dynamic_cast<VNPairWidgetAdapter*>(ui.tableWidget->currentItem());
    if (!cell)
        return;
    cell->setText(text);
    if (!cell->lastError().isEmpty())
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"), cell->lastError());
    // The editor shows the value in force again.
    const bool blocked = m_editor->blockSignals(true);
    // With signals on, this setText would emit textChanged and enter this slot again.
    m_editor->setText(cell->text());
    m_editor->blockSignals(blocked);
}

void VNPairingScreen::refreshDataModel()
{
    // Starting afresh drops entries of deleted devices, whose addresses a new device could reuse
    // as keys.
    m_shown.clear();
    for (const QPointer<VNModel::VNAbstractDevice>& d : std::as_const(m_sensors)) {
        auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(d.data());
        if (!sensor)
            continue;
        m_shown.insert(sensor, attributeSnapshot(sensor->getAttributes()));
        if (VNModel::VNControlLoopCfg* loop = sensor->getControlLoop())
            m_shown.insert(loop, attributeSnapshot(loop->getAttributes()));
    }
    ui.tableWidget->viewport()->update();
}

void VNPairingScreen::saveIfChanged(VNModel::VNAbstractDevice* device)
{
    const QString now = attributeSnapshot(device->getAttributes());
    // The file is written when the snapshot differs. A device without a snapshot compares against
    // an empty string. Storing the new state afterwards means a loop reached through two sensors
    // is not written twice for the same change.
    if (m_shown.value(device) != now && !device->saveToFile())
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Error"),
                                           QStringLiteral("Failed to save %1").arg(device->getUID(true)));
    m_shown.insert(device, now);
}

void VNPairingScreen::onBtnHomeScreenClicked()
{
    for (const QPointer<VNModel::VNAbstractDevice>& d : std::as_const(m_sensors)) {
        auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(d.data());
        if (!sensor)
            continue;
        saveIfChanged(sensor);
        if (VNModel::VNControlLoopCfg* loop = sensor->getControlLoop())
            saveIfChanged(loop);
    }
    if (m_selector) {
        m_selector->refreshChannels();
        m_selector->displayCurrentHomeScreen();
    }
}

} // namespace VNGui
