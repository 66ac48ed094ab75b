/*
 * Turns the two flash copies of the environment into a list of strings and writes a changed list
 * back. RetrieveCurrentEnv reads both regions through RetrieveEnvData, which has each one judged
 * by DetermineBlockState and lets ChooseRegion pick the current one. StoreNewEnv builds one image
 * with FormDataImage and hands it to SaveToRegion, for the other region first and for the region
 * that was read only if that did not succeed. The age, offset and otherUsable values from a
 * retrieval have to be passed on to the store that follows it, since they decide the new age count
 * and which block gets erased.
 */
#include "BootEnvStore.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <zlib.h>

namespace bootvars {

namespace {

// Ten bytes span the CRC word, the age count and the first five data bytes.
constexpr size_t kErasedProbe = 10; // leading 0xFF bytes that mark an erased block

uint32_t readLe32(const unsigned char* p)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(unsigned char* p, uint32_t v)
{
    // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12, which
    // readLe32 turns back into the same number.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// errno as text; a short transfer leaves errno untouched, so it counts as EIO.
const char* transferError(ssize_t n)
{
    return std::strerror(n < 0 ? errno : EIO);
}

} // namespace

int FindEnvVar(const EnvList& list, const std::string& name)
{
    // The size test comes first so that entry[name.size()] exists. Looking for "eth" in
    // "ethaddr=1" matches three characters, then finds "a" where "=" must be and moves on. With
    // duplicate names the later entries are never reached.
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& entry = list[i];
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0
            && entry[name.size()] == '=')
            return int(i);
    }
    return -1;
}

std::string EnvValue(const EnvList& list, int index)
{
    // at() throws std::out_of_range for the -1 of FindEnvVar, so callers test the index first.
    // Only the first "=" splits the entry: "args=a=b" yields "a=b".
    const std::string& entry = list.at(size_t(index));
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

// Nothing is opened here; each region access calls m_opener for itself and closes the device when
// it returns.
BootEnvStore::BootEnvStore(std::string devicePath, FlashOpener opener)
    : m_path(std::move(devicePath)), m_opener(std::move(opener))
{
}

void BootEnvStore::error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(m_err, format, args);
    va_end(args);
    // setErrorStream may have set a buffered stream, so the flush brings the message out at once.
    std::fflush(m_err);
}

void BootEnvStore::trace(const char* format, ...)
{
    // SaveToRegion reports its erase, seek and write failures here rather than through error(),
    // because StoreNewEnv may still succeed with the other region.
    if (!m_trace)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_err, format, args);
    va_end(args);
    std::fflush(m_err);
}

uint32_t BootEnvStore::OtherRegion(uint32_t offset)
{
    return offset == kRegion1Offset ? kRegion2Offset : kRegion1Offset;
}

uint32_t BootEnvStore::RegionCrc(const unsigned char* region)
{
    // The sum starts behind the age count and runs to the end of the block, 0x1FFFB bytes, so the
    // padding after the closing empty string counts too.
    return uint32_t(crc32(0L, region + kDataOffset, kRegionSize - kDataOffset));
}

EnvList BootEnvStore::ListFromRegion(const unsigned char* region)
{
    EnvList list;
    size_t pos = kDataOffset;
    while (pos < kRegionSize && region[pos] != 0) {
        const void* nul = std::memchr(region + pos, 0, kRegionSize - pos);
        // Without a NUL the last string runs to the region's end; pos then becomes kRegionSize + 1
        // and the loop stops without reading past the buffer.
        const size_t end = nul ? size_t(static_cast<const unsigned char*>(nul) - region) : kRegionSize;
        list.emplace_back(reinterpret_cast<const char*>(region + pos), end - pos);
        pos = end + 1;
    }
    return list;
}

int BootEnvStore::RetrieveCurrentEnv(EnvList& list, uint8_t& age, uint32_t& offset,
                                     bool& otherUsable)
{
    Region chosen;
    const int rc = RetrieveEnvData(chosen, offset, otherUsable);
    if (rc != RC_OK)
        return rc;
    try {
        list = ListFromRegion(chosen.data());
    } catch (const std::bad_alloc&) {
        error("\nError: malloc() failure.\n");
        return RC_ALLOC;
    }
    // Byte 4 follows the four CRC bytes. StoreNewEnv needs this age to number the next copy.
    age = chosen[4];
    return RC_OK;
}

int BootEnvStore::RetrieveEnvData(Region& chosen, uint32_t& offset, bool& otherUsable)
{
    Region region1, region2;
    try {
        region1.assign(kRegionSize, 0);
        region2.assign(kRegionSize, 0);
    } catch (const std::bad_alloc&) {
        error("\nError: malloc() failure.\n");
        return RC_ALLOC;
    }
    // Any result other than RC_OK ends the retrieval at once. A bad block is not such a result: it
    // only sets the state, so the other copy can still be chosen.
    BlockState_t state1 = BLOCK_BAD, state2 = BLOCK_BAD;
    int rc = RetrieveEnvRegion(kRegion1Offset, region1, state1);
    if (rc != RC_OK)
        return rc;
    rc = RetrieveEnvRegion(kRegion2Offset, region2, state2);
    if (rc != RC_OK)
        return rc;
    int which = 0;
    rc = ChooseRegion(state1, region1[4], state2, region2[4], which, otherUsable);
    if (rc != RC_OK)
        return rc;
    if (which == 1) {
        // Swapping hands over the 128 KiB buffer without copying it.
        chosen.swap(region1);
        offset = kRegion1Offset;
    } else {
        chosen.swap(region2);
        offset = kRegion2Offset;
    }
    return RC_OK;
}

int BootEnvStore::RetrieveEnvRegion(uint32_t offset, Region& buffer, BlockState_t& state)
{
    std::unique_ptr<FlashDevice> device = m_opener(m_path, false);
    if (!device) {
        error("\nError: Can't open %s for read - %s.\n", m_path.c_str(), std::strerror(errno));
        return RC_OPEN;
    }
    // The type is asked for on the first successful opening only; the flag then covers the second
    // region and later calls on this store.
    if (!m_typeChecked) {
        const int rc = CheckMTDType(*device);
        if (rc != RC_OK)
            return rc;
        m_typeChecked = true;
    }
    const int bad = device->badBlock(int64_t(offset));
    if (bad < 0) {
        error("\nError: Unable to obtain bad block information for 0x%.8X.\n", offset);
        return RC_BAD_BLOCK_INFO;
    }
    if (bad > 0) {
        trace("\nBad block at 0x%.8X.\n", offset);
        // The buffer keeps its zeros here, and ChooseRegion ignores the age count of a region that
        // is not valid.
        state = BLOCK_BAD;
        return RC_OK;
    }
    if (device->seek(offset) != 0) {
        error("\nError: Block 0x%.8X read seek failed - %s.\n", offset, std::strerror(errno));
        return RC_READ_SEEK;
    }
    buffer.resize(kRegionSize);
    // A read that stops short has met the end of the device (an image file
    // cut off): that is said as it is, not blamed on the hardware.
    const ssize_t n = device->read(buffer.data(), kRegionSize);
    if (n < 0) {
        error("\nError: Block 0x%.8X read failed - %s.\n", offset, std::strerror(errno));
        return RC_READ;
    }
    if (n == 0) {
        error("\nError: Block 0x%.8X read failed - the image ends before the block.\n", offset);
        return RC_READ;
    }
    if (n < ssize_t(kRegionSize)) {
        error("\nError: Block 0x%.8X read failed - the image ends inside the block, after 0x%zX of its 0x%X "
              "bytes.\n",
              offset, size_t(n), unsigned(kRegionSize));
        return RC_READ;
    }
    state = DetermineBlockState(offset, buffer.data());
    return RC_OK;
}

int BootEnvStore::CheckMTDType(FlashDevice& device)
{
    unsigned char type = 0;
    if (device.getInfo(type) != 0) {
        error("\nError: Unable to verify flash type.\n");
        return RC_FLASH_INFO;
    }
    if (type != kNandFlashType) {
        error("\nError: Unsupported flash type %u.\n", unsigned(type));
        return RC_FLASH_TYPE;
    }
    return RC_OK;
}

BlockState_t BootEnvStore::DetermineBlockState(uint32_t offset, const unsigned char* region)
{
    // This test precedes the CRC so that a blank block is reported as erased and not as damaged.
    bool erased = true;
    for (size_t i = 0; i < kErasedProbe; ++i)
        erased = erased && region[i] == 0xFF;
    if (erased) {
        trace("\nErased block at 0x%.8X.\n", offset);
        return BLOCK_ERASED;
    }
    if (RegionCrc(region) != readLe32(region)) {
        trace("\nCRC error at 0x%.8X.\n", offset);
        return BLOCK_CRC_ERROR;
    }
    // Walk the strings; the list must close with an empty string inside the region.
    size_t pos = kDataOffset;
    // For "a=1" at offset 5, the inner loop stops on the NUL at 8, pos becomes 9, and a zero there
    // closes the list. A string without a NUL drives pos past kRegionSize, which the test below
    // catches. A zero right at offset 5 is a valid, empty environment.
    while (pos < kRegionSize && region[pos] != 0) {
        while (pos < kRegionSize && region[pos] != 0)
            ++pos;
        ++pos;
    }
    if (pos >= kRegionSize) {
        trace("\nNo NULL termination found in data at 0x%.8X.\n", offset);
        return BLOCK_NO_NUL_TERMINATION;
    }
    return BLOCK_VALID;
}

// With both copies valid the higher age count wins: 7 against 6 picks the 7. Equal counts fall to
// region 1. The outputs are set only when RC_OK is returned.
int BootEnvStore::ChooseRegion(BlockState_t state1, uint8_t ucReg1AgeCount, BlockState_t state2,
                               uint8_t ucReg2AgeCount, int& chosenRegion, bool& otherUsable)
{
    const bool valid1 = state1 == BLOCK_VALID;
    const bool valid2 = state2 == BLOCK_VALID;
    if (valid1 && valid2) {
        otherUsable = true;
        // The age count wraps from 255 to 0; only that exact pair is read as a wrap.
        if (ucReg1AgeCount == 0 && ucReg2AgeCount == 255)
            chosenRegion = 1;
        else if ((ucReg1AgeCount == 255 && ucReg2AgeCount == 0) || ucReg2AgeCount > ucReg1AgeCount)
            chosenRegion = 2;
        else
            chosenRegion = 1;
        return RC_OK;
    }
    if (valid1) {
        chosenRegion = 1;
        // An erased or corrupt region can take the next copy, because it is erased before the
        // write; only a bad block is ruled out.
        otherUsable = state2 != BLOCK_BAD;
        return RC_OK;
    }
    if (valid2) {
        chosenRegion = 2;
        otherUsable = state1 != BLOCK_BAD;
        return RC_OK;
    }
    error("\nError: Unable to obtain valid environment data from either region.\n");
    return RC_NO_VALID_DATA;
}

int BootEnvStore::FormDataImage(const EnvList& list, Region& image, uint8_t age)
{
    Region built;
    try {
        // The zero fill supplies the NUL behind each string and the padding that the CRC covers.
        built.assign(kRegionSize, 0);
    } catch (const std::bad_alloc&) {
        error("\nError: malloc() failure.\n");
        return RC_ALLOC;
    }
    size_t pos = kDataOffset;
    for (const std::string& entry : list) {
        // Room for the string, its NUL and the closing NUL, with one byte to spare.
        if (kRegionSize - pos <= entry.size() + 2) {
            error("\nError: Updated environment data image exceeds storage block size.\n");
            return RC_IMAGE_TOO_BIG;
        }
        std::memcpy(built.data() + pos, entry.data(), entry.size());
        pos += entry.size() + 1;
    }
    built[pos] = 0;
    writeLe32(built.data(), RegionCrc(built.data()));
    // The CRC does not cover the age count, so it can be filled in afterwards. The cast wraps 255
    // to 0, the pair ChooseRegion recognises.
    built[4] = uint8_t(age + 1);
    // The caller's image changes only once the new one is complete.
    image.swap(built);
    return RC_OK;
}

// A failed erase, seek or write still returns RC_OK with saved false, which is the signal for
// StoreNewEnv to try the next region.
int BootEnvStore::SaveToRegion(uint32_t offset, const Region& image, bool& saved)
{
    saved = false;
    std::unique_ptr<FlashDevice> device = m_opener(m_path, true);
    if (!device) {
        error("\nError: Can't open %s for read/write - %s.\n", m_path.c_str(),
              std::strerror(errno));
        return RC_OPEN;
    }
    const bool unlocked = device->unlock(offset, kRegionSize) == 0;
    if (!unlocked)
        trace("\nFailed to unlock block at 0x%.8X for erase/write. Proceeding anyway.\n", offset);

    // NAND cells have to be erased before they are programmed, so a failed erase skips the write.
    if (device->erase(offset, kRegionSize) != 0) {
        trace("\nFailed to erase block at 0x%.8X.\n", offset);
    } else if (device->seek(offset) != 0) {
        // Writing at an unknown position could damage the other copy.
        trace("\nBlock 0x%.8X write seek failed - %s.\n", offset, std::strerror(errno));
    } else {
        const ssize_t n = device->write(image.data(), kRegionSize);
        if (n == ssize_t(kRegionSize)) {
            saved = true;
            trace("\nEnvironment data saved to block 0x%.8X.\n", offset);
        } else {
            trace("\nBlock 0x%.8X write failed - %s.\n", offset, transferError(n));
        }
    }

    // Only a block that was unlocked here is locked again. A failure to lock leaves saved as it
    // is, since the data is already written.
    if (unlocked && device->lock(offset, kRegionSize) != 0)
        trace("\nFailed to lock block at 0x%.8X.\n", offset);
    return RC_OK;
}

int BootEnvStore::StoreNewEnv(const EnvList& list, uint8_t age, uint32_t offset, bool otherUsable)
{
    Region image;
    // The image is built before any block is touched, so a list that is too big leaves both copies
    // as they were.
    int rc = FormDataImage(list, image, age);
    if (rc != RC_OK)
        return rc;
    bool saved = false;
    if (otherUsable) {
        rc = SaveToRegion(OtherRegion(offset), image, saved);
        if (rc != RC_OK)
            return rc;
    }
    // Reached when the other region is unusable or did not take the image; the copy that was read
    // is now overwritten.
    if (!saved) {
        rc = SaveToRegion(offset, image, saved);
        if (rc != RC_OK)
            return rc;
    }
    if (!saved) {
        error("\nError: Unable to store environment data in either region.\n");
        return RC_NOT_STORED;
    }
    return RC_OK;
}

} // namespace bootvars
