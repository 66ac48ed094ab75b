/*
 * Decides whether an edit may go on, asking the data manager afresh at every call, so a mode
 * change takes effect at the next attempt.
 */
#include "VNEngModeGate.h"

#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"

#include <QString>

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
    // The short circuit keeps the warning away for levels up to 2; level 3 asks the mode.
    return accessLevel <= 2 || passEngModeGate(parent);
}

QString engModeCoverText()
{
    return QStringLiteral("<table align=\"center\" bgcolor=\"#000000\" cellpadding=\"10\"><tr><td>%1</td></tr></table>")
        .arg(ENG_MODE_MSG);
}

} // namespace VNGui
