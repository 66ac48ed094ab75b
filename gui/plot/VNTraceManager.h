// The trace manager of a graph, as far as a graph without traces needs it:
// the areas that the graph's layout reads (plot area, legend column, legend
// row height, font size), the plot mode, the marker and the flag that tells
// whether the legends are shown in a separate window.
//
// Traces, axes, zoom and the time axis are not part of this build: the
// manager holds no trace, so its layout is the one of an empty plot (no
// axis columns, no X band) and painting draws nothing of its own.
#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <limits>

class QPainter;
class QColor;

namespace VNModel {

class VNLegend;
class VNTrace;

class VNTraceManager
{
public:
    VNTraceManager() = default;

    // Lays the plot out in the widget area.
    void resize(const QRectF& widgetArea);
    // Average character width and height; the legend row height follows
    // on the next resize.
    void setFontSize(const QSizeF& size);
    QSizeF getFontSize() const { return m_fontSize; }

    // Draws the traces (none in this build) and the markers.
    void paint(QPainter* painter, const QColor& markerColour, QList<double>* markers);

    QRectF getOuterArea() const { return m_outerArea; }
    QRectF getPlotArea() const { return m_plotArea; }
    QRectF getLegendArea() const { return m_legendColumn; }
    QRectF getSelection() const { return m_selection; }
    int getLineHeight() const { return m_legendRowHeight; }

    // The plot profile (0 "Dynamic", 1 "Static", 2 "Calibration", 3 "FFT").
    int getPlotMode() const { return m_plotMode; }
    void setPlotMode(int mode) { m_plotMode = mode; }

    // Time of the marker line; NaN when there is none.
    double getMarker() const { return m_marker; }

    // The trace that shows a legend; none without traces.
    VNTrace* findTrace(VNLegend*) const { return nullptr; }
    VNTrace* getActiveTrace() const { return nullptr; }
    int numTraces() const { return 0; }

    bool getLegendsDetached() const { return m_legendsDetached; }
    void setLegendsDetached(bool detached) { m_legendsDetached = detached; }

private:
    int m_plotMode = 0;
    QSizeF m_fontSize{-1, -1};
    QRectF m_outerArea;
    QRectF m_plotArea;
    QRectF m_legendColumn;
    QRectF m_selection;
    int m_margin = 5;
    int m_legendRowHeight = 20;
    double m_marker = std::numeric_limits<double>::quiet_NaN();
    bool m_legendsDetached = false;
};

} // namespace VNModel
