/*
 * Turns the heater voltage demand into a plant temperature and reports both through text files in
 * two directories. step() reads the demand, moves the temperature and ends in publish(), which
 * writes the read-backs. Temperature starts at the bath value, and power stays 0 until the first
 * step().
 */
#include "VNThermalPlant.h"

#include "VNUTFCodec.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstring>

namespace {

QString readText(const QString& dir, const QString& name)
{
    QFile f(QDir(dir).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return VNUTFCodec::fromBytes(f.readAll()).trimmed();
}

void writeText(const QString& dir, const QString& name, const QString& text)
{
    QFile f(QDir(dir).filePath(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(VNUTFCodec::toBytes(text));
}

// The float's bit pattern as a decimal integer, not its value: 1.0 becomes "1065353216".
QString floatBits(double value)
{
    const float f = float(value);
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return QString::number(bits);
}

} // namespace

VNThermalPlant::VNThermalPlant(const QString& heaterDir, const QString& sensorDir, const Parameters& parameters)
    : m_heaterDir(heaterDir), m_sensorDir(sensorDir), m_parameters(parameters), m_temperature(parameters.bath)
{
}

double VNThermalPlant::pt100(double kelvin)
{
    constexpr double R0 = 100.0;
    constexpr double A = 3.9083e-3;
    constexpr double B = -5.775e-7;
    constexpr double C = -4.183e-12;
    const double t = kelvin - 273.15;
    double r = R0 * (1.0 + A * t + B * t * t);
    // The cubic term applies only below 0 °C; at 273.15 K the result is exactly 100 ohm.
    if (t < 0)
        r += R0 * C * (t - 100.0) * t * t * t;
    return r;
}

double VNThermalPlant::demandedVoltage() const
{
    bool ok = false;
    const quint32 bits = readText(m_heaterDir, QStringLiteral("htr_voltage_conf")).toUInt(&ok);
    // A missing, empty or non-numeric file counts as heater off.
    if (!ok)
        return 0.0;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return std::isfinite(v) && v > 0 ? double(v) : 0.0;
}

void VNThermalPlant::step(double dt)
{
    const double v = demandedVoltage();
    m_power = v * v / m_parameters.resistance;
    // With the default parameters, 20 V gives 5 W and a target of 127 K.
    const double target = m_parameters.bath + m_parameters.gain * m_power;
    // Exponential decay towards the target cannot overshoot, however large dt is.
    m_temperature = target + (m_temperature - target) * std::exp(-dt / m_parameters.tau);
    publish();
}

void VNThermalPlant::publish()
{
    // Reads the demand afresh, leaving m_power as the last step() set it.
    const double v = demandedVoltage();
    writeText(m_heaterDir, QStringLiteral("htr_voltage"), floatBits(v));
    writeText(m_heaterDir, QStringLiteral("htr_current"), floatBits(v / m_parameters.resistance));
    if (m_sensorWrites)
        writeText(m_sensorDir, QStringLiteral("temp_param"), floatBits(pt100(m_temperature)) + QStringLiteral("\t0\n"));
}
