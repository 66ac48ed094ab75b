// The sample vector: the ring over its wrap, ordered insertion, look-ups by
// interpolation, windows, plot reduction and the text loader.
#include "testmain.h"

#include "VNFormat.h"
#include "VNUnits.h"
#include "VNVector.h"

#include <QDateTime>
#include <QTest>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>

using namespace VNModel;

Q_DECLARE_METATYPE(VNModel::Interpolation_t)

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

using Samples = QList<QPointF>; // (reference, value)

// Fills a vector with (value, reference) = (10 * r, r) for each r.
void fill(VNVector& v, const QList<double>& references)
{
    for (double r : references)
        v.insertSample(10 * r, r);
}

// The stored samples in age order as (reference, value).
Samples samples(VNVector& v)
{
    unsigned n = 0;
    const QVector<VNPoint> buffer = v.getBuffer(&n, -Inf, Inf);
    Samples out;
    for (unsigned i = 0; i < n; ++i)
        out << QPointF(buffer[i].x, buffer[i].y);
    return out;
}

double localMs(const QString& text, const QString& format)
{
    return double(QDateTime::fromString(text, format).toSecsSinceEpoch()) * 1000.0;
}

// A vector whose timed lock a test can hold from a thread of its own.
class HeldVector : public VNVector
{
public:
    using VNVector::VNVector;
    QSmartMutex& timedLock() { return m_mutex; }
};

} // namespace

class tst_Vector : public QObject
{
    Q_OBJECT

private slots:
    void ringKeepsNewestInAgeOrder();
    void binSearchOverWrap_data();
    void binSearchOverWrap();
    void raisedDepthAndShrink();
    void getValue_data();
    void getValue();
    void beforeFirstSample();
    void interpolationTokens_data();
    void interpolationTokens();
    void windows();
    void neighbours();
    void plotReduction();
    void extremesAndBoundary();
    void load_data();
    void load();
    void loadHeaderFormats();
    void loadIntoWrappedRing();
    void readersDuringInsertion();
    void readersWhenTheTimedLockGivesUp();
};

void tst_Vector::ringKeepsNewestInAgeOrder()
{
    VNVector v(nullptr, 4);
    fill(v, {1, 2, 3, 4, 5, 6});
    QCOMPARE(v.getCount(), 4u);
    QCOMPARE(v.getCapacity(), 4u);
    QCOMPARE(samples(v), (Samples{{3, 30}, {4, 40}, {5, 50}, {6, 60}}));
    QCOMPARE(v.getMinReference(), 3.0);
    QCOMPARE(v.getMaxReference(), 6.0);
    // -1 is the sample before the newest.
    QVERIFY(v.getPoint(-1));
    QCOMPARE(v.getPoint(-1)->x, 5.0);
    QVERIFY(!v.getPoint(4));
    QCOMPARE(v.getPoint(-5)->x, 5.0); // wrapped once by the count
    QVERIFY(!v.getPoint(-9));

    VNVector empty;
    QVERIFY(!empty.getPoint(0));
    QVERIFY(!empty.getPoint(-1));
    QCOMPARE(empty.getMaxReference(), 0.0);
    QCOMPARE(empty.getNumSamples(3), 0);
    QVERIFY(std::isnan(empty.getValue(1)));
}

void tst_Vector::binSearchOverWrap_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("found"); // reference of the sample found

    QTest::newRow("below every reference") << 0.0 << 40.0;
    QTest::newRow("at the oldest") << 40.0 << 40.0;
    QTest::newRow("between") << 45.0 << 40.0;
    QTest::newRow("at the wrap") << 60.0 << 60.0;
    QTest::newRow("equal references: the last") << 70.0 << 70.0;
    QTest::newRow("just below the newest") << 79.9 << 70.0;
    QTest::newRow("newest") << 80.0 << 80.0;
    QTest::newRow("above") << 1e9 << 80.0;
}

void tst_Vector::binSearchOverWrap()
{
    QFETCH(double, x);
    QFETCH(double, found);
    // The same samples, once in a ring that has wrapped, once stored straight.
    const QList<double> kept{40, 50, 60, 70, 70, 80};
    VNVector wrapped(nullptr, 6);
    fill(wrapped, QList<double>{10, 20, 30} + kept);
    VNVector straight(nullptr, 6);
    fill(straight, kept);
    QCOMPARE(samples(wrapped), samples(straight));

    for (VNVector* v : {&wrapped, &straight}) {
        const int i = v->binSearch(x);
        QVERIFY(i >= 0);
        QCOMPARE(v->getPoint(i)->x, found);
        if (x == 70.0) // the second of the two equal references
            QCOMPARE(v->getNumSamples(x), 1);
    }
    QCOMPARE(wrapped.getNumSamples(x), straight.getNumSamples(x));
}

void tst_Vector::raisedDepthAndShrink()
{
    VNVector v(nullptr, 4);
    fill(v, {1, 2, 3, 4, 5}); // wrapped: 2 .. 5, head at slot 0
    // A larger depth on insertion: the ring first overwrites up to the end
    // of its old storage, then grows again; age order holds throughout.
    v.insertSample(60, 6, 8);
    QCOMPARE(v.getBufferDepth(), 8u);
    QCOMPARE(samples(v), (Samples{{3, 30}, {4, 40}, {5, 50}, {6, 60}}));
    fill(v, {7, 8});
    QCOMPARE(v.getCount(), 4u);
    fill(v, {9, 10, 11, 12});
    QCOMPARE(v.getCount(), 8u);
    QCOMPARE(samples(v).first().x(), 5.0);
    fill(v, {13});
    QCOMPARE(samples(v).first().x(), 6.0);
    QCOMPARE(samples(v).last().x(), 13.0);

    v.setBufferDepth(3);
    QCOMPARE(v.getCapacity(), 3u);
    QCOMPARE(samples(v), (Samples{{11, 110}, {12, 120}, {13, 130}}));
    v.setBufferDepth(0); // ignored
    QCOMPARE(v.getBufferDepth(), 3u);
    fill(v, {14});
    QCOMPARE(samples(v), (Samples{{12, 120}, {13, 130}, {14, 140}}));

    // Preallocation never goes past the depth; the samples stay.
    QVERIFY(v.resize(100));
    QCOMPARE(v.getCapacity(), 3u);
    QCOMPARE(samples(v).size(), 3);
}

void tst_Vector::getValue_data()
{
    QTest::addColumn<Interpolation_t>("mode");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");

    // Samples (reference, value): (10, 100), (20, 300), (40, 200).
    QTest::newRow("none: between") << INTERPOLATION_NONE << 15.0 << 100.0;
    QTest::newRow("none: at a sample") << INTERPOLATION_NONE << 20.0 << 300.0;
    QTest::newRow("none: below the oldest") << INTERPOLATION_NONE << 0.0 << 100.0;
    QTest::newRow("none: above the newest") << INTERPOLATION_NONE << 99.0 << 200.0;
    QTest::newRow("linear: between") << INTERPOLATION_LINEAR << 15.0 << 200.0;
    QTest::newRow("linear: falling") << INTERPOLATION_LINEAR << 30.0 << 250.0;
    QTest::newRow("linear: at a sample") << INTERPOLATION_LINEAR << 20.0 << 300.0;
    QTest::newRow("linear: below the oldest") << INTERPOLATION_LINEAR << 5.0 << 100.0;
    QTest::newRow("linear: at the newest") << INTERPOLATION_LINEAR << 40.0 << 200.0;
    // Not implemented modes interpolate linearly instead of giving x back.
    QTest::newRow("spline") << INTERPOLATION_SPLINE << 15.0 << 200.0;
    QTest::newRow("lagrangian") << INTERPOLATION_LAGRANGIAN << 30.0 << 250.0;
    QTest::newRow("mode 4: 0 inside") << Interpolation_t(4) << 15.0 << 0.0;
    QTest::newRow("mode 4: oldest below") << Interpolation_t(4) << 1.0 << 100.0;
}

void tst_Vector::getValue()
{
    QFETCH(Interpolation_t, mode);
    QFETCH(double, x);
    QFETCH(double, expected);
    VNVector v(nullptr, nullptr, nullptr, mode);
    v.insertSample(100, 10);
    v.insertSample(300, 20);
    v.insertSample(200, 40);
    QCOMPARE(v.getValue(x), expected);
}

void tst_Vector::beforeFirstSample()
{
    VNVector v(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR);
    v.insertSample(100, 10);
    v.insertSample(200, 20);
    // Without a start value: the first sample's value.
    QCOMPARE(v.getValue(5), 100.0);
    // From the start value at reference 0 to the first sample.
    v.setDefaultValue(0);
    QCOMPARE(v.getValue(5), 50.0);
    QCOMPARE(v.getValue(-10), -100.0);
    // Not in "None".
    v.setInterpolation(INTERPOLATION_NONE);
    QCOMPARE(v.getValue(5), 100.0);

    VNVector empty;
    empty.setDefaultValue(7);
    QCOMPARE(empty.getValue(1), 7.0);
}

void tst_Vector::interpolationTokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("mode");
    QTest::newRow("None") << "None" << 0;
    QTest::newRow("other case") << "linear" << 1;
    QTest::newRow("Spline") << "SPLINE" << 2;
    QTest::newRow("Lagrangian") << "Lagrangian" << 3;
    QTest::newRow("unknown") << "cubic" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_Vector::interpolationTokens()
{
    QFETCH(QString, token);
    QFETCH(int, mode);
    QCOMPARE(INTERPOLATION_TOKENS, (QStringList{"None", "Linear", "Spline", "Lagrangian"}));
    VNVector v;
    v.setInterpolation(INTERPOLATION_LAGRANGIAN);
    v.setInterpolationByString(token);
    QCOMPARE(int(v.getInterpolation()), mode);
}

void tst_Vector::windows()
{
    VNVector v(nullptr, 6);
    fill(v, {1, 2, 3, 4, 5, 6, 7, 8, 9}); // holds 4 .. 9, wrapped

    unsigned n = 0;
    // The window starts at the last sample at or before from, ends at the
    // last at or before to.
    QVector<VNPoint> w = v.getBuffer(&n, 5.5, 7.5);
    QCOMPARE(n, 3u);
    QCOMPARE(w[0].x, 5.0);
    QCOMPARE(w[2].x, 7.0);
    w = v.getBuffer(&n, 0, 5);
    QCOMPARE(n, 2u);
    QCOMPARE(w[0].x, 4.0);
    w = v.getBuffer(&n, 8, 100);
    QCOMPARE(n, 2u);
    QCOMPARE(w[1].x, 9.0);
    // A reversed window is empty.
    w = v.getBuffer(&n, 8, 5);
    QCOMPARE(n, 0u);
    QVERIFY(w.isEmpty());

    // Each caller gets its own copy.
    QVector<VNPoint> a = v.getBuffer(&n, -Inf, Inf);
    const QVector<VNPoint> b = v.getBuffer(&n, -Inf, Inf);
    a[0].y = -1;
    QCOMPARE(b[0].y, 40.0);
    QVERIFY(a.constData() != b.constData());

    // Range of a window; the whole axis gives the widened extremes.
    v.insertSample(-5, 10); // smallest ever, also in the window below
    const VNRange r = v.getRange(6, 8.5);
    QCOMPARE(r.min, 60.0);
    QCOMPARE(r.max, 80.0);
    const VNRange all = v.getRange(-Inf, Inf);
    QCOMPARE(all.min, -5.0);
    QCOMPARE(all.max, 90.0); // 10 .. 30 have left the ring; the extremes stay widened
}

void tst_Vector::neighbours()
{
    VNVector v(nullptr, 5);
    // value 10 r at reference r: 3 .. 7 kept, wrapped
    fill(v, {1, 2, 3, 4, 5, 6, 7});
    QCOMPARE(v.getShiftedReference(4, 2), 6.0);
    QCOMPARE(v.getShiftedReference(5, -2), 3.0);
    // Past the newest the index wraps once to the oldest.
    QCOMPARE(v.getShiftedReference(7, 1), 3.0);
    QCOMPARE(v.getShiftedReference(5, 50), 5.0);
    QCOMPARE(v.getNumSamples(3), 4);
    QCOMPARE(v.getNumSamples(7), 0);

    // Where the curve reaches a value.
    QCOMPARE(v.getReference(45, 0), 4.5);
    QCOMPARE(v.getReference(45, 2), 7.0);   // from the third sample on: not reached
    QCOMPARE(v.getReference(1000, 0), 7.0); // never reached: the newest
    QCOMPARE(v.getReference(NaN, 1), v.getPoint(1)->x);

    v.replaceLastSample(-1, 6);
    QCOMPARE(v.getValue(7), 70.0);
    v.replaceLastSample(-1, 7);
    QCOMPARE(v.getValue(7), -1.0);
}

void tst_Vector::plotReduction()
{
    VNVector v(nullptr, 20000);
    for (int i = 0; i < 10000; ++i) {
        double y = std::sin(i / 300.0);
        if (i == 4321)
            y = 50; // a spike
        if (i == 7777)
            y = -40; // a dip
        v.insertSample(y, 1000.0 + i);
    }

    unsigned n = 0;
    const QPointF scale(0.5, 2);
    const QPointF offset(-500, 1);
    const QVector<QPointF> points = v.getBuffer(scale, offset, &n, 1000, 10999, 0, 100);
    QCOMPARE(n, 400u);
    QCOMPARE(points.size(), 400);
    // The first point is the first sample, scaled and offset.
    QCOMPARE(points[0], QPointF(0, 2 * std::sin(0.0) + 1));
    double top = -Inf;
    double bottom = Inf;
    for (int i = 0; i < points.size(); ++i) {
        top = std::max(top, points[i].y());
        bottom = std::min(bottom, points[i].y());
        if (i > 0)
            QVERIFY2(points[i].x() >= points[i - 1].x(), qPrintable(QString::number(i)));
    }
    // The extremes survive the reduction.
    QCOMPARE(top, 2 * 50.0 + 1);
    QCOMPARE(bottom, 2 * -40.0 + 1);
    QCOMPARE(points.last().x(), float(0.5 * 10998 - 500)); // last sample below the last bound

    // A window of 300 samples is not reduced, nor is columns -1.
    QVector<QPointF> all = v.getBuffer(QPointF(1, 1), QPointF(0, 0), &n, 2000, 2299, 0, 100);
    QCOMPARE(n, 300u);
    QCOMPARE(all.first(), QPointF(2000, float(std::sin(1000 / 300.0))));
    all = v.getBuffer(QPointF(1, 1), QPointF(0, 0), &n, -Inf, Inf, 0, -1);
    QCOMPARE(n, 10000u);

    // One plot column summarised from a storage slot.
    QPointF column[4];
    int i = 4300;
    QCOMPARE(v.getRangedBuffer(column, i, 1000.0 + 4400), 100);
    QCOMPARE(i, 4400);
    QCOMPARE(column[0], QPointF(5300, std::sin(4300 / 300.0)));
    QCOMPARE(column[2], QPointF(5300, 50));
    QCOMPARE(column[3], QPointF(5399, std::sin(4399 / 300.0)));
}

void tst_Vector::extremesAndBoundary()
{
    VNVector v;
    QCOMPARE(v.getBoundary(), QRectF());
    v.insertSample(NaN, 1); // a missing value does not become an extreme
    v.insertSample(5, 2);
    v.insertSample(-3, 4);
    v.insertSample(2, 6);
    QCOMPARE(v.getMinValue(), -3.0);
    QCOMPARE(v.getMaxValue(), 5.0);
    QCOMPARE(v.getBoundary(), QRectF(1, -3, 5, 8));

    VNVector preallocated;
    QVERIFY(preallocated.resize(10));
    preallocated.insertSample(7, 1);
    preallocated.insertSample(9, 2);
    QCOMPARE(preallocated.getMinValue(), 7.0);
}

void tst_Vector::load_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Samples>("loaded"); // (reference, value), in reference order

    QTest::newRow("bracketed pairs on one line") << "(1,2),(3,4)" << true << Samples{{2, 1}, {4, 3}};
    QTest::newRow("bracketed pairs then a line end") << "[1,2],<3,4>\n" << false << Samples{{2, 1}, {4, 3}};
    QTest::newRow("comma lines, unsorted") << "1.5, 300\n2.5, 100\n" << true << Samples{{100, 2.5}, {300, 1.5}};
    QTest::newRow("blank lines between") << "1,2\n\n3,4\r\n" << true << Samples{{2, 1}, {4, 3}};
    QTest::newRow("blank separated") << "1 2\n3e1 4\n" << true << Samples{{2, 1}, {4, 30}};
    QTest::newRow("four tokens") << "1 2 3 4\n5 6 7 8\n" << true << Samples{{2, 1}, {6, 5}};
    QTest::newRow("leading counter") << "1 2.5 300\n2 3.5 400\n" << true << Samples{{300, 2.5}, {400, 3.5}};
    QTest::newRow("comment and unknown header") << "# a comment line\nFoo,Bar\n1,2\n" << true << Samples{{2, 1}};
    QTest::newRow("mixed shapes fail") << "1,2\n3 4\n5,6\n" << false << Samples{{2, 1}};
    QTest::newRow("last line without end") << "1,2\n3,4" << false << Samples{{2, 1}};
    QTest::newRow("empty") << "" << false << Samples{};
    QTest::newRow("header only") << "Foo,Bar\n" << false << Samples{};
    QTest::newRow("date reference")
        << "1.5, 2010/05/01 12:00:00\n2.5, 2010/05/01 12:00:01\n" << true
        << Samples{{localMs("2010/05/01 12:00:00", "yyyy/MM/dd hh:mm:ss"), 1.5},
                   {localMs("2010/05/01 12:00:01", "yyyy/MM/dd hh:mm:ss"), 2.5}};
    QTest::newRow("time with fraction, whole seconds")
        << "2, 12:00:00.5\n" << true << Samples{{localMs("12:00:00", "hh:mm:ss"), 2}};
    QTest::newRow("date value column")
        << "2010/05/01, 7\n" << true << Samples{{7, localMs("2010/05/01", "yyyy/MM/dd")}};
    QTest::newRow("header then times")
        << "Foo,Bar\n1, 12:00:00\n" << true << Samples{{localMs("12:00:00", "hh:mm:ss"), 1}};
    QTest::newRow("bad date line skipped")
        << "1, 12:00:00\n2, 99:99:99\n3, 12:00:01\n" << true
        << Samples{{localMs("12:00:00", "hh:mm:ss"), 1}, {localMs("12:00:01", "hh:mm:ss"), 3}};
}

void tst_Vector::load()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(Samples, loaded);
    VNVector v;
    v.setLogging(true);
    QCOMPARE(v.load(text), ok);
    QCOMPARE(samples(v), loaded);
    QVERIFY(v.isLogging()); // restored
    // Sequential again: a new sample goes after the newest.
    v.insertSample(-1, -1e15);
    QCOMPARE(samples(v).last().x(), -1e15);

    QCOMPARE(VNVector::dateFormatFor("2010/05/01 12:00:00"), QString("yyyy/MM/dd hh:mm:ss"));
    QCOMPARE(VNVector::dateFormatFor("12:00:00.5"), QString("hh:mm:ss.z"));
    QCOMPARE(VNVector::dateFormatFor("2010/05/01"), QString("yyyy/MM/dd"));
}

void tst_Vector::loadHeaderFormats()
{
    VNFormat* const milli = VNUnits::addUnits(VT_NUMBER, "TstVecMilli", "tvm", 1000, 0);
    VNFormat* const shifted = VNUnits::addUnits(VT_NUMBER, "TstVecShifted", "tvs", 1, 10);
    QVERIFY(milli && shifted);

    VNVector v;
    QVERIFY(v.load("TstVecMilli,TstVecShifted\n1500, 310\n2500, 410\n"));
    QCOMPARE(samples(v), (Samples{{300, 1.5}, {400, 2.5}}));
    QCOMPARE(v.getValueFormatObject(), milli);
    QCOMPARE(v.getReferenceFormatObject(), shifted);

    // Only one known name: converted by it, but the vector's formats stay.
    VNVector w;
    QVERIFY(w.load("TstVecMilli,Nothing\n1500, 310\n"));
    QCOMPARE(samples(w), (Samples{{310, 1.5}}));
    QVERIFY(!w.getValueFormatObject());
}

void tst_Vector::loadIntoWrappedRing()
{
    VNVector v(nullptr, 4);
    fill(v, {1, 2, 3, 4, 5, 6}); // 3 .. 6, wrapped
    // Full and ordered: a sample inside the range pushes out the largest
    // reference, one past every reference pushes out the smallest.
    QVERIFY(v.load("35,3.5\n"));
    QCOMPARE(samples(v), (Samples{{3, 30}, {3.5, 35}, {4, 40}, {5, 50}}));
    QVERIFY(v.load("1,0.5\n"));
    QCOMPARE(samples(v), (Samples{{0.5, 1}, {3, 30}, {3.5, 35}, {4, 40}}));
    QVERIFY(v.load("99,99\n"));
    QCOMPARE(samples(v), (Samples{{3, 30}, {3.5, 35}, {4, 40}, {99, 99}}));
    // Back in sequence: the ring overwrites its oldest.
    v.insertSample(100, 100);
    QCOMPARE(samples(v), (Samples{{3.5, 35}, {4, 40}, {99, 99}, {100, 100}}));
}

void tst_Vector::readersDuringInsertion()
{
    VNVector v(nullptr, 512);
    std::atomic<bool> done{false};
    QThread* writer = QThread::create([&] {
        for (int i = 0; i < 50000; ++i)
            v.insertSample(i % 97, i);
        done = true;
    });
    writer->start();
    int windows = 0;
    bool ordered = true;
    while (!done) {
        unsigned n = 0;
        const QVector<VNPoint> w = v.getBuffer(&n, -Inf, Inf);
        ordered = ordered && n <= 512 && int(n) == w.size();
        for (int i = 1; i < w.size(); ++i)
            ordered = ordered && w[i].x == w[i - 1].x + 1;
        v.getValue(windows);
        ++windows;
    }
    writer->wait();
    delete writer;
    QVERIFY(ordered);
    QCOMPARE(v.getMaxReference(), 49999.0);
}

// A thread that holds the timed lock for a while makes the other callers give
// up waiting and go on: a reader must then still never see a table half loaded
// by another thread that also went on.
void tst_Vector::readersWhenTheTimedLockGivesUp()
{
    const int rows = 100000;
    QString text;
    text.reserve(rows * 12);
    for (int i = 0; i < rows; ++i)
        text += QString::number(i % 13) + QStringLiteral(",") + QString::number(i) + QLatin1Char('\n');

    HeldVector v(nullptr, unsigned(rows));
    QSemaphore held;
    QThread* holder = QThread::create([&] {
        v.timedLock().lock();
        held.release();
        QThread::msleep(300);
        v.timedLock().unlock();
    });
    holder->start();
    held.acquire();

    std::atomic<bool> loaded{false};
    QThread* loader = QThread::create([&] {
        v.load(text);
        loaded = true;
    });
    loader->start();
    QThread::msleep(50);
    QList<unsigned> seen;
    while (!loaded) {
        unsigned n = 0;
        v.getBuffer(&n, -Inf, Inf);
        seen << n;
    }
    loader->wait();
    holder->wait();
    delete loader;
    delete holder;

    for (unsigned n : std::as_const(seen))
        QVERIFY2(n == 0 || n == unsigned(rows), qPrintable(QStringLiteral("a reader saw %1 rows").arg(n)));
    QCOMPARE(v.getCount(), unsigned(rows));
}

VN_TEST(tst_Vector)
#include "tst_Vector.moc"
