/*
 * Chooses tick steps for an axis and paints its ticks, numbers and units text beside a plot.
 * setParameters fixes the rectangles and the number of divisions. adjustScale then turns the
 * trace's transform into a visible data range, settles the units, and derives the major step, the
 * decimals and from these the minor step. paint relies on those results, so adjustScale has to run
 * after a change of transform, offset or units and before painting. Ticks are drawn in data
 * coordinates under the trace's transform, numbers and units in pixels.
 */
#include "VNAxis.h"

#include "VNConstants.h"
#include "VNDoubleComboSpinBox.h"
#include "VNFormat.h"
#include "VNGraph.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace VNModel {

namespace {

// Width of the strips at the ends of an axis (units text, scale editors).
const int STRIP = 22;

// Never returns 0, because paint and adjustScale divide by the result.
double safeScale(VNFormat* units)
{
    if (!units || units->getScale() == 0)
        return 1;
    return units->getScale();
}

} // namespace

// ---- Grid ---------------------------------------------------------------------------

void VNGrid::setParams(axisType_t kind, int tickLength, int divisions)
{
    m_kind = kind;
    m_tickLength = tickLength;
    m_divisions = divisions;
}

double VNGrid::calculateSpan(double unitScale, QSizeF, double, double extent, double pixelsPerUnit)
{
    const double u = unitScale == 0 ? 1 : unitScale;
    // An empty range has no step of its own, so the step and pixel step of the last call stay in
    // force.
    if (extent == 0)
        return m_pixelStep;
    m_step = u;
    m_decadeCount = 0;
    m_cyclePosition = 0;
    const double target = extent / m_divisions;
    if (target > 0 && std::isfinite(target)) {
        // The factors that lead from one member of 1, 2, 5, 10 to the next.
        static const double up[3] = {2, 2.5, 2};
        // cycle is 0, 1 or 2 while the step is 1, 2 or 5 times a power of ten of u. With u = 1,
        // extent 3 and 10 divisions the target is 0.3: the step goes down 1, 0.5, 0.2, then up
        // once to 0.5, leaving cycle at 2.
        int cycle = 0;
        int descended = 0;
        // Down from u until the step is not above the target.
        int guard = 0;
        while (m_step > target && ++guard < 4000) {
            cycle = (cycle + 2) % 3;
            m_step /= up[cycle];
            if (cycle == 0)
                ++descended;
        }
        // Up until it is strictly above.
        while (!(m_step > target) && m_step > 0 && ++guard < 8000) {
            m_step *= up[cycle];
            cycle = (cycle + 1) % 3;
            if (cycle == 0)
                --descended;
        }
        // Counts whole decades below u, so a step of 0.05 with u = 1 gives 1. Steps above u count
        // as 0.
        m_decadeCount = descended > 0 ? descended : 0;
        m_cyclePosition = cycle;
    }
    // Repeated division can underflow to 0 for a tiny target. A step of 0 would break the
    // divisions by the step in paint.
    if (m_step == 0)
        m_step = 1;
    // The step as a multiple of the unit scale. paintNumbers adds it from tick to tick and
    // multiplies by the scale again before formatting.
    m_stepRatio = m_step / u;
    m_pixelStep = pixelsPerUnit * m_step;
    return m_pixelStep;
}

// Takes over a step that was derived elsewhere. The step ratio and cycle position are left alone,
// so a grid set this way suits paintGrid but not paintNumbers.
void VNGrid::setSpan(double step, double decades, double pixelsPerUnit)
{
    m_step = step;
    m_decadeCount = int(decades);
    m_pixelStep = step * pixelsPerUnit;
}

int VNGrid::getPrecision(VNFormat* units, double extent) const
{
    double a = extent / m_divisions;
    if (units)
        a *= units->getScale();
    a = std::fabs(a);
    if (a < VNLSB || a >= 1 || !std::isfinite(a))
        return 0;
    int n = 0;
    while (a < 1) {
        a *= 10;
        ++n;
    }
    // Above 6 the step chosen for the division is normally the next power of ten, which needs one
    // decimal less: 0.07 becomes 7 after two shifts, but a step of 0.1 needs one decimal. 0.3
    // becomes 3 after one shift and keeps 1.
    return a > 6 ? n - 1 : n;
}

QRectF VNGrid::getTickAxis(QRectF r) const
{
    if (m_kind == X_AXIS)
        return QRectF(r.x(), r.y(), r.width(), m_tickLength);
    return QRectF(r.x() + r.width() - m_tickLength, r.y(), m_tickLength, r.height());
}

QRectF VNGrid::getClearAxis(QRectF& r) const
{
    if (m_kind == X_AXIS)
        return QRectF(r.x(), r.y() + m_tickLength, r.width(), r.height() - m_tickLength);
    return QRectF(r.x(), r.y(), r.width() - m_tickLength, r.height());
}

void VNGrid::paintGrid(QPainter* p, QRectF r) const
{
    if (!(m_step > 0) || !std::isfinite(m_step))
        return;
    p->save();
    p->setClipRect(r, Qt::IntersectClip);
    // The painter carries the data-to-pixel transform, which would also scale the pen's width. A
    // cosmetic pen keeps its width in pixels.
    QPen pen(p->pen().color());
    pen.setCosmetic(true);
    pen.setStyle(Qt::SolidLine);
    p->setPen(pen);
    if (m_kind == X_AXIS) {
        // First multiple of the step inside r: from 2.3 with a step of 0.5, ceil(4.6) = 5 gives
        // 2.5.
        const double first = std::ceil(r.x() / m_step) * m_step;
        // A range of 100 steps or more gets no lines at all instead of a part of them. Near 1e16
        // steps from zero a double no longer resolves single steps.
        if (r.width() < 100 * m_step && std::fabs(first / m_step) < 1e16) {
            for (int i = 0; i <= 100; ++i) {
                const double x = first + i * m_step;
                if (!(x < r.x() + r.width()))
                    break;
                p->drawLine(QLineF(x, r.y(), x, r.y() + r.height()));
            }
        }
    } else {
        const double first = std::ceil(r.y() / m_step) * m_step;
        if (r.height() < 100 * m_step) {
            for (int i = 0; i <= 100; ++i) {
                const double y = first + i * m_step;
                if (!(y < r.y() + r.height()))
                    break;
                p->drawLine(QLineF(r.x(), y, r.x() + r.width(), y));
            }
        }
    }
    p->restore();
}

void VNGrid::paintNumbers(QPainter* p, const QRectF& r, int reserved, double angle, double firstPixel,
                          double firstValue, double scale, VNFormat* format) const
{
    const double P = m_pixelStep;
    if (P == 0 || !std::isfinite(P))
        return;
    // A negative pixel step means that values grow upward, so the first position is counted from
    // the bottom of r.
    if (P < 0)
        firstPixel += r.height();
    p->save();
    p->translate(r.x(), r.y());
    p->rotate(angle);
    const double rad = angle * M_PI / 180;
    const double s = std::sin(rad);
    const double c = std::cos(rad);
    // Places the box in turned coordinates so that its bottom right corner, where the text ends,
    // lies at firstPixel along the axis whatever the angle.
    const double d = firstPixel - s * r.width();
    QRectF box(s * d, c * d - std::fabs(c * P), r.width(), std::fabs(c * P));
    auto text = [&](double value) {
        QString shown = format ? format->toString(value * scale, false) : QString::number(value, 'f', m_decadeCount);
        // A value a hair below zero rounds to "-0.0": zero has no sign.
        if (shown.startsWith(QLatin1Char('-'))) {
            // Skips zeros and points after the sign. "-0.0" has no digit left and loses its sign,
            // while "-0.05" stops at the 5 and keeps it.
            int i = 1;
            while (i < shown.size() && (shown.at(i) == QLatin1Char('0') || shown.at(i) == QLatin1Char('.')))
                ++i;
            if (i > 1 && (i == shown.size() || !shown.at(i).isDigit()))
                shown.remove(0, 1);
        }
        return shown;
    };
    // The font shrinks when the first number would not fit.
    const QString firstText = text(firstValue);
    const int zeroWidth = int(p->fontMetrics().horizontalAdvance(QLatin1Char('0')));
    if (zeroWidth > 0 && zeroWidth * firstText.size() > r.width()) {
        QFont font = p->font();
        // pixelSize() is -1 for a font set in points, so QFontInfo supplies the real size. With
        // size 12, width 30 and six characters of 7 pixels the fitted size is 12 * 30 / 42, cut to
        // 8.
        const int size = int(font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize());
        const int fitted = int(size * r.width() / (zeroWidth * firstText.size()));
        if (fitted >= 1) {
            font.setPixelSize(fitted);
            p->setFont(font);
        }
    }
    const int count = std::min(1000, int(std::fabs((r.height() - reserved) / P) + 0.5));
    // On a Y axis the units stand in the strip at the top: a number that
    // would reach into it is left out ("K" beside "302.0" read as one).
    const double lineHeight = p->fontMetrics().height();
    double value = firstValue;
    for (int i = 0; i < count; ++i) {
        if (angle != 0 || box.bottom() - lineHeight >= reserved)
            p->drawText(box, Qt::AlignRight | Qt::AlignBottom, text(value));
        // In turned coordinates this vector is a move of exactly P along the unturned axis, so the
        // numbers stay at their ticks.
        box.translate(s * P, c * P);
        value += m_stepRatio;
    }
    p->restore();
}

int significant(const QString& text, int& point)
{
    point = int(text.indexOf(QLatin1Char('.')));
    if (point > 0) {
        for (int i = 0; i < point; ++i) {
            if (text.at(i) != QLatin1Char('0'))
                return 1 - point + i;
        }
        for (int j = point + 1; j < text.size(); ++j) {
            if (text.at(j) != QLatin1Char('0'))
                return j - point;
        }
        // Only zeros. The result is the same as for a number whose leading digit is in the units
        // place, such as "7.5".
        return 0;
    }
    for (const QChar ch : text) {
        if (ch != QLatin1Char('0'))
            return 1 - int(text.size());
    }
    return 0;
}

// ---- Axis ---------------------------------------------------------------------------

VNAxis::VNAxis(axisType_t kind, VNGraph* graph, VNFormat* units)
    : m_units(units)
    , m_isX(kind == X_AXIS)
    , m_graph(graph)
    , m_kind(kind)
{
    // Starts with an empty rectangle and no font size, which gives the minimum of 5 divisions. The
    // members used by setParameters are already initialised here.
    setParameters(QRect(QPoint(0, 0), QPoint(-1, -1)), QSizeF(-1, -1), 2, 0, nullptr);
}

VNAxis::~VNAxis()
{
    delete m_displayFormat;
}

double VNAxis::unitScale() const
{
    return safeScale(m_units);
}

void VNAxis::setParameters(const QRect& r, const QSizeF& font, int tickLength, int reserved, VNFormat* units)
{
    delete m_displayFormat;
    m_displayFormat = nullptr;
    // A display format of its own per axis: a child of the graph, so that it
    // is no registered format.
    if (units)
        m_displayFormat = new VNFormat(m_graph, units, QStringLiteral("#f0"));
    if (!m_displayFormat)
        m_displayFormat = new VNFormat(m_graph, m_units, QStringLiteral("#f0"));
    // The numbers of an X axis slant by 45 degrees, so a line of text takes 1 / 0.707 of its
    // height along the axis. At 600 pixels and a font height of 14 this gives 424 / 14, so 30
    // divisions.
    const double length = m_isX ? r.width() * 0.707 : r.height();
    int n = 5;
    if (font.height() > 0)
        n = std::max(5, int(length / font.height()));
    m_minorGrid.setParams(m_kind, tickLength, m_compact ? int(2 * n) : int(4 * n));
    m_majorGrid.setParams(m_kind, 2 * tickLength, m_compact ? int(n / 2) : int(n));
    m_reserved = reserved;
    setBoundary(r, font);
}

void VNAxis::setBoundary(const QRect& r, const QSizeF& font)
{
    m_boundary = QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1);
    m_fontSize = font;
    // The strip as seen after paint turns the painter by -90 degrees: x then runs up the screen,
    // hence the negated bottom edge, and y runs along the screen's x.
    m_numberRect = QRectF(int(-(m_boundary.top() + m_boundary.height())), int(m_boundary.left()),
                          int(m_boundary.height()), int(m_boundary.width() - m_reserved));
    m_unitsStrip = m_boundary;
    m_farStrip = m_boundary;
    if (m_isX) {
        m_unitsStrip.setLeft(m_boundary.right() - STRIP);
        m_farStrip.setWidth(STRIP);
    } else {
        m_unitsStrip.setHeight(STRIP);
        m_farStrip.setTop(m_boundary.bottom() - STRIP);
    }
}

// Only the display format follows at once; the tick steps change with the next adjustScale. Null
// units leave the display format as it was.
void VNAxis::setUnits(VNFormat* units)
{
    m_units = units;
    if (m_displayFormat && units)
        m_displayFormat->rescale(units);
}

// An X axis keeps its offset with the opposite sign of the data value at its start. paint uses the
// offset for pixel positions and the origin for the printed values.
void VNAxis::setOffset(double value)
{
    m_offset = value;
    m_origin = m_isX ? -value : value;
}

void VNAxis::adjustScale(QTransform* t)
{
    if (!t)
        return;
    m_dataRect = t->inverted().mapRect(m_boundary);
    const QRectF visible = m_dataRect;
    double lo, hi;
    if (m_isX) {
        lo = visible.left() - m_labelOffset;
        hi = visible.right() - m_labelOffset;
    } else {
        lo = visible.top() - m_labelOffset;
        hi = visible.bottom() - m_labelOffset;
    }
    // Units come before the steps, since the steps are multiples of the unit scale. Without a
    // scaled format for the range the present units stay.
    if (m_autoUnits && m_units) {
        if (VNFormat* scaled = m_units->getScaledFormat(lo, hi))
            m_units = scaled;
    }
    if (m_displayFormat && m_units)
        m_displayFormat->rescale(m_units);
    const double u = unitScale();
    const double start = m_isX ? visible.left() : visible.top();
    const double extent = m_isX ? visible.width() : visible.height();
    const double k = std::fabs(m_pixelsPerUnit) > 0 ? std::fabs(m_pixelsPerUnit) : 1;
    m_majorGrid.calculateSpan(u, m_fontSize / k, start, extent, m_pixelsPerUnit);
    // Times print whole seconds at the finest ("hh:mm:ss"), or whole
    // minutes ("hh:mm"): ticks closer than that would repeat their labels.
    if (m_units && m_units->getFormatType() == VNFormat::FT_DATE_TIME) {
        // The factor 0.999 lets a step equal to the resolution through, because calculateSpan
        // picks a step strictly above its target. With a unit scale of 1 the target 999 gives
        // 1000, where 1000 itself would give 2000.
        const double resolution = std::max(1000.0, 1 / std::fabs(u));
        if (m_majorGrid.getStep() < resolution && std::isfinite(resolution))
            m_majorGrid.calculateSpan(u, m_fontSize / k, start, 0.999 * resolution * m_majorGrid.getDivisions(),
                                      m_pixelsPerUnit);
    }
    if (m_displayFormat)
        m_displayFormat->setPrecision(m_majorGrid.getPrecision(m_units, extent));
    // Keeps the fine ticks on round values: a major step of 2 is split by 4 into 0.5, a step of 1
    // by 5 into 0.2 and a step of 5 by 5 into 1.
    const double d = m_majorGrid.getCyclePosition() == 1 ? 4 : 5;
    m_minorGrid.setSpan(m_majorGrid.getStep() / d, m_majorGrid.getDecadeCount() + 1, m_pixelsPerUnit);
}

void VNAxis::paint(QPainter* p, QRectF, QTransform* t)
{
    if (!m_visible || !t)
        return;
    p->save();
    QPen pen(p->pen().color());
    pen.setStyle(Qt::SolidLine);
    p->setPen(pen);
    p->setTransform(*t);
    const QTransform inverse = t->inverted();
    // The tick strips are fixed in pixels, so they are mapped back into data coordinates for
    // paintGrid.
    m_minorGrid.paintGrid(p, inverse.mapRect(m_minorGrid.getTickAxis(m_boundary)));
    m_majorGrid.paintGrid(p, inverse.mapRect(m_majorGrid.getTickAxis(m_boundary)));
    p->setClipping(false);
    p->resetTransform();

    const QString units = m_units ? m_units->getAbbr() : QString();
    // The time units stand in the axis's bottom right corner: the numbers
    // slant down to the left of their ticks, so the last one never reaches
    // there (below the ticks, it covered a number ending near the right).
    if (m_isX)
        p->drawText(m_boundary.adjusted(0, 0, -1, -3), Qt::AlignRight | Qt::AlignBottom, units);
    else
        p->drawText(m_unitsStrip, Qt::AlignLeft | Qt::AlignVCenter, units);

    QRectF r = m_boundary;
    if (m_isX) {
        p->rotate(-90);
        r = m_numberRect;
    }
    // The right edge of r is the side next to the ticks. For an X axis, in the turned system, that
    // is the top edge on the screen.
    if (!m_compact)
        p->drawLine(QLineF(r.right(), r.top(), r.right(), r.bottom()));

    const double step = m_majorGrid.getStep();
    const double u = unitScale();
    const double t0 = std::ceil(m_offset / step) * step;
    double firstPixel = (t0 - m_offset) * m_pixelsPerUnit;
    // With the offset negated, the distance found above runs back to the tick before the start.
    // For origin 2.3, step 0.5 and 100 pixels per unit it is 30, so the next tick, 2.5, lies at 50
    // - 30 = 20.
    if (m_isX)
        firstPixel = m_pixelsPerUnit * step - firstPixel;
    // The label offset shifts only the printed values, not the ticks.
    const double firstValue = (std::ceil(m_origin / step) * step - m_labelOffset) / u;
    if (m_isX) {
        m_majorGrid.paintNumbers(p, r, 0, 45, firstPixel, firstValue, u, m_displayFormat);
        p->rotate(90);
    } else {
        m_majorGrid.paintNumbers(p, m_minorGrid.getClearAxis(r), STRIP, 0, firstPixel, firstValue, u,
                                 m_displayFormat);
    }
    p->restore();
}

// Places the high editor at the end with the units text and the low one at the opposite end, then
// fills both with the limits of the visible range.
void VNAxis::editScale(VNDoubleComboSpinBox* low, VNDoubleComboSpinBox* high, QColor colour)
{
    if (!low || !high)
        return;
    const QRectF b = m_boundary;
    if (m_isX) {
        const int w = int(b.height() + 35);
        high->setGeometry(int(b.x() + b.width() - (b.height() + 35)), int(b.y()), w, STRIP);
        low->setGeometry(int(b.x()), int(b.y()), w, STRIP);
    } else {
        high->setGeometry(int(m_unitsStrip.x()), int(m_unitsStrip.y()),
                          int(3 * m_unitsStrip.height() + m_unitsStrip.width()), int(m_unitsStrip.height()));
        low->setGeometry(int(m_farStrip.x()), int(m_farStrip.y()),
                         int(3 * m_unitsStrip.height() + m_farStrip.width()), int(m_farStrip.height()));
    }
    for (VNDoubleComboSpinBox* box : {low, high}) {
        box->setColor(colour);
        box->setRange(-VNInfinity, VNInfinity);
        box->setFormat(m_units);
        box->setDecimals(std::max(0, m_majorGrid.getDecadeCount()));
    }
    // Screen y grows downward, so a Y axis with values growing upward has negative pixels per
    // unit, and the minus makes the span positive: -300 / -100 = 3.
    const double span = (m_isX ? b.width() : -b.height()) / m_pixelsPerUnit;
    double lo = m_origin;
    double hi = m_origin + span;
    // The editors show values in the axis's units, so both limits are converted from data values
    // by scale and offset.
    if (m_units) {
        lo = lo * m_units->getScale() + m_units->getOffset();
        hi = hi * m_units->getScale() + m_units->getOffset();
    }
    low->setValue(lo);
    high->setValue(hi);
    high->show();
    low->show();
}

} // namespace VNModel
