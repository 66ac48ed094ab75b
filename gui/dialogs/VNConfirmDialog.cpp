/*
 * Asks the user a two-button question and delivers the answer as a bool, false unless the accept
 * button was pressed. There are two ways in: ask() blocks in exec() and returns the answer, while
 * askLater() queues the question and hands the answer to a callback. Both share the same two
 * dialogs, one of normal and one of full panel size, so the busy state decides when a queued
 * question may open. Such a question travels from m_later through startLater() to laterFinished(),
 * and the freed signal prompts the next one.
 */
#include "VNConfirmDialog.h"

#include "VNGlobals.h"
#include "VNPopupPolicy.h"
#include "VNTransparentLabelWidget.h"
#include "VNUTFCodec.h"
#include "VNWidgetPosition.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace VNGui {

QPointer<VNConfirmDialog> VNConfirmDialog::m_instance;
QPointer<VNConfirmDialog> VNConfirmDialog::m_largeInstance;

void Ui_VNConfirmDialog::setupUi(QDialog* dialog)
{
    QVBoxLayout* v = buildMessageBody(dialog, QStringLiteral("VNConfirmDialogFrame"), &frame, &labelTitle,
                                      &labelIcon, &labelText, &h1Layout);
    dialog->setMinimumSize(480, 200);
    dialog->setMaximumSize(480, 272);
    labelIcon->setScaledContents(true);
    h2Layout = new QHBoxLayout;
    h2Layout->setObjectName(QStringLiteral("h2Layout"));
    h2Layout->setSpacing(0);
    // The stretch pushes the buttons to the right; each takes 120 pixels plus a 30-pixel gap after
    // it, 300 of the 480 in all.
    h2Layout->addStretch(1);
    QFont buttonFont;
    buttonFont.setPointSize(12);
    btnOk = new QPushButton(QStringLiteral("OK"), frame);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), frame);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {btnOk, btnCancel}) {
        b->setFixedWidth(120);
        b->setMinimumHeight(50);
        b->setFont(buttonFont);
        b->setFocusPolicy(Qt::NoFocus);
        h2Layout->addWidget(b);
        h2Layout->addSpacing(30);
    }
    v->addLayout(h2Layout);
}

VNConfirmDialog::VNConfirmDialog(QWidget* parent) : VNPopupDialog(parent)
{
    ui.setupUi(this);
    setObjectName(QStringLiteral("VNConfirmDialog"));
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("labelPicture"));
    m_picture->setScaledContents(true);
    // The picture starts at the title's right edge, 6 pixels below its top, and leaves 6 pixels
    // free on the right and 24 at the bottom. With the title ending at 100 in a dialog 480 wide,
    // the picture is 480 - 6 - 100 = 374 wide.
    const QRect title = ui.labelTitle->geometry();
    const int left = title.right();
    const int top = title.top() + 6;
    m_picture->setGeometry(left, top, width() - 6 - left, height() - 24 - top);
    m_picture->hide();
    m_inputLock = new VNTransparentLabelWidget(this);
    // Centres the dialog on the 480 by 272 panel: a height of 200 gives a top of (272 - 200) / 2 =
    // 36.
    move((480 - width()) / 2, (272 - height()) / 2);
    connect(ui.btnOk, &QPushButton::released, this, [this] {
        m_result = true;
        accept();
    });
    connect(ui.btnCancel, &QPushButton::released, this, [this] {
        m_result = false;
        reject();
    });
    // Also fires after a question put by ask(), which is why laterFinished() first checks for a
    // stored callback.
    connect(this, &QDialog::finished, this, &VNConfirmDialog::laterFinished);
    // Queued, so the next waiting question opens from the event loop and not inside the code that
    // emitted freed.
    connect(this, &VNPopupDialog::freed, this, &VNConfirmDialog::startLater, Qt::QueuedConnection);
}

VNConfirmDialog::~VNConfirmDialog() = default;

// Only looks the dialog up; the result is null until a question of that size has built one.
VNConfirmDialog* VNConfirmDialog::instance(bool large)
{
    return large ? m_largeInstance.data() : m_instance.data();
}

QString VNConfirmDialog::describe() const
{
    return ui.labelTitle->text() + QStringLiteral(": ") + ui.labelText->text();
}

// Prepares a reused dialog for one question. Without a picture the information icon is shown; a
// picture with a message replaces that icon; a picture with an empty message covers the message
// area.
void VNConfirmDialog::configure(QWidget* parent, const QString& title, const QString& message, const QPixmap* picture)
{
    positionAtParent(this, parent, false);
    ui.labelTitle->setText(title);
    ui.labelText->setText(message);
    // Hidden first, because the previous question may have been a picture alone and would still
    // cover the text.
    m_picture->hide();
    if (!picture) {
        ui.labelIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(50, 50));
    } else if (!message.isEmpty()) {
        ui.labelIcon->setPixmap(*picture);
    } else {
        // Picture only: the picture takes the message area.
        m_picture->setPixmap(*picture);
        m_picture->show();
        m_picture->raise();
        ui.labelIcon->clear();
    }
    // Starts as refused, so a dialog closed by other means than its accept button counts as false.
    m_result = false;
    m_inputLock->activateLabel();
}

VNConfirmDialog* VNConfirmDialog::getInstance(QWidget* parent, const QString& title, const QString& message,
                                              bool large, const QPixmap* picture)
{
    // A reference, so that a newly built dialog is stored in the static pointer of the right size.
    QPointer<VNConfirmDialog>& slot = large ? m_largeInstance : m_instance;
    if (!slot)
        slot = new VNConfirmDialog(parent);
    if (large)
        slot->setGeometry(0, 0, 480, 272);
    slot->configure(parent, title, message, picture);
    return slot.data();
}

// Blocks until the question is answered. When nobody can answer, or the turn for a dialog already
// in use does not come, the result is false without anything being shown.
bool VNConfirmDialog::ask(QWidget* parent, const QString& title, const QString& message, const QString& acceptText,
                          const QString& rejectText, bool large, const QPixmap* picture, bool window)
{
    if (!popupsAnswerable()) {
        qInfo("%s: %s (nobody can answer: %s)", VN_CSTR(title), VN_CSTR(message), VN_CSTR(rejectText));
        return false;
    }
    VNConfirmDialog* existing = large ? m_largeInstance.data() : m_instance.data();
    if (existing && !waitForTurn(existing))
        return false;
    VNConfirmDialog* dialog = getInstance(parent, title, message, large, picture);
    // Set for each question, since the shared dialog still carries the button texts of the last
    // one.
    dialog->ui.btnOk->setText(acceptText);
    dialog->ui.btnCancel->setText(rejectText);
    if (window)
        dialog->setObjectName(QStringLiteral("VNConfirmDialogWindow"));
    positionAtParent(dialog, parent, window);
    // exec() runs an event loop in which the dialog can be destroyed. The guard is then null and
    // the answer counts as false, where the plain pointer would dangle.
    QPointer<VNConfirmDialog> guard(dialog);
    dialog->exec();
    return guard && guard->m_result;
}

bool VNConfirmDialog::displayConfirmMessage(QWidget* parent, const QString& title, const QString& message, bool large,
                                            const QPixmap* picture, bool window)
{
    return ask(parent, title, message, QStringLiteral("OK"), QStringLiteral("Cancel"), large, picture, window);
}

// The message must not be empty: configure() would treat the warning icon as a picture on its own
// and stretch it over the message area.
bool VNConfirmDialog::displayWarningQuestion(QWidget* parent, const QString& title, const QString& message)
{
    const QStyle* style = parent ? parent->style() : QApplication::style();
    const QPixmap warning = style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(50, 50);
    return displayConfirmMessage(parent, title, message, false, &warning);
}

bool VNConfirmDialog::displayYesNoMessage(QWidget* parent, const QString& title, const QString& message, bool large,
                                          const QPixmap* picture, bool window)
{
    return ask(parent, title, message, QStringLiteral("Yes"), QStringLiteral("No"), large, picture, window);
}

bool VNConfirmDialog::displayCustomMessage(QWidget* parent, const QString& title, const QString& message,
                                           const QString& acceptText, const QString& rejectText, bool large,
                                           const QPixmap* picture, bool window)
{
    return ask(parent, title, message, acceptText, rejectText, large, picture, window);
}

// Normally returns before the question is answered. When nobody can answer, the callback is called
// with false before this returns.
void VNConfirmDialog::askLater(QWidget* parent, const QString& title, const QString& message, bool large,
                               const QPixmap* picture, std::function<void(bool)> answered)
{
    if (!popupsAnswerable()) {
        qInfo("%s: %s (nobody can answer: Cancel)", VN_CSTR(title), VN_CSTR(message));
        if (answered)
            answered(false);
        return;
    }
    QPointer<VNConfirmDialog>& slot = large ? m_largeInstance : m_instance;
    if (!slot) {
        slot = new VNConfirmDialog(parent);
        if (large)
            slot->setGeometry(0, 0, 480, 272);
    }
    // The pixmap is copied, so the caller's need not outlive the call; the separate flag keeps "no
    // picture" apart from an empty one. Appending before startLater() keeps the questions in the
    // order they were asked.
    slot->m_later.append({parent, title, message, picture ? *picture : QPixmap(), picture != nullptr,
                          std::move(answered)});
    if (!slot->isBusy())
        slot->startLater();
}

void VNConfirmDialog::startLater()
{
    if (m_later.isEmpty() || isBusy())
        return;
    Later next = m_later.takeFirst();
    // Marked busy before anything is shown, so that a further askLater() only joins the queue.
    setBusy(true);
    configure(next.parent.data(), next.title, next.message, next.hasPicture ? &next.picture : nullptr);
    ui.btnOk->setText(QStringLiteral("OK"));
    ui.btnCancel->setText(QStringLiteral("Cancel"));
    m_answered = std::move(next.answered);
    // show() does not wait for the user; the answer arrives through laterFinished().
    show();
    raise();
}

void VNConfirmDialog::laterFinished()
{
    if (!m_answered)
        return;
    // The callback and the result are taken out before the call, because the callback may ask
    // again at once, and startLater() would then overwrite both members.
    std::function<void(bool)> answered = std::move(m_answered);
    m_answered = nullptr;
    const bool result = m_result;
    setBusy(false);
    answered(result);
}

// Refuses the open question in both dialogs. For one from askLater(), reject() leads through the
// finished signal to its callback, which receives false.
void VNConfirmDialog::closeDialog()
{
    for (VNConfirmDialog* dialog : {m_instance.data(), m_largeInstance.data()}) {
        if (dialog && (dialog->isVisible() || dialog->isBusy())) {
            dialog->m_result = false;
            dialog->reject();
        }
    }
}

// Called for each question and not just at construction, because one dialog serves many parents
// and the window beneath may have moved.
void VNConfirmDialog::positionAtParent(QDialog* dialog, QWidget* parent, bool window)
{
    Q_UNUSED(window);
    // On the instrument the popups stay where they were built, on its
    // panel; on the desktop a window's own question opens over it.
    if (isPcVersion)
        VNWidgetPosition::placeOverWindow(dialog, parent);
}

} // namespace VNGui
