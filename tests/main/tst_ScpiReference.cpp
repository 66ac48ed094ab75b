// "calvane -html" writes the SCPI command reference of the system trees, and
// on the sample unit every device branch too.
#include "childprocess.h"
#include "testmain.h"
#include "unshared.h"

#include "VNFileManager.h"

#include <QtTest>
#include <csignal>

// Each test runs the real calvane program in a temporary unit directory of its own and judges it
// by its exit code, its error output and the files it leaves there. The two listing tests go
// through commandList, which turns the CSV into sorted lines, and compare these with a list read
// by golden. The full-disk test starts the program itself, since it expects the failure that
// commandList reports as an error. Nothing is shared between tests, but each directory must be
// ready before the program starts.
class tst_ScpiReference : public QObject
{
    Q_OBJECT
private slots:
    void htmlWritesCommandReference();
    void sampleUnitListsDeviceBranches();
    void fullDiskFailsTheRun();

private:
    // Runs "calvane -sim -html" in dir and returns the sorted command list.
    static QStringList commandList(const QString& dir);
    // The file's lines are returned in stored order, without blank ones. As commandList sorts its
    // own, a golden file must be kept in QString order, which goes by character code: capitals
    // before small letters.
    static QStringList golden(const QString& name);
};

// A run that fails or outlasts 60 s gives two lines, a message and the last 2000 bytes of the
// error output, so that the caller's QCOMPARE shows why.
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
    // Both ends come off before the sort would mix them in: "title\nb\na\n" splits into title, b,
    // a and an empty string, leaving b and a. The title holds the version, so a new version needs
    // a change here.
    if (lines.takeFirst() != QString("Calvane v2.4.00.002 Scpi Command Set") || lines.takeLast() != QString())
        return {};
    lines.sort();
    return lines;
}

// A reference the disk cannot take is no reference written: each file that
// fails is named in the log, and the run ends with a failure.
void tst_ScpiReference::fullDiskFailsTheRun()
{
    VN_RUN_UNSHARED("tst_ScpiReference", "fullDiskFailsTheRun", vntest::mountNamespace());
    QTemporaryDir dir;
    // The disk is mounted on the directory before the unit's files go in, so that they lie on it
    // and use its space.
    vntest::SmallDisk disk(dir.path(), "8m");
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    QVERIFY(vntest::prepareUnitDirectory(dir.path()));
    QFile filler(dir.filePath("filler"));
    // Unbuffered, a write reports what the disk took; a buffered one could report a full block
    // that is only in memory.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();

    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath("calvane"), {"-sim", "-html"}, dir.path()));
    QVERIFY(child.wait(60000));
    const QByteArray log = child.standardError();
    // Testing exited() as well keeps a crash from passing as the expected failure.
    QVERIFY2(child.exited() && child.exitCode() != 0, log.right(3000).constData());
    QVERIFY2(!log.contains("Reference written in "), log.right(3000).constData());
    for (const char* name :
         {"scpi commands.csv", "scpi commands.code", "deviceHelp.htm", "Device Signals.htm", "Device Index.txt"})
        QVERIFY2(log.contains(QByteArray(name) + " could not be written whole"), name);
    for (const char* name : {"scpi commands.csv", "deviceHelp.htm", "Device Index.txt"})
        QVERIFY(!QFileInfo::exists(dir.filePath(name)));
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
    // After readAll the position is at the end; resize(0) empties the file and brings the position
    // back to 0, so the new text starts there.
    QVERIFY(cfg.resize(0) && cfg.write(text) == text.size());
    cfg.close();
    const QStringList lines = commandList(dir.path());
    // Unused levels hold a single space, so both rows have seven fields with the access letter
    // last.
    QVERIFY(lines.contains("DEV,UID,TEMP,SIG,TEMP, ,R") && lines.contains("DEV,UID,HTR,PMAX, , ,R"));
    QCOMPARE(lines, golden("scpi_commands_sample.golden"));
}

VN_TEST(tst_ScpiReference)
#include "tst_ScpiReference.moc"
