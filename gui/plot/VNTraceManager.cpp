#include "VNTraceManager.h"

namespace VNModel {

void VNTraceManager::resize(const QRectF& r)
{
    // Without traces there is no axis column and no X band.
    m_outerArea = QRectF(m_margin, 5, r.width() - 2 * m_margin, r.height() - 5);
    m_plotArea = QRectF(m_margin, 5, r.width() - 2 * m_margin, r.height() - 5);
    m_legendColumn = m_plotArea;
}

void VNTraceManager::setFontSize(const QSizeF& size)
{
    m_fontSize = size;
    m_legendRowHeight = int(1.25 * size.height());
}

void VNTraceManager::paint(QPainter*, const QColor&, QList<double>*)
{
}

} // namespace VNModel
