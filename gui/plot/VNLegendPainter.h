// Geometry and drawing of a legend button, in a simple form: the button's
// rectangle with a frame, the name in its upper third and the value below
// (the lower half holds the legends locked under it), a selected legend
// grown by its zoom ratio inside the area it was placed in, and the flow of
// legends into rows. The five layouts, the status, control, logging and age
// marks and the styled fonts are drawn by the full painter of the plotting
// subsystem; this one keeps its interface.
//
// Sizes: above 1 pixels, in (0, 1] a fraction of the frame the buttons are
// arranged in, 0 or less the area's width or the given button height.
#pragma once

#include "VNAbstractSignal.h"
#include "VNFormat.h"
#include "VNLegendOptions.h"
#include "VNScriptItem.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace VNModel {

class VNGraph;

class VNLegendPainter : public VNScriptItem, public VNLegendOptions
{
public:
    VNLegendPainter(QWidget* parent, bool ownWindow, VNAbstractSignal* signal, const QString& options,
                    LegendLayout_t layout, QSizeF size, float zoomRatio);
    // Leaves its lock parent and frees the legends locked under it.
    ~VNLegendPainter() override;

    VNGraph* getGraph() const { return m_graph; }
    void setGraph(VNGraph* graph) { m_graph = graph; }

    // The size as given (unzoomed) and the zoom ratio; a NaN ratio stores
    // the size only, any other ratio also selects the legend when it is 1
    // and lays it out again.
    QSizeF getRequestedSize() const { return m_size; }
    float getZoomRatio() const { return m_zoomRatio; }
    void setSize(QSizeF size, float zoomRatio);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }

    // Locks the legend under target (under target's own parent when target
    // is locked itself; none for this legend) and sets the layout.
    LegendLayout_t getLayout() const { return m_layout; }
    void setLayout(LegendLayout_t layout, VNLegendPainter* target);
    VNLegendPainter* getLockParent() const { return m_lockParentLegend; }
    const QList<VNLegendPainter*>& getLockedLegends() const { return m_locked; }
    // legend is this one or locked under it, directly or further down.
    bool isChild(VNLegendPainter* legend);
    // A selected legend covering this one; none for this legend itself and
    // for legends of the same lock chain.
    void setBlocker(VNLegendPainter* blocker);
    VNLegendPainter* getBlocker() const { return m_blockerLegend; }
    QWidget* getOwnWindow() const { return nullptr; }

    QRectF getRect() const { return m_rect; }
    QRectF getRequestedRect() const { return m_requested; }
    QRectF getFrame() const { return m_frame; }
    QRectF getMarkerRect() const { return QRectF(); }
    QRectF getNameRect() const { return m_nameRect; }
    QRectF getControlRect() const { return QRectF(); }
    QRectF getRecordRect() const { return QRectF(); }
    QRectF getValueRect() const { return m_valueRect; }
    QRectF getValueBoundsRect() const { return m_valueRect; }
    QRectF getPieRect() const { return QRectF(); }

    // Lays the legend out in rect (grown by the zoom ratio while selected,
    // kept inside the area it was placed in).
    void setBoundaries(const QRectF& rect);
    void paint(QPainter* painter);

    QColor getBackgroundColor() const { return m_background; }
    QColor getForegroundColor() const { return m_foreground; }
    void setColours(const QColor& background, const QColor& foreground);
    // The value as the legend's format (else the value's own) shows it.
    QString getValue();
    // The name the options choose: the custom name, or a part of the value's.
    QString shownName();

    void setDisplayFlags(int flags) override;

    // Flows the legends of the list locked under parent (none: the top-level
    // ones) into rows of area; returns the list's length.
    static int arrangeButtons(QList<VNLegendPainter*>* legends, VNLegendPainter* parent, QRectF& frame,
                              QRectF area, int start, float buttonHeight, int selected);

protected:
    QPointer<VNValue> m_value;
    QPointer<VNAbstractSignal> m_signal;
    QPointer<VNFormat> m_format;

private:
    VNGraph* m_graph = nullptr;
    LegendLayout_t m_layout;
    QSizeF m_size;
    float m_zoomRatio;
    bool m_selected = false;
    QRectF m_rect;
    QRectF m_requested;
    QRectF m_limit;
    QRectF m_frame;
    QRectF m_nameRect;
    QRectF m_valueRect;
    QColor m_background{Qt::black};
    QColor m_foreground{Qt::white};
    // Kept consistent by both sides of a lock; the blocker is cleared by
    // the legend manager before a selected legend goes.
    VNLegendPainter* m_lockParentLegend = nullptr;
    QList<VNLegendPainter*> m_locked;
    VNLegendPainter* m_blockerLegend = nullptr;
};

} // namespace VNModel
