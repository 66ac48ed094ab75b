// The desktop main window: its menus with and without "-dev", instruments
// from "remote/" with their windows, the refusals of "&New...", Delete
// Instrument (and that it stays deleted at the next start), and the restart
// after a mode change.
#include "DesktopFixture.h"
#include "VNCodeEditor.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNConfigurationTable.h"
#include "VNDeviceCfgScreen.h"
#include "VNGlobals.h"
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"
#include "VNMainScreen.h"

#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

using desktoptest::DesktopDir;
using VNGui::VNMainScreen;
using VNModel::VNDataManager;

namespace {

// Lists the entries in menu order and writes a separator as "-", so one comparison checks texts,
// order and grouping together. A null menu gives an empty list, so the comparison fails instead of
// the test crashing.
QStringList entries(QMenu* menu)
{
    QStringList texts;
    if (!menu)
        return texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Titles in bar order, with their "&" mnemonics, so a moved menu or a changed access key fails the
// comparison too.
QStringList menuTitles(QMainWindow* w)
{
    QStringList titles;
    for (QAction* a : w->menuBar()->actions())
        titles << a->text();
    return titles;
}

// The main window made afresh (the previous one closed).
VNMainScreen* freshMainWindow(bool dev)
{
    // The old window has to go first: getInstance(true) is then sure to build a new one, with
    // menus that match the flag set below.
    desktoptest::deleteMainWindow();
    const bool previous = isDevVersion;
    // isDevVersion is a global, so it is changed only while getInstance(true) builds the window
    // and is put back at once. Otherwise a "-dev" row would leak into the tests that run after it.
    isDevVersion = dev;
    VNMainScreen* w = VNMainScreen::getInstance(true);
    isDevVersion = previous;
    return w;
}

// Answers still to be given by nextAnswer, first one first. Once the list is used up the hook
// returns a null string, so code that asks again after a refusal gets an empty name and not the
// same one for ever.
QStringList s_answers;
QString nextAnswer(QWidget*, const QString&, const QString&)
{
    return s_answers.isEmpty() ? QString() : s_answers.takeFirst();
}

QString s_startedProgram;
QStringList s_startedArguments;
// Stands in for starting a process: it keeps what would have been started and reports success, so
// the test program never launches a second copy of itself.
bool recordStart(const QString& program, const QStringList& arguments)
{
    s_startedProgram = program;
    s_startedArguments = arguments;
    return true;
}

QString chooseTemperature(QWidget*, const QStringList&)
{
    return QStringLiteral("temperature");
}

} // namespace

// Qt Test runs the private slots by name: each test slot once, or once for each row of the slot
// with the same name plus "_data", and cleanup() after every such run.
class tst_MainScreen : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void menus_data();
    void menus();
    void instrumentsFromDefinitions();
    void newInstrumentRefusals_data();
    void newInstrumentRefusals();
    void deleteInstrumentStaysDeleted();
    void changeModeRestartsWithTheSameArguments();
    void devicesOpenTheirConfiguration();
    void codeEditorColoursItsMarkers();
};

void tst_MainScreen::cleanup()
{
    desktoptest::deleteMainWindow();
    // getInstance(false) asks for the window without making one, so null here proves that the test
    // left no main window behind for the next.
    QCOMPARE(VNMainScreen::getInstance(false), nullptr);
    VNMainScreen::setNameAsker(nullptr);
}

void tst_MainScreen::menus_data()
{
    // The columns are fetched by name in menus(), so the names and types here must match its
    // QFETCH lines. The "-dev" row differs by the Devices and Tools menus, "New N&umeric..." and
    // "Script Examples".
    QTest::addColumn<bool>("dev");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("panels");
    QTest::addColumn<QStringList>("help");
    QTest::newRow("plain") << false << QStringList{"&File", "&Instruments", "&Panels", "&Help"}
                           << QStringList{"New &Plot...", "Open &Data Log...", "&Open From File...", "-"}
                           << QStringList{"&Contents", "&About"};
    QTest::newRow("-dev") << true << QStringList{"&File", "&Instruments", "&Panels", "&Devices", "&Tools", "&Help"}
                          << QStringList{"New &Plot...", "New N&umeric...", "Open &Data Log...",
                                         "&Open From File...", "-"}
                          << QStringList{"&Contents", "Script Examples", "&About"};
}

void tst_MainScreen::menus()
{
    QFETCH(bool, dev);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, panels);
    QFETCH(QStringList, help);
    DesktopDir desk;
    VNMainScreen* w = freshMainWindow(dev);
    QCOMPARE(w->windowTitle(), QString("VelSoft Remote"));
    QCOMPARE(w->size(), QSize(700, 440));
    QCOMPARE(menuTitles(w), titles);  // no Commands menu: no sequence is stored
    QCOMPARE(entries(w->fileMenu()), (QStringList{"&Save Desktop", "E&xit"}));
    // The separator comes last because no instrument exists yet; instrument entries follow it, as
    // in "&New...", "-", "Lab1" in the next test.
    QCOMPARE(entries(w->instrumentsMenu()), (QStringList{"&New...", "-"}));
    QCOMPARE(entries(w->panelsMenu()), panels);
    QCOMPARE(entries(w->helpMenu()), help);
    QCOMPARE(w->fileMenu()->actions().at(0)->shortcut(), QKeySequence("Ctrl+S"));
    if (dev)
        QCOMPARE(entries(w->toolsMenu()), (QStringList{"Command &Terminal", "New Connection"}));
    // Save Desktop without windows writes nothing.
    w->saveAll();
    QCOMPARE(QDir("scripts").entryList(QDir::Files), QStringList());
}

void tst_MainScreen::instrumentsFromDefinitions()
{
    DesktopDir desk;
    QVERIFY(desktoptest::writeTcpDefinition("Lab1", vntest::freeTcpPort(), "autostart,Off\n"));
    VNDataManager* manager = VNDataManager::getInstance();
    // Definitions are read first and units are made from them second. Both steps come before the
    // main window is built, whose Instruments menu is then expected to list Lab1 at once.
    manager->loadInterfaces();
    manager->createRemoteUnits();
    VNMainScreen* w = freshMainWindow(false);
    w->show();
    QCOMPARE(entries(w->instrumentsMenu()), (QStringList{"&New...", "-", "Lab1"}));
    VNGui::VNInstrumentScreen* window = w->getInstrumentWindow(manager->getUnit("Lab1"));
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString("Lab1"));
    QCOMPARE(window->size(), QSize(480, 302));
    // A new window is disconnected: Connect and Settings... on, Disconnect off.
    QVERIFY(window->form()->actionConnect->isEnabled());
    QVERIFY(window->form()->actionEdit_Settings->isEnabled());
    QVERIFY(!window->form()->actionDisconnect->isEnabled());
    // Asked of the menu's action, because QMenu::isVisible() tells whether the menu is popped up,
    // not whether the menu bar shows it.
    QVERIFY(!window->form()->menuComand_Terminal->menuAction()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(desktoptest::grab("desktop-main", w));
    // The entry brings the window up.
    w->instrumentsMenu()->actions().last()->trigger();
    // Polled, since the window may need a turn of the event loop before it is visible.
    QTRY_VERIFY(window->isVisible());
}

void tst_MainScreen::newInstrumentRefusals_data()
{
    // Each row is one answer that must be turned down. "../x" is there because, put after
    // "devices/" or "remote/", it would name "x" in the directory above.
    QTest::addColumn<QString>("answer");
    QTest::newRow("nothing") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("leading digit") << "1abc";
    QTest::newRow("a path") << "../x";
    QTest::newRow("a slash") << "a/b";
}

void tst_MainScreen::newInstrumentRefusals()
{
    QFETCH(QString, answer);
    DesktopDir desk;
    VNMainScreen* w = freshMainWindow(false);
    // Exactly one answer is queued: if the refusal leads to a second question, nextAnswer returns
    // an empty name.
    s_answers = QStringList{answer};
    VNMainScreen::setNameAsker(&nextAnswer);
    w->openNewInstrument();
    QCOMPARE(entries(w->instrumentsMenu()), (QStringList{"&New...", "-"}));
    QCOMPARE(VNDataManager::getInstance()->getUnits().size(), 0);
    QCOMPARE(QDir("remote").entryList(QDir::Files), QStringList());
    // Both places are checked for the row "../x": a directory made under the plain name would be
    // "devices/x", and one made by following the path would be "x".
    QVERIFY(!QFileInfo::exists("devices/x") && !QFileInfo::exists("x"));
}

void tst_MainScreen::deleteInstrumentStaysDeleted()
{
    DesktopDir desk;
    QVERIFY(desktoptest::writeTcpDefinition("Lab1", vntest::freeTcpPort(), "autostart,Off\n"));
    QVERIFY(desktoptest::writeTcpDefinition("Lab2", vntest::freeTcpPort(), "autostart,Off\n"));
    VNDataManager* manager = VNDataManager::getInstance();
    manager->loadInterfaces();
    manager->createRemoteUnits();
    // These two files and the definition in "remote/" are the traces of Lab1 on disk. They are
    // written by hand so that the checks after the deletion have something to miss; without them
    // "does not exist" would hold from the start.
    QVERIFY(desktoptest::writeFile("devices/Lab1/calvane.cfg", "dir.log=logs\n"));
    QVERIFY(desktoptest::writeFile("Lab1.vnc", "layout\n"));
    VNMainScreen* w = freshMainWindow(false);
    // A guarded pointer, because the triggered action destroys the window: it turns null by
    // itself, and the test can wait for that without touching a dead object.
    QPointer<VNGui::VNInstrumentScreen> window = w->getInstrumentWindow(manager->getUnit("Lab1"));
    QVERIFY(window);
    window->form()->actionDelete->trigger();
    QTRY_VERIFY(window.isNull());
    QCOMPARE(entries(w->instrumentsMenu()), (QStringList{"&New...", "-", "Lab2"}));
    QCOMPARE(manager->getUnit("Lab1"), nullptr);
    QVERIFY(manager->getUnit("Lab2"));
    QVERIFY(!QFileInfo::exists("devices/Lab1"));
    QVERIFY(!QFileInfo::exists("Lab1.vnc"));
    QVERIFY(!QFileInfo::exists("remote/Lab1"));
    // Lab2 is the control: deleting Lab1 must leave its neighbour's unit, menu entry and
    // definition alone.
    QVERIFY(QFileInfo::exists("remote/Lab2"));
    // The next start makes units of what "remote/" holds: Lab1 stays gone.
    manager->loadInterfaces();
    manager->createRemoteUnits();
    QCOMPARE(manager->getUnit("Lab1"), nullptr);
    w = freshMainWindow(false);
    QCOMPARE(entries(w->instrumentsMenu()), (QStringList{"&New...", "-", "Lab2"}));
}

void tst_MainScreen::changeModeRestartsWithTheSameArguments()
{
    DesktopDir desk;
    VNMainScreen* w = freshMainWindow(false);
    VNModel::VNAbstractUnit::setSystemChooser(&chooseTemperature);
    VNMainScreen::setStarter(&recordStart);
    // Both hooks are static and outlive the test. The guard resets them even when a QCOMPARE
    // fails, since a failing check returns from the function at once.
    auto restore = qScopeGuard([] {
        VNModel::VNAbstractUnit::setSystemChooser(nullptr);
        VNMainScreen::setStarter(nullptr);
    });
    // Emptied first, so that a value left from earlier cannot pass for a start made by
    // changeMode().
    s_startedProgram.clear();
    w->changeMode();
    // The first entry is the program itself and the rest are its arguments: started as {"prog",
    // "-dev"}, the restart must be recorded as program "prog" with arguments {"-dev"}.
    const QStringList arguments = QCoreApplication::arguments();
    QCOMPARE(s_startedProgram, arguments.first());
    QCOMPARE(s_startedArguments, arguments.mid(1));
}

// "-dev": each registered device has a Devices entry that opens its
// configuration window (one per device) and goes with the device.
void tst_MainScreen::devicesOpenTheirConfiguration()
{
    DesktopDir desk;
    VNMainScreen* w = freshMainWindow(true);
    VNDataManager* manager = VNDataManager::getInstance();
    QPointer<VNModel::VNAbstractDevice> device =
        new VNModel::VNAbstractDevice(manager, QStringLiteral("MB1"), nullptr, 1, QStringLiteral("Dev"), QStringLiteral("T"));
    // Covers an early return on a failed check. After the explicit delete at the end the guarded
    // pointer is null, and deleting null does nothing.
    auto remove = qScopeGuard([&] { delete device.data(); });
    device->configure(QString());
    // The signal is created before the device is registered; it gives the configuration window's
    // signal table a row to show.
    device->createSignal(QStringLiteral("Temperature"), QStringLiteral("Float"), QString(), true, QString());
    manager->addDevice(device);
    const QString name = device->objectName();
    QTRY_VERIFY(entries(w->devicesMenu()).contains(name));
    QAction* entry = nullptr;
    for (QAction* a : w->devicesMenu()->actions())
        if (a->text() == name)
            entry = a;
    entry->trigger();
    QCOMPARE(w->deviceWindows().size(), 1);
    // The list holds guarded pointers, hence data(). The cast yields null for a window of another
    // class, which the next check catches.
    auto* window = qobject_cast<VNGui::VNDeviceCfgScreen*>(w->deviceWindows().first().data());
    QVERIFY(window);
    QVERIFY(window->isVisible() && window->isWindow());
    QCOMPARE(window->objectName(), name);
    QCOMPARE(window->windowTitle(), name);
    QCOMPARE(window->form().labelTitle->text(), device->getUID(true));
    QVERIFY(window->signalTable()->rowCount() > 0);
    QVERIFY(desktoptest::grab("desktop-device", window));
    // The entry again raises the same window.
    entry->trigger();
    QCOMPARE(w->deviceWindows().size(), 1);
    // The device gone, its entry goes.
    delete device.data();
    QTRY_VERIFY(!entries(w->devicesMenu()).contains(name));
}

// The sample desktop brings the code editor's colours ("Scripts.css", which
// each line of the editor links).
void tst_MainScreen::codeEditorColoursItsMarkers()
{
    DesktopDir desk;
    VNModel::VNCodeEditor editor(nullptr);
    auto* text = editor.findChild<QTextEdit*>();
    QVERIFY(text);
    text->append(VNModel::VNCodeEditor::ms_htmlHead + "<SPAN CLASS=\"Signal\">T1</SPAN>");
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    // charFormat() describes the character before the cursor. One step back from the end of "T1"
    // the cursor stands between "T" and "1", so the colour read is that of "T", inside the marked
    // span.
    cursor.movePosition(QTextCursor::PreviousCharacter);
    QCOMPARE(cursor.charFormat().foreground().color(), QColor("#0a7d32"));
}

VN_TEST(tst_MainScreen)
#include "tst_MainScreen.moc"
