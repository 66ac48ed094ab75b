// The plot screens' side of the model's trend windows: each operation on a
// VNGraph, its traces and its legends.
#pragma once

#include "VNTrendWindows.h"

namespace VNModel {

// Adds no fields to its base: what a call changes lives in the VNGraph, so one instance can serve
// several windows.
class VNGraphWindows : public VNTrendWindows
{
public:
    VNGraph* make(const QString& name, VNScript* source) override;
    QWidget* widget(VNGraph* window) override;
    // Null when the object is not a VNGraph.
    VNGraph* window(QObject* object) override;
    VNScript* source(VNGraph* window) override;
    void setScriptMode(VNGraph* window, int mode) override;
    void setModified(VNGraph* window, bool modified) override;
    int describe(VNGraph* window, const QString& line, int at) override;
    QObject* addTrace(VNGraph* window, const QString& line, int* position) override;
    // Parsing starts at *position, or at 0 for a null pointer, and the end is written back,
    // negative for some malformed lines. The legend registers itself with its graph.
    QObject* addLegend(VNGraph* window, const QString& line, int* position) override;
    bool autoSizeButtons(VNGraph* window) override;
    void setAutoSizeButtons(VNGraph* window, bool on) override;
    // Index into the legend's profile names, such as 1 for "Static", or -1 for an unknown name.
    int plotProfile(const QString& name) override;
    void setPlotMode(VNGraph* window, int profile) override;
    void show(VNGraph* window) override;
    void followStatus(VNScript* script, VNGraph* window) override;
    void prepareDeviceGraph(VNGraph* window) override;
    void finishDeviceGraph(VNGraph* window) override;
};

} // namespace VNModel
