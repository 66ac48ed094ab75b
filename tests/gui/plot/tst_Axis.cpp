// Axes and tick grids: the 1-2-5 tick step for a target, the minor step of
// each leading digit, the decimals of a division, the number of divisions
// an axis gets for its length and font, the number texts of a Y axis, time
// labels that never repeat and an invisible axis that paints nothing.
#include "testmain.h"
#include "textrecorder.h"

#include "VNAxis.h"
#include "VNFormat.h"
#include "VNSignalFactory.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTransform>

using namespace VNModel;

using vntest::TextRecorder;

class tst_Axis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // The step is the smallest member of the 1-2-5 sequence strictly above
    // extent / divisions; the decade count counts whole decades below u.
    void tickStep_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decades");
        QTest::addColumn<int>("cycle");
        QTest::newRow("0.1") << 0.1 << 0.2 << 1 << 1;
        QTest::newRow("0.12") << 0.12 << 0.2 << 1 << 1;
        QTest::newRow("0.25") << 0.25 << 0.5 << 0 << 2;
        QTest::newRow("3") << 3.0 << 5.0 << 0 << 2;
        QTest::newRow("7") << 7.0 << 10.0 << 0 << 0;
        QTest::newRow("0.5 of u") << 0.5 << 1.0 << 0 << 0;
        QTest::newRow("0.3 of u") << 0.3 << 0.5 << 0 << 2;
        QTest::newRow("tiny") << 3e-7 << 5e-7 << 6 << 2;
    }
    void tickStep()
    {
        QFETCH(double, target);
        QFETCH(double, step);
        QFETCH(int, decades);
        QFETCH(int, cycle);
        VNGrid grid;
        grid.setParams(Y_AXIS, 2, 5);
        const double pixels = grid.calculateSpan(1, QSizeF(6, 12), 0, target * 5, -2);
        QVERIFY(qFuzzyCompare(grid.getStep(), step));
        QCOMPARE(grid.getDecadeCount(), decades);
        QCOMPARE(grid.getCyclePosition(), cycle);
        QVERIFY(qFuzzyCompare(pixels, -2 * step));
        QVERIFY(qFuzzyCompare(grid.getStepRatio(), step));
    }

    // A zero extent leaves the grid; units scale the sequence.
    void tickStepEdges()
    {
        VNGrid grid;
        grid.setParams(X_AXIS, 2, 10);
        grid.calculateSpan(1, QSizeF(), 0, 3, 1);
        const double before = grid.getStep();
        grid.calculateSpan(1, QSizeF(), 0, 0, 1);
        QCOMPARE(grid.getStep(), before);
        grid.calculateSpan(1000, QSizeF(), 0, 3, 1);
        QCOMPARE(grid.getStep(), 0.5);
        QCOMPARE(grid.getStepRatio(), 0.0005);
        grid.calculateSpan(0, QSizeF(), 0, 30, 1);
        QCOMPARE(grid.getStep(), 5.0);
    }

    void decimals_data()
    {
        QTest::addColumn<double>("extent");
        QTest::addColumn<int>("decimals");
        QTest::newRow("0.8") << 0.8 << 1;
        QTest::newRow("0.5") << 0.5 << 2;
        QTest::newRow("20") << 20.0 << 0;
        QTest::newRow("below the least difference") << 1e-12 << 0;
    }
    void decimals()
    {
        QFETCH(double, extent);
        QFETCH(int, decimals);
        VNGrid grid;
        QCOMPARE(grid.getPrecision(nullptr, extent), decimals);
    }

    // The major step's leading digit 2 is divided by 4, 1 and 5 by 5.
    void minorStep_data()
    {
        QTest::addColumn<double>("extent");
        QTest::addColumn<double>("minor");
        QTest::newRow("2") << 8.0 << 0.5;
        QTest::newRow("1") << 3.0 << 0.2;
        QTest::newRow("5") << 15.0 << 1.0;
    }
    void minorStep()
    {
        QFETCH(double, extent);
        QFETCH(double, minor);
        VNAxis axis(Y_AXIS, nullptr, nullptr);
        // 100 pixels high with a 20-pixel font: 5 divisions.
        axis.setParameters(QRect(0, 0, 40, 100), QSizeF(8, 20), 2, 0, nullptr);
        axis.m_pixelsPerUnit = -100 / extent;
        QTransform t(1, 0, 0, axis.m_pixelsPerUnit, 0, 100);
        axis.adjustScale(&t);
        QVERIFY(qFuzzyCompare(axis.getMinorGrid().getStep(), minor));
    }

    // Divisions from the axis length and the font height, at least 5.
    void divisions_data()
    {
        QTest::addColumn<bool>("x");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("major");
        QTest::newRow("Y 100") << false << false << 100 << 8;
        QTest::newRow("compact Y 100") << false << true << 100 << 4;
        QTest::newRow("X 100") << true << false << 100 << 5;
        QTest::newRow("short") << false << false << 30 << 5;
    }
    void divisions()
    {
        QFETCH(bool, x);
        QFETCH(bool, compact);
        QFETCH(int, length);
        QFETCH(int, major);
        VNAxis axis(x ? X_AXIS : Y_AXIS, nullptr, nullptr);
        axis.m_compact = compact;
        const QRect r = x ? QRect(0, 0, length, 40) : QRect(0, 0, 40, length);
        axis.setParameters(r, QSizeF(7, 12), 2, 0, nullptr);
        QCOMPARE(axis.getMajorGrid().getDivisions(), major);
        QCOMPARE(axis.getMinorGrid().getDivisions(), 4 * major);
    }

    // The strips and the number rectangle of both kinds.
    void geometry()
    {
        VNAxis y(Y_AXIS, nullptr, nullptr);
        y.setParameters(QRect(QPoint(10, 5), QPoint(59, 204)), QSizeF(7, 12), 5, 20, nullptr);
        QCOMPARE(y.getBoundary(), QRectF(10, 5, 50, 200));
        QCOMPARE(y.getUnitsStrip(), QRectF(10, 5, 50, 22));
        QCOMPARE(y.getFarStrip(), QRectF(10, 183, 50, 22));
        VNAxis x(X_AXIS, nullptr, nullptr);
        x.setParameters(QRect(QPoint(100, 200), QPoint(399, 259)), QSizeF(7, 12), 5, 0, nullptr);
        QCOMPARE(x.getUnitsStrip(), QRectF(378, 200, 22, 60));
        QCOMPARE(x.getFarStrip(), QRectF(100, 200, 22, 60));
        QCOMPARE(x.getNumberRect(), QRectF(-260, 100, 60, 300));
    }

    // A Y axis of 0..10 Kelvin prints whole numbers with the units' text,
    // an axis without units still prints through its own format, and an
    // invisible axis paints nothing.
    void painting()
    {
        VNFormat* kelvin = VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr);
        QVERIFY(kelvin);
        for (VNFormat* units : {kelvin, static_cast<VNFormat*>(nullptr)}) {
            VNAxis axis(Y_AXIS, nullptr, units);
            axis.m_autoUnits = false;
            axis.setParameters(QRect(0, 0, 60, 200), QSizeF(7, 12), 5, 20, units);
            axis.m_pixelsPerUnit = -20;
            axis.setOffset(0);
            QTransform t(1, 0, 0, -20, 60, 200);
            axis.adjustScale(&t);
            QCOMPARE(axis.getMajorGrid().getStep(), 1.0);
            QImage image(60, 200, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setPen(Qt::black);
            axis.paint(&p, QRectF(0, 0, 60, 200), &t);
            p.end();
            QVERIFY(image.pixelColor(59, 100) == QColor(Qt::black)); // axis line
            QCOMPARE(axis.getDisplayFormat()->toString(5, false), QStringLiteral("5"));

            axis.m_visible = false;
            QImage blank(60, 200, QImage::Format_RGB32);
            blank.fill(Qt::white);
            QPainter q(&blank);
            axis.paint(&q, QRectF(0, 0, 60, 200), &t);
            q.end();
            QImage white(60, 200, QImage::Format_RGB32);
            white.fill(Qt::white);
            QCOMPARE(blank, white);
        }
    }

    // A time axis zoomed into a few seconds: its labels print whole seconds,
    // so its ticks are a second apart at least and no label repeats.
    void timeLabelsDistinct_data()
    {
        QTest::addColumn<double>("span"); // ms across the axis
        QTest::newRow("3 s") << 3000.0;
        QTest::newRow("30 s") << 30000.0;
        QTest::newRow("1 h") << 3600000.0;
    }
    void timeLabelsDistinct()
    {
        QFETCH(double, span);
        VNFormat* time = VNFormat::getFormat(QStringLiteral("Time_s"), nullptr);
        QVERIFY(time);
        VNAxis axis(X_AXIS, nullptr, time);
        axis.setParameters(QRect(QPoint(100, 200), QPoint(399, 259)), QSizeF(7, 12), 5, 0, time);
        const double start = 1.6e12 + 300;
        const double kx = 300 / span;
        axis.m_pixelsPerUnit = kx;
        axis.setOffset(-start);
        QTransform t(kx, 0, 0, -1, 100 - kx * start, 200);
        axis.adjustScale(&t);
        TextRecorder device;
        QPainter p(&device);
        axis.paint(&p, QRectF(0, 0, 480, 272), &t);
        p.end();
        static const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        QStringList labels = device.texts().filter(clock);
        const QString all = labels.join(QLatin1Char(' '));
        QVERIFY2(labels.size() >= 2, qPrintable(all));
        labels.removeDuplicates();
        QCOMPARE(labels.size(), device.texts().filter(clock).size());
    }

    // The units stand at the top of a Y axis: a number whose tick lies near
    // the top is left out rather than printed beside them, where "K" and
    // "302.0" read as one, wherever the values scroll to.
    void unitsClearOfNumbers()
    {
        VNFormat* kelvin = VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr);
        QVERIFY(kelvin);
        for (int step = 0; step < 20; ++step) {
            const double offset = 300 + step * 0.05;
            VNAxis axis(Y_AXIS, nullptr, kelvin);
            axis.m_autoUnits = false;
            axis.setParameters(QRect(0, 0, 60, 200), QSizeF(7, 12), 5, 20, kelvin);
            axis.m_pixelsPerUnit = -20;
            axis.setOffset(offset);
            QTransform t(1, 0, 0, -20, 60, 200 + 20 * offset);
            axis.adjustScale(&t);
            TextRecorder device;
            QPainter p(&device);
            axis.paint(&p, QRectF(0, 0, 60, 200), &t);
            p.end();
            const QStringList texts = device.texts();
            const qsizetype at = texts.indexOf(QStringLiteral("K"));
            QVERIFY2(at >= 0, qPrintable(texts.join(QLatin1Char(' '))));
            const QRectF units = device.areas().at(at).boundingRect();
            int numbers = 0;
            for (qsizetype i = 0; i < texts.size(); ++i) {
                if (i == at)
                    continue;
                ++numbers;
                const QRectF number = device.areas().at(i).boundingRect();
                QVERIFY2(number.top() >= units.bottom() || number.bottom() <= units.top(),
                         qPrintable(QStringLiteral("\"%1\" beside the units at offset %2").arg(texts.at(i)).arg(offset)));
            }
            QVERIFY(numbers >= 8);
        }
    }

    // Ticks counted up from below zero land a hair off it: zero still reads
    // "0.0", never "-0.0".
    void zeroHasNoSign()
    {
        VNFormat* kelvin = VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr);
        VNAxis axis(Y_AXIS, nullptr, kelvin);
        axis.m_autoUnits = false;
        axis.setParameters(QRect(0, 0, 60, 200), QSizeF(7, 12), 5, 20, kelvin);
        axis.m_pixelsPerUnit = -200;
        axis.setOffset(-0.3);
        QTransform t(1, 0, 0, -200, 60, 140);
        axis.adjustScale(&t);
        QCOMPARE(axis.getMajorGrid().getStep(), 0.1);
        TextRecorder device;
        QPainter p(&device);
        axis.paint(&p, QRectF(0, 0, 60, 200), &t);
        p.end();
        const QStringList texts = device.texts();
        QVERIFY2(texts.contains(QStringLiteral("0.0")), qPrintable(texts.join(QLatin1Char(' '))));
        QVERIFY2(!texts.contains(QStringLiteral("-0.0")), qPrintable(texts.join(QLatin1Char(' '))));
    }

    void significantDigit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("point");
        QTest::newRow("123.4") << "123.4" << -2 << 3;
        QTest::newRow("0.05") << "0.05" << 2 << 1;
        QTest::newRow("0.0") << "0.0" << 0 << 1;
        QTest::newRow("42") << "42" << -1 << -1;
        QTest::newRow("000") << "000" << 0 << -1;
    }
    void significantDigit()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        QFETCH(int, point);
        int p = 0;
        QCOMPARE(significant(text, p), result);
        QCOMPARE(p, point);
    }
};

VN_TEST(tst_Axis)
#include "tst_Axis.moc"
