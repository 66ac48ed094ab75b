/*
 * Runs two modal prompts, each kept as one reused instance: a browser for the entries of a folder
 * and a prompt for a name. The four browser calls differ in mode and filter and share run(), which
 * fills the list, blocks in exec() and returns 1 for an accepted choice, else 0. The choice stays
 * in the name field, so getFileName() and getFilePath() must be read before the next question
 * clears it. Paths handed out or deleted pass through pathInside(). The name prompt returns a
 * reference to a static string that its next use clears.
 */
#include "VNFileDialog.h"

#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNPopupPolicy.h"
#include "VNTransparentLabelWidget.h"
#include "VNUTFCodec.h"
#include "VNWidgetPosition.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace VNGui {

const QString DIR_ERROR_MSG_TITLE = QStringLiteral("Directory does not exist");
const QString DIR_ERROR_MSG = QStringLiteral("File directory path does not seem to be valid.");
const QString INVALID_FILENAME_TITLE = QStringLiteral("Invalid filename");
const QString INVALID_FILENAME_MSG = QStringLiteral(
    "Please ensure that a filename is selected or is entered.\nFilename beginning with '@' is not allowed.\n"
    "If a filename begins with '.' or '_',\nthe following character must be an alphanumeric character.");

// Becomes null when the dialog is destroyed, which is why the static getters test it before use.
QPointer<VNFileDialog> VNFileDialog::m_instance;

void Ui_VNFileDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("VNFileDialog"));
    dialog->resize(480, 272);
    dialog->setMinimumSize(480, 272);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("fileFrame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setMinimumSize(480, 266);
    outer->addWidget(frame);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(0);

    labelTitle = new QLabel(frame);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    QFont f12;
    f12.setPointSize(12);
    labelTitle->setFont(f12);
    v->addWidget(labelTitle);

    fileListWidget = new QListWidget(frame);
    fileListWidget->setObjectName(QStringLiteral("fileListWidget"));
    QFont f14;
    f14.setPointSize(14);
    f14.setKerning(true);
    fileListWidget->setFont(f14);
    fileListWidget->setMinimumSize(440, 130);
    // A press on an entry only selects it; names cannot be edited in the list.
    fileListWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileListWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileListWidget->setDragDropMode(QAbstractItemView::NoDragDrop);
    fileListWidget->setFocusPolicy(Qt::NoFocus);
    // The 47 px margins leave room for the 45 px arrow buttons at both ends. In a list 130 px high
    // about 36 px remain for the handle (130 - 2 x 47), which may shrink to 15 px.
    fileListWidget->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 50px; border: 1px solid white; margin: 47px 0 47px 0; background: none; }"
        "QScrollBar::handle:vertical { min-height: 15px; background: white; }"
        "QScrollBar::add-line:vertical { height: 45px; border-radius: 6px; subcontrol-position: bottom; }"
        "QScrollBar::sub-line:vertical { height: 45px; border-radius: 6px; subcontrol-position: top; }"
        "QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical { width: 6px; height: 6px; background: white; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    v->addWidget(fileListWidget, 1);

    // The row gets only its label here; the constructor appends the name field once it exists.
    hFileFieldLayout = new QHBoxLayout;
    hFileFieldLayout->setObjectName(QStringLiteral("hFileFieldLayout"));
    labelFile = new QLabel(QStringLiteral("Filename:"), frame);
    labelFile->setObjectName(QStringLiteral("labelFile"));
    QFont f18;
    f18.setPointSize(18);
    labelFile->setFont(f18);
    labelFile->setMinimumHeight(35);
    hFileFieldLayout->addWidget(labelFile);
    v->addLayout(hFileFieldLayout);

    auto* buttons = new QHBoxLayout;
    btnSaveLoad = new QPushButton(frame);
    btnSaveLoad->setObjectName(QStringLiteral("btnSaveLoad"));
    btnDelete = new QPushButton(QStringLiteral("Delete"), frame);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    // Stays off until onItemClicked() has put an entry into the name field.
    btnDelete->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), frame);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {btnSaveLoad, btnDelete, btnCancel}) {
        b->setMinimumSize(120, 50);
        b->setFont(f18);
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b);
    }
    v->addLayout(buttons);
}

VNFileDialog::VNFileDialog(QWidget* parent) : VNPopupDialog(parent)
{
    ui.setupUi(this);
    move((480 - width()) / 2, (272 - height()) / 2);
    m_nameField = new VNLineEdit(this, LINE_EDIT_TEXT);
    m_nameField->setFixedHeight(35);
    // The typed name as large as its caption allows in the 35 px row.
    QFont nameFont = m_nameField->font();
    nameFont.setPointSize(14);
    m_nameField->setFont(nameFont);
    ui.hFileFieldLayout->addWidget(m_nameField, 1);
    // Both folders start at the current directory; run() replaces the one that belongs to its
    // mode.
    m_saveFolder = QDir::current();
    m_loadFolder = QDir::current();
    m_inputLock = new VNTransparentLabelWidget(this);
    connect(ui.btnSaveLoad, &QPushButton::released, this, &VNFileDialog::onBtnSaveLoadClicked);
    connect(ui.btnCancel, &QPushButton::released, this, &VNFileDialog::onBtnCancelClicked);
    connect(ui.btnDelete, &QPushButton::released, this, &VNFileDialog::onBtnDeleteClicked);
    // Reacts to the press, so the name is taken over before the finger is lifted.
    connect(ui.fileListWidget, &QListWidget::itemPressed, this, &VNFileDialog::onItemClicked);
    connect(m_nameField, &VNLineEdit::lineEditClicked, this, &VNFileDialog::onlineEditClicked);
}

VNFileDialog::~VNFileDialog() = default;

VNFileDialog* VNFileDialog::instance()
{
    return m_instance.data();
}

QString VNFileDialog::describe() const
{
    return ui.labelTitle->text();
}

VNFileDialog* VNFileDialog::getInstance(QWidget* parent, const QString& title)
{
    // When the wait for the dialog's turn fails, the old dialog is let go without being deleted,
    // and a new one is built below.
    if (m_instance && !waitForTurn(m_instance))
        m_instance = nullptr;
    if (!m_instance)
        m_instance = new VNFileDialog(parent);
    VNFileDialog* d = m_instance.data();
    // Updated on every call, unlike the Qt parent, which is fixed at creation; the on-screen
    // keyboard is opened with this one.
    d->m_parent = parent;
    d->ui.labelTitle->setText(title);
    d->ui.fileListWidget->clear();
    // Name, result and Delete button are reset because the instance still carries the state of the
    // previous question.
    d->m_nameField->clear();
    d->m_result = 0;
    d->ui.fileListWidget->setSelectionRectVisible(false);
    d->ui.btnDelete->setEnabled(false);
    return d;
}

void VNFileDialog::setFileEditVisible(bool visible)
{
    ui.labelFile->setVisible(visible);
    m_nameField->setVisible(visible);
}

int VNFileDialog::run(QWidget* parent, const QString& title, const QDir& folder, Mode_t mode, QDir::Filters filters)
{
    VNFileDialog* d = getInstance(parent, title);
    // Both early exits come after getInstance() has cleared the list and the name, so no entry of
    // an earlier question is left to be read.
    if (!folder.exists()) {
        VNErrorDialog::displayErrorMessage(d, DIR_ERROR_MSG_TITLE, DIR_ERROR_MSG);
        return 0;
    }
    if (!popupsAnswerable()) {
        qInfo("%s: nobody can answer, cancelled", VN_CSTR(title));
        return 0;
    }
    d->m_mode = mode;
    const bool save = mode == MODE_SAVE;
    d->ui.btnSaveLoad->setText(save ? QStringLiteral("Save") : QStringLiteral("Load"));
    d->setFileEditVisible(save);
    // In load mode the field is hidden and read-only, yet it still receives the pressed entry, and
    // getFileName() reads it from there.
    d->m_nameField->setReadOnly(!save);
    // modeFolder() chooses by m_mode, so the mode must be set before this line. target refers to
    // the stored folder itself, which getFilePath() and the delete button use later. The filter is
    // set after the assignment, since copying folder replaces the filter too.
    QDir& target = d->modeFolder();
    target = folder;
    target.setFilter(filters);
    for (const QString& name : target.entryList())
        d->ui.fileListWidget->addItem(name);
    d->m_inputLock->activateLabel();
    // exec() runs a nested event loop in which the dialog may be destroyed; the guard is then null
    // and the call counts as cancelled.
    QPointer<VNFileDialog> guard(d);
    d->exec();
    return guard ? guard->m_result : 0;
}

// NoSymLinks keeps links out of the list, but a typed name can still hit one; pathInside() deals
// with that case.
int VNFileDialog::getSaveFileDialog(QWidget* parent, const QString& title, const QDir& folder)
{
    return run(parent, title, folder, MODE_SAVE, QDir::Files | QDir::Writable | QDir::NoSymLinks);
}

// The only one of the four calls that also lists hidden entries.
int VNFileDialog::getLoadFileDialog(QWidget* parent, const QString& title, const QDir& folder)
{
    return run(parent, title, folder, MODE_LOAD, QDir::Files | QDir::Readable | QDir::Hidden | QDir::NoSymLinks);
}

// NoDotAndDotDot leaves out "." and "..", so the folder itself and its parent are not offered.
int VNFileDialog::getSaveDirDialog(QWidget* parent, const QString& title, const QDir& folder)
{
    return run(parent, title, folder, MODE_SAVE, QDir::Dirs | QDir::Writable | QDir::NoSymLinks | QDir::NoDotAndDotDot);
}

int VNFileDialog::getLoadDirDialog(QWidget* parent, const QString& title, const QDir& folder)
{
    return run(parent, title, folder, MODE_LOAD, QDir::Dirs | QDir::Readable | QDir::NoSymLinks | QDir::NoDotAndDotDot);
}

// The text remains after a cancel as well, so a caller has to check the result of the dialog
// first.
QString VNFileDialog::getFileName()
{
    return m_instance ? m_instance->m_nameField->text() : QString();
}

bool VNFileDialog::isValidFileName(const QString& name)
{
    // The test for empty comes first because at(0) needs at least one character.
    if (name.isEmpty() || name.at(0) == QLatin1Char('@'))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    const QChar first = name.at(0);
    if (first.isLetter() || first.isDigit())
        return true;
    // Reached when the name starts with some other character: ".cfg" passes, while ".", ".." and
    // "._a" fail. Refusing ".." here keeps the parent folder out of pathInside().
    return name.size() > 1 && (name.at(1).isLetter() || name.at(1).isDigit());
}

QString VNFileDialog::pathInside(const QDir& folder, const QString& name)
{
    if (!isValidFileName(name))
        return QString();
    // The folder with its links resolved, for the comparison below; it is empty when the folder
    // does not exist, and then nothing is accepted.
    const QString root = folder.canonicalPath();
    if (root.isEmpty())
        return QString();
    const QString path = folder.absolutePath() + QLatin1Char('/') + name;
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well. In a folder /data, a link "a" to /other/a resolves to the parent /other, which differs
    // from /data, and is refused; a link to a file directly in /data passes. A name that does not
    // exist yet skips the check, so a new file can be saved.
    if (info.isSymLink() || info.exists()) {
        // Follow links: what is written or removed must lie in the folder.
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty() || QFileInfo(resolved).absolutePath() != root)
            return QString();
    }
    return path;
}

QString VNFileDialog::getFilePath()
{
    // Before the first run() the mode is MODE_NONE and no folder has been chosen.
    if (!m_instance || m_instance->m_mode == MODE_NONE)
        return QString();
    return pathInside(m_instance->modeFolder(), m_instance->m_nameField->text());
}

bool VNFileDialog::verifyFileName() const
{
    return isValidFileName(m_nameField->text());
}

// In save mode the pressed entry becomes a proposal that can still be edited.
void VNFileDialog::onItemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    m_nameField->setText(item->text());
    ui.btnDelete->setEnabled(true);
}

void VNFileDialog::onlineEditClicked()
{
    // In load mode the name comes from the list only, so no keyboard is opened.
    if (m_mode != MODE_SAVE)
        return;
    m_nameField->setFocus();
    VNKeyboardWidget::getAlphaNumericKeyboard(m_parent.data(), m_nameField, false)->setVisible(true);
}

void VNFileDialog::onBtnSaveLoadClicked()
{
    // An invalid name leaves the dialog open behind a message that does not block, so the user can
    // correct it.
    if (!verifyFileName()) {
        VNErrorDialog::displayInfoMessage(this, INVALID_FILENAME_TITLE, INVALID_FILENAME_MSG);
        return;
    }
    // run() returns m_result and ignores what exec() gives, so each closing handler has to set it.
    m_result = 1;
    accept();
}

void VNFileDialog::onBtnCancelClicked()
{
    m_result = 0;
    reject();
}

void VNFileDialog::onBtnDeleteClicked()
{
    // Copied before the question, because the nested loop of the confirmation may change the field
    // or destroy the dialog. The copy is the name the user was asked about, and the guard tells
    // whether the members may still be used afterwards.
    const QString name = m_nameField->text();
    QPointer<VNFileDialog> guard(this);
    if (verifyFileName()
        && VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Deleting file ") + name,
                                                  QStringLiteral("Do you wish to continue?"))) {
        if (!guard)
            return;
        // The path is worked out after the answer, so the link check sees the folder as it is just
        // before the removal.
        const QString path = pathInside(m_mode == MODE_LOAD ? m_loadFolder : m_saveFolder, name);
        if (path.isEmpty())
            qWarning("[%s:%s] %s is not a file of the folder; nothing removed", __FILE__, __func__, VN_CSTR(name));
        else if (!QFile::remove(path))
            qWarning("[%s:%s] Failed to remove %s", __FILE__, __func__, VN_CSTR(path));
    }
    if (!guard)
        return;
    // The browser closes with 0 whether the entry was removed, the removal failed or the user
    // declined; to the caller each case looks like a cancel.
    m_result = 0;
    reject();
}

void VNFileDialog::closeDialog()
{
    // Takes the route of the Cancel button, so the waiting run() returns 0; a hidden dialog is
    // left alone.
    if (m_instance && m_instance->isVisible())
        m_instance->onBtnCancelClicked();
}

} // namespace VNGui

// ---- Name prompt ----------------------------------------------------------------------------

QPointer<VNNameDialog> VNNameDialog::m_instance;
// getName() returns a reference to this string and the next getInstance() clears it, so a caller
// that needs the text for longer must copy it.
QString VNNameDialog::m_string;

VNNameDialog::VNNameDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VNNameDialog"));
    resize(279, 127);
    auto* v = new QVBoxLayout(this);
    m_label = new QLabel(QStringLiteral("Enter device name:"), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setWordWrap(true);
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    QFont f = m_lineEdit->font();
    f.setPointSize(11);
    m_lineEdit->setFont(f);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    v->addWidget(m_label);
    v->addWidget(m_lineEdit);
    v->addWidget(m_buttons);
    setWindowTitle(QStringLiteral("Name Dialog"));
    // Field and buttons a finger can hit.
    m_lineEdit->setMinimumHeight(36);
    for (QAbstractButton* button : m_buttons->buttons())
        button->setMinimumSize(96, 40);
    // Qt calls slots in the order they were connected: acceptButton() stores the text before
    // accept() closes the dialog. Keep this order.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &VNNameDialog::acceptButton);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // textEdited is sent for the user's typing only, not for setText() or clear().
    connect(m_lineEdit, &QLineEdit::textEdited, this, &VNNameDialog::enableOKButton);
}

VNNameDialog::~VNNameDialog() = default;

VNNameDialog* VNNameDialog::instance()
{
    return m_instance.data();
}

VNNameDialog* VNNameDialog::getInstance(QWidget* parent)
{
    if (!m_instance)
        m_instance = new VNNameDialog(parent);
    m_instance->m_lineEdit->clear();
    m_instance->m_lineEdit->setFocus();
    // Clearing the field does not reach enableOKButton(), so OK is switched off here by hand.
    m_instance->m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    m_string.clear();
    return m_instance.data();
}

void VNNameDialog::setLabelName(const QString& text)
{
    m_label->setText(text);
}

// An empty result means cancelled or not answerable: getInstance() clears the string, only
// acceptButton() fills it, and OK is disabled while the field is empty.
QString& VNNameDialog::getName(QWidget* parent, const QString& labelText, const QString& windowTitle)
{
    VNNameDialog* d = getInstance(parent);
    d->setLabelName(labelText);
    d->setWindowTitle(windowTitle);
    if (!VNGui::popupsAnswerable()) {
        qInfo("%s: nobody can answer, cancelled", VN_CSTR(windowTitle));
        return m_string;
    }
    // exec() must not be entered a second time on a dialog that is already up.
    if (d->isVisible())
        return m_string;
    // Over the window that asks (the dialog is kept for the next question,
    // which another window may ask).
    if (parent)
        VNWidgetPosition::placeOverWindow(d, parent);
    // The return value is not needed, since m_string stays empty unless OK was pressed.
    d->exec();
    return m_string;
}

void VNNameDialog::acceptButton()
{
    m_string = m_lineEdit->text();
}

// Only the length counts: a single space is enough to enable OK.
void VNNameDialog::enableOKButton(const QString& text)
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}
