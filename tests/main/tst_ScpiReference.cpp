// "calvane -html" writes the SCPI command reference of the system trees, and
// on the sample unit every device branch too.
#include "childprocess.h"
#include "testmain.h"

#include "VNFileManager.h"

#include <QtTest>
#include <csignal>

class tst_ScpiReference : public QObject
{
    Q_OBJECT
private slots:
    void htmlWritesCommandReference();
    void sampleUnitListsDeviceBranches();

private:
    // Runs "calvane -sim -html" in dir and returns the sorted command list.
    static QStringList commandList(const QString& dir);
    static QStringList golden(const QString& name);
};

QStringList tst_ScpiReference::commandList(const QString& dir)
{
    vntest::ChildProcess child;
    if (!child.start(vntest::binPath("calvane"), {"-sim", "-html"}, dir))
        return {};
    // The program ends by itself once the files are written.
    if (!child.wait(60000) || !child.exited() || child.exitCode() != 0 ||
        !child.standardError().contains("Reference written in "))
        return {QStringLiteral("calvane -sim -html did not end with 0:"),
                QString::fromUtf8(child.standardError().right(2000))};
    QFile csv(QDir(dir).filePath("scpi commands.csv"));
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(csv.readAll()).split('\n');
    if (lines.takeFirst() != QString("Calvane v2.4.00.002 Scpi Command Set") || lines.takeLast() != QString())
        return {};
    lines.sort();
    return lines;
}

QStringList tst_ScpiReference::golden(const QString& name)
{
    QFile golden(vntest::sourcePath("tests/main/" + name));
    if (!golden.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(golden.readAll()).split('\n', Qt::SkipEmptyParts);
}

void tst_ScpiReference::htmlWritesCommandReference()
{
    QTemporaryDir dir;
    QVERIFY(vntest::prepareUnitDirectory(dir.path()));
    QCOMPARE(commandList(dir.path()), golden("scpi_commands.golden"));

    QFile description(dir.filePath("scpi commands.code"));
    QVERIFY(description.open(QIODevice::ReadOnly));
    const QByteArray text = description.readAll();
    QVERIFY(text.startsWith("\nSYS\n{\n  MAN\n  {\n    HVER(MainBoardRevision|R):"));
    QVERIFY(text.contains("\nFILE'Select file name'(Filename|I)\n{"));

    // The device reference: the page, its copy and the keyword index.
    QFile page(dir.filePath("deviceHelp.htm"));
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

void tst_ScpiReference::sampleUnitListsDeviceBranches()
{
    QTemporaryDir dir;
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath("sample")), QDir(dir.path()), false));
    // The sample serves SCPI on 7020; a test takes a free port.
    QFile cfg(dir.filePath("calvane.cfg"));
    QVERIFY(cfg.open(QIODevice::ReadWrite));
    QByteArray text = cfg.readAll();
    text.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(vntest::freeTcpPort()));
    QVERIFY(cfg.resize(0) && cfg.write(text) == text.size());
    cfg.close();
    const QStringList lines = commandList(dir.path());
    QVERIFY(lines.contains("DEV,UID,TEMP,SIG,TEMP, ,R") && lines.contains("DEV,UID,HTR,PMAX, , ,R"));
    QCOMPARE(lines, golden("scpi_commands_sample.golden"));
}

VN_TEST(tst_ScpiReference)
#include "tst_ScpiReference.moc"
