// Legend painter: the bar and button layouts, zooming inside the
// arrangement's limit, the flow of legends in rows (and under a lock
// parent), locking and blocking, the value text with marker and demand,
// colours from the contrast, and drawing (name, value, full button, age pie,
// marks), checked on the pixels of a rendered image.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendPainter.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

using Layout = VNLegendOptions::LegendLayout_t;

std::unique_ptr<VNLegendPainter> makeLegend(const QString& options, Layout layout, QSizeF size = QSizeF(),
                                            float zoom = 1, VNAbstractSignal* signal = nullptr)
{
    return std::make_unique<VNLegendPainter>(nullptr, false, signal, options, layout, size, zoom);
}

// A signal whose age is set by the test (no format: a short value text).
class AgedSignal : public VNAbstractSignal
{
public:
    explicit AgedSignal(const QString& name)
        : VNAbstractSignal(nullptr, name, QString(), QString())
    {
    }
    qint64 getAge() override { return m_age; }
    qint64 m_age = 0;
};

QImage render(VNLegendPainter& legend, const QSize& size, const QColor& background = Qt::black)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    legend.paint(&painter);
    return image;
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixelColor(x, y)))
                ++n;
    return n;
}

// Rectangles of single-precision layout compared with double-precision
// expectations.
bool near(const QRectF& a, const QRectF& b)
{
    auto close = [](qreal x, qreal y) { return std::fabs(x - y) < 1e-4; };
    return close(a.x(), b.x()) && close(a.y(), b.y()) && close(a.width(), b.width())
        && close(a.height(), b.height());
}

#define COMPARE_RECT(actual, expected)                                                             \
    do {                                                                                           \
        const QRectF a_ = (actual), e_ = (expected);                                               \
        QVERIFY2(near(a_, e_), qPrintable(QStringLiteral("%1: (%2, %3, %4 x %5), expected (%6, %7, %8 x %9)") \
                                              .arg(QStringLiteral(#actual)).arg(a_.x()).arg(a_.y())  \
                                              .arg(a_.width()).arg(a_.height()).arg(e_.x())        \
                                              .arg(e_.y()).arg(e_.width()).arg(e_.height())));     \
    } while (0)

QString outputPath(const QString& name)
{
    const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
    QDir().mkpath(dir);
    return QDir(dir).absoluteFilePath(name);
}

} // namespace

class tst_LegendPainter : public QObject
{
    Q_OBJECT

private slots:
    void barLayout();
    void buttonLayout_data();
    void buttonLayout();
    void zoomStaysInsideTheLimit_data();
    void zoomStaysInsideTheLimit();
    void sizesAndSelection();
    void arrangeInRows_data();
    void arrangeInRows();
    void arrangeStopsWhereNothingFits_data();
    void arrangeStopsWhereNothingFits();
    void arrangeDisplacedFirst();
    void lockedLegendsFlowInsideTheFrame();
    void lockingAndBlocking();
    void namesAndValueText();
    void demandBesideValue();
    void contrastColours();
    void contrastFromTheGraph();
    void styledLegendLine();
    void hugeSizeStaysInWidgetRange();
    void drawing();
    void agePie_data();
    void agePie();
};

void tst_LegendPainter::barLayout()
{
    auto legend = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR);
    legend->setBoundaries(QRectF(0, 0, 200, 40));
    QCOMPARE(legend->getRect(), QRectF(0, 0, 200, 40));
    QCOMPARE(legend->getMarkerRect(), QRectF(0, 0, 20, 40));
    QCOMPARE(legend->getNameRect(), QRectF(20, 0, 80, 40));
    QCOMPARE(legend->getValueRect(), QRectF(100, 0, 100, 40));
    QCOMPARE(legend->getFrame(), QRectF(102, 2, 96, 36));
    QCOMPARE(legend->getMargin(), 5.0f);
    QCOMPARE(legend->getPieRect(), QRectF(210, 15, 10, 10));
    // Base fonts: the name 0.8 of the unit, the value the unit.
    QCOMPARE(legend->getStyle(VNLegendOptions::DISPLAY_LEGEND)->getFont().pixelSize(), 16);
    QCOMPARE(legend->getStyle(VNLegendOptions::DISPLAY_VALUE)->getFont().pixelSize(), 20);

    // Legend alone takes all but the marker; locked under another legend
    // there is no marker.
    auto name = makeLegend(QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR);
    name->setBoundaries(QRectF(0, 0, 200, 40));
    QCOMPARE(name->getNameRect(), QRectF(20, 0, 180, 40));
    auto parent = makeLegend(QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BUTTON);
    name->setLayout(VNLegendOptions::LAYOUT_BAR, parent.get());
    name->setBoundaries(QRectF(0, 0, 200, 40));
    QCOMPARE(name->getMarkerRect().width(), 0.0);
    QCOMPARE(name->getNameRect(), QRectF(0, 0, 200, 40));

    // Record and Control take their place between name and value.
    auto marks = makeLegend(QStringLiteral("Monitor&Record&Control"), VNLegendOptions::LAYOUT_FRAMED_VALUE);
    marks->setBoundaries(QRectF(10, 5, 200, 40));
    QCOMPARE(marks->getNameRect(), QRectF(30, 5, 70, 40)); // half = (200 - 20 - 20 - 20) / 2
    QCOMPARE(marks->getRecordRect(), QRectF(100, 5, 20, 40));
    QCOMPARE(marks->getControlRect(), QRectF(120, 5, 20, 40));
    QCOMPARE(marks->getValueRect(), QRectF(140, 5, 70, 40));
}

void tst_LegendPainter::buttonLayout_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QRectF>("name");
    QTest::addColumn<QRectF>("value");
    QTest::addColumn<QRectF>("control");
    QTest::addColumn<int>("nameFont");
    QTest::addColumn<int>("valueFont");

    // u = 12; frame (2, 1.2, 96, 57.6).
    QTest::newRow("legend, value and status")
        << "Supervise" << QRectF(0, 0, 100, 60) << QRectF(3, 1.2, 94, 12) << QRectF(3, 13.2, 94, 43.6)
        << QRectF(0, 13.2, 0, 40) << 9 << 16;
    QTest::newRow("legend alone takes the frame")
        << "Legend" << QRectF(0, 0, 100, 60) << QRectF(3, 1.2, 94, 57.6) << QRectF(3, 58.8, 94, 0)
        << QRectF(0, 58.8, 0, 40) << 45 << 79;
    QTest::newRow("value alone")
        << "Value" << QRectF(0, 0, 100, 60) << QRectF(3, 1.2, 94, 0) << QRectF(3, 1.2, 94, 55.6)
        << QRectF(0, 1.2, 0, 40) << 9 << 28;
    QTest::newRow("control alone sits in the value rectangle")
        << "Control" << QRectF(0, 0, 100, 60) << QRectF(3, 1.2, 94, 0) << QRectF(3, 1.2, 94, 55.6)
        << QRectF(3, 1.2, 94, 55.6) << 9 << 28;
    QTest::newRow("low button shrinks the unit")
        << "Monitor" << QRectF(0, 0, 200, 30) << QRectF(5, 0.6, 190, 10) << QRectF(5, 10.6, 190, 16.8)
        << QRectF(0, 10.6, 0, 40) << 8 << 14;
}

void tst_LegendPainter::buttonLayout()
{
    QFETCH(QString, options);
    QFETCH(QRectF, rect);
    QFETCH(QRectF, control);
    auto legend = makeLegend(options, VNLegendOptions::LAYOUT_BUTTON);
    legend->setBoundaries(rect);
    QFETCH(QRectF, name);
    QFETCH(QRectF, value);
    COMPARE_RECT(legend->getFrame(), QRectF(rect.x() + 0.02 * rect.width(), rect.y() + 0.02 * rect.height(),
                                            0.96 * rect.width(), 0.96 * rect.height()));
    COMPARE_RECT(legend->getNameRect(), name);
    COMPARE_RECT(legend->getValueRect(), value);
    COMPARE_RECT(QRectF(legend->getControlRect().topLeft(), QSizeF()), QRectF(control.topLeft(), QSizeF()));
    QTEST(legend->getStyle(VNLegendOptions::DISPLAY_LEGEND)->getFont().pixelSize(), "nameFont");
    QTEST(legend->getStyle(VNLegendOptions::DISPLAY_VALUE)->getFont().pixelSize(), "valueFont");
}

void tst_LegendPainter::zoomStaysInsideTheLimit_data()
{
    QTest::addColumn<QRectF>("limit");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QRectF>("zoomed");
    QTest::newRow("room to grow") << QRectF(0, 0, 400, 200) << QRectF(10, 10, 100, 40) << QRectF(10, 10, 200, 80);
    QTest::newRow("moved left and up to the rectangle's far edges")
        << QRectF(0, 0, 400, 200) << QRectF(250, 150, 100, 40) << QRectF(151, 111, 200, 80);
    QTest::newRow("too wide for the limit takes its width")
        << QRectF(50, 0, 150, 200) << QRectF(60, 10, 100, 40) << QRectF(50, 10, 150, 80);
}

void tst_LegendPainter::zoomStaysInsideTheLimit()
{
    QFETCH(QRectF, limit);
    QFETCH(QRectF, rect);
    auto legend = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(), 2);
    legend->setSelected(true);
    legend->setLimit(limit);
    legend->setBoundaries(rect);
    QTEST(legend->getRect(), "zoomed");
    QCOMPARE(legend->getRequestedRect(), rect);

    legend->setSelected(false);
    legend->setBoundaries(rect);
    QCOMPARE(legend->getRect(), rect);
}

void tst_LegendPainter::sizesAndSelection()
{
    auto legend = makeLegend(QStringLiteral("Monitor&Displace"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(100, 40), 2);
    legend->setBoundaries(QRectF(0, 0, 100, 40));
    QVERIFY(!legend->isSelected());
    QCOMPARE(legend->getSize(), QSizeF(100, 40));
    legend->setSelected(true);
    QCOMPARE(legend->getSize(), QSizeF(200, 80)); // zoomed while selected with Displace

    // A NaN ratio only stores the size.
    legend->setSelected(false);
    legend->setSize(QSizeF(60, 30), std::nanf(""));
    QCOMPARE(legend->getRequestedSize(), QSizeF(60, 30));
    QCOMPARE(legend->getZoomRatio(), 2.0f);
    QCOMPARE(legend->getRect(), QRectF(0, 0, 100, 40));

    // Ratio 1 selects and lays out again.
    legend->setSize(QSizeF(60, 30), 1);
    QVERIFY(legend->isSelected());
    legend->setSize(QSizeF(60, 30), 3);
    QVERIFY(!legend->isSelected());

    // Display flags lay the legend out again.
    legend->setBoundaries(QRectF(0, 0, 100, 60));
    legend->setDisplayFlags(VNLegendOptions::DISPLAY_VALUE);
    QCOMPARE(legend->getNameRect().height(), 0.0);
}

void tst_LegendPainter::arrangeInRows_data()
{
    QTest::addColumn<QList<QSizeF>>("sizes");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<float>("buttonHeight");
    QTest::addColumn<int>("stopped");
    QTest::addColumn<QList<QRectF>>("placed");

    QTest::newRow("fractions: two in a row, the third below")
        << QList<QSizeF>{{0.5, 0.25}, {0.5, 0.25}, {0.5, 0.25}} << QRectF(0, 0, 200, 100) << 20.0f << 3
        << QList<QRectF>{{0, 0, 100, 25}, {100, 0, 100, 25}, {0, 25, 100, 25}};
    QTest::newRow("zero sizes fill the width at the button height")
        << QList<QSizeF>{{0, 0}, {0, 0}} << QRectF(10, 10, 180, 90) << 30.0f << 2
        << QList<QRectF>{{10, 10, 180, 30}, {10, 40, 180, 30}};
    QTest::newRow("pixels, stopping at the bottom")
        << QList<QSizeF>{{120, 40}, {120, 40}, {120, 40}} << QRectF(0, 0, 200, 90) << 20.0f << 2
        << QList<QRectF>{{0, 0, 120, 40}, {0, 40, 120, 40}, {}};
    QTest::newRow("wider than the area stops at once")
        << QList<QSizeF>{{300, 40}, {50, 40}} << QRectF(0, 0, 200, 100) << 20.0f << 0
        << QList<QRectF>{{}, {}};
    QTest::newRow("lower buttons fill the rest of a taller row first")
        << QList<QSizeF>{{100, 60}, {50, 30}, {50, 30}, {50, 30}} << QRectF(0, 0, 200, 200) << 20.0f << 4
        << QList<QRectF>{{0, 0, 100, 60}, {100, 0, 50, 30}, {150, 0, 50, 30}, {100, 30, 50, 30}};
}

void tst_LegendPainter::arrangeInRows()
{
    QFETCH(QList<QSizeF>, sizes);
    QFETCH(QRectF, area);
    QFETCH(float, buttonHeight);
    QFETCH(QList<QRectF>, placed);
    std::vector<std::unique_ptr<VNLegendPainter>> owned;
    QList<VNLegendPainter*> list;
    for (const QSizeF& size : sizes) {
        owned.push_back(makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, size));
        list.append(owned.back().get());
    }
    QRectF frame = area;
    QTEST(VNLegendPainter::arrangeButtons(&list, nullptr, frame, area, 0, buttonHeight, -1), "stopped");
    for (int i = 0; i < list.size(); ++i)
        QCOMPARE(list.at(i)->getRequestedRect(), placed.at(i));
    if (!placed.at(0).isNull())
        QCOMPARE(list.at(0)->getLimit(), area);
    QCOMPARE(VNLegendPainter::arrangeButtons(&list, nullptr, frame, QRectF(0, 0, 10, -1), 1, 20, -1), 1);
    QCOMPARE(VNLegendPainter::arrangeButtons(&list, nullptr, frame, area, int(list.size()), 20, -1), int(list.size()));
}

// Sizes that leave a button no room (fractions of a frame of negative
// height, as in a legends window lower than a legend row; a negative or
// undefined button height) stop the arrangement at that button, also in the
// rest of a taller row, instead of arranging the same button again without
// end; the buttons before it are placed inside the area.
void tst_LegendPainter::arrangeStopsWhereNothingFits_data()
{
    QTest::addColumn<QList<QSizeF>>("sizes");
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<float>("buttonHeight");
    QTest::addColumn<int>("stopped");

    const QRectF low(55, 20, 360, -13);
    QTest::newRow("a fraction of a frame of negative height")
        << QList<QSizeF>{{1, 1}, {50, 10}} << low << 20.0f << 0;
    QTest::newRow("the same after a placed button") << QList<QSizeF>{{100, 10}, {1, 1}} << low << 20.0f << 1;
    QTest::newRow("in the rest of a taller row")
        << QList<QSizeF>{{100, 15}, {50, 10}, {0.1, 1}, {50, 10}} << low << 20.0f << 2;
    QTest::newRow("negative button height") << QList<QSizeF>{{50, 0}, {50, 10}} << QRectF(0, 0, 400, 20) << -5.0f << 0;
    QTest::newRow("undefined button height")
        << QList<QSizeF>{{50, 15}, {50, 0}} << QRectF(0, 0, 400, 20) << float(qQNaN()) << 1;
}

void tst_LegendPainter::arrangeStopsWhereNothingFits()
{
    QFETCH(QList<QSizeF>, sizes);
    QFETCH(QRectF, frame);
    QFETCH(float, buttonHeight);
    QFETCH(int, stopped);
    std::vector<std::unique_ptr<VNLegendPainter>> owned;
    QList<VNLegendPainter*> list;
    for (const QSizeF& size : sizes) {
        owned.push_back(makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, size));
        list.append(owned.back().get());
    }
    const QRectF area(57, 7, 420, 20);
    QCOMPARE(VNLegendPainter::arrangeButtons(&list, nullptr, frame, area, 0, buttonHeight, -1), stopped);
    for (int i = 0; i < stopped; ++i) {
        const QRectF placed = list.at(i)->getRequestedRect();
        QVERIFY2(!placed.isEmpty() && area.adjusted(-1, -1, 1, 1).contains(placed), qPrintable(QString::number(i)));
    }
}

void tst_LegendPainter::arrangeDisplacedFirst()
{
    auto a = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(100, 30), 2);
    auto b = makeLegend(QStringLiteral("Monitor&Displace"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(100, 30), 2);
    auto c = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(100, 30), 2);
    b->setSelected(true);
    QList<VNLegendPainter*> list{a.get(), b.get(), c.get()};
    QRectF frame(0, 0, 400, 300);
    QCOMPARE(VNLegendPainter::arrangeButtons(&list, nullptr, frame, frame, 0, 20, -1), 3);
    // The selected Displace legend takes its zoomed box at the top-left, the
    // others flow after it; its own layout zooms it again.
    QCOMPARE(b->getRequestedRect(), QRectF(0, 0, 100, 30));
    QCOMPARE(b->getRect(), QRectF(0, 0, 200, 60));
    QCOMPARE(a->getRequestedRect(), QRectF(200, 0, 100, 30));
    QCOMPARE(c->getRequestedRect(), QRectF(300, 0, 100, 30));
}

void tst_LegendPainter::lockedLegendsFlowInsideTheFrame()
{
    auto parent = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(), 2);
    auto first = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR, QSizeF(0.5, 0));
    auto hidden = makeLegend(QStringLiteral("Monitor&Hide"), VNLegendOptions::LAYOUT_BAR, QSizeF(0.5, 0));
    parent->setBoundaries(QRectF(0, 0, 200, 100));
    first->setLayout(VNLegendOptions::LAYOUT_BAR, parent.get());
    hidden->setLayout(VNLegendOptions::LAYOUT_BAR, parent.get());
    QCOMPARE(parent->getLockedLegends().size(), 2);

    // Unselected: the Hide legend is not counted and not placed.
    QCOMPARE(parent->visibleLockedLegends(), 1);
    QVERIFY(hidden->isHiddenUnderParent());
    const QRectF frame = parent->getFrame(); // (4, 2, 192, 96), u = 25
    const QRectF value = parent->getValueRect();
    COMPARE_RECT(value, QRectF(5, 27, 190, 35)); // u x 1.4 below the name
    COMPARE_RECT(first->getRequestedRect(), QRectF(frame.x(), value.bottom(), 96, 25));
    COMPARE_RECT(first->getLimit(), QRectF(frame.x(), value.bottom(), frame.width(), frame.bottom() - value.bottom()));

    // Selected: both flow, side by side.
    parent->setSelected(true);
    parent->setBoundaries(QRectF(0, 0, 200, 100));
    QCOMPARE(parent->visibleLockedLegends(), 2);
    QVERIFY(!hidden->isHiddenUnderParent());
    QCOMPARE(hidden->getRequestedRect().x(), parent->getFrame().x() + parent->getFrame().width() / 2);

    // A destroyed parent frees its locked legends.
    parent.reset();
    QVERIFY(!first->getLockParent());
    QVERIFY(!hidden->getLockParent());
}

void tst_LegendPainter::lockingAndBlocking()
{
    auto p = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON);
    auto t = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON);
    auto l = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON);
    auto other = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON);
    t->setLayout(VNLegendOptions::LAYOUT_BAR, p.get());
    QCOMPARE(t->getLockParent(), p.get());
    QCOMPARE(t->getLayout(), VNLegendOptions::LAYOUT_BAR);

    // Locking goes one level only: under T means under T's parent.
    l->setLayout(VNLegendOptions::LAYOUT_BAR, t.get());
    QCOMPARE(l->getLockParent(), p.get());
    QVERIFY(p->isChild(l.get()) && p->isChild(p.get()) && !t->isChild(l.get()));

    // Naming itself keeps a locked legend where it is; none moves it to the
    // top level.
    l->setLayout(VNLegendOptions::LAYOUT_BUTTON, l.get());
    QCOMPARE(l->getLockParent(), p.get());
    l->setLayout(VNLegendOptions::LAYOUT_BUTTON, nullptr);
    QVERIFY(!l->getLockParent());
    QVERIFY(!p->getLockedLegends().contains(l.get()));
    p->lockLegend(p.get());
    p->lockLegend(t.get());
    QCOMPARE(p->getLockedLegends(), QList<VNLegendPainter*>{t.get()});

    // No blocker from the own lock chain; a legend destroyed stops blocking.
    t->setBlocker(p.get());
    QVERIFY(!t->getBlocker());
    p->setBlocker(t.get());
    QVERIFY(!p->getBlocker());
    t->setBlocker(t.get());
    QVERIFY(!t->getBlocker());
    p->setBlocker(other.get());
    QCOMPARE(p->getBlocker(), other.get());
    other.reset();
    QVERIFY(!p->getBlocker());

    // Locking by hand keeps both sides in step and refuses a loop.
    p->lockLegend(l.get());
    QCOMPARE(l->getLockParent(), p.get());
    l->lockLegend(p.get());
    QVERIFY(!l->getLockedLegends().contains(p.get()));
    QVERIFY(!p->getLockParent());
    l->setLayout(VNLegendOptions::LAYOUT_BUTTON, nullptr);
    QVERIFY(!p->getLockedLegends().contains(l.get()));
    // A locked legend destroyed leaves its parent's list.
    l->setLayout(VNLegendOptions::LAYOUT_BAR, p.get());
    l.reset();
    QCOMPARE(p->getLockedLegends(), QList<VNLegendPainter*>{t.get()});
}

void tst_LegendPainter::namesAndValueText()
{
    VNAbstractSignal signal(nullptr, QStringLiteral("tstlp.Heat"), QStringLiteral("Kelvin"), QString());
    signal.setValue(4.25, 1);
    auto legend = makeLegend(QStringLiteral("Signal Name&Value"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1, &signal);
    QCOMPARE(legend->getValueObject(), static_cast<VNValue*>(&signal));
    QCOMPARE(legend->getName(NameFormat_t(VNLegendPainter::NAME_FROM_OPTIONS)), QStringLiteral("Heat"));
    QCOMPARE(legend->getName(NF_FULL_NAME), QStringLiteral("tstlp.Heat"));
    QCOMPARE(legend->getValue(), signal.getFormat()->toString(4.25, false));

    legend->setDisplayOptions(QStringLiteral("Probe&Legend&Action"));
    QCOMPARE(legend->getName(NameFormat_t(VNLegendPainter::NAME_FROM_OPTIONS)), QStringLiteral("Probe"));
    QCOMPARE(legend->getValue(), QStringLiteral("inactive"));

    // Without a value: the object name, and no value text.
    auto bare = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR);
    bare->setObjectName(QStringLiteral("free"));
    QCOMPARE(bare->getName(NameFormat_t(VNLegendPainter::NAME_FROM_OPTIONS)), QStringLiteral("free"));
    QCOMPARE(bare->getValue(), QString());

    // The value object going away deletes the legend later.
    auto* gone = new VNAbstractSignal(nullptr, QStringLiteral("tstlp.Gone"), QStringLiteral("Kelvin"), QString());
    QPointer<VNLegendPainter> orphan =
        new VNLegendPainter(nullptr, false, gone, QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1);
    delete gone;
    QVERIFY(orphan);
    QTRY_VERIFY(!orphan);
}

void tst_LegendPainter::demandBesideValue()
{
    VNAbstractSignal demand(nullptr, QStringLiteral("tstlp.SetPoint"), QStringLiteral("Kelvin"), QString());
    VNAbstractSignal signal(nullptr, QStringLiteral("tstlp.Temp"), QStringLiteral("Kelvin"), QString());
    signal.setLink(&demand);
    signal.setValue(10, 8);
    demand.setValue(12, 1);
    VNFormat* format = signal.getFormat();
    auto text = [format](double v) { return format->toString(v, false); };

    auto legend = makeLegend(QStringLiteral("Legend&Value&Demand"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1, &signal);
    QCOMPARE(legend->getValue(), text(10) + "(" + text(12) + ")");

    // Within the resolution only the value shows.
    demand.setValue(10 + format->getResolution(10) / 4, 1);
    QCOMPARE(legend->getValue(), text(10));

    auto demandOnly = makeLegend(QStringLiteral("Legend&Demand"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1, &signal);
    demand.setValue(12, 1);
    QCOMPARE(demandOnly->getValue(), text(12));

    // Without a demand value: the value.
    signal.setLink(nullptr);
    QCOMPARE(legend->getValue(), text(10));
}

void tst_LegendPainter::contrastColours()
{
    auto legend = makeLegend(QStringLiteral("Legend(red)&Value(Sans red)"), VNLegendOptions::LAYOUT_BUTTON);
    QCOMPARE(legend->getDimColor(), QColor(0x40, 0x40, 0x40)); // before the first contrast
    legend->setContrast(QColor(Qt::cyan), QColor(0, 0, 32), QColor(255, 255, 255));
    QCOMPARE(legend->getDimColor(), QColor((255 * 12) >> 4, (255 * 12) >> 4, (255 * 12 + 32 * 4) >> 4));
    QCOMPARE(legend->getHalfColor(), QColor(127, 127, 143));
    QCOMPARE(legend->getColor(), QColor(Qt::cyan));
    QCOMPARE(legend->getDefaultFormatter()->getPen().color(), QColor(Qt::cyan));
    // Option styles without a font take the foreground; with one they keep theirs.
    QCOMPARE(legend->getStyle(VNLegendOptions::DISPLAY_LEGEND)->getStyle().m_color, QColor(255, 255, 255));
    QCOMPARE(legend->getStyle(VNLegendOptions::DISPLAY_VALUE)->getStyle().m_color, QColor(Qt::red));
}

void tst_LegendPainter::contrastFromTheGraph()
{
    VNGraph graph(QStringLiteral("tstlp.graph"));
    graph.setContrast(QColor(10, 20, 30), QColor(200, 210, 220));
    auto* legend = new VNLegendPainter(&graph, false, nullptr, QStringLiteral("Monitor"),
                                       VNLegendOptions::LAYOUT_BAR, QSizeF(), 1);
    QCOMPARE(legend->getGraph(), &graph);
    QCOMPARE(legend->getBackgroundColor(), QColor(10, 20, 30));
    QCOMPARE(legend->getForegroundColor(), QColor(200, 210, 220));
    QCOMPARE(legend->getColor(), QColor(200, 210, 220)); // the pen takes the foreground
    QCOMPARE(legend->getHalfColor(), QColor((200 + 10) / 2, (210 + 20) / 2, (220 + 30) / 2));
    // Without a marker the value is the current one (no value here: empty).
    QCOMPARE(legend->getValue(), QString());
    // A painter that is not on a graph knows none.
    QVERIFY(!makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR)->getGraph());
}

void tst_LegendPainter::styledLegendLine()
{
    // A legend line as a script gives it: its style reaches the painter and
    // is written back so that it reads the same again (a percentage font
    // keeps its "%").
    VNAbstractSignal signal(nullptr, QStringLiteral("tstlp.Line"), QString(), QStringLiteral(""));
    signal.setValue(3, 1);
    VNGraph graph(QStringLiteral("tstlp.lines"));
    const QString line = QStringLiteral(
        "Framed Button[200x80](Dash blue <2> Right Sans <50%>)=tstlp.Line(Signal Name&Supervise&Change)");
    int position = 0;
    auto* legend = new VNLegend(&graph, line, &position);
    QVERIFY2(position > 0, qPrintable(QString::number(position)));
    QCOMPARE(legend->getLayout(), VNLegendOptions::LAYOUT_FRAMED_BUTTON);
    const VNLegendStyle& style = legend->getDefaultFormatter()->getStyle();
    QCOMPARE(style.m_lineStyle, int(Qt::DashLine));
    QCOMPARE(style.m_size, qint16(2));
    QCOMPARE(style.m_alignment, int(Qt::AlignRight));
    QCOMPARE(style.m_fontFamily, QStringLiteral("Sans"));
    QVERIFY(style.m_percent);
    QCOMPARE(legend->getDisplayFlags(), 0x7);
    QCOMPARE(legend->getControlFlags(), int(VNLegendOptions::CONTROL_CHANGE));
    QCOMPARE(legend->getName(NameFormat_t(VNLegendPainter::NAME_FROM_OPTIONS)), QStringLiteral("Line"));
    QCOMPARE(legend->getDescription(false), line);

    // Laid out in an area of its size, the value font follows the size unit
    // (25, x 1.4 under a name) at 50 %.
    legend->setLimit(QRectF(0, 0, 200, 80));
    legend->setBoundaries(QRectF(0, 0, 200, 80));
    QCOMPARE(legend->getStyle(VNLegendOptions::DISPLAY_VALUE)->getFont().pixelSize(), 35 * 50 / 100);
    QVERIFY(countPixels(render(*legend, QSize(200, 80)), QRect(0, 0, 200, 80),
                        [](QColor c) { return c != QColor(Qt::black); }) > 0);

    int again = 0;
    auto* copy = new VNLegend(&graph, legend->getDescription(false), &again);
    QVERIFY(again > 0);
    QCOMPARE(copy->getDescription(false), line);
}

void tst_LegendPainter::hugeSizeStaysInWidgetRange()
{
    // A legend line may ask for any size: the layout keeps to what a widget
    // can be (the undefined-behaviour sanitizer saw the whole-pixel layout of
    // this line overflow).
    VNGraph graph(QStringLiteral("tstlp.huge"));
    int position = 0;
    auto* legend = new VNLegend(&graph, QStringLiteral("Full Button[1x5555555555555555555555555555555557]5(h)"),
                                &position);
    QVERIFY(position > 0);
    // The graph laid it out as it took it.
    QCOMPARE(legend->getRect().height(), qreal(QWIDGETSIZE_MAX));
    QVERIFY(!render(*legend, QSize(100, 100)).isNull());
}

void tst_LegendPainter::drawing()
{
    // No format: the value's text stays short whatever formats other tests
    // have registered.
    VNAbstractSignal signal(nullptr, QStringLiteral("tstlp.Draw"), QString(), QString());
    signal.setValue(77.5, 1);

    // A full button is filled with the legend's colour, name and value on it.
    auto full = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_FULL_BUTTON, QSizeF(), 1, &signal);
    full->setContrast(QColor(0, 0, 200), Qt::black, Qt::white);
    full->setBoundaries(QRectF(0, 0, 160, 80));
    QImage image = render(*full, QSize(160, 80));
    const int blue = countPixels(image, QRect(0, 0, 160, 80), [](QColor c) { return c == QColor(0, 0, 200); });
    QVERIFY2(blue > 160 * 80 / 2, qPrintable(QString::number(blue)));
    const int white = countPixels(image, full->getNameRect().toRect(), [](QColor c) { return c.lightness() > 200; });
    QVERIFY(white > 0);
    QVERIFY(full->getNameBoundsRect().width() > 0);
    QVERIFY(full->getNameBoundsRect().width() < full->getNameRect().width());

    // A bar legend: nothing outside its rectangle, the value in the value rectangle.
    auto bar = makeLegend(QStringLiteral("Monitor&Control&Record"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1, &signal);
    bar->setBoundaries(QRectF(10, 10, 200, 40));
    image = render(*bar, QSize(240, 80));
    auto lit = [](QColor c) { return c != QColor(Qt::black); };
    QCOMPARE(countPixels(image, QRect(0, 0, 240, 9), lit), 0);
    QCOMPARE(countPixels(image, QRect(211, 0, 29, 80), lit), 0);
    QVERIFY(countPixels(image, bar->getValueRect().toRect(), lit) > 0);
    QVERIFY(bar->getValueBoundsRect().width() < bar->getValueRect().width());
    // Active signal: a green control triangle.
    signal.Continue();
    QVERIFY(signal.isActive());
    image = render(*bar, QSize(240, 80));
    QVERIFY(countPixels(image, bar->getControlRect().toRect(), [](QColor c) { return c == QColor(Qt::green); }) > 0);
    // Inactive: two yellow bars, and a dim name.
    signal.Stop(false);
    QVERIFY(!signal.isActive());
    image = render(*bar, QSize(240, 80));
    QVERIFY(countPixels(image, bar->getControlRect().toRect(), [](QColor c) { return c == QColor(Qt::yellow); }) > 0);

    // Nothing is drawn without display flags or for an empty rectangle.
    bar->setDisplayFlags(0);
    QCOMPARE(countPixels(render(*bar, QSize(240, 80)), QRect(0, 0, 240, 80), lit), 0);
    auto empty = makeLegend(QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(), 1, &signal);
    QCOMPARE(countPixels(render(*empty, QSize(40, 40)), QRect(0, 0, 40, 40), lit), 0);

    // All five layouts side by side, for a reader.
    QImage sheet(480, 272, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    QPainter painter(&sheet);
    signal.Continue();
    std::vector<std::unique_ptr<VNLegendPainter>> legends;
    for (int layout = 0; layout < VNLegendOptions::ms_legendLayout.size(); ++layout) {
        legends.push_back(makeLegend(QStringLiteral("Supervise&Control&Record"), Layout(layout), QSizeF(), 1, &signal));
        legends.back()->setContrast(QColor(0x40, 0x80, 0xff), Qt::black, Qt::white);
        legends.back()->setBoundaries(QRectF(10 + (layout % 2) * 235, 10 + (layout / 2) * 85, 225, 80));
        legends.back()->paint(&painter);
    }
    painter.end();
    const QString path = outputPath(QStringLiteral("legend-layouts.png"));
    QVERIFY(sheet.save(path));
    qInfo("legend layouts: %s", qPrintable(path));
}

void tst_LegendPainter::agePie_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("filled");
    // Updated every 10 s: a pie once the age passes 20 s.
    QTest::newRow("fresh") << qint64(5000) << false << false;
    QTest::newRow("30 s: half a turn clockwise from the top") << qint64(30000) << true << false;
    QTest::newRow("2 h: a full disc") << qint64(7200000) << true << true;
}

void tst_LegendPainter::agePie()
{
    QFETCH(qint64, ageMs);
    QFETCH(bool, drawn);
    QFETCH(bool, filled);
    AgedSignal signal(QStringLiteral("tstlp.Aged"));
    signal.setValue(1, 1);
    signal.setInterval(10000);
    signal.m_age = ageMs;
    auto legend = makeLegend(QStringLiteral("Legend&Value&Time"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1, &signal);
    legend->setContrast(Qt::white, Qt::black, Qt::white);
    legend->setBoundaries(QRectF(0, 0, 400, 40));
    const QImage image = render(*legend, QSize(400, 40));
    const QRectF pie = legend->getPieRect();
    QCOMPARE(pie.size(), QSizeF(20, 20)); // margin 10
    QVERIFY(pie.right() <= legend->getFrame().right());
    const QRect box = pie.toAlignedRect();
    auto white = [](QColor c) { return c == QColor(Qt::white); };
    QCOMPARE(countPixels(image, box, [](QColor c) { return c != QColor(Qt::black); }) > 0, drawn);
    if (!drawn)
        return;
    // Half a turn from the top: its two radii make one vertical line through
    // the centre, and the left half stays open; a full disc is filled.
    const QPoint c = pie.center().toPoint();
    QVERIFY(countPixels(image, QRect(c.x() - 1, c.y() - 6, 3, 1), white) > 0);
    QVERIFY(countPixels(image, QRect(c.x() - 1, c.y() + 5, 3, 1), white) > 0);
    QCOMPARE(countPixels(image, QRect(c.x() - 6, c.y() - 2, 3, 5), white) > 0, filled);
}

VN_TEST(tst_LegendPainter)
#include "tst_LegendPainter.moc"
