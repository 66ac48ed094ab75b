// Instrument windows: against a second calvane -sim serving SCPI on a free
// port (connected, the unit's own screens, Disconnect, a peer that goes), and
// on a pty playing a USB or RS-232 instrument (the connection test: a legacy
// echo, silence, a search stopped by Disconnect).
#include "DesktopFixture.h"
#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"
#include "VNInterface.h"
#include "VNCommManager.h"
#include "VNMainScreen.h"
#include "VNScreenManager.h"
#include "childprocess.h"
#include "ptypair.h"
#include "scpiclient.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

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
    void cleanup();
    void connectsToAnotherCalvane();
    void legacyEchoOnUsb();
    void silentUsbIsAConnectionError();
    void disconnectStopsTheSerialSearch_data();
    void disconnectStopsTheSerialSearch();
};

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
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Disconnected"), 15000);
    QTRY_COMPARE(window->screens(), nullptr);
    QCOMPARE(unit->getConnectionState(), 0);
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
    window->connectToUnit();
    // The GUI thread goes on while the query waits for its answer.
    QElapsedTimer responsive;
    responsive.start();
    QTest::qWait(100);
    QVERIFY(responsive.elapsed() < 1000);
    QTRY_COMPARE_WITH_TIMEOUT(tested.count(), 1, 15000);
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

VN_TEST(tst_InstrumentScreen)
#include "tst_InstrumentScreen.moc"
