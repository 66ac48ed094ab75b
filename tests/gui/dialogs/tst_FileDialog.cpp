// The file browser on a temporary folder: the name rules, a typed save, a
// load picked from the list, Delete with and without OK, a missing folder,
// and names or links that would leave the folder; the name prompt.
#include "testmain.h"
#include "paneltestkit.h"

#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNFileDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLineEdit.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using namespace VNGui;
using namespace paneltest;

namespace {

// QVERIFY returns only from the function it stands in, so a file that cannot be opened marks the
// test as failed while the calling test runs on. The QFile closes, and so flushes its two bytes,
// when it goes out of scope at the end.
void touch(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x\n");
}

// Finds the row by its whole text, case included, and taps the centre of its rectangle.
// visualItemRect gives viewport coordinates, so the tap goes to the viewport and not to the list
// widget itself. It works on the shared dialog, so the browser must already be showing the folder.
void pressRow(const QString& text)
{
    QListWidget* list = VNFileDialog::instance()->ui.fileListWidget;
    const auto items = list->findItems(text, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    tap(list->viewport(), list->visualItemRect(items.first()).center());
}

} // namespace

class tst_FileDialog : public QObject
{
    Q_OBJECT

private:
    // Held for the whole run: set before the first test and released after the last, so every test
    // here draws with the same style.
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new paneltest::SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }
    // The rows fix the rule for the start of a name: a letter or digit may stand first, while a
    // dot, underscore or hyphen needs a letter or digit right after it. So ".profile" passes and
    // "._a" does not. A slash, backslash or NUL later in the name refuses it too.
    void nameRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letter") << "a" << true;
        QTest::newRow("digit first") << "1 table" << true;
        QTest::newRow("dot letter") << ".profile" << true;
        QTest::newRow("underscore digit") << "_2" << true;
        QTest::newRow("hyphen letter") << "-x" << true;
        QTest::newRow("unicode letter") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("at") << "@home" << false;
        QTest::newRow("lone dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot underscore") << "._a" << false;
        QTest::newRow("hyphen space") << "- a" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("parent path") << "a/../../etc" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // The NUL is joined in as a QChar because a plain char literal would be read only up to
        // it, leaving "a", which the first row holds to be valid.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }
    void nameRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(VNFileDialog::isValidFileName(name), valid);
    }

    // The dialog calls return only when the browser has closed, so the steps are queued first and
    // run while the call waits. The last step of each has to close the browser, or the call would
    // not come back.
    void typedSaveAndPickedLoad()
    {
        PopupsOn on;
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("b.tbl")));
        touch(dir.filePath(QStringLiteral("A.tbl")));
        QWidget screen;
        screen.setGeometry(0, 0, 480, 272);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));

        // Save: the name is typed on the keyboard over the browser.
        whenShown(&VNFileDialog::instance, [&] {
            VNFileDialog* d = VNFileDialog::instance();
            QCOMPARE(d->ui.btnSaveLoad->text(), QStringLiteral("Save"));
            QVERIFY(d->nameField()->isVisible());
            QCOMPARE(d->ui.fileListWidget->count(), 2);
            // The files were made in the order b, A, so finding A.tbl first shows that the list is
            // sorted. The count of 2 also shows that no "." or ".." entry is listed.
            QCOMPARE(d->ui.fileListWidget->item(0)->text(), QStringLiteral("A.tbl"));
            tap(d->nameField());
            VNKeyboardWidget* k = VNKeyboardWidget::instance();
            QVERIFY(k && k->isVisible());
            waitOutLock();
            tap(k->key(KEY_6));
            tap(k->key(KEY_RET));
            QCOMPARE(d->nameField()->text(), QStringLiteral("6"));
            shot(QStringLiteral("file-dialog-save"), {&screen, d});
            tap(d->ui.btnSaveLoad);
        });
        // 1 means a name was accepted. Name and path are read after the browser has closed, and
        // the file need not exist: nothing here has created "6".
        QCOMPARE(VNFileDialog::getSaveFileDialog(&screen, QStringLiteral("Select File"), QDir(dir.path())), 1);
        QCOMPARE(VNFileDialog::getFileName(), QStringLiteral("6"));
        QCOMPARE(VNFileDialog::getFilePath(), dir.path() + QStringLiteral("/6"));

        // Load: Load before a row is pressed is refused with a message.
        whenShown(&VNFileDialog::instance, [&] {
            VNFileDialog* d = VNFileDialog::instance();
            QVERIFY(!d->nameField()->isVisible());
            QCOMPARE(d->ui.btnSaveLoad->text(), QStringLiteral("Load"));
            QVERIFY(!d->ui.btnDelete->isEnabled());
            // The save before left "6" as the file name, yet Load without a pressed row is still
            // refused and the browser stays open for another try.
            tap(d->ui.btnSaveLoad);
            QVERIFY(d->isVisible());
            QCOMPARE(VNErrorDialog::instance()->ui.labelTitle->text(), INVALID_FILENAME_TITLE);
            VNErrorDialog::closeDialog();
            pressRow(QStringLiteral("b.tbl"));
            QVERIFY(d->ui.btnDelete->isEnabled());
            tap(d->ui.btnSaveLoad);
        });
        QCOMPARE(VNFileDialog::getLoadFileDialog(&screen, QStringLiteral("Select File"), QDir(dir.path())), 1);
        QCOMPARE(VNFileDialog::getFilePath(), dir.path() + QStringLiteral("/b.tbl"));
    }

    void deleteAsksAndReturnsCancelled_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK removes") << true;
        QTest::newRow("Cancel keeps") << false;
    }
    // The two waits are nested: the answer to the confirmation is queued before Delete is tapped,
    // since that tap brings the question up.
    void deleteAsksAndReturnsCancelled()
    {
        QFETCH(bool, confirm);
        PopupsOn on;
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("old.tbl")));
        whenShown(&VNFileDialog::instance, [&] {
            pressRow(QStringLiteral("old.tbl"));
            // The lambda supplies the argument that instance takes here, as whenShown is given a
            // function to call without one.
            whenShown([] { return VNConfirmDialog::instance(false); }, [&] {
                QCOMPARE(VNConfirmDialog::instance(false)->ui.labelTitle->text(),
                         QStringLiteral("Deleting file old.tbl"));
                tap(confirm ? VNConfirmDialog::instance(false)->ui.btnOk
                            : VNConfirmDialog::instance(false)->ui.btnCancel);
            });
            tap(VNFileDialog::instance()->ui.btnDelete);
        });
        // Either answer ends the browsing with 0, so a caller gets no file to load after Delete.
        // With OK, confirm is true and the file must be gone; with Cancel it must still exist.
        QCOMPARE(VNFileDialog::getLoadFileDialog(nullptr, QStringLiteral("Select File"), QDir(dir.path())), 0);
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("old.tbl"))), !confirm);
        QVERIFY(!VNFileDialog::instance()->isVisible());
    }

    // A link is judged by where it leads: "out" and "updir" end in the other folder and give an
    // empty path, while "in" stays inside and is accepted. The accepted path is that of the link,
    // not of its target. A name that does not exist yet also gets a path, as a save needs one.
    void linksOutOfTheFolderAreRefused()
    {
        QTemporaryDir outside;
        QTemporaryDir dir;
        touch(outside.filePath(QStringLiteral("precious")));
        touch(dir.filePath(QStringLiteral("inner")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("precious")), dir.filePath(QStringLiteral("out"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("inner")), dir.filePath(QStringLiteral("in"))));
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("updir"))));
        QVERIFY(VNFileDialog::pathInside(QDir(dir.path()), QStringLiteral("out")).isEmpty());
        QVERIFY(VNFileDialog::pathInside(QDir(dir.path()), QStringLiteral("updir")).isEmpty());
        QCOMPARE(VNFileDialog::pathInside(QDir(dir.path()), QStringLiteral("in")), dir.filePath(QStringLiteral("in")));
        QCOMPARE(VNFileDialog::pathInside(QDir(dir.path()), QStringLiteral("new")),
                 dir.filePath(QStringLiteral("new")));
    }

    void missingFolderAndOffscreen()
    {
        PopupsOn on;
        whenShown(&VNErrorDialog::instance, [] {
            QCOMPARE(VNErrorDialog::instance()->ui.labelTitle->text(), DIR_ERROR_MSG_TITLE);
            tap(VNErrorDialog::instance()->ui.btnOk);
        });
        // The error takes the place of the browser, and the call returns 0 as a cancelled one
        // does.
        QCOMPARE(VNFileDialog::getLoadFileDialog(nullptr, QStringLiteral("T"), QDir(QStringLiteral("/no/such/dir"))), 0);
        QVERIFY(!VNFileDialog::instance()->isVisible());
    }

    void namePrompt()
    {
        PopupsOn on;
        // The queued step runs while getName waits for its dialog. OK stays disabled until
        // something is typed, so an empty name cannot be confirmed.
        later(50, [] {
            VNNameDialog* d = VNNameDialog::instance();
            QVERIFY(d && d->isVisible());
            QVERIFY(!d->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
            QTest::keyClicks(d->lineEdit(), QStringLiteral("Cryostat"));
            QVERIFY(d->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
            d->buttonBox()->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(VNNameDialog::getName(nullptr, QStringLiteral("Name:"), QStringLiteral("New")),
                 QStringLiteral("Cryostat"));
        later(50, [] { VNNameDialog::instance()->buttonBox()->button(QDialogButtonBox::Cancel)->click(); });
        // Cancel gives an empty string. QString compares null and empty as equal, so this check
        // does not tell the two apart.
        QCOMPARE(VNNameDialog::getName(nullptr, QStringLiteral("Name:"), QStringLiteral("New")), QString());
    }
};

VN_TEST(tst_FileDialog)
#include "tst_FileDialog.moc"
