// Legends as the units put them on their graphs: the gas jet's fixed
// buttons on a unit loaded from the sample's "systems/Drovane" (their
// signals, layouts, sizes, options and colours, each written back and read
// again, taps reaching the signals at the graph's lock level, a screenshot),
// legend lines read by the script loader into a window, their failure
// positions, and a device's GUI template loaded into a graph.
#include "testmain.h"

#include "../../model/devices/JetFixture.h"
#include "paneltestkit.h"
#include "VNAPI.h"
#include "VNAbstractDevice.h"
#include "VNDoubleComboSpinBox.h"
#include "VNDrovane.h"
#include "VNFileDialog.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNHelium3Units.h"
#include "VNKeyboardWidget.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNLineEdit.h"
#include "VNScpiParser.h"
#include "VNScript.h"
#include "VNScriptLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace VNModel;
using namespace VNGui;
using vntest::JetBench;

namespace {

struct Expected {
    const char* signal;
    int layout;
    QSizeF size;
    float zoom;
    int display;
    int control;
    const char* parent;
};

// The buttons of the gas jet, in order.
const QList<Expected> JET_LEGENDS = {
    {"MB1.T1.Temperature", 3, {0.66, 0.66}, 1, 0x7, 0x0, nullptr},
    {"MB0.H1.Percentage", 1, {0, 0}, 1, 0x7, 0x0, "MB1.T1.Temperature"},
    {"MB1.T1.Flow", 3, {0.33, 0.33}, 1, 0x7, 0x4, nullptr},
    {"MB1.T1.loop.flow_mode", 4, {1, 0.27}, 1, 0x4, 0x20C, "MB1.T1.Flow"},
    {"DB7.T1.Flow", 3, {0.33, 0.32}, 1, 0x7, 0x4, nullptr},
    {"DB7.T1.loop.flow_mode", 4, {1, 0.26}, 1, 0x4, 0x20C, "DB7.T1.Flow"},
    {"MB1.T1.SetPoint", 3, {0.33, 0.32}, 1, 0x7, 0x4, nullptr},
    {"MB1.T1.loop.SetRate", 3, {0.33, 0.32}, 1, 0x7, 0x4, nullptr},
    {"MB1.T1.loop.ramp_mode", 4, {1, 0.27}, 1, 0x4, 0x20C, "MB1.T1.loop.SetRate"},
    {"DB5.L1.N2 Level", 3, {0.33, 0.32}, 3, 0x45, 0x0, nullptr},
    {"DB4.G1.O0", 4, {1, 0.27}, 1, 0x4, 0x20C, "DB5.L1.N2 Level"},
};

bool near(qreal a, qreal b)
{
    return qAbs(a - b) < 1e-5;
}

QString screenshotPath(const QString& name)
{
    const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

} // namespace

class tst_GasJetGraph : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // Eleven legends in the given order with their signals, layouts, sizes,
    // options and colours; each reads back from what it writes.
    void jetLegends()
    {
        JetBench b;
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        VNGraph graph(QStringLiteral("Drovane"));
        QStringList tags;
        jet->loadGraph(&graph, &tags);
        QCOMPARE(graph.getLockType(), 3);
        QVERIFY(!graph.getAutoSizeButtons());
        const QList<VNLegend*> legends = graph.getLegendManager()->getLegends();
        QCOMPARE(legends.size(), JET_LEGENDS.size());
        for (int i = 0; i < legends.size(); ++i) {
            const Expected& e = JET_LEGENDS.at(i);
            VNLegend* legend = legends.at(i);
            const QByteArray where = QByteArray::number(i + 1) + " " + e.signal;
            QVERIFY2(legend->getValueObject(), where);
            QCOMPARE(legend->getValueObject()->getName(NF_FULL_NAME), QString::fromUtf8(e.signal));
            QCOMPARE(int(legend->getLayout()), e.layout);
            QVERIFY2(near(legend->getRequestedSize().width(), e.size.width()), where);
            QVERIFY2(near(legend->getRequestedSize().height(), e.size.height()), where);
            QCOMPARE(legend->getZoomRatio(), e.zoom);
            QCOMPARE(legend->getDisplayFlags(), e.display);
            QCOMPARE(legend->getControlFlags(), e.control);
            auto* parent = dynamic_cast<VNLegend*>(legend->getLockParent());
            QCOMPARE(parent ? parent->getValueObject()->getName(NF_FULL_NAME) : QString(),
                     e.parent ? QString::fromUtf8(e.parent) : QString());
            const QColor colour = e.layout == 4 ? QColor(Qt::blue) : e.layout == 1 ? QColor(Qt::white)
                                                                                    : QColor(Qt::yellow);
            QCOMPARE(legend->getPenColor(), colour);

            // The written line builds the same legend again.
            const QString line = legend->getDescription(false);
            VNLegend copy(&graph, line, nullptr);
            QCOMPARE(copy.getDescription(false), line);
            QCOMPARE(copy.getValueObject(), legend->getValueObject());
        }
        QCOMPARE(legends.at(0)->getNameType(), 2);
        QCOMPARE(legends.at(1)->getNameType(), 1);
        QCOMPARE(legends.at(2)->getNameType(), 0);
        QCOMPARE(legends.at(0)->getFormatOverride()->getSpec(), QStringLiteral("#fu1"));
        QCOMPARE(legends.at(7)->getFormatOverride()->getSpec(), QStringLiteral("#dsu5"));
        QCOMPARE(legends.at(0)->getDescription(false),
                 legends.at(0)->getFormatOverride()->objectName().prepend(
                     QStringLiteral("Framed Button[0.66x0.66](yellow)=MB1.T1.Temperature("))
                     + QStringLiteral("[#fu1]:Signal Name&Supervise)"));
        QCOMPARE(legends.at(9)->getDescription(false).left(30), QStringLiteral("Framed Button[0.33x0.32]x3(yel"));

        // Loading again replaces the legends.
        jet->loadGraph(&graph, nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(graph.numLegends(), JET_LEGENDS.size());

        graph.show();
        const QString shot = screenshotPath(QStringLiteral("gas_jet_graph.png"));
        QVERIFY(graph.grab().save(shot));
        qInfo("gas-jet graph: %s", qPrintable(shot));
    }

    // The loop's set point starts at 0 without being one: its legend reads
    // "---" until one is given (here over SCPI), then the value.
    void setPointShowsOnceGiven()
    {
        JetBench b;
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        VNGraph graph(QStringLiteral("Drovane"));
        jet->loadGraph(&graph, nullptr);
        graph.show();
        VNLegend* setPoint = graph.findLegend(QStringLiteral("MB1.T1.SetPoint"));
        QVERIFY(setPoint && setPoint->getSignal());
        QCOMPARE(setPoint->getSignal()->getValue(), 0.0);
        QCOMPARE(setPoint->getValue(), QStringLiteral("---"));
        QVERIFY(graph.grab().save(screenshotPath(QStringLiteral("gas_jet_no_set_point.png"))));

        VNAPI api(nullptr, nullptr);
        VNScpiParser parser(api);
        const QString node = QStringLiteral("DEV:MB1.T1:TEMP:LOOP:TSET");
        QCOMPARE(parser.parse(QStringLiteral("SET:") + node + QStringLiteral(":80"), 3),
                 QStringLiteral("STAT:SET:") + node + QStringLiteral(":80:VALID"));
        QCOMPARE(setPoint->getSignal()->getValue(), 80.0);
        QVERIFY2(setPoint->getValue().startsWith(QStringLiteral("80.0")), qPrintable(setPoint->getValue()));
        QVERIFY(graph.grab().save(screenshotPath(QStringLiteral("gas_jet_set_point.png"))));
    }

    // Taps through the legend manager at the graph's lock level: Push and
    // Request step the flow mode, Change opens the value editor whose entry
    // sets the set point; at lock level 1 nothing changes.
    void jetTaps()
    {
        JetBench b;
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        VNGraph graph(QStringLiteral("Drovane"));
        jet->loadGraph(&graph, nullptr);
        graph.show();
        VNLegendManager* manager = graph.getLegendManager();
        QCOMPARE(graph.numLegends(), JET_LEGENDS.size());
        VNLegend* mode = manager->getLegends().at(3);
        VNLegend* setPoint = graph.findLegend(QStringLiteral("MB1.T1.SetPoint"));
        QVERIFY(setPoint);
        // The flow mode is an attribute of the loop, stepped as a request.
        VNValue* modeSignal = mode->getValueObject();
        QVERIFY(modeSignal && !mode->getSignal());
        VNFormat* modeFormat = mode->getFormatOverride();
        QVERIFY(modeFormat && modeFormat->isList());
        const int entries = modeFormat->getList()->size();
        QVERIFY(entries >= 2);

        const QPointF onMode = mode->getValueRect().center();
        graph.setLockType(1);
        const double before = modeSignal->getValue();
        QVERIFY(manager->click(onMode, graph.getLockType()));
        QCOMPARE(modeSignal->getValue(), before);
        graph.setLockType(3);
        for (int i = 1; i <= entries; ++i) {
            QVERIFY(manager->click(onMode, graph.getLockType()));
            QCOMPARE(int(modeSignal->getValue()), (int(before) + i) % entries);
        }

        // Change: the editor opens over the value with the keyboard, and the
        // number typed there is written.
        {
            paneltest::PopupsOn on;
            const QPointF onSetPoint = setPoint->getValueRect().center();
            QVERIFY(manager->click(onSetPoint, graph.getLockType()));
            VNDoubleComboSpinBox* editor = graph.getValueEditor();
            QVERIFY(editor && editor->isVisible());
            QCOMPARE(editor->value(), setPoint->getSignal()->getScaledValue());
            QCOMPARE(editor->suffix(), setPoint->getSignal()->getFormat()->getAbbr());
            VNKeyboardWidget* k = VNKeyboardWidget::instance();
            QVERIFY(k && k->isVisible());
            QCOMPARE(k->invoker(), static_cast<VNGui::VNKeyboardWidgetInvoker*>(editor));
            paneltest::waitOutLock();
            for (int key : {KEY_7, KEY_7, KEY_PERIOD, KEY_5, KEY_RET})
                paneltest::tap(k->key(key));
            QVERIFY(!editor->isVisible());
            QCOMPARE(setPoint->getSignal()->getScaledValue(), 77.5);
        }

        // The same tap as a user makes it on the screen.
        const double next = (int(modeSignal->getValue()) + 1) % entries;
        QTest::mouseClick(&graph, Qt::LeftButton, {}, onMode.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(modeSignal->getValue(), next, 2000);
    }

    // Touches on the gas jet's temperature at lock levels 0 to 5: the name
    // opens the device's configuration from level 3, the logging circle
    // toggles logging from level 1 (the first time asking for the file in
    // the unit's log folder), a press on the name moves the legend only at 5.
    void touchByLockLevel()
    {
        JetBench b;
        VNDrovane* jet = b.load();
        QVERIFY(jet);
        QVERIFY(QDir().mkpath(QStringLiteral("logs")));
        VNAbstractSignal* temperature = VNAbstractSignal::getSignal(QStringLiteral("MB1.T1.Temperature"));
        QVERIFY(temperature && !temperature->isLogging() && temperature->getLogFile().isEmpty());
        VNGraph graph(QStringLiteral("Drovane"));
        auto* legend = new VNLegend(&graph, QStringLiteral("Bar(yellow)=MB1.T1.Temperature(Legend&Value&Record&Configure&Log)"),
                                    nullptr);
        QCOMPARE(graph.numLegends(), 1);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        VNLegendManager* manager = graph.getLegendManager();
        const QPointF onName = legend->getNameRect().center();
        const QPointF onCircle = legend->getRecordRect().center();
        QVERIFY(!legend->getNameRect().isEmpty() && !legend->getRecordRect().isEmpty());

        QSignalSpy config(&graph, &VNGraph::changeConfig);
        for (int lock = 0; lock <= 5; ++lock) {
            QVERIFY(manager->click(onName, lock));
            QCOMPARE(config.count(), qMax(0, lock - 2));
        }
        QVERIFY(config.at(0).at(0).value<VNAbstractDevice*>());

        // No log file yet: the user names one in "logs".
        {
            paneltest::PopupsOn on;
            paneltest::whenShown(&VNFileDialog::instance, [&] {
                VNFileDialog* d = VNFileDialog::instance();
                QCOMPARE(d->ui.labelTitle->text(), QStringLiteral("Select Log File"));
                paneltest::tap(d->nameField());
                VNKeyboardWidget* k = VNKeyboardWidget::instance();
                QVERIFY(k && k->isVisible());
                paneltest::waitOutLock();
                paneltest::tap(k->key(KEY_6));
                paneltest::tap(k->key(KEY_RET));
                paneltest::tap(d->ui.btnSaveLoad);
            });
            QVERIFY(manager->click(onCircle, 0));
            QVERIFY(!temperature->isLogging());
            QVERIFY(manager->click(onCircle, 1));
            QVERIFY(temperature->isLogging());
            QCOMPARE(QFileInfo(temperature->getLogFile()).canonicalFilePath(),
                     QFileInfo(QStringLiteral("logs/6")).canonicalFilePath());
        }
        QVERIFY(manager->click(onCircle, 0));
        QVERIFY(temperature->isLogging());
        QVERIFY(manager->click(onCircle, 1));
        QVERIFY(!temperature->isLogging());
        // The file is known now: no question.
        QVERIFY(manager->click(onCircle, 1));
        QVERIFY(temperature->isLogging());
        temperature->stopLogging();

        QSignalSpy move(legend, &VNLegend::moveLegend);
        for (int lock = 0; lock <= 5; ++lock)
            QVERIFY(legend->press(onName, lock));
        QCOMPARE(move.count(), 1);
    }

    // The code editor's spans of the gas jet's lines: they cover each line
    // in reading order; a cursor inside a style word stops the walk there.
    void scriptTypes()
    {
        QCOMPARE(VNDrovane::ms_legendLines.size(), 11);
        for (const QString& line : VNDrovane::ms_legendLines) {
            VNScriptLocator all(int(line.size()) + 1);
            QCOMPARE(VNLegend::getScriptType(line, 0, &all), int(line.size()));
            QVERIFY(!all.m_found);
            int total = 0;
            for (int length : all.m_lengths)
                total += length;
            QVERIFY2(total == line.size(), qPrintable(line));
            QCOMPARE(all.m_kinds.first(), SCRIPT_LEGEND);
            QCOMPARE(all.m_kinds.contains(SCRIPT_DIMENSIONS), line.indexOf(QLatin1Char('[')) < line.indexOf(QLatin1Char('(')));
            QCOMPARE(all.m_kinds.contains(SCRIPT_LEGEND_PARENT), line.contains(QLatin1Char('@')));
            QCOMPARE(all.m_kinds.count(SCRIPT_SIGNAL), 1);
            QCOMPARE(all.m_kinds.count(SCRIPT_FORMAT), 1);
            QCOMPARE(all.m_kinds.count(SCRIPT_CONTROL_OPTIONS), 1);
        }
        const auto N = SCRIPT_NONE;
        VNScriptLocator first(1000);
        VNLegend::getScriptType(VNDrovane::ms_legendLines.at(0), 0, &first);
        QCOMPARE(first.m_kinds, (QList<scriptOptions_t>{SCRIPT_LEGEND, N, SCRIPT_DIMENSIONS, N, SCRIPT_COLOR, N, N,
                                                       SCRIPT_SIGNAL, N, SCRIPT_FORMAT, N, SCRIPT_NAME_FORMAT, N,
                                                       SCRIPT_CONTROL_OPTIONS, N}));
        QCOMPARE(first.m_lengths, (QList<int>{13, 1, 10, 1, 6, 1, 1, 18, 1, 6, 1, 11, 1, 9, 1}));
        VNScriptLocator parent(1000);
        VNLegend::getScriptType(VNDrovane::ms_legendLines.at(3), 0, &parent);
        QCOMPARE(parent.m_kinds, (QList<scriptOptions_t>{SCRIPT_LEGEND, N, SCRIPT_DIMENSIONS, N, SCRIPT_COLOR, N, N,
                                                        SCRIPT_LEGEND_PARENT, N, SCRIPT_SIGNAL, N, SCRIPT_FORMAT, N,
                                                        SCRIPT_CONTROL_OPTIONS, N}));

        // A style with several words; the cursor in "Bold" stops the walk.
        const QString styled = QStringLiteral("+Bar(red Dash Bold <12> Right&Value blue)=tj.A(Legend)");
        VNScriptLocator words(1000);
        QCOMPARE(VNLegend::getScriptType(styled, 0, &words), int(styled.size()));
        QCOMPARE(words.m_kinds.mid(0, 12),
                 (QList<scriptOptions_t>{SCRIPT_LEGEND, N, SCRIPT_COLOR, N, SCRIPT_PEN, N, SCRIPT_FONT, N,
                                         SCRIPT_SIZE, N, SCRIPT_ALIGNMENT, N}));
        QCOMPARE(words.m_kinds.at(12), SCRIPT_CONTROL_OPTIONS);
        const int inBold = int(styled.indexOf(QStringLiteral("Bold"))) + 2;
        VNScriptLocator cursor(inBold);
        QCOMPARE(VNLegend::getScriptType(styled, 0, &cursor), inBold + 2);
        QVERIFY(cursor.m_found);
        QCOMPARE(cursor.m_kind, SCRIPT_FONT);
        QCOMPARE(cursor.m_kinds.size(), 7);

        // Without a style group nothing after the size part is recorded.
        VNScriptLocator bare(1000);
        QCOMPARE(VNLegend::getScriptType(QStringLiteral("Bar[10x20]=tj.A(Legend)"), 0, &bare), 10);
        QCOMPARE(bare.m_kinds, (QList<scriptOptions_t>{SCRIPT_LEGEND, N, SCRIPT_DIMENSIONS}));
    }

    // The size part and the style group read into a legend: a full line
    // starts from the defaults, an update from what the legend has.
    void memberDecoders()
    {
        VNGraph graph(QStringLiteral("g"));
        VNLegend legend(&graph, QStringLiteral("Button[120x40]x2(blue Dash <3>)"), nullptr);
        QCOMPARE(legend.getRequestedSize(), QSizeF(120, 40));
        QCOMPARE(legend.getZoomRatio(), 2.0f);
        // Pixels just above 1 keep their decimals: written whole they would
        // read back as the graph's full size.
        VNLegend thin(&graph, QStringLiteral("Button[1x1.27](blue)"), nullptr);
        QVERIFY2(thin.getDescription(false).startsWith(QStringLiteral("Button[1.00x1.27]")),
                 qPrintable(thin.getDescription(false)));
        graph.removeLegend(&thin);
        QCOMPARE(legend.decodeDimensions(QStringLiteral("(red)"), 0, false, nullptr), 0);
        QCOMPARE(legend.getRequestedSize(), QSizeF(120, 40));
        QCOMPARE(legend.decodeDimensions(QStringLiteral("[.5x.25]"), 0, false, nullptr), 8);
        QCOMPARE(legend.getRequestedSize(), QSizeF(0.5, 0.25));
        QCOMPARE(legend.getZoomRatio(), 1.0f);
        QCOMPARE(legend.decodeDimensions(QStringLiteral("x[ax2]"), 1, true, nullptr), -1);
        QCOMPARE(legend.getRequestedSize(), QSizeF(0.5, 0.25));
        QCOMPARE(legend.decodeDimensions(QStringLiteral("(red)"), 0, true, nullptr), 0);
        QCOMPARE(legend.getRequestedSize(), QSizeF(0, 0));

        const VNLegendStyle before = legend.getDefaultFormatter()->getStyle();
        QCOMPARE(before.m_size, qint16(3));
        QCOMPARE(legend.decodeStyle(QStringLiteral("x(red)"), 1, false, nullptr), 6);
        QCOMPARE(legend.getDefaultFormatter()->getStyle().m_color, QColor(Qt::red));
        QCOMPARE(legend.getDefaultFormatter()->getStyle().m_size, qint16(3));
        QCOMPARE(legend.getDefaultFormatter()->getStyle().m_lineStyle, before.m_lineStyle);
        VNScriptLocator spans(1000);
        QCOMPARE(legend.decodeStyle(QStringLiteral("(green&Value blue)"), 0, true, &spans), 18);
        QCOMPARE(legend.getDefaultFormatter()->getStyle().m_size, qint16(1));
        QCOMPARE(legend.getDefaultFormatter()->getStyle().m_lineStyle, 1);
        QCOMPARE(legend.getDefaultFormatter()->getStyle().m_color, QColor(QStringLiteral("green")));
        QCOMPARE(spans.m_kinds, (QList<scriptOptions_t>{SCRIPT_NONE, SCRIPT_COLOR, SCRIPT_NONE, SCRIPT_CONTROL_OPTIONS,
                                                       SCRIPT_NONE, SCRIPT_COLOR, SCRIPT_NONE}));
        QCOMPARE(legend.decodeStyle(QStringLiteral("(green"), 0, true, nullptr), 0);
        graph.removeLegend(&legend);
    }

    // Options after an empty custom name begin with "&"; on a full line they
    // are all the flags, so the line reads back as written.
    void emptyCustomNameReadsBack()
    {
        VNAbstractSignal a(nullptr, QStringLiteral("tj.A"), QString(), QStringLiteral("1"));
        VNGraph graph(QStringLiteral("g"));
        VNLegend legend(&graph, QStringLiteral("Bar=tj.A(&Value)"), nullptr);
        QCOMPARE(legend.getNameType(), 4);
        QCOMPARE(legend.getDisplayFlags(), 0x4);
        const QString written = legend.getDescription(false);
        QVERIFY2(written.endsWith(QStringLiteral("=tj.A(&Value)")), qPrintable(written));
        VNLegend again(&graph, written, nullptr);
        QCOMPARE(again.getDisplayFlags(), 0x4);
        QCOMPARE(again.getDescription(false), written);
    }

    // A legend written back as a full line shows what it showed and reads
    // back as written.
    void writtenLinesReadBack_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("written");
        // An update keeps the shown name; a custom name beginning with "-"
        // is written first in the option group of the full line.
        QTest::newRow("update, name begins with -") << "+Bar=tj.A(-x)" << "Bar(white)=tj.A(-x&Legend)";
        QTest::newRow("full line, name begins with -")
            << "Bar=tj.A(-5 V&Monitor&Change)" << "Bar(white)=tj.A(-5 V&Monitor&Change)";
        // A short word inside a custom name belongs to the name: it shows
        // nothing more, and read back, the line has no more options.
        QTest::newRow("name holding a short word")
            << "Bar=tj.A(Tank Monitor(A)&Legend)" << "Bar(white)=tj.A(Tank Monitor(A)&Legend)";
        QTest::newRow("update, name holding a short word")
            << "+Bar=tj.A(-x Monitor(red))" << "Bar(white)=tj.A(-x Monitor(red)&Legend)";
        // A format part without a known format derives from the value's.
        QTest::newRow("update with a format spec")
            << "+z.T=tj.B(Sh[tch:-#lue&x)" << "Bar(white)=tj.B(Kelvin[tch][tch]:-#lue&Legend)";
        // An empty format part follows the value's format and is written
        // only before options that hold a ":" of their own.
        QTest::newRow("empty format part") << "Bar=tj.B(:Legend)" << "Bar(white)=tj.B(Legend)";
        QTest::newRow("empty format part, name holding a colon")
            << "Bar=tj.B(:Tank:1&Legend)" << "Bar(white)=tj.B(:Tank:1&Legend)";
        // A time spec holds a ":" of its own.
        QTest::newRow("spec holding a colon")
            << "Bar=tj.B([hh:mm]:Legend)" << "Bar(white)=tj.B(Kelvin[hh:mm][hh:mm]:Legend)";
        // Zoom ratios in general notation, sizes below two decimals.
        QTest::newRow("large zoom ratio")
            << "Bar[10x20]20000000000000000000000000(red)=tj.A(Legend)" << "Bar[10x20]x2e+25(red)=tj.A(Legend)";
        QTest::newRow("small zoom ratio") << "Bar[10x20]x0.00001(red)=tj.A(Legend)" << "Bar[10x20]x1e-05(red)=tj.A(Legend)";
        QTest::newRow("small share") << "Bar[0.001x0.5](red)=tj.A(Legend)" << "Bar[0.00100x0.50](red)=tj.A(Legend)";
    }
    void writtenLinesReadBack()
    {
        QFETCH(QString, line);
        QFETCH(QString, written);
        VNAbstractSignal a(nullptr, QStringLiteral("tj.A"), QString(), QStringLiteral("1"));
        VNAbstractSignal b(nullptr, QStringLiteral("tj.B"), QStringLiteral("Kelvin"), QStringLiteral("4.2"));
        VNGraph graph(QStringLiteral("g"));
        int position = 0;
        VNLegend legend(&graph, line, &position);
        QVERIFY(position > 0);
        QCOMPARE(legend.getDescription(false), written);
        position = 0;
        VNLegend again(&graph, written, &position);
        QVERIFY(position > 0);
        QCOMPARE(again.getDescription(false), written);
        QCOMPARE(again.getDisplayFlags(), legend.getDisplayFlags());
        QCOMPARE(again.getControlFlags(), legend.getControlFlags());
        QCOMPARE(again.getRequestedSize(), legend.getRequestedSize());
    }

    // A legend whose items the graph menu hid is written with no flags and
    // reads back hidden, with the name it showed.
    void hiddenLegendKeepsItsName_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("nameType");
        QTest::addColumn<QString>("customName");
        QTest::newRow("full name") << "Bar=tj.A(Monitor)" << 0 << "";
        QTest::newRow("device name") << "Bar=tj.A(Device Name&Value)" << 1 << "";
        QTest::newRow("custom name") << "Bar=tj.A(Heater&Legend)" << 4 << "Heater";
    }
    void hiddenLegendKeepsItsName()
    {
        QFETCH(QString, line);
        VNAbstractSignal a(nullptr, QStringLiteral("tj.A"), QString(), QStringLiteral("1"));
        VNGraph graph(QStringLiteral("g"));
        int position = 0;
        VNLegend legend(&graph, line, &position);
        QVERIFY(position > 0);
        legend.setDisplayFlags(0);
        const QString written = legend.getDescription(false);
        position = 0;
        VNLegend again(&graph, written, &position);
        QVERIFY(position > 0);
        QCOMPARE(again.getDisplayFlags(), 0);
        QTEST(again.getNameType(), "nameType");
        QTEST(again.getCustomName(), "customName");
        QCOMPARE(again.getDescription(false), written);
    }

    // A style group that nests oddly swallows the rest of the line; words
    // that would end a style written back are no font family.
    void oddStyleGroupReadsBack()
    {
        VNAbstractSignal a(nullptr, QStringLiteral("tj.A"), QString(), QStringLiteral("1"));
        VNGraph graph(QStringLiteral("g"));
        int position = 0;
        VNLegend legend(&graph, QStringLiteral("+Bar[10x20](red D(sh Bold <12%> Right&Valude blue)=tj.A>Monitor)"),
                        &position);
        QVERIFY(position > 0);
        const QString written = legend.getDescription(false);
        QVERIFY2(!written.contains(QStringLiteral("D(sh")) && !written.contains(QStringLiteral("Right&")),
                 qPrintable(written));
        position = 0;
        VNLegend again(&graph, written, &position);
        QVERIFY(position > 0);
        QCOMPARE(again.getDescription(false), written);

        // A legend without value has no format part: a ":" in its name stays.
        VNLegend plainName(&graph, QStringLiteral("Bar(white)(a:b&None)"), nullptr);
        QCOMPARE(plainName.getCustomName(), QStringLiteral("a:b"));
        QCOMPARE(VNLegend(&graph, plainName.getDescription(false), nullptr).getCustomName(), QStringLiteral("a:b"));

        // A name with an unclosed bracket is no custom name.
        VNLegend odd(&graph, QStringLiteral("Bar=tj.A(Sw(x&Ch)ange&Monitor)"), nullptr);
        QVERIFY(odd.getNameType() != 4);
        const QString oddLine = odd.getDescription(false);
        VNLegend oddAgain(&graph, oddLine, nullptr);
        QCOMPARE(oddAgain.getDescription(false), oddLine);
    }

    // Reading stops at the first fault: the position, negated.
    void malformedLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("position");
        QTest::newRow("unknown value") << "Bar=tj.None(Legend)" << -4;
        QTest::newRow("neither end nor =") << "Bar(red)x" << -8;
        QTest::newRow("update ends early") << "+Bar(red)x" << 9;
        QTest::newRow("unknown value at the end") << "Bar=tj.None" << 11;
        QTest::newRow("( not closed") << "Bar=tj.A(Legend" << -9;
        // The option group's ")" closing a bracket of the format: written
        // back, the group would lose its end.
        QTest::newRow("format bracket closed by the options") << "Bar=tj.A($[#f(2:Legend)x)" << -9;
        QTest::newRow("format bracket closed after the spec") << "Bar=tj.A($[#f(2]x)y:Legend)" << -9;
        QTest::newRow("bad size ends reading") << "Bar[ax2](red)=tj.A(Legend)" << 3;
        QTest::newRow("zoom beyond a float") << "Bar[10x20]x1000000000000000000000000000000000000000(red)=tj.A(Legend)" << 3;
        QTest::newRow("no value") << "Button[10x20](red)" << 18;
        QTest::newRow("no value, with options") << "Button[10x20](red)(Pump&Legend)" << 19;
        QTest::newRow("good") << "Button[10x20](red)=tj.A(Monitor)" << 24;
    }
    void malformedLines()
    {
        QFETCH(QString, line);
        QFETCH(int, position);
        VNAbstractSignal a(nullptr, QStringLiteral("tj.A"), QString(), QStringLiteral("1"));
        VNGraph graph(QStringLiteral("g"));
        int reached = 0;
        auto* legend = new VNLegend(&graph, line, &reached);
        QCOMPARE(reached, position);
        if (reached > 0 && !legend->getValueObject()) {
            // Written back, it reads back the same.
            const QString written = legend->getDescription(false);
            VNLegend again(&graph, written, nullptr);
            QCOMPARE(again.getDescription(false), written);
        }
        delete legend;
        QCOMPARE(graph.numLegends(), 0);
    }

    // Legend lines in a script: a window named after the script is made for
    // them, a bad line goes to the error report and leaves no legend.
    void scriptLegendLines()
    {
        vntest::WorkDir dir;
        VNAbstractSignal a(nullptr, QStringLiteral("tj.B"), QStringLiteral("Kelvin"), QStringLiteral("4.2"));
        dir.write(QStringLiteral("panel.txt"),
                  QStringLiteral("Framed Button[120x40](yellow)=tj.B([#fu2]:Signal Name&Monitor&Change)\n"
                                 "Bar(red)=tj.Missing(Legend)\n"
                                 "Full Axis=tj.B\n"));
        VNScript script;
        script.loadFile(nullptr, dir.filePath(QStringLiteral("panel.txt")), true, QString(), nullptr);
        std::unique_ptr<VNGraph> window(script.getCurrentWindow());
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("panel.txt"));
        QCOMPARE(window->getSource(), &script);
        QCOMPARE(window->numLegends(), 1);
        VNLegend* legend = window->getLegendManager()->getLegends().first();
        QCOMPARE(legend->getSignal(), &a);
        QVERIFY(!window->getAutoSizeButtons());
        QCOMPARE(legend->getRequestedSize(), QSizeF(120, 40));
        QVERIFY(script.getErrorReport().contains(QStringLiteral("tj.Missing")));
        // Not a trace line: no layout name before the legend.
        QVERIFY(script.getErrorReport().contains(QStringLiteral("Axis=tj.B")));
        QVERIFY(script.getUnavailable().isEmpty());
        QCOMPARE(script.getCreated().size(), 1);
    }

    // A device's GUI template: its "gui" section (with "local" and the
    // given tags) loads into the graph, prefixed by the unit's name.
    void deviceTemplate()
    {
        vntest::WorkDir dir;
        VNFileManager::copyDirectory(QDir(QStringLiteral(VN_SOURCE_DIR "/sample/systems/Brisel")),
                                     QDir(dir.path()), false);
        dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("mode=Brisel\ndir.log=logs\n"));
        QString tmpl = dir.read(QStringLiteral("templates/Brisel"));
        // The sample's own page goes: only the lines below are loaded.
        if (tmpl.contains(QStringLiteral("<gui>")))
            tmpl.truncate(tmpl.indexOf(QStringLiteral("<gui>")));
        tmpl += QStringLiteral("<gui>\n"
                               "Framed Button[.5x.5](yellow)=Brisel.State(Signal Name&Monitor)\n"
                               "<local>\n"
                               "Full Button[.5x.5](blue)=Brisel.Dump Valve(Value&Change&Push)\n"
                               "</local>\n"
                               "<remote>\n"
                               "Bar=Brisel.Condense Time(Monitor)\n"
                               "</remote>\n"
                               "<page2>\n"
                               "Bar=Brisel.Condense Time(Legend)\n"
                               "</page2>\n"
                               "</gui>\n");
        dir.write(QStringLiteral("templates/Brisel"), tmpl);
        VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        std::unique_ptr<VNBrisel> brisel(VNBrisel::getInstance(&unit));
        QVERIFY(brisel);

        VNGraph graph(QStringLiteral("Brisel"));
        new VNLegend(&graph, QStringLiteral("Bar=Brisel.State(Legend)"), nullptr);
        jetlessLoad(brisel.get(), &graph, nullptr);
        QCOMPARE(graph.numLegends(), 2);
        QCOMPARE(graph.getLegendManager()->getLegends().at(1)->getDescription(false),
                 QStringLiteral("Full Button[0.50x0.50](blue)=Brisel.Dump Valve(Value&Change&Push)"));
        QStringList page{QStringLiteral("page2")};
        jetlessLoad(brisel.get(), &graph, &page);
        QCOMPARE(graph.numLegends(), 3);
        QCOMPARE(graph.getLockType(), 3);
        QVERIFY(!graph.getAutoSizeButtons());
    }

private:
    static void jetlessLoad(VNAbstractDevice* device, VNGraph* graph, QStringList* tags)
    {
        device->loadGraph(graph, tags);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

VN_TEST(tst_GasJetGraph)
#include "tst_GasJetGraph.moc"
