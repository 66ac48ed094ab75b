// calvane on a copy of the sample unit, with the board simulator on the
// unit's Modbus line: the flash test, the HAL start-up step and the probe's
// texts in hardware simulation; without simulation the boards are polled;
// the remote interface of the unit's settings answers SCPI over TCP, and the
// stage's loop holds a set point given over SCPI.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"
#include "unshared.h"

#include "VNConstants.h"
#include "VNFileManager.h"

#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

using vntest::ChildProcess;

// A start on the sample opens its SCPI port in some 9 s here (6 s of it the
// probe's wait for the boards on the line); a loaded machine takes several
// times that.
constexpr int StartMs = 90000;

class tst_SampleUnit : public QObject
{
    Q_OBJECT

private:
    // Copies the sample unit, moves its SCPI server from port 7020 to a free
    // one (tests and a running unit may share the machine) and starts the
    // simulator with boards 1 and 2.
    bool prepare(QTemporaryDir& dir, ChildProcess& sim)
    {
        if (!vntest::copySampleUnit(dir.path(), &m_port))
            return false;
        if (!sim.start(vntest::binPath("vn_psu_sim"), {"--link", dir.filePath("psu_line"), "--boards", "1,2"},
                       dir.path()))
            return false;
        for (int i = 0; i < 100 && !sim.standardOutput().contains("vn_psu_sim ready"); ++i)
            QTest::qWait(50);
        return sim.standardOutput().contains("vn_psu_sim ready");
    }
    // calvane -sim on a prepared copy, client connected to its SCPI server.
    void startWithScpi(QTemporaryDir& dir, ChildProcess& sim, ChildProcess& calvane, QTcpSocket& client)
    {
        QVERIFY(prepare(dir, sim));
        startAgain(dir, calvane, client);
    }
    // The same on a copy prepared before (a restart).
    void startAgain(QTemporaryDir& dir, ChildProcess& calvane, QTcpSocket& client)
    {
        QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
        QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", StartMs),
                 calvane.standardError().constData());
        client.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(client.waitForConnected(3000));
    }
    // Waits for the event loop (SIGQUIT is answered there), then ends both.
    static bool quit(ChildProcess& child)
    {
        return child.waitForHandler(SIGQUIT, 20000) && child.signal(SIGQUIT) &&
               child.waitForError("Process Quit by user", 20000);
    }

    // Asks until the reply is expected (10 s at most); the last reply.
    static QByteArray askUntil(QTcpSocket& client, const QByteArray& command, const QByteArray& expected)
    {
        QByteArray reply;
        for (int i = 0; i < 40 && reply != expected; ++i) {
            QTest::qWait(i ? 250 : 0);
            reply = vntest::scpiAsk(client, command);
        }
        return reply;
    }
    // Whether the buzzer's GPIO file shows 1 within 15 s: it sounds for a
    // part of each cycle that grows with the alarm's priority.
    static bool buzzerSounds(const QTemporaryDir& dir)
    {
        QFile value(dir.filePath("hardware/gpio162/value"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000) {
            if (value.open(QIODevice::ReadOnly)) {
                const QByteArray text = value.readAll().trimmed();
                value.close();
                if (text == "1")
                    return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

    quint16 m_port = 0;

private slots:
    void simulationShowsTheProbe();
    void panelAnswersFromItsFirstFrame();
    void simulationServesScpi();
    void noReadingBeforeTheFirstPass();
    void simulationHoldsASetPoint();
    void celsiusKeepsWhatIsStored();
    void displayUnitsKeepReadings_data();
    void displayUnitsKeepReadings();
    void loopKeepsItsHeaterAndLimits();
    void setPointOfIdleLoopIsKept();
    void settingsOverScpiAreKept();
    void limitNotWrittenIsNotTaken();
    void settingsNotWrittenAreNotTaken();
    void programFilesOutOfReach();
    void simulationListsAlarms();
    void sensorFaultSoundsTheBuzzer();
    void withoutSimulationPollsTheBoards();
    void remoteModeRunsHeadless();
};

void tst_SampleUnit::simulationShowsTheProbe()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QVERIFY(prepare(dir, sim));
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-testFlash", "1", "-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Found slave PSU at address: 2", 30000), calvane.standardError().constData());
    QVERIFY(quit(calvane));
    const QByteArray err = calvane.standardError();
    const int flash = err.indexOf("Flash test passed[1]");
    const int hal = err.indexOf("HAL SPI configured");
    const int master = err.indexOf("Found master PSU at address: 1");
    QVERIFY2(flash >= 0 && hal > flash && master > hal, err.constData());
    QVERIFY(!QFileInfo::exists(dir.filePath("flashTest")));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// The probe of the boards on the line waits for them (some seconds) while
// the splash screen shows, as part of loading the unit: from the panel's
// first frame on, its GUI thread answers at once. A quit (SIGQUIT, which
// that thread's event loop answers) sent once the panel shows and both
// boards were found is answered within half a second, where the probe's
// wait, which came after the frame and the boards' messages, held it six.
void tst_SampleUnit::panelAnswersFromItsFirstFrame()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QVERIFY(prepare(dir, sim));
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    auto stop = qScopeGuard([&] {
        calvane.signal(SIGINT);
        calvane.wait(10000);
        sim.signal(SIGTERM);
        sim.wait(5000);
    });
    QVERIFY2(calvane.waitForError("Touch panel on Home #1", 40000), calvane.standardError().constData());
    QVERIFY2(calvane.waitForError("Found slave PSU at address: 2", 40000), calvane.standardError().constData());
    QElapsedTimer asked;
    asked.start();
    QVERIFY(calvane.signal(SIGQUIT));
    QVERIFY2(calvane.waitForError("Process Quit by user", 20000), calvane.standardError().constData());
    const qint64 quitAnswer = asked.elapsed();
    QVERIFY2(quitAnswer < 500, qPrintable(QStringLiteral("the quit waited %1 ms for the panel's thread").arg(quitAnswer)));
    // Both boards were found before the panel showed.
    const QByteArray err = calvane.standardError();
    QVERIFY2(err.indexOf("Found slave PSU at address: 2") < err.indexOf("Touch panel on Home #1"), err.constData());
}

void tst_SampleUnit::simulationServesScpi()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(calvane.standardError().contains("Touch panel on Home #1"), calvane.standardError().constData());
    client.write("FOO:BAR\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    QCOMPARE(client.readLine(), QByteArray("FOO:INVALID\n"));
    // Files outside the working directory and the password file are refused.
    for (const QByteArray& name : {QByteArray("../x"), QByteArray(".eng_pass")}) {
        client.write("READ:FILE:" + name + ":DATA\n");
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
        const QByteArray line = client.readLine();
        QVERIFY2(line.endsWith(name + ":DENIED\n"), line.constData());
    }

    // A second client is closed at once and the first goes on.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, m_port);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 2000);
    QCOMPARE(second.bytesAvailable(), 0);
    client.write("FOO:BAR\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    QCOMPARE(client.readLine(), QByteArray("FOO:INVALID\n"));

    // Identification and the unit's brightness.
    client.write("*IDN?\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    const QByteArray idn = client.readLine();
    QVERIFY2(idn.startsWith("IDN:VELNOR INSTRUMENTS:KESTRIX ZRV:") && idn.endsWith(":2.4.00.002\n"), idn.constData());
    client.write("READ:SYS:DISP:BRIG\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    QCOMPARE(client.readLine(), QByteArray("STAT:SYS:DISP:BRIG:100\n"));
    client.write("SET:SYS:DISP:BRIG:60\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    QCOMPARE(client.readLine(), QByteArray("STAT:SET:SYS:DISP:BRIG:60:VALID\n"));
    client.write("READ:SYS:DISP:BRIG\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    QCOMPARE(client.readLine(), QByteArray("STAT:SYS:DISP:BRIG:60\n"));

    // The stage's PT100 answers in kelvin (about 28 C, the heater off), its
    // type in the short form; starting a card calibration needs the
    // engineering level.
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    // The shown temperature averages the last readings: it settles within
    // a few seconds of the start (before the first sample it has none).
    const QRegularExpression kelvin("^STAT:DEV:MB1\\.T1:TEMP:SIG:TEMP:([0-9.]+|nan)K$");
    QByteArray temperature;
    double value = 0;
    for (int i = 0; i < 40 && !(value > 280 && value < 350); ++i) {
        QTest::qWait(i ? 250 : 0);
        temperature = ask("READ:DEV:MB1.T1:TEMP:SIG:TEMP");
        const QRegularExpressionMatch m = kelvin.match(QString::fromUtf8(temperature));
        QVERIFY2(m.hasMatch(), temperature.constData());
        value = m.captured(1).toDouble();
    }
    QVERIFY2(value > 280 && value < 350, temperature.constData());
    QCOMPARE(ask("READ:DEV:MB1.T1:TEMP:TYPE"), QByteArray("STAT:DEV:MB1.T1:TEMP:TYPE:PTC"));
    QCOMPARE(ask("READ:DEV:DB3.P1:PRES:TYPE"), QByteArray("STAT:DEV:DB3.P1:PRES:TYPE:VOLT"));
    QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:CAL:CAL:1"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:CAL:CAL:1:DENIED"));
    QCOMPARE(ask("READ:DEV:DB5.L1:LVL:NIT:PPS"), QByteArray("STAT:DEV:DB5.L1:LVL:NIT:PPS:1000"));
    // The level readings: the card's helium probe at 30 ohm between the
    // marks 60 (empty) and 10 ohm (full), its nitrogen probe at 500 counts a
    // second between 100 and 1000 Hz; the first passes may still be settling.
    const QList<QPair<QByteArray, QByteArray>> levels = {
        {"READ:DEV:DB5.L1:LVL:SIG:HEL:LEV", "STAT:DEV:DB5.L1:LVL:SIG:HEL:LEV:60.0000%"},
        {"READ:DEV:DB5.L1:LVL:SIG:NIT:LEV", "STAT:DEV:DB5.L1:LVL:SIG:NIT:LEV:44.4444%"},
        {"READ:DEV:DB5.L1:LVL:SIG:NIT:FREQ", "STAT:DEV:DB5.L1:LVL:SIG:NIT:FREQ:500"},
        {"READ:DEV:DB5.L1:LVL:SIG:HEL", "STAT:DEV:DB5.L1:LVL:SIG:HEL:RES:30.0000R:LEV:60.0000%"}};
    for (const auto& level : levels) {
        QByteArray reply;
        for (int i = 0; i < 40 && reply != level.second; ++i) {
            QTest::qWait(i ? 250 : 0);
            reply = ask(level.first);
        }
        QCOMPARE(reply, level.second);
    }

    // The handler families as a client reaches them, in this order (the
    // all-attributes reads share one change tracking; the nickname comes back).
    const struct {
        const char* command;
        const char* reply;  // a whole-line pattern
    } exchanges[] = {
        {"READ:SYS:CAT", "STAT:SYS:CAT:DEV:DB1\\.T1:TEMP:DEV:DB2\\.H1:HTR:DEV:DB3\\.P1:PRES:DEV:DB4\\.G1:AUX:DEV:DB5\\.L1:LVL:"
                         "DEV:DB6\\.D1:DIO(:DEV:[A-Z0-9.]+:[A-Z]+)*"},
        {"READ:SYS:ALRM", "STAT:SYS:ALRM:"},
        {"READ:DEV:NOPE:TEMP:NICK", "STAT:DEV:NOPE:N/A"},
        {"READ:MB1.T1", "STAT:MB1\\.T1:board_revision=1;.*;nickname=MB1\\.T1;.*\\|.*;Temperature=[0-9.]+K;.*\\|=0"},
        {"READ:MB1.T1", "STAT:MB1\\.T1:\\|[^=]*\\|0"},
        {"READ:MB1.T1*", "STAT:MB1\\.T1\\*:board_revision=1;.*\\|=0"},
        {"READ:DEV:MB1.T1:TEMP:SIG:VOLT", "STAT:DEV:MB1\\.T1:TEMP:SIG:VOLT:[0-9]+\\.[0-9]{4}mV"},
        {"SET:DEV:MB1.T1:TEMP:SIG:TEMP:1e9", "STAT:SET:DEV:MB1\\.T1:TEMP:SIG:TEMP:INVALID"},
        {"SET:DEV:DB2.H1:HTR:SIG:PERC:~", "STAT:SET:DEV:DB2\\.H1:HTR:SIG:PERC:~:VALID"},
        {"READ:DEV:DB2.H1:HTR:SIG:PERC", "STAT:DEV:DB2\\.H1:HTR:SIG:PERC:[0-9]+\\.[0-9]{4}%"},
        {"READ:DEV:MB1.T1:TEMP:SIG:Temperature:FILT", "STAT:DEV:MB1\\.T1:TEMP:SIG:Temperature:FILT:~\\(Kelvin\\[#f4u\\]\\):="},
        {"SET:DEV:MB1.T1:TEMP:SIG:Temperature:FILT:Celsius", "STAT:SET:DEV:MB1\\.T1:TEMP:SIG:Temperature:FILT:Celsius:VALID"},
        {"READ:DEV:MB1.T1:TEMP:SIG:Temperature:FILT", "STAT:DEV:MB1\\.T1:TEMP:SIG:Temperature:FILT:~\\(Celsius\\):="},
        {"SET:DEV:MB1.T1:TEMP:SIG:Temperature:FILT:=assign(\"x\",1)", ".*:NOT_FOUND"},
        {"SET:DEV:MB1.T1:TEMP:NICK:Stage probe", "STAT:SET:DEV:MB1\\.T1:TEMP:NICK:Stage probe:VALID"},
        {"READ:DEV:Stage probe:TEMP:NICK", "STAT:DEV:Stage probe:TEMP:NICK:Stage probe"},
        {"SET:DEV:MB1.T1:TEMP:NICK:MB1.T1", "STAT:SET:DEV:MB1\\.T1:TEMP:NICK:MB1\\.T1:VALID"},
        {"SET:DEV:MB1.T1:TEMP:LOOP:P:12", "STAT:SET:DEV:MB1\\.T1:TEMP:LOOP:P:12:VALID"},
        {"READ:DEV:MB1.T1:TEMP:LOOP:P", "STAT:DEV:MB1\\.T1:TEMP:LOOP:P:12"},
        {"READ:DEV:MB1.T1:TEMP:LOOP:HTR", "STAT:DEV:MB1\\.T1:TEMP:LOOP:HTR:\\S+"},
        {"READ:DEV:MB1.T1:TEMP:LOOP:SWMD", "STAT:DEV:MB1\\.T1:TEMP:LOOP:SWMD:FIX"},
        {"SET:DEV:MB1.T1:TEMP:LOOP:SWMD:SWP", "STAT:SET:DEV:MB1\\.T1:TEMP:LOOP:SWMD:SWP:INVALID"},
        {"SET:DEV:MB1.T1:TEMP:LOOP:SWMD:FIX", "STAT:SET:DEV:MB1\\.T1:TEMP:LOOP:SWMD:FIX:VALID"},
        {"READ:DEV:MB1.T1:TEMP:CAL:HOTL", "STAT:DEV:MB1\\.T1:TEMP:CAL:HOTL:[0-9.]+K?"},
        {"READ:DEV:DB2.H1:HTR:PMAX", "STAT:DEV:DB2\\.H1:HTR:PMAX:[0-9]+\\.[0-9]{4}"},
        {"READ:DEV:DB5.L1:LVL:SIG:HEL:LEV", "STAT:DEV:DB5\\.L1:LVL:SIG:HEL:LEV:[0-9]+\\.[0-9]{4}%"},
        {"READ:DEV:DB5.L1:LVL:SIG:NIT:FREQ", "STAT:DEV:DB5\\.L1:LVL:SIG:NIT:FREQ:[0-9.e+]+"},
        {"READ:DEV:DB3.P1:PRES:SIG:PRES", "STAT:DEV:DB3\\.P1:PRES:SIG:PRES:[0-9]+\\.[0-9]{4}mB"},
        // The transducer's loop: no heater yet, a set point in millibar, the
        // high limit at the curve's end.
        {"READ:DEV:DB3.P1:PRES:LOOP:HTR", "STAT:DEV:DB3\\.P1:PRES:LOOP:HTR:None"},
        {"SET:DEV:DB3.P1:PRES:LOOP:TSET:400", "STAT:SET:DEV:DB3\\.P1:PRES:LOOP:TSET:400:VALID"},
        {"READ:DEV:DB3.P1:PRES:LOOP:TSET", "STAT:DEV:DB3\\.P1:PRES:LOOP:TSET:400\\.0+mB"},
        {"READ:DEV:DB3.P1:PRES:CAL:HIGL", "STAT:DEV:DB3\\.P1:PRES:CAL:HIGL:1000\\.0+(mB)?"},
    };
    for (const auto& exchange : exchanges) {
        const QByteArray line = ask(exchange.command);
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(QString::fromLatin1(exchange.reply)));
        QVERIFY2(pattern.match(QString::fromLatin1(line)).hasMatch(),
                 qPrintable(QStringLiteral("%1 -> %2").arg(QLatin1String(exchange.command), QString::fromLatin1(line))));
    }

    // The nitrogen refill valve on the I/O card's first output, named in the
    // level meter's file (the card sits in a later slot than the meter): it
    // opens below the low mark (the level stands at 44 %) and closes above
    // the high mark.
    QCOMPARE(ask("READ:DEV:DB5.L1:LVL:NIT:RFL"), QByteArray("STAT:DEV:DB5.L1:LVL:NIT:RFL:DB6.D1.O0"));
    auto outputBecomes = [&ask](const QByteArray& state) {
        QByteArray reply;
        for (int i = 0; i < 40 && reply != "STAT:DEV:DB6.D1:DIO:SIG:O0:" + state; ++i) {
            QTest::qWait(i ? 250 : 0);
            reply = ask("READ:DEV:DB6.D1:DIO:SIG:O0");
        }
        return reply;
    };
    QCOMPARE(outputBecomes("OFF"), QByteArray("STAT:DEV:DB6.D1:DIO:SIG:O0:OFF"));
    QCOMPARE(ask("SET:DEV:DB5.L1:LVL:NIT:LOW:50"), QByteArray("STAT:SET:DEV:DB5.L1:LVL:NIT:LOW:50:VALID"));
    QCOMPARE(outputBecomes("ON"), QByteArray("STAT:DEV:DB6.D1:DIO:SIG:O0:ON"));
    QCOMPARE(ask("SET:DEV:DB5.L1:LVL:NIT:LOW:0"), QByteArray("STAT:SET:DEV:DB5.L1:LVL:NIT:LOW:0:VALID"));
    QCOMPARE(ask("SET:DEV:DB5.L1:LVL:NIT:HIGH:40"), QByteArray("STAT:SET:DEV:DB5.L1:LVL:NIT:HIGH:40:VALID"));
    QCOMPARE(outputBecomes("OFF"), QByteArray("STAT:DEV:DB6.D1:DIO:SIG:O0:OFF"));

    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// The first pass far off (the longest period the cards follow): until it
// the stage's PT100 and the thermocouple DB1.T1 read "nanK", the junction
// too, with No Reading in their status words. A short period sent over SCPI
// takes effect at once, and its first pass gives each a number.
void tst_SampleUnit::noReadingBeforeTheFirstPass()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QVERIFY(prepare(dir, sim));
    QFile cfg(dir.filePath(QStringLiteral("calvane.cfg")));
    QVERIFY(cfg.open(QIODevice::Append));
    cfg.write("spi.acq.ms=25500\n");
    cfg.close();
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", StartMs), calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(client.waitForConnected(3000));
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    const QList<QByteArray> readings = {"MB1.T1:TEMP:SIG:TEMP", "DB1.T1:TEMP:SIG:TEMP", "DB1.T1:TEMP:SIG:REF"};
    auto noReading = [&ask](const QByteArray& sensor) {
        const QByteArray status = ask("READ:DEV:" + sensor + ":TEMP:STAT");
        bool ok = false;
        const uint bits = status.mid(status.lastIndexOf(':') + 1).toUInt(&ok, 16);
        return ok && (bits & 0x01000000u);  // No Reading
    };
    for (const QByteArray& reading : readings)
        QCOMPARE(ask("READ:DEV:" + reading), "STAT:DEV:" + reading + ":nanK");
    for (const QByteArray sensor : {"MB1.T1", "DB1.T1"})
        QVERIFY2(noReading(sensor), sensor.constData());

    QCOMPARE(ask("SET:SYS:USER:ENG:kqx947"), QByteArray("STAT:SET:SYS:USER:ENG:kqx947:VALID"));
    QCOMPARE(ask("SET:SYS:SPIH:250"), QByteArray("STAT:SET:SYS:SPIH:250:VALID"));
    // Within the first seconds, not 25.5 s later.
    const QRegularExpression kelvin("^STAT:DEV:[^:]+:TEMP:SIG:(TEMP|REF):[0-9]+\\.[0-9]{4}K$");
    for (const QByteArray& reading : readings) {
        QByteArray reply;
        for (int i = 0; i < 40 && !kelvin.match(QString::fromLatin1(reply)).hasMatch(); ++i) {
            QTest::qWait(i ? 250 : 0);
            reply = ask("READ:DEV:" + reading);
        }
        QVERIFY2(kelvin.match(QString::fromLatin1(reply)).hasMatch(), reply.constData());
    }
    for (const QByteArray sensor : {"MB1.T1", "DB1.T1"})
        QVERIFY2(!noReading(sensor), sensor.constData());
    QVERIFY(quit(calvane));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// The stage's loop closed in simulation: a set point and Auto over SCPI,
// and the PT100 settles there with the heater MB0.H1 partly on.
// A hot limit below the stage's temperature: the loop's alarm is logged in
// the unit's own alarm log and listed to a client until the limit is back
// above it; the heater is off meanwhile and its manual demand resumed after.
// The USB flag file lies in the unit's directory too.
void tst_SampleUnit::simulationListsAlarms()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    // The start raises no alarm: the level meter's nitrogen level, the last
    // reading to settle, has no value before its first frequency.
    const QByteArray nitrogen = "STAT:DEV:DB5.L1:LVL:SIG:NIT:LEV:44.4444%";
    QCOMPARE(askUntil(client, "READ:DEV:DB5.L1:LVL:SIG:NIT:LEV", nitrogen), nitrogen);
    QCOMPARE(ask("READ:SYS:ALRM"), QByteArray("STAT:SYS:ALRM:"));
    QFile startLog(dir.filePath("alarm"));
    if (startLog.open(QIODevice::ReadOnly))
        QVERIFY2(startLog.size() == 0, startLog.readAll().constData());
    QVERIFY(QFileInfo::exists(dir.filePath("usbflag")));

    // A hot limit below the probe's temperature: the loop reports the over
    // temperature and the heater its tripped limit.
    const QSet<QByteArray> alarms = {"MB1.T1.loop\tOver Temperature", "MB1.T1.Heat\tHot Limit"};
    auto listed = [&ask] {
        const QByteArray reply = ask("READ:SYS:ALRM");
        if (!reply.startsWith("STAT:SYS:ALRM:"))
            return QSet<QByteArray>{"?"};
        const QList<QByteArray> parts = reply.mid(14).split(';');
        return QSet<QByteArray>(parts.begin(), parts.end()) - QSet<QByteArray>{QByteArray()};
    };
    // A manual demand on the stage's heater (20 W): 30 % gives 6 W.
    QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:LOOP:HSET:30"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:LOOP:HSET:30:VALID"));
    auto powerBecomes = [&client](const QByteArray& watts) {
        return askUntil(client, "READ:DEV:MB0.H1:HTR:SIG:POWR", "STAT:DEV:MB0.H1:HTR:SIG:POWR:" + watts);
    };
    QCOMPARE(powerBecomes("6.0000W"), QByteArray("STAT:DEV:MB0.H1:HTR:SIG:POWR:6.0000W"));
    // Calibration limits take an engineer.
    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:CAL:HOTL:100"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:CAL:HOTL:100:VALID"));
    QSet<QByteArray> active;
    for (int i = 0; i < 40 && active != alarms; ++i) {
        QTest::qWait(i ? 250 : 0);
        active = listed();
    }
    QCOMPARE(active, alarms);
    QFile log(dir.filePath("alarm"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> raised = log.readAll().trimmed().split('\n');
    const QRegularExpression line("^\\d\\d\\.\\d\\d\\.\\d{4}-\\d\\d:\\d\\d:\\d\\d\\t(.*)$");
    QSet<QByteArray> logged;
    for (const QByteArray& entry : raised) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(entry));
        QVERIFY2(match.hasMatch(), entry.constData());
        logged << match.captured(1).toUtf8();
    }
    QVERIFY2(logged == alarms, QByteArrayList(logged.begin(), logged.end()).join('|').constData());
    // The sample gives its hot limits a priority: the buzzer sounds.
    QVERIFY(buzzerSounds(dir));
    // The heater is off while the manual demand waits, shown as it was set.
    QCOMPARE(powerBecomes("0.0000W"), QByteArray("STAT:DEV:MB0.H1:HTR:SIG:POWR:0.0000W"));
    QCOMPARE(ask("READ:DEV:MB1.T1:TEMP:LOOP:HSET"), QByteArray("STAT:DEV:MB1.T1:TEMP:LOOP:HSET:30"));

    QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:CAL:HOTL:1000"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:CAL:HOTL:1000:VALID"));
    for (int i = 0; i < 40 && !active.isEmpty(); ++i) {
        QTest::qWait(250);
        active = listed();
    }
    QVERIFY2(active.isEmpty(), QByteArrayList(active.begin(), active.end()).join('|').constData());
    log.seek(0);
    const QByteArray all = log.readAll();
    QVERIFY2(all.contains("\tMB1.T1.loop\tRestored: Over Temperature\n") &&
                 all.contains("\tMB1.T1.Heat\tRestored: Hot Limit\n"),
             all.constData());
    // Released: the manual demand is resumed.
    QCOMPARE(powerBecomes("6.0000W"), QByteArray("STAT:DEV:MB0.H1:HTR:SIG:POWR:6.0000W"));
    QCOMPARE(ask("READ:DEV:MB1.T1:TEMP:LOOP:HSET"), QByteArray("STAT:DEV:MB1.T1:TEMP:LOOP:HSET:30"));
    QVERIFY(quit(calvane));
}

// A thermocouple whose card loses its cold junction (DB1.T1, slot 2): the
// sensor's "No Reading" alarm sounds the buzzer, silent before.
void tst_SampleUnit::sensorFaultSoundsTheBuzzer()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    QCOMPARE(ask("READ:SYS:ALRM"), QByteArray("STAT:SYS:ALRM:"));
    QFile buzzer(dir.filePath("hardware/gpio162/value"));
    QVERIFY(buzzer.open(QIODevice::ReadOnly));
    QCOMPARE(buzzer.readAll().trimmed(), QByteArray("0"));
    QFile reference(dir.filePath("hardware/atmel_spi.1/spi1.2/board_temperature"));
    QVERIFY(reference.open(QIODevice::WriteOnly | QIODevice::Truncate));
    reference.write("nan\n");
    reference.close();
    const QByteArray fault = "STAT:SYS:ALRM:DB1.T1\tNo Reading;";
    QCOMPARE(askUntil(client, "READ:SYS:ALRM", fault), fault);
    QVERIFY(buzzerSounds(dir));
    QVERIFY(quit(calvane));
}

// Display units in Celsius change no stored value's meaning: the sample's
// loop file ("max_temperature=320", no unit) keeps a hot limit of 320 K
// (46.85 C), the cold limit 0 K, a cryogenic set point is taken; back in
// kelvin, the limits (stored in Celsius meanwhile) are what they were.
// A device's readings follow the units its loop shows: a thermocouple's
// junction as its temperature, a pressure (in PSI) as its limits.
void tst_SampleUnit::celsiusKeepsWhatIsStored()
{
    QTemporaryDir dir;
    ChildProcess sim;
    QVERIFY(vntest::copySampleUnit(dir.path(), &m_port, {},
                                   {{"mode=temperature", "mode=temperature\nsystem.units=Celsius,PSI"}}));
    QVERIFY(sim.start(vntest::binPath("vn_psu_sim"), {"--link", dir.filePath("psu_line"), "--boards", "1,2"}, dir.path()));
    QVERIFY(QTest::qWaitFor([&] { return sim.standardOutput().contains("vn_psu_sim ready"); }, 10000));
    const QByteArray loop = "DEV:MB1.T1:TEMP:";
    for (const bool celsius : {true, false}) {
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
        QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", StartMs),
                 calvane.standardError().constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(client.waitForConnected(3000));
        auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
        const QByteArray degrees = "\xc2\xb0" "C";
        for (const QByteArray& node : {QByteArray("DB1.T1:TEMP:SIG:TEMP"), QByteArray("DB1.T1:TEMP:SIG:REF"),
                                       QByteArray("DB1.T1:TEMP:CAL:HOTL")})
            QVERIFY2(ask("READ:DEV:" + node).endsWith(celsius ? degrees : QByteArray("K")), node.constData());
        for (const QByteArray& node : {QByteArray("DB3.P1:PRES:SIG:PRES"), QByteArray("DB3.P1:PRES:CAL:HIGL")})
            QVERIFY2(ask("READ:DEV:" + node).endsWith(celsius ? "PSI" : "mB"), node.constData());
        if (celsius) {
            QCOMPARE(ask("READ:" + loop + "CAL:HOTL"), "STAT:" + loop + "CAL:HOTL:46.8500" + degrees);
            QCOMPARE(ask("READ:" + loop + "CAL:COLDL"), "STAT:" + loop + "CAL:COLDL:-273.150" + degrees);
            for (const QByteArray& kelvin : {QByteArray("1K"), QByteArray("77K"), QByteArray("4.2K")})
                QCOMPARE(ask("SET:" + loop + "LOOP:TSET:" + kelvin), "STAT:SET:" + loop + "LOOP:TSET:" + kelvin + ":VALID");
            QCOMPARE(ask("READ:" + loop + "LOOP:TSET"), "STAT:" + loop + "LOOP:TSET:-268.950" + degrees);
            // A bare number is in the units shown.
            QCOMPARE(ask("SET:" + loop + "LOOP:TSET:60"), "STAT:SET:" + loop + "LOOP:TSET:60:INVALID");
        } else {
            QCOMPARE(ask("READ:" + loop + "CAL:HOTL"), "STAT:" + loop + "CAL:HOTL:320.000K");
            QCOMPARE(ask("READ:" + loop + "CAL:COLDL"), "STAT:" + loop + "CAL:COLDL:0.0000K");
        }
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
        // The next start in kelvin.
        QFile cfg(dir.filePath("calvane.cfg"));
        QVERIFY(cfg.open(QIODevice::ReadWrite));
        QByteArray text = cfg.readAll();
        text.replace("system.units=Celsius,PSI", "system.units=None");
        QVERIFY(cfg.resize(0) && cfg.write(text) == text.size());
    }
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

namespace {

// The readings of each kind of device a sample unit lists, and the limits
// its loops trip at.
const QMap<QByteArray, QByteArrayList>& readingNodes()
{
    static const QMap<QByteArray, QByteArrayList> nodes = {
        {"TEMP", {"SIG:TEMP", "SIG:REF", "SIG:VOLT", "SIG:CURR", "SIG:RES", "SIG:POWR", "SIG:SLOP", "CAL:HOTL"}},
        {"PRES", {"SIG:PRES", "SIG:VOLT", "SIG:CURR", "SIG:POWR", "CAL:HIGL"}},
        {"HTR", {"SIG:VOLT", "SIG:CURR", "SIG:POWR", "SIG:PERC"}},
        {"LVL", {"SIG:HEL:LEV", "SIG:HEL:RES", "SIG:NIT:LEV", "SIG:NIT:FREQ", "SIG:NIT:COUN"}},
        {"AUX", {"SIG:OPEN", "SIG:PERC", "SIG:STEP", "SIG:I0", "SIG:I1", "SIG:O0", "SIG:O1"}},
    };
    return nodes;
}

// A number shown with unit in the unit of its kind without prefix.
double physicalOf(double x, QString unit, QByteArray* kind)
{
    // Temperatures: kelvin, degrees Celsius, Fahrenheit, Rankine (the
    // degree sign as UTF-8).
    const QString degree = QString::fromUtf8("\xc2\xb0");
    if (unit == "K" || unit == degree + "C" || unit == degree + "F" || unit == degree + "R") {
        *kind = "K";
        if (unit.endsWith('C'))
            return x + 273.15;
        if (unit.endsWith('F'))
            return (x + 459.67) * 5.0 / 9.0;
        if (unit.endsWith('R'))
            return x * 5.0 / 9.0;
        return x;
    }
    if (unit == "PSI") {
        *kind = "B";
        return x * 0.0689475729;
    }
    // Other units with an SI prefix (micro as "u", see below); a unit per
    // kelvin keeps "/K".
    if (unit.size() > 1 && QString("num").contains(unit.at(0))) {
        x *= unit.at(0) == 'n' ? 1e-9 : unit.at(0) == 'u' ? 1e-6 : 1e-3;
        unit = unit.mid(1);
    }
    *kind = unit.toLatin1();
    return x;
}

// A reply's value in the unit of its kind without prefix (kelvin, volt,
// bar, ohm, ...), the kind, and in step half the last digit shown (in the
// same unit); NaN for a reply that is no number.
double physicalValue(const QByteArray& value, QByteArray* kind, double* step)
{
    static const QRegularExpression number("^([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE]([-+]?\\d+))?)(.*)$");
    // The micro sign travels as one byte (0xB5), the degree sign as UTF-8.
    QByteArray text = value;
    text.replace("\xc2\xb5", "u").replace('\xb5', 'u');
    const QRegularExpressionMatch m = number.match(QString::fromUtf8(text));
    if (!m.hasMatch())
        return std::nan("");
    const double shown = m.captured(1).toDouble();
    const QString digits = m.captured(1).section(QRegularExpression("[eE]"), 0, 0);
    const int decimals = digits.contains('.') ? int(digits.size() - digits.indexOf('.') - 1) : 0;
    const int exponent = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    const double half = 0.5 * std::pow(10.0, exponent - decimals);
    const double x = physicalOf(shown, m.captured(3), kind);
    *step = std::fabs(physicalOf(shown + half, m.captured(3), kind) - x);
    return x;
}
} // namespace

// Display units change how a value is shown and read, never what it is:
// the same cards read under other units ("system.units") give every reading
// of every device, and the limits, as the same physical value they are in
// kelvin (a thermocouple's reference junction worked out from the board's
// temperature, a millivolt read from a card, a pressure from its voltage).
void tst_SampleUnit::displayUnitsKeepReadings_data()
{
    QTest::addColumn<QString>("overlay");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("units");
    for (const QByteArray& units : {QByteArray("Celsius,Volts,PSI"), QByteArray("Rankine")}) {
        QTest::addRow("plain sample, %s", units.constData()) << QString() << QByteArray("temperature") << units;
        QTest::addRow("gas jet, %s", units.constData()) << QString("sample/systems/Drovane") << QByteArray("Drovane")
                                                        << units;
    }
}

void tst_SampleUnit::displayUnitsKeepReadings()
{
    QFETCH(QString, overlay);
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, units);
    QTemporaryDir dir;
    QVERIFY(vntest::copySampleUnit(dir.path(), &m_port, overlay.isEmpty() ? QStringList() : QStringList{overlay},
                                   {{"mode=temperature", "mode=" + mode + "\nsystem.units=None"}}));
    // Every reading of the unit, once the passes have given each a value
    // that holds still (the cards' files do not change).
    auto readAll = [this, &dir](QMap<QByteArray, QByteArray>& readings) {
        ChildProcess calvane;
        QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
        QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", StartMs),
                 calvane.standardError().constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(client.waitForConnected(3000));
        const QByteArray catalog = vntest::scpiAsk(client, "READ:SYS:CAT");
        QVERIFY2(catalog.startsWith("STAT:SYS:CAT:DEV:"), catalog.constData());
        const QList<QByteArray> parts = catalog.mid(13).split(':');
        QByteArrayList nodes;
        for (int i = 0; i + 2 < parts.size(); i += 3)
            for (const QByteArray& node : readingNodes().value(parts.at(i + 2)))
                nodes << "DEV:" + parts.at(i + 1) + ':' + parts.at(i + 2) + ':' + node;
        QVERIFY2(nodes.size() > 20, catalog.constData());
        QMap<QByteArray, QByteArray> previous;
        for (int round = 0; round < 60; ++round) {
            QTest::qWait(round ? 500 : 2000);
            readings.clear();
            for (const QByteArray& node : nodes) {
                const QByteArray reply = vntest::scpiAsk(client, "READ:" + node);
                QVERIFY2(reply.startsWith("STAT:" + node), reply.constData());
                readings.insert(node, reply.mid(node.size() + 6));
            }
            if (readings == previous && !readings.values().contains(QByteArray()))
                break;
            previous = readings;
        }
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    };
    QMap<QByteArray, QByteArray> kelvin;
    readAll(kelvin);
    if (QTest::currentTestFailed())
        return;
    QFile cfg(dir.filePath("calvane.cfg"));
    QVERIFY(cfg.open(QIODevice::ReadWrite));
    QByteArray text = cfg.readAll();
    text.replace("system.units=None", "system.units=" + units);
    QVERIFY(cfg.resize(0) && cfg.write(text) == text.size());
    cfg.close();
    QMap<QByteArray, QByteArray> shown;
    readAll(shown);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(shown.keys(), kelvin.keys());
    int numbers = 0;
    QByteArrayList wrong;
    for (auto it = kelvin.cbegin(); it != kelvin.cend(); ++it) {
        const QByteArray& other = shown.value(it.key());
        QByteArray kind, otherKind;
        double step = 0, otherStep = 0;
        const double a = physicalValue(it.value(), &kind, &step);
        const double b = physicalValue(other, &otherKind, &otherStep);
        if (std::isnan(a) && std::isnan(b)) {
            // No number either way ("N/A" for a reading the sensor has not,
            // "nan" for none): the same word.
            if (it.value().left(3) != other.left(3))
                wrong << it.key() + ": " + it.value() + " / " + other;
            continue;
        }
        ++numbers;
        // Equal to what each shows: within half its last digit.
        if (kind != otherKind || !(std::fabs(a - b) <= step + otherStep + 1e-9 * std::fabs(a)))
            wrong << it.key() + ": " + it.value() + " / " + other;
    }
    QVERIFY2(wrong.isEmpty(), wrong.join("\n").constData());
    QVERIFY(numbers > 20);
    // The units asked for are the units shown.
    const QByteArray degrees = units.startsWith("Celsius") ? "\xc2\xb0" "C" : "\xc2\xb0" "R";
    QVERIFY2(shown.value("DEV:MB1.T1:TEMP:SIG:TEMP").endsWith(degrees), shown.value("DEV:MB1.T1:TEMP:SIG:TEMP"));
}

// The stage's loop as a client reaches it, from a file whose hot limit is
// no number: the limit in force raises an alarm that names it until one is
// set. A loop pairs only a device of its own list ("HTR:" a heater, "AUX:"
// a gas flow): a level meter, a sensor or a name of nothing is refused and
// the loop goes on driving its heater, which its hot limit turns off. A
// cold limit above the hot limit is refused.
void tst_SampleUnit::loopKeepsItsHeaterAndLimits()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QTcpSocket client;
    QVERIFY(prepare(dir, sim));
    const QString loopFile = dir.filePath("model_cfg/dev_cfg/motherboard/control_1");
    {
        QFile file(loopFile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        QVERIFY(text.contains("max_temperature=320"));
        text.replace("max_temperature=320", "max_temperature=abc");
        QVERIFY(file.resize(0) && file.write(text) == text.size());
    }
    startAgain(dir, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    const QByteArray loop = "DEV:MB1.T1:TEMP:LOOP:";
    const QByteArray unreadable = "STAT:SYS:ALRM:MB1.T1.loop\tHot Limit unreadable;";
    QCOMPARE(askUntil(client, "READ:SYS:ALRM", unreadable), unreadable);

    for (const QByteArray& pairing : {QByteArray("HTR:DB5.L1"), QByteArray("HTR:MB1.T1"), QByteArray("HTR:DB3.P1"),
                                      QByteArray("HTR:DB9.H1"), QByteArray("AUX:DB5.L1"), QByteArray("AUX:MB0.H1")})
        QCOMPARE(ask("SET:" + loop + pairing), "STAT:SET:" + loop + pairing + ":INVALID");
    QCOMPARE(ask("READ:" + loop + "HTR"), "STAT:" + loop + "HTR:MB0.H1");
    QCOMPARE(ask("READ:" + loop + "AUX"), "STAT:" + loop + "AUX:None");
    // The loop drives its heater (20 W: 30 % gives 6 W).
    QCOMPARE(ask("SET:" + loop + "HSET:30"), "STAT:SET:" + loop + "HSET:30:VALID");
    const QByteArray power = "READ:DEV:MB0.H1:HTR:SIG:POWR";
    QCOMPARE(askUntil(client, power, "STAT:DEV:MB0.H1:HTR:SIG:POWR:6.0000W"), "STAT:DEV:MB0.H1:HTR:SIG:POWR:6.0000W");

    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    // A hot limit below the stage: the alarm of the unreadable one goes,
    // the limit trips and turns the heater off.
    const QByteArray sensor = "DEV:MB1.T1:TEMP:";
    QCOMPARE(ask("SET:" + sensor + "CAL:HOTL:100"), "STAT:SET:" + sensor + "CAL:HOTL:100:VALID");
    QCOMPARE(askUntil(client, power, "STAT:DEV:MB0.H1:HTR:SIG:POWR:0.0000W"), "STAT:DEV:MB0.H1:HTR:SIG:POWR:0.0000W");
    const QByteArray alarms = ask("READ:SYS:ALRM");
    QVERIFY2(!alarms.contains("unreadable") && alarms.contains("MB1.T1.loop\tOver Temperature"), alarms.constData());
    // A cold limit above it is refused; one below it is taken.
    QCOMPARE(ask("SET:" + sensor + "CAL:COLDL:150"), "STAT:SET:" + sensor + "CAL:COLDL:150:INVALID");
    QCOMPARE(ask("READ:" + sensor + "CAL:COLDL"), "STAT:" + sensor + "CAL:COLDL:0.0000K");
    QCOMPARE(ask("SET:" + sensor + "CAL:HOTL:40"), "STAT:SET:" + sensor + "CAL:HOTL:40:VALID");
    QCOMPARE(ask("SET:" + sensor + "CAL:COLDL:50"), "STAT:SET:" + sensor + "CAL:COLDL:50:INVALID");
    QCOMPARE(ask("SET:" + sensor + "CAL:COLDL:20"), "STAT:SET:" + sensor + "CAL:COLDL:20:VALID");
    QCOMPARE(ask("SET:" + sensor + "CAL:HOTL:10"), "STAT:SET:" + sensor + "CAL:HOTL:10:INVALID");
    QVERIFY(quit(calvane));
    // The file names the heater the loop drove.
    QFile file(loopFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("heater_uid=MB0.H1\n") && text.contains("max_temperature=40"), text.constData());
}

// A set point given while the loop is off is the one the next start has:
// the loop's file is written although the loop does not run yet.
void tst_SampleUnit::setPointOfIdleLoopIsKept()
{
    QTemporaryDir dir;
    ChildProcess sim;
    const QByteArray tset = "DEV:MB1.T1:TEMP:LOOP:TSET";
    for (const QByteArray& value : {QByteArray("250"), QByteArray("4.2")}) {
        ChildProcess calvane;
        QTcpSocket client;
        if (value == "250") {
            startWithScpi(dir, sim, calvane, client);
            if (QTest::currentTestFailed())
                return;
            // A set point stored while the loop ran; the loop is then off.
            QCOMPARE(vntest::scpiAsk(client, "SET:DEV:MB1.T1:TEMP:LOOP:ENAB:ON"),
                     QByteArray("STAT:SET:DEV:MB1.T1:TEMP:LOOP:ENAB:ON:VALID"));
            QCOMPARE(vntest::scpiAsk(client, "SET:" + tset + ":300"), "STAT:SET:" + tset + ":300:VALID");
            QCOMPARE(vntest::scpiAsk(client, "SET:DEV:MB1.T1:TEMP:LOOP:ENAB:OFF"),
                     QByteArray("STAT:SET:DEV:MB1.T1:TEMP:LOOP:ENAB:OFF:VALID"));
        } else {
            startAgain(dir, calvane, client);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(vntest::scpiAsk(client, "READ:" + tset), "STAT:" + tset + ":250.000K");
        }
        QCOMPARE(vntest::scpiAsk(client, "SET:" + tset + ":" + value), "STAT:SET:" + tset + ":" + value + ":VALID");
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }
    QFile loop(dir.filePath("model_cfg/dev_cfg/motherboard/control_1"));
    QVERIFY(loop.open(QIODevice::ReadOnly));
    QVERIFY2(loop.readAll().contains("SetPoint=4.2000K"), "the last set point is not in the loop's file");
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// What an engineer sets over SCPI is what the next start has: the hot and
// cold limits of a temperature and of a pressure loop, a digital input's
// name and unit text. Each is kept in its device's file as it is taken.
void tst_SampleUnit::settingsOverScpiAreKept()
{
    QTemporaryDir dir;
    ChildProcess sim;
    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    // Node, value set, reply of a read.
    const QList<std::array<QByteArray, 3>> settings = {
        {"DEV:MB1.T1:TEMP:CAL:HOTL", "350", "350.000K"},
        {"DEV:MB1.T1:TEMP:CAL:COLDL", "10", "10.0000K"},
        {"DEV:DB1.T1:TEMP:CAL:HOTL", "700", "700.000K"},
        {"DEV:DB3.P1:PRES:CAL:HIGL", "800", "800.000mB"},
        {"DEV:DB3.P1:PRES:CAL:LOWL", "5", "5.0000mB"},
    };
    const QByteArray pin = "DEV:DB6.D1:DIO:SIG:";
    for (const bool first : {true, false}) {
        ChildProcess calvane;
        QTcpSocket client;
        if (first)
            startWithScpi(dir, sim, calvane, client);
        else
            startAgain(dir, calvane, client);
        if (QTest::currentTestFailed())
            return;
        auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
        QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
        for (const auto& [node, value, reply] : settings) {
            if (first)
                QCOMPARE(ask("SET:" + node + ":" + value), "STAT:SET:" + node + ":" + value + ":VALID");
            QCOMPARE(ask("READ:" + node), "STAT:" + node + ":" + reply);
        }
        // Its type by the abbreviation of a two-state list ("no": normally open).
        if (first) {
            QCOMPARE(ask("SET:" + pin + "I2:NICK:Door"), "STAT:SET:" + pin + "I2:NICK:Door:VALID");
            QCOMPARE(ask("SET:" + pin + "I2:TYPE:no"), "STAT:SET:" + pin + "I2:TYPE:no:VALID");
        }
        QCOMPARE(ask("READ:" + pin + "I2:NICK"), "STAT:" + pin + "I2:NICK:Door");
        QCOMPARE(ask("READ:" + pin + "I2:TYPE"), "STAT:" + pin + "I2:TYPE:no");
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// A hot limit the unit cannot write to the loop's file (the disk full) would
// move back at the next start: it is not taken, and the client is told. With
// room again the same setting is taken and kept.
void tst_SampleUnit::limitNotWrittenIsNotTaken()
{
    VN_RUN_UNSHARED("tst_SampleUnit", "limitNotWrittenIsNotTaken", vntest::mountNamespace());
    QTemporaryDir dir;
    vntest::SmallDisk disk(dir.path(), "8m");
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    const QByteArray hotl = "DEV:DB1.T1:TEMP:CAL:HOTL";
    QCOMPARE(ask("SET:" + hotl + ":700"), "STAT:SET:" + hotl + ":700:VALID");
    auto loopFile = [&dir] {
        QFile file(dir.filePath("model_cfg/dev_cfg/card_1/control_1"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray kept = loopFile();
    QVERIFY2(kept.contains("max_temperature=700.000K"), kept.constData());

    // Everything else the file system holds taken by one file.
    QFile filler(dir.filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    QCOMPARE(ask("SET:" + hotl + ":600"), "STAT:SET:" + hotl + ":600:NOT_RDY");
    QCOMPARE(ask("READ:" + hotl), "STAT:" + hotl + ":700.000K");
    QCOMPARE(loopFile(), kept);
    QVERIFY2(calvane.waitForError("max_temperature 600 not taken, the loop's file could not be written", 5000),
             calvane.standardError().right(2000).constData());

    QVERIFY(filler.remove());
    QCOMPARE(ask("SET:" + hotl + ":600"), "STAT:SET:" + hotl + ":600:VALID");
    QVERIFY2(loopFile().contains("max_temperature=600.000K"), loopFile().constData());
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// Every setting kept in a file follows one rule: one that its file cannot
// take (the disk full) is not taken (NOT_RDY, the old value kept and read
// back, after a kill and a start too), except a loop switched to manual,
// the safer side: taken until the next start, under an alarm. A pin name
// the check refuses and a PID table that does not exist rename nothing.
void tst_SampleUnit::settingsNotWrittenAreNotTaken()
{
    VN_RUN_UNSHARED("tst_SampleUnit", "settingsNotWrittenAreNotTaken", vntest::mountNamespace());
    QTemporaryDir dir;
    vntest::SmallDisk disk(dir.path(), "8m");
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    const QByteArray loop = "DEV:MB1.T1:TEMP:LOOP:";
    const QByteArray pin = "DEV:DB6.D1:DIO:SIG:I2:";

    // Refused by their checks: nothing renamed, nothing named.
    for (const QByteArray bad : {"2bad.name", "9lives", "a.b.c"})
        QCOMPARE(ask("SET:" + pin + "NICK:" + bad), "STAT:SET:" + pin + "NICK:" + bad + ":INVALID");
    QCOMPARE(ask("READ:" + pin + "NICK"), "STAT:" + pin + "NICK:I2");
    QCOMPARE(ask("SET:" + loop + "PIDF:no-such-table"), "STAT:SET:" + loop + "PIDF:no-such-table:INVALID");
    QCOMPARE(ask("READ:" + loop + "PIDF"), "STAT:" + loop + "PIDF:None");
    QCOMPARE(ask("SET:" + loop + "ENAB:ON"), "STAT:SET:" + loop + "ENAB:ON:VALID");
    QCOMPARE(ask("SET:" + loop + "TSET:300"), "STAT:SET:" + loop + "TSET:300:VALID");

    // Node and the value that the full disk cannot take.
    const QList<std::array<QByteArray, 2>> settings = {
        {loop + "TSET", "123"},
        {loop + "P", "42"},
        {pin + "NICK", "Door"},
        {pin + "TYPE", "no"},
        {"SYS:UNIT", "Celsius"},
    };
    QList<QByteArray> before;
    for (const auto& [node, value] : settings)
        before << ask("READ:" + node);

    QFile filler(dir.filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    for (int i = 0; i < settings.size(); ++i) {
        const auto& [node, value] = settings.at(i);
        QCOMPARE(ask("SET:" + node + ":" + value), "STAT:SET:" + node + ":" + value + ":NOT_RDY");
        QCOMPARE(ask("READ:" + node), before.at(i));
    }
    // The log names each setting refused (the simulated boards' own writes
    // fill it besides).
    auto refusals = [&calvane] {
        QByteArrayList lines;
        for (const QByteArray& line : calvane.standardError().split('\n'))
            if (line.contains("not taken"))
                lines << line;
        return lines.join('\n');
    };
    QVERIFY2(calvane.waitForError("p 42 not taken, its file could not be written", 5000), refusals().constData());
    QVERIFY2(calvane.waitForError("system.units Celsius not taken, the unit's file could not be written", 5000),
             refusals().constData());
    // Switched to manual all the same, with an alarm that says so.
    QCOMPARE(ask("SET:" + loop + "ENAB:OFF"), "STAT:SET:" + loop + "ENAB:OFF:VALID");
    QCOMPARE(ask("READ:" + loop + "ENAB"), "STAT:" + loop + "ENAB:OFF");
    const QByteArray alarms = ask("READ:SYS:ALRM");
    QVERIFY2(alarms.contains("Setting not saved"), alarms.constData());

    // With room again, the loop's next setting writes its file: the manual
    // mode is kept from then on, and the alarm goes.
    QVERIFY(filler.remove());
    QCOMPARE(ask("SET:" + loop + "D:3"), "STAT:SET:" + loop + "D:3:VALID");
    QVERIFY2(!ask("READ:SYS:ALRM").contains("Setting not saved"), "the alarm stays after the file is written");

    // Killed and started again: what was refused was never taken.
    QVERIFY(calvane.signal(SIGKILL));
    QVERIFY(calvane.wait(10000));
    client.abort();
    ChildProcess again;
    startAgain(dir, again, client);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    for (int i = 0; i < settings.size(); ++i)
        QCOMPARE(ask("READ:" + settings.at(i)[0]), before.at(i));
    QCOMPARE(ask("READ:" + loop + "ENAB"), "STAT:" + loop + "ENAB:OFF");
    // The same settings are taken and kept now.
    QCOMPARE(ask("SET:" + loop + "P:42"), "STAT:SET:" + loop + "P:42:VALID");
    QCOMPARE(ask("SET:" + pin + "NICK:Door"), "STAT:SET:" + pin + "NICK:Door:VALID");
    QVERIFY(again.signal(SIGINT));
    QVERIFY(again.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

// The program's own files are out of the FILE tree's reach: a client that
// reads the folder's lock file drops no guard, and a second program on the
// folder is still refused.
void tst_SampleUnit::programFilesOutOfReach()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    // A client that has not logged in.
    QCOMPARE(ask("READ:FILE:.calvane.lock:DATA"), QByteArray("STAT:FILE:.calvane.lock:DENIED"));
    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    QCOMPARE(ask("SET:SYS:USER:ENG:" + password), "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    for (const QByteArray name : {".calvane.lock", ".eng_pass", ".calvane-update-journal", "selftest.snapshot"})
        QCOMPARE(ask("READ:FILE:" + name + ":DATA"), "STAT:FILE:" + name + ":DENIED");
    const QByteArray list = ask("READ:FILE:UID:");
    QVERIFY2(!list.contains(".calvane"), list.constData());

    ChildProcess second;
    QVERIFY(second.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY(second.wait(StartMs));
    QVERIFY(second.exited());
    QVERIFY(second.exitCode() != 0);
    QVERIFY2(second.standardError().contains("in use by calvane (PID " + QByteArray::number(calvane.pid()) + ")"),
             second.standardError().constData());
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

void tst_SampleUnit::simulationHoldsASetPoint()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QTcpSocket client;
    startWithScpi(dir, sim, calvane, client);
    if (QTest::currentTestFailed())
        return;
    auto ask = [&client](const QByteArray& line) { return vntest::scpiAsk(client, line); };
    auto number = [&ask](const QByteArray& path, const char* unit) {
        const QByteArray reply = ask("READ:" + path);
        const QByteArray head = "STAT:" + path + ":";
        if (!reply.startsWith(head) || !reply.endsWith(unit))
            return std::nan("");
        return reply.mid(head.size(), reply.size() - head.size() - int(qstrlen(unit))).toDouble();
    };
    QCOMPARE(ask("READ:DEV:MB1.T1:TEMP:LOOP:HTR"), QByteArray("STAT:DEV:MB1.T1:TEMP:LOOP:HTR:MB0.H1"));
    QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:LOOP:TSET:310"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:LOOP:TSET:310:VALID"));
    QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:LOOP:ENAB:ON"), QByteArray("STAT:SET:DEV:MB1.T1:TEMP:LOOP:ENAB:ON:VALID"));
    // Settled: four readings in a row within 0.5 K (the stage's time
    // constant is 10 s; it settles in about 20 s).
    int within = 0;
    double kelvin = std::nan("");
    QElapsedTimer clock;
    clock.start();
    while (within < 4 && clock.elapsed() < 60000) {
        QTest::qWait(500);
        kelvin = number("DEV:MB1.T1:TEMP:SIG:TEMP", "K");
        within = std::fabs(kelvin - 310) < 0.5 ? within + 1 : 0;
    }
    QVERIFY2(within == 4, qPrintable(QString::number(kelvin)));
    // Holding 310 K over 301 K takes a small part of the heater's 20 W.
    const double watts = number("DEV:MB0.H1:HTR:SIG:POWR", "W");
    QVERIFY2(watts > 0.5 && watts < 10, qPrintable(QString::number(watts)));
    QCOMPARE(ask("READ:DEV:MB1.T1:TEMP:LOOP:ENAB"), QByteArray("STAT:DEV:MB1.T1:TEMP:LOOP:ENAB:ON"));

    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

void tst_SampleUnit::withoutSimulationPollsTheBoards()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QVERIFY(prepare(dir, sim));
    QVERIFY(calvane.start(vntest::binPath("calvane"), {}, dir.path()));
    QVERIFY2(calvane.waitForError("Found slave PSU at address: 2", 30000), calvane.standardError().constData());
    QVERIFY(quit(calvane));
    // Polling starts once the probe has waited out the power chain (about
    // 6 s after the last board found); then a few cycles of 250 ms.
    QTest::qWait(9000);
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
    const QRegularExpressionMatch m =
        QRegularExpression("requests (\\d+)").match(QString::fromUtf8(sim.standardOutput()));
    QVERIFY(m.hasMatch());
    // The probe alone asks a handful of times; polling adds two reads per
    // board and cycle.
    QVERIFY2(m.captured(1).toInt() >= 14, qPrintable(m.captured(0)));
}

// With the unit's mode "remote" the panel stays hidden and the remote
// interface answers all the same.
void tst_SampleUnit::remoteModeRunsHeadless()
{
    QTemporaryDir dir;
    ChildProcess sim, calvane;
    QVERIFY(prepare(dir, sim));
    QFile cfg(dir.filePath("calvane.cfg"));
    QVERIFY(cfg.open(QIODevice::ReadOnly));
    QByteArray text = cfg.readAll();
    cfg.close();
    text.replace("mode=temperature", "mode=remote");
    QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write(text);
    cfg.close();
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", StartMs), calvane.standardError().constData());
    QVERIFY2(calvane.standardError().contains("Touch panel hidden"), calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(client.waitForConnected(3000));
    client.write("FOO:BAR\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 5000);
    QCOMPARE(client.readLine(), QByteArray("FOO:INVALID\n"));
    QVERIFY(quit(calvane));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
    QVERIFY(sim.signal(SIGTERM));
    QVERIFY(sim.wait(5000));
}

VN_TEST(tst_SampleUnit)
#include "tst_SampleUnit.moc"
