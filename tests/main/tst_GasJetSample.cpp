// calvane on a copy of the sample unit switched to the sample's gas-jet
// system: the jet is made at start-up, its state answers over TCP, and the
// running jet fills no log with a repeated warning. Settings that re-make a
// part of the signal graph (the valve's gearing and opening, a sensor's
// excitation) change it while the unit's passes run, without a lock ever
// given up on.
#include "childprocess.h"
#include "testmain.h"

#include "VNFileManager.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using vntest::ChildProcess;

class tst_GasJetSample : public QObject
{
    Q_OBJECT

    // calvane on a copy of the sample's gas-jet system, answering SCPI on a
    // free port, and a client connected to it.
    struct RunningJet {
        QTemporaryDir dir;
        ChildProcess calvane;
        QTcpSocket client;

        // coldDewar: the dewar's PT100 (DB6.T1, card 6) reads 30 ohm, some
        // 100 K, instead of the sample's 110.9 ohm (301 K): no "Dewar
        // Overheat" holds the flows at 0.
        bool start(const QStringList& args, bool coldDewar = false)
        {
            using VNModel::VNFileManager;
            if (!VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample")), QDir(dir.path()), false) ||
                !VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample/systems/Drovane")), QDir(dir.path()),
                                              false))
                return false;
            if (coldDewar) {
                QFile dewar(dir.filePath("hardware/atmel_spi.1/spi1.7/temp_param"));
                if (!dewar.open(QIODevice::WriteOnly | QIODevice::Truncate) || dewar.write("1106247680\t12.000000") < 0)
                    return false;
            }
            QFile cfg(dir.filePath("calvane.cfg"));
            if (!cfg.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            const quint16 port = vntest::freeTcpPort();
            cfg.write("mode=Drovane\ndir.log=logs\ncomms.mode=Ethernet\ncomms.protocol=SCPI\nethernet.port=" +
                      QByteArray::number(port) + "\n");
            cfg.close();
            if (!calvane.start(vntest::binPath("calvane"), args, dir.path()) ||
                !calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000))
                return false;
            client.connectToHost(QHostAddress::LocalHost, port);
            return client.waitForConnected(3000);
        }
        QByteArray ask(const QByteArray& line, int timeoutMs = 30000)
        {
            client.write(line + "\n");
            if (!QTest::qWaitFor([this] { return client.canReadLine(); }, timeoutMs))
                return QByteArray();
            return client.readLine().trimmed();
        }
    };

private slots:
    void jetStateOverTcp()
    {
        RunningJet jet;
        QVERIFY2(jet.start({"-sim"}), jet.calvane.standardError().constData());
        ChildProcess& calvane = jet.calvane;
        auto ask = [&jet](const QByteArray& line) { return jet.ask(line, 5000); };
        QVERIFY(ask("*IDN?").startsWith("IDN:VELNOR INSTRUMENTS:KESTRIX DROVANE:"));
        QCOMPARE(ask("READ:DEV:JET:STATE"), QByteArray("STAT:DEV:JET:STATE:OFF"));
        QCOMPARE(ask("READ:DEV:DB1.F1:FLW:FAST"), QByteArray("STAT:DEV:DB1.F1:FLW:FAST:OFF"));
        QCOMPARE(ask("SET:DEV:JET:STATE:ON"), QByteArray("STAT:SET:DEV:JET:STATE:ON:VALID"));
        QCOMPARE(ask("READ:DEV:JET:STATE"), QByteArray("STAT:DEV:JET:STATE:ON"));
        // The running jet drives the shield loop's heater (the flows put it
        // in Auto): some seconds of passes log no warning twice in a row,
        // and none about a missing heater.
        QTest::qWait(5000);
        const QList<QByteArray> lines = calvane.standardError().split('\n');
        QByteArray previous;
        for (const QByteArray& line : lines) {
            if (!line.contains("<WARNING>"))
                continue;
            const QByteArray text = line.mid(line.indexOf("<WARNING>"));
            QVERIFY2(text != previous, text.constData());
            QVERIFY2(!text.contains("the heater output is NULL"), text.constData());
            previous = text;
        }
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(10000));
    }

    // The sample's dewar is warm ("Dewar Overheat" holds both flows at 0):
    // an opening of the shield's valve or a manual sample flow that the
    // interlock would undo at the next pass is refused with a reply that
    // names it, and has no effect: the valve stays shut and the sample flow
    // does not switch the shield loop to Auto (its "No Shield" rule). What
    // the interlock leaves alone is taken.
    void interlockRefusesWhatItForbids()
    {
        RunningJet jet;
        QVERIFY2(jet.start({"-sim"}), jet.calvane.standardError().constData());
        auto ask = [&jet](const QByteArray& line) { return jet.ask(line, 5000); };
        QVERIFY(QTest::qWaitFor([&ask] { return ask("READ:SYS:ALRM").contains("DB7.T1.Flow\tDewar Overheat"); },
                                20000));
        QCOMPARE(ask("SET:DEV:DB4.G1:AUX:SIG:OPEN:30"),
                 QByteArray("STAT:SET:DEV:DB4.G1:AUX:SIG:OPEN:30:DENIED:Dewar Overheat"));
        QCOMPARE(ask("SET:DEV:MB1.T1:TEMP:LOOP:FSET:30"),
                 QByteArray("STAT:SET:DEV:MB1.T1:TEMP:LOOP:FSET:30:DENIED:Dewar Overheat"));
        QCOMPARE(ask("SET:DEV:DB4.G1:AUX:SIG:OPEN:0"), QByteArray("STAT:SET:DEV:DB4.G1:AUX:SIG:OPEN:0:VALID"));
        // A few passes (one a second): nothing moved.
        QTest::qWait(3000);
        QCOMPARE(ask("READ:DEV:MB1.T1:TEMP:LOOP:FSET"), QByteArray("STAT:DEV:MB1.T1:TEMP:LOOP:FSET:0"));
        QCOMPARE(ask("READ:DEV:DB4.G1:AUX:SIG:OPEN"), QByteArray("STAT:DEV:DB4.G1:AUX:SIG:OPEN:0.0000%"));
        QCOMPARE(ask("READ:DEV:DB7.T1:TEMP:LOOP:ENAB"), QByteArray("STAT:DEV:DB7.T1:TEMP:LOOP:ENAB:OFF"));
        QCOMPARE(ask("READ:DEV:DB7.T1:TEMP:LOOP:HSET"), QByteArray("STAT:DEV:DB7.T1:TEMP:LOOP:HSET:0"));
        QVERIFY(jet.calvane.signal(SIGINT));
        QVERIFY(jet.calvane.wait(10000));
    }

    // A client changes what re-makes part of the signal graph, over and
    // over, while the unit's passes (sped up fifty times) publish through
    // it: the valve's gearing (new coefficients and a new inverse of its
    // percentages) and opening (a set passed back through the inverse), a
    // sensor's excitation (an attribute that feeds the sensor's current and
    // what is worked out from it: a PTC sensor's current is set from it, an
    // NTC sensor's voltage is an equation of the attribute, which the
    // attribute's change reaches on the thread that made it). With thread
    // debugging on, a lock that a thread waited on past its time-out is
    // logged ("Unable to lock mutex"): there must be none. The dewar is
    // cold, so no interlock holds the valve's openings.
    void graphChangedWhileUnitRuns_data()
    {
        QTest::addColumn<QByteArrayList>("setup");
        QTest::addColumn<QByteArrayList>("sets");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<int>("rounds");
        QTest::newRow("valve gearing and opening")
            << QByteArrayList()
            << QByteArrayList{"SET:DEV:DB4.G1:AUX:GEAR:%1", "SET:DEV:DB4.G1:AUX:SIG:OPEN:%2"}
            << QByteArrayList{"READ:DEV:DB4.G1:AUX:SIG:PERC", "READ:DEV:DB4.G1:AUX:SIG:STEP"} << 200;
        QTest::newRow("PTC sensor excitation")
            << QByteArrayList() << QByteArrayList{"SET:DEV:MB1.T1:TEMP:EXCT:MAG:%3"}
            << QByteArrayList{"READ:DEV:MB1.T1:TEMP:SIG:CURR", "READ:DEV:MB1.T1:TEMP:SIG:VOLT"} << 60;
        QTest::newRow("NTC sensor excitation")
            << QByteArrayList{"SET:DEV:MB1.T1:TEMP:TYPE:NTC"} << QByteArrayList{"SET:DEV:MB1.T1:TEMP:EXCT:MAG:%3"}
            << QByteArrayList{"READ:DEV:MB1.T1:TEMP:SIG:VOLT", "READ:DEV:MB1.T1:TEMP:SIG:CURR"} << 60;
    }

    void graphChangedWhileUnitRuns()
    {
        QFETCH(QByteArrayList, setup);
        QFETCH(QByteArrayList, sets);
        QFETCH(QByteArrayList, reads);
        QFETCH(int, rounds);
        RunningJet jet;
        QVERIFY2(jet.start({"-sim", "-warp", "50", "-debug", "12"}, true), jet.calvane.standardError().constData());
        ChildProcess& calvane = jet.calvane;
        auto ask = [&jet](const QByteArray& line) { return jet.ask(line); };
        for (const QByteArray& line : setup) {
            const QByteArray reply = ask(line);
            QVERIFY2(reply.endsWith(":VALID"), (line + " -> " + reply).constData());
        }
        static const int excitations[] = {1, 2, 3, 5, 10};
        QRandomGenerator random(111);
        int gearing = 0;
        int opening = 0;
        int excitation = 0;
        for (int round = 0; round < rounds; ++round) {
            gearing = int(random.bounded(8));
            opening = int(random.bounded(101));
            excitation = excitations[random.bounded(5)];
            for (const QByteArray& set : sets) {
                const QByteArray line = QString::fromLatin1(set)
                                            .replace(QLatin1String("%1"), QString::number(gearing))
                                            .replace(QLatin1String("%2"), QString::number(opening))
                                            .replace(QLatin1String("%3"), QString::number(excitation))
                                            .toLatin1();
                const QByteArray reply = ask(line);
                QVERIFY2(reply.endsWith(":VALID"), (line + " -> " + reply).constData());
            }
            for (const QByteArray& read : reads)
                QVERIFY2(ask(read).startsWith("STAT:"), read.constData());
        }
        // The number of a reply such as "STAT:...:STEP:6062.0000n".
        auto number = [](const QByteArray& reply) {
            QByteArray text = reply.mid(reply.lastIndexOf(':') + 1);
            while (!text.isEmpty() && !QChar::fromLatin1(text.back()).isDigit())
                text.chop(1);
            bool ok = false;
            const double v = text.toDouble(&ok);
            return ok ? v : std::nan("");
        };
        if (sets.first().contains("GEAR")) {
            // The percentage follows the steps with the last gearing's
            // coefficients (the jet's loop may move the valve meanwhile:
            // a pair of readings between two of its moves agrees).
            const double full = double((1 << (17 - gearing)) - 1);
            QString last;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const double steps = number(ask("READ:DEV:DB4.G1:AUX:SIG:STEP"));
                             const double percent = number(ask("READ:DEV:DB4.G1:AUX:SIG:PERC"));
                             last = QString::number(percent) + QStringLiteral(" % at ") + QString::number(steps) +
                                    QStringLiteral(" steps of ") + QString::number(full);
                             return std::fabs(percent - steps * 100.0 / full) < 0.01;
                         },
                         10000),
                     qPrintable(last));
        }
        if (setup.contains("SET:DEV:MB1.T1:TEMP:TYPE:NTC")) {
            // The NTC sensor's voltage is the last excitation (in mV).
            QByteArray last;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             last = ask("READ:DEV:MB1.T1:TEMP:SIG:VOLT");
                             return number(last) == double(excitation);
                         },
                         10000),
                     (last + " after an excitation of " + QByteArray::number(excitation)).constData());
        }
        QVERIFY(calvane.signal(SIGINT));
        QVERIFY(calvane.wait(30000));
        const QByteArray log = calvane.standardError();
        int timeouts = 0;
        QByteArray first;
        for (const QByteArray& line : log.split('\n')) {
            if (line.contains("Unable to lock mutex")) {
                if (!timeouts)
                    first = line;
                ++timeouts;
            }
        }
        QVERIFY2(timeouts == 0, (QByteArray::number(timeouts) + " lock time-outs, the first: " + first).constData());
    }
};

VN_TEST(tst_GasJetSample)
#include "tst_GasJetSample.moc"
