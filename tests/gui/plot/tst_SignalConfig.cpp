// The signal selection dialog over two devices of the local unit (a sensor
// "MB1.T1" and a heater "MB0.H1") and a dozen plain signals: the device box,
// the available and selected lists, colours of new plot signals, moving and
// reordering, the traces a plot and the legends a panel get at Ok, a log script at Ok, Ok with
// nothing selected, and Cancel on an empty graph pressing the relay slot.
#include "testmain.h"
#include "paneltestkit.h"
#include "layoutaudit.h"

#include "../../model/devices/UnitFixture.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNProfileStructure.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNStartup.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <functional>
#include <memory>

using namespace VNModel;
using namespace VNGui;
using namespace paneltest;

namespace {

// Twelve plain signals "sc.S00" ... "sc.S11" in the registry.
struct PlainSignals {
    std::vector<std::unique_ptr<VNAbstractSignal>> list;
    PlainSignals()
    {
        for (int i = 0; i < 12; ++i)
            list.emplace_back(new VNAbstractSignal(nullptr, QStringLiteral("sc.S%1").arg(i, 2, 10, QLatin1Char('0')),
                                                   QString(), QString::number(i)));
    }
};

// Two devices of the local unit, with signals; a window holding a screen
// holding the graph (the relay slot closes the screen).
struct Bench {
    vntest::WorkDir dir;
    PlainSignals plain;
    std::unique_ptr<VNAbstractDevice> sensor, heater;
    QWidget home;
    QWidget* screen;
    VNGraph* graph;

    explicit Bench(bool devices = true)
    {
        if (devices) {
            sensor.reset(device(QStringLiteral("MB1"), QStringLiteral("T"), {"Temperature", "Resistance"}));
            heater.reset(device(QStringLiteral("MB0"), QStringLiteral("H"), {"Percentage", "Power"}));
        }
        home.resize(480, 272);
        screen = new QWidget(&home);
        screen->resize(480, 272);
        graph = new VNGraph(QStringLiteral("scPlot"), screen);
        graph->QWidget::resize(480, 272);
    }
    ~Bench()
    {
        delete graph;
        sensor.reset();
        heater.reset();
    }
    static VNAbstractDevice* device(const QString& board, const QString& type, std::initializer_list<const char*> names)
    {
        VNDataManager* unit = VNDataManager::getInstance();
        auto* d = new VNAbstractDevice(unit, board, nullptr, 1, QStringLiteral("Dev"), type);
        d->configure(QString());
        for (const char* name : names)
            d->createSignal(QString::fromLatin1(name), QStringLiteral("Float"), QString(), true, QString());
        unit->addDevice(d);
        return d;
    }
};

QStringList texts(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

void add(VNSignalConfig& dialog, const QString& name)
{
    QListWidget* available = dialog.availableList();
    const QList<QListWidgetItem*> found = available->findItems(name, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    available->setCurrentItem(found.first());
    dialog.onAddSignal();
}

QString colourOf(VNSignalConfig& dialog, int row)
{
    return dialog.selectedList()->item(row)->foreground().color().name();
}

QStringList legendNames(VNGraph* graph)
{
    QStringList out;
    for (VNLegend* legend : graph->getLegendManager()->getLegends())
        out << legend->getSignal()->getName(NF_FULL_NAME);
    return out;
}

} // namespace

class tst_SignalConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // Without devices the box and the available list stay empty.
    void noDevice()
    {
        if (VNAbstractDevice::getNicknames(VNDataManager::getInstance(), true, nullptr).size() > 1)
            QSKIP("the local unit has devices");
        Bench b(false);
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PLOT);
        QCOMPARE(dialog.deviceBox()->count(), 0);
        QCOMPARE(dialog.availableList()->count(), 0);
    }

    // The box: the devices' nicknames and "All ", in character order; a
    // device lists its own signals, "All " every registered signal.
    void devices()
    {
        Bench b;
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PLOT);
        const QStringList entries = dialog.deviceBox()->entries();
        QVERIFY(entries.contains(QStringLiteral("All ")));
        QVERIFY(!entries.contains(QStringLiteral("None")));
        QStringList sorted = entries;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(entries, sorted);
        QCOMPARE(dialog.deviceBox()->currentIndex(), 0);

        const QString sensor = b.sensor->getNickname(false);
        QVERIFY(entries.contains(sensor));
        dialog.changeDevice(sensor);
        QCOMPARE(dialog.deviceBox()->currentText(), sensor);
        QCOMPARE(texts(dialog.availableList()),
                 (QStringList{b.sensor->getSignalByName("Resistance")->getName(NF_FULL_NAME),
                              b.sensor->getSignalByName("Temperature")->getName(NF_FULL_NAME)}));

        dialog.changeDevice(QStringLiteral("All "));
        add(dialog, QStringLiteral("sc.S03"));
        dialog.changeDevice(QStringLiteral("All "));
        const QStringList all = texts(dialog.availableList());
        QVERIFY(all.contains(QStringLiteral("sc.S02")));
        QVERIFY(!all.contains(QStringLiteral("sc.S03")));
        QVERIFY(all.contains(b.heater->getSignalByName("Power")->getName(NF_FULL_NAME)));
    }

    // Plot colours: four adds, the second removed, another added takes its
    // colour; past the ten colours the default text colour.
    void colours()
    {
        Bench b;
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PLOT);
        dialog.changeDevice(QStringLiteral("All "));
        for (int i = 0; i < 4; ++i)
            add(dialog, QStringLiteral("sc.S0%1").arg(i));
        QCOMPARE(colourOf(dialog, 0), QColor("red").name());
        QCOMPARE(colourOf(dialog, 1), QColor("palegreen").name());
        QCOMPARE(colourOf(dialog, 2), QColor("lightblue").name());
        QCOMPARE(colourOf(dialog, 3), QColor("yellow").name());

        dialog.selectedList()->setCurrentRow(1);
        dialog.onRemoveSignal();
        QVERIFY(texts(dialog.availableList()).contains(QStringLiteral("sc.S01")));
        add(dialog, QStringLiteral("sc.S04"));
        QCOMPARE(dialog.selectedList()->item(3)->text(), QStringLiteral("sc.S04"));
        QCOMPARE(colourOf(dialog, 3), QColor("palegreen").name());

        for (int i = 5; i < 11; ++i)
            add(dialog, QStringLiteral("sc.S%1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(dialog.selectedList()->count(), 10);
        QCOMPARE(colourOf(dialog, 9), QColor("white").name());
        add(dialog, QStringLiteral("sc.S11"));
        QCOMPARE(colourOf(dialog, 10), defaultForegroundColor.name());

        // A panel's new signals take the default text colour.
        VNSignalConfig panel(b.graph, SCRIPT_MODE_PANEL);
        QVERIFY(panel.findChild<QLabel*>(QStringLiteral("labelRate"))->isHidden());
        panel.changeDevice(QStringLiteral("All "));
        add(panel, QStringLiteral("sc.S00"));
        QCOMPARE(colourOf(panel, 0), defaultForegroundColor.name());
    }

    // Up on the first row and Down on the last change nothing.
    void reorder()
    {
        Bench b;
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PLOT);
        dialog.changeDevice(QStringLiteral("All "));
        for (const char* name : {"sc.S00", "sc.S01", "sc.S02"})
            add(dialog, QString::fromLatin1(name));
        QListWidget* selected = dialog.selectedList();
        selected->setCurrentRow(0);
        dialog.onMoveElementUp();
        QCOMPARE(texts(selected), (QStringList{"sc.S00", "sc.S01", "sc.S02"}));
        dialog.onMoveElementDown();
        QCOMPARE(texts(selected), (QStringList{"sc.S01", "sc.S00", "sc.S02"}));
        QCOMPARE(selected->currentRow(), 1);
        selected->setCurrentRow(2);
        dialog.onMoveElementDown();
        QCOMPARE(texts(selected), (QStringList{"sc.S01", "sc.S00", "sc.S02"}));
        dialog.onMoveElementUp();
        QCOMPARE(texts(selected), (QStringList{"sc.S01", "sc.S02", "sc.S00"}));
        // The arrows: the symbol font's characters, or arrows without it.
        auto* right = dialog.findChild<QPushButton*>(QStringLiteral("addElement"));
        QVERIFY(right);
        QVERIFY(right->text() == QStringLiteral("4") || right->text() == QStringLiteral("\u25B6"));
    }

    // A panel: A and B selected on a graph showing B, C and A leave A then
    // B; C goes.
    void panelLegends()
    {
        Bench b;
        auto legend = [&](const QString& name) {
            auto* l = new VNLegend(b.graph, VNAbstractSignal::getSignal(name), QStringLiteral("Monitor"),
                                   VNLegendOptions::LAYOUT_BUTTON, QSizeF(0, 0), 1.0f);
            b.graph->addLegend(l);
            return l;
        };
        VNLegend* legendB = legend(QStringLiteral("sc.S01"));
        QPointer<VNLegend> legendC = legend(QStringLiteral("sc.S02"));
        VNLegend* legendA = legend(QStringLiteral("sc.S00"));
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PANEL);
        dialog.changeDevice(QStringLiteral("All "));
        add(dialog, QStringLiteral("sc.S00"));
        add(dialog, QStringLiteral("sc.S01"));
        dialog.saveSignals();
        QCOMPARE(legendNames(b.graph), (QStringList{"sc.S00", "sc.S01"}));
        QCOMPARE(b.graph->getLegendManager()->getLegends().first(), legendA);
        QCOMPARE(b.graph->getLegendManager()->getLegends().last(), legendB);
        QVERIFY(!legendC);
        QVERIFY(dialog.isHidden());

        // A new selection: the old legends go, a new signal is a framed button.
        dialog.selectedList()->setCurrentRow(0);
        dialog.onRemoveSignal();
        dialog.selectedList()->setCurrentRow(0);
        dialog.onRemoveSignal();
        dialog.changeDevice(QStringLiteral("All "));
        add(dialog, QStringLiteral("sc.S05"));
        dialog.saveSignals();
        QCOMPARE(b.graph->numLegends(), 1);
        QCOMPARE(legendNames(b.graph), (QStringList{"sc.S05"}));
    }

    // A plot: A and B selected on a graph showing B, C and A leave the
    // traces A then B in the selected colours; C goes. A new signal of the
    // units of a shown trace shares that trace's axis.
    void plotTraces()
    {
        Bench b;
        auto trace = [&](const QString& name) {
            return new VNTrace(VNAbstractSignal::getSignal(name), b.graph, QPen(Qt::gray), QStringLiteral("Legend"),
                               VNLegendOptions::LAYOUT_BAR, 0);
        };
        VNTrace* traceB = trace(QStringLiteral("sc.S01"));
        QPointer<VNTrace> traceC = trace(QStringLiteral("sc.S02"));
        VNTrace* traceA = trace(QStringLiteral("sc.S00"));
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PLOT);
        dialog.show();
        QCOMPARE(texts(dialog.selectedList()), (QStringList{"sc.S01", "sc.S02", "sc.S00"}));
        dialog.selectedList()->setCurrentRow(1);
        dialog.onRemoveSignal();
        dialog.selectedList()->setCurrentRow(0);
        dialog.onMoveElementDown();
        dialog.selectedList()->item(0)->setForeground(QColor(Qt::magenta));
        dialog.saveSignals();
        QVERIFY(!traceC);
        QCOMPARE(b.graph->getTraceManager()->getTraces(), (QList<VNTrace*>{traceA, traceB}));
        QCOMPARE(b.graph->numLegends(), 2);
        QCOMPARE(traceA->getPen().color(), QColor(Qt::magenta));
        QVERIFY(traceA->getAutoRange());

        // Same units: the new trace is locked to the shown one.
        VNAbstractSignal kelvin(nullptr, QStringLiteral("sc.K"), QStringLiteral("Kelvin"), QStringLiteral("4"));
        VNAbstractSignal kelvin2(nullptr, QStringLiteral("sc.K2"), QStringLiteral("Kelvin"), QStringLiteral("5"));
        dialog.changeDevice(QStringLiteral("All "));
        for (const char* name : {"sc.K", "sc.S03", "sc.K2"})
            add(dialog, QString::fromLatin1(name));
        dialog.saveSignals();
        VNTrace* k = b.graph->findTrace(QStringLiteral("sc.K"));
        VNTrace* k2 = b.graph->findTrace(QStringLiteral("sc.K2"));
        QVERIFY(k && k2);
        QCOMPARE(k2->getLayout(), TRACE_LOCKED);
        QCOMPARE(k2->getMaster(), k);
        QCOMPARE(k->getLayout(), TRACE_FULL);
        QCOMPARE(b.graph->findTrace(QStringLiteral("sc.S03"))->getMaster(), traceA);

        // The selection's trace of the current entry goes with its legend.
        const int row = texts(dialog.selectedList()).indexOf(QStringLiteral("sc.S03"));
        dialog.selectedList()->setCurrentRow(row);
        dialog.deleteSignal();
        QVERIFY(!b.graph->findTrace(QStringLiteral("sc.S03")));
        QCOMPARE(b.graph->numLegends(), b.graph->numTraces());
    }

    // Ok with nothing selected: a warning on an empty graph; on a graph
    // with legends the question, whose Cancel clears the graph and goes home.
    void okWithNothing()
    {
        PopupsOn on;
        Bench b;
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PANEL, nullptr, SLOT(close()));
        b.home.show();
        QString title;
        whenShown(&VNErrorDialog::instance, [&] {
            title = VNErrorDialog::instance()->ui.labelText->text();
            tap(VNErrorDialog::instance()->ui.btnOk);
        });
        dialog.saveSignals();
        QCOMPARE(title, QStringLiteral("Please select one or more signals you wish to plot."));

        b.graph->addLegend(new VNLegend(b.graph, VNAbstractSignal::getSignal(QStringLiteral("sc.S00")),
                                        QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(0, 0), 1.0f));
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnOk); });
        dialog.saveSignals();
        QCOMPARE(b.graph->numLegends(), 1);
        QVERIFY(b.screen->isVisible());
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnCancel); });
        dialog.saveSignals();
        QCOMPARE(b.graph->numLegends(), 0);
        QVERIFY(!b.screen->isVisible());
    }

    // Cancel: an empty graph presses the relay (the creator's home slot); a
    // graph with items hides the dialog.
    void cancel()
    {
        Bench b;
        VNSignalConfig* reference = nullptr;
        auto* dialog = new VNSignalConfig(b.graph, SCRIPT_MODE_GRAPH, &reference, SLOT(close()));
        reference = dialog;
        b.home.show();
        dialog->show();
        QSignalSpy pressed(dialog->relayButton(), &QPushButton::pressed);
        dialog->cancelSignal();
        QCOMPARE(pressed.size(), 1);
        QVERIFY(!b.screen->isVisible());
        b.graph->addLegend(new VNLegend(b.graph, VNAbstractSignal::getSignal(QStringLiteral("sc.S00")),
                                        QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON, QSizeF(0, 0), 1.0f));
        dialog->cancelSignal();
        QCOMPARE(pressed.size(), 1);
        QVERIFY(dialog->isHidden());
        delete dialog;
        QVERIFY(!reference);
    }

    // A graph makes its dialog once, in its script mode, and shows it again.
    void graphKeepsItsDialog()
    {
        Bench b;
        b.graph->setScriptMode(SCRIPT_MODE_PANEL);
        b.home.show();
        b.graph->editSignal();
        QPointer<VNSignalConfig> first = b.graph->getSignalSelector();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->mode(), SCRIPT_MODE_PANEL);
        QCOMPARE(first->graph(), b.graph);
        b.graph->hideConfiguration();
        QVERIFY(first->isHidden());
        b.graph->editSignal();
        QCOMPARE(b.graph->getSignalSelector(), first.data());
        QVERIFY(first->isVisible());
        delete first;
    }

    // A new log: the script names the chosen file's plain name, a time
    // column, one column per signal and the start column; its structure
    // logs into "logs" under that name.
    void logScript()
    {
        PopupsOn on;
        Bench b;
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_LOG);
        dialog.changeDevice(QStringLiteral("All "));
        add(dialog, QStringLiteral("sc.S00"));
        add(dialog, QStringLiteral("sc.S01"));
        const QString file = b.dir.filePath(QStringLiteral("scripts/newlog.txt"));
        QDir().mkpath(QFileInfo(file).path());
        QDir().mkpath(b.dir.filePath(QStringLiteral("logs")));
        // The save dialog's answer.
        VNSignalConfig::setLogFileChooser([file](QWidget*) { return file; });
        struct Restore {
            ~Restore() { VNSignalConfig::setLogFileChooser({}); }
        } restore;
        dialog.saveSignals();
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{"newlog.txt(structure|1000)@logs{*.log}=^#,#^\\n^\\n",
                                     "+time<0>(Date_ms)=x", "+sc.S00<1>=sc.S00", "+sc.S01<2>=sc.S01",
                                     "+end<3>=start"}));
        auto* structure = b.graph->findChild<VNProfileStructure*>();
        QVERIFY(structure);
        QCOMPARE(structure->objectName(), QStringLiteral("newlog.txt"));
        // It logs under the plain name in the log folder, never over the script.
        QVERIFY(structure->getFileName(false).endsWith(QStringLiteral("logs/newlog.txt")));
        QCOMPARE(written.size(), QFileInfo(file).size());
        // The graph's logging entry can stop it.
        QCOMPARE(b.graph->getStructure(), structure);
        QVERIFY(b.graph->isLogging());
        QCOMPARE(b.graph->objectName(), QStringLiteral("newlog.txt"));
        b.graph->editLoggingSettings();
        QVERIFY(!structure->isLogging());
    }

    void screenshot()
    {
        SampleStyle style;
        Bench b;
        VNSignalConfig dialog(b.graph, SCRIPT_MODE_PLOT);
        dialog.resize(480, 272);
        dialog.changeDevice(b.sensor->getNickname(false));
        add(dialog, b.sensor->getSignalByName("Temperature")->getName(NF_FULL_NAME));
        // A remote instrument's long names (the desktop's) among them.
        VNAbstractSignal longName(nullptr, QStringLiteral("Sample.MB1.T1.loop.heat_percent"), QString(),
                                  QStringLiteral("0"));
        dialog.changeDevice(QStringLiteral("All "));
        add(dialog, QStringLiteral("sc.S01"));
        add(dialog, QStringLiteral("sc.S02"));
        b.home.show();
        dialog.QWidget::show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.home));
        QVERIFY(shot(QStringLiteral("signal-selection"), {&b.home}));
        // Every text whole, every button a finger wide, and the lists as
        // tall as the dialog allows: no scroll bar across them (a long name
        // is shortened in its middle), room for five rows or more.
        QVERIFY(!dialog.availableList()->horizontalScrollBar()->isVisible());
        const QStringList problems = layoutProblems(&dialog, dialog.mapToGlobal(QPoint(0, 0)));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

VN_TEST(tst_SignalConfig)
#include "tst_SignalConfig.moc"
