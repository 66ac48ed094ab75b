// The desktop front end.
//
// BM_ConnectedToScreens: an instrument window connects to a second calvane
// -sim (the sample unit, SCPI on a free loopback port) and the unit's own
// screens are shown; each iteration runs from Connect to the shown screens.
// BM_LocalScreens: building the screen manager of that same unit and its
// devices without the link (what the window does once it is connected); the
// goal is Connect at most 1.5 times this. The connection moves through its
// states (connecting, configuration, database) one unit pass at a time, a
// pass every 250 ms, and fetches the peer's files on the way.
//
// BM_SaveDesktop: "Save Desktop" of 20 plot panels beside BM_PlainToFile, the
// same 20 graphs written by toFile one after the other (goal at most 1.2).
#include "benchmain.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFileManager.h"
#include "VNGraph.h"
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"
#include "VNLegendOptions.h"
#include "VNMainScreen.h"
#include "VNScreenManager.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

using namespace VNModel;
using VNGui::VNInstrumentScreen;
using VNGui::VNMainScreen;
using VNGui::VNScreenManager;

namespace {

QString sourcePath(const QString& relative)
{
    return QStringLiteral(VN_SOURCE_DIR "/") + relative;
}

QString binPath(const QString& program)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Waits, serving events, until done() holds or ms have passed.
template <typename Done>
bool waitFor(Done done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The second instrument: calvane -sim on a copy of the sample unit, with its
// board simulator, serving SCPI on a free port.
struct Peer {
    QTemporaryDir dir;
    QProcess sim, calvane;
    quint16 port = 0;
    QString error;

    Peer()
    {
        if (!VNFileManager::copyDirectory(QDir(sourcePath(QStringLiteral("sample"))), QDir(dir.path()), false)) {
            error = QStringLiteral("the sample unit could not be copied");
            return;
        }
        QFile cfg(dir.filePath(QStringLiteral("calvane.cfg")));
        if (!cfg.open(QIODevice::ReadWrite)) {
            error = QStringLiteral("calvane.cfg of the copy cannot be opened");
            return;
        }
        QByteArray text = cfg.readAll();
        port = freePort();
        text.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(port));
        cfg.resize(0);
        cfg.write(text);
        cfg.close();
        for (QProcess* p : {&sim, &calvane}) {
            p->setWorkingDirectory(dir.path());
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        sim.start(binPath(QStringLiteral("vn_psu_sim")),
                  {QStringLiteral("--link"), dir.filePath(QStringLiteral("psu_line")), QStringLiteral("--boards"),
                   QStringLiteral("1")});
        QByteArray simOutput;
        if (!waitFor(
                [&] {
                    simOutput += sim.readAll();
                    return simOutput.contains("vn_psu_sim ready");
                },
                5000)) {
            error = QStringLiteral("vn_psu_sim did not start");
            return;
        }
        calvane.start(binPath(QStringLiteral("calvane")), {QStringLiteral("-sim")});
        const bool serving = waitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            },
            40000);
        if (!serving)
            error = QStringLiteral("calvane -sim did not serve SCPI: ") + QString::fromLocal8Bit(calvane.readAll().right(500));
    }
    ~Peer()
    {
        for (QProcess* p : {&calvane, &sim}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(2000);
        }
    }
};

// The desktop's working directory: a copy of "sample-desktop" in remote mode
// whose instrument "Sample" is the peer, and its instrument window.
struct Desktop {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    VNInstrumentScreen* window = nullptr;
    VNAbstractUnit* unit = nullptr;

    explicit Desktop(quint16 port)
    {
        VNFileManager::copyDirectory(QDir(sourcePath(QStringLiteral("sample-desktop"))), QDir(dir.path()), false);
        QFile::copy(sourcePath(QStringLiteral("sample/vn_style.css")), dir.filePath(QStringLiteral("vn_style.css")));
        QDir(dir.path()).mkpath(QStringLiteral("remote"));
        QDir(dir.path()).mkpath(QStringLiteral("scripts"));
        QDir::setCurrent(dir.path());
        VNDataManager* manager = VNDataManager::getInstance();
        manager->getAttributes()->insert(GUI_CFG_MODE, QStringLiteral("remote"));
        if (port)
            writeFile(QStringLiteral("remote/Sample"), "interface,tcp client\naddress,127.0.0.1\nport," +
                                                           QByteArray::number(port) +
                                                           "\neol,\\n\ntimeout,500\nautostart,Off\n");
        manager->loadInterfaces();
        manager->createRemoteUnits();
        unit = manager->getUnit(QStringLiteral("Sample"));
        VNMainScreen* main = VNMainScreen::getInstance(true);
        window = unit ? main->getInstrumentWindow(unit) : nullptr;
        if (window) {
            window->show();
            window->createNewInterface(QStringLiteral("Sample"));
        }
    }
    ~Desktop()
    {
        if (VNMainScreen* main = VNMainScreen::getInstance(false)) {
            for (const QPointer<QMainWindow>& w : main->windows())
                delete w.data();
            delete main;
        }
        VNDataManager* manager = VNDataManager::getInstance();
        for (VNAbstractUnit* u : manager->getUnits())
            manager->removeUnit(u);
        QDir::setCurrent(previous);
    }

    bool showsScreens() const { return window->screens() && window->screens()->isVisible(); }
    bool connect()
    {
        window->form()->actionConnect->trigger();
        return waitFor([&] { return showsScreens(); }, 60000);
    }
    bool disconnect()
    {
        window->form()->actionDisconnect->trigger();
        return waitFor([&] { return !window->screens(); }, 10000);
    }
};

struct Link {
    Peer peer;
    std::unique_ptr<Desktop> desktop;
    Link()
    {
        if (peer.error.isEmpty())
            desktop = std::make_unique<Desktop>(peer.port);
    }
};

Link& link()
{
    static Link* shared = new Link;  // the peer stays until the program ends
    return *shared;
}

// Skips with the reason when there is no connected peer to measure against.
bool ready(benchmark::State& state)
{
    Link& l = link();
    if (!l.peer.error.isEmpty()) {
        state.SkipWithError(qPrintable(l.peer.error));
        return false;
    }
    if (!l.desktop->window) {
        state.SkipWithError("no instrument window for \"Sample\"");
        return false;
    }
    return true;
}

void BM_ConnectedToScreens(benchmark::State& state)
{
    if (!ready(state))
        return;
    Desktop& d = *link().desktop;
    // The first Connect after the definition is saved tests the line first.
    if (!d.showsScreens() && !d.connect()) {
        state.SkipWithError("the first connection showed no screens");
        return;
    }
    for (auto _ : state) {
        d.disconnect();
        QElapsedTimer clock;
        clock.start();
        if (!d.connect()) {
            state.SkipWithError("no screens within 60 s of Connect");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["devices"] = double(d.unit->getDevices().size());
}
BENCHMARK(BM_ConnectedToScreens)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LocalScreens(benchmark::State& state)
{
    if (!ready(state))
        return;
    Desktop& d = *link().desktop;
    if (!d.showsScreens() && !d.connect()) {
        state.SkipWithError("no connected unit to build screens for");
        return;
    }
    // The window's own manager is taken away for the measurement; the unit
    // keeps its mirror devices while it stays connected.
    d.window->screens()->hide();
    QWidget host;
    host.setFixedSize(486, 282);
    host.show();
    VNScreenManager* shown = d.window->screens();
    shown->setParent(nullptr);
    for (auto _ : state) {
        auto* manager = new VNScreenManager(&host, d.unit, Qt::FramelessWindowHint);
        manager->buildScreens();
        manager->configureHomeScreens();
        manager->setFixedSize(482, 280);
        manager->move(2, 0);
        manager->show();
        QCoreApplication::processEvents();
        state.PauseTiming();
        delete manager;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["devices"] = double(d.unit->getDevices().size());
    delete shown;  // the window builds a new one at its next connection
    d.disconnect();
}
BENCHMARK(BM_LocalScreens)->Iterations(5)->Unit(benchmark::kMillisecond);

// --- the saved desktop ----------------------------------------------------------------------

constexpr int Panels = 20;

// Twenty plot panels of two traces each in the main window.
struct PanelDesktop {
    Desktop desktop{0};
    std::vector<std::unique_ptr<VNAbstractSignal>> signalList;
    std::vector<VNGraph*> graphs;
    QTemporaryDir out;

    PanelDesktop()
    {
        VNMainScreen* main = VNMainScreen::getInstance(true);
        for (int i = 0; i < Panels; ++i) {
            signalList.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("bd.T%1").arg(i),
                                                         QStringLiteral("Kelvin"), QStringLiteral("4.2")));
            signalList.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("bd.P%1").arg(i),
                                                         QStringLiteral("mbar"), QStringLiteral("1000")));
            auto* graph = new VNGraph(QStringLiteral("Plot-p%1").arg(i));
            graph->setGeometry(40, 40, 480, 272);
            graph->setScriptMode(1);
            new VNTrace(signalList[signalList.size() - 2].get(), graph, QPen(Qt::red), QStringLiteral("Legend"),
                        VNLegendOptions::LAYOUT_BAR, 0);
            new VNTrace(signalList.back().get(), graph, QPen(Qt::green), QStringLiteral("Legend"),
                        VNLegendOptions::LAYOUT_BAR, 0);
            main->newWidget(graph);
            graphs.push_back(graph);
        }
        QCoreApplication::processEvents();
    }
};

PanelDesktop& panels()
{
    static PanelDesktop* shared = new PanelDesktop;
    return *shared;
}

void BM_SaveDesktop(benchmark::State& state)
{
    PanelDesktop& p = panels();
    VNMainScreen* main = VNMainScreen::getInstance(false);
    const QString dir = p.out.filePath(QStringLiteral("desktop"));
    for (auto _ : state)
        main->saveAll(dir);
    if (QDir(dir).entryList(QDir::Files).size() != Panels)
        state.SkipWithError("the desktop does not hold a file per panel");
    state.SetItemsProcessed(state.iterations() * Panels);
}
BENCHMARK(BM_SaveDesktop)->Unit(benchmark::kMillisecond);

void BM_PlainToFile(benchmark::State& state)
{
    PanelDesktop& p = panels();
    const QString dir = p.out.filePath(QStringLiteral("plain"));
    QDir().mkpath(dir);
    for (auto _ : state) {
        for (VNGraph* graph : p.graphs) {
            // toFile without equations appends: each file is written anew.
            const QString path = dir + QLatin1Char('/') + graph->objectName();
            QFile::remove(path);
            if (!graph->toFile(path, false))
                state.SkipWithError("a graph could not be written");
        }
    }
    state.SetItemsProcessed(state.iterations() * Panels);
}
BENCHMARK(BM_PlainToFile)->Unit(benchmark::kMillisecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_WIDGETS(QApplication)
