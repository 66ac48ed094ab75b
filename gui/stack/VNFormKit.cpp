/*
 * Builds named, placed form widgets in one call each, and turns an attribute set into text that
 * can be compared. Each builder parents its new widget to the widget passed in, which then owns
 * it.
 */
#include "VNFormKit.h"

#include "VNAttribute.h"
#include "VNAttributes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace VNGui {

namespace {

// Copies the widget's current font and changes only the size, so family and style are kept.
template <class Widget>
void setPoints(Widget* w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

} // namespace

QLabel* formLabel(QWidget* parent, const char* name, const QString& text, const QRect& at, int points,
                  Qt::Alignment alignment)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(at);
    l->setAlignment(alignment);
    setPoints(l, points);
    return l;
}

QPushButton* formButton(QWidget* parent, const char* name, const QString& text, const QRect& at, int points)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(at);
    b->setFocusPolicy(Qt::NoFocus);
    setPoints(b, points);
    return b;
}

// The layout pointer is written without a test, so it must not be null. Constructing the layout on
// the frame also installs it there and gives the frame ownership.
QFrame* formFrame(QWidget* parent, const char* name, const char* layoutName, const QRect& at, QHBoxLayout** layout)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(QFrame::NoFrame);
    f->setGeometry(at);
    *layout = new QHBoxLayout(f);
    (*layout)->setObjectName(QLatin1String(layoutName));
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return f;
}

QString attributeSnapshot(VNModel::VNAttributes* attributes)
{
    if (!attributes)
        return QString();
    QStringList lines;
    // Members that are not a VNAttribute are left out. Lines keep the order of members(), so a
    // changed order also changes the text.
    for (VNModel::VNValue* member : attributes->members())
        if (qobject_cast<VNModel::VNAttribute*>(member))
            lines << member->objectName() + QLatin1Char('=') + member->toString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace VNGui
