// Split log files: pieces by size or date with their metadata list, read
// back as one stream.
#include "testmain.h"

#include "VNFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using namespace VNModel;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray line(int i)
{
    return QByteArray("line ") + QByteArray::number(i).rightJustified(3, '0') + QByteArray(51, '.') + "\n"; // 60 bytes
}

} // namespace

class tst_SplitFile : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void splitSize();
    void splitsBySize();
    void openForWritingClearsOldPieces();
    void readsPiecesThenLiveFile_data();
    void readsPiecesThenLiveFile();
    void readAfterWritingContinuesNumbering();
    void dailyRule();
    void dayBreakDefersSizeSplit();
    void metadataErrorIsReported();
};

void tst_SplitFile::names_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("metadata");

    QTest::newRow("data.log") << "data.log" << "data_log" << "data_log/data_1.log" << "data_log/data.log_mdata";
    QTest::newRow("no suffix") << "base" << "base_" << "base_/base_1" << "base_/base_mdata";
    QTest::newRow("two suffixes") << "a.tar.gz" << "a_tar.gz" << "a_tar.gz/a_1.tar.gz" << "a_tar.gz/a.tar.gz_mdata";
    // A directory holding the base name and extension changes nothing.
    QTest::newRow("directory holds the name") << "data.log.d/data.log" << "data.log.d/data_log"
                                              << "data.log.d/data_log/data_1.log"
                                              << "data.log.d/data_log/data.log_mdata";
}

void tst_SplitFile::names()
{
    QFETCH(QString, relative);
    QFETCH(QString, folder);
    QFETCH(QString, piece);
    QFETCH(QString, metadata);
    QTemporaryDir dir;
    VNFile file(dir.filePath(relative), 0, VNFile::SPLIT_NONE);
    QCOMPARE(file.fileName(), dir.filePath(relative));
    QCOMPARE(file.pieceFolderPath(), dir.filePath(folder));
    QCOMPARE(file.pieceName(1), dir.filePath(piece));
    QCOMPARE(file.metadataPath(), dir.filePath(metadata));
}

void tst_SplitFile::splitSize()
{
    VNFile file;
    file.setSplitSize(0.5);
    QCOMPARE(file.getSplitSize(), qint64(524288));
    file.setSplitSize(3000); // past 2 GB
    QCOMPARE(file.getSplitSize(), qint64(3000) * 1024 * 1024);
    QCOMPARE(VNFile().getSplitSize(), qint64(0));
}

void tst_SplitFile::splitsBySize()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("data.log");
    VNFile file(name, 100, VNFile::SPLIT_NONE);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
    QByteArray all;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(file.write(line(i)), qint64(60));
        all += line(i);
    }
    file.close();

    // A write that finds the live file past 100 bytes moves it away first.
    QCOMPARE(file.getPieceCounter(), 2);
    QCOMPARE(readFile(dir.filePath("data_log/data_1.log")), line(0) + line(1));
    QCOMPARE(readFile(dir.filePath("data_log/data_2.log")), line(2) + line(3));
    QCOMPARE(readFile(name), line(4));
    const QList<QByteArray> meta = readFile(dir.filePath("data_log/data.log_mdata")).split('\n');
    QCOMPARE(meta.size(), 3);
    QVERIFY(meta[0].startsWith((dir.filePath("data_log/data_1.log") + " : ").toUtf8()));
    QVERIFY(meta[1].startsWith((dir.filePath("data_log/data_2.log") + " : ").toUtf8()));
    QVERIFY(QRegularExpression(" : \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d - \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                .match(QString::fromUtf8(meta[1]))
                .hasMatch());
    QVERIFY(meta[2].isEmpty());

    // Read back as one stream, with readAll and line by line.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.isSequential());
    QCOMPARE(file.readAll(), all);
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    QStringList lines;
    while (!in.atEnd())
        lines << in.readLine();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[3], QString::fromUtf8(line(3)).trimmed());
    file.close();
    QCOMPARE(file.fileName(), name);
}

void tst_SplitFile::openForWritingClearsOldPieces()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("data_log/data_1.log"), "old");
    writeFile(dir.filePath("data.log_mdata"), "old list");
    writeFile(dir.filePath("data.log"), "kept\n");

    VNFile file;
    file.setFileName(dir.filePath("data.log"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(!QDir(dir.filePath("data_log")).exists());
    QVERIFY(!QFile::exists(dir.filePath("data.log_mdata")));
    file.write("more\n");
    file.close();
    QCOMPARE(readFile(dir.filePath("data.log")), QByteArray("kept\nmore\n"));

    // Only the first open after naming prepares: later pieces stay.
    writeFile(dir.filePath("data_log/data_1.log"), "new piece\n");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.close();
    QVERIFY(QFile::exists(dir.filePath("data_log/data_1.log")));

    // A folder of the user's that carries the piece folder's name keeps
    // everything that is no piece of this log.
    writeFile(dir.filePath("run_log/data.txt"), "user data");
    writeFile(dir.filePath("run_log/sub/more.txt"), "more user data");
    writeFile(dir.filePath("run_log/run_1.log"), "old piece");
    VNFile run;
    run.setFileName(dir.filePath("run.log"));
    QVERIFY(run.open(QIODevice::WriteOnly | QIODevice::Append));
    run.close();
    QVERIFY(!QFile::exists(dir.filePath("run_log/run_1.log")));
    QCOMPARE(readFile(dir.filePath("run_log/data.txt")), QByteArray("user data"));
    QCOMPARE(readFile(dir.filePath("run_log/sub/more.txt")), QByteArray("more user data"));

    // A live file that cannot be opened: false, nothing prepared.
    VNFile missing;
    missing.setFileName(dir.filePath("no/such/dir/x.log"));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    QVERIFY(!missing.isOpen());
}

void tst_SplitFile::readsPiecesThenLiveFile_data()
{
    QTest::addColumn<QStringList>("pieces"); // contents of pieces 1, 2, ... ("-": missing)
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no pieces") << QStringList{} << QByteArray("live\n");
    QTest::newRow("two pieces") << QStringList{"one\n", "two\n"} << QByteArray("one\ntwo\nlive\n");
    QTest::newRow("empty piece") << QStringList{"one\n", "", "three\n"} << QByteArray("one\nthree\nlive\n");
    QTest::newRow("missing piece ends the pieces")
        << QStringList{"one\n", "-", "three\n"} << QByteArray("one\nlive\n");
}

void tst_SplitFile::readsPiecesThenLiveFile()
{
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    writeFile(dir.filePath("data.log"), "live\n");
    for (int i = 0; i < pieces.size(); ++i) {
        if (pieces[i] != "-")
            writeFile(dir.filePath(QString("data_log/data_%1.log").arg(i + 1)), pieces[i].toUtf8());
    }
    VNFile file(dir.filePath("data.log"), 0, VNFile::SPLIT_NONE);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(file.readAll(), expected);
    QVERIFY(file.atEnd());
    file.close();
    // Reading again gives the same stream.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void tst_SplitFile::readAfterWritingContinuesNumbering()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("h.raw");
    {
        VNFile file(name, 100, VNFile::SPLIT_NONE);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        for (int i = 0; i < 3; ++i)
            file.write(line(i));
        file.close();
    }
    // A new device on the same log: a read finds the pieces; writing after
    // it goes on after the last piece instead of clashing with piece 1.
    VNFile file(name, 100, VNFile::SPLIT_NONE);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), line(0) + line(1) + line(2));
    file.close();
    QCOMPARE(file.getPieceCounter(), 1);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(line(3));
    file.write(line(4));
    file.close();
    QCOMPARE(readFile(dir.filePath("h_raw/h_2.raw")), line(2) + line(3));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), line(0) + line(1) + line(2) + line(3) + line(4));
}

void tst_SplitFile::dailyRule()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("day.log");
    writeFile(name, "yesterday\n");
    VNFile file(name, 0, VNFile::SPLIT_DAILY);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    // The first write splits off what the live file held ...
    file.write("a\n");
    // ... later writes of the same day do not split.
    file.write("b\n");
    file.close();
    QCOMPARE(readFile(dir.filePath("day_log/day_1.log")), QByteArray("yesterday\n"));
    QVERIFY(!QFile::exists(dir.filePath("day_log/day_2.log")));
    QCOMPARE(readFile(name), QByteArray("a\nb\n"));
}

void tst_SplitFile::dayBreakDefersSizeSplit()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("d.log");
    // With a time rule, a size overflow after the first split waits for the
    // day break; a day break in the past lets it split at once.
    VNFile file(name, 10, VNFile::SPLIT_MONTHLY);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("0123456789ab\n");
    file.write("0123456789ab\n"); // first overflow: splits (no split time yet)
    file.write("0123456789ab\n"); // overflow again: the day break is tomorrow
    QCOMPARE(file.getPieceCounter(), 1);
    file.setDayBreak("2000.01.01 00:00:00.000");
    QCOMPARE(file.getDayBreak(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    file.write("0123456789ab\n");
    QCOMPARE(file.getPieceCounter(), 2);
    file.close();
}

void tst_SplitFile::metadataErrorIsReported()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("m.log");
    QSignalSpy spy(VNFileErrorNotifier::instance(), &VNFileErrorNotifier::fileError);
    VNFile file(name, 5, VNFile::SPLIT_NONE);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    // A directory in the way of the metadata list.
    QVERIFY(QDir().mkpath(file.metadataPath()));
    file.write("0123456789\n");
    file.write("0123456789\n");
    file.close();
    // The piece is made; the error arrives queued, in this (the main) thread.
    QVERIFY(QFile::exists(dir.filePath("m_log/m_1.log")));
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.at(0).at(0).toString(), QString("VNFile Error"));
    QCOMPARE(spy.at(0).at(1).toString(), "Could not open metadata file for " + dir.filePath("m_log/m_1.log"));
}

VN_TEST(tst_SplitFile)
#include "tst_SplitFile.moc"
