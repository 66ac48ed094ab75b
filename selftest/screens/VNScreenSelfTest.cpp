/*
 * Thin helpers that pass the screen tests' checks and warnings to the one test runner and fetch
 * devices, options and control loops for them. The lookups accept a null device or unit and return
 * an empty or null result.
 */
#include "VNScreenSelfTest.h"

#include "VNAbstractDevice.h"
#include "VNComboBox.h"
#include "VNControlLoopCfg.h"
#include "VNPopupPolicy.h"
#include "VNScreenManager.h"
#include "VNSensor.h"
#include "VNTestMaster.h"

#include <QSignalBlocker>

namespace VNScreenSelfTest {

VNGui::ScreenSelector* selector()
{
    return VNGui::VNScreenManager::getInstance(nullptr, nullptr);
}

bool headless()
{
    return VNGui::isPanelHeadless();
}

bool warnHeadless()
{
    if (!headless())
        return false;
    warn(QStringLiteral("No screens on a headless unit"));
    return true;
}

void verify(bool passed, const QString& message)
{
    VNTestMaster::getInstance()->verifyTest(passed, message);
}

void warn(const QString& text)
{
    VNTestMaster::getInstance()->reportWarning(text);
}

QStringList options(VNModel::VNAbstractDevice* device, const QString& name)
{
    return device ? device->getAttributeOptionsList(name, true, nullptr) : QStringList();
}

QString noOptions(const QString& label, const QString& attribute)
{
    return label + attribute + QStringLiteral("-> NO OPTIONS");
}

QList<QPointer<VNModel::VNAbstractDevice>> devices(VNModel::VNAbstractUnit* unit, const QString& letters)
{
    if (!unit)
        return {};
    return VNModel::VNAbstractDevice::getDeviceList(unit, &letters);
}

VNModel::VNControlLoopCfg* loopOf(VNModel::VNAbstractDevice* sensor)
{
    auto* pid = qobject_cast<VNModel::VNPIDSensor*>(sensor);
    VNModel::VNControlLoopCfg* loop = pid ? pid->getControlLoop() : nullptr;
    // A null sensor gets no warning, since there is no UID to name; the caller just receives null.
    if (!loop && sensor)
        warn(sensor->getUID(true) + QStringLiteral(": no control loop"));
    return loop;
}

void pickAfresh(QComboBox* list, const QString& text)
{
    {
        // The block ends the blocker's life before the new text is set. Were signals still blocked
        // then, the selection would not reach the list's handlers.
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(-1);
    }
    if (auto* pick = qobject_cast<VNGui::VNComboBox*>(list))
        pick->setCurrentValue(text);
}

} // namespace VNScreenSelfTest
