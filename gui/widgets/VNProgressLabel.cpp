/*
 * Runs a busy overlay made of a label, a bar and two timers. start shows the label and arms the
 * single-shot delay; when that fires, showBar reveals the bar and starts the step timer, which
 * drives updateProgressBar. stop ends both timers and hides everything. The widgets and timers are
 * children of the given parent, not of this object, so each use checks that its pointer is still
 * set.
 */
#include "VNProgressLabel.h"

#include "VNConstants.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace VNGui {

VNProgressLabel::VNProgressLabel(QWidget* parent, const QString& text)
{
    m_label = new QLabel(parent);
    m_label->setObjectName(QStringLiteral("busyProgressLabel"));
    m_label->setText(text);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("background: rgba(0,0,0,210);"));
    m_label->setGeometry(0, 0, 481, 275);
    m_label->setEnabled(false);
    m_label->hide();

    m_timer = new QTimer(parent);
    m_timer->setInterval(m_stepMs);
    connect(m_timer.data(), &QTimer::timeout, this, &VNProgressLabel::updateProgressBar, Qt::DirectConnection);

    m_barDelay = new QTimer(parent);
    m_barDelay->setSingleShot(true);
    connect(m_barDelay.data(), &QTimer::timeout, this, &VNProgressLabel::showBar);

    m_bar = new QProgressBar(parent);
    m_bar->setObjectName(QStringLiteral("busyProgressBar"));
    m_bar->setGeometry(100, 165, 280, 10);
    m_bar->setTextVisible(false);
    m_bar->setRange(m_minimum, m_maximum);
    m_bar->setValue(0);
    m_bar->setEnabled(false);
    m_bar->hide();
}

VNProgressLabel::~VNProgressLabel()
{
    // The parent may have deleted its children already; the guarded pointers are then null and
    // deleting them does nothing.
    delete m_bar.data();
    delete m_barDelay.data();
    delete m_timer.data();
    delete m_label.data();
}

void VNProgressLabel::start()
{
    // Calling start on a running overlay begins again: progress returns to the minimum and the
    // delay is armed anew.
    m_progress = m_minimum;
    if (m_bar)
        m_bar->setValue(m_progress);
    if (m_label) {
        m_label->setEnabled(true);
        m_label->raise();
        m_label->show();
    }
    m_visible = true;
    if (m_barDelay)
        m_barDelay->start(qMax(0, m_minimumDuration));
}

void VNProgressLabel::showBar()
{
    // Keeps a delay that fires after stop from bringing the bar back.
    if (!m_visible)
        return;
    if (m_bar) {
        m_bar->setEnabled(true);
        m_bar->raise();
        m_bar->show();
    }
    if (m_timer)
        m_timer->start(m_stepMs);
}

void VNProgressLabel::forceShow()
{
    if (!m_visible)
        start();
    // Pending events of other objects run here too, so a caller must expect their slots to be
    // called before this returns.
    QCoreApplication::processEvents();
}

void VNProgressLabel::stop()
{
    if (!m_visible)
        return;
    if (m_bar)
        m_bar->setValue(m_maximum);
    // Work shorter than the delay ends here before the bar was shown, for example 400 ms against
    // the default 1000.
    if (m_barDelay)
        m_barDelay->stop();
    if (m_timer)
        m_timer->stop();
    if (m_label) {
        m_label->setEnabled(false);
        m_label->hide();
    }
    if (m_bar) {
        m_bar->setEnabled(false);
        m_bar->hide();
    }
    m_visible = false;
}

void VNProgressLabel::updateProgressBar()
{
    if (m_bar)
        m_bar->setValue(m_progress);
    // The current value is shown before it advances, so the bar goes 0, 1, 2, 3, 4 and back to 0,
    // one round in five steps.
    m_progress = m_progress == m_maximum ? 0 : m_progress + 1;
}

void VNProgressLabel::setMaximum(int maximum)
{
    if (m_bar)
        m_bar->setMaximum(maximum);
}

void VNProgressLabel::setMinimum(int minimum)
{
    if (m_bar)
        m_bar->setMinimum(minimum);
}

void VNProgressLabel::setRange(int minimum, int maximum)
{
    if (m_bar)
        m_bar->setRange(minimum, maximum);
}

void VNProgressLabel::setValue(int progress)
{
    if (m_bar)
        m_bar->setValue(progress);
}

void VNProgressLabel::setLabelText(const QString& text)
{
    if (m_label)
        m_label->setText(text);
}

void VNProgressLabel::setMinimumDuration(int ms)
{
    // Read when start arms the delay, so a running delay keeps its old length; a negative value
    // counts as 0 there.
    m_minimumDuration = ms;
}

} // namespace VNGui
