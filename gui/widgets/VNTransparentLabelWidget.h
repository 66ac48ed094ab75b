// The input lock of a popup: a semi-transparent label as large as the popup,
// shown over it for a short time when it opens, so that the touch that opened
// the popup cannot also answer it.
#pragma once

#include <QLabel>

class QTimer;

namespace VNGui {

// How long a popup stays locked after it opens (ms).
constexpr int INPUT_LOCK_DURATION = 600;

class VNTransparentLabelWidget : public QLabel
{
    Q_OBJECT

public:
    explicit VNTransparentLabelWidget(QWidget* parent);
    ~VNTransparentLabelWidget() override;

    // Shows the label over its parent and hides it after the lock time; a
    // second call while shown starts the time again.
    void activateLabel();

    // The lock time of every popup (tests shorten it); 0 or less restores
    // INPUT_LOCK_DURATION.
    static void setLockDuration(int ms);
    static int lockDuration();

private slots:
    void onTimeout();

private:
    QTimer* m_timer;
};

} // namespace VNGui
