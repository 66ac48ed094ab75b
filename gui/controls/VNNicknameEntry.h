// A device nickname typed into a touch line edit, as every screen with a
// nickname field takes it.
#pragma once

#include <QString>

class QWidget;

namespace VNModel {
class VNAbstractDevice;
} // namespace VNModel

namespace VNGui {

class VNLineEdit;

// The field's own checks (leading digits, operator characters) report and
// correct its text, and the correction comes back as a change of its own;
// an empty text opens the keyboard again and stores nothing; a name the
// device refuses is reported with the reason and the field shows the name in
// force. True when a new name was stored.
bool storeTypedNickname(QWidget* screen, VNLineEdit* field, VNModel::VNAbstractDevice* device, const QString& text);

} // namespace VNGui
