// The connection manager: definition files as a user's form leaves them,
// definitions read back into the form, OK that changes nothing, a write that
// fails, and the names "New Interface..." accepts.
#include "DesktopFixture.h"
#include "VNCommManager.h"
#include "VNCommManagerForm.h"
#include "VNConstants.h"
#include "layoutaudit.h"

#include <QInputDialog>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using desktoptest::DesktopDir;

namespace {

// The form as "key=value" words.
QString formSummary(VNCommManager* w)
{
    Ui_VNCommManager* ui = w->form();
    QStringList rows;
    // isHidden, not isVisible: most tests never show the window, and isVisible is false for every
    // child of a window that is not shown.
    if (!ui->comm_box->isHidden())
        rows << "comm";
    if (!ui->board_box->isHidden())
        rows << "board";
    if (!ui->address_box->isHidden())
        rows << "address";
    if (!ui->tcp_address_box->isHidden())
        rows << "ip";
    // Words are parted by blanks because formShows splits on them, so the rows are joined with
    // commas to stay one word. The booleans print as 1 or 0.
    return QStringList{"type=" + ui->interface_type_box->currentText(),
                       QString("visa=%1").arg(ui->visaCheckBox->isChecked()),
                       "rows=" + rows.join(','),
                       "ip=" + ui->tcp_address_box->text(),
                       QString("comm=%1").arg(ui->comm_box->value()),
                       QString("legacy=%1").arg(ui->eol_box->currentText() == "Legacy"),
                       QString("start=%1").arg(ui->connectOnStartCheckBox->isChecked())}
        .join(' ');
}

// Every word of expected is a word of the summary.
bool formShows(VNCommManager* w, const QString& expected)
{
    // Whole words are compared, so "comm=3" does not match "comm=33". An empty expectation has no
    // words and passes at once.
    const QStringList have = formSummary(w).split(' ');
    for (const QString& word : expected.split(' ', Qt::SkipEmptyParts))
        if (!have.contains(word))
            return false;
    return true;
}

// The definition as sorted "key=value" pairs, line feeds and carriage returns
// shown as "\n" and "\r".
QString fileSummary(const QString& name)
{
    QHash<QString, QString> attributes;
    VNCommManager::loadInterfaceAttributesFromFile(attributes, name);
    QStringList pairs;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        // The value was unescaped by the load, so a real line feed is turned back into the two
        // characters the expected strings hold.
        QString v = it.value();
        v.replace('\n', "\\n").replace('\r', "\\r");
        pairs << it.key() + '=' + v;
    }
    // QHash has no fixed order; without sorting, the joined text could differ from run to run.
    pairs.sort();
    return pairs.join(';');
}

void applyEdits(VNCommManager* w, const QString& edits)
{
    Ui_VNCommManager* ui = w->form();
    // Edits run from left to right, which "type:USB type:RS232" depends on. Only the first colon
    // parts key from value, and a key not listed below changes nothing.
    for (const QString& edit : edits.split(' ', Qt::SkipEmptyParts)) {
        const QString key = edit.section(':', 0, 0);
        const QString value = edit.section(':', 1);
        if (key == "type")
            ui->interface_type_box->setCurrentText(value);
        else if (key == "visa")
            ui->visaCheckBox->setChecked(value == "1");
        else if (key == "address")
            ui->address_box->setValue(value.toInt());
        else if (key == "board")
            ui->board_box->setValue(value.toInt());
        else if (key == "comm")
            ui->comm_box->setValue(value.toInt());
        else if (key == "ip")
            ui->tcp_address_box->setText(value);
        else if (key == "start")
            ui->connectOnStartCheckBox->setChecked(value == "1");
    }
}

// answerPrompt has no parameter for the wanted answer, so a test sets it here before the prompt is
// called.
QString s_answer;
// Takes the place of the name dialog and returns at once, so no modal window holds up the test.
QString answerPrompt(QWidget*, bool)
{
    return s_answer;
}

} // namespace

// Drives VNCommManager through its form and compares the result with the definition files on disk.
// Each test makes a DesktopDir first, because "remote" and the file paths are relative to the
// working directory; without it they would touch whatever directory the tests were started in.
class tst_CommManager : public QObject
{
    Q_OBJECT

private slots:
    void definitionFiles_data();
    void definitionFiles();
    void escapedValuesStayOnOneLine();
    void failedWriteKeepsTheOldFile();
    void newInterfaceNames_data();
    void newInterfaceNames();
    void screenshot();
    void nameDialogFits();
};

void tst_CommManager::definitionFiles_data()
{
    QTest::addColumn<QByteArray>("file");      // empty: no file
    QTest::addColumn<QString>("edits");        // form changes before OK
    QTest::addColumn<QString>("form");         // words the form shows when opened
    QTest::addColumn<QString>("written");      // the definition after OK; "unchanged": untouched
    QTest::addColumn<QString>("reopened");     // words the form shows on the written file
    QTest::addColumn<bool>("stable");          // OK on the reopened form writes nothing

    // Nothing is edited, yet OK writes: port 9999 becomes 7020, baudrate goes, and the missing
    // autostart is added as On.
    QTest::newRow("tcp: port always 7020, foreign keys dropped")
        << QByteArray("interface,tcp client\naddress,10.0.0.5\nport,9999\neol,\\n\nbaudrate,9600\n") << ""
        << "type=Ethernet visa=0 rows=ip ip=10.0.0.5 start=1"
        << "address=10.0.0.5;autostart=On;eol=\\n;interface=tcp client;port=7020" << "ip=10.0.0.5" << true;
    // An address field with nothing typed reads as "...", its dots alone, and that same text is
    // written and read back.
    QTest::newRow("no file: defaults, empty address") << QByteArray() << ""
        << "type=Ethernet visa=0 rows=ip ip=... comm=0 legacy=0 start=1"
        << "address=...;autostart=On;eol=\\n;interface=tcp client;port=7020" << "type=Ethernet ip=..." << true;
    // The prefix is dropped on writing, so COM3 becomes comm=3. The file has the two characters \r
    // as its eol value, followed by the real line end.
    QTest::newRow("COM3 is port 3, CR eol is Legacy and stays")
        << QByteArray("interface,RS232\ncomm,COM3\neol,\\r\n") << ""
        << "type=RS232 visa=0 rows=comm comm=3 legacy=1" << "autostart=On;comm=3;eol=\\r;interface=RS232"
        << "comm=3 legacy=1" << true;
    QTest::newRow("USB port without prefix") << QByteArray("interface,USB\ncomm,3\neol,\\n\n") << ""
        << "type=USB rows=comm comm=3 legacy=0" << "autostart=On;comm=3;eol=\\n;interface=USB" << "comm=3" << true;
    // One stored name maps to two controls, the type Ethernet and the Visa box, and OK has to join
    // them again into VISA::TCP.
    QTest::newRow("VISA::TCP opens as Ethernet with Visa")
        << QByteArray("interface,VISA::TCP\naddress,192.168.1.20\neol,\\n\n") << ""
        << "type=Ethernet visa=1 rows=ip ip=192.168.1.20"
        << "address=192.168.1.20;autostart=On;eol=\\n;interface=VISA::TCP;port=7020" << "visa=1" << true;
    // Reopened as RS232, which keeps no address: the next OK drops it.
    QTest::newRow("DaxBus with Visa is VISA::RS232") << QByteArray() << "type:DaxBus visa:1 address:7 comm:4"
        << "type=Ethernet" << "address=7;autostart=On;comm=4;eol=\\n;interface=VISA::RS232"
        << "type=RS232 visa=1 rows=comm comm=4" << false;
    // The Visa box is cleared, but GPIB is still stored with the VISA prefix, so the box is
    // checked on reopening. The secondary address comes without an edit.
    QTest::newRow("GPIB is VISA::GPIB without Visa") << QByteArray() << "type:GPIB visa:0 board:2 address:9"
        << "type=Ethernet" << "address=9;autostart=On;board=2;eol=\\n;interface=VISA::GPIB;secondaryAddress=1"
        << "visa=1" << true;
    QTest::newRow("autostart OFF in any case clears Connect on Start")
        << QByteArray("interface,tcp client\naddress,1.2.3.4\nautostart,oFF\neol,\\n\n") << "" << "start=0"
        << "address=1.2.3.4;autostart=Off;eol=\\n;interface=tcp client;port=7020" << "start=0" << true;
    // The file stays as it is although OK would format it differently: what counts is the values
    // read, which already match the form, not the bytes.
    QTest::newRow("'=' separator, text after a second ',': unchanged")
        << QByteArray("interface=tcp client\naddress,1.2.3.4,more\nport=7020\neol,\\n\nautostart,On\n") << ""
        << "type=Ethernet ip=1.2.3.4" << "unchanged" << "" << true;
    // Passing through USB must not reset port 5, the \r ending or autostart Off, or OK would see a
    // change and write.
    QTest::newRow("the type switched away and back keeps the stored values")
        << QByteArray("interface,RS232\ncomm,5\neol,\\r\nautostart,Off\n") << "type:USB type:RS232"
        << "type=RS232 comm=5" << "unchanged" << "legacy=1 start=0" << true;
}

void tst_CommManager::definitionFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, edits);
    QFETCH(QString, form);
    QFETCH(QString, written);
    QFETCH(QString, reopened);
    QFETCH(bool, stable);
    DesktopDir desk;
    if (!file.isEmpty())
        QVERIFY(desktoptest::writeFile("remote/Lab", file));

    // The window deletes itself after OK, so it is held by a QPointer, which the wait further down
    // watches.
    QPointer<VNCommManager> w = new VNCommManager(nullptr, "Lab", "remote");
    QVERIFY2(formShows(w, form), qPrintable(formSummary(w)));
    QVERIFY(w->form()->interface_name_box->isHidden());
    applyEdits(w, edits);
    // Connected after the edits, so only what OK emits is counted.
    QSignalSpy changed(w.data(), &VNCommManager::interfaceChanged);
    w->form()->btnOk->click();
    if (written == "unchanged") {
        QCOMPARE(changed.count(), 0);
        QCOMPARE(desktoptest::readFile("remote/Lab"), file);
    } else {
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QString("Lab"));
        QCOMPARE(fileSummary("Lab"), written);
    }
    QTRY_VERIFY(w.isNull());  // closed and deleted

    auto* again = new VNCommManager(nullptr, "Lab", "remote");
    QVERIFY2(formShows(again, reopened), qPrintable(formSummary(again)));
    // OK on what was just written writes nothing more (a DaxBus with Visa
    // reopens as RS232, which keeps no address).
    QSignalSpy second(again, &VNCommManager::interfaceChanged);
    const QByteArray before = desktoptest::readFile("remote/Lab");
    again->form()->btnOk->click();
    // An unstable row must write exactly once more: the DaxBus row loses address=7 here.
    QCOMPARE(second.count(), stable ? 0 : 1);
    if (stable)
        QCOMPARE(desktoptest::readFile("remote/Lab"), before);
}

void tst_CommManager::escapedValuesStayOnOneLine()
{
    DesktopDir desk;
    // The save and load calls below get a name but no directory; the file turns up in remote/, the
    // directory this window is made with.
    VNCommManager window(nullptr, "Esc", "remote");
    QVERIFY(VNCommManager::saveInterfaceAttributes({{"greeting", "a\nb\rc"}, {"eol", "\n"}}, "Esc"));
    const QByteArray text = desktoptest::readFile("remote/Esc");
    // Two attributes give two line ends. Written raw, the line feeds inside greeting and eol would
    // make it four.
    QCOMPARE(text.count('\n'), 2);
    QVERIFY(text.contains("greeting,a\\nb\\rc\n"));
    QHash<QString, QString> back;
    QVERIFY(VNCommManager::loadInterfaceAttributesFromFile(back, "Esc"));
    QCOMPARE(back.value("greeting"), QString("a\nb\rc"));
    QCOMPARE(back.value("eol"), QString("\n"));
    // Nothing is read or written outside the definitions directory.
    QVERIFY(!VNCommManager::saveInterfaceAttributes({{"interface", "USB"}}, "../outside"));
    QVERIFY(!QFile::exists("outside"));
    // The file now exists, so the load below has to refuse the path itself and cannot fail merely
    // because nothing is there.
    QVERIFY(desktoptest::writeFile("outside", "interface,USB\n"));
    QVERIFY(!VNCommManager::loadInterfaceAttributesFromFile(back, "../outside"));
    // back still held greeting and eol from the good load, so a refused load must also empty the
    // hash.
    QVERIFY(back.isEmpty());
}

void tst_CommManager::failedWriteKeepsTheOldFile()
{
    DesktopDir desk;
    const QByteArray old("interface,tcp client\naddress,10.1.1.1\nport,7020\neol,\\n\nautostart,On\n");
    QVERIFY(desktoptest::writeFile("remote/Lab", old));
    auto* w = new VNCommManager(nullptr, "Lab", "remote");
    // OK writes only when something changed; without this edit the test would pass with no write
    // attempted.
    w->form()->tcp_address_box->setText("10.2.2.2");
    QSignalSpy changed(w, &VNCommManager::interfaceChanged);
    // A full disk: no byte can be written (root ignores directory rights,
    // not the file size limit).
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit none = saved;
    // Only the soft limit drops to 0. The hard limit stays, because a process without privileges
    // could not raise it again afterwards.
    none.rlim_cur = 0;
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &none);
    w->form()->btnOk->click();
    // Restored before the first check, since a failing QCOMPARE leaves the function and later
    // tests would then be unable to write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(desktoptest::readFile("remote/Lab"), old);
    // Hidden files are listed too, so a leftover whose name starts with a dot is also caught.
    QCOMPARE(QDir("remote").entryList(QDir::Files | QDir::Hidden), QStringList{"Lab"});  // no temporary left
}

void tst_CommManager::newInterfaceNames_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "Lab_2-b" << true;
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("the manager's own name") << "Interface Manager" << false;
    QTest::newRow("a path") << "../x" << false;
    QTest::newRow("leading digit") << "2Lab" << false;
    QTest::newRow("blank inside") << "Lab 2" << false;
}

void tst_CommManager::newInterfaceNames()
{
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    DesktopDir desk;
    s_answer = answer;
    VNCommManager::setNameAsker(&answerPrompt);
    // Runs even when a check fails and returns early; otherwise nameDialogFits would get
    // answerPrompt instead of the real dialog.
    auto restore = qScopeGuard([] { VNCommManager::setNameAsker(nullptr); });
    auto* w = new VNCommManager(nullptr, COMMS_MANAGER_NAME, "remote");
    QVERIFY(!w->form()->interface_name_box->isHidden());
    QComboBox* names = w->form()->interface_name_box;
    const int entries = names->count();
    // Choosing this entry asks for the name before setCurrentIndex returns, so the results are
    // checked without waiting.
    names->setCurrentIndex(names->findText(NEW_INTERFACE));
    if (accepted) {
        QCOMPARE(w->currentName(), answer);
        QCOMPARE(names->count(), entries + 1);
        // A new name goes in ahead of the last two entries, which stay at the end. With 2 entries
        // before, the count becomes 3 and the name sits at index 0.
        QCOMPARE(names->itemText(names->count() - 3), answer);
        QCOMPARE(names->itemText(names->count() - 2), LOAD_FROM_FILE);
    } else {
        // A refused name leaves the list as it was and puts the selection back on the manager's
        // own entry.
        QCOMPARE(w->currentName(), COMMS_MANAGER_NAME);
        QCOMPARE(names->count(), entries);
    }
    w->close();
    // Naming an interface creates no file, even when the name is accepted. For "../x", the check
    // below looks where that path would lead from remote/.
    QCOMPARE(QDir("remote").entryList(QDir::Files), QStringList());
    QVERIFY(!QFile::exists("x"));
}

void tst_CommManager::screenshot()
{
    DesktopDir desk;
    QVERIFY(desktoptest::writeFile("remote/Lab", "interface,RS232\ncomm,COM3\neol,\\n\n"));
    auto* w = new VNCommManager(nullptr, COMMS_MANAGER_NAME, "remote");
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(desktoptest::grab("connection-manager", w));
    // Every text of the window shows whole, whatever kind of interface it
    // shows ("Load From File..." and "IP Address" were cut), and nothing
    // sticks out of its parent. A desktop window is worked with a mouse: no
    // tap sizes here.
    QStringList problems;
    QComboBox* kinds = w->form()->interface_type_box;
    for (int i = 0; i < kinds->count(); ++i) {
        kinds->setCurrentIndex(i);
        // Changing the kind shows and hides rows; the pending layout events must run before
        // positions are measured.
        QCoreApplication::processEvents();
        for (const QString& p : paneltest::layoutProblems(w, w->geometry().topLeft()))
            if (p.contains(QLatin1String("text")) || p.contains(QLatin1String("sticks out")))
                problems << kinds->itemText(i) + QStringLiteral(": ") + p;
    }
    // Problems are gathered over all kinds first, so one failure names every kind affected.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    w->close();
}

// The dialog "New Interface..." asks the name in: its prompt and buttons
// whole, and OK and Cancel a finger wide (the desktop also runs on the
// instrument's touch panel).
void tst_CommManager::nameDialogFits()
{
    DesktopDir desk;
    auto* w = new VNCommManager(nullptr, COMMS_MANAGER_NAME, "remote");
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QStringList problems;
    bool seen = false;
    QTimer poll;
    poll.setInterval(0);
    // A modal dialog runs its own event loop and can hold setCurrentIndex until it closes, so the
    // dialog is examined from a timer that fires inside that loop.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped first, so that events handled during the layout check or the grab cannot enter
        // this function again.
        poll.stop();
        seen = true;
        // Only stored here and checked after the dialog is gone: a failing QVERIFY2 would return
        // from the lambda alone and leave the dialog open.
        problems = paneltest::layoutProblems(dialog, dialog->geometry().topLeft());
        desktoptest::grab("connection-new-name", dialog);
        // Closes the dialog as Cancel does, which lets the blocked call return.
        dialog->reject();
    });
    poll.start();
    QComboBox* names = w->form()->interface_name_box;
    names->setCurrentIndex(names->findText(NEW_INTERFACE));
    // Without this check, a dialog that never appeared would leave problems empty and the test
    // would pass.
    QTRY_VERIFY(seen);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(w->currentName(), COMMS_MANAGER_NAME);
    w->close();
}

VN_TEST(tst_CommManager)
#include "tst_CommManager.moc"
