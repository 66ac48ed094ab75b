/*
 * Carries out the VNTrendWindows calls by forwarding them to a VNGraph and to the traces and
 * legends built on it. A window comes from make, which ties it to its script; the forwarding calls
 * dereference that pointer, so it must not be null. For a device graph, prepareDeviceGraph comes
 * before any trace or legend is added, since it clears the window, and finishDeviceGraph comes
 * after.
 */
#include "VNGraphWindows.h"

#include "VNGraph.h"
#include "VNLegend.h"
#include "VNScript.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

namespace VNModel {

VNGraph* VNGraphWindows::make(const QString& name, VNScript* source)
{
    VNGraph* window = VNGraph::getInstance(name, nullptr, nullptr);
    window->defineSource(source);
    return window;
}

QWidget* VNGraphWindows::widget(VNGraph* window)
{
    return window;
}

VNGraph* VNGraphWindows::window(QObject* object)
{
    return qobject_cast<VNGraph*>(object);
}

VNScript* VNGraphWindows::source(VNGraph* window)
{
    return window->getSource();
}

void VNGraphWindows::setScriptMode(VNGraph* window, int mode)
{
    window->setScriptMode(mode);
}

void VNGraphWindows::setModified(VNGraph* window, bool modified)
{
    window->setModified(modified);
}

int VNGraphWindows::describe(VNGraph* window, const QString& line, int at)
{
    return window->decodeDimensions(line, at);
}

QObject* VNGraphWindows::addTrace(VNGraph* window, const QString& line, int* position)
{
    return new VNTrace(window, line, position);
}

QObject* VNGraphWindows::addLegend(VNGraph* window, const QString& line, int* position)
{
    return new VNLegend(window, line, position);
}

bool VNGraphWindows::autoSizeButtons(VNGraph* window)
{
    return window->getAutoSizeButtons();
}

void VNGraphWindows::setAutoSizeButtons(VNGraph* window, bool on)
{
    window->setAutoSizeButtons(on);
}

int VNGraphWindows::plotProfile(const QString& name)
{
    return int(VNLegend::ms_plotProfiles.indexOf(name));
}

void VNGraphWindows::setPlotMode(VNGraph* window, int profile)
{
    window->getTraceManager()->setPlotMode(profile);
}

void VNGraphWindows::show(VNGraph* window)
{
    window->show();
}

void VNGraphWindows::followStatus(VNScript* script, VNGraph* window)
{
    // Unique, so a repeated call for the same pair does not deliver each status twice.
    QObject::connect(script, &VNScript::reportStatus, window, &VNGraph::reportStatus, Qt::UniqueConnection);
}

void VNGraphWindows::prepareDeviceGraph(VNGraph* window)
{
    window->setAutoSizeButtons(false);
    window->resize();
    window->hideConfiguration();
    window->clear();
}

void VNGraphWindows::finishDeviceGraph(VNGraph* window)
{
    window->resize();
    // By the checks in VNLegend, a lock of 3 still lets values, status and configuration change,
    // while recolouring needs more than 3 and dragging by line or name more than 4.
    window->setLockType(3);
}

} // namespace VNModel
