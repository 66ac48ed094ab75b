// Device parse files over arbitrary content: the file is read as a device's
// parse file (lines cut at NUL, tags and sections, ".__." replaced) and its
// branch text handed to a fresh SCPI parser.
#include "fuzzsupport.h"

#include "VNAPIManager.h"
#include "VNAbstractDevice.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNScpiParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace VNModel;

namespace {

class Api : public VNAPIManager
{
public:
    Api() : VNAPIManager(nullptr, nullptr) {}
};

struct Bench {
    QTemporaryDir dir;
    Api api;
    VNAbstractDevice* device = nullptr;

    Bench()
    {
        QDir::setCurrent(dir.path());
        QDir().mkpath(QStringLiteral("templates"));
        device = new VNAbstractDevice(VNDataManager::getInstance(), QStringLiteral("Probe"), nullptr, -1,
                                      QStringLiteral("Probe"), QStringLiteral("X"));
        device->configure(QString());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static Bench* bench = new Bench;
    {
        QFile file(QStringLiteral("templates/Probe"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    VNScpiParser parser(bench->api, QStringLiteral("BASE(Time)"));
    bench->device->createBranch(&parser);
    return 0;
}
