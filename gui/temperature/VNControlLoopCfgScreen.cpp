/*
 * Edits the control loop of one chosen sensor: heat and flow outputs, set point, PID terms and the
 * tables behind them. sensorChanged is the hub: it saves the loop being left, takes over the new
 * one, fills the fields and sets the button groups. The toggles switch the loop's modes, typed
 * outputs go to its attributes, and the loop's pidLoopEnd signal refreshes the display through
 * sweepCompleteUpdate. m_usable tells whether the outputs can be operated, while m_edited and
 * m_shownState decide in updateModel whether the loop is written to its file. Values set by the
 * program pass with signals blocked, so that showing them is not taken for user input.
 */
#include "VNControlLoopCfgScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttribute.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNEngModeGate.h"
#include "VNFormKit.h"
#include "VNErrorDialog.h"
#include "VNFileManager.h"
#include "VNGasFlowController.h"
#include "VNHeaterController.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNProfileTable.h"
#include "VNReadingText.h"
#include "VNSensor.h"
#include "VNUTFCodec.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <cmath>

namespace VNGui {

const QString CONTROL_SCREEN_NAME = QStringLiteral("Control");
// In a Qt input mask a 0 is an optional digit and the part after the semicolon is the blank
// character, so up to three digits and two decimals can be typed. writePercent sets the real
// limit.
const QString HEAT_INPUT_MASK = QStringLiteral("000.00;_");
const QString FLOW_INPUT_MASK = QStringLiteral("000.00;_");
const QString AVAIL_SENSOR_TITLE = QStringLiteral("Available Sensor");

namespace {

// Filters both the sensor list and the search for a first device, so that refreshDataModel picks
// from the same types the list offers.
const QString PID_TYPES = QStringLiteral("TP");
const QString AUTO_TEXT = QStringLiteral("Auto");
const QString MANUAL_TEXT = QStringLiteral("Manual");
const QString DISABLED_TEXT = QStringLiteral("Disabled");
const QString AUTO_FIELD_STYLE = QStringLiteral("QLineEdit{color: red}");
const QString MANUAL_FIELD_STYLE = QStringLiteral("QLineEdit{color: #9898F8}");
// Modes are kept as floating-point numbers, so "on" is tested as greater than this tiny value: 0
// is off and 1 is on.
constexpr double ACTIVE_THRESHOLD = 1e-11;

// What of a loop the user sets here: its attributes and the set point.
QString loopState(VNModel::VNControlLoopCfg* loop)
{
    if (!loop)
        return QString();
    // The snapshot is a text that updateModel compares with a later one. The set point is added
    // with 12 significant digits, so 4.2 and 4.2000000000001 give the same state and cause no
    // save.
    QString state = attributeSnapshot(loop->getAttributes());
    if (VNModel::VNAbstractSignal* setPoint = loop->getSetPoint())
        state += QStringLiteral("\nSetPoint=") + QString::number(setPoint->getValue(), 'g', 12);
    return state;
}

// A sweep of the set point runs ("sweep_mode" on).
bool sweeping(VNModel::VNControlLoopCfg* loop)
{
    return loop && loop->getAttributes()->floatValue(CL_SWEEP_MODE, false, 0) > ACTIVE_THRESHOLD;
}

bool signalActive(VNModel::VNValue* value)
{
    // qobject_cast gives null for a null pointer as well as for a value that is not a signal; both
    // count as not active.
    auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(value);
    return signal && signal->isActive();
}

} // namespace

// Rows: title; sensor, gas configuration and Home; set point; heat output
// with the PID toggle; flow output; sweep and PID table. P, I and D stand
// in a column on the right.
void Ui_VNControlLoopCfgScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNControlLoopCfgScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Control Loop Configuration"), QRect(0, 0, 480, 32), 16,
                           Qt::AlignCenter);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);

    labelSensor = formLabel(screen, "labelSensor", QStringLiteral("Sensor"), QRect(5, 36, 70, 40), 12);
    frame6 = formFrame(screen, "frame6", "hSensorLayout", QRect(75, 36, 190, 40), &hSensorLayout);
    btnGasFlowCfg = formButton(screen, "btnGasFlowCfg", QStringLiteral("Gas Cfg"), QRect(270, 36, 100, 40), 13);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(375, 36, 100, 40), 13);

    labelSetK = formLabel(screen, "labelSetK", QStringLiteral("Set Point"), QRect(5, 82, 90, 40), 12);
    frame4 = formFrame(screen, "frame4", "hSetKLayout", QRect(95, 82, 110, 40), &hSetKLayout);
    btnSetKAuto = formButton(screen, "btnSetKAuto", MANUAL_TEXT, QRect(210, 82, 100, 40), 13);
    // The toggles start unchecked with the caption for manual. The captions do not follow the
    // check state by themselves; the button group methods set them.
    btnSetKAuto->setCheckable(true);
    labelPID = formLabel(screen, "labelPID", QStringLiteral("PID (H)"), QRect(318, 82, 72, 40), 12);
    btnPidAuto = formButton(screen, "btnPidAuto", MANUAL_TEXT, QRect(390, 82, 85, 40), 13);
    btnPidAuto->setCheckable(true);

    labelHeat = formLabel(screen, "labelHeat", QStringLiteral("Heat(%)"), QRect(5, 128, 90, 40), 12);
    frame5 = formFrame(screen, "frame5", "hHeatLayout", QRect(95, 128, 110, 40), &hHeatLayout);
    btnHeatAuto = formButton(screen, "btnHeatAuto", MANUAL_TEXT, QRect(210, 128, 100, 40), 13);
    btnHeatAuto->setCheckable(true);
    label_P = formLabel(screen, "label_P", QStringLiteral("P"), QRect(330, 128, 25, 40), 12);
    frame1 = formFrame(screen, "frame1", "hPLayout", QRect(355, 128, 120, 40), &hPLayout);

    labelFlow = formLabel(screen, "labelFlow", QStringLiteral("Flow(%)"), QRect(5, 174, 90, 40), 12);
    frame7 = formFrame(screen, "frame7", "hFlowLayout", QRect(95, 174, 110, 40), &hFlowLayout);
    btnFlowAuto = formButton(screen, "btnFlowAuto", MANUAL_TEXT, QRect(210, 174, 100, 40), 13);
    btnFlowAuto->setCheckable(true);
    label_I = formLabel(screen, "label_I", QStringLiteral("I"), QRect(330, 174, 25, 40), 12);
    frame2 = formFrame(screen, "frame2", "hILayout", QRect(355, 174, 120, 40), &hILayout);

    btnSweepCfg = formButton(screen, "btnSweepCfg", QStringLiteral("Sweep"), QRect(5, 222, 150, 45), 13);
    btnPIDTableEditor = formButton(screen, "btnPIDTableEditor", QStringLiteral("PID table"), QRect(160, 222, 150, 45), 13);
    label_D = formLabel(screen, "label_D", QStringLiteral("D"), QRect(330, 222, 25, 40), 12);
    frame3 = formFrame(screen, "frame3", "hDLayout", QRect(355, 222, 120, 40), &hDLayout);
}

VNControlLoopCfgScreen::VNControlLoopCfgScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, CONTROL_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);

    m_sensorList = new VNComboBoxWidget(this, AVAIL_SENSOR_TITLE, COMBO_LIST);
    m_sensorList->setFixedSize(190, 40);
    ui.hSensorLayout->addWidget(m_sensorList);
    auto field = [this](QHBoxLayout* layout, int width) {
        auto* f = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
        f->setFixedSize(width, 40);
        // Values as large as the captions beside them.
        QFont font = f->font();
        font.setPointSize(12);
        f->setFont(font);
        layout->addWidget(f);
        return f;
    };
    m_heat = field(ui.hHeatLayout, 110);
    m_heat->setRange(0, DEFAULT_PERCENT_UPPER_LIMIT);
    m_flow = field(ui.hFlowLayout, 110);
    m_flow->setRange(0, DEFAULT_PERCENT_UPPER_LIMIT);
    m_setPoint = field(ui.hSetKLayout, 110);
    m_p = field(ui.hPLayout, 120);
    m_i = field(ui.hILayout, 120);
    m_d = field(ui.hDLayout, 120);
    // Needs the three PID fields to exist, since it sets their state, and starts the screen with
    // them open for typing and the PID table button off.
    unlockPidEntries();

    VNModel::VNAbstractUnit* u = unit();
    // Makes a hidden table editor as large as the screen. The closing signal goes to a save slot
    // of its own for each table, while onProfileChanged is shared and tells the tables apart by
    // the sender. Without a unit the table gets a null structure.
    auto editor = [this, u](const QString& structure, void (VNControlLoopCfgScreen::*closing)()) {
        auto* table = new VNModel::VNProfileTable(this, u ? u->getStructure(structure) : nullptr, structure);
        table->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
        table->hide();
        connect(table, &VNModel::VNProfileTable::closing, this, closing);
        connect(table, &VNModel::VNProfileTable::onProfileChanged, this, &VNControlLoopCfgScreen::onProfileChanged);
        return table;
    };
    m_sweepTable = editor(LOCAL_SWEEP_STRUCT, &VNControlLoopCfgScreen::saveSweep);
    m_thtTable = editor(THT_STRUCT, &VNControlLoopCfgScreen::saveTHT);
    m_pidTable = editor(PID_STRUCT, &VNControlLoopCfgScreen::savePID);
    initialButtonSetup();

    connect(ui.btnHome, &QPushButton::released, this, &VNControlLoopCfgScreen::onBtnHomeScreenClicked);
    connect(ui.btnSweepCfg, &QPushButton::released, this, &VNControlLoopCfgScreen::onBtnSweepScreenClicked);
    connect(ui.btnGasFlowCfg, &QPushButton::released, this, &VNControlLoopCfgScreen::onBtnGasFlowCfgScreenClicked);
    connect(ui.btnPIDTableEditor, &QPushButton::released, this,
            &VNControlLoopCfgScreen::onBtnPIDTableEditorScreenClicked);
    connect(m_heat, &VNLineEdit::lineEditClicked, this, &VNControlLoopCfgScreen::onHeatLineEditClicked);
    connect(m_flow, &VNLineEdit::lineEditClicked, this, &VNControlLoopCfgScreen::onFlowLineEditClicked);
    // textChanged is also emitted when the program sets the text, so the code that shows an output
    // must block the field's signals or the shown value would be written back to the loop.
    connect(m_heat, &QLineEdit::textChanged, this, &VNControlLoopCfgScreen::heatChanged);
    connect(m_flow, &QLineEdit::textChanged, this, &VNControlLoopCfgScreen::flowChanged);
    // toggled fires for setChecked as well as for a tap; setCheckedQuietly is there for changes
    // that must not reach the loop.
    connect(ui.btnHeatAuto, &QPushButton::toggled, this, &VNControlLoopCfgScreen::onHeatAutoChecked);
    connect(ui.btnFlowAuto, &QPushButton::toggled, this, &VNControlLoopCfgScreen::onFlowAutoChecked);
    connect(ui.btnSetKAuto, &QPushButton::toggled, this, &VNControlLoopCfgScreen::onSetKAutoChecked);
    connect(ui.btnPidAuto, &QPushButton::toggled, this, &VNControlLoopCfgScreen::onPidAutoChecked);
    connect(m_sensorList, &QComboBox::currentIndexChanged, this,
            [this](int) { sensorChanged(m_sensorList->currentText()); });
    ui.btnGasFlowCfg->setEnabled(false);

    installEventFilter(this);
    // The element type is spelled out because the list mixes several pointer types, from which no
    // common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.btnHeatAuto, ui.btnFlowAuto, ui.btnSetKAuto, ui.btnPidAuto,
                                                     m_sensorList, m_heat, m_flow, m_setPoint, m_p, m_i, m_d,
                                                     m_sweepTable, m_thtTable, m_pidTable})
        w->installEventFilter(this);
    markKestrixStyle(this);
    // Raised after the table editors and fields are made, since later siblings would otherwise lie
    // above the cover.
    m_remoteCover->raise();
}

VNControlLoopCfgScreen::~VNControlLoopCfgScreen() = default;

// ---- Lists and fields -----------------------------------------------------------------------

void VNControlLoopCfgScreen::updateComboBoxes(const QString& text)
{
    // Stays false on the early return below, so that initialButtonSetup then shows the outputs as
    // disabled.
    m_usable = false;
    VNModel::VNAbstractUnit* u = unit();
    if (!m_selector || !u) {
        qWarning("[%s:%s] Pointer to Data manager is NULL in %s", __FILE__, "updateComboBoxes", "updateComboBoxes");
        return;
    }
    // Filling the list runs no handler.
    const bool blocked = m_sensorList->blockSignals(true);
    m_sensorList->setSelectionList(VNModel::VNAbstractDevice::getNicknames(u, true, &PID_TYPES), text);
    if (text == QLatin1String("None") && m_sensorList->count() == 1)
        m_sensorList->setCurrentIndex(0);
    m_sensorList->blockSignals(blocked);
    ui.btnGasFlowCfg->setEnabled(m_loop && m_loop->getGasFlow());
    m_usable = true;
}

// Starts a visit to the screen. With no device remembered it takes the first listed sensor whose
// loop has a heater; a sensor with a gas flow alone can be chosen by hand but is not picked here.
// If none is found, the list stays on "None" and sensorChanged does not run.
void VNControlLoopCfgScreen::refreshDataModel()
{
    updateComboBoxes(QStringLiteral("None"));
    m_sweepTable->hide();
    m_thtTable->hide();
    VNModel::VNAbstractUnit* u = unit();
    if (!m_device && u) {
        for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(u, &PID_TYPES)) {
            auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(d.data());
            VNModel::VNControlLoopCfg* loop = sensor ? sensor->getControlLoop() : nullptr;
            if (loop && loop->getHeater()) {
                m_device = sensor;
                break;
            }
        }
    }
    // The list was filled on "None": making the device current again runs
    // sensorChanged, which fills the fields afresh.
    if (m_device)
        m_sensorList->setCurrentValue(m_device->getNickname(false));
}

void VNControlLoopCfgScreen::sensorChanged(const QString& nickname)
{
    // Has to come first: it saves the edits of the loop still held in m_device and m_loop, which
    // are replaced below.
    updateModel();
    m_usable = false;
    VNModel::VNAbstractUnit* u = unit();
    VNModel::VNAbstractDevice* device =
        u && nickname != QLatin1String("None") ? VNModel::VNAbstractDevice::getDevice(u, nickname) : nullptr;
    m_device = device;
    // Without this the loop being left would go on triggering sweepCompleteUpdate after the screen
    // has moved to another sensor.
    if (m_loop)
        disconnect(m_loop.data(), &VNModel::VNControlLoopCfg::pidLoopEnd, this,
                   &VNControlLoopCfgScreen::sweepCompleteUpdate);
    auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(device);
    VNModel::VNControlLoopCfg* loop = sensor ? sensor->getControlLoop() : nullptr;
    m_loop = loop;
    if (loop) {
        connect(loop, &VNModel::VNControlLoopCfg::pidLoopEnd, this, &VNControlLoopCfgScreen::sweepCompleteUpdate,
                Qt::UniqueConnection);
        // A loop can be operated when it has a heater, a gas flow or both. With neither, the user
        // gets a message and the outputs stay disabled, though the fields are still filled from
        // the loop.
        if (loop->getHeater() || loop->getFlowUID() != QLatin1String("None"))
            m_usable = true;
        else
            VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Sensor"),
                                               QStringLiteral("No Heater or flow associated with selected device"));
        // Runs before initialButtonSetup, which reads the check states of the heat and flow
        // toggles that are set here.
        updateFields();
    } else {
        // Unbinds the fields, so that they no longer point at attributes of the previous loop.
        for (VNLineEditWidget* f : {m_setPoint, m_p, m_i, m_d})
            f->setAttribute(nullptr);
    }
    initialButtonSetup();
    // Taken last, so that the loop as it is now shown is what later changes are measured against.
    m_shownState = loopState(m_loop.data());
    m_edited = false;
}

bool VNControlLoopCfgScreen::heaterPaired() const
{
    // The text "None" in place of a UID marks an output that is not paired. No loop counts as not
    // paired too.
    return m_loop && m_loop->getHeaterUID() != QLatin1String("None");
}

bool VNControlLoopCfgScreen::flowPaired() const
{
    return m_loop && m_loop->getFlowUID() != QLatin1String("None");
}

// Changes the check state without emitting toggled, so no mode is written to the loop. The former
// blocking state is restored, which keeps a block set by a caller in force. The caption is not
// touched.
void VNControlLoopCfgScreen::setCheckedQuietly(QPushButton* toggle, bool checked)
{
    const bool blocked = toggle->blockSignals(true);
    toggle->setChecked(checked);
    toggle->blockSignals(blocked);
}

// Copies the loop into the widgets. The captions and colours of the heat and flow groups are not
// set here; sensorChanged leaves them to initialButtonSetup, which it calls next.
void VNControlLoopCfgScreen::updateFields()
{
    if (!m_loop)
        return;
    VNModel::VNControlLoopCfg* loop = m_loop.data();
    VNModel::VNAttributes* a = loop->getAttributes();
    const bool heater = heaterPaired();
    const bool flow = flowPaired();
    for (QWidget* w : std::initializer_list<QWidget*>{ui.labelHeat, m_heat, ui.btnHeatAuto})
        w->setEnabled(heater);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.labelFlow, m_flow, ui.btnFlowAuto})
        w->setEnabled(flow);
    // The heater comes first: a loop with both heater and flow reads "PID (H)", one with flow
    // alone "PID (F)", and one with neither just "PID".
    ui.labelPID->setText(QStringLiteral("PID") +
                         (heater ? QStringLiteral(" (H)") : flow ? QStringLiteral(" (F)") : QString()));
    const std::pair<VNLineEditWidget*, QString> bound[] = {
        {m_p, CL_P}, {m_i, CL_I}, {m_d, CL_D}, {m_setPoint, CL_SET_POINT}};
    for (const auto& [f, key] : bound) {
        VNModel::VNValue* value = a->getAttribute(key);
        // A missing attribute is passed on as null, so the field does not stay bound to the loop
        // shown before.
        f->setAttribute(value);
        // Typed numbers are clamped into the value's range.
        if (value)
            f->setRange(value->getMinimum(), value->getMaximum());
    }
    // The toggles show the loop's modes; showing them writes nothing.
    const bool pidAuto = a->floatValue(CL_PID_MODE, false, 0) > ACTIVE_THRESHOLD;
    setCheckedQuietly(ui.btnPidAuto, pidAuto);
    ui.btnPidAuto->setText(pidAuto ? AUTO_TEXT : MANUAL_TEXT);
    pidAuto ? lockPidEntries() : unlockPidEntries();
    setCheckedQuietly(ui.btnSetKAuto, sweeping(loop));
    updateHeatLineEdit(a->floatValue(CL_HEAT, false, 0));
    // An output is on automatic when its attribute is an active signal, so the toggle is derived
    // from the signal and not from a stored flag.
    setCheckedQuietly(ui.btnHeatAuto, signalActive(a->getAttribute(CL_HEAT)));
    updateFlowLineEdit(a->floatValue(CL_FLOW, false, 0));
    setCheckedQuietly(ui.btnFlowAuto, signalActive(a->getAttribute(CL_FLOW)));
    ui.btnGasFlowCfg->setEnabled(loop->getGasFlow() != nullptr);
}

bool VNControlLoopCfgScreen::loopSilent() const
{
    auto* hal = m_loop ? dynamic_cast<VNModel::VNCommsHal*>(m_loop->getHal()) : nullptr;
    // A loop without a VNCommsHal counts as not silent, so its values are shown.
    return hal && hal->isSilent();
}

void VNControlLoopCfgScreen::updateHeatLineEdit(double value)
{
    // An output the instrument has not confirmed while it does not answer
    // is not shown as its own.
    const bool shown = std::isfinite(value) && !loopSilent();
    // With signals on, the new text would run heatChanged, which in manual mode writes it to the
    // loop and would report "---" as an invalid number.
    const bool blocked = m_heat->blockSignals(true);
    m_heat->setText(shown ? QString::number(value, 'f', 2) : QStringLiteral("---"));
    m_heat->blockSignals(blocked);
}

void VNControlLoopCfgScreen::updateFlowLineEdit(double value)
{
    const bool shown = std::isfinite(value) && !loopSilent();
    const bool blocked = m_flow->blockSignals(true);
    // Shown with two decimals, so 33.333 reads "33.33"; a value that is not finite or comes from a
    // silent loop reads "---".
    m_flow->setText(shown ? QString::number(value, 'f', 2) : QStringLiteral("---"));
    m_flow->blockSignals(blocked);
}

// ---- Button groups --------------------------------------------------------------------------

void VNControlLoopCfgScreen::initialButtonSetup()
{
    // Sets the button groups for one of three cases: outputs not usable, a loop to operate, or
    // usable without a loop. The last first takes the manual look and then gets the disabled
    // captions on top. Each case ends in setKButtonGroup, because the set point depends on the
    // output captions set before it.
    if (!m_usable) {
        for (QPushButton* b : {ui.btnHeatAuto, ui.btnFlowAuto}) {
            b->setText(DISABLED_TEXT);
            b->setEnabled(false);
        }
        for (VNLineEditWidget* f : {m_heat, m_flow}) {
            f->setEnabled(false);
            // The placeholder text must not reach heatChanged or flowChanged, which would treat it
            // as an entry.
            const bool blocked = f->blockSignals(true);
            f->setText(NOT_SET_TEXT);
            f->blockSignals(blocked);
        }
        ui.btnGasFlowCfg->setEnabled(false);
    } else if (m_loop) {
        setHeaterButtonGroup(ui.btnHeatAuto->isChecked());
        setFlowButtonGroup(ui.btnFlowAuto->isChecked());
    } else {
        setHeaterButtonGroup(false);
        disableHeaterButtonGroup();
        setFlowButtonGroup(false);
        disableFlowButtonGroup();
    }
    setKButtonGroup();
}

// On automatic the loop drives the heat, so the field turns read-only and red. Typing needs manual
// mode and a paired heater. The set point group is updated last because it reads the caption set
// here.
void VNControlLoopCfgScreen::setHeaterButtonGroup(bool active)
{
    const bool paired = heaterPaired();
    ui.btnHeatAuto->setText(active ? AUTO_TEXT : MANUAL_TEXT);
    ui.btnHeatAuto->setEnabled(paired);
    m_heat->setReadOnly(active);
    m_heat->setEnabled(!active && paired);
    m_heat->setStyleSheet(active ? AUTO_FIELD_STYLE : MANUAL_FIELD_STYLE);
    setKButtonGroup();
}

void VNControlLoopCfgScreen::setFlowButtonGroup(bool active)
{
    const bool paired = flowPaired();
    ui.btnFlowAuto->setText(active ? AUTO_TEXT : MANUAL_TEXT);
    ui.btnFlowAuto->setEnabled(paired);
    m_flow->setReadOnly(active);
    m_flow->setEnabled(!active && paired);
    m_flow->setStyleSheet(active ? AUTO_FIELD_STYLE : MANUAL_FIELD_STYLE);
    setKButtonGroup();
}

// Does not update the set point group; initialButtonSetup does that once both outputs are
// disabled.
void VNControlLoopCfgScreen::disableHeaterButtonGroup()
{
    ui.btnHeatAuto->setText(DISABLED_TEXT);
    ui.btnHeatAuto->setEnabled(false);
    m_heat->setReadOnly(true);
    m_heat->setEnabled(false);
}

void VNControlLoopCfgScreen::disableFlowButtonGroup()
{
    ui.btnFlowAuto->setText(DISABLED_TEXT);
    ui.btnFlowAuto->setEnabled(false);
    m_flow->setReadOnly(true);
    m_flow->setEnabled(false);
}

void VNControlLoopCfgScreen::setKButtonGroup()
{
    // The captions serve as the state here, so they have to be set before this call. One output on
    // "Auto" is enough: heat "Manual" with flow "Auto" enables the set point toggle, while
    // "Manual" or "Disabled" on both disables it.
    if (ui.btnFlowAuto->text() == AUTO_TEXT || ui.btnHeatAuto->text() == AUTO_TEXT)
        enableSetKButtonGroup();
    else
        disableSetKButtonGroup();
}

void VNControlLoopCfgScreen::enableSetKButtonGroup()
{
    // The toggle's check state follows the set point's activity, so this
    // only brings the caption up to date.
    ui.btnSetKAuto->setEnabled(true);
    m_setPoint->setEnabled(true);
    setSetKButtonGroup(ui.btnSetKAuto->isChecked());
}

void VNControlLoopCfgScreen::disableSetKButtonGroup()
{
    // Only the toggle's look changes: a running sweep is left to the loop.
    ui.btnSetKAuto->setText(DISABLED_TEXT);
    ui.btnSetKAuto->setEnabled(false);
    disableSweepButton(true);
}

// Brings the caption, the sweep button and the loop into line with the wanted mode. It may start
// or stop a sweep, so it does more than refresh the display. While a sweep runs, the button for
// its table is off.
void VNControlLoopCfgScreen::setSetKButtonGroup(bool sweep)
{
    VNModel::VNControlLoopCfg* loop = m_loop.data();
    // The sweep already runs, or there is no loop to start one on, so only the look changes and
    // runSweep is not called again.
    if (sweep && (!loop || sweeping(loop))) {
        ui.btnSetKAuto->setText(QStringLiteral("Sweep"));
        disableSweepButton(true);
        return;
    }
    if (sweep) {
        // The sweep starts from the present value; without a usable sweep
        // table it does not start and the set point stays fixed.
        loop->runSweep();
        // Whether the start worked is read back from the loop's sweep mode.
        if (sweeping(loop)) {
            ui.btnSetKAuto->setText(QStringLiteral("Sweep"));
            disableSweepButton(true);
            return;
        }
        // Unchecked quietly, since toggled would call onSetKAutoChecked and enter this method
        // again.
        setCheckedQuietly(ui.btnSetKAuto, false);
    }
    ui.btnSetKAuto->setText(QStringLiteral("Fixed"));
    m_setPoint->setReadOnly(false);
    // Reached for a fixed set point and after a failed start; stopSweep is called only if a sweep
    // is really running.
    if (sweeping(loop))
        loop->stopSweep();
    disableSweepButton(false);
}

void VNControlLoopCfgScreen::disableSweepButton(bool disable)
{
    // The parameter is the reverse of enabled: true switches the button off.
    ui.btnSweepCfg->setEnabled(!disable);
}

void VNControlLoopCfgScreen::lockPidEntries()
{
    for (VNLineEditWidget* f : {m_p, m_i, m_d}) {
        // Style sheet rules that select on a dynamic property are not evaluated again when it
        // changes, so the field is unpolished and polished to take on the new look.
        f->setProperty("pidState", QStringLiteral("auto"));
        f->setReadOnly(true);
        f->style()->unpolish(f);
        f->style()->polish(f);
    }
    // The PID table can be opened only while the PID mode is automatic; unlockPidEntries switches
    // the button off again.
    ui.btnPIDTableEditor->setEnabled(true);
}

void VNControlLoopCfgScreen::unlockPidEntries()
{
    for (VNLineEditWidget* f : {m_p, m_i, m_d}) {
        f->setProperty("pidState", QStringLiteral("manual"));
        f->setReadOnly(false);
        f->style()->unpolish(f);
        f->style()->polish(f);
    }
    ui.btnPIDTableEditor->setEnabled(false);
}

// ---- Toggles --------------------------------------------------------------------------------

void VNControlLoopCfgScreen::onHeatAutoChecked(bool checked)
{
    // Marks the visit as edited, so that updateModel saves the mode change even if the snapshot
    // compares equal.
    m_edited = true;
    setHeaterButtonGroup(checked);
    if (m_loop)
        m_loop->setHeaterMode(checked ? VNModel::AUTO : VNModel::MANUAL);
}

void VNControlLoopCfgScreen::onFlowAutoChecked(bool checked)
{
    m_edited = true;
    setFlowButtonGroup(checked);
    if (m_loop)
        m_loop->setFlowMode(checked ? VNModel::AUTO : VNModel::MANUAL);
}

void VNControlLoopCfgScreen::onSetKAutoChecked(bool checked)
{
    m_edited = true;
    // No call to the loop is needed here, because setSetKButtonGroup itself starts or stops the
    // sweep.
    setSetKButtonGroup(checked);
}

void VNControlLoopCfgScreen::onPidAutoChecked(bool checked)
{
    m_edited = true;
    ui.btnPidAuto->setText(checked ? AUTO_TEXT : MANUAL_TEXT);
    // The fields are locked before the loop changes its PID mode, so no term can be typed by hand
    // once it is automatic.
    checked ? lockPidEntries() : unlockPidEntries();
    if (m_loop)
        m_loop->setPIDMode(checked ? VNModel::AUTO : VNModel::MANUAL);
}

// ---- Manual outputs -------------------------------------------------------------------------

void VNControlLoopCfgScreen::onHeatLineEditClicked()
{
    // Read-only means the output is automatic, and disabled covers an unpaired heater; neither
    // opens a keyboard.
    if (m_heat->isReadOnly() || !m_heat->isEnabled())
        return;
    VNModel::VNValue* value = m_loop ? m_loop->getAttributes()->getAttribute(CL_HEAT) : nullptr;
    // Asks for the access level of the attribute before the keyboard opens, so a refused user
    // cannot start an entry.
    if (value && !passEngModeGate(this, value->getListLevel()))
        return;
    m_heat->setFocus();
    VNKeyboardWidget::getNumericKeyboard(this, m_heat, HEAT_INPUT_MASK, 2, false)->setVisible(true);
}

void VNControlLoopCfgScreen::onFlowLineEditClicked()
{
    if (m_flow->isReadOnly() || !m_flow->isEnabled())
        return;
    VNModel::VNValue* value = m_loop ? m_loop->getAttributes()->getAttribute(CL_FLOW) : nullptr;
    if (value && !passEngModeGate(this, value->getListLevel()))
        return;
    m_flow->setFocus();
    VNKeyboardWidget::getNumericKeyboard(this, m_flow, FLOW_INPUT_MASK, 2, false)->setVisible(true);
}

// Stores a typed output under the given key. The caller must have checked m_loop, which is used
// here without a test. When tellIfNotSent returns true, NaN is passed to the field's update
// method, which makes it show "---".
void VNControlLoopCfgScreen::writePercent(const QString& key, const QString& text)
{
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(x)) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"),
                                           QStringLiteral("The value must be a number."));
        return;
    }
    // A manual output is not kept in the loop's file (every start sets it
    // to 0 %): leaving the screen saves nothing for it.
    m_loop->getAttributes()->insert(key, QString::number(qBound(0.0, x, double(DEFAULT_PERCENT_UPPER_LIMIT)), 'f', 2));
    // Not sent to an instrument that does not answer: its value stays shown.
    if (tellIfNotSent(this, m_loop->getAttributes()->getAttribute(key)))
        key == CL_HEAT ? updateHeatLineEdit(qQNaN()) : updateFlowLineEdit(qQNaN());
}

void VNControlLoopCfgScreen::heatChanged(const QString& text)
{
    if (m_loop && !ui.btnHeatAuto->isChecked())
        writePercent(CL_HEAT, text);
}

void VNControlLoopCfgScreen::flowChanged(const QString& text)
{
    // Testing the caption instead of the check state also stops a write while the flow group reads
    // "Disabled".
    if (m_loop && ui.btnFlowAuto->text() == MANUAL_TEXT)
        writePercent(CL_FLOW, text);
}

// ---- Live refresh ---------------------------------------------------------------------------

void VNControlLoopCfgScreen::sweepCompleteUpdate()
{
    if (!m_loop)
        return;
    VNModel::VNControlLoopCfg* loop = m_loop.data();
    VNModel::VNAttributes* a = loop->getAttributes();
    const bool heatAuto = signalActive(a->getAttribute(CL_HEAT));
    // The group is rebuilt only when the mode has changed, which spares the field a new style
    // sheet on every pass.
    if (heatAuto != ui.btnHeatAuto->isChecked()) {
        setCheckedQuietly(ui.btnHeatAuto, heatAuto);
        setHeaterButtonGroup(heatAuto);
    }
    const bool flowAuto = signalActive(a->getAttribute(CL_FLOW));
    if (flowAuto != ui.btnFlowAuto->isChecked()) {
        setCheckedQuietly(ui.btnFlowAuto, flowAuto);
        setFlowButtonGroup(flowAuto);
    }
    const bool sweep = sweeping(loop);
    if (sweep != ui.btnSetKAuto->isChecked())
        setCheckedQuietly(ui.btnSetKAuto, sweep);
    auto* heater = qobject_cast<VNModel::VNHeaterController*>(loop->getHeater());
    // On automatic the heater's present power is shown; on manual, or without a
    // VNHeaterController, the value of the loop's attribute.
    if (heater && ui.btnHeatAuto->isChecked())
        updateHeatLineEdit(heater->getPowerPercent());
    else
        updateHeatLineEdit(a->floatValue(CL_HEAT, false, 0));
    if (ui.btnFlowAuto->isChecked())
        updateFlowLineEdit(loop->getGasFlowValueCL());
    else
        updateFlowLineEdit(a->floatValue(CL_FLOW, false, 0));
}

// ---- Table editors --------------------------------------------------------------------------

void VNControlLoopCfgScreen::openEditor(VNModel::VNProfileTable* editor)
{
    editor->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    // The editor is as large as the screen; raise puts it above the sibling widgets, which it then
    // covers.
    editor->show();
    editor->raise();
}

void VNControlLoopCfgScreen::onBtnSweepScreenClicked()
{
    if (!m_loop) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Loop"), QStringLiteral("No control loop selected"));
        return;
    }
    // Saves pending edits before the editor opens, since closing it changes the loop's table
    // through saveSweep.
    updateModel();
    m_sweepTable->load(m_loop->getSetPoint(), false);
    openEditor(m_sweepTable);
}

void VNControlLoopCfgScreen::onBtnPIDTableEditorScreenClicked()
{
    if (!m_loop) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Loop"), QStringLiteral("No control loop selected"));
        return;
    }
    updateModel();
    // This editor is given the loop's PID structure, whereas the sweep and heater target editors
    // load a signal of the loop.
    m_pidTable->configure(m_loop->getPidStructure());
    openEditor(m_pidTable);
}

void VNControlLoopCfgScreen::onBtnGasFlowCfgScreenClicked()
{
    if (!m_loop)
        return;
    // A loop with a VNGasFlowController is configured on a screen of its own, which gets the
    // loop's sensor. Any other case edits the heater target table here. updateFields enables the
    // button only for a loop that has a gas flow.
    if (qobject_cast<VNModel::VNGasFlowController*>(m_loop->getGasFlow())) {
        if (m_selector)
            m_selector->displayGasFlowCfgScreen(m_loop->getSensor());
        return;
    }
    updateModel();
    m_thtTable->load(m_loop->getControlPoint(), false);
    openEditor(m_thtTable);
}

void VNControlLoopCfgScreen::saveSweep()
{
    // Runs when the sweep table closes and hands its file name to the loop; with no loop selected
    // the name is dropped.
    if (m_loop)
        m_loop->updateSweepTable(m_sweepTable->getFilename());
}

void VNControlLoopCfgScreen::saveTHT()
{
    if (m_loop)
        m_loop->updateHeaterTargetTable(m_thtTable->getFilename());
}

void VNControlLoopCfgScreen::savePID()
{
    if (m_loop)
        m_loop->updatePidTable(m_pidTable->getFilename());
}

// Hands a changed table file to the loop's hal. The directory follows from the editor that sent
// the signal, so this has to be reached through a signal: called directly, sender() would be null
// and the file would count as a sweep table.
void VNControlLoopCfgScreen::onProfileChanged(const QString& filename)
{
    if (!m_loop)
        return;
    auto* hal = dynamic_cast<VNModel::VNCommsHal*>(m_loop->getHal());
    VNModel::VNAbstractUnit* u = unit();
    if (!hal || !u)
        return;
    QString directory;
    if (sender() == m_thtTable)
        directory = VNModel::VNFileManager::HTT_STORAGE_DIR;
    else if (sender() == m_pidTable)
        directory = QStringLiteral("pid_tables");
    else
        directory = QStringLiteral("sweep_tables");
    // Keeps the part after the last slash: "/a/b/ramp.txt" from the sweep editor becomes
    // "sweep_tables/ramp.txt". The same relative name then gives the local path through
    // getDBFilePath.
    const QString remote = directory + QLatin1Char('/') + filename.section(QLatin1Char('/'), -1);
    hal->setFile(remote, u->getDBFilePath(remote), -1, -1);
}

// ---- Leaving --------------------------------------------------------------------------------

void VNControlLoopCfgScreen::updateModel()
{
    // Only what the user changed is saved: a visit leaves the file alone.
    if (!m_device || !m_loop)
        return;
    const QString state = loopState(m_loop.data());
    // The two tests complement each other: the toggles set m_edited, while values typed into the
    // bound PID and set point fields show up as a difference in the snapshot.
    if (m_edited || state != m_shownState)
        m_loop->saveToFile();
    // The saved state becomes the new reference, so a second call without further changes writes
    // nothing.
    m_shownState = state;
    m_edited = false;
}

void VNControlLoopCfgScreen::onBtnHomeScreenClicked()
{
    // Saved before the change of screen, while m_device and m_loop still name the loop that was
    // edited.
    updateModel();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

} // namespace VNGui
