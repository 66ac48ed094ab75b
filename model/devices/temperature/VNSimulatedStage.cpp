/*
 * Moves a simulated stage towards the temperature its heater power would hold, keeping its
 * starting point and present temperature between steps.
 */
#include "VNSimulatedStage.h"

#include <cmath>

namespace VNModel {

double VNSimulatedStage::step(double surroundings, double power, double maxPower, double dt)
{
    if (!m_started) {
        if (!std::isfinite(surroundings))
            return m_temperature;
        m_started = true;
        m_surroundings = surroundings;
        m_temperature = surroundings;
    }
    if (!(dt > 0) || !std::isfinite(dt))
        return m_temperature;
    double heating = 0.0;
    if (power > 0 && std::isfinite(power) && maxPower > 0 && std::isfinite(maxPower))
        heating = FullPowerRiseK * power / maxPower;
    const double target = m_surroundings + heating;
    // Half power gives 40 K of heating; 10 s from a 300 K start then reaches about 325.3 K.
    m_temperature = target + (m_temperature - target) * std::exp(-dt / TimeConstantS);
    return m_temperature;
}

} // namespace VNModel
