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

#include <QMenu>

#include <cstdio>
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
        return new VNGraph(QStringLiteral("fuzz"));
    }();
    return g;
}

// What a legend read from text at start writes back.
struct Written {
    bool accepted = false;
    QString line;
};

Written readWrite(const QString& text, int start)
{
    Written w;
    int position = start;
    auto* legend = new VNLegend(graph(), text, &position);
    if (position > 0) {
        w.accepted = true;
        w.line = legend->getDescription(false);
        (void)legend->getDescription(true);
    }
    delete legend;
    return w;
}

// Percent-encoded: a line may hold NULs and control characters.
QByteArray shown(const QString& text)
{
    return text.toUtf8().toPercentEncoding(" ()[]&=@+-!<>|:,.");
}

void fail(const QString& line, const Written& a, const Written& b)
{
    std::fprintf(stderr, "line:    %s\nwritten: %s\nreread:  %s\n", shown(line).constData(),
                 shown(a.line).constData(), shown(b.line).constData());
    std::abort();
}

// An accepted line, written, reads back as written.
void roundTrip(const QString& line, int start)
{
    const Written first = readWrite(line, start);
    if (!first.accepted)
        return;
    const Written second = readWrite(first.line, 0);
    if (!second.accepted || second.line != first.line)
        fail(line, first, second);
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
