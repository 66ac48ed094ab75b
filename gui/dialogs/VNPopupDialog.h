// Common ground of the panel's singleton popups (message, question, list
// picker, file browser): the input lock, the turn taking of requests and a
// modal run that gives each caller its own answer.
//
// A popup shows one request at a time. A request that comes while the popup
// is up (from a timer or a model signal inside its modal loop) waits in a
// loop of its own until the popup is free, then fills in its own texts; the
// answer of each showing is kept apart, so an outer caller never reads an
// inner caller's answer.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QStringList>
#include <QVariant>

class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace VNGui {

class VNTransparentLabelWidget;

// The body of the message and question popups: a frame named frameName
// filling dialog (480 x 200), a 14 pt title, a 15 px gap and a row of a
// 50 x 50 icon and the word-wrapped text, then a spacer. Returns the frame's
// layout, to which the caller adds its button row.
QVBoxLayout* buildMessageBody(QDialog* dialog, const QString& frameName, QFrame** frame, QLabel** title,
                              QLabel** icon, QLabel** text, QHBoxLayout** row);

class VNPopupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit VNPopupDialog(QWidget* parent);
    ~VNPopupDialog() override;

    // Runs the popup modally in a loop of its own; returns the code the
    // showing was closed with. Where nobody can answer it closes at once as
    // cancelled (cancelShowing).
    int exec() override;
    void done(int code) override;
    // Shown over the panel of its parent: a panel shown inside another
    // window (the desktop's instrument window) moves its popups with it.
    void setVisible(bool visible) override;

    // Whether a showing runs now.
    bool isBusy() const { return m_busy; }
    VNTransparentLabelWidget* inputLock() const { return m_inputLock; }

    // Waits until popup is free; false when it went away meanwhile.
    static bool waitForTurn(VNPopupDialog* popup);

signals:
    void freed();

protected:
    // The answer of the showing that is closing, kept for its caller.
    virtual QVariant currentAnswer() const { return QVariant(); }
    // Gives the caller of the showing that ended its own answer back.
    virtual void applyAnswer(const QVariant& answer) { Q_UNUSED(answer); }
    // Where nobody can answer: sets what Cancel sets.
    virtual void cancelShowing() {}
    // What the log says of a showing nobody can answer.
    virtual QString describe() const;
    // A showing that does not wait (its answer goes to a callback) holds the
    // popup as exec() does; freeing it lets the next request in.
    void setBusy(bool busy);

    VNTransparentLabelWidget* m_inputLock = nullptr;

private:
    bool m_busy = false;
    // The origin of the panel it was last shown over, and where it was put.
    QPoint m_panelOrigin;
    QPoint m_placedAt;
    struct Showing;
    Showing* m_showing = nullptr;
};

} // namespace VNGui
