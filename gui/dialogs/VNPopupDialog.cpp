/*
 * Gives popups a modal exec() that survives the dialog being destroyed while it is shown and lets
 * several callers take turns on one dialog. exec() waits until the dialog is free, shows it and
 * runs a local event loop; done() records code and answer and ends that loop. Both share a Showing
 * record on exec()'s stack, and the freed() signal wakes callers still waiting.
 */
#include "VNPopupDialog.h"

#include "VNPopupPolicy.h"
#include "VNTransparentLabelWidget.h"
#include "VNUTFCodec.h"
#include "VNWidgetPosition.h"

#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace VNGui {

QVBoxLayout* buildMessageBody(QDialog* dialog, const QString& frameName, QFrame** frame, QLabel** title,
                              QLabel** icon, QLabel** text, QHBoxLayout** row)
{
    dialog->resize(480, 200);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    *frame = new QFrame(dialog);
    (*frame)->setObjectName(frameName);
    (*frame)->setFrameShape(QFrame::StyledPanel);
    (*frame)->setFrameShadow(QFrame::Plain);
    outer->addWidget(*frame);

    auto* v = new QVBoxLayout(*frame);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(0);
    *title = new QLabel(*frame);
    (*title)->setObjectName(QStringLiteral("labelTitle"));
    QFont titleFont = (*title)->font();
    titleFont.setPointSize(14);
    (*title)->setFont(titleFont);
    (*title)->setTextInteractionFlags(Qt::NoTextInteraction);
    v->addWidget(*title);
    v->addSpacing(15);

    *row = new QHBoxLayout;
    (*row)->setObjectName(QStringLiteral("h1Layout"));
    (*row)->setSpacing(10);
    *icon = new QLabel(*frame);
    (*icon)->setObjectName(QStringLiteral("labelIcon"));
    (*icon)->setFixedSize(50, 50);
    *text = new QLabel(*frame);
    (*text)->setObjectName(QStringLiteral("labelText"));
    (*text)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    (*text)->setWordWrap(true);
    (*row)->addWidget(*icon);
    (*row)->addWidget(*text, 1);
    v->addLayout(*row);
    v->addStretch(1);
    return v;
}

// Lives on the stack of exec(), so code and answer can still be read there after the dialog is
// gone.
struct VNPopupDialog::Showing {
    QEventLoop loop;
    int code = 0;
    bool closed = false;
    QVariant answer;
};

VNPopupDialog::VNPopupDialog(QWidget* parent) : QDialog(parent, POPUP_WINDOW_FLAGS)
{
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
}

VNPopupDialog::~VNPopupDialog()
{
    // Ends the loop of a running exec(), which then returns the code, 0 unless done() has set one.
    if (m_showing) {
        m_showing->closed = true;
        m_showing->loop.exit();
    }
}

QString VNPopupDialog::describe() const
{
    return windowTitle();
}

void VNPopupDialog::setBusy(bool busy)
{
    m_busy = busy;
    if (!busy)
        emit freed();
}

bool VNPopupDialog::waitForTurn(VNPopupDialog* popup)
{
    QPointer<VNPopupDialog> guard(popup);
    // Checked again after each wake-up, since another waiter may have taken the dialog first.
    // Destruction also ends the wait, and the result is then false.
    while (guard && guard->m_busy) {
        QEventLoop wait;
        connect(guard.data(), &VNPopupDialog::freed, &wait, &QEventLoop::quit);
        connect(guard.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return !guard.isNull();
}

int VNPopupDialog::exec()
{
    QPointer<VNPopupDialog> guard(this);
    if (!waitForTurn(this))
        return 0;
    if (!popupsAnswerable()) {
        qInfo("%s: %s (nobody can answer, cancelled)", metaObject()->className(), VN_CSTR(describe()));
        cancelShowing();
        setResult(0);
        return 0;
    }
    Showing showing;
    m_showing = &showing;
    m_busy = true;
    setResult(0);
    show();
    raise();
    // Showing can already lead to done(), and an exit() before the loop runs has no effect;
    // entering it then would wait for an end that has passed.
    if (!showing.closed)
        showing.loop.exec(QEventLoop::DialogExec);
    // The dialog is destroyed, so no member may be touched from here on.
    if (!guard)
        return showing.code;
    m_showing = nullptr;
    m_busy = false;
    // done() has freed the dialog before this point, so another user may have changed it; the
    // answer saved there is applied again for this caller.
    applyAnswer(showing.answer);
    setResult(showing.code);
    emit freed();
    return showing.code;
}

void VNPopupDialog::setVisible(bool visible)
{
    if (visible)
        VNWidgetPosition::placeOverPanel(this, parentWidget(), m_panelOrigin, m_placedAt);
    QDialog::setVisible(visible);
}

void VNPopupDialog::done(int code)
{
    setResult(code);
    if (m_showing && !m_showing->closed) {
        // Saved before hiding and before the signals, whose handlers may change the dialog.
        // Outside a running exec(), QDialog::done() does the closing.
        m_showing->answer = currentAnswer();
        m_showing->code = code;
        m_showing->closed = true;
        m_showing->loop.exit();
        m_busy = false;
        hide();
        emit finished(code);
        if (code == QDialog::Accepted)
            emit accepted();
        else
            emit rejected();
        emit freed();
        return;
    }
    QDialog::done(code);
}

} // namespace VNGui
