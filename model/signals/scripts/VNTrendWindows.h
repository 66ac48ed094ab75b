// What scripts and devices ask of the trend windows (the plot screens): a
// window made from a script's "Window" line, the traces and legends of its
// lines, a device's home-page graph laid out before and after the device
// fills it. The model holds a window only as a VNGraph pointer and never
// looks inside it: every operation goes through the registered
// implementation. The screens register theirs at start; a program without
// screens has none, and a script's window, trace and legend lines are then
// not available.
#pragma once

#include "VNRegistered.h"

#include <QString>

class QObject;
class QWidget;

namespace VNModel {

class VNGraph;
class VNScript;

class VNTrendWindows : public VNRegistered<VNTrendWindows>
{
public:
    virtual ~VNTrendWindows();

    // A new shown window named name, made for script source.
    virtual VNGraph* make(const QString& name, VNScript* source) = 0;
    // The window as a widget; the trend window an object is (or null).
    virtual QWidget* widget(VNGraph* window) = 0;
    virtual VNGraph* window(QObject* object) = 0;
    // The script that made the window (null for one made elsewhere).
    virtual VNScript* source(VNGraph* window) = 0;
    // The kind of signal selection the window opens (1 plot, 2 numeric).
    virtual void setScriptMode(VNGraph* window, int mode) = 0;
    virtual void setModified(VNGraph* window, bool modified) = 0;
    // Reads a window or legends line from position at: the end position,
    // or minus the failing position.
    virtual int describe(VNGraph* window, const QString& line, int at) = 0;
    // A trace or a legend read from a line, put on the window; position
    // gets the end position, or minus the failing position (the caller
    // deletes an item whose line does not read).
    virtual QObject* addTrace(VNGraph* window, const QString& line, int* position) = 0;
    virtual QObject* addLegend(VNGraph* window, const QString& line, int* position) = 0;
    // Whether the window sizes its legend buttons itself.
    virtual bool autoSizeButtons(VNGraph* window) = 0;
    virtual void setAutoSizeButtons(VNGraph* window, bool on) = 0;
    // The index of a plot profile by name, -1 for none.
    virtual int plotProfile(const QString& name) = 0;
    virtual void setPlotMode(VNGraph* window, int profile) = 0;
    virtual void show(VNGraph* window) = 0;
    // The window shows the script's "waiting for signal" reports.
    virtual void followStatus(VNScript* script, VNGraph* window) = 0;
    // A device's graph: emptied and set up before the device fills it, laid
    // out and locked after.
    virtual void prepareDeviceGraph(VNGraph* window) = 0;
    virtual void finishDeviceGraph(VNGraph* window) = 0;
};

} // namespace VNModel
