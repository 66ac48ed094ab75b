/*
 * Lays out and draws one legend of a graph, as a bar or as a button that can hold further legends
 * locked beneath it. setBoundaries() turns a requested rectangle into the name, record, control
 * and value rectangles, and paint() later refines those from the measured text, so a layout has to
 * come before drawing. A button layout places its locked legends through arrangeButtons(), which
 * calls their setBoundaries() in turn. Changes of size, flags, layout or locks re-run the layout
 * from the stored requested rectangle. The lock is held on both sides, as a list in the parent and
 * a pointer in the child.
 */
#include "VNLegendPainter.h"

#include "VNBasicTerm.h"
#include "VNGraph.h"
#include "VNReadingText.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QWidget>

#include <cmath>

namespace VNModel {

namespace {

// With one of these flags set, paint() writes the value text. The layout also tests its flags
// against this mask to see whether anything else has to share the room.
const int SHOWN_AS_VALUE = VNLegendOptions::DISPLAY_VALUE | VNLegendOptions::DISPLAY_DEMAND
                         | VNLegendOptions::DISPLAY_ACTION;
// In an unlocked bar or framed value, one of these options makes paint() write the value in the
// full foreground colour instead of the dimmed one.
const int VALUE_CONTROLS = VNLegendOptions::CONTROL_CHANGE | VNLegendOptions::CONTROL_REQUEST
                         | VNLegendOptions::CONTROL_PUSH;
const QColor INACTIVE_NAME(0x98, 0x98, 0xF8);
const QColor PERCENT_BAR(0x80, 0x40, 0x40);
const QColor RECORD_IDLE(0x80, 0x80, 0x80);

// k sixteenths of foreground, the rest background, per channel.
QColor blend(const QColor& foreground, const QColor& background, int k)
{
    // The weights add up to 16, so the shift by 4 brings the sum back into the channel range.
    // Foreground 200 over background 40 with k = 12 gives (2400 + 160) >> 4 = 160. k has to stay
    // within 0 to 16.
    auto mix = [k](int f, int b) { return (f * k + b * (16 - k)) >> 4; };
    return QColor(mix(foreground.red(), background.red()), mix(foreground.green(), background.green()),
                  mix(foreground.blue(), background.blue()));
}

// A size above 1 is pixels, in (0, 1] a fraction of whole, else fill.
qreal resolveLength(qreal length, qreal whole, qreal fill)
{
    // Exactly 1 means the whole length, not one pixel: with a whole of 400, 0.25 gives 100, 1
    // gives 400 and 2 gives 2 pixels. Zero, negative and undefined lengths all end at fill.
    if (length > 1)
        return length;
    if (length > 0)
        return length * whole;
    return fill;
}

int roundHalfUp(qreal v)
{
    // Halves go towards positive infinity, so 2.5 becomes 3 and -2.5 becomes -2. Negative
    // coordinates therefore round in the same direction as positive ones.
    return int(std::floor(v + 0.5));
}

// The font, made smaller where its line is taller than height pixels.
QFont fittedFont(QFont font, qreal height)
{
    // A font set in points reports a pixel size of -1. It gets its real pixel size first, because
    // the loop below counts down in pixels and would not start otherwise.
    if (font.pixelSize() <= 0 && QFontMetricsF(font).height() > height)
        font.setPixelSize(QFontInfo(font).pixelSize());
    // The loop stops at one pixel, so for a tiny or negative height the returned font can still be
    // taller than asked.
    while (font.pixelSize() > 1 && QFontMetricsF(font).height() > height)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

} // namespace

VNLegendPainter::VNLegendPainter(QWidget* parent, bool ownWindow, VNAbstractSignal* signal,
                                 const QString& options, LegendLayout_t layout, QSizeF size,
                                 float zoomRatio)
    : VNScriptItem(parent),
      VNLegendOptions(options),
      m_layout(layout),
      m_signal(signal),
      m_value(signal),
      m_size(size),
      m_zoomRatio(zoomRatio)
{
    // The parent may be some other widget. m_graph is then null and the colours are not taken from
    // a graph.
    m_graph = qobject_cast<VNGraph*>(parent);
    if (m_graph)
        setContrast(m_graph->getForeground(), m_graph->getBackground(), m_graph->getForeground());
    if (ownWindow) {
        // The window is created without a parent. setLayout() gives it a host when the lock
        // changes, and the destructor deletes it.
        m_ownWindow = new QWidget;
        m_ownWindow->show();
    }
    // The legend goes away with the value it shows. deleteLater() postpones that to the event
    // loop, so the legend is not deleted in the middle of the value's own destruction.
    if (m_value)
        connect(m_value.data(), &QObject::destroyed, this, &QObject::deleteLater);
}

VNLegendPainter::~VNLegendPainter()
{
    // The lock parent drops this legend from its list first and lays itself out again, so it keeps
    // no pointer to a destroyed legend.
    if (m_lockParent)
        m_lockParent->unlockLegend(this);
    // The list is copied and emptied before the children are released. Each child's setLayout()
    // calls unlockLegend() on this object, which finds nothing to remove and returns before it
    // would lay out a legend that is being destroyed.
    const QList<VNLegendPainter*> locked = m_lockedLegends;
    m_lockedLegends.clear();
    for (VNLegendPainter* legend : locked)
        legend->setLayout(legend->m_layout, nullptr);
    // This comes after the children are released: their own windows may be child widgets of this
    // one, and Qt deletes child widgets together with their parent.
    delete m_ownWindow;
}

VNGraph* VNLegendPainter::getGraph() const
{
    return m_graph.data();
}

void VNLegendPainter::setGraph(VNGraph* graph)
{
    // The colours taken from an earlier graph stay as they are; setContrast() has to be called to
    // change them.
    m_graph = graph;
}

// ---- Layout ---------------------------------------------------------------------------

void VNLegendPainter::setBoundaries(const QRectF& rect)
{
    // The rectangle is kept as it came, before any zoom. Later layouts start from it again;
    // starting from m_rect would apply the zoom twice, turning a width of 50 at zoom 2 into 100
    // and then 200.
    m_requestedRect = rect;
    m_rect = rect;

    // At zoom 1 the legend counts as selected, so it passes through the limit handling below as
    // well.
    if (m_zoomRatio == 1)
        m_selected = true;
    // A legend that no arrangement has placed yet has no limit to keep to.
    if (m_selected && !m_limit.isNull()) {
        qreal x = rect.x();
        qreal y = rect.y();
        qreal w = m_zoomRatio * rect.width();
        qreal h = m_zoomRatio * rect.height();
        // A zoomed legend that would pass the right edge grows to the left instead. With a limit
        // from 0 to 200, a legend at 150 of width 50 and zoom 2 is 100 wide, and 250 > 200 moves x
        // to 150 + 50 + 1 - 100 = 101.
        if (x + w > m_limit.x() + m_limit.width())
            x = rect.x() + rect.width() + 1 - w;
        if (y + h > m_limit.y() + m_limit.height())
            y = rect.y() + rect.height() + 1 - h;
        // If growing to the left passes the limit's left edge too, the legend takes the full width
        // of the limit. The height below is treated in the same way.
        if (m_limit.x() > x) {
            x = m_limit.x();
            w = m_limit.width();
        }
        if (m_limit.y() > y) {
            y = m_limit.y();
            h = m_limit.height();
        }
        m_rect = QRectF(float(x), float(y), float(w), float(h));
    } else if (m_selected) {
        m_rect = QRectF(rect.x(), rect.y(), float(m_zoomRatio * rect.width()),
                        float(m_zoomRatio * rect.height()));
    }

    // No widget is larger than Qt's limit. A legend line may ask for any size
    // (or zoom), and one beyond it overflowed the whole pixels of the layout.
    const qreal most = QWIDGETSIZE_MAX;
    m_rect = QRectF(qBound(-most, m_rect.x(), most), qBound(-most, m_rect.y(), most),
                    qBound(-most, m_rect.width(), most), qBound(-most, m_rect.height(), most));

    // The window takes the position, and the legend then draws from the window's own origin. The
    // geometry has to be set before the rectangle is moved, or the position would be lost.
    if (m_ownWindow) {
        m_ownWindow->setGeometry(roundHalfUp(m_rect.x()), roundHalfUp(m_rect.y()),
                                 roundHalfUp(m_rect.width()), roundHalfUp(m_rect.height()));
        m_rect.moveTopLeft(QPointF(0, 0));
    }

    // Every part starts as the whole rectangle, so the layout methods change only the sides that
    // differ.
    m_nameRect = m_statusRect = m_valueRect = m_marker = m_pie = m_rect;

    const qreal w = m_rect.width();
    const qreal h = m_rect.height();
    // u is the width of a marker column and the unit for fonts and margins. A width of 200 gives
    // 25 for a button and int(25 * 0.8) = 20 for a bar, and a height of 15 cuts either to 15.
    float u = float(int(w * 0.125));
    if (!isButtonLayout())
        u = float(int(u * 0.8));
    if (u > h)
        u = float(int(h));
    m_marker.setWidth(u);
    // Columns that are not shown keep a width of zero, so layoutBar() can chain the columns
    // without asking for the flags again.
    m_recordRect = m_marker;
    if (!(m_displayFlags & DISPLAY_RECORD))
        m_recordRect.setWidth(0);
    m_controlRect = m_marker;
    if (!(m_displayFlags & DISPLAY_CONTROL))
        m_controlRect.setWidth(0);

    // layoutButton() may change the unit, so its result is taken over before the fonts and the
    // margin are derived from it.
    if (isButtonLayout())
        u = layoutButton(u);
    else
        layoutBar(u);

    setFontRatios(int(u));

    // Until paint() has measured the texts, the full rectangles stand in for their bounds.
    m_nameBounds = m_nameRect;
    m_valueBounds = m_valueRect;
    // Without a value to show, the control mark takes the value's place, except in a plain bar.
    if ((m_displayFlags & DISPLAY_CONTROL) && !(m_displayFlags & SHOWN_AS_VALUE) && m_layout != LAYOUT_BAR)
        m_controlRect = m_valueRect;

    // A quarter of the unit: u = 20 gives 5, and so a pie of 10 by 10 that starts 10 to the right
    // of the value.
    m_margin = float(int(u) / 4);
    m_pie = QRectF(m_valueBounds.right() + 2 * m_margin, m_valueBounds.center().y() - m_margin,
                   2 * m_margin, 2 * m_margin);
}

// Places the columns marker, name, record, control and value from left to right, each starting
// where the one before it ends. It needs the widths that setBoundaries() has just given to the
// record and control rectangles.
void VNLegendPainter::layoutBar(float u)
{
    const qreal x = m_rect.x();
    const qreal w = m_rect.width();
    const qreal h = m_rect.height();
    float m = u;
    // A locked legend has no marker column, so its name starts at the left edge.
    if (m_lockParent) {
        m = 0;
        m_marker.setWidth(0);
    }
    // One control column is subtracted here whether it is shown or not. With a width of 200, u =
    // 20 and no record column, half is (200 - 20 - 0 - 20) / 2 = 80. The name is then 180 wide
    // alone, 80 beside a value or action, and 160 otherwise; the value takes what remains on the
    // right.
    const float half = float(int((w - m - m_recordRect.width() - u) * 0.5));

    float nameWidth = 0;
    if (m_displayFlags & DISPLAY_LEGEND) {
        if (m_displayFlags == DISPLAY_LEGEND)
            nameWidth = float(w - m);
        else if (m_displayFlags & (DISPLAY_VALUE | DISPLAY_ACTION))
            nameWidth = half;
        else
            nameWidth = 2 * half;
    }
    m_nameRect.setLeft(x + m);
    m_nameRect.setWidth(nameWidth);
    m_recordRect.moveLeft(m_nameRect.x() + m_nameRect.width());
    m_controlRect.moveLeft(m_recordRect.x() + m_recordRect.width());
    m_valueRect.setLeft(m_controlRect.x() + m_controlRect.width());
    m_valueRect.setRight(x + w);

    const qreal vx = m_valueRect.x();
    const qreal vw = m_valueRect.width();
    m_frame = QRectF(float(vx + 0.02 * vw), float(m_rect.y() + 0.05 * h), float(0.96 * vw), float(0.9 * h));
    if (m_frame.bottom() == m_rect.bottom())
        m_frame.setHeight(m_frame.height() - 1);
    if (m_frame.right() == m_rect.right())
        m_frame.setWidth(m_frame.width() - 1);
}

// Stacks name, value and locked legends inside the frame and returns the unit to be used for fonts
// and margin. That unit shrinks in a low button and grows to the frame height when only the name
// is shown.
float VNLegendPainter::layoutButton(float u)
{
    const qreal x = m_rect.x();
    const qreal y = m_rect.y();
    const qreal w = m_rect.width();
    const qreal h = m_rect.height();
    // The unit is held to a third of the height, at the cost of the marker. A button of 200 by 60
    // starts with u = 25, and since 60 < 75 it goes on with u = 20.
    if (h < 3 * u) {
        u = float(int(h / 3));
        m_marker.setWidth(0);
    }
    m_frame = QRectF(float(x + 0.02 * w), float(y + 0.02 * h), float(0.96 * w), float(0.96 * h));

    float nameHeight = 0;
    if (m_displayFlags & DISPLAY_LEGEND) {
        if (m_displayFlags == DISPLAY_LEGEND) {
            nameHeight = float(m_frame.height());
            u = float(int(m_frame.height()));
        } else {
            nameHeight = u;
        }
    }
    m_nameRect = QRectF(m_frame.x() + 1, m_frame.y(), m_frame.width() - 2, nameHeight);

    m_statusRect.setTop(m_frame.y() + nameHeight);
    m_statusRect.setHeight((m_displayFlags & DISPLAY_STATUS) ? 0.5 * u : 0);

    float valueHeight;
    // With only value flags set, the value fills the frame. Without locked legends it takes what
    // the name leaves. Otherwise its height is fixed, 28 under a name or 48 without one for u =
    // 20, so that the rest can go to the locked legends.
    if ((m_displayFlags & ~SHOWN_AS_VALUE) == 0)
        valueHeight = float(m_frame.height() - 2);
    else if (m_lockedLegends.isEmpty())
        valueHeight = qMax(0.0f, float(m_frame.height() - 2 - nameHeight)); // none under a full-height name
    else
        valueHeight = float(u * ((m_displayFlags & DISPLAY_LEGEND) ? 1.4 : 2.4));
    m_valueRect = QRectF(m_frame.x() + 1, m_frame.y() + nameHeight, m_frame.width() - 2, valueHeight);

    m_recordRect = QRectF(x, m_frame.y(), u, u);
    m_controlRect = QRectF(x, m_valueRect.y(), valueHeight, valueHeight);

    const int n = visibleLockedLegends();
    // The test for a positive count also guards the division below. The locked legends share the
    // height left under the value, none getting a default height above u: 90 left for 3 legends
    // with u = 20 gives 20 each, not 30.
    if (n > 0) {
        QRectF frame = m_frame;
        const QRectF area(m_frame.x(), m_valueRect.bottom(), m_frame.width(),
                          m_frame.bottom() - m_valueRect.bottom());
        arrangeButtons(&m_lockedLegends, this, frame, area, 0,
                       qMin(float(int(area.height() / n)), u), -1);
    }
    return u;
}

// Derives the name and value font sizes from the layout unit. A unit of 20 gives 16 and 20 pixels
// in a bar; in a button the value gets 28 under a name, or 48 without one.
void VNLegendPainter::setFontRatios(int unit)
{
    int nameSize = 1;
    int valueSize = 2;
    if (unit >= 2) {
        nameSize = int(unit * 0.8);
        valueSize = unit;
    }
    if (isButtonLayout()) {
        // These are the factors layoutButton() uses for the value's height beside locked legends,
        // so the two have to be changed together.
        valueSize = int(valueSize * ((m_displayFlags & DISPLAY_LEGEND) ? 1.4 : 2.4));
    } else {
        // A narrow bar (a graph's legend beside the data editor) keeps the
        // panel's smallest legible size where its height leaves room for it;
        // a name too long for it is shortened when drawn.
        const int legible = qMin(11, int(m_rect.height() * 0.75));
        nameSize = qMax(nameSize, legible);
        valueSize = qMax(valueSize, legible);
    }
    changeFontSize(DISPLAY_LEGEND, nameSize);
    changeFontSize(DISPLAY_VALUE, valueSize);
}

QSizeF VNLegendPainter::resolveSize(QSizeF size, const QRectF& frame, const QRectF& area, float buttonHeight)
{
    // Fractions refer to the whole frame, but a length left at zero is filled from elsewhere: the
    // width from the current area and the height from the default button height.
    return QSizeF(resolveLength(size.width(), frame.width(), area.width()),
                  resolveLength(size.height(), frame.height(), buttonHeight));
}

// Places the legends locked to parent in rows from left to right, beginning at index start, and
// returns the index of the first one without room, or the list size when it got through. A
// negative selected lets the method look for a displaced legend itself; otherwise that index is
// passed over as already placed.
int VNLegendPainter::arrangeButtons(QList<VNLegendPainter*>* legends, VNLegendPainter* parent, QRectF& frame,
                                    QRectF area, int start, float buttonHeight, int selected)
{
    // Nothing can be placed here, so the caller gets its own start index back.
    if (!legends || area.height() < 0)
        return start;
    if (start >= legends->size())
        return int(legends->size());

    QPointF cursor = area.topLeft();
    double rowHeight = 0;
    for (int i = start; i < legends->size(); ++i) {
        VNLegendPainter* legend = legends->at(i);
        if (i == selected || legend->getLockParent() != parent)
            continue;
        if (parent && legend->isHiddenUnderParent())
            continue;

        QSizeF box;
        // A selected legend that displaces others takes part with its zoomed size. The first one
        // found moves to the top left corner, and the legends already placed before it are placed
        // again afterwards.
        if ((legend->m_displayFlags & DISPLAY_DISPLACE) && legend->m_selected) {
            box = resolveSize(legend->m_size * legend->m_zoomRatio, frame, area, buttonHeight);
            if (selected < 0) {
                selected = i;
                cursor = area.topLeft();
            }
        } else {
            box = resolveSize(legend->m_size, frame, area, buttonHeight);
        }

        // A box of negative or undefined size (a fraction of a frame of
        // negative height, such as
        // that of a legends window lower than a legend row) or one wider
        // than the area has no room: the arrangement stops there.
        if (!(box.width() >= 0) || !(box.height() >= 0) || box.width() > area.width() + 1)
            return i;
        // One pixel of overrun is tolerated. In an area 100 wide, boxes of 40 stand at 0 and 40,
        // and the third wraps because 120 > 101. The width test above ensures that a box at the
        // start of a row does not wrap.
        if (cursor.x() + box.width() > area.right() + 1) {
            cursor.ry() += rowHeight != 0 ? rowHeight : box.height();
            cursor.rx() = area.left();
            if (cursor.y() + box.height() > area.bottom() + 1)
                return i;
            rowHeight = box.height();
        } else if (box.height() < rowHeight) {
            // Fill the rest of a taller row with the lower buttons first.
            // The rest starts with this button, in a row of its own: there
            // it is placed or stops the arrangement, so that each call
            // advances.
            const QRectF rest(cursor.x(), cursor.y(), area.right() - cursor.x(), rowHeight);
            // After 40 by 40 in an area 100 wide, the rest is 60 by 40 and holds four buttons of
            // 30 by 20 in two rows; a fifth continues below the tall row. The 1 is subtracted
            // because the loop adds it again.
            i = arrangeButtons(legends, parent, frame, rest, i, float(box.height()), selected) - 1;
            cursor.ry() += rowHeight;
            cursor.rx() = area.left();
            rowHeight = 0;
            continue;
        } else {
            rowHeight = box.height();
        }

        // The limit has to be set first, because setBoundaries() reads it. The rectangle passed on
        // is the unzoomed one, since setBoundaries() applies the zoom itself, while the cursor
        // advances by the zoomed box.
        legend->m_limit = area;
        const QSizeF unzoomed = resolveSize(legend->m_size, frame, area, buttonHeight);
        legend->setBoundaries(QRectF(cursor, unzoomed));
        cursor.rx() += box.width();

        // Starting over from start places the others behind the displaced legend, which is now
        // skipped by its index.
        if (i == selected)
            i = start - 1; // the others flow after the displaced legend
    }
    return int(legends->size());
}

// ---- Sizes, flags and locking ---------------------------------------------------------

QSizeF VNLegendPainter::getSize() const
{
    // This is the same product the arrangement uses for a displaced legend, so both see the same
    // size.
    if (m_selected && (m_displayFlags & DISPLAY_DISPLACE))
        return m_size * m_zoomRatio;
    return m_size;
}

void VNLegendPainter::setSize(QSizeF size, float zoomRatio)
{
    m_size = size;
    // An undefined zoom ratio means that only the size is stored; zoom, selection and layout stay
    // as they are.
    if (std::isnan(zoomRatio))
        return;
    m_zoomRatio = zoomRatio;
    m_selected = zoomRatio == 1;
    setBoundaries(m_requestedRect);
}

void VNLegendPainter::setDisplayFlags(int flags)
{
    VNLegendOptions::setDisplayFlags(flags);
    setBoundaries(m_requestedRect);
}

// Sets the layout and the legend this one is locked under; a null target releases the lock. The
// lock is settled first, because layoutBar() gives a locked legend other columns than a free one.
void VNLegendPainter::setLayout(LegendLayout_t layout, VNLegendPainter* target)
{
    // A target that is itself locked is replaced by its own lock parent, so the legend becomes a
    // sibling of the target.
    if (target && target->getLockParent())
        target = target->getLockParent();
    VNLegendPainter* parent = target == this ? nullptr : target;
    if (parent != m_lockParent.data()) {
        if (m_lockParent)
            m_lockParent->unlockLegend(this);
        if (parent && isChild(parent))
            parent = nullptr; // not under a legend locked under this one
        // The pointer is set before lockLegend() is called, which then finds its side of the lock
        // agreed and only appends the legend and lays out the parent.
        m_lockParent = parent;
        if (m_ownWindow) {
            QWidget* host = parent ? parent->getOwnWindow() : nullptr;
            if (!host)
                host = getGraph();
            m_ownWindow->setParent(host);
        }
        if (parent)
            parent->lockLegend(this);
    }
    if (layout != m_layout) {
        m_layout = layout;
        setBoundaries(m_requestedRect);
    }
}

// Adds a legend to the locked ones and lays this one out again, which in a button layout also
// places the newcomer. Null, the legend itself and one already in the list are ignored.
void VNLegendPainter::lockLegend(VNLegendPainter* legend)
{
    // Never under one of its own locked legends: the tree stays a tree.
    if (!legend || legend == this || m_lockedLegends.contains(legend) || legend->isChild(this))
        return;
    // Both sides of the lock agree, so that a legend destroyed leaves the
    // list it is in.
    if (legend->m_lockParent != this) {
        if (legend->m_lockParent)
            legend->m_lockParent->unlockLegend(legend);
        legend->m_lockParent = this;
    }
    m_lockedLegends.append(legend);
    setBoundaries(m_requestedRect);
}

void VNLegendPainter::unlockLegend(VNLegendPainter* legend)
{
    // Returning when nothing was removed avoids a needless layout, and the destructor relies on it
    // after emptying its list.
    if (!legend || m_lockedLegends.removeAll(legend) == 0)
        return;
    if (legend->m_lockParent == this)
        legend->m_lockParent = nullptr;
    setBoundaries(m_requestedRect);
}

// Tells whether the given legend is this one or lies anywhere below it. The search begins with
// this legend itself, so isChild(this) is true.
bool VNLegendPainter::isChild(VNLegendPainter* legend) const
{
    if (!legend)
        return false;
    // Walk the tree below this legend once, even if a caller locked two
    // legends under each other.
    QList<const VNLegendPainter*> seen{this};
    // The list grows during the walk, so it is read by index; appending could invalidate an
    // iterator.
    for (int i = 0; i < seen.size(); ++i) {
        if (seen.at(i) == legend)
            return true;
        for (const VNLegendPainter* child : seen.at(i)->m_lockedLegends)
            if (!seen.contains(child))
                seen.append(child);
    }
    return false;
}

void VNLegendPainter::setBlocker(VNLegendPainter* blocker)
{
    // A blocker from the legend's own branch, be it itself, a legend above it or one below it, is
    // dropped and leaves no blocker set.
    if (blocker && (blocker == this || blocker->isChild(this) || isChild(blocker)))
        blocker = nullptr;
    m_blocker = blocker;
}

int VNLegendPainter::visibleLockedLegends() const
{
    if (m_zoomRatio == 1)
        return int(m_lockedLegends.size());
    int n = 0;
    for (const VNLegendPainter* legend : m_lockedLegends) {
        // A legend with the hide flag is left out while this parent is not selected, one with the
        // discard option while it is. isHiddenUnderParent() asks the same from the child's side,
        // so the two conditions belong together.
        const bool hidden = ((legend->m_displayFlags & DISPLAY_HIDE) && !m_selected)
                         || ((legend->m_controlOptions & CONTROL_DISCARD) && m_selected);
        if (!hidden)
            ++n;
    }
    return n;
}

bool VNLegendPainter::isHiddenUnderParent() const
{
    const VNLegendPainter* parent = m_lockParent.data();
    if (!parent)
        return false;
    return ((m_displayFlags & DISPLAY_HIDE) && !parent->m_selected)
        || ((m_controlOptions & CONTROL_DISCARD) && parent->m_selected);
}

// ---- Colours, names and value text ----------------------------------------------------

void VNLegendPainter::setContrast(QColor pen, QColor background, QColor foreground)
{
    m_defaultFormatter.setPenColor(pen);
    // A formatter with a font family of its own keeps its pen colour; the others follow the new
    // foreground.
    for (VNLegendFormatter* formatter : qAsConst(m_formatters))
        if (formatter->getStyle().m_fontFamily.isEmpty())
            formatter->setPenColor(foreground);
    setColours(background, foreground);
}

void VNLegendPainter::setColours(const QColor& background, const QColor& foreground)
{
    m_background = background;
    m_foreground = foreground;
    // White on black gives 191 per channel for the dimmed colour and 127 for the half tone.
    m_dim = blend(foreground, background, 12);
    m_half = blend(foreground, background, 8);
}

// A format set on the legend itself goes before the one of its value. The result can be null, so
// callers have to test it.
VNFormat* VNLegendPainter::effectiveFormat() const
{
    if (m_format)
        return m_format.data();
    return m_value ? m_value->getFormat() : nullptr;
}

bool VNLegendPainter::signalActive() const
{
    return m_signal && m_signal->isActive();
}

QColor VNLegendPainter::getColor()
{
    QColor fallback = m_defaultFormatter.getStyle().m_color;
    VNFormat* format = effectiveFormat();
    if (m_value && format)
        return format->getColor(m_value->getValue(), &fallback);
    return fallback;
}

QString VNLegendPainter::getName(NameFormat_t format)
{
    // The marker for the name set in the options is compared as an int and replaced by m_nameType
    // before the name is looked up.
    const int type = int(format) == NAME_FROM_OPTIONS ? m_nameType : int(format);
    if (type == CUSTOM_NAME)
        return m_customName;
    if (m_value)
        return m_value->getName(NameFormat_t(type));
    return objectName();
}

// Chooses the text by precedence: the equation, then the action, then the value alone, then the
// set point with or without the reading. Without a signal, the plain value is shown, or nothing if
// there is none.
QString VNLegendPainter::getValue()
{
    VNFormat* format = effectiveFormat();
    if (!m_signal) {
        if (!m_value)
            return QString();
        return format ? VNGui::numberText(format, m_value->getValue()) : VNGui::valueText(m_value.data());
    }
    VNAbstractSignal* signal = m_signal.data();
    // A value that is no reading (no set point, a rate without limit, a
    // sensor before its first reading) shows "---".
    auto current = [&]() {
        if (VNGui::hasNoSample(signal))
            return VNGui::NO_READING_TEXT;
        return format ? VNGui::numberText(format, signal->getValue()) : VNGui::readingText(signal);
    };

    if (m_displayFlags & DISPLAY_EQUATION)
        return signal->getEquation(false, false, true);
    if (m_displayFlags & DISPLAY_ACTION) {
        VNBasicTerm* step = signal->getSequenceStep();
        if (signalActive() && step)
            return step->getTermEquation(false, false);
        return QStringLiteral("inactive");
    }
    if ((m_displayFlags & SHOWN_AS_VALUE) == DISPLAY_VALUE) {
        // While the graph has a marker, a legend showing only the value gives the signal's value
        // at that marker instead of the current one. NaN stands for no marker.
        const double marker = m_graph ? m_graph->getTraceManager()->getMarker() : std::nan("");
        if (std::isnan(marker))
            return current();
        return VNGui::numberText(format, signal->getValueByReference(marker));
    }
    VNValue* demand = signal->getLink();
    if (demand && (m_displayFlags & DISPLAY_DEMAND)) {
        auto text = [&](VNValue* value) {
            return format ? VNGui::numberText(format, value->getValue()) : VNGui::valueText(value);
        };
        if (!(m_displayFlags & DISPLAY_VALUE))
            return text(demand);
        const double d = demand->getValue();
        const double resolution = format ? format->getResolution(d) : 1e-11;
        // The set point is added only where it differs from the reading by more than the format
        // resolves. With a resolution of 0.1, a reading of 20.4 and a set point of 20.0 give both,
        // as in 20.4(20.0), while 20.05 shows the reading alone.
        if (!VNGui::hasNoSample(signal) && std::fabs(d - signal->getValue()) > resolution)
            return text(signal) + QLatin1Char('(') + text(demand) + QLatin1Char(')');
    }
    return current();
}

// ---- Drawing --------------------------------------------------------------------------

QString VNLegendPainter::fittedName(QPainter* painter, const QString& name, int flags) const
{
    // A name too long for its box is shown smaller, down to the panel's
    // smallest legible size, and past that without its beginning (a remote
    // unit's signals carry the unit's name in front), as the channel tiles do.
    const auto fits = [&] {
        // The name is measured with the painter's current font, so the loop below has to set each
        // smaller font on the painter before it asks again. The chosen font stays set, and paint()
        // draws the name with it.
        const QRectF needed = painter->boundingRect(m_nameRect, flags, name);
        return needed.width() <= m_nameRect.width() + 0.5 && needed.height() <= m_nameRect.height() + 0.5;
    };
    if (name.isEmpty() || m_nameRect.width() <= 0 || fits())
        return name;
    QFont font = painter->font();
    const int smallest = 11;
    for (int px = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize(); px > smallest && !fits();) {
        font.setPixelSize(--px);
        painter->setFont(font);
    }
    if (fits())
        return name;
    return painter->fontMetrics().elidedText(name, Qt::ElideLeft, int(m_nameRect.width()));
}

// Draws from back to front: image, button fill, name, status, percentage bar and frame, value
// text, then the marks. Measured text bounds are stored on the way, as the status, record, control
// and pie positions depend on them.
void VNLegendPainter::paint(QPainter* painter)
{
    if (!painter || m_displayFlags == 0 || (m_rect.width() == 0 && m_rect.height() == 0))
        return;
    if (isHiddenUnderParent())
        return;

    const bool buttons = isButtonLayout();
    const bool locked = m_lockParent;
    VNLegendFormatter* legendFormatter = getStyle(DISPLAY_LEGEND);
    int nameFlags = legendFormatter->getStyle().m_alignment;
    if (nameFlags == 0)
        nameFlags = buttons ? (Qt::AlignHCenter | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter);
    int valueFlags = m_defaultFormatter.getStyle().m_alignment;
    if (valueFlags == 0)
        valueFlags = (m_layout == LAYOUT_BAR && !locked) ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                         : (Qt::AlignHCenter | Qt::AlignVCenter);

    painter->save();
    painter->resetTransform();
    // The rectangles are used as untransformed coordinates, so the painter's transform is reset
    // first and the clip replaces the one that was set before. restore() brings both back.
    painter->setClipRect(m_rect, Qt::ReplaceClip);
    const QColor legendColor = getColor();
    QPen legendPen(legendColor);
    legendPen.setStyle(Qt::PenStyle(m_defaultFormatter.getStyle().m_lineStyle));
    const float controlCentreY = float(m_controlRect.center().y());

    QPixmap* image = m_defaultFormatter.getPixmap();
    VNFormat* format = effectiveFormat();
    if (!image && m_value && format)
        image = format->getImage(m_value->getValue());
    // The formatter's own pixmap goes before the image for the current value. Only one larger than
    // 16 pixels in both directions is stretched over the frame as a background.
    if (image && image->width() > 16 && image->height() > 16)
        painter->drawPixmap(m_frame, *image, QRectF(image->rect()));

    const QFont savedFont = painter->font();

    // A full button is filled first so that its name and status stay
    // readable on it.
    if (m_layout == LAYOUT_FULL_BUTTON && (m_displayFlags & SHOWN_AS_VALUE)) {
        painter->setBrush(legendColor);
        painter->setPen(m_foreground);
        painter->drawRoundedRect(m_frame, m_radiusX, m_radiusY);
        painter->setBrush(Qt::NoBrush);
    }

    QColor nameColor = m_foreground;
    if (m_signal) {
        // An alarm goes before inactivity, so an inactive signal in alarm still has a red name.
        if (m_signal->isAlarmed())
            nameColor = Qt::red;
        else if (!signalActive())
            nameColor = INACTIVE_NAME;
    }
    const QString status = buttons && (m_displayFlags & DISPLAY_STATUS) && m_signal ? m_signal->getStatus() : QString();
    // With a status (an interlock) in a button, the name and the status
    // each take a line of the panel's smallest legible size and the value
    // keeps the rest: the value is what the button is read for.
    const bool sharedName = !status.isEmpty() && m_layout != LAYOUT_FULL_BUTTON && (m_displayFlags & DISPLAY_LEGEND);
    QFont legible = legendFormatter->getFont();
    legible.setPixelSize(11);
    const qreal line = QFontMetricsF(legible).height();
    QRectF nameRect = m_nameRect;
    if (sharedName && nameRect.height() > line)
        nameRect.setHeight(line);

    painter->setPen(nameColor);
    if (m_displayFlags & DISPLAY_LEGEND) {
        painter->setFont(sharedName ? fittedFont(legendFormatter->getFont(), nameRect.height())
                                    : legendFormatter->getFont());
        const QString name = fittedName(painter, getName(NameFormat_t(NAME_FROM_OPTIONS)), nameFlags);
        m_nameBounds = painter->boundingRect(nameRect, nameFlags, name);
        painter->drawText(nameRect, nameFlags, name);
    }

    QFont smallFont = m_defaultFormatter.getFont();
    // For a font set in points the pixel size is -1 and this comes out as 0, so such a font is
    // left as it is.
    const int smallPixels = int(0.6 * smallFont.pixelSize());
    if (smallPixels > 0)
        smallFont.setPixelSize(smallPixels);
    // The status reads on a line of its own under the name, the value below
    // it (an interlock's red text over the lower half of the name left
    // neither readable).
    m_statusRect.setTop(m_nameBounds.bottom());
    m_statusRect.setHeight(sharedName ? line : 0.75 * m_nameBounds.height());
    if (sharedName && smallFont.pixelSize() < 11)
        smallFont = legible;
    m_statusBounds = QRectF();

    QFont valueFont = getStyle(DISPLAY_VALUE)->getFont();
    const QString value = getValue();
    // Where the value is drawn: the value rectangle, less the status line.
    QRectF valueArea = m_valueRect;
    if (buttons) {
        if (!status.isEmpty()) {
            painter->setFont(fittedFont(smallFont, m_statusRect.height()));
            m_statusBounds = painter->boundingRect(m_statusRect, nameFlags, status);
            painter->drawText(m_statusRect, nameFlags, status);
            if (m_layout != LAYOUT_FULL_BUTTON && valueArea.top() < m_statusRect.bottom()) {
                // The top stops at the value's bottom edge, so the area can shrink to nothing but
                // does not turn negative. The font is then fitted to the height that is left.
                valueArea.setTop(qMin(m_statusRect.bottom(), valueArea.bottom()));
                valueFont = fittedFont(valueFont, valueArea.height());
            }
        }
        painter->setPen(legendPen);
        painter->setFont(valueFont);
        // The text is measured even when no value is drawn, because the control mark is moved to
        // its left edge. A full button uses its whole value rectangle instead.
        m_valueBounds = m_layout == LAYOUT_FULL_BUTTON ? m_valueRect
                                                        : painter->boundingRect(valueArea, valueFlags, value);
        m_recordRect.moveLeft(m_nameBounds.x() - m_recordRect.width());
        m_controlRect.moveLeft(m_valueBounds.x() - m_controlRect.width());
    } else {
        painter->setFont(valueFont);
        m_valueBounds = painter->boundingRect(m_valueRect, valueFlags, value);
    }

    if (m_layout == LAYOUT_FRAMED_VALUE) {
        painter->setPen(PERCENT_BAR);
        painter->setBrush(PERCENT_BAR);
        // The bar is drawn before the outline and the text so that both stay on top. A value of 25
        // in a frame 102 wide gives a bar of 100 * 25 * 0.01 = 25 pixels.
        if (m_value && format && format->getVariableTypeValue() == VT_PERCENTAGE && m_value->getValue() > 0)
            painter->drawRect(QRectF(m_frame.x() + 1, m_frame.y() + 1,
                                     m_value->getValue() * (m_frame.width() - 2) * 0.01, m_frame.height() - 2));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(m_foreground);
        painter->drawRoundedRect(m_frame, m_radiusX, m_radiusY);
    }

    if (m_displayFlags & SHOWN_AS_VALUE) {
        switch (m_layout) {
        case LAYOUT_BAR:
        case LAYOUT_FRAMED_VALUE:
            if (locked)
                painter->setPen(legendPen);
            else
                painter->setPen((m_controlOptions & VALUE_CONTROLS) ? m_foreground : m_dim);
            break;
        case LAYOUT_BUTTON:
            painter->setPen(legendPen);
            break;
        case LAYOUT_FRAMED_BUTTON:
            painter->setBrush(Qt::NoBrush);
            painter->setPen(m_foreground);
            painter->drawRoundedRect(m_frame, m_radiusX, m_radiusY);
            painter->setPen(legendPen);
            break;
        case LAYOUT_FULL_BUTTON:
            painter->setPen(m_foreground);
            break;
        }
        painter->setFont(valueFont);
        painter->drawText(valueArea, valueFlags, value);
        painter->setFont(m_defaultFormatter.getFont());

        // The pie follows the measured text at a distance of two margins, and moves one margin
        // closer where it would pass the frame's right edge.
        m_pie.moveLeft(m_valueBounds.right() + 2 * m_margin);
        if (m_pie.right() > m_frame.right())
            m_pie.moveLeft(m_valueBounds.right() + m_margin);
        if ((m_displayFlags & DISPLAY_TIME) && m_signal)
            paintPie(painter);
    }

    paintMarks(painter, legendPen, controlCentreY);
    painter->setFont(savedFont);
    painter->restore();
}

// Shows the age of the reading as a clock face. Qt counts angles in sixteenths of a degree,
// counterclockwise from three o'clock, so 90 is the top and a negative sweep runs clockwise.
void VNLegendPainter::paintPie(QPainter* painter)
{
    const qint64 age = m_signal->getAge() / 1000;
    // Nothing is drawn until half the undivided age exceeds the interval. For an interval of 1000,
    // an age of 2 gives 1000 and shows no pie, while 3 gives 1500 and does.
    if (age * 500 <= m_signal->getInterval())
        return;
    painter->setBrush(Qt::NoBrush);
    painter->setPen(m_half);
    painter->drawEllipse(m_pie);
    painter->setPen(m_foreground);
    qint64 sweep = age;
    qint64 start = 90;
    // Up to 60 the sweep grows by 6 degrees per step to a full turn. Above that the sweep stays
    // past a full turn and the start angle moves instead, reaching three o'clock at 900. Above
    // 3600 the pie is filled and starts at the top again: 5400 gives 45, a sweep of 270 degrees.
    if (age > 3600) {
        painter->setBrush(m_foreground);
        sweep = age / 120;
    } else if (age > 60) {
        start = 90 - age / 10;
    }
    painter->drawPie(m_pie, int(start * 16), int(-6 * sweep * 16));
    painter->setBrush(Qt::NoBrush);
}

void VNLegendPainter::paintMarks(QPainter* painter, const QPen& legendPen, float controlCentreY)
{
    const VNLegendStyle& style = m_defaultFormatter.getStyle();
    painter->setBrush(Qt::NoBrush);
    if (m_signal && (m_displayFlags & DISPLAY_RECORD)) {
        const bool logging = m_signal->isLogging();
        QPen pen(logging ? QColor(Qt::red) : RECORD_IDLE);
        // The ring of an idle record is one thinner than that of a running one. Width 0 is valid
        // in Qt and draws a line one pixel wide.
        pen.setWidth(logging ? style.m_size : qMax(0, style.m_size - 1));
        painter->setPen(pen);
        const int d = int(2 * m_margin);
        painter->drawEllipse(int(m_recordRect.x() + m_margin), int(m_recordRect.center().y() - m_margin), d, d);
    }

    const int cx = int(m_controlRect.center().x());
    const int cy = int(controlCentreY);
    const float margin = m_margin;
    if (m_signal && (m_displayFlags & DISPLAY_CONTROL)) {
        // An active signal gets a green triangle pointing right, an inactive one two yellow
        // upright bars. With a margin of 5 the bars stand at cx - 3 and cx + 2.
        if (signalActive()) {
            QPen pen(Qt::green);
            pen.setWidth(style.m_size);
            painter->setPen(pen);
            painter->setBrush(QColor(Qt::green));
            const QPolygon triangle({QPoint(int(cx - margin), int(cy + margin)),
                                     QPoint(int(cx - margin), int(cy - margin)),
                                     QPoint(int(cx + margin), cy)});
            painter->drawPolygon(triangle);
            painter->setBrush(Qt::NoBrush);
        } else {
            QPen pen(Qt::yellow);
            pen.setWidth(style.m_size);
            painter->setPen(pen);
            const int half = int(margin / 2);
            const int top = int(cy - margin);
            const int bottom = int(cy + margin);
            painter->drawLine(cx - half - 1, top, cx - half - 1, bottom);
            painter->drawLine(cx + half, top, cx + half, bottom);
        }
    }

    // The sample of the trace's line needs the marker column, which a locked legend does not have.
    // The pen is copied so that it keeps the legend's colour and line style and changes only in
    // width.
    if (m_lineSample && !isButtonLayout() && !m_lockParent) {
        QPen pen = legendPen;
        pen.setWidth(style.m_size);
        painter->setPen(pen);
        const int x = int(m_marker.x());
        painter->drawLine(x, cy, x + int(2 * margin), cy);
    }
}

} // namespace VNModel
