// Centring of widgets and windows on their parent or on the screen.
#pragma once

class QMainWindow;
class QPoint;
class QWidget;

class VNWidgetPosition
{
public:
    VNWidgetPosition() = default;

    // Centres child over parent (global coordinates); a child larger than its
    // parent is aligned with the parent's top-left corner. A null parent
    // moves the child to (0, 0); a null child does nothing.
    static void positionChildAtCenterOfParent(QWidget* child, QWidget* parent);
    static void positionChildAtCenterOfParent(QWidget* child, QMainWindow* parent);
    // Centres the window on the primary screen (the screen's origin is not
    // added; a window larger than the screen gets negative coordinates).
    static void positionAtCenterOfScreen(QMainWindow* window);
    static void positionAtCenterOfScreen(QWidget* widget);
    // The global top-left corner of the touch panel that shows anchor, where
    // a popup's panel position counts from: the screens of an instrument
    // shown inside another window (the desktop's instrument window); (0, 0)
    // for the panel that is a window of its own, and without a panel.
    static QPoint panelOrigin(const QWidget* anchor);
    // Moves popup, a window placed in panel coordinates, over the panel that
    // shows anchor. origin and placedAt belong to the popup: the panel
    // origin and the position of its last placing (a popup moved since is
    // taken as placed on its panel anew).
    static void placeOverPanel(QWidget* popup, const QWidget* anchor, QPoint& origin, QPoint& placedAt);
    // A popup asked for by a window that shows no touch panel (a window of
    // the desktop front end): it becomes that window's child and opens
    // centred over it. Over a panel it is left to placeOverPanel.
    static void placeOverWindow(QWidget* popup, QWidget* anchor);
    // Opens a top-level window over the window that opened it when that one
    // shows, else in the middle of the screen.
    static void openOver(QWidget* window, QWidget* opener);
};
