/*
 * Keeps one message popup and reuses it for errors, warnings and information. Warnings and errors
 * go through displayModal(), which blocks in exec() and returns its result; information and later
 * errors go through displayNonModal(), which shows the popup and returns at once. Both ask
 * popupsAnswerable() first and write the message to the log when it says no. A non-modal message
 * that finds the popup busy is queued in m_pendingInfo, and the end of a showing brings up the
 * next one through showNextInfo().
 */
#include "VNErrorDialog.h"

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

// Turns null by itself when the popup is destroyed, for example along with its parent, so
// getInstance() builds a new one and no dangling pointer is left.
QPointer<VNErrorDialog> VNErrorDialog::m_instance;

void Ui_VNErrorDialog::setupUi(QDialog* dialog, const QString& frameName)
{
    // Has to come first: it fills in frame, the parent of the button below, and returns the column
    // that takes the button row.
    QVBoxLayout* v = buildMessageBody(dialog, frameName, &frame, &labelTitle, &labelIcon, &labelText, &h1Layout);
    h2Layout = new QHBoxLayout;
    h2Layout->setObjectName(QStringLiteral("h2Layout"));
    btnOk = new QPushButton(QStringLiteral("OK"), frame);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setMinimumSize(120, 50);
    btnOk->setFocusPolicy(Qt::NoFocus);
    // Equal stretches on both sides keep the button centred.
    h2Layout->addStretch(1);
    h2Layout->addWidget(btnOk);
    h2Layout->addStretch(1);
    v->addLayout(h2Layout);
}

VNErrorDialog::VNErrorDialog(QWidget* parent) : VNPopupDialog(parent)
{
    ui.setupUi(this, QStringLiteral("VNErrorDialogFrame"));
    setObjectName(QStringLiteral("VNErrorDialog"));
    m_inputLock = new VNTransparentLabelWidget(this);
    // Centres the popup on a 480 x 272 panel: at 480 x 200 it lands at (0, 36).
    move((480 - width()) / 2, (272 - height()) / 2);
    connect(ui.btnOk, &QPushButton::released, this, &QDialog::accept);
    // Queued, so the next message is opened from the event loop and not while the code that closes
    // this one is still on the stack.
    connect(this, &QDialog::finished, this, [this] { showNextInfo(); }, Qt::QueuedConnection);
}

VNErrorDialog::~VNErrorDialog() = default;

VNErrorDialog* VNErrorDialog::instance()
{
    return m_instance.data();
}

QString VNErrorDialog::describe() const
{
    return ui.labelTitle->text() + QStringLiteral(": ") + ui.labelText->text();
}

void VNErrorDialog::fill(const QString& title, const QString& message, int type)
{
    ui.labelTitle->setText(title);
    ui.labelText->setText(message);
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    const char* kind = nullptr;
    switch (type) {
    case ERROR_MSG:
        icon = QStyle::SP_MessageBoxCritical;
        kind = "error";
        break;
    case WARNING_MSG:
        icon = QStyle::SP_MessageBoxWarning;
        kind = "warning";
        break;
    case INFO_MSG:
        icon = QStyle::SP_MessageBoxInformation;
        kind = "info";
        break;
    // Any other value clears the icon; kind stays null, which skips the restyling below.
    default:
        ui.labelIcon->setPixmap(QPixmap());
        break;
    }
    if (kind) {
        ui.labelIcon->setPixmap(style()->standardIcon(icon).pixmap(50, 50));
        // A changed property does not make Qt evaluate style sheet rules again; unpolish and
        // polish force that for rules that select on msgType.
        for (QLabel* label : {ui.labelTitle, ui.labelText}) {
            label->setProperty("msgType", QString::fromLatin1(kind));
            label->style()->unpolish(label);
            label->style()->polish(label);
        }
    }
    m_inputLock->activateLabel();
    // Undoes the window name an earlier showing may have set. For this reason the display methods
    // set that name only after getInstance().
    setObjectName(QStringLiteral("VNErrorDialog"));
}

// parent counts only when the popup is created; a later call refills the existing popup, which
// keeps its first parent.
VNErrorDialog* VNErrorDialog::getInstance(QWidget* parent, const QString& title, const QString& message, int type)
{
    if (!m_instance)
        m_instance = new VNErrorDialog(parent);
    m_instance->fill(title, message, type);
    return m_instance.data();
}

namespace {
// A message nobody can see goes to the log with its title.
void logMessage(const QString& title, const QString& message, int type)
{
    if (type == ERROR_MSG)
        qWarning("%s: %s", VN_CSTR(title), VN_CSTR(message));
    else
        qInfo("%s: %s", VN_CSTR(title), VN_CSTR(message));
}
} // namespace

void VNErrorDialog::displayNonModal(QWidget* parent, const QString& title, const QString& message, int type,
                                    bool window)
{
    if (!popupsAnswerable()) {
        logMessage(title, message, type);
        return;
    }
    // Filling the popup now would overwrite the texts of the message still on screen.
    if (m_instance && m_instance->isBusy()) {
        // A message that waits for its answer is up: this one follows it.
        m_instance->m_pendingInfo.append({title, message, window, type});
        return;
    }
    VNErrorDialog* dialog = getInstance(parent, title, message, type);
    if (window)
        dialog->setObjectName(QStringLiteral("VNErrorDialogWindow"));
    positionAtParent(dialog, parent, window);
    dialog->show();
    dialog->raise();
}

void VNErrorDialog::displayInfoMessage(QWidget* parent, const QString& title, const QString& message, bool window)
{
    displayNonModal(parent, title, message, INFO_MSG, window);
}

void VNErrorDialog::displayErrorLater(QWidget* parent, const QString& title, const QString& message)
{
    displayNonModal(parent, title, message, ERROR_MSG, false);
}

// Shows one entry per call; the end of that showing triggers the next. While the popup is busy the
// entry stays queued. An entry records no parent, so the popup's own parent is used.
void VNErrorDialog::showNextInfo()
{
    if (m_pendingInfo.isEmpty() || isBusy())
        return;
    const Info info = m_pendingInfo.takeFirst();
    displayNonModal(parentWidget(), info.title, info.message, info.type, info.window);
}

int VNErrorDialog::displayModal(QWidget* parent, const QString& title, const QString& message, int type,
                                bool window)
{
    if (!popupsAnswerable()) {
        logMessage(title, message, type);
        return 0;
    }
    // A failed wait gives 0, the same value as a rejected dialog, and the message is not shown.
    if (m_instance && !waitForTurn(m_instance))
        return 0;
    VNErrorDialog* dialog = getInstance(parent, title, message, type);
    if (window)
        dialog->setObjectName(QStringLiteral("VNErrorDialogWindow"));
    positionAtParent(dialog, parent, window);
    return dialog->exec();
}

int VNErrorDialog::displayWarningMessage(QWidget* parent, const QString& title, const QString& message, bool window)
{
    return displayModal(parent, title, message, WARNING_MSG, window);
}

int VNErrorDialog::displayErrorMessage(QWidget* parent, const QString& title, const QString& message, bool window)
{
    return displayModal(parent, title, message, ERROR_MSG, window);
}

void VNErrorDialog::closeDialog()
{
    if (m_instance) {
        // The queue is emptied before closing; otherwise the finished signal would bring up the
        // next waiting message.
        m_instance->m_pendingInfo.clear();
        m_instance->close();
    }
}

void VNErrorDialog::positionAtParent(QDialog* dialog, QWidget* parent, bool window)
{
    Q_UNUSED(window);
    // On the instrument the popups stay where they were built, on its
    // panel; on the desktop a window's own question opens over it.
    if (isPcVersion)
        VNWidgetPosition::placeOverWindow(dialog, parent);
}

} // namespace VNGui
