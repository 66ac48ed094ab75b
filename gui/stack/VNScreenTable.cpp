// The display table of the screen manager: one row per screen kind, with
// the name it registers under, the unit kinds whose screen set builds it at
// once (none: built on first use), its maker, and what its display slot does
// before and after showing it. Screens join the panel by a row here.
#include "VNScreenManager.h"

#include "VNAlarmLogsScreen.h"
#include "VNBriselCfgScreen.h"
#include "VNGasFlowCfgScreen.h"
#include "VNPairingScreen.h"
#include "VNChannelCfgScreen.h"
#include "VNControlLoopCfgScreen.h"
#include "VNEngConfigScreen.h"
#include "VNEngModeGate.h"
#include "VNDeviceCfgScreen.h"
#include "VNIODetailsScreen.h"
#include "VNLevelSensorDetailsScreen.h"
#include "VNSensorAdjScreen.h"
#include "VNSensorDetailsScreen.h"
#include "VNGraph.h"
#include "VNHeaterCfgScreen.h"
#include "VNHomeScreen.h"
#include "VNMagnetHomeScreen.h"
#include "VNMagnetVectorHomeScreen.h"
#include "VNModbusScreen.h"
#include "VNPlotScreen.h"
#include "VNRampRateScreen.h"
#include "VNSetPointSetRateScreen.h"
#include "VNSettingsScreen.h"
#include "VNShimConfigScreen.h"
#include "VNShimPsuHomeScreen.h"
#include "VNShimScreen.h"
#include "VNSlaveConfigScreen.h"

#include <QPushButton>

namespace VNGui {

namespace {
const QList<VNScreenKind>* s_rows = nullptr;
} // namespace

const QList<VNScreenKind>& screenKinds()
{
    static const QList<VNScreenKind> kinds = {
        // The settings screen: built with every screen set; the local unit's
        // probes its GPIB card once. Each opening starts on General.
        {SETTINGS_SCREEN_NAME, SET_TEMPERATURE | SET_MAGNET | SET_SHIM,
         [](VNScreenManager* m) -> VNAbstractScreen* {
             auto* settings = new VNSettingsScreen(m);
             settings->configureAutoDim();
             if (m->getUnit() && !m->getUnit()->getInterface())
                 settings->probeGpibCard();
             return settings;
         },
         [](VNAbstractScreen* s, const VNScreenRequest&) { static_cast<VNSettingsScreen*>(s)->displayGeneralTab(); },
         {}},
        // The plot screen: built on first use (which opens its signal
        // selection); shown again with an empty graph, the selection opens
        // again.
        {PLOT_SCREEN_NAME, SET_NONE, [](VNScreenManager* m) -> VNAbstractScreen* { return new VNPlotScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             VNModel::VNGraph* graph = static_cast<VNPlotScreen*>(s)->graph();
             if (graph && !request.built && graph->isEmpty())
                 graph->editSignal();
         },
         {}},
        // The control-loop screen: built with the temperature set; each
        // showing refills its sensor list around "None".
        {CONTROL_SCREEN_NAME, SET_TEMPERATURE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNControlLoopCfgScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest&) { s->updateComboBoxes(QStringLiteral("None")); }, {}},
        // The gas-flow screen: built on first use; each showing looks up the
        // sensor handed over (none: the first with a gas flow) and fills the
        // controls from its valve.
        {GAS_SCREEN_NAME, SET_NONE, [](VNScreenManager* m) -> VNAbstractScreen* { return new VNGasFlowCfgScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             s->updateComboBoxes(request.device ? request.device->getUID(true) : QStringLiteral("None"));
         },
         [](VNAbstractScreen* s, const VNScreenRequest&) { s->updateFields(); }},
        // The pairing screen: built on first use, a row for each PID sensor
        // the unit has then.
        {PAIRING_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNPairingScreen(m); }, {}, {}},
        // The helium-3 insert's screen: built on first use; each showing
        // binds its fields to the insert again.
        {BRISEL_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNBriselCfgScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest&) { s->updateFields(); }, {}},
        // The heater screen: built on first use; each showing binds its
        // tiles to the unit's heaters.
        {HEATER_SCREEN_NAME, SET_NONE, [](VNScreenManager* m) -> VNAbstractScreen* { return new VNHeaterCfgScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest&) { static_cast<VNHeaterCfgScreen*>(s)->updateWidgets(); }, {}},
        // The channel screen: built on first use for the manager's unit;
        // each opening starts from fresh lists on the tile's channel.
        {CHANNEL_CFG_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* {
             auto* screen = new VNChannelCfgScreen(m);
             screen->setUnit(m->getUnit());
             return screen;
         },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             auto* screen = static_cast<VNChannelCfgScreen*>(s);
             screen->form().btnAssign->setEnabled(false);
             screen->initializeComboBoxes();
             screen->setChannel(request.channel.data());
         },
         {}},
        // The device screens: built on first use; each showing points the
        // screen at the device handed over.
        {SENSOR_DETAILS_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNSensorDetailsScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNSensorDetailsScreen*>(s)->setSensor(request.device.data());
         },
         {}},
        {SENSOR_ADJ_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNSensorAdjScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNSensorAdjScreen*>(s)->setSensor(request.device.data());
         },
         {}},
        {LEVEL_SENSOR_DETAILS_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNLevelSensorDetailsScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNLevelSensorDetailsScreen*>(s)->setSensor(request.device.data());
         },
         {}},
        {IO_DETAILS_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNIODetailsScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNIODetailsScreen*>(s)->setController(request.device.data());
         },
         {}},
        {DEVICE_CFG_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNDeviceCfgScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNDeviceCfgScreen*>(s)->setDevice(request.device.data());
         },
         {}},
        // The alarm screen: built on first use; each showing refreshes its
        // table.
        {ALARM_SCREEN_NAME, SET_NONE, [](VNScreenManager* m) -> VNAbstractScreen* { return new VNAlarmLogsScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest&) { static_cast<VNAlarmLogsScreen*>(s)->updateTable(); }, {}},
        // The magnet home: built with the magnet and shim screen sets, bound
        // to the unit's Z axis.
        {MAGNET_SCREEN_NAME, SET_MAGNET | SET_SHIM,
         [](VNScreenManager* m) -> VNAbstractScreen* {
             auto* home = new VNMagnetHomeScreen(m);
             if (m->getUnit())
                 home->setMagnetGroup(m->getUnit()->getMagnetChannel(VNModel::AXIS_Z));
             return home;
         },
         {}, {}},
        // The vector home: built on first use, its panels bound to the X, Y
        // and Z axes at each showing.
        {VECTOR_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNMagnetVectorHomeScreen(m); }, {}, {}},
        // Set point and rate of the group and in the units the caller shows.
        {SET_POINT_SCREEN_NAME, SET_MAGNET | SET_SHIM,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNSetPointSetRateScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             auto* screen = static_cast<VNSetPointSetRateScreen*>(s);
             if (request.group)
                 screen->setMagnetGroup(request.group.data());
             screen->updateDisplayUnits(request.mode);
         },
         {}},
        // The ramp-rate limits of the group, editable in engineering mode.
        {RR_LIMITS_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNRampRateScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             auto* screen = static_cast<VNRampRateScreen*>(s);
             if (request.group)
                 screen->setMagnetGroup(request.group.data());
             screen->lockScreen(!engineeringModeOn());
         },
         {}},
        // Master/slave configuration: the rows of the unit's magnet type,
        // shown without writing; edits need engineering mode.
        {SLAVE_CFG_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNSlaveConfigScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest&) {
             auto* screen = static_cast<VNSlaveConfigScreen*>(s);
             VNModel::VNAbstractUnit* u = screen->getSelector() ? screen->getSelector()->getUnit() : nullptr;
             screen->showMagnetType(u ? u->getAttribute(VNModel::GUI_CFG_HOME_MODE) : QString());
             screen->initializeComboBoxes();
             screen->lockScreen(!engineeringModeOn());
         },
         {}},
        // The boards of a group; on a shim supply always the Z axis.
        {ENG_CFG_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNEngConfigScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             auto* screen = static_cast<VNEngConfigScreen*>(s);
             screen->setMagnetGroup(request.group.data());
             screen->lockScreen(!engineeringModeOn());
         },
         {}},
        // The boards' registers, made by the first Monitor press.
        {MODBUS_CFG_SCREEN_NAME, SET_NONE,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNModbusScreen(m); }, {}, {}},
        // The shim supply's home: built with the shim screen set and bound to
        // the unit's Z and S groups once, for good.
        {SHIM_PSU_SCREEN_NAME, SET_SHIM,
         [](VNScreenManager* m) -> VNAbstractScreen* {
             auto* home = new VNShimPsuHomeScreen(m);
             home->setupGroups();
             return home;
         },
         {}, {}},
        // One shim's details: bound to the shim chosen last (nothing for a
        // device that is no shim).
        {QLatin1String(SHIM_SCREEN_NAME), SET_SHIM,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNShimScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNShimScreen*>(s)->setSwitchController(request.device.data());
         },
         {}},
        // The shims' configuration, reloaded at each showing.
        {QLatin1String(SHIM_CONFIG_SCREEN_NAME), SET_SHIM,
         [](VNScreenManager* m) -> VNAbstractScreen* { return new VNShimConfigScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest& request) {
             static_cast<VNShimConfigScreen*>(s)->setShimPsuGroup(request.shimGroup.data());
         },
         {}},
    };
    return s_rows ? *s_rows : kinds;
}

void setScreenKinds(const QList<VNScreenKind>* rows)
{
    s_rows = rows;
}

VNAbstractScreen* makeHomePage(VNScreenManager* manager, int page)
{
    return new VNHomeScreen(manager, page);
}

} // namespace VNGui
