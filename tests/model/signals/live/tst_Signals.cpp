// Signals: construction, the registry and its lookups, names and renaming,
// the edit distance, and withdrawal on destruction.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNFormat.h"
#include "VNSignalFactory.h"
#include "VNSignalReading.h"

#include <QAtomicInt>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <memory>
#include <mutex>

using namespace VNModel;

namespace {

// Exposes the clock lists, so that a test can tell whether a destroyed
// signal is still in them.
class ProbeSignal : public VNAbstractSignal
{
public:
    // The equation is a null string, yet the signal is registered, because 512 is set in the
    // flags. construction() checks the same combination.
    ProbeSignal(const QString& name, const QString& uid)
        : VNAbstractSignal(nullptr, name, uid, QString(), QString(), nullptr, 512)
    {
    }
    using VNAbstractSignal::joinSlews;

    // Takes a bare address because callers ask after the signal has been deleted. The pointer is
    // only compared, never dereferenced, so it may dangle.
    static bool inClockLists(const void* signal)
    {
        // Held over both loops, so that the two static lists are looked at as one state and no
        // other thread holding this mutex changes them in between.
        std::lock_guard<QRecursiveMutex> guard(VNValue::ms_mutex);
        for (VNAbstractSignal* s : std::as_const(ms_timers))
            if (s == signal)
                return true;
        for (VNAbstractSignal* s : std::as_const(ms_slews))
            if (s == signal)
                return true;
        return false;
    }
};

// A device-style signal: name "nickname.own", uid "UID.own".
std::unique_ptr<VNAbstractSignal> deviceSignal(const QString& name, const QString& uid)
{
    // The null equation alone would leave the signal unregistered. The 512 in the flags is what
    // gets it into the registry, under its name as the key.
    return std::make_unique<VNAbstractSignal>(nullptr, name, uid, QString(), QString(), nullptr, 512);
}

bool registered(const VNAbstractSignal* signal)
{
    // Compares addresses in a copy of the registry's list. The const_cast is there only because
    // the list holds non-const pointers; the signal itself is not touched.
    return VNAbstractSignal::getSignals().contains(const_cast<VNAbstractSignal*>(signal));
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a "_data" slot before the test of
// the same name. The registry is shared by the whole process, so tests use name prefixes of their
// own, such as "tstg." or "tstf.", and destroy their signals before returning. A leftover signal
// could win a tail or nearest-name lookup in a later test.
class tst_Signals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void editDistance_data();
    void editDistance();
    void editDistanceLongTexts();
    void construction();
    void getSignalLookups_data();
    void getSignalLookups();
    void tailLookupTakesFirstKey();
    void findSignalNearest_data();
    void findSignalNearest();
    void findSignalLongNames();
    void getSignalsByParent();
    void nameParts_data();
    void nameParts();
    void changeName_data();
    void changeName();
    void changeNameReplacesOtherSignal();
    void destroyedSignalLeavesRegistry();
    void replacedSignalDestroyedKeepsReplacement();
    void followerSignal();
    void noReadingBeforeTheFirstValue();
    void destroyedSourceLeavesFollower();
    void destroyedSignalLeavesClockLists();
    void concurrentRegistrationAndLookup();
};

void tst_Signals::initTestCase()
{
    // Runs before the other slots; if this check fails, Qt Test does not run the remaining tests.
    QVERIFY(VNSignalFactory::getInstance());
}

// The distance counts insertions and removals only, so a replaced character costs 2. It equals the
// two lengths added, less twice the longest common subsequence.
void tst_Signals::editDistance_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");

    QTest::newRow("equal") << "Temperature" << "Temperature" << 0;
    QTest::newRow("both empty") << "" << "" << 0;
    QTest::newRow("one replaced") << "Temperature" << "Tempezature" << 2;
    QTest::newRow("one added") << "Temperature" << "Temperatures" << 1;
    QTest::newRow("one removed") << "Temperature" << "Temperatur" << 1;
    QTest::newRow("from empty") << "" << "abc" << 3;
    QTest::newRow("to empty") << "abcd" << "" << 4;
    // The longest common subsequence is "ittn", 4 characters, so 6 + 7 - 2 * 4 = 5. A distance
    // with replacements at cost 1 would give 3.
    QTest::newRow("kitten") << "kitten" << "sitting" << 5;
    // "ab" is common to both, so 3 + 3 - 2 * 2 = 2: the "c" is removed at the end and added at the
    // front.
    QTest::newRow("rotation") << "abc" << "cab" << 2;
    QTest::newRow("case differs") << "t" << "T" << 2;
    QTest::newRow("16-bit units") << QString(QChar(0x03BC)) + "A" << "uA" << 2;
    // The length is counted in QChar units: the emoji is two of them and shares nothing with "x",
    // so 2 + 1 = 3.
    QTest::newRow("surrogate pair vs one unit") << QString::fromUcs4(U"\U0001F600") << "x" << 3;
}

void tst_Signals::editDistance()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    QCOMPARE(EditDistance(a, b), distance);
    // Swapping the texts turns each insertion into a removal, so the result must be the same both
    // ways.
    QCOMPARE(EditDistance(b, a), distance);
}

void tst_Signals::editDistanceLongTexts()
{
    // Texts beyond 100 characters get their true distance.
    const QString long150(150, QLatin1Char('a'));
    QString changed = long150;
    changed[140] = QLatin1Char('b');
    QCOMPARE(EditDistance(long150, long150), 0);
    // One character differs at index 140, which costs one removal and one insertion. A comparison
    // that stopped at 100 characters would see equal texts and return 0.
    QCOMPARE(EditDistance(long150, changed), 2);
    QCOMPARE(EditDistance(long150, long150 + QLatin1Char('z')), 1);
    QCOMPARE(EditDistance(QString(300, QLatin1Char('x')), QString()), 300);
    // Nothing in common: 120 removals and 120 insertions.
    QCOMPARE(EditDistance(QString(120, QLatin1Char('a')), QString(120, QLatin1Char('b'))), 240);

    // Many threads at once get the same answers.
    QAtomicInt wrong;
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        // The counter is captured by reference and has to outlive the threads, which the waits
        // below ensure. The loop variable is captured by value because it changes before the
        // threads start.
        threads << QThread::create([&wrong, t] {
            const QString a(100 + 10 * t, QLatin1Char('a'));
            // The second text is the first with t + 1 characters appended, so each thread expects
            // a different distance. For t = 3 that is 130 against 134 characters and a distance of
            // 4. Working memory shared between calls would mix these answers up.
            const QString b = a + QString(t + 1, QLatin1Char('c'));
            for (int i = 0; i < 200; ++i) {
                if (EditDistance(a, b) != t + 1 || EditDistance(b, a) != t + 1)
                    wrong.ref();
            }
        });
    }
    for (QThread* thread : threads)
        thread->start();
    for (QThread* thread : threads) {
        // A QThread must not be destroyed while it runs, so it is deleted only after wait() has
        // reported its end.
        QVERIFY(thread->wait(20000));
        delete thread;
    }
    QCOMPARE(wrong.loadRelaxed(), 0);
}

void tst_Signals::construction()
{
    // A null equation: unregistered, no equation.
    VNAbstractSignal plain(nullptr, QStringLiteral("tstc.Plain"), QString(), QString());
    // In this test VF_SIGNAL is found set on the two signals that stay out of the registry, plain
    // and nameless, and clear on computed, which enters it.
    QVERIFY(plain.getFlags() & VF_SIGNAL);
    QVERIFY(!registered(&plain));
    QCOMPARE(plain.getValue(), 0.0);
    // The object name is the part after the last dot of the full name.
    QCOMPARE(plain.objectName(), QStringLiteral("Plain"));

    // An equation text (even empty) registers a signal with a uid.
    VNAbstractSignal computed(nullptr, QStringLiteral("tstc.Computed"), QString(), QStringLiteral(""));
    // QString() is null, while QStringLiteral("") is empty but not null. The constructor tells
    // them apart, so exchanging one for the other here changes whether the signal is registered.
    QVERIFY(!(computed.getFlags() & VF_SIGNAL));
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstc.Computed")), &computed);
    QCOMPARE(computed.objectName(), QStringLiteral("Computed"));

    // An empty name gives no uid, so no registration.
    VNAbstractSignal nameless(nullptr, QString(), QString(), QStringLiteral("1"));
    QVERIFY(nameless.getFlags() & VF_SIGNAL);
    QVERIFY(!registered(&nameless));

    // Hardware-bound without a HAL: R and W are cleared; always registered.
    VNAbstractSignal bound(nullptr, QStringLiteral("tstc.nick.V"), QStringLiteral("tstc.UID.V"), QString(),
                           QString(), nullptr, 512 | VF_READ | VF_WRITE);
    // Compared as a whole rather than bit by bit: both access bits must be gone and no other flag
    // may have been added.
    QCOMPARE(bound.getFlags(), 512);
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstc.nick.V")), &bound);
    QCOMPARE(bound.getUID(NF_FULL_NAME), QStringLiteral("tstc.UID.V"));
    QCOMPARE(bound.objectName(), QStringLiteral("V"));

    // A definition that does not parse reports a result not above 0 and
    // leaves the signal unregistered.
    int result = 12345;
    // The result starts at a positive number, so a constructor that never wrote to it would fail
    // the next check.
    VNAbstractSignal defined(nullptr, QStringLiteral("tstc.Defined"), QStringLiteral("?? :="), &result);
    QVERIFY(result <= 0);
    QVERIFY(!registered(&defined));
    // The text is kept even though it could not be parsed.
    QCOMPARE(defined.getDefinition(), QStringLiteral("?? :="));
}

void tst_Signals::getSignalLookups_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // key of the signal found; empty: none

    QTest::newRow("key") << "tstg.Nick.T" << "tstg.Nick.T";
    QTest::newRow("uid") << "tstg.UID7.T" << "tstg.Nick.T";
    // "UID7.T" matches because the character before it in the uid "tstg.UID7.T" is a dot.
    QTest::newRow("uid tail after a dot") << "UID7.T" << "tstg.Nick.T";
    QTest::newRow("own name (uid tail)") << "T" << "tstg.Nick.T";
    // "7.T" also ends the uid, but it follows a "D" and not a dot, so it is no match.
    QTest::newRow("tail not after a dot") << "7.T" << "";
    // The beginning of a key is not enough: a text has to be a whole key, a whole uid or a uid
    // tail.
    QTest::newRow("device part only") << "tstg.Nick" << "";
    QTest::newRow("case differs") << "tstg.nick.t" << "";
    QTest::newRow("empty text") << "" << "";
    QTest::newRow("unknown") << "tstg.Nope" << "";
}

void tst_Signals::getSignalLookups()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    // Made anew for each data row and destroyed at its end, so the rows do not see each other's
    // signals.
    auto device = deviceSignal(QStringLiteral("tstg.Nick.T"), QStringLiteral("tstg.UID7.T"));
    // A signal under the empty key is still not found by the empty text.
    auto emptyKey = deviceSignal(QString(), QStringLiteral("tstg.empty"));
    // Without this check the "empty text" row would prove nothing, since it would also pass if no
    // signal stood under the empty key.
    QVERIFY(registered(emptyKey.get()));

    VNAbstractSignal* found = VNAbstractSignal::getSignal(text);
    if (expected.isEmpty()) {
        QCOMPARE(found, nullptr);
    } else {
        QVERIFY(found);
        // The rows can only carry text, so the signal found is identified by its full name instead
        // of its address.
        QCOMPARE(found->getName(NF_FULL_NAME), expected);
    }
}

void tst_Signals::tailLookupTakesFirstKey()
{
    // Both uids end with ".Level"; the signal of the first key wins, whatever
    // the order of the uids.
    auto late = deviceSignal(QStringLiteral("tstt.zz.Level"), QStringLiteral("tstt.A.Level"));
    // Key order and uid order are opposed on purpose: "tstt.aa" comes before "tstt.zz", but its
    // uid "tstt.B" comes after "tstt.A". It is also created second, so neither a search in uid
    // order nor one in creation order would return it.
    auto early = deviceSignal(QStringLiteral("tstt.aa.Level"), QStringLiteral("tstt.B.Level"));
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("Level")), early.get());
    // An exact uid beats a tail of an earlier key.
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstt.A.Level")), late.get());
}

void tst_Signals::findSignalNearest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("exact") << "tstf.dev.Alpha" << "tstf.dev.Alpha";
    QTest::newRow("uid tail") << "Gamma" << "tstf.dev.Gamma";
    // Two swapped letters cost 2, one removal and one insertion. The other keys are much further
    // away.
    QTest::newRow("typo") << "tstf.dev.Alpah" << "tstf.dev.Alpha";
    QTest::newRow("missing letter") << "tstf.dev.Bta" << "tstf.dev.Beta";
    // Both "ab" and "bc" share one letter with "ac", so each is 2 + 2 - 2 * 1 = 2 away. The key
    // that sorts first is taken.
    QTest::newRow("tie takes first key") << "tstf.dev.ac" << "tstf.dev.ab";
}

void tst_Signals::findSignalNearest()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    auto alpha = deviceSignal(QStringLiteral("tstf.dev.Alpha"), QStringLiteral("tstf.U.Alpha"));
    auto beta = deviceSignal(QStringLiteral("tstf.dev.Beta"), QStringLiteral("tstf.U.Beta"));
    auto gamma = deviceSignal(QStringLiteral("tstf.dev.Gamma"), QStringLiteral("tstf.U.Gamma"));
    // "ac" is 2 away from both "ab" and "bc".
    auto ab = deviceSignal(QStringLiteral("tstf.dev.ab"), QStringLiteral("tstf.U.ab"));
    auto bc = deviceSignal(QStringLiteral("tstf.dev.bc"), QStringLiteral("tstf.U.bc"));

    VNAbstractSignal* found = VNAbstractSignal::findSignal(text);
    QVERIFY(found);
    QCOMPARE(found->getName(NF_FULL_NAME), expected);
}

void tst_Signals::findSignalLongNames()
{
    // Keys and texts far beyond 100 characters.
    const QString stem = QStringLiteral("tstl.") + QString(140, QLatin1Char('q'));
    // The stem alone has 145 characters, so the keys differ only far behind the first 100. A
    // distance cut off there would rate both keys alike.
    auto first = deviceSignal(stem + QStringLiteral("First"), stem + QStringLiteral("U.First"));
    auto second = deviceSignal(stem + QStringLiteral("Second"), stem + QStringLiteral("U.Second"));

    // "Secnd" lacks one letter of "Second", distance 1, but has no letter in common with "First",
    // distance 10.
    QCOMPARE(VNAbstractSignal::findSignal(stem + QStringLiteral("Secnd")), second.get());
    QCOMPARE(VNAbstractSignal::findSignal(stem + QStringLiteral("Firts")), first.get());

    // A text much longer than every key still finds the nearest one.
    const QString huge = stem + QStringLiteral("Second") + QString(400, QLatin1Char('!'));
    // The 400 extra characters count for both keys: 400 for the second, and 400 + 6 + 5 = 411 for
    // the first, so the order of nearness is kept.
    QCOMPARE(VNAbstractSignal::findSignal(huge), second.get());
}

void tst_Signals::getSignalsByParent()
{
    QObject owner;
    // The names run against the order of creation, so that the list below shows sorting by key.
    // The owner deletes both signals when it leaves scope.
    auto* a = new VNAbstractSignal(&owner, QStringLiteral("tstp.b"), QString(), QStringLiteral(""));
    auto* b = new VNAbstractSignal(&owner, QStringLiteral("tstp.a"), QString(), QStringLiteral(""));
    // Has no parent, so it must be missing from the owner's list but present in the full one.
    auto other = deviceSignal(QStringLiteral("tstp.c"), QStringLiteral("tstp.c"));

    const QList<VNAbstractSignal*> children = VNAbstractSignal::getSignals(&owner);
    QCOMPARE(children, (QList<VNAbstractSignal*>{b, a})); // key order
    const QList<VNAbstractSignal*> all = VNAbstractSignal::getSignals();
    QVERIFY(all.contains(a) && all.contains(b) && all.contains(other.get()));
    for (int i = 1; i < all.size(); ++i)
        QVERIFY(all[i - 1]->getName(NF_FULL_NAME) <= all[i]->getName(NF_FULL_NAME));
}

void tst_Signals::nameParts_data()
{
    QTest::addColumn<QString>("path");
    // An int that the test casts to NameFormat_t, so the rows need no meta type for the
    // enumeration.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("part");

    QTest::newRow("whole") << "tstn.nick.Volt" << 0 << "tstn.nick.Volt";
    QTest::newRow("device part") << "tstn.nick.Volt" << 1 << "tstn.nick";
    QTest::newRow("signal part") << "tstn.nick.Volt" << 2 << "Volt";
    // The device part, a dot and the abbreviation of the format's unit: "tstn.nick" + "." + "V".
    QTest::newRow("unit type") << "tstn.nick.Volt" << 3 << "tstn.nick.V";
    // Without a dot the name cannot be split, so the whole of it serves as device part and as
    // signal part.
    QTest::newRow("no dot: device part") << "tstnSolo" << 1 << "tstnSolo";
    QTest::newRow("no dot: signal part") << "tstnSolo" << 2 << "tstnSolo";
    // Without a dot there is no device part to put in front, and the abbreviation stands alone.
    QTest::newRow("no dot: unit type") << "tstnSolo" << 3 << "V";
    // The last dot splits the path even when nothing follows it: the signal part is empty and the
    // device part loses only that dot.
    QTest::newRow("trailing dot: signal part") << "tstn.dev." << 2 << "";
    QTest::newRow("trailing dot: device part") << "tstn.dev." << 1 << "tstn.dev";
}

void tst_Signals::nameParts()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    QFETCH(QString, part);

    // Same path as name and as uid; a voltage format gives the abbreviation.
    auto signal = deviceSignal(path, path);
    signal->setFormat(VNFormat::getFormat(QStringLiteral("Volts"), nullptr));
    // The "unit type" rows take their abbreviation from this format, so a failed format lookup is
    // reported here and not as a wrong name.
    QVERIFY(signal->getFormat());
    QCOMPARE(signal->getName(NameFormat_t(format)), part);
    QCOMPARE(signal->getUID(NameFormat_t(format)), part);
}

void tst_Signals::changeName_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("newName");

    QTest::newRow("whole name") << 0 << "tstr.other.Renamed" << "tstr.other.Renamed";
    // Only the text before the last dot is replaced: "tstr.nick" becomes "tstr.newnick" and
    // ".Level" stays.
    QTest::newRow("device part") << 1 << "tstr.newnick" << "tstr.newnick.Level";
    QTest::newRow("signal part") << 2 << "Depth" << "tstr.nick.Depth";
    QTest::newRow("unit type keeps the name") << 3 << "ignored" << "tstr.nick.Level";
}

void tst_Signals::changeName()
{
    QFETCH(int, format);
    QFETCH(QString, text);
    QFETCH(QString, newName);

    const QString oldName = QStringLiteral("tstr.nick.Level");
    auto signal = deviceSignal(oldName, QStringLiteral("tstr.UID.Level"));
    signal->changeName(text, NameFormat_t(format));

    QCOMPARE(signal->getName(NF_FULL_NAME), newName);
    // The uid is the signal's fixed identity: a rename moves the registry key and leaves the uid
    // alone.
    QCOMPARE(signal->getUID(NF_FULL_NAME), QStringLiteral("tstr.UID.Level"));
    QCOMPARE(VNAbstractSignal::getSignal(newName), signal.get());
    const QList<VNAbstractSignal*> all = VNAbstractSignal::getSignals();
    // A rename that entered the new key without removing the old one would list the signal twice.
    QCOMPARE(all.count(signal.get()), 1);
    if (newName != oldName) {
        // The old key is gone: only the uid tail could still lead here, and
        // the old name is no tail of the uid.
        QCOMPARE(VNAbstractSignal::getSignal(oldName), nullptr);
    }
}

void tst_Signals::changeNameReplacesOtherSignal()
{
    auto first = deviceSignal(QStringLiteral("tstx.one"), QStringLiteral("tstx.U1.one"));
    auto second = deviceSignal(QStringLiteral("tstx.two"), QStringLiteral("tstx.U2.two"));
    // The new name is already taken. The renamed signal takes over the entry, and the former
    // holder drops out of the registry but lives on as an object.
    second->changeName(QStringLiteral("tstx.one"), NF_FULL_NAME);
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstx.one")), second.get());
    QVERIFY(!registered(first.get()));
    // The uid "tstx.U2.two" ends in "two" but not in "tstx.two", so the old name does not lead
    // back here through the uid either.
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstx.two")), nullptr);

    // Renaming a signal that is never registered does not enter it.
    VNAbstractSignal follower(nullptr, nullptr, second.get());
    // The rename changes the name only. Entering the key here would put a signal into the registry
    // that its constructor had kept out.
    follower.changeName(QStringLiteral("tstx.follower"), NF_FULL_NAME);
    QCOMPARE(follower.getName(NF_FULL_NAME), QStringLiteral("tstx.follower"));
    QVERIFY(!registered(&follower));
}

void tst_Signals::destroyedSignalLeavesRegistry()
{
    auto* signal = new VNAbstractSignal(nullptr, QStringLiteral("tstd.gone"), QString(), QStringLiteral(""));
    // Renamed before it is deleted, so the destructor has to remove the entry under the current
    // name and not the one given at construction.
    signal->changeName(QStringLiteral("tstd.moved"), NF_FULL_NAME);
    QVERIFY(registered(signal));
    const void* address = signal;
    delete signal;
    // The saved address is only compared; the signal behind it no longer exists.
    for (VNAbstractSignal* s : VNAbstractSignal::getSignals())
        QVERIFY(s != address);
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstd.moved")), nullptr);
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstd.gone")), nullptr);

    // Deleted by its Qt parent.
    auto* owner = new QObject;
    auto* child = new VNAbstractSignal(owner, QStringLiteral("tstd.child"), QString(), QStringLiteral(""));
    QVERIFY(registered(child));
    // QObject deletes its children in its own destructor, so the signal has to leave the registry
    // without an explicit call.
    delete owner;
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstd.child")), nullptr);
}

void tst_Signals::replacedSignalDestroyedKeepsReplacement()
{
    // Two signals under one key: the later one holds the entry, and the
    // destruction of the earlier one leaves it there.
    auto* earlier = new VNAbstractSignal(nullptr, QStringLiteral("tstk.same"), QString(), QStringLiteral(""));
    VNAbstractSignal later(nullptr, QStringLiteral("tstk.same"), QString(), QStringLiteral(""));
    QVERIFY(registered(&later));
    QVERIFY(!registered(earlier));
    // The destructor may remove the entry only if it still points to the signal being destroyed.
    // Removing it by key alone would unregister the later signal, which is still alive.
    delete earlier;
    QVERIFY(registered(&later));
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("tstk.same")), &later);
}

void tst_Signals::noReadingBeforeTheFirstValue()
{
    auto signal = deviceSignal(QStringLiteral("tsts.nr"), QStringLiteral("tsts.U.nr"));
    // The initial 0 is no measurement: it reads as a missing one.
    VNFormat* format = signal->getFormat();
    // Builds the expected text in the way assumed for toString(): through the format if the signal
    // has one, else with six significant digits.
    const auto text = [format](double x) {
        return format ? format->toString(x, false) : QString::number(x, 'g', 6);
    };
    QVERIFY(!hasReading(signal.get()));
    // Compared as text, because NaN is not equal to itself and comparing numbers would say little.
    QCOMPARE(signal->toString(), text(qQNaN()));
    // Follows a source that has no value yet, so the follower must report no reading either.
    auto* early = new VNAbstractSignal(nullptr, signal->getFormat(), signal.get());
    QVERIFY(!hasReading(early));
    // A first value of 0 is one.
    signal->setValue(0.0, 0);
    // The value is 0 before and after setValue(), so whether there is a reading cannot be told
    // from the number.
    QVERIFY(hasReading(signal.get()));
    QCOMPARE(signal->toString(), text(0));
    // The follower was not set itself: the first value reached it from its source.
    QVERIFY(hasReading(early));
    delete early;
    // This follower is made after the first value and has to pick up the reading at construction,
    // without waiting for another change.
    auto* late = new VNAbstractSignal(nullptr, signal->getFormat(), signal.get());
    QVERIFY(hasReading(late));
    delete late;
}

void tst_Signals::followerSignal()
{
    auto source = deviceSignal(QStringLiteral("tsts.src"), QStringLiteral("tsts.U.src"));
    source->setValue(4.25, 0);

    auto* follower = new VNAbstractSignal(nullptr, source->getFormat(), source.get());
    // The source's value is taken over at construction; the source has not changed since.
    QCOMPARE(follower->getValue(), 4.25);
    QVERIFY(follower->getFlags() & VF_SIGNAL);
    QVERIFY(!registered(follower));
    // The cast gives both sides of QCOMPARE the same type.
    QCOMPARE(follower->getSource(), static_cast<QObject*>(source.get()));
    // The constructor entered the follower with its source, with no call to registerDependent()
    // here.
    QCOMPARE(source->getDependents(), QList<VNAbstractSignal*>{follower});

    // Registering twice or itself changes nothing.
    source->registerDependent(follower);
    // A signal among its own dependents would notify itself, so this registration must be ignored.
    source->registerDependent(source.get());
    QCOMPARE(source->getDependents(), QList<VNAbstractSignal*>{follower});

    // Gone: no longer among the source's dependents.
    delete follower;
    QVERIFY(source->getDependents().isEmpty());

    // Without a source the value is 0.
    VNAbstractSignal orphan(nullptr, nullptr, nullptr);
    QCOMPARE(orphan.getValue(), 0.0);
    QCOMPARE(orphan.getSource(), nullptr);
}

void tst_Signals::destroyedSourceLeavesFollower()
{
    auto* source = new VNAbstractSignal(nullptr, QStringLiteral("tsts.src2"), QString(), QStringLiteral(""));
    VNAbstractSignal follower(nullptr, nullptr, source);
    QCOMPARE(follower.getSource(), static_cast<QObject*>(source));
    // The source goes first while the follower lives on. The follower has to drop its pointer, or
    // getSource() would return a dangling address.
    delete source;
    QCOMPARE(follower.getSource(), nullptr);
}

void tst_Signals::destroyedSignalLeavesClockLists()
{
    auto* timed = new ProbeSignal(QStringLiteral("tstq.timed"), QStringLiteral("tstq.timed"));
    timed->setInterval(250);
    QVERIFY(timed->isTimer());
    // The interval is set twice, and the slew list joined twice below. If a repeat added a second
    // entry and the destructor removed only one, the search after the deletion would find the
    // other.
    timed->setInterval(250);
    timed->joinSlews();
    timed->joinSlews();
    QVERIFY(timed->isSlewing());
    const void* address = timed;
    delete timed;
    QVERIFY(!ProbeSignal::inClockLists(address));

    // Unregistered signals leave them as well.
    auto* follower = new VNAbstractSignal(nullptr, nullptr, nullptr);
    // This signal never enters the registry but does enter the timer list, so leaving that list
    // must not depend on being registered.
    follower->setInterval(100);
    QVERIFY(follower->isTimer());
    const void* followerAddress = follower;
    delete follower;
    QVERIFY(!ProbeSignal::inClockLists(followerAddress));

    // unregisterSignal leaves the registry and the timer list.
    ProbeSignal kept(QStringLiteral("tstq.kept"), QStringLiteral("tstq.kept"));
    kept.setInterval(10);
    // Here the object stays alive, so it is unregisterSignal() and not the destructor that clears
    // both places.
    kept.unregisterSignal();
    QVERIFY(!kept.isTimer());
    QVERIFY(!registered(&kept));
}

void tst_Signals::concurrentRegistrationAndLookup()
{
    // Two threads make, rename, find and destroy their own signals while a
    // third keeps looking names up and walking the registry.
    constexpr int rounds = 300;
    QAtomicInt failures;
    QAtomicInt stop;

    // Runs in two threads, so mismatches are counted in an atomic and checked by the test's own
    // thread at the end. Each thread's prefix keeps its names apart from the other's, so every
    // lookup has exactly one right answer.
    auto worker = [&failures](const QString& prefix) {
        for (int i = 0; i < rounds; ++i) {
            const QString name = prefix + QString::number(i);
            auto signal = std::make_unique<VNAbstractSignal>(nullptr, name, prefix + QStringLiteral("U.") +
                                                                                QString::number(i),
                                                             QString(), QString(), nullptr, 512);
            if (VNAbstractSignal::getSignal(name) != signal.get())
                failures.ref();
            const QString renamed = name + QStringLiteral("r");
            signal->changeName(renamed, NF_FULL_NAME);
            if (VNAbstractSignal::getSignal(renamed) != signal.get())
                failures.ref();
            // The exact key must be found even while the other thread adds and removes signals
            // during the search.
            if (VNAbstractSignal::findSignal(renamed) != signal.get())
                failures.ref();
        }
    };
    QThread* a = QThread::create(worker, QStringLiteral("tstm.a."));
    QThread* b = QThread::create(worker, QStringLiteral("tstm.b."));
    // The results are dropped on purpose: a worker may destroy the signal at any moment, so the
    // pointers must not be dereferenced here.
    QThread* reader = QThread::create([&stop] {
        while (!stop.loadAcquire()) {
            VNAbstractSignal::getSignal(QStringLiteral("tstm.a.5r"));
            VNAbstractSignal::findSignal(QStringLiteral("tstm.b.17"));
            VNAbstractSignal::getSignals();
        }
    });
    reader->start();
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    // Set only after both workers have ended, so the reader overlaps their whole run. The release
    // store pairs with the acquire load in the reader's loop.
    stop.storeRelease(1);
    QVERIFY(reader->wait(60000));
    delete a;
    delete b;
    delete reader;

    QCOMPARE(failures.loadRelaxed(), 0);
    // All threads have ended, so the registry is at rest and the names can be read. Each round
    // destroyed its signal, so none with this prefix may remain.
    for (VNAbstractSignal* s : VNAbstractSignal::getSignals())
        QVERIFY(!s->getName(NF_FULL_NAME).startsWith(QStringLiteral("tstm.")));
}

VN_TEST(tst_Signals)
#include "tst_Signals.moc"
