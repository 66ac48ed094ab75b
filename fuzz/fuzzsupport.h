// Shared set-up of the fuzz targets: an application object and the built-in
// vocabulary of the model, made once before the first input (the process-wide
// registries live until the end, as in the program).
#pragma once

#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace vnfuzz {

inline void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("CALVANE_NETWORK", "off");
    // The alarm log and the other host places go to a scratch directory.
    static QTemporaryDir hostRoot;
    qputenv("CALVANE_HOST_ROOT", QFile::encodeName(hostRoot.path()));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    new QCoreApplication(argc, argv);
    VNModel::VNSignalFactory::getInstance();
}

inline QString text(const unsigned char* data, size_t size)
{
    return VNUTFCodec::fromBytes(reinterpret_cast<const char*>(data), int(size));
}

} // namespace vnfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vnfuzz::setUp();
    return 0;
}
