// The pieces the screens' forms are built of: labels, buttons and the
// borderless frames whose spacing-free layouts take a screen's live
// controls, each with its object name, text, geometry and font size.
#pragma once

#include <QRect>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace VNModel {
class VNAttributes;
} // namespace VNModel

namespace VNGui {

QLabel* formLabel(QWidget* parent, const char* name, const QString& text, const QRect& at, int points,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// A button that takes no keyboard focus.
QPushButton* formButton(QWidget* parent, const char* name, const QString& text, const QRect& at, int points);
QFrame* formFrame(QWidget* parent, const char* name, const char* layoutName, const QRect& at, QHBoxLayout** layout);

// Every attribute of a set as "key=text" lines: a screen compares it before
// and after a visit to write a device's file only when something changed.
QString attributeSnapshot(VNModel::VNAttributes* attributes);

} // namespace VNGui
