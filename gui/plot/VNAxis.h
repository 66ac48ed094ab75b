// Axes of a trace and their tick grids.
//
// A grid (VNGrid) chooses a tick step of the 1-2-5 sequence for the visible
// length of an axis, the decimals of its numbers, and draws its lines either
// as tick marks along an axis or as grid lines across the plot. An axis
// (VNAxis) is the strip beside the plot that shows one direction of a trace:
// its rectangle, its scale (pixels per data unit) and offset as the trace's
// transform uses them, its units, a minor grid of fine ticks and a major grid
// that carries the numbers.
//
// Pixel positions are single precision (QRectF of the plot), data values,
// scales and offsets double precision. GUI thread only (inside the graph's
// paint and layout handling).
#pragma once

#include "VNProfileStructure.h"

#include <QRect>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QColor;
class QPainter;
class QTransform;

namespace VNModel {

class VNDoubleComboSpinBox;
class VNFormat;
class VNGraph;

class VNGrid
{
public:
    // The grid a trace draws over the plot.
    enum gridType_t { GRID_NONE = 0, GRID_MAJOR = 1, GRID_FINE = 2 };

    VNGrid() = default;

    void setParams(axisType_t kind, int tickLength, int divisions);
    // The tick step for extent base units over `divisions` ticks: the
    // smallest unitScale * {1, 2, 5} * 10^e strictly above extent /
    // divisions. Returns the pixel step. The font size and the start take no
    // part in it.
    double calculateSpan(double unitScale, QSizeF fontSize, double start, double extent, double pixelsPerUnit);
    void setSpan(double step, double decades, double pixelsPerUnit);
    // Decimals that tell one division of extent apart (in the units' scale).
    int getPrecision(VNFormat* units, double extent) const;
    // The strip of r where ticks go (the top edge of an X axis, the right
    // edge of a Y axis) and r without it.
    QRectF getTickAxis(QRectF r) const;
    QRectF getClearAxis(QRectF& r) const;
    // Lines at every step across r (data coordinates; the painter carries
    // the trace's transform), at most 100 of them.
    void paintGrid(QPainter* painter, QRectF r) const;
    // The numbers of the ticks in r (pixels), turned by angle degrees.
    void paintNumbers(QPainter* painter, const QRectF& r, int reserved, double angle, double firstPixel,
                      double firstValue, double scale, VNFormat* format) const;

    double getStepRatio() const { return m_stepRatio; }
    double getStep() const { return m_step; }
    double getPixelStep() const { return m_pixelStep; }
    int getTickLength() const { return m_tickLength; }
    int getDecadeCount() const { return m_decadeCount; }
    int getDivisions() const { return m_divisions; }
    int getCyclePosition() const { return m_cyclePosition; }
    axisType_t getKind() const { return m_kind; }

private:
    double m_stepRatio = 1;
    double m_step = 1;
    double m_pixelStep = 0;
    int m_tickLength = 2;
    int m_decadeCount = 0;
    int m_divisions = 10;
    int m_cyclePosition = 0;
    axisType_t m_kind = Y_AXIS;
};

// The decimal position of the leading significant digit of a number's text
// (-2 for "123.4", 2 for "0.05"); point gets the index of the "." (-1 when
// there is none).
int significant(const QString& text, int& point);

class VNAxis
{
public:
    VNAxis(axisType_t kind, VNGraph* graph, VNFormat* units);
    ~VNAxis();
    VNAxis(const VNAxis&) = delete;
    VNAxis& operator=(const VNAxis&) = delete;

    // Geometry, the number of divisions for that length and the display
    // format (from units when given, else from the axis's own units).
    void setParameters(const QRect& r, const QSizeF& font, int tickLength, int reserved, VNFormat* units);
    void setBoundary(const QRect& r, const QSizeF& font);
    void setUnits(VNFormat* units);
    void setOffset(double value);
    // Visible range, units and tick steps after a change of the transform.
    void adjustScale(QTransform* t);
    void paint(QPainter* painter, QRectF clip, QTransform* t);
    // Opens the two editors of the ends of the axis.
    void editScale(VNDoubleComboSpinBox* low, VNDoubleComboSpinBox* high, QColor colour);

    QRectF getBoundary() const { return m_boundary; }
    QRectF getNumberRect() const { return m_numberRect; }
    QRectF getDataRect() const { return m_dataRect; }
    QRectF getUnitsStrip() const { return m_unitsStrip; }
    QRectF getFarStrip() const { return m_farStrip; }
    QSizeF getFontSize() const { return m_fontSize; }
    double getOffset() const { return m_offset; }
    double getOrigin() const { return m_origin; }
    VNFormat* getUnits() const { return m_units; }
    VNFormat* getDisplayFormat() const { return m_displayFormat; }
    const VNGrid& getMinorGrid() const { return m_minorGrid; }
    const VNGrid& getMajorGrid() const { return m_majorGrid; }
    int getReserved() const { return m_reserved; }
    bool isX() const { return m_isX; }
    // The units' scale, 1 without units (or with a scale of 0).
    double unitScale() const;

    // Read and written by the trace directly.
    double m_pixelsPerUnit = 1;
    double m_labelOffset = 0;
    bool m_autoUnits = true;
    bool m_visible = true;
    bool m_compact = false;

private:
    QRectF m_boundary;
    QRectF m_numberRect;
    QRectF m_dataRect;
    QRectF m_unitsStrip;
    QRectF m_farStrip;
    QSizeF m_fontSize{-1, -1};
    double m_offset = 0;
    double m_origin = 0;
    VNGrid m_minorGrid;
    VNGrid m_majorGrid;
    int m_reserved = 0;
    // Not owned: the shown value's format (or a scaled one), which a signal
    // deleted while plotted takes with it before its trace goes.
    QPointer<VNFormat> m_units;
    bool m_isX = false;
    VNFormat* m_displayFormat = nullptr; // owned
    VNGraph* m_graph = nullptr;
    axisType_t m_kind;
};

} // namespace VNModel
