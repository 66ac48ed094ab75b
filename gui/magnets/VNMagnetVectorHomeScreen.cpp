/*
 * Shows the X, Y and Z magnet groups of the unit side by side, one summary panel per axis, over a
 * row of navigation buttons. State flows from a group's signals into the panel slots, which set
 * the marks on the buttons, while taps flow the other way through the buttons' toggled signal into
 * requests on the group. Both directions share the same buttons, so slots that mirror the ramp
 * state must block toggled or they would send requests back. The panels stay empty until
 * setupGroups hands them their groups, which refreshDataModel does. The amp or tesla choice is
 * kept by the screen and again by each panel.
 */
#include "VNMagnetVectorHomeScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNCommParser.h"
#include "VNConfirmDialog.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNMagnetHomeScreen.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSignalReadingWidget.h"
#include "VNFormKit.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

namespace VNGui {

namespace {

// Every button made here is checkable, so a tap reaches the panel as toggled with the new mark.
QPushButton* panelButton(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, 70, 50);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Sets a mark without emitting toggled, which is wired to the slots that send requests. Use it to
// show what the group reports; a plain setChecked would come back as a tap. The blocker ends with
// the inner scope.
void setCheckedQuietly(QPushButton* b, bool checked)
{
    if (b->isChecked() != checked) {
        const QSignalBlocker block(b);
        b->setChecked(checked);
    }
}

} // namespace

// ---- Panel ---------------------------------------------------------------------------------

VNVectorSummaryWidget::VNVectorSummaryWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("VNVectorSummaryWidget"));
    // The size matches the frames of setupUi. The buttons form two columns, x 2 to 72 and 78 to
    // 148, and two rows, y 100 to 150 and 158 to 208.
    setFixedSize(150, 210);
    m_current = new VNSignalReadingWidget(this, LAYOUT_STACKED);
    m_current->setObjectName(QStringLiteral("VectorHomeCurrent"));
    m_current->setLabelSize(146, 30);
    m_current->move(2, 2);
    m_voltage = new VNSignalReadingWidget(this, LAYOUT_SIDE_BY_SIDE);
    m_voltage->setObjectName(QStringLiteral("VectorHomeVoltage"));
    m_voltage->setLabelSize(73, 25);
    m_voltage->move(2, 70);
    // The check reads m_polled when it is called, so a change of the flag needs no new check, only
    // the refreshReading calls in updateHeaterState.
    for (VNSignalReadingWidget* r : {m_current, m_voltage})
        r->setSampleCheck([this] { return m_polled; });
    m_heater = panelButton(this, "btnHeater", QStringLiteral("Heater\n") + G_OFF, 2, 100);
    m_hold = panelButton(this, "btnHold", QStringLiteral("Hold"), 78, 100);
    m_toSet = panelButton(this, "btnToSet", QStringLiteral("To Set"), 2, 158);
    m_toZero = panelButton(this, "btnToZero", QStringLiteral("To 0"), 78, 158);
    m_timer = new QTimer(this);
    // Each timeout flips the visibility once, so a full blink takes two of them, one second.
    // showFlags starts and stops the timer.
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &VNVectorSummaryWidget::onTimeout);
    connect(m_heater, &QPushButton::toggled, this, &VNVectorSummaryWidget::onBtnHeaterChecked);
    connect(m_hold, &QPushButton::toggled, this, &VNVectorSummaryWidget::onBtnHoldChecked);
    connect(m_toSet, &QPushButton::toggled, this, &VNVectorSummaryWidget::onBtnToSetChecked);
    connect(m_toZero, &QPushButton::toggled, this, &VNVectorSummaryWidget::onBtnToZeroChecked);
    connect(m_current, &VNSignalReadingWidget::signalWidgetClicked, this,
            &VNVectorSummaryWidget::onCurrentLabelClicked);
    rateLimitExceeded(false);
    quenched(false, false);
    // New buttons are enabled, which the guard in clamped() takes for "not clamped", so this call
    // gets through and the panel starts clamped: ramp buttons off, current in white.
    clamped(true);
}

// Binds the panel to a group, or empties it for a null or invalid one. It may be called again with
// the same group: the connections are then kept, not doubled, and the shown state is read afresh.
void VNVectorSummaryWidget::setMagnetGroup(VNModel::VNMagnetGroup* group)
{
    // The null arguments are wildcards: every signal of the old group is cut from this panel, so
    // two groups can't write into the same buttons.
    if (m_group && m_group != group)
        disconnect(m_group.data(), nullptr, this, nullptr);
    m_group = group;
    // Taken before the readings are bound, so that a check made during binding sees this group's
    // state and not that of the one before.
    m_polled = magnetGroupPolled(group);
    if (group && group->isValid()) {
        m_voltage->setSignal(group->signal(QStringLiteral("Voltage")));
        // Qt::UniqueConnection works with member function slots but not with lambdas, so these
        // must stay member slots for repeated binding to be harmless.
        connect(group, &VNModel::VNMagnetGroup::rateLimitExceeded, this, &VNVectorSummaryWidget::rateLimitExceeded,
                Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::clamped, this, &VNVectorSummaryWidget::clamped, Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::quenched, this, &VNVectorSummaryWidget::quenched, Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::heaterStateChanged, this, &VNVectorSummaryWidget::updateHeaterState,
                Qt::UniqueConnection);
        connect(group, &VNModel::VNMagnetGroup::modeChanged, this, &VNVectorSummaryWidget::modeChanged,
                Qt::UniqueConnection);
        bindCurrent();
        // A valid group brings the panel's buttons back.
        m_hold->setEnabled(true);
        m_heater->setEnabled(groupHasHeater(group));
        // The connections deliver only what is emitted from now on, so the present heater state is
        // pulled by hand, as is the ramp state on the next line.
        updateHeaterState(groupSignalOn(group, "Switch"), groupSignalOn(group, "Switch State"));
        modeChanged();
        if (m_toSet->isEnabled() == group->isClamped())
            clamped(group->isClamped());
        return;
    }
    // A disabled To Set also reads as "clamped" in clamped(), so when a valid, unclamped group
    // comes later, modeChanged finds the mismatch and enables both ramp buttons again.
    for (QPushButton* b : {m_toSet, m_toZero, m_hold, m_heater})
        b->setEnabled(false);
    m_heater->setText(QStringLiteral("No Heater"));
    m_current->setSignal(nullptr);
    m_voltage->setSignal(nullptr);
}

// Called on a change of units and on a new group, so the chosen units survive a rebind. Without a
// valid group the choice is just stored until the next bind.
void VNVectorSummaryWidget::bindCurrent()
{
    if (m_group && m_group->isValid())
        m_current->setSignal(m_group->signal(m_units == 1 ? QStringLiteral("Field") : QStringLiteral("Current")));
}

void VNVectorSummaryWidget::useCurrentSignal()
{
    m_units = 0;
    bindCurrent();
}

void VNVectorSummaryWidget::useTeslaSignal()
{
    m_units = 1;
    bindCurrent();
}

void VNVectorSummaryWidget::onCurrentLabelClicked()
{
    emit currentClicked(m_group.data());
}

// Brings the readings and the heater button in line with the group. The mark follows the switch
// state, the pressed look follows the demand.
void VNVectorSummaryWidget::updateHeaterState(bool demand, bool switchOn)
{
    // The panel has no separate signal for the polled state, so a change is noticed here and the
    // readings are redrawn once.
    const bool polled = magnetGroupPolled(m_group.data());
    if (polled != m_polled) {
        m_polled = polled;
        m_current->refreshReading();
        m_voltage->refreshReading();
    }
    bool enabledChanged = false;
    if (m_group) {
        const bool has = groupHasHeater(m_group.data());
        if (has != m_heater->isEnabled()) {
            m_heater->setEnabled(has);
            enabledChanged = true;
        }
    }
    if (!m_heater->isEnabled()) {
        m_heater->setText(QStringLiteral("No Heater"));
        m_heater->setChecked(false);
        return;
    }
    if (enabledChanged || m_heater->isChecked() != switchOn)
        setCheckedQuietly(m_heater, switchOn);
    m_heater->setText(heaterText(m_group.data(), demand, switchOn, QStringLiteral("Act"), QStringLiteral("Deact")));
    // Draws the button as pressed without touching its mark or emitting toggled. With the demand
    // on and the switch still off, it is unchecked yet looks held down.
    m_heater->setDown(demand);
}

void VNVectorSummaryWidget::onBtnHeaterChecked(bool on)
{
    VNModel::VNMagnetGroup* g = m_group.data();
    // The text comes from the reported switch state, not from the tap, as the switch may not have
    // followed yet.
    auto afterTap = [this, g] {
        m_heater->setText(QStringLiteral("Heater\n") + (groupSignalOn(g, "Switch State") ? G_ON : G_OFF));
    };
    if (on) {
        m_heater->setText(QStringLiteral("Heater\n") + G_ON);
        if (!g)
            return;
        VNModel::VNAbstractSignal* current = g->signal(QStringLiteral("Current"));
        VNModel::VNAbstractSignal* magnet = g->signal(QStringLiteral("Magnet Current"));
        // A missing signal gives NAN. Every comparison with it is false, so !(gap < 0.1) holds and
        // the user is asked, as for a real mismatch: 50.00 against 50.05 passes, 50.0 against 50.2
        // asks.
        const double gap = current && magnet ? std::fabs(current->getValue() - magnet->getValue()) : NAN;
        if (!groupSignalOn(g, "Switch State") && !(gap < 0.1) &&
            !VNConfirmDialog::displayWarningQuestion(
                this, QStringLiteral("Enabling Magnet switch"),
                QStringLiteral("WARNING! Output current does not match the last known magnet current. Are you "
                               "sure you want to proceed?"))) {
            // This emits toggled if the button is still checked, so the slot runs again with on
            // false and sends a heater-off request before going on here.
            m_heater->setChecked(false);
            afterTap();
            return;
        }
    } else if (!g) {
        return;
    }
    g->setHeater(on);
    afterTap();
    // Puts the mark back to what the group reports. If the switch is still off after a tap for on,
    // the mark is removed quietly, so that no off request follows.
    updateHeaterState(groupSignalOn(g, "Switch"), groupSignalOn(g, "Switch State"));
}

void VNVectorSummaryWidget::onBtnHoldChecked(bool on)
{
    if (on) {
        m_toSet->setChecked(false);
        m_toZero->setChecked(false);
        m_hold->setChecked(true);
        if (m_group)
            m_group->setHold();
    } else {
        // A tap can't release Hold. Checking it again emits toggled(true), so the branch above
        // runs and the hold is requested once more.
        m_hold->setChecked(true);
    }
}

void VNVectorSummaryWidget::onBtnToSetChecked(bool on)
{
    if (on) {
        m_toSet->setChecked(true);
        m_toZero->setChecked(false);
        m_hold->setChecked(false);
        // The request must stay last. Unchecking a marked Hold or To 0 above runs their slots,
        // which end in setHold(), so the ramp has to be asked for after that.
        if (m_group)
            m_group->rampToSetPoint();
    } else {
        m_toSet->setChecked(false);
        m_toZero->setChecked(false);
        // Tapping an active To Set stops the ramp: this check emits toggled, and onBtnHoldChecked
        // then sends the hold request.
        m_hold->setChecked(true);
    }
}

void VNVectorSummaryWidget::onBtnToZeroChecked(bool on)
{
    if (on) {
        m_toSet->setChecked(false);
        m_toZero->setChecked(true);
        m_hold->setChecked(false);
        // Last for the same reason as in onBtnToSetChecked: the unchecking above can send a hold
        // first.
        if (m_group)
            m_group->rampToZero();
    } else {
        m_toSet->setChecked(false);
        m_toZero->setChecked(false);
        m_hold->setChecked(true);
    }
}

// Mirrors the group's ramp state into the three buttons, quietly. A requested and a running ramp
// look the same; in a state outside those tested no button is marked.
void VNVectorSummaryWidget::modeChanged()
{
    VNModel::VNMagnetGroup* g = m_group.data();
    if (!g)
        return;
    const int state = g->getState();
    setCheckedQuietly(m_toZero, state == VNModel::VNMagnetGroup::ST_ZERO_REQ || state == VNModel::VNMagnetGroup::ST_TO_ZERO);
    setCheckedQuietly(m_toSet, state == VNModel::VNMagnetGroup::ST_SET_REQ || state == VNModel::VNMagnetGroup::ST_TO_SET);
    // A clamped group shows no Hold mark even while its state is holding, which agrees with
    // clamped() removing it.
    setCheckedQuietly(m_hold, (state == VNModel::VNMagnetGroup::ST_HOLD_REQ ||
                               state == VNModel::VNMagnetGroup::ST_HOLDING) && !g->isClamped());
    // Equal flags mean the display is out of step: enabled buttons on a clamped group, or disabled
    // ones on an unclamped group.
    if (m_toSet->isEnabled() == g->isClamped())
        clamped(g->isClamped());
}

void VNVectorSummaryWidget::clamped(bool isClamped)
{
    // The enabled state of To Set serves as the record of the last clamp state, so a repeated
    // report returns here. Enabling or disabling that button elsewhere changes what this guard
    // lets through.
    if (m_toSet->isEnabled() != isClamped)
        return;
    if (isClamped) {
        setStyleOnChange(m_current, QStringLiteral("color: white;"));
        m_toSet->setEnabled(false);
        m_toZero->setEnabled(false);
        // Must be quiet: a plain uncheck would run onBtnHoldChecked(false), which marks Hold again
        // and sends a request.
        setCheckedQuietly(m_hold, false);
    } else {
        setStyleOnChange(m_current, QStringLiteral("color: yellow;"));
        m_toSet->setEnabled(true);
        m_toZero->setEnabled(true);
    }
}

// The rate limit blinks the voltage, a quench or catch the current, as the
// single-magnet home shows them; the timer runs while either holds.
void VNVectorSummaryWidget::rateLimitExceeded(bool on)
{
    m_rateLimited = on;
    showFlags();
}

void VNVectorSummaryWidget::quenched(bool isQuenched, bool isCaught)
{
    m_quenched = isQuenched || isCaught;
    setStyleOnChange(m_current->valueLabel(),
                     m_quenched ? QStringLiteral("QLabel{color:red;}") : QStringLiteral("QLabel{color:yellow;}"));
    showFlags();
}

void VNVectorSummaryWidget::showFlags()
{
    if (m_rateLimited || m_quenched) {
        // An active timer is left alone, since start() would begin the interval anew and frequent
        // reports could keep it from ever firing.
        if (!m_timer->isActive())
            m_timer->start();
    } else {
        m_timer->stop();
    }
    // The blinking may have ended in its dark half, so the label is shown again once its own flag
    // is clear, even if the other one still blinks.
    if (!m_rateLimited)
        m_voltage->valueLabel()->setVisible(true);
    if (!m_quenched)
        m_current->valueLabel()->setVisible(true);
}

void VNVectorSummaryWidget::onTimeout()
{
    // isVisible() is false as long as the whole screen is hidden, so ticks in that time merely
    // leave the label set to be shown.
    if (m_rateLimited)
        m_voltage->valueLabel()->setVisible(!m_voltage->valueLabel()->isVisible());
    if (m_quenched)
        m_current->valueLabel()->setVisible(!m_current->valueLabel()->isVisible());
}

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNMagnetVectorHomeScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNMagnetVectorHomeScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    // Pointers to the struct's own members, so the loop fills frameX, frameY and frameZ. They land
    // at x 5, 165 and 325, with 10 pixels between them.
    QFrame** frames[3] = {&frameX, &frameY, &frameZ};
    const char* names[3] = {"frameX", "frameY", "frameZ"};
    for (int i = 0; i < 3; ++i) {
        *frames[i] = new QFrame(screen);
        (*frames[i])->setObjectName(QLatin1String(names[i]));
        (*frames[i])->setGeometry(5 + 160 * i, 5, 150, 210);
        (*frames[i])->setFrameShape(QFrame::StyledPanel);
    }
    btnPrev = formButton(screen, "btnPrev", QString(), QRect(5, 220, 40, 50), 14);
    btnPrev->setCheckable(true);
    btnPlot = formButton(screen, "btnPlot", QString(), QRect(51, 220, 90, 50), 14);
    btnConfig = formButton(screen, "btnConfig", QString(), QRect(147, 220, 90, 50), 14);
    btnSettings = formButton(screen, "btnSettings", QString(), QRect(243, 220, 90, 50), 14);
    btnAmpTesla = formButton(screen, "btnAmpTesla", QString(), QRect(340, 220, 90, 50), 14);
    btnAmpTesla->setCheckable(true);
    btnNext = formButton(screen, "btnNext", QString(), QRect(435, 220, 40, 50), 14);
    retranslateUi(screen);
}

void Ui_VNMagnetVectorHomeScreen::retranslateUi(QWidget* screen)
{
    Q_UNUSED(screen);
    const char* context = "VNMagnetVectorHomeScreen";
    btnPrev->setText(QCoreApplication::translate(context, "<"));
    btnPlot->setText(QCoreApplication::translate(context, "Plot"));
    btnConfig->setText(QCoreApplication::translate(context, "Config"));
    btnSettings->setText(QCoreApplication::translate(context, "Settings"));
    btnAmpTesla->setText(QCoreApplication::translate(context, "Amp"));
    btnNext->setText(QCoreApplication::translate(context, ">"));
}

// ---- Screen --------------------------------------------------------------------------------

VNMagnetVectorHomeScreen::VNMagnetVectorHomeScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, VECTOR_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    // Cuts the inactivity timer from this screen, so its timeout calls no slot here.
    disconnect(m_inactivityTimer, nullptr, this, nullptr);
    QFrame* frames[3] = {ui.frameX, ui.frameY, ui.frameZ};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new VNVectorSummaryWidget(frames[i]);
        connect(m_panels[i], &VNVectorSummaryWidget::currentClicked, this,
                &VNMagnetVectorHomeScreen::onCurrentClicked);
        m_panels[i]->installEventFilter(this);
    }
    ui.btnAmpTesla->setText(G_AMP);
    // Widgets created later are stacked above earlier siblings, so the cover is raised over the
    // frames and buttons just made.
    m_remoteCover->raise();
    connect(ui.btnPlot, &QPushButton::released, this, &VNMagnetVectorHomeScreen::onBtnPlotScreenClicked);
    connect(ui.btnConfig, &QPushButton::released, this, &VNMagnetVectorHomeScreen::onBtnConfigScreenClicked);
    connect(ui.btnSettings, &QPushButton::released, this, &VNMagnetVectorHomeScreen::onBtnSettingsScreenClicked);
    connect(ui.btnPrev, &QPushButton::released, this, &VNMagnetVectorHomeScreen::onBtnPrevClicked);
    connect(ui.btnNext, &QPushButton::released, this, &VNMagnetVectorHomeScreen::onBtnNextClicked);
    // clicked carries the new mark, which picks the units; the released signals used above carry
    // no argument.
    connect(ui.btnAmpTesla, &QPushButton::clicked, this, &VNMagnetVectorHomeScreen::onBtnAmpTeslaChecked);
    if (VNModel::VNAlarmManager* alarms = getAlarmsManager())
        connect(alarms, &VNModel::VNAlarmManager::onAlarm, this, &VNMagnetVectorHomeScreen::onAlarm);
    installEventFilter(this);
    markKestrixStyle(this);
}

// Panel order is fixed as X, Y, Z. Without a unit the panels keep what they have; an axis without
// a group empties its panel.
void VNMagnetVectorHomeScreen::setupGroups()
{
    VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
    if (!u)
        return;
    m_panels[0]->setMagnetGroup(u->getMagnetChannel(VNModel::AXIS_X));
    m_panels[1]->setMagnetGroup(u->getMagnetChannel(VNModel::AXIS_Y));
    m_panels[2]->setMagnetGroup(u->getMagnetChannel(VNModel::AXIS_Z));
}

void VNMagnetVectorHomeScreen::onBtnAmpTeslaChecked(bool checked)
{
    // Cast to AmpsTesla_t in onCurrentClicked, so 0 and 1 must keep matching that type's amp and
    // tesla values.
    m_units = checked ? 1 : 0;
    if (checked)
        displayFieldInTesla();
    else
        displayCurrentInAmp();
}

void VNMagnetVectorHomeScreen::displayCurrentInAmp()
{
    ui.btnAmpTesla->setText(G_AMP);
    for (VNVectorSummaryWidget* p : m_panels)
        p->useCurrentSignal();
}

void VNMagnetVectorHomeScreen::displayFieldInTesla()
{
    ui.btnAmpTesla->setText(G_TESLA);
    for (VNVectorSummaryWidget* p : m_panels)
        p->useTeslaSignal();
}

void VNMagnetVectorHomeScreen::onBtnPlotScreenClicked()
{
    if (m_selector)
        m_selector->displayPlotScreen();
}

void VNMagnetVectorHomeScreen::onBtnConfigScreenClicked()
{
    if (m_selector)
        m_selector->displaySlaveConfigScreen();
}

void VNMagnetVectorHomeScreen::onBtnSettingsScreenClicked()
{
    if (m_selector)
        m_selector->displaySettingsScreen();
}

void VNMagnetVectorHomeScreen::onBtnNextClicked()
{
    if (m_selector)
        m_selector->displayScreen(MAGNET_SCREEN_NAME);
}

void VNMagnetVectorHomeScreen::onCurrentClicked(VNModel::VNMagnetGroup* group)
{
    if (m_selector && group)
        m_selector->displaySetPointSetRateScreen(group, AmpsTesla_t(m_units));
}

void VNMagnetVectorHomeScreen::onBtnPrevClicked()
{
    // On a tap Qt flips the mark before it emits released, so isChecked() already gives the wanted
    // remote state.
    toggleRemoteMode(m_selector.data(), ui.btnPrev->isChecked());
}

void VNMagnetVectorHomeScreen::onAlarm(bool active)
{
    setStyleOnChange(ui.btnSettings, active ? QStringLiteral("QPushButton{color: red}")
                                            : QStringLiteral("QPushButton{color: white}"));
}

void VNMagnetVectorHomeScreen::enableScreen(bool enable, bool remoteChecked)
{
    m_remoteCover->setVisible(!enable);
    m_remoteCover->raise();
    ui.btnAmpTesla->setEnabled(enable);
    ui.btnConfig->setEnabled(enable);
    if (ui.btnPrev->isCheckable()) {
        // This emits toggled, but the button is wired through released alone, so showing the
        // remote state doesn't call toggleRemoteMode again.
        ui.btnPrev->setChecked(remoteChecked);
        ui.btnPrev->setText(VNModel::VNCommParser::getInstance()->getRemoteInitial());
    }
}

void VNMagnetVectorHomeScreen::refreshDataModel()
{
    // The same three groups again: one connection per group signal.
    setupGroups();
    ui.btnPlot->setEnabled(true);
}

} // namespace VNGui
