// A live plot's columns: the points and the range brought up to date
// sample by sample are those of the same samples summarised at once, and
// only what is new is read; the points keep every sample's value (a spike
// in an old column and in the newest one), drawn in its own pixel column or
// the one left of it, with at most one group of points a pixel column.
#include "testmain.h"

#include "VNVector.h"
#include "VNVectorColumns.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>

using namespace VNModel;

// Named: the tests of a folder are compiled together.
namespace vector_columns {

// A plot 480 pixels wide over `span` ms ending at `right`, values 1:1 and
// downwards from 200.
struct View {
    double span;
    double right;
    QPointF scale() const { return QPointF(480 / span, -1); }
    QPointF offset() const { return QPointF(-(right - span) * 480 / span, 200); }
    double from() const { return right - span; }
};

// The groups of points: a lone point, or first / smallest / largest at
// the first's x, then last. (The x of the first may differ from the other
// two in its last bits: the compiler need not round it to single
// precision.)
struct Group {
    double x, lo, hi;
};
QList<Group> groupsOf(const QVector<QPointF>& points)
{
    const auto same = [](double a, double b) { return std::fabs(a - b) < 1e-4; };
    QList<Group> out;
    for (int i = 0; i < points.size();) {
        const QPointF p = points.at(i);
        if (i + 3 < points.size() && same(points.at(i + 1).x(), p.x()) && same(points.at(i + 2).x(), p.x())) {
            const double a = points.at(i + 1).y();
            const double b = points.at(i + 2).y();
            out.append(Group{p.x(), std::min(a, b), std::max(a, b)});
            i += 4;
        } else {
            out.append(Group{p.x(), p.y(), p.y()});
            i += 1;
        }
    }
    return out;
}

// Every sample of the window is drawn: its value lies within the group
// whose x is the last at or before the sample's own, at most a pixel and a
// half left of it (a column is at most half a pixel wide). No pixel column
// of the 480 has two groups.
void checkEnvelope(VNVector& v, const View& view, const QVector<QPointF>& points)
{
    const QList<Group> groups = groupsOf(points);
    QVERIFY2(groups.size() <= 482, qPrintable(QString::number(groups.size())));
    for (int i = 1; i < groups.size(); ++i)
        QVERIFY2(groups.at(i).x > groups.at(i - 1).x, qPrintable(QString::number(i)));
    unsigned n = 0;
    const QVector<VNPoint> samples = v.getBuffer(&n, view.from(), view.right);
    const float sy = float(view.scale().y());
    const float oy = float(view.offset().y());
    for (const VNPoint& s : samples) {
        if (std::isnan(s.y) || s.x < view.from())
            continue;
        const double x = float(s.x * view.scale().x() + view.offset().x());
        const double y = float(float(s.y) * sy + oy);
        auto g = std::upper_bound(groups.cbegin(), groups.cend(), x + 1e-4,
                                  [](double a, const Group& b) { return a < b.x; });
        QVERIFY2(g != groups.cbegin(), qPrintable(QString::number(s.x)));
        --g;
        QVERIFY2(x - g->x < 1.5 && g->lo - 1e-3 <= y && y <= g->hi + 1e-3,
                 qPrintable(QStringLiteral("sample %1 (%2, %3) in group at %4: %5..%6")
                                .arg(s.x).arg(x).arg(y).arg(g->x).arg(g->lo).arg(g->hi)));
    }
}

// The same points; a value that is no number equals another.
bool same(const QVector<QPointF>& a, const QVector<QPointF>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const QPointF p = a.at(i);
        const QPointF q = b.at(i);
        if (p.x() != q.x() || !(p.y() == q.y() || (std::isnan(p.y()) && std::isnan(q.y()))))
            return false;
    }
    return true;
}

} // namespace vector_columns

using namespace vector_columns;

class tst_VectorColumns : public QObject
{
    Q_OBJECT

private slots:
    // Samples arrive one to three at a time; after each arrival the plot
    // is drawn from the columns kept since the start and compared with
    // the same samples summarised at once. Views: one that stands still
    // over the arriving samples, one whose right edge follows the newest
    // sample, one that holds the whole history of a full vector (the
    // oldest pushed out at each arrival). A spike sits in an old column, a
    // dip arrives as the newest sample and is later replaced in place as
    // the newest, a gap of values that are no number passes.
    void incrementalMatchesWhole_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("still") << QStringLiteral("still");
        QTest::newRow("following") << QStringLiteral("following");
        QTest::newRow("whole full history") << QStringLiteral("whole");
    }
    void incrementalMatchesWhole()
    {
        QFETCH(QString, view);
        const int depth = 20000;
        const int steps = 1500;
        VNVector v(nullptr, view == QLatin1String("whole") ? depth : 2 * depth);
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0, 1);
        double t = 0;
        int i = 0;
        auto add = [&](double value) {
            v.insertSample(value, t);
            t += 1;
            ++i;
        };
        // The old spike leaves the view and the full vector after about
        // 1000 samples.
        for (; i < depth;)
            add(i == 1000 ? 150 : 10 * std::sin(i / 300.0) + noise(random));

        VNVectorColumns kept;
        const quint64 readAtStart = kept.getSamplesRead();
        quint64 readBefore = 0;
        int added = 0;
        for (int step = 0; step < steps; ++step) {
            // At step 900 nothing arrives: the newest sample, drawn before,
            // is replaced by a spike.
            const int n = step == 900 ? 0 : 1 + step % 3;
            for (int k = 0; k < n; ++k) {
                if (step == 400 && k == 0)
                    add(-120); // a dip as the newest sample
                else if (step >= 700 && step < 720)
                    add(std::numeric_limits<double>::quiet_NaN()); // a gap
                else
                    add(10 * std::sin(i / 300.0) + noise(random));
            }
            added += n;
            if (step == 900)
                v.replaceLastSample(170, t - 1); // the newest replaced by a spike

            View w{double(depth) - 1, t - 1};
            if (view == QLatin1String("still"))
                w = View{double(depth + 3 * steps), double(depth + 3 * steps) - 1};
            const QVector<QPointF> points = kept.getBuffer(&v, w.scale(), w.offset(), w.from(), w.right, 480);
            VNVectorColumns whole;
            QVERIFY2(same(points, whole.getBuffer(&v, w.scale(), w.offset(), w.from(), w.right, 480)),
                     qPrintable(QString::number(step)));
            const VNRange range = kept.getRange(&v, w.scale().x(), w.from(), w.right);
            const VNRange fresh = v.getRange(w.from(), w.right);
            QCOMPARE(range.min, fresh.min);
            QCOMPARE(range.max, fresh.max);
            if (step == 0)
                readBefore = kept.getSamplesRead();
            if (step == 300 || step == 400 || step == 401 || step == 901 || step == steps - 1) {
                checkEnvelope(v, w, points);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // Once summarised, each arrival read the new samples and the few of
        // the columns it touched (a column is a quarter pixel: about 10
        // samples here), not the window.
        QVERIFY(readBefore - readAtStart >= quint64(depth) / 2);
        const quint64 perStep = (kept.getSamplesRead() - readBefore) / quint64(steps - 1);
        QVERIFY2(perStep < 40, qPrintable(QString::number(perStep)));
        QVERIFY(kept.getColumnCount() < 3000);
    }

    // A change other than an arrival (a sample changed in place, the depth
    // cut, the samples cleared and others loaded), a zoom or a pan back
    // summarises anew; many arrivals at once move the view far on. The
    // points are those of the samples summarised at once.
    void otherChangesSummariseAnew_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"in place", "depth cut", "cleared", "x zoom", "pan back", "far on"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void otherChangesSummariseAnew()
    {
        QFETCH(QString, change);
        VNVector v(nullptr, 60000);
        for (int i = 0; i < 30000; ++i)
            v.insertSample(std::sin(i / 100.0), i);
        VNVectorColumns kept;
        View w{19999, 29999};
        kept.getBuffer(&v, w.scale(), w.offset(), w.from(), w.right, 480);
        if (change == QLatin1String("in place")) {
            v.getPoint(25000)->y = 80;
        } else if (change == QLatin1String("depth cut")) {
            v.setBufferDepth(15000); // below the samples held
        } else if (change == QLatin1String("cleared")) {
            QVERIFY(v.clear());
            for (int i = 0; i < 30000; ++i)
                v.insertSample(-std::sin(i / 100.0), i);
        } else if (change == QLatin1String("x zoom")) {
            w = View{5000, 29999};
        } else if (change == QLatin1String("pan back")) {
            w = View{19999, 21000};
        } else if (change == QLatin1String("far on")) {
            for (int i = 30000; i < 45000; ++i)
                v.insertSample(std::cos(i / 100.0), i);
            w = View{19999, 44999};
        }
        const QVector<QPointF> points = kept.getBuffer(&v, w.scale(), w.offset(), w.from(), w.right, 480);
        VNVectorColumns whole;
        QCOMPARE(points, whole.getBuffer(&v, w.scale(), w.offset(), w.from(), w.right, 480));
        checkEnvelope(v, w, points);
        const VNRange range = kept.getRange(&v, w.scale().x(), w.from(), w.right);
        QCOMPARE(range.max, v.getRange(w.from(), w.right).max);
        // Columns behind the view are not kept on and on.
        QVERIFY2(kept.getColumnCount() < 3000, qPrintable(QString::number(kept.getColumnCount())));
    }

    // A window of no more than four samples a column is drawn sample by
    // sample, as the vector gives it.
    void fewSamplesDrawnWhole()
    {
        VNVector v(nullptr, 5000);
        for (int i = 0; i < 1500; ++i)
            v.insertSample(std::sin(i / 10.0), i * 10.0);
        VNVectorColumns kept;
        unsigned n = 0;
        const QPointF scale(480 / 15000.0, -20);
        const QPointF offset(0, 100);
        QCOMPARE(kept.getBuffer(&v, scale, offset, 0, 15000, 480), v.getBuffer(scale, offset, &n, 0, 15000, 0, 480));
        QCOMPARE(kept.getColumnCount(), 0);
    }
};

VN_TEST(tst_VectorColumns)
#include "tst_VectorColumns.moc"
