// Sensors: a reading through a 500-point PT100 curve (the table a sensor
// applies on every pass) beside a plain binary search with linear
// interpolation on two arrays, and one acquisition pass of a PT100 sensor on
// a fake card tree (16 sensors must fit in a 1 ms tick).
#include <benchmark/benchmark.h>

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNTemperatureSensor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace VNModel;

namespace {

// IEC 60751 PT100 resistance at t degrees C.
double pt100(double t)
{
    // The quartic term counts only below zero; at t = 100 the factor is 1 + 0.39083 - 0.005775,
    // giving about 138.51 ohms.
    const double a = 3.9083e-3, b = -5.775e-7, c = t < 0 ? -4.183e-12 : 0.0;
    return 100.0 * (1 + a * t + b * t * t + c * (t - 100) * t * t * t);
}

// Parallel arrays, one index per point, both ascending because resistance rises with temperature
// over this range. The binary search in plainLookup depends on that order.
struct Curve {
    std::vector<double> ohms;
    std::vector<double> kelvin;
    Curve()
    {
        for (int i = 0; i < 500; ++i) {
            // Dividing by 499 rather than 500 puts the last point exactly at the end: i = 0 gives
            // -200 and i = 499 gives 850 degrees C.
            const double t = -200.0 + i * (1050.0 / 499);
            ohms.push_back(pt100(t));
            kelvin.push_back(t + 273.15);
        }
    }
};

const Curve& curve()
{
    static const Curve c;
    return c;
}

// Input outside the curve is clamped to the first or last temperature. These early returns also
// guarantee that both i - 1 and i are valid indexes for the interpolation.
double plainLookup(const Curve& c, double x)
{
    auto it = std::lower_bound(c.ohms.begin(), c.ohms.end(), x);
    if (it == c.ohms.begin())
        return c.kelvin.front();
    if (it == c.ohms.end())
        return c.kelvin.back();
    const size_t i = size_t(it - c.ohms.begin());
    const double x0 = c.ohms[i - 1], x1 = c.ohms[i];
    return c.kelvin[i - 1] + (x - x0) * (c.kelvin[i] - c.kelvin[i - 1]) / (x1 - x0);
}

void BM_Pt100Profile(benchmark::State& state)
{
    const Curve& c = curve();
    VNProfile table(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    // Samples go in as temperature first, resistance second, while getValue is asked with a
    // resistance.
    for (size_t i = 0; i < c.ohms.size(); ++i)
        table.insertSample(c.kelvin[i], c.ohms[i]);
    unsigned k = 1;
    double sum = 0;
    for (auto _ : state) {
        // Unsigned wraparound is well defined, so both lookup benchmarks see the same scattered
        // sequence. Inputs run from 20.00 to 389.99 ohms, inside the curve's roughly 18.5 to
        // 390.5, so the clamping paths are not timed.
        k = k * 1664525u + 1013904223u;
        sum += table.getValue(20.0 + (k % 37000) * 0.01);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Pt100Profile);

void BM_Pt100PlainVectors(benchmark::State& state)
{
    const Curve& c = curve();
    unsigned k = 1;
    double sum = 0;
    for (auto _ : state) {
        k = k * 1664525u + 1013904223u;
        sum += plainLookup(c, 20.0 + (k % 37000) * 0.01);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Pt100PlainVectors);

// One acquisition pass of a PT100 sensor reading its card file.
void BM_Pt100Pass(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The relative paths below resolve against the temporary directory, so this comes before they
    // are used.
    QDir::setCurrent(dir.path());
    VNSignalFactory::getInstance();
    VNFakeCardTree tree;
    const float f = 138.5f;
    quint32 bits;
    // The card file carries the float's bit pattern as a decimal integer: 138.5f becomes
    // 1124761600, not 138.
    std::memcpy(&bits, &f, sizeof bits);
    tree.addDaughterCard(3, VNFakeCardTree::Temperature,
                         {{QStringLiteral("temp_param"), QString::number(bits) + QStringLiteral("\t1.000000\n")}});
    {
        // The inner scope closes the table file, flushing it to disk before the calibration list
        // is loaded.
        QDir().mkpath(QStringLiteral("calibration_tables/PTC/Generic"));
        QFile out(QStringLiteral("calibration_tables/PTC/Generic/PT100.dat"));
        out.open(QIODevice::WriteOnly);
        const Curve& c = curve();
        for (size_t i = 0; i < c.ohms.size(); ++i)
            out.write(QByteArray::number(c.kelvin[i], 'f', 3) + '\t' + QByteArray::number(c.ohms[i], 'f', 5) + '\n');
    }
    QFile cfg(QStringLiteral("DB3_T1.cfg"));
    cfg.open(QIODevice::WriteOnly);
    cfg.write("sensor_type=PTC\ncalibration=PT100.dat\n");
    cfg.close();
    auto hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(3)), QStringLiteral("board_type"),
                                           QStringLiteral("board_text"));
    auto unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    VNPIDSensor::loadCalibrationFileList(unit.get());
    std::unique_ptr<VNTemperatureSensor> sensor(
        new VNTemperatureSensor(unit.get(), QStringLiteral("DB3"), hal.get(), 1, QStringLiteral("DB3_T1.cfg")));
    for (auto _ : state)
        sensor->executeAcquisition();
    // The sensor was built on raw pointers to the unit and the hal, so it goes first. The
    // directory is restored before dir is destroyed on return.
    sensor.reset();
    unit.reset();
    QDir::setCurrent(previous);
}
BENCHMARK(BM_Pt100Pass)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
