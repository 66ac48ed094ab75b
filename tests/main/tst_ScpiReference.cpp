// "calvane -html" writes the SCPI command reference of the system trees.
#include "childprocess.h"
#include "testmain.h"

#include <QtTest>
#include <csignal>

class tst_ScpiReference : public QObject
{
    Q_OBJECT
private slots:
    void htmlWritesCommandReference();
};

void tst_ScpiReference::htmlWritesCommandReference()
{
    QTemporaryDir dir;
    QVERIFY(vntest::prepareUnitDirectory(dir.path()));
    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath("calvane"), {"-sim", "-html"}, dir.path()));
    // The device help page is written last; the program then runs on.
    const QString code = dir.filePath("scpi commands.code");
    const QString help = dir.filePath("deviceHelp.htm");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(help).size() > 0, 15000);
    QTest::qWait(200);
    QVERIFY(child.signal(SIGKILL));
    QVERIFY(child.wait(10000));

    QFile csv(dir.filePath("scpi commands.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(csv.readAll()).split('\n');
    QCOMPARE(lines.takeFirst(), QString("Calvane v2.4.00.002 Scpi Command Set"));
    QCOMPARE(lines.takeLast(), QString());
    lines.sort();
    QFile golden(vntest::sourcePath("tests/main/scpi_commands.golden"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QStringList expected = QString::fromUtf8(golden.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, expected);

    QFile description(code);
    QVERIFY(description.open(QIODevice::ReadOnly));
    const QByteArray text = description.readAll();
    QVERIFY(text.startsWith("\nSYS\n{\n  MAN\n  {\n    HVER(MainBoardRevision|R):"));
    QVERIFY(text.contains("\nFILE'Select file name'(Filename|I)\n{"));

    // The device reference: the page, its copy and the keyword index.
    QFile page(help);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    QFile signalsPage(dir.filePath("Device Signals.htm"));
    QVERIFY(signalsPage.open(QIODevice::ReadOnly));
    QCOMPARE(signalsPage.readAll(), html);
    QVERIFY(html.endsWith("</BODY>\n</HTML>\n"));
    QVERIFY(html.contains("<A NAME=\"temperature\"></A>temperature</H1>"));
    QFile index(dir.filePath("Device Index.txt"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    QVERIFY(index.readAll().contains("ref=\"ZDK_Help/Device Signals.htm#temperature."));
}

VN_TEST(tst_ScpiReference)
#include "tst_ScpiReference.moc"
