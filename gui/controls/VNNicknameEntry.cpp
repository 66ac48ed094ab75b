/*
 * Passes a typed nickname to the device through early exits, so setNickname() runs only for a
 * non-empty text that differs from the name in force, and at most once a call.
 */
#include "VNNicknameEntry.h"

#include "VNAbstractDevice.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"

#include <QSignalBlocker>

namespace VNGui {

bool storeTypedNickname(QWidget* screen, VNLineEdit* field, VNModel::VNAbstractDevice* device, const QString& text)
{
    if (!device || !field)
        return false;
    if (field->startsWithNumber() || field->isInvalidCharacterPresent())
        return false;
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        field->setFocus(Qt::OtherFocusReason);
        VNKeyboardWidget::getAlphaNumericKeyboard(screen, field, false)->setVisible(true);
        return false;
    }
    // Leaving the field unchanged ends here: nothing is written and no refusal can be shown.
    if (name == device->getNickname(false))
        return false;
    if (device->setNickname(name))
        return true;
    VNErrorDialog::displayErrorMessage(
        screen, QStringLiteral("Invalid Value Entered"),
        QStringLiteral("%1 refused \"%2\": a name starts with a letter and is not taken by another device.")
            .arg(device->getUID(true), name));
    // Without the blocker, setText() would announce the restored name as another change.
    const QSignalBlocker quiet(field);
    field->setText(device->getNickname(false));
    return false;
}

} // namespace VNGui
