// The main window of the desktop front end (calvane-desktop): lists the
// remote instruments and gives each a window of its own, wraps graphs into
// panel windows saved as the desktop (one graph script per panel in the
// unit's "scripts" directory, loaded again at start), runs stored command
// sequences, and opens the connection manager and the About window. One
// instance; the instrument program never makes it.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

class QAction;
class QMenu;

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
class VNGraph;
}

namespace VNGui {

class VNInstrumentScreen;

class VNMainScreen : public QMainWindow
{
    Q_OBJECT

public:
    // With create, made (and its instruments and panels loaded) when there
    // is none; without, the instance or null.
    static VNMainScreen* getInstance(bool create);
    ~VNMainScreen() override;

    VNInstrumentScreen* getInstrumentWindow(VNModel::VNAbstractUnit* unit) const;
    void deleteUnit(QString& name);
    bool deleteWindowFromList(QPointer<QMainWindow> window);
    QMainWindow* getWindow(QWidget* central) const;
    QMainWindow* getWindow(const QString& title) const;
    bool containsWidget(QWidget* widget);
    void addUnit(VNModel::VNAbstractUnit* unit);
    bool unitExists(VNModel::VNAbstractUnit* unit) const;
    void addPanelToMenu(const QString& title);
    void removePanelFromMenu(const QString& title);
    static void convertFileToPanelName(QString& name);
    static void convertPanelToFileName(QString& title);
    // The panel title as a plain file name: "/" and "\" become "_", leading
    // dots go.
    static QString safeFileName(QString title);
    void removePanelDataFiles(const QString& title);
    bool desktopHasChanged() const;
    void changesSaved();
    void loadDefinedInstruments();
    void loadDefinedPanels();
    QString getPlotOrNumericName(const QString& kind);
    void openSignalConfig(int mode);
    // The directory of the saved desktop.
    QString desktopDirectory() const;
    // The file beside it that keeps each instrument window's place and
    // whether it showed ("instruments.layout": name,x,y,shown a line).
    QString instrumentLayoutFile() const;
    void saveInstrumentLayout() const;
    // The window takes its saved place and shows when it showed.
    void restoreInstrumentLayout(VNInstrumentScreen* window) const;

    QList<QPointer<QMainWindow>> windows() const { return m_windows; }
    QList<QPointer<QWidget>> deviceWindows() const { return m_deviceWindows; }
    QMenu* instrumentsMenu() const { return m_instrumentsMenu; }
    QMenu* panelsMenu() const { return m_panelsMenu; }
    QMenu* devicesMenu() const { return m_devicesMenu; }
    QMenu* toolsMenu() const { return m_toolsMenu; }
    QMenu* commandsMenu() const { return m_commandsMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }
    QMenu* fileMenu() const { return m_fileMenu; }

    // Who answers the name dialogs (tests answer them); the default shows
    // the name dialog.
    using NameAsker = QString (*)(QWidget* parent, const QString& label, const QString& title);
    static void setNameAsker(NameAsker asker);
    // Who starts the program again after a mode change (tests record it);
    // the default starts a detached process.
    using Starter = bool (*)(const QString& program, const QStringList& arguments);
    static void setStarter(Starter starter);

public slots:
    VNInstrumentScreen* createInstrumentWindow(VNModel::VNAbstractUnit* pUnit, int state = 0);
    void newWidget(QWidget* widget);
    void newDevice(VNModel::VNAbstractDevice* device);
    void openCommsManager();
    void openProtocolManager();
    void openNewInstrument();
    void changeMode();
    void bringInstrumentWindowToFocus();
    void bringPanelWindowToFocus();
    void openScript();
    bool newPlot();
    void newLog();
    void newPanel();
    void openDevice();
    void openLog();
    void openExample();
    void openAbout();
    void openHelp();
    void saveAll(QString dir);
    void saveAll();
    void onWindowChanged(VNModel::VNGraph* pWidget);
    void onWindowSizeChanged(VNModel::VNGraph* graph);
    void removeWindow();
    void deletePanelWindow();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // A unit the data manager announces: a window when it is a remote unit
    // without one.
    void onUnitAnnounced(VNModel::VNAbstractUnit* unit, int state);

private:
    VNMainScreen();
    void buildMenus();
    QString askName(const QString& label, const QString& title);

    QMenu* m_toolsMenu = nullptr;
    QMenu* m_panelsMenu = nullptr;
    QMenu* m_instrumentsMenu = nullptr;
    QMenu* m_commandsMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_devicesMenu = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_newInstrumentAction = nullptr;
    QAction* m_newPlotAction = nullptr;
    QAction* m_newNumericAction = nullptr;
    QAction* m_openLogAction = nullptr;
    QAction* m_openScriptAction = nullptr;
    QAction* m_terminalAction = nullptr;
    QAction* m_newConnectionAction = nullptr;
    QAction* m_contentsAction = nullptr;
    QAction* m_examplesAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QList<QPointer<QMainWindow>> m_windows;
    QList<QPointer<QWidget>> m_deviceWindows;
    QString m_pendingPanelName;

    static VNMainScreen* m_instance;
};

} // namespace VNGui
