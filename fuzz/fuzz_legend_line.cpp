// Legend lines from untrusted input on an offscreen graph with test signals:
// as a line of their own, as the legend part of a trace line (after "&"),
// and as style and option texts. Nothing may crash, loop or grow without
// bound; a line that reads, written back, reads back to the same line, and
// the code editor's spans never reach past the text.
#define VN_FUZZ_WIDGETS
#include "fuzzsupport.h"

#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendOptions.h"
#include "VNLegendStyle.h"
#include "VNScriptLocator.h"

#include <cstdlib>

namespace {

using namespace VNModel;

VNGraph* graph()
{
    static VNGraph* g = [] {
        // Signals a line may name: a temperature, a list and a plain number.
        new VNAbstractSignal(nullptr, QStringLiteral("fz.T"), QStringLiteral("Kelvin"), QStringLiteral("4.2"));
        new VNAbstractSignal(nullptr, QStringLiteral("fz.S"), QStringLiteral("Switch"), QStringLiteral("1"));
        new VNAbstractSignal(nullptr, QStringLiteral("fz.N"), QString(), QStringLiteral("7"));
        auto* graph = new VNGraph(QStringLiteral("fuzz"));
        graph->resize(480, 272);
        return graph;
    }();
    return g;
}

// Reads the line from start; an accepted line must read back as written.
void roundTrip(const QString& line, int start)
{
    VNGraph* g = graph();
    int position = start;
    auto* legend = new VNLegend(g, line, &position);
    if (position > 0) {
        const QString written = legend->getDescription(false);
        (void)legend->getDescription(true);
        int again = 0;
        auto* copy = new VNLegend(g, written, &again);
        if (again < 0 || copy->getDescription(false) != written)
            std::abort();
        delete copy;
    }
    delete legend;
}

void spans(const QString& line)
{
    VNScriptLocator all(int(line.size()) + 1);
    const int reached = VNLegend::getScriptType(line, 0, &all);
    int total = 0;
    for (int length : all.m_lengths)
        total += length;
    if (reached < 0 || reached > line.size() || total > line.size())
        std::abort();
    VNScriptLocator cursor(int(line.size()) / 2);
    (void)VNLegend::getScriptType(line, 0, &cursor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 2048)
        return 0;
    const QString input = vnfuzz::text(data, size);
    roundTrip(input, 0);
    roundTrip(QStringLiteral("Full Axis=fz.T&") + input, 15);
    spans(input);

    VNLegendStyle style;
    style.decodeStyle(input);
    (void)style.describe(true);
    VNLegendOptions options(input);
    (void)VNLegendOptions::getOptionFlags(options.getDisplayFlags(), options.getControlFlags(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
