// calvane -sim on the sample unit with its magnet system (three supplies in
// the Z axis on boards the Modbus driver simulates), driven over SCPI on
// TCP as a user drives it: unclamp, switch heater on, set point and rate,
// ramp to set at the ramp-rate table's rate, hold, switch heater off with
// the magnet persistent, leads to zero.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNFileManager.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using vntest::ChildProcess;
using vntest::replaceInFile;

namespace {

// The number at the end of a reply ("...:CURR:0.2000A"); NaN for none.
double number(const QByteArray& reply)
{
    static const QRegularExpression end(QStringLiteral(":(-?[0-9]+(?:\\.[0-9]*)?(?:e[-+]?[0-9]+)?)[A-Za-z/]*$"));
    const QRegularExpressionMatch m = end.match(QString::fromUtf8(reply));
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

} // namespace

class tst_MagnetSystem : public QObject
{
    Q_OBJECT

private slots:
    void rampsHoldsAndGoesPersistent();
};

void tst_MagnetSystem::rampsHoldsAndGoesPersistent()
{
    QTemporaryDir dir;
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {"sample/magnet"}));
    // A switch that settles in 1.5 s keeps the test short.
    const QString axis = dir.filePath("magcfg_tables/Z axis");
    QVERIFY(replaceInFile(axis, "switch_on_time=5000", "switch_on_time=1500"));
    QVERIFY(replaceInFile(axis, "switch_off_time=5000", "switch_off_time=1500"));

    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    auto stop = qScopeGuard([&calvane] {
        calvane.signal(SIGINT);
        calvane.wait(10000);
    });
    QVERIFY2(calvane.waitForError("Remote interface Ethernet (SCPI) open", 30000), calvane.standardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    auto read = [&client](const char* path) { return number(vntest::scpiAsk(client, QByteArray("READ:DEV:GRPZ:PSU:") + path)); };

    // The group starts clamped; a hold opens the relays.
    QCOMPARE(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:CLMP"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOS"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:DENIED"));
    // The boards take requests once the driver polls them (a few seconds
    // after the start): the user asks again until the group holds.
    QElapsedTimer start;
    start.start();
    QByteArray action;
    while (start.elapsed() < 20000 && action != "STAT:DEV:GRPZ:PSU:ACTN:HOLD") {
        QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:HOLD"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:HOLD:VALID"));
        QTest::qWait(500);
        action = vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN");
    }
    QCOMPARE(action, QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"));

    // Heater on at zero: the switch opens and settles.
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:SWHT:ON"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:ON:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:ON"),
                              10000);

    // 0.3 A at the asked 3 A/min, which the table allows with the switch
    // open: about 6 s, the magnet following the leads.
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:RCST:3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:RCST:3:VALID"));
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:CSET:0.3"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:CSET:0.3:VALID"));
    QTest::qWait(2000);  // the switch settles
    QElapsedTimer ramp;
    ramp.start();
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOS"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOS:VALID"));
    // The rate is taken over windows of at least 2.5 s: a reply can come a
    // pass (250 ms) or, on a loaded machine, a scheduling delay late, which
    // over 0.5 s would read as twice the rate.
    double previous = read("SIG:CURR");
    double fastest = 0;
    QElapsedTimer sample;
    sample.start();
    while (ramp.elapsed() < 20000 && read("SIG:CURR") < 0.29) {
        QTest::qWait(500);
        const double now = read("SIG:CURR");
        QVERIFY(now <= 0.3 + 0.06);
        if (sample.elapsed() >= 2500) {
            const double seconds = sample.restart() / 1000.0;
            fastest = std::max(fastest, (now - previous) / seconds * 60.0);
            previous = now;
        }
    }
    QVERIFY(fastest > 0);  // at least one window was taken
    const double amps = read("SIG:CURR");
    QVERIFY2(amps > 0.25, QByteArray::number(amps).constData());
    // No faster than the table's 3 A/min (with room for the 250 ms passes),
    // and no time much below what 3 A/min needs.
    QVERIFY2(fastest < 3.0 * 1.5, QByteArray::number(fastest).constData());
    QVERIFY2(ramp.elapsed() > 4000, QByteArray::number(ramp.elapsed()).constData());
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"), 10000);
    QVERIFY(std::fabs(read("SIG:PCUR") - read("SIG:CURR")) < 0.06);
    // Three supplies in parallel, a third each.
    for (int n = 1; n <= 3; ++n) {
        const double share = number(vntest::scpiAsk(client, "READ:DEV:PSU.M" + QByteArray::number(n) + ":PSU:SIG:CURR"));
        QVERIFY2(std::fabs(share - 0.1) < 0.03, QByteArray::number(share).constData());
    }

    // Persistent: heater off, the switch closes; the leads go to zero while
    // the magnet keeps its current.
    const double persistent = read("SIG:PCUR");
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:SIG:SWHT:OFF"), QByteArray("STAT:SET:DEV:GRPZ:PSU:SIG:SWHT:OFF:VALID"));
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:SWHT"), QByteArray("STAT:DEV:GRPZ:PSU:SIG:SWHT:OFF"),
                              10000);
    QTest::qWait(2000);  // the switch settles
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:GRPZ:PSU:ACTN:RTOZ"), QByteArray("STAT:SET:DEV:GRPZ:PSU:ACTN:RTOZ:VALID"));
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(read("SIG:CURR")) < 0.06, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:ACTN"), QByteArray("STAT:DEV:GRPZ:PSU:ACTN:HOLD"), 10000);
    QVERIFY(std::fabs(read("SIG:PCUR") - persistent) < 1e-3);
    QVERIFY(std::fabs(read("SIG:PFLD") - persistent / 10.0) < 1e-3);
}

VN_TEST(tst_MagnetSystem)
#include "tst_MagnetSystem.moc"
