/*
 * Runs the control-loop screen as its own test object: the class inherits the screen, so testAll
 * can reach the sensor list and the entry fields directly. The device side is prepared first by
 * writing flow_uid on the loop; then the lists are refilled, the sensor is picked and the loop's
 * heater controller supplies the options to type. Each typed option is read back from its field
 * and reported through verify. Devices are held in QPointer, which turns null when its object is
 * destroyed, so the loop tests them again on each pass.
 */
#include "TestControlLoopCfgScreen.h"

#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNHeaterController.h"
#include "VNLineEditWidget.h"
#include "VNScreenSelfTest.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestControlLoopCfgScreen, 4)

using namespace VNScreenSelfTest;

// The parameter matches the one QObject argument the runner's create passes to a test class. It
// does not become the parent; the base screen is given selector() instead.
TestControlLoopCfgScreen::TestControlLoopCfgScreen(QObject* object) : VNControlLoopCfgScreen(selector())
{
    Q_UNUSED(object);
}

void TestControlLoopCfgScreen::initTestCase()
{
    warnHeadless();
}

void TestControlLoopCfgScreen::testAll()
{
    if (headless())
        return;
    const QList<QPointer<VNModel::VNAbstractDevice>> sensors = devices(unit(), QStringLiteral("TP"));
    const QList<QPointer<VNModel::VNAbstractDevice>> heaters = devices(unit(), QStringLiteral("H"));
    if (sensors.isEmpty() || !sensors.first())
        return;
    QPointer<VNModel::VNAbstractDevice> sensor = sensors.first();
    QPointer<VNModel::VNControlLoopCfg> loop = loopOf(sensor.data());
    if (!loop)
        return;
    sensor->initializeDefaultProperties();

    // Pairs each field with the attribute whose options are typed into it. The same key also
    // appears in the report text, so covering another field takes just one more row.
    const QList<QPair<VNGui::VNLineEditWidget*, QString>> fields = {
        {pField(), QStringLiteral("p")},
        {iField(), QStringLiteral("i")},
        {dField(), QStringLiteral("d")},
        {heatField(), QStringLiteral("heat_percent")},
        {flowField(), QStringLiteral("flow_percent")},
        {setPointField(), QStringLiteral("SetPoint")}};
    for (int i = 0; i < heaters.size(); ++i) {
        const QPointer<VNModel::VNAbstractDevice>& heater = heaters.at(i);
        if (!heater || !sensor || !loop)
            continue;
        loop->setAttribute(QStringLiteral("flow_uid"), heater->getNickname(false), false);

        // The list as the screen fills it when it is shown, then the sensor
        // picked.
        const QString nickname = sensor->getNickname(false);
        updateComboBoxes(G_NONE);
        pickAfresh(sensorList(), nickname);
        verify(sensorList()->currentText() == nickname,
               QStringLiteral("m_sensorCombo =") + nickname + QStringLiteral(" -> ") + sensorList()->currentText());

        // The options come from the controller getHeater returns, not from the heater just written
        // to flow_uid. The cast also gives null for an object of another type, and then this pass
        // ends with a warning and no field is touched.
        QPointer<VNModel::VNHeaterController> controller =
            loop ? qobject_cast<VNModel::VNHeaterController*>(loop->getHeater()) : nullptr;
        if (!controller) {
            warn(QStringLiteral("NULL Heater Controller"));
            continue;
        }
        // Past the end of the sensor list the texts carry the tested
        // sensor's UID.
        const QPointer<VNModel::VNAbstractDevice> named = i < sensors.size() ? sensors.at(i) : sensor;
        const QString prefix = named ? named->getUID(true) : sensor->getUID(true);
        for (const auto& [field, attribute] : fields) {
            for (const QString& option : options(controller.data(), attribute)) {
                field->setCurrentValue(option);
                // Texts are compared, not numbers: an option "5" shown as "5.0" counts as a
                // failure.
                verify(field->text() == option,
                       prefix + QLatin1Char('.') + attribute + QLatin1Char('=') + option + QStringLiteral(" -> ") +
                           field->text());
            }
        }
    }
}
