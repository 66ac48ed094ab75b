// What a technician would find wrong with a plot's legends, read from the
// graph as it was last painted: a trace's legend that names its signal
// without its present value, and a curve drawn through a legend's name or
// value.
#pragma once

#include "VNGraph.h"
#include "VNLegend.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QLineF>
#include <QStringList>

#include <cmath>

namespace vntest {

// The curves drawn through a legend's name or value, as last painted.
inline QStringList curvesThroughLegends(VNModel::VNGraph* graph)
{
    QStringList problems;
    const QList<VNModel::VNTrace*> traces = graph->getTraceManager()->getTraces();
    for (VNModel::VNTrace* trace : traces) {
        VNModel::VNLegend* legend = trace->getLegend();
        if (!legend || !trace->getSignal())
            continue;
        const QString name = legend->getName(VNModel::NF_FULL_NAME);
        const QList<QRectF> texts = {legend->getNameBoundsRect(), legend->getValueBoundsRect()};
        for (VNModel::VNTrace* other : traces) {
            const QVector<QPointF>& curve = other->getPaintedCurve();
            bool through = false;
            for (qsizetype i = 1; i < curve.size() && !through; ++i) {
                const QLineF segment(curve.at(i - 1), curve.at(i));
                const int steps = std::max(1, int(std::ceil(segment.length())));
                for (int k = 0; k <= steps && !through; ++k)
                    for (const QRectF& text : texts)
                        through = through || (!text.isEmpty() && text.contains(segment.pointAt(double(k) / steps)));
            }
            if (through)
                problems << QStringLiteral("the curve of %1 runs through the legend of %2")
                                .arg(other->getSignal() ? other->getSignal()->getName(VNModel::NF_FULL_NAME) : QString(),
                                     name);
        }
    }
    return problems;
}

// The graph repainted: the legends of its traces without their present
// value, and the curves drawn through a legend.
inline QStringList legendProblems(VNModel::VNGraph* graph)
{
    QStringList problems;
    graph->repaint();
    for (VNModel::VNTrace* trace : graph->getTraceManager()->getTraces()) {
        VNModel::VNLegend* legend = trace->getLegend();
        if (legend && trace->getSignal() &&
            (!(legend->getDisplayFlags() & VNModel::VNLegendOptions::DISPLAY_VALUE) ||
             legend->getValueBoundsRect().isEmpty()))
            problems << legend->getName(VNModel::NF_FULL_NAME) + QStringLiteral(": the legend shows no value");
    }
    return problems + curvesThroughLegends(graph);
}

} // namespace vntest
