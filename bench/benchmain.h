// main() of the benchmarks that need a Qt application object (signals,
// timers, the model's registries).
#pragma once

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
