// The home pages of the sample systems seen from the desktop: a second
// calvane -sim runs the magnet, helium-3, dilution or gas-jet sample and
// serves SCPI on a free port; the desktop connects to it as "./run
// --desktop" does. The magnet home reads the group's current and its Hold,
// To Set and To Zero drive the instrument's magnet; the home of the other
// systems shows the readings the instrument's own panel shows. While the
// instrument does not answer (SIGSTOP), its Control screen shows "---" and
// a set point typed there is refused with a message, never sent later.
#include "DesktopFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNControlLoopCfg.h"
#include "VNControlLoopCfgScreen.h"
#include "VNGraph.h"
#include "VNHomeScreen.h"
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"
#include "VNLegend.h"
#include "VNLineEditWidget.h"
#include "VNMagnetGroup.h"
#include "VNMagnetHomeScreen.h"
#include "VNReadingText.h"
#include "VNScreenManager.h"
#include "VNSignalReadingWidget.h"
#include "childprocess.h"
#include "logcapture.h"
#include "scpiclient.h"

#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <csignal>

using desktoptest::DesktopDir;
using VNGui::VNInstrumentScreen;
using vntest::ChildProcess;

// Named apart: the test files of the program are built together.
namespace remotehomes {

// The peer's answer to a SCPI query, on a connection of its own (the peer
// serves one client at a time: only while the desktop is not connected).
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

// The number at the end of a "STAT:...:<number><unit>" reply.
double replyNumber(const QByteArray& reply)
{
    static const QRegularExpression tail(QStringLiteral(":(-?[0-9.]+(?:[eE][-+]?\\d+)?)[^:]*$"));
    const QRegularExpressionMatch m = tail.match(QString::fromLatin1(reply));
    return m.hasMatch() ? m.captured(1).toDouble() : qQNaN();
}

// The number a reading shows ("0.2031 A"), NaN for "---" or no number.
double shownNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*(-?\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : qQNaN();
}

// The window of the instrument "Sample" (the peer at port), connected by
// its Connect as a user connects it and showing the instrument's screens.
void connectSample(quint16 port, VNInstrumentScreen** shown)
{
    *shown = nullptr;
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,Off\n"));
    VNInstrumentScreen* window = desktoptest::windowFor("Sample");
    QVERIFY(window);
    window->createNewInterface("Sample");
    window->form()->actionConnect->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(desktoptest::showsScreens(window), 10000);
    *shown = window;
}

void tap(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace remotehomes

class tst_RemoteHomes : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { desktoptest::deleteMainWindow(); }
    void magnetHomeDrivesTheInstrumentsMagnet();
    void systemHomeShowsTheInstrumentsReadings_data();
    void systemHomeShowsTheInstrumentsReadings();
    void silentInstrumentTakesNoSetPoint();
};

void tst_RemoteHomes::magnetHomeDrivesTheInstrumentsMagnet()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY(vntest::copySampleUnit(peerDir.path(), &port, {"sample/magnet"}));
    const QString axis = QDir(peerDir.path()).filePath("magcfg_tables/Z axis");
    QVERIFY(vntest::replaceInFile(axis, "switch_on_time=5000", "switch_on_time=1500"));
    QVERIFY(desktoptest::servePeer(peerDir.path(), port, sim, peer));
    {
        // At the instrument: held (asked again until its boards take it),
        // the switch heater on, 2 A asked at 3 A/min; then its user leaves.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
        QElapsedTimer start;
        start.start();
        while (ask("READ:DEV:GRPZ:PSU:ACTN") != "STAT:DEV:GRPZ:PSU:ACTN:HOLD" && start.elapsed() < 30000) {
            ask("SET:DEV:GRPZ:PSU:ACTN:HOLD");
            QTest::qWait(500);
        }
        QCOMPARE(ask("READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
        QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
        QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:RCST:3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:RCST:3:VALID"));
        QCOMPARE(ask("SET:DEV:GRPZ:PSU:SIG:CSET:2"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:CSET:2:VALID"));
        client.disconnectFromHost();
    }

    DesktopDir desk;
    VNInstrumentScreen* window = nullptr;
    remotehomes::connectSample(port, &window);
    if (!window)
        return;
    VNGui::VNScreenManager* screens = window->screens();
    auto* home = qobject_cast<VNGui::VNMagnetHomeScreen*>(screens->currentScreen());
    QVERIFY2(home, screens->currentScreen() ? qPrintable(screens->currentScreen()->objectName()) : "no screen");
    auto* current = home->findChild<VNGui::VNSignalReadingWidget*>("MagnetHomeCurrent");
    auto* magnet = home->findChild<VNGui::VNSignalReadingWidget*>("MagnetHomePersist");
    auto* voltage = home->findChild<VNGui::VNSignalReadingWidget*>("MagnetHomeVoltage");
    QVERIFY(current && magnet && voltage);

    // The instrument's group: its readings with their names, the buttons
    // live, its switch heater (on the first supply) there.
    QTRY_VERIFY_WITH_TIMEOUT(home->ui.btnHold->isEnabled(), 10000);
    QVERIFY(home->ui.btnAmpTesla->isEnabled());
    QVERIFY2(home->ui.btnHeater->isEnabled(), qPrintable(home->ui.btnHeater->text()));
    QVERIFY2(home->ui.btnHeater->text().startsWith("Heater"), qPrintable(home->ui.btnHeater->text()));
    for (VNGui::VNSignalReadingWidget* r : {current, magnet, voltage})
        QVERIFY2(!r->titleLabel()->text().contains("Undefined") && !r->titleLabel()->text().contains("()"),
                 qPrintable(r->titleLabel()->text()));
    QTRY_VERIFY2_WITH_TIMEOUT(!std::isnan(remotehomes::shownNumber(current->valueLabel()->text())),
                              qPrintable(current->valueLabel()->text()), 10000);
    // The instrument's switch heater, on and settled.
    QTRY_COMPARE_WITH_TIMEOUT(home->ui.btnHeater->text(), QString("Heater\nON"), 10000);
    QVERIFY(desktoptest::grab("desktop-magnet-home", window));

    // To Set ramps the instrument's magnet: its current rises on the home.
    remotehomes::tap(home->ui.btnSetPoint);
    QVERIFY(home->ui.btnSetPoint->isChecked());
    QTRY_VERIFY2_WITH_TIMEOUT(remotehomes::shownNumber(current->valueLabel()->text()) > 0.15,
                              qPrintable(current->valueLabel()->text()), 30000);
    QVERIFY(desktoptest::grab("desktop-magnet-ramping", window));
    // Hold stops it there.
    remotehomes::tap(home->ui.btnHold);
    QTRY_VERIFY_WITH_TIMEOUT(home->ui.btnHold->isChecked() && !home->ui.btnSetPoint->isChecked(), 10000);
    QTest::qWait(2000);
    const double held = remotehomes::shownNumber(current->valueLabel()->text());
    QVERIFY2(held > 0.15 && held < 1.5, qPrintable(current->valueLabel()->text()));
    QTest::qWait(3000);  // 0.15 A at 3 A/min
    const double still = remotehomes::shownNumber(current->valueLabel()->text());
    QVERIFY2(std::fabs(still - held) < 0.03, qPrintable(QStringLiteral("%1 then %2").arg(held).arg(still)));

    // The desktop leaves: the instrument holds at the current the home showed.
    window->form()->actionDisconnect->trigger();
    QCOMPARE(window->statusText(), QString("Disconnected"));
    QByteArray action;
    QTRY_VERIFY_WITH_TIMEOUT(!(action = remotehomes::peerReply(port, "READ:DEV:GRPZ:PSU:ACTN")).isEmpty(), 10000);
    QCOMPARE(action, QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));
    const double there = remotehomes::replyNumber(remotehomes::peerReply(port, "READ:DEV:GRPZ:PSU:SIG:CURR"));
    QVERIFY2(std::fabs(there - still) < 0.03, qPrintable(QStringLiteral("%1 there, %2 shown").arg(there).arg(still)));

    // Connected again, To Zero takes the instrument's magnet back to zero.
    window->form()->actionConnect->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(desktoptest::showsScreens(window), 10000);
    home = qobject_cast<VNGui::VNMagnetHomeScreen*>(window->screens()->currentScreen());
    QVERIFY(home);
    current = home->findChild<VNGui::VNSignalReadingWidget*>("MagnetHomeCurrent");
    QTRY_VERIFY_WITH_TIMEOUT(home->ui.btnSetZero->isEnabled(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(home->ui.btnHeater->text(), QString("Heater\nON"), 10000);
    remotehomes::tap(home->ui.btnSetZero);
    QTRY_VERIFY2_WITH_TIMEOUT(std::fabs(remotehomes::shownNumber(current->valueLabel()->text())) < 0.02,
                              qPrintable(current->valueLabel()->text()), 30000);
    window->form()->actionDisconnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!(action = remotehomes::peerReply(port, "READ:DEV:GRPZ:PSU:SIG:CURR")).isEmpty(), 10000);
    QVERIFY2(std::fabs(remotehomes::replyNumber(action)) < 0.02, action.constData());
}

void tst_RemoteHomes::systemHomeShowsTheInstrumentsReadings_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QStringList>("readings");
    QTest::newRow("helium-3 insert")
        << "Brisel" << QStringList{"MB1.T1.Temperature", "DB1.T1.Temperature", "Brisel.State"};
    QTest::newRow("dilution stage")
        << "MorvelHe3" << QStringList{"MB1.T1.Temperature", "DB1.T1.Temperature", "MorvelHe3.State"};
    QTest::newRow("gas jet") << "Drovane"
                             << QStringList{"MB1.T1.Temperature", "MB1.T1.Flow", "DB5.L1.N2 Level"};
}

void tst_RemoteHomes::systemHomeShowsTheInstrumentsReadings()
{
    QFETCH(QString, system);
    QFETCH(QStringList, readings);
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY(vntest::copySampleUnit(peerDir.path(), &port, {"sample/systems/" + system},
                                   {{"mode=temperature", "mode=" + system.toLatin1()}}));
    QVERIFY(desktoptest::servePeer(peerDir.path(), port, sim, peer));

    DesktopDir desk;
    VNInstrumentScreen* window = nullptr;
    remotehomes::connectSample(port, &window);
    if (!window)
        return;
    VNGui::VNScreenManager* screens = window->screens();
    auto* home = qobject_cast<VNGui::VNHomeScreen*>(screens->currentScreen());
    QVERIFY(home);
    VNModel::VNGraph* graph = home->graph();
    QVERIFY(graph);
    // Each reading the instrument's own home shows, with its value.
    for (const QString& reading : std::as_const(readings)) {
        const QString name = QStringLiteral("Sample.") + reading;
        VNModel::VNLegend* legend = nullptr;
        QTRY_VERIFY2_WITH_TIMEOUT((legend = graph->findLegend(name)), qPrintable(name), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!std::isnan(remotehomes::shownNumber(legend->getValue())) ||
                                      (!legend->getValue().isEmpty() &&
                                       !legend->getValue().contains("nan", Qt::CaseInsensitive) &&
                                       legend->getValue() != VNGui::NO_READING_TEXT),
                                  qPrintable(name + ": " + legend->getValue()), 10000);
    }
    QVERIFY(desktoptest::grab("desktop-home-" + system, window));
}

void tst_RemoteHomes::silentInstrumentTakesNoSetPoint()
{
    QTemporaryDir peerDir;
    quint16 port = 0;
    ChildProcess sim, peer;
    QVERIFY(vntest::copySampleUnit(peerDir.path(), &port));
    QVERIFY(desktoptest::servePeer(peerDir.path(), port, sim, peer));
    QCOMPARE(remotehomes::peerReply(port, "SET:DEV:DB1.T1:TEMP:LOOP:TSET:305"), QByteArray("STAT:SET:DEV:DB1.T1:TEMP:LOOP:TSET:305:VALID"));

    DesktopDir desk;
    VNInstrumentScreen* window = nullptr;
    remotehomes::connectSample(port, &window);
    if (!window)
        return;
    window->screens()->displayControlLoopCfgScreen();
    auto* control = qobject_cast<VNGui::VNControlLoopCfgScreen*>(window->screens()->currentScreen());
    QVERIFY(control && control->shownLoop());
    QVERIFY(control->shownLoop()->getUID(true).contains(".DB1.T1"));
    VNGui::VNLineEditWidget* setPoint = control->setPointField();
    VNGui::VNLineEditWidget* heat = control->heatField();
    QTRY_COMPARE_WITH_TIMEOUT(remotehomes::shownNumber(setPoint->text()), 305.0, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(!std::isnan(remotehomes::shownNumber(heat->text())), qPrintable(heat->text()), 10000);

    // Silent: every value of the screen reads "---", not the last one known.
    QVERIFY(peer.signal(SIGSTOP));
    auto resume = qScopeGuard([&peer] { peer.signal(SIGCONT); });
    QTRY_VERIFY2_WITH_TIMEOUT(window->statusText().contains("not answering", Qt::CaseInsensitive),
                              qPrintable(window->statusText()), 15000);
    QTRY_COMPARE(setPoint->text(), VNGui::NO_READING_TEXT);
    QTRY_COMPARE(heat->text(), VNGui::NO_READING_TEXT);
    QVERIFY(desktoptest::grab("desktop-control-not-answering", window));

    // A set point typed now is refused with a message and not taken.
    VNModel::VNValue* loopSetPoint = control->shownLoop()->getAttributes()->getAttribute(CL_SET_POINT);
    QVERIFY(loopSetPoint);
    {
        vntest::WarningCapture warnings;
        setPoint->setCurrentValue("310");
        QVERIFY2(!warnings.matching("does not answer: the change was not sent").isEmpty(),
                 qPrintable(warnings.lines().join('\n')));
    }
    QCOMPARE(setPoint->text(), VNGui::NO_READING_TEXT);
    QCOMPARE(loopSetPoint->getValue(), 305.0);

    // Back: the instrument's own set point, and the typed one never reaches it.
    QVERIFY(peer.signal(SIGCONT));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Connected"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(remotehomes::shownNumber(setPoint->text()), 305.0, 10000);
    QTest::qWait(6000);  // past the link's re-send of what waits for an answer
    QCOMPARE(remotehomes::shownNumber(setPoint->text()), 305.0);
    window->form()->actionDisconnect->trigger();
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT(!(reply = remotehomes::peerReply(port, "READ:DEV:DB1.T1:TEMP:LOOP:TSET")).isEmpty(), 10000);
    QCOMPARE(remotehomes::replyNumber(reply), 305.0);
}

VN_TEST(tst_RemoteHomes)
#include "tst_RemoteHomes.moc"
