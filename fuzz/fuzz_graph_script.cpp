// Graph scripts from untrusted input, loaded into an offscreen graph that
// test signals can be plotted from: nothing may crash, loop or grow without
// bound. What a load makes is written as a graph script, that script loaded
// into a new graph writes the same text again, and what the loads made is
// deleted after them.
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

// Loads the script into a new graph and writes the graph's script to out;
// the text written, empty when the graph holds nothing.
QByteArray loadAndWrite(const QString& script, const QString& out)
{
    QFile::remove(out);
    auto graph = std::make_unique<VNGraph>(QStringLiteral("fuzz"));
    VNScript loader;
    const QList<QPointer<QObject>> created = loader.loadFile(nullptr, script, true, QString(), graph.get());
    QByteArray written;
    if (!graph->isEmpty() && graph->toFile(out, false))
        written = readFile(out);
    for (const QPointer<QObject>& object : created) {
        if (object.data() != graph.get())
            delete object.data();
    }
    if (VNGraph* window = loader.getCurrentWindow(); window && window != graph.get())
        delete window;
    graph.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QTemporaryDir& dir = scratch();
    const QString input = dir.filePath(QStringLiteral("input.plot"));
    const QString first = dir.filePath(QStringLiteral("first.plot"));
    const QString second = dir.filePath(QStringLiteral("second.plot"));
    if (!writeFile(input, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    const QByteArray written = loadAndWrite(input, first);
    if (written.isEmpty())
        return 0;
    const QByteArray again = loadAndWrite(first, second);
    if (again != written) {
        std::fprintf(stderr, "input:\n%s\nwritten:\n%s\nreread and written:\n%s\n",
                     QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).constData(), written.constData(),
                     again.constData());
        std::abort();
    }
    return 0;
}
