// The plot widget: a touch-driven trend plot that holds traces (curves of
// signals against time) and legends (value buttons of signals). Graphs are
// made by configuration scripts (trace and legend lines), by the unit
// screens (a device's loadGraph) and, as a separate legends window, by
// another graph (detachLegends).
//
// The graph lays out and paints its traces and legends, routes touches to
// them, opens the scale editors of an axis, shows warnings of loading
// scripts, keeps its colours and background picture and opens the signal
// selection, pops up its context menu, logs the plotted signals (through
// its log manager) and saves and loads itself as a graph script.
//
// The graph runs in the GUI thread only.
#pragma once

#include "VNLegendManager.h"
#include "VNLegendOptions.h"
#include "VNTraceManager.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QMenu;
class QPixmap;
class VNSignalConfig;

namespace VNModel {

class VNAbstractDevice;
class VNCodeEditor;
class VNDoubleComboSpinBox;
class VNFormat;
class VNLegend;
class VNLogManager;
class VNMenu;
struct VNMenuTraceState;
class VNProfileStructure;
class VNProfileTable;
class VNScript;
class VNTrace;

class VNGraph : public QWidget
{
    Q_OBJECT
    Q_MOC_INCLUDE("VNAbstractDevice.h")

public:
    VNGraph(const QString& name, QWidget* parent = nullptr, Qt::WindowFlags flags = {},
            const char* homeSlot = nullptr);
    ~VNGraph() override;

    // A new graph without window flags, shown; with homeSlot its
    // triggerHomeMethod() is connected to that slot of parent.
    static VNGraph* getInstance(const QString& name, QWidget* parent, const char* homeSlot);

    // ---- Queries ---------------------------------------------------------------------
    bool isEmpty() const;
    int numTraces() const;
    int numLegends() const;
    // The first legend whose signal is the registered signal of that name.
    VNLegend* findLegend(const QString& name) const;
    // The legend under the point; none while the legends are detached.
    VNLegend* findLegend(QPointF point) const;
    // The trace of the legend under the point (which becomes the selected
    // legend).
    VNTrace* findLegendTrace(QPointF point);
    // The first trace that plots the signal of that name.
    VNTrace* findTrace(const QString& name) const;
    // The trace whose curve passes vertically nearest the point.
    VNTrace* findTrace(QPointF& point) const;
    VNLegend* getLegend(const QString& name) const;
    // The foreground blended into the background by percentage, on the
    // channels that tone has.
    QColor getShade(int percentage, const QColor& tone) const;

    VNTraceManager* getTraceManager() { return m_pTraceManager; }
    VNLogManager* getLogManager() const;
    VNMenu* getMenu() const { return m_menu; }
    // Logging runs: the log manager's structure samples.
    bool isLogging() const;
    // What the menu shows of the traces (the active trace, layouts, axes).
    VNMenuTraceState menuState() const;
    VNLegendManager* getLegendManager() { return m_pLegendManager; }
    VNLegendOptions::LockType_t getLockType() const { return m_lockType; }
    void setLockType(VNLegendOptions::LockType_t lock) { m_lockType = lock; }
    bool getAutoSizeButtons() const { return m_autoSizeButtons; }
    void setAutoSizeButtons(bool on) { m_autoSizeButtons = on; }
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    QColor getBackground() const { return m_background; }
    QColor getForeground() const { return m_foreground; }
    QString getPixmapName() const { return m_pixmapName; }
    bool hasPixmap() const { return m_pixmap != nullptr; }
    QStringList getWarnings() const { return m_warnings; }
    QString getBaseName() const { return m_baseName; }
    int getScriptMode() const { return m_scriptMode; }
    // A signal selection already made in another mode is made anew.
    void setScriptMode(int mode);
    VNScript* getSource() const;
    VNProfileStructure* getStructure() const;
    // The text the script loader could not use (shown with the script once
    // the code editor exists).
    QString getScriptRemainder() const { return m_scriptRemainder; }
    VNGraph* getLegendsWindow() const { return m_legendsWindow.data(); }
    // The signal selection dialog, once it was opened.
    VNSignalConfig* getSignalSelector() const;
    VNGraph* getOwner() const { return m_owner.data(); }
    // The value editor (exists once a value was edited).
    VNDoubleComboSpinBox* getValueEditor() const { return m_valueBox; }
    VNDoubleComboSpinBox* getHighEditor() const { return m_highBox; }
    VNDoubleComboSpinBox* getLowEditor() const { return m_lowBox; }
    // The script code editor, once opened.
    VNCodeEditor* getCodeEditor() const;
    // The table editors of a trace's points and of its calibration, while
    // they are open.
    VNProfileTable* getProfileTable() const { return m_profileTable; }
    VNProfileTable* getCalibrationTable() const { return m_calibrationTable; }

    // ---- Items -----------------------------------------------------------------------
    // Adopts a trace (its constructors call this) and its legend.
    void addTrace(VNTrace* trace);
    // Takes the trace and its legend off the graph (the trace is not deleted).
    void removeTrace(VNTrace* trace);
    void addLegend(VNLegend* legend);
    void removeLegend(VNLegend* legend);
    // Removes every trace and legend.
    void clear();
    // Lays this graph and its legends window out again.
    void resize();
    // Flows the legends into the legend area.
    void arrangeButtons();
    void autoSizeButtons();

    // ---- Appearance ------------------------------------------------------------------
    // With base the object name follows only while it equals the base name,
    // and the base name becomes name; without, only the object name changes.
    void setObjectName(const QString& name, bool base);
    void setObjectName(const QString& name) { setObjectName(name, true); }
    // The picture of that file in the styles directory, or none.
    void setPixmap(const QString& name);
    // The path of a plain file name in the styles directory; empty for a
    // missing file, a path or a name that leads out of the directory.
    static QString stylePath(const QString& name);
    // An invalid colour leaves the stored one; the legends get both as given.
    void setContrast(const QColor& background, const QColor& foreground);
    Q_INVOKABLE void setAppearance(const QRect& geometry, const QString& background, const QString& foreground,
                       const QString& pixmap);

    // ---- Script ----------------------------------------------------------------------
    // The window description line (and the legends line while the legends
    // are detached).
    QString getWindowDescription() const;
    // Applies a window description (from "[") or a legends line (from
    // "Legends") at position; the position reached, position when no "["
    // stands there, or -(position + 2) for a position group without ",".
    int decodeDimensions(const QString& text, int position);
    // Writes the graph script, with or without the signals' definitions
    // (each condition once, inside its signal's definition): replacing the
    // file whole or not at all, or appended to it (a log's header). False
    // while the creating script loads or when it cannot be written.
    bool toFile(const QString& name, bool withEquations, bool append = false);
    static const QRegularExpression ms_positionDecoder;
    static const QRegularExpression ms_dimensionDecoder;
    static const QRegularExpression ms_contrastDecoder;
    void defineSource(VNScript* source);
    void setStructure(VNProfileStructure* structure = nullptr);
    // Answers the graph's file questions instead of a file dialog (title,
    // whether a name to save is asked); an empty answer cancels. Tests set it.
    using FileChooser = std::function<QString(QWidget*, const QString&, bool)>;
    static void setFileChooser(FileChooser chooser);
    // A file name from the chooser when one is set, else from Qt's file
    // dialog when someone can answer it; empty when cancelled.
    static QString chooseFile(QWidget* parent, const QString& title, bool save, const QString& start = QString());
    void setScriptRemainder(const QString& remainder);
    void setStatusMenu(QMenu* menu) { m_statusMenu = menu; }
    void setStatusMessage(const QString& message);
    QString getStatusMessage() const { return m_statusMessage; }

signals:
    void onResize(VNGraph* pGraph);
    void nameChanged(QString newName);
    void triggerHomeMethod();
    void changeConfig(VNAbstractDevice* pDevice);

public slots:
    void displayWarning(const QString& warning);
    void removeWarning(const QString& warning);
    void reportStatus(bool add, const QString& message);
    void legendSelected(VNLegend* legend, bool enabled);
    void executeHomeMethod() { emit triggerHomeMethod(); }
    // The legend becomes the selected legend and is moved at the release.
    void moveTrace(VNLegend* sender);
    // Shows or hides the values (names) of all legends.
    void displayValues();
    void displayLegends();
    // Opens the value editor over the legend's value; the legend's trace
    // becomes the active one.
    void editValue(VNLegend* sender);
    // The value editor's value goes to the selected legend, else to the
    // active trace; done closes it.
    void changeTraceValue(bool done);
    void hideSpinBoxes();
    // Opens the signal selection (made once, in the graph's script mode;
    // a cancel that leaves the graph empty runs the graph's home slot).
    void editSignal(VNLegend* = nullptr);
    // The signal selection window that made this graph becomes its own.
    void setSignalSelector(QPointer<VNSignalConfig> selector);
    void hideConfiguration();
    // The legend's colour (and its trace's pen) from a colour dialog.
    void editColor(VNLegend* sender);
    void detachLegends();

    // ---- Files and logging -------------------------------------------------------------
    void setSampleRate(int milliseconds);
    // Starts logging to the log manager's file and appends the graph
    // script to it; a failure stops the timer and is shown.
    bool logProfile();
    bool stopLogging();
    // Stops a running log (and says so); else, on the instrument, logs to
    // "plot.log" on the USB stick when one is there.
    void editLoggingSettings();
    void saveLogStructure();
    void saveConfiguration();
    void loadConfiguration();
    void newConfiguration();
    // The active trace takes a picture of "Styles" as its pen.
    void changePen();
    // The background from a colour dialog, the foreground its inverse.
    void changeColor();
    // A comment typed by the user becomes an event of the trace nearest the
    // touch, else of the active trace at the present time.
    void insertComment();
    // The active trace's signal plotted against its calibration in a new
    // window.
    void changeProfileType();
    // ---- Tables and code ------------------------------------------------------------
    // The active trace's points in a table over the right half (else the
    // only trace's, else the plot's logged columns); open already, the
    // table's edits go straight into the points.
    void editProfile();
    // The calibration table of the active trace's signal over the right half.
    void editCalibration();
    // Compares the active trace's curve with one read from a chosen file
    // and shows how alike they are and the shift that fits them best.
    void compareProfile();
    // Opens or closes the script code editor over the lower half; closing
    // asks whether to make the graph anew from the edited text. With show,
    // true opens and false closes, and the items' own script text is shown.
    void editCode();
    void editCode(bool* show);
    // Makes the traces and legends anew from the code editor's text.
    bool implementChanges();
    // Lists the graph's signals in the code editor, or takes them out again.
    void showSignalCode();
    void monitorSignalCode();
    // The listed signals show their present values (refreshed as the graph
    // repaints), or not.
    void switchSignalMonitoring();

    // ---- Single curves ---------------------------------------------------------------
    // A chosen table or raw file becomes a static trace of its own.
    void loadProfile();
    // Writes the active trace's history to a chosen file (the plot's
    // logged columns without an active trace).
    void saveProfile();
    // The Low and High editors of the active trace's Y axis (else of the
    // time axis), one above the other in the middle of the plot.
    void setRange();

    // Menu entries with nothing behind them yet.
    void editConditions() {}
    void identifyProfile() {}
    void changeAxis();

    // ---- Time axis, zoom and grid ----------------------------------------------------
    void changeXScale(double scale, VNFormat* units);
    void animateX(double offset, double scale);
    void Zoom(double factor, bool autoRange);
    void plotTraces(double) { repaint(); }
    void autoRange() { m_pTraceManager->autoRange(); }
    // One fit of the active trace's axis; the scale editors close.
    void autoScaleTrace();
    // Empties the active trace's profile, else clears the traces' signals;
    // a graph without traces clears its legends' instead.
    void clearProfile();
    void clearGridOffset() { m_pTraceManager->clearGridOffset(); }
    void setGridOffset() { m_pTraceManager->setGridOffset(int(m_currentPos.x())); }
    void changeZoomType() { m_pTraceManager->changeZoomType(); }
    void zoomIn() { m_pTraceManager->zoomIn(); }
    void zoomOut() { m_pTraceManager->zoomOut(); }
    void displayTrace() { m_pTraceManager->displayTrace(); }
    void displayComments() { m_pTraceManager->switchCommentEnabling(); }
    // Grid mode 1 and off; fine grid (2) and grid.
    void enableGrid();
    void enableSmallGrid();
    // The High and Low editors over an axis of the trace (its X axis or its
    // Y axis); the entered ends go to the trace manager's changeTraceScale.
    void openScaleEditors(VNTrace* trace, bool xScale);
    void changeTraceScale(bool done);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Left and Right step the marker along the X-axis trace's samples.
    void keyPressEvent(QKeyEvent* event) override;
    // A single tap, acted on when the click window ends.
    void mouseClickEvent(QMouseEvent* event);
    void paintEvent(QPaintEvent* event) override;
    // Called with a null event to lay the graph out again.
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void checkClick();
    void holdOn();

private:
    // Where the dragged active trace (or legend) would drop at the current
    // touch point.
    QRectF findNewAxisPosition(VNTrace*& trace, int& position, bool* onAxis);
    QRectF findNewLegendPosition(VNLegend*& legend, int& position);
    // Moves the active trace's axis or legend to that drop position.
    void moveActiveTrace(bool remove);
    // The end of a drag that selected something (zoom box, axis range).
    void finishDrag();
    // A trace of the points of a table or raw file, in a signal of this
    // graph named for the path; false (nothing made) for a missing file.
    bool importCurve(const QString& file);
    // A table editor over the right half of the graph, made on first use
    // into *table (which its Close clears).
    VNProfileTable* openTable(VNProfileTable** table);
    // The open table that takes its width off the plot, if any.
    VNProfileTable* shownTable() const;
    // Tells the menu what the code editor shows.
    void updateCodeState();
    // A double tap on a plot beside its table: the table's current row
    // becomes the sample at the tapped time; false without such a table.
    bool selectTableRow();

    QString m_baseName;
    QTimer m_clickTimer;
    QTimer m_holdTimer;
    int m_clickCount = 0;
    QPointF m_pressPos;
    QPointF m_lastPos;
    QPointF m_currentPos;
    bool m_selecting = false;
    QTimer m_repaintTimer;
    VNTraceManager m_traceManager;
    VNTraceManager* m_pTraceManager;
    VNLegendManager m_legendManager;
    VNLegendManager* m_pLegendManager;
    VNLegendOptions::LockType_t m_lockType = 5;
    bool m_moving = false;
    QElapsedTimer m_pressTime;
    VNDoubleComboSpinBox* m_valueBox = nullptr;
    VNDoubleComboSpinBox* m_highBox = nullptr;
    VNDoubleComboSpinBox* m_lowBox = nullptr;
    bool m_editingX = false;
    QPointer<VNScript> m_source;
    VNMenu* m_menu = nullptr;
    QPointer<VNLogManager> m_logManager;
    bool m_autoSizeButtons = true;
    bool m_modified = false;
    QStringList m_warnings;
    QColor m_background;
    QColor m_foreground;
    QPixmap* m_pixmap = nullptr;
    QString m_pixmapName;
    int m_scriptMode = 3;
    const char* m_homeSlot = nullptr;
    QPointer<QMenu> m_statusMenu;
    QString m_statusMessage;
    QString m_scriptRemainder;
    QPointer<VNGraph> m_legendsWindow;
    QPointer<VNSignalConfig> m_signalSelector;
    QPointer<VNGraph> m_owner;
    VNProfileTable* m_profileTable = nullptr;
    VNProfileTable* m_calibrationTable = nullptr;
    QPointer<VNCodeEditor> m_codeEditor;
};

} // namespace VNModel
