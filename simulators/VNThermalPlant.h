// A first-order thermal plant behind a fake heater card and a fake PT100
// temperature card, stepped in model time (no sleeping):
//
//   dT/dt = (T_bath + K * P - T) / tau,   P = V^2 / R
//
// V is the voltage demanded on the heater card ("htr_voltage_conf", float
// bits as the driver holds them). Each step writes the heater card's
// read-backs ("htr_voltage", "htr_current") and the temperature card's
// reading ("temp_param": the PT100 resistance of T in ohm, Callendar-Van
// Dusen, as float bits), so the instrument's sensor sees the plant through
// its calibration curve.
#pragma once

#include <QString>

class VNThermalPlant
{
public:
    struct Parameters {
        double bath = 77.0;        // kelvin
        double gain = 10.0;        // kelvin per watt
        double tau = 30.0;         // seconds
        double resistance = 80.0;  // heater ohm
    };

    VNThermalPlant(const QString& heaterDir, const QString& sensorDir, const Parameters& parameters);

    // Advances the plant by dt seconds with the heater's present demand and
    // writes the card files. The exact solution over dt at constant power.
    void step(double dt);
    // Writes the card files for the present state without advancing.
    void publish();

    double temperature() const { return m_temperature; }
    void setTemperature(double kelvin) { m_temperature = kelvin; }
    double power() const { return m_power; }
    double demandedVoltage() const;
    Parameters& parameters() { return m_parameters; }
    // Whether the sensor card's reading is written (a lost reading test
    // stops it and removes or spoils the file itself).
    void setSensorWrites(bool on) { m_sensorWrites = on; }

    // PT100 resistance (ohm) at T kelvin, IEC 60751 coefficients.
    static double pt100(double kelvin);

private:
    QString m_heaterDir;
    QString m_sensorDir;
    Parameters m_parameters;
    double m_temperature;
    double m_power = 0.0;
    bool m_sensorWrites = true;
};
