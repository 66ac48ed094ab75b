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
#include "VNGraph.h"
#include "VNHeaterCfgScreen.h"
#include "VNHomeScreen.h"
#include "VNPlotScreen.h"
#include "VNSettingsScreen.h"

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
        // The alarm screen: built on first use; each showing refreshes its
        // table.
        {ALARM_SCREEN_NAME, SET_NONE, [](VNScreenManager* m) -> VNAbstractScreen* { return new VNAlarmLogsScreen(m); },
         [](VNAbstractScreen* s, const VNScreenRequest&) { static_cast<VNAlarmLogsScreen*>(s)->updateTable(); }, {}},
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
