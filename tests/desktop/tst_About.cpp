// The About window: its version line, its place beside the opener, and
// windows that close one by one.
#include "DesktopFixture.h"
#include "VNAbout.h"
#include "VNAboutForm.h"
#include "VNGlobals.h"
#include "layoutaudit.h"

#include <QMainWindow>
#include <QtTest>

using VNGui::VNAbout;

// Opens About windows with and without an opener and checks their label text, geometry, layout and
// lifetime. Each test makes its own windows, so neither depends on what the other left open.
class tst_About : public QObject
{
    Q_OBJECT

private slots:
    void versionAndPlace();
    void twoWindowsCloseApart();
};

void tst_About::versionAndPlace()
{
    QMainWindow opener;
    opener.move(100, 50);
    VNAbout* about = VNAbout::createInstance(&opener);
    QVERIFY(about->isWindow());
    QCOMPARE(about->parentWidget(), nullptr);
    // The opener was moved to (100, 50), so the expected corner lies 155 to its right and 117
    // below it. A change of either offset shows up here.
    QCOMPARE(about->pos(), QPoint(255, 167));
    QCOMPARE(about->size(), QSize(310, 235));
    QCOMPARE(about->windowTitle(), QString("About"));
    QCOMPARE(about->form()->labelVersion->text(), QString("Version:"));
    // The label starts as the bare word; displayVersion has to put exactly one blank before the
    // number.
    about->displayVersion(versionNumber);
    QCOMPARE(about->form()->labelVersion->text(), "Version: " + versionNumber);
    QVERIFY(about->form()->labelLink->text().contains("example.com"));
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QVERIFY(desktoptest::grab("about", about));
    // Every text whole, none under the separator.
    const QStringList problems = paneltest::layoutProblems(about, about->pos());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    about->close();
}

void tst_About::twoWindowsCloseApart()
{
    // QPointer turns null when its object is deleted, so the checks below tell a deleted window
    // from a merely hidden one.
    QPointer<VNAbout> first = VNAbout::createInstance(nullptr);
    QPointer<VNAbout> second = VNAbout::createInstance(nullptr);
    QVERIFY(first != second);
    first->form()->btnClose->click();
    QTRY_VERIFY(first.isNull());
    QVERIFY(!second.isNull() && second->isVisible());
    second->form()->btnClose->click();
    QTRY_VERIFY(second.isNull());
}

VN_TEST(tst_About)
#include "tst_About.moc"
