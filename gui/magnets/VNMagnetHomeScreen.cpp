/*
 * Drives the home page of one magnet group: three readings, the ramp buttons, the heater switch
 * and the clamp, rate and quench lamps. setMagnetGroup moves the signal connections to the new
 * group and pulls its present state; afterwards the group's signals keep the page current. Traffic
 * runs both ways through the same checkable buttons: a tap comes in by toggled and commands the
 * group, while a state reported by the group is mostly set with signals blocked, so that it does
 * not return as a command. m_polled decides whether the readings show numbers, m_displayMode in
 * which units.
 */
#include "VNMagnetHomeScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNAttributes.h"
#include "VNCommParser.h"
#include "VNConfirmDialog.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSignalReadingWidget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

namespace VNGui {

namespace {

const char* const HEATER_QUESTION_TITLE = "Enabling Magnet switch";
const char* const HEATER_QUESTION =
    "WARNING! Output current does not match the last known magnet current. Are you sure you want to proceed?";
const char* const SWITCH_UNREADY_TITLE = "Confirm Switch operation";
const char* const SWITCH_UNREADY_MSG = "The switch state is not stable. Do you wish to Proceed?";
const QString GRAY = QStringLiteral("color: gray;");
const QString RED = QStringLiteral("color: red;");

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, int points, bool checkable)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    QFont f = b->font();
    f.setPointSize(points);
    b->setFont(f);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* makeIndicator(QWidget* parent, const char* name, int y)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(15, y, 110, 20);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The confirmation of an uncertain switch, asked when it is not settled.
bool switchReadyOrConfirmed(QWidget* parent, VNModel::VNMagnetGroup* group)
{
    // A null group counts as settled, so the caller goes on without a question; its own check of
    // the group then keeps a ramp from being sent.
    if (!group || !group->switchNotReady())
        return true;
    return VNConfirmDialog::displayConfirmMessage(parent, QLatin1String(SWITCH_UNREADY_TITLE),
                                                  QLatin1String(SWITCH_UNREADY_MSG));
}

} // namespace

// ---- Shared magnet helpers -----------------------------------------------------------------

bool magnetGroupPolled(VNModel::VNMagnetGroup* group)
{
    // No group counts as not polled, so the readings keep their placeholder until one is bound.
    if (!group)
        return false;
    VNModel::VNModBusDriver* driver = VNModel::VNModBusDriver::m_instance;
    for (VNModel::VNMagnetPowerSupply* psu : group->allSupplies()) {
        // A supply without a Modbus hal has no board data to wait for and is passed over. A group
        // made up of such supplies, or of none, therefore counts as polled.
        auto* hal = psu ? qobject_cast<VNModel::VNModbusHal*>(psu->getHal()) : nullptr;
        if (!hal)
            continue;
        // Read in the last poll: the board answers and its inputs came in.
        VNModel::VNModBusDriver::modbus_boardData_s board;
        // The order of the tests matters: copyBoardData fills board in, and its fields are looked
        // at after that call has succeeded. One board that does not answer makes the whole group
        // count as not polled.
        if (!driver || !driver->copyBoardData(hal->address(), &board) || !board.active || board.inputRead <= 0)
            return false;
    }
    return true;
}

bool groupHasHeater(VNModel::VNMagnetGroup* group)
{
    return group && (group->getHeaterSupply() || group->getHeaterLoop());
}

bool groupSignalOn(VNModel::VNMagnetGroup* group, const char* name)
{
    // A signal the group does not have reads as off. The limit of 0.5 splits 0 from 1 without
    // comparing floating point numbers for equality.
    VNModel::VNAbstractSignal* s = group ? group->signal(QLatin1String(name)) : nullptr;
    return s && s->getValue() > 0.5;
}

// Demand and switch in agreement give the settled word, a difference gives the word for the way
// there. With demand on, the switch still off, onWay "Activating" and a switch time of 12, the
// second line reads "Activating (12s)".
QString heaterText(VNModel::VNMagnetGroup* group, bool demand, bool switchOn, const QString& onWay,
                   const QString& offWay)
{
    QString word;
    if (demand == switchOn)
        word = demand ? G_ON : G_OFF;
    else
        word = demand ? onWay : offWay;
    QString text = QStringLiteral("Heater\n") + word;
    // A negative time, as with no group, leaves the suffix out; 0 still appears as (0s).
    const int seconds = group ? group->getSwitchTime() : -1;
    if (seconds >= 0)
        text += QStringLiteral(" (%1s)").arg(seconds);
    return text;
}

// Qt works through a style sheet again when it is set, even to equal text. The lamps are set from
// signals that repeat, so comparing first spares that work.
void setStyleOnChange(QWidget* widget, const QString& style)
{
    if (widget && widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNMagnetHomeScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNMagnetHomeScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    frameCurrent = new QFrame(screen);
    frameCurrent->setObjectName(QStringLiteral("frameCurrent"));
    frameCurrent->setGeometry(5, 5, 215, 205);
    frameCurrent->setFrameShape(QFrame::StyledPanel);
    frameHeater = new QFrame(screen);
    frameHeater->setObjectName(QStringLiteral("frameHeater"));
    frameHeater->setGeometry(225, 5, 140, 121);
    frameHeater->setFrameShape(QFrame::NoFrame);
    btnAmpTesla = makeButton(frameHeater, "btnAmpTesla", QRect(5, 0, 130, 50), 12, true);
    btnHeater = makeButton(frameHeater, "btnHeater", QRect(5, 62, 130, 50), 12, true);
    frameIndicator = new QFrame(screen);
    frameIndicator->setObjectName(QStringLiteral("frameIndicator"));
    frameIndicator->setGeometry(225, 130, 140, 80);
    frameIndicator->setFrameShape(QFrame::StyledPanel);
    labelClamp = makeIndicator(frameIndicator, "labelClamp", 5);
    labelRateLimit = makeIndicator(frameIndicator, "labelRateLimit", 30);
    labelQuench = makeIndicator(frameIndicator, "labelQuench", 55);
    frameMainControl = new QFrame(screen);
    frameMainControl->setObjectName(QStringLiteral("frameMainControl"));
    frameMainControl->setGeometry(375, 5, 100, 175);
    frameMainControl->setFrameShape(QFrame::NoFrame);
    btnHold = makeButton(frameMainControl, "btnHold", QRect(0, 0, 100, 50), 12, true);
    btnSetPoint = makeButton(frameMainControl, "btnSetPoint", QRect(0, 62, 100, 50), 12, true);
    btnSetZero = makeButton(frameMainControl, "btnSetZero", QRect(0, 125, 100, 50), 12, true);
    // The slots release one another's buttons themselves, and a clamped group shows none of the
    // three checked. An exclusive set would refuse to release its last checked button.
    for (QPushButton* b : {btnHold, btnSetPoint, btnSetZero})
        b->setAutoExclusive(false);
    groupName = new QLabel(screen);
    groupName->setObjectName(QStringLiteral("groupName"));
    groupName->setGeometry(380, 190, 91, 16);
    groupName->setAlignment(Qt::AlignCenter);
    // Checkable because it doubles as the remote switch; refreshDataModel takes that away where
    // the button pages instead.
    btnPrev = makeButton(screen, "btnPrev", QRect(5, 220, 40, 50), 12, true);
    btnPlot = makeButton(screen, "btnPlot", QRect(51, 220, 90, 50), 12, false);
    btnConfig = makeButton(screen, "btnConfig", QRect(147, 220, 90, 50), 12, false);
    btnSettings = makeButton(screen, "btnSettings", QRect(243, 220, 90, 50), 12, false);
    btnSweep = makeButton(screen, "btnSweep", QRect(339, 220, 90, 50), 12, false);
    btnNext = makeButton(screen, "btnNext", QRect(435, 220, 40, 50), 20, false);
    retranslateUi(screen);
}

// Several of these texts are only a start: setMagnetGroup puts the axis name in groupName,
// updateHeaterState writes the heater's text, and refreshDataModel that of btnPrev.
void Ui_VNMagnetHomeScreen::retranslateUi(QWidget* screen)
{
    const char* context = "VNMagnetHomeScreen";
    Q_UNUSED(screen);
    btnAmpTesla->setText(QCoreApplication::translate(context, "Amp"));
    btnHeater->setText(QCoreApplication::translate(context, "Heater\nOff"));
    labelClamp->setText(QCoreApplication::translate(context, "Clamped"));
    labelRateLimit->setText(QCoreApplication::translate(context, "Rate Limit"));
    labelQuench->setText(QCoreApplication::translate(context, "QUENCH"));
    btnHold->setText(QCoreApplication::translate(context, "Hold"));
    btnSetPoint->setText(QCoreApplication::translate(context, "To Set"));
    btnSetZero->setText(QCoreApplication::translate(context, "To Zero"));
    groupName->setText(QCoreApplication::translate(context, "Z-Axis"));
    btnPrev->setText(QCoreApplication::translate(context, "R"));
    btnPlot->setText(QCoreApplication::translate(context, "Plot"));
    btnConfig->setText(QCoreApplication::translate(context, "Config"));
    btnSettings->setText(QCoreApplication::translate(context, "Settings"));
    btnSweep->setText(QCoreApplication::translate(context, "Sweep"));
    btnNext->setText(QCoreApplication::translate(context, ">"));
}

// ---- Screen --------------------------------------------------------------------------------

VNMagnetHomeScreen::VNMagnetHomeScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, MAGNET_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    // The home screen never returns home by itself.
    disconnect(m_inactivityTimer, nullptr, this, nullptr);
    struct Place {
        VNSignalReadingWidget** reading;
        const char* name;
        int y;
    };
    for (const Place& p : {Place{&m_current, "MagnetHomeCurrent", 5}, Place{&m_persistent, "MagnetHomePersist", 77},
                           Place{&m_voltage, "MagnetHomeVoltage", 150}}) {
        // The frame owns the reading. p.reading is the address of the member that keeps the
        // pointer, filled in at the end of the round.
        auto* r = new VNSignalReadingWidget(ui.frameCurrent, LAYOUT_STACKED);
        r->setObjectName(QLatin1String(p.name));
        // The number as large as a reading on the other home screens (the
        // style sheet's size), under a small title.
        r->setLabelSize(210, 20, 32);
        r->move(2, p.y);
        // Readings of boards not polled yet show "---", never the 0 the
        // model holds until then.
        r->setSampleCheck([this] { return m_polled; });
        *p.reading = r;
    }
    // Widgets made later lie above earlier ones, so the cover has to be lifted over the form to
    // hide it.
    m_remoteCover->raise();
    m_quenchTimer = new QTimer(this);
    // A timeout flips the lamp once, so a full blink takes two of them, 1 second.
    m_quenchTimer->setInterval(500);
    ui.btnSweep->hide();
    ui.btnHeater->setText(QStringLiteral("Heater\n") + G_OFF);
    for (QPushButton* b : {ui.btnHold, ui.btnSetPoint, ui.btnSetZero, ui.btnAmpTesla})
        b->setChecked(false);
    // These three bring the lamps to a known start. The last one also disables both ramp buttons,
    // so they cannot be tapped until a group that is not clamped is bound.
    rateLimitExceeded(false);
    quenched(false, false);
    clamped(true);

    // Navigation hangs on released, the controls with a state on toggled. setChecked causes
    // toggled but not released, which is why the slots and updates below have to mind who changed
    // a button.
    connect(ui.btnPrev, &QPushButton::released, this, &VNMagnetHomeScreen::onBtnPrevClicked);
    connect(ui.btnPlot, &QPushButton::released, this, &VNMagnetHomeScreen::onBtnPlotScreenClicked);
    connect(ui.btnConfig, &QPushButton::released, this, &VNMagnetHomeScreen::onBtnConfigScreenClicked);
    connect(ui.btnSettings, &QPushButton::released, this, &VNMagnetHomeScreen::onBtnSettingsScreenClicked);
    connect(ui.btnNext, &QPushButton::released, this, &VNMagnetHomeScreen::onBtnNextClicked);
    connect(ui.btnHeater, &QPushButton::toggled, this, &VNMagnetHomeScreen::onBtnHeaterChecked);
    connect(ui.btnAmpTesla, &QPushButton::toggled, this, &VNMagnetHomeScreen::onBtnAmpsHeaterChecked);
    connect(ui.btnHold, &QPushButton::toggled, this, &VNMagnetHomeScreen::onBtnHoldChecked);
    connect(ui.btnSetPoint, &QPushButton::toggled, this, &VNMagnetHomeScreen::onBtnSetPointChecked);
    connect(ui.btnSetZero, &QPushButton::toggled, this, &VNMagnetHomeScreen::onBtnSetZeroChecked);
    connect(m_current, &VNSignalReadingWidget::signalWidgetClicked, this, &VNMagnetHomeScreen::onCurrentLabelClicked);
    connect(m_quenchTimer, &QTimer::timeout, this, &VNMagnetHomeScreen::onQuenchTimeout);
    if (VNModel::VNAlarmManager* alarms = getAlarmsManager())
        connect(alarms, &VNModel::VNAlarmManager::onAlarm, this, &VNMagnetHomeScreen::onAlarm);
    // A filter sees the events of the objects it is installed on, so the controls are listed
    // beside the screen itself.
    for (QWidget* w : std::initializer_list<QWidget*>{this, ui.btnHeater, ui.btnAmpTesla, ui.btnHold,
                                                      ui.btnSetPoint, ui.btnSetZero, m_persistent, m_voltage})
        w->installEventFilter(this);
    markKestrixStyle(this);
}

// Rebinds the page to group, which may be null or invalid. The old group is let go, the new one
// stored and connected, and then its state is pulled, because the signals tell of later changes
// and not of what already holds.
void VNMagnetHomeScreen::setMagnetGroup(VNModel::VNMagnetGroup* group)
{
    if (m_group)
        disconnect(m_group.data(), nullptr, this, nullptr);
    // The units attribute is an object of its own, so disconnecting the group does not cover it.
    // Without this the old group could still switch the units shown.
    if (m_group && m_group->getAttributes()->getAttribute(MAG_GRP_GUI_MODE))
        disconnect(m_group->getAttributes()->getAttribute(MAG_GRP_GUI_MODE), nullptr, this, nullptr);
    m_group = group;
    // Taken before the readings are bound, as their sample check returns m_polled.
    m_polled = magnetGroupPolled(group);
    if (group)
        ui.groupName->setText(VNModel::VNMagnetGroup::getAxisNames().value(int(group->getAxis())));
    if (group) {
        connect(group, &VNModel::VNMagnetGroup::rateLimitExceeded, this, &VNMagnetHomeScreen::rateLimitExceeded,
                Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::clamped, this, &VNMagnetHomeScreen::clamped, Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::quenched, this, &VNMagnetHomeScreen::quenched, Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::heaterStateChanged, this, &VNMagnetHomeScreen::updateHeaterState,
                Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::modeChanged, this, &VNMagnetHomeScreen::modeChanged,
                Qt::UniqueConnection);
        if (VNModel::VNValue* mode = group->getAttributes()->getAttribute(MAG_GRP_GUI_MODE))
            mode->connectData(this, SLOT(displayModeTextChanged(QString)), false);
        // The group's own choice of units is shown; binding writes nothing.
        const int mode = VNModel::VNMagnetGroup::ms_displayModes.indexOf(
            group->getAttributes()->value(MAG_GRP_GUI_MODE, G_AMP));
        {
            // With signals on, checking the button would run onBtnAmpsHeaterChecked and write the
            // units back into the group.
            const QSignalBlocker block(ui.btnAmpTesla);
            ui.btnAmpTesla->setChecked(mode == 1);
        }
        // A text not in the list gives index -1 and falls back to 0.
        m_displayMode = mode == 1 ? 1 : 0;
    }
    bindReadings();
    onDisplayModeChanged(m_displayMode);
    // Read from the signals by hand, since heaterStateChanged tells nothing until it is next
    // emitted.
    updateHeaterState(groupSignalOn(group, "Switch"), groupSignalOn(group, "Switch State"));
    if (group && group->isValid()) {
        ui.btnHold->setEnabled(true);
        ui.btnAmpTesla->setEnabled(true);
        ui.btnHeater->setEnabled(groupHasHeater(group));
        modeChanged();
        // The clamp shown is the group's, not what the screen showed last.
        if (ui.btnSetPoint->isEnabled() == group->isClamped())
            clamped(group->isClamped());
        return;
    }
    for (QPushButton* b : {ui.btnSetPoint, ui.btnSetZero, ui.btnHold}) {
        // Blocked, because releasing a lit ramp button would otherwise check Hold again through
        // its slot.
        const QSignalBlocker block(b);
        b->setChecked(false);
    }
    for (QPushButton* b : {ui.btnSetPoint, ui.btnSetZero, ui.btnHold, ui.btnHeater, ui.btnAmpTesla})
        b->setEnabled(false);
    // With no group this ends in the text "No Heater", as the button was disabled just above.
    updateHeaterState(false, false);
    for (QLabel* l : {ui.labelClamp, ui.labelRateLimit, ui.labelQuench})
        setStyleOnChange(l, GRAY);
    modeChanged();
}

// Chooses the signals by m_displayMode, which must be set before the call. Without a valid group
// the readings are detached, so that they do not go on showing the former one.
void VNMagnetHomeScreen::bindReadings()
{
    VNModel::VNMagnetGroup* g = m_group.data();
    if (!g || !g->isValid()) {
        m_current->setSignal(nullptr);
        m_persistent->setSignal(nullptr);
        m_voltage->setSignal(nullptr);
        return;
    }
    const bool tesla = m_displayMode == 1;
    m_current->setSignal(g->signal(tesla ? QStringLiteral("Field") : QStringLiteral("Current")));
    m_persistent->setSignal(g->signal(tesla ? QStringLiteral("Magnet Field") : QStringLiteral("Magnet Current")));
    // Written after the binding, so the title reads the same for the current and the field signal.
    m_persistent->setTitle(QStringLiteral("Magnet"), QString());
    // Voltage is the same signal in both units, so a change of units leaves its binding alone.
    if (m_voltage->signal() != g->signal(QStringLiteral("Voltage")))
        m_voltage->setSignal(g->signal(QStringLiteral("Voltage")));
}

// ---- Display mode --------------------------------------------------------------------------

void VNMagnetHomeScreen::onBtnAmpsHeaterChecked(bool checked)
{
    // This slot serves the units button, in spite of its name; the heater is not touched.
    if (m_group) {
        // The attribute's change notification brings onDisplayModeChanged.
        m_group->setAttributeValue(MAG_GRP_GUI_MODE, checked ? 1 : 0);
    }
    // Called directly as well, so the units also change with no group bound. A second run with the
    // same mode sets the same values again.
    onDisplayModeChanged(checked ? 1 : 0);
    m_persistent->setTitle(QStringLiteral("Magnet"), QString());
}

// Follows a change of units made in the group. The text is turned into its index in
// ms_displayModes; an unknown one gives -1 and is ignored, and a mode already shown needs no
// second pass.
void VNMagnetHomeScreen::displayModeTextChanged(const QString& text)
{
    const int mode = VNModel::VNMagnetGroup::ms_displayModes.indexOf(text.trimmed());
    if (mode >= 0 && mode != m_displayMode)
        onDisplayModeChanged(mode);
}

// Brings the button, the decimals and the bound signals in line with mode. A value other than 0 or
// 1 leaves them as they were.
void VNMagnetHomeScreen::onDisplayModeChanged(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    m_displayMode = mode;
    ui.btnAmpTesla->setText(VNModel::VNMagnetGroup::ms_displayModes.value(mode));
    if (ui.btnAmpTesla->isChecked() != (mode == 1)) {
        // Blocked so that showing the mode does not write it to the group again.
        const QSignalBlocker block(ui.btnAmpTesla);
        ui.btnAmpTesla->setChecked(mode == 1);
    }
    const int decimals = mode == 1 ? 5 : 4;
    m_current->setDecimals(decimals);
    m_persistent->setDecimals(decimals);
    if (m_group) {
        bindReadings();
        m_persistent->setTitle(QStringLiteral("Magnet"), QString());
    }
}

// ---- Heater --------------------------------------------------------------------------------

void VNMagnetHomeScreen::updateHeaterState(bool demand, bool switchOn)
{
    // Every acquisition pass ends here: the first poll ends the "---".
    const bool polled = magnetGroupPolled(m_group.data());
    // The readings are redrawn when the answer flips in either direction, so a board that stops
    // answering brings the placeholder back even if no value changed.
    if (polled != m_polled) {
        m_polled = polled;
        for (VNSignalReadingWidget* r : {m_current, m_persistent, m_voltage})
            r->refreshReading();
    }
    bool enabledChanged = false;
    if (m_group) {
        // Worked out afresh on each call, so a heater added to or taken from the bound group shows
        // without binding it again.
        const bool has = groupHasHeater(m_group.data());
        if (has != ui.btnHeater->isEnabled()) {
            ui.btnHeater->setEnabled(has);
            enabledChanged = true;
        }
    }
    if (!ui.btnHeater->isEnabled()) {
        ui.btnHeater->setText(QStringLiteral("No Heater"));
        ui.btnHeater->setChecked(false);
        return;
    }
    // The checked state follows the switch, not the demand. While the heater is on its way the
    // button is unchecked, so the next tap arrives as on, and onBtnHeaterChecked relies on this to
    // tell a cancel. Blocked, since a report of the switch must not act as a tap.
    if (enabledChanged || ui.btnHeater->isChecked() != switchOn) {
        const QSignalBlocker block(ui.btnHeater);
        ui.btnHeater->setChecked(switchOn);
    }
    ui.btnHeater->setText(heaterText(m_group.data(), demand, switchOn, QStringLiteral("Activating"),
                                     QStringLiteral("Deactivating")));
    // The pressed look carries the demand, so it shows before the switch has followed.
    ui.btnHeater->setDown(demand);
}

// Goes by the group's signals and not by the button, whose checked state may have just come from
// the tap. The switch state wins over the demand: switch off with demand on reads "Activating".
void VNMagnetHomeScreen::setAfterTapText()
{
    QString word = G_OFF;
    if (groupSignalOn(m_group.data(), "Switch State"))
        word = G_ON;
    else if (groupSignalOn(m_group.data(), "Switch"))
        word = QStringLiteral("Activating");
    ui.btnHeater->setText(QStringLiteral("Heater\n") + word);
}

// Turning off goes straight to the group. Turning on has three ways: a heater on its way is
// cancelled, a switch that is already on gets the command without a question, and from off the
// output current is first compared with the magnet's.
void VNMagnetHomeScreen::onBtnHeaterChecked(bool on)
{
    VNModel::VNMagnetGroup* g = m_group.data();
    if (!g)
        return;
    if (on) {
        if (groupSignalOn(g, "Switch") && !groupSignalOn(g, "Switch State")) {
            // A tap while the heater is on its way cancels it.
            {
                // Returns the button to unchecked without a second run of this slot, which would
                // send a setHeater(false) of its own.
                const QSignalBlocker block(ui.btnHeater);
                ui.btnHeater->setChecked(false);
            }
            g->setHeater(false);
            setAfterTapText();
            updateHeaterState(groupSignalOn(g, "Switch"), groupSignalOn(g, "Switch State"));
            return;
        }
        if (!groupSignalOn(g, "Switch State")) {
            VNModel::VNAbstractSignal* current = g->signal(QStringLiteral("Current"));
            VNModel::VNAbstractSignal* magnet = g->signal(QStringLiteral("Magnet Current"));
            // NAN stands for a missing signal. The test below is written as !(gap < 0.1) because a
            // comparison with NAN is false, so the question is asked. Currents of 12.00 and 12.05
            // give 0.05 and go ahead; 12.0 and 10.0 give 2.0 and ask.
            const double gap = current && magnet ? std::fabs(current->getValue() - magnet->getValue()) : NAN;
            // A difference not known counts as a mismatch.
            if (!(gap < 0.1) &&
                !VNConfirmDialog::displayWarningQuestion(this, QLatin1String(HEATER_QUESTION_TITLE),
                                                         QLatin1String(HEATER_QUESTION))) {
                // Not blocked: if the button is still checked, the slot runs once more with on
                // false and sends setHeater(false) before this call goes on.
                ui.btnHeater->setChecked(false);
                setAfterTapText();
                return;
            }
        }
    }
    g->setHeater(on);
    setAfterTapText();
    updateHeaterState(groupSignalOn(g, "Switch"), groupSignalOn(g, "Switch State"));
}

// ---- Ramp ----------------------------------------------------------------------------------

void VNMagnetHomeScreen::onBtnHoldChecked(bool on)
{
    // Hold is already checked when the ramp buttons are released. Their slots ask for it to be
    // checked, which then changes nothing, so the calls do not loop and setHold goes out once.
    if (on) {
        ui.btnSetPoint->setChecked(false);
        ui.btnSetZero->setChecked(false);
        ui.btnHold->setChecked(true);
        if (m_group)
            m_group->setHold();
    } else if (!ui.btnSetPoint->isChecked() && !ui.btnSetZero->isChecked()) {
        // Hold cannot be tapped off by itself. With no ramp lit it is checked again, which runs
        // this slot with on true and sends setHold once more.
        ui.btnHold->setChecked(true);
    }
}

// Tapping the button while it is lit stops the ramp: it goes off, Hold is checked, and
// onBtnHoldChecked tells the group to hold.
void VNMagnetHomeScreen::onBtnSetPointChecked(bool on)
{
    if (on) {
        if (!switchReadyOrConfirmed(this, m_group.data())) {
            // A refusal runs the other branch of this slot. If To Zero is lit, its ramp is left
            // alone; otherwise Hold is checked.
            ui.btnSetPoint->setChecked(false);
            return;
        }
        // Set before the other two are released, because their slots look at this button and could
        // check Hold if they found it off. modeChanged may have unchecked it while the question
        // was open.
        ui.btnSetPoint->setChecked(true);
        ui.btnSetZero->setChecked(false);
        ui.btnHold->setChecked(false);
        if (m_group)
            m_group->rampToSetPoint();
    } else if (!ui.btnSetZero->isChecked()) {
        ui.btnHold->setChecked(true);
    }
}

// Mirrors onBtnSetPointChecked with the two ramp buttons exchanged, so a change to the order of
// steps or to the refusal belongs in both.
void VNMagnetHomeScreen::onBtnSetZeroChecked(bool on)
{
    if (on) {
        if (!switchReadyOrConfirmed(this, m_group.data())) {
            ui.btnSetZero->setChecked(false);
            return;
        }
        ui.btnSetZero->setChecked(true);
        ui.btnSetPoint->setChecked(false);
        ui.btnHold->setChecked(false);
        if (m_group)
            m_group->rampToZero();
    } else if (!ui.btnSetPoint->isChecked()) {
        ui.btnHold->setChecked(true);
    }
}

// Shows the group's state on the ramp buttons and sends nothing. A requested state lights the same
// button as the running one, so a tap stays visible until the group takes it up. With no group the
// buttons stay as they are.
void VNMagnetHomeScreen::modeChanged()
{
    VNModel::VNMagnetGroup* g = m_group.data();
    if (!g)
        return;
    const int state = g->getState();
    auto set = [](QPushButton* b, bool checked) {
        // Without the block, a ramp begun elsewhere would come back as a command from this page,
        // with the switch question on top if the switch is not settled.
        if (b->isChecked() != checked) {
            const QSignalBlocker block(b);
            b->setChecked(checked);
        }
    };
    set(ui.btnSetZero, state == VNModel::VNMagnetGroup::ST_ZERO_REQ || state == VNModel::VNMagnetGroup::ST_TO_ZERO);
    set(ui.btnSetPoint, state == VNModel::VNMagnetGroup::ST_SET_REQ || state == VNModel::VNMagnetGroup::ST_TO_SET);
    set(ui.btnHold, (state == VNModel::VNMagnetGroup::ST_HOLD_REQ || state == VNModel::VNMagnetGroup::ST_HOLDING) &&
                        !g->isClamped());
    // Equal values mean a mismatch, as To Set has to be enabled exactly when the group is not
    // clamped.
    if (ui.btnSetPoint->isEnabled() == g->isClamped())
        clamped(g->isClamped());
}

// ---- Indications ---------------------------------------------------------------------------

void VNMagnetHomeScreen::clamped(bool isClamped)
{
    // The enabled state of To Set stands for the clamp shown last. Enabled with isClamped true, or
    // disabled with false, is a change; the other two cases are repeats and return here.
    if (ui.btnSetPoint->isEnabled() != isClamped)
        return;
    if (isClamped) {
        setStyleOnChange(ui.labelClamp, RED);
        ui.btnSetPoint->setEnabled(false);
        ui.btnSetZero->setEnabled(false);
        // Blocked, or the slot of Hold would check it again at once when no ramp is lit.
        const QSignalBlocker block(ui.btnHold);
        ui.btnHold->setChecked(false);
    } else {
        setStyleOnChange(ui.labelClamp, GRAY);
        // Hold is not lit here; modeChanged does that from the group's state.
        ui.btnSetPoint->setEnabled(true);
        ui.btnSetZero->setEnabled(true);
    }
}

void VNMagnetHomeScreen::rateLimitExceeded(bool on)
{
    setStyleOnChange(ui.labelRateLimit, on ? RED : GRAY);
}

// isCaught decides the word, and either flag gives the red, blinking look. Both false is the way
// back: grey lamp, yellow magnet reading, no blinking.
void VNMagnetHomeScreen::quenched(bool isQuenched, bool isCaught)
{
    const QString word = isCaught ? QStringLiteral("Caught") : QStringLiteral("Quench");
    if (ui.labelQuench->text() != word)
        ui.labelQuench->setText(word);
    if (isQuenched || isCaught) {
        setStyleOnChange(ui.labelQuench, RED);
        setStyleOnChange(m_persistent->valueLabel(), QStringLiteral("QLabel{color:red;}"));
        // Emitted on every pass: a running timer is left to blink.
        if (!m_quenchTimer->isActive()) {
            ui.labelQuench->show();
            m_quenchTimer->start();
        }
        return;
    }
    setStyleOnChange(ui.labelQuench, GRAY);
    setStyleOnChange(m_persistent->valueLabel(), QStringLiteral("QLabel{color:yellow;}"));
    m_quenchTimer->stop();
    // The blinking may have stopped in its dark half, so the lamp is shown again after the timer
    // has ended.
    ui.labelQuench->show();
}

void VNMagnetHomeScreen::onQuenchTimeout()
{
    ui.labelQuench->setVisible(!ui.labelQuench->isVisible());
}

void VNMagnetHomeScreen::onAlarm(bool active)
{
    setStyleOnChange(ui.btnSettings, active ? QStringLiteral("QPushButton{color: red}")
                                            : QStringLiteral("QPushButton{color: white}"));
}

// ---- Navigation ----------------------------------------------------------------------------

QString VNMagnetHomeScreen::magnetType() const
{
    // With no group the type is empty and matches neither the vector nor the shimmed type, so
    // callers take their branch for a plain magnet.
    return m_group ? m_group->getAttributes()->value(MAG_GRP_MAGNET_TYPE, QString()) : QString();
}

void VNMagnetHomeScreen::onBtnPlotScreenClicked()
{
    if (m_selector)
        m_selector->displayPlotScreen();
}

void VNMagnetHomeScreen::onBtnConfigScreenClicked()
{
    if (m_selector)
        m_selector->displaySlaveConfigScreen();
}

void VNMagnetHomeScreen::onBtnSettingsScreenClicked()
{
    if (m_selector)
        m_selector->displaySettingsScreen();
}

// Hands over the units now shown along with the group; without a group there is nothing to set and
// the tap has no effect.
void VNMagnetHomeScreen::onCurrentLabelClicked()
{
    if (m_selector && m_group)
        m_selector->displaySetPointSetRateScreen(m_group.data(), AmpsTesla_t(m_displayMode));
}

// On a vector magnet this pages down through the groups: 3 goes to 2 and 2 to 1, while 1 leaves
// through displayHomeScreen like the other magnet types. Paging rebinds this same page and opens
// no other.
void VNMagnetHomeScreen::onBtnNextClicked()
{
    if (!m_selector)
        return;
    const int axis = m_group ? int(m_group->getAxis()) : 0;
    if (magnetType() == VNModel::VECT_ROT_TYPE && axis >= 2) {
        if (VNModel::VNAbstractUnit* u = m_selector->getUnit())
            setMagnetGroup(u->getMagnetChannel(VNModel::MagnetAxis_t(axis - 1)));
        return;
    }
    m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], true);
}

// The button has three uses by magnet type. On a vector magnet it runs against onBtnNextClicked: X
// and Y step one axis number up, and from there the vector screen follows. On a shimmed magnet it
// opens the shim screen, and otherwise it switches remote mode.
void VNMagnetHomeScreen::onBtnPrevClicked()
{
    const QString type = magnetType();
    const int axis = m_group ? int(m_group->getAxis()) : 0;
    if (type == VNModel::VECT_ROT_TYPE) {
        if (axis == VNModel::AXIS_X || axis == VNModel::AXIS_Y) {
            if (VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr)
                setMagnetGroup(u->getMagnetChannel(VNModel::MagnetAxis_t(axis + 1)));
        } else if (m_selector) {
            m_selector->displayScreen(VECTOR_SCREEN_NAME);
        }
        return;
    }
    if (type == VNModel::SHIMMED_TYPE) {
        if (m_selector)
            m_selector->displayScreen(SHIM_PSU_SCREEN_NAME);
        return;
    }
    // Qt changes the checked state of a tapped button before it emits released, so isChecked() is
    // already the state asked for.
    toggleRemoteMode(m_selector.data(), ui.btnPrev->isChecked());
}

void VNMagnetHomeScreen::enableScreen(bool enable, bool remoteChecked)
{
    m_remoteCover->setVisible(!enable);
    m_remoteCover->raise();
    // Where the button pages, it is not checkable and its "<" must stay. Where it is the remote
    // switch, setting the state sends nothing back, as the button is connected by released and not
    // by toggled.
    if (ui.btnPrev->isCheckable()) {
        ui.btnPrev->setChecked(remoteChecked);
        ui.btnPrev->setText(VNModel::VNCommParser::getInstance()->getRemoteInitial());
    }
}

// Picks the use of btnPrev from the type of the bound group. For a plain magnet, or with no group
// yet, the page is put on the Z group; on the other two types the group last paged to is kept.
void VNMagnetHomeScreen::refreshDataModel()
{
    const QString type = magnetType();
    if (type == VNModel::VECT_ROT_TYPE || type == VNModel::SHIMMED_TYPE) {
        ui.btnPrev->setText(QStringLiteral("<"));
        // This also keeps enableScreen from writing the remote initial over the "<".
        ui.btnPrev->setCheckable(false);
    } else {
        if (VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr)
            setMagnetGroup(u->getMagnetChannel(VNModel::AXIS_Z));
        ui.btnPrev->setText(VNModel::VNCommParser::getInstance()->getRemoteInitial());
        ui.btnPrev->setCheckable(true);
    }
    ui.btnPlot->setEnabled(true);
}

} // namespace VNGui
