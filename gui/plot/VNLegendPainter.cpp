#include "VNLegendPainter.h"

#include "VNGraph.h"

#include <QPainter>

#include <cmath>

namespace VNModel {

VNLegendPainter::VNLegendPainter(QWidget* parent, bool, VNAbstractSignal* signal, const QString& options,
                                 LegendLayout_t layout, QSizeF size, float zoomRatio)
    : VNScriptItem(parent)
    , VNLegendOptions(options)
    , m_value(signal)
    , m_signal(signal)
    , m_graph(qobject_cast<VNGraph*>(parent))
    , m_layout(layout)
    , m_size(size)
    , m_zoomRatio(zoomRatio)
{
    if (m_graph)
        setColours(m_graph->getBackground(), m_graph->getForeground());
    if (signal)
        QObject::connect(signal, &QObject::destroyed, this, &QObject::deleteLater);
}

VNLegendPainter::~VNLegendPainter()
{
    if (m_lockParentLegend)
        m_lockParentLegend->m_locked.removeAll(this);
    for (VNLegendPainter* legend : std::as_const(m_locked))
        legend->m_lockParentLegend = nullptr;
}

void VNLegendPainter::setSize(QSizeF size, float zoomRatio)
{
    m_size = size;
    if (std::isnan(zoomRatio))
        return;
    m_zoomRatio = zoomRatio;
    m_selected = zoomRatio == 1.0f;
    setBoundaries(m_requested);
}

void VNLegendPainter::setLayout(LegendLayout_t layout, VNLegendPainter* target)
{
    if (target && target->m_lockParentLegend)
        target = target->m_lockParentLegend;
    if (target == this)
        target = nullptr;
    if (target != m_lockParentLegend) {
        if (m_lockParentLegend) {
            m_lockParentLegend->m_locked.removeAll(this);
            m_lockParentLegend->setBoundaries(m_lockParentLegend->m_requested);
        }
        m_lockParentLegend = target;
        if (target && !target->m_locked.contains(this)) {
            target->m_locked.append(this);
            target->setBoundaries(target->m_requested);
        }
    }
    if (layout != m_layout) {
        m_layout = layout;
        setBoundaries(m_requested);
    }
}

bool VNLegendPainter::isChild(VNLegendPainter* legend)
{
    if (legend == this)
        return true;
    for (VNLegendPainter* locked : std::as_const(m_locked)) {
        if (locked->isChild(legend))
            return true;
    }
    return false;
}

void VNLegendPainter::setBlocker(VNLegendPainter* blocker)
{
    if (blocker && (blocker == this || blocker->isChild(this) || isChild(blocker)))
        blocker = nullptr;
    m_blockerLegend = blocker;
}

void VNLegendPainter::setColours(const QColor& background, const QColor& foreground)
{
    m_background = background;
    m_foreground = foreground;
}

void VNLegendPainter::setDisplayFlags(int flags)
{
    VNLegendOptions::setDisplayFlags(flags);
    setBoundaries(m_requested);
}

void VNLegendPainter::setBoundaries(const QRectF& rect)
{
    m_requested = rect;
    QRectF r = rect;
    if (m_zoomRatio == 1.0f)
        m_selected = true;
    if (m_selected && m_zoomRatio != 1.0f && !m_limit.isNull()) {
        r.setWidth(m_zoomRatio * rect.width());
        r.setHeight(m_zoomRatio * rect.height());
        if (r.x() + r.width() > m_limit.x() + m_limit.width())
            r.moveLeft(rect.x() + rect.width() + 1 - r.width());
        if (r.y() + r.height() > m_limit.y() + m_limit.height())
            r.moveTop(rect.y() + rect.height() + 1 - r.height());
        if (m_limit.x() > r.x()) {
            r.moveLeft(m_limit.x());
            r.setWidth(m_limit.width());
        }
        if (m_limit.y() > r.y()) {
            r.moveTop(m_limit.y());
            r.setHeight(m_limit.height());
        }
    }
    m_rect = r;
    m_frame = QRectF(r.x() + 0.02 * r.width(), r.y() + 0.02 * r.height(), 0.96 * r.width(), 0.96 * r.height());
    const qreal nameHeight = (getDisplayFlags() & DISPLAY_LEGEND) ? r.height() / 3 : 0;
    m_nameRect = QRectF(m_frame.x(), m_frame.y(), m_frame.width(), nameHeight);
    qreal valueBottom = m_frame.bottom();
    if (!m_locked.isEmpty())
        valueBottom = m_frame.y() + m_frame.height() / 2;
    m_valueRect = QRectF(m_frame.x(), m_frame.y() + nameHeight, m_frame.width(),
                         qMax<qreal>(0, valueBottom - m_frame.y() - nameHeight));
    if (!m_locked.isEmpty()) {
        const QRectF area(m_frame.x(), valueBottom, m_frame.width(), m_frame.bottom() - valueBottom);
        QList<VNLegendPainter*> locked = m_locked;
        arrangeButtons(&locked, this, m_frame, area, 0, float(area.height()), -1);
    }
}

void VNLegendPainter::paint(QPainter* painter)
{
    if (getDisplayFlags() == 0 || m_rect.isEmpty())
        return;
    painter->save();
    painter->setClipRect(m_rect);
    const QColor colour = m_defaultFormatter.getStyle().m_color;
    if (m_layout == LAYOUT_FULL_BUTTON) {
        painter->setBrush(colour);
        painter->setPen(m_foreground);
        painter->drawRoundedRect(m_frame, 6, 6);
        painter->setBrush(Qt::NoBrush);
    } else if (m_layout != LAYOUT_BAR) {
        painter->setPen(m_foreground);
        painter->drawRoundedRect(m_frame, 6, 6);
    }
    painter->setPen(m_layout == LAYOUT_FULL_BUTTON ? m_foreground : colour);
    if (getDisplayFlags() & DISPLAY_LEGEND)
        painter->drawText(m_nameRect, Qt::AlignCenter, shownName());
    if (getDisplayFlags() & (DISPLAY_VALUE | DISPLAY_DEMAND | DISPLAY_ACTION))
        painter->drawText(m_valueRect, Qt::AlignCenter, getValue());
    painter->restore();
    for (VNLegendPainter* locked : std::as_const(m_locked))
        locked->paint(painter);
}

QString VNLegendPainter::shownName()
{
    if (getNameType() == CUSTOM_NAME)
        return getCustomName();
    if (m_value)
        return m_value->getName(NameFormat_t(getNameType()));
    return objectName();
}

QString VNLegendPainter::getValue()
{
    if (!m_value)
        return QString();
    VNFormat* format = m_format ? m_format.data() : m_value->getFormat();
    return format ? format->toString(m_value->getValue(), false) : m_value->getData(false);
}

int VNLegendPainter::arrangeButtons(QList<VNLegendPainter*>* legends, VNLegendPainter* parent, QRectF& frame,
                                    QRectF area, int start, float buttonHeight, int)
{
    if (area.height() < 0)
        return start;
    qreal x = area.x();
    qreal y = area.y();
    qreal rowHeight = 0;
    for (int i = start; i < legends->size(); ++i) {
        VNLegendPainter* legend = legends->at(i);
        if (legend->m_lockParentLegend != parent)
            continue;
        const QSizeF size = legend->m_size;
        const qreal w = size.width() > 1 ? size.width()
                        : size.width() > 0 ? size.width() * frame.width()
                                           : area.width();
        const qreal h = size.height() > 1 ? size.height()
                        : size.height() > 0 ? size.height() * frame.height()
                                            : qreal(buttonHeight);
        if (w > area.width() + 1)
            return i;
        if (x + w > area.right() + 1) {
            x = area.x();
            y += rowHeight > 0 ? rowHeight : h;
            rowHeight = 0;
            if (y + h > area.bottom() + 1)
                return i;
        }
        rowHeight = qMax(rowHeight, h);
        legend->m_limit = area;
        legend->setBoundaries(QRectF(x, y, w, h));
        x += w;
    }
    return legends->size();
}

} // namespace VNModel
