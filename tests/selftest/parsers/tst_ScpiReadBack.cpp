// The SCPI self-test's read-back of a value it set, on a unit that makes
// passes: a reading that a pass took before the set may stand in the set
// value's place until the unit's next pass (the signal's lock gives up
// waiting on a busy machine), so a read-back that differs is read again
// after that pass, and only that second reading counts.
#include "../../model/devices/UnitFixture.h"
#include "TestScpiParser.h"
#include "VNAPIManager.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNSignalFactory.h"
#include "testmain.h"

#include <QTest>
#include <QThread>

#include <atomic>

#include <memory>

using namespace VNModel;

namespace {

enum Reading { AtOnce, AfterTheNextPass, Never };

// The unit's side of the sweep for one node: TEST offers a value, every SET
// is taken, and a READ gives what read() makes of the value set and the
// unit's passes since.
class FakeNode : public TestScpiParser
{
public:
    FakeNode(VNAPIManager& api, VNAbstractUnit& unit, const QString& tree, const QString& offer)
        : TestScpiParser(api, tree), m_unit(unit), m_offer(offer)
    {
    }
    QString parse(const QString& text, int) override
    {
        if (text.startsWith(QLatin1String("TEST:")))
            return m_offer;
        if (text.startsWith(QLatin1String("SET:"))) {
            m_value = text.section(QLatin1Char(':'), -1);
            m_setAt = m_unit.passesBegun();
            m_read = false;
            return QStringLiteral("STAT:") + text + QStringLiteral(":VALID");
        }
        if (text.startsWith(QLatin1String("READ:"))) {
            ++reads;
            return QStringLiteral("STAT:") + text.mid(5) + QLatin1Char(':') + read();
        }
        return QString();
    }
    int reads = 0;

protected:
    virtual QString read() const = 0;

    VNAbstractUnit& m_unit;
    QString m_offer;
    QString m_value;
    quint64 m_setAt = 0;
    // Whether the value set has been read, and the passes begun by then.
    mutable bool m_read = false;
    mutable quint64 m_readAt = 0;
};

// "OUT": a READ gives the value set, or the earlier reading "100" (for ever
// with Never). With AfterTheNextPass the first READ after a set finds the
// earlier reading, whatever passes a loaded machine ran between the set and
// the read, and the set value stands once a pass begun after that READ has
// ended: the self-test must wait for that pass before it reads again.
class UnitAnswers : public FakeNode
{
public:
    UnitAnswers(VNAPIManager& api, VNAbstractUnit& unit, Reading reading)
        : FakeNode(api, unit, QStringLiteral("OUT(SignalValue)"), QStringLiteral("50")), m_reading(reading)
    {
    }

private:
    QString read() const override
    {
        if (m_reading == AtOnce)
            return m_value;
        if (m_reading == Never)
            return QStringLiteral("100");
        if (!m_read) {
            m_read = true;
            m_readAt = m_unit.passesBegun();
            return QStringLiteral("100");
        }
        return m_unit.passesEnded() > m_readAt ? m_value : QStringLiteral("100");
    }
    Reading m_reading;
};

// A heater output that the unit's passes act on besides the command (its
// loop puts back its own output, 0 while a hot limit holds it): a READ gives
// the value set until a pass begins after the set, then "0".
class LoopHeldHeater : public FakeNode
{
public:
    LoopHeldHeater(VNAPIManager& api, VNAbstractUnit& unit)
        : FakeNode(api, unit, QStringLiteral("DEV{H1{HTR{SIG{PERC(SignalValue)}}}}"), QStringLiteral("100"))
    {
    }

private:
    QString read() const override { return m_unit.passesBegun() > m_setAt ? QStringLiteral("0") : m_value; }
};

} // namespace

class tst_ScpiReadBack : public QObject
{
    Q_OBJECT

private slots:
    void readAgainAfterTheNextPass_data()
    {
        QTest::addColumn<int>("reading");
        QTest::addColumn<bool>("passes");  // the unit started
        QTest::addColumn<int>("readsPerSet");
        QTest::addColumn<QStringList>("failures");
        QTest::addColumn<int>("warnings");
        const QStringList stale{QStringLiteral("READ:OUT:50 -> STAT:OUT:100")};
        QTest::newRow("set value read at once") << int(AtOnce) << true << 1 << QStringList() << 0;
        QTest::newRow("earlier reading until the next pass") << int(AfterTheNextPass) << true << 2 << QStringList()
                                                             << 1;
        QTest::newRow("earlier reading after the next pass too") << int(Never) << true << 2 << stale << 0;
        // No pass to wait for: the first reading counts, at once.
        QTest::newRow("unit making no passes") << int(AfterTheNextPass) << false << 1 << stale << 0;
    }
    void readAgainAfterTheNextPass()
    {
        QFETCH(int, reading);
        QFETCH(bool, passes);
        QFETCH(int, readsPerSet);
        QFETCH(QStringList, failures);
        QFETCH(int, warnings);

        vntest::WorkDir dir;
        dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\nspi.acq.ms=20\n"));
        VNSignalFactory::getInstance();
        VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        if (passes) {
            unit.start();
            QTRY_COMPARE(unit.getState(), QStringLiteral("Connected"));
        }

        VNAPIManager api(nullptr, nullptr);
        UnitAnswers parser(api, unit, Reading(reading));
        QVERIFY(parser.root());
        QStringList failed;
        QStringList warned;
        parser.setSinks(
            [&failed](bool passed, const QString& message) {
                if (!passed)
                    failed << message;
            },
            [&warned](const QString& text) { warned << text; });
        parser.setUnit(&unit);
        parser.setReadBackWait(1);
        api.setUserLevel(3);
        parser.sweepValidValues(nullptr);
        unit.shutdown();

        // One set at each level from the node's own to the engineer's.
        const int sets = 3 - int(parser.root()->child(QStringLiteral("OUT"))->userLevel()) + 1;
        QVERIFY(sets > 0);
        QCOMPARE(parser.reads, sets * readsPerSet);
        QStringList expected;
        for (const QString& f : failures)
            for (int i = 0; i < sets; ++i)
                expected << f;
        QCOMPARE(failed, expected);
        QCOMPARE(warned.size(), sets * warnings);
        for (const QString& w : warned)
            QCOMPARE(w, QStringLiteral("READ:OUT:50 -> STAT:OUT:100, after the unit's next pass -> STAT:OUT:50"));
    }

    // A heater's output is set and read back with the unit's passes held, so
    // no pass of its loop comes between; the unit makes passes again after.
    void heaterOutputReadBeforeTheLoopActs()
    {
        vntest::WorkDir dir;
        dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\nspi.acq.ms=20\n"));
        VNSignalFactory::getInstance();
        VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        unit.start();
        QTRY_COMPARE(unit.getState(), QStringLiteral("Connected"));

        VNAPIManager api(nullptr, nullptr);
        LoopHeldHeater parser(api, unit);
        QVERIFY(parser.root());
        QStringList failed;
        parser.setSinks(
            [&failed](bool passed, const QString& message) {
                if (!passed)
                    failed << message;
            },
            [](const QString&) {});
        parser.setUnit(&unit);
        // A wait of several passes: without the hold, a pass would come
        // between every set and its read-back.
        parser.setReadBackWait(100);
        api.setUserLevel(3);
        // The sweep runs in a worker while this thread makes the unit's
        // passes, as in a self-test run.
        std::atomic<bool> done{false};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            parser.sweepValidValues(nullptr);
            done = true;
        }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        worker->wait();
        QVERIFY(parser.reads > 0);
        QCOMPARE(failed, QStringList());
        QVERIFY(unit.isAcquiring());
        const quint64 ended = unit.passesEnded();
        QTRY_VERIFY(unit.passesEnded() > ended);
        unit.shutdown();
    }
};

VN_TEST(tst_ScpiReadBack)
#include "tst_ScpiReadBack.moc"
