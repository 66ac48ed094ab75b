// Instrument windows: against a second calvane -sim serving SCPI on a free
// port (connected, the unit's own screens, Disconnect, a peer that goes), and
// on a pty playing a USB or RS-232 instrument (the connection test: a legacy
// echo, silence, a search stopped by Disconnect); against a dead port, a peer
// that closes at once and one that answers *IDN? but nothing else, the
// window shows and logs each failure and tries again, later each time, until
// Disconnect.
#include "DesktopFixture.h"
#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"
#include "VNInterface.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNChannelSummaryWidget.h"
#include "VNComboBoxDialog.h"
#include "VNControlLoopCfgScreen.h"
#include "VNLineEditWidget.h"
#include "VNReadingText.h"
#include "VNSensorDetailsScreen.h"
#include "VNGraph.h"
#include "VNTrace.h"
#include "VNTraceManager.h"
#include "logcapture.h"
#include "paneltestkit.h"
#include "plotchecks.h"
#include "VNCommManager.h"
#include "VNMainScreen.h"
#include "VNScreenManager.h"
#include "VNScript.h"
#include "VNSignalConfig.h"
#include "VNSensor.h"
#include "VNControlLoopCfg.h"
#include "VNProfile.h"
#include "VNComboBox.h"
#include "VNSignalFactory.h"
#include "childprocess.h"
#include "ptypair.h"
#include "scpiclient.h"
#include "signalcount.h"

#include <QSignalSpy>
#include <QtTest>

#include <QHostAddress>
#include <QLabel>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#include <cmath>
#include <csignal>
#include <memory>

using desktoptest::DesktopDir;
using VNGui::VNInstrumentScreen;
using VNGui::VNMainScreen;
using VNModel::VNAbstractUnit;
using VNModel::VNDataManager;
using vntest::ChildProcess;

using desktoptest::showsScreens;
using desktoptest::windowFor;

class tst_InstrumentScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectsToAnotherCalvane();
    void screensShowTheInstrumentsLiveValues();
    void silentInstrumentIsNotAnswering();
    void restoredPlotFollowsTheData();
    void newPlotFitsEveryAxisLive();
    void waitingPlotLeavesTheGlobalPool();
    void legacyEchoOnUsb();
    void silentUsbIsAConnectionError();
    void disconnectStopsTheSerialSearch_data();
    void disconnectStopsTheSerialSearch();
    void failedConnectionIsShownAndTriedAgain_data();
    void failedConnectionIsShownAndTriedAgain();
    void connectOnStartFailedBeforeItsWindow();
};

// The connection test runs on a thread of its own: a timer of the interface
// it stops or starts from there would go on as it was.
void tst_InstrumentScreen::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Timers cannot be (stopped|started) from another thread")));
}

void tst_InstrumentScreen::initTestCase()
{
    // A serial line signals its input (O_ASYNC); the program ignores the
    // signal at start, and so does this test.
    std::signal(SIGIO, SIG_IGN);
}

void tst_InstrumentScreen::cleanup()
{
    desktoptest::deleteMainWindow();
}

void tst_InstrumentScreen::connectsToAnotherCalvane()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());

    DesktopDir desk;
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,Off\n"));
    VNInstrumentScreen* window = windowFor("Sample");
    QVERIFY(window);
    VNAbstractUnit* unit = window->getUnit();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->statusText(), QString("Disconnected"));
    QVERIFY(desktoptest::grab("instrument-disconnected", window));

    // Settings saved: the next Connect tests first (a TCP client answers by
    // connecting), then connects.
    window->createNewInterface("Sample");
    QVERIFY(window->testBeforeConnect());
    QSignalSpy tested(window, &VNInstrumentScreen::testFinished);
    window->form()->actionConnect->trigger();
    QTRY_COMPARE(tested.count(), 1);
    QCOMPARE(tested.at(0).at(0).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(showsScreens(window), 10000);
    QVERIFY(!window->form()->actionConnect->isEnabled());
    QVERIFY(window->form()->actionDisconnect->isEnabled());
    QTest::qWait(300);
    QVERIFY(desktoptest::grab("instrument-connected", window));

    // An idle window stays on the screen its user opened.
    VNGui::VNScreenManager* screens = window->screens();
    screens->displaySettingsScreen();
    VNGui::VNAbstractScreen* settings = screens->currentScreen();
    QVERIFY(settings && settings != screens->getHomeInstance(0));
    QSignalSpy idle(settings->inactivityTimer(), &QTimer::timeout);
    settings->inactivityTimer()->start(1);
    QTRY_VERIFY(idle.count() > 0);
    settings->inactivityTimer()->stop();
    QCOMPARE(screens->currentScreen(), settings);

    // Disconnect takes the screens away.
    window->form()->actionDisconnect->trigger();
    QCOMPARE(window->statusText(), QString("Disconnected"));
    QCOMPARE(window->screens(), nullptr);
    QVERIFY(window->form()->actionConnect->isEnabled());

    // Connected again (no test now), then the peer goes.
    window->form()->actionConnect->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(showsScreens(window), 10000);
    QVERIFY(peer.signal(SIGKILL));
    QVERIFY(peer.wait(10000));
    // The loss is shown with its reason; the window tries again until
    // Disconnect.
    QTRY_VERIFY2_WITH_TIMEOUT(window->statusText().startsWith("Connection failed, next try in "),
                              qPrintable(window->statusText()), 15000);
    QVERIFY2(window->failureLabel()->text().contains("closed", Qt::CaseInsensitive),
             qPrintable(window->failureLabel()->text()));
    QTRY_COMPARE(window->screens(), nullptr);
    QCOMPARE(unit->getConnectionState(), 0);
    QVERIFY(window->retryDelayMs() > 0);
    window->form()->actionDisconnect->trigger();
    QCOMPARE(window->statusText(), QString("Disconnected"));
    QCOMPARE(window->retryDelayMs(), 0);
}

namespace {

// The number a reading shows ("301.155 K", "301.1552") and its decimals.
bool shownNumber(const QString& text, double* value, int* decimals)
{
    static const QRegularExpression number(QStringLiteral("^\\s*(-?\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return false;
    *decimals = int(m.captured(2).size());
    *value = m.captured(0).toDouble();
    return true;
}

// The peer's answer to a SCPI query, asked on a connection of its own (the
// peer serves one client at a time).
QByteArray peerReply(quint16 port, const QByteArray& query)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return QByteArray();
    const QByteArray reply = vntest::scpiAsk(client, query + "\n").trimmed();
    client.disconnectFromHost();
    return reply;
}

// The value the peer answers for a SCPI reading ("STAT:...:301.1552K").
double peerValue(quint16 port, const QByteArray& query)
{
    const QByteArray reply = peerReply(port, query);
    static const QRegularExpression tail(QStringLiteral(":(-?[0-9.]+(?:[eE][-+]?\\d+)?)[^:]*$"));
    const QRegularExpressionMatch m = tail.match(QString::fromLatin1(reply));
    return m.hasMatch() ? m.captured(1).toDouble() : qQNaN();
}

// Whether the label shows value, to the label's decimals.
bool showsValue(QLabel* label, double value)
{
    double shown = 0;
    int decimals = 0;
    if (!label || !shownNumber(label->text(), &shown, &decimals))
        return false;
    return std::abs(shown - value) <= 0.5 * std::pow(10.0, -decimals) + 1e-9;
}

// The window of the instrument "Sample", the peer at port, in a main window
// made afresh: connected by its Connect as a user connects it, showing the
// instrument's screens; null when it does not.
void connectSample(quint16 port, VNInstrumentScreen** shown)
{
    *shown = nullptr;
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,Off\n"));
    VNInstrumentScreen* window = windowFor("Sample");
    QVERIFY(window);
    window->createNewInterface("Sample");
    window->form()->actionConnect->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(showsScreens(window), 10000);
    *shown = window;
}

// The home tile of a device of the instrument the window shows.
VNGui::VNChannelSummaryWidget* tileOf(VNInstrumentScreen* window, const char* uid)
{
    VNGui::VNChannelSummaryWidget* tile = nullptr;
    for (VNGui::VNChannelSummaryWidget* t : window->screens()->findChildren<VNGui::VNChannelSummaryWidget*>())
        if (t->isVisible() && t->ui.labelSenseTitle->text().contains(QLatin1String(uid)))
            tile = t;
    return tile;
}

// The sensor's temperature as the peer answers it over SCPI once its
// simulated stage has come to rest (two answers a second apart agree); NaN
// when it does not within a minute.
double restingTemperature(quint16 port)
{
    double temperature = qQNaN();
    const auto resting = [&] {
        const double before = temperature;
        QTest::qWait(1000);
        temperature = peerValue(port, "READ:DEV:MB1.T1:TEMP:SIG:TEMP");
        return temperature > 1 && std::abs(temperature - before) < 1e-4;
    };
    return QTest::qWaitFor(resting, 60000) ? temperature : qQNaN();
}

} // namespace

void tst_InstrumentScreen::screensShowTheInstrumentsLiveValues()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());
    // The sensor's temperature as the instrument answers it over SCPI, once
    // its simulated stage has come to rest.
    const double temperature = restingTemperature(port);
    QVERIFY(!qIsNaN(temperature));
    // A set point nobody gave (the DB1.T1 loop's file has none) is answered
    // as a value the instrument does not have yet.
    QCOMPARE(peerReply(port, "READ:DEV:DB1.T1:TEMP:LOOP:TSET"), QByteArray("STAT:DEV:DB1.T1:TEMP:LOOP:TSET:nanK"));

    DesktopDir desk;
    vntest::WarningCapture warnings;
    VNInstrumentScreen* window = nullptr;
    connectSample(port, &window);
    if (!window)
        return;
    QPointer<VNAbstractUnit> unit = window->getUnit();

    // The mirror is made where its unit lives, which owns it.
    const QStringList threadWarnings = warnings.matching("different thread");
    QVERIFY2(threadWarnings.isEmpty(), qPrintable(threadWarnings.join('\n')));
    VNModel::VNAbstractDevice* sensor = VNModel::VNAbstractDevice::getDevice(unit, "Sample.MB1.T1");
    QVERIFY(sensor);
    QCOMPARE(sensor->parent(), unit.data());

    // The home tile of the sensor shows the value the instrument answers.
    VNGui::VNChannelSummaryWidget* tile = tileOf(window, "MB1.T1");
    QVERIFY(tile);
    QTRY_VERIFY2_WITH_TIMEOUT(showsValue(tile->ui.labelSenseReading, temperature),
                              qPrintable(tile->ui.labelSenseReading->text()), 10000);
    // Its heater shows by its own name, whole.
    QVERIFY(tile->ui.labelHeater->isVisibleTo(tile));
    QCOMPARE(tile->ui.labelHeater->text(), QStringLiteral("MB0.H1"));
    // An unassigned tile shows its title and no number.
    int unassigned = 0;
    for (VNGui::VNChannelSummaryWidget* t : window->screens()->findChildren<VNGui::VNChannelSummaryWidget*>()) {
        if (!t->isVisible() || t->ui.labelSenseTitle->text() != QStringLiteral("None"))
            continue;
        ++unassigned;
        QVERIFY2(!t->ui.labelSenseReading->isVisibleTo(t) || t->ui.labelSenseReading->text().isEmpty(),
                 qPrintable(t->ui.labelSenseReading->text()));
    }
    QVERIFY(unassigned > 0);
    QVERIFY(desktoptest::grab("instrument-live", window));

    // So do the six readings of its Sensor Details.
    window->screens()->displaySensorDetailsScreen(sensor);
    auto* details = qobject_cast<VNGui::VNSensorDetailsScreen*>(window->screens()->currentScreen());
    QVERIFY(details);
    const QList<QPointer<VNModel::VNAbstractSignal>> rows = sensor->getSignalList(false);
    const int row = rows.indexOf(sensor->getSignalByName("Temperature"));
    QVERIFY(row >= 0 && row < VNGui::SENSOR_READING_ROWS);
    QTRY_VERIFY2_WITH_TIMEOUT(showsValue(details->form().labelReading[row], temperature),
                              qPrintable(details->form().labelReading[row]->text()), 10000);
    for (int i = 0; i < qMin(int(rows.size()), VNGui::SENSOR_READING_ROWS); ++i)
        QVERIFY2(details->form().labelReading[i]->text() != VNGui::NO_READING_TEXT, qPrintable(QString::number(i)));
    QVERIFY(desktoptest::grab("instrument-sensor-details", window));

    // The Control screen shows that set point missing, as the instrument's
    // own panel does, not as 0.
    window->screens()->displayControlLoopCfgScreen();
    auto* control = qobject_cast<VNGui::VNControlLoopCfgScreen*>(window->screens()->currentScreen());
    QVERIFY(control);
    QVERIFY(control->shownLoop());
    QVERIFY2(control->shownLoop()->getUID(true).contains(".DB1.T1"), qPrintable(control->shownLoop()->getUID(true)));
    QCOMPARE(control->setPointField()->text(), VNGui::NO_READING_TEXT);
    // Still so after the unit has acquired again.
    vntest::SignalCount acquired(unit.data(), &VNAbstractUnit::acquired);
    QTRY_VERIFY_WITH_TIMEOUT(acquired.count() >= 2, 10000);
    QCOMPARE(control->setPointField()->text(), VNGui::NO_READING_TEXT);
    QVERIFY(desktoptest::grab("instrument-control-unset", window));

    // A picker of the screen opens over the window that asked for it, not
    // at the corner of the desktop's screen.
    window->move(159, 247);
    QTRY_COMPARE(window->pos(), QPoint(159, 247));
    {
        paneltest::PopupsOn popups;
        VNGui::VNComboBoxDialog* picker = VNGui::VNComboBoxDialog::getStringComboBox(
            details, "Choose", {"a", "b"}, "a", false, QAbstractItemView::SingleSelection);
        QPoint shownAt;
        QTimer::singleShot(0, picker, [&] {
            shownAt = picker->pos();
            picker->reject();
        });
        picker->exec();
        QCOMPARE(shownAt, window->screens()->mapToGlobal(QPoint(0, 2)));
        QVERIFY(window->frameGeometry().contains(shownAt));
    }

    // Delete Instrument frees the mirror with its unit.
    QList<QPointer<VNModel::VNAbstractDevice>> mirror = unit->getDevices();
    QVERIFY(!mirror.isEmpty());
    window->form()->actionDelete->trigger();
    QTRY_VERIFY(unit.isNull());
    for (const QPointer<VNModel::VNAbstractDevice>& device : std::as_const(mirror))
        QVERIFY2(device.isNull(), qPrintable(device ? device->objectName() : QString()));
    QCOMPARE(VNModel::VNAbstractDevice::getDevice(nullptr, "Sample.MB1.T1"), nullptr);
}

// An instrument that stops answering with its connection open (a hung
// instrument, a dead switch port; SIGSTOP here): within a few seconds the
// window says it is not answering, the log says so, and every reading of the
// instrument shows "---", its last values not passed off as current; once
// it runs again it comes back by itself, on the same connection.
void tst_InstrumentScreen::silentInstrumentIsNotAnswering()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());

    DesktopDir desk;
    vntest::WarningCapture warnings;
    VNInstrumentScreen* window = nullptr;
    connectSample(port, &window);
    if (!window)
        return;
    QPointer<VNAbstractUnit> unit = window->getUnit();
    VNGui::VNChannelSummaryWidget* tile = tileOf(window, "MB1.T1");
    QVERIFY(tile);
    QLabel* reading = tile->ui.labelSenseReading;
    const auto showsNumber = [reading] {
        double value = 0;
        int decimals = 0;
        return shownNumber(reading->text(), &value, &decimals);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(showsNumber(), qPrintable(reading->text()), 10000);
    // The readings of the instrument: the values it sends and those worked
    // out from them, not a value the desktop sets itself.
    const auto readings = [&unit] {
        QList<QPointer<VNModel::VNAbstractSignal>> list;
        for (const QPointer<VNModel::VNAbstractDevice>& device : unit->getDevices())
            if (device)
                for (const QPointer<VNModel::VNAbstractSignal>& signal : device->getSignalList(false))
                    if (signal && (signal->getHal() || signal->getSource()))
                        list << signal;
        return list;
    };
    // The tiles that show a value, and the heater's bar.
    QList<QLabel*> tileReadings;
    for (VNGui::VNChannelSummaryWidget* t : window->screens()->findChildren<VNGui::VNChannelSummaryWidget*>())
        if (t->isVisible() && t->ui.labelSenseTitle->text() != QStringLiteral("None"))
            tileReadings << t->ui.labelSenseReading;
    QVERIFY(tileReadings.size() >= 2);
    QVERIFY(tile->ui.barHeater->isVisibleTo(tile));
    const auto tilesShowing = [&tileReadings, tile] {
        QStringList shown;
        for (QLabel* label : std::as_const(tileReadings))
            if (label->text() != VNGui::NO_READING_TEXT)
                shown << label->text();
        if (tile->ui.barHeater->text() != VNGui::NO_READING_TEXT)
            shown << tile->ui.barHeater->text();
        return shown;
    };
    QVERIFY(readings().size() > 5);
    const auto present = [&readings] {
        QStringList names;
        for (const QPointer<VNModel::VNAbstractSignal>& signal : readings())
            if (signal && !std::isnan(signal->getValue()))
                names << signal->objectName();
        return names;
    };
    vntest::SignalCount states(unit.data(), &VNAbstractUnit::available);

    QVERIFY(peer.signal(SIGSTOP));
    QTRY_VERIFY2_WITH_TIMEOUT(window->statusText().contains("not answering", Qt::CaseInsensitive),
                              qPrintable(window->statusText()), 15000);
    QTRY_VERIFY2(tilesShowing().isEmpty(), qPrintable(tilesShowing().join(", ")));
    QVERIFY2(present().isEmpty(), qPrintable(present().join(", ")));
    QVERIFY2(!warnings.matching("Sample: no answer from the instrument").isEmpty(),
             qPrintable(warnings.lines().join('\n')));
    // It stays so while the instrument is silent; the screens stay.
    QTest::qWait(1500);
    QVERIFY2(tilesShowing().isEmpty(), qPrintable(tilesShowing().join(", ")));
    QVERIFY2(present().isEmpty(), qPrintable(present().join(", ")));
    QVERIFY(window->statusText().contains("not answering", Qt::CaseInsensitive));
    QVERIFY(showsScreens(window));
    QVERIFY(desktoptest::grab("instrument-not-answering", window));

    QVERIFY(peer.signal(SIGCONT));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(showsNumber(), qPrintable(reading->text()), 10000);
    // The same connection all along: the unit never left Connected.
    QCOMPARE(unit->getConnectionState(), int(VNAbstractUnit::STATE_CONNECTED));
    QCOMPARE(states.count(), 0);
    QCOMPARE(window->retryDelayMs(), 0);
    unit->disconnectUnit();
}

// A desktop saved with a plot of the instrument and started again while the
// instrument serves: the instrument set to connect at start connects by
// itself, its window shows where it was saved, and the restored plot's axes
// follow the live reading once it arrives, as a new plot's do.
void tst_InstrumentScreen::restoredPlotFollowsTheData()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());
    // The instrument has served for a while: its stage has come to rest.
    const double temperature = restingTemperature(port);
    QVERIFY(!qIsNaN(temperature));

    DesktopDir desk;
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,On\n"));
    QVERIFY(desktoptest::writeFile(desk.path("scripts/Plot-a"),
                                   "Window[(100,100),400x300](white,black)\n"
                                   "Full Axis&Bar(red)=Sample.MB1.T1.Temperature(Legend)\n"));
    // The program's start: the definitions, their units and threads, then
    // the main window with the saved desktop.
    VNDataManager* manager = VNDataManager::getInstance();
    manager->loadInterfaces();
    manager->createRemoteUnits();
    QPointer<VNAbstractUnit> unit = manager->getUnit("Sample");
    QVERIFY(unit);
    unit->start();
    // The instrument window was saved showing at (123, 145).
    QVERIFY(desktoptest::writeFile(desk.path("instruments.layout"), "Sample,123,145,1\n"));
    desktoptest::deleteMainWindow();
    VNMainScreen* main = VNMainScreen::getInstance(true);
    main->show();

    VNInstrumentScreen* window = main->getInstrumentWindow(unit);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), QPoint(123, 145));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(showsScreens(window), 10000);
    QVERIFY(window->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(main->getWindow(QStringLiteral("Plot : a")), 10000);
    QMainWindow* plot = main->getWindow(QStringLiteral("Plot : a"));
    auto* graph = qobject_cast<VNModel::VNGraph*>(plot->centralWidget());
    QVERIFY(graph);
    QTRY_COMPARE_WITH_TIMEOUT(graph->numTraces(), 1, 20000);
    VNModel::VNTrace* trace = graph->getTraceManager()->getTraces().first();
    VNModel::VNAbstractSignal* signal = trace->getSignal();
    QVERIFY(signal);
    // The reading lies inside the axis's range, not on its border.
    const auto inside = [&] {
        const double value = signal->getValue();
        const QRectF data = trace->getVisibleData().normalized();
        return std::isfinite(value) && value > 1 && data.top() < value && value < data.bottom();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(inside(), qPrintable(QStringLiteral("%1 outside %2..%3")
                                                       .arg(signal->getValue())
                                                       .arg(trace->getVisibleData().normalized().top())
                                                       .arg(trace->getVisibleData().normalized().bottom())),
                              20000);
    QTest::qWait(1200);
    QVERIFY(desktoptest::grab("desktop-restored-plot", plot));
    // Saved again after a move, the window's new place is kept.
    window->move(150, 160);
    QTRY_COMPARE(window->pos(), QPoint(150, 160));
    main->saveAll();
    QCOMPARE(desktoptest::readFile(desk.path("instruments.layout")), QByteArray("Sample,150,160,1\n"));
    unit->disconnectUnit();
}

// New Plot of a connected instrument's stage temperature and its heater's
// power, picked as a user picks them, then a warm-up to 310 K: each Y axis
// follows its trace live, as the panel's plot does, and both traces lie
// inside their axes, off the frame, the heater's power drawn as it rises.
// After the user zoomed, Zoom > Auto Range fits every axis again and the
// time axis follows the data again.
void tst_InstrumentScreen::newPlotFitsEveryAxisLive()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY2(desktoptest::startPeer(peerDir.path(), &port, sim, peer), peer.standardError().right(2000).constData());
    const double resting = restingTemperature(port);
    QVERIFY(!qIsNaN(resting));

    DesktopDir desk;
    VNInstrumentScreen* window = nullptr;
    connectSample(port, &window);
    if (!window)
        return;
    QPointer<VNAbstractUnit> unit = window->getUnit();
    VNMainScreen* main = VNMainScreen::getInstance(false);
    QVERIFY(main);
    main->show();

    VNMainScreen::setNameAsker([](QWidget*, const QString&, const QString&) { return QStringLiteral("warm"); });
    auto asker = qScopeGuard([] { VNMainScreen::setNameAsker(nullptr); });
    QVERIFY(main->newPlot());
    VNSignalConfig* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<VNSignalConfig*>(top); d && d->isVisible() && !d->graph())
            dialog = d;
    QVERIFY(dialog);
    // The instrument's devices and signals go by its name, all of them (the
    // loop's set point and outputs were named by the bare UID).
    const QStringList devices = dialog->deviceBox()->entries();
    QListWidget* available = dialog->availableList();
    dialog->changeDevice(QStringLiteral("All "));
    QStringList names;
    for (int i = 0; i < available->count(); ++i)
        names << available->item(i)->text();
    QVERIFY(names.contains(QStringLiteral("Sample.MB1.T1.SetPoint")));
    for (const QPointer<VNModel::VNAbstractDevice>& device : unit->getDevices()) {
        if (!device)
            continue;
        const QString bare = device->getDeviceUID();
        QVERIFY2(!devices.contains(bare), qPrintable(bare));
        const QStringList unprefixed = names.filter(QRegularExpression(QStringLiteral("^") +
                                                                       QRegularExpression::escape(bare + QLatin1Char('.'))));
        QVERIFY2(unprefixed.isEmpty(), qPrintable(unprefixed.join(QLatin1Char(' '))));
    }
    for (const QString& name : {QStringLiteral("Sample.MB1.T1.Temperature"), QStringLiteral("Sample.MB0.H1.Power")}) {
        const QString device = name.section(QLatin1Char('.'), 0, 2);
        QVERIFY2(devices.contains(device), qPrintable(devices.join(QLatin1Char('|'))));
        dialog->changeDevice(device);
        const QList<QListWidgetItem*> items = available->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        available->scrollToItem(items.first());
        paneltest::tap(available->viewport(), available->visualItemRect(items.first()).center());
        paneltest::tap(dialog->findChild<QPushButton*>(QStringLiteral("addElement")));
    }
    paneltest::tap(dialog->findChild<QPushButton*>(QStringLiteral("saveSignal")));
    QMainWindow* plot = main->getWindow(QStringLiteral("Plot : warm"));
    QVERIFY(plot);
    auto* graph = qobject_cast<VNModel::VNGraph*>(plot->centralWidget());
    QVERIFY(graph);
    QCOMPARE(graph->numTraces(), 2);
    VNModel::VNTraceManager* traces = graph->getTraceManager();

    // The warm-up, set through the instrument's loop as its Control screen
    // sets it.
    auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(VNModel::VNAbstractDevice::getDevice(unit, "Sample.MB1.T1"));
    QVERIFY(sensor && sensor->getControlLoop());
    VNModel::VNAbstractSignal* temperature = sensor->getSignalByName("Temperature");
    QVERIFY(temperature);
    // From the resting stage as the instrument reports it (the mirror's
    // value before its first reading is no start of a warm-up).
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(temperature->getValue() - resting) < 1, 20000);
    const double start = temperature->getValue();
    VNModel::VNAttributes* loop = sensor->getControlLoop()->getAttributes();
    QVERIFY(loop->getAttribute(CL_SET_POINT)->setData(QStringLiteral("310")) >= 0);
    QVERIFY(loop->getAttribute(CL_HEATER_MODE)->setData(QStringLiteral("Auto")) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(temperature->getValue() > start + 5, 60000);

    // Each trace's values inside its axis, two pixels or more off the frame,
    // their rise over half of it.
    const auto fitted = [&](QString* why) {
        graph->repaint();
        const QRectF area = traces->getPlotArea();
        for (VNModel::VNTrace* trace : traces->getTraces()) {
            VNModel::VNProfile* history = trace->getProfile();
            const double lo = history ? history->getMinValue() : qQNaN();
            const double hi = history ? history->getMaxValue() : qQNaN();
            const auto y = [&](double v) { return trace->getYScale() * (v - trace->getYOffset()) + area.bottom(); };
            *why = QStringLiteral("%1: %2..%3 at %4..%5 px in %6..%7")
                       .arg(trace->getSignal()->getName(VNModel::NF_FULL_NAME))
                       .arg(lo).arg(hi).arg(y(lo)).arg(y(hi)).arg(area.bottom()).arg(area.top());
            if (!history || history->getCount() < 2 || !(y(lo) < area.bottom() - 2 && y(hi) > area.top() + 2 &&
                                                          y(lo) - y(hi) > 0.5 * area.height()))
                return false;
        }
        return true;
    };
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(fitted(&why), qPrintable(why), 20000);
    QVERIFY(desktoptest::grab("desktop-plot-warm-up", plot));
    // Each legend shows its present value, and no curve runs through a
    // legend's name or value.
    const QStringList legends = vntest::legendProblems(graph);
    QVERIFY2(legends.isEmpty(), qPrintable(legends.join('\n')));

    // The user zooms into the middle of the plot; then Auto Range from the
    // window's Zoom menu.
    traces->Zoom(traces->getPlotArea().adjusted(40, 40, -40, -40));
    QVERIFY(!traces->isFittingData());
    graph->repaint();
    QVERIFY(!fitted(&why));
    QAction* autoRange = nullptr;
    for (QAction* menu : plot->menuBar()->actions())
        if (menu->menu() && menu->text().contains(QLatin1String("Zoom")))
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == QLatin1String("Auto Range"))
                    autoRange = entry;
    QVERIFY(autoRange);
    autoRange->trigger();
    QVERIFY(traces->isFittingData() && traces->isLive());
    QTRY_VERIFY2_WITH_TIMEOUT(fitted(&why), qPrintable(why), 5000);
    unit->disconnectUnit();
}

// A saved plot's script waits for the signals it names, which a remote
// instrument's connection brings: the wait leaves the global pool to the
// connection's own work, also where that pool has a single thread (a
// one-core computer).
void tst_InstrumentScreen::waitingPlotLeavesTheGlobalPool()
{
    QThreadPool* global = QThreadPool::globalInstance();
    const int threads = global->maxThreadCount();
    global->setMaxThreadCount(1);
    auto restore = qScopeGuard([&] { global->setMaxThreadCount(threads); });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Plot-w"));
    QVERIFY(desktoptest::writeFile(path, "Window[(100,100),400x300](white,black)\n"
                                         "Full Axis&Bar(red)=tw.Later(Legend)\n"));
    QPointer<VNModel::VNScript> script = VNModel::VNSignalFactory::asyncLoadFile(path, QString(), nullptr, nullptr);
    QVERIFY(script);
    auto end = qScopeGuard([&] {
        if (!script)
            return;
        script->stopWaiting();
        QTRY_VERIFY(!script->isBusy());
        delete script->getCurrentWindow();
        delete script.data();
    });
    QTRY_VERIFY(script->getCurrentWindow()
                && script->getCurrentWindow()->getStatusMessage().contains(QStringLiteral("tw.Later")));
    // Work for the global pool while the plot waits.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    (void)QtConcurrent::run([ran] { ran->store(true); });
    QTRY_VERIFY_WITH_TIMEOUT(ran->load(), 5000);
    QVERIFY(script->isBusy());
}

void tst_InstrumentScreen::legacyEchoOnUsb()
{
    vntest::PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    DesktopDir desk;
    QVERIFY(desktoptest::writeFile("remote/Usb", "interface,USB\ncomm," + pty.path.toLatin1() +
                                                     "\neol,\\r\nautostart,Off\n"));
    VNInstrumentScreen* window = windowFor("Usb");
    QVERIFY(window);
    window->createNewInterface("Usb");
    QString statusAtEnd;
    connect(window, &VNInstrumentScreen::testFinished, this, [&] { statusAtEnd = window->statusText(); });
    QSignalSpy tested(window, &VNInstrumentScreen::testFinished);
    window->connectToUnit();
    QVERIFY(window->isTesting());
    // The instrument knows only the legacy commands: it echoes the query
    // behind a question mark.
    QVERIFY(pty.readPeer(15000, '\n').contains("*IDN?"));
    QVERIFY(pty.writePeer("?*IDN?\r"));
    QTRY_COMPARE(tested.count(), 1);
    QCOMPARE(tested.at(0).at(0).toBool(), true);
    QCOMPARE(statusAtEnd, QString("Mismatch in Protocol"));
    QHash<QString, QString> stored;
    QVERIFY(VNCommManager::loadInterfaceAttributesFromFile(stored, "Usb"));
    QCOMPARE(stored.value("eol"), QString("\n"));
    QCOMPARE(stored.value("baudrate"), QString("115200"));
    QVERIFY(window->testBeforeConnect());
    window->disconnectFromUnit();
}

void tst_InstrumentScreen::silentUsbIsAConnectionError()
{
    vntest::PtyPair pty;
    DesktopDir desk;
    const QByteArray definition = "interface,USB\ncomm," + pty.path.toLatin1() + "\neol,\\n\nautostart,Off\n";
    QVERIFY(desktoptest::writeFile("remote/Usb", definition));
    VNInstrumentScreen* window = windowFor("Usb");
    QVERIFY(window);
    window->createNewInterface("Usb");
    QSignalSpy tested(window, &VNInstrumentScreen::testFinished);
    // The GUI thread goes on while the query waits for its answer: a timer
    // keeps firing until the test ends. Counted, not timed: one blocked
    // for the whole wait would fire once at most.
    int ticksWhileTesting = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (tested.isEmpty())
            ++ticksWhileTesting;
    });
    ticker.start(10);
    window->connectToUnit();
    QCOMPARE(tested.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tested.count(), 1, 15000);
    ticker.stop();
    QVERIFY2(ticksWhileTesting >= 3, qPrintable(QString::number(ticksWhileTesting)));
    QCOMPARE(tested.at(0).at(0).toBool(), false);
    QCOMPARE(window->statusText(), QString("Error on Connection"));
    QCOMPARE(desktoptest::readFile("remote/Usb"), definition);
    QVERIFY(!window->testBeforeConnect());  // the next Connect connects without a test
    QVERIFY(window->form()->actionConnect->isEnabled());
}

void tst_InstrumentScreen::disconnectStopsTheSerialSearch_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("silent line") << false;
    QTest::newRow("the try answers after Disconnect") << true;
}

void tst_InstrumentScreen::disconnectStopsTheSerialSearch()
{
    QFETCH(bool, answers);
    vntest::PtyPair pty;
    DesktopDir desk;
    const QByteArray definition = "interface,RS232\ncomm," + pty.path.toLatin1() + "\neol,\\n\nautostart,Off\n";
    QVERIFY(desktoptest::writeFile("remote/Line", definition));
    VNInstrumentScreen* window = windowFor("Line");
    QVERIFY(window);
    window->createNewInterface("Line");
    QSignalSpy tested(window, &VNInstrumentScreen::testFinished);
    window->connectToUnit();
    QVERIFY(window->isTesting());
    QVERIFY(window->form()->actionDisconnect->isEnabled());
    QVERIFY(pty.readPeer(15000, '\n').contains("*IDN?"));
    window->form()->actionDisconnect->trigger();
    if (answers)
        QVERIFY(pty.writePeer("IDN:VELNOR INSTRUMENTS:KESTRIX:0\n"));
    // The current try ends (answered, or after five seconds of silence), no
    // further one starts, nothing connects and the port is left closed.
    QTRY_COMPARE_WITH_TIMEOUT(tested.count(), 1, 15000);
    QCOMPARE(tested.at(0).at(0).toBool(), answers);
    QVERIFY(!window->isTesting());
    QCOMPARE(pty.readPeer(300, '\n'), QByteArray());
    if (!answers)
        QCOMPARE(desktoptest::readFile("remote/Line"), definition);
    VNAbstractUnit* unit = window->getUnit();
    QVERIFY(unit && unit->getInterface() && unit->getInterface()->interface());
    QTRY_VERIFY(!unit->getInterface()->interface()->isOpen());
    QCOMPARE(unit->getConnectionState(), int(VNAbstractUnit::STATE_DISCONNECTED));
    QVERIFY(window->form()->actionConnect->isEnabled());
    QVERIFY(!window->form()->actionDisconnect->isEnabled());
}

namespace {

enum FailingPeer { DeadPort, ClosesAtOnce, AnswersOnlyIdn };

} // namespace

void tst_InstrumentScreen::failedConnectionIsShownAndTriedAgain_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<QString>("reason");
    QTest::newRow("dead port") << int(DeadPort) << "Connection refused";
    QTest::newRow("closes at once") << int(ClosesAtOnce) << "closed the connection";
    QTest::newRow("answers only *IDN?") << int(AnswersOnlyIdn) << "No answer from the instrument";
}

void tst_InstrumentScreen::failedConnectionIsShownAndTriedAgain()
{
    QFETCH(int, peer);
    QFETCH(QString, reason);
    const int first = VNInstrumentScreen::ms_firstRetryMs, longest = VNInstrumentScreen::ms_longestRetryMs;
    VNInstrumentScreen::ms_firstRetryMs = 100;
    VNInstrumentScreen::ms_longestRetryMs = 400;
    auto restore = qScopeGuard([first, longest] {
        VNInstrumentScreen::ms_firstRetryMs = first;
        VNInstrumentScreen::ms_longestRetryMs = longest;
    });
    // The unit's connection clock, moved on by the test (declared before
    // the unit, which reads it until it goes).
    std::atomic<qint64> now{0};
    QTcpServer server;
    int accepted = 0;
    quint16 port = vntest::freeTcpPort();  // nobody listens there
    if (peer != DeadPort) {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        port = server.serverPort();
        connect(&server, &QTcpServer::newConnection, &server, [&server, &accepted, peer] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                ++accepted;
                if (peer == ClosesAtOnce) {
                    client->close();
                    client->deleteLater();
                    continue;
                }
                // The identity, and a line of nonsense for anything else.
                connect(client, &QTcpSocket::readyRead, client, [client] {
                    while (client->canReadLine())
                        client->write(client->readLine().contains("*IDN?")
                                          ? "IDN:VELNOR INSTRUMENTS:KESTRIX ZRV:000:2.4.00.002\n"
                                          : "#%&garbage\n");
                });
            }
        });
    }

    DesktopDir desk;
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,Off\n"));
    VNInstrumentScreen* window = windowFor("Sample");
    QVERIFY(window);
    VNAbstractUnit* unit = window->getUnit();
    unit->setConnectionClock([&now] { return now.load(); });
    vntest::WarningCapture log;
    // What the window shows right after it took each failure (this
    // receiver comes after the window's own).
    struct Shown {
        QString status, why;
        bool reasonVisible, connectEnabled, disconnectEnabled, screens;
    };
    QList<Shown> shown;
    QObject receiver;
    connect(unit, &VNAbstractUnit::connectionFailed, &receiver, [&shown, window] {
        shown << Shown{window->statusText(), window->failureLabel()->text(), window->failureLabel()->isVisible(),
                       window->form()->actionConnect->isEnabled(), window->form()->actionDisconnect->isEnabled(),
                       window->screens() != nullptr};
        if (shown.size() == 1)
            desktoptest::grab(QStringLiteral("instrument-retry-") +
                                  QString::fromLatin1(QTest::currentDataTag())
                                      .replace(QRegularExpression(QStringLiteral("[^A-Za-z]+")), QStringLiteral("-")),
                              window);
    }, Qt::QueuedConnection);
    window->form()->actionConnect->trigger();
    // Each look moves the connection clock on by a second: a peer that
    // never answers is given up after the unit's limits.
    const auto failed = [&](int count) {
        now += 1000;
        return shown.size() >= count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(failed(3), 90000);
    // The state and the next try in the status menu, the reason in the
    // window, Disconnect to stop; the wait doubles each time.
    const QStringList waits{"0.1", "0.2", "0.4"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(shown[i].status, QString("Connection failed, next try in " + waits[i] + " s"));
        QVERIFY2(shown[i].why.contains(reason, Qt::CaseInsensitive), qPrintable(shown[i].why));
        QVERIFY(shown[i].why.contains("Next try in " + waits[i] + " s."));
        QVERIFY(shown[i].reasonVisible && !shown[i].connectEnabled && shown[i].disconnectEnabled && !shown[i].screens);
    }
    // Each failure logged with its reason.
    const QStringList lines = log.matching("Sample: connection failed");
    QVERIFY2(lines.size() >= 3, qPrintable(log.lines().join('\n')));
    QVERIFY2(lines.at(0).contains(reason, Qt::CaseInsensitive) && lines.at(0).endsWith("next try in 0.1 s"),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.at(2).endsWith("next try in 0.4 s"), qPrintable(lines.join('\n')));
    // A peer is met anew at each try.
    if (peer != DeadPort)
        QVERIFY(accepted >= 3);

    // Disconnect ends the tries.
    window->form()->actionDisconnect->trigger();
    QCOMPARE(window->statusText(), QString("Disconnected"));
    QCOMPARE(window->retryDelayMs(), 0);
    QVERIFY(!window->failureLabel()->isVisible());
    QVERIFY(window->form()->actionConnect->isEnabled());
}

// "Connect on Start" to an instrument that is not up yet, whose first try
// fails before the instrument's window is there (the program starts its
// units before its main window): the window takes that failure up, tries
// again and connects once the instrument serves.
void tst_InstrumentScreen::connectOnStartFailedBeforeItsWindow()
{
    const int first = VNInstrumentScreen::ms_firstRetryMs;
    VNInstrumentScreen::ms_firstRetryMs = 200;
    auto restore = qScopeGuard([first] { VNInstrumentScreen::ms_firstRetryMs = first; });
    QTemporaryDir peerDir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(peerDir.path(), &port));
    DesktopDir desk;
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,On\n"));
    VNDataManager* manager = VNDataManager::getInstance();
    manager->loadInterfaces();
    manager->createRemoteUnits();
    QPointer<VNAbstractUnit> unit = manager->getUnit("Sample");
    QVERIFY(unit);
    QSignalSpy failed(unit.data(), &VNAbstractUnit::connectionFailed);
    unit->start();
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 20000);

    desktoptest::deleteMainWindow();
    VNMainScreen* main = VNMainScreen::getInstance(true);
    main->show();
    VNInstrumentScreen* window = main->getInstrumentWindow(unit);
    QVERIFY(window);
    QTRY_VERIFY2_WITH_TIMEOUT(window->statusText().startsWith("Connection failed, next try in "),
                              qPrintable(window->statusText()), 10000);

    ChildProcess sim, peer;
    QVERIFY(desktoptest::servePeer(peerDir.path(), port, sim, peer));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(showsScreens(window), 20000);
}

VN_TEST(tst_InstrumentScreen)
#include "tst_InstrumentScreen.moc"
