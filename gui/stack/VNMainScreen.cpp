/*
 * Runs the main window of the remote desktop: a single instance that builds the menus and keeps
 * guarded pointers to the instrument and graph windows it opens. Units get an instrument window
 * each, while graphs from the signal factory, the signal dialog or a log file pass through
 * newWidget, which wraps them in a window and lists them under Panels. Menu entries hold no
 * pointer to their window but find it again by text, a unit name or a window title, so these texts
 * act as keys. Converted titles also name the files that saveAll writes and deletePanelWindow
 * removes. The units must be loaded before the panels, because that first step connects the
 * signals that bring new widgets here.
 */
#include "VNMainScreen.h"

#include "VNAbout.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNCommManager.h"
#include "VNCommandSequence.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNDeviceCfgScreen.h"
#include "VNErrorDialog.h"
#include "VNFileDialog.h"
#include "VNFileManager.h"
#include "VNFileWrite.h"
#include "VNGlobals.h"
#include "VNGraph.h"
#include "VNInstrumentScreen.h"
#include "VNMenu.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNTraceManager.h"
#include "VNUTFCodec.h"
#include "VNWidgetPosition.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <memory>

using VNModel::VNAbstractDevice;
using VNModel::VNAbstractUnit;
using VNModel::VNDataManager;
using VNModel::VNGraph;

namespace VNGui {

// Set by getInstance and cleared by the destructor, so after the window has closed and been
// deleted a further getInstance(true) builds a new one.
VNMainScreen* VNMainScreen::m_instance = nullptr;

namespace {

// Serves as the menu text and, in saveAll, as the mark by which the sender is recognised; both
// uses must keep the same string, ampersand included.
const QString SAVE_DESKTOP = QStringLiteral("&Save Desktop");
const QString DESKTOP_TITLE = QStringLiteral("Velsoft Remote Desktop");

QString askWithDialog(QWidget* parent, const QString& label, const QString& title)
{
    return VNNameDialog::getName(parent, label, title);
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Neither pointer is ever null, since the setters put the default back when they are given null;
// askName and changeMode therefore call through them unchecked.
VNMainScreen::NameAsker s_asker = &askWithDialog;
VNMainScreen::Starter s_starter = &startDetached;

// The key text passes through translation in the "MainScreen" context, so a translation can change
// a shortcut; without one the given text is used.
QKeySequence shortcut(const char* text)
{
    return QKeySequence(QCoreApplication::translate("MainScreen", text));
}

// An entry with its shortcut.
template <class Receiver, class Slot>
QAction* addEntry(QMenu* menu, const QString& text, Receiver* receiver, Slot slot, const QKeySequence& keys)
{
    QAction* action = menu->addAction(text, receiver, slot);
    action->setShortcut(keys);
    return action;
}

} // namespace

void VNMainScreen::setNameAsker(NameAsker asker)
{
    s_asker = asker ? asker : &askWithDialog;
}

void VNMainScreen::setStarter(Starter starter)
{
    s_starter = starter ? starter : &startDetached;
}

// With create false this only looks up the instance and may return null. The pointer is set before
// the two loads, so code that asks for the instance during loading gets this window and not a
// second one. The instruments come first because loadDefinedInstruments connects the factory's
// newWidget signal; widgets announced while the scripts load would otherwise be missed.
VNMainScreen* VNMainScreen::getInstance(bool create)
{
    if (!m_instance && create) {
        m_instance = new VNMainScreen;
        m_instance->setAttribute(Qt::WA_DeleteOnClose);
        m_instance->loadDefinedInstruments();
        m_instance->loadDefinedPanels();
    }
    return m_instance;
}

VNMainScreen::VNMainScreen() : QMainWindow(nullptr)
{
    setObjectName(QStringLiteral("VNMainScreen"));
    auto* background = new QLabel(this);
    background->setObjectName(QStringLiteral("background"));
    background->setPixmap(QPixmap(QStringLiteral(":/pics/background.png")));
    background->setScaledContents(true);
    background->setStyleSheet(QStringLiteral("padding: 2px ;\n"));
    background->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    background->setMinimumSize(0, 0);
    setCentralWidget(background);
    QRect area(0, 0, 700, 440);
    // Centres the window: a 1920 by 1080 primary screen gives (610, 320). With no primary screen
    // the corner stays at (0, 0).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        area.moveTo((screen->geometry().width() - 700) / 2, (screen->geometry().height() - 440) / 2);
    setGeometry(area);
    setWindowTitle(QStringLiteral("VelSoft Remote"));
    setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    buildMenus();
    // Graph windows are made without a parent and so do not go down with this one; closing the
    // application's windows at this point takes care of them.
    connect(this, &QObject::destroyed, qApp, &QApplication::closeAllWindows);
}

VNMainScreen::~VNMainScreen()
{
    if (m_instance == this)
        m_instance = nullptr;
}

void VNMainScreen::buildMenus()
{
    QMenuBar* bar = menuBar();
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    m_instrumentsMenu = bar->addMenu(QStringLiteral("&Instruments"));
    m_panelsMenu = bar->addMenu(QStringLiteral("&Panels"));
    if (isDevVersion) {
        m_devicesMenu = bar->addMenu(QStringLiteral("&Devices"));
    }
    // Devices registered before this window existed are entered by the loop, later ones through
    // the signal. The Devices menu must exist by then, as newDevice drops the device when there is
    // no menu.
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::ms_devices.devices())
        newDevice(device.data());
    connect(&VNAbstractDevice::ms_devices, &VNModel::VNDeviceManager::newDevice, this, &VNMainScreen::newDevice);
    if (isDevVersion)
        m_toolsMenu = bar->addMenu(QStringLiteral("&Tools"));
    // The menu appears only when sequences are defined. A name for which getSequence returns null
    // gets no entry.
    const QStringList sequences = VNCommandSequence::getNames();
    if (!sequences.isEmpty()) {
        m_commandsMenu = bar->addMenu(QStringLiteral("Commands"));
        for (const QString& name : sequences)
            if (VNCommandSequence* sequence = VNCommandSequence::getSequence(name))
                connect(m_commandsMenu->addAction(name), &QAction::triggered, sequence,
                        qOverload<>(&VNCommandSequence::run));
    }
    m_helpMenu = bar->addMenu(QStringLiteral("&Help"));

    m_saveAction = addEntry(m_fileMenu, SAVE_DESKTOP, this, qOverload<>(&VNMainScreen::saveAll), shortcut("Ctrl+S"));
    m_exitAction = addEntry(m_fileMenu, QStringLiteral("E&xit"), this, &QWidget::close, shortcut("Ctrl+X"));
    m_newInstrumentAction = addEntry(m_instrumentsMenu, QStringLiteral("&New..."), this,
                                                         &VNMainScreen::openNewInstrument, shortcut("Ctrl+N"));
    // Unit entries are appended below this separator; unitExists and deleteUnit pass over it and
    // over the New entry when they compare names.
    m_instrumentsMenu->addSeparator();
    m_newPlotAction = addEntry(m_panelsMenu, QStringLiteral("New &Plot..."), this, &VNMainScreen::newPlot, shortcut("Ctrl+P"));
    if (isDevVersion)
        m_newNumericAction = addEntry(m_panelsMenu, QStringLiteral("New N&umeric..."), this,
                                                     &VNMainScreen::newPanel, shortcut("Ctrl+U"));
    m_openLogAction = addEntry(m_panelsMenu, QStringLiteral("Open &Data Log..."), this, &VNMainScreen::openLog, shortcut("Ctrl+D"));
    m_openScriptAction = addEntry(m_panelsMenu, QStringLiteral("&Open From File..."), this,
                                                 &VNMainScreen::openScript, shortcut("Ctrl+O"));
    m_panelsMenu->addSeparator();
    // The Tools menu is created only in a development version, so testing the pointer covers that
    // condition as well.
    if (m_toolsMenu) {
        m_terminalAction = addEntry(m_toolsMenu, QStringLiteral("Command &Terminal"), this,
                                                  &VNMainScreen::openProtocolManager, shortcut("Ctrl+T"));
        m_newConnectionAction =
            m_toolsMenu->addAction(QStringLiteral("New Connection"), this, &VNMainScreen::openCommsManager);
    }
    m_contentsAction = m_helpMenu->addAction(QStringLiteral("&Contents"), this, &VNMainScreen::openHelp);
    if (isDevVersion)
        m_examplesAction =
            m_helpMenu->addAction(QStringLiteral("Script Examples"), this, &VNMainScreen::openExample);
    m_aboutAction = m_helpMenu->addAction(QStringLiteral("&About"), this, &VNMainScreen::openAbout);
}

// ---- Instruments --------------------------------------------------------------------------

void VNMainScreen::loadDefinedInstruments()
{
    // Units already known are handled by the loop, and those that appear later by onUnitAnnounced.
    // The unique connections keep a second run from delivering each signal twice.
    VNDataManager* manager = VNDataManager::getInstance();
    for (VNAbstractUnit* unit : manager->getUnits()) {
        if (!unit)
            continue;
        addUnit(unit);
        restoreInstrumentLayout(createInstrumentWindow(unit, 0));
    }
    connect(manager, &VNAbstractUnit::available, this, &VNMainScreen::onUnitAnnounced, Qt::UniqueConnection);
    connect(VNModel::VNSignalFactory::getInstance(), &VNModel::VNSignalFactory::newWidget, this,
            &VNMainScreen::newWidget, Qt::UniqueConnection);
}

void VNMainScreen::onUnitAnnounced(VNAbstractUnit* unit, int state)
{
    // The data manager also reports its own state through the signal.
    VNDataManager* manager = VNDataManager::getInstance();
    // The pointer is only compared, against the manager and its list of units, before anything is
    // read through it. A unit that already has a window is passed over, which keeps repeated state
    // reports from opening more windows.
    if (!unit || unit == manager || !manager->getUnits().contains(unit) || getInstrumentWindow(unit))
        return;
    createInstrumentWindow(unit, state);
}

// Returns the window without showing it; showing is up to the caller or to
// restoreInstrumentLayout. The second argument is ignored, as the status text comes from the unit
// itself. Closing deletes the window and its guarded entry in m_windows then reads null, so
// lookups must allow for null entries.
VNInstrumentScreen* VNMainScreen::createInstrumentWindow(VNAbstractUnit* pUnit, int)
{
    if (!pUnit)
        return nullptr;
    auto* window = new VNInstrumentScreen(this, pUnit, pUnit->objectName());
    m_windows.append(window);
    connect(pUnit, &VNAbstractUnit::available, window, &VNInstrumentScreen::unitAvailable,
            Qt::UniqueConnection);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setFixedSize(480, 302);
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowMaximizeButtonHint);
    window->setStatusMessage(pUnit->getState());
    window->setWindowTitle(pUnit->objectName());
    window->setName(pUnit->objectName());
    window->setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
    return window;
}

// Finds the window by its unit, not by title. Entries whose window has been deleted, and graph
// windows, fail the cast and are skipped.
VNInstrumentScreen* VNMainScreen::getInstrumentWindow(VNAbstractUnit* unit) const
{
    if (!unit)
        return nullptr;
    for (const QPointer<QMainWindow>& w : m_windows)
        if (auto* instrument = qobject_cast<VNInstrumentScreen*>(w.data()))
            if (instrument->getUnit() == unit)
                return instrument;
    return nullptr;
}

// Works only as the slot of a menu entry, because the unit is found through the text of the
// sending action. An instrument window that was closed has been deleted, so a new one is made for
// the same unit.
void VNMainScreen::bringInstrumentWindowToFocus()
{
    auto* action = qobject_cast<QAction*>(sender());
    VNAbstractUnit* unit = action ? VNDataManager::getInstance()->getUnit(action->text()) : nullptr;
    if (!unit)
        return;
    VNInstrumentScreen* window = getInstrumentWindow(unit);
    if (!window)
        window = createInstrumentWindow(unit, unit->getConnectionState());
    window->showNormal();
    window->activateWindow();
}

QString VNMainScreen::askName(const QString& label, const QString& title)
{
    // Trimming makes an entry of blanks equal to an empty one, which the callers take as a cancel.
    return s_asker(this, label, title).trimmed();
}

void VNMainScreen::openNewInstrument()
{
    const QString name = askName(QStringLiteral("Enter Instrument Name:"), QStringLiteral("Instrument Name"));
    if (name.isEmpty())
        return;
    // The name becomes a file and directory name: plain names only.
    if (const QString problem = VNCommManager::nameProblem(name); !problem.isEmpty()) {
        // The rejected name is the title of the warning, cut to its first 80 characters to keep
        // the title short.
        VNErrorDialog::displayWarningMessage(this, name.left(80), problem);
        return;
    }
    VNDataManager* manager = VNDataManager::getInstance();
    manager->addUnit(name);
    VNAbstractUnit* unit = manager->getUnit(name);
    if (!unit)
        return;
    // Adding the unit may already have led to a window through onUnitAnnounced, so an existing one
    // is looked for before another is created.
    VNInstrumentScreen* window = getInstrumentWindow(unit);
    if (!window)
        window = createInstrumentWindow(unit, 0);
    window->show();
    if (!unitExists(unit))
        addUnit(unit);
    window->openCommManagerWindow();
}

// The entry's text is the unit's name, and bringInstrumentWindowToFocus, unitExists and deleteUnit
// all depend on that match.
void VNMainScreen::addUnit(VNAbstractUnit* unit)
{
    if (!unit || unit->objectName().isEmpty())
        return;
    m_instrumentsMenu->addAction(unit->objectName(), this, &VNMainScreen::bringInstrumentWindowToFocus);
}

// Answers true for a null or unnamed unit, so that the caller does not try to add an entry for it.
bool VNMainScreen::unitExists(VNAbstractUnit* unit) const
{
    if (!unit || unit->objectName().isEmpty())
        return true;
    for (QAction* action : m_instrumentsMenu->actions())
        if (!action->isSeparator() && action != m_newInstrumentAction && action->text() == unit->objectName())
            return true;
    return false;
}

// Removes the menu entry only; the unit and its window are left alone. removeAction does not free
// an action, hence the delete, and the search ends at the first match.
void VNMainScreen::deleteUnit(QString& name)
{
    for (QAction* action : m_instrumentsMenu->actions()) {
        if (!action->isSeparator() && action != m_newInstrumentAction && action->text() == name) {
            m_instrumentsMenu->removeAction(action);
            delete action;
            return;
        }
    }
}

// Takes the window off the list without closing it, and returns true even when it was not listed.
bool VNMainScreen::deleteWindowFromList(QPointer<QMainWindow> window)
{
    m_windows.removeAll(window);
    return true;
}

void VNMainScreen::changeMode()
{
    if (!VNDataManager::getInstance()->changeMode(this))
        return;
    // Started again with the arguments it was given (after the program path).
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.isEmpty())
        return;
    // quit only tells the event loop to end, so control comes back here and the new process is
    // still started. The two can be alive together for a moment.
    QCoreApplication::quit();
    s_starter(arguments.first(), arguments.mid(1));
}

// ---- Windows ------------------------------------------------------------------------------

QMainWindow* VNMainScreen::getWindow(QWidget* central) const
{
    // Instrument windows share this list, and a window may have no central widget; the test on
    // central keeps a null argument from matching such a window.
    for (const QPointer<QMainWindow>& w : m_windows)
        if (w && central && w->centralWidget() == central)
            return w.data();
    return nullptr;
}

QMainWindow* VNMainScreen::getWindow(const QString& title) const
{
    // The first window with the title wins, so titles have to be distinct for the Panels menu and
    // Delete to reach the right one. getPlotOrNumericName sees to that for names typed by the
    // user.
    for (const QPointer<QMainWindow>& w : m_windows)
        if (w && w->windowTitle() == title)
            return w.data();
    return nullptr;
}

// More than a query: a window that holds the widget is also raised.
bool VNMainScreen::containsWidget(QWidget* widget)
{
    QMainWindow* window = getWindow(widget);
    if (!window)
        return false;
    window->raise();
    return true;
}

// The common entry point for widgets to be shown. One that is already the central widget of a
// listed window is only raised. Anything that is not a graph becomes a top-level window by itself
// and is neither listed in m_windows nor in the Panels menu; a graph gets a window, menus and an
// entry.
void VNMainScreen::newWidget(QWidget* widget)
{
    if (!widget)
        return;
    if (QMainWindow* window = getWindow(widget)) {
        window->raise();
        return;
    }
    QString name = widget->objectName();
    // The object name may come from a file, so "Plot-Temp" becomes "Plot : Temp", the form used
    // for titles and menu entries.
    convertFileToPanelName(name);
    widget->setWindowTitle(name);
    widget->setObjectName(name);
    auto* graph = qobject_cast<VNGraph*>(widget);
    if (!graph) {
        // Setting the parent hides a widget, which is why it is shown again below. Its own flags
        // are kept and only the window flag is added.
        widget->setParent(nullptr, widget->windowFlags() | Qt::Window);
        VNWidgetPosition::openOver(widget, this);
        widget->showNormal();
        widget->activateWindow();
        return;
    }
    auto* window = new QMainWindow(nullptr, Qt::Window);
    // Read before the graph becomes the central widget, because from then on the window's layout
    // decides the graph's geometry and the wanted position would be lost.
    const QRect geometry = graph->geometry();
    window->setCentralWidget(graph);
    window->setGeometry(geometry);
    QPointer<QObject> guardedWindow(window);  // no downcast while the window goes
    QPointer<VNGraph> guardedGraph(graph);
    // A graph deleted by itself takes its window along. The deletion is deferred, since the window
    // still has to finish dealing with the loss of its child, and the guard covers a window that
    // is already going.
    connect(graph, &QObject::destroyed, window, [guardedWindow] {
        if (guardedWindow)
            guardedWindow->deleteLater();
    });
    // The window reports its end before it deletes its children: the graph,
    // going with it, no longer reaches this screen, and the list is tidied
    // once the window's guard has been cleared.
    connect(window, &QObject::destroyed, this, [this, guardedGraph] {
        if (guardedGraph) {
            disconnect(guardedGraph, nullptr, this, nullptr);
            guardedGraph->deleteLater();
        }
        QMetaObject::invokeMethod(this, &VNMainScreen::removeWindow, Qt::QueuedConnection);
    });
    window->setWindowTitle(name);
    window->setObjectName(name);
    addPanelToMenu(name);
    // A corner at (0, 0) is taken to mean that no position was given, so the window is placed over
    // this one.
    if (geometry.topLeft() == QPoint(0, 0))
        VNWidgetPosition::openOver(window, this);
    connect(graph, &VNGraph::nameChanged, window, &QWidget::setWindowTitle, Qt::UniqueConnection);
    connect(graph, &VNGraph::onResize, this, &VNMainScreen::onWindowSizeChanged, Qt::UniqueConnection);
    m_windows.append(window);
    // newPlot or newPanel stored this name before opening the signal dialog. The dialog is no
    // graph and left this method earlier, so the name is still here for the graph that follows:
    // "Plot : Temp" for a plot entered as "Temp". It replaces the title taken from the graph, and
    // is cleared below so that the next graph does not inherit it.
    if (!m_pendingPanelName.isEmpty()) {
        window->setWindowTitle(m_pendingPanelName);
        addPanelToMenu(m_pendingPanelName);
    } else if (!name.isEmpty()) {
        window->setWindowTitle(name);
    }
    m_pendingPanelName.clear();
    // The graph's own menus; its File menu gets the panel's entries: Delete
    // (named after the title, which finds the window again) and Close
    // (hides it).
    QList<QMenu*> menus;
    if (VNModel::VNMenu* menu = graph->getMenu()) {
        // The list returned by getMenus is owned and freed here; the menus in it are not, and are
        // used after the list has gone.
        std::unique_ptr<QList<QMenu*>> list(menu->getMenus(graph->getScriptMode() == 1));
        if (list)
            menus = *list;
    }
    bool hasFile = false;
    for (QMenu* menu : std::as_const(menus))
        hasFile = hasFile || (menu && menu->title().contains(QLatin1String("File")));
    // Without a File menu there would be no place for Delete and Close, so one is put in front of
    // the others.
    if (!hasFile)
        menus.prepend(new QMenu(QStringLiteral("File"), window->menuBar()));
    for (QMenu* menu : std::as_const(menus)) {
        if (!menu)
            continue;
        if (menu->title().contains(QLatin1String("File"))) {
            QAction* remove = menu->addAction(QStringLiteral("Delete"), this, &VNMainScreen::deletePanelWindow);
            // Must follow the choice of title above: deletePanelWindow reads this name from the
            // action and looks for a window with that title.
            remove->setObjectName(window->windowTitle());
            menu->addAction(QStringLiteral("Close"), window, &QWidget::close);
        }
        window->menuBar()->addMenu(menu);
    }
    // Added after the loop so that it stands last in the bar. Being disabled it cannot be opened;
    // the graph receives it as its status menu.
    auto* status = new QMenu(QStringLiteral("\t"), window->menuBar());
    window->menuBar()->addMenu(status);
    status->setEnabled(false);
    graph->setStatusMenu(status);
    window->menuBar()->setVisible(true);
    graph->show();
    window->showNormal();
    window->activateWindow();
}

// A guarded pointer becomes null when its window is deleted, so removing the entries equal to a
// null pointer drops those of deleted windows and leaves the rest.
void VNMainScreen::removeWindow()
{
    m_windows.removeAll(QPointer<QMainWindow>());
}

// A null graph finds no window and is therefore never read.
void VNMainScreen::onWindowChanged(VNGraph* pWidget)
{
    if (QMainWindow* window = getWindow(pWidget))
        window->setWindowTitle(pWidget->objectName());
}

void VNMainScreen::onWindowSizeChanged(VNGraph* graph)
{
    QMainWindow* window = getWindow(graph);
    if (!window)
        return;
    // The window's own layout fitting the graph below the menu bar is no
    // new description: taken as the window's geometry it would move the
    // window to the corner and shrink it by the menu bar at every resize.
    QRect area = window->rect();
    // The area left for the graph starts just under the bar. In a window 600 by 400 with a bar 22
    // high, bottom() is 21, so the area starts at 22 and is 378 high.
    if (window->menuBar()->isVisible())
        area.setTop(window->menuBar()->geometry().bottom() + 1);
    if (graph->geometry() == area)
        return;
    // Nor is the layout's placing the graph while it lays the window out:
    // the layout takes its new area (below the menu bar) before it moves
    // the menu bar there, which a window just shown has not done yet (the
    // window went to the screen's corner).
    if (window->layout() && graph->geometry() == window->layout()->geometry())
        return;
    // Reached only when the graph's geometry matches neither layout case above, so it was set from
    // elsewhere, and the window takes it over.
    window->setGeometry(graph->geometry());
}

// ---- Panels -------------------------------------------------------------------------------

void VNMainScreen::addPanelToMenu(const QString& title)
{
    if (title.isEmpty())
        return;
    // A title is entered once, so showing a panel of the same name again adds no second entry.
    for (QAction* action : m_panelsMenu->actions())
        if (action->text() == title)
            return;
    m_panelsMenu->addAction(title, this, &VNMainScreen::bringPanelWindowToFocus);
}

void VNMainScreen::removePanelFromMenu(const QString& title)
{
    if (title.isEmpty())
        return;
    for (QAction* action : m_panelsMenu->actions()) {
        if (action->text() == title && !action->isSeparator()) {
            m_panelsMenu->removeAction(action);
            delete action;
            return;
        }
    }
}

// Close merely hides a graph window, which stays in m_windows and can be brought back from here.
void VNMainScreen::bringPanelWindowToFocus()
{
    auto* action = qobject_cast<QAction*>(sender());
    QMainWindow* window = action ? getWindow(action->text()) : nullptr;
    if (!window)
        return;
    window->showNormal();
    window->activateWindow();
}

// "Plot-Temp" gives "Plot : Temp" and "Numeric-Temp" gives "Numeric : Temp"; a name that does not
// begin with either prefix is left unchanged.
void VNMainScreen::convertFileToPanelName(QString& name)
{
    if (name.startsWith(QLatin1String("Plot-")))
        name.replace(QLatin1String("Plot-"), QLatin1String("Plot : "));
    if (name.startsWith(QLatin1String("Numeric-")))
        name.replace(QLatin1String("Numeric-"), QLatin1String("Numeric : "));
}

// The way back from title to file name: "Plot : Temp" gives "Plot-Temp". The string is changed in
// place.
void VNMainScreen::convertPanelToFileName(QString& title)
{
    if (title.contains(QLatin1String("Plot : ")))
        title.replace(QLatin1String("Plot : "), QLatin1String("Plot-"));
    if (title.contains(QLatin1String("Numeric : ")))
        title.replace(QLatin1String("Numeric : "), QLatin1String("Numeric-"));
}

// Yields a single file name with no path in it. "../x" first becomes ".._x" and then, without its
// leading dots, "_x". A title made only of dots ends up empty, so callers must handle an empty
// result. The argument is a copy because the conversion edits it.
QString VNMainScreen::safeFileName(QString title)
{
    convertPanelToFileName(title);
    title.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    while (title.startsWith(QLatin1Char('.')))
        title.remove(0, 1);
    return title;
}

QString VNMainScreen::desktopDirectory() const
{
    return VNDataManager::getInstance()->getDBFilePath(VNModel::VNFileManager::SCRIPT_STORAGE_DIR);
}

QString VNMainScreen::instrumentLayoutFile() const
{
    return VNDataManager::getInstance()->getDBFilePath(QStringLiteral("instruments.layout"));
}

// Writes one line per open instrument window as name, x, y and visibility, for example
// "Cryo,120,80,1". A window that was closed has been deleted and gets no line.
void VNMainScreen::saveInstrumentLayout() const
{
    QString text;
    for (const QPointer<QMainWindow>& w : m_windows) {
        auto* instrument = qobject_cast<VNInstrumentScreen*>(w.data());
        if (!instrument || !instrument->getUnit())
            continue;
        // pos() includes the window frame, as move() does on restoring, so a window does not drift
        // by the height of its title bar from one session to the next.
        const QPoint at = instrument->pos();
        text += QStringLiteral("%1,%2,%3,%4\n")
                    .arg(instrument->getUnit()->objectName())
                    .arg(at.x())
                    .arg(at.y())
                    .arg(instrument->isVisible() ? 1 : 0);
    }
    // With no instrument window open, the file from an earlier save stays as it is.
    if (text.isEmpty())
        return;
    if (!VNModel::replaceFileContent(instrumentLayoutFile(), VNUTFCodec::toBytes(text)))
        VN_WARNING("Instrument windows' places not saved in %s", VN_CSTR(instrumentLayoutFile()));
}

// Uses the first line that has exactly four fields and the unit's name; without a file or such a
// line the window is neither moved nor shown here.
void VNMainScreen::restoreInstrumentLayout(VNInstrumentScreen* window) const
{
    if (!window || !window->getUnit())
        return;
    QFile file(instrumentLayoutFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString name = window->getUnit()->objectName();
    while (!file.atEnd()) {
        const QStringList fields = VNUTFCodec::fromBytes(file.readLine()).trimmed().split(QLatin1Char(','));
        if (fields.size() != 4 || fields.at(0) != name)
            continue;
        bool xOk = false, yOk = false;
        const int x = fields.at(1).toInt(&xOk);
        const int y = fields.at(2).toInt(&yOk);
        // A place off every screen (a screen since removed) is not taken.
        const QPoint at(x, y);
        bool onScreen = false;
        for (QScreen* screen : QGuiApplication::screens())
            onScreen = onScreen || screen->availableGeometry().contains(at);
        // The flags are needed besides the screen test: a number that cannot be read becomes 0,
        // and (0, 0) usually lies on a screen.
        if (xOk && yOk && onScreen)
            window->move(at);
        // Independent of the position, so a window whose saved place was refused is still shown if
        // it was visible when saved.
        if (fields.at(3) == QLatin1String("1"))
            window->show();
        return;
    }
}

// Builds the same path as saveAll does for a titled graph. An empty name must stop here, as the
// path would then be the directory itself.
void VNMainScreen::removePanelDataFiles(const QString& title)
{
    const QString file = safeFileName(title);
    if (file.isEmpty())
        return;
    const QString path = desktopDirectory() + QLatin1Char('/') + file;
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

// The title is taken from the Delete action's object name, so this works only as that action's
// slot. The window leaves the list before it closes. Graph windows normally just hide on close, so
// the delete attribute is set first; the deletion then waits for the event loop, which keeps the
// sending action alive until this slot returns.
void VNMainScreen::deletePanelWindow()
{
    auto* action = qobject_cast<QAction*>(sender());
    const QString title = action ? action->objectName() : QString();
    QMainWindow* window = getWindow(title);
    if (!window)
        return;
    m_windows.removeAll(QPointer<QMainWindow>(window));
    removePanelFromMenu(title);
    removePanelDataFiles(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->close();
    showNormal();
    activateWindow();
}

// Only graphs count. Moving an instrument window is not a change, so it alone does not lead to the
// question on closing.
bool VNMainScreen::desktopHasChanged() const
{
    for (const QPointer<QMainWindow>& w : m_windows)
        if (auto* graph = w ? qobject_cast<VNGraph*>(w->centralWidget()) : nullptr)
            if (graph->isModified())
                return true;
    return false;
}

void VNMainScreen::changesSaved()
{
    for (const QPointer<QMainWindow>& w : m_windows)
        if (auto* graph = w ? qobject_cast<VNGraph*>(w->centralWidget()) : nullptr)
            graph->setModified(false);
}

void VNMainScreen::saveAll()
{
    // A direct call within the slot, so sender() still names the menu entry inside the other
    // overload.
    saveAll(QString());
}

void VNMainScreen::saveAll(QString dir)
{
    // Starts as false when no window is listed, so an empty desktop brings no success message.
    bool success = !m_windows.isEmpty();
    if (dir.isEmpty())
        dir = desktopDirectory();
    VNModel::VNFileManager::checkDir(dir);
    int n = 1;
    for (const QPointer<QMainWindow>& w : std::as_const(m_windows)) {
        auto* graph = w ? qobject_cast<VNGraph*>(w->centralWidget()) : nullptr;
        if (!graph)
            continue;
        const QString file = safeFileName(w->windowTitle());
        QString path;
        if (!file.isEmpty()) {
            // Replaced whole by the save, or left as it was.
            path = dir + QLatin1Char('/') + file;
        } else {
            path = dir + QStringLiteral("/Screen") + QString::number(n);
            // Untitled graphs take the next free number. If Screen1 exists, the first of them
            // becomes Screen2, n moves on to 3, and the next one starts looking at Screen3.
            while (QFileInfo::exists(path))
                path = dir + QStringLiteral("/Screen") + QString::number(++n);
            ++n;
        }
        // The modified mark is cleared only after a successful write, so a graph that failed still
        // counts as changed when the window is closed. The loop goes on with the other graphs.
        if (graph->toFile(path, false)) {
            graph->setModified(false);
        } else {
            VNErrorDialog::displayWarningMessage(
                this, DESKTOP_TITLE,
                graph->objectName() +
                    QStringLiteral(" could not be saved because the file is unavailable (script may still be loading)"));
            success = false;
        }
    }
    saveInstrumentLayout();
    // The message is meant for the menu command alone. On exit the sender is either absent or the
    // Exit entry, which is why the text is compared and not just the presence of an action.
    auto* action = qobject_cast<QAction*>(sender());
    if (success && action && action->text() == SAVE_DESKTOP)
        QMessageBox::information(this, tr("Velsoft Remote Desktop"), QStringLiteral("\nDesktop succesfully saved\n"));
}

void VNMainScreen::loadDefinedPanels()
{
    VNDataManager::getInstance()->loadScripts();
}

// The window closes whichever answer is given; the answer only decides whether the desktop is
// saved first.
void VNMainScreen::closeEvent(QCloseEvent* event)
{
    if (desktopHasChanged() &&
        VNConfirmDialog::displayYesNoMessage(this, DESKTOP_TITLE,
                                             QStringLiteral("Do you want to save changes to your desktop?")))
        saveAll(QString());
    event->accept();
}

// Asks until the name is free or the entry is empty, which cancels. The test uses the full title,
// "Plot : Temp" for instance, so a plot and a numeric panel may both be called "Temp".
QString VNMainScreen::getPlotOrNumericName(const QString& kind)
{
    const QString label = QStringLiteral("Enter ") + kind + QStringLiteral(" Name:");
    const QString title = kind + QStringLiteral(" Name");
    QString name = askName(label, title);
    if (name.isEmpty())
        return QString();
    while (getWindow(kind + QStringLiteral(" : ") + name)) {
        QMessageBox::information(this, tr("Entry Warning"),
                                 QStringLiteral("\nName '") + name +
                                     QStringLiteral("' is already in use.  Please enter a different name\n"));
        name = askName(label, title);
        if (name.isEmpty())
            return QString();
    }
    return name;
}

// True means that a name was given and the signal dialog opened, not that a plot exists yet. The
// name waits in m_pendingPanelName for the graph.
bool VNMainScreen::newPlot()
{
    const QString name = getPlotOrNumericName(QStringLiteral("Plot"));
    if (name.isEmpty())
        return false;
    m_pendingPanelName = QStringLiteral("Plot : ") + name;
    openSignalConfig(1);
    return true;
}

void VNMainScreen::newPanel()
{
    const QString name = getPlotOrNumericName(QStringLiteral("Numeric"));
    if (name.isEmpty())
        return;
    m_pendingPanelName = QStringLiteral("Numeric : ") + name;
    openSignalConfig(2);
}

void VNMainScreen::newLog()
{
    openSignalConfig(0);
}

// The mode is 0 from newLog, 1 from newPlot and 2 from newPanel. The object name is set before
// newWidget, which turns it into the window's title. The dialog's own newWidget signal then brings
// its result back to the same method.
void VNMainScreen::openSignalConfig(int mode)
{
    auto* dialog = new VNSignalConfig(this, script_Modes_t(mode));
    dialog->setObjectName(QStringLiteral("Select Signals"));
    newWidget(dialog);
    connect(dialog, &VNSignalConfig::newWidget, this, &VNMainScreen::newWidget);
}

void VNMainScreen::openLog()
{
    QString path = VNGraph::chooseFile(this, QStringLiteral("Select File"), false, QStringLiteral("logs/*.*"));
    if (path.isEmpty())
        return;
    // Picking the ".ev" file opens the log it is named after: "run.dat.ev" becomes "run.dat".
    if (path.endsWith(QLatin1String(".ev")))
        path.chop(3);
    auto* graph = new VNGraph(path, nullptr);
    VNModel::VNSignalFactory::loadFile(path, QString(), graph, nullptr, nullptr);
    if (graph->getTraceManager())
        graph->getTraceManager()->ZoomX(1.0, true);
    graph->Zoom(1.0, true);
    // Comes last because newWidget reads the graph's name and geometry, which have to be settled
    // by then.
    newWidget(graph);
}

void VNMainScreen::openScript()
{
    const QString path = VNGraph::chooseFile(this, QStringLiteral("Select File"), false, QStringLiteral("*.*"));
    // No graph is passed and the result is not used, so whatever is to be shown has to arrive
    // through the factory's newWidget signal.
    if (!path.isEmpty())
        VNModel::VNSignalFactory::loadFile(path, QString(), nullptr, nullptr, nullptr);
}

void VNMainScreen::openExample()
{
    const QString path = VNGraph::chooseFile(this, QStringLiteral("Select File"), false, QStringLiteral("examples/*.*"));
    if (path.isEmpty())
        return;
    for (const QPointer<QObject>& object : VNModel::VNSignalFactory::loadFile(path, QString(), nullptr, nullptr,
                                                                               nullptr)) {
        if (auto* graph = qobject_cast<VNGraph*>(object.data())) {
            // The height is doubled before newWidget, which copies the graph's geometry to its
            // window: 600 by 300 becomes 600 by 600. Only the first graph among the loaded objects
            // is treated this way.
            QRect g = graph->geometry();
            g.setHeight(g.height() * 2);
            graph->setGeometry(g);
            newWidget(graph);
            return;
        }
    }
}

// ---- Devices, tools, help -----------------------------------------------------------------

void VNMainScreen::newDevice(VNAbstractDevice* device)
{
    if (!device || !m_devicesMenu)
        return;
    // Announced from a unit's thread: the device may have gone meanwhile.
    bool registered = false;
    // The pointer is compared with the registered devices and not followed until a match is found,
    // since it may belong to a device already deleted.
    for (const QPointer<VNAbstractDevice>& known : VNAbstractDevice::ms_devices.devices())
        registered = registered || known.data() == device;
    if (!registered)
        return;
    QAction* entry = m_devicesMenu->addAction(device->objectName(), this, &VNMainScreen::openDevice);
    // The entry goes with its device, so the menu does not offer names that openDevice could no
    // longer resolve.
    connect(device, &QObject::destroyed, entry, &QObject::deleteLater);
}

void VNMainScreen::openDevice()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    // Device windows are not graphs and so are missing from m_windows; this list of guarded
    // pointers keeps each name to one window. Closing deletes a window, and its entry then reads
    // null and is skipped.
    for (const QPointer<QWidget>& w : std::as_const(m_deviceWindows))
        if (w && w->objectName() == action->text()) {
            w->raise();
            return;
        }
    auto* window = new VNDeviceCfgScreen(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setDevice(VNAbstractDevice::getDevice(nullptr, action->text()));
    // Has to be set before newWidget, which uses it as the title, and it is the key the search
    // above compares with the menu text.
    window->setObjectName(action->text());
    newWidget(window);
    m_deviceWindows.append(window);
}

void VNMainScreen::openCommsManager()
{
    auto* window = new VNCommManager(
        this, COMMS_MANAGER_NAME,
        VNDataManager::getInstance()->getDBFilePath(VNModel::VNFileManager::INTERFACE_STORAGE_DIR));
    window->setWindowTitle(window->objectName());
    window->setVisible(true);
    window->showNormal();
    window->setFocus();
}

void VNMainScreen::openProtocolManager() {}

void VNMainScreen::openAbout()
{
    VNAbout::createInstance(this)->displayVersion(versionNumber);
}

void VNMainScreen::openHelp() {}

} // namespace VNGui
