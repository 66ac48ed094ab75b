// Signal histories: samples of changes, events, the history's reads and
// logging to text and ".raw" files.
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNSignalFactory.h"
#include "VNUnits.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace VNModel;
using namespace flowtest;

class tst_SignalHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(VNSignalFactory::getInstance());
        QVERIFY(m_dir.isValid());
    }

    // A history first asked for from another thread (a unit's condition)
    // belongs to the signal's thread and the signal, with no complaint.
    void madeFromAnotherThread()
    {
        FlowSignal s(QStringLiteral("Hi.T"));
        vntest::WarningCapture warnings;
        VNProfile* history = nullptr;
        std::thread unit([&] { history = s.getHistory(true); });
        unit.join();
        QVERIFY(history);
        QCOMPARE(history->thread(), s.thread());
        QCOMPARE(history->parent(), &s);
        QCOMPARE(warnings.matching(QStringLiteral("different thread")), QStringList());
    }

    void firstReads()
    {
        FlowSignal s(QStringLiteral("Hi.A"));
        s.refreshValue(4);
        QVERIFY(!s.getHistory(false));
        // No history yet: made, and the value returned.
        QCOMPARE(s.getValue(-1), 4.0);
        QVERIFY(s.getHistory(false));
        QVERIFY(!s.isLogging());
        QCOMPARE(s.getHistory(false)->getReferenceFormatObject(), VNUnits::fullTimeUnits);
    }

    // Changes within one model millisecond leave one sample; the clock's
    // steps add samples; stop and continue leave "#" and "~".
    void samplesAndEvents()
    {
        WarpGuard warp;
        FlowSignal s(QStringLiteral("Hi.B"));
        s.getHistory(true);
        s.refreshValue(1);
        s.refreshValue(2);
        VNProfile* h = s.getHistory(false);
        QCOMPARE(h->getCount(), 1u);
        QCOMPARE(s.getValue(-1), 2.0);
        VNAbstractSignal::timeScan();
        s.refreshValue(3);
        QCOMPARE(h->getCount(), 2u);

        const double stopped = double(VNAbstractSignal::getCurrentMSecs());
        s.Stop(false);
        VNAbstractSignal::timeScan();
        const double continued = double(VNAbstractSignal::getCurrentMSecs());
        s.Continue();
        const QMap<double, QString> events = h->getEventMap();
        QCOMPARE(events.value(stopped), QStringLiteral("#"));
        QCOMPARE(events.value(continued), QStringLiteral("~"));

        // Recalculate over an empty profile empties the history.
        VNProfile empty(nullptr, 0u);
        QCOMPARE(s.Recalculate(&empty), 0);
        QCOMPARE(h->getCount(), 0u);
        QCOMPARE(s.getBoundary(), QRectF());
    }

    // ".raw": one 16-byte record per change while logging.
    void rawLogging()
    {
        WarpGuard warp;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        const QString file = QStringLiteral("hist.raw");
        FlowSignal s(QStringLiteral("Hi.Raw"));
        // Like table logs, signal logs stay in the working folder.
        for (const QString& outside : {m_dir.filePath(file), QStringLiteral("../hist.raw"), QStringLiteral("a\\b")}) {
            s.startLogging(nullptr, outside);
            QVERIFY(!s.isLogging());
        }
        s.startLogging(nullptr, file);
        QVERIFY(s.isLogging());
        QCOMPARE(s.getLogFile(), file);
        for (int i = 0; i < 3; ++i) {
            VNAbstractSignal::timeScan();
            s.refreshValue(10 + i);
        }
        QCOMPARE(QFile(file).size(), qint64(3 * sizeof(VNPoint)));
        s.stopLogging();
        QVERIFY(!s.isLogging());
        VNAbstractSignal::timeScan();
        s.refreshValue(20);
        QCOMPARE(QFile(file).size(), qint64(3 * sizeof(VNPoint)));

        // Read back into another signal's new history.
        FlowSignal back(QStringLiteral("Hi.Back"));
        QVERIFY(back.getLogs(file));
        QCOMPARE(back.getHistory(false)->getCount(), 3u);
        VNPoint newest{0, 0};
        QVERIFY(back.getHistory(false)->getSample(-1, &newest));
        QCOMPARE(newest.y, 12.0);
        QCOMPARE(back.getHistory(false)->getReferenceFormatObject(), VNUnits::fullTimeUnits);
        QDir::setCurrent(previous);
    }

    // "record": the newest sample appended to a file named by the signal,
    // confined to the working directory.
    void saveValueFileName()
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        {
            FlowSignal s(QStringLiteral("Hi/Rec"));
            s.refreshValue(1);
            s.saveValue();
            QCOMPARE(s.getLogFile(), QStringLiteral("Hi_Rec"));
            QVERIFY(QFile::exists(QStringLiteral("Hi_Rec")));
            QCOMPARE(s.getName(NF_FULL_NAME), QStringLiteral("Hi/Rec"));
        }
        QDir::setCurrent(previous);
    }
};

VN_TEST(tst_SignalHistory)
#include "tst_SignalHistory.moc"
