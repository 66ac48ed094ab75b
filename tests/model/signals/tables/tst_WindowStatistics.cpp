// Window statistics of equations over a node's own buffer and over a
// signal's history, the bounds of "max" and "min" without a window, the
// rolling average and the Butterworth low-pass filter, against values
// computed by hand.
#include "testmain.h"
#include "../EquationTestSupport.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNGlobals.h"
#include "VNProfile.h"
#include "VNWindowStatistics.h"
#include "simulatedtime.h"

#include <QTest>

#include <cmath>
#include <complex>
#include <memory>

using namespace VNModel;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const double Pi = 3.14159265358979323846;

typedef std::unique_ptr<VNAdvancedTerm> Term;

Term parse(const QString& text)
{
    return equationtest::parseWhole(text);
}

using equationtest::same;

QString listText(const QList<double>& l)
{
    QStringList parts;
    for (double v : l)
        parts << QString::number(v, 'g', 12);
    return parts.join(QLatin1Char(' '));
}

using vntest::SimulatedTime;

class StatSignal : public VNAbstractSignal
{
public:
    explicit StatSignal(const QString& name)
        : VNAbstractSignal(nullptr, name, name, QString(), QString(), nullptr, 512)
    {
    }
    void setCalibration(VNProfile* table)
    {
        delete m_calibration;
        m_calibration = table;
    }
};

// The second-order low-pass by the bilinear transform with K = tan(pi fc).
struct LowPass {
    double g, a1, a2;
    explicit LowPass(double fc)
    {
        const double k = std::tan(Pi * fc);
        const double r = 1.4142; // sqrt(2) as the filter table holds it
        const double d = 1 + r * k + k * k;
        g = k * k / d;
        a1 = 2 * (k * k - 1) / d;
        a2 = (1 - r * k + k * k) / d;
    }
};

// |H| of the node's cascade of sections at the share fc of the sampling rate.
double magnitude(const VNBasicTerm* node, double fc)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * Pi * fc); // z^-1
    std::complex<double> h = node->m_polynomial.at(0);
    for (size_t j = 1; j + 1 < node->m_polynomial.size(); j += 2) {
        const double a1 = node->m_polynomial[j];
        const double a2 = node->m_polynomial[j + 1];
        h *= (1.0 + 2.0 * z1 + z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    }
    return std::abs(h);
}

// The first node of the tree from head (chains, sub-chains, shifts) that
// calls fn.
VNBasicTerm* findFunction(VNBasicTerm* head, Function_t fn)
{
    for (VNBasicTerm* n = head; n; n = n->m_next) {
        if (n->m_function == fn)
            return n;
        for (VNBasicTerm* inner : {n->m_subTerm.get(), n->m_shiftTerm.get()})
            if (VNBasicTerm* found = findFunction(inner, fn))
                return found;
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(QList<double>)

class tst_WindowStatistics : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void expressionWindow_data();
    void expressionWindow();
    void eachNodeKeepsItsBuffer();
    void signalHistory_data();
    void signalHistory();
    void boundsAndPassThrough_data();
    void boundsAndPassThrough();
    void shiftRunsOncePerEvaluation_data();
    void shiftRunsOncePerEvaluation();

    void rollingAverage_data();
    void rollingAverage();

    void butterworthOutputs_data();
    void butterworthOutputs();
    void butterworthCoefficients_data();
    void butterworthCoefficients();
    void butterworthCutoff_data();
    void butterworthCutoff();
    void butterworthNodesKeepTheirCutoff();

private:
    StatSignal* m_t1 = nullptr;
};

void tst_WindowStatistics::init()
{
    m_t1 = new StatSignal(QStringLiteral("WS.T1"));
    m_t1->setRange(0, 300);
}

void tst_WindowStatistics::cleanup()
{
    delete m_t1;
    m_t1 = nullptr;
}

// ---- Window statistics ---------------------------------------------------------------------------------------

void tst_WindowStatistics::expressionWindow_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QList<double>>("operands");
    QTest::addColumn<QList<double>>("expected"); // the outputs from checkFrom on
    QTest::addColumn<int>("checkFrom");

    // The buffer holds one operand per evaluation, the newest the current
    // one; a short buffer is served with what there is.
    QTest::newRow("avg") << "avg(x){-3}" << QList<double>{1, 2, 3, 4, 5} << QList<double>{1, 2, 2.5, 3, 4} << 0;
    QTest::newRow("avg as a time span") << "avg(x){3000}" << QList<double>{1, 2, 3, 4, 5}
                                        << QList<double>{3, 4} << 3;
    // Until three readings are there, the median follows the average (the
    // newest reading), not 0.
    QTest::newRow("median") << "median(x){-3}" << QList<double>{5, 1, 9, 3, 7} << QList<double>{5, 1, 5, 3, 7}
                            << 0;
    QTest::newRow("median of four") << "median(x){-4}" << QList<double>{1, 10, 2, 3} << QList<double>{2.5} << 3;
    QTest::newRow("dif") << "dif(x){-3}" << QList<double>{1, 5, 2, 8, 4, 3} << QList<double>{6, 6, 5} << 3;
    // One sample a second: per ms.
    QTest::newRow("slope") << "slope(x){-3}" << QList<double>{1, 3, 5, 7, 9}
                           << QList<double>{0, 0.002, 0.002, 0.002, 0.002} << 0;
    QTest::newRow("stable on a line") << "stable(x){-3}" << QList<double>{1, 3, 5, 7} << QList<double>{0} << 3;
    // Slope 0.9 per second, residual sum 0.7: the standard error of the
    // slope relative to the slope.
    QTest::newRow("stable") << "stable(x){-3}" << QList<double>{0, 1, 1, 3}
                            << QList<double>{std::sqrt(0.7 / 2 / 5) / 0.9} << 3;
    QTest::newRow("window of no samples") << "avg(x){0}" << QList<double>{4, 8} << QList<double>{4, 8} << 0;
}

void tst_WindowStatistics::expressionWindow()
{
    QFETCH(QString, equation);
    QFETCH(QList<double>, operands);
    QFETCH(QList<double>, expected);
    QFETCH(int, checkFrom);

    SimulatedTime simulated;
    Term t = parse(equation);
    QVERIFY(t);
    QList<double> got;
    for (double x : operands) {
        VNAbstractSignal::timeScan();
        got << t->value(0, x);
    }
    got = got.mid(checkFrom);
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(same(got[i], expected[i]), qPrintable(listText(got) + " / " + listText(expected)));
}

// Two calls of the same window keep buffers of their own.
void tst_WindowStatistics::eachNodeKeepsItsBuffer()
{
    Term a = parse(QStringLiteral("avg(x){-3}"));
    Term b = parse(QStringLiteral("avg(x){-3}"));
    QVERIFY(a && b);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(a->value(0, 1), 1.0);
        QCOMPARE(b->value(0, 9), 9.0);
    }
    QCOMPARE(a->m_profile->getCount(), 4u);
    QCOMPARE(b->m_profile->getCount(), 4u);
}

void tst_WindowStatistics::signalHistory_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<double>("expected");

    // History 4 8 1 6 3 7 (newest last).
    QTest::newRow("max") << "max(WS.T1){-5}" << 8.0;
    QTest::newRow("min") << "min(WS.T1){-5}" << 1.0;
    QTest::newRow("max of the newest") << "max(WS.T1){-2}" << 7.0;
    QTest::newRow("avg") << "avg(WS.T1){-3}" << (7.0 + 3 + 6) / 3;
    QTest::newRow("median") << "median(WS.T1){-4}" << (3.0 + 6) / 2;
    QTest::newRow("dif") << "dif(WS.T1){-4}" << 6.0;
    QTest::newRow("slope") << "slope(WS.T1){-1}" << 4.0 / 1000;
}

// A call that reads a signal works on the signal's history and adds nothing
// to it.
void tst_WindowStatistics::signalHistory()
{
    QFETCH(QString, equation);
    QFETCH(double, expected);

    VNProfile* history = VNWindowStatistics::signalHistory(m_t1, true);
    QVERIFY(history);
    QCOMPARE(VNWindowStatistics::signalHistory(m_t1, false), history);
    const double t0 = 1.7e12;
    int i = 0;
    for (double v : {4, 8, 1, 6, 3, 7})
        history->insertSample(v, t0 + 1000 * i++);

    Term t = parse(equation);
    QVERIFY(t);
    QVERIFY(t->sourceSignal() == m_t1);
    QVERIFY(same(t->value(0, 0), expected));
    QVERIFY(same(t->value(0, 0), expected));
    QCOMPARE(history->getCount(), 6u);
}

void tst_WindowStatistics::boundsAndPassThrough_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<bool>("attribute"); // the call reads the attribute WS.A instead
    QTest::addColumn<bool>("calibrated");
    QTest::addColumn<double>("expected");

    // WS.T1: 20 in [0, 300]; calibration values 1.5 .. 273. WS.A: 5 in [-10, 10].
    QTest::newRow("max without window") << "max(WS.T1)" << false << false << 300.0;
    QTest::newRow("min without window") << "min(WS.T1)" << false << false << 0.0;
    QTest::newRow("max narrowed by calibration") << "max(WS.T1)" << false << true << 273.0;
    QTest::newRow("min narrowed by calibration") << "min(WS.T1)" << false << true << 1.5;
    QTest::newRow("avg without window") << "avg(x + 2)" << false << false << 5.0;
    QTest::newRow("avg of an attribute") << "avg(WS.T1){-5}" << true << false << 5.0;
    QTest::newRow("max of an attribute") << "max(WS.T1){-5}" << true << false << 10.0;
    QTest::newRow("min of an attribute") << "min(WS.T1){-5}" << true << false << -10.0;
    // A history made on first use holds the current sample.
    QTest::newRow("avg of a new history") << "avg(WS.T1){-5}" << false << false << 20.0;
    QTest::newRow("max of a new history") << "max(WS.T1){-5}" << false << false << 20.0;
}

void tst_WindowStatistics::boundsAndPassThrough()
{
    QFETCH(QString, equation);
    QFETCH(bool, attribute);
    QFETCH(bool, calibrated);
    QFETCH(double, expected);

    m_t1->refreshValue(20);
    QCOMPARE(m_t1->getValue(), 20.0);
    if (calibrated) {
        auto* table = new VNProfile(nullptr, 0u);
        table->insertSample(273, 300);
        table->insertSample(1.5, 0);
        m_t1->setCalibration(table);
    }
    VNValue a(nullptr, QStringLiteral("WS.A"), nullptr, false, 0);
    a.setRange(-10, 10);
    a.refreshValue(5);
    QCOMPARE(a.getValue(), 5.0);

    Term t = parse(equation);
    QVERIFY(t);
    if (attribute)
        t->m_source = &a;
    QVERIFY(same(t->value(0, 3), expected));
}

void tst_WindowStatistics::shiftRunsOncePerEvaluation_data()
{
    QTest::addColumn<int>("levels");
    QTest::newRow("one statistic around it") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("twelve") << 12;
}

// A statistic whose window is worked out by a chain that holds further
// statistics runs that chain once an evaluation: the buffer of the innermost
// call takes one reading an evaluation, however deep the nesting (each level
// ran the levels below it twice, and a few hundred characters of nested
// windows held a unit's tick for seconds).
void tst_WindowStatistics::shiftRunsOncePerEvaluation()
{
    QFETCH(int, levels);

    QString text = QStringLiteral("avg(x){-1000}");
    for (int i = 0; i < levels; ++i)
        text = QStringLiteral("max(WS.T1){%1*0 - 2}").arg(text);
    Term t = parse(text);
    QVERIFY(t);
    VNBasicTerm* inner = findFunction(t.get(), FN_AVG);
    QVERIFY(inner);
    QVERIFY(inner->m_profile);
    const unsigned before = inner->m_profile->getCount();

    t->value(0, 0);
    QCOMPARE(inner->m_profile->getCount(), before + 1);
    t->walkValue(0, 0);
    QCOMPARE(inner->m_profile->getCount(), before + 2);
    // The window is the shift's value all the same.
    QCOMPARE(t->m_window, -2);
}

// ---- Rolling average --------------------------------------------------------------------------------------------

void tst_WindowStatistics::rollingAverage_data()
{
    QTest::addColumn<QList<double>>("operands");
    QTest::addColumn<QList<double>>("expected");
    QTest::addColumn<int>("stored");

    // rollavg(x){-2}: from the fourth evaluation (2 * mean of the newest two
    // outputs + x) / 3.
    QTest::newRow("blend") << QList<double>{3, 3, 6, 9, 0} << QList<double>{3, 3, 6, 6, 4} << 5;
    QTest::newRow("NaN passes, nothing stored") << QList<double>{3, NaN, 3} << QList<double>{3, NaN, 3} << 2;
    // The infinite output is stored as 0: (2 * (0 + 6) / 2 + 3) / 3.
    QTest::newRow("infinite output stored as 0") << QList<double>{3, 3, 6, Inf, 3}
                                                 << QList<double>{3, 3, 6, Inf, 3} << 5;
}

void tst_WindowStatistics::rollingAverage()
{
    QFETCH(QList<double>, operands);
    QFETCH(QList<double>, expected);
    QFETCH(int, stored);

    Term t = parse(QStringLiteral("rollavg(x){-2}"));
    QVERIFY(t);
    QVERIFY(t->m_profile); // made when the call was parsed
    QList<double> got;
    for (double x : operands)
        got << t->value(0, x);
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(same(got[i], expected[i]), qPrintable(listText(got) + " / " + listText(expected)));
    QCOMPARE(int(t->m_profile->getCount()), stored);
    QCOMPARE(t->m_profile->getMaxValue() < Inf, true);
}

// ---- Low-pass filter ----------------------------------------------------------------------------------------------

void tst_WindowStatistics::butterworthOutputs_data()
{
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QList<double>>("operands");
    QTest::addColumn<QList<double>>("expected");

    QTest::newRow("three samples pass") << "butterworth(x){-3}" << QList<double>{1, 5, -2, 7}
                                        << QList<double>{1, 5, -2, 7};
    QTest::newRow("no window passes") << "butterworth(x)" << QList<double>{1, 5} << QList<double>{1, 5};
    // Cutoff at 1/4 of the sampling rate (K = 1): g = 1/(2 + 1.4142),
    // a1 = 0, a2 = (2 - 1.4142)/(2 + 1.4142); the first value passes.
    QTest::newRow("step, K = 1") << "butterworth(x){-4}" << QList<double>{10, 10, 10, 10, 10, 10}
                                 << QList<double>{10, 2.9289438228574776, 8.786831468572434, 11.213234347305399,
                                                  10.208152459056372, 9.79183624841793};
    // A missing value passes and leaves the filter as it was.
    QTest::newRow("NaN skipped") << "butterworth(x){-4}" << QList<double>{10, 10, NaN, 10, 10}
                                 << QList<double>{10, 2.9289438228574776, NaN, 8.786831468572434,
                                                  11.213234347305399};
}

void tst_WindowStatistics::butterworthOutputs()
{
    QFETCH(QString, equation);
    QFETCH(QList<double>, operands);
    QFETCH(QList<double>, expected);

    Term t = parse(equation);
    QVERIFY(t);
    QList<double> got;
    for (double x : operands)
        got << t->value(0, x);
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(same(got[i], expected[i]), qPrintable(listText(got) + " / " + listText(expected)));
}

void tst_WindowStatistics::butterworthCoefficients_data()
{
    QTest::addColumn<int>("window");
    QTest::newRow("4") << 4;
    QTest::newRow("8") << 8;
    QTest::newRow("20") << 20;
    QTest::newRow("100") << 100;
}

// The second-order coefficients are those of the closed form, and the
// filter settles on a constant input (gain 1).
void tst_WindowStatistics::butterworthCoefficients()
{
    QFETCH(int, window);

    Term t = parse(QStringLiteral("butterworth(x){-%1}").arg(window));
    QVERIFY(t);
    t->value(0, 1);
    const LowPass expected(1.0 / window);
    QCOMPARE(int(t->m_polynomial.size()), 3);
    QCOMPARE(int(t->m_filterState.size()), 2);
    QVERIFY(same(t->m_polynomial[0], expected.g));
    QVERIFY(std::fabs(t->m_polynomial[1] - expected.a1) < 1e-12);
    QVERIFY(same(t->m_polynomial[2], expected.a2));

    double y = 0;
    for (int i = 0; i < 50 * window; ++i)
        y = t->value(0, 1);
    QVERIFY2(std::fabs(y - 1) < 1e-6, qPrintable(QString::number(y, 'g', 12)));
}

void tst_WindowStatistics::butterworthCutoff_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("cutoff");
    QTest::newRow("order 2") << 2 << 0.1;
    QTest::newRow("order 2, low") << 2 << 0.01;
    QTest::newRow("order 4") << 4 << 0.1;
    QTest::newRow("order 6") << 6 << 0.05;
    QTest::newRow("order 8") << 8 << 0.2;
}

// Every even order is 3 dB down at its cutoff and flat at DC; odd orders
// and cutoffs outside (0, 0.5) are refused.
void tst_WindowStatistics::butterworthCutoff()
{
    QFETCH(int, order);
    QFETCH(double, cutoff);

    VNAdvancedTerm node(nullptr);
    QVERIFY(VNWindowStatistics::getButterworthCoefficients(&node, cutoff, order, 1));
    QCOMPARE(int(node.m_polynomial.size()), order + 1);
    QCOMPARE(int(node.m_filterState.size()), order);
    QVERIFY2(std::fabs(magnitude(&node, cutoff) - std::sqrt(0.5)) < 2e-3,
             qPrintable(QString::number(magnitude(&node, cutoff))));
    QVERIFY(std::fabs(magnitude(&node, 0) - 1) < 1e-9);
    QVERIFY(magnitude(&node, 0.45) < 0.1);

    const std::vector<double> kept = node.m_polynomial;
    QVERIFY(!VNWindowStatistics::getButterworthCoefficients(&node, cutoff, order + 1, 1));
    QVERIFY(!VNWindowStatistics::getButterworthCoefficients(&node, 0.5, order, 1));
    QVERIFY(!VNWindowStatistics::getButterworthCoefficients(&node, 0, order, 1));
    QVERIFY(node.m_polynomial == kept);
}

// Filters of different windows each keep the coefficients of their own
// cutoff, whichever is made first.
void tst_WindowStatistics::butterworthNodesKeepTheirCutoff()
{
    Term a = parse(QStringLiteral("butterworth(x){-4}"));
    Term b = parse(QStringLiteral("butterworth(x){-10}"));
    QVERIFY(a && b);
    a->value(0, 1);
    b->value(0, 1);
    a->value(0, 1);
    b->value(0, 1);
    QVERIFY(same(a->m_polynomial[0], LowPass(0.25).g));
    QVERIFY(same(b->m_polynomial[0], LowPass(0.1).g));
}

VN_TEST(tst_WindowStatistics)
#include "tst_WindowStatistics.moc"
