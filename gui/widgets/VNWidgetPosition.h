// Centring of widgets and windows on their parent or on the screen.
#pragma once

class QMainWindow;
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
};
