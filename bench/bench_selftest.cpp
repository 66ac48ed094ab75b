// The self-test runner: writing both reports for many results beside
// writing the same bytes with a plain QFile, the runner's cost per test
// case beside calling the case directly, and a production test's setting
// (sent, judged, recorded) beside the bare parse of the same command.
#include "VNScpiParser.h"
#include "VNTestMaster.h"
#include "VNVarnixTest.h"

#include "benchmain.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A runner holding n results (one in 50 failed) and n / 100 warnings.
std::unique_ptr<VNTestMaster> filledRunner(int n)
{
    auto master = std::make_unique<VNTestMaster>();
    for (int i = 0; i < n; ++i)
        master->verifyTest(i % 50 != 0, QStringLiteral("TestSignal::case_%1()::value=%2 -> Holding16=234345000 <ok>")
                                            .arg(i % 37)
                                            .arg(i));
    for (int i = 0; i < n / 100; ++i)
        master->reportWarning(QStringLiteral("No hal found: spi1.%1").arg(i % 10));
    return master;
}

void Reports(benchmark::State& state)
{
    auto master = filledRunner(int(state.range(0)));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("unitTest.txt"));
    for (auto _ : state) {
        master->writeResultsToTextFile(file);
        master->writeResultsToHtmlFile(file + QStringLiteral(".html"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Reports)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same bytes, already made, written with QFile: the floor of Reports.
void PlainFileWrite(benchmark::State& state)
{
    auto master = filledRunner(int(state.range(0)));
    const QByteArray text = VNTestMaster::textReport(master->results(), master->warnings(), master->errors());
    const QByteArray html = VNTestMaster::htmlReport(master->results(), master->warnings(), master->errors());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("unitTest.txt"));
    for (auto _ : state) {
        QFile::remove(file);
        QFile t(file);
        if (t.open(QIODevice::WriteOnly))
            t.write(text);
        t.close();
        QFile h(file + QStringLiteral(".html"));
        if (h.open(QIODevice::WriteOnly | QIODevice::Truncate))
            h.write(html);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PlainFileWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// Twenty empty cases with init and cleanup.
class BenchCases : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    void direct()
    {
        init();
        c0();
        cleanup();
    }

private slots:
    void init() { benchmark::DoNotOptimize(++calls); }
    void cleanup() { benchmark::DoNotOptimize(calls); }
    void c0() { benchmark::DoNotOptimize(++calls); }
    void c1() { benchmark::DoNotOptimize(++calls); }
    void c2() { benchmark::DoNotOptimize(++calls); }
    void c3() { benchmark::DoNotOptimize(++calls); }
    void c4() { benchmark::DoNotOptimize(++calls); }
    void c5() { benchmark::DoNotOptimize(++calls); }
    void c6() { benchmark::DoNotOptimize(++calls); }
    void c7() { benchmark::DoNotOptimize(++calls); }
    void c8() { benchmark::DoNotOptimize(++calls); }
    void c9() { benchmark::DoNotOptimize(++calls); }
    void c10() { benchmark::DoNotOptimize(++calls); }
    void c11() { benchmark::DoNotOptimize(++calls); }
    void c12() { benchmark::DoNotOptimize(++calls); }
    void c13() { benchmark::DoNotOptimize(++calls); }
    void c14() { benchmark::DoNotOptimize(++calls); }
    void c15() { benchmark::DoNotOptimize(++calls); }
    void c16() { benchmark::DoNotOptimize(++calls); }
    void c17() { benchmark::DoNotOptimize(++calls); }
    void c18() { benchmark::DoNotOptimize(++calls); }
    void c19() { benchmark::DoNotOptimize(++calls); }
};

namespace {

// Per test case (items): the runner finds, names and calls it with init and
// cleanup.
void RunnerPerCase(benchmark::State& state)
{
    VNTestMaster master;
    BenchCases cases;
    for (auto _ : state)
        master.runTest(&cases);
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(RunnerPerCase);

void DirectCall(benchmark::State& state)
{
    BenchCases cases;
    for (auto _ : state)
        cases.direct();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DirectCall);

// A unit directory for the production tests' base: an empty card tree and a
// Modbus line that leads nowhere (no serial port of the machine is opened).
QTemporaryDir* productionUnit()
{
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        QDir(d->path()).mkpath(QStringLiteral("hardware/atmel_spi.1"));
        QFile cfg(d->filePath(QStringLiteral("hal_cfg")));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("!hal_manager!\nbase_dir=hardware\nspi_master=atmel_spi.1\nspi_prefix=spi1.\nmodbus_device="
                      + QFile::encodeName(d->filePath(QStringLiteral("no_line"))) + "\n");
        cfg.close();
        QDir::setCurrent(d->path());
        return d;
    }();
    return dir;
}

const QString Setting = QStringLiteral("SET:SYS:USER:NORM");

// One setting through the production tests' helper: parsed in the parser's
// thread, the reply ranked, the verdict recorded. The runner's results are
// cleared after every 500 verdicts (a suite records a few hundred), with
// the timing paused: tens of thousands of report lines piling up in the
// runner cost the heap more with every one.
void ProductionSendSetCommand(benchmark::State& state)
{
    productionUnit();
    VNVarnixTest test;
    VNTestMaster::getInstance()->clearResults();
    int recorded = 0;
    for (auto _ : state) {
        test.sendSetCommand(QStringLiteral("DR0029"), Setting);
        if (++recorded == 500) {
            state.PauseTiming();
            VNTestMaster::getInstance()->clearResults();
            recorded = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ProductionSendSetCommand)->Iterations(20000);

void BareParse(benchmark::State& state)
{
    productionUnit();
    VNModel::VNScpiParser parser(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(Setting, 3));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareParse)->Iterations(20000);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
#include "bench_selftest.moc"
