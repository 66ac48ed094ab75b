// The plot widget: a touch-driven trend plot that holds legends (value
// buttons of signals) and, in a later build, traces of signals against
// time. Graphs are made by configuration scripts (legend lines), by the
// unit screens (a device's loadGraph) and, as a separate legends window, by
// another graph (detachLegends).
//
// This build has no traces, menus, plot logging or table and code editors of
// its own: the graph lays out, paints and routes touches to its legends,
// shows warnings of loading scripts, keeps its colours and background picture
// and opens the signal selection. The slots that would open the missing
// windows do nothing.
//
// The graph runs in the GUI thread only.
#pragma once

#include "VNLegendManager.h"
#include "VNLegendOptions.h"
#include "VNTraceManager.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QMenu;
class QPixmap;
class VNSignalConfig;

namespace VNModel {

class VNAbstractDevice;
class VNDoubleComboSpinBox;
class VNLegend;
class VNProfileStructure;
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
    // legend); none in this build.
    VNTrace* findLegendTrace(QPointF point);
    VNLegend* getLegend(const QString& name) const;
    // The foreground blended into the background by percentage, on the
    // channels that tone has.
    QColor getShade(int percentage, const QColor& tone) const;

    VNTraceManager* getTraceManager() { return m_pTraceManager; }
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
    void setScriptMode(int mode) { m_scriptMode = mode; }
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

    // ---- Items -----------------------------------------------------------------------
    void addLegend(VNLegend* legend);
    void removeLegend(VNLegend* legend);
    // Removes every legend (and trace).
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
    // An invalid colour leaves the stored one; the legends get both as given.
    void setContrast(const QColor& background, const QColor& foreground);
    void setAppearance(const QRect& geometry, const QString& background, const QString& foreground,
                       const QString& pixmap);

    // ---- Script ----------------------------------------------------------------------
    void defineSource(VNScript* source);
    void setStructure(VNProfileStructure* structure = nullptr);
    void setScriptRemainder(const QString& remainder) { m_scriptRemainder = remainder; }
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
    // Opens the value editor over the legend's value.
    void editValue(VNLegend* sender);
    // The value editor's value goes to the selected legend; done closes it.
    void changeTraceValue(bool done);
    void hideSpinBoxes();
    // Opens the signal selection (made once, in the graph's script mode;
    // a cancel that leaves the graph empty runs the graph's home slot).
    void editSignal(VNLegend* = nullptr);
    void hideConfiguration();
    // No colour editor in this build.
    void editColor(VNLegend*) {}
    void detachLegends();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Called with a null event to lay the graph out again.
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void checkClick();
    void holdOn();

private:
    QString m_baseName;
    QTimer m_clickTimer;
    QTimer m_holdTimer;
    int m_clickCount = 0;
    QPointF m_pressPos;
    QPointF m_currentPos;
    QTimer m_repaintTimer;
    VNTraceManager m_traceManager;
    VNTraceManager* m_pTraceManager;
    VNLegendManager m_legendManager;
    VNLegendManager* m_pLegendManager;
    VNLegendOptions::LockType_t m_lockType = 5;
    bool m_moving = false;
    QElapsedTimer m_pressTime;
    VNDoubleComboSpinBox* m_valueBox = nullptr;
    QPointer<VNScript> m_source;
    QPointer<VNProfileStructure> m_structure;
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
};

} // namespace VNModel
