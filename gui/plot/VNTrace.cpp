/*
 * Draws one signal's profile as a curve with its own axes, grid and legend, and reads and writes
 * the trace's script line. The trace is itself the transform from data (reference, value) to
 * pixels: the two axes hold a scale and an offset, and adjustScale turns them into the matrix, its
 * inverse and the visible data rectangle. Zooming and moving therefore change the axes first and
 * call adjustScale afterwards. Traces can be locked to a master, which copies its scales to them
 * through matchAxes and fits the value axis for the whole group. Curve points and value ranges are
 * cached under keys that include the profile's revision, so a repaint without changes reads no
 * samples.
 */
#include "VNTrace.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNProfile.h"
#include "VNScriptLocator.h"
#include "VNStartup.h"
#include "VNTraceManager.h"
#include "VNVectorColumns.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <limits>

namespace VNModel {

// The position in this list is the numeric traceLayout_t value: Implement casts the index to the
// enum and getDescription looks the name up by the enum. A reordered or inserted entry changes the
// meaning of stored scripts.
const QStringList VNTrace::ms_traceType = {QStringLiteral("Invisible"), QStringLiteral("No Axis"),
                                           QStringLiteral("Locked Axis"), QStringLiteral("Overlayed Axis"),
                                           QStringLiteral("Full Axis")};
// The three patterns read the parts of a trace line in this order: layout name, optional limits,
// optional master. For "Full Axis{10,60}@Speed&..." they yield "Full Axis", then "10" and "60",
// then "Speed". Each is anchored with ^ and so must be run on text cut at the current position,
// which matchAt does.
const QRegularExpression VNTrace::ms_traceDecoder(QStringLiteral(R"(^([^\&\(@\{]+))"));
const QRegularExpression VNTrace::ms_limitsDecoder(QStringLiteral(R"(^\{([^,\}]*),([^\}]*)\})"));
const QRegularExpression VNTrace::ms_parentDecoder(QStringLiteral(R"(^@([^\&\(]*))"));

namespace {

// Cutting the text makes ^ mean "at pos". Match positions are then relative to the cut, so callers
// advance by captured lengths and do not use the positions.
QRegularExpressionMatch matchAt(const QRegularExpression& pattern, const QString& text, int pos)
{
    return pattern.match(text.mid(pos));
}

// Text that is no number counts as 0, so limits of "{,50}" run from 0 to 50 and do not fail the
// line.
double number(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

// Display value = base value * scale + offset. Missing units or a scale of 0 give 1, because the
// result is also used as a divisor.
double scaleOf(VNFormat* units)
{
    return units && units->getScale() != 0 ? units->getScale() : 1;
}

double offsetOf(VNFormat* units)
{
    return units ? units->getOffset() : 0;
}

} // namespace

// ---- Construction -------------------------------------------------------------------

VNTrace::VNTrace(VNGraph* graph, const QString& text, int* result)
    : VNScriptItem(graph)
    , m_graph(graph)
    , m_xAxis(X_AXIS, graph, nullptr)
    , m_yAxis(Y_AXIS, graph, nullptr)
{
    // init must come first, since it supplies the plot rectangle that a Zoom inside Implement
    // divides into pixels. The trace joins the graph's list only after a positive result; after a
    // failed parse it stays off the list and the caller learns of it through result.
    init();
    setMode(PROFILE_DYNAMIC);
    const int r = Implement(text, 0);
    if (r > 0 && graph) {
        graph->addTrace(this);
        if (m_signal)
            updateValue(m_signal->getValue());
    }
    if (result)
        *result = r;
}

VNTrace::VNTrace(VNAbstractSignal* signal, VNGraph* graph, QPen pen, const QString& legendText,
                 VNLegendOptions::LegendLayout_t legendLayout, int mode)
    : VNScriptItem(graph)
    , m_signal(signal)
    , m_pen(pen)
    , m_background(defaultBackgroundColor)
    , m_foreground(defaultForegroundColor)
    , m_graph(graph)
    , m_xAxis(X_AXIS, graph, nullptr)
    , m_yAxis(Y_AXIS, graph, nullptr)
{
    init();
    m_mode = mode;
    setMode(mode);
    auto* legend = new VNLegend(graph, signal, legendText, legendLayout, QSizeF(0, 0), 1.0f);
    m_legend = legend;
    legend->setPartOfTrace(true);
    // Legend and trace live and die together: a legend deleted elsewhere takes the trace with it.
    // The destructor cuts this connection before it deletes the legend itself.
    connect(legend, &QObject::destroyed, this, &QObject::deleteLater);
    legend->setContrast(m_pen.color(), m_background, m_foreground);
    bindSignal(signal);
    if (signal) {
        m_yAxis.setUnits(signal->getFormat());
        if (VNProfile* profile = getProfile())
            m_xAxis.setUnits(profile->getReferenceFormatObject());
    }
    // The first fit is no zoom of the user's: a new trace stays in
    // auto-range and follows its values.
    Zoom(1, true, nullptr, 0);
    m_autoRange = true;
    // The trace joins the list before setLayout, whose last step asks the graph to resize.
    if (graph)
        graph->addTrace(this);
    setLayout(TRACE_FULL, nullptr);
    if (signal)
        updateValue(signal->getValue());
}

void VNTrace::init()
{
    setMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
    m_inverse = QTransform();
    // Scales are fitted before the trace joins the layout: it starts with
    // the plot as the graph has it now.
    if (VNGraph* graph = m_graph.data()) {
        m_plotRect = graph->getTraceManager()->getPlotArea();
        m_fontSize = graph->getTraceManager()->getFontSize();
    }
}

// The graph is left first, then the locks are dissolved, and the legend goes last. The graph
// pointer may be null here if the graph was destroyed before the trace.
VNTrace::~VNTrace()
{
    delete m_markerImage;
    m_markerImage = nullptr;
    delete m_spectrum;
    m_spectrum = nullptr;
    if (VNGraph* graph = m_graph.data())
        graph->removeTrace(this);
    // A trace that is locked itself hands the traces locked to it on to its own master, so they
    // keep following the same scales. The loop runs over a copy because unlockTrace removes
    // entries from m_locked.
    if (m_layout == TRACE_LOCKED && m_master) {
        VNTrace* master = m_master;
        master->unlockTrace(this);
        const QList<VNTrace*> locked = m_locked;
        for (VNTrace* t : locked) {
            unlockTrace(t);
            t->setLayout(TRACE_LOCKED, master);
        }
    } else {
        if (m_master)
            m_master->unlockTrace(this);
        const QList<VNTrace*> locked = m_locked;
        for (VNTrace* t : locked)
            unlockTrace(t);
        for (int i = 0; i < locked.size(); ++i) {
            if (i == 0)
                locked.at(i)->setLayout(m_layout, nullptr);
            else
                locked.at(i)->setLayout(TRACE_LOCKED, locked.at(i));
        }
    }
    m_locked.clear();
    if (VNLegend* legend = m_legend.data()) {
        // Without the disconnect, deleting the legend would fire its destroyed signal into a trace
        // that is already being torn down.
        disconnect(legend, nullptr, this, nullptr);
        m_legend = nullptr;
        delete legend;
    }
}

// Makes the trace follow a signal: it is deleted when the signal goes, and new values reach
// updateValue. The unique connections let getParametersFromLegend call this again for the same
// signal without doubling the slots. m_signal has to be set before getProfile is asked, as the
// profile comes from it.
void VNTrace::bindSignal(VNAbstractSignal* signal)
{
    if (m_signal && m_signal != signal)
        disconnect(m_signal.data(), nullptr, this, nullptr);
    m_signal = signal;
    if (!signal)
        return;
    connect(signal, &QObject::destroyed, this, &QObject::deleteLater, Qt::UniqueConnection);
    connect(signal, qOverload<double>(&VNValue::onChange), this, &VNTrace::updateValue, Qt::UniqueConnection);
    // A signal plotted from its history must keep one.
    if (!getProfile())
        signal->startLogging(nullptr, QString());
}

// ---- Script form --------------------------------------------------------------------

int VNTrace::Implement(const QString& text, int start)
{
    // The result is the end position on success and the negated position of the error on failure.
    // An error at position 0 is reported as -1, because -0 could not be told from 0.
    int pos = std::max(0, start);
    const QRegularExpressionMatch layoutMatch = matchAt(ms_traceDecoder, text, pos);
    if (!layoutMatch.hasMatch())
        return pos == 0 ? -1 : -pos;
    const QString layoutName = layoutMatch.captured(1);
    // The lookup is exact, including case and spaces: the pattern also captures a blank before the
    // next part, so "Full Axis &" is refused.
    const int layout = int(ms_traceType.indexOf(layoutName));
    // An unknown layout name is refused like a missing one.
    if (layout < 0)
        return pos == 0 ? -1 : -pos;
    pos += int(layoutMatch.capturedLength(0));

    double lo = 0;
    double span = 1;
    const QRegularExpressionMatch limits = matchAt(ms_limitsDecoder, text, pos);
    if (limits.hasMatch()) {
        // Limits are kept as a start and a span: "{10,60}" gives lo = 10 and span = 50.
        lo = number(limits.captured(1));
        span = number(limits.captured(2)) - lo;
        pos += int(limits.capturedLength(0));
    }

    VNTrace* parentTrace = nullptr;
    const QRegularExpressionMatch parent = matchAt(ms_parentDecoder, text, pos);
    if (parent.hasMatch()) {
        VNGraph* graph = m_graph.data();
        if (graph)
            parentTrace = graph->findTrace(parent.captured(1).trimmed());
        // The master is looked up among the traces the graph has now, so in a script its line has
        // to come before the lines of the traces locked to it.
        if (!parentTrace)
            return -pos;
        pos += int(parent.capturedLength(0));
    }
    setLayout(traceLayout_t(layout), parentTrace);

    if (pos >= text.size())
        return -pos;
    // The '&' is optional because getDescription leaves it out for a Bar legend, where the legend
    // text starts directly with its bracket.
    if (text.at(pos) == QLatin1Char('&'))
        ++pos;
    int legendResult = pos;
    // A trace that is read again keeps its legend object and lets it parse the new text. Replacing
    // the legend would delete the trace through the destroyed connection.
    if (VNLegend* existing = m_legend.data()) {
        legendResult = existing->Implement(text, pos, nullptr);
    } else {
        auto* legend = new VNLegend(m_graph.data(), text, &legendResult);
        m_legend = legend;
        connect(legend, &QObject::destroyed, this, &QObject::deleteLater);
    }
    if (legendResult < 0)
        return legendResult;
    if (!m_legend->getSignal())
        return -legendResult;

    // A start of 0 with a span of 1 is the default and counts as no limits. Other limits go
    // through Zoom, which turns auto-range off, so later values do not move the scale; on a locked
    // trace they are applied to the master.
    if (lo != 0 || span != 1) {
        VNFormat* units = m_legend->getFormatOverride();
        if (!units && m_legend->getValueObject())
            units = m_legend->getValueObject()->getFormat();
        if (units) {
            // Script limits are in base units while Zoom expects display units, so they are
            // converted here and Zoom converts them back. With scale 2 and offset 10, "{5,25}"
            // becomes start 20 and span 40, and Zoom recovers (20 - 10) / 2 = 5 and 40 / 2 = 20.
            lo = lo * scaleOf(units) + offsetOf(units);
            span = span * scaleOf(units);
        }
        // Limits that are equal, reversed or not a number get a span of 1, since the span becomes
        // a divisor in Zoom.
        if (!(span > 0))
            span = 1;
        Zoom(span, false, units, lo);
    }
    m_legend->setPartOfTrace(true);
    return getParametersFromLegend() ? int(text.size()) : -int(text.size());
}

QString VNTrace::getDescription(bool html)
{
    auto wrap = [html](const QString& marker, const QString& t) { return html ? marker + t + HTM_CLOSE : t; };
    QString line = wrap(HTM_TRACE, ms_traceType.value(m_layout));
    if (m_master && m_master->getSignal())
    {
        // A name is shown as written, never read as mark-up.
        const QString name = m_master->getSignal()->getName(NF_FULL_NAME);
        line += QLatin1Char('@') + wrap(HTM_TRACE, html ? name.toHtmlEscaped() : name);
    }
    if (VNLegend* legend = m_legend.data()) {
        QString text = QLatin1Char('&') + legend->getDescription(html);
        // A Bar legend is written in its short form: "&Bar(x)" becomes "(x)", which Implement
        // accepts without the '&'. In the HTML form the word is wrapped in markers, so the prefix
        // to strip has to be built with the same markers.
        const QString bar = html ? QLatin1Char('&') + HTM_LGND + QStringLiteral("Bar") + HTM_CLOSE + QLatin1Char('(')
                                 : QStringLiteral("&Bar(");
        if (text.startsWith(bar))
            text = QLatin1Char('(') + text.mid(bar.size());
        line += text;
    }
    return line;
}

// Walks the same parts as Implement but creates nothing: each part is reported to the locator with
// its length, and a true answer stops the walk at the end of that part. With a null locator the
// result is simply where the legend text begins. The layout name is not checked against the known
// names here.
int VNTrace::getScriptType(const QString& text, int pos, VNScriptLocator* locator)
{
    const QRegularExpressionMatch layoutMatch = matchAt(ms_traceDecoder, text, pos);
    if (!layoutMatch.hasMatch())
        return pos == 0 ? -1 : -pos;
    const int length = int(layoutMatch.capturedLength(0));
    if (locator && locator->processItem(length, SCRIPT_TRACE))
        return pos + length;
    pos += length;
    const QRegularExpressionMatch limits = matchAt(ms_limitsDecoder, text, pos);
    if (limits.hasMatch()) {
        const int n = int(limits.capturedLength(0));
        if (locator && locator->processItem(n, SCRIPT_LIMITS))
            return pos + n;
        pos += n;
    }
    const QRegularExpressionMatch parent = matchAt(ms_parentDecoder, text, pos);
    if (parent.hasMatch()) {
        // The '@' and the name are reported as two items of the same type, so "@Speed" gives
        // lengths 1 and 5.
        if (locator && locator->processItem(1, SCRIPT_TRACE_PARENT))
            return pos + 1;
        const int n = int(parent.capturedLength(1));
        if (locator && locator->processItem(n, SCRIPT_TRACE_PARENT))
            return pos + 1 + n;
        pos += 1 + n;
    }
    if (pos >= text.size())
        return -pos;
    if (text.at(pos) == QLatin1Char('&')) {
        if (locator && locator->processItem(1, SCRIPT_NONE))
            return pos + 1;
        ++pos;
    }
    // The legend part follows; the code editor walks it as a legend line.
    return pos;
}

// Copies pen, signal, mode, marker and units from the legend to the trace. The signal is set
// before setMode because setMode compares the signal's parent and reads its profile. Without a
// legend or signal the trace schedules its own deletion and returns false; it still exists until
// control is back in the event loop, so the caller can finish.
bool VNTrace::getParametersFromLegend()
{
    VNLegend* legend = m_legend.data();
    if (!legend) {
        deleteLater();
        return false;
    }
    QPen pen = legend->getDefaultFormatter()->getPen();
    pen.setColor(legend->getPenColor());
    m_pen = pen;
    // The old signal has to be disconnected here: by the time bindSignal runs, m_signal already
    // holds the new one and its own comparison finds no difference.
    if (m_signal && m_signal != legend->getSignal())
        disconnect(m_signal.data(), nullptr, this, nullptr);
    m_signal = legend->getSignal();
    setMode(legend->getPlotProfile());
    delete m_markerImage;
    m_markerImage = nullptr;
    // The trace takes its own copy of the image because it deletes m_markerImage itself.
    if (QPixmap* image = legend->getDefaultFormatter()->getPixmap())
        m_markerImage = new QPixmap(*image);
    VNFormat* units = legend->getFormatOverride();
    if (!units && legend->getValueObject())
        units = legend->getValueObject()->getFormat();
    m_yAxis.setUnits(units);
    if (!m_signal) {
        deleteLater();
        return false;
    }
    bindSignal(m_signal.data());
    if (VNProfile* profile = getProfile()) {
        if (VNFormat* reference = profile->getReferenceFormatObject())
            m_xAxis.setUnits(reference);
    }
    return true;
}

// ---- Layout -------------------------------------------------------------------------

void VNTrace::setBoundaries(const QRectF& plot, const QRectF& legendArea, const QSizeF& font)
{
    // A plot of another height shows the same values.
    const double oldHeight = m_plotRect.height();
    // Going from 200 to 300 pixels turns a scale of -4 pixels per unit into -6, and 50 units stay
    // visible. The X scale is left alone here, so a wider plot shows a longer stretch of the
    // reference.
    if (oldHeight > 0 && plot.height() > 0 && oldHeight != plot.height())
        m_yAxis.m_pixelsPerUnit *= plot.height() / oldHeight;
    m_plotRect = plot;
    m_legendArea = legendArea;
    m_fontSize = font;
    adjustScale();
}

void VNTrace::setAxis(const QRect& column, int tickLength, int reserved)
{
    // One rectangle serves both axes: its left edge and width place the Y axis beside the plot,
    // its top and height place the X axis along it. The other two sides come from the plot, so
    // m_plotRect must be current.
    const QRect yRect(column.left(), int(m_plotRect.top()), column.width(), int(m_plotRect.height()));
    const QRect xRect(int(m_plotRect.left()), column.top(), int(m_plotRect.width()), column.height());
    m_yAxis.setParameters(yRect, m_fontSize, tickLength, reserved, m_yAxis.getUnits());
    m_xAxis.setParameters(xRect, m_fontSize, tickLength, 0, m_xAxis.getUnits());
    adjustScale();
}

void VNTrace::setXVisibility(bool visible)
{
    m_xAxis.m_visible = visible;
}

void VNTrace::setLayout(traceLayout_t layout, VNTrace* other)
{
    // Passing the trace itself means "give it an axis of its own". A trace that has one is left
    // alone; a locked one takes over its master's layout, or a full axis where the master shows
    // none.
    if (other == this) {
        if (m_layout > TRACE_LOCKED)
            return;
        if (layout == TRACE_LOCKED)
            layout = m_master ? m_master->getLayout() : TRACE_FULL;
        if (layout <= TRACE_LOCKED)
            layout = TRACE_FULL;
        other = nullptr;
    }
    // These comparisons rely on the enum order: invisible, no axis, locked, overlayed, full. The
    // axis shows above locked, and anything below full is drawn compact.
    m_yAxis.m_visible = layout > TRACE_LOCKED;
    m_yAxis.m_compact = layout < TRACE_FULL;
    m_layout = layout;
    if (m_legend)
        m_legend->setTraceShown(layout > TRACE_INVISIBLE);
    // The old lock is released before a new one is made, whatever the new layout is, so a trace
    // never stands on two masters' lists.
    if (m_master)
        m_master->unlockTrace(this);
    if (layout == TRACE_LOCKED && other) {
        // A lock on a locked trace goes to that trace's master, which keeps the groups one level
        // deep.
        VNTrace* master = other->getMaster() ? other->getMaster() : other;
        if (master != this)
            master->lockTrace(this);
    }
    if (VNGraph* graph = m_graph.data())
        graph->resize();
}

void VNTrace::lockTrace(VNTrace* other)
{
    if (!other)
        return;
    // Locking a trace to itself frees it: it takes the layout of its master, or keeps its own, and
    // gets a full axis if that layout has none.
    if (other == this) {
        traceLayout_t l = m_master ? m_master->getLayout() : m_layout;
        if (l < TRACE_OVERLAYED)
            l = TRACE_FULL;
        setLayout(l, nullptr);
        return;
    }
    if (m_locked.contains(other))
        return;
    if (other->m_master && other->m_master != this)
        other->m_master->unlockTrace(other);
    // Both sides of the link are set together, then the scales are copied. Traces that were locked
    // to the newcomer move over to this one, again to keep a single level; the loop uses a copy
    // because unlockTrace shortens the list.
    m_locked.append(other);
    other->m_master = this;
    matchAxes(other);
    const QList<VNTrace*> moved = other->m_locked;
    for (VNTrace* t : moved) {
        other->unlockTrace(t);
        if (t != this)
            lockTrace(t);
    }
}

void VNTrace::unlockTrace(VNTrace* other)
{
    // The master pointer is cleared only if the trace really was on this list, so a stray call
    // cannot break a lock to another master. The freed trace keeps the scales it had.
    if (m_locked.removeOne(other))
        other->m_master = nullptr;
}

void VNTrace::setMode(int mode)
{
    // A signal with the same parent as the trace is treated as static. The trace then does not
    // follow the live view, and paint draws no line from the last sample to the present.
    if (mode == PROFILE_DYNAMIC && m_signal && m_signal->parent() && m_signal->parent() == parent())
        mode = PROFILE_STATIC;
    m_mode = mode;
    if (VNProfile* profile = getProfile()) {
        if (VNFormat* reference = profile->getReferenceFormatObject())
            m_xAxis.setUnits(reference);
    }
}

// ---- Scales ---------------------------------------------------------------------------

void VNTrace::adjustScale()
{
    // The value equal to the Y offset lands on the plot's bottom edge, and the reference equal to
    // minus the X offset on its left edge. With bottom 300, a Y scale of -2 and an offset of 10,
    // the value 10 maps to 300 and 60 maps to -120 + 320 = 200.
    const double kx = m_xAxis.m_pixelsPerUnit;
    const double ky = m_yAxis.m_pixelsPerUnit;
    setMatrix(kx, 0, 0, 0, ky, 0, m_plotRect.left() + kx * m_xAxis.getOffset(),
              m_plotRect.bottom() - ky * m_yAxis.getOffset(), 1);
    bool invertible = false;
    m_inverse = inverted(&invertible);
    // The Y scale is normally negative, but mapRect returns a normalised rectangle, so top() is
    // the lowest visible value and bottom() the highest. updateValue and fitValues depend on this.
    m_visibleData = m_inverse.mapRect(m_plotRect);
    QTransform t = *this;
    m_yAxis.adjustScale(&t);
    m_xAxis.adjustScale(&t);
}

void VNTrace::Zoom(double f, bool autoRange, VNFormat* units, double offset)
{
    // The meaning of f depends on autoRange. With it, f is a magnification of the fitted range;
    // without it, f is the span and offset the lowest value, both in display units. A locked trace
    // passes the call on and gets the outcome back through matchAxes.
    if (m_master) {
        m_master->Zoom(f, autoRange, units, offset);
        return;
    }
    m_autoRange = false;
    if (units) {
        m_yAxis.setUnits(units);
    } else {
        units = m_yAxis.getUnits();
    }
    const double scale = scaleOf(units);
    double yOffset;
    double span; // base units
    if (!autoRange) {
        // With a scale of 0.1 and no unit offset, a start of 5 and a span of 20 become 50 and 200
        // in base units. A span of 0 stands for 100 display units.
        yOffset = (offset - offsetOf(units)) / scale;
        span = (f == 0 ? 100 : f) / scale;
    } else {
        VNProfile* profile = getProfile();
        if (!profile || profile->getCount() == 0) {
            yOffset = 0;
            span = 100 / scale;
        } else {
            // The range is widened by the locked traces that have data, over the window of this
            // trace, because the whole group shares one value axis.
            VNRange r = visibleRange(profile);
            for (VNTrace* t : std::as_const(m_locked)) {
                if (VNProfile* p = t->getProfile()) {
                    if (p->getCount() > 0) {
                        const VNRange other = t->windowRange(p, m_visibleData);
                        r.merge(&other);
                    }
                }
            }
            if (f == 0) {
                yOffset = r.min;
                span = 100 / scale;
            } else {
                // The values (a flat one with a display unit either side)
                // fill the trace's band, the plot's margins around it.
                const bool flat = r.max == r.min;
                // The span is enlarged so that the values fill only the band. For values 0 to 90
                // in a plot 100 pixels high with 5 pixels free on either side, room is 90, the
                // span 100 and the start -5. A flat value of 20 is treated as 19 to 21 at scale 1,
                // which avoids a span of zero.
                const double low = flat ? r.min - 1 / scale : r.min;
                const double values = flat ? 2 / scale : (r.max - r.min) / f;
                const FitBand band = fitBand();
                const double room = band.height - band.below - band.above;
                if (room > 1 && band.height > 0) {
                    span = values * band.height / room;
                    yOffset = low - values * band.below / room;
                } else {
                    span = values;
                    yOffset = low;
                }
                // Remembered so that fitValues can tell when the layout of the bands has changed
                // since this fit.
                m_fittedBand = band;
            }
        }
    }
    if (!std::isfinite(yOffset))
        yOffset = 0;
    setYOffset(yOffset);
    if (span != 0 && std::isfinite(span)) {
        // The scale is negative because pixel rows count downwards. A plot without height gives 0,
        // which is not stored: a zero scale would leave the matrix without an inverse.
        const double ky = -m_plotRect.height() / span;
        if (ky != 0)
            m_yAxis.m_pixelsPerUnit = ky;
    }
    adjustScale();
    for (VNTrace* t : std::as_const(m_locked))
        matchAxes(t);
}

// Enlarges the pixel rectangle r to the whole plot. The offsets are worked out first because they
// need the old scales. In a plot 400 wide starting at 50 with 2 pixels per unit, a rectangle at
// 150 with width 200 lowers the X offset by 50 and raises the scale to 4.
void VNTrace::Zoom(QRectF r)
{
    if (!(r.height() > 0) || !(r.width() > 0))
        return;
    const double kx = m_xAxis.m_pixelsPerUnit;
    const double ky = m_yAxis.m_pixelsPerUnit;
    setXOffset(m_xAxis.getOffset() - (r.x() - m_plotRect.left()) / kx);
    setYOffset(m_yAxis.getOffset() + (r.y() + r.height() - m_plotRect.bottom()) / ky);
    m_xAxis.m_pixelsPerUnit = kx * m_plotRect.width() / r.width();
    m_yAxis.m_pixelsPerUnit = ky * m_plotRect.height() / r.height();
    adjustScale();
    for (VNTrace* t : std::as_const(m_locked))
        matchAxes(t);
}

void VNTrace::ZoomX(double f, bool autoRange, VNFormat* units, double offset)
{
    VNProfile* profile = getProfile();
    if (!units && profile)
        units = profile->getReferenceFormatObject();
    const double scale = scaleOf(units);
    double span; // base units
    if (autoRange) {
        if (profile && profile->getCount() > 0) {
            // The smallest reference goes to the left edge. References from 1000 to 5000 with f =
            // 2 give a span of 2000, so the first half is shown.
            setXOffset(-profile->getMinReference());
            span = (profile->getMaxReference() - profile->getMinReference()) / (f == 0 ? 1 : f);
        } else {
            setXOffset(0);
            span = 100;
        }
    } else {
        setXOffset((offset - offsetOf(units)) / scale);
        span = (f == 0 ? 100 : f) / scale;
    }
    // A single sample has no extent and gives a span of 0; the previous scale is then kept.
    if (span != 0 && std::isfinite(span))
        m_xAxis.m_pixelsPerUnit = m_plotRect.width() / span;
    adjustScale();
    for (VNTrace* t : std::as_const(m_locked))
        matchAxes(t);
    emit xScaleChanged(m_xAxis.m_pixelsPerUnit, units);
}

void VNTrace::setXScale(double k, VNFormat* units)
{
    // The signal is emitted only when the scale or the units differ, so a receiver that hands the
    // same values back ends the exchange. The offset is in data units, so the reference at the
    // left edge stays where it is when the scale changes.
    bool changed = false;
    if (k == m_xAxis.m_pixelsPerUnit) {
        if (units && units != m_xAxis.getUnits()) {
            m_xAxis.setUnits(units);
            changed = true;
        }
    } else {
        if (k != 0)
            m_xAxis.m_pixelsPerUnit = k;
        if (units)
            m_xAxis.setUnits(units);
        adjustScale();
        changed = true;
    }
    if (changed)
        emit xScaleChanged(k, units);
}

void VNTrace::animateX(double offset)
{
    setXOffset(offset);
    adjustScale();
}

void VNTrace::animateY(double dy)
{
    const double ky = m_yAxis.m_pixelsPerUnit;
    // dy is in pixels, positive downwards. At -2 pixels per unit a move of 10 raises the offset by
    // 5, which shifts the curve 10 pixels down.
    if (ky != 0)
        setYOffset(m_yAxis.getOffset() - dy / ky);
    adjustScale();
    for (VNTrace* t : std::as_const(m_locked))
        matchAxes(t);
}

void VNTrace::setAutoRange(bool on)
{
    // The fit has to come before the flags, because Zoom clears auto-range. Turning it off leaves
    // the scale as it is.
    if (on)
        Zoom(1, true, nullptr, 0);
    if (m_master)
        m_master->setAutoRange(on);
    m_autoRange = on;
    for (VNTrace* t : std::as_const(m_locked))
        t->m_autoRange = on;
}

VNRange VNTrace::windowRange(VNProfile* profile, const QRectF& data)
{
    const double from = data.left();
    const double to = data.right();
    // A window that holds none of the samples: the whole profile.
    if (to < profile->getMinReference() || from > profile->getMaxReference() || !(to > from))
        return VNRange(profile->getMinValue(), profile->getMaxValue());
    // A live view answers from the columns its curve is drawn from, which
    // its paints keep up to date.
    VNRange r;
    if (followsLive()) {
        if (!m_columns)
            m_columns = std::make_unique<VNVectorColumns>();
        r = m_columns->getRange(profile, m11(), from, to);
    } else {
        // The revision is read before the samples: a change made meanwhile
        // shows as a new revision at the next fit.
        RangeKey key;
        key.profile = profile;
        key.revision = profile->getRevision();
        key.from = from;
        key.to = to;
        // Revision 0 is never answered from the cache, so such a profile is read afresh at each
        // call.
        if (!(key == m_rangeKey) || key.revision == 0) {
            m_range = profile->getRange(from, to);
            m_rangeKey = key;
        }
        r = m_range;
    }
    if (!std::isfinite(r.min) || !std::isfinite(r.max))
        r = VNRange(profile->getMinValue(), profile->getMaxValue());
    return r;
}

double VNTrace::getZoomFactor()
{
    VNProfile* profile = getProfile();
    if (!profile || profile->getCount() == 0 || m_plotRect.height() <= 0)
        return 1;
    const VNRange r = visibleRange(profile);
    if (!std::isfinite(r.min) || !std::isfinite(r.max) || r.max == r.min)
        return 1;
    // Against the band a fit fills: a fitted trace is at 1.
    const FitBand band = fitBand();
    const double room = m_plotRect.height() - band.below - band.above;
    // Values spanning 90 at -1 pixel per unit in a room of 90 pixels give 1; doubling the scale
    // gives 2. The minus sign cancels the negative Y scale.
    return (r.max - r.min) * -m_yAxis.m_pixelsPerUnit / (room > 1 ? room : m_plotRect.height());
}

bool VNTrace::FitBand::operator==(const FitBand& o) const
{
    // Differences under half a pixel count as equal, so rounding in the layout does not cause a
    // new fit.
    return std::fabs(below - o.below) < 0.5 && std::fabs(above - o.above) < 0.5 && std::fabs(height - o.height) < 0.5;
}

// Gives the traces slightly shifted bands so that similar curves do not cover each other; the
// first on the list sits lowest. With a height of 400 and three traces, the margin is 20 and the
// step min(32, 50) = 32, so the middle one leaves 52 pixels below and 52 above. With eleven traces
// the step shrinks to 10.
VNTrace::FitBand VNTrace::fitBand() const
{
    // The margin against the frame, and the step between the bands of two
    // traces (at most a quarter of the height over all of them).
    constexpr double MARGIN = 0.05;
    constexpr double STEP = 0.08;
    constexpr double SPREAD = 0.25;
    FitBand band;
    band.height = m_plotRect.height();
    if (!(band.height > 0))
        return band;
    int index = 0;
    int count = 1;
    if (VNGraph* graph = m_graph.data()) {
        QList<const VNTrace*> fitted;
        // Locked traces take their master's scale and invisible ones are not drawn, so neither
        // takes up a band.
        for (const VNTrace* t : graph->getTraceManager()->getTraces())
            if (!t->m_master && t->m_layout != TRACE_INVISIBLE)
                fitted << t;
        index = int(fitted.indexOf(this));
        count = int(fitted.size());
        // A trace not yet on the list (its first fit) goes after the others.
        if (index < 0)
            index = count++;
    }
    const double margin = std::max(2.0, MARGIN * band.height);
    const double step = count > 1 ? std::min(STEP * band.height, SPREAD * band.height / (count - 1)) : 0;
    band.below = margin + index * step;
    band.above = margin + (count - 1 - index) * step;
    return band;
}

void VNTrace::matchAxes(VNTrace* other)
{
    if (!other || other == this)
        return;
    // Scales and offsets are copied but not the units, so a follower keeps its own. A zero scale
    // is skipped to keep the follower's matrix invertible.
    if (m_yAxis.m_pixelsPerUnit != 0)
        other->m_yAxis.m_pixelsPerUnit = m_yAxis.m_pixelsPerUnit;
    other->setYOffset(m_yAxis.getOffset());
    if (m_xAxis.m_pixelsPerUnit != 0)
        other->m_xAxis.m_pixelsPerUnit = m_xAxis.m_pixelsPerUnit;
    other->setXOffset(m_xAxis.getOffset());
    other->adjustScale();
    other->m_autoRange = m_autoRange;
    for (VNTrace* t : std::as_const(other->m_locked))
        matchAxes(t);
}

void VNTrace::setTraceOffset(QPointF p)
{
    m_xAxis.m_labelOffset = p.x();
    m_yAxis.m_labelOffset = p.y();
    adjustScale();
}

// ---- Data -----------------------------------------------------------------------------

VNProfile* VNTrace::getProfile()
{
    VNAbstractSignal* signal = m_signal.data();
    if (!signal)
        return nullptr;
    switch (m_mode) {
    case PROFILE_CALIBRATION:
        return signal->getCalibrationTable();
    case PROFILE_FFT: {
        VNProfile* history = signal->getHistory(true);
        if (!history)
            return nullptr;
        // The spectrum operation hands back the profile it is given: the
        // history is plotted.
        VNProfile* spectrum = history->getFFT(1000, m_spectrum);
        // m_spectrum must never be the history itself, because the trace deletes it while the
        // history belongs to the signal. Since a new spectrum replaces the old one here, a pointer
        // from an earlier call should not be kept.
        if (spectrum && spectrum != history && spectrum != m_spectrum) {
            delete m_spectrum;
            m_spectrum = spectrum;
        }
        return m_spectrum ? m_spectrum : history;
    }
    default:
        return signal->getHistory(false);
    }
}

QRectF VNTrace::getRange()
{
    VNProfile* profile = getProfile();
    if (!profile || profile->getCount() == 0)
        return m_plotRect;
    const double x0 = profile->getMinReference();
    const double y0 = profile->getMinValue();
    return QRectF(x0, y0, profile->getMaxReference() - x0, profile->getMaxValue() - y0);
}

double VNTrace::getYPosition(double x)
{
    VNProfile* profile = getProfile();
    const double kx = m_xAxis.m_pixelsPerUnit;
    if (!profile || profile->getCount() == 0 || kx == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // Goes from the pixel column to the reference, looks up the value there and maps it to a pixel
    // row. Without data or a scale the result is NaN, which callers have to test for.
    const double t = (x - dx()) / kx;
    return m22() * profile->getValue(t) + dy();
}

void VNTrace::addEvent(double x, const QString& text)
{
    if (VNProfile* profile = getProfile())
        profile->addEvent(m_inverse.map(QPointF(x, 0)).x(), text);
}

void VNTrace::overrideValue(double v, VNFormat* units)
{
    if (!m_signal)
        return;
    if (!units)
        units = m_yAxis.getUnits();
    // The value arrives in display units and is stored in base units: with scale 2 and offset 10,
    // an entry of 30 sets 10.
    m_signal->setValue((v - offsetOf(units)) / scaleOf(units), 1);
}

VNFormat* VNTrace::getFormat()
{
    if (m_yAxis.getDisplayFormat())
        return m_yAxis.getDisplayFormat();
    VNProfile* profile = getProfile();
    return profile ? profile->getValueFormatObject() : nullptr;
}

VNFormat* VNTrace::getXFormat()
{
    if (m_xAxis.getDisplayFormat())
        return m_xAxis.getDisplayFormat();
    VNProfile* profile = getProfile();
    return profile ? profile->getReferenceFormatObject() : nullptr;
}

// ---- Appearance -----------------------------------------------------------------------

void VNTrace::setContrast(QColor background, QColor foreground)
{
    if (background.isValid())
        m_background = background;
    if (foreground.isValid())
        m_foreground = foreground;
    // The weights are sixteenths and add up to 16, so the result stays within a colour's range.
    // From a background of 0 and a foreground of 160 the major grid gets 40 and the fine grid 20.
    auto blend = [](int b, int f, int wb, int wf) { return (wb * b + wf * f) / 16; };
    m_gridColor = QColor(blend(m_background.red(), m_foreground.red(), 12, 4),
                         blend(m_background.green(), m_foreground.green(), 12, 4),
                         blend(m_background.blue(), m_foreground.blue(), 12, 4));
    m_fineGridColor = QColor(blend(m_background.red(), m_foreground.red(), 14, 2),
                             blend(m_background.green(), m_foreground.green(), 14, 2),
                             blend(m_background.blue(), m_foreground.blue(), 14, 2));
    if (m_legend)
        m_legend->setContrast(m_pen.color(), m_background, m_foreground);
}

void VNTrace::setPen(QPen pen)
{
    m_pen = pen;
    if (m_legend)
        m_legend->setContrast(m_pen.color(), m_background, m_foreground);
}

void VNTrace::setPixmap(QString name)
{
    // The old marker goes first, so an unknown name or an unreadable image leaves the trace
    // without one. paint skips images over 15 pixels in either direction.
    delete m_markerImage;
    m_markerImage = nullptr;
    const QString path = VNGraph::stylePath(name.trimmed());
    if (path.isEmpty())
        return;
    auto* image = new QPixmap(path);
    if (image->isNull()) {
        delete image;
        return;
    }
    m_markerImage = image;
}

// ---- Painting ---------------------------------------------------------------------------

void VNTrace::paintAxis(QPainter* p, QRectF clip)
{
    p->setPen(m_pen.color());
    QTransform t = *this;
    m_yAxis.paint(p, clip, &t);
    if (!m_yAxis.m_visible || m_locked.isEmpty())
        return;
    // Below the units strip a short stroke in the colour of each locked trace shows which curves
    // share this axis. The strokes are placed in pixels and may lie outside the plot, hence the
    // reset transform and the disabled clipping.
    const int width = std::max(2, int(m_fontSize.height() / 6));
    const QRectF strip = m_yAxis.getUnitsStrip();
    double y = strip.bottom();
    p->save();
    p->resetTransform();
    p->setClipping(false);
    for (VNTrace* locked : std::as_const(m_locked)) {
        QPen pen(locked->getPen().color());
        pen.setWidth(width);
        pen.setCapStyle(Qt::FlatCap);
        p->setPen(pen);
        p->drawLine(QLineF(strip.left(), y, strip.left() + 5, y));
        y += 2 * width;
    }
    p->restore();
}

void VNTrace::paintXAxis(QPainter* p, QRectF r)
{
    p->save();
    p->setPen(m_foreground);
    QTransform t = *this;
    m_xAxis.paint(p, r, &t);
    p->restore();
}

void VNTrace::paintGrid(QPainter* p, QRectF r)
{
    if (m_grid == VNGrid::GRID_NONE)
        return;
    p->save();
    // The grids draw in data units, so the painter takes the trace's transform and the area is
    // mapped back to data. The fine grid comes first so that the major lines lie over it.
    p->setTransform(*this);
    const QRectF data = m_inverse.mapRect(r).intersected(m_visibleData);
    if (m_grid == VNGrid::GRID_FINE) {
        p->setPen(m_fineGridColor);
        m_yAxis.getMinorGrid().paintGrid(p, data);
        m_xAxis.getMinorGrid().paintGrid(p, data);
    }
    p->setPen(m_gridColor);
    m_yAxis.getMajorGrid().paintGrid(p, data);
    m_xAxis.getMajorGrid().paintGrid(p, data);
    p->restore();
}

void VNTrace::paint(QPainter* p, QRectF clip)
{
    p->save();
    p->setPen(m_pen);
    if (m_layout == TRACE_INVISIBLE) {
        p->restore();
        return;
    }
    paintAxis(p, clip);
    // A trace that is switched off for display still shows its axis; only the curve and what
    // belongs to it are left out.
    VNProfile* profile = m_displayed ? getProfile() : nullptr;
    if (!profile) {
        p->restore();
        return;
    }
    const QRectF area = clip.intersected(m_plotRect);
    // The points from curvePoints are already in pixels, so the painter must not transform them
    // again.
    p->resetTransform();
    p->setClipRect(area);
    p->setPen(m_pen);
    // A pixel more on either side: a sample at the plot's edge (the newest
    // one of a live plot at the right) stays in, whichever way the edge's
    // time rounds; what lies beyond is clipped.
    const QRectF window = m_inverse.mapRect(area.adjusted(-1, 0, 1, 0));
    const QVector<QPointF>& points = curvePoints(profile, window);
    if (points.size() >= 2) {
        // A NaN value cuts the curve.
        int start = 0;
        // The loop runs one step past the end to draw the last run. With five points and a NaN at
        // index 2, it draws points 0 to 1 and 3 to 4; a lone point between two gaps gets no line.
        for (int i = 0; i <= points.size(); ++i) {
            if (i == points.size() || std::isnan(points.at(i).y())) {
                if (i - start >= 2)
                    p->drawPolyline(points.constData() + start, i - start);
                start = i + 1;
            }
        }
    }
    if (m_mode == PROFILE_DYNAMIC && !points.isEmpty() && m_signal && !m_signal->isActive()) {
        // The held value up to the present.
        const QPointF last = points.last();
        // The references of a dynamic profile are on the same millisecond clock, so the present
        // maps through the same matrix as the samples.
        const double now = double(VNAbstractSignal::getCurrentMSecs());
        const QPointF present(m11() * now + dx(), m22() * m_signal->getValue() + dy());
        if (!std::isnan(last.y()) && std::isfinite(present.y()))
            p->drawLine(QLineF(last, present));
    }
    if (m_markerImage && m_markerImage->width() <= 15 && m_markerImage->height() <= 15) {
        const double half = m_markerImage->width() / 2.0;
        for (const QPointF& point : points) {
            if (!std::isnan(point.y()))
                p->drawPixmap(QPointF(point.x() - half, point.y()), *m_markerImage);
        }
    }
    if (m_comments) {
        const auto events = profile->getEvents(QPointF(m11(), m22()), QPointF(dx(), dy()), window.left(),
                                               window.right());
        for (auto it = events.cbegin(); it != events.cend(); ++it)
            p->drawText(QRectF(it.value(), area.size()), it.key());
    }
    p->restore();
}

// The key holds everything the points depend on: profile, revision, scales, offsets, window, width
// and live state. While it is unchanged the stored points are returned. The reference points into
// the trace and its contents change with the next rebuild, so it should not be kept beyond a
// paint.
const QVector<QPointF>& VNTrace::curvePoints(VNProfile* profile, const QRectF& window)
{
    // The revision is read before the samples: a change made meanwhile
    // shows as a new revision at the next paint.
    CurveKey key;
    key.profile = profile;
    key.revision = profile->getRevision();
    key.kx = m11();
    key.ky = m22();
    key.dx = dx();
    key.dy = dy();
    key.from = window.left();
    key.to = window.right();
    key.columns = int(m_plotRect.width());
    key.live = followsLive();
    if (!(key == m_curveKey) || key.revision == 0) {
        const QPointF scale(key.kx, key.ky);
        const QPointF offset(key.dx, key.dy);
        if (key.live) {
            if (!m_columns)
                m_columns = std::make_unique<VNVectorColumns>();
            m_curve = m_columns->getBuffer(profile, scale, offset, key.from, key.to, key.columns);
        } else {
            // A view that stands still keeps no columns.
            m_columns.reset();
            unsigned count = 0;
            m_curve = profile->getBuffer(scale, offset, &count, key.from, key.to, 0, key.columns);
        }
        m_curveKey = key;
    }
    return m_curve;
}

bool VNTrace::followsLive() const
{
    VNGraph* graph = m_graph.data();
    return m_mode == PROFILE_DYNAMIC && graph && graph->getTraceManager()->isLive();
}

// ---- Slots ----------------------------------------------------------------------------

void VNTrace::updateValue(double)
{
    // The new value itself is not used; the profile's extremes are compared with the visible
    // range. This reacts to values leaving the plot, while fitValues also handles curves that have
    // become too small.
    if (!m_autoRange)
        return;
    VNProfile* profile = getProfile();
    if (!profile || profile->getCount() == 0)
        return;
    const double lo = profile->getMinValue();
    const double hi = profile->getMaxValue();
    if (lo < m_visibleData.top() || hi > m_visibleData.bottom())
        setAutoRange(true);
}

void VNTrace::fitValues()
{
    // Locked traces are left to their master, whose fit includes their values.
    if (!m_autoRange || m_master || m_layout == TRACE_INVISIBLE)
        return;
    VNProfile* profile = getProfile();
    if (!profile || profile->getCount() == 0)
        return;
    const VNRange r = visibleRange(profile);
    if (!std::isfinite(r.min) || !std::isfinite(r.max))
        return;
    const FitBand band = fitBand();
    const double k = std::fabs(m_yAxis.m_pixelsPerUnit);
    if (!(band == m_fittedBand) || !(k > 0)) {
        setAutoRange(true);
        return;
    }
    // The band in values; a value on its edge is still inside.
    const double low = m_visibleData.top() + band.below / k;
    const double high = m_visibleData.bottom() - band.above / k;
    // A fit puts the extremes exactly on the band's edges, so without this tolerance rounding
    // alone could trigger another fit each time.
    const double slack = 1e-9 * std::max(1.0, std::fabs(high) + std::fabs(low));
    // Growth refits at once, shrinking only below a third of the band: with a band of 0 to 90 the
    // values must span less than 30. The gap keeps the scale from jumping with small changes. A
    // flat curve does not count as shrunk.
    if (r.min < low - slack || r.max > high + slack || (r.max > r.min && r.max - r.min < (high - low) / 3))
        setAutoRange(true);
}

bool VNTrace::fitX(double width)
{
    VNProfile* profile = getProfile();
    if (!profile || profile->getCount() == 0)
        return false;
    const double span = profile->getMaxReference() - profile->getMinReference();
    if (!(span > 0))
        return false;
    VNGraph* graph = m_graph.data();
    if (!graph)
        return false;
    // width is in pixels and is to hold the whole profile: 400 pixels for a span of 4000 give 0.1
    // pixel per unit. The scale is set before the offset, which is passed along with the scale
    // then in force. A profile with a single sample has no span and is refused above.
    graph->changeXScale(width / span, m_xAxis.getUnits());
    graph->animateX(-profile->getMinReference(), graph->getTraceManager()->getXScale());
    graph->getTraceManager()->setLive(m_mode == PROFILE_DYNAMIC);
    graph->getTraceManager()->setFittingData(m_mode == PROFILE_DYNAMIC);
    graph->update();
    return true;
}

bool VNTrace::click(QPointF p, VNLegendOptions::LockType_t lock)
{
    // Open editors are closed before anything else, as the branches below may open new ones. Areas
    // are then tested in the order Y axis, X axis, legend, and the first hit takes the click.
    if (VNGraph* graph = m_graph.data())
        graph->hideSpinBoxes();
    if (m_yAxis.m_visible && m_yAxis.getBoundary().contains(p)) {
        if (m_yAxis.getUnitsStrip().contains(p) || m_yAxis.getFarStrip().contains(p)) {
            editScale(false);
        } else {
            // A click between the end strips fits once: the flags are cleared afterwards so that
            // later values do not move the scale.
            Zoom(1, true, nullptr, 0);
            m_autoRange = false;
            for (VNTrace* t : std::as_const(m_locked))
                t->m_autoRange = false;
        }
        return true;
    }
    if (m_xAxis.m_visible && m_xAxis.getBoundary().contains(p)) {
        if (m_xAxis.getUnitsStrip().contains(p) || m_xAxis.getFarStrip().contains(p))
            editScale(true);
        else
            fitX(m_xAxis.getBoundary().width());
        return true;
    }
    VNLegend* legend = m_legend.data();
    if (legend && legend->getGraph() == m_graph.data() && VNLegendManager::legendArea(legend).contains(p))
        return legend->click(p, lock);
    return false;
}

bool VNTrace::doubleClick(QPointF p, VNLegendOptions::LockType_t lock)
{
    if (VNGraph* graph = m_graph.data())
        graph->hideSpinBoxes();
    if (m_yAxis.m_visible && m_yAxis.getBoundary().contains(p)) {
        // On a double click the end strips open the editors from lock value 5 on; below that they
        // fit like the rest of the axis. The X fit uses nine tenths of the width and leaves space
        // at the right.
        if (lock >= 5 && (m_yAxis.getUnitsStrip().contains(p) || m_yAxis.getFarStrip().contains(p))) {
            editScale(false);
        } else {
            Zoom(1, true, nullptr, 0);
            m_autoRange = false;
        }
        return true;
    }
    if (m_xAxis.m_visible && m_xAxis.getBoundary().contains(p)) {
        if (lock >= 5 && (m_xAxis.getUnitsStrip().contains(p) || m_xAxis.getFarStrip().contains(p)))
            editScale(true);
        else
            fitX(0.9 * m_xAxis.getBoundary().width());
        return true;
    }
    VNLegend* legend = m_legend.data();
    if (legend && legend->getGraph() == m_graph.data() && VNLegendManager::legendArea(legend).contains(p))
        return legend->doubleClick(p, lock);
    return false;
}

bool VNTrace::press(QPointF p, VNLegendOptions::LockType_t lock)
{
    // A press on a visible axis is reported as not handled, and the legend is not asked either.
    if ((m_yAxis.m_visible && m_yAxis.getBoundary().contains(p))
        || (m_xAxis.m_visible && m_xAxis.getBoundary().contains(p)))
        return false;
    VNLegend* legend = m_legend.data();
    if (legend && legend->getGraph() == m_graph.data() && VNLegendManager::legendArea(legend).contains(p))
        return legend->press(p, lock);
    return false;
}

void VNTrace::autoScale(bool continuous)
{
    if (VNGraph* graph = m_graph.data())
        graph->hideSpinBoxes();
    if (continuous) {
        // Continuous scaling keeps following new values, while the other branch fits once and then
        // holds the scale.
        setAutoRange(true);
    } else {
        Zoom(1, true, nullptr, 0);
        m_autoRange = false;
    }
}

void VNTrace::editScale(bool xScale)
{
    VNGraph* graph = m_graph.data();
    if (!graph)
        return;
    graph->openScaleEditors(this, xScale);
    graph->getTraceManager()->setActive(this, false);
}

void VNTrace::removeTrace()
{
    // The trace leaves the graph at once but is deleted later, so a slot of this trace can still
    // be running. The destructor calls removeTrace on the graph again, which must therefore accept
    // a trace that is no longer listed.
    if (VNGraph* graph = m_graph.data())
        graph->removeTrace(this);
    deleteLater();
}

} // namespace VNModel
