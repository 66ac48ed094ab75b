/*
 * Lays out a graph's plot and keeps its ordered list of traces on one shared X axis, whose scale
 * (pixels per unit) and offset are kept here and handed on to the traces. Layout comes first:
 * resize derives the plot, legend and axis rectangles and picks the trace that carries the time
 * axis, and painting, hit tests and zooming read these results. Selecting an axis decides whether
 * a later drag acts on one trace's values or on the time axis. Two flags steer autoRangeOffset:
 * m_live lets the view follow the present, and m_fitData makes it hold the whole history until the
 * user zooms or pans. List order matters, since it sets the order of axis columns and legends.
 */
#include "VNTraceManager.h"

#include "VNAbstractSignal.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNProfile.h"
#include "VNTrace.h"
#include "VNUnits.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {
// Stands for "no marker". NaN compares unequal even to itself, so tests for it must use
// std::isnan.
const double NaN = std::numeric_limits<double>::quiet_NaN();
// The shortest time a view fitted to live data spans, in ms.
const double MIN_FITTED_SPAN = 10000;
}

// Time units hold until setPlotMode chooses others.
VNTraceManager::VNTraceManager()
    : m_xUnits(VNUnits::plotTimeUnits)
{
}

// ---- Layout ---------------------------------------------------------------------------

void VNTraceManager::resize(const QRectF& r)
{
    // Keeps a margin left and right and 5 px at the top; the same 5 px returns in the sums below.
    m_outerArea = QRectF(m_margin, 5, r.width() - 2 * m_margin, r.height() - 5);
    m_paintArea = m_outerArea;
    int full = 0;
    for (VNTrace* t : std::as_const(m_traces)) {
        if (t->getLayout() == TRACE_FULL)
            ++full;
    }
    // Only full axes push the plot to the right. An overlayed axis gets a column in the loop below
    // too, but takes no width from the plot.
    const int columns = full * m_axisWidth;
    // The time axis shows under the first trace with an axis of its own,
    // unless the user put it away; a graph laid out before its traces came
    // keeps it for them.
    bool timeAxis = false;
    for (VNTrace* t : std::as_const(m_traces))
        timeAxis = timeAxis || t->getLayout() == TRACE_OVERLAYED || t->getLayout() == TRACE_FULL;
    // A time axis that would leave the plot less height than its own slanted
    // labels take gives way (the graph's upper half beside the code editor
    // was a strip of 40 px): a legend row stays below the plot.
    m_timeShown = m_showX && timeAxis && r.height() - 5 - m_xAxisHeight >= m_xAxisHeight;
    // Height kept free below the plot: nothing without traces, the slanted labels' height with a
    // time axis, otherwise one legend row.
    const double band = m_traces.isEmpty() ? 0 : (m_timeShown ? m_xAxisHeight : m_legendRowHeight);
    // The traces' bar legends (name and present value) stand in rows above
    // the plot, clear of the curves; past a third of the height they share
    // the rows side by side.
    int legends = 0;
    for (VNTrace* t : std::as_const(m_traces)) {
        VNLegend* legend = t->getLegend();
        if (legend && legend->getLayout() <= VNLegendOptions::LAYOUT_FRAMED_VALUE && !m_noLegendColumn)
            ++legends;
    }
    // Height left for legends and curves together.
    const double room = std::max(0.0, r.height() - 5 - band);
    int legendColumns = 1;
    // Adds legend columns until the rows need no more than a quarter of the room, or all legends
    // share one row. The division rounds up. With 12 legends, rows of 20 px and 400 px of room,
    // one column needs 240 px, two need 120 px and three need 80 px, so it stops at three.
    while (legends > 0 && legendColumns < legends &&
           double((legends + legendColumns - 1) / legendColumns) * m_legendRowHeight > room / 4)
        ++legendColumns;
    const int legendRows = legends > 0 ? (legends + legendColumns - 1) / legendColumns : 0;
    // Even a single row may take no more than half the room; the rows are then squeezed to fit the
    // band, so rowHeight can fall below m_legendRowHeight.
    const double legendBand = std::min(room / 2, double(legendRows) * m_legendRowHeight);
    m_plotArea = QRectF(m_margin + columns, 5 + legendBand, r.width() - 2 * m_margin - columns,
                        r.height() - 5 - band - legendBand);
    m_xBand = QRectF(m_plotArea.left(), r.height() - band, m_plotArea.width(), band);
    const double legendWidth = m_plotArea.width() / legendColumns;
    const double rowHeight = legendRows > 0 ? legendBand / legendRows : 0;
    m_legendColumn = m_plotArea;
    if (legends > 0) {
        // The graph lays the legends out in these rows.
        m_legendColumn = QRectF(m_plotArea.left(), 5, m_plotArea.width(), legendBand);
    } else if (!m_traces.isEmpty()) {
        // Within the plot: on a narrow plot (beside the data editor) a wider
        // column reached over the axes and their units.
        const double width = std::min(4.0 * m_axisWidth, m_plotArea.width());
        // setX keeps the right edge and so changes the width; the width has to be set after it.
        m_legendColumn.setX(m_plotArea.right() - width);
        m_legendColumn.setWidth(width);
    }

    // Chosen anew at each layout: the first trace in list order with an axis of its own gets it.
    m_xAxisTrace = nullptr;
    int u = 0;
    int slot = 0;
    bool anyAxis = false;
    for (VNTrace* t : std::as_const(m_traces)) {
        // A locked trace is drawn in its master's plot. That rectangle can still be empty when the
        // master has not been laid out yet, in which case setBoundaries below gets the common plot
        // area.
        const QRectF plot = t->getMaster() ? t->getMaster()->getPlotRect() : m_plotArea;
        QRectF legendArea;
        VNLegend* legend = t->getLegend();
        if (legend && legend->getLayout() <= VNLegendOptions::LAYOUT_FRAMED_VALUE && !m_noLegendColumn) {
            // Fills the columns from top to bottom, then from left to right. With 5 legends in 2
            // columns there are 3 rows, and slot 4 lands in column 1, row 1. legendRows cannot be
            // 0 here, because this condition is the one the legends were counted with.
            legendArea = QRectF(m_plotArea.left() + (slot / legendRows) * legendWidth, 5 + (slot % legendRows) * rowHeight,
                                legendWidth, rowHeight);
            ++slot;
        }
        t->setBoundaries(plot.isEmpty() ? m_plotArea : plot, legendArea, m_fontSize);
        const int bottom = int(std::floor(m_plotArea.bottom()));
        // The corner points of a QRect are inclusive, hence the -1. With an axis width of 60 and a
        // margin of 6, the column at u = 60 runs from 72 to 125, which is 54 px. It spans the
        // height below the plot's bottom edge.
        const QRect column(QPoint(u + 2 * m_margin, bottom),
                           QPoint(u + m_margin + m_axisWidth - 1, bottom + m_xAxisHeight - 1));
        t->setAxis(column, 5, 20);
        const traceLayout_t layout = t->getLayout();
        if (layout == TRACE_OVERLAYED || layout == TRACE_FULL) {
            anyAxis = true;
            // u is still 0 only for the first trace with an axis, so just one trace shows the time
            // axis.
            t->setXVisibility(u == 0);
            if (u == 0)
                m_xAxisTrace = t;
            u += m_axisWidth;
        } else {
            t->setXVisibility(false);
        }
        // One trace at most carries the grid; several grids with different Y scales would overlap.
        t->enableGrid(t == m_xAxisTrace ? VNGrid::gridType_t(m_gridType) : VNGrid::GRID_NONE);
    }
    // With no axis at all, the first trace that is shown carries the grid.
    if (!anyAxis) {
        for (VNTrace* t : std::as_const(m_traces)) {
            if (t->getLayout() > TRACE_INVISIBLE && t->isDisplayed()) {
                t->enableGrid(VNGrid::gridType_t(m_gridType));
                break;
            }
        }
    }
    // Right end of the axis columns, overlayed ones included; the drop tests use it to tell "near
    // the axes" from "in the plot".
    m_axesWidth = u;
}

// Sets the sizes only; the rectangles follow at the next resize. Without a trace carrying the time
// axis, the axis width, the margin and the time axis height keep their values.
void VNTraceManager::setFontSize(const QSizeF& s)
{
    m_fontSize = s;
    m_legendRowHeight = int(1.25 * s.height());
    if (m_xAxisTrace) {
        m_axisWidth = int(6 * s.width());
        m_margin = m_axisWidth / 10;
        updateXAxisHeight(m_xAxisTrace);
    }
}

// Derives the height of the time axis from the length of the label at the plot's left edge, whose
// time is minus the offset. A label of 8 characters at a font width of 7 gives 7 * (4 + 4) = 56
// px. Without a format, 12 character widths are taken.
void VNTraceManager::updateXAxisHeight(VNTrace* trace)
{
    if (!trace || m_fontSize.width() <= 0)
        return;
    if (VNFormat* format = trace->getXFormat()) {
        const int digits = int(format->toString(m_xOffset < 0 ? -m_xOffset : 0, false).size());
        m_xAxisHeight = int(m_fontSize.width() * (digits / 2.0 + 4));
    } else {
        m_xAxisHeight = int(12 * m_fontSize.width());
    }
}

// Gives a box for an editor over the plot, at most 400 px wide and 50 px high, centred across the
// plot and on the line a quarter of the way down. A plot of 600 x 400 gives a box 100 px from its
// left and 75 px from its top.
QRect VNTraceManager::getCentralArea(bool openEditors)
{
    if (openEditors) {
        if (m_activeTrace)
            m_activeTrace->editScale(false);
        else if (m_xAxisTrace)
            m_xAxisTrace->editScale(true);
    }
    const QRect p = m_plotArea.toRect();
    int x = p.x();
    int w = p.width();
    if (w >= 401) {
        x += (w - 400) / 2;
        w = 400;
    }
    // Low plots get a box of a quarter of their height, which has the same centre line as the 50
    // px box.
    int y = p.y() + p.height() / 8;
    int h = p.height() / 4;
    if (p.height() / 4 > 50) {
        y = p.y() + p.height() / 4 - 25;
        h = 50;
    }
    return QRect(x, y, w, h);
}

// Paints from back to front: grid and time axis, then the curves in list order, then the markers
// over them.
void VNTraceManager::paint(QPainter* p, const QColor& colour, QList<double>* markers)
{
    if (m_xAxisTrace) {
        m_xAxisTrace->paintGrid(p, m_paintArea);
        if (m_timeShown)
            m_xAxisTrace->paintXAxis(p, m_paintArea);
    }
    for (VNTrace* t : std::as_const(m_traces))
        t->paint(p, m_paintArea);
    if ((markers && !markers->isEmpty()) || !std::isnan(m_marker)) {
        p->save();
        QPen pen(colour);
        pen.setWidth(2);
        p->setPen(pen);
        paintMarkers(p, markers);
        p->restore();
    }
}

// Works in plain pixels, so transform and clipping are dropped; the save and restore around the
// call in paint bring them back. The lines run on through the band below the plot, which clipping
// could cut off.
void VNTraceManager::paintMarkers(QPainter* p, QList<double>* markers)
{
    p->resetTransform();
    p->setClipping(false);
    const double top = m_plotArea.top();
    const double bottom = m_xBand.bottom();
    const double x = getUpdatedMarkerPosition();
    if (!std::isnan(x))
        p->drawLine(QLineF(std::floor(x), top, std::floor(x), bottom));
    if (markers) {
        for (double t : std::as_const(*markers)) {
            // The inverse of timeAt. Markers of the list that fall outside the plot are skipped
            // but stay in the list, unlike m_marker.
            const double px = (t + m_xOffset) * m_xScale + m_plotArea.left();
            if (px > m_plotArea.left() && px < m_plotArea.right())
                p->drawLine(QLineF(std::floor(px), top, std::floor(px), bottom));
        }
    }
}

// Gives the marker's pixel position, or NaN. This is more than a getter: a marker found outside
// the plot is dropped for good, so scrolling back does not bring it back.
double VNTraceManager::getUpdatedMarkerPosition()
{
    if (std::isnan(m_marker))
        return NaN;
    const double x = (m_marker + m_xOffset) * m_xScale + m_plotArea.left();
    if (x < m_plotArea.left() || x > m_plotArea.right()) {
        m_marker = NaN;
        return NaN;
    }
    return x;
}

// ---- List -----------------------------------------------------------------------------

void VNTraceManager::addTrace(VNTrace* t, bool takeXAxis)
{
    // A trace must not be listed twice: deleteAll would delete it twice.
    if (!t || m_traces.contains(t))
        return;
    m_traces.append(t);
    if (takeXAxis && !m_xAxisTrace && !m_showX && t->xAxis().m_visible) {
        m_xAxisTrace = t;
        m_showX = true;
    }
    // The new trace takes over the common scale and offset, so that its samples line up with those
    // of the other traces.
    t->setXScale(m_xScale, m_xUnits.data());
    t->animateX(m_xOffset);
}

// Takes the trace off the list without deleting it. The two pointers are cleared so that neither
// outlives the entry.
void VNTraceManager::removeOne(VNTrace* t)
{
    m_traces.removeOne(t);
    if (m_activeTrace == t)
        m_activeTrace = nullptr;
    if (m_xAxisTrace == t)
        m_xAxisTrace = nullptr;
}

// Deletes the traces. Each one leaves the list and the pointers before its destructor runs, so
// nothing here refers to a half-destroyed trace.
void VNTraceManager::deleteAll()
{
    m_activeTrace = nullptr;
    while (!m_traces.isEmpty()) {
        VNTrace* t = m_traces.takeLast();
        if (m_xAxisTrace == t)
            m_xAxisTrace = nullptr;
        delete t;
    }
}

// Replaces the list and deletes each former trace that the new list lacks; a caller that wants to
// keep such a trace must take it off with removeOne first. The new list is in place before the
// first delete.
void VNTraceManager::rearrange(const QList<VNTrace*>& list)
{
    const QList<VNTrace*> old = m_traces;
    m_traces = list;
    for (VNTrace* t : old) {
        if (!list.contains(t)) {
            if (m_activeTrace == t)
                m_activeTrace = nullptr;
            if (m_xAxisTrace == t)
                m_xAxisTrace = nullptr;
            delete t;
        }
    }
}

void VNTraceManager::moveTrace(VNTrace* t, int index)
{
    const int from = int(m_traces.indexOf(t));
    if (from < 0)
        return;
    // An index out of range moves the trace to the nearer end; the list holds at least t here, so
    // the upper bound is not negative.
    index = std::clamp(index, 0, int(m_traces.size()) - 1);
    m_traces.move(from, index);
}

// Traces without a signal are left out, so positions in this list need not match positions in
// m_traces.
QStringList VNTraceManager::getTraceList() const
{
    QStringList names;
    for (VNTrace* t : m_traces) {
        if (VNAbstractSignal* s = t->getSignal())
            names << s->getName(NF_FULL_NAME);
    }
    return names;
}

// The test for null keeps a null signal from matching a trace whose own signal is gone.
VNTrace* VNTraceManager::findTrace(VNAbstractSignal* signal) const
{
    for (VNTrace* t : m_traces) {
        if (signal && t->getSignal() == signal)
            return t;
    }
    return nullptr;
}

VNTrace* VNTraceManager::findTrace(const QString& name) const
{
    return findTrace(VNAbstractSignal::getSignal(name));
}

// Finds the curve vertically closest to the point at its x. There is no greatest distance, so a
// far curve is found too; traces without a value there are skipped, and on a tie the earlier one
// stays.
VNTrace* VNTraceManager::findTrace(QPointF& p) const
{
    VNTrace* best = nullptr;
    double distance = 0;
    for (VNTrace* t : m_traces) {
        const double y = t->getYPosition(p.x());
        if (std::isnan(y))
            continue;
        const double d = std::fabs(y - p.y());
        if (!best || d < distance) {
            best = t;
            distance = d;
        }
    }
    return best;
}

VNTrace* VNTraceManager::findTrace(VNLegend* legend) const
{
    for (VNTrace* t : m_traces) {
        if (legend && t->getLegend() == legend)
            return t;
    }
    return nullptr;
}

VNTrace* VNTraceManager::findLegend(QPointF p) const
{
    for (VNTrace* t : m_traces) {
        VNLegend* legend = t->getLegend();
        if (legend && t->getLegendArea().contains(p) && legend->isTraceShown())
            return t;
    }
    return nullptr;
}

// Finds the axis under the point, or one whose left edge is at most a margin to the right of it;
// the latter sets *nearAxis. Both tests are made trace by trace, so the strip beside an earlier
// axis wins over a later axis. *nearAxis stays untouched when nothing is found, so the caller must
// set it beforehand.
VNTrace* VNTraceManager::findAxis(QPointF p, bool* nearAxis) const
{
    for (VNTrace* t : m_traces) {
        if (t->getLayout() != TRACE_OVERLAYED && t->getLayout() != TRACE_FULL)
            continue;
        const QRectF b = t->yAxis().getBoundary();
        if (b.contains(p)) {
            if (nearAxis)
                *nearAxis = false;
            return t;
        }
        if (b.contains(p + QPointF(m_margin, 0))) {
            if (nearAxis)
                *nearAxis = true;
            return t;
        }
    }
    return nullptr;
}

// Finds where a dragged axis would go and the rectangle that shows it. The side has the meaning it
// has in moveActiveTrace: -1 before, 1 behind, 0 onto the axis. On an axis 60 px wide, the outer
// 15 px on each side mean beside it, and the 30 px between them mean onto it.
QRectF VNTraceManager::findAxisPosition(QPointF p, VNTrace*& trace, int& side, bool* onAxis)
{
    trace = findAxis(p);
    if (onAxis)
        *onAxis = trace != nullptr;
    const double top = m_plotArea.top();
    const double height = m_plotArea.height();
    if (trace) {
        const QRectF b = trace->yAxis().getBoundary();
        if (p.x() < b.left() + b.width() / 4) {
            side = -1;
            return QRectF(b.left() - m_margin, top, m_margin, height);
        }
        if (p.x() > b.right() - b.width() / 4) {
            side = 1;
            return QRectF(b.right(), top, m_margin, height);
        }
        side = 0;
        return b;
    }
    side = 0;
    // Over the plot but on no axis: near the axes the strip stands beside the last column,
    // elsewhere it lies left of x = 0.
    if (m_plotArea.contains(p)) {
        if (p.x() < m_axesWidth + m_axisWidth)
            return QRectF(m_axesWidth + 2 * m_margin, top, m_margin, height);
        return QRectF(-2 * m_margin, top, m_margin, height);
    }
    if (p.x() < m_outerArea.left()) {
        side = -1;
        return QRectF(0, top, m_margin, height);
    }
    if (p.x() > m_outerArea.right()) {
        side = 1;
        return QRectF(m_outerArea.right(), top, m_margin, height);
    }
    return QRectF();
}

// Compares the format objects by address, not by what they print.
VNTrace* VNTraceManager::traceExists(VNFormat* units) const
{
    for (VNTrace* t : m_traces) {
        if (t->getSignal() && t->getSignal()->getFormat() == units)
            return t;
    }
    return nullptr;
}

bool VNTraceManager::hasColor(const QColor& colour) const
{
    for (VNTrace* t : m_traces) {
        if (t->getPen().color() == colour)
            return true;
    }
    return false;
}

// ---- Active trace -----------------------------------------------------------------------

void VNTraceManager::setActive(VNTrace* t, bool selected)
{
    // moveActiveTrace acts only with the flag set, and selectActiveTrace clears it, so a move
    // needs this call first.
    m_activeTrace = t;
    m_activeSelected = selected;
}

// The trace whose legend the active trace's legend is locked to counts as active too.
bool VNTraceManager::isActive(VNTrace* t) const
{
    if (!t || !m_activeTrace)
        return false;
    if (t == m_activeTrace)
        return true;
    VNLegend* mine = m_activeTrace->getLegend();
    VNLegend* theirs = t->getLegend();
    return mine && theirs && mine->getLockParent() == theirs;
}

// Starts a drag along a Y axis. A miss clears the active trace. On a hit the point snaps to the
// axis' left edge, so that together with clipToSelected the selection covers the full axis width.
bool VNTraceManager::selectActiveTrace(QPointF& p)
{
    m_activeTrace = findAxis(p);
    m_activeSelected = false;
    if (!m_activeTrace)
        return false;
    m_selection = m_activeTrace->yAxis().getBoundary();
    p.setX(m_selection.left());
    return true;
}

// Starts a drag along the time axis; true only if one was started. A press on a hidden axis shows
// it, and one in the lowest legend row's height hides it; both end the call with false.
bool VNTraceManager::selectXAxis(QPointF& p)
{
    if (!m_xBand.contains(p))
        return false;
    if (!m_showX && m_xAxisTrace) {
        m_showX = true;
        return false;
    }
    if (p.y() > m_xBand.bottom() - m_legendRowHeight) {
        m_showX = false;
        return false;
    }
    m_selection = m_xBand;
    m_xSelected = true;
    p.setY(m_xBand.top());
    return true;
}

// Pins the point to the far edge of the selected axis across its direction and clamps it to the
// selection. The std::max keeps the upper bound from falling below the lower one, which std::clamp
// does not allow.
void VNTraceManager::clipToSelected(QPointF& p) const
{
    if (m_xSelected)
        p.setY(m_selection.bottom() - 1);
    if (m_activeTrace)
        p.setX(m_selection.right() - 1);
    p.setX(std::clamp(p.x(), m_selection.left(), std::max(m_selection.left(), m_selection.right())));
    p.setY(std::clamp(p.y(), m_selection.top(), std::max(m_selection.top(), m_selection.bottom())));
}

// Carries out a drop. On the middle of a target the trace is locked to it, or its legend becomes a
// bar under the target's legend. Beside a target it moves next to it in the list. Without a
// target, the place of the drop picks the layout.
void VNTraceManager::moveActiveTrace(VNTrace* target, int side, bool axis, QPointF p, bool remove)
{
    VNTrace* active = m_activeTrace;
    if (!active || !m_activeSelected)
        return;
    if (target && target != active) {
        if (side == 0) {
            if (axis) {
                active->setLayout(TRACE_LOCKED, target);
            } else if (VNLegend* legend = active->getLegend()) {
                if (legend->getLayout() != VNLegendOptions::LAYOUT_BAR || legend->getLockParent() != target->getLegend())
                    legend->setLayout(VNLegendOptions::LAYOUT_BAR, target->getLegend());
            }
            return;
        }
        // The index is looked up after the removal, as that shifts the entries. Dropping A behind
        // C in [A, B, C] leaves [B, C]; C is at 1, so A goes in at 2 and the result is [B, C, A].
        m_traces.removeOne(active);
        int index = int(m_traces.indexOf(target));
        if (side > 0)
            ++index;
        m_traces.insert(std::clamp(index, 0, int(m_traces.size())), active);
        if (axis) {
            active->setLayout(target->getLayout(), target->getMaster() ? target->getMaster() : nullptr);
        } else if (VNLegend* legend = active->getLegend()) {
            legend->setLayout(legend->getLayout(), nullptr);
        }
        return;
    }
    // A trace dropped on itself stays as it is.
    if (target)
        return;
    if (m_plotArea.contains(p) && p.x() < m_axesWidth + m_axisWidth) {
        m_traces.removeOne(active);
        m_traces.append(active);
        active->setLayout(TRACE_OVERLAYED, nullptr);
    } else if (side > 0) {
        // The pointer is cleared first, so that it does not refer to a trace on its way out.
        if (remove) {
            m_activeTrace = nullptr;
            active->removeTrace();
        } else {
            active->setLayout(TRACE_NO_AXIS, nullptr);
        }
    } else if (side < 0) {
        m_traces.removeOne(active);
        m_traces.prepend(active);
        active->setLayout(TRACE_FULL, nullptr);
    }
}

// "Overlay" switches between the overlayed and the full axis. Another text is taken as a signal
// name to lock to; the trace's own name, or one with no trace here, leaves it without an axis.
void VNTraceManager::changeAxis(const QString& name)
{
    if (!m_activeTrace)
        return;
    if (name == QLatin1String("Overlay")) {
        m_activeTrace->setLayout(m_activeTrace->getLayout() == TRACE_OVERLAYED ? TRACE_FULL : TRACE_OVERLAYED,
                                 nullptr);
        return;
    }
    VNTrace* target = findTrace(name);
    if (target && target != m_activeTrace)
        m_activeTrace->setLayout(TRACE_LOCKED, target);
    else
        m_activeTrace->setLayout(TRACE_NO_AXIS, nullptr);
}

void VNTraceManager::displayTrace()
{
    if (!m_activeTrace)
        return;
    m_activeTrace->setDisplayed(m_activeTrace->getLayout() == TRACE_INVISIBLE || !m_activeTrace->isDisplayed());
}

void VNTraceManager::switchCommentEnabling()
{
    if (m_activeTrace) {
        m_activeTrace->setComments(!m_activeTrace->hasComments());
        return;
    }
    // Without an active trace they end up in one common state: if even one shows comments, the
    // comments of all are switched off, otherwise on.
    bool any = false;
    for (VNTrace* t : std::as_const(m_traces))
        any = any || t->hasComments();
    for (VNTrace* t : std::as_const(m_traces))
        t->setComments(!any);
}

void VNTraceManager::autoScaleTrace()
{
    if (m_activeTrace)
        m_activeTrace->autoScale(false);
}

// Clears the active trace's profile, or without one the signals of the whole list. The result
// tells whether there was a trace to act on, not whether data was removed.
bool VNTraceManager::clearProfile()
{
    if (m_activeTrace) {
        if (VNProfile* profile = m_activeTrace->getProfile())
            profile->clear();
        return true;
    }
    for (VNTrace* t : std::as_const(m_traces)) {
        if (VNAbstractSignal* s = t->getSignal())
            s->clear();
    }
    return !m_traces.isEmpty();
}

// ---- Zoom and time axis -----------------------------------------------------------------

double VNTraceManager::timeAt(double x) const
{
    // With the plot's left edge at 60, 0.05 px per ms and an offset of -1000, x = 160 gives 100 /
    // 0.05 + 1000 = 3000 ms. The time at the left edge is thus minus the offset.
    return (x - m_plotArea.left()) / m_xScale - m_xOffset;
}

void VNTraceManager::Zoom(double factor, bool autoRange)
{
    for (VNTrace* t : std::as_const(m_traces)) {
        t->Zoom(factor, autoRange, nullptr, 0);
        // Otherwise the next fitValues could undo the zoom.
        t->setAutoRange(false);
    }
}

// Makes the pixel rectangle r fill the plot: r of 200 px in a plot of 800 px multiplies the scale
// by 4.
void VNTraceManager::Zoom(QRectF r)
{
    // Written as a negation so that a NaN width is turned away too.
    if (!(r.width() > 0) || m_plotArea.width() <= 0)
        return;
    const double oldScale = m_xScale;
    const double k = oldScale * m_plotArea.width() / r.width();
    if (k < m_xScaleLimits.min || k > m_xScaleLimits.max) {
        const double limit = k < m_xScaleLimits.min ? m_xScaleLimits.min : m_xScaleLimits.max;
        if (oldScale == limit)
            return;
        // Past a limit, r gets the width that lands exactly on it, from the plot's left edge: at
        // scale 0.1, limit 0.2 and 800 px that is 400 px. A view already at the limit ignores the
        // zoom, in Y as well.
        r = QRectF(m_plotArea.left(), r.y(), oldScale * m_plotArea.width() / limit, r.height());
    }
    m_fitData = false;
    // Brings the time at r's left edge to the plot's left edge. This needs the old scale, so it
    // must come before m_xScale changes.
    m_xOffset -= (r.x() - m_plotArea.left()) / oldScale;
    m_xScale = oldScale * m_plotArea.width() / r.width();
    const double now = double(VNAbstractSignal::getCurrentMSecs());
    // The view goes on following the present only if its right edge lies beyond it and each trace
    // plots in mode 0.
    m_live = m_plotMode == 0 && timeAt(m_plotArea.right()) > now;
    for (VNTrace* t : std::as_const(m_traces)) {
        if (t->getMode() != 0)
            m_live = false;
    }
    for (VNTrace* t : std::as_const(m_traces)) {
        // Locked traces are passed over, as they follow their master's scales; a second zoom would
        // add to that.
        if (t->getLayout() != TRACE_LOCKED)
            t->Zoom(r);
        t->setAutoRange(false);
    }
}

void VNTraceManager::ZoomX(double factor, bool autoRange)
{
    for (VNTrace* t : std::as_const(m_traces))
        t->ZoomX(factor, autoRange, nullptr, 0);
}

void VNTraceManager::zoomIn()
{
    m_paintArea = m_outerArea;
    // The factor is relative to the present zoom; zoomOut's 0.2 is the inverse of this 5.
    if (m_activeTrace)
        m_activeTrace->Zoom(5 * m_activeTrace->getZoomFactor(), true, nullptr, 0);
}

void VNTraceManager::zoomOut()
{
    m_paintArea = m_outerArea;
    if (m_activeTrace)
        m_activeTrace->Zoom(0.2 * m_activeTrace->getZoomFactor(), true, nullptr, 0);
}

void VNTraceManager::autoRange()
{
    // Every axis: each trace's values are fitted and followed again, and a
    // plot of live data holds all of it up to the present again.
    for (VNTrace* t : std::as_const(m_traces))
        t->setAutoRange(true);
    // The flags take effect at the next autoRangeOffset. With a trace in another mode, only the
    // values are fitted.
    bool dynamic = m_plotMode == 0;
    for (VNTrace* t : std::as_const(m_traces))
        dynamic = dynamic && t->getMode() == PROFILE_DYNAMIC;
    if (dynamic && !m_traces.isEmpty()) {
        m_live = true;
        m_fitData = true;
    }
}

void VNTraceManager::changeXScale(double k, VNFormat* units)
{
    // The limits are left out while they are crossed, since std::clamp requires min <= max.
    if (m_xScaleLimits.min <= m_xScaleLimits.max)
        k = std::clamp(k, m_xScaleLimits.min, m_xScaleLimits.max);
    if (k == m_xScale && (!units || units == m_xUnits.data()))
        return;
    m_xScale = k;
    if (units)
        m_xUnits = units;
    // The offset stays, so the time at the plot's left edge does not move.
    for (VNTrace* t : std::as_const(m_traces))
        t->setXScale(m_xScale, m_xUnits.data());
}

// The offset is minus the time to show at the left edge. The scale argument is not used.
void VNTraceManager::animateX(double offset, double)
{
    m_xOffset = offset;
    m_paintArea = m_outerArea;
    for (VNTrace* t : std::as_const(m_traces))
        t->animateX(offset);
}

// Applies a drag as a pan or a zoom and returns where the grabbed point is afterwards. A selected
// time axis comes before an active trace; with neither, a pan moves the time and a zoom acts on
// both directions.
QPointF VNTraceManager::panZoom(QPointF point, QPointF drag)
{
    const double dx = drag.x();
    double dy = drag.y();
    if (m_pan) {
        if (!m_xSelected && m_activeTrace) {
            m_activeTrace->animateY(dy);
        } else {
            // Without this, the next autoRangeOffset of a live view would fit the data again and
            // undo the pan. A positive dx moves the curves to the left.
            m_fitData = false;
            animateX(m_xOffset - dx / m_xScale, m_xScale);
        }
        if (!m_xSelected && m_activeTrace)
            return point;
        return point;
    }
    const QPointF c = m_plotArea.center();
    // A negative drag shrinks the rectangle and so zooms in. The lower bound of 1 px keeps the
    // divisions below from hitting zero.
    double w = std::max(1.0, m_plotArea.width() + dx);
    double h = std::max(1.0, m_plotArea.height() + dy);
    // Zooming in also shifts the rectangle towards the point, by no more than the drag. In a plot
    // 800 px wide, dx = -200 gives w = 600; a point 50 px right of the centre shifts the rectangle
    // by 50 px and ends up at the centre.
    double tx = dx <= 0 ? std::clamp(point.x() - c.x(), -std::fabs(dx), std::fabs(dx)) : 0;
    double ty = dy <= 0 ? std::clamp(point.y() - c.y(), -std::fabs(dy), std::fabs(dy)) : 0;
    if (m_xSelected) {
        h = m_plotArea.height();
        ty = 0;
    } else if (m_activeTrace) {
        w = m_plotArea.width();
        tx = 0;
    }
    const QRectF r(c.x() + tx - w / 2, c.y() + ty - h / 2, w, h);
    if (m_xSelected || !m_activeTrace)
        Zoom(r);
    else
        m_activeTrace->Zoom(r);
    return QPointF(m_plotArea.width() / w * (point.x() - (r.left() + w / 2)) + c.x(),
                   m_plotArea.height() / h * (point.y() - (r.top() + h / 2)) + c.y());
}

// Sets limits typed in the units of unitsText. The active trace comes before the one that carries
// the time axis.
void VNTraceManager::changeTraceScale(bool xScale, double high, double low, const QString& unitsText)
{
    if (!m_activeTrace && !(xScale && m_xAxisTrace))
        return;
    VNTrace* trace = m_activeTrace ? m_activeTrace : m_xAxisTrace;
    const bool isAuto = unitsText == QLatin1String("auto");
    if (!xScale) {
        if (isAuto) {
            trace->setAutoRange(true);
            return;
        }
        VNFormat* current = trace->yAxis().getUnits();
        VNFormat* units = VNFormat::getAbbreviatedFormat(unitsText, current ? current->getType() : QString());
        trace->setAutoRange(false);
        double span = high - low;
        // Equal, reversed or NaN limits still give a usable span of 1 above low.
        if (!(span > 0))
            span = 1;
        trace->Zoom(span, false, units, low);
        return;
    }
    if (!isAuto) {
        VNFormat* current = trace->xAxis().getUnits();
        VNFormat* units = VNFormat::getAbbreviatedFormat(unitsText, current ? current->getType() : QString());
        VNFormat* u = units ? units : current;
        const double scale = u && u->getScale() != 0 ? u->getScale() : 1;
        const double offset = u ? u->getOffset() : 0;
        // Takes the limits back from display units to the axis' base units. With a scale of 0.001
        // and no offset, a low of 10 becomes 10000. A scale of 0 was replaced by 1 above.
        const double lo = (low - offset) / scale;
        const double hi = (high - offset) / scale;
        if (hi > lo) {
            m_fitData = false;
            changeXScale(m_plotArea.width() / (hi - lo), units);
            const double now = double(VNAbstractSignal::getCurrentMSecs());
            m_live = hi > now && m_plotMode == 0;
            // Set after the scale, which changeXScale may have clamped; lo is then still at the
            // left edge, though hi may miss the right one.
            animateX(-lo, m_xScale);
        }
    }
    // Other units or another start time can change the length of the labels.
    updateXAxisHeight(trace);
}

void VNTraceManager::autoRangeOffset()
{
    if (!m_live) {
        // A view the user holds still (scrolled back, the data editor
        // open): the time axis stays, but each trace in auto-range keeps
        // the values it shows in view, an edited point as well.
        for (VNTrace* t : std::as_const(m_traces))
            t->fitValues();
        return;
    }
    const double now = double(VNAbstractSignal::getCurrentMSecs());
    int shortest = 0;
    double oldest = now;
    for (VNTrace* t : std::as_const(m_traces)) {
        VNAbstractSignal* s = t->getSignal();
        if (!s)
            continue;
        const int interval = s->getInterval();
        if (interval > 0 && (shortest == 0 || interval < shortest))
            shortest = interval;
        VNProfile* profile = t->getProfile();
        if (profile && profile->getCount() > 0)
            oldest = std::min(oldest, profile->getMinReference());
    }
    // Caps the scale at 100 px between two samples of the fastest signal: an interval of 500 ms
    // gives 0.2 px per ms. Slower signals leave the cap as it was.
    if (shortest > 0 && shortest < 2000)
        m_xScaleLimits.max = 100.0 / shortest;
    // Data of less than a plot's width in time never pushes the lower limit
    // above the upper one.
    if (oldest < now && m_plotArea.width() > 0)
        m_xScaleLimits.min = std::min(0.9 * m_plotArea.width() / (now - oldest), m_xScaleLimits.max);
    if (m_fitData && m_plotArea.width() > 0) {
        // Untouched by the user, the view holds all the data, from the
        // oldest sample at the left edge to the present at the right one,
        // and widens as the data grows. It spans ten seconds at least: the
        // time labels count whole seconds, and a shorter view would show
        // one of them or none.
        const double k = m_plotArea.width() / std::max(now - oldest, MIN_FITTED_SPAN);
        if (k > 0 && std::isfinite(k)) {
            // For young data the lower limit can lie above the fit, and changeXScale would clamp
            // to it: 2 s of data on 800 px gives a limit of 0.36 px per ms, while the fit over ten
            // seconds needs 0.08.
            m_xScaleLimits.min = std::min(m_xScaleLimits.min, k);
            changeXScale(k, m_xUnits.data());
            // Puts the present at the right edge; it reads m_xScale, not k, since the scale may
            // have been clamped.
            animateX(m_plotArea.width() / m_xScale - now, m_xScale);
        }
        for (VNTrace* t : std::as_const(m_traces))
            t->fitValues();
        return;
    }
    // Live data shorter than the plot's time span is spread over the plot
    // (it drew over part of the width only).
    if (m_xScale < m_xScaleLimits.min)
        changeXScale(m_xScaleLimits.min, m_xUnits.data());
    // The window's left edge goes to the later of: the window ending now,
    // the oldest sample. It moves on by a tenth of the window at a time,
    // never so far that now leaves the window (a window that started at now
    // showed none of the data, and stayed there).
    const double span = m_plotArea.width() / m_xScale;
    // A smaller offset means a later left edge. With now at 100 s and the oldest sample at 70 s, a
    // span of 20 s gives -80 (80 to 100 s), and a span of 50 s gives -70 (from the oldest sample
    // on).
    const double target = std::min(span - now, -oldest);
    // A window that starts after the present jumps straight to the target. One that lags moves on:
    // with a span of 20 s, now at 100 s and an offset of -79.9, it goes to -81.9 and then rests
    // until the present passes 101.9 s.
    if (m_xOffset < -now)
        animateX(target, m_xScale);
    else if (m_xOffset > target)
        animateX(std::min(target, std::max(m_xOffset - span / 10, 0.9 * span - now)), m_xScale);
    // The values follow whatever the user made of the time axis: each
    // trace in auto-range keeps its values in view.
    for (VNTrace* t : std::as_const(m_traces))
        t->fitValues();
}

// Hands the time under pixel x to the traces as their offset; clearGridOffset sets it back to 0.
void VNTraceManager::setGridOffset(int x)
{
    const double t = timeAt(x);
    for (VNTrace* trace : std::as_const(m_traces))
        trace->setTraceOffset(QPointF(t, 0));
}

void VNTraceManager::clearGridOffset()
{
    for (VNTrace* trace : std::as_const(m_traces))
        trace->setTraceOffset(QPointF(0, 0));
}

void VNTraceManager::changeZoomType()
{
    m_zoomType = !m_zoomType;
    // Panning is possible only within the zoom type, so it ends with it.
    if (!m_zoomType)
        m_pan = false;
}

// Shows or hides the time axis; true if its state changed. A hidden axis comes back at whatever
// height the touch is, a shown one goes only on a touch in the lowest legend row's height. The
// layout follows at the next resize.
bool VNTraceManager::xAxisTouch(double y)
{
    if (!m_xAxisTrace)
        return false;
    if (!m_showX) {
        m_showX = true;
        return true;
    }
    if (y > m_xBand.bottom() - m_legendRowHeight) {
        m_showX = false;
        return true;
    }
    return false;
}

bool VNTraceManager::swapXAxisState(int y)
{
    return xAxisTouch(y);
}

// ---- Mode -------------------------------------------------------------------------------

void VNTraceManager::setPlotMode(int mode)
{
    // Sets the mode and the X units of the plot, not the modes of its traces. In mode 2 the units
    // come from the calibration table of the first trace's signal.
    m_plotMode = mode;
    if (mode == 2) {
        VNFormat* units = nullptr;
        if (!m_traces.isEmpty()) {
            if (VNAbstractSignal* s = m_traces.first()->getSignal()) {
                if (VNProfile* calibration = s->getCalibrationTable())
                    units = calibration->getReferenceFormatObject();
            }
        }
        // Without a profile the plot keeps its time units.
        m_xUnits = units ? units : VNUnits::plotTimeUnits;
    } else if (mode == 3) {
        m_xUnits = VNFormat::getFormat(QStringLiteral("Hertz"), nullptr);
    } else {
        m_xUnits = VNUnits::plotTimeUnits;
    }
}

// Switches the traces between modes 0 and 2, going by the last trace. Other modes are kept, but
// the view stops following the present. m_plotMode and the units change only through setPlotMode.
void VNTraceManager::swapPlotMode()
{
    const int mode = m_traces.isEmpty() ? m_plotMode : m_traces.last()->getMode();
    int result = mode;
    if (mode == 0) {
        result = 2;
        m_live = false;
    } else if (mode == 2) {
        result = 0;
        m_live = true;
    } else {
        m_live = false;
    }
    for (VNTrace* t : std::as_const(m_traces))
        t->setMode(result);
}

// ---- Markers ----------------------------------------------------------------------------

void VNTraceManager::setMarker(int x)
{
    // Without a trace carrying the time axis there is no marker, as moveMarker steps along that
    // trace's signal.
    m_marker = m_xAxisTrace ? timeAt(x) : NaN;
}

void VNTraceManager::moveMarker(int steps)
{
    if (std::isnan(m_marker) || !m_xAxisTrace || !m_xAxisTrace->getSignal())
        return;
    VNAbstractSignal* s = m_xAxisTrace->getSignal();
    // Each step goes to the next or previous reference of the signal, so the marker moves by
    // samples, not by pixels.
    for (int i = 0; i < std::abs(steps); ++i)
        m_marker = steps > 0 ? s->getNextReference(m_marker) : s->getPreviousReference(m_marker);
}

void VNTraceManager::clearMarkers()
{
    m_marker = NaN;
    m_secondMarker = NaN;
}

// ---- Touch ------------------------------------------------------------------------------

bool VNTraceManager::click(QPointF p, VNLegendOptions::LockType_t lock)
{
    for (VNTrace* t : std::as_const(m_traces)) {
        if (t->click(p, lock))
            return true;
    }
    if (m_plotArea.contains(p))
        return true;
    if (!m_xAxisTrace)
        return false;
    xAxisTouch(p.y());
    return true;
}

// Below the plot, a double click scales the time axis so that the longest single history fills the
// width, within the scale limits. Unless keepStill is set, the view then follows the present
// again.
bool VNTraceManager::doubleClick(QPointF p, VNLegendOptions::LockType_t lock, bool keepStill)
{
    for (VNTrace* t : std::as_const(m_traces)) {
        if (t->doubleClick(p, lock))
            return true;
    }
    if (p.y() > m_plotArea.bottom()) {
        double span = 0;
        for (VNTrace* t : std::as_const(m_traces)) {
            VNProfile* profile = t->getProfile();
            // A span needs two samples; with fewer in each trace the scale stays as it is.
            if (profile && profile->getCount() > 1)
                span = std::max(span, profile->getMaxReference() - profile->getMinReference());
        }
        if (span > 0)
            changeXScale(m_plotArea.width() / span, m_xUnits.data());
        m_live = !keepStill;
        m_fitData = m_live;
        return true;
    }
    return false;
}

} // namespace VNModel
