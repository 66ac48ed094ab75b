// Panel windows of the desktop: New Plot's names (a used name asked again),
// panel titles and desktop file names both ways, untitled windows saved
// beside an existing "Screen2", Save Desktop's success box, Close and
// Delete of a panel's File menu, closing the main window with or without
// changes, the desktop loaded again at the next start, and a data log
// opened through its event file.
#include "DesktopFixture.h"
#include "layoutaudit.h"
#include "paneltestkit.h"

#include "VNAbstractSignal.h"
#include "VNFileDialog.h"
#include "VNGraph.h"
#include "VNLogManager.h"
#include "VNMainScreen.h"
#include "VNSignalConfig.h"
#include "VNTrace.h"
#include "VNTraceManager.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using desktoptest::DesktopDir;
using VNGui::VNMainScreen;
using VNModel::VNAbstractSignal;
using VNModel::VNGraph;

namespace {

// Names that nextAnswer hands out in turn. newPlot() replaces the whole list, so answers left over
// from one plot never reach the next.
QStringList s_answers;
QString nextAnswer(QWidget*, const QString&, const QString&)
{
    return s_answers.isEmpty() ? QString() : s_answers.takeFirst();
}

// Answers every plain message box with OK and keeps "title | text".
struct MessageBoxes {
    // A member of the struct, so the timer stops when the struct goes and its callback can no
    // longer reach a dead "this".
    QTimer timer;
    // One entry for each box in the order shown, so its size counts the warnings; an empty list
    // means that no box was answered.
    QStringList seen;
    MessageBoxes()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // A modal box runs its own event loop, in which this timer still fires. That is how
            // the box gets closed while the test itself is blocked in the call that opened it.
            // Modal widgets that are not a QMessageBox are left alone.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + QStringLiteral(" | ") + box->text();
                box->accept();
            }
        });
        timer.start(10);
    }
};

// Separators are left out here, and menu must not be null. The tests use it to look for single
// entries, not to compare whole menus.
QStringList entries(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

// The text must match exactly, mnemonic included: "&Save Desktop" is found, "Save Desktop" is not.
// The first match wins, and null means there is none.
QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The entry text of the panel's File menu.
QAction* fileEntry(QMainWindow* panel, const QString& text)
{
    // The menu is matched by "File" anywhere in its title, so a mnemonic before the word does no
    // harm. A menu without the entry does not end the search.
    for (QAction* a : panel->menuBar()->actions())
        if (a->menu() && a->text().contains(QLatin1String("File")))
            if (QAction* found = entry(a->menu(), text))
                return found;
    return nullptr;
}

QStringList files(const QString& dir)
{
    // Sorted by name, so that lists can be compared directly. Subdirectories are not included, and
    // a directory that does not exist gives an empty list.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// The main window made afresh.
VNMainScreen* freshMainWindow()
{
    desktoptest::deleteMainWindow();
    return VNMainScreen::getInstance(true);
}

// A panel for a new graph named name (its window title follows the name).
QMainWindow* panel(VNMainScreen* w, const QString& name)
{
    // newWidget() puts the graph into a panel window as its central widget, and getWindow() looks
    // that window up again. No signal dialog is involved, so the graph has no traces yet.
    auto* graph = new VNGraph(name);
    w->newWidget(graph);
    return w->getWindow(graph);
}

// "New &Plot..." answered with answers, the signal selection then given the
// signal "dp.A" and Ok: the panel made, or null.
QMainWindow* newPlot(VNMainScreen* w, const QStringList& answers, bool* accepted)
{
    // The answers must be in place before w->newPlot(), which takes them through nextAnswer while
    // it runs.
    s_answers = answers;
    // Kept to tell at the end whether exactly one window was added; only then is the last one
    // surely the new panel.
    const int before = w->windows().size();
    *accepted = w->newPlot();
    if (!*accepted)
        return nullptr;
    // The dialog is found among the top-level widgets: visible, and not yet tied to a graph. The
    // second condition skips the dialogs of earlier plots, which keep their graph after Ok.
    VNSignalConfig* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<VNSignalConfig*>(top); d && d->isVisible() && !d->graph())
            dialog = d;
    if (!dialog)
        return nullptr;
    dialog->changeDevice(QStringLiteral("All "));
    // Only the full name matches, so a signal whose name merely begins with "dp.A" cannot be
    // picked by mistake.
    const QList<QListWidgetItem*> found = dialog->availableList()->findItems("dp.A", Qt::MatchExactly);
    if (found.isEmpty())
        return nullptr;
    // The order matters: the signal is made current, then added to the selection, and
    // saveSignals() acts as Ok, which creates the panel.
    dialog->availableList()->setCurrentItem(found.first());
    dialog->onAddSignal();
    dialog->saveSignals();
    return w->windows().size() == before + 1 ? w->windows().last().data() : nullptr;
}

} // namespace

class tst_Panels : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newPlotNames_data();
    void newPlotNames();
    void oneSelectionPerGraph();
    void titlesAndFileNames_data();
    void titlesAndFileNames();
    void untitledWindowsTakeFreeScreenNumbers();
    void saveDesktopBox_data();
    void saveDesktopBox();
    void closeHidesDeleteRemoves();
    void closingTheMainWindow_data();
    void closingTheMainWindow();
    void dialogsAndPanelsOpenOverTheDesktop();
    void desktopReloadedAtTheNextStart();
    void openDataLogByItsEventFile();

private:
    // The desktop directory and the one signal that plots can select. Both are made anew for each
    // test and each data row, so no file or signal carries over.
    std::unique_ptr<DesktopDir> m_desk;
    std::unique_ptr<VNAbstractSignal> m_signal;
};

void tst_Panels::init()
{
    // The directory comes first, because the main window that the test makes next reads and writes
    // its files there.
    m_desk = std::make_unique<DesktopDir>();
    m_signal = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("dp.A"), QStringLiteral("Kelvin"),
                                                  QStringLiteral("4.5"));
    // Names come from s_answers instead of a dialog that would wait for a user. The test of the
    // real dialog takes this hook out again.
    VNMainScreen::setNameAsker(&nextAnswer);
}

void tst_Panels::cleanup()
{
    // The order runs from users to what they use: main window, then plots and dialogs left over,
    // then the signal that they may still show, and the directory last.
    desktoptest::deleteMainWindow();
    // Guarded pointers, because deleting one widget can take another in the list with it. That
    // entry is then null, and qDeleteAll passes over it harmlessly.
    QList<QPointer<QWidget>> left;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<VNSignalConfig*>(top) || qobject_cast<VNGraph*>(top))
            left << top;
    qDeleteAll(left);
    VNMainScreen::setNameAsker(nullptr);
    VNGraph::setFileChooser(nullptr);
    m_signal.reset();
    m_desk.reset();
}

void tst_Panels::newPlotNames_data()
{
    // The test has already made a plot named "a", so "a" is the used name in these rows. In "used
    // twice, then another", "a" and " a" are both refused, the second after trimming, which makes
    // two warnings; then "c" is taken and gives "Plot : c".
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("title");  // empty: no new panel
    QTest::addColumn<int>("warnings");
    QTest::newRow("blanks around a new name") << QStringList{"  b  "} << "Plot : b" << 0;
    QTest::newRow("used, then another") << QStringList{"a", "  b "} << "Plot : b" << 1;
    QTest::newRow("used twice, then another") << QStringList{"a", " a", "c"} << "Plot : c" << 2;
    QTest::newRow("used, then cancelled") << QStringList{"a", ""} << "" << 1;
    QTest::newRow("nothing") << QStringList{"   "} << "" << 0;
}

void tst_Panels::newPlotNames()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, title);
    QFETCH(int, warnings);
    VNMainScreen* w = freshMainWindow();
    bool accepted = false;
    QMainWindow* first = newPlot(w, {"a"}, &accepted);
    QVERIFY(first);
    QCOMPARE(first->windowTitle(), QString("Plot : a"));
    auto* graph = qobject_cast<VNGraph*>(first->centralWidget());
    QVERIFY(graph);
    QCOMPARE(graph->numTraces(), 1);

    // Created after the first plot and before the second, so only boxes raised by the row's own
    // answers are counted, and each warning is closed so that the next name can be asked for.
    MessageBoxes boxes;
    QMainWindow* made = newPlot(w, answers, &accepted);
    QCOMPARE(accepted, !title.isEmpty());
    QCOMPARE(boxes.seen.size(), warnings);
    // The test checks the wording around the quoted name and not the name itself, as the refused
    // name can differ from row to row.
    for (const QString& seen : std::as_const(boxes.seen))
        QVERIFY2(seen.startsWith("Entry Warning | \nName '") &&
                     seen.endsWith("' is already in use.  Please enter a different name\n"),
                 qPrintable(seen));
    if (title.isEmpty()) {
        // The refused or cancelled plot must leave nothing behind: only the first plot has a
        // window and an entry in Panels.
        QCOMPARE(w->windows().size(), 1);
        QCOMPARE(entries(w->panelsMenu()).filter("Plot : ").size(), 1);
        return;
    }
    QVERIFY(made);
    QCOMPARE(made->windowTitle(), title);
    QVERIFY(entries(w->panelsMenu()).contains(title));
    // A plot's menu bar: the graph's menus, File first, then the status menu.
    const QList<QAction*> bar = made->menuBar()->actions();
    QVERIFY(bar.size() > 2);
    QCOMPARE(bar.first()->text(), QString("File"));
    QCOMPARE(bar.last()->text(), QString("\t"));
    QVERIFY(!bar.last()->isEnabled());
    QVERIFY(fileEntry(made, "Delete") && fileEntry(made, "Close"));
}

// The dialog of New Plot stays the graph's signal selection: Add/Remove
// opens it again, its Ok samples every second, and it goes with the panel.
void tst_Panels::oneSelectionPerGraph()
{
    VNMainScreen* w = freshMainWindow();
    bool accepted = false;
    QMainWindow* plot = newPlot(w, {"a"}, &accepted);
    QVERIFY(plot);
    auto* graph = qobject_cast<VNGraph*>(plot->centralWidget());
    QVERIFY(graph);
    // Guarded, so that the last check can see the dialog destroyed along with the panel.
    QPointer<VNSignalConfig> selection = graph->getSignalSelector();
    QVERIFY(selection);
    QCOMPARE(selection->graph(), graph);
    // Ok hides the dialog but keeps it, which is what lets Add/Remove show the same object again.
    QVERIFY(!selection->isVisible());

    // Set to a value other than 1000 first. Otherwise the 1000 found after Ok could be simply the
    // rate the graph already had.
    graph->setSampleRate(250);
    // Searches submenus depth first. It is a std::function and not auto because the lambda calls
    // itself, and it captures itself by reference, so it must not be used after this scope ends.
    std::function<QAction*(const QList<QAction*>&)> find = [&find](const QList<QAction*>& actions) -> QAction* {
        for (QAction* a : actions) {
            if (a->text() == QLatin1String("Add/Remove"))
                return a;
            if (QAction* inside = a->menu() ? find(a->menu()->actions()) : nullptr)
                return inside;
        }
        return nullptr;
    };
    QAction* addRemove = find(plot->menuBar()->actions());
    QVERIFY(addRemove);
    addRemove->trigger();
    QCOMPARE(graph->getSignalSelector(), selection.data());
    QVERIFY(selection->isVisible());
    int dialogs = 0;
    // Goes through allWidgets() and not just the top-level ones, so a second dialog would be
    // counted even if it were a child of some window.
    for (QWidget* top : QApplication::allWidgets())
        if (auto* d = qobject_cast<VNSignalConfig*>(top); d && d->graph() == graph)
            ++dialogs;
    QCOMPARE(dialogs, 1);
    // Pressing Ok again without a change must not add dp.A a second time: the graph still has one
    // trace.
    selection->saveSignals();
    QCOMPARE(graph->getLogManager()->getSampleRate(), 1000);
    QCOMPARE(graph->numTraces(), 1);

    QAction* remove = fileEntry(plot, "Delete");
    QVERIFY(remove);
    // Answers a plain message box that the deletion may raise, which would otherwise block
    // trigger().
    MessageBoxes boxes;
    remove->trigger();
    QTRY_VERIFY(!selection);
}

void tst_Panels::titlesAndFileNames_data()
{
    // "Plot-" or "Numeric-" becomes "Plot : " or "Numeric : " only at the start of the name. For
    // the file, " : " turns into "-" wherever it stands, "/" and "\\" into "_", and leading dots
    // go. So "Plot : ../../b\\c" keeps its title and is saved as "Plot-.._.._b_c", a single file
    // name with no path in it.
    QTest::addColumn<QString>("graphName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("file");
    QTest::newRow("plot") << "Plot-a" << "Plot : a" << "Plot-a";
    QTest::newRow("numeric") << "Numeric-n" << "Numeric : n" << "Numeric-n";
    QTest::newRow("not at the start") << "xPlot-a" << "xPlot-a" << "xPlot-a";
    QTest::newRow("title inside another") << "x Plot : a" << "x Plot : a" << "x Plot-a";
    QTest::newRow("slashes") << "Plot : ../../b\\c" << "Plot : ../../b\\c" << "Plot-.._.._b_c";
    QTest::newRow("leading dots") << "..hidden" << "..hidden" << "hidden";
}

// A graph's name becomes its panel title, the title its desktop file, which
// replaces an older one and stays inside the desktop directory.
void tst_Panels::titlesAndFileNames()
{
    QFETCH(QString, graphName);
    QFETCH(QString, title);
    QFETCH(QString, file);
    VNMainScreen* w = freshMainWindow();
    QMainWindow* window = panel(w, graphName);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), title);
    QVERIFY(entries(w->panelsMenu()).contains(title));
    const QString dir = m_desk->path("scripts");
    // An older file under the expected name. After saving there must still be one file, with the
    // new content and no "old" in it, so saving replaces the file and does not append to it.
    QVERIFY(desktoptest::writeFile(dir + "/" + file, "old\n"));
    w->saveAll();
    QCOMPARE(files(dir), QStringList{file});
    const QByteArray saved = desktoptest::readFile(dir + "/" + file);
    QVERIFY2(saved.startsWith("Window[(") && !saved.contains("old"), saved.constData());
    QCOMPARE(files(m_desk->path(".")).filter("hidden"), QStringList());
}

void tst_Panels::untitledWindowsTakeFreeScreenNumbers()
{
    VNMainScreen* w = freshMainWindow();
    QList<QPointer<VNGraph>> graphs;
    for (int i = 0; i < 3; ++i) {
        // An empty graph name gives an empty window title, so only saveAll() can choose the file
        // name.
        QMainWindow* window = panel(w, QString());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString());
        graphs << qobject_cast<VNGraph*>(window->centralWidget());
        // Marks the graphs as edited, so that the change of desktopHasChanged() from true to false
        // can be put down to the saving.
        graphs.last()->setModified(true);
    }
    QTemporaryDir dir;
    // The number 2 is taken beforehand. The three windows then get the free numbers in turn:
    // Screen1, Screen3 and Screen4, while Screen2 keeps its content.
    QVERIFY(desktoptest::writeFile(dir.filePath("Screen2"), "kept\n"));
    QVERIFY(w->desktopHasChanged());
    w->saveAll(dir.path());
    QCOMPARE(files(dir.path()), (QStringList{"Screen1", "Screen2", "Screen3", "Screen4"}));
    QCOMPARE(desktoptest::readFile(dir.filePath("Screen2")), QByteArray("kept\n"));
    QVERIFY(desktoptest::readFile(dir.filePath("Screen4")).startsWith("Window[("));
    QVERIFY(!w->desktopHasChanged());
    // A directory passed to saveAll() replaces "scripts" as the target; nothing is written to
    // both.
    QCOMPARE(files(m_desk->path("scripts")), QStringList());
}

void tst_Panels::saveDesktopBox_data()
{
    // The middle row separates the two results: an instrument window is enough for the success
    // box, but it has no panel file to write, so "written" stays empty.
    QTest::addColumn<bool>("instrument");
    QTest::addColumn<bool>("graph");
    QTest::addColumn<bool>("box");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("no windows") << false << false << false << QStringList();
    QTest::newRow("an instrument window only") << true << false << true << QStringList();
    QTest::newRow("a plot") << false << true << true << QStringList{"Plot-a"};
}

void tst_Panels::saveDesktopBox()
{
    QFETCH(bool, instrument);
    QFETCH(bool, graph);
    QFETCH(bool, box);
    QFETCH(QStringList, written);
    if (instrument) {
        // The unit has to exist before the main window is made, which then opens with an
        // instrument window for it.
        QVERIFY(desktoptest::writeTcpDefinition("Lab1", vntest::freeTcpPort(), "autostart,Off\n"));
        VNModel::VNDataManager::getInstance()->loadInterfaces();
        VNModel::VNDataManager::getInstance()->createRemoteUnits();
    }
    VNMainScreen* w = freshMainWindow();
    if (graph)
        QVERIFY(panel(w, "Plot-a"));
    MessageBoxes boxes;
    QAction* save = entry(w->fileMenu(), "&Save Desktop");
    QVERIFY(save);
    // Goes through the menu entry, as that is where the success box is expected; closing the main
    // window saves without one, as a later test checks.
    save->trigger();
    // Compared character by character, so the expected text must be spelled just as the program
    // spells it.
    QCOMPARE(boxes.seen,
             box ? QStringList{"Velsoft Remote Desktop | \nDesktop succesfully saved\n"} : QStringList());
    QCOMPARE(files(m_desk->path("scripts")), written);
}

void tst_Panels::closeHidesDeleteRemoves()
{
    VNMainScreen* w = freshMainWindow();
    QPointer<QMainWindow> window = panel(w, "Plot-a");
    QVERIFY(window && window->isVisible());
    // The graph is watched apart from its window, to show that Delete destroys both and does not
    // leave the graph behind without a parent.
    QPointer<VNGraph> graph = qobject_cast<VNGraph*>(window->centralWidget());
    w->saveAll();
    QCOMPARE(files(m_desk->path("scripts")), QStringList{"Plot-a"});

    // Close only hides: the window object and its Panels entry remain, and triggering the entry
    // shows the same window again.
    fileEntry(window, "Close")->trigger();
    QVERIFY(!window.isNull());
    QVERIFY(!window->isVisible());
    QVERIFY(entries(w->panelsMenu()).contains("Plot : a"));
    entry(w->panelsMenu(), "Plot : a")->trigger();
    QVERIFY(window->isVisible());

    fileEntry(window, "Delete")->trigger();
    // Destruction may wait for the event loop, hence the polling. The saved file must be gone as
    // well, or the panel would come back at the next start.
    QTRY_VERIFY(window.isNull());
    QTRY_VERIFY(graph.isNull());
    QVERIFY(!entries(w->panelsMenu()).contains("Plot : a"));
    QCOMPARE(files(m_desk->path("scripts")), QStringList());
    QCOMPARE(w->windows().size(), 0);
}

void tst_Panels::closingTheMainWindow_data()
{
    // The "unchanged" row has "yes" set on purpose: if a question did come up it would be answered
    // Yes and write a file, so the empty lists show that none was asked.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("written");
    const QString question = "Velsoft Remote Desktop | Do you want to save changes to your desktop?";
    QTest::newRow("unchanged") << false << true << QStringList() << QStringList();
    QTest::newRow("changed, No") << true << false << QStringList{question} << QStringList();
    QTest::newRow("changed, Yes") << true << true << QStringList{question} << QStringList{"Plot-a"};
}

void tst_Panels::closingTheMainWindow()
{
    QFETCH(bool, changed);
    QFETCH(bool, yes);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, written);
    // Guarded because closing deletes the main window; the test waits for the pointer to turn null
    // before it looks at the results.
    QPointer<VNMainScreen> w = freshMainWindow();
    QPointer<QMainWindow> window = panel(w, "Plot-a");
    // The panel outlives the main window (the user's to close): gone at the end.
    auto remove = qScopeGuard([&] { delete window.data(); });
    // Set in both cases, so that no row depends on the state in which a new graph starts.
    qobject_cast<VNGraph*>(window->centralWidget())->setModified(changed);
    MessageBoxes boxes;
    paneltest::PopupsOn popups;
    // Must exist before close(), since the question comes up while the closing runs. The answerer
    // takes the "save changes?" question and MessageBoxes the plain boxes, so each kind is counted
    // separately.
    paneltest::PopupAnswerer answerer;
    answerer.ok = yes;
    w->close();
    QTRY_VERIFY(w.isNull());
    QCOMPARE(answerer.seen, questions);
    QCOMPARE(boxes.seen, QStringList());  // no success box after closing
    QCOMPARE(files(m_desk->path("scripts")), written);
}

// New Plot as a user makes it on a desktop whose window stands away from
// the screen's corner: the Plot Name dialog (its OK and Cancel a finger
// wide), the signal selection and the new panel open over the desktop's
// window, and the panel stays there; asked to close with the panel changed
// (as SIGTERM asks it), the "save changes?" question opens over it too.
void tst_Panels::dialogsAndPanelsOpenOverTheDesktop()
{
    QPointer<VNMainScreen> w = freshMainWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Moved away from the corner so that a badly placed window shows up: a 300x100 dialog opened
    // at 0,0 has its centre near 150,50, outside a desktop that starts at 260,180.
    w->move(260, 180);
    QTRY_COMPARE(w->pos(), QPoint(260, 180));
    // Taken once, after the move has arrived. All later checks compare with this rectangle, so the
    // main window must stay where it is for the rest of the test.
    const QRect desktop = w->frameGeometry();
    // Returns an empty string when the window's centre lies inside the desktop's frame, else both
    // rectangles as text, so a failed comparison prints the positions. Only the centre counts;
    // edges may stick out.
    const auto over = [&desktop](const QRect& r) {
        return desktop.contains(r.center()) ? QString()
                                            : QStringLiteral("%1,%2 %3x%4 not over %5,%6 %7x%8")
                                                  .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                                  .arg(desktop.x()).arg(desktop.y()).arg(desktop.width())
                                                  .arg(desktop.height());
    };
    VNMainScreen::setNameAsker(nullptr);  // the program's own dialog
    paneltest::PopupsOn popups;
    // Starts out as a failure: if the callback finds no visible dialog it returns early, and the
    // later comparison with an empty string reports "not shown".
    QString nameAt = QStringLiteral("not shown");
    QStringList nameProblems;
    // Queued before w->newPlot(), because that call blocks until the name dialog is answered; the
    // callback runs inside the dialog's event loop. The locals it captures by reference are still
    // alive then.
    QTimer::singleShot(0, [&] {
        VNNameDialog* dialog = VNNameDialog::instance();
        if (!dialog || !dialog->isVisible())
            return;
        nameAt = over(dialog->frameGeometry());
        nameProblems = paneltest::layoutProblems(dialog, dialog->geometry().topLeft());
        desktoptest::grab("desktop-plot-name", dialog);
        // Typed with real key events, then OK is clicked, so the path of a user is tested and not
        // just a setter. The name "over" leads to the title "Plot : over" looked up below.
        QTest::keyClicks(dialog->lineEdit(), QStringLiteral("over"));
        dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    QVERIFY(w->newPlot());
    QCOMPARE(nameAt, QString());
    QVERIFY2(nameProblems.isEmpty(), qPrintable(nameProblems.join(QLatin1Char('\n'))));

    // The same search as in the helper newPlot(), repeated here because the dialog's place has to
    // be checked while it is still open, before Ok hides it.
    VNSignalConfig* selection = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<VNSignalConfig*>(top); d && d->isVisible() && !d->graph())
            selection = d;
    QVERIFY(selection);
    QCOMPARE(over(selection->frameGeometry()), QString());
    selection->changeDevice(QStringLiteral("All "));
    const QList<QListWidgetItem*> found = selection->availableList()->findItems("dp.A", Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    selection->availableList()->setCurrentItem(found.first());
    selection->onAddSignal();
    selection->saveSignals();
    QMainWindow* plot = w->getWindow(QStringLiteral("Plot : over"));
    QVERIFY(plot);
    QVERIFY(QTest::qWaitForWindowExposed(plot));
    QTest::qWait(200);  // laid out, its graph resized
    QCOMPARE(over(plot->frameGeometry()), QString());

    paneltest::PopupAnswerer answerer;
    // Answers No: the main window still closes and nothing needs saving. What matters here is that
    // the question came up once and where it stood.
    answerer.ok = false;
    w->close();
    QTRY_VERIFY(w.isNull());
    QCOMPARE(answerer.seen, QStringList{"Velsoft Remote Desktop | Do you want to save changes to your desktop?"});
    QCOMPARE(over(answerer.shownAt.value(0)), QString());
    // The panel is not deleted with the main window, so the test removes it itself.
    delete plot;
}

// The desktop written by Save Desktop comes back when the main window is made
// again: each file a panel with its title, its traces and its place.
void tst_Panels::desktopReloadedAtTheNextStart()
{
    VNMainScreen* w = freshMainWindow();
    bool accepted = false;
    QMainWindow* plot = newPlot(w, {"a"}, &accepted);
    QVERIFY(plot);
    // A particular place and size, so that finding them again after the reload shows that they
    // came from the file.
    plot->setGeometry(40, 50, 480, 272);
    // An untitled panel beside the named one. It is saved as "Screen1", and that file name becomes
    // its title when it is loaded.
    QVERIFY(panel(w, QString()));
    w->saveAll();
    QCOMPARE(files(m_desk->path("scripts")), (QStringList{"Plot-a", "Screen1"}));

    // Deletes the first main window and makes a second one on the same directory, which stands for
    // the next start of the program.
    w = freshMainWindow();
    // The files may be loaded after the constructor has returned, so both windows are waited for,
    // up to ten seconds, before either is used.
    QTRY_VERIFY_WITH_TIMEOUT(w->getWindow(QStringLiteral("Plot : a")) && w->getWindow(QStringLiteral("Screen1")), 10000);
    QMainWindow* again = w->getWindow(QStringLiteral("Plot : a"));
    auto* graph = qobject_cast<VNGraph*>(again->centralWidget());
    QVERIFY(graph);
    // Polled apart from the window, since the traces may be added later than the window itself
    // appears.
    QTRY_COMPARE(graph->numTraces(), 1);
    QCOMPARE(graph->getScriptMode(), 1);
    QCOMPARE(again->geometry().topLeft(), QPoint(40, 50));
    QCOMPARE(again->size(), QSize(480, 272));
    QVERIFY(entries(w->panelsMenu()).contains("Plot : a"));
    QVERIFY(QTest::qWaitForWindowExposed(again));
    QVERIFY(desktoptest::grab("desktop-panel", again));
    QTRY_VERIFY(!w->desktopHasChanged());  // loaded, not edited
    // Saved again unchanged: the same two files.
    w->saveAll();
    // The second panel now has the title "Screen1", so it goes back to its own file and does not
    // take the next free number, which would leave a "Screen2" behind.
    QCOMPARE(files(m_desk->path("scripts")), (QStringList{"Plot-a", "Screen1"}));
}

void tst_Panels::openDataLogByItsEventFile()
{
    // The chooser will return this path plus ".ev", but the panel must be titled with the log's
    // own path, so opening has to get from the event file to its log.
    const QString log = m_desk->path("logs/run.log");
    QDir().mkpath(m_desk->path("logs"));
    // A plot log: its structure, its graph script, one line a sample.
    QVERIFY(desktoptest::writeFile(log, "plot(log|1000)=^#,#^\\n^\\n\n"
                                        "+time<0>(Date_ms)=x\n"
                                        "+dp.A<1>(Kelvin)=dp.A\n"
                                        "Window[(10,20),400x300](#ffffff,#000000)\n"
                                        "Full Axis&Bar(red)=dp.A(Legend)\n"
                                        "2026-12-14 10:00:00.000,4.5 K\n"
                                        "2026-12-14 10:00:01.000,4.6 K\n"));
    QVERIFY(desktoptest::writeFile(log + ".ev", "<dp.A{1765706400500}=cooled>\n"));
    VNMainScreen* w = freshMainWindow();
    QString asked;
    // The lambda refers to the locals "asked" and "log". It is replaced further down by one that
    // captures nothing, and cleanup() clears the hook in the end.
    VNGraph::setFileChooser([&](QWidget*, const QString& title, bool save) {
        // The suffix makes the kind of dialog visible: a plain "Select File" shows that the
        // chooser was asked for a file to open and not for one to save.
        asked = title + (save ? " (save)" : "");
        return log + ".ev";
    });
    entry(w->panelsMenu(), "Open &Data Log...")->trigger();
    QCOMPARE(asked, QString("Select File"));
    QMainWindow* window = w->getWindow(log);
    // On failure the message is the title of the last window, if there is one, which tells whether
    // a panel was opened under another name.
    QVERIFY2(window, qPrintable(w->windows().isEmpty() ? QString() : w->windows().last()->windowTitle()));
    auto* graph = qobject_cast<VNGraph*>(window->centralWidget());
    QVERIFY(graph);
    QCOMPARE(graph->numTraces(), 1);
    QVERIFY(entries(w->panelsMenu()).contains(log));
    // Opening reads the log: it stays as it was.
    QVERIFY(desktoptest::readFile(log).endsWith("2026-12-14 10:00:01.000,4.6 K\n"));

    // Cancelled: nothing.
    VNGraph::setFileChooser([](QWidget*, const QString&, bool) { return QString(); });
    // The log's panel is still open, so cancelling is judged by an unchanged count and not by an
    // empty list; an empty path from the chooser stands for Cancel.
    const int before = w->windows().size();
    entry(w->panelsMenu(), "Open &Data Log...")->trigger();
    QCOMPARE(w->windows().size(), before);
}

VN_TEST(tst_Panels)
#include "tst_Panels.moc"
