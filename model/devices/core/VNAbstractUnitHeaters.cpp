// The unit's heater-wide operations.
#include "VNAbstractUnit.h"

#include "VNDebug.h"
#include "VNHeaterController.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace VNModel {

namespace {

std::atomic<int> calibrationWaitMs{1000};

// One wait of the calibration: pending events first, so the screen stays
// alive while the calling (main) thread waits.
void calibrationWait()
{
    QCoreApplication::processEvents();
    QThread::msleep(static_cast<unsigned long>(calibrationWaitMs.load()));
}

} // namespace

void VNAbstractUnit::setCalibrationWaitMs(int ms)
{
    calibrationWaitMs = ms > 0 ? ms : 1000;
}

QString VNAbstractUnit::calibrateAllHeaters()
{
    QList<QPointer<VNHeaterController>> heaters;
    for (const QString& uid : std::as_const(m_heaterUIDs)) {
        auto* heater = qobject_cast<VNHeaterController*>(VNAbstractDevice::getDevice(this, uid));
        if (heater && heater->getHal() && !heaters.contains(heater)) {
            heater->startCalibration();
            heaters << heater;
        }
    }
    // A card that never shows its calibration running has not calibrated:
    // each heater seen running is remembered.
    QList<VNHeaterController*> started;
    auto calibrating = [&heaters, &started](bool all) {
        bool result = all;
        for (const QPointer<VNHeaterController>& heater : std::as_const(heaters)) {
            const bool active = heater && heater->calibrationActive();
            if (active && !started.contains(heater.data()))
                started << heater.data();
            if (all != active)
                result = !all;
        }
        return result;
    };

    // The cards take a moment to start; after a minute the wait goes on
    // regardless.
    for (int n = 1; n <= 60 && !calibrating(true); ++n) {
        calibrationWait();
        VN_DEBUG(DBG_GENERIC, "Precalibrating (%d s)", 5 * n);
    }
    int waits = 0;
    while (calibrating(false)) {
        if (waits == 600)
            return QStringLiteral("Calibration timed out");
        calibrationWait();
        ++waits;
        VN_DEBUG(DBG_GENERIC, "Calibrating (%d s)", 10 * waits);
    }
    VN_DEBUG(DBG_GENERIC, "Calibration ended after %d seconds", 10 * waits + 10);

    // A card that failed its calibration says so in its status word.
    // Every heater that went wrong is named, in the order of the list.
    QStringList failures;
    for (const QPointer<VNHeaterController>& heater : std::as_const(heaters)) {
        if (!heater)
            continue;
        if (!started.contains(heater.data()))
            failures << VNHeaterController::calibrationNotStartedText(heater->getNickname(false));
        else if (heater->getStatus() & CalibrationFailedBit)
            failures << QStringLiteral("Failed to calibrate heater (") + heater->getNickname(false) + QLatin1Char(')');
    }
    const QString result = failures.join(QStringLiteral("; "));
    if (!result.isEmpty())
        VN_WARNING("Heater calibration: %s", VN_CSTR(result));
    return result;
}

} // namespace VNModel
