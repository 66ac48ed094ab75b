// A magnet group's supplies re-arranged while its unit's passes run on a
// thread of their own: the group's summed signals are made anew under their
// locks while the supplies publish into them, and neither side ever waits
// out the lock's time-out (which would let it go on without the lock).
#include <QtTest>

#include "../MagnetFixture.h"
#include "MutexTryLocker.h"
#include "testmain.h"
#include "threadrun.h"

#include <atomic>

using namespace VNModel;
using vntest::MagnetAxis;

class tst_MagnetArrangement : public QObject
{
    Q_OBJECT

private slots:
    void suppliesRearrangedWhilePassesRun_data()
    {
        QTest::addColumn<QString>("arrangement");
        QTest::newRow("parallel") << QStringLiteral("Parallel");
        QTest::newRow("series") << QStringLiteral("Series");
        QTest::newRow("matrix") << QStringLiteral("Matrix");
    }

    void suppliesRearrangedWhilePassesRun()
    {
        QFETCH(QString, arrangement);
        MagnetAxis axis(3);
        axis.assemble(arrangement, {0, 1, 2});
        const int timeoutsBefore = MutexTryLocker::timeouts();

        // The unit's tick, on its own thread: each supply reads its board and
        // publishes into the group's Voltage and Current.
        std::atomic<bool> running{true};
        std::atomic<int> passes{0};
        vntest::ThreadRun unit([&] {
            while (running) {
                axis.pass();
                ++passes;
            }
        });

        // The self-test's pairing, on this thread: supplies leave the group
        // and join it again, each time making its summed signals anew.
        QElapsedTimer clock;
        clock.start();
        int rounds = 0;
        while ((rounds < 300 || passes < 300) && clock.elapsed() < 30000) {
            VNMagnetPowerSupply* moved = axis.supplies[rounds % axis.supplies.size()];
            axis.group->removePSU(moved);
            axis.group->addPSU(moved, rounds % axis.supplies.size());
            ++rounds;
        }
        running = false;
        unit.waitForFinished();
        QVERIFY2(passes >= 300, qPrintable(QString::number(passes.load())));

        QCOMPARE(MutexTryLocker::timeouts() - timeoutsBefore, 0);
        QCOMPARE(axis.group->numberPSU(), axis.supplies.size());
        // The equations made last still follow the supplies.
        axis.pass();
        double volts = 0;
        double amps = 0;
        for (VNMagnetPowerSupply* p : axis.supplies) {
            volts += p->getVoltageSignal()->getValue();
            amps += p->getCurrentSignal()->getValue();
        }
        if (arrangement == QLatin1String("Parallel"))
            QCOMPARE(axis.sig("Current"), amps);
        else if (arrangement == QLatin1String("Series"))
            QCOMPARE(axis.sig("Voltage"), volts);
    }
};

VN_TEST(tst_MagnetArrangement)
#include "tst_MagnetArrangement.moc"
