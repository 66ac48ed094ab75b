// Control loop: one executeControlLoop pass of a PT100 loop driving its
// heater in Auto (signals live, the heater's demand written to a fake card
// in every pass) beside the same PID arithmetic in a plain function. Goal:
// a pass under 20 us.
//
// The card's files stand for sysfs files, which live in memory: run with
// TMPDIR on a tmpfs (TMPDIR=/dev/shm build/bin/bench_control_loop). On a
// disk file system the pass measures the disk's journal instead (every
// demand write truncates and rewrites a file).
#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNHeaterController.h"
#include "VNSignalFactory.h"
#include "VNTemperatureSensor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

struct LoopRig {
    QTemporaryDir work;
    QString previous = QDir::currentPath();
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> sensorHal;
    std::unique_ptr<VNFileHal> heaterHal;
    std::unique_ptr<VNAbstractUnit> unit;
    std::unique_ptr<VNTemperatureSensor> sensor;
    std::unique_ptr<VNHeaterController> heater;

    LoopRig()
    {
        VNSignalFactory::getInstance();
        QDir::setCurrent(work.path());
        write(QStringLiteral("calvane.cfg"), "dir.log=logs\nspi.acq.ms=250\n");
        tree.addDaughterCard(3, VNFakeCardTree::Temperature,
                             {{QStringLiteral("temp_param"), VNFakeCardTree::floatBitsText(157.33f)},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        tree.addDaughterCard(2, VNFakeCardTree::Heater,
                             {{QStringLiteral("htr_voltage_conf"), QStringLiteral("0")},
                              {QStringLiteral("status"), QStringLiteral("0")}});
        sensorHal = std::make_unique<VNFileHal>(QDir(tree.slotPath(3)), QStringLiteral("board_type"),
                                                QStringLiteral("board_text"));
        heaterHal = std::make_unique<VNFileHal>(QDir(tree.slotPath(2)), QStringLiteral("board_type"),
                                                QStringLiteral("board_text"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        write(QStringLiteral("DB3_T1.cfg"), "sensor_type=PTC\nexcitation_mag=1\n");
        write(QStringLiteral("DB2_H1.cfg"), "voltage_limit=40\nresistance=80\n");
        sensor.reset(static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB3"), sensorHal.get(), 1, QStringLiteral("T"),
            QDir(work.path()).filePath("DB3_T1.cfg"), false)));
        heater.reset(static_cast<VNHeaterController*>(VNAbstractDevice::getInstance(
            unit.get(), QStringLiteral("DB2"), heaterHal.get(), 1, QStringLiteral("H"),
            QDir(work.path()).filePath("DB2_H1.cfg"), false)));
        VNControlLoopCfg* loop = sensor->getControlLoop();
        loop->setHeater(heater.get());
        VNAttributes* a = loop->getAttributes();
        for (int i = 0; i < 5; ++i)
            sensor->executeAcquisition();
        // Inside the band and without the integrator: the output stays
        // where it is (about half), not at a limit, pass after pass.
        a->insert(CL_P, QStringLiteral("5"));
        a->insert(CL_I, QStringLiteral("0"));
        a->insert(CL_D, QStringLiteral("1"));
        a->insertValue(CL_SET_POINT, sensor->getUnfilteredSignal()->getValue() + 1.0);
        a->insert(CL_HEATER_MODE, QStringLiteral("Auto"));
    }
    ~LoopRig()
    {
        sensor.reset();
        heater.reset();
        unit.reset();
        QDir::setCurrent(previous);
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(QDir(work.path()).filePath(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
};

void BM_LoopPass(benchmark::State& state)
{
    LoopRig rig;
    VNControlLoopCfg* loop = rig.sensor->getControlLoop();
    VNAbstractSignal* pv = rig.sensor->getUnfilteredSignal();
    for (auto _ : state)
        loop->executeControlLoop(pv);
    state.counters["heat"] = rig.heater->getOutputPercentage();
}
BENCHMARK(BM_LoopPass);

// The same PID arithmetic and output mapping in a plain function.
void BM_PlainPid(benchmark::State& state)
{
    VNControlLoopCfg::PidState pid;
    pid.previous = 149.9f;
    float pv = 149.9f;
    double heat = 0;
    for (auto _ : state) {
        const float u = VNControlLoopCfg::pidStep(pid, 150.0f, pv, 5.0f, 0.3f, 1.0f, 250.0);
        heat = 25.0 * (1.0 + double(u)) * (1.0 + double(u));
        benchmark::DoNotOptimize(heat);
        pv += 1e-6f;
    }
}
BENCHMARK(BM_PlainPid);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
