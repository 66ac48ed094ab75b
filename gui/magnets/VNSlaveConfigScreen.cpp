/*
 * Shows the settings of the unit's magnet groups as a table, with a row for each group and a
 * column for each attribute, and lets them be changed in engineering mode. COLUMNS ties a column
 * to its attribute and its editor, a pick list or the keyboard. The cells keep no values of their
 * own: they read and write the group's attributes directly. A press makes a cell current, the
 * editor's result goes through updateCell to that cell, and m_edited then tells Home to save the
 * groups. Picking another magnet type rebuilds the rows and saves the unit and its groups straight
 * away.
 */
#include "VNSlaveConfigScreen.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNEngModeGate.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNRange.h"
#include "VNShimPsuGroup.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace VNGui {

const QString SLAVE_CFG_SCREEN_NAME = QStringLiteral("Slave Config");
const QString MAGNET_TYPE_COMBO_TITLE = QStringLiteral("Magnet Type");
const QString AUXILIARY_COMBO_TITLE = QStringLiteral("Select Value");

namespace {

// KEYBOARD takes a typed number; the other editors open the value picker with entries that
// onTableCellPressed puts together.
enum Editor_t { PICK_OUTPUT, PICK_HEATER, PICK_POLARITY, PICK_SAFETY, PICK_ONOFF, KEYBOARD };

struct Column {
    const char* header;
    const char* attribute;
    Editor_t editor;
    // Used by KEYBOARD columns only; the pick-list columns leave it null.
    const char* mask;
    // Digits after the point, both for showing the attribute and for writing a typed number; 0
    // means whole numbers.
    int decimals;
};

// The position in this array is the column number in the table, for headers, attributes and
// editors alike. Adding, removing or moving an entry ahead of "Safety" means changing
// SAFETY_COLUMN as well.
const Column COLUMNS[] = {
    {"Config", "output_mode", PICK_OUTPUT, nullptr, 0},
    {"Limit (A)", "current_limit", KEYBOARD, "000.0000;_", 4},
    {"Limit (V)", "voltage_limit", KEYBOARD, "000.0000;_", 4},
    {"I to H (A/T)", "conversion_factor", KEYBOARD, "000.0000;_", 4},
    {"Ind (H)", "inductance", KEYBOARD, "0000.000;_", 3},
    {"Trans (ms)", "voltage_transient_time", KEYBOARD, "000000;_", 0},
    {"Switch", "heater_psu", PICK_HEATER, nullptr, 0},
    {"Sw Cur(mA)", "heater_current", KEYBOARD, "000.0;_", 1},
    {"Mode", "power_mode", PICK_POLARITY, nullptr, 0},
    {"Safety", "safety_sensor", PICK_SAFETY, nullptr, 0},
    {"Limit (K)", "temperature_limit", KEYBOARD, "000.00;_", 2},
    {"Limit (L)", "level_limit", KEYBOARD, "000.00;_", 2},
    {"Sw Intel", "switch_intelligence", PICK_ONOFF, nullptr, 0},
    {"Htr Res (\u03a9)", "switch_resistance", KEYBOARD, "000.0;_", 1},
    {"Sw Res (\u03a9)", "heater_resistance", KEYBOARD, "000.0;_", 1},
    {"Lead (\u03a9)", "lead_resistance", KEYBOARD, "000.0000;_", 4},
    {"SW on (ms)", "switch_on_time", KEYBOARD, "000000;_", 0},
    {"SW off (ms)", "switch_off_time", KEYBOARD, "000000;_", 0},
    {"Catch", "catch_enable", PICK_ONOFF, nullptr, 0},
    {"Epsilon (A)", "current_epsilon", KEYBOARD, "0000.000;_", 3},
    {"Epsilon (V)", "voltage_epsilon", KEYBOARD, "0000.000;_", 3},
};
constexpr int COLUMN_COUNT = int(sizeof(COLUMNS) / sizeof(COLUMNS[0]));
// The position of "safety_sensor" in COLUMNS, counted from 0. This column is read through
// getSafetySensor, not through the attribute.
const int SAFETY_COLUMN = 9;

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    l->setIndent(0);
    return l;
}

} // namespace

// Gives an empty name for a column out of range, including the -1 that Qt reports for a cell
// outside a table. The cell's data and setData stop on an empty name, which keeps them from
// indexing COLUMNS wrongly.
QString slaveColumnAttribute(int column)
{
    return column >= 0 && column < COLUMN_COUNT ? QLatin1String(COLUMNS[column].attribute) : QString();
}

// ---- Cell ----------------------------------------------------------------------------------

VNPsuTableWidgetAdapter::VNPsuTableWidgetAdapter(VNModel::VNMagnetGroup* group) : QTableWidgetItem(0), m_group(group)
{
}

VNPsuTableWidgetAdapter::~VNPsuTableWidgetAdapter() = default;

// Qt calls this when it paints and from text(), so a cell shows what the group holds at that
// moment. Roles other than DisplayRole are left to the base class.
QVariant VNPsuTableWidgetAdapter::data(int role) const
{
    if (role != Qt::DisplayRole)
        return QTableWidgetItem::data(role);
    if (!m_group)
        return QVariant();
    if (column() == SAFETY_COLUMN)
        return m_group->getSafetySensor();
    const QString name = slaveColumnAttribute(column());
    if (name.isEmpty())
        return QVariant();
    const QString text = m_group->getAttribute(name, nullptr, QString());
    // A number shows with its column's decimals, as it is typed there
    // ("5.0000" under "60.0000", not "5"); other text as it is.
    const Column& c = COLUMNS[column()];
    bool number = false;
    const double x = text.trimmed().toDouble(&number);
    // Qt also parses "nan" and "inf" as numbers, so the check for a finite value is what leaves
    // such text as it is.
    if (c.editor != KEYBOARD || !number || !std::isfinite(x))
        return text;
    // With 4 decimals, "5" becomes "5.0000". "12.34567" would become "12.3457", which differs by
    // more than the tolerance, so it is shown as "12.34567" instead. The tolerance is 1e-9, scaled
    // up with the size of numbers above 1.
    const QString fixed = QString::number(x, 'f', c.decimals);
    // A value with more digits than its column keeps them all: a cell never
    // shows a rounded number as the stored one.
    if (std::fabs(fixed.toDouble() - x) > 1e-9 * std::max(1.0, std::fabs(x)))
        return QString::number(x, 'g', 12);
    return fixed;
}

void VNPsuTableWidgetAdapter::setData(int role, const QVariant& value)
{
    if (role != Qt::DisplayRole) {
        QTableWidgetItem::setData(role, value);
        return;
    }
    const QString name = slaveColumnAttribute(column());
    if (!m_group || name.isEmpty())
        return;
    // The group takes the attribute up at once through its handlers.
    m_group->setAttribute(name, value.toString(), false);
    // The base class is not called for DisplayRole, so Qt does not learn that the cell changed.
    // The table is therefore resized and repainted by hand.
    if (QTableWidget* table = tableWidget()) {
        table->resizeColumnsToContents();
        table->viewport()->update();
    }
}

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNSlaveConfigScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNSlaveConfigScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    QFont normal = screen->font();
    normal.setPointSize(12);
    labelTitle = makeLabel(screen, "labelTitle", QRect(5, 2, 281, 21));
    QFont underlined = normal;
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);
    labelSlavesDetected = makeLabel(screen, "labelSlavesDetected", QRect(5, 30, 135, 20));
    labelSlavesDetected->setFont(normal);
    labelNumSlaves = makeLabel(screen, "labelNumSlaves", QRect(140, 24, 28, 26));
    QFont large = normal;
    large.setPointSize(14);
    labelNumSlaves->setFont(large);
    labelNumSlaves->setAlignment(Qt::AlignCenter);
    // "Magnet Type" on two lines beside the title, clear of it.
    label1 = makeLabel(screen, "label1", QRect(270, 6, 58, 42));
    label1->setFont(normal);
    label1->setWordWrap(true);
    frameMagnetType = new QFrame(screen);
    frameMagnetType->setObjectName(QStringLiteral("frameMagnetType"));
    frameMagnetType->setGeometry(330, 10, 140, 35);
    frameMagnetType->setFrameShape(QFrame::NoFrame);
    hLayoutType = new QHBoxLayout(frameMagnetType);
    hLayoutType->setSpacing(0);
    hLayoutType->setContentsMargins(0, 0, 0, 0);
    tableWidget = new QTableWidget(3, COLUMN_COUNT, screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(10, 50, 460, 160);
    tableWidget->setFont(normal);
    tableWidget->setFocusPolicy(Qt::NoFocus);
    // Qt's own cell editor stays off; a press goes to onTableCellPressed, which opens the pick
    // list or the keyboard.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setTabKeyNavigation(false);
    tableWidget->setDropIndicatorShown(false);
    tableWidget->setDragDropOverwriteMode(false);
    // Pressed cells are not highlighted. The cell being edited is tracked as the table's current
    // item, which works without a selection.
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setShowGrid(false);
    tableWidget->setCornerButtonEnabled(false);
    tableWidget->horizontalHeader()->setDefaultSectionSize(90);
    // resizeColumnsToContents does not go below this minimum, so short values do not make a column
    // too narrow to press.
    tableWidget->horizontalHeader()->setMinimumSectionSize(90);
    tableWidget->verticalHeader()->setDefaultSectionSize(35);
    tableWidget->verticalHeader()->setMinimumSectionSize(30);
    btnRemove = makeButton(screen, "btnRemove", QRect(5, 220, 40, 50));
    btnHome = makeButton(screen, "btnHome", QRect(50, 220, 85, 50));
    btnEngConfig = makeButton(screen, "btnEngConfig", QRect(140, 220, 100, 50));
    btnSave = makeButton(screen, "btnSave", QRect(245, 220, 90, 50));
    btnLoad = makeButton(screen, "btnLoad", QRect(340, 220, 90, 50));
    btnAdd = makeButton(screen, "btnAdd", QRect(435, 220, 40, 50));
    for (QPushButton* b : {btnRemove, btnHome, btnEngConfig, btnSave, btnLoad, btnAdd})
        b->setFont(normal);
    retranslateUi(screen);
}

void Ui_VNSlaveConfigScreen::retranslateUi(QWidget* screen)
{
    const char* context = "VNSlaveConfigScreen";
    screen->setWindowTitle(QCoreApplication::translate(context, "Form"));
    labelTitle->setText(QCoreApplication::translate(context, "Master / Slave Configuration"));
    labelSlavesDetected->setText(QCoreApplication::translate(context, "Slaves detected:"));
    labelNumSlaves->setText(QCoreApplication::translate(context, "0"));
    label1->setText(QCoreApplication::translate(context, "Magnet Type"));
    // Built from COLUMNS, so the headers follow the same order as the attributes beneath them.
    QStringList headers;
    for (const Column& c : COLUMNS)
        headers << QCoreApplication::translate(context, c.header);
    tableWidget->setHorizontalHeaderLabels(headers);
    // The same order as the rows the constructor loads; showMagnetType sets labels again for its
    // own layouts.
    tableWidget->setVerticalHeaderLabels({QCoreApplication::translate(context, "Z-axis"),
                                          QCoreApplication::translate(context, "Y-axis"),
                                          QCoreApplication::translate(context, "X-axis")});
    btnRemove->setText(QCoreApplication::translate(context, "-"));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    btnEngConfig->setText(QCoreApplication::translate(context, "Eng Config"));
    btnSave->setText(QCoreApplication::translate(context, "Save"));
    btnLoad->setText(QCoreApplication::translate(context, "Load"));
    btnAdd->setText(QCoreApplication::translate(context, "+"));
}

// ---- Screen --------------------------------------------------------------------------------

VNSlaveConfigScreen::VNSlaveConfigScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, SLAVE_CFG_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    VNModel::VNAbstractUnit* u = unit();
    const QList<QPointer<VNModel::VNAbstractDevice>> supplies =
        VNModel::VNAbstractDevice::getDeviceList(u, &MAGNET_PSU_FLAG);
    m_shimUnit = u && u->getAttribute(VNModel::GUI_CFG_MODE).contains(MODE_SHIM_PSU);
    // One supply is taken off as the master: three supplies found show as 2 slaves.
    ui.labelNumSlaves->setText(QString::number(supplies.size() - 1));
    m_typePicker = new VNComboBoxWidget(this, MAGNET_TYPE_COMBO_TITLE, COMBO_LIST);
    m_typePicker->setObjectName(QStringLiteral("magnetTypePicker"));
    m_typePicker->setFixedSize(140, 35);
    ui.hLayoutType->addWidget(m_typePicker);
    // Filled before typePicked is connected further down. Otherwise the change of index while
    // filling would arrive there as if the user had picked a type.
    m_typePicker->setSelectionList(VNModel::VNMagnetGroup::ms_configTypes, VNModel::VNMagnetGroup::ms_configTypes[0]);
    m_valuePicker = new VNComboBoxWidget(this, AUXILIARY_COMBO_TITLE, COMBO_LIST);
    m_valuePicker->setObjectName(QStringLiteral("valuePicker"));
    m_valuePicker->hide();
    lockScreen(true);
    connect(ui.btnHome, &QPushButton::released, this, &VNSlaveConfigScreen::onBtnHomeScreenClicked);
    connect(ui.btnEngConfig, &QPushButton::released, this, &VNSlaveConfigScreen::onBtnEngConfigScreenClicked);
    connect(m_typePicker, qOverload<int>(&QComboBox::currentIndexChanged), this, &VNSlaveConfigScreen::typePicked);
    connect(ui.tableWidget, &QTableWidget::pressed, this, &VNSlaveConfigScreen::onTablePressed);
    connect(ui.tableWidget, &QTableWidget::cellPressed, this, &VNSlaveConfigScreen::onTableCellPressed);
    for (QWidget* w : std::initializer_list<QWidget*>{this, m_typePicker, ui.tableWidget, ui.btnAdd, ui.btnRemove,
                                                      ui.btnLoad, ui.btnSave})
        w->installEventFilter(this);
    ui.btnSave->setEnabled(false);
    ui.btnLoad->setEnabled(false);
    clearTable();
    // Without a unit the groups stay unset, and loadMagnetGroup then leaves the rows empty.
    if (u) {
        m_z = u->getMagnetChannel(VNModel::AXIS_Z);
        m_y = u->getMagnetChannel(VNModel::AXIS_Y);
        m_x = u->getMagnetChannel(VNModel::AXIS_X);
        m_s = u->getMagnetChannel(VNModel::AXIS_S);
    }
    loadMagnetGroup(0, m_z);
    loadMagnetGroup(1, m_y);
    loadMagnetGroup(2, m_x);
    markKestrixStyle(this);
}

// takeItem hands ownership of the cell to the caller, so it has to be deleted here. The rows and
// headers stay.
void VNSlaveConfigScreen::clearTable()
{
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        for (int column = 0; column < ui.tableWidget->columnCount(); ++column)
            delete ui.tableWidget->takeItem(row, column);
}

// Only places without an adapter are filled, so a row that already shows one group keeps it unless
// clearTable runs first. The table owns the new cells. A missing group leaves its row empty.
void VNSlaveConfigScreen::loadMagnetGroup(int row, VNModel::VNMagnetGroup* group)
{
    if (!group || row < 0 || row >= ui.tableWidget->rowCount())
        return;
    for (int column = 0; column < ui.tableWidget->columnCount(); ++column)
        if (!dynamic_cast<VNPsuTableWidgetAdapter*>(ui.tableWidget->item(row, column)))
            ui.tableWidget->setItem(row, column, new VNPsuTableWidgetAdapter(group));
}

// Rebuilds the rows for a type without changing any group. The shimmed layout keeps Y and X as
// empty, hidden rows, so the shim supply is at row 3; a type other than the two named shows Z
// alone.
void VNSlaveConfigScreen::showMagnetType(const QString& type)
{
    clearTable();
    QTableWidget* t = ui.tableWidget;
    if (type == VNModel::VECT_ROT_TYPE) {
        t->setRowCount(3);
        t->setVerticalHeaderLabels({QStringLiteral("Z-axis"), QStringLiteral("Y-axis"), QStringLiteral("X-axis")});
        loadMagnetGroup(0, m_z);
        loadMagnetGroup(1, m_y);
        loadMagnetGroup(2, m_x);
        // Going from the shimmed layout's four rows to three keeps rows 1 and 2 hidden, so they
        // have to be shown again.
        t->showRow(1);
        t->showRow(2);
    } else if (type == VNModel::SHIMMED_TYPE) {
        t->setRowCount(4);
        t->setVerticalHeaderLabels(
            {QStringLiteral("Z-axis"), QStringLiteral("Y-axis"), QStringLiteral("X-axis"), QStringLiteral("SPSU")});
        loadMagnetGroup(0, m_z);
        loadMagnetGroup(3, m_s);
        t->hideRow(1);
        t->hideRow(2);
        t->showRow(3);
    } else {
        t->setRowCount(1);
        t->setVerticalHeaderLabels({QStringLiteral("Z-axis")});
        loadMagnetGroup(0, m_z);
    }
    // Each column as wide as its longest value (90 px at least).
    t->resizeColumnsToContents();
}

// In the shimmed type the groups get different types: Z the picked one, the shim supply's group
// SHIMPSU_TYPE. The type is also stored in the unit's config file as its home mode.
// saveMagnetGroups at the end stores cell edits that were still waiting as well.
void VNSlaveConfigScreen::magnetTypeChanged(const QString& type)
{
    showMagnetType(type);
    if (type == VNModel::VECT_ROT_TYPE) {
        for (VNModel::VNMagnetGroup* g : {m_x.data(), m_y.data(), m_z.data()})
            if (g)
                g->setMagnetType(type);
    } else if (type == VNModel::SHIMMED_TYPE) {
        if (m_z)
            m_z->setMagnetType(type);
        if (m_s)
            m_s->setMagnetType(VNModel::SHIMPSU_TYPE);
    } else if (m_z) {
        m_z->setMagnetType(type);
    }
    if (VNModel::VNAbstractUnit* u = unit()) {
        u->setAttribute(VNModel::GUI_CFG_HOME_MODE, type);
        u->getAttributes()->saveToFile(u->getConfigFile(), false);
    }
    saveMagnetGroups();
}

void VNSlaveConfigScreen::typePicked(int index)
{
    const QString type = m_typePicker->itemText(index);
    // An index of -1 means that no entry is current. After a refused pick the picker goes back to
    // the Z group's type, so it does not show one that was never applied.
    if (index < 0 || !passEngModeGate(this)) {
        initializeComboBoxes();
        return;
    }
    magnetTypeChanged(type);
}

void VNSlaveConfigScreen::initializeComboBoxes()
{
    // Without the block, setting the value could emit currentIndexChanged and enter typePicked
    // again as if the user had picked it.
    const QSignalBlocker block(m_typePicker);
    m_typePicker->setCurrentValue(m_z ? m_z->getAttributes()->value(MAG_GRP_MAGNET_TYPE, QString())
                                      : QString());
    m_typePicker->setEnabled(engineeringModeOn());
}

// Covers the "+" and "-" buttons only. Cell edits are held back by the gate in onTableCellPressed
// and the check in updateCell.
void VNSlaveConfigScreen::lockScreen(bool lock)
{
    ui.btnAdd->setEnabled(!lock);
    ui.btnRemove->setEnabled(!lock);
}

// Saves every group that exists, because m_edited does not record which one was changed.
void VNSlaveConfigScreen::saveMagnetGroups()
{
    for (VNModel::VNMagnetGroup* g : {m_s.data(), m_z.data(), m_y.data(), m_x.data()})
        if (g)
            g->saveGroup();
    m_edited = false;
}

// Null when no cell is current or its place is empty, so callers have to check.
VNPsuTableWidgetAdapter* VNSlaveConfigScreen::pressedAdapter() const
{
    return dynamic_cast<VNPsuTableWidgetAdapter*>(ui.tableWidget->currentItem());
}

void VNSlaveConfigScreen::onTableCellPressed(int row, int column)
{
    auto* cell = dynamic_cast<VNPsuTableWidgetAdapter*>(ui.tableWidget->item(row, column));
    if (!cell || !cell->group())
        return;
    // A press alone writes nothing back.
    if (!passEngModeGate(this))
        return;
    // Must come before an editor opens: the result is written to the current cell, which
    // pressedAdapter looks up later.
    ui.tableWidget->setCurrentCell(row, column);
    const Column& c = COLUMNS[column];
    VNModel::VNAbstractUnit* u = unit();
    QStringList entries;
    switch (c.editor) {
    case PICK_OUTPUT:
        entries = VNModel::VNMagnetGroup::ms_outputConfigTypes;
        break;
    case PICK_HEATER: {
        // Holds the flags of both kinds of device, so the list offers power supplies and
        // temperature sensors together.
        const QString letters = MAGNET_PSU_FLAG + TEMPERATURE_SENSOR_FLAG;
        entries = VNModel::VNAbstractDevice::getUIDs(u, true, &letters, true);
        break;
    }
    case PICK_POLARITY:
        entries = {G_BIPOLAR, G_UNIPOLAR};
        break;
    case PICK_SAFETY: {
        const QString letters = TEMPERATURE_SENSOR_FLAG + LEVEL_METER_SENSOR_FLAG + GASFLOW_CONTROLLER_FLAG;
        entries = VNModel::VNAbstractDevice::getUIDs(u, true, &letters, true);
        break;
    }
    case PICK_ONOFF:
        entries = {G_OFF, G_ON};
        break;
    case KEYBOARD:
        // The keyboard's result comes back through setCurrentValue, after this method has
        // returned, so the column's decimals are kept for it here.
        m_decimals = c.decimals;
        VNKeyboardWidget::getNumericKeyboard(this, this, QLatin1String(c.mask), c.decimals, false)->setVisible(true);
        return;
    }
    m_valuePicker->setSelectionList(entries, cell->text());
    const QString picked = m_valuePicker->executeComboDialog();
    // An empty answer, or one that was not offered, leaves the attribute untouched.
    if (!picked.isEmpty() && entries.contains(picked))
        updateCell(picked);
}

void VNSlaveConfigScreen::updateCell(const QString& text)
{
    // Checked again here because engineering mode may have ended while the picker or keyboard was
    // open.
    if (!engineeringModeOn())
        return;
    if (VNPsuTableWidgetAdapter* cell = pressedAdapter()) {
        cell->setData(Qt::DisplayRole, text);
        m_edited = true;
    }
}

QString VNSlaveConfigScreen::getCurrentValue()
{
    VNPsuTableWidgetAdapter* cell = pressedAdapter();
    return cell ? cell->text() : QString();
}

// The number is written with the decimals of the pressed column, not those of the caller. With 4
// decimals and an upper bound of 100, 7 becomes "7.0000" and 120 becomes "100.0000"; in a column
// without decimals 149.6 becomes "150".
void VNSlaveConfigScreen::setCurrentValue(double value, int decimals)
{
    Q_UNUSED(decimals);
    VNPsuTableWidgetAdapter* cell = pressedAdapter();
    if (!cell || !cell->group() || !std::isfinite(value))
        return;
    // The nearer bound of the attribute's range.
    const VNModel::VNRange range =
        cell->group()->getAttributes()->range(slaveColumnAttribute(cell->column()), true);
    double v = value;
    // The two bounds are tested separately, so a range that is open at one end still limits the
    // other.
    if (std::isfinite(range.min) && v < range.min)
        v = range.min;
    if (std::isfinite(range.max) && v > range.max)
        v = range.max;
    updateCell(m_decimals > 0 ? QString::number(v, 'f', m_decimals) : QString::number(qint64(std::llround(v))));
}

// Text that is not a number is dropped and the cell keeps its value.
void VNSlaveConfigScreen::setCurrentValue(const QString& value)
{
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    if (ok)
        setCurrentValue(v, m_decimals);
}

void VNSlaveConfigScreen::setCurrentValue(int value)
{
    setCurrentValue(double(value), 0);
}

// Connected to the table's pressed signal, so touching a cell restarts the timers even when the
// press changes nothing.
void VNSlaveConfigScreen::onTablePressed()
{
    startActivityTimers();
}

void VNSlaveConfigScreen::onBtnHomeScreenClicked()
{
    // The edits are already in the groups' attributes; this is where they get saved, and an
    // unchanged table causes no save.
    if (m_edited)
        saveMagnetGroups();
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNSlaveConfigScreen::onBtnEngConfigScreenClicked()
{
    if (!m_selector)
        return;
    if (m_shimUnit) {
        // Gives null when the S group is missing or is not a VNShimPsuGroup.
        m_selector->displayShimConfigScreen(qobject_cast<VNModel::VNShimPsuGroup*>(m_s.data()));
        return;
    }
    if (m_edited)
        saveMagnetGroups();
    m_selector->displayEngConfigScreen(m_z.data());
}

} // namespace VNGui
