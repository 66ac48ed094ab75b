// Shared set-up of the fuzz targets: an application object (a widget
// application on the offscreen platform where VN_FUZZ_WIDGETS is defined
// before this header) and the built-in vocabulary of the model, made once
// before the first input (the process-wide registries live until the end, as
// in the program).
#pragma once

#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#ifdef VN_FUZZ_WIDGETS
#include "VNPanelHooks.h"

#include <QApplication>
#endif
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ftw.h>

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
#ifdef VN_FUZZ_WIDGETS
    // Targets that build widgets (graphs, legends) draw offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    VNGui::registerWithModel();
#else
    new QCoreApplication(argc, argv);
#endif
    VNModel::VNSignalFactory::getInstance();
}

// A directory and everything in it, removed by the C library: QDir's
// recursive removal (an iterator and a file-info object for every entry)
// cost as much as some targets' code under test. Links are removed, never
// followed.
inline void removeTree(const QString& path)
{
    nftw(
        QFile::encodeName(path).constData(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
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
