// The busy overlay: a dark full-screen label with a message and a small bar
// that steps once a second while long work runs. The overlay shows at once;
// the bar appears only after the minimum duration, so short work shows no
// bar. Nothing here sleeps: the work itself runs elsewhere (a worker or a
// pool task) and the GUI thread goes on painting.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>

class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

namespace VNGui {

class VNProgressLabel : public QObject
{
    Q_OBJECT

public:
    VNProgressLabel(QWidget* parent, const QString& text);
    ~VNProgressLabel() override;

    // Shows the label at once and arms the bar.
    void start();
    // Hides the overlay; an overlay that is not shown is left alone.
    void stop();
    bool isVisible() const { return m_visible; }

    QLabel* label() const { return m_label; }
    QProgressBar* bar() const { return m_bar; }
    int minimumDuration() const { return m_minimumDuration; }

public slots:
    // Starts a hidden overlay, then lets pending events (painting) run once.
    void forceShow();
    void updateProgressBar();
    void setMaximum(int maximum);
    void setMinimum(int minimum);
    void setRange(int minimum, int maximum);
    void setValue(int progress);
    void setLabelText(const QString& text);
    void setMinimumDuration(int ms);

private slots:
    void showBar();

private:
    QPointer<QLabel> m_label;
    QPointer<QTimer> m_timer;
    QPointer<QTimer> m_barDelay;
    QPointer<QProgressBar> m_bar;
    int m_minimumDuration = 1000;
    int m_minimum = 0;
    int m_maximum = 4;
    int m_progress = 0;
    int m_stepMs = 1000;
    bool m_visible = false;
};

} // namespace VNGui
