/*
 * Shows and edits an auxiliary I/O device: its pins in two tables, its stepper and rotator
 * settings in ten line edits, and its nickname. setController binds a device to all of them;
 * refreshDataModel then follows the device's type, which decides through adjustControls which
 * controls are on. Pin cells hold no text of their own: they read from the controller and write to
 * it, and a press on a cell loads a hidden line edit whose changes updateCell passes on. Home
 * saves the device if its attributes differ from the snapshot taken in setController, and stops
 * following the type.
 */
#include "VNIODetailsScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNBasicTerm.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNReadingText.h"
#include "VNNicknameEntry.h"
#include "VNSignalFactory.h"
#include "VNValue.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <cmath>

namespace VNGui {

// The choices for a pin's type. onTableCellPressed writes a picked text to the pin only if it is
// in this list.
const QStringList VNIODetailsScreen::ms_pinFormatNames = {QStringLiteral("Switch"), QStringLiteral("Normally Open"),
                                                          QStringLiteral("Normally Closed"), QStringLiteral("Boolean")};

namespace {

// Pins per direction. The row, 0 to 3, is the pin index given to the controller; the row header
// shows it as 1 to 4.
constexpr int PIN_ROWS = 4;
const QString TARGET_ANGLE = QStringLiteral("Target Angle");
// The Current Value field sets the position the motor is at.
constexpr int CONTROL_TYPE_POSITION = 8;

// Describes one line edit: its caption, the name of its layout, and whether it stands on the
// Rotator tab (true) or the Stepper tab (false). The names of its label, frame and edit are
// derived from the layout name.
struct FieldSpec {
    const char* caption;
    const char* layout;
    bool rotator;
};

// The order must be that of the screen's field enumerators, because labels, layouts, m_fields and
// boundName are all reached with the same index.
const FieldSpec FIELD_SPECS[Ui_VNIODetailsScreen::FIELDS] = {
    {"Type", "hTypeLayout", false},
    {"Gearing", "hGearLayout", false},
    {"Speed\n(ms)", "hSpeedLayout", false},
    {"Low Limit\nSwitch", "hLowSwitchLayout", false},
    {"High Limit\nSwitch", "hHighSwitchLayout", false},
    {"Steps per unit", "hStepsLayout", true},
    {"Minimum\nAngle", "hMinPosLayout", true},
    {"Maximum\nAngle", "hMaxPosLayout", true},
    {"Set Point", "hSetPointLayout", true},
    {"Current Value", "hValueLayout", true},
};

// The attribute (or, for the last two, signal) each field binds.
QString boundName(int field)
{
    // The default branch serves the current value field. A new field without a case of its own
    // would be bound to the position signal too.
    switch (field) {
    case VNIODetailsScreen::TYPE: return GASFLOW_CONTROLLER_TYPE;
    case VNIODetailsScreen::GEARING: return GASFLOW_CONTROLLER_VALVE_GEARING;
    case VNIODetailsScreen::SPEED: return QStringLiteral("stepper_speed");
    case VNIODetailsScreen::LOW_SWITCH: return GASFLOW_CONTROLLER_LOW_LIM_SW;
    case VNIODetailsScreen::HIGH_SWITCH: return QStringLiteral("high_limit_switch");
    case VNIODetailsScreen::STEPS: return GASFLOW_CONTROLLER_STEPS_PER_ANGLE;
    case VNIODetailsScreen::MIN_ANGLE: return GASFLOW_CONTROLLER_MIN_POS;
    case VNIODetailsScreen::MAX_ANGLE: return QStringLiteral("max_angle");
    case VNIODetailsScreen::SET_POINT: return TARGET_ANGLE;
    default: return VNModel::SIGNAL_NAME_ANG_POS;
    }
}

// Makes an empty table of four pins; the cells are put in by setController, which knows the
// controller and the direction.
QTableWidget* pinTable(QWidget* page, const char* name)
{
    auto* t = new QTableWidget(PIN_ROWS, 2, page);
    t->setObjectName(QLatin1String(name));
    t->setGeometry(4, 4, 460, 158);
    t->setHorizontalHeaderLabels({QStringLiteral("Nickname"), QStringLiteral("Type")});
    QStringList rows;
    for (int r = 1; r <= PIN_ROWS; ++r)
        rows << QString::number(r);
    t->setVerticalHeaderLabels(rows);
    // Qt's own cell editor never opens; a press goes to onTableCellPressed, which brings up the
    // keyboard or the type picker instead.
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return t;
}

} // namespace

// ---- Pin cells ------------------------------------------------------------------------------

VNIOTableWidgetAdapter::VNIOTableWidgetAdapter(VNModel::VNIOController* controller, VNModel::IOSignalType_t direction)
    : QTableWidgetItem(0), m_controller(controller), m_direction(direction)
{
}

VNIOTableWidgetAdapter::~VNIOTableWidgetAdapter() = default;

// Asks the controller each time the view paints, so a cell needs no update of its own, only a
// repaint. Row and column come from the item's place in the table; an item not yet in a table has
// column -1 and gives an empty text.
QVariant VNIOTableWidgetAdapter::data(int role) const
{
    if (role != Qt::DisplayRole)
        return QTableWidgetItem::data(role);
    VNModel::VNIOController* c = m_controller.data();
    // The controller is gone, or the device shown is not an I/O controller: the cell stays blank.
    if (!c)
        return QString();
    switch (column()) {
    case 0: return c->getIONickname(m_direction, row());
    case 1: return c->getIOType(m_direction, row());
    default: return QString();
    }
}

void VNIOTableWidgetAdapter::setData(int role, const QVariant& value)
{
    // Writes under other roles, the edit role included, are dropped; the pin is changed through
    // the display role alone.
    if (role != Qt::DisplayRole)
        return;
    // The error belongs to the latest write only, so updateCell must read it right after setData.
    m_error.clear();
    VNModel::VNIOController* c = m_controller.data();
    if (!c)
        return;
    const QString text = value.toString().trimmed();
    if (column() == 0) {
        // An unchanged name is not sent to the controller and cannot be refused. With "Pump"
        // stored, " Pump " is trimmed to the same text and ends here without a call or an error.
        if (text != c->getIONickname(m_direction, row()) && !c->setIONickname(m_direction, row(), text))
            m_error = QStringLiteral("%1 refused the pin name \"%2\": a pin name holds letters, digits, \"_\" and "
                                     "inner blanks, does not start with a digit and is not taken.")
                          .arg(c->getUID(true), text);
    } else if (column() == 1) {
        if (text != c->getIOType(m_direction, row()) && !c->setIOType(m_direction, row(), text))
            m_error = QStringLiteral("%1 refused the pin type \"%2\".").arg(c->getUID(true), text);
    }
    // The base class's setData is not called, so the view hears of no change and has to be told to
    // repaint. This also happens after a refusal and shows the kept value.
    if (QTableWidget* table = tableWidget())
        table->viewport()->update();
}

// ---- Form -----------------------------------------------------------------------------------

// The four tabs over the whole screen but the title row; Adjust and Home at
// the bottom right.
void Ui_VNIODetailsScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNIODetailsScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Digital IO Details"), QRect(5, 0, 470, 26), 13);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);

    tabWidget = new QTabWidget(screen);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setGeometry(3, 26, 474, 196);
    tabWidget->setFocusPolicy(Qt::NoFocus);
    // The pages are made without a parent; addTab below gives them to the tab widget, which then
    // owns them.
    tabInputs = new QWidget();
    tabInputs->setObjectName(QStringLiteral("tabInputs"));
    tabOutputs = new QWidget();
    tabOutputs->setObjectName(QStringLiteral("tabOutputs"));
    tabStepper = new QWidget();
    tabStepper->setObjectName(QStringLiteral("tabStepper"));
    tabRotator = new QWidget();
    tabRotator->setObjectName(QStringLiteral("tabRotator"));
    tabWidget->addTab(tabInputs, QStringLiteral("Inputs"));
    tabWidget->addTab(tabOutputs, QStringLiteral("Outputs"));
    tabWidget->addTab(tabStepper, QStringLiteral("Stepper"));
    tabWidget->addTab(tabRotator, QStringLiteral("Rotator"));
    tableInputs = pinTable(tabInputs, "tableInputs");
    tableOutputs = pinTable(tabOutputs, "tableOutputs");

    // Puts a label and its frame into a grid of two columns, counted row by row. Slot 3 gives x =
    // 4 + 1 * 234 = 238 and y = 6 + 1 * 52 = 58, with the frame 98 pixels right of the label's
    // left edge.
    auto place = [](QWidget* page, int slot, const char* labelName, const QString& caption, const char* frameName,
                    const char* layoutName, QLabel** label, QHBoxLayout** layout) {
        const int x = 4 + (slot % 2) * 234;
        const int y = 6 + (slot / 2) * 52;
        *label = formLabel(page, labelName, caption, QRect(x, y, 96, 44), 10);
        formFrame(page, frameName, layoutName, QRect(x + 98, y + 4, 126, 36), layout);
    };
    // Each tab counts its own slots, so both fill from the top left. Five fields go to the Stepper
    // tab, slots 0 to 4, which leaves slot 5 for the nickname.
    int stepper = 0;
    int rotator = 0;
    for (int i = 0; i < FIELDS; ++i) {
        const FieldSpec& s = FIELD_SPECS[i];
        // Kept in variables, because the pointers from constData are valid only as long as the
        // arrays live.
        const QByteArray labelName = QByteArray("label_") + s.layout;
        const QByteArray frameName = QByteArray("frame_") + s.layout;
        place(s.rotator ? tabRotator : tabStepper, s.rotator ? rotator++ : stepper++, labelName.constData(),
              QString::fromUtf8(s.caption), frameName.constData(), s.layout, &labels[i], &layouts[i]);
    }
    place(tabStepper, stepper, "labelNickName", QStringLiteral("Nickname"), "frameNickName", "hNickNameLayout",
          &labelNickName, &hNickNameLayout);

    // Both buttons belong to the screen and not to a tab page, so Adjust has to be shown and
    // hidden by onTabChanged.
    btnSynch = formButton(screen, "btnSynch", QStringLiteral("Adjust"), QRect(255, 226, 105, 42), 13);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(370, 226, 105, 42), 13);
}

// ---- Screen ---------------------------------------------------------------------------------

VNIODetailsScreen::VNIODetailsScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, IO_DETAILS_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    // The screen opens on Inputs, where Adjust has no use. The tab signal is connected only
    // further down, so this first state is set by hand.
    ui.btnSynch->hide();
    ui.btnSynch->setCheckable(true);
    m_currentTable = ui.tableInputs;
    ui.tabWidget->setCurrentIndex(0);

    // Never shown: it only carries the text of the pressed cell, and each change of it goes to
    // updateCell.
    m_cellEditor = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_cellEditor->setObjectName(QStringLiteral("cellEditor"));
    m_cellEditor->hide();
    m_pinType = new VNComboBoxWidget(this, QStringLiteral("Select Item"), COMBO_LIST);
    m_pinType->setObjectName(QStringLiteral("pinTypePicker"));
    m_pinType->hide();
    m_nickname = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_nickname->setObjectName(QStringLiteral("nickNameLineEdit"));
    m_nickname->setFixedSize(126, 36);
    // The operator texts of VNBasicTerm are handed over as characters a nickname may not contain.
    m_nickname->setInvalidCharacters(VNModel::VNBasicTerm::ms_operatorEnums.keys());
    ui.hNickNameLayout->addWidget(m_nickname);
    // Appending in index order makes m_fields[i] the edit for layouts[i] and FIELD_SPECS[i].
    for (int i = 0; i < Ui_VNIODetailsScreen::FIELDS; ++i) {
        auto* f = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
        // The leading "h" of the layout name is dropped: "hGearLayout" gives the edit
        // "GearLayoutEdit".
        f->setObjectName(QString::fromLatin1(FIELD_SPECS[i].layout).mid(1) + QStringLiteral("Edit"));
        f->setFixedSize(126, 36);
        ui.layouts[i]->addWidget(f);
        m_fields << f;
    }

    connect(ui.btnHome, &QPushButton::released, this, &VNIODetailsScreen::onBtnHomeScreenClicked);
    connect(ui.btnSynch, &QPushButton::toggled, this, &VNIODetailsScreen::onSynchChecked);
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, &VNIODetailsScreen::onTabChanged);
    // textChanged also fires when code sets the text, which is why onTableCellPressed blocks the
    // editor's signals while loading it.
    connect(m_cellEditor, &QLineEdit::textChanged, this, &VNIODetailsScreen::updateCell);
    connect(m_nickname, &VNLineEdit::lineEditClicked, this, &VNIODetailsScreen::nickNameClicked);
    connect(m_nickname, &QLineEdit::textChanged, this, &VNIODetailsScreen::nickNameChanged);
    for (QTableWidget* t : {ui.tableInputs, ui.tableOutputs}) {
        connect(t, &QTableWidget::pressed, this, &VNIODetailsScreen::onTablePressed);
        connect(t, &QTableWidget::cellPressed, this, &VNIODetailsScreen::onTableCellPressed);
    }

    installEventFilter(this);
    m_nickname->installEventFilter(this);
    for (VNLineEditWidget* f : std::as_const(m_fields))
        f->installEventFilter(this);
    markKestrixStyle(this);
    // Comes after all child widgets are made, so that the cover lies on top of them.
    m_remoteCover->raise();
}

VNIODetailsScreen::~VNIODetailsScreen() = default;

// Null when no device is set, when it was deleted, or when it is another kind of device. The pin
// cells are then blank, while the fields and the nickname still work on the plain device.
VNModel::VNIOController* VNIODetailsScreen::controller() const
{
    return qobject_cast<VNModel::VNIOController*>(m_controller.data());
}

void VNIODetailsScreen::setController(VNModel::VNAbstractDevice* device)
{
    // Must come before the device changes: it ends the connection to the former device's type,
    // which would otherwise go on switching the controls. refreshDataModel makes the new
    // connection.
    disconnectMode();
    m_controller = device;
    if (!device) {
        ui.labelTitle->setText(QStringLiteral("Auxiliary I/O Board Details: INVALID CONTROLLER"));
        for (VNLineEditWidget* f : std::as_const(m_fields))
            f->setAttribute(nullptr);
        return;
    }
    ui.labelTitle->setText(QStringLiteral("Auxiliary I/O Board Details: ") + device->getDeviceUID());
    {
        // Without the block, loading the nickname would run nickNameChanged and store it as if it
        // had been typed.
        const bool was = m_nickname->blockSignals(true);
        m_nickname->setText(device->getNickname(false));
        m_nickname->blockSignals(was);
    }
    for (int i = 0; i < m_fields.size(); ++i) {
        const QString name = boundName(i);
        // The fields from SET_POINT on are signals, those before it attributes. The split relies
        // on the field order and must agree with boundName.
        VNModel::VNValue* value = i >= SET_POINT ? static_cast<VNModel::VNValue*>(device->getSignalByName(name))
                                                 : device->getAttributes()->getAttribute(name);
        m_fields[i]->setAttribute(value);
        if (!value) {
            // A setting or position signal the device lacks is no value:
            // "---", not a blank.
            const bool was = m_fields[i]->blockSignals(true);
            m_fields[i]->setText(NO_READING_TEXT);
            m_fields[i]->blockSignals(was);
        }
    }
    m_fields[CURRENT]->setControlType(CONTROL_TYPE_POSITION);
    // The position can be edited only while Adjust is checked and the device has that signal;
    // onSynchChecked applies the same rule.
    m_fields[CURRENT]->setEnabled(ui.btnSynch->isChecked() && m_fields[CURRENT]->value());
    VNModel::VNIOController* io = controller();
    for (QTableWidget* t : {ui.tableInputs, ui.tableOutputs}) {
        const VNModel::IOSignalType_t direction = t == ui.tableInputs ? VNModel::IO_INPUT : VNModel::IO_OUTPUT;
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c) {
                // The first call creates the cells, which the table then owns; later calls only
                // point them at the new controller. A cell's direction never changes, since it
                // follows from its table.
                if (auto* cell = dynamic_cast<VNIOTableWidgetAdapter*>(t->item(r, c)))
                    cell->setController(io);
                else
                    t->setItem(r, c, new VNIOTableWidgetAdapter(io, direction));
            }
        t->viewport()->update();
    }
    // The state Home compares with to decide whether the file needs writing.
    m_shownAttributes = attributeSnapshot(device->getAttributes());
    const double type = device->getAttributeValue(GASFLOW_CONTROLLER_TYPE);
    // A type that is not a finite number has no defined conversion to int; it becomes -1, which
    // adjustControls treats as an unknown mode.
    m_auxMode = std::isfinite(type) ? int(type) : -1;
    adjustControls(m_auxMode);
}

// Reads the type again before connecting, so a change made while the screen was not connected is
// taken in, and from then on each change arrives in onAuxModeChanged.
void VNIODetailsScreen::refreshDataModel()
{
    if (!m_controller)
        return;
    const double type = m_controller->getAttributeValue(GASFLOW_CONTROLLER_TYPE);
    m_auxMode = std::isfinite(type) ? int(type) : -1;
    adjustControls(m_auxMode);
    // Drops a connection from an earlier call, so that repeated refreshes do not make the slot run
    // several times per change.
    disconnectMode();
    m_typeValue = m_controller->getAttributes()->getAttribute(GASFLOW_CONTROLLER_TYPE);
    if (m_typeValue)
        m_typeValue->connectValue(this, SLOT(onAuxModeChanged(int)), false);
}

// Cuts every connection from the type value to this screen; the fields' own bindings are
// untouched. The pointer is cleared, so a second call does nothing.
void VNIODetailsScreen::disconnectMode()
{
    if (m_typeValue)
        disconnect(m_typeValue.data(), nullptr, this, nullptr);
    m_typeValue = nullptr;
}

// Switches the controls for a mode. AUX_ROTATOR turns on speed, both limit switches and the
// Rotator tab but not the gearing; another known mode but AUX_NONE turns on the gearing as well
// and leaves the Rotator tab off; AUX_NONE turns all of these off.
void VNIODetailsScreen::adjustControls(int mode)
{
    // A mode outside the list (a device without a type) leaves every
    // stepper and rotator control off.
    const bool known = mode >= VNModel::AUX_NONE && mode <= VNModel::AUX_MONITORED_VTI;
    const bool stepper = known && mode != VNModel::AUX_NONE;
    const bool rotator = mode == VNModel::AUX_ROTATOR;
    // A field the device has no value for stays off whatever the mode, as there is nothing to
    // write to.
    auto enable = [this](Field_t f, bool on) { m_fields[f]->setEnabled(on && m_fields[f]->value()); };
    enable(SPEED, stepper);
    enable(GEARING, stepper && !rotator);
    enable(LOW_SWITCH, stepper);
    enable(HIGH_SWITCH, stepper);
    // Index 3 is the Rotator tab, by the order of the addTab calls. Its fields are not switched
    // one by one here; the disabled tab keeps them out of reach.
    ui.tabWidget->setTabEnabled(3, rotator);
    // The type does not depend on the mode, so another one can still be chosen from AUX_NONE.
    m_fields[TYPE]->setEnabled(m_fields[TYPE]->value() != nullptr);
}

void VNIODetailsScreen::onAuxModeChanged(int value)
{
    m_auxMode = value;
    adjustControls(value);
}

void VNIODetailsScreen::onTabChanged(int index)
{
    // Each tab but Inputs selects the outputs table; a press on a cell sets the table again from
    // the sender.
    m_currentTable = index == 0 ? ui.tableInputs : ui.tableOutputs;
    ui.btnSynch->setVisible(index == 3);
}

void VNIODetailsScreen::onSynchChecked(bool checked)
{
    m_fields[CURRENT]->setEnabled(checked && m_fields[CURRENT]->value());
}

void VNIODetailsScreen::onTablePressed()
{
    startActivityTimers();
}

// ---- Pin cells ------------------------------------------------------------------------------

void VNIODetailsScreen::onTableCellPressed(int row, int column)
{
    // Stands before any change, so that a refused press leaves the current cell and the editor as
    // they were.
    if (!passEngModeGate(this))
        return;
    // Both tables share this slot, and the sender tells which was pressed. In a direct call there
    // is no sender, and the table chosen last is used.
    auto* table = qobject_cast<QTableWidget*>(sender());
    if (table)
        m_currentTable = table;
    QTableWidget* t = m_currentTable ? m_currentTable : ui.tableInputs;
    // updateCell writes to the table's current item, so the pressed cell must be current before
    // the editor or the picker can deliver a text.
    t->setCurrentCell(row, column);
    QTableWidgetItem* cell = t->item(row, column);
    if (!cell)
        return;
    // The press only opens the editor: the cell's text is not written back.
    const QString text = cell->data(Qt::DisplayRole).toString();
    {
        const bool was = m_cellEditor->blockSignals(true);
        m_cellEditor->setText(text);
        m_cellEditor->blockSignals(was);
    }
    m_cellEditor->setFocus(Qt::OtherFocusReason);
    if (column == 0) {
        // The keyboard works on the hidden editor, and its text reaches the pin through
        // textChanged and updateCell.
        VNKeyboardWidget::getAlphaNumericKeyboard(this, m_cellEditor, false)->setVisible(true);
        return;
    }
    if (column != 1)
        return;
    {
        const bool was = m_pinType->blockSignals(true);
        m_pinType->setSelectionList(ms_pinFormatNames, text);
        m_pinType->blockSignals(was);
    }
    const QString chosen = m_pinType->executeComboDialog();
    // A text outside the list, or the type the pin already has, writes nothing.
    if (ms_pinFormatNames.contains(chosen) && chosen != text)
        updateCell(chosen);
}

void VNIODetailsScreen::updateCell(const QString& text)
{
    // An emptied editor is not passed on, so deleting the last letter while typing does not clear
    // the pin's name.
    if (text.isEmpty() || !m_currentTable)
        return;
    QTableWidgetItem* cell = m_currentTable->currentItem();
    if (!cell)
        return;
    // Compared without outer blanks, as the cell trims too: "Valve " over "Valve" is no change and
    // ends here.
    if (text.trimmed() == cell->data(Qt::DisplayRole).toString())
        return;
    cell->setData(Qt::DisplayRole, text);
    // setData returns nothing, so a refusal by the controller is learnt from the cell's last error
    // and shown to the user.
    auto* pin = dynamic_cast<VNIOTableWidgetAdapter*>(cell);
    if (pin && !pin->lastError().isEmpty())
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"), pin->lastError());
}

// ---- Nickname -------------------------------------------------------------------------------

void VNIODetailsScreen::nickNameClicked()
{
    if (!m_controller)
        return;
    m_nickname->setFocus(Qt::OtherFocusReason);
    VNKeyboardWidget::getAlphaNumericKeyboard(this, m_nickname, false)->setVisible(true);
}

// Runs for each change of the text, not only at the end of the entry.
void VNIODetailsScreen::nickNameChanged(const QString& text)
{
    storeTypedNickname(this, m_nickname, m_controller.data(), text);
}

// ---- Leaving --------------------------------------------------------------------------------

void VNIODetailsScreen::onBtnHomeScreenClicked()
{
    if (m_controller) {
        const QString now = attributeSnapshot(m_controller->getAttributes());
        // The file is written only if an attribute differs from the snapshot; looking at the
        // screen alone does not rewrite it.
        if (now != m_shownAttributes) {
            if (!m_controller->saveToFile())
                VN_WARNING("Unable to save auxiliary controller configuration");
            m_shownAttributes = now;
        }
        // While the screen is left, changes of the type no longer reach it; the next
        // refreshDataModel connects again.
        disconnectMode();
    }
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

} // namespace VNGui
