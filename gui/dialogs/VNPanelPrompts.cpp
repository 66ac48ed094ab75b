/*
 * Answers the model's prompts by passing them to the panel's popups: questions to VNConfirmDialog,
 * picks to VNComboBoxDialog and values to the shared keyboard. It keeps no state of its own.
 */
#include "VNPanelPrompts.h"

#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNKeyboardWidget.h"
#include "VNPopupPolicy.h"

#include <QApplication>
#include <QPointer>

namespace VNGui {

// False without an application object and for one that is not a QApplication, which cannot show
// widgets.
bool VNPanelPrompts::hasPanel() const
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool VNPanelPrompts::answerable() const
{
    return popupsAnswerable();
}

bool VNPanelPrompts::confirm(QWidget* parent, const QString& title, const QString& text)
{
    return VNConfirmDialog::displayConfirmMessage(parent, title, text);
}

bool VNPanelPrompts::askPage(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                             const QString& rejectText, const QPixmap* picture)
{
    return VNConfirmDialog::displayCustomMessage(parent, title, text, acceptText, rejectText, true, picture);
}

void VNPanelPrompts::confirmLater(const QString& title, const QString& text, const QPixmap* picture,
                                  std::function<void(bool)> answered)
{
    VNConfirmDialog::askLater(nullptr, title, text, true, picture, std::move(answered));
}

QString VNPanelPrompts::pick(QWidget* parent, const QString& title, const QStringList& options)
{
    VNComboBoxDialog* picker =
        VNComboBoxDialog::getStringComboBox(parent, title, options, QString(), false, QAbstractItemView::SingleSelection);
    picker->setEnabled(true);
    // The picker may be destroyed while exec() runs its event loop. A lost picker and a cancelled
    // one both give an empty string.
    QPointer<VNComboBoxDialog> guard(picker);
    const int accepted = picker->exec();
    return accepted && guard ? guard->result() : QString();
}

void VNPanelPrompts::enterValue(VNModel::VNValueEntry* entry)
{
    // Does not wait for the value: it reaches the entry later through the invoker interface. Where
    // nobody can answer, setVisible() cancels the entry at once.
    VNKeyboardWidget::getAlphaNumericKeyboard(nullptr, entry, true)->setVisible(true);
}

} // namespace VNGui
