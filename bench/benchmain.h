// main() of the benchmarks that need a Qt application object (signals,
// timers, the model's registries).
#pragma once

#include "VNPanelHooks.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#define VN_BENCHMARK_MAIN_WITH_APP()                   \
    int main(int argc, char** argv)                    \
    {                                                  \
        qputenv("CALVANE_NETWORK", "off");             \
        QCoreApplication app(argc, argv);              \
        benchmark::Initialize(&argc, argv);            \
        benchmark::RunSpecifiedBenchmarks();           \
        benchmark::Shutdown();                         \
        return 0;                                      \
    }

// The benchmarks of screens and widgets: an offscreen application of the given
// class (QApplication or a subclass that times events) and the signal
// factory made first and the screens registered with the model, as the
// program has them.
#define VN_BENCHMARK_MAIN_WITH_WIDGETS(Application)           \
    int main(int argc, char** argv)                           \
    {                                                         \
        qputenv("CALVANE_NETWORK", "off");                    \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))   \
            qputenv("QT_QPA_PLATFORM", "offscreen");          \
        Application application(argc, argv);                  \
        VNGui::registerWithModel();                           \
        VNModel::VNSignalFactory::getInstance();              \
        benchmark::Initialize(&argc, argv);                   \
        benchmark::RunSpecifiedBenchmarks();                  \
        benchmark::Shutdown();                                \
        return 0;                                             \
    }
