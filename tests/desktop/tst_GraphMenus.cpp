// The graph's context menus in the desktop build as a user reaches them: a
// right press on a legend pops the whole tree, one on a Y axis the Zoom
// submenu, one on the empty plot the tree without the trace's entries; the
// entries chosen with the mouse change the grid, the zoom type, the trace's
// display, its axis, the legends window, open the signal selection, save the
// graph and leave through "Exit". "Change Style" offers the plain files of
// "Styles" and gives the trace its marker picture; a new configuration opens
// a window of its own from a chosen script. The developer entries open the
// code editor, the table editors of a trace's points and calibration, the
// range editors, import, export and compare single curves; a tap on a
// legend's line changes its colour. No entry is left without its slot.
#include "testmain.h"
#include "plotchecks.h"
#include "layoutaudit.h"
#include "paneltestkit.h"
#include "textrecorder.h"

#include "../model/devices/UnitFixture.h"

#include "VNAbstractSignal.h"
#include "VNCodeEditor.h"
#include "VNComboBoxDialog.h"
#include "VNDoubleComboSpinBox.h"
#include "VNGlobals.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNMenu.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNProfileTable.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QInputDialog>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextEdit>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;
using namespace paneltest;

namespace {

QAction* entry(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QStringList texts(const QMenu* menu)
{
    QStringList list;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible())
            list << action->text();
    }
    return list;
}

// A graph of its own window (whose close() is the graph's home slot) with
// two traces "gm.A" (red) and "gm.B" (green), each on its own axis; the
// developer entries are built or not, "Compare" among them when a file
// "identify" is there.
struct Bench {
    vntest::WorkDir dir;
    bool developer = isDevVersion;
    std::unique_ptr<VNAbstractSignal> a, b;
    QWidget home;
    VNGraph* graph = nullptr;
    VNTrace* ta = nullptr;
    VNTrace* tb = nullptr;

    explicit Bench(bool dev, bool identify = false)
    {
        isDevVersion = dev;
        if (identify)
            dir.write(QStringLiteral("identify"), QByteArray("1"));
        a.reset(new VNAbstractSignal(nullptr, QStringLiteral("gm.A"), QStringLiteral("Kelvin"), QStringLiteral("1")));
        b.reset(new VNAbstractSignal(nullptr, QStringLiteral("gm.B"), QStringLiteral("Kelvin"), QStringLiteral("2")));
        home.setGeometry(0, 0, 480, 272);
        graph = VNGraph::getInstance(QStringLiteral("gm"), &home, SLOT(close()));
        graph->setGeometry(0, 0, 480, 272);
        ta = new VNTrace(a.get(), graph, QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        tb = new VNTrace(b.get(), graph, QPen(Qt::green), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
        home.show();
        if (!QTest::qWaitForWindowExposed(&home))
            qWarning("the window was not exposed");
        graph->grab();
    }
    ~Bench()
    {
        delete graph;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        isDevVersion = developer;
    }
    VNTraceManager* manager() const { return graph->getTraceManager(); }
    QMenu* mainMenu() const { return graph->getMenu()->getMainMenu(); }
    QMenu* submenu(const QString& title) const
    {
        QAction* action = entry(mainMenu(), title);
        return action ? action->menu() : nullptr;
    }

    // Where a user finds things on the graph.
    QPointF legendOfA() const { return ta->getLegend()->getNameRect().center(); }
    QPointF axisOfA() const { return ta->yAxis().getBoundary().center(); }
    QPointF emptyPlot() const { return manager()->getPlotArea().topLeft() + QPointF(4, 4); }

    // A right press (and its release) at a point of the graph, through the
    // window system: the press pops a menu, which then takes the release.
    void rightPress(QPointF at)
    {
        const QPoint p = graph->mapTo(&home, at.toPoint());
        QTest::mousePress(home.windowHandle(), Qt::RightButton, Qt::NoModifier, p);
        QTest::mouseRelease(home.windowHandle(), Qt::RightButton, Qt::NoModifier, p);
        QCoreApplication::processEvents();
    }
    // The menu of trace A, popped by a right press on its legend.
    void menuOfA()
    {
        rightPress(legendOfA());
        QTRY_VERIFY(mainMenu()->isVisible());
    }
    // The menu without an active trace, popped low in the plot, away from
    // the legends and axes however narrow the plot is.
    void menuOfPlot()
    {
        rightPress(manager()->getPlotArea().bottomLeft() + QPointF(4, -4));
        QTRY_VERIFY(mainMenu()->isVisible());
    }
    // A double tap through the window system.
    void doubleTap(QPointF at)
    {
        tap(graph, at.toPoint());
        tap(graph, at.toPoint());
    }
    // A's history: n samples a second apart, the last a minute ago, all in
    // a view that holds still; the times, oldest first.
    QList<double> samplesOfA(int n)
    {
        VNProfile* history = a->getHistory(true);
        history->clear();
        const double last = double(VNAbstractSignal::getCurrentMSecs() - 60000);
        QList<double> times;
        for (int i = 0; i < n; ++i) {
            times << last - (n - 1 - i) * 1000.0;
            history->insertSample(1.5 * i, times.last());
        }
        manager()->setLive(false);
        manager()->setXScaleLimits(VNRange(0, 10));
        manager()->changeXScale(manager()->getPlotArea().width() / ((n + 1) * 1000.0), nullptr);
        manager()->animateX(-(times.first() - 500), manager()->getXScale());
        return times;
    }
    QTextEdit* codeView() const
    {
        VNCodeEditor* editor = graph->getCodeEditor();
        return editor ? editor->findChild<QTextEdit*>(QStringLiteral("textEdit")) : nullptr;
    }
};

// Answers the graph's file questions with answer (empty: cancel) while it
// lives, and keeps their titles.
struct Files {
    QString answer;
    QStringList titles;
    Files()
    {
        VNGraph::setFileChooser([this](QWidget*, const QString& title, bool) {
            titles << title;
            return answer;
        });
    }
    ~Files() { VNGraph::setFileChooser(nullptr); }
};

} // namespace

class tst_GraphMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VNSignalFactory::getInstance();
        QVERIFY(isPcVersion);
        QVERIFY(VNMenu::isDesktop());
    }
    // Every entry of every menu built here reaches a slot of the graph.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("No such slot"))); }

    // A legend's trace becomes active and the whole tree pops at the press,
    // with A's axis entries; an axis pops the Zoom submenu; the empty plot
    // pops the tree without an active trace, its trace entries and "Axis"
    // hidden.
    void rightPress_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("zoomOnly");
        QTest::addColumn<bool>("activeA");
        QTest::newRow("legend") << QStringLiteral("legend") << false << true;
        QTest::newRow("axis") << QStringLiteral("axis") << true << true;
        QTest::newRow("empty plot") << QStringLiteral("plot") << false << false;
    }
    void rightPress()
    {
        QFETCH(QString, where);
        QFETCH(bool, zoomOnly);
        QFETCH(bool, activeA);
        Bench b(true);
        const QPointF at = where == QLatin1String("legend") ? b.legendOfA()
                           : where == QLatin1String("axis") ? b.axisOfA()
                                                              : b.emptyPlot();
        b.rightPress(at);
        QMenu* shown = zoomOnly ? b.submenu(QStringLiteral("Zoom")) : b.mainMenu();
        QTRY_VERIFY(shown->isVisible());
        QCOMPARE(popupMenu(), shown);
        QCOMPARE(shown->pos(), b.graph->mapToGlobal(at.toPoint()));
        if (zoomOnly)
            QVERIFY(!b.mainMenu()->isVisible());
        QCOMPARE(b.manager()->getActiveTrace(), activeA ? b.ta : nullptr);

        QMenu* axis = b.submenu(QStringLiteral("Axis"));
        QMenu* trace = b.submenu(QStringLiteral("Trace"));
        QCOMPARE(axis->menuAction()->isVisible(), activeA);
        QCOMPARE(entry(trace, QStringLiteral("Change Style"))->isVisible(), activeA);
        QStringList main{"File", "Zoom", "Display", "Trace"};
        if (activeA)
            main << "Axis";
        main << "Signal" << "Tools" << "Exit";
        QCOMPARE(texts(b.mainMenu()), main);
        if (activeA) {
            QCOMPARE(texts(axis), (QStringList{"None", "Overlay", "gm.A", "gm.B"}));
            QVERIFY(entry(axis, QStringLiteral("gm.A"))->isChecked());
            QVERIFY(entry(trace, QStringLiteral("Hide Trace")));
        } else {
            QCOMPARE(texts(axis), QStringList{QStringLiteral("None")});
        }
        shown->hide();
    }

    // The entries chosen with the mouse do what they say, and the next
    // popup shows the new state.
    void entries()
    {
        Bench b(false);
        // A new graph shows the grid.
        QCOMPARE(b.manager()->getGridType(), 1);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Display"), QStringLiteral("Disable grid")});
        QCOMPARE(b.manager()->getGridType(), 0);
        b.menuOfA();
        QCOMPARE(texts(b.submenu(QStringLiteral("Display"))), (QStringList{"Enable grid", "Enable fine grid"}));
        chooseMenuEntry({QStringLiteral("Display"), QStringLiteral("Enable fine grid")});
        QCOMPARE(b.manager()->getGridType(), 2);
        b.menuOfA();
        QCOMPARE(texts(b.submenu(QStringLiteral("Display"))), (QStringList{"Disable grid", "Disable fine grid"}));
        b.mainMenu()->hide();

        const bool zoomType = b.manager()->getZoomType();
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Zoom"), entry(b.submenu(QStringLiteral("Zoom")), QStringLiteral("Window zoom"))
                                            ? QStringLiteral("Window zoom")
                                            : QStringLiteral("Track zoom")});
        QCOMPARE(b.manager()->getZoomType(), !zoomType);

        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Hide Trace")});
        QVERIFY(!b.ta->isDisplayed());
        QVERIFY(b.tb->isDisplayed());
        b.menuOfA();
        QVERIFY(entry(b.submenu(QStringLiteral("Trace")), QStringLiteral("Show Trace")));
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Show Trace")});
        QVERIFY(b.ta->isDisplayed());

        // A's axis: B's.
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Axis"), QStringLiteral("gm.B")});
        QCOMPARE(b.ta->getMaster(), b.tb);
        QCOMPARE(b.ta->getLayout(), TRACE_LOCKED);
        b.menuOfA();
        QVERIFY(entry(b.submenu(QStringLiteral("Axis")), QStringLiteral("gm.B"))->isChecked());
        b.mainMenu()->hide();

        // The legends in a window of their own, and back: "Detach Legend"
        // stays offered while the legends are forced on.
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Hide Legend")});
        QCOMPARE(b.graph->getLegendManager()->getForcedFlags() & 0x1, 0x1);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Detach Legend")});
        QPointer<VNGraph> legends = b.graph->getLegendsWindow();
        QVERIFY(legends);
        QVERIFY(legends->isVisible());
        b.rightPress(b.emptyPlot());
        QTRY_VERIFY(b.mainMenu()->isVisible());
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Reattach Legend")});
        QVERIFY(!b.graph->getLegendsWindow());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!legends);

        // The signal selection, holding the graph's signals.
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("Add/Remove")});
        VNSignalConfig* selection = b.graph->getSignalSelector();
        QVERIFY(selection && selection->isVisible());
        QCOMPARE(selection->selectedList()->count(), 2);
        QCOMPARE(selection->selectedList()->item(0)->text(), QStringLiteral("gm.A"));
        selection->hide();

        // "Exit": the graph's home slot closes its window.
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Exit")});
        QVERIFY(!b.home.isVisible());
    }

    // "Change Color" (developer mode): the background from the colour dialog
    // and its inverse as foreground; a cancel changes nothing.
    void changeColor()
    {
        PopupsOn on;
        Bench b(true);
        b.graph->setModified(false);
        const QColor before = b.graph->getBackground();
        auto answer = [](const QColor& colour) {
            whenShown([] { return qobject_cast<QColorDialog*>(QApplication::activeModalWidget()); },
                      [colour] {
                          auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
                          QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Background Color"));
                          if (!colour.isValid()) {
                              dialog->reject();
                              return;
                          }
                          dialog->setCurrentColor(colour);
                          dialog->accept();
                      });
        };
        answer(QColor());
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Display"), QStringLiteral("Change Color")});
        QCOMPARE(b.graph->getBackground(), before);
        QVERIFY(!b.graph->isModified());

        answer(QColor(0, 0, 128));
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Display"), QStringLiteral("Change Color")});
        QCOMPARE(b.graph->getBackground(), QColor(0, 0, 128));
        QCOMPARE(b.graph->getForeground(), QColor(255, 255, 127));
        QVERIFY(b.graph->isModified());
    }

    // "Insert Comment": the typed text becomes an event of the trace whose
    // curve passes nearest the touch, at the touch's time; with no curve
    // (no samples) an event of the active trace at the present time; an
    // empty text or a cancel adds nothing.
    void insertComment()
    {
        PopupsOn on;
        Bench b(false);
        auto answer = [](const QString& text) {
            whenShown([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); },
                      [text] {
                          auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                          QCOMPARE(dialog->windowTitle(), QStringLiteral("Insert Comment"));
                          QCOMPARE(dialog->labelText(), QStringLiteral("InsertComment"));
                          if (text.isNull()) {
                              dialog->reject();
                              return;
                          }
                          dialog->setTextValue(text);
                          dialog->accept();
                      });
        };
        auto events = [&b] {
            return b.ta->getProfile()->getEventMap().size() + b.tb->getProfile()->getEventMap().size();
        };
        VNTraceManager* m = b.manager();
        const double pixel = 1.0 / m->getXScale();
        auto timeAt = [m](double x) { return (x - m->getPlotArea().left()) / m->getXScale() - m->getXOffset(); };

        for (const QString& text : {QString(), QStringLiteral("")}) {
            answer(text);
            b.menuOfA();
            chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Insert Comment")});
            QCOMPARE(events(), 0);
        }

        // Near a curve.
        QPointF at = b.emptyPlot();
        VNTrace* nearest = m->findTrace(at);
        QVERIFY(nearest);
        answer(QStringLiteral("valve opened"));
        b.rightPress(at);
        QTRY_VERIFY(b.mainMenu()->isVisible());
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Insert Comment")});
        QCOMPARE(events(), 1);
        QMap<double, QString> made = nearest->getProfile()->getEventMap();
        QCOMPARE(made.first(), QStringLiteral("valve opened"));
        QVERIFY(std::fabs(made.firstKey() - timeAt(at.x())) <= pixel);

        // No curve: the active trace, now.
        b.ta->getProfile()->clear();
        b.tb->getProfile()->clear();
        const double before = double(VNAbstractSignal::getCurrentMSecs());
        answer(QStringLiteral("cold plate filled"));
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Insert Comment")});
        const double after = double(VNAbstractSignal::getCurrentMSecs());
        QCOMPARE(events(), 2);
        made = b.ta->getProfile()->getEventMap();
        const QList<double> keys = made.keys(QStringLiteral("cold plate filled"));
        QCOMPARE(keys.size(), 1);
        // Made at the moment of the choice (however long a loaded machine
        // takes over the menu).
        QVERIFY2(keys.first() >= before && keys.first() <= after,
                 qPrintable(QStringLiteral("%1 not in %2..%3").arg(keys.first()).arg(before).arg(after)));
    }

    // "Display Calibration" (developer mode): the active trace's signal in a
    // new window of this graph's colours, as a calibration plot that does
    // not follow the time; this graph counts as changed.
    void displayCalibration()
    {
        Bench b(true);
        b.graph->setModified(false);
        b.graph->setContrast(QColor(Qt::darkBlue), QColor(Qt::yellow));
        const QWidgetList before = QApplication::topLevelWidgets();
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Display Calibration")});
        std::unique_ptr<VNGraph> window;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!before.contains(w) && qobject_cast<VNGraph*>(w))
                window.reset(static_cast<VNGraph*>(w));
        }
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->numTraces(), 1);
        VNTrace* trace = window->getTraceManager()->getTraces().first();
        QCOMPARE(trace->getSignal(), b.a.get());
        QCOMPARE(trace->getMode(), int(PROFILE_CALIBRATION));
        QCOMPARE(trace->getPen().color(), QColor(Qt::red));
        QVERIFY(!window->getTraceManager()->isLive());
        QCOMPARE(window->getBackground(), QColor(Qt::darkBlue));
        QVERIFY(b.graph->isModified());
        QCOMPARE(b.graph->numTraces(), 2);
    }

    // "Save" of the File submenu writes the graph's script where the user
    // chose; a new configuration loads it into a window of its own with this
    // graph's colours. A cancelled choice opens an empty window.
    void saveAndNewConfiguration()
    {
        Bench b(false);
        QString answer = b.dir.filePath(QStringLiteral("saved.txt"));
        QStringList titles;
        VNGraph::setFileChooser([&](QWidget*, const QString& title, bool) {
            titles << title;
            return answer;
        });
        struct Restore {
            ~Restore() { VNGraph::setFileChooser(nullptr); }
        } restore;
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("File"), QStringLiteral("Save")});
        QCOMPARE(titles, QStringList{QStringLiteral("Select Configuration File")});
        const QString saved = b.dir.read(QStringLiteral("saved.txt"));
        QVERIFY2(saved.startsWith(QStringLiteral("Window[(")) && saved.contains(QStringLiteral("gm.A"))
                     && saved.contains(QStringLiteral("gm.B")),
                 qPrintable(saved));

        b.graph->setContrast(QColor(Qt::darkBlue), QColor(Qt::yellow));
        auto opened = [&] {
            const QWidgetList before = QApplication::topLevelWidgets();
            b.graph->newConfiguration();
            VNGraph* made = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!before.contains(w) && qobject_cast<VNGraph*>(w))
                    made = static_cast<VNGraph*>(w);
            }
            return made;
        };
        std::unique_ptr<VNGraph> window(opened());
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QCOMPARE(titles.last(), QStringLiteral("Select File"));
        QCOMPARE(window->objectName(), QStringLiteral("saved.txt"));
        QCOMPARE(window->numTraces(), 2);
        QCOMPARE(window->getTraceManager()->getTraces().first()->getSignal(), b.a.get());
        QCOMPARE(window->getBackground(), QColor(Qt::darkBlue));
        QCOMPARE(window->getForeground(), QColor(Qt::yellow));
        QCOMPARE(b.graph->numTraces(), 2);

        answer.clear();
        std::unique_ptr<VNGraph> empty(opened());
        QVERIFY(empty && empty->isVisible());
        QVERIFY(empty->isEmpty());
        QCOMPARE(empty->objectName(), QStringLiteral("gm"));
        QCOMPARE(empty->getBackground(), QColor(Qt::darkBlue));
    }

    // "Change Style" (developer mode) lists the plain files of "Styles",
    // hidden ones too, but no link and no folder; the chosen one becomes the
    // active trace's marker picture and marks the graph changed; a cancel
    // changes nothing; without an active trace nothing opens.
    void changeStyle()
    {
        PopupsOn on;
        Bench b(true);
        QImage dot(6, 6, QImage::Format_RGB32);
        dot.fill(Qt::white);
        QDir().mkpath(b.dir.filePath(QStringLiteral("Styles/folder")));
        QVERIFY(dot.save(b.dir.filePath(QStringLiteral("Styles/dot.png"))));
        QVERIFY(dot.save(b.dir.filePath(QStringLiteral("Styles/.hidden.png"))));
        QVERIFY(QFile::link(b.dir.filePath(QStringLiteral("Styles/dot.png")),
                            b.dir.filePath(QStringLiteral("Styles/link.png"))));
        b.graph->setModified(false);

        auto pick = [](const QString& choice, QStringList* offered, QString* title) {
            whenShown(&VNGui::VNComboBoxDialog::instance, [=] {
                VNGui::VNComboBoxDialog* d = VNGui::VNComboBoxDialog::instance();
                *title = d->ui.labelTitle->text();
                offered->clear();
                for (int i = 0; i < d->ui.listWidget->count(); ++i)
                    *offered << d->ui.listWidget->item(i)->text();
                if (choice.isEmpty()) {
                    tap(d->ui.btnCancel);
                    return;
                }
                QListWidgetItem* item = d->ui.listWidget->findItems(choice, Qt::MatchExactly).value(0);
                QVERIFY(item);
                tap(d->ui.listWidget->viewport(), d->ui.listWidget->visualItemRect(item).center());
                tap(d->ui.btnOk);
            });
        };
        QStringList offered;
        QString title;
        pick(QString(), &offered, &title);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Change Style")});
        QCOMPARE(title, QStringLiteral("Select Style"));
        QCOMPARE(offered, (QStringList{".hidden.png", "dot.png"}));
        QVERIFY(!b.ta->hasMarkerImage());
        QVERIFY(!b.graph->isModified());

        pick(QStringLiteral("dot.png"), &offered, &title);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Trace"), QStringLiteral("Change Style")});
        QVERIFY(b.ta->hasMarkerImage());
        QVERIFY(!b.tb->hasMarkerImage());
        QVERIFY(b.graph->isModified());

        // Without an active trace the entry is hidden and the slot does nothing.
        b.graph->setModified(false);
        b.rightPress(b.emptyPlot());
        QTRY_VERIFY(b.mainMenu()->isVisible());
        QVERIFY(!entry(b.submenu(QStringLiteral("Trace")), QStringLiteral("Change Style"))->isVisible());
        b.mainMenu()->hide();
        b.graph->changePen();
        QVERIFY(!VNGui::VNComboBoxDialog::instance() || !VNGui::VNComboBoxDialog::instance()->isVisible());
        QVERIFY(!b.graph->isModified());
    }

    // "View Code" shows a line per trace over the lower half, then the
    // loader's report; a second choice ("View Display") asks before it
    // closes: refused, the traces stay as they were; confirmed, the edited
    // text makes the traces anew.
    void viewCode()
    {
        PopupsOn on;
        Bench b(true);
        b.graph->setScriptRemainder(QStringLiteral("Bogus<line> here"));
        b.graph->setModified(false);
        const double fullBottom = b.manager()->getPlotArea().bottom();
        QVERIFY(fullBottom > 136);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("View Code")});
        VNCodeEditor* editor = b.graph->getCodeEditor();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->geometry(), QRect(0, 136, 480, 136));
        QVERIFY(b.manager()->getPlotArea().bottom() <= 136);
        QStringList lines = b.codeView()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).contains(QStringLiteral("=gm.A")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("=gm.B")), qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("Bogus<line> here"));
        QVERIFY(shot(QStringLiteral("graph-viewcode"), {&b.home}));
        // The plot keeps most of the upper half (the time axis's slanted
        // labels squeezed it to 40 px), and no number of an axis is drawn
        // over another.
        QVERIFY2(b.manager()->getPlotArea().height() >= 0.6 * 136,
                 qPrintable(QString::number(b.manager()->getPlotArea().height())));
        {
            vntest::TextRecorder recorder(b.graph->size());
            b.graph->render(&recorder);
            static const QRegularExpression number(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
            const QStringList drawn = recorder.texts();
            const QList<QPolygonF> areas = recorder.areas();
            for (qsizetype i = 0; i < drawn.size(); ++i)
                for (qsizetype j = i + 1; j < drawn.size(); ++j)
                    if (drawn.at(i).contains(number) && drawn.at(j).contains(number))
                        QVERIFY2(!areas.at(i).boundingRect().intersects(areas.at(j).boundingRect()),
                                 qPrintable(drawn.at(i) + QStringLiteral(" over ") + drawn.at(j)));
        }
        b.menuOfA();
        QVERIFY(entry(b.submenu(QStringLiteral("Tools")), QStringLiteral("View Display")));

        auto close = [](bool ok) {
            PopupAnswerer answers;
            answers.ok = ok;
            chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("View Display")});
            QCOMPARE(answers.seen, QStringList{QStringLiteral("gm | Do you wish to save the changes?")});
        };
        close(false);
        QVERIFY(editor->isHidden());
        QCOMPARE(b.manager()->getTraces(), (QList<VNTrace*>{b.ta, b.tb}));
        QVERIFY(!b.graph->isModified());
        // The plot has its whole height back.
        QCOMPARE(b.manager()->getPlotArea().bottom(), fullBottom);

        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("View Code")});
        lines = b.codeView()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        b.codeView()->setPlainText(lines.at(0));
        QPointer<VNTrace> oldA(b.ta);
        b.menuOfA();
        close(true);
        QVERIFY(editor->isHidden());
        QVERIFY(!oldA);
        QCOMPARE(b.graph->numTraces(), 1);
        b.ta = b.manager()->getTraces().first();
        b.tb = nullptr;
        QCOMPARE(b.ta->getSignal(), b.a.get());
        QVERIFY(b.graph->isModified());

        // Told to close a closed editor, nothing is asked and its older
        // text is not made into items; told to open, the items' own script
        // text is shown too.
        PopupAnswerer answers;
        bool show = false;
        b.graph->editCode(&show);
        QVERIFY(answers.seen.isEmpty());
        QCOMPARE(b.manager()->getTraces(), QList<VNTrace*>{b.ta});
        show = true;
        b.graph->editCode(&show);
        QVERIFY(editor->isVisible() && editor->getShowText());
    }

    // "View Signals" lists the graph's signals in the code editor (opened
    // for it); "Monitor Signals" shows their values, "Hide Signals" takes
    // them out again. A trace deleted meanwhile leaves the list.
    void viewSignals()
    {
        Bench b(true);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("View Signals")});
        VNCodeEditor* editor = b.graph->getCodeEditor();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(editor->items().contains(b.a.get()));
        QVERIFY(editor->items().contains(b.b.get()));
        QVERIFY(editor->items().contains(b.ta));
        b.menuOfA();
        QMenu* tools = b.submenu(QStringLiteral("Tools"));
        QCOMPARE(texts(tools).mid(2), (QStringList{"View Display", "Hide Signals", "Monitor Signals"}));
        chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("Monitor Signals")});
        QVERIFY(editor->getValues());
        b.menuOfA();
        QVERIFY(entry(tools, QStringLiteral("Release Signals")));
        b.mainMenu()->hide();

        b.graph->removeTrace(b.tb);
        delete b.tb;
        b.tb = nullptr;
        QCOMPARE(editor->items().size(), 3);
        b.graph->grab();
        QVERIFY(b.codeView()->toPlainText().contains(QStringLiteral("gm.B")));

        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Tools"), QStringLiteral("Hide Signals")});
        QVERIFY(!editor->hasSignals());
        QCOMPARE(editor->items(), QList<QObject*>{b.ta});
        b.menuOfA();
        QCOMPARE(texts(tools).mid(2), (QStringList{"View Display", "View Signals"}));
        b.mainMenu()->hide();
    }

    // "Edit Data" shows the active trace's points in a table at the right,
    // the plot beside it; chosen again the table's edits go into the points;
    // a double tap on the plot makes the tapped sample's row current; Close
    // gives the plot its width back. Without an active trace the table has
    // the plot's logged columns; without a trace there is none.
    void editData()
    {
        Bench b(true);
        b.samplesOfA(10);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Edit Data")});
        QPointer<VNProfileTable> table = b.graph->getProfileTable();
        QVERIFY(table && table->isVisible());
        QCOMPARE(table->getProfile(), b.a->getHistory(false));
        QCOMPARE(table->getTable()->rowCount(), 10);
        QCOMPARE(table->geometry().right(), 479);
        QVERIFY(table->x() >= 240);
        QVERIFY(b.manager()->getPlotArea().right() <= table->x());
        QVERIFY(!table->getLiveEdit());
        // Every column lies whole in the table's viewport, its header's text
        // within the visible part of the column.
        {
            QTableWidget* cells = table->getTable();
            QHeaderView* header = cells->horizontalHeader();
            const int room = cells->viewport()->width();
            QCOMPARE(header->offset(), 0);
            for (int c = 0; c < cells->columnCount(); ++c) {
                const QString text = cells->horizontalHeaderItem(c)->text();
                const int left = header->sectionViewportPosition(c);
                const int visible = qMin(left + header->sectionSize(c), room) - qMax(left, 0);
                const int need = header->fontMetrics().horizontalAdvance(text) + 8;
                QVERIFY2(left >= 0 && left + header->sectionSize(c) <= room && need <= visible,
                         qPrintable(QStringLiteral("%1: %2 px of %3 shown, needs %4")
                                        .arg(text).arg(visible).arg(header->sectionSize(c)).arg(need)));
            }
        }
        b.menuOfPlot();
        chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Edit Data")});
        QVERIFY(table->getLiveEdit());

        const QList<double> times = b.samplesOfA(10);
        const QRectF plot = b.manager()->getPlotArea();
        const double x = b.ta->getXScale() * (times.at(3) + b.ta->getXOffset()) + plot.left();
        QVERIFY(x > plot.left() && x < plot.right());
        b.doubleTap(QPointF(x + 1, plot.center().y() + 20));
        QCOMPARE(table->getTable()->currentRow(), 3);
        QVERIFY(std::isnan(b.manager()->getMarker()));
        // The legends stay on the narrowed plot, off the axes and their units,
        // their names in the panel's smallest legible size.
        for (VNTrace* trace : b.graph->findChildren<VNTrace*>()) {
            VNLegend* legend = trace->getLegend();
            QVERIFY(legend);
            QVERIFY2(legend->getNameRect().left() >= plot.left() - 0.5,
                     qPrintable(QString::number(legend->getNameRect().left())));
            const QFont name = legend->getStyle(VNLegendOptions::DISPLAY_LEGEND)->getFont();
            QVERIFY2(QFontInfo(name).pixelSize() >= 11, qPrintable(QString::number(QFontInfo(name).pixelSize())));
        }
        // The edited trace stays inside the narrowed plot (its values ran off
        // the top) and clear of the legends.
        b.graph->repaint();
        for (VNTrace* trace : {b.ta, b.tb})
            for (const QPointF& point : trace->getPaintedCurve())
                QVERIFY2(point.x() < plot.left() || point.x() > plot.right() ||
                             (point.y() >= plot.top() - 1 && point.y() <= plot.bottom() + 1),
                         qPrintable(QStringLiteral("%1,%2 outside %3..%4").arg(point.x()).arg(point.y())
                                        .arg(plot.top()).arg(plot.bottom())));
        const QStringList through = vntest::curvesThroughLegends(b.graph);
        QVERIFY2(through.isEmpty(), qPrintable(through.join(QLatin1Char('\n'))));
        QVERIFY(shot(QStringLiteral("graph-editdata"), {&b.home}));
        // Its buttons a finger wide ("-" and "+" were slivers of 14 px).
        for (const char* caption : {"-", "Load", "Save", "Close", "+"}) {
            const QStringList problems = paneltest::widgetProblems(table->button(QString::fromLatin1(caption)));
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        }

        tap(table->button(QStringLiteral("Close")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!table);
        QVERIFY(!b.graph->getProfileTable());
        QVERIFY(b.manager()->getPlotArea().right() > 400);

        b.menuOfPlot();
        chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Edit Data")});
        table = b.graph->getProfileTable();
        QVERIFY(table);
        QCOMPARE(table->getStructure(), b.graph->getStructure());
        QCOMPARE(table->getTable()->columnCount(), 3);
        tap(table->button(QStringLiteral("Close")));

        b.graph->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        b.graph->editProfile();
        QVERIFY(!b.graph->getProfileTable());
    }

    // A signal's history as a unit keeps it has the log's layout, whose
    // files hold the values in exponent notation: the editor shows them in
    // plain notation ("1.5", not "1.5000000e+00").
    void editDataOfALog()
    {
        Bench b(true);
        VNProfileStructure log(nullptr, QStringLiteral("gm.Log"), QStringLiteral("^#,#^\n^\n"), 0,
                               QStringLiteral("Time<0>(d_ms[yyyy/MM/dd hh:mm:ss.zzz])=x\nvalue<1>([#e7])=y\n<2>=n\n"),
                               QStringLiteral(","), QStringLiteral("\n"));
        b.a->getHistory(true)->setStructure(&log, QString());
        b.samplesOfA(10);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Edit Data")});
        QPointer<VNProfileTable> table = b.graph->getProfileTable();
        QVERIFY(table && table->isVisible());
        QTableWidget* cells = table->getTable();
        QCOMPARE(cells->rowCount(), 10);
        QVERIFY(shot(QStringLiteral("graph-editdata-log"), {&b.home}));
        QCOMPARE(cells->item(1, 1)->text(), QStringLiteral("1.5"));
        static const QRegularExpression exponent(QStringLiteral("\\de[-+]\\d"));
        for (int r = 0; r < cells->rowCount(); ++r)
            for (int c = 0; c < cells->columnCount(); ++c)
                if (QTableWidgetItem* cell = cells->item(r, c))
                    QVERIFY2(!cell->text().contains(exponent), qPrintable(cell->text()));
        tap(table->button(QStringLiteral("Close")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // "Edit Calibration" binds the active trace's signal to a table over the
    // right half; without an active trace the entry is hidden and the slot
    // opens nothing.
    void editCalibration()
    {
        Bench b(true);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Edit Calibration")});
        QPointer<VNProfileTable> table = b.graph->getCalibrationTable();
        QVERIFY(table && table->isVisible());
        QCOMPARE(table->getSignal(), b.a.get());
        QCOMPARE(table->geometry(), QRect(240, 0, 240, 272));
        tap(table->button(QStringLiteral("Close")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!table && !b.graph->getCalibrationTable());

        b.menuOfPlot();
        QVERIFY(!entry(b.submenu(QStringLiteral("Signal")), QStringLiteral("Edit Calibration"))->isVisible());
        b.mainMenu()->hide();
        b.graph->editCalibration();
        QVERIFY(!b.graph->getCalibrationTable());
    }

    // "Export Trace" writes the active trace's history (in the history's
    // own table layout, or raw points) without taking the history off its own
    // log file; without an active trace the plot's columns. "Import Trace"
    // makes a static trace of a file; a missing file or a cancel makes none.
    void importExport()
    {
        PopupsOn on;
        Bench b(true);
        b.samplesOfA(5);
        VNProfile* history = b.a->getHistory(false);
        history->getFile()->setFileName(b.dir.filePath(QStringLiteral("a.log")));
        Files files;
        auto choose = [&b, &files](const QString& name, const QString& entryText, bool active) {
            files.answer = name.isEmpty() ? name : b.dir.filePath(name);
            if (active)
                b.menuOfA();
            else
                b.menuOfPlot();
            chooseMenuEntry({QStringLiteral("File"), entryText});
        };

        choose(QStringLiteral("a.txt"), QStringLiteral("Export Trace"), true);
        QCOMPARE(files.titles.last(), QStringLiteral("Select File Name"));
        const QStringList lines = b.dir.read(QStringLiteral("a.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 5 && lines.at(2).section(QLatin1Char(','), 1).toDouble() == 3.0,
                 qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(history->getFile()->fileName(), b.dir.filePath(QStringLiteral("a.log")));
        choose(QStringLiteral("a.raw"), QStringLiteral("Export Trace"), true);
        QCOMPARE(QFileInfo(b.dir.filePath(QStringLiteral("a.raw"))).size(), 5 * 16);
        choose(QStringLiteral("plot.txt"), QStringLiteral("Export Trace"), false);
        // A row: the time, A's value, B's value.
        const QString plot = b.dir.read(QStringLiteral("plot.txt"));
        QVERIFY2(plot.section(QLatin1Char('\n'), 1, 1).endsWith(QStringLiteral(",1.5000000e+00,2.0000000e+00")),
                 qPrintable(plot));
        {
            PopupAnswerer answers;
            choose(QStringLiteral("none/a.txt"), QStringLiteral("Export Trace"), true);
            QVERIFY2(answers.saw(QStringLiteral("Unable to write the file")), qPrintable(answers.seen.join('\n')));
        }

        for (const QString& name : {QStringLiteral("a.raw"), QStringLiteral("a.txt")}) {
            const int before = b.graph->numTraces();
            choose(name, QStringLiteral("Import Trace"), true);
            QCOMPARE(files.titles.last(), QStringLiteral("Select Profile"));
            QCOMPARE(b.graph->numTraces(), before + 1);
            VNTrace* made = b.manager()->getTraces().last();
            QCOMPARE(made->getMode(), int(PROFILE_STATIC));
            QCOMPARE(made->getSignal()->getName(NF_FULL_NAME), name);
            QCOMPARE(made->getProfile()->getCount(), 5u);
        }
        for (const QString& name : {QStringLiteral("none.txt"), QString()}) {
            choose(name, QStringLiteral("Import Trace"), true);
            QCOMPARE(b.graph->numTraces(), 4);
        }
    }

    // "Set Range" opens the active trace's Low and High editors in the
    // middle of the plot, High below Low, both in one unit; their finished
    // entry is the trace's new Y range, and a re-layout hides them with
    // their titles.
    void setRange()
    {
        Bench b(true);
        b.menuOfA();
        chooseMenuEntry({QStringLiteral("Zoom"), QStringLiteral("Set Range")});
        VNDoubleComboSpinBox* low = b.graph->getLowEditor();
        VNDoubleComboSpinBox* high = b.graph->getHighEditor();
        QVERIFY(low && high && low->isVisible() && high->isVisible());
        QCOMPARE(b.manager()->getActiveTrace(), b.ta);
        const QRect area = b.manager()->getCentralArea(false);
        QCOMPARE(low->geometry(), area);
        QCOMPARE(high->geometry(), area.translated(0, 2 * (int(b.manager()->getPlotArea().height()) / 4)));
        QCOMPARE(low->titleLabel()->text(), QStringLiteral("Low"));
        QCOMPARE(high->titleLabel()->text(), QStringLiteral("High"));
        QVERIFY(low->titleLabel()->isVisible() && high->titleLabel()->isVisible());
        // A unit picked on one end is the other's too.
        high->setSuffix(QStringLiteral("mK"));
        QCOMPARE(low->suffix(), QStringLiteral("mK"));
        high->setSuffix(QStringLiteral("K"));

        low->setValue(10);
        high->setValue(50);
        emit high->onChange(true);
        const QRectF v = b.ta->getVisibleData();
        QVERIFY2(std::fabs(v.top() - 10) < 1e-6 && std::fabs(v.bottom() - 50) < 1e-6,
                 qPrintable(QStringLiteral("%1 %2").arg(v.top()).arg(v.bottom())));
        b.graph->resize();
        QVERIFY(low->isHidden() && high->isHidden());
        QVERIFY(low->titleLabel()->isHidden() && high->titleLabel()->isHidden());
    }

    // "Compare" (offered when a file "identify" is there) tells how alike
    // the active trace and a chosen curve are: a curve compared with itself
    // is alike and not shifted; a missing file or a cancel shows nothing.
    void compare()
    {
        PopupsOn on;
        Bench b(true, true);
        b.samplesOfA(20);
        VNProfile* history = b.a->getHistory(false);
        for (int i = 0; i < 20; ++i)
            history->getPoint(i)->y = std::sin(i / 3.0);
        const QString same = b.dir.filePath(QStringLiteral("same.raw"));
        QVERIFY(history->saveFile(same));
        Files files;
        PopupAnswerer answers;
        for (const QString& name : {QString(), b.dir.filePath(QStringLiteral("none.raw")), same}) {
            files.answer = name;
            b.menuOfA();
            chooseMenuEntry({QStringLiteral("Signal"), QStringLiteral("Compare")});
            QCOMPARE(files.titles.last(), QStringLiteral("Select Profile"));
        }
        QTRY_COMPARE(answers.seen.size(), 1);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Compare \\| Similarity: (\\S+)\nDeviation: (\\S+)$"))
                .match(answers.seen.first());
        QVERIFY2(m.hasMatch(), qPrintable(answers.seen.first()));
        QVERIFY(std::fabs(m.captured(1).toDouble() - 1) < 1e-6);
        QVERIFY(std::fabs(m.captured(2).toDouble()) < 1.0);
    }

    // A double tap on a legend's line opens "Select Color" at the legend's
    // colour; the choice colours the legend and its trace, a cancel nothing.
    // (The press on a legend readies a move, which alone marks the graph
    // changed.)
    void legendColor()
    {
        PopupsOn on;
        Bench b(false);
        b.graph->setModified(false);
        auto answer = [](const QColor& colour) {
            whenShown([] { return qobject_cast<QColorDialog*>(QApplication::activeModalWidget()); },
                      [colour] {
                          auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
                          QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Color"));
                          QCOMPARE(dialog->currentColor(), QColor(Qt::red));
                          if (!colour.isValid()) {
                              dialog->reject();
                              return;
                          }
                          dialog->setCurrentColor(colour);
                          dialog->accept();
                      });
        };
        const QPointF line = b.ta->getLegend()->getMarkerRect().center();
        answer(QColor());
        b.doubleTap(line);
        QCOMPARE(b.ta->getPen().color(), QColor(Qt::red));
        QCOMPARE(b.ta->getLegend()->getPenColor(), QColor(Qt::red));

        answer(QColor(Qt::blue));
        b.doubleTap(line);
        QCOMPARE(b.ta->getPen().color(), QColor(Qt::blue));
        QCOMPARE(b.ta->getLegend()->getPenColor(), QColor(Qt::blue));
        QCOMPARE(b.tb->getPen().color(), QColor(Qt::green));
    }
};

VN_TEST(tst_GraphMenus)
#include "tst_GraphMenus.moc"
