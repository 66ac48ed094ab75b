// The table editor on a calibration-like structure ("T" the reference in
// kelvin 0 to 1500, "R" up to ten million) over a temporary folder: "+" and
// Save on an empty table, the cell checks, file names on save and a table
// read back, Close with and without the owner's pointer, "-" without a
// current row, one keyboard entry among three editors, live editing and the
// selected X values, and the "default" structure of a bare profile
// (reference and value columns).
#include "testmain.h"
#include "paneltestkit.h"

#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNFileDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNProfileTable.h"
#include "VNSignalFactory.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace VNModel;
using namespace VNGui;
using namespace paneltest;

namespace {

// A calibration table: temperature and resistance, each with its unit.
const QString Definition = QStringLiteral("calEdit(structure)=^#,#^\\n^\\n\n+T<0>(Kelvin{0,1500})=x\n+R<1>(Ohms{0,1e7})=y\n");

// A screen holding an editor on its own structure, over a temporary folder.
struct Bench {
    // Declared first and so destroyed last: the folder is still there while the editor, the
    // structure and the screen go.
    QTemporaryDir dir;
    QWidget screen;
    std::unique_ptr<VNProfileStructure> structure;
    // Owned by hand: a child of the screen that also works on the structure through a bare
    // pointer, so it has to go before both.
    VNProfileTable* table = nullptr;

    // Without a directory the filters are not used, as setDirectory is then not called at all.
    explicit Bench(const QString& filters = QStringLiteral("*.cal"), bool directory = true)
    {
        screen.resize(480, 272);
        int end = 0;
        structure.reset(new VNProfileStructure(nullptr, Definition, &end));
        if (directory)
            structure->setDirectory(QDir(dir.path()), filters);
        // The editor is built after the directory is set. Keyboard entry hangs on that directory:
        // layout() finds it on, noDirectoryNoKeyboard() finds it off.
        table = new VNProfileTable(&screen, structure.get(), QStringLiteral("Cal Table"));
        table->setObjectName(QStringLiteral("calEditor"));
        table->setGeometry(0, 0, 480, 272);
    }
    // The members alone would go in the order structure, screen, and the screen would then delete
    // an editor whose structure is already gone. Deleting the editor here, before the members,
    // avoids that.
    ~Bench() { delete table; }

    QTableWidget* view() const { return table->getTable(); }
    // Puts the cells straight into the view, past onAdd and its checks, so a test can also set up
    // rows the editor would refuse.
    void fill(const QList<QStringList>& rows)
    {
        // The rows must exist first, as QTableWidget drops an item set outside its row count. The
        // view takes ownership of the items.
        view()->setRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows.at(r).size(); ++c)
                view()->setItem(r, c, new QTableWidgetItem(rows.at(r).at(c)));
    }
    // A cell without an item reads as empty text, so a row just added by "+" compares equal to
    // empty strings whether or not it has items.
    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < view()->columnCount(); ++c)
            cells << (view()->item(r, c) ? view()->item(r, c)->text() : QString());
        return cells;
    }
};

// Answers the save dialog with a typed name.
void answerSave(const QString& name)
{
    // Must be called before the onSave that opens the dialog. The name is captured by copy because
    // the answer can run after this function has returned.
    whenShown(&VNFileDialog::instance, [name] {
        VNFileDialog* d = VNFileDialog::instance();
        d->nameField()->setText(name);
        tap(d->ui.btnSaveLoad);
    });
}

// Without a dialog the text is empty, so a message that never came fails the comparison instead of
// dereferencing null.
QString messageTitle()
{
    return VNErrorDialog::instance() ? VNErrorDialog::instance()->ui.labelTitle->text() : QString();
}
QString messageText()
{
    return VNErrorDialog::instance() ? VNErrorDialog::instance()->ui.labelText->text() : QString();
}

} // namespace

class tst_ProfileTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }
    // Runs before each test function and each data row; cleanup() sets the interval back to 0.
    void init() { VNKeyboardWidget::setMultiTapInterval(150); }
    // Runs after a failed check too. Keyboard and error dialog are single instances shared by the
    // tests, so a message left open here could be read by the next test as its own.
    void cleanup()
    {
        VNKeyboardWidget::closeKeyboard();
        VNErrorDialog::closeDialog();
        VNKeyboardWidget::setMultiTapInterval(0);
    }

    void layout()
    {
        Bench b;
        b.screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.screen));
        QCOMPARE(b.view()->columnCount(), 2);
        // A column with a unit names it; the title reads as a screen's.
        QCOMPARE(b.view()->horizontalHeaderItem(0)->text(), QStringLiteral("T (K)"));
        QCOMPARE(b.view()->horizontalHeaderItem(1)->text(), QStringLiteral("R (\u03a9)"));
        QVERIFY(b.table->getKeyboardOnTap());
        QCOMPARE(b.table->getTitleLabel()->geometry(), QRect(5, 0, 235, 28));
        QCOMPARE(b.table->getTitleLabel()->font().pointSize(), 14);
        // The title takes the top 28 pixels and 65 stay free below for the buttons: 272 - 65 - 28
        // = 179 high, ending at 207, above the buttons' top at 220.
        QCOMPARE(b.view()->geometry(), QRect(0, 28, 480, 272 - 65 - 28));
        // m = 480 / 4 / 12 = 10: "-" 30 wide, then Load, Save, Close 120 each, "+".
        QCOMPARE(b.table->button(QStringLiteral("-"))->geometry(), QRect(10, 220, 30, 50));
        // Left to right with gaps of 10: "-" ends at 40, Load runs from 50 to 170, Save and Close
        // follow at 180 and 310, Close ends at 430 and "+" starts at 440, which leaves 10 at the
        // right edge.
        QCOMPARE(b.table->button(QStringLiteral("Load"))->geometry(), QRect(50, 220, 120, 50));
        QCOMPARE(b.table->button(QStringLiteral("+"))->geometry(), QRect(440, 220, 30, 50));
        // Close stays, so an editor with its buttons hidden can still be left.
        b.table->hideButtons();
        QVERIFY(b.table->button(QStringLiteral("Save"))->isHidden());
        QVERIFY(!b.table->button(QStringLiteral("Close"))->isHidden());
    }

    // "+" adds the first row unchecked; Save on no rows says so.
    void emptyTable()
    {
        PopupsOn on;
        Bench b;
        // No rows: the editor says so over its rows, not a blank frame.
        QVERIFY(b.table->getEmptyNote()->isVisibleTo(b.table));
        QCOMPARE(b.table->getEmptyNote()->text(), QStringLiteral("No table loaded"));
        b.table->onSave();
        QCOMPARE(messageTitle(), QStringLiteral("Unable to save table."));
        QCOMPARE(messageText(), QStringLiteral("Table has no data."));
        // Closed here so that the text read after the second "+" cannot be the one from Save.
        VNErrorDialog::closeDialog();
        b.table->onAdd();
        // The screen is not shown in this test, so isVisible() would be false in any case;
        // isVisibleTo() tells whether the note itself was hidden.
        QVERIFY(!b.table->getEmptyNote()->isVisibleTo(b.table));
        QCOMPARE(b.view()->rowCount(), 1);
        QCOMPARE(b.row(0), (QStringList{QString(), QString()}));
        // The second "+" checks the first row, whose cells are empty.
        b.table->onAdd();
        // The refused "+" adds nothing. Messages count rows from 1, so index 0 is reported as
        // row:1.
        QCOMPARE(b.view()->rowCount(), 1);
        QCOMPARE(messageText(), QStringLiteral("Empty field in row:1. Field must be filled before continuing."));
    }

    // An empty message means the rows must pass. The cell is a QPoint of column and row, both from
    // 0, while the message counts from 1: QPoint(0, 1) is the first column of the row reported as
    // row:2. Passing rows carry (-1, -1), which is not compared.
    void validation_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QPoint>("cell");
        QTest::newRow("empty field") << QList<QStringList>{{"1", "2"}, {"", "3"}} << "T (K)"
                                     << "Empty field in row:2. Field must be filled before continuing." << QPoint(0, 1);
        QTest::newRow("letters") << QList<QStringList>{{"1", "abc"}} << "R (\u03a9)"
                                 << "Invalid value in row:1. Field must have a valid value." << QPoint(1, 0);
        // The range includes its ends: 1500, 1e7 and 0 are accepted, although the messages speak
        // of less than and greater than.
        QTest::newRow("bounds themselves pass") << QList<QStringList>{{"1500", "1e7"}, {"0", "0"}} << "" << ""
                                                << QPoint(-1, -1);
        QTest::newRow("above 1500") << QList<QStringList>{{"1500.5", "1"}} << "T (K)"
                                    << "Value out of range in row:1. Value must be less than 1500" << QPoint(0, 0);
        // The first row is valid, so the check has to go on to the second. The limit 1e7 is
        // printed as 1e+07.
        QTest::newRow("above ten million") << QList<QStringList>{{"1", "1"}, {"2", "20000000"}} << "R (\u03a9)"
                                           << "Value out of range in row:2. Value must be less than 1e+07"
                                           << QPoint(1, 1);
        QTest::newRow("below 0") << QList<QStringList>{{"-1", "1"}} << "T (K)"
                                 << "Value out of range in row:1. Value must be greater than 0" << QPoint(0, 0);
        // validateTable looks at cells one by one; neither the order of the rows nor a repeated
        // reference value is refused.
        QTest::newRow("descending and repeated rows pass")
            << QList<QStringList>{{"300", "5"}, {"200", "5"}, {"200", "1"}} << "" << "" << QPoint(-1, -1);
    }
    void validation()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QPoint, cell);
        PopupsOn on;
        Bench b;
        b.fill(rows);
        // With everything selected beforehand, the count of one selected item at the end proves
        // that the failed check drops the old selection.
        b.view()->selectAll();
        // The return value and the message must agree: true exactly where the data row has no
        // message.
        QCOMPARE(b.table->validateTable(), message.isEmpty());
        if (message.isEmpty())
            return;
        QCOMPARE(messageTitle(), title);
        QCOMPARE(messageText(), message);
        // Only the failing cell is selected, and it is current.
        QCOMPARE(b.view()->currentRow(), cell.y());
        QCOMPARE(b.view()->currentColumn(), cell.x());
        QCOMPARE(b.view()->selectedItems().size(), 1);
    }

    // A typed name that matches one of the filters, which are separated by semicolons, is kept.
    // "cal1" matches none and gets the filter's extension; with no filter it stays bare.
    void saveNames_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("extension added") << "*.cal" << "cal1" << "cal1.cal";
        QTest::newRow("extension kept") << "*.cal" << "cal1.cal" << "cal1.cal";
        QTest::newRow("second filter matches") << "*.cal;*.dat" << "cal1.dat" << "cal1.dat";
        QTest::newRow("no filter") << "" << "cal1" << "cal1";
    }
    // Save writes the named table file; it reads back into another editor.
    void saveNames()
    {
        QFETCH(QString, filters);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        PopupsOn on;
        Bench b(filters);
        b.fill({{"4.2", "1000"}, {"77", "100"}, {"300", "10"}});
        // Attached after fill(), so only what Save emits is counted.
        QSignalSpy changed(b.table, &VNProfileTable::onProfileChanged);
        // Set up before onSave, which opens the dialog this answers.
        answerSave(typed);
        b.table->onSave();
        const QString path = b.dir.filePath(written);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(changed.size(), 1);
        // The signal carries the full path, while the label shows the bare file name.
        QCOMPARE(changed.at(0).at(0).toString(), path);
        QCOMPARE(b.table->getFileLabel()->text(), written);

        // The second editor has its own structure and its own folder, so the file is found by its
        // full path and the values can come from nowhere but the file.
        Bench other(filters);
        QVERIFY(other.table->load(path));
        QCOMPARE(other.view()->rowCount(), 3);
        QCOMPARE(other.table->getFileLabel()->text(), written);
        // Written through the kelvin format: "4.2000K", ...
        for (int r = 0; r < 3; ++r)
            QCOMPARE(other.row(r).at(0).chopped(1).toDouble(), b.row(r).at(0).toDouble());
        // The first editor keeps the plain "4.2" it was filled with; the one read back shows four
        // decimals and the unit. That is why the loop above cuts off one character before
        // comparing numbers.
        QCOMPARE(other.row(0).at(0), QStringLiteral("4.2000K"));
        QCOMPARE(other.row(2).at(1), QStringLiteral("10.0000\u03a9"));
    }

    // A file that cannot be read, or no structure, changes nothing.
    void loadRefused()
    {
        Bench b;
        b.fill({{"1", "2"}});
        QVERIFY(!b.table->load(b.dir.filePath(QStringLiteral("missing.cal"))));
        QCOMPARE(b.view()->rowCount(), 1);
        QWidget screen;
        VNProfileTable bare(&screen, nullptr, QString());
        // Has to stand before the load. Qt fails the test if the announced warning does not come,
        // so this also proves that the missing structure is the reason, not the missing file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no table structure"));
        QVERIFY(!bare.load(b.dir.filePath(QStringLiteral("missing.cal"))));
        QCOMPARE(bare.getTable()->columnCount(), 0);
    }

    void close_data()
    {
        QTest::addColumn<bool>("withOwner");
        QTest::newRow("owner's pointer: cleared and deleted") << true;
        QTest::newRow("no owner: hidden and kept") << false;
    }
    void close()
    {
        QFETCH(bool, withOwner);
        QWidget screen;
        // Set to null first, as its address goes into the constructor before the assignment has
        // given it a value.
        VNProfileTable* slot = nullptr;
        slot = new VNProfileTable(&screen, nullptr, QString(), withOwner ? &slot : nullptr);
        // Follows the object's life independently of slot, which the editor itself clears on
        // Close.
        QPointer<VNProfileTable> editor(slot);
        screen.show();
        QSignalSpy closing(editor.data(), &VNProfileTable::closing);
        tap(editor->button(QStringLiteral("Close")));
        QCOMPARE(closing.size(), 1);
        if (withOwner) {
            QVERIFY(!slot);
            // The pointer is null as soon as the tap returns, but the object may go later from the
            // event loop, hence the wait.
            QTRY_VERIFY(!editor);
        } else {
            QCOMPARE(slot, editor.data());
            QVERIFY(editor->isHidden());
            // Lets pending events run before the check that the hidden editor is still alive.
            QCoreApplication::processEvents();
            QVERIFY(editor);
            delete editor;
        }
    }

    void deleteRow()
    {
        PopupsOn on;
        Bench b;
        // fill() makes no cell current, which is the state the first "-" needs.
        b.fill({{"1", "2"}, {"3", "4"}});
        // No current row: nothing goes after the confirmation.
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnOk); });
        b.table->onDelete();
        QCOMPARE(b.view()->rowCount(), 2);
        // The current cell survives the cancelled attempt, so the last "-" works on row 0 without
        // setting it again.
        b.view()->setCurrentCell(0, 1);
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnCancel); });
        b.table->onDelete();
        QCOMPARE(b.view()->rowCount(), 2);
        whenShown([] { return VNConfirmDialog::instance(false); },
                  [] { tap(VNConfirmDialog::instance(false)->ui.btnOk); });
        b.table->onDelete();
        QCOMPARE(b.view()->rowCount(), 1);
        // The second row has moved up into index 0.
        QCOMPARE(b.row(0), (QStringList{"3", "4"}));
    }

    // Three editors: a number entered after a tap in the second reaches its
    // tapped cell, once; a cancelled entry writes nothing.
    void oneEntryOneCell()
    {
        PopupsOn on;
        Bench a, b, c;
        // All three start with the same rows, so an entry that lands in the wrong editor shows up
        // as a difference.
        for (Bench* x : {&a, &b, &c}) {
            x->fill({{"1", "1"}, {"2", "2"}});
            x->screen.show();
        }
        b.view()->setCurrentCell(1, 1);
        b.table->onItemClicked(b.view()->item(1, 1));
        VNKeyboardWidget* k = VNKeyboardWidget::instance();
        QVERIFY(k && k->isVisible());
        // The keyboard is shared, and its invoker ties the entry to one editor. It is set while
        // the entry is open and cleared once Return has delivered it.
        QVERIFY(k->invoker());
        QVERIFY(QTest::qWaitForWindowExposed(k));
        waitOutLock();
        tap(k->key(KEY_4));
        tap(k->key(KEY_2));
        tap(k->key(KEY_RET));
        // The entry replaces the old cell text: the "2" becomes "42", not "242".
        QCOMPARE(b.row(1), (QStringList{"2", "42"}));
        QCOMPARE(a.row(1), (QStringList{"2", "2"}));
        QCOMPARE(c.row(1), (QStringList{"2", "2"}));
        QVERIFY(!k->invoker());

        // Cancelled: nothing anywhere.
        a.view()->setCurrentCell(0, 0);
        a.table->onItemClicked(a.view()->item(0, 0));
        // Fetched again rather than reusing the pointer from the first entry, which need not be
        // the same keyboard.
        k = VNKeyboardWidget::instance();
        QVERIFY(QTest::qWaitForWindowExposed(k));
        waitOutLock();
        tap(k->key(KEY_7));
        tap(k->key(KEY_QUIT));
        QCOMPARE(a.row(0), (QStringList{"1", "1"}));
        // The cell from the first entry is checked once more, as a stale link to the second editor
        // would show here.
        QCOMPARE(b.row(1), (QStringList{"2", "42"}));
    }

    // A structure without a directory: a tap opens no keyboard.
    void noDirectoryNoKeyboard()
    {
        Bench b(QString(), false);
        QVERIFY(!b.table->getKeyboardOnTap());
        b.fill({{"1", "1"}});
        // Clears away a keyboard left from before, so one that is visible below can only come from
        // the tap.
        VNKeyboardWidget::closeKeyboard();
        b.table->onItemClicked(b.view()->item(0, 0));
        QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
    }

    // A bare profile gets the "default" structure (reference, value, n);
    // live editing changes the profile at once, otherwise not.
    void defaultStructureAndLiveEditing()
    {
        VNProfile profile(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
        // The first argument is the value, the second the reference: i = 2 gives the value 20 at
        // index 1, which is read below from cell (1, 1) and from getPoint(1)->y.
        for (int i = 1; i <= 3; ++i)
            profile.insertSample(10.0 * i, i);
        QCOMPARE(profile.getCount(), 3u);
        QWidget screen;
        VNProfileTable table(&screen, nullptr, QString());
        // Loading a profile object supplies the missing structure, whereas loading a file without
        // one is refused, as loadRefused() shows.
        table.load(&profile);
        QVERIFY(table.getStructure());
        QCOMPARE(table.getStructure()->objectName(), QStringLiteral("default"));
        // "n" closes the column list: reference and value.
        QCOMPARE(table.getStructure()->getColumnNames(),
                 (QStringList{QStringLiteral("reference"), QStringLiteral("value")}));
        QTableWidget* view = table.getTable();
        QCOMPARE(view->rowCount(), 3);
        QCOMPARE(view->item(1, 1)->text().toDouble(), 20.0);

        view->item(1, 1)->setText(QStringLiteral("25"));
        // Live editing is off at first: the cell reads 25 while the profile keeps 20.
        QCOMPARE(profile.getPoint(1)->y, 20.0);
        table.setLiveEdit(true);
        view->item(1, 1)->setText(QStringLiteral("27"));
        QCOMPARE(profile.getPoint(1)->y, 27.0);
        // The first row too.
        view->item(0, 1)->setText(QStringLiteral("12"));
        QCOMPARE(profile.getPoint(0)->y, 12.0);
        // Editing row 0 must leave the neighbouring point as it was.
        QCOMPARE(profile.getPoint(1)->y, 27.0);
    }

    // Selected rows give their X values through the X column's format.
    void selectedX()
    {
        Bench b;
        b.fill({{"4.2", "1"}, {"77", "2"}, {"300", "3"}});
        // Allows cells of two separate rows to be selected together.
        b.view()->setSelectionMode(QAbstractItemView::MultiSelection);
        // A cell in the R column is selected, yet the result holds 300, the T value of that row:
        // what counts is the row, not the column tapped.
        b.view()->item(2, 1)->setSelected(true);
        b.view()->item(0, 0)->setSelected(true);
        QList<double> x = b.table->getSelectedX();
        // Sorted so that the test does not depend on the order in which the rows were selected.
        std::sort(x.begin(), x.end());
        QCOMPARE(x, (QList<double>{4.2, 300}));
    }

    void screenshot()
    {
        SampleStyle style;
        Bench b;
        b.fill({{"4.2", "1000"}, {"77", "100"}, {"300", "10"}});
        b.screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.screen));
        QVERIFY(shot(QStringLiteral("profile-table"), {&b.screen}));
    }
};

// A class with Q_OBJECT defined in a .cpp file needs its moc output included after the class,
// which the next line does.
VN_TEST(tst_ProfileTable)
#include "tst_ProfileTable.moc"
