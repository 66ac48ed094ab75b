// The layout check over the screens of a screen manager: each screen shown
// and each enabled tab of it chosen in turn, the problems of the whole
// window listed (see layoutaudit.h) with where they were found, and a
// screenshot "layout-<where>.png" of each place with a problem. Popups are
// checked the same way over the screen they cover (auditWindows).
#pragma once

#include "layoutaudit.h"
#include "paneltestkit.h"

#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNPanelScreen.h"
#include "VNScreenManager.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>

namespace paneltest {

// The values a graph's legends draw (readings painted, not widgets) that
// lie under the words of a cover.
inline QStringList legendShadeProblems(QWidget* window)
{
    QStringList problems;
    for (auto* graph : window->findChildren<VNModel::VNGraph*>()) {
        if (!graph->isVisibleTo(window))
            continue;
        for (VNModel::VNLegend* legend : graph->getLegendManager()->getLegends())
            problems << readingShadeProblems(graph, legend->getValueBoundsRect().toAlignedRect(), legend->getValue(),
                                             window);
    }
    return problems;
}

// The problems of windows as they show now (a screen, or popups), each
// after where; when there are any, a screenshot of them over the windows
// under them.
inline QStringList auditWindows(const QList<QWidget*>& windows, const QString& where,
                                const QList<QWidget*>& under = {})
{
    QCoreApplication::processEvents();
    QStringList problems;
    for (QWidget* w : windows)
        for (const QString& p : layoutProblems(w) + legendShadeProblems(w))
            problems << where + QStringLiteral(": ") + p;
    if (!problems.isEmpty()) {
        QString name = where.toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        shot(QStringLiteral("layout-") + name, under + windows);
    }
    return problems;
}

// The problems of the manager's window as it shows now, each after where.
inline QStringList auditPlace(VNGui::VNScreenManager* m, const QString& where)
{
    return auditWindows({m}, where);
}

// The problems of the screen shown now and of each of its enabled tabs.
inline QStringList auditScreen(VNGui::VNScreenManager* m, VNGui::VNAbstractScreen* screen)
{
    const QString name = screen->getName();
    QStringList problems = auditPlace(m, name);
    for (QTabWidget* tabs : screen->findChildren<QTabWidget*>()) {
        for (int t = 0; t < tabs->count(); ++t) {
            if (!tabs->isTabEnabled(t) || !tabs->isVisible())
                continue;
            tabs->setCurrentIndex(t);
            problems << auditPlace(m, name + QLatin1Char(' ') + tabs->tabText(t));
        }
    }
    return problems;
}

// The problems of every screen the manager holds.
inline QStringList auditAllScreens(VNGui::VNScreenManager* m)
{
    QStringList problems;
    auto* stack = m->findChild<QStackedWidget*>();
    if (!stack)
        return {QStringLiteral("no screen stack")};
    for (int i = 0; i < stack->count(); ++i) {
        VNGui::VNAbstractScreen* screen = m->showScreenByIndex(i);
        if (screen && stack->currentIndex() == i)
            problems << auditScreen(m, screen);
    }
    return problems;
}

} // namespace paneltest
