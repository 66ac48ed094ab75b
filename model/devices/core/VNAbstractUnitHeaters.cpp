// The unit's heater-wide operations.
#include "VNAbstractUnit.h"

#include "VNHeaterController.h"

#include <QElapsedTimer>
#include <QThread>

namespace VNModel {

bool VNAbstractUnit::calibrateAllHeaters(int timeoutMs)
{
    QList<QPointer<VNHeaterController>> heaters;
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        auto* heater = qobject_cast<VNHeaterController*>(device.data());
        if (heater && heater->getHal()) {
            heater->startCalibration();
            heaters << heater;
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool running = false;
        for (const QPointer<VNHeaterController>& heater : std::as_const(heaters))
            running = running || (heater && heater->calibrationActive());
        if (!running)
            return true;
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(100);
    }
}

} // namespace VNModel
