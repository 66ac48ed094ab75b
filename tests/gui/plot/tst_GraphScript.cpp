// Graph scripts: window lines read by the script loader (a second line
// re-describes the window, "=Static", "=file" loading a script into a new
// window, names leading out of the working directory refused), the display
// kind of plot and numeric scripts, the written file with detached legends
// read back, the file menu's Save and Load (a raw log as a static trace),
// background pictures limited to plain names in "Styles", the signals a
// script defines and plots written and read back the same, and a graph
// deleted while a load in a pool thread waits for a signal.
#include "testmain.h"

#include "../../model/devices/UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNProfile.h"
#include "VNScript.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace VNModel;

namespace {

struct Loaded {
    std::unique_ptr<VNScript> script = std::make_unique<VNScript>();
    QPointer<VNGraph> window;
    ~Loaded()
    {
        delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void load(Loaded& l, const vntest::WorkDir& dir, const QString& name, const QString& text)
{
    dir.write(name, text);
    l.script->loadFile(nullptr, dir.filePath(name), true, QString(), nullptr);
    l.window = l.script->getCurrentWindow();
}

} // namespace

class tst_GraphScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // The second window line of a script re-describes the window it made.
    void windowTwice()
    {
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("ts.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        Loaded l;
        load(l, dir, QStringLiteral("panel.txt"),
             QStringLiteral("Window[(10,20),400x300](white,black)\n"
                            "Bar(red)=ts.A(Legend)\n"
                            "Window[(0,0), 320 x 200 ](yellow, navy)\n"));
        QVERIFY(l.window);
        QCOMPARE(l.window->numLegends(), 1);
        QCOMPARE(l.window->size(), QSize(320, 200));
        QCOMPARE(l.window->getForeground(), QColor(Qt::yellow));
        QCOMPARE(l.window->getBackground(), QColor(QStringLiteral("navy")));
        QCOMPARE(l.window->getSource(), l.script.get());
        QVERIFY(l.script->getErrorReport().isEmpty());
        QVERIFY(l.script->getUnavailable().isEmpty());
    }

    // "=Static" sets the plot mode, "=Dynamic" leaves it; a position group
    // without "," fails the line.
    void windowModes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("window");
        QTest::newRow("Static") << QStringLiteral("Window[400x300](white,black)=Static") << 1 << true;
        QTest::newRow("FFT") << QStringLiteral("Window[400x300](white,black)=FFT") << 3 << true;
        QTest::newRow("Dynamic") << QStringLiteral("Window[400x300](white,black)=Dynamic") << 0 << true;
        QTest::newRow("no comma") << QStringLiteral("Window[(1,2)400x300](white,black)") << 0 << false;
        QTest::newRow("size beyond any screen")
            << QStringLiteral("Window[400x500000000000000000000](white,black)") << 0 << false;
        QTest::newRow("position beyond any screen")
            << QStringLiteral("Window[(99999999999,0),400x300](white,black)") << 0 << false;
    }
    void windowModes()
    {
        QFETCH(QString, line);
        QFETCH(int, mode);
        QFETCH(bool, window);
        vntest::WorkDir dir;
        Loaded l;
        load(l, dir, QStringLiteral("w.txt"), line + QLatin1Char('\n'));
        QCOMPARE(!l.window.isNull(), window);
        if (window) {
            QCOMPARE(l.window->getTraceManager()->getPlotMode(), mode);
            QCOMPARE(l.window->size(), QSize(400, 300));
        } else {
            QVERIFY(!l.script->getErrorReport().isEmpty());
        }
    }

    // A line that does not read leaves the window as it was: a trace that
    // plots no signal, whose legend has a size of its own, does not turn off
    // the sizing of the buttons after it (they were written without a size
    // and read back sized).
    void refusedTraceLeavesButtonSizing()
    {
        vntest::WorkDir dir;
        const QString window = QStringLiteral("Window[400x300](white,black)\n");
        const QString button = QStringLiteral("Framed Button(black)(Legend)\n");
        Loaded plain;
        load(plain, dir, QStringLiteral("plain.txt"), window + button);
        Loaded refused;
        load(refused, dir, QStringLiteral("refused.txt"), window + QStringLiteral("No Axis&Bar[40x20](red)\n") + button);
        QVERIFY(plain.window && refused.window);
        QVERIFY(plain.script->getErrorReport().isEmpty());
        QVERIFY(!refused.script->getErrorReport().isEmpty());
        QCOMPARE(refused.window->numTraces(), 0);
        QCOMPARE(refused.window->numLegends(), 1);
        QVERIFY(refused.window->getAutoSizeButtons());
        QVERIFY(plain.window->toFile(dir.filePath(QStringLiteral("plain.plot")), true));
        QVERIFY(refused.window->toFile(dir.filePath(QStringLiteral("refused.plot")), true));
        QCOMPARE(dir.read(QStringLiteral("refused.plot")), dir.read(QStringLiteral("plain.plot")));
    }

    // "=file" loads the file into a new window; names leading out of the
    // working directory fail the line at the name.
    void windowFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("file") << QStringLiteral("inner.txt") << true;
        QTest::newRow("sub folder") << QStringLiteral("sub/inner.txt") << true;
        QTest::newRow("parent") << QStringLiteral("../x") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/x") << false;
        QTest::newRow("missing") << QStringLiteral("none.txt") << false;
    }
    void windowFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, loaded);
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("ts.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        const QString inner = QStringLiteral("Full Axis&Bar(red)=ts.A(Legend)\n");
        dir.write(QStringLiteral("inner.txt"), inner);
        dir.write(QStringLiteral("sub/inner.txt"), inner);
        Loaded l;
        const QString line = QStringLiteral("Window[300x200](white,black)=") + name;
        load(l, dir, QStringLiteral("outer.txt"), line + QLatin1Char('\n'));
        if (!loaded) {
            QVERIFY(!l.window);
            QVERIFY(l.script->getErrorReport().contains(name.toHtmlEscaped()));
            return;
        }
        QVERIFY(l.window);
        QCOMPARE(l.window->objectName(), name);
        QCOMPARE(l.window->numTraces(), 1);
        QCOMPARE(l.window->size(), QSize(300, 200));
        bool traceCreated = false;
        for (const QPointer<QObject>& o : l.script->getCreated())
            traceCreated = traceCreated || qobject_cast<VNTrace*>(o.data());
        QVERIFY(traceCreated);
    }

    // Windows of a script whose name holds "Plot" open the signal selection
    // as plots (1), "Numeric" as panels (2), others as the graph's own (3).
    void displayKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("Plot") << QStringLiteral("MyPlot.txt") << 1;
        QTest::newRow("Numeric") << QStringLiteral("Numeric 2.txt") << 2;
        QTest::newRow("other") << QStringLiteral("panel.txt") << 3;
    }
    void displayKind()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("ts.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        Loaded l;
        load(l, dir, name, QStringLiteral("Bar(red)=ts.A(Legend)\n"));
        QVERIFY(l.window);
        QCOMPARE(l.window->getScriptMode(), kind);
    }

    // A graph with a trace, a legend and detached legends writes two
    // description lines and its items; the file read back makes the same.
    void detachedRoundTrip()
    {
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("ts.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        VNAbstractSignal b(nullptr, QStringLiteral("ts.B"), QStringLiteral("Kelvin"), QStringLiteral("2"));
        VNGraph graph(QStringLiteral("g"));
        graph.setContrast(QColor(Qt::black), QColor(Qt::white));
        int r = 0;
        new VNTrace(&graph, QStringLiteral("Full Axis&Bar(red)=ts.A(Legend)"), &r);
        QVERIFY(r > 0);
        new VNLegend(&graph, QStringLiteral("Framed Button(blue)=ts.B(Legend&Value)"), nullptr);
        graph.detachLegends();
        QVERIFY(graph.getLegendsWindow());
        const QString file = dir.filePath(QStringLiteral("saved.txt"));
        QVERIFY(graph.toFile(file, false));
        const QStringList lines = dir.read(QStringLiteral("saved.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("Window[(")), qPrintable(lines.at(0)));
        QVERIFY(lines.at(0).endsWith(QStringLiteral("](#ffffff,#000000)")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("Legends[(")));
        QVERIFY2(lines.at(2).startsWith(QStringLiteral("Full Axis(")), qPrintable(lines.at(2)));
        QVERIFY2(lines.at(3).startsWith(QStringLiteral("Framed Button")), qPrintable(lines.at(3)));

        Loaded l;
        l.script->loadFile(nullptr, file, true, QString(), nullptr);
        l.window = l.script->getCurrentWindow();
        QVERIFY(l.window);
        QCOMPARE(l.window->numTraces(), 1);
        QCOMPARE(l.window->numLegends(), 2);
        QVERIFY(l.window->getLegendsWindow());
        QVERIFY(l.script->getErrorReport().isEmpty());

        // Written with definitions, the file is written anew.
        QVERIFY(graph.toFile(file, true));
        const QString again = dir.read(QStringLiteral("saved.txt"));
        QCOMPARE(again.count(QStringLiteral("Window[(")), 1);
        QVERIFY(again.contains(QStringLiteral("ts.A")));
    }

    // Save and Load of the file menu: the saved script loaded into another
    // graph restores its items (and its name) but keeps that graph's
    // geometry and colours; "X.RAW" in capitals is read as a script, a
    // ".raw" file becomes one static trace of its points.
    void saveAndLoadConfiguration()
    {
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("ts.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        VNAbstractSignal b(nullptr, QStringLiteral("ts.B"), QStringLiteral("Kelvin"), QStringLiteral("2"));
        VNGraph graph(QStringLiteral("g"));
        int r = 0;
        new VNTrace(&graph, QStringLiteral("Full Axis&Bar(red)=ts.A(Legend)"), &r);
        new VNLegend(&graph, QStringLiteral("Framed Button(blue)=ts.B(Legend&Value)"), nullptr);
        QString answer;
        VNGraph::setFileChooser([&](QWidget*, const QString&, bool) { return answer; });
        struct Restore {
            ~Restore() { VNGraph::setFileChooser(nullptr); }
        } restore;
        dir.write(QStringLiteral("X.RAW"), QStringLiteral("old and longer than the new script\n").repeated(20));
        answer = dir.filePath(QStringLiteral("X.RAW"));
        graph.saveConfiguration();
        const QString saved = dir.read(QStringLiteral("X.RAW"));
        QVERIFY2(saved.startsWith(QStringLiteral("Window[(")) && !saved.contains(QStringLiteral("old and")),
                 qPrintable(saved));

        VNGraph other(QStringLiteral("other"));
        other.setGeometry(5, 6, 300, 200);
        other.setContrast(QColor(Qt::darkBlue), QColor(Qt::yellow));
        other.loadConfiguration();
        QCOMPARE(other.numTraces(), 1);
        QCOMPARE(other.numLegends(), 2);
        QCOMPARE(other.objectName(), QStringLiteral("X.RAW"));
        QCOMPARE(other.geometry(), QRect(5, 6, 300, 200));
        QCOMPARE(other.getBackground(), QColor(Qt::darkBlue));

        // A raw log: its points in one static trace.
        VNProfile* history = a.getHistory(true);
        const double now = double(VNAbstractSignal::getCurrentMSecs());
        for (int i = 0; i < 10; ++i)
            history->insertSample(i, now - (10 - i) * 1000.0);
        QVERIFY(history->saveFile(dir.filePath(QStringLiteral("a.raw"))));
        answer = dir.filePath(QStringLiteral("a.raw"));
        other.loadConfiguration();
        QCOMPARE(other.numTraces(), 1);
        VNTrace* raw = other.getTraceManager()->getTraces().first();
        QCOMPARE(raw->getMode(), int(PROFILE_STATIC));
        QVERIFY(raw->getProfile());
        QCOMPARE(raw->getProfile()->getCount(), history->getCount());
        QVERIFY(history->getCount() >= 10);

        // A cancelled choice leaves the graph as it is.
        answer.clear();
        other.loadConfiguration();
        QCOMPARE(other.numTraces(), 1);
    }

    // Background and marker pictures: plain names of files in "Styles".
    void pictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        QTest::newRow("plain") << QStringLiteral("back.png") << true;
        QTest::newRow("parent") << QStringLiteral("../x.png") << false;
        QTest::newRow("absolute") << QStringLiteral("/x.png") << false;
        QTest::newRow("link out") << QStringLiteral("link.png") << false;
        QTest::newRow("missing") << QStringLiteral("none.png") << false;
    }
    void pictures()
    {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        vntest::WorkDir dir;
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        QDir().mkpath(dir.filePath(QStringLiteral("Styles")));
        QVERIFY(image.save(dir.filePath(QStringLiteral("Styles/back.png"))));
        QVERIFY(image.save(dir.filePath(QStringLiteral("x.png"))));
        QFile::link(dir.filePath(QStringLiteral("x.png")), dir.filePath(QStringLiteral("Styles/link.png")));
        VNGraph graph(QStringLiteral("g"));
        graph.setAppearance(QRect(0, 0, 200, 100), QStringLiteral("black"), QStringLiteral("white"), name);
        QCOMPARE(graph.hasPixmap(), shown);
        QCOMPARE(graph.getPixmapName(), shown ? name : QString());
    }

    // A script that defines signals and plots them: the graph it makes is
    // written as a graph script, which, read into a new graph while those
    // signals exist, writes the same text again. Any name the script reads
    // is written back as it stands, ")" included, and "~" (a marker when a
    // name follows it) keeps its name when a later line redefines it.
    void definedSignalsRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("trace");
        QTest::newRow("plain name") << QByteArray("gs.A(Kelvin):=1\nFull Axis&Bar(red)=gs.A(Legend)\n")
                                    << QStringLiteral("Full Axis(red)=gs.A(Legend)");
        QTest::newRow("name )") << QByteArray(")=1\nLocked Axis&0=)\n")
                                << QStringLiteral("Locked Axis(white)=)(Legend)");
        // Control characters, undecodable bytes and lines that fail
        // around the two that take.
        QTest::newRow("among bad lines")
            << QByteArrayLiteral("\x00V???????\xbf?in\n)=\x02\xee" "dd%\n00)\nL{{{{{{{{{{{{{\n\\\\{{%\n"
                          "\x00\x00\x00)\x9d" "an0\nLocked Axis&00+=)")
            << QStringLiteral("Locked Axis(white)=)(Legend)");
        QTest::newRow("name ~ redefined") << QByteArray("~=~\nFull Axis&=~\n~:=")
                                          << QStringLiteral("Full Axis(white)=~(Legend)");
        QTest::newRow("name ~ defined") << QByteArray("~:=1\nFull Axis&=~\n")
                                        << QStringLiteral("Full Axis(white)=~(Legend)");
        // A value-only line ("%") redefines the signal it names; the next
        // line renames that signal, and the trace follows it.
        QTest::newRow("value-only redefinition") << QByteArray("W<1\nNo Axis&=W\n%W<(->0\nW{->")
                                                 << QStringLiteral("No Axis(white)=W{(Legend)");
        // An empty format part follows the value's format, also after the
        // value is redefined with another.
        QTest::newRow("empty format part") << QByteArray("W<1\nNo Axis&=W(:)\nW(2:=")
                                           << QStringLiteral("No Axis(white)=W(&None)");
        QTest::newRow("custom name \":\"") << QByteArray("W<1\nNo Axis&=W(::)\n")
                                          << QStringLiteral("No Axis(white)=W(::&None)");
        // A value format whose spec holds a ":".
        QTest::newRow("spec holding a colon") << QByteArray("W<0\nW(1:=\nNo Axis&=W(~:)")
                                              << QStringLiteral("No Axis(white)=W([:=][:=]:&None)");
        QTest::newRow("spec holding a bracket") << QByteArray("W<0\nW(1(:=\nNo Axis&=W(~:)")
                                                << QStringLiteral("No Axis(white)=W(&None)");
        QTest::newRow("unknown format name") << QByteArray("W<1\nNo Axis&=W(Nowhere:)\n")
                                             << QStringLiteral("No Axis(white)=W(&None)");
        // A spec of the legend's own on a value whose format is itself
        // derived: the base's spec is not written.
        QTest::newRow("spec on a derived value format") << QByteArray("W<1\nW(2:=\nNo Axis&=W([#f1]:)\n")
                                                        << QStringLiteral("No Axis(white)=W([#f1][#f1]:&None)");
    }
    void definedSignalsRoundTrip()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, trace);
        vntest::WorkDir dir;
        dir.write(QStringLiteral("script.txt"), script);
        auto graph = std::make_unique<VNGraph>(QStringLiteral("g"));
        VNScript loader;
        const QList<QPointer<QObject>> made =
            loader.loadFile(nullptr, dir.filePath(QStringLiteral("script.txt")), true, QString(), graph.get());
        auto deleteMade = qScopeGuard([&] {
            // The graph first, as the test's own end does: a trace whose
            // signal is gone is deleted only from the event loop.
            graph.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (const QPointer<QObject>& object : made) {
                if (object.data() != graph.get())
                    delete object.data();
            }
        });
        QCOMPARE(graph->numTraces(), 1);
        QVERIFY(graph->toFile(dir.filePath(QStringLiteral("first.txt")), false));
        const QString first = dir.read(QStringLiteral("first.txt"));
        QCOMPARE(first.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(1), trace);
        graph.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        VNGraph again(QStringLiteral("again"));
        VNScript reader;
        reader.loadFile(nullptr, dir.filePath(QStringLiteral("first.txt")), true, QString(), &again);
        QVERIFY2(reader.getErrorReport().isEmpty(), qPrintable(reader.getErrorReport()));
        QVERIFY(again.toFile(dir.filePath(QStringLiteral("second.txt")), false));
        QCOMPARE(dir.read(QStringLiteral("second.txt")), first);
    }

    // A legend without a value, locked under another legend, is written with
    // its option group right after the parent's name: read back, it is
    // locked under the same legend again and keeps its options.
    void lockedLegendWithoutValue()
    {
        vntest::WorkDir dir;
        VNAbstractSignal w(nullptr, QStringLiteral("gs.W"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        dir.write(QStringLiteral("script.txt"), QByteArray("Bar(red)=gs.W(Legend)\nButton(blue)@gs.W(Note&Legend)\n"));
        QByteArray written;
        for (const QString& name : {QStringLiteral("script.txt"), QStringLiteral("first.txt")}) {
            VNGraph graph(QStringLiteral("g"));
            VNScript loader;
            loader.loadFile(nullptr, dir.filePath(name), true, QString(), &graph);
            QCOMPARE(graph.numLegends(), 2);
            VNLegend* parent = graph.getLegend(QStringLiteral("gs.W"));
            QVERIFY(parent);
            const QList<VNLegend*> legends = graph.getLegendManager()->getLegends();
            VNLegend* locked = legends.value(legends.indexOf(parent) == 0 ? 1 : 0);
            QCOMPARE(locked->getLockParent(), parent);
            QCOMPARE(locked->getCustomName(), QStringLiteral("Note"));
            const QString out = name == QLatin1String("script.txt") ? QStringLiteral("first.txt")
                                                                    : QStringLiteral("second.txt");
            QVERIFY(graph.toFile(dir.filePath(out), false));
            if (written.isEmpty())
                written = dir.read(out).toUtf8();
            else
                QCOMPARE(dir.read(out).toUtf8(), written);
        }
        QVERIFY2(written.contains("Button(blue)@gs.W(Note&Legend)"), written.constData());
    }

    // A script with stray bytes: a window line that does not read, two
    // traces, a framed button and a legends window lower than a legend row.
    // It loads with the bad line reported, and the graph draws and lays its
    // legends out again when a trace goes: the button, a fraction of the
    // legends window's plot (of negative height), is left unplaced instead
    // of being arranged again and again until the stack overflowed.
    void strayBytesButtonRows()
    {
        vntest::WorkDir dir;
        VNAbstractSignal t(nullptr, QStringLiteral("fz.T"), QStringLiteral("Kelvin"), QStringLiteral("4.2"));
        dir.write(QStringLiteral("rows.plot"),
                  QByteArray::fromBase64("V2luZG93WykwMCgsLDQ4MHgyNzJdKHdoAQAAAAAAAABpdGFjaykKRnVsbCBBeGlzJkJhcihyZWQpPWZ6"
                                         "LlQoTGVnZRhkKQpGcmFtZWQgQnV0dG9uKGJsZXUpPQBpdGFjaykKRnVsbCBBeGlzJkJhcihyZWQp"
                                         "PWZ6LlRsMDApCkxlZ2VuZHNbKGEkdWUpCg=="));
        VNGraph graph(QStringLiteral("g"));
        VNScript loader;
        loader.loadFile(nullptr, dir.filePath(QStringLiteral("rows.plot")), true, QString(), &graph);
        QVERIFY2(loader.getErrorReport().contains(QStringLiteral("fz.Tl00")), qPrintable(loader.getErrorReport()));
        QCOMPARE(graph.numTraces(), 1);
        QCOMPARE(graph.numLegends(), 2);
        QPointer<VNGraph> legends = graph.getLegendsWindow();
        QVERIFY(legends);
        QVERIFY(legends->height() < graph.getTraceManager()->getLineHeight() + 5);
        graph.show();
        QVERIFY(!graph.grab().isNull());

        delete graph.getTraceManager()->getTraces().first();
        QCOMPARE(graph.numTraces(), 0);
        QCOMPARE(graph.numLegends(), 1);
        QVERIFY(!graph.grab().isNull());
        QVERIFY(legends && !legends->grab().isNull());
        for (VNLegend* legend : graph.getLegendManager()->getLegends())
            QVERIFY(legend->getRequestedRect().height() >= 0);
    }

    // A graph deleted while the load that made it waits for a signal in a
    // pool thread: the wait ends and the load never touches it again.
    void deletedDuringLoad()
    {
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("ts.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        dir.write(QStringLiteral("wait.txt"), QStringLiteral("Window[300x200](white,black)\n"
                                                             "Bar(red)=ts.A(Legend)\n"
                                                             "Bar(red)=ts.Later(Legend)\n"
                                                             "Window[310x210](white,black)\n"));
        VNScript script;
        std::atomic<bool> done{false};
        const QString path = dir.filePath(QStringLiteral("wait.txt"));
        std::thread worker([&] {
            script.loadFile(nullptr, path, false, QString(), nullptr);
            done = true;
        });
        auto joinWorker = qScopeGuard([&] { worker.join(); });
        QElapsedTimer clock;
        clock.start();
        while (!(script.getCurrentWindow() && script.isWaiting()) && clock.elapsed() < 5000)
            QTest::qWait(10);
        QPointer<VNGraph> window = script.getCurrentWindow();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->getStatusMessage().contains(QStringLiteral("ts.Later")), 5000);
        delete window.data();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
        QVERIFY(!script.isWaiting());
        joinWorker.dismiss();
        worker.join();
        // The last window line made a window of its own.
        QVERIFY(script.getCurrentWindow() != window.data());
        delete script.getCurrentWindow();
    }
};

VN_TEST(tst_GraphScript)
#include "tst_GraphScript.moc"
