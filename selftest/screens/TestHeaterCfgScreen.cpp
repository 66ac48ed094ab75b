/*
 * Pairs heaters with sensor loops and leaves the checking to the screen's own summary tiles. The
 * outer loop goes over heaters and the inner one over sensors, so 2 heaters and 3 usable sensors
 * make 6 pairings. Tiles know nothing of the runner, so verify and warn are handed to their class
 * before the loops and taken away after them.
 */
#include "TestHeaterCfgScreen.h"

#include "VNControlLoopCfg.h"
#include "VNConstants.h"
#include "VNLineEditWidget.h"
#include "VNScreenSelfTest.h"
#include "VNSensor.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestHeaterCfgScreen, 2)

using namespace VNScreenSelfTest;

TestHeaterCfgScreen::TestHeaterCfgScreen(QObject* object) : VNHeaterCfgScreen(selector())
{
    Q_UNUSED(object);
}

void TestHeaterCfgScreen::initTestCase()
{
    warnHeadless();
}

void TestHeaterCfgScreen::testAll()
{
    if (headless())
        return;
    const QList<QPointer<VNModel::VNAbstractDevice>> sensors = devices(unit(), QStringLiteral("TP"));
    const QList<QPointer<VNModel::VNAbstractDevice>> heaters = devices(unit(), QStringLiteral("H"));
    if (sensors.isEmpty())
        return;
    const QString heaterUid = QStringLiteral("heater_uid");
    // The tiles report to the runner while this test runs.
    VNGui::VNHeaterSummaryWidget::setTestReporter(&verify, &warn);
    for (const QPointer<VNModel::VNAbstractDevice>& heater : heaters) {
        for (const QPointer<VNModel::VNAbstractDevice>& entry : sensors) {
            // A destroyed heater cannot be paired with the remaining sensors either, hence break;
            // an unsuitable sensor only skips itself.
            if (!heater)
                break;
            auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(entry.data());
            if (!sensor)
                continue;
            QPointer<VNModel::VNControlLoopCfg> loop = loopOf(sensor);
            if (!loop)
                continue;
            sensor->initializeDefaultProperties();
            const QString name = heater->getNickname(false);
            loop->setAttribute(heaterUid, name, false);
            if (auto* paired = qobject_cast<VNModel::VNHeaterController*>(loop ? loop->getHeater() : nullptr)) {
                // A tile's test may act on the controller, so its survival is checked before each
                // further tile is given the pointer.
                QPointer<VNModel::VNHeaterController> guard(paired);
                for (VNGui::VNHeaterSummaryWidget* tile : tiles()) {
                    if (!guard)
                        break;
                    tile->setHeater(guard.data());
                    tile->test(tile->nickNameField()->text());
                }
            } else {
                warn(QStringLiteral("Could not pair heater ") + name + QStringLiteral("NULL controller"));
            }
            // Unpairs before the next sensor's turn, so this test does not leave one heater named
            // in several loops. It also runs after a failed pairing.
            if (loop)
                loop->setAttribute(heaterUid, G_NONE, false);
        }
    }
    // The reporter is static and would outlast this object. An early return added between the two
    // calls would have to clear it as well.
    VNGui::VNHeaterSummaryWidget::setTestReporter(nullptr, nullptr);
}
