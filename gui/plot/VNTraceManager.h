// The trace manager of a graph: the ordered list of its traces and what they
// share. It lays the plot out (a column per "Full Axis" trace left of the
// plot, "Overlayed Axis" columns over it, the X band under it, the legend
// column at its right), keeps the common time axis (pixels per millisecond
// and the offset, the same in every trace), the X units, the plot mode, the
// active trace that touches and editors act on, the marker line and the live
// follow of the present.
//
// A pixel x of time t: (t + X offset) * X scale + plot left.
//
// GUI thread only.
#pragma once

#include "VNAxis.h"
#include "VNFormat.h"
#include "VNLegendOptions.h"
#include "VNRange.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <limits>

class QPainter;
class QColor;

namespace VNModel {

class VNAbstractSignal;
class VNFormat;
class VNLegend;
class VNTrace;

class VNTraceManager
{
public:
    VNTraceManager();
    ~VNTraceManager() = default;
    VNTraceManager(const VNTraceManager&) = delete;
    VNTraceManager& operator=(const VNTraceManager&) = delete;

    // ---- Layout and painting -----------------------------------------------------------
    void resize(const QRectF& widgetArea);
    // Average character width and height; takes effect on the next resize.
    void setFontSize(const QSizeF& size);
    QSizeF getFontSize() const { return m_fontSize; }
    // Where the axis editors go, in the middle of the plot.
    QRect getCentralArea(bool openEditors);
    void paint(QPainter* painter, const QColor& markerColour, QList<double>* markers);
    void paintMarkers(QPainter* painter, QList<double>* markers);

    QRectF getOuterArea() const { return m_outerArea; }
    QRectF getPlotArea() const { return m_plotArea; }
    QRectF getPaintArea() const { return m_paintArea; }
    QRectF getXBand() const { return m_xBand; }
    QRectF getLegendArea() const { return m_legendColumn; }
    QRectF getSelection() const { return m_selection; }
    void setSelection(const QRectF& selection) { m_selection = selection; }
    int getLineHeight() const { return m_legendRowHeight; }
    int getAxesWidth() const { return m_axesWidth; }
    int getAxisWidth() const { return m_axisWidth; }
    int getMargin() const { return m_margin; }
    int getXAxisHeight() const { return m_xAxisHeight; }

    // ---- List --------------------------------------------------------------------------
    void addTrace(VNTrace* trace, bool takeXAxis);
    void removeOne(VNTrace* trace);
    void deleteAll();
    void rearrange(const QList<VNTrace*>& list);
    void moveTrace(VNTrace* trace, int index);
    void moveActiveTrace(VNTrace* target, int side, bool axis, QPointF point, bool remove);
    QStringList getTraceList() const;
    const QList<VNTrace*>& getTraces() const { return m_traces; }
    int numTraces() const { return int(m_traces.size()); }
    VNTrace* findTrace(VNAbstractSignal* signal) const;
    VNTrace* findTrace(const QString& signalName) const;
    VNTrace* findTrace(QPointF& point) const;
    VNTrace* findTrace(VNLegend* legend) const;
    VNTrace* findLegend(QPointF point) const;
    VNTrace* findAxis(QPointF point, bool* nearAxis = nullptr) const;
    QRectF findAxisPosition(QPointF point, VNTrace*& trace, int& side, bool* onAxis);
    VNTrace* traceExists(VNFormat* units) const;
    bool hasColor(const QColor& colour) const;
    VNTrace* getXAxisTrace() const { return m_xAxisTrace; }

    // ---- Active trace --------------------------------------------------------------------
    void setActive(VNTrace* trace, bool selected);
    bool isActive(VNTrace* trace) const;
    VNTrace* getActiveTrace() const { return m_activeTrace; }
    bool isActiveSelected() const { return m_activeSelected; }
    bool selectActiveTrace(QPointF& point);
    bool selectXAxis(QPointF& point);
    void clipToSelected(QPointF& point) const;
    void changeAxis(const QString& name);
    void displayTrace();
    void switchCommentEnabling();
    void autoScaleTrace();
    // Empties the active trace's profile, else clears every trace's signal;
    // false when there was no trace.
    bool clearProfile();
    void changeTraceState() {}

    // ---- Zoom and time axis --------------------------------------------------------------
    void Zoom(double factor, bool autoRange);
    void Zoom(QRectF r);
    void ZoomX(double factor, bool autoRange);
    void zoomIn();
    void zoomOut();
    void autoRange();
    void changeXScale(double k, VNFormat* units);
    void animateX(double offset, double scale);
    QPointF panZoom(QPointF point, QPointF drag);
    void changeTraceScale(bool xScale, double high, double low, const QString& unitsText);
    void autoRangeOffset();
    void setGridOffset(int x);
    void clearGridOffset();
    void changeZoomType();
    bool swapXAxisState(int y);

    double getXScale() const { return m_xScale; }
    double getXOffset() const { return m_xOffset; }
    VNRange getXScaleLimits() const { return m_xScaleLimits; }
    void setXScaleLimits(const VNRange& limits) { m_xScaleLimits = limits; }
    VNFormat* getXUnits() const { return m_xUnits.data(); }
    bool isLive() const { return m_live; }
    void setLive(bool live) { m_live = live; }
    // While live and untouched by an X zoom or pan, the view fits the data
    // (oldest sample at the left edge, the present at the right one).
    bool isFittingData() const { return m_fitData; }
    void setFittingData(bool on) { m_fitData = on; }
    bool getShowX() const { return m_showX && m_xAxisTrace; }
    bool getZoomType() const { return m_zoomType; }
    bool getPan() const { return m_pan; }
    void setPan(bool pan) { m_pan = pan; }
    bool isXSelected() const { return m_xSelected; }
    void setXSelected(bool on) { m_xSelected = on; }
    int getGridType() const { return m_gridType; }
    void setGridType(int grid) { m_gridType = grid; }
    bool getNoLegendColumn() const { return m_noLegendColumn; }
    void setNoLegendColumn(bool on) { m_noLegendColumn = on; }

    // ---- Mode ------------------------------------------------------------------------------
    // The plot profile (0 "Dynamic", 1 "Static", 2 "Calibration", 3 "FFT").
    int getPlotMode() const { return m_plotMode; }
    void setPlotMode(int mode);
    void swapPlotMode();

    // ---- Markers ---------------------------------------------------------------------------
    double getMarker() const { return m_marker; }
    void setMarker(int x);
    void moveMarker(int steps);
    void clearMarkers();
    // The marker's pixel x; the marker is cleared when it left the plot.
    double getUpdatedMarkerPosition();

    // ---- Touch -----------------------------------------------------------------------------
    bool click(QPointF point, VNLegendOptions::LockType_t lock);
    bool doubleClick(QPointF point, VNLegendOptions::LockType_t lock, bool keepStill);

    bool getLegendsDetached() const { return m_legendsDetached; }
    void setLegendsDetached(bool detached) { m_legendsDetached = detached; }

private:
    // The time of pixel x (along the common time axis).
    double timeAt(double x) const;
    // The X band's height for the digits of the trace's X format.
    void updateXAxisHeight(VNTrace* trace);
    // Hides or shows the X axis by a touch at height y; true when it did.
    bool xAxisTouch(double y);

    QList<VNTrace*> m_traces;
    int m_plotMode = 0;
    QSizeF m_fontSize{-1, -1};
    QRectF m_outerArea;
    QRectF m_plotArea;
    QRectF m_paintArea;
    QRectF m_xBand;
    QRectF m_legendColumn;
    QRectF m_selection;
    int m_gridType = VNGrid::GRID_MAJOR;
    bool m_zoomType = true;
    bool m_pan = false;
    bool m_xSelected = false;
    VNTrace* m_xAxisTrace = nullptr;
    VNTrace* m_activeTrace = nullptr;
    QPointer<VNFormat> m_xUnits;
    VNRange m_xScaleLimits{0, 10};
    bool m_live = true;
    bool m_fitData = true;
    bool m_showX = true;
    // The time axis shows: the user's choice, when there is room for it.
    bool m_timeShown = true;
    bool m_noLegendColumn = false;
    bool m_activeSelected = false;
    int m_axesWidth = 0;
    int m_margin = 5;
    int m_axisWidth = 50;
    int m_xAxisHeight = 90;
    int m_legendRowHeight = 20;
    double m_xScale = 0.001;
    double m_xOffset = 0;
    double m_marker = std::numeric_limits<double>::quiet_NaN();
    double m_secondMarker = std::numeric_limits<double>::quiet_NaN();
    bool m_legendsDetached = false;
};

} // namespace VNModel
