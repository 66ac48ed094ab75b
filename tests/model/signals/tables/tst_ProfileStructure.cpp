// Table structures: the description language, table text and files with
// their events, the registry, logging, and single-cell editing.
#include "testmain.h"

#include "../FileSizeLimit.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNFormat.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNScript.h"
#include "VNSignalFactory.h"

#include <QFile>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

using namespace VNModel;

namespace {

const double Inf = std::numeric_limits<double>::infinity();

using Samples = QList<QPointF>; // (reference, value)

// A structure from a structure line and its column lines, as the script
// loader builds it; the results of the column lines go to columnResults.
std::unique_ptr<VNProfileStructure> makeStructure(const QString& line, const QStringList& columns,
                                                  int* result = nullptr, QList<int>* columnResults = nullptr)
{
    // Receives the parse result of the structure line: the number of characters read, or a
    // negative value on an error. addColumn reports in the same way.
    int r = 0;
    auto structure = std::make_unique<VNProfileStructure>(nullptr, line, &r);
    if (result)
        *result = r;
    for (const QString& column : columns) {
        const int c = structure->addColumn(column, 0);
        if (columnResults)
            *columnResults << c;
    }
    return structure;
}

// The structure described by text, read line by line as the script loader does.
std::unique_ptr<VNProfileStructure> reread(const QString& text)
{
    // Descriptions end with a line break; skipping empty parts keeps that from becoming an empty
    // column line.
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString first = lines.takeFirst();
    return makeStructure(first, lines);
}

Samples samples(VNVector& v)
{
    unsigned n = 0;
    const QVector<VNPoint> buffer = v.getBuffer(&n, -Inf, Inf);
    Samples out;
    for (unsigned i = 0; i < n; ++i)
        out << QPointF(buffer[i].x, buffer[i].y);
    return out;
}

// Appends to what the vector already holds, which rowOffsets() relies on. It swaps x and y back
// into the order insertSample expects.
void fill(VNVector& v, const Samples& points)
{
    for (const QPointF& p : points)
        v.insertSample(p.y(), p.x());
}

QString readText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields a marker text, so a comparison cannot mistake a missing
    // file for an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

void writeText(const QString& path, const QString& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Comma between cells, line break after a row. The doubled backslashes put a backslash and an n
// into the description as two characters; turning them into a line break is the structure's job.
const QString TableLine = QStringLiteral("T(structure)=^#,#^\\n^\\n");

} // namespace

// Each slot builds its own structures and profiles. The registry of structures is global, so
// structures are held in local owners whose destruction takes their names out again before the
// next slot runs. Files go to a temporary directory per test; only m_signal is shared by all
// slots.
class tst_ProfileStructure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Description language
    void descriptionRoundTrip_data();
    void descriptionRoundTrip();
    void descriptionHtml();
    void definitionErrors_data();
    void definitionErrors();
    void placeholdersAndIndexes();
    void copy();

    // Table text and files
    void tableText_data();
    void tableText();
    void rowOffsets();
    void skippedRows();
    void unitNameRow();
    void eventFile();
    void failedWriteKeepsOldTable();
    void gridToText();
    void profileThroughItsStructure();

    // Registry and logging
    void registry();
    void destroyedProfileLeavesEveryStructure();
    void logging();
    void logReadsBackThroughTheLoader();
    void refusedLogNames_data();
    void refusedLogNames();
    void foreignFilesAreNotReplaced();
    void recordFunction();
    void createSignalsTwice();

    // Cells
    void changeItem_data();
    void changeItem();
    void cellValues();

private:
    std::unique_ptr<VNAbstractSignal> m_signal; // "ps.A", read by equation columns
};

void tst_ProfileStructure::initTestCase()
{
    QVERIFY(VNSignalFactory::getInstance());
    // Has to exist before descriptionRoundTrip() decodes "ps.A + 2": an equation with an unknown
    // name makes addColumn return a negative result, as definitionErrors_data() shows.
    m_signal = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("ps.A"), QStringLiteral("Float"),
                                                  QStringLiteral(""));
}

// ---- Description language ------------------------------------------------------------------------

void tst_ProfileStructure::descriptionRoundTrip_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("expected");

    QTest::newRow("X and Y with units")
        << "R(structure)=^#,#^\\n^" << QStringList{"+T<0>(Kelvin)=x", "+V<1>(Volts)=y"}
        << "R(structure)=^#,#^\\n^\n+T<0>(Kelvin)=x\n+V<1>(Volts)=y\n";
    // An interval given with a unit is stored and printed in milliseconds, so "2 s" becomes 2000.
    // The operators "+=" and "*=" and the reading patterns must come through unchanged.
    QTest::newRow("interval with a unit, reading patterns, all fields, column types")
        << "W(structure|2 s)=H^R:# (?:\\s+)#;^\\n(\\r?\\n?)^END"
        << QStringList{"+t<0>=x", "+a<1>+=y", "+b<2>*=y"}
        << "W(structure|2000)=H^R:# (?:\\s+)#;^\\n(\\r?\\n?)^END\n+t<0>=x\n+a<1>+=y\n+b<2>*=y\n";
    QTest::newRow("limits and row offsets")
        << "L(structure)=^#\\t#^\\n^\\n" << QStringList{"+T<0>(Kelvin{0,300})=x", "+P<1>(Kelvin+-1)=y", "+Q<2>({,5})+=y"}
        << "L(structure)=^#\\t#^\\n^\\n\n+T<0>(Kelvin{0,300})=x\n+P<1>(Kelvin+-1)=y\n+Q<2>({,5})+=y\n";
    // "abc" is no interval and vanishes from the output without being an error. The equation is
    // printed from its decoded form, hence without the blanks.
    QTest::newRow("equation column") << "E(structure|abc)=^#,#^\\n^\\n" << QStringList{"+x<0>=x", "+e<1>=ps.A + 2"}
                                     << "E(structure)=^#,#^\\n^\\n\n+x<0>=x\n+e<1>=ps.A+2\n";
    // Both "log 500" and "log|500" are accepted, and the second is what gets printed. The source
    // signal's path is not kept in the description.
    QTest::newRow("log: columns become logging signals")
        << "G(log 500)=^#,#^\\n^\\n" << QStringList{"+time<0>(Date_ms)=x", "+P<1>(Kelvin)=DB1.T1.temp"}
        << "G(log|500)=^#,#^\\n^\\n\n+time<0>(Date_ms)=x\n+P<1>(Kelvin)=P\n";
}

void tst_ProfileStructure::descriptionRoundTrip()
{
    QFETCH(QString, line);
    QFETCH(QStringList, columns);
    QFETCH(QString, expected);

    int result = 0;
    QList<int> columnResults;
    auto structure = makeStructure(line, columns, &result, &columnResults);
    // A result equal to the length means that the whole line was understood, with nothing left
    // over at its end.
    QCOMPARE(result, int(line.size()));
    for (int i = 0; i < columns.size(); ++i)
        QCOMPARE(columnResults.at(i), int(columns.at(i).size()));
    QCOMPARE(structure->getDescription(false), expected);

    // The normalised form has to be a fixed point: reading it and printing it again changes
    // nothing. The getters below then check that the two structures also agree in what the text
    // means.
    auto again = reread(expected);
    QCOMPARE(again->getDescription(false), expected);
    QCOMPARE(again->getColumnCount(), structure->getColumnCount());
    QCOMPARE(again->getXColumn(), structure->getXColumn());
    // A logging signal prints as "y" while it keeps no history (its name
    // once it does), so only a log may gain a Y column on the way.
    const bool log = line.contains(QLatin1String("(log"));
    if (!log)
        QCOMPARE(again->getYColumn(), structure->getYColumn());
    QCOMPARE(again->getSeparatorPattern(), structure->getSeparatorPattern());
    QCOMPARE(again->getEndOfLinePattern(), structure->getEndOfLinePattern());
    QCOMPARE(again->getEndOfFile(), structure->getEndOfFile());

    // A log is not registered and makes one logging signal per value column.
    QCOMPARE(VNProfileStructure::getStructure(structure->objectName()) == nullptr, log);
    QCOMPARE(structure->itemList().size(), log ? 1 : 0);
}

void tst_ProfileStructure::descriptionHtml()
{
    auto structure = makeStructure(TableLine, {"+T<0>(Kelvin{0,300})=x", "+V<1>=y"});
    // Names and indexes are escaped for HTML, while the format and the limits are each wrapped in
    // a tag of their own class. A column without either, like V, gets no tags at all.
    const QString html = structure->getDescription(true);
    QVERIFY2(html.contains(QLatin1String("+T&lt;0&gt;(<STRONG CLASS=\"Format\">Kelvin</STRONG>"
                                         "<STRONG CLASS=\"Limits\">{0,300}</STRONG>)=x\n")),
             qPrintable(html));
    QVERIFY(html.contains(QLatin1String("+V&lt;1&gt;=y\n")));
}

void tst_ProfileStructure::definitionErrors_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("result");

    // Errors are negative positions in the line. Here parsing stops behind the four letters of
    // NAME, which gives -4.
    QTest::newRow("four delimiters: minus the name's length") << "NAME(structure)=^#,#^\\n" << "" << -4;
    QTest::newRow("no structure line at 0: negative, never 0") << "no structure here" << "" << -1;
    QTest::newRow("nameless structure, bad fields") << "(structure)=^" << "" << -1;
    // Counting from 0 the "@" stands at 5, and the missing name would begin at 6, hence -6. In the
    // next row the name is present, and all 12 characters are read.
    QTest::newRow("@ without a structure name") << TableLine << "+V<1>@=y" << -6;
    QTest::newRow("@ with a structure name is skipped") << TableLine << "+V<1>@Log2=y" << 12;
    QTest::newRow("text after a definition without operator") << TableLine << "+x<0>junk" << -5;
    // The "=" stands at 5 and the unknown name at 4 within "1 + nosuch", so the two positions add
    // up to -(5 + 4) = -9.
    QTest::newRow("equation fault: operator position + equation's") << TableLine << "+E<1>=1 + nosuch" << -9;
    QTest::newRow("no name") << TableLine << "<1>=y" << -1;
    // The index is limited, since the columns below a given index are created as well. The error
    // points at its first digit, position 3.
    QTest::newRow("absurd index") << TableLine << "+V<99999999>=y" << -3;
}

void tst_ProfileStructure::definitionErrors()
{
    QFETCH(QString, line);
    QFETCH(QString, column);
    QFETCH(int, result);

    int lineResult = 0;
    auto structure = makeStructure(line, {}, &lineResult);
    // Rows without a column test the structure line itself; the others need a valid line first, so
    // that the fault can only come from the column.
    if (column.isEmpty()) {
        QCOMPARE(lineResult, result);
        return;
    }
    QVERIFY(lineResult > 0);
    QCOMPARE(structure->addColumn(column, 0), result);
}

void tst_ProfileStructure::placeholdersAndIndexes()
{
    auto structure = makeStructure(TableLine, {"+T<0>=x", "+V<1>=y"});
    // A definition "=n" is read to its end, 7 characters, but makes no column, so the count stays
    // at 2.
    QCOMPARE(structure->addColumn(QStringLiteral("+n<2>=n"), 0), 7);
    QCOMPARE(structure->getColumnCount(), 2);
    QCOMPARE(structure->getColumnNames().size(), 2);
    QVERIFY(!structure->getColumn(2));

    // An empty definition at index 5 creates no column Z, but it fills the gap below it: columns
    // 2, 3 and 4 appear with empty names.
    structure->addColumn(QStringLiteral("+Z<5>="), 0);
    QCOMPARE(structure->getColumnCount(), 5);
    QCOMPARE(structure->getColumnNames(), (QStringList{"T", "V", "", "", ""}));
    QVERIFY(structure->getColumn(4));
    QVERIFY(!structure->getColumn(5));

    // Without an index the name runs to "=" and no head is read.
    structure->addColumn(QStringLiteral("+P(Kelvin)=y"), 0);
    // Without an index the column takes the next free one, here 5, and the text in brackets stays
    // part of the name instead of choosing a format.
    QCOMPARE(structure->getColumnNames().value(5), QStringLiteral("P(Kelvin)"));
    QVERIFY(!structure->getColumn(5)->m_format);
    QCOMPARE(structure->getYColumn(), 5);
    QCOMPARE(structure->getColumnCount(), 6);

    // A bare "x" defines an X column named "x".
    structure->addColumn(QStringLiteral("x"), 0);
    QCOMPARE(structure->getXColumn(), 6);
    QCOMPARE(structure->getColumnNames().value(6), QStringLiteral("x"));
}

void tst_ProfileStructure::copy()
{
    auto structure = makeStructure(QStringLiteral("C(log|250)@/tmp{*.htt;*.HTT}=^#,#^\\n^\\n"),
                                   {"+T<0>(Kelvin{1,300})=x", "+V<1>+=y"});
    VNProfile reference;
    // Gives the original a reference profile, so that the copy can be shown not to take it over.
    structure->loadProfile(&reference, QString());

    VNProfileStructure copy(nullptr, structure.get());
    // The copy takes the layout, interval, directory and filters, but not the log state or the
    // profiles: these belong to the running original.
    QVERIFY(!copy.isLog());
    QVERIFY(!copy.getReferenceProfile());
    QCOMPARE(copy.getInterval(), 250);
    QCOMPARE(copy.getNameFilters(), (QStringList{"*.htt", "*.HTT"}));
    QVERIFY(copy.getDirectory());
    QCOMPARE(copy.getColumnCount(), 2);
    // A column with a format gets its own derived format; one without stays without.
    VNColumnFormat* t = copy.getColumn(0);
    QVERIFY(t->m_format);
    // The format has the copy as its parent, so it lives as long as the copy and does not depend
    // on the original.
    QCOMPARE(t->m_format->parent(), &copy);
    QCOMPARE(t->m_range.min, 1.0);
    QCOMPARE(t->m_axis, X_AXIS);
    VNColumnFormat* v = copy.getColumn(1);
    QVERIFY(!v->m_format);
    // Type 1 is the "+=" of the original column definition.
    QCOMPARE(v->m_type, 1);
    QVERIFY(!v->m_profile);
    QVERIFY(!v->m_equation);
}

// ---- Table text and files --------------------------------------------------------------------------

void tst_ProfileStructure::tableText_data()
{
    QTest::addColumn<QString>("xOperator");
    QTest::addColumn<QString>("yOperator");
    QTest::addColumn<QString>("text");

    // Points (1, 10), (2, 30), (4, 70); the first row is taken against (0, 0).
    QTest::newRow("values") << "=" << "=" << "1,10\n2,30\n4,70\n";
    // "+=" shows the step from the row before: 10 - 0, 30 - 10 and 70 - 30.
    QTest::newRow("differences") << "=" << "+=" << "1,10\n2,20\n4,40\n";
    // "*=" divides that step by the step of the reference; the last row gives (70 - 30) / (4 - 2)
    // = 20.
    QTest::newRow("rates") << "=" << "*=" << "1,10\n2,20\n4,20\n";
    // An operator on the X column turns the references 1, 2, 4 into the steps 1, 1, 2.
    QTest::newRow("reference steps") << "+=" << "=" << "1,10\n1,30\n2,70\n";
    QTest::newRow("both differences") << "+=" << "+=" << "1,10\n1,20\n2,40\n";
}

void tst_ProfileStructure::tableText()
{
    QFETCH(QString, xOperator);
    QFETCH(QString, yOperator);
    QFETCH(QString, text);

    const Samples points{{1, 10}, {2, 30}, {4, 70}};
    auto structure = makeStructure(TableLine, {"+X<0>" + xOperator + "x", "+Y<1>" + yOperator + "y"});
    VNProfile profile;
    fill(profile, points);
    QCOMPARE(structure->toString(&profile), text);

    // Through a file and back into a fresh profile.
    QTemporaryDir dir;
    structure->setDirectory(QDir(dir.path()), QStringLiteral("*.tbl"));
    // The name is taken relative to the directory set above, and getFiles() finds the file through
    // the filter.
    QVERIFY(structure->toFile(QStringLiteral("a.tbl")));
    QCOMPARE(readText(dir.filePath("a.tbl")), text);
    QCOMPARE(structure->getFiles(), QStringList{"a.tbl"});
    QCOMPARE(structure->getFileName(true), QStringLiteral("a.tbl"));

    VNProfile back;
    back.insertSample(99, 99); // replaced by the table
    // Makes the fresh profile the structure's reference, so that reading fills it and not the
    // profile the table was written from.
    structure->loadProfile(&back, QString());
    QVERIFY(structure->fromFile(QStringLiteral("a.tbl")));
    // Reading undoes the operators by adding up steps and rates, so each of the data rows must
    // return the same original points.
    QCOMPARE(samples(back), points);

    // A profile bound to the structure loads the same text itself.
    VNProfile bound;
    bound.setStructure(structure.get(), QString());
    QVERIFY(bound.load(text));
    QCOMPARE(samples(bound), points);
}

void tst_ProfileStructure::rowOffsets()
{
    // Column 1 shows the point before the anchor: a record is two points.
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+A<1>=y", "+B<2>=y"});
    // An offset of -1 makes the column read one point before the anchor of the row. The row depth
    // becomes 2, and each row uses up two points instead of one.
    structure->getColumn(1)->m_offset = -1;
    VNProfile profile;
    QCOMPARE(structure->getRowDepth(&profile), 2);

    fill(profile, {{1, 10}, {2, 20}});
    // Two points make one row: the anchor (2, 20) gives the X and B cells, and the point before it
    // gives 10 for A.
    QCOMPARE(structure->toString(&profile), QStringLiteral("2,10,20\n"));
    // Added to the two points already there, so the table now has two rows.
    fill(profile, {{3, 30}, {4, 40}});
    QCOMPARE(structure->toString(&profile), QStringLiteral("2,10,20\n4,30,40\n"));

    // Fewer points than the row depth: the offset cell never reads before
    // the first point.
    VNProfile single;
    fill(single, {{5, 50}});
    QCOMPARE(structure->toString(&single), QStringLiteral("5,0,50\n"));

    VNProfile back;
    structure->loadProfile(&back, QString());
    QVERIFY(structure->fromString(QStringLiteral("2,10,20\n4,30,40\n")));
    // Each row gives two points again. The table holds no reference for the earlier point, so its
    // x comes back as 0: the text does not keep everything.
    QCOMPARE(samples(back), (Samples{{0, 10}, {2, 20}, {0, 30}, {4, 40}}));
}

void tst_ProfileStructure::skippedRows()
{
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    VNProfile profile;
    structure->loadProfile(&profile, QString());
    // Starts at a value that no count can have, so the test sees that getPoints really sets it.
    int count = -1;
    const QVector<VNPoint> points = structure->getPoints(
        QStringLiteral("1,10\n2\n3,\n4,abc\n 5 , 50 \n"), &count, &profile, true);
    // Rows with a missing, empty or non-numeric cell are left out as a whole, and reading goes on
    // with the next row. Blanks around a number do no harm, so the first and the last of the five
    // rows remain.
    QCOMPARE(count, 2);
    QCOMPARE(points.size(), 2);
    QCOMPARE(samples(profile), (Samples{{1, 10}, {5, 50}}));

    int none = -1;
    QVERIFY(structure->getPoints(QString(), &none, &profile, true).isEmpty());
    // The count is written for empty text too.
    QCOMPARE(none, 0);
}

void tst_ProfileStructure::unitNameRow()
{
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    VNProfile profile;
    structure->loadProfile(&profile, QString());
    // A first row made up of known format names sets the units of the columns for this text.
    // Values are stored in the base unit, so 500 milliVolts become 0.5.
    QVERIFY(structure->fromString(QStringLiteral("Kelvin,milliVolts\n1,500\n2,700\n")));
    QCOMPARE(samples(profile), (Samples{{1, 0.5}, {2, 0.7}}));

    // Names that are not all known formats are a skipped row without effect.
    QVERIFY(structure->fromString(QStringLiteral("Kelvin,NoSuchUnit\n1,500\n")));
    // 500 stays 500: the units of the text read before do not carry over to this one, and the old
    // points are replaced.
    QCOMPARE(samples(profile), (Samples{{1, 500}}));
}

void tst_ProfileStructure::eventFile()
{
    QTemporaryDir dir;
    const QString table = dir.filePath("t.txt");
    writeText(table, QStringLiteral("1,10\n2,20\n"));
    // The event file is named after the table's full name plus ".ev" and is read along with it.
    // Only the first and the last line are usable; the lines between each fail for a different
    // reason and must be skipped without ending the read.
    writeText(table + ".ev", QStringLiteral("<T{2024-01-02 03:04:05.678}=warm>\n"
                                            "garbage line\n"
                                            "<V{2024-01-02 03:04:06.000}=no profile>\n"
                                            "<Q{2024-01-02 03:04:06.000}=no column>\n"
                                            "<T{not a date}=dropped>\n"
                                            "<T{2024-01-02 03:04:07.000}=cold>"));
    auto structure = makeStructure(TableLine, {"+T<0>=x", "+V<1>=y"});
    VNProfile time;
    // Events are handed to the profile of the column they name. V has no profile and Q is no
    // column, so their events have nowhere to go.
    structure->loadProfile(&time, QStringLiteral("T"));
    QVERIFY(structure->fromFile(table));
    QMap<double, QString> expected;
    // 1704164645000 ms is 2024-01-02 03:04:05 UTC. The .678 of the file is dropped, as events are
    // kept to the whole second.
    expected.insert(1704164645000.0, QStringLiteral("warm"));
    // The last line of the event file has no line break and still counts.
    expected.insert(1704164647000.0, QStringLiteral("cold"));
    QCOMPARE(time.getEventMap(), expected);
    QCOMPARE(structure->getEventFileName(), table + ".ev");

    // A missing table: false, nothing changed.
    const Samples before = samples(time);
    // A failed read must not clear the profile first: points and events both stay as they were.
    QVERIFY(!structure->fromFile(dir.filePath("missing.txt")));
    QCOMPARE(samples(time), before);
    QCOMPARE(time.getEventMap().size(), 2);
}

void tst_ProfileStructure::failedWriteKeepsOldTable()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("keep.tbl");
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    QVERIFY(!structure->toFile(name)); // no column has a profile
    // The refusal comes before any file is created, so no empty table is left behind.
    QVERIFY(!QFile::exists(name));

    VNProfile profile;
    fill(profile, {{1, 10}});
    structure->loadProfile(&profile, QString());
    QVERIFY(structure->toFile(name));
    writeText(name + ".ev", QStringLiteral("<X{1}=old>\n"));
    const QString old = readText(name);
    QCOMPARE(old, QStringLiteral("1,10\n"));

    // The next table is far longer than the files this process may write.
    for (int i = 2; i < 2000; ++i)
        profile.insertSample(i * 10.0, i);
    // The limit of 256 bytes is reached within a few dozen rows, so the write fails partway and
    // not at opening.
    const bool written = filelimit::withFileSizeLimit(256, [&] { return structure->toFile(name); });

    QVERIFY(!written);
    QCOMPARE(readText(name), old);
    // The events belong to the table that was kept, so they have to survive together with it.
    QCOMPARE(readText(name + ".ev"), QStringLiteral("<X{1}=old>\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary file left
}

void tst_ProfileStructure::gridToText()
{
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    QTableWidget empty;
    QCOMPARE(structure->toString(&empty, true), QString());

    QTableWidget grid(2, 2);
    // The grid takes ownership of its items and deletes them.
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("1")));
    grid.setItem(0, 1, new QTableWidgetItem(QStringLiteral("2")));
    grid.setItem(1, 0, new QTableWidgetItem(QStringLiteral("3")));
    grid.setItem(1, 1, new QTableWidgetItem(QStringLiteral("4")));
    VNProfile profile;
    structure->loadProfile(&profile, QString());
    // The empty line at the end is the end-of-file delimiter of the layout. The same call also
    // stores the rows as points in the reference profile, as the next line checks.
    QCOMPARE(structure->toString(&grid, true), QStringLiteral("1,2\n3,4\n\n"));
    QCOMPARE(samples(profile), (Samples{{1, 2}, {3, 4}}));

    // A cell without an item is empty, and such a row is not read.
    delete grid.takeItem(1, 1);
    QCOMPARE(structure->toString(&grid, true), QStringLiteral("1,2\n3,\n\n"));
    // The row with the empty cell is still written to the text but gives no point, and the points
    // of the earlier call are gone.
    QCOMPARE(samples(profile), (Samples{{1, 2}}));
}

void tst_ProfileStructure::profileThroughItsStructure()
{
    QTemporaryDir dir;
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    structure->setDirectory(QDir(dir.path()), QString());
    VNProfile profile;
    profile.setObjectName(QStringLiteral("p"));
    profile.setStructure(structure.get(), QStringLiteral("Y"));
    // Binding from the profile's side also enters it in the structure's column, so no separate
    // loadProfile() is needed.
    QCOMPARE(structure->getProfile(QStringLiteral("Y")), &profile);
    fill(profile, {{1, 0.5}, {2, 0.75}});

    // Text files in the structure's layout, under its directory.
    QVERIFY(profile.saveFile(QStringLiteral("p.txt")));
    QCOMPARE(readText(dir.filePath("p.txt")), QStringLiteral("1,0.5\n2,0.75\n"));
    // The short name is relative to the directory of the structure, not to the current directory
    // as it is for a profile without one.
    QCOMPARE(profile.getFileName(true), QStringLiteral("p.txt"));

    // Logging appends one row per sample.
    profile.setLogging(true, QStringLiteral("p.txt"));
    // Value first, then reference, so the appended row reads "3,0.25". The rows saved before stay
    // in the file.
    profile.insertSample(0.25, 3);
    QCOMPARE(readText(dir.filePath("p.txt")), QStringLiteral("1,0.5\n2,0.75\n3,0.25\n"));
    profile.setLogging(false, QString());

    // While the structure logs, the profile's events reach its event file once.
    QVERIFY(structure->startLogging(QStringLiteral("s.log"), 3600000, 10));
    // The structure's interval is one hour, so the timer stays out of this test. The reference of
    // 2000 ms is written as a date and time, under the column name and not the object name "p".
    profile.addEvent(2000, QStringLiteral("warm"));
    // The comparison covers the whole file, so an event that was written twice would fail it.
    QCOMPARE(readText(dir.filePath("s.log.ev")), QStringLiteral("<Y{1970-01-01 00:00:02.000}=warm>\n"));
    structure->stopLogging();

    // Read back: the bound profile takes the points of its own column.
    VNProfile loaded;
    // A second profile on the same column takes the place of the first as the target of what is
    // read.
    loaded.setStructure(structure.get(), QStringLiteral("Y"));
    QVERIFY(loaded.loadFile(QStringLiteral("p.txt")));
    QCOMPARE(samples(loaded), (Samples{{1, 0.5}, {2, 0.75}, {3, 0.25}}));
}

// ---- Registry and logging ----------------------------------------------------------------------------

void tst_ProfileStructure::registry()
{
    const QString fields = QStringLiteral("^#,#^\\n^\\n");
    // Two structures may share a name; the lookup then returns the one registered first, and the
    // list shows the name twice.
    auto first = std::make_unique<VNProfileStructure>(nullptr, QStringLiteral("Dup"), fields, 0,
                                                      QStringLiteral("+x<0>=x\n+y<1>=y"), QStringLiteral(","),
                                                      QStringLiteral("\n"));
    auto second = std::make_unique<VNProfileStructure>(nullptr, QStringLiteral("Dup"), fields, 0,
                                                       QStringLiteral("+x<0>=x"), QStringLiteral(","),
                                                       QStringLiteral("\n"));
    QCOMPARE(first->getColumnCount(), 2);
    QCOMPARE(VNProfileStructure::getStructure(QStringLiteral("Dup")), first.get());
    QCOMPARE(VNProfileStructure::listStructures().count(QStringLiteral("Dup")), 2);
    // Removes this one object and not the name, so the second structure becomes the one that is
    // found.
    VNProfileStructure::unregisterStructure(first.get());
    QCOMPARE(VNProfileStructure::getStructure(QStringLiteral("Dup")), second.get());
    // Destruction takes the structure out of the registry by itself, so a lookup cannot return a
    // dangling pointer.
    second.reset();
    QVERIFY(!VNProfileStructure::getStructure(QStringLiteral("Dup")));

    auto both = makeStructure(QStringLiteral("Htt(structure)@/tmp{*.htt;*.HTT}=^#,#^\\n^\\n"), {});
    auto upper = makeStructure(QStringLiteral("HttUpper(structure)@/tmp{*.HTT}=^#,#^\\n^\\n"), {});
    // Filters are compared with regard to case: only the first structure lists the lower-case one,
    // which is why nothing is found for it once that structure is gone.
    QCOMPARE(VNProfileStructure::getStructureByExtension(QStringLiteral("*.htt")), both.get());
    both.reset();
    QVERIFY(!VNProfileStructure::getStructureByExtension(QStringLiteral("*.htt")));
    QCOMPARE(VNProfileStructure::getStructureByExtension(QStringLiteral("*.HTT")), upper.get());
}

void tst_ProfileStructure::destroyedProfileLeavesEveryStructure()
{
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    VNProfileStructure copy(nullptr, structure.get()); // not registered
    auto* profile = new VNProfile;
    structure->loadProfile(profile, QStringLiteral("Y"));
    copy.loadProfile(profile, QString());
    // The profile now has two roles in the copy, as reference and as column Y; both have to be
    // cleared when it dies.
    copy.loadProfile(profile, QStringLiteral("Y"));
    QCOMPARE(structure->getProfile(QStringLiteral("Y")), profile);
    QCOMPARE(copy.getProfileName(profile), QStringLiteral("Y"));
    delete profile;
    QVERIFY(!structure->getProfile(QStringLiteral("Y")));
    // The copy is not in the registry, so clearing the pointers cannot depend on a walk through
    // the registered structures.
    QVERIFY(!copy.getProfile(QStringLiteral("Y")));
    QVERIFY(!copy.getReferenceProfile());
}

void tst_ProfileStructure::logging()
{
    QTemporaryDir dir;
    auto structure = makeStructure(QStringLiteral("Lg(structure)=^#,#^\\n^\\n"), {"+time<0>=x", "+T<1>+=y", "+U<2>=y"});
    structure->setDirectory(QDir(dir.path()), QStringLiteral("*.log"));
    // A step from 1 to 3 at 1000 ms: "+=" shows 2 in the first row (taken
    // against time 0), then 0; "=" shows 3.
    VNProfile step;
    step.setObjectName(QStringLiteral("T"));
    fill(step, {{0, 1}, {1000, 3}});
    structure->loadProfile(&step, QStringLiteral("T"));
    // One profile feeds two columns, so the same values can be compared under "+=" and "=".
    structure->loadProfile(&step, QStringLiteral("U"));

    QVERIFY(structure->startLogging(QStringLiteral("run.log"), 40, 10));
    QVERIFY(structure->isLogging());
    QVERIFY(structure->isLog());
    QCOMPARE(structure->getTimer()->interval(), 40);
    const QString log = dir.filePath("run.log");
    QCOMPARE(structure->getFileName(false), log);
    // A log begins with the structure's own description, with the state changed to log and the
    // interval filled in.
    QVERIFY(readText(log).startsWith(QLatin1String("Lg(log|40)=^#,#^\\n^\\n\n+time<0>=x\n+T<1>+=y\n")));

    // The description takes four lines, the structure line and three columns, so six lines mean
    // that the timer has written two rows. They are found at index 4 and 5.
    QTRY_VERIFY_WITH_TIMEOUT(readText(log).split('\n', Qt::SkipEmptyParts).size() >= 6, 5000);
    const QStringList lines = readText(log).split('\n', Qt::SkipEmptyParts);
    const QStringList firstRow = lines.at(4).split(',');
    QCOMPARE(firstRow.mid(1), (QStringList{"2", "3"}));
    const QStringList secondRow = lines.at(5).split(',');
    // The profile has not changed between the samples, so the difference is 3 - 3 = 0 while the
    // plain value stays 3.
    QCOMPARE(secondRow.mid(1), (QStringList{"0", "3"}));
    // The rows carry the clock time in milliseconds since 1970, not the references stored in the
    // profile.
    QVERIFY(secondRow.at(0).toDouble() > 1.6e12);

    // Events of the column profiles go to the event file while logging.
    emit step.newEvent(QStringLiteral("T{12.5}=warm"));
    // An event without a name gets the name of the profile's first column. The profile is bound to
    // T and U, yet each event is written once; the empty event after this one writes nothing.
    emit step.newEvent(QStringLiteral("{13}=cold"));
    emit step.newEvent(QString());
    QCOMPARE(readText(log + ".ev"), QStringLiteral("<T{12.5}=warm>\n<T{13}=cold>\n"));

    structure->stopLogging();
    QVERIFY(!structure->isLogging());
    // Stopping ends the sampling, but the structure keeps its log state and with it the "log" in
    // its description.
    QVERIFY(structure->isLog());
    emit step.newEvent(QStringLiteral("T{14}=late"));
    QCOMPARE(readText(log + ".ev"), QStringLiteral("<T{12.5}=warm>\n<T{13}=cold>\n"));

    // Starting again replaces the old log of this structure.
    QVERIFY(structure->startLogging(QStringLiteral("run.log"), 100000, 10));
    // The interval of 100 s leaves no time for a row, so the new file holds just the description.
    QCOMPARE(readText(log), structure->getDescription(false));
    // The events of the replaced log would not fit the new rows, so their file goes as well.
    QVERIFY(!QFile::exists(log + ".ev"));
    structure->stopLogging();
}

void tst_ProfileStructure::refusedLogNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent directory") << "../x.log";
    // Two dots in a row are refused anywhere in the name, even where they form no path.
    QTest::newRow("dots inside") << "a..log";
    QTest::newRow("sub directory") << "sub/x.log";
    QTest::newRow("absolute") << "/tmp/x.log";
    QTest::newRow("backslash") << "a\\b.log";
    QTest::newRow("empty") << "";
}

void tst_ProfileStructure::refusedLogNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y"});
    structure->setDirectory(QDir(dir.path()), QString());
    QVERIFY(!structure->startLogging(name, 100, 10));
    // The name is checked on both ways in, so setting it beforehand cannot get round the check in
    // startLogging.
    QVERIFY(!structure->setLogFileName(name));
    QVERIFY(!structure->isLogging());
    // A refused start must not turn the structure into a log or leave a file name behind.
    QVERIFY(!structure->isLog());
    QVERIFY(structure->getFileName(false).isEmpty());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

void tst_ProfileStructure::foreignFilesAreNotReplaced()
{
    QTemporaryDir dir;
    auto structure = makeStructure(QStringLiteral("Mine(structure)=^#,#^\\n^\\n"), {"+X<0>=x", "+Y<1>=y"});
    structure->setDirectory(QDir(dir.path()), QString());

    writeText(dir.filePath("notes.txt"), QStringLiteral("keep me\n"));
    QVERIFY(!structure->startLogging(QStringLiteral("notes.txt"), 100, 10));
    // This is a valid log, but its first line names another structure. Only a log of the same
    // structure may be replaced.
    writeText(dir.filePath("other.log"), QStringLiteral("Other(log)=^#,#^\\n^\\n\n1,2\n"));
    QVERIFY(!structure->startLogging(QStringLiteral("other.log"), 100, 10));
    writeText(dir.filePath("mine.log"), QStringLiteral("Mine(log)=^#,#^\\n^\\n\n1,2\n"));
    // The log itself could be replaced here, but the file beside it holds no events. Starting
    // would delete that file, so the start is refused as a whole.
    writeText(dir.filePath("mine.log.ev"), QStringLiteral("not an event\n"));
    QVERIFY(!structure->startLogging(QStringLiteral("mine.log"), 100, 10));
    QVERIFY(!structure->isLogging());
    QCOMPARE(readText(dir.filePath("notes.txt")), QStringLiteral("keep me\n"));
    QCOMPARE(readText(dir.filePath("other.log")), QStringLiteral("Other(log)=^#,#^\\n^\\n\n1,2\n"));
    QCOMPARE(readText(dir.filePath("mine.log.ev")), QStringLiteral("not an event\n"));

    // A failed open leaves nothing running.
    structure->setDirectory(QDir(dir.filePath("no/such/dir")), QString());
    QVERIFY(!structure->startLogging(QStringLiteral("x.log"), 100, 10));
    QVERIFY(!structure->isLogging());
    QVERIFY(!structure->isLog());
}

void tst_ProfileStructure::recordFunction()
{
    QTemporaryDir dir;
    // The column list may use another separator than the line break, here the ";" given as the
    // last argument.
    auto structure = std::make_unique<VNProfileStructure>(nullptr, QStringLiteral("RecTable"),
                                                          QStringLiteral("^#,#^\\n^\\n"), 0,
                                                          QStringLiteral("+t<0>=x;+c<1>=2 * 3"),
                                                          QStringLiteral(","), QStringLiteral(";"));
    structure->setDirectory(QDir(dir.path()), QString());
    // With an interval of one hour the timer adds nothing, so the one row counted below comes from
    // record().
    QVERIFY(structure->startLogging(QStringLiteral("rec.log"), 3600000, 10));

    VNAdvancedTerm equation(nullptr);
    QVERIFY(equation.Decode(QStringLiteral("record(RecTable)"), 0) > 0);
    // The function passes its input through unchanged; the row in the log is its side effect.
    QCOMPARE(equation.value(0, 4.5), 4.5);
    const QStringList lines = readText(dir.filePath("rec.log")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4); // header, two columns, one row
    // The second column holds the equation 2 * 3 and needs no profile for its value of 6.
    QVERIFY(lines.last().endsWith(QLatin1String(",6")));
    structure->stopLogging();
}

void tst_ProfileStructure::createSignalsTwice()
{
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+Y<1>=y", "+Z<2>=y"});
    structure->createSignals();
    QVERIFY(structure->isLog());
    QCOMPARE(structure->itemList().size(), 3);
    // A QPointer turns null when its object is deleted, which shows below that the second call
    // destroys the old signals instead of keeping them or adding to them.
    QPointer<QObject> firstSignal = structure->itemList().first();
    structure->createSignals();
    QCOMPARE(structure->itemList().size(), 3);
    QVERIFY(!firstSignal);
}

// ---- Cells --------------------------------------------------------------------------------------------

void tst_ProfileStructure::changeItem_data()
{
    QTest::addColumn<int>("column"); // 0: X, 1: Y
    QTest::addColumn<QString>("op");
    QTest::addColumn<Samples>("points");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    QTest::addColumn<Samples>("expected");

    // Rows are counted from 1, so row 2 is the point (2, 20). Column 0 edits the reference and
    // column 1 the value.
    const Samples line{{1, 10}, {2, 20}, {3, 30}};
    QTest::newRow("= sets the value") << 1 << "=" << line << 1 << "5" << true << Samples{{1, 5}, {2, 20}, {3, 30}};
    // The second value becomes 10 + 15 = 25. The third keeps its own difference of 10 and moves
    // along to 35.
    QTest::newRow("+= keeps the later differences")
        << 1 << "+=" << line << 2 << "15" << true << Samples{{1, 10}, {2, 25}, {3, 35}};
    // A rate of 20 over a reference step of 1 gives 20 + 20 * 1 = 40.
    QTest::newRow("*= keeps the later rates")
        << 1 << "*=" << line << 3 << "20" << true << Samples{{1, 10}, {2, 20}, {3, 40}};
    // The second reference becomes 1 + 3 = 4, and the third keeps its step of 1 and becomes 5.
    QTest::newRow("+= on the reference") << 0 << "+=" << line << 2 << "3" << true
                                         << Samples{{1, 10}, {4, 20}, {5, 30}};
    // The call reports success although no point moves.
    QTest::newRow("*= on the reference changes nothing") << 0 << "*=" << line << 2 << "3" << true << line;
    QTest::newRow("row 0") << 1 << "=" << line << 0 << "5" << false << line;
    // Only the row right after the last one, here row 4, may be new; row 5 would leave a gap.
    QTest::newRow("past the next row") << 1 << "=" << line << 5 << "5" << false << line;
    // Just the value cell was entered, so the new record has the reference 0.
    QTest::newRow("the row after the last adds a record")
        << 1 << "=" << line << 4 << "7" << true << Samples{{1, 10}, {2, 20}, {3, 30}, {0, 7}};
    QTest::newRow("no number counts as 0") << 1 << "=" << line << 2 << "abc" << true
                                           << Samples{{1, 10}, {2, 0}, {3, 30}};
    // Both points lie at reference 1. A rate over a step of 0 determines no value, so the edit
    // fails and leaves the points alone.
    QTest::newRow("a rate over no step is refused")
        << 1 << "*=" << Samples{{1, 10}, {1, 20}} << 2 << "5" << false << Samples{{1, 10}, {1, 20}};
}

void tst_ProfileStructure::changeItem()
{
    QFETCH(int, column);
    QFETCH(QString, op);
    QFETCH(Samples, points);
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(bool, result);
    QFETCH(Samples, expected);

    // The operator under test goes to the edited column while the other one stays "=", so that
    // each row exercises one operator.
    const QString x = column == 0 ? op : QStringLiteral("=");
    const QString y = column == 1 ? op : QStringLiteral("=");
    auto structure = makeStructure(TableLine, {"+X<0>" + x + "x", "+Y<1>" + y + "y"});
    VNProfile profile;
    fill(profile, points);
    structure->loadProfile(&profile, QString());
    QCOMPARE(structure->changeItem(row, column, text, nullptr), result);
    QCOMPARE(samples(profile), expected);
}

void tst_ProfileStructure::cellValues()
{
    auto structure = makeStructure(TableLine, {"+X<0>=x", "+V<1>(milliVolts)=y", "+W<2>=y"});
    // The reference profile supplies the x of each table row; its values play no part here.
    VNProfile reference;
    fill(reference, {{1, 0}, {2, 0}});
    VNProfile volts;
    volts.setInterpolation(INTERPOLATION_LINEAR);
    fill(volts, {{1, 0.5}});
    structure->loadProfile(&reference, QString());
    structure->loadProfile(&volts, QStringLiteral("V"));

    QVERIFY(std::isnan(structure->getValue(2, 1)));  // no profile
    QVERIFY(std::isnan(structure->getValue(7, 1)));  // no column
    QCOMPARE(structure->getValue(1, 1), 0.5);
    // The stored value is in the base unit and the scaled one in the column's format: 0.5 is shown
    // as 500 milliVolts.
    QCOMPARE(structure->getScaledValue(1, 1), 500.0);

    // setValue: the column's own point, else a point at the reference's x.
    QVERIFY(structure->setValue(1, 0, QStringLiteral("250")));
    // setValue takes the column first and counts rows from 0, unlike changeItem. The text is read
    // in the column's unit, so 250 is stored as 0.25 in the existing point.
    QCOMPARE(samples(volts), (Samples{{1, 0.25}}));
    QVERIFY(structure->setValue(1, 1, QStringLiteral("750")));
    // The profile had no second point, so one was made at x = 2, the reference of the second row.
    QCOMPARE(samples(volts), (Samples{{1, 0.25}, {2, 0.75}}));
    // Neither the column's profile nor the reference has a point for row 5, so there is no x to
    // write to.
    QVERIFY(!structure->setValue(1, 5, QStringLiteral("1")));
    QVERIFY(!structure->setValue(2, 0, QStringLiteral("1"))); // no profile

    structure->loadProfile(&volts, QStringLiteral("W"));
    // Text that is no number is refused here and changes nothing, while changeItem() takes it as
    // 0.
    QVERIFY(!structure->setValue(2, 0, QStringLiteral("abc")));
    QCOMPARE(samples(volts), (Samples{{1, 0.25}, {2, 0.75}}));

    QCOMPARE(structure->getPreviousColumn(1), -1);
    structure->getColumn(2)->m_offset = -1;
    // Column 2 shows the same profile as column 1. Once it is set one point back it is reported as
    // the previous column; before that there was none, hence -1.
    QCOMPARE(structure->getPreviousColumn(1), 2);
}

// A log as startLogging and onSample write it is a script a user can load
// again: its structure, its columns and its rows come back.
void tst_ProfileStructure::logReadsBackThroughTheLoader()
{
    QTemporaryDir dir;
    auto structure = makeStructure(QStringLiteral("Lrb(structure)=^#,#^\\n^\\n"), {"+time<0>=x", "+T<1>=y"});
    structure->setDirectory(QDir(dir.path()), QStringLiteral("*.log"));
    VNProfile t;
    t.setObjectName(QStringLiteral("T"));
    fill(t, {{0, 4}});
    structure->loadProfile(&t, QStringLiteral("T"));
    QVERIFY(structure->startLogging(QStringLiteral("back.log"), 3600000, 10));
    // Called directly in place of the timer, whose interval of one hour would never elapse in the
    // test. The two calls write two rows.
    structure->onSample();
    structure->onSample();
    structure->stopLogging();
    const QString log = dir.filePath("back.log");

    VNScript script;
    // The loader returns guarded pointers to all the objects it made, and the structure has to be
    // picked out of them by type.
    const QList<QPointer<QObject>> created = script.loadFile(nullptr, log, true, QString(), nullptr);
    VNProfileStructure* back = nullptr;
    for (const QPointer<QObject>& p : created)
        if (auto* s = qobject_cast<VNProfileStructure*>(p.data()))
            back = s;
    QVERIFY2(back, qPrintable(script.getErrorReport()));
    QCOMPARE(back->getColumnCount(), 2);
    QVERIFY(back->isLog());
    // An empty report shows that the data rows after the description were accepted too, not only
    // the structure and its columns.
    QVERIFY2(script.getErrorReport().isEmpty(), qPrintable(script.getErrorReport()));
    // Deleting one object may take others along. Their guarded pointers are then null, and
    // deleting null does nothing.
    for (const QPointer<QObject>& p : created)
        delete p.data();
}

VN_TEST(tst_ProfileStructure)
#include "tst_ProfileStructure.moc"
