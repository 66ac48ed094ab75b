// A trace: one plotted signal of a graph. It draws the curve of the signal's
// samples (its history, its calibration table or a spectrum, by plot mode),
// owns a Y axis and an X axis, keeps the scales and offsets of both
// directions, and carries a legend button. The trace is itself the
// transform from data to pixels:
//
//   pixel x = kx * (t + X offset) + plot left
//   pixel y = ky * (v - Y offset) + plot bottom      (ky < 0)
//
// Layouts: "Invisible" (nothing painted), "No Axis" (own scale, no axis),
// "Locked Axis" (the scales of the trace it is locked to, its master),
// "Overlayed Axis" (a compact axis over the plot) and "Full Axis" (an axis
// in its own column). Traces locked to a master follow every change of its
// scales.
//
// Script form, one line, no spaces of its own:
//
//   LAYOUT[{lo,hi}][@SIGNAL][&]LEGEND
//
// for example Full Axis{0,10}&Bar(red)=MB1.T1.Temperature(Legend). The
// limits fix the Y axis (auto-range off); "@" locks the trace to the trace
// of that signal. Limits are never written back.
//
// GUI thread only.
#pragma once

#include "VNAxis.h"
#include "VNLegend.h"
#include "VNLegendOptions.h"
#include "VNRange.h"
#include "VNScriptItem.h"

#include <QColor>
#include <QList>
#include <QPen>
#include <QPointer>
#include <QRectF>
#include <QRegularExpression>
#include <QStringList>
#include <QTransform>

#include <memory>

class QPainter;
class QPixmap;

namespace VNModel {

class VNAbstractSignal;
class VNFormat;
class VNGraph;
class VNProfile;
class VNScriptLocator;
class VNVectorColumns;

enum traceLayout_t {
    TRACE_INVISIBLE = 0,
    TRACE_NO_AXIS = 1,
    TRACE_LOCKED = 2,
    TRACE_OVERLAYED = 3,
    TRACE_FULL = 4
};

class VNTrace : public VNScriptItem, public QTransform
{
    Q_OBJECT

public:
    // From a trace line; *result gets the position reached (the line's
    // length) or minus the position of the fault. A trace with a result not
    // above 0 is the caller's to delete.
    VNTrace(VNGraph* graph, const QString& text, int* result);
    // Of a signal (required), with a new legend of it.
    VNTrace(VNAbstractSignal* signal, VNGraph* graph, QPen pen, const QString& legendText,
            VNLegendOptions::LegendLayout_t legendLayout, int mode);
    ~VNTrace() override;

    // ---- Script form -----------------------------------------------------------------
    using VNScriptItem::Implement;
    int Implement(const QString& text, int pos);
    QString getDescription(bool html);
    // Walks a trace line for the code editor; the position reached.
    static int getScriptType(const QString& text, int pos, VNScriptLocator* locator);
    bool getParametersFromLegend();

    // ---- Layout ------------------------------------------------------------------------
    void setBoundaries(const QRectF& plot, const QRectF& legendArea, const QSizeF& font);
    void setAxis(const QRect& axisColumn, int tickLength, int reserved);
    void setXVisibility(bool visible);
    void enableGrid(VNGrid::gridType_t grid) { m_grid = grid; }
    VNGrid::gridType_t getGrid() const { return m_grid; }
    void setLayout(traceLayout_t layout, VNTrace* other);
    traceLayout_t getLayout() const { return m_layout; }
    void lockTrace(VNTrace* other);
    void unlockTrace(VNTrace* other);
    VNTrace* getMaster() const { return m_master; }
    const QList<VNTrace*>& getLockedTraces() const { return m_locked; }
    void setMode(int mode);
    int getMode() const { return m_mode; }

    // ---- Scales --------------------------------------------------------------------------
    // The transform from the two axes; then the axes follow.
    void adjustScale();
    void Zoom(double factorOrSpan, bool autoRange, VNFormat* units, double offset);
    void Zoom(QRectF r);
    void ZoomX(double factorOrSpan, bool autoRange, VNFormat* units, double offset);
    void setXScale(double k, VNFormat* units);
    void animateX(double offset);
    void animateY(double dy);
    void setAutoRange(bool on);
    bool getAutoRange() const { return m_autoRange; }
    double getZoomFactor();
    // With auto-range on: one fit of the values in view when they left the
    // band a fit keeps them in, fill less than a third of it, or the band
    // moved (the plot was resized, traces came or went).
    void fitValues();
    // Where a fit puts the values: the pixels kept free below them and
    // above them. A margin keeps them off the plot's frame; the traces of
    // one plot (those with an axis of their own) each take a band a step
    // higher than the one before, so that two flat or alike curves never
    // share a pixel row.
    struct FitBand {
        double below = 0;
        double above = 0;
        double height = 0; // of the plot it was made for
        bool operator==(const FitBand& o) const;
    };
    FitBand fitBand() const;
    void matchAxes(VNTrace* other);
    void setTraceOffset(QPointF p);

    double getXScale() const { return m_xAxis.m_pixelsPerUnit; }
    double getYScale() const { return m_yAxis.m_pixelsPerUnit; }
    double getXOffset() const { return m_xAxis.getOffset(); }
    double getYOffset() const { return m_yAxis.getOffset(); }
    QRectF getPlotRect() const { return m_plotRect; }
    QRectF getVisibleData() const { return m_visibleData; }
    QRectF getLegendArea() const { return m_legendArea; }

    // ---- Data ----------------------------------------------------------------------------
    VNProfile* getProfile();
    QRectF getRange();
    double getYPosition(double x);
    QPointF getTruePoint(const QPointF& p) const { return m_inverse.map(p); }
    void addEvent(double x, const QString& text);
    void overrideValue(double v, VNFormat* units);
    VNFormat* getFormat();
    VNFormat* getXFormat();

    // ---- Appearance ----------------------------------------------------------------------
    void setPen(QPen pen);
    QPen getPen() const { return m_pen; }
    QColor getGridColor() const { return m_gridColor; }
    QColor getFineGridColor() const { return m_fineGridColor; }
    bool isDisplayed() const { return m_displayed; }
    void setDisplayed(bool on) { m_displayed = on; }
    bool hasComments() const { return m_comments; }
    void setComments(bool on) { m_comments = on; }
    bool hasMarkerImage() const { return m_markerImage != nullptr; }

    void paint(QPainter* p, QRectF clip);
    // The pixel points of the curve that the last paint drew.
    const QVector<QPointF>& getPaintedCurve() const { return m_curve; }
    void paintAxis(QPainter* p, QRectF clip);
    void paintXAxis(QPainter* p, QRectF r);
    void paintGrid(QPainter* p, QRectF r);

    VNAxis& xAxis() { return m_xAxis; }
    VNAxis& yAxis() { return m_yAxis; }
    VNAbstractSignal* getSignal() const { return m_signal.data(); }
    VNLegend* getLegend() const { return m_legend.data(); }
    VNGraph* getGraph() const { return m_graph.data(); }
    void setGraph(VNGraph* graph) { m_graph = graph; }

    // "Invisible", "No Axis", "Locked Axis", "Overlayed Axis", "Full Axis".
    static const QStringList ms_traceType;
    static const QRegularExpression ms_traceDecoder;
    static const QRegularExpression ms_limitsDecoder;
    static const QRegularExpression ms_parentDecoder;

signals:
    void xScaleChanged(double scale, VNFormat* units);

public slots:
    void updateValue(double newValue);
    bool doubleClick(QPointF mousePos, VNLegendOptions::LockType_t lockLevel);
    bool doubleClick(QPointF mousePos) { return doubleClick(mousePos, 0); }
    bool click(QPointF mousePos, VNLegendOptions::LockType_t lockLevel);
    bool click(QPointF mousePos) { return click(mousePos, 0); }
    bool press(QPointF mousePos, VNLegendOptions::LockType_t lockLevel);
    bool press(QPointF mousePos) { return press(mousePos, 0); }
    void autoScale(bool continuous);
    void autoScale() { autoScale(false); }
    void editScale(bool xScale);
    void editScale() { editScale(false); }
    void removeTrace();
    void setContrast(QColor background, QColor foreground);
    void setPixmap(QString filename);

private:
    void init();
    void bindSignal(VNAbstractSignal* signal);
    void setYOffset(double v) { m_yAxis.setOffset(v); }
    void setXOffset(double v) { m_xAxis.setOffset(v); }
    // The values of the profile in the visible time window, resp. the time
    // window of data (all of them when the window holds no sample).
    VNRange visibleRange(VNProfile* profile) { return windowRange(profile, m_visibleData); }
    VNRange windowRange(VNProfile* profile, const QRectF& data);
    // The fit of the X axis to the data, spread over width pixels.
    bool fitX(double width);
    // Whether the curve follows live data: a Dynamic trace of a graph whose
    // view keeps the present in sight. Its curve is then thinned in columns
    // that stay put as the view scrolls, so that a repaint thins only the
    // samples added since the last one.
    bool followsLive() const;
    // The curve's pixel points in the data window: those of the last paint
    // while neither the samples nor the view changed since.
    const QVector<QPointF>& curvePoints(VNProfile* profile, const QRectF& window);

    // What the curve's points were made from.
    struct CurveKey {
        const VNProfile* profile = nullptr;
        quint64 revision = 0;
        double kx = 0, ky = 0, dx = 0, dy = 0, from = 0, to = 0;
        int columns = 0;
        bool live = false;
        bool operator==(const CurveKey& o) const
        {
            return profile == o.profile && revision == o.revision && kx == o.kx && ky == o.ky && dx == o.dx
                && dy == o.dy && from == o.from && to == o.to && columns == o.columns && live == o.live;
        }
    };
    CurveKey m_curveKey;
    QVector<QPointF> m_curve;
    // The values of the last window asked of a view that stands still:
    // a fit at every repaint reads the samples again only once they or the
    // window changed.
    struct RangeKey {
        const VNProfile* profile = nullptr;
        quint64 revision = 0;
        double from = 0, to = 0;
        bool operator==(const RangeKey& o) const
        {
            return profile == o.profile && revision == o.revision && from == o.from && to == o.to;
        }
    };
    RangeKey m_rangeKey;
    VNRange m_range;
    // The live curve's samples by columns (made on first use).
    std::unique_ptr<VNVectorColumns> m_columns;

    QTransform m_inverse;
    QPointer<VNAbstractSignal> m_signal;
    QPen m_pen;
    QColor m_background{Qt::white};
    QColor m_foreground{Qt::black};
    QColor m_gridColor{224, 224, 224};
    QColor m_fineGridColor{192, 192, 192};
    QRectF m_plotRect;
    QRectF m_legendArea;
    QSizeF m_fontSize{-1, -1};
    QRectF m_visibleData;
    QPointer<VNGraph> m_graph;
    VNAxis m_xAxis;
    VNAxis m_yAxis;
    bool m_autoRange = true;
    // The band of the last fit.
    FitBand m_fittedBand;
    VNGrid::gridType_t m_grid = VNGrid::GRID_NONE;
    bool m_displayed = true;
    bool m_comments = false;
    QPixmap* m_markerImage = nullptr; // owned
    QPointer<VNLegend> m_legend;
    int m_mode = PROFILE_DYNAMIC;
    QList<VNTrace*> m_locked;
    VNProfile* m_spectrum = nullptr;
    traceLayout_t m_layout = TRACE_FULL;
    VNTrace* m_master = nullptr;
};

} // namespace VNModel
