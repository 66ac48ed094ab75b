// The display table of the screen manager: one row per screen kind, with
// the name it registers under, the unit kinds whose screen set builds it at
// once (none: built on first use), its maker, and what its display slot does
// before and after showing it. Screens join the panel by a row here.
#include "VNScreenManager.h"

#include "VNGraph.h"
#include "VNPlainHomeScreen.h"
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
    };
    return s_rows ? *s_rows : kinds;
}

void setScreenKinds(const QList<VNScreenKind>* rows)
{
    s_rows = rows;
}

VNAbstractScreen* makeHomePage(VNScreenManager* manager, int page)
{
    return new VNPlainHomeScreen(manager, page);
}

} // namespace VNGui
