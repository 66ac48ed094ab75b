// Graph scripts from untrusted input, loaded into an offscreen graph that
// test signals can be plotted from: nothing may crash, loop or grow without
// bound. What a load makes is written as a graph script, that script loaded
// into a new graph writes the same text again, and what the loads made is
// deleted after them. A graph script names the signals it plots without
// defining them, so the signals the first load defined stay until the
// second load has written its text, as they would in the program.
#define VN_FUZZ_WIDGETS
#include "fuzzsupport.h"

#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNScript.h"

#include <QDir>
#include <QMenu>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace VNModel;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        // Signals a line may name: a temperature, a list and a plain number.
        new VNAbstractSignal(nullptr, QStringLiteral("fz.T"), QStringLiteral("Kelvin"), QStringLiteral("4.2"));
        new VNAbstractSignal(nullptr, QStringLiteral("fz.S"), QStringLiteral("Switch"), QStringLiteral("1"));
        new VNAbstractSignal(nullptr, QStringLiteral("fz.N"), QString(), QStringLiteral("7"));
        // Files a script names (logs, "=file" windows) stay in here.
        QDir::setCurrent(dir.path());
        return true;
    }();
    (void)made;
    return dir;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void deleteAll(const QList<QPointer<QObject>>& objects)
{
    for (const QPointer<QObject>& object : objects)
        delete object.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Loads the script into a new graph and writes the graph's script to out;
// the text written, empty when the graph holds nothing. The graph, the
// windows and the items of graphs the load made go with it; the objects of
// their own it made (signals, table descriptions) are added to made for the
// caller to delete.
QByteArray loadAndWrite(const QString& script, const QString& out, QList<QPointer<QObject>>& made)
{
    QFile::remove(out);
    auto graph = std::make_unique<VNGraph>(QStringLiteral("fuzz"));
    VNScript loader;
    const QList<QPointer<QObject>> created = loader.loadFile(nullptr, script, true, QString(), graph.get());
    QByteArray written;
    if (!graph->isEmpty() && graph->toFile(out, false))
        written = readFile(out);
    QList<QPointer<QObject>> items;
    for (const QPointer<QObject>& object : created) {
        if (!object || object.data() == graph.get())
            continue;
        if (object->parent() || qobject_cast<VNGraph*>(object.data()))
            items.append(object);
        else
            made.append(object);
    }
    if (VNGraph* window = loader.getCurrentWindow(); window && window != graph.get())
        items.append(window);
    deleteAll(items);
    graph.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    // Qt trims its caches (fonts among them) from timers, which fire only in
    // an event loop: without one the run grew by 30 MB in half a million
    // inputs and kept growing. The program's loop runs them; here each input
    // first runs what is due.
    QCoreApplication::processEvents();
    const QTemporaryDir& dir = scratch();
    const QString input = dir.filePath(QStringLiteral("input.plot"));
    const QString first = dir.filePath(QStringLiteral("first.plot"));
    const QString second = dir.filePath(QStringLiteral("second.plot"));
    if (!writeFile(input, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    QList<QPointer<QObject>> made;
    const QByteArray written = loadAndWrite(input, first, made);
    if (written.isEmpty()) {
        deleteAll(made);
        return 0;
    }
    const QByteArray again = loadAndWrite(first, second, made);
    deleteAll(made);
    if (again != written) {
        // Percent-encoded: an input may hold NULs and control characters.
        const auto shown = [](const QByteArray& text) { return text.toPercentEncoding(" ()[]&=@+-!<>|:,.\n"); };
        std::fprintf(stderr, "input:\n%s\nwritten:\n%s\nreread and written:\n%s\n",
                     shown(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))).constData(),
                     shown(written).constData(), shown(again).constData());
        std::abort();
    }
    return 0;
}
