// The boot environment store: region choice by state and age on image files,
// the wrap of the age count, the size limit of a new image, and the fallbacks
// of storing through a flash device that fails on purpose.
#include "BootEnvStore.h"
#include "bootenvimage.h"
#include "testmain.h"

#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <set>

using namespace bootvars;
using namespace bootenvtest;

namespace {

// What the failing flash does wrong; offsets name the region concerned.
struct FakeFlashState
{
    // The whole flash, erased at first. It is kept here and not in the device, so what one opening
    // writes is there for the next one to read.
    QByteArray memory = QByteArray(kImageSize, char(0xFF));
    // noDevice and noWriteDevice are looked at by the opening function in deviceFailures(), not by
    // FakeFlash itself.
    bool noDevice = false;
    bool noWriteDevice = false;
    bool infoFails = false;
    unsigned char type = kNandFlashType;
    bool badBlockQueryFails = false;
    // These hold region starts and are compared with the exact offset of a call, so writeFails =
    // {0x80000} catches a write that begins at 0x80000 but not one at 0x80800.
    std::set<uint32_t> badBlocks, unlockFails, eraseFails, seekFails, writeFails, lockFails;
    std::set<uint32_t> writeSeekFails; // seeks of a device opened for writing
    bool shortRead = false;
    bool readFails = false;
    QStringList calls;
};

class FakeFlash : public FlashDevice
{
public:
    FakeFlash(FakeFlashState& state, bool readWrite) : m_state(state), m_readWrite(readWrite) {}

    int getInfo(unsigned char& type) override
    {
        m_state.calls << "info";
        if (m_state.infoFails)
            return fail(ENOTTY);
        type = m_state.type;
        return 0;
    }
    // 1 is a bad block, 0 a good one and -1 a query that failed. The tests expect a failed query
    // to end the run with 6, while a bad block merely sends the store to the other region.
    int badBlock(int64_t offset) override
    {
        if (m_state.badBlockQueryFails)
            return fail(EIO);
        return m_state.badBlocks.count(uint32_t(offset)) ? 1 : 0;
    }
    int unlock(uint32_t start, uint32_t) override { return op("unlock", start, m_state.unlockFails); }
    int lock(uint32_t start, uint32_t) override { return op("lock", start, m_state.lockFails); }
    int erase(uint32_t start, uint32_t length) override
    {
        // A failing erase returns before the memory is touched, which is what lets
        // storeFallbacks() expect the old bytes in region 2 afterwards.
        if (op("erase", start, m_state.eraseFails) != 0)
            return -1;
        m_state.memory.replace(int(start), int(length), QByteArray(int(length), char(0xFF)));
        return 0;
    }
    int seek(uint32_t offset) override
    {
        // The opening mode picks the set: with writeSeekFails = {0x80000} region 2 can still be
        // read, and the later write of it fails at its seek.
        if (op("seek", offset, m_readWrite ? m_state.writeSeekFails : m_state.seekFails) != 0)
            return -1;
        m_pos = offset;
        return 0;
    }
    ssize_t read(void* buffer, size_t count) override
    {
        if (m_state.readFails)
            return fail(EIO);
        // Half of what was asked for: a request for 0x20000 bytes brings 0x10000, the number in
        // the message of the short read row.
        const size_t n = m_state.shortRead ? count / 2 : count;
        std::memcpy(buffer, m_state.memory.constData() + m_pos, n);
        m_pos += uint32_t(n);
        return ssize_t(n);
    }
    ssize_t write(const void* buffer, size_t count) override
    {
        if (op("write", m_pos, m_state.writeFails) != 0)
            return -1;
        m_state.memory.replace(int(m_pos), int(count),
                               QByteArray(static_cast<const char*>(buffer), int(count)));
        m_pos += uint32_t(count);
        return ssize_t(count);
    }

private:
    // errno has to be set here because the expected messages end with its text, EIO giving
    // "Input/output error".
    static int fail(int error)
    {
        errno = error;
        return -1;
    }
    int op(const char* name, uint32_t offset, const std::set<uint32_t>& failing)
    {
        // Logged before the failure is decided, so a lock that fails is in the list as well and
        // the check on "lock 0x80000" holds for that row.
        m_state.calls << QStringLiteral("%1 0x%2").arg(QLatin1String(name)).arg(offset, 0, 16);
        return failing.count(offset) ? fail(EIO) : 0;
    }

    FakeFlashState& m_state;
    bool m_readWrite;
    uint32_t m_pos = 0;
};

// Collects what the store writes to its error stream.
class ErrorCapture
{
public:
    ErrorCapture() : m_stream(open_memstream(&m_buffer, &m_size)) {}
    ~ErrorCapture()
    {
        // The stream is closed first because fclose() may still write to the buffer; after that
        // the buffer belongs to the caller, who has to free it.
        std::fclose(m_stream);
        std::free(m_buffer);
    }
    FILE* stream() const { return m_stream; }
    QByteArray text()
    {
        // m_buffer and m_size are up to date only after a flush or a close. Text collects over the
        // life of the capture, so a second call returns the earlier output too.
        std::fflush(m_stream);
        return QByteArray(m_buffer, int(m_size));
    }

private:
    // Both stand before m_stream because members are initialised in this order: their starting
    // values must not overwrite what open_memstream() has stored through the two pointers.
    char* m_buffer = nullptr;
    size_t m_size = 0;
    FILE* m_stream;
};

QStringList toStrings(const EnvList& list)
{
    QStringList out;
    for (const std::string& s : list)
        out << QString::fromStdString(s);
    return out;
}

EnvList toEnv(const QStringList& list)
{
    EnvList out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

const QStringList kOld{"bootdelay=1", "old=yes"};
const QStringList kNew{"bootdelay=3", "new=yes"};

} // namespace

// Qt Test runs a slot once for each row its partner ending in _data has added. The tests on image
// files share one path, which works since they write their image anew before they open a store.
class tst_BootEnvStore : public QObject
{
    Q_OBJECT
private slots:
    void chooseByAge_data();
    void chooseByAge();
    void brokenCopyFallsBack_data();
    void brokenCopyFallsBack();
    void noValidCopy_data();
    void noValidCopy();
    void storeAfterWrapWinsNextTime();
    void imageKeepsOneByteFree();
    void storeFallbacks_data();
    void storeFallbacks();
    void deviceFailures_data();
    void deviceFailures();
    void lookupTakesFirstExactName();

private:
    // A store on an image file of the temporary directory.
    QString imagePath() const { return m_dir.filePath(QStringLiteral("mtd.img")); }
    QTemporaryDir m_dir;
};

void tst_BootEnvStore::chooseByAge_data()
{
    QTest::addColumn<int>("age1");
    QTest::addColumn<int>("age2");
    QTest::addColumn<int>("chosen");
    QTest::newRow("255 then 0 wraps to region 2") << 255 << 0 << kRegion2;
    QTest::newRow("0 then 255 wraps to region 1") << 0 << 255 << kRegion1;
    QTest::newRow("equal ages take region 1") << 7 << 7 << kRegion1;
    // The wrap counts just for the pair 255 and 0. With 1 and 255 the larger number is expected to
    // win, although 1 comes two steps after 255.
    QTest::newRow("1 and 255 take the copy aged 255") << 1 << 255 << kRegion2;
    QTest::newRow("older region 2") << 9 << 8 << kRegion1;
    QTest::newRow("newer region 2") << 8 << 9 << kRegion2;
}

void tst_BootEnvStore::chooseByAge()
{
    QFETCH(int, age1);
    QFETCH(int, age2);
    QFETCH(int, chosen);
    QVERIFY(writeImage(imagePath(), region({"r=1"}, age1), region({"r=2"}, age2)));
    BootEnvStore store(imagePath().toStdString());
    EnvList list;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    QCOMPARE(store.RetrieveCurrentEnv(list, age, offset, otherUsable), 0);
    QCOMPARE(int(offset), chosen);
    QCOMPARE(int(age), chosen == kRegion1 ? age1 : age2);
    QCOMPARE(toStrings(list), QStringList{chosen == kRegion1 ? "r=1" : "r=2"});
    QVERIFY(otherUsable);
}

// The broken copies in region 1 carry age 9, or 255 in the erased case, against 8 in region 2. By
// age alone they would win, so it is the block state that has to rule them out.
void tst_BootEnvStore::brokenCopyFallsBack_data()
{
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QByteArray>("traceLine");

    QByteArray crcError = region(kNew, 9);
    // Byte 100 lies in the zeros behind the strings, which end at byte 24, so the row also shows
    // that the checksum covers the padding.
    crcError[100] = 'x';
    QTest::newRow("CRC error") << crcError << QByteArray("\nCRC error at 0x00060000.\n");

    QByteArray unclosed(bootenvtest::kRegionSize, 'a');
    unclosed[4] = char(9);
    // A correct checksum leaves the missing NUL as the one thing wrong; otherwise the row could
    // stop at the CRC error.
    fixCrc(unclosed);
    QTest::newRow("no NUL at all") << unclosed
                                   << QByteArray("\nNo NULL termination found in data at 0x00060000.\n");

    // Strings that end on the last byte leave no room for the closing empty string.
    QByteArray lastStringAtEnd(bootenvtest::kRegionSize, 'b');
    // The data reads 'a', NUL, then 'b' from byte 7 to 0x1FFFE and a NUL at 0x1FFFF, so the last
    // string is closed but the list is not.
    lastStringAtEnd[4] = char(9);
    lastStringAtEnd[5] = 'a';
    lastStringAtEnd[6] = '\0';
    lastStringAtEnd[bootenvtest::kRegionSize - 1] = '\0';
    fixCrc(lastStringAtEnd);
    QTest::newRow("last string closes on the last byte")
        << lastStringAtEnd << QByteArray("\nNo NULL termination found in data at 0x00060000.\n");

    // Ten leading 0xFF bytes mark the block erased whatever follows.
    QByteArray erasedHead = region(kNew, 9);
    // The ten bytes take in the checksum, the age and the first five characters of "bootdelay=3";
    // the rest of the strings stays readable behind them.
    erasedHead.replace(0, 10, QByteArray(10, char(0xFF)));
    fixCrc(erasedHead);
    erasedHead.replace(0, 4, QByteArray(4, char(0xFF)));
    QTest::newRow("ten leading 0xFF") << erasedHead << QByteArray("\nErased block at 0x00060000.\n");
}

void tst_BootEnvStore::brokenCopyFallsBack()
{
    QFETCH(QByteArray, broken);
    QFETCH(QByteArray, traceLine);
    QVERIFY(writeImage(imagePath(), broken, region(kOld, 8)));
    BootEnvStore store(imagePath().toStdString());
    ErrorCapture err;
    store.setErrorStream(err.stream());
    store.setTrace(true);
    EnvList list;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    QCOMPARE(store.RetrieveCurrentEnv(list, age, offset, otherUsable), 0);
    QCOMPARE(int(offset), kRegion2);
    QCOMPARE(toStrings(list), kOld);
    // Usable means that the other region can take a new copy, not that its content is valid:
    // region 1 is broken in these rows and the flag is still true.
    QVERIFY(otherUsable);
    QCOMPARE(err.text(), traceLine);
}

void tst_BootEnvStore::noValidCopy_data()
{
    QTest::addColumn<QByteArray>("region1");
    QTest::addColumn<QByteArray>("region2");
    QByteArray crcError = region(kOld, 3);
    crcError[7] = 'X';
    QTest::newRow("fresh partition") << erasedRegion() << erasedRegion();
    QTest::newRow("CRC error and erased") << crcError << erasedRegion();
    QTest::newRow("erased and CRC error") << erasedRegion() << crcError;
}

void tst_BootEnvStore::noValidCopy()
{
    QFETCH(QByteArray, region1);
    QFETCH(QByteArray, region2);
    QVERIFY(writeImage(imagePath(), region1, region2));
    BootEnvStore store(imagePath().toStdString());
    ErrorCapture err;
    store.setErrorStream(err.stream());
    EnvList list;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    QCOMPARE(store.RetrieveCurrentEnv(list, age, offset, otherUsable), 9);
    // Trace is off here, so the reason for each region, such as a CRC error, is expected to stay
    // out of the text.
    QCOMPARE(err.text(),
             QByteArray("\nError: Unable to obtain valid environment data from either region.\n"));
}

void tst_BootEnvStore::storeAfterWrapWinsNextTime()
{
    // 255 against 254 makes region 1 current; the next age is 255 + 1, which is 0 in one byte.
    QVERIFY(writeImage(imagePath(), region(kOld, 255), region({"older=1"}, 254)));
    const QByteArray before = readFile(imagePath());
    BootEnvStore store(imagePath().toStdString());
    EnvList list;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    QCOMPARE(store.RetrieveCurrentEnv(list, age, offset, otherUsable), 0);
    QCOMPARE(int(offset), kRegion1);
    QCOMPARE(int(age), 255);
    // age and offset are those of the copy that was read, as RetrieveCurrentEnv() filled them in;
    // the store works out the next age and the target itself.
    QCOMPARE(store.StoreNewEnv(toEnv(kNew), age, offset, otherUsable), 0);

    // The new copy (age 0) went to region 2; the copy that was read is intact.
    const QByteArray after = readFile(imagePath());
    QCOMPARE(regionOf(after, kRegion1), regionOf(before, kRegion1));
    // Compares all 0x20000 bytes with a region built by the test, so checksum, age and zero
    // padding are covered too.
    QCOMPARE(regionOf(after, kRegion2), region(kNew, 0));
    QVERIFY(pythonCrcMatches(imagePath(), kRegion2));

    BootEnvStore reread(imagePath().toStdString());
    QCOMPARE(reread.RetrieveCurrentEnv(list, age, offset, otherUsable), 0);
    QCOMPARE(int(offset), kRegion2);
    QCOMPARE(int(age), 0);
    QCOMPARE(toStrings(list), kNew);
}

void tst_BootEnvStore::imageKeepsOneByteFree()
{
    // The data area holds 0x1FFFB bytes: a string, its NUL and the closing NUL
    // must leave one byte over.
    const int largest = bootenvtest::kRegionSize - 5 - 3;
    QVERIFY(writeImage(imagePath(), region(kOld, 1), erasedRegion()));
    BootEnvStore store(imagePath().toStdString());
    ErrorCapture err;
    store.setErrorStream(err.stream());

    Region image;
    QCOMPARE(store.FormDataImage({std::string(largest, 'v')}, image, 1), 0);
    // The string starts at byte 5 and is 0x1FFF8 long, so its last character is at 0x1FFFC, its
    // NUL at 0x1FFFD, the closing NUL at 0x1FFFE and the spare byte at 0x1FFFF.
    QCOMPARE(int(image[bootenvtest::kRegionSize - 4]), int('v'));
    QCOMPARE(int(image[bootenvtest::kRegionSize - 3]), 0);
    QCOMPARE(store.DetermineBlockState(kRegion1, image.data()), BLOCK_VALID);

    const QByteArray before = readFile(imagePath());
    // "a=1" and its NUL take four bytes, so the second string may be largest - 4 long; one byte
    // more is refused below.
    QCOMPARE(store.FormDataImage({"a=1", std::string(largest - 4, 'v')}, image, 1), 0);
    QCOMPARE(store.StoreNewEnv({"a=1", std::string(largest - 3, 'v')}, 1, kRegion1, true), 10);
    QCOMPARE(err.text(),
             QByteArray("\nError: Updated environment data image exceeds storage block size.\n"));
    // An image that does not fit has to be refused before the erase, otherwise the file would have
    // changed.
    QCOMPARE(readFile(imagePath()), before);
}

void tst_BootEnvStore::storeFallbacks_data()
{
    // The word names the failing step and the region, and storeFallbacks() turns it into the
    // failing sets. Region 1 holds the current copy, so region 2 is tried first; kRegion1 in
    // writtenTo means that the store fell back and replaced the copy it had read.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("writtenTo"); // 0: nowhere
    QTest::addColumn<QByteArray>("traceLine");

    QTest::newRow("region 2 bad block") << "bad 2" << 0 << kRegion1
                                        << QByteArray("\nBad block at 0x00080000.\n");
    QTest::newRow("other region fails to erase")
        << "erase 2" << 0 << kRegion1 << QByteArray("\nFailed to erase block at 0x00080000.\n");
    QTest::newRow("other region fails to write")
        << "write 2" << 0 << kRegion1
        << QByteArray("\nBlock 0x00080000 write failed - Input/output error.\n");
    QTest::newRow("other region fails to seek")
        << "seek 2" << 0 << kRegion1
        << QByteArray("\nBlock 0x00080000 write seek failed - Input/output error.\n");
    QTest::newRow("unlock fails, no lock") << "unlock 2" << 0 << kRegion2
                                           << QByteArray("\nFailed to unlock block at 0x00080000 for "
                                                         "erase/write. Proceeding anyway.\n");
    // The data is already written when the lock fails, so the result stays 0.
    QTest::newRow("lock fails, still saved")
        << "lock 2" << 0 << kRegion2 << QByteArray("\nFailed to lock block at 0x00080000.\n");
    QTest::newRow("both writes fail") << "write both" << 11 << 0
                                      << QByteArray("\nError: Unable to store environment data in "
                                                    "either region.\n");
}

void tst_BootEnvStore::storeFallbacks()
{
    QFETCH(QString, failure);
    QFETCH(int, result);
    QFETCH(int, writtenTo);
    QFETCH(QByteArray, traceLine);

    FakeFlashState state;
    // Age 6 against 5 makes region 1 current, and the new copy gets age 7 in whichever region it
    // ends up.
    state.memory.replace(kRegion1, bootenvtest::kRegionSize, region(kOld, 6));
    state.memory.replace(kRegion2, bootenvtest::kRegionSize, region({"older=1"}, 5));
    if (failure == "bad 2")
        state.badBlocks = {kRegion2};
    else if (failure == "erase 2")
        state.eraseFails = {kRegion2};
    else if (failure == "write 2")
        state.writeFails = {kRegion2};
    else if (failure == "seek 2")
        state.writeSeekFails = {kRegion2};
    else if (failure == "unlock 2")
        state.unlockFails = {kRegion2};
    else if (failure == "lock 2")
        state.lockFails = {kRegion2};
    else if (failure == "write both")
        state.writeFails = {kRegion1, kRegion2};
    const QByteArray before = state.memory;

    // A call makes a new device, but the state is shared by reference, so reading and writing work
    // on one memory and one call list. The state is declared before the store and outlives it.
    BootEnvStore store("fake", [&state](const std::string&, bool readWrite) {
        return std::make_unique<FakeFlash>(state, readWrite);
    });
    ErrorCapture err;
    store.setErrorStream(err.stream());
    store.setTrace(true);
    EnvList list;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    QCOMPARE(store.RetrieveCurrentEnv(list, age, offset, otherUsable), 0);
    QCOMPARE(int(offset), kRegion1);
    QCOMPARE(store.StoreNewEnv(toEnv(kNew), age, offset, otherUsable), result);
    QVERIFY2(err.text().contains(traceLine), err.text().constData());

    // A failed seek or erase leaves everything outside the two regions alone.
    QCOMPARE(state.memory.left(kRegion1), before.left(kRegion1));
    if (writtenTo)
        QCOMPARE(regionOf(state.memory, writtenTo), region(kNew, 7));
    if (failure == "bad 2" || failure == "erase 2")
        QCOMPARE(regionOf(state.memory, kRegion2), regionOf(before, kRegion2));
    // Here the erase has gone through and the write has not, so the older copy is gone and the
    // region is empty.
    if (failure == "seek 2" || failure == "write 2")
        QCOMPARE(regionOf(state.memory, kRegion2), erasedRegion());
    if (writtenTo == kRegion2)
        QCOMPARE(regionOf(state.memory, kRegion1), regionOf(before, kRegion1));
    // Only a region that was unlocked is locked again.
    QCOMPARE(state.calls.contains("lock 0x80000"), failure != "unlock 2" && failure != "bad 2");
    if (failure == "bad 2")
        QVERIFY(!state.calls.contains("erase 0x80000"));
}

void tst_BootEnvStore::deviceFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no device") << "no device" << 3
                               << QByteArray("\nError: Can't open fake for read - No such file or directory.\n");
    // Reading works in this row, so it is the one that gets as far as StoreNewEnv().
    QTest::newRow("no device to write") << "no write" << 3
                                        << QByteArray("\nError: Can't open fake for read/write - "
                                                      "Permission denied.\n");
    QTest::newRow("flash info fails") << "info" << 4 << QByteArray("\nError: Unable to verify flash type.\n");
    QTest::newRow("NOR flash") << "type" << 5 << QByteArray("\nError: Unsupported flash type 3.\n");
    QTest::newRow("bad block query fails")
        << "bad query" << 6 << QByteArray("\nError: Unable to obtain bad block information for 0x00060000.\n");
    // Region 1 has been read by then and is valid, yet the run ends with 7: a failing device is
    // not treated like a broken copy.
    QTest::newRow("read seek fails")
        << "seek 2" << 7 << QByteArray("\nError: Block 0x00080000 read seek failed - Input/output error.\n");
    // A short read is the end of the device, not a failing one.
    QTest::newRow("short read") << "short" << 8
                                << QByteArray("\nError: Block 0x00060000 read failed - the image ends inside the "
                                              "block, after 0x10000 of its 0x20000 bytes.\n");
    QTest::newRow("read fails")
        << "read" << 8 << QByteArray("\nError: Block 0x00060000 read failed - Input/output error.\n");
}

void tst_BootEnvStore::deviceFailures()
{
    QFETCH(QString, failure);
    QFETCH(int, result);
    QFETCH(QByteArray, message);
    FakeFlashState state;
    state.memory.replace(kRegion1, bootenvtest::kRegionSize, region(kOld, 6));
    state.memory.replace(kRegion2, bootenvtest::kRegionSize, region({"older=1"}, 5));
    state.noDevice = failure == "no device";
    state.noWriteDevice = failure == "no write";
    state.infoFails = failure == "info";
    state.type = failure == "type" ? 3 : kNandFlashType;
    state.badBlockQueryFails = failure == "bad query";
    state.shortRead = failure == "short";
    state.readFails = failure == "read";
    if (failure == "seek 2")
        state.seekFails = {kRegion2};
    const QByteArray before = state.memory;

    BootEnvStore store("fake", [&state](const std::string&, bool readWrite) {
        if (state.noDevice || (readWrite && state.noWriteDevice)) {
            // The store gets an empty pointer and takes the reason from errno: ENOENT becomes "No
            // such file or directory", EACCES "Permission denied".
            errno = state.noDevice ? ENOENT : EACCES;
            return std::unique_ptr<FakeFlash>();
        }
        return std::make_unique<FakeFlash>(state, readWrite);
    });
    ErrorCapture err;
    store.setErrorStream(err.stream());
    EnvList list;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    int rc = store.RetrieveCurrentEnv(list, age, offset, otherUsable);
    if (rc == 0)
        rc = store.StoreNewEnv(toEnv(kNew), age, offset, otherUsable);
    QCOMPARE(rc, result);
    QCOMPARE(err.text(), message);
    QCOMPARE(state.memory, before);
    // The flash type is asked once per store, on the first region read.
    QVERIFY(state.calls.count("info") <= 1);
}

void tst_BootEnvStore::lookupTakesFirstExactName()
{
    const EnvList env{"bootcmd=run x", "boot=1", "boot=2", "b", "=x"};
    QCOMPARE(FindEnvVar(env, "boot"), 1);
    QCOMPARE(EnvValue(env, FindEnvVar(env, "boot")), std::string("1"));
    // A mere start of "bootcmd" does not count as a match, and the entry "b" in the next check is
    // not found since it has no '='.
    QCOMPARE(FindEnvVar(env, "bootc"), -1);
    QCOMPARE(FindEnvVar(env, "b"), -1);
    // The value begins after the first '='; later ones belong to it.
    QCOMPARE(EnvValue({"a=b=c"}, 0), std::string("b=c"));
}

VN_TEST(tst_BootEnvStore)
#include "tst_BootEnvStore.moc"
