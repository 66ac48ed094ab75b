/*
 * Builds the context menu of a graph once, in the constructor, and afterwards only changes the
 * texts, ticks and visibility of its entries; the Axis submenu alone is refilled at each refresh.
 * Entries that the build or mode leaves out stay null, and the setters pass over them, so callers
 * need not know which menu was built. Choosing an entry calls a slot of the graph widget by name.
 * setTraceOptions refreshes what depends on the traces, while the logging, legend and code editor
 * states come in through setters of their own.
 */
#include "VNMenu.h"

#include "VNCodeEditor.h"
#include "VNConstants.h"
#include "VNGlobals.h"
#include "VNLegendManager.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

namespace VNModel {

namespace {

// A variable rather than the constant itself, so that setDesktop can change it. The constructor
// reads it once, so a menu already built keeps its entries; show reads it again.
bool s_desktop = isPcVersion;

// The display option bits that the legend manager forces on all legends.
constexpr int LEGEND_BIT = 0x1;
// The flags combine: 0x5 forces both legends and values.
constexpr int VALUE_BIT = 0x4;

// Layouts of a trace: above this one the trace has an axis of its own.
constexpr int LOCKED_AXIS = 2;
// An overlaid trace still counts as having an axis of its own, because 3 lies above LOCKED_AXIS.
constexpr int OVERLAYED_AXIS = 3;

void setText(QAction* action, const QString& text)
{
    if (action)
        action->setText(text);
}

void setVisible(QAction* action, bool visible)
{
    if (action)
        action->setVisible(visible);
}

void setVisible(QMenu* menu, bool visible)
{
    // A submenu is hidden through its entry in the parent menu; setVisible on the QMenu itself
    // would open or close its popup window.
    if (menu)
        menu->menuAction()->setVisible(visible);
}

} // namespace

bool VNMenu::isDesktop()
{
    return s_desktop;
}

void VNMenu::setDesktop(bool desktop)
{
    s_desktop = desktop;
}

// The connection is made by slot name because the graph is known here only as a QWidget. A name
// that the graph does not declare as a slot is reported at run time, not by the compiler, and
// leaves an entry without effect. The action belongs to its menu and is deleted with it.
QAction* VNMenu::addEntry(QMenu* menu, const QString& text, const char* slot)
{
    auto* action = new QAction(text, menu);
    menu->addAction(action);
    connect(action, SIGNAL(triggered()), m_graph, slot);
    return action;
}

QMenu* VNMenu::addSubmenu(QMenu* menu, const QString& title)
{
    return menu->addMenu(title);
}

// Both this object and the menu are children of the graph. m_menu is a QPointer, so the destructor
// and show find null if the menu was deleted first.
VNMenu::VNMenu(QWidget* graph, bool canExit)
    : QObject(graph)
    , m_menu(new QMenu(graph))
    , m_graph(graph)
{
    QMenu* main = m_menu.data();
    if (!isDesktop()) {
        // Rows a finger can hit on the resistive panel: set when the menu
        // first shows (a style sheet restyles the menu, and most graphs
        // never show theirs).
        m_settings = addEntry(main, QStringLiteral("Settings..."), SLOT(editSignal()));
        m_exit = addEntry(main, QStringLiteral("Exit"), SLOT(executeHomeMethod()));
        return;
    }

    const bool developer = isDevVersion;
    QFont font = graph ? graph->font() : main->font();
    font.setPointSize(30);
    main->setFont(font);

    m_fileMenu = addSubmenu(main, QStringLiteral("File"));
    main->addSeparator();
    m_zoomMenu = addSubmenu(main, QStringLiteral("Zoom"));
    m_displayMenu = addSubmenu(main, QStringLiteral("Display"));

    m_load = addEntry(m_fileMenu, QStringLiteral("Load"), SLOT(loadConfiguration()));
    m_save = addEntry(m_fileMenu, QStringLiteral("Save"), SLOT(saveConfiguration()));
    if (developer) {
        m_importTrace = addEntry(m_fileMenu, QStringLiteral("Import Trace"), SLOT(loadProfile()));
        m_exportTrace = addEntry(m_fileMenu, QStringLiteral("Export Trace"), SLOT(saveProfile()));
        m_saveLogStructure = addEntry(m_fileMenu, QStringLiteral("Save Log Structure"), SLOT(saveLogStructure()));
    }

    m_windowZoom = addEntry(m_zoomMenu, QStringLiteral("Window Zoom"), SLOT(changeZoomType()));
    m_autoRange = addEntry(m_zoomMenu, QStringLiteral("Auto Range"), SLOT(autoRange()));
    // Checkable so that setTraceOptions can tick it while the active trace follows its data.
    m_autoRange->setCheckable(true);
    if (developer) {
        m_zoomIn = addEntry(m_zoomMenu, QStringLiteral("Zoom In"), SLOT(zoomIn()));
        m_zoomOut = addEntry(m_zoomMenu, QStringLiteral("Zoom Out"), SLOT(zoomOut()));
        m_setRange = addEntry(m_zoomMenu, QStringLiteral("Set Range"), SLOT(setRange()));
    }

    m_grid = addEntry(m_displayMenu, QStringLiteral("Enable Grid"), SLOT(enableGrid()));
    m_fineGrid = addEntry(m_displayMenu, QStringLiteral("Enable Fine Grid"), SLOT(enableSmallGrid()));
    if (developer) {
        m_setOrigin = addEntry(m_displayMenu, QStringLiteral("Set Origin"), SLOT(setGridOffset()));
        m_clearOrigin = addEntry(m_displayMenu, QStringLiteral("Clear Origin"), SLOT(clearGridOffset()));
        m_changeColor = addEntry(m_displayMenu, QStringLiteral("Change Color"), SLOT(changeColor()));
    }

    m_traceSeparator = main->addSeparator();
    m_traceMenu = addSubmenu(main, QStringLiteral("Trace"));
    if (developer)
        m_changeStyle = addEntry(m_traceMenu, QStringLiteral("Change Style"), SLOT(changePen()));
    m_detachLegend = addEntry(m_traceMenu, QStringLiteral("Detach Legend"), SLOT(detachLegends()));
    m_displayValues = addEntry(m_traceMenu, QStringLiteral("Display Values"), SLOT(displayValues()));
    m_hideLegend = addEntry(m_traceMenu, QStringLiteral("Hide Legend"), SLOT(displayLegends()));
    m_displayTrace = addEntry(m_traceMenu, QStringLiteral("Display Trace"), SLOT(displayTrace()));
    m_displayComments = addEntry(m_traceMenu, QStringLiteral("Display Comments"), SLOT(displayComments()));
    m_insertComment = addEntry(m_traceMenu, QStringLiteral("Insert Comment"), SLOT(insertComment()));

    m_axisMenu = addSubmenu(main, QStringLiteral("Axis"));

    if (developer) {
        m_signalMenu = addSubmenu(main, QStringLiteral("Signal"));
        m_editData = addEntry(m_signalMenu, QStringLiteral("Edit Data"), SLOT(editProfile()));
        m_displayCalibration =
            addEntry(m_signalMenu, QStringLiteral("Display Calibration"), SLOT(changeProfileType()));
        m_editCalibration = addEntry(m_signalMenu, QStringLiteral("Edit Calibration"), SLOT(editCalibration()));
        m_interlocks = addEntry(m_signalMenu, QStringLiteral("Interlocks"), SLOT(editConditions()));
        // A relative name, looked up in the working directory while the menu is built; a file that
        // appears later does not add the two entries.
        if (QFileInfo::exists(QStringLiteral("identify"))) {
            m_compare = addEntry(m_signalMenu, QStringLiteral("Compare"), SLOT(compareProfile()));
            m_identify = addEntry(m_signalMenu, QStringLiteral("Identify"), SLOT(identifyProfile()));
        }
    }

    m_toolsMenu = addSubmenu(main, QStringLiteral("Tools"));
    m_addRemove = addEntry(m_toolsMenu, QStringLiteral("Add/Remove"), SLOT(editSignal()));
    m_logging = addEntry(m_toolsMenu, QStringLiteral("Start Logging"), SLOT(editLoggingSettings()));
    if (developer) {
        m_viewCode = addEntry(m_toolsMenu, QStringLiteral("View Code"), SLOT(editCode()));
        m_viewSignals = addEntry(m_toolsMenu, QStringLiteral("View Signals"), SLOT(showSignalCode()));
        m_monitorSignals =
            addEntry(m_toolsMenu, QStringLiteral("Monitor Signals"), SLOT(switchSignalMonitoring()));
        // Stays hidden until setCodeState is given an editor that has signals.
        m_monitorSignals->setVisible(false);
    }

    if (canExit)
        m_exit = addEntry(main, QStringLiteral("Exit"), SLOT(executeHomeMethod()));
}

VNMenu::~VNMenu()
{
    // Before the menu: the Axis submenu is the parent of these actions and would delete them with
    // itself, leaving the list with dead pointers to delete a second time.
    qDeleteAll(m_axisActions);
    delete m_menu.data();
}

void VNMenu::show(QPoint position)
{
    if (!m_menu)
        return;
    // The sheet is empty only until the first show, so the style is set once and a sheet set
    // elsewhere is kept.
    if (!isDesktop() && m_menu->styleSheet().isEmpty())
        m_menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 30px; padding: 2px 24px; }"));
    m_menu->popup(position);
}

void VNMenu::showZoom(QPoint position)
{
    if (m_zoomMenu)
        m_zoomMenu->popup(position);
}

QList<QMenu*>* VNMenu::getMenus(bool plot)
{
    // The list is new, but the submenus in it are the context menu's own, so the visibility set
    // here shows there too until the next refresh. Axis is not among them, and without a plot only
    // File and Tools are returned.
    auto* menus = new QList<QMenu*>;
    enablePlotMenus(plot);
    enableNonGenericMenus(true);
    const QList<QMenu*> order = plot ? QList<QMenu*>{m_fileMenu, m_toolsMenu, m_signalMenu, m_traceMenu,
                                                     m_zoomMenu, m_displayMenu}
                                     : QList<QMenu*>{m_fileMenu, m_toolsMenu};
    for (QMenu* menu : order) {
        // Signal is null outside developer mode, and on the instrument every submenu is null,
        // which gives an empty list.
        if (menu)
            menus->append(menu);
    }
    return menus;
}

// ---- State -----------------------------------------------------------------------

void VNMenu::setTraceOptions(const VNMenuTraceState& state)
{
    setZoomType(state.windowZoom);
    // Layout 0 is invisible whatever the flag says, so an active trace with that layout is offered
    // "Show Trace" even with its shown flag set.
    const bool shown = state.hasActive && state.activeLayout != 0 && state.activeShown;
    setTraceVisibility(shown, state.comments);
    setGridState(state.gridState);
    setAvailableAxes(state);
    // With traces but no active one, the Trace submenu stays while the entries that need a
    // particular trace go.
    enablePlotMenus(state.traceCount > 0);
    enableNonGenericMenus(state.hasActive);
    if (m_autoRange)
        m_autoRange->setChecked(state.hasActive && state.autoRange);
}

void VNMenu::setZoomType(bool window)
{
    // The text names the zoom type in force, whereas the logging and grid entries name what a
    // click will do.
    setText(m_windowZoom, window ? QStringLiteral("Window zoom") : QStringLiteral("Track zoom"));
}

void VNMenu::setLoggingState(bool logging)
{
    setText(m_logging, logging ? QStringLiteral("Stop Logging") : QStringLiteral("Start Logging"));
}

void VNMenu::setGridState(int state)
{
    // State 1 gives "Disable grid" with "Enable fine grid"; state 2 gives "Disable" for both.
    setText(m_grid, state > 0 ? QStringLiteral("Disable grid") : QStringLiteral("Enable grid"));
    setText(m_fineGrid, state > 1 ? QStringLiteral("Disable fine grid") : QStringLiteral("Enable fine grid"));
}

void VNMenu::setTraceVisibility(bool shown, bool comments)
{
    setText(m_displayTrace, shown ? QStringLiteral("Hide Trace") : QStringLiteral("Show Trace"));
    setText(m_displayComments, comments ? QStringLiteral("Hide Comments") : QStringLiteral("Show Comments"));
}

void VNMenu::setLegendVisibility(VNLegendManager* manager, bool detached)
{
    // Flags 0x5 with attached legends give "Hide Legend", "Detach Legend" and "Hide Values". No
    // manager counts as no flags, which also hides the detach entry.
    const int forced = manager ? manager->getForcedFlags() : 0;
    const bool legends = forced & LEGEND_BIT;
    setVisible(m_hideLegend, !detached);
    setText(m_hideLegend, legends ? QStringLiteral("Hide Legend") : QStringLiteral("Show Legend"));
    setVisible(m_detachLegend, legends);
    setText(m_detachLegend, detached ? QStringLiteral("Reattach Legend") : QStringLiteral("Detach Legend"));
    setText(m_displayValues, (forced & VALUE_BIT) ? QStringLiteral("Hide Values") : QStringLiteral("Show Values"));
}

void VNMenu::setCodeState(VNCodeEditor* editor, bool monitoring)
{
    // Without an editor the entries read as for a closed one without signals.
    const bool visible = editor && editor->isVisible();
    const bool hasSignals = editor && editor->hasSignals();
    setText(m_viewCode, visible ? QStringLiteral("View Display") : QStringLiteral("View Code"));
    setText(m_viewSignals, hasSignals ? QStringLiteral("Hide Signals") : QStringLiteral("View Signals"));
    setText(m_monitorSignals, monitoring ? QStringLiteral("Release Signals") : QStringLiteral("Monitor Signals"));
    setVisible(m_monitorSignals, hasSignals);
}

void VNMenu::setAvailableAxes(const VNMenuTraceState& state)
{
    if (!m_axisMenu)
        return;
    // The old entries are deleted at every refresh, so pointers obtained from getAxisActions must
    // not be kept across this call.
    for (QAction* action : std::as_const(m_axisActions))
        m_axisMenu->removeAction(action);
    qDeleteAll(m_axisActions);
    m_axisActions.clear();

    auto add = [this](const QString& text, bool checked, bool checkable) {
        auto* action = new QAction(text, m_axisMenu);
        // An action shows its tick only while it is checkable, so a ticked entry is made checkable
        // whatever the caller asked for, and before the tick is set.
        action->setCheckable(checkable || checked);
        action->setChecked(checked);
        m_axisMenu->addAction(action);
        connect(action, SIGNAL(triggered()), m_graph, SLOT(changeAxis()));
        m_axisActions.append(action);
    };
    const int layout = state.hasActive ? state.activeLayout : 0;
    // An unlocked trace ticks this entry at layout 1, "Overlay" and its own key at layout 3, and
    // its own key alone at layout 4. A trace at layout 1 that is locked to another ticks only the
    // axis marked as its lock target.
    add(G_NONE, !state.hasActive || (layout <= LOCKED_AXIS && !state.locked), false);
    if (!state.hasActive)
        return;
    // Offered only to a trace with its own axis, and checkable even without a tick, so that it
    // reads as a switch.
    if (layout > LOCKED_AXIS)
        add(QStringLiteral("Overlay"), layout == OVERLAYED_AXIS, true);
    if (!state.activeKey.isEmpty())
        add(state.activeKey, layout > LOCKED_AXIS && !state.locked, false);
    for (const VNMenuTraceState::Axis& axis : state.others)
        add(axis.key, axis.lockTarget, false);
}

void VNMenu::enablePlotMenus(bool on)
{
    // Load, Save and Add/Remove are left alone, so a graph without traces can still be given some.
    setVisible(m_logging, on);
    setVisible(m_importTrace, on);
    setVisible(m_exportTrace, on);
    setVisible(m_zoomMenu, on);
    setVisible(m_displayMenu, on);
    setVisible(m_traceMenu, on);
    setVisible(m_signalMenu, on);
}

void VNMenu::enableNonGenericMenus(bool on)
{
    // The separator above the Trace submenu is an action like the others, so it can be hidden in
    // the same loop.
    for (QAction* action : {m_displayCalibration, m_editCalibration, m_compare, m_identify, m_interlocks,
                            m_changeStyle, m_displayTrace, m_traceSeparator})
        setVisible(action, on);
    setVisible(m_axisMenu, on);
}

} // namespace VNModel
