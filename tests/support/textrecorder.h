// A paint device that keeps the texts drawn on it (what an axis or a whole
// graph writes), and draws nothing.
#pragma once

#include <QPaintDevice>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>
#include <QSize>
#include <QStringList>

namespace vntest {

class TextRecorder : public QPaintDevice
{
    struct Engine : QPaintEngine {
        QStringList texts;
        QList<QPolygonF> areas;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // Everything but text is dropped (the engine's own fallbacks would
        // turn one kind of shape into another without end).
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawRects(const QRect*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawEllipse(const QRect&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPoints(const QPoint*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            texts << item.text();
            const QFontMetricsF metrics(item.font());
            const QRectF box(at.x(), at.y() - metrics.ascent(), item.width(), metrics.ascent() + metrics.descent());
            areas << painter()->combinedTransform().map(QPolygonF(box));
        }
        Type type() const override { return User; }
    };
    mutable Engine m_engine;
    QSize m_size;

public:
    explicit TextRecorder(QSize size = QSize(60, 200)) : m_size(size) {}
    QStringList texts() const { return m_engine.texts; }
    // Where each text stands on the device, in the order of texts().
    QList<QPolygonF> areas() const { return m_engine.areas; }
    QPaintEngine* paintEngine() const override { return &m_engine; }
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        default: return 1;
        }
    }
};

} // namespace vntest
