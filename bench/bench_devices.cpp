// Devices.
//
// BM_TemplateAcquisition: executeAcquisition of a template device with 10
// file-HAL signals; BM_DirectHalReads: 10 VNFileHal::getValue calls on the
// same files (goal: the device at most 1.5 times that).
// BM_DeviceByNickname: getDevice by nickname among 200 devices (goal < 5 us).
//
// Run with TMPDIR on a tmpfs (TMPDIR=/dev/shm build/bin/bench_devices).
#include <benchmark/benchmark.h>

#include "benchmain.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNSignalFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace VNModel;

namespace {

// Sizes the template text, the card's files and the key list together, so both acquisition
// benchmarks cover the same number of values when it changes.
constexpr int kSignals = 10;

// Makes a temporary directory the current one for its lifetime. The old path is saved by the
// member initializer, before the constructor body switches, and restored before dir is destroyed,
// so the process doesn't stay in a removed directory.
struct Folder {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    Folder()
    {
        // Must come first: calvane.cfg below, and the templates folder in DeviceBench, are
        // relative names.
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("dir.log=logs\nmode=temperature\n");
        cfg.close();
        VNSignalFactory::getInstance();
    }
    ~Folder() { QDir::setCurrent(previous); }
};

// As a base, Folder is constructed before the members and destroyed after them, so the unit and
// the device exist only while the temporary directory is current.
struct DeviceBench : Folder {
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    std::unique_ptr<VNAbstractUnit> unit;
    std::unique_ptr<VNAbstractDevice> device;
    QStringList keys;

    DeviceBench()
    {
        const QByteArray board = tree.boardName(VNFakeCardTree::slotChipSelect(4)).toUtf8();
        QMap<QString, QString> values;
        QByteArray text = "<hal>\n$" + board + "\n</hal>\n<signals>\n";
        // For s = 3 the card gets a file p3 holding 3.25, and the template a line for signal S3
        // that names the board and p3.
        for (int s = 0; s < kSignals; ++s) {
            const QString key = QStringLiteral("p") + QString::number(s);
            keys << key;
            values.insert(key, QString::number(s) + QStringLiteral(".25"));
            text += "__.S" + QByteArray::number(s) + "(Float)<" + board + "{" + key.toUtf8() + "}>:=x\n";
        }
        text += "</signals>\n";
        // The card's files are written before the HAL is opened on the same slot.
        tree.addDaughterCard(4, VNFakeCardTree::Temperature, values);
        hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(4)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        QDir().mkpath(QStringLiteral("templates"));
        QFile t(QStringLiteral("templates/Probe"));
        t.open(QIODevice::WriteOnly);
        t.write(text);
        t.close();
        // The template file has to be on disk by now. No HAL is passed; the board is named only in
        // the template's text.
        device.reset(VNAbstractDevice::getInstance(unit.get(), QStringLiteral("Probe"), nullptr, -1,
                                                   QStringLiteral("X"), QStringLiteral("Probe_cfg"), false));
    }
    // The device goes before the unit it was created with, and before the HAL.
    ~DeviceBench()
    {
        device.reset();
        unit.reset();
        hal.reset();
    }
};

void BM_TemplateAcquisition(benchmark::State& state)
{
    DeviceBench b;
    // With a different number of signals, a pass could not be compared with the direct reads.
    if (!b.device || b.device->getSignalList(false).size() != kSignals) {
        state.SkipWithError("the device is not set up");
        return;
    }
    for (auto _ : state)
        b.device->executeAcquisition();
    const double value = b.device->getSignalByName(QStringLiteral("S3"))->getValue();
    // The card's p3 holds 3.25, so the report shows which value reached the signal.
    state.counters["S3"] = value;
}
BENCHMARK(BM_TemplateAcquisition)->Unit(benchmark::kMicrosecond);

void BM_DirectHalReads(benchmark::State& state)
{
    // The full set-up gives the same card files as the device benchmark; one iteration reads all
    // the keys, matching one acquisition.
    DeviceBench b;
    double sum = 0;
    for (auto _ : state) {
        for (const QString& key : std::as_const(b.keys))
            sum += b.hal->getValue(key, 0);
    }
    // Uses the sum, so the compiler can't drop the additions as dead code.
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DirectHalReads)->Unit(benchmark::kMicrosecond);

void BM_DeviceByNickname(benchmark::State& state)
{
    Folder folder;
    auto unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    std::vector<std::unique_ptr<VNAbstractDevice>> devices;
    for (int i = 0; i < 200; ++i) {
        // Eight devices share a board name, with channels 1 to 8: i = 150 gives DB28, channel 7,
        // and the names run from DB10 to DB34.
        auto device = std::make_unique<VNAbstractDevice>(unit.get(), QStringLiteral("DB") + QString::number(i / 8 + 10),
                                                         nullptr, i % 8 + 1, QStringLiteral("Bench"),
                                                         QStringLiteral("T"));
        device->configure(QString());
        device->getAttributes()->insert(DEVICE_NICKNAME, QStringLiteral("Dev") + QString::number(i));
        devices.push_back(std::move(device));
    }
    const QString wanted = QStringLiteral("Dev150");
    VNAbstractDevice* found = nullptr;
    for (auto _ : state) {
        found = VNAbstractDevice::getDevice(nullptr, wanted);
        benchmark::DoNotOptimize(found);
    }
    // Devices are stored in creation order, so index 150 is the one nicknamed Dev150. Checking
    // after the loop keeps the comparison out of the timing.
    if (found != devices[150].get())
        state.SkipWithError("wrong device found");
    // The devices hold the unit they were constructed with, so they are destroyed first.
    devices.clear();
    unit.reset();
}
BENCHMARK(BM_DeviceByNickname)->Unit(benchmark::kNanosecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
