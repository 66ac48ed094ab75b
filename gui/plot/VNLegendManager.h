// The legends of one graph as a whole: the ordered list in which they are
// drawn and hit-tested, the legend that gets touches first (the one last
// selected, edited or found under a touch), the covering of other legends by
// a selected one, one automatic size for all button legends, and display
// options switched for all legends at once.
//
// The list does not own the legends; deleteAll() deletes them. GUI thread
// only.
#pragma once

#include "VNLegendOptions.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QStringList>

class QColor;
class QPainter;
class QWidget;

namespace VNModel {

class VNLegend;

class VNLegendManager
{
public:
    VNLegendManager() = default;
    ~VNLegendManager() = default;
    VNLegendManager(const VNLegendManager&) = delete;
    VNLegendManager& operator=(const VNLegendManager&) = delete;

    // Appends the legend unless it is already in the list.
    void addLegend(VNLegend* legend);
    // False when the legend was not in the list.
    bool removeLegend(VNLegend* legend);
    // Moves a listed legend before (side < 0) or after (side > 0) another
    // listed legend; false when either is not listed or side is 0.
    bool moveLegend(VNLegend* legend, VNLegend* target, int side);
    // Deletes every legend, the last one first.
    void deleteAll();

    // The current legend first, then each legend in list order, until one
    // handles the touch; false when none does.
    bool click(QPointF point, VNLegendOptions::LockType_t lock);
    bool doubleClick(QPointF point, VNLegendOptions::LockType_t lock);

    // The first legend whose area holds the point and that is not covered
    // by a selected legend.
    VNLegend* findLegend(QPointF point) const;
    // The first legend whose signal is the signal of that name.
    VNLegend* findLegend(const QString& name) const;
    // The first legend showing the signal or attribute of that name, else
    // the first legend without value whose object name is the name; null
    // when the name is neither a signal nor an attribute.
    VNLegend* getLegend(const QString& name) const;
    // Where a legend moved to the point would be dropped; index is
    // 2 * dy + dx of the side (0 inside).
    QRectF findLegendPosition(QPointF point, VNLegend*& legend, int& index) const;

    // Keeps the current legend and the blockers in step with a selection.
    void legendSelected(VNLegend* legend, bool on);
    void paint(QPainter* painter);
    void setContrast(const QColor& background, const QColor& foreground);
    // Clears the current legend's signal (true), or, without one, every
    // legend's signal (false).
    bool clearProfile();
    // One size for all button legends that are not locked under another.
    void autoSizeButtons();
    void resize() {}
    // Moves the legends to another widget (a detached legends window).
    void detach(QWidget* widget);
    // Every legend's display flags: those of set added, those of clear
    // removed.
    void setDisplayFlags(int set, int clear);
    // Shows the elements of bits on every legend, or, when they were shown
    // that way before, hides them on every legend.
    void swapDisplayFlags(int bits);
    // Registry keys of the legends' signals, in list order.
    QStringList getLegendList() const;

    const QList<VNLegend*>& getLegends() const { return m_legends; }
    VNLegend* getCurrentLegend() const { return m_currentLegend; }
    void setCurrentLegend(VNLegend* legend) { m_currentLegend = legend; }
    int getForcedFlags() const { return m_forcedFlags; }

    // Where a legend is, for hit tests and covering: its own window's
    // geometry when it has one, else its button rectangle.
    static QRectF legendArea(VNLegend* legend);

private:
    // The current legend, then each legend in list order.
    bool route(QPointF point, VNLegendOptions::LockType_t lock, bool doubleTap);

    QList<VNLegend*> m_legends;
    VNLegend* m_currentLegend = nullptr;
    int m_forcedFlags = 0;
};

} // namespace VNModel
