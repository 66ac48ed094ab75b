// The graph's context menu: the instrument's two entries whatever the state;
// in the desktop build the tree with and without developer mode and the
// "identify" file, texts that follow the state (lower-case grid texts),
// the axis entries and their checks, the submenus of a menu bar. The same
// tests run in the instrument's test program and in the desktop's (whose
// menus are the desktop tree from the start).
#include "testmain.h"

#include "VNGlobals.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNMenu.h"

#include <QAction>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace VNModel;

// Stands for the graph: records the slot each entry calls.
class MenuReceiver : public QWidget
{
    Q_OBJECT

public:
    // Names of the slots in the order they ran. The tests compare the whole list, so an entry
    // wired twice or a slot fired by a mere state change shows up as an extra name.
    QStringList calls;

public slots:
    // MenuReceiver shares only QWidget with VNGraph, so the menu has to find these slots by name.
    // Keep each slot's name, and the text it records, equal to the slot the menu entry is tied to.
    void editSignal() { calls << QStringLiteral("editSignal"); }
    void executeHomeMethod() { calls << QStringLiteral("executeHomeMethod"); }
    void loadConfiguration() { calls << QStringLiteral("loadConfiguration"); }
    void saveConfiguration() { calls << QStringLiteral("saveConfiguration"); }
    void loadProfile() { calls << QStringLiteral("loadProfile"); }
    void saveProfile() { calls << QStringLiteral("saveProfile"); }
    void saveLogStructure() { calls << QStringLiteral("saveLogStructure"); }
    void changeZoomType() { calls << QStringLiteral("changeZoomType"); }
    void autoRange() { calls << QStringLiteral("autoRange"); }
    void zoomIn() { calls << QStringLiteral("zoomIn"); }
    void zoomOut() { calls << QStringLiteral("zoomOut"); }
    void setRange() { calls << QStringLiteral("setRange"); }
    void enableGrid() { calls << QStringLiteral("enableGrid"); }
    void enableSmallGrid() { calls << QStringLiteral("enableSmallGrid"); }
    void setGridOffset() { calls << QStringLiteral("setGridOffset"); }
    void clearGridOffset() { calls << QStringLiteral("clearGridOffset"); }
    void changeColor() { calls << QStringLiteral("changeColor"); }
    void changePen() { calls << QStringLiteral("changePen"); }
    void detachLegends() { calls << QStringLiteral("detachLegends"); }
    void displayValues() { calls << QStringLiteral("displayValues"); }
    void displayLegends() { calls << QStringLiteral("displayLegends"); }
    void displayTrace() { calls << QStringLiteral("displayTrace"); }
    void displayComments() { calls << QStringLiteral("displayComments"); }
    void insertComment() { calls << QStringLiteral("insertComment"); }
    void editProfile() { calls << QStringLiteral("editProfile"); }
    void changeProfileType() { calls << QStringLiteral("changeProfileType"); }
    void editCalibration() { calls << QStringLiteral("editCalibration"); }
    void editConditions() { calls << QStringLiteral("editConditions"); }
    void compareProfile() { calls << QStringLiteral("compareProfile"); }
    void identifyProfile() { calls << QStringLiteral("identifyProfile"); }
    void editLoggingSettings() { calls << QStringLiteral("editLoggingSettings"); }
    void editCode() { calls << QStringLiteral("editCode"); }
    void showSignalCode() { calls << QStringLiteral("showSignalCode"); }
    void switchSignalMonitoring() { calls << QStringLiteral("switchSignalMonitoring"); }
    void changeAxis() { calls << QStringLiteral("changeAxis"); }
};

namespace {

// Entry texts in menu order, without separators. Visibility is the action's own flag, so the menu
// need not be on screen; hidden entries are listed too unless visibleOnly is set. The menu must
// not be null.
QStringList texts(const QMenu* menu, bool visibleOnly = false)
{
    QStringList list;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || (visibleOnly && !action->isVisible()))
            continue;
        list << action->text();
    }
    return list;
}

// Looks at direct children only and needs the exact title. Hidden submenus are found as well,
// which lets a test ask whether one is hidden; the result is null when there is none, so callers
// that expect an absence have to check before using it.
QMenu* submenu(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// First entry with exactly this text, hidden or not, or null. As the menu rewrites texts with the
// state, a lookup must use the wording of the moment: "Enable Grid" no longer matches once
// setGridState has made it "Enable grid".
QAction* entry(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The desktop build and developer mode for the life of the object, in a
// working directory of its own (where "identify" may lie).
struct Desktop {
    // Removed with everything in it when the object goes. The destructor body runs before the
    // members are destroyed, so the process has already left the directory by then.
    QTemporaryDir dir;
    // This and the next member take their values before the constructor body changes the directory
    // and the mode, so they hold what has to be restored.
    QString previous = QDir::currentPath();
    bool developer = isDevVersion;
    Desktop(bool dev, bool identify)
    {
        VNMenu::setDesktop(true);
        isDevVersion = dev;
        QDir::setCurrent(dir.path());
        if (identify) {
            QFile f(dir.filePath(QStringLiteral("identify")));
            // Opening for writing is enough to create the file; it stays empty and is closed at
            // the end of the block.
            f.open(QIODevice::WriteOnly);
        }
    }
    ~Desktop()
    {
        QDir::setCurrent(previous);
        isDevVersion = developer;
        // Goes back to the program's own kind, not to the one set before, so a Desktop or
        // Instrument inside another would not give the outer one its kind back.
        VNMenu::setDesktop(isPcVersion);
    }
};

// The instrument's menus for the life of the object (in either program).
struct Instrument {
    Instrument() { VNMenu::setDesktop(false); }
    ~Instrument() { VNMenu::setDesktop(isPcVersion); }
};

} // namespace

// In each test the Desktop or Instrument object comes first, then the graph, then the menu.
// Destruction runs backwards, so a menu on the stack goes before the graph that may be its parent,
// which would otherwise delete it a second time, and the kind is reset last.
class tst_Menu : public QObject
{
    Q_OBJECT

private slots:
    // Each program starts with its own kind of menu.
    void programKind() { QCOMPARE(VNMenu::isDesktop(), isPcVersion); }

    // The instrument: "Settings..." and "Exit" only, whatever the state;
    // every setter does nothing and a menu bar gets nothing.
    void instrument()
    {
        Instrument kind;
        MenuReceiver graph;
        // The flag is false and "Exit" is expected all the same: in the instrument's menu the
        // entry does not depend on it, unlike in the desktop tree.
        VNMenu menu(&graph, false);
        QCOMPARE(texts(menu.getMainMenu()), (QStringList{QStringLiteral("Settings..."), QStringLiteral("Exit")}));
        // Two traces and an active one with layout 4 would fill the axis submenu of the desktop
        // tree; here the state must leave no mark.
        VNMenuTraceState state;
        state.traceCount = 2;
        state.hasActive = true;
        state.activeLayout = 4;
        menu.setTraceOptions(state);
        menu.setGridState(2);
        menu.setLoggingState(true);
        // Null is fine here because the instrument's setters do nothing; the desktop part of
        // stateTexts passes a real legend manager.
        menu.setLegendVisibility(nullptr, true);
        menu.setCodeState(nullptr, true);
        QCOMPARE(texts(menu.getMainMenu()), (QStringList{QStringLiteral("Settings..."), QStringLiteral("Exit")}));
        // The caller owns the returned list, so the scoped pointer deletes it. The menus it points
        // to are not deleted with it.
        QScopedPointer<QList<QMenu*>> bar(menu.getMenus(true));
        QVERIFY(bar->isEmpty());
        // Must not reach the graph: the comparison of the calls below allows only the two
        // triggered entries.
        menu.showZoom(QPoint(10, 10));
        menu.getMainMenu()->actions().at(0)->trigger();
        menu.getMainMenu()->actions().at(1)->trigger();
        QCOMPARE(graph.calls, (QStringList{QStringLiteral("editSignal"), QStringLiteral("executeHomeMethod")}));
    }

    // The menu of a real graph pops up with its two entries.
    void onAGraph()
    {
        Instrument kind;
        VNGraph graph(QStringLiteral("g"));
        // On the heap so that it can be deleted while the graph is still alive, which is what the
        // last check of this test needs.
        auto* menu = new VNMenu(&graph, true);
        QCOMPARE(menu->parent(), &graph);
        QCOMPARE(menu->getMainMenu()->parentWidget(), &graph);
        // With MenuReceiver the "Exit" entry is seen to call executeHomeMethod; here the real
        // graph has to turn that into its signal, once.
        QSignalSpy home(&graph, &VNGraph::triggerHomeMethod);
        entry(menu->getMainMenu(), QStringLiteral("Exit"))->trigger();
        QCOMPARE(home.count(), 1);
        // The popup is a child of the graph, not of the menu object, so it would outlive the menu
        // unless the menu deletes it. QPointer turns null at the deletion, and as no event loop
        // runs in between, a deferred deletion would not pass.
        QPointer<QMenu> popup = menu->getMainMenu();
        delete menu;
        QVERIFY(popup.isNull());
    }

    // On the touch panel the two entries, as the menu shows, are big enough
    // for a finger (the plain menu's rows were 22 px high) and the menu fits
    // the panel.
    void instrumentEntriesFitAFinger()
    {
        Instrument kind;
        VNGraph graph(QStringLiteral("g"));
        VNMenu menu(&graph, true);
        QMenu* popup = menu.getMainMenu();
        // Has to return while the popup is still open; a call that waited for the user's choice
        // would never reach the checks below.
        menu.show(QPoint(170, 66));
        QVERIFY(popup->isVisible());
        for (QAction* action : popup->actions())
            QVERIFY2(popup->actionGeometry(action).height() >= 30,
                     qPrintable(action->text() + QStringLiteral(": ") +
                                QString::number(popup->actionGeometry(action).height())));
        // The panel is 480 by 272 pixels; the size hint is the room the whole menu asks for.
        QVERIFY(popup->sizeHint().height() <= 272 && popup->sizeHint().width() <= 480);
        popup->hide();
    }

    // The desktop tree: developer entries only in developer mode, "Compare"
    // and "Identify" only with the "identify" file, "Exit" with the flag.
    void desktopTree_data()
    {
        // The first two columns set up the Desktop object, the third goes to the menu's
        // constructor, and the lists are the expected texts. They include hidden entries, since
        // texts() is called without visibleOnly.
        QTest::addColumn<bool>("developer");
        QTest::addColumn<bool>("identify");
        QTest::addColumn<bool>("canExit");
        QTest::addColumn<QStringList>("main");
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QStringList>("signal");
        QTest::addColumn<QStringList>("tools");
        const QStringList plain{"File", "Zoom", "Display", "Trace", "Axis", "Tools"};
        const QStringList dev{"File", "Zoom", "Display", "Trace", "Axis", "Signal", "Tools"};
        // The "identify" file is present, yet no "Signal" submenu is expected: without developer
        // mode the file alone brings neither "Compare" nor "Identify".
        QTest::newRow("user") << false << true << true << (QStringList(plain) << "Exit")
                              << QStringList{"Load", "Save"} << QStringList()
                              << QStringList{"Add/Remove", "Start Logging"};
        // No file and no exit flag, so "Signal" ends at "Interlocks" and the main menu at "Tools".
        QTest::newRow("developer") << true << false << false << dev
                                   << QStringList{"Load", "Save", "Import Trace", "Export Trace",
                                                  "Save Log Structure"}
                                   << QStringList{"Edit Data", "Display Calibration", "Edit Calibration",
                                                  "Interlocks"}
                                   << QStringList{"Add/Remove", "Start Logging", "View Code", "View Signals",
                                                  "Monitor Signals"};
        QTest::newRow("developer, identify")
            << true << true << true << (QStringList(dev) << "Exit") << QStringList{"Load", "Save", "Import Trace",
                                                                                   "Export Trace",
                                                                                   "Save Log Structure"}
            << QStringList{"Edit Data", "Display Calibration", "Edit Calibration", "Interlocks", "Compare", "Identify"}
            << QStringList{"Add/Remove", "Start Logging", "View Code", "View Signals", "Monitor Signals"};
    }
    void desktopTree()
    {
        QFETCH(bool, developer);
        QFETCH(bool, identify);
        QFETCH(bool, canExit);
        QFETCH(QStringList, main);
        QFETCH(QStringList, file);
        QFETCH(QStringList, signal);
        QFETCH(QStringList, tools);
        Desktop desktop(developer, identify);
        MenuReceiver graph;
        VNMenu menu(&graph, canExit);
        QMenu* m = menu.getMainMenu();
        QCOMPARE(m->font().pointSize(), 30);
        QCOMPARE(texts(m), main);
        QCOMPARE(texts(submenu(m, QStringLiteral("File"))), file);
        // The user row has no "Signal" submenu, and texts() cannot take null; the missing submenu
        // is compared as an empty list.
        QCOMPARE(submenu(m, QStringLiteral("Signal")) ? texts(submenu(m, QStringLiteral("Signal"))) : QStringList(),
                 signal);
        QCOMPARE(texts(submenu(m, QStringLiteral("Tools"))), tools);
        // Separators are not counted, hidden entries are.
        QCOMPARE(texts(submenu(m, QStringLiteral("Zoom"))).size(), developer ? 5 : 2);
        QCOMPARE(texts(submenu(m, QStringLiteral("Display"))).size(), developer ? 5 : 2);
        QCOMPARE(texts(submenu(m, QStringLiteral("Trace"))).size(), developer ? 7 : 6);
        if (developer)
            QVERIFY(!entry(submenu(m, QStringLiteral("Tools")), QStringLiteral("Monitor Signals"))->isVisible());

        // Each entry calls its slot.
        entry(submenu(m, QStringLiteral("Display")), QStringLiteral("Enable Grid"))->trigger();
        entry(submenu(m, QStringLiteral("Tools")), QStringLiteral("Add/Remove"))->trigger();
        // Two triggers, two names: neither entry may call a second slot or call its own twice.
        QCOMPARE(graph.calls, (QStringList{QStringLiteral("enableGrid"), QStringLiteral("editSignal")}));

        // A menu bar: all submenus for a plot, File and Tools otherwise.
        QScopedPointer<QList<QMenu*>> plot(menu.getMenus(true));
        QStringList titles;
        for (QMenu* sub : *plot)
            titles << sub->title();
        // The bar has an order of its own, with "Tools" right after "File", and leaves out "Axis",
        // which the context menu does have.
        const QStringList expected = developer ? QStringList{"File", "Tools", "Signal", "Trace", "Zoom", "Display"}
                                               : QStringList{"File", "Tools", "Trace", "Zoom", "Display"};
        QCOMPARE(titles, expected);
        // The call also changes the menus: it hides "Zoom" and "Start Logging" in the same objects
        // the context menu uses. It therefore comes after the checks for a plot.
        QScopedPointer<QList<QMenu*>> panel(menu.getMenus(false));
        QCOMPARE(panel->size(), 2);
        QVERIFY(!submenu(m, QStringLiteral("Zoom"))->menuAction()->isVisible());
        QVERIFY(!entry(submenu(m, QStringLiteral("Tools")), QStringLiteral("Start Logging"))->isVisible());
    }

    // Texts follow the state; the grid entries become lower case.
    void stateTexts()
    {
        // Developer mode is needed for "View Code" and "Monitor Signals", which the end of this
        // test looks up.
        Desktop desktop(true, false);
        MenuReceiver graph;
        VNMenu menu(&graph, false);
        QMenu* m = menu.getMainMenu();
        QMenu* display = submenu(m, QStringLiteral("Display"));
        QMenu* trace = submenu(m, QStringLiteral("Trace"));
        QMenu* zoom = submenu(m, QStringLiteral("Zoom"));
        QMenu* tools = submenu(m, QStringLiteral("Tools"));
        // The state counts up: 0 is no grid, 1 the grid alone, 2 the grid with the fine one. Each
        // text names what a click would do, so 1 reads "Disable grid" and "Enable fine grid".
        menu.setGridState(0);
        QCOMPARE(texts(display).mid(0, 2), (QStringList{"Enable grid", "Enable fine grid"}));
        menu.setGridState(1);
        QCOMPARE(texts(display).mid(0, 2), (QStringList{"Disable grid", "Enable fine grid"}));
        menu.setGridState(2);
        QCOMPARE(texts(display).mid(0, 2), (QStringList{"Disable grid", "Disable fine grid"}));
        menu.setZoomType(false);
        QCOMPARE(texts(zoom).first(), QStringLiteral("Track zoom"));
        menu.setZoomType(true);
        QCOMPARE(texts(zoom).first(), QStringLiteral("Window zoom"));
        menu.setLoggingState(true);
        QVERIFY(texts(tools).contains(QStringLiteral("Stop Logging")));
        // The first flag is for the trace, the second for the comments. Texts offer the opposite
        // of the state: shown gives "Hide Trace", not shown gives "Show Comments".
        menu.setTraceVisibility(true, false);
        QVERIFY(texts(trace).contains(QStringLiteral("Hide Trace")));
        QVERIFY(texts(trace).contains(QStringLiteral("Show Comments")));

        // The legends' forced flags of a real graph.
        VNGraph owner(QStringLiteral("g"));
        VNLegendManager* legends = owner.getLegendManager();
        menu.setLegendVisibility(legends, false);
        // Visible entries only, because "Detach Legend" is hidden as long as the legends are not
        // displayed.
        QCOMPARE(texts(trace, true).mid(0, 3), (QStringList{"Change Style", "Show Values", "Show Legend"}));
        // Both flags start off, as the "Show" texts above tell, so one call of each switches them
        // on. The menu belongs to another receiver and learns of it only through the next
        // setLegendVisibility.
        owner.displayLegends();
        owner.displayValues();
        menu.setLegendVisibility(legends, false);
        QCOMPARE(texts(trace, true).mid(0, 4),
                 (QStringList{"Change Style", "Detach Legend", "Hide Values", "Hide Legend"}));
        // The second argument says that the legends are detached, which turns "Detach Legend" into
        // "Reattach Legend" in the same place.
        menu.setLegendVisibility(legends, true);
        QCOMPARE(texts(trace, true).mid(0, 3), (QStringList{"Change Style", "Reattach Legend", "Hide Values"}));

        menu.setCodeState(nullptr, false);
        QVERIFY(texts(tools).contains(QStringLiteral("View Code")));
        QVERIFY(!entry(tools, QStringLiteral("Monitor Signals"))->isVisible());
    }

    // Without traces the plot submenus go; without an active trace the axis
    // submenu is hidden and holds "None", checked.
    void axes_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QStringList>("checkable");
        // Layout 1: "None" is checked and there is no "Overlay". A trace's entry is checkable only
        // if it is the axis in use, so here none of them is.
        QTest::newRow("no axis") << 1 << false << QStringList{"None", "tm.A", "tm.B", "tm.C"} << QStringList{"None"}
                                 << QStringList{"None"};
        // Layout 4: the active trace tm.A has its own axis, so its entry is checked. "Overlay" can
        // be checked but is not; that is the one difference from layout 3.
        QTest::newRow("full axis") << 4 << false << QStringList{"None", "Overlay", "tm.A", "tm.B", "tm.C"}
                                   << QStringList{"tm.A"} << QStringList{"Overlay", "tm.A"};
        QTest::newRow("overlayed") << 3 << false << QStringList{"None", "Overlay", "tm.A", "tm.B", "tm.C"}
                                   << QStringList{"Overlay", "tm.A"} << QStringList{"Overlay", "tm.A"};
        // The active trace uses the axis of tm.B, so tm.B is checked in place of its own tm.A, and
        // "Overlay" is not offered.
        QTest::newRow("locked to B") << 2 << true << QStringList{"None", "tm.A", "tm.B", "tm.C"}
                                     << QStringList{"tm.B"} << QStringList{"tm.B"};
    }
    void axes()
    {
        QFETCH(int, layout);
        QFETCH(bool, locked);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, checked);
        QFETCH(QStringList, checkable);
        // Developer mode so that "Signal" and "Import Trace" exist at all; the checks that they
        // are hidden would otherwise follow a null pointer.
        Desktop desktop(true, true);
        MenuReceiver graph;
        VNMenu menu(&graph, false);
        QMenu* m = menu.getMainMenu();
        // Kept across both refreshes below, so setTraceOptions has to empty and refill this
        // submenu, not replace it.
        QMenu* axis = submenu(m, QStringLiteral("Axis"));

        // The default state: no traces, none active and no auto range.
        VNMenuTraceState empty;
        menu.setTraceOptions(empty);
        for (const char* title : {"Zoom", "Display", "Trace", "Signal"})
            QVERIFY2(!submenu(m, QString::fromLatin1(title))->menuAction()->isVisible(), title);
        QVERIFY(!axis->menuAction()->isVisible());
        QVERIFY(!entry(submenu(m, QStringLiteral("File")), QStringLiteral("Import Trace"))->isVisible());
        QCOMPARE(texts(axis), QStringList{QStringLiteral("None")});
        QVERIFY(axis->actions().first()->isChecked());
        QVERIFY(!entry(submenu(m, QStringLiteral("Zoom")), QStringLiteral("Auto Range"))->isChecked());

        VNMenuTraceState state;
        // The active trace tm.A plus the two in others, which must not list the active one again.
        state.traceCount = 3;
        state.hasActive = true;
        state.activeLayout = layout;
        state.activeShown = true;
        state.autoRange = true;
        state.activeKey = QStringLiteral("tm.A");
        state.locked = locked;
        // The flag beside a key marks the trace whose axis the active one is locked to; only tm.B
        // gets it, and only in the locked row.
        state.others = {{QStringLiteral("tm.B"), locked}, {QStringLiteral("tm.C"), false}};
        menu.setTraceOptions(state);
        QVERIFY(axis->menuAction()->isVisible());
        QVERIFY(submenu(m, QStringLiteral("Trace"))->menuAction()->isVisible());
        QVERIFY(entry(submenu(m, QStringLiteral("Zoom")), QStringLiteral("Auto Range"))->isChecked());
        QVERIFY(entry(submenu(m, QStringLiteral("Trace")), QStringLiteral("Hide Trace")));
        QCOMPARE(texts(axis), entries);
        // Collected in menu order, so the expected lists must name "Overlay" before tm.A.
        QStringList on, able;
        for (QAction* action : axis->actions()) {
            if (action->isChecked())
                on << action->text();
            if (action->isCheckable())
                able << action->text();
        }
        QCOMPARE(on, checked);
        QCOMPARE(able, checkable);
        // "None" and "Overlay" count as axis actions too: four without "Overlay", five with it.
        QCOMPARE(menu.getAxisActions().size(), entries.size());
        // The last entry is tm.C in all four rows and is checkable in none of them. The single
        // changeAxis expected next also shows that setting the checks during a refresh calls no
        // slot.
        axis->actions().last()->trigger();
        QCOMPARE(graph.calls, QStringList{QStringLiteral("changeAxis")});

        // Rebuilt on every refresh.
        menu.setTraceOptions(state);
        // The old entries must go before the new ones are added; otherwise the "no axis" row would
        // show eight entries here, not four.
        QCOMPARE(texts(axis), entries);
    }
};

// The moc file included below is needed because MenuReceiver and tst_Menu declare Q_OBJECT in a
// source file; without it their meta-objects would be missing at link time.
VN_TEST(tst_Menu)
#include "tst_Menu.moc"
