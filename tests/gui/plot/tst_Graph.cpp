// The graph widget and its legend manager on legends of plain signals: the
// new graph, shades, warnings and status, colours and the background
// picture, names, adding and removing legends, automatic button sizes,
// display options for all legends, covering by a selected legend and taps
// that no legend takes.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace VNModel;

namespace {

// Signals "tg.A" ... registered for the test's time.
struct Signals {
    std::vector<std::unique_ptr<VNAbstractSignal>> list;
    explicit Signals(int n)
    {
        for (int i = 0; i < n; ++i)
            list.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("tg.S%1").arg(i), QString(),
                                                   QString::number(i)));
    }
    VNAbstractSignal* at(int i) const { return list.at(i).get(); }
};

VNLegend* button(VNGraph* graph, VNAbstractSignal* signal, const QString& options = QStringLiteral("Monitor"))
{
    auto* legend = new VNLegend(graph, signal, options, VNLegendOptions::LAYOUT_BUTTON, QSizeF(0, 0), 1.0f);
    graph->addLegend(legend);
    return legend;
}

} // namespace

class tst_Graph : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    void newGraph()
    {
        VNGraph graph(QStringLiteral("Plot"));
        QCOMPARE(graph.getLockType(), 5);
        QVERIFY(graph.getAutoSizeButtons());
        QVERIFY(!graph.isModified());
        // The panel's size: a graph shown on its own keeps its bottom row on
        // the 272-pixel screen.
        QCOMPARE(graph.geometry(), QRect(0, 0, 480, 272));
        QCOMPARE(graph.windowTitle(), QStringLiteral("Plot"));
        QCOMPARE(graph.getBackground(), QColor(Qt::black));
        QCOMPARE(graph.getForeground(), QColor(Qt::white));
        QVERIFY(graph.isEmpty());
        QCOMPARE(graph.numLegends(), 0);
        QCOMPARE(graph.numTraces(), 0);
    }

    void shade_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<QColor>("tone");
        QTest::addColumn<QColor>("shade");
        QTest::newRow("red channel only") << QColor(0, 0, 0) << QColor(255, 255, 255) << 25 << QColor(255, 0, 0)
                                          << QColor(63, 255, 255);
        QTest::newRow("all channels") << QColor(100, 0, 200) << QColor(0, 100, 0) << 30 << QColor(1, 1, 1)
                                      << QColor(70, 30, 140);
        QTest::newRow("no tone keeps foreground") << QColor(10, 10, 10) << QColor(200, 100, 50) << 50
                                                  << QColor(0, 0, 0) << QColor(200, 100, 50);
    }
    void shade()
    {
        QFETCH(QColor, background);
        QFETCH(QColor, foreground);
        QFETCH(int, percentage);
        QFETCH(QColor, tone);
        QFETCH(QColor, shade);
        VNGraph graph(QStringLiteral("g"));
        graph.setContrast(background, foreground);
        QCOMPARE(graph.getShade(percentage, tone), shade);
    }

    // Loading scripts report what they wait for; one warning is a status
    // message only, two or more are also drawn.
    void warnings()
    {
        VNGraph graph(QStringLiteral("g"));
        QMenu status;
        graph.setStatusMenu(&status);
        graph.reportStatus(true, QStringLiteral("waiting for signal: A"));
        graph.displayWarning(QStringLiteral("second"));
        QCOMPARE(status.title(), QStringLiteral("waiting for signal: A"));
        QCOMPARE(graph.getWarnings().size(), 2);
        const QImage two = graph.grab().toImage();
        graph.reportStatus(false, QStringLiteral("waiting for signal: A"));
        QCOMPARE(status.title(), QStringLiteral("second"));
        const QImage one = graph.grab().toImage();
        QVERIFY(two != one);
        graph.removeWarning(QStringLiteral("second"));
        QCOMPARE(status.title(), QString());
        QCOMPARE(graph.grab().toImage(), one);
    }

    // An invalid colour keeps the stored one but still reaches the legends.
    void contrast()
    {
        Signals s(1);
        VNGraph graph(QStringLiteral("g"));
        VNLegend* legend = button(&graph, s.at(0));
        graph.setContrast(QColor(), QColor(Qt::green));
        QCOMPARE(graph.getBackground(), QColor(Qt::black));
        QCOMPARE(graph.getForeground(), QColor(Qt::green));
        QVERIFY(!legend->getBackgroundColor().isValid());
        QCOMPARE(legend->getForegroundColor(), QColor(Qt::green));
    }

    // A picture of more than 16 pixels each way covers the graph; a smaller
    // one is not drawn and the graph is not filled; a missing file gives
    // none.
    void backgroundPicture()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QDir().mkdir(QStringLiteral("Styles"));
        QImage big(17, 17, QImage::Format_RGB32);
        big.fill(Qt::red);
        big.save(QStringLiteral("Styles/big.png"));
        QImage small(16, 16, QImage::Format_RGB32);
        small.fill(Qt::red);
        small.save(QStringLiteral("Styles/small.png"));

        VNGraph graph(QStringLiteral("g"));
        graph.setContrast(QColor(Qt::blue), QColor(Qt::white));
        graph.setPixmap(QStringLiteral("missing.png"));
        QVERIFY(!graph.hasPixmap());
        QCOMPARE(graph.getPixmapName(), QString());
        QCOMPARE(graph.grab().toImage().pixelColor(240, 140), QColor(Qt::blue));
        graph.setPixmap(QStringLiteral("big.png"));
        QCOMPARE(graph.getPixmapName(), QStringLiteral("big.png"));
        QCOMPARE(graph.grab().toImage().pixelColor(240, 140), QColor(Qt::red));
        graph.setPixmap(QStringLiteral("small.png"));
        QVERIFY(graph.hasPixmap());
        const QColor centre = graph.grab().toImage().pixelColor(240, 140);
        QVERIFY(centre != QColor(Qt::red) && centre != QColor(Qt::blue));
        QDir::setCurrent(previous);
    }

    // The object name follows a new base name only while it is the base
    // name; a decorated name stays until the base name comes back.
    void names()
    {
        VNGraph graph(QStringLiteral("Plot"));
        QSignalSpy renamed(&graph, &VNGraph::nameChanged);
        graph.setObjectName(QStringLiteral("Plot (logging)"), false);
        graph.setObjectName(QStringLiteral("Trend"), true);
        QCOMPARE(graph.objectName(), QStringLiteral("Plot (logging)"));
        QCOMPARE(graph.getBaseName(), QStringLiteral("Trend"));
        graph.setObjectName(QStringLiteral("Trend"), false);
        graph.setObjectName(QStringLiteral("Next"));
        QCOMPARE(graph.objectName(), QStringLiteral("Next"));
        QCOMPARE(graph.windowTitle(), QStringLiteral("Next"));
        QCOMPARE(renamed.size(), 4);
    }

    void addAndRemove()
    {
        Signals s(2);
        VNGraph graph(QStringLiteral("g"));
        VNLegend* a = button(&graph, s.at(0));
        graph.addLegend(a);
        QCOMPARE(graph.numLegends(), 1);
        QVERIFY(!graph.isEmpty());
        QVERIFY(graph.isModified());
        QCOMPARE(graph.findLegend(QStringLiteral("tg.S0")), a);
        QCOMPARE(graph.getLegend(QStringLiteral("tg.S0")), a);
        QVERIFY(!graph.findLegend(QStringLiteral("tg.S1")));

        {
            VNLegend other(nullptr, s.at(1), QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR, QSizeF(), 1.0f);
            graph.setModified(false);
            graph.removeLegend(&other);
            QVERIFY(!graph.isModified());
        }
        graph.removeLegend(a);
        QVERIFY(graph.isModified());
        QVERIFY(graph.isEmpty());
        delete a;

        // A legend whose signal goes away goes with it.
        button(&graph, s.at(1));
        s.list.pop_back();
        QTRY_COMPARE(graph.numLegends(), 0);
    }

    // A name that is no signal is replayed as a log file only when it lies,
    // links followed, inside the working directory (or the unit's log or the
    // stick folder): a legend line cannot plot any file of the system.
    void replayedLogFilesStayInside()
    {
        QTemporaryDir outside, work;
        QVERIFY(outside.isValid() && work.isValid());
        for (const QString& path : {outside.filePath(QStringLiteral("secret.log")),
                                    work.filePath(QStringLiteral("run.log"))}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("12:00:00\t1.5\n");
        }
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.log")), work.filePath(QStringLiteral("link.log"))));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        VNGraph graph(QStringLiteral("g"));
        VNLegend legend(&graph, static_cast<VNAbstractSignal*>(nullptr), QStringLiteral("Monitor"),
                        VNLegendOptions::LAYOUT_BUTTON, QSizeF(), 1.0f);
        const QString up = QDir(work.path()).relativeFilePath(outside.filePath(QStringLiteral("secret.log")));
        QVERIFY(up.startsWith(QStringLiteral("../")));
        for (const QString& name : {QStringLiteral("/etc/passwd"), outside.filePath(QStringLiteral("secret.log")), up,
                                    QStringLiteral("link.log"), QStringLiteral("missing.log")})
            QVERIFY2(!legend.obtainSignal(name, &graph), qPrintable(name));
        QVERIFY(legend.obtainSignal(QStringLiteral("run.log"), &graph));
        QVERIFY(legend.getValueObject());
        QDir::setCurrent(previous);
    }

    // The HTML form of a legend line escapes the names a user chose; the
    // plain form writes them as they are.
    void descriptionEscapesNames()
    {
        VNAbstractSignal signal(nullptr, QStringLiteral("tg.<b>x"), QString(), QStringLiteral("1"));
        VNGraph graph(QStringLiteral("g"));
        VNLegend* legend = button(&graph, &signal, QStringLiteral("a<i>&Monitor"));
        const QString html = legend->getDescription(true);
        QVERIFY2(!html.contains(QStringLiteral("<b>")) && !html.contains(QStringLiteral("<i>")), qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral("tg.&lt;b&gt;x")), qPrintable(html));
        const QString plainLine = legend->getDescription(false);
        QVERIFY2(plainLine.contains(QStringLiteral("=tg.<b>x(")), qPrintable(plainLine));
        graph.removeLegend(legend);
        delete legend;
    }

    // One size for all button legends; a locked legend keeps its own.
    void autoSize_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("1") << 1 << QSizeF(1, 1);
        QTest::newRow("4") << 4 << QSizeF(0.5, 0.5);
        QTest::newRow("5") << 5 << QSizeF(1.0 / 3, 0.5);
    }
    void autoSize()
    {
        QFETCH(int, buttons);
        QFETCH(QSizeF, size);
        Signals s(buttons + 1);
        VNGraph graph(QStringLiteral("g"));
        QList<VNLegend*> legends;
        for (int i = 0; i < buttons; ++i)
            legends << button(&graph, s.at(i));
        auto* bar = new VNLegend(&graph, s.at(buttons), QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR,
                                 QSizeF(0.2, 0.2), 1.0f);
        graph.addLegend(bar);
        for (VNLegend* legend : legends) {
            QVERIFY(qAbs(legend->getRequestedSize().width() - size.width()) < 1e-6);
            QVERIFY(qAbs(legend->getRequestedSize().height() - size.height()) < 1e-6);
        }
        QCOMPARE(bar->getRequestedSize(), QSizeF(0.2, 0.2));
        if (buttons == 1) {
            // Locked under the bar legend, the button keeps its size.
            legends.first()->setSize(QSizeF(0.7, 0.7), 1.0f);
            legends.first()->setLayout(VNLegendOptions::LAYOUT_BUTTON, bar);
            graph.resize();
            QCOMPARE(legends.first()->getRequestedSize(), QSizeF(0.7, 0.7));
        }
        graph.setAutoSizeButtons(false);
        legends.last()->setSize(QSizeF(120, 40), 1.0f);
        graph.resize();
        QCOMPARE(legends.last()->getRequestedSize(), QSizeF(120, 40));
    }

    // The first swap shows the element on every legend, the second hides it
    // on every legend, whatever each showed before.
    void swapDisplayFlags()
    {
        Signals s(2);
        VNGraph graph(QStringLiteral("g"));
        VNLegend* withValue = button(&graph, s.at(0), QStringLiteral("Legend&Value"));
        VNLegend* nameOnly = button(&graph, s.at(1), QStringLiteral("Legend"));
        graph.displayValues();
        QCOMPARE(withValue->getDisplayFlags(), 0x5);
        QCOMPARE(nameOnly->getDisplayFlags(), 0x5);
        graph.displayValues();
        QCOMPARE(withValue->getDisplayFlags(), 0x1);
        QCOMPARE(nameOnly->getDisplayFlags(), 0x1);
        graph.displayLegends();
        QCOMPARE(nameOnly->getDisplayFlags(), 0x1);
        QCOMPARE(graph.getLegendManager()->getForcedFlags(), 0x1);
    }

    // A selected legend covers the legends its area meets: taps there find
    // the selected one; a tap that no legend takes is not handled.
    void coveringAndUnhandledTaps()
    {
        Signals s(2);
        VNGraph graph(QStringLiteral("g"));
        graph.setAutoSizeButtons(false);
        auto* big = new VNLegend(&graph, s.at(0), QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON,
                                 QSizeF(100, 60), 2.0f);
        auto* small = new VNLegend(&graph, s.at(1), QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON,
                                   QSizeF(100, 60), 2.0f);
        graph.addLegend(big);
        graph.addLegend(small);
        VNLegendManager* manager = graph.getLegendManager();
        const QPointF onSmall = small->getRect().center();
        QCOMPARE(manager->findLegend(onSmall), small);
        QVERIFY(!small->isSelected());

        big->select(true);
        QCOMPARE(manager->getCurrentLegend(), big);
        QVERIFY(VNLegendManager::legendArea(big).contains(onSmall));
        QCOMPARE(small->getBlocker(), big);
        QCOMPARE(manager->findLegend(onSmall), big);
        big->select(false);
        QVERIFY(!manager->getCurrentLegend());
        QVERIFY(!small->getBlocker());

        QVERIFY(!manager->click(QPointF(470, 270), 5));
        QVERIFY(!manager->doubleClick(QPointF(470, 270), 5));
        // The first tap on an unselected button only selects it.
        QVERIFY(manager->click(onSmall, 5));
        QVERIFY(small->isSelected());
        QCOMPARE(manager->getCurrentLegend(), small);
    }
};

VN_TEST(tst_Graph)
#include "tst_Graph.moc"
