/*
 * Builds the shim supply's home screen and keeps it in step with the model: a summary frame,
 * twelve shim buttons, one main magnet button, and buttons that request ramp, cycle, clear and
 * dump sequences. Taps set m_selected, which decides the group a sequence works on and the source
 * of the summary readings. Requests go out as signal values, while the button states follow the
 * mode changes the shim group reports, so m_mode gates most handlers. setupGroups must run before
 * the screen can request anything, and within it the mode has to be taken over before the active
 * shim and the requested mode.
 */
#include "VNShimPsuHomeScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNCommParser.h"
#include "VNConfirmDialog.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNMagnetHomeScreen.h"
#include "VNSettingsScreen.h"
#include "VNShimPsuGroup.h"
#include "VNSignalReadingWidget.h"
#include "VNSwitchController.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include <cmath>

namespace VNGui {

namespace {

const char* const DUMP_TITLE = "You are about to dump all shim coil currents to zero.";
const char* const DUMP_QUESTION =
    "WARNING: This might quench some shims and/or the main magnet!\n\nAre you sure you want to proceed?";
// The reading labels are this wide: the summary frame's smallest width less
// its border.
constexpr int SUMMARY_WIDTH = 134;
constexpr int READING_HEIGHT = 25;

QPushButton* makeButton(QWidget* parent, const char* name, int points, bool checkable)
{
    // The button never takes keyboard focus, so a tap on it leaves the focus where it was. The
    // point size is set on a copy of the button's own font, which keeps the family and the other
    // attributes.
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    QFont f = b->font();
    f.setPointSize(points);
    b->setFont(f);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QPushButton* makeBarButton(QWidget* parent, const char* name, const QRect& geometry, int points, bool checkable)
{
    QPushButton* b = makeButton(parent, name, points, checkable);
    b->setGeometry(geometry);
    return b;
}

bool isIdle(unsigned mode)
{
    // Standby and idle both count as "no sequence running". Only then do the user's taps decide
    // what the summary frame shows; otherwise it follows the active shim.
    return mode == VNModel::STBY || mode == VNModel::IDLE;
}

// The mode a sequence button starts and the word on it.
struct SequenceButton {
    QPushButton* button;
    const char* word;
};

} // namespace

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNShimPsuHomeScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNShimPsuHomeScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    gridLayoutWidget = new QWidget(screen);
    gridLayoutWidget->setObjectName(QStringLiteral("gridLayoutWidget"));
    // The grid takes the upper 211 pixels and the button bar starts at y = 220. Shim columns are
    // 3, 5 and 7, with adjustable gaps in 4, 6 and 8; column 9 holds the main magnet button with
    // Ramp, Cycle and Clear below it.
    gridLayoutWidget->setGeometry(0, 0, 480, 211);
    grdShimCtrls = new QGridLayout(gridLayoutWidget);
    grdShimCtrls->setObjectName(QStringLiteral("grdShimCtrls"));
    grdShimCtrls->setSpacing(0);
    grdShimCtrls->setContentsMargins(0, 0, 0, 0);

    frmShimPsu = new QFrame(gridLayoutWidget);
    frmShimPsu->setObjectName(QStringLiteral("frmShimPsu"));
    frmShimPsu->setFrameShape(QFrame::StyledPanel);
    frmShimPsu->setFrameShadow(QFrame::Plain);
    frmShimPsu->setMinimumSize(136, 205);
    frmShimPsu->setMaximumSize(231, 205);
    frmShimPsu->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    grdShimCtrls->addWidget(frmShimPsu, 1, 1, 7, 1);
    grdShimCtrls->setColumnStretch(1, 1);
    grdShimPsu = new QGridLayout(frmShimPsu);
    grdShimPsu->setObjectName(QStringLiteral("grdShimPsu"));
    grdShimPsu->setSpacing(0);
    grdShimPsu->setContentsMargins(0, 0, 0, 0);
    // Odd rows 1 to 7 take the four readings in column 1. The even rows around them expand, so
    // spare height is spread above, between and below the readings instead of stretching them.
    for (int row = 0; row <= 8; ++row)
        grdShimPsu->addItem(new QSpacerItem(0, 1, QSizePolicy::Minimum,
                                            row % 2 == 0 ? QSizePolicy::MinimumExpanding : QSizePolicy::Fixed),
                            row, 0);

    btnRamp = makeButton(gridLayoutWidget, "btnRamp", 12, true);
    btnCycle = makeButton(gridLayoutWidget, "btnCycle", 12, true);
    btnClear = makeButton(gridLayoutWidget, "btnClear", 12, true);
    int row = 3;
    for (QPushButton* b : {btnRamp, btnCycle, btnClear}) {
        b->setAutoExclusive(false);
        b->setMinimumSize(80, 48);
        b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        grdShimCtrls->addWidget(b, row, 9);
        row += 2;
    }
    // Column 9: the gaps above and between its buttons.
    grdShimCtrls->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), 0, 9);
    for (int r : {2, 4, 6})
        grdShimCtrls->addItem(new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed), r, 9);
    // Row 7: the margins and the gaps between the columns.
    const struct {
        int column;
        int width;
    } gaps[] = {{0, 5}, {2, 6}, {10, 6}};
    for (const auto& g : gaps)
        grdShimCtrls->addItem(new QSpacerItem(g.width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 7, g.column);
    // Gaps for columns 4, 6 and 8, each to the right of a shim column. The pointers are kept
    // because adjustShimSpacers changes the widths whenever shims appear or disappear.
    for (int i = 0; i < 3; ++i) {
        columnSpacers[i] = new QSpacerItem(2, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        grdShimCtrls->addItem(columnSpacers[i], 7, 4 + 2 * i);
    }

    // The bar leaves 6 pixels between buttons and 5 at the edges: 5 + 40 + 6 = 51 for Plot, 51 +
    // 90 + 6 = 147 for Config, and so on to Next, which ends at 435 + 40 = 475 of 480.
    btnPrev = makeBarButton(screen, "btnPrev", QRect(5, 220, 40, 50), 12, true);
    btnPlot = makeBarButton(screen, "btnPlot", QRect(51, 220, 90, 50), 12, false);
    btnConfig = makeBarButton(screen, "btnConfig", QRect(147, 220, 90, 50), 12, false);
    btnSettings = makeBarButton(screen, "btnSettings", QRect(243, 220, 90, 50), 12, false);
    btnDump = makeBarButton(screen, "btnDump", QRect(339, 220, 90, 50), 12, true);
    btnNext = makeBarButton(screen, "btnNext", QRect(435, 220, 40, 50), 20, false);
    retranslateUi(screen);
}

void Ui_VNShimPsuHomeScreen::retranslateUi(QWidget* screen)
{
    screen->setWindowTitle(QCoreApplication::translate("VNShimPsuHomeScreen", "Form"));
    const char* context = "VNShimPsuHomeScreen";
    // These are starting texts only. updateActionButtons and onShimPsuModeChanged later replace
    // the words on the sequence and Dump buttons, and refreshDataModel and enableScreen replace
    // the "R".
    btnRamp->setText(QCoreApplication::translate(context, "Ramp All"));
    btnCycle->setText(QCoreApplication::translate(context, "Cycle All"));
    btnClear->setText(QCoreApplication::translate(context, "Clear All"));
    btnPrev->setText(QCoreApplication::translate(context, "R"));
    btnPlot->setText(QCoreApplication::translate(context, "Plot"));
    btnConfig->setText(QCoreApplication::translate(context, "Config"));
    btnSettings->setText(QCoreApplication::translate(context, "Settings"));
    btnDump->setText(QCoreApplication::translate(context, "Dump"));
    btnNext->setText(QCoreApplication::translate(context, ">"));
}

// ---- Screen --------------------------------------------------------------------------------

VNShimPsuHomeScreen::VNShimPsuHomeScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, SHIM_PSU_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    // The form comes first because the readings below are created as children of its summary frame
    // and placed in its grids.
    ui.setupUi(this);
    // The home screen never returns home by itself.
    disconnect(m_inactivityTimer, nullptr, this, nullptr);
    struct Place {
        VNSignalReadingWidget** reading;
        const char* name;
        LayoutMode_t mode;
        int row;
    };
    // Each entry names the member to fill, the object name, the layout and the row. Stacked
    // readings get a label over the full 134 pixels; the side-by-side state reading gets half of
    // that, 67.
    for (const Place& p : {Place{&m_current, "ShimPsuCurrent", LAYOUT_STACKED, 1},
                           Place{&m_persistent, "ShimPsuMagCurr", LAYOUT_STACKED, 3},
                           Place{&m_voltage, "ShimPsuVoltage", LAYOUT_STACKED, 5},
                           Place{&m_state, "ShimPsuState", LAYOUT_SIDE_BY_SIDE, 7}}) {
        auto* r = new VNSignalReadingWidget(ui.frmShimPsu, p.mode);
        r->setObjectName(QLatin1String(p.name));
        r->setLabelSize(p.mode == LAYOUT_STACKED ? SUMMARY_WIDTH : SUMMARY_WIDTH / 2, READING_HEIGHT);
        // Readings of boards not polled yet show "---", never the 0 the
        // model holds until then.
        r->setSampleCheck([this] {
            // Evaluated whenever the reading asks, not when the check is installed, so it follows
            // the current selection: the main magnet's group for its button, the shim supply's
            // group for anything else. Without a group the check passes.
            VNModel::VNMagnetGroup* g = m_selected == SHIM_WIDGET_MAIN_MAGNET
                                            ? m_magnetGroup.data()
                                            : static_cast<VNModel::VNMagnetGroup*>(m_shimGroup.data());
            return !g || magnetGroupPolled(g);
        });
        ui.grdShimPsu->addWidget(r, p.row, 1);
        *p.reading = r;
    }
    m_state->setDecimals(0);
    for (int id = 1; id <= SHIM_WIDGET_MAIN_MAGNET; ++id) {
        // Created without a parent; adding the widget to the grid gives it to gridLayoutWidget,
        // which then deletes it.
        auto* w = new VNShimWidget(nullptr, id);
        m_shimWidgets.insert(id, w);
        if (id == SHIM_WIDGET_MAIN_MAGNET)
            ui.grdShimCtrls->addWidget(w, 1, 9);
        else
            ui.grdShimCtrls->addWidget(w, 1 + 2 * ((id - 1) % 4), 3 + 2 * ((id - 1) / 4));
        // The screen owns these records and frees them in its destructor. One exists for every
        // button, the main magnet included, from here on, so later code changes their contents and
        // can use them for 1 to 12 without a null check.
        auto* record = new VNModel::VNShimConfig(VNModel::VNShimId(id));
        record->group = VNModel::VNShimGroupId(id);
        m_configs.insert(id, record);
        connect(w, &VNShimWidget::ShimWidgetClicked, this, &VNShimPsuHomeScreen::onShimWidgetClicked);
    }
    adjustShimSpacers();
    // Widgets added later are stacked above their older siblings, so the cover has to be raised
    // again once the form is complete, or the new buttons would lie over it.
    m_remoteCover->raise();

    connect(ui.btnPlot, &QPushButton::released, this, &VNShimPsuHomeScreen::onBtnPlotScreenClicked);
    connect(ui.btnConfig, &QPushButton::released, this, &VNShimPsuHomeScreen::onBtnConfigScreenClicked);
    connect(ui.btnSettings, &QPushButton::released, this, &VNShimPsuHomeScreen::onBtnSettingsScreenClicked);
    connect(ui.btnPrev, &QPushButton::released, this, &VNShimPsuHomeScreen::onBtnPrevClicked);
    connect(ui.btnNext, &QPushButton::released, this, &VNShimPsuHomeScreen::onBtnNextClicked);
    // The checkable sequence buttons use clicked, which passes the new check state and is not
    // emitted by setChecked. The mode handlers can therefore check and uncheck these buttons
    // without sending a request back to the supply.
    connect(ui.btnDump, &QPushButton::clicked, this, &VNShimPsuHomeScreen::onBtnDumpClicked);
    connect(ui.btnRamp, &QPushButton::clicked, this, &VNShimPsuHomeScreen::onBtnRampClicked);
    connect(ui.btnCycle, &QPushButton::clicked, this, &VNShimPsuHomeScreen::onBtnCycleClicked);
    connect(ui.btnClear, &QPushButton::clicked, this, &VNShimPsuHomeScreen::onBtnClearClicked);
    connect(m_current, &VNSignalReadingWidget::signalWidgetClicked, this, &VNShimPsuHomeScreen::onCurrentClicked);
    if (VNModel::VNAlarmManager* alarms = getAlarmsManager())
        connect(alarms, &VNModel::VNAlarmManager::onAlarm, this, &VNShimPsuHomeScreen::onAlarm);
    installEventFilter(this);
    m_current->installEventFilter(this);
    // Runs after everything has been created, since findChildren only reaches widgets that exist
    // at this moment.
    for (QWidget* w : findChildren<QWidget*>())
        w->setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
    setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
}

VNShimPsuHomeScreen::~VNShimPsuHomeScreen()
{
    qDeleteAll(m_configs);
}

unsigned VNShimPsuHomeScreen::groupOf(int id) const
{
    // Gives 0 for an id without a record, such as the 0 that m_selected holds when nothing is
    // selected. Callers read 0 as "in no group".
    const VNModel::VNShimConfig* c = m_configs.value(id, nullptr);
    return c ? unsigned(c->group) : 0u;
}

VNModel::VNSwitchController* VNShimPsuHomeScreen::controllerOf(int id) const
{
    // May be null even for a shim that is shown, because a record can have a group but no
    // controller. Callers have to check.
    const VNModel::VNShimConfig* c = m_configs.value(id, nullptr);
    return c ? c->controller : nullptr;
}

// ---- Binding -------------------------------------------------------------------------------

void VNShimPsuHomeScreen::setupGroups()
{
    // Binds the screen to the unit's two magnet channels: the main magnet on the Z axis and the
    // shim supply on the S axis. Either may be absent. A group that exists but is not valid is
    // stored as null, so later code need only test the pointer.
    VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
    VNShimWidget* main = m_shimWidgets.value(SHIM_WIDGET_MAIN_MAGNET);
    m_magnetGroup = u ? u->getMagnetChannel(VNModel::AXIS_Z) : nullptr;
    if (m_magnetGroup && m_magnetGroup->isValid()) {
        main->connectValueSender(m_magnetGroup->signal(QStringLiteral("Magnet Current")));
        main->connectNickNameSender(m_magnetGroup.data());
        main->connectHeaterStateSender(m_magnetGroup.data());
        main->setEnabled(true);
        // Goes through the tap handler so that selection, marking and summary frame are set
        // together.
        onShimWidgetClicked(SHIM_WIDGET_MAIN_MAGNET);
    } else {
        m_magnetGroup = nullptr;
        main->disconnectAllSenders();
        main->setEnabled(false);
        disconnectSummaryFrame();
    }

    m_shimGroup = u ? qobject_cast<VNModel::VNShimPsuGroup*>(u->getMagnetChannel(VNModel::AXIS_S)) : nullptr;
    if (!m_shimGroup || !m_shimGroup->isValid()) {
        m_shimGroup = nullptr;
        // Without a shim supply no sequence or dump can be requested, so their buttons are
        // disabled and no connections are made. The main magnet part set up above keeps working.
        for (QPushButton* b : {ui.btnRamp, ui.btnCycle, ui.btnClear, ui.btnDump})
            b->setEnabled(false);
        return;
    }
    VNModel::VNShimPsuGroup* g = m_shimGroup.data();
    // Order matters: the records get their controllers first, then the widgets are wired from the
    // records, and only then can shim 1 stand in as the selection when there is no main magnet.
    generateDefaultShimConfigs();
    configureShimWidgets();
    if (!m_magnetGroup && groupOf(1) != 0)
        onShimWidgetClicked(1);
    // The unique connections keep a repeated setupGroups on the same group from running the
    // handlers twice per signal.
    connect(g, &VNModel::VNShimPsuGroup::ShimConfigChanged, this, &VNShimPsuHomeScreen::onShimConfigChanged,
            Qt::UniqueConnection);
    connect(this, &VNShimPsuHomeScreen::RebuildShimConfig, g, &VNModel::VNShimPsuGroup::onRebuildShimConfig,
            Qt::UniqueConnection);
    // Turns a signal's value into an unsigned code. A missing signal, a negative number, NaN or
    // infinity all give 0, since converting such a double to unsigned would be undefined; 2.0
    // gives 2.
    auto value = [g](const QString& name) {
        VNModel::VNAbstractSignal* s = g->getSignalByName(name);
        const double v = s ? s->getValue() : 0.0;
        return std::isfinite(v) && v > 0 ? unsigned(v) : 0u;
    };
    // A connection delivers only later changes, so each present value is first passed to its
    // handler by hand. The mode has to lead: the handlers for the active shim and the requested
    // mode both decide by m_mode.
    onShimPsuModeChanged(VNModel::VNShimPsuMode(value(VNModel::SPSU_ACT_MODE)));
    connect(g, &VNModel::VNShimPsuGroup::ShimPsuModeChanged, this, &VNShimPsuHomeScreen::onShimPsuModeChanged,
            Qt::UniqueConnection);
    onShimPsuActiveShimChanged(VNModel::VNShimId(value(VNModel::SPSU_ACT_SHIM)));
    connect(g, &VNModel::VNShimPsuGroup::ShimPsuActiveShimChanged, this,
            &VNShimPsuHomeScreen::onShimPsuActiveShimChanged, Qt::UniqueConnection);
    onShimPsuRequestedModeChanged(VNModel::VNShimPsuMode(value(VNModel::SPSU_REQ_MODE)));
    connect(g, &VNModel::VNShimPsuGroup::ShimPsuRequestedModeChanged, this,
            &VNShimPsuHomeScreen::onShimPsuRequestedModeChanged, Qt::UniqueConnection);
    // Emitted last, when onShimConfigChanged is already connected and can receive a configuration
    // sent in answer.
    emit RebuildShimConfig();
}

void VNShimPsuHomeScreen::generateDefaultShimConfigs()
{
    // Pairs switch controllers with shims by their position in the device list and gives each shim
    // a group of its own. With 8 controllers, records 1 to 8 get shims and groups 1 to 8, while 9
    // to 12 are marked unused, which hides their buttons.
    VNModel::VNAbstractUnit* u = m_selector ? m_selector->getUnit() : nullptr;
    const QList<QPointer<VNModel::VNAbstractDevice>> devices =
        u ? VNModel::VNAbstractDevice::getDeviceList(u, &SWITCH_CONTROLLER_FLAG)
          : QList<QPointer<VNModel::VNAbstractDevice>>();
    for (int k = 1; k <= 12; ++k) {
        VNModel::VNShimConfig* c = m_configs.value(k);
        if (k <= devices.size()) {
            c->shimId = VNModel::VNShimId(k);
            c->group = VNModel::VNShimGroupId(k);
            // A listed device that is not a switch controller gives null here; its button is then
            // shown but disabled.
            c->controller = qobject_cast<VNModel::VNSwitchController*>(devices.at(k - 1).data());
        } else {
            c->shimId = VNModel::SHIM_NONE;
            c->group = VNModel::GROUP_NONE;
            c->sequenceNumber = k;
            c->controller = nullptr;
        }
    }
}

void VNShimPsuHomeScreen::onShimConfigChanged(const QMap<int, VNModel::VNShimConfig*>* config)
{
    // Takes over the group's configuration by copying fields into the screen's own records, never
    // keeping the sender's record pointers. A null configuration is logged and leaves the records
    // as they were.
    if (!config) {
        qWarning("[%s:%s] Ignored invalid shim configuration object", "gui/shims/VNShimPsuHomeScreen",
                 "onShimConfigChanged");
    } else {
        const QMap<int, VNModel::VNShimConfig*> copy = *config;
        // Entries are packed into the slots in key order, and null entries use up no slot: keys 2,
        // 5 and 9 fill records 1, 2 and 3. A slot number can therefore differ from the shimId in
        // it, which is why onShimPsuActiveShimChanged searches by shimId.
        int k = 1;
        for (auto it = copy.cbegin(); it != copy.cend() && k <= 12; ++it) {
            const VNModel::VNShimConfig* from = it.value();
            if (!from)
                continue;
            VNModel::VNShimConfig* c = m_configs.value(k++);
            c->shimId = from->shimId;
            c->group = from->group;
            c->controller = from->controller;
        }
        // Slots beyond the supplied entries are cleared, so shims from an earlier, longer
        // configuration do not linger on the screen.
        for (; k <= 12; ++k) {
            VNModel::VNShimConfig* c = m_configs.value(k);
            c->shimId = VNModel::SHIM_NONE;
            c->group = VNModel::GROUP_NONE;
            c->sequenceNumber = k;
            c->controller = nullptr;
        }
    }
    configureShimWidgets();
    if (m_selected >= 1 && m_selected <= 12 && groupOf(m_selected) == 0) {
        // The selected shim has left the groups: the main magnet stands in.
        m_selected = m_magnetGroup ? int(SHIM_WIDGET_MAIN_MAGNET) : 0;
        // While a sequence runs the summary frame belongs to the active shim and is left alone.
        if (isIdle(m_mode)) {
            if (m_selected == SHIM_WIDGET_MAIN_MAGNET)
                connectSummaryFrameToGroupZ();
            else
                disconnectSummaryFrame();
        }
    }
    // With no usable selection the mark falls on the main magnet's button, but m_selected may
    // still be 0. updateActionButtons goes by m_selected, so the sequence buttons stay disabled in
    // that case.
    markShimWidgetAsSelected(m_selected != 0 && groupOf(m_selected) != 0 ? m_selected
                                                                           : int(SHIM_WIDGET_MAIN_MAGNET));
}

void VNShimPsuHomeScreen::configureShimWidgets()
{
    // Brings the twelve shim buttons in line with their records. A shim in a group is shown, and
    // enabled only if it has a controller to supply nickname, current and heater state; a shim
    // without a group is hidden.
    for (int k = 1; k <= 12; ++k) {
        VNShimWidget* w = m_shimWidgets.value(k);
        VNModel::VNShimConfig* c = m_configs.value(k);
        if (c->group != VNModel::GROUP_NONE) {
            w->show();
            if (VNModel::VNSwitchController* controller = c->controller) {
                w->setEnabled(true);
                w->connectNickNameSender(controller);
                w->connectValueSender(controller->getSignalByName(QStringLiteral("Magnet Current")));
                w->connectSwHtrStateSender(controller);
            } else {
                w->setEnabled(false);
            }
        } else {
            w->hide();
            if (c->controller) {
                w->setEnabled(false);
                w->disconnectAllSenders();
            }
        }
    }
    // Has to follow the loop, because the spacer widths depend on which buttons it has just shown
    // or hidden.
    adjustShimSpacers();
}

void VNShimPsuHomeScreen::adjustShimSpacers()
{
    // A column counts when one of its buttons is shown (or would be, were
    // the screen in front): the widths do not depend on which screen is up.
    bool occupied[3] = {false, false, false};
    // Four consecutive shims share a column: shims 1 to 4 give index 0, 5 to 8 index 1, and 9 to
    // 12 index 2.
    for (int k = 1; k <= 12; ++k)
        if (!m_shimWidgets.value(k)->isHidden())
            occupied[(k - 1) / 4] = true;
    const int n = int(occupied[0]) + int(occupied[1]) + int(occupied[2]);
    // Indexed by the number of occupied columns: one column gets a gap of 6, two get 4 each, three
    // get 2 each. An empty column's gap shrinks to 0.
    static const int widths[4] = {0, 6, 4, 2};
    for (int i = 0; i < 3; ++i) {
        ui.columnSpacers[i]->changeSize(occupied[i] ? widths[n] : 0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        ui.columnSpacers[i]->invalidate();
    }
    // A spacer resized after it was added to a layout takes effect only once the layout is
    // invalidated.
    ui.grdShimCtrls->invalidate();
}

// ---- Selection -----------------------------------------------------------------------------

void VNShimPsuHomeScreen::onShimWidgetClicked(int id)
{
    // The first tap selects, a second tap on the same button opens its screen. The tap is
    // remembered even while a sequence runs and the selection is locked, so details can still be
    // opened then: during a ramp of shim 2, two taps on shim 5 show shim 5 and leave 2 selected.
    const bool repeat = id == m_lastTapped;
    m_lastTapped = id;
    if (isIdle(m_mode) || m_mode == VNModel::NO_REQUEST) {
        m_selected = id;
        markShimWidgetAsSelected(id);
    }
    if (repeat) {
        if (!m_selector)
            return;
        // The main magnet's button leads to the magnet home whatever the
        // selection; a shim's to its details.
        if (id == SHIM_WIDGET_MAIN_MAGNET)
            m_selector->displayScreen(MAGNET_SCREEN_NAME);
        else if (VNModel::VNSwitchController* c = controllerOf(id))
            m_selector->displayShimScreen(c);
        return;
    }
    if (m_selected >= 1 && m_selected <= 12) {
        if (isIdle(m_mode))
            connectSummaryFrameToGroupS();
    } else if (m_selected == SHIM_WIDGET_MAIN_MAGNET) {
        if (isIdle(m_mode))
            connectSummaryFrameToGroupZ();
    } else {
        disconnectSummaryFrame();
    }
}

void VNShimPsuHomeScreen::markShimWidgetAsSelected(int id)
{
    // Marks one button as selected and highlights the buttons a sequence started now would
    // concern. If shims 3 and 7 share a group, marking 3 highlights both and m_highlighted becomes
    // 2; GROUP_ALL highlights the others whatever their group. The main magnet's button is not
    // highlighted for being selected itself.
    const unsigned g = groupOf(id);
    m_highlighted = 0;
    for (int k = 1; k <= SHIM_WIDGET_MAIN_MAGNET; ++k) {
        VNShimWidget* w = m_shimWidgets.value(k);
        w->markSelected(k == id);
        bool highlight;
        if (k == id)
            highlight = id != SHIM_WIDGET_MAIN_MAGNET;
        else
            highlight = g != 0 && (groupOf(k) == g || g == VNModel::GROUP_ALL);
        w->markHighlighted(highlight);
        if (highlight)
            ++m_highlighted;
    }
    // During a sequence the words on the buttons belong to onShimPsuModeChanged ("Stop\nRamp") and
    // must not be overwritten here.
    if (isIdle(m_mode) || m_mode == VNModel::NO_REQUEST)
        updateActionButtons();
}

void VNShimPsuHomeScreen::updateActionButtons()
{
    // The second line of the button text tells the scope: one highlighted shim gives "Ramp\nShim",
    // several give "Ramp\nGroup", or "Ramp\nAll" with the main magnet selected. A checked button
    // keeps its text.
    QString suffix;
    if (m_highlighted == 1)
        suffix = QStringLiteral("\nShim");
    else if (m_highlighted > 1 && m_selected != 0)
        suffix = m_selected == SHIM_WIDGET_MAIN_MAGNET ? QStringLiteral("\nAll") : QStringLiteral("\nGroup");
    if (m_selected == 0)
        suffix.clear();
    const SequenceButton buttons[] = {{ui.btnRamp, "Ramp"}, {ui.btnCycle, "Cycle"}, {ui.btnClear, "Clear"}};
    for (const SequenceButton& b : buttons) {
        if (!b.button->isChecked())
            b.button->setText(QLatin1String(b.word) + suffix);
        // Without a selection there is no group to work through.
        if (m_selected == 0 || !m_shimGroup)
            b.button->setEnabled(false);
    }
    if (ui.btnDump->isEnabled())
        ui.btnDump->setText(QStringLiteral("Dump"));
}

// ---- Summary frame -------------------------------------------------------------------------

void VNShimPsuHomeScreen::connectSummaryFrameToGroupZ()
{
    // Shows the main magnet. All four readings come from its group; if that is gone or invalid,
    // the frame falls back to the error state.
    VNModel::VNMagnetGroup* z = m_magnetGroup.data();
    if (!z || !z->isValid()) {
        disconnectSummaryFrame();
        return;
    }
    m_current->setSignal(z->signal(QStringLiteral("Current")));
    m_persistent->setSignal(z->signal(QStringLiteral("Magnet Current")));
    m_persistent->setTitle(QStringLiteral("Magnet"), QStringLiteral("A"));
    m_voltage->setSignal(z->signal(QStringLiteral("Voltage")));
    m_state->setSignal(z->signal(QStringLiteral("Mode")));
}

void VNShimPsuHomeScreen::connectSummaryFrameToGroupS()
{
    // Shows the selected shim, so m_selected must be set to 1 to 12 before the call. Current,
    // voltage and mode are the shim supply's, shared by all shims; only the persistent current and
    // its title come from the selected shim's controller.
    VNModel::VNShimPsuGroup* s = m_shimGroup.data();
    if (!s || !s->isValid()) {
        disconnectSummaryFrame();
        return;
    }
    m_current->setSignal(s->signal(QStringLiteral("Current")));
    VNModel::VNSwitchController* c = controllerOf(m_selected);
    m_persistent->setSignal(c ? c->getSignalByName(QStringLiteral("Magnet Current")) : nullptr);
    const QString nick = c ? c->getNickname(false) : QString();
    m_persistent->setTitle(nick, QStringLiteral("A"));
    m_voltage->setSignal(s->signal(QStringLiteral("Voltage")));
    m_state->setSignal(s->signal(QStringLiteral("Mode")));
}

void VNShimPsuHomeScreen::disconnectSummaryFrame()
{
    m_current->setSignal(nullptr);
    m_persistent->setSignal(nullptr);
    m_persistent->setTitle(QStringLiteral("Error"), QStringLiteral("!"));
    m_voltage->setSignal(nullptr);
    m_state->setSignal(nullptr);
}

// ---- Sequences -----------------------------------------------------------------------------

void VNShimPsuHomeScreen::request(const QString& name, double value)
{
    // Without a shim group, or without a signal of that name, the request is dropped silently.
    if (!m_shimGroup)
        return;
    if (VNModel::VNAbstractSignal* s = m_shimGroup->getSignalByName(name))
        s->setValue(value, 0);
}

void VNShimPsuHomeScreen::startSequence(QPushButton* button, bool checked, VNModel::VNShimPsuMode mode)
{
    // Disabled at once so that a second tap cannot send another request before the supply reacts.
    // onShimPsuModeChanged enables the button again when the new mode arrives.
    button->setEnabled(false);
    if (checked) {
        if (m_selected == 0) {
            // Nothing to work through: nothing is asked.
            button->setChecked(false);
            return;
        }
        // The group is written before the mode, so it is already in place when the mode asks for
        // the sequence. With shim 4 in group 2 selected, Ramp writes 2 and then RAMP.
        request(VNModel::SPSU_REQ_GRP, double(groupOf(m_selected)));
        request(VNModel::SPSU_REQ_MODE, double(mode));
    } else {
        // The click has unchecked a running sequence's button, which means stop: idle is
        // requested, and no group is needed.
        request(VNModel::SPSU_REQ_MODE, double(VNModel::IDLE));
    }
}

void VNShimPsuHomeScreen::onBtnRampClicked(bool checked)
{
    startSequence(ui.btnRamp, checked, VNModel::RAMP);
}

void VNShimPsuHomeScreen::onBtnCycleClicked(bool checked)
{
    startSequence(ui.btnCycle, checked, VNModel::CYCL);
}

void VNShimPsuHomeScreen::onBtnClearClicked(bool checked)
{
    startSequence(ui.btnClear, checked, VNModel::CLEAR);
}

void VNShimPsuHomeScreen::onBtnDumpClicked(bool checked)
{
    // A dump concerns all shims, so it ignores the selection and asks for GROUP_ALL. The click has
    // already checked the button; a refused confirmation has to uncheck it again. Stopping a dump
    // needs no confirmation.
    if (checked) {
        if (!VNConfirmDialog::displayConfirmMessage(this, QLatin1String(DUMP_TITLE), QLatin1String(DUMP_QUESTION))) {
            ui.btnDump->setChecked(false);
            return;
        }
        ui.btnDump->setEnabled(false);
        request(VNModel::SPSU_REQ_GRP, double(VNModel::GROUP_ALL));
        request(VNModel::SPSU_REQ_MODE, double(VNModel::DUMP));
        return;
    }
    ui.btnDump->setEnabled(false);
    request(VNModel::SPSU_REQ_MODE, double(VNModel::IDLE));
}

void VNShimPsuHomeScreen::onShimPsuModeChanged(VNModel::VNShimPsuMode mode)
{
    // Stored before the range check, so the other handlers see the new mode even when it lies
    // beyond AUTO_DUMP2 and the buttons are left untouched.
    m_mode = unsigned(mode);
    if (m_mode > VNModel::AUTO_DUMP2)
        return;
    // The defaults leave things alone: checked = -1 keeps the check state and a null text keeps
    // the words.
    auto set = [](QPushButton* b, bool enabled, int checked = -1, const char* text = nullptr) {
        b->setEnabled(enabled);
        if (checked >= 0)
            b->setChecked(checked != 0);
        if (text)
            b->setText(QLatin1String(text));
    };
    QPushButton* sequence[3] = {ui.btnRamp, ui.btnCycle, ui.btnClear};
    switch (m_mode) {
    case VNModel::STBY:
    case VNModel::IDLE:
        for (QPushButton* b : sequence)
            set(b, true, 0);
        set(ui.btnDump, true, 0);
        // Comes after the buttons are unchecked and enabled: updateActionButtons skips the text of
        // checked buttons, which would leave "Stop\nRamp" standing, and it disables them again
        // when nothing is selected.
        updateActionButtons();
        break;
    case VNModel::ACTV:
    case VNModel::LATCH:
        for (QPushButton* b : sequence)
            set(b, false);
        break;
    // Only the running sequence's button stays enabled, and it is checked, so the next click
    // unchecks it and startSequence requests idle. Cycle and Clear work the same way. Dump is not
    // touched in these modes.
    case VNModel::RAMP:
        set(ui.btnRamp, true, 1, "Stop\nRamp");
        set(ui.btnCycle, false);
        set(ui.btnClear, false);
        break;
    case VNModel::CYCL:
        set(ui.btnRamp, false);
        set(ui.btnCycle, true, 1, "Stop\nCycle");
        set(ui.btnClear, false);
        break;
    case VNModel::CLEAR:
        set(ui.btnRamp, false);
        set(ui.btnCycle, false);
        set(ui.btnClear, true, 1, "Stop\nClear");
        break;
    case VNModel::DUMP:
        for (QPushButton* b : sequence)
            set(b, false);
        set(ui.btnDump, false, 1, "User\nDump");
        break;
    // Unlike DUMP, this stage leaves the button enabled, so the user can stop it.
    case VNModel::DUMP2:
        for (QPushButton* b : sequence)
            set(b, false);
        set(ui.btnDump, true, 1, "Stop\nDump");
        break;
    default:  // the automatic dump
        for (QPushButton* b : sequence)
            set(b, false);
        set(ui.btnDump, false, 1, "Auto\nDump");
        break;
    }
}

void VNShimPsuHomeScreen::onShimPsuRequestedModeChanged(VNModel::VNShimPsuMode mode)
{
    // Shows that a stop has been requested but not yet reached. m_mode is still the running mode,
    // so it picks the button; "Stopping\nRamp" stays, disabled, until onShimPsuModeChanged reports
    // the next mode. Modes without a stop button fall through to the return.
    if (!isIdle(unsigned(mode)))
        return;
    QPushButton* b = nullptr;
    const char* text = nullptr;
    switch (m_mode) {
    case VNModel::RAMP:
        b = ui.btnRamp, text = "Stopping\nRamp";
        break;
    case VNModel::CYCL:
        b = ui.btnCycle, text = "Stopping\nCycle";
        break;
    case VNModel::CLEAR:
        b = ui.btnClear, text = "Stopping\nClear";
        break;
    case VNModel::DUMP2:
        b = ui.btnDump, text = "Stopping\nDump";
        break;
    default:
        return;
    }
    b->setText(QLatin1String(text));
    b->setEnabled(false);
}

void VNShimPsuHomeScreen::onShimPsuActiveShimChanged(VNModel::VNShimId id)
{
    // Lets the selection follow the shim being worked on. When idle, or when no shim is active,
    // the user's own selection stays. SHIM_MANY is shown as the main magnet's button.
    m_activeShim = unsigned(id);
    if (isIdle(m_mode) || id == VNModel::SHIM_NONE)
        return;
    if (id == VNModel::SHIM_MANY) {
        m_selected = SHIM_WIDGET_MAIN_MAGNET;
    } else {
        for (int k = 1; k <= 12; ++k) {
            const VNModel::VNShimConfig* c = m_configs.value(k);
            // Matches by shimId rather than by slot, since the two can differ after a
            // configuration change. If no slot matches, the previous selection is kept.
            if (c->group != VNModel::GROUP_NONE && c->shimId == id) {
                m_selected = k;
                break;
            }
        }
    }
    markShimWidgetAsSelected(m_selected);
    if (m_selected >= 1 && m_selected <= 12)
        connectSummaryFrameToGroupS();
    else if (m_selected == SHIM_WIDGET_MAIN_MAGNET)
        connectSummaryFrameToGroupZ();
    else
        disconnectSummaryFrame();
}

// ---- Navigation ----------------------------------------------------------------------------

void VNShimPsuHomeScreen::onBtnPlotScreenClicked()
{
    if (m_selector)
        m_selector->displayPlotScreen();
}

void VNShimPsuHomeScreen::onBtnConfigScreenClicked()
{
    if (m_selector)
        m_selector->displaySlaveConfigScreen();
}

void VNShimPsuHomeScreen::onBtnSettingsScreenClicked()
{
    if (m_selector)
        m_selector->displaySettingsScreen();
}

void VNShimPsuHomeScreen::onBtnNextClicked()
{
    if (m_selector)
        m_selector->displayScreen(MAGNET_SCREEN_NAME);
}

void VNShimPsuHomeScreen::onCurrentClicked()
{
    if (!m_selector)
        return;
    // Leads to the same screens as a second tap on a button, but goes by the selection, which
    // during a sequence is the active shim and not the last button tapped.
    if (m_selected >= 1 && m_selected <= 12) {
        if (VNModel::VNSwitchController* c = controllerOf(m_selected))
            m_selector->displayShimScreen(c);
    } else if (m_selected == SHIM_WIDGET_MAIN_MAGNET) {
        m_selector->displayScreen(MAGNET_SCREEN_NAME);
    }
}

void VNShimPsuHomeScreen::onBtnPrevClicked()
{
    // Qt flips the check state before it emits released for a click, so isChecked already gives
    // the state the user asks for.
    toggleRemoteMode(m_selector.data(), ui.btnPrev->isChecked());
}

void VNShimPsuHomeScreen::enableScreen(bool enable, bool remoteChecked)
{
    // The cover lies over the whole form while the screen is disabled, and is raised so that no
    // button stays above it.
    m_remoteCover->setVisible(!enable);
    m_remoteCover->raise();
    ui.btnDump->setEnabled(enable);
    ui.btnConfig->setEnabled(enable);
    if (ui.btnPrev->isCheckable()) {
        // setChecked does not emit released, so showing the remote state here does not call
        // onBtnPrevClicked again.
        ui.btnPrev->setChecked(remoteChecked);
        ui.btnPrev->setText(VNModel::VNCommParser::getInstance()->getRemoteInitial());
    }
}

void VNShimPsuHomeScreen::refreshDataModel()
{
    ui.btnPlot->setEnabled(true);
    ui.btnPrev->setText(VNModel::VNCommParser::getInstance()->getRemoteInitial());
    for (VNSignalReadingWidget* r : {m_current, m_persistent, m_voltage, m_state})
        r->refreshReading();
}

void VNShimPsuHomeScreen::onAlarm(bool active)
{
    setStyleOnChange(ui.btnSettings,
                     active ? QStringLiteral("QPushButton{color: red}") : QStringLiteral("QPushButton{color: white}"));
}

} // namespace VNGui
