/*
 * Works out where popups and windows go: centred on a parent, centred on the primary screen, or
 * shifted by the origin of the touch panel that shows them. Panels are found by walking up the
 * parent chain to a VNScreenManager, and placeOverWindow returns at once when it finds one.
 */
#include "VNWidgetPosition.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

void VNWidgetPosition::positionChildAtCenterOfParent(QWidget* child, QWidget* parent)
{
    if (!child)
        return;
    if (!parent) {
        child->move(0, 0);
        return;
    }
    const QPoint origin = parent->mapToGlobal(QPoint(0, 0));
    int dx = qRound(float(parent->width() - child->width()) * 0.5f);
    int dy = qRound(float(parent->height() - child->height()) * 0.5f);
    if (dx < 1)
        dx = 0;
    if (dy < 1)
        dy = 0;
    child->move(origin.x() + dx, origin.y() + dy);
}

void VNWidgetPosition::positionChildAtCenterOfParent(QWidget* child, QMainWindow* parent)
{
    // The cast selects the QWidget overload; without it this function would call itself without
    // end.
    positionChildAtCenterOfParent(child, static_cast<QWidget*>(parent));
}

void VNWidgetPosition::positionAtCenterOfScreen(QMainWindow* window)
{
    positionAtCenterOfScreen(static_cast<QWidget*>(window));
}

void VNWidgetPosition::positionAtCenterOfScreen(QWidget* widget)
{
    if (!widget)
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const int x = (area.width() - widget->width()) / 2;
    const int y = (area.height() - widget->height()) / 2;
    widget->setGeometry(x, y, widget->width(), widget->height());
}

QPoint VNWidgetPosition::panelOrigin(const QWidget* anchor)
{
    for (const QWidget* w = anchor; w; w = w->parentWidget()) {
        // The class is matched by its meta-object name, so renaming it or its namespace would make
        // this test fail without a compile error.
        if (!w->inherits("VNGui::VNScreenManager"))
            continue;
        return w->isWindow() ? QPoint(0, 0) : w->mapToGlobal(QPoint(0, 0));
    }
    return QPoint(0, 0);
}

void VNWidgetPosition::placeOverPanel(QWidget* popup, const QWidget* anchor, QPoint& origin, QPoint& placedAt)
{
    if (!popup || !popup->isWindow())
        return;
    // With origin (100, 50) and the popup still at its placedAt (130, 90), its panel position is
    // (30, 40); a new origin of (200, 50) then puts it at (230, 90).
    const QPoint onPanel = popup->pos() == placedAt ? popup->pos() - origin : popup->pos();
    origin = panelOrigin(anchor);
    placedAt = onPanel + origin;
    popup->move(placedAt);
}

namespace {

bool showsPanel(const QWidget* anchor)
{
    for (const QWidget* w = anchor; w; w = w->parentWidget())
        if (w->inherits("VNGui::VNScreenManager"))
            return true;
    return false;
}

} // namespace

void VNWidgetPosition::placeOverWindow(QWidget* popup, QWidget* anchor)
{
    if (!popup || !anchor || !popup->isWindow() || showsPanel(anchor))
        return;
    QWidget* window = anchor->window();
    if (window == popup)
        return;
    // The flags are passed along because a plain setParent would clear the window flag and embed
    // the popup. Reparenting also hides a widget, so it is done only when the parent differs.
    if (popup->parentWidget() != window)
        popup->setParent(window, popup->windowFlags());
    positionChildAtCenterOfParent(popup, window);
}

void VNWidgetPosition::openOver(QWidget* window, QWidget* opener)
{
    if (!window)
        return;
    QWidget* over = opener ? opener->window() : nullptr;
    if (over && over != window && over->isVisible())
        positionChildAtCenterOfParent(window, over);
    else
        positionAtCenterOfScreen(window);
}
