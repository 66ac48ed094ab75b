// The table editor showing a history (offscreen platform): load() of a
// profile of n points into the "default" structure's three columns
// (reference, value, row number), beside the bare cost of filling a
// QTableWidget with the same cell texts made beforehand. The editor's time
// over the bare fill is the overhead of the structure's rows; goal: at most
// twice the bare fill.
#include <benchmark/benchmark.h>

#include "benchmain.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNProfileTable.h"
#include "VNSignalFactory.h"

#include <QApplication>
#include <QTableWidget>
#include <QWidget>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<VNModel::VNProfile> history(int count)
{
    auto profile = std::make_unique<VNModel::VNProfile>(nullptr, unsigned(count));
    for (int i = 0; i < count; ++i)
        profile->insertSample(std::sin(i / 100.0) * 10 + 300, 1.6e12 + 250.0 * i);
    return profile;
}

void BM_EditorLoad(benchmark::State& state)
{
    const int count = int(state.range(0));
    auto profile = history(count);
    QWidget screen;
    VNModel::VNProfileTable table(&screen, nullptr, QString());
    table.load(profile.get());
    for (auto _ : state) {
        table.getTable()->setRowCount(0);
        table.load(profile.get());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["rows"] = double(table.getTable()->rowCount());
}

void BM_BareFill(benchmark::State& state)
{
    const int count = int(state.range(0));
    auto profile = history(count);
    QWidget screen;
    VNModel::VNProfileTable table(&screen, nullptr, QString());
    table.load(profile.get());
    // The editor's own cell texts, copied out once.
    QList<QStringList> rows;
    for (QStringList* row : table.getStructure()->toTable(profile.get()))
        rows << *row;
    QTableWidget bare(&screen);
    bare.setColumnCount(3);
    for (auto _ : state) {
        bare.setRowCount(0);
        bare.blockSignals(true);
        bare.setRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 3; ++c)
                bare.setItem(r, c, new QTableWidgetItem(rows.at(r).value(c)));
        bare.blockSignals(false);
        bare.resizeColumnsToContents();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_EditorLoad)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFill)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
