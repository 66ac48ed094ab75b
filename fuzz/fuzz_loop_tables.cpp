// Table files of a control loop from untrusted input: the first byte picks
// the kind, the rest is read as a PID table, a sweep table or a target-heater
// table through the loop's own slots; then the PID values are taken at
// several set points, or a sweep is started and stopped. Nothing may crash,
// and P, I and D must stay finite within 0..999.
//
// One table a run, of at most 1 KiB: reading a table costs some 10 us a byte
// under the sanitizers, so the same bytes read as all three kinds, and
// tables of up to 4 KiB, took the run from about 1000 to under 250 inputs a
// second as the corpus grew. The loaders hold no row limit that a longer
// table would reach.
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNTemperatureSensor.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>

using namespace VNModel;

namespace {

constexpr size_t MaxInput = 1025; // the kind byte and 1 KiB of table

struct Rig {
    QTemporaryDir work;
    VNFakeCardTree tree;
    VNFileHal* hal = nullptr;
    VNAbstractUnit* unit = nullptr;
    VNTemperatureSensor* sensor = nullptr;

    Rig()
    {
        QDir::setCurrent(work.path());
        write(QStringLiteral("calvane.cfg"), "dir.log=logs\n");
        tree.addDaughterCard(3, VNFakeCardTree::Temperature, {{QStringLiteral("status"), QStringLiteral("0")}});
        hal = new VNFileHal(QDir(tree.slotPath(3)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        unit = new VNAbstractUnit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        sensor = static_cast<VNTemperatureSensor*>(VNAbstractDevice::getInstance(
            unit, QStringLiteral("DB3"), hal, 1, QStringLiteral("T"), QDir(work.path()).filePath("DB3_T1.cfg"), false));
        QDir().mkpath(QStringLiteral("pid_tables"));
        QDir().mkpath(QStringLiteral("sweep_tables"));
        QDir().mkpath(QStringLiteral("calibration_tables/HTT"));
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(QDir(work.path()).filePath(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(bytes);
    }
};

void checkPid(VNAttributes* a)
{
    for (const QString& key : {CL_P, CL_I, CL_D}) {
        const double v = a->floatValue(key, false, VNNaN);
        if (!std::isfinite(v) || v < 0 || v > 999)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1 || size > MaxInput)
        return 0;
    vnfuzz::setUp();
    static Rig rig;
    VNControlLoopCfg* loop = rig.sensor ? rig.sensor->getControlLoop() : nullptr;
    if (!loop)
        std::abort();
    VNAttributes* a = loop->getAttributes();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size) - 1);
    switch (data[0] % 3) {
    case 0:
        rig.write(QStringLiteral("pid_tables/f.pid"), bytes);
        a->insert(CL_PID_TABLE, QStringLiteral("None"));
        a->insert(CL_PID_TABLE, QStringLiteral("f.pid"));
        a->insert(CL_PID_MODE, QStringLiteral("Auto"));
        for (const float sp : {0.0f, 4.2f, 77.0f, 150.0f, 300.0f, 1999.0f, -1.0f, float(NAN)}) {
            loop->updatePIDValues(sp);
            checkPid(a);
        }
        break;
    case 1:
        rig.write(QStringLiteral("sweep_tables/f.swp"), bytes);
        a->insert(CL_SWEEP_TABLE, QStringLiteral("None"));
        a->insert(CL_SWEEP_TABLE, QStringLiteral("f.swp"));
        loop->runSweep();
        loop->stopSweep();
        break;
    default:
        rig.write(QStringLiteral("calibration_tables/HTT/f.htt"), bytes);
        a->insert(CL_THT_FILE, QStringLiteral("None"));
        a->insert(CL_THT_FILE, QStringLiteral("f.htt"));
        checkPid(a);
        break;
    }
    // No event loop runs here: the tables replaced above (deleted later)
    // and the calls queued meanwhile would pile up from input to input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
