// The file HAL over a fake card tree: its name and registration, activity and
// board type, numbers and texts read and written by value type (float bit
// patterns included), refused keys, files that vanish or hold no number, the
// kept-open read files, failed writes, and writes that leave a file whole
// or as it was.
#include "testmain.h"

#include "VNFakeCardTree.h"
#include "VNFileHal.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace VNModel;

namespace {

constexpr int TEXT = 0x000;
constexpr int INTEGER = 0x100;
constexpr int FLOAT = 0x200;
constexpr int FLOATINT = 0x300;

// A daughter card in slot 2 (chip select 3) and the file HAL of its
// directory, as the HAL manager makes it.
struct Slot2 {
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    QString dir;

    explicit Slot2(int boardType = VNFakeCardTree::Temperature)
    {
        dir = tree.addDaughterCard(2, boardType);
        hal = std::make_unique<VNFileHal>(QDir(dir), "board_type", "board_text");
    }
    bool set(const QString& name, const QString& text) { return tree.setSlotFile(2, name, text); }
    QString file(const QString& name) const { return tree.slotFile(2, name); }
};

} // namespace

class tst_FileHal : public QObject
{
    Q_OBJECT

private slots:
    void fakeTreeLayout();
    void nameRegistrationAndCompare();
    void activityAndBoardType();
    void readNumber_data();
    void readNumber();
    void writeNumber_data();
    void writeNumber();
    void floatBitsRoundTrip();
    void readText();
    void writeText_data();
    void writeText();
    void refusedKeys_data();
    void refusedKeys();
    void vanishedAndReplacedFiles();
    void keptOpenFiles();
    void failedWrites();
    void wholeOrNotAtAll();
    void concurrentAccess();
};

void tst_FileHal::fakeTreeLayout()
{
    VNFakeCardTree tree;
    QVERIFY(tree.isValid());
    QCOMPARE(QFileInfo(tree.spiMasterPath()).fileName(), QString("atmel_spi.1"));
    QCOMPARE(tree.boardName(VNFakeCardTree::slotChipSelect(1)), QString("spi1.2"));
    QCOMPARE(tree.slotPath(8), tree.spiMasterPath() + "/spi1.9");
    QCOMPARE(tree.motherBoardPath(1), tree.spiMasterPath() + "/spi1.1");

    QCOMPARE(tree.addDaughterCard(3, VNFakeCardTree::Heater, {{"out", "5"}}), tree.slotPath(3));
    QCOMPARE(tree.slotFile(3, "board_type"), QString("2"));
    QCOMPARE(tree.slotFile(3, "board_text"), QString(""));
    QCOMPARE(tree.slotFile(3, "out"), QString("5"));
    QVERIFY(tree.slotFile(3, "missing").isNull());
    QVERIFY(tree.removeDaughterCard(3));
    QVERIFY(!QFileInfo::exists(tree.slotPath(3)));

    QVERIFY(tree.halConfigText().contains("spi_prefix=spi1.\n"));
    QCOMPARE(VNFakeCardTree::floatBitsText(1.0f), QString("1065353216"));
}

void tst_FileHal::nameRegistrationAndCompare()
{
    Slot2 card;
    QCOMPARE(card.hal->objectName(), QString("spi1.3"));
    QCOMPARE(card.hal->halType(), SIGNAL_HAL_FILE);
    QCOMPARE(VNSignalHal::getHal("spi1.3"), card.hal.get());

    // The same directory with a trailing slash is the same HAL directory.
    VNFileHal again(QDir(card.dir + "/"));
    QCOMPARE(again.objectName(), QString("spi1.3"));
    QVERIFY(card.hal->compare(&again));
    QVERIFY(again.compare(card.hal.get()));
    QCOMPARE(VNSignalHal::getHal("spi1.3"), &again); // the later one replaced it

    VNFileHal other(QDir(card.tree.driverPath()));
    QVERIFY(!card.hal->compare(&other));
    VNSignalHal plain(nullptr, SIGNAL_HAL_NONE);
    QVERIFY(!card.hal->compare(&plain));
    QVERIFY(!card.hal->compare(nullptr));

    card.hal.reset();
    QCOMPARE(VNSignalHal::getHal("spi1.3"), &again);
}

void tst_FileHal::activityAndBoardType()
{
    Slot2 card(VNFakeCardTree::Magnet);
    QVERIFY(card.hal->isActive());
    QCOMPARE(card.hal->getBoardType(), 7);

    QVERIFY(card.tree.removeFile(card.dir, "board_type"));
    QVERIFY(!card.hal->isActive());
    // Unreadable is neither a board type nor the boot loader's 0.
    QCOMPARE(card.hal->getBoardType(), -1);

    QVERIFY(card.set("board_type", "garbage"));
    QVERIFY(card.hal->isActive());
    QCOMPARE(card.hal->getBoardType(), -1);
    QVERIFY(card.set("board_type", "0"));
    QCOMPARE(card.hal->getBoardType(), 0);

    // A plain directory HAL is active while its directory exists.
    VNFileHal plain(QDir(card.dir));
    QVERIFY(plain.isActive());
    QVERIFY(card.tree.removeDaughterCard(2));
    QVERIFY(!plain.isActive());
    QVERIFY(!card.hal->isActive());
    QCOMPARE(card.hal->getBoardType(), -1);

    // Firmware lines go to the board-text file as they are; a line that
    // cannot be written is reported.
    Slot2 next;
    QVERIFY(next.hal->setBoardTextStr("S00600004844521B"));
    QCOMPARE(next.file("board_text"), QString("S00600004844521B"));
    QVERIFY(next.tree.removeFile(next.dir, "board_text"));
    QVERIFY(QDir().mkdir(next.dir + "/board_text"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error opening board_text"));
    QVERIFY(!next.hal->setBoardTextStr("S1050000AABB95"));
}

void tst_FileHal::readNumber_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("expected"); // NaN: no value

    const double nan = std::nan("");
    QTest::newRow("integer, first field only") << "12\t3.5" << INTEGER << 12.0;
    QTest::newRow("integer with blanks and line end") << "  42\n" << INTEGER << 42.0;
    QTest::newRow("integer negative") << "-4" << INTEGER << -4.0;
    QTest::newRow("integer hexadecimal") << "0x1F" << INTEGER << 31.0;
    QTest::newRow("integer octal") << "017" << INTEGER << 15.0;
    QTest::newRow("integer stops at the point") << "3.7" << INTEGER << 3.0;
    QTest::newRow("integer with an exponent") << "2e3\n" << INTEGER << 2000.0;
    QTest::newRow("integer beyond 64 bits") << "-1e30\n" << INTEGER << nan;
    QTest::newRow("integer with letters after it") << "12abc" << INTEGER << nan;
    QTest::newRow("integer not a number") << "nan\n" << INTEGER << nan;
    QTest::newRow("float bits beyond 64 bits") << "1e30" << FLOATINT << nan;
    QTest::newRow("text type reads an integer") << "9" << TEXT << 9.0;
    QTest::newRow("H flag reads an integer") << "5" << 0x500 << 5.0;
    QTest::newRow("float") << "2.5e-3" << FLOAT << 0.0025;
    QTest::newRow("float first field") << "-1.25\t1700000000" << FLOAT << -1.25;
    QTest::newRow("float bits one") << "1065353216" << FLOATINT << 1.0;
    QTest::newRow("float bits minus one, unsigned") << "3212836864" << FLOATINT << -1.0;
    QTest::newRow("float bits minus one, signed") << "-1082130432" << FLOATINT << -1.0;
    QTest::newRow("float bits zero") << "0" << FLOATINT << 0.0;
    QTest::newRow("float bits of 0.1") << QString::number(VNFakeCardTree::floatBits(0.1f)) << FLOATINT
                                       << double(0.1f);
    QTest::newRow("no number, integer") << "abc" << INTEGER << nan;
    QTest::newRow("no number, float") << "abc" << FLOAT << nan;
    QTest::newRow("no number, float bits") << "x1" << FLOATINT << nan;
    QTest::newRow("empty file") << "" << INTEGER << nan;
    QTest::newRow("blank file") << " \n" << FLOAT << nan;
}

void tst_FileHal::readNumber()
{
    QFETCH(QString, content);
    QFETCH(int, format);
    QFETCH(double, expected);

    Slot2 card;
    QVERIFY(card.set("reading", content));
    const double value = card.hal->getValue(QString("reading"), format | 0x1000);
    if (std::isnan(expected))
        QVERIFY2(std::isnan(value), qPrintable(QString::number(value)));
    else
        QCOMPARE(value, expected);
}

void tst_FileHal::writeNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("written");

    QTest::newRow("integer truncates") << 2.9 << INTEGER << "2";
    QTest::newRow("integer truncates toward zero") << -2.9 << INTEGER << "-2";
    QTest::newRow("text type truncates") << 2.9 << TEXT << "2";
    QTest::newRow("integer large") << 5000000000.0 << INTEGER << "5000000000";
    QTest::newRow("float") << 2.7 << FLOAT << "2.7";
    QTest::newRow("float small") << 1e-7 << FLOAT << "1e-07";
    QTest::newRow("float single precision") << 123456789.0 << FLOAT << "1.23457e+08";
    QTest::newRow("float bits one") << 1.0 << FLOATINT << "1065353216";
    QTest::newRow("float bits minus one") << -1.0 << FLOATINT << "3212836864";
    QTest::newRow("width bits ignored") << 7.0 << (INTEGER | 16) << "7";
}

void tst_FileHal::writeNumber()
{
    QFETCH(double, value);
    QFETCH(int, format);
    QFETCH(QString, written);

    Slot2 card;
    QVERIFY(card.set("setpoint", "old content that is longer"));
    QVERIFY(card.hal->setValue(QString("setpoint"), value, format | 0x2000));
    QCOMPARE(card.file("setpoint"), written); // replaced, no line end
    QCOMPARE(card.hal->errorCount(), 0);
}

void tst_FileHal::floatBitsRoundTrip()
{
    Slot2 card;
    for (float f : {-1.0f, 0.1f, -273.15f, 3.4e38f, 1e-38f}) {
        QVERIFY(card.hal->setValue(QString("gain"), double(f), FLOATINT));
        QCOMPARE(card.file("gain"), VNFakeCardTree::floatBitsText(f));
        QCOMPARE(card.hal->getValue(QString("gain"), FLOATINT), double(f));
        QCOMPARE(card.hal->getValueString("gain", FLOATINT), QString::number(double(f), 'g', 6));
    }
}

void tst_FileHal::readText()
{
    Slot2 card;
    QVERIFY(card.set("board_serial_num", "  alpha beta\tgamma\n"));
    QCOMPARE(card.hal->getValueString("board_serial_num", TEXT), QString("alpha"));

    // Number types give the number's text.
    QVERIFY(card.set("temp", "12\t99"));
    QCOMPARE(card.hal->getValueString("temp", INTEGER), QString("12"));
    QVERIFY(card.set("temp", "2.50"));
    QCOMPARE(card.hal->getValueString("temp", FLOAT), QString("2.5"));

    // Nothing to read: empty text, whatever the type.
    QVERIFY(card.set("temp", "n/a"));
    QVERIFY(card.hal->getValueString("temp", FLOAT).isEmpty());
    QVERIFY(card.hal->getValueString("missing", TEXT).isEmpty());
    QVERIFY(card.hal->getValueString("missing", INTEGER).isEmpty());

    // Text passes the program's codec: the single byte 0xB5 reads as mu.
    QFile raw(card.dir + "/unit");
    QVERIFY(raw.open(QIODevice::WriteOnly));
    raw.write("\xb5K");
    raw.close();
    QCOMPARE(card.hal->getValueString("unit", TEXT), QString(QChar(0x03BC)) + "K");
}

void tst_FileHal::writeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("written"); // what the file then holds

    QTest::newRow("text unchanged") << "two words\n" << TEXT << true << "two words\n";
    QTest::newRow("empty text") << "" << TEXT << true << "";
    QTest::newRow("integer from text") << "7.9" << INTEGER << true << "7";
    QTest::newRow("integer from hexadecimal") << "0x10" << INTEGER << true << "16";
    QTest::newRow("float from text") << " 1.5 " << FLOAT << true << "1.5";
    QTest::newRow("float bits from text") << "-1" << FLOATINT << true << "3212836864";
    QTest::newRow("no number is refused") << "ON" << INTEGER << false << "old";
    QTest::newRow("empty number is refused") << "" << FLOAT << false << "old";
}

void tst_FileHal::writeText()
{
    QFETCH(QString, text);
    QFETCH(int, format);
    QFETCH(bool, result);
    QFETCH(QString, written);

    Slot2 card;
    QVERIFY(card.set("mode", "old"));
    QCOMPARE(card.hal->setValueString("mode", text, format), result);
    QCOMPARE(card.file("mode"), written);
}

void tst_FileHal::refusedKeys_data()
{
    QTest::addColumn<QString>("key");

    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("slash") << "/";
    QTest::newRow("backslash") << "\\";
    QTest::newRow("into a sibling board") << "../spi1.4/board_type";
    QTest::newRow("absolute path") << "/etc/hostname";
    QTest::newRow("subdirectory") << "sub/value";
    QTest::newRow("backslash inside") << "a\\b";
    QTest::newRow("NUL inside") << QString("board_type") + QChar(0) + "x";
}

void tst_FileHal::refusedKeys()
{
    QFETCH(QString, key);

    Slot2 card;
    card.tree.addDaughterCard(3, VNFakeCardTree::Heater); // the sibling spi1.4
    QDir(card.dir).mkpath("sub");
    QVERIFY(card.tree.setFile(card.dir + "/sub", "value", "5"));

    QVERIFY(!VNFileHal::isValidKey(key));
    QVERIFY(std::isnan(card.hal->getValue(key, INTEGER)));
    QVERIFY(card.hal->getValueString(key, TEXT).isEmpty());
    QVERIFY(card.hal->getValueString(key, INTEGER).isEmpty());
    QVERIFY(!card.hal->canRead(key));
    QVERIFY(!card.hal->canWrite(key));
    QVERIFY(!card.hal->setValue(key, 1.0, INTEGER));
    QVERIFY(!card.hal->setValueString(key, "1", TEXT));
    QCOMPARE(card.hal->openFileCount(), 0);

    // Nothing outside the HAL's own files changed.
    QCOMPARE(card.tree.slotFile(3, "board_type"), QString("2"));
    QCOMPARE(card.tree.readFile(card.dir + "/sub", "value"), QString("5"));

    // Plain names next to them are fine.
    QVERIFY(VNFileHal::isValidKey("board_type"));
    QVERIFY(VNFileHal::isValidKey("..hidden"));
    QVERIFY(card.hal->canRead("board_type"));
}

void tst_FileHal::vanishedAndReplacedFiles()
{
    Slot2 card;
    QVERIFY(card.set("temp", "300"));
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 300.0);
    QCOMPARE(card.hal->openFileCount(), 1);

    // The file vanishes while the HAL keeps it open: no value, not 300, not 0.
    QVERIFY(card.tree.removeFile(card.dir, "temp"));
    QVERIFY(std::isnan(card.hal->getValue(QString("temp"), INTEGER)));
    QVERIFY(card.hal->getValueString("temp", TEXT).isEmpty());
    QVERIFY(!card.hal->canRead("temp"));

    // It comes back: the new file is read.
    QVERIFY(card.set("temp", "301"));
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 301.0);

    // It is replaced by another file of the same name (written beside and
    // renamed over it): the new content is read, not the old file's.
    QVERIFY(card.tree.setFile(card.dir, "temp.new", "302"));
    QVERIFY(QFile::remove(card.dir + "/temp"));
    QVERIFY(QFile::rename(card.dir + "/temp.new", card.dir + "/temp"));
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 302.0);

    // The whole card vanishes.
    QVERIFY(card.tree.removeDaughterCard(2));
    QVERIFY(std::isnan(card.hal->getValue(QString("temp"), INTEGER)));
    QVERIFY(std::isnan(card.hal->getValue(QString("temp"), FLOAT)));
    QVERIFY(std::isnan(card.hal->getValue(QString("temp"), FLOATINT)));
    QCOMPARE(card.hal->openFileCount(), 0);

    // A card put back in the slot is read again.
    card.tree.addDaughterCard(2, VNFakeCardTree::Temperature, {{"temp", "4"}});
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 4.0);
    QVERIFY(card.hal->isActive());
}

void tst_FileHal::keptOpenFiles()
{
    Slot2 card;
    QVERIFY(card.set("temp", "1"));
    QCOMPARE(card.hal->openFileCount(), 0);
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 1.0);
    QCOMPARE(card.hal->getValueString("temp", TEXT), QString("1"));
    QCOMPARE(card.hal->openFileCount(), 1);

    // The driver updates the attribute in place; the kept file sees it.
    QVERIFY(card.set("temp", "22"));
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 22.0);
    // So does a write through the HAL, which does not touch the kept files.
    QVERIFY(card.hal->setValue(QString("temp"), 5.0, INTEGER));
    QCOMPARE(card.hal->openFileCount(), 1);
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 5.0);

    // A file that could not be opened is not kept.
    QVERIFY(std::isnan(card.hal->getValue(QString("missing"), INTEGER)));
    QCOMPARE(card.hal->openFileCount(), 1);

    card.hal->clear();
    QCOMPARE(card.hal->openFileCount(), 0);
    QCOMPARE(card.hal->getValue(QString("temp"), INTEGER), 5.0);
    QCOMPARE(card.hal->openFileCount(), 1);
}

void tst_FileHal::failedWrites()
{
    Slot2 card;
    QVERIFY(card.set("out", "17"));

    // Value types the files cannot carry are refused; the file stays.
    QVERIFY(!card.hal->setValue(QString("out"), 3.0, 0x400));
    QVERIFY(!card.hal->setValue(QString("out"), 3.0, 0x500));
    QCOMPARE(card.file("out"), QString("17"));

    // So are integers that have no integer text.
    const double nan = std::nan("");
    QVERIFY(!card.hal->setValue(QString("out"), nan, INTEGER));
    QVERIFY(!card.hal->setValue(QString("out"), HUGE_VAL, TEXT));
    QVERIFY(!card.hal->setValue(QString("out"), 1e19, INTEGER));
    QCOMPARE(card.file("out"), QString("17"));
    QCOMPARE(card.hal->errorCount(), 0);

    // A vanished card cannot be written: false and one error each.
    QVERIFY(card.tree.removeDaughterCard(2));
    QVERIFY(!card.hal->setValue(QString("out"), 3.0, INTEGER));
    QVERIFY(!card.hal->setValueString("out", "3", TEXT));
    card.hal->setBoardTextStr("S1130000");
    QCOMPARE(card.hal->errorCount(), 3);
    QVERIFY(!QFileInfo::exists(card.dir));

    // A write the device rejects is no success.
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full");
    VNFileHal dev(QDir("/dev"));
    QVERIFY(!dev.setValue(QString("full"), 1.0, INTEGER));
    QVERIFY(!dev.setValueString("full", "text", TEXT));
}

// A card's file is never found empty or cut short: a reader outside the HAL
// (a snapshot of the cards, the card's own simulator) sees the old text or
// the new while the HAL rewrites it, and a write that cannot be finished
// (the disk full, here a file size limit) leaves the old text and its file's
// modes, and no copy beside it. A FIFO takes the text in one write.
void tst_FileHal::wholeOrNotAtAll()
{
    Slot2 card;
    QVERIFY(card.set("param", "1121832141\t12.000000"));
    const QString path = QDir(card.dir).filePath("param");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    QString seen;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (writing) {
            QFile file(path);
            const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
            if (text != "1121832141\t12.000000" && text != "1" && text != "1121832141\t13.000000") {
                ++torn;
                seen = QString::fromLatin1(text);
            }
        }
    }));
    reader->start();
    for (int i = 0; i < 3000 && torn == 0; ++i)
        QVERIFY(card.hal->setValueString("param", i % 2 ? "1" : "1121832141\t13.000000", TEXT));
    writing = false;
    QVERIFY(reader->wait(10000));
    QVERIFY2(torn == 0, qPrintable(QStringLiteral("read \"%1\"").arg(seen)));

    // Beyond the size limit a write fails part-way (SIGXFSZ ignored: EFBIG).
    QVERIFY(card.set("param", "17"));
    struct rlimit was;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &was) == 0);
    struct rlimit small = was;
    small.rlim_cur = 4;
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    const bool written = card.hal->setValueString("param", "123456789", TEXT);
    const bool numberWritten = card.hal->setValue(QString("param"), 987654321.0, INTEGER);
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, handler);
    QVERIFY(!written);
    QVERIFY(!numberWritten);
    QCOMPARE(card.file("param"), QString("17"));
    struct stat modes;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &modes) == 0);
    QCOMPARE(int(modes.st_mode & 07777), 0640);
    QCOMPARE(QDir(card.dir).entryList(QDir::Files | QDir::Hidden).filter("param").size(), 1);
    // Written in full, it keeps them too.
    QVERIFY(card.hal->setValueString("param", "123456789", TEXT));
    QCOMPARE(card.file("param"), QString("123456789"));
    QVERIFY(::stat(QFile::encodeName(path).constData(), &modes) == 0);
    QCOMPARE(int(modes.st_mode & 07777), 0640);

    // What a program killed while writing leaves beside a file goes when the
    // next HAL of the directory is made, unless its program still runs.
    const QString gone = QDir(card.dir).filePath(".param.2147483647.3");
    const QString running = QDir(card.dir).filePath(QStringLiteral(".param.%1.4").arg(QCoreApplication::applicationPid()));
    QVERIFY(card.set(".param.2147483647.3", "12") && card.set(QFileInfo(running).fileName(), "34"));
    VNFileHal again{QDir(card.dir)};
    QVERIFY(!QFileInfo::exists(gone));
    QVERIFY(QFileInfo::exists(running));
    QVERIFY(QFile::remove(running));

    // A FIFO (a boot loader's "board_text") is written where it is.
    const QString fifo = QDir(card.dir).filePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QFile end(fifo);
    QVERIFY(end.open(QIODevice::ReadWrite | QIODevice::Unbuffered));  // keeps the FIFO open for the write
    QVERIFY(card.hal->setValueString("fifo", "S1130000", TEXT));
    QCOMPARE(end.read(8), QByteArray("S1130000"));
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

void tst_FileHal::concurrentAccess()
{
    // Unit threads and the main thread read and write the same board.
    Slot2 card;
    QVERIFY(card.set("a", "1"));
    QVERIFY(card.set("b", "2"));
    std::atomic<int> bad{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&card, &bad, t] {
            for (int i = 0; i < 300; ++i) {
                const QString key = (i + t) % 2 ? "a" : "b";
                if (t == 0 && i % 10 == 0) {
                    card.hal->clear();
                } else if (t == 1) {
                    card.hal->setValue(key, (i % 2) + 1, INTEGER);
                } else {
                    const double v = card.hal->getValue(key, INTEGER);
                    // A read may meet a write between truncation and content.
                    if (!std::isnan(v) && v != 1.0 && v != 2.0)
                        ++bad;
                }
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(20000));
    QCOMPARE(bad.load(), 0);
}

VN_TEST(tst_FileHal)
#include "tst_FileHal.moc"
