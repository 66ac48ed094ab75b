// The context menu of one graph. On the instrument it holds two entries,
// "Settings..." (the signal selection) and "Exit" (back to the home screen).
// The desktop build adds a tree of submenus (File, Zoom, Display, Trace,
// Axis, Signal, Tools) whose entry texts follow the state of the graph, its
// traces, its legends and its code editor; developer entries appear only in
// developer mode ("-dev") at construction. Every entry calls the slot of the
// graph (the widget given at construction) named for it.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace VNModel {

class VNCodeEditor;
class VNLegendManager;

// What the menu shows of a graph's traces; the trace manager fills it
// before the menu pops up.
struct VNMenuTraceState {
    // An axis the active trace may share: the key of the trace's signal and
    // whether the active trace is locked to it.
    struct Axis {
        QString key;
        bool lockTarget = false;
    };

    bool windowZoom = true;   // zoom type: window (true) or track
    int gridState = 0;        // 0 none, 1 grid, 2 grid and fine grid
    int traceCount = 0;
    bool hasActive = false;   // there is an active trace
    int activeLayout = 0;     // its layout (0 "Invisible" ... 4 "Full Axis")
    bool activeShown = false; // its shown flag
    bool comments = false;    // its comments flag (without one: any trace's)
    bool autoRange = false;   // it follows its data
    QString activeKey;        // its signal's key; empty without a signal
    bool locked = false;      // it is locked to another trace
    // The other traces with a signal and an axis of their own, in order.
    QList<Axis> others;
};

class VNMenu : public QObject
{
public:
    // graph: parent of the menu and receiver of its entries; canExit adds
    // "Exit" to the desktop menu.
    VNMenu(QWidget* graph, bool canExit);
    ~VNMenu() override;

    void show(QPoint position);
    void showZoom(QPoint position);
    // The submenus for a desktop menu bar; the caller deletes the list.
    QList<QMenu*>* getMenus(bool plot);

    // Refreshes every state-dependent entry before the menu is shown.
    void setTraceOptions(const VNMenuTraceState& state);

    void setZoomType(bool window);
    void setLoggingState(bool logging);
    void setGridState(int state);
    void setTraceVisibility(bool shown, bool comments);
    void setLegendVisibility(VNLegendManager* manager, bool detached);
    void setCodeState(VNCodeEditor* editor, bool monitoring);
    void setAvailableAxes(const VNMenuTraceState& state);
    void enablePlotMenus(bool on);
    void enableNonGenericMenus(bool on);

    QMenu* getMainMenu() const { return m_menu.data(); }
    QList<QAction*> getAxisActions() const { return m_axisActions; }

    // Whether menus are built as in the desktop build (the build constant;
    // tests switch it).
    static bool isDesktop();
    static void setDesktop(bool desktop);

private:
    QAction* addEntry(QMenu* menu, const QString& text, const char* slot);
    QMenu* addSubmenu(QMenu* menu, const QString& title);

    QPointer<QMenu> m_menu;
    QWidget* m_graph;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_zoomMenu = nullptr;
    QMenu* m_displayMenu = nullptr;
    QMenu* m_traceMenu = nullptr;
    QMenu* m_axisMenu = nullptr;
    QMenu* m_signalMenu = nullptr;
    QMenu* m_toolsMenu = nullptr;

    QAction* m_load = nullptr;
    QAction* m_save = nullptr;
    QAction* m_importTrace = nullptr;
    QAction* m_exportTrace = nullptr;
    QAction* m_saveLogStructure = nullptr;
    QAction* m_windowZoom = nullptr;
    QAction* m_autoRange = nullptr;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_setRange = nullptr;
    QAction* m_grid = nullptr;
    QAction* m_fineGrid = nullptr;
    QAction* m_setOrigin = nullptr;
    QAction* m_clearOrigin = nullptr;
    QAction* m_changeColor = nullptr;
    QAction* m_traceSeparator = nullptr;
    QAction* m_changeStyle = nullptr;
    QAction* m_detachLegend = nullptr;
    QAction* m_displayValues = nullptr;
    QAction* m_hideLegend = nullptr;
    QAction* m_displayTrace = nullptr;
    QAction* m_displayComments = nullptr;
    QAction* m_insertComment = nullptr;
    QAction* m_editData = nullptr;
    QAction* m_displayCalibration = nullptr;
    QAction* m_editCalibration = nullptr;
    QAction* m_interlocks = nullptr;
    QAction* m_compare = nullptr;
    QAction* m_identify = nullptr;
    QAction* m_addRemove = nullptr;
    QAction* m_logging = nullptr;
    QAction* m_viewCode = nullptr;
    QAction* m_viewSignals = nullptr;
    QAction* m_monitorSignals = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_settings = nullptr;

    QList<QAction*> m_axisActions;
};

} // namespace VNModel
