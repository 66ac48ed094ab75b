// What the screen self-tests share: the screen manager they are built on,
// the runner they report to, the option lists of a device's value and the
// texts their checks and warnings are made of.
//
// The test objects are screens (each derives from the screen it tests) and
// live in the GUI thread, where the runner calls their test cases: the
// screens' change handlers therefore run at once, in order, as for a tap.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QComboBox;

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
class VNControlLoopCfg;
} // namespace VNModel

namespace VNGui {
class ScreenSelector;
}

namespace VNScreenSelfTest {

// The screen manager of the local unit: the selector of every test screen.
VNGui::ScreenSelector* selector();

// Whether the unit runs without its panel (headless for remote use): the
// screen self-tests then test nothing.
bool headless();
// The one warning of a class on a headless unit, "No screens on a headless
// unit"; true when the unit is headless.
bool warnHeadless();

void verify(bool passed, const QString& message);
void warn(const QString& text);

// The valid sample inputs of the device's attribute (or signal) name.
QStringList options(VNModel::VNAbstractDevice* device, const QString& name);
// label + attribute + "-> NO OPTIONS"
QString noOptions(const QString& label, const QString& attribute);

// The devices of the unit whose type letter is one of letters, in the
// registry's order (none without a unit).
QList<QPointer<VNModel::VNAbstractDevice>> devices(VNModel::VNAbstractUnit* unit, const QString& letters);

// The control loop of a PID sensor; null, after the warning
// "<UID>: no control loop", for another device or a sensor without loop.
VNModel::VNControlLoopCfg* loopOf(VNModel::VNAbstractDevice* sensor);

// Selects text in a pick list afresh: the list is first left without a
// selection (its handlers not told), so that the selection runs them even
// when the list showed text already.
void pickAfresh(QComboBox* list, const QString& text);

} // namespace VNScreenSelfTest
