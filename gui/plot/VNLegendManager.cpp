/*
 * Routes touches, selection, painting and bulk settings over one ordered list of legends.
 * Selecting a legend makes the top of its lock chain current and sets that top as the blocker of
 * legends whose area it meets; point lookup then skips blocked legends, and painting leaves out
 * those the current one covers. Blockers and the current pointer are plain pointers into the
 * legends, so removal has to reset both. Areas come from one helper, which keeps hit tests,
 * covering and painting in agreement.
 */
#include "VNLegendManager.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNLegend.h"

#include <QPainter>
#include <QWidget>

#include <cmath>
#include <limits>

namespace VNModel {

namespace {

// The outermost legend of the lock chain the legend belongs to.
VNLegendPainter* topOf(VNLegendPainter* legend)
{
    VNLegendPainter* top = legend;
    // A null legend gives null. The lock chain must not loop back on itself, or this walk would
    // not end.
    while (top && top->getLockParent())
        top = top->getLockParent();
    return top;
}

bool isButtonLayout(int layout)
{
    return layout >= VNLegendOptions::LAYOUT_BUTTON;
}

} // namespace

QRectF VNLegendManager::legendArea(VNLegend* legend)
{
    if (QWidget* window = legend->getOwnWindow()) {
        const QRect g = window->geometry();
        // QRect::right() is left + width - 1, so the 1 restores the full size: left 10 and width
        // 100 give right 109, and 109 - 10 + 1 = 100.
        return QRectF(g.left(), g.top(), g.right() - g.left() + 1, g.bottom() - g.top() + 1);
    }
    return legend->getRect();
}

void VNLegendManager::addLegend(VNLegend* legend)
{
    if (legend && !m_legends.contains(legend))
        m_legends.append(legend);
}

bool VNLegendManager::removeLegend(VNLegend* legend)
{
    if (!m_legends.removeOne(legend))
        return false;
    // Legends that stay must not keep the removed one as blocker: findLegend would go on skipping
    // them, and the pointer could outlive the legend.
    for (VNLegend* other : std::as_const(m_legends)) {
        if (other->getBlocker() == legend)
            other->setBlocker(nullptr);
    }
    if (m_currentLegend == legend)
        m_currentLegend = nullptr;
    return true;
}

bool VNLegendManager::moveLegend(VNLegend* legend, VNLegend* target, int side)
{
    if (side == 0 || legend == target || !m_legends.contains(legend) || !m_legends.contains(target))
        return false;
    m_legends.removeOne(legend);
    // The target's index is looked up after the removal, so it already allows for the shift.
    // Moving A after C in [A, B, C] leaves [B, C], where C is at 1, and inserting at 2 gives [B,
    // C, A].
    m_legends.insert(m_legends.indexOf(target) + (side > 0 ? 1 : 0), legend);
    return true;
}

void VNLegendManager::deleteAll()
{
    m_currentLegend = nullptr;
    // Each pointer leaves the list before its legend is deleted, so the list never holds a deleted
    // legend while a destructor runs.
    while (!m_legends.isEmpty())
        delete m_legends.takeLast();
}

bool VNLegendManager::route(QPointF point, VNLegendOptions::LockType_t lock, bool doubleTap)
{
    auto touch = [&](VNLegend* legend) {
        return doubleTap ? legend->doubleClick(point, lock) : legend->click(point, lock);
    };
    if (m_currentLegend && touch(m_currentLegend))
        return true;
    // A legend's action may remove legends; walk a copy.
    const QList<VNLegend*> legends = m_legends;
    for (VNLegend* legend : legends) {
        // The membership test only compares pointers, so a legend deleted and removed by an
        // earlier action is skipped without being dereferenced. A current legend that declined the
        // touch above is asked again here if it is listed.
        if (m_legends.contains(legend) && touch(legend))
            return true;
    }
    return false;
}

bool VNLegendManager::click(QPointF point, VNLegendOptions::LockType_t lock)
{
    return route(point, lock, false);
}

bool VNLegendManager::doubleClick(QPointF point, VNLegendOptions::LockType_t lock)
{
    return route(point, lock, true);
}

VNLegend* VNLegendManager::findLegend(QPointF point) const
{
    for (VNLegend* legend : m_legends) {
        if (!legend->getBlocker() && legendArea(legend).contains(point))
            return legend;
    }
    return nullptr;
}

VNLegend* VNLegendManager::findLegend(const QString& name) const
{
    VNAbstractSignal* signal = VNAbstractSignal::getSignal(name);
    for (VNLegend* legend : m_legends) {
        if (legend->getSignal() == signal)
            return legend;
    }
    return nullptr;
}

VNLegend* VNLegendManager::getLegend(const QString& name) const
{
    VNValue* value = VNAbstractSignal::getSignal(name);
    if (!value)
        value = VNAttributes::getAttributeSignal(name);
    if (!value)
        return nullptr;
    for (VNLegend* legend : m_legends) {
        if (legend->getValueObject() == value)
            return legend;
    }
    // A second pass, so that a legend showing the value wins over an earlier one that merely bears
    // the name.
    for (VNLegend* legend : m_legends) {
        if (!legend->getValueObject() && legend->objectName() == name)
            return legend;
    }
    return nullptr;
}

QRectF VNLegendManager::findLegendPosition(QPointF point, VNLegend*& legend, int& index) const
{
    QRectF rectangle;
    index = 0;
    legend = findLegend(point);
    // Over the current legend the result is a null rectangle with index 0, though legend is still
    // set.
    if (legend && legend != m_currentLegend) {
        QPointF direction = point;
        rectangle = legend->findDropSpace(direction);
        // Read after findDropSpace, which receives direction as its argument. A direction of (-1,
        // 0) gives -1 and (0, 1) gives 2.
        index = int(2 * direction.y() + direction.x());
    }
    return rectangle;
}

void VNLegendManager::legendSelected(VNLegend* legend, bool on)
{
    if (!legend)
        return;
    VNLegendPainter* top = topOf(legend);
    if (on) {
        // The previous selection is dropped while m_currentLegend still names it. It stays
        // selected when it is the new top itself or top reports it as its child.
        if (m_currentLegend && m_currentLegend != top && !top->isChild(m_currentLegend))
            m_currentLegend->select(false);
        // The top of a lock chain is a legend of this list or one of its
        // kind; only legends are kept as current.
        m_currentLegend = dynamic_cast<VNLegend*>(top);
        const QRectF area = m_currentLegend ? legendArea(m_currentLegend) : top->getRect();
        for (VNLegend* other : m_legends) {
            if (legendArea(other).intersects(area))
                other->setBlocker(top);
        }
    } else {
        for (VNLegend* other : m_legends) {
            if (other->getBlocker() == top)
                other->setBlocker(nullptr);
        }
        if (legend == m_currentLegend)
            m_currentLegend = nullptr;
    }
}

void VNLegendManager::paint(QPainter* painter)
{
    auto draw = [painter](VNLegend* legend) {
        // A legend with its own window is not drawn with this painter; update() only schedules a
        // repaint of that window.
        if (QWidget* window = legend->getOwnWindow())
            window->update();
        else
            legend->paint(painter);
    };
    if (!m_currentLegend) {
        for (VNLegend* legend : m_legends)
            draw(legend);
        return;
    }
    VNLegendPainter* top = topOf(m_currentLegend);
    auto* topLegend = dynamic_cast<VNLegend*>(top);
    const QRectF area = topLegend ? legendArea(topLegend) : top->getRect();
    if (topLegend)
        draw(topLegend);
    else
        top->paint(painter);
    for (VNLegend* legend : m_legends) {
        if (legend == top)
            continue;
        // Legends locked directly to the top are drawn even where they overlap it; others are
        // drawn only when clear of its area.
        if (legend->getLockParent() == top || !legendArea(legend).intersects(area))
            draw(legend);
    }
}

void VNLegendManager::setContrast(const QColor& background, const QColor& foreground)
{
    for (VNLegend* legend : m_legends)
        legend->setContrast(legend->getPenColor(), background, foreground);
}

bool VNLegendManager::clearProfile()
{
    if (m_currentLegend && m_currentLegend->getSignal()) {
        m_currentLegend->getSignal()->clear();
        return true;
    }
    for (VNLegend* legend : m_legends) {
        if (legend->getSignal())
            legend->getSignal()->clear();
    }
    return false;
}

void VNLegendManager::autoSizeButtons()
{
    int n = 0;
    for (VNLegend* legend : m_legends) {
        if (isButtonLayout(legend->getLayout()))
            ++n;
    }
    // The smallest near-square grid that holds n buttons: 5 buttons give ceil(2.24) = 3 columns
    // and ceil(5 / 3) = 2 rows, so each is 1/3 wide and 1/2 high. Locked buttons count towards n
    // though they are not resized. With n = 0 the guards avoid a division by zero.
    const int columns = int(std::ceil(std::sqrt(double(n))));
    const int rows = columns >= 1 ? int(std::ceil(float(n) / float(columns))) : 0;
    const qreal width = columns >= 1 ? 1.0 / columns : 1.0;
    const qreal height = rows >= 1 ? 1.0 / rows : 1.0;
    for (VNLegend* legend : m_legends) {
        if (isButtonLayout(legend->getLayout()) && !legend->getLockParent())
            legend->setSize(QSizeF(width, height), std::numeric_limits<float>::quiet_NaN());
    }
}

void VNLegendManager::detach(QWidget* widget)
{
    for (VNLegend* legend : m_legends)
        legend->changeContainer(widget);
}

void VNLegendManager::setDisplayFlags(int set, int clear)
{
    // Clearing comes last, so a bit in both set and clear ends up off.
    for (VNLegend* legend : m_legends)
        legend->setDisplayFlags((legend->getDisplayFlags() | set) & ~clear);
}

void VNLegendManager::swapDisplayFlags(int bits)
{
    // One remembered bit among bits is enough to hide them all: with 0x4 remembered, a call with
    // 0x6 clears both 0x2 and 0x4.
    if (m_forcedFlags & bits) {
        setDisplayFlags(0, bits);
        m_forcedFlags &= ~bits;
    } else {
        setDisplayFlags(bits, 0);
        m_forcedFlags |= bits;
    }
}

QStringList VNLegendManager::getLegendList() const
{
    QStringList keys;
    for (VNLegend* legend : m_legends) {
        // Legends without a signal are left out, so positions in the result need not match those
        // in m_legends.
        if (VNAbstractSignal* signal = legend->getSignal())
            keys << signal->getName(NF_FULL_NAME);
    }
    return keys;
}

} // namespace VNModel
