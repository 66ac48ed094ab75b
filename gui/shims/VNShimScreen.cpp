/*
 * Shows one shim's persistent current, switch heater and delay timing, and lets the operator latch
 * the shim supply onto that shim and then ramp to a target or to zero. setSwitchController binds
 * the page to a shim's controller, after which connectToGroupS replays the supply's present mode,
 * active shim and ramp state through the same handlers that later take its signals. The action
 * buttons send requests through request(), and the controls then follow the changes the model
 * reports. The handlers store what they receive in m_mode, m_activeShim and m_heaterOpen before
 * they call adjustNuddgingControlsEnabledState, which weighs these against m_shimId.
 */
#include "VNShimScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNLed.h"
#include "VNLineEditWidget.h"
#include "VNSetPointSetRateScreen.h"
#include "VNShimPsuGroup.h"
#include "VNSignalReadingWidget.h"
#include "VNSwitchController.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace VNGui {

const char* const SHIM_SCREEN_NAME = "Shim Details";

namespace {

// The summary frame's contents at its smallest: 175 less its border and
// margins.
constexpr int SUMMARY_WIDTH = 163;
constexpr int READING_HEIGHT = 25;

// NoFocus keeps a tap on a button from taking the keyboard focus away from a target field that is
// being edited.
QPushButton* makeButton(QWidget* parent, const char* name, int points, bool checkable)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    QFont f = b->font();
    f.setPointSize(points);
    b->setFont(f);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* makeLabel(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont f = l->font();
    f.setPointSize(12);
    l->setFont(f);
    return l;
}

// Hands the inner layout back through the out parameter because the screen's constructor adds the
// spin box later. The layout is built on the frame, so the frame owns it. Margins of 1 around a
// field of 170 by 55 make up the minimum of 172 by 57.
QFrame* makeFieldFrame(QWidget* parent, const char* name, QVBoxLayout** layout, const char* layoutName)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Plain);
    frame->setStyleSheet(QString());
    frame->setMinimumSize(172, 57);
    *layout = new QVBoxLayout(frame);
    (*layout)->setObjectName(QLatin1String(layoutName));
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(1, 1, 1, 1);
    return frame;
}

// The spacer has no owner until the caller passes it to a layout's addItem, which takes it over.
// It expands both ways, so several of them share the spare room in a grid.
QSpacerItem* gap()
{
    return new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The text of a shim-supply mode on the state label.
QString modeText(unsigned mode)
{
    // Indexed directly by the mode number, so the order of the texts must match the mode values: 1
    // gives "Idle", 6 gives "Latch\nseq.". The table has 12 entries, so 12 and above fall through
    // to "n/a" instead of reading past the end.
    static const char* const texts[] = {"Standby",    "Idle",       "Active",          "Ramp\nseq.",
                                        "Cycle\nseq.", "Clear\nseq.", "Latch\nseq.",     "User\nDump",
                                        "User Dump\nseq.", "Auto\nDump", "Auto Dump\nseq.", ""};
    if (mode < sizeof(texts) / sizeof(texts[0]))
        return QLatin1String(texts[mode]);
    return QStringLiteral("n/a");
}

} // namespace

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNShimScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNShimScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    gridLayoutWidget_3 = new QWidget(screen);
    gridLayoutWidget_3->setObjectName(QStringLiteral("gridLayoutWidget_3"));
    gridLayoutWidget_3->setGeometry(0, 0, 480, 213);
    grdMain = new QGridLayout(gridLayoutWidget_3);
    grdMain->setObjectName(QStringLiteral("grdMain"));
    grdMain->setSpacing(0);
    grdMain->setContentsMargins(0, 0, 0, 0);

    frmShimSummary = new QFrame(gridLayoutWidget_3);
    frmShimSummary->setObjectName(QStringLiteral("frmShimSummary"));
    frmShimSummary->setFrameShape(QFrame::StyledPanel);
    frmShimSummary->setFrameShadow(QFrame::Plain);
    frmShimSummary->setMinimumSize(175, 205);
    grdShimSummary = new QGridLayout(frmShimSummary);
    grdShimSummary->setObjectName(QStringLiteral("grdShimSummary"));
    grdShimSummary->setSpacing(0);
    grdShimSummary->setContentsMargins(5, 1, 5, 1);
    // The even rows stretch and the readings go into rows 1, 3, 5 and 7 later, in the constructor,
    // so spare height spreads evenly between them.
    for (int row : {0, 2, 4, 6, 8})
        grdShimSummary->addItem(new QSpacerItem(0, 1, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 1);
    grdMain->addWidget(frmShimSummary, 1, 1);

    // Created without a parent because addLayout hands it to grdMain below. The labels and frames
    // get gridLayoutWidget_3 as parent from the start.
    grdNudgeCtrls = new QGridLayout();
    grdNudgeCtrls->setObjectName(QStringLiteral("grdNudgeCtrls"));
    grdNudgeCtrls->setSpacing(0);
    lblTargetCurrent = makeLabel(gridLayoutWidget_3, "lblTargetCurrent");
    lblTargetCurrent->setMinimumSize(172, 25);
    frmTargetCurrent = makeFieldFrame(gridLayoutWidget_3, "frmTargetCurrent", &vLayoutTargetCurrent,
                                      "vLayoutTargetCurrent");
    lblTargetRate = makeLabel(gridLayoutWidget_3, "lblTargetRate");
    lblTargetRate->setMinimumSize(172, 25);
    frmTargetRate = makeFieldFrame(gridLayoutWidget_3, "frmTargetRate", &vLayoutTargetRate, "vLayoutTargetRate");
    grdNudgeCtrls->addWidget(lblTargetCurrent, 0, 0);
    grdNudgeCtrls->addWidget(frmTargetCurrent, 2, 0);
    grdNudgeCtrls->addWidget(lblTargetRate, 4, 0);
    grdNudgeCtrls->addWidget(frmTargetRate, 6, 0);
    for (int row : {1, 3, 5})
        grdNudgeCtrls->addItem(new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed), row, 0);
    grdMain->addLayout(grdNudgeCtrls, 1, 3);

    grdShimActions = new QGridLayout();
    grdShimActions->setObjectName(QStringLiteral("grdShimActions"));
    grdShimActions->setSpacing(0);
    btnLatch = makeButton(gridLayoutWidget_3, "btnLatch", 12, true);
    btnToSet = makeButton(gridLayoutWidget_3, "btnToSet", 12, true);
    btnToZero = makeButton(gridLayoutWidget_3, "btnToZero", 12, true);
    int row = 0;
    // The buttons take rows 0, 2 and 4, which leaves rows 1, 3 and 5 for the fixed spacers and row
    // 6 for the state label. Being checkable but not exclusive, each one keeps its own down state.
    for (QPushButton* b : {btnLatch, btnToSet, btnToZero}) {
        b->setAutoExclusive(false);
        b->setMinimumSize(100, 50);
        grdShimActions->addWidget(b, row, 0);
        row += 2;
    }
    for (int r : {1, 3, 5})
        grdShimActions->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), r, 0);
    lblShimPsuState = makeLabel(gridLayoutWidget_3, "lblShimPsuState");
    lblShimPsuState->setAlignment(Qt::AlignCenter);
    lblShimPsuState->setMinimumWidth(100);
    grdShimActions->addWidget(lblShimPsuState, 6, 0);
    grdMain->addLayout(grdShimActions, 1, 5);

    // The content sits in columns 1, 3 and 5 of row 1, and the stretching gaps around it center
    // the three blocks across the width.
    for (int column : {0, 2, 4, 6})
        grdMain->addItem(gap(), 1, column);
    grdMain->addItem(new QSpacerItem(1, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), 0, 1);
    grdMain->addItem(gap(), 2, 3);

    // The bar's buttons are placed by hand on the screen itself, below the grid area that ends at
    // 213. Each x is the previous x plus its width plus a gap of 6: 5 + 40 + 6 = 51, then 51 + 90
    // + 6 = 147. The last one ends at 435 + 40 = 475, which leaves the same 5 at the right edge of
    // 480 as at the left.
    auto bar = [screen](const char* name, int x, int width, bool checkable) {
        QPushButton* b = makeButton(screen, name, 12, checkable);
        b->setGeometry(x, 220, width, 50);
        return b;
    };
    btnPrev = bar("btnPrev", 5, 40, true);
    btnHome = bar("btnHome", 51, 90, false);
    btnSlowFast = bar("btnSlowFast", 147, 90, true);
    btnRateLimits = bar("btnRateLimits", 243, 90, false);
    btnStop = bar("btnStop", 339, 90, false);
    btnNext = bar("btnNext", 435, 40, false);
    // Must come after all widgets are created, since it dereferences each label and button.
    retranslateUi(screen);
}

// Also resets texts that change at run time: the Latch button, the state label and the Slow/Fast
// button. After a later call they show these defaults until the next handler or binding writes
// them again.
void Ui_VNShimScreen::retranslateUi(QWidget* screen)
{
    const char* context = "VNShimScreen";
    screen->setWindowTitle(QCoreApplication::translate(context, "Form"));
    lblTargetCurrent->setText(QCoreApplication::translate(context, "Target Current (A)"));
    lblTargetRate->setText(QCoreApplication::translate(context, "Target Rate (A/min)"));
    btnLatch->setText(QCoreApplication::translate(context, "Latch"));
    btnToSet->setText(QCoreApplication::translate(context, "To Set"));
    btnToZero->setText(QCoreApplication::translate(context, "To Zero"));
    lblShimPsuState->setText(QCoreApplication::translate(context, "State"));
    btnPrev->setText(QCoreApplication::translate(context, "Not\nused"));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    btnSlowFast->setText(QCoreApplication::translate(context, "Slow\nFast"));
    btnRateLimits->setText(QCoreApplication::translate(context, "Rate\nLimits"));
    btnStop->setText(QCoreApplication::translate(context, "Stop"));
    btnNext->setText(QCoreApplication::translate(context, "Not\nused"));
}

// ---- Screen --------------------------------------------------------------------------------

VNShimScreen::VNShimScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, QLatin1String(SHIM_SCREEN_NAME), INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    // Creates the frames and layouts that the readings and fields below are put into, so it has to
    // run first.
    ui.setupUi(this);
    // A stacked reading gets the full 163 for its labels, a side-by-side one gets half for each,
    // 163 / 2 = 81.
    auto reading = [this](const char* name, LayoutMode_t mode, int row) {
        auto* r = new VNSignalReadingWidget(ui.frmShimSummary, mode);
        r->setObjectName(QLatin1String(name));
        r->setLabelSize(mode == LAYOUT_STACKED ? SUMMARY_WIDTH : SUMMARY_WIDTH / 2, READING_HEIGHT);
        ui.grdShimSummary->addWidget(r, row, 1);
        return r;
    };
    m_persistent = reading("MagnetHomeCurrent", LAYOUT_STACKED, 1);
    m_led = new VNLed(ui.frmShimSummary, 12);
    m_led->setObjectName(QStringLiteral("ledSwitchHeater"));
    m_heaterCurrent = reading("ShimPsuCurrent", LAYOUT_STACKED, 3);
    m_heaterCurrent->setDecimals(2);
    // Shares cell (3, 1) with the heater current and sits in its top right corner. The raise()
    // that follows keeps the reading from covering it.
    ui.grdShimSummary->addWidget(m_led, 3, 1, Qt::AlignTop | Qt::AlignRight);
    m_led->raise();
    // The object names of this reading and the next differ from their content: "ShimPsuState"
    // shows the heater voltage and "ShimPsuVoltage" the switch timing. The timing reading is given
    // no signal; its title and text are written by hand on binding, on unbinding and on each delay
    // tick.
    m_heaterVoltage = reading("ShimPsuState", LAYOUT_SIDE_BY_SIDE, 5);
    m_timing = reading("ShimPsuVoltage", LAYOUT_STACKED, 7);
    m_timing->setTitleText(QStringLiteral("Switch"));
    m_timing->setValueText(QStringLiteral("n/a"));

    m_targetCurrent = new VNDoubleSpinBoxWidget(ui.frmTargetCurrent, 1);
    m_targetCurrent->setObjectName(QStringLiteral("fieldTargetCurrent"));
    m_targetCurrent->setFixedSize(170, 55);
    m_targetCurrent->setDecimals(4);
    // The spin box keeps its value within these bounds, and onBtnToSetToggled sends that value
    // without a further check. The step of 0.1 is only a start value, which setSwitchController
    // replaces when the controller supplies a usable one.
    m_targetCurrent->setRange(-25.0, 25.0);
    m_targetCurrent->setSingleStep(0.1);
    m_targetCurrent->setInputMask(QStringLiteral("#00.0000"), 4);
    ui.vLayoutTargetCurrent->addWidget(m_targetCurrent);
    m_targetRate = new VNDoubleSpinBoxWidget(ui.frmTargetRate, 1);
    m_targetRate->setObjectName(QStringLiteral("fieldTargetRate"));
    m_targetRate->setFixedSize(170, 55);
    m_targetRate->setDecimals(1);
    m_targetRate->setRange(0.1, 1200.0);
    m_targetRate->setSingleStep(1.0);
    m_targetRate->setInputMask(QStringLiteral("#0000.0"), 1);
    ui.vLayoutTargetRate->addWidget(m_targetRate);
    // Widgets created later stack above earlier siblings, so the cover has to be raised again once
    // the form exists.
    m_remoteCover->raise();

    ui.btnPrev->hide();
    connect(ui.btnPrev, &QPushButton::released, this, &VNShimScreen::onBtnPrevClicked);
    connect(ui.btnHome, &QPushButton::released, this, &VNShimScreen::onBtnHomeScreenClicked);
    connect(ui.btnSlowFast, &QPushButton::released, this, &VNShimScreen::onBtnSlowFastClicked);
    connect(ui.btnRateLimits, &QPushButton::released, this, &VNShimScreen::onBtnRateLimitsClicked);
    connect(ui.btnStop, &QPushButton::released, this, &VNShimScreen::onBtnStopClicked);
    ui.btnNext->hide();
    connect(ui.btnNext, &QPushButton::released, this, &VNShimScreen::onBtnNextClicked);
    // The three action buttons use toggled because their handlers need the new down state. It
    // fires for setChecked() in code as well as for taps, so code that pops a button up must block
    // its signals or it sends a request.
    connect(ui.btnLatch, &QPushButton::toggled, this, &VNShimScreen::onBtnLatchToggled);
    connect(ui.btnToSet, &QPushButton::toggled, this, &VNShimScreen::onBtnToSetToggled);
    connect(ui.btnToZero, &QPushButton::toggled, this, &VNShimScreen::onBtnToZeroToggled);
    connect(m_targetCurrent, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &VNShimScreen::onSetpointValueChanged);
    connect(m_targetRate, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &VNShimScreen::onRateValueChanged);
    installEventFilter(this);
    m_targetCurrent->installEventFilter(this);
    m_targetRate->installEventFilter(this);
    // Runs after all children exist, since findChildren returns only those present now. A widget
    // added later would have to be given the property separately.
    for (QWidget* w : findChildren<QWidget*>())
        w->setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
    setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
    // The fields start locked. adjustNuddgingControlsEnabledState opens them only while the supply
    // is latched on this shim with its heater open.
    setFieldsEnabled(false);
}

// ---- Binding -------------------------------------------------------------------------------

void VNShimScreen::setSwitchController(VNModel::VNAbstractDevice* device)
{
    // The cast gives null for a null device and for any other kind of device, and both take the
    // unbinding branch.
    auto* controller = qobject_cast<VNModel::VNSwitchController*>(device);
    if (controller) {
        // Set before the Connect calls, because ConnectSwHtrStateSender runs the heater handler at
        // once and that handler compares m_shimId with the active shim.
        m_shimId = unsigned(controller->getShimId());
        ConnectSwHtrStateSender(controller);
        ConnectDelayTimeSender(controller);
        ConnectSummaryFrame(controller);
        m_targetCurrent->setAttribute(controller->getSignalByName(QStringLiteral("SetPoint")));
        const double step = controller->getAttributeValue(SHIM_CUR_STEP);
        // A missing, zero, negative or non-finite step is ignored, and the field keeps the step it
        // had.
        if (std::isfinite(step) && step > 0)
            m_targetCurrent->setSingleStep(step);
        m_targetRate->setAttribute(controller->getSignalByName(QStringLiteral("Target rate")));
    } else {
        m_shimId = VNModel::SHIM_NONE;
        DisconnectSummaryFrame();
        DisconnectDelayTimeSender();
        DisconnectSwHtrStateSender();
    }
    // Runs for both branches, so the controls are worked out again for the new m_shimId. Without a
    // valid group, To Set and To Zero are disabled.
    if (!connectToGroupS())
        setShimScreenControlsEnabled(false);
}

void VNShimScreen::DisconnectSwHtrStateSender()
{
    // The sender is forgotten only if the disconnect succeeds. If it is still set afterwards,
    // ConnectSwHtrStateSender gives up rather than listen to two controllers at once.
    if (m_heaterSender && disconnect(m_heaterSender.data(), &VNModel::VNSwitchController::SwHtrStateChanged, this,
                                     &VNShimScreen::onSwHtrStateChanged)) {
        m_heaterSender = nullptr;
        m_led->setOn(false);
    }
}

void VNShimScreen::ConnectSwHtrStateSender(VNModel::VNSwitchController* controller)
{
    DisconnectSwHtrStateSender();
    if (m_heaterSender || !controller)
        return;
    // Shows the present state at once; the signal reports only later changes, so the LED would
    // otherwise keep its old look until the heater next switches.
    onSwHtrStateChanged(controller->getDemandedState(), controller->getActualState());
    if (connect(controller, &VNModel::VNSwitchController::SwHtrStateChanged, this,
                &VNShimScreen::onSwHtrStateChanged, Qt::UniqueConnection))
        m_heaterSender = controller;
}

void VNShimScreen::DisconnectDelayTimeSender()
{
    if (m_delaySender && disconnect(m_delaySender.data(), &VNModel::VNSwitchController::SwHtrDelayTimerTicked,
                                    this, &VNShimScreen::onSwHtrDelayTimerTicked))
        m_delaySender = nullptr;
    // Reset even when no sender was connected, so the reading does not keep the countdown of a
    // shim that is no longer bound.
    m_timing->setTitleText(QStringLiteral("Switch"));
    m_timing->setValueText(QStringLiteral("n/a"));
}

void VNShimScreen::ConnectDelayTimeSender(VNModel::VNSwitchController* controller)
{
    DisconnectDelayTimeSender();
    if (m_delaySender || !controller)
        return;
    m_timing->setTitleText(QStringLiteral("Switch"));
    // Stands in until the first delay tick arrives. Only the actual state counts here, not the
    // demanded one.
    m_timing->setValueText(controller->getActualState() ? G_OPEN : G_CLOSED);
    if (connect(controller, &VNModel::VNSwitchController::SwHtrDelayTimerTicked, this,
                &VNShimScreen::onSwHtrDelayTimerTicked, Qt::UniqueConnection))
        m_delaySender = controller;
}

void VNShimScreen::ConnectSummaryFrame(VNModel::VNSwitchController* controller)
{
    if (!controller)
        return;
    m_persistent->setSignal(controller->getSignalByName(QStringLiteral("Magnet Current")));
    m_persistent->setTitle(QStringLiteral("Shim ") + controller->getNickname(false), QStringLiteral("A"));
    // The signals are looked up by name on the controller, the heater ones as SWITCH_HEATER plus a
    // suffix, so a renamed signal is not caught at compile time.
    m_heaterCurrent->setSignal(
        controller->getSignalByName(VNModel::VNSwitchController::SWITCH_HEATER + QStringLiteral(" Current")));
    m_heaterCurrent->setTitle(QStringLiteral("Heater"), QStringLiteral("mA"));
    m_heaterVoltage->setSignal(
        controller->getSignalByName(VNModel::VNSwitchController::SWITCH_HEATER + QStringLiteral(" Voltage")));
    m_heaterVoltage->setTitle(QStringLiteral("Heater"), QStringLiteral("V"));
}

void VNShimScreen::DisconnectSummaryFrame()
{
    m_persistent->setSignal(nullptr);
    m_heaterCurrent->setSignal(nullptr);
    m_heaterVoltage->setSignal(nullptr);
}

bool VNShimScreen::connectToGroupS()
{
    // The group is looked up on the first binding and again only if m_group has become null. A
    // false return means that no handler was connected in this call.
    if (!m_group) {
        VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
        m_group = u ? qobject_cast<VNModel::VNShimPsuGroup*>(u->getMagnetChannel(VNModel::AXIS_S)) : nullptr;
    }
    VNModel::VNShimPsuGroup* g = m_group.data();
    if (!g || !g->isValid())
        return false;
    // Turns a signal into an unsigned number. Missing, negative and non-finite values become 0,
    // because converting those doubles to unsigned is undefined; fractions are cut, so 6.0 gives
    // 6.
    auto value = [g](const QString& name) {
        VNModel::VNAbstractSignal* s = g->getSignalByName(name);
        const double v = s ? s->getValue() : 0.0;
        return std::isfinite(v) && v > 0 ? unsigned(v) : 0u;
    };
    // Each handler is run with the present value before it is connected, so the page is right
    // without waiting for a change. UniqueConnection lets this method run again for every newly
    // bound shim without handlers firing twice.
    onShimPsuModeChanged(VNModel::VNShimPsuMode(value(VNModel::SPSU_ACT_MODE)));
    connect(g, &VNModel::VNShimPsuGroup::ShimPsuModeChanged, this, &VNShimScreen::onShimPsuModeChanged,
            Qt::UniqueConnection);
    m_activeShim = value(VNModel::SPSU_ACT_SHIM);
    // Needed although the mode handler above has already called it: that call still compared
    // against the previous m_activeShim.
    adjustNuddgingControlsEnabledState();
    connect(g, &VNModel::VNShimPsuGroup::ShimPsuActiveShimChanged, this, &VNShimScreen::onShimPsuActiveShimChanged,
            Qt::UniqueConnection);
    if (VNModel::VNAbstractSignal* mode = g->getSignalByName(QStringLiteral("Mode"))) {
        onShimPsuRampStateChanged(mode->getValue());
        connect(mode, SIGNAL(onChange(double)), this, SLOT(onShimPsuRampStateChanged(double)), Qt::UniqueConnection);
    }
    // The same slot also takes the bound controller's ticks. The group's ticks are not tied to the
    // shim on this page, which is why the pulse case there compares shim numbers.
    connect(g, &VNModel::VNShimPsuGroup::SwHtrDelayTimerTicked, this, &VNShimScreen::onSwHtrDelayTimerTicked,
            Qt::UniqueConnection);
    const bool fast = limitSpeedFast(g);
    // The button's handler is connected to released, not toggled, so setting the state here does
    // not write the speed back.
    ui.btnSlowFast->setChecked(fast);
    ui.btnSlowFast->setText(fast ? QStringLiteral("Fast") : QStringLiteral("Slow"));
    return true;
}

// ---- Enabling ------------------------------------------------------------------------------

void VNShimScreen::setFieldsEnabled(bool enable)
{
    m_targetCurrent->setEnabled(enable);
    m_targetRate->setEnabled(enable);
}

// Disabling leaves the down state alone, so a button tapped for a ramp stays down while it is
// locked. Enabling pops both up.
void VNShimScreen::setShimPsuControlsEnabled(bool enable)
{
    if (enable) {
        // A button left down by a finished ramp comes up without asking the
        // supply for anything: the ramp is over, and writing hold would
        // release a clamped supply.
        for (QPushButton* b : {ui.btnToSet, ui.btnToZero}) {
            const QSignalBlocker block(b);
            b->setChecked(false);
        }
    }
    ui.btnToSet->setEnabled(enable);
    ui.btnToZero->setEnabled(enable);
}

// Works out the Latch button and the two fields from stored state only, so it can be called after
// any change. Example for LATCH: with m_shimId 3, m_activeShim 3 and the heater open, the button
// reads "Unlatch" and the fields open. With m_activeShim 5, or with the heater demanded but not
// yet on, everything stays locked.
void VNShimScreen::adjustNuddgingControlsEnabledState()
{
    switch (m_mode) {
    case VNModel::STBY:
    case VNModel::IDLE:
        ui.btnLatch->setEnabled(true);
        ui.btnLatch->setText(QStringLiteral("Latch"));
        setFieldsEnabled(false);
        break;
    case VNModel::LATCH:
        if (m_shimId != VNModel::SHIM_NONE && m_shimId == m_activeShim && m_heaterOpen) {
            ui.btnLatch->setEnabled(true);
            ui.btnLatch->setText(QStringLiteral("Unlatch"));
            setShimPsuControlsEnabled(true);
            setFieldsEnabled(true);
        } else {
            ui.btnLatch->setEnabled(false);
            ui.btnLatch->setText(QStringLiteral("Latch"));
            setShimPsuControlsEnabled(false);
            setFieldsEnabled(false);
        }
        break;
    default:
        ui.btnLatch->setEnabled(false);
        setFieldsEnabled(false);
        break;
    }
}

void VNShimScreen::setShimScreenControlsEnabled(bool enable)
{
    // The flag covers only To Set and To Zero; the Latch button and the fields follow the mode.
    // The flag is applied last because the LATCH case sets the same two buttons.
    adjustNuddgingControlsEnabledState();
    setShimPsuControlsEnabled(enable);
}

// ---- Model changes -------------------------------------------------------------------------

void VNShimScreen::onShimPsuModeChanged(VNModel::VNShimPsuMode mode)
{
    // Stored first, because adjustNuddgingControlsEnabledState and the ramp state handler both
    // read m_mode.
    m_mode = unsigned(mode);
    ui.lblShimPsuState->setText(modeText(m_mode));
    adjustNuddgingControlsEnabledState();
    // Stop is live only in the five modes listed with it. Its own handler disables it on a tap, so
    // it is this switch that brings it back on a later mode report.
    switch (m_mode) {
    case VNModel::STBY:
    case VNModel::IDLE:
        setShimPsuControlsEnabled(true);
        ui.btnStop->setEnabled(false);
        break;
    case VNModel::ACTV:
    case VNModel::RAMP:
    case VNModel::CLEAR:
    case VNModel::DUMP2:
        setShimPsuControlsEnabled(false);
        ui.btnStop->setEnabled(true);
        break;
    case VNModel::CYCL:
        ui.btnStop->setEnabled(true);
        break;
    default:
        setShimPsuControlsEnabled(false);
        ui.btnStop->setEnabled(false);
        break;
    }
}

void VNShimScreen::onShimPsuActiveShimChanged(VNModel::VNShimId id)
{
    m_activeShim = unsigned(id);
    adjustNuddgingControlsEnabledState();
}

void VNShimScreen::onShimPsuRampStateChanged(double newVal)
{
    // The same guard as in connectToGroupS: negative and non-finite values count as 0.
    const unsigned state = std::isfinite(newVal) && newVal > 0 ? unsigned(newVal) : 0u;
    // Any state but 0 and 4 locks all three action buttons; a reported 2.0, for example, does.
    // With 0 or 4 the supply mode decides: up to IDLE the buttons come back and pop up, above it
    // To Set and To Zero stay locked and the Latch button is left as it is.
    if (state != 0 && state != 4) {
        ui.btnToSet->setEnabled(false);
        ui.btnToZero->setEnabled(false);
        ui.btnLatch->setEnabled(false);
    } else if (m_mode > VNModel::IDLE) {
        setShimPsuControlsEnabled(false);
    } else {
        setShimPsuControlsEnabled(true);
        ui.btnLatch->setEnabled(true);
    }
}

void VNShimScreen::onSwHtrStateChanged(bool demandedState, bool actualState)
{
    if (demandedState || actualState) {
        // Green means demanded and on, red demanded but not on yet, blue no longer demanded but
        // still on. With neither, the LED is off.
        m_led->setOnColor(demandedState ? (actualState ? LED_GREEN : LED_RED) : LED_BLUE);
        m_led->setOn(true);
    } else {
        m_led->setOn(false);
    }
    // Counts as open only when demand and actual state agree on on, so the fields lock as soon as
    // the heater is told to close, before it has done so.
    m_heaterOpen = demandedState && actualState;
    adjustNuddgingControlsEnabledState();
}

void VNShimScreen::onSwHtrDelayTimerTicked(int delayType, int secondsToGo)
{
    const QString seconds = QString::number(secondsToGo);
    // Types 1 and 3 count down the on and off delays, type 2 the pulse. With type 1 and 5 seconds
    // left the reading shows "On delay" and 5; at 0 it returns to "Switch" with the open text.
    switch (delayType) {
    case 1:
        if (secondsToGo != 0) {
            m_timing->setTitle(QStringLiteral("On delay"), QStringLiteral("s"));
            m_timing->setValueText(seconds);
        } else {
            m_timing->setTitleText(QStringLiteral("Switch"));
            m_timing->setValueText(G_OPEN);
        }
        break;
    case 3:
        if (secondsToGo != 0) {
            m_timing->setTitle(QStringLiteral("Off delay"), QStringLiteral("s"));
            m_timing->setValueText(seconds);
        } else {
            m_timing->setTitleText(QStringLiteral("Switch"));
            m_timing->setValueText(G_CLOSED);
        }
        break;
    case 2:
        // Leaves before touching the reading, so a pulse on another shim does not overwrite this
        // shim's switch state.
        if (m_shimId == VNModel::SHIM_NONE || m_shimId != m_activeShim)
            return;
        // Seconds while the pulse lasts; the word after it, under a title
        // without the unit of seconds.
        if (secondsToGo != 0) {
            m_timing->setTitle(QStringLiteral("Pulse time"), QStringLiteral("s"));
            m_timing->setValueText(seconds);
        } else {
            m_timing->setTitleText(QStringLiteral("Pulse"));
            m_timing->setValueText(QStringLiteral("Stable"));
        }
        adjustNuddgingControlsEnabledState();
        break;
    default:
        m_timing->setTitleText(QStringLiteral("Switch"));
        m_timing->setValueText(QStringLiteral("n/a"));
        break;
    }
}

// ---- Actions -------------------------------------------------------------------------------

void VNShimScreen::request(const QString& name, double value)
{
    // With no group bound, or no signal of that name, the request is dropped silently and the
    // caller is not told.
    if (!m_group)
        return;
    if (VNModel::VNAbstractSignal* s = m_group->getSignalByName(name))
        s->setValue(value, 0);
}

void VNShimScreen::onBtnHomeScreenClicked()
{
    if (!m_selector) {
        qWarning("[%s:%s] Pointer to Screen Selector is NULL", "gui/shims/VNShimScreen", "onBtnHomeScreenClicked");
        return;
    }
    m_selector->displayCurrentHomeScreen();
}

void VNShimScreen::onBtnSlowFastClicked()
{
    // On a tap Qt flips the check state before it emits released, so isChecked() already gives the
    // new choice.
    const bool fast = ui.btnSlowFast->isChecked();
    setLimitSpeedFast(m_group.data(), fast);
    ui.btnSlowFast->setText(fast ? QStringLiteral("Fast") : QStringLiteral("Slow"));
}

void VNShimScreen::onBtnRateLimitsClicked()
{
    if (m_selector && m_group)
        m_selector->displayRampRateScreen(m_group.data());
}

void VNShimScreen::onBtnStopClicked()
{
    // Disabled before the request goes out, so that a mode change reported during the request has
    // the last word on the button.
    ui.btnStop->setEnabled(false);
    request(VNModel::SPSU_REQ_MODE, double(VNModel::IDLE));
}

void VNShimScreen::onBtnLatchToggled(bool checked)
{
    // Style rules that depend on a property are evaluated when a widget is polished. The frames
    // are therefore unpolished, given the new hasOrangeBorder value and polished again; setting
    // the property alone would not redraw the border.
    for (QFrame* f : {ui.frmTargetCurrent, ui.frmTargetRate})
        f->style()->unpolish(f);
    if (checked) {
        // A provisional text, replaced by the next mode report. It is written before the requests
        // so that it cannot overwrite a report that arrives while they run.
        ui.lblShimPsuState->setText(QStringLiteral("Latching"));
        // The shim goes out before the mode, so the latch request finds the new selection in
        // place.
        request(VNModel::SPSU_SEL_SHIM, double(m_shimId));
        request(VNModel::SPSU_REQ_MODE, double(VNModel::LATCH));
    } else {
        ui.lblShimPsuState->setText(QStringLiteral("Unlatching"));
        request(VNModel::SPSU_REQ_MODE, double(VNModel::IDLE));
    }
    for (QFrame* f : {ui.frmTargetCurrent, ui.frmTargetRate}) {
        f->setProperty("hasOrangeBorder", checked);
        f->style()->polish(f);
    }
}

void VNShimScreen::onBtnToSetToggled(bool checked)
{
    // Locked against a second tap until a model change enables the button again.
    ui.btnToSet->setEnabled(false);
    if (checked) {
        // The setpoint is written before the mode that starts the ramp; in the other order the
        // ramp could start towards the old target.
        request(QStringLiteral("SetPoint"), m_targetCurrent->value());
        request(QStringLiteral("Mode"), 2);
    } else {
        request(QStringLiteral("Mode"), 0);
    }
}

void VNShimScreen::onBtnToZeroToggled(bool checked)
{
    ui.btnToZero->setEnabled(false);
    // Needs no setpoint, as mode 1 is the run to zero. Releasing the button writes 0, the same as
    // releasing To Set.
    request(QStringLiteral("Mode"), checked ? 1 : 0);
}

void VNShimScreen::onSetpointValueChanged(double newVal)
{
    // Editing the field only logs here; onBtnToSetToggled reads the value when the button is
    // tapped.
    VN_DEBUG(DBG_GENERIC, "Would like new setpoint value of %f", newVal);
}

void VNShimScreen::onRateValueChanged(double newVal)
{
    VN_DEBUG(DBG_GENERIC, "Would like new rate value of %f", newVal);
}

void VNShimScreen::enableScreen(bool enable, bool remoteChecked)
{
    Q_UNUSED(remoteChecked);
    // The screen is blocked by laying the cover over it, not by disabling widgets, so the enabled
    // states set by the mode handlers are still right when the cover goes away.
    m_remoteCover->setVisible(!enable);
    m_remoteCover->raise();
}

} // namespace VNGui
