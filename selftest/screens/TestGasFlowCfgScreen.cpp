/*
 * Sweeps the gas-flow screen from inside, as a subclass of it, with one sensor's control loop as
 * the fixed partner. Each pass writes one flow controller into the loop's flow_uid, refills the
 * lists, picks the sensor and then asks the loop for the controller it now holds. That
 * controller's options drive the lists, spin boxes and scaling field, and what the widgets show is
 * read back and verified. The pass ends by setting flow_uid to G_NONE, so the next one starts from
 * an unpaired loop.
 */
#include "TestGasFlowCfgScreen.h"

#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNLineEditWidget.h"
#include "VNScreenSelfTest.h"
#include "VNSensor.h"
#include "VNTestMaster.h"

#include <cmath>

// Only the meta-object is stored during static initialisation; no screen is built at that point.
// Place 3 puts this class after those registered at 1 and 2.
VN_REGISTER_SELF_TEST(TestGasFlowCfgScreen, 3)

using namespace VNScreenSelfTest;

namespace {

// Builds the message of a check: attribute "tht", option "A" and shown text "B" give "tht=A -> B".
QString checkText(const QString& attribute, const QString& option, const QString& shown)
{
    return attribute + QLatin1Char('=') + option + QStringLiteral(" -> ") + shown;
}

} // namespace

TestGasFlowCfgScreen::TestGasFlowCfgScreen(QObject* object) : VNGasFlowCfgScreen(selector())
{
    Q_UNUSED(object);
}

void TestGasFlowCfgScreen::initTestCase()
{
    warnHeadless();
}

void TestGasFlowCfgScreen::testAll()
{
    if (headless())
        return;
    const QList<QPointer<VNModel::VNAbstractDevice>> sensors = devices(unit(), QStringLiteral("TP"));
    const QList<QPointer<VNModel::VNAbstractDevice>> flows = devices(unit(), QStringLiteral("G"));
    if (sensors.isEmpty() || !sensors.first())
        return;
    QPointer<VNModel::VNAbstractDevice> sensor = sensors.first();
    QPointer<VNModel::VNControlLoopCfg> loop = loopOf(sensor.data());
    if (!loop) {
        VN_DEBUG(DBG_AUTOMATION, "controlLoop==NULL");
        return;
    }
    sensor->initializeDefaultProperties();
    // The lists as the screen fills them when it is shown.
    updateComboBoxes(G_NONE);

    const QString flowUid = QStringLiteral("flow_uid");
    for (const QPointer<VNModel::VNAbstractDevice>& flow : flows) {
        if (!flow || !sensor || !loop)
            continue;
        loop->setAttribute(flowUid, flow->getNickname(false), false);

        const QString nickname = sensor->getNickname(false);
        updateComboBoxes(G_NONE);
        pickAfresh(sensorList(), nickname);
        verify(sensorList()->currentText() == nickname,
               checkText(QStringLiteral("nickname"), nickname, sensorList()->currentText()));

        // Read only after flow_uid has been written, because the options swept below must belong
        // to the controller the loop holds in this pass. The cast yields null for a missing object
        // or one of another type.
        QPointer<VNModel::VNGasFlowController> valve =
            loop ? qobject_cast<VNModel::VNGasFlowController*>(loop->getGasFlowCL()) : nullptr;
        if (!valve) {
            warn(QStringLiteral("Gas flow controller is NULL"));
        } else {
            // Captures by reference, so it works on this pass's valve and must not outlive the
            // pass. The option list is fetched once, before the first selection changes anything.
            auto pick = [&](VNGui::VNComboBox* list, const QString& attribute) {
                for (const QString& option : options(valve.data(), attribute)) {
                    list->setCurrentValue(option);
                    verify(list->currentText() == option, checkText(attribute, option, list->currentText()));
                }
            };
            // With sameNumberSilent, an option whose number agrees with the box to within VNLSB is
            // accepted without any report line, not even a passed one. Option "0.50" against a box
            // value of 0.5 differs by 0 and is skipped, although the texts may differ. An option
            // that is not a number, or is further off, still goes to the text comparison.
            auto spin = [&](VNGui::VNSpinBoxWidget* box, const QString& attribute, bool sameNumberSilent) {
                for (const QString& option : options(valve.data(), attribute)) {
                    box->setCurrentValue(option);
                    if (sameNumberSilent) {
                        bool number = false;
                        const double x = option.toDouble(&number);
                        if (number && std::fabs(x - box->value()) < VNLSB)
                            continue;
                    }
                    verify(box->text() == option, checkText(attribute, option, box->text()));
                }
            };
            pick(httList(), QStringLiteral("tht"));
            spin(minFlowBox(), QStringLiteral("min_value"), true);
            spin(tvesBox(), QStringLiteral("voltage_error_sensitivity"), false);
            spin(tesBox(), QStringLiteral("error_sensitivity"), false);
            pick(gearingList(), QStringLiteral("valve_gearing"));
            for (const QString& option : options(valve.data(), QStringLiteral("scaling"))) {
                gfsfField()->setCurrentValue(option);
                verify(gfsfField()->text() == option,
                       checkText(QStringLiteral("scaling"), option, gfsfField()->text()));
            }
        }
        // Stands outside the else branch, so the loop is released even when no controller was
        // found. The loop is checked again because it may have been destroyed during the sweep.
        if (loop)
            loop->setAttribute(flowUid, G_NONE, false);
    }
}
