// The plot screen: the full-screen trend plot of the panel, one graph named
// "Plot" at lock level 4 (legends and axes cannot be dragged; a double tap
// in the plot is meant for the trace menu). The graph's home action returns
// to the current home screen. A press on the plot restarts the screen's
// activity timers; after 15 minutes without one the screen returns home.
#pragma once

#include "VNGraph.h"
#include "VNPanelScreen.h"

#include <QPointer>

class QHBoxLayout;
class QVBoxLayout;

namespace VNGui {

class VNPlotScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNPlotScreen(ScreenSelector* selector);
    ~VNPlotScreen() override;

    VNModel::VNGraph* graph() const { return m_graph.data(); }
    // The default background picture when pictures are on, else none.
    void resetBackground();

public slots:
    void onHomePressed();

private:
    QVBoxLayout* verticalLayout;
    QHBoxLayout* hLayout;
    QPointer<VNModel::VNGraph> m_graph;
};

} // namespace VNGui
