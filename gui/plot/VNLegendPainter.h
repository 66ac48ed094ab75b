// Geometry and drawing of a legend button: lays the button out in a
// rectangle in one of five layouts (bar, framed value, button, framed
// button, full button), draws its name, status, value and small marks
// (control, logging circle, age pie, line sample) with the styles of its
// options, formats the value text, keeps the colours derived from the
// graph's contrast, and flows the legends locked under it into its free
// space. The legend adds its script form and touch actions on top.
//
// Locking is a tree one level deep: a legend has at most one lock parent,
// and is drawn inside that parent's frame.
//
// GUI thread only (inside the graph's paint and resize handling).
#pragma once

#include "VNAbstractSignal.h"
#include "VNFormat.h"
#include "VNLegendOptions.h"
#include "VNScriptItem.h"
#include "VNValue.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

class QPainter;
class QPaintEvent;
class QWidget;

namespace VNModel {

class VNGraph;

class VNLegendPainter : public VNScriptItem, public VNLegendOptions
{
    Q_OBJECT

public:
    // Name format that stands for the options' name type.
    static const int NAME_FROM_OPTIONS = 5;

    // options: an option text (a null text leaves the defaults); size above
    // 1 is pixels, in (0, 1] a fraction of the arranging frame, 0 or less
    // fills. With ownWindow the legend draws into a parentless window of its
    // own that follows its rectangle.
    VNLegendPainter(QWidget* parent, bool ownWindow, VNAbstractSignal* signal, const QString& options,
                    LegendLayout_t layout, QSizeF size, float zoomRatio);
    ~VNLegendPainter() override;

    // ---- Layout ------------------------------------------------------------------------
    // Lays the legend out in rect (grown by the zoom ratio while selected,
    // kept inside the arrangement's limit).
    void setBoundaries(const QRectF& rect);
    // Flows the legends of the list locked under parent (null: the
    // top-level ones) through area in rows; returns the index where it
    // stopped, the list's length when all were placed. Heights of 0 take
    // buttonHeight; selected is the index of a legend already placed first
    // (-1: none yet).
    static int arrangeButtons(QList<VNLegendPainter*>* legends, VNLegendPainter* parent, QRectF& frame,
                              QRectF area, int start, float buttonHeight, int selected);
    // The base font sizes of name and value for the size unit.
    void setFontRatios(int unit);

    // ---- Drawing -----------------------------------------------------------------------
    void paint(QPainter* painter);
    void paintEvent(QPaintEvent*) {}
    // pen: colour of the default style; background and foreground: the
    // graph's contrast, from which the dim and half colours are blended.
    // Option styles without a font family take the foreground.
    void setContrast(QColor pen, QColor background, QColor foreground);
    // Stores background and foreground and blends dim and half from them.
    void setColours(const QColor& background, const QColor& foreground);
    // The format's palette colour for the value, else the default style's.
    QColor getColor();
    // The text shown as value (see the display options).
    QString getValue();
    // NAME_FROM_OPTIONS: the options' name type (4: the custom name).
    QString getName(NameFormat_t format) override;
    // The name as it fits its box (the painter's font may be made smaller).
    QString fittedName(QPainter* painter, const QString& name, int flags) const;

    // ---- Size, zoom and selection ------------------------------------------------------
    // The requested size, zoomed while selected with Displace.
    QSizeF getSize() const;
    QSizeF getRequestedSize() const { return m_size; }
    // Stores the size; a NaN ratio changes nothing else, any other ratio is
    // stored, selects the legend when it is 1, and lays out again.
    void setSize(QSizeF size, float zoomRatio);
    float getZoomRatio() const { return m_zoomRatio; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    void setLineSample(bool on) { m_lineSample = on; }
    bool hasLineSample() const { return m_lineSample; }

    // Display flags update, then lay out again.
    void setDisplayFlags(int flags) override;
    using VNLegendOptions::setControlOptions;

    // ---- Locking -----------------------------------------------------------------------
    LegendLayout_t getLayout() const { return m_layout; }
    // Locks the legend under target (or under target's own lock parent;
    // null or the legend itself: top level) and sets the layout.
    void setLayout(LegendLayout_t layout, VNLegendPainter* target);
    void lockLegend(VNLegendPainter* legend);
    void unlockLegend(VNLegendPainter* legend);
    VNLegendPainter* getLockParent() const { return m_lockParent.data(); }
    const QList<VNLegendPainter*>& getLockedLegends() const { return m_lockedLegends; }
    // This legend, or one locked under it at any depth.
    bool isChild(VNLegendPainter* legend) const;
    // A selected legend that covers this one; null for itself and for
    // legends of its own lock chain.
    void setBlocker(VNLegendPainter* blocker);
    VNLegendPainter* getBlocker() const { return m_blocker.data(); }
    // Locked legends shown at present.
    int visibleLockedLegends() const;
    // Whether a locked legend is hidden by its parent's selection state.
    bool isHiddenUnderParent() const;

    // ---- Binding -----------------------------------------------------------------------
    VNGraph* getGraph() const;
    void setGraph(VNGraph* graph);
    VNAbstractSignal* getSignal() const { return m_signal.data(); }
    VNValue* getValueObject() const { return m_value.data(); }
    VNFormat* getFormat() const { return m_format.data(); }
    QWidget* getOwnWindow() const { return m_ownWindow; }

    // ---- Geometry read by the legend, its manager and the graph ------------------------
    QRectF getRect() const { return m_rect; }
    QRectF getRequestedRect() const { return m_requestedRect; }
    QRectF getLimit() const { return m_limit; }
    void setLimit(const QRectF& limit) { m_limit = limit; }
    QRectF getFrame() const { return m_frame; }
    QRectF getMarkerRect() const { return m_marker; }
    QRectF getNameRect() const { return m_nameRect; }
    QRectF getNameBoundsRect() const { return m_nameBounds; }
    QRectF getStatusRect() const { return m_statusRect; }
    // The status text's box at the last paint (empty without a status).
    QRectF getStatusBoundsRect() const { return m_statusBounds; }
    QRectF getRecordRect() const { return m_recordRect; }
    QRectF getControlRect() const { return m_controlRect; }
    QRectF getValueRect() const { return m_valueRect; }
    QRectF getValueBoundsRect() const { return m_valueBounds; }
    QRectF getPieRect() const { return m_pie; }
    float getMargin() const { return m_margin; }

    QColor getBackgroundColor() const { return m_background; }
    QColor getForegroundColor() const { return m_foreground; }
    QColor getDimColor() const { return m_dim; }
    QColor getHalfColor() const { return m_half; }

protected:
    // The value's format override, else the value's own format.
    VNFormat* effectiveFormat() const;
    // The signal counts as active (running).
    bool signalActive() const;
    // Size resolved against the frame (fractions) and the area (fill).
    static QSizeF resolveSize(QSizeF size, const QRectF& frame, const QRectF& area, float buttonHeight);
    bool isButtonLayout() const { return m_layout >= LAYOUT_BUTTON; }

    LegendLayout_t m_layout;
    QPointer<VNAbstractSignal> m_signal;
    QPointer<VNValue> m_value;
    QPointer<VNGraph> m_graph;
    QWidget* m_ownWindow = nullptr; // owned
    QRectF m_rect;
    QRectF m_requestedRect;
    QRectF m_limit;
    QRectF m_frame;
    QRectF m_marker;
    QRectF m_nameRect;
    QRectF m_nameBounds;
    QRectF m_statusRect;
    QRectF m_statusBounds;
    QRectF m_recordRect;
    QRectF m_controlRect;
    QRectF m_valueRect;
    QRectF m_valueBounds;
    QRectF m_pie;
    float m_radiusX = 6;
    float m_radiusY = 6;
    float m_margin = 2;
    QSizeF m_size;
    float m_zoomRatio;
    QColor m_background = Qt::black;
    QColor m_foreground = Qt::white;
    QColor m_dim = QColor(0x40, 0x40, 0x40);
    QColor m_half = QColor(0x80, 0x80, 0x80);
    bool m_selected = false;
    bool m_lineSample = false;
    QList<VNLegendPainter*> m_lockedLegends;
    QPointer<VNLegendPainter> m_lockParent;
    QPointer<VNLegendPainter> m_blocker;
    QPointer<VNFormat> m_format;

private:
    void layoutBar(float u);
    float layoutButton(float u);
    void paintPie(QPainter* painter);
    void paintMarks(QPainter* painter, const QPen& legendPen, float controlCentreY);
};

} // namespace VNModel
