// Status words: status-bit list files per type and device number, bit
// names, classes, priorities, equations and troubleshooting steps, the
// listing and logging of set bits into an alarm receiver, the registry, and
// changes from several threads at once.
#include "testmain.h"

#include "VNSignalFactory.h"
#include "VNStatus.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace VNModel;

namespace {

// Collects the alarm-log entries as "+UID:NAME:PRIORITY" and "-UID:NAME".
class TestAlarmReceiver : public VNAlarmReceiver
{
public:
    // Called from whichever thread runs logErrors, so the list is guarded by the mutex. The
    // two-string arg() fills %1 and %2 in one pass and the next arg() fills %3: uid "MB1.T1", text
    // "C" and priority 7 give "+MB1.T1:C:7".
    void saveLog(const QString& uid, const QString& text, int priority) override
    {
        QMutexLocker lock(&m_mutex);
        entries.append(QStringLiteral("+%1:%2:%3").arg(uid, text).arg(priority));
    }
    void restoreLog(const QString& uid, const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        entries.append(QStringLiteral("-%1:%2").arg(uid, text));
    }
    // Copies and empties the list under one lock. With two separate locks, an entry added between
    // the copy and the clear would be lost without any test seeing it.
    QStringList take()
    {
        QMutexLocker lock(&m_mutex);
        QStringList out = entries;
        entries.clear();
        return out;
    }

    QStringList entries;

private:
    QMutex m_mutex;
};

// The number in parentheses is the bit's mask in hexadecimal, and the text after the bar is its
// class with an optional priority. A has no class, B is a fault bit without a priority, and C is
// critical with priority 7.
const QByteArray ABC_LIST("A(1)\nB(2|F)\nC(4|C7)\n");

} // namespace

class tst_Status : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    TestAlarmReceiver m_receiver;

    // The file is flushed and closed when f leaves scope, so the list is complete on disk once
    // this returns. Call it before the VNStatus that is to read the list is made. Truncate lets a
    // later test reuse a name without leftovers.
    void writeList(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // A status object over text read as its list.
    std::unique_ptr<VNStatus> fromText(const QByteArray& text, const QString& uid = QStringLiteral("tsta.S"),
                                       const QString& options = QString())
    {
        // An empty type brings no bits from a list file, so the names a test sees come from the
        // text passed to populate.
        auto status = std::make_unique<VNStatus>(uid, QString(), 0, options);
        status->populate(QString::fromUtf8(text));
        return status;
    }

private slots:
    void initTestCase()
    {
        VNSignalFactory::getInstance();
        QVERIFY(m_dir.isValid());
        // Must be read before setCurrent, because cleanupTestCase goes back to this directory.
        m_previousDir = QDir::currentPath();
        // Status-bit lists are read from the working directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        VNStatus::setAlarmReceiver(&m_receiver);
    }

    void cleanupTestCase()
    {
        // The receiver is a member of this test object while the pointer to it is static, so it is
        // taken back before the object goes. The working directory is left as well before m_dir
        // deletes it.
        VNStatus::setAlarmReceiver(nullptr);
        QDir::setCurrent(m_previousDir);
    }

    // Runs before each test function and each data row. Entries logged earlier, for instance by
    // the busy threads, would otherwise show up in the next comparison of take().
    void init() { m_receiver.take(); }

    void listFilePerTypeAndNumber_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("bit");

        QTest::newRow("general list") << 1 << QStringLiteral("General");
        QTest::newRow("list of device 2") << 2 << QStringLiteral("Second");
    }

    void listFilePerTypeAndNumber()
    {
        // Both files exist in both rows, so the name found tells which one was read: number 1
        // takes the list without a number, number 2 its own. The "\r\n" ending of the second file
        // must not become part of the bit.
        QFETCH(int, number);
        QFETCH(QString, bit);
        writeList(QStringLiteral("statuststtype.txt"), "General(1)\n");
        writeList(QStringLiteral("statuststtype.2.txt"), "Second(1)\r\n");
        VNStatus status(QStringLiteral("tsta.T"), QStringLiteral("tsttype"), number, QString());
        QCOMPARE(status.getBitNames(), (QMap<unsigned int, QString>{{1u, bit}}));

        // Reloading by type replaces the names.
        writeList(QStringLiteral("statusother.txt"), "Other(8)\n");
        // No "statusother.2.txt" was written, so in the row of device 2 this also checks that the
        // general list is used when there is none for the number.
        status.setDeviceType(QStringLiteral("other"));
        QCOMPARE(status.getDeviceType(), QStringLiteral("other"));
        QCOMPARE(status.getBitNames(), (QMap<unsigned int, QString>{{8u, QStringLiteral("Other")}}));
    }

    void missingListAndEmptyType()
    {
        VNStatus none(QStringLiteral("tsta.N"), QStringLiteral("nosuchtype"), 1, QString());
        VNStatus empty(QStringLiteral("tsta.E"), QString(), -1, QString());
        for (VNStatus* s : {&none, &empty}) {
            QVERIFY(s->getBitNames().isEmpty());
            // Bits without a name stay in the word and are returned by logErrors, but they are
            // neither listed nor sent to the receiver: 0x30 reads back as 0x30 while the listing
            // says "None".
            s->setStatusWord(0x30);
            QCOMPARE(s->getStatusWord(), 0x30u);
            QCOMPARE(s->listErrors(QStringLiteral(", ")), QStringLiteral("None"));
            QCOMPARE(s->logErrors(nullptr), 0x30u);
        }
        QVERIFY(m_receiver.take().isEmpty());
    }

    void bitLines()
    {
        // Covers both ways to write a bit, "Name(hex|class)" and "Name, hex". The leading "-" is
        // dropped from D, and the blank before "(40)" stays in the name. A bad number gives bit 0
        // in the comma form but no bit in the parenthesis form, so X is missing from the result.
        auto s = fromText(ABC_LIST + "-D(10|W2)\nE(20|3)\nHeater fault, 8\nHex name, zz\nX(zz)\n"
                                     "a comment line\nSpaced name (40)\n");
        QCOMPARE(s->getBitNames(), (QMap<unsigned int, QString>{{0u, QStringLiteral("Hex name")},
                                                                 {1u, QStringLiteral("A")},
                                                                 {2u, QStringLiteral("B")},
                                                                 {4u, QStringLiteral("C")},
                                                                 {8u, QStringLiteral("Heater fault")},
                                                                 {0x10u, QStringLiteral("D")},
                                                                 {0x20u, QStringLiteral("E")},
                                                                 {0x40u, QStringLiteral("Spaced name ")}}));
        // A class of -1 means that the line gave none. The digits behind the class letter are the
        // priority, so W2 gives 2, a lone F gives 0, and E shows that a number without a letter
        // works too.
        QCOMPARE(s->getBitClass(1), -1);
        QCOMPARE(s->getBitClass(2), int(VNStatus::PRIORITY_FAULT));
        QCOMPARE(s->getBitClass(4), int(VNStatus::PRIORITY_CRITICAL));
        QCOMPARE(s->getBitClass(0x10), int(VNStatus::PRIORITY_WARNING));
        QCOMPARE(s->getBitPriority(4), 7);
        QCOMPARE(s->getBitPriority(0x10), 2);
        QCOMPARE(s->getBitPriority(0x20), 3);
        QCOMPARE(s->getBitPriority(2), 0);
        // The masks are collected from the class letters: F puts 2 into the fault mask and C puts
        // 4 into the critical mask. The warning bit 0x10 goes into neither.
        QCOMPARE(s->getFaultMask(), 2u);
        QCOMPARE(s->getCriticalMask(), 4u);

        // A list without classes keeps the masks set by the device.
        auto plain = fromText("A(1)\n");
        // The first argument is the critical mask and the second the fault mask, as the two
        // comparisons below show.
        plain->setCriticalBits(0x4000003b, 0x40000000);
        plain->populate(QStringLiteral("B(2)\n"));
        QCOMPARE(plain->getCriticalMask(), 0x4000003bu);
        QCOMPARE(plain->getFaultMask(), 0x40000000u);
    }

    void bitEquations()
    {
        // "2*3" is accepted as an equation. "!5" is not, and the bit is then left without one.
        auto s = fromText("Hot(1)=2*3\nBad(2)=!5\n");
        QVERIFY(s->hasBitEquation(1));
        QVERIFY(!s->hasBitEquation(2));
        // A later line whose equation fails drops the one the bit had.
        s->populate(QStringLiteral("Hot(1)=2 +\n"));
        QVERIFY(!s->hasBitEquation(1));
    }

    void bitsByName()
    {
        auto s = fromText(ABC_LIST);
        // Word 5 is 1 + 4, so A and C are set. Setting B and clearing A below gives 5 + 2 - 1 = 6,
        // and the unknown name changes nothing and reads as 0.
        s->setStatusWord(5);
        QCOMPARE(s->listErrors(QStringLiteral(", ")), QStringLiteral("A, C"));
        QVERIFY(s->getStatusBit(QStringLiteral("A")));
        QVERIFY(!s->getStatusBit(QStringLiteral("B")));
        s->setStatusBit(QStringLiteral("B"));
        s->clearStatusBit(QStringLiteral("A"));
        QCOMPARE(s->getStatusWord(), 6u);
        s->setStatusBit(QStringLiteral("Nope"));
        s->clearStatusBit(QStringLiteral("Nope"));
        QCOMPARE(s->getStatusWord(), 6u);
        QCOMPARE(s->mapStatusRead(QStringLiteral("Nope")), 0u);
        QCOMPARE(s->mapStatusRead(QStringLiteral("C")), 4u);
        // A bit has one name at a time: giving bit 4 a new one makes "C" unknown. The listing goes
        // from the lowest bit up, so word 6 gives B before Renamed.
        s->mapStatus(QStringLiteral("Renamed"), 4);
        QCOMPARE(s->mapStatusRead(QStringLiteral("C")), 0u);
        QCOMPARE(s->listErrors(QStringLiteral("|")), QStringLiteral("B|Renamed"));
    }

    void troubleshooting()
    {
        // A plain "+troubleshoot=" line belongs to the bit or "@" name last mentioned, and
        // replaces what that name had. The empty "@A=" therefore clears the steps of A, and "Wait"
        // goes to C in place of "Call service", although C is not a bit. Commas separate steps,
        // and the blank behind one is kept.
        auto s = fromText("+troubleshoot=Before any bit\n"
                          "A(1)\n+troubleshoot=Check the wiring,,Replace the sensor\n"
                          "B(2)\n+troubleshoot=Look at (the) heater, then the fuse\n"
                          "+troubleshoot@A=\n"
                          "+troubleshoot@C=Call service\n+troubleshoot=Wait\n");
        QVERIFY(s->getTroubleshootingList(QStringLiteral("A")).isEmpty());
        QCOMPARE(s->getTroubleshootingList(QStringLiteral("B")),
                 (QStringList{QStringLiteral("Look at (the) heater"), QStringLiteral(" then the fuse")}));
        QCOMPARE(s->getTroubleshootingList(QStringLiteral("C")), QStringList{QStringLiteral("Wait")});
        // Steps never define bits.
        QCOMPARE(s->getBitNames().size(), 2);

        // A second object is needed because the first list ends with the steps of A cleared. The
        // double comma leaves no empty step between the two.
        auto t = fromText("A(1)\n+troubleshoot=Check the wiring,,Replace the sensor\n");
        QCOMPARE(t->getTroubleshootingList(QStringLiteral("A")),
                 (QStringList{QStringLiteral("Check the wiring"), QStringLiteral("Replace the sensor")}));
    }

    void sections_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("bits");

        QTest::newRow("no options") << QString() << 2;
        QTest::newRow("engineer mode") << QStringLiteral("user,engineer") << 3;
    }

    void sections()
    {
        QFETCH(QString, options);
        QFETCH(int, bits);
        // E counts only when the options contain "engineer". B stands behind the closing tag and
        // counts in both rows, which shows that the section ends there. The version line sets the
        // version and makes no bit.
        writeList(QStringLiteral("statussectioned.txt"),
                  "<version=2>\nA(1)\n<engineer>\nE(2)\n</engineer>\nB(4)\n");
        VNStatus s(QStringLiteral("tsta.Sec"), QStringLiteral("sectioned"), 0, options);
        QCOMPARE(s.getBitNames().size(), bits);
        QCOMPARE(s.getVersion(), QStringLiteral("2"));
    }

    void logErrorsIntoAlarmReceiver()
    {
        auto s = fromText(ABC_LIST, QStringLiteral("MB1.T1"));
        s->setStatusWord(5);
        QStringList names;
        // Has to be announced before logErrors runs, and the test fails if the message does not
        // come. It is the critical bit C that is expected to be written to the message log as well
        // as to the receiver.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(R"(\[MPSU\] MB1\.T1 C$)")));
        QCOMPARE(s->logErrors(&names), 5u);
        QCOMPARE(m_receiver.take(), (QStringList{QStringLiteral("+MB1.T1:A:0"), QStringLiteral("+MB1.T1:C:7")}));
        QCOMPARE(names, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));

        // Nothing changed: nothing logged.
        QCOMPARE(s->logErrors(nullptr), 5u);
        QVERIFY(m_receiver.take().isEmpty());

        names.clear();
        // Going from 5 to 1 clears bit 4 only. logErrors compares with the word it logged last, so
        // C is reported as restored while A, still set, is not logged again.
        s->setStatusWord(1);
        QCOMPARE(s->logErrors(&names), 1u);
        QCOMPARE(m_receiver.take(), QStringList{QStringLiteral("-MB1.T1:C")});
        QCOMPARE(names, QStringList{QStringLiteral("Restored: C")});
        QCOMPARE(s->getLoggedWord(), 1u);
    }

    void registry()
    {
        auto first = std::make_unique<VNStatus>(QStringLiteral("tsta.Reg"), QString(), 1, QString());
        auto second = std::make_unique<VNStatus>(QStringLiteral("tsta.Reg"), QString(), 2, QString());
        // With two objects under one uid the earlier one is found. The later one stays registered
        // behind it and takes over once the first is destroyed.
        QCOMPARE(VNStatus::getStatus(QStringLiteral("tsta.Reg")), first.get());
        first.reset();
        QCOMPARE(VNStatus::getStatus(QStringLiteral("tsta.Reg")), second.get());
        second->unregisterStatus();
        QVERIFY(!VNStatus::getStatus(QStringLiteral("tsta.Reg")));
        second->registerStatus();
        // Registering twice must not leave two entries. Otherwise one would remain after the reset
        // below, and the lookup would return a pointer to a destroyed object.
        second->registerStatus();
        QCOMPARE(VNStatus::getStatus(QStringLiteral("tsta.Reg")), second.get());
        second.reset();
        QVERIFY(!VNStatus::getStatus(QStringLiteral("tsta.Reg")));
    }

    void concurrentChanges()
    {
        // Each worker toggles its own bit many times and leaves it set; other
        // workers reload the list, log, and make and drop registered objects.
        QByteArray list;
        for (int i = 0; i < 8; ++i)
            list += QByteArray("Bit") + QByteArray::number(i) + "(" + QByteArray::number(1u << i, 16) + "|W)\n";
        auto s = fromText(list, QStringLiteral("tsta.Busy"));
        constexpr int rounds = 20000;
        std::vector<std::unique_ptr<QThread>> threads;
        std::atomic<bool> stop{false};
        std::atomic<int> misses{0};
        // Only worker i changes bit i: any other outcome is a lost update.
        std::atomic<int> lost{0};
        for (int i = 0; i < 8; ++i) {
            // The name is looked up on each call while another thread reloads the list. A moment
            // without names, or a reload that touches the word, would make one of the two checks
            // fail and count in lost.
            threads.emplace_back(QThread::create([&s, &lost, i] {
                const QString name = QStringLiteral("Bit%1").arg(i);
                for (int n = 0; n < rounds; ++n) {
                    s->setStatusBit(name);
                    if (!s->getStatusBit(name))
                        ++lost;
                    s->clearStatusBit(name);
                    if (s->getStatusBit(name))
                        ++lost;
                }
                s->setStatusBit(name);
            }));
        }
        threads.emplace_back(QThread::create([&] {
            while (!stop) {
                s->populate(QString::fromLatin1(list));
                s->logErrors(nullptr);
                s->listErrors(QStringLiteral(","));
            }
        }));
        // Entries come and go under another uid while "tsta.Busy" stays registered throughout, so
        // a lookup that finds nothing means the registry was read in a half-changed state.
        threads.emplace_back(QThread::create([&] {
            while (!stop) {
                VNStatus other(QStringLiteral("tsta.Other"), QString(), 0, QString());
                if (!VNStatus::getStatus(QStringLiteral("tsta.Busy")))
                    ++misses;
            }
        }));
        for (auto& t : threads)
            t->start();
        // The first eight threads end by themselves, but the last two loop until stop is set. They
        // keep disturbing the workers to the end and are joined afterwards, before the status
        // object is destroyed.
        for (int i = 0; i < 8; ++i)
            QVERIFY(threads[i]->wait(60000));
        stop = true;
        for (auto& t : threads)
            QVERIFY(t->wait(60000));
        QCOMPARE(misses.load(), 0);
        QCOMPARE(lost.load(), 0);
        // Each worker ends by setting its bit once more, so all eight remain: 0x01 to 0x80 add up
        // to 0xff.
        QCOMPARE(s->getStatusWord(), 0xffu);
        QCOMPARE(s->listErrors(QStringLiteral(",")), QStringLiteral("Bit0,Bit1,Bit2,Bit3,Bit4,Bit5,Bit6,Bit7"));
    }
};

VN_TEST(tst_Status)
#include "tst_Status.moc"
