// Hardware simulation ("-sim"): the stage that a temperature sensor
// measures, warmed by the heater that the sensor's control loop drives, so
// that a loop closed in simulation holds its set point.
//
// The stage is a first-order thermal model stepped once per acquisition
// pass in model time (the unit's tick, no clock read):
//
//   dT/dt = (T0 + K * P - T) / tau,   K = FullPowerRiseK / Pmax
//
// T0 is where the stage sat when it started (the sensor's first reading),
// P the heater's power and Pmax its full power: whatever the heater, full
// power holds the stage FullPowerRiseK above its surroundings. Each step is
// the exact solution over the step at constant power.
#pragma once

namespace VNModel {

class VNSimulatedStage
{
public:
    static constexpr double TimeConstantS = 10.0;
    static constexpr double FullPowerRiseK = 80.0;

    // Advances the stage by dt seconds with power watts of a heater whose
    // full power is maxPower watts and returns its temperature. The first
    // step starts the stage at surroundings kelvin. A power or a full power
    // that is not a positive finite number counts as no heating; a step
    // that is not a positive finite time leaves the stage where it is.
    double step(double surroundings, double power, double maxPower, double dt);

    bool started() const { return m_started; }
    double temperature() const { return m_temperature; }
    double surroundings() const { return m_surroundings; }

private:
    bool m_started = false;
    double m_surroundings = 0.0;
    double m_temperature = 0.0;
};

} // namespace VNModel
