// Synchronised attribute sets: complete and compact lines written by
// retrieve and read back by update with the status word, the lines update
// refuses, and names that are not configured for the set.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNFormat.h"
#include "VNSignalFactory.h"
#include "VNStatus.h"
#include "VNSynchedAttributes.h"

#include <QTest>

#include <memory>

using namespace VNModel;

namespace {

VNFormat* kelvin()
{
    return VNFormat::getFormat(QStringLiteral("Kelvin"), VNFormat::s_noFormat);
}

// A device that handles incoming status words itself.
class TestDevice : public VNStatus
{
    Q_OBJECT

public:
    TestDevice() : VNStatus(QStringLiteral("TST1"), QStringLiteral("tstSynchDevice"), 0, QString()) {}
    QList<uint> words;
    Q_INVOKABLE void processAlarms(uint status)
    {
        words.append(status);
        setStatusWord(status);
    }
};

// Attributes a, b in a set, signals s, t, and a device with word 0x1A.
struct Fixture
{
    Fixture()
    {
        set.insert(QStringLiteral("a"), QStringLiteral("alpha"));
        set.insert(QStringLiteral("b"), QStringLiteral("beta"));
        s = new VNAbstractSignal(&owner, QStringLiteral("s"), QStringLiteral("Float"), QString());
        t = new VNAbstractSignal(&owner, QStringLiteral("t"), QStringLiteral("Float"), QString());
        s->setFormat(kelvin());
        t->setFormat(kelvin());
        s->refreshValue(1.5);
        t->refreshValue(2.5);
        device.setStatusWord(0x1A);
        synched.setDevice(&device);
        synched.configure(&set, nullptr);
        synched.insert(s);
        synched.insert(t);
    }
    QString text(VNAbstractSignal* signal) { return signal->getFormat()->toString(signal->getValue(), true); }

    QObject owner;
    VNAttributes set{nullptr, QStringLiteral("tstSynchSet"), false};
    VNAbstractSignal* s = nullptr;
    VNAbstractSignal* t = nullptr;
    TestDevice device;
    VNSynchedAttributes synched;
};

} // namespace

class tst_SynchedAttributes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }
    void completeLineRoundTrip();
    void compactLines();
    void retrievedLinesAreAccepted_data();
    void retrievedLinesAreAccepted();
    void refusedLines_data();
    void refusedLines();
    void foreignNamesIgnored();
};

void tst_SynchedAttributes::completeLineRoundTrip()
{
    Fixture f;
    const QString line = f.synched.retrieve(QStringLiteral(";"), QStringLiteral("|"), true);
    QCOMPARE(line, QStringLiteral("a=alpha;b=beta|s=%1;t=%2|=1A").arg(f.text(f.s), f.text(f.t)));

    // Another set, empty before, takes the line from the same sources.
    TestDevice other;
    VNSynchedAttributes back;
    back.setDevice(&other);
    back.configure(&f.set, nullptr);
    back.clear();
    f.set.insert(QStringLiteral("a"), QStringLiteral("changed"));
    const QString edited = QString(line).replace(QStringLiteral("1A"), QStringLiteral("2B"));
    // Signal names resolve only when configured: s and t are not members of
    // the set nor signals of the device, so they are skipped.
    QVERIFY(back.update(edited, QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(f.set.value(QStringLiteral("a")), QStringLiteral("alpha"));
    QCOMPARE(back.attributeNames(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    QVERIFY(back.signalNames().isEmpty());
    QCOMPARE(other.words, QList<uint>({0x2B}));

    // The same set takes its own complete line, signals included.
    f.s->refreshValue(9);
    QVERIFY(f.synched.update(line, QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(f.s->getValue(), 1.5);
    QCOMPARE(f.device.words, QList<uint>({0x1A}));

    // A field without "=" stops the line; the fields before it stay applied.
    QVERIFY(!f.synched.update(QStringLiteral("a=first;broken;b=never"), QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(f.set.value(QStringLiteral("a")), QStringLiteral("first"));
    QCOMPARE(f.set.value(QStringLiteral("b")), QStringLiteral("beta"));
    QVERIFY(!f.synched.update(QStringLiteral("a=1|=xyz"), QStringLiteral(";"), QStringLiteral("|")));
}

void tst_SynchedAttributes::compactLines()
{
    Fixture f;
    const QString sig = f.text(f.s) + QLatin1Char(';') + f.text(f.t);
    QCOMPARE(f.synched.retrieve(QStringLiteral(";"), QStringLiteral("|"), false),
             QStringLiteral("alpha;beta|%1|1A").arg(sig));
    // Nothing changed: no attribute part.
    QCOMPARE(f.synched.retrieve(QStringLiteral(";"), QStringLiteral("|"), false), QStringLiteral("|%1|1A").arg(sig));
    f.set.insert(QStringLiteral("b"), QStringLiteral("gamma"));
    QCOMPARE(f.synched.retrieve(QStringLiteral(";"), QStringLiteral("|"), false),
             QStringLiteral(";gamma|%1|1A").arg(sig));

    // Positional lines back: attribute by position, signals, status word.
    QVERIFY(f.synched.update(QStringLiteral("one;|7;8|FF"), QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(f.set.value(QStringLiteral("a")), QStringLiteral("one"));
    QCOMPARE(f.set.value(QStringLiteral("b")), QStringLiteral("gamma"));
    QCOMPARE(f.s->getValue(), 7.0);
    QCOMPARE(f.t->getValue(), 8.0);
    QCOMPARE(f.device.words, QList<uint>({0xFF}));
    QVERIFY(f.synched.update(QStringLiteral("|3;4|0"), QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(f.s->getValue(), 3.0);
    QCOMPARE(f.device.getStatusWord(), 0u);
}

void tst_SynchedAttributes::retrievedLinesAreAccepted_data()
{
    QTest::addColumn<int>("attributes");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<bool>("all");

    for (int a = 0; a <= 2; ++a)
        for (int s = 0; s <= 2; ++s)
            for (bool d : {false, true})
                for (bool all : {false, true})
                    QTest::addRow("a%d s%d %s %s", a, s, d ? "device" : "none", all ? "complete" : "compact")
                        << a << s << d << all;
}

// Every shape of line that retrieve writes (including the status word in
// the field of the last attribute, and two subs in one field) is taken back.
void tst_SynchedAttributes::retrievedLinesAreAccepted()
{
    QFETCH(int, attributes);
    QFETCH(int, signalCount);
    QFETCH(bool, withDevice);
    QFETCH(bool, all);

    QObject owner;
    VNAttributes set(nullptr, QStringLiteral("tstSynchShapes"), false);
    TestDevice device;
    device.setStatusWord(0xC3);
    VNSynchedAttributes synched;
    if (withDevice)
        synched.setDevice(&device);
    for (int i = 0; i < attributes; ++i)
        set.insert(QStringLiteral("attr%1").arg(i), QStringLiteral("v%1").arg(i));
    synched.configure(&set, nullptr);
    QList<VNAbstractSignal*> signalList;
    for (int i = 0; i < signalCount; ++i) {
        auto* s = new VNAbstractSignal(&owner, QStringLiteral("sig%1").arg(i), QStringLiteral("Float"), QString());
        s->setFormat(kelvin());
        s->refreshValue(i + 0.5);
        signalList.append(s);
        synched.insert(s);
    }
    for (int round = 0; round < 2; ++round) {
        const QString line = synched.retrieve(QStringLiteral(";"), QStringLiteral("|"), all);
        for (VNAbstractSignal* s : signalList)
            s->refreshValue(-1);
        const bool accepted = synched.update(line, QStringLiteral(";"), QStringLiteral("|"));
        // The only line that cannot be taken is the empty line of a set
        // with signals, which retrieve never writes.
        QVERIFY2(accepted || (line.isEmpty() && signalCount > 0), qPrintable(line));
        for (int i = 0; i < signalCount; ++i)
            QCOMPARE(signalList.at(i)->getValue(), i + 0.5);
        for (int i = 0; i < attributes; ++i)
            QCOMPARE(set.value(QStringLiteral("attr%1").arg(i)), QStringLiteral("v%1").arg(i));
        if (withDevice)
            QCOMPARE(device.words.last(), 0xC3u);
    }
}

void tst_SynchedAttributes::refusedLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addRow("too few fields") << "x|1;2|1A";
    QTest::addRow("too many fields") << "x;y;z|1;2|1A";
    QTest::addRow("signal count") << "|1|1A";
    QTest::addRow("no status sub") << "|1;2";
    QTest::addRow("status not hexadecimal") << "|1;2|1G";
    QTest::addRow("value holds sub") << "x;y|1|2;3|1A";
}

void tst_SynchedAttributes::refusedLines()
{
    QFETCH(QString, line);
    Fixture f;
    QVERIFY(!f.synched.update(line, QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(f.s->getValue(), 1.5);
    QVERIFY(f.device.words.isEmpty());
    QVERIFY(!f.synched.update(QString(), QStringLiteral(";"), QStringLiteral("|")));
    VNSynchedAttributes empty;
    QVERIFY(empty.update(QString(), QStringLiteral(";"), QStringLiteral("|")));
}

void tst_SynchedAttributes::foreignNamesIgnored()
{
    Fixture f;
    // A registered signal that belongs to no configured set or device.
    auto foreign = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("tstSynchForeign"),
                                                      QStringLiteral("Float"), QString());
    foreign->registerSignal();
    foreign->refreshValue(5);
    VNAttributes otherSet(nullptr, QStringLiteral("tstSynchOther"), false);
    otherSet.insert(QStringLiteral("z"), QStringLiteral("keep"));

    QVERIFY(f.synched.update(QStringLiteral("a=x;tstSynchForeign=9;z=bad;tstSynchOther.z=bad|s=2|=0"),
                             QStringLiteral(";"), QStringLiteral("|")));
    QCOMPARE(foreign->getValue(), 5.0);
    QCOMPARE(otherSet.value(QStringLiteral("z")), QStringLiteral("keep"));
    QCOMPARE(f.set.value(QStringLiteral("a")), QStringLiteral("x"));
    QCOMPARE(f.s->getValue(), 2.0);
    QCOMPARE(f.synched.attributeNames(), QStringList({QStringLiteral("a")}));
    QCOMPARE(f.synched.signalNames(), QStringList({QStringLiteral("s")}));
    QVERIFY(!f.set.getAttribute(QStringLiteral("tstSynchForeign")));
}

VN_TEST(tst_SynchedAttributes)
#include "tst_SynchedAttributes.moc"
