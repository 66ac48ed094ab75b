/*
 * Builds a form for the gas-flow valve behind a PID sensor's control loop and keeps it in step
 * with the model. A pick in the sensor list saves the previous valve and loop if they changed,
 * finds the new sensor, loop and valve, and fills the controls with their signals blocked. User
 * edits take the opposite path: a control's change signal writes one attribute at once, and a
 * refused value brings the stored ones back into view. Files are written later, when the sensor
 * changes or the user leaves by Control or Home, by comparing attribute snapshots taken when the
 * values were last shown.
 */
#include "VNGasFlowCfgScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNGasFlowController.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNProfileStructure.h"
#include "VNSensor.h"
#include "VNValue.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace VNGui {

// Shown in the scaling field until a valve supplies a value, and again when the stored scaling is
// not finite.
const QString DEFAULT_GASFLOW_SCALING_FACTOR = QStringLiteral("50");

namespace {

// Type filter for both the names in the sensor list and the search in updateFields, so the search
// cannot settle on a sensor of a type the list leaves out.
const QString PID_TYPES = QStringLiteral("TP");
// In Qt's mask syntax this is two optional digits with "_" as the blank, so 99 is the highest
// entry.
const QString GFSF_INPUT_MASK = QStringLiteral("00;_");
// These keys serve for showing, writing and access checks alike. They must match the valve's
// attribute names: where getAttribute finds nothing, the engineering-mode check is skipped.
const QString KEY_TYPE = QStringLiteral("type");
const QString KEY_GEARING = QStringLiteral("valve_gearing");
const QString KEY_TES = QStringLiteral("error_sensitivity");
const QString KEY_TVES = QStringLiteral("voltage_error_sensitivity");
const QString KEY_MIN = QStringLiteral("min_value");
const QString KEY_SCALING = QStringLiteral("scaling");
const QString KEY_SPEED = QStringLiteral("stepper_speed");
// Bit 1 of the valve's status word: the motor is homing.
constexpr unsigned int HOMING_BIT = 0x2u;

// Blocks a control's signals for the life of a scope. It restores the earlier state instead of
// simply unblocking, so scopes can nest: updateComboBoxes holds the table list quiet while
// showValues quiets it again, and the inner end leaves it blocked.
template <class Control>
struct Quiet {
    Control* c;
    bool was;
    explicit Quiet(Control* control) : c(control), was(control->blockSignals(true)) {}
    ~Quiet() { c->blockSignals(was); }
};

int wholeOf(const QString& text)
{
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(x) ? int(std::lround(x)) : 0;
}

} // namespace

// Two columns of a caption and the frame of its control, four rows, above
// Reset, Control and Home.
void Ui_VNGasFlowCfgScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNGasFlowCfgScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Gas Flow Configuration"), QRect(0, 0, 480, 30), 16,
                           Qt::AlignCenter);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);

    // Rows start at y = 32 and repeat every 44 pixels (32, 76, 120, 164), each 40 high. Captions
    // sit at x = 5 and 245, their frames at x = 95 and 335.
    label9 = formLabel(screen, "label9", QStringLiteral("Sensor"), QRect(5, 32, 88, 40), 12);
    frameSensor = formFrame(screen, "frameSensor", "hSensorLayout", QRect(95, 32, 140, 40), &hSensorLayout);
    labelType = formLabel(screen, "labelType", QStringLiteral("Type"), QRect(245, 32, 88, 40), 12);
    frameType = formFrame(screen, "frameType", "htypeLayout", QRect(335, 32, 140, 40), &htypeLayout);

    label4 = formLabel(screen, "label4", QStringLiteral("TES"), QRect(5, 76, 88, 40), 12);
    frameTes = formFrame(screen, "frameTes", "hTesLayout", QRect(95, 76, 140, 40), &hTesLayout);
    label5 = formLabel(screen, "label5", QStringLiteral("TVES"), QRect(245, 76, 88, 40), 12);
    frameTves = formFrame(screen, "frameTves", "hTvesLayout", QRect(335, 76, 140, 40), &hTvesLayout);

    label6 = formLabel(screen, "label6", QStringLiteral("HTT"), QRect(5, 120, 88, 40), 12);
    frameHtt = formFrame(screen, "frameHtt", "hHttLayout", QRect(95, 120, 140, 40), &hHttLayout);
    // Three lines of text need 48 pixels, so this caption starts 4 above its row; 116 to 164 has
    // the same centre, 140, as the frame's 120 to 160.
    label10 = formLabel(screen, "label10", QStringLiteral("Min\nGas\nFlow(%)"), QRect(245, 116, 88, 48), 9);
    frameGasFlow = formFrame(screen, "frameGasFlow", "hMinGasFlowLayout", QRect(335, 120, 140, 40), &hMinGasFlowLayout);

    labelGfsf = formLabel(screen, "labelGfsf", QStringLiteral("GFSF (%)"), QRect(5, 164, 88, 40), 12);
    frameGfsf = formFrame(screen, "frameGfsf", "hGfsfLayout", QRect(95, 164, 140, 40), &hGfsfLayout);
    label2 = formLabel(screen, "label2", QStringLiteral("Valve Gearing"), QRect(245, 164, 88, 40), 11);
    label2->setWordWrap(true);
    frameGearing = formFrame(screen, "frameGearing", "hGearingLayout", QRect(335, 164, 140, 40), &hGearingLayout);

    // Shares its rectangle with btnReset, so only one of the two can be visible at a time; the
    // constructor and updateFields hide this one.
    btnMode = formButton(screen, "btnMode", QStringLiteral("Fast"), QRect(5, 222, 150, 45), 13);
    btnMode->setCheckable(true);
    btnReset = formButton(screen, "btnReset", QStringLiteral("Reset"), QRect(5, 222, 150, 45), 13);
    btnControl = formButton(screen, "btnControl", QStringLiteral("Control"), QRect(165, 222, 150, 45), 13);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(325, 222, 150, 45), 13);
}

VNGasFlowCfgScreen::VNGasFlowCfgScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, GAS_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);

    // Makes a pick list of the common size inside the given frame layout; the caller fills it.
    auto list = [this](QHBoxLayout* layout, const QString& title) {
        auto* l = new VNComboBoxWidget(this, title, COMBO_LIST);
        l->setFixedSize(140, 40);
        layout->addWidget(l);
        return l;
    };
    m_sensorList = list(ui.hSensorLayout, QStringLiteral("Sensor"));
    m_typeList = list(ui.htypeLayout, QStringLiteral("Type"));
    m_typeList->setSelectionList(VNModel::VNGasFlowController::gasFlowTypes(), QString());
    m_typeList->setCurrentIndex(0);
    m_httList = list(ui.hHttLayout, QStringLiteral("HTT"));
    m_gearingList = list(ui.hGearingLayout, QStringLiteral("Gearing"));
    QStringList gearings;
    // Gearing entries are the plain digits 0 to 7, which is why showValues turns the stored text
    // into a whole number before selecting one.
    for (int g = 0; g <= 7; ++g)
        gearings << QString::number(g);
    m_gearingList->setSelectionList(gearings, QStringLiteral("0"));

    // Makes a whole-number box from 0 to the given upper limit. The range also clamps what is
    // shown: with a limit of 50, a stored 60 appears as 50.
    auto box = [this](QHBoxLayout* layout, int upper, const char* name) {
        auto* b = new VNSpinBoxWidget(this);
        // The style sheet gives the named boxes arrows a finger wide.
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(140, 40);
        b->setRange(0, upper);
        b->setSingleStep(1);
        layout->addWidget(b);
        return b;
    };
    m_tes = box(ui.hTesLayout, VNModel::TES_MAX, "fieldTes");
    m_tves = box(ui.hTvesLayout, VNModel::TVES_MAX, "fieldTves");
    m_minFlow = box(ui.hMinGasFlowLayout, 50, "fieldMinGasFlow");

    m_gfsf = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_gfsf->setObjectName(QStringLiteral("Gfsf"));
    m_gfsf->setFixedSize(140, 40);
    m_gfsf->setRange(0, GFSF_PERCENT_UPPER_LIMIT);
    m_gfsf->setText(DEFAULT_GASFLOW_SCALING_FACTOR);
    ui.hGfsfLayout->addWidget(m_gfsf);

    ui.btnMode->hide();
    // Starts with the scaling field editable and the table list able to open.
    autoGasFlowControl();

    // Signals are connected only after the controls have their ranges and starting values.
    // Connected earlier, setting the default scaling text would already run gfsfChanged and try to
    // write it.
    connect(ui.btnHome, &QPushButton::released, this, &VNGasFlowCfgScreen::onBtnHomeScreenClicked);
    connect(ui.btnControl, &QPushButton::released, this, &VNGasFlowCfgScreen::onBtnControlScreenClicked);
    connect(ui.btnMode, &QPushButton::toggled, this, &VNGasFlowCfgScreen::onBtnModeChecked);
    connect(ui.btnReset, &QPushButton::released, this, &VNGasFlowCfgScreen::onBtnResetClicked);
    connect(m_gfsf, &VNLineEdit::lineEditClicked, this, &VNGasFlowCfgScreen::onGfsfClicked);
    connect(m_gfsf, &QLineEdit::textChanged, this, &VNGasFlowCfgScreen::gfsfChanged);
    connect(m_tes, &QSpinBox::valueChanged, this, &VNGasFlowCfgScreen::tesChanged);
    connect(m_tves, &QSpinBox::valueChanged, this, &VNGasFlowCfgScreen::tvesChanged);
    connect(m_minFlow, &QSpinBox::valueChanged, this, &VNGasFlowCfgScreen::minGasFlowChanged);
    connect(m_gearingList, &QComboBox::currentTextChanged, this, &VNGasFlowCfgScreen::valveGearingChanged);
    connect(m_typeList, &QComboBox::currentTextChanged, this, &VNGasFlowCfgScreen::gasFlowTypeChanged);
    connect(m_sensorList, &QComboBox::currentTextChanged, this, &VNGasFlowCfgScreen::sensorChanged);
    connect(m_httList, &QComboBox::currentTextChanged, this, &VNGasFlowCfgScreen::httIndexChanged);

    // Runs for as long as the screen exists and polls the valve, so the Reset caption follows
    // homing without a signal from the valve.
    m_resetTimer = new QTimer(this);
    m_resetTimer->setInterval(GAS_RESET_INTERVAL_MS);
    connect(m_resetTimer, &QTimer::timeout, this, &VNGasFlowCfgScreen::onResetTimer);
    m_resetTimer->start();

    installEventFilter(this);
    // The boxes' inner editors are watched as well, because a press on the text part of a spin box
    // goes to its line edit and not to the box.
    for (QWidget* w : std::initializer_list<QWidget*>{m_sensorList, m_typeList, m_httList, m_gearingList, m_tes,
                                                     m_tves, m_minFlow, m_gfsf, m_tes->editor(), m_tves->editor(),
                                                     m_minFlow->editor()})
        w->installEventFilter(this);
    markKestrixStyle(this);
    // Raised last so that the cover stacks above the controls created in this constructor.
    m_remoteCover->raise();
}

VNGasFlowCfgScreen::~VNGasFlowCfgScreen() = default;

// The scaling field accepts input and m_httPicker lets eventFilter pass releases on the table
// list. The counterpart, manualGasFlowControl, reverses both.
void VNGasFlowCfgScreen::autoGasFlowControl()
{
    m_gfsf->setReadOnly(false);
    m_gfsf->setStyleSheet(QStringLiteral("color: #9898F8;"));
    setStyleSheet(QStringLiteral("QLabel#labelGas {color: gray;} QLabel#labelGfsf {color: white;}"));
    m_httPicker = true;
}

// Read-only makes onGfsfClicked return before it opens the keyboard, and clearing m_httPicker
// makes eventFilter swallow releases on the table list.
void VNGasFlowCfgScreen::manualGasFlowControl()
{
    m_gfsf->setReadOnly(true);
    m_gfsf->setStyleSheet(QStringLiteral("color: red;"));
    setStyleSheet(QStringLiteral("QLabel#labelGas {color: white;} QLabel#labelGfsf {color: gray;}"));
    m_httPicker = false;
}

// Maps a watched control, or a box's inner editor, to the valve attribute it edits. Controls
// without an entry return a null string and pass eventFilter without an access check; the scaling
// field is one of them and does its own check in onGfsfClicked.
QString VNGasFlowCfgScreen::attributeOf(QObject* control) const
{
    if (control == m_typeList)
        return KEY_TYPE;
    if (control == m_gearingList)
        return KEY_GEARING;
    if (control == m_tes || control == m_tes->editor())
        return KEY_TES;
    if (control == m_tves || control == m_tves->editor())
        return KEY_TVES;
    if (control == m_minFlow || control == m_minFlow->editor())
        return KEY_MIN;
    return QString();
}

bool VNGasFlowCfgScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The base filter runs first for its side effects; its result is not used. Below, returning
    // true swallows the event, so the list or editor never sees it.
    VNAbstractScreen::eventFilter(watched, event);
    // In the manual presentation the table list does not open.
    if (watched == m_httList && event->type() == QEvent::MouseButtonRelease && !m_httPicker)
        return true;
    // A valve setting of access level above 2 opens its editor only in
    // engineering mode (lists open on release, the boxes' fields on press).
    const bool list = watched == m_typeList || watched == m_gearingList;
    const QEvent::Type opens = list ? QEvent::MouseButtonRelease : QEvent::MouseButtonPress;
    const QString key = attributeOf(watched);
    // Without a valve there is no attribute to take an access level from, so the event passes
    // through.
    if (m_valve && !key.isEmpty() && event->type() == opens) {
        VNModel::VNValue* value = m_valve->getAttributes()->getAttribute(key);
        if (value && !passEngModeGate(this, value->getListLevel()))
            return true;
    }
    return false;
}

// ---- Lists and fields -----------------------------------------------------------------------

void VNGasFlowCfgScreen::updateComboBoxes(const QString& text)
{
    VNModel::VNAbstractUnit* u = unit();
    if (!u) {
        qWarning("[%s:%s] Pointer to data Manager is NULL in %s", __FILE__, "updateComboBoxes", "updateComboBoxes");
        return;
    }
    // Refilling a list changes its current text. Blocked signals keep those interim changes from
    // reaching sensorChanged and httIndexChanged, where they would switch sensor or write a table
    // name; sensorChanged is called once by hand at the end.
    Quiet<VNComboBoxWidget> sensors(m_sensorList);
    Quiet<VNComboBoxWidget> tables(m_httList);
    // The "none" entry comes first and remains the only one if the unit has no table structure.
    QStringList files{G_NONE};
    if (VNModel::VNProfileStructure* structure = u->getStructure(THT_STRUCT))
        files << structure->getFiles();
    m_httList->setSelectionList(files, G_NONE);

    VNModel::VNAbstractDevice* device =
        text == G_NONE ? nullptr : VNModel::VNAbstractDevice::getDevice(u, text);
    QStringList names{G_NONE};
    names << VNModel::VNAbstractDevice::getNicknames(u, false, &PID_TYPES);
    // The caller's text may be resolved to a device by getDevice; the list holds nicknames, so the
    // device's nickname is selected. Text that finds no device is passed on unchanged.
    const QString current = device ? device->getNickname(false) : text;
    m_sensorList->setSelectionList(names, current);
    sensorChanged(current);
}

void VNGasFlowCfgScreen::sensorChanged(const QString& nickname)
{
    // Must come before the pointers change: updateModel saves through m_valve and m_loop, which
    // still belong to the previous sensor, and compares them with that sensor's snapshots.
    updateModel();
    VNModel::VNAbstractUnit* u = unit();
    VNModel::VNAbstractDevice* device =
        u && nickname != G_NONE ? VNModel::VNAbstractDevice::getDevice(u, nickname) : nullptr;
    m_sensor = device;
    m_valve = nullptr;
    auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(device);
    m_loop = sensor ? sensor->getControlLoop() : nullptr;
    // The message appears only for a PID sensor without a usable valve; "none" or another kind of
    // device passes without it.
    if (sensor) {
        m_valve = m_loop ? qobject_cast<VNModel::VNGasFlowController*>(m_loop->getGasFlowCL()) : nullptr;
        if (!m_valve)
            VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Sensor"),
                                               QStringLiteral("No Gasflow associated with selected device."));
    }
    // With m_valve still null, updateFields looks for a sensor itself, so the selection can move
    // on from the one just picked.
    updateFields();
}

void VNGasFlowCfgScreen::updateFields()
{
    ui.btnMode->hide();
    VNModel::VNAbstractUnit* u = unit();
    // The search runs only while no valve is held, so refreshing the fields does not move the user
    // off a sensor that has one.
    if (!m_valve && u) {
        // The first PID sensor whose loop has a gas flow takes the list; its
        // valve is shown when it is a stepper valve.
        for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(u, &PID_TYPES)) {
            auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(d.data());
            VNModel::VNControlLoopCfg* loop = sensor ? sensor->getControlLoop() : nullptr;
            if (!loop || !loop->getGasFlow())
                continue;
            m_sensor = sensor;
            m_loop = loop;
            m_valve = qobject_cast<VNModel::VNGasFlowController*>(loop->getGasFlowCL());
            // Without the block, this selection would call sensorChanged, which calls updateFields
            // again from inside the loop.
            Quiet<VNComboBoxWidget> quiet(m_sensorList);
            m_sensorList->setCurrentValue(sensor->getNickname(false));
            break;
        }
    }
    showValues();
    // These snapshots are the baseline for updateModel. They are taken after the search, so they
    // belong to the valve and loop now on display.
    m_shownValve = m_valve ? attributeSnapshot(m_valve->getAttributes()) : QString();
    m_shownLoop = m_loop ? attributeSnapshot(m_loop->getAttributes()) : QString();
}

// Copies the model into the controls and also serves as the undo after a refused edit. The blocks
// are essential: a stored minimum of "12.4" is shown as 12, and with live signals that rounded 12
// would be written back to the valve just by showing it.
void VNGasFlowCfgScreen::showValues()
{
    Quiet<VNComboBoxWidget> q1(m_typeList);
    Quiet<VNComboBoxWidget> q2(m_gearingList);
    Quiet<VNComboBoxWidget> q3(m_httList);
    Quiet<VNSpinBoxWidget> q4(m_tes);
    Quiet<VNSpinBoxWidget> q5(m_tves);
    Quiet<VNSpinBoxWidget> q6(m_minFlow);
    Quiet<VNLineEditWidget> q7(m_gfsf);
    if (!m_valve) {
        m_typeList->setCurrentIndex(0);
        m_gearingList->setCurrentValue(QStringLiteral("0"));
        for (VNSpinBoxWidget* b : {m_tes, m_tves, m_minFlow})
            b->setValue(0);
        return;
    }
    VNModel::VNAttributes* a = m_valve->getAttributes();
    m_typeList->setCurrentValue(a->value(KEY_TYPE, QString()));
    // Going through a whole number makes text such as "3.0" match the list entry "3".
    m_gearingList->setCurrentValue(QString::number(wholeOf(a->value(KEY_GEARING, QString()))));
    m_tes->setValue(wholeOf(a->value(KEY_TES, QString())));
    m_tves->setValue(wholeOf(a->value(KEY_TVES, QString())));
    m_minFlow->setValue(wholeOf(a->value(KEY_MIN, QString())));
    const double scaling = a->floatValue(KEY_SCALING, false, DEFAULT_GASFLOW_SCALING_FACTOR.toDouble());
    // Six significant digits are shown, so 33.3333333 appears as 33.3333; the stored value keeps
    // its precision because the field's signals are blocked.
    m_gfsf->setText(std::isfinite(scaling) ? QString::number(scaling, 'g', 6) : DEFAULT_GASFLOW_SCALING_FACTOR);
    if (m_loop) {
        QString table = m_loop->getAttributes()->value(CL_THT_FILE, G_NONE);
        // An empty file name means no table and is shown as the "none" entry.
        if (table.isEmpty())
            table = G_NONE;
        // A stored table the folder lacks is shown as it stands and kept.
        if (m_httList->findText(table, Qt::MatchExactly) < 0)
            m_httList->addOneItem(table);
        m_httList->setCurrentValue(table);
    }
}

// ---- Edits ----------------------------------------------------------------------------------

void VNGasFlowCfgScreen::writeValve(const QString& key, const QString& text)
{
    // With no valve to take the value, the controls go back to their neutral state so the edit
    // does not seem accepted.
    if (!m_valve) {
        showValues();
        return;
    }
    // A negative result means the valve refused the value. The message then gives the attribute's
    // valid range, or the rejected text if the attribute does not exist, and showValues puts the
    // stored setting back.
    if (m_valve->setAttribute(key, text, false) < 0) {
        VNModel::VNValue* value = m_valve->getAttributes()->getAttribute(key);
        VNErrorDialog::displayErrorMessage(
            this, QStringLiteral("Invalid Value Entered"),
            QStringLiteral("%1 refused %2 %3.").arg(m_valve->getUID(true), key, value ? value->getValidRange() : text));
        showValues();
    }
}

void VNGasFlowCfgScreen::gasFlowTypeChanged(const QString& text)
{
    writeValve(KEY_TYPE, text);
}

void VNGasFlowCfgScreen::valveGearingChanged(const QString& text)
{
    writeValve(KEY_GEARING, text);
}

void VNGasFlowCfgScreen::tesChanged(int value)
{
    // Each step of the box is a write of its own: tapping from 10 to 13 sends 11, 12 and 13 to the
    // valve. The file is left for updateModel.
    writeValve(KEY_TES, QString::number(value));
}

void VNGasFlowCfgScreen::tvesChanged(int value)
{
    writeValve(KEY_TVES, QString::number(value));
}

void VNGasFlowCfgScreen::minGasFlowChanged(int value)
{
    writeValve(KEY_MIN, QString::number(value));
}

void VNGasFlowCfgScreen::onGfsfClicked()
{
    if (m_gfsf->isReadOnly())
        return;
    // The access check sits here because eventFilter has no attribute for this field.
    VNModel::VNValue* value = m_valve ? m_valve->getAttributes()->getAttribute(KEY_SCALING) : nullptr;
    if (value && !passEngModeGate(this, value->getListLevel()))
        return;
    m_gfsf->setFocus();
    // Text entered through the keyboard reaches the valve by way of the field's textChanged signal
    // and gfsfChanged.
    VNKeyboardWidget::getNumericKeyboard(this, m_gfsf, GFSF_INPUT_MASK, 0, false)->setVisible(true);
}

void VNGasFlowCfgScreen::gfsfChanged(const QString& text)
{
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    // Empty text also fails the conversion, so clearing the field brings up the message and
    // restores the stored scaling.
    if (!ok || !std::isfinite(x)) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"),
                                           QStringLiteral("\"%1\" is not a number.").arg(text));
        showValues();
        return;
    }
    // Out-of-range numbers are clamped, not refused: -5 is written as 0, and anything above the
    // upper limit as that limit.
    writeValve(KEY_SCALING, QString::number(qBound(0.0, x, double(GFSF_PERCENT_UPPER_LIMIT)), 'g', 12));
}

void VNGasFlowCfgScreen::httIndexChanged(const QString& name)
{
    // The table belongs to the loop, not the valve, so this edit needs only m_loop and bypasses
    // writeValve.
    if (!m_loop)
        return;
    if (m_loop->setTableName(CL_THT_FILE, name) < 0) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Table"),
                                           QStringLiteral("%1 cannot use the table \"%2\".")
                                               .arg(m_loop->getUID(true), name));
        showValues();
    }
}

void VNGasFlowCfgScreen::onBtnModeChecked(bool checked)
{
    writeValve(KEY_SPEED, checked ? QStringLiteral("2") : QStringLiteral("1"));
}

// ---- Homing ---------------------------------------------------------------------------------

void VNGasFlowCfgScreen::onBtnResetClicked()
{
    // Only starts the homing; the button's caption changes when onResetTimer next sees the status
    // bit.
    if (m_valve)
        m_valve->initializeStepper();
}

void VNGasFlowCfgScreen::onResetTimer()
{
    // Only the homing bit counts: status 0x6 contains 0x2 and gives "Resetting", while 0x5 does
    // not and gives "Reset". Without a valve the caption stays as it was.
    if (m_valve)
        ui.btnReset->setText((m_valve->getStatus() & HOMING_BIT) ? QStringLiteral("Resetting")
                                                                  : QStringLiteral("Reset"));
}

// ---- Leaving --------------------------------------------------------------------------------

void VNGasFlowCfgScreen::updateModel()
{
    // Only what the user changed is saved: a visit leaves the files alone.
    if (!m_sensor)
        return;
    // Valve and loop are compared separately, so a change in one does not cause the other's file
    // to be written.
    if (m_valve) {
        const QString now = attributeSnapshot(m_valve->getAttributes());
        if (now != m_shownValve)
            m_valve->saveToFile();
        // Moving the baseline forward means a second call without further edits writes nothing.
        m_shownValve = now;
    }
    if (m_loop) {
        const QString now = attributeSnapshot(m_loop->getAttributes());
        if (now != m_shownLoop)
            m_loop->saveToFile();
        m_shownLoop = now;
    }
}

void VNGasFlowCfgScreen::onBtnControlScreenClicked()
{
    // Changes are saved before the switch, and even when there is no selector to switch with.
    updateModel();
    if (m_selector)
        m_selector->displayControlLoopCfgScreen();
}

void VNGasFlowCfgScreen::onBtnHomeScreenClicked()
{
    updateModel();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

} // namespace VNGui
