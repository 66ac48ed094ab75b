#include "VNEngModeGate.h"

#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"

namespace VNGui {

bool engineeringModeOn()
{
    return VNModel::VNDataManager::getInstance()->getAttribute(VNModel::GUI_CFG_ENG_MODE) == G_ON;
}

bool passEngModeGate(QWidget* parent)
{
    if (engineeringModeOn())
        return true;
    VNErrorDialog::displayWarningMessage(parent, QStringLiteral("WARNING!"), ENG_MODE_REQUIRED);
    return false;
}

bool passEngModeGate(QWidget* parent, int accessLevel)
{
    return accessLevel <= 2 || passEngModeGate(parent);
}

} // namespace VNGui
