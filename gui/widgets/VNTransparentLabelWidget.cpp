/*
 * Covers the parent widget with a translucent label that takes the touches meant for the controls
 * beneath, until a single-shot timer hides it again.
 */
#include "VNTransparentLabelWidget.h"

#include <QTimer>

namespace VNGui {

namespace {
// Shared by all instances and read at each activation, so a change leaves a lock already running
// as it is.
int s_lockMs = INPUT_LOCK_DURATION;
}

VNTransparentLabelWidget::VNTransparentLabelWidget(QWidget* parent) : QLabel(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("VNTransparentLabelWidget"));
    if (parent)
        setFixedSize(parent->size());
    setStyleSheet(QStringLiteral("background: rgba(0,0,0,100);"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &VNTransparentLabelWidget::onTimeout);
    hide();
}

VNTransparentLabelWidget::~VNTransparentLabelWidget() = default;

void VNTransparentLabelWidget::activateLabel()
{
    if (parentWidget() && size() != parentWidget()->size())
        setFixedSize(parentWidget()->size());
    // Siblings created after this label would otherwise lie above it and stay touchable.
    raise();
    show();
    m_timer->start(s_lockMs);
}

void VNTransparentLabelWidget::onTimeout()
{
    m_timer->stop();
    hide();
}

void VNTransparentLabelWidget::setLockDuration(int ms)
{
    s_lockMs = ms > 0 ? ms : INPUT_LOCK_DURATION;
}

int VNTransparentLabelWidget::lockDuration()
{
    return s_lockMs;
}

} // namespace VNGui
