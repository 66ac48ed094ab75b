// The ramp-rate limit table: look-ups by type and current, the file as a
// user or the editor writes it, refused files and the older file names.
#include <QTemporaryDir>

#include <QtTest>

#include <atomic>
#include <cmath>

#include "VNRampRateItemTableModel.h"
#include "testmain.h"
#include "threadrun.h"

using namespace VNModel;

namespace {

// Checks the table that gives a ramp rate for a type and a current, and the text file it is kept
// in. Rows reach the table either through setRows, which takes them as they are, or through
// loadFromFile, which refuses a file with an impossible count or rate; getRateLimit then answers
// from the rows or with the default 0.1. File cases work in a QTemporaryDir of their own, using
// the two helpers here to write and read raw bytes. The last case shares one table between two
// threads.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure. The file is closed when f goes out of scope, so the bytes
    // are there once the function has returned.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// The slots can run in any order, since each makes its own table and files.
class tst_RampRateLimits : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void columns();
    void saveFormat();
    void load_data();
    void load();
    void olderFileName();
    void missingFile();
    void reloadWhileLooking();
};

void tst_RampRateLimits::lookup_data()
{
    QTest::addColumn<QList<VNRampRateItem>>("rows");
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("current");
    QTest::addColumn<float>("rate");

    // The fields are type, lower bound, upper bound and rate. The two rows of type 1 overlap from
    // 5 to 10 on purpose.
    const QList<VNRampRateItem> table{{1, 0, 10, 0.5f}, {1, 5, 20, 0.25f}, {3, 0, 100, 2.0f},
                                      {3, 50, 40, 9.0f}};
    QTest::newRow("empty table") << QList<VNRampRateItem>() << 1 << 3.0f << 0.1f;
    QTest::newRow("no row of the type") << table << 2 << 3.0f << 0.1f;
    QTest::newRow("lower bound inclusive") << table << 1 << 0.0f << 0.5f;
    QTest::newRow("upper bound inclusive") << table << 1 << 10.0f << 0.5f;
    // 7 lies in 0 to 10 and in 5 to 20; the rows are searched from the top, so 0.5 is found before
    // 0.25.
    QTest::newRow("earlier row wins overlap") << table << 1 << 7.0f << 0.5f;
    QTest::newRow("second row past the first") << table << 1 << 15.0f << 0.25f;
    QTest::newRow("beyond every row") << table << 1 << 25.0f << 0.1f;
    QTest::newRow("reversed bounds never match") << table << 3 << 45.0f << 2.0f;
    // setRows lets such a rate in, so the look-up itself has to reject it and fall back to 0.1.
    // The same rate in a file makes the load fail.
    QTest::newRow("negative rate put in by hand") << QList<VNRampRateItem>{{4, 0, 10, -3.0f}} << 4 << 1.0f << 0.1f;
    QTest::newRow("NaN rate put in by hand") << QList<VNRampRateItem>{{4, 0, 10, NAN}} << 4 << 1.0f << 0.1f;
}

void tst_RampRateLimits::lookup()
{
    QFETCH(QList<VNRampRateItem>, rows);
    QFETCH(int, type);
    QFETCH(float, current);
    QFETCH(float, rate);
    VNRampRateItemTableModel table;
    table.setRows(rows);
    QCOMPARE(table.getRateLimit(RRLimits_t(type), current), rate);
}

void tst_RampRateLimits::columns()
{
    VNRampRateItem row;
    QCOMPARE(row.getByColumnId(COL_RAMP_RATE_TYPE).toString(), QStringLiteral("None"));
    // A type can be set by its name or its number. Names are case-sensitive, and an unknown one
    // sets type 0, shown as None, instead of keeping the previous type.
    row.setByColumnId(COL_RAMP_RATE_TYPE, QStringLiteral("MRFa"));
    QCOMPARE(row.m_type, 3);
    row.setByColumnId(COL_RAMP_RATE_TYPE, QStringLiteral("mrfa"));
    QCOMPARE(row.m_type, 0);
    row.setByColumnId(COL_RAMP_RATE_TYPE, 4);
    QCOMPARE(row.m_type, 4);
    QCOMPARE(row.getByColumnId(COL_RAMP_RATE_TYPE).toString(), QStringLiteral("MRSl"));
    row.setByColumnId(COL_RAMP_RATE_TYPE, 2.0);  // neither int nor text
    QCOMPARE(row.m_type, 0);
    // A number without a name is kept and shown as its digits, so a type unknown here is not lost
    // in the editor.
    row.setByColumnId(COL_RAMP_RATE_TYPE, 7);
    QCOMPARE(row.getByColumnId(COL_RAMP_RATE_TYPE).toString(), QStringLiteral("7"));
    row.setByColumnId(COL_RAMP_RATE_LIMIT, QStringLiteral("1.25"));
    QCOMPARE(row.getByColumnId(COL_RAMP_RATE_LIMIT).toFloat(), 1.25f);
    // Column ids run from 0 to RAMP_RATE_NUM_COLS - 1. Reading outside them gives an invalid
    // QVariant, and writing, as with 9 below, changes nothing.
    QVERIFY(!row.getByColumnId(RAMP_RATE_NUM_COLS).isValid());
    QVERIFY(!row.getByColumnId(-1).isValid());
    row.setByColumnId(9, 5.0);
    QCOMPARE(row.m_rate, 1.25f);
}

void tst_RampRateLimits::saveFormat()
{
    QTemporaryDir dir;
    VNRampRateItemTableModel table;
    QVERIFY(table.saveToFile(QDir(dir.path()), QStringLiteral("empty.cfg")));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("empty.cfg"))), QByteArray("0\n"));

    // The values test number formatting: 0.1f must be written as 0.1 and not with the extra digits
    // of its binary value, and 1.5e-05f must survive in exponent form.
    table.setRows({{1, 0, 10, 0.5f}, {3, 0, 100, 0.1f}, {4, 1.5e-05f, 630, 1200}});
    QVERIFY(table.saveToFile(QDir(dir.path()), QStringLiteral("Z axis_rrlimits.cfg")));
    // The first line is the row count. Then comes one line per row, numbered from 1, with type,
    // lower bound, upper bound and rate.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("Z axis_rrlimits.cfg"))),
             QByteArray("3\n1: 1 0 10 0.5\n2: 3 0 100 0.1\n3: 4 1.5e-05 630 1200\n"));
    QCOMPARE(table.fileName(), QStringLiteral("Z axis_rrlimits.cfg"));

    VNRampRateItemTableModel back;
    QVERIFY(back.loadFromFile(QDir(dir.path()), QStringLiteral("Z axis_rrlimits.cfg")));
    QCOMPARE(back.rows(), table.rows());
    // Loading replaces the rows instead of adding to them: the three read before are gone.
    QVERIFY(back.loadFromFile(QDir(dir.path()), QStringLiteral("empty.cfg")));
    QCOMPARE(back.rowCount(), 0);
    // Missing directories are not created; the save just reports false.
    QVERIFY(!table.saveToFile(QDir(dir.filePath(QStringLiteral("no/such/dir"))), QStringLiteral("x.cfg")));
}

void tst_RampRateLimits::load_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QList<VNRampRateItem>>("rows");

    QTest::newRow("one row") << QByteArray("1\n1: 1 0 10 0.5\n") << true
                             << QList<VNRampRateItem>{{1, 0, 10, 0.5f}};
    // Fields are split at any white space, and the number and sign that open a row are skipped. So
    // 7; 2 0 50 3 gives type 2, 0 to 50, rate 3, although it spans two lines.
    QTest::newRow("fields over lines, numbering and colon ignored")
        << QByteArray("2\n7; 2 0\n 50\t3\r\n9: 4 -1 2 1e-3") << true
        << QList<VNRampRateItem>{{2, 0, 50, 3}, {4, -1, 2, 0.001f}};
    // The count decides how many rows there are: 3 announced and 2 present gives a third row of
    // zeros, and the file is still accepted.
    QTest::newRow("short file: trailing rows all zero")
        << QByteArray("3\n1: 1 0 10 0.5\n2: 3 0 100 0.1\n") << true
        << QList<VNRampRateItem>{{1, 0, 10, 0.5f}, {3, 0, 100, 0.1f}, {}};
    // Reading stops at "ten": type 1 and lower bound 0 are already stored, while the upper bound,
    // the rate and the whole second row stay 0.
    QTest::newRow("text in a field zeroes the rest") << QByteArray("2\n1: 1 0 ten 0.5\n2: 3 0 100 0.1\n")
                                                    << true << QList<VNRampRateItem>{{1, 0, 0, 0}, {}};
    QTest::newRow("unknown type kept") << QByteArray("1\n1: 9 0 10 0.5\n") << true
                                       << QList<VNRampRateItem>{{9, 0, 10, 0.5f}};
    QTest::newRow("zero count") << QByteArray("0\n") << true << QList<VNRampRateItem>();
    QTest::newRow("negative count") << QByteArray("-4\n1: 1 0 10 0.5\n") << true << QList<VNRampRateItem>();
    // An empty file loads as an empty table, whereas a missing file makes the load fail.
    QTest::newRow("empty file") << QByteArray() << true << QList<VNRampRateItem>();
    QTest::newRow("count at the cap") << QByteArray("10000\n") << true
                                      << QList<VNRampRateItem>(10000, VNRampRateItem());
    // The cap is 10000 rows. One more is refused, so a damaged count cannot demand a huge table;
    // the next row has a count too large for an integer.
    QTest::newRow("count above the cap") << QByteArray("10001\n1: 1 0 10 0.5\n") << false
                                         << QList<VNRampRateItem>();
    QTest::newRow("huge count") << QByteArray("99999999999999999999999\n") << false << QList<VNRampRateItem>();
    // A single bad row refuses the whole file, including the valid first row.
    QTest::newRow("negative rate") << QByteArray("2\n1: 1 0 10 0.5\n2: 1 10 20 -0.5\n") << false
                                   << QList<VNRampRateItem>();
    QTest::newRow("NaN rate") << QByteArray("1\n1: 1 0 10 nan\n") << false << QList<VNRampRateItem>();
    QTest::newRow("infinite rate") << QByteArray("1\n1: 1 0 10 inf\n") << false << QList<VNRampRateItem>();
    // 1e300 is a valid double but lies beyond the float range of about 3.4e38.
    QTest::newRow("rate beyond float") << QByteArray("1\n1: 1 0 10 1e300\n") << false << QList<VNRampRateItem>();
    QTest::newRow("infinite bound") << QByteArray("1\n1: 1 0 -inf 0.5\n") << false << QList<VNRampRateItem>();
}

void tst_RampRateLimits::load()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(QList<VNRampRateItem>, rows);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("t.cfg")), text));
    VNRampRateItemTableModel table;
    // This row answers 50 for type 1 up to 1000, so anything left of it after a load would show in
    // the checks below.
    table.setRows({{1, 0, 1000, 50}});
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));
    QCOMPARE(table.loadFromFile(QDir(dir.path()), QStringLiteral("t.cfg")), accepted);
    QCOMPARE(table.rows(), rows);
    if (!accepted)  // nothing of the old or the refused table is left
        QCOMPARE(table.getRateLimit(RRL_LRMZ, 5.0f), 0.1f);
}

void tst_RampRateLimits::olderFileName()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("GRPZ_rrlimits.cfg")), "1\n1: 3 0 100 2\n"));
    VNRampRateItemTableModel table;
    // The file asked for does not exist, so the one with the older name for this axis is read in
    // its place.
    QVERIFY(table.loadFromFile(QDir(dir.path()), QStringLiteral("Z axis_rrlimits.cfg")));
    QCOMPARE(table.getRateLimit(RRL_MRFA, 50.0f), 2.0f);
    // The next save writes the new name.
    QCOMPARE(table.fileName(), QStringLiteral("Z axis_rrlimits.cfg"));
    QVERIFY(table.saveToFile(QDir(dir.path()), table.fileName()));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Z axis_rrlimits.cfg"))));
    // The new file wins over the old one once it exists.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("Z axis_rrlimits.cfg")), "1\n1: 3 0 100 4\n"));
    // Both files exist now; a rate of 4 and not 2 shows which one was read.
    QVERIFY(table.loadFromFile(QDir(dir.path()), QStringLiteral("Z axis_rrlimits.cfg")));
    QCOMPARE(table.getRateLimit(RRL_MRFA, 50.0f), 4.0f);
}

void tst_RampRateLimits::missingFile()
{
    QTemporaryDir dir;
    VNRampRateItemTableModel table;
    table.setRows({{1, 0, 10, 0.5f}});
    QVERIFY(!table.loadFromFile(QDir(dir.path()), QStringLiteral("X axis_rrlimits.cfg")));
    // A failed load also empties the table, so limits from an earlier file do not stay in force.
    QCOMPARE(table.rowCount(), 0);
    // The name asked for is remembered even though nothing was read, so a save under fileName()
    // creates that file.
    QCOMPARE(table.fileName(), QStringLiteral("X axis_rrlimits.cfg"));
    QVERIFY(!table.loadFromFile(QDir(dir.path()), QStringLiteral("plain.cfg")));
}

// A screen reloads the table while the acquisition thread looks rates up:
// every answer is one of the two tables' rates or the default.
void tst_RampRateLimits::reloadWhileLooking()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a.cfg")), "2\n1: 1 0 10 0.5\n2: 1 10 20 0.25\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("b.cfg")), "1\n1: 1 0 20 2\n"));
    VNRampRateItemTableModel table;
    // Both are atomic because two threads use them. The reader just counts wrong answers, and the
    // check itself is made in the test's own thread after the reader has ended.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Started after the file checks: a QVERIFY that returned while the reader runs would leave
    // stop unset. The lambda refers to locals declared above it, which outlive the reader.
    vntest::ThreadRun reader([&] {
        while (!stop) {
            // At 5, a.cfg gives 0.5 and b.cfg gives 2. The table starts empty, so 0.1 is also
            // valid. Each is compared exactly, as no arithmetic is done on the rates.
            const float r = table.getRateLimit(RRL_LRMZ, 5.0f);
            if (r != 0.5f && r != 2.0f && r != 0.1f)
                ++bad;
        }
    });
    // Begins with b.cfg at i = 0 and alternates, so each of the 300 loads replaces the rows with
    // different ones.
    for (int i = 0; i < 300; ++i)
        table.loadFromFile(QDir(dir.path()), i % 2 ? QStringLiteral("a.cfg") : QStringLiteral("b.cfg"));
    // Has to be set before waiting, as the reader loops until it sees the flag.
    stop = true;
    reader.waitForFinished();
    QCOMPARE(bad.load(), 0);
}

VN_TEST(tst_RampRateLimits)
#include "tst_RampRateLimits.moc"
