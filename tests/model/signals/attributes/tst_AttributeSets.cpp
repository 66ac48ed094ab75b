// Attribute sets and attribute files: every line kind of a file, saving with
// the ".old" copy and reloading, a failed write, text values with line
// breaks, reading a file twice, batched updates, the settings mirror, the set
// registry and dotted paths, and the signal factory's script loads.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNAttribute.h"
#include "VNAttributes.h"
#include "VNFormat.h"
#include "VNAdvancedTerm.h"
#include "VNScript.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every line kind: name line, definitions with heads, a "__" line, a plain
// value line, descriptions (the second ignored), comments, a skipped
// section and an empty line that ends the description binding.
const char* const kFixture = "!oldname!\n"
                             "# a comment\n"
                             "limit(Float{0,100})=42.5\n"
                             "'the upper limit\n"
                             "'ignored second description\n"
                             "mode(String)=fast\n"
                             "\n"
                             "'orphan description\n"
                             "count(Integer)=3\n"
                             "__.alias=x\n"
                             "plain=hello world\n"
                             "%hidden=secret\n"
                             "<engineering>\n"
                             "skipped=1\n"
                             "</engineering>\n"
                             "<attributes>\n"
                             "kept=2\n"
                             "</attributes>\n";

} // namespace

class tst_AttributeSets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileRoundTrip();
    void failedWriteKeepsOldFile();
    void lineBreaksStayInOneLine_data();
    void lineBreaksStayInOneLine();
    void fileMarkerNamesRefused();
    void byteOrderMarkOnlyAtFileStart();
    void placeholderInNameRefused_data();
    void placeholderInNameRefused();
    void readingTwiceMakesNoDuplicates();
    void placeholderMadeByEscapeReadsBack_data();
    void placeholderMadeByEscapeReadsBack();
    void savedValuesReadBack_data();
    void savedValuesReadBack();
    void readingMakesNoLastingFormats();
    void valueAccessors();
    void batchedUpdatesRefreshOnce();
    void settingsMirror();
    void attributeSignal_data();
    void attributeSignal();
    void registryFollowsNames();
    void equationsReadAttributes();
    void factoryLoads();

private:
    QTemporaryDir m_dir;
};

void tst_AttributeSets::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The settings mirror writes only into the test's own directory.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    VNSignalFactory::getInstance();
}

void tst_AttributeSets::fileRoundTrip()
{
    const QString path = m_dir.filePath(QStringLiteral("fixture.cfg"));
    writeFile(path, kFixture);

    VNAttributes set(nullptr, QStringLiteral("MB1.T1"), false);
    QVERIFY(set.loadFromFile(path, true));
    QVERIFY(!set.isModified());
    // The name line renames the set with full.
    QCOMPARE(set.objectName(), QStringLiteral("oldname"));
    QCOMPARE(VNAttributes::getSet(QStringLiteral("oldname")), &set);
    QVERIFY(!VNAttributes::getSet(QStringLiteral("MB1.T1")));

    QCOMPARE(set.getAttributeList(-1, 0), QStringList({QStringLiteral("count"), QStringLiteral("hidden"),
                                                       QStringLiteral("kept"), QStringLiteral("limit"),
                                                       QStringLiteral("mode"), QStringLiteral("oldname.alias"),
                                                       QStringLiteral("plain")}));
    QCOMPARE(set.floatValue(QStringLiteral("limit")), 42.5);
    QCOMPARE(set.range(QStringLiteral("limit")).max, 100.0);
    QCOMPARE(set.value(QStringLiteral("plain")), QStringLiteral("hello world"));
    QCOMPARE(set.getAttribute(QStringLiteral("limit"))->getItemDescription(), QStringLiteral("the upper limit"));
    QCOMPARE(set.getAttribute(QStringLiteral("mode"))->getItemDescription(), QString());
    QCOMPARE(set.getAttribute(QStringLiteral("count"))->getItemDescription(), QString());

    // Saving keeps the previous file as ".old" (replacing an older backup)
    // and leaves out the member with a prefix.
    writeFile(path + QStringLiteral(".old"), "stale");
    QVERIFY(set.insert(QStringLiteral("mode"), QStringLiteral("slow")) > 0);
    QVERIFY(set.isModified());
    QVERIFY(set.saveToFile(path, true));
    QVERIFY(!set.isModified());
    QCOMPARE(readAll(path + QStringLiteral(".old")), QByteArray(kFixture));
    const QByteArray saved = readAll(path);
    QVERIFY(saved.startsWith("!oldname!\n"));
    QVERIFY(!saved.contains("hidden"));
    QVERIFY(saved.contains("mode(String)=slow\n"));

    // A fresh set reads the saved file back into the same definitions, and
    // saving it again gives the same bytes.
    VNAttributes copy(nullptr, QStringLiteral("Unamed"), false);
    QVERIFY(copy.loadFromFile(path, true));
    QCOMPARE(copy.objectName(), QStringLiteral("oldname"));
    for (const QString& name : copy.getAttributeList(-1, 0))
        QCOMPARE(copy.getAttribute(name)->getDescription(), set.getAttribute(name)->getDescription());
    const QString second = m_dir.filePath(QStringLiteral("second.cfg"));
    QVERIFY(copy.saveToFile(second, true));
    QCOMPARE(readAll(second), saved);

    // The short form: name "=" value, read into an existing set by value.
    QVERIFY(set.saveToFile(second, false));
    QVERIFY(readAll(second).contains("\nlimit=42.5"));
    QVERIFY(set.insert(QStringLiteral("limit"), QStringLiteral("7")) > 0);
    QVERIFY(set.loadFromFile(second, false));
    QCOMPARE(set.floatValue(QStringLiteral("limit")), 42.5);

    // A missing file: false, and the flag is cleared all the same.
    set.setModified(true);
    QVERIFY(!set.loadFromFile(m_dir.filePath(QStringLiteral("none.cfg")), true));
    QVERIFY(!set.isModified());
    QVERIFY(!set.saveToFile(QString(), true));

    std::unique_ptr<VNAttributes> loaded(VNAttributes::getAttributesFromFile(path));
    QVERIFY(loaded);
    QCOMPARE(loaded->objectName(), QStringLiteral("Unamed"));
    QVERIFY(!VNAttributes::getAttributesFromFile(m_dir.filePath(QStringLiteral("none.cfg"))));
}

void tst_AttributeSets::failedWriteKeepsOldFile()
{
    // The new file is written beside the old one under a longer name; a
    // name at the length limit leaves no room for it, so the write fails.
    const QString path = m_dir.filePath(QString(250, QLatin1Char('f')));
    writeFile(path, "!keep!\nx=1\n");
    VNAttributes set(nullptr, QStringLiteral("failing"), false);
    set.insert(QStringLiteral("x"), QStringLiteral("2"));
    QVERIFY(!set.saveToFile(path, true));
    QCOMPARE(readAll(path), QByteArray("!keep!\nx=1\n"));
    QVERIFY(set.isModified());

    // A path in a directory that does not exist.
    QVERIFY(!set.saveToFile(m_dir.filePath(QStringLiteral("no/such/dir.cfg")), true));
}

void tst_AttributeSets::lineBreaksStayInOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("line breaks and backslashes") << QStringLiteral("one\ntwo\r\nthree \\n four\\");
    QTest::newRow("double underscore") << QStringLiteral("a__b___c");
    QTest::newRow("escapes as text") << QStringLiteral("\\_ \\s \\t");
    QTest::newRow("trailing blanks") << QStringLiteral("value  ");
    QTest::newRow("trailing tab") << QStringLiteral("value\t");
}

// Whatever a value holds, it is written on one line and reads back equal.
void tst_AttributeSets::lineBreaksStayInOneLine()
{
    QFETCH(QString, text);
    const QString path = m_dir.filePath(QStringLiteral("breaks.cfg"));
    VNAttributes set(nullptr, QStringLiteral("breaks"), false);
    set.insert(QStringLiteral("note"), text);
    set.insert(QStringLiteral("other"), QStringLiteral("plain"));
    for (bool full : {true, false}) {
        QVERIFY(set.saveToFile(path, full));
        QCOMPARE(readAll(path).count('\n'), 3);
        VNAttributes back(nullptr, QStringLiteral("breaks2"), false);
        if (!full)
            back.insert(QStringLiteral("note"), QString());
        QVERIFY(back.loadFromFile(path, full));
        QCOMPARE(back.value(QStringLiteral("note")), text);
        QCOMPARE(back.value(QStringLiteral("other")), QStringLiteral("plain"));
    }
}

// A member named like a comment or description line would be written but
// dropped on reading: it is refused.
void tst_AttributeSets::fileMarkerNamesRefused()
{
    VNAttributes set(nullptr, QStringLiteral("markers"), false);
    for (const char* name : {"#x", "'x", "!x"}) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refused member name")));
        QVERIFY(!set.add(QString::fromLatin1(name) + QStringLiteral("=1"), nullptr, true));
    }
    QVERIFY(set.getAttributeList(-1, 0).isEmpty());
}

// A byte-order mark is dropped at the start of a file only: one that begins
// a later line is part of that line, so a name beginning with U+FEFF is
// written and read back whole.
void tst_AttributeSets::byteOrderMarkOnlyAtFileStart()
{
    const QString path = m_dir.filePath(QStringLiteral("bom.cfg"));
    writeFile(path, "\xEF\xBB\xBF!bomset!\nx=1\n\xEF\xBB\xBFy=2\n");
    const QString y = QChar(0xFEFF) + QStringLiteral("y");
    VNAttributes set(nullptr, QStringLiteral("bom0"), false);
    QVERIFY(set.loadFromFile(path, true));
    QCOMPARE(set.objectName(), QStringLiteral("bomset"));
    QCOMPARE(set.getAttributeList(-1, 0), QStringList({QStringLiteral("x"), y}));
    QCOMPARE(set.value(y), QStringLiteral("2"));

    QVERIFY(set.saveToFile(path, true));
    VNAttributes back(nullptr, QStringLiteral("bom1"), false);
    QVERIFY(back.loadFromFile(path, true));
    QCOMPARE(back.getAttributeList(-1, 0), set.getAttributeList(-1, 0));
    QCOMPARE(back.value(y), QStringLiteral("2"));
}

// "__" in a definition stands for the set's name, so a name line holding it,
// or one that would make a new "__" beside an "_" of the line, is refused: the
// saved file reads back into the same file, not a longer or shorter one.
void tst_AttributeSets::placeholderInNameRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("member");
    QTest::newRow("holds __") << QByteArray("a__b") << QByteArray("__.x=1") << QStringLiteral("stage.x");
    QTest::newRow("_ alone") << QByteArray("_") << QByteArray("___x=1") << QStringLiteral("stage_x");
    QTest::newRow("ends with _") << QByteArray("a_") << QByteArray("___x=1") << QStringLiteral("stage_x");
    QTest::newRow("begins with _") << QByteArray("_a") << QByteArray("x_.__.=1") << QStringLiteral("x_stage");
}

void tst_AttributeSets::placeholderInNameRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, line);
    QFETCH(QString, member);
    const QString path = m_dir.filePath(QStringLiteral("placeholder.cfg"));
    writeFile(path, '!' + name + "!\n" + line + '\n');
    VNAttributes set(nullptr, QStringLiteral("stage"), false);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Refused set name ") +
                                            QRegularExpression::escape(QString::fromLatin1(name)) +
                                            QStringLiteral(" .*kept stage")));
    QVERIFY(set.loadFromFile(path, true));
    QCOMPARE(set.objectName(), QStringLiteral("stage"));
    QCOMPARE(set.getAttributeList(-1, 0), QStringList{member});
    QVERIFY(set.saveToFile(path, true));
    const QByteArray saved = readAll(path);
    VNAttributes again(nullptr, QStringLiteral("other"), false);
    QVERIFY(again.loadFromFile(path, true));
    QVERIFY(again.saveToFile(path, true));
    QCOMPARE(readAll(path), saved);
}

// A HAL command can hold "__" that the file does not: an escape in the name
// or at the name's edge reads as "_". The saved line must not hold "__"
// where reading would put the name in again (each save made it longer).
void tst_AttributeSets::placeholderMadeByEscapeReadsBack_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("escape in the name") << QByteArray("a_\\_b") << QByteArray("x<{__}>=1");
    QTest::newRow("escape across the name's edge") << QByteArray("F_a") << QByteArray("x<{\\x5__}>=1");
}

void tst_AttributeSets::placeholderMadeByEscapeReadsBack()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, line);
    const QString path = m_dir.filePath(QStringLiteral("escaped.cfg"));
    writeFile(path, '!' + name + "!\n" + line + '\n');
    VNAttributes set(nullptr, QStringLiteral("stage"), false);
    QVERIFY(set.loadFromFile(path, true));
    QCOMPARE(set.objectName(), QString::fromLatin1(name));
    VNValue* member = set.getAttribute(QStringLiteral("x"));
    QVERIFY(member);
    const QString commands = member->encodeHalCommands(false, false);
    QVERIFY(set.saveToFile(path, true));
    const QByteArray saved = readAll(path);

    VNAttributes again(nullptr, QStringLiteral("other"), false);
    QVERIFY(again.loadFromFile(path, true));
    QCOMPARE(again.getAttributeList(-1, 0), QStringList{QStringLiteral("x")});
    QCOMPARE(again.getAttribute(QStringLiteral("x"))->encodeHalCommands(false, false), commands);
    QVERIFY(again.saveToFile(path, true));
    QCOMPARE(readAll(path), saved);
}

void tst_AttributeSets::readingTwiceMakesNoDuplicates()
{
    const QString path = m_dir.filePath(QStringLiteral("twice.cfg"));
    writeFile(path, "a = 1\n%b=2\nc(Integer)=3\n");
    VNAttributes set(nullptr, QStringLiteral("twice"), false);
    QVERIFY(set.loadFromFile(path, true));
    const int children = int(set.children().size());
    QVERIFY(set.loadFromFile(path, true));
    QVERIFY(set.loadFromFile(path, false));
    QCOMPARE(int(set.children().size()), children);
    QCOMPARE(set.getAttributeList(-1, 0),
             QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

void tst_AttributeSets::savedValuesReadBack_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("saved");  // the member's line in the saved file
    QTest::addColumn<double>("value");      // read back from that file (local time UTC)

    QTest::newRow("time reads back as the time it shows") << QByteArray("t(2[hh:mm])=01:02")
                                                          << QByteArray("t(2[hh:mm])=01:02") << 3720000.0;
    // A weekday without a year is a day of the first week of 1970 (Sunday
    // the 4th): it was read as the same day of the month of 1970 and was
    // written as another weekday at every save.
    QTest::newRow("weekday keeps its day") << QByteArray("d(2[ddd hh:mm])=Sun 01:02")
                                           << QByteArray("d(2[ddd hh:mm])=Sun 01:02") << 262920000.0;
    QTest::newRow("zone-only pattern, 0 ms") << QByteArray("z(2[t])=UTC") << QByteArray("z(2[t])=UTC") << 0.0;
    QTest::newRow("no time refused") << QByteArray("z(2[t])=nan") << QByteArray("z(2[t])=nan") << qQNaN();
    QTest::newRow("no value") << QByteArray("z(2[t])=") << QByteArray("z(2[t])=nan") << qQNaN();
    // A head read again without a value keeps the number and shows it in
    // the new format; the old text would be written and then refused.
    QTest::newRow("head read again") << QByteArray("limit(Float)=42.5\nlimit(2[t])")
                                     << QByteArray("limit(2[t])=UTC") << 0.0;
    QTest::newRow("head read again, damaged") << QByteArray("limit(Float{0,100})=42.5\nlimit(Flo2t{1500")
                                              << QByteArray("limit(2[t])=UTC") << 0.0;
}

// What a set writes reads back into the same value, and a value that cannot
// be read leaves the same value every time: the second save writes the file
// of the first.
void tst_AttributeSets::savedValuesReadBack()
{
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, saved);
    QFETCH(double, value);
    const QString path = m_dir.filePath(QStringLiteral("readback.cfg"));
    writeFile(path, "!rb!\n" + lines + '\n');
    {
        VNAttributes set(nullptr, QStringLiteral("rb"), false);
        QVERIFY(set.loadFromFile(path, true));
        QVERIFY(set.saveToFile(path, true));
    }
    const QByteArray first = readAll(path);
    QCOMPARE(first, "!rb!\n" + saved + '\n');

    VNAttributes back(nullptr, QStringLiteral("rb"), false);
    QVERIFY(back.loadFromFile(path, true));
    const QString name = QString::fromLatin1(saved.left(saved.indexOf('(')));
    VNValue* member = back.getAttribute(name);
    QVERIFY(member);
    if (std::isnan(value))
        QVERIFY(std::isnan(member->getValue()));
    else
        QCOMPARE(member->getValue(), value);
    QVERIFY(back.saveToFile(path, true));
    QCOMPARE(readAll(path), first);
}

// A line with an escape is scanned for where its value starts; the scan
// made the head's bracket format for good, one more at every reading.
void tst_AttributeSets::readingMakesNoLastingFormats()
{
    const QString path = m_dir.filePath(QStringLiteral("escaped.cfg"));
    writeFile(path, "!esc!\nnote(2[hh:mm])=a\\nb\n");
    const qsizetype before = VNFormat::getFormatsByType(QString()).size();
    for (int i = 0; i < 3; ++i) {
        VNAttributes set(nullptr, QStringLiteral("esc"), false);
        QVERIFY(set.loadFromFile(path, true));
        QVERIFY(set.getAttribute(QStringLiteral("note")));
    }
    QCOMPARE(VNFormat::getFormatsByType(QString()).size(), before);
}

void tst_AttributeSets::valueAccessors()
{
    VNAttributes set(nullptr, QStringLiteral("accessors"), false);
    // Unknown names: insert creates a String attribute, insertValue refuses.
    QCOMPARE(set.insert(QStringLiteral("s"), QStringLiteral("text")), 1);
    QCOMPARE(set.insertValue(QStringLiteral("missing"), 1), -1);
    QCOMPARE(set.updateValue(QStringLiteral("missing"), 1), -1);
    QCOMPARE(set.value(QStringLiteral("missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    QCOMPARE(set.floatValue(QStringLiteral("missing"), false, 2.5), 2.5);
    QVERIFY(!set.verifyAttribute(QStringLiteral("missing")));

    set.add(QStringLiteral("lvl(Float3)=1"), nullptr, true);
    set.add(QStringLiteral("deep(Float5)=1"), nullptr, true);
    set.getAttribute(QStringLiteral("deep"))->setListLevel(4);
    QCOMPARE(set.getAttributeList(1, 3), QStringList({QStringLiteral("lvl"), QStringLiteral("s")}));

    QSignalSpy rebuild(&set, &VNAttributes::onRebuild);
    VNValue* s = set.getAttribute(QStringLiteral("s"));
    set.remove(QStringLiteral("s"));
    QCOMPARE(rebuild.count(), 1);
    QVERIFY(!set.getAttribute(QStringLiteral("s")));
    QCOMPARE(s->parent(), &set); // taken out, not deleted

    // No HAL: verify gives none, or the set itself when asked to fail.
    QCOMPARE(set.verify(true), &set);
    QVERIFY(!set.verify(false));
}

void tst_AttributeSets::batchedUpdatesRefreshOnce()
{
    VNAttributes set(nullptr, QStringLiteral("batch"), false);
    set.insert(QStringLiteral("a"), QStringLiteral("1"));
    set.insert(QStringLiteral("b"), QStringLiteral("1"));
    QSignalSpy spyA(set.getAttribute(QStringLiteral("a")), qOverload<const QString&>(&VNValue::onChange));
    QSignalSpy spyB(set.getAttribute(QStringLiteral("b")), qOverload<const QString&>(&VNValue::onChange));

    set.beginUpdate();
    set.beginUpdate();
    for (int i = 2; i < 6; ++i)
        set.insert(QStringLiteral("a"), QString::number(i));
    set.insert(QStringLiteral("c"), QStringLiteral("new"));
    VNValue* c = set.getAttribute(QStringLiteral("c"));
    QSignalSpy spyC(c, qOverload<const QString&>(&VNValue::onChange));
    QVERIFY(c->signalsBlocked());
    set.endUpdate();
    QVERIFY(set.getAttribute(QStringLiteral("a"))->signalsBlocked());
    QCOMPARE(spyA.count(), 0);
    set.endUpdate();
    QCOMPARE(spyA.count(), 1);
    QCOMPARE(spyA.first().first().toString(), QStringLiteral("5"));
    QCOMPARE(spyB.count(), 1);
    QCOMPARE(spyC.count(), 1);
    QVERIFY(!c->signalsBlocked() && c->isWriteEnabled());
    set.endUpdate(); // nothing open: nothing happens
    QCOMPARE(spyA.count(), 1);
    QCOMPARE(set.getUpdateDepth(), 0);

    set.beginUpdate();
    set.beginUpdate();
    set.refresh(); // nothing while a batch is open
    set.endAllUpdates();
    QCOMPARE(spyA.count(), 2);
    QCOMPARE(set.getUpdateDepth(), 0);
}

void tst_AttributeSets::settingsMirror()
{
    {
        VNAttributes set(nullptr, QStringLiteral("mirrored"), true);
        QVERIFY(set.getSettings());
        set.insert(QStringLiteral("a"), QStringLiteral("one"));
        set.add(QStringLiteral("n(Float)=1"), nullptr, true);
        set.insertValue(QStringLiteral("n"), 2.5);
        set.setObjectName(QStringLiteral("renamed"));
        set.update(QStringLiteral("b"), QStringLiteral("two"));
        QVERIFY(set.getSettings()->fileName().startsWith(m_dir.path()));
    }
    QSettings store(QStringLiteral("VN"), QStringLiteral("Calvane"));
    QVERIFY(store.fileName().startsWith(m_dir.path()));
    QCOMPARE(store.value(QStringLiteral("mirrored/a")).toString(), QStringLiteral("one"));
    QCOMPARE(store.value(QStringLiteral("mirrored/n")).toDouble(), 2.5);
    QCOMPARE(store.value(QStringLiteral("renamed/b")).toString(), QStringLiteral("two"));
}

void tst_AttributeSets::attributeSignal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "set:member" or empty for none

    QTest::newRow("set and member") << "tstA.x" << "tstA:x";
    QTest::newRow("dotted set name") << "MB1.T1.gain" << "MB1.T1:gain";
    QTest::newRow("dotted member name") << "tstA.comms.mode" << "tstA:comms.mode";
    QTest::newRow("nickname") << "Probe.gain" << "MB1.T1:gain";
    QTest::newRow("registered set lacks member") << "tstA.gain" << "";
    QTest::newRow("no point") << "tstA" << "";
    QTest::newRow("unknown set") << "nobody.x" << "";
    QTest::newRow("leading point") << ".x" << "";
}

void tst_AttributeSets::attributeSignal()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    VNAttributes a(nullptr, QStringLiteral("tstA"), false);
    a.insert(QStringLiteral("x"), QStringLiteral("1"));
    a.insert(QStringLiteral("comms.mode"), QStringLiteral("serial"));
    VNAttributes device(nullptr, QStringLiteral("MB1.T1"), false);
    device.insert(QStringLiteral("gain"), QStringLiteral("2"));
    device.setNickname(QStringLiteral("Probe"));
    // Another set carries the nickname "tstA" but the registered set wins.
    VNAttributes other(nullptr, QStringLiteral("other"), false);
    other.insert(QStringLiteral("gain"), QStringLiteral("3"));
    other.setNickname(QStringLiteral("tstA"));

    VNValue* found = VNAttributes::getAttributeSignal(path);
    if (expected.isEmpty()) {
        QVERIFY(!found);
        return;
    }
    const QStringList parts = expected.split(QLatin1Char(':'));
    QVERIFY(found);
    QCOMPARE(found, VNAttributes::getSet(parts.at(0))->getAttribute(parts.at(1)));
    QVERIFY(VNAttributes::getAttributeSignalList().contains(parts.at(0) + QLatin1Char('.') + parts.at(1)));
}

void tst_AttributeSets::registryFollowsNames()
{
    auto first = std::make_unique<VNAttributes>(nullptr, QStringLiteral("dup"), false);
    first->insert(QStringLiteral("x"), QStringLiteral("first"));
    {
        // A copy takes over the name and re-creates the members.
        VNAttributes copy(*first);
        QCOMPARE(VNAttributes::getSet(QStringLiteral("dup")), &copy);
        QCOMPARE(copy.value(QStringLiteral("x")), QStringLiteral("first"));
        QVERIFY(copy.getAttribute(QStringLiteral("x")) != first->getAttribute(QStringLiteral("x")));
    }
    // Destroying the copy removes its own entry only.
    QVERIFY(!VNAttributes::getSet(QStringLiteral("dup")));
    first->setObjectName(QStringLiteral("dup2"));
    QCOMPARE(VNAttributes::getSet(QStringLiteral("dup2")), first.get());
    first.reset();
    QVERIFY(!VNAttributes::getSet(QStringLiteral("dup2")));
    QVERIFY(!VNAttributes::getAttributeSignal(QStringLiteral("dup2.x")));
}

void tst_AttributeSets::equationsReadAttributes()
{
    VNAttributes set(nullptr, QStringLiteral("tstEqSet"), false);
    set.add(QStringLiteral("gain(Float)=2"), nullptr, true);
    std::unique_ptr<VNBasicTerm> t(new VNAdvancedTerm(nullptr));
    const QString text = QStringLiteral("tstEqSet.gain * 3");
    QCOMPARE(t->Decode(text, 0, nullptr, nullptr), int(text.size()));
    QCOMPARE(t->getSource(), static_cast<QObject*>(set.getAttribute(QStringLiteral("gain"))));
    QCOMPARE(t->value(0, 0), 6.0);
}

void tst_AttributeSets::factoryLoads()
{
    const QString path = m_dir.filePath(QStringLiteral("script.cfg"));
    writeFile(path, "<version = 3.1>\ntstFacSig(Float):=1\n");

    VNScript receiver;
    QStringList options;
    const QList<QPointer<QObject>> created =
        VNSignalFactory::loadFile(path, QStringLiteral("pre"), nullptr, &options, &receiver);
    QCOMPARE(receiver.getVersion(), QStringLiteral("3.1"));
    QVERIFY(receiver.getErrorReport().isEmpty());
    QCOMPARE(created.size(), 1);
    QVERIFY(qobject_cast<VNAbstractSignal*>(created.first().data()));
    qDeleteAll(created);
    // The temporary loader is gone.
    QCOMPARE(VNSignalFactory::getInstance()->findChildren<VNScript*>().size(), 0);

    // From a worker thread the same load works; the loader is made without a parent.
    QString version;
    QList<QPointer<QObject>> fromWorker;
    QThread* worker = QThread::create([&] {
        VNScript s;
        fromWorker = VNSignalFactory::loadFile(path, QString(), nullptr, nullptr, &s);
        version = s.getVersion();
    });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QCOMPARE(version, QStringLiteral("3.1"));
    qDeleteAll(fromWorker);

    // Asynchronously: the script is a child of the factory in the main thread.
    QPointer<VNScript> script = VNSignalFactory::asyncLoadFile(path, QString(), nullptr, &options);
    QVERIFY(script);
    QCOMPARE(script->parent(), VNSignalFactory::getInstance());
    QCOMPARE(script->thread(), QCoreApplication::instance()->thread());
    // Its signal exists once the load has begun; idle after that, the load
    // has ended and what it read may be looked at.
    QTRY_VERIFY(VNAbstractSignal::findSignal(QStringLiteral("tstFacSig")) && !script->isBusy());
    QCOMPARE(script->getVersion(), QStringLiteral("3.1"));
    // Whatever the load created lives in the main thread, so its timers fire.
    for (const QPointer<QObject>& object : script->getCreated())
        if (object)
            QCOMPARE(object->thread(), QCoreApplication::instance()->thread());
    qDeleteAll(script->getCreated());
    delete script.data();
}

VN_TEST(tst_AttributeSets)
#include "tst_AttributeSets.moc"
