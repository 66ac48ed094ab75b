// Profiles: raw and text files, logging, events, statistics and the
// comparison of two curves.
#include "testmain.h"

#include "../FileSizeLimit.h"

#include "VNFormat.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"
#include "VNUnits.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace VNModel;

namespace {

const double Inf = std::numeric_limits<double>::infinity();

using Samples = QList<QPointF>; // (reference, value)

// Returns the stored points oldest first. A point carries the reference in x and the value in y,
// the reverse of the argument order of insertSample(value, reference).
Samples samples(VNVector& v)
{
    unsigned n = 0;
    // The infinite bounds select the whole reference range. The loop below runs to the count
    // returned through n, not to the length of the vector.
    const QVector<VNPoint> buffer = v.getBuffer(&n, -Inf, Inf);
    Samples out;
    for (unsigned i = 0; i < n; ++i)
        out << QPointF(buffer[i].x, buffer[i].y);
    return out;
}

// Builds the byte image of a raw file: bare VNPoint records back to back, reference before value,
// with no header. Because it copies the struct from memory, the tests also pin the layout of
// VNPoint to the file format.
QByteArray records(const Samples& points)
{
    QByteArray bytes;
    for (const QPointF& p : points) {
        const VNPoint r{p.x(), p.y()};
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file closes when f leaves scope, so its content is complete on disk before the caller
    // loads it.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Names the method that a row of statistics_data() is about; the switch in statistics() maps each
// entry to its getter.
enum Statistic { Average, Rms, Difference, Min, Max, MedianAvg, Slope, Stability };

} // namespace

// QTest::addColumn and QFETCH carry values through the meta type system. The macro specialises a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Statistic)

class tst_Profile : public QObject
{
    Q_OBJECT

private slots:
    void rawSaveAndLoadAfterWrap();
    void rawFileSizes_data();
    void rawFileSizes();
    void rawMerge_data();
    void rawMerge();
    void rawLongerThanDepth();
    void rawLogging();
    void textFiles();
    void statistics_data();
    void statistics();
    void rmsProfile();
    void events();
    void compareShiftedCopy();
    void compareDegenerate();
    void setOrigin();
};

void tst_Profile::rawSaveAndLoadAfterWrap()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("h.raw");
    // Thirteen inserts into a depth of 8 overwrite the five oldest samples, so the first one kept
    // is i = 5: reference 105, value 5 * 1.5 = 7.5.
    VNProfile p(nullptr, 8);
    for (int i = 0; i < 13; ++i)
        p.insertSample(i * 1.5, 100 + i);
    QVERIFY(p.saveFile(name));
    QCOMPARE(QFileInfo(name).size(), qint64(8 * 16));
    const Samples kept = samples(p);
    QCOMPARE(kept.first(), QPointF(105, 7.5));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), records(kept)); // age order, 16-byte records
    }

    VNProfile back(nullptr, name, nullptr, nullptr, INTERPOLATION_LINEAR);
    QCOMPARE(samples(back), kept);
    QCOMPARE(back.getFileName(false), name);
    // Loaded with head at the last sample: a new sample follows it.
    back.insertSample(99, 200);
    QCOMPARE(samples(back).last(), QPointF(200, 99));
    // Halfway between the loaded points (105, 7.5) and (106, 9), linear interpolation gives 8.25.
    QCOMPARE(back.getValue(105.5), 8.25);
}

void tst_Profile::rawFileSizes_data()
{
    QTest::addColumn<int>("bytes"); // -1: no file
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    // 40 bytes are two whole records of 16 and 8 bytes of a third; the cut record is ignored and
    // the load still succeeds.
    QTest::newRow("40 bytes: 2 points") << 40 << true << 2;
    QTest::newRow("15 bytes: nothing") << 15 << false << 0;
    // A raw file that does not exist counts as an empty history, so the load reports success. A
    // missing text file is a failure instead, see textFiles().
    QTest::newRow("no file: nothing, true") << -1 << true << 0;
}

void tst_Profile::rawFileSizes()
{
    QFETCH(int, bytes);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QTemporaryDir dir;
    // The upper-case extension checks that a raw file is recognised whatever the case of its
    // suffix.
    const QString name = dir.filePath("c.RAW");
    if (bytes >= 0)
        writeFile(name, records({{1, 10}, {2, 20}, {3, 30}}).left(bytes));
    VNProfile p;
    QCOMPARE(p.loadFile(name), ok);
    QCOMPARE(int(p.getCount()), count);
}

void tst_Profile::rawMerge_data()
{
    QTest::addColumn<Samples>("file");
    QTest::addColumn<Samples>("expected");
    // Stored: (10, 1), (20, 2), (30, 3).
    QTest::newRow("after: appended") << Samples{{40, 4}, {50, 5}}
                                     << Samples{{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}};
    QTest::newRow("before: prepended") << Samples{{1, 0.1}, {2, 0.2}}
                                       << Samples{{1, 0.1}, {2, 0.2}, {10, 1}, {20, 2}, {30, 3}};
    // The file's first reference, 15, falls between 10 and 20, so the whole block goes in there
    // unsplit. The references are then out of order, as 35 stands before 20: loading merges blocks
    // and does not sort.
    QTest::newRow("overlapping: one block") << Samples{{15, 1.5}, {35, 3.5}}
                                            << Samples{{10, 1}, {15, 1.5}, {35, 3.5}, {20, 2}, {30, 3}};
}

void tst_Profile::rawMerge()
{
    QFETCH(Samples, file);
    QFETCH(Samples, expected);
    QTemporaryDir dir;
    const QString name = dir.filePath("m.raw");
    writeFile(name, records(file));
    VNProfile p(nullptr, 16);
    // Stored in a ring that has wrapped.
    p.setBufferDepth(3);
    p.insertSample(0, 5);
    p.insertSample(1, 10);
    p.insertSample(2, 20);
    // The fourth insert into a depth of 3 overwrites (5, 0), which leaves the three points of the
    // data table in a ring whose oldest sample is no longer in the first slot.
    p.insertSample(3, 30);
    // Growing the ring must keep the samples and their age order, and it makes room for the points
    // of the file.
    p.setBufferDepth(16);
    QVERIFY(p.loadFile(name));
    QCOMPARE(samples(p), expected);
    // After the merge the write position must follow the newest sample; otherwise this one would
    // land inside the block or overwrite a point.
    p.insertSample(9, 99);
    QCOMPARE(samples(p).last(), QPointF(99, 9));
}

// A file longer than the history keeps its newest records: of ten, only 6 to 9 fit a depth of 4.
// The sample stored before is pushed out, and the load does not enlarge the ring.
void tst_Profile::rawLongerThanDepth()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("long.raw");
    Samples file;
    for (int i = 0; i < 10; ++i)
        file << QPointF(i, i);
    writeFile(name, records(file));
    VNProfile p(nullptr, 4);
    p.insertSample(-1, -1);
    QVERIFY(p.loadFile(name));
    QCOMPARE(samples(p), (Samples{{6, 6}, {7, 7}, {8, 8}, {9, 9}}));
    QCOMPARE(p.getCapacity(), 4u);
}

void tst_Profile::rawLogging()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("log.raw");
    {
        // The inner scope destroys the first profile before the second one opens the same log.
        VNProfile p;
        p.setLogging(true, name); // no file yet: nothing loaded
        QVERIFY(p.isLogging());
        QVERIFY(p.isRawLogging());
        p.insertSample(1, 10);
        p.insertSample(2, 20);
        p.insertSample(3, 30);
        // Each insert reaches the file at once, without waiting for the profile to be closed: 3
        // records of 16 bytes are 48.
        QCOMPARE(QFileInfo(name).size(), qint64(48));
        QVERIFY(p.savePoint()); // the newest again
        QCOMPARE(QFileInfo(name).size(), qint64(64));
    }
    // A new history on the same log brings it back and goes on appending.
    VNProfile p;
    p.setLogging(true, name);
    // Switching logging on loads what the file holds, including the record that savePoint()
    // doubled.
    QCOMPARE(samples(p), (Samples{{10, 1}, {20, 2}, {30, 3}, {30, 3}}));
    p.insertSample(4, 40);
    // Loading writes nothing back, so only the new sample is added: 64 + 16 = 80 bytes.
    QCOMPARE(QFileInfo(name).size(), qint64(80));
    p.setLogging(false, QString());
    p.insertSample(5, 50);
    QCOMPARE(QFileInfo(name).size(), qint64(80));
}

void tst_Profile::textFiles()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("table.txt");
    // Without a table structure the first column is the value and the second the reference, so the
    // row "1,2" becomes the point (2, 1). The row of names holds no numbers and adds no point.
    writeFile(name, "Foo,Bar\n1,2\n3,4\n");
    VNProfile p(nullptr, name, nullptr, nullptr, INTERPOLATION_LINEAR);
    QCOMPARE(samples(p), (Samples{{2, 1}, {4, 3}}));
    QCOMPARE(p.getValue(3), 2.0);
    QVERIFY(!p.loadFile(dir.filePath("missing.txt")));

    // A split log reads its pieces and then its live file as one text.
    QVERIFY(QDir(dir.path()).mkdir("data_log"));
    // The pieces lie in a folder named after the log's base name plus "_log" and are numbered from
    // 1. They are read in that order before the live file, which holds the newest rows.
    writeFile(dir.filePath("data_log/data_1.log"), "1,10\n");
    writeFile(dir.filePath("data_log/data_2.log"), "2,20\n");
    writeFile(dir.filePath("data.log"), "3,30\n");
    VNProfile log;
    QVERIFY(log.loadFile(dir.filePath("data.log")));
    QCOMPARE(samples(log), (Samples{{10, 1}, {20, 2}, {30, 3}}));

    // Text needs a table structure to be written.
    QVERIFY(!p.saveFile(dir.filePath("out.txt")));
    // The refused save has still set the profile's file name. With no structure to supply a
    // directory, the short form is relative to the current directory.
    QCOMPARE(p.getFileName(true), QDir::current().relativeFilePath(dir.filePath("out.txt")));
}

void tst_Profile::statistics_data()
{
    QTest::addColumn<Statistic>("statistic");
    QTest::addColumn<QList<double>>("values"); // oldest first, references 0, 1, 2, ...
    QTest::addColumn<unsigned>("n");
    QTest::addColumn<double>("expected");

    const QList<double> five{1, 2, 3, 4, 5};
    QTest::newRow("average of the newest 3") << Average << five << 3u << 4.0;
    // A window larger than the history is cut to all samples but the oldest: (2 + 3 + 4 + 5) / 4 =
    // 3.5. With a single sample, as in the next row, that one is used after all.
    QTest::newRow("average never takes the oldest") << Average << five << 10u << 3.5;
    QTest::newRow("average of one sample") << Average << QList<double>{7} << 10u << 7.0;
    QTest::newRow("average of none") << Average << QList<double>{} << 3u << 0.0;
    // Unlike the plain average, this takes in the oldest sample too: over 1 to 5 the result is 3,
    // while 2 to 5 would give 3.5.
    QTest::newRow("median average") << MedianAvg << five << 10u << 3.0;
    // The newest four are 1, 2, 3 and 10. The middle pair gives (2 + 3) / 2 = 2.5, so the outlier
    // 10 has no weight. Two samples, as in the next row, are too few and yield 0.
    QTest::newRow("median average of 4") << MedianAvg << QList<double>{9, 1, 2, 3, 10} << 4u << 2.5;
    QTest::newRow("median average of 2 samples") << MedianAvg << QList<double>{1, 2} << 10u << 0.0;
    QTest::newRow("difference") << Difference << five << 2u << 1.0;
    QTest::newRow("max") << Max << five << 10u << 5.0;
    QTest::newRow("min never takes the oldest") << Min << five << 10u << 2.0;
    QTest::newRow("rms") << Rms << five << 2u << std::sqrt((25.0 + 16.0) / 2);
    QTest::newRow("rms of one negative value") << Rms << QList<double>{-2} << 5u << 2.0;
    QTest::newRow("slope on a line") << Slope << QList<double>{3, 5, 7, 9} << 10u << 2.0;
    // For the slope n counts steps, not samples: n = 1 spans the newest two values, and (4 - 1) /
    // 1 = 3.
    QTest::newRow("slope of the newest 2") << Slope << QList<double>{0, 0, 1, 4} << 1u << 3.0;
    QTest::newRow("slope of one sample") << Slope << QList<double>{3} << 5u << 0.0;
    // y = 0, 1, 1, 3 at x = 0 .. 3: b = 0.9, SSE = 0.7, D = 5.
    QTest::newRow("stability") << Stability << QList<double>{0, 1, 1, 3} << 3u << std::sqrt(0.7 / 2 / 5) / 0.9;
    // The result is the standard error of the fitted slope divided by the slope, so points lying
    // exactly on a line give 0.
    QTest::newRow("stability on a line") << Stability << QList<double>{3, 5, 7, 9} << 3u << 0.0;
    QTest::newRow("stability of one sample") << Stability << QList<double>{3} << 5u << 0.0;
    QTest::newRow("empty window") << Max << five << 0u << 0.0;
}

void tst_Profile::statistics()
{
    QFETCH(Statistic, statistic);
    QFETCH(QList<double>, values);
    QFETCH(unsigned, n);
    QFETCH(double, expected);
    // The same values, once straight and once in a ring that has wrapped.
    VNProfile straight(nullptr, 64);
    // Sized to the data, so that the values overwrite all three leftovers while the leftovers
    // shift the slot where the data begins. A getter that reads slots instead of ages then fails
    // here but not on the straight profile.
    VNProfile wrapped(nullptr, std::max(1, int(values.size())));
    for (int i = 0; i < 3; ++i)
        wrapped.insertSample(-99, -10 + i);
    for (int i = 0; i < values.size(); ++i) {
        straight.insertSample(values[i], i);
        wrapped.insertSample(values[i], i);
    }
    if (values.isEmpty())
        wrapped.setBufferDepth(1); // holds one leftover; skip below
    for (VNProfile* p : {&straight, &wrapped}) {
        // The ring holds at least one sample, so the wrapped profile cannot stand for an empty
        // history.
        if (values.isEmpty() && p == &wrapped)
            continue;
        double got = 0;
        switch (statistic) {
        case Average: got = p->getAverage(n); break;
        case Rms: got = p->getRms(n); break;
        case Difference: got = p->getDifference(n); break;
        case Min: got = p->getMin(n); break;
        case Max: got = p->getMax(n); break;
        case MedianAvg: got = p->getMedianAvg(n); break;
        case Slope: got = p->getSlope(n); break;
        case Stability: got = p->getStability(n); break;
        }
        // Sums over doubles need a tolerance. The message prints 17 digits, enough to identify a
        // double exactly.
        QVERIFY2(std::fabs(got - expected) < 1e-9, qPrintable(QString("got %1").arg(got, 0, 'g', 17)));
    }
}

void tst_Profile::rmsProfile()
{
    VNProfile p;
    for (double v : {1.0, 2.0, 4.0, 7.0, 11.0})
        p.insertSample(v, v);
    QCOMPARE(p.getRmsProfile(1), (QVector<double>{0, 1, 2, 3, 4}));
    // n = 2: squared differences from index 2 on, then rolling means.
    const QVector<double> r = p.getRmsProfile(2);
    // The squared steps are 1, 4, 9 and 16, and the first is left out. Index 2 has only 4, still
    // divided by n, giving sqrt(2); index 3 has (4 + 9) / 2 = 6.5 and index 4 has (9 + 16) / 2 =
    // 12.5.
    QCOMPARE(r, (QVector<double>{0, 0, std::sqrt(2.0), std::sqrt(6.5), std::sqrt(12.5)}));
    QVERIFY(VNProfile().getRmsProfile(3).isEmpty());
    // A window of 0 gives one zero per sample rather than a division by zero.
    QCOMPARE(p.getRmsProfile(0), QVector<double>(5, 0.0));
}

void tst_Profile::events()
{
    VNProfile p;
    // A column name can be set without a structure; it then stands before the brace in the event
    // text.
    p.setStructure(nullptr, "T");
    QSignalSpy spy(&p, &VNProfile::newEvent);
    p.addEvent(0, "x");
    // The expected text is formatted by the same local-time conversion, so the test does not
    // depend on the time zone.
    const QString epoch = QDateTime::fromSecsSinceEpoch(0).toString(DATE_STRING_MS);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), "T{" + epoch + "}=x");
    p.addEvent(0, "y"); // replaces
    QCOMPARE(p.getEventMap(), (QMap<double, QString>{{0, "y"}}));
    // Whole seconds; without a column the object name.
    VNProfile named;
    named.setObjectName("P");
    QSignalSpy namedSpy(&named, &VNProfile::newEvent);
    // The reference is in milliseconds, and 1999 is cut down to 1 s, not rounded up to 2 s.
    named.addEvent(1999, "z");
    QCOMPARE(namedSpy.at(0).at(0).toString(), "P{" + QDateTime::fromSecsSinceEpoch(1).toString(DATE_STRING_MS) + "}=z");
    // With a reference format the reference is printed by it.
    VNFormat* const unit = VNUnits::addUnits(VT_NUMBER, "TstProfileUnit", "tpu", 2, 0);
    QVERIFY(unit);
    VNProfile formatted(nullptr, nullptr, unit, INTERPOLATION_LINEAR, QString());
    QSignalSpy formattedSpy(&formatted, &VNProfile::newEvent);
    formatted.addEvent(1.25, "w");
    QCOMPARE(formattedSpy.at(0).at(0).toString(), "{" + unit->toString(1.25, false) + "}=w");
    // A bare profile writes no event file.
    QVERIFY(!p.saveEvent("T{0}=x", false));

    // Events of a window, placed on the curve; equal texts all kept.
    VNProfile curve(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    curve.insertSample(0, 0);
    curve.insertSample(100, 100);
    curve.addEvent(10, "a");
    curve.addEvent(20, "b");
    curve.addEvent(30, "a");
    // The first point scales and the second shifts. The event at 30 lies on the curve at (30, 30)
    // and is shown at (30 * 2 + 0, 30 * 1 + 5) = (60, 35). The result is keyed by text, so it has
    // to be a multi-hash to keep both events "a".
    QMultiHash<QString, QPointF> shown = curve.getEvents(QPointF(2, 1), QPointF(0, 5), 0, 40);
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.values("a").size(), 2);
    QVERIFY(shown.values("a").contains(QPointF(60, 35)));
    QCOMPARE(shown.value("b"), QPointF(40, 25));
    // The window from 15 to 40 drops the event at 10.
    shown = curve.getEvents(QPointF(1, 1), QPointF(0, 0), 15, 40);
    QCOMPARE(shown.size(), 2);
}

void tst_Profile::compareShiftedCopy()
{
    VNProfile a(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    VNProfile b(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    for (int i = 0; i < 200; ++i) {
        const double y = 20 + 10 * std::sin(i / 10.0);
        a.insertSample(y, i);
        b.insertSample(y, i + 5);
    }
    // Convolute measures deviation and not a product: identical curves give 0.
    QCOMPARE(a.Convolute(&a, 0), 0.0);
    QVERIFY(std::isnan(a.Convolute(&b, 1000))); // no overlap

    QSignalSpy progress(&a, &VNProfile::compareProgress);
    double shift = 0.9;
    VNProfile* deviations = nullptr;
    const double result = a.Compare(&b, shift, 0, &deviations);
    QVERIFY2(std::fabs(shift - 5) < 0.5, qPrintable(QString::number(shift)));
    QVERIFY2(result > 0.99, qPrintable(QString::number(result)));
    QVERIFY(progress.count() > 10);
    QVERIFY(deviations);
    // What is left is the residue of a shift found to a fraction of a step.
    QVERIFY(deviations->getCount() > 0);
    // The curve y = 20 + 10 sin(x / 10) rises by at most 1 per unit of reference, so a shift that
    // is off by less than 0.5 leaves deviations below 0.5.
    QVERIFY(std::fabs(deviations->getMaxValue()) < 0.5 && std::fabs(deviations->getMinValue()) < 0.5);
    // The deviation profile handed out by Compare belongs to the caller.
    delete deviations;

    // Through a file: the same curve saved raw.
    QTemporaryDir dir;
    QVERIFY(b.saveFile(dir.filePath("b.raw")));
    // A save that cannot be written whole fails and keeps the old file.
    const QByteArray saved = [&] {
        QFile f(dir.filePath("b.raw"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // 4000 samples of 16 bytes are 64000 bytes, far above the limit of 1024 below, so the save has
    // to break off partway.
    VNProfile longer(nullptr, 4096u);
    for (int i = 0; i < 4000; ++i)
        longer.insertSample(i, i);
    QVERIFY(!filelimit::withFileSizeLimit(1024, [&] { return longer.saveFile(dir.filePath("b.raw")); }));
    QFile kept(dir.filePath("b.raw"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), saved);
    // The first Compare left the shift it found in this variable, so it is set back to make the
    // second search start from the same value.
    shift = 0.9;
    QVERIFY(a.Compare(dir.filePath("b.raw"), shift, 0, nullptr) > 0.99);
    QVERIFY(std::fabs(shift - 5) < 0.5);
}

void tst_Profile::compareDegenerate()
{
    // A step of zero (every sample at one reference) must not hang the scan.
    VNProfile flat;
    VNProfile other;
    for (int i = 0; i < 10; ++i) {
        flat.insertSample(i, 7);
        other.insertSample(i, 3 + i);
    }
    double shift = 0.5;
    QCOMPARE(flat.Compare(&other, shift, 0, nullptr), 0.0);
    VNProfile empty;
    shift = 0.5;
    QCOMPARE(empty.Compare(&other, shift, 0, nullptr), 0.0);
    // The cast selects the profile overload; a bare nullptr could also be meant for the one that
    // takes a file name.
    QCOMPARE(other.Compare(static_cast<VNProfile*>(nullptr), shift, 0, nullptr), 0.0);
}

void tst_Profile::setOrigin()
{
    VNProfile p(nullptr, 3);
    for (int i = 1; i <= 5; ++i)
        p.insertSample(i, 10 * i);
    // Moves all references so that the newest lands on the given origin. The depth of 3 has kept
    // 30, 40 and 50, which become -20, -10 and 0.
    p.setOrigin(0);
    QCOMPARE(samples(p), (Samples{{-20, 3}, {-10, 4}, {0, 5}}));
    QCOMPARE(p.getFFT(4, &p), &p);
}

VN_TEST(tst_Profile)
#include "tst_Profile.moc"
